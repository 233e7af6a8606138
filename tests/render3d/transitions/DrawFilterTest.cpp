/*
 * Runs the transition draw filters over a small rectangle and compares what they draw with
 * geometry worked out by hand. A test creates a filter, calls Setup, sets DrawRect where triangles
 * are mapped, calls SetTime and then Execute against a recording controller, which fills a
 * coverage raster or keeps the list of tile calls. The order matters, because SetTime clamps to
 * the duration given to Setup. Other tests read the fields that Setup computed, or call the band
 * routines directly without a full run.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <numbers>

#include "foundation/log/kvLog.h"
#include "render3d/transitions/kvDrawFilter.h"
#include "render3d/transitions/kvRandom.h"
#include "tests/render3d/TransitionTestDoubles.h"

using namespace transtest;

namespace {

// One recorded ring, from radius R1 to R2 with the alpha running from V1 to V2. Index is −1 for
// the solid core and counts the steps of the soft edge from 0.
struct TBand {
  float R1, R2, V1, V2;
  int32_t Index;
};

// Records the bands of the soft edge.
class TBandRecorder : public TCommonFilter {
 public:
  KV_CLASS(TBandRecorder)
  TBandRecorder() : TCommonFilter(0.5f, 0.5f) {}
  std::vector<TBand> Bands;
  // A fixed radius far above the largest one passed in these tests (110), in place of one derived
  // from the rectangle.
  void Prepare() override { MaxRadius = 1000; }
  // Stores the band instead of drawing it, so DrawSoftBand can be called without a tile or a draw
  // target.
  void DrawBand(float R1, float R2, float V1, float V2, int32_t Index) override {
    Bands.push_back(TBand{R1, R2, V1, V2, Index});
  }
};

// The sides differ so that a mix-up of width and height changes the results. Right and Bottom are
// exclusive, the centre is (20, 10), and pixel centres lie at half coordinates.
const TRect kRect{0, 0, 40, 20};

// Keeps the lines written to it.
class TLinesLog : public TLog {
 public:
  KV_CLASS(TLinesLog)
  std::vector<String>* Lines = nullptr;
  // Lines is borrowed and not checked for null: set it before installing the log, and keep the
  // vector alive until the log is removed.
  void WriteLine(const String& Text) override { Lines->push_back(Text); }
};

// Sets the filter up for kRect (drawn there too), at progress P, and draws it
// through a 2 × 2 grid into a raster of kRect.
void Render(TDrawFilter* F, double P, TCoverageRaster& Raster, float Param = 0) {
  // With a duration of 1000, the time 1000 × P gives progress P; P = 0.25 is time 250.
  F->Setup(kRect, 1000, Param);
  F->DrawRect = kRect;
  F->SetTime(float(1000 * P));
  Ref<TRecordingController> c = TRecordingController::Create(kRect, 2, 2);
  // The controller holds a pointer to the caller's raster, so the result is in Raster once Execute
  // returns.
  c->Raster = &Raster;
  F->Execute(c.Get());
}

// Checks every pixel of kRect against Want: 1 covered and opaque, 0 not,
// −1 either (pixels on a curved or slanted boundary).
void ExpectCoverage(const TCoverageRaster& R, const std::function<int(int32_t, int32_t)>& Want, const char* What) {
  // Counts mismatches so that only the first five are reported; a misplaced shape would otherwise
  // add hundreds of failures.
  int wrong = 0;
  for (int32_t y = kRect.Top; y < kRect.Bottom; ++y)
    for (int32_t x = kRect.Left; x < kRect.Right; ++x) {
      const int want = Want(x, y);
      // A pixel drawn with partial alpha counts as 0, the same as an untouched one. Tests that
      // need to tell the two apart look at Covered themselves.
      const int got = R.Covered(x, y) && R.Value(x, y) > 254.5f ? 1 : 0;
      if (want >= 0 && got != want && wrong++ < 5) ADD_FAILURE() << What << ": pixel " << x << "," << y;
    }
}

}  // namespace

TEST(DrawFilter, TimeAndProgress) {
  Ref<TAlphaFilter> f = TAlphaFilter::Create();
  f->Setup(TRect{0, 0, 10, 10}, 0, 2);
  // A duration of 0 has no finite inverse. Storing 0 keeps the progress at 0 instead of producing
  // infinity or NaN.
  EXPECT_EQ(0.0, f->InvDuration);
  f->SetTime(5);
  EXPECT_EQ(0.0, f->Progress());

  f->Setup(TRect{0, 0, 10, 10}, 400, 2);
  EXPECT_EQ(1.0 / 400, f->InvDuration);
  const struct {
    float In, Want;
  } times[] = {{-1, 0}, {0, 0}, {100, 100}, {400, 400}, {401, 400}, {1e30f, 400}};
  for (const auto& t : times) {
    // The time is clamped to 0..Duration: −1 becomes 0, while 401 and 1e30 become 400.
    f->SetTime(t.In);
    EXPECT_EQ(t.Want, f->Time) << t.In;
  }
  // 1 / 2.9e-39 is about 3.45e38, just over the largest float (about 3.40e38), so the result is 0
  // for either sign.
  EXPECT_EQ(0.0, SafeInverse(2.9e-39));
  EXPECT_EQ(0.0, SafeInverse(-2.9e-39));
  EXPECT_EQ(0.5, SafeInverse(2));
}

TEST(DrawFilter, EasingTables) {
  EXPECT_EQ(0.0f, EasingX[0]);
  EXPECT_EQ(0.0f, EasingY[0]);
  // Entry 14 is 14 steps of 18.214285, which lands just short of 255. That is why the tests below
  // compare the outer alpha of a soft edge with 0 by tolerance.
  EXPECT_EQ(14.0f * 18.214285f, EasingX[14]);
  EXPECT_NEAR(254.99998, EasingX[14], 1e-5);
  EXPECT_LT(EasingX[14], 255.0f);
  const struct {
    // The curve is x² / 128 in the lower half and 255 − (255 − x)² / 128 in the upper half: 64
    // gives 4096 / 128 = 32. At 127.5 the halves disagree (127.002 against 127.998), and the
    // expected value puts the midpoint in the upper one.
    float In, Want;
  } ease[] = {{0, 0}, {64, 32}, {127.5f, 255.0f - 127.5f * 127.5f / 128.0f}, {255, 255}};
  for (const auto& e : ease) EXPECT_FLOAT_EQ(e.Want, EaseByte(e.In)) << e.In;
  EXPECT_NEAR(127.998, EaseByte(127.5f), 1e-3);
  // The Y table must equal the eased X table bit for bit, so that looking up a step and computing
  // it give the same alpha.
  for (int i = 0; i < 15; ++i) EXPECT_EQ(EaseByte(EasingX[size_t(i)]), EasingY[size_t(i)]);
}

TEST(DrawFilter, NilControllerDrawsNothing) {
  Ref<TDrawFilter> filters[] = {TAlphaFilter::Create(),        TCircleFilter::Create(0.5f, 0.5f, false),
                                THLines::Create(0, 0),         TVLines::Create(0, 0),
                                TDiagLines::Create(8, 1),      TRhombFilter::Create(0.5f, 0.5f),
                                TSquareFilter::Create(0.5f, 0.5f), TRandomFilter::Create(3, 3, 1),
                                TSlideFilter::Create(1),       TPushFilter::Create(2)};
  for (auto& f : filters) {
    f->Setup(kRect, 100, 4);
    f->SetTime(50);
    // No expectation follows: the test passes when each of the ten filters, halfway through its
    // run, returns from Execute without touching the null controller.
    f->Execute(nullptr);
  }
}

TEST(DrawFilter, SoftBand) {
  Ref<TBandRecorder> f = New<TBandRecorder>();
  f->Setup(kRect, 1000, 10);

  // At p = 0 the band is (−Param, 0): nothing.
  f->DrawSoftBand(-10, 0);
  EXPECT_TRUE(f->Bands.empty());

  // A width of 0: the core and the single last step, a hard edge.
  f->DrawSoftBand(50, 50);
  ASSERT_EQ(2u, f->Bands.size());
  EXPECT_EQ(0, f->Bands[0].R1);
  EXPECT_EQ(50, f->Bands[0].R2);
  EXPECT_EQ(255, f->Bands[0].V1);
  EXPECT_EQ(255, f->Bands[0].V2);
  EXPECT_EQ(-1, f->Bands[0].Index);
  EXPECT_EQ(50, f->Bands[1].R1);
  EXPECT_EQ(50, f->Bands[1].R2);
  EXPECT_EQ(255, f->Bands[1].V1);
  EXPECT_NEAR(0, f->Bands[1].V2, 1e-3);
  EXPECT_EQ(0, f->Bands[1].Index);

  // A < 0: the first band starts at 0 below full alpha.
  f->Bands.clear();
  f->DrawSoftBand(-10, 30);
  ASSERT_FALSE(f->Bands.empty());
  EXPECT_EQ(0, f->Bands[0].R1);
  // Radius 0 lies 10/40 of the way through the edge: 10 × 255 / 40 = 63.75 eases to about 31.75,
  // so the alpha starts near 223.25. There is no core, hence the first Index is 0.
  EXPECT_FLOAT_EQ(255 - EaseByte(10.0f * 255 / 40), f->Bands[0].V1);
  EXPECT_EQ(0, f->Bands[0].Index);

  // Steps closer than 2 pixels merge; the bands are contiguous and end at B.
  f->Bands.clear();
  f->DrawSoftBand(100, 110);
  // The 14 table steps are 10 / 14 ≈ 0.71 pixels wide, and three of them (2.14) are the first sum
  // above 2. That makes four merged steps and a last one from the remaining two.
  ASSERT_EQ(6u, f->Bands.size());  // the core and five steps
  for (size_t i = 1; i < f->Bands.size(); ++i) {
    EXPECT_EQ(int32_t(i - 1), f->Bands[i].Index);
    EXPECT_EQ(f->Bands[i - 1].R2, f->Bands[i].R1);
    if (i > 1) {
      EXPECT_EQ(f->Bands[i - 1].V2, f->Bands[i].V1);
    }
    // The last band takes whatever is left, here about 1.43 pixels, so the minimum width does not
    // apply to it.
    if (i + 1 < f->Bands.size()) {
      EXPECT_GT(f->Bands[i].R2 - f->Bands[i].R1, 2.0f);
    }
  }
  EXPECT_NEAR(110, f->Bands.back().R2, 1e-3);
  EXPECT_NEAR(0, f->Bands.back().V2, 1e-3);
}

TEST(DrawFilter, MappedTriangleMovesIntoDrawRect) {
  Ref<TBandRecorder> f = New<TBandRecorder>();
  f->Setup(TRect{0, 0, 100, 100}, 1000, 0);
  // Mapping from Rect to DrawRect scales x by 50 / 100 and y by 100 / 100, then adds the new
  // origin: (50, 50) becomes (10 + 25, 20 + 50) = (35, 70).
  f->DrawRect = TRect{10, 20, 60, 120};
  Ref<TRecordingController> c = TRecordingController::Create(TRect{0, 0, 100, 100});
  // DrawMappedTriangle passes its result to this target, so it has to be bound first, and the
  // controller that supplies the tile is held in c while it is in use.
  f->DrawTriangleTarget = TDrawTriangleProc::Of<&TEffTile::DrawTriangle>(c->GetTile(0, 0));
  f->DrawMappedTriangle(MakeTriVertex(0, 0, 1), MakeTriVertex(100, 100, 2), MakeTriVertex(50, 50, 3));
  ASSERT_EQ(1u, c->Calls.size());
  const std::vector<TTriVertex>& v = c->Calls[0].V;
  EXPECT_FLOAT_EQ(10, v[0].X);
  EXPECT_FLOAT_EQ(20, v[0].Y);
  EXPECT_FLOAT_EQ(60, v[1].X);
  EXPECT_FLOAT_EQ(120, v[1].Y);
  EXPECT_FLOAT_EQ(35, v[2].X);
  EXPECT_FLOAT_EQ(70, v[2].Y);
  // The values belong to the vertices and not to their position, so the mapping must leave them
  // alone.
  EXPECT_EQ(1, v[0].Value);
  EXPECT_EQ(2, v[1].Value);
  EXPECT_EQ(3, v[2].Value);
}

TEST(DrawFilter, CrossFade) {
  for (const auto& [p, want] : {std::pair{0.0, 0.0f}, std::pair{0.5, 127.5f}, std::pair{1.0, 255.0f}}) {
    TCoverageRaster r(kRect.Left, kRect.Top, 40, 20);
    Ref<TAlphaFilter> f = TAlphaFilter::Create();
    Render(f.Get(), p, r);
    for (int32_t y = 0; y < 20; ++y)
      for (int32_t x = 0; x < 40; ++x) {
        // Even at p = 0 the rectangle is drawn, with alpha 0. The mosaic differs: it leaves its
        // pixels uncovered that early.
        ASSERT_TRUE(r.Covered(x, y)) << x << "," << y;
        ASSERT_FLOAT_EQ(want, r.Value(x, y)) << p << " " << x << "," << y;
      }
  }
}

TEST(DrawFilter, LinesWipe) {
  const struct {
    const char* Name;
    Ref<TDrawFilter> Filter;
    std::function<bool(int32_t, int32_t)> Want;
  } cases[] = {
      {"hlines from the left", THLines::Create(0, 0), [](int32_t x, int32_t) { return x < 20; }},
      {"hlines from the right", THLines::Create(1, 0), [](int32_t x, int32_t) { return x >= 20; }},
      {"hlines from the middle", THLines::Create(0.5f, 0.5f), [](int32_t x, int32_t) { return x >= 10 && x < 30; }},
      {"vlines from the top", TVLines::Create(0, 0), [](int32_t, int32_t y) { return y < 10; }},
      {"vlines from the bottom", TVLines::Create(0, 1), [](int32_t, int32_t y) { return y >= 10; }},
  };
  for (const auto& c : cases) {
    TCoverageRaster r(kRect.Left, kRect.Top, 40, 20);
    // Param is 0, so the edge is hard. At half time a wipe from one side has crossed 40 / 2 = 20
    // columns, and one from the middle has gone 20 / 2 = 10 each way, covering x from 10 to 29.
    Render(c.Filter.Get(), 0.5, r);
    ExpectCoverage(r, c.Want, c.Name);
  }
}

TEST(DrawFilter, DiagonalCorners) {
  // Early in the transition only the starting corner is covered.
  const struct {
    int32_t Corner;
    int32_t X, Y;  // the starting corner's pixel
  } cases[] = {{1, 0, 0}, {2, 39, 19}, {3, 0, 19}, {4, 39, 0}};
  for (const auto& c : cases) {
    Ref<TDiagLines> f = TDiagLines::Create(10, c.Corner);
    TCoverageRaster r(kRect.Left, kRect.Top, 40, 20);
    Render(f.Get(), 0.1, r);
    EXPECT_TRUE(r.Covered(c.X, c.Y) && r.Value(c.X, c.Y) > 254.5f) << c.Corner;
    // Counts touched pixels so that the distance check cannot pass on an empty raster. Its bound
    // of 7 has slack: a pixel centre inside the edge has index distances that add up to 5 at most.
    int covered = 0;
    for (int32_t y = 0; y < 20; ++y)
      for (int32_t x = 0; x < 40; ++x)
        if (r.Covered(x, y) && r.Value(x, y) > 0) {
          ++covered;
          // Within 6 pixels (W + H = 60, p = 0.1) of the corner, along the diagonal.
          EXPECT_LE(std::abs(x - c.X) + std::abs(y - c.Y), 7) << c.Corner << ": " << x << "," << y;
        }
    EXPECT_GT(covered, 0);
  }
  // Mode 8 spreads both ways from the centre diagonal through (30, 0) and (10, 20).
  Ref<TDiagLines> f = TDiagLines::Create(8, 2);
  EXPECT_FALSE(f->Reverse);
  TCoverageRaster r(kRect.Left, kRect.Top, 40, 20);
  Render(f.Get(), 0.25, r);  // MaxRadius 30, r = 7.5
  ExpectCoverage(
      r,
      [](int32_t x, int32_t y) {
        // The two half-pixel offsets add up to 1, so d is a whole number here. No centre lies
        // exactly 7.5 away, and each pixel gets a definite answer.
        const double d = std::fabs((x + 0.5) + (y + 0.5) - 30);
        return d < 7.5 ? 1 : d > 7.5 ? 0 : -1;
      },
      "mode 8");
  // In mode 8 the corner number selects the direction as well as the slant: 1 and 3 run reversed,
  // 2 does not.
  EXPECT_TRUE(TDiagLines::Create(8, 1)->Reverse);
  EXPECT_TRUE(TDiagLines::Create(8, 3)->Reverse);
  EXPECT_TRUE(TDiagLines::Create(8, 3)->Flip);
  // A mode that has no diagonal kind falls back to Kind 0 with both switches off.
  Ref<TDiagLines> none = TDiagLines::Create(5, 1);
  EXPECT_EQ(0, none->Kind);
  EXPECT_FALSE(none->Flip);
  EXPECT_FALSE(none->Reverse);
}

TEST(DrawFilter, CircleRings) {
  Ref<TCircleFilter> inside = TCircleFilter::Create(0.5f, 0.5f, false);
  inside->Setup(kRect, 1000, 0);
  // Setup chooses 128 segments and no offset for a centre inside the rectangle; the outside centre
  // below gets 256.
  EXPECT_EQ(128, inside->Segments);
  EXPECT_EQ(0, inside->Offset);

  // Centre 20 pixels left of the rectangle: rings start at its left edge.
  Ref<TCircleFilter> f = TCircleFilter::Create(-0.5f, 0.5f, false);
  TCoverageRaster r(kRect.Left, kRect.Top, 40, 20);
  Render(f.Get(), 0.2, r);
  EXPECT_EQ(256, f->Segments);
  EXPECT_FLOAT_EQ(20, f->Offset);
  // The right-hand corners are √(60² + 10²) ≈ 60.83 from the centre (−20, 10). The rings only have
  // to travel the last 40.83 of that, so at p = 0.2 the edge stands at 20 + 8.17 = 28.17.
  const double far = std::sqrt(60.0 * 60 + 10 * 10);
  EXPECT_FLOAT_EQ(float(far - 20), f->MaxRadius);
  const double reach = 20 + (far - 20) * 0.2;
  ExpectCoverage(
      r,
      [&](int32_t x, int32_t y) {
        const double d = std::hypot(x + 0.5 + 20, y + 0.5 - 10);
        return d < reach - 0.3 ? 1 : d > reach + 0.3 ? 0 : -1;
      },
      "circle");
  for (int32_t y = 0; y < 20; ++y)
    for (int32_t x = 0; x < 40; ++x)
      if (std::hypot(x + 0.5 + 20, y + 0.5 - 10) > reach + 0.3) {
        // Stricter than ExpectCoverage, which would accept triangles of alpha 0 here: beyond the
        // edge nothing may be drawn at all.
        EXPECT_FALSE(r.Covered(x, y)) << x << "," << y;
      }
}

TEST(DrawFilter, CircleStripClosesExactly) {
  Ref<TRecordingController> c = TRecordingController::Create(kRect);
  for (const float r1 : {10.0f, 0.0f}) {
    for (const int32_t index : {0, 1}) {
      Ref<TCircleFilter> f = TCircleFilter::Create(0.5f, 0.5f, false);
      f->Setup(kRect, 1000, 0);
      f->DrawRect = kRect;
      f->DrawTriangleTarget = TDrawTriangleProc::Of<&TEffTile::DrawTriangle>(c->GetTile(0, 0));
      // The four combinations share one controller, so the calls of the previous one have to go
      // first.
      c->Calls.clear();
      f->DrawBand(r1, 20, 255, 0, index);
      const auto tris = c->CallsOf(TCallKind::Draw);
      // A disc (r1 = 0) is drawn as the fan of the outer-advancing triangles.
      ASSERT_EQ(r1 > 0 ? 128u : 64u, tris.size()) << r1 << " " << index;
      // The last triangle ends exactly on the vertex the ring started with;
      // a disc whose last triangle was skipped ends at 2π instead.
      const TTriVertex& end = tris.back().V[2];
      // The band runs from alpha 255 at r1 to 0 at radius 20. An end value of 255 therefore marks
      // an inner vertex, to be compared with the inner start V[0]; otherwise the outer start V[1]
      // is the match.
      const TTriVertex& start = end.Value == 255 ? tris.front().V[0] : tris.front().V[1];
      if (r1 > 0 || index == 0) {
        // Exact equality is needed because sin(2π) is not exactly 0 in floating point. Computing
        // the closing vertex afresh could leave a hairline gap against the first one.
        EXPECT_EQ(start.X, end.X) << r1 << " " << index;
        EXPECT_EQ(start.Y, end.Y) << r1 << " " << index;
      } else {
        EXPECT_NEAR(start.X, end.X, 1e-4);
        EXPECT_NEAR(start.Y, end.Y, 1e-4);
      }
    }
  }
}

TEST(DrawFilter, DiagonalOffsetsUseIntegerHalves) {
  Ref<TDiagLines> f = TDiagLines::CreateKind(1, false);
  f->Setup(TRect{0, 0, 40, 21}, 1000, 2);
  EXPECT_EQ(30, f->TopOffset);  // (40 + 21) div 2
  // The centre diagonal x + y = 30 meets the bottom edge at 30 − 21 = 9. A floating-point half
  // would give 30.5 and 9.5. MaxRadius below adds the soft edge: 30 + 2.
  EXPECT_EQ(9, f->BottomOffset);
  EXPECT_EQ(32, f->MaxRadius);
  Ref<TDiagLines> flipped = TDiagLines::CreateKind(2, true);
  flipped->Setup(TRect{0, 0, 40, 21}, 1000, 2);
  EXPECT_EQ(40, flipped->TopOffset);
  EXPECT_EQ(61, flipped->BottomOffset);
  // The full run of 40 + 21 plus the soft edge of 2.
  EXPECT_EQ(63, flipped->MaxRadius);
}

TEST(DrawFilter, RhombAndSquareGrowFromTheCentre) {
  Ref<TRhombFilter> rhomb = TRhombFilter::Create(0.5f, 0.5f);
  TCoverageRaster r(kRect.Left, kRect.Top, 40, 20);
  Render(rhomb.Get(), 0.5, r);
  EXPECT_FLOAT_EQ(30, rhomb->MaxRadius);  // 20 + 10
  ExpectCoverage(
      r,
      [](int32_t x, int32_t y) {
        // Half of MaxRadius is 15. The distances are whole numbers, so some pixel centres fall
        // exactly on the slanted edge and are left undecided.
        const double d = std::fabs(x + 0.5 - 20) + std::fabs(y + 0.5 - 10);
        return d < 15 ? 1 : d > 15 ? 0 : -1;
      },
      "rhomb");

  Ref<TSquareFilter> square = TSquareFilter::Create(0.5f, 0.5f);
  TCoverageRaster s(kRect.Left, kRect.Top, 40, 20);
  Render(square.Get(), 0.5, s);
  EXPECT_FLOAT_EQ(20, square->MaxRadius);
  // Aspect is height over width, 20 / 40, and scales the vertical reach: at radius 10 the shape
  // extends 10 pixels sideways but 5 up and down.
  EXPECT_DOUBLE_EQ(0.5, square->Aspect);
  ExpectCoverage(
      s, [](int32_t x, int32_t y) { return std::fabs(x + 0.5 - 20) < 10 && std::fabs(y + 0.5 - 10) < 5; },
      "square");

  // Centre diagonally outside: the smaller of the two distances.
  Ref<TSquareFilter> outside = TSquareFilter::Create(-0.25f, -0.5f);  // (−10, −10)
  outside->Setup(kRect, 1000, 0);
  EXPECT_FLOAT_EQ(10, outside->Offset);  // min(10, 10 × 2)
  EXPECT_FLOAT_EQ(40, outside->MaxRadius);
  Ref<TRhombFilter> rhombOutside = TRhombFilter::Create(-0.25f, -0.5f);
  rhombOutside->Setup(kRect, 1000, 0);
  // The rhomb adds the two distances: 10 + 10 = 20 to the near corner and 50 + 30 = 80 to the far
  // one, which leaves 60 to travel.
  EXPECT_FLOAT_EQ(20, rhombOutside->Offset);
  EXPECT_FLOAT_EQ(60, rhombOutside->MaxRadius);
}

TEST(DrawFilter, MosaicFadesAllCellsTogetherWithoutSpread) {
  Ref<TRandomFilter> f = TRandomFilter::Create(4, 3, 1234);
  // Has to be set before Render, since the delays in Cells are drawn from it when the filter is
  // set up.
  f->Spread = 0;
  TCoverageRaster r(kRect.Left, kRect.Top, 40, 20);
  Render(f.Get(), 0.5, r);
  for (const auto& col : f->Cells)
    for (int32_t d : col) EXPECT_EQ(0, d);
  for (int32_t y = 0; y < 20; ++y)
    for (int32_t x = 0; x < 40; ++x) {
      ASSERT_TRUE(r.Covered(x, y));
      ASSERT_EQ(127.0f, r.Value(x, y));  // 256 × 0.5 − 1
    }
  // Before 256 × p reaches 1 nothing is drawn.
  TCoverageRaster early(kRect.Left, kRect.Top, 40, 20);
  // 256 × 0.003 = 0.768, still below 1.
  Render(f.Get(), 0.003, early);
  for (int32_t y = 0; y < 20; ++y)
    for (int32_t x = 0; x < 40; ++x) ASSERT_FALSE(early.Covered(x, y));
}

TEST(DrawFilter, MosaicSeedGivesThePattern) {
  Ref<TRandomFilter> a = TRandomFilter::Create(5, 4, 99);
  Ref<TRandomFilter> b = TRandomFilter::Create(5, 4, 99);
  Ref<TRandomFilter> other = TRandomFilter::Create(5, 4, 100);
  for (auto* f : {a.Get(), b.Get(), other.Get()}) {
    f->Spread = 5;
    f->Setup(kRect, 1000, 0);
  }
  EXPECT_EQ(a->Cells, b->Cells);
  EXPECT_NE(a->Cells, other->Cells);
  // Rows outer, columns inner, one draw each from the start state.
  SetRandomSeed(99);
  for (int32_t row = 0; row < 4; ++row)
    for (int32_t col = 0; col < 5; ++col) {
      // With a Spread of 5 the delays lie in 0..499. The seed is set right before the loop so that
      // the first draw belongs to cell (0, 0); swapping the loops would pair draws with the wrong
      // cells, although Cells is indexed by column first.
      const int32_t d = RandomBelow(500);
      EXPECT_EQ(d, a->Cells[size_t(col)][size_t(row)]);
      EXPECT_GE(d, 0);
      EXPECT_LT(d, 500);
    }
}

TEST(DrawFilter, MosaicCapIsLoggedOnce) {
  std::vector<String> lines;
  Ref<TLinesLog> log = New<TLinesLog>();
  log->Lines = &lines;
  // Detach gives up this reference to the installed log. The log still writes into the local
  // vector, so it is removed again before the vector goes out of scope.
  SetLog(log.Detach());
  TRandomFilter::Create(5000, 5000, 1);
  // 1000 columns is exactly the cap and logs nothing. The call before exceeds it in both
  // directions and still writes a single line.
  TRandomFilter::Create(1000, 3, 1);
  SetLog(nullptr);
  ASSERT_EQ(1u, lines.size());
  EXPECT_NE(String::npos, lines[0].find(u"5000, 5000"));
}

TEST(DrawFilter, MosaicGridFromBadCounts) {
  const struct {
    int32_t Cols, Rows, WantCols, WantRows;
  } cases[] = {{0, 3, 0, 3}, {3, 0, 3, 0}, {-1, 3, 0, 3}, {INT32_MIN, -7, 0, 0}, {5000, 2, 1000, 2}, {2, INT32_MAX, 2, 1000}};
  for (const auto& c : cases) {
    Ref<TRandomFilter> f = TRandomFilter::Create(c.Cols, c.Rows, 5);
    // Counts are clamped to 0..1000: INT32_MIN and −7 become 0, 5000 and INT32_MAX become 1000.
    EXPECT_EQ(c.WantCols, f->Cols);
    EXPECT_EQ(c.WantRows, f->Rows);
    f->Spread = 1000;
    TCoverageRaster r(kRect.Left, kRect.Top, 40, 20);
    // A grid without cells must leave the raster untouched; for the capped grids it is enough that
    // the render completes.
    Render(f.Get(), 1.0, r);
    if (c.WantCols == 0 || c.WantRows == 0) {
      for (int32_t y = 0; y < 20; ++y)
        for (int32_t x = 0; x < 40; ++x) ASSERT_FALSE(r.Covered(x, y));
    }
  }
}

TEST(DrawFilter, SlideAndPush) {
  const struct {
    int32_t Direction;
    double P;
    float DX, DY;
  } cases[] = {{1, 0.5, -20, 0}, {1, 1, 0, 0}, {2, 0, 40, 0}, {2, 0.5, 20, 0},
               {3, 0.5, 0, -10}, {4, 0.25, 0, 15}, {4, 1, 0, 0}};
  for (const auto& c : cases) {
    for (bool push : {false, true}) {
      // Both filters move the incoming picture alike and share the table. The shift is (1 − p) of
      // the width or height: direction 4 at 0.25 gives 20 × 0.75 = 15.
      Ref<TDrawFilter> f = push ? Ref<TDrawFilter>(TPushFilter::Create(c.Direction))
                                : Ref<TDrawFilter>(TSlideFilter::Create(c.Direction));
      EXPECT_TRUE(f->ExtendEdges);
      f->Setup(kRect, 1000, 0);
      f->DrawRect = kRect;
      f->SetTime(float(1000 * c.P));
      Ref<TRecordingController> ctl = TRecordingController::Create(kRect, 2, 1);
      f->Execute(ctl.Get());
      const auto ex = ctl->CallsOf(TCallKind::DrawEx);
      // Two cells with two triangles each.
      ASSERT_EQ(4u, ex.size());
      EXPECT_EQ(2u, ctl->CallsOf(TCallKind::Begin).size());
      for (const TTileCall& call : ex)
        for (size_t i = 0; i < 3; ++i) {
          EXPECT_EQ(255, call.V[i].Value);
          EXPECT_FLOAT_EQ(call.V[i].X + c.DX, call.Dst[i].X) << c.Direction << " " << c.P;
          EXPECT_FLOAT_EQ(call.V[i].Y + c.DY, call.Dst[i].Y) << c.Direction << " " << c.P;
        }
    }
  }
  // A cell outside the clip rectangle is not opened.
  Ref<TSlideFilter> s = TSlideFilter::Create(1);
  s->Setup(kRect, 1000, 0);
  Ref<TRecordingController> ctl = TRecordingController::Create(kRect, 2, 1);
  // The clip ends at x = 20, where the second cell begins, so only the first cell is opened and
  // its two triangles drawn.
  ctl->ClipRect = TRect{0, 0, 20, 20};
  s->Execute(ctl.Get());
  EXPECT_EQ(1u, ctl->CallsOf(TCallKind::Begin).size());
  EXPECT_EQ(2u, ctl->CallsOf(TCallKind::DrawEx).size());
}

TEST(DrawFilter, PushInvertTwiceRestores) {
  for (int32_t d = 1; d <= 4; ++d) {
    Ref<TPushFilter> f = TPushFilter::Create(d);
    f->Setup(kRect, 1000, 0);
    f->SetTime(300);
    // Inverting mirrors the time, 1000 − 300 = 700, and swaps direction 1 with 2 and 3 with 4. A
    // second call therefore undoes both changes.
    f->Invert();
    EXPECT_EQ(700, f->Time);
    EXPECT_EQ(d % 2 == 1 ? d + 1 : d - 1, f->Direction);
    f->Invert();
    EXPECT_EQ(300, f->Time);
    EXPECT_EQ(d, f->Direction);
  }
}

TEST(DrawFilter, Geometry) {
  const TRect r{0, 0, 40, 20};
  // The distance is 0 inside and on the border, the straight gap beside an edge, and the diagonal
  // off a corner: (43, 24) is 3 and 4 away, which gives 5.
  const struct {
    float X, Y, Want;
  } cases[] = {{10, 10, 0}, {0, 20, 0}, {-5, 10, 5}, {50, 10, 10}, {20, -3, 3}, {20, 27, 7}, {-3, -4, 5}, {43, 24, 5}};
  for (const auto& c : cases) EXPECT_FLOAT_EQ(c.Want, DistanceToRect(c.X, c.Y, r)) << c.X << "," << c.Y;
  EXPECT_FLOAT_EQ(5, PointDistance(TFloatPoint{1, 1}, TFloatPoint{4, 5}));
  EXPECT_FLOAT_EQ(25, SqrDistance(TFloatPoint{1, 1}, TFloatPoint{4, 5}));
  // Angles turn from +x towards +y, so π/2 lands 5 below the centre. X gets a tolerance because
  // cos(π/2) is not exactly 0 in floating point.
  const TTriVertex v = PolarVertex(TFloatPoint{10, 20}, 5, std::numbers::pi / 2, 7);
  EXPECT_NEAR(10, v.X, 1e-5);
  EXPECT_FLOAT_EQ(25, v.Y);
  EXPECT_EQ(7, v.Value);
}
