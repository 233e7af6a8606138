/*
 * Keeps texts with attached data objects in a pointer list whose nil slots stand for entries not
 * yet filled. GetItem fills such a slot on first access, while comparing and searching look at the
 * raw slots and create nothing. With sorting on, AddData places a new entry by binary search, and
 * changes made in place or in bulk sort again afterwards. The search relies on the order
 * CompareStrings defines, so a change of case handling sorts again too.
 */
#include "foundation/lists/kvStrings.h"

#include <algorithm>

#include "foundation/strings/kxStringUtils.h"
#include "foundation/runtime/kxExceptions.h"

// ---------------------------------------------------------------------------
// TStringItem

void TStringItem::Assign(TStringItem* Source) {
  SetText(Source->Text);
  SetData(Source->Data);
}

// ---------------------------------------------------------------------------
// TStringList: items

TStringList::TStringList() : FItems(New<TList>()) {}

void TStringList::Dispose() {
  // The items go first, since ClearItems works through FItems; the check lets this run when the
  // list is already gone.
  if (FItems) ClearItems();
  FItems = nullptr;
  TSorter::Dispose();
}

int32_t TStringList::GetCount() { return FItems->Count(); }

// Detach hands the new item's reference to the caller, who must store the item in the list or free
// it.
TStringItem* TStringList::NewItem(int32_t) { return New<TStringItem>().Detach(); }

TStringItem* TStringList::GetItem(int32_t Index) {
  if (Index < 0 || Index >= FItems->Count()) return nullptr;
  TStringItem* item = RawItem(Index);
  if (!item) {
    item = NewItem(Index);
    FItems->Put(Index, item);
  }
  return item;
}

String TStringList::GetString(int32_t Index) {
  TStringItem* item = GetItem(Index);
  return item ? item->Text : String();
}

TObject* TStringList::GetData(int32_t Index) {
  TStringItem* item = GetItem(Index);
  return item ? item->Data : nullptr;
}

void TStringList::SetString(int32_t Index, const String& S) {
  TStringItem* item = GetItem(Index);
  if (!item) return;  // no item to change outside the list
  item->SetText(S);
  if (FSorted) Sort();
}

void TStringList::SetCount(int32_t N) {
  // A count the list refuses frees nothing (the entries would stay behind).
  if (N < 0 || N >= kMaxListCount) return;
  for (int32_t i = FItems->Count() - 1; i >= N; --i) {
    TObject* item = FItems->Get(i);
    // The slot is emptied before its item is freed, so it holds no dangling pointer meanwhile.
    // Shrinking from 5 to 3 clears slots 4 and 3.
    FItems->Put(i, nullptr);
    Free(item);
  }
  FItems->SetCount(N);
}

int32_t TStringList::AppendMissing(int32_t& N) {
  int32_t first = FItems->Count();
  // The sum is taken in 64 bits so it cannot overflow. A sum that reaches kMaxListCount is capped
  // there, which SetCount refuses, so nothing is added and N becomes 0. With 10 entries and N = 3
  // the answer is 10 and N stays 3.
  SetCount(int32_t(std::min<int64_t>(int64_t(first) + N, kMaxListCount)));
  N = FItems->Count() - first;  // none when the list cannot grow that far
  return first;
}

void TStringList::ClearItems() { FItems->FreeItems(); }

void TStringList::Clear(bool FreeData) {
  if (FreeData) {
    for (int32_t i = 0; i < FItems->Count(); ++i) {
      TStringItem* item = RawItem(i);
      if (!item || !item->Data) continue;
      TObject* data = item->Data;
      // Detached first, so the item does not point at a freed object.
      item->SetData(nullptr);
      Free(data);
    }
  }
  ClearItems();
}

// ---------------------------------------------------------------------------
// Adding and removing

int32_t TStringList::Add(const String& S) { return AddData(S, nullptr); }

int32_t TStringList::AddData(const String& S, TObject* Data) {
  int32_t index = FItems->Count();
  // Find sets index to the insertion point or to an equal entry, which the new one then pushes
  // back. Its result is ignored because duplicates are kept.
  if (FSorted) Find(S, index);
  TStringItem* item = NewItem(index);
  item->SetText(S);
  item->SetData(Data);
  if (!FItems->Insert(index, item)) {
    Free(item);
    return -1;
  }
  return index;
}

bool TStringList::Insert(int32_t Index, const String& S) {
  if (!FItems->Insert(Index, nullptr)) return false;
  // GetItem turns the nil slot just inserted into a real item. The sort that may follow can move
  // it away from Index.
  GetItem(Index)->SetText(S);
  if (FSorted) Sort();
  return true;
}

TObject* TStringList::ExtractData(int32_t Index) {
  auto* item = static_cast<TStringItem*>(FItems->Extract(Index));
  if (!item) return nullptr;
  TObject* data = item->Data;
  Free(item);
  return data;
}

void TStringList::Delete(int32_t Index) { ExtractData(Index); }

void TStringList::Assign(TStringList* Source) {
  int32_t n = Source->GetCount();
  SetCount(n);
  for (int32_t i = 0; i < n; ++i) GetItem(i)->Assign(Source->GetItem(i));
  if (FSorted) Sort();
}

void TStringList::AddStrings(TStringList* Source) {
  int32_t n = Source->GetCount();
  // n is read before the list grows, so a list added to itself copies just its original entries.
  int32_t first = AppendMissing(n);
  for (int32_t i = 0; i < n; ++i) GetItem(first + i)->Assign(Source->GetItem(i));
  if (FSorted) Sort();
}

void TStringList::AssignIntf(IStringList* Source) {
  int32_t n = Source->GetCount();
  SetCount(n);
  for (int32_t i = 0; i < n; ++i) GetItem(i)->SetText(Source->GetString(i));
  if (FSorted) Sort();
}

void TStringList::AddStringsIntf(IStringList* Source) {
  int32_t n = Source->GetCount();
  int32_t first = AppendMissing(n);
  for (int32_t i = 0; i < n; ++i) GetItem(first + i)->SetText(Source->GetString(i));
  if (FSorted) Sort();
}

// ---------------------------------------------------------------------------
// Comparing, sorting and searching

bool TStringList::SameString(const String& A, const String& B) {
  if (FCaseInsensitive) return CompareStrEx(A, B, true) == 0;
  return A == B;
}

int32_t TStringList::CompareStrings(const String& A, const String& B) {
  if (FCaseInsensitive) return CompareStrEx(A, B, true);
  int c = A.compare(B);  // ordinal over the UTF-16 code units
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

int32_t TStringList::Compare(int32_t I, int32_t J) {
  if (I == J) return 0;
  TStringItem* a = RawItem(I);
  TStringItem* b = RawItem(J);
  if (a && b) return CompareStrings(a->Text, b->Text);
  if (!a && !b) return 0;
  return a ? 1 : -1;  // a missing item orders first
}

int32_t TStringList::CompareKey(const void* Key, int32_t I) {
  const String& key = *static_cast<const String*>(Key);
  TStringItem* item = RawItem(I);
  // An empty key equals a missing entry and orders before a present one, so its search ends among
  // or right after the missing entries at the front.
  if (key.empty()) return item ? -1 : 0;
  return item ? CompareStrings(key, item->Text) : 1;
}

void TStringList::Exchange(int32_t I, int32_t J) { FItems->Exchange(I, J); }

void TStringList::Sort() { TSorter::Sort(); }

void TStringList::SortRange(int32_t Lo, int32_t Hi) {
  TSorter::SortRange(std::max(Lo, 0), std::min(Hi, GetCount() - 1));
}

bool TStringList::Find(const String& S, int32_t& Index) { return TSorter::Find(&S, Index); }

bool TStringList::FindRange(const String& S, int32_t Lo, int32_t Hi, int32_t& Index) {
  return TSorter::FindRange(&S, std::max(Lo, 0), std::min(Hi, GetCount() - 1), Index);
}

int32_t TStringList::IndexOf(const String& S) {
  int32_t index;
  // The binary search may answer any of several equal entries, the scan below the first one.
  if (FSorted) return Find(S, index) ? index : -1;
  for (int32_t i = 0; i < FItems->Count(); ++i) {
    TStringItem* item = RawItem(i);
    if (item ? SameString(item->Text, S) : S.empty()) return i;
  }
  return -1;
}

void TStringList::SetSorted(bool Value) {
  if (Value == FSorted) return;
  FSorted = Value;
  if (Value) Sort();
}

void TStringList::SetCaseInsensitive(bool Value) {
  if (Value == FCaseInsensitive) return;
  FCaseInsensitive = Value;
  if (FSorted) Sort();
}
