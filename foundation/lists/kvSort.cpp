#include "foundation/lists/kvSort.h"

namespace {

// Hoare partition around the pivot's index; the pivot index follows the pivot
// item through the exchanges. Leaves I and J where the two parts begin/end.
template <class Cmp, class Xchg>
void Partition(Cmp&& compare, Xchg&& exchange, int32_t L, int32_t R, int32_t& I, int32_t& J) {
  I = L;
  J = R;
  int32_t P = L + (R - L) / 2;
  do {
    while (compare(I, P) < 0) ++I;
    while (compare(J, P) > 0) --J;
    if (I <= J) {
      if (P == I)
        P = J;
      else if (P == J)
        P = I;
      exchange(I, J);
      ++I;
      --J;
    }
  } while (J >= I);
}

}  // namespace

void MakeSortMethods(TSortMethods& Methods, TSortCompare Compare, TSortExchange Exchange) {
  Methods.Compare = Compare;
  Methods.Exchange = Exchange;
}

void SortRange(const TSortMethods& Methods, int32_t Lo, int32_t Hi) {
  if (int64_t(Hi) - Lo < kSelectionSortItems)
    SelectionSortRange(Methods, Lo, Hi);
  else
    IntroSortRange(Methods, Lo, Hi, kIntroSortDepth);
}

void IntroSortRange(const TSortMethods& Methods, int32_t Lo, int32_t Hi, int32_t Depth) {
  if (Hi <= Lo) return;  // nothing to partition (and no index to touch)
  int32_t L = Lo;
  const int32_t R = Hi;
  do {
    int32_t I, J;
    Partition(Methods.Compare, Methods.Exchange, L, R, I, J);
    // The left part by selection, recursion or heap sort; the right part
    // keeps the depth and is partitioned again by this loop.
    if (int64_t(J) - L < kSelectionSortItems)
      SelectionSortRange(Methods, L, J);
    else if (Depth != 0)
      IntroSortRange(Methods, L, J, Depth - 1);
    else
      HeapSortRange(Methods, L, J);
    L = I;
  } while (R > L);
}

void SelectionSortRange(const TSortMethods& Methods, int32_t Lo, int32_t Hi) {
  for (int32_t Top = Hi; Top > Lo; --Top) {
    int32_t M = Top;
    for (int32_t K = Lo; K < Top; ++K)
      if (Methods.Compare(M, K) < 0) M = K;
    if (M != Top) Methods.Exchange(M, Top);
  }
}

void HeapSiftDown(const TSortMethods& Methods, int32_t Lo, int32_t Node, int32_t Hi) {
  for (;;) {
    int64_t Child = 2 * int64_t(Node) - Lo + 1;
    if (Child > Hi) return;
    if (Child < Hi && Methods.Compare(int32_t(Child), int32_t(Child + 1)) < 0) ++Child;
    if (Methods.Compare(Node, int32_t(Child)) >= 0) return;
    Methods.Exchange(Node, int32_t(Child));
    Node = int32_t(Child);
  }
}

void HeapSortRange(const TSortMethods& Methods, int32_t Lo, int32_t Hi) {
  // Truncating division, as the starting node is computed from Hi − Lo − 1.
  for (int32_t Node = Lo + (Hi - Lo - 1) / 2; Node >= Lo; --Node) HeapSiftDown(Methods, Lo, Node, Hi);
  while (Hi > Lo) {
    Methods.Exchange(Lo, Hi);
    --Hi;
    HeapSiftDown(Methods, Lo, Lo, Hi);
  }
}

int32_t ShakerSortRange(const TSortMethods& Methods, int32_t Lo, int32_t Hi) {
  int32_t Right = Hi;
  int32_t Last = Hi;
  int32_t Left = Lo + 1;
  int32_t Exchanges = 0;
  while (Right >= Left) {
    for (int32_t K = Right; K >= Left; --K)
      if (Methods.Compare(K - 1, K) > 0) {
        Methods.Exchange(K - 1, K);
        ++Exchanges;
        Last = K;
      }
    Left = Last + 1;
    for (int32_t K = Left; K <= Right; ++K)
      if (Methods.Compare(K - 1, K) > 0) {
        Methods.Exchange(K - 1, K);
        ++Exchanges;
        Last = K;
      }
    Right = Last - 1;
  }
  return Exchanges;
}

// ---------------------------------------------------------------------------
// TSorter

void TSorter::Sort() {
  int32_t n = GetCount();
  if (n >= 2) QuickSort(0, n - 1);
}

void TSorter::SortRange(int32_t Lo, int32_t Hi) {
  if (Hi > Lo) QuickSort(Lo, Hi);
}

bool TSorter::Find(const void* Key, int32_t& Index) { return BinarySearch(Key, 0, GetCount() - 1, Index); }

bool TSorter::FindRange(const void* Key, int32_t Lo, int32_t Hi, int32_t& Index) {
  return BinarySearch(Key, Lo, Hi, Index);
}

void TSorter::QuickSort(int32_t Lo, int32_t Hi) {
  auto compare = [this](int32_t i, int32_t j) { return Compare(i, j); };
  auto exchange = [this](int32_t i, int32_t j) { Exchange(i, j); };
  if (Hi <= Lo) return;  // nothing to partition (and no index to touch)
  // The smaller part is sorted by recursion and the larger one by this loop,
  // so the recursion stays below log2(count) levels whatever the order of
  // the items. The parts are disjoint: the result is the same as sorting the
  // left part first.
  int32_t L = Lo;
  int32_t R = Hi;
  do {
    int32_t I, J;
    Partition(compare, exchange, L, R, I, J);
    if (int64_t(J) - L <= int64_t(R) - I) {
      if (J > L) QuickSort(L, J);
      L = I;
    } else {
      if (R > I) QuickSort(I, R);
      R = J;
    }
  } while (R > L);
}

bool TSorter::BinarySearch(const void* Key, int32_t Lo, int32_t Hi, int32_t& Index) {
  for (;;) {
    int64_t N = int64_t(Hi) - Lo;
    if (N < 0) {  // empty range
      Index = Lo;
      return false;
    }
    if (N == 0) {  // one item
      int32_t C = CompareKey(Key, Lo);
      Index = C > 0 ? Lo + 1 : Lo;
      return C == 0;
    }
    if (N == 1) {  // two items
      int32_t C = CompareKey(Key, Lo);
      if (C > 0) {
        C = CompareKey(Key, Hi);
        Index = C > 0 ? Hi + 1 : Hi;
      } else {
        Index = Lo;
      }
      return C == 0;
    }
    int32_t M = int32_t(Lo + N / 2);
    Index = M;
    int32_t C = CompareKey(Key, M);
    if (C == 0) return true;
    if (C > 0)
      Lo = M + 1;
    else
      Hi = M - 1;
  }
}
