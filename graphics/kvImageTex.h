// The device textures of a picture: `TImageTexStore`, a tag of the picture's
// store holding one texture per texture manager of the 3D layer, and the
// bitmap a texture is made from (`GetTextureBitmap`).
//
// The textures themselves (`TImageTex`), their lookup and creation belong to
// the 3D layer's multi-tile textures and join the store there; here the
// store is the tag that finds or adds itself and empties itself on disposal.
#pragma once

#include "foundation/kvLists.h"
#include "graphics/SysBitmap.h"
#include "graphics/kvImage.h"

class TImageTexStore : public TList {
  KV_CLASS(TImageTexStore)

 protected:
  // Empties the list, then the inherited disposal.
  void Dispose() override;
};

// Nil for nil; otherwise, under the store's tags lock, its first
// TImageTexStore tag, or a new one added to the tags (the store owns it).
TImageTexStore* GetImageTexStore(TImage* Image);
// Level 0 of the picture as a TSysBitmap: "R8G8B8" when AllowAlpha is False
// or the picture has no alpha; else premultiplied "A8r8g8b8" when
// ForcePremultiplied, or when AllowPremultiplied and the picture's own format
// is premultiplied; else "A8R8G8B8". The bitmap belongs to the store.
TSysBitmap* GetTextureBitmap(TImage* Image, bool AllowAlpha, bool AllowPremultiplied, bool ForcePremultiplied);
