/*
 * Checks the DIB section wrapper from its memory layout up to drawing: row sizes, colour masks,
 * run-length unpacking, formats taken from a bitmap header, and alpha blending onto a device
 * context. It also covers the bitmap class that presents such a section as an ordinary bitmap and
 * the factory that creates it. Sections store the bottom row first, so RowTable[0] is the lowest
 * picture row, while a bitmap's Rows[0] is the top one; many expectations depend on that reversal.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "foundation/runtime/kxExceptions.h"
#include "graphics/bitmaps/FastDIB.h"

namespace {

Ref<TFastDIB> Dib(int32_t W, int32_t H, uint8_t Bits) {
  Ref<TFastDIB> d = TFastDIB::Create();
  d->SetSize(W, H, Bits);
  return d;
}

}  // namespace

TEST(FastDIB, PitchGapAndReuse) {
  // Pitch is the row length rounded up to 4 bytes and Gap is the padding. Three 24-bit pixels take
  // 9 bytes, so 12 and 3; nine 1-bit pixels take 2 bytes, so 4 and 2; five 4-bit pixels take 3
  // bytes, so 4 and 1.
  struct Case {
    int32_t W, H;
    uint8_t Bits;
    int32_t Pitch, Gap;
  } cases[] = {{3, 2, 24, 12, 3}, {3, 2, 32, 12, 0}, {9, 1, 1, 4, 2}, {5, 3, 4, 4, 1}};
  for (const Case& c : cases) {
    Ref<TFastDIB> d = Dib(c.W, c.H, c.Bits);
    EXPECT_EQ(d->Pitch, c.Pitch);
    EXPECT_EQ(d->Gap, c.Gap);
    EXPECT_EQ(d->AbsHeight, c.H);
    EXPECT_EQ(d->Info.bmiHeader.biSizeImage, uint32_t(c.Pitch * c.H));
    ASSERT_EQ(d->RowTable.size(), size_t(c.H));
    EXPECT_EQ(d->RowTable[0], d->Bits);
    uint8_t* bits = d->Bits;
    os::HBITMAP handle = d->Handle;
    d->SetSize(c.W, c.H, c.Bits);  // the same values keep the section
    EXPECT_EQ(d->Bits, bits);
    EXPECT_EQ(d->Handle, handle);
  }
  Ref<TFastDIB> d = Dib(2, 2, 24);
  uint8_t* bits = d->Bits;
  d->SetSize(2, 3, 24);
  EXPECT_EQ(d->AbsHeight, 3);
  EXPECT_NE(d->Handle, nullptr);
  (void)bits;
}

TEST(FastDIB, MasksAndBitCounts) {
  uint32_t r, g, b;
  // Blue takes the lowest bits, green follows and red lies on top: red's 5 ones shifted by 5 + 6 =
  // 11 give 0xF800.
  MasksFromBitCounts(5, 6, 5, r, g, b);
  EXPECT_EQ(r, 0xF800u);
  EXPECT_EQ(g, 0x07E0u);
  EXPECT_EQ(b, 0x001Fu);
  MasksFromBitCounts(8, 8, 8, r, g, b);
  EXPECT_EQ(r, 0xFF0000u);
  EXPECT_EQ(g, 0xFF00u);
  EXPECT_EQ(b, 0xFFu);
  // Red's 16 ones shifted by 8 + 8 reach bit 31, the full width of the mask.
  MasksFromBitCounts(16, 8, 8, r, g, b);  // widths adding up to 32
  EXPECT_EQ(r, 0xFFFF0000u);
  uint8_t rb, gb, bb;
  BitCountsFromMasks(0x7C00, 0x3E0, 0x1F, rb, gb, bb);
  EXPECT_EQ(rb, 5);
  EXPECT_EQ(gb, 5);
  EXPECT_EQ(bb, 5);
}

TEST(FastDIB, UnpackRle8FillsTheBottomRowAndStopsAtTheDataEnd) {
  Ref<TFastDIB> d = Dib(4, 2, 8);
  const std::vector<uint8_t> data = {0x03, 0x41, 0x00, 0x00, 0x00, 0x01, 0x05, 0x77};
  // The codes are a run of three 0x41, end of line, end of picture, then a run of five 0x77 that
  // must not be reached.
  d->UnpackRLE8(data);
  EXPECT_EQ(d->RowTable[0][0], 0x41);
  EXPECT_EQ(d->RowTable[0][2], 0x41);
  EXPECT_EQ(d->RowTable[0][3], 0);
  for (int x = 0; x < 4; ++x) EXPECT_EQ(d->RowTable[1][x], 0) << "stopped at the end-of-picture code";

  // Data that end inside a run, a delta or a literal stop there (the span
  // ends at the vector's end; ASan reports any read past it).
  const std::vector<std::vector<uint8_t>> cut = {{0x02}, {0x00, 0x02, 0x01}, {0x00, 0x05, 0x11, 0x22}};
  // The inputs are a run without its value, a delta without its vertical part, and a literal of
  // five with two bytes present.
  for (const auto& c : cut) {
    Ref<TFastDIB> e = Dib(4, 2, 8);
    e->UnpackRLE8(c);
  }
  Ref<TFastDIB> e = Dib(4, 2, 8);
  // The two literal bytes that exist are still written; the pixels after them stay 0.
  e->UnpackRLE8(std::vector<uint8_t>{0x00, 0x05, 0x11, 0x22});
  EXPECT_EQ(e->RowTable[0][0], 0x11);
  EXPECT_EQ(e->RowTable[0][1], 0x22);
  EXPECT_EQ(e->RowTable[0][2], 0);

  // Runs past the row or above the last row write nothing there.
  Ref<TFastDIB> f = Dib(2, 1, 8);
  // A run of nine meets a row of two pixels, then a delta moves up five rows in a picture of one,
  // and a run of four follows there.
  f->UnpackRLE8(std::vector<uint8_t>{0x09, 0x33, 0x00, 0x02, 0x00, 0x05, 0x04, 0x44});
  EXPECT_EQ(f->RowTable[0][1], 0x33);
}

TEST(FastDIB, UnpackRle4WritesNibblesHighFirst) {
  Ref<TFastDIB> d = Dib(5, 1, 4);
  // The run of three alternates the nibbles of 0x12 into 1, 2, 1. The literal of three brings A,
  // B, C, but with five pixels in the row C has no place.
  d->UnpackRLE4(std::vector<uint8_t>{0x03, 0x12, 0x00, 0x03, 0xAB, 0xC0, 0x00, 0x01});
  EXPECT_EQ(d->RowTable[0][0], 0x12);  // pixels 1 2
  EXPECT_EQ(d->RowTable[0][1], 0x1A);  // 1, then the literal's A
  EXPECT_EQ(d->RowTable[0][2], 0xB0);  // B, and C falls outside the row
}

TEST(FastDIB, SetFormatUnpacksRleIntoPlainSections) {
  // A non-zero entry among the first three makes the compression bit fields
  // (kept where the depth has fields), else plain.
  for (uint32_t green : {0u, 0x7E0u}) {
    TBitmapInfo info{};
    info.bmiHeader = {40, 4, 2, 1, 16, os::BI_RLE8, 0, 0, 0, 0, 0};
    const uint32_t masks[3] = {green ? 0xF800u : 0u, green, green ? 0x1Fu : 0u};
    // The masks occupy the first three colour entries, 12 bytes in all, which is where bit-field
    // headers keep them.
    std::memcpy(info.bmiColors, masks, sizeof(masks));
    Ref<TFastDIB> d = TFastDIB::Create();
    d->SetFormat(info);
    EXPECT_EQ(d->Info.bmiHeader.biCompression, green ? os::BI_BITFIELDS : os::BI_RGB);
    // Six green bits come from the mask 0x7E0; a plain 16-bit section is 5-5-5 and has five.
    EXPECT_EQ(d->GBits, green ? 6 : 5);
    ASSERT_NE(d->Bits, nullptr);
  }
  // At 8 bits the section is plain either way, with the table copied.
  for (uint32_t first : {0u, 0x10u}) {
    TBitmapInfo info{};
    info.bmiHeader = {40, 4, 2, 1, 8, os::BI_RLE8, 0, 0, 0, 0, 0};
    // The third entry is the last one that could select bit fields, so a non-zero value there
    // tests that 8 bits ignores it.
    std::memcpy(&info.bmiColors[2], &first, 4);
    // A mark far down the table shows that the copy goes beyond the first few entries.
    info.bmiColors[200].rgbRed = 7;
    Ref<TFastDIB> d = TFastDIB::Create();
    d->SetFormat(info);
    EXPECT_EQ(d->Info.bmiHeader.biCompression, os::BI_RGB);
    EXPECT_EQ(d->Palette[200].rgbRed, 7);
    EXPECT_EQ(d->Pitch, 4);
    ASSERT_NE(d->Bits, nullptr);
    // SetFormat only prepares the section; the compressed pixels are unpacked by this separate
    // call, which needs Bits to exist.
    d->UnpackRLE8(std::vector<uint8_t>{0x02, 0x09, 0x00, 0x01});
    EXPECT_EQ(d->RowTable[0][1], 9);
  }
}

TEST(FastDIB, PixelFormatsForBitCounts) {
  // Depths 15 and 16 are told apart by their green width, 5 and 6 bits, though both use two bytes
  // a pixel.
  EXPECT_EQ(PixelFormatForBitCount(8), pfY8);
  EXPECT_EQ(PixelFormatForBitCount(15), pfX1R5G5B5);
  EXPECT_EQ(PixelFormatForBitCount(16), pfR5G6B5);
  EXPECT_EQ(PixelFormatForBitCount(24), pfR8G8B8);
  EXPECT_EQ(PixelFormatForBitCount(32), pfA8R8G8B8);
  EXPECT_THROW(PixelFormatForBitCount(4), EAssertionFailed);
  EXPECT_EQ(DetectScreenGreenBits(), 6);
}

TEST(FastDIB, FactoryMakesDibBitmapsForStandardFormats) {
  // The premultiplied format gets no bitmap from the factory even though the DIB class is asked
  // for.
  EXPECT_FALSE(DefBitmapClass(2, 2, pfA8r8g8b8, TDibBitmap::Class(), nullptr, TLoadCallBack()));
  Ref<TBitmap> b = DefBitmapClass(3, 2, pfR8G8B8, TDibBitmap::Class(), nullptr, TLoadCallBack());
  ASSERT_TRUE(b);
  ASSERT_EQ(b->ClassRef(), TDibBitmap::Class());
  auto* dib = static_cast<TDibBitmap*>(b.Get());
  // Three 24-bit pixels pad to 12 bytes, and the sign is negative because the next row down the
  // picture lies earlier in memory.
  EXPECT_EQ(dib->Pitch, -12);
  EXPECT_EQ(dib->Rows[0], dib->DIB->RowTable[1]);  // top row = last memory row
  EXPECT_EQ(dib->Rows[1], dib->DIB->Bits);

  // 16 bits: the section has 5-6-5 fields, as "R5G6B5" says.
  Ref<TBitmap> w = DefBitmapClass(2, 1, pfR5G6B5, TDibBitmap::Class(), nullptr, TLoadCallBack());
  ASSERT_TRUE(w);
  TFastDIB* d16 = static_cast<TDibBitmap*>(w.Get())->DIB;
  EXPECT_EQ(d16->Info.bmiHeader.biCompression, os::BI_BITFIELDS);
  EXPECT_EQ(d16->GBits, 6);

  // Other classes go on down the chain.
  Ref<TBitmap> other = DefBitmapClass(2, 2, pfR8G8B8, nullptr, nullptr, TLoadCallBack());
  ASSERT_TRUE(other);
  // With no class named, a bitmap still results, but of a different class.
  EXPECT_NE(other->ClassRef(), TDibBitmap::Class());
}

TEST(FastDIB, DibBitmapChecksFormatAndCopiesSources) {
  Ref<TFastDIB> d = Dib(2, 2, 24);
  // A 24-bit section cannot be presented as a 32-bit format.
  EXPECT_THROW(TDibBitmap::Create(d.Get(), false, pfA8R8G8B8), EAssertionFailed);
  Ref<TDibBitmap> b = TDibBitmap::Create(d.Get(), false, pfR8G8B8);
  Ref<TDirectBitmap> src = TDirectBitmap::Create(2, 2, pfR8G8B8);
  src->Pixels24[0][1] = TFColor{1, 2, 3};
  b->CopyFrom(src.Get());
  // The bitmap works on the section's own memory, so the copied top row shows up in d, as the last
  // of its two rows.
  const TFColor* top = reinterpret_cast<TFColor*>(d->RowTable[1]);
  EXPECT_EQ(top[1].R, 3);
}

TEST(FastDIB, DrawBlendsByStraightAlpha) {
  Ref<TFastDIB> dest = Dib(2, 1, 24);
  // The pointer goes straight into the section selected in dest->DC, so drawing through the DC
  // shows up here.
  auto* px = reinterpret_cast<TFColor*>(dest->RowTable[0]);
  px[0] = TFColor{200, 100, 10};
  px[1] = TFColor{200, 100, 10};
  Ref<TFastDIB> src = Dib(2, 1, 32);
  auto* s = reinterpret_cast<TFColorA*>(src->RowTable[0]);
  src->Draw(dest->DC, 0, 0, 2, 1, 0, 0);  // alpha 0 everywhere: unchanged
  EXPECT_EQ(px[0].B, 200);
  EXPECT_EQ(px[1].R, 10);

  s[0] = TFColorA{0, 255, 30, 128};
  s[1] = TFColorA{1, 2, 3, 255};
  // Flooring matters for the negative difference in green: 100 − (−78) = 178, where cutting
  // towards zero would give 177.
  src->Draw(dest->DC, 0, 0, 2, 1, 0, 0);
  // d − floor((d − s) · 128 / 256): 200 − 100, 100 − floor(−155 / 2), 10 − floor(−20 / 2).
  EXPECT_EQ(px[0].B, 100);
  EXPECT_EQ(px[0].G, 178);
  EXPECT_EQ(px[0].R, 20);
  // Alpha 255 has to give the source value itself: the formula above would leave 200 − floor(199 ·
  // 255 / 256) = 2 instead of 1.
  EXPECT_EQ(px[1].B, 1);
  EXPECT_EQ(px[1].R, 3);

  // Negative X clips: source column 1 lands at destination column 0.
  s[1] = TFColorA{9, 9, 9, 255};
  src->Draw(dest->DC, -1, 0, 2, 1, 0, 0);
  EXPECT_EQ(px[0].B, 9);
}
