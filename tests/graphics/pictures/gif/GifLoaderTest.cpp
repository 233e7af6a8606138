// The GIF picture loader: still pictures, the frames atlas with its
// disposal rules, frame times and tag, and the refusals.
#include <gtest/gtest.h>

#include "graphics/pictures/gif/SysGifLoader.h"
#include "graphics/pictures/kvImageTags.h"
#include "tests/graphics/BitmapTestUtils.h"
#include "tests/common/GifTestSupport.h"

using namespace giftest;

namespace {

Ref<TBitmapStore> Open(const Bytes& file, const String& name) {
  Ref<TMemoryStream> stream = StreamOf(file);
  return LoadBitmapStore(stream.Get(), name, false, TLevelProcFactory());
}

TDirectBitmap* Level0(TBitmapStore* store) {
  auto* wrapper = dynamic_cast<TWrapperBitmapStore*>(store);
  EXPECT_TRUE(wrapper);
  auto* direct = dynamic_cast<TDirectBitmap*>(wrapper->Bitmap);
  EXPECT_TRUE(direct);
  return direct;
}

bool Same(TFColorA a, TFColorA b) { return a.B == b.B && a.G == b.G && a.R == b.R && a.A == b.A; }
// A pixel of a frame's transparent index keeps its palette colour with
// alpha 0.
TFColorA Hole() { return TFColorA{PalB(0), PalG(0), PalR(0), 0}; }
TFColorA Pal(int i) { return TFColorA{PalB(i), PalG(i), PalR(i), 255}; }

// Index 0 is transparent in every frame below (through its control block).
const int kClear = 0;

}  // namespace

TEST(GifLoader, FrameTimesGiveTimingsDurationAndAverage) {
  Bytes file = Concat({Header(1, 1), Netscape(3), Gce(0, 10), Image(0, 0, 1, 1, {1}), Gce(0, 0),
                       Image(0, 0, 1, 1, {2}), Gce(0, 5), Image(0, 0, 1, 1, {3}), kTrailer});
  Ref<TBitmapStore> store = Open(file, u"a.gif|framesatlas");
  ASSERT_TRUE(store);
  TTilesTag* tag = TBitmapStore::FindTag<TTilesTag>(store.Get());
  ASSERT_TRUE(tag);
  EXPECT_EQ(tag->Timings.View(), "100,50,50");
  EXPECT_EQ(tag->Duration, 200);
  EXPECT_EQ(tag->AverageDelay, 66);
  EXPECT_EQ(tag->Columns, 3);
  EXPECT_EQ(tag->FrameCount, 3);
  EXPECT_EQ(tag->Rows, 1);
  EXPECT_EQ(tag->CellWidth, 1);
  EXPECT_EQ(tag->CellHeight, 1);
  EXPECT_EQ(tag->LoopCount, 3);
  TDirectBitmap* atlas = Level0(store.Get());
  EXPECT_EQ(atlas->Width, 3);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(Same(atlas->Pixels32[0][size_t(i)], Pal(i + 1)));
}

TEST(GifLoader, DurationSaturatesInsteadOfOverflowing) {
  Bytes file = Concat({Header(1, 1), Netscape(0)});
  const Bytes frame = Concat({Gce(0, 65535), Image(0, 0, 1, 1, {1})});
  file.reserve(file.size() + 4000 * frame.size() + 1);
  for (int i = 0; i < 4000; ++i) file.insert(file.end(), frame.begin(), frame.end());
  Ref<TBitmapStore> store = Open(Concat({file, kTrailer}), u"a.gif|framesatlas");
  ASSERT_TRUE(store);
  TTilesTag* tag = TBitmapStore::FindTag<TTilesTag>(store.Get());
  ASSERT_TRUE(tag);
  EXPECT_EQ(tag->FrameCount, 4000);
  EXPECT_EQ(tag->Duration, INT32_MAX);
  EXPECT_EQ(tag->AverageDelay, INT32_MAX / 4000);
}

TEST(GifLoader, DisposalRulesFillTransparentPixels) {
  // A 2 × 1 screen; frame 0 paints both pixels, the later frames paint only
  // pixel 1 (pixel 0 stays transparent and is filled by the rules).
  struct Case {
    const char* Name;
    std::vector<int> Disposals;  // of frames 0 .. n-2
    TFColorA LastPixel0;         // pixel 0 of the last cell
  } cases[] = {
      {"none", {0}, Pal(1)},
      {"keep", {1}, Pal(1)},
      {"background over the whole screen", {2}, Hole()},
      {"previous after only disposal 0", {0, 3}, Hole()},
      {"keep then previous", {1, 3}, Pal(1)},
  };
  for (const Case& c : cases) {
    Bytes file = Concat({Header(2, 1), Netscape(0), Gce(c.Disposals[0], 1, kClear), Image(0, 0, 2, 1, {1, 1})});
    for (size_t i = 1; i < c.Disposals.size(); ++i)
      file = Concat({file, Gce(c.Disposals[i], 1, kClear), Image(0, 0, 2, 1, {kClear, 2})});
    file = Concat({file, Gce(0, 1, kClear), Image(0, 0, 2, 1, {kClear, 3}), kTrailer});
    Ref<TBitmapStore> store = Open(file, u"d.gif|framesatlas");
    ASSERT_TRUE(store) << c.Name;
    TDirectBitmap* atlas = Level0(store.Get());
    const size_t last = c.Disposals.size();
    EXPECT_TRUE(Same(atlas->Pixels32[0][2 * last], c.LastPixel0)) << c.Name;
    EXPECT_TRUE(Same(atlas->Pixels32[0][2 * last + 1], Pal(3))) << c.Name;
  }
}

TEST(GifLoader, DisposalBackgroundKeepsOutsideThePreviousRectangle) {
  // Frame 0 covers a 3 × 1 screen, frame 1 only its middle pixel with
  // disposal 2; frame 2 is fully transparent.
  Bytes file = Concat({Header(3, 1), Netscape(0), Gce(0, 1, kClear), Image(0, 0, 3, 1, {1, 1, 1}),
                       Gce(2, 1, kClear), Image(1, 0, 1, 1, {2}), Gce(0, 1, kClear),
                       Image(0, 0, 3, 1, {kClear, kClear, kClear}), kTrailer});
  Ref<TBitmapStore> store = Open(file, u"d.gif|framesatlas");
  ASSERT_TRUE(store);
  TDirectBitmap* atlas = Level0(store.Get());
  EXPECT_TRUE(Same(atlas->Pixels32[0][4], Pal(2)));  // cell 1 composes frame 0 around frame 1
  EXPECT_TRUE(Same(atlas->Pixels32[0][6], Pal(1)));
  EXPECT_TRUE(Same(atlas->Pixels32[0][7], Hole()));
  EXPECT_TRUE(Same(atlas->Pixels32[0][8], Pal(1)));
}

TEST(GifLoader, FrameWithoutControlBlockInheritsDelayAndDisposal) {
  Bytes file = Concat({Header(1, 1), Netscape(0), Gce(0, 1), Image(0, 0, 1, 1, {1}), Gce(2, 7),
                       Image(0, 0, 1, 1, {2}), Image(0, 0, 1, 1, {kClear}), kTrailer});
  Ref<TBitmapStore> store = Open(file, u"i.gif|framesatlas");
  ASSERT_TRUE(store);
  TTilesTag* tag = TBitmapStore::FindTag<TTilesTag>(store.Get());
  ASSERT_TRUE(tag);
  EXPECT_EQ(tag->Timings.View(), "10,70,70");
  // Frame 2 has no control block: background index 0 makes nothing
  // transparent, so its pixel is index 0's colour.
  EXPECT_TRUE(Same(Level0(store.Get())->Pixels32[0][2], Pal(0)));
}

TEST(GifLoader, AtlasStopsAtThePixelCap) {
  Bytes file = Concat({Header(100, 100), Netscape(0)});
  const Bytes frame = Image(0, 0, 1, 1, {1}, 2);
  file.reserve(file.size() + 10000 * frame.size() + 1);
  for (int i = 0; i < 10000; ++i) file.insert(file.end(), frame.begin(), frame.end());
  file.push_back(';');
  Ref<TBitmapStore> store = Open(file, u"big.gif|framesatlas");
  ASSERT_TRUE(store);
  TTilesTag* tag = TBitmapStore::FindTag<TTilesTag>(store.Get());
  ASSERT_TRUE(tag);
  EXPECT_EQ(tag->FrameCount, 5242);
  EXPECT_EQ(store->Params.Size.X, 524200);
  EXPECT_EQ(store->Params.Size.Y, 100);
}

TEST(GifLoader, StillRequestsGiveTheFirstImage) {
  const Bytes animated = Concat({Header(10, 8), Netscape(0), Image(2, 3, 4, 2, Filled(8, 1)),
                                 Image(0, 0, 10, 8, Filled(80, 2)), kTrailer});
  for (const char16_t* name : {u"a.gif", u"a.gif_first_frame"}) {
    Ref<TBitmapStore> store = Open(animated, name);
    ASSERT_TRUE(store);
    EXPECT_EQ(store->Params.Size, (TPoint{4, 2}));
    EXPECT_FALSE(TBitmapStore::FindTag<TTilesTag>(store.Get()));
    EXPECT_EQ(store->Params.Name, String(name));
  }
}

TEST(GifLoader, SingleImageAtlasNeedsTheLoopBlock) {
  const Bytes image = Image(2, 3, 4, 2, Filled(8, 1));
  // A control block after the only image does not change its delay.
  Ref<TBitmapStore> withBlock =
      Open(Concat({Header(10, 8), Netscape(0), Gce(0, 3), image, Gce(0, 99), kTrailer}), u"a.gif|framesatlas");
  ASSERT_TRUE(withBlock);
  EXPECT_EQ(withBlock->Params.Size, (TPoint{10, 8}));
  TTilesTag* tag = TBitmapStore::FindTag<TTilesTag>(withBlock.Get());
  ASSERT_TRUE(tag);
  EXPECT_EQ(tag->FrameCount, 1);
  EXPECT_EQ(tag->Timings.View(), "30");
  EXPECT_TRUE(Same(Level0(withBlock.Get())->Pixels32[3][2], Pal(1)));
  EXPECT_TRUE(Same(Level0(withBlock.Get())->Pixels32[0][0], ColorANone));

  Ref<TBitmapStore> without = Open(Concat({Header(10, 8), image, kTrailer}), u"a.gif|framesatlas");
  ASSERT_TRUE(without);
  EXPECT_EQ(without->Params.Size, (TPoint{4, 2}));
  EXPECT_FALSE(TBitmapStore::FindTag<TTilesTag>(without.Get()));
}

TEST(GifLoader, FrameReachingPastTheScreenStaysInItsCell) {
  // A 2 × 2 screen; frame 1 is 3 × 3 at (1, 1): only its top-left pixel is
  // on the screen, nothing of it reaches cell 2.
  Bytes file = Concat({Header(2, 2), Netscape(0), Gce(0, 1, kClear), Image(0, 0, 1, 1, {1}), Gce(0, 1, kClear),
                       Image(1, 1, 3, 3, Filled(9, 2)), Gce(0, 1, kClear), Image(0, 0, 1, 1, {kClear}),
                       Image(5, 0, 1, 1, {3}), kTrailer});
  Ref<TBitmapStore> store = Open(file, u"s.gif|framesatlas");
  ASSERT_TRUE(store);
  TDirectBitmap* atlas = Level0(store.Get());
  ASSERT_EQ(atlas->Width, 8);
  EXPECT_TRUE(Same(atlas->Pixels32[1][3], Pal(2)));  // cell 1, pixel (1, 1)
  EXPECT_TRUE(Same(atlas->Pixels32[0][4], Pal(1)));  // cell 2 took cell 1's pixels only
  EXPECT_TRUE(Same(atlas->Pixels32[1][4], ColorANone));
  EXPECT_TRUE(Same(atlas->Pixels32[1][5], Pal(2)));
  EXPECT_TRUE(Same(atlas->Pixels32[0][6], Pal(1)));  // cell 3: frame 3 lies off the screen
}

TEST(GifLoader, RefusalsLeaveTheStreamWithTheCaller) {
  struct Case {
    const char* Name;
    Bytes File;
    const char16_t* FileName;
  } cases[] = {
      {"not a GIF", Bytes{'P', 'N', 'G', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, u"x.gif"},
      {"no image", Concat({Header(1, 1), kTrailer}), u"x.gif"},
      {"truncated header", Bytes{'G', 'I', 'F', '8', '9', 'a', 1, 0}, u"x.gif"},
      {"image too large", Concat({Header(1, 1), Descriptor(0, 0, 65535, 65535), ImageData(2, {{5, 3}}), kTrailer}),
       u"x.gif"},
      {"screen too large",
       Concat({Header(65535, 65535), Netscape(0), Image(0, 0, 1, 1, {1}), Image(0, 0, 1, 1, {1}), kTrailer}),
       u"x.gif|framesatlas"},
      // Just above the GIF limit (2^27 pixels): a decode would need over
      // 640 MiB for a few bytes of file.
      {"image above the GIF limit",
       Concat({Header(1, 1), Descriptor(0, 0, 11586, 11586), ImageData(2, {{5, 3}}), kTrailer}), u"x.gif"},
      {"screen above the GIF limit",
       Concat({Header(11586, 11586), Netscape(0), Image(0, 0, 1, 1, {1}), Image(0, 0, 1, 1, {1}), kTrailer}),
       u"x.gif|framesatlas"},
      // Just above the atlas's own bound: one cell would hold over 200 MiB.
      {"screen above the atlas bound",
       Concat({Header(7241, 7241), Netscape(0), Image(0, 0, 1, 1, {1}), Image(0, 0, 1, 1, {1}), kTrailer}),
       u"x.gif|framesatlas"},
  };
  for (const Case& c : cases) {
    Ref<TMemoryStream> stream = StreamOf(c.File);
    Ref<TBitmapStore> store = LoadGifStore(stream.Get(), c.FileName, true, TLevelProcFactory(),
                                           String(c.FileName).ends_with(u"atlas"));
    EXPECT_FALSE(store) << c.Name;
    EXPECT_EQ(stream->RefCount(), 1) << c.Name;  // not freed
  }
}

TEST(GifLoader, AtlasFrameAboveTheAtlasBoundEndsTheAtlas) {
  // Frame 1 would be cropped to the 2 x 1 screen, but decoding it first
  // would take over 200 MiB: it is refused, and the atlas ends before it.
  const int before = CountLive("TDirectBitmap");
  Ref<TBitmapStore> store =
      Open(Concat({Header(2, 1), Netscape(0), Image(0, 0, 2, 1, {1, 2}), Descriptor(0, 0, 7241, 7241),
                   ImageData(2, {{5, 3}}), Image(0, 0, 2, 1, {3, 3}), kTrailer}),
           u"f.gif|framesatlas");
  ASSERT_TRUE(store);
  TTilesTag* tag = TBitmapStore::FindTag<TTilesTag>(store.Get());
  ASSERT_TRUE(tag);
  EXPECT_EQ(tag->FrameCount, 1);
  EXPECT_EQ(store->Params.Size, (TPoint{2, 1}));
  // Below the bound the same frame is decoded and cropped to its cell.
  store = Open(Concat({Header(2, 1), Netscape(0), Image(0, 0, 2, 1, {1, 2}), Descriptor(0, 0, 64, 64),
                       ImageData(2, {{5, 3}}), Image(0, 0, 2, 1, {3, 3}), kTrailer}),
               u"f.gif|framesatlas");
  ASSERT_TRUE(store);
  EXPECT_EQ(TBitmapStore::FindTag<TTilesTag>(store.Get())->FrameCount, 3);
  store = nullptr;
  EXPECT_EQ(CountLive("TDirectBitmap"), before);
}

TEST(GifLoader, LargeFirstImageWithShortDataGivesATransparentCell) {
  // A 50439 x 1280 first image (within the GIF limit) on a 1031 x 16 screen
  // whose data end after two codes: the whole image is transparent, cropped
  // to its cell, and the next frame follows it. The image's memory is
  // written once, not built row by row and cleared first.
  Ref<TBitmapStore> store =
      Open(Concat({Header(1031, 16), Netscape(0), Descriptor(0, 0, 50439, 1280), ImageData(8, {{256, 9}, {1, 9}}),
                   Image(1, 2, 2, 1, {3, 4}), kTrailer}),
           u"s.gif|framesatlas");
  ASSERT_TRUE(store);
  TTilesTag* tag = TBitmapStore::FindTag<TTilesTag>(store.Get());
  ASSERT_TRUE(tag);
  EXPECT_EQ(tag->FrameCount, 2);
  TDirectBitmap* atlas = Level0(store.Get());
  ASSERT_EQ(atlas->Size(), (TPoint{2062, 16}));
  int opaque = 0;
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 2062; ++x) {
      const TFColorA p = atlas->Pixels32[size_t(y)][size_t(x)];
      if (Same(p, ColorANone)) continue;
      ++opaque;
      EXPECT_TRUE(Same(p, Pal(x == 1032 ? 3 : 4)) && y == 2 && (x == 1032 || x == 1033)) << x << "," << y;
    }
  EXPECT_EQ(opaque, 2);
}

TEST(GifLoader, ZeroWidthScreenFailsInAtlasModeWithoutLeaks) {
  const int before = CountLive("TDirectBitmap");
  const int records = CountLive("TImgStore");
  Bytes file = Concat({Header(0, 4), Netscape(0), Image(0, 0, 1, 1, {1}), Image(0, 0, 1, 1, {2}), kTrailer});
  Ref<TMemoryStream> stream = StreamOf(file);
  EXPECT_THROW(LoadGifFramesAtlas(stream.Get(), u"z.gif", false, TLevelProcFactory()), EAssertionFailed);
  EXPECT_EQ(CountLive("TDirectBitmap"), before);
  EXPECT_EQ(CountLive("TImgStore"), records);
  EXPECT_EQ(CountLive("TFPReaderGif"), 0);
}

TEST(GifLoader, OwnedStreamIsFreedWithAStore) {
  Ref<TMemoryStream> stream = StreamOf(Concat({Header(1, 1), Image(0, 0, 1, 1, {1}), kTrailer}));
  AddRef(stream.Get());
  Ref<TBitmapStore> store = LoadBitmapStore(stream.Get(), u"o.gif", true, TLevelProcFactory());
  ASSERT_TRUE(store);
  EXPECT_EQ(stream->RefCount(), 1);
}

TEST(GifLoader, AtlasHoldsTheFramesReadWhateverTheSkimFound) {
  // The atlas is made for the images a skim of the file finds, and frames
  // are decoded straight into their cells; it must end up holding the
  // frames the reader takes. An image whose data end at once is skipped by
  // the skim but read (transparent, so it shows the cell before it); an
  // image without pixels is counted by the skim but ends the atlas.
  const Bytes two = Concat({Header(2, 1), Netscape(0), Image(0, 0, 2, 1, {1, 2}), Image(0, 0, 2, 1, {3, 4})});
  struct Case {
    const char* Name;
    Bytes File;
    std::vector<int> Cells;  // the palette index of each pixel, cell after cell
  } cases[] = {
      {"data end at once", Concat({two, Descriptor(0, 0, 2, 1)}), {1, 2, 3, 4, 3, 4}},
      {"image without pixels",
       Concat({two, Descriptor(0, 0, 0, 1), ImageData(2, {{4, 3}, {5, 3}}), Image(0, 0, 2, 1, {5, 6}), kTrailer}),
       {1, 2, 3, 4}},
      {"as found", Concat({two, Image(0, 0, 2, 1, {5, 6}), kTrailer}), {1, 2, 3, 4, 5, 6}},
  };
  for (const Case& c : cases) {
    Ref<TBitmapStore> store = Open(c.File, u"g.gif|framesatlas");
    ASSERT_TRUE(store) << c.Name;
    TTilesTag* tag = TBitmapStore::FindTag<TTilesTag>(store.Get());
    ASSERT_TRUE(tag) << c.Name;
    EXPECT_EQ(tag->FrameCount, int32_t(c.Cells.size() / 2)) << c.Name;
    TDirectBitmap* atlas = Level0(store.Get());
    ASSERT_EQ(atlas->Width, int32_t(c.Cells.size())) << c.Name;
    for (size_t x = 0; x < c.Cells.size(); ++x)
      EXPECT_TRUE(Same(atlas->Pixels32[0][x], Pal(c.Cells[x]))) << c.Name << " pixel " << x;
  }
}
