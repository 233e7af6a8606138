// The show viewer's window placement.
#pragma once

#include <cstdint>

#include "foundation/kvTypes.h"
#include "graphics/kvRectUtils.h"

// Window modes of the screen-mode notification.
inline constexpr int32_t smFullScreen = 0;
inline constexpr int32_t smBordered = 1;
inline constexpr int32_t smBorderless = 2;

// The window rectangle for Mode: Size (the area's own for full screen) plus
// the border Frame, scaled down keeping its aspect when it does not fit Area,
// centred in Area.
TRect ScreenModePlacement(int32_t Mode, TPoint Size, const TRect& Area, TPoint Frame);

class TFormServices;
using TBorderStyleSetter = TMethod<void(uint8_t)>;

// Places the services' window for Mode in Area: a bordered window measures
// its frame after the border is set; full screen first leaves a window that
// lies on another monitor for the centre of the target. SetBorder gets 1
// (sizeable) for a bordered window, 0 (none) otherwise.
void ApplyScreenMode(TFormServices* Services, int32_t Mode, TPoint Size, const TRect& Area,
                     TBorderStyleSetter SetBorder);
