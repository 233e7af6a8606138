/*
 * Pins down the linear congruential generator behind the shared random functions and the generator
 * objects: the next state is state × 1664525 + 1013904223 modulo 2^32. Floats are built from the
 * low 23 bits of the new state, which keeps them below 1. The tests choose a seed, draw, and
 * compare with values worked out from that formula, seeding again before a draw that must start
 * from the same state.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "foundation/runtime/kvRuntime.h"
#include "render3d/transitions/kvRandom.h"

namespace {

// x with x × 1664525 ≡ 1 (mod 2^32), by Newton's iteration.
uint32_t InverseOfMultiplier() {
  const uint32_t a = 1664525u;
  uint32_t x = a;  // correct to 3 bits for odd a
  // Each step doubles the number of correct low bits: 3, 6, 12, 24, 48. Four steps already cover
  // 32 bits, and unsigned wrap-around supplies the modulus.
  for (int i = 0; i < 5; ++i) x *= 2u - a * x;
  return x;
}

// Answers fixed floats; NextUInt32 comes from the base class.
class TFloatOnlyRandom : public TRandomGenerator {
 public:
  KV_CLASS(TFloatOnlyRandom)
  float Next = 0;
  int Draws = 0;
  float NextFloat() override {
    ++Draws;
    return Next;
  }
  void SetSeed(uint32_t) override {}
};

}  // namespace

TEST(Random, SharedStateFromSeedZero) {
  SetRandomSeed(0);
  EXPECT_EQ(1013904223u, NextRandom());
  SetRandomSeed(0);
  // 7271263 is the low 23 bits of 1013904223, divided by 2^23. The result is about 0.8668, so
  // RandomBelow(1000) gives 866.
  EXPECT_EQ(7271263.0f / 8388608.0f, NextRandomFloat());
  SetRandomSeed(0);
  EXPECT_EQ(int32_t(std::trunc(double(7271263.0f / 8388608.0f) * 1000)), RandomBelow(1000));
}

TEST(Random, FloatNeverReachesOne) {
  // The state whose next state has all 23 low bits set.
  const uint32_t start = (0x7FFFFFu - 1013904223u) * InverseOfMultiplier();
  SetRandomSeed(start);
  const uint32_t next = NextRandom();
  EXPECT_EQ(0x7FFFFFu, next & 0x7FFFFFu);
  SetRandomSeed(start);
  const float f = NextRandomFloat();
  EXPECT_EQ(1.0f - 1.0f / 8388608.0f, f);
  EXPECT_LT(f, 1.0f);
  SetRandomSeed(start);
  EXPECT_EQ(99, RandomBelow(100));
}

TEST(Random, GeneratorsKeepTheirOwnState) {
  Ref<TKhnutLewisRandom> a = New<TKhnutLewisRandom>();
  Ref<TKhnutLewisRandom> b = New<TKhnutLewisRandom>();
  a->SetSeed(12345);
  b->SetSeed(12345);
  SetRandomSeed(77);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(a->NextUInt32(), b->NextUInt32());
  EXPECT_EQ(a->NextFloat(), b->NextFloat());
  EXPECT_EQ(a->NextBelow(1000), b->NextBelow(1000));
  // The shared state did not move.
  SetRandomSeed(77);
  const uint32_t want = NextRandom();
  SetRandomSeed(77);
  a->NextUInt32();
  EXPECT_EQ(want, NextRandom());

  // The first state from state 0 is the increment.
  a->SetSeed(0);
  EXPECT_EQ(1013904223u, a->NextUInt32());
}

TEST(Random, NextBelowOfNothingDoesNotDraw) {
  Ref<TKhnutLewisRandom> g = New<TKhnutLewisRandom>();
  g->SetSeed(99);
  EXPECT_EQ(0u, g->NextBelow(0));
  EXPECT_EQ(0u, g->NextBelow(-5));
  EXPECT_EQ(99u, g->State);
  // Takes the remainder of the whole new state, here 1178692198 % 7 = 5, rather than scaling a
  // float. It also shows that the two empty calls left state 99 in place.
  EXPECT_EQ((99u * 1664525u + 1013904223u) % 7u, g->NextBelow(7));
}

TEST(Random, BaseIntegerComesFromFloat) {
  Ref<TFloatOnlyRandom> g = New<TFloatOnlyRandom>();
  // The base class scales the float by 2^32, so 1 - 2^-23 becomes 2^32 - 512 = 4294966784.
  const struct {
    float F;
    uint32_t Want;
  } cases[] = {{0.0f, 0u}, {0.5f, 2147483648u}, {0.25f, 1073741824u}, {1.0f - 1.0f / 8388608.0f, 4294966784u}};
  for (const auto& c : cases) {
    g->Next = c.F;
    EXPECT_EQ(c.Want, g->NextUInt32()) << c.F;
  }
  g->Next = 0.5f;
  EXPECT_EQ(2147483648u % 3u, g->NextBelow(3));
  const int draws = g->Draws;
  EXPECT_EQ(0u, g->NextBelow(0));
  EXPECT_EQ(draws, g->Draws);
}

TEST(Random, RandomizeSeedsFromTheRuntimeGenerator) {
  ASSERT_NE(nullptr, RandomFactory);
  Ref<TRandomGenerator> g = RandomFactory(false);
  auto* kl = dynamic_cast<TKhnutLewisRandom*>(g.Get());
  ASSERT_NE(nullptr, kl);
  EXPECT_EQ(0u, kl->State);
  // The first call of the process seeds the run-time generator from its run seed.
  g->Randomize();
  rtl::test::SetRandSeed(4242);
  const uint32_t r1 = uint32_t(Random(2147483647));
  const uint32_t r2 = uint32_t(Random(2147483647));
  rtl::test::SetRandSeed(4242);
  g->Randomize();
  // Two 31-bit draws make one 32-bit seed: doubling the first reaches the top bit, and the second
  // fills in the lowest.
  EXPECT_EQ((2u * r1) ^ r2, kl->State);
}
