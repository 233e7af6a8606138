#include "graphics/pictures/bmp/kvBitmapLoader.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "graphics/bitmaps/SysBitmap.h"
#include "graphics/bitmaps/SysBitmapUtils.h"
#include "graphics/pictures/kvImage.h"

namespace {

// Reads exactly Count bytes into Dest; False when the stream runs short.
bool ReadExactly(TStream* Stream, uint8_t* Dest, int64_t Count) {
  if (Count < 0 || Count > INT32_MAX) return false;
  return Stream->Read(TWriteBuffer(Dest, size_t(Count)), 0, int32_t(Count)) == int32_t(Count);
}

// Header fields drive the seeks: a target past the end goes to the end
// (where reads come up short) instead of raising a seek error.
void SeekWithin(TStream* Stream, int64_t Pos) { Stream->SetPosition(std::min(Pos, Stream->GetSize())); }

bool ReadOneByte(TStream* Stream, uint8_t& B) { return Stream->Read(TWriteBuffer(&B, 1), 0, 1) == 1; }

uint16_t LE16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
uint32_t LE32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

// Bytes of a stored row: 4 × ceil(bits × width / 32), in 64 bits.
int64_t StoredRowSize(int64_t Width, int32_t Bits) { return ((Width * Bits + 31) / 8) & ~int64_t(3); }

// The output format of a 16-bit picture, reading its masks for compression
// 3; nil for a layout the decoders do not know.
TPixelFormat* Format16(TStream* Stream, uint32_t Compression) {
  if (Compression == 0) return pfX1R5G5B5;
  if (Compression != os::BI_BITFIELDS) return nullptr;
  Stream->ReadDWord();  // red mask
  const uint32_t green = Stream->ReadDWord();
  Stream->ReadDWord();  // blue mask
  if (green == 0x3E0) return pfX1R5G5B5;
  if (green == 0x7E0) return pfR5G6B5;
  return nullptr;
}

// Reads the index row of a palette depth.
bool ReadIndexRow(TStream* Stream, std::vector<uint8_t>& Indices, int32_t Width, int32_t Bits) {
  switch (Bits) {
    case 1: return ReadIndexRow1(Stream, Indices, Width);
    case 4: return ReadIndexRow4(Stream, Indices, Width);
    default: return ReadIndexRow8(Stream, Indices, Width);
  }
}

// Reads packed indices of Bits each (1 or 4), most significant first.
bool ReadPackedRow(TStream* Stream, std::vector<uint8_t>& Indices, int32_t Width, int32_t Bits) {
  const int32_t perByte = 8 / Bits;
  const int64_t bytes = (int64_t(Width) + perByte - 1) / perByte;
  std::vector<uint8_t> packed(static_cast<size_t>(bytes));
  if (!ReadExactly(Stream, packed.data(), bytes)) return false;
  Indices.resize(size_t(Width));
  const uint8_t mask = uint8_t((1 << Bits) - 1);
  for (int32_t x = 0; x < Width; ++x) {
    const int32_t shift = 8 - Bits - (x % perByte) * Bits;
    Indices[size_t(x)] = uint8_t(packed[size_t(x / perByte)] >> shift & mask);
  }
  return true;
}

// Sets a restored position for every way out but success.
class TPositionGuard {
 public:
  explicit TPositionGuard(TStream* Stream) : FStream(Stream), FStart(Stream->GetPosition()) {}
  ~TPositionGuard() {
    if (!FDone) FStream->SetPosition(FStart);
  }
  TPositionGuard(const TPositionGuard&) = delete;
  TPositionGuard& operator=(const TPositionGuard&) = delete;
  int64_t Start() const { return FStart; }
  void Done() { FDone = true; }

 private:
  TStream* FStream;
  int64_t FStart;
  bool FDone = false;
};

// The RLE decoders: one loop over the escape structure, with the run and
// literal handling of each depth.
template <class FillRun, class ReadLiteral>
bool DecodeRle(TStream* Stream, std::vector<uint8_t>& Indices, int32_t RowStep, int32_t Rows, FillRun&& Fill,
               ReadLiteral&& Literal) {
  const int64_t total = int64_t(RowStep) * Rows;
  if (total < 0 || int64_t(Indices.size()) < total) return false;
  int64_t row = 0, column = 0;
  while (row < Rows) {
    uint8_t count;
    if (!ReadOneByte(Stream, count)) return false;
    const int64_t pos = int64_t(RowStep) * row + column;
    if (count > 0) {
      uint8_t value;
      if (pos + count > total || !ReadOneByte(Stream, value)) return false;
      Fill(&Indices[size_t(pos)], count, value);
      column += count;
      continue;
    }
    uint8_t code;
    if (!ReadOneByte(Stream, code)) return false;
    switch (code) {
      case 0: ++row, column = 0; break;
      case 1: return true;
      case 2: {
        uint8_t d[2];
        if (!ReadExactly(Stream, d, 2)) return false;
        column += d[0];
        row += d[1];
        break;
      }
      default:
        if (pos < 0 || pos + code > total || !Literal(&Indices[size_t(pos)], code)) return false;
        column += code;
        break;
    }
  }
  return true;
}

}  // namespace

bool ReadBmpFileHeader(TStream* Stream, TBmpFileHeader& Header) {
  if (Stream->GetSize() - Stream->GetPosition() < 14) return false;
  uint8_t b[14];
  if (!ReadExactly(Stream, b, 2)) return false;
  Header.bfType = LE16(b);
  if (Header.bfType != kBmpFileType) return false;
  if (!ReadExactly(Stream, b + 2, 12)) return false;
  Header.bfSize = LE32(b + 2);
  Header.bfReserved1 = LE16(b + 6);
  Header.bfReserved2 = LE16(b + 8);
  Header.bfOffBits = LE32(b + 10);
  return true;
}

bool ReadBmpInfoHeader(TStream* Stream, TBmpInfoHeader& Info) {
  if (Stream->GetSize() - Stream->GetPosition() < 40) return false;
  uint8_t b[40];
  if (!ReadExactly(Stream, b, 40)) return false;
  Info.biSize = LE32(b);
  Info.biWidth = int32_t(LE32(b + 4));
  Info.biHeight = int32_t(LE32(b + 8));
  Info.biPlanes = LE16(b + 12);
  Info.biBitCount = LE16(b + 14);
  Info.biCompression = LE32(b + 16);
  Info.biSizeImage = LE32(b + 20);
  Info.biXPelsPerMeter = int32_t(LE32(b + 24));
  Info.biYPelsPerMeter = int32_t(LE32(b + 28));
  Info.biClrUsed = LE32(b + 32);
  Info.biClrImportant = LE32(b + 36);
  if (Info.biWidth < 1 || Info.biHeight == 0 || Info.biPlanes != 1 || Info.biCompression >= 6) return false;
  switch (Info.biBitCount) {
    case 1: case 4: case 8: case 16: case 24: case 32: return true;
    case 0: return Info.biCompression == 4 || Info.biCompression == 5;
    default: return false;
  }
}

void ReadColorTable(TStream* Stream, TBmpColorTable& Table, int32_t EntryCount, uint32_t ColorsUsed) {
  Table.fill(ColorANone);
  const int32_t count = ColorsUsed != 0 && int64_t(ColorsUsed) < EntryCount ? int32_t(ColorsUsed) : EntryCount;
  for (int32_t i = 0; i < count && i < 256; ++i) {
    const uint32_t v = Stream->ReadDWord();
    Table[size_t(i)] = TFColorA{uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
  }
}

bool ReadIndexRow1(TStream* Stream, std::vector<uint8_t>& Indices, int32_t Width) {
  return ReadPackedRow(Stream, Indices, Width, 1);
}

bool ReadIndexRow4(TStream* Stream, std::vector<uint8_t>& Indices, int32_t Width) {
  return ReadPackedRow(Stream, Indices, Width, 4);
}

bool ReadIndexRow8(TStream* Stream, std::vector<uint8_t>& Indices, int32_t Width) {
  Indices.resize(size_t(Width));
  return ReadExactly(Stream, Indices.data(), Width);
}

void ExpandIndexesRGB(const uint8_t* Indices, TFColor* Dest, int32_t Width, const TBmpColorTable& Table) {
  for (int32_t x = 0; x < Width; ++x) {
    const TFColorA& c = Table[Indices[x]];
    Dest[x] = TFColor{c.B, c.G, c.R};
  }
}

void ExpandIndexesARGB(const uint8_t* Indices, TFColorA* Dest, int32_t Width, const TBmpColorTable& Table) {
  for (int32_t x = 0; x < Width; ++x) Dest[x] = Table[Indices[x]];
}

bool DecodeRle8(TStream* Stream, std::vector<uint8_t>& Indices, int32_t RowStep, int32_t Rows) {
  return DecodeRle(
      Stream, Indices, RowStep, Rows, [](uint8_t* at, int32_t n, uint8_t v) { std::memset(at, v, size_t(n)); },
      [Stream](uint8_t* at, int32_t n) {
        // n indices padded to an even count, all read into the buffer.
        const int32_t m = (n + 1) & ~1;
        std::vector<uint8_t> bytes(static_cast<size_t>(m));
        if (!ReadExactly(Stream, bytes.data(), m)) return false;
        std::memcpy(at, bytes.data(), size_t(n));
        return true;
      });
}

bool DecodeRle4(TStream* Stream, std::vector<uint8_t>& Indices, int32_t RowStep, int32_t Rows) {
  return DecodeRle(
      Stream, Indices, RowStep, Rows,
      [](uint8_t* at, int32_t n, uint8_t v) {
        for (int32_t k = 0; k < n; ++k) at[k] = k & 1 ? v & 15 : v >> 4;
      },
      [Stream](uint8_t* at, int32_t n) {
        // ceil(n / 2) bytes, high nibble first, padded to an even count.
        const int32_t bytes = (n + 1) / 2;
        std::vector<uint8_t> packed(static_cast<size_t>((bytes + 1) & ~1));
        if (!ReadExactly(Stream, packed.data(), int32_t(packed.size()))) return false;
        for (int32_t k = 0; k < n; ++k) {
          const uint8_t b = packed[size_t(k / 2)];
          at[k] = k & 1 ? b & 15 : b >> 4;
        }
        return true;
      });
}

bool IsAlphaEmpty(TDirectBitmap* Bitmap) {
  for (const TFColorARow& row : Bitmap->Pixels32)
    for (const TFColorA& c : row)
      if (c.A != 0) return false;
  return true;
}

namespace {

void MakeOpaque(TDirectBitmap* Bitmap) {
  for (TFColorARow& row : Bitmap->Pixels32)
    for (TFColorA& c : row) c.A = 255;
}

// The format for a depth, reading the colour table or the masks that follow
// the header; nil for a depth or compression the decoders refuse.
TPixelFormat* ReadLayout(TStream* Stream, const TBmpInfoHeader& Info, TBmpColorTable& Table,
                         TPixelFormat* PaletteFormat) {
  switch (Info.biBitCount) {
    case 1: case 4: case 8:
      ReadColorTable(Stream, Table, 1 << Info.biBitCount, Info.biClrUsed);
      return PaletteFormat;
    case 16: return Format16(Stream, Info.biCompression);
    case 24: return pfR8G8B8;
    case 32:
      return Info.biCompression == 0 || Info.biCompression == os::BI_BITFIELDS ? pfA8R8G8B8 : nullptr;
    default: return nullptr;
  }
}

// Reads one stored row into bitmap row Target: palette depths through the
// index readers and the table, others straight (a short read leaves the
// rest of the row).
bool ReadStoredRow(TStream* Stream, TDirectBitmap* Bitmap, int32_t Target, int32_t Bits, const TBmpColorTable& Table,
                   std::vector<uint8_t>& Indices) {
  const int32_t w = Bitmap->Width;
  if (Bits <= 8) {
    if (!ReadIndexRow(Stream, Indices, w, Bits)) return false;
    if (Bitmap->PixelFormat->BytesPerPixel == 4)
      ExpandIndexesARGB(Indices.data(), Bitmap->Pixels32[size_t(Target)].data(), w, Table);
    else
      ExpandIndexesRGB(Indices.data(), Bitmap->Pixels24[size_t(Target)].data(), w, Table);
    return true;
  }
  const int32_t bytes = w * (Bits / 8);
  Stream->Read(TWriteBuffer(Bitmap->PixelAddress(0, Target), size_t(bytes)), 0, bytes);
  return true;
}

// Uncompressed rows must at least start inside the stream: refused before
// anything is allocated for them.
bool RowsFitStream(TStream* Stream, int64_t DataStart, int64_t RowSize, int64_t Rows) {
  return DataStart + RowSize * (Rows - 1) < Stream->GetSize();
}

// Run-length data set at most 255 indices for every two of its bytes (an
// encoded run), so a picture of more pixels than the bytes from DataStart
// to the stream's end could set is refused before its index buffer and its
// bitmap are made: otherwise a few bytes ending in an end-of-bitmap code
// announce hundreds of MiB of rows.
bool RleFitsStream(TStream* Stream, int64_t DataStart, int64_t Pixels) {
  const int64_t bytes = std::max<int64_t>(0, Stream->GetSize() - DataStart);
  return Pixels <= bytes / 2 * 255;
}

}  // namespace

namespace {

// The rows of a picture decoded to a deeper level: each row is made in Row
// (one row of the whole width) and halved into the level's bitmap.
struct TBmpLevelRows {
  Ref<TDirectBitmap> Row;
  Ref<TSysDirectWrapper> Target;
  std::unique_ptr<TRowHalver> Halver;

  TBmpLevelRows(int32_t W, int32_t H, int32_t Level, TDirectBitmap* Bitmap)
      : Row(TDirectBitmap::Create(W, 1, pfR8G8B8)), Target(TSysDirectWrapper::Create(Bitmap, false)),
        Halver(std::make_unique<TRowHalver>(W, H, Level, Target.Get())) {}
  void Push() { Halver->Push(Row->PixelAddress(0, 0)); }
};

}  // namespace

Ref<TDirectBitmap> DecodeBmpStream(TStream* Stream, bool FixAlpha, TBmpDecodeLevel* Level) {
  TPositionGuard guard(Stream);
  const int64_t start = guard.Start();
  // 1. Headers.
  TBmpFileHeader file;
  if (!ReadBmpFileHeader(Stream, file) || Stream->GetSize() - start < int64_t(file.bfSize)) return nullptr;
  TBmpInfoHeader info{};
  if (!ReadBmpInfoHeader(Stream, info)) return nullptr;
  const int64_t width = info.biWidth;
  const int64_t height = info.biHeight < 0 ? -int64_t(info.biHeight) : int64_t(info.biHeight);
  if (!PictureSizeAllowed(width, height)) return nullptr;
  const int32_t w = int32_t(width), h = int32_t(height);
  // 2. Row size; the table or masks follow the info header.
  const int64_t rowSize = StoredRowSize(width, info.biBitCount);
  SeekWithin(Stream, start + 14 + int64_t(info.biSize));
  // 3. The output format.
  TBmpColorTable table{};
  TPixelFormat* format = ReadLayout(Stream, info, table, pfR8G8B8);
  if (!format) return nullptr;
  const int64_t dataStart = start + int64_t(file.bfOffBits);
  const bool rle = info.biCompression == os::BI_RLE8 || info.biCompression == os::BI_RLE4;
  // 3a. The level, and the charge for what is made.
  int32_t level = 0;
  if (Level) {
    level = Level->Asked >= 0 ? Level->Asked : PictureOpeningLevel(TPoint{w, h});
    if (!rle && format != pfR8G8B8) level = 0;
    const TPoint size = PictureLevelSize(TPoint{w, h}, level);
    const int64_t bytes = int64_t(size.X) * size.Y * (rle ? 3 : format->BytesPerPixel) +
                          (rle ? ((width + 3) & ~int64_t(3)) * height : 0) +
                          (level > 0 ? TRowHalver::WorkBytesFor(w, level) : 0);
    Level->Charge.Release();
    if (!Level->MayRefuse) Level->Charge.Force(bytes);
    else if (!Level->Charge.Take(bytes)) return nullptr;
    Level->Made = level;
    Level->Whole = TPoint{w, h};
  }
  const TPoint levelSize = PictureLevelSize(TPoint{w, h}, level);
  // 4. Run-length data.
  if (rle) {
    const bool rle8 = info.biCompression == os::BI_RLE8;
    if (info.biBitCount != (rle8 ? 8 : 4) || !RleFitsStream(Stream, dataStart, width * height)) return nullptr;
    SeekWithin(Stream, dataStart);
    const int32_t step = int32_t((width + 3) & ~int64_t(3));
    std::vector<uint8_t> indices;
    try {
      indices.assign(size_t(step) * size_t(h), 0);
    } catch (const std::bad_alloc&) {
      RaiseBitmapOutOfMemory();
    }
    if (!(rle8 ? DecodeRle8 : DecodeRle4)(Stream, indices, step, h)) return nullptr;
    Ref<TDirectBitmap> bmp = TDirectBitmap::Create(levelSize.X, levelSize.Y, pfR8G8B8);
    std::unique_ptr<TBmpLevelRows> rows = level > 0 ? std::make_unique<TBmpLevelRows>(w, h, level, bmp.Get()) : nullptr;
    for (int32_t y = 0; y < h; ++y) {
      const int32_t src = info.biHeight > 0 ? h - y - 1 : y;
      TDirectBitmap* into = rows ? rows->Row.Get() : bmp.Get();
      ExpandIndexesRGB(&indices[size_t(src) * size_t(step)], into->Pixels24[size_t(rows ? 0 : y)].data(), w, table);
      if (rows) rows->Push();
    }
    if (Level) Level->Charge.Keep(int64_t(levelSize.X) * levelSize.Y * 3);  // the indices and rows go
    guard.Done();
    return bmp;
  }
  // 5. Plain rows, top-down (stored bottom-up unless the height is
  // negative).
  if (!RowsFitStream(Stream, dataStart, rowSize, height)) return nullptr;
  Ref<TDirectBitmap> bmp = TDirectBitmap::Create(levelSize.X, levelSize.Y, format);
  std::unique_ptr<TBmpLevelRows> rows = level > 0 ? std::make_unique<TBmpLevelRows>(w, h, level, bmp.Get()) : nullptr;
  std::vector<uint8_t> indices;
  for (int32_t target = 0; target < h; ++target) {
    const int32_t y = info.biHeight > 0 ? h - target - 1 : target;
    SeekWithin(Stream, dataStart + int64_t(y) * rowSize);
    if (rows) std::memset(rows->Row->PixelAddress(0, 0), 0, size_t(w) * 3);  // a short read leaves zero
    if (!ReadStoredRow(Stream, rows ? rows->Row.Get() : bmp.Get(), rows ? 0 : target, info.biBitCount, table, indices))
      return nullptr;
    if (rows) rows->Push();
  }
  // 6. An empty alpha channel means "no alpha".
  if (FixAlpha && format == pfA8R8G8B8 && IsAlphaEmpty(bmp.Get())) MakeOpaque(bmp.Get());
  if (Level) Level->Charge.Keep(int64_t(levelSize.X) * levelSize.Y * format->BytesPerPixel);  // the rows go
  guard.Done();
  return bmp;
}

Ref<TDirectBitmap> DecodeDibStream(TStream* Stream) {
  TPositionGuard guard(Stream);
  // 1. The header; colour image and mask share the stored height.
  TBmpInfoHeader info{};
  if (!ReadBmpInfoHeader(Stream, info)) return nullptr;
  const int32_t half = info.biHeight / 2;
  const int64_t width = info.biWidth;
  const int64_t height = half < 0 ? -int64_t(half) : int64_t(half);
  if (height < 1 || !PictureSizeAllowed(width, height)) return nullptr;
  const int32_t w = int32_t(width), h = int32_t(height);
  const int64_t rowSize = StoredRowSize(width, info.biBitCount);
  // 2. The working format: palette entries expand whole, reserved byte as
  // alpha.
  TBmpColorTable table{};
  TPixelFormat* format = ReadLayout(Stream, info, table, pfA8R8G8B8);
  if (!format) return nullptr;
  // 3. Colour rows.
  // An icon image ending inside its colour rows is a short stream and
  // refused before anything is allocated: otherwise a few bytes announcing
  // a single row of 2^27 pixels cost hundreds of MiB and seconds of work.
  const int64_t p = Stream->GetPosition();
  if (p + rowSize * height > Stream->GetSize()) return nullptr;
  Ref<TDirectBitmap> bmp = TDirectBitmap::Create(w, h, format);
  std::vector<uint8_t> indices;
  for (int32_t y = 0; y < h; ++y) {
    SeekWithin(Stream, p + int64_t(y) * rowSize);
    const int32_t target = half > 0 ? h - y - 1 : y;
    if (!ReadStoredRow(Stream, bmp.Get(), target, info.biBitCount, table, indices)) return nullptr;
  }
  // 4. Always "A8R8G8B8" in the end.
  if (format != pfA8R8G8B8) {
    Ref<TDirectBitmap> argb = TDirectBitmap::Create(w, h, pfA8R8G8B8);
    argb->CopyFrom(bmp.Get());
    bmp = argb;
  }
  // 5. The transparency mask, for depths without alpha or an empty alpha
  // channel. Its rows follow the colour rows' order (bottom-up unless the
  // stored height is negative); bits the stream does not hold count as 0.
  if (info.biBitCount < 32 || IsAlphaEmpty(bmp.Get())) {
    const int64_t maskRow = ((width + 31) / 8) & ~int64_t(3);
    std::vector<uint8_t> bits(static_cast<size_t>(maskRow));
    for (int32_t y = 0; y < h; ++y) {
      SeekWithin(Stream, p + rowSize * height + int64_t(y) * maskRow);
      std::fill(bits.begin(), bits.end(), 0);
      Stream->Read(TWriteBuffer(bits), 0, int32_t(maskRow));
      TFColorARow& row = bmp->Pixels32[size_t(half > 0 ? h - y - 1 : y)];
      for (int32_t x = 0; x < w; ++x) row[size_t(x)].A = bits[size_t(x / 8)] & (0x80 >> (x % 8)) ? 0 : 255;
    }
  }
  guard.Done();
  return bmp;
}
