// Bilinear scaling of a whole bitmap into another of the same pixel format,
// and two small alpha routines.
//
// The scaler is two-staged and works in 8-bit fixed point: the vertical stage
// blends two source rows into one line buffer (`BlendRows`), the horizontal
// stage scales that line into a destination row with a table of coefficients
// built once per width pair. It works on plain row descriptions
// (`TBitmapParams`), so it serves `TSysBitmap`, `TDirectBitmap` and packed
// buffers alike. Mapping is corner to corner: the first and last destination
// pixels sit exactly on the first and last source pixels.
//
// Callers scale icons, the bitmaps of show objects, overlay pictures and
// pictures drawn on windows; the icon code turns premultiplied icon pixels
// back to straight alpha with `UnpremultiplyBitmap`.
//
// All scaling state lives in one `TBilinearParams` per run, so runs on
// different bitmaps may go on in parallel.
#pragma once

#include <cstdint>
#include <vector>

#include "foundation/runtime/kvTypes.h"
#include "graphics/bitmaps/SysBitmap.h"

// A description of pixels that belong to someone else: one pointer per row,
// each at the first pixel of the described area in that row.
struct TBitmapParams {
  int32_t Width = 0;
  int32_t Height = 0;
  int32_t BitsPerPixel = 0;
  TScanLines Rows;
};

// One destination column: the source pixel to the left and the weight of the
// pixel to its right in 1/256 (0 to 256).
struct TScaleCoef {
  uint16_t Index = 0;
  uint16_t Frac = 0;
};
using TScaleCoefs = std::vector<TScaleCoef>;

// A row routine: Count destination pixels from a source row (the Scale
// routines read Coefs; Copy and Fill ignore it).
using TScaleRowProc = void (*)(uint8_t* Dst, const uint8_t* Src, const TScaleCoef* Coefs, int32_t Count);

// The working state of one scaling run. LineBuffer and Coefs only grow; Coefs
// is reused while the widths stay those of SrcWidth and DstWidth.
struct TBilinearParams {
  TScaleRowProc RowProc = nullptr;
  TByteDynArray LineBuffer;
  TScaleCoefs Coefs;
  int32_t SrcWidth = 0;
  int32_t DstWidth = 0;
};

// The vertical stage: Count bytes of Row blended toward Next by Frac / 256
// into Dst. Replaceable; module start-up installs BlendRowsDefault.
using TBlendRowsProc = void (*)(uint8_t* Dst, const uint8_t* Next, const uint8_t* Row, int32_t Count, int32_t Frac);
extern TBlendRowsProc BlendRows;
// Whole 32-bit words as two lane pairs (0x00FF00FF and 0xFF00FF00) in signed
// 64-bit arithmetic, then the 0 to 3 remaining bytes one by one; divisions
// truncate toward zero.
void BlendRowsDefault(uint8_t* Dst, const uint8_t* Next, const uint8_t* Row, int32_t Count, int32_t Frac);

// Scales Source over the whole of Dest: both of one pixel format object,
// each a TSysBitmap or a TDirectBitmap, 8, 24 or 32 bits a pixel. False
// (Dest untouched) otherwise.
bool BilinearScaleBitmap(TBitmap* Dest, TBitmap* Source);
// Scale Src over the whole of Dst. The bit counts of both must lie in 1..8,
// 17..24 and 25..32 respectively (assertions).
void BilinearScale8(const TBitmapParams& Dst, const TBitmapParams& Src);
void BilinearScale24(const TBitmapParams& Dst, const TBitmapParams& Src);
void BilinearScale32(const TBitmapParams& Dst, const TBitmapParams& Src);

// Width, height, bits a pixel and the bitmap's rows.
void GetBitmapParams(TBitmapParams& Params, TSysBitmap* Bitmap);
// GetBitmapParams for a TSysBitmap; the whole area of a TDirectBitmap; False
// for any other class.
bool GetAnyBitmapParams(TBitmapParams& Params, TBitmap* Bitmap);
// A packed bitmap in the caller's Buffer: max(W, 0) × max(H, 0) pixels of
// max(Bits, 1) bits; Buffer is sized to hold it and row i starts at byte
// i × W × bytes a pixel.
void InitBitmapParams(TBitmapParams& Params, int32_t W, int32_t H, int32_t Bits, TByteDynArray& Buffer);
// (Bits − 1) div 8 + 1.
int32_t BytesPerPixelOf(int32_t Bits);

// Coefficients of DstCount destination columns over SrcCount source columns:
// position i × (S − 1) / (D − 1), the fraction × 256 rounded half to even;
// for S > 1 the last entry is (S − 2, 256), the last source pixel exactly.
void BuildScaleCoefs(TScaleCoefs& Coefs, int32_t DstCount, int32_t SrcCount);
// Both stages over Dst with Params.RowProc as the horizontal one; nothing
// for an empty size on either side.
void BilinearScaleRows(TBilinearParams& Params, const TBitmapParams& Dst, const TBitmapParams& Src);

// The row routines for pixels of 1, 3 and 4 bytes. Scale: each byte
// a + floor((b − a) × f / 256) from pixels Index and Index + 1; Copy: the
// pixels unchanged; Fill: source pixel 0 in every destination pixel.
void ScaleRow8(uint8_t* Dst, const uint8_t* Src, const TScaleCoef* Coefs, int32_t Count);
void ScaleRow24(uint8_t* Dst, const uint8_t* Src, const TScaleCoef* Coefs, int32_t Count);
void ScaleRow32(uint8_t* Dst, const uint8_t* Src, const TScaleCoef* Coefs, int32_t Count);
void CopyRow8(uint8_t* Dst, const uint8_t* Src, const TScaleCoef* Coefs, int32_t Count);
void CopyRow24(uint8_t* Dst, const uint8_t* Src, const TScaleCoef* Coefs, int32_t Count);
void CopyRow32(uint8_t* Dst, const uint8_t* Src, const TScaleCoef* Coefs, int32_t Count);
void FillRow8(uint8_t* Dst, const uint8_t* Src, const TScaleCoef* Coefs, int32_t Count);
void FillRow24(uint8_t* Dst, const uint8_t* Src, const TScaleCoef* Coefs, int32_t Count);
void FillRow32(uint8_t* Dst, const uint8_t* Src, const TScaleCoef* Coefs, int32_t Count);

// Premultiplied "A8R8G8B8" pixels back to straight alpha, in place: alpha 0
// makes the whole pixel TransparentValue, alpha 255 stays, any other alpha
// scales each colour byte by 65280 div alpha / 256 (kept to the low byte).
// Another pixel format is an assertion failure.
void UnpremultiplyBitmap(TSysBitmap* Bitmap, uint32_t TransparentValue);
// Builds the table of 65280 div alpha (entry 0: 256) once.
void InitUnpremultiplyTable();

// Module start-up: BlendRows := BlendRowsDefault.
void InitBilinearScale();
