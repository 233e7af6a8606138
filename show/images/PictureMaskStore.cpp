#include "show/images/PictureMaskStore.h"

#include "foundation/runtime/kxExceptions.h"
#include "graphics/bitmaps/SysBitmapUtils.h"

Ref<TPictureMaskStore> TPictureMaskStore::Create(const String& Name, TImage* Source) {
  KvAssert(Source != nullptr && Source->Store != nullptr);
  Ref<TPictureMaskStore> store = New<TPictureMaskStore>();
  store->Source = Ref<TImage>(Source);
  store->OpeningLevel = PictureOpeningLevel(Source->Params.Size);
  store->Setup(Name, Source->Params.Size, pfA8R8G8B8, TLevelProcFactory());
  // Whether the picture's alpha is kept is read from what the picture
  // holds: a format without alpha, or an opening level without a
  // transparent pixel, takes alpha from the brightness.
  TPixelFormat* format = Source->Store->Params.PixelFormat;
  store->FromLuminance = format == nullptr || !format->HasAlpha;
  Ref<TSysBitmap> opening = store->MakeLevel(store->OpeningLevel, false);
  if (!opening) return nullptr;
  store->Opening = opening.Detach();
  return store;
}

Ref<TSysBitmap> TPictureMaskStore::MakeLevel(int32_t Level, bool Force) {
  // The picture's level as it holds it: no converted copy of it is made.
  TBitmap* picture = Source->Store->GetLevelBitmap(Level, nullptr, nullptr);
  if (!picture) return nullptr;
  Ref<TSysBitmap> mask;
  if (Force) {
    Charge.Force(PictureBytes(picture->Size(), pfA8R8G8B8));
    mask = CreateSysBitmap(picture->Width, picture->Height, pfA8R8G8B8);
  } else {
    mask = CreateChargedBitmap(picture->Size(), pfA8R8G8B8, Charge);
  }
  if (!mask) return nullptr;
  mask->Callback = Callback;
  mask->CopyFrom(picture);
  if (Level == OpeningLevel && !FromLuminance) FromLuminance = IsOpaqueBitmap(mask.Get());
  if (FromLuminance) LuminanceToAlpha(mask.Get());
  return mask;
}

void TPictureMaskStore::LoadMipLevel(int32_t Level, TLevelRec& Entry) {
  Entry = TLevelRec{};
  if (Level == OpeningLevel && Opening) {
    Entry = TLevelRec{Opening, true, Level};
    Opening = nullptr;
    return;
  }
  Ref<TSysBitmap> mask = MakeLevel(Level, true);
  if (mask) Entry = TLevelRec{mask.Detach(), true, Level};
}

void TPictureMaskStore::Dispose() {
  TSysBitmapStore::Dispose();
  FreeAndNil(Opening);
  Source = nullptr;
  Charge.Release();
}
