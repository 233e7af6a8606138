// Image draw parameters (kinds and bounds), the anti-aliased rectangle fill
// and tiling, checked through a surface that records its fills and draws.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "tests/ui/DrawTestUtils.h"
#include "ui/forms/kvDrawSurface.h"

using namespace drawtest;

namespace {

// Counts disposals in a variable outside the object, which can still be read when the object is
// gone. Freed must be set before the last release, as Dispose writes through it.
class TCountedTag : public TRefObject {
  KV_CLASS(TCountedTag)
  int* Freed = nullptr;

 protected:
  void Dispose() override {
    ++*Freed;
    TRefObject::Dispose();
  }
};

}  // namespace

TEST(DrawParams, AxesGiveKind) {
  const float NaN = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    TFloatPoint X, Y;
    // Kind 0 is the unscaled, upright picture, 1 a scaled or mirrored one whose axes stay
    // horizontal and vertical, 2 one with an off-axis part. A tiny excess over 1 still gives 0,
    // but an off-axis part of 0.00001 gives 2. NaN gives 2 off the axis and 1 on it.
    int Kind;
  } Cases[] = {
      {{1, 0}, {0, 1}, 0},          {{1.0000001f, 0}, {0, 1}, 0}, {{2, 0}, {0, 2}, 1},
      {{1, 0}, {0, -1}, 1},         {{-2, 0}, {0, 1}, 1},         {{1, 0.00001f}, {0, 1}, 2},
      {{1, 0}, {-0.00001f, 1}, 2},  {{0, 1}, {-1, 0}, 2},         {{1, NaN}, {0, 1}, 2},
      {{1, 0}, {NaN, 1}, 2},        {{NaN, 0}, {0, 1}, 1},
  };
  for (const Case& C : Cases) {
    TImageDrawParams P;
    // No case expects 7, so a call that left Kind untouched could not pass.
    P.Kind = 7;
    SetImageDrawAxes(P, C.X, C.Y);
    EXPECT_EQ(C.Kind, P.Kind) << C.X.X << "," << C.X.Y << " " << C.Y.X << "," << C.Y.Y;
  }
  TImageDrawParams P;
  SetImageDrawAxes(P, {0, 1}, {-1, 0});
  ResetImageDrawAxes(P);
  EXPECT_EQ(0, P.Kind);
  EXPECT_EQ(1.0f, P.XAxis.X);
  EXPECT_EQ(1.0f, P.YAxis.Y);
}

TEST(DrawParams, ResetMoveAndOwnedTag) {
  int Freed = 0;
  TImageDrawParams P;
  P.Opacity = 0.25f;
  P.Flags = 3;
  MoveImageDrawParams(P, 1.5f, -2);
  MoveImageDrawParams(P, 1, 1);
  EXPECT_EQ(2.5f, P.Offset.X);
  EXPECT_EQ(-1.0f, P.Offset.Y);
  Ref<TCountedTag> Tag = New<TCountedTag>();
  Tag->Freed = &Freed;
  // Detach hands the only reference to the record's raw pointer, so FreeImageDrawTag ends the
  // object and has to clear the pointer as well.
  P.Tag = Tag.Detach();
  FreeImageDrawTag(P);
  EXPECT_EQ(1, Freed);
  EXPECT_EQ(nullptr, P.Tag);
  FreeImageDrawTag(P);  // nothing left to free
  ResetImageDrawParams(P);
  EXPECT_EQ(0.0f, P.Offset.X);
  EXPECT_EQ(1.0f, P.Opacity);
  EXPECT_EQ(0u, P.Flags);
  EXPECT_EQ(0, P.Kind);
}

TEST(DrawParams, ImageBounds) {
  TImageDrawParams P;
  // Bounds round outwards: 0.5..10.5 gives 0..11. Below zero −0.5..9.5 gives −1..10, so the low
  // side needs a floor, not truncation.
  P.Offset = {0.5f, 0.5f};
  EXPECT_EQ(Rect(0, 0, 11, 11), ImageBoundsOf(P, 10, 10));
  P.Offset = {-0.5f, 3};
  EXPECT_EQ(Rect(-1, 3, 10, 13), ImageBoundsOf(P, 10, 10));

  // Scaled: a negative axis reaches left of (above) the offset.
  P.Offset = {30, 5};
  SetImageDrawAxes(P, {-2, 0}, {0, 1.5f});
  EXPECT_EQ(Rect(10, 5, 30, 20), ImageBoundsOf(P, 10, 10));
  SetImageDrawAxes(P, {0.5f, 0}, {0, -0.25f});
  EXPECT_EQ(Rect(30, 2, 35, 5), ImageBoundsOf(P, 10, 10));

  // Rotated a quarter turn about the offset: (u, v) → (X − v, Y + u).
  P.Offset = {20.5f, 10.25f};
  SetImageDrawAxes(P, {0, 1}, {-1, 0});
  EXPECT_EQ(2, P.Kind);
  EXPECT_EQ(Rect(10, 10, 21, 21), ImageBoundsOf(P, 10, 10));
  // Rotated 45°: the corners spread both ways.
  const float H = std::sqrt(0.5f);
  P.Offset = {0, 0};
  // The corners lie at x ±7.07 and y up to 14.14, which round outwards to −8..8 and 15.
  SetImageDrawAxes(P, {H, H}, {-H, H});
  EXPECT_EQ(Rect(-8, 0, 8, 15), ImageBoundsOf(P, 10, 10));
}

TEST(DrawParams, EdgeCoverage) {
  struct Case {
    float Low, High;
    // Coverages are in 256ths. For 1.25..1.5, inside one pixel, the first runs from the low edge
    // to the pixel's end, 0.75 or 192, and the last from the pixel's start to the high edge, 0.5
    // or 128. Together 192 + 128 − 256 = 64, the quarter really covered.
    int First, Limit, FirstCov, LastCov;
  } Cases[] = {
      {0.5f, 2.5f, 0, 3, 128, 128}, {0, 3, 0, 3, 256, 256},       {1.25f, 1.5f, 1, 2, 192, 128},
      {-1.5f, -0.25f, -2, 0, 128, 192}, {2, 2, 2, 2, 0, 0},       {3, 2, 3, 3, 0, 0},
  };
  for (const Case& C : Cases) {
    TEdgeCoverage E = EdgeCoverage(C.Low, C.High);
    EXPECT_EQ(C.First, E.First) << C.Low << ".." << C.High;
    EXPECT_EQ(C.Limit, E.Limit) << C.Low << ".." << C.High;
    // An empty range has no first or last pixel to compare. Its Limit equals First even when High
    // lies below Low, as in 3..2.
    if (C.Limit > C.First) {
      EXPECT_EQ(C.FirstCov, E.FirstCoverage) << C.Low << ".." << C.High;
      EXPECT_EQ(C.LastCov, E.LastCoverage) << C.Low << ".." << C.High;
    }
  }
  // Out-of-range and NaN coordinates give no overflow.
  EXPECT_LE(EdgeCoverage(std::numeric_limits<float>::quiet_NaN(), 4).Limit,
            EdgeCoverage(std::numeric_limits<float>::quiet_NaN(), 4).First);
  // Converting ±1e30 straight to int would be undefined, so the range must be limited first. Just
  // the order of the ends is checked, not their values.
  TEdgeCoverage Huge = EdgeCoverage(-1e30f, 1e30f);
  EXPECT_LT(Huge.First, Huge.Limit);
}

TEST(DrawSurfaceFill, AntiAliasedEdges) {
  Ref<TRecordingSurface> S = New<TRecordingSurface>();
  const TFColorA C{10, 20, 30, 200};
  S->FillRectF({0.5f, 0.5f, 2.5f, 1.5f}, C);
  // Two rows, each x 0, 1, 2 with a quarter, a half and a quarter.
  ASSERT_EQ(6u, S->Fills.size());
  // The column and row factors are applied one after the other, each rounded down: 200 becomes 100
  // in the middle column and 50 at the sides.
  const int Alphas[] = {200 * 128 / 256 * 128 / 256, 200 * 128 / 256, 200 * 128 / 256 * 128 / 256};
  for (int Row = 0; Row < 2; ++Row)
    for (int X = 0; X < 3; ++X) {
      const TFill& F = S->Fills[size_t(Row * 3 + X)];
      EXPECT_EQ(Rect(X, Row, X + 1, Row + 1), F.R) << Row << " " << X;
      EXPECT_EQ(Alphas[X], F.C.A) << Row << " " << X;
      // Red is the third value of TFColorA's initialiser, hence 30 and not 10.
      EXPECT_EQ(30, F.C.R);
    }
}

TEST(DrawSurfaceFill, IntegerRectangleIsOneFill) {
  Ref<TRecordingSurface> S = New<TRecordingSurface>();
  S->FillRectF({2, 3, 7, 9}, TFColorA{1, 2, 3, 255});
  ASSERT_EQ(1u, S->Fills.size());
  EXPECT_EQ(Rect(2, 3, 7, 9), S->Fills[0].R);
  EXPECT_EQ(255, S->Fills[0].C.A);
}

TEST(DrawSurfaceFill, OnePixelSpans) {
  Ref<TRecordingSurface> S = New<TRecordingSurface>();
  // 0.25 wide inside one column, 4 rows tall: alpha × (64 + 256 − 256) div 256.
  S->FillRectF({3.5f, 0, 3.75f, 4}, TFColorA{0, 0, 0, 200});
  ASSERT_EQ(1u, S->Fills.size());
  EXPECT_EQ(Rect(3, 0, 4, 4), S->Fills[0].R);
  // The start at 3.5 covers 128 and the end at 3.75 covers 192, so the column has 128 + 192 − 256
  // = 64, and 200 × 64 div 256 is 50.
  EXPECT_EQ(200 * 64 / 256, S->Fills[0].C.A);
  // A sliver whose coverage rounds below 1 draws nothing.
  S->Fills.clear();
  // 0.001 of a pixel is about 0.256 of 256, cut to 0.
  S->FillRectF({3.5f, 0, 3.501f, 4}, TFColorA{0, 0, 0, 200});
  EXPECT_TRUE(S->Fills.empty());
  // A one-row span scales every column by its combined coverage.
  S->FillRectF({0, 1.25f, 2, 1.75f}, TFColorA{0, 0, 0, 200});
  ASSERT_EQ(1u, S->Fills.size());
  EXPECT_EQ(Rect(0, 1, 2, 2), S->Fills[0].R);
  EXPECT_EQ(200 * 128 / 256, S->Fills[0].C.A);
  // Empty rectangles fill nothing.
  S->Fills.clear();
  S->FillRectF({5, 5, 5, 9}, TFColorA{0, 0, 0, 200});
  S->FillRectF({5, 9, 8, 2}, TFColorA{0, 0, 0, 200});
  EXPECT_TRUE(S->Fills.empty());
}

TEST(DrawSurfaceFill, TallRectangleBands) {
  Ref<TRecordingSurface> S = New<TRecordingSurface>();
  // Rows: 0 with ¾, 1..3 whole, 4 with ½; columns 1 whole .. 4 with ¼.
  S->FillRectF({1, 0.25f, 4.25f, 4.5f}, TFColorA{0, 0, 0, 255});
  ASSERT_EQ(6u, S->Fills.size());
  // Fills come band by band, top row, whole rows, bottom row, and within a band the whole columns
  // precede the right edge. The left side starts on a pixel border, so it adds no fills of its
  // own, and three bands of two make six.
  EXPECT_EQ(Rect(1, 0, 4, 1), S->Fills[0].R);
  EXPECT_EQ(255 * 192 / 256, S->Fills[0].C.A);
  EXPECT_EQ(Rect(4, 0, 5, 1), S->Fills[1].R);
  EXPECT_EQ(255 * 64 / 256 * 192 / 256, S->Fills[1].C.A);
  EXPECT_EQ(Rect(1, 1, 4, 4), S->Fills[2].R);
  EXPECT_EQ(255, S->Fills[2].C.A);
  EXPECT_EQ(Rect(4, 1, 5, 4), S->Fills[3].R);
  EXPECT_EQ(255 * 64 / 256, S->Fills[3].C.A);
  EXPECT_EQ(Rect(1, 4, 4, 5), S->Fills[4].R);
  EXPECT_EQ(Rect(4, 4, 5, 5), S->Fills[5].R);
  EXPECT_EQ(255 * 64 / 256 * 128 / 256, S->Fills[5].C.A);
}

TEST(DrawSurfaceTile, CoversTheRectangleFromAnyOrigin) {
  Ref<TImage> Image = MakeImage(Point(4, 3));
  const TRect R = Rect(10, 20, 21, 27);
  const TPoint Origins[] = {{10, 20}, {3, 2}, {-7, -100}, {15, 24}, {40, 50}, {13, 19}};
  for (TPoint O : Origins) {
    Ref<TRecordingSurface> S = New<TRecordingSurface>();
    S->TileImage(R, Image.Get(), O);
    // Sized for R, 27 − 20 rows by 21 − 10 columns; it has to change together with R and the loops
    // below.
    bool Covered[7][11] = {};
    for (const TDraw& D : S->Draws) {
      EXPECT_EQ(R, D.Clip);
      EXPECT_EQ(Image.Get(), D.Image);
      // Every tile lies on the grid and touches the rectangle.
      EXPECT_EQ(0, ((D.At.X - O.X) % 4 + 4) % 4);
      // The remainder takes the dividend's sign in C++: −1 % 3 is −1, and adding 3 and reducing
      // again gives 2. Tiles left of or above the origin need this.
      EXPECT_EQ(0, ((D.At.Y - O.Y) % 3 + 3) % 3);
      EXPECT_LT(D.At.X, R.Right);
      EXPECT_GT(D.At.X + 4, R.Left);
      EXPECT_LT(D.At.Y, R.Bottom);
      EXPECT_GT(D.At.Y + 3, R.Top);
      for (int Y = std::max(D.At.Y, R.Top); Y < std::min(D.At.Y + 3, R.Bottom); ++Y)
        for (int X = std::max(D.At.X, R.Left); X < std::min(D.At.X + 4, R.Right); ++X)
          Covered[Y - R.Top][X - R.Left] = true;
    }
    for (int Y = 0; Y < 7; ++Y)
      for (int X = 0; X < 11; ++X) EXPECT_TRUE(Covered[Y][X]) << O.X << "," << O.Y << ": " << X << "," << Y;
  }
  Ref<TRecordingSurface> S = New<TRecordingSurface>();
  S->TileImage(Rect(5, 5, 5, 9), Image.Get(), Point(0, 0));
  S->TileImage(R, nullptr, Point(0, 0));
  EXPECT_TRUE(S->Draws.empty());
}
