// The object list `TList`: a growable array of object references that does
// not own its items unless a caller asks it to free them. Reads outside the
// list answer nil or -1; writes outside it are assertion failures.
//
// Growth: +4 while the capacity is below 9, +16 while below 65, then
// doubling (0, 4, 8, 12, 28, 44, 60, 76, 152, 304, ...). A list never reaches
// kMaxListCount entries.
#pragma once

#include <cstdint>
#include <vector>

#include "foundation/lists/kvSort.h"
#include "foundation/runtime/SysObj.h"

// The first count a list refuses (0x7FFFFFF).
inline constexpr int32_t kMaxListCount = 134217727;

class TList : public TRefObject {
  KV_CLASS(TList)
  int32_t Count() const { return FCount; }
  int32_t Capacity() const { return int32_t(FItems.size()); }
  // The array itself: Capacity entries, those from Count on nil.
  TObject* const* Items() const { return FItems.data(); }

  // The item at Index, nil outside 0..Count-1.
  TObject* Get(int32_t Index) const;
  TObject* First() const { return Get(0); }
  TObject* Last() const { return Get(FCount - 1); }
  // Index must lie in 0..Count-1 (assertion).
  void Put(int32_t Index, TObject* Item);
  // A negative Index fails an assertion; an Index at or past Count first
  // grows the list (new entries nil).
  virtual void SetItem(int32_t Index, TObject* Item);

  // The new index, -1 when the list cannot grow.
  int32_t Add(TObject* Item);
  // Index in 0..Count; False for other indices or when the list cannot grow.
  bool Insert(int32_t Index, TObject* Item);
  // Removes the entry (ignored outside 0..Count-1); the item is not freed.
  void Delete(int32_t Index);
  TObject* Extract(int32_t Index);
  // The former index of the item, -1 when it is not in the list.
  int32_t Remove(TObject* Item);
  int32_t IndexOf(TObject* Item) const;
  // Both indices must be valid.
  void Exchange(int32_t I, int32_t J);

  // Index runs from 0; True at the first item that is a T (or derives from
  // it), nil entries skipped; False with Index = Count when there is none.
  template <class T>
  bool FindByClass(int32_t& Index) const {
    for (Index = 0; Index < FCount; ++Index)
      if (dynamic_cast<T*>(FItems[size_t(Index)]) != nullptr) return true;
    return false;
  }

  // Ignored when unchanged, negative or too large; otherwise the capacity
  // becomes exactly N when smaller and dropped entries become nil.
  void SetCount(int32_t N);
  // Releases the array; the items are untouched.
  void Clear();
  // Releases (reference-counted) or frees every item, then clears.
  void FreeItems();
  // Detaches the array first, then releases or frees the old items; items
  // that those releases add meanwhile stay in the list.
  void FreeItemsSafe();
  // Quicksort through a TListSorter2.
  void Sort(TMethod<int32_t(TObject*, TObject*)> CompareItems);

 protected:
  void Dispose() override;

 private:
  friend class TListSorter2;
  // Grows the count by N (capacity by the growth rule); False when N < 1 or
  // the new count would reach kMaxListCount.
  bool Grow(int32_t N);

  std::vector<TObject*> FItems;
  int32_t FCount = 0;
};

// Sorts a TList through a callback comparing two items.
class TListSorter2 : public TSorter {
  KV_CLASS(TListSorter2)
  using TCompareItems = TMethod<int32_t(TObject*, TObject*)>;
  TListSorter2(TList* List, TCompareItems CompareItems) : List(List), CompareItems(CompareItems) {}

  int32_t GetCount() override { return List->Count(); }
  int32_t Compare(int32_t I, int32_t J) override { return CompareItems(List->Get(I), List->Get(J)); }
  // Key is the object compared with the item.
  int32_t CompareKey(const void* Key, int32_t I) override {
    return CompareItems(static_cast<TObject*>(const_cast<void*>(Key)), List->Get(I));
  }
  void Exchange(int32_t I, int32_t J) override;

  TList* List;
  TCompareItems CompareItems;
};

// Takes the list out of the variable (which reads nil meanwhile), frees its
// items and puts it back, also when a release raises.
void ClearListVar(TList*& List);
