// Deflated container items that inflate far beyond their stored size: the
// project text within its ceilings, media read as they play, one item's
// bytes under many names, and what does not fit refused.
#include <gtest/gtest.h>

#include <algorithm>

#include "graphics/pictures/kvPictureBudget.h"
#include "showdata/loader/kvGlmLoader2.h"
#include "tests/common/LogCapture.h"
#include "tests/common/PictureBudgetScope.h"
#include "tests/showdata/ShowTestUtils.h"
#include "tools/showwriter/swMedia.h"

using namespace showtest;
using showwriter::Bytes;
using showwriter::ContainerWriter;

namespace {

// The byte at Position of the patterned item: runs of 4096 equal bytes, so
// megabytes deflate to a few KB while every run tells where it stands.
uint8_t PatternByte(int64_t Position) { return uint8_t((Position >> 12) * 7 + 1); }

Bytes PatternBytes(int64_t Size) {
  Bytes b(size_t(Size), 0);
  for (int64_t i = 0; i < Size; ++i) b[size_t(i)] = PatternByte(i);
  return b;
}

// Repeats a line until the text holds Count of them.
std::string RepeatedLines(std::string_view Head, std::string_view Line, int64_t Count) {
  std::string text(Head);
  text.reserve(Head.size() + Line.size() * size_t(Count));
  for (int64_t i = 0; i < Count; ++i) text += Line;
  return text;
}

class DeflatedItems : public ::testing::Test {
 protected:
  void TearDown() override {
    SetMaxInflatedItemSize(0);
    SetMaxShowTextLines(0);
  }

  Ref<TGlmShowLocator> Open(const ContainerWriter& W, String& Error) {
    return OpenShow(dir.Write("show" + std::to_string(++shows) + ".glm", W.Build()), Error);
  }

  // The shared data the packed source keeps for an item.
  static Ref<TInflatedItemData> DataOf(TGlmShowLocator* L, const String& Name) {
    auto* packed = dynamic_cast<TPackedFileSource*>(L->Accessor->Source.Get());
    int64_t position = 0, size = 0;
    int32_t method = 0;
    if (!packed || !packed->Unpack->FindItem(Name, position, size, method)) return nullptr;
    return packed->Unpack->InflatedItem(position, Name);
  }

  TempFolder dir;
  int shows = 0;
};

}  // namespace

TEST_F(DeflatedItems, ProjectTextsPastTheCeilingsAreRefusedWithTheirReason) {
  // Each project deflates to a few KB; the show opens only under both
  // ceilings, and the user is told which one a project passed. The line
  // ceiling is lowered to 20000 here: a million lines take long to build in
  // the sanitised test build.
  const std::string line = "a=1\r\n";
  const int32_t lines = SetMaxShowTextLines(20000);
  EXPECT_EQ(lines, kMaxShowTextLines);
  // A text past the size ceiling is found so by inflating no more than the
  // ceiling (and a little), however far it goes on.
  struct Case {
    const char* what;
    std::string text;
    int64_t inflateBound;  // 0: the program's
    std::string reason;    // empty: the show opens
    int64_t mostInflated;  // 0: not counted
  };
  const int64_t ceiling = kMaxShowTextSize + (int64_t(1) << 20);
  const Case cases[] = {
      {"size", RepeatedLines("[Main]\r\n", line, (int64_t(33) << 20) / 5), 0,
       "the project text is past the 32 MB a show may hold", ceiling},
      {"size far past", RepeatedLines("[Main]\r\n", line, (int64_t(160) << 20) / 5), 0,
       "the project text is past the 32 MB a show may hold", ceiling},
      {"lines before any section", RepeatedLines("", line, 20001), 0, "the project text has more than 20000 lines",
       0},
      {"lines in [Main]", RepeatedLines("[Main]\r\n", line, 20000), 0, "the project text has more than 20000 lines",
       0},
      {"inflating past the bound", RepeatedLines("[Main]\r\n", line, 400000), int64_t(1) << 20,
       "the project text inflates to more than 1 MB", 0},
      {"under both", RepeatedLines("[Main]\r\nGlmVersion=7\r\n", line, 20000 - 10), 0, "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetMaxInflatedItemSize(c.inflateBound);
    ContainerWriter w;
    w.Add("Project.glm", c.text, 1);
    String error;
    testlog::LogCapture log;
    const int64_t inflated = InflatedItemBytes();
    Ref<TGlmShowLocator> l = Open(w, error);
    if (c.mostInflated > 0) EXPECT_LT(InflatedItemBytes() - inflated, c.mostInflated);
    if (c.reason.empty()) {
      ASSERT_TRUE(l);
      EXPECT_EQ(U(l->GlmVersion), "7");
      continue;
    }
    EXPECT_FALSE(l);
    EXPECT_EQ(U(error), "Executable SlideShow Open Error (" + c.reason + ")");
    const std::vector<String> lines = testlog::LoggedLines();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const String& s) { return s.find(u"Project refused: Project.glm") != String::npos; }),
              1);
  }
}

TEST_F(DeflatedItems, OneItemUnderManyNamesStreamsAndIsMeasuredOnce) {
  // 24 MiB deflate to a few KB and are named eight times: no name inflates
  // them into memory (nothing is charged while all eight are open and read),
  // they are measured once for all, and reads anywhere, backward or forward,
  // give the right bytes.
  constexpr int64_t kSize = int64_t(24) << 20;
  ContainerWriter w = showwriter::MinimalShow().Container();
  w.Add("music0.wav", PatternBytes(kSize), 1);
  for (int i = 1; i < 8; ++i) w.AddAlias("music" + std::to_string(i) + ".wav", "music0.wav");
  String error;
  Ref<TGlmShowLocator> l = Open(w, error);
  ASSERT_TRUE(l) << U(error);
  TPictureBudgetScope scope(0, TPoint{});
  const int64_t base = PictureBudgetInUse();
  std::vector<Ref<TStream>> streams;
  for (int i = 0; i < 8; ++i) {
    streams.push_back(l->Accessor->OpenFile(W("music" + std::to_string(i) + ".wav")));
    ASSERT_TRUE(streams.back());
    EXPECT_EQ(streams.back()->GetSize(), kSize);
  }
  const int64_t places[] = {0, kSize - 10, (int64_t(1) << 20) + 5, 17 << 20, 3, 9 << 20, kSize - 1, 4096 * 3 - 1};
  for (size_t i = 0; i < streams.size(); ++i) {
    TStream* s = streams[i].Get();
    for (size_t k = 0; k < std::size(places); ++k) {
      const int64_t at = places[(k + i) % std::size(places)];
      s->SetPosition(at);
      uint8_t got[16] = {};
      const int32_t n = s->Read(TWriteBuffer(got, sizeof got), 0, int32_t(sizeof got));
      ASSERT_EQ(n, int32_t(std::min<int64_t>(16, kSize - at))) << at;
      for (int32_t j = 0; j < n; ++j) ASSERT_EQ(got[j], PatternByte(at + j)) << at + j;
    }
  }
  // One name read through as a player does.
  TStream* first = streams[0].Get();
  first->SetPosition(0);
  std::vector<uint8_t> chunk(65536);
  int64_t total = 0;
  for (;;) {
    const int32_t n = first->Read(TWriteBuffer(chunk), 0, int32_t(chunk.size()));
    if (n <= 0) break;
    ASSERT_EQ(chunk[0], PatternByte(total));
    ASSERT_EQ(chunk[size_t(n - 1)], PatternByte(total + n - 1));
    total += n;
  }
  EXPECT_EQ(total, kSize);
  EXPECT_LT(PictureBudgetPeak() - base, 1 << 20);
  Ref<TInflatedItemData> data = DataOf(l.Get(), u"music5.wav");
  ASSERT_TRUE(data);
  EXPECT_EQ(data, DataOf(l.Get(), u"music0.wav"));
  EXPECT_EQ(data->Passes(), 1);
}

TEST_F(DeflatedItems, NamesGivingOneStreamDifferentSizesShareOneMeasuring) {
  // A 16 x 16 JPEG and zeros to 4 MiB in one deflated stream, named 100
  // times with stored sizes one byte apart (all reaching the data's end, the
  // index's bytes behind it), and twice with sizes ending before it: the
  // bytes are one data, measured by one pass whatever the sizes; every name
  // whose bytes hold the data reads the picture, the short ones are damaged
  // (missing), each said once in the log.
  Bytes padded = showwriter::MakeJpeg(showwriter::Picture::Solid(16, 16, {0, 255, 0, 255}));
  padded.resize(size_t(4) << 20, 0);
  ContainerWriter w = showwriter::MinimalShow().Container();
  const int64_t stored = int64_t(w.Add("p0.jpg", padded, 1).stored.size());
  constexpr int kNames = 100;
  for (int n = 1; n < kNames; ++n) w.AddAlias("p" + std::to_string(n) + ".jpg", "p0.jpg").sizeOverride = stored + n;
  w.AddAlias("short1.jpg", "p0.jpg").sizeOverride = stored - 1;
  w.AddAlias("short2.jpg", "p0.jpg").sizeOverride = stored / 2;
  String error;
  Ref<TGlmShowLocator> l = Open(w, error);
  ASSERT_TRUE(l) << U(error);
  auto* packed = dynamic_cast<TPackedFileSource*>(l->Accessor->Source.Get());
  ASSERT_TRUE(packed);
  const int32_t records = packed->Unpack->InflatedItemCount();
  const int64_t inflated = InflatedItemBytes();
  testlog::LogCapture log;
  for (int round = 0; round < 2; ++round)
    for (int n = 0; n < kNames; ++n) {
      const String name = W("p" + std::to_string(n) + ".jpg");
      Ref<TStream> s = l->Accessor->OpenFile(name);
      ASSERT_TRUE(s) << n;
      EXPECT_EQ(s->GetSize(), int64_t(4) << 20);
      uint8_t head[2] = {};
      ASSERT_EQ(s->Read(TWriteBuffer(head, 2), 0, 2), 2);
      EXPECT_EQ(head[0], 0xFF);
      EXPECT_EQ(head[1], 0xD8);
    }
  for (const char16_t* name : {u"short1.jpg", u"short2.jpg"}) {
    EXPECT_FALSE(l->Accessor->OpenFile(name)) << U(name);
    EXPECT_FALSE(l->Accessor->OpenFile(name)) << U(name);
  }
  Ref<TGlmAccessorImage> image = GetAccessorImage(l->Accessor, u"p57.jpg");
  ASSERT_TRUE(image);
  EXPECT_FALSE(IsMissingPicture(image.Get(), u"p57.jpg"));
  EXPECT_EQ(image->Params.Size, (TPoint{16, 16}));
  // One data for every name, one pass of 4 MiB (the reads take a few KB).
  EXPECT_EQ(packed->Unpack->InflatedItemCount(), records + 1);
  Ref<TInflatedItemData> data = DataOf(l.Get(), u"p99.jpg");
  ASSERT_TRUE(data);
  EXPECT_EQ(data, DataOf(l.Get(), u"p0.jpg"));
  EXPECT_EQ(data->Passes(), 1);
  EXPECT_LT(InflatedItemBytes() - inflated, int64_t(5) << 20);
  const std::vector<String> lines = testlog::LoggedLines();
  for (const char16_t* name : {u"short1.jpg", u"short2.jpg"})
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [&](const String& s) {
                              return s.find(u"Deflated item refused: " + String(name) + u": does not inflate") !=
                                     String::npos;
                            }),
              1)
        << U(name);
}

TEST_F(DeflatedItems, RestartWindowsAreChargedAndKeptOnlyWhileTheBudgetHoldsThem) {
  // The places a seek starts again from keep 32 KiB of output each: charged
  // to the picture budget while the data lives, and not kept when the budget
  // cannot hold them, reads anywhere giving the right bytes either way.
  constexpr int64_t kSize = int64_t(24) << 20;
  for (const bool room : {true, false}) {
    SCOPED_TRACE(room ? "room" : "no room");
    ContainerWriter w = showwriter::MinimalShow().Container();
    w.Add("music.wav", PatternBytes(kSize), 1);
    String error;
    Ref<TGlmShowLocator> l = Open(w, error);
    ASSERT_TRUE(l) << U(error);
    const int64_t base = PictureBudgetInUse();
    TPictureBudgetScope scope(room ? 0 : base + 40000, TPoint{});
    Ref<TStream> s = l->Accessor->OpenFile(u"music.wav");
    ASSERT_TRUE(s);
    Ref<TInflatedItemData> data = DataOf(l.Get(), u"music.wav");
    ASSERT_TRUE(data);
    if (room) {
      EXPECT_GE(data->WindowBytes(), 3 * 32768);
    } else {
      EXPECT_LE(data->WindowBytes(), 32768);
    }
    EXPECT_EQ(PictureBudgetInUse() - base, data->WindowBytes());
    for (const int64_t at : {kSize - 7, int64_t(5) << 20, int64_t(17) << 20, int64_t(100)}) {
      s->SetPosition(at);
      uint8_t got[8] = {};
      ASSERT_EQ(s->Read(TWriteBuffer(got, sizeof got), 0, 8), int32_t(std::min<int64_t>(8, kSize - at)));
      EXPECT_EQ(got[0], PatternByte(at)) << at;
    }
    s = nullptr;
    data = nullptr;
    l = nullptr;
    EXPECT_EQ(PictureBudgetInUse(), base);
  }
}

TEST_F(DeflatedItems, PaddedPictureInflatesOnlyToItsEnd) {
  // A 16 x 16 JPEG followed by 32 MiB of zeros in one deflated item: the
  // picture is read, and no more than the picture's own bytes are held.
  showwriter::Picture red = showwriter::Picture::Solid(16, 16, {255, 0, 0, 255});
  Bytes padded = showwriter::MakeJpeg(red);
  padded.resize(padded.size() + (size_t(32) << 20), 0);
  ContainerWriter w = showwriter::MinimalShow().Container();
  w.Add("padded.jpg", padded, 1);
  String error;
  Ref<TGlmShowLocator> l = Open(w, error);
  ASSERT_TRUE(l) << U(error);
  TPictureBudgetScope scope(0, TPoint{});
  const int64_t base = PictureBudgetInUse();
  Ref<TGlmAccessorImage> image = GetAccessorImage(l->Accessor, u"padded.jpg");
  ASSERT_TRUE(image);
  EXPECT_FALSE(IsMissingPicture(image.Get(), u"padded.jpg"));
  EXPECT_EQ(image->Params.Size, (TPoint{16, 16}));
  EXPECT_LT(PictureBudgetPeak() - base, 4 << 20);
}

TEST_F(DeflatedItems, ItemsPastTheBoundAreRefusedAndTheShowGoesOn) {
  // Under a bound of 1 MiB a picture and a sound inflating to 2 MiB (one
  // item, two names) are refused: the picture's load-error placeholder, a
  // sound that reads as empty, one log line; the show's other items read.
  SetMaxInflatedItemSize(int64_t(1) << 20);
  Bytes padded = showwriter::MakeJpeg(showwriter::Picture::Solid(8, 8, {0, 0, 255, 255}));
  padded.resize(size_t(2) << 20, 0);
  ContainerWriter w = showwriter::MinimalShow().Container();
  w.Add("big.jpg", padded, 1);
  w.AddAlias("big.wav", "big.jpg");
  String error;
  Ref<TGlmShowLocator> l = Open(w, error);
  ASSERT_TRUE(l) << U(error);
  testlog::LogCapture log;
  Ref<TGlmAccessorImage> image = GetAccessorImage(l->Accessor, u"big.jpg");
  ASSERT_TRUE(image);
  EXPECT_TRUE(IsLoadErrorPicture(image.Get(), u"big.jpg"));
  Ref<TStream> sound = l->Accessor->OpenFile(u"big.wav");
  ASSERT_TRUE(sound);
  EXPECT_EQ(sound->GetSize(), 0);
  EXPECT_EQ(ReadAll(sound.Get()).size(), 0u);
  const std::vector<String> lines = testlog::LoggedLines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find(u"Deflated item refused: big.jpg: inflates to more than 1 MB"), String::npos)
      << U(lines[0]);
  EXPECT_EQ(ReadAll(l->Accessor->OpenFile(u"red.jpg").Get()).substr(0, 2), "\xff\xd8");
}
