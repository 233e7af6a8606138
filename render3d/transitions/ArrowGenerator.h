// The clock hand's mask: a rectangle, a pivot, a soft-edge width and an
// angle turn into triangles whose vertices carry 0 inside the swept sector
// and 255 outside it, with smooth-step ramps across the edges. Angles are
// radians clockwise from up, y growing downwards.
#pragma once

#include <array>

#include "foundation/runtime/SysObj.h"
#include "foundation/runtime/kvTypes.h"
#include "render3d/transitions/kvTriController.h"

// The bounds of a generator, in this field order.
struct TArrowBounds {
  float Top = 0;
  float Height = 0;
  float Left = 0;
  float Width = 0;
};

using TArrowTriangleProc = TMethod<void(const TTriVertex&, const TTriVertex&, const TTriVertex&)>;

// Quadratic ease-in-out over 0..255: entry i = i·i div 128 for i < 128,
// entry 255 − i = 255 − entry i. Rebuilt by every TArrow construction (the
// arrows live on the rendering thread only).
extern std::array<float, 256> ArrowSmoothStep;
void BuildArrowSmoothStep();

class TArrow : public TRefObject {
  KV_CLASS(TArrow)
  float Top = 0;
  float Height = 0;
  float Left = 0;
  float Width = 0;
  float CenterX = 0;
  float CenterY = 0;
  float BandWidth = 0;  // a width of exactly 0 becomes 0.001
  float Angle = 0;
  float Slope = 0;  // tan Angle
  // Where the hand band's two edges cross the bottom line; EdgeA the greater.
  float EdgeA = 0;
  float EdgeB = 0;
  TArrowTriangleProc OnTriangle;

  TArrow(const TArrowBounds& bounds, float centerX, float centerY, float bandWidth);
  static Ref<TArrow> Create(const TArrowBounds& Bounds, float CenterX, float CenterY, float BandWidth) {
    return New<TArrow>(Bounds, CenterX, CenterY, BandWidth);
  }

  // Emits the mask for angle A through OnTriangle: nothing at 0, the whole
  // bounds at 2π, else the two bands (10 strips each), their overlap
  // refined into 800 triangles and the four flat regions.
  void Draw(float A);

 private:
  void Emit(const TTriVertex& P1, const TTriVertex& P2, const TTriVertex& P3);
};

// The table value at the nearest integer (ties to even) of X, X clamped to 0..255.
float ArrowTableAt(const std::array<float, 256>& Table, double X);
