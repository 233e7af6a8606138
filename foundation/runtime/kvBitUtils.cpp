#include "foundation/runtime/kvBitUtils.h"

#include <bit>

#include "foundation/runtime/kxExceptions.h"

namespace {
uint8_t gByteBitCount[256];
}

void InitBitUtils() {
  for (int i = 0; i < 256; ++i) gByteBitCount[i] = uint8_t((i & 1) + gByteBitCount[i >> 1]);
}

int32_t PopCount32(uint32_t Value) {
  uint32_t v = Value - ((Value >> 1) & 0x55555555u);
  v = (v & 0x33333333u) + ((v >> 2) & 0x33333333u);
  v = (v + (v >> 4)) & 0x0F0F0F0Fu;
  v = v + (v >> 8);
  v = v + (v >> 16);
  return int32_t(v & 0x3F);
}

int32_t BitCount(uint32_t Value) {
  int32_t n = 0;
  for (; Value; Value >>= 8) n += gByteBitCount[Value & 0xFF];
  return n;
}

uint32_t RoundUpToPowerOf2(uint32_t Value) {
  if (Value == 0 || Value > 0x80000000u) return 0;
  uint32_t high = 0x80000000u >> std::countl_zero(Value);
  return high == Value ? high : high << 1;
}

Ref<TBitSet> TBitSet::Create(int32_t Count) {
  Ref<TBitSet> set = New<TBitSet>();
  set->SetCount(Count);
  return set;
}

void TBitSet::Dispose() {
  Clear();
  TRefObject::Dispose();
}

void TBitSet::Clear() {
  FCount = 0;
  TByteDynArray().swap(FBits);
}

void TBitSet::SetCount(int32_t N) {
  if (N == FCount) return;
  if (N <= 0) {
    Clear();
    return;
  }
  if (N > FCount) {
    FBits.resize(size_t(N - 1) / 8 + 1, 0);
  } else {
    // Shrinking keeps the array but clears every bit from N on.
    int32_t i = N;
    for (; i % 8 != 0 && i < FCount; ++i) FBits[size_t(i) / 8] &= uint8_t(~(1u << (i % 8)));
    for (size_t b = size_t(i) / 8; b < FBits.size(); ++b) FBits[b] = 0;
  }
  FCount = N;
}

bool TBitSet::GetBit(int32_t Index) const {
  if (uint32_t(Index) >= uint32_t(FCount)) return false;
  return (FBits[uint32_t(Index) / 8] >> (Index % 8)) & 1;
}

void TBitSet::SetBit(int32_t Index, bool Value) {
  if (uint32_t(Index) >= uint32_t(FCount)) return;
  uint8_t mask = uint8_t(1u << (Index % 8));
  uint8_t& b = FBits[uint32_t(Index) / 8];
  b = Value ? uint8_t(b | mask) : uint8_t(b & ~mask);
}

int32_t TBitSet::FindBit(bool Value, int32_t Start, int32_t Count) const {
  // 1. Clamp the range to the set (computed wide: Start + Count may pass
  // the 32-bit range).
  int64_t start = Start, count = Count;
  if (start < 0) {
    count += start;
    start = 0;
  }
  int64_t end = start + std::min<int64_t>(count, int64_t(FCount) - start);
  // 2. Empty range.
  if (start >= end) return int32_t(start);
  auto bit = [this](int64_t i) { return ((FBits[size_t(i) / 8] >> (i % 8)) & 1) != 0; };
  int64_t i = start;
  // 3. Single bits up to a byte boundary.
  for (; i < end && i % 8 != 0; ++i)
    if (bit(i) == Value) return int32_t(i);
  // 4. Whole bytes that cannot hold a match.
  const uint8_t skip = Value ? 0x00 : 0xFF;
  while (end - i >= 8 && FBits[size_t(i) / 8] == skip) i += 8;
  // 5. The remaining bits; a byte that was not skipped holds its match
  // before the next boundary.
  for (int64_t stop = i; i < end; ++i) {
    if (bit(i) == Value) return int32_t(i);
    if (i + 1 - stop >= 8 && end - stop >= 8)
      KvAssertMsg(false, "TBitSet.FindBit: no match in a byte that was not skipped");
  }
  return int32_t(end);
}

int32_t TBitSet::FindLastBit(bool Value) const {
  for (int32_t i = FCount - 1; i >= 0; --i)
    if (GetBit(i) == Value) return i;
  return FCount;
}
