// The broom's mask: a straight soft edge turning clockwise about a pivot
// outside the rectangle. The generator emits a fan of triangles about the
// pivot whose values are 0 on the side the edge has passed, 255 ahead of it
// and a smooth-step ramp Spread radians wide between. Angles are radians
// clockwise from up: the point at angle t and distance r is
// (PivotX + r sin t, PivotY − r cos t).
#pragma once

#include <array>

#include "foundation/runtime/SysObj.h"
#include "foundation/runtime/kvTypes.h"
#include "render3d/transitions/ArrowGenerator.h"
#include "render3d/transitions/kvTriController.h"

// The clock's easing rule, built once at start-up.
extern std::array<float, 256> BroomSmoothStep;

// The angle step of the fan's samples: the f32 nearest 2π / 1000.
inline constexpr float kBroomAngleStep = 0.0062831854f;

class TBroom : public TRefObject {
  KV_CLASS(TBroom)
  float Top = 0;
  float Height = 0;
  float Left = 0;
  float Width = 0;
  float PivotX = 0;
  float PivotY = 0;
  float Spread = 0;  // angular width of the soft edge
  float Position = 0;
  float StartAngle = 0;
  float EndAngle = 0;
  float Offset = 0;  // how far the pivot lies outside the rectangle
  TArrowTriangleProc OnTriangle;
  // Angles below π count as angle + 2π (the sweep through the upward direction).
  bool Wrap = false;

  // Emits the fan for the edge angle Position.
  void Draw(float Position);
  void GetRange(float& StartAngle, float& EndAngle) const;

 protected:
  // Bounds, offset and Spread = 2 arctan((EdgeWidth / 2) / D).
  void Init(const TArrowBounds& Bounds, float Offset, float EdgeWidth, double D);
};

// The pivot beyond the middle of the top side; the others likewise.
class TBroomUp : public TBroom {
  KV_CLASS(TBroomUp)
  TBroomUp(const TArrowBounds& Bounds, float Offset, float EdgeWidth);
};
class TBroomRight : public TBroom {
  KV_CLASS(TBroomRight)
  TBroomRight(const TArrowBounds& Bounds, float Offset, float EdgeWidth);
};
class TBroomDown : public TBroom {
  KV_CLASS(TBroomDown)
  TBroomDown(const TArrowBounds& Bounds, float Offset, float EdgeWidth);
};
class TBroomLeft : public TBroom {
  KV_CLASS(TBroomLeft)
  TBroomLeft(const TArrowBounds& Bounds, float Offset, float EdgeWidth);
};
class TBroomUpRight : public TBroom {
  KV_CLASS(TBroomUpRight)
  TBroomUpRight(const TArrowBounds& Bounds, float Offset, float EdgeWidth);
};
class TBroomDownRight : public TBroom {
  KV_CLASS(TBroomDownRight)
  TBroomDownRight(const TArrowBounds& Bounds, float Offset, float EdgeWidth);
};
class TBroomDownLeft : public TBroom {
  KV_CLASS(TBroomDownLeft)
  TBroomDownLeft(const TArrowBounds& Bounds, float Offset, float EdgeWidth);
};
class TBroomUpLeft : public TBroom {
  KV_CLASS(TBroomUpLeft)
  TBroomUpLeft(const TArrowBounds& Bounds, float Offset, float EdgeWidth);
};

// The direction class of Direction 1..8 (1 up, 2 right, 3 down, 4 left,
// 5 up-right, 6 down-right, 7 down-left, 8 up-left); nil for any other.
Ref<TBroom> CreateBroom(int32_t Direction, const TArrowBounds& Bounds, float Offset, float EdgeWidth);

// Module start-up: the smooth-step table.
void InitBroomGenerator();
