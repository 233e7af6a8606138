// The zlib decompression stream: the input read to its end in blocks, then
// a restart and a skip to the end, as readers of compressed items do.
#include "foundation/streams/kxZLib.h"
#include "fuzz/FuzzCommon.h"

#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  FuzzStart();
  Ref<TMemoryStream> s = FuzzStream(Data, Size);
  FuzzGuard([&] {
    Ref<TZDecompressionStream> z = TZDecompressionStream::Create(s.Get());
    std::vector<uint8_t> block(4096);
    while (z->Read(block, 0, int32_t(block.size())) > 0) {
    }
    z->Seek(0, 0);
    z->Seek(0, 2);
  });
  return 0;
}
