/*
 * Turns a decoded PNG picture into a bitmap, and a bitmap into PNG bytes. Both public conversions
 * go through Convert, which checks size and format before it writes and then takes one branch by
 * colour type. For a smaller level it writes each row into the same one-row bitmap and pushes that
 * to a halver, so no second full-size bitmap is needed. Convert may throw; its callers turn that
 * into false or nil. The encoder fills a picture object's buffers and then saves its chunks in
 * list order.
 */
#include "graphics/pictures/png/SysPngUtils.h"

#include <cstring>

#include "foundation/streams/kvStream.h"
#include "graphics/bitmaps/SysBitmap.h"
#include "graphics/bitmaps/SysBitmapUtils.h"

// Palette and grey-with-alpha pictures get the alpha format even when every pixel is opaque;
// Force32 changes the answer only for the remaining pictures.
TPixelFormat* PngPixelFormat(TPNGObject* Picture, bool Force32) {
  const uint8_t colorType = Picture->Header()->ColorType;
  if (colorType == 3 || colorType == 4 || Picture->TransparencyKind() == trPartial) return pfA8R8G8B8;
  return Force32 ? pfA8R8G8B8 : pfR8G8B8;
}

namespace {

// Writes one pixel into row Row of a 24-bit or 32-bit bitmap; with a
// halver, into the bitmap's one row, which goes to the halver when done.
struct TPixelWriter {
  TSysBitmap* Bitmap;
  bool Is32;
  TRowHalver* Halver = nullptr;

  // With a halver every picture row lands in row 0, so a row must be pushed by EndRow before the
  // next one overwrites it.
  int32_t RowOf(int32_t Y) const { return Halver ? 0 : Y; }
  void Put(int32_t Y, int32_t X, uint8_t B, uint8_t G, uint8_t R, uint8_t A) const {
    if (Is32)
      Bitmap->Rows32[size_t(RowOf(Y))][X] = TFColorA{B, G, R, A};
    else
      Bitmap->Rows24[size_t(RowOf(Y))][X] = TFColor{B, G, R};
  }
  // Due once after each finished row, in every branch of Convert: the halver sees only the rows
  // pushed here. Without a halver it does nothing.
  void EndRow() const {
    if (Halver) Halver->Push(Bitmap->Rows[0]);
  }
};

// The checks up front return false before anything is written. A bad palette index throws later
// on, when the rows above it are already written or pushed.
bool Convert(TPNGObject* Picture, TBitmap* Bitmap, TRowHalver* Halver = nullptr) {
  auto* bitmap = dynamic_cast<TSysBitmap*>(Bitmap);
  if (!Picture || !bitmap || !Picture->HeaderPresent()) return false;
  // The whole picture, or one row of it for the halver.
  const uint32_t rows = Halver ? 1 : Picture->Height();
  if (uint32_t(bitmap->Width) != Picture->Width() || uint32_t(bitmap->Height) != rows) return false;
  const bool is32 = bitmap->PixelFormat && bitmap->PixelFormat->BitsPerPixel == 32;
  // Asking with the bitmap's own depth lets a plain RGB picture go into either format, while a
  // palette picture is accepted only in pfA8R8G8B8. Formats are compared by pointer, so another
  // 32-bit format is refused too.
  if (bitmap->PixelFormat != PngPixelFormat(Picture, is32)) return false;
  // A picture decoded into its own working bitmap has no image buffer.
  if (!Picture->Header()->ImageData) return false;

  const TChunkIHDR* header = Picture->Header();
  const TTransparencyKind kind = Picture->TransparencyKind();
  const uint8_t colorType = header->ColorType;
  const uint32_t depth = header->BitDepth;
  const int32_t width = bitmap->Width, height = int32_t(Picture->Height());
  const TPixelWriter out{bitmap, is32, Halver};

  // 1. Grey: samples of depths below 8 spread over 0..255; no gamma, no
  // tRNS.
  if (colorType == 0) {
    uint8_t levels[256];
    if (depth < 8) {
      const uint32_t top = (1u << depth) - 1;
      // Scales so that the highest sample becomes 255: at depth 2, top is 3 and the samples 0 to 3
      // become 0, 85, 170 and 255; at depth 1 they become 0 and 255.
      for (uint32_t i = 0; i <= top; ++i) levels[i] = uint8_t(i * 255 / top);
    }
    for (int32_t y = 0; y < height; ++y) {
      const uint8_t* src = Picture->Scanline(y);
      for (int32_t x = 0; x < width; ++x) {
        // Below depth 8 several pixels share a byte and PackedSample picks out the one at x; from
        // depth 8 up, one byte per pixel is read.
        const uint8_t v = depth < 8 ? levels[PackedSample(src, uint32_t(x), depth)] : src[x];
        out.Put(y, x, v, v, v, 255);
      }
      out.EndRow();
    }
    return true;
  }
  // 2. Grey with alpha.
  if (colorType == 4) {
    for (int32_t y = 0; y < height; ++y) {
      const uint8_t* src = Picture->Scanline(y);
      const uint8_t* alpha = Picture->AlphaScanline(y);
      for (int32_t x = 0; x < width; ++x) out.Put(y, x, src[x], src[x], src[x], alpha[x]);
      out.EndRow();
    }
    return true;
  }
  // 3. to 5. RGB with alpha; RGB with a tRNS chunk and plain RGB are shown
  // opaque alike (the tRNS colour key is not applied).
  // The rows are taken whole: the picture's rows already hold blue, green,
  // red, as 24-bit bitmap rows do.
  if (colorType != 3 && (kind == trPartial || kind == trBinary || kind == trNone)) {
    for (int32_t y = 0; y < height; ++y) {
      const uint8_t* src = Picture->Scanline(y);
      if (!is32) {
        // Copies only the pixel bytes, width x 3, so any padding at the end of the source row
        // stays out of the bitmap.
        std::memcpy(bitmap->Rows24[size_t(out.RowOf(y))], src, size_t(width) * 3);
        out.EndRow();
        continue;
      }
      // The alpha plane is asked for only with partial transparency; for the other kinds the
      // pointer stays nil and each pixel gets alpha 255.
      const uint8_t* alpha = kind == trPartial ? Picture->AlphaScanline(y) : nullptr;
      TFColorA* row = bitmap->Rows32[size_t(out.RowOf(y))];
      if (alpha)
        for (int32_t x = 0; x < width; ++x, src += 3) row[x] = TFColorA{src[0], src[1], src[2], alpha[x]};
      else
        for (int32_t x = 0; x < width; ++x, src += 3) row[x] = TFColorA{src[0], src[1], src[2], 255};
      out.EndRow();
    }
    return true;
  }
  // 6. Palette.
  if (colorType == 3) {
    const TChunkPLTE* plte = Picture->Chunks.ItemFromClass<TChunkPLTE>();
    const TChunktRNS* trns = Picture->Chunks.ItemFromClass<TChunktRNS>();
    // Without a PLTE chunk the count is 0, so the first pixel's index already fails the range
    // check below.
    const int32_t count = plte ? plte->Count : 0;
    // Stays -1 when no entry has alpha 0; an index read from a pixel is 0 to 255 and so never
    // equals it.
    int32_t transparent = -1;
    if (trns)
      for (int32_t i = 0; i < count; ++i)
        if (trns->PaletteValues[i] == 0) transparent = i;
    KvAssert(depth <= 8);
    const uint8_t* gamma = Picture->GammaTable;
    for (int32_t y = 0; y < height; ++y) {
      const uint8_t* src = Picture->Scanline(y);
      for (int32_t x = 0; x < width; ++x) {
        const uint8_t index = PackedSample(src, uint32_t(x), depth);
        // Fully transparent pixels are written as zero in all four channels, dropping the palette
        // colour. This test comes before the range check, which it cannot bypass, since the search
        // above stops at count.
        if (index == transparent) {
          out.Put(y, x, 0, 0, 0, 0);
          continue;
        }
        // A picture can hold indices its palette lacks: at depth 2 with 3 entries, index 3 ends up
        // here. The exception abandons the whole conversion.
        if (index >= count) Picture->RaiseError<EPngError>(u"There is no such palette entry.");
        // The quads went through the gamma table when PLTE was read; they
        // pass through it once more here, as pictures were always shown.
        const SysPngTypes::TRGBQuad& quad = header->BitmapInfo.bmiColors[index];
        const uint8_t a = kind == trPartial ? trns->PaletteValues[index] : 255;
        out.Put(y, x, gamma[quad.rgbBlue], gamma[quad.rgbGreen], gamma[quad.rgbRed], a);
      }
      out.EndRow();
    }
    return true;
  }
  // 7. Anything else.
  return false;
}

}  // namespace

// After an exception the bitmap keeps the rows written before it, so on false its content must not
// be taken for the picture.
bool ConvertPngToBitmap(TPNGObject* Picture, TBitmap* Bitmap) {
  try {
    return Convert(Picture, Bitmap);
  } catch (...) {
    return false;
  }
}

Ref<TSysBitmap> ConvertPngToLevel(TPNGObject* Picture, int32_t Level) {
  if (!Picture || !Picture->HeaderPresent()) return nullptr;
  const TPoint whole{int32_t(Picture->Width()), int32_t(Picture->Height())};
  TPixelFormat* format = PngPixelFormat(Picture, false);
  try {
    if (Level <= 0) {
      Ref<TSysBitmap> bitmap = CreateSysBitmap(whole.X, whole.Y, format);
      return bitmap && ConvertPngToBitmap(Picture, bitmap.Get()) ? bitmap : nullptr;
    }
    const TPoint size = PictureLevelSize(whole, Level);
    // Only the level bitmap takes the premultiplied format. The row bitmap keeps the picture's
    // straight-alpha format, because Convert refuses any other, and the halver is given that
    // format as its input.
    Ref<TSysBitmap> level = CreateSysBitmap(size.X, size.Y, format == pfA8R8G8B8 ? pfA8r8g8b8 : format);
    Ref<TSysBitmap> row = CreateSysBitmap(whole.X, 1, format);
    if (!level || !row) return nullptr;
    // Takes the whole picture's size, as Convert pushes every full-width row: a picture of 4000 x
    // 3000 sends the same 4000 x 1 bitmap 3000 times.
    TRowHalver halver(whole.X, whole.Y, Level, level.Get(), format);
    if (!Convert(Picture, row.Get(), &halver)) return nullptr;
    // Called only after all rows are pushed, and before the level is handed out.
    halver.Finish();
    return level;
  } catch (...) {
    return nullptr;
  }
}

// Bitmap must have 32 bits per pixel, as its pixels are read through Pixels32. Exceptions are not
// caught here and reach the caller.
std::vector<uint8_t> EncodePngRgba(TDirectBitmap* Bitmap, uint8_t CompressionLevel) {
  TPNGObject Png;
  // Starts from an empty list, so that the file holds just the header, data and end chunks added
  // below.
  Png.ClearChunks();
  Png.Filters = PngFilterBit(TPngFilter::None) | PngFilterBit(TPngFilter::Sub) | PngFilterBit(TPngFilter::Up) |
                PngFilterBit(TPngFilter::Average) | PngFilterBit(TPngFilter::Paeth);
  Png.CompressionLevel = CompressionLevel;
  auto* Header = static_cast<TChunkIHDR*>(CreateChunkForName(&Png, "IHDR"));
  Png.Chunks.Add(Header);
  Header->Width = uint32_t(Bitmap->Width);
  Header->Height = uint32_t(Bitmap->Height);
  Header->BitDepth = 8;
  Header->ColorType = 6;
  // Takes no arguments, so size, depth and colour type must be in the header before this call; the
  // scanlines filled below exist only after it.
  Header->AllocateImage();
  for (int32_t Y = 0; Y < Bitmap->Height; ++Y) {
    uint8_t* Row = Png.Scanline(Y);
    uint8_t* Alpha = Png.AlphaScanline(Y);
    for (int32_t X = 0; X < Bitmap->Width; ++X) {
      const TFColorA C = Bitmap->Pixels32[size_t(Y)][size_t(X)];
      // Colour goes into the scanline as blue, green, red, the order Convert also reads, and alpha
      // into its own plane: pixel 2 fills colour bytes 6 to 8 and alpha byte 2.
      Row[X * 3 + 0] = C.B;
      Row[X * 3 + 1] = C.G;
      Row[X * 3 + 2] = C.R;
      Alpha[X] = C.A;
    }
  }
  Png.Chunks.Add(CreateChunkForName(&Png, "IDAT"));
  Png.Chunks.Add(CreateChunkForName(&Png, "IEND"));
  Ref<TMemoryStream> Out = New<TMemoryStream>();
  static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  // The signature has to come before any chunk. The loop then writes the chunks in the order they
  // were added, which PNG requires to begin with IHDR and end with IEND.
  Out->Write(TReadBuffer(kSignature, 8), 0, 8);
  for (uint32_t I = 0; I < Png.Chunks.Count; ++I) Png.Chunks.GetItem(I)->SaveToStream(Out.Get());
  const auto Bytes = Out->Bytes();
  return std::vector<uint8_t>(Bytes.begin(), Bytes.end());
}
