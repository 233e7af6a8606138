// The bilinear drawer: the pixel work of the affine drawer for "R8G8B8" and
// "A8R8G8B8" sources drawn into a 24-bit destination.
//
// Samples are bilinear in 16.16 fixed point with weights that always sum to
// 65536. Edge blocks sample guarded (positions from −0.5 to size − 0.5 are
// inside and read the clamped border pixels; others leave the destination
// alone); inner blocks sample without any test, relying on the block
// classification. 24-bit sources are copied, 32-bit ones blended over the
// destination by their straight alpha.
#pragma once

#include <cstdint>

#include "graphics/scaling/kvAffineDrawer.h"

class TBilinearDrawer : public TImageDrawer {
  KV_CLASS(TBilinearDrawer)
  using TImageDrawer::TImageDrawer;

  static Ref<TBilinearDrawer> Create(int32_t BlockWidth, int32_t BlockHeight) {
    return New<TBilinearDrawer>(BlockWidth, BlockHeight);
  }

  // SourceRect from SourceSize (False when empty), InnerRect without the last
  // column and row, OpaqueRect = InnerRect for "R8G8B8" and empty for
  // "A8R8G8B8", and the block routines. Another format is an assertion
  // failure.
  bool Prepare() override;

  // The block routines: guarded sampling for edge blocks, unguarded for
  // inner ones; 24-bit sources are copied, 32-bit ones blended by alpha.
  void DrawEdgeBlock24(const TMarker& Marker, TSysBitmap* Dest);
  void DrawInnerBlock24(const TMarker& Marker, TSysBitmap* Dest);
  void DrawEdgeBlock32(const TMarker& Marker, TSysBitmap* Dest);
  void DrawInnerBlock32(const TMarker& Marker, TSysBitmap* Dest);
};

// Guarded bilinear samples at the 16.16 position P. True when P is inside
// (and, for 32 bits, the sampled alpha is not 0).
bool SamplePixel24(TSysBitmap* Bitmap, const TFixedPoint& P, TFColor& C);
bool SamplePixel32(TSysBitmap* Bitmap, const TFixedPoint& P, TFColorA& C);
// Clamps I to 0 .. Count − 1 and answers min(I + 1, Count − 1), or 0 when I
// was negative.
int32_t NextIndexClamped(int32_t& I, int32_t Count);
