/*
 * Checks the bitmap classes on small pictures: clipping of copy rectangles, row storage, clipped
 * and asserting reads, fills, converting copies, and the factories with cloning and matching. Most
 * tests make a TDirectBitmap through MakeDirect, write a few pixels straight into its typed row
 * arrays, run one operation and compare bytes or channels. Expected zeros rely on a new bitmap
 * starting out cleared. Each test builds its own bitmaps, so the tests need no order among
 * themselves.
 */
#include <gtest/gtest.h>

#include <functional>

#include "foundation/runtime/kxExceptions.h"
#include "graphics/bitmaps/SysBitmap.h"
#include "graphics/bitmaps/kvBitmap.h"
#include "tests/graphics/BitmapTestUtils.h"
#include "tests/graphics/DrawTestUtils.h"

namespace {

Ref<TDirectBitmap> MakeDirect(int32_t W, int32_t H, TPixelFormat* F) { return TDirectBitmap::Create(W, H, F); }

}  // namespace

TEST(Bitmap, ClipCopyRects) {
  // Each row holds the six inputs, the two sizes, the expected answer and the six clipped values.
  // In the last row 10 columns fall off the left edge, so the source starts at 10; the width is
  // then cut to the destination's 100, although the source still has 190 columns.
  struct Case {
    int32_t DX, DY, W, H, SX, SY;
    TPoint DestSize, SrcSize;
    bool Ok;
    int32_t WantDX, WantDY, WantW, WantH, WantSX, WantSY;
  } cases[] = {
      // Left edge of the destination moves the source right.
      {-5, 0, 10, 10, 0, 0, {100, 100}, {100, 100}, true, 0, 0, 5, 10, 5, 0},
      // Top and right/bottom edges.
      {90, -3, 20, 20, 0, 0, {100, 100}, {100, 100}, true, 90, 0, 10, 17, 0, 3},
      // The source's left/top edges move the destination.
      {10, 10, 10, 10, -4, -2, {100, 100}, {100, 100}, true, 14, 12, 6, 8, 0, 0},
      // The source's right edge shortens the copy.
      {0, 0, 50, 5, 40, 0, {100, 100}, {60, 10}, true, 0, 0, 20, 5, 40, 0},
      // Wholly right of, or below, the destination; or outside the source.
      {100, 0, 10, 10, 0, 0, {100, 100}, {100, 100}, false, 0, 0, 0, 0, 0, 0},
      {0, 100, 10, 10, 0, 0, {100, 100}, {100, 100}, false, 0, 0, 0, 0, 0, 0},
      {-10, 0, 10, 10, 0, 0, {100, 100}, {100, 100}, false, 0, 0, 0, 0, 0, 0},
      {0, 0, 10, 10, 100, 0, {100, 100}, {100, 100}, false, 0, 0, 0, 0, 0, 0},
      {0, 0, 0, 10, 0, 0, {100, 100}, {100, 100}, false, 0, 0, 0, 0, 0, 0},
      // Extreme values do not wrap.
      {INT32_MAX, 0, INT32_MAX, 1, 0, 0, {100, 100}, {100, 100}, false, 0, 0, 0, 0, 0, 0},
      {INT32_MIN, 0, INT32_MAX, 1, 0, 0, {100, 100}, {100, 100}, false, 0, 0, 0, 0, 0, 0},
      {-10, 0, INT32_MAX, 1, 0, 0, {100, 100}, {200, 100}, true, 0, 0, 100, 1, 10, 0},
  };
  int row = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(row++);
    // ClipCopyRects changes its six values in place, so it works on copies of the constant case.
    int32_t dx = c.DX, dy = c.DY, w = c.W, h = c.H, sx = c.SX, sy = c.SY;
    ASSERT_EQ(c.Ok, ClipCopyRects(dx, dy, w, h, sx, sy, c.DestSize, c.SrcSize));
    // After a refusal the six values are not compared, so the zeros in those rows of the table are
    // only fillers.
    if (!c.Ok) continue;
    EXPECT_EQ(c.WantDX, dx);
    EXPECT_EQ(c.WantDY, dy);
    EXPECT_EQ(c.WantW, w);
    EXPECT_EQ(c.WantH, h);
    EXPECT_EQ(c.WantSX, sx);
    EXPECT_EQ(c.WantSY, sy);
  }
}

TEST(Bitmap, DirectBitmapKeepsOneRowArrayBySize) {
  struct Case {
    // The address of the format variable, so the format itself is read when the case runs.
    TPixelFormat** Format;
    // Row counts of the four arrays, then the bytes of one row. With 3 rows, the array that fits
    // the format has 3 entries and the others stay empty.
    size_t N8, N16, N24, N32, RowBytes;
  } cases[] = {
      {&pfY8, 3, 0, 0, 0, 5},      {&pfR5G6B5, 0, 3, 0, 0, 10},        {&pfR8G8B8, 0, 0, 3, 0, 15},
      {&pfA8R8G8B8, 0, 0, 0, 3, 20}, {&pfA16R16G16B16, 3, 0, 0, 0, 40},
  };
  for (const Case& c : cases) {
    Ref<TDirectBitmap> b = MakeDirect(5, 3, *c.Format);
    EXPECT_EQ(c.N8, b->Pixels8.size());
    EXPECT_EQ(c.N16, b->Pixels16.size());
    EXPECT_EQ(c.N24, b->Pixels24.size());
    EXPECT_EQ(c.N32, b->Pixels32.size());
    // Column 5 is one past the end and serves only as an address: the distance from column 0 is
    // the row's bytes, 5 × 3 = 15 for pfR8G8B8.
    EXPECT_EQ(b->PixelAddress(0, 2) + c.RowBytes, b->PixelAddress(5, 2));
  }
  // An "A16R16G16B16" row holds 8 bytes a pixel in Pixels8.
  Ref<TDirectBitmap> wide = MakeDirect(5, 3, pfA16R16G16B16);
  EXPECT_EQ(40u, wide->Pixels8[0].size());
}

TEST(Bitmap, DirectBitmapCreationChecks) {
  EXPECT_THROW(MakeDirect(0, 1, pfY8), EAssertionFailed);
  EXPECT_THROW(MakeDirect(1, 0, pfY8), EAssertionFailed);
  EXPECT_THROW(MakeDirect(1, 1, nullptr), EAssertionFailed);
  // A row wider than a 32-bit byte count raises instead of wrapping; the
  // half-made bitmap is released.
  const int before = CountLive("TDirectBitmap");
  try {
    // 2,147,483,647 pixels of 8 bytes need 17,179,869,176 bytes, far beyond 32 bits.
    MakeDirect(INT32_MAX, 1, pfA16R16G16B16);
    ADD_FAILURE() << "no exception";
  } catch (const EAssertionFailed&) {
    // Handlers are tried in order, so an assertion ends up here and cannot pass for the memory
    // error expected below.
    ADD_FAILURE() << "an assertion";
  } catch (const TCommonException& e) {
    EXPECT_EQ(u"Out of memory", e.Message());
  }
  // Compared with the count taken before, not with zero, so bitmaps alive elsewhere do not matter.
  EXPECT_EQ(before, CountLive("TDirectBitmap"));
}

TEST(Bitmap, GetPixelsClipsToTheRow) {
  Ref<TDirectBitmap> b = MakeDirect(8, 2, pfR8G8B8);
  b->Pixels24[1][6] = TFColor{1, 2, 3};
  b->Pixels24[1][7] = TFColor{4, 5, 6};
  // The filler 0xEE shows that the bytes before the offset and after the copied pixels stay
  // untouched.
  std::vector<uint8_t> buf(40, 0xEE);
  // Ten pixels are asked for from column 6 of 8, so two are copied. The result counts bytes, 2 × 3
  // = 6, not pixels.
  EXPECT_EQ(6, b->GetPixels(buf, 1, 6, 1, 10));
  EXPECT_EQ((std::vector<uint8_t>{0xEE, 1, 2, 3, 4, 5, 6, 0xEE}), std::vector<uint8_t>(buf.begin(), buf.begin() + 8));
  // 16-bit pixels come out as little-endian bytes.
  Ref<TDirectBitmap> w = MakeDirect(2, 1, pfR5G6B5);
  w->Pixels16[0][1] = 0x1234;
  EXPECT_EQ(2, w->GetPixels(buf, 0, 1, 0, 5));
  EXPECT_EQ(0x34, buf[0]);
  EXPECT_EQ(0x12, buf[1]);
  std::vector<TFColor> colors(4);
  // Here the offset counts array elements, not bytes: columns 6 and 7 go to entries 2 and 3.
  b->GetPixels24(colors, 2, 6, 1, 2);
  EXPECT_EQ(4, colors[3].B);
}

TEST(Bitmap, OutOfRangeReadsAreAssertions) {
  Ref<TDirectBitmap> b = MakeDirect(4, 4, pfA8R8G8B8);
  std::vector<uint8_t> bytes(16);
  std::vector<TFColorA> quads(4);
  std::vector<TFColor> triples(4);
  std::vector<uint16_t> words(4);
  // GetPixels shortens a run that passes the row's end, but the typed reads assert: columns 1 to 4
  // of a 4-pixel row are refused. The buffer must hold the whole run: 4 pixels of 4 bytes at
  // offset 4 need 20 bytes, and there are 16. For typed reads of another pixel size than the
  // bitmap's, the expected text is empty.
  struct Case {
    std::function<void()> Fn;
    std::u16string Text;
  } cases[] = {
      {[&] { b->GetPixels(bytes, 0, -1, 0, 1); }, u"TDirectBitmap.GetPixels (X,Y) out of Bitmap.Size"},
      {[&] { b->GetPixels(bytes, 0, 4, 0, 1); }, u"TDirectBitmap.GetPixels (X,Y) out of Bitmap.Size"},
      {[&] { b->GetPixels(bytes, 0, 0, 4, 1); }, u"TDirectBitmap.GetPixels (X,Y) out of Bitmap.Size"},
      {[&] { b->GetPixels(bytes, -1, 0, 0, 1); }, u"TDirectBitmap.GetPixels - Offset out of Bounds"},
      {[&] { b->GetPixels(bytes, 4, 0, 0, 4); }, u"TDirectBitmap.GetPixels - Not Enought Pixel Buffer Space"},
      {[&] { b->GetPixels32(quads, 0, 1, 0, 4); }, u"TDirectBitmap.GetPixels32 out of Bitmap.Size"},
      {[&] { b->GetPixels32(quads, 0, 0, 4, 1); }, u"TDirectBitmap.GetPixels32 out of Bitmap.Size"},
      {[&] { b->GetPixels32(quads, 2, 0, 0, 3); }, u"TDirectBitmap.GetPixels32 - Out of Pixel Buffer Bounds"},
      {[&] { b->GetPixels32(quads, -1, 0, 0, 1); }, u"TDirectBitmap.GetPixels32 - Out of Pixel Buffer Bounds"},
      {[&] { b->GetPixels24(triples, 0, 0, 0, 1); }, u""},
      {[&] { b->GetPixels16(words, 0, 0, 0, 1); }, u""},
      {[&] { b->GetPixels8(bytes, 0, 0, 0, 1); }, u""},
  };
  // The texts are compared exactly, spelling included, so rewording a message in the bitmap class
  // means changing it here too.
  for (const Case& c : cases) EXPECT_EQ(c.Text, AssertionText(c.Fn));
  Ref<TDirectBitmap> rgb = MakeDirect(4, 4, pfR8G8B8);
  EXPECT_EQ(u"TDirectBitmap.GetPixels24 out of Bitmap.Size",
            AssertionText([&] { rgb->GetPixels24(triples, 0, 2, 0, 3); }));
  Ref<TDirectBitmap> grey = MakeDirect(4, 4, pfY8);
  // The three columns lie inside the 4-pixel row; it is the two-byte view of the buffer that is
  // too short.
  EXPECT_EQ(u"TDirectBitmap.GetPixels8 - Out of Pixel Buffer Bounds",
            AssertionText([&] { grey->GetPixels8(std::span<uint8_t>(bytes).first(2), 0, 0, 0, 3); }));
}

TEST(Bitmap, FillRectWritesThePixelLayout) {
  const TFColorA color{0x18, 0x84, 0xF8, 0x40};  // B, G, R, A
  struct Case {
    TPixelFormat** Format;
    // The bytes as they lie in memory, low byte first. For 5-6-5 the parts add up to 0xF800 +
    // 0x420 + 3 = 0xFC23, stored as 23 FC; for 5-5-5 to 0x7E03, stored as 03 7E. The grey is (24 +
    // 132 + 248) / 3 = 134, rounded down.
    std::vector<uint8_t> Pixel;
  } cases[] = {
      {&pfY8, {134}},  // (0x18 + 0x84 + 0xF8) div 3, alpha ignored
      // 5-6-5: R 0xF8 → 0xF800, G 0x84 → 0x420, B 0x18 → 3.
      {&pfR5G6B5, {0x23, 0xFC}},
      // 5-5-5: R 0xF8 → 0x7C00, G 0x84 → 0x200, B 0x18 → 3.
      {&pfX1R5G5B5, {0x03, 0x7E}},
      {&pfR8G8B8, {0x18, 0x84, 0xF8}},
      {&pfA8R8G8B8, {0x18, 0x84, 0xF8, 0x40}},
      {&pfA16R16G16B16, {0, 0, 0, 0, 0, 0, 0, 0}},  // other sizes are not written
  };
  for (const Case& c : cases) {
    Ref<TDirectBitmap> b = MakeDirect(4, 3, *c.Format);
    // The rectangle sticks out on the left and at the bottom; clipped to 4 × 3 it covers columns 0
    // and 1 of rows 1 and 2.
    b->FillRect(Rect(-5, 1, 2, 99), color);
    const size_t n = c.Pixel.size();
    std::vector<uint8_t> inside(b->PixelAddress(1, 2), b->PixelAddress(1, 2) + n);
    EXPECT_EQ(c.Pixel, inside) << (*c.Format)->Name.View();
    // Column 2 is the rectangle's right edge, which is not part of the fill.
    std::vector<uint8_t> outside(b->PixelAddress(2, 2), b->PixelAddress(2, 2) + n);
    EXPECT_EQ(std::vector<uint8_t>(n, 0), outside);
    std::vector<uint8_t> above(b->PixelAddress(0, 0), b->PixelAddress(0, 0) + n);
    EXPECT_EQ(std::vector<uint8_t>(n, 0), above);
  }
}

TEST(Bitmap, CopyRectConvertsOrCopies) {
  Ref<TDirectBitmap> rgb = MakeDirect(3, 2, pfR8G8B8);
  rgb->Pixels24[1][2] = TFColor{1, 2, 3};
  // Converted: alpha 255 arrives.
  Ref<TDirectBitmap> argb = MakeDirect(4, 4, pfA8R8G8B8);
  // The destination starts at (1, 1), so the source pixel at (2, 1) arrives at (3, 2).
  argb->CopyRect(Rect(1, 1, 4, 3), rgb.Get(), Point(0, 0));
  EXPECT_EQ(3, argb->Pixels32[2][3].R);
  EXPECT_EQ(255, argb->Pixels32[2][3].A);
  EXPECT_EQ(0, argb->Pixels32[0][0].A);
  // The same format copies through the typed reads, clipped.
  Ref<TDirectBitmap> rgb2 = MakeDirect(2, 2, pfR8G8B8);
  // The left column falls outside and takes source column 0 with it, so destination column 1
  // receives source column 2.
  rgb2->CopyRect(Rect(-1, 0, 2, 2), rgb.Get(), Point(0, 0));
  EXPECT_EQ(3, rgb2->Pixels24[1][1].R);
  // Wide destination pixels land at their column's first byte.
  Ref<TDirectBitmap> wide = MakeDirect(3, 1, pfA16R16G16B16);
  Ref<TDirectBitmap> one = MakeDirect(1, 1, pfA8R8G8B8);
  one->Pixels32[0][0] = TFColorA{0x11, 0x22, 0x33, 0x44};
  wide->CopyRect(Rect(2, 0, 3, 1), one.Get(), Point(0, 0));
  // Columns 1 and 2 of the row, 8 bytes each: column 1 is still zero, and in column 2 each 8-bit
  // channel fills both bytes of its 16-bit one, 0x11 becoming 0x1111.
  EXPECT_EQ((std::vector<uint8_t>{0, 0, 0, 0, 0, 0, 0, 0, 0x11, 0x11, 0x22, 0x22, 0x33, 0x33, 0x44, 0x44}),
            std::vector<uint8_t>(wide->Pixels8[0].begin() + 8, wide->Pixels8[0].end()));
  // CopyFrom takes the whole source from (0, 0).
  Ref<TDirectBitmap> back = MakeDirect(3, 1, pfA8R8G8B8);
  back->CopyFrom(wide.Get());
  EXPECT_EQ(0x44, back->Pixels32[0][2].A);
}

TEST(Bitmap, FactoryChainAndClone) {
  TProgressLog log;
  // With no class asked for, the chain gives a TSysDirectWrapper. Asking for the base class
  // TBitmap gives the same, while TCropBitmap, which no factory here makes, gives null and no
  // exception.
  Ref<TBitmap> any = DefBitmapClass(3, 2, pfY8, nullptr, nullptr, log.Callback());
  EXPECT_NE(nullptr, dynamic_cast<TSysDirectWrapper*>(any.Get()));
  Ref<TBitmap> direct = DefBitmapClass(3, 2, pfY8, TDirectBitmap::Class(), nullptr, TLoadCallBack());
  EXPECT_STREQ("TDirectBitmap", direct->ClassName());
  Ref<TBitmap> base = DefBitmapClass(3, 2, pfY8, TBitmap::Class(), nullptr, TLoadCallBack());
  EXPECT_NE(nullptr, dynamic_cast<TSysDirectWrapper*>(base.Get()));
  EXPECT_EQ(nullptr, DefBitmapClass(3, 2, pfY8, TCropBitmap::Class(), nullptr, TLoadCallBack()));
  // Called on its own, the direct factory makes nothing unless a class is named.
  EXPECT_EQ(nullptr, DirectBitmapFactory(3, 2, pfY8, nullptr, nullptr, TLoadCallBack()));

  // Clone keeps class, format, pixels and call-back.
  Ref<TDirectBitmap> src = MakeDirect(3, 2, pfY8);
  src->Pixels8[1][2] = 42;
  // Set after creation, so a call-back found in the copy must have come from Clone.
  src->Callback = log.Callback();
  Ref<TBitmap> copy = src->Clone();
  auto* d = dynamic_cast<TDirectBitmap*>(copy.Get());
  ASSERT_NE(nullptr, d);
  EXPECT_STREQ("TDirectBitmap", d->ClassName());
  EXPECT_EQ(pfY8, d->PixelFormat);
  EXPECT_EQ(42, d->Pixels8[1][2]);
  EXPECT_TRUE(d->Callback == src->Callback);

  // ConvertBitmap: nil format means the source's, a given call-back wins.
  TProgressLog other;
  Ref<TBitmap> conv = ConvertBitmap(src.Get(), pfA8R8G8B8, nullptr, other.Callback());
  auto* sys = dynamic_cast<TSysDirectWrapper*>(conv.Get());
  ASSERT_NE(nullptr, sys);
  // The grey value 42 is expected in the alpha channel, unlike the 24-bit source above, whose
  // pixels arrive with alpha 255.
  EXPECT_EQ(42, sys->Rows32[1][2].A);
  EXPECT_TRUE(sys->Callback == other.Callback());
  EXPECT_EQ(pfY8, ConvertBitmap(src.Get(), nullptr, nullptr, TLoadCallBack())->PixelFormat);
  EXPECT_THROW(ConvertBitmap(nullptr, pfY8, nullptr, TLoadCallBack()), EAssertionFailed);

  // A null format or class sets no condition. A class also matches objects of classes derived from
  // it: TBitmap accepts the direct bitmap, and TSysBitmap accepts the wrapper but not the direct
  // bitmap.
  EXPECT_TRUE(BitmapMatches(src.Get(), nullptr, nullptr));
  EXPECT_TRUE(BitmapMatches(src.Get(), pfY8, TBitmap::Class()));
  EXPECT_FALSE(BitmapMatches(src.Get(), pfA8, nullptr));
  EXPECT_FALSE(BitmapMatches(src.Get(), nullptr, TSysBitmap::Class()));
  EXPECT_TRUE(BitmapMatches(sys, nullptr, TSysBitmap::Class()));
}
