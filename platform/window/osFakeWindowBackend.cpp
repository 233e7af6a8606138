// The recording window back end of the tests.
#include <algorithm>
#include <string>

#include "platform/window/osWindowBackend.h"

namespace os::test {

namespace {
// Flags pass through here as well and appear in the log as 0 or 1.
std::string Num(long v) { return std::to_string(v); }
}  // namespace

// Deletes the cursors that were not given back; FreeCursor takes its own out of the list, so none
// is deleted twice.
FakeWindowBackend::~FakeWindowBackend() {
  for (Cursor* c : Cursors) delete c;
}

// Null for an id that was not created or is already destroyed. The setters log first and look up
// afterwards, so a call for a missing window is still recorded but changes nothing.
FakeWindowBackend::Window* FakeWindowBackend::Get(uint32_t id) {
  auto it = Windows.find(id);
  return it == Windows.end() ? nullptr : &it->second;
}

uint32_t FakeWindowBackend::Create(const BackendWindowSpec& spec) {
  // Ids count upwards and are not used again after Destroy, so a late call with an old id finds no
  // window.
  const uint32_t id = next_++;
  Window& w = Windows[id];
  w.id = id;
  w.spec = spec;
  w.client = spec.client;
  w.alwaysOnTop = spec.flags & kBackendAlwaysOnTop;
  w.minSize = spec.minSize;
  w.maxSize = spec.maxSize;
  w.dark = spec.dark;
  // Settled at creation: a layered window made while Compositor is off has no alpha, and
  // PresentLayered refuses it even if Compositor is switched on later.
  w.alpha = (spec.flags & kBackendLayered) && Compositor;
  // An inverted rectangle gives an empty surface instead of a negative size; left 10 and right 110
  // give a width of 100.
  w.surfaceW = std::max<LONG>(0, spec.client.right - spec.client.left);
  w.surfaceH = std::max<LONG>(0, spec.client.bottom - spec.client.top);
  w.surface.assign(size_t(w.surfaceW) * size_t(w.surfaceH), 0);
  Log("Create " + Num(id));
  return id;
}

void FakeWindowBackend::Destroy(uint32_t id) {
  Windows.erase(id);
  Log("Destroy " + Num(id));
}

void FakeWindowBackend::SetClientRect(uint32_t id, const RECT& r) {
  Log("SetClientRect " + Num(id) + " " + Num(r.left) + " " + Num(r.top) + " " + Num(r.right) + " " + Num(r.bottom));
  if (Window* w = Get(id)) {
    w->client = r;
    const int cx = std::max<LONG>(0, r.right - r.left), cy = std::max<LONG>(0, r.bottom - r.top);
    // A mere move keeps the pixels. Any change of size clears them to 0, so the window must be
    // presented again before its surface shows anything.
    if (cx != w->surfaceW || cy != w->surfaceH) {  // a new surface, as SDL makes after a resize
      w->surfaceW = cx;
      w->surfaceH = cy;
      w->surface.assign(size_t(cx) * size_t(cy), 0);
    }
  }
}

void FakeWindowBackend::SetTitle(uint32_t id, const std::u16string& title) {
  Log("SetTitle " + Num(id));
  if (Window* w = Get(id)) w->spec.title = title;
}

void FakeWindowBackend::Show(uint32_t id, bool activate) {
  // Whether the window was to be activated is kept only in this log line, not in the window's
  // state.
  Log("Show " + Num(id) + (activate ? " activate" : " noactivate"));
  if (Window* w = Get(id)) w->visible = true;
}

void FakeWindowBackend::Hide(uint32_t id) {
  Log("Hide " + Num(id));
  if (Window* w = Get(id)) w->visible = false;
}

void FakeWindowBackend::Minimize(uint32_t id) {
  Log("Minimize " + Num(id));
  // Minimized and maximized exclude each other here, and Restore clears both; visible is not
  // touched by any of the three.
  if (Window* w = Get(id)) w->minimized = true, w->maximized = false;
}

void FakeWindowBackend::Maximize(uint32_t id) {
  Log("Maximize " + Num(id));
  if (Window* w = Get(id)) w->maximized = true, w->minimized = false;
}

void FakeWindowBackend::Restore(uint32_t id) {
  Log("Restore " + Num(id));
  if (Window* w = Get(id)) w->maximized = w->minimized = false;
}

// No stacking order is kept, so the log is the only trace of a raise.
void FakeWindowBackend::Raise(uint32_t id) { Log("Raise " + Num(id)); }

void FakeWindowBackend::SetBordered(uint32_t id, bool bordered) {
  Log("SetBordered " + Num(id) + " " + Num(bordered));
  // The flag has the opposite sense of the argument. Changing it in spec keeps spec.flags at the
  // present state rather than that of creation.
  if (Window* w = Get(id)) {
    if (bordered)
      w->spec.flags &= ~kBackendBorderless;
    else
      w->spec.flags |= kBackendBorderless;
  }
}

void FakeWindowBackend::SetResizable(uint32_t id, bool resizable) {
  Log("SetResizable " + Num(id) + " " + Num(resizable));
  if (Window* w = Get(id)) {
    if (resizable)
      w->spec.flags |= kBackendResizable;
    else
      w->spec.flags &= ~kBackendResizable;
  }
}

void FakeWindowBackend::SetAlwaysOnTop(uint32_t id, bool onTop) {
  Log("SetAlwaysOnTop " + Num(id) + " " + Num(onTop));
  if (Window* w = Get(id)) w->alwaysOnTop = onTop;
}

// The rectangle is not used: the client area and the surface keep their size until SetClientRect
// is called.
void FakeWindowBackend::SetFullscreen(uint32_t id, int display, const RECT&) {
  Log("SetFullscreen " + Num(id) + " " + Num(display));
  if (Window* w = Get(id)) w->fullscreenDisplay = display;
}

void FakeWindowBackend::SetMinMaxSize(uint32_t id, POINT minSize, POINT maxSize) {
  // Only the minimum is logged; a test that cares about the maximum must read the window's
  // maxSize.
  Log("SetMinMaxSize " + Num(id) + " " + Num(minSize.x) + " " + Num(minSize.y));
  if (Window* w = Get(id)) w->minSize = minSize, w->maxSize = maxSize;
}

void FakeWindowBackend::SetModalFor(uint32_t id, uint32_t owner) {
  Log("SetModalFor " + Num(id) + " " + Num(owner));
  if (Window* w = Get(id)) w->modalFor = owner;
}

void FakeWindowBackend::SetIcon(uint32_t id, const uint32_t* argb, int w, int h) {
  Log("SetIcon " + Num(id));
  if (Window* win = Get(id)) {
    // Copies w × h pixels that must lie without gaps between the rows, so the caller's buffer is
    // not needed afterwards.
    win->icon.assign(argb, argb + size_t(w) * size_t(h));
    win->iconW = w;
    win->iconH = h;
  }
}

void FakeWindowBackend::Flash(uint32_t id, bool on) {
  Log("Flash " + Num(id) + " " + Num(on));
  if (Window* w = Get(id)) w->flashing = on;
}

bool FakeWindowBackend::SetDarkTheme(uint32_t id, bool dark) {
  // Id 0 names no window: it answers true and leaves no log entry. For other ids the answer says
  // whether the window exists.
  if (id == 0) return true;
  Log("SetDarkTheme " + Num(id) + " " + Num(dark));
  Window* w = Get(id);
  if (w) w->dark = dark;
  return w != nullptr;
}

// A refused call is logged too. On success the surface takes the picture's size while the client
// rectangle stays as it was, so the two can differ.
bool FakeWindowBackend::PresentLayered(uint32_t id, const uint32_t* argb, int w, int h, bool clickThrough) {
  Log("PresentLayered " + Num(id) + " " + Num(w) + " " + Num(h) + " " + Num(clickThrough));
  Window* win = Get(id);
  if (!win || !win->alpha) return false;
  win->surface.assign(argb, argb + size_t(w) * size_t(h));
  win->surfaceW = w;
  win->surfaceH = h;
  win->clickThrough = clickThrough;
  win->updates.push_back(RECT{0, 0, w, h});
  return true;
}

RECT FakeWindowBackend::BordersSize(uint32_t) { return Borders; }

void FakeWindowBackend::CaptureMouse(bool on) {
  Log(std::string("CaptureMouse ") + (on ? "1" : "0"));
  // Capture is one flag for the whole back end, not one for each window.
  Capturing = on;
}

bool FakeWindowBackend::Present(uint32_t id, int x, int y, int w, int h, const uint32_t* argb, int pitch) {
  Log("Present " + Num(id));
  Window* win = Get(id);
  // The part must lie wholly inside the surface or nothing is copied: on a surface 100 wide, x 90
  // with w 20 reaches 110 and is refused.
  if (!win || x < 0 || y < 0 || x + w > win->surfaceW || y + h > win->surfaceH) return false;
  // The pitch counts pixels, not bytes, as it is added to a pixel pointer. On a surface 100 wide,
  // x 10 and y 2 put the second row (i = 1) at index 3 × 100 + 10 = 310.
  for (int i = 0; i < h; ++i)
    std::copy_n(argb + size_t(i) * size_t(pitch), size_t(w), &win->surface[size_t(y + i) * size_t(win->surfaceW) + size_t(x)]);
  // Right and bottom are exclusive: x 10 with w 20 is recorded as 10 to 30.
  win->updates.push_back(RECT{x, y, x + w, y + h});
  return true;
}

void* FakeWindowBackend::CreateSystemCursor(int idc) {
  Log("CreateSystemCursor " + Num(idc));
  auto* c = new Cursor();
  c->idc = idc;
  Cursors.push_back(c);
  return c;
}

void* FakeWindowBackend::CreateColorCursor(const uint32_t* argb, int w, int h, int hotX, int hotY) {
  Log("CreateColorCursor");
  // The values follow the order of Cursor's fields. The leading 0 is the idc, which marks a cursor
  // made of pixels.
  auto* c = new Cursor{0, w, h, hotX, hotY, std::vector<uint32_t>(argb, argb + size_t(w) * size_t(h))};
  Cursors.push_back(c);
  return c;
}

void FakeWindowBackend::FreeCursor(void* cursor) {
  Log("FreeCursor");
  auto* c = static_cast<Cursor*>(cursor);
  std::erase(Cursors, c);
  // Cleared before the delete so that Current does not point at freed memory; CursorShown keeps
  // its value.
  if (Current == c) Current = nullptr;
  delete c;
}

void FakeWindowBackend::SetCursor(void* cursor) {
  Log(cursor ? "SetCursor" : "SetCursor none");
  // Hiding leaves Current at the last cursor shown, so a test must read CursorShown to learn
  // whether the pointer is visible.
  if (!cursor) {
    CursorShown = false;
    return;
  }
  Current = static_cast<Cursor*>(cursor);
  CursorShown = true;
}

FakeWindowBackend::Window* FakeWindowBackend::Of(HWND wnd) { return Get(BackendIdOf(wnd)); }

// Sends the event in through BackendWindowEvent under the window's back end id. The recorded
// window is not changed here, so a test that injects a resize must set the matching state itself
// if it needs it.
void FakeWindowBackend::Inject(HWND wnd, BackendEvent event, int a, int b) {
  BackendWindowEvent(BackendIdOf(wnd), event, a, b);
}

int FakeWindowBackend::CountCalls(const std::string& prefix) const {
  // Matches at the start of an entry only, and longer names count too: "Present" also counts
  // "PresentLayered 1 ...", while "Present " with the space does not. In the same way "Destroy 1"
  // also counts "Destroy 12".
  return int(std::count_if(Calls.begin(), Calls.end(), [&](const std::string& c) { return c.rfind(prefix, 0) == 0; }));
}

}  // namespace os::test
