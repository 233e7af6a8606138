#include <gtest/gtest.h>

#include "foundation/streams/kvStreamUtils.h"
#include "graphics/pictures/bmp/kvBitmapLoader.h"
#include "tests/graphics/BmpTestWriter.h"

namespace {

TFColor Px24(TDirectBitmap* B, int x, int y) { return B->Pixels24[size_t(y)][size_t(x)]; }
bool Is(TFColor C, uint8_t b, uint8_t g, uint8_t r) { return C.B == b && C.G == g && C.R == r; }

// A 3 × 2 24-bit picture: stored row 0 holds (1,2,3)(4,5,6)(7,8,9), row 1
// (11,12,13)(14,15,16)(17,18,19); each row padded by 3 bytes to 12.
TBmpLayout ThreeByTwo(int32_t Height) {
  TBmpLayout s;
  s.Width = 3;
  s.Height = Height;
  s.Data = {1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 0, 0, 11, 12, 13, 14, 15, 16, 17, 18, 19, 0, 0, 0};
  return s;
}

// An 8-bit RLE picture W × H with the given table entry 0 and 1.
TBmpLayout Rle8(int32_t W, int32_t H, std::vector<uint8_t> Data) {
  TBmpLayout s;
  s.Width = W, s.Height = H, s.Bits = 8, s.Compression = 1;
  s.Table = {0x00102030, 0x00A0B0C0};
  s.ColorsUsed = 2;
  s.Data = std::move(Data);
  return s;
}

}  // namespace

TEST(BmpDecoder, BottomUpRowsAreFlippedAndTopDownKept) {
  Ref<TMemoryStream> s = StreamOf(MakeBmpBytes(ThreeByTwo(2)));
  Ref<TDirectBitmap> b = DecodeBmpStream(s.Get(), true);
  ASSERT_TRUE(b);
  EXPECT_EQ(b->PixelFormat, pfR8G8B8);
  EXPECT_EQ(b->Size(), (TPoint{3, 2}));
  EXPECT_TRUE(Is(Px24(b.Get(), 0, 0), 11, 12, 13));  // the last file row
  EXPECT_TRUE(Is(Px24(b.Get(), 2, 1), 7, 8, 9));

  s = StreamOf(MakeBmpBytes(ThreeByTwo(-2)));
  b = DecodeBmpStream(s.Get(), true);
  ASSERT_TRUE(b);
  EXPECT_TRUE(Is(Px24(b.Get(), 0, 0), 1, 2, 3));
  EXPECT_TRUE(Is(Px24(b.Get(), 2, 1), 17, 18, 19));
}

TEST(BmpDecoder, ColoursUsedLimitsTheTable) {
  // 2 × 1, 1 bit: pixel 0 index 0, pixel 1 index 1.
  for (uint32_t used : {0u, 1u}) {
    TBmpLayout s;
    s.Width = 2, s.Bits = 1, s.ColorsUsed = used;
    s.Table = used == 0 ? std::vector<uint32_t>{0x00FF0000, 0x0000FF00} : std::vector<uint32_t>{0x00FF0000};
    s.Data = {0x40, 0, 0, 0};
    Ref<TMemoryStream> st = StreamOf(MakeBmpBytes(s));
    Ref<TDirectBitmap> b = DecodeBmpStream(st.Get(), true);
    ASSERT_TRUE(b) << used;
    EXPECT_TRUE(Is(Px24(b.Get(), 0, 0), 0, 0, 255)) << used;
    // Entry 1 is green when read, black (all 0) when not.
    const uint8_t green = used == 0 ? 255 : 0;
    EXPECT_TRUE(Is(Px24(b.Get(), 1, 0), 0, green, 0)) << used;
  }
}

TEST(BmpDecoder, Rle8RunsEscapesAndRefusals) {
  // 4 × 3: row 0 (bottom): run of 2 × index 1, end of line; delta (1, 1) to
  // row 2 column 1; literal of 3 indices 1 0 1 (padded); end of bitmap.
  Ref<TMemoryStream> s = StreamOf(MakeBmpBytes(Rle8(4, 3, {2, 1, 0, 0, 0, 2, 1, 1, 0, 3, 1, 0, 1, 0, 0, 1})));
  Ref<TDirectBitmap> b = DecodeBmpStream(s.Get(), true);
  ASSERT_TRUE(b);
  const TFColor e0{0x30, 0x20, 0x10}, e1{0xC0, 0xB0, 0xA0};
  auto same = [](TFColor a, TFColor c) { return a.B == c.B && a.G == c.G && a.R == c.R; };
  // Bottom row (bitmap row 2): 1 1 0 0.
  EXPECT_TRUE(same(Px24(b.Get(), 0, 2), e1));
  EXPECT_TRUE(same(Px24(b.Get(), 1, 2), e1));
  EXPECT_TRUE(same(Px24(b.Get(), 2, 2), e0));
  // Row skipped by the delta (bitmap row 1) stays index 0.
  for (int x = 0; x < 4; ++x) EXPECT_TRUE(same(Px24(b.Get(), x, 1), e0)) << x;
  // Top row (bitmap row 0): 0 then 1 0 1 from column 1.
  EXPECT_TRUE(same(Px24(b.Get(), 0, 0), e0));
  EXPECT_TRUE(same(Px24(b.Get(), 1, 0), e1));
  EXPECT_TRUE(same(Px24(b.Get(), 2, 0), e0));
  EXPECT_TRUE(same(Px24(b.Get(), 3, 0), e1));

  const struct {
    int32_t Rows;
    std::vector<uint8_t> Data;
  } refused[] = {
      {1, {9, 1, 0, 1}},              // a run of 9 in a 4 × 1 picture
      {2, {4, 1}},                    // data end with a row left, no end of bitmap
      {1, {0, 2, 0, 0, 5, 1, 0, 1}},  // a run past the end after a delta
      {2, {0, 6, 1, 1, 1}},           // a literal whose bytes are missing
  };
  for (const auto& c : refused) {
    Ref<TMemoryStream> st = StreamOf(MakeBmpBytes(Rle8(4, c.Rows, c.Data)));
    EXPECT_FALSE(DecodeBmpStream(st.Get(), true));
    EXPECT_EQ(st->GetPosition(), 0);
  }
}

TEST(BmpDecoder, Rle4TakesTheHighNibbleFirst) {
  TBmpLayout s;
  s.Width = 5, s.Height = 1, s.Bits = 4, s.Compression = 2, s.ColorsUsed = 3;
  s.Table = {0x000000, 0x0000FF, 0x00FF00};
  // A run of 2 alternating 1 and 2, then a literal of 3: 1 2 1 (two bytes),
  // end of bitmap.
  s.Data = {2, 0x12, 0, 3, 0x12, 0x10, 0, 1};
  Ref<TMemoryStream> st = StreamOf(MakeBmpBytes(s));
  Ref<TDirectBitmap> b = DecodeBmpStream(st.Get(), true);
  ASSERT_TRUE(b);
  const uint8_t wantBlue[] = {255, 0, 255, 0, 255};
  for (int x = 0; x < 5; ++x) EXPECT_EQ(Px24(b.Get(), x, 0).B, wantBlue[x]) << x;
}

TEST(BmpDecoder, EmptyAlphaBecomesOpaqueOnlyWithFixAlpha) {
  TBmpLayout s;
  s.Width = 2, s.Bits = 32;
  s.Data = {10, 20, 30, 0, 40, 50, 60, 0};
  for (bool fix : {true, false}) {
    Ref<TMemoryStream> st = StreamOf(MakeBmpBytes(s));
    Ref<TDirectBitmap> b = DecodeBmpStream(st.Get(), fix);
    ASSERT_TRUE(b);
    EXPECT_EQ(b->PixelFormat, pfA8R8G8B8);
    EXPECT_EQ(b->Pixels32[0][1].A, fix ? 255 : 0);
    EXPECT_EQ(b->Pixels32[0][1].R, 60);
  }
}

TEST(BmpDecoder, SixteenBitMasksPickTheLayout) {
  struct Case {
    uint32_t R, G, B;
    TPixelFormat** Want;  // nil: refused
  } cases[] = {
      {0x7C00, 0x3E0, 0x1F, &pfX1R5G5B5},
      {0xF800, 0x7E0, 0x1F, &pfR5G6B5},
      {0xF00, 0xF0, 0xF, nullptr},
  };
  for (const Case& c : cases) {
    TBmpLayout s;
    s.Width = 2, s.Bits = 16, s.Compression = 3;
    s.Table = {c.R, c.G, c.B};
    s.Data = {0x34, 0x12, 0x78, 0x56};
    Ref<TMemoryStream> st = StreamOf(MakeBmpBytes(s));
    Ref<TDirectBitmap> b = DecodeBmpStream(st.Get(), true);
    if (!c.Want) {
      EXPECT_FALSE(b);
      continue;
    }
    ASSERT_TRUE(b);
    EXPECT_EQ(b->PixelFormat, *c.Want);
    EXPECT_EQ(b->Pixels16[0][1], 0x5678);
  }
}

TEST(BmpDecoder, RefusalsLeaveThePositionAndAllocateNothingLarge) {
  auto withHeader = [](int32_t W, int32_t H, uint16_t Bits) {
    TBmpLayout s;
    s.Width = W, s.Height = H, s.Bits = Bits;
    s.Data = std::vector<uint8_t>(64, 0);
    return s;
  };
  TBmpLayout tooLong = ThreeByTwo(2);
  tooLong.FileSizeField = 1000;  // larger than the stream
  TBmpLayout planes = ThreeByTwo(2);
  const std::vector<TBmpLayout> specs = {
      tooLong,
      withHeader(100000, 100000, 24),
      withHeader(1, INT32_MIN, 24),
      withHeader(65535, 65535, 32),  // within 32 bits, above the picture limit
      withHeader(1000, 1000, 24),    // 3 MB of rows in a 118-byte stream
      withHeader(1, 1, 2),           // a depth the format does not have
  };
  for (size_t i = 0; i < specs.size(); ++i) {
    std::vector<uint8_t> bytes(7, 0xEE);  // the file starts at 7
    const std::vector<uint8_t> file = MakeBmpBytes(specs[i]);
    bytes.insert(bytes.end(), file.begin(), file.end());
    Ref<TMemoryStream> st = StreamOf(bytes, 7);
    EXPECT_FALSE(DecodeBmpStream(st.Get(), true)) << i;
    EXPECT_EQ(st->GetPosition(), 7) << i;
  }
}

// Run-length pictures whose size claims more pixels than their data could
// set (255 for every two bytes) are refused before anything is made for
// them; the same holds for the rows of an icon image.
TEST(BmpDecoder, RleSizeClaimsBeyondTheDataAreRefused) {
  auto rle = [](int32_t W, int32_t H, uint16_t Bits, std::vector<uint8_t> Data) {
    TBmpLayout s;
    s.Width = W, s.Height = H, s.Bits = Bits, s.Compression = Bits == 8 ? 1 : 2;
    s.Table = {0x00102030, 0x00A0B0C0};
    s.ColorsUsed = 2;
    s.Data = std::move(Data);
    return MakeBmpBytes(s);
  };
  const std::vector<uint8_t> eob = {0, 1};
  const struct {
    const char* What;
    std::vector<uint8_t> Bytes;
  } refused[] = {
      // 64 bytes, 6 × 16,777,219 pixels, its data one end-of-bitmap: 705 MB
      // and 13 s before it was refused.
      {"tall RLE8, found by the fuzzer",
       {0x42, 0x4D, 0x40, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x3E, 0x00, 0x00, 0x00, 0x28, 0x00,
        0x00, 0x00, 0x06, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x01, 0x01, 0x00, 0x08, 0x00, 0x01, 0x00,
        0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00,
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01}},
      {"tall RLE4", rle(6, 16777219, 4, eob)},
      {"top-down RLE8", rle(4096, -4096, 8, eob)},
      {"one wide RLE8 row", rle(1 << 24, 1, 8, eob)},
      {"one wide RLE4 row", rle(1 << 24, 1, 4, eob)},
      // Six bytes set at most 765 pixels.
      {"RLE8 one pixel over", rle(766, 1, 8, {255, 1, 255, 1, 0, 1})},
      {"RLE4 one pixel over", rle(383, 2, 4, {255, 1, 255, 1, 0, 1})},
  };
  for (const auto& row : refused) {
    Ref<TMemoryStream> st = StreamOf(row.Bytes);
    EXPECT_FALSE(DecodeBmpStream(st.Get(), true)) << row.What;
    EXPECT_EQ(st->GetPosition(), 0) << row.What;
  }
  // At the bound the picture decodes: two runs of 255, the rest index 0.
  for (uint16_t bits : {8, 4}) {
    Ref<TMemoryStream> st = StreamOf(rle(765, 1, bits, {255, 1, 255, 1, 0, 1}));
    Ref<TDirectBitmap> b = DecodeBmpStream(st.Get(), true);
    ASSERT_TRUE(b) << bits;
    EXPECT_EQ(Px24(b.Get(), 1, 0).B, 0xC0) << bits;
    EXPECT_EQ(Px24(b.Get(), 510, 0).B, 0x30) << bits;
  }
  // An icon image claiming run-length rows is read as plain rows, which
  // must lie inside the stream.
  for (uint16_t bits : {8, 4}) {
    TBmpLayout s;
    s.Width = 6, s.Height = 2 * 16777219, s.Bits = bits, s.Compression = bits == 8 ? 1 : 2;
    s.Table = {0x00102030, 0x00A0B0C0};
    s.ColorsUsed = 2;
    s.Data = eob;
    Ref<TMemoryStream> st = StreamOf(MakeDibBytes(s, {}));
    EXPECT_FALSE(DecodeDibStream(st.Get())) << bits;
    EXPECT_EQ(st->GetPosition(), 0) << bits;
  }
}

TEST(BmpDecoder, ShortColourTableRaisesWithThePositionRestored) {
  TBmpLayout s;
  s.Bits = 8, s.Table = {1, 2};  // 256 entries expected
  std::vector<uint8_t> bytes = MakeBmpBytes(s);
  Ref<TMemoryStream> st = StreamOf(bytes);
  EXPECT_THROW(DecodeBmpStream(st.Get(), true), EStreamReadError);
  EXPECT_EQ(st->GetPosition(), 0);
}

TEST(DibDecoder, IconImageTakesAlphaFromTheMask) {
  // 8 × 8, 4 bits, stored height 16: colour rows of 4 bytes, mask rows of 4.
  TBmpLayout s;
  s.Width = 8, s.Height = 16, s.Bits = 4, s.ColorsUsed = 2;
  s.Table = {0x00112233, 0x00445566};
  for (int y = 0; y < 8; ++y) s.Data.insert(s.Data.end(), {0x01, 0x01, 0x01, 0x01});
  std::vector<uint8_t> mask(32, 0);
  mask[0] = 0x80;  // stored row 0 (the bottom row), pixel 0 transparent
  Ref<TMemoryStream> st = StreamOf(MakeDibBytes(s, mask));
  Ref<TDirectBitmap> b = DecodeDibStream(st.Get());
  ASSERT_TRUE(b);
  EXPECT_EQ(b->PixelFormat, pfA8R8G8B8);
  EXPECT_EQ(b->Size(), (TPoint{8, 8}));
  EXPECT_EQ(b->Pixels32[7][0].A, 0);
  EXPECT_EQ(b->Pixels32[7][1].A, 255);
  EXPECT_EQ(b->Pixels32[0][0].A, 255);
  EXPECT_EQ(b->Pixels32[7][1].R, 0x44);
  EXPECT_EQ(b->Pixels32[7][0].R, 0x11);
}

TEST(DibDecoder, TopDownImageReadsItsMaskInTheSameOrder) {
  TBmpLayout s;
  s.Width = 2, s.Height = -4, s.Bits = 24;
  s.Data = {1, 1, 1, 2, 2, 2, 0, 0, 3, 3, 3, 4, 4, 4, 0, 0};
  std::vector<uint8_t> mask = {0x80, 0, 0, 0, 0x40, 0, 0, 0};
  Ref<TMemoryStream> st = StreamOf(MakeDibBytes(s, mask));
  Ref<TDirectBitmap> b = DecodeDibStream(st.Get());
  ASSERT_TRUE(b);
  EXPECT_EQ(b->Pixels32[0][0].B, 1);  // first stored row on top
  EXPECT_EQ(b->Pixels32[0][0].A, 0);  // and its mask row with it
  EXPECT_EQ(b->Pixels32[1][1].A, 0);
  EXPECT_EQ(b->Pixels32[1][0].A, 255);
}

TEST(DibDecoder, HugeHeadersAreRefused) {
  for (int32_t h : {INT32_MIN, 200000}) {
    TBmpLayout s;
    s.Width = 100000, s.Height = h, s.Bits = 32;
    Ref<TMemoryStream> st = StreamOf(MakeDibBytes(s, {}));
    EXPECT_FALSE(DecodeDibStream(st.Get()));
    EXPECT_EQ(st->GetPosition(), 0);
  }
}

// Icon images the fuzzers found, each refused (nil, position kept) before
// anything is allocated.
TEST(DibDecoder, MalformedImagesAreRefused) {
  struct Row {
    const char* What;
    std::vector<uint8_t> Bytes;
  };
  // The info header with the given width, stored height and depth, then a
  // few bytes of colour data.
  auto header = [](int32_t W, int32_t H, uint16_t Bits) {
    TBmpLayout s;
    s.Width = W, s.Height = H, s.Bits = Bits;
    s.Data = std::vector<uint8_t>(19, 0x96);
    return MakeDibBytes(s, {});
  };
  const Row rows[] = {
      // One 16-bit row of 2^27 pixels in 59 bytes: the row started inside
      // the stream, so 768 MiB were allocated and converted.
      {"one huge 16-bit row",
       {0x28, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x08, 0x02, 0x00, 0x00, 0x00, 0x01, 0x00, 0x10,
        0x00, 0x00, 0x00, 0x00, 0x00, 0x69, 0x4E, 0x54, 0x35, 0x55, 0x7A, 0x61, 0x86, 0x96, 0x96,
        0x6A, 0x69, 0x69, 0x99, 0x96, 0x96, 0x96, 0x98, 0x69, 0x28, 0x00, 0x00, 0x00, 0x00, 0xFF,
        0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x69, 0x69, 0x00, 0x01, 0x96, 0x96, 0x96, 0x96}},
      // The same with 24 bits and with a top-down row (stored height -3).
      {"one huge 24-bit row", header(0x08000001, 2, 24)},
      {"one huge top-down row", header(0x04000031, -3, 16)},
      // Colour rows cut short in an image of ordinary size.
      {"short colour rows", header(64, 128, 32)},
  };
  for (const Row& row : rows) {
    Ref<TMemoryStream> st = StreamOf(row.Bytes);
    EXPECT_FALSE(DecodeDibStream(st.Get())) << row.What;
    EXPECT_EQ(st->GetPosition(), 0) << row.What;
  }
}

TEST(BmpDecoder, SeeksPastAWindowsEndAreNotSeekErrors) {
  // In a show-container item (a partial stream) header fields that point
  // past the item's end must not raise the window's seek error.
  std::vector<uint8_t> bytes = MakeBmpBytes(ThreeByTwo(2));
  bytes[14] = 0xFF, bytes[15] = 0xFF, bytes[16] = 0xFF, bytes[17] = 0x00;  // header size 16 MiB: unused at 24 bits
  std::vector<uint8_t> rleBytes = MakeBmpBytes(Rle8(4, 1, {0, 1}));
  rleBytes[10] = 0xF0, rleBytes[11] = 0xFF;  // pixel data far past the end
  const std::pair<std::vector<uint8_t>, bool> cases[] = {{bytes, true}, {rleBytes, false}};
  for (const auto& [b, decodes] : cases) {
    Ref<TMemoryStream> whole = StreamOf(b);
    Ref<TPartialStream> item = TPartialStream::Create(whole.Get(), 0, int64_t(b.size()), false);
    Ref<TDirectBitmap> bmp;
    EXPECT_NO_THROW(bmp = DecodeBmpStream(item.Get(), true));
    EXPECT_EQ(bool(bmp), decodes);
    if (!decodes) {
      EXPECT_EQ(item->GetPosition(), 0);
    }
  }
}
