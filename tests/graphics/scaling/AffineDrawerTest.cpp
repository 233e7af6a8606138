#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "graphics/scaling/kvBilinearDrawer.h"
#include "tests/graphics/DrawTestUtils.h"

namespace {

constexpr uint8_t kUntouched = 0x5A;

Ref<TSysBitmap> Canvas(int32_t W, int32_t H, uint8_t Value = kUntouched) {
  return MakePattern(W, H, pfR8G8B8, [Value](int, int, int) { return Value; });
}

Ref<TBilinearDrawer> DrawerFor(TSysBitmap* Source) {
  Ref<TBilinearDrawer> d = TBilinearDrawer::Create(8, 8);
  d->SetBitmap(Source, false);
  return d;
}

// An independent bilinear sample of channel C at source position (SX, SY)
// in pixel-index units, neighbours clamped into the bitmap; NaN outside
// [−0.5, size − 0.5).
double ReferenceSample(TSysBitmap* B, double SX, double SY, int32_t C) {
  if (SX < -0.5 || SY < -0.5 || SX >= B->Width - 0.5 || SY >= B->Height - 0.5) return NAN;
  auto axis = [](double S, int32_t N, int32_t& I0, int32_t& I1) {
    const double f = std::floor(S);
    I0 = std::clamp(int32_t(f), 0, N - 1);
    I1 = std::clamp(int32_t(f) + 1, 0, N - 1);
    return S - f;
  };
  int32_t x0, x1, y0, y1;
  const double fx = axis(SX, B->Width, x0, x1), fy = axis(SY, B->Height, y0, y1);
  const double top = PixelByte(B, x0, y0, C) * (1 - fx) + PixelByte(B, x1, y0, C) * fx;
  const double bottom = PixelByte(B, x0, y1, C) * (1 - fx) + PixelByte(B, x1, y1, C) * fx;
  return top * (1 - fy) + bottom * fy;
}

// Compares a drawing with the per-pixel reference. The drawer's blocks
// cover the transformed source rectangle, whose corners sit at sample
// positions 0 and size; guarded sampling draws positions from −0.5 up to
// size − 0.5. So pixels sampling inside both are compared (within Tolerance:
// the drawer truncates, and fixed-point steps move positions slightly),
// pixels sampling outside [−0.5, size − 0.5) must be untouched, and pixels
// in between, or within Margin of any of these lines, are skipped.
void ExpectMatchesReference(TSysBitmap* Dest, TSysBitmap* Source, const TFloatPoint& O, const TFloatPoint& AX,
                            const TFloatPoint& AY, double Tolerance = 1.05, double Margin = 0.01) {
  const double det = double(AX.X) * AY.Y - double(AY.X) * AX.Y;
  int compared = 0;
  auto near = [Margin](double S, double Line) { return std::abs(S - Line) < Margin; };
  for (int32_t y = 0; y < Dest->Height; ++y)
    for (int32_t x = 0; x < Dest->Width; ++x) {
      const double dx = x + 0.5 - O.X, dy = y + 0.5 - O.Y;
      const double u = (dx * AY.Y - dy * AY.X) / det - 0.5;
      const double v = (dy * AX.X - dx * AX.Y) / det - 0.5;
      const double w = Source->Width, h = Source->Height;
      if (near(u, -0.5) || near(u, 0) || near(u, w - 0.5) || near(v, -0.5) || near(v, 0) || near(v, h - 0.5))
        continue;
      const bool outside = u < -0.5 || v < -0.5 || u >= w - 0.5 || v >= h - 0.5;
      if (!outside && (u < 0 || v < 0)) continue;
      for (int32_t c = 0; c < 3; ++c) {
        const int got = PixelByte(Dest, x, y, c);
        if (outside) {
          EXPECT_EQ(got, kUntouched) << x << "," << y;
        } else {
          ++compared;
          const double want = ReferenceSample(Source, u, v, c);
          EXPECT_LE(std::abs(got - want), Tolerance) << x << "," << y << " c" << c << " want " << want;
        }
      }
    }
  EXPECT_GT(compared, 0);
}

// Every pixel of Dest equals the source pixel in column MapX(x) of its row.
template <class F>
void ExpectColumnsFrom(TSysBitmap* Dest, TSysBitmap* Source, F MapX) {
  for (int32_t y = 0; y < Dest->Height; ++y)
    for (int32_t x = 0; x < Dest->Width; ++x)
      for (int32_t c = 0; c < 3; ++c) ASSERT_EQ(PixelByte(Dest, x, y, c), PixelByte(Source, MapX(x), y, c)) << x;
}

// Every marker of every line, with its mode counted.
struct TModeCount {
  int Modes[4] = {0, 0, 0, 0};
};
TModeCount CountModes(const TAffineDrawer& D) {
  TModeCount m;
  for (int32_t r = 0; r < D.Markers.Count; ++r)
    for (int32_t k = 0; k < D.Markers.Lines[size_t(r)].Count; ++k) ++m.Modes[D.Markers.Lines[size_t(r)].Markers[size_t(k)].Mode];
  return m;
}

// Inner blocks must sample only where x0 + 1 and y0 + 1 stay in the source.
void ExpectInnerBlocksInside(const TAffineDrawer& D) {
  for (int32_t r = 0; r < D.Markers.Count; ++r)
    for (int32_t k = 0; k < D.Markers.Lines[size_t(r)].Count; ++k) {
      const TMarker& m = D.Markers.Lines[size_t(r)].Markers[size_t(k)];
      if (m.Mode < 2) continue;
      for (int32_t y = m.Rect.Top; y < m.Rect.Bottom; ++y)
        for (int32_t x = m.Rect.Left; x < m.Rect.Right; ++x) {
          const TFloatPoint p = FlatTransformInverse(D.Transform, TFloatPoint{x + 0.5f, y + 0.5f});
          EXPECT_GE(p.X - 0.5f, 0.0f);
          EXPECT_GE(p.Y - 0.5f, 0.0f);
          EXPECT_LT(p.X - 0.5f, float(D.SourceSize.X - 1));
          EXPECT_LT(p.Y - 0.5f, float(D.SourceSize.Y - 1));
        }
    }
}

}  // namespace

TEST(AffineDrawer, IdentityReproducesTheSource) {
  Ref<TSysBitmap> src = MakePattern(40, 30, pfR8G8B8, Noise);
  Ref<TSysBitmap> dst = Canvas(40, 30);
  Ref<TBilinearDrawer> d = DrawerFor(src.Get());
  d->Setup(TRect{0, 0, 40, 30}, TFloatPoint{0, 0}, TFloatPoint{1, 0}, TFloatPoint{0, 1});
  ASSERT_TRUE(d->Ready);
  EXPECT_GT(CountModes(*d).Modes[3], 0);
  d->Draw(dst.Get());
  ExpectColumnsFrom(dst.Get(), src.Get(), [](int32_t x) { return x; });
}

TEST(AffineDrawer, DoubleSizeMatchesAFloatingPointReference) {
  Ref<TSysBitmap> src = MakePattern(10, 8, pfR8G8B8, Noise);
  Ref<TSysBitmap> dst = Canvas(20, 16);
  Ref<TBilinearDrawer> d = DrawerFor(src.Get());
  const TFloatPoint o{0, 0}, ax{2, 0}, ay{0, 2};
  d->Setup(TRect{0, 0, 20, 16}, o, ax, ay);
  d->Draw(dst.Get());
  ExpectMatchesReference(dst.Get(), src.Get(), o, ax, ay, 1.0);
  // The last pixel samples at 9.25: the border pixel alone.
  for (int32_t c = 0; c < 3; ++c) EXPECT_EQ(PixelByte(dst.Get(), 19, 15, c), PixelByte(src.Get(), 9, 7, c));
}

TEST(AffineDrawer, PureScaleVisitsOnlyTheRowsTheImageReaches) {
  for (TPixelFormat* f : {pfR8G8B8, pfA8R8G8B8}) {
    Ref<TSysBitmap> src = MakePattern(40, 30, f, Noise);
    Ref<TBilinearDrawer> d = DrawerFor(src.Get());
    // 40 × 30 at (1.5, 0.8) covers x < 60.75, y < 24.4: four block rows of
    // eight blocks in a 100 × 100 clip.
    d->Setup(TRect{0, 0, 100, 100}, TFloatPoint{0, 0}, TFloatPoint{1.5f, 0}, TFloatPoint{0, 0.8f});
    EXPECT_EQ(d->Bounds, (TRect{0, 0, 61, 25}));
    EXPECT_EQ(d->ClipRect, (TRect{0, 0, 61, 25}));
    EXPECT_EQ(d->Markers.First, 0);
    ASSERT_EQ(d->Markers.Count, 4);
    for (int32_t r = 0; r < 4; ++r) {
      EXPECT_EQ(d->Markers.Lines[size_t(r)].First, 0);
      EXPECT_EQ(d->Markers.Lines[size_t(r)].Count, 8);
    }
    const TModeCount m = CountModes(*d);
    // Opaque sources mark their inner blocks 3, straight alpha 2.
    EXPECT_GT(m.Modes[f == pfR8G8B8 ? 3 : 2], 0);
    EXPECT_EQ(m.Modes[f == pfR8G8B8 ? 2 : 3], 0);
    ExpectInnerBlocksInside(*d);
  }
}

TEST(AffineDrawer, RotationHasEdgeBlocksAroundInnerBlocks) {
  Ref<TSysBitmap> src = MakePattern(48, 40, pfR8G8B8, Noise);
  const float a = 0.5236f;  // 30°
  const TFloatPoint ax{std::cos(a), std::sin(a)}, ay{-std::sin(a), std::cos(a)};
  const TFloatPoint o{40 * std::sin(a) + 3, 2};
  Ref<TSysBitmap> dst = Canvas(72, 64);
  Ref<TBilinearDrawer> d = DrawerFor(src.Get());
  d->Setup(TRect{0, 0, 72, 64}, o, ax, ay);
  ASSERT_GT(d->Markers.Count, 2);
  // The first and last block rows and each row's first and last blocks lie
  // on the edge; the middle holds inner blocks.
  for (int32_t r = 0; r < d->Markers.Count; ++r) {
    const TMarkerLine& line = d->Markers.Lines[size_t(r)];
    ASSERT_GT(line.Count, 0);
    EXPECT_EQ(line.Markers[0].Mode, 1);
    EXPECT_EQ(line.Markers[size_t(line.Count - 1)].Mode, 1);
    if (r == 0 || r == d->Markers.Count - 1) {
      for (int32_t k = 0; k < line.Count; ++k) EXPECT_EQ(line.Markers[size_t(k)].Mode, 1);
    }
  }
  EXPECT_GT(CountModes(*d).Modes[3], 0);
  ExpectInnerBlocksInside(*d);
  d->Draw(dst.Get());
  ExpectMatchesReference(dst.Get(), src.Get(), o, ax, ay);
}

TEST(AffineDrawer, MirroredTransformDrawsWithEdgeBlocksOnly) {
  Ref<TSysBitmap> src = MakePattern(30, 20, pfR8G8B8, Noise);
  // A plain mirror: pixel x shows source column 29 − x.
  {
    Ref<TSysBitmap> dst = Canvas(30, 20);
    Ref<TBilinearDrawer> d = DrawerFor(src.Get());
    d->Setup(TRect{0, 0, 30, 20}, TFloatPoint{30, 0}, TFloatPoint{-1, 0}, TFloatPoint{0, 1});
    const TModeCount m = CountModes(*d);
    EXPECT_GT(m.Modes[1], 0);
    EXPECT_EQ(m.Modes[2] + m.Modes[3], 0);
    d->Draw(dst.Get());
    ExpectColumnsFrom(dst.Get(), src.Get(), [](int32_t x) { return 29 - x; });
  }
  // Mirrored, rotated and scaled: the per-pixel guarded reference.
  const float a = 0.3f;
  const TFloatPoint ax{-1.3f * std::cos(a), -1.3f * std::sin(a)}, ay{-0.8f * std::sin(a), 0.8f * std::cos(a)};
  const TFloatPoint o{48, 6};
  Ref<TSysBitmap> dst = Canvas(64, 48);
  Ref<TBilinearDrawer> d = DrawerFor(src.Get());
  d->Setup(TRect{0, 0, 64, 48}, o, ax, ay);
  const TModeCount m = CountModes(*d);
  EXPECT_EQ(m.Modes[2] + m.Modes[3], 0);
  d->Draw(dst.Get());
  ExpectMatchesReference(dst.Get(), src.Get(), o, ax, ay);
}

TEST(AffineDrawer, BorderSamplesAndUntouchedPixels) {
  Ref<TSysBitmap> src = MakePattern(16, 16, pfR8G8B8, Noise);
  // Shifted by 0.3: the first column and row sample at −0.3 and take the
  // border pixel alone.
  Ref<TSysBitmap> dst = Canvas(20, 20);
  Ref<TBilinearDrawer> d = DrawerFor(src.Get());
  d->Setup(TRect{0, 0, 20, 20}, TFloatPoint{0.3f, 0.3f}, TFloatPoint{1, 0}, TFloatPoint{0, 1});
  d->Draw(dst.Get());
  for (int32_t c = 0; c < 3; ++c) {
    EXPECT_EQ(PixelByte(dst.Get(), 0, 0, c), PixelByte(src.Get(), 0, 0, c));
    // 15.7 lies past 15.5: outside, though inside the bounds.
    EXPECT_EQ(PixelByte(dst.Get(), 16, 16, c), kUntouched);
  }
  // Guarded sampling: −0.5 is inside, just below it is outside; so is
  // size − 0.5.
  TFColor c;
  EXPECT_TRUE(SamplePixel24(src.Get(), TFixedPoint{-32768, 0}, c));
  EXPECT_FALSE(SamplePixel24(src.Get(), TFixedPoint{-32769, 0}, c));
  EXPECT_TRUE(SamplePixel24(src.Get(), TFixedPoint{16 * 65536 - 32769, 0}, c));
  EXPECT_FALSE(SamplePixel24(src.Get(), TFixedPoint{0, 16 * 65536 - 32768}, c));
  EXPECT_FALSE(SamplePixel24(src.Get(), TFixedPoint{INT32_MIN, 0}, c));
  Ref<TSysBitmap> clear = MakePattern(2, 2, pfA8R8G8B8, [](int, int, int c) { return c == 3 ? 0 : 200; });
  TFColorA ca;
  EXPECT_FALSE(SamplePixel32(clear.Get(), TFixedPoint{0, 0}, ca));

  const struct {
    int32_t I, Count, WantI, Next;
  } cases[] = {{-1, 5, 0, 0}, {0, 5, 0, 1}, {3, 5, 3, 4}, {4, 5, 4, 4}, {9, 5, 4, 4}, {0, 1, 0, 0}};
  for (const auto& k : cases) {
    int32_t i = k.I;
    EXPECT_EQ(NextIndexClamped(i, k.Count), k.Next) << k.I;
    EXPECT_EQ(i, k.WantI) << k.I;
  }
}

TEST(AffineDrawer, ClipInsideABlockNarrowsIt) {
  Ref<TSysBitmap> src = MakePattern(40, 30, pfR8G8B8, Noise);
  Ref<TBilinearDrawer> d = DrawerFor(src.Get());
  d->Setup(TRect{3, 5, 13, 12}, TFloatPoint{0, 0}, TFloatPoint{2, 0}, TFloatPoint{0, 2});
  ASSERT_EQ(d->Markers.Count, 2);
  const TRect want[2][2] = {{{3, 5, 8, 8}, {8, 5, 13, 8}}, {{3, 8, 8, 12}, {8, 8, 13, 12}}};
  for (int32_t r = 0; r < 2; ++r) {
    const TMarkerLine& line = d->Markers.Lines[size_t(r)];
    ASSERT_EQ(line.Count, 2);
    for (int32_t k = 0; k < 2; ++k) {
      const TMarker& m = line.Markers[size_t(k)];
      EXPECT_EQ(m.Rect, want[r][k]);
      // The source position of the block's own top-left pixel.
      EXPECT_FLOAT_EQ(m.SourcePos.X, (m.Rect.Left + 0.5f) / 2 - 0.5f);
      EXPECT_FLOAT_EQ(m.SourcePos.Y, (m.Rect.Top + 0.5f) / 2 - 0.5f);
      EXPECT_EQ(m.SourceFixed.X, FloatToFixed(m.SourcePos.X));
    }
  }
  Ref<TSysBitmap> dst = Canvas(20, 20);
  d->Draw(dst.Get());
  int changed = 0;
  for (int32_t y = 0; y < 20; ++y)
    for (int32_t x = 0; x < 20; ++x) {
      const bool inClip = x >= 3 && x < 13 && y >= 5 && y < 12;
      if (!inClip) {
        EXPECT_EQ(PixelByte(dst.Get(), x, y, 0), kUntouched);
      } else if (PixelByte(dst.Get(), x, y, 0) != kUntouched) {
        ++changed;
      }
    }
  EXPECT_GT(changed, 50);
}

TEST(AffineDrawer, StepsAreRecomputedOnlyForANewTransform) {
  Ref<TSysBitmap> src = MakePattern(8, 8, pfR8G8B8, Noise);
  Ref<TBilinearDrawer> d = DrawerFor(src.Get());
  d->Setup(TRect{0, 0, 16, 16}, TFloatPoint{0, 0}, TFloatPoint{2, 0}, TFloatPoint{0, 2});
  EXPECT_EQ(d->StepX.X, 32768);
  EXPECT_EQ(d->StepX.Y, 0);
  EXPECT_EQ(d->StepY.Y, 32768);
  d->StepX = TFixedPoint{123, 456};
  d->Setup(TRect{0, 0, 10, 10}, TFloatPoint{0, 0}, TFloatPoint{2, 0}, TFloatPoint{0, 2});
  EXPECT_EQ(d->StepX.X, 123);
  EXPECT_EQ(d->StepX.Y, 456);
  d->Setup(TRect{0, 0, 10, 10}, TFloatPoint{0, 0}, TFloatPoint{4, 0}, TFloatPoint{0, 2});
  EXPECT_EQ(d->StepX.X, 16384);
  EXPECT_EQ(d->StepX.Y, 0);
}

TEST(AffineDrawer, AlphaSourceBlendsOverTheDestination) {
  const uint8_t colour[3] = {10, 100, 200};
  for (uint8_t alpha : {uint8_t(128), uint8_t(255), uint8_t(0)}) {
    Ref<TSysBitmap> src =
        MakePattern(20, 20, pfA8R8G8B8, [&](int, int, int c) { return c == 3 ? alpha : colour[c]; });
    Ref<TSysBitmap> dst = Canvas(20, 20, 255);
    Ref<TBilinearDrawer> d = DrawerFor(src.Get());
    d->Setup(TRect{0, 0, 20, 20}, TFloatPoint{0, 0}, TFloatPoint{1, 0}, TFloatPoint{0, 1});
    EXPECT_GT(CountModes(*d).Modes[2], 0);
    d->Draw(dst.Get());
    for (int32_t c = 0; c < 3; ++c) {
      const int want = alpha == 255 ? colour[c] : 255 + int(std::floor(alpha * (colour[c] - 255) / 256.0));
      for (int32_t y = 0; y < 20; ++y)
        for (int32_t x = 0; x < 20; ++x) ASSERT_EQ(PixelByte(dst.Get(), x, y, c), want) << int(alpha);
    }
  }
}

TEST(AffineDrawer, RefusesBadSetups) {
  Ref<TSysBitmap> src = MakePattern(8, 8, pfR8G8B8, Noise);
  Ref<TBilinearDrawer> d = DrawerFor(src.Get());
  // Degenerate axes: no blocks, nothing drawn.
  d->Setup(TRect{0, 0, 8, 8}, TFloatPoint{0, 0}, TFloatPoint{1, 1}, TFloatPoint{2, 2});
  EXPECT_FALSE(d->Ready);
  EXPECT_EQ(d->Markers.Count, 0);
  Ref<TSysBitmap> dst = Canvas(8, 8);
  d->Draw(dst.Get());
  EXPECT_EQ(PixelByte(dst.Get(), 4, 4, 0), kUntouched);
  // A negative clip origin, a destination smaller than the clip, a format
  // the drawer does not draw.
  EXPECT_THROW(d->Setup(TRect{-1, 0, 8, 8}, TFloatPoint{0, 0}, TFloatPoint{1, 0}, TFloatPoint{0, 1}),
               EAssertionFailed);
  d->Setup(TRect{0, 0, 8, 8}, TFloatPoint{0, 0}, TFloatPoint{1, 0}, TFloatPoint{0, 1});
  Ref<TSysBitmap> small = Canvas(7, 8);
  EXPECT_THROW(d->Draw(small.Get()), EAssertionFailed);
  Ref<TSysBitmap> grey = CreateSysBitmap(4, 4, pfY8);
  EXPECT_EQ(AssertionText([&] { d->SetBitmap(grey.Get(), false); }), u"Unsupported PixelFormat");
  // An image wholly outside the clip: no block has anything to draw.
  d->Setup(TRect{0, 0, 8, 8}, TFloatPoint{100, 100}, TFloatPoint{1, 0}, TFloatPoint{0, 1});
  d->Draw(dst.Get());
  EXPECT_EQ(PixelByte(dst.Get(), 0, 0, 0), kUntouched);
}

TEST(AffineDrawer, EdgesAndRanges) {
  TFloatRange r{1, 2};
  const struct {
    TFloatPoint A, B;
    int32_t Want;
    float Min, Max;
  } cases[] = {
      {{2, -5}, {2, 20}, 1, 2, 2},     // vertical, running down
      {{3, 20}, {3, -5}, 2, 3, 3},     // vertical, running up
      {{0, 4}, {9, 4}, 3, 0, 9},       // horizontal inside the band
      {{0, 0}, {9, 0}, 0, 0, 0},       // horizontal on the band's edge
      {{0, 0}, {16, 16}, 1, 0, 8},     // diagonal through the band
      {{0, 4}, {4, 0}, 2, 0, 4},       // diagonal running up, ends inside
  };
  for (const auto& c : cases) {
    TFloatRange out = EmptyFloatRange;
    EXPECT_EQ(EdgeBandRange(c.A, c.B, 0, 8, out), c.Want);
    if (c.Want != 0) {
      EXPECT_FLOAT_EQ(out.Min, c.Min);
      EXPECT_FLOAT_EQ(out.Max, c.Max);
    }
  }
  // An edge that misses the band leaves the range alone.
  EXPECT_EQ(EdgeBandRange(TFloatPoint{0, 10}, TFloatPoint{5, 12}, 0, 8, r), 0);
  EXPECT_EQ(r.Min, 1);
  EXPECT_THROW(EdgeBandRange(TFloatPoint{0, 0}, TFloatPoint{1, 1}, 8, 8, r), EAssertionFailed);

  TFloatRange a{0, 10};
  EXPECT_TRUE(IntersectRange(a, TFloatRange{5, 20}));
  EXPECT_EQ(a.Min, 5);
  EXPECT_EQ(a.Max, 10);
  EXPECT_FALSE(IntersectRange(a, TFloatRange{11, 12}));
  EXPECT_TRUE(IsRangeEmpty(a));
  EXPECT_TRUE(UnionRange(a, TFloatRange{3, 4}));
  EXPECT_TRUE(UnionRange(a, TFloatRange{NAN, 9}));
  EXPECT_EQ(a.Max, 4);
  EXPECT_TRUE(UnionRange(a, TFloatRange{-1, 2}));
  EXPECT_EQ(a.Min, -1);
  EXPECT_FALSE(IntersectRange(a, TFloatRange{NAN, NAN}));

  TMarkerLine line;
  line.First = 2;
  line.Count = 3;
  line.Markers.resize(3);
  SetMarkerMode(line, 0, 4, 2);
  EXPECT_EQ(line.Markers[0].Mode, 2);
  EXPECT_EQ(line.Markers[1].Mode, 2);
  EXPECT_EQ(line.Markers[2].Mode, 0);
}
