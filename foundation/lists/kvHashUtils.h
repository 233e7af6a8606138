// String hashes and the integer hash table.
//
// The ELF hash (the PJW/ELF string hash) runs on 32-bit unsigned arithmetic:
// for each byte c, h := (h shl 4) + c; the top nibble, when set, is folded
// back into bits 4..7 and cleared. `ElfHashWide` hashes the low byte of each
// UTF-16 unit, so keys that differ only in high bytes hash alike.
//
// `TIntHashList` maps byte-string keys (compared byte for byte) to 32-bit
// values in one allocation: the bucket heads live inside the entry array,
// whose length (0 or a power of two from 16 on) is also the bucket count.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "foundation/runtime/kvTypes.h"

uint32_t ElfHashBytes(std::span<const uint8_t> Bytes);
uint32_t ElfHashAnsi(const TByteString& S);
uint32_t ElfHashWide(const String& S);

struct TIntHashItem {
  TByteString Key;
  uint32_t Hash = 0;  // ElfHashAnsi of Key
  int32_t Value = 0;
  int32_t Next = -1;  // next entry of the same bucket chain, -1 at the end
  // Head of the chain of the bucket numbered like this element, stored as
  // entry index + 1 (0: empty bucket).
  int32_t Head = 0;
};

// The bucket count of a table's first allocation.
inline constexpr int32_t kIntHashFirstCapacity = 16;

struct TIntHashList {
  TIntHashList() = default;
  TIntHashList(const TIntHashList&) = default;
  TIntHashList& operator=(const TIntHashList&) = default;
  ~TIntHashList() { Done(); }

  int32_t GetValue(const TByteString& Key, int32_t Default) const;
  // Replaces the value of an existing key or adds the key.
  void SetValue(const TByteString& Key, int32_t Value);
  void Clear();
  // The record's finaliser: the same as Clear.
  void Done() { Clear(); }

  std::vector<TIntHashItem> Items;  // length = Capacity
  int32_t Capacity = 0;
  int32_t Count = 0;

 private:
  int32_t FindInChain(const TByteString& Key, int32_t Start) const;
  int32_t IndexOf(const TByteString& Key) const;
  void AddEntry(const TByteString& Key, uint32_t Hash, int32_t Value);
  void Rehash(int32_t NewCapacity);
};
