/*
 * Keeps object pointers in an array whose size is the capacity, with FCount marking the part in
 * use. Slots from FCount on stay nil, a rule that Delete and SetCount keep up and Grow relies on
 * when it raises the count. Taking an entry out does not free its object; only FreeItems,
 * FreeItemsSafe and ClearListVar release items.
 */
#include "foundation/lists/kvLists.h"

#include <utility>

#include "foundation/runtime/kxExceptions.h"

// ---------------------------------------------------------------------------
// Access

TObject* TList::Get(int32_t Index) const {
  // Last on an empty list arrives here with index -1 and so gets nil.
  if (Index < 0 || Index >= FCount) return nullptr;
  return FItems[size_t(Index)];
}

void TList::Put(int32_t Index, TObject* Item) {
  KvAssert(Index >= 0 && Index < FCount);
  FItems[size_t(Index)] = Item;
}

void TList::SetItem(int32_t Index, TObject* Item) {
  KvAssert(Index >= 0);
  if (Index >= FCount) KvAssert(Grow(Index - FCount + 1));
  FItems[size_t(Index)] = Item;
}

int32_t TList::IndexOf(TObject* Item) const {
  for (int32_t i = 0; i < FCount; ++i)
    if (FItems[size_t(i)] == Item) return i;
  return -1;
}

void TList::Exchange(int32_t I, int32_t J) {
  TObject* a = Get(I);
  TObject* b = Get(J);
  Put(I, b);
  Put(J, a);
}

// ---------------------------------------------------------------------------
// Growth and change

bool TList::Grow(int32_t N) {
  if (N < 1) return false;
  // Summed in 64 bits, so a large N is refused by the limit below instead of overflowing.
  int64_t newCount = int64_t(FCount) + N;
  if (newCount >= kMaxListCount) return false;
  size_t capacity = FItems.size();
  if (capacity < size_t(newCount)) {
    // Steps repeat until the count fits: 10 entries asked of an empty list go through 4 and 8 to
    // capacity 12.
    while (capacity < size_t(newCount)) {
      if (capacity < 9)
        capacity += 4;
      else if (capacity < 65)
        capacity += 16;
      else
        capacity *= 2;
    }
    FItems.resize(capacity, nullptr);
  }
  FCount = int32_t(newCount);
  return true;
}

int32_t TList::Add(TObject* Item) {
  if (!Grow(1)) return -1;
  FItems[size_t(FCount - 1)] = Item;
  return FCount - 1;
}

bool TList::Insert(int32_t Index, TObject* Item) {
  if (Index < 0 || Index > FCount) return false;
  if (!Grow(1)) return false;
  // Grow has already raised FCount, so the last slot is free. Moving from the top down copies each
  // entry before it is overwritten: inserting at 1 into A B C moves C to 3, then B to 2.
  for (int32_t i = FCount - 1; i > Index; --i) FItems[size_t(i)] = FItems[size_t(i - 1)];
  FItems[size_t(Index)] = Item;
  return true;
}

void TList::Delete(int32_t Index) {
  if (Index < 0 || Index >= FCount) return;
  for (int32_t i = Index; i < FCount - 1; ++i) FItems[size_t(i)] = FItems[size_t(i + 1)];
  // The vacated slot must be nil, because Grow hands out spare slots without clearing them.
  FItems[size_t(FCount - 1)] = nullptr;
  --FCount;
}

TObject* TList::Extract(int32_t Index) {
  TObject* item = Get(Index);
  Delete(Index);
  return item;
}

int32_t TList::Remove(TObject* Item) {
  int32_t index = IndexOf(Item);
  if (index >= 0) Delete(index);
  return index;
}

void TList::SetCount(int32_t N) {
  if (N == FCount || N < 0 || N >= kMaxListCount) return;
  if (FItems.size() < size_t(N)) FItems.resize(size_t(N), nullptr);
  // Runs only when the list shrinks; the array keeps its size.
  for (int32_t i = N; i < FCount; ++i) FItems[size_t(i)] = nullptr;
  FCount = N;
}

void TList::Clear() {
  // Swapping with an empty vector gives the memory back, which the vector's own clear would not
  // do.
  std::vector<TObject*>().swap(FItems);
  FCount = 0;
}

void TList::FreeItems() {
  // Index by index: a release may look at the list meanwhile.
  for (int32_t i = 0; i < FCount; ++i) {
    TObject* item = FItems[size_t(i)];
    if (item) Free(item);
  }
  Clear();
}

void TList::FreeItemsSafe() {
  std::vector<TObject*> old;
  // Array and count are both taken before the first release, so code run by a release finds an
  // empty list and can add to it without disturbing this loop.
  old.swap(FItems);
  int32_t count = std::exchange(FCount, 0);
  for (int32_t i = 0; i < count; ++i)
    if (old[size_t(i)]) Free(old[size_t(i)]);
}

void TList::Sort(TMethod<int32_t(TObject*, TObject*)> CompareItems) {
  Ref<TListSorter2> sorter = New<TListSorter2>(this, CompareItems);
  // An empty list passes 0 and -1, which SortRange ignores, as it does a single item.
  sorter->SortRange(0, FCount - 1);
}

void TList::Dispose() {
  Clear();
  TRefObject::Dispose();
}

// ---------------------------------------------------------------------------
// TListSorter2

void TListSorter2::Exchange(int32_t I, int32_t J) { std::swap(List->FItems[size_t(I)], List->FItems[size_t(J)]); }

// ---------------------------------------------------------------------------

void ClearListVar(TList*& List) {
  TList* list = std::exchange(List, nullptr);
  if (!list) return;
  try {
    list->FreeItems();
  } catch (...) {
    List = list;
    throw;
  }
  List = list;
}
