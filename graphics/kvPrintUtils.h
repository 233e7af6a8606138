// Printing the current slide without a print dialog of our own: the slide's
// picture is written as an uncompressed BMP file into a temporary folder of
// the program and handed to the print verb of the shell (`lp` here), so the
// system's printing does the rest. The BMP writer is a small general routine
// over the bitmap family for 16-, 24- and 32-bit pictures.
//
// Written file (little-endian): the 14-byte file header ("BM", 54 + image
// size, 0, 54) and the 40-byte info header (width, positive height, 1 plane,
// the bit count, no compression, the image size, zero resolutions and
// colour counts), then the rows, last bitmap row first, each exactly as the
// bitmap stores it and padded with zero bytes to a multiple of 4.
#pragma once

#include <cstdint>

#include "foundation/streams/kvStream.h"
#include "graphics/bitmaps/kvBitmap.h"
#include "graphics/pictures/kvImage.h"

// Size of the two headers and offset of the pixel data.
inline constexpr uint32_t kBmpHeaderSize = 54;

// Creates the file anew (write access, others may read; raises the file-open
// error when it cannot) and writes the bitmap into it; WriteBmp's result.
bool SaveBitmapToBmpFile(TBitmap* Bitmap, const String& FileName);
// False, with nothing written, without a bitmap or stream, for a bit count
// other than 16, 24 or 32, and for a picture too large for the file's 32-bit
// sizes; otherwise writes the file and answers True.
bool WriteBmp(TBitmap* Bitmap, TStream* Stream);

// Writes the image's full-size bitmap as "<new GUID>.bmp" into the print
// folder and hands the file to ShellPrint. Nothing without an image; nothing
// when no temporary folder can be had (the next call asks again). The slide
// number is not used.
void PrintCurrentSlide(TImage* Image, int32_t SlideNumber);

// The show data's NewTempPath (in-out Path; Folder): a new unique path in the
// program's temporary root, held by its lock file, with a trailing separator
// when Folder is True; empty when none can be made. The show-data module
// installs it at its start-up; nil until then, which counts as no folder.
using TNewTempPathProc = void (*)(String& Path, bool Folder);
extern TNewTempPathProc NewTempPathHook;

// The folder PrintCurrentSlide writes into, asked for once per run; empty
// until then.
extern String PrintTempFolder;
