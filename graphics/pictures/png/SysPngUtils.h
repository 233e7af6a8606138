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

// A 32-bit bitmap as an 8-bit RGB-with-alpha PNG file written by the
// program's own encoder, every row filter tried, deflated at
// CompressionLevel (0 to 9).
std::vector<uint8_t> EncodePngRgba(TDirectBitmap* Bitmap, uint8_t CompressionLevel);
