// `TJStream`: the bytes of a JPEG file held in memory, which the decoder's
// data source hands to libjpeg where they are. Its buffer comes from the
// picture blocks' allocator, so the bytes a picture keeps are charged to the
// picture budget while they live.
#pragma once

#include <cstdint>

#include "platform/kernel/osPictureBlocks.h"

class TJStream {
 public:
  int32_t Size = 0;
  int32_t Position = 0;
  os::TPictureBytes Data;  // Size bytes

  // Below 1: frees the buffer and sets Size 0; otherwise a new buffer of
  // Count bytes (what it held is not kept), Position 0. False, nothing
  // changed, when the buffer cannot be had (refused past the budget).
  bool SetSize(int32_t Count);
  // Size := min(Size, Count) keeping the buffer (the bytes read were fewer).
  void Truncate(int32_t Count);
  // Position := Pos clamped to 0..Size.
  void Seek(int32_t Pos);
};
