/*
 * Pins down Random's sequence for fixed seeds: a known first value, results inside the range, and
 * the same run again after reseeding.
 */
#include <gtest/gtest.h>

#include "foundation/kvRuntime.h"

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
  // A range of one leaves zero as the only result.
  EXPECT_EQ(0, Random(1));
}
