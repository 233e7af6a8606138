/*
 * Makes and frees plain in-memory image objects for the PNG codec (bottom-up pixel buffers,
 * palettes and the context that points at them) and passes deflate calls on to zlib. A buffer owns
 * its bytes, and its working bitmap only looks into them. A context borrows what is selected into
 * it, so buffers and palettes are freed separately from it.
 */
#include "graphics/pictures/png/SysPngTypes.h"

#include <zlib.h>

#include "foundation/runtime/kxExceptions.h"
#include "graphics/bitmaps/kvPixelFormat.h"

namespace SysPngTypes {

// The view goes before the bytes, because its rows point into Pixels.
void HBITMAP::Dispose() {
  View = nullptr;
  Pixels = {};
  TRefObject::Dispose();
}

// Rounds the row's bits up to a multiple of 32: 5 pixels of 24 bits are 120 bits, 120 + 31 = 151
// is cut to 128, which gives 16 bytes.
int64_t ImageStride(int64_t Width, int32_t BitsPerPixel) {
  return ((Width * BitsPerPixel + 31) & ~int64_t(31)) / 8;
}

HDC* CreateImageContext() { return New<HDC>().Detach(); }

HBITMAP* CreateImageBuffer(HDC* Context, const TBitmapInfo& Info, uint32_t Usage, uint8_t*& Bits) {
  const TBitmapInfoHeader& header = Info.bmiHeader;
  const int32_t bits = header.biBitCount;
  KvAssert(Usage == 0);
  KvAssert(bits == 1 || bits == 2 || bits == 4 || bits == 8 || bits == 24 || bits == 32);
  KvAssert(header.biWidth >= 0 && header.biHeight >= 0);

  Ref<HBITMAP> buffer = New<HBITMAP>();
  buffer->InfoHeader = header;
  buffer->Stride = int32_t(ImageStride(header.biWidth, bits));
  buffer->Pixels = TZeroedBytes(size_t(buffer->Stride) * size_t(header.biHeight));

  TPixelFormat* format = bits == 8 ? pfA8 : bits == 24 ? pfR8G8B8 : bits == 32 ? pfA8R8G8B8 : nullptr;
  if (format) {
    // Rows are listed top first while memory runs bottom-up: with 3 rows of 16 bytes, row 0 starts
    // at byte 32 and row 2 at byte 0, hence the negative stride below.
    TScanLines rows(size_t(header.biHeight));
    for (int32_t y = 0; y < header.biHeight; ++y) rows[size_t(y)] = buffer->Row(y);
    buffer->View = TSysBitmap::Create(TPoint{header.biWidth, header.biHeight}, format, std::move(rows),
                                      -buffer->Stride);
  }
  SelectIntoContext(Context, buffer.Get());
  Bits = buffer->Pixels.data();
  return buffer.Detach();
}

// A nil object, or one of another class, matches neither cast and leaves both selections as they
// were.
TRefObject* SelectIntoContext(HDC* Context, TRefObject* Object) {
  if (!Context) return nullptr;
  if (auto* bitmap = dynamic_cast<HBITMAP*>(Object)) return std::exchange(Context->SelectedBitmap, bitmap);
  if (auto* palette = dynamic_cast<HPALETTE*>(Object)) return std::exchange(Context->SelectedPalette, palette);
  return nullptr;
}

void DeleteImageObject(TRefObject* Object) { Free(Object); }

void DeleteImageContext(HDC* Context) {
  if (!Context) return;
  Context->SelectedBitmap = nullptr;
  Context->SelectedPalette = nullptr;
  Free(Context);
}

HPALETTE* CreatePaletteObject(const TLogPalette& LogPalette) {
  Ref<HPALETTE> palette = New<HPALETTE>();
  palette->Version = LogPalette.palVersion;
  palette->Entries = LogPalette.palPalEntry;
  return palette.Detach();
}

uint32_t NearestPaletteIndex(const HPALETTE* Palette, uint32_t Colour) {
  if (!Palette || Palette->Entries.empty()) return 0xFFFFFFFF;
  const int32_t r = int32_t(Colour & 0xFF), g = int32_t((Colour >> 8) & 0xFF), b = int32_t((Colour >> 16) & 0xFF);
  uint32_t best = 0;
  int32_t bestDistance = INT32_MAX;
  for (size_t i = 0; i < Palette->Entries.size(); ++i) {
    const TPaletteEntry& e = Palette->Entries[i];
    const int32_t dr = e.peRed - r, dg = e.peGreen - g, db = e.peBlue - b;
    const int32_t distance = dr * dr + dg * dg + db * db;
    // The largest possible distance, 3 x 255 x 255 = 195075, is below the starting INT32_MAX, so
    // entry 0 is taken first; the strict comparison then keeps the earliest of equal entries.
    if (distance < bestDistance) {
      bestDistance = distance;
      best = uint32_t(i);
    }
  }
  return best;
}

int32_t DeflateInit(z_stream_s& Stream, int32_t Level) { return deflateInit(&Stream, Level); }

int32_t Deflate(z_stream_s& Stream, int32_t Flush) { return deflate(&Stream, Flush); }

int32_t DeflateEnd(z_stream_s& Stream) { return deflateEnd(&Stream); }

}  // namespace SysPngTypes
