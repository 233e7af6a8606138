// The growable pointer list: an items array whose length is the capacity,
// and the count of entries in use.
#pragma once

#include <cstdint>
#include <vector>

#include "foundation/runtime/kvTypes.h"

struct TPointerList {
  std::vector<void*> Items;  // its length is the capacity
  int32_t Count = 0;
};

// Makes room for N (≥ 1) more entries and answers the index of the first of
// them (the old Count). Capacity grows to MinCapacity first, then doubles;
// new slots are nil.
int32_t ReserveItems(TPointerList& List, int32_t N, int32_t MinCapacity);

// The placeholder picture of audio files: a 256 × 256 PNG, 8-bit RGB with
// alpha, drawn by tools/noteicon.
const TByteString& MusicIconPng();
