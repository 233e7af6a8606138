// Turning a decoded PNG picture object into a bitmap: the pixel format a
// picture is shown in, and the conversion of its image buffer (with the
// alpha plane, the palette and the transparency chunk) into a 24-bit or
// 32-bit working bitmap. Used by the PNG picture loader.
#pragma once

#include "graphics/bitmaps/kvBitmap.h"
#include "graphics/pictures/png/SysPng.h"

#include <cstdint>
#include <vector>

// pfA8R8G8B8 for palette pictures, grey with alpha and every picture with
// partial transparency; otherwise pfA8R8G8B8 when Force32 is set, else
// pfR8G8B8.
TPixelFormat* PngPixelFormat(TPNGObject* Picture, bool Force32);

// Writes the picture into Bitmap, a working bitmap (TSysBitmap) of the
// picture's size in PngPixelFormat(Picture, bitmap has 32 bits per pixel).
// False, with nothing written, when the bitmap does not fit or the picture
// has no image buffer (it was decoded into its header's ImageBitmap); False
// also when the conversion fails on the way (any exception is caught).
bool ConvertPngToBitmap(TPNGObject* Picture, TBitmap* Bitmap);
// The picture's image buffer as mip level Level (its header's Level): the
// rows converted one at a time and halved (TRowHalver) into a bitmap of the
// level's size, in PngPixelFormat(Picture, False), premultiplied
// ("A8r8g8b8") for a deeper level with alpha. Level 0 is ConvertPngToBitmap
// into a new bitmap. Nil when the conversion fails.
Ref<TSysBitmap> ConvertPngToLevel(TPNGObject* Picture, int32_t Level);

// A 32-bit bitmap as an 8-bit RGB-with-alpha PNG file written by the
// program's own encoder, every row filter tried, deflated at
// CompressionLevel (0 to 9).
std::vector<uint8_t> EncodePngRgba(TDirectBitmap* Bitmap, uint8_t CompressionLevel);
