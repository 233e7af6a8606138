// A ".png" picture through the picture-loader registry, every level read.
#include "fuzz/FuzzCommon.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  FuzzLoadPicture(Data, Size, u"fuzz.png");
  return 0;
}
