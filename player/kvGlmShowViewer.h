// The show viewer's window placement.
#pragma once

#include <cstdint>

#include "graphics/kvRectUtils.h"

// Window modes of the screen-mode notification.
inline constexpr int32_t smFullScreen = 0;
inline constexpr int32_t smBordered = 1;
inline constexpr int32_t smBorderless = 2;

// The window rectangle for Mode: Size (the area's own for full screen) plus
// the border Frame, scaled down keeping its aspect when it does not fit Area,
// centred in Area.
TRect ScreenModePlacement(int32_t Mode, TPoint Size, const TRect& Area, TPoint Frame);
