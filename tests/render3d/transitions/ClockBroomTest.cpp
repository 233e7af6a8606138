/*
 * Runs the clock and broom transition filters without a device and checks the picture they
 * produce, pixel by pixel. Render sets a filter's time from a progress of 0 to 1 and executes it
 * on a recording controller that writes into a TCoverageRaster, where 0 stands for not yet swept
 * and 255 for fully swept. Other cases go below the filter: they bind OnTriangle on the TArrow or
 * TBroom itself, call Draw with an angle, and count or rasterise the triangles. Angles run
 * clockwise from up, in radians, with Y growing downwards.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <stdexcept>

#include "render3d/transitions/ArrowGenerator.h"
#include "render3d/transitions/BroomGenerator.h"
#include "render3d/transitions/kvDrawFilter2.h"
#include "tests/render3d/TransitionTestDoubles.h"

using namespace transtest;

namespace {

constexpr double kPi = std::numbers::pi;
const TRect kRect{0, 0, 60, 40};

// Draws F at progress P through a 2 × 2 recording grid into R.
void Render(TDrawFilter* F, double P, TCoverageRaster& R, const TRect& Rect = kRect) {
  Ref<TRecordingController> c = TRecordingController::Create(Rect, 2, 2);
  c->Raster = &R;
  // P is a fraction of the filter's own Duration, so 0.3 of a 1000 long transition sets the time
  // to 300. The product is formed in double and narrowed to float once.
  F->SetTime(float(double(F->Duration) * P));
  F->Execute(c.Get());
}

// Every pixel covered, its value finite and within 0..255.
void ExpectSane(const TCoverageRaster& R, const char* What) {
  int bad = 0;
  for (int32_t y = R.Top; y < R.Top + R.H; ++y)
    for (int32_t x = R.Left; x < R.Left + R.W; ++x) {
      const float v = R.Value(x, y);
      // The isfinite test is needed because a NaN fails both range comparisons and would pass. The
      // counter stands last in the condition, so it moves only for a bad pixel, and reports stop
      // after five.
      if ((!R.Covered(x, y) || !std::isfinite(v) || v < -0.01f || v > 255.01f) && bad++ < 5)
        ADD_FAILURE() << What << ": pixel " << x << "," << y << " covered " << R.Covered(x, y) << " value " << v;
    }
}

// The angle of (X, Y) about (Cx, Cy), clockwise from up, in 0..2π.
double ClockAngle(double X, double Y, double Cx, double Cy) {
  // The arguments are swapped against the usual atan2(y, x) to put zero at up and turn clockwise.
  // A point right of the centre gives atan2(1, 0) = π/2; one to the left gives -π/2, which the
  // next line lifts to 3π/2.
  double a = std::atan2(X - Cx, Cy - Y);
  if (a < 0) a += 2 * kPi;
  return a;
}

// Rebinds the arrow's triangle hook to a counter on this stack frame and draws once at Angle. The
// hook stays bound after the return, so give the arrow a new OnTriangle before it draws again.
int CountTriangles(TArrow* A, float Angle) {
  struct TCounter {
    int N = 0;
    void Add(const TTriVertex&, const TTriVertex&, const TTriVertex&) { ++N; }
  } counter;
  A->OnTriangle = TArrowTriangleProc::Of<&TCounter::Add>(&counter);
  A->Draw(Angle);
  return counter.N;
}

// The centre is given as fractions of the rectangle, so 0.5, 0.5 lands on (30, 20) in kRect.
// DrawRect equals the Setup rectangle here, which keeps the drawing at one to one; DrawRectMapping
// replaces it afterwards.
Ref<TClockEffect> MakeClock(bool Mirrored, float Param) {
  Ref<TClockEffect> f = TClockEffect::Create(0.5f, 0.5f, Mirrored);
  f->Setup(kRect, 1000, Param);
  f->DrawRect = kRect;
  return f;
}

}  // namespace

TEST(ClockEffect, SmoothStepTable) {
  Ref<TArrow> a = TArrow::Create(TArrowBounds{0, 10, 0, 10}, 5, 5, 2);
  EXPECT_EQ(0.0f, ArrowSmoothStep[0]);
  // The two middle entries are mirror images about 127.5: 126 + 129 = 255, as 127 + 128 = 255 for
  // their indices.
  EXPECT_EQ(126.0f, ArrowSmoothStep[127]);
  EXPECT_EQ(129.0f, ArrowSmoothStep[128]);
  EXPECT_EQ(255.0f, ArrowSmoothStep[255]);
  EXPECT_EQ(ArrowSmoothStep, BroomSmoothStep);
}

TEST(ClockEffect, StartAndEnd) {
  Ref<TClockEffect> f = MakeClock(false, 6);
  TCoverageRaster r(0, 0, 60, 40);
  Render(f.Get(), 0, r);
  Ref<TRecordingController> c = TRecordingController::Create(kRect, 2, 2);
  // The time is still 0 from the Render above, so this second run shows that nothing at all is
  // drawn at the start, rather than triangles of value 0.
  f->Execute(c.Get());
  EXPECT_TRUE(c->CallsOf(TCallKind::Draw).empty());

  Render(f.Get(), 1, r);
  for (int32_t y = 0; y < 40; ++y)
    for (int32_t x = 0; x < 60; ++x) ASSERT_FLOAT_EQ(255.0f, r.Value(x, y)) << x << "," << y;
  // The two ends of the sweep are special cases: a full turn needs just two triangles for the
  // whole rectangle, and angle 0 emits none.
  EXPECT_EQ(2, CountTriangles(f->Arrow.Get(), float(2 * kPi)));
  EXPECT_EQ(0, CountTriangles(f->Arrow.Get(), 0.0f));
}

TEST(ClockEffect, HalfWayShowsTheRightHalf) {
  Ref<TClockEffect> f = MakeClock(false, 6);
  TCoverageRaster r(0, 0, 60, 40);
  Render(f.Get(), 0.5, r);
  ExpectSane(r, "half way");
  EXPECT_EQ(30.0f, f->Arrow->CenterX);
  for (int32_t y = 0; y < 40; ++y)
    for (int32_t x = 0; x < 60; ++x) {
      // Pixels are judged at their centres. An edge of 6 about x = 30 spans 27 to 33, and the
      // limits 26 and 34 leave one more pixel on either side.
      const double px = x + 0.5;
      if (px < 26) {
        EXPECT_NEAR(0, r.Value(x, y), 1) << x << "," << y;
      } else if (px > 34) {
        EXPECT_NEAR(255, r.Value(x, y), 1) << x << "," << y;
      }
    }
  // A soft seam on the centre line, rising from left to right.
  for (int32_t y : {2, 20, 37}) {
    EXPECT_GT(r.Value(29, y), 20) << y;
    EXPECT_LT(r.Value(29, y), r.Value(31, y)) << y;
    EXPECT_LT(r.Value(31, y), 235) << y;
  }
}

TEST(ClockEffect, SweptSectorAtEveryAngle) {
  const float param = 6;
  for (const double a : {0.3, 1.0, kPi / 2, 2.0, 2.9, 3.3, 4.0, 3 * kPi / 2, 5.5, 6.2}) {
    Ref<TClockEffect> f = MakeClock(false, param);
    TCoverageRaster r(0, 0, 60, 40);
    Render(f.Get(), a / (2 * kPi), r);
    ExpectSane(r, "sweep");
    // The expected picture is built from the angle the arrow really used, since a has gone through
    // a float time by now.
    const double angle = f->Arrow->Angle;
    const double cx = 30, cy = 20, b = param / 2;
    int wrong = 0;
    for (int32_t y = 0; y < 40; ++y)
      for (int32_t x = 0; x < 60; ++x) {
        const double px = x + 0.5, py = y + 0.5;
        const double u = px - cx;
        // u is the signed distance from the vertical line through the centre, where the start band
        // lies, and w the distance from the line along the hand. With the hand at π/2, pointing
        // right, w becomes py - cy. Both lines are skipped over their full length, on either side
        // of the centre.
        const double w = u * std::cos(angle) + (py - cy) * std::sin(angle);
        if (std::fabs(u) < b + 1 || std::fabs(w) < b + 1) continue;  // on a band
        const float want = ClockAngle(px, py, cx, cy) <= angle ? 255.0f : 0.0f;
        if (std::fabs(r.Value(x, y) - want) > 0.5f && wrong++ < 5)
          ADD_FAILURE() << "angle " << a << " pixel " << x << "," << y << " value " << r.Value(x, y);
      }
    // Across the start band's upper arm the value rises from the side not
    // yet swept (left) to the swept side.
    if (angle > 1 && angle < 5.6) {  // the hand far from the top of the start band
      // The band covers x from 27 to 33, so these pairs of neighbours, 28 to 32, lie inside it and
      // must rise strictly. With the hand near the top, as at 0.3 or 6.2, its own band would
      // disturb this row.
      for (int32_t x = 28; x < 32; ++x) EXPECT_LT(r.Value(x, 0), r.Value(x + 1, 0)) << a << " " << x;
      EXPECT_LT(r.Value(27, 0), 40);
      EXPECT_GT(r.Value(32, 0), 215);
    }
  }
}

TEST(ClockEffect, MirroredIsTheMirrorImage) {
  for (const double p : {0.1, 0.3, 0.5, 0.77}) {
    TCoverageRaster plain(0, 0, 60, 40), mirrored(0, 0, 60, 40);
    Ref<TClockEffect> f = MakeClock(false, 8);
    Ref<TClockEffect> m = MakeClock(true, 8);
    Render(f.Get(), p, plain);
    Render(m.Get(), p, mirrored);
    ExpectSane(mirrored, "mirrored");
    // Both filters run at the same progress, so only the image is flipped: column 0 of one is held
    // against column 59 of the other.
    int wrong = 0;
    for (int32_t y = 0; y < 40; ++y)
      for (int32_t x = 0; x < 60; ++x)
        if (std::fabs(plain.Value(x, y) - mirrored.Value(59 - x, y)) > 4 && wrong++ < 5)
          ADD_FAILURE() << p << " pixel " << x << "," << y << ": " << plain.Value(x, y) << " vs "
                        << mirrored.Value(59 - x, y);
  }
}

TEST(ClockEffect, HardEdgeAndTriangleBudget) {
  Ref<TClockEffect> f = MakeClock(false, 0);
  TCoverageRaster r(0, 0, 60, 40);
  Render(f.Get(), 0.3, r);
  // An edge parameter of 0 still gives the band a small positive width.
  EXPECT_EQ(0.001f, f->Arrow->BandWidth);
  ExpectSane(r, "hard edge");
  // Starts above 0 and stays below a full turn, because those two angles emit 0 and 2 triangles
  // and would break the lower bound.
  for (double a = 0.01; a < 2 * kPi; a += 0.05) {
    const int n = CountTriangles(f->Arrow.Get(), float(a));
    EXPECT_LE(n, 888) << a;
    EXPECT_GT(n, 800) << a;
  }
}

TEST(ClockEffect, ExceptionWhileEmittingIsSwallowed) {
  Ref<TClockEffect> f = MakeClock(false, 4);
  Ref<TRecordingController> c = TRecordingController::Create(kRect, 1, 1);
  f->SetTime(300);
  f->Execute(c.Get());
  struct TThrower {
    int N = 0;
    void Add(const TTriVertex&, const TTriVertex&, const TTriVertex&) {
      // Throws once only, at the tenth triangle. Had the arrow gone on emitting afterwards, N
      // would end above 10.
      if (++N == 10) throw std::runtime_error("emit");
    }
  } thrower;
  f->Arrow->OnTriangle = TArrowTriangleProc::Of<&TThrower::Add>(&thrower);
  // Drops the calls of the undisturbed first run, so the End found below must come from the run
  // that threw.
  c->Calls.clear();
  EXPECT_NO_THROW(f->Execute(c.Get()));
  EXPECT_EQ(10, thrower.N);
  ASSERT_FALSE(c->Calls.empty());
  EXPECT_EQ(TCallKind::End, c->Calls.back().Kind);
  EXPECT_EQ(nullptr, f->Tile);
}

TEST(ClockEffect, DrawRectMapping) {
  Ref<TClockEffect> f = MakeClock(false, 4);
  f->DrawRect = TRect{100, 50, 130, 70};  // half the size
  TCoverageRaster r(100, 50, 30, 20);
  Render(f.Get(), 0.5, r, TRect{100, 50, 130, 70});
  ExpectSane(r, "mapped");
  // The centre of the moved rectangle is x = 115, so columns 102 and 127 lie well to either side
  // of the seam.
  EXPECT_NEAR(0, r.Value(102, 60), 1);
  EXPECT_NEAR(255, r.Value(127, 60), 1);
}

// ---------------------------------------------------------------------------

namespace {

// Code holds both direction and sense: 1 to 8 run forwards, and 9 to 16 are the same directions
// reversed, so 11 gives Direction 3 with Reverse set.
Ref<TBroomEffect> MakeBroom(int32_t Code, float Offset, float Param) {
  Ref<TBroomEffect> f = TBroomEffect::Create(Offset, Code);
  f->Setup(kRect, 1000, Param);
  f->DrawRect = kRect;
  return f;
}

}  // namespace

TEST(BroomEffect, EveryDirectionStartsClearAndEndsCovered) {
  for (int32_t d = 1; d <= 8; ++d)
    for (const float param : {0.0f, 12.0f}) {
      SCOPED_TRACE(testing::Message() << "direction " << d << " edge " << param);
      Ref<TBroomEffect> f = MakeBroom(d, 15, param);
      EXPECT_FALSE(f->Reverse);
      TCoverageRaster r(0, 0, 60, 40);
      Render(f.Get(), 0, r);
      ExpectSane(r, "start");
      for (int32_t y = 0; y < 40; ++y)
        for (int32_t x = 0; x < 60; ++x) ASSERT_LT(r.Value(x, y), 3.0f) << x << "," << y;
      Render(f.Get(), 1, r);
      for (int32_t y = 0; y < 40; ++y)
        for (int32_t x = 0; x < 60; ++x) ASSERT_GT(r.Value(x, y), 252.0f) << x << "," << y;
      // Half way both sides of the edge show.
      Render(f.Get(), 0.5, r);
      ExpectSane(r, "half");
      int opaque = 0, clear = 0;
      for (int32_t y = 0; y < 40; ++y)
        for (int32_t x = 0; x < 60; ++x) {
          // The comparison adds 1 or 0. Of the 2400 pixels, more than 100 must be fully opaque and
          // more than 100 fully clear, which a ramp spread over the whole picture would fail.
          opaque += r.Value(x, y) > 254.5f;
          clear += r.Value(x, y) < 0.5f;
        }
      EXPECT_GT(opaque, 100);
      EXPECT_GT(clear, 100);
    }
}

TEST(BroomEffect, ReverseCodesRunBackwards) {
  for (int32_t d = 1; d <= 8; ++d) {
    Ref<TBroomEffect> fwd = MakeBroom(d, 10, 8);
    Ref<TBroomEffect> rev = MakeBroom(d + 8, 10, 8);
    EXPECT_TRUE(rev->Reverse);
    EXPECT_EQ(d, rev->Direction);
    for (const double p : {0.0, 0.3, 1.0}) {
      TCoverageRaster a(0, 0, 60, 40), b(0, 0, 60, 40);
      // A reversed filter at p must match the forward one at 1 - p, for example 0.3 against 0.7.
      Render(fwd.Get(), 1 - p, a);
      Render(rev.Get(), p, b);
      for (int32_t y = 0; y < 40; ++y)
        for (int32_t x = 0; x < 60; ++x) ASSERT_NEAR(a.Value(x, y), b.Value(x, y), 0.01) << d << " " << p;
    }
  }
}

TEST(BroomEffect, DirectionTable) {
  // The rectangle runs from 20 to 80 across and 10 to 50 down. Pivots lie 5 outside it, and D is
  // the distance from pivot to rectangle centre (50, 30). In row 1 the pivot (50, 5) gives D = 25,
  // and Start and End are the angles to the corners (80, 10) and (20, 10).
  const TArrowBounds b{10, 40, 20, 60};  // T, H, L, W
  const float d = 5;
  const struct {
    int32_t Direction;
    float Px, Py;
    double D, Start, End;  // Start without the spread
  } rows[] = {
      {1, 50, 5, 25, std::atan(10.0 / 60) + kPi / 2, 3 * kPi / 2 - std::atan(10.0 / 60)},
      {2, 85, 30, 35, std::atan(10.0 / 40) + kPi, 2 * kPi - std::atan(10.0 / 40)},
      {3, 50, 55, 25, std::atan(10.0 / 60) + 3 * kPi / 2, 5 * kPi / 2 - std::atan(10.0 / 60)},
      {4, 15, 30, 35, std::atan(10.0 / 40), kPi - std::atan(10.0 / 40)},
      {5, 85, 5, std::hypot(35, 25), std::atan(5.0 / 45) + kPi, 3 * kPi / 2 - std::atan(5.0 / 65)},
      {6, 85, 55, std::hypot(35, 25), std::atan(5.0 / 65) + 3 * kPi / 2, 2 * kPi - std::atan(5.0 / 45)},
      {7, 15, 55, std::hypot(35, 25), std::atan(5.0 / 45), kPi / 2 - std::atan(5.0 / 65)},
      {8, 15, 5, std::hypot(35, 25), std::atan(5.0 / 65) + kPi / 2, kPi - std::atan(5.0 / 45)},
  };
  for (const auto& row : rows) {
    Ref<TBroom> broom = CreateBroom(row.Direction, b, d, 6);
    ASSERT_TRUE(broom) << row.Direction;
    // Half the edge parameter of 6, seen from the pivot at distance D, gives half the spread; for
    // D = 25 the whole is about 0.239.
    const double spread = 2 * std::atan(3 / row.D);
    EXPECT_FLOAT_EQ(float(spread), broom->Spread) << row.Direction;
    EXPECT_FLOAT_EQ(row.Px, broom->PivotX) << row.Direction;
    EXPECT_FLOAT_EQ(row.Py, broom->PivotY) << row.Direction;
    float s = 0, e = 0;
    broom->GetRange(s, e);
    // The range begins one spread early, so that the ramp ends exactly at the first corner.
    EXPECT_NEAR(row.Start - spread, s, 1e-5) << row.Direction;
    EXPECT_NEAR(row.End, e, 1e-5) << row.Direction;
    // Only direction 3 has a range that passes 2π, the upward direction, so it alone needs Wrap.
    EXPECT_EQ(row.Direction == 3, broom->Wrap);
  }
  // CreateBroom knows directions 1 to 8 alone and returns null otherwise; reversed codes have to
  // be reduced first.
  EXPECT_FALSE(CreateBroom(0, b, d, 6));
  EXPECT_FALSE(CreateBroom(9, b, d, 6));
}

TEST(BroomEffect, DownRampsThroughTheUpwardDirection) {
  // Pivot (50, 100); the edge pointing straight up less half the spread.
  Ref<TBroom> broom = CreateBroom(3, TArrowBounds{0, 100, 0, 100}, 0, 40);
  // With D = 50 the spread is 2·atan(20 / 50), about 0.76, so the ramp reaches some 0.38 to either
  // side of up and crosses the point where angles wrap.
  const float pos = float(2 * kPi - broom->Spread / 2);
  TCoverageRaster r(0, 0, 100, 100);
  struct TFill {
    TCoverageRaster* R;
    void Add(const TTriVertex& A, const TTriVertex& B, const TTriVertex& C) {
      const std::array<TTriVertex, 3> v{A, B, C};
      R->Fill(v);
    }
  } fill{&r};
  broom->OnTriangle = TArrowTriangleProc::Of<&TFill::Add>(&fill);
  broom->Draw(pos);
  const int32_t y = 40;
  // At this row the ramp is roughly 48 pixels wide, so neighbours differ by little; a wrong wrap
  // would show as a jump towards 255.
  for (int32_t x = 1; x < 100; ++x) EXPECT_LT(std::fabs(r.Value(x, y) - r.Value(x - 1, y)), 40) << x;
  EXPECT_GT(r.Value(51, y), 0);       // inside the ramp past the upward direction
  EXPECT_FLOAT_EQ(255, r.Value(99, 1));  // ahead of the edge
  EXPECT_FLOAT_EQ(0, r.Value(0, 99));    // passed
}

TEST(BroomEffect, TriangleBudget) {
  Ref<TBroom> broom = CreateBroom(1, TArrowBounds{0, 40, 0, 60}, 10, 20);
  int n = 0;
  struct TCounter {
    int* N;
    void Add(const TTriVertex&, const TTriVertex&, const TTriVertex&) { ++*N; }
  } counter{&n};
  broom->OnTriangle = TArrowTriangleProc::Of<&TCounter::Add>(&counter);
  float s = 0, e = 0;
  broom->GetRange(s, e);
  broom->Draw((s + e) / 2);
  // The soft edge is cut into steps of kBroomAngleStep, so the triangle count grows with the
  // spread while the remainder stays near a hundred.
  const int edgeSamples = int(broom->Spread / kBroomAngleStep);
  EXPECT_GE(n, 90 + edgeSamples);
  EXPECT_LE(n, 100 + edgeSamples + 12);
}

TEST(BroomEffect, ExceptionWhileEmittingIsSwallowed) {
  Ref<TBroomEffect> f = MakeBroom(2, 10, 4);
  Ref<TRecordingController> c = TRecordingController::Create(kRect, 1, 1);
  f->SetTime(300);
  f->Execute(c.Get());
  struct TThrower {
    // Throws at the very first triangle, so End must be recorded even when no geometry was
    // accepted.
    void Add(const TTriVertex&, const TTriVertex&, const TTriVertex&) { throw std::runtime_error("emit"); }
  } thrower;
  f->Broom->OnTriangle = TArrowTriangleProc::Of<&TThrower::Add>(&thrower);
  c->Calls.clear();
  EXPECT_NO_THROW(f->Execute(c.Get()));
  ASSERT_FALSE(c->Calls.empty());
  EXPECT_EQ(TCallKind::End, c->Calls.back().Kind);
}
