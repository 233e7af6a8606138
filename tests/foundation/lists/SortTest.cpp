/*
 * Tests sorting that sees its data only through two callbacks, one comparing two positions and one
 * swapping them, and a sorter class that adds binary search. The helpers keep an int array behind
 * those callbacks and count the calls, so a test can tell from the counts which algorithm ran.
 * Results are checked against std::sort or a known order. Further tests cover recursion depth,
 * sorting part of an array, stability, and the index a search reports when the key is absent.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>
#include <string>
#include <cstdint>
#include <vector>

#include "foundation/lists/kvSort.h"

namespace {

// An int array sorted through the record callbacks, counting both calls.
struct TIntArraySort {
  std::vector<int> Data;
  int64_t Compares = 0;
  int64_t Exchanges = 0;

  int32_t Compare(int32_t i, int32_t j) {
    ++Compares;
    int a = Data[size_t(i)], b = Data[size_t(j)];
    return a < b ? -1 : (a > b ? 1 : 0);
  }
  void Exchange(int32_t i, int32_t j) {
    ++Exchanges;
    std::swap(Data[size_t(i)], Data[size_t(j)]);
  }
  // The callbacks are bound to this object, so a copy needs its own Methods call to sort its own
  // data.
  TSortMethods Methods() {
    TSortMethods m;
    MakeSortMethods(m, TSortCompare::Of<&TIntArraySort::Compare>(this),
                    TSortExchange::Of<&TIntArraySort::Exchange>(this));
    return m;
  }
  // Last valid index; for an empty array it is -1, which gives the sort an empty range from 0 to
  // -1.
  int32_t Hi() const { return int32_t(Data.size()) - 1; }
};

std::vector<int> RandomInts(size_t n, uint32_t start, int range) {
  std::mt19937 rng(start);
  std::uniform_int_distribution<int> dist(0, range);
  std::vector<int> v(n);
  for (int& x : v) x = dist(rng);
  return v;
}

// Rises to the middle and falls again: for n = 6 the values are 0, 1, 2, 3, 2, 1.
std::vector<int> OrganPipe(size_t n) {
  std::vector<int> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = int(i < n / 2 ? i : n - i);
  return v;
}

// A TSorter over an int array whose keys are ints.
class TIntSorter : public TSorter {
  KV_CLASS(TIntSorter)
  std::vector<int> Data;
  int32_t GetCount() override { return int32_t(Data.size()); }
  // The difference serves as the result because the test values are small enough or share a sign,
  // so the subtraction does not overflow.
  int32_t Compare(int32_t i, int32_t j) override { return Data[size_t(i)] - Data[size_t(j)]; }
  int32_t CompareKey(const void* key, int32_t i) override { return *static_cast<const int*>(key) - Data[size_t(i)]; }
  void Exchange(int32_t i, int32_t j) override { std::swap(Data[size_t(i)], Data[size_t(j)]); }
};

TEST(Sort, NoComparisonForZeroOrOneItem) {
  for (size_t n : {0u, 1u}) {
    TIntArraySort s{std::vector<int>(n, 7)};
    SortRange(s.Methods(), 0, s.Hi());
    EXPECT_EQ(s.Compares, 0) << n;
    EXPECT_EQ(s.Exchanges, 0) << n;
  }
  Ref<TIntSorter> sorter = New<TIntSorter>();
  sorter->Data = {3};
  sorter->Sort();
  sorter->SortRange(0, 0);
  EXPECT_EQ(sorter->Data, std::vector<int>{3});
}

TEST(Sort, SixteenItemsBySelectionSeventeenByIntroSort) {
  // Selection sort makes n(n-1)/2 comparisons whatever the data.
  TIntArraySort s16{RandomInts(16, 1, 1000)};
  SortRange(s16.Methods(), 0, s16.Hi());
  EXPECT_EQ(s16.Compares, 120);
  EXPECT_TRUE(std::is_sorted(s16.Data.begin(), s16.Data.end()));

  TIntArraySort s17{RandomInts(17, 1, 1000)};
  // Copied before the first sort, so both algorithms start from the same order and their
  // comparison counts can be set side by side.
  TIntArraySort sel17 = s17;
  SortRange(s17.Methods(), 0, s17.Hi());
  SelectionSortRange(sel17.Methods(), 0, sel17.Hi());
  // 17 * 16 / 2 = 136 is what selection sort needs; SortRange must differ from it, as 17 items are
  // over its limit of 16.
  EXPECT_EQ(sel17.Compares, 136);
  EXPECT_NE(s17.Compares, 136);  // partitioned first
  EXPECT_EQ(s17.Data, sel17.Data);
}

TEST(Sort, SortsLargeInputsOfEveryShape) {
  // Large enough that a sort degrading to quadratic would need about 5 billion comparisons.
  const size_t n = 100000;
  struct Case {
    const char* name;
    std::vector<int> data;
  } cases[] = {
      {"random", RandomInts(n, 42, 1 << 30)},
      {"few values", RandomInts(n, 43, 9)},
      {"sorted", [] { std::vector<int> v(n); std::iota(v.begin(), v.end(), 0); return v; }()},
      {"reversed", [] { std::vector<int> v(n); std::iota(v.rbegin(), v.rend(), 0); return v; }()},
      {"organ pipe", OrganPipe(n)},
      {"all equal", std::vector<int>(n, 5)},
  };
  for (auto& c : cases) {
    std::vector<int> expect = c.data;
    std::sort(expect.begin(), expect.end());
    TIntArraySort s{c.data};
    SortRange(s.Methods(), 0, s.Hi());
    EXPECT_EQ(s.Data, expect) << c.name;

    // The plain quicksort of TSorter is quadratic on organ pipes (the middle
    // pivot is the largest item); that case has a test of its own.
    if (std::string(c.name) == "organ pipe") continue;
    Ref<TIntSorter> sorter = New<TIntSorter>();
    sorter->Data = c.data;
    sorter->Sort();
    EXPECT_EQ(sorter->Data, expect) << c.name;
  }
}

// Notes the lowest stack address its comparisons run at.
class TStackSorter : public TIntSorter {
  KV_CLASS(TStackSorter)
  uintptr_t Lowest = UINTPTR_MAX;
  int32_t Compare(int32_t i, int32_t j) override {
    volatile char probe = 0;
    // On a stack that grows downwards a lower address means a deeper call. The volatile probe
    // makes sure there is a real local variable whose address can be taken.
    Lowest = std::min(Lowest, reinterpret_cast<uintptr_t>(&probe));
    return TIntSorter::Compare(i, j);
  }
};

TEST(Sorter, QuickSortRecursionStaysShallowOnOrganPipes) {
  // Every partition of an organ pipe splits off one item, so recursing on
  // the left part would nest about n/2 calls deep; recursing on the smaller
  // part keeps it below log2(n).
  Ref<TStackSorter> sorter = New<TStackSorter>();
  sorter->Data = OrganPipe(4000);
  volatile char top = 0;
  sorter->Sort();
  EXPECT_TRUE(std::is_sorted(sorter->Data.begin(), sorter->Data.end()));
  uintptr_t used = reinterpret_cast<uintptr_t>(&top) - sorter->Lowest;
  // At n/2 the nesting would be 2000 calls, which leaves under 33 bytes for each within 64 KiB.
  // Below log2(4000) it is about 12, which fits easily.
  EXPECT_LT(used, 64u * 1024u);
}

TEST(Sort, HeapAndSelectionSortRanges) {
  for (size_t n : {2u, 3u, 10u, 257u}) {
    std::vector<int> data = RandomInts(n, uint32_t(n), 50);
    std::vector<int> expect = data;
    std::sort(expect.begin(), expect.end());
    TIntArraySort heap{data}, sel{data};
    HeapSortRange(heap.Methods(), 0, heap.Hi());
    SelectionSortRange(sel.Methods(), 0, sel.Hi());
    EXPECT_EQ(heap.Data, expect) << n;
    EXPECT_EQ(sel.Data, expect) << n;
  }
  // A sub-range leaves the rest alone; depth 0 goes straight to heap sort.
  TIntArraySort s{{9, 5, 4, 3, 2, 1, 0, 8, 7, 6, 5, 4, 3, 2, 1, 0, 9, 8, 7, 6, -1}};
  // The range holds 19 items, more than the 16 given to selection sort, so the depth of 0 decides
  // the algorithm. The 9 in front and the -1 at the end are out of order on purpose: either would
  // move if the sort went past its range.
  IntroSortRange(s.Methods(), 1, s.Hi() - 1, 0);
  EXPECT_EQ(s.Data.front(), 9);
  EXPECT_EQ(s.Data.back(), -1);
  EXPECT_TRUE(std::is_sorted(s.Data.begin() + 1, s.Data.end() - 1));
}

TEST(Sort, ShakerSortIsStableAndCountsExchanges) {
  // Pairs ordered by their first part only; the second records input order.
  std::vector<std::pair<int, int>> items = {{3, 0}, {1, 1}, {3, 2}, {2, 3}, {1, 4}, {2, 5}};
  int64_t compares = 0;
  struct Ctx {
    std::vector<std::pair<int, int>>* v;
    int64_t* compares;
    int32_t Compare(int32_t i, int32_t j) {
      ++*compares;
      return (*v)[size_t(i)].first - (*v)[size_t(j)].first;
    }
    void Exchange(int32_t i, int32_t j) { std::swap((*v)[size_t(i)], (*v)[size_t(j)]); }
  } ctx{&items, &compares};
  TSortMethods m;
  MakeSortMethods(m, TSortCompare::Of<&Ctx::Compare>(&ctx), TSortExchange::Of<&Ctx::Exchange>(&ctx));
  // Each swap of two neighbours removes exactly one inversion. The first parts are 3, 1, 3, 2, 1,
  // 2: the first 3 stands before four smaller values, the second before three, and a 2 before one,
  // 8 in all. A second run finds nothing to swap.
  int32_t exchanges = ShakerSortRange(m, 0, 5);
  std::vector<std::pair<int, int>> expect = {{1, 1}, {1, 4}, {2, 3}, {2, 5}, {3, 0}, {3, 2}};
  EXPECT_EQ(items, expect);
  EXPECT_EQ(exchanges, 8);  // the number of inversions
  EXPECT_EQ(ShakerSortRange(m, 0, 5), 0);
}

TEST(Sorter, BinarySearch) {
  Ref<TIntSorter> s = New<TIntSorter>();
  int key = 5;
  int32_t index = -7;
  EXPECT_FALSE(s->Find(&key, index));  // empty
  EXPECT_EQ(index, 0);
  // An empty range, with the low end above the high end, reports the low end as the place to
  // insert.
  EXPECT_FALSE(s->BinarySearch(&key, 3, 2, index));
  EXPECT_EQ(index, 3);

  s->Data = {1, 3, 3, 3, 5, 7, 9, 11};
  // For a missing key the index is where it would go: 4 belongs at index 4, in front of the 5, and
  // 12 at index 8, behind the last item.
  struct Case {
    int key;
    bool found;
    int32_t index;
  } cases[] = {{0, false, 0}, {1, true, 0}, {2, false, 1}, {4, false, 4}, {5, true, 4},
               {6, false, 5}, {11, true, 7}, {12, false, 8}};
  for (const Case& c : cases) {
    int k = c.key;
    EXPECT_EQ(s->Find(&k, index), c.found) << c.key;
    EXPECT_EQ(index, c.index) << c.key;
  }
  // The value 3 stands at indexes 1 to 3 and the search may stop at any of them, so only the value
  // found is checked.
  int k3 = 3;
  ASSERT_TRUE(s->Find(&k3, index));
  EXPECT_EQ(s->Data[size_t(index)], 3);
  // One- and two-item ranges.
  EXPECT_TRUE(s->FindRange(&k3, 1, 1, index));
  EXPECT_EQ(index, 1);
  int k4 = 4;
  EXPECT_FALSE(s->FindRange(&k4, 3, 4, index));
  EXPECT_EQ(index, 4);
  // Items 4 and 5 are 5 and 7, both below 8, so the result is 6, one past the searched range.
  int k8 = 8;
  EXPECT_FALSE(s->FindRange(&k8, 4, 5, index));
  EXPECT_EQ(index, 6);
}

}  // namespace
