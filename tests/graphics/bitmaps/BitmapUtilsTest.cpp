/*
 * Checks halving, rotation, alpha, grey, blending and tiled drawing on small bitmaps whose right
 * result is known beforehand. The helpers fill a bitmap with a position-dependent pattern or one
 * colour, the routine under test runs, and single bytes or whole pixels are then compared with
 * values computed here. Halving is checked twice over: a few pixels against a filter written out
 * in the test, and the row-by-row halver against repeated halvings of the whole picture. Progress
 * callbacks sit on the destination bitmap, so they have to be set before the halving call.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "foundation/runtime/kxExceptions.h"
#include "graphics/bitmaps/SysBitmapUtils.h"
#include "tests/graphics/BitmapTestUtils.h"

namespace {

// A W × H working bitmap whose byte c of pixel (x, y) is a value that
// differs between neighbours.
Ref<TSysBitmap> Pattern(int32_t W, int32_t H, TPixelFormat* F) {
  // For example, byte 0 of pixel (1, 1) is 41 + 97 = 138, while (0, 1) holds 97 and (1, 0) holds
  // 41, so a swapped axis or a shifted column changes the bytes read.
  Ref<TSysBitmap> b = CreateSysBitmap(W, H, F);
  const int32_t n = F->BytesPerPixel;
  for (int32_t y = 0; y < H; ++y)
    for (int32_t x = 0; x < W; ++x)
      for (int32_t c = 0; c < n; ++c) b->Rows[size_t(y)][x * n + c] = uint8_t((x * 41 + y * 97 + c * 13) % 256);
  return b;
}

// Steps by the bitmap's own bytes per pixel, so the same helper reads 3-byte and 4-byte formats.
uint8_t At(TSysBitmap* B, int32_t X, int32_t Y, int32_t C) {
  return B->Rows[size_t(Y)][X * B->GetBytesPerPixel() + C];
}

// The 1 2 1 filter of channel C with the given three columns and rows.
uint8_t Filtered(TSysBitmap* S, const int32_t Xs[3], const int32_t Ys[3], int32_t C) {
  // The products of the row and column weights add up to 16, hence the shift by 4. The sum is at
  // most 16 · 255 = 4080, and the fraction is dropped, not rounded.
  const int w[3] = {1, 2, 1};
  int sum = 0;
  for (int j = 0; j < 3; ++j)
    for (int i = 0; i < 3; ++i) sum += w[i] * w[j] * At(S, Xs[i], Ys[j], C);
  return uint8_t(sum >> 4);
}

TFColorA C4(uint8_t B, uint8_t G, uint8_t R, uint8_t A) { return TFColorA{B, G, R, A}; }

// Compares the four raw bytes, so alpha counts as much as the colour does.
bool Same(TFColorA A, TFColorA B) { return std::memcmp(&A, &B, 4) == 0; }

// Writes through Rows32 and therefore fixes the format to a 4-byte one.
Ref<TSysBitmap> Filled(int32_t W, int32_t H, TFColorA C) {
  Ref<TSysBitmap> b = CreateSysBitmap(W, H, pfA8R8G8B8);
  for (int32_t y = 0; y < H; ++y)
    for (int32_t x = 0; x < W; ++x) b->Rows32[size_t(y)][x] = C;
  return b;
}

}  // namespace

TEST(BitmapUtils, HalvesWithTheBinomialFilterAndClampedEdges) {
  for (TPixelFormat* f : {pfR8G8B8, pfA8R8G8B8}) {
    SCOPED_TRACE(f->Name.View());
    Ref<TSysBitmap> src = Pattern(5, 5, f);
    // An odd size halves rounded up: (5 + 1) / 2 = 3. Destination (x, y) is centred on source (2x,
    // 2y), so the last row and column need a neighbour at index 5, outside the source.
    Ref<TSysBitmap> dst = CreateSysBitmap(3, 3, f);
    TProgressLog log;
    dst->Callback = log.Callback();
    (f->BytesPerPixel == 3 ? HalveBitmap24 : HalveBitmap32)(src.Get(), dst.Get());
    for (int32_t c = 0; c < f->BytesPerPixel; ++c) {
      // (1, 1): the plain filter around source (2, 2).
      const int32_t inner[3] = {1, 2, 3};
      EXPECT_EQ(Filtered(src.Get(), inner, inner, c), At(dst.Get(), 1, 1, c));
      // (2, 2): around (4, 4), row 4 and column 4 standing in for 5.
      const int32_t edge[3] = {3, 4, 4};
      EXPECT_EQ(Filtered(src.Get(), edge, edge, c), At(dst.Get(), 2, 2, c));
      // (0, 2): column 0 stands in for −1.
      const int32_t left[3] = {0, 0, 1};
      EXPECT_EQ(Filtered(src.Get(), left, edge, c), At(dst.Get(), 0, 2, c));
    }
    // The final progress report has to be exactly 1, after at least one call.
    ASSERT_FALSE(log.Calls.empty());
    EXPECT_EQ(1.0f, log.Calls.back());
  }
}

TEST(BitmapUtils, HalvingAUniformBitmapKeepsItsColour) {
  Ref<TSysBitmap> src = Filled(7, 4, C4(13, 200, 255, 77));
  // Width 7 gives 4 and height 4 gives 2. On a uniform source the filter sums 16 · v and shifts by
  // 4, which returns v exactly, also at the clamped edges; alpha 77 is filtered like a colour.
  Ref<TSysBitmap> dst = CreateSysBitmap(4, 2, pfA8R8G8B8);
  HalveBitmap32(src.Get(), dst.Get());
  for (int32_t y = 0; y < 2; ++y)
    for (int32_t x = 0; x < 4; ++x) EXPECT_TRUE(Same(C4(13, 200, 255, 77), dst->Rows32[size_t(y)][x]));
  // The 24-bit routine refuses 4-byte bitmaps.
  EXPECT_THROW(HalveBitmap24(src.Get(), dst.Get()), EAssertionFailed);
}

TEST(BitmapUtils, HalvingStopsWhenTheCallBackSaysSo) {
  Ref<TSysBitmap> src = Filled(8, 8, C4(9, 9, 9, 9));
  Ref<TSysBitmap> dst = Filled(4, 4, C4(0, 0, 0, 0));
  TProgressLog log;
  log.StopAt = 0;
  dst->Callback = log.Callback();
  HalveBitmap32(src.Get(), dst.Get());
  // One report is made and no more. Pixel (1, 1) still has the alpha 0 it was filled with, where a
  // finished halving would have left 9.
  EXPECT_EQ(1u, log.Calls.size());
  EXPECT_EQ(0, dst->Rows32[1][1].A);
}

TEST(BitmapUtils, RowHalverMakesWhatHalvingTheWholePictureMakes) {
  // Rows pushed one at a time give the bytes of whole-picture halvings, at
  // every parity of width and height, from one row up; rows never pushed
  // count as zero; rows of straight alpha are premultiplied on the way.
  struct Case {
    int32_t W, H, Levels;
    TPixelFormat* Format;
    TPixelFormat* Rows;  // the pushed rows' format; nil: Format
    int32_t Pushed = -1;  // -1: all
  };
  // Width 1 and height 1 exercise clamping on both sides at once, levels 0 is a plain copy, the
  // case with two formats premultiplies, and the last one pushes 7 of 10 rows.
  const Case kCases[] = {{1, 1, 2, pfR8G8B8, nullptr},     {2, 3, 1, pfR8G8B8, nullptr},
                         {7, 5, 3, pfR8G8B8, nullptr},     {16, 9, 2, pfA8R8G8B8, nullptr},
                         {33, 1, 3, pfR8G8B8, nullptr},    {9, 14, 0, pfR8G8B8, nullptr},
                         {13, 11, 2, pfA8r8g8b8, pfA8R8G8B8}, {12, 10, 2, pfR8G8B8, nullptr, 7}};
  for (const Case& c : kCases) {
    const std::string label = std::to_string(c.W) + "x" + std::to_string(c.H) + " levels " + std::to_string(c.Levels);
    Ref<TSysBitmap> source = Pattern(c.W, c.H, c.Rows ? c.Rows : c.Format);
    Ref<TSysBitmap> whole = CreateSysBitmap(c.W, c.H, c.Format);
    // The copy converts to the target format first, so the expected picture is premultiplied
    // before it is halved.
    whole->CopyFrom(source.Get());
    // The length W · 3 fits because the one case with a Pushed count uses a 3-byte format.
    if (c.Pushed >= 0)
      for (int32_t y = c.Pushed; y < c.H; ++y) std::memset(whole->Rows[size_t(y)], 0, size_t(c.W) * 3);
    // The store's way: the whole picture halved again and again.
    Ref<TSysBitmap> want = whole;
    for (int32_t i = 0; i < c.Levels; ++i) {
      // Three levels of 7 × 5 go 4 × 3, 2 × 2, 1 × 1.
      Ref<TSysBitmap> half = CreateSysBitmap((want->Width + 1) / 2, (want->Height + 1) / 2, c.Format);
      (c.Format->BytesPerPixel == 3 ? HalveBitmap24 : HalveBitmap32)(want.Get(), half.Get());
      want = half;
    }
    // The halver writes straight into a bitmap of the final size, so that size must follow the
    // same rounding up at each level.
    Ref<TSysBitmap> got = CreateSysBitmap(want->Width, want->Height, c.Format);
    TRowHalver halver(c.W, c.H, c.Levels, got.Get(), c.Rows);
    // Rows go in from the top in the source's own format, not the target's.
    for (int32_t y = 0; y < (c.Pushed >= 0 ? c.Pushed : c.H); ++y) halver.Push(source->Rows[size_t(y)]);
    // Has to follow the last push: with 7 of 10 rows given, the output rows that depend on the
    // absent ones are complete only after it.
    halver.Finish();
    // The static estimate must cover the working memory plus one row at 4 bytes a pixel.
    EXPECT_LE(halver.WorkBytes() + int64_t(c.W) * 4, TRowHalver::WorkBytesFor(c.W, c.Levels)) << label;
    int differing = 0;
    for (int32_t y = 0; y < want->Height; ++y)
      differing += std::memcmp(got->Rows[size_t(y)], want->Rows[size_t(y)], size_t(want->Width) * c.Format->BytesPerPixel);
    EXPECT_EQ(differing, 0) << label;
  }
}

TEST(BitmapUtils, Rotations) {
  for (TPixelFormat* f : {pfR8G8B8, pfA8R8G8B8}) {
    SCOPED_TRACE(f->Name.View());
    const bool b24 = f->BytesPerPixel == 3;
    // Unequal sides make a mix-up of width and height visible; the rotated bitmaps are 2 × 3.
    Ref<TSysBitmap> src = Pattern(3, 2, f);
    // Clockwise: the top row is the source's first column, bottom up.
    Ref<TSysBitmap> cw = CreateSysBitmap(2, 3, f);
    (b24 ? RotateBitmapCW24 : RotateBitmapCW32)(src.Get(), cw.Get());
    // Counter-clockwise: the top row is the source's last column, top down.
    Ref<TSysBitmap> ccw = CreateSysBitmap(2, 3, f);
    (b24 ? RotateBitmapCCW24 : RotateBitmapCCW32)(src.Get(), ccw.Get());
    for (int32_t y = 0; y < 3; ++y) {
      for (int32_t x = 0; x < 2; ++x) {
        // In general clockwise (x, y) comes from source (y, H − 1 − x), here with H = 2. Pixel (0,
        // 0) thus takes source (0, 1), whose byte 0 is 97.
        EXPECT_EQ(At(src.Get(), y, 1 - x, 0), At(cw.Get(), x, y, 0));
        // Counter-clockwise takes (W − 1 − y, x) with W = 3, so pixel (0, 0) comes from source (2,
        // 0), whose byte 0 is 82.
        EXPECT_EQ(At(src.Get(), 2 - y, x, 0), At(ccw.Get(), x, y, 0));
      }
    }
    // A look at byte 1 shows that more of the pixel moves than its first byte.
    EXPECT_EQ(At(src.Get(), 0, 1, 1), At(cw.Get(), 0, 0, 1));
    EXPECT_EQ(At(src.Get(), 2, 0, 1), At(ccw.Get(), 0, 0, 1));
    EXPECT_THROW((b24 ? RotateBitmapCW24 : RotateBitmapCW32)(src.Get(), src.Get()), EAssertionFailed);

    // 180° of an odd height: the middle row is reversed in place.
    Ref<TSysBitmap> b = Pattern(3, 3, f);
    // The half turn overwrites its argument, so a second identical pattern keeps the values to
    // compare with.
    Ref<TSysBitmap> orig = Pattern(3, 3, f);
    (b24 ? RotateBitmap180_24 : RotateBitmap180_32)(b.Get());
    for (int32_t y = 0; y < 3; ++y)
      for (int32_t x = 0; x < 3; ++x)
        for (int32_t c = 0; c < f->BytesPerPixel; ++c) EXPECT_EQ(At(orig.Get(), 2 - x, 2 - y, c), At(b.Get(), x, y, c));
  }
}

TEST(BitmapUtils, AlphaTestsAndConversions) {
  // No bitmap counts as not opaque, whereas a format without alpha counts as opaque whatever its
  // pixels hold.
  EXPECT_FALSE(IsOpaqueBitmap(nullptr));
  Ref<TSysBitmap> rgb = CreateSysBitmap(2, 2, pfR8G8B8);
  EXPECT_TRUE(IsOpaqueBitmap(rgb.Get()));
  Ref<TSysBitmap> b = Filled(3, 2, C4(0, 0, 0, 255));
  EXPECT_TRUE(IsOpaqueBitmap(b.Get()));
  // The rectangle reaches beyond the 3 × 2 bitmap and is clipped to the single pixel (2, 1). Its
  // alpha of 254 is enough to make the whole bitmap not opaque.
  SetAlphaInRect(b.Get(), Rect(2, 1, 10, 10), 254);
  EXPECT_EQ(254, b->Rows32[1][2].A);
  EXPECT_EQ(255, b->Rows32[0][2].A);
  EXPECT_FALSE(IsOpaqueBitmap(b.Get()));
  // A format of another layout is read through the converter.
  Ref<TSysBitmap> a16 = CreateSysBitmap(1, 1, pfA16R16G16B16);
  EXPECT_FALSE(IsOpaqueBitmap(a16.Get()));

  // Black, red, a near-grey pixel.
  Ref<TSysBitmap> l = Filled(3, 1, C4(0, 0, 0, 0));
  l->Rows32[0][1] = C4(0, 0, 255, 0);
  l->Rows32[0][2] = C4(100, 100, 110, 0);
  // In the three results alpha equals the largest channel: 0, 255 and 110. For the third pixel k /
  // 255³ is about 0.9231, so blue gets 100 + 143.08 and red 110 + 133.85, both cut to 243.
  LuminanceToAlpha(l.Get());
  EXPECT_TRUE(Same(C4(255, 255, 255, 0), l->Rows32[0][0]));
  EXPECT_TRUE(Same(C4(0, 0, 255, 255), l->Rows32[0][1]));
  // k = 245 · 255 · 245: blue 100 + 155k / 255³, red 110 + 145k / 255³.
  EXPECT_TRUE(Same(C4(243, 243, 243, 110), l->Rows32[0][2]));
  Ref<TSysBitmap> premul = CreateSysBitmap(1, 1, pfA8r8g8b8);
  EXPECT_THROW(LuminanceToAlpha(premul.Get()), EAssertionFailed);

  Ref<TSysBitmap> g = Filled(1, 1, C4(10, 20, 60, 201));
  // Alpha 201 becomes 50, a quarter with the fraction dropped.
  MakeGrayDisabledBitmap(g.Get());
  EXPECT_TRUE(Same(C4(30, 30, 30, 50), g->Rows32[0][0]));
  MakeGrayBitmap(nullptr);
  MakeGrayBitmap(rgb.Get());  // not 4 bytes a pixel: left alone
}

TEST(BitmapUtils, AlphaBlendBitmap) {
  struct Case {
    TFColorA Dest, Src, Want;
  } cases[] = {
      {C4(255, 255, 255, 255), C4(255, 255, 255, 128), C4(255, 255, 255, 255)},  // Recip 4113
      {C4(1, 2, 3, 4), C4(200, 200, 200, 0), C4(1, 2, 3, 4)},                   // s 0: Dest stays
      {C4(1, 2, 3, 0), C4(200, 100, 50, 9), C4(200, 100, 50, 9)},                // a 0: Src copied
      {C4(1, 2, 3, 7), C4(200, 100, 50, 255), C4(200, 100, 50, 255)},            // s 255: Src copied
      {C4(0, 0, 0, 255), C4(255, 255, 255, 128), C4(128, 128, 128, 255)},
  };
  for (const Case& c : cases) {
    Ref<TSysBitmap> d = Filled(2, 2, c.Dest);
    Ref<TSysBitmap> s = Filled(2, 2, c.Src);
    // The 5 × 5 area is cut to the one pixel left at (1, 1), so (0, 0) must keep Dest.
    EXPECT_TRUE(AlphaBlendBitmap(d.Get(), 1, 1, 5, 5, s.Get(), 0, 0));
    EXPECT_TRUE(Same(c.Want, d->Rows32[1][1])) << int(d->Rows32[1][1].B) << " " << int(d->Rows32[1][1].A);
    EXPECT_TRUE(Same(c.Dest, d->Rows32[0][0]));
  }
  Ref<TSysBitmap> d = Filled(2, 2, C4(0, 0, 0, 0));
  // Nothing remains to be drawn at column 2 of a bitmap 2 wide, or with width 0, and the answer is
  // false.
  EXPECT_FALSE(AlphaBlendBitmap(d.Get(), 2, 0, 1, 1, d.Get(), 0, 0));
  EXPECT_FALSE(AlphaBlendBitmap(d.Get(), 0, 0, 0, 1, d.Get(), 0, 0));
  // 4113 is 2^20 / 255 = 4112.06 rounded up. White over white gives 255 · 128 + 255 · 127 = 65025;
  // times 4113 / 2^20 that is just above 255, while 4112 would fall just below and truncate to
  // 254.
  EXPECT_EQ(4113, AlphaBlendEntry(255, 128).Recip);
  EXPECT_EQ(255, AlphaBlendEntry(255, 128).OutAlpha);
  EXPECT_EQ(127, AlphaBlendEntry(255, 128).DestWeight);
}

TEST(BitmapUtils, DrawBitmapClippedKeepsThePatternInPlace) {
  // A 3 × 2 tile of distinct colours over a 12 × 10 area from (1, 2).
  Ref<TSysBitmap> tile = CreateSysBitmap(5, 4, pfA8R8G8B8);
  // Blue holds the tile's column and green its row, so a drawn pixel tells where it came from.
  for (int32_t y = 0; y < 4; ++y)
    for (int32_t x = 0; x < 5; ++x) tile->Rows32[size_t(y)][x] = C4(uint8_t(x), uint8_t(y), 1, 255);
  const TRect src = Rect(1, 1, 4, 3), dest = Rect(1, 2, 13, 12);
  Ref<TSysBitmap> whole = Filled(14, 13, C4(0, 0, 0, 0));
  DrawBitmapClipped(whole.Get(), tile.Get(), dest, src, Rect(0, 0, 100, 100));
  Ref<TSysBitmap> clipped = Filled(14, 13, C4(0, 0, 0, 0));
  // The bottom of 20 lies below both the area and the bitmap, so clipping has to respect all three
  // bounds.
  const TRect clip = Rect(5, 3, 9, 20);
  DrawBitmapClipped(clipped.Get(), tile.Get(), dest, src, clip);
  for (int32_t y = 0; y < 13; ++y) {
    for (int32_t x = 0; x < 14; ++x) {
      const bool inDest = x >= 1 && x < 13 && y >= 2 && y < 12;
      const bool inClip = inDest && x >= 5 && x < 9 && y >= 3;
      // The pattern counts from the area's corner, not the clip's. At (5, 3) it gives blue 1 + 4 %
      // 3 = 2 and green 1 + 1 % 2 = 2; a tile restarted at the clip corner would give 1 and 1.
      const TFColorA want = inDest ? C4(uint8_t(1 + (x - 1) % 3), uint8_t(1 + (y - 2) % 2), 1, 255) : C4(0, 0, 0, 0);
      EXPECT_TRUE(Same(want, whole->Rows32[size_t(y)][x])) << x << "," << y;
      EXPECT_TRUE(Same(inClip ? want : C4(0, 0, 0, 0), clipped->Rows32[size_t(y)][x])) << x << "," << y;
    }
  }
  // An empty source rectangle draws nothing; a vast area ends promptly.
  Ref<TSysBitmap> d = Filled(4, 4, C4(0, 0, 0, 0));
  // The first source has width 0, the second a right edge left of its left edge (width −1);
  // neither may be used as a divisor or a step.
  DrawBitmapClipped(d.Get(), tile.Get(), Rect(0, 0, 4, 4), Rect(2, 2, 2, 3), Rect(0, 0, 4, 4));
  TileBitmapRect(d.Get(), tile.Get(), Rect(0, 0, 4, 4), Rect(1, 1, 0, 2), Point(0, 0));
  EXPECT_EQ(0, d->Rows32[0][0].A);
  // The width of this area, 2^32 − 1, does not fit in 32 signed bits, and stepping through it tile
  // by tile would take ages. The bitmap must still be covered to its last pixel.
  DrawBitmapClipped(d.Get(), tile.Get(), Rect(INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX), Rect(0, 0, 1, 1),
                    Rect(INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX));
  EXPECT_EQ(255, d->Rows32[3][3].A);
}
