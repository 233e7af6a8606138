// Display monitors and the values of the screen: the monitor list with
// bounds and work areas, system metrics, the primary work area, the cursor
// position and the screen's device values (size, colour depth, DPI, refresh
// rate).
//
// The monitors are SDL's displays (display 0 is the primary one), read
// while SDL video runs; a monitor handle is the display index + 1. Without
// SDL video there is no monitor at all, and callers fall back to one.
// Tests replace the displays with fixed rectangles (test::SetFakeMonitors).
#pragma once

#include <vector>

#include "platform/osTypes.h"
#include "platform/window/osWindow.h"

namespace os {

struct HMONITOR__;
using HMONITOR = HMONITOR__*;
using HDC = HANDLE;

inline constexpr DWORD MONITORINFOF_PRIMARY = 1;
inline constexpr DWORD MONITOR_DEFAULTTONULL = 0;
inline constexpr DWORD MONITOR_DEFAULTTOPRIMARY = 1;
inline constexpr DWORD MONITOR_DEFAULTTONEAREST = 2;

struct MONITORINFO {
  DWORD cbSize;  // 40, or 104 for MONITORINFOEX
  RECT rcMonitor;
  RECT rcWork;
  DWORD dwFlags;
};
static_assert(sizeof(MONITORINFO) == 40);

inline constexpr int CCHDEVICENAME = 32;
struct MONITORINFOEX : MONITORINFO {
  WCHAR szDevice[CCHDEVICENAME];  // "\\.\DISPLAY<n>"
};
static_assert(sizeof(MONITORINFOEX) == 104);

using MONITORENUMPROC = BOOL (*)(HMONITOR monitor, HDC dc, RECT* bounds, LPARAM data);

// Calls proc for every monitor, the primary first, until it answers FALSE.
// Only the whole desktop can be enumerated (dc and clip must be NULL).
// FALSE when there is no monitor or proc stopped the enumeration.
BOOL EnumDisplayMonitors(HDC dc, const RECT* clip, MONITORENUMPROC proc, LPARAM data);
// FALSE with ERROR_INVALID_PARAMETER for an unknown handle or record size.
BOOL GetMonitorInfo(HMONITOR monitor, MONITORINFO* info);
// The monitor with the largest overlap (the first on a tie); without one,
// the flags decide: NULL, the primary, or the nearest.
HMONITOR MonitorFromRect(const RECT* rect, DWORD flags);
HMONITOR MonitorFromPoint(POINT pt, DWORD flags);

inline constexpr int SM_CXSCREEN = 0;
inline constexpr int SM_CYSCREEN = 1;
inline constexpr int SM_CYCAPTION = 4;
inline constexpr int SM_CXFRAME = 32;
inline constexpr int SM_CYFRAME = 33;
inline constexpr int SM_DBCSENABLED = 42;
inline constexpr int SM_MIDEASTENABLED = 74;
inline constexpr int SM_XVIRTUALSCREEN = 76;
inline constexpr int SM_YVIRTUALSCREEN = 77;
inline constexpr int SM_CXVIRTUALSCREEN = 78;
inline constexpr int SM_CYVIRTUALSCREEN = 79;
inline constexpr int SM_CMONITORS = 80;

// Primary size, the union of the monitors, the monitor count; 1 for
// SM_DBCSENABLED when the ANSI code page is 932, 936, 949 or 950; 0 for
// everything else (frame and caption sizes included).
int GetSystemMetrics(int index);

inline constexpr UINT SPI_GETWORKAREA = 0x30;
// SPI_GETWORKAREA fills the RECT at pv with the primary work area (all zero
// without a monitor); SPI_GETNONCLIENTMETRICS is described in
// platform/gdi/osFont.h; other actions answer FALSE with
// ERROR_INVALID_PARAMETER.
BOOL SystemParametersInfo(UINT action, UINT param, void* pv, UINT winIni);

// The pointer position in screen coordinates; FALSE (and 0, 0) without SDL
// video.
BOOL GetCursorPos(POINT* pt);

// The screen's device values behind GetDeviceCaps of a screen device
// context, by their index: 8 and 10 the primary size, 12 the bits per pixel
// (32 for true colour), 88 and 90 the DPI (96, or VESPERINE_DPI), 116 the
// refresh rate of the primary display (0 when unknown); 0 for other indices.
int GetScreenDeviceCaps(int index);

// The display mode of each monitor, in EnumDisplayMonitors' order: bounds,
// refresh rate (0 when unknown) and bits per pixel (32 for true colour).
struct MonitorMode {
  RECT bounds;
  int refreshRate;
  int bitsPerPixel;
};
std::vector<MonitorMode> GetMonitorModes();

namespace test {
struct FakeMonitor {
  RECT bounds;
  RECT work;
  int refreshRate = 60;
  int bitsPerPixel = 32;
};
// Replaces SDL's displays by these monitors, the first primary; an empty
// list means "no monitor". ClearFakeMonitors goes back to SDL.
void SetFakeMonitors(const std::vector<FakeMonitor>& monitors);
void ClearFakeMonitors();
}  // namespace test

}  // namespace os
