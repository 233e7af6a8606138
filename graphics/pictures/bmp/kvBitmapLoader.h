// The BMP and DIB decoder: Windows bitmap data into a `TDirectBitmap`.
// `DecodeBmpStream` reads a whole ".bmp"/".dib" file (the BMP picture loader
// and the packed picture container call it); `DecodeDibStream` reads the
// image of an icon or cursor (info header, colour table, colour rows and the
// transparency mask, no file header).
//
// Both read from the stream's current position and answer nil on any
// refusal, with the stream set back to where it was and nothing logged. A
// stream that ends inside the colour table or the masks raises the stream's
// read error, also with the position restored.
//
// Limits: headers drive the sizes, so every size is computed in 64 bits,
// pictures above the shared picture-size limit are refused, and
// uncompressed pixel data must start inside the stream before anything is
// allocated.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "foundation/streams/kvStream.h"
#include "graphics/bitmaps/kvBitmap.h"
#include "graphics/pictures/kvPictureBudget.h"
#include "platform/gdi/osGdi.h"

struct TBmpFileHeader {
  uint16_t bfType = 0;  // "BM" = 19778
  uint32_t bfSize = 0;
  uint16_t bfReserved1 = 0;
  uint16_t bfReserved2 = 0;
  uint32_t bfOffBits = 0;  // from the start of the file
};

// The 40-byte info header, the same record as a DIB section's.
using TBmpInfoHeader = os::BITMAPINFOHEADER;

inline constexpr uint16_t kBmpFileType = 19778;  // "BM"

// Blue, green, red, reserved; entries not read are ColorANone.
using TBmpColorTable = std::array<TFColorA, 256>;

// False when fewer than 14 bytes remain or the type is not "BM" (tested
// before the rest is read).
bool ReadBmpFileHeader(TStream* Stream, TBmpFileHeader& Header);
// False when fewer than 40 bytes remain or a field is out of range.
bool ReadBmpInfoHeader(TStream* Stream, TBmpInfoHeader& Info);
// Reads ColorsUsed entries when that is neither 0 nor EntryCount or more,
// else EntryCount; the rest of the table becomes ColorANone.
void ReadColorTable(TStream* Stream, TBmpColorTable& Table, int32_t EntryCount, uint32_t ColorsUsed);
// One index byte per pixel into Indices (resized to Width); False when the
// stream runs short.
bool ReadIndexRow1(TStream* Stream, std::vector<uint8_t>& Indices, int32_t Width);
bool ReadIndexRow4(TStream* Stream, std::vector<uint8_t>& Indices, int32_t Width);
bool ReadIndexRow8(TStream* Stream, std::vector<uint8_t>& Indices, int32_t Width);
// Indices through the table into 3-byte or whole 4-byte pixels.
void ExpandIndexesRGB(const uint8_t* Indices, TFColor* Dest, int32_t Width, const TBmpColorTable& Table);
void ExpandIndexesARGB(const uint8_t* Indices, TFColorA* Dest, int32_t Width, const TBmpColorTable& Table);
// Run-length data into Rows rows of RowStep index bytes; False on a run past
// the buffer or data that end before the end-of-bitmap code with rows left.
bool DecodeRle8(TStream* Stream, std::vector<uint8_t>& Indices, int32_t RowStep, int32_t Rows);
bool DecodeRle4(TStream* Stream, std::vector<uint8_t>& Indices, int32_t RowStep, int32_t Rows);
// True when every alpha byte of a 4-byte bitmap is 0.
bool IsAlphaEmpty(TDirectBitmap* Bitmap);

// How far a BMP file is decoded, and its charge on the picture budget.
// Asked is the mip level wanted (-1: the opening level of the decode bound,
// PictureOpeningLevel); only pictures shown as 24-bit colour are reduced, their
// rows halved as they are read (TRowHalver), so Made tells the level the
// bitmap holds. The pixels (with run-length data's index buffer) are charged
// to Charge before they are made: a charge the budget refuses refuses the
// picture, unless MayRefuse is False (the charge is then forced).
struct TBmpDecodeLevel {
  int32_t Asked = 0;
  bool MayRefuse = true;
  int32_t Made = 0;
  TPoint Whole;  // the whole picture's size
  TPictureCharge Charge;
};

// A whole BMP file, or with Level the level it asks for. With FixAlpha a
// 32-bit picture whose alpha bytes are all 0 becomes opaque.
Ref<TDirectBitmap> DecodeBmpStream(TStream* Stream, bool FixAlpha, TBmpDecodeLevel* Level = nullptr);
// An icon or cursor image; always "A8R8G8B8".
Ref<TDirectBitmap> DecodeDibStream(TStream* Stream);
