// The BMP writer and the print routine. Printing goes to the platform's
// recording shell; the temporary folder comes from a stand-in for the show
// data's NewTempPath.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "foundation/files/kxFileUtils.h"
#include "foundation/streams/kvStream.h"
#include "graphics/bitmaps/SysBitmap.h"
#include "graphics/kvPrintUtils.h"
#include "graphics/pictures/SysImage.h"
#include "platform/kernel/text/osText.h"
#include "platform/shell/osShell.h"
#include "tests/common/TempFolder.h"

namespace {

// A bitmap of no family class of its own: it reads its pixels from another
// one, so the writer must use the typed pixel readers.
class TReaderBitmap : public TBitmap {
  KV_BITMAP_CLASS(TReaderBitmap, TBitmap)
  Ref<TDirectBitmap> Source;

  // This and the four typed overrides hand their arguments on unchanged, so offsets and range
  // checks are those of Source. Source must be set before the first read.
  int32_t GetPixels(std::span<uint8_t> B, int32_t O, int32_t X, int32_t Y, int32_t N) override {
    return Source->GetPixels(B, O, X, Y, N);
  }
  void GetPixels8(std::span<uint8_t> B, int32_t O, int32_t X, int32_t Y, int32_t N) override {
    Source->GetPixels8(B, O, X, Y, N);
  }
  void GetPixels16(std::span<uint16_t> B, int32_t O, int32_t X, int32_t Y, int32_t N) override {
    Source->GetPixels16(B, O, X, Y, N);
  }
  void GetPixels24(std::span<TFColor> B, int32_t O, int32_t X, int32_t Y, int32_t N) override {
    Source->GetPixels24(B, O, X, Y, N);
  }
  void GetPixels32(std::span<TFColorA> B, int32_t O, int32_t X, int32_t Y, int32_t N) override {
    Source->GetPixels32(B, O, X, Y, N);
  }
};

// A W × H bitmap whose byte i of the pixel data is i + 1.
Ref<TDirectBitmap> Numbered(int32_t W, int32_t H, TPixelFormat* Format) {
  Ref<TDirectBitmap> b = TDirectBitmap::Create(W, H, Format);
  // A byte counter, so the numbering would wrap to 0 after 255. The largest picture made here, 5 ×
  // 3 at 4 bytes a pixel, ends at 60.
  uint8_t v = 1;
  for (int32_t y = 0; y < H; ++y)
    for (int32_t x = 0; x < W; ++x) {
      // The address is asked for pixel by pixel, so nothing here assumes that one row follows
      // another in memory.
      uint8_t* p = b->PixelAddress(x, y);
      for (int32_t k = 0; k < Format->BytesPerPixel; ++k) p[k] = v++;
    }
  return b;
}

// A refused write is a non-fatal failure and still returns what the stream holds, so callers that
// index into the result assert its size first.
std::vector<uint8_t> Written(TBitmap* Bitmap) {
  Ref<TMemoryStream> s = New<TMemoryStream>();
  EXPECT_TRUE(WriteBmp(Bitmap, s.Get()));
  auto b = s->Bytes();
  return {b.begin(), b.end()};
}

// Little-endian, with no range check. Each byte is widened to unsigned before its shift, so a high
// top byte does not land in an int's sign bit.
uint32_t U32(const std::vector<uint8_t>& b, size_t at) {
  return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}
uint16_t U16(const std::vector<uint8_t>& b, size_t at) { return uint16_t(b[at] | b[at + 1] << 8); }

// The data rows as the file should hold them: last row first, padded.
std::vector<uint8_t> ExpectedRows(int32_t W, int32_t H, int32_t Bpp) {
  // Rounds a row up to a multiple of 4: 3 pixels of 3 bytes give 9, padded to 12; 3 pixels of 2
  // bytes give 6, padded to 8; 12 stays 12.
  int32_t row = W * Bpp, padded = (row + 3) / 4 * 4;
  std::vector<uint8_t> out;
  for (int32_t y = H - 1; y >= 0; --y) {
    // The same numbering as Numbered, which counts on from row to row without the fill: with 9
    // bytes a row, row 1 starts at 1 * 9 + 0 + 1 = 10.
    for (int32_t i = 0; i < row; ++i) out.push_back(uint8_t(y * row + i + 1));
    out.resize(out.size() + size_t(padded - row), 0);
  }
  return out;
}

}  // namespace

TEST(BmpWriter, A3x2TwentyFourBitBitmap) {
  Ref<TDirectBitmap> bmp = Numbered(3, 2, pfR8G8B8);
  std::vector<uint8_t> file = Written(bmp.Get());
  // 54 header bytes and two rows of 12. Fatal on a mismatch, because the reads below index the
  // vector unchecked.
  ASSERT_EQ(file.size(), 78u);
  // 19778 is 0x4D42, the letters "BM" read as a little-endian word.
  EXPECT_EQ(U16(file, 0), 19778);
  EXPECT_EQ(U32(file, 2), 78u);
  EXPECT_EQ(U32(file, 6), 0u);
  // The pixels start after the 14-byte file header and the 40-byte info header, whose own size
  // follows at 14.
  EXPECT_EQ(U32(file, 10), 54u);
  EXPECT_EQ(U32(file, 14), 40u);
  EXPECT_EQ(U32(file, 18), 3u);
  EXPECT_EQ(U32(file, 22), 2u);
  EXPECT_EQ(U16(file, 26), 1);
  EXPECT_EQ(U16(file, 28), 24);
  EXPECT_EQ(U32(file, 30), 0u);
  EXPECT_EQ(U32(file, 34), 24u);
  // The last four info header fields, at 38, 42, 46 and 50: the two resolutions and the two colour
  // counts.
  for (size_t at = 38; at < 54; at += 4) EXPECT_EQ(U32(file, at), 0u);
  // The second row first: bytes 10..18, three zero bytes, then row one.
  EXPECT_EQ(std::vector<uint8_t>(file.begin() + 54, file.end()),
            (std::vector<uint8_t>{10, 11, 12, 13, 14, 15, 16, 17, 18, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 0, 0}));
}

TEST(BmpWriter, SixteenAndThirtyTwoBitRows) {
  struct Case {
    TPixelFormat* format;
    int32_t bpp;
    // Header plus two padded rows: 3 pixels take 12 bytes at 4 bytes a pixel, and 6 rounded up to
    // 8 at 2 bytes a pixel.
    uint32_t size;
  } cases[] = {{pfA8R8G8B8, 4, 54 + 2 * 12}, {pfR5G6B5, 2, 54 + 2 * 8}, {pfX1R5G5B5, 2, 54 + 2 * 8}};
  for (const Case& c : cases) {
    Ref<TDirectBitmap> bmp = Numbered(3, 2, c.format);
    std::vector<uint8_t> file = Written(bmp.Get());
    ASSERT_EQ(file.size(), c.size);
    EXPECT_EQ(U32(file, 2), c.size);
    EXPECT_EQ(U16(file, 28), c.bpp * 8);
    EXPECT_EQ(U32(file, 34), c.size - 54);
    // 32-bit rows need no fill and keep alpha as stored.
    EXPECT_EQ(std::vector<uint8_t>(file.begin() + 54, file.end()), ExpectedRows(3, 2, c.bpp));
  }
}

TEST(BmpWriter, EveryBitmapClassGivesTheSameBytes) {
  // At a width of 5 the rows take 15, 20 and 10 bytes, so the formats need one, no and two fill
  // bytes.
  for (TPixelFormat* format : {pfR8G8B8, pfA8R8G8B8, pfR5G6B5}) {
    Ref<TDirectBitmap> direct = Numbered(5, 3, format);
    std::vector<uint8_t> expected = Written(direct.Get());
    Ref<TSysDirectWrapper> wrapper = TSysDirectWrapper::Create(direct.Get(), false);
    EXPECT_EQ(Written(wrapper.Get()), expected);
    Ref<TReaderBitmap> reader = New<TReaderBitmap>();
    reader->Source = direct;
    // Size and format are set by hand and must agree with Source, which answers the pixel reads.
    reader->Width = 5;
    reader->Height = 3;
    reader->PixelFormat = format;
    EXPECT_EQ(Written(reader.Get()), expected);
  }
}

TEST(BmpWriter, RefusesWithoutWritingAnything) {
  // One stream serves all the refusals, so the size check at the end covers each of them.
  Ref<TMemoryStream> s = New<TMemoryStream>();
  Ref<TDirectBitmap> grey = TDirectBitmap::Create(3, 2, pfY8);
  Ref<TDirectBitmap> deep = TDirectBitmap::Create(3, 2, pfA16R16G16B16);
  EXPECT_FALSE(WriteBmp(grey.Get(), s.Get()));
  EXPECT_FALSE(WriteBmp(deep.Get(), s.Get()));
  EXPECT_FALSE(WriteBmp(nullptr, s.Get()));
  EXPECT_FALSE(WriteBmp(grey.Get(), nullptr));
  // Sizes the file's 32-bit fields cannot hold.
  Ref<TReaderBitmap> huge = New<TReaderBitmap>();
  // 40000 × 40000 × 4 is 6,400,000,000 bytes, above the 4,294,967,295 a 32-bit field can hold.
  // Source stays null, so the refusal has to come before any pixel is read.
  huge->Width = 40000;
  huge->Height = 40000;
  huge->PixelFormat = pfA8R8G8B8;
  EXPECT_FALSE(WriteBmp(huge.Get(), s.Get()));
  EXPECT_EQ(s->GetSize(), 0);
}

TEST(BmpWriter, SavesToAFile) {
  testfs::TempFolder dir("vsp_bmp");
  Ref<TDirectBitmap> bmp = Numbered(3, 2, pfR8G8B8);
  String name = os::Utf8ToUtf16(dir / "slide.bmp");
  // The old content is longer than the 78 bytes of the new file, so a tail left behind would fail
  // the comparison below.
  testfs::WriteFile(dir / "slide.bmp", std::string(200, 'x'));  // replaced, not overwritten in place
  EXPECT_TRUE(SaveBitmapToBmpFile(bmp.Get(), name));
  std::string bytes = testfs::ReadFile(dir / "slide.bmp");
  std::vector<uint8_t> expected = Written(bmp.Get());
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.end()), expected);
  // The folder "missing" is never made, so the file cannot be opened; that raises, where an
  // unsupported bitmap makes WriteBmp return false.
  EXPECT_THROW(SaveBitmapToBmpFile(bmp.Get(), os::Utf8ToUtf16(dir / "missing/slide.bmp")), EFileOpenError);
}

namespace {

// The stand-in for the show data's NewTempPath.
int gTempPathCalls = 0;
// Global because FakeNewTempPath is a free function and cannot reach the fixture. Empty means that
// no folder can be had.
std::string gTempFolder;

void FakeNewTempPath(String& Path, bool Folder) {
  ++gTempPathCalls;
  EXPECT_TRUE(Folder);
  Path = gTempFolder.empty() ? String() : os::Utf8ToUtf16(gTempFolder + "/");
}

class PrintSlide : public ::testing::Test {
 protected:
  void SetUp() override {
    gTempPathCalls = 0;
    gTempFolder = temp.Path();
    // The folder is kept here between prints, so it is cleared before and after each test;
    // otherwise a test could print into the folder of an earlier one.
    PrintTempFolder.clear();
    NewTempPathHook = &FakeNewTempPath;
    image = ImageFromBitmap(Numbered(4, 2, pfR8G8B8).Detach(), true, u"slide");
  }
  void TearDown() override {
    NewTempPathHook = nullptr;
    PrintTempFolder.clear();
  }
  testfs::TempFolder temp{"vsp_print"};
  os::test::RecordingShell shell;
  Ref<TImage> image;
};

}  // namespace

TEST_F(PrintSlide, TwoPrintsTwoFilesInOneFolder) {
  PrintCurrentSlide(image.Get(), 1);
  PrintCurrentSlide(image.Get(), 2);
  // The second print reuses the folder that the first one was given.
  EXPECT_EQ(gTempPathCalls, 1);
  ASSERT_EQ(shell.Calls.size(), 2u);
  EXPECT_NE(shell.Calls[0].file, shell.Calls[1].file);
  for (const os::test::ShellCall& c : shell.Calls) {
    EXPECT_EQ(c.verb, u"print");
    std::filesystem::path p(os::Utf16ToUtf8(c.file));
    EXPECT_EQ(p.parent_path(), std::filesystem::path(temp.Path()));
    std::string name = p.filename();
    // "{GUID}.bmp"
    EXPECT_EQ(name.size(), 38u + 4u);
    EXPECT_EQ(name.front(), '{');
    // A GUID in braces has 38 characters, so index 37 is the closing brace.
    EXPECT_EQ(name.substr(37), "}.bmp");
    EXPECT_EQ(testfs::ReadFile(p).substr(0, 2), "BM");
  }
}

TEST_F(PrintSlide, NothingWithoutAFolderOrAnImage) {
  PrintCurrentSlide(nullptr, 0);
  // A null image returns before the folder is asked for.
  EXPECT_EQ(gTempPathCalls, 0);
  gTempFolder.clear();
  // An empty answer is not kept as the folder, so the second print asks again and the count
  // reaches 2.
  PrintCurrentSlide(image.Get(), 0);
  PrintCurrentSlide(image.Get(), 0);
  EXPECT_EQ(gTempPathCalls, 2);  // asked again each time
  NewTempPathHook = nullptr;
  PrintCurrentSlide(image.Get(), 0);
  EXPECT_TRUE(shell.Calls.empty());
  EXPECT_TRUE(std::filesystem::is_empty(temp.Path()));
}
