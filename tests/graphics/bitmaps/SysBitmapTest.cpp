/*
 * Tests bitmaps whose pixels are reached through a table of row pointers: copying and filling with
 * clipping, format conversion, premultiplied alpha and progress calls, then reading, cropping and
 * ownership. A typical test creates a bitmap with CreateSysBitmap, runs one operation and looks at
 * pixels on both sides of the affected area. Untouched pixels are expected to be zero, so these
 * checks rely on new bitmaps starting cleared. Ownership is followed through reference counts and
 * through live object counts compared with a value taken beforehand.
 */
#include <gtest/gtest.h>

#include "foundation/runtime/kxExceptions.h"
#include "graphics/bitmaps/SysBitmap.h"
#include "tests/graphics/BitmapTestUtils.h"

namespace {

// Arguments come in the record's order, blue first: C4(1, 2, 3, 4) has blue 1 and red 3.
TFColorA C4(uint8_t B, uint8_t G, uint8_t R, uint8_t A) { return TFColorA{B, G, R, A}; }

// With false, fully transparent pixels must match in colour too, so a stray write under alpha 0 is
// still noticed.
bool Same(TFColorA A, TFColorA B) { return SameFColorA(A, B, false); }

// A straight "A8R8G8B8" source of W × H pixels of one colour, as a direct
// bitmap (read through GetPixels) or as a working bitmap (read from rows).
Ref<TBitmap> Source(bool Sys, int32_t W, int32_t H, TFColorA Color) {
  if (Sys) {
    Ref<TSysBitmap> b = CreateSysBitmap(W, H, pfA8R8G8B8);
    b->FillRect(Rect(0, 0, W, H), Color);
    return b;
  }
  Ref<TDirectBitmap> b = TDirectBitmap::Create(W, H, pfA8R8G8B8);
  b->FillRect(Rect(0, 0, W, H), Color);
  return b;
}

}  // namespace

TEST(SysBitmap, CopyRectPremultipliesOnRequest) {
  struct Case {
    // Points at the global format pointer, which is read only when the case runs.
    TPixelFormat** Dest;
    int32_t Premultiply;
    std::vector<uint8_t> Want;
  } cases[] = {
      {&pfA8R8G8B8, 256, {127, 127, 127, 128}},
      {&pfA8R8G8B8, 255, {128, 128, 128, 128}},
      {&pfA8R8G8B8, 0, {255, 255, 255, 128}},
      {&pfR8G8B8, 256, {255, 255, 255}},  // no alpha: no effect
      {&pfR8G8B8, 255, {255, 255, 255}},
  };
  for (bool sys : {false, true}) {
    Ref<TBitmap> src = Source(sys, 3, 2, C4(255, 255, 255, 128));
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << sys << " " << (*c.Dest)->Name.View() << " " << c.Premultiply);
      Ref<TSysBitmap> dest = CreateSysBitmap(3, 2, *c.Dest);
      dest->CopyRect(Rect(0, 0, 3, 2), src.Get(), Point(0, 0), c.Premultiply);
      const size_t n = c.Want.size();
      // Looks at pixel 2 of row 1, the last one copied, so a copy that ends a row or a pixel early
      // fails.
      EXPECT_EQ(c.Want, std::vector<uint8_t>(dest->Rows[1] + 2 * n, dest->Rows[1] + 3 * n));
    }
  }
}

TEST(SysBitmap, CopyRectConvertsAndClips) {
  // From another working bitmap of a different format, straight from its
  // rows; and from a view of it, clipped at the destination's edge.
  Ref<TSysBitmap> rgb = CreateSysBitmap(4, 4, pfR8G8B8);
  rgb->Rows24[2][3] = TFColor{1, 2, 3};
  Ref<TSysBitmap> dest = CreateSysBitmap(3, 3, pfA8R8G8B8);
  // Clipping the left and top edges by one moves the source origin along: destination (x, y) reads
  // source (x + 1, y + 1), so the marked pixel (3, 2) lands at (2, 1). The source has no alpha, so
  // the copy fills in 255.
  dest->CopyRect(Rect(-1, -1, 3, 3), rgb.Get(), Point(0, 0), 0);
  EXPECT_TRUE(Same(C4(1, 2, 3, 255), dest->Rows32[1][2]));
  EXPECT_EQ(255, dest->Rows32[0][0].A);

  // Same format from a direct bitmap goes straight into the rows.
  Ref<TDirectBitmap> grey = TDirectBitmap::Create(2, 1, pfY8);
  grey->Pixels8[0][1] = 77;
  Ref<TSysBitmap> g = CreateSysBitmap(3, 1, pfY8);
  // The rectangle starts at x = 1, so source pixel 1 goes to x = 2 and x = 0 stays zero. Mode 256
  // has no effect on a format without alpha.
  g->CopyRect(Rect(1, 0, 3, 1), grey.Get(), Point(0, 0), 256);
  EXPECT_EQ(0, g->Rows8[0][0]);
  EXPECT_EQ(77, g->Rows8[0][2]);

  // CopyFrom copies the whole source; converting Y8 into R8G8B8 repeats grey.
  Ref<TSysBitmap> c = CreateSysBitmap(2, 1, pfR8G8B8);
  c->CopyFrom(grey.Get());
  EXPECT_EQ(77, c->Rows24[0][1].G);
}

TEST(SysBitmap, InvalidPremultiplyIsAnAssertion) {
  Ref<TSysBitmap> b = CreateSysBitmap(2, 2, pfA8R8G8B8);
  // Only 0, 255 and 256 are accepted modes; 254 and 257 are their nearest neighbours outside that
  // set.
  for (int32_t mode : {1, -1, 254, 257}) {
    try {
      b->CopyRect(Rect(0, 0, 2, 2), b.Get(), Point(0, 0), mode);
      ADD_FAILURE() << mode;
    } catch (const EAssertionFailed& e) {
      EXPECT_EQ(u"Invalid APremultiply parameter Value", e.Message());
    }
  }
}

TEST(SysBitmap, CopyRectReportsProgressAndStops) {
  Ref<TBitmap> src = Source(false, 2, 4, C4(9, 9, 9, 9));
  TProgressLog log;
  Ref<TSysBitmap> dest = CreateSysBitmap(2, 4, pfA8R8G8B8);
  dest->Callback = log.Callback();
  // Each row is preceded by a call with the fraction done so far, y / 4 here, and a last call
  // reports 1.0.
  dest->CopyRect(Rect(0, 0, 2, 4), src.Get(), Point(0, 0), 0);
  EXPECT_EQ((std::vector<float>{0.0f, 0.25f, 0.5f, 0.75f, 1.0f}), log.Calls);

  // Stopped at the first call: nothing copied, 1.0 still reported.
  TProgressLog stop;
  stop.StopAt = 0;
  Ref<TSysBitmap> untouched = CreateSysBitmap(2, 4, pfA8R8G8B8);
  untouched->Callback = stop.Callback();
  untouched->CopyRect(Rect(0, 0, 2, 4), src.Get(), Point(0, 0), 0);
  EXPECT_EQ((std::vector<float>{0.0f, 1.0f}), stop.Calls);
  for (int y = 0; y < 4; ++y) EXPECT_TRUE(Same(ColorANone, untouched->Rows32[y][1]));

  // Stopped at the third call: two rows copied.
  TProgressLog partial;
  // StopAt counts calls from zero. The calls for 0.0 and 0.25 let rows 0 and 1 through; the one
  // for 0.5 stops the copy before row 2.
  partial.StopAt = 2;
  Ref<TSysBitmap> half = CreateSysBitmap(2, 4, pfA8R8G8B8);
  half->Callback = partial.Callback();
  half->CopyRect(Rect(0, 0, 2, 4), src.Get(), Point(0, 0), 0);
  EXPECT_EQ(9, half->Rows32[1][0].A);
  EXPECT_EQ(0, half->Rows32[2][0].A);

  // Nothing left after clipping: no progress at all.
  TProgressLog none;
  dest->Callback = none.Callback();
  // The rectangle begins at x = 5, beyond the destination's width of 2.
  dest->CopyRect(Rect(5, 0, 7, 4), src.Get(), Point(0, 0), 0);
  EXPECT_TRUE(none.Calls.empty());
}

TEST(SysBitmap, FillRectConvertsTheColourOnce) {
  // Premultiplied with c · A shr 8, over a row longer than one pattern
  // (3072 div 4 = 768 pixels) so that the pattern is copied repeatedly.
  TProgressLog log;
  Ref<TSysBitmap> b = CreateSysBitmap(2000, 3, pfA8r8g8b8);
  b->Callback = log.Callback();
  // Clipping leaves x from 0 to 1998 in rows 1 and 2, and 1999 pixels take two full patterns of
  // 768 and a rest of 463. Column 1999 and row 0 lie just outside and must stay zero. Unlike
  // CopyRect, a fill reports only the final 1.0.
  b->FillRect(Rect(-10, 1, 1999, 50), C4(255, 255, 255, 128));
  EXPECT_EQ((std::vector<float>{1.0f}), log.Calls);
  for (int x = 0; x < 1999; ++x) ASSERT_TRUE(Same(C4(127, 127, 127, 128), b->Rows32[2][x])) << x;
  EXPECT_TRUE(Same(ColorANone, b->Rows32[2][1999]));
  EXPECT_TRUE(Same(ColorANone, b->Rows32[0][5]));

  // Other layouts: 16-bit through the bit converter, 24-bit odd widths.
  Ref<TSysBitmap> w = CreateSysBitmap(1030, 1, pfR5G6B5);
  // Full red and blue without green gives 31 shl 11 + 31 = 0xF81F.
  w->FillRect(Rect(0, 0, 1030, 1), C4(0xFF, 0, 0xFF, 255));
  EXPECT_EQ(0xF81F, w->Rows16[0][1029]);
  Ref<TSysBitmap> t = CreateSysBitmap(1025, 1, pfR8G8B8);
  // Alpha 0 does not suppress the fill: the format has no alpha, so the colour is written as it
  // stands.
  t->FillRect(Rect(3, 0, 1025, 1), C4(1, 2, 3, 0));
  EXPECT_EQ(3, t->Rows24[0][1024].R);
  EXPECT_EQ(0, t->Rows24[0][2].R);

  // Nothing to fill: no progress call.
  TProgressLog none;
  b->Callback = none.Callback();
  // Right and bottom are smaller than left and top, which counts as empty and not as an error.
  b->FillRect(Rect(5, 5, 1, 1), C4(1, 1, 1, 1));
  EXPECT_TRUE(none.Calls.empty());
}

TEST(SysBitmap, GetPixelsClipsToBufferAndRow) {
  Ref<TSysBitmap> b = CreateSysBitmap(4, 2, pfR8G8B8);
  b->Rows24[1][3] = TFColor{7, 8, 9};
  std::vector<uint8_t> buf(8, 0xEE);
  // From x = 2 the row has two pixels left, and the 7 bytes after offset 1 also hold two whole
  // pixels. The 6 bytes written end at index 6, so index 7 keeps its filler.
  EXPECT_EQ(6, b->GetPixels(buf, 1, 2, 1, 10));  // two pixels fit the buffer and the row
  EXPECT_EQ(9, buf[6]);
  EXPECT_EQ(0xEE, buf[7]);
  // An offset equal to the buffer's length leaves no room and reads nothing, without an exception.
  EXPECT_EQ(0, b->GetPixels(buf, 8, 0, 0, 1));
  std::vector<TFColor> colors(2);
  // In the typed reads the offset counts colours, not bytes, so the pixel goes to colors[1].
  b->GetPixels24(colors, 1, 3, 1, 1);
  EXPECT_EQ(8, colors[1].G);
  std::vector<TFColorA> quads(1);
  // A typed read must match the pixel size; 32-bit colours from a 24-bit bitmap are refused, not
  // converted.
  EXPECT_THROW(b->GetPixels32(quads, 0, 0, 0, 1), EAssertionFailed);
  EXPECT_EQ(3, b->GetBytesPerPixel());
}

TEST(SysBitmap, PremultiplyRows) {
  struct Case {
    // Both roundings must keep opaque pixels exact, although 200 · 255 shr 8 alone would give 199.
    // At alpha 1 they part: 255 · 1 shr 8 is 0, while 255 · 1 / 255 is 1.
    TFColorA In, Shr8, Div255;
  } cases[] = {
      {C4(255, 255, 255, 128), C4(127, 127, 127, 128), C4(128, 128, 128, 128)},
      {C4(200, 100, 50, 255), C4(200, 100, 50, 255), C4(200, 100, 50, 255)},
      {C4(200, 100, 50, 0), ColorANone, ColorANone},
      {C4(255, 1, 0, 1), C4(0, 0, 0, 1), C4(1, 0, 0, 1)},
  };
  for (const Case& c : cases) {
    TFColorA a = c.In, b = c.In;
    PremultiplyRowShr8(&a, 1);
    PremultiplyRowDiv255(&b, 1);
    EXPECT_TRUE(Same(c.Shr8, a));
    EXPECT_TRUE(Same(c.Div255, b));
  }
}

TEST(SysBitmap, CropViews) {
  Ref<TSysBitmap> src = CreateSysBitmap(10, 8, pfA8R8G8B8);
  src->Rows32[5][7] = C4(1, 2, 3, 4);
  // The rectangle is cut to the 10 × 8 source, which leaves 4 × 4. The view shares the source's
  // memory: source pixel (7, 5) appears at (1, 1), and each row starts 6 pixels of 4 bytes, or 24
  // bytes, further in.
  Ref<TCropBitmap> crop = TCropBitmap::Create(Rect(6, 4, 20, 20), src.Get(), false);
  EXPECT_EQ(4, crop->Width);
  EXPECT_EQ(4, crop->Height);
  EXPECT_EQ(pfA8R8G8B8, crop->PixelFormat);
  EXPECT_EQ(src->Pitch, crop->Pitch);
  EXPECT_TRUE(Same(C4(1, 2, 3, 4), crop->Rows32[1][1]));
  EXPECT_EQ(src->Rows[4] + 24, crop->Rows[0]);
  EXPECT_EQ(nullptr, crop->Clone());
  try {
    // Left equals the source's width, so no column remains after clipping.
    TCropBitmap::Create(Rect(10, 0, 12, 5), src.Get(), false);
    ADD_FAILURE();
  } catch (const EAssertionFailed& e) {
    EXPECT_EQ(u"TCropBitmap.Create - Bitmap is Empty", e.Message());
  }
  // A view that owns its source frees it with itself.
  const int before = CountLive("TSysDirectWrapper");
  Ref<TSysBitmap> owned = CreateSysBitmap(3, 3, pfY8);
  // Detach gives up the local reference, leaving the view as the only owner; releasing the view
  // must therefore bring the count back.
  Ref<TCropBitmap> owner = TCropBitmap::Create(Rect(1, 1, 3, 3), owned.Detach(), true);
  EXPECT_EQ(before + 1, CountLive("TSysDirectWrapper"));
  owner = nullptr;
  EXPECT_EQ(before, CountLive("TSysDirectWrapper"));
}

TEST(SysBitmap, CreateSysBitmapWrapsAnOwnedDirectBitmap) {
  const int wrappers = CountLive("TSysDirectWrapper"), directs = CountLive("TDirectBitmap");
  Ref<TSysBitmap> b = CreateSysBitmap(10, 10, pfR8G8B8);
  auto* w = dynamic_cast<TSysDirectWrapper*>(b.Get());
  ASSERT_NE(nullptr, w);
  // The wrapper reports a pitch of 0, so rows must be reached through Rows and not by stepping
  // from the first one.
  EXPECT_EQ(0, w->Pitch);
  EXPECT_TRUE(w->Owns);
  ASSERT_NE(nullptr, w->Direct);
  for (int y = 0; y < 10; ++y) EXPECT_EQ(w->Direct->PixelAddress(0, y), w->Rows[size_t(y)]);
  // Only the typed row table that fits the pixel size is set.
  EXPECT_TRUE(w->Rows24);
  EXPECT_FALSE(w->Rows32);
  EXPECT_EQ(wrappers + 1, CountLive("TSysDirectWrapper"));
  EXPECT_EQ(directs + 1, CountLive("TDirectBitmap"));
  b = nullptr;
  EXPECT_EQ(wrappers, CountLive("TSysDirectWrapper"));
  EXPECT_EQ(directs, CountLive("TDirectBitmap"));

  // The lambda returns the assertion text, so a call that does not throw fails the comparison as
  // well.
  EXPECT_EQ(u"TSysDirectWrapper.Create - Bitmap not Assigned", [] {
    try {
      TSysDirectWrapper::Create(nullptr, true);
    } catch (const EAssertionFailed& e) {
      return e.Message();
    }
    return std::u16string();
  }());
  // A wrapper that does not own the bitmap leaves it alive.
  Ref<TDirectBitmap> d = TDirectBitmap::Create(2, 2, pfY8);
  // The unnamed wrapper is gone at the end of this statement, before the count is read.
  TSysDirectWrapper::Create(d.Get(), false);
  EXPECT_EQ(1, d->RefCount());
  EXPECT_EQ(5, CreateSysBitmapOfSize(Point(5, 6), pfY8)->Width);
}

TEST(SysBitmap, CreateChecksRows) {
  TScanLines rows(2);
  // Three lines are asked for but two row pointers given; the next call has matching rows and a
  // negative width.
  EXPECT_THROW(TSysBitmap::Create(Point(1, 3), pfY8, rows, 0), EAssertionFailed);
  EXPECT_THROW(TSysBitmap::Create(Point(-1, 2), pfY8, rows, 0), EAssertionFailed);
  uint8_t a[4] = {}, b[4] = {};
  // The bitmap writes straight into a and b, which must outlive it. Pixel (1, 1) covers bytes 2
  // and 3 of b, low byte first.
  Ref<TSysBitmap> s = TSysBitmap::Create(Point(2, 2), pfR5G6B5, TScanLines{a, b}, 4);
  EXPECT_TRUE(s->Rows16);
  EXPECT_FALSE(s->Rows8);
  s->Rows16[1][1] = 0xABCD;
  EXPECT_EQ(0xCD, b[2]);
  // A reference view answers its source unowned.
  Ref<TRefBitmap> r = TRefBitmap::Create(Point(2, 2), pfR5G6B5, TScanLines{a, b}, 4, s.Get(), false);
  EXPECT_EQ(s.Get(), r->Source);
  r = nullptr;
  EXPECT_EQ(1, s->RefCount());
}
