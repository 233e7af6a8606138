/*
 * Drives an X display over a single Xlib connection, for finding windows, reading the screen and
 * faking input. Open makes the connection and the object owns it until its destructor. Window
 * queries feed the rest: Geometry places a window in root coordinates, CentreOf passes its centre
 * to PixelAt, and PixelAt reads through Capture. Input goes to whatever holds the focus or lies
 * under the pointer, so a caller focuses a window before sending keys.
 */
#include "tests/e2e/driver/e2eX11.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "tests/e2e/driver/e2eProcess.h"

namespace e2e {

namespace {

// Requests on windows that went away answer BadWindow or BadMatch: the
// caller sees the failure in the call's result, the process goes on.
int IgnoreXError(Display*, XErrorEvent*) { return 0; }

}  // namespace

bool Rgb::Near(const Rgb& o, int tolerance) const {
  return std::abs(r - o.r) <= tolerance && std::abs(g - o.g) <= tolerance && std::abs(b - o.b) <= tolerance;
}

std::string Rgb::Hex() const {
  // Six digits and the terminator need seven bytes; 255, 128, 0 gives "ff8000".
  char s[8];
  std::snprintf(s, sizeof s, "%02x%02x%02x", r, g, b);
  return s;
}

std::unique_ptr<XClient> XClient::Open(const std::string& display, std::string& error) {
  // The handler is process-wide and replaces Xlib's default, which would exit the process on the
  // first protocol error.
  XSetErrorHandler(IgnoreXError);
  Display* d = XOpenDisplay(display.c_str());
  if (!d) {
    error = "cannot open display " + display;
    return nullptr;
  }
  int event, errorBase, major, minor;
  // KeyState, MoveTo and Click use XTEST without checking for it, so a server lacking it is
  // refused here. No XClient owns the connection yet, hence the explicit close.
  if (!XTestQueryExtension(d, &event, &errorBase, &major, &minor)) {
    XCloseDisplay(d);
    error = "the X server has no XTEST";
    return nullptr;
  }
  return std::unique_ptr<XClient>(new XClient(d));
}

XClient::~XClient() { XCloseDisplay(display_); }

unsigned long XClient::AtomOf(const char* name) { return XInternAtom(display_, name, False); }

Rect XClient::Screen() const {
  const int s = DefaultScreen(display_);
  return Rect{0, 0, DisplayWidth(display_, s), DisplayHeight(display_, s)};
}

bool XClient::Viewable(XWindow window) {
  XWindowAttributes a;
  // IsViewable also requires every ancestor to be mapped.
  return XGetWindowAttributes(display_, window, &a) && a.map_state == IsViewable;
}

Rect XClient::Geometry(XWindow window) {
  XWindowAttributes a;
  if (!XGetWindowAttributes(display_, window, &a)) return Rect{};
  int x = 0, y = 0;
  ::Window child;
  // The attributes give a position relative to the parent, so the window's own origin is
  // translated to the root instead.
  if (!XTranslateCoordinates(display_, window, DefaultRootWindow(display_), 0, 0, &x, &y, &child)) return Rect{};
  return Rect{x, y, a.width, a.height};
}

std::string XClient::Title(XWindow window) {
  ::Atom type;
  int format;
  unsigned long count, after;
  unsigned char* data = nullptr;
  std::string title;
  // The length counts 32-bit units, so at most 4096 bytes are read. A property of another type
  // yields no items and leaves the title to WM_NAME below.
  if (XGetWindowProperty(display_, window, AtomOf("_NET_WM_NAME"), 0, 1024, False, AtomOf("UTF8_STRING"), &type,
                         &format, &count, &after, &data) == Success &&
      data && format == 8) {
    title.assign(reinterpret_cast<char*>(data), count);
  }
  if (data) XFree(data);
  if (title.empty()) {
    char* name = nullptr;
    if (XFetchName(display_, window, &name) && name) {
      title = name;
      XFree(name);
    }
  }
  return title;
}

std::pair<std::string, std::string> XClient::ClassHint(XWindow window) {
  std::pair<std::string, std::string> names;
  // Zeroed so that the frees below skip names a failed call never set.
  XClassHint hint{};
  if (XGetClassHint(display_, window, &hint)) {
    if (hint.res_name) names.first = hint.res_name;
    if (hint.res_class) names.second = hint.res_class;
  }
  if (hint.res_name) XFree(hint.res_name);
  if (hint.res_class) XFree(hint.res_class);
  return names;
}

std::vector<XWindow> XClient::WindowsOf(pid_t pid, bool unmapped) {
  ::Window root, parent, *children = nullptr;
  unsigned int count = 0;
  std::vector<std::pair<long, XWindow>> found;
  // Only direct children of the root are listed, bottom of the stack first; the stable sort keeps
  // that order between windows of equal area.
  if (!XQueryTree(display_, DefaultRootWindow(display_), &root, &parent, &children, &count)) return {};
  const unsigned long pidAtom = AtomOf("_NET_WM_PID");
  for (unsigned int i = 0; i < count; ++i) {
    ::Atom type;
    int format;
    unsigned long n, after;
    unsigned char* data = nullptr;
    bool mine = false;
    if (XGetWindowProperty(display_, children[i], pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &n, &after,
                           &data) == Success &&
        data && n == 1 && format == 32) {
      // Xlib hands out format 32 items as longs, even where a long has 64 bits.
      mine = pid_t(*reinterpret_cast<unsigned long*>(data)) == pid;
    }
    if (data) XFree(data);
    if (!mine || !(unmapped || Viewable(children[i]))) continue;
    const Rect r = Geometry(children[i]);
    if (r.width <= 0 || r.height <= 0) continue;  // gone meanwhile
    found.push_back({long(r.width) * r.height, children[i]});
  }
  if (children) XFree(children);
  std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  std::vector<XWindow> r;
  for (const auto& f : found) r.push_back(f.second);
  return r;
}

std::optional<XWindow> XClient::WaitWindowOf(pid_t pid, int ms) {
  std::optional<XWindow> w;
  WaitUntil(ms, [&] {
    std::vector<XWindow> all = WindowsOf(pid);
    // The list is sorted by area, so the front is the largest window at that poll.
    if (!all.empty()) w = all.front();
    return w.has_value();
  });
  return w;
}

std::vector<Rgb> XClient::Capture(const Rect& area) {
  const Rect s = Screen();
  // XGetImage fails on a rectangle reaching past the root. On a screen 1920 wide, x 1900 with
  // width 20 passes and width 21 does not.
  if (area.width <= 0 || area.height <= 0 || area.x < 0 || area.y < 0 || area.x + area.width > s.width ||
      area.y + area.height > s.height)
    return {};
  XImage* image = XGetImage(display_, DefaultRootWindow(display_), area.x, area.y, unsigned(area.width),
                            unsigned(area.height), AllPlanes, ZPixmap);
  if (!image) return {};
  const auto channel = [](unsigned long p, unsigned long mask) {
    // An empty mask would keep the shift loop from ending and make the divisor zero.
    if (!mask) return uint8_t(0);
    int shift = 0;
    while (!((mask >> shift) & 1)) ++shift;
    const unsigned long max = mask >> shift;
    // Scales a channel of any depth to 0..255: mask 0xf800 gives shift 11 and max 31, so a stored
    // 16 becomes 16 * 255 / 31 = 131.
    return uint8_t(((p & mask) >> shift) * 255 / max);
  };
  std::vector<Rgb> pixels;
  pixels.reserve(size_t(area.width) * size_t(area.height));
  for (int y = 0; y < area.height; ++y)
    for (int x = 0; x < area.width; ++x) {
      const unsigned long p = XGetPixel(image, x, y);
      pixels.push_back(Rgb{channel(p, image->red_mask), channel(p, image->green_mask), channel(p, image->blue_mask)});
    }
  XDestroyImage(image);
  return pixels;
}

std::optional<Rgb> XClient::PixelAt(int x, int y) {
  const std::vector<Rgb> p = Capture(Rect{x, y, 1, 1});
  if (p.empty()) return std::nullopt;
  return p[0];
}

std::optional<Rgb> XClient::CentreOf(XWindow window) {
  const Rect r = Geometry(window);
  if (r.width <= 0 || r.height <= 0) return std::nullopt;
  return PixelAt(r.CentreX(), r.CentreY());
}

bool XClient::Focus(XWindow window) {
  // Setting the focus to a window that is not viewable is a BadMatch error.
  if (!Viewable(window)) return false;
  XRaiseWindow(display_, window);
  XSetInputFocus(display_, window, RevertToPointerRoot, CurrentTime);
  XSync(display_, False);
  ::Window focus;
  int revert;
  XGetInputFocus(display_, &focus, &revert);
  // A failed focus request is swallowed by the error handler, so success is judged by what the
  // server reports.
  return focus == window;
}

bool XClient::KeyState(const std::string& keysym, bool down) {
  const KeySym sym = XStringToKeysym(keysym.c_str());
  if (sym == NoSymbol) return false;
  // This finds the physical key, not its shift level: "A" and "a" press the same key, and a
  // capital needs Shift_L held.
  const KeyCode code = XKeysymToKeycode(display_, sym);
  if (!code) return false;
  XTestFakeKeyEvent(display_, code, down ? True : False, CurrentTime);
  XSync(display_, False);
  return true;
}

bool XClient::Key(const std::string& keysym, const std::vector<std::string>& modifiers) {
  size_t held = 0;
  bool ok = true;
  // Stops at the first modifier that fails, yet held counts that one too. Releases run in reverse
  // even after a failure, so no modifier pressed here stays down: Control_L, Shift_L go up as
  // Shift_L, Control_L.
  for (; held < modifiers.size() && ok; ++held) ok = KeyState(modifiers[held], true);
  if (ok) ok = KeyState(keysym, true) && KeyState(keysym, false);
  while (held > 0) KeyState(modifiers[--held], false);
  return ok;
}

bool XClient::MoveTo(int x, int y) {
  // Screen -1 means the one the pointer is on.
  XTestFakeMotionEvent(display_, -1, x, y, CurrentTime);
  XSync(display_, False);
  return true;
}

bool XClient::Click(int x, int y, int button, bool twice) {
  MoveTo(x, y);
  // Both presses of a double click are queued without a pause and synced once, which keeps them
  // close together in time.
  for (int i = 0; i < (twice ? 2 : 1); ++i) {
    XTestFakeButtonEvent(display_, unsigned(button), True, CurrentTime);
    XTestFakeButtonEvent(display_, unsigned(button), False, CurrentTime);
  }
  XSync(display_, False);
  return true;
}

}  // namespace e2e
