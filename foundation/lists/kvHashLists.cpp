/*
 * Finds entries by hashing the key to a slot, whose bucket object is made on first use, and
 * walking that bucket's chain. The operations that take a key all start with Lookup, which leaves
 * the bucket and the entry, or nil, in the cache fields they then read. Unlinking the cached entry
 * empties the cache, so it cannot point at an entry that has left its chain.
 */
#include "foundation/lists/kvHashLists.h"

#include "foundation/lists/kvHashUtils.h"
#include "foundation/runtime/kxExceptions.h"

// ---------------------------------------------------------------------------
// THashItem

void THashItem::Clear(bool FreeData) {
  // First is read again on each pass, because Unlink moves it on to the next entry.
  while (TKeyItem* item = First) {
    if (FreeData) item->FreeItems();
    // Unlinked before the release, so an entry someone else still holds
    // cannot stay at the head of the chain.
    item->Unlink();
    Free(item);
  }
}

void THashItem::Dispose() {
  Clear(false);
  TRefObject::Dispose();
}

// ---------------------------------------------------------------------------
// TKeyItem

void TKeyItem::LinkIntoBucket() {
  KvAssert(Bucket != nullptr);
  Prev = Bucket->Last;
  if (Prev)
    Prev->Next = this;
  else
    Bucket->First = this;
  Bucket->Last = this;
  FLinked = true;
}

void TKeyItem::Unlink() {
  if (!FLinked) return;
  // Clear and Delete unlink before they free, and Dispose unlinks again; the flag makes that
  // second call do nothing.
  FLinked = false;
  if (Prev == nullptr) {
    KvAssert(Bucket->First == this);
    Bucket->First = Next;
  } else {
    Prev->Next = Next;
  }
  if (Next == nullptr) {
    KvAssert(Bucket->Last == this);
    Bucket->Last = Prev;
  } else {
    Next->Prev = Prev;
  }
  Prev = nullptr;
  Next = nullptr;
  THashList* owner = Bucket->Owner;
  if (owner && owner->LastItem == this) owner->ClearCache();
}

void TKeyItem::Dispose() {
  Unlink();
  TList::Dispose();
}

// ---------------------------------------------------------------------------
// THashList

THashList::THashList(int32_t BucketCount) : Buckets(size_t(BucketCount > 1 ? BucketCount : 1), nullptr) {}

uint32_t THashList::Hash(const String& Key) { return ElfHashWide(Key); }

THashItem* THashList::GetBucket(uint32_t HashValue) {
  // A reference, so a new bucket is stored in the table itself. The constructor makes at least one
  // slot, so the divisor is not zero; hash 35 in 16 slots picks slot 3.
  THashItem*& slot = Buckets[HashValue % uint32_t(Buckets.size())];
  if (!slot) slot = New<THashItem>(this).Detach();
  return slot;
}

TKeyItem* THashList::CreateItem(THashItem* Bucket, const String& Key) { return TKeyItem::Create(Bucket, Key); }

void THashList::ClearCache() {
  LastItem = nullptr;
  LastBucket = nullptr;
  LastKey.clear();
}

void THashList::ItemRemoved(TKeyItem* Item) {
  if (Item == LastItem) ClearCache();
}

bool THashList::KeyEquals(const String& A, const String& B) { return A == B; }

void THashList::Lookup(const String& Key) {
  // LastBucket, not LastItem, tells whether the cache is filled, since a remembered miss has a nil
  // entry.
  if (LastBucket && LastKey == Key) return;  // the cached answer, hit or miss
  LastKey = Key;
  LastBucket = GetBucket(Hash(Key));
  LastItem = LastBucket->First;
  while (LastItem && !KeyEquals(LastItem->Key, Key)) LastItem = LastItem->Next;
}

bool THashList::Exists(const String& Key) {
  Lookup(Key);
  return LastItem != nullptr;
}

TKeyItem* THashList::FindOrAdd(const String& Key) {
  bool added;
  return FindOrAdd(Key, added);
}

TKeyItem* THashList::FindOrAdd(const String& Key, bool& Added) {
  Lookup(Key);
  Added = LastItem == nullptr;
  // After a miss LastBucket is already the key's bucket, so nothing is hashed again. Storing the
  // entry turns the cached miss into a hit.
  if (Added) LastItem = CreateItem(LastBucket, Key);
  return LastItem;
}

bool THashList::Find(const String& Key, TKeyItem*& Item) {
  Lookup(Key);
  Item = LastItem;
  return Item != nullptr;
}

bool THashList::Delete(const String& Key) {
  Lookup(Key);
  // Kept in a local because Unlink empties the cache, LastItem included.
  TKeyItem* item = LastItem;
  if (!item) return false;
  item->Unlink();
  Free(item);
  return true;
}

void THashList::Clear(bool FreeData) {
  for (size_t i = Buckets.size(); i-- > 0;)
    if (Buckets[i]) Buckets[i]->Clear(FreeData);
}

void THashList::Dispose() {
  for (size_t i = Buckets.size(); i-- > 0;) FreeAndNil(Buckets[i]);
  ClearCache();
  TRefObject::Dispose();
}
