// The concrete picture-store base every decoder's store derives from
// (`TSysBitmapStore`: levels the decoder makes itself, every other level by
// filtered halving of the level above), the single-bitmap store
// (`TWrapperBitmapStore`), the orientation procedures, and the picture made
// from a ready bitmap.
#pragma once

#include <cstdint>

#include "graphics/bitmaps/SysBitmap.h"
#include "graphics/pictures/kvImage.h"
#include "graphics/pictures/kvPictureBudget.h"

class TSysBitmapStore : public TBitmapStore {
  KV_CLASS(TSysBitmapStore)
  TLevelProc LevelProc = nullptr;

  void GetMipLevel(TLevelRec& Entry, int32_t Level, TPixelFormat* PixelFormat, TBitmapClass BitmapClass) override;
  // A cached TSysDirectWrapper answers a TDirectBitmap request with the
  // bitmap it wraps when that fits.
  TBitmap* MatchBitmap(TBitmap* Bitmap, TBitmapClass BitmapClass, TPixelFormat* PixelFormat) override;
  // The level the decoder makes itself, or Entry.Bitmap nil.
  virtual void LoadMipLevel(int32_t Level, TLevelRec& Entry) = 0;

  // Replaces Entry's bitmap by an owned converted copy. Like the turned
  // copies, it is charged to the picture budget (whatever the budget
  // holds) while the level it replaces lives, and after that with the
  // store's copies for what it adds to that level.
  void ConvertLevel(TLevelRec& Entry, TPixelFormat* PixelFormat, TBitmapClass BitmapClass,
                    const TLoadCallBack& Callback);
  // Frees Entry's bitmap when owned, then stores Bitmap (with Callback) and
  // Owned; with Owned the caller's reference passes to Entry.
  void SetLevelBitmap(TLevelRec& Entry, TBitmap* Bitmap, bool Owned, const TLoadCallBack& Callback);
  // The orientation procedures: 180°, 90° clockwise, 90° counter-clockwise.
  void Rotate180Level(TLevelRec& Entry);
  void Rotate90Level(TLevelRec& Entry);
  void Rotate270Level(TLevelRec& Entry);

 protected:
  // The work of the store's creation, called by each decoder's Create:
  // fills Params and, when the factory is set, asks it for LevelProc.
  void Setup(const String& Name, const TPoint& Size, TPixelFormat* PixelFormat,
             const TLevelProcFactory& LevelProcFactory);

 private:
  // "A8R8G8B8" for pictures with alpha, else "R8G8B8".
  TPixelFormat* RotationFormat() const;
  // A quarter turn into a new owned bitmap.
  void TurnLevel(TLevelRec& Entry, bool Clockwise);
  // Charges Bytes, a copy replacing Entry's bitmap, to Charge; answers
  // the bytes to keep once the copy took the level's place, which
  // KeepLevelCopy then hands to the store's copies.
  int64_t ChargeLevelCopy(const TLevelRec& Entry, int64_t Bytes, TPictureCharge& Charge);
  void KeepLevelCopy(int64_t Bytes, TPictureCharge& Charge);
};

// A picture decoded completely at once: level 0 is the bitmap, other levels
// are halved.
class TWrapperBitmapStore : public TSysBitmapStore {
  KV_CLASS(TWrapperBitmapStore)
  bool Owns = false;
  TBitmap* Bitmap = nullptr;
  TPictureCharge Charge;  // the picture budget's, for the decoded pixels

  // Bitmap must be given (assertion); with Owns the caller's reference
  // passes to the store.
  static Ref<TWrapperBitmapStore> Create(const String& Name, TBitmap* Bitmap, bool Owns,
                                         const TLevelProcFactory& LevelProcFactory);
  void LoadMipLevel(int32_t Level, TLevelRec& Entry) override;

 protected:
  void Dispose() override;
};

// The picture of a ready bitmap (installed as ImageFromBitmapHook): a
// TDirectBitmap is wrapped, another non-system bitmap copied, a TSysBitmap
// used as it is. Nil for nil.
Ref<TImage> ImageFromBitmap(TBitmap* Bitmap, bool Owns, const String& Name);

// A working bitmap of Size in Format made for a picture, its bytes taken by
// Charge on the picture budget before they are allocated; nil, with
// nothing taken, when the budget cannot hold them or no picture may have
// that size.
Ref<TSysBitmap> CreateChargedBitmap(const TPoint& Size, TPixelFormat* Format, TPictureCharge& Charge);
// A working bitmap for a temporary whose size its maker has bounded (a
// shadow's working copies): made whatever the budget holds, its bytes added
// to Charge so that they count against every other charge while they live.
Ref<TSysBitmap> CreateCountedBitmap(const TPoint& Size, TPixelFormat* Format, TPictureCharge& Charge);
// The picture of Bitmap (nil: nil) whose store keeps Charge, the charge
// for its pixels, as long as it holds them; the caller keeps its own
// reference to Bitmap.
Ref<TImage> ImageFromChargedBitmap(TSysBitmap* Bitmap, TPictureCharge&& Charge, const String& Name);

// Module start-up: ImageFromBitmapHook and the three orientation procedures.
void InitSysImage();
