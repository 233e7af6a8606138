/*
 * Computes a shift-and-fold string hash and builds an array-based hash table on it. Entries fill
 * the array in order of addition, while the Head fields of the same elements serve as bucket
 * heads, so an element's entry and its Head are unrelated. Buckets are chosen by masking with
 * Capacity - 1, which needs a power of two; a full table doubles and relinks its entries from
 * their stored hashes.
 */
#include "foundation/lists/kvHashUtils.h"

#include "foundation/runtime/kxExceptions.h"

namespace {
inline uint32_t ElfStep(uint32_t h, uint8_t c) {
  h = (h << 4) + c;
  uint32_t g = h & 0xF0000000u;
  // For example 0x12345678 has top nibble 1, which flips bit 4 and is then cleared, giving
  // 0x02345668. The result stays below 2^28, so the next shift loses no bits.
  if (g != 0) h = (h ^ (g >> 24)) & 0x0FFFFFFFu;
  return h;
}
}  // namespace

uint32_t ElfHashBytes(std::span<const uint8_t> Bytes) {
  uint32_t h = 0;
  for (uint8_t c : Bytes) h = ElfStep(h, c);
  return h;
}

uint32_t ElfHashAnsi(const TByteString& S) { return ElfHashBytes(S.Bytes()); }

uint32_t ElfHashWide(const String& S) {
  uint32_t h = 0;
  for (char16_t c : S) h = ElfStep(h, uint8_t(c & 0xFF));
  return h;
}

// ---------------------------------------------------------------------------
// TIntHashList

int32_t TIntHashList::FindInChain(const TByteString& Key, int32_t Start) const {
  for (int32_t i = Start; i >= 0; i = Items[size_t(i)].Next)
    if (Items[size_t(i)].Key == Key) return i;
  return -1;
}

int32_t TIntHashList::IndexOf(const TByteString& Key) const {
  if (Capacity < 1) return -1;
  uint32_t bucket = ElfHashAnsi(Key) & uint32_t(Capacity - 1);
  // Heads are stored as index + 1, so an empty bucket's 0 becomes -1, which ends the search at
  // once.
  return FindInChain(Key, Items[bucket].Head - 1);
}

int32_t TIntHashList::GetValue(const TByteString& Key, int32_t Default) const {
  int32_t i = IndexOf(Key);
  return i >= 0 ? Items[size_t(i)].Value : Default;
}

void TIntHashList::SetValue(const TByteString& Key, int32_t Value) {
  uint32_t h = ElfHashAnsi(Key);
  if (Capacity > 0) {
    int32_t i = FindInChain(Key, Items[h & uint32_t(Capacity - 1)].Head - 1);
    if (i >= 0) {
      Items[size_t(i)].Value = Value;
      return;
    }
  }
  AddEntry(Key, h, Value);
}

void TIntHashList::AddEntry(const TByteString& Key, uint32_t Hash, int32_t Value) {
  if (Count >= Capacity) Rehash(Capacity == 0 ? kIntHashFirstCapacity : 2 * Capacity);
  KvAssert(Count < Capacity);
  int32_t index = Count++;
  // Worked out only after a possible Rehash, because the mask changes with Capacity: hash 20 is
  // bucket 4 of 16 but bucket 20 of 32.
  uint32_t b = Hash & uint32_t(Capacity - 1);
  TIntHashItem& item = Items[size_t(index)];
  item.Key = Key;
  item.Hash = Hash;
  item.Value = Value;
  item.Next = Items[b].Head - 1;  // new entries go to the front of the chain
  Items[b].Head = index + 1;
}

void TIntHashList::Rehash(int32_t NewCapacity) {
  KvAssert(NewCapacity > 0 && (NewCapacity & (NewCapacity - 1)) == 0);
  // The old chains are void under the new mask, so their heads are emptied before the entries are
  // linked again.
  for (TIntHashItem& item : Items) item.Head = 0;
  Items.resize(size_t(NewCapacity));
  Capacity = NewCapacity;
  uint32_t mask = uint32_t(NewCapacity - 1);
  for (int32_t i = 0; i < Count; ++i) {
    uint32_t b = Items[size_t(i)].Hash & mask;
    Items[size_t(i)].Next = Items[b].Head - 1;
    Items[b].Head = i + 1;
  }
}

void TIntHashList::Clear() {
  std::vector<TIntHashItem>().swap(Items);
  Capacity = 0;
  Count = 0;
}
