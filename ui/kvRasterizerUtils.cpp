/*
 * Turns path items into blended pixels. DrawItemsWith reads items through a reader, maps and
 * clamps each point, splits curves into lines and sends them straight to the outline or, while
 * StrokePath has set StrokeMode, to a point buffer that FlushPolyline widens into contours. The
 * rasterizer then calls WriteSpan back for runs of pixels, which are blended with Color into
 * Bitmap. A BeginPaint call has to come first, and EndPaint hands the bitmap over. Outline, point
 * buffer and stroke state are shared members, so one helper draws one path at a time.
 */
#include "ui/kvRasterizerUtils.h"

#include <algorithm>
#include <cmath>

#include "foundation/runtime/kxExceptions.h"
#include "graphics/bitmaps/kvPixelFormat.h"
#include "ui/kvSvgUtils.h"

namespace {

// The limit is 2^26 pixels, so in the outline's 1/16-pixel units it becomes 2^30, which still fits
// a signed 32-bit integer.
float ClampCoordinate(float V) {
  if (V > kRasterPointLimit) return kRasterPointLimit;
  if (V < -kRasterPointLimit) return -kRasterPointLimit;
  return V;  // NaN passes unchanged
}

// Sub-curve points of a quadratic (3 controls) and a cubic (4 controls).
TFloatPoint QuadraticAt(const TFloatPoint* C, float T) {
  return TFloatPoint{float(QuadraticBezierPoint(C[0].X, C[1].X, C[2].X, T)),
                     float(QuadraticBezierPoint(C[0].Y, C[1].Y, C[2].Y, T))};
}

TFloatPoint CubicAt(const TFloatPoint* C, float T) {
  return TFloatPoint{float(CubicBezierPoint(C[0].X, C[1].X, C[2].X, C[3].X, T)),
                     float(CubicBezierPoint(C[0].Y, C[1].Y, C[2].Y, C[3].Y, T))};
}

}  // namespace

Ref<TRasterHelper> TRasterHelper::Create() {
  Ref<TRasterHelper> H = New<TRasterHelper>();
  H->Rasterizer = TRasterizer::Create();
  H->Outline = TOutline::Create();
  // The call-back is bound to this helper, so spans are drawn with whatever Bitmap, Color and
  // ClipRect it holds at that moment.
  H->Outline->OnSpan = TOutlineSpan::Of<&TRasterHelper::WriteSpan>(H.Get());
  H->ResetTransform();
  return H;
}

void TRasterHelper::Dispose() {
  KvAssertMsg(Bitmap.Get() == nullptr, u"Previous TRasterHelper.BeginPaint not Closed");
  Rasterizer = nullptr;
  Outline = nullptr;
  TRefObject::Dispose();
}

TFloatPoint TRasterHelper::Identity(TRasterHelper*, TFloatPoint P) {
  return P;
}

void TRasterHelper::ResetTransform() {
  Transform = TRasterTransform::Of<&TRasterHelper::Identity>(this);
}

// Color is read here for the background, so set it before this call; a later change affects only
// what is drawn afterwards.
void TRasterHelper::BeginPaintSize(int32_t W, int32_t H) {
  BeginPaintNew(W, H, ColorAClearAlpha(Color));
}

void TRasterHelper::BeginPaintNew(int32_t W, int32_t H, TFColorA Clear) {
  KvAssertMsg(Bitmap.Get() == nullptr, u"Previous TRasterHelper.BeginPaint not Closed");
  KvAssertMsg(W >= 1 && H >= 1, u"TRasterHelper.BeginPaint: W or H = 0");
  Ref<TDirectBitmap> B = TDirectBitmap::Create(W, H, pfA8R8G8B8);
  B->FillRect(TRect{0, 0, W, H}, Clear);
  // Assigned last, so an exception while creating or filling leaves the helper outside a paint.
  Bitmap = B;
}

void TRasterHelper::BeginPaint(TDirectBitmap* ABitmap) {
  KvAssertMsg(Bitmap.Get() == nullptr, u"Previous TRasterHelper.BeginPaint not Closed");
  KvAssertMsg(ABitmap != nullptr, u"ABitmap Parameter Not Assigned");
  TPixelFormat* F = ABitmap->PixelFormat;
  KvAssertMsg(F == pfA8R8G8B8 || F == pfA8B8G8R8 || F == pfA8r8g8b8, u"Ivalid ABitmap PixelFormat");
  Bitmap = Ref<TDirectBitmap>(ABitmap);
}

Ref<TDirectBitmap> TRasterHelper::EndPaint() {
  KvAssertMsg(Bitmap.Get() != nullptr, u"No Previous Call of TRasterHelper.BeginPaint");
  Ref<TDirectBitmap> Result = Bitmap;
  Bitmap = nullptr;
  return Result;
}

void TRasterHelper::WriteSpan(TOutline*, int32_t Y, int32_t X1, int32_t X2, const uint16_t* Coverage) {
  // Only Top and Left are tested here, because DrawItemsWith has already limited the rendered area
  // by Right and Bottom.
  if (Y < ClipRect.Top) return;
  TFColorARow& Row = Bitmap->Pixels32[size_t(Y)];
  for (int32_t X = std::max(X1, ClipRect.Left); X <= X2; ++X) {
    const uint16_t C = Coverage[X];
    if (C == 0) continue;
    TFColorA Src = Color;
    // Scales alpha by coverage: 128 turns alpha 255 into 255 * 128 >> 8 = 127. Full coverage, 256,
    // would give the same alpha back and skips this.
    if (C < 256) Src.A = uint8_t((uint32_t(Color.A) * C) >> 8);
    BlendFColorA(Row[size_t(X)], Src);
  }
}

TFloatPoint TRasterHelper::MapPoint(TFloatPoint P) {
  return TFloatPoint{ClampCoordinate(P.X), ClampCoordinate(P.Y)};
}

void TRasterHelper::EmitMove(TFloatPoint P) {
  if (StrokeMode == 0) {
    Outline->MoveTo(P);
    return;
  }
  // The polyline collected so far must be widened now, since the new contour reuses its buffer
  // from index 0.
  FlushPolyline();
  EmitLine(P);
}

void TRasterHelper::EmitLine(TFloatPoint P) {
  if (StrokeMode == 0) {
    Outline->AddPoint(P);
    return;
  }
  if (PointCount >= int32_t(Points.size())) {
    Points.resize(Points.empty() ? 64 : Points.size() * 2);
    KvAssertMsg(PointCount < int32_t(Points.size()), u"");
  }
  Points[size_t(PointCount++)] = P;
}

// Walks the collected points forwards and then backwards, shifting each segment sideways by half
// the width, so that the two passes trace the two sides of the stroke. For (0,0) to (10,0) with
// width 2, the first pass emits (0,-1) and (10,-1), the second (10,1) and (0,1), which together
// form a rectangle. Fewer than two points draw nothing, and the buffer is emptied in either case.
void TRasterHelper::FlushPolyline() {
  const int32_t N = PointCount;
  PointCount = 0;
  if (N < 2 || StrokeWidth <= 0.0001f) return;
  const float Half = StrokeWidth / 2;
  TFloatPoint Prev = Points[0];
  for (int32_t Pass = 0; Pass < 2; ++Pass) {
    for (int32_t K = 1; K < N; ++K) {
      const TFloatPoint Cur = Points[size_t(Pass == 0 ? K : N - 1 - K)];
      float NX = Cur.Y - Prev.Y;
      float NY = Prev.X - Cur.X;
      const float Length = std::sqrt(NX * NX + NY * NY);
      // Equal neighbouring points have length 0; skipping the division leaves the offset at 0
      // instead of NaN.
      if (Length != 0) {
        NX = NX * Half / Length;
        NY = NY * Half / Length;
      }
      const TFloatPoint From{Prev.X + NX, Prev.Y + NY};
      // A closed stroke starts a second contour for the way back, giving two rings of opposite
      // direction; an open one continues the first contour, which joins the sides across the end.
      if (K == 1 && (Pass == 0 || StrokeMode == 1)) {
        Outline->MoveTo(From);
      } else {
        Outline->AddPoint(From);
      }
      Outline->AddPoint(TFloatPoint{Cur.X + NX, Cur.Y + NY});
      Prev = Cur;
    }
  }
}

bool TRasterHelper::SubCurveOutside(const TFloatPoint* C, int32_t Count, TFloatPoint A, TFloatPoint B, float T0,
                                    float T1) const {
  // The control points of the part T0..T1: its ends and the ends moved
  // along the curve's derivative.
  const double T = T0;
  const double S = T1;
  // The interval divided by the curve's degree is the step from an end to its neighbouring control
  // point. For a quadratic with X = 0, 10, 20 and the part 0..0.5, the step is 0.25 and the
  // derivative 20, so the inner control lies at 5.
  const double K = (S - T) / double(Count - 1);
  TFloatPoint Sub[4];
  Sub[0] = A;
  Sub[Count - 1] = B;
  if (Count == 3) {
    auto D = [&](double U, float P0, float P1, float P2) { return 2 * ((1 - U) * (P1 - P0) + U * (P2 - P1)); };
    Sub[1] = TFloatPoint{float(A.X + K * D(T, C[0].X, C[1].X, C[2].X)), float(A.Y + K * D(T, C[0].Y, C[1].Y, C[2].Y))};
  } else {
    auto D = [&](double U, float P0, float P1, float P2, float P3) {
      return 3 * ((1 - U) * (1 - U) * (P1 - P0) + 2 * (1 - U) * U * (P2 - P1) + U * U * (P3 - P2));
    };
    Sub[1] = TFloatPoint{float(A.X + K * D(T, C[0].X, C[1].X, C[2].X, C[3].X)),
                         float(A.Y + K * D(T, C[0].Y, C[1].Y, C[2].Y, C[3].Y))};
    Sub[2] = TFloatPoint{float(B.X - K * D(S, C[0].X, C[1].X, C[2].X, C[3].X)),
                         float(B.Y - K * D(S, C[0].Y, C[1].Y, C[2].Y, C[3].Y))};
  }
  return OutsideArea(Sub, Count);
}

// A Bezier curve stays within the hull of its control points, so it misses the area when all of
// them lie beyond the same edge. Points spread over two sides, some left and some above, answer
// false.
bool TRasterHelper::OutsideArea(const TFloatPoint* C, int32_t Count) const {
  auto All = [&](auto Test) {
    for (int32_t I = 0; I < Count; ++I) {
      if (!Test(C[I])) return false;
    }
    return true;
  };
  const float M = AreaMargin + 1;  // one pixel more against rounding
  return All([&](TFloatPoint P) { return P.X < -M; }) || All([&](TFloatPoint P) { return P.X > AreaW + M; }) ||
         All([&](TFloatPoint P) { return P.Y < -M; }) || All([&](TFloatPoint P) { return P.Y > AreaH + M; });
}

// Emits line ends for the part T0..T1, halving it until both extents are below 2 pixels. A is not
// emitted, because the caller or the preceding half has already done so; the first half must run
// before the second to keep the points in path order.
void TRasterHelper::Flatten(TCurvePoint PointAt, const TFloatPoint* Controls, int32_t ControlCount, TFloatPoint A,
                            TFloatPoint B, float T0, float T1, int32_t Depth) {
  --Depth;
  if (Depth <= 0) return;
  const bool Small = std::fabs(A.X - B.X) < 2 && std::fabs(A.Y - B.Y) < 2;
  if (T1 > T0 && !Small) {
    // A part that lies wholly on one side outside the rendered area only
    // changes the winding there, which its chord changes the same way.
    if (!SubCurveOutside(Controls, ControlCount, A, B, T0, T1)) {
      const float TM = (T0 + T1) / 2;
      const TFloatPoint M = PointAt(Controls, TM);
      Flatten(PointAt, Controls, ControlCount, A, M, T0, TM, Depth);
      Flatten(PointAt, Controls, ControlCount, M, B, TM, T1, Depth);
      return;
    }
  }
  EmitLine(B);
}

bool TRasterHelper::DrawPath(const TPath& Path, bool EvenOdd) {
  return DrawItemsWith(
      Path.Count, EvenOdd,
      [](const void* Context, int32_t I, uint32_t& Flag) {
        const TPathItem& Item = static_cast<const TPath*>(Context)->Items[size_t(I)];
        Flag = Item.Flag;
        return TFloatPoint{Item.X, Item.Y};
      },
      &Path);
}

bool TRasterHelper::StrokePath(const TPath& Path, float Width, bool Closed) {
  StrokeWidth = Width;
  StrokeMode = Closed ? 1 : 2;
  try {
    const bool Result = DrawPath(Path, false);
    StrokeMode = 0;
    return Result;
  } catch (...) {
    StrokeMode = 0;
    throw;
  }
}

bool TRasterHelper::DrawItemsWith(int32_t Count, bool EvenOdd, TItemReader Reader, const void* Context) {
  KvAssertMsg(Transform.Assigned(), u"");
  KvAssertMsg(Bitmap.Get() != nullptr, u"No Previous Call of TRasterHelper.BeginPaint");
  Outline->Reset();
  if (StrokeMode == 0) {
    Outline->EvenOdd = EvenOdd;
  } else {
    if (StrokeWidth < 0.0001f) return true;
    PointCount = 0;
    Outline->EvenOdd = false;
  }
  // The smaller bound wins: a Right of 50 on a bitmap 200 wide renders 50 columns. The same limits
  // let Flatten stop early on curves outside them.
  const int32_t W = std::min(ClipRect.Right, Bitmap->Width);
  const int32_t H = std::min(ClipRect.Bottom, Bitmap->Height);
  AreaW = float(W);
  AreaH = float(H);
  AreaMargin = StrokeMode == 0 ? 0.0f : StrokeWidth / 2;
  auto Point = [&](int32_t I, uint32_t& Flag) { return MapPoint(Transform(this, Reader(Context, I, Flag))); };
  TFloatPoint Prev{0, 0};
  uint32_t Flag = 0;
  if (Count < 1) return true;  // an empty path (a blank glyph) draws nothing
  Reader(Context, 0, Flag);
  // Lines and curves start from the point before them, so a path must open with a move.
  if (Flag != kPathMove) return false;
  for (int32_t I = 0; I < Count; ++I) {
    const TFloatPoint P = Point(I, Flag);
    uint32_t Unused = 0;
    switch (Flag) {
      case kPathMove:
        EmitMove(P);
        Prev = P;
        break;
      case kPathLine:
        EmitLine(P);
        Prev = P;
        break;
      case kPathQuadratic: {
        // The curve's flag sits on its first control point; the points after it are consumed here,
        // and a path that ends too soon is refused.
        if (Count - I < 2) return false;
        const TFloatPoint C[3] = {Prev, P, Point(I + 1, Unused)};
        Flatten(&QuadraticAt, C, 3, Prev, C[2], 0, 1, 32);
        Prev = C[2];
        I += 1;
        break;
      }
      case kPathCubic: {
        if (Count - I < 3) return false;
        const TFloatPoint C[4] = {Prev, P, Point(I + 1, Unused), Point(I + 2, Unused)};
        Flatten(&CubicAt, C, 4, Prev, C[3], 0, 1, 32);
        Prev = C[3];
        I += 2;
        break;
      }
      case kPathEndContour: {
        if (I + 1 < Count) {
          uint32_t NextFlag = 0;
          Reader(Context, I + 1, NextFlag);
          if (NextFlag != kPathMove) return false;
        }
        break;
      }
      default:
        KvAssertFail(u"Unknown Path Command");
    }
  }
  if (StrokeMode != 0) FlushPolyline();
  // Rendering waits until every item has been read, so a path refused with False leaves the bitmap
  // untouched.
  if (W > 0 && H > 0) Rasterizer->Render(Outline.Get(), W, H);
  return true;
}
