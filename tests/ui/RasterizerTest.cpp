// The scanline rasterizer and its paint front end: coverage values, fill
// rules, malformed paths, clipping, clamping, strokes and misuse.
#include <gtest/gtest.h>

#include <vector>

#include "foundation/runtime/kxExceptions.h"
#include "graphics/bitmaps/kvPixelFormat.h"
#include "ui/kvRasterizerUtils.h"
#include "ui/kvSvgUtils.h"

namespace {

// A path built in one expression.
struct Path : TPath {
  Path& Add(float X, float Y, uint32_t Flag) {
    PathAddPoint(*this, X, Y, Flag);
    return *this;
  }
  Path& Rect(float L, float T, float R, float B) {
    return Add(L, T, 0).Add(R, T, 1).Add(R, B, 1).Add(L, B, 1);
  }
};

// Records the coverage the rasterizer hands out, per pixel.
struct Recorder {
  int32_t W = 0;
  int32_t H = 0;
  std::vector<int32_t> Cells;
  int32_t Spans = 0;
  Recorder(int32_t AW, int32_t AH) : W(AW), H(AH), Cells(size_t(AW * AH), 0) {}
  void Span(TOutline*, int32_t Y, int32_t X1, int32_t X2, const uint16_t* Coverage) {
    ++Spans;
    for (int32_t X = X1; X <= X2; ++X) Cells[size_t(Y * W + X)] += Coverage[X];
  }
  int32_t At(int32_t X, int32_t Y) const { return Cells[size_t(Y * W + X)]; }
};

// A helper painting a W × H bitmap whose spans go to a recorder.
struct Fixture {
  Ref<TRasterHelper> Helper = TRasterHelper::Create();
  Recorder Rec;
  Fixture(int32_t W, int32_t H) : Rec(W, H) {
    Helper->BeginPaintSize(W, H);
    Helper->Outline->OnSpan = TOutlineSpan::Of<&Recorder::Span>(&Rec);
  }
  ~Fixture() { Helper->EndPaint(); }
};

String AssertionText(const std::function<void()>& F) {
  try {
    F();
  } catch (const EAssertionFailed& E) {
    return E.Message();
  }
  return u"<no assertion>";
}

}  // namespace

TEST(Rasterizer, SquareCoverage) {
  {
    Fixture F(10, 10);
    EXPECT_TRUE(F.Helper->DrawPath(Path().Rect(0, 0, 10, 10), false));
    for (int32_t Y = 0; Y < 10; ++Y) {
      for (int32_t X = 0; X < 10; ++X) EXPECT_EQ(F.Rec.At(X, Y), 256) << X << "," << Y;
    }
  }
  {
    Fixture F(10, 10);
    EXPECT_TRUE(F.Helper->DrawPath(Path().Rect(0.5f, 0.5f, 10.5f, 10.5f), false));
    for (int32_t Y = 0; Y < 10; ++Y) {
      for (int32_t X = 0; X < 10; ++X) {
        const int32_t Want = (X == 0 && Y == 0) ? 64 : (X == 0 || Y == 0) ? 128 : 256;
        EXPECT_EQ(F.Rec.At(X, Y), Want) << X << "," << Y;
      }
    }
  }
  {
    // The fixed value 16x belongs to pixel x.
    Fixture F(8, 2);
    F.Helper->DrawPath(Path().Rect(2, 0, 5, 2), false);
    for (int32_t X = 0; X < 8; ++X) EXPECT_EQ(F.Rec.At(X, 0), (X >= 2 && X <= 4) ? 256 : 0) << X;
  }
}

TEST(Rasterizer, FillRules) {
  // Two squares of one direction overlapping in 4..6.
  Path P;
  P.Rect(0, 0, 6, 2).Rect(4, 0, 10, 2);
  for (bool EvenOdd : {false, true}) {
    Fixture F(10, 2);
    EXPECT_TRUE(F.Helper->DrawPath(P, EvenOdd));
    EXPECT_EQ(F.Rec.At(5, 0), EvenOdd ? 0 : 256);
    EXPECT_EQ(F.Rec.At(1, 1), 256);
    EXPECT_EQ(F.Rec.At(8, 1), 256);
  }
}

TEST(Rasterizer, MalformedPathsDrawNothing) {
  const Path Cases[] = {
      Path().Add(1, 1, 1).Add(5, 1, 1).Add(5, 5, 1),                            // starts with a line
      Path().Add(0, 0, 0).Add(9, 0, 1).Add(9, 9, 3).Add(0, 9, 3),               // cubic lacks its end
      Path().Add(0, 0, 0).Add(9, 0, 1).Add(9, 9, 1).Add(0, 0, 9).Add(3, 3, 1),  // no move after 9
      Path().Add(0, 0, 0).Add(9, 0, 1).Add(9, 9, 2),                            // quadratic lacks its end
  };
  for (const Path& P : Cases) {
    Fixture F(10, 10);
    EXPECT_FALSE(F.Helper->DrawPath(P, false));
    EXPECT_EQ(F.Rec.Spans, 0);
  }
}

TEST(Rasterizer, SmallQuadraticIsOneLine) {
  Fixture A(20, 20);
  Fixture B(20, 20);
  // The control point lies far away; the ends are within 2 px.
  A.Helper->DrawPath(Path().Add(2, 2, 0).Add(15, 2, 1).Add(15, 15, 1).Add(500, -300, 2).Add(13.5f, 14, 1), false);
  B.Helper->DrawPath(Path().Add(2, 2, 0).Add(15, 2, 1).Add(15, 15, 1).Add(13.5f, 14, 1), false);
  EXPECT_EQ(A.Rec.Cells, B.Rec.Cells);
}

TEST(Rasterizer, CurvesAreFlattened) {
  // A circle of radius 8 from four cubics covers about π r² pixels.
  const float K = 8 * 0.5523f;
  Path P;
  P.Add(18, 10, 0)
      .Add(18, 10 + K, 3).Add(10 + K, 18, 3).Add(10, 18, 3)
      .Add(10 - K, 18, 3).Add(2, 10 + K, 3).Add(2, 10, 3)
      .Add(2, 10 - K, 3).Add(10 - K, 2, 3).Add(10, 2, 3)
      .Add(10 + K, 2, 3).Add(18, 10 - K, 3).Add(18, 10, 3);
  Fixture F(20, 20);
  EXPECT_TRUE(F.Helper->DrawPath(P, false));
  int64_t Sum = 0;
  for (int32_t C : F.Rec.Cells) Sum += C;
  EXPECT_NEAR(double(Sum) / 256.0, 3.14159 * 64, 2.0);
  EXPECT_EQ(F.Rec.At(10, 10), 256);
  EXPECT_EQ(F.Rec.At(0, 0), 0);
  // A quadratic bulge peaking at (10, 0); its control point (10, -10) is
  // never reached.
  Fixture Q(20, 20);
  Q.Helper->DrawPath(Path().Add(0, 10, 0).Add(10, -10, 2).Add(20, 10, 2), false);
  EXPECT_EQ(Q.Rec.At(10, 2), 256);
  EXPECT_GT(Q.Rec.At(10, 0), 200);
  EXPECT_EQ(Q.Rec.At(1, 1), 0);
}

TEST(Rasterizer, CuttingAndClipping) {
  {
    // Parts left of 0 and above 0 are cut; the rest is whole.
    Fixture F(10, 10);
    F.Helper->DrawPath(Path().Rect(-5, -5, 3, 3), false);
    EXPECT_EQ(F.Rec.At(0, 0), 256);
    EXPECT_EQ(F.Rec.At(2, 2), 256);
    EXPECT_EQ(F.Rec.At(3, 3), 0);
  }
  {
    // ClipRect Left and Top cut the spans the bitmap receives; Right and
    // Bottom limit the rendered area.
    Ref<TRasterHelper> H = TRasterHelper::Create();
    H->Color = MakeFColorA(200, 100, 50, 255);
    H->BeginPaintNew(10, 10, MakeFColorA(0, 0, 0, 255));
    H->ClipRect = TRasterClipRect{3, 2, 8, 7};
    EXPECT_TRUE(H->DrawPath(Path().Rect(0, 0, 10, 10), false));
    Ref<TDirectBitmap> B = H->EndPaint();
    for (int32_t Y = 0; Y < 10; ++Y) {
      for (int32_t X = 0; X < 10; ++X) {
        const bool In = X >= 3 && X < 8 && Y >= 2 && Y < 7;
        EXPECT_EQ(B->Pixels32[size_t(Y)][size_t(X)].R, In ? 200 : 0) << X << "," << Y;
      }
    }
  }
}

TEST(Rasterizer, SpanWriterBlendsCoverageAlpha) {
  Ref<TRasterHelper> H = TRasterHelper::Create();
  H->Color = MakeFColorA(255, 0, 0, 200);
  H->BeginPaintNew(4, 1, MakeFColorA(0, 0, 255, 255));
  // Pixel 0 half covered, pixel 1 fully.
  H->DrawPath(Path().Rect(0.5f, 0, 2, 1), false);
  Ref<TDirectBitmap> B = H->EndPaint();
  TFColorA Half = MakeFColorA(0, 0, 255, 255);
  BlendFColorA(Half, MakeFColorA(255, 0, 0, uint8_t((200 * 128) >> 8)));
  TFColorA Full = MakeFColorA(0, 0, 255, 255);
  BlendFColorA(Full, MakeFColorA(255, 0, 0, 200));
  const TFColorA P0 = B->Pixels32[0][0];
  const TFColorA P1 = B->Pixels32[0][1];
  EXPECT_EQ((std::array<int, 4>{P0.R, P0.G, P0.B, P0.A}), (std::array<int, 4>{Half.R, Half.G, Half.B, Half.A}));
  EXPECT_EQ((std::array<int, 4>{P1.R, P1.G, P1.B, P1.A}), (std::array<int, 4>{Full.R, Full.G, Full.B, Full.A}));
  EXPECT_EQ(B->Pixels32[0][3].B, 255);
  EXPECT_EQ(B->Pixels32[0][3].R, 0);
}

TEST(Rasterizer, HugeCoordinatesAreClampedAndCheap) {
  // A huge triangle and a huge cubic: the outline stays small (the work
  // done is bounded by the clip, not by the coordinates), the visible part
  // is filled.
  Fixture F(16, 16);
  EXPECT_TRUE(F.Helper->DrawPath(Path().Add(-1e9f, -1e9f, 0).Add(1e9f, -1e9f, 1).Add(0, 1e9f, 1), false));
  EXPECT_LT(F.Helper->Outline->Count, 20000);
  EXPECT_EQ(F.Rec.At(8, 8), 256);
  for (int32_t& C : F.Rec.Cells) C = 0;
  EXPECT_TRUE(F.Helper->DrawPath(
      Path().Add(-1e9f, 8, 0).Add(-1e9f, -1e9f, 3).Add(1e9f, -1e9f, 3).Add(1e9f, 8, 3).Add(1e9f, 1e9f, 1).Add(-1e9f, 1e9f, 1),
      false));
  EXPECT_LT(F.Helper->Outline->Count, 20000);
  EXPECT_EQ(F.Rec.At(8, 12), 256);
  EXPECT_EQ(OutlineFixed(1e9f), 0x7FFFFFFF);
}

TEST(Rasterizer, CrossingEdgesSameWhicheverSort) {
  // A star of many crossing edges (more than four disorders at once) and a
  // bow tie (one disorder) against their mirror images: coverage mirrors.
  auto Mirror = [](const Path& P, float W) {
    Path M;
    for (int32_t I = 0; I < P.Count; ++I) M.Add(W - P.Items[size_t(I)].X, P.Items[size_t(I)].Y, P.Items[size_t(I)].Flag);
    return M;
  };
  Path Star;
  Star.Add(0, 0, 0);
  for (int32_t I = 1; I < 24; ++I) Star.Add(I % 2 ? 31.0f : 1.0f, float(I) * 1.3f, 1);
  Path Bow;
  Bow.Add(2, 2, 0).Add(30, 30, 1).Add(30, 2, 1).Add(2, 30, 1);
  for (const Path* P : {&Star, &Bow}) {
    Fixture A(32, 32);
    Fixture B(32, 32);
    A.Helper->DrawPath(*P, false);
    B.Helper->DrawPath(Mirror(*P, 32), false);
    for (int32_t Y = 0; Y < 32; ++Y) {
      for (int32_t X = 0; X < 32; ++X) EXPECT_EQ(A.Rec.At(X, Y), B.Rec.At(31 - X, Y)) << X << "," << Y;
    }
  }
}

TEST(Rasterizer, Strokes) {
  {
    Fixture F(10, 10);
    EXPECT_TRUE(F.Helper->StrokePath(Path().Rect(1, 1, 8, 8), 0.00005f, true));
    EXPECT_EQ(F.Rec.Spans, 0);
    EXPECT_EQ(F.Helper->StrokeMode, 0);
  }
  {
    // An open horizontal line of width 2: one contour with square ends.
    Fixture F(20, 10);
    EXPECT_TRUE(F.Helper->StrokePath(Path().Add(2, 5, 0).Add(12, 5, 1), 2, false));
    EXPECT_EQ(F.Rec.At(2, 4), 256);
    EXPECT_EQ(F.Rec.At(11, 5), 256);
    EXPECT_EQ(F.Rec.At(12, 5), 0);
    EXPECT_EQ(F.Rec.At(1, 5), 0);
    EXPECT_EQ(F.Rec.At(5, 3), 0);
    EXPECT_EQ(F.Rec.At(5, 6), 0);
    EXPECT_EQ(F.Helper->StrokeMode, 0);
  }
  {
    // A closed square stroke: an outer and an inner ring, the middle empty.
    Fixture F(20, 20);
    EXPECT_TRUE(F.Helper->StrokePath(Path().Add(4, 4, 0).Add(16, 4, 1).Add(16, 16, 1).Add(4, 16, 1).Add(4, 4, 1), 2,
                                     true));
    EXPECT_EQ(F.Rec.At(10, 3), 256);
    EXPECT_EQ(F.Rec.At(10, 4), 256);
    EXPECT_EQ(F.Rec.At(10, 10), 0);
    EXPECT_EQ(F.Rec.At(10, 1), 0);
  }
}

TEST(Rasterizer, Misuse) {
  Ref<TRasterHelper> H = TRasterHelper::Create();
  EXPECT_EQ(AssertionText([&] { H->BeginPaintSize(0, 5); }), u"TRasterHelper.BeginPaint: W or H = 0");
  EXPECT_EQ(AssertionText([&] { H->EndPaint(); }), u"No Previous Call of TRasterHelper.BeginPaint");
  H->BeginPaintSize(4, 4);
  EXPECT_EQ(AssertionText([&] { H->BeginPaintSize(4, 4); }), u"Previous TRasterHelper.BeginPaint not Closed");
  EXPECT_EQ(AssertionText([&] { H->DrawPath(Path().Add(0, 0, 0).Add(1, 1, 7), false); }), u"Unknown Path Command");
  H->Transform = nullptr;
  EXPECT_EQ(AssertionText([&] { H->DrawPath(Path().Rect(0, 0, 1, 1), false); }), u"");
  H->ResetTransform();
  H->EndPaint();
  EXPECT_EQ(AssertionText([&] { H->EndPaint(); }), u"No Previous Call of TRasterHelper.BeginPaint");
  Ref<TDirectBitmap> Wrong = TDirectBitmap::Create(2, 2, pfR8G8B8);
  EXPECT_EQ(AssertionText([&] { H->BeginPaint(Wrong.Get()); }), u"Ivalid ABitmap PixelFormat");
  EXPECT_EQ(AssertionText([&] { H->BeginPaint(nullptr); }), u"ABitmap Parameter Not Assigned");
  Ref<TDirectBitmap> Right = TDirectBitmap::Create(2, 2, pfA8B8G8R8);
  H->BeginPaint(Right.Get());
  EXPECT_EQ(H->EndPaint().Get(), Right.Get());
  Ref<TOutline> O = TOutline::Create();
  EXPECT_EQ(AssertionText([&] { O->AddPoint(TFloatPoint{1, 1}); }),
            u"TOutline.AddPoint Error: No Start Point or Closed Outline");
}

TEST(Rasterizer, CubicBezierPoint) {
  EXPECT_EQ(CubicBezierPoint(0.0f, 1.0f, 2.0f, 3.0f, 0.0), 0.0);
  EXPECT_EQ(CubicBezierPoint(0.0f, 1.0f, 2.0f, 3.0f, 1.0), 3.0);
  EXPECT_DOUBLE_EQ(CubicBezierPoint(0.0f, 0.0f, 1.0f, 1.0f, 0.5), 0.5);
  const double T = 0.3;
  const double U = 1 - T;
  const double K = 3 * T;
  EXPECT_EQ(CubicBezierPoint(1.5f, -2.0f, 7.25f, 4.0f, T),
            4.0 * (T * T * T) + (7.25 * (K * T) + (-2.0 * K + 1.5 * U) * U) * U);
  EXPECT_EQ(CubicBezierPoint(1.5, -2.0, 7.25, 4.0, T), CubicBezierPoint(1.5f, -2.0f, 7.25f, 4.0f, T));
  EXPECT_DOUBLE_EQ(QuadraticBezierPoint(0, 10, 0, 0.5), 5.0);
}
