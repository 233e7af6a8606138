#include "graphics/pictures/jpeg/kvjstream.h"

#include <algorithm>
#include <cstring>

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

int32_t TJStream::Read(uint8_t* Buf, int32_t Count) {
  const int32_t n = std::clamp(Size - Position, 0, std::max(Count, 0));
  if (n > 0) std::memcpy(Buf, Data.data() + Position, size_t(n));
  Position += n;
  return n;
}
