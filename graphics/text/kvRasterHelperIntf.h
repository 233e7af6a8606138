// The paint front end of the anti-aliased scanline rasterizer, as the
// graphics library calls it. The window-framework library implements it and
// installs `RasterHelperFactory` at its start-up; until then the factory is
// nil and callers that need rasterising answer nil.
#pragma once

#include <cstdint>

#include "foundation/runtime/SysObj.h"
#include "graphics/bitmaps/kvBitmap.h"
#include "graphics/colour/kvColorTypes.h"
#include "graphics/geometry/kvFloatTypes.h"

struct TPath;

// Maps a path point (path units) to bitmap pixels.
using TRasterPointTransform = TMethod<TFloatPoint(TFloatPoint)>;

class TRasterHelperIntf : public TRefObject {
  KV_CLASS(TRasterHelperIntf)
  // Every covered pixel receives this colour with its alpha times the
  // pixel's coverage, blended over the pixel.
  virtual void SetColor(TFColorA Color) = 0;
  virtual void SetTransform(TRasterPointTransform Transform) = 0;
  // Starts painting into a new W × H A8R8G8B8 bitmap cleared to the colour
  // with alpha 0.
  virtual void BeginPaintSize(int32_t W, int32_t H) = 0;
  // Fills a path (flags 0 move, 1 line, 2 quadratic, 3 cubic, 9 end of
  // contour); False when it is malformed.
  virtual bool DrawPath(const TPath& Path, bool EvenOdd) = 0;
  // Ends painting; the caller owns the bitmap.
  virtual Ref<TDirectBitmap> EndPaint() = 0;
};

using TRasterHelperFactory = Ref<TRasterHelperIntf> (*)();

// Filled by the window-framework library's start-up.
extern TRasterHelperFactory RasterHelperFactory;
