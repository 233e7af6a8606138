// The packed picture container ("KVGF", ".kvgfx"): a header of named UTF-8
// text fields ("File", "Width", "Height", "OriginalSize" required, names
// case-sensitive, the first of repeated values counting) followed by a BMP
// file compressed with raw deflate. The loader is registered for ".kvgfx",
// ".bmp", ".dib", ".png" and ".gif|framesatlas" and recognises the
// container by its magic, leaving any other data to later loaders.
//
// Opening reads and checks the header and keeps the compressed payload;
// level 0 is inflated and decoded on first request. A payload that does not
// inflate or decode shows as opaque green of the announced size.
//
// Limits: the announced size must be positive and within the shared picture
// limit; the payload inflates to at most kMaxGfxPayloadBytes, and to no
// more than a BMP of the announced size holds (GfxPayloadBound).
//
// The picture budget: the announced size's pixels and the kept payload are
// charged at opening (a picture past the budget is refused); the decode
// charges the inflated payload and the decoded bitmap in the announced
// pixels' place, forced (the picture was taken on) except inside a
// TStrictPictureCharges scope, where a decode the budget cannot hold raises
// EPictureBudget and leaves the picture as it was, to be asked for again.
#pragma once

#include <algorithm>
#include <cstdint>

#include "foundation/lists/kvHashLists.h"
#include "foundation/streams/kvStream.h"
#include "graphics/colour/kvColorProfile.h"
#include "graphics/pictures/SysImage.h"
#include "graphics/pictures/kvPictureBudget.h"

// The largest inflated payload: a BMP of the largest allowed picture at 4
// bytes a pixel, with its headers and a full colour table.
inline constexpr int64_t kMaxGfxPayloadBytes = MaxPicturePixels * 4 + 14 + 124 + 1024;
// The most a payload of a picture of Width x Height inflates to: a BMP of
// that size at 4 bytes a pixel, with its headers and a full colour table.
inline int64_t GfxPayloadBound(int32_t Width, int32_t Height) {
  return std::min<int64_t>(int64_t(Width) * Height * 4 + 14 + 124 + 1024, kMaxGfxPayloadBytes);
}

class TFieldValue : public TObject {
  KV_CLASS(TFieldValue)
  String Value;
};

class TGfxImage : public TRefObject {
  KV_CLASS(TGfxImage)
  THashList* Fields = nullptr;  // name → its values (TFieldValue), 251 buckets
  int32_t Width = 0;
  int32_t Height = 0;
  String FileField;
  int32_t OriginalSize = 0;
  TStream* Payload = nullptr;  // the compressed payload until decoded; owned
  TBitmap* Bitmap = nullptr;   // level 0, made on first use; owned
  TPixelFormat* PixelFormat = nullptr;
  String SourceName;
  bool OpaqueAlphaFix = true;  // false for ".png" names
  // The announced pixels from opening, the decoded bitmap's once made.
  TPictureCharge Charge;
  TPictureCharge PayloadCharge;  // the payload's copy, while held

  // An empty field table; OpaqueAlphaFix set.
  static Ref<TGfxImage> Create();
  // False (stream back at its start) for anything but a sound header with
  // the four fields and a payload copied in full.
  bool ReadHeader(TStream* Stream, const String& FileName);
  // Level 0, decoded once. Inside a TStrictPictureCharges scope a decode
  // the budget cannot hold raises EPictureBudget with nothing made, the
  // payload kept for a later call.
  TBitmap* GetBitmap();
  TFieldValue* FindField(const String& Name);
  bool GetFieldString(const String& Name, String& Text);
  bool GetFieldInt(const String& Name, int32_t& Value);

 protected:
  void Dispose() override;
};

class TGfxBitmapStore : public TSysBitmapStore {
  KV_CLASS(TGfxBitmapStore)
  TGfxImage* Image = nullptr;  // owned

  // Image must be given (assertion); the store takes a reference to it.
  static Ref<TGfxBitmapStore> Create(const String& Name, TGfxImage* Image,
                                     const TLevelProcFactory& LevelProcFactory);
  void LoadMipLevel(int32_t Level, TLevelRec& Entry) override;

 protected:
  void Dispose() override;
};

// A profile that only carries a name: transforms find no data and leave
// pixels as they are.
class TDumpColorProfile : public TColorProfile {
  KV_CLASS(TDumpColorProfile)
  static Ref<TDumpColorProfile> Create(const String& Name);
};

Ref<TBitmapStore> LoadGfxContainer(TStream* Stream, const String& FileName, bool OwnsStream,
                                   const TLevelProcFactory& LevelProcFactory);
// Reads 4 bytes: True when all were read and they are "KVGF".
bool CheckGfxMagic(TStream* Stream);
// False only when fewer than 2 bytes remain; a length past the end gives an
// empty text.
bool ReadGfxString(TStream* Stream, String& Text);

// Module start-up: the container loader.
void RegisterGfxLoader();
