/*
 * Draws picture transitions, one moment of the animation per Execute call. The clock and broom
 * effects let a generator emit triangles into a callback, which maps them from Rect to DrawRect
 * and draws them as a mask; the roll sorts generated triangles into grid cells before drawing; the
 * overturn and two-slides effects compute the corners themselves and pair each flat source
 * triangle with its place in space. Generators are built on the first Execute and reused, so an
 * effect must be configured before then. InitDrawFilter2 must run before the last two draw their
 * black background.
 */
#include "render3d/transitions/kvDrawFilter2.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "foundation/runtime/kxExceptions.h"
#include "graphics/geometry/kvFloatTypes.h"

std::array<TFColorA, 3> OverturnBlack{};

void InitDrawFilter2() { OverturnBlack.fill(TFColorA{0, 0, 0, 255}); }

float EaseInOutQuad(float X) {
  if (X < 0.5f) return 2 * X * X;
  const float d = 1 - X;
  return 1 - 2 * d * d;
}

namespace {

constexpr double kPi = std::numbers::pi;

// Rectangles that don't overlap give Left > Right or Top > Bottom rather than a normalised result,
// so callers test it with IsRectEmpty before drawing.
TRect IntersectRects(const TRect& A, const TRect& B) {
  return TRect{std::max(A.Left, B.Left), std::max(A.Top, B.Top), std::min(A.Right, B.Right),
               std::min(A.Bottom, B.Bottom)};
}

// The fields go in as top, height, left, width. Subtracting in double keeps extreme coordinates
// from overflowing an integer.
TArrowBounds BoundsOf(const TRect& R) {
  return TArrowBounds{float(R.Top), float(double(R.Bottom) - R.Top), float(R.Left), float(double(R.Right) - R.Left)};
}

// Carries a point of From into To by scaling about the point at the
// fractions (Fx, Fy) of each; the plain rectangle mapping.
TTriVertex MapBetween(const TTriVertex& V, const TRect& From, const TRect& To, double Fx, double Fy) {
  const double ws = double(From.Right) - From.Left, hs = double(From.Bottom) - From.Top;
  const double wd = double(To.Right) - To.Left, hd = double(To.Bottom) - To.Top;
  // A side of zero length scales by 1 instead of dividing by zero. With a non-zero side the
  // fractions cancel out: From 0..100, To 50..250 and Fx 0.5 take X = 75 to 150 + 25 * 2 = 200,
  // and Fx 0 gives the same 200. They decide the result only when the side is zero.
  const double sx = ws != 0 ? wd / ws : 1.0, sy = hs != 0 ? hd / hs : 1.0;
  const double cx = From.Left + ws * Fx, cy = From.Top + hs * Fy;
  const double cdx = To.Left + wd * Fx, cdy = To.Top + hd * Fy;
  return TTriVertex{float(cdx + (double(V.X) - cx) * sx), float(cdy + (double(V.Y) - cy) * sy), V.Value};
}

// The two background triangles of every cell, columns outer.
void DrawBackground(TEffController* Controller) {
  for (int32_t col = 0; col < Controller->Cols; ++col)
    for (int32_t row = 0; row < Controller->Rows; ++row) {
      TEffTile* tile = Controller->GetTile(col, row);
      const float l = float(tile->Rect.Left), t = float(tile->Rect.Top);
      const float r = float(tile->Rect.Right), b = float(tile->Rect.Bottom);
      tile->BeginDraw(false, false);
      // The two triangles share the diagonal from top right to bottom left, so together they cover
      // the cell with no gap or overlap.
      const std::array<TTriVertex, 3> first{TTriVertex{l, t, 0}, TTriVertex{r, t, 0}, TTriVertex{l, b, 0}};
      const std::array<TTriVertex, 3> second{TTriVertex{l, b, 0}, TTriVertex{r, t, 0}, TTriVertex{r, b, 0}};
      tile->FillTriangle(first, OverturnBlack);
      tile->FillTriangle(second, OverturnBlack);
      tile->EndDraw();
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// TClockEffect

void TClockEffect::Dispose() {
  // The arrow's callback is bound to this object, so the reference is dropped before the base
  // class is disposed.
  Arrow = nullptr;
  TDrawFilter::Dispose();
}

void TClockEffect::Execute(TEffController* Controller) {
  if (!Controller) return;
  // Rect, the centre and Param reach the arrow only here; changing them after the first Execute
  // does not alter the generator.
  if (!Arrow) {
    const TArrowBounds bounds = BoundsOf(Rect);
    // The centre is cut to a whole pixel: width 101, CenterX 0.5 and Left 0 give 50.5, hence 50.
    const float cx = float(TruncToInt(double(bounds.Width) * CenterX + bounds.Left));
    const float cy = float(TruncToInt(double(bounds.Height) * CenterY + bounds.Top));
    Arrow = TArrow::Create(bounds, cx, cy, Param);
    Arrow->OnTriangle = TArrowTriangleProc::Of<&TClockEffect::HandleTriangle>(this);
  }
  const float angle = float(double(Time) * 2 * kPi * InvDuration);
  // HandleTriangle draws into Tile while the arrow emits, so Tile is set and its batch opened
  // before Draw, and cleared only after EndDraw.
  Tile = Controller->WholeTile();
  Tile->BeginDraw(true, false);
  try {
    Arrow->Draw(angle);
  } catch (...) {
    // What was emitted so far is drawn.
  }
  Tile->EndDraw();
  Tile = nullptr;
}

void TClockEffect::HandleTriangle(const TTriVertex& P1, const TTriVertex& P2, const TTriVertex& P3) {
  // Swapping two corners reverses the winding. Mirroring X reverses it as well, so the mirrored
  // case keeps the emitted order and both cases end up wound the same way.
  std::array<TTriVertex, 3> v{P1, P3, P2};
  if (Mirrored) v = {P1, P2, P3};
  for (TTriVertex& p : v) {
    p.Value = 255 - p.Value;
    // Reflects about the vertical middle of Rect: with Rect 0..100, X = 30 becomes 70. It must
    // happen before the mapping, while the point is still in Rect coordinates.
    if (Mirrored) p.X = float(double(Rect.Left) + Rect.Right - p.X);
    p = MapBetween(p, Rect, DrawRect, CenterX, CenterY);
  }
  if (Tile) Tile->DrawTriangle(v);
}

// ---------------------------------------------------------------------------
// TBroomEffect

TBroomEffect::TBroomEffect(float offset, int32_t direction) : Offset(offset), Direction(direction) {
  // Code 11, for example, becomes direction 3 played backwards.
  if (Direction > 8) {
    Reverse = true;
    Direction -= 8;
  }
}

void TBroomEffect::Dispose() {
  Broom = nullptr;
  TDrawFilter::Dispose();
}

void TBroomEffect::Execute(TEffController* Controller) {
  if (!Controller) return;
  if (!Broom) {
    Broom = CreateBroom(Direction, BoundsOf(Rect), Offset, Param);
    // Broom stays null here, so each Execute with such a code draws nothing and leaves the angles
    // unset.
    if (!Broom) return;  // no direction class for the code
    Broom->OnTriangle = TArrowTriangleProc::Of<&TBroomEffect::HandleTriangle>(this);
    float endAngle = 0;
    Broom->GetRange(StartAngle, endAngle);
    // The range keeps its sign, so a broom whose end angle is below its start sweeps the other way
    // with the same formula in Execute.
    AngleRange = endAngle - StartAngle;
  }
  double p = Progress();
  // Progress 0.25 becomes 0.75, so the sweep starts at the end angle and finishes at StartAngle.
  if (Reverse) p = 1 - p;
  Tile = Controller->WholeTile();
  Tile->BeginDraw(true, false);
  try {
    Broom->Draw(float(double(AngleRange) * p + StartAngle));
  } catch (...) {
    // What was emitted so far is drawn.
  }
  Tile->EndDraw();
  Tile = nullptr;
}

void TBroomEffect::HandleTriangle(const TTriVertex& P1, const TTriVertex& P2, const TTriVertex& P3) {
  std::array<TTriVertex, 3> v{P1, P3, P2};
  const double ws = double(Rect.Right) - Rect.Left, hs = double(Rect.Bottom) - Rect.Top;
  // The pivot as a fraction of Rect. It may lie below 0 or above 1, because the pivot can be
  // outside the rectangle; MapBetween accepts that.
  const double fx = ws != 0 ? (double(Broom->PivotX) - Rect.Left) / ws : 0.0;
  const double fy = hs != 0 ? (double(Broom->PivotY) - Rect.Top) / hs : 0.0;
  for (TTriVertex& p : v) {
    p.Value = 255 - p.Value;
    p = MapBetween(p, Rect, DrawRect, fx, fy);
  }
  if (Tile) Tile->DrawTriangle(v);
}

// ---------------------------------------------------------------------------
// TRollEffect2

TRollEffect2::TRollEffect2(int32_t mode, int32_t direction) : Mode(mode), Direction(direction) {
  Reverse = Direction > 4;
  ExtendEdges = true;
}

void TRollEffect2::Dispose() {
  Roller = nullptr;
  BackSeparator = nullptr;
  FrontSeparator = nullptr;
  TDrawFilter::Dispose();
}

// Builds the separators, the index maps and the roller for the visible part of the grid. Roller is
// assigned last of these, and Execute takes a non-null Roller as the sign that everything is
// ready.
void TRollEffect2::Prepare(TEffController* controller) {
  TRect pr;
  controller->GetClipRect(pr);
  ColumnMap.clear();
  RowMap.clear();
  std::vector<float> xs, ys;
  // Collects the visible column edges: the first left edge, then each right edge, which relies on
  // neighbouring columns touching. Columns 0..100, 100..200 and 200..300 clipped to 150..250 give
  // xs = 150, 200, 250 and ColumnMap = 1, 2. Only row 0 is read, so all rows must share these
  // edges; the rows below are treated likewise.
  for (int32_t i = 0; i < controller->Cols; ++i) {
    const TRect& r = controller->GetTile(i, 0)->Rect;
    const int32_t l = std::max(r.Left, pr.Left), h = std::min(r.Right, pr.Right);
    if (l >= h) continue;
    if (xs.empty()) xs.push_back(float(l));
    xs.push_back(float(h));
    ColumnMap.push_back(i);
  }
  for (int32_t j = 0; j < controller->Rows; ++j) {
    const TRect& r = controller->GetTile(0, j)->Rect;
    const int32_t l = std::max(r.Top, pr.Top), h = std::min(r.Bottom, pr.Bottom);
    if (l >= h) continue;
    if (ys.empty()) ys.push_back(float(l));
    ys.push_back(float(h));
    RowMap.push_back(j);
  }
  // Roller remains null, so Execute draws nothing and tries again on its next call.
  if (xs.size() < 2 || ys.size() < 2) {
    ColumnMap.clear();
    RowMap.clear();
    return;  // nothing of the grid is visible
  }
  FrontSeparator = T2DSeparator::Create(xs, ys);
  BackSeparator = T2DSeparator::Create(xs, ys);

  // These translate Direction into the roller's own code. Each code occurs once among directions
  // 1..4 and once among 5..8, so rolling up reuses an unrolling code: in mode 14, directions 3 and
  // 5 both give 2.
  static constexpr std::array<int32_t, 8> kAxis{1, 4, 2, 3, 2, 3, 1, 4};
  static constexpr std::array<int32_t, 8> kDiagonal{5, 7, 8, 6, 8, 6, 5, 7};
  // Direction - 1 indexes an eight-entry table, so any value outside 1..8 would read past it.
  KvAssert((Mode == 14 || Mode == 15) && Direction >= 1 && Direction <= 8);
  const int32_t direction = (Mode == 14 ? kAxis : kDiagonal)[size_t(Direction - 1)];
  Roller = TRoller3::Create(float(pr.Left), float(pr.Top), float(pr.Right), float(pr.Bottom), direction, Depth,
                            DepthFactor);
  Roller->OnTriangle = TRollTriangleProc::Of<&TRollEffect2::HandleTriangle>(this);
  Roller->MaxAngle = FullTurn ? float(2 * kPi) : float(kPi);
  if (Radius < 2) Radius = 2;
  Roller->SetRadius(float(Radius));
  Roller->MaxBrightness = 255;
  Roller->MinBrightness = 50;
  // More steps for a larger radius: below 40 gives 3, 75 gives 7, and 100 or more gives 8.
  Roller->Steps = Radius < 100 ? std::max(Radius / 10, 3) : 8;
  Roller->GetRange(StartPos, EndPos);
  // Swapping the ends makes the same interpolation in Execute run the roll backwards for
  // directions 5..8.
  if (Direction > 4) std::swap(StartPos, EndPos);
}

void TRollEffect2::Execute(TEffController* controller) {
  if (!controller) return;
  if (!Roller) {
    Prepare(controller);
    if (!Roller) return;
  }
  Controller = controller;
  const float position = float(StartPos + (double(EndPos) - StartPos) * Progress());
  // The separators live from frame to frame, so they are emptied first; otherwise the previous
  // frame's polygons would be drawn again. Draw then refills them through HandleTriangle, and only
  // after that can the cells be walked.
  FrontSeparator->Clear();
  BackSeparator->Clear();
  Roller->Draw(position);
  Roller->ForEachCell(TCellProc::Of<&TRollEffect2::DrawFrontCell>(this), FrontSeparator->Cols, FrontSeparator->Rows);
  Roller->ForEachCell(TCellProc::Of<&TRollEffect2::DrawBackCell>(this), BackSeparator->Cols, BackSeparator->Rows);
  Controller = nullptr;
}

void TRollEffect2::HandleTriangle(const TTriVertex& P1, const TTriVertex& P2, const TTriVertex& P3, bool Back) {
  // Back triangles are stored with the opposite winding to front ones and kept apart, since they
  // may be drawn in a plain colour.
  if (Back) {
    const std::array<TTriVertex, 3> v{P1, P3, P2};
    BackSeparator->AddPolygon(v, 0, 2);
  } else {
    const std::array<TTriVertex, 3> v{P1, P2, P3};
    FrontSeparator->AddPolygon(v, 0, 2);
  }
}

void TRollEffect2::DrawFrontCell(int32_t Col, int32_t Row) { DrawCell(*FrontSeparator, Col, Row, false); }
// Without ColoredBack the back of the roll shows the picture, just as the front does.
void TRollEffect2::DrawBackCell(int32_t Col, int32_t Row) { DrawCell(*BackSeparator, Col, Row, ColoredBack); }

void TRollEffect2::DrawCell(const T2DSeparator& Separator, int32_t Col, int32_t Row, bool Colored) {
  // Col and Row count visible cells only. If the first grid column is clipped away, separator
  // column 0 is controller column 1, so the maps must be applied here.
  TEffTile* tile = Controller->GetTile(ColumnMap[size_t(Col)], RowMap[size_t(Row)]);
  tile->BeginDraw(!Colored, !Colored);
  const TPolygonList& cell = Separator.GetCell(Col, Row);
  // Multiplies by brightness and divides by 256, so 200 at 128 gives 100, and 255 at 255 gives
  // 254. Clamping first keeps the product within the byte range after the shift.
  auto shade = [&](uint8_t c, float v) {
    return uint8_t((int32_t(c) * std::clamp(RoundToInt(v), 0, 255)) >> 8);
  };
  for (int32_t k = 0; k < cell.EndCount; ++k) {
    const int32_t first = cell.PolygonStart(k);
    const int32_t size = cell.PolygonSize(k);
    // Splits the polygon into a fan from its first point: five points give (0,1,2), (0,2,3) and
    // (0,3,4), and fewer than three give nothing. A fan is exact only for convex polygons.
    for (int32_t m = 1; m + 1 < size; ++m) {
      const std::array<TTriVertex, 3> src{cell.Points[size_t(first)], cell.Points[size_t(first + m)],
                                          cell.Points[size_t(first + m + 1)]};
      std::array<TTriVertex3D, 3> dst;
      // src stays in flat picture coordinates and carries the brightness; dst is where the same
      // point lies on the roll.
      for (size_t n = 0; n < 3; ++n) Roller->Transform(dst[n], src[n]);
      if (Colored) {
        std::array<TFColorA, 3> colors;
        for (size_t n = 0; n < 3; ++n)
          colors[n] = TFColorA{shade(BackColor.B, src[n].Value), shade(BackColor.G, src[n].Value),
                               shade(BackColor.R, src[n].Value), 255};
        tile->FillTriangle3D(dst, colors);
      } else {
        tile->DrawTriangle3D(src, dst);
      }
    }
  }
  tile->EndDraw();
}

// ---------------------------------------------------------------------------
// TOverturnEffect

TOverturnEffect::TOverturnEffect(int32_t direction, float depthFactor, bool symmetricDepth, bool eased)
    : Direction(direction + (symmetricDepth ? 4 : 0)), Eased(eased), DepthFactor(depthFactor) {
  ExtendEdges = true;
}

void TOverturnEffect::Execute(TEffController* Controller) {
  if (!Controller) return;
  const double p = Progress();
  const double phi = kPi * (Eased ? double(EaseInOutQuad(float(p))) : p);
  TRect area;
  Controller->GetBounds(area);
  // Painted first, because the turning slide narrows and uncovers part of the cells.
  DrawBackground(Controller);
  KvAssert(Direction >= 1 && Direction <= 8);

  const bool vertical = Direction == 1 || Direction == 2 || Direction == 5 || Direction == 6;
  const double psi = (Direction == 1 || Direction == 5 || Direction == 3 || Direction == 7) ? -phi : phi;
  const double xc = (double(area.Left) + area.Right) / 2, yc = (double(area.Top) + area.Bottom) / 2;
  const double half = vertical ? (double(area.Right) - area.Left) / 2 : (double(area.Bottom) - area.Top) / 2;
  // Past a quarter turn both cosine and sine change sign, so a stays non-negative and the picture
  // is never mirrored. At 60 and at 120 degrees a is half of half, while b goes from positive to
  // negative, so the tilt swaps sides.
  const double s = std::fabs(psi) >= kPi / 2 ? -1.0 : 1.0;
  const double a = s * std::cos(psi) * half;
  const double b = s * double(DepthFactor) * std::sin(psi) * half;
  const bool symmetric = Direction >= 5;
  // Without symmetric depth one edge gets 0 and the other 2|b|, so z is never negative: b = 30
  // gives 0 and 60. With it the edges get -30 and 30.
  const double zPlus = symmetric ? -b : std::fabs(b) - b;  // the points at the centre + a
  const double zMinus = symmetric ? b : std::fabs(b) + b;
  std::array<TTriVertex3D, 4> q;
  if (vertical) {
    q[0] = TTriVertex3D{float(xc + a), float(area.Top), float(zPlus), 0};
    q[1] = TTriVertex3D{float(xc + a), float(area.Bottom), float(zPlus), 0};
    q[2] = TTriVertex3D{float(xc - a), float(area.Top), float(zMinus), 0};
    q[3] = TTriVertex3D{float(xc - a), float(area.Bottom), float(zMinus), 0};
  } else {
    q[0] = TTriVertex3D{float(area.Left), float(yc + a), float(zPlus), 0};
    q[1] = TTriVertex3D{float(area.Left), float(yc - a), float(zMinus), 0};
    q[2] = TTriVertex3D{float(area.Right), float(yc + a), float(zPlus), 0};
    q[3] = TTriVertex3D{float(area.Right), float(yc - a), float(zMinus), 0};
  }
  // Ranges from 255 when the slide lies flat to 100 when it is edge-on.
  const float brightness = float(RoundToInt(std::fabs(std::cos(phi)) * 155 + 100));
  const double invW = SafeInverse(double(area.Right) - area.Left);
  const double invH = SafeInverse(double(area.Bottom) - area.Top);
  // Turns a flat point into fractions of the area and applies them between the turned corners, so
  // the corner order in q matters. With a vertical axis, area 0..200 and a = 50, x = 150 gives f =
  // 0.75 and lands at 50 + 0.75 * 100 = 125. Neighbouring cells compute shared borders alike,
  // which keeps the slide in one piece.
  auto place = [&](float x, float y) {
    const double f = (double(x) - area.Left) * invW, g = (double(y) - area.Top) * invH;
    if (vertical)
      return TTriVertex3D{float(q[2].X + f * (double(q[0].X) - q[2].X)), float(q[0].Y + g * (double(q[1].Y) - q[0].Y)),
                          float(q[2].Z + f * (double(q[0].Z) - q[2].Z)), 0};
    return TTriVertex3D{float(q[0].X + f * (double(q[2].X) - q[0].X)), float(q[1].Y + g * (double(q[0].Y) - q[1].Y)),
                        float(q[1].Z + g * (double(q[0].Z) - q[1].Z)), 0};
  };
  for (int32_t col = 0; col < Controller->Cols; ++col)
    for (int32_t row = 0; row < Controller->Rows; ++row) {
      Tile = Controller->GetTile(col, row);
      const TRect r = IntersectRects(Tile->Rect, DrawRect);
      // Leaving before BeginDraw keeps every begun batch paired with an EndDraw.
      if (IsRectEmpty(r)) continue;
      const float l = float(r.Left), t = float(r.Top), rr = float(r.Right), bb = float(r.Bottom);
      const TTriVertex lt{l, t, brightness}, lb{l, bb, brightness}, rt{rr, t, brightness}, rb{rr, bb, brightness};
      auto draw = [&](const TTriVertex& p0, const TTriVertex& p1, const TTriVertex& p2) {
        const std::array<TTriVertex, 3> src{p0, p1, p2};
        const std::array<TTriVertex3D, 3> dst{place(p0.X, p0.Y), place(p1.X, p1.Y), place(p2.X, p2.Y)};
        Tile->DrawTriangle3D(src, dst);
      };
      Tile->BeginDraw(true, true);
      // Both branches split the cell along the same diagonal and wind their triangles the same
      // way; only the starting corners differ.
      if (vertical) {
        draw(rt, rb, lt);
        draw(lt, rb, lb);
      } else {
        draw(lb, lt, rb);
        draw(rb, lt, rt);
      }
      Tile->EndDraw();
    }
  Tile = nullptr;
}

// ---------------------------------------------------------------------------
// TTwoSlidesEffect

TTwoSlidesEffect::TTwoSlidesEffect(int32_t direction, float depthFactor, float sideFactor, float tiltDegrees)
    : Direction(direction),
      DepthFactor(depthFactor),
      SideFactor(sideFactor),
      TiltAngle(float(double(tiltDegrees) / 180 * kPi)) {
  ExtendEdges = true;
}

// At T = 0 the corner is returned unmoved with z = 0. The sideways shift follows a half sine,
// largest at T = 0.5 and back to about nothing at T = 1, while depth and tilt keep their T = 1
// values there. The incoming slide passes negative Dx and Dy and so swings to the opposite side.
TTriVertex3D TTwoSlidesEffect::TransformCorner(const TTriVertex& P, double T, double Dx, double Dy) const {
  const double depth = T * std::fabs(Dy) * DepthFactor;
  double rdx = 0, rdy = 0;
  switch (Direction) {
    case 1: rdx = Dx; break;
    case 2: rdx = -Dx; break;
    case 3: rdy = Dy; break;
    case 4: rdy = -Dy; break;
    default: KvAssert(false);
  }
  const double s1 = SideFactor * std::sin(kPi * T);
  const double s2 = std::sin(T * TiltAngle);
  double z = depth;
  // Tilt adds depth in proportion to the distance from one edge: X = rdx for a positive shift, X =
  // 0 for a negative one. Positions are used as they are, so this takes the slide to start at
  // coordinate 0.
  if (rdx > 0) z += (rdx - P.X) * s2;
  if (rdx < 0) z += P.X * s2;
  if (rdy > 0) z += (rdy - P.Y) * s2;
  if (rdy < 0) z += P.Y * s2;
  return TTriVertex3D{float(P.X + rdx * s1), float(P.Y + rdy * s1), float(z), 0};
}

void TTwoSlidesEffect::Execute(TEffController* Controller) {
  // Counted before the null check, so a call without a controller still changes the parity.
  ++CallCount;
  if (!Controller) return;
  TRect area;
  Controller->GetBounds(area);
  const double w = double(area.Right) - area.Left, h = double(area.Bottom) - area.Top;
  const double p = Progress();
  const double e = EaseInOutQuad(float(p));
  const bool odd = (CallCount & 1) != 0;
  // Only the first call of a pair paints the background; on the second it would cover the slide
  // already drawn.
  if (odd) DrawBackground(Controller);
  const bool late = p >= 0.5;
  // Before the middle the first call draws the incoming slide and the second the outgoing one over
  // it; from p = 0.5 the order is reversed. The switch comes when e and 1 - e are both 0.5, so the
  // slides are equally deep at that moment.
  if (late != odd)
    DrawSlide(Controller, 1 - e, -w, -h);  // the incoming slide
  else
    DrawSlide(Controller, e, w, h);  // the outgoing slide
}

void TTwoSlidesEffect::DrawSlide(TEffController* Controller, double T, double Dx, double Dy) {
  const bool reflect = Direction == 1 || Direction == 2;
  // Only the part below this line is reflected: with DrawRect 0..300 it is 99.
  const double ymin = DrawRect.Top + 0.33 * (double(DrawRect.Bottom) - DrawRect.Top);
  const double invBottom = SafeInverse(DrawRect.Bottom);
  for (int32_t col = 0; col < Controller->Cols; ++col)
    for (int32_t row = 0; row < Controller->Rows; ++row) {
      Tile = Controller->GetTile(col, row);
      const TRect r = IntersectRects(Tile->Rect, DrawRect);
      if (IsRectEmpty(r)) continue;
      const float l = float(r.Left), t = float(r.Top), rr = float(r.Right), bb = float(r.Bottom);
      const TTriVertex c0{l, t, 255}, c1{l, bb, 255}, c2{rr, t, 255}, c3{rr, bb, 255};
      const TTriVertex3D d0 = TransformCorner(c0, T, Dx, Dy), d1 = TransformCorner(c1, T, Dx, Dy);
      const TTriVertex3D d2 = TransformCorner(c2, T, Dx, Dy), d3 = TransformCorner(c3, T, Dx, Dy);
      Tile->BeginDraw(true, true);
      Tile->DrawTriangle3D(std::array<TTriVertex, 3>{c0, c2, c1}, std::array<TTriVertex3D, 3>{d0, d2, d1});
      Tile->DrawTriangle3D(std::array<TTriVertex, 3>{c1, c2, c3}, std::array<TTriVertex3D, 3>{d1, d2, d3});
      if (reflect) {
        std::array<TTriVertex, 4> c{c0, c1, c2, c3};
        std::array<TTriVertex3D, 4> d;
        for (size_t k = 0; k < 4; ++k) {
          // Corners above the line are pulled down to it, so a cell across it is cropped and a
          // cell wholly above it shrinks to zero height.
          c[k].Y = float(std::max(double(c[k].Y), ymin));
          d[k] = TransformCorner(c[k], T, Dx, Dy);
          // Mirrors about the bottom edge: with Bottom 300, Y = 250 goes to 350.
          d[k].Y = float(2.0 * DrawRect.Bottom - d[k].Y);
          // The reflection fades away from the edge: with Bottom 300 the value is 128 at Y = 300
          // and 0 at Y = 100.
          c[k].Value = float(192.0 * c[k].Y * invBottom - 64);
        }
        // The vertical flip reverses the winding, so two corners are swapped relative to the
        // upright triangles.
        Tile->DrawTriangle3D(std::array<TTriVertex, 3>{c[0], c[1], c[2]}, std::array<TTriVertex3D, 3>{d[0], d[1], d[2]});
        Tile->DrawTriangle3D(std::array<TTriVertex, 3>{c[1], c[3], c[2]}, std::array<TTriVertex3D, 3>{d[1], d[3], d[2]});
      }
      Tile->EndDraw();
    }
  Tile = nullptr;
}
