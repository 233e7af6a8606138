// The complex transitions: the clock hand and the broom (masks emitted into
// the whole-grid tile), the roll (a picture unrolled from a cylinder), and
// the overturn and two-slides effects, which draw the picture themselves in
// perspective through the cell tiles.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "graphics/colour/kvColorTypes.h"
#include "render3d/transitions/ArrowGenerator.h"
#include "render3d/transitions/BroomGenerator.h"
#include "render3d/transitions/RollTriangles3.h"
#include "render3d/transitions/kvDrawFilter.h"
#include "render3d/transitions/kvTriangler2.h"

// A clock hand sweeping once around a centre of the rectangle, clockwise
// from 12 o'clock (counter-clockwise when Mirrored).
class TClockEffect : public TDrawFilter {
  KV_CLASS(TClockEffect)
  Ref<TArrow> Arrow;  // made on the first Execute
  float CenterX = 0;  // fractions of the rectangle
  float CenterY = 0;
  bool Mirrored = false;
  TEffTile* Tile = nullptr;  // during Execute only

  TClockEffect(float centerX, float centerY, bool mirrored)
      : CenterX(centerX), CenterY(centerY), Mirrored(mirrored) {}
  static Ref<TClockEffect> Create(float CenterX, float CenterY, bool Mirrored) {
    return New<TClockEffect>(CenterX, CenterY, Mirrored);
  }
  // The arrow at angle 2π × progress; an exception while it emits is
  // dropped and the batch still closes.
  void Execute(TEffController* Controller) override;
  // Inverts the values, mirrors when asked and maps Rect into DrawRect.
  void HandleTriangle(const TTriVertex& P1, const TTriVertex& P2, const TTriVertex& P3);

 protected:
  void Dispose() override;
};

// A straight soft edge sweeping about a pivot outside the rectangle.
class TBroomEffect : public TDrawFilter {
  KV_CLASS(TBroomEffect)
  Ref<TBroom> Broom;  // made on the first Execute
  float Offset = 0;
  int32_t Direction = 0;  // 1..8
  float StartAngle = 0;
  float AngleRange = 0;
  TEffTile* Tile = nullptr;  // during Execute only

  // Directions above 8 are the reverse variants of Direction − 8.
  TBroomEffect(float offset, int32_t direction);
  static Ref<TBroomEffect> Create(float Offset, int32_t Direction) { return New<TBroomEffect>(Offset, Direction); }
  void Execute(TEffController* Controller) override;
  void HandleTriangle(const TTriVertex& P1, const TTriVertex& P2, const TTriVertex& P3);

 protected:
  void Dispose() override;
};

// The incoming slide unrolls across the picture (directions 1..4), or the
// outgoing one rolls up (5..8). Mode 14 rolls along the axes, 15 along the
// diagonals.
class TRollEffect2 : public TDrawFilter {
  KV_CLASS(TRollEffect2)
  int32_t Mode = 0;
  int32_t Direction = 0;
  Ref<TRoller3> Roller;  // made on the first Execute
  Ref<T2DSeparator> BackSeparator;
  Ref<T2DSeparator> FrontSeparator;
  bool FullTurn = false;
  int32_t Radius = 0;  // pixels, at least 2 when used
  bool ColoredBack = false;
  TFColor BackColor;
  bool Depth = false;
  float DepthFactor = 0;
  float StartPos = 0;
  float EndPos = 0;
  std::vector<int32_t> ColumnMap;  // separator column → controller column
  std::vector<int32_t> RowMap;
  TEffController* Controller = nullptr;  // during Execute only

  TRollEffect2(int32_t mode, int32_t direction);
  static Ref<TRollEffect2> Create(int32_t Mode, int32_t Direction) { return New<TRollEffect2>(Mode, Direction); }
  void Execute(TEffController* Controller) override;
  void HandleTriangle(const TTriVertex& P1, const TTriVertex& P2, const TTriVertex& P3, bool Back);
  void DrawFrontCell(int32_t Col, int32_t Row);
  void DrawBackCell(int32_t Col, int32_t Row);

 protected:
  void Dispose() override;

 private:
  void Prepare(TEffController* Controller);
  void DrawCell(const T2DSeparator& Separator, int32_t Col, int32_t Row, bool Colored);
};

// The slide turns over like a card about its vertical (directions 1, 2, 5,
// 6) or horizontal (3, 4, 7, 8) centre axis; 5..8 turn rigidly about the
// axis, 1..4 keep the nearer edge in the picture plane.
class TOverturnEffect : public TDrawFilter {
  KV_CLASS(TOverturnEffect)
  TEffTile* Tile = nullptr;
  int32_t Direction = 0;
  bool Eased = false;
  float DepthFactor = 0;

  TOverturnEffect(int32_t direction, float depthFactor, bool symmetricDepth, bool eased);
  static Ref<TOverturnEffect> Create(int32_t Direction, float DepthFactor, bool SymmetricDepth, bool Eased) {
    return New<TOverturnEffect>(Direction, DepthFactor, SymmetricDepth, Eased);
  }
  void Execute(TEffController* Controller) override;
};

// Both slides in perspective changing places; executed twice per frame, the
// parity of the call telling which slide is drawn.
class TTwoSlidesEffect : public TDrawFilter {
  KV_CLASS(TTwoSlidesEffect)
  TEffTile* Tile = nullptr;
  int32_t Direction = 0;  // 1, 2 horizontal; 3, 4 vertical
  float DepthFactor = 0;
  float SideFactor = 0;
  float TiltAngle = 0;  // radians
  int32_t CallCount = 0;

  TTwoSlidesEffect(int32_t direction, float depthFactor, float sideFactor, float tiltDegrees);
  static Ref<TTwoSlidesEffect> Create(int32_t Direction, float DepthFactor, float SideFactor, float TiltDegrees) {
    return New<TTwoSlidesEffect>(Direction, DepthFactor, SideFactor, TiltDegrees);
  }
  void Execute(TEffController* Controller) override;
  // One corner with t and the shift (Dx, Dy).
  TTriVertex3D TransformCorner(const TTriVertex& P, double T, double Dx, double Dy) const;

 private:
  void DrawSlide(TEffController* Controller, double T, double Dx, double Dy);
};

// Opaque black for the background triangles; filled at start-up.
extern std::array<TFColorA, 3> OverturnBlack;

// 2x² below 0.5, else 1 − 2(1 − x)².
float EaseInOutQuad(float X);

// Module start-up: OverturnBlack.
void InitDrawFilter2();
