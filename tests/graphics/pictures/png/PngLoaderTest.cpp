// The PNG picture loader: stores through the registry, level 0 made once,
// transparency, the refusals at opening and the embedded profile.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "graphics/bitmaps/SysBitmap.h"
#include "graphics/pictures/kvImage.h"
#include "graphics/pictures/png/SysPngLoader.h"
#include "graphics/pictures/png/SysPngUtils.h"
#include "tests/graphics/PngTestSupport.h"

using namespace pngtest;

namespace {

// An empty chunk is 12 bytes long: length, type and CRC, 4 bytes each. The truncation case further
// down relies on that size.
const Bytes kIend = Chunk("IEND", {});

// A 3 x 1 palette picture showing indices 0, 1, 2.
Bytes PaletteFile(std::initializer_list<Bytes> extra) {
  Bytes file = Concat({Signature(), Ihdr(3, 1, 8, 3), Chunk("PLTE", {10, 20, 30, 40, 50, 60, 70, 80, 90})});
  // The extra chunks go between PLTE and IDAT, so a tRNS passed in finds the palette already read.
  for (const Bytes& chunk : extra) file.insert(file.end(), chunk.begin(), chunk.end());
  // The first byte is the row's filter type (0, none); the other three are the indices shown at x
  // = 0, 1 and 2.
  return Concat({file, Chunk("IDAT", ZlibCompress({0, 0, 1, 2})), kIend});
}

// Opens through the registry entry point. The local reference to the stream ends on return, so the
// tests ask for levels after this function has let the stream go.
Ref<TBitmapStore> Open(const Bytes& file, const String& name = u"picture.png") {
  Ref<TMemoryStream> stream = StreamOf(file);
  return LoadBitmapStore(stream.Get(), name, false, TLevelProcFactory());
}

// A failed cast is recorded with EXPECT because gtest's ASSERT macros need a function that returns
// void.
TSysBitmap* Level0(TBitmapStore* store) {
  auto* bitmap = dynamic_cast<TSysBitmap*>(store->GetLevelBitmap(0, nullptr, nullptr));
  EXPECT_TRUE(bitmap);
  return bitmap;
}

// Compares field by field. TFColorA initialisers list blue first, so the palette entry 10, 20, 30
// is written TFColorA{30, 20, 10, 255} in the tests.
bool Same(TFColorA a, TFColorA b) { return a.B == b.B && a.G == b.G && a.R == b.R && a.A == b.A; }

}  // namespace

TEST(PngLoader, TwoTransparentIndicesKeepTheEarlierColour) {
  Ref<TBitmapStore> store = Open(PaletteFile({Chunk("tRNS", {0, 255, 0})}));
  ASSERT_TRUE(store);
  EXPECT_EQ(store->Params.PixelFormat, pfA8R8G8B8);
  auto* png = dynamic_cast<TPngBitmapStore*>(store.Get());
  // Picture must be examined before Level0 is called: making level 0 lets it go.
  ASSERT_TRUE(png && png->Picture);
  EXPECT_EQ(png->Picture->TransparencyKind(), trPartial);
  TSysBitmap* bitmap = Level0(store.Get());
  EXPECT_TRUE(Same(bitmap->Rows32[0][0], TFColorA{30, 20, 10, 0}));  // earlier index: colour kept, alpha 0
  EXPECT_TRUE(Same(bitmap->Rows32[0][1], TFColorA{60, 50, 40, 255}));
  EXPECT_TRUE(Same(bitmap->Rows32[0][2], TFColorA{0, 0, 0, 0}));  // the transparent index
}

// A single alpha of 128 counts as binary transparency, not partial, and the conversion gives that
// entry alpha 255. Index 2 has no tRNS value and is opaque as well.
TEST(PngLoader, OnePartlyTransparentEntryIsShownOpaque) {
  Ref<TBitmapStore> store = Open(PaletteFile({Chunk("tRNS", {128})}));
  ASSERT_TRUE(store);
  EXPECT_EQ(dynamic_cast<TPngBitmapStore*>(store.Get())->Picture->TransparencyKind(), trBinary);
  TSysBitmap* bitmap = Level0(store.Get());
  EXPECT_TRUE(Same(bitmap->Rows32[0][0], TFColorA{30, 20, 10, 255}));
  EXPECT_TRUE(Same(bitmap->Rows32[0][2], TFColorA{90, 80, 70, 255}));
}

TEST(PngLoader, IndexBeyondThePaletteGivesABlankLevel) {
  // Two palette entries; index 2 has none.
  const Bytes file = File({Ihdr(3, 1, 8, 3), Chunk("PLTE", {10, 20, 30, 40, 50, 60}),
                           Chunk("IDAT", ZlibCompress({0, 0, 1, 2})), kIend});
  Ref<TBitmapStore> store = Open(file);
  ASSERT_TRUE(store);
  TSysBitmap* bitmap = Level0(store.Get());
  EXPECT_EQ(bitmap->Width, 3);
  EXPECT_EQ(bitmap->PixelFormat, pfA8R8G8B8);
  // One bad index blanks the whole row: pixels 0 and 1 have valid palette entries, yet they are
  // expected empty too.
  for (int x = 0; x < 3; ++x) EXPECT_TRUE(Same(bitmap->Rows32[0][x], TFColorA{}));
}

TEST(PngLoader, RgbWithTransparencyKeyShowsItsColours) {
  // The key holds 16-bit samples, high byte first, so 0, 10, 0, 20, 0, 30 means red 10, green 20,
  // blue 30. That is exactly the first pixel, which must still show its colour in a format without
  // alpha.
  const Bytes file = File({Ihdr(2, 1, 8, 2), Chunk("tRNS", {0, 10, 0, 20, 0, 30}),
                           Chunk("IDAT", ZlibCompress({0, 10, 20, 30, 200, 100, 50})), kIend});
  Ref<TBitmapStore> store = Open(file);
  ASSERT_TRUE(store);
  EXPECT_EQ(store->Params.PixelFormat, pfR8G8B8);
  TSysBitmap* bitmap = Level0(store.Get());
  ASSERT_EQ(bitmap->PixelFormat, pfR8G8B8);
  EXPECT_EQ(bitmap->Rows24[0][0].R, 10);
  EXPECT_EQ(bitmap->Rows24[0][0].B, 30);
  EXPECT_EQ(bitmap->Rows24[0][1].R, 200);
}

TEST(PngLoader, StoreMakesLevelZeroOnceAndLetsThePictureGo) {
  Ref<TBitmapStore> store = Open(WritePng(Pattern(9, 5, 6, 8, false)));
  ASSERT_TRUE(store);
  auto* png = dynamic_cast<TPngBitmapStore*>(store.Get());
  ASSERT_TRUE(png);
  EXPECT_EQ(store->Params.Name, u"picture.png");
  EXPECT_EQ(store->Params.Size.X, 9);
  EXPECT_EQ(store->Params.Size.Y, 5);
  TBitmap* first = store->GetLevelBitmap(0, nullptr, nullptr);
  // The first request for level 0 releases the decoded picture, and the next one must hand back
  // the same bitmap, since there is nothing left to make it from.
  EXPECT_EQ(png->Picture, nullptr);
  EXPECT_EQ(store->GetLevelBitmap(0, nullptr, nullptr), first);
  // Nothing more to decode: the decoder answers no bitmap now.
  TLevelRec entry{first, false, 7};
  // The entry goes in with a bitmap set, so a null afterwards proves that LoadMipLevel wrote its
  // answer and did not just leave the record alone.
  png->LoadMipLevel(0, entry);
  EXPECT_EQ(entry.Bitmap, nullptr);
  // Smaller levels are halved from level 0.
  TBitmap* half = store->GetLevelBitmap(1, nullptr, nullptr);
  ASSERT_TRUE(half);
  // Odd sizes round up when halved: 9 x 5 becomes 5 x 3.
  EXPECT_EQ(half->Width, 5);
  EXPECT_EQ(half->Height, 3);
}

TEST(PngLoader, RefusesAtOpeningAndLeavesTheStream) {
  const Bytes good = File({Ihdr(4, 1, 8, 0), Chunk("IDAT", ZlibCompress({0, 1, 2, 3, 4})), kIend});
  const std::pair<const char*, Bytes> refused[] = {
      {"width 0", File({Ihdr(0, 4, 8, 0), Chunk("IDAT", ZlibCompress({0})), kIend})},
      {"height 0", File({Ihdr(4, 0, 8, 0), Chunk("IDAT", ZlibCompress({0})), kIend})},
      {"truncated before IEND", Bytes(good.begin(), good.end() - 12)},
      {"not a PNG", Bytes(40, 'x')},
  };
  for (const auto& [name, bytes] : refused) {
    // The stream starts after 3 bytes of something else.
    Ref<TMemoryStream> stream = StreamOf(Concat({Bytes{1, 2, 3}, bytes}));
    // A start other than 0 tells a return to the caller's position apart from a plain rewind to
    // the beginning.
    stream->SetPosition(3);
    // Passing true offers the stream to the loader, but a refusal must not take it: the count
    // stays at 1 and the position goes back to 3.
    EXPECT_FALSE(LoadPngBitmapStore(stream.Get(), u"p.png", true, TLevelProcFactory())) << name;
    EXPECT_EQ(stream->GetPosition(), 3) << name;
    EXPECT_EQ(stream->RefCount(), 1) << name;  // still the caller's
  }
}

TEST(PngLoader, OwnedStreamIsReleasedByTheStore) {
  Ref<TMemoryStream> stream = StreamOf(WritePng(Pattern(4, 4, 2, 8, false)));
  // The count is now 2: one reference for the local variable and one for the loader to give up.
  stream->AddRef();  // the reference passed to the loader
  Ref<TBitmapStore> store = LoadPngBitmapStore(stream.Get(), u"p.png", true, TLevelProcFactory());
  ASSERT_TRUE(store);
  // The store is still alive here, so a count of 1 means its reference ended with the opening, not
  // with the store.
  EXPECT_EQ(stream->RefCount(), 1);
  EXPECT_EQ(stream->GetPosition(), stream->GetSize());
}

// The extension points to another format, so the type of the store has to follow from the data.
TEST(PngLoader, BmpNamedFileWithPngDataLoadsThroughTheRegistry) {
  Ref<TBitmapStore> store = Open(WritePng(Pattern(4, 3, 0, 8, false)), u"holiday.bmp");
  ASSERT_TRUE(store);
  EXPECT_TRUE(dynamic_cast<TPngBitmapStore*>(store.Get()));
}

TEST(PngLoader, EmbeddedProfileBecomesTheStoresProfile) {
  Bytes profile(600);
  for (size_t i = 0; i < profile.size(); ++i) profile[i] = uint8_t(i);
  // An iCCP chunk starts with a name, a zero byte and the compression method 0; the deflated
  // profile follows.
  Bytes iccp = {'p', 0, 0};
  const Bytes packed = ZlibCompress(profile);
  iccp.insert(iccp.end(), packed.begin(), packed.end());
  const Bytes file = File({Ihdr(4, 1, 8, 0), Chunk("iCCP", iccp), Chunk("IDAT", ZlibCompress({0, 1, 2, 3, 4})), kIend});
  Ref<TMemoryStream> stream = StreamOf(file);
  // Called directly and with false, so the stream stays with the test and its position can be
  // checked afterwards.
  Ref<TBitmapStore> store = LoadPngBitmapStore(stream.Get(), u"p.png", false, TLevelProcFactory());
  ASSERT_TRUE(store);
  ASSERT_TRUE(store->ColorProfile);
  EXPECT_EQ(store->ColorProfile->Data, TByteString(profile));
  // The profile is named after the picture, not after the name "p" inside the chunk.
  EXPECT_EQ(store->ColorProfile->Name, u"p.png");
  // The stream is left at the end of the file.
  EXPECT_EQ(stream->GetPosition(), int64_t(file.size()));
  // Without a profile, none.
  Ref<TBitmapStore> plain = Open(WritePng(Pattern(4, 3, 0, 8, false)));
  EXPECT_EQ(plain->ColorProfile, nullptr);
}

TEST(PngLoader, GammaReachesColoursButNotGrey) {
  Bytes gama;
  // gAMA stores the gamma times 100000, so this is a gamma of 1.0.
  PutBE32(gama, 100000);
  // Palette entries go through the table twice, RGB samples once, grey
  // samples never: 64 → 136 → 189 (the table at 136).
  auto picture = Load(File({Ihdr(1, 1, 8, 3), Chunk("gAMA", gama), Chunk("PLTE", {64, 64, 64}),
                            Chunk("IDAT", ZlibCompress({0, 0})), kIend}));
  // The expected value is read from the picture's own table: 64 becomes 136 when the palette is
  // read, and 136 is looked up once more on conversion.
  const uint8_t twice = picture->GammaTable[136];
  Ref<TSysBitmap> bitmap = CreateSysBitmap(1, 1, pfA8R8G8B8);
  ASSERT_TRUE(ConvertPngToBitmap(picture.get(), bitmap.Get()));
  EXPECT_EQ(bitmap->Rows32[0][0].R, twice);

  auto rgb = Load(File({Ihdr(1, 1, 8, 2), Chunk("gAMA", gama), Chunk("IDAT", ZlibCompress({0, 64, 64, 64})), kIend}));
  Ref<TSysBitmap> rgbBitmap = CreateSysBitmap(1, 1, pfR8G8B8);
  ASSERT_TRUE(ConvertPngToBitmap(rgb.get(), rgbBitmap.Get()));
  // One pass only: 64 becomes 136 while decoding, and the conversion copies it as it is.
  EXPECT_EQ(rgbBitmap->Rows24[0][0].G, 136);

  auto grey = Load(File({Ihdr(1, 1, 8, 0), Chunk("gAMA", gama), Chunk("IDAT", ZlibCompress({0, 64})), kIend}));
  Ref<TSysBitmap> greyBitmap = CreateSysBitmap(1, 1, pfR8G8B8);
  ASSERT_TRUE(ConvertPngToBitmap(grey.get(), greyBitmap.Get()));
  EXPECT_EQ(greyBitmap->Rows24[0][0].G, 64);
}

TEST(PngLoader, ConversionNeedsAMatchingBitmap) {
  auto picture = Load(File({Ihdr(2, 1, 8, 0), Chunk("IDAT", ZlibCompress({0, 7, 9})), kIend}));
  // The second argument asks for 32 bits. An opaque grey picture gets 24 bits without it.
  EXPECT_EQ(PngPixelFormat(picture.get(), false), pfR8G8B8);
  EXPECT_EQ(PngPixelFormat(picture.get(), true), pfA8R8G8B8);
  Ref<TSysBitmap> wrongSize = CreateSysBitmap(3, 1, pfR8G8B8);
  EXPECT_FALSE(ConvertPngToBitmap(picture.get(), wrongSize.Get()));
  // A refused conversion leaves the bitmap as it was made, so the sample 7 has not arrived.
  EXPECT_EQ(wrongSize->Rows24[0][0].G, 0);
  // This format's name differs from pfA8R8G8B8 only in the case of its letters, but it is another
  // value and the conversion refuses it. Take care not to mix them up.
  Ref<TSysBitmap> wrongFormat = CreateSysBitmap(2, 1, pfA8r8g8b8);
  EXPECT_FALSE(ConvertPngToBitmap(picture.get(), wrongFormat.Get()));
  EXPECT_FALSE(ConvertPngToBitmap(picture.get(), nullptr));
  // A 32-bit bitmap takes an opaque picture too.
  Ref<TSysBitmap> wide = CreateSysBitmap(2, 1, pfA8R8G8B8);
  ASSERT_TRUE(ConvertPngToBitmap(picture.get(), wide.Get()));
  EXPECT_TRUE(Same(wide->Rows32[0][1], TFColorA{9, 9, 9, 255}));
  // Grey with alpha and palette pictures always take 32 bits.
  auto greyAlpha = Load(File({Ihdr(1, 1, 8, 4), Chunk("IDAT", ZlibCompress({0, 5, 6})), kIend}));
  EXPECT_EQ(PngPixelFormat(greyAlpha.get(), false), pfA8R8G8B8);
}

TEST(PngLoader, ColourPicturesAreDecodedStraightIntoLevelZero) {
  // RGB and RGB with alpha go into the level bitmap itself, with no image
  // buffer, and show every pixel as the codec's image converted (the path
  // the libpng table checks): plain and Adam7, 8 and 16 bits, through a
  // gamma table or not, with a tRNS key, data that end early, and pictures
  // large enough for their rows to be brought into memory ahead.
  struct Case {
    int ColorType, Depth;
    bool Interlaced, Gamma, Short;
    bool Large = false;
  };
  constexpr Case kCases[] = {{2, 8, false, false, false}, {2, 8, false, true, false}, {2, 8, true, false, false},
                             {2, 16, false, true, false}, {2, 16, true, false, false}, {6, 8, false, false, false},
                             {6, 8, false, true, false},  {6, 8, true, true, false},  {6, 16, false, false, false},
                             {6, 16, true, false, false}, {2, 8, false, false, true}, {6, 8, false, false, true},
                             {2, 8, false, false, false, true}, {6, 8, true, false, false, true}};
  for (const Case& c : kCases) {
    const std::string label = "colour type " + std::to_string(c.ColorType) + " depth " + std::to_string(c.Depth) +
                              (c.Interlaced ? " interlaced" : "") + (c.Gamma ? " gamma" : "") +
                              (c.Short ? " short" : "") + (c.Large ? " large" : "");
    // None of these sizes is a multiple of 8, so the Adam7 passes end in incomplete 8 x 8 tiles at
    // the right and bottom edges.
    const uint32_t width = c.Large ? 331 : 13, height = c.Large ? 281 : 11;
    RawImage image = Pattern(width, height, c.ColorType, c.Depth, c.Interlaced);
    if (c.Gamma) image.Gamma = 0.6;
    if (c.ColorType == 2 && !c.Interlaced) image.HasTrnsColor = true;
    Bytes file = WritePng(image);
    if (c.Short) {  // two and a half rows
      const Bytes rows = UnfilteredStream(image);
      // Two and a half rows of samples plus the filter bytes of the three rows they touch. For 13
      // RGB pixels of 8 bits a row has 39 bytes: 39 * 5 / 2 + 3 = 100, which is two rows of 40 and
      // 20 bytes of the third.
      const Bytes head(rows.begin(), rows.begin() + long(RowBytesOf(width, c.ColorType, c.Depth) * 5 / 2 + 3));
      file = File(
          {Ihdr(width, height, uint8_t(c.Depth), uint8_t(c.ColorType)), Chunk("IDAT", ZlibCompress(head)), kIend});
    }
    Ref<TBitmapStore> store = Open(file);
    ASSERT_TRUE(store) << label;
    // Fetch the header and its bitmap before Level0, which releases the picture they belong to.
    // Afterwards the decoded pointer serves for comparing addresses.
    TChunkIHDR* header = dynamic_cast<TPngBitmapStore*>(store.Get())->Picture->Header();
    EXPECT_EQ(header->ImageData, nullptr) << label;
    TSysBitmap* decoded = header->ImageBitmap.Get();
    TSysBitmap* level = Level0(store.Get());
    ASSERT_TRUE(level) << label;
    // Equal addresses show that the decoded bitmap itself becomes level 0, without a copy.
    EXPECT_EQ(level, decoded) << label;

    // The reference result comes from the other path: Load decodes into the codec's own image,
    // which is then converted.
    auto picture = Load(file);
    Ref<TSysBitmap> want = CreateSysBitmap(int32_t(width), int32_t(height), PngPixelFormat(picture.get(), false));
    ASSERT_TRUE(ConvertPngToBitmap(picture.get(), want.Get())) << label;
    ASSERT_EQ(level->PixelFormat, want->PixelFormat) << label;
    // Compares the pixel bytes and leaves out whatever padding may follow them in a row.
    const size_t rowBytes = size_t(want->GetBytesPerPixel()) * width;
    // Counting the differing rows gives one failure per case instead of one for every bad row.
    int differing = 0;
    for (int32_t y = 0; y < int32_t(height); ++y)
      differing += std::memcmp(level->Rows[size_t(y)], want->Rows[size_t(y)], rowBytes) != 0;
    EXPECT_EQ(differing, 0) << label;
  }
}
