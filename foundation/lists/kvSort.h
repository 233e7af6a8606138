// Sorting: the record form of the sort over two method callbacks (compare two
// indices, exchange two indices), for code that sorts plain arrays (edge
// lists of the rasterizer, key-frame lists), and the abstract sortable
// collection `TSorter` that lists and string lists derive from.
//
// Ranges are inclusive 32-bit index pairs (Lo, Hi). None of the sorts is
// stable except `ShakerSortRange`.
#pragma once

#include <cstdint>

#include "foundation/runtime/SysObj.h"

// Compare (I, J): negative when item I orders before item J, 0 when equal,
// positive when after.
using TSortCompare = TMethod<int32_t(int32_t, int32_t)>;
// Exchange (I, J): swaps the two items.
using TSortExchange = TMethod<void(int32_t, int32_t)>;

struct TSortMethods {
  TSortCompare Compare;
  TSortExchange Exchange;
};

// Ranges of at most this many items are sorted by selection.
inline constexpr int32_t kSelectionSortItems = 16;
// Quicksort levels before the introsort falls back to heap sort.
inline constexpr int32_t kIntroSortDepth = 32;

void MakeSortMethods(TSortMethods& Methods, TSortCompare Compare, TSortExchange Exchange);

// Selection sort for at most 16 items, else the introsort with depth 32.
void SortRange(const TSortMethods& Methods, int32_t Lo, int32_t Hi);
void IntroSortRange(const TSortMethods& Methods, int32_t Lo, int32_t Hi, int32_t Depth);
void HeapSortRange(const TSortMethods& Methods, int32_t Lo, int32_t Hi);
// Moves Node down the heap laid out relative to Lo, within Lo..Hi.
void HeapSiftDown(const TSortMethods& Methods, int32_t Lo, int32_t Node, int32_t Hi);
void SelectionSortRange(const TSortMethods& Methods, int32_t Lo, int32_t Hi);
// Bidirectional bubble sort; stable. Answers the number of exchanges made.
int32_t ShakerSortRange(const TSortMethods& Methods, int32_t Lo, int32_t Hi);

// An abstract sortable collection addressed by index. Key is an untyped
// reference that only CompareKey interprets.
class TSorter : public TRefObject {
  KV_CLASS(TSorter)
  virtual int32_t GetCount() = 0;
  virtual int32_t Compare(int32_t I, int32_t J) = 0;
  // The order of Key relative to item I (negative: the key orders first).
  virtual int32_t CompareKey(const void* Key, int32_t I) = 0;
  virtual void Exchange(int32_t I, int32_t J) = 0;

  // Quicksort over the whole collection (when it has at least 2 items).
  virtual void Sort();
  // Quicksort over Lo..Hi when Hi > Lo.
  virtual void SortRange(int32_t Lo, int32_t Hi);
  // Binary search over the whole collection.
  virtual bool Find(const void* Key, int32_t& Index);
  virtual bool FindRange(const void* Key, int32_t Lo, int32_t Hi, int32_t& Index);

  void QuickSort(int32_t Lo, int32_t Hi);
  // True when an item equal to Key was found (Index is its position, not
  // necessarily the first of several equal ones); otherwise Index is the
  // insertion point that keeps the order.
  bool BinarySearch(const void* Key, int32_t Lo, int32_t Hi, int32_t& Index);
};
