/*
 * Runs two 3D transitions against a controller that records its calls instead of painting, then
 * compares flat source vertices (V) with their mapped places (V3). The overturn turns the picture
 * about its middle and darkens it towards half way; the two-slides effect swings an incoming and
 * an outgoing slide past one another. The second effect keeps a call count, so two runs on the
 * same object make up one picture, and their order matters. The picture is 40 by 20 and the
 * duration 1000, which keeps the expected numbers easy to work out by hand.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "foundation/runtime/kxExceptions.h"
#include "render3d/transitions/kvDrawFilter2.h"
#include "tests/render3d/TransitionTestDoubles.h"

using namespace transtest;

namespace {

constexpr double kPi = std::numbers::pi;
const TRect kRect{0, 0, 40, 20};

// P is the fraction of the duration, so 0.25 sets time 250. A new controller per run means the
// recorded calls come from a single Execute, while the effect itself carries its state on to the
// next run.
template <class F>
Ref<TRecordingController> RunAt(F* Filter, double P, int32_t Cols = 2, int32_t Rows = 2) {
  Ref<TRecordingController> c = TRecordingController::Create(kRect, Cols, Rows);
  Filter->SetTime(float(1000 * P));
  Filter->Execute(c.Get());
  return c;
}

// The 0.5 is the depth factor used in the depth test below. DrawRect starts as the whole picture;
// a test that wants tiles left out narrows it afterwards.
Ref<TOverturnEffect> MakeOverturn(int32_t Direction, bool Symmetric = false, bool Eased = false) {
  Ref<TOverturnEffect> f = TOverturnEffect::Create(Direction, 0.5f, Symmetric, Eased);
  f->Setup(kRect, 1000, 0);
  f->DrawRect = kRect;
  return f;
}

bool SameColor(const TFColorA& A, const TFColorA& B) { return A.R == B.R && A.G == B.G && A.B == B.B && A.A == B.A; }

}  // namespace

TEST(Overturn, Ease) {
  EXPECT_EQ(0.0f, EaseInOutQuad(0));
  // The first half follows 2p², so 0.25 gives 0.125; the second half mirrors it as 1 - 2(1 - p)²,
  // so 0.75 gives 0.875. These values are exact in binary, hence the comparison without a
  // tolerance.
  EXPECT_EQ(0.125f, EaseInOutQuad(0.25f));
  EXPECT_EQ(0.5f, EaseInOutQuad(0.5f));
  EXPECT_EQ(0.875f, EaseInOutQuad(0.75f));
  EXPECT_EQ(1.0f, EaseInOutQuad(1));
  for (const TFColorA& c : OverturnBlack) EXPECT_TRUE(SameColor(TFColorA{0, 0, 0, 255}, c));
}

TEST(Overturn, FlatAtBothEndsEdgeOnHalfWay) {
  for (int32_t d = 1; d <= 4; ++d)
    for (const bool symmetric : {false, true}) {
      SCOPED_TRACE(testing::Message() << "direction " << d << " symmetric " << symmetric);
      Ref<TOverturnEffect> f = MakeOverturn(d, symmetric);
      // The symmetric variants are stored as directions 5 to 8, so symmetric with direction 2
      // reads back as 6.
      EXPECT_EQ(d + (symmetric ? 4 : 0), f->Direction);
      EXPECT_TRUE(f->ExtendEdges);
      for (const double p : {0.0, 1.0}) {
        Ref<TRecordingController> c = RunAt(f.Get(), p);
        const auto draws = c->CallsOf(TCallKind::Draw3D);
        // Four tiles of two triangles each.
        ASSERT_EQ(8u, draws.size());
        for (const TTileCall& call : draws)
          for (size_t k = 0; k < 3; ++k) {
            EXPECT_NEAR(call.V[k].X, call.V3[k].X, 1e-4);
            EXPECT_NEAR(call.V[k].Y, call.V3[k].Y, 1e-4);
            EXPECT_NEAR(0, call.V3[k].Z, 1e-4);
            EXPECT_EQ(255.0f, call.V[k].Value);
          }
      }
      Ref<TRecordingController> c = RunAt(f.Get(), 0.5);
      // Directions 1 and 2 turn about the upright middle line, so edge on, X collapses to 40 / 2 =
      // 20; 3 and 4 turn about the level one, and Y collapses to 10. Brightness is then at its low
      // of 100, against 255 when flat.
      const bool vertical = d <= 2;
      for (const TTileCall& call : c->CallsOf(TCallKind::Draw3D))
        for (size_t k = 0; k < 3; ++k) {
          EXPECT_NEAR(vertical ? 20 : 10, vertical ? call.V3[k].X : call.V3[k].Y, 1e-4);
          EXPECT_EQ(100.0f, call.V[k].Value);
        }
    }
}

TEST(Overturn, DepthOfTheTurningEdges) {
  // A quarter turn: |b| = 0.5 × sin(π/4) × half size.
  const double b = 0.5 * std::sin(kPi / 4) * 20;
  for (const int32_t d : {1, 2}) {
    // A single tile has its vertices on the picture's outer edges, where the depth is extreme. The
    // temporary effect lives until the end of this statement, which is long enough because the
    // controller keeps the recorded calls.
    Ref<TRecordingController> c = RunAt(MakeOverturn(d).Get(), 0.25, 1, 1);
    double lo = 1e9, hi = -1e9;
    for (const TTileCall& call : c->CallsOf(TCallKind::Draw3D))
      for (const TTriVertex3D& v : call.V3) {
        lo = std::min(lo, double(v.Z));
        hi = std::max(hi, double(v.Z));
      }
    EXPECT_NEAR(0, lo, 1e-4) << d;  // the nearer edge stays in the picture plane
    EXPECT_NEAR(2 * b, hi, 1e-3) << d;
  }
  // The symmetric form is not pushed back behind the picture plane, so its depth runs from -b to b
  // around the turning line.
  Ref<TRecordingController> c = RunAt(MakeOverturn(1, true).Get(), 0.25, 1, 1);
  double lo = 1e9, hi = -1e9;
  for (const TTileCall& call : c->CallsOf(TCallKind::Draw3D))
    for (const TTriVertex3D& v : call.V3) {
      lo = std::min(lo, double(v.Z));
      hi = std::max(hi, double(v.Z));
    }
  EXPECT_NEAR(-b, lo, 1e-3);  // one edge comes forward
  EXPECT_NEAR(b, hi, 1e-3);
}

TEST(Overturn, EasedBrightness) {
  Ref<TRecordingController> c = RunAt(MakeOverturn(3, false, true).Get(), 0.25, 1, 1);
  const auto draws = c->CallsOf(TCallKind::Draw3D);
  ASSERT_FALSE(draws.empty());
  // Easing turns 0.25 into 0.125 before the angle is taken: cos(π/8) × 155 + 100 is about 243.2,
  // and brightness is rounded to 243. Without easing the cosine would be that of π/4.
  EXPECT_EQ(float(std::nearbyint(std::cos(kPi * 0.125) * 155 + 100)), draws[0].V[0].Value);
}

TEST(Overturn, TilesOutsideTheDrawRectGetOnlyTheBackground) {
  Ref<TOverturnEffect> f = MakeOverturn(1);
  // Covers just the left column of the 2 by 2 grid. The background still fills all four tiles with
  // two triangles each, 8 in total, while the picture is drawn in two tiles, giving 4.
  f->DrawRect = TRect{0, 0, 20, 20};
  Ref<TRecordingController> c = RunAt(f.Get(), 0.3);
  int fills = 0;
  for (const TTileCall& call : c->Calls) {
    if (call.Kind == TCallKind::Fill) {
      ++fills;
      for (const TFColorA& col : call.Colors) EXPECT_TRUE(SameColor(TFColorA{0, 0, 0, 255}, col));
    }
    if (call.Kind == TCallKind::Draw3D) {
      EXPECT_EQ(0, call.Cell.X);
    }
  }
  EXPECT_EQ(8, fills);
  EXPECT_EQ(4u, c->CallsOf(TCallKind::Draw3D).size());
}

TEST(Overturn, BadDirectionAssertsAfterTheBackground) {
  // Create and Setup accept the bad direction; it is caught in Execute, when the 8 background
  // triangles are already out.
  Ref<TOverturnEffect> f = MakeOverturn(9);
  Ref<TRecordingController> c = TRecordingController::Create(kRect, 2, 2);
  f->SetTime(100);
  EXPECT_THROW(f->Execute(c.Get()), EAssertionFailed);
  EXPECT_EQ(8u, c->CallsOf(TCallKind::Fill).size());
  EXPECT_TRUE(c->CallsOf(TCallKind::Draw3D).empty());
}

// ---------------------------------------------------------------------------

namespace {

// The arguments after the direction are the depth factor 0.5, the sideways shift as a share of the
// picture size 0.2, and the tilt in degrees. A tilt of 0 leaves pure shifts, which the tests can
// check vertex by vertex.
Ref<TTwoSlidesEffect> MakeTwo(int32_t Direction, float Tilt = 30) {
  Ref<TTwoSlidesEffect> f = TTwoSlidesEffect::Create(Direction, 0.5f, 0.2f, Tilt);
  f->Setup(kRect, 1000, 0);
  f->DrawRect = kRect;
  return f;
}

// The first two mapped triangles of a call list: the slide itself.
std::vector<TTileCall> SlideCalls(const TRecordingController& C) {
  std::vector<TTileCall> out;
  const auto draws = C.CallsOf(TCallKind::Draw3D);
  for (size_t i = 0; i < draws.size() && i < 2; ++i) out.push_back(draws[i]);
  return out;
}

}  // namespace

TEST(TwoSlides, StartPlacesBothSlides) {
  Ref<TTwoSlidesEffect> f = MakeTwo(1, 0);
  EXPECT_TRUE(f->ExtendEdges);
  // These two runs must stay in this order on the same effect, since the call count decides which
  // slide a run draws. The slide lying deeper comes first, so at the start that is the incoming
  // one, 0.5 × 20 = 10 behind the picture plane.
  Ref<TRecordingController> first = RunAt(f.Get(), 0, 1, 1);   // the incoming slide, t = 1
  Ref<TRecordingController> second = RunAt(f.Get(), 0, 1, 1);  // the outgoing slide, t = 0
  for (const TTileCall& call : SlideCalls(*first))
    for (size_t k = 0; k < 3; ++k) {
      EXPECT_NEAR(10, call.V3[k].Z, 1e-4);  // DepthFactor × H
      EXPECT_NEAR(call.V[k].X, call.V3[k].X, 1e-4);
    }
  for (const TTileCall& call : SlideCalls(*second))
    for (size_t k = 0; k < 3; ++k) {
      EXPECT_EQ(0.0f, call.V3[k].Z);
      EXPECT_EQ(call.V[k].X, call.V3[k].X);
      EXPECT_EQ(call.V[k].Y, call.V3[k].Y);
    }

  // With a tilt the incoming slide's far edge goes deeper by x sin(tilt).
  Ref<TTwoSlidesEffect> tilted = MakeTwo(1, 30);
  Ref<TRecordingController> c = RunAt(tilted.Get(), 0, 1, 1);
  // sin 30° is 0.5, so the left edge stays at depth 10 and the right edge, at X = 40, goes to 10 +
  // 20 = 30.
  for (const TTileCall& call : SlideCalls(*c))
    for (size_t k = 0; k < 3; ++k) EXPECT_NEAR(10 + call.V[k].X * 0.5, call.V3[k].Z, 1e-3);
}

TEST(TwoSlides, HalfWaySwingsToOppositeSides) {
  const struct {
    int32_t Direction;
    double Dx, Dy;  // the outgoing slide's sideways shift
  } rows[] = {{1, 8, 0}, {2, -8, 0}, {3, 0, 4}, {4, 0, -4}};
  // The shift is 0.2 of the size along the direction's axis, 0.2 × 40 = 8 or 0.2 × 20 = 4, and the
  // incoming slide takes it with the opposite sign. Both slides are then half of the full depth
  // away, 5. From half way on the drawing order is swapped, so the first run yields the outgoing
  // slide.
  for (const auto& row : rows) {
    Ref<TTwoSlidesEffect> f = MakeTwo(row.Direction, 0);
    Ref<TRecordingController> first = RunAt(f.Get(), 0.5, 1, 1);   // late: the outgoing slide first
    Ref<TRecordingController> second = RunAt(f.Get(), 0.5, 1, 1);  // then the incoming one
    for (const TTileCall& call : SlideCalls(*first))
      for (size_t k = 0; k < 3; ++k) {
        EXPECT_NEAR(call.V[k].X + row.Dx, call.V3[k].X, 1e-4) << row.Direction;
        EXPECT_NEAR(call.V[k].Y + row.Dy, call.V3[k].Y, 1e-4) << row.Direction;
        EXPECT_NEAR(5, call.V3[k].Z, 1e-4);
      }
    for (const TTileCall& call : SlideCalls(*second))
      for (size_t k = 0; k < 3; ++k) {
        EXPECT_NEAR(call.V[k].X - row.Dx, call.V3[k].X, 1e-4) << row.Direction;
        EXPECT_NEAR(call.V[k].Y - row.Dy, call.V3[k].Y, 1e-4) << row.Direction;
        EXPECT_NEAR(5, call.V3[k].Z, 1e-4);
      }
  }
}

TEST(TwoSlides, BackgroundOnOddCallsAndReflections) {
  for (int32_t d = 1; d <= 4; ++d) {
    Ref<TTwoSlidesEffect> f = MakeTwo(d);
    f->DrawRect = TRect{0, 0, 20, 20};  // the right column lies outside
    Ref<TRecordingController> first = RunAt(f.Get(), 0.3);
    Ref<TRecordingController> second = RunAt(f.Get(), 0.3);
    EXPECT_EQ(8u, first->CallsOf(TCallKind::Fill).size());
    EXPECT_TRUE(second->CallsOf(TCallKind::Fill).empty());
    // Sideways directions add a mirrored copy below the slide, two more triangles per tile; the up
    // and down directions have none. With two of the four tiles inside DrawRect that makes 8 or 4
    // draws per run.
    const size_t perTile = d <= 2 ? 4 : 2;
    EXPECT_EQ(2 * perTile, first->CallsOf(TCallKind::Draw3D).size()) << d;
    EXPECT_EQ(2 * perTile, second->CallsOf(TCallKind::Draw3D).size()) << d;
    for (const TTileCall& call : first->CallsOf(TCallKind::Draw3D)) EXPECT_EQ(0, call.Cell.X);
  }
  // A new effect starts at 0, so its first Execute is an odd call and paints the background; the
  // second must leave it alone or it would cover the first slide.
  EXPECT_EQ(0, MakeTwo(1)->CallCount);
}

TEST(TwoSlides, ReflectionFadesAwayFromTheSlide) {
  Ref<TTwoSlidesEffect> f = MakeTwo(1, 0);
  Ref<TRecordingController> c = RunAt(f.Get(), 0.3, 1, 1);
  const auto draws = c->CallsOf(TCallKind::Draw3D);
  ASSERT_EQ(4u, draws.size());
  // The reflection uses the source picture from 33% of the height down to the bottom. Its
  // brightness falls from 192 - 64 = 128 at the bottom edge, where it touches the slide, to about
  // 0 at Y = 6.6.
  const double ymin = 0.33 * 20;
  // Draws 0 and 1 are the slide itself, 2 and 3 its reflection.
  for (size_t i = 2; i < 4; ++i)
    for (size_t k = 0; k < 3; ++k) {
      const TTriVertex& src = draws[i].V[k];
      EXPECT_GE(src.Y, float(ymin) - 1e-4);
      EXPECT_NEAR(192.0 * src.Y / 20 - 64, src.Value, 1e-3);
      // Mirrored about the bottom edge: below the slide.
      EXPECT_GE(draws[i].V3[k].Y, 20 - 1e-3);
    }
  EXPECT_NEAR(128, draws[2].V[1].Value, 1e-3);  // (L, B)
}

TEST(TwoSlides, BadDirectionAsserts) {
  Ref<TTwoSlidesEffect> f = MakeTwo(5);
  Ref<TRecordingController> c = TRecordingController::Create(kRect, 1, 1);
  EXPECT_THROW(f->Execute(c.Get()), EAssertionFailed);
}
