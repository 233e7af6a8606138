/*
 * Keeps Size and Position in step with the buffer: Position stays within 0..Size, and a refused
 * allocation leaves both as they were.
 */
#include "graphics/pictures/jpeg/kvjstream.h"

#include <algorithm>

bool TJStream::SetSize(int32_t Count) {
  if (Count < 1) {
    Data.Allocate(0, false);
    Size = 0;
    Position = 0;
    return true;
  }
  if (!Data.Allocate(size_t(Count), false)) return false;
  Size = Count;
  Position = 0;
  return true;
}

void TJStream::Truncate(int32_t Count) {
  Size = std::clamp(Count, 0, Size);
  Position = std::min(Position, Size);
}

void TJStream::Seek(int32_t Pos) { Position = std::clamp(Pos, 0, Size); }
