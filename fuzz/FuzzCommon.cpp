#include "fuzz/FuzzCommon.h"

#include "foundation/SysObj.h"
#include "graphics/kvImage.h"
#include "startup/kvStartup.h"

// fontconfig, set up by the font substitutes at start-up, keeps part of its
// configuration until the process ends.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

// The fuzzer calls this once before the first input, so what start-up
// allocates for good is not taken for a leak of that input.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FuzzStart();
  return 0;
}

void FuzzStart() {
  static bool started = false;
  if (started) return;
  started = true;
  InitAllModules();
  SkipLeakReport = true;
}

bool IsInputRefusal(const EAssertionFailed& E) {
  static const char16_t* const kRefusals[] = {u"JPEG error #", u"Invalid UTF8 Char", u"Not Enought UTF8 Data",
                                              u"Invalud Unicode Range"};
  for (const char16_t* r : kRefusals)
    if (E.Message().starts_with(r)) return true;
  return false;
}

Ref<TMemoryStream> FuzzStream(const uint8_t* Data, size_t Size) {
  Ref<TMemoryStream> s = New<TMemoryStream>();
  if (Size > 0) s->Write(TReadBuffer(std::span<const uint8_t>(Data, Size)), 0, int32_t(Size));
  s->SetPosition(0);
  return s;
}

void FuzzReadStore(TBitmapStore* Store) {
  if (!Store) return;
  const TPoint size = Store->Params.Size;
  if (int64_t(size.X) * int64_t(size.Y) > kFuzzDecodePixels) return;
  int32_t w = size.X, h = size.Y;
  for (int32_t level = 0; level < 32; ++level) {
    Store->GetLevelBitmap(level, nullptr, nullptr);
    if (w <= 1 && h <= 1) break;
    w = (w + 1) / 2;
    h = (h + 1) / 2;
  }
  if (Store->ColorProfile) CreateColorTransform(Store->ColorProfile, nullptr);
}

void FuzzReadImage(TImage* Image) {
  if (Image) Image->GetBitmap();
}

void FuzzLoadPicture(const uint8_t* Data, size_t Size, const char16_t* FileName) {
  FuzzStart();
  Ref<TMemoryStream> s = FuzzStream(Data, Size);
  FuzzGuard([&] {
    Ref<TBitmapStore> store = LoadBitmapStore(s.Get(), FileName, false, TLevelProcFactory());
    FuzzReadStore(store.Get());
  });
}
