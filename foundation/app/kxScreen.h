// The screen: the display monitors, the primary screen's size, work area,
// refresh rate, colour depth and DPI, the union of all monitors, the monitor
// that best covers a rectangle, and the keep-awake switch. Main thread only.
//
// The monitor list is the one found when the screen object was made;
// Refresh enumerates again. Without monitor functions (no display here) one
// primary monitor covering the screen stands in, with the handle 0x12340042.
#pragma once

#include <cstdint>
#include <vector>

#include "foundation/runtime/SysObj.h"
#include "platform/window/osMonitors.h"

// A monitor of the list (a plain object owned by the list).
class TScreenMonitor {
 public:
  TScreenMonitor(intptr_t Handle, int32_t Index) : Handle(Handle), Index(Index) {}

  intptr_t Handle;
  int32_t Index;  // its position when it was enumerated

  // The monitor rectangle; all zero when the query fails.
  void GetBoundsRect(os::RECT& Rect) const;
  void GetWorkAreaRect(os::RECT& Rect) const;
  bool IsPrimary() const;
};

// All zero: a failed query.
inline constexpr os::RECT kZeroRect{0, 0, 0, 0};
// A missing monitor entry.
inline constexpr os::RECT kEmptyRect{2147483647, 2147483647, -2147483647 - 1, -2147483647 - 1};

// GetBoundsRect that accepts a nil entry: the empty rectangle then.
void GetBoundsRect(const TScreenMonitor* Monitor, os::RECT& Rect);
// The monitor rectangle of a bare handle; all zero on failure.
void GetMonitorRect(os::RECT& Rect, intptr_t MonitorHandle);

class TScreen : public TRefObject {
  KV_CLASS(TScreen)
  // The handle of the stand-in monitor.
  static constexpr intptr_t kFallbackMonitor = 0x12340042;

  bool KeepAwake() const { return FKeepAwake; }
  int32_t DpiX() const { return FDpiX; }
  int32_t DpiY() const { return FDpiY; }

  // Frees the entries and enumerates the monitors again.
  void Refresh();
  int32_t GetMonitorCount() const { return int32_t(FMonitors.size()); }
  // Nil outside the list.
  TScreenMonitor* GetMonitor(int32_t Index) const;
  os::POINT GetCursorPos() const;
  // Width and height of the primary screen.
  os::POINT GetScreenSize() const;
  // Hz; 0 (or below 1) when unknown: callers then take 60.
  int32_t GetRefreshRate() const;
  void GetWorkArea(os::RECT& Rect) const;
  // Enlarges Rect to cover every monitor.
  void GetDesktopRect(os::RECT& Rect) const;
  // The first monitor with the largest overlap; -1 for none or an empty
  // rectangle.
  int32_t MonitorIndexFromRect(const os::RECT& Rect) const;
  TScreenMonitor* MonitorFromRect(const os::RECT& Rect) const;
  // Read once, then cached.
  os::POINT GetPixelsPerInch();
  int32_t GetColorDepth() const;
  // Keeps the system and the display awake; KeepAwake changes only when the
  // system call succeeded.
  void SetKeepAwake(bool Value);

 protected:
  void Dispose() override;

 private:
  void FreeMonitors();

  bool FKeepAwake = false;
  std::vector<TScreenMonitor*> FMonitors;
  int32_t FDpiX = 0;
  int32_t FDpiY = 0;
};

// The screen object, made (with its monitor list) on first call.
TScreen* GetScreen();
// Frees the screen object (module shut-down; tests that change monitors).
void DoneScreen();

// Test seam: False makes the monitor functions missing, as on a system
// whose window library lacks them.
void SetMonitorFunctionsAvailable(bool Available);
