/*
 * Holds pixels in memory that GDI can draw, either a DIB section or plain heap memory, and
 * presents them as a TSysBitmap. Sizing and format changes end in Allocate, which fills the
 * header, masks and shifts, gets the memory and then rebuilds the row table that the unpacking,
 * blending and bitmap code read. RowTable follows memory order; a positive header height means
 * that the bottom picture row comes first. TDibBitmap adds no pixels of its own: its scan lines
 * point into the DIB, which therefore has to outlive it. InitFastDIB puts DibBitmapFactory at the
 * head of the bitmap factory chain.
 */
#include "graphics/bitmaps/FastDIB.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <new>

// The factory that was the default before InitFastDIB; DibBitmapFactory passes on to it what it
// does not make itself.
TBitmapFactory PrevDibBitmapFactory = nullptr;

namespace {

// Bytes of a row of Width pixels, padded to 4 bytes, in 64 bits.
int64_t DibPitch(int64_t Width, int32_t BitCount) { return ((Width * BitCount + 31) / 32) * 4; }

// Low bits an 8-bit value loses when stored in a channel of this width: 5 bits lose 3, 8 or more
// lose none.
uint8_t ChannelLoss(uint8_t Bits) { return Bits >= 8 ? 0 : uint8_t(8 - Bits); }

// Makes a DIB of the size for a TDibBitmap of BitCount: 16-bit bitmaps are
// "R5G6B5", so their sections get 5-6-5 bit fields.
Ref<TFastDIB> NewDibForBitmap(int32_t Width, int32_t Height, int32_t BitCount) {
  Ref<TFastDIB> dib = TFastDIB::Create();
  // SetSize would pass zero channel widths, which Allocate turns into 5-5-5 for 16 bits, so the
  // widths are given here.
  if (BitCount == 16)
    dib->Allocate(nullptr, Width, Height, 16, 5, 6, 5);
  else
    dib->SetSize(Width, Height, uint8_t(BitCount));
  return dib;
}

}  // namespace

// ---------------------------------------------------------------------------
// TFastDIB

TFastDIB::TFastDIB() {
  Info.bmiHeader.biSize = sizeof(os::BITMAPINFOHEADER);
  Info.bmiHeader.biPlanes = 1;
  // Palette is a view of Info's own colour table; at 16 and 32 bits Allocate writes the channel
  // masks into the same storage.
  Palette = Info.bmiColors;
}

// Zero channel widths ask Allocate for the depth's default layout; a BitCount of 0 takes the
// screen's depth.
void TFastDIB::SetSize(int32_t Width, int32_t Height, uint8_t BitCount) {
  Allocate(nullptr, Width, Height, BitCount, 0, 0, 0);
}

void TFastDIB::SetFormat(const TBitmapInfo& BitmapInfo) {
  Info = BitmapInfo;
  Info.bmiHeader.biSize = sizeof(os::BITMAPINFOHEADER);
  os::BITMAPINFOHEADER& h = Info.bmiHeader;
  // The section holds the unpacked pixels of run-length encoded data.
  if (h.biCompression == os::BI_RLE8 || h.biCompression == os::BI_RLE4) {
    uint32_t masks[3];
    std::memcpy(masks, Info.bmiColors, sizeof(masks));
    h.biCompression = (masks[0] | masks[1] | masks[2]) != 0 ? os::BI_BITFIELDS : os::BI_RGB;
  }
  uint8_t r = 0, g = 0, b = 0;
  if ((h.biBitCount == 16 || h.biBitCount == 32) && h.biCompression == os::BI_BITFIELDS) {
    uint32_t masks[3];
    std::memcpy(masks, Info.bmiColors, sizeof(masks));
    // Only the widths of the masks go on: Allocate builds new masks from them, packed with blue
    // lowest.
    BitCountsFromMasks(masks[0], masks[1], masks[2], r, g, b);
  }
  // Force a new section: the copied header equals the requested size.
  ReleaseResources();
  Allocate(nullptr, h.biWidth, h.biHeight, uint8_t(h.biBitCount), r, g, b);
}

// With ExternalBits the pixels stay the caller's memory; with null the object makes and owns them.
// The header is completed before the memory is requested, because CreateDIBSection reads size,
// depth and masks from it.
void TFastDIB::Allocate(uint8_t* ExternalBits, int32_t Width, int32_t Height, uint8_t BitCount, uint8_t R, uint8_t G,
                        uint8_t B) {
  KvAssert(Width > 0 && Height != 0);
  // 1. The screen's depth.
  if (BitCount == 0) {
    os::HDC screen = os::GetDC(nullptr);
    BitCount = uint8_t(os::GetDeviceCaps(screen, os::BITSPIXEL));
    os::ReleaseDC(nullptr, screen);
    if (BitCount == 16)
      R = 5, G = uint8_t(DetectScreenGreenBits()), B = 5;
    else if (BitCount == 32)
      R = G = B = 8;
  }
  // 2. Compression and masks.
  os::BITMAPINFOHEADER& h = Info.bmiHeader;
  // Three zero widths mean "no layout given": the compression is BI_RGB, and the widths set here
  // still feed the masks, losses and shifts below.
  if (R == 0 && G == 0 && B == 0) {
    h.biCompression = os::BI_RGB;
    if (BitCount == 16) R = G = B = 5;
    if (BitCount == 32) R = G = B = 8;
  } else {
    h.biCompression = os::BI_BITFIELDS;
  }
  if (BitCount == 16 || BitCount == 32) {
    uint32_t masks[3];
    MasksFromBitCounts(R, G, B, masks[0], masks[1], masks[2]);
    std::memcpy(Info.bmiColors, masks, sizeof(masks));
  }
  // 3. The same section again.
  if (!ExternalBits && Bits && h.biWidth == Width && h.biHeight == Height && h.biBitCount == BitCount &&
      RBits == R && GBits == G && BBits == B)
    return;
  // 4. Sizes, in 64 bits: a section above 2 GiB is refused.
  const int64_t absHeight = Height < 0 ? -int64_t(Height) : int64_t(Height);
  // Five pixels of 24 bits take 120 bits, (120 + 31) / 32 = 4 whole words, so a pitch of 16 bytes.
  const int64_t pitch = DibPitch(Width, BitCount);
  if (pitch * absHeight > INT32_MAX) RaiseBitmapOutOfMemory();
  h.biWidth = Width;
  h.biHeight = Height;
  h.biBitCount = BitCount;
  AbsHeight = int32_t(absHeight);
  RBits = R, GBits = G, BBits = B;
  RLoss = ChannelLoss(R), GLoss = ChannelLoss(G), BLoss = ChannelLoss(B);
  // Blue starts at bit 0, green above it, red above both: 5-6-5 gives GShift 5 and RShift 11.
  GShift = B, RShift = uint8_t(B + G);
  Pitch = int32_t(pitch);
  // Unused bytes at a row's end: a pitch of 16 with 15 bytes of pixels leaves 1.
  Gap = int32_t(pitch - (int64_t(Width) * BitCount + 7) / 8);
  h.biSizeImage = uint32_t(pitch * absHeight);
  // 5. The memory.
  if (ExternalBits) {
    Bits = ExternalBits;
  } else {
    ReleaseResources();
    if (UseDIBSection) {
      void* bits = nullptr;
      Handle = os::CreateDIBSection(nullptr, Info.Get(), os::DIB_RGB_COLORS, &bits, nullptr, 0);
      if (!Handle) RaiseBitmapOutOfMemory();
      // Each ownership flag is set as soon as its handle exists, so a later failure still leaves
      // ReleaseResources able to free it.
      OwnsHandle = true;
      os::HDC screen = os::GetDC(nullptr);
      DC = os::CreateCompatibleDC(screen);
      os::ReleaseDC(nullptr, screen);
      if (!DC) RaiseBitmapOutOfMemory();
      OwnsDC = true;
      os::SelectObject(DC, Handle);
      Bits = static_cast<uint8_t*>(bits);
    } else {
      // The trailing parentheses clear the memory, so pixels that nothing writes, such as those a
      // run-length delta skips, are 0.
      Bits = new (std::nothrow) uint8_t[h.biSizeImage]();
      if (!Bits) RaiseBitmapOutOfMemory();
      OwnsBits = true;
    }
  }
  // 6. Rows and the change notice.
  RebuildRows();
  // The notice comes last, when the rows are usable; the early return for an unchanged section
  // sends none.
  if (OnChange) OnChange(this);
}

// The typed views are built on RowTable's array, so they must be renewed whenever the table is.
// Only the view matching the depth is set; the others stay empty.
void TFastDIB::RebuildRows() {
  RowTable.assign(size_t(AbsHeight), nullptr);
  for (int32_t i = 0; i < AbsHeight; ++i) RowTable[size_t(i)] = Bits + int64_t(i) * Pitch;
  Rows8 = {}, Rows16 = {}, Rows24 = {}, Rows32 = {};
  uint8_t* const* rows = RowTable.data();
  switch (BitCount()) {
    case 1: case 4: case 8: Rows8 = TRowsView<uint8_t>(rows); break;
    case 15: case 16: Rows16 = TRowsView<uint16_t>(rows); break;
    case 24: Rows24 = TRowsView<TFColor>(rows); break;
    case 32: Rows32 = TRowsView<TFColorA>(rows); break;
    default: break;
  }
}

// The DC goes before the bitmap, since GDI does not delete a bitmap still selected into a DC. A
// section's pixels go with its handle, and external pixels are merely forgotten. Clearing every
// field makes a second call harmless; Info keeps its values.
void TFastDIB::ReleaseResources() {
  if (DC && OwnsDC) os::DeleteDC(DC);
  if (Handle && OwnsHandle) os::DeleteObject(Handle);
  for (os::HGDIOBJ& obj : GdiObjects) {
    if (obj) os::DeleteObject(obj);
    obj = nullptr;
  }
  if (Bits && OwnsBits) delete[] Bits;
  DC = nullptr;
  Handle = nullptr;
  Bits = nullptr;
  OwnsDC = OwnsHandle = OwnsBits = false;
  RowTable.clear();
  Rows8 = {}, Rows16 = {}, Rows24 = {}, Rows32 = {};
}

void TFastDIB::ReleaseDIB() { ReleaseResources(); }

void TFastDIB::Dispose() {
  ReleaseResources();
  TRefObject::Dispose();
}

// Y counts from the picture's top and is not range-checked. With 10 rows and a positive height, Y
// = 0 is the table's row 9.
uint8_t* TFastDIB::PictureRow(int32_t Y) const {
  return RowTable[size_t(Info.bmiHeader.biHeight > 0 ? AbsHeight - 1 - Y : Y)];
}

void TFastDIB::Draw(os::HDC ToDC, int32_t X, int32_t Y, int32_t W, int32_t H, int32_t SX, int32_t SY) {
  if (BitCount() != 32) {
    BltTo(ToDC, X, Y, W, H, SX, SY);
    return;
  }
  // 1. Clip: the destination size is (X + W, Y + H), so only negative X or Y
  // clip there.
  const TPoint destSize{int32_t(std::min<int64_t>(int64_t(X) + W, INT32_MAX)),
                        int32_t(std::min<int64_t>(int64_t(Y) + H, INT32_MAX))};
  if (!ClipCopyRects(X, Y, W, H, SX, SY, destSize, TPoint{Width(), AbsHeight})) return;
  // 2. The destination area, copied out.
  Ref<TFastDIB> temp = TFastDIB::Create();
  temp->SetSize(W, H, 24);
  os::BitBlt(temp->DC, 0, 0, W, H, ToDC, X, Y, os::SRCCOPY);
  // 3. Blend by straight alpha: d − floor((d − s) · A / 256).
  for (int32_t i = 0; i < H; ++i) {
    // Both sides go through PictureRow, so the two bitmaps may store their rows in opposite
    // orders.
    TFColor* d = reinterpret_cast<TFColor*>(temp->PictureRow(i));
    const TFColorA* s = reinterpret_cast<const TFColorA*>(PictureRow(SY + i)) + SX;
    for (int32_t x = 0; x < W; ++x) {
      const int32_t a = s[x].A;
      if (a == 0) continue;
      // Full alpha needs its own case: the formula divides by 256, so d = 255 over s = 0 would end
      // at 1 instead of 0.
      if (a == 255) {
        d[x] = TFColor{s[x].B, s[x].G, s[x].R};
        continue;
      }
      // For d = 200, s = 100, a = 128 the step is 12800 >> 8 = 50, giving 150. A negative
      // difference shifts towards minus infinity, so d = 0, s = 1, a = 1 already gives 1.
      auto mix = [a](uint8_t dv, uint8_t sv) { return uint8_t(dv - ((int32_t(dv) - int32_t(sv)) * a >> 8)); };
      d[x] = TFColor{mix(d[x].B, s[x].B), mix(d[x].G, s[x].G), mix(d[x].R, s[x].R)};
    }
  }
  // 4. Back into the destination.
  os::BitBlt(ToDC, X, Y, W, H, temp->DC, 0, 0, os::SRCCOPY);
}

void TFastDIB::BltTo(os::HDC ToDC, int32_t X, int32_t Y, int32_t W, int32_t H, int32_t SX, int32_t SY) {
  // Heap or external pixels have no DC, so GDI is handed the bits and header directly.
  if (DC)
    os::BitBlt(ToDC, X, Y, W, H, DC, SX, SY, os::SRCCOPY);
  else
    os::StretchDIBits(ToDC, X, Y, W, H, SX, SY, W, H, Bits, Info.Get(), os::DIB_RGB_COLORS, os::SRCCOPY);
}

// Reads byte pairs: a nonzero first byte is a run length, a zero one an escape. Rows fill in
// RowTable order, and the rows must already be allocated. Input that ends early keeps what was
// drawn so far.
template <class PutPixel>
void TFastDIB::UnpackRLE(std::span<const uint8_t> Data, bool Nibbles, PutPixel&& Put) {
  const size_t n = Data.size();
  size_t i = 0;
  int64_t x = 0, y = 0;  // 64 bits: long data cannot wrap them
  // Pixels outside the bitmap are dropped while the position still advances, so an overlong run
  // cannot write past its row.
  auto put = [&](int64_t px, uint8_t v) {
    if (px >= 0 && px < Width() && y >= 0 && y < AbsHeight) Put(RowTable[size_t(y)], int32_t(px), v);
  };
  while (y < AbsHeight && i + 1 < n) {
    const uint8_t count = Data[i], value = Data[i + 1];
    i += 2;
    if (count > 0) {
      // Encoded run: one value, or two nibbles taken in turn.
      for (int32_t k = 0; k < count; ++k) put(x + k, Nibbles ? uint8_t(k & 1 ? value & 15 : value >> 4) : value);
      x += count;
      continue;
    }
    switch (value) {
      case 0: x = 0, ++y; break;  // end of line
      case 1: return;             // end of picture
      case 2:                     // delta: right and up
        if (i + 1 >= n) return;
        x += Data[i], y += Data[i + 1];
        i += 2;
        break;
      default: {  // literal run, padded to an even byte count
        // Five nibbles occupy 3 bytes, and the skip below rounds that up to 4. The skip may pass
        // the end of the data; the loop condition then stops.
        const size_t bytes = Nibbles ? (size_t(value) + 1) / 2 : value;
        for (int32_t k = 0; k < value; ++k) {
          const size_t at = i + (Nibbles ? size_t(k) / 2 : size_t(k));
          if (at >= n) return;
          const uint8_t b = Data[at];
          put(x + k, Nibbles ? uint8_t(k & 1 ? b & 15 : b >> 4) : b);
        }
        x += value;
        i += (bytes + 1) & ~size_t(1);
        break;
      }
    }
  }
}

void TFastDIB::UnpackRLE8(std::span<const uint8_t> Data) {
  KvAssert(BitCount() == 8);
  UnpackRLE(Data, false, [](uint8_t* row, int32_t x, uint8_t v) { row[x] = v; });
}

void TFastDIB::UnpackRLE4(std::span<const uint8_t> Data) {
  KvAssert(BitCount() == 4);
  // Two pixels share a byte, the even x in the high half: x = 3 changes the low half of byte 1 and
  // keeps the other pixel.
  UnpackRLE(Data, true, [](uint8_t* row, int32_t x, uint8_t v) {
    uint8_t& b = row[x / 2];
    b = x & 1 ? uint8_t((b & 0xF0) | v) : uint8_t((b & 0x0F) | v << 4);
  });
}

Ref<TDibBitmap> TFastDIB::CreateDibBitmap(bool Owns) {
  // 15 is only a lookup key here: it selects the 5-5-5 format for a section whose header says 16
  // bits.
  const int32_t count = BitCount() == 16 && GBits == 5 ? 15 : BitCount();
  return TDibBitmap::Create(this, Owns, PixelFormatForBitCount(count));
}

// ---------------------------------------------------------------------------
// TDibBitmap

Ref<TDibBitmap> TDibBitmap::Create(TFastDIB* DIB, bool Owns, TPixelFormat* PixelFormat) {
  KvAssert(DIB != nullptr && PixelFormat != nullptr);
  // 1. The section's depth must be the format's.
  if (DIB->BitCount() != PixelFormat->BitsPerPixel) KvAssertFail("Pixel Formats Not Compatible");
  // 2. Top-down rows.
  TScanLines rows(size_t(DIB->AbsHeight));
  // The table is walked backwards, so addresses fall as the row index rises; hence the negative
  // pitch handed to SetRows.
  for (int32_t i = 0; i < DIB->AbsHeight; ++i) rows[size_t(i)] = DIB->RowTable[size_t(DIB->AbsHeight - 1 - i)];
  // 3. Evenly spaced.
  if (rows.size() > 1 && rows[0] - rows[1] != DIB->Pitch) KvAssertFail("invalid pitch");
  // 4. The bitmap part.
  Ref<TDibBitmap> b = New<TDibBitmap>();
  b->SetRows(TPoint{DIB->Width(), DIB->AbsHeight}, PixelFormat, std::move(rows), -DIB->Pitch);
  b->DIB = DIB;
  b->Owns = Owns;
  // This reference is given back in Dispose. Without Owns the caller has to keep the DIB alive as
  // long as the bitmap.
  if (Owns) ::AddRef(DIB);
  return b;
}

void TDibBitmap::Dispose() {
  if (Owns) FreeAndNil(DIB);
  DIB = nullptr;
  TSysBitmap::Dispose();
}

// ---------------------------------------------------------------------------
// Helpers and the factory link

Ref<TDibBitmap> CreateDibBitmap(int32_t Width, int32_t Height, uint8_t BitCount) {
  // The lookup comes first, so an unsupported depth fails before any section is made.
  TPixelFormat* format = PixelFormatForBitCount(BitCount);
  Ref<TFastDIB> dib = NewDibForBitmap(Width, Height, BitCount);
  // The local reference ends on return; the bitmap's own one keeps the DIB alive.
  return TDibBitmap::Create(dib.Get(), true, format);
}

// Each mask is all bits up to its channel's top, minus the channels below, so blue must come
// first. 5-6-5 gives 0x1F, 0x7FF without 0x1F = 0x7E0, and 0xFFFF without both = 0xF800.
void MasksFromBitCounts(uint8_t RBits, uint8_t GBits, uint8_t BBits, uint32_t& RMask, uint32_t& GMask,
                        uint32_t& BMask) {
  auto low = [](int32_t bits) { return bits >= 32 ? 0xFFFFFFFFu : uint32_t((uint64_t(1) << bits) - 1); };
  const int32_t sum = RBits + GBits + BBits;
  BMask = low(BBits);
  GMask = low(GBits + BBits) & ~BMask;
  RMask = (sum == 32 ? 0xFFFFFFFFu : low(sum)) & ~(GMask | BMask);
}

// Counts set bits and ignores where they lie: 0x7C00, 0x3E0 and 0x1F give 5, 5, 5.
void BitCountsFromMasks(uint32_t RMask, uint32_t GMask, uint32_t BMask, uint8_t& RBits, uint8_t& GBits,
                        uint8_t& BBits) {
  RBits = uint8_t(std::popcount(RMask));
  GBits = uint8_t(std::popcount(GMask));
  BBits = uint8_t(std::popcount(BMask));
}

int32_t DetectScreenGreenBits() {
  os::HDC screen = os::GetDC(nullptr);
  os::HDC dc = os::CreateCompatibleDC(screen);
  // Made from the screen's DC, because a new memory DC holds a monochrome bitmap and would yield a
  // monochrome one.
  os::HBITMAP bmp = os::CreateCompatibleBitmap(screen, 1, 1);
  os::ReleaseDC(nullptr, screen);
  os::HGDIOBJ old = os::SelectObject(dc, bmp);
  os::SetPixel(dc, 0, 0, os::RGB(0, 100, 0));
  const os::COLORREF c = os::GetPixel(dc, 0, 0);
  if (old) os::SelectObject(dc, old);
  os::DeleteDC(dc);
  os::DeleteObject(bmp);
  // Five bits cut 100 to 12 steps of 8, which reads back below 100; six bits keep 25 steps of 4,
  // which does not. A failed read counts as 6.
  return c != os::CLR_INVALID && os::GetGValue(c) < 100 ? 5 : 6;
}

TPixelFormat* PixelFormatForBitCount(int32_t BitCount) {
  switch (BitCount) {
    case 8: return pfY8;
    case 15: return pfX1R5G5B5;
    case 16: return pfR5G6B5;
    case 24: return pfR8G8B8;
    case 32: return pfA8R8G8B8;
    default: KvAssertFail(std::string_view());
  }
}

Ref<TBitmap> DibBitmapFactory(int32_t Width, int32_t Height, TPixelFormat* PixelFormat, TBitmapClass BitmapClass,
                              TBitmap* Source, const TLoadCallBack& Callback) {
  const int32_t bits = PixelFormat ? PixelFormat->BitsPerPixel : 0;
  const bool standard = bits == 8 || bits == 16 || bits == 24 || bits == 32;
  // The depth test must precede the lookup, which fails on other depths. The format has to be the
  // very one the lookup returns, so a 16-bit format other than pfR5G6B5 is passed on.
  if (BitmapClass == TDibBitmap::Class() && standard && PixelFormatForBitCount(bits) == PixelFormat) {
    Ref<TFastDIB> dib = NewDibForBitmap(Width, Height, bits);
    Ref<TDibBitmap> b = TDibBitmap::Create(dib.Get(), true, PixelFormat);
    b->Callback = Callback;
    if (Source) b->CopyFrom(Source);
    return b;
  }
  return PrevDibBitmapFactory ? PrevDibBitmapFactory(Width, Height, PixelFormat, BitmapClass, Source, Callback)
                              : nullptr;
}

// Run this once: a second call would store DibBitmapFactory as its own predecessor, and a request
// it passes on would never end.
void InitFastDIB() {
  PrevDibBitmapFactory = DefBitmapClass;
  DefBitmapClass = DibBitmapFactory;
}
