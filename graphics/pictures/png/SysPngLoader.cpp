#include "graphics/pictures/png/SysPngLoader.h"

#include <memory>

#include "graphics/pictures/png/SysPngUtils.h"

Ref<TPngBitmapStore> TPngBitmapStore::Create(const String& Name, TPNGObject* Picture,
                                             const TLevelProcFactory& LevelProcFactory) {
  KvAssert(Picture != nullptr);
  Ref<TPngBitmapStore> store = New<TPngBitmapStore>();
  store->Picture = Picture;
  store->Setup(Name, TPoint{int32_t(Picture->Width()), int32_t(Picture->Height())}, PngPixelFormat(Picture, false),
               LevelProcFactory);
  return store;
}

void TPngBitmapStore::Dispose() {
  FreeAndNil(Picture);
  TSysBitmapStore::Dispose();
}

void TPngBitmapStore::LoadMipLevel(int32_t Level, TLevelRec& Entry) {
  // 1. Only level 0, and only once.
  Entry = TLevelRec{};
  if (Level != 0 || !Picture) return;
  // 2. and 3. The working bitmap the picture was decoded into, or the
  // picture converted into one; then let the picture go.
  Ref<TSysBitmap> bitmap;
  bool converted = false;
  try {
    bitmap = std::move(Picture->Header()->ImageBitmap);
    converted = bitmap != nullptr;
    if (!converted) {
      bitmap = CreateSysBitmap(int32_t(Picture->Width()), int32_t(Picture->Height()), PngPixelFormat(Picture, false));
      converted = ConvertPngToBitmap(Picture, bitmap.Get());
    }
  } catch (...) {
    converted = false;
  }
  FreeAndNil(Picture);
  // 4. A failed conversion shows a blank picture of the announced size.
  if (!converted) bitmap = CreateSysBitmap(Params.Size.X, Params.Size.Y, Params.PixelFormat);
  // 5. Owned by the level cache.
  Entry = TLevelRec{bitmap.Detach(), true, 0};
}

Ref<TColorProfile> LoadPngColorProfile(TStream* Stream, const String& FileName) {
  TByteDynArray profile = ExtractIccProfile(Stream);
  return CreateColorProfile(TByteString(std::move(profile)), FileName);
}

Ref<TBitmapStore> LoadPngBitmapStore(TStream* Stream, const String& FileName, bool OwnsStream,
                                     const TLevelProcFactory& LevelProcFactory) {
  // 1. Where the picture starts.
  const int64_t start = Stream->GetPosition();
  // 2. Read the whole file; any failure, or a picture without pixels, is
  // no picture.
  auto picture = std::make_unique<TPNGObject>();
  picture->DecodeToBitmap = true;  // colour pictures straight into level 0's bitmap
  try {
    picture->LoadFromStream(Stream);
    if (picture->Width() == 0 || picture->Height() == 0) picture.reset();
  } catch (...) {
    picture.reset();
  }
  // 3. Not taken: the stream stays with the caller, where it was.
  if (!picture) {
    Stream->SetPosition(start);
    return nullptr;
  }
  // 4. The store, with the embedded profile read from the start.
  Ref<TPngBitmapStore> store = TPngBitmapStore::Create(FileName, picture.release(), LevelProcFactory);
  const int64_t end = Stream->GetPosition();
  Stream->SetPosition(start);
  try {
    store->ColorProfile = LoadPngColorProfile(Stream, FileName).Detach();
  } catch (...) {
    // Colour management never fails loudly: the picture goes without.
  }
  Stream->SetPosition(end);
  if (OwnsStream) Free(Stream);
  return store;
}

void SysPngLoaderInit() {
  RegisterImageLoader(LoadPngBitmapStore, {u".png"});
  RegisterProfileLoader(LoadPngColorProfile, {u".png"});
}
