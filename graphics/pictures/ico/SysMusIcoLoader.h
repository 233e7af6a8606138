// The placeholder picture of audio files: a built-in 256 × 256 icon with the
// file's extension written under it in grey capitals. The file is never
// read. One store per extension is shared while it lives.
#pragma once

#include <cstdint>

#include "graphics/bitmaps/SysBitmap.h"
#include "graphics/pictures/SysImage.h"
#include "graphics/pictures/kvImage.h"

class TMusIcoStore : public TSysBitmapStore {
  KV_CLASS(TMusIcoStore)
  int32_t SlotIndex = -1;
  // A clone of the module's icon image.
  Ref<TImage> Icon;
  // The finished placeholder, made on first use; owned by the store, not
  // by the level cache.
  Ref<TSysDirectWrapper> Picture;

  // Level 0 is the icon with the extension text; other levels are halved
  // by the store.
  void LoadMipLevel(int32_t Level, TLevelRec& Entry) override;

 protected:
  void Dispose() override;

  friend Ref<TBitmapStore> LoadMusicIconStore(TStream* Stream, const String& FileName, bool OwnsStream,
                                              const TLevelProcFactory& LevelProcFactory);
};

// The loader of audio files. Declines (nil, stream untouched) a file name
// without an extension: the registry asks every loader then, and this one
// would take any stream.
Ref<TBitmapStore> LoadMusicIconStore(TStream* Stream, const String& FileName, bool OwnsStream,
                                     const TLevelProcFactory& LevelProcFactory);
// The extension text: Arial bold, 50 px high, grey (98, 98, 98) on the same
// grey with alpha 0; nil when it cannot be made.
Ref<TImage> MakeExtensionText(const String& Text);
// Source blended over Dest at (X, Y) (negative values count as 0), over
// their overlap.
void BlendBitmapAt(TDirectBitmap* Dest, TDirectBitmap* Source, int32_t X, int32_t Y);

// Module start-up: the lock and the loader of "mp3", "wma", "ogg", "wav",
// "m4a", "flac".
void SysMusIcoLoaderInit();
