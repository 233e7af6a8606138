// The bitmap a picture's device texture is made from (`GetTextureBitmap`).
// The textures themselves and their cache on the picture's store belong to
// the 3D layer (render3d/screen/kvImageTex.h).
#pragma once

#include "graphics/bitmaps/SysBitmap.h"
#include "graphics/pictures/kvImage.h"

// Level 0 of the picture as a TSysBitmap: "R8G8B8" when AllowAlpha is False
// or the picture has no alpha; else premultiplied "A8r8g8b8" when
// ForcePremultiplied, or when AllowPremultiplied and the picture's own format
// is premultiplied; else "A8R8G8B8". The bitmap belongs to the store.
TSysBitmap* GetTextureBitmap(TImage* Image, bool AllowAlpha, bool AllowPremultiplied, bool ForcePremultiplied);
