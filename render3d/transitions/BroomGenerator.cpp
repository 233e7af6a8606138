/*
 * Builds the moving edge of a broom transition as a fan of triangles whose vertex values tell how
 * far the edge has passed. Each direction's constructor places the pivot, lets Init derive the
 * angular width of the soft edge and works out the first and last edge angle. GetRange hands out
 * those two angles, and Draw takes an angle between them and passes the fan to OnTriangle.
 * InitBroomGenerator has to run before the first Draw, because until then the shared ramp table
 * holds only zeros.
 */
#include "render3d/transitions/BroomGenerator.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "graphics/geometry/kvFloatTypes.h"

std::array<float, 256> BroomSmoothStep{};

void InitBroomGenerator() {
  for (int i = 0; i < 128; ++i) {
    // The two halves mirror each other: i = 64 stores 32 at index 64 and 223 at index 191. Integer
    // division keeps the entries whole, and the halves meet in the middle at 126 and 129.
    BroomSmoothStep[size_t(i)] = float(i * i / 128);
    BroomSmoothStep[size_t(255 - i)] = float(255 - i * i / 128);
  }
}

namespace {
constexpr double kPi = std::numbers::pi;
}

void TBroom::Init(const TArrowBounds& Bounds, float offset, float EdgeWidth, double D) {
  Top = Bounds.Top;
  Height = Bounds.Height;
  Left = Bounds.Left;
  Width = Bounds.Width;
  Offset = offset;
  // The constructors pass as D the distance from the pivot to the centre of the rectangle, so the
  // soft edge is about EdgeWidth wide there, narrower near the pivot and wider beyond.
  Spread = float(2 * std::atan((double(EdgeWidth) / 2) / D));
}

void TBroom::GetRange(float& startAngle, float& endAngle) const {
  startAngle = StartAngle;
  endAngle = EndAngle;
}

void TBroom::Draw(float position) {
  Position = position;
  const double r = double(Width) + Height + Offset;
  const double p = position;
  const double spread = Spread;
  auto wrapped = [&](int32_t i) {
    const double t = double(float(i) * kBroomAngleStep);
    // The down broom ends beyond 2π while the samples cover a single turn, so its lower half turn
    // is lifted by 2π. The jump this leaves at π points straight down from a pivot below the
    // rectangle, where nothing is covered.
    return Wrap && t < kPi ? t + 2 * kPi : t;
  };
  std::vector<float> values(1001);
  for (int32_t i = 0; i <= 1000; ++i) {
    const double t = wrapped(i);
    if (t < p)
      values[size_t(i)] = 0;
    else if (t < p + spread)
      values[size_t(i)] = ArrowTableAt(BroomSmoothStep, (t - p) * 255 / spread);
    else
      values[size_t(i)] = 255;
  }
  auto point = [&](int32_t i, float value) {
    const double t = double(float(i) * kBroomAngleStep);
    return TTriVertex{float(PivotX + r * std::sin(t)), float(PivotY - r * std::cos(t)), value};
  };
  int32_t i = 0;
  while (i < 1000) {
    const double t = wrapped(i);
    // Where the value is constant, ten samples share one wedge. Looking ten samples ahead switches
    // to single samples before the ramp begins, so a coarse wedge cannot jump over its start.
    const int32_t step = (p <= t + 10 * double(kBroomAngleStep) && t <= p + spread) ? 1 : 10;
    const int32_t j = std::min(i + step, 1000);
    // Every angle meets at the pivot, so it has no value of its own and takes the mean of the
    // wedge's two rim values.
    const TTriVertex c{PivotX, PivotY, (values[size_t(i)] + values[size_t(j)]) / 2};
    const TTriVertex bv = point(j, values[size_t(j)]);
    const TTriVertex av = point(i, values[size_t(i)]);
    if (OnTriangle) OnTriangle(c, bv, av);
    i = j;
  }
}

// In every direction StartAngle is the angle of the ray through the first
// corner the edge meets, less Spread, and EndAngle that through the last.

TBroomUp::TBroomUp(const TArrowBounds& B, float d, float e) {
  Init(B, d, e, B.Height / 2.0 + d);
  PivotX = B.Left + B.Width / 2;
  PivotY = B.Top - d;
  // For Width = 200 and d = 100 this is π/4: the ray through the top right corner lies at 3π/4 and
  // the one through the top left at 5π/4.
  const double a = std::atan(2.0 * d / B.Width);
  StartAngle = float(a + kPi / 2 - Spread);
  EndAngle = float(3 * kPi / 2 - a);
}

TBroomRight::TBroomRight(const TArrowBounds& B, float d, float e) {
  Init(B, d, e, B.Width / 2.0 + d);
  PivotX = B.Left + B.Width + d;
  PivotY = B.Top + B.Height / 2;
  const double a = std::atan(2.0 * d / B.Height);
  StartAngle = float(a + kPi - Spread);
  EndAngle = float(2 * kPi - a);
}

TBroomDown::TBroomDown(const TArrowBounds& B, float d, float e) {
  Init(B, d, e, B.Height / 2.0 + d);
  Wrap = true;
  PivotX = B.Left + B.Width / 2;
  PivotY = B.Top + B.Height + d;
  const double a = std::atan(2.0 * d / B.Width);
  StartAngle = float(a + 3 * kPi / 2 - Spread);
  EndAngle = float(5 * kPi / 2 - a);
}

TBroomLeft::TBroomLeft(const TArrowBounds& B, float d, float e) {
  Init(B, d, e, B.Width / 2.0 + d);
  PivotX = B.Left - d;
  PivotY = B.Top + B.Height / 2;
  const double a = std::atan(2.0 * d / B.Height);
  // StartAngle goes below 0 when Spread exceeds a; the ramp then already covers sample 0.
  StartAngle = float(a - Spread);
  EndAngle = float(kPi - a);
}

namespace {
double CornerDistance(const TArrowBounds& B, float d) { return std::hypot(B.Width / 2.0 + d, B.Height / 2.0 + d); }
double AngleW(const TArrowBounds& B, float d) { return std::atan(double(d) / (double(B.Width) + d)); }
double AngleH(const TArrowBounds& B, float d) { return std::atan(double(d) / (double(B.Height) + d)); }
}  // namespace

TBroomUpRight::TBroomUpRight(const TArrowBounds& B, float d, float e) {
  Init(B, d, e, CornerDistance(B, d));
  PivotX = B.Left + B.Width + d;
  PivotY = B.Top - d;
  StartAngle = float(AngleH(B, d) + kPi - Spread);
  EndAngle = float(3 * kPi / 2 - AngleW(B, d));
}

TBroomDownRight::TBroomDownRight(const TArrowBounds& B, float d, float e) {
  Init(B, d, e, CornerDistance(B, d));
  PivotX = B.Left + B.Width + d;
  PivotY = B.Top + B.Height + d;
  StartAngle = float(AngleW(B, d) + 3 * kPi / 2 - Spread);
  EndAngle = float(2 * kPi - AngleH(B, d));
}

TBroomDownLeft::TBroomDownLeft(const TArrowBounds& B, float d, float e) {
  Init(B, d, e, CornerDistance(B, d));
  PivotX = B.Left - d;
  PivotY = B.Top + B.Height + d;
  StartAngle = float(AngleH(B, d) - Spread);
  EndAngle = float(kPi / 2 - AngleW(B, d));
}

TBroomUpLeft::TBroomUpLeft(const TArrowBounds& B, float d, float e) {
  Init(B, d, e, CornerDistance(B, d));
  PivotX = B.Left - d;
  PivotY = B.Top - d;
  StartAngle = float(AngleW(B, d) + kPi / 2 - Spread);
  EndAngle = float(kPi - AngleH(B, d));
}

Ref<TBroom> CreateBroom(int32_t Direction, const TArrowBounds& B, float Offset, float EdgeWidth) {
  switch (Direction) {
    case 1: return New<TBroomUp>(B, Offset, EdgeWidth);
    case 2: return New<TBroomRight>(B, Offset, EdgeWidth);
    case 3: return New<TBroomDown>(B, Offset, EdgeWidth);
    case 4: return New<TBroomLeft>(B, Offset, EdgeWidth);
    case 5: return New<TBroomUpRight>(B, Offset, EdgeWidth);
    case 6: return New<TBroomDownRight>(B, Offset, EdgeWidth);
    case 7: return New<TBroomDownLeft>(B, Offset, EdgeWidth);
    case 8: return New<TBroomUpLeft>(B, Offset, EdgeWidth);
    default: return nullptr;
  }
}
