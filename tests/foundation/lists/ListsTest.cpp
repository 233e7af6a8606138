/*
 * Tests the growable list of object pointers, its ways of freeing what it holds, and sorting
 * through it. Position and growth tests store made-up pointers that are never followed, so they
 * can compare entries without creating objects. The freeing tests use real objects that count
 * their disposal and can run a hook in the middle of it, which shows what state the list is in
 * while entries are being released. The last test sorts a list and then searches it in the sorted
 * order.
 */
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <vector>

#include "foundation/lists/kvLists.h"
#include "foundation/runtime/kxExceptions.h"
#include "tests/foundation/CountedObjects.h"

namespace {

// A derived class, for FindByClass.
class TTrackedChild : public TDisposeCounter {
  KV_CLASS(TTrackedChild)
  using TDisposeCounter::TDisposeCounter;
};

// A plain object whose freeing raises (after deleting itself).
class TThrowingFree : public TObject {
  KV_CLASS(TThrowingFree)
  explicit TThrowingFree(std::function<void()> hook) : FHook(std::move(hook)) {}
  // The hook is copied to a local first, because after delete this the member no longer exists.
  // The exception comes last, when the object is already gone.
  void FreeObject() override {
    auto hook = FHook;
    delete this;
    if (hook) hook();
    throw std::runtime_error("free failed");
  }

 private:
  std::function<void()> FHook;
};

// Turns a number into a distinct pointer value that keeps the numeric order. Nothing may follow
// such a pointer, so these entries must never reach a call that frees items.
TObject* Tag(intptr_t n) { return reinterpret_cast<TObject*>(n * 16); }

// Notes each new capacity: steps of 4 up to 12, then of 16 up to 76, then doubling. The 305th
// entry no longer fits in 304 and brings the last growth, to 608.
TEST(List, GrowthCapacities) {
  Ref<TList> list = New<TList>();
  std::vector<int32_t> seen;
  for (int i = 0; i < 305; ++i) {
    ASSERT_EQ(list->Add(Tag(i + 1)), i);
    if (seen.empty() || seen.back() != list->Capacity()) seen.push_back(list->Capacity());
  }
  EXPECT_EQ(seen, (std::vector<int32_t>{4, 8, 12, 28, 44, 60, 76, 152, 304, 608}));
  // Entries past the count stay nil.
  for (int32_t i = list->Count(); i < list->Capacity(); ++i) EXPECT_EQ(list->Items()[i], nullptr);
  list->SetCount(700);
  EXPECT_EQ(list->Capacity(), 700);  // SetCount raises to exactly N
  list->SetCount(10);
  EXPECT_EQ(list->Capacity(), 700);
  // Entry 10 held a pointer until the count fell to 10. Shrinking has to clear it, even though the
  // capacity stays at 700.
  EXPECT_EQ(list->Items()[10], nullptr);
  list->Clear();
  EXPECT_EQ(list->Capacity(), 0);
  EXPECT_EQ(list->Count(), 0);
}

TEST(List, RefusesNegativeAndTooLargeCounts) {
  Ref<TList> list = New<TList>();
  EXPECT_THROW(list->SetItem(kMaxListCount, Tag(1)), EAssertionFailed);
  // A count out of range is ignored, not asserted as in SetItem. kMaxListCount itself is already
  // too large.
  for (int32_t n : {-1, kMaxListCount, kMaxListCount + 1}) {
    list->SetCount(n);
    EXPECT_EQ(list->Count(), 0) << n;
  }
}

TEST(List, ReadsOutsideAnswerNilWritesAssert) {
  Ref<TList> list = New<TList>();
  EXPECT_EQ(list->First(), nullptr);
  EXPECT_EQ(list->Last(), nullptr);
  list->Add(Tag(1));
  list->Add(Tag(2));
  list->Add(Tag(3));
  EXPECT_EQ(list->Get(-1), nullptr);
  EXPECT_EQ(list->Get(3), nullptr);
  EXPECT_EQ(list->First(), Tag(1));
  EXPECT_EQ(list->Last(), Tag(3));
  EXPECT_THROW(list->Put(3, Tag(9)), EAssertionFailed);
  EXPECT_THROW(list->Put(-1, Tag(9)), EAssertionFailed);
  EXPECT_THROW(list->SetItem(-1, Tag(9)), EAssertionFailed);
  EXPECT_THROW(list->Exchange(0, 3), EAssertionFailed);
  // SetItem past the end grows with nil entries.
  list->SetItem(5, Tag(6));
  EXPECT_EQ(list->Count(), 6);
  EXPECT_EQ(list->Get(4), nullptr);
  EXPECT_EQ(list->Get(5), Tag(6));
}

TEST(List, InsertDeleteExtractRemove) {
  Ref<TList> list = New<TList>();
  for (int i = 1; i <= 4; ++i) list->Add(Tag(i));
  // Deleting outside the list is silently ignored, unlike the asserting writes.
  list->Delete(-1);
  list->Delete(4);
  EXPECT_EQ(list->Count(), 4);
  EXPECT_FALSE(list->Insert(-1, Tag(9)));
  EXPECT_FALSE(list->Insert(5, Tag(9)));
  EXPECT_TRUE(list->Insert(4, Tag(5)));  // at Count: appends
  EXPECT_TRUE(list->Insert(0, Tag(0)));
  EXPECT_EQ(list->Count(), 6);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(list->Get(i), Tag(i));
  // The list holds 0 to 5 here. Extract leaves 0, 1, 3, 4, 5; Remove takes 4 from index 3, which
  // moves 5 there; the exchange then gives 5, 1, 3, 0.
  EXPECT_EQ(list->Extract(2), Tag(2));
  EXPECT_EQ(list->Extract(9), nullptr);
  EXPECT_EQ(list->Remove(Tag(4)), 3);
  EXPECT_EQ(list->Remove(Tag(4)), -1);
  EXPECT_EQ(list->IndexOf(Tag(5)), 3);
  list->Exchange(0, 3);
  EXPECT_EQ(list->Get(0), Tag(5));
  EXPECT_EQ(list->Get(3), Tag(0));
  EXPECT_EQ(list->Count(), 4);
  EXPECT_EQ(list->Items()[4], nullptr);  // the freed last entry is nil
}

TEST(List, FindByClassSkipsNilEntries) {
  int disposes = 0, deleted = 0;
  Ref<TList> list = New<TList>();
  // This object lives on the stack, so the list must not free its entries when it goes away.
  TDeleteCounter plain(&deleted);
  Ref<TDisposeCounter> base = New<TDisposeCounter>(&disposes);
  Ref<TTrackedChild> child = New<TTrackedChild>(&disposes);
  list->Add(nullptr);
  list->Add(&plain);
  list->Add(child.Get());
  list->Add(base.Get());
  int32_t index = 99;
  EXPECT_TRUE(list->FindByClass<TDisposeCounter>(index));
  EXPECT_EQ(index, 2);  // a derived class matches
  EXPECT_TRUE(list->FindByClass<TObject>(index));
  EXPECT_EQ(index, 1);
  EXPECT_FALSE(list->FindByClass<TList>(index));
  // Without a match the index is the Count, here 4, and not -1.
  EXPECT_EQ(index, 4);
}

TEST(List, FreeItemsReleasesCountedAndDeletesPlain) {
  int disposes = 0, deleted = 0;
  Ref<TList> list = New<TList>();
  Ref<TDisposeCounter> shared = New<TDisposeCounter>(&disposes);
  list->Add(New<TDisposeCounter>(&disposes).Detach());
  list->Add(nullptr);
  // FreeItems gives back one reference per counted entry. This extra one is for the list, so the
  // local Ref keeps the object alive with a count of 1.
  AddRef(shared.Get());
  list->Add(shared.Get());
  list->Add(new TDeleteCounter(&deleted));
  list->FreeItems();
  EXPECT_EQ(disposes, 1);  // the shared one still has our reference
  EXPECT_EQ(deleted, 1);
  EXPECT_EQ(shared->RefCount(), 1);
  EXPECT_EQ(list->Count(), 0);
  EXPECT_EQ(list->Capacity(), 0);
}

TEST(List, FreeItemsSafeDetachesFirst) {
  int disposes = 0;
  Ref<TList> list = New<TList>();
  TList* raw = list.Get();
  int seenCount = -1;
  // The hook runs while the items are being released. It must find the list already empty, and
  // what it adds then must survive the rest of the call.
  list->Add(New<TDisposeCounter>(&disposes, [&] {
              seenCount = raw->Count();
              raw->Add(Tag(7));  // added meanwhile: stays
            }).Detach());
  list->Add(New<TDisposeCounter>(&disposes).Detach());
  list->FreeItemsSafe();
  EXPECT_EQ(disposes, 2);
  EXPECT_EQ(seenCount, 0);
  EXPECT_EQ(list->Count(), 1);
  EXPECT_EQ(list->Get(0), Tag(7));
}

TEST(List, ClearListVarShowsNilAndPutsTheListBack) {
  int disposes = 0;
  TList* var = New<TList>().Detach();
  // An address that is neither nil nor the list, so a hook that never ran cannot pass for one that
  // saw nil.
  TList* seen = reinterpret_cast<TList*>(1);
  var->Add(New<TDisposeCounter>(&disposes, [&] { seen = var; }).Detach());
  TList* before = var;
  ClearListVar(var);
  EXPECT_EQ(seen, nullptr);
  EXPECT_EQ(var, before);
  EXPECT_EQ(var->Count(), 0);
  EXPECT_EQ(disposes, 1);

  // A release that raises: the list still comes back.
  seen = reinterpret_cast<TList*>(1);
  var->Add(new TThrowingFree([&] { seen = var; }));
  var->Add(New<TDisposeCounter>(&disposes).Detach());
  EXPECT_THROW(ClearListVar(var), std::runtime_error);
  EXPECT_EQ(seen, nullptr);
  EXPECT_EQ(var, before);
  // The exception left both entries in the list, the first pointing to a deleted object. Delete
  // drops it without freeing, and only then may FreeItems run for the second.
  var->Delete(0);  // the entry whose object is gone
  var->FreeItems();
  EXPECT_EQ(disposes, 2);
  Free(var);

  TList* none = nullptr;
  ClearListVar(none);
  EXPECT_EQ(none, nullptr);
}

// Compares instead of subtracting, since the difference of two addresses may not fit in 32 bits.
int32_t CompareTags(TObject* a, TObject* b) {
  auto x = reinterpret_cast<intptr_t>(a), y = reinterpret_cast<intptr_t>(b);
  return x < y ? -1 : (x > y ? 1 : 0);
}

TEST(List, SortThroughListSorter) {
  Ref<TList> list = New<TList>();
  for (int i : {5, 3, 9, 1, 7, 3}) list->Add(Tag(i));
  list->Sort(TMethod<int32_t(TObject*, TObject*)>::Of<&CompareTags>());
  for (int32_t i = 0; i < 6; ++i)
    EXPECT_EQ(list->Get(i), Tag(std::vector<int>{1, 3, 3, 5, 7, 9}[size_t(i)])) << i;
  Ref<TList> empty = New<TList>();
  empty->Sort(TMethod<int32_t(TObject*, TObject*)>::Of<&CompareTags>());

  Ref<TListSorter2> sorter = New<TListSorter2>(list.Get(), TMethod<int32_t(TObject*, TObject*)>::Of<&CompareTags>());
  int32_t index;
  EXPECT_TRUE(sorter->Find(Tag(7), index));
  EXPECT_EQ(index, 4);
  // The sorted list is 1, 3, 3, 5, 7, 9. A missing 4 reports index 3, the place where it would be
  // inserted.
  EXPECT_FALSE(sorter->Find(Tag(4), index));
  EXPECT_EQ(index, 3);
}

}  // namespace
