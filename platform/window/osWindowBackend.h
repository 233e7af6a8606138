// The seam between the window table and the display: a window back end that
// makes, changes and draws into the real windows of shown top-level windows,
// and makes the pointer's cursors. The SDL back end is the program's; tests
// install the fake below, which records every call and lets them inject the
// events a display server would send.
//
// Back-end windows are named by a number (SDL's window id). Events come back
// through BackendWindowEvent, on the UI thread; events of an id the table no
// longer knows (a window re-created or destroyed since) are dropped.
//
// Also here: what the rest of the layer asks of the window table (the 3D
// layer's lookup and device notices, the GDI layer's window drawing and the
// icon pixels of the cursor area). Not for callers outside platform/.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/window/osWindow.h"

struct SDL_Window;

namespace os {

// What a back-end window is made as.
inline constexpr uint32_t kBackendBorderless = 0x001;
inline constexpr uint32_t kBackendResizable = 0x002;
inline constexpr uint32_t kBackendUtility = 0x004;
inline constexpr uint32_t kBackendSkipTaskbar = 0x008;
inline constexpr uint32_t kBackendPopupMenu = 0x010;
inline constexpr uint32_t kBackendAlwaysOnTop = 0x020;
inline constexpr uint32_t kBackendOpenGL = 0x040;
// A layered window: made with per-pixel alpha when a compositing manager
// runs (the back end decides; see CompositorRuns).
inline constexpr uint32_t kBackendLayered = 0x080;
// The flags SDL takes only when it makes a window.
inline constexpr uint32_t kBackendCreationOnly =
    kBackendUtility | kBackendSkipTaskbar | kBackendPopupMenu | kBackendOpenGL | kBackendLayered;

struct BackendWindowSpec {
  std::u16string title;
  RECT client{};          // screen coordinates of the client area
  uint32_t flags = 0;
  uint32_t modalFor = 0;  // the owner's back-end window, or 0
  POINT minSize{0, 0};    // 0: no limit
  POINT maxSize{0, 0};
  bool dark = false;  // asks the desktop for a dark title bar
};

enum class BackendEvent {
  Moved,        // a, b: the client origin
  Resized,      // a, b: the client size
  Shown,
  Hidden,
  Exposed,
  Minimized,
  Maximized,
  Restored,
  Enter,
  Leave,
  FocusGained,
  FocusLost,
  Close,
};

class WindowBackend {
 public:
  virtual ~WindowBackend() = default;
  // A hidden window; 0 when none can be made.
  virtual uint32_t Create(const BackendWindowSpec& spec) = 0;
  virtual void Destroy(uint32_t id) = 0;
  virtual void SetClientRect(uint32_t id, const RECT& client) = 0;
  virtual void SetTitle(uint32_t id, const std::u16string& title) = 0;
  virtual void Show(uint32_t id, bool activate) = 0;
  virtual void Hide(uint32_t id) = 0;
  virtual void Minimize(uint32_t id) = 0;
  virtual void Maximize(uint32_t id) = 0;
  virtual void Restore(uint32_t id) = 0;
  virtual void Raise(uint32_t id) = 0;
  virtual void SetBordered(uint32_t id, bool bordered) = 0;
  virtual void SetResizable(uint32_t id, bool resizable) = 0;
  virtual void SetAlwaysOnTop(uint32_t id, bool onTop) = 0;
  // Desktop full screen on the display with these bounds; display -1 leaves.
  virtual void SetFullscreen(uint32_t id, int display, const RECT& bounds) = 0;
  virtual void SetMinMaxSize(uint32_t id, POINT minSize, POINT maxSize) = 0;
  virtual void SetModalFor(uint32_t id, uint32_t owner) = 0;
  // argb: w × h pixels 0xAARRGGBB, rows top-down.
  virtual void SetIcon(uint32_t id, const uint32_t* argb, int w, int h) = 0;
  virtual void Flash(uint32_t id, bool on) = 0;
  // Asks the desktop for a dark (or the normal) title bar; id 0 asks only
  // whether windows of this back end can carry the wish. False when not.
  virtual bool SetDarkTheme(uint32_t id, bool dark) = 0;
  // True while a compositing manager runs, so that layered windows show
  // their alpha.
  virtual bool CompositorRuns() = 0;
  // Shows w × h premultiplied 0xAARRGGBB pixels (rows top-down) as the whole
  // content of a layered window made with per-pixel alpha; click-through
  // windows take no pointer input. False when the window has no alpha.
  virtual bool PresentLayered(uint32_t id, const uint32_t* argb, int w, int h, bool clickThrough) = 0;
  // The decoration around the client area (left, top, right, bottom).
  virtual RECT BordersSize(uint32_t id) = 0;
  virtual void CaptureMouse(bool on) = 0;
  // Copies w × h pixels (0xAARRGGBB rows, pitch in pixels) to (x, y) of the
  // window's surface and shows that rectangle; false when it cannot.
  virtual bool Present(uint32_t id, int x, int y, int w, int h, const uint32_t* argb, int pitch) = 0;
  // The SDL window, for the 3D layer; nullptr for other back ends.
  virtual SDL_Window* Native(uint32_t id) = 0;

  // Cursors: a system cursor of an IDC_ id, a colour cursor from pixels.
  virtual void* CreateSystemCursor(int idc) = 0;
  virtual void* CreateColorCursor(const uint32_t* argb, int w, int h, int hotX, int hotY) = 0;
  virtual void FreeCursor(void* cursor) = 0;
  // nullptr hides the pointer; a cursor shows it again.
  virtual void SetCursor(void* cursor) = 0;
};

// Installs the back end for windows shown from now on (nullptr: windows
// live in the table alone). The caller keeps it alive while installed.
void SetWindowBackend(WindowBackend* backend);
WindowBackend* GetWindowBackend();
// Grows with every SetWindowBackend: objects a back end made before are gone.
uint64_t WindowBackendGeneration();

// An event of a back-end window, routed to its window by id.
void BackendWindowEvent(uint32_t id, BackendEvent event, int a = 0, int b = 0);

// The SDL back end; InstallSdlEventSource installs it.
WindowBackend* SdlWindowBackend();

// ---------------------------------------------------------------------------
// For the 3D layer

// The SDL window of a top-level window (of the top-level window of a child);
// nullptr while it has none (hidden, or no display).
SDL_Window* GetSdlWindow(HWND wnd);
// A window or a child got its first 3D device or swap chain: its top-level
// window becomes a GL window (re-made under the same handle when it is shown
// as a surface window).
void WindowDeviceAttached(HWND wnd);
// Its last one went: the next GDI drawing makes it a surface window again.
void WindowDeviceDetached(HWND wnd);
// True when the top-level window of wnd is a GL window.
bool IsGLWindow(HWND wnd);
// True while a 3D device is attached to the top-level window of wnd (GDI
// drawing into it is refused then).
bool WindowHasDevice(HWND wnd);

// ---------------------------------------------------------------------------
// For the GDI layer

// Draws w × h pixels at (x, y) of wnd's client area (a child's rectangle in
// its top-level window), clipped to it. FALSE while a 3D device is attached
// to the window; TRUE without a back-end window (nothing to show).
BOOL DrawToWindow(HWND wnd, int x, int y, int w, int h, const uint32_t* argb, int pitch);

// ---------------------------------------------------------------------------
// For the input layer

// The window of a back-end window id; NULL when the table has none.
HWND WindowOfBackendId(uint32_t id);
// The class style of a window (CS_DBLCLKS ...); 0 for a bad handle.
UINT ClassStyleOf(HWND wnd);
// Posts ahead of everything already queued for the window's thread (the
// character TranslateMessage makes from a key-down).
BOOL PostMessageFront(HWND wnd, UINT msg, WPARAM wParam, LPARAM lParam);
// Posts as PostMessage and PostThreadMessage do, unless a message of the
// same window (none for a thread message), number and lParam waits in that
// queue already: that one then carries wParam and keeps its place. A notice
// of a state that may change faster than its thread takes messages so
// waits at most once, and tells the latest state when it is taken.
BOOL PostMessageLatest(HWND wnd, UINT msg, WPARAM wParam, LPARAM lParam);
BOOL PostThreadMessageLatest(DWORD threadId, UINT msg, WPARAM wParam, LPARAM lParam);
// The pointer position the input layer saw last, in screen coordinates;
// valid = false once the pointer left our windows.
void SetInputCursorPos(POINT pt, bool valid);
bool GetInputCursorPos(POINT* pt);

// ---------------------------------------------------------------------------
// For the window table: icons and the class cursor

// The pixels of an icon (0xAARRGGBB, top-down); false for a bad handle.
bool IconPixels(HICON icon, std::vector<uint32_t>& argb, int& w, int& h);

// The session watcher (osSession.cpp) serves the desktop-switch hooks
// (osWinEventHook.cpp): while switches are watched (a count of calls with
// on, less those with off) it calls DesktopSwitched on its thread whenever
// the desktop comes back (unlocked, or the session active again).
void WatchDesktopSwitches(bool on);
void DesktopSwitched();
// DispatchMessage of a message without a window: runs the hook procedure
// of a desktop-switch event posted to the hook's thread; 0.
LRESULT DispatchThreadMessage(const MSG& msg);

namespace test {

// A window back end without a display: every call is recorded in Calls
// ("Create 7", "SetClientRect 7 100 100 500 400", ...) and applied to Windows.
class FakeWindowBackend : public WindowBackend {
 public:
  struct Window {
    uint32_t id = 0;
    BackendWindowSpec spec;
    RECT client{};
    bool visible = false;
    bool minimized = false;
    bool maximized = false;
    bool alwaysOnTop = false;
    int fullscreenDisplay = -1;
    POINT minSize{0, 0};
    POINT maxSize{0, 0};
    uint32_t modalFor = 0;
    std::vector<uint32_t> icon;
    int iconW = 0, iconH = 0;
    // The window surface (client size, 0xAARRGGBB) and the rectangles shown.
    std::vector<uint32_t> surface;
    int surfaceW = 0, surfaceH = 0;
    std::vector<RECT> updates;
    bool flashing = false;
    bool dark = false;
    bool alpha = false;         // made with per-pixel alpha
    bool clickThrough = false;  // of the last layered content
  };
  struct Cursor {
    int idc = 0;  // 0 for a colour cursor
    int w = 0, h = 0, hotX = 0, hotY = 0;
    std::vector<uint32_t> argb;
  };

  uint32_t Create(const BackendWindowSpec& spec) override;
  void Destroy(uint32_t id) override;
  void SetClientRect(uint32_t id, const RECT& client) override;
  void SetTitle(uint32_t id, const std::u16string& title) override;
  void Show(uint32_t id, bool activate) override;
  void Hide(uint32_t id) override;
  void Minimize(uint32_t id) override;
  void Maximize(uint32_t id) override;
  void Restore(uint32_t id) override;
  void Raise(uint32_t id) override;
  void SetBordered(uint32_t id, bool bordered) override;
  void SetResizable(uint32_t id, bool resizable) override;
  void SetAlwaysOnTop(uint32_t id, bool onTop) override;
  void SetFullscreen(uint32_t id, int display, const RECT& bounds) override;
  void SetMinMaxSize(uint32_t id, POINT minSize, POINT maxSize) override;
  void SetModalFor(uint32_t id, uint32_t owner) override;
  void SetIcon(uint32_t id, const uint32_t* argb, int w, int h) override;
  void Flash(uint32_t id, bool on) override;
  bool SetDarkTheme(uint32_t id, bool dark) override;
  bool CompositorRuns() override { return Compositor; }
  bool PresentLayered(uint32_t id, const uint32_t* argb, int w, int h, bool clickThrough) override;
  RECT BordersSize(uint32_t id) override;
  void CaptureMouse(bool on) override;
  bool Present(uint32_t id, int x, int y, int w, int h, const uint32_t* argb, int pitch) override;
  SDL_Window* Native(uint32_t) override { return nullptr; }
  void* CreateSystemCursor(int idc) override;
  void* CreateColorCursor(const uint32_t* argb, int w, int h, int hotX, int hotY) override;
  void FreeCursor(void* cursor) override;
  void SetCursor(void* cursor) override;

  // The back-end window of wnd now, or nullptr.
  Window* Of(HWND wnd);
  // Delivers an event of wnd's back-end window, as the display server would.
  void Inject(HWND wnd, BackendEvent event, int a = 0, int b = 0);
  // Calls whose text starts with prefix.
  int CountCalls(const std::string& prefix) const;

  std::vector<std::string> Calls;
  std::map<uint32_t, Window> Windows;  // live windows
  std::vector<Cursor*> Cursors;        // live cursors
  Cursor* Current = nullptr;
  bool CursorShown = true;
  bool Capturing = false;
  RECT Borders{0, 0, 0, 0};
  // Whether a compositing manager runs: layered windows are made with alpha
  // (their spec holds kBackendLayered) and PresentLayered takes content.
  bool Compositor = false;

  ~FakeWindowBackend() override;

 private:
  Window* Get(uint32_t id);
  void Log(const std::string& text) { Calls.push_back(text); }
  uint32_t next_ = 100;
};

// The back-end id of wnd's window, 0 when it has none.
uint32_t BackendIdOf(HWND wnd);

// Under SDL: the client rectangle SDL reports for wnd's window
// (SDL_GetWindowPosition and SDL_GetWindowSize); FALSE without one.
BOOL GetSdlClientRect(HWND wnd, RECT* rect);
// Under SDL: a pixel (0x00RRGGBB) of wnd's window surface.
BOOL GetSdlSurfacePixel(HWND wnd, int x, int y, DWORD* rgb);
// Under SDL: pushes the close request of wnd's window into SDL's queue.
BOOL PushSdlWindowClose(HWND wnd);
// Under SDL: pushes SDL_QUIT, which the layer ignores.
BOOL PushSdlQuit();
// Under SDL on X11: the X window of wnd's window; 0 without one.
unsigned long X11WindowOf(HWND wnd);

}  // namespace test

}  // namespace os
