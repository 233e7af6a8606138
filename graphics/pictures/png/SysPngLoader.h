// The PNG picture loader: ".png" files (and ".bmp" files holding PNG data,
// which the registry hands to the ".png" loaders) become picture stores.
// The whole file is read when the picture is opened, so a broken file is
// refused at once. It is decoded then to its opening level
// (PictureOpeningLevel: the whole picture without a decode bound, else the
// deepest mip level still larger than the bound), the pixels charged to the
// picture budget first: a picture the budget cannot hold is refused like a
// broken one. The store keeps the decoded picture object until that level
// is first asked for, then hands out its bitmap and frees it. RGB and
// RGB-with-alpha pictures are decoded straight into that bitmap
// (TPNGObject::DecodeToBitmap), their rows halved into it as they come for
// a deeper level (interlaced ones too, their rows put together from the
// passes); grey and palette pictures are decoded into the picture's
// image buffer and converted into the bitmap then. Levels below the opening
// one (a picture shown larger than the bound) are decoded again from the
// file, which the store keeps for them; levels above it are halved.
// The embedded ICC profile becomes the store's colour profile.
#pragma once

#include "graphics/pictures/SysImage.h"
#include "graphics/pictures/png/SysPng.h"

class TPngBitmapStore : public TSysBitmapStore {
  KV_CLASS(TPngBitmapStore)
  TPNGObject* Picture = nullptr;  // owned; nil once its level was made
  int32_t Level = 0;              // the level Picture holds
  TByteString File;               // the file, kept for levels below Level
  TPictureCharge Charge;          // for the levels the decoder made
  TPictureCharge FileCharge;      // for File's bytes

  // Picture must be given (assertion); the store owns it from here on. The
  // store's size is the picture's, its format PngPixelFormat(Picture,
  // False).
  static Ref<TPngBitmapStore> Create(const String& Name, TPNGObject* Picture,
                                     const TLevelProcFactory& LevelProcFactory);
  // The opening level while the picture is held: the bitmap the picture
  // was decoded into, or the converted picture, or a blank bitmap of the
  // level's size when the conversion fails. A level below the opening one
  // is decoded again from the file (charged whatever the budget holds: the
  // picture was taken on). Every other request answers no bitmap.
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
