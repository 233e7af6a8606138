// Bitmap helpers of the control themes: a bevelled box, a small arrow
// glyph, and clipped fills and borders. Every pixel is written with
// TDirectBitmap::FillRect in the colour given.
#pragma once

#include <cstdint>

#include "graphics/colour/kvColorTypes.h"
#include "graphics/geometry/kvRectUtils.h"

class TDirectBitmap;

// Outer and inner light bands at the top and left, outer and inner dark
// bands at the bottom and right, and the face inside them.
void DrawBevelBox(TDirectBitmap* Bitmap, TFColorA OuterLight, TFColorA InnerLight, TFColorA OuterDark,
                  TFColorA InnerDark, TFColorA Face);
// A triangle of one-pixel rows Size high, its tip pointing right (the runs
// start at X) or left (the runs end at X + Size div 2).
void DrawArrowGlyph(TDirectBitmap* Bitmap, int32_t X, int32_t Y, int32_t Size, TFColorA Color, bool PointRight);
// Fills (L, T, R, B) ∩ Clip; nothing when that is empty.
void FillRectClipped(TDirectBitmap* Bitmap, int32_t L, int32_t T, int32_t R, int32_t B, TFColorA Color,
                     const TRect& Clip);
// One-pixel bands: left and top in LightColor, right and bottom in
// DarkColor, each cut by Clip.
void DrawBorderRect(TDirectBitmap* Bitmap, const TRect& Rect, TFColorA LightColor, TFColorA DarkColor,
                    const TRect& Clip);
