// The JPEG picture loader (".jpg", ".jpeg", ".jpe", ".jfif"): a picture
// store whose levels 0 to 3 are decoded directly at 1/1, 1/2, 1/4 and 1/8
// through libjpeg's DCT scaling, deeper levels left to the store's halving.
// The file's bytes, up to its end-of-image marker, stay in memory with the
// store, charged to the picture budget; every level is a full decode from
// them. The ICC profile embedded in the file's "ICC_PROFILE" APP2
// segments becomes the store's colour profile. A progressive file (any
// file of several scans) holds the coefficients of the whole picture while
// it decodes, whatever the level; they are charged to the picture budget
// with the level.
//
// Greyscale files decode to at most 236 grey levels, widened here to blue,
// green, red. Progress goes to the store's load call-back; its answer is
// ignored (a decode cannot be stopped).
#pragma once

#include <cstdint>

#include "foundation/streams/kvStream.h"
#include "graphics/colour/kvColorProfile.h"
#include "graphics/pictures/SysImage.h"
#include "graphics/pictures/kvPictureBudget.h"
#include "graphics/pictures/jpeg/kvJpegPas.h"

class TJpegBitmapStore : public TSysBitmapStore {
  KV_CLASS(TJpegBitmapStore)
  TJpegLoader* Loader = nullptr;  // owned
  // The picture budget's charge: the level the picture opens at (at most
  // the loader's deepest, 3) when opened, refused past the budget; the
  // levels decoded later are counted, whatever the budget holds.
  TPictureCharge Charge;
  bool OpeningCharged = false;  // the first level made is in Charge already
  // What a decode holds besides its level (the coefficients of a file of
  // several scans): taken with the opening charge, refused alike, and
  // forced again for every later decode, given back when it ends.
  TPictureCharge Working;

  // Loader must be given (assertion); the store takes a reference to it and
  // becomes its progress handler.
  static Ref<TJpegBitmapStore> Create(const String& Name, TJpegLoader* Loader,
                                      const TLevelProcFactory& LevelProcFactory);
  void LoadMipLevel(int32_t Level, TLevelRec& Entry) override;
  // A decode at Level (the loader's Scale), widened to 24 bits when the file
  // is greyscale.
  Ref<TBitmap> LoadLevel(int32_t Level);
  void LoaderProgress(int32_t Stage, uint8_t PercentDone);

 protected:
  void Dispose() override;
};

// The registered loader: nil (position unchanged) for a stream that is not a
// JPEG that opens.
Ref<TBitmapStore> LoadJpegBitmapStore(TStream* Stream, const String& FileName, bool OwnsStream,
                                      const TLevelProcFactory& LevelProcFactory);
// The profile embedded in the file, or nil.
Ref<TColorProfile> LoadJpegColorProfile(TStream* Stream, const String& FileName);

// Streams larger than this are not scanned for a profile.
inline constexpr int64_t kMaxJpegProfileScan = int64_t(100) << 20;
// The marker scan from the start of the stream: the payloads of the
// "ICC_PROFILE" APP2 segments up to the start of scan, joined by their
// sequence numbers; empty when there are none or the set is incomplete.
// Malformed APP2 segments are skipped; a broken marker sequence is logged.
void ReadJpegIccProfile(TByteDynArray& Bytes, TStream* Stream);

// Where the scan's lines go: the process log (nothing when no log was asked
// for); never the error output.
using TJpegLogProc = void (*)(const String& Line);
extern TJpegLogProc JpegLogProc;

// Module start-up: the picture loader and the profile reader for ".jpg",
// ".jpeg", ".jpe", ".jfif".
void SysJpegLoaderInit();
