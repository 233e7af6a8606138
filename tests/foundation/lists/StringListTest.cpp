/*
 * Exercises the string list through its public calls: items made on demand, sorted and unsorted
 * search, ownership of attached data, copying between lists, and the interface that works on the
 * same object. Lists are held by Ref and their contents compared as a vector of texts. Gathering
 * those texts is itself a read that fills missing items, so raw item pointers have to be looked at
 * before it.
 */
#include <gtest/gtest.h>

#include <vector>

#include "foundation/lists/kvStrings.h"
#include "tests/foundation/CountedObjects.h"

namespace {

// GetString makes an item for a missing slot, so after this call the list has no null items left.
// A slot that was missing shows up as u"".
std::vector<String> Texts(TStringList* list) {
  std::vector<String> v;
  for (int32_t i = 0; i < list->GetCount(); ++i) v.push_back(list->GetString(i));
  return v;
}

TEST(StringList, MissingItemsAreMadeOnFirstRead) {
  Ref<TStringList> list = New<TStringList>();
  list->SetCount(5);
  EXPECT_EQ(list->GetCount(), 5);
  for (int32_t i = 0; i < 5; ++i) EXPECT_EQ(list->Items()->Get(i), nullptr);
  EXPECT_EQ(list->GetString(2), u"");
  EXPECT_NE(list->Items()->Get(2), nullptr);
  EXPECT_EQ(list->Items()->Get(1), nullptr);
  // Slot 2 already has an item from the read above, while GetItem(4) makes one on demand. Slots 0,
  // 1 and 3 stay null, so sorting gives three nulls at 0 to 2, "a" at 3 and "b" at 4.
  list->SetString(2, u"b");
  list->GetItem(4)->SetText(u"a");
  list->Sort();
  // The missing items first, then "a" and "b".
  EXPECT_EQ(list->Items()->Get(0), nullptr);
  EXPECT_EQ(list->Items()->Get(2), nullptr);
  EXPECT_EQ(Texts(list.Get()), (std::vector<String>{u"", u"", u"", u"a", u"b"}));
  // Reads outside answer nothing and change nothing.
  EXPECT_EQ(list->GetItem(-1), nullptr);
  EXPECT_EQ(list->GetString(5), u"");
  EXPECT_EQ(list->GetData(5), nullptr);
  // A write past the end is dropped; it does not grow the list.
  list->SetString(7, u"x");
  EXPECT_EQ(list->GetCount(), 5);
  // A negative count is ignored, not clamped to zero.
  list->SetCount(-1);
  EXPECT_EQ(list->GetCount(), 5);
  list->SetCount(1);
  EXPECT_EQ(list->GetCount(), 1);
}

TEST(StringList, FindOnEmptyList) {
  Ref<TStringList> list = New<TStringList>();
  // Starts at 9 so that the 0 below proves Find writes the insertion index even when it returns
  // false.
  int32_t index = 9;
  EXPECT_FALSE(list->Find(u"x", index));
  EXPECT_EQ(index, 0);
  EXPECT_EQ(list->IndexOf(u"x"), -1);
  EXPECT_EQ(list->IndexOf(u""), -1);
}

TEST(StringList, SortedListKeepsDuplicatesWhereTheSearchStops) {
  Ref<TStringList> list = New<TStringList>();
  list->SetSorted(true);
  int a = 0;
  // The list is sorted from the start, so each Add goes straight into place: m, then c m, then c m
  // x, then a c m x.
  for (const char16_t* s : {u"m", u"c", u"x", u"a"}) list->Add(s);
  EXPECT_EQ(Texts(list.Get()), (std::vector<String>{u"a", u"c", u"m", u"x"}));
  // The search ends on the existing "m" at 2: the new one goes there,
  // before it.
  TObject* tag = reinterpret_cast<TObject*>(&a);
  EXPECT_EQ(list->AddData(u"m", tag), 2);
  EXPECT_EQ(list->GetData(2), tag);
  // The older "m", which carries no data, has moved from 2 to 3.
  EXPECT_EQ(list->GetData(3), nullptr);
  EXPECT_EQ(list->Add(u"c"), 1);
  EXPECT_EQ(Texts(list.Get()), (std::vector<String>{u"a", u"c", u"c", u"m", u"m", u"x"}));
  // No match here: the result is the place where "b" belongs, between "a" at 0 and the first "c"
  // at 1. With seven items "x" then stands at 6.
  EXPECT_EQ(list->Add(u"b"), 1);
  EXPECT_EQ(list->IndexOf(u"x"), 6);
  EXPECT_EQ(list->IndexOf(u"q"), -1);
  // Case-sensitive order by code units: capitals first.
  EXPECT_EQ(list->Add(u"Z"), 0);
}

TEST(StringList, IndexOfEmptyString) {
  Ref<TStringList> list = New<TStringList>();
  list->Add(u"a");
  list->Add(u"");  // an item with empty text
  list->SetCount(4);  // two missing items
  EXPECT_EQ(list->IndexOf(u""), 1);  // unsorted: the first empty or missing
  list->Delete(1);
  EXPECT_EQ(list->IndexOf(u""), 1);  // now a missing item

  Ref<TStringList> sorted = New<TStringList>();
  sorted->Add(u"");
  sorted->Add(u"b");
  sorted->SetSorted(true);
  EXPECT_EQ(sorted->IndexOf(u""), -1);  // an empty text never matches
  sorted->SetCount(3);
  // The slot added by SetCount has to come to the front before a sorted search can be expected to
  // find it at 0.
  sorted->Sort();
  EXPECT_EQ(sorted->Items()->Get(0), nullptr);
  EXPECT_EQ(sorted->IndexOf(u""), 0);  // but a missing item does
}

TEST(StringList, DeleteAndClearAndData) {
  int disposes = 0, deleted = 0;
  Ref<TStringList> list = New<TStringList>();
  Ref<TDisposeCounter> kept = New<TDisposeCounter>(&disposes);
  list->AddData(u"a", kept.Get());
  list->Delete(0);
  EXPECT_EQ(disposes, 0);  // Delete leaves the data alive
  EXPECT_EQ(list->GetCount(), 0);

  // Detach hands over the only reference, so Clear(true) disposes this object and accounts for the
  // single count in `disposes`.
  list->AddData(u"a", New<TDisposeCounter>(&disposes).Detach());
  // This extra reference is the one Clear(true) gives up for item "b". Without it the release
  // would use up the reference that `kept` itself holds.
  AddRef(kept.Get());
  list->AddData(u"b", kept.Get());
  list->AddData(u"c", new TDeleteCounter(&deleted));
  list->Add(u"d");
  list->SetCount(6);
  // Item 2 holds the TDeleteCounter. Extraction takes it away from "c", so attaching it to "e"
  // leaves one owner and Clear(true) deletes it once.
  TObject* extracted = list->ExtractData(2);
  EXPECT_NE(extracted, nullptr);
  EXPECT_EQ(list->ExtractData(4), nullptr);  // missing
  list->AddData(u"e", extracted);
  list->Clear(true);
  EXPECT_EQ(disposes, 1);  // released once; our reference keeps `kept`
  EXPECT_EQ(kept->RefCount(), 1);
  EXPECT_EQ(deleted, 1);
  EXPECT_EQ(list->GetCount(), 0);
}

TEST(StringList, CaseInsensitiveResortsAndMatches) {
  Ref<TStringList> list = New<TStringList>();
  for (const char16_t* s : {u"b", u"B", u"a", u"C"}) list->Add(s);
  // By code units "B" is 0x42, "C" 0x43, "a" 0x61 and "b" 0x62, which gives the order below.
  list->SetSorted(true);
  EXPECT_EQ(Texts(list.Get()), (std::vector<String>{u"B", u"C", u"a", u"b"}));
  EXPECT_EQ(list->IndexOf(u"c"), -1);
  // Changing the case rule must re-sort, or the search would run on an order it no longer agrees
  // with. "b" and "B" are now equal and may stand either way round, so just the two ends, "a" and
  // "C", are checked.
  list->SetCaseInsensitive(true);
  EXPECT_EQ(Texts(list.Get())[0].size(), 1u);
  EXPECT_EQ(list->CompareStrings(Texts(list.Get())[0], u"A"), 0);
  EXPECT_EQ(list->CompareStrings(Texts(list.Get())[3], u"c"), 0);
  EXPECT_EQ(list->IndexOf(u"c"), 3);
  EXPECT_TRUE(list->SameString(u"\u00C4b", u"\u00E4B"));

  Ref<TStringList> unsorted = New<TStringList>();
  unsorted->Add(u"Hello");
  EXPECT_EQ(unsorted->IndexOf(u"hello"), -1);
  unsorted->SetCaseInsensitive(true);
  EXPECT_EQ(unsorted->IndexOf(u"hello"), 0);
}

TEST(StringList, AssignAndAddStrings) {
  int a = 0;
  TObject* tag = reinterpret_cast<TObject*>(&a);
  Ref<TStringList> src = New<TStringList>();
  src->AddData(u"y", tag);
  src->Add(u"x");
  src->SetCount(3);

  Ref<TStringList> dst = New<TStringList>();
  dst->Add(u"old");
  dst->Assign(src.Get());
  EXPECT_EQ(Texts(dst.Get()), (std::vector<String>{u"y", u"x", u""}));
  EXPECT_EQ(dst->GetData(0), tag);
  // The source grows while it is being copied, so the copy has to stop at the count it started
  // with: 3 items become 6, and the data of item 0 appears again at 3.
  dst->AddStrings(dst.Get());  // from itself: doubles
  EXPECT_EQ(Texts(dst.Get()), (std::vector<String>{u"y", u"x", u"", u"y", u"x", u""}));
  EXPECT_EQ(dst->GetData(3), tag);

  Ref<TStringList> viaIntf = New<TStringList>();
  // The target is sorted, so the added texts are merged into order and do not follow "keep".
  viaIntf->SetSorted(true);
  viaIntf->AddData(u"keep", tag);
  IStringList* intf = src->Intf();
  viaIntf->AddStringsIntf(intf);
  EXPECT_EQ(Texts(viaIntf.Get()), (std::vector<String>{u"", u"keep", u"x", u"y"}));
  viaIntf->AssignIntf(intf);  // texts only, data of the own items untouched
  EXPECT_EQ(Texts(viaIntf.Get()), (std::vector<String>{u"", u"x", u"y"}));
  EXPECT_EQ(viaIntf->GetData(0), nullptr);
}

TEST(StringList, InterfaceRunsOnTheListsCount) {
  Ref<TStringList> list = New<TStringList>();
  IStringList* intf = list->Intf();
  // The Ref already holds one reference, and the interface counts on the same counter, so the
  // result is 2.
  EXPECT_EQ(intf->AddRef(), 2);
  EXPECT_EQ(list->RefCount(), 2);
  EXPECT_EQ(intf->Release(), 1);
  EXPECT_EQ(intf->Add(u"b"), 0);
  EXPECT_TRUE(intf->Insert(0, u"a"));
  // Index 5 lies beyond the two items present; the insert is refused and the list stays as it is.
  EXPECT_FALSE(intf->Insert(5, u"z"));
  intf->SetCount(3);
  intf->SetString(2, u"c");
  EXPECT_EQ(intf->GetCount(), 3);
  EXPECT_EQ(intf->GetString(2), u"c");
  intf->Delete(0);
  EXPECT_EQ(list->GetString(0), u"b");
  Ref<TStringList> other = New<TStringList>();
  other->Add(u"q");
  intf->Assign(other->Intf());
  EXPECT_EQ(Texts(list.Get()), std::vector<String>{u"q"});
  intf->Clear();
  EXPECT_EQ(list->GetCount(), 0);
}

TEST(StringList, InsertAndRangesAreClamped) {
  Ref<TStringList> list = New<TStringList>();
  for (const char16_t* s : {u"d", u"c", u"b", u"a"}) list->Add(s);
  // Both bounds are inclusive. -5 becomes 0, so "d" and "c" at 0 and 1 are swapped; below, 99
  // becomes 3 and the last two are swapped.
  list->SortRange(-5, 1);
  EXPECT_EQ(Texts(list.Get()), (std::vector<String>{u"c", u"d", u"b", u"a"}));
  list->SortRange(2, 99);
  EXPECT_EQ(Texts(list.Get()), (std::vector<String>{u"c", u"d", u"a", u"b"}));
  int32_t index;
  // The search needs its range in order, which 2 to 3 now is, and the index it gives counts from
  // the start of the list.
  EXPECT_TRUE(list->FindRange(u"b", 2, 99, index));
  EXPECT_EQ(index, 3);
  // Clamping leaves nothing to search, so the index is 0.
  EXPECT_FALSE(list->FindRange(u"a", -3, -1, index));
  EXPECT_EQ(index, 0);
  list->SetSorted(true);
  // The requested position 0 does not last: "bb" ends up at 2.
  EXPECT_TRUE(list->Insert(0, u"bb"));  // sorted afterwards
  EXPECT_EQ(Texts(list.Get()), (std::vector<String>{u"a", u"b", u"bb", u"c", u"d"}));
}

}  // namespace
