// The PNG picture loader: ".png" files (and ".bmp" files holding PNG data,
// which the registry hands to the ".png" loaders) become picture stores.
// The whole file is read when the picture is opened, so a broken file is
// refused at once; the store keeps the decoded picture object until mip
// level 0 is first asked for, then hands out its bitmap and frees it. RGB
// and RGB-with-alpha pictures are decoded straight into that bitmap
// (TPNGObject::DecodeToBitmap); grey and palette pictures are decoded into
// the picture's image buffer and converted into the bitmap then.
// The embedded ICC profile becomes the store's colour profile.
#pragma once

#include "graphics/pictures/SysImage.h"
#include "graphics/pictures/png/SysPng.h"

class TPngBitmapStore : public TSysBitmapStore {
  KV_CLASS(TPngBitmapStore)
  TPNGObject* Picture = nullptr;  // owned; nil once level 0 was made

  // Picture must be given (assertion); the store owns it from here on. The
  // store's size is the picture's, its format PngPixelFormat(Picture,
  // False).
  static Ref<TPngBitmapStore> Create(const String& Name, TPNGObject* Picture,
                                     const TLevelProcFactory& LevelProcFactory);
  // Level 0 while the picture is held: the bitmap the picture was decoded
  // into, or the converted picture, or a blank bitmap of the store's size
  // and format when the conversion fails. Every other request answers no
  // bitmap.
  void LoadMipLevel(int32_t Level, TLevelRec& Entry) override;

 protected:
  void Dispose() override;
};

// The loader of ".png": a store, or nil (the stream back where it was and
// still the caller's) when the stream holds no readable PNG with pixels.
Ref<TBitmapStore> LoadPngBitmapStore(TStream* Stream, const String& FileName, bool OwnsStream,
                                     const TLevelProcFactory& LevelProcFactory);
// The profile embedded in a PNG stream read from its position; nil when
// there is none.
Ref<TColorProfile> LoadPngColorProfile(TStream* Stream, const String& FileName);

// Module start-up: the ".png" picture loader, then the ".png" profile
// loader.
void SysPngLoaderInit();
