#include <gtest/gtest.h>

#include <set>

#include "foundation/runtime/kvRuntime.h"
#include "foundation/threads/kvTiming.h"
#include "platform/kernel/time/osTime.h"

TEST(RuntimeRandom, SetSequenceStaysInRange) {
  EXPECT_EQ(0, Random(0));
  EXPECT_EQ(0, Random(-3));
  rtl::test::SetRandSeed(1);
  // State' = 134775814: the high half of State' × 1000.
  EXPECT_EQ(int32_t((uint64_t(134775814u) * 1000u) >> 32), Random(1000));
  rtl::test::SetRandSeed(5);
  std::vector<int32_t> first;
  for (int i = 0; i < 200; ++i) {
    first.push_back(Random(7));
    EXPECT_GE(first.back(), 0);
    EXPECT_LT(first.back(), 7);
  }
  rtl::test::SetRandSeed(5);
  for (int i = 0; i < 200; ++i) EXPECT_EQ(first[size_t(i)], Random(7));
  EXPECT_EQ(0, Random(1));
}

namespace {
uint32_t FixedSeed() { return 4242; }
uint64_t FrozenTicks() { return 5; }
}  // namespace

// Randomize takes its state from the state source (a test may fix it); the first draw after it
// follows the generator's rule from there.
TEST(RuntimeRandom, RandomizeTakesTheRunSeed) {
  rtl::test::SetSeedSource(&FixedSeed);
  Randomize();
  const int32_t a = Random(1 << 30);
  rtl::test::SetRandSeed(4242);
  EXPECT_EQ(a, Random(1 << 30));
  rtl::test::SetSeedSource(nullptr);
}

// The run seed differs from run to run: it is not the tick count (which
// starts at 0 in every process), and seeds taken in turn differ.
TEST(RuntimeRandom, RunSeedsDifferAndAreNotTheTickCount) {
  os::test::SetTickSource(&FrozenTicks);
  InitTiming();
  std::set<int32_t> firsts;
  for (int i = 0; i < 8; ++i) {
    Randomize();
    firsts.insert(Random(1 << 30));
  }
  rtl::test::SetRandSeed(uint32_t(GetTickMs()));
  const int32_t fromTicks = Random(1 << 30);
  os::test::SetTickSource(nullptr);
  InitTiming();
  EXPECT_EQ(firsts.size(), 8u) << "eight seeds in a row do not repeat";
  EXPECT_FALSE(firsts.count(fromTicks)) << "the tick count is not the seed";
}
