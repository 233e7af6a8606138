/*
 * Checks how animation intervals, tile cells and preview bitmaps are computed. The preview tests
 * make a patterned bitmap, wrap it as an image through PictureOf, ask CreatePreviewDIB for a DIB
 * and read pixels back with PreviewPixel. The fitting rule behind the preview sizes is also tested
 * by itself on FitSizeInBox.
 */
#include <gtest/gtest.h>

#include "graphics/bitmaps/FastDIB.h"
#include "graphics/pictures/kvImageAnimation.h"
#include "graphics/pictures/kvImagePreview.h"
#include "tests/graphics/DrawTestUtils.h"

namespace {

TImageAnimationParams WithCount(int32_t Count) {
  TImageAnimationParams p;
  p.Count = Count;
  return p;
}

// The picture of a bitmap the image owns.
Ref<TImage> PictureOf(Ref<TSysBitmap> Bitmap) { return ImageFromBitmapHook(Bitmap.Detach(), true, u"picture"); }

// Steps through the row in whole TFColor entries, so it fits 24-bit DIBs only.
TFColor PreviewPixel(TFastDIB* Dib, int32_t X, int32_t Y) {
  return reinterpret_cast<const TFColor*>(Dib->PictureRow(Y))[X];
}

}  // namespace

TEST(ImageAnimation, ParsesIntervalPercents) {
  // For a positive Count the result has exactly that many entries: surplus numbers are dropped, a
  // short list repeats its last value, and an item that is no number counts as 0.
  const struct {
    const char* Text;
    int32_t Count;
    std::vector<int32_t> Want;
  } cases[] = {
      {"50,200", 4, {50, 200, 200, 200}},
      {"", 4, {100, 100, 100, 100}},
      {"10,20,30,40,50", 4, {10, 20, 30, 40}},
      {"a,30", 4, {0, 30, 30, 30}},
      {"7", 0, {}},
      {"7", -3, {}},  // a negative count from a show gives no intervals
  };
  for (const auto& c : cases) {
    TImageAnimationParams p = WithCount(c.Count);
    // Stale entries from an earlier parse must be replaced, not kept or appended to.
    p.Intervals = {1, 2, 3, 4, 5, 6};
    ParseAnimationPercents(TByteString(c.Text), p);
    EXPECT_EQ(p.Intervals, c.Want) << c.Text << " " << c.Count;
  }
}

TEST(ImageAnimation, ComparesRecords) {
  TImageAnimationParams a = WithCount(3), b = WithCount(3);
  EXPECT_TRUE(SameImageAnimationParams(a, b));  // both without intervals
  ParseAnimationPercents(TByteString("10,20,30"), a);
  ParseAnimationPercents(TByteString("10,21,30"), b);
  EXPECT_FALSE(SameImageAnimationParams(a, b));
  b.Intervals[1] = 20;
  EXPECT_TRUE(SameImageAnimationParams(a, b));
  b.Offset = 0.5;
  EXPECT_FALSE(SameImageAnimationParams(a, b));
  // The shorter array is a prefix of the longer, so lengths must be compared too.
  EXPECT_FALSE(SameIntArray(std::vector<int32_t>{1, 2}, std::vector<int32_t>{1, 2, 3}));
  EXPECT_TRUE(SameImageAnimationParams(DefaultImageAnimationParams, TImageAnimationParams{}));
  EXPECT_EQ(DefaultImageAnimationParams.Count, 1);
  EXPECT_EQ(DefaultImageAnimationParams.Columns, 1);
}

TEST(ImageAnimation, CellRectangles) {
  TFloatRect r;
  // Cell edges stay fractional: column 2 of 3 starts at 2 * 100 / 3 = 66.67, and row 1 of 2 at 25.
  TileCellRect(r, 100, 50, 3, 2, 2, 1);
  EXPECT_FLOAT_EQ(r.Left, float(200.0 / 3));
  EXPECT_FLOAT_EQ(r.Top, 25);
  EXPECT_FLOAT_EQ(r.Right, 100);
  EXPECT_FLOAT_EQ(r.Bottom, 50);
  TileCellRect(r, 100, 50, 3, 2, 0, 0);
  EXPECT_FLOAT_EQ(r.Right, float(100.0 / 3));
}

TEST(ImagePreview, FitsSizesIntoTheBox) {
  // The tighter side sets the scale and the other is rounded down: 400 x 300 gives 300 * 100 / 400
  // = 75. Small sizes are enlarged, as 40 x 30 shows.
  const struct {
    int32_t W, H, BW, BH;
    TPoint Want;
  } cases[] = {
      {400, 300, 100, 100, {100, 75}}, {300, 400, 100, 100, {75, 100}}, {40, 30, 100, 100, {100, 75}},
      {100, 100, 50, 50, {50, 50}},    {5, 2, 3, 3, {3, 1}},            // 1.2 rounds down
      {2, 5, 5, 5, {2, 5}},                                             // 2 × 1 exactly
  };
  for (const auto& c : cases) EXPECT_EQ(FitSizeInBox(c.W, c.H, c.BW, c.BH), c.Want) << c.W << "x" << c.H;
}

TEST(ImagePreview, SmallPictureKeepsItsSize) {
  Ref<TImage> image = PictureOf(MakePattern(40, 30, pfR8G8B8, Noise));
  Ref<TFastDIB> dib = CreatePreviewDIB(image.Get(), 100, 100, TFColor{1, 2, 3});
  ASSERT_TRUE(dib);
  // FitSizeInBox alone would answer 100 x 75 for this picture; the preview does not enlarge it.
  EXPECT_EQ(dib->Width(), 40);
  EXPECT_EQ(dib->AbsHeight, 30);
  EXPECT_EQ(dib->BitCount(), 24);
  for (int32_t y = 0; y < 30; ++y)
    for (int32_t x = 0; x < 40; ++x) {
      const TFColor p = PreviewPixel(dib.Get(), x, y);
      ASSERT_EQ(p.B, Noise(x, y, 0));
      ASSERT_EQ(p.R, Noise(x, y, 2));
    }
}

TEST(ImagePreview, LargePictureIsFittedFromASmallerLevel) {
  // 400 × 300 in 100 × 100: level 1 (200 × 150) scaled to 100 × 75.
  Ref<TImage> image = PictureOf(MakePattern(400, 300, pfR8G8B8, [](int, int, int c) { return 30 + c * 50; }));
  Ref<TFastDIB> dib = CreatePreviewDIB(image.Get(), 100, 100, TFColor{});
  ASSERT_TRUE(dib);
  EXPECT_EQ(dib->Width(), 100);
  EXPECT_EQ(dib->AbsHeight, 75);
  // Each source pixel has G = 30 + 1 * 50 = 80, and filtering a flat colour must not shift it.
  for (int32_t y = 0; y < 75; ++y)
    for (int32_t x = 0; x < 100; ++x) ASSERT_EQ(PreviewPixel(dib.Get(), x, y).G, 80) << x << "," << y;
  // A very thin picture still gets one row.
  Ref<TImage> thin = PictureOf(MakePattern(300, 1, pfR8G8B8, Noise));
  // 1 * 60 / 300 rounds down to 0 rows, so the height has to be held at 1.
  Ref<TFastDIB> line = CreatePreviewDIB(thin.Get(), 60, 60, TFColor{});
  ASSERT_TRUE(line);
  EXPECT_EQ(line->Width(), 60);
  EXPECT_EQ(line->AbsHeight, 1);
}

TEST(ImagePreview, TransparencyShowsTheBackground) {
  // Left half opaque red, right half fully transparent.
  Ref<TImage> image = PictureOf(MakePattern(64, 32, pfA8R8G8B8, [](int x, int, int c) {
    // The hidden colour 99 would show in the result if alpha were ignored.
    if (x >= 32) return c == 3 ? 0 : 99;
    return c == 2 || c == 3 ? 255 : 0;
  }));
  const TFColor back{200, 150, 100};
  Ref<TFastDIB> dib = CreatePreviewDIB(image.Get(), 32, 32, back);
  ASSERT_TRUE(dib);
  EXPECT_EQ(dib->BitCount(), 24);
  ASSERT_EQ(dib->Width(), 32);
  ASSERT_EQ(dib->AbsHeight, 16);
  for (int32_t y = 0; y < 16; ++y) {
    // Columns 2 and 29 keep clear of the seam at column 16, where filtering may mix the halves.
    const TFColor left = PreviewPixel(dib.Get(), 2, y), right = PreviewPixel(dib.Get(), 29, y);
    EXPECT_EQ(left.R, 255);
    EXPECT_EQ(left.B, 0);
    EXPECT_EQ(right.B, back.B);
    EXPECT_EQ(right.G, back.G);
    EXPECT_EQ(right.R, back.R);
  }
}

TEST(ImagePreview, RefusesAnEmptyBoxAndAnswersNilForNoImage) {
  Ref<TImage> image = PictureOf(MakePattern(4, 4, pfR8G8B8, Noise));
  EXPECT_THROW(CreatePreviewDIB(image.Get(), 0, 10, TFColor{}), EAssertionFailed);
  EXPECT_THROW(CreatePreviewDIB(image.Get(), 10, 0, TFColor{}), EAssertionFailed);
  EXPECT_EQ(CreatePreviewDIB(nullptr, 10, 10, TFColor{}).Get(), nullptr);
}
