// The frame-source factory with its filter, the base class's answers, and
// the memory YUV image the conversion tests write into.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "foundation/streams/kvStream.h"
#include "render3d/videosource/kvVideoSource.h"
#include "tests/render3d/FrameSourceRecording.h"
#include "tests/render3d/MemoryYUVImage.h"

namespace {

using videotest::gCalls;
using videotest::gStreamFreed;
using videotest::OnlyClips;
using videotest::TWatchedStream;

// The smallest concrete source: it accepts frame 0 and delivers no pictures, so the remaining
// answers seen in the tests come from the base class.
class TStillSource : public TFrameSource {
  KV_CLASS(TStillSource)
  bool GotoFrame(int32_t Index) override { return Index == 0; }
  bool GetFrameYUV(TYUVImage*) override { return false; }
  bool GetFrameBitmap(TBitmap*) override { return false; }
};

// The factory records what it was asked and answers a still source; it
// releases an owned stream it does not keep.
constexpr TCreateFrameSourceHook RecordingFactory = &videotest::RecordingFactoryOf<TStillSource>;

// The two hooks are globals. Their values are saved when the fixture is constructed, before a test
// body can change them, and put back in TearDown, so later tests don't inherit this one's factory
// or filter.
class FrameSourceFactory : public ::testing::Test {
 protected:
  void SetUp() override { videotest::ResetRecording(); }
  void TearDown() override {
    CreateFrameSourceHook = SavedFactory;
    FrameSourceFilterHook = SavedFilter;
  }
  TCreateFrameSourceHook SavedFactory = CreateFrameSourceHook;
  TFrameSourceFilterHook SavedFilter = FrameSourceFilterHook;
};

TEST_F(FrameSourceFactory, FilterAndOwnership) {
  struct Case {
    const char* name;
    TCreateFrameSourceHook factory;
    TFrameSourceFilterHook filter;
    const char16_t* fileName;
    bool owns;
    bool answers;
    bool asked;
    bool freed;
  };
  // Ownership passes to CreateFrameSource even when the filter refuses the name: an owned stream
  // is then freed although the factory was not asked. A stream that is not owned stays alive in
  // each case. Without a filter any name goes through, here "a.gif"; without a factory there is no
  // source.
  const Case cases[] = {
      {"refused, owned", RecordingFactory, OnlyClips, u"a.gif", true, false, false, true},
      {"refused, not owned", RecordingFactory, OnlyClips, u"a.gif", false, false, false, false},
      {"accepted, owned", RecordingFactory, OnlyClips, u"a.clip", true, true, true, true},
      {"accepted, not owned", RecordingFactory, OnlyClips, u"a.clip", false, true, true, false},
      {"no filter", RecordingFactory, nullptr, u"a.gif", false, true, true, false},
      {"no factory", nullptr, OnlyClips, u"a.clip", false, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    gCalls.clear();
    gStreamFreed = false;
    CreateFrameSourceHook = c.factory;
    FrameSourceFilterHook = c.filter;
    Ref<TWatchedStream> stream = New<TWatchedStream>();
    // Taken before Detach empties the reference. Afterwards the pointer serves only for comparing
    // addresses, as an owned stream may already be gone.
    TWatchedStream* raw = stream.Get();
    // An owned stream is handed over with its reference, so nothing here keeps it alive. Otherwise
    // the local reference holds it until the end of the iteration.
    Ref<TFrameSource> source = CreateFrameSource(c.owns ? stream.Detach() : raw, c.owns, c.fileName, true, false);
    EXPECT_EQ(bool(source), c.answers);
    // Stops the test on a wrong count, because the checks below index the first call.
    ASSERT_EQ(gCalls.size(), c.asked ? 1u : 0u);
    if (c.asked) {
      EXPECT_EQ(gCalls[0].Stream, raw);
      EXPECT_EQ(gCalls[0].OwnsStream, c.owns);
      EXPECT_EQ(gCalls[0].FileName, c.fileName);
      EXPECT_TRUE(gCalls[0].UseHW);
      EXPECT_FALSE(gCalls[0].MultiThreaded);
    }
    // Must be read while the local reference still exists; leaving the loop body releases a stream
    // that was not handed over.
    EXPECT_EQ(gStreamFreed, c.freed);
  }
}

TEST(FrameSource, BaseAnswers) {
  Ref<TStillSource> source = New<TStillSource>();
  // Filled beforehand so that the check shows the base class writes the name itself.
  String name = u"x";
  source->GetPixelFormatName(name);
  EXPECT_EQ(name, u"PF_BGRA8");
  EXPECT_FALSE(source->IsHardwareDecoding());
  EXPECT_EQ(source->Params.FrameCount, 0);
  EXPECT_EQ(source->Params.FrameRate, 0.0);
}

TEST(MemoryYUVImage, LayoutsOfferTheirPlanesOnly) {
  struct Case {
    TYUVLayout layout;
    bool rgba, gray;
    std::vector<int32_t> planes;
  };
  const Case cases[] = {
      {TYUVLayout::Planar, false, false, {yuvPlaneY, yuvPlaneU, yuvPlaneV}},
      {TYUVLayout::Gray16, false, true, {yuvPlaneGray16}},
      {TYUVLayout::BGRA, true, false, {yuvPlaneBGRA}},
  };
  for (const Case& c : cases) {
    Ref<TMemoryYUVImage> image = New<TMemoryYUVImage>(5, 3, c.layout);
    EXPECT_EQ(image->IsRGBA, c.rgba);
    EXPECT_EQ(image->IsGray16, c.gray);
    EXPECT_EQ(image->Width, 5);
    EXPECT_EQ(image->Height, 3);
    // Runs past the layout's own planes on purpose: a plane it does not offer must answer null.
    for (int32_t plane = -1; plane <= 5; ++plane) {
      const bool offered = std::find(c.planes.begin(), c.planes.end(), plane) != c.planes.end();
      TBitmap* bitmap = image->LockPlane(plane);
      EXPECT_EQ(bitmap != nullptr, offered) << plane;
      if (bitmap) {
        // The two chroma planes have half the width, rounded up: 5 pixels give 3, so the odd last
        // column keeps its chroma sample.
        EXPECT_EQ(bitmap->Width, plane == yuvPlaneU || plane == yuvPlaneV ? 3 : 5);
        EXPECT_TRUE(image->UnlockPlane(plane, bitmap));
      }
    }
    image->EndUpdate();
    EXPECT_EQ(image->Faults, 0);
    // Refused requests are not counted as locks: the planar image is asked seven times but reports
    // three.
    EXPECT_EQ(image->Locks, int32_t(c.planes.size()));
  }
}

}  // namespace
