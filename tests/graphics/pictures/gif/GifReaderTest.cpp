// The GIF reader: transparency rules, palettes, interlacing, the loop block,
// the LZW decoder on hand-made code streams, its warnings, and skipping.
#include <gtest/gtest.h>

#include "foundation/log/kvLog.h"
#include "graphics/pictures/gif/kvFPReadGIF.h"
#include "tests/common/LogCapture.h"
#include "tests/common/GifTestSupport.h"

using namespace giftest;

namespace {

using testlog::gLogged;
using testlog::LogCapture;

struct Read {
  Ref<TFPReaderGif> Reader = New<TFPReaderGif>();
  Ref<TMemoryStream> Stream;
  Ref<TDirectBitmap> Bitmap;
  explicit Read(const Bytes& file) : Stream(StreamOf(file)) { Reader->InternalRead(Stream.Get(), Bitmap); }
  TFColorA At(int x, int y) const { return Bitmap->Pixels32[size_t(y)][size_t(x)]; }
};

bool Same(TFColorA a, TFColorA b) { return a.B == b.B && a.G == b.G && a.R == b.R && a.A == b.A; }
TFColorA Pal(int i, uint8_t a = 255) { return TFColorA{PalB(i), PalG(i), PalR(i), a}; }

Bytes OneImage(const Bytes& head, const Bytes& extensions, std::vector<uint8_t> indices, uint16_t w, uint16_t h) {
  return Concat({head, extensions, Image(0, 0, w, h, indices), kTrailer});
}

}  // namespace

TEST(GifReader, TransparencyFollowsBackgroundIndexOrControlBlock) {
  struct Case {
    uint8_t Background;
    Bytes Extensions;
    bool Index5Transparent;
  } cases[] = {
      {5, {}, true},            // no control block: the background index is transparent
      {0, {}, false},           // background index 0: nothing
      {5, Gce(0, 0), false},    // control block without the transparent bit: opaque
      {0, Gce(0, 0, 5), true},  // control block's own index
  };
  for (const Case& c : cases) {
    Read r(OneImage(Header(2, 1, 7, c.Background), c.Extensions, {5, 0}, 2, 1));
    ASSERT_TRUE(r.Bitmap);
    EXPECT_TRUE(Same(r.At(0, 0), Pal(5, c.Index5Transparent ? 0 : 255))) << int(c.Background);
    EXPECT_TRUE(Same(r.At(1, 0), Pal(0)));
  }
}

TEST(GifReader, SecondFrameRestoresFirstTransparentEntry) {
  Bytes file = Concat({Header(3, 1), Gce(0, 1, 1), Image(0, 0, 3, 1, {1, 2, 3}), Gce(0, 1, 2),
                       Image(0, 0, 3, 1, {1, 2, 3}), kTrailer});
  Read r(file);
  EXPECT_TRUE(r.Reader->IsAnimated);
  EXPECT_EQ(r.Reader->GraphicControl.TransparentColorIndex, 1);
  EXPECT_EQ(r.At(0, 0).A, 0);
  EXPECT_EQ(r.At(1, 0).A, 255);
  Ref<TDirectBitmap> second;
  r.Reader->ReadFrame(r.Stream.Get(), second);
  ASSERT_TRUE(second);
  EXPECT_EQ(r.Reader->GlobalPalette->Colors[1].A, 255);
  EXPECT_EQ(r.Reader->GlobalPalette->Colors[2].A, 0);
  // The second frame's own control block gives its transparency; the
  // first frame's delay was not replaced by it.
  EXPECT_TRUE(Same(second->Pixels32[0][0], Pal(1)));
  EXPECT_TRUE(Same(second->Pixels32[0][1], Pal(2, 0)));
  Ref<TDirectBitmap> none;
  r.Reader->ReadFrame(r.Stream.Get(), none);
  EXPECT_FALSE(none);
}

TEST(GifReader, SmallColorTableLeavesHigherIndicesTransparentBlack) {
  Read r(Concat({Header(3, 1, 1), Descriptor(0, 0, 3, 1), ImageData(3, LiteralCodes({3, 4, 7}, 3)), kTrailer}));
  ASSERT_TRUE(r.Bitmap);
  EXPECT_EQ(r.Reader->GlobalPalette->Count, 256);
  EXPECT_TRUE(Same(r.At(0, 0), Pal(3)));
  EXPECT_TRUE(Same(r.At(1, 0), ColorANone));
  EXPECT_TRUE(Same(r.At(2, 0), ColorANone));
  EXPECT_TRUE(Same(r.Reader->GlobalPalette->Colors[255], ColorANone));
}

TEST(GifReader, LocalTableServesItsImageOnly) {
  Read r(Concat({Header(1, 1, 0), Descriptor(0, 0, 1, 1, false, 2), ImageData(2, LiteralCodes({6}, 2)), kTrailer}));
  ASSERT_TRUE(r.Bitmap);
  EXPECT_EQ(r.Reader->ActivePalette, r.Reader->LocalPalette);
  EXPECT_TRUE(Same(r.At(0, 0), Pal(6)));
}

TEST(GifReader, InterlacedRowsComeInFourPasses) {
  std::vector<uint8_t> indices;
  for (uint8_t k = 0; k < 5; ++k) indices.insert(indices.end(), 2, k);  // stored row k holds k
  Read r(Concat({Header(2, 5), Descriptor(0, 0, 2, 5, true), ImageData(8, LiteralCodes(indices, 8)), kTrailer}));
  ASSERT_TRUE(r.Bitmap);
  const int expectedRow[5] = {0, 3, 2, 4, 1};  // picture row y gets stored row expectedRow[y]
  for (int y = 0; y < 5; ++y) {
    EXPECT_TRUE(Same(r.At(0, y), Pal(expectedRow[y]))) << y;
    EXPECT_TRUE(Same(r.At(1, y), Pal(expectedRow[y]))) << y;
  }
}

TEST(GifReader, LoopCountFromNetscapeBlock) {
  struct Case {
    Bytes Block;
    int32_t Loops;
    bool Netscape;
  } cases[] = {{Netscape(0), 0, true}, {Netscape(65535), 0, true}, {Netscape(7), 7, true}, {{}, 1, false}};
  for (const Case& c : cases) {
    Read r(OneImage(Header(1, 1), c.Block, {0}, 1, 1));
    EXPECT_EQ(r.Reader->LoopCount, c.Loops);
    EXPECT_EQ(r.Reader->HasNetscapeBlock, c.Netscape);
    EXPECT_EQ(r.Reader->IsAnimated, c.Netscape);  // a loop block marks the file animated
  }
}

TEST(GifReader, DecodesHandMadeCodeStreams) {
  struct Case {
    const char* Name;
    std::vector<Code> Codes;
    std::vector<uint8_t> Expected;
  } cases[] = {
      // No leading clear code: the first code counts as following one.
      {"no clear", {{1, 3}, {2, 3}, {3, 3}, {5, 3}}, {1, 2, 3}},
      // KwKwK: code 6 is the next free code: 1, then 1 1.
      {"kwkwk", {{4, 3}, {1, 3}, {6, 3}, {5, 3}}, {1, 1, 1}},
      // Code 6 = "1 2" after 1, 2; then 7 is KwKwK of "1 2" ("1 2 1"); the
      // width grows to 4 bits after code 7 is added.
      {"widening", {{4, 3}, {1, 3}, {2, 3}, {6, 3}, {8, 4}, {5, 4}}, {1, 2, 1, 2, 1, 2, 1}},
  };
  for (const Case& c : cases) {
    const uint16_t w = uint16_t(c.Expected.size());
    Read r(Concat({Header(w, 1, 1), Descriptor(0, 0, w, 1), ImageData(2, c.Codes), kTrailer}));
    ASSERT_TRUE(r.Bitmap) << c.Name;
    for (uint16_t x = 0; x < w; ++x) EXPECT_TRUE(Same(r.At(x, 0), Pal(c.Expected[x]))) << c.Name << " " << x;
  }
}

TEST(GifReader, CodesBeyondTheNextFreeCodeAreWalkedLikeAnyOther) {
  // Code 10 comes when 8 is the next free code: it repeats the previous
  // string, and entry 9 then points forward to entry 10, made next. Code 9
  // is "0" then entry 10 ("0 1"): 0 1 0. The narrower picture ends inside
  // that last string.
  const std::vector<Code> codes = {{4, 3}, {1, 3}, {2, 3}, {3, 3}, {10, 4}, {0, 4}, {1, 4}, {9, 4}, {5, 4}};
  const std::vector<uint8_t> expected = {1, 2, 3, 3, 3, 0, 1, 0, 1, 0};
  for (uint16_t w : {uint16_t(10), uint16_t(9)}) {
    Read r(Concat({Header(w, 1, 1), Descriptor(0, 0, w, 1), ImageData(2, codes), kTrailer}));
    ASSERT_TRUE(r.Bitmap) << w;
    for (uint16_t x = 0; x < w; ++x) EXPECT_TRUE(Same(r.At(x, 0), Pal(expected[x]))) << w << " " << x;
  }
}

TEST(GifReader, CodesSpanSubBlockBoundaries) {
  std::vector<uint8_t> indices;
  for (int i = 0; i < 40 * 30; ++i) indices.push_back(uint8_t((i * 7 + i / 40) % 256));
  for (size_t block : {size_t(2), size_t(7), size_t(255)}) {
    const Bytes data = ImageData(8, LiteralCodes(indices, 8), block);
    if (block == 255) {
      ASSERT_EQ(data[1], 255);  // a full sub-block
    }
    Read r(Concat({Header(40, 30), Descriptor(0, 0, 40, 30), data, kTrailer}));
    ASSERT_TRUE(r.Bitmap);
    for (int i = 0; i < 40 * 30; ++i) {
      ASSERT_TRUE(Same(r.At(i % 40, i / 40), Pal(indices[size_t(i)]))) << block << " " << i;
    }
  }
}

TEST(GifReader, FailedDecodingLeavesTransparentBitmapAndWarns) {
  LogCapture log;
  // The stream ends inside the image data: the sub-block says 50 bytes.
  Bytes truncated = Concat({Header(4, 4), Descriptor(0, 0, 4, 4), Bytes{8, 50}, PackCodes(LiteralCodes({1, 2}, 8))});
  {
    Read r(truncated);
    ASSERT_TRUE(r.Bitmap);
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 4; ++x) EXPECT_TRUE(Same(r.At(x, y), ColorANone));
    EXPECT_EQ(gLogged, std::vector<String>{u"GIFWarning: OutOfData! "});
  }
  // A self-referring table entry: code 7 (not yet in the table) makes
  // entry 7 point to itself, and code 7 then loops.
  gLogged.clear();
  Read r(Concat({Header(8, 1, 1), Descriptor(0, 0, 8, 1), ImageData(2, {{4, 3}, {0, 3}, {7, 3}, {1, 3}, {7, 4}}),
                 kTrailer}));
  ASSERT_TRUE(r.Bitmap);
  EXPECT_TRUE(Same(r.At(0, 0), ColorANone));
  EXPECT_EQ(gLogged, std::vector<String>{u"GIF Warning: DecodeCircular! "});
}

TEST(GifReader, EndsOfDataAreRefusedCleanly) {
  LogCapture log;
  // An end code before the picture is complete; too few bits after the
  // zero block.
  for (const Bytes& data : {ImageData(2, {{4, 3}, {1, 3}, {5, 3}}), ImageData(2, {{4, 3}, {1, 3}})}) {
    Read r(Concat({Header(4, 1, 1), Descriptor(0, 0, 4, 1), data, kTrailer}));
    ASSERT_TRUE(r.Bitmap);
    EXPECT_TRUE(Same(r.At(0, 0), ColorANone));
    EXPECT_EQ(r.Stream->GetPosition(), r.Stream->GetSize() - 1);  // at the trailer
  }
}

TEST(GifReader, OneImageLeavesStreamAtTrailer) {
  Read r(OneImage(Header(2, 2), Comment("hello"), {1, 2, 3, 4}, 2, 2));
  ASSERT_TRUE(r.Bitmap);
  EXPECT_FALSE(r.Reader->IsAnimated);
  EXPECT_EQ(r.Stream->GetPosition(), r.Stream->GetSize() - 1);
}

TEST(GifReader, ControlBlockIsReadAsSixBytesWhateverItsSize) {
  for (uint8_t size : {uint8_t(4), uint8_t(5), uint8_t(7)}) {
    Read r(OneImage(Header(1, 1), Gce(2, 9, 0, size), {0}, 1, 1));
    ASSERT_TRUE(r.Bitmap) << int(size);
    EXPECT_EQ(r.Reader->GraphicControl.DelayTime, 9);
    EXPECT_EQ(r.Reader->GraphicControl.BlockSize, size);
    EXPECT_EQ(r.At(0, 0).A, 0);
  }
}

TEST(GifReader, ReadNextImageSkipsWithoutDecoding) {
  LogCapture log;
  // A 100 × 100 image of literal codes (about 11 KB: several cache pieces),
  // then an image whose codes loop, then a normal one.
  std::vector<uint8_t> big;
  for (int i = 0; i < 10000; ++i) big.push_back(uint8_t(i % 251));
  Bytes file = Concat({Header(100, 100), Image(0, 0, 1, 1, {9}), Image(0, 0, 100, 100, big),
                       Descriptor(0, 0, 8, 1), ImageData(2, {{4, 3}, {0, 3}, {7, 3}, {1, 3}, {7, 4}}),
                       Image(0, 0, 1, 1, {42}), kTrailer});
  Read r(file);
  ASSERT_TRUE(r.Reader->IsAnimated);
  EXPECT_TRUE(r.Reader->ReadNextImage(r.Stream.Get()));
  EXPECT_TRUE(r.Reader->ReadNextImage(r.Stream.Get()));
  EXPECT_TRUE(gLogged.empty());
  Ref<TDirectBitmap> last;
  r.Reader->ReadFrame(r.Stream.Get(), last);
  ASSERT_TRUE(last);
  EXPECT_TRUE(Same(last->Pixels32[0][0], Pal(42)));
  EXPECT_FALSE(r.Reader->ReadNextImage(r.Stream.Get()));
  // Data that end early.
  Read cut(Concat({Header(1, 1), Image(0, 0, 1, 1, {1}), Descriptor(0, 0, 1, 1), Bytes{8, 200, 1, 2}}));
  EXPECT_FALSE(cut.Reader->ReadNextImage(cut.Stream.Get()));
}

TEST(GifReader, CheckAcceptsOnlyGif87aAnd89a) {
  struct Case {
    const char* Version;
    bool Accepted;
  } cases[] = {{"87a", true}, {"89a", true}, {"88a", false}};
  for (const Case& c : cases) {
    Ref<TMemoryStream> stream = StreamOf(OneImage(Header(1, 1, 7, 0, c.Version), {}, {0}, 1, 1));
    stream->SetPosition(0);
    Ref<TFPReaderGif> reader = New<TFPReaderGif>();
    EXPECT_EQ(reader->InternalCheck(stream.Get()), c.Accepted) << c.Version;
    EXPECT_EQ(stream->GetPosition(), 0);
  }
  Ref<TMemoryStream> shortStream = StreamOf({'G', 'I', 'F'});
  EXPECT_FALSE(New<TFPReaderGif>()->InternalCheck(shortStream.Get()));
}

TEST(GifReader, AssertionTexts) {
  struct Case {
    Bytes File;
    const char16_t* Message;
  } cases[] = {
      {OneImage(Header(1, 1, 7, 0, "88a"), {}, {0}, 1, 1), u"Unknown/Unsupported GIF image type"},
      {Concat({Header(1, 1), Descriptor(0, 0, 1, 1), ImageData(12, {{0, 8}}), kTrailer}), u"ClearCode too large"},
      // Sub-blocks of one byte cannot carry 9-bit codes: the bit position
      // runs away from the buffer.
      {Concat({Header(60, 50), Descriptor(0, 0, 60, 50), ImageData(8, LiteralCodes(Filled(3000, 1), 8), 1), kTrailer}),
       u"StartIndex too large"},
  };
  for (const Case& c : cases) {
    try {
      Read r(c.File);
      ADD_FAILURE() << "no assertion";
    } catch (const EAssertionFailed& e) {
      EXPECT_EQ(e.Message(), String(c.Message));
    }
  }
}

TEST(GifReader, ImageAboveSizeLimitIsRefused) {
  Bytes file = Concat({Header(1, 1), Descriptor(0, 0, 65535, 65535), ImageData(2, {{4, 3}, {5, 3}}), kTrailer});
  EXPECT_THROW(Read r(file), EGifError);
}

TEST(GifReader, ScanLineReaderGathersSubBlocksFirst) {
  std::vector<uint8_t> indices;
  for (int i = 0; i < 30; ++i) indices.push_back(uint8_t(i * 5));
  Ref<TMemoryStream> stream = StreamOf(Concat({ImageData(8, LiteralCodes(indices, 8), 7), kTrailer}));
  Ref<TFPReaderGif> reader = New<TFPReaderGif>();
  reader->Width = 6;
  reader->Height = 5;
  reader->Indices.assign(36, 0);
  ASSERT_TRUE(reader->ReadScanLine(stream.Get()));
  EXPECT_EQ(std::vector<uint8_t>(reader->Indices.begin(), reader->Indices.begin() + 30), indices);
  EXPECT_EQ(stream->GetPosition(), stream->GetSize() - 1);  // after the zero block
}

TEST(GifReader, ProgressCanStopReading) {
  struct Recorder {
    std::vector<int> Stages;
    int StopAtStage = -1;
    void OnProgress(TObject*, uint8_t Stage, uint8_t, bool, const TRect&, const String&, bool& Continue) {
      Stages.push_back(Stage);
      if (Stage == StopAtStage) Continue = false;
    }
  };
  const Bytes file = OneImage(Header(2, 1), {}, {1, 2}, 2, 1);
  for (int stop : {-1, 0, 1}) {
    Recorder recorder;
    recorder.StopAtStage = stop;
    Ref<TFPReaderGif> reader = New<TFPReaderGif>();
    reader->OnProgress = TFPImgProgressEvent::Of<&Recorder::OnProgress>(&recorder);
    Ref<TMemoryStream> stream = StreamOf(file);
    Ref<TDirectBitmap> bitmap;
    reader->InternalRead(stream.Get(), bitmap);
    EXPECT_EQ(bool(bitmap), stop == -1) << stop;
    std::vector<int> expected = {0, 1, 2};
    if (stop >= 0) expected.resize(size_t(stop + 1));
    EXPECT_EQ(recorder.Stages, expected) << stop;
  }
}
