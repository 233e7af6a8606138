/*
 * Tints bitmap pixels by taking each one through HSL and back. ShiftBitmapHsl turns degrees and
 * percentages into steps on a 256 scale and walks the rows; ShiftHsl converts one pixel, adds the
 * steps and converts it back. The conversions work in place, so the same three variables hold R,
 * G, B before and H, S, L after. Nothing is kept between calls.
 */
#include "playerbase/HslColors.h"

#include <algorithm>
#include <cmath>

#include "graphics/bitmaps/SysBitmap.h"
#include "graphics/bitmaps/kvPixelFormat.h"
#include "graphics/pictures/kxLoadCallBack.h"

namespace {

// Halves go to even under the default rounding mode: 2.5 gives 2, 3.5 gives 4.
int32_t RoundEven(double V) { return int32_t(std::nearbyint(V)); }

int32_t Clamp255(int64_t V) { return int32_t(std::clamp<int64_t>(V, 0, 255)); }

}  // namespace

void RgbToHsl(int32_t& R, int32_t& G, int32_t& B) {
  const int32_t mx = std::max({R, G, B});
  const int32_t mn = std::min({R, G, B});
  const float lf = float(mx + mn) * 0.5f;
  const int32_t l = RoundEven(lf);
  int32_t h = 0, s = 0;
  if (mx != mn) {
    const double d = mx - mn;
    // The divisor 511 keeps light colours slightly below full saturation: 255, 128, 128 gives 255
    // × 127 / 128, rounded to 253.
    if (lf < 128.0f)
      s = RoundEven(255.0 * d / double(mx + mn));
    else
      s = RoundEven(255.0 * d / double(511 - mx - mn));
    double hh;
    if (mx == R)
      hh = double(G - B) / d;
    else if (mx == G)
      hh = double(B - R) / d + 2.0;
    else
      hh = double(R - G) / d + 4.0;
    // Where red is largest and blue exceeds green the hue is negative and wraps: 255, 0, 128 gives
    // about -21.3, stored as 234.
    hh *= 42.5;
    if (hh < 0) hh += 255.0;
    if (hh > 255) hh -= 255.0;
    h = RoundEven(hh);
  }
  R = h;
  G = s;
  B = l;
}

int32_t HueToRgbComponent(double M1, double M2, double Hue) {
  if (Hue > 255.0)
    Hue -= 255.0;
  else if (Hue < 0.0)
    Hue += 255.0;
  double v;
  if (Hue < 42.5)
    v = M1 + (M2 - M1) * Hue / 42.5;
  else if (Hue < 127.5)
    v = M2;
  else if (Hue < 170.0)
    v = M1 + (M2 - M1) * (170.0 - Hue) / 42.5;
  else
    v = M1;
  // This clamp only keeps the integer conversion defined; a result within 0..255 depends on S and
  // L being in that range.
  return RoundEven(std::clamp(v * 255.0, -2147483648.0, 2147483647.0));
}

void HslToRgb(int32_t& H, int32_t& S, int32_t& L) {
  if (S == 0) {
    H = L;
    S = L;
    return;
  }
  const double l = L, s = S;
  // M2 is the highest channel and M1 the lowest, as fractions of 255. L 100 with S 255 gives
  // 200/255 and 0, so hue 0 yields 200, 0, 0.
  const double m2 = L < 128 ? l * (255.0 + s) / (255.0 * 255.0) : (l + s - l * s / 255.0) / 255.0;
  const double m1 = l * 2.0 / 255.0 - m2;
  const double h = H;
  const int32_t r = HueToRgbComponent(m1, m2, h + 85.0);
  const int32_t g = HueToRgbComponent(m1, m2, h);
  const int32_t b = HueToRgbComponent(m1, m2, h - 85.0);
  H = r;
  S = g;
  L = b;
}

void ShiftHsl(int32_t& R, int32_t& G, int32_t& B, int32_t HueStep, int64_t SatStep, int64_t LightStep) {
  RgbToHsl(R, G, B);
  int32_t h = R + HueStep;
  // One correction is enough because the step stays within a turn: 200 + 100 becomes 44.
  if (h < 0) h += 256;
  if (h > 255) h -= 256;
  int32_t s = Clamp255(G + SatStep);
  int32_t l = Clamp255(B + LightStep);
  HslToRgb(h, s, l);
  R = h;
  G = s;
  B = l;
}

void ShiftBitmapHsl(TSysBitmap* Bmp, const TRect& Rect, TObject* /*Sender*/, int32_t HueDegrees,
                    int32_t SaturationPercent, int32_t LightnessPercent) {
  if (HueDegrees == 0 && SaturationPercent == 0 && LightnessPercent == 0) return;
  if (!Bmp || Bmp->PixelFormat != pfA8R8G8B8 || !Bmp->Rows32) return;
  // A turn is 256 steps; only the step modulo a turn matters.
  const int32_t hueStep = int32_t((int64_t(HueDegrees) * 256 / 360) % 256);
  // 50 percent becomes 128, and -100 becomes -256, which takes any saturation to 0. The product is
  // 64-bit so that large percentages cannot overflow.
  const int64_t satStep = int64_t(SaturationPercent) * 256 / 100;
  const int64_t lightStep = int64_t(LightnessPercent) * 256 / 100;
  // Only pixels inside the bitmap are touched.
  const int32_t left = std::max(Rect.Left, 0), right = std::min(Rect.Right, Bmp->Width);
  const int32_t top = std::max(Rect.Top, 0), bottom = std::min(Rect.Bottom, Bmp->Height);
  for (int32_t y = top; y < bottom; ++y) {
    TFColorA* row = Bmp->Rows32[size_t(y)];
    for (int32_t x = left; x < right; ++x) {
      // Blue, green, red (memory order) as R, G, B.
      TFColorA& p = row[x];
      int32_t r = p.B, g = p.G, b = p.R;
      ShiftHsl(r, g, b, hueStep, satStep, lightStep);
      p.B = uint8_t(r);
      p.G = uint8_t(g);
      p.R = uint8_t(b);
    }
    // Stopping leaves the finished rows shifted and the rest as they were.
    if (!DefLoadCallBack(float(y - top + 1) / float(bottom - top))) break;
  }
}
