#include "graphics/pictures/bmp/SysBitmapLoader.h"

#include "graphics/pictures/bmp/kvBitmapLoader.h"

Ref<TBitmapStore> LoadBmpStore(TStream* Stream, const String& FileName, bool OwnsStream,
                               const TLevelProcFactory& LevelProcFactory) {
  // 1.
  const int64_t p = Stream->GetPosition();
  // 2. The decoded bitmap, wrapped, in a store that owns the wrapper.
  try {
    Ref<TDirectBitmap> bmp = DecodeBmpStream(Stream, true);
    if (!bmp) {
      Stream->SetPosition(p);
      return nullptr;
    }
    Ref<TSysDirectWrapper> wrapper = TSysDirectWrapper::Create(bmp.Detach(), true);
    Ref<TWrapperBitmapStore> store = TWrapperBitmapStore::Create(FileName, wrapper.Detach(), true, LevelProcFactory);
    if (OwnsStream) Free(Stream);
    return store;
  } catch (...) {
    // 3. Whatever was made is freed by its handles.
    Stream->SetPosition(p);
    return nullptr;
  }
}

void RegisterBmpLoader() { RegisterImageLoader(LoadBmpStore, {u".bmp", u".dib"}); }
