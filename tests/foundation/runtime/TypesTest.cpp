/*
 * Checks three basic value types: bound method pointers, one-based ranges clamped to the data, and
 * shared byte strings. Calls are observed through sums kept in a target object or a global, and
 * sharing through the identity of the underlying array.
 */
#include <gtest/gtest.h>

#include "foundation/runtime/kvTypes.h"

namespace {

struct TTarget {
  int Sum = 0;
  void Add(int v) { Sum += v; }
  void Sub(int v) { Sum -= v; }
};

int gPlain = 0;
void PlainAdd(int v) { gPlain += v; }

TEST(Method, CallsAndComparesByObjectAndFunction) {
  TTarget a, b;
  using M = TMethod<void(int)>;
  M addA = M::Of<&TTarget::Add>(&a);
  M addA2 = M::Of<&TTarget::Add>(&a);
  M addB = M::Of<&TTarget::Add>(&b);
  M subA = M::Of<&TTarget::Sub>(&a);
  addA(5);
  subA(2);
  EXPECT_EQ(a.Sum, 3);
  EXPECT_TRUE(addA == addA2);
  EXPECT_FALSE(addA == addB);
  // SameFunction ignores the object, while equality needs both the object and the function to
  // match.
  EXPECT_TRUE(addA.SameFunction(addB));
  EXPECT_FALSE(addA == subA);
  EXPECT_FALSE(addA.SameFunction(subA));
  gPlain = 0;
  M plain = M::Of<&PlainAdd>();
  plain(4);
  EXPECT_EQ(gPlain, 4);
  EXPECT_FALSE(M().Assigned());
  EXPECT_TRUE(plain.Assigned());
}

TEST(ClampRange, ClampsOneBasedRangesToTheData) {
  // The data has 5 items. Start 2 with count 10 becomes offset 1 with 4 items; a start below 1 is
  // raised to 1 and keeps its count, so -5 with 2 gives the first two.
  struct Case {
    int64_t start, count;
    size_t offset, n;
  } cases[] = {
      {1, 3, 0, 3}, {2, 10, 1, 4}, {0, 2, 0, 2}, {-5, 2, 0, 2},
      {6, 1, 5, 0}, {3, 0, 5, 0},  {3, -1, 5, 0}, {5, 1, 4, 1},
  };
  for (const Case& c : cases) {
    TClampedRange r = ClampRange(5, c.start, c.count);
    EXPECT_EQ(r.Count, c.n) << c.start << "," << c.count;
    // The offset of an empty range is left unchecked, so callers should not rely on it.
    if (c.n) {
      EXPECT_EQ(r.Offset, c.offset) << c.start << "," << c.count;
    }
  }
}

TEST(ByteString, CopiesShareTheArrayAndEmptyHoldsNone) {
  TByteString a(std::string_view("abc"));
  TByteString b = a;
  EXPECT_EQ(a.Identity(), b.Identity());
  EXPECT_EQ(b.Length(), 3u);
  EXPECT_EQ(b[1], 'b');
  TByteString c(std::string_view("abc"));
  // Equal content built separately has its own array; only copying shares one.
  EXPECT_NE(a.Identity(), c.Identity());
  EXPECT_TRUE(a == c);
  EXPECT_EQ(TByteString(std::string_view("")).Identity(), nullptr);
  EXPECT_EQ(TByteString::Empty().Length(), 0u);
  EXPECT_EQ(&TByteString::Empty(), &TByteString::Empty());
}

}  // namespace
