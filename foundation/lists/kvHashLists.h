// `THashList`: a hash table from UTF-16 keys (exact, case-sensitive) to
// entries that are themselves object lists (`TKeyItem`), with a fixed number
// of buckets. Each bucket (`THashItem`) chains its entries in insertion
// order.
//
// The list remembers its last lookup (key, bucket, entry or nil for a miss),
// so Exists followed by Find or FindOrAdd of the same key costs one string
// comparison. Because lookups write that cache, even readers need the
// caller's lock when the table is shared.
#pragma once

#include <cstdint>
#include <vector>

#include "foundation/lists/kvLists.h"
#include "foundation/runtime/SysObj.h"

class THashList;
class TKeyItem;

// One bucket: the chain of its entries.
class THashItem : public TRefObject {
  KV_CLASS(THashItem)
  explicit THashItem(THashList* Owner) : Owner(Owner) {}
  // Frees every entry of the chain; with FreeData their data items first.
  void Clear(bool FreeData);

  THashList* Owner;
  TKeyItem* First = nullptr;
  TKeyItem* Last = nullptr;

 protected:
  void Dispose() override;
};

// One entry: its list items are the key's data. The bucket chain holds the
// creator's reference; freeing the entry unlinks it.
class TKeyItem : public TList {
  KV_CLASS(TKeyItem)
  // Makes an entry (of class T, a TKeyItem) and appends it to the bucket's
  // chain once constructed; answers the entry, owned by the chain.
  template <class T = TKeyItem, class... Args>
  static T* Create(THashItem* Bucket, const String& Key, Args&&... args) {
    Ref<T> item = New<T>(Bucket, Key, std::forward<Args>(args)...);
    item->LinkIntoBucket();
    return item.Detach();
  }

  TKeyItem(THashItem* Bucket, const String& Key) : Bucket(Bucket), Key(Key) {}

  // Takes the entry out of its bucket's chain (once); empties the owning
  // list's cache when it holds this entry.
  void Unlink();

  THashItem* Bucket;
  TKeyItem* Prev = nullptr;
  TKeyItem* Next = nullptr;
  String Key;

 protected:
  void Dispose() override;

 private:
  void LinkIntoBucket();
  bool FLinked = false;
};

class THashList : public TRefObject {
  KV_CLASS(THashList)
  // max(BucketCount, 1) empty bucket slots.
  explicit THashList(int32_t BucketCount);

  virtual uint32_t Hash(const String& Key);
  // The bucket of the slot HashValue mod bucket count, made on first use.
  virtual THashItem* GetBucket(uint32_t HashValue);
  virtual TKeyItem* CreateItem(THashItem* Bucket, const String& Key);
  // Empties the cache when Item is the cached entry. Overrides call it.
  virtual void ItemRemoved(TKeyItem* Item);
  virtual bool KeyEquals(const String& A, const String& B);
  virtual bool Exists(const String& Key);
  virtual TKeyItem* FindOrAdd(const String& Key);
  virtual TKeyItem* FindOrAdd(const String& Key, bool& Added);
  virtual bool Find(const String& Key, TKeyItem*& Item);

  // Frees the key's entry (not its data); False when the key is absent.
  bool Delete(const String& Key);
  // Clears every bucket (last slot first); the bucket objects stay.
  void Clear(bool FreeData);

  int32_t BucketCount() const { return int32_t(Buckets.size()); }

  std::vector<THashItem*> Buckets;
  // The last-lookup cache: valid while LastBucket is set; LastItem nil
  // records a miss.
  String LastKey;
  THashItem* LastBucket = nullptr;
  TKeyItem* LastItem = nullptr;

 protected:
  void Dispose() override;
  // Sets the cache to Key's bucket and entry (or nil).
  void Lookup(const String& Key);

 private:
  friend class TKeyItem;
  void ClearCache();
};
