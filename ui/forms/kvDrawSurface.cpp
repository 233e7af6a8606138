/*
 * Turns fractional picture and rectangle coordinates into whole pixels, and builds tiling and
 * anti-aliased fills from a surface's plain DrawImage and FillRect. A record's Kind, set along
 * with its axes, picks how ImageBoundsOf computes the covering rectangle. For a fill, EdgeCoverage
 * reduces each direction to a pixel range with edge weights, SpanColors turns the horizontal
 * weights into colours, and FillRectF passes bands of rows to FillSpanRows, which applies the
 * vertical weight. Weights use a scale on which 256 means fully covered.
 */
#include "ui/forms/kvDrawSurface.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "graphics/pictures/kvImage.h"

namespace {

constexpr double kAxisEpsilon = 0.000001;
// Coordinates beyond this are limited to it before they are turned into
// integers, so that no conversion overflows.
constexpr double kCoordLimit = 1.0e9;

double LimitCoord(double V) {
  // NaN is caught first because std::clamp would pass it through, and converting it to an integer
  // is undefined.
  if (std::isnan(V)) return 0;
  return std::clamp(V, -kCoordLimit, kCoordLimit);
}
int32_t FloorInt(double V) { return static_cast<int32_t>(std::floor(LimitCoord(V))); }
int32_t CeilInt(double V) { return static_cast<int32_t>(std::ceil(LimitCoord(V))); }

// Floor division for a positive divisor.
int32_t FloorDiv(int64_t A, int64_t B) {
  int64_t Q = A / B;
  // C++ division rounds towards zero, so an inexact negative quotient moves one down: -5 by 4
  // gives -1 and then -2.
  if ((A % B) != 0 && A < 0) --Q;
  return static_cast<int32_t>(Q);
}

}  // namespace

void ResetImageDrawParams(TImageDrawParams& P) {
  P.Offset = {0, 0};
  P.XAxis = {1, 0};
  P.YAxis = {0, 1};
  P.Kind = 0;
  P.Tag = nullptr;
  P.Opacity = 1.0f;
  P.Flags = 0;
}

void FreeImageDrawTag(TImageDrawParams& P) {
  // The field is cleared before Free runs, so the record does not keep a pointer to a freed object
  // and a second call does nothing.
  TRefObject* Tag = std::exchange(P.Tag, nullptr);
  if (Tag) Free(Tag);
}

void MoveImageDrawParams(TImageDrawParams& P, float DX, float DY) {
  P.Offset.X += DX;
  P.Offset.Y += DY;
}

// ImageBoundsOf reads only the axis components that Kind calls for, so code that writes the axes
// directly must keep Kind in step.
void SetImageDrawAxes(TImageDrawParams& P, TFloatPoint XAxis, TFloatPoint YAxis) {
  P.XAxis = XAxis;
  P.YAxis = YAxis;
  // The comparisons are written so that a NaN counts as "not below".
  if (!(std::fabs(double(XAxis.Y)) < kAxisEpsilon) || !(std::fabs(double(YAxis.X)) < kAxisEpsilon))
    P.Kind = 2;
  else if (!(std::fabs(double(XAxis.X) - 1) < kAxisEpsilon) ||
           !(std::fabs(double(YAxis.Y) - 1) < kAxisEpsilon))
    P.Kind = 1;
  else
    P.Kind = 0;
}

void ResetImageDrawAxes(TImageDrawParams& P) {
  P.XAxis = {1, 0};
  P.YAxis = {0, 1};
  P.Kind = 0;
}

TRect ImageBoundsOf(const TImageDrawParams& P, int32_t Width, int32_t Height) {
  const double X = P.Offset.X, Y = P.Offset.Y;
  switch (P.Kind) {
    case 0:
      // Rounding goes outwards to take in partly covered pixels: X 1.5 and Width 10 give 1 to 12.
      return TRect{FloorInt(X), FloorInt(Y), CeilInt(X + Width), CeilInt(Y + Height)};
    case 1: {
      const double W = Width * double(P.XAxis.X), H = Height * double(P.YAxis.Y);
      TRect R;
      // A negative scale mirrors the picture to the other side of Offset: X 10, Width 4 and factor
      // -2 cover 2 to 10.
      if (P.XAxis.X > 0) {
        R.Left = FloorInt(X);
        R.Right = CeilInt(X + W);
      } else {
        R.Left = FloorInt(X + W);
        R.Right = CeilInt(X);
      }
      if (P.YAxis.Y > 0) {
        R.Top = FloorInt(Y);
        R.Bottom = CeilInt(Y + H);
      } else {
        R.Top = FloorInt(Y + H);
        R.Bottom = CeilInt(Y);
      }
      return R;
    }
    default: {
      const double WX = Width * double(P.XAxis.X), WY = Width * double(P.XAxis.Y);
      const double HX = Height * double(P.YAxis.X), HY = Height * double(P.YAxis.Y);
      // With rotation or skew an extreme may lie at any of the four corners, so the bounds start
      // at the first and grow over the other three.
      const double Xs[4] = {X, X + WX, X + HX, X + WX + HX};
      const double Ys[4] = {Y, Y + WY, Y + HY, Y + WY + HY};
      TRect R{FloorInt(X), FloorInt(Y), CeilInt(X), CeilInt(Y)};
      for (int I = 1; I < 4; ++I) {
        R.Left = std::min(R.Left, FloorInt(Xs[I]));
        R.Top = std::min(R.Top, FloorInt(Ys[I]));
        R.Right = std::max(R.Right, CeilInt(Xs[I]));
        R.Bottom = std::max(R.Bottom, CeilInt(Ys[I]));
      }
      return R;
    }
  }
}

// Low 2.25 and High 5.5 give First 2, Limit 6, FirstCoverage 192 and LastCoverage 128. A NaN on
// either side gives the empty default.
TEdgeCoverage EdgeCoverage(float Low, float High) {
  TEdgeCoverage E;
  if (std::isnan(Low) || std::isnan(High)) return E;
  const double L = LimitCoord(Low), H = LimitCoord(High);
  // The shift makes truncation round down for values from -1000000 up: -0.25 becomes 999999.75,
  // then 999999, then -1.
  E.First = static_cast<int32_t>(std::trunc(L + 1000000.0)) - 1000000;
  const int32_t FloorHigh = static_cast<int32_t>(std::trunc(H + 1000000.0)) - 1000000;
  const double Frac = H - FloorHigh;
  E.Limit = FloorHigh + (Frac > 0 ? 1 : 0);
  if (E.Limit <= E.First) {
    E.Limit = E.First;
    return E;
  }
  E.FirstCoverage = 256 - static_cast<int32_t>(std::nearbyint((L - E.First) * 256));
  E.LastCoverage = static_cast<int32_t>(std::nearbyint(Frac * 256));
  // A High on a pixel border leaves no fraction; the last pixel then ends exactly there and counts
  // as full.
  if (E.LastCoverage == 0) E.LastCoverage = 256;
  return E;
}

TFColorA ScaleAlpha(TFColorA C, int32_t K) {
  if (K < 256) C.A = static_cast<uint8_t>(C.A * std::max(K, 0) / 256);
  return C;
}

TSpanColors SpanColors(const TEdgeCoverage& Span, TFColorA Color) {
  TSpanColors S;
  S.Middle = Color;
  if (Span.Limit - Span.First > 1) {
    S.First = ScaleAlpha(Color, Span.FirstCoverage);
    S.Last = ScaleAlpha(Color, Span.LastCoverage);
  } else {
    // Both edges cut the same pixel, so the uncovered parts add up: 2.25 to 2.75 has coverages 192
    // and 192, giving 128, one half.
    const int32_t K = Span.LastCoverage + Span.FirstCoverage - 256;
    S.Empty = K < 1;
    S.First = S.Last = ScaleAlpha(Color, K);
  }
  return S;
}

bool TDrawSurface::ClipRect(const TRect&) { return true; }

void TDrawSurface::TileImage(const TRect& R, TImage* Image, TPoint Origin) {
  if (!Image) return;
  const int32_t W = Image->Params.Size.X, H = Image->Params.Size.Y;
  if (W <= 0 || H <= 0 || IsRectEmpty(R)) return;
  // With R.Left 10, Origin.X 25 and W 10 the quotient is -2, so the first tile starts at 5. The
  // 64-bit counters keep the last step past R from overflowing.
  const int64_t FirstX = Origin.X + int64_t(FloorDiv(int64_t(R.Left) - Origin.X, W)) * W;
  const int64_t FirstY = Origin.Y + int64_t(FloorDiv(int64_t(R.Top) - Origin.Y, H)) * H;
  for (int64_t Y = FirstY; Y < R.Bottom; Y += H)
    for (int64_t X = FirstX; X < R.Right; X += W)
      DrawImage(Image, R, static_cast<int32_t>(X), static_cast<int32_t>(Y));
}

void TDrawSurface::FillSpanRows(int32_t Top, int32_t Bottom, int32_t K, const TEdgeCoverage& Span,
                                const TSpanColors& Colors) {
  if (Bottom <= Top || K < 1 || Colors.Empty || Span.Limit <= Span.First) return;
  // Colors.First already combines both edge coverages here, so only the row weight K is still to
  // be applied.
  if (Span.Limit - Span.First == 1) {
    FillRect(TRect{Span.First, Top, Span.Limit, Bottom}, ScaleAlpha(Colors.First, K));
    return;
  }
  // The pieces must not overlap, or a translucent colour would be blended twice. A fully covered
  // edge pixel stays in the middle piece and saves a FillRect.
  int32_t MidLeft = Span.First, MidRight = Span.Limit;
  if (Span.FirstCoverage < 256) {
    FillRect(TRect{Span.First, Top, Span.First + 1, Bottom}, ScaleAlpha(Colors.First, K));
    ++MidLeft;
  }
  if (Span.LastCoverage < 256) --MidRight;
  if (MidRight > MidLeft)
    FillRect(TRect{MidLeft, Top, MidRight, Bottom}, ScaleAlpha(Colors.Middle, K));
  if (Span.LastCoverage < 256)
    FillRect(TRect{Span.Limit - 1, Top, Span.Limit, Bottom}, ScaleAlpha(Colors.Last, K));
}

void TDrawSurface::FillRectF(const TFloatRect& R, TFColorA Color) {
  const TEdgeCoverage V = EdgeCoverage(R.Top, R.Bottom);
  if (V.Limit <= V.First) return;
  const TEdgeCoverage Span = EdgeCoverage(R.Left, R.Right);
  if (Span.Limit <= Span.First) return;
  const TSpanColors Colors = SpanColors(Span, Color);
  if (Colors.Empty) return;
  if (V.Limit - V.First == 1) {
    FillSpanRows(V.First, V.Limit, V.LastCoverage + V.FirstCoverage - 256, Span, Colors);
    return;
  }
  // Rows 2.25 to 5.5 become row 2 with weight 192, rows 3 and 4 with 256, and row 5 with 128. An
  // empty middle band is dropped by FillSpanRows.
  int32_t MidTop = V.First, MidBottom = V.Limit;
  if (V.FirstCoverage < 256) {
    FillSpanRows(V.First, V.First + 1, V.FirstCoverage, Span, Colors);
    ++MidTop;
  }
  if (V.LastCoverage < 256) --MidBottom;
  FillSpanRows(MidTop, MidBottom, 256, Span, Colors);
  if (V.LastCoverage < 256) FillSpanRows(V.Limit - 1, V.Limit, V.LastCoverage, Span, Colors);
}
