// The read-back of a 3D screen's back buffer the frame pairs compare with
// their references.
#pragma once

#include <vector>

#include "bench/BenchInputs.h"
#include "graphics/bitmaps/SysBitmap.h"
#include "graphics/bitmaps/kvPixelFormat.h"
#include "render3d/screen/Dev3DApp2.h"

namespace bench {

// Stops the run unless the colours of Screen's back buffer agree with
// Reference (W x H B, G, R, A pixels) within 2; alpha is not compared.
inline void RequireBackBufferLike(const char* Pair, T3DScreen* Screen, std::vector<uint8_t> Reference, int W, int H) {
  Ref<T3DSurface> back;
  if (!Screen->Renderer || !Screen->Renderer->GetBackBuffer(back)) FailPair(Pair, "no back buffer");
  Ref<TSysBitmap> drawn = CreateSysBitmap(W, H, pfA8R8G8B8);
  if (!back->CopyTo(drawn.Get())) FailPair(Pair, "back buffer not read");
  for (size_t i = 3; i < Reference.size(); i += 4) Reference[i] = 255;
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) drawn->Rows[size_t(y)][4 * x + 3] = 255;
  RequireSamePixels(Pair, drawn.Get(), Reference.data(), W, H, 4, 2);
}

}  // namespace bench
