// Sorting 10^5 ints through the record sort (two method callbacks per step)
// against std::sort, for random, sorted, reversed, all-equal and organ-pipe
// input. The copy of the input is made outside the timed part.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <numeric>
#include <random>
#include <vector>

#include "foundation/lists/kvSort.h"

namespace {

constexpr size_t kItems = 100000;

// The values double as benchmark arguments, so they must stay consecutive from shRandom to
// shOrganPipe for DenseRange to cover them.
enum TShape { shRandom, shSorted, shReversed, shEqual, shOrganPipe };

std::vector<int> MakeInput(TShape shape) {
  std::vector<int> v(kItems);
  switch (shape) {
    case shRandom: {
      // The fixed seed gives both sorts the same random input on each run; the mask keeps the
      // values within 30 bits, never negative.
      std::mt19937 rng(12345);
      for (int& x : v) x = int(rng() & 0x3FFFFFFF);
      break;
    }
    case shSorted: std::iota(v.begin(), v.end(), 0); break;
    // Filling through reverse iterators puts 0 in the last place and 99999 in the first.
    case shReversed: std::iota(v.rbegin(), v.rend(), 0); break;
    case shEqual: std::fill(v.begin(), v.end(), 7); break;
    case shOrganPipe:
      // Rises from 0 to 49999, reaches 50000 at index 50000, then falls to 1 at index 99999, so
      // the values 1 to 49999 each occur twice.
      for (size_t i = 0; i < kItems; ++i) v[i] = int(i < kItems / 2 ? i : kItems - i);
      break;
  }
  return v;
}

struct TIntArray {
  std::vector<int> Data;
  // Takes positions, not values: the sort works on indices and reaches the data through this and
  // Exchange. Comparing instead of subtracting cannot overflow.
  int32_t Compare(int32_t i, int32_t j) {
    int a = Data[size_t(i)], b = Data[size_t(j)];
    return a < b ? -1 : (a > b ? 1 : 0);
  }
  void Exchange(int32_t i, int32_t j) { std::swap(Data[size_t(i)], Data[size_t(j)]); }
};

void BM_SortRange(benchmark::State& state) {
  const std::vector<int> input = MakeInput(TShape(state.range(0)));
  TIntArray a;
  TSortMethods m;
  // Both callbacks are bound to the address of a, so a must outlive m; replacing a.Data between
  // passes is fine because it is looked up on each call.
  MakeSortMethods(m, TSortCompare::Of<&TIntArray::Compare>(&a), TSortExchange::Of<&TIntArray::Exchange>(&a));
  for (auto _ : state) {
    state.PauseTiming();
    // The previous pass left the data sorted, so without a fresh copy later iterations would all
    // measure sorted input.
    a.Data = input;
    state.ResumeTiming();
    // The upper bound is the last index, 99999, not the count.
    SortRange(m, 0, int32_t(kItems) - 1);
    benchmark::DoNotOptimize(a.Data.data());
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(kItems));
}

void BM_StdSort(benchmark::State& state) {
  const std::vector<int> input = MakeInput(TShape(state.range(0)));
  std::vector<int> data;
  for (auto _ : state) {
    state.PauseTiming();
    data = input;
    state.ResumeTiming();
    std::sort(data.begin(), data.end());
    benchmark::DoNotOptimize(data.data());
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(kItems));
}

// 0 random, 1 sorted, 2 reversed, 3 all equal, 4 organ pipe.
BENCHMARK(BM_SortRange)->DenseRange(shRandom, shOrganPipe)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StdSort)->DenseRange(shRandom, shOrganPipe)->Unit(benchmark::kMillisecond);

}  // namespace
