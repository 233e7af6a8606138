#include "foundation/app/kxScreen.h"

#include <algorithm>

#include "platform/kernel/osPower.h"

namespace {

// GetDeviceCaps indices of the screen values read here.
constexpr int kBitsPixel = 12;
constexpr int kLogPixelsX = 88;
constexpr int kLogPixelsY = 90;
constexpr int kVRefresh = 116;

TScreen* gScreen = nullptr;
bool gMonitorFunctions = true;

os::HMONITOR FallbackHandle() { return reinterpret_cast<os::HMONITOR>(TScreen::kFallbackMonitor); }

// The monitor functions, or the stand-in of one primary monitor covering the
// screen when they are missing (or find no monitor at all).
bool UseFallback() { return !gMonitorFunctions || os::GetSystemMetrics(os::SM_CMONITORS) < 1; }

bool XGetMonitorInfo(os::HMONITOR Monitor, os::MONITORINFO& Info) {
  // The system call requires the size to be filled in beforehand.
  Info.cbSize = sizeof(os::MONITORINFO);
  if (Monitor != FallbackHandle()) return gMonitorFunctions && os::GetMonitorInfo(Monitor, &Info);
  Info.rcMonitor = {0, 0, os::GetSystemMetrics(os::SM_CXSCREEN), os::GetSystemMetrics(os::SM_CYSCREEN)};
  if (!os::SystemParametersInfo(os::SPI_GETWORKAREA, 0, &Info.rcWork, 0)) Info.rcWork = Info.rcMonitor;
  Info.dwFlags = os::MONITORINFOF_PRIMARY;
  return true;
}

// Calls Proc for every monitor of the desktop; false when the enumeration
// failed.
bool XEnumDisplayMonitors(os::MONITORENUMPROC Proc, os::LPARAM Data) {
  // A null device context and clip rectangle make the enumeration cover the whole desktop, with
  // bounds in virtual-screen coordinates.
  if (!UseFallback()) return os::EnumDisplayMonitors(nullptr, nullptr, Proc, Data) != os::FALSE;
  os::MONITORINFO info{};
  XGetMonitorInfo(FallbackHandle(), info);
  Proc(FallbackHandle(), nullptr, &info.rcMonitor, Data);
  return true;
}

// The union; an empty rectangle adds nothing.
void UnionInto(os::RECT& Into, const os::RECT& R) {
  // Without this test an all-zero rectangle would pull the union to the origin: {100, 100, 200,
  // 200} would grow to {0, 0, 200, 200}.
  if (os::IsRectEmpty(R)) return;
  if (os::IsRectEmpty(Into)) {
    Into = R;
    return;
  }
  Into.left = std::min(Into.left, R.left);
  Into.top = std::min(Into.top, R.top);
  Into.right = std::max(Into.right, R.right);
  Into.bottom = std::max(Into.bottom, R.bottom);
}

os::BOOL AddMonitor(os::HMONITOR Monitor, os::HDC, os::RECT*, os::LPARAM Data) {
  auto* list = reinterpret_cast<std::vector<TScreenMonitor*>*>(Data);
  // The index is the list size before the entry is added, so the first monitor gets 0 and Index
  // matches the position in the list.
  list->push_back(new TScreenMonitor(reinterpret_cast<intptr_t>(Monitor), int32_t(list->size())));
  return os::TRUE;
}

os::BOOL AddBounds(os::HMONITOR, os::HDC, os::RECT* Bounds, os::LPARAM Data) {
  UnionInto(*reinterpret_cast<os::RECT*>(Data), *Bounds);
  return os::TRUE;
}

}  // namespace

// ---------------------------------------------------------------------------
// TScreenMonitor

void TScreenMonitor::GetBoundsRect(os::RECT& Rect) const { GetMonitorRect(Rect, Handle); }

void TScreenMonitor::GetWorkAreaRect(os::RECT& Rect) const {
  os::MONITORINFO info{};
  Rect = XGetMonitorInfo(reinterpret_cast<os::HMONITOR>(Handle), info) ? info.rcWork : kZeroRect;
}

bool TScreenMonitor::IsPrimary() const {
  os::MONITORINFO info{};
  return XGetMonitorInfo(reinterpret_cast<os::HMONITOR>(Handle), info) &&
         (info.dwFlags & os::MONITORINFOF_PRIMARY) != 0;
}

void GetBoundsRect(const TScreenMonitor* Monitor, os::RECT& Rect) {
  if (Monitor)
    Monitor->GetBoundsRect(Rect);
  else
    Rect = kEmptyRect;
}

void GetMonitorRect(os::RECT& Rect, intptr_t MonitorHandle) {
  os::MONITORINFO info{};
  Rect = XGetMonitorInfo(reinterpret_cast<os::HMONITOR>(MonitorHandle), info) ? info.rcMonitor : kZeroRect;
}

// ---------------------------------------------------------------------------
// TScreen

void TScreen::FreeMonitors() {
  for (TScreenMonitor* m : FMonitors) delete m;
  FMonitors.clear();
}

void TScreen::Refresh() {
  // The old entries must go first: AddMonitor appends and numbers from the list's current size.
  FreeMonitors();
  XEnumDisplayMonitors(&AddMonitor, reinterpret_cast<os::LPARAM>(&FMonitors));
}

TScreenMonitor* TScreen::GetMonitor(int32_t Index) const {
  // The range test also turns the -1 of MonitorIndexFromRect into nil for MonitorFromRect.
  return Index >= 0 && Index < GetMonitorCount() ? FMonitors[size_t(Index)] : nullptr;
}

os::POINT TScreen::GetCursorPos() const {
  os::POINT pt{0, 0};
  os::GetCursorPos(&pt);
  return pt;
}

os::POINT TScreen::GetScreenSize() const {
  return {os::GetSystemMetrics(os::SM_CXSCREEN), os::GetSystemMetrics(os::SM_CYSCREEN)};
}

int32_t TScreen::GetRefreshRate() const { return os::GetScreenDeviceCaps(kVRefresh); }

void TScreen::GetWorkArea(os::RECT& Rect) const {
  if (!os::SystemParametersInfo(os::SPI_GETWORKAREA, 0, &Rect, 0)) Rect = kZeroRect;
}

void TScreen::GetDesktopRect(os::RECT& Rect) const {
  // Rect is input as well as result: AddBounds grows what the caller passed in, so a caller who
  // wants the desktop alone starts with an empty rectangle.
  if (XEnumDisplayMonitors(&AddBounds, reinterpret_cast<os::LPARAM>(&Rect))) return;
  // Without an enumeration: the whole virtual screen (all zero without one).
  const int x = os::GetSystemMetrics(os::SM_XVIRTUALSCREEN);
  const int y = os::GetSystemMetrics(os::SM_YVIRTUALSCREEN);
  // The metrics give origin and size, not edges: an origin of -1920 with a width of 3840 makes the
  // right edge 1920.
  Rect = {x, y, x + os::GetSystemMetrics(os::SM_CXVIRTUALSCREEN), y + os::GetSystemMetrics(os::SM_CYVIRTUALSCREEN)};
}

int32_t TScreen::MonitorIndexFromRect(const os::RECT& Rect) const {
  if (os::IsRectEmpty(Rect)) return -1;
  int32_t best = -1;
  int64_t bestArea = 0;
  for (TScreenMonitor* m : FMonitors) {
    os::RECT b;
    m->GetBoundsRect(b);
    // The intersection; for rectangles that do not meet, an edge passes its opposite and the empty
    // test below drops the monitor.
    const os::RECT x{std::max(Rect.left, b.left), std::max(Rect.top, b.top), std::min(Rect.right, b.right),
                     std::min(Rect.bottom, b.bottom)};
    if (os::IsRectEmpty(x)) continue;
    // Widened before subtracting and multiplying, as the area of large rectangles can exceed 32
    // bits.
    const int64_t area = (int64_t(x.right) - x.left) * (int64_t(x.bottom) - x.top);
    // For {1800, 0, 2120, 100} over two 1920x1080 monitors side by side, the overlaps are 120 *
    // 100 = 12000 and 200 * 100 = 20000, so the second wins. The strict comparison keeps the
    // earlier monitor on a tie.
    if (area > bestArea) {
      bestArea = area;
      best = m->Index;
    }
  }
  return best;
}

TScreenMonitor* TScreen::MonitorFromRect(const os::RECT& Rect) const {
  return GetMonitor(MonitorIndexFromRect(Rect));
}

os::POINT TScreen::GetPixelsPerInch() {
  // Zero marks a value not read yet, so DpiX and DpiY answer 0 until this method has run, and a
  // query that gave 0 is repeated on the next call.
  if (FDpiX == 0 || FDpiY == 0) {
    FDpiX = os::GetScreenDeviceCaps(kLogPixelsX);
    FDpiY = os::GetScreenDeviceCaps(kLogPixelsY);
  }
  return {FDpiX, FDpiY};
}

int32_t TScreen::GetColorDepth() const { return os::GetScreenDeviceCaps(kBitsPixel); }

void TScreen::SetKeepAwake(bool Value) {
  if (Value == FKeepAwake) return;
  // ES_CONTINUOUS alone withdraws an earlier request; together with the other flags it makes the
  // request last until the next call.
  os::EXECUTION_STATE flags = os::ES_CONTINUOUS;
  if (Value) flags |= os::ES_SYSTEM_REQUIRED | os::ES_DISPLAY_REQUIRED;
  // The call answers the previous state, or 0 on failure. FKeepAwake then keeps its old value, so
  // asking again is not cut short by the test at the top.
  if (os::SetThreadExecutionState(flags) != 0) FKeepAwake = Value;
}

void TScreen::Dispose() {
  FreeMonitors();
  TRefObject::Dispose();
}

TScreen* GetScreen() {
  if (!gScreen) {
    gScreen = New<TScreen>().Detach();
    gScreen->Refresh();
  }
  return gScreen;
}

void DoneScreen() { FreeAndNil(gScreen); }

void SetMonitorFunctionsAvailable(bool Available) { gMonitorFunctions = Available; }
