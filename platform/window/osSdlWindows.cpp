// The SDL window back end: shown top-level windows as SDL windows (surface
// or OpenGL), their changes applied at once, GDI drawing through the window
// surface, and SDL's cursors.
#include <SDL.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>

#include "platform/window/osWindowBackend.h"
#include "platform/window/osX11WindowManager.h"

namespace os {

namespace {

// Converts window titles to the UTF-8 that SDL takes. A surrogate without its partner becomes
// U+FFFD, so odd input still gives well-formed text.
std::string Utf8(const std::u16string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    uint32_t cp = text[i];
    // A high surrogate counts only with a low one right after it, which the increment below
    // consumes. D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
    if (cp >= 0xD800 && cp < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000)
      cp = 0x10000 + ((cp - 0xD800) << 10) + (text[++i] - 0xDC00);
    else if (cp >= 0xD800 && cp < 0xE000)
      cp = 0xFFFD;
    if (cp < 0x80) {
      out += char(cp);
    } else if (cp < 0x800) {
      // The lead byte holds the top bits and each following byte six more: U+00E9 becomes C3 A9.
      out += char(0xC0 | (cp >> 6)), out += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += char(0xE0 | (cp >> 12)), out += char(0x80 | ((cp >> 6) & 0x3F)), out += char(0x80 | (cp & 0x3F));
    } else {
      out += char(0xF0 | (cp >> 18)), out += char(0x80 | ((cp >> 12) & 0x3F));
      out += char(0x80 | ((cp >> 6) & 0x3F)), out += char(0x80 | (cp & 0x3F));
    }
  }
  return out;
}

// SDL names no driver while video is not running, and that counts as not X11.
bool OnX11() {
  const char* driver = SDL_GetCurrentVideoDriver();
  return driver && std::strcmp(driver, "x11") == 0;
}

// The dark colour scheme a KDE window manager applies to a window's frame:
// the first BreezeDark.colors under the XDG data folders; empty when none.
std::string DarkColorScheme() {
  std::string folders;
  if (const char* home = std::getenv("XDG_DATA_HOME"); home && *home) {
    folders = home;
  } else if (const char* user = std::getenv("HOME"); user && *user) {
    folders = std::string(user) + "/.local/share";
  }
  const char* dirs = std::getenv("XDG_DATA_DIRS");
  // The user's folder comes first so that its scheme wins over the system's. With neither variable
  // set the list begins with a colon, and the empty entry is skipped below.
  folders += ':';
  folders += dirs && *dirs ? dirs : "/usr/local/share:/usr/share";
  size_t start = 0;
  // Ends once start passes the end of the text, as the last entry sets end to the size and start
  // to one more.
  while (start <= folders.size()) {
    size_t end = folders.find(':', start);
    if (end == std::string::npos) end = folders.size();
    if (end > start) {
      std::string path = folders.substr(start, end - start) + "/color-schemes/BreezeDark.colors";
      struct stat st {};
      if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return path;
    }
    start = end + 1;
  }
  return {};
}

// Wraps the caller's pixels without copying them, so they must outlive the surface. The pitch
// comes in pixels and SDL wants bytes: 32 becomes 128.
SDL_Surface* ArgbSurface(const uint32_t* argb, int w, int h, int pitch) {
  return SDL_CreateRGBSurfaceWithFormatFrom(const_cast<uint32_t*>(argb), w, h, 32, pitch * 4, SDL_PIXELFORMAT_ARGB8888);
}

// Carries out window requests through SDL and keeps no state of its own. Windows are known by
// SDL's id, the one their events carry, and are looked up on each call, so a request for a window
// already destroyed finds nothing and does nothing.
class SdlBackend : public WindowBackend {
 public:
  uint32_t Create(const BackendWindowSpec& spec) override {
    // Created hidden so that the class, size limits and theme are in place before Show makes the
    // window visible.
    Uint32 flags = SDL_WINDOW_HIDDEN;
    if (spec.flags & kBackendBorderless) flags |= SDL_WINDOW_BORDERLESS;
    if (spec.flags & kBackendResizable) flags |= SDL_WINDOW_RESIZABLE;
    if (spec.flags & kBackendUtility) flags |= SDL_WINDOW_UTILITY;
    if (spec.flags & kBackendSkipTaskbar) flags |= SDL_WINDOW_SKIP_TASKBAR;
    if (spec.flags & kBackendPopupMenu) flags |= SDL_WINDOW_POPUP_MENU;
    if (spec.flags & kBackendAlwaysOnTop) flags |= SDL_WINDOW_ALWAYS_ON_TOP;
    if (spec.flags & kBackendOpenGL) flags |= SDL_WINDOW_OPENGL;
    const RECT& r = spec.client;
    // A layered window takes an ARGB visual while a compositing manager can
    // show its alpha (SDL reads the visual from a hint at creation).
    bool argb = false;
    // OpenGL windows are left out, and without a compositing manager the window keeps SDL's usual
    // visual; PresentLayered then refuses it.
    if ((spec.flags & kBackendLayered) && !(spec.flags & kBackendOpenGL) && CompositorRuns())
      if (const unsigned long visual = osX11ArgbVisual()) {
        SDL_SetHint(SDL_HINT_VIDEO_X11_WINDOW_VISUALID, std::to_string(visual).c_str());
        argb = true;
      }
    // An empty client rectangle still gives a window of 1 by 1, as the size is never passed on as
    // zero or negative.
    SDL_Window* w = SDL_CreateWindow(Utf8(spec.title).c_str(), r.left, r.top, std::max(1, int(r.right - r.left)),
                                     std::max(1, int(r.bottom - r.top)), flags);
    // The hint is global and would give later windows the same visual. It is reset before the
    // failure check so that a failed creation does not leave it behind.
    if (argb) SDL_ResetHint(SDL_HINT_VIDEO_X11_WINDOW_VISUALID);
    if (!w) return 0;
    // SDL names the class after the program's file; the desktop entry's
    // name holds for the demo and every copy of the program as well.
    osX11SetWindowClass(w, kDesktopName);
    uint32_t id = SDL_GetWindowID(w);
    SetMinMaxSize(id, spec.minSize, spec.maxSize);
    // Only a dark window needs the call; a light one keeps the frame it was created with.
    if (spec.dark) SetDarkTheme(id, true);
    return id;
  }
  void Destroy(uint32_t id) override {
    if (SDL_Window* w = Get(id)) SDL_DestroyWindow(w);
  }
  void SetClientRect(uint32_t id, const RECT& r) override {
    if (SDL_Window* w = Get(id)) {
      SDL_SetWindowPosition(w, r.left, r.top);
      SDL_SetWindowSize(w, std::max(1, int(r.right - r.left)), std::max(1, int(r.bottom - r.top)));
    }
  }
  void SetTitle(uint32_t id, const std::u16string& title) override {
    if (SDL_Window* w = Get(id)) SDL_SetWindowTitle(w, Utf8(title).c_str());
  }
  void Show(uint32_t id, bool activate) override {
    SDL_Window* w = Get(id);
    if (!w) return;
    // SDL reads this hint while showing the window. It applies to every window, so it is set back
    // right after, or later shows would not activate either.
    if (!activate) SDL_SetHint(SDL_HINT_WINDOW_NO_ACTIVATION_WHEN_SHOWN, "1");
    SDL_ShowWindow(w);
    if (!activate) SDL_SetHint(SDL_HINT_WINDOW_NO_ACTIVATION_WHEN_SHOWN, "0");
  }
  void Hide(uint32_t id) override {
    if (SDL_Window* w = Get(id)) SDL_HideWindow(w);
  }
  void Minimize(uint32_t id) override {
    if (SDL_Window* w = Get(id)) SDL_MinimizeWindow(w);
  }
  void Maximize(uint32_t id) override {
    if (SDL_Window* w = Get(id)) SDL_MaximizeWindow(w);
  }
  void Restore(uint32_t id) override {
    if (SDL_Window* w = Get(id)) SDL_RestoreWindow(w);
  }
  void Raise(uint32_t id) override {
    if (SDL_Window* w = Get(id)) SDL_RaiseWindow(w);
  }
  void SetBordered(uint32_t id, bool bordered) override {
    if (SDL_Window* w = Get(id)) SDL_SetWindowBordered(w, bordered ? SDL_TRUE : SDL_FALSE);
  }
  void SetResizable(uint32_t id, bool resizable) override {
    if (SDL_Window* w = Get(id)) SDL_SetWindowResizable(w, resizable ? SDL_TRUE : SDL_FALSE);
  }
  void SetAlwaysOnTop(uint32_t id, bool onTop) override {
    if (SDL_Window* w = Get(id)) SDL_SetWindowAlwaysOnTop(w, onTop ? SDL_TRUE : SDL_FALSE);
  }
  void SetFullscreen(uint32_t id, int display, const RECT& bounds) override {
    SDL_Window* w = Get(id);
    if (!w) return;
    // Only the sign of display matters: a negative value leaves full screen, and any other enters
    // it on the monitor that bounds describes.
    if (display < 0) {
      SDL_SetWindowFullscreen(w, 0);
      return;
    }
    // Full screen goes to the display the window is on. SDL's asks the window
    // manager and, once the window is shown, waits up to 100 ms for it to move
    // the window; with no manager to ask, full screen is the borderless window
    // placed over the monitor.
    SDL_SetWindowPosition(w, bounds.left, bounds.top);
    if (!osWindowManagerRuns(w)) {
      SDL_SetWindowSize(w, std::max(1, int(bounds.right - bounds.left)), std::max(1, int(bounds.bottom - bounds.top)));
      return;
    }
    SDL_SetWindowFullscreen(w, SDL_WINDOW_FULLSCREEN_DESKTOP);
  }
  void SetMinMaxSize(uint32_t id, POINT minSize, POINT maxSize) override {
    SDL_Window* w = Get(id);
    if (!w) return;
    // A limit is applied only when both sides are positive, so 320 by 0 changes nothing and an
    // earlier limit stays in force.
    if (minSize.x > 0 && minSize.y > 0) SDL_SetWindowMinimumSize(w, minSize.x, minSize.y);
    if (maxSize.x > 0 && maxSize.y > 0) SDL_SetWindowMaximumSize(w, maxSize.x, maxSize.y);
  }
  void SetModalFor(uint32_t id, uint32_t owner) override {
    SDL_Window* w = Get(id);
    SDL_Window* o = Get(owner);
    if (w && o) SDL_SetWindowModalFor(w, o);
  }
  void SetIcon(uint32_t id, const uint32_t* argb, int width, int height) override {
    SDL_Window* w = Get(id);
    if (!w) return;
    if (SDL_Surface* s = ArgbSurface(argb, width, height, width)) {
      SDL_SetWindowIcon(w, s);
      // SDL makes its own copy of the icon, so the wrapper can go at once and the caller's pixels
      // are not needed afterwards.
      SDL_FreeSurface(s);
    }
  }
  void Flash(uint32_t id, bool on) override {
    if (SDL_Window* w = Get(id)) SDL_FlashWindow(w, on ? SDL_FLASH_BRIEFLY : SDL_FLASH_CANCEL);
  }
  bool SetDarkTheme(uint32_t id, bool dark) override {
    // Id 0 belongs to no window; it asks whether frames can be themed at all, whatever the value
    // of dark.
    if (id == 0) return OnX11();
    SDL_Window* w = Get(id);
    if (!w) return false;
    const std::string scheme = dark ? DarkColorScheme() : std::string();
    // The scheme is null for a light frame and also when no dark scheme file was found.
    return osX11SetDarkTheme(w, dark ? 1 : 0, scheme.empty() ? nullptr : scheme.c_str()) != 0;
  }
  // The driver is checked first, so the X11 query is made only while SDL runs on X11.
  bool CompositorRuns() override { return OnX11() && osX11CompositorRuns() != 0; }
  bool PresentLayered(uint32_t id, const uint32_t* argb, int width, int height, bool clickThrough) override {
    SDL_Window* win = Get(id);
    // False tells the caller that nothing was shown, as for a window created without the ARGB
    // visual.
    if (!win || !osX11WindowHasAlpha(win)) return false;
    SDL_Surface* target = SDL_GetWindowSurface(win);
    // The surface needs an alpha mask too, otherwise the conversion would drop the transparency.
    if (!target || target->format->Amask == 0) return false;
    // A resize can leave image and surface with different sizes, so only the common part is
    // copied. The source step stays at the full width: a 300 pixel image on a 200 pixel surface
    // copies 200 pixels a row and moves on by 1200 bytes.
    const int w = std::min(width, target->w), h = std::min(height, target->h);
    if (SDL_MUSTLOCK(target) && SDL_LockSurface(target) != 0) return false;
    // Premultiplied as the compositing manager expects: copied as they are.
    bool ok = SDL_ConvertPixels(w, h, SDL_PIXELFORMAT_ARGB8888, argb, width * 4, target->format->format,
                                target->pixels, target->pitch) == 0;
    if (SDL_MUSTLOCK(target)) SDL_UnlockSurface(target);
    // Set on each presentation, so a window can change between taking and passing clicks along
    // with its image.
    osX11SetClickThrough(win, clickThrough ? 1 : 0);
    return ok && SDL_UpdateWindowSurface(win) == 0;
  }
  RECT BordersSize(uint32_t id) override {
    int top = 0, left = 0, bottom = 0, right = 0;
    if (SDL_Window* w = Get(id))
      if (SDL_GetWindowBordersSize(w, &top, &left, &bottom, &right) != 0) top = left = bottom = right = 0;
    // SDL reports top before left, RECT holds left before top. An unknown window or a failed query
    // gives four zeros.
    return RECT{left, top, right, bottom};
  }
  void CaptureMouse(bool on) override { SDL_CaptureMouse(on ? SDL_TRUE : SDL_FALSE); }
  // Copies one rectangle of pixels to x, y in the window. The pointer leads to the rectangle's
  // first pixel, not the window's, and pitch counts pixels from one source row to the next.
  bool Present(uint32_t id, int x, int y, int w, int h, const uint32_t* argb, int pitch) override {
    SDL_Window* win = Get(id);
    if (!win) return false;
    // Fetched every time: a resize makes the previous surface invalid.
    SDL_Surface* target = SDL_GetWindowSurface(win);
    // A rectangle that reaches outside is refused, not clipped: x 90 with width 20 ends at 110 and
    // fails on a surface 100 wide.
    if (!target || x < 0 || y < 0 || x + w > target->w || y + h > target->h) return false;
    // A straight conversion into the surface's rows: the blit without a
    // temporary surface.
    if (SDL_MUSTLOCK(target) && SDL_LockSurface(target) != 0) return false;
    // Rows are stepped in bytes by the surface's own pitch, which may exceed its width. With pitch
    // 400 and 4 bytes a pixel, x 3 and y 2 start at 800 + 12 = 812.
    uint8_t* first = static_cast<uint8_t*>(target->pixels) + int64_t(y) * target->pitch +
                     x * target->format->BytesPerPixel;
    bool ok = SDL_ConvertPixels(w, h, SDL_PIXELFORMAT_ARGB8888, argb, pitch * 4, target->format->format, first,
                                target->pitch) == 0;
    if (SDL_MUSTLOCK(target)) SDL_UnlockSurface(target);
    // Only the changed rectangle is sent to the screen; the rest of the window keeps what it
    // shows.
    SDL_Rect shown{x, y, w, h};
    return ok && SDL_UpdateWindowSurfaceRects(win, &shown, 1) == 0;
  }
  SDL_Window* Native(uint32_t id) override { return Get(id); }

  void* CreateSystemCursor(int idc) override {
    SDL_SystemCursor kind;
    switch (idc) {
      case 32513: kind = SDL_SYSTEM_CURSOR_IBEAM; break;
      case 32514: kind = SDL_SYSTEM_CURSOR_WAIT; break;
      case 32515: kind = SDL_SYSTEM_CURSOR_CROSSHAIR; break;
      case 32642: kind = SDL_SYSTEM_CURSOR_SIZENWSE; break;
      case 32643: kind = SDL_SYSTEM_CURSOR_SIZENESW; break;
      case 32644: kind = SDL_SYSTEM_CURSOR_SIZEWE; break;
      case 32645: kind = SDL_SYSTEM_CURSOR_SIZENS; break;
      case 32646: kind = SDL_SYSTEM_CURSOR_SIZEALL; break;
      case 32648: kind = SDL_SYSTEM_CURSOR_NO; break;
      case 32649: kind = SDL_SYSTEM_CURSOR_HAND; break;
      // An id without a counterpart here gets the arrow, so it does not fail for being unknown.
      default: kind = SDL_SYSTEM_CURSOR_ARROW; break;
    }
    return SDL_CreateSystemCursor(kind);
  }
  void* CreateColorCursor(const uint32_t* argb, int w, int h, int hotX, int hotY) override {
    SDL_Surface* s = ArgbSurface(argb, w, h, w);
    if (!s) return nullptr;
    SDL_Cursor* c = SDL_CreateColorCursor(s, hotX, hotY);
    // The cursor has its own copy of the pixels, so the surface is freed whether or not the cursor
    // was made.
    SDL_FreeSurface(s);
    return c;
  }
  void FreeCursor(void* cursor) override {
    // SDL frees its cursors itself when video stops, so a handle released after that must not be
    // passed to it again.
    if (SDL_WasInit(SDL_INIT_VIDEO)) SDL_FreeCursor(static_cast<SDL_Cursor*>(cursor));
  }
  void SetCursor(void* cursor) override {
    // No cursor means a hidden pointer. Setting a real one below has to enable showing again, or
    // the pointer would stay hidden.
    if (!cursor) {
      SDL_ShowCursor(SDL_DISABLE);
      return;
    }
    SDL_SetCursor(static_cast<SDL_Cursor*>(cursor));
    SDL_ShowCursor(SDL_ENABLE);
  }

 private:
  static SDL_Window* Get(uint32_t id) { return id ? SDL_GetWindowFromID(id) : nullptr; }
};

}  // namespace

WindowBackend* SdlWindowBackend() {
  // Surface windows take X11's own framebuffer: an accelerated one would be
  // an SDL renderer with a GL context of its own in every surface window,
  // beside the context of the 3D layer.
  SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
  // Built on the first call and kept until the program ends. Returning the same pointer each time
  // lets RemoveSdlEventSource recognise this back end by comparing pointers.
  static SdlBackend* backend = new SdlBackend();
  return backend;
}

namespace test {

BOOL GetSdlClientRect(HWND wnd, RECT* rect) {
  SDL_Window* w = GetSdlWindow(wnd);
  if (!w || !rect) return FALSE;
  int x = 0, y = 0, cx = 0, cy = 0;
  SDL_GetWindowPosition(w, &x, &y);
  SDL_GetWindowSize(w, &cx, &cy);
  *rect = RECT{x, y, x + cx, y + cy};
  return TRUE;
}

BOOL GetSdlSurfacePixel(HWND wnd, int x, int y, DWORD* rgb) {
  SDL_Window* w = GetSdlWindow(wnd);
  SDL_Surface* s = w ? SDL_GetWindowSurface(w) : nullptr;
  // The read below takes four bytes, so surfaces with another pixel size are refused along with
  // points outside.
  if (!s || !rgb || x < 0 || y < 0 || x >= s->w || y >= s->h || s->format->BytesPerPixel != 4) return FALSE;
  uint32_t value;
  SDL_LockSurface(s);
  std::memcpy(&value, static_cast<const uint8_t*>(s->pixels) + int64_t(y) * s->pitch + x * 4, 4);
  SDL_UnlockSurface(s);
  Uint8 r, g, b;
  // The surface's format decides where the channels lie, so SDL unpacks them. The result has red
  // on top: 255, 128, 0 gives 0xFF8000.
  SDL_GetRGB(value, s->format, &r, &g, &b);
  *rgb = DWORD(r) << 16 | DWORD(g) << 8 | b;
  return TRUE;
}

// Queues the event SDL sends for a close request, so it passes through the event source and
// reaches the window by its id. The window is not closed yet on return.
BOOL PushSdlWindowClose(HWND wnd) {
  SDL_Window* w = GetSdlWindow(wnd);
  if (!w) return FALSE;
  SDL_Event e{};
  e.type = SDL_WINDOWEVENT;
  e.window.event = SDL_WINDOWEVENT_CLOSE;
  e.window.windowID = SDL_GetWindowID(w);
  return SDL_PushEvent(&e) == 1 ? TRUE : FALSE;
}

unsigned long X11WindowOf(HWND wnd) { return osX11WindowId(GetSdlWindow(wnd)); }

// TRUE says only that SDL queued the event; the event source has no branch that closes a window
// for it.
BOOL PushSdlQuit() {
  SDL_Event e{};
  e.type = SDL_QUIT;
  return SDL_PushEvent(&e) == 1 ? TRUE : FALSE;
}

}  // namespace test

}  // namespace os
