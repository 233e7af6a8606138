/*
 * Checks the JPEG loader on pictures encoded in memory from a fixture that sets size, colour space
 * and samples. Loading a stream makes the picture's size known, and a later decode call produces
 * the bitmap, at full size or reduced by a power of two. The tests compare pixels with a separate
 * reference decode, and cover grey palettes, progress calls and CMYK. Damaged data is tried at
 * both steps, since some errors show on loading and others only on decoding.
 */
#include <gtest/gtest.h>

#include <cstring>

#include <jerror.h>

#include "foundation/runtime/kxExceptions.h"
#include "foundation/runtime/kxTypes.h"
#include "graphics/bitmaps/FastDIB.h"
#include "graphics/pictures/jpeg/kvJpegPas.h"
#include "platform/kernel/time/osTime.h"
#include "tests/graphics/BmpTestWriter.h"
#include "tests/graphics/JpegTestWriter.h"

namespace {

// Only loads: the size can be asked for afterwards, but pixels come from a separate DecodeBitmap
// call.
Ref<TJpegLoader> Loaded(const std::vector<uint8_t>& Bytes) {
  Ref<TJpegLoader> l = TJpegLoader::Create();
  Ref<TMemoryStream> s = StreamOf(Bytes);
  l->LoadFromStream(s.Get(), INT32_MAX);
  return l;
}

// A tick source that moves 600 ms at every read, so each progress call
// passes the 500 ms throttle.
os::ULONGLONG gFakeTicks = 0;
os::ULONGLONG FakeTicks() { return gFakeTicks += 600; }

// Collects the progress calls in order. The loader's event points at this object, so it must
// outlive the decode.
struct TProgressRecord {
  std::vector<std::pair<int32_t, int32_t>> Calls;
  void On(int32_t Stage, uint8_t Percent) { Calls.emplace_back(Stage, Percent); }
};

}  // namespace

TEST(JpegLoader, ScaledDecodesRoundUpAndMatchAReferenceDecode) {
  TJpegFixture f;
  f.Width = 400, f.Height = 300;
  const std::vector<uint8_t> bytes = MakeJpeg(f);
  Ref<TJpegLoader> l = Loaded(bytes);
  EXPECT_EQ(l->GetSize(), (TPoint{400, 300}));
  // Each step halves the size and rounds up: at scale 3, 300 / 8 is 37.5 and gives 38.
  const TPoint want[] = {{400, 300}, {200, 150}, {100, 75}, {50, 38}};
  for (uint8_t scale = 0; scale < 4; ++scale) {
    Ref<TBitmap> b = l->DecodeBitmap(scale);
    ASSERT_TRUE(b);
    EXPECT_EQ(b->Size(), want[scale]);
    EXPECT_EQ(b->PixelFormat, pfR8G8B8);
    // The scale passed in counts for that one decode; the loader's own setting is back at 0
    // afterwards.
    EXPECT_EQ(l->Scale, 0);
    if (scale > 1) continue;
    const auto ref = ReferenceDecodeBgr(bytes, scale);
    auto* dib = static_cast<TDibBitmap*>(b.Get());
    ASSERT_EQ(ref.size(), size_t(b->Height));
    // The length comes from the reference row, so padding at the end of a bitmap row is not
    // compared.
    for (int32_t y = 0; y < b->Height; ++y)
      ASSERT_EQ(std::memcmp(dib->Rows[size_t(y)], ref[size_t(y)].data(), ref[size_t(y)].size()), 0) << y;
  }
}

TEST(JpegLoader, LargeOddSizesRoundUpAtHalfScale) {
  TJpegFixture f;
  f.Width = 4001, f.Height = 3001, f.Quality = 50;
  f.Sample = [](int, int, int c) { return uint8_t(c == 0 ? 200 : 40); };
  Ref<TJpegLoader> l = Loaded(MakeJpeg(f));
  Ref<TBitmap> b = l->DecodeBitmap(1);
  EXPECT_EQ(b->Size(), (TPoint{2001, 1501}));
}

TEST(JpegLoader, GreyscaleGivesDitheredGreyIndicesAndReportsProgress) {
  TJpegFixture f;
  f.Width = 64, f.Height = 256, f.Space = JCS_GRAYSCALE;
  // The diagonal ramp runs through all 256 greys, more than the 236 palette entries allowed below,
  // so the loader has to reduce them.
  f.Sample = [](int x, int y, int) { return uint8_t((x + y) & 255); };
  Ref<TJpegLoader> l = Loaded(MakeJpeg(f));
  TProgressRecord rec;
  l->OnProgress = TJpegProgressEvent::Of<&TProgressRecord::On>(&rec);
  os::test::SetTickSource(FakeTicks);
  Ref<TBitmap> b = l->DecodeBitmap(0);
  // Put back before the first assertion, which would otherwise leave the fake clock running for
  // later tests when it fails.
  os::test::SetTickSource(nullptr);
  ASSERT_TRUE(b);
  EXPECT_EQ(b->PixelFormat, pfY8);
  EXPECT_GE(l->PaletteCount, 2);
  EXPECT_LE(l->PaletteCount, 236);
  for (int32_t i = 0; i < l->PaletteCount; ++i) {
    EXPECT_EQ(l->Palette[i].B, l->Palette[i].G);
    EXPECT_EQ(l->Palette[i].G, l->Palette[i].R);
  }
  auto* dib = static_cast<TDibBitmap*>(b.Get());
  for (int32_t y = 0; y < b->Height; ++y)
    for (int32_t x = 0; x < b->Width; ++x) ASSERT_LT(dib->Rows8[size_t(y)][x], l->PaletteCount);

  ASSERT_GE(rec.Calls.size(), 3u);
  EXPECT_EQ(rec.Calls.front(), (std::pair<int32_t, int32_t>{kJpegStageStarting, 0}));
  EXPECT_EQ(rec.Calls.back(), (std::pair<int32_t, int32_t>{kJpegStageEnding, 100}));
  // Starts at -1 so that a first running call at 0 percent passes. The loop leaves out the first
  // and last calls, checked above.
  int32_t last = -1;
  for (size_t i = 1; i + 1 < rec.Calls.size(); ++i) {
    EXPECT_EQ(rec.Calls[i].first, kJpegStageRunning);
    EXPECT_GT(rec.Calls[i].second, last);  // only new percentages
    last = rec.Calls[i].second;
  }
}

TEST(JpegLoader, FileCutInTheScanDecodesWithoutError) {
  TJpegFixture f;
  f.Width = 64, f.Height = 64;
  std::vector<uint8_t> bytes = MakeJpeg(f);
  // Two thirds keep the headers whole and cut the compressed data. libjpeg treats that as a
  // warning and fills in the rest, so the bitmap has its full size.
  bytes.resize(bytes.size() * 2 / 3);
  Ref<TJpegLoader> l = Loaded(bytes);
  Ref<TBitmap> b;
  EXPECT_NO_THROW(b = l->DecodeBitmap(0));
  ASSERT_TRUE(b);
  EXPECT_EQ(b->Size(), (TPoint{64, 64}));
}

TEST(JpegLoader, RejectedHeadersAndEmptyInputRaise) {
  Ref<TJpegLoader> l = TJpegLoader::Create();
  // A start marker followed at once by the end marker: a JPEG without a frame, so there is no size
  // to read.
  const std::vector<uint8_t> noFrame = {0xFF, 0xD8, 0xFF, 0xD9};
  Ref<TMemoryStream> s = StreamOf(noFrame);
  EXPECT_THROW(l->LoadFromStream(s.Get(), INT32_MAX), EAssertionFailed);
  Ref<TMemoryStream> empty = StreamOf({});
  // Unlike the missing frame, an empty stream raises nothing and leaves the size at 0 by 0.
  l->LoadFromStream(empty.Get(), INT32_MAX);
  EXPECT_EQ(l->GetSize(), (TPoint{0, 0}));
}

TEST(JpegLoader, DecodeErrorsRaiseTheMessageCodeAndRestoreScale) {
  TJpegFixture f;
  f.Width = 64, f.Height = 64;
  const std::vector<uint8_t> good = MakeJpeg(f);
  const std::vector<uint8_t> bytes = WithSecondFrameHeader(good);
  ASSERT_FALSE(bytes.empty());
  Ref<TJpegLoader> l = Loaded(bytes);
  // Loading succeeds, so the second frame header is met only in the decode.
  ASSERT_EQ(l->GetSize(), (TPoint{64, 64}));
  try {
    // A scale other than 0 is needed here, or the check after the error could not tell that the
    // setting was restored.
    l->DecodeBitmap(2);
    FAIL() << "no error";
  } catch (const EAssertionFailed& e) {
    EXPECT_EQ(e.Message(), u"JPEG error #" + IntToStr(JERR_SOF_DUPLICATE));
  }
  EXPECT_EQ(l->Scale, 0);
  EXPECT_EQ(JpegErrorText(u"JPEG error", 7), u"JPEG error 7");
}

TEST(JpegLoader, AdobeCmykBecomesBlueGreenRed) {
  TJpegFixture f;
  f.Width = 16, f.Height = 16, f.Space = JCS_CMYK;
  // Adobe files store ink inverted, 255 meaning none. Full magenta and yellow without cyan or
  // black give red: 255 * 255 / 255 is 255 for red, and 0 for green and blue.
  const uint8_t cmyk[4] = {255, 0, 0, 255};
  f.Sample = [&cmyk](int, int, int c) { return cmyk[c]; };
  Ref<TJpegLoader> l = Loaded(MakeJpeg(f));
  Ref<TBitmap> b = l->DecodeBitmap(0);
  ASSERT_TRUE(b);
  EXPECT_EQ(b->PixelFormat, pfR8G8B8);
  auto* dib = static_cast<TDibBitmap*>(b.Get());
  const TFColor c = dib->Rows24[8][8];
  // The limits leave room for the small losses of JPEG coding.
  EXPECT_LE(c.B, 2);
  EXPECT_LE(c.G, 2);
  EXPECT_GE(c.R, 253);
}
