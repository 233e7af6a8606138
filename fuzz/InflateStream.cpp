// The raw-deflate stream with a declared size, as the show container reads
// an item of pack method 1: the first four bytes (little-endian) are the
// size the container declares, the rest the item's data. The declared size
// is read in blocks, then the stream is sent back to its start.
#include "foundation/streams/kxZlibUnpack.h"
#include "fuzz/FuzzCommon.h"

#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size < 4) return 0;
  FuzzStart();
  const int64_t declared = int64_t(Data[0]) | int64_t(Data[1]) << 8 | int64_t(Data[2]) << 16 | int64_t(Data[3]) << 24;
  Ref<TMemoryStream> s = FuzzStream(Data + 4, Size - 4);
  FuzzGuard([&] {
    Ref<TInflateStream> z = TInflateStream::Create(s.Get(), declared);
    std::vector<uint8_t> block(4096);
    for (int64_t left = z->GetSize(); left > 0;) {
      const int32_t n = z->Read(block, 0, int32_t(std::min<int64_t>(left, int64_t(block.size()))));
      if (n <= 0) break;
      left -= n;
    }
    z->SetPosition(0);
    z->Read(block, 0, int32_t(block.size()));
  });
  return 0;
}
