// The BMP picture loader (".bmp", ".dib"): decodes the file when it is
// opened, to its opening level (PictureOpeningLevel; 24-bit pictures only,
// others whole), charged to the picture budget (a picture the budget cannot
// hold is refused), and keeps it as that level of a single-bitmap store.
// Levels below it are decoded again from the stream, which the store keeps
// when it was given it; levels above it are halved.
#pragma once

#include "foundation/streams/kvStream.h"
#include "graphics/pictures/SysImage.h"

class TBmpBitmapStore : public TWrapperBitmapStore {
  KV_CLASS(TBmpBitmapStore)
  int32_t Level = 0;         // the level Bitmap holds
  TStream* Stream = nullptr;  // owned when given; nil when not
  int64_t Start = 0;          // where the file starts in Stream

  // A store owning Bitmap, the picture's Whole size shown at Level.
  static Ref<TBmpBitmapStore> Create(const String& Name, TBitmap* Bitmap, const TPoint& Whole, int32_t Level,
                                     const TLevelProcFactory& LevelProcFactory);
  // Bitmap at its level; levels below from the stream (charged whatever the
  // budget holds: the picture was taken on), a blank bitmap, charged alike,
  // when that fails. Inside a TStrictPictureCharges scope a level the budget
  // cannot hold raises EPictureBudget, nothing charged or made.
  void LoadMipLevel(int32_t Level, TLevelRec& Entry) override;

 protected:
  void Dispose() override;
};

// Nil (position restored) for data the BMP decoder refuses or a decode that
// raises.
Ref<TBitmapStore> LoadBmpStore(TStream* Stream, const String& FileName, bool OwnsStream,
                               const TLevelProcFactory& LevelProcFactory);

// Module start-up: the BMP loader.
void RegisterBmpLoader();
