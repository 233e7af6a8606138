/*
 * Draws one slide picture through a mask that follows the transition time, as triangles with a
 * value of 0 to 255 per vertex. Setup stores the rectangle and resets the time, so it must precede
 * SetTime, which clamps to the stored duration; Execute then draws the frame. The distance-based
 * shapes share one path: Prepare supplies MaxRadius, Execute turns progress into a radius,
 * DrawSoftBand cuts the soft edge into bands, and the shape's DrawBand emits geometry that is
 * mapped into DrawRect. The fade and the mosaic fill DrawRect directly, while slide and push shift
 * the tiles' contents by an offset.
 */
#include "render3d/transitions/kvDrawFilter.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "foundation/log/kvLog.h"
#include "render3d/transitions/kvRandom.h"

// Both tables stay zero until BuildEasingTables runs. With zero entries every x in DrawSoftBand
// equals A, so the soft edge would have no width.
std::array<float, 15> EasingX{};
std::array<float, 15> EasingY{};

namespace {

// The cut of two integer rectangles; empty when Right ≤ Left or Bottom ≤ Top.
TRect IntersectRects(const TRect& A, const TRect& B) {
  return TRect{std::max(A.Left, B.Left), std::max(A.Top, B.Top), std::min(A.Right, B.Right),
               std::min(A.Bottom, B.Bottom)};
}

// How far C is from the farther of the two edges Lo and Hi.
double FartherDistance(double C, double Lo, double Hi) { return std::max(std::fabs(C - Lo), std::fabs(Hi - C)); }
}  // namespace

// ---------------------------------------------------------------------------
// Geometry and easing

TTriVertex PolarVertex(const TFloatPoint& Center, float R, double Angle, float Value) {
  return TTriVertex{float(double(Center.X) + double(R) * std::cos(Angle)),
                    float(double(Center.Y) + double(R) * std::sin(Angle)), Value};
}

float SqrDistance(const TFloatPoint& A, const TFloatPoint& B) {
  const double dx = double(B.X) - double(A.X);
  const double dy = double(B.Y) - double(A.Y);
  return float(dx * dx + dy * dy);
}

float PointDistance(const TFloatPoint& A, const TFloatPoint& B) {
  const double dx = double(B.X) - double(A.X);
  const double dy = double(B.Y) - double(A.Y);
  return float(std::sqrt(dx * dx + dy * dy));
}

float DistanceToRect(float X, float Y, const TRect& Rect) {
  double dx = 0;
  double dy = 0;
  if (X < Rect.Left)
    dx = double(Rect.Left) - X;
  else if (X > Rect.Right)
    dx = double(X) - Rect.Right;
  if (Y < Rect.Top)
    dy = double(Rect.Top) - Y;
  else if (Y > Rect.Bottom)
    dy = double(Y) - Rect.Bottom;
  // Only a point diagonally outside needs the root. Otherwise at most one of dx and dy is nonzero,
  // so their sum is the distance. For a rectangle of 0..100 both ways, (130, 140) gives 50 and
  // (130, 50) gives 30.
  if (dx > 0 && dy > 0) return float(std::sqrt(dx * dx + dy * dy));
  return float(dx + dy);
}

// A zero duration thus gives an inverse of 0 instead of infinity, and Progress stays at 0 for such
// a filter.
double SafeInverse(double X) { return std::fabs(X) > 2.9411764705882355e-39 ? 1.0 / X : 0.0; }

// An S-curve made of two parabolas that runs from 0 at V = 0 to 255 at V = 255, flat at both ends.
// For example, 64 gives 32 and 191 gives 223.
float EaseByte(float V) {
  if (V < 127.5f) return float(double(V) * V / 128.0);
  const double d = 255.0 - V;
  return float(255.0 - d * d / 128.0);
}

void BuildEasingTables() {
  for (int i = 0; i < 15; ++i) {
    // The 14 steps of 18.214285 span 0 to 255, so entry 14 lands on the outer end of the soft
    // edge.
    EasingX[size_t(i)] = float(i) * 18.214285f;
    EasingY[size_t(i)] = EaseByte(EasingX[size_t(i)]);
  }
}

void InitDrawFilter() { BuildEasingTables(); }

// ---------------------------------------------------------------------------
// TDrawFilter

void TDrawFilter::Setup(const TRect& rect, float duration, float param) {
  Rect = rect;
  Param = param;
  Duration = duration;
  // Progress multiplies by this value, so it has to change together with Duration.
  InvDuration = SafeInverse(duration);
  Time = 0;
}

void TDrawFilter::SetTime(float T) {
  // Duration must already be set, because the upper clamp reads it. Keeping Time within
  // 0..Duration keeps Progress within 0..1 apart from rounding.
  Time = T;
  if (T < 0) Time = 0;
  if (T > Duration) Time = Duration;
}

// ---------------------------------------------------------------------------
// TCommonFilter

void TCommonFilter::Setup(const TRect& rect, float duration, float param) {
  // The order matters: Center is computed from the Rect stored here, and Prepare reads Rect, Param
  // and Center. Fractions outside 0..1 put the centre outside the rectangle, which several Prepare
  // methods handle as separate cases.
  TDrawFilter::Setup(rect, duration, param);
  Center = TFloatPoint{float(Rect.Left + (double(Rect.Right) - Rect.Left) * CenterX),
                       float(Rect.Top + (double(Rect.Bottom) - Rect.Top) * CenterY)};
  Prepare();
}

void TCommonFilter::Execute(TEffController* Controller) {
  if (!Controller) return;
  TEffTile* tile = Controller->WholeTile();
  // Bound anew on each call, since DrawMappedTriangle sends its output to whatever tile this
  // names.
  DrawTriangleTarget = TDrawTriangleProc::Of<&TEffTile::DrawTriangle>(tile);
  // The shapes add Param to MaxRadius, so at progress 1 the inner edge r − Param has reached the
  // shape's full distance and the soft edge lies beyond it. With MaxRadius 500 and progress 0.25,
  // r is 125, or 375 when Reverse is set.
  float r = float(double(MaxRadius) * Progress());
  if (Reverse) r = MaxRadius - r;
  tile->BeginDraw(true, false);
  DrawSoftBand(r - Param, r);
  tile->EndDraw();
}

void TCommonFilter::DrawSoftBand(float A, float B) {
  // At radius 0 the whole soft edge lies below the origin, so nothing is visible yet.
  if (B <= 0) return;
  if (A > 0) DrawBand(0, A, 255, 255, -1);
  float prev = A;
  float prevEase = 0;
  // The edge begins before the origin, so the bands start at distance 0 with the easing already
  // reached there. With A = −30 and B = 10 the position is 30 × 255 / 40 = 191.25, which eases to
  // about 223, and the first vertex gets about 32 instead of 255.
  if (A < 0) {
    prev = 0;
    prevEase = EaseByte(float(-double(A) * 255.0 / (double(B) - A)));
  }
  const float step = float((double(B) - A) / 255.0);
  int32_t index = 0;
  for (int i = 1; i <= 14; ++i) {
    const float x = float(double(EasingX[size_t(i)]) * step + A);
    const float e = EasingY[size_t(i)];
    // A table entry that lies 2 pixels or less beyond prev is skipped, and the next band stretches
    // over it. For a soft edge 10 pixels wide that starts above 0, entries 3, 6, 9, 12 and 14 end
    // a band. Entry 14 is exempt from the width test so that the edge fades out fully at B. The
    // other tests drop bands that end before the origin or start at or beyond MaxRadius.
    if ((i == 14 || double(x) - prev > 2.0) && x > 0 && prev < MaxRadius) {
      DrawBand(prev, x, 255 - prevEase, 255 - e, index);
      // Counts only the bands drawn, because TCircleFilter relies on consecutive bands having
      // alternating parity.
      ++index;
      prev = x;
      prevEase = e;
    }
  }
}

void TCommonFilter::DrawMappedTriangle(const TTriVertex& V0, const TTriVertex& V1, const TTriVertex& V2) {
  // Scales about the centre, so the shapes work in Rect coordinates and follow DrawRect when it
  // moves or changes size. With Rect 0..100 wide, CenterX 0.5 and DrawRect 200..400, x = 75
  // becomes 200 × 25 / 100 + 300 = 350. The width and height of Rect are divisors and must not be
  // zero.
  const double ws = double(Rect.Right) - Rect.Left;
  const double hs = double(Rect.Bottom) - Rect.Top;
  const double wd = double(DrawRect.Right) - DrawRect.Left;
  const double hd = double(DrawRect.Bottom) - DrawRect.Top;
  const double cdx = DrawRect.Left + wd * CenterX;
  const double cdy = DrawRect.Top + hd * CenterY;
  auto map = [&](const TTriVertex& v) {
    return TTriVertex{float(wd * (double(v.X) - Center.X) / ws + cdx), float(hd * (double(v.Y) - Center.Y) / hs + cdy),
                      v.Value};
  };
  const std::array<TTriVertex, 3> mapped{map(V0), map(V1), map(V2)};
  DrawTriangleTarget(mapped);
}

void TCommonFilter::DrawQuad(float X1, float Y1, float X2, float Y2, float ValueTL, float ValueTR, float ValueBR,
                             float ValueBL) {
  const TTriVertex tl{X1, Y1, ValueTL};
  const TTriVertex tr{X2, Y1, ValueTR};
  const TTriVertex br{X2, Y2, ValueBR};
  const TTriVertex bl{X1, Y2, ValueBL};
  DrawMappedTriangle(tl, tr, bl);
  DrawMappedTriangle(tr, br, bl);
}

void TCommonFilter::DrawQuad4(const TTriVertex& P1, const TTriVertex& P2, const TTriVertex& P3,
                              const TTriVertex& P4) {
  DrawMappedTriangle(P1, P2, P4);
  DrawMappedTriangle(P2, P3, P4);
}

// ---------------------------------------------------------------------------
// TAlphaFilter

void TAlphaFilter::Execute(TEffController* Controller) {
  if (!Controller) return;
  // The clamp catches rounding in Time × InvDuration that would push the value just past 255. All
  // six vertices share the value, so the fade is even over DrawRect.
  const float a = float(std::clamp(255.0 * Time * InvDuration, 0.0, 255.0));
  const float l = float(DrawRect.Left);
  const float t = float(DrawRect.Top);
  const float r = float(DrawRect.Right);
  const float b = float(DrawRect.Bottom);
  TEffTile* tile = Controller->WholeTile();
  tile->BeginDraw(true, false);
  const std::array<TTriVertex, 3> first{TTriVertex{l, t, a}, TTriVertex{r, t, a}, TTriVertex{l, b, a}};
  const std::array<TTriVertex, 3> second{TTriVertex{r, b, a}, TTriVertex{l, b, a}, TTriVertex{r, t, a}};
  tile->DrawTriangle(first);
  tile->DrawTriangle(second);
  tile->EndDraw();
}

// ---------------------------------------------------------------------------
// TCircleFilter

void TCircleFilter::Prepare() {
  // FarDistance is the distance to the farthest corner and Offset the distance to the rectangle
  // itself. Radii count from Offset, so a centre outside spends no time on the empty space before
  // the rectangle. If the nearest point is 100 away and the farthest corner 900, the animated
  // distance is 800 plus Param.
  float far = 0;
  for (const TFloatPoint corner : {TFloatPoint{float(Rect.Left), float(Rect.Top)},
                                   TFloatPoint{float(Rect.Right), float(Rect.Top)},
                                   TFloatPoint{float(Rect.Left), float(Rect.Bottom)},
                                   TFloatPoint{float(Rect.Right), float(Rect.Bottom)}})
    far = std::max(far, PointDistance(Center, corner));
  FarDistance = far;
  Offset = DistanceToRect(Center.X, Center.Y, Rect);
  MaxRadius = float(double(FarDistance) - Offset + Param);
  // Doubling the segments halves the angular step, which keeps the larger arcs seen from an
  // outside centre smoother.
  if (Offset > 0) Segments = 256;
}

// Builds the ring as a zigzag of triangles between two polygons of Segments / 2 corners each,
// turned against each other by one step s. The parity of Index chooses which polygon starts at
// angle 0, so the outer corners of one band coincide with the inner corners of the next and no
// gaps open between them. The core's Index of −1 counts as odd and therefore fits band 0. Segments
// must be even for the alternation to close.
void TCircleFilter::DrawBand(float R1, float R2, float Value1, float Value2, int32_t Index) {
  const float r1 = R1 + Offset;
  const float r2 = R2 + Offset;
  const double s = 2 * std::numbers::pi / Segments;
  const bool oddStart = (Index & 1) != 0;
  const double innerStart = oddStart ? s : 0;
  const double outerStart = oddStart ? 0 : s;
  double inner = innerStart;
  double outer = outerStart;
  for (int32_t i = 1; i <= Segments; ++i) {
    const bool last = i == Segments;
    // The even case advances the inner ring, the odd case the outer one.
    const bool evenCase = ((i - 1) & 1) == (oddStart ? 1 : 0);
    const TTriVertex vi = PolarVertex(Center, r1, inner, Value1);
    const TTriVertex vo = PolarVertex(Center, r2, outer, Value2);
    if (evenCase) {
      // The last step returns to the exact start angle rather than the accumulated one, so
      // rounding leaves no slit where the ring closes.
      inner = last ? innerStart : inner + 2 * s;
      // With an inner radius of 0 both inner corners fall on the centre and the triangle has no
      // area, so only the outward ones are drawn.
      if (r1 > 0) DrawMappedTriangle(vi, vo, PolarVertex(Center, r1, inner, Value1));
    } else {
      outer = last ? outerStart : outer + 2 * s;
      DrawMappedTriangle(vi, vo, PolarVertex(Center, r2, outer, Value2));
    }
  }
}

// ---------------------------------------------------------------------------
// THLines, TVLines

void THLines::Prepare() { MaxRadius = float(FartherDistance(Center.X, Rect.Left, Rect.Right) + Param); }

// Mirrors the band about the centre line, with Value1 on the side nearer to it. Both bars use the
// same distances, so with an off-centre line the bar on the shorter side runs past the rectangle
// before the other one arrives.
void THLines::DrawBand(float R1, float R2, float Value1, float Value2, int32_t) {
  const float t = float(Rect.Top);
  const float b = float(Rect.Bottom);
  const float cx = Center.X;
  DrawQuad(cx - R2, t, cx - R1, b, Value2, Value1, Value1, Value2);
  DrawQuad(cx + R1, t, cx + R2, b, Value1, Value2, Value2, Value1);
}

void TVLines::Prepare() { MaxRadius = float(FartherDistance(Center.Y, Rect.Top, Rect.Bottom) + Param); }

void TVLines::DrawBand(float R1, float R2, float Value1, float Value2, int32_t) {
  const float l = float(Rect.Left);
  const float r = float(Rect.Right);
  const float cy = Center.Y;
  DrawQuad(l, cy - R2, r, cy - R1, Value2, Value2, Value1, Value1);
  DrawQuad(l, cy + R1, r, cy + R2, Value1, Value1, Value2, Value2);
}

// ---------------------------------------------------------------------------
// TDiagLines

Ref<TDiagLines> TDiagLines::CreateKind(uint8_t Kind, bool Flip) {
  Ref<TDiagLines> f = New<TDiagLines>();
  f->Kind = Kind;
  f->Flip = Flip;
  return f;
}

// The corner picks the side the line starts from. Mode 10 with corner 4, for example, gives kind 2
// with Flip, which starts at the top right.
Ref<TDiagLines> TDiagLines::Create(int32_t Mode, int32_t Corner) {
  if (Mode == 8) {
    Ref<TDiagLines> f = CreateKind(1, Corner > 2);
    f->Reverse = Corner == 1 || Corner == 3;
    return f;
  }
  if (Mode == 10) return CreateKind(Corner == 1 || Corner == 3 ? 0 : 2, Corner > 2);
  return New<TDiagLines>();
}

// Both offsets are measured from Rect.Left, on the top and the bottom edge. They differ by the
// height, which makes the line run at 45 degrees. For 800 × 600, kind 0 starts at 0 and −600,
// touching only the top-left corner, and after moving 1400 it stands at 1400 and 800, through the
// bottom-right corner. Hence the travel of w + h.
void TDiagLines::Prepare() {
  const int64_t w = int64_t(Rect.Right) - Rect.Left;
  const int64_t h = int64_t(Rect.Bottom) - Rect.Top;
  switch (Kind) {
    case 0:
      TopOffset = 0;
      break;
    case 1:
      TopOffset = float((w + h) / 2);
      break;
    default:
      TopOffset = float(w + h);
      break;
  }
  BottomOffset = float(double(TopOffset) - double(h));
  MaxRadius = Kind == 1 ? float(double(TopOffset) + Param) : float(double(w + h) + Param);
  // Swapping the two ends mirrors the slope. It comes last because BottomOffset is derived from
  // the unflipped TopOffset.
  if (Flip) std::swap(TopOffset, BottomOffset);
}

// R1 and R2 are horizontal shifts, so the soft edge measures Param along x and less across the
// slanted line. Kind 0 draws only the rightward band, kind 2 only the leftward one and kind 1
// both.
void TDiagLines::DrawBand(float R1, float R2, float Value1, float Value2, int32_t) {
  const double l = Rect.Left;
  const float t = float(Rect.Top);
  const float b = float(Rect.Bottom);
  const double top = l + TopOffset;
  const double bottom = l + BottomOffset;
  if (Kind != 2)
    DrawQuad4(TTriVertex{float(top + R1), t, Value1}, TTriVertex{float(top + R2), t, Value2},
              TTriVertex{float(bottom + R2), b, Value2}, TTriVertex{float(bottom + R1), b, Value1});
  if (Kind != 0)
    DrawQuad4(TTriVertex{float(top - R2), t, Value2}, TTriVertex{float(top - R1), t, Value1},
              TTriVertex{float(bottom - R1), b, Value1}, TTriVertex{float(bottom - R2), b, Value2});
}

// ---------------------------------------------------------------------------
// TRhombFilter

void TRhombFilter::Prepare() {
  // Distances here are |dx| + |dy|, the measure whose contour is a diamond. From the middle of 800
  // × 600 the farthest corner lies at 400 + 300 = 700. For a centre outside, Offset is the
  // distance to the nearest point of the rectangle and MaxRadius only the remaining stretch to the
  // farthest corner.
  const double l = Rect.Left, t = Rect.Top, r = Rect.Right, b = Rect.Bottom;
  const double cx = Center.X, cy = Center.Y;
  const double w = r - l, h = b - t;
  const bool withinX = cx >= l && cx <= r;
  const bool withinY = cy >= t && cy <= b;
  double offset = 0;
  double maxRadius;
  if (withinX && withinY) {
    maxRadius = std::max(r - cx, cx - l) + std::max(b - cy, cy - t);
  } else if (withinY) {
    offset = cx < l ? l - cx : cx - r;
    maxRadius = w + std::max(cy - t, b - cy);
  } else if (withinX) {
    offset = cy < t ? t - cy : cy - b;
    maxRadius = h + std::max(cx - l, r - cx);
  } else {
    offset = (cx < l ? l - cx : cx - r) + (cy < t ? t - cy : cy - b);
    maxRadius = w + h;
  }
  Offset = float(offset);
  MaxRadius = float(maxRadius + Param);
}

void TRhombFilter::DrawBand(float R1, float R2, float Value1, float Value2, int32_t) {
  const double r1 = double(R1) + Offset;
  const double r2 = double(R2) + Offset;
  const double cx = Center.X, cy = Center.Y;
  // One strip per quadrant, from the horizontal axis to the vertical one; neighbouring strips
  // share their corners on the axes.
  for (const auto& [sx, sy] : {std::pair{1, 1}, std::pair{-1, 1}, std::pair{-1, -1}, std::pair{1, -1}}) {
    DrawQuad4(TTriVertex{float(cx + sx * r1), float(cy), Value1}, TTriVertex{float(cx + sx * r2), float(cy), Value2},
              TTriVertex{float(cx), float(cy + sy * r2), Value2}, TTriVertex{float(cx), float(cy + sy * r1), Value1});
  }
}

// ---------------------------------------------------------------------------
// TSquareFilter

void TSquareFilter::Prepare() {
  const double l = Rect.Left, t = Rect.Top, r = Rect.Right, b = Rect.Bottom;
  const double cx = Center.X, cy = Center.Y;
  const double w = r - l, h = b - t;
  // Distances are kept in horizontal pixels, so vertical ones are multiplied by w / h. In the
  // middle of 800 × 600 the half height 300 becomes 400, equal to the half width, and all four
  // sides are reached together.
  Aspect = w / h;
  double maxRadius = w;
  double offset = 0;
  const bool withinX = cx >= l && cx <= r;
  const bool withinY = cy >= t && cy <= b;
  if (withinX && withinY) {
    maxRadius = std::max({cx - l, r - cx, (cy - t) * Aspect, (b - cy) * Aspect});
  } else if (withinX) {
    offset = cy < t ? (t - cy) * Aspect : (cy - b) * Aspect;
  } else if (withinY) {
    offset = cx < l ? l - cx : cx - r;
  } else {
    const double dx = cx < l ? l - cx : cx - r;
    const double dy = cy < t ? t - cy : cy - b;
    offset = std::min(dx, dy * Aspect);
  }
  Offset = float(offset);
  MaxRadius = float(maxRadius + Param);
  // Inverted only after the last use above, because DrawBand needs h / w to turn a horizontal
  // distance back into a vertical one, such as 400 into 300.
  Aspect = 1.0 / Aspect;
}

void TSquareFilter::DrawBand(float R1, float R2, float Value1, float Value2, int32_t) {
  const double r1 = double(R1) + Offset;
  const double r2 = double(R2) + Offset;
  const double a1 = r1 * Aspect;
  const double a2 = r2 * Aspect;
  const double cx = Center.X, cy = Center.Y;
  auto v = [](double x, double y, float value) { return TTriVertex{float(x), float(y), value}; };
  // Top, right, bottom, left: outer corners first, then the inner ones.
  DrawQuad4(v(cx - r2, cy - a2, Value2), v(cx + r2, cy - a2, Value2), v(cx + r1, cy - a1, Value1),
            v(cx - r1, cy - a1, Value1));
  DrawQuad4(v(cx + r2, cy - a2, Value2), v(cx + r2, cy + a2, Value2), v(cx + r1, cy + a1, Value1),
            v(cx + r1, cy - a1, Value1));
  DrawQuad4(v(cx + r2, cy + a2, Value2), v(cx - r2, cy + a2, Value2), v(cx - r1, cy + a1, Value1),
            v(cx + r1, cy + a1, Value1));
  DrawQuad4(v(cx - r2, cy + a2, Value2), v(cx - r2, cy - a2, Value2), v(cx - r1, cy - a1, Value1),
            v(cx - r1, cy + a1, Value1));
}

// ---------------------------------------------------------------------------
// TRandomFilter

Ref<TRandomFilter> TRandomFilter::Create(int32_t Cols, int32_t Rows, uint32_t Value) {
  Ref<TRandomFilter> f = New<TRandomFilter>();
  // The counts come from show data: nothing below one cell, nothing beyond
  // the cap, so that a bad value never turns into an unbounded allocation.
  f->Cols = std::clamp(Cols, 0, kMaxGrid);
  f->Rows = std::clamp(Rows, 0, kMaxGrid);
  // Only the upper cut is logged, with the counts as given. Negative counts become 0 silently, and
  // DrawCells then draws nothing.
  if (Cols > kMaxGrid || Rows > kMaxGrid) {
    const intptr_t given[] = {Cols, Rows};
    GetLog()->WriteInts(u"Mosaic grid capped to 1000 cells a side: cols, rows = ", given);
  }
  f->StartState = Value;
  return f;
}

void TRandomFilter::Setup(const TRect& rect, float duration, float param) {
  TDrawFilter::Setup(rect, duration, param);
  // Spread must be set before Setup, as Create leaves it at 0 and the delays are drawn from the
  // range it gives here.
  const int32_t s = TruncToInt(double(Spread) * 100.0);
  Cells.assign(size_t(Cols), std::vector<int32_t>(size_t(Rows), 0));
  // Seeding right before the fill makes a repeated Setup begin from the same state. The row-by-row
  // order decides which cell receives which number, so swapping the loops would change the pattern
  // for a given seed.
  SetRandomSeed(StartState);
  for (int32_t row = 0; row < Rows; ++row)
    for (int32_t col = 0; col < Cols; ++col) Cells[size_t(col)][size_t(row)] = RandomBelow(s);
}

void TRandomFilter::Execute(TEffController* Controller) {
  if (!Controller) return;
  // The level climbs from −256 to Spread × 100. At the start every delay is at least 256 above it
  // and no cell shows; at the end every delay is below it and all cells are opaque. With Spread 2
  // at progress 0.5 the level is −28, so a cell with delay 50 gets 255 − 78 = 177.
  const int32_t level = TruncToInt((double(Spread) * 100.0 + 256.0) * Progress() - 256.0);
  TEffTile* tile = Controller->WholeTile();
  tile->BeginDraw(true, false);
  DrawCells(tile, level);
  tile->EndDraw();
}

void TRandomFilter::DrawCells(TEffTile* Tile, int32_t Level) {
  // The size check also covers an Execute before Setup, when Cells is still empty.
  if (Cols <= 0 || Rows <= 0 || Cells.size() != size_t(Cols)) return;
  const float cw = float((double(DrawRect.Right) - DrawRect.Left) / Cols);
  const float ch = float((double(DrawRect.Bottom) - DrawRect.Top) / Rows);
  for (int32_t row = 0; row < Rows; ++row) {
    for (int32_t col = 0; col < Cols; ++col) {
      const int64_t d = int64_t(Cells[size_t(col)][size_t(row)]) - Level;
      if (d >= 255) continue;
      const float value = d < 0 ? 255.0f : float(255 - d);
      // The far edges use the same formula with col + 1 and row + 1, so neighbouring cells get
      // identical coordinates and leave no seams.
      DrawCell(Tile, float(DrawRect.Left + double(col) * cw), float(DrawRect.Top + double(row) * ch),
               float(DrawRect.Left + double(col + 1) * cw), float(DrawRect.Top + double(row + 1) * ch), value);
    }
  }
}

void TRandomFilter::DrawCell(TEffTile* Tile, float X1, float Y1, float X2, float Y2, float Value) {
  const TTriVertex tl{X1, Y1, Value}, tr{X2, Y1, Value}, br{X2, Y2, Value}, bl{X1, Y2, Value};
  const std::array<TTriVertex, 3> first{tl, tr, bl};
  const std::array<TTriVertex, 3> second{tr, br, bl};
  Tile->DrawTriangle(first);
  Tile->DrawTriangle(second);
}

// ---------------------------------------------------------------------------
// Slide and push

namespace {
void DrawMovedSlide(TEffController* Controller, int32_t Direction, double Progress) {
  TRect clip;
  Controller->GetClipRect(clip);
  const double w = double(clip.Right) - clip.Left;
  const double h = double(clip.Bottom) - clip.Top;
  double dx = 0;
  double dy = 0;
  if (Direction == 1 || Direction == 2)
    dx = w * Progress;
  else if (Direction == 3 || Direction == 4)
    dy = h * Progress;
  // Turns the distance travelled into an offset that ends at 0. At width 800 and progress 0.25,
  // direction 1 gives −600 and direction 2 gives 600. Any other direction leaves the picture in
  // place.
  switch (Direction) {
    case 1:
      dx -= w;
      break;
    case 2:
      dx = w - dx;
      break;
    case 3:
      dy -= h;
      break;
    case 4:
      dy = h - dy;
      break;
    default:
      break;
  }
  const float fdx = float(dx);
  const float fdy = float(dy);
  for (int32_t row = 0; row < Controller->Rows; ++row) {
    for (int32_t col = 0; col < Controller->Cols; ++col) {
      TEffTile* tile = Controller->GetTile(col, row);
      const TRect c = IntersectRects(tile->Rect, clip);
      // A tile outside the clip rectangle is skipped before BeginDraw, so the Begin and End calls
      // stay paired.
      if (IsRectEmpty(c)) continue;
      const float l = float(c.Left), t = float(c.Top), r = float(c.Right), b = float(c.Bottom);
      auto src = [](float x, float y) { return TTriVertex{x, y, 255}; };
      // Every target vertex gets the same offset, so the tiles move as one picture without
      // distortion.
      auto dst = [&](float x, float y) { return TTriVertex{x + fdx, y + fdy, 255}; };
      tile->BeginDraw(true, false);
      const std::array<TTriVertex, 3> s1{src(l, t), src(r, t), src(l, b)};
      const std::array<TTriVertex, 3> d1{dst(l, t), dst(r, t), dst(l, b)};
      const std::array<TTriVertex, 3> s2{src(r, b), src(l, b), src(r, t)};
      const std::array<TTriVertex, 3> d2{dst(r, b), dst(l, b), dst(r, t)};
      tile->DrawTriangleEx(s1, d1);
      tile->DrawTriangleEx(s2, d2);
      tile->EndDraw();
    }
  }
}
}  // namespace

void TSlideFilter::Execute(TEffController* Controller) {
  if (Controller) DrawMovedSlide(Controller, Direction, Progress());
}

void TPushFilter::Execute(TEffController* Controller) {
  if (Controller) DrawMovedSlide(Controller, Direction, Progress());
}

// Gives the outgoing slide the offset that keeps it edge to edge with the incoming one. At width
// 800 and progress 0.25, direction 1 puts the incoming slide at −600; inverted, direction 2 at
// 0.75 gives 200, exactly one width further. The change stays in the filter, and a second call
// reverses it.
void TPushFilter::Invert() {
  Time = Duration - Time;
  switch (Direction) {
    case 1:
      Direction = 2;
      break;
    case 2:
      Direction = 1;
      break;
    case 3:
      Direction = 4;
      break;
    case 4:
      Direction = 3;
      break;
    default:
      break;
  }
}
