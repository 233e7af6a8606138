#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include <jerror.h>

#include "foundation/runtime/kxExceptions.h"
#include "foundation/runtime/kxTypes.h"
#include "foundation/streams/kvStreamUtils.h"
#include "graphics/bitmaps/FastDIB.h"
#include "graphics/pictures/jpeg/SysJpegLoader.h"
#include "tests/common/LogCapture.h"
#include "tests/graphics/BitmapTestUtils.h"
#include "tests/graphics/BmpTestWriter.h"
#include "tests/graphics/JpegTestWriter.h"

namespace {

// Captures the scan's log lines while alive.
struct TLogCapture {
  static inline std::vector<String> Lines;
  TJpegLogProc Saved;
  TLogCapture() : Saved(JpegLogProc) {
    Lines.clear();
    JpegLogProc = [](const String& Line) { Lines.push_back(Line); };
  }
  ~TLogCapture() { JpegLogProc = Saved; }
};

Ref<TBitmapStore> OpenJpeg(const std::vector<uint8_t>& Bytes) {
  Ref<TMemoryStream> s = StreamOf(Bytes);
  return LoadJpegBitmapStore(s.Get(), u"picture.jpg", false, TLevelProcFactory());
}

std::vector<uint8_t> Pattern(size_t N, uint8_t Start) {
  std::vector<uint8_t> v(N);
  for (size_t i = 0; i < N; ++i) v[i] = uint8_t(Start + i * 7);
  return v;
}

// An APP2 chunk as jpeg_write_icc_profile writes it.
TJpegMarker IccChunk(int Seq, int Count, const std::vector<uint8_t>& Part, const char* Id = "ICC_PROFILE") {
  TJpegMarker m{JPEG_APP0 + 2, {}};
  m.Data.assign(Id, Id + std::strlen(Id) + 1);
  m.Data.push_back(uint8_t(Seq));
  m.Data.push_back(uint8_t(Count));
  m.Data.insert(m.Data.end(), Part.begin(), Part.end());
  return m;
}

std::vector<uint8_t> ProfileOf(const std::vector<uint8_t>& Jpeg) {
  TByteDynArray bytes;
  Ref<TMemoryStream> s = StreamOf(Jpeg);
  ReadJpegIccProfile(bytes, s.Get());
  return bytes;
}

}  // namespace

TEST(JpegStore, LevelsDecodeDirectlyAndHalveBeyondThree) {
  TJpegFixture f;
  f.Width = 400, f.Height = 300;
  const std::vector<uint8_t> bytes = MakeJpeg(f);
  Ref<TBitmapStore> store = OpenJpeg(bytes);
  ASSERT_TRUE(store);
  EXPECT_EQ(store->Params.Size, (TPoint{400, 300}));
  EXPECT_EQ(store->Params.PixelFormat, pfR8G8B8);
  EXPECT_EQ(store->ColorProfile, nullptr);
  const TPoint want[] = {{400, 300}, {200, 150}, {100, 75}, {50, 38}, {25, 19}};
  for (int32_t level = 0; level < 5; ++level) {
    TBitmap* b = store->GetLevelBitmap(level, nullptr, nullptr);
    ASSERT_TRUE(b) << level;
    EXPECT_EQ(b->Size(), want[level]) << level;
  }
  // Level 0 is the reference decode, byte for byte.
  auto* level0 = static_cast<TSysBitmap*>(store->GetLevelBitmap(0, nullptr, nullptr));
  const auto ref = ReferenceDecodeBgr(bytes, 0);
  for (int32_t y = 0; y < 300; ++y)
    ASSERT_EQ(std::memcmp(level0->Rows[size_t(y)], ref[size_t(y)].data(), 1200), 0) << y;
}

TEST(JpegStore, OtherDataAndRejectedHeadersGiveNoStore) {
  TLogCapture log;
  const std::vector<std::vector<uint8_t>> cases = {
      {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13, 'I', 'H', 'D', 'R'},  // a PNG named ".jpg"
      {0xFF, 0xD8, 0xFF, 0xD9},                                                       // no frame
      {0xFF, 0xD8},                                                                   // nothing after the marker
      {0xFF},
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> bytes = {1, 2, 3};  // the picture starts at 3
    bytes.insert(bytes.end(), c.begin(), c.end());
    Ref<TMemoryStream> s = StreamOf(bytes, 3);
    EXPECT_FALSE(LoadJpegBitmapStore(s.Get(), u"picture.jpg", true, TLevelProcFactory()));
    EXPECT_EQ(s->GetPosition(), 3);
    EXPECT_EQ(s->RefCount(), 1);  // an owned stream is left to the caller
  }
  EXPECT_TRUE(TLogCapture::Lines.empty());
}

TEST(JpegStore, GreyscaleIsWidenedWithProgressInTwoRuns) {
  TJpegFixture f;
  f.Width = 40, f.Height = 30, f.Space = JCS_GRAYSCALE;
  Ref<TBitmapStore> store = OpenJpeg(MakeJpeg(f));
  ASSERT_TRUE(store);
  TProgressLog progress;
  store->Callback = progress.Callback();
  auto* b = static_cast<TSysBitmap*>(store->GetLevelBitmap(0, nullptr, nullptr));
  ASSERT_TRUE(b);
  EXPECT_EQ(b->PixelFormat, pfR8G8B8);
  for (int32_t y = 0; y < b->Height; ++y)
    for (int32_t x = 0; x < b->Width; ++x) {
      const TFColor c = b->Rows24[size_t(y)][x];
      ASSERT_TRUE(c.B == c.G && c.G == c.R) << x << "," << y;
    }
  // Decoding 0 → 1.0, widening 0.5 → below 1.0, then 1.0.
  const std::vector<float>& p = progress.Calls;
  ASSERT_GE(p.size(), 2u + 30u + 1u);
  EXPECT_EQ(p.front(), 0.0f);
  const auto widening = std::find(p.begin(), p.end(), 0.5f);
  ASSERT_NE(widening, p.end());
  EXPECT_EQ(*(widening - 1), 1.0f);
  EXPECT_EQ(p.end() - widening, 31);
  EXPECT_TRUE(std::is_sorted(widening, p.end() - 1));
  EXPECT_LT(*(p.end() - 2), 1.0f);
  EXPECT_EQ(p.back(), 1.0f);
}

TEST(JpegStore, LevelDecodeErrorsReachTheCaller) {
  TJpegFixture f;
  f.Width = 64, f.Height = 64;
  const std::vector<uint8_t> good = MakeJpeg(f);
  Ref<TBitmapStore> store = OpenJpeg(WithSecondFrameHeader(good));
  ASSERT_TRUE(store);
  try {
    store->GetLevelBitmap(1, nullptr, nullptr);
    FAIL() << "no error";
  } catch (const EAssertionFailed& e) {
    EXPECT_EQ(e.Message(), u"JPEG error #" + IntToStr(JERR_SOF_DUPLICATE));
  }
  EXPECT_EQ(static_cast<TJpegBitmapStore*>(store.Get())->Loader->Scale, 0);
}

TEST(JpegStore, EmbeddedIccProfileBecomesTheStoreProfile) {
  TJpegFixture f;
  f.Icc = Pattern(3000, 5);
  Ref<TBitmapStore> store = OpenJpeg(MakeJpeg(f));
  ASSERT_TRUE(store);
  ASSERT_TRUE(store->ColorProfile);
  const TByteString& data = store->ColorProfile->Data;
  ASSERT_EQ(data.Length(), f.Icc.size());
  EXPECT_EQ(std::memcmp(data.Data(), f.Icc.data(), f.Icc.size()), 0);
  EXPECT_EQ(store->ColorProfile->Name, u"picture.jpg");

  // A profile that describes itself as sRGB is the shared one.
  std::vector<uint8_t> srgb(400, 0);
  const char* desc = "sRGB IEC61966-2.1";
  std::memcpy(srgb.data() + 200, desc, std::strlen(desc));
  f.Icc = srgb;
  store = OpenJpeg(MakeJpeg(f));
  ASSERT_TRUE(store);
  EXPECT_EQ(store->ColorProfile, sRGBProfile);
}

TEST(JpegStore, IccChunksAreJoinedAndForeignSegmentsSkipped) {
  const auto a = Pattern(100, 1), b = Pattern(60, 2), c = Pattern(30, 3);
  std::vector<uint8_t> joined = a;
  joined.insert(joined.end(), b.begin(), b.end());
  joined.insert(joined.end(), c.begin(), c.end());

  TJpegFixture f;
  f.Markers = {IccChunk(3, 3, c), IccChunk(1, 3, a), IccChunk(2, 3, b)};
  EXPECT_EQ(ProfileOf(MakeJpeg(f)), joined);

  // Another identifier (phones write "MPF") and a segment too short for the
  // chunk header come first and are skipped.
  f.Markers = {IccChunk(1, 1, Pattern(50, 9), "MPF"), TJpegMarker{JPEG_APP0 + 2, {1, 2, 3, 4, 5}},
               IccChunk(1, 1, a)};
  EXPECT_EQ(ProfileOf(MakeJpeg(f)), a);

  // An incomplete set, or a count that disagrees, gives no profile.
  f.Markers = {IccChunk(1, 2, a)};
  EXPECT_TRUE(ProfileOf(MakeJpeg(f)).empty());
  f.Markers = {IccChunk(1, 2, a), IccChunk(2, 3, b)};
  EXPECT_TRUE(ProfileOf(MakeJpeg(f)).empty());
}

TEST(JpegStore, BrokenMarkerSequencesAreLogged) {
  TLogCapture log;
  // Start of image, an APP0 of 2 bytes, then a byte that is no marker.
  EXPECT_TRUE(ProfileOf({0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x04, 'J', 'F', 0x12, 0xFF, 0xE2}).empty());
  ASSERT_EQ(TLogCapture::Lines.size(), 1u);
  EXPECT_EQ(TLogCapture::Lines[0], u"Error: marker expected at 8");

  TLogCapture::Lines.clear();
  EXPECT_TRUE(ProfileOf({0xFF, 0xD8, 0xFF, 0xFF, 0xD9}).empty());
  ASSERT_EQ(TLogCapture::Lines.size(), 2u);
  EXPECT_EQ(TLogCapture::Lines[0], u"Error: duplicate $FF encountered at 3");
  EXPECT_EQ(TLogCapture::Lines[1], u"Jpeg Marker expected");

  // A segment length past the end of a show-container item ends the scan
  // without the window's seek error.
  const std::vector<uint8_t> cut = {0xFF, 0xD8, 0xFF, 0xE1, 0x7F, 0xFF, 1, 2};
  Ref<TMemoryStream> whole = StreamOf(cut);
  Ref<TPartialStream> item = TPartialStream::Create(whole.Get(), 0, int64_t(cut.size()), false);
  TByteDynArray none;
  EXPECT_NO_THROW(ReadJpegIccProfile(none, item.Get()));
  EXPECT_TRUE(none.empty());

  // Not starting with the start of image: nothing logged.
  TLogCapture::Lines.clear();
  EXPECT_TRUE(ProfileOf({0xFF, 0xE2, 0x00, 0x10}).empty());
  EXPECT_TRUE(TLogCapture::Lines.empty());
}

// Without a capture the scan's lines go to the process log, and never to the
// error output: with no log asked for, a damaged picture prints nothing.
TEST(JpegStore, ScanLinesGoToTheProcessLogOnly) {
  const std::vector<uint8_t> broken = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x04, 'J', 'F', 0x12, 0xFF, 0xE2};
  {
    testlog::LogCapture log;
    ::testing::internal::CaptureStderr();
    EXPECT_TRUE(ProfileOf(broken).empty());
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(testlog::LoggedLines(), std::vector<String>{u"Error: marker expected at 8"});
  }
  ::testing::internal::CaptureStderr();
  EXPECT_TRUE(ProfileOf(broken).empty());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}
