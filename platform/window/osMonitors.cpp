/*
 * Answers questions about the screens from a fresh snapshot: a query that needs the displays calls
 * Monitors(), which returns the test list or asks SDL, and works its answer out from that copy. A
 * monitor handle carries only a place in the list, so it can be checked against a newer snapshot
 * but may then mean another display. Entry 0 serves as the primary monitor. The lock covers only
 * the fake list and is released before results are computed or callbacks run.
 */
#include "platform/window/osMonitors.h"

#include <SDL.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <string>

#include "platform/gdi/osFont.h"
#include "platform/gdi/osGdiObjects.h"
#include "platform/kernel/osKernel.h"
#include "platform/kernel/text/osCodePage.h"
#include "platform/window/osWindowBackend.h"

namespace os {

namespace {

constexpr int kDefaultDpi = 96;
// GetDeviceCaps indices of the screen values.
constexpr int kHorzRes = 8;
constexpr int kVertRes = 10;
constexpr int kBitsPixel = 12;
constexpr int kLogPixelsX = 88;
constexpr int kLogPixelsY = 90;
constexpr int kVRefresh = 116;

// Guards the two variables below; Monitors() copies the list while holding it, so a test may swap
// the fakes from another thread.
std::mutex gFakeLock;
bool gFaked = false;
std::vector<test::FakeMonitor> gFakes;

// The monitors as they are now: the fakes, or SDL's displays while SDL video
// runs (SDL keeps its display list current from its own events).
std::vector<test::FakeMonitor> Monitors() {
  {
    std::lock_guard<std::mutex> lock(gFakeLock);
    if (gFaked) return gFakes;
  }
  std::vector<test::FakeMonitor> result;
  // An empty list is the normal answer here, not an error; each caller decides what having no
  // monitor means for it.
  if (SDL_WasInit(SDL_INIT_VIDEO) == 0) return result;
  const int count = SDL_GetNumVideoDisplays();
  for (int i = 0; i < count; ++i) {
    SDL_Rect b{}, w{};
    if (SDL_GetDisplayBounds(i, &b) != 0) continue;
    // Without a usable area from SDL the whole display counts as work area.
    if (SDL_GetDisplayUsableBounds(i, &w) != 0) w = b;
    test::FakeMonitor m{};
    // SDL gives a position and a size, RECT an exclusive right and bottom: x 1920 with width 1920
    // becomes 1920 to 3840.
    m.bounds = {b.x, b.y, b.x + b.w, b.y + b.h};
    m.work = {w.x, w.y, w.x + w.w, w.y + w.h};
    SDL_DisplayMode mode{};
    if (SDL_GetCurrentDisplayMode(i, &mode) == 0) {
      m.refreshRate = mode.refresh_rate;  // 0 when SDL cannot tell
      const int bits = int(SDL_BITSPERPIXEL(mode.format));
      // SDL counts 24 bits for formats that leave the fourth byte unused, so 24 and above become
      // 32, while a 16-bit mode stays 16.
      m.bitsPerPixel = bits >= 24 ? 32 : bits;
    } else {
      // FakeMonitor starts at 60, which would pass for a real rate if it were not cleared.
      m.refreshRate = 0;
    }
    result.push_back(m);
  }
  return result;
}

// The added 1 keeps the first monitor's handle from being null, which stands for no monitor.
HMONITOR HandleOf(size_t index) { return reinterpret_cast<HMONITOR>(uintptr_t(index + 1)); }

// The index of a handle in the list, or -1.
int IndexOf(HMONITOR monitor, size_t count) {
  const uintptr_t v = reinterpret_cast<uintptr_t>(monitor);
  return v >= 1 && v <= count ? int(v - 1) : -1;
}

// Widens to 64 bits before subtracting and multiplying, so large coordinates cannot overflow.
// Spans 0 to 100 and 60 to 200 share 100 - 60 = 40. Both sides must be positive, since two
// negative ones would multiply to a positive area.
int64_t OverlapArea(const RECT& a, const RECT& b) {
  const int64_t w = int64_t(std::min(a.right, b.right)) - std::max(a.left, b.left);
  const int64_t h = int64_t(std::min(a.bottom, b.bottom)) - std::max(a.top, b.top);
  return w > 0 && h > 0 ? w * h : 0;
}

// Squared distance of a point to a rectangle (0 inside).
int64_t DistanceSq(const RECT& r, POINT p) {
  // Right is exclusive, hence the 1 added: with right at 1920, x 1919 is inside and x 1920 is at
  // distance 1. MonitorFromPoint relies on this when it takes 0 to mean inside.
  const int64_t dx = p.x < r.left ? int64_t(r.left) - p.x : p.x >= r.right ? int64_t(p.x) - r.right + 1 : 0;
  const int64_t dy = p.y < r.top ? int64_t(r.top) - p.y : p.y >= r.bottom ? int64_t(p.y) - r.bottom + 1 : 0;
  return dx * dx + dy * dy;
}

// Chooses when nothing was hit. Flags other than the null and primary values count as nearest, and
// on equal distances the earlier monitor stays.
HMONITOR Fallback(const std::vector<test::FakeMonitor>& list, DWORD flags, POINT centre) {
  if (list.empty() || flags == MONITOR_DEFAULTTONULL) return nullptr;
  if (flags == MONITOR_DEFAULTTOPRIMARY) return HandleOf(0);
  size_t best = 0;
  for (size_t i = 1; i < list.size(); ++i)
    if (DistanceSq(list[i].bounds, centre) < DistanceSq(list[best].bounds, centre)) best = i;
  return HandleOf(best);
}

int Dpi() {
  if (const char* v = std::getenv("VESPERINE_DPI")) {
    // Text that is no number reads as 0 and so falls through to the default: "144" gives 144,
    // "abc" gives 96.
    const int dpi = std::atoi(v);
    if (dpi > 0 && dpi <= 10000) return dpi;
  }
  return kDefaultDpi;
}

}  // namespace

BOOL EnumDisplayMonitors(HDC dc, const RECT* clip, MONITORENUMPROC proc, LPARAM data) {
  if (dc || clip || !proc) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const std::vector<test::FakeMonitor> list = Monitors();
  if (list.empty()) return FALSE;
  for (size_t i = 0; i < list.size(); ++i) {
    // The callback gets a writable pointer, so it is handed a copy and the list stays as it was.
    RECT bounds = list[i].bounds;
    if (!proc(HandleOf(i), nullptr, &bounds, data)) return FALSE;
  }
  return TRUE;
}

BOOL GetMonitorInfo(HMONITOR monitor, MONITORINFO* info) {
  const std::vector<test::FakeMonitor> list = Monitors();
  const int index = IndexOf(monitor, list.size());
  // The caller must set cbSize beforehand, because it tells which of the two records the pointer
  // leads to.
  if (!info || index < 0 || (info->cbSize != sizeof(MONITORINFO) && info->cbSize != sizeof(MONITORINFOEX))) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  info->rcMonitor = list[size_t(index)].bounds;
  info->rcWork = list[size_t(index)].work;
  info->dwFlags = index == 0 ? MONITORINFOF_PRIMARY : 0;
  if (info->cbSize == sizeof(MONITORINFOEX)) {
    const std::string name = "\\\\.\\DISPLAY" + std::to_string(index + 1);
    auto* ex = static_cast<MONITORINFOEX*>(info);
    size_t n = 0;
    // Stops one short of the array so that the zero fill below always ends the name.
    for (; n < name.size() && n + 1 < size_t(CCHDEVICENAME); ++n) ex->szDevice[n] = WCHAR(name[n]);
    for (; n < size_t(CCHDEVICENAME); ++n) ex->szDevice[n] = 0;
  }
  return TRUE;
}

HMONITOR MonitorFromRect(const RECT* rect, DWORD flags) {
  if (!rect) return nullptr;
  const std::vector<test::FakeMonitor> list = Monitors();
  int64_t bestArea = 0;
  HMONITOR best = nullptr;
  for (size_t i = 0; i < list.size(); ++i) {
    const int64_t area = OverlapArea(*rect, list[i].bounds);
    // Starting from 0 with a strict comparison leaves out rectangles that merely touch and keeps
    // the first of equal overlaps.
    if (area > bestArea) {
      bestArea = area;
      best = HandleOf(i);
    }
  }
  if (best) return best;
  // The sum is formed in 64 bits because two large edges could overflow LONG; 2000 and 2400 give
  // 2200.
  const POINT centre{LONG((int64_t(rect->left) + rect->right) / 2), LONG((int64_t(rect->top) + rect->bottom) / 2)};
  return Fallback(list, flags, centre);
}

HMONITOR MonitorFromPoint(POINT pt, DWORD flags) {
  const std::vector<test::FakeMonitor> list = Monitors();
  for (size_t i = 0; i < list.size(); ++i)
    if (DistanceSq(list[i].bounds, pt) == 0) return HandleOf(i);
  return Fallback(list, flags, pt);
}

int GetSystemMetrics(int index) {
  switch (index) {
    case SM_DBCSENABLED: {
      const UINT page = GetACP();
      return page == 932 || page == 936 || page == 949 || page == 950 ? 1 : 0;
    }
    case SM_CXSCREEN:
    case SM_CYSCREEN:
    case SM_XVIRTUALSCREEN:
    case SM_YVIRTUALSCREEN:
    case SM_CXVIRTUALSCREEN:
    case SM_CYVIRTUALSCREEN:
    case SM_CMONITORS:
      break;
    default:
      return 0;  // SM_MIDEASTENABLED, frame and caption sizes among them
  }
  const std::vector<test::FakeMonitor> list = Monitors();
  if (list.empty()) return 0;
  if (index == SM_CMONITORS) return int(list.size());
  const RECT& primary = list[0].bounds;
  if (index == SM_CXSCREEN) return primary.right - primary.left;
  if (index == SM_CYSCREEN) return primary.bottom - primary.top;
  // Grows from the primary to the union. A primary of 0 to 1920 with a neighbour at -1280 to 0
  // gives left -1280 and width 3200.
  RECT all = primary;
  for (const test::FakeMonitor& m : list) {
    all.left = std::min(all.left, m.bounds.left);
    all.top = std::min(all.top, m.bounds.top);
    all.right = std::max(all.right, m.bounds.right);
    all.bottom = std::max(all.bottom, m.bounds.bottom);
  }
  switch (index) {
    case SM_XVIRTUALSCREEN: return all.left;
    case SM_YVIRTUALSCREEN: return all.top;
    case SM_CXVIRTUALSCREEN: return all.right - all.left;
    default: return all.bottom - all.top;
  }
}

BOOL SystemParametersInfo(UINT action, UINT /*param*/, void* pv, UINT /*winIni*/) {
  // The message font and the other non-client fonts are the font area's.
  if (action == SPI_GETNONCLIENTMETRICS) return gdi::GetNonClientMetrics(pv);
  if (action != SPI_GETWORKAREA || !pv) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const std::vector<test::FakeMonitor> list = Monitors();
  *static_cast<RECT*>(pv) = list.empty() ? RECT{0, 0, 0, 0} : list[0].work;
  return TRUE;
}

BOOL GetCursorPos(POINT* pt) {
  if (!pt) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *pt = {0, 0};
  // Over our windows: where the last mouse message was, so the position
  // agrees with the message being handled.
  if (GetInputCursorPos(pt)) return TRUE;
  if (SDL_WasInit(SDL_INIT_VIDEO) == 0) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
  }
  int x = 0, y = 0;
  SDL_GetGlobalMouseState(&x, &y);
  *pt = {x, y};
  return TRUE;
}

int GetScreenDeviceCaps(int index) {
  // Answered before the monitors are read, so the DPI is known even when there is none.
  if (index == kLogPixelsX || index == kLogPixelsY) return Dpi();
  const std::vector<test::FakeMonitor> list = Monitors();
  if (list.empty()) return 0;
  const test::FakeMonitor& primary = list[0];
  switch (index) {
    case kHorzRes: return primary.bounds.right - primary.bounds.left;
    case kVertRes: return primary.bounds.bottom - primary.bounds.top;
    case kBitsPixel: return primary.bitsPerPixel;
    case kVRefresh: return primary.refreshRate;
    default: return 0;
  }
}

std::vector<MonitorMode> GetMonitorModes() {
  std::vector<MonitorMode> result;
  for (const test::FakeMonitor& m : Monitors()) result.push_back({m.bounds, m.refreshRate, m.bitsPerPixel});
  return result;
}

namespace test {
void SetFakeMonitors(const std::vector<FakeMonitor>& monitors) {
  std::lock_guard<std::mutex> lock(gFakeLock);
  // A flag of its own is needed because an empty fake list is valid and must not lead back to SDL.
  gFaked = true;
  gFakes = monitors;
}

void ClearFakeMonitors() {
  std::lock_guard<std::mutex> lock(gFakeLock);
  gFaked = false;
  gFakes.clear();
}
}  // namespace test

}  // namespace os
