// The PNG chunk model and file reader: refusals with their texts, the chunk
// list, gamma and transparency chunks, the ICC profile walk, and the image
// objects the codec decodes into.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "foundation/runtime/kxExceptions.h"
#include "graphics/bitmaps/SysBitmap.h"
#include "graphics/pictures/png/SysPng.h"
#include "graphics/pictures/png/SysPngTypes.h"
#include "graphics/pictures/png/SysPngUtils.h"
#include "tests/graphics/PngTestSupport.h"

using namespace pngtest;

namespace {

// A 4 x 2 grey picture's image data (filter 0 rows).
Bytes GreyIdat() { return Chunk("IDAT", ZlibCompress({0, 1, 2, 3, 4, 0, 5, 6, 7, 8})); }

// A 2 x 1 palette picture's image data: indices 0 and 1.
Bytes PaletteIdat() { return Chunk("IDAT", ZlibCompress({0, 0, 1})); }

const Bytes kIend = Chunk("IEND", {});

Bytes Plte(std::initializer_list<uint8_t> rgb) { return Chunk("PLTE", Bytes(rgb)); }

// The value is the gamma times 100000, written high byte first: 100000 stands for 1.0. The tests
// also use 0, which leaves the tables at identity.
Bytes Gama(uint32_t value) {
  Bytes d;
  PutBE32(d, value);
  return Chunk("gAMA", d);
}

// An iCCP chunk: name, zero byte, method, then the given data.
Bytes Iccp(uint8_t method, const Bytes& data) {
  Bytes d = {'i', 'c', 'c', 0, method};
  d.insert(d.end(), data.begin(), data.end());
  return Chunk("iCCP", d);
}

// Matches through dynamic_cast, so an exception derived from E passes too. The refusal table
// stores instances of this function as its Kind.
template <class E>
bool Is(const std::exception& e) {
  return dynamic_cast<const E*>(&e) != nullptr;
}

}  // namespace

TEST(Png, RefusesMalformedFiles) {
  Bytes lengthTooBig = Chunk("tEXt", {'a', 0, 'b'});
  lengthTooBig[0] = 0x80;  // a length of 2^31 and more
  Bytes lengthPastEnd = Chunk("tEXt", {'a', 0, 'b'});
  // The length is the first four bytes, high byte first. The chunk had 00 00 00 03; with 10 in the
  // third byte it reads 0x1003 = 4099.
  lengthPastEnd[2] = 0x10;  // 4099 bytes announced, 3 present
  // The truncated rows are cut from this file: 12 bytes remove the whole IEND chunk, 2 bytes
  // remove half of its CRC. The CRC must be present even though a wrong value in it is accepted.
  const Bytes complete = File({Ihdr(4, 2, 8, 0), GreyIdat(), kIend});

  struct Row {
    const char* Name;
    Bytes File;
    std::function<bool(const std::exception&)> Kind;
    // Compared character by character with what(), so rewording a message in the reader fails
    // here.
    const char* Text;  // nullptr: not compared
  };
  // The values sit just past a limit where there is one: 65536 against the accepted 65535, and 771
  // palette bytes for 257 entries. At 20000 x 20000 both sides are allowed, but the picture would
  // need 1.6 billion bytes as 8-bit RGBA. A palette of 4 bytes is not a multiple of 3. ABCD counts
  // as critical because its first letter is a capital. Colour type 5 raises an assertion failure,
  // not one of the PNG exceptions.
  const Row rows[] = {
      {"signature", Concat({Bytes{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x00}, Ihdr(4, 2, 8, 0)}),
       Is<EPNGInvalidFileHeader>,
       "The file being readed is not a valid \"Portable Network Graphics\" image because it contains an invalid "
       "header. This file may be corruped, try obtaining it again."},
      {"short header", File({Chunk("IHDR", Bytes(12, 0)), GreyIdat(), kIend}), Is<EPngInvalidIHDR>,
       "The \"Portable Network Graphics\" image could not be loaded because one of its main piece of data (ihdr) "
       "might be corrupted"},
      {"width 65536", File({Ihdr(65536, 1, 8, 0), GreyIdat(), kIend}), Is<EPNGSizeExceeds>,
       "This \"Portable Network Graphics\" image is not supported because either it's width or height exceeds "
       "the maximum size, which is 65535 pixels length."},
      {"height 65536", File({Ihdr(1, 65536, 8, 0), GreyIdat(), kIend}), Is<EPNGSizeExceeds>, nullptr},
      {"above the picture-size limit", File({Ihdr(20000, 20000, 8, 6), GreyIdat(), kIend}), Is<EPNGSizeExceeds>,
       nullptr},
      {"compression 1", File({Chunk("IHDR", IhdrData(4, 2, 8, 0, 1)), GreyIdat(), kIend}),
       Is<EPNGUnknownCompression>,
       "This \"Portable Network Graphics\" image is encoded with an unknown compression scheme which could not "
       "be decoded."},
      {"interlace 2", File({Chunk("IHDR", IhdrData(4, 2, 8, 0, 0, 0, 2)), GreyIdat(), kIend}),
       Is<EPNGUnknownInterlace>,
       "This \"Portable Network Graphics\" image uses an unknown interlace scheme which could not be decoded."},
      {"RGB depth 4", File({Ihdr(4, 2, 4, 2), GreyIdat(), kIend}), Is<EPngInvalidIHDR>, nullptr},
      {"grey with alpha depth 2", File({Ihdr(4, 2, 2, 4), GreyIdat(), kIend}), Is<EPngInvalidIHDR>, nullptr},
      {"RGBA depth 1", File({Ihdr(4, 2, 1, 6), GreyIdat(), kIend}), Is<EPngInvalidIHDR>, nullptr},
      {"palette depth 16", File({Ihdr(4, 2, 16, 3), GreyIdat(), kIend}), Is<EPngInvalidIHDR>, nullptr},
      {"grey depth 3", File({Ihdr(4, 2, 3, 0), GreyIdat(), kIend}), Is<EPngInvalidIHDR>, nullptr},
      {"colour type 5", File({Ihdr(4, 2, 8, 5), GreyIdat(), kIend}), Is<EAssertionFailed>, nullptr},
      {"unknown critical chunk", File({Ihdr(4, 2, 8, 0), Chunk("ABCD", {1}), GreyIdat(), kIend}),
       Is<EPNGUnknownCriticalChunk>,
       "This \"Portable Network Graphics\" image contains an unknown critical part which could not be decoded."},
      {"palette of 4 bytes", File({Ihdr(2, 1, 8, 3), Plte({1, 2, 3, 4}), PaletteIdat(), kIend}),
       Is<EPNGInvalidPalette>, "The \"Portable Network Graphics\" image contains an invalid palette."},
      {"palette of 257 entries", File({Ihdr(2, 1, 8, 3), Chunk("PLTE", Bytes(771, 9)), PaletteIdat(), kIend}),
       Is<EPNGInvalidPalette>, nullptr},
      {"tRNS of 257 bytes",
       File({Ihdr(2, 1, 8, 3), Plte({1, 2, 3}), Chunk("tRNS", Bytes(257, 0)), PaletteIdat(), kIend}),
       Is<EPNGInvalidPalette>, nullptr},
      {"no image data", File({Ihdr(4, 2, 8, 0), Chunk("tEXt", {'a', 0, 'b'}), kIend}), Is<EPNGNoImageData>,
       "This \"Portable Network Graphics\" image contains no data."},
      {"ends before IEND", Bytes(complete.begin(), complete.end() - 12), Is<EStreamReadError>, nullptr},
      {"ends inside the IEND CRC", Bytes(complete.begin(), complete.end() - 2), Is<EStreamReadError>, nullptr},
      {"length of 2^31", File({Ihdr(4, 2, 8, 0), lengthTooBig, GreyIdat(), kIend}), Is<EStreamReadError>, nullptr},
      {"length past the end", File({Ihdr(4, 2, 8, 0), lengthPastEnd, GreyIdat(), kIend}), Is<EStreamReadError>,
       nullptr},
  };
  for (const Row& row : rows) {
    // The try block is inside the loop, and the failures are non-fatal, so one wrong row does not
    // hide the rows after it.
    try {
      Load(row.File);
      ADD_FAILURE() << row.Name << ": no exception";
    } catch (const std::exception& e) {
      EXPECT_TRUE(row.Kind(e)) << row.Name << ": " << e.what();
      if (row.Text) {
        EXPECT_STREQ(e.what(), row.Text) << row.Name;
      }
    }
  }
}

TEST(Png, FirstChunkNotHeaderLeavesNoChunks) {
  TPNGObject picture;
  // The text chunk is well formed; its place in front of IHDR is the sole reason for the refusal.
  Ref<TMemoryStream> stream = StreamOf(File({Chunk("tEXt", {'a', 0, 'b'}), Ihdr(4, 2, 8, 0), GreyIdat(), kIend}));
  try {
    picture.LoadFromStream(stream.Get());
    FAIL() << "no exception";
  } catch (const EPNGIHDRNotFirst& e) {
    EXPECT_STREQ(e.what(),
                 "This \"Portable Network Graphics\" image is not supported or it might be invalid.\r\n"
                 "(IHDR chunk is not the first)");
  }
  // Nothing of the refused file stays in the list. Without a header, Width answers 0 while Header
  // raises.
  EXPECT_EQ(picture.Chunks.Count, 0u);
  EXPECT_FALSE(picture.HeaderPresent());
  EXPECT_EQ(picture.Width(), 0u);
  EXPECT_THROW(picture.Header(), EPNGHeaderNotPresent);
  // Raised a second time because EXPECT_THROW checks the type but gives no access to the text.
  try {
    picture.Header();
  } catch (const EPNGHeaderNotPresent& e) {
    EXPECT_STREQ(e.what(), "This operation is not valid because the current image contains no valid header.");
  }
}

TEST(Png, ChunkListHoldsTheFileInOrder) {
  Bytes text = Chunk("tEXt", {'K', 'e', 'y', 0, 'h', 'i'});
  text[text.size() - 1] ^= 0xFF;  // a damaged CRC is no error
  Bytes ztxt = {'Z', 0, 0};
  const Bytes packed = ZlibCompress({'p', 'a', 'c', 'k', 'e', 'd'});
  ztxt.insert(ztxt.end(), packed.begin(), packed.end());
  // One deflated stream for two rows of four pixels, each row led by its filter byte. It is cut
  // after 5 bytes below, so neither IDAT chunk can be inflated alone.
  const Bytes data = ZlibCompress({0, 1, 2, 3, 4, 0, 5, 6, 7, 8});
  const Bytes file = File({Ihdr(4, 2, 8, 0), Chunk("cHRM", Bytes(32, 1)), text, Chunk("zTXt", ztxt),
                           Chunk("tIME", {0x07, 0xEA, 12, 14, 9, 30, 59}), Chunk("abCd", {7, 8, 9}),
                           Chunk("IDAT", Bytes(data.begin(), data.begin() + 5)),
                           Chunk("IDAT", Bytes(data.begin() + 5, data.end())), Chunk("cHRM", Bytes(32, 1)),
                           kIend, Chunk("ZZZZ", {1})});
  Ref<TMemoryStream> stream = StreamOf(file);
  TPNGObject picture;
  picture.LoadFromStream(stream.Get());

  // The list differs from the file in three ways: both cHRM chunks are missing, the two IDAT
  // chunks share one entry, and ZZZZ after IEND does not appear.
  const std::vector<std::string> names = {"IHDR", "tEXt", "zTXt", "tIME", "abCd", "IDAT", "IEND"};
  ASSERT_EQ(picture.Chunks.Count, names.size());
  for (uint32_t i = 0; i < names.size(); ++i) EXPECT_EQ(picture.Chunks.GetItem(i)->Name, names[i]);
  // An index equal to Count gives null instead of raising.
  EXPECT_EQ(picture.Chunks.GetItem(7), nullptr);
  // Chunks after IEND are not read.
  EXPECT_EQ(stream->GetPosition(), int64_t(file.size() - 13));

  auto* tEXt = dynamic_cast<TChunktEXt*>(picture.Chunks.GetItem(1));
  // The cast alone would accept a zTXt chunk as well, since that class derives from this one;
  // ClassRef pins the exact class.
  ASSERT_TRUE(tEXt && tEXt->ClassRef() == TChunktEXt::Class());
  EXPECT_EQ(tEXt->Keyword.View(), "Key");
  EXPECT_EQ(tEXt->Text.View(), "hi");
  auto* zTXt = picture.Chunks.ItemFromClass<TChunkzTXt>();
  ASSERT_TRUE(zTXt);
  EXPECT_EQ(zTXt->Keyword.View(), "Z");
  EXPECT_EQ(zTXt->Text.View(), "packed");
  // ItemFromClass finds derived classes too: the first tEXt or zTXt.
  EXPECT_EQ(picture.Chunks.ItemFromClass<TChunktEXt>(), tEXt);
  auto* tIME = picture.Chunks.ItemFromClass<TChunktIME>();
  ASSERT_TRUE(tIME);
  // The year takes two bytes, high byte first: 0x07EA is 2026. The other fields take one byte
  // each.
  EXPECT_EQ(tIME->Year, 2026);
  EXPECT_EQ(tIME->Month, 12);
  EXPECT_EQ(tIME->Second, 59);
  // An unregistered ancillary chunk keeps its raw data.
  TChunk* plain = picture.Chunks.GetItem(4);
  EXPECT_EQ(plain->ClassRef(), TChunk::Class());
  // GetChunkName is empty for the general class. The type read from the file is in Name, which is
  // where the loop above found "abCd".
  EXPECT_EQ(plain->GetChunkName(), "");
  EXPECT_EQ(plain->DataSize, 3u);
  // Data is one byte longer than DataSize and ends in a zero that does not belong to the chunk.
  EXPECT_EQ(plain->Data, (Bytes{7, 8, 9, 0}));
  // The image arrived through both IDAT chunks.
  EXPECT_EQ(Bytes(picture.Scanline(1), picture.Scanline(1) + 4), (Bytes{5, 6, 7, 8}));
}

TEST(Png, ChunkClassesNameTheirTypes) {
  TPNGObject picture;
  const char* names[] = {"IEND", "IHDR", "IDAT", "PLTE", "gAMA", "tRNS", "tIME", "tEXt", "zTXt"};
  for (const char* name : names) {
    std::unique_ptr<TChunk> chunk(CreateChunkForName(&picture, name));
    EXPECT_EQ(chunk->GetChunkName(), name);
    EXPECT_EQ(chunk->Name, name);
    // The extra byte behind the data exists from construction, before anything is loaded.
    EXPECT_EQ(chunk->Data.size(), chunk->DataSize + 1);
  }
  // sRGB has no class of its own, so it gets the general one and keeps its type in Name.
  std::unique_ptr<TChunk> other(CreateChunkForName(&picture, "sRGB"));
  EXPECT_EQ(other->ClassRef(), TChunk::Class());
  EXPECT_EQ(other->Name, "sRGB");
  // A new gAMA chunk holds 1.
  TChunkgAMA gama(&picture);
  EXPECT_EQ(gama.GetValue(), 1u);
  // The CRC of the PNG format.
  EXPECT_EQ(PngCrc32(0, reinterpret_cast<const uint8_t*>("IEND"), 4), 0xAE426082u);
}

TEST(Png, AssignNeedsCompatibleChunks) {
  auto picture = Load(File({Ihdr(2, 1, 8, 3), Plte({1, 2, 3, 4, 5, 6}), PaletteIdat(), kIend}));
  TPNGObject other;
  TChunkIHDR header(&other);
  TChunkPLTE palette(&other);
  try {
    // A header refuses a palette; the two checks further down show that gAMA and PLTE refuse each
    // other in both directions.
    header.Assign(&palette);
    FAIL() << "no exception";
  } catch (const EPngError& e) {
    EXPECT_STREQ(e.what(), "The chunks must be compatible to be assigned.");
  }
  TChunkgAMA gama(&other);
  EXPECT_THROW(gama.Assign(&palette), EPngError);
  EXPECT_THROW(palette.Assign(&gama), EPngError);
  // Header to header copies the values, the image and the palette.
  header.Assign(picture->Header());
  EXPECT_EQ(header.Width, 2u);
  EXPECT_EQ(header.ColorType, 3);
  // The picture has a single row, so the byte at offset 1 is its second pixel.
  EXPECT_EQ(header.ImageData[1], 1);  // the second pixel's index
  EXPECT_EQ(header.BitmapInfo.bmiColors[1].rgbRed, 4);
  palette.Assign(picture->Chunks.ItemFromClass<TChunkPLTE>());
  // Count is in entries, not bytes: six bytes make two colours.
  EXPECT_EQ(palette.Count, 2);
  // Text chunks copy keyword and text.
  TChunktEXt a(&other), b(&other);
  a.Keyword = TByteString(std::string_view("k"));
  a.Text = TByteString(std::string_view("t"));
  b.Assign(&a);
  EXPECT_EQ(b.Keyword.View(), "k");
  EXPECT_EQ(b.Text.View(), "t");
}

TEST(Png, HeaderWidthOf65535IsAccepted) {
  // One row at 1 bit per pixel: 65535 / 8 gives 8191 whole bytes, one more holds the last 7
  // pixels, and one goes in front for the filter type.
  Bytes raw(1 + 65535 / 8 + 1, 0);
  auto picture = Load(File({Ihdr(65535, 1, 1, 0), Chunk("IDAT", ZlibCompress(raw)), kIend}));
  EXPECT_EQ(picture->Width(), 65535u);
  EXPECT_EQ(picture->Height(), 1u);
}

// The codec's buffers: zero when made, copied into in place when the sizes
// match (views over the bytes stay valid), empty once moved from.
TEST(Png, ZeroedBytesKeepTheirBlock) {
  SysPngTypes::TZeroedBytes a(64), b(64), c(8);
  EXPECT_TRUE(std::all_of(a.data(), a.data() + a.size(), [](uint8_t v) { return v == 0; }));
  b.data()[5] = 7;
  // Remembered so that the next assignment can be shown to keep the address: a and b both have 64
  // bytes. The assignment to c, which has 8, must change its size instead.
  uint8_t* const block = a.data();
  a = b;
  EXPECT_EQ(block, a.data());
  EXPECT_EQ(7, a.data()[5]);
  c = a;
  EXPECT_EQ(64u, c.size());
  EXPECT_EQ(7, c.data()[5]);
  SysPngTypes::TZeroedBytes d(std::move(c));
  EXPECT_TRUE(c.empty());
  EXPECT_EQ(nullptr, c.data());
  EXPECT_EQ(7, d.data()[5]);
  // Assigning an empty temporary drops the contents, so a buffer can be released this way.
  d = SysPngTypes::TZeroedBytes();
  EXPECT_TRUE(d.empty());
}

TEST(Png, GammaTables) {
  auto picture = Load(File({Ihdr(4, 2, 8, 0), Gama(100000), GreyIdat(), kIend}));
  EXPECT_EQ(picture->GammaTable[0], 0);
  // The figures fit 255 * (i / 255) ^ (1 / 2.2) for a gamma of 1.0: 64 gives about 136.0, 128
  // gives 186.4 and 192 gives 224.1. The inverse table leads from 136 back to 64.
  EXPECT_EQ(picture->GammaTable[64], 136);
  EXPECT_EQ(picture->GammaTable[128], 186);
  EXPECT_EQ(picture->GammaTable[192], 224);
  EXPECT_EQ(picture->GammaTable[255], 255);
  EXPECT_EQ(picture->InverseGammaTable[136], 64);
  // Grey samples keep their raw values in the buffer.
  EXPECT_EQ(Bytes(picture->Scanline(0), picture->Scanline(0) + 4), (Bytes{1, 2, 3, 4}));
  // A gAMA of 0 leaves the identity tables.
  auto identity = Load(File({Ihdr(4, 2, 8, 0), Gama(0), GreyIdat(), kIend}));
  for (int i = 0; i < 256; ++i) {
    ASSERT_EQ(identity->GammaTable[i], i);
    ASSERT_EQ(identity->InverseGammaTable[i], i);
  }
  // A second load starts with identity tables again.
  Ref<TMemoryStream> plain = StreamOf(File({Ihdr(4, 2, 8, 0), GreyIdat(), kIend}));
  // The same object is loaded again, this time without gAMA. Tables left over from the first file
  // would still answer 136 for 64.
  picture->LoadFromStream(plain.Get());
  EXPECT_EQ(picture->GammaTable[64], 64);
}

// 8-bit colour rows land as blue, green, red through the gamma table, with
// alpha raw in its own plane; a row wider than a few pixels takes the whole
// row at once, so the table covers a row of 5 pixels and both tables.
TEST(Png, ColourRowsPlaceBlueGreenRedThroughTheGammaTable) {
  struct TCase {
    uint8_t ColorType;
    uint32_t GammaValue;  // 0: no gAMA chunk
  };
  for (const TCase c : {TCase{2, 0}, TCase{2, 100000}, TCase{6, 0}, TCase{6, 100000}}) {
    SCOPED_TRACE(testing::Message() << "colour type " << int(c.ColorType) << ", gAMA " << c.GammaValue);
    const int channels = c.ColorType == 2 ? 3 : 4;
    Bytes raw;
    for (int y = 0; y < 2; ++y) {
      raw.push_back(0);  // no filter
      // The raw samples run from 1 to 196 and no two are equal, so a swapped channel or a shifted
      // pixel cannot pass unnoticed with the identity table.
      for (int x = 0; x < 5; ++x)
        for (int k = 0; k < channels; ++k) raw.push_back(uint8_t(y * 100 + x * 20 + k * 5 + 1));
    }
    // Without gamma an empty byte string takes the place of the chunk and adds nothing to the
    // file.
    auto picture = Load(File({Ihdr(5, 2, 8, c.ColorType), c.GammaValue ? Gama(c.GammaValue) : Bytes{},
                              Chunk("IDAT", ZlibCompress(raw)), kIend}));
    for (int y = 0; y < 2; ++y) {
      const uint8_t* row = picture->Scanline(y);
      const uint8_t* alpha = picture->AlphaScanline(y);
      // RGB pictures have no alpha plane, and AlphaScanline answers null for them.
      ASSERT_EQ(alpha != nullptr, channels == 4);
      for (int x = 0; x < 5; ++x) {
        // Skips the rows above with their filter bytes, then this row's filter byte. For RGB at y
        // = 1, x = 2 the offset is 1 + 16 + 6 = 23, where the sample 100 + 40 + 1 = 141 is stored.
        const uint8_t* s = raw.data() + 1 + y * (1 + 5 * channels) + x * channels;
        EXPECT_EQ(row[x * 3 + 0], picture->GammaTable[s[2]]);
        EXPECT_EQ(row[x * 3 + 1], picture->GammaTable[s[1]]);
        EXPECT_EQ(row[x * 3 + 2], picture->GammaTable[s[0]]);
        if (alpha) {
          EXPECT_EQ(alpha[x], s[3]);
        }
      }
    }
    if (c.GammaValue) {
      // Guards the comparisons above: they read the picture's own table and would also hold if
      // gAMA had been ignored.
      EXPECT_EQ(picture->GammaTable[64], 136);
    }
  }
}

TEST(Png, PaletteTakesTheGammaInForceWhenRead) {
  // The first entry uses values with known table results: 64, 128 and 192 become 136, 186 and 224.
  const Bytes plte = Plte({64, 128, 192, 10, 20, 30});
  auto before = Load(File({Ihdr(2, 1, 8, 3), Gama(100000), plte, PaletteIdat(), kIend}));
  // With gAMA after PLTE the palette keeps its raw values: entries are converted while PLTE is
  // read and not revisited when the gamma arrives.
  auto after = Load(File({Ihdr(2, 1, 8, 3), plte, Gama(100000), PaletteIdat(), kIend}));
  const SysPngTypes::TRGBQuad& q = before->Header()->BitmapInfo.bmiColors[0];
  EXPECT_EQ(q.rgbRed, 136);
  EXPECT_EQ(q.rgbGreen, 186);
  EXPECT_EQ(q.rgbBlue, 224);
  const SysPngTypes::TRGBQuad& r = after->Header()->BitmapInfo.bmiColors[0];
  EXPECT_EQ(r.rgbRed, 64);
  EXPECT_EQ(r.rgbGreen, 128);
  EXPECT_EQ(r.rgbBlue, 192);
  // An empty palette is accepted.
  auto empty = Load(File({Ihdr(2, 1, 8, 3), Chunk("PLTE", {}), PaletteIdat(), kIend}));
  // The image uses indices 0 and 1, yet loading succeeds although the palette has no entry for
  // them.
  EXPECT_EQ(empty->Chunks.ItemFromClass<TChunkPLTE>()->Count, 0);
}

TEST(Png, TransparencyKinds) {
  const Bytes rgbIdat = Chunk("IDAT", ZlibCompress({0, 1, 2, 3}));
  const Bytes plte = Plte({1, 2, 3, 4, 5, 6});
  struct Row {
    const char* Name;
    Bytes File;
    TTransparencyKind Kind;
    bool BitTransparency;
  };
  // A key colour in a grey or RGB picture is binary. For a palette the values decide: one alpha of
  // 128 is binary, while two zeros, or entries that are all 255, are partial. An alpha channel is
  // partial without any tRNS. In the rows that have a tRNS chunk, BitTransparency is set exactly
  // where the kind is binary.
  const Row rows[] = {
      {"grey", File({Ihdr(4, 2, 8, 0), GreyIdat(), kIend}), trNone, false},
      {"grey key", File({Ihdr(4, 2, 8, 0), Chunk("tRNS", {0, 1}), GreyIdat(), kIend}), trBinary, true},
      {"RGB", File({Ihdr(1, 1, 8, 2), rgbIdat, kIend}), trNone, false},
      {"RGB key", File({Ihdr(1, 1, 8, 2), Chunk("tRNS", {0, 1, 0, 2, 0, 3}), rgbIdat, kIend}), trBinary, true},
      {"palette", File({Ihdr(2, 1, 8, 3), plte, PaletteIdat(), kIend}), trNone, false},
      {"palette 128", File({Ihdr(2, 1, 8, 3), plte, Chunk("tRNS", {128}), PaletteIdat(), kIend}), trBinary, true},
      {"palette 0 twice", File({Ihdr(2, 1, 8, 3), plte, Chunk("tRNS", {0, 0}), PaletteIdat(), kIend}), trPartial,
       false},
      {"palette all opaque", File({Ihdr(2, 1, 8, 3), plte, Chunk("tRNS", {255, 255}), PaletteIdat(), kIend}),
       trPartial, false},
      {"grey with alpha", File({Ihdr(1, 1, 8, 4), Chunk("IDAT", ZlibCompress({0, 1, 2})), kIend}), trPartial,
       false},
  };
  for (const Row& row : rows) {
    auto picture = Load(row.File);
    EXPECT_EQ(picture->TransparencyKind(), row.Kind) << row.Name;
    if (auto* trns = picture->Chunks.ItemFromClass<TChunktRNS>()) {
      EXPECT_EQ(trns->BitTransparency, row.BitTransparency) << row.Name;
      // The value just behind the chunk's data is 255, so a palette entry without a tRNS value of
      // its own counts as opaque.
      EXPECT_EQ(trns->PaletteValues[trns->DataSize], 255) << row.Name;
    }
  }
}

TEST(Png, ExtractsTheEmbeddedProfile) {
  Bytes profile(3000);
  for (size_t i = 0; i < profile.size(); ++i) profile[i] = uint8_t(i * 7);
  const Bytes file =
      File({Ihdr(4, 2, 8, 0), Chunk("tEXt", {'a', 0, 'b'}), Iccp(0, ZlibCompress(profile)), GreyIdat(), kIend});
  Ref<TMemoryStream> stream = StreamOf(file);
  EXPECT_EQ(ExtractIccProfile(stream.Get()), profile);

  // Not a PNG: empty, after reading only the 8 signature bytes.
  Ref<TMemoryStream> other = StreamOf(Bytes(100, 'x'));
  EXPECT_TRUE(ExtractIccProfile(other.Get()).empty());
  EXPECT_EQ(other->GetPosition(), 8);

  Bytes broken = ZlibCompress(profile);
  // One byte in the middle is changed and the last 8 are cut off. These include the 4-byte
  // checksum of the zlib stream, so inflating cannot reach a proper end.
  broken[broken.size() / 2] ^= 0x55;
  broken.resize(broken.size() - 8);
  // One byte above the limit once inflated. Zeros deflate well, so the chunk itself stays far
  // smaller than the limit it breaks.
  const Bytes huge = ZlibCompress(Bytes(kMaxIccpSize + 1, 0));
  // All of these give an empty result and no exception. The name case has 81 bytes without a zero,
  // while a PNG profile name may have at most 79.
  const std::pair<const char*, Bytes> empties[] = {
      {"no profile", File({Ihdr(4, 2, 8, 0), GreyIdat(), kIend})},
      {"method 1", File({Ihdr(4, 2, 8, 0), Iccp(1, ZlibCompress(profile)), GreyIdat(), kIend})},
      {"bad deflate", File({Ihdr(4, 2, 8, 0), Iccp(0, broken), GreyIdat(), kIend})},
      {"no name end", File({Ihdr(4, 2, 8, 0), Chunk("iCCP", Bytes(81, 'n')), GreyIdat(), kIend})},
      {"above the profile limit", File({Ihdr(4, 2, 8, 0), Iccp(0, huge), GreyIdat(), kIend})},
  };
  for (const auto& [name, bytes] : empties) {
    Ref<TMemoryStream> s = StreamOf(bytes);
    EXPECT_TRUE(ExtractIccProfile(s.Get()).empty()) << name;
  }
}

TEST(Png, CompressedTextsStayWithinTheirLimit) {
  auto withText = [](size_t size) {
    Bytes ztxt = {'Z', 0, 0};
    const Bytes packed = ZlibCompress(Bytes(size, 'a'));
    ztxt.insert(ztxt.end(), packed.begin(), packed.end());
    return Load(File({Ihdr(4, 2, 8, 0), Chunk("zTXt", ztxt), GreyIdat(), kIend}));
  };
  // The limit itself is still allowed. One byte more empties the text, but the chunk stays in the
  // list and the file loads. The picture is a temporary that lives to the end of the statement, so
  // the chunk pointer holds while it is used.
  EXPECT_EQ(withText(kMaxZtxtSize)->Chunks.ItemFromClass<TChunkzTXt>()->Text.Length(), kMaxZtxtSize);
  EXPECT_TRUE(withText(kMaxZtxtSize + 1)->Chunks.ItemFromClass<TChunkzTXt>()->Text.IsEmpty());
}

TEST(Png, ChunksWriteThemselvesBack) {
  TPNGObject picture;
  // Saves the chunk to a new stream and returns the bytes written: length, type, data and CRC.
  auto load = [&](TChunk* chunk) {
    Ref<TMemoryStream> out = New<TMemoryStream>();
    chunk->SaveToStream(out.Get());
    const auto bytes = out->Bytes();
    return Bytes(bytes.begin(), bytes.end());
  };
  TChunkzTXt z(&picture);
  z.Keyword = TByteString(std::string_view("Title"));
  z.Text = TByteString(std::string_view("a text that deflates"));
  const Bytes written = load(&z);
  // The signature is put in front so that the single chunk looks like a file to SplitChunks.
  const std::vector<ChunkInfo> chunks = SplitChunks(Concat({Signature(), written}));
  ASSERT_EQ(chunks.size(), 1u);
  EXPECT_EQ(chunks[0].Type, "zTXt");
  // The CRC covers type and data.
  uLong crc = crc32(crc32(0, reinterpret_cast<const Bytef*>("zTXt"), 4), chunks[0].Data.data(),
                    uInt(chunks[0].Data.size()));
  // The CRC is the last four bytes, high byte first, and is computed here with zlib as an
  // independent check.
  EXPECT_EQ(Bytes(written.end() - 4, written.end()),
            (Bytes{uint8_t(crc >> 24), uint8_t(crc >> 16), uint8_t(crc >> 8), uint8_t(crc)}));
  TChunkzTXt back(&picture);
  // LoadFromStream starts at the chunk's data, so the 8 bytes of length and type are skipped and
  // passed as arguments instead. The size is the total less 12 bytes of framing.
  Ref<TMemoryStream> in = StreamOf(Bytes(written.begin() + 8, written.end()));
  back.LoadFromStream(in.Get(), "zTXt", uint32_t(written.size() - 12));
  EXPECT_EQ(back.Text.View(), "a text that deflates");
  EXPECT_EQ(back.Keyword.View(), "Title");

  TChunktIME t(&picture);
  t.Year = 2001;
  t.Month = 2;
  const Bytes time = load(&t);
  // After length and type come the year 2001 as 0x07D1, high byte first, and the month.
  EXPECT_EQ(Bytes(time.begin() + 8, time.begin() + 11), (Bytes{0x07, 0xD1, 2}));
}

TEST(Png, PixelAccessOfTheImageBuffer) {
  auto rgb = Load(File({Ihdr(1, 1, 8, 2), Chunk("IDAT", ZlibCompress({0, 10, 20, 30})), kIend}));
  // 0x1E140A is blue 30, green 20, red 10.
  EXPECT_EQ(rgb->GetPixel(0, 0), 0x1E140Au);  // red in the low byte
  EXPECT_EQ(rgb->GetPixel(1, 0), 0u);
  // Coordinates outside the picture, negative ones included, read as 0.
  EXPECT_EQ(rgb->GetPixel(-1, 0), 0u);
  rgb->SetPixel(0, 0, 0x030201);
  // The colour 0x030201 has red 1, green 2 and blue 3; the buffer stores blue first, which gives
  // 3, 2, 1.
  EXPECT_EQ(Bytes(rgb->Scanline(0), rgb->Scanline(0) + 3), (Bytes{3, 2, 1}));
  rgb->SetPixel(5, 5, 0xFFFFFF);  // outside: nothing written

  auto palette = Load(File({Ihdr(2, 1, 8, 3), Plte({0, 0, 0, 250, 250, 250}), PaletteIdat(), kIend}));
  EXPECT_EQ(palette->GetPixel(1, 0), 0xFAFAFAu);
  // A palette picture stores an index, so the colour is matched: 240 is 10 away from the 250 of
  // entry 1 and 240 away from the 0 of entry 0.
  palette->SetPixel(0, 0, 0xF0F0F0);  // nearest: entry 1
  EXPECT_EQ(palette->Scanline(0)[0], 1);
  EXPECT_TRUE(palette->CachedPalette);
}

TEST(Png, ImageObjects) {
  using namespace SysPngTypes;
  HDC* context = CreateImageContext();
  TBitmapInfo info{};
  // 3 pixels wide, 2 high, 1 plane, 4 bits per pixel. A row needs 12 bits, so 2 bytes, and is
  // padded to a multiple of 4.
  info.bmiHeader = TBitmapInfoHeader{40, 3, 2, 1, 4, 0, 0, 0, 0, 0, 0};
  uint8_t* bits = nullptr;
  // One call does three things: it makes the buffer, selects it into the context and points bits
  // at its pixels.
  HBITMAP* buffer = CreateImageBuffer(context, info, 0, bits);
  EXPECT_EQ(context->SelectedBitmap, buffer);
  EXPECT_EQ(bits, buffer->Pixels.data());
  EXPECT_EQ(buffer->Pixels.size(), 8u);  // two rows of 4 bytes
  EXPECT_FALSE(buffer->View);
  // Entries 0 and 2 are equal on purpose, to show that a tie goes to the lower index.
  HPALETTE* palette = CreatePaletteObject(TLogPalette{0x300, {{10, 10, 10, 0}, {200, 0, 0, 0}, {10, 10, 10, 0}}});
  // Selecting returns what was selected before: null the first time, then the palette itself. A
  // null context gives null.
  EXPECT_EQ(SelectIntoContext(context, palette), nullptr);
  EXPECT_EQ(SelectIntoContext(context, palette), palette);
  EXPECT_EQ(SelectIntoContext(nullptr, palette), nullptr);
  // Red is the low byte: 0xC8 = 200 and 0x0A = 10. Entry 1 differs by 10 in green, entry 0 by 190
  // in red.
  EXPECT_EQ(NearestPaletteIndex(palette, 0x00000AC8u), 1u);  // red 200, green 10
  EXPECT_EQ(NearestPaletteIndex(palette, 0x0A0A0Au), 0u);    // the first of equal entries
  TLogPalette none;
  HPALETTE* empty = CreatePaletteObject(none);
  // An empty palette has no nearest entry, and the answer is then the largest 32-bit value, not a
  // usable index.
  EXPECT_EQ(NearestPaletteIndex(empty, 0), 0xFFFFFFFFu);
  info.bmiHeader.biBitCount = 3;
  EXPECT_THROW(CreateImageBuffer(context, info, 0, bits), EAssertionFailed);
  // Back to a valid depth, so that the third argument, 1 in place of 0, is all that can cause the
  // second refusal.
  info.bmiHeader.biBitCount = 8;
  EXPECT_THROW(CreateImageBuffer(context, info, 1, bits), EAssertionFailed);
  // These are raw pointers without an owner, so the test deletes each object itself and the
  // context last.
  DeleteImageObject(empty);
  DeleteImageObject(palette);
  DeleteImageObject(buffer);
  DeleteImageContext(context);
}

TEST(Png, NoImageDataIsFoundAfterTheWholeFile) {
  const Bytes file = File({Ihdr(4, 2, 8, 0), Chunk("tEXt", {'a', 0, 'b'}), kIend});
  Ref<TMemoryStream> stream = StreamOf(file);
  TPNGObject picture;
  EXPECT_THROW(picture.LoadFromStream(stream.Get()), EPNGNoImageData);
  // The reader goes through IEND before it decides that image data are absent. The three chunks
  // stay in the list, unlike after a file that does not start with IHDR.
  EXPECT_EQ(stream->GetPosition(), int64_t(file.size()));
  EXPECT_EQ(picture.Chunks.Count, 3u);
}

TEST(Png, DamagedFilesAreRefusedOrReadNeverOverrun) {
  // Every truncation and every single-byte change of small interlaced and
  // plain files either reads or raises; the sanitizers watch the rest. The
  // interlaced colour pictures are also read at level 1 (their passes read
  // side by side).
  RawImage image = Pattern(7, 5, 3, 2, true, 4);
  image.Trns = {0, 128};
  const struct {
    Bytes File;
    bool AtLevel;
  } files[] = {{WritePng(image), false},
               {WritePng(Pattern(6, 3, 6, 16, false)), false},
               {RecutIdat(WritePng(Pattern(5, 5, 0, 1, true)), 7), false},
               {WritePng(Pattern(4, 3, 6, 16, true)), true}};
  int refused = 0, read = 0;
  // Captured by reference: the loop over the files sets it before it starts the attempts.
  bool atLevel = false;
  auto attempt = [&](const Bytes& bytes) {
    try {
      // A new object for every attempt, so nothing left from one damaged file can affect the next.
      auto picture = std::make_unique<TPNGObject>();
      // Both settings have to be in place before LoadFromStream, which does the decoding.
      picture->DecodeToBitmap = atLevel;
      picture->DecodeLevel = 1;
      Ref<TMemoryStream> stream = StreamOf(bytes);
      picture->LoadFromStream(stream.Get());
      if (picture->HeaderPresent() && picture->Width() > 0 && picture->Height() > 0) {
        Ref<TSysBitmap> bitmap = CreateSysBitmap(int32_t(picture->Width()), int32_t(picture->Height()),
                                                 PngPixelFormat(picture.get(), false));
        // The result is ignored, because a refused conversion is as good as a finished one; what
        // matters is that damaged data are taken through this step too.
        ConvertPngToBitmap(picture.get(), bitmap.Get());
      }
      ++read;
    } catch (const std::exception&) {
      ++refused;
    }
  };
  for (const auto& [file, level] : files) {
    atLevel = level;
    // Starts with the empty file and stops one byte short of the complete one.
    for (size_t n = 0; n < file.size(); ++n) attempt(Bytes(file.begin(), file.begin() + long(n)));
    // Starts behind the 8 signature bytes. The flips change the lowest bit, the highest bit and
    // all bits of a byte.
    for (size_t i = 8; i < file.size(); ++i)
      for (uint8_t flip : {0x01, 0x80, 0xFF}) {
        Bytes damaged = file;
        damaged[i] ^= flip;
        attempt(damaged);
      }
  }
  // Both counts must be above zero: if all attempts ended the same way, one of the two paths would
  // have gone untested.
  EXPECT_GT(refused, 0);
  EXPECT_GT(read, 0);
}
