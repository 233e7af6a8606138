// An icon or cursor image (info header, colour table, colour rows and the
// transparency mask) as the icon reader hands it to the DIB decoder.
#include "fuzz/FuzzCommon.h"
#include "graphics/pictures/bmp/kvBitmapLoader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  FuzzStart();
  Ref<TMemoryStream> s = FuzzStream(Data, Size);
  FuzzGuard([&] { DecodeDibStream(s.Get()); });
  return 0;
}
