/*
 * Implements bitmaps whose pixels are reached through a table of row pointers, so copying, filling
 * and reading work alike on wrapped, borrowed or cropped memory. The Create functions build a row
 * table, hand it to SetRows and only then record who owns the underlying bitmap; Dispose gives up
 * that ownership. CopyRect is the central path: it clips, picks a converter when the formats
 * differ, then moves one row at a time and optionally premultiplies it. New working bitmaps come
 * from a chain of factory functions headed by DefBitmapClass, so InitSysBitmap has to run before
 * this module's link can answer.
 */
#include "graphics/bitmaps/SysBitmap.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>

#include "foundation/runtime/kxExceptions.h"
#include "graphics/bitmaps/SysPixelFormat.h"

// Null until InitSysBitmap runs, and still null afterwards if no factory was installed before;
// SysBitmapFactory tests for that before calling it.
TBitmapFactory PrevBitmapFactory = nullptr;

namespace {

// FillRect builds its pattern of repeated pixels in a buffer of this size.
constexpr int32_t FillPatternBytes = 3072;

}  // namespace

// ---------------------------------------------------------------------------
// TSysBitmap

Ref<TSysBitmap> TSysBitmap::Create(const TPoint& Size, TPixelFormat* PixelFormat, TScanLines Rows, int32_t Pitch) {
  Ref<TSysBitmap> b = New<TSysBitmap>();
  b->SetRows(Size, PixelFormat, std::move(Rows), Pitch);
  return b;
}

// Checks the arguments before changing any member. One pointer per row is required because the
// pixel loops index Rows by y without checking it again.
void TSysBitmap::SetRows(const TPoint& Size, TPixelFormat* PixelFormat, TScanLines Rows, int32_t Pitch) {
  KvAssert(Size.X >= 0);
  KvAssert(Size.Y >= 0 && size_t(Size.Y) == Rows.size());
  KvAssert(PixelFormat != nullptr);
  Width = Size.X;
  Height = Size.Y;
  this->PixelFormat = PixelFormat;
  this->Rows = std::move(Rows);
  this->Pitch = Pitch;
  // Taken after the move, because the typed views keep this address of the row table itself.
  // Anything that makes Rows reallocate leaves them dangling, so a new table should come in
  // through SetRows.
  uint8_t* const* rows = this->Rows.data();
  switch (PixelFormat->BytesPerPixel) {
    case 1: Rows8 = TRowsView<uint8_t>(rows); break;
    case 2: Rows16 = TRowsView<uint16_t>(rows); break;
    case 3: Rows24 = TRowsView<TFColor>(rows); break;
    case 4: Rows32 = TRowsView<TFColorA>(rows); break;
    default: break;
  }
}

int32_t TSysBitmap::GetBytesPerPixel() const { return PixelFormat->BytesPerPixel; }

// Copies as many whole pixels as the request, the buffer space after Offset and the rest of the
// row allow, and returns bytes, not pixels. With 4-byte pixels, Width 100, X 90, Count 20 and a
// 64-byte buffer at Offset 0, the limits are 20, 16 and 10, so 10 pixels are copied and 40 is
// returned.
int32_t TSysBitmap::GetPixels(std::span<uint8_t> Buffer, int32_t Offset, int32_t X, int32_t Y, int32_t Count) {
  const int64_t bpp = PixelFormat->BytesPerPixel;
  const int64_t room = (int64_t(Buffer.size()) - Offset) / bpp;
  const int64_t n = bpp * std::min<int64_t>({Count, room, int64_t(Width) - X});
  // A negative Offset makes room larger instead of smaller, so the limits above do not catch it
  // and it needs its own test.
  if (n <= 0 || Offset < 0) return 0;
  std::memcpy(Buffer.data() + Offset, Rows[size_t(Y)] + X * bpp, size_t(n));
  return int32_t(n);
}

namespace {

// The caller's typed buffer as bytes.
template <class T>
std::span<uint8_t> AsBytes(std::span<T> Buffer) {
  return std::span<uint8_t>(reinterpret_cast<uint8_t*>(Buffer.data()), Buffer.size_bytes());
}

// An element offset in bytes, saturated to the 32-bit range (past the end
// of any buffer, so nothing is copied).
int32_t ByteOffset(int32_t Offset, int32_t Size) {
  // Multiplied in 64 bits first, so that a large element offset cannot wrap round to a small valid
  // one. Element 10 of a 3-byte format becomes byte 30.
  return int32_t(std::clamp<int64_t>(int64_t(Offset) * Size, INT32_MIN, INT32_MAX));
}

}  // namespace

// The typed readers assert the pixel size and then share GetPixels. Here elements and bytes are
// the same, so Offset passes through unscaled.
void TSysBitmap::GetPixels8(std::span<uint8_t> Buffer, int32_t Offset, int32_t X, int32_t Y, int32_t Count) {
  KvAssert(PixelFormat->BytesPerPixel == 1);
  GetPixels(Buffer, Offset, X, Y, Count);
}

void TSysBitmap::GetPixels16(std::span<uint16_t> Buffer, int32_t Offset, int32_t X, int32_t Y, int32_t Count) {
  KvAssert(PixelFormat->BytesPerPixel == 2);
  GetPixels(AsBytes(Buffer), ByteOffset(Offset, 2), X, Y, Count);
}

void TSysBitmap::GetPixels24(std::span<TFColor> Buffer, int32_t Offset, int32_t X, int32_t Y, int32_t Count) {
  KvAssert(PixelFormat->BytesPerPixel == 3);
  GetPixels(AsBytes(Buffer), ByteOffset(Offset, 3), X, Y, Count);
}

void TSysBitmap::GetPixels32(std::span<TFColorA> Buffer, int32_t Offset, int32_t X, int32_t Y, int32_t Count) {
  KvAssert(PixelFormat->BytesPerPixel == 4);
  GetPixels(AsBytes(Buffer), ByteOffset(Offset, 4), X, Y, Count);
}

void TSysBitmap::CopyRect(const TRect& DestRect, TBitmap* Source, const TPoint& SrcPos, int32_t APremultiply) {
  // 1. Check the mode and clip; nothing left means no progress call either.
  if (APremultiply != 0 && APremultiply != 255 && APremultiply != 256)
    KvAssertFail("Invalid APremultiply parameter Value");
  int32_t dx = DestRect.Left, dy = DestRect.Top, w = RectWidth32(DestRect), h = RectHeight32(DestRect);
  int32_t sx = SrcPos.X, sy = SrcPos.Y;
  // Leaving here on an empty result also protects the step computation below, which divides by h.
  if (!ClipCopyRects(dx, dy, w, h, sx, sy, Size(), Source->Size())) return;

  // 2. Only 4-byte formats with alpha are premultiplied.
  const int32_t bpp = PixelFormat->BytesPerPixel;
  if (!PixelFormat->HasAlpha || bpp != 4) APremultiply = 0;

  const bool sameFormat = Source->PixelFormat == PixelFormat;
  auto* sysSource = dynamic_cast<TSysBitmap*>(Source);
  const size_t srcBpp = size_t(Source->PixelFormat->BytesPerPixel);
  TConvertOperator* converter = nullptr;
  std::vector<uint8_t> buffer;
  if (!sameFormat) {
    // The destination format comes first, the source format second; swapping them would ask for
    // the opposite conversion.
    converter = dynamic_cast<TConvertOperator*>(GetPixelConverter(PixelFormat, Source->PixelFormat));
    KvAssert(converter != nullptr);
    if (!sysSource) {
      try {
        // One row in the source's format, reused for each row. It is needed only when the source
        // has no row memory to read directly and its pixels must also be converted.
        buffer.resize(srcBpp * size_t(w));
      } catch (const std::bad_alloc&) {
        RaiseBitmapOutOfMemory();
      }
    }
  }
  const size_t rowBytes = size_t(w) * size_t(bpp);

  // 3. Progress before each row; a False answer stops the copy.
  float progress = 0.0f;
  // With h = 4 the calls report 0, 0.25, 0.5 and 0.75, each before its row is written, and the
  // closing call reports 1.
  const float step = 1.0f / float(h);
  for (int32_t i = 0; i < h; ++i) {
    // Rows copied before the stop stay in the bitmap; nothing is rolled back.
    if (!DoProgress(progress)) break;
    uint8_t* dest = Rows[size_t(dy + i)] + size_t(dx) * size_t(bpp);
    if (sysSource) {
      // 4. From another TSysBitmap: straight from its row memory.
      const uint8_t* src = sysSource->Rows[size_t(sy + i)] + size_t(sx) * srcBpp;
      // Source and destination may be views of the same memory, so the two runs can overlap within
      // a row; memmove allows that where memcpy would not.
      if (sameFormat)
        std::memmove(dest, src, rowBytes);
      else
        converter->ConvertRun(dest, src, w);
    } else if (sameFormat) {
      // 5. Another kind of bitmap: its GetPixels fills the row or a buffer.
      Source->GetPixels(std::span<uint8_t>(dest, rowBytes), 0, sx, sy + i, w);
    } else {
      Source->GetPixels(buffer, 0, sx, sy + i, w);
      converter->ConvertRun(dest, buffer.data(), w);
    }
    // 6. Premultiply the pixels just written.
    if (APremultiply == 255)
      PremultiplyRowDiv255(reinterpret_cast<TFColorA*>(dest), w);
    else if (APremultiply == 256)
      PremultiplyRowShr8(reinterpret_cast<TFColorA*>(dest), w);
    progress += step;
  }
  // 7. The end, also after a stop.
  DoProgress(1.0f);
}

void TSysBitmap::CopyFrom(TBitmap* Source) {
  CopyRect(TRect{0, 0, Source->Width, Source->Height}, Source, TPoint{0, 0}, 0);
}

// Converts the colour once, into a single pixel, and from then on only copies bytes, so the cost
// of conversion does not grow with the area.
void TSysBitmap::FillRect(const TRect& R, TFColorA Color) {
  const int32_t left = std::max(R.Left, 0), top = std::max(R.Top, 0);
  const int32_t right = std::min(R.Right, Width), bottom = std::min(R.Bottom, Height);
  if (right <= left || bottom <= top) return;
  const int32_t bpp = PixelFormat->BytesPerPixel;

  // The colour as one pixel of this format (premultiplied formats receive
  // the premultiplied colour).
  TPixelConverter* converter = GetPixelConverter(PixelFormat, pfA8R8G8B8);
  auto* op = dynamic_cast<TConvertOperator*>(converter);
  KvAssert(op != nullptr);
  // A pattern of P pixels, built by doubling the filled part.
  const int32_t width = right - left;
  const int32_t p = std::max(1, std::min(width, FillPatternBytes / bpp));
  // The max keeps room for at least one whole pixel, matching the lower bound of 1 on p.
  std::vector<uint8_t> pattern(size_t(std::max(FillPatternBytes, bpp)));
  op->ConvertRun(pattern.data(), &Color, 1);
  // With 4-byte pixels and a width of 1000, p is 768: the filled part grows 1, 2, 4 and so on to
  // 512, and the last step copies only 256. Source and target never overlap, since n is at most
  // filled.
  for (int32_t filled = 1; filled < p;) {
    const int32_t n = std::min(filled, p - filled);
    std::memcpy(pattern.data() + size_t(filled) * size_t(bpp), pattern.data(), size_t(n) * size_t(bpp));
    filled += n;
  }
  // Each row from left to right, P pixels at a time.
  for (int32_t y = top; y < bottom; ++y) {
    uint8_t* row = Rows[size_t(y)] + size_t(left) * size_t(bpp);
    for (int32_t done = 0; done < width;) {
      // The last piece of a row may be shorter than the pattern: a width of 1000 with p = 768 is
      // written as 768 and then 232 pixels.
      const int32_t n = std::min(p, width - done);
      std::memcpy(row + size_t(done) * size_t(bpp), pattern.data(), size_t(n) * size_t(bpp));
      done += n;
    }
  }
  DoProgress(1.0f);
}

// ---------------------------------------------------------------------------
// Row premultiplication

namespace {

// Pixels with alpha 255 stay, alpha 0 becomes (0, 0, 0, 0), the others get
// Scale(c, A) in each colour channel.
template <class F>
void PremultiplyRow(TFColorA* Row, int32_t Count, F Scale) {
  for (int32_t i = 0; i < Count; ++i) {
    TFColorA& c = Row[i];
    // More than a shortcut: the shift variant would turn an opaque 255 into 255 * 255 >> 8 = 254
    // and darken solid pixels.
    if (c.A == 255) continue;
    if (c.A == 0) {
      c = ColorANone;
      continue;
    }
    // Alpha itself is left as it was, so nothing marks a row as done; a second pass would scale
    // the colours again.
    c.B = uint8_t(Scale(c.B, c.A));
    c.G = uint8_t(Scale(c.G, c.A));
    c.R = uint8_t(Scale(c.R, c.A));
  }
}

}  // namespace

// Avoids a division but can come out one lower than Div255: colour 255 with alpha 128 gives 32640
// >> 8 = 127, against 32640 / 255 = 128.
void PremultiplyRowShr8(TFColorA* Row, int32_t Count) {
  PremultiplyRow(Row, Count, [](uint32_t c, uint32_t a) { return (c * a) >> 8; });
}

void PremultiplyRowDiv255(TFColorA* Row, int32_t Count) {
  PremultiplyRow(Row, Count, [](uint32_t c, uint32_t a) { return c * a / 255; });
}

// ---------------------------------------------------------------------------
// Views

Ref<TRefBitmap> TRefBitmap::Create(const TPoint& Size, TPixelFormat* PixelFormat, TScanLines Rows, int32_t Pitch,
                                   TBitmap* Source, bool OwnsSource) {
  Ref<TRefBitmap> b = New<TRefBitmap>();
  b->SetRows(Size, PixelFormat, std::move(Rows), Pitch);
  b->Source = Source;
  b->OwnsSource = OwnsSource;
  return b;
}

void TRefBitmap::Dispose() {
  // Only an owned source is freed. The pointer is cleared either way, before the base class
  // disposes of its part.
  if (OwnsSource) FreeAndNil(Source);
  Source = nullptr;
  TSysBitmap::Dispose();
}

Ref<TCropBitmap> TCropBitmap::Create(const TRect& Rect, TSysBitmap* Source, bool OwnsSource) {
  // The rectangle clipped to the source; checked before the view exists, so
  // a refused view leaves Source with its caller.
  const int32_t left = std::max(Rect.Left, 0), top = std::max(Rect.Top, 0);
  const int32_t right = std::min(Rect.Right, Source->Width), bottom = std::min(Rect.Bottom, Source->Height);
  if (right <= left || bottom <= top) KvAssertFail("TCropBitmap.Create - Bitmap is Empty");
  const size_t offset = size_t(left) * size_t(Source->PixelFormat->BytesPerPixel);
  TScanLines rows(size_t(bottom - top));
  // Starts from the source's own row pointers, so a crop of a crop needs no extra arithmetic. With
  // Left 10 and 4-byte pixels each pointer moves 40 bytes to the right.
  for (size_t i = 0; i < rows.size(); ++i) rows[i] = Source->Rows[size_t(top) + i] + offset;
  Ref<TCropBitmap> b = New<TCropBitmap>();
  // The source's Pitch still holds, because shifting each row by the same offset leaves the
  // distance between rows unchanged.
  b->SetRows(TPoint{right - left, bottom - top}, Source->PixelFormat, std::move(rows), Source->Pitch);
  b->Source = Source;
  b->OwnsSource = OwnsSource;
  return b;
}

Ref<TSysDirectWrapper> TSysDirectWrapper::Create(TDirectBitmap* Direct, bool Owns) {
  if (!Direct) KvAssertFail("TSysDirectWrapper.Create - Bitmap not Assigned");
  if (Direct->Width < 1 || Direct->Height < 1) KvAssertFail("TSysDirectWrapper.Create - Bitmap is Empty");
  TScanLines rows(size_t(Direct->Height));
  // Row addresses are read once, here, so the direct bitmap must keep its pixel memory in place
  // for as long as the wrapper is used.
  for (size_t y = 0; y < rows.size(); ++y) rows[y] = Direct->PixelAddress(0, int32_t(y));
  Ref<TSysDirectWrapper> b = New<TSysDirectWrapper>();
  b->SetRows(Direct->Size(), Direct->PixelFormat, std::move(rows), 0);
  b->Direct = Direct;
  b->Owns = Owns;
  return b;
}

void TSysDirectWrapper::Dispose() {
  if (Owns) FreeAndNil(Direct);
  Direct = nullptr;
  TSysBitmap::Dispose();
}

// ---------------------------------------------------------------------------
// Making working bitmaps

Ref<TSysDirectWrapper> CreateSysDirectWrapper(int32_t Width, int32_t Height, TPixelFormat* PixelFormat) {
  Ref<TDirectBitmap> direct = TDirectBitmap::Create(Width, Height, PixelFormat);
  Ref<TSysDirectWrapper> wrapper = TSysDirectWrapper::Create(direct.Get(), true);
  // Done only after Create has succeeded. If it raises, direct still holds the reference and
  // releases the bitmap.
  direct.Detach();  // the wrapper owns it now
  return wrapper;
}

Ref<TSysBitmap> CreateSysBitmap(int32_t Width, int32_t Height, TPixelFormat* PixelFormat) {
  if (!DefBitmapClass) return nullptr;
  // Asks for the general TSysBitmap class, so whichever link answers first decides the concrete
  // type, and links installed later are asked earlier.
  Ref<TBitmap> b = DefBitmapClass(Width, Height, PixelFormat, TSysBitmap::Class(), nullptr, TLoadCallBack());
  if (auto* sys = dynamic_cast<TSysBitmap*>(b.Get())) return Ref<TSysBitmap>(sys);
  return nullptr;
}

Ref<TSysBitmap> CreateSysBitmapOfSize(const TPoint& Size, TPixelFormat* PixelFormat) {
  return CreateSysBitmap(Size.X, Size.Y, PixelFormat);
}

Ref<TBitmap> SysBitmapFactory(int32_t Width, int32_t Height, TPixelFormat* PixelFormat, TBitmapClass BitmapClass,
                              TBitmap* Source, const TLoadCallBack& Callback) {
  // True when the requested class is TSysDirectWrapper or one of its ancestors, so a request for
  // TSysBitmap is served here, while one for TCropBitmap goes on to the previous link.
  if (!BitmapClass || ClassInheritsFrom(TSysDirectWrapper::Class(), BitmapClass)) {
    Ref<TSysDirectWrapper> b = CreateSysDirectWrapper(Width, Height, PixelFormat);
    // Set before the copy, so that it is already in place when CopyRect reports progress.
    b->Callback = Callback;
    // Copies from the top-left corner without scaling: a larger source is cut off, and a smaller
    // one leaves the remaining pixels unwritten by the copy.
    if (Source) b->CopyFrom(Source);
    return b;
  }
  return PrevBitmapFactory ? PrevBitmapFactory(Width, Height, PixelFormat, BitmapClass, Source, Callback) : nullptr;
}

void InitSysBitmap() {
  // The old head must be saved before it is replaced. Call this once: a second call in a row would
  // store SysBitmapFactory as its own predecessor, and a class it does not serve would then
  // recurse without end.
  PrevBitmapFactory = DefBitmapClass;
  DefBitmapClass = SysBitmapFactory;
}
