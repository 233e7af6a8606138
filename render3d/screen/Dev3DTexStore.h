// The texture cache of pictures: the tiled texture of a picture is made once
// per screen (texture manager) and request key and kept as long as the
// picture: the cache (`TTexStore`) is a tag of the picture's bitmap store
// and goes away with it. `TTextureSource` is the compositor's factory: given
// a picture and a key it answers the cached texture, making it on a miss.
#pragma once

#include <cstdint>

#include "foundation/threads/kxThreads2.h"
#include "graphics/pictures/kvImage.h"
#include "render3d/screen/Dev3DExt2.h"

struct TTexKey {
  int32_t Level = 0;    // mip level of the picture (0: full size)
  int32_t Columns = 1;  // atlas cells, only with UseAtlas
  int32_t Rows = 1;
  bool UseAtlas = false;
  bool Premultiplied = false;
};

// Whether two keys ask for the same texture: equal levels and flags, and for
// atlas keys equal grids.
bool SameTexKey(const TTexKey& A, const TTexKey& B);

class TTexItem : public TRefObject {
  KV_CLASS(TTexItem)
  // Takes over the caller's reference to Texture.
  TTexItem(TTextureManager6* Owner, TMultiTexture6* Texture, const TTexKey& Key);

  TTextureManager6* Owner = nullptr;
  TMultiTexture6* Texture = nullptr;  // owned
  TTexKey Key;
  TTexItem* Next = nullptr;
  TPictureCharge Charge;  // the texture's tiles on the picture budget

 protected:
  // Frees the texture; clears Owner and Next.
  void Dispose() override;
};

class TTexStore : public TRefObject {
  KV_CLASS(TTexStore)
  static constexpr int32_t BucketCount = 8;
  TTexStore();

  TCriticalSection* Lock = nullptr;  // owned
  TTexItem* Buckets[BucketCount] = {};  // chains, owned

  // Pushes Item (the store takes the caller's reference) at the head of its
  // key's bucket.
  void Add(TTexItem* Item);
  // The first item of Owner matching Key in its bucket, from the head.
  TTexItem* Find(TTextureManager6* Owner, const TTexKey& Key) const;

 protected:
  void Dispose() override;
};

// The picture store's TTexStore tag, under its tag lock: the first one, or
// with Create a new one added; nil without one (or for nil).
TTexStore* GetTexStore(TImage* Image, bool Create);

// Hands off (HandOffLevelBitmap) the decode of the level that Image's
// texture for Key is made from, unless that level is made or asked for
// already: a texture made later finds it made, or waits for that same job,
// so that a picture's level can be started before any screen draws it.
// False where the calling thread hands no picture work off, or for a
// picture refused.
bool HandOffTextureLevel(TImage* Image, const TTexKey& Key);

class TTextureSource : public TRefObject {
  KV_CLASS(TTextureSource)
  // Makes its own texture manager on Screen.
  explicit TTextureSource(T3DScreen* Screen);

  T3DScreen* Screen = nullptr;
  TTextureManager6* Manager = nullptr;  // owned

  // The cached texture of Image for Key on this screen, made on a miss
  // outside the store's lock; of two racing makers the first one added
  // wins. Nil when the picture's level cannot be had. The texture belongs
  // to the picture's cache. The level and the texture are charged strictly
  // to the picture budget (the texture as the whole tiles it is cut into,
  // 4 bytes a texel with their mip chains); one the budget refuses marks the picture
  // Refused and answers nil, as then does every later call until memory
  // comes back (TBitmapStore::IsRefused). On a thread
  // that hands picture work off (PictureWorkHandedOff) a level not yet
  // made is handed off instead, answering nil until it is there.
  TMultiTexture6* GetTexture(TImage* Image, const TTexKey& Key);

 protected:
  void Dispose() override;
};

// Called by GetTexture between making a texture and adding it (nil when
// unused): lets a caller sequence a second maker there.
extern void (*TexturePreAddHook)(TTextureSource* Source, TImage* Image, const TTexKey& Key);
