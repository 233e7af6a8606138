// Pools of scratch render targets of one size and format: off-screen
// passes acquire a texture, draw into it and release it again.
#pragma once

#include <vector>

#include "render3d/screen/Dev3DApp2.h"

class TRenderTargetManager;

// A render-target texture that returns to its pool while handed out.
class TRenderTargetTexture : public TCustomTexture {
  KV_CLASS(TRenderTargetTexture)
  // Kind: HighPrecision 6, else not Premultiplied 1, else Alpha 3, else 2.
  TRenderTargetTexture(T3DScreen* Screen, const TPoint& Size, bool Premultiplied, bool HighPrecision, bool Alpha);

  TRenderTargetManager* Pool = nullptr;  // set while handed out

  // Render targets have nothing to fill.
  void FillBitmap(TSysBitmap* Bitmap) override;

 protected:
  // Handed out: goes back to its pool (which keeps it alive) instead.
  void Dispose() override;
};

class TRenderTargetManager : public TRefObject {
  KV_CLASS(TRenderTargetManager)
  TRenderTargetManager(bool Premultiplied, bool HighPrecision, bool Alpha)
      : Premultiplied(Premultiplied), HighPrecision(HighPrecision), Alpha(Alpha) {}

  std::vector<TRenderTargetTexture*> Free;  // owned
  TPoint Size;
  bool Premultiplied = false;
  bool HighPrecision = false;
  bool Alpha = false;

  // Each side raised to a power of two; another size empties the pool.
  void SetSize(const TPoint& ASize);
  // The last released texture, or a new one; its device texture is made.
  // The caller owns the reference.
  Ref<TRenderTargetTexture> Acquire(T3DScreen* Screen);
  // Takes the texture back (nil: nothing); its size and premultiplied flag
  // must be the pool's.
  void Release(TRenderTargetTexture* Texture);
  void Clear();

 protected:
  void Dispose() override;
};
