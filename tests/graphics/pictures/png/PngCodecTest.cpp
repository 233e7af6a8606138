// The PNG image-data codec: decoding every allowed layout against libpng,
// IDAT splitting, filters, Adam7 placement, and the encoder read back by
// libpng.
#include <gtest/gtest.h>

#include <zlib.h>

#include "graphics/bitmaps/SysBitmap.h"
#include "graphics/pictures/png/SysPng.h"
#include "graphics/pictures/png/SysPngUtils.h"
#include "tests/graphics/PngTestSupport.h"

using namespace pngtest;

namespace {

// The picture converted as the loader does it (24-bit unless the picture
// needs alpha, or Force32).
Ref<TSysBitmap> ToBitmap(TPNGObject* picture, bool force32 = false) {
  Ref<TSysBitmap> bitmap =
      CreateSysBitmap(int32_t(picture->Width()), int32_t(picture->Height()), PngPixelFormat(picture, force32));
  EXPECT_TRUE(ConvertPngToBitmap(picture, bitmap.Get()));
  return bitmap;
}

TFColorA PixelOf(TSysBitmap* bitmap, uint32_t x, uint32_t y) {
  if (bitmap->PixelFormat->BitsPerPixel == 32) return bitmap->Rows32[y][x];
  const TFColor c = bitmap->Rows24[y][x];
  return TFColorA{c.B, c.G, c.R, 255};
}

// What the loader must show for a pixel of libpng's raw decode.
TFColorA Expected(const RawImage& raw, uint32_t x, uint32_t y) {
  auto level = [&](int c) -> uint8_t {
    const uint32_t s = Sample(raw, y, x, c);
    if (raw.BitDepth == 16) return uint8_t(s >> 8);
    if (raw.BitDepth == 8) return uint8_t(s);
    return uint8_t(s * 255 / ((1u << raw.BitDepth) - 1));
  };
  switch (raw.ColorType) {
    case 0: { const uint8_t v = level(0); return {v, v, v, 255}; }
    case 2: return {level(2), level(1), level(0), 255};
    case 3: {
      const png_color& p = raw.Palette[Sample(raw, y, x, 0)];
      return {p.blue, p.green, p.red, 255};
    }
    case 4: { const uint8_t v = level(0); return {v, v, v, level(1)}; }
    default: return {level(2), level(1), level(0), level(3)};
  }
}

std::string Describe(TFColorA c) {
  return std::to_string(c.R) + "," + std::to_string(c.G) + "," + std::to_string(c.B) + "," + std::to_string(c.A);
}

// Compares every pixel of our decode with the oracle; answers the number of
// differing pixels (reporting the first).
int CompareWithOracle(const Bytes& file, const std::string& label) {
  const RawImage raw = ReadPngRaw(file);
  auto picture = Load(file);
  Ref<TSysBitmap> bitmap = ToBitmap(picture.get());
  int differences = 0;
  for (uint32_t y = 0; y < raw.Height; ++y)
    for (uint32_t x = 0; x < raw.Width; ++x) {
      const TFColorA want = Expected(raw, x, y), got = PixelOf(bitmap.Get(), x, y);
      if (std::memcmp(&want, &got, 4) != 0 && differences++ == 0)
        ADD_FAILURE() << label << " pixel " << x << "," << y << ": want " << Describe(want) << " got "
                      << Describe(got);
    }
  return differences;
}

struct Layout {
  int ColorType;
  int BitDepth;
};

constexpr Layout kAllowedLayouts[] = {{0, 1}, {0, 2}, {0, 4}, {0, 8}, {0, 16}, {2, 8},  {2, 16}, {3, 1},
                                      {3, 2}, {3, 4}, {3, 8}, {4, 8}, {4, 16}, {6, 8}, {6, 16}};

uint32_t PaletteSizeFor(int depth) { return depth == 8 ? 200 : 1u << depth; }

}  // namespace

TEST(PngCodec, EveryAllowedLayoutDecodesLikeLibpng) {
  for (const Layout& layout : kAllowedLayouts)
    for (bool interlaced : {false, true}) {
      const std::string label = "colour type " + std::to_string(layout.ColorType) + " depth " +
                                std::to_string(layout.BitDepth) + (interlaced ? " interlaced" : "");
      const RawImage image =
          Pattern(13, 11, layout.ColorType, layout.BitDepth, interlaced, PaletteSizeFor(layout.BitDepth));
      EXPECT_EQ(CompareWithOracle(WritePng(image), label), 0) << label;
    }
}

TEST(PngCodec, EveryFilterDecodesLikeLibpngAtEveryLayoutAndWidth) {
  // Each file holds rows of one filter type only; the widths make rows of
  // 1 to 33 pixels, most of them no multiple of a word.
  struct FilterCase {
    int Bits;
    const char* Name;
  };
  constexpr FilterCase kFilters[] = {{PNG_FILTER_NONE, "none"},
                                     {PNG_FILTER_SUB, "sub"},
                                     {PNG_FILTER_UP, "up"},
                                     {PNG_FILTER_AVG, "average"},
                                     {PNG_FILTER_PAETH, "paeth"}};
  for (const FilterCase& filter : kFilters)
    for (const Layout& layout : kAllowedLayouts)
      for (uint32_t width : {1u, 7u, 13u, 33u})
        for (bool interlaced : {false, true}) {
          const std::string label = std::string(filter.Name) + " colour type " + std::to_string(layout.ColorType) +
                                    " depth " + std::to_string(layout.BitDepth) + " width " +
                                    std::to_string(width) + (interlaced ? " interlaced" : "");
          const RawImage image =
              Pattern(width, 9, layout.ColorType, layout.BitDepth, interlaced, PaletteSizeFor(layout.BitDepth));
          EXPECT_EQ(CompareWithOracle(WritePng(image, 0, filter.Bits), label), 0) << label;
        }
}

TEST(PngCodec, GreyLevelsSpreadOverTheFullRange) {
  // Depth 1 → 0/255, depth 2 → 0/85/170/255, depth 4 → multiples of 17.
  for (int depth : {1, 2, 4}) {
    RawImage image = Pattern(16, 1, 0, depth, false);
    image.Rows[0].assign(image.Rows[0].size(), 0);
    for (uint32_t x = 0; x < 16; ++x) {
      const uint32_t value = x % (1u << depth);
      const uint32_t bit = x * uint32_t(depth);
      image.Rows[0][bit / 8] |= uint8_t(value << (8 - depth - bit % 8));
    }
    auto picture = Load(WritePng(image));
    Ref<TSysBitmap> bitmap = ToBitmap(picture.get());
    for (uint32_t x = 0; x < 16; ++x) {
      const uint32_t value = x % (1u << depth);
      EXPECT_EQ(PixelOf(bitmap.Get(), x, 0).G, value * 255 / ((1u << depth) - 1)) << depth << " " << x;
    }
  }
}

TEST(PngCodec, SmallIdatChunksDecodeLikeOne) {
  const RawImage image = Pattern(9, 7, 6, 8, true);
  const Bytes whole = WritePng(image);
  const Bytes pieces = RecutIdat(whole, 1);
  ASSERT_GT(SplitChunks(pieces).size(), 20u);
  auto a = Load(whole);
  auto b = Load(pieces);
  for (int32_t y = 0; y < 7; ++y) {
    EXPECT_EQ(std::memcmp(a->Scanline(y), b->Scanline(y), size_t(a->Header()->BytesPerRow)), 0);
    EXPECT_EQ(std::memcmp(a->AlphaScanline(y), b->AlphaScanline(y), 9), 0);
  }
  // Several IDAT chunks make one IDAT entry.
  int idats = 0;
  for (uint32_t i = 0; i < b->Chunks.Count; ++i) idats += b->Chunks.GetItem(i)->Name == "IDAT";
  EXPECT_EQ(idats, 1);
}

TEST(PngCodec, MissingIdatContinuationIsRefused) {
  const RawImage image = Pattern(8, 8, 2, 8, false);
  const Bytes data = ZlibCompress(UnfilteredStream(image));
  const Bytes half(data.begin(), data.begin() + long(data.size() / 2));
  const Bytes rest(data.begin() + long(data.size() / 2), data.end());
  const Bytes file = File({Ihdr(8, 8, 8, 2), Chunk("IDAT", half), Chunk("tEXt", {'k', 0, 'v'}),
                           Chunk("IDAT", rest), Chunk("IEND", {})});
  try {
    Load(file);
    FAIL() << "no exception";
  } catch (const EPNGMissingMultipleIDAT& e) {
    EXPECT_STREQ(e.what(), "This \"Portable Network Graphics\" image is invalid because it has missing image parts.");
  }
}

TEST(PngCodec, CorruptDataRaisesTheZlibError) {
  Bytes data = ZlibCompress(UnfilteredStream(Pattern(8, 8, 0, 8, false)));
  data[0] = 0x00;  // a broken zlib header
  try {
    Load(File({Ihdr(8, 8, 8, 0), Chunk("IDAT", data), Chunk("IEND", {})}));
    FAIL() << "no exception";
  } catch (const EPNGZLIBError& e) {
    EXPECT_STREQ(e.what(),
                 "Could not decompress the image because it contains invalid compressed data.\r\n"
                 " Description: data error");
  }
}

TEST(PngCodec, DataAskingForADictionaryAreRefused) {
  // A zlib header with the preset-dictionary flag: no dictionary can come.
  const Bytes data = {0x78, 0x20, 0, 0, 0, 1, 0x63, 0x60, 0, 0, 0, 2, 0, 1};
  EXPECT_THROW(Load(File({Ihdr(1, 1, 8, 0), Chunk("IDAT", data), Chunk("IEND", {})})), EPNGZLIBError);
  TByteDynArray out;
  String error;
  EXPECT_FALSE(InflateBuffer(data.data(), data.size(), 100, out, error));
  EXPECT_EQ(error, u"data error");
}

TEST(PngCodec, UnknownFilterTypeLeavesTheRowAsItIs) {
  // Two rows of 4 grey bytes; the second row's filter type is 5.
  const Bytes raw = {0, 10, 20, 30, 40, 5, 1, 2, 3, 4};
  auto picture = Load(File({Ihdr(4, 2, 8, 0), Chunk("IDAT", ZlibCompress(raw)), Chunk("IEND", {})}));
  EXPECT_EQ(Bytes(picture->Scanline(1), picture->Scanline(1) + 4), (Bytes{1, 2, 3, 4}));
}

TEST(PngCodec, EachFilterTypeIsUndone) {
  // A 2-pixel RGB picture (pixel offset 3) with rows filtered by hand.
  const Bytes row0 = {10, 20, 30, 200, 100, 50};
  const Bytes row1 = {15, 25, 35, 205, 90, 60};
  auto filtered = [&](uint8_t type) {
    Bytes out = {type};
    for (int i = 0; i < 6; ++i) {
      const int left = i >= 3 ? row1[size_t(i - 3)] : 0, up = row0[size_t(i)];
      const int upLeft = i >= 3 ? row0[size_t(i - 3)] : 0;
      int predictor = 0;
      switch (type) {
        case 1: predictor = left; break;
        case 2: predictor = up; break;
        case 3: predictor = (left + up) / 2; break;
        case 4: {
          const int p = left + up - upLeft, pa = std::abs(p - left), pb = std::abs(p - up),
                    pc = std::abs(p - upLeft);
          predictor = (pa <= pb && pa <= pc) ? left : pb <= pc ? up : upLeft;
          break;
        }
      }
      out.push_back(uint8_t(row1[size_t(i)] - predictor));
    }
    return out;
  };
  for (uint8_t type = 0; type <= 4; ++type) {
    Bytes raw = {0};
    raw.insert(raw.end(), row0.begin(), row0.end());
    const Bytes second = filtered(type);
    raw.insert(raw.end(), second.begin(), second.end());
    auto picture = Load(File({Ihdr(2, 2, 8, 2), Chunk("IDAT", ZlibCompress(raw)), Chunk("IEND", {})}));
    // The buffer holds blue, green, red.
    EXPECT_EQ(Bytes(picture->Scanline(1), picture->Scanline(1) + 6), (Bytes{35, 25, 15, 60, 90, 205}))
        << "filter " << int(type);
  }
}

TEST(PngCodec, OnePixelWideAdam7ReadsNoFilterBytesForEmptyPasses) {
  // A 1 x 8 grey picture: passes 2, 4 and 6 start at columns 4, 2, 1 and
  // hold nothing. Pass 1 row 0, pass 3 row 4, pass 5 rows 2 and 6, pass 7
  // the odd rows; each row is a filter byte and one sample.
  const uint8_t value[8] = {10, 11, 12, 13, 14, 15, 16, 17};
  Bytes raw;
  for (int y : {0, 4, 2, 6, 1, 3, 5, 7}) raw.insert(raw.end(), {0, value[y]});
  auto picture = Load(File({Ihdr(1, 8, 8, 0, 1), Chunk("IDAT", ZlibCompress(raw)), Chunk("IEND", {})}));
  for (int32_t y = 0; y < 8; ++y) EXPECT_EQ(picture->Scanline(y)[0], value[y]) << y;
}

TEST(PngCodec, InterlacedPackedIndicesMatchThePlainPicture) {
  RawImage image = Pattern(11, 9, 3, 2, false, 4);
  auto plain = Load(WritePng(image));
  image.Interlaced = true;
  auto interlaced = Load(WritePng(image));
  const size_t bytes = (11 * 2 + 7) / 8;
  for (int32_t y = 0; y < 9; ++y) {
    // Compare the samples (the padding bits of the last byte are not part
    // of the picture).
    for (uint32_t x = 0; x < 11; ++x)
      EXPECT_EQ(PackedSample(plain->Scanline(y), x, 2), PackedSample(interlaced->Scanline(y), x, 2));
    EXPECT_EQ(std::memcmp(plain->Scanline(y), interlaced->Scanline(y), bytes - 1), 0);
  }
}

TEST(PngCodec, SixteenBitRgbEqualsItsHighBytes) {
  for (bool interlaced : {false, true}) {
    const RawImage wide = Pattern(7, 5, 2, 16, interlaced);
    RawImage narrow = wide;
    narrow.BitDepth = 8;
    for (Bytes& row : narrow.Rows) {
      Bytes high;
      for (size_t i = 0; i < row.size(); i += 2) high.push_back(row[i]);
      row = high;
    }
    auto a = Load(WritePng(wide));
    auto b = Load(WritePng(narrow));
    for (int32_t y = 0; y < 5; ++y) EXPECT_EQ(std::memcmp(a->Scanline(y), b->Scanline(y), 21), 0);
  }
}

TEST(PngCodec, ShortImageDataKeepsWhatCameAndZeroes) {
  // Compressed data that end after one and a half rows: the first row is
  // placed, the half row completed with zeros, the rest stays zero.
  const Bytes raw = {0, 1, 2, 3, 4, 0, 5, 6};
  auto picture = Load(File({Ihdr(4, 3, 8, 0), Chunk("IDAT", ZlibCompress(raw)), Chunk("IEND", {})}));
  EXPECT_EQ(Bytes(picture->Scanline(0), picture->Scanline(0) + 4), (Bytes{1, 2, 3, 4}));
  EXPECT_EQ(Bytes(picture->Scanline(1), picture->Scanline(1) + 4), (Bytes{5, 6, 0, 0}));
  EXPECT_EQ(Bytes(picture->Scanline(2), picture->Scanline(2) + 4), (Bytes{0, 0, 0, 0}));
}

TEST(PngCodec, ImageBufferIsBottomUpAndPadded) {
  const RawImage image = Pattern(5, 3, 2, 8, false);
  auto picture = Load(WritePng(image));
  TChunkIHDR* header = picture->Header();
  EXPECT_EQ(header->BytesPerRow, 16);  // 15 bytes padded to 4
  EXPECT_EQ(header->BitmapInfo.bmiHeader.biBitCount, 24);
  EXPECT_EQ(picture->Scanline(0), header->ImageData + 2 * 16);
  EXPECT_EQ(picture->Scanline(2), header->ImageData);
  // The buffer's view shows the rows top row first.
  ASSERT_TRUE(header->ImageBuffer->View);
  EXPECT_EQ(header->ImageBuffer->View->PixelFormat, pfR8G8B8);
  EXPECT_EQ(header->ImageBuffer->View->Rows[0], picture->Scanline(0));
  // 8-bit buffers get an "A8" view, packed ones none.
  auto grey = Load(WritePng(Pattern(5, 3, 0, 16, false)));
  EXPECT_EQ(grey->Header()->ImageBuffer->View->PixelFormat, pfA8);
  auto packed = Load(WritePng(Pattern(5, 3, 0, 4, false)));
  EXPECT_FALSE(packed->Header()->ImageBuffer->View);
}

// --- The encoder --------------------------------------------------------------

namespace {

// Writes a picture object back as a file: signature, then every chunk.
Bytes SaveAll(TPNGObject* picture) {
  Ref<TMemoryStream> out = New<TMemoryStream>();
  out->Write(TReadBuffer(Signature().data(), 8), 0, 8);
  for (uint32_t i = 0; i < picture->Chunks.Count; ++i) picture->Chunks.GetItem(i)->SaveToStream(out.Get());
  const auto bytes = out->Bytes();
  return Bytes(bytes.begin(), bytes.end());
}

}  // namespace

TEST(PngCodec, EncodedPicturesDecodeWithLibpng) {
  struct Case {
    int ColorType, BitDepth;
    bool Interlaced;
  };
  const Case cases[] = {{2, 8, false}, {2, 8, true}, {3, 1, false}, {3, 4, true},
                        {3, 8, false}, {6, 8, false}, {6, 8, true}, {0, 16, false}};
  for (const Case& c : cases) {
    const std::string label = "colour type " + std::to_string(c.ColorType) + " depth " +
                              std::to_string(c.BitDepth) + (c.Interlaced ? " interlaced" : "");
    const RawImage source = Pattern(41, 23, c.ColorType, c.BitDepth, c.Interlaced, PaletteSizeFor(c.BitDepth));
    auto picture = Load(WritePng(source));
    picture->Filters =
        PngFilterBit(TPngFilter::Sub) | PngFilterBit(TPngFilter::Up) | PngFilterBit(TPngFilter::Paeth);
    picture->IdatChunkSize = 100;
    const Bytes written = SaveAll(picture.get());

    size_t idats = 0;
    for (const ChunkInfo& chunk : SplitChunks(written))
      if (chunk.Type == "IDAT") {
        ++idats;
        EXPECT_LE(chunk.Data.size(), 100u) << label;
      }
    EXPECT_GT(idats, 1u) << label;
    // libpng checks the CRCs and reads the same samples back (16-bit
    // samples keep their high byte only).
    const RawImage back = ReadPngRaw(written);
    for (uint32_t y = 0; y < source.Height; ++y)
      for (uint32_t x = 0; x < source.Width; ++x)
        for (int ch = 0; ch < Channels(c.ColorType); ++ch) {
          uint32_t want = Sample(source, y, x, ch);
          if (c.BitDepth == 16) want &= 0xFF00;
          ASSERT_EQ(Sample(back, y, x, ch), want) << label << " at " << x << "," << y;
        }
  }
}

TEST(PngCodec, EncoderChoosesTheFilterWithMostRepeats) {
  // One grey row of a steady ramp: Sub turns it into equal bytes, Up (from
  // the zero row above) keeps the ramp, which repeats nothing.
  RawImage ramp = Pattern(16, 1, 0, 8, false);
  for (uint32_t x = 0; x < 16; ++x) ramp.Rows[0][x] = uint8_t(x * 7);
  auto picture = Load(WritePng(ramp));
  auto filterOf = [&](TPngFilters filters) {
    picture->Filters = filters;
    const Bytes written = SaveAll(picture.get());
    Bytes packed;
    for (const ChunkInfo& c : SplitChunks(written))
      if (c.Type == "IDAT") packed.insert(packed.end(), c.Data.begin(), c.Data.end());
    Bytes raw(17);
    uLongf size = uLongf(raw.size());
    EXPECT_EQ(uncompress(raw.data(), &size, packed.data(), uLong(packed.size())), Z_OK);
    return int(raw[0]);
  };
  const auto bit = [](TPngFilter f) { return PngFilterBit(f); };
  EXPECT_EQ(filterOf(0), 0);
  EXPECT_EQ(filterOf(bit(TPngFilter::None)), 0);
  EXPECT_EQ(filterOf(bit(TPngFilter::Up)), 2);  // a single member is used as it is
  EXPECT_EQ(filterOf(bit(TPngFilter::None) | bit(TPngFilter::Sub) | bit(TPngFilter::Up)), 1);
  // Two kinds that repeat nothing: None, with its count of 0, stays best.
  EXPECT_EQ(filterOf(bit(TPngFilter::Up) | bit(TPngFilter::Average)), 0);
}
