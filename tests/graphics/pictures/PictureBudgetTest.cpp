// The picture budget and the decode bound: charges, pictures opened at the
// level the bound asks for (the bytes halving would make, the levels below
// decoded again), the copies a store caches charged while they live, and
// pictures the budget cannot hold refused.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "graphics/bitmaps/SysBitmap.h"
#include "graphics/bitmaps/SysBitmapUtils.h"
#include "graphics/pictures/kvImage.h"
#include "graphics/pictures/jpeg/kvJpegPas.h"
#include "graphics/pictures/kvgf/SysGfxLoader.h"
#include "graphics/pictures/kvPictureBudget.h"
#include "platform/kernel/osPictureBlocks.h"
#include "platform/kernel/osThreads.h"
#include "platform/window/osWindow.h"
#include "tests/common/PictureBudgetScope.h"
#include "tests/common/WaitHelpers.h"
#include "tests/graphics/BmpTestWriter.h"
#include "tests/graphics/JpegTestWriter.h"
#include "tests/graphics/PngTestSupport.h"
#include "tools/showwriter/swMedia.h"

namespace {

Ref<TBitmapStore> OpenPicture(const std::vector<uint8_t>& File, const String& Name) {
  Ref<TMemoryStream> stream = StreamOf(File);
  stream->AddRef();  // the loader's, when it takes the stream
  Ref<TBitmapStore> store = LoadBitmapStore(stream.Get(), Name, true, TLevelProcFactory());
  return store;
}

int64_t BitmapBytes(TBitmap* B) { return int64_t(B->Width) * B->Height * B->PixelFormat->BytesPerPixel; }

int Differing(TBitmap* A, TBitmap* B) {
  auto* a = dynamic_cast<TSysBitmap*>(A);
  auto* b = dynamic_cast<TSysBitmap*>(B);
  if (!a || !b || a->Width != b->Width || a->Height != b->Height || a->PixelFormat != b->PixelFormat) return -1;
  int rows = 0;
  for (int32_t y = 0; y < a->Height; ++y)
    rows += std::memcmp(a->Rows[size_t(y)], b->Rows[size_t(y)], size_t(a->Width) * a->GetBytesPerPixel()) != 0;
  return rows;
}

std::vector<uint8_t> Vec(const showwriter::Bytes& B) { return std::vector<uint8_t>(B.begin(), B.end()); }

// A W x H 8-bit run-length BMP of index 1 (and row by row a run of index 0).
std::vector<uint8_t> Rle8Bmp(int32_t W, int32_t H) {
  TBmpLayout s;
  s.Width = W, s.Height = H, s.Bits = 8, s.Compression = 1;
  s.Table = {0x00102030, 0x00A0B0C0};
  s.ColorsUsed = 2;
  for (int32_t y = 0; y < H; ++y) {
    int32_t left = W, zeros = y % 7;
    if (zeros > 0 && zeros < W) s.Data.insert(s.Data.end(), {uint8_t(zeros), 0}), left -= zeros;
    for (; left > 0; left -= std::min(left, 255)) s.Data.insert(s.Data.end(), {uint8_t(std::min(left, 255)), 1});
    s.Data.insert(s.Data.end(), {0, 0});
  }
  s.Data.insert(s.Data.end(), {0, 1});
  return MakeBmpBytes(s);
}

// A W x H 8-bit palette BMP whose indices vary.
std::vector<uint8_t> PaletteBmp(int32_t W, int32_t H) {
  TBmpLayout s;
  s.Width = W, s.Height = H, s.Bits = 8;
  for (uint32_t i = 0; i < 256; ++i) s.Table.push_back(i * 0x00010307u);
  const int32_t stride = (W + 3) & ~3;
  for (int32_t y = 0; y < H; ++y)
    for (int32_t x = 0; x < stride; ++x) s.Data.push_back(uint8_t((x * 31 + y * 17) % 256));
  return MakeBmpBytes(s);
}

}  // namespace

TEST(PictureBudget, ChargesFitTheBudgetOrTakeNothing) {
  // The machine's budget: a quarter of its memory within the bounds.
  const struct {
    uint64_t Physical;
    int64_t Budget;
  } kSizes[] = {{0, kMaxPictureBudget},
                {uint64_t(512) << 20, kMinPictureBudget},
                {uint64_t(4) << 30, int64_t(1) << 30},
                {uint64_t(64) << 30, kMaxPictureBudget}};
  for (const auto& s : kSizes) EXPECT_EQ(PictureBudgetFor(s.Physical), s.Budget) << s.Physical;

  const int64_t base = PictureBudgetInUse();
  TPictureBudgetScope scope(base + 1000, TPoint{});
  TPictureCharge a;
  EXPECT_TRUE(a.Take(600));
  EXPECT_FALSE(a.Take(401));  // nothing taken
  EXPECT_EQ(a.Bytes(), 600);
  TPictureCharge b;
  EXPECT_TRUE(b.Take(400));
  EXPECT_FALSE(TPictureCharge().Take(1));
  b.Force(50);  // counted past the budget
  EXPECT_EQ(PictureBudgetInUse(), base + 1050);
  EXPECT_EQ(PictureBudgetPeak(), base + 1050);
  a.Join(std::move(b));
  EXPECT_EQ(a.Bytes(), 1050);
  a.Keep(300);
  EXPECT_EQ(PictureBudgetInUse(), base + 300);
  {
    TPictureCharge moved = std::move(a);
    EXPECT_EQ(a.Bytes(), 0);
  }
  EXPECT_EQ(PictureBudgetInUse(), base);
}

TEST(PictureBudget, TheGenerationMovesOnceARefusedChargeWouldFit) {
  const int64_t base = PictureBudgetInUse();
  TPictureBudgetScope scope(base + 1000, TPoint{});
  const int64_t first = PictureBudgetGeneration();
  TPictureCharge held;
  ASSERT_TRUE(held.Take(900));
  {
    TPictureCharge passing;
    ASSERT_TRUE(passing.Take(50));
  }
  EXPECT_EQ(PictureBudgetGeneration(), first) << "given back with nothing refused";
  // 100 free: a charge of 300 is worth trying again with 400 free, one of
  // 200 with 300.
  EXPECT_FALSE(TPictureCharge().Take(300));
  EXPECT_FALSE(TPictureCharge().Take(200));
  held.Keep(750);
  EXPECT_EQ(PictureBudgetGeneration(), first) << "not room enough for either";
  held.Keep(700);
  EXPECT_EQ(PictureBudgetGeneration(), first + 1) << "room enough for the smaller one";
  held.Release();
  EXPECT_EQ(PictureBudgetGeneration(), first + 1) << "nothing refused since";
  // A limit that grows gives room too.
  ASSERT_TRUE(held.Take(1000));
  EXPECT_FALSE(TPictureCharge().Take(10));
  SetPictureBudgetLimit(base + 1005);
  EXPECT_EQ(PictureBudgetGeneration(), first + 1) << "not room enough";
  SetPictureBudgetLimit(base + 1010);
  EXPECT_EQ(PictureBudgetGeneration(), first + 2);
}

TEST(PictureLevels, PicturesOpenAtTheBoundsLevelAsHalvingWouldMakeIt) {
  // Each picture opened without a bound (level 0, the store halving the
  // rest) and with one of 8 x 8, which asks for level 2 of 75 x 43
  // (19 x 11): the same bytes at level 2 (an interlaced picture's the
  // same as its plain picture's), the levels below decoded again alike, and
  // only level 2 charged. Rows reduced as they come never hold more than
  // the level and a few rows; grey and palette PNGs and run-length BMPs are
  // decoded whole first (packed), and interlaced colour PNGs read their
  // passes side by side.
  using namespace pngtest;
  const uint32_t W = 75, H = 43;
  struct Case {
    const char* Label;
    std::vector<uint8_t> File;
    const char16_t* Name;
    int32_t Level;  // the opening level
    bool Streams;   // rows reduced as they come
    std::vector<uint8_t> Plain = {};  // the picture its levels must equal (File when empty)
  };
  auto png = [&](int colorType, int depth, bool interlaced = false, uint32_t palette = 0) {
    RawImage image = Pattern(W, H, colorType, depth, interlaced, palette);
    if (colorType == 3) image.Trns = {0, 128};
    return WritePng(image);
  };
  const Case kCases[] = {
      {"PNG RGB", png(2, 8), u"p.png", 2, true},
      {"PNG RGB with alpha", png(6, 8), u"p.png", 2, true},
      {"PNG RGB 16 bits", png(2, 16), u"p.png", 2, true},
      {"PNG RGB interlaced", png(2, 8, true), u"p.png", 2, false, png(2, 8)},
      {"PNG RGB with alpha interlaced", png(6, 8, true), u"p.png", 2, false, png(6, 8)},
      {"PNG RGB 16 bits interlaced", png(2, 16, true), u"p.png", 2, false, png(2, 16)},
      {"PNG RGB with alpha 16 bits interlaced", png(6, 16, true), u"p.png", 2, false, png(6, 16)},
      {"PNG grey interlaced", png(0, 8, true), u"p.png", 2, false, png(0, 8)},
      {"PNG grey with alpha interlaced", png(4, 16, true), u"p.png", 2, false, png(4, 16)},
      {"PNG palette interlaced", png(3, 2, true, 3), u"p.png", 2, false, png(3, 2, false, 3)},
      {"PNG grey", png(0, 8), u"p.png", 2, false},
      {"PNG grey 1 bit", png(0, 1), u"p.png", 2, false},
      {"PNG grey with alpha", png(4, 8), u"p.png", 2, false},
      {"PNG palette", png(3, 4, false, 13), u"p.png", 2, false},
      {"BMP 24 bits", Vec(showwriter::MakeBmp(showwriter::Picture::Solid(int(W), int(H), {9, 99, 199}))), u"p.bmp",
       2, true},
      {"BMP palette", PaletteBmp(int32_t(W), int32_t(H)), u"p.bmp", 2, true},
      {"BMP run-length", Rle8Bmp(int32_t(W), int32_t(H)), u"p.bmp", 2, false},
  };
  for (const Case& c : kCases) {
    Ref<TBitmapStore> whole = OpenPicture(c.Plain.empty() ? c.File : c.Plain, c.Name);
    ASSERT_TRUE(whole) << c.Label;
    // Its levels made first: their charges (and its copies') settled.
    TPixelFormat* native = whole->Params.PixelFormat;
    TPixelFormat* working = native->HasAlpha ? pfA8r8g8b8 : pfR8G8B8;
    whole->GetLevelBitmap(0, native, nullptr);
    for (int32_t l : {0, 1, 2, 3}) whole->GetLevelBitmap(l, working, TSysBitmap::Class());
    const int64_t base = PictureBudgetInUse();
    TPictureBudgetScope scope(0, TPoint{8, 8});
    Ref<TBitmapStore> store = OpenPicture(c.File, c.Name);
    ASSERT_TRUE(store) << c.Label;
    EXPECT_EQ(store->Params.Size, (TPoint{int32_t(W), int32_t(H)})) << c.Label;
    EXPECT_EQ(store->Params.PixelFormat, native) << c.Label;
    // The opening level, charged once made beside the file a PNG keeps for
    // the levels below; streamed rows never held more than it and a few
    // rows.
    const int64_t held = std::u16string_view(c.Name) == u"p.png" ? int64_t(c.File.size()) : 0;
    TBitmap* level = store->GetLevelBitmap(c.Level, working, TSysBitmap::Class());
    EXPECT_EQ(Differing(level, whole->GetLevelBitmap(c.Level, working, TSysBitmap::Class())), 0) << c.Label;
    const TPoint size = PictureLevelSize(store->Params.Size, c.Level);
    const int64_t levelBytes =
        int64_t(size.X) * size.Y * store->GetLevelBitmap(c.Level, nullptr, nullptr)->PixelFormat->BytesPerPixel;
    EXPECT_EQ(PictureBudgetInUse() - base, levelBytes + held) << c.Label;
    if (c.Streams) {
      EXPECT_LE(PictureBudgetPeak() - base, held + BitmapBytes(level) + TRowHalver::WorkBytesFor(int32_t(W), 2))
          << c.Label;
    }
    // The levels below, decoded again; the one above, halved.
    for (int32_t l : {0, 1, 3})
      EXPECT_EQ(Differing(store->GetLevelBitmap(l, working, TSysBitmap::Class()),
                          whole->GetLevelBitmap(l, working, TSysBitmap::Class())),
                0)
          << c.Label << " level " << l;
    EXPECT_EQ(Differing(store->GetLevelBitmap(0, native, nullptr), whole->GetLevelBitmap(0, native, nullptr)), 0)
        << c.Label;
    store = nullptr;
    EXPECT_EQ(PictureBudgetInUse(), base) << c.Label;
  }
}

TEST(PictureBudget, PicturesPastTheBudgetAreRefused) {
  // 16384 x 16384 pictures that compress to little are refused before
  // their pixels are made when the level the screen needs does not fit;
  // small pictures of every kind are refused when the budget is full, and
  // fit again once another picture lets its charge go.
  const int64_t base = PictureBudgetInUse();
  {
    TPictureBudgetScope scope(base + (int64_t(8) << 20), TPoint{1920, 1080});
    EXPECT_FALSE(OpenPicture(Vec(showwriter::MakeSolidPng(16384, 16384, {0, 0, 0})), u"huge.png"));
    EXPECT_FALSE(OpenPicture(Rle8Bmp(16384, 16384), u"huge.bmp"));
    EXPECT_EQ(PictureBudgetPeak(), base);
  }
  const showwriter::Picture small = showwriter::Picture::Solid(40, 30, {10, 20, 30});
  showwriter::GifAnimation gif;
  gif.width = 40, gif.height = 30;
  gif.palette = {{0, 0, 0}, {255, 255, 255}};
  gif.frames = {showwriter::Bytes(40 * 30, 1)};
  // The container's decode, forced once the picture was taken on, holds its
  // inflated payload beside the picture it makes.
  const std::vector<uint8_t> container = Vec(showwriter::MakeKvgf(small, "s.bmp"));
  const struct {
    const char16_t* Name;
    std::vector<uint8_t> File;
    int64_t Forced = 0;  // what the first picture's decode may count past the budget
  } kSmall[] = {{u"s.png", Vec(showwriter::MakePng(small))},
                {u"s.bmp", Vec(showwriter::MakeBmp(small))},
                {u"s.jpg", Vec(showwriter::MakeJpeg(small))},
                {u"s.gif", Vec(showwriter::MakeGif(gif))},
                {u"s.kvgfx", container, GfxPayloadBound(40, 30) + int64_t(container.size())}};
  for (const auto& s : kSmall) {
    const std::string label(s.Name, s.Name + std::char_traits<char16_t>::length(s.Name));
    TPictureBudgetScope scope(base + 40 * 30 * 4 + 2000, TPoint{});
    Ref<TBitmapStore> first = OpenPicture(s.File, s.Name);
    ASSERT_TRUE(first) << label;
    first->GetLevelBitmap(0, nullptr, nullptr);
    const int64_t held = PictureBudgetInUse() - base;
    EXPECT_GT(held, 0) << label;
    EXPECT_FALSE(OpenPicture(s.File, s.Name)) << label;
    first = nullptr;
    EXPECT_EQ(PictureBudgetInUse(), base) << label;
    EXPECT_TRUE(OpenPicture(s.File, s.Name)) << label;
    EXPECT_LE(PictureBudgetPeak(), base + 40 * 30 * 4 + 2000 + s.Forced) << label;
  }
}

TEST(PictureBudget, InterlacedPicturesOpenAtTheShownLevelOrAreRefused) {
  // 640 x 480 Adam7 pictures of every colour type shown on a 40 x 30
  // screen (opened at level 3, 80 x 60). Under a budget one byte short of
  // their whole picture and the file they keep they open at that level, with the bytes of their plain picture's
  // level; under one holding the level and the halving's rows but not the
  // decoder's other buffers they are refused with nothing taken (the
  // load-error placeholder); either way the charge never passes the
  // budget. Data that end inside a pass leave the pixels they did not
  // reach zero, as the whole picture shows them.
  using namespace pngtest;
  const uint32_t W = 640, H = 480;
  const TPoint bound{40, 30};
  const int32_t shown = 3;
  struct Case {
    const char* Label;
    int ColorType, Depth;
    uint32_t Palette = 0;
    bool Short = false;  // the data end in the middle of the sixth pass
  };
  const Case kCases[] = {{"RGB", 2, 8},           {"RGB with alpha 16 bits", 6, 16}, {"grey 16 bits", 0, 16},
                         {"grey with alpha", 4, 8}, {"palette", 3, 4, 11},             {"RGB with alpha, short", 6, 8, 0, true}};
  for (const Case& c : kCases) {
    RawImage image = Pattern(W, H, c.ColorType, c.Depth, false, c.Palette);
    Bytes plain = WritePng(image);
    image.Interlaced = true;
    Bytes interlaced = WritePng(image);
    if (c.Short) {
      // The data end three quarters into the passes (in the sixth).
      Bytes idat, header;
      for (const ChunkInfo& chunk : SplitChunks(interlaced)) {
        if (chunk.Type == "IHDR") header = chunk.Data;
        if (chunk.Type == "IDAT") idat.insert(idat.end(), chunk.Data.begin(), chunk.Data.end());
      }
      Bytes raw(size_t(H) * (RowBytesOf(W, c.ColorType, c.Depth) + 1) * 2);
      uLongf size = uLongf(raw.size());
      ASSERT_EQ(uncompress(raw.data(), &size, idat.data(), uLong(idat.size())), Z_OK) << c.Label;
      raw.resize(size * 3 / 4);
      interlaced = File({Chunk("IHDR", header), Chunk("IDAT", ZlibCompress(raw)), Chunk("IEND", {})});
      plain = interlaced;  // its whole picture, read pass by pass
    }
    // The plain picture's level: opened whole under the machine's budget,
    // the store halving it.
    Ref<TBitmapStore> whole = OpenPicture(Vec(plain), u"plain.png");
    ASSERT_TRUE(whole) << c.Label;
    TPixelFormat* native = whole->Params.PixelFormat;
    TPixelFormat* working = native->HasAlpha ? pfA8r8g8b8 : pfR8G8B8;
    TBitmap* want = whole->GetLevelBitmap(shown, working, TSysBitmap::Class());
    ASSERT_TRUE(want) << c.Label;
    const int64_t base = PictureBudgetInUse();
    const int64_t wholeBytes = PictureBytes(TPoint{int32_t(W), int32_t(H)}, native);
    const int64_t levelBytes = PictureBytes(TPoint{want->Width, want->Height}, pfA8R8G8B8) +
                               TRowHalver::WorkBytesFor(int32_t(W), shown);
    {
      const int64_t limit = base + wholeBytes + int64_t(interlaced.size()) - 1;
      TPictureBudgetScope scope(limit, bound);
      Ref<TBitmapStore> store = OpenPicture(Vec(interlaced), u"interlaced.png");
      ASSERT_TRUE(store) << c.Label;
      EXPECT_EQ(Differing(store->GetLevelBitmap(shown, working, TSysBitmap::Class()), want), 0) << c.Label;
      EXPECT_LE(PictureBudgetPeak(), limit) << c.Label;
    }
    {
      TPictureBudgetScope scope(base + levelBytes, bound);
      EXPECT_FALSE(OpenPicture(Vec(interlaced), u"interlaced.png")) << c.Label;
      EXPECT_EQ(PictureBudgetPeak(), base) << c.Label;
    }
    whole = nullptr;
  }
}

TEST(PictureBudget, ProgressiveJpegsChargeTheCoefficientsTheirDecodeHolds) {
  // A 512 x 512 colour JPEG shown on a 64 x 64 screen (level 2, 128 x 128,
  // 48 KB) under a budget of 256 KB: plain, it opens and decodes its level;
  // progressive, whose decode holds the whole picture's coefficients
  // (768 KB at 4:2:0), it is refused with nothing left charged. Under a
  // budget holding them and the file's bytes it opens, its decodes never
  // pass the budget, and once decoded only the level and the file's bytes
  // stay charged.
  const int64_t base = PictureBudgetInUse();
  for (const bool progressive : {false, true}) {
    const char* label = progressive ? "progressive" : "plain";
    TJpegFixture fixture;
    fixture.Width = fixture.Height = 512;
    fixture.Progressive = progressive;
    const std::vector<uint8_t> file = MakeJpeg(fixture);
    {
      TPictureBudgetScope scope(base + (256 << 10), TPoint{64, 64});
      Ref<TBitmapStore> store = OpenPicture(file, u"p.jpg");
      EXPECT_EQ(bool(store), !progressive) << label;
      if (store) { EXPECT_TRUE(store->GetLevelBitmap(2, nullptr, nullptr)) << label; }
      if (!store) { EXPECT_EQ(PictureBudgetInUse(), base) << label; }
      EXPECT_LE(PictureBudgetPeak(), base + (256 << 10)) << label;
    }
    const int64_t held = int64_t(file.size());
    TPictureBudgetScope scope(base + (1 << 20) + held, TPoint{64, 64});
    Ref<TBitmapStore> store = OpenPicture(file, u"p.jpg");
    ASSERT_TRUE(store) << label;
    TBitmap* level = store->GetLevelBitmap(2, nullptr, nullptr);
    ASSERT_TRUE(level) << label;
    EXPECT_EQ(PictureBudgetInUse() - base, BitmapBytes(level) + held) << label;
    EXPECT_TRUE(store->GetLevelBitmap(1, nullptr, nullptr)) << label;  // decoded again
    EXPECT_LE(PictureBudgetPeak(), base + (1 << 20) + held) << label;
    if (progressive) { EXPECT_GE(PictureBudgetPeak() - base, 512 * 512 * 3 / 2 * 2) << label; }
  }
  EXPECT_EQ(PictureBudgetInUse(), base);
}

TEST(PictureBudget, GifDecodesChargeWhatTheyMakeBeforeMakingIt) {
  // A GIF decode holds an index byte a pixel beside the picture's bitmap,
  // and the frames atlas of an animation beside its first image: a budget
  // holding the picture but not those refuses it, with the charge never
  // past the budget; one holding them opens it, and only the picture stays
  // charged.
  const int64_t base = PictureBudgetInUse();
  auto gif = [](int W, int H, int Frames) {
    showwriter::GifAnimation animation;
    animation.width = W, animation.height = H;
    animation.palette = {{0, 0, 0}, {255, 255, 255}};
    for (int f = 0; f < Frames; ++f) animation.frames.push_back(showwriter::Bytes(size_t(W * H), uint8_t(f % 2)));
    return Vec(showwriter::MakeGif(animation));
  };
  const struct {
    const char* Label;
    std::vector<uint8_t> File;
    const char16_t* Name;
    int64_t Picture;  // the bytes the store keeps
    int64_t Held;     // a budget holding all the decode makes
  } kCases[] = {
      {"still", gif(200, 100, 1), u"s.gif", 200 * 100 * 4, 200 * 100 * 5 + 1000},
      {"atlas", gif(100, 100, 3), u"a.gif|framesatlas", 3 * 100 * 100 * 4, 4 * 100 * 100 * 4 + 100 * 101},
  };
  for (const auto& c : kCases) {
    {
      TPictureBudgetScope scope(base + c.Picture + 100, TPoint{});
      EXPECT_FALSE(OpenPicture(c.File, c.Name)) << c.Label;
      EXPECT_LE(PictureBudgetPeak(), base + c.Picture + 100) << c.Label;
    }
    TPictureBudgetScope scope(base + c.Held, TPoint{});
    Ref<TBitmapStore> store = OpenPicture(c.File, c.Name);
    ASSERT_TRUE(store) << c.Label;
    EXPECT_EQ(PictureBudgetInUse() - base, c.Picture) << c.Label;
    EXPECT_LE(PictureBudgetPeak(), base + c.Held) << c.Label;
  }
}

TEST(PictureBudget, CopiesAStoreCachesAreChargedWhileTheyLive) {
  // A 40 x 30 RGB picture: its decoded level, a converted copy of it, a
  // halved level and that level converted each add their bytes, whatever
  // the budget holds, and all go with the store.
  const int64_t base = PictureBudgetInUse();
  TPictureBudgetScope scope(base + 40 * 30 * 3, TPoint{});
  Ref<TBitmapStore> store =
      OpenPicture(Vec(showwriter::MakePng(showwriter::Picture::Solid(40, 30, {10, 20, 30}))), u"c.png");
  ASSERT_TRUE(store);
  ASSERT_EQ(store->Params.PixelFormat, pfR8G8B8);
  const struct {
    int32_t Level;
    TPixelFormat* Format;
    int64_t Added;
  } kSteps[] = {{0, nullptr, 40 * 30 * 3},
                {0, pfA8R8G8B8, 40 * 30 * 4},
                {1, nullptr, 20 * 15 * 3},
                {1, pfA8R8G8B8, 20 * 15 * 4},
                {0, pfA8R8G8B8, 0}};  // cached: nothing made
  int64_t held = 0;
  for (const auto& s : kSteps) {
    ASSERT_NE(store->GetLevelBitmap(s.Level, s.Format, nullptr), nullptr);
    held += s.Added;
    EXPECT_EQ(PictureBudgetInUse() - base, held) << "level " << s.Level;
  }
  EXPECT_EQ(PictureBudgetPeak() - base, held);
  store = nullptr;
  EXPECT_EQ(PictureBudgetInUse(), base);
}

namespace {

// The pixel at (0, 0) of a level as blue, green, red.
std::array<uint8_t, 3> FirstPixel(TBitmap* Level) {
  auto* sys = dynamic_cast<TSysBitmap*>(Level);
  if (!sys || sys->Width < 1) return {0, 0, 0};
  const uint8_t* p = sys->Rows[0];
  return {p[0], p[1], p[2]};
}

// A JPEG whose first scan asks for a Huffman table nobody defined: its
// header reads, every decode fails.
std::vector<uint8_t> UndecodableJpeg(std::vector<uint8_t> File) {
  for (size_t i = 0; i + 5 < File.size(); ++i) {
    if (File[i] != 0xFF || File[i + 1] != 0xDA) continue;
    const size_t components = File[i + 4];
    for (size_t c = 0; c < components && i + 6 + 2 * c < File.size(); ++c) File[i + 6 + 2 * c] = 0x33;
    break;
  }
  return File;
}

}  // namespace

TEST(PictureBudget, RefusedLevelsLeaveNothingChargedOrCached) {
  // A level the strict charges refuse, or whose decode fails, raises to
  // its caller every time it is asked for, and leaves the budget as it was
  // and no level cached (no blank or placeholder kept in its place); once
  // the budget holds it, the picture's own pixels come. Pictures of 64 x 64
  // opened for an 8 x 8 screen (level 3) unless said otherwise.
  const showwriter::Picture solid = showwriter::Picture::Solid(64, 64, {9, 99, 199});
  TJpegFixture fixture;
  fixture.Width = fixture.Height = 64;
  const struct {
    const char* Label;
    std::vector<uint8_t> File;
    const char16_t* Name;
    int32_t Level;       // asked for
    bool Refused;        // by the budget (else the decode fails)
    bool WholeOpening;   // opened without a bound
  } kCases[] = {
      {"BMP level below its opening", Vec(showwriter::MakeBmp(solid)), u"r.bmp", 0, true, false},
      {"KVGF level 0", Vec(showwriter::MakeKvgf(solid, "r.bmp")), u"r.kvgfx", 0, true, true},
      {"JPEG level below its opening", Vec(showwriter::MakeJpeg(solid)), u"r.jpg", 0, true, false},
      {"PNG level below its opening", Vec(showwriter::MakePng(solid)), u"r.png", 0, true, false},
      {"JPEG that does not decode, its opening level", UndecodableJpeg(MakeJpeg(fixture)), u"u.jpg", 3, false, false},
      {"JPEG that does not decode, a level below", UndecodableJpeg(MakeJpeg(fixture)), u"u.jpg", 0, false, false},
  };
  for (const auto& c : kCases) {
    const int64_t base = PictureBudgetInUse();
    TPictureBudgetScope scope(0, c.WholeOpening ? TPoint{} : TPoint{8, 8});
    Ref<TBitmapStore> store = OpenPicture(c.File, c.Name);
    ASSERT_TRUE(store) << c.Label;
    const int64_t opened = PictureBudgetInUse();
    if (c.Refused) SetPictureBudgetLimit(opened + 100);
    for (int attempt = 0; attempt < 2; ++attempt) {
      if (c.Refused) {
        TStrictPictureCharges strict;
        EXPECT_THROW(store->GetLevelBitmap(c.Level, nullptr, nullptr), EPictureBudget) << c.Label;
      } else {
        EXPECT_ANY_THROW(store->GetLevelBitmap(c.Level, nullptr, nullptr)) << c.Label;
      }
      EXPECT_EQ(PictureBudgetInUse(), opened) << c.Label << " attempt " << attempt;
      EXPECT_FALSE(store->FindLevelBitmap(c.Level, nullptr, nullptr)) << c.Label;
    }
    if (c.Refused) {
      SetPictureBudgetLimit(0);
      TBitmap* level = store->GetLevelBitmap(c.Level, pfR8G8B8, TSysBitmap::Class());
      ASSERT_TRUE(level) << c.Label;
      const std::array<uint8_t, 3> pixel = FirstPixel(level);
      EXPECT_NEAR(pixel[0], 199, 8) << c.Label;
      EXPECT_NEAR(pixel[1], 99, 8) << c.Label;
      EXPECT_NEAR(pixel[2], 9, 8) << c.Label;
    }
    store = nullptr;
    EXPECT_EQ(PictureBudgetInUse(), base) << c.Label;
  }
}

TEST(PictureBudget, FileBytesAPictureHoldsAreChargedToTheEndOfItsImage) {
  // JPEG pictures hold their file's bytes for every decode: those bytes are
  // charged with the opening level, up to the end-of-image marker (padding
  // after it, here 4 MB of zeros, is neither held nor charged), and a
  // picture whose bytes the budget cannot hold beside its level is
  // refused. Plain and progressive files (whose scans are separated by
  // tables) alike.
  for (const bool progressive : {false, true}) {
    const char* label = progressive ? "progressive" : "plain";
    TJpegFixture fixture;
    fixture.Width = fixture.Height = 64;
    fixture.Progressive = progressive;
    fixture.Quality = 100;
    fixture.Sample = [](int x, int y, int c) { return uint8_t((x * 131 + y * 71 + c * 29 + x * y) & 255); };
    const std::vector<uint8_t> core = MakeJpeg(fixture);
    std::vector<uint8_t> padded = core;
    padded.resize(core.size() + (4 << 20), 0);
    int64_t coefficients = 0;
    {
      Ref<TJpegLoader> probe = TJpegLoader::Create();
      Ref<TMemoryStream> stream = StreamOf(core);
      probe->LoadFromStream(stream.Get(), INT32_MAX);
      coefficients = probe->CoefficientBytes();
    }
    const int64_t base = PictureBudgetInUse();
    const int64_t level = 64 * 64 * 3, file = int64_t(core.size());
    const int64_t needed = level + coefficients + file;
    {
      TPictureBudgetScope scope(base + needed, TPoint{});
      Ref<TBitmapStore> store = OpenPicture(padded, u"padded.jpg");
      ASSERT_TRUE(store) << label;
      EXPECT_EQ(PictureBudgetInUse() - base, needed) << label;
      EXPECT_TRUE(store->GetLevelBitmap(0, nullptr, nullptr)) << label;
      EXPECT_EQ(PictureBudgetInUse() - base, level + file) << label;
      EXPECT_LE(PictureBudgetPeak(), base + needed) << label;
    }
    EXPECT_EQ(PictureBudgetInUse(), base) << label;
    TPictureBudgetScope scope(base + needed - file / 2, TPoint{});
    EXPECT_FALSE(OpenPicture(padded, u"padded.jpg")) << label;
    EXPECT_EQ(PictureBudgetInUse(), base) << label;
  }
}

TEST(PictureBudget, PictureBlocksAreChargedWhileTheyLive) {
  // The picture path's blocks charge the budget when they are allocated and
  // give it back when they are freed; a block the budget cannot hold is
  // refused, nothing taken, inside a strict scope or not: the budget is
  // never passed.
  const int64_t base = PictureBudgetInUse();
  TPictureBudgetScope scope(base + 1000, TPoint{});
  {
    os::TPictureBytes a;
    ASSERT_TRUE(a.Allocate(600, true));
    EXPECT_EQ(a.size(), 600u);
    EXPECT_EQ(a[599], 0);
    EXPECT_EQ(PictureBudgetInUse(), base + 600);
    os::TPictureBytes b;
    const int64_t refused = PictureChargesRefusedHere();
    EXPECT_FALSE(b.Allocate(700, false));
    EXPECT_TRUE(b.empty());
    EXPECT_EQ(PictureChargesRefusedHere(), refused + 1);
    {
      TStrictPictureCharges strict;
      EXPECT_FALSE(b.Allocate(401, false));
    }
    ASSERT_TRUE(b.Allocate(400, false));
    EXPECT_EQ(PictureBudgetInUse(), base + 1000);
    EXPECT_EQ(PictureBudgetPeak(), base + 1000);
    b = std::move(a);  // b's first block goes
    EXPECT_EQ(PictureBudgetInUse(), base + 600);
    ASSERT_TRUE(b.Allocate(0, false));
    EXPECT_EQ(PictureBudgetInUse(), base);
    ASSERT_TRUE(b.Allocate(300, false));
  }
  EXPECT_EQ(PictureBudgetInUse(), base);
}

TEST(PictureBudget, FreedBlocksOfATilesSizeAreKeptForTheNextOnes) {
  // A 512 x 512 tile's texels with their mipmaps, the blocks a slide's
  // picture fills make and the UI thread frees by the hundred: a few freed
  // ones are kept, uncharged, and the next block of their size is one of
  // them, its pages already there (zero-filled when asked); larger blocks
  // go at once, and trimming frees the kept ones.
  constexpr size_t kTile = size_t(4) * (512 * 512 + 256 * 256 + 128 * 128 + 64 * 64 + 32 * 32 + 16 * 16 + 8 * 8 +
                                        4 * 4 + 2 * 2 + 1);
  os::TrimPictureBlocks();
  ASSERT_EQ(os::PictureBlocksKept(), 0);
  const int64_t base = PictureBudgetInUse();
  TPictureBudgetScope scope(base + (int64_t(64) << 20), TPoint{});
  std::vector<os::TPictureBytes> blocks(18);
  for (os::TPictureBytes& b : blocks) {
    ASSERT_TRUE(b.Allocate(kTile, false));
    std::memset(b.data(), 0xAB, kTile);
  }
  blocks.clear();
  EXPECT_EQ(os::PictureBlocksKept(), int64_t(16 * kTile)) << "not sixteen kept, or more";
  EXPECT_EQ(PictureBudgetInUse(), base) << "the kept ones charged";
  const auto faults = [] {
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_minflt;
  };
  const long before = faults();
  os::TPictureBytes again;
  ASSERT_TRUE(again.Allocate(kTile, true));
  EXPECT_TRUE(std::all_of(again.data(), again.data() + kTile, [](uint8_t v) { return v == 0; }));
  std::memset(again.data(), 1, kTile);
  EXPECT_LT(faults() - before, long(kTile / 4096 / 4)) << "the block's pages faulted in again";
  EXPECT_EQ(os::PictureBlocksKept(), int64_t(15 * kTile));
  EXPECT_EQ(PictureBudgetInUse(), base + int64_t(kTile));
  os::TPictureBytes large;
  ASSERT_TRUE(large.Allocate(size_t(16) << 20, false));
  large = os::TPictureBytes();
  EXPECT_EQ(os::PictureBlocksKept(), int64_t(15 * kTile)) << "a large block kept";
  EXPECT_EQ(os::TrimPictureBlocks(), 0) << "the kept blocks were charged nowhere";
  EXPECT_EQ(os::PictureBlocksKept(), 0);
}

TEST(PictureBudget, MemoryHeldOutsideTheBlocksIsCountedPastTheBudget) {
  // Memory a holder already has (a renderer's storage of textures it still
  // reads) cannot be refused: it is counted whatever the budget holds, says
  // once it took the budget past its limit, keeps later charges out while
  // it stays, and goes back when given back.
  const int64_t base = PictureBudgetInUse();
  TPictureBudgetScope scope(base + 1000, TPoint{});
  bool over = true;
  EXPECT_EQ(os::CountHeldPictureBytes(800, over), 800);
  EXPECT_FALSE(over);
  EXPECT_EQ(PictureBudgetInUse(), base + 800);
  EXPECT_EQ(os::CountHeldPictureBytes(300, over), 300);
  EXPECT_TRUE(over);
  EXPECT_EQ(PictureBudgetInUse(), base + 1100);
  os::TPictureBytes block;
  EXPECT_FALSE(block.Allocate(1, false));
  os::UncountHeldPictureBytes(1100);
  EXPECT_EQ(PictureBudgetInUse(), base);
  EXPECT_TRUE(block.Allocate(1000, false));
}

TEST(PictureBudget, WorkersWaitForTheBlocksOnTheirWayBack) {
  // A worker waits for room while blocks waiting for another thread (texels
  // waiting for the UI thread) would make it as they are freed, and has it
  // once they are; the UI thread never waits, nor does a worker for room
  // that nothing on its way back would make.
  ASSERT_EQ(os::GetUIThread(), os::GetCurrentThreadId()) << "the tests run on the UI thread";
  const int64_t base = PictureBudgetInUse();
  TPictureBudgetScope scope(base + 1000, TPoint{});
  os::TPictureBytes waiting, held;
  ASSERT_TRUE(waiting.Allocate(600, false));
  waiting.MarkWaiting();
  ASSERT_TRUE(held.Allocate(300, false));
  EXPECT_EQ(os::PictureBlocksWaiting(), 600);
  EXPECT_FALSE(WaitForPictureRoom(200)) << "on the UI thread";
  EXPECT_TRUE(WaitForPictureRoom(100));
  bool beyond = true;
  std::thread([&] { beyond = WaitForPictureRoom(701); }).join();
  EXPECT_FALSE(beyond) << "more than the waiting blocks give back";
  // The worker trims the kept blocks before it waits: its trimmer tells
  // this thread, which then frees the waiting block.
  std::mutex lock;
  std::condition_variable changed;
  bool trimmed = false, room = false;
  {
    const auto worker = std::this_thread::get_id();
    os::TPictureBlockTrimmer trimmer([&] {
      if (std::this_thread::get_id() != worker) {
        std::lock_guard<std::mutex> guard(lock);
        trimmed = true;
        changed.notify_all();
      }
      return int64_t(0);
    });
    std::thread t([&] { room = WaitForPictureRoom(700); });
    {
      std::unique_lock<std::mutex> guard(lock);
      changed.wait(guard, [&] { return trimmed; });
    }
    waiting = os::TPictureBytes();
    t.join();
  }
  EXPECT_TRUE(room);
  EXPECT_EQ(os::PictureBlocksWaiting(), 0);
  EXPECT_EQ(PictureBudgetInUse(), base + 300);
}

TEST(PictureBudget, AFillWaitsForTheTexelsAheadOfTheUiThreadToBeSent) {
  // A worker about to fill a texture waits while more texels than its
  // bound wait for the UI thread, and goes on once enough were sent (their
  // blocks freed); under the bound, and on the UI thread, it goes on at once.
  ASSERT_EQ(os::GetUIThread(), os::GetCurrentThreadId()) << "the tests run on the UI thread";
  const int64_t base = PictureBudgetInUse();
  TPictureBudgetScope scope(base + (int64_t(64) << 20), TPoint{});
  constexpr int64_t kBlock = int64_t(1) << 20;
  std::vector<os::TPictureBytes> waiting(3);
  for (os::TPictureBytes& b : waiting) {
    ASSERT_TRUE(b.Allocate(size_t(kBlock), false));
    b.MarkWaiting();
  }
  ASSERT_EQ(os::PictureBlocksWaiting(), 3 * kBlock);
  WaitForTexelsSent(kBlock, 600000, 600000);  // on the UI thread: at once
  std::thread([&] { WaitForTexelsSent(3 * kBlock, 600000, 600000); }).join();  // within the bound
  constexpr int32_t kNever = 600000;  // no give-up in this test
  int64_t waitingAtReturn = -1;
  std::thread worker([&] {
    WaitForTexelsSent(kBlock, kNever, kNever);
    waitingAtReturn = os::PictureBlocksWaiting();
  });
  const bool waited = testwait::Eventually([] { return TexelsSentWaiters() == 1; });
  waiting[0] = os::TPictureBytes();  // sent: two still wait, past the bound
  waiting[1] = os::TPictureBytes();
  worker.join();
  EXPECT_TRUE(waited) << "the worker never waited for the texels to be sent";
  EXPECT_EQ(waitingAtReturn, kBlock) << "went on before the texels were sent";
  EXPECT_EQ(TexelsSentWaiters(), 0);
}

TEST(PictureBudget, TheTexelsOfSlidesLeftHoldNoFillOfTheNext) {
  // Slides left: the texels waiting then are theirs, freed as they go and
  // never sent, so a fill waiting for them goes on, as does the next one;
  // the discount drops with the texels waiting, and texels made after it
  // count again.
  const int64_t base = PictureBudgetInUse();
  TPictureBudgetScope scope(base + (int64_t(64) << 20), TPoint{});
  constexpr int64_t kBlock = int64_t(1) << 20;
  constexpr int32_t kNever = 600000;
  const auto markedWaiting = [](os::TPictureBytes& b) {
    if (!b.Allocate(size_t(kBlock), false)) return false;
    b.MarkWaiting();
    return true;
  };
  std::vector<os::TPictureBytes> left(3);
  for (os::TPictureBytes& b : left) ASSERT_TRUE(markedWaiting(b));
  std::atomic<bool> returned{false};
  std::thread worker([&] {
    WaitForTexelsSent(kBlock, kNever, kNever);
    returned = true;
  });
  const bool waited = testwait::Eventually([] { return TexelsSentWaiters() == 1; });
  DiscountTexelsWaiting();
  const bool wentOn = testwait::Eventually([&] { return returned.load(); });
  if (!wentOn) left.clear();  // sent after all: the worker goes on
  worker.join();
  EXPECT_TRUE(waited) << "the worker never waited";
  ASSERT_TRUE(wentOn) << "the fill still waited for the texels of slides left";
  std::thread([&] { WaitForTexelsSent(0, kNever, kNever); }).join();  // the next fill: at once
  left.pop_back();  // one of the slide's freed: the discount drops with it
  os::TPictureBytes next;
  ASSERT_TRUE(markedWaiting(next));
  ASSERT_EQ(os::PictureBlocksWaiting(), 3 * kBlock);
  bool goneOn = false;
  std::thread later([&] {
    WaitForTexelsSent(0, kNever, kNever);
    goneOn = true;
  });
  const bool waitedAgain = testwait::Eventually([] { return TexelsSentWaiters() == 1; });
  EXPECT_TRUE(waitedAgain) << "texels made after the slides left did not count";
  next = os::TPictureBytes();
  later.join();
  EXPECT_TRUE(goneOn);
  left.clear();
  DiscountTexelsWaiting();
}

TEST(PictureBudget, AChargeTheBudgetWouldRefuseTrimsTheKeptBlocksFirst) {
  // Blocks kept only for reuse are given back before the budget refuses a
  // charge, which then fits; what still does not fit is refused, once each
  // keeper has trimmed. A keeper that went is not asked again.
  const int64_t base = PictureBudgetInUse();
  TPictureBudgetScope scope(base + 1000, TPoint{});
  os::TPictureBytes kept;
  ASSERT_TRUE(kept.Allocate(800, false));
  int trims = 0;
  TPictureCharge a;
  {
    os::TPictureBlockTrimmer trimmer([&] {
      ++trims;
      const int64_t freed = int64_t(kept.size());
      kept.Allocate(0, false);
      return freed;
    });
    const int64_t refused = PictureChargesRefusedHere();
    ASSERT_TRUE(a.Take(150)) << "fits beside the kept block";
    EXPECT_EQ(trims, 0);
    ASSERT_TRUE(a.Take(500));
    EXPECT_EQ(trims, 1);
    EXPECT_TRUE(kept.empty());
    EXPECT_EQ(PictureBudgetInUse(), base + 650);
    EXPECT_EQ(PictureChargesRefusedHere(), refused);
    {
      TStrictPictureCharges strict;
      os::TPictureBytes b;
      EXPECT_FALSE(b.Allocate(400, false)) << "nothing left to give back";
    }
    EXPECT_EQ(trims, 2);
    EXPECT_EQ(PictureChargesRefusedHere(), refused + 1);
    EXPECT_EQ(PictureBudgetInUse(), base + 650);
  }
  TPictureCharge c;
  EXPECT_FALSE(c.Take(400));
  EXPECT_EQ(trims, 2);
  EXPECT_EQ(os::TrimPictureBlocks(), 0);
}
