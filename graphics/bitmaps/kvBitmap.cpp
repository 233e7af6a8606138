/*
 * Holds pixels in memory and moves them between bitmaps row by row, clipping first and converting
 * the format where it differs. A conversion enters at ConvertBitmap, runs down the chain in
 * DefBitmapClass, and at the last link creates a bitmap and fills it through CopyFrom and
 * CopyRect. CopyRect takes the source's pixels only through its virtual read methods, so the
 * source need not be a direct bitmap. Which row array is in use follows from the format's
 * BytesPerPixel, and allocation, addressing, copying and filling must agree on that choice.
 * InitKvBitmap has to run before the chain can make anything.
 */
#include "graphics/bitmaps/kvBitmap.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>

#include "foundation/runtime/kxExceptions.h"
#include "platform/kernel/osMemory.h"
#include "platform/kernel/osPriority.h"

// Nil until InitKvBitmap runs; ConvertBitmap, and so Clone, answers nil while it is.
TBitmapFactory DefBitmapClass = nullptr;

namespace {

// "<class name><text>", the form of this module's assertion messages.
std::string ClassMessage(const TObject& Obj, const char* Text) { return std::string(Obj.ClassName()) + Text; }

}  // namespace

bool ClassInheritsFrom(TBitmapClass Class, TBitmapClass Ancestor) {
  // The walk starts at Class itself, so a class counts as its own ancestor. A nil Class gives
  // False, even for a nil Ancestor.
  for (TBitmapClass c = Class; c; c = c->Parent)
    if (c == Ancestor) return true;
  return false;
}

void RaiseBitmapOutOfMemory() { throw TCommonException(std::string_view("Out of memory")); }

// ---------------------------------------------------------------------------
// TBitmap

Ref<TBitmap> TBitmap::Clone() { return ConvertBitmap(this, PixelFormat, ClassRef(), TLoadCallBack()); }

bool TBitmap::DoProgress(float Progress) { return Callback ? Callback(Progress) : true; }

// ---------------------------------------------------------------------------
// TDirectBitmap

Ref<TDirectBitmap> TDirectBitmap::Create(int32_t Width, int32_t Height, TPixelFormat* PixelFormat, bool Zero) {
  KvAssert(Width >= 1);
  KvAssert(Height >= 1);
  KvAssert(PixelFormat != nullptr);
  Ref<TDirectBitmap> b = New<TDirectBitmap>();
  b->Width = Width;
  b->Height = Height;
  b->PixelFormat = PixelFormat;
  b->Allocate(Zero);
  return b;
}

void TDirectBitmap::Allocate(bool Zero) {
  // Sizes in 64 bits: a row wider than a pixel read can report, or memory
  // that cannot be had, raises instead of wrapping.
  const int64_t bpp = PixelFormat->BytesPerPixel;
  // With 4 bytes a pixel, a width of 536870911 gives 2147483644 bytes and passes; one pixel more
  // gives 2147483648 and raises. GetPixels relies on this limit when it narrows its byte count to
  // 32 bits.
  if (int64_t(Width) * bpp > MaxBitmapRowBytes) RaiseBitmapOutOfMemory();
  const size_t w = size_t(Width), h = size_t(Height);
  bool allocated = false;
  try {
    switch (bpp) {
      case 2:
        allocated = Pixels16.Allocate(h, w, Zero);
        break;
      case 3:
        allocated = Pixels24.Allocate(h, w, Zero);
        break;
      case 4:
        allocated = Pixels32.Allocate(h, w, Zero);
        break;
      default:
        // The width is given in bytes here, so a 6-byte format of width 10 gets rows of 60
        // elements. For 1-byte pixels the two counts are the same.
        allocated = Pixels8.Allocate(h, w * size_t(bpp), Zero);
        break;
    }
  } catch (const std::bad_alloc&) {
    // Memory can run out in two ways: the pixel block reports it by a False result, the vector of
    // row spans by an exception. Both end in the same project exception.
    RaiseBitmapOutOfMemory();
  } catch (const std::length_error&) {
    RaiseBitmapOutOfMemory();
  }
  if (!allocated) RaiseBitmapOutOfMemory();
}

// The coordinates are not checked here, so the caller must keep them inside the bitmap. X is
// scaled to bytes and added after the cast to a byte pointer; added before it, the offset would be
// multiplied by the element size a second time.
uint8_t* TDirectBitmap::PixelAddress(int32_t X, int32_t Y) {
  const size_t x = size_t(X) * size_t(PixelFormat->BytesPerPixel);
  switch (PixelFormat->BytesPerPixel) {
    case 2:
      return reinterpret_cast<uint8_t*>(Pixels16[size_t(Y)].data()) + x;
    case 3:
      return reinterpret_cast<uint8_t*>(Pixels24[size_t(Y)].data()) + x;
    case 4:
      return reinterpret_cast<uint8_t*>(Pixels32[size_t(Y)].data()) + x;
    default:
      return Pixels8[size_t(Y)].data() + x;
  }
}

int32_t TDirectBitmap::GetPixels(std::span<uint8_t> Buffer, int32_t Offset, int32_t X, int32_t Y, int32_t Count) {
  // 1. The start must lie inside the bitmap and the buffer.
  if (X < 0 || Y < 0 || X >= Width || Y >= Height)
    KvAssertFail(ClassMessage(*this, ".GetPixels (X,Y) out of Bitmap.Size"));
  if (Offset < 0) KvAssertFail(ClassMessage(*this, ".GetPixels - Offset out of Bounds"));
  // 2. Clip to the row.
  Count = std::min(Count, Width - X);
  // A zero or negative Count is no error and returns before the buffer is checked. With Width 10,
  // X 8, Count 5 and 3-byte pixels, Count becomes 2 and 6 bytes are copied.
  if (Count < 1) return 0;
  // 3. The buffer must hold the pixels from Offset.
  const int64_t bytes = int64_t(Count) * PixelFormat->BytesPerPixel;
  // Signed 64-bit arithmetic: an Offset past the end of the buffer makes the left side negative
  // and fails the test, where an unsigned difference would wrap to a huge value.
  if (int64_t(Buffer.size()) - Offset < bytes)
    KvAssertFail(ClassMessage(*this, ".GetPixels - Not Enought Pixel Buffer Space"));
  // 4. The pixels' bytes in memory order.
  std::memcpy(Buffer.data() + Offset, PixelAddress(X, Y), size_t(bytes));
  return int32_t(bytes);
}

// Shared body of the four typed reads. The size check also turns away formats wider than 4 bytes,
// which are stored in Pixels8 but have no typed read. Offset, X and Count are in elements, not
// bytes.
template <class T>
void TDirectBitmap::TypedRead(const TPixelRows<T>& Rows, std::span<T> Buffer, int32_t Offset, int32_t X,
                              int32_t Y, int32_t Count, const char* Name) {
  // The pixel size must match; the pixels must lie in the row and fit the
  // buffer. No clipping.
  KvAssert(PixelFormat->BytesPerPixel == int32_t(sizeof(T)));
  if (X < 0 || Y < 0 || Count < 0 || int64_t(X) + Count > Width || Y >= Height)
    KvAssertFail(ClassMessage(*this, (std::string(".") + Name + " out of Bitmap.Size").c_str()));
  if (Offset < 0 || int64_t(Offset) + Count > int64_t(Buffer.size()))
    KvAssertFail(ClassMessage(*this, (std::string(".") + Name + " - Out of Pixel Buffer Bounds").c_str()));
  std::copy_n(Rows[size_t(Y)].begin() + X, Count, Buffer.begin() + Offset);
}

void TDirectBitmap::GetPixels8(std::span<uint8_t> Buffer, int32_t Offset, int32_t X, int32_t Y, int32_t Count) {
  TypedRead(Pixels8, Buffer, Offset, X, Y, Count, "GetPixels8");
}

void TDirectBitmap::GetPixels16(std::span<uint16_t> Buffer, int32_t Offset, int32_t X, int32_t Y, int32_t Count) {
  TypedRead(Pixels16, Buffer, Offset, X, Y, Count, "GetPixels16");
}

void TDirectBitmap::GetPixels24(std::span<TFColor> Buffer, int32_t Offset, int32_t X, int32_t Y, int32_t Count) {
  TypedRead(Pixels24, Buffer, Offset, X, Y, Count, "GetPixels24");
}

void TDirectBitmap::GetPixels32(std::span<TFColorA> Buffer, int32_t Offset, int32_t X, int32_t Y, int32_t Count) {
  TypedRead(Pixels32, Buffer, Offset, X, Y, Count, "GetPixels32");
}

void TDirectBitmap::CopyRect(const TRect& DestRect, TBitmap* Source, const TPoint& SrcPos) {
  int32_t dx = DestRect.Left, dy = DestRect.Top, w = RectWidth32(DestRect), h = RectHeight32(DestRect);
  int32_t sx = SrcPos.X, sy = SrcPos.Y;
  // From here on the rectangle lies inside both bitmaps, so the row and column indexes below need
  // no checks and each read yields exactly w pixels.
  if (!ClipCopyRects(dx, dy, w, h, sx, sy, Size(), Source->Size())) return;
  const int32_t bpp = PixelFormat->BytesPerPixel;

  // The same format of 1 to 4 bytes: Source's typed read fills the rows.
  if (Source->PixelFormat == PixelFormat && bpp >= 1 && bpp <= 4) {
    for (int32_t i = 0; i < h; ++i) {
      const size_t row = size_t(dy + i);
      switch (bpp) {
        case 1: Source->GetPixels8(Pixels8[row], dx, sx, sy + i, w); break;
        case 2: Source->GetPixels16(Pixels16[row], dx, sx, sy + i, w); break;
        case 3: Source->GetPixels24(Pixels24[row], dx, sx, sy + i, w); break;
        default: Source->GetPixels32(Pixels32[row], dx, sx, sy + i, w); break;
      }
    }
    return;
  }

  // Otherwise each row goes through a buffer and the pair's converter, asked
  // for once.
  std::vector<uint8_t> buffer;
  try {
    buffer.resize(size_t(Source->PixelFormat->BytesPerPixel) * size_t(w));
  } catch (const std::bad_alloc&) {
    RaiseBitmapOutOfMemory();
  }
  // Pixels wider than 4 bytes come this way even when both formats are equal, because there is no
  // typed read for them.
  TPixelConverter* converter = GetPixelConverterHook(PixelFormat, Source->PixelFormat);
  KvAssert(converter != nullptr);
  for (int32_t i = 0; i < h; ++i) {
    const size_t row = size_t(dy + i);
    Source->GetPixels(buffer, 0, sx, sy + i, w);
    switch (bpp) {
      case 1: converter->ConvertBytes(Pixels8[row], buffer, dx, 0, w); break;
      case 2: converter->ConvertWords(Pixels16[row], buffer, dx, 0, w); break;
      case 3: converter->ConvertColors(Pixels24[row], buffer, dx, 0, w); break;
      case 4: converter->ConvertColorsA(Pixels32[row], buffer, dx, 0, w); break;
      // Rows of wider pixels are bytes: the destination offset is the
      // column's first byte.
      default: converter->ConvertBytes(Pixels8[row], buffer, dx * bpp, 0, w); break;
    }
  }
}

// Nothing is scaled: a larger source is cut off at the right and bottom, and a smaller one leaves
// the remaining pixels as they were.
void TDirectBitmap::CopyFrom(TBitmap* Source) {
  CopyRect(TRect{0, 0, Source->Width, Source->Height}, Source, TPoint{0, 0});
}

namespace {

// Left and Right count elements of T and are not checked; FillRect clips them beforehand.
template <class T>
void FillRows(TPixelRows<T>& Rows, int32_t Left, int32_t Top, int32_t Right, int32_t Bottom, T Value) {
  for (int32_t y = Top; y < Bottom; ++y) {
    const std::span<T> row = Rows[size_t(y)];
    std::fill(row.begin() + Left, row.begin() + Right, Value);
  }
}

}  // namespace

void TDirectBitmap::FillRect(const TRect& R, TFColorA Color) {
  const int32_t left = std::max(R.Left, 0), top = std::max(R.Top, 0);
  const int32_t right = std::min(R.Right, Width), bottom = std::min(R.Bottom, Height);
  if (right <= left || bottom <= top) return;
  switch (PixelFormat->BytesPerPixel) {
    case 1:
      // Grey: the average of the colour channels; alpha is ignored.
      FillRows(Pixels8, left, top, right, bottom, uint8_t((Color.B + Color.G + Color.R) / 3));
      break;
    // R 200, G 100, B 50 becomes 0xC800 + 0x0320 + 0x06 = 0xCB26 in 5-6-5, and 0x6400 + 0x0180 +
    // 0x06 = 0x6586 in 5-5-5, where the top bit stays 0. The low bits of each channel are dropped,
    // not rounded.
    case 2:
      // The 5-6-5 layout for "R5G6B5", the 5-5-5 layout for the others.
      FillRows(Pixels16, left, top, right, bottom,
               PixelFormat == pfR5G6B5
                   ? uint16_t(((Color.G & 0xFC) << 3) | (Color.B >> 3) | ((Color.R & 0xF8) << 8))
                   : uint16_t(((Color.G & 0xF8) << 2) | (Color.B >> 3) | ((Color.R & 0xF8) << 7)));
      break;
    case 3:
      FillRows(Pixels24, left, top, right, bottom, TFColor{Color.B, Color.G, Color.R});
      break;
    // The colour is stored as given, alpha included; nothing is blended with the old pixels.
    case 4:
      FillRows(Pixels32, left, top, right, bottom, Color);
      break;
    default:
      break;  // other pixel sizes are not filled
  }
}

// ---------------------------------------------------------------------------
// The chain's last link and its helpers

Ref<TBitmap> DirectBitmapFactory(int32_t Width, int32_t Height, TPixelFormat* PixelFormat, TBitmapClass BitmapClass,
                                 TBitmap* Source, const TLoadCallBack& Callback) {
  // The question is whether a TDirectBitmap would satisfy the request, so asking for TBitmap
  // succeeds while asking for a class derived from TDirectBitmap gives nil.
  if (!BitmapClass || !ClassInheritsFrom(TDirectBitmap::Class(), BitmapClass)) return nullptr;
  Ref<TDirectBitmap> b = TDirectBitmap::Create(Width, Height, PixelFormat);
  b->Callback = Callback;
  if (Source) b->CopyFrom(Source);
  return b;
}

Ref<TBitmap> ConvertBitmap(TBitmap* Source, TPixelFormat* PixelFormat, TBitmapClass BitmapClass,
                           const TLoadCallBack& Callback) {
  KvAssert(Source != nullptr);
  if (!PixelFormat) PixelFormat = Source->PixelFormat;
  const TLoadCallBack& callback = Callback ? Callback : Source->Callback;
  if (!DefBitmapClass) return nullptr;
  return DefBitmapClass(Source->Width, Source->Height, PixelFormat, BitmapClass, Source, callback);
}

// Formats are compared by address. The class test runs the opposite way to the factory's: here the
// existing bitmap must be of the wanted class or derive from it.
bool BitmapMatches(TBitmap* Bitmap, TPixelFormat* PixelFormat, TBitmapClass BitmapClass) {
  return (!PixelFormat || PixelFormat == Bitmap->PixelFormat) &&
         (!BitmapClass || ClassInheritsFrom(Bitmap->ClassRef(), BitmapClass));
}

namespace {

// Clips the block (X, Y, W, H) to (0, 0, Size). A shift of its left or top
// edge moves the other side's position (OX, OY) by as much. False when the
// block lies wholly outside.
bool ClipSide(int64_t& X, int64_t& Y, int64_t& W, int64_t& H, int64_t& OX, int64_t& OY, const TPoint& Size) {
  if (!(Size.X > X && Size.Y > Y && X + W > 0 && Y + H > 0)) return false;
  // The far edges must be taken before X and Y move. With X -3, W 10 and Size.X 5, the right edge
  // is 5, OX grows by 3, X becomes 0 and W becomes 5.
  const int64_t r = std::min<int64_t>(X + W, Size.X), b = std::min<int64_t>(Y + H, Size.Y);
  if (X < 0) {
    OX -= X;
    X = 0;
  }
  if (Y < 0) {
    OY -= Y;
    Y = 0;
  }
  W = r - X;
  H = b - Y;
  return true;
}

}  // namespace

bool ClipCopyRects(int32_t& DX, int32_t& DY, int32_t& W, int32_t& H, int32_t& SX, int32_t& SY, const TPoint& DestSize,
                   const TPoint& SrcSize) {
  // Worked in 64 bits so that no edge sum wraps.
  int64_t dx = DX, dy = DY, w = W, h = H, sx = SX, sy = SY;
  // 1. Destination side, then 2. source side.
  if (!ClipSide(dx, dy, w, h, sx, sy, DestSize)) return false;
  // A shift here moves the destination start right or down and shrinks the block by as much, so
  // its far edge never grows and the destination needs no second clipping. With dx -5, sx -8, w
  // 30, destination width 100 and source width 20, the first step gives dx 0, sx -3, w 25 and this
  // one dx 3, sx 0, w 20.
  if (!ClipSide(sx, sy, w, h, dx, dy, SrcSize)) return false;
  // 3. Something must remain.
  if (w < 1 || h < 1) return false;
  // The arguments are written only on success; after a False they still hold the caller's values.
  DX = int32_t(dx), DY = int32_t(dy), W = int32_t(w), H = int32_t(h), SX = int32_t(sx), SY = int32_t(sy);
  return true;
}

// An inverted rectangle keeps its negative width. From -2000000000 to 2000000000 the true width of
// 4000000000 is answered as 2147483647.
int32_t RectWidth32(const TRect& R) {
  return int32_t(std::clamp<int64_t>(int64_t(R.Right) - R.Left, INT32_MIN, INT32_MAX));
}

int32_t RectHeight32(const TRect& R) {
  return int32_t(std::clamp<int64_t>(int64_t(R.Bottom) - R.Top, INT32_MIN, INT32_MAX));
}

void PrefetchRows(TDirectBitmap* Bitmap, int32_t FirstRow, int32_t Rows) {
  if (!Bitmap || Bitmap->Width < 1) return;
  const int32_t first = std::clamp(FirstRow, 0, Bitmap->Height);
  // The sum is taken in 64 bits, so a very large Rows simply means up to the last row. The lower
  // bound is first, so a negative Rows gives a count of 0 instead of a negative one that would
  // wrap in size_t.
  const int32_t end = int32_t(std::clamp<int64_t>(int64_t(FirstRow) + Rows, first, Bitmap->Height));
  // The rows lie one after another in one block.
  const size_t rowBytes = size_t(Bitmap->Width) * size_t(Bitmap->PixelFormat->BytesPerPixel);
  os::WIN32_MEMORY_RANGE_ENTRY range{Bitmap->PixelAddress(0, first), rowBytes * size_t(end - first)};
  // The result is ignored because this is only a hint. At 1920 pixels of 4 bytes a row is 7680
  // bytes, so 35 rows are the fewest that reach the threshold.
  if (range.NumberOfBytes >= kPrefetchMinBytes) os::PrefetchVirtualMemory(os::GetCurrentProcess(), 1, &range, 0);
}

// This replaces the whole chain instead of linking into it, so it must run before other modules
// put their links in front, or those links are lost.
void InitKvBitmap() { DefBitmapClass = DirectBitmapFactory; }
