// Bit counting, the next power of two (texture sizes, render-target pools)
// and TBitSet, a growable set of bits (the menu wrapper keeps its flags in
// one).
#pragma once

#include <cstdint>

#include "foundation/runtime/SysObj.h"

// Number of set bits, by the parallel method.
int32_t PopCount32(uint32_t Value);
// The same through the byte table built at start-up (InitBitUtils).
int32_t BitCount(uint32_t Value);
// Value when it is a power of two, else the next power of two; 0 for 0 and
// for values above 0x80000000.
uint32_t RoundUpToPowerOf2(uint32_t Value);

// Builds the byte bit-count table. Start-up of the module.
void InitBitUtils();

// Bit i is bit (i mod 8) of byte i div 8. Bits at and beyond Count are 0.
class TBitSet : public TRefObject {
  KV_CLASS(TBitSet)
  TBitSet() = default;
  static Ref<TBitSet> Create(int32_t Count);

  int32_t Count() const { return FCount; }
  const TByteDynArray& Bits() const { return FBits; }

  void Clear();
  // Grows with cleared bits or shrinks clearing the dropped bits; N <= 0 clears.
  void SetCount(int32_t N);
  // False outside 0..Count-1.
  bool GetBit(int32_t Index) const;
  // Ignored outside 0..Count-1.
  void SetBit(int32_t Index, bool Value);
  // The first index in [Start, Start + Count) (clamped to the set) whose bit
  // equals Value, or the range's end.
  int32_t FindBit(bool Value, int32_t Start, int32_t Count) const;
  // The highest index whose bit equals Value; Count() when none.
  int32_t FindLastBit(bool Value) const;

 protected:
  void Dispose() override;

 private:
  int32_t FCount = 0;
  TByteDynArray FBits;
};
