/*
 * Checks the 32-bit population counts, rounding up to a power of two, and the bit set TBitSet.
 * PopCount32 and BitCount are held against each other and std::popcount. The bit set tests build
 * small sets and probe what SetCount keeps or clears, how stray indices are treated, and which
 * index the searches answer when nothing matches.
 */
#include <gtest/gtest.h>

#include <random>

#include "foundation/runtime/kvBitUtils.h"
#include "foundation/runtime/kxExceptions.h"

namespace {

TEST(BitUtils, CountsBitsBothWays) {
  EXPECT_EQ(PopCount32(0), 0);
  EXPECT_EQ(PopCount32(0xFFFFFFFFu), 32);
  EXPECT_EQ(BitCount(0xFFFFFFFFu), 32);
  EXPECT_EQ(BitCount(0x80000001u), 2);
  std::mt19937 gen(12345);
  for (int i = 0; i < 1000; ++i) {
    uint32_t v = gen();
    ASSERT_EQ(PopCount32(v), BitCount(v)) << v;
    ASSERT_EQ(PopCount32(v), std::popcount(v)) << v;
  }
}

TEST(BitUtils, RoundsUpToPowersOfTwo) {
  // From 0x80000001 up the next power would be 2^32, which does not fit in 32 bits, so the answer
  // is 0, as it is for 0.
  struct Case {
    uint32_t in, out;
  } cases[] = {{1, 1},           {2, 2}, {3, 4}, {5, 8}, {64, 64}, {65, 128}, {0, 0},
               {0x80000000u, 0x80000000u}, {0x80000001u, 0}, {0xFFFFFFFFu, 0}};
  for (const Case& c : cases) EXPECT_EQ(RoundUpToPowerOf2(c.in), c.out) << c.in;
}

TEST(BitSet, ShrinkingClearsTheDroppedBits) {
  Ref<TBitSet> s = TBitSet::Create(0);
  s->SetCount(20);
  EXPECT_EQ(s->Bits().size(), 3u);
  s->SetBit(19, true);
  s->SetBit(9, true);
  EXPECT_TRUE(s->GetBit(19));
  // Going down to 10 and back up must not bring bit 19 back, while bit 9 lies below 10 and
  // survives.
  s->SetCount(10);
  s->SetCount(20);
  EXPECT_FALSE(s->GetBit(19));
  EXPECT_TRUE(s->GetBit(9));
  s->SetCount(3);
  EXPECT_EQ(s->Bits().size(), 3u);  // the array is kept
  s->SetCount(20);
  EXPECT_FALSE(s->GetBit(9));
  s->SetCount(-1);
  EXPECT_EQ(s->Count(), 0);
  EXPECT_TRUE(s->Bits().empty());
}

TEST(BitSet, OutOfRangeIndicesAreIgnored) {
  Ref<TBitSet> s = TBitSet::Create(8);
  s->SetBit(-1, true);
  s->SetBit(8, true);
  EXPECT_FALSE(s->GetBit(-1));
  EXPECT_FALSE(s->GetBit(8));
  EXPECT_EQ(s->FindBit(true, 0, 8), 8);
  EXPECT_EQ(TBitSet::Create(-4)->Count(), 0);
}

TEST(BitSet, FindBitSearchesTheClampedRange) {
  Ref<TBitSet> s = TBitSet::Create(100);
  s->SetBit(3, true);
  s->SetBit(7, true);
  s->SetBit(70, true);
  // The arguments are start and count: -5 with 10 ends before 5, and cutting off the part below 0
  // does not lengthen the range.
  EXPECT_EQ(s->FindBit(true, -5, 10), 3);   // searches 0..4
  EXPECT_EQ(s->FindBit(true, -5, 8), 3);    // 0..2 holds no match: end = 3
  EXPECT_EQ(s->FindBit(true, -5, 7), 2);
  EXPECT_EQ(s->FindBit(true, 4, 100), 7);
  EXPECT_EQ(s->FindBit(true, 8, 100), 70);  // skips whole zero bytes
  EXPECT_EQ(s->FindBit(true, 71, 100), 100);
  // 8 + 62 ends before 70, so this 70 is the end of the range, the answer for a miss, and not the
  // set bit.
  EXPECT_EQ(s->FindBit(true, 8, 62), 70);
  EXPECT_EQ(s->FindBit(true, 8, 60), 68);   // end of the range
  EXPECT_EQ(s->FindBit(true, 200, 5), 200);
  EXPECT_EQ(s->FindBit(true, 0, 2147483647), 3);
  EXPECT_EQ(s->FindLastBit(true), 70);
  EXPECT_EQ(s->FindLastBit(false), 99);
  for (int i = 0; i < 100; ++i) s->SetBit(i, true);
  s->SetBit(69, false);
  EXPECT_EQ(s->FindBit(false, 1, 99), 69);  // skips whole one bytes
  EXPECT_EQ(s->FindBit(false, 70, 30), 100);
  EXPECT_EQ(s->FindLastBit(false), 69);
  // A match in the first byte after a run of skippable bytes is found.
  s->SetBit(69, true);
  s->SetBit(64, false);
  EXPECT_EQ(s->FindBit(false, 0, 100), 64);
  Ref<TBitSet> none = TBitSet::Create(5);
  EXPECT_EQ(none->FindLastBit(true), 5);
}

}  // namespace
