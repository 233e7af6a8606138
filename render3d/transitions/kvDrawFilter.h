// Transition filters: a filter knows the transition's duration and current
// time and draws one slide picture through a mask whose shape follows the
// time. It never touches pixels: it emits triangles whose vertices carry a
// value 0..255 through the tiles of a tile controller. The progress is
// p = Time × InvDuration, 0 at the start and 1 at the end.
//
// TCommonFilter is the base of the shapes: it animates a distance from the
// shape's origin and draws a soft, eased edge at that distance as bands.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "foundation/runtime/SysObj.h"
#include "graphics/geometry/kvFloatTypes.h"
#include "graphics/geometry/kvRectUtils.h"
#include "render3d/transitions/kvTriController.h"

class TDrawFilter : public TRefObject {
  KV_CLASS(TDrawFilter)
  float Duration = 0;      // milliseconds
  double InvDuration = 0;  // SafeInverse(Duration)
  float Time = 0;          // milliseconds, within 0..Duration
  float Param = 0;         // soft-edge width in pixels
  TRect Rect;              // the rectangle the filter was set up for
  // The compositor draws the incoming slide whole and the outgoing one
  // through the filter; shapes also run backwards.
  bool Reverse = false;
  // The slide's edges are to be extended in the render target first.
  bool ExtendEdges = false;
  TRect DrawRect;  // where the transition is drawn now; written by the compositor

  // Stores the values; InvDuration := SafeInverse(Duration), Time := 0.
  virtual void Setup(const TRect& Rect, float Duration, float Param);
  // Time := T clamped to 0..Duration.
  virtual void SetTime(float T);
  // Draws the current frame; a nil controller draws nothing.
  virtual void Execute(TEffController* Controller) = 0;
  // The end-of-frame hook; nothing here.
  virtual void Deactivate() {}

  // p, in double precision.
  double Progress() const { return double(Time) * InvDuration; }
};

using TDrawTriangleProc = TMethod<void(TTriangle)>;

class TCommonFilter : public TDrawFilter {
  KV_CLASS(TCommonFilter)
  float CenterX = 0;  // fractions of the width and height
  float CenterY = 0;
  TFloatPoint Center;  // absolute, set by Setup
  float MaxRadius = 0;  // the distance reached at progress 1, set by Prepare
  // DrawTriangle of the tile the current Execute draws on.
  TDrawTriangleProc DrawTriangleTarget;

  TCommonFilter(float centerX, float centerY) : CenterX(centerX), CenterY(centerY) {}

  // The inherited set-up, then Center, then Prepare.
  void Setup(const TRect& Rect, float Duration, float Param) override;
  // The soft band (r − Param, r) at r = MaxRadius × p (MaxRadius − that
  // when Reverse) on the controller's multi tile.
  void Execute(TEffController* Controller) override;

  // MaxRadius and the shape's own values.
  virtual void Prepare() = 0;
  // The part of the shape between distances R1 and R2, Value1 along R1 and
  // Value2 along R2. Index counts the bands of a frame (−1 for the core).
  virtual void DrawBand(float R1, float R2, float Value1, float Value2, int32_t Index) = 0;

  // The solid core up to A and the eased edge from A (opaque) to B
  // (transparent) in at most 14 bands, none narrower than 2 pixels but the
  // last.
  void DrawSoftBand(float A, float B);
  // Moves the vertices from Rect into DrawRect about the centre and hands
  // them to DrawTriangleTarget.
  void DrawMappedTriangle(const TTriVertex& V0, const TTriVertex& V1, const TTriVertex& V2);
  // The axis-aligned quad as (TL, TR, BL) and (TR, BR, BL).
  void DrawQuad(float X1, float Y1, float X2, float Y2, float ValueTL, float ValueTR, float ValueBR, float ValueBL);
  // (P1, P2, P4) and (P2, P3, P4).
  void DrawQuad4(const TTriVertex& P1, const TTriVertex& P2, const TTriVertex& P3, const TTriVertex& P4);
};

// Geometry.
// (Center.X + R cos Angle, Center.Y + R sin Angle, Value).
TTriVertex PolarVertex(const TFloatPoint& Center, float R, double Angle, float Value);
float PointDistance(const TFloatPoint& A, const TFloatPoint& B);
float SqrDistance(const TFloatPoint& A, const TFloatPoint& B);
// 0 inside the rectangle (edges included); beside it the distance to the
// nearer side; diagonally outside the distance to the nearest corner.
float DistanceToRect(float X, float Y, const TRect& Rect);
// 1 / X when |X| > 2.9411764705882355e-39, else 0.
double SafeInverse(double X);

// Easing of the soft edge: V²/128 below 127.5, else 255 − (255 − V)²/128.
float EaseByte(float V);
// 15 entries each: EasingX[i] = i × 18.214285, EasingY[i] = EaseByte(EasingX[i]).
extern std::array<float, 15> EasingX;
extern std::array<float, 15> EasingY;
void BuildEasingTables();

// ---------------------------------------------------------------------------
// The simple transitions

// Cross-fade: the whole DrawRect with alpha 255 × p.
class TAlphaFilter : public TDrawFilter {
  KV_CLASS(TAlphaFilter)
  static Ref<TAlphaFilter> Create() { return New<TAlphaFilter>(); }
  void Execute(TEffController* Controller) override;
};

// Rings about the centre, starting at the rectangle when the centre lies
// outside it.
class TCircleFilter : public TCommonFilter {
  KV_CLASS(TCircleFilter)
  float Offset = 0;
  float FarDistance = 0;
  int32_t Segments = 128;

  TCircleFilter(float centerX, float centerY, bool reverse) : TCommonFilter(centerX, centerY) { Reverse = reverse; }
  static Ref<TCircleFilter> Create(float CenterX, float CenterY, bool Reverse) {
    return New<TCircleFilter>(CenterX, CenterY, Reverse);
  }
  void Prepare() override;
  void DrawBand(float R1, float R2, float Value1, float Value2, int32_t Index) override;
};

// Two full-height bars moving out from the centre's vertical line.
class THLines : public TCommonFilter {
  KV_CLASS(THLines)
  using TCommonFilter::TCommonFilter;
  static Ref<THLines> Create(float CenterX, float CenterY) { return New<THLines>(CenterX, CenterY); }
  void Prepare() override;
  void DrawBand(float R1, float R2, float Value1, float Value2, int32_t Index) override;
};

// Two full-width bars moving out from the centre's horizontal line.
class TVLines : public TCommonFilter {
  KV_CLASS(TVLines)
  using TCommonFilter::TCommonFilter;
  static Ref<TVLines> Create(float CenterX, float CenterY) { return New<TVLines>(CenterX, CenterY); }
  void Prepare() override;
  void DrawBand(float R1, float R2, float Value1, float Value2, int32_t Index) override;
};

// A band along a 45-degree line: kind 0 moves right from the top-left corner
// (bottom-left with Flip), kind 2 left from the bottom-right (top-right with
// Flip), kind 1 both ways from the centre diagonal.
class TDiagLines : public TCommonFilter {
  KV_CLASS(TDiagLines)
  uint8_t Kind = 0;
  bool Flip = false;
  float TopOffset = 0;
  float BottomOffset = 0;

  TDiagLines() : TCommonFilter(0, 0) {}
  static Ref<TDiagLines> CreateKind(uint8_t Kind, bool Flip);
  // Mode 8: kind 1, Flip for corners 3 and 4, Reverse for 1 and 3. Mode 10:
  // kind 0 for corners 1 and 3, kind 2 for 2 and 4, Flip for 3 and 4. Other
  // modes leave every field zero.
  static Ref<TDiagLines> Create(int32_t Mode, int32_t Corner);
  void Prepare() override;
  void DrawBand(float R1, float R2, float Value1, float Value2, int32_t Index) override;
};

// A diamond about the centre.
class TRhombFilter : public TCommonFilter {
  KV_CLASS(TRhombFilter)
  float Offset = 0;

  using TCommonFilter::TCommonFilter;
  static Ref<TRhombFilter> Create(float CenterX, float CenterY) { return New<TRhombFilter>(CenterX, CenterY); }
  void Prepare() override;
  void DrawBand(float R1, float R2, float Value1, float Value2, int32_t Index) override;
};

// A rectangle of the rectangle's proportions about the centre.
class TSquareFilter : public TCommonFilter {
  KV_CLASS(TSquareFilter)
  double Aspect = 0;
  float Offset = 0;

  using TCommonFilter::TCommonFilter;
  static Ref<TSquareFilter> Create(float CenterX, float CenterY) { return New<TSquareFilter>(CenterX, CenterY); }
  void Prepare() override;
  void DrawBand(float R1, float R2, float Value1, float Value2, int32_t Index) override;
};

// A mosaic of cells fading in after random delays (0 .. Spread × 100 − 1).
class TRandomFilter : public TDrawFilter {
  KV_CLASS(TRandomFilter)
  // The most columns or rows a mosaic takes; more is cut to it.
  static constexpr int32_t kMaxGrid = 1000;

  int32_t Cols = 0;
  int32_t Rows = 0;
  std::vector<std::vector<int32_t>> Cells;  // [Cols][Rows] delays
  uint32_t StartState = 0;
  float Spread = 0;

  // Counts of 0 or below draw nothing; counts above kMaxGrid are cut to it
  // with a line in the process log.
  static Ref<TRandomFilter> Create(int32_t Cols, int32_t Rows, uint32_t Value);
  // The inherited set-up, then one delay per cell from the start state.
  void Setup(const TRect& Rect, float Duration, float Param) override;
  void Execute(TEffController* Controller) override;
  void DrawCells(TEffTile* Tile, int32_t Level);
  void DrawCell(TEffTile* Tile, float X1, float Y1, float X2, float Y2, float Value);
};

// The slide moves in from the side named by Direction: 1 left, 2 right,
// 3 top, 4 bottom.
class TSlideFilter : public TDrawFilter {
  KV_CLASS(TSlideFilter)
  int32_t Direction = 0;

  explicit TSlideFilter(int32_t direction) : Direction(direction) { ExtendEdges = true; }
  static Ref<TSlideFilter> Create(int32_t Direction) { return New<TSlideFilter>(Direction); }
  void Execute(TEffController* Controller) override;
};

// The incoming slide pushes the outgoing one out; the compositor inverts the
// filter for the outgoing slide.
class TPushFilter : public TDrawFilter {
  KV_CLASS(TPushFilter)
  int32_t Direction = 0;

  explicit TPushFilter(int32_t direction) : Direction(direction) { ExtendEdges = true; }
  static Ref<TPushFilter> Create(int32_t Direction) { return New<TPushFilter>(Direction); }
  void Execute(TEffController* Controller) override;
  // Time := Duration − Time; directions 1 and 2, 3 and 4 trade places.
  void Invert();
};

// Module start-up: the easing tables.
void InitDrawFilter();
