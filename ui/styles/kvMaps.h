// TObjMap: a hash map from UTF-8 names to reference-counted objects, kept in
// one array. Entry 0 is the header (its Head is the number of entries in
// use); entries 1 to Count hold the pairs in insertion order; the array's
// length L is 2^k + 1 (33 at first) and bucket b keeps the index of its first
// entry in the Head field of entry b + 1. A bucket is the case-folded hash of
// the name's UTF-8 bytes and (L - 2); later entries of a bucket are found
// first. The map owns its values. UI thread only.
#pragma once

#include <cstdint>
#include <vector>

#include "foundation/runtime/SysObj.h"

struct TObjMapItem {
  TByteString Key;
  TRefObject* Value = nullptr;  // owned
  int32_t Next = 0;             // the next entry of the bucket, 0 at the end
  int32_t Head = 0;
};

struct TObjMap {
  std::vector<TObjMapItem> Items;

  TObjMap() = default;
  TObjMap(const TObjMap&) = delete;
  TObjMap& operator=(const TObjMap&) = delete;
  ~TObjMap() { Clear(); }

  // Entries in use; 0 for an empty array.
  int32_t Count() const;
  // The value of Name, or nil.
  TRefObject* Get(const String& Name, bool IgnoreCase) const;
  // The entry of Key, or 0.
  int32_t IndexOf(const TByteString& Key, bool IgnoreCase) const;
  // Appends an entry without looking for Key first; the map takes the
  // caller's reference to Value. Answers the entry's index.
  int32_t Add(const TByteString& Key, TRefObject* Value);
  // Replaces the value of an existing Key and answers the old one (the
  // caller now owns it), or adds the pair and answers nil.
  TRefObject* Put(const TByteString& Key, TRefObject* Value, bool IgnoreCase);
  // Releases every value and empties the array.
  void Clear();

 private:
  void Link(int32_t Index);
};
