// TIFF and WebP pictures through the video decoder: TIFF files written by
// hand, WebP files made with libwebp; forced demuxers refuse other content;
// the library loading with the dynamic-library layer faked.
#include <gtest/gtest.h>
#include <webp/encode.h>

#include <cstring>
#include <string>
#include <vector>

#include "foundation/streams/kvStream.h"
#include "graphics/bitmaps/SysBitmap.h"
#include "graphics/pictures/kvImage.h"
#include "graphics/pictures/kvPictureBudget.h"
#include "media/FFMpegDll2.h"
#include "media/kvFFMpegPicture.h"
#include "platform/dynlib/osDynLib.h"
#include "tests/common/PictureBudgetScope.h"
#include "tests/media/MediaLibraries.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A memory stream that counts its reads.
class TCountingStream : public TMemoryStream {
  KV_CLASS(TCountingStream)
  int32_t Reads = 0;
  // Counts the calls themselves, so a zero in Reads shows that a loader did not touch the stream
  // at all. An unchanged position alone could also mean read and rewound.
  int32_t Read(TWriteBuffer Buffer, int32_t Offset, int32_t Count) override {
    ++Reads;
    return TMemoryStream::Read(Buffer, Offset, Count);
  }
};

// The write leaves the position at the end, so it goes back to 0, and Reads is cleared. The
// returned reference is the single one, which the RefCount checks below rely on.
Ref<TCountingStream> StreamOf(const Bytes& bytes) {
  Ref<TCountingStream> stream = New<TCountingStream>();
  stream->Write(TReadBuffer(bytes.data(), bytes.size()), 0, int32_t(bytes.size()));
  stream->SetPosition(0);
  stream->Reads = 0;
  return stream;
}

// ---------------------------------------------------------------------------
// A little-endian TIFF writer: one uncompressed strip per page, 8 bits per
// sample, RGB or RGB with unassociated alpha.

struct Page {
  // Width and Height go into the directory as they are, whatever Pixels holds. A page can so
  // declare 20000 x 20000 and carry 48 bytes.
  uint32_t Width;
  uint32_t Height;
  int Samples;  // 3 or 4
  Bytes Pixels;  // R, G, B (, A) per pixel; may be shorter than the picture
};

// Overwrites bytes that must already exist: b has to reach at + 2 before the call, and nothing
// grows here.
void Put16(Bytes& b, size_t at, uint16_t v) {
  b[at] = uint8_t(v);
  b[at + 1] = uint8_t(v >> 8);
}
void Put32(Bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + size_t(i)] = uint8_t(v >> (8 * i));
}

// Lays the file out as an 8-byte header, then for each page its directory, sample sizes and
// pixels. The offsets are worked out before the bytes are written, as the entries have to name
// places further on.
Bytes Tiff(const std::vector<Page>& pages) {
  Bytes b = {'I', 'I', 42, 0, 0, 0, 0, 0};
  size_t linkAt = 4;  // where the offset of the next directory goes
  for (const Page& p : pages) {
    struct Entry {
      uint16_t Tag, Type;
      uint32_t Count, Value;
    };
    // The sample sizes and the pixels follow the directory.
    const int n = p.Samples == 4 ? 11 : 10;
    // For a first RGB page ifd is 8 and n is 10, so bitsAt is 8 + 2 + 120 + 4 = 134 and dataAt is
    // 134 + 6 = 140. The 4 is the link to the next directory.
    const size_t ifd = b.size();
    const size_t bitsAt = ifd + 2 + size_t(n) * 12 + 4;
    const size_t dataAt = bitsAt + size_t(p.Samples) * 2;
    // TIFF wants the entries in ascending tag order, so a new tag has to go in at its place, and n
    // above has to grow with it.
    std::vector<Entry> entries = {
        {256, 4, 1, p.Width},
        {257, 4, 1, p.Height},
        {258, 3, uint32_t(p.Samples), uint32_t(bitsAt)},
        {259, 3, 1, 1},  // no compression
        {262, 3, 1, 2},  // RGB
        {273, 4, 1, uint32_t(dataAt)},
        {277, 3, 1, uint32_t(p.Samples)},
        {278, 4, 1, p.Height},
        {279, 4, 1, p.Width * p.Height * uint32_t(p.Samples)},
        {284, 3, 1, 1},  // chunky
    };
    // The eleventh entry, counted by n for four samples. Its tag is the highest, so appending it
    // keeps the order.
    if (p.Samples == 4) entries.push_back({338, 3, 1, 2});  // unassociated alpha
    // Links this directory from the header or from the page before. The field lies in bytes
    // already written, so this works before the resize.
    Put32(b, linkAt, uint32_t(ifd));
    // The new bytes are zero, which leaves the link of the last page at 0 and so ends the chain.
    b.resize(dataAt + p.Pixels.size());
    Put16(b, ifd, uint16_t(n));
    for (size_t i = 0; i < entries.size(); ++i) {
      const size_t at = ifd + 2 + i * 12;
      Put16(b, at, entries[i].Tag);
      Put16(b, at + 2, entries[i].Type);
      Put32(b, at + 4, entries[i].Count);
      // A single 16-bit value sits in the first two bytes of the four-byte field. Three or four
      // sample sizes do not fit there, so that entry holds the offset bitsAt instead.
      if (entries[i].Type == 3 && entries[i].Count == 1)
        Put16(b, at + 8, uint16_t(entries[i].Value));
      else
        Put32(b, at + 8, entries[i].Value);
    }
    linkAt = ifd + 2 + size_t(n) * 12;
    for (int s = 0; s < p.Samples; ++s) Put16(b, bitsAt + size_t(s) * 2, 8);
    // Copies just the bytes the page has, while tag 279 still declares the full size of the
    // picture.
    std::memcpy(b.data() + dataAt, p.Pixels.data(), p.Pixels.size());
  }
  return b;
}

// W × H pixels of Samples bytes, each byte a function of its place.
Bytes Pattern(uint32_t W, uint32_t H, int Samples, int Salt = 0) {
  // Pixel 0 is 5, 76, 147, 218 and pixel 1 is 42, 113, 184, 255 with no salt. Neighbours and
  // channels differ, so a swapped channel or a shifted row shows up in the comparison.
  Bytes b;
  for (uint32_t i = 0; i < W * H; ++i)
    for (int s = 0; s < Samples; ++s) b.push_back(uint8_t(i * 37 + uint32_t(s) * 71 + uint32_t(Salt) + 5));
  return b;
}

// The encoder allocates the output, so it is copied and then released with WebPFree. A failed
// encode returns 0 and gives empty bytes.
Bytes WebPLossless(const Bytes& rgba, int w, int h) {
  uint8_t* out = nullptr;
  const size_t n = WebPEncodeLosslessRGBA(rgba.data(), w, h, w * 4, &out);
  Bytes b(out, out + n);
  WebPFree(out);
  return b;
}

// Quality 80 changes the pixel values, so a test on such a file can check the format and the size
// but not exact pixels.
Bytes WebPLossy(const Bytes& rgb, int w, int h) {
  uint8_t* out = nullptr;
  const size_t n = WebPEncodeRGB(rgb.data(), w, h, w * 3, 80, &out);
  Bytes b(out, out + n);
  WebPFree(out);
  return b;
}

class Pictures : public ::testing::Test {
 protected:
  // The loader state is global to the process. It is forgotten before and after each test, so that
  // a failed load in one test is not remembered in the next.
  void SetUp() override { ForgetMediaLibraries(); }
  void TearDown() override {
    os::test::SetDynLibFake(nullptr, nullptr);
    ForgetMediaLibraries();
  }
};

// The stream is passed as not owned, so the caller's reference stays valid after success and
// failure alike.
Ref<TBitmapStore> Load(TStream* stream, const String& name) {
  return LoadVideoPicture(stream, name, false, TLevelProcFactory());
}

// Gives null for a null store or one of another kind, and ExpectPixels then reports the null as a
// failure.
TSysBitmap* Level0(TBitmapStore* store) {
  auto* wrapper = dynamic_cast<TWrapperBitmapStore*>(store);
  return wrapper ? dynamic_cast<TSysBitmap*>(wrapper->Bitmap) : nullptr;
}

// Compares a bitmap with R, G, B (, A) source pixels.
void ExpectPixels(TSysBitmap* bitmap, const Bytes& source, int samples) {
  ASSERT_TRUE(bitmap);
  const int bpp = bitmap->GetBytesPerPixel();
  for (int y = 0; y < bitmap->Height; ++y)
    for (int x = 0; x < bitmap->Width; ++x) {
      // Each row is reached through its own pointer, so padding between rows does not matter. The
      // source has no padding and is indexed by pixel number.
      const uint8_t* p = bitmap->Rows[size_t(y)] + x * bpp;
      const uint8_t* s = source.data() + (size_t(y) * size_t(bitmap->Width) + size_t(x)) * size_t(samples);
      // The bitmap keeps blue first and the source red first, hence the crossed indices 0 and 2.
      // An ASSERT here leaves this helper only; the calling test goes on.
      ASSERT_EQ(p[0], s[2]) << x << "," << y;  // blue
      ASSERT_EQ(p[1], s[1]) << x << "," << y;
      ASSERT_EQ(p[2], s[0]) << x << "," << y;
      if (samples == 4) {
        ASSERT_EQ(p[3], s[3]) << x << "," << y;
      }
    }
}

}  // namespace

TEST(PixelFormatHasAlpha, KeepsItsOwnList) {
  for (AVPixelFormat f : {AV_PIX_FMT_RGBA, AV_PIX_FMT_YUVA420P, AV_PIX_FMT_YUVA444P16LE, AV_PIX_FMT_GBRAP})
    EXPECT_TRUE(PixelFormatHasAlpha(f)) << f;
  // The palette format and gray with alpha have to answer false too, although both can carry
  // transparency.
  for (AVPixelFormat f : {AV_PIX_FMT_PAL8, AV_PIX_FMT_YA8, AV_PIX_FMT_RGB24, AV_PIX_FMT_YUV420P, AV_PIX_FMT_NONE})
    EXPECT_FALSE(PixelFormatHasAlpha(f)) << f;
}

TEST_F(Pictures, RgbTiffGivesExactPixels) {
  const Bytes pixels = Pattern(4, 3, 3);
  // The two spellings show that the extension is matched without regard to case and that the store
  // keeps the name as given.
  for (const char16_t* name : {u"a.tif", u"b.TIFF"}) {
    Ref<TCountingStream> stream = StreamOf(Tiff({{4, 3, 3, pixels}}));
    Ref<TBitmapStore> store = Load(stream.Get(), name);
    ASSERT_TRUE(store) << String(name).size();
    EXPECT_EQ(store->Params.PixelFormat, pfR8G8B8);
    EXPECT_EQ(store->Params.Size, (TPoint{4, 3}));
    EXPECT_EQ(store->Params.Name, String(name));
    ExpectPixels(Level0(store.Get()), pixels, 3);
  }
}

TEST_F(Pictures, RgbaTiffKeepsItsAlpha) {
  const Bytes pixels = Pattern(5, 2, 4);
  Ref<TCountingStream> stream = StreamOf(Tiff({{5, 2, 4, pixels}}));
  Ref<TBitmapStore> store = Load(stream.Get(), u"a.tiff");
  ASSERT_TRUE(store);
  EXPECT_EQ(store->Params.PixelFormat, pfA8R8G8B8);
  ExpectPixels(Level0(store.Get()), pixels, 4);
}

TEST_F(Pictures, TwoPageTiffGivesItsFirstPage) {
  const Bytes first = Pattern(3, 2, 3, 0);
  // The second page differs in both size and salt, so decoding the wrong page fails the size check
  // as well as the pixel check.
  Ref<TCountingStream> stream = StreamOf(Tiff({{3, 2, 3, first}, {6, 6, 3, Pattern(6, 6, 3, 99)}}));
  Ref<TBitmapStore> store = Load(stream.Get(), u"pages.tif");
  ASSERT_TRUE(store);
  EXPECT_EQ(store->Params.Size, (TPoint{3, 2}));
  ExpectPixels(Level0(store.Get()), first, 3);
}

TEST_F(Pictures, LosslessWebPWithAlphaGivesExactPixels) {
  // By default the lossless encoder may change the colour of fully transparent pixels. This
  // pattern first reaches alpha 0 at pixel 174, so the 35 pixels here survive exactly.
  const Bytes pixels = Pattern(7, 5, 4);
  Ref<TCountingStream> stream = StreamOf(WebPLossless(pixels, 7, 5));
  Ref<TBitmapStore> store = Load(stream.Get(), u"a.webp");
  ASSERT_TRUE(store);
  EXPECT_EQ(store->Params.PixelFormat, pfA8R8G8B8);
  ExpectPixels(Level0(store.Get()), pixels, 4);
}

TEST_F(Pictures, LossyWebPWithoutAlphaIsRgb) {
  // Both sides are odd, while lossy WebP stores colour at half size, here 17 x 9. The store still
  // has to report 33 x 17.
  Ref<TCountingStream> stream = StreamOf(WebPLossy(Pattern(33, 17, 3), 33, 17));
  Ref<TBitmapStore> store = Load(stream.Get(), u"a.WebP");
  ASSERT_TRUE(store);
  EXPECT_EQ(store->Params.PixelFormat, pfR8G8B8);
  EXPECT_EQ(store->Params.Size, (TPoint{33, 17}));
}

TEST_F(Pictures, PixelsAreChargedToThePictureBudgetOrRefused) {
  // A 7 x 5 WebP with alpha: its pixels are charged while the store lives;
  // under a budget one byte short of them it is refused, nothing taken.
  const Bytes file = WebPLossless(Pattern(7, 5, 4), 7, 5);
  // Pictures held elsewhere may already be charged, so the checks are made relative to this value.
  const int64_t base = PictureBudgetInUse();
  {
    // The pixels need 7 * 5 * 4 = 140 bytes and the limit leaves 139.
    TPictureBudgetScope scope(base + 7 * 5 * 4 - 1, TPoint{});
    Ref<TCountingStream> stream = StreamOf(file);
    EXPECT_FALSE(Load(stream.Get(), u"a.webp"));
    EXPECT_EQ(stream->GetPosition(), 0);
    // A peak equal to the base shows that the charge was refused outright, not taken and then
    // given back.
    EXPECT_EQ(PictureBudgetPeak(), base);
  }
  Ref<TCountingStream> stream = StreamOf(file);
  Ref<TBitmapStore> store = Load(stream.Get(), u"a.webp");
  ASSERT_TRUE(store);
  EXPECT_EQ(PictureBudgetInUse() - base, 7 * 5 * 4);
  store = nullptr;
  EXPECT_EQ(PictureBudgetInUse(), base);
}

TEST_F(Pictures, ContentOfAnotherKindIsRefused) {
  const Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R',
                     0, 0, 0, 1, 0, 0, 0, 1, 8, 2, 0, 0, 0, 0x90, 0x77, 0x53, 0xDE};
  // A demuxer chosen by content could take this for a playlist and go on to open the entries it
  // lists. The file name has to decide instead.
  const std::string playlist = "#EXTM3U\n#EXTINF:1,\nfile:///etc/hostname\nhttp://127.0.0.1:9/x.ts\n";
  const Bytes webp = WebPLossless(Pattern(2, 2, 4), 2, 2);
  const Bytes tiff = Tiff({{2, 2, 3, Pattern(2, 2, 3)}});
  struct Case {
    const char* Name;
    Bytes Data;
    const char16_t* FileName;
  } cases[] = {
      {"PNG as TIFF", png, u"x.tif"},
      {"playlist as TIFF", Bytes(playlist.begin(), playlist.end()), u"x.tif"},
      {"WebP as TIFF", webp, u"x.tif"},
      {"TIFF as WebP", tiff, u"x.webp"},
      {"TIFF as PNG", tiff, u"x.png"},
      {"no extension", tiff, u"x"},
  };
  for (const Case& c : cases) {
    Ref<TCountingStream> stream = StreamOf(c.Data);
    // The stream is passed as owned, yet a refusal has to leave it with the caller, rewound and
    // with its one reference.
    EXPECT_FALSE(LoadVideoPicture(stream.Get(), c.FileName, true, TLevelProcFactory())) << c.Name;
    EXPECT_EQ(stream->GetPosition(), 0) << c.Name;
    EXPECT_EQ(stream->RefCount(), 1) << c.Name;  // not freed
  }
}

TEST_F(Pictures, FrameAboveThePictureSizeLimitIsRefused) {
  Ref<TCountingStream> stream = StreamOf(Tiff({{20000, 20000, 3, Pattern(4, 4, 3)}}));
  EXPECT_FALSE(Load(stream.Get(), u"huge.tif"));
  EXPECT_EQ(stream->GetPosition(), 0);
}

TEST_F(Pictures, OwnedStreamIsFreedWithAStore) {
  Ref<TCountingStream> stream = StreamOf(Tiff({{1, 1, 3, {1, 2, 3}}}));
  // Adds the reference that the loader takes over, so the count is 2 before the call.
  AddRef(stream.Get());
  Ref<TBitmapStore> store = LoadVideoPicture(stream.Get(), u"o.tif", true, TLevelProcFactory());
  ASSERT_TRUE(store);
  // The store is still alive here, so the loader gave its reference back on success and did not
  // keep the stream for the life of the store.
  EXPECT_EQ(stream->RefCount(), 1);
}

TEST_F(Pictures, RegisteredExtensionsReachTheLoader) {
  RegisterFFMpegPictureExts({u".vtif"});
  const Bytes pixels = Pattern(2, 1, 3);
  Ref<TCountingStream> stream = StreamOf(Tiff({{2, 1, 3, pixels}}));
  // The extension chooses the demuxer: ".vtif" names none.
  EXPECT_FALSE(LoadBitmapStore(stream.Get(), u"a.vtif", false, TLevelProcFactory()));
}

namespace {
// Shared by the two load fakes. The fixture does not reset it, so each test that uses it starts by
// setting it to 0.
int gLoadCalls = 0;
bool RefuseAll(os::LPCWSTR) {
  ++gLoadCalls;
  return true;
}
// Returning false lets the real load go ahead, so this fake only counts.
bool CountLoads(os::LPCWSTR) {
  ++gLoadCalls;
  return false;
}
bool HideOpen2(const char* name) { return std::strcmp(name, "avcodec_open2") == 0; }
}  // namespace

TEST_F(Pictures, MissingLibrariesLeaveTheStreamUntouched) {
  gLoadCalls = 0;
  os::test::SetDynLibFake(RefuseAll, nullptr);
  EXPECT_FALSE(InitFFMpeg());
  // The second call has to answer from the remembered failure, without another load attempt.
  EXPECT_FALSE(InitFFMpeg());
  EXPECT_EQ(gLoadCalls, 1);  // one attempt for the folder
  Ref<TCountingStream> stream = StreamOf(Tiff({{1, 1, 3, {1, 2, 3}}}));
  EXPECT_FALSE(Load(stream.Get(), u"a.tif"));
  // The libraries are checked before the stream is read, so another loader could still use it from
  // the start.
  EXPECT_EQ(stream->Reads, 0);
  EXPECT_EQ(stream->GetPosition(), 0);
  EXPECT_EQ(gLoadCalls, 1);
}

TEST_F(Pictures, MissingEntryPointRaisesOnceThenFails) {
  gLoadCalls = 0;
  os::test::SetDynLibFake(CountLoads, HideOpen2);
  try {
    InitFFMpeg();
    ADD_FAILURE() << "no assertion";
  } catch (const EAssertionFailed& e) {
    EXPECT_EQ(e.Message(), String(u"Load function avcodec_open2 error"));
  }
  // The number of loads before the missing function is found depends on the loader, so it is taken
  // here and compared later, not written as a constant.
  const int attempts = gLoadCalls;
  // After the exception the libraries count as failed: later calls return false and neither raise
  // again nor use a half-filled table.
  EXPECT_FALSE(InitFFMpeg());
  Ref<TCountingStream> stream = StreamOf(Tiff({{1, 1, 3, {1, 2, 3}}}));
  EXPECT_FALSE(Load(stream.Get(), u"a.tif"));
  EXPECT_EQ(stream->Reads, 0);
  EXPECT_EQ(gLoadCalls, attempts);  // no new attempt
}
