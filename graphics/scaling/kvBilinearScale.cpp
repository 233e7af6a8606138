/*
 * Resizes bitmaps bilinearly, corner pixel to corner pixel, and turns premultiplied pixels into
 * straight alpha. A bitmap is first described by size, depth and row pointers; the routine for its
 * depth then picks a horizontal row procedure, and BilinearScaleRows blends two source rows into a
 * line buffer and passes the line through that procedure. Horizontal coefficients are computed
 * once per pair of widths. The vertical blend goes through the BlendRows pointer, so
 * InitBilinearScale must run before any scaling.
 */
#include "graphics/scaling/kvBilinearScale.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

#include "foundation/runtime/kxExceptions.h"

// The vertical blend in use. A replacement must honour the argument order, lower row before upper,
// and a Frac from 0 for the upper row to 256 for the lower.
TBlendRowsProc BlendRows = nullptr;

namespace {

// Frac(P) × 256 to the nearest integer, halves to even (the default
// rounding mode): 0 to 256.
int32_t FracTimes256(double P) { return int32_t(std::nearbyint((P - std::trunc(P)) * 256.0)); }

uint32_t LoadWord(const uint8_t* P) {
  // Copying the bytes avoids an unaligned or wrongly typed read, since rows may start at any
  // address.
  uint32_t w;
  std::memcpy(&w, P, 4);
  return w;
}

template <int N>
void ScaleRow(uint8_t* Dst, const uint8_t* Src, const TScaleCoef* Coefs, int32_t Count) {
  for (int32_t i = 0; i < Count; ++i) {
    const int32_t f = Coefs[i].Frac;
    const uint8_t* a = Src + size_t(Coefs[i].Index) * N;
    const uint8_t* b = a + N;
    // A fraction of 128 takes 10 and 20 to 15, and 256 gives b exactly. The pixel after Index is
    // read even when the fraction is 0, so it must exist in the source buffer.
    for (int c = 0; c < N; ++c) *Dst++ = uint8_t(a[c] + (((int32_t(b[c]) - int32_t(a[c])) * f) >> 8));
  }
}

template <int N>
void CopyRow(uint8_t* Dst, const uint8_t* Src, const TScaleCoef*, int32_t Count) {
  // The coefficients are unused, as the widths are equal and pixels map one to one.
  if (Count > 0) std::memmove(Dst, Src, size_t(Count) * N);
}

template <int N>
void FillRow(uint8_t* Dst, const uint8_t* Src, const TScaleCoef*, int32_t Count) {
  for (int32_t i = 0; i < Count; ++i, Dst += N) std::memcpy(Dst, Src, N);
}

// The three horizontal procedures for one pixel size; mixing sizes would walk the rows with the
// wrong stride.
struct TRowProcs {
  TScaleRowProc Scale, Copy, Fill;
};

// Steps 2 to 5 of the per-format routines (the bit ranges are checked by
// the caller).
void ScaleWith(const TBitmapParams& Dst, const TBitmapParams& Src, const TRowProcs& Procs) {
  // An empty side has nothing to scale or to write.
  if (Dst.Width < 1 || Dst.Height < 1 || Src.Width < 1 || Src.Height < 1) return;
  TBilinearParams params;
  if (Src.Height == 1) {
    // A one-row source is scaled once into a packed row that every
    // destination row copies.
    TBitmapParams line;
    TByteDynArray buffer;
    InitBitmapParams(line, Dst.Width, 1, Src.BitsPerPixel, buffer);
    // Scale also works for a source one pixel wide, because the line buffer then has room for the
    // second pixel it reads.
    params.RowProc = Procs.Scale;
    BilinearScaleRows(params, line, Src);
    for (int32_t y = 0; y < Dst.Height; ++y) Procs.Copy(Dst.Rows[size_t(y)], line.Rows[0], nullptr, Dst.Width);
    return;
  }
  // Equal widths are tested first, so a one-pixel source with a one-pixel destination is copied
  // rather than filled.
  if (Src.Width == Dst.Width)
    params.RowProc = Procs.Copy;  // the vertical stage only
  else if (Src.Width == 1)
    params.RowProc = Procs.Fill;
  else
    params.RowProc = Procs.Scale;
  BilinearScaleRows(params, Dst, Src);
}

bool BitsIn(const TBitmapParams& P, int32_t Lo, int32_t Hi) { return P.BitsPerPixel >= Lo && P.BitsPerPixel <= Hi; }

// 65280 div a for a = 1..255; entry 0 is 256.
int32_t UnpremultiplyTable[256];
// Guards the single build of the table, also when several threads ask for it at once.
std::once_flag UnpremultiplyTableBuilt;

}  // namespace

// ---------------------------------------------------------------------------
// Row routines

void ScaleRow8(uint8_t* Dst, const uint8_t* Src, const TScaleCoef* Coefs, int32_t Count) {
  ScaleRow<1>(Dst, Src, Coefs, Count);
}
void ScaleRow24(uint8_t* Dst, const uint8_t* Src, const TScaleCoef* Coefs, int32_t Count) {
  ScaleRow<3>(Dst, Src, Coefs, Count);
}
void ScaleRow32(uint8_t* Dst, const uint8_t* Src, const TScaleCoef* Coefs, int32_t Count) {
  ScaleRow<4>(Dst, Src, Coefs, Count);
}
void CopyRow8(uint8_t* Dst, const uint8_t* Src, const TScaleCoef* Coefs, int32_t Count) {
  CopyRow<1>(Dst, Src, Coefs, Count);
}
void CopyRow24(uint8_t* Dst, const uint8_t* Src, const TScaleCoef* Coefs, int32_t Count) {
  CopyRow<3>(Dst, Src, Coefs, Count);
}
void CopyRow32(uint8_t* Dst, const uint8_t* Src, const TScaleCoef* Coefs, int32_t Count) {
  CopyRow<4>(Dst, Src, Coefs, Count);
}
void FillRow8(uint8_t* Dst, const uint8_t* Src, const TScaleCoef* Coefs, int32_t Count) {
  FillRow<1>(Dst, Src, Coefs, Count);
}
void FillRow24(uint8_t* Dst, const uint8_t* Src, const TScaleCoef* Coefs, int32_t Count) {
  FillRow<3>(Dst, Src, Coefs, Count);
}
void FillRow32(uint8_t* Dst, const uint8_t* Src, const TScaleCoef* Coefs, int32_t Count) {
  FillRow<4>(Dst, Src, Coefs, Count);
}

void BlendRowsDefault(uint8_t* Dst, const uint8_t* Next, const uint8_t* Row, int32_t Count, int32_t Frac) {
  // The mask keeps every other byte of a word, leaving eight free bits above each for the product.
  constexpr int64_t M = 0x00FF00FF;
  const int64_t f = Frac;
  int32_t i = 0;
  // Whole words: two 8-bit lanes per 64-bit product.
  for (; i + 4 <= Count; i += 4) {
    // Words are stored back the same way they are loaded, so the byte order of the machine does
    // not move channels.
    const int64_t a = LoadWord(Row + i), b = LoadWord(Next + i);
    const int64_t aLo = a & M, bLo = b & M;
    const int64_t aHi = (a >> 8) & M, bHi = (b >> 8) & M;
    // The product of a lane pair with 256 can exceed 32 bits and can be negative, hence the signed
    // 64-bit values. Fraction bits that slide into the gaps between lanes are cut off by the mask.
    const int64_t lo = ((f * (bLo - aLo)) / 256 + aLo) & M;
    const int64_t hi = ((f * (bHi - aHi)) / 256 + aHi) & M;
    const uint32_t w = uint32_t((hi << 8) | lo);
    std::memcpy(Dst + i, &w, 4);
  }
  // The last 0 to 3 bytes one by one.
  for (; i < Count; ++i) Dst[i] = uint8_t(Row[i] + ((int32_t(Next[i]) - int32_t(Row[i])) * Frac) / 256);
}

// ---------------------------------------------------------------------------
// Descriptions

int32_t BytesPerPixelOf(int32_t Bits) { return (Bits - 1) / 8 + 1; }

void GetBitmapParams(TBitmapParams& Params, TSysBitmap* Bitmap) {
  Params.Width = Bitmap->Width;
  Params.Height = Bitmap->Height;
  Params.BitsPerPixel = Bitmap->PixelFormat->BitsPerPixel;
  Params.Rows = Bitmap->Rows;
}

namespace {

template <class T>
void DirectRows(TScanLines& Rows, TPixelRows<T>& Pixels) {
  Rows.resize(Pixels.size());
  // The pointers lead into the bitmap's own pixel arrays and hold only while those are not
  // reallocated.
  for (size_t y = 0; y < Pixels.size(); ++y) Rows[y] = reinterpret_cast<uint8_t*>(Pixels[y].data());
}

}  // namespace

bool GetAnyBitmapParams(TBitmapParams& Params, TBitmap* Bitmap) {
  if (auto* sys = dynamic_cast<TSysBitmap*>(Bitmap)) {
    GetBitmapParams(Params, sys);
    return true;
  }
  auto* direct = dynamic_cast<TDirectBitmap*>(Bitmap);
  // Another bitmap class is refused before Params is touched.
  if (!direct) return false;
  Params.Width = direct->Width;
  Params.Height = direct->Height;
  Params.BitsPerPixel = direct->PixelFormat->BitsPerPixel;
  // The rows come from the array the bitmap allocated, which its pixel size
  // chooses.
  switch (direct->PixelFormat->BytesPerPixel) {
    case 2: DirectRows(Params.Rows, direct->Pixels16); break;
    case 3: DirectRows(Params.Rows, direct->Pixels24); break;
    case 4: DirectRows(Params.Rows, direct->Pixels32); break;
    default: DirectRows(Params.Rows, direct->Pixels8); break;
  }
  return true;
}

// Describes a packed bitmap inside Buffer. The rows point into it, so Buffer must outlive Params
// and must not be resized afterwards. Negative sizes become 0, which leaves no rows.
void InitBitmapParams(TBitmapParams& Params, int32_t W, int32_t H, int32_t Bits, TByteDynArray& Buffer) {
  Params.Width = std::max(W, 0);
  Params.Height = std::max(H, 0);
  Params.BitsPerPixel = std::max(Bits, 1);
  const size_t rowBytes = size_t(Params.Width) * size_t(BytesPerPixelOf(Params.BitsPerPixel));
  Buffer.resize(rowBytes * size_t(Params.Height));
  Params.Rows.resize(size_t(Params.Height));
  // Rows follow each other without padding: three 24-bit pixels take 9 bytes, so rows start at 0,
  // 9 and 18.
  for (size_t i = 0; i < Params.Rows.size(); ++i) Params.Rows[i] = Buffer.data() + i * rowBytes;
}

// ---------------------------------------------------------------------------
// Scaling

void BuildScaleCoefs(TScaleCoefs& Coefs, int32_t DstCount, int32_t SrcCount) {
  if (DstCount < 1) return;
  // The array grows but does not shrink, so entries past DstCount may belong to an earlier size.
  if (Coefs.size() < size_t(DstCount)) Coefs.resize(size_t(DstCount));
  // 1. Corner to corner.
  const double ratio = DstCount > 1 ? double(SrcCount - 1) / double(DstCount - 1) : 0.0;
  // 2. Index and fraction of each column.
  for (int32_t i = 0; i < DstCount; ++i) {
    // For 3 source and 5 destination columns the ratio is 0.5. Column 1 gets index 0 with fraction
    // 128, column 2 index 1 with 0, and column 3 index 1 with 128.
    const double p = i * ratio;
    Coefs[size_t(i)].Index = uint16_t(int32_t(p));
    // A fraction just below 1 may round to 256, which the row routines take as the next pixel in
    // full.
    Coefs[size_t(i)].Frac = uint16_t(FracTimes256(p));
  }
  // 3. The last column is the last source pixel exactly, never read past.
  if (SrcCount > 1) Coefs[size_t(DstCount - 1)] = TScaleCoef{uint16_t(SrcCount - 2), 256};
}

// Uses Params as working memory that may be kept between calls with the same RowProc or a new one.
// RowProc must be set beforehand and match both the pixel size and the widths.
void BilinearScaleRows(TBilinearParams& Params, const TBitmapParams& Dst, const TBitmapParams& Src) {
  // 1. Both sizes must be positive.
  if (Dst.Width < 1 || Dst.Height < 1 || Src.Width < 1 || Src.Height < 1) return;
  // 2. The line buffer holds one source row, two for a one-pixel-wide source
  // (the Scale routine then reads a second pixel inside it).
  const int32_t rowBytes = BytesPerPixelOf(Src.BitsPerPixel) * Src.Width;
  const size_t need = size_t(rowBytes) * (Src.Width == 1 ? 2 : 1);
  if (Params.LineBuffer.size() < need) Params.LineBuffer.resize(need);
  uint8_t* line = Params.LineBuffer.data();
  // 3. The coefficients, reused while the widths stay.
  if (Params.Coefs.empty() || Params.DstWidth != Dst.Width || Params.SrcWidth != Src.Width) {
    Params.DstWidth = Dst.Width;
    Params.SrcWidth = Src.Width;
    BuildScaleCoefs(Params.Coefs, Dst.Width, Src.Width);
  }
  // Taken after the rebuild, which may have moved the array.
  const TScaleCoef* coefs = Params.Coefs.data();
  // 4. The vertical ratio.
  const double r = Dst.Height >= 2 ? double(Src.Height - 1) / double(Dst.Height - 1) : 0.0;
  // 5. Row by row.
  for (int32_t y = 0; y < Dst.Height; ++y) {
    uint8_t* dstRow = Dst.Rows[size_t(y)];
    if (y > 0 && Src.Height == 1) {
      // The line prepared for row 0 serves every row.
      Params.RowProc(dstRow, line, coefs, Dst.Width);
      continue;
    }
    // The position is multiplied afresh for each row, so no error builds up. With 3 source and 5
    // destination rows, row 3 lies at 1.5 and blends source rows 1 and 2 with fraction 128.
    const double p = y * r;
    const int32_t k = int32_t(p);
    const int32_t f = FracTimes256(p);
    // The two exceptions need the line buffer. A one-row source must fill it for the later rows,
    // and a one-pixel source must not be read past its end by Scale.
    if (f < 1 && Src.Height != 1 && Src.Width != 1) {
      // Exactly on a source row: no vertical blend.
      Params.RowProc(dstRow, Src.Rows[size_t(k)], coefs, Dst.Width);
      continue;
    }
    // The last source row has no successor and is blended with itself, which leaves it unchanged.
    const int32_t k2 = k < Src.Height - 1 ? k + 1 : k;
    BlendRows(line, Src.Rows[size_t(k2)], Src.Rows[size_t(k)], rowBytes, f);
    Params.RowProc(dstRow, line, coefs, Dst.Width);
  }
}

void BilinearScale8(const TBitmapParams& Dst, const TBitmapParams& Src) {
  // A range of depths is enough, because every depth from 1 to 8 bits takes one byte per pixel
  // here.
  KvAssert(BitsIn(Dst, 1, 8) && BitsIn(Src, 1, 8));
  ScaleWith(Dst, Src, TRowProcs{ScaleRow8, CopyRow8, FillRow8});
}

void BilinearScale24(const TBitmapParams& Dst, const TBitmapParams& Src) {
  // Depths from 17 to 24 bits all round up to the three bytes that these row procedures step by.
  KvAssert(BitsIn(Dst, 17, 24) && BitsIn(Src, 17, 24));
  ScaleWith(Dst, Src, TRowProcs{ScaleRow24, CopyRow24, FillRow24});
}

void BilinearScale32(const TBitmapParams& Dst, const TBitmapParams& Src) {
  KvAssert(BitsIn(Dst, 25, 32) && BitsIn(Src, 25, 32));
  ScaleWith(Dst, Src, TRowProcs{ScaleRow32, CopyRow32, FillRow32});
}

bool BilinearScaleBitmap(TBitmap* Dest, TBitmap* Source) {
  KvAssert(Dest != nullptr && Source != nullptr);
  // Pixels are not converted, so both bitmaps must share one format.
  if (Dest->PixelFormat != Source->PixelFormat) return false;
  TBitmapParams dst, src;
  if (!GetAnyBitmapParams(dst, Dest) || !GetAnyBitmapParams(src, Source)) return false;
  switch (src.BitsPerPixel) {
    case 8: BilinearScale8(dst, src); return true;
    case 24: BilinearScale24(dst, src); return true;
    case 32: BilinearScale32(dst, src); return true;
    // Other depths, such as 16 bits, pack channels across bytes and cannot be blended byte by
    // byte; Dest is left as it was.
    default: return false;
  }
}

// ---------------------------------------------------------------------------
// Unpremultiplying

void InitUnpremultiplyTable() {
  std::call_once(UnpremultiplyTableBuilt, [] {
    UnpremultiplyTable[0] = 256;
    // 65280 is 255 × 256, so an entry is the factor 255 / a in 8-bit fixed point: 510 for alpha
    // 128.
    for (int32_t a = 1; a < 256; ++a) UnpremultiplyTable[a] = 65280 / a;
  });
}

// Divides the colours by their alpha in place. It expects premultiplied input, with no colour
// above its alpha; a larger one would pass 255 and wrap in the byte cast. Running it twice would
// divide twice.
void UnpremultiplyBitmap(TSysBitmap* Bitmap, uint32_t TransparentValue) {
  // 1. Only straight-alpha 32-bit pixels are meant.
  KvAssert(Bitmap != nullptr && Bitmap->PixelFormat == pfA8R8G8B8);
  // 2. The table.
  InitUnpremultiplyTable();
  // 3. Every pixel.
  for (int32_t y = 0; y < Bitmap->Height; ++y) {
    TFColorA* row = Bitmap->Rows32[size_t(y)];
    for (int32_t x = 0; x < Bitmap->Width; ++x) {
      TFColorA& p = row[x];
      if (p.A == 0) {
        // All four bytes are replaced, alpha included, as no colour can be recovered from zero
        // alpha.
        std::memcpy(static_cast<void*>(&p), &TransparentValue, 4);
      } else if (p.A != 255) {
        const uint32_t m = uint32_t(UnpremultiplyTable[p.A]);
        // With alpha 128 a stored 64 becomes 64 × 510 / 256, cut to 127. Alpha 255 is skipped
        // above because its factor of 256 would change nothing.
        p.B = uint8_t((p.B * m) >> 8);
        p.G = uint8_t((p.G * m) >> 8);
        p.R = uint8_t((p.R * m) >> 8);
      }
    }
  }
}

// Without this call BlendRows stays null and the first blended row would call through it. Calling
// it again replaces a custom blend with the default.
void InitBilinearScale() { BlendRows = BlendRowsDefault; }
