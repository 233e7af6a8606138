#include "graphics/pictures/jpeg/kvjstream.h"

#include <algorithm>
#include <cstring>

void TJStream::SetSize(int32_t Count) {
  if (Count < 1) {
    std::vector<uint8_t>().swap(Data);
    Size = 0;
    Position = 0;
    return;
  }
  if (Data.size() < size_t(Count)) Data.resize(size_t(Count));
  Size = Count;
  Position = std::min(Position, Size);
}

void TJStream::Seek(int32_t Pos) { Position = std::clamp(Pos, 0, Size); }

int32_t TJStream::Read(uint8_t* Buf, int32_t Count) {
  const int32_t n = std::clamp(Size - Position, 0, std::max(Count, 0));
  if (n > 0) std::memcpy(Buf, Data.data() + Position, size_t(n));
  Position += n;
  return n;
}
