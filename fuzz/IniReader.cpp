// The structured-text reader as a show's text items reach it: a stream read
// from its start (byte-order mark detection and decoding, then the lines),
// the tree saved back afterwards.
#include "foundation/ini/kvIni.h"
#include "fuzz/FuzzCommon.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  FuzzStart();
  Ref<TMemoryStream> s = FuzzStream(Data, Size);
  FuzzGuard([&] {
    Ref<TIniFile> ini = TIniFile::Create();
    if (!ini->LoadFromStream(s.Get())) return;
    Ref<TMemoryStream> out = New<TMemoryStream>();
    ini->SaveToStream(out.Get(), true);
  });
  return 0;
}
