// Solid boxes with anti-aliased edges: a box is drawn as a feathered grid
// (see T3DScreen::BuildEdgeGrid) through an opaque white texture, its colour
// coming from the vertices.
#pragma once

#include <cstdint>

#include "graphics/bitmaps/SysBitmap.h"
#include "render3d/screen/Dev3DApp2.h"

// A texture filled from a bitmap, copied as it is.
class TBoxAntiTexture : public TCustomTexture {
  KV_CLASS(TBoxAntiTexture)
  using TCustomTexture::TCustomTexture;
  TSysBitmap* Source = nullptr;  // not owned

  void FillBitmap(TSysBitmap* Bitmap) override;
};

class TBoxAntialiaser : public TRefObject {
  KV_CLASS(TBoxAntialiaser)
  // Makes the 256 × 256 white bitmap and its device texture at once.
  explicit TBoxAntialiaser(T3DScreen* Screen);

  TSysBitmap* Bitmap = nullptr;         // owned, opaque white "A8R8G8B8"
  TBoxAntiTexture* Texture = nullptr;   // owned

  // The box Origin + s·AxisU + t·AxisV (s, t in 0..1), feathered on the
  // edges in Edges as seen from Camera; C0..C3 (0xAARRGGBB) are the
  // top-left, top-right, bottom-left and bottom-right colours.
  void Draw(const T3DPoint& Origin, const T3DPoint& Camera, const T3DPoint& AxisU, const T3DPoint& AxisV,
            uint32_t C0, uint32_t C1, uint32_t C2, uint32_t C3, uint8_t Edges);

 protected:
  void Dispose() override;
};
