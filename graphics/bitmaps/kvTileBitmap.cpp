#include "graphics/bitmaps/kvTileBitmap.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "foundation/runtime/kxExceptions.h"

namespace {

// The offset of view position V from its source position in cells of Cell
// pixels: two per cell before it, plus one for a left border or a cell's
// pixel, plus two for a right border.
int32_t BorderOffset(int32_t V, int32_t Cell) {
  const int32_t k = V / (Cell + 2), m = V % (Cell + 2);
  if (m == 0) return 2 * k;
  if (m == Cell + 1) return 2 * k + 2;
  return 2 * k + 1;
}

}  // namespace

Ref<TTileBitmap> TTileBitmap::Create(TBitmap* Source, int32_t Columns, int32_t Rows, bool Owns) {
  Ref<TTileBitmap> b = New<TTileBitmap>();
  // The view holds the source first, so that a failed check below still
  // releases an owned source with the view.
  b->OwnsSource = Owns;
  b->Source = dynamic_cast<TSysBitmap*>(Source);
  if (!b->Source && Owns) Free(Source);
  KvAssert(b->Source != nullptr);
  // A grid of at least one cell of at least one pixel: the border mapping
  // would otherwise divide by zero or read outside the source.
  KvAssert(Columns >= 1 && Rows >= 1);
  b->CellSize = TPoint{b->Source->Width / Columns, b->Source->Height / Rows};
  KvAssert(b->CellSize.X >= 1 && b->CellSize.Y >= 1);
  const int64_t width = int64_t(b->Source->Width) + 2 * int64_t(Columns);
  const int64_t height = int64_t(b->Source->Height) + 2 * int64_t(Rows);
  KvAssert(width <= INT32_MAX && height <= INT32_MAX);
  b->Width = int32_t(width);
  b->Height = int32_t(height);
  b->PixelFormat = b->Source->PixelFormat;
  b->BorderColumns.resize(size_t(width));
  const int32_t cell = b->CellSize.X + 2;
  for (int32_t x = 0; x < b->Width; ++x) {
    const int32_t m = x % cell;
    b->BorderColumns[size_t(x)] = m == 0 || m == cell - 1 ? 1 : 0;
  }
  return b;
}

void TTileBitmap::Dispose() {
  if (OwnsSource) FreeAndNil(Source);
  Source = nullptr;
  TBitmap::Dispose();
}

int32_t TTileBitmap::SourceColumn(int32_t X) const { return X - BorderOffset(X, CellSize.X); }
int32_t TTileBitmap::SourceRow(int32_t Y) const { return Y - BorderOffset(Y, CellSize.Y); }

template <class T>
void TTileBitmap::ReadRow(TRowsView<T> Rows, std::span<T> Buffer, int32_t Offset, int32_t X, int32_t Y,
                          int32_t Count) {
  KvAssert(Offset >= 0 && Count >= 0 && int64_t(Offset) + Count <= int64_t(Buffer.size()));
  KvAssert(Rows && X >= 0 && Y >= 0 && Y < Height && int64_t(X) + Count <= Width);
  if (Count == 0) return;
  // 1. The source position of the first pixel.
  const T* row = Rows[size_t(SourceRow(Y))];
  int32_t sx = SourceColumn(X);
  // 2. The source advances where two neighbouring view columns are both
  // borders or both inside: entering a border or leaving a left border
  // repeats the pixel, a right border to the next left border moves on.
  T* out = Buffer.data() + Offset;
  for (int32_t i = 0; i < Count; ++i) {
    out[i] = row[sx];
    if (i + 1 < Count && BorderColumns[size_t(X + i)] == BorderColumns[size_t(X + i + 1)]) ++sx;
  }
}

void TTileBitmap::GetPixels8(std::span<uint8_t> Buffer, int32_t Offset, int32_t X, int32_t Y, int32_t Count) {
  ReadRow(Source->Rows8, Buffer, Offset, X, Y, Count);
}
void TTileBitmap::GetPixels16(std::span<uint16_t> Buffer, int32_t Offset, int32_t X, int32_t Y, int32_t Count) {
  ReadRow(Source->Rows16, Buffer, Offset, X, Y, Count);
}
void TTileBitmap::GetPixels24(std::span<TFColor> Buffer, int32_t Offset, int32_t X, int32_t Y, int32_t Count) {
  ReadRow(Source->Rows24, Buffer, Offset, X, Y, Count);
}
void TTileBitmap::GetPixels32(std::span<TFColorA> Buffer, int32_t Offset, int32_t X, int32_t Y, int32_t Count) {
  ReadRow(Source->Rows32, Buffer, Offset, X, Y, Count);
}

template <class T>
int32_t TTileBitmap::ReadThrough(std::span<uint8_t> Buffer, int32_t Offset, int32_t X, int32_t Y, int32_t Count) {
  std::vector<T> pixels(static_cast<size_t>(Count));
  if constexpr (sizeof(T) == 2)
    GetPixels16(pixels, 0, X, Y, Count);
  else if constexpr (sizeof(T) == 3)
    GetPixels24(pixels, 0, X, Y, Count);
  else
    GetPixels32(pixels, 0, X, Y, Count);
  const size_t bytes = size_t(Count) * sizeof(T);
  std::memcpy(Buffer.data() + Offset, static_cast<const void*>(pixels.data()), bytes);
  return int32_t(bytes);
}

int32_t TTileBitmap::GetPixels(std::span<uint8_t> Buffer, int32_t Offset, int32_t X, int32_t Y, int32_t Count) {
  const std::string name = ClassName();
  // 1. The start must lie in the view, the offset in the buffer.
  if (X < 0 || Y < 0 || X >= Width || Y >= Height) KvAssertFail(name + ".GetPixels (X,Y) out of Bitmap.Size");
  if (Offset < 0) KvAssertFail(name + ".GetPixels - Offset out of Bounds");
  // 2. Cut to the row.
  Count = std::min(Count, Width - X);
  if (Count < 1) return 0;
  // 3. The buffer must hold them.
  const int32_t bpp = PixelFormat->BytesPerPixel;
  if (int64_t(Buffer.size()) - Offset < int64_t(Count) * bpp)
    KvAssertFail(name + ".GetPixels - Not Enought Pixel Buffer Space");
  // 4. By pixel size.
  switch (bpp) {
    case 1:
      GetPixels8(Buffer, Offset, X, Y, Count);
      return Count;
    case 2: return ReadThrough<uint16_t>(Buffer, Offset, X, Y, Count);
    case 3: return ReadThrough<TFColor>(Buffer, Offset, X, Y, Count);
    case 4: return ReadThrough<TFColorA>(Buffer, Offset, X, Y, Count);
    default: KvAssertFail(std::string_view());
  }
}
