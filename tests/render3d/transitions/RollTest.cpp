/*
 * Tests a roller that curls a picture up like paper, then the transition that drives it over time.
 * The roller's Draw takes a position, cuts the picture into triangles and hands them to a
 * callback; Transform then maps a flat point to its place on the roll for that position. The
 * effect picks a roller direction from its mode and direction, sets radius and strip count, and
 * sends the mapped triangles to a recording controller. The roller tests use a 60 by 40 picture
 * and walk the range from GetRange, whose start is fully rolled and whose end is flat.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "foundation/runtime/kxExceptions.h"
#include "render3d/transitions/RollTriangles3.h"
#include "render3d/transitions/kvDrawFilter2.h"
#include "tests/render3d/TransitionTestDoubles.h"

using namespace transtest;

namespace {

constexpr double kPi = std::numbers::pi;

struct TStrip {
  std::array<TTriVertex, 3> V;
  bool Back;
};

struct TStripLog {
  std::vector<TStrip> Strips;
  void Add(const TTriVertex& A, const TTriVertex& B, const TTriVertex& C, bool Back) {
    Strips.push_back(TStrip{{A, B, C}, Back});
  }
};

// The callback holds the address of Log, so the log has to outlive the roller; the tests declare
// it first. MaxAngle is half a turn, enough for the back of the picture to show.
Ref<TRoller3> MakeRoller(int32_t Direction, bool Depth, TStripLog& Log) {
  Ref<TRoller3> r = TRoller3::Create(0, 0, 60, 40, Direction, Depth, 0.5f);
  r->SetRadius(8);
  r->MaxAngle = float(kPi);
  r->MaxBrightness = 255;
  r->MinBrightness = 50;
  r->Steps = 3;
  r->OnTriangle = TRollTriangleProc::Of<&TStripLog::Add>(&Log);
  return r;
}

double Area(const std::array<TTriVertex, 3>& V) {
  // Half the cross product of two sides; the absolute value makes the winding order irrelevant.
  return std::fabs((double(V[1].X) - V[0].X) * (double(V[2].Y) - V[0].Y) -
                   (double(V[2].X) - V[0].X) * (double(V[1].Y) - V[0].Y)) /
         2;
}

// Thirteen evenly spaced positions with both ends included. The start can be larger than the end,
// as in direction 2, and the signed step then runs downwards.
std::vector<float> Positions(TRoller3* R) {
  float s = 0, e = 0;
  R->GetRange(s, e);
  std::vector<float> out;
  for (int i = 0; i <= 12; ++i) out.push_back(float(s + (double(e) - s) * i / 12));
  return out;
}

// Transform takes no position, so it answers for the last Draw; call Draw first.
TTriVertex3D Apply(TRoller3* R, const TTriVertex& P) {
  TTriVertex3D out;
  R->Transform(out, P);
  return out;
}

}  // namespace

TEST(Roller, StripsTileThePictureAtEveryPosition) {
  for (int32_t d = 1; d <= 8; ++d)
    for (const bool depth : {false, true}) {
      TStripLog log;
      Ref<TRoller3> r = MakeRoller(d, depth, log);
      for (const float pos : Positions(r.Get())) {
        log.Strips.clear();
        r->Draw(pos);
        double area = 0;
        for (const TStrip& s : log.Strips) {
          area += Area(s.V);
          for (const TTriVertex& v : s.V) {
            ASSERT_GE(v.Value, 50 - 1e-3) << d;
            ASSERT_LE(v.Value, 255 + 1e-3) << d;
            // Transforming the strip's own corners reaches the places where the curve changes,
            // where a bad division would show up as a NaN or infinity.
            const TTriVertex3D t = Apply(r.Get(), v);
            ASSERT_TRUE(std::isfinite(t.X) && std::isfinite(t.Y) && std::isfinite(t.Z)) << d << " " << pos;
            if (!depth) {
              ASSERT_EQ(0.0f, t.Z) << d << " " << pos;
            }
          }
        }
        // The flat source strips must add up to 60 × 40 = 2400; a gap would make the sum smaller
        // and an overlap larger.
        EXPECT_NEAR(2400, area, 0.05) << "direction " << d << " depth " << depth << " position " << pos;
      }
    }
}

TEST(Roller, AtEndEverythingLiesFlat) {
  for (int32_t d = 1; d <= 8; ++d)
    for (const bool depth : {false, true}) {
      TStripLog log;
      Ref<TRoller3> r = MakeRoller(d, depth, log);
      float s = 0, e = 0;
      r->GetRange(s, e);
      r->Draw(e);
      ASSERT_FALSE(log.Strips.empty());
      for (const TStrip& strip : log.Strips) {
        EXPECT_FALSE(strip.Back) << d;
        for (const TTriVertex& v : strip.V) EXPECT_FLOAT_EQ(255, v.Value) << d;
      }
      // Goes over a grid of points as well, since Transform has to leave points inside a strip
      // alone too, not just its corners.
      for (float y = 0; y <= 40; y += 5)
        for (float x = 0; x <= 60; x += 5) {
          const TTriVertex3D t = Apply(r.Get(), TTriVertex{x, y, 255});
          EXPECT_NEAR(x, t.X, 1e-3) << d << " " << depth;
          EXPECT_NEAR(y, t.Y, 1e-3) << d << " " << depth;
          EXPECT_EQ(0.0f, t.Z) << d << " " << depth;
        }
    }
}

TEST(Roller, AtStartEverythingIsRolledUp) {
  for (int32_t d = 1; d <= 8; ++d) {
    TStripLog log;
    Ref<TRoller3> r = MakeRoller(d, false, log);
    float s = 0, e = 0;
    r->GetRange(s, e);
    r->Draw(s);
    bool anyBack = false;
    for (const TStrip& strip : log.Strips) {
      anyBack |= strip.Back;
      for (const TTriVertex& v : strip.V) {
        const TTriVertex3D t = Apply(r.Get(), v);
        // Even the vertices nearest the starting edge must have moved, or a sliver of the picture
        // would show before the transition begins.
        EXPECT_GT(std::hypot(t.X - v.X, t.Y - v.Y), 1e-3) << d << " " << v.X << "," << v.Y;
      }
    }
    EXPECT_TRUE(anyBack) << d;
  }
}

TEST(Roller, RangeAndLimits) {
  TStripLog log;
  Ref<TRoller3> flat = MakeRoller(1, false, log);
  Ref<TRoller3> deep = MakeRoller(2, true, log);
  Ref<TRoller3> diag = MakeRoller(5, false, log);
  float s = 0, e = 0;
  flat->GetRange(s, e);
  // Without depth the start is one radius before the near edge. With depth it is a quarter turn of
  // arc before it: direction 2 runs from the right, so 60 + 8 × π/2, about 72.57, down to 0.
  EXPECT_FLOAT_EQ(-8, s);
  EXPECT_FLOAT_EQ(60, e);
  deep->GetRange(s, e);
  EXPECT_FLOAT_EQ(float(60 + 8 * double(1.5707964f)), s);
  EXPECT_FLOAT_EQ(0, e);
  diag->GetRange(s, e);
  // The diagonal start depends on the picture's shape too: 8/√2 is about 5.66 and (40 - 60)/2 is
  // -10, so the start is about 4.34, inside the picture.
  EXPECT_FLOAT_EQ(float(0 - (8 / 1.41421356 + (40.0 - 60) / 2)), s);
  EXPECT_FLOAT_EQ(60, e);

  // In both cases the result is a quarter turn, so no NaN or infinity gets into the geometry.
  EXPECT_DOUBLE_EQ(kPi / 2, TRoller3::Solve(1, 1, 0));  // negative discriminant
  EXPECT_DOUBLE_EQ(kPi / 2, TRoller3::Solve(1, 2, 0));  // a vanishing divisor
}

TEST(Roller, FullTurnIsLimitedToThreeQuarters) {
  TStripLog a, b;
  Ref<TRoller3> full = MakeRoller(4, true, a);
  Ref<TRoller3> limited = MakeRoller(4, true, b);
  full->MaxAngle = float(2 * kPi);
  limited->MaxAngle = 4.712389f;
  // A full turn is cut to 4.712389, three quarters of a turn, and the field itself holds the cut
  // value after Draw. From there on both rollers must agree in strips, brightness and mapped
  // points.
  full->Draw(10);
  limited->Draw(10);
  EXPECT_EQ(4.712389f, full->MaxAngle);
  ASSERT_EQ(a.Strips.size(), b.Strips.size());
  for (size_t i = 0; i < a.Strips.size(); ++i)
    for (size_t k = 0; k < 3; ++k) {
      EXPECT_EQ(a.Strips[i].V[k].Y, b.Strips[i].V[k].Y);
      EXPECT_EQ(a.Strips[i].V[k].Value, b.Strips[i].V[k].Value);
    }
  const TTriVertex3D p = Apply(full.Get(), TTriVertex{30, 39, 0});
  const TTriVertex3D q = Apply(limited.Get(), TTriVertex{30, 39, 0});
  EXPECT_EQ(p.Y, q.Y);
  EXPECT_EQ(p.Z, q.Z);
}

TEST(Roller, DiagonalStripsNeverStraddleACorner) {
  for (int32_t d = 5; d <= 8; ++d) {
    TStripLog log;
    Ref<TRoller3> r = MakeRoller(d, false, log);
    const double sx = r->DirX > 0 ? 1 : -1, sy = r->DirY > 0 ? 1 : -1;
    for (const float pos : Positions(r.Get())) {
      log.Strips.clear();
      r->Draw(pos);
      for (const TStrip& s : log.Strips) {
        double lo = 1e9, hi = -1e9;
        for (const TTriVertex& v : s.V) {
          // Distance from the near corner counted as |dx| + |dy|, with the signs making it grow
          // along the rolling direction. The side corners then lie at 40 and 60 and the far corner
          // at 100, whichever corner the roll starts from.
          const double k = sx * (v.X - r->NearX) + sy * (v.Y - r->NearY);
          lo = std::min(lo, k);
          hi = std::max(hi, k);
        }
        // The picture's outline bends at these corners, so a strip has to end there: one reaching
        // from 30 to 45 would fail, one from 30 to 40 passes.
        for (const double corner : {40.0, 60.0}) EXPECT_FALSE(lo < corner - 1e-3 && hi > corner + 1e-3) << d;
      }
    }
  }
}

TEST(Roller, ForEachCellStartsFromTheNearSide) {
  struct TOrder {
    std::vector<std::pair<int32_t, int32_t>> Cells;
    void Add(int32_t C, int32_t R) { Cells.emplace_back(C, R); }
  };
  const struct {
    int32_t Direction;
    std::vector<std::pair<int32_t, int32_t>> Want;
  } rows[] = {
      {1, {{0, 0}, {0, 1}, {1, 0}, {1, 1}}},
      {2, {{1, 0}, {1, 1}, {0, 0}, {0, 1}}},
      {3, {{0, 1}, {0, 0}, {1, 1}, {1, 0}}},
      {4, {{0, 0}, {0, 1}, {1, 0}, {1, 1}}},
      {6, {{0, 1}, {0, 0}, {1, 1}, {1, 0}}},
      {8, {{1, 1}, {1, 0}, {0, 1}, {0, 0}}},
  };
  for (const auto& row : rows) {
    TStripLog log;
    Ref<TRoller3> r = MakeRoller(row.Direction, false, log);
    TOrder order;
    r->ForEachCell(TCellProc::Of<&TOrder::Add>(&order), 2, 2);
    EXPECT_EQ(row.Want, order.Cells) << row.Direction;
  }
}

// ---------------------------------------------------------------------------

namespace {

const TRect kRect{0, 0, 60, 40};

Ref<TRollEffect2> MakeRoll(int32_t Mode, int32_t Direction, int32_t Radius) {
  Ref<TRollEffect2> f = TRollEffect2::Create(Mode, Direction);
  f->Radius = Radius;
  f->Setup(kRect, 1000, 2);
  f->DrawRect = kRect;
  return f;
}

Ref<TRecordingController> RunRoll(TRollEffect2* F, double P) {
  Ref<TRecordingController> c = TRecordingController::Create(kRect, 3, 2);
  F->SetTime(float(1000 * P));
  F->Execute(c.Get());
  return c;
}

// True when every mapped triangle lies flat and unmoved.
bool AllFlat(const TRecordingController& C) {
  for (const TTileCall& call : C.CallsOf(TCallKind::Draw3D))
    for (size_t k = 0; k < 3; ++k)
      if (std::fabs(call.V[k].X - call.V3[k].X) > 1e-3 || std::fabs(call.V[k].Y - call.V3[k].Y) > 1e-3 ||
          call.V3[k].Z != 0)
        return false;
  // With nothing drawn the loop finds no fault, so an empty recording has to be turned down here.
  return !C.CallsOf(TCallKind::Draw3D).empty();
}

// True when no mapped vertex stays where it was.
bool AllRolled(const TRecordingController& C) {
  for (const TTileCall& call : C.CallsOf(TCallKind::Draw3D))
    for (size_t k = 0; k < 3; ++k)
      if (std::hypot(call.V[k].X - call.V3[k].X, call.V[k].Y - call.V3[k].Y) < 1e-3) return false;
  return !C.CallsOf(TCallKind::Draw3D).empty();
}

}  // namespace

TEST(RollEffect, RadiusAndStrips) {
  const struct {
    int32_t Radius, WantRadius, WantSteps;
  } rows[] = {{0, 2, 3}, {1, 2, 3}, {-5, 2, 3}, {35, 35, 3}, {99, 99, 9}, {100, 100, 8}, {250, 250, 8}};
  for (const auto& row : rows) {
    Ref<TRollEffect2> f = MakeRoll(14, 1, row.Radius);
    RunRoll(f.Get(), 0.5);
    ASSERT_TRUE(f->Roller);
    EXPECT_EQ(row.WantRadius, f->Radius);
    EXPECT_EQ(float(row.WantRadius), f->Roller->Radius);
    EXPECT_EQ(row.WantSteps, f->Roller->Steps) << row.Radius;
  }
}

TEST(RollEffect, ForwardUnrollsAndReverseRollsUp) {
  for (const int32_t mode : {14, 15})
    for (int32_t d = 1; d <= 8; ++d) {
      SCOPED_TRACE(testing::Message() << "mode " << mode << " direction " << d);
      Ref<TRollEffect2> f = MakeRoll(mode, d, 6);
      // Directions 5 to 8 play the roll backwards: they begin flat and end rolled up, so the
      // expected states swap.
      EXPECT_EQ(d > 4, f->Reverse);
      EXPECT_TRUE(f->ExtendEdges);
      Ref<TRecordingController> start = RunRoll(f.Get(), 0);
      Ref<TRecordingController> end = RunRoll(f.Get(), 1);
      if (d <= 4) {
        EXPECT_TRUE(AllRolled(*start));
        EXPECT_TRUE(AllFlat(*end));
      } else {
        EXPECT_TRUE(AllFlat(*start));
        EXPECT_TRUE(AllRolled(*end));
      }
    }
}

TEST(RollEffect, DirectionTable) {
  // Each table gives the roller direction for effect directions 1 to 8, for mode 14 and mode 15 in
  // turn. Both numberings start at 1, hence the two subtractions: mode 14 with direction 2 reads
  // axis[1] = 4, then dirs[3] = (0, 1), a roll down the picture.
  const int32_t axis[] = {1, 4, 2, 3, 2, 3, 1, 4};
  const int32_t diagonal[] = {5, 7, 8, 6, 8, 6, 5, 7};
  const float dirs[][2] = {{1, 0}, {-1, 0}, {0, -1}, {0, 1}, {0.70710677f, 0.70710677f},
                           {0.70710677f, -0.70710677f}, {-0.70710677f, 0.70710677f}, {-0.70710677f, -0.70710677f}};
  for (int32_t d = 1; d <= 8; ++d) {
    Ref<TRollEffect2> a = MakeRoll(14, d, 6), g = MakeRoll(15, d, 6);
    RunRoll(a.Get(), 0.5);
    RunRoll(g.Get(), 0.5);
    EXPECT_EQ(dirs[axis[d - 1] - 1][0], a->Roller->DirX) << d;
    EXPECT_EQ(dirs[axis[d - 1] - 1][1], a->Roller->DirY) << d;
    EXPECT_EQ(dirs[diagonal[d - 1] - 1][0], g->Roller->DirX) << d;
    EXPECT_EQ(dirs[diagonal[d - 1] - 1][1], g->Roller->DirY) << d;
  }
}

TEST(RollEffect, ColouredBack) {
  for (const bool colored : {false, true}) {
    Ref<TRollEffect2> f = MakeRoll(14, 1, 10);
    f->ColoredBack = colored;
    ColorRefToFColor(f->BackColor, 0x0030C0F0);  // R F0, G C0, B 30
    Ref<TRecordingController> c = RunRoll(f.Get(), 0.5);
    bool textured = false;
    int fills = 0, draws = 0;
    for (const TTileCall& call : c->Calls) {
      // Begin sets the state for the draws that follow it, so the flag has to be carried along in
      // call order. Mapped draws need the texture on; coloured back triangles need it off.
      if (call.Kind == TCallKind::Begin) textured = call.Textured && call.Modulate;
      if (call.Kind == TCallKind::Begin) {
        EXPECT_EQ(call.Textured, call.Modulate);
      }
      if (call.Kind == TCallKind::Draw3D) {
        EXPECT_TRUE(textured);
        ++draws;
      }
      if (call.Kind == TCallKind::Fill3D) {
        EXPECT_FALSE(textured);
        ++fills;
        for (const TFColorA& col : call.Colors) {
          EXPECT_EQ(255, col.A);
          // The back colour is scaled by the strip's brightness, which runs from 50 to 255, as
          // channel × brightness >> 8. Red 0xF0 therefore stays between 240 × 50 >> 8 = 46 and 240
          // × 255 >> 8 = 239.
          EXPECT_GE(col.R, 0xF0 * 50 >> 8);
          EXPECT_LE(col.R, 0xF0 * 255 >> 8);
          EXPECT_GE(col.G, 0xC0 * 50 >> 8);
          EXPECT_LE(col.G, 0xC0 * 255 >> 8);
          EXPECT_GE(col.B, 0x30 * 50 >> 8);
          EXPECT_LE(col.B, 0x30 * 255 >> 8);
        }
      }
    }
    EXPECT_GT(draws, 0);
    // Without a coloured back the reverse side is drawn from the picture too, so no plain fills
    // may appear.
    EXPECT_EQ(colored, fills > 0);
  }
}

TEST(RollEffect, OnlyVisibleColumnsAreDrawn) {
  Ref<TRollEffect2> f = MakeRoll(14, 1, 6);
  Ref<TRecordingController> c = TRecordingController::Create(kRect, 3, 2);
  // Has to be set before Execute, which works out the visible cells from it: a width of 40 leaves
  // columns 0 and 1 of three.
  c->ClipRect = TRect{0, 0, 40, 40};
  f->SetTime(500);
  f->Execute(c.Get());
  EXPECT_EQ((std::vector<int32_t>{0, 1}), f->ColumnMap);
  EXPECT_EQ((std::vector<int32_t>{0, 1}), f->RowMap);
  for (const TTileCall& call : c->CallsOf(TCallKind::Draw3D)) EXPECT_LT(call.Cell.X, 2);
  // The roller spans the visible cells, not the whole picture: two columns of 20 end at 40 instead
  // of 60.
  EXPECT_EQ(40.0f, f->Roller->FarX);
}

TEST(RollEffect, BadModeOrDirectionAsserts) {
  Ref<TRollEffect2> mode = MakeRoll(13, 1, 6);
  Ref<TRecordingController> c = TRecordingController::Create(kRect, 1, 1);
  // Create and Setup let both bad values through; Execute is where they are caught. Each object
  // has just one bad value, so the mode and direction checks are tested apart.
  EXPECT_THROW(mode->Execute(c.Get()), EAssertionFailed);
  Ref<TRollEffect2> dir = MakeRoll(14, 9, 6);
  EXPECT_THROW(dir->Execute(c.Get()), EAssertionFailed);
}
