// The HSL colour routines: the conversions between RGB and HSL and the
// colour shift that tints a composed navigation bar (and nine-patch
// pictures and the HSL colour filter of show objects).
//
// Colour values are 0..255; hue runs over 255 units a full turn (six
// sextants of 42.5). Rounding is to the nearest integer, halves to even.
#pragma once

#include <cstdint>

#include "graphics/geometry/kvRectUtils.h"

class TObject;
class TSysBitmap;

// Shifts hue (degrees), saturation and lightness (percent) of the pixels of
// Rect (right and bottom exclusive) in place; alpha stays. Only "A8R8G8B8"
// bitmaps; after each row the default load call-back may stop the work.
// Each pixel's bytes in memory order (blue, green, red) are taken as R, G,
// B, so a positive hue turns red towards magenta and magenta towards blue
// (ShiftHsl on the real channels turns red towards yellow).
void ShiftBitmapHsl(TSysBitmap* Bmp, const TRect& Rect, TObject* Sender, int32_t HueDegrees,
                    int32_t SaturationPercent, int32_t LightnessPercent);
// R, G, B become H, S, L.
void RgbToHsl(int32_t& R, int32_t& G, int32_t& B);
int32_t HueToRgbComponent(double M1, double M2, double Hue);
// H, S, L become R, G, B.
void HslToRgb(int32_t& H, int32_t& S, int32_t& L);
// R, G, B shifted in HSL: the hue moved by HueStep (one turn is 256, steps
// within one turn either way), saturation and lightness by their steps,
// clamped to 0..255. The HSL colour filter gives it the real channels.
void ShiftHsl(int32_t& R, int32_t& G, int32_t& B, int32_t HueStep, int64_t SatStep, int64_t LightStep);
