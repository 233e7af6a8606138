// The one-call inflater: all of the input decoded into a memory stream.
#include "foundation/streams/kxZlibUnpack.h"
#include "fuzz/FuzzCommon.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  FuzzStart();
  Ref<TMemoryStream> s = FuzzStream(Data, Size);
  FuzzGuard([&] {
    Ref<TMemoryStream> out = New<TMemoryStream>();
    Ref<TInflator> inflator = New<TInflator>();
    inflator->Execute(s.Get(), out.Get());
  });
  return 0;
}
