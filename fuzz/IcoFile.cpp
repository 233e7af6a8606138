// An icon or cursor file as the icon services read one: the directory,
// every image and the best image for 32 × 32 narrowed to its mip level.
#include "fuzz/FuzzCommon.h"
#include "graphics/pictures/ico/kvIcoFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  FuzzStart();
  Ref<TMemoryStream> s = FuzzStream(Data, Size);
  FuzzGuard([&] {
    Ref<TIcoFile> ico = TIcoFile::Create(s.Get(), false, u"fuzz.ico");
    for (int32_t i = 0; i < ico->Count; ++i) FuzzReadImage(ico->LoadImage(i).Get());
    FuzzReadImage(ico->FindBestImage(32, 32, true).Get());
  });
  return 0;
}
