// Whole-bitmap operations on working bitmaps: the filtered 2:1 halving that
// makes every missing mip level of a picture store, the rotations that put a
// picture upright by its orientation, alpha tests and conversions, grey and
// disabled looks for buttons, tiling, and compositing of straight-alpha
// 32-bit bitmaps.
//
// 32-bit operations take a pixel's bytes as blue, green, red, alpha; 24-bit
// ones as blue, green, red. Loops over many rows report progress through the
// bitmap's load call-back once per row and stop after the current row when it
// answers False. Wrong pixel sizes are assertion failures where noted.
#pragma once

#include <cstdint>
#include <vector>

#include "graphics/bitmaps/SysBitmap.h"

// Every destination pixel (x, y) is the 1 2 1 / 2 4 2 / 1 2 1 binomial filter
// around source pixel (2x, 2y), shr 4; the source's edges are repeated where
// the filter reaches past them. Both 3 (resp. 4) bytes a pixel.
void HalveBitmap24(TSysBitmap* Src, TSysBitmap* Dst);
void HalveBitmap32(TSysBitmap* Src, TSysBitmap* Dst);

// Halving while rows arrive: the rows of a Width x Height picture, pushed
// top-down, come out in Dest as Levels halvings of the whole picture by
// HalveBitmap24/32 would make them (the same filter and edges, so the same
// bytes), without the picture ever being held: each halving keeps two rows
// of its own. Dest is the picture's size halved Levels times, each time
// rounded up, 3 or 4 bytes a pixel. Rows of another format (RowFormat, nil:
// Dest's) are converted into Dest's as they come (straight alpha into the
// premultiplied alpha pictures are halved in). Levels 0 copies the rows.
class TRowHalver {
 public:
  TRowHalver(int32_t Width, int32_t Height, int32_t Levels, TSysBitmap* Dest, TPixelFormat* RowFormat = nullptr);
  // The next row (Width pixels); rows past Height are ignored.
  void Push(const uint8_t* Row);
  // Rows never pushed (data that ended early) are taken as zero.
  void Finish();
  // The bytes of the rows kept.
  int64_t WorkBytes() const;
  // At most WorkBytes of a halver of that width and levels (any pixel
  // size), with one more row of the width for the caller's own.
  static int64_t WorkBytesFor(int32_t Width, int32_t Levels) { return int64_t(Width) * 4 * (6 + 2 * Levels); }

 private:
  struct TStage {
    int32_t Width = 0, Height = 0, Received = 0;
    std::vector<uint8_t> Above, Centre, Out;  // source rows 2y - 1 and 2y; the row made
    std::vector<uint16_t> Sums;               // the column sums of the row made
  };
  void PushAt(size_t Stage, const uint8_t* Row);
  void Emit(size_t Stage, const uint8_t* Top, const uint8_t* Middle, const uint8_t* Bottom);

  TSysBitmap* Dest;
  int32_t Bytes;  // per pixel
  int32_t Height;
  int32_t Pushed = 0;
  int32_t Written = 0;  // rows of Dest made
  std::vector<TStage> Stages;
  std::vector<uint8_t> Zero;
  TPixelConverter* Converter = nullptr;  // RowFormat into Dest's format; nil: the same
  std::vector<uint8_t> Converted;
};

// In place; 24 (resp. 32) bits a pixel.
void RotateBitmap180_24(TSysBitmap* B);
void RotateBitmap180_32(TSysBitmap* B);
// Dst(x, y) := Src(y, Src.Height − 1 − x); Dst is Src's size turned.
void RotateBitmapCW24(TSysBitmap* Src, TSysBitmap* Dst);
void RotateBitmapCW32(TSysBitmap* Src, TSysBitmap* Dst);
// Dst(x, y) := Src(Src.Width − 1 − y, x).
void RotateBitmapCCW24(TSysBitmap* Src, TSysBitmap* Dst);
void RotateBitmapCCW32(TSysBitmap* Src, TSysBitmap* Dst);

// The alpha byte of every pixel of R ∩ B; 4 bytes a pixel.
void SetAlphaInRect(TSysBitmap* B, const TRect& R, uint8_t Alpha);
// False for nil; True for a format without alpha; else True exactly when
// every alpha value is 255.
bool IsOpaqueBitmap(TSysBitmap* B);
// A picture on black becomes a white-based picture with alpha: alpha := the
// brightest channel, grey pixels turn white, near-grey ones move toward
// white. Only "A8R8G8B8".
void LuminanceToAlpha(TSysBitmap* B);
// Blue, green, red := their average; 4-byte bitmaps only, others (and nil)
// are left alone. The disabled look also quarters alpha.
void MakeGrayBitmap(TSysBitmap* B);
void MakeGrayDisabledBitmap(TSysBitmap* B);

// Fills DestRect with copies of SrcRect, the pattern shifted by Offset; an
// empty SrcRect draws nothing. 4 bytes a pixel on both sides.
void TileBitmapRect(TSysBitmap* Dest, TSysBitmap* Src, const TRect& DestRect, const TRect& SrcRect,
                    const TPoint& Offset);
// Tiles SrcRect over DestRect anchored at DestRect's top-left corner,
// drawing only inside DestRect ∩ ClipRect.
void DrawBitmapClipped(TSysBitmap* Dest, TSysBitmap* Src, const TRect& DestRect, const TRect& SrcRect,
                       const TRect& ClipRect);
// Composites the W × H area of Src at (SrcX, SrcY) over Dest at (DestX,
// DestY), straight alpha on both sides; False when clipping leaves nothing.
bool AlphaBlendBitmap(TSysBitmap* Dest, int32_t DestX, int32_t DestY, int32_t W, int32_t H, TSysBitmap* Src,
                      int32_t SrcX, int32_t SrcY);

// One entry of the compositing table, indexed by destination alpha × 256 +
// source alpha. Recip (2^20 / OutAlpha, rounded) is not set for OutAlpha 0.
struct TAlphaBlendEntry {
  int32_t OutAlpha;
  int32_t DestWeight;
  int32_t Recip;
};
// The table, built on first use.
const TAlphaBlendEntry& AlphaBlendEntry(uint8_t DestAlpha, uint8_t SrcAlpha);
