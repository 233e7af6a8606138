/*
 * Grows a pointer list by whole runs of slots, and hands out one shared icon byte string built
 * from an embedded table on the first call.
 */
#include "graphics/bitmaps/kvListUtils.h"

#include <algorithm>

#include "foundation/runtime/kxExceptions.h"

int32_t ReserveItems(TPointerList& List, int32_t N, int32_t MinCapacity) {
  KvAssert(N >= 1);
  // Summed in 64 bits, so a total past INT32_MAX reaches the assertion instead of wrapping.
  const int64_t count = int64_t(List.Count) + N;
  KvAssert(count <= INT32_MAX);
  int64_t capacity = int64_t(List.Items.size());
  // With 4 slots all in use, N = 6 and MinCapacity = 8, capacity goes 4, 8, 16 and the answer is
  // 4.
  if (capacity < count) {
    // An empty list with no minimum still grows (0 doubled stays 0).
    while (capacity < count) capacity = capacity < MinCapacity ? MinCapacity : std::max<int64_t>(capacity * 2, 1);
    List.Items.resize(size_t(capacity), nullptr);
  }
  List.Count = int32_t(count);
  return int32_t(count - N);
}

namespace {

const uint8_t kMusicIconBytes[] = {
#include "graphics/bitmaps/kvListUtilsIcon.inc"
};

}  // namespace

const TByteString& MusicIconPng() {
  static const TByteString Icon(std::span<const uint8_t>(kMusicIconBytes, sizeof kMusicIconBytes));
  return Icon;
}
