/*
 * Builds small icon and cursor files in memory and checks how TIcoFile parses their directory,
 * picks an image for an asked size and loads it. Creating the file reads the directory from the
 * stream's current position, after which FindBestImage and LoadImage work on its entries. A
 * malformed directory shows up as a Count of 0, and a broken image as a null result from
 * LoadImage, neither as an exception. A null stream does raise an assertion.
 */
#include <gtest/gtest.h>

#include <vector>

#include "foundation/runtime/kxExceptions.h"
#include "graphics/bitmaps/kvPixelFormat.h"
#include "graphics/pictures/ico/kvIcoFile.h"
#include "tests/graphics/IconTestSupport.h"

using namespace icontest;

namespace {

// Detach gives up the local reference and true makes the file the stream's owner, so nothing is
// left for the caller to release.
Ref<TIcoFile> IcoOf(const Bytes& bytes) { return TIcoFile::Create(StreamOf(bytes).Detach(), true, u"test.ico"); }

// A null image becomes -1, which matches no expected size, so a failed lookup fails the check
// instead of crashing the test.
TPoint SizeOf(const Ref<TImage>& image) { return image ? image->Params.Size : TPoint{-1, -1}; }

}  // namespace

TEST(IcoFile, PngImageNarrowedToItsMipLevel) {
  const Ref<TIcoFile> ico = IcoOf(IcoFileBytes({{0, 0, iconpack::EncodePng(Solid(256, 0xFF20A040))}}));
  ASSERT_EQ(ico->Count, 1);
  EXPECT_FALSE(ico->IsCursor);
  // 256, 128 and 64 are each at least twice 32; 32 is not.
  Ref<TImage> small = ico->FindBestImage(32, 32, true);
  ASSERT_TRUE(small);
  EXPECT_EQ(small->Params.Size.X, 32);
  EXPECT_EQ(small->Params.Size.Y, 32);
  TFColorA px[1];
  small->Store->GetLevelBitmap(0, pfA8R8G8B8, nullptr)->GetPixels32(px, 0, 16, 16, 1);
  EXPECT_EQ(px[0].G, 0xA0);
  EXPECT_EQ(px[0].A, 255);
  // 256 is at least twice 100 and gets halved, while 128 is less than 200 and stays.
  EXPECT_EQ(SizeOf(ico->FindBestImage(100, 100, true)).X, 128);
  EXPECT_EQ(SizeOf(ico->FindBestImage(32, 32, false)).X, 256);
  EXPECT_EQ(SizeOf(ico->FindBestImage(300, 300, true)).X, 256);
}

TEST(IcoFile, BitmapImageWithMaskFromAnyStart) {
  iconpack::Image image = Solid(16, 0xFF3366CC);
  image.Pixels[0] = 0;  // one transparent pixel: its mask bit is set
  Bytes bytes = {'j', 'u', 'n', 'k'};
  const Bytes ico = IcoFileBytes({{16, 16, iconpack::EncodeDib(image)}}, 2);
  bytes.insert(bytes.end(), ico.begin(), ico.end());
  Ref<TMemoryStream> stream = StreamOf(bytes);
  // The directory's offsets were built before the junk was put in front, so they count from Start,
  // here 4, and not from the stream's beginning.
  stream->SetPosition(4);
  Ref<TIcoFile> file = TIcoFile::Create(stream.Get(), false, u"x.cur");
  EXPECT_EQ(file->Start, 4);
  EXPECT_TRUE(file->IsCursor);
  Ref<TImage> picture = file->LoadImage(0);
  ASSERT_TRUE(picture);
  EXPECT_EQ(picture->Params.Size.X, 16);
  TFColorA px[2];
  picture->GetBitmap()->GetPixels32(px, 0, 0, 0, 2);
  EXPECT_EQ(px[0].A, 0);
  EXPECT_EQ(px[1].A, 255);
  EXPECT_EQ(px[1].R, 0x33);
  EXPECT_EQ(px[1].B, 0xCC);
  EXPECT_FALSE(file->LoadImage(1));
  EXPECT_FALSE(file->LoadImage(-1));
  file = nullptr;
  EXPECT_EQ(stream->RefCount(), 1);  // not owned: no reference taken
  EXPECT_THROW(TIcoFile::Create(nullptr, false, u""), EAssertionFailed);
}

TEST(IcoFile, MalformedDirectoriesHaveNoImages) {
  const Bytes dib = iconpack::EncodeDib(Solid(16, 0xFF000000));
  Bytes cut = IcoFileBytes({{16, 16, dib}, {16, 16, dib}});
  // 29 bytes: the 6-byte header, one whole 16-byte entry and 7 bytes of the next. The intact first
  // entry is dropped too.
  cut.resize(6 + 16 + 7);  // inside the second entry
  struct Case {
    const char* what;
    Bytes bytes;
  } cases[] = {
      {"reserved not 0", IcoFileBytes({{16, 16, dib}}, 1, 1)},
      {"type 3", IcoFileBytes({{16, 16, dib}}, 3)},
      {"count 0", IcoFileBytes({}, 1)},
      {"directory cut short", cut},
      {"header cut short", Bytes{0, 0, 1}},
      {"empty", Bytes{}},
  };
  for (const Case& c : cases) {
    Ref<TIcoFile> file;
    ASSERT_NO_THROW(file = IcoOf(c.bytes)) << c.what;
    EXPECT_EQ(file->Count, 0) << c.what;
    EXPECT_FALSE(file->FindBestImage(16, 16, true)) << c.what;
  }
}

TEST(IcoFile, BrokenImagesGiveNil) {
  Bytes dib = iconpack::EncodeDib(Solid(32, 0xFF000000));
  dib.resize(dib.size() / 2);  // inside the colours
  Bytes ico = IcoFileBytes({{32, 32, dib}, {0, 0, {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0}}});
  // An image offset far beyond the data.
  Bytes far = IcoFileBytes({{16, 16, {}}});
  // The offset field sits at byte 12 of the 16-byte entry that follows the 6-byte header.
  Patch32(far, 6 + 12, 0x7FFFFFF0);
  for (const Bytes& bytes : {ico, far}) {
    Ref<TIcoFile> file = IcoOf(bytes);
    for (int32_t i = 0; i < file->Count; ++i) {
      Ref<TImage> image;
      ASSERT_NO_THROW(image = file->LoadImage(i));
      EXPECT_FALSE(image) << i;
    }
  }
}

TEST(IcoFile, ChoosesSmallestLargeEnoughElseLargestSmaller) {
  std::vector<IcoImage> images;
  // Deliberately unsorted, so taking the first or last entry that fits would fail.
  for (int32_t size : {16, 48, 32, 24})
    images.push_back({uint8_t(size), uint8_t(size), iconpack::EncodeDib(Solid(size, 0xFF000000 | uint32_t(size)))});
  Ref<TIcoFile> file = IcoOf(IcoFileBytes(images));
  struct Case {
    int32_t w, h, expected;
  } cases[] = {{24, 24, 24}, {25, 25, 32}, {40, 40, 48}, {8, 8, 16}, {64, 64, 48},
                  // Smaller in one dimension only is not smaller: the smallest image.
                  {16, 40, 16}, {60, 10, 16}};
  // An image counts as too small only if both its sides are below the asked ones. For 60 x 10 the
  // 16 image is narrower but not lower, so it qualifies and is the smallest.
  for (const Case& c : cases)
    EXPECT_EQ(SizeOf(file->FindBestImage(c.w, c.h, false)).X, c.expected) << c.w << "x" << c.h;
}
