// The device textures of a picture for the form drawer: `TImageTexStore`, a
// tag of the picture's store holding one `TImageTex` (a tiled texture of
// the picture's level 0) per texture manager.
#pragma once

#include "foundation/lists/kvLists.h"
#include "graphics/bitmaps/kvTextureBitmap.h"
#include "graphics/pictures/kvImage.h"
#include "render3d/screen/Dev3DExt2.h"

class TImageTexStore;

class TImageTex : public TMultiTexture6 {
  KV_CLASS(TImageTex)
  using TMultiTexture6::TMultiTexture6;

  TImageTexStore* Store = nullptr;  // nil once detached; not referenced
  int32_t Index = -1;               // place in Store (not in the manager's list)

 protected:
  // Leaves the store (the last entry takes its place), then the inherited
  // disposal.
  void Dispose() override;
};

// Holds one reference to each of its textures.
class TImageTexStore : public TList {
  KV_CLASS(TImageTexStore)
  // FindTexture, else CreateTexture. The texture belongs to the store.
  TImageTex* GetTexture(TTextureManager6* Manager, TImage* Image);
  // The first texture of Manager; textures whose manager is gone are
  // detached, released and removed on the way.
  TImageTex* FindTexture(TTextureManager6* Manager);
  // A new texture of Image's level 0 on Manager, added to the store.
  TImageTex* CreateTexture(TTextureManager6* Manager, TImage* Image);

 protected:
  // Detaches every texture and empties the list, then releases them.
  void Dispose() override;

 private:
  friend class TImageTex;
};

// Nil for nil; otherwise, under the store's tags lock, its first
// TImageTexStore tag, or a new one added to the tags (the store owns it).
TImageTexStore* GetImageTexStore(TImage* Image);
