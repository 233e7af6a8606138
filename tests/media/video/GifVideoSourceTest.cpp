// The animated-GIF frame source: timing from the frame delays, the frame
// shown for a request, disposal and composition, random access against
// playing in order, the snapshot budget, and the factory and filter links.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "foundation/streams/kvStream.h"
#include "graphics/bitmaps/SysBitmap.h"
#include "graphics/bitmaps/kvPixelFormat.h"
#include "graphics/pictures/gif/kvFPReadGIF.h"
#include "media/video/GifVideoSource.h"
#include "tests/common/GifTestSupport.h"
#include "tests/render3d/FrameSourceRecording.h"
#include "tests/render3d/MemoryYUVImage.h"

namespace {

using giftest::Bytes;
using giftest::Concat;

// One frame of a generated file.
struct FrameSpec {
  int Disposal = 1;
  uint16_t Delay = 10;
  uint16_t Left = 0;
  uint16_t Top = 0;
  uint16_t W = 0;
  uint16_t H = 0;
  std::vector<uint8_t> Indices;  // W × H
  int Transparent = -1;
};

// Header, an optional looping block (Loops < 0: none), the frames, trailer.
Bytes GifOf(uint16_t W, uint16_t H, const std::vector<FrameSpec>& Frames, int Loops = -1) {
  Bytes b = giftest::Header(W, H);
  if (Loops >= 0) b = Concat({b, giftest::Netscape(uint16_t(Loops))});
  for (const FrameSpec& f : Frames)
    for (const Bytes& part : {giftest::Gce(f.Disposal, f.Delay, f.Transparent),
                              giftest::Image(f.Left, f.Top, f.W, f.H, f.Indices)})
      b.insert(b.end(), part.begin(), part.end());
  b.push_back(';');
  return b;
}

// Full-canvas frames of one colour each, with the given delays.
Bytes PlainGif(const std::vector<uint16_t>& Delays, int Loops = -1) {
  std::vector<FrameSpec> frames;
  for (size_t i = 0; i < Delays.size(); ++i)
    frames.push_back({1, Delays[i], 0, 0, 2, 2, giftest::Filled(4, uint8_t(i + 1))});
  return GifOf(2, 2, frames, Loops);
}

// The colour of palette entry I.
TFColorA Pal(int I) { return TFColorA{giftest::PalB(I), giftest::PalG(I), giftest::PalR(I), 255}; }
const TFColorA kClear{0, 0, 0, 0};

bool Same(TFColorA A, TFColorA B) { return std::memcmp(&A, &B, 4) == 0; }

Ref<TGifVideoSource> Open(const Bytes& Data, const String& Name = u"a.gif") {
  Ref<TMemoryStream> stream = giftest::StreamOf(Data);
  Ref<TGifVideoSource> s = TGifVideoSource::Create(stream.Detach(), true, Name);
  if (!s->Opened || !s->Prepare()) return nullptr;
  return s;
}

Ref<TSysBitmap> Bitmap(int W, int H) { return CreateSysDirectWrapper(W, H, pfA8R8G8B8); }

// Frame Index of S as packed pixels.
std::vector<TFColorA> Render(TGifVideoSource* S, int32_t Index) {
  Ref<TSysBitmap> b = Bitmap(S->CanvasWidth, S->CanvasHeight);
  EXPECT_TRUE(S->GotoFrame(Index));
  EXPECT_TRUE(S->GetFrameBitmap(b.Get())) << "frame " << Index;
  std::vector<TFColorA> out;
  for (int y = 0; y < b->Height; ++y)
    for (int x = 0; x < b->Width; ++x) out.push_back(b->Rows32[size_t(y)][x]);
  return out;
}

// Equal pixels; transparent pixels are equal whatever colour they keep.
bool SamePixels(const std::vector<TFColorA>& A, const std::vector<TFColorA>& B) {
  if (A.size() != B.size()) return false;
  for (size_t i = 0; i < A.size(); ++i)
    if (!(A[i].A == 0 && B[i].A == 0) && !Same(A[i], B[i])) return false;
  return true;
}

using videotest::gCalls;
using videotest::gStreamFreed;
using videotest::OnlyClips;
using videotest::TWatchedStream;

// A watched stream holding Data, positioned at its start.
Ref<TWatchedStream> WatchedStreamOf(const Bytes& Data) {
  Ref<TWatchedStream> s = New<TWatchedStream>();
  s->Write(TReadBuffer(Data.data(), Data.size()), 0, int32_t(Data.size()));
  s->SetPosition(0);
  return s;
}

}  // namespace

// ---------------------------------------------------------------------------
// Timing

TEST(GifVideoSource, ParamsFollowTheDelays) {
  struct Case {
    const char* Name;
    std::vector<uint16_t> Delays;
    int Loops;
    double FrameRate;
    int32_t FrameCount;
    int32_t DurationMs;
  };
  const Case cases[] = {
      {"delays of 2", {2, 2, 2}, -1, 50.0, 3, 60},
      // 0 counts as 50 ms: the smallest delay is 50, 200 / 50 frames.
      {"delays 0, 10, 5", {0, 10, 5}, -1, 20.0, 4, 200},
      // Halves go to the even neighbour: 250 / 100.
      {"half a frame", {10, 15}, -1, 10.0, 2, 250},
      {"looping for ever", {2, 2, 2}, 0, 50.0, 1000000, 60},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Ref<TGifVideoSource> s = Open(PlainGif(c.Delays, c.Loops));
    ASSERT_TRUE(s);
    EXPECT_DOUBLE_EQ(s->Params.FrameRate, c.FrameRate);
    EXPECT_EQ(s->Params.FrameCount, c.FrameCount);
    EXPECT_EQ(s->Params.DurationMs, c.DurationMs);
    EXPECT_EQ(s->Params.Width, 2);
    EXPECT_EQ(s->Params.Height, 2);
    EXPECT_TRUE(s->Params.HasAlpha);
    EXPECT_EQ(s->Params.CodecName, u"GIF");
    EXPECT_EQ(s->Params.FrameRateNum, 0);
    EXPECT_EQ(s->Params.Rotation, 0);
    EXPECT_EQ(s->FrameCount(), int32_t(c.Delays.size()));
  }
}

TEST(GifVideoSource, FrameForRequest) {
  struct Case {
    const char* Name;
    std::vector<uint16_t> Delays;
    int Loops;
    std::vector<int32_t> Shown;  // for requests 0, 1, 2, ...
  };
  const Case cases[] = {
      // No looping block: one pass, then the last frame stays.
      {"plays once", {2, 2, 2}, -1, {0, 1, 2, 2, 2, 2, 2}},
      // For ever: a request on a multiple of the duration is frame 0 again.
      {"loops for ever", {2, 2, 2}, 0, {0, 1, 2, 0, 1, 2, 0, 1}},
      {"two passes", {2, 2, 2}, 2, {0, 1, 2, 0, 1, 2, 2, 2}},
      // A 40 ms frame spans two requests of the 20 ms rate.
      {"long middle frame", {2, 4, 2}, 0, {0, 1, 1, 2, 0, 1, 1, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Ref<TGifVideoSource> s = Open(PlainGif(c.Delays, c.Loops));
    ASSERT_TRUE(s);
    for (size_t r = 0; r < c.Shown.size(); ++r) EXPECT_EQ(s->FrameForRequest(int32_t(r)), c.Shown[r]) << r;
  }
  // Requests far into a looping file, and what is drawn for them.
  Ref<TGifVideoSource> s = Open(PlainGif({2, 2, 2}, 0));
  ASSERT_TRUE(s);
  EXPECT_EQ(s->FrameForRequest(999999), 999999 % 3);
  EXPECT_TRUE(Same(Render(s.Get(), 6)[0], Pal(1)));
  EXPECT_TRUE(Same(Render(s.Get(), 7)[0], Pal(2)));
  // Past the end of a file that plays once: the last frame's pixels.
  Ref<TGifVideoSource> once = Open(PlainGif({2, 2, 2}));
  ASSERT_TRUE(once);
  EXPECT_TRUE(Same(Render(once.Get(), 50)[0], Pal(3)));
}

TEST(GifVideoSource, DelaySumSaturates) {
  // One 10 ms frame and 32800 of 655.35 s: the sum passes 2^31 ms, and so
  // does the count of 10 ms frames.
  std::vector<FrameSpec> frames{{1, 1, 0, 0, 1, 1, {1}}};
  for (int i = 0; i < 32800; ++i) frames.push_back({1, 65535, 0, 0, 1, 1, {2}});
  Ref<TGifVideoSource> s = Open(GifOf(1, 1, frames));
  ASSERT_TRUE(s);
  EXPECT_EQ(s->Params.DurationMs, 2147483647);
  EXPECT_EQ(s->Params.FrameCount, 2147483647);
  EXPECT_EQ(s->FrameForRequest(0), 0);
  // 2^31 - 1 requests of 10 ms reach into frame 32769.
  EXPECT_EQ(s->FrameForRequest(2147483647), 32769);
}

// ---------------------------------------------------------------------------
// Composition

TEST(GifVideoSource, DisposalToBackgroundLeavesTheRectangleTransparent) {
  // Frame 1 covers the first two pixels and clears them to the background;
  // frame 2 is transparent but for its second pixel.
  const std::vector<FrameSpec> frames = {
      {1, 10, 0, 0, 4, 1, {1, 1, 1, 1}},
      {2, 10, 0, 0, 2, 1, {2, 2}},
      {1, 10, 0, 0, 4, 1, {0, 3, 0, 0}, 0},
  };
  const std::vector<std::vector<TFColorA>> expected = {
      {Pal(1), Pal(1), Pal(1), Pal(1)},
      {Pal(2), Pal(2), Pal(1), Pal(1)},
      // Inside frame 1's rectangle the cleared pixel stays transparent;
      // outside it the previous canvas shows through.
      {kClear, Pal(3), Pal(1), Pal(1)},
  };
  Ref<TGifVideoSource> inOrder = Open(GifOf(4, 1, frames));
  ASSERT_TRUE(inOrder);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(SamePixels(Render(inOrder.Get(), i), expected[size_t(i)])) << i;
  // The same frame reached directly, and frame 1 first on a fresh source.
  Ref<TGifVideoSource> direct = Open(GifOf(4, 1, frames));
  EXPECT_TRUE(SamePixels(Render(direct.Get(), 2), expected[2]));
  Ref<TGifVideoSource> second = Open(GifOf(4, 1, frames));
  EXPECT_TRUE(SamePixels(Render(second.Get(), 1), expected[1]));
}

TEST(GifVideoSource, FirstImageSitsAtItsPlaceOnTheCanvas) {
  const std::vector<FrameSpec> frames = {
      {1, 10, 1, 0, 2, 1, {4, 5}},
      {1, 10, 3, 0, 1, 1, {6}},
  };
  Ref<TGifVideoSource> s = Open(GifOf(4, 1, frames));
  ASSERT_TRUE(s);
  EXPECT_TRUE(SamePixels(Render(s.Get(), 0), {kClear, Pal(4), Pal(5), kClear}));
  EXPECT_TRUE(SamePixels(Render(s.Get(), 1), {kClear, Pal(4), Pal(5), Pal(6)}));
}

namespace {

// 40 frames of 8 × 6 with rectangles, transparency and disposals 1, 2 and
// 3 mixed, from a fixed sequence; equal delays, so request i shows frame i.
Bytes MixedGif() {
  uint32_t state = 12345;
  auto next = [&](uint32_t N) {
    state = state * 1103515245u + 12345u;
    return (state >> 16) % N;
  };
  const int disposals[] = {1, 2, 3};
  std::vector<FrameSpec> frames;
  for (int i = 0; i < 40; ++i) {
    FrameSpec f;
    f.Disposal = i == 0 ? 1 : disposals[next(3)];
    f.Delay = 10;
    f.Left = uint16_t(i == 0 ? 0 : next(5));
    f.Top = uint16_t(i == 0 ? 0 : next(4));
    f.W = uint16_t(i == 0 ? 8 : 1 + next(8 - f.Left));
    f.H = uint16_t(i == 0 ? 6 : 1 + next(6 - f.Top));
    f.Transparent = 0;
    for (int p = 0; p < f.W * f.H; ++p) f.Indices.push_back(uint8_t(next(4) == 0 ? 0 : 1 + next(60)));
    frames.push_back(f);
  }
  // A background frame early on, so that later restoring frames compose.
  frames[2].Disposal = 2;
  // Restoring frames right after key frames, and a key frame that restores.
  frames[9].Disposal = 3;
  frames[20].Disposal = 3;
  frames[29].Disposal = 3;
  frames[36].Disposal = 3;
  return GifOf(8, 6, frames);
}

}  // namespace

TEST(GifVideoSource, RandomAccessEqualsPlayingInOrder) {
  const Bytes data = MixedGif();
  Ref<TGifVideoSource> inOrder = Open(data);
  ASSERT_TRUE(inOrder);
  std::vector<std::vector<TFColorA>> expected;
  for (int i = 0; i < 40; ++i) expected.push_back(Render(inOrder.Get(), i));
  // Restoring frames are present in the fixture.
  int restoring = 0;
  for (int i = 0; i < 40; ++i) restoring += inOrder->Frame(i)->Restores() ? 1 : 0;
  EXPECT_GE(restoring, 3);

  Ref<TGifVideoSource> jumping = Open(data);
  ASSERT_TRUE(jumping);
  for (int index : {37, 9, 10, 11, 20, 5, 39, 1})
    EXPECT_TRUE(SamePixels(Render(jumping.Get(), index), expected[size_t(index)])) << "frame " << index;
  for (int i = 0; i < 40; ++i)
    EXPECT_EQ(jumping->Frame(i)->KeyBitmap != nullptr, i % 10 == 0) << "frame " << i;
  // Every frame reached first on a fresh source.
  for (int index = 1; index < 40; ++index) {
    Ref<TGifVideoSource> fresh = Open(data);
    EXPECT_TRUE(SamePixels(Render(fresh.Get(), index), expected[size_t(index)])) << "fresh frame " << index;
  }
}

TEST(GifVideoSource, SnapshotsStayWithinTheBudget) {
  const Bytes data = MixedGif();
  Ref<TGifVideoSource> inOrder = Open(data);
  ASSERT_TRUE(inOrder);
  std::vector<std::vector<TFColorA>> expected;
  for (int i = 0; i < 40; ++i) expected.push_back(Render(inOrder.Get(), i));
  // Room for frame 0's snapshot and one more.
  Ref<TGifVideoSource> s = Open(data);
  ASSERT_TRUE(s);
  s->SnapshotBudget = 2 * 8 * 6 * 4;
  for (int index : {37, 25, 31, 12, 38})
    EXPECT_TRUE(SamePixels(Render(s.Get(), index), expected[size_t(index)])) << "frame " << index;
  for (int i = 0; i < 40; ++i) EXPECT_EQ(s->Frame(i)->KeyBitmap != nullptr, i == 0 || i == 10) << "frame " << i;
  EXPECT_EQ(s->SnapshotBytes, 2 * 8 * 6 * 4);
}

TEST(GifVideoSource, UnreadableFrameFailsTheRender) {
  // The file is cut inside the last image: the frames before it play, and
  // a render that needs the cut frame fails.
  Bytes data = PlainGif({2, 2, 2, 2});
  data.resize(data.size() - 8);
  Ref<TGifVideoSource> s = Open(data);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->FrameCount(), 3);
  EXPECT_TRUE(Same(Render(s.Get(), 2)[0], Pal(3)));
  // A frame whose data went away after indexing.
  Ref<TSysBitmap> b = Bitmap(2, 2);
  s->Stream->SetSize(s->Frame(0)->StreamPos + 3);
  EXPECT_FALSE(s->RenderFrame(b.Get(), 1));
  EXPECT_EQ(s->CurrentIndex, 2);
}

// ---------------------------------------------------------------------------
// Frame source operations

TEST(GifVideoSource, FramesIntoYUVImages) {
  Ref<TGifVideoSource> s = Open(PlainGif({2, 2, 2}));
  ASSERT_TRUE(s);
  String name;
  s->GetPixelFormatName(name);
  EXPECT_EQ(name, u"PF_BGRA8");
  EXPECT_FALSE(s->IsHardwareDecoding());

  Ref<TMemoryYUVImage> rgba = New<TMemoryYUVImage>(2, 2, TYUVLayout::BGRA);
  ASSERT_TRUE(s->GotoFrame(1));
  ASSERT_TRUE(s->GetFrameYUV(rgba.Get()));
  const TFColorA c = Pal(2);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(rgba->Byte(yuvPlaneBGRA, i, 1), reinterpret_cast<const uint8_t*>(&c)[i]);
  EXPECT_EQ(rgba->Locks, 1);
  EXPECT_EQ(rgba->Unlocks, 1);
  EXPECT_EQ(rgba->Updates, 1);
  EXPECT_EQ(rgba->Faults, 0);
  // The row padding is left alone.
  EXPECT_EQ(rgba->Byte(yuvPlaneBGRA, 8, 0), 0xCD);

  Ref<TMemoryYUVImage> planar = New<TMemoryYUVImage>(2, 2, TYUVLayout::Planar);
  EXPECT_FALSE(s->GetFrameYUV(planar.Get()));
  EXPECT_EQ(planar->Locks, 0);
  EXPECT_EQ(planar->Updates, 0);
}

// ---------------------------------------------------------------------------
// The factory and filter links

namespace {

class TOtherSource : public TFrameSource {
  KV_CLASS(TOtherSource)
  bool GotoFrame(int32_t) override { return true; }
  bool GetFrameYUV(TYUVImage*) override { return false; }
  bool GetFrameBitmap(TBitmap*) override { return false; }
};

// The next link of the chain: records what it was asked and answers another
// source.
constexpr TCreateFrameSourceHook RecordingLink = &videotest::RecordingFactoryOf<TOtherSource>;

class GifSourceLinks : public ::testing::Test {
 protected:
  void SetUp() override {
    videotest::ResetRecording();
    PrevCreateGifFrameSourceHook = RecordingLink;
  }
  void TearDown() override {
    PrevCreateGifFrameSourceHook = SavedPrev;
    PrevGifFrameSourceFilterHook = SavedPrevFilter;
  }
  TCreateFrameSourceHook SavedPrev = PrevCreateGifFrameSourceHook;
  TFrameSourceFilterHook SavedPrevFilter = PrevGifFrameSourceFilterHook;
};

}  // namespace

TEST_F(GifSourceLinks, InstalledInFrontOfTheChains) {
  EXPECT_EQ(CreateFrameSourceHook, &CreateGifVideoSource);
  EXPECT_EQ(FrameSourceFilterHook, &GifFrameSourceFilter);
}

TEST_F(GifSourceLinks, GifNamesAreTakenWhateverTheirContent) {
  struct Case {
    const char* Name;
    Bytes Data;
    String FileName;
    bool Source;
  };
  std::vector<FrameSpec> single = {{1, 10, 0, 0, 2, 2, giftest::Filled(4, 1)}};
  const Case cases[] = {
      {"animated", PlainGif({2, 2}), u"anim.gif", true},
      {"capitals", PlainGif({2, 2}), u"ANIM.GIF", true},
      {"one image", GifOf(2, 2, single), u"still.gif", false},
      // A looping block alone does not make one image an animation.
      {"one image with a looping block", GifOf(2, 2, single, 0), u"still.gif", false},
      {"not a GIF", Bytes(64, 'x'), u"fake.gif", false},
      {"canvas above the limit", Concat({giftest::Header(65535, 65535), giftest::Gce(1, 2),
                                         giftest::Image(0, 0, 1, 1, {1}), giftest::Gce(1, 2),
                                         giftest::Image(0, 0, 1, 1, {2}), giftest::kTrailer}),
       u"huge.gif", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    gCalls.clear();
    gStreamFreed = false;
    {
      Ref<TWatchedStream> stream = WatchedStreamOf(c.Data);
      Ref<TFrameSource> source = CreateGifVideoSource(stream.Detach(), true, c.FileName, true, true);
      EXPECT_EQ(source != nullptr, c.Source);
      if (source) {
        EXPECT_NE(dynamic_cast<TGifVideoSource*>(source.Get()), nullptr);
      }
      EXPECT_EQ(gStreamFreed, !c.Source);
    }
    EXPECT_TRUE(gStreamFreed);
    EXPECT_TRUE(gCalls.empty());
  }
  EXPECT_EQ(CreateGifVideoSource(nullptr, false, u"a.gif", false, false), nullptr);
}

TEST_F(GifSourceLinks, OtherNamesGoToThePreviousLink) {
  Ref<TWatchedStream> stream = WatchedStreamOf(PlainGif({2, 2}));
  TStream* raw = stream.Get();
  Ref<TFrameSource> source = CreateGifVideoSource(stream.Detach(), true, u"clip.mp4", true, false);
  ASSERT_EQ(gCalls.size(), 1u);
  EXPECT_EQ(gCalls[0].Stream, raw);
  EXPECT_TRUE(gCalls[0].OwnsStream);
  EXPECT_EQ(gCalls[0].FileName, u"clip.mp4");
  EXPECT_TRUE(gCalls[0].UseHW);
  EXPECT_FALSE(gCalls[0].MultiThreaded);
  EXPECT_NE(dynamic_cast<TOtherSource*>(source.Get()), nullptr);
  // Without a previous link there is no source.
  PrevCreateGifFrameSourceHook = nullptr;
  Ref<TMemoryStream> other = giftest::StreamOf(PlainGif({2, 2}));
  EXPECT_EQ(CreateGifVideoSource(other.Get(), false, u"clip.mp4", false, false), nullptr);
}

TEST_F(GifSourceLinks, FilterAcceptsGifAndAsksThePreviousFilter) {
  PrevGifFrameSourceFilterHook = &OnlyClips;
  EXPECT_TRUE(GifFrameSourceFilter(u"a.gif"));
  EXPECT_TRUE(GifFrameSourceFilter(u"B.GIF"));
  EXPECT_TRUE(GifFrameSourceFilter(u"c.clip"));
  EXPECT_FALSE(GifFrameSourceFilter(u"d.mp4"));
  EXPECT_FALSE(GifFrameSourceFilter(u"gif"));
  PrevGifFrameSourceFilterHook = nullptr;
  EXPECT_TRUE(GifFrameSourceFilter(u"d.mp4"));
}
