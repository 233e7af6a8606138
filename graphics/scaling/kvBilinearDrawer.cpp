/*
 * Supplies the pixel routines for the blocks that the affine drawer has planned. Prepare picks a
 * pair of routines by source format; each walks its block in 16.16 steps, takes a bilinear sample
 * per pixel and copies or blends it into the 24-bit destination. Edge blocks test and clamp every
 * position. Inner blocks skip this and depend on InnerRect leaving out the last column and row, so
 * that rectangle and the unguarded sampler must change together.
 */
#include "graphics/scaling/kvBilinearDrawer.h"

#include <algorithm>

#include "foundation/runtime/kxExceptions.h"

namespace {

// Bilinear weights of the 16-bit fractions; they sum to 65536.
struct TWeights {
  uint32_t W00, W10, W01, W11;
};

TWeights WeightsOf(uint32_t Fx, uint32_t Fy) {
  TWeights w;
  // The product of two 16-bit fractions still fits 32 unsigned bits. The other weights are derived
  // by subtraction, so what is rounded off here is not lost from the sum. Two fractions of 32768
  // give four weights of 16384.
  w.W11 = (Fx * Fy) >> 16;
  w.W10 = Fx - w.W11;
  w.W01 = Fy - w.W11;
  w.W00 = 65536 - w.W10 - Fy;
  return w;
}

// The N channels of the sample from the four neighbours.
template <class TPixel, int N>
TPixel Interpolate(const TPixel& P00, const TPixel& P10, const TPixel& P01, const TPixel& P11, const TWeights& W) {
  TPixel c;
  auto* out = reinterpret_cast<uint8_t*>(&c);
  const auto* a = reinterpret_cast<const uint8_t*>(&P00);
  const auto* b = reinterpret_cast<const uint8_t*>(&P10);
  const auto* d = reinterpret_cast<const uint8_t*>(&P01);
  const auto* e = reinterpret_cast<const uint8_t*>(&P11);
  // As the weights sum to 65536, the total is at most 255 × 65536, which fits 32 bits, and four
  // equal neighbours return their own value exactly.
  for (int i = 0; i < N; ++i) out[i] = uint8_t((a[i] * W.W00 + b[i] * W.W10 + d[i] * W.W01 + e[i] * W.W11) >> 16);
  return c;
}

template <class TPixel>
TRowsView<TPixel> RowsOf(TSysBitmap* B);
template <>
TRowsView<TFColor> RowsOf<TFColor>(TSysBitmap* B) { return B->Rows24; }
template <>
TRowsView<TFColorA> RowsOf<TFColorA>(TSysBitmap* B) { return B->Rows32; }

// The guarded sample: inside when ((X + 0.5) mod 2^32) shr 16 lies below the
// width (unsigned), the same for Y; neighbours clamped into the bitmap.
template <class TPixel>
bool SampleGuarded(TSysBitmap* Bitmap, const TFixedPoint& P, TPixel& C) {
  const uint32_t ux = uint32_t(P.X), uy = uint32_t(P.Y);
  // The half moves −0.5 to 0, and anything lower wraps to a large unsigned number, so one
  // comparison covers both ends. For width 4, 3.5 less one unit gives 3 and is inside, while 3.5
  // itself gives 4 and is outside.
  if (((ux + 32768u) >> 16) >= uint32_t(Bitmap->Width) || ((uy + 32768u) >> 16) >= uint32_t(Bitmap->Height))
    return false;
  int32_t x0 = P.X >> 16, y0 = P.Y >> 16;
  // The call also clamps x0 itself, so it has to come before any pixel is read. At −0.25, x0 goes
  // from −1 to 0 and both neighbours are pixel 0, which makes the fraction irrelevant.
  const int32_t x1 = NextIndexClamped(x0, Bitmap->Width);
  const int32_t y1 = NextIndexClamped(y0, Bitmap->Height);
  const TRowsView<TPixel> rows = RowsOf<TPixel>(Bitmap);
  const TPixel* r0 = rows[size_t(y0)];
  const TPixel* r1 = rows[size_t(y1)];
  C = Interpolate<TPixel, int(sizeof(TPixel))>(r0[x0], r0[x1], r1[x0], r1[x1], WeightsOf(ux & 0xFFFF, uy & 0xFFFF));
  return true;
}

// The unguarded sample: the block classification keeps (x0 + 1, y0 + 1)
// inside the source.
template <class TPixel>
TPixel SampleUnguarded(const TRowsView<TPixel>& Rows, uint32_t X, uint32_t Y) {
  // The cast back to signed keeps the meaning of the wrapped position; the shift then yields the
  // whole part.
  const int32_t x0 = int32_t(X) >> 16, y0 = int32_t(Y) >> 16;
  const TPixel* r0 = Rows[size_t(y0)];
  const TPixel* r1 = Rows[size_t(y0) + 1];
  return Interpolate<TPixel, int(sizeof(TPixel))>(r0[x0], r0[x0 + 1], r1[x0], r1[x0 + 1],
                                                   WeightsOf(X & 0xFFFF, Y & 0xFFFF));
}

// d + floor(A × (c − d) / 256) per colour byte; A ≥ 255 copies the colour.
void BlendOver(TFColor& D, const TFColorA& C) {
  // Full alpha is special because the division by 256 would fall short: blending 255 over 0 with
  // alpha 255 would give 254. Below that, alpha 128 takes 100 halfway to 200, to 150.
  if (C.A >= 255) {
    D = TFColor{C.B, C.G, C.R};
    return;
  }
  const int32_t a = C.A;
  D.B = uint8_t(D.B + ((a * (int32_t(C.B) - int32_t(D.B))) >> 8));
  D.G = uint8_t(D.G + ((a * (int32_t(C.G) - int32_t(D.G))) >> 8));
  D.R = uint8_t(D.R + ((a * (int32_t(C.R) - int32_t(D.R))) >> 8));
}

// The overload is chosen by the source pixel type, which lets one template serve both the copying
// and the blending routines.
void Put(TFColor& D, const TFColor& C) { D = C; }
void Put(TFColor& D, const TFColorA& C) { BlendOver(D, C); }

// Walks a block: rows from the block's source position by StepY, pixels by
// StepX, all in 32-bit wrap-around arithmetic. Sample answers False for a
// pixel that stays untouched.
template <class F>
void WalkBlock(const TMarker& Marker, TSysBitmap* Dest, const TFixedPoint& StepX, const TFixedPoint& StepY,
               F&& Sample) {
  KvAssert(Dest->Rows24);
  // The row start is kept apart from the running position, so the next row begins at the block's
  // left side again. Restarting from the marker also confines the rounding error of the steps to
  // one block.
  uint32_t rowX = uint32_t(Marker.SourceFixed.X), rowY = uint32_t(Marker.SourceFixed.Y);
  for (int32_t y = Marker.Rect.Top; y < Marker.Rect.Bottom; ++y) {
    TFColor* d = Dest->Rows24[size_t(y)];
    uint32_t x = rowX, yy = rowY;
    for (int32_t i = Marker.Rect.Left; i < Marker.Rect.Right; ++i) {
      Sample(d[i], x, yy);
      // Unsigned addition wraps by definition where signed overflow would be undefined, and adding
      // a negative step still moves backwards.
      x += uint32_t(StepX.X);
      yy += uint32_t(StepX.Y);
    }
    rowX += uint32_t(StepY.X);
    rowY += uint32_t(StepY.Y);
  }
}

// The guarded sample of either source size.
bool SamplePixel(TSysBitmap* Bitmap, const TFixedPoint& P, TFColor& C) { return SamplePixel24(Bitmap, P, C); }
bool SamplePixel(TSysBitmap* Bitmap, const TFixedPoint& P, TFColorA& C) { return SamplePixel32(Bitmap, P, C); }

template <class TPixel>
void DrawEdge(TSysBitmap* Source, const TMarker& Marker, TSysBitmap* Dest, const TFixedPoint& StepX,
              const TFixedPoint& StepY) {
  WalkBlock(Marker, Dest, StepX, StepY, [Source](TFColor& D, uint32_t X, uint32_t Y) {
    TPixel c;
    // A refused sample leaves the destination pixel as it was, so the background shows outside the
    // image.
    if (SamplePixel(Source, TFixedPoint{int32_t(X), int32_t(Y)}, c)) Put(D, c);
  });
}

template <class TPixel>
void DrawInner(TSysBitmap* Source, const TMarker& Marker, TSysBitmap* Dest, const TFixedPoint& StepX,
               const TFixedPoint& StepY) {
  // The row view is fetched once per block rather than per pixel.
  const TRowsView<TPixel> rows = RowsOf<TPixel>(Source);
  WalkBlock(Marker, Dest, StepX, StepY,
            [&rows](TFColor& D, uint32_t X, uint32_t Y) { Put(D, SampleUnguarded(rows, X, Y)); });
}

}  // namespace

int32_t NextIndexClamped(int32_t& I, int32_t Count) {
  // For Count 4, −1 becomes 0 with neighbour 0, 1 stays with neighbour 2, and 3 or 7 become 3 with
  // neighbour 3. A negative index does not get 1 as its neighbour, since both must be the border
  // pixel.
  if (I < 0) {
    I = 0;
    return 0;
  }
  if (I > Count - 1) I = Count - 1;
  return std::min(I + 1, Count - 1);
}

bool SamplePixel24(TSysBitmap* Bitmap, const TFixedPoint& P, TFColor& C) { return SampleGuarded(Bitmap, P, C); }

bool SamplePixel32(TSysBitmap* Bitmap, const TFixedPoint& P, TFColorA& C) {
  // C may already hold the sample when the answer is False for zero alpha; callers must go by the
  // answer.
  return SampleGuarded(Bitmap, P, C) && C.A != 0;
}

bool TBilinearDrawer::Prepare() {
  SourceRect = TRect{0, 0, SourceSize.X, SourceSize.Y};
  if (SourceSize.X < 1 || SourceSize.Y < 1) return false;
  // Source positions inside this rectangle leave room for the right and lower neighbours. A source
  // one pixel wide or high makes it empty, so Setup marks no inner blocks and all sampling stays
  // guarded.
  InnerRect = TRect{0, 0, SourceSize.X - 1, SourceSize.Y - 1};
  if (Bitmap->PixelFormat == pfR8G8B8) {
    OpaqueRect = InnerRect;
    BlockProcs[0] = TBlockProc::Of<&TBilinearDrawer::DrawEdgeBlock24>(this);
    BlockProcs[1] = TBlockProc::Of<&TBilinearDrawer::DrawInnerBlock24>(this);
    // Inner 24-bit samples are copied without a test already, so mode 3 has nothing further to
    // save.
    BlockProcs[2] = BlockProcs[1];
  } else if (Bitmap->PixelFormat == pfA8R8G8B8) {
    // Straight alpha has no opaque region: mode 3 never comes up.
    OpaqueRect = TRect{};
    BlockProcs[0] = TBlockProc::Of<&TBilinearDrawer::DrawEdgeBlock32>(this);
    BlockProcs[1] = TBlockProc::Of<&TBilinearDrawer::DrawInnerBlock32>(this);
    BlockProcs[2] = BlockProcs[1];
  } else {
    KvAssertFail(std::string_view());
  }
  return true;
}

void TBilinearDrawer::DrawEdgeBlock24(const TMarker& Marker, TSysBitmap* Dest) {
  DrawEdge<TFColor>(Bitmap, Marker, Dest, StepX, StepY);
}

void TBilinearDrawer::DrawInnerBlock24(const TMarker& Marker, TSysBitmap* Dest) {
  DrawInner<TFColor>(Bitmap, Marker, Dest, StepX, StepY);
}

void TBilinearDrawer::DrawEdgeBlock32(const TMarker& Marker, TSysBitmap* Dest) {
  DrawEdge<TFColorA>(Bitmap, Marker, Dest, StepX, StepY);
}

void TBilinearDrawer::DrawInnerBlock32(const TMarker& Marker, TSysBitmap* Dest) {
  DrawInner<TFColorA>(Bitmap, Marker, Dest, StepX, StepY);
}
