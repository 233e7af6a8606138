// `TJStream`: the bytes of a JPEG file held in memory, read by the decoder's
// data source. A plain object: its buffer grows and never shrinks.
#pragma once

#include <cstdint>
#include <vector>

class TJStream {
 public:
  int32_t Size = 0;
  int32_t Position = 0;
  std::vector<uint8_t> Data;  // capacity at least Size

  // Below 1: frees the buffer and sets Size 0; otherwise sets Size and
  // enlarges the buffer when it is too small.
  void SetSize(int32_t Count);
  // Position := Pos clamped to 0..Size.
  void Seek(int32_t Pos);
  // Copies min(Count, Size − Position) bytes and advances; answers the
  // count, 0 at the end.
  int32_t Read(uint8_t* Buf, int32_t Count);
};
