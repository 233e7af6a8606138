// The escaped one-line form of structured text, as a value holding a whole
// tree is read back.
#include "foundation/ini/kvIni.h"
#include "fuzz/FuzzCommon.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  FuzzStart();
  FuzzGuard([&] {
    Ref<TIniFile> ini = TIniFile::Create();
    ini->LoadFromValueText(TByteString(std::span<const uint8_t>(Data, Size)));
  });
  return 0;
}
