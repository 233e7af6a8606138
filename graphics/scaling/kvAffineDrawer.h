// The affine drawer: draws a source image into a destination bitmap through
// an affine transform (origin and two axes), clipped to a rectangle.
//
// `Setup` cuts the destination into blocks, keeps the 16.16 source position
// of each block's first pixel and classifies every block as outside (0), on
// the edge of the transformed image (1), or wholly inside the transformed
// inner rectangle (2) or opaque rectangle (3), so that the pixel work of inner
// blocks needs no bounds test. Inside a block the source position steps by
// integer additions (`StepX` per pixel, `StepY` per row); only each block's
// start comes from the floating-point inverse transform.
//
// The pixel work belongs to subclasses: `TImageDrawer` adds the source
// bitmap, `TBilinearDrawer` the bilinear block routines. The picture preview
// draws its scaled picture this way.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "foundation/runtime/SysObj.h"
#include "graphics/bitmaps/SysBitmap.h"
#include "graphics/geometry/kvFloatTypes.h"

// One destination block: its clipped rectangle, the source position of its
// top-left pixel (as float and as 16.16) and its mode: 0 skip, 1 edge block,
// 2 inner block, 3 opaque inner block.
struct TMarker {
  TRect Rect;
  TFloatPoint SourcePos;
  TFixedPoint SourceFixed;
  int32_t Mode = 0;
};

// One row of blocks: block columns First .. First + Count − 1. Markers only
// grows.
struct TMarkerLine {
  int32_t First = 0;
  int32_t Count = 0;
  std::vector<TMarker> Markers;
};

// Block rows First .. First + Count − 1. Lines only grows.
struct TMarkers {
  int32_t First = 0;
  int32_t Count = 0;
  std::vector<TMarkerLine> Lines;
};

// A range of floats; empty when Min > Max or either is NaN.
struct TFloatRange {
  float Min = 0;
  float Max = 0;
};
// The written form of the empty range.
inline constexpr TFloatRange EmptyFloatRange = {3.4e38f, 1.401298464324817e-45f};

bool IsRangeEmpty(const TFloatRange& R);
// A := A ∩ B; False (A empty) when nothing remains or either was empty.
bool IntersectRange(TFloatRange& A, const TFloatRange& B);
// An empty A becomes B; otherwise a non-empty B widens A. True when A is not
// empty afterwards.
bool UnionRange(TFloatRange& A, const TFloatRange& B);

// The corners (Left, Top), (Right, Top), (Right, Bottom), (Left, Bottom) of
// R, each mapped as Origin + AxisX × (x + 0.5) + AxisY × (y + 0.5). Corners
// must hold at least four points (assertion).
void TransformRectCorners(const TFlatTransform& Transform, const TRect& R, std::span<TFloatPoint> Corners);
// The part of the edge A → B inside the band Y0 ≤ y ≤ Y1 (Y0 < Y1 asserted):
// 0 when it does not count (R untouched when the edge misses the band),
// else R is its x-range and the answer 1 when it runs down, 2 up, 3 for a
// horizontal edge inside the open band.
int32_t EdgeBandRange(const TFloatPoint& A, const TFloatPoint& B, float Y0, float Y1, TFloatRange& R);
// Sets Mode of the blocks of Line whose columns lie in [X0, X1), clamped to
// the line's columns.
void SetMarkerMode(TMarkerLine& Line, int32_t X0, int32_t X1, int32_t Mode);

class TAffineDrawer;
// A block routine: draws one block into the destination.
using TBlockProc = TMethod<void(const TMarker&, TSysBitmap*)>;

class TAffineDrawer : public TRefObject {
  KV_CLASS(TAffineDrawer)
  // Stores the block size and its inverse.
  TAffineDrawer(int32_t BlockWidth, int32_t BlockHeight);

  TPoint SourceSize;  // set by the subclass
  TFlatTransform Transform;
  int32_t BlockWidth = 0;
  int32_t BlockHeight = 0;
  double InvBlockWidth = 0;
  TRect SourceRect;  // set by Prepare
  TRect InnerRect;   // blocks wholly inside its transform get mode 2
  TRect OpaqueRect;  // ... and mode 3
  TRect ClipRect;    // the clip in use, narrowed to Bounds
  TMarkers Markers;
  bool Ready = false;
  TFixedPoint StepX;  // source change per destination pixel to the right
  TFixedPoint StepY;  // ... and per destination row down
  TBlockProc BlockProcs[3];  // modes 1, 2, 3; set by Prepare
  TRect Bounds;  // the transformed source in whole destination pixels

  // Sets SourceRect, InnerRect, OpaqueRect and the block routines; False
  // when there is nothing to draw.
  virtual bool Prepare() = 0;
  // Draws every block by its mode into Dest (at least ClipRect.Right wide
  // and ClipRect.Bottom high: assertion); nothing unless Ready.
  virtual void Draw(TSysBitmap* Dest);

  // Builds the block list for the clip (origin at least (0, 0): assertion)
  // and the transform. Degenerate axes or a failed Prepare leave no blocks.
  // StepX and StepY are recomputed only when the transform changed.
  void Setup(const TRect& ClipRect, const TFloatPoint& Origin, const TFloatPoint& AxisX, const TFloatPoint& AxisY);
  // Gives Mode to the blocks wholly inside the transform of Rect.
  void MarkRegion(const TRect& Rect, int32_t Mode);
};

// An affine drawer with a source bitmap ("R8G8B8" or "A8R8G8B8").
class TImageDrawer : public TAffineDrawer {
  KV_CLASS(TImageDrawer)
  using TAffineDrawer::TAffineDrawer;

  TSysBitmap* Bitmap = nullptr;
  bool OwnsBitmap = false;

  // Asserts the format ("Unsupported PixelFormat"), releases the previous
  // bitmap when owned, clears the block list, keeps Bitmap (with Owns the
  // caller's reference passes to the drawer), takes its size and calls
  // Prepare.
  virtual void SetBitmap(TSysBitmap* Bitmap, bool Owns);

 protected:
  void Dispose() override;
};
