// The scenario's side of the X server: finds the program's windows, reads
// pixels back, and sends keys and clicks through XTEST (SDL ignores events
// sent with XSendEvent) after focusing the window.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

struct _XDisplay;

namespace e2e {

using XWindow = unsigned long;

struct Rect {
  int x = 0, y = 0, width = 0, height = 0;
  int CentreX() const { return x + width / 2; }
  int CentreY() const { return y + height / 2; }
  bool operator==(const Rect&) const = default;
};

struct Rgb {
  uint8_t r = 0, g = 0, b = 0;
  bool operator==(const Rgb&) const = default;
  // Each channel within tolerance of the other's.
  bool Near(const Rgb& o, int tolerance) const;
  std::string Hex() const;
};

class XClient {
 public:
  // Nullptr with the reason in error when the display cannot be opened.
  static std::unique_ptr<XClient> Open(const std::string& display, std::string& error);
  ~XClient();
  XClient(const XClient&) = delete;
  XClient& operator=(const XClient&) = delete;

  Rect Screen() const;
  // The viewable top-level windows whose _NET_WM_PID is pid, largest first;
  // with unmapped, the windows never shown too.
  std::vector<XWindow> WindowsOf(pid_t pid, bool unmapped = false);
  // The largest such window once one appears within ms.
  std::optional<XWindow> WaitWindowOf(pid_t pid, int ms);
  // Root coordinates; an empty rectangle for a window that went away.
  Rect Geometry(XWindow window);
  std::string Title(XWindow window);
  // The window's WM_CLASS: its instance and class names; empty without one.
  std::pair<std::string, std::string> ClassHint(XWindow window);
  bool Viewable(XWindow window);

  // A pixel of the screen in root coordinates; nothing outside it.
  std::optional<Rgb> PixelAt(int x, int y);
  // The pixels of a rectangle of the screen, row by row; empty when it is
  // not inside the screen.
  std::vector<Rgb> Capture(const Rect& area);
  // The pixel at the window's centre.
  std::optional<Rgb> CentreOf(XWindow window);

  // Raises the window and gives it the input focus (no window manager runs).
  bool Focus(XWindow window);
  // A key by its keysym name ("Escape", "Right", "space", "F1", "p"), with
  // modifier keysyms ("Control_L", "Alt_L", "Shift_L") held around it.
  bool Key(const std::string& keysym, const std::vector<std::string>& modifiers = {});
  // Moves the pointer and clicks the button (1 left, 3 right; 4 and 5 are
  // the wheel's steps up and down); double presses twice.
  bool Click(int x, int y, int button = 1, bool twice = false);
  bool MoveTo(int x, int y);
  // Holds a key down or lets it go.
  bool KeyState(const std::string& keysym, bool down);

 private:
  explicit XClient(_XDisplay* display) : display_(display) {}
  unsigned long AtomOf(const char* name);
  _XDisplay* display_;
};

}  // namespace e2e
