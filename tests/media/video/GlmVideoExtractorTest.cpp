// The background frame extractor over a fake frame source that records the
// frames it is asked for and writes each frame's index into the image:
// the frame for a time, choosing and recycling pooled images, waiting for
// a frame, lost image content and refills, and the end of the job.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <set>
#include <vector>

#include "foundation/runtime/kxExceptions.h"
#include "media/video/GlmVideoExtractor.h"
#include "tests/common/WaitHelpers.h"
#include "tests/render3d/MemoryYUVImage.h"

namespace {

std::atomic<int32_t> gSourcesFreed{0};

class TFakeSource : public TFrameSource {
  KV_CLASS(TFakeSource)
  TFakeSource(double FrameRate, int32_t FrameCount) {
    Params.FrameRate = FrameRate;
    Params.FrameCount = FrameCount;
  }
  std::set<int32_t> FailFrames;   // GotoFrame answers False
  std::set<int32_t> ThrowFrames;  // GotoFrame raises

  bool GotoFrame(int32_t Index) override {
    {
      std::lock_guard<std::mutex> guard(FLock);
      FGotos.push_back(Index);
    }
    if (ThrowFrames.count(Index)) throw Exception(u"decoder failure");
    FCurrent = Index;
    return FailFrames.count(Index) == 0;
  }
  bool GetFrameYUV(TYUVImage* Image) override {
    TBitmap* plane = Image->LockPlane(yuvPlaneBGRA);
    if (!plane) return false;
    auto* sys = static_cast<TSysBitmap*>(plane);
    std::memcpy(sys->Rows[0], &FCurrent, 4);
    Image->UnlockPlane(yuvPlaneBGRA, plane);
    Image->EndUpdate();
    return true;
  }
  bool GetFrameBitmap(TBitmap*) override { return false; }

  std::vector<int32_t> Gotos() {
    std::lock_guard<std::mutex> guard(FLock);
    return FGotos;
  }
  bool Asked(int32_t Frame) {
    const std::vector<int32_t> g = Gotos();
    return std::find(g.begin(), g.end(), Frame) != g.end();
  }

 protected:
  void Dispose() override {
    ++gSourcesFreed;
    TFrameSource::Dispose();
  }

 private:
  std::mutex FLock;
  std::vector<int32_t> FGotos;
  int32_t FCurrent = -1;
};

// The frame index the fake source wrote into an image.
int32_t WrittenFrame(TMemoryYUVImage* Image) {
  int32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= int32_t(Image->Byte(yuvPlaneBGRA, i, 0)) << (8 * i);
  return v;
}

// 25 frames a second: frame F starts at F × 40 ms.
double TimeOf(int32_t Frame) { return Frame * 40.0; }

// An extractor over a fake source, with Images memory images in its pool;
// the test keeps a reference of its own to each image.
struct Rig {
  Ref<TFakeSource> Source;
  Ref<TGlmVideoExtractor> Extractor;
  std::vector<Ref<TMemoryYUVImage>> Images;

  explicit Rig(int Count, int32_t FrameCount = 100, double FrameRate = 25.0) {
    Source = New<TFakeSource>(FrameRate, FrameCount);
    Extractor = TGlmVideoExtractor::Create(Source.Get(), false);
    for (int i = 0; i < Count; ++i) {
      Ref<TMemoryYUVImage> image = New<TMemoryYUVImage>(2, 2, TYUVLayout::BGRA);
      Images.push_back(image);
      Extractor->RequestFrame(image.Get());
      ::AddRef(image.Get());  // the pool's reference
    }
  }
  ~Rig() {
    Extractor->ClearRequests();
    Extractor->WaitFor();
  }
  std::vector<int32_t> Held() {
    std::vector<int32_t> out;
    for (int32_t i = 0; i < Extractor->GetRequestCount(); ++i) out.push_back(Extractor->GetRequestHeld(i));
    return out;
  }
  int32_t Pending() {
    TMonitorGuard guard(Extractor.Get());
    return Extractor->PendingFrame;
  }
  // The pooled image that holds Frame, nil when none.
  TMemoryYUVImage* Holding(int32_t Frame) {
    TMonitorGuard guard(Extractor.Get());
    for (int32_t i = 0; i < Extractor->RequestCount; ++i)
      if (Extractor->Requests[size_t(i)].Held == Frame)
        return static_cast<TMemoryYUVImage*>(Extractor->Requests[size_t(i)].Image);
    return nullptr;
  }
  bool Holds(int32_t Frame) { return Holding(Frame) != nullptr; }
};

}  // namespace

TEST(GlmVideoExtractor, TimeToFrameAndTimeRange) {
  Rig rig(0);
  struct Case {
    double TimeMs;
    int32_t Frame;
  };
  // 25 frames a second, 100 frames: halves go to the even neighbour.
  const Case cases[] = {{0, 0}, {20, 0}, {60, 2}, {100, 2}, {59, 1}, {-50, 0}, {3960, 99}, {4000, 99}, {1e12, 99}};
  for (const Case& c : cases) EXPECT_EQ(rig.Extractor->TimeToFrame(c.TimeMs), c.Frame) << c.TimeMs;

  Rig thirty(0, 100, 30.0);
  double start = 0, end = 0;
  thirty.Extractor->GetFrameTimeRange(1, start, end);
  EXPECT_EQ(start, double(0.5f * 1000.0f / 30.0f));
  EXPECT_EQ(end, double(1.5f * 1000.0f / 30.0f));
  EXPECT_NE(start, 0.5 * 1000.0 / 30.0);  // single precision
}

TEST(GlmVideoExtractor, GetFrameWaitsForTheWorkerAndRecyclesTheFarthestImage) {
  Rig rig(2);
  rig.Extractor->GetFrame(TimeOf(10), true);
  ASSERT_TRUE(rig.Holds(10));
  EXPECT_EQ(WrittenFrame(rig.Holding(10)), 10);
  rig.Extractor->GetFrame(TimeOf(20), true);
  ASSERT_TRUE(rig.Holds(20));
  EXPECT_EQ(WrittenFrame(rig.Holding(20)), 20);
  EXPECT_EQ(rig.Held(), (std::vector<int32_t>{10, 20}));

  // A held frame: at once, nothing decoded.
  const size_t asked = rig.Source->Gotos().size();
  rig.Extractor->GetFrame(TimeOf(20), true);
  EXPECT_EQ(rig.Source->Gotos().size(), asked);
  EXPECT_EQ(rig.Pending(), kNoFrame);

  // 10 and 20 lie as far from 15: the image after it is recycled.
  rig.Extractor->GetFrame(TimeOf(15), true);
  EXPECT_EQ(rig.Held(), (std::vector<int32_t>{10, 15}));
  EXPECT_EQ(WrittenFrame(rig.Holding(15)), 15);

  // A failed decode and a failing decoder still record the frame; the
  // recycled image keeps its pixels.
  rig.Source->FailFrames = {30};
  rig.Source->ThrowFrames = {31};
  TMemoryYUVImage* farthest = rig.Holding(10);
  rig.Extractor->GetFrame(TimeOf(30), true);
  EXPECT_EQ(rig.Holding(30), farthest);
  EXPECT_EQ(WrittenFrame(farthest), 10);
  rig.Extractor->GetFrame(TimeOf(31), true);
  EXPECT_TRUE(rig.Holds(31));
  EXPECT_EQ(WrittenFrame(rig.Holding(31)), 15);
  // The worker goes on after both.
  rig.Extractor->GetFrame(TimeOf(32), true);
  EXPECT_EQ(WrittenFrame(rig.Holding(32)), 32);
}

TEST(GlmVideoExtractor, GetFrameWithOneImageWaitsForItsWrite) {
  // The only image is out of the pool while the worker writes it.
  Rig rig(1);
  for (int32_t frame : {3, 4, 5}) {
    rig.Extractor->GetFrame(TimeOf(frame), true);
    ASSERT_TRUE(rig.Holds(frame));
    EXPECT_EQ(WrittenFrame(rig.Holding(frame)), frame);
  }
  // With the image taken out by the client there is nothing to wait for.
  TFrameRequest request;
  rig.Extractor->Prefetch(request, TimeOf(5), 0);
  rig.Extractor->GetFrame(TimeOf(9), true);
  rig.Extractor->AddRequest(request);
}

TEST(GlmVideoExtractor, PrefetchTakesTheNearestImageAndSchedulesTheNext) {
  Rig rig(2);
  rig.Extractor->GetFrame(TimeOf(10), true);
  rig.Extractor->GetFrame(TimeOf(20), true);
  // 10 and 20 lie as far from 15: the earlier one; 16 comes next.
  TFrameRequest request;
  EXPECT_FALSE(rig.Extractor->Prefetch(request, TimeOf(15), 0));
  EXPECT_EQ(request.Held, 10);
  EXPECT_EQ(request.Wanted, 15);
  EXPECT_EQ(WrittenFrame(static_cast<TMemoryYUVImage*>(request.Image)), 10);
  EXPECT_TRUE(testwait::Eventually([&] { return rig.Holds(16); }));
  EXPECT_EQ(rig.Extractor->GetRequestCount(), 1);

  // Given back, the record is cleared and the pool holds it again.
  rig.Extractor->AddRequest(request);
  EXPECT_EQ(request.Image, nullptr);
  EXPECT_EQ(request.Held, kNoFrame);
  EXPECT_EQ(request.Wanted, kNoFrame);
  EXPECT_EQ(rig.Held(), (std::vector<int32_t>{16, 10}));

  // An exact match; the next frame is already pooled: nothing scheduled.
  rig.Extractor->GetFrame(TimeOf(17), true);
  EXPECT_EQ(rig.Held(), (std::vector<int32_t>{16, 17}));
  EXPECT_TRUE(rig.Extractor->Prefetch(request, TimeOf(16), 0));
  EXPECT_EQ(request.Held, 16);
  EXPECT_EQ(rig.Pending(), kNoFrame);
  rig.Extractor->AddRequest(request);

  // An empty pool: False, an empty record, nothing scheduled.
  TFrameRequest a, b, c;
  rig.Extractor->Prefetch(a, TimeOf(16), 0);
  rig.Extractor->Prefetch(b, TimeOf(16), 0);
  EXPECT_FALSE(rig.Extractor->Prefetch(c, TimeOf(50), 0));
  EXPECT_EQ(c.Image, nullptr);
  EXPECT_EQ(c.Held, kNoFrame);
  EXPECT_EQ(rig.Pending(), kNoFrame);
  rig.Extractor->AddRequest(a);
  rig.Extractor->AddRequest(b);
}

TEST(GlmVideoExtractor, PrefetchLooksAheadByTheRefreshRate) {
  struct Case {
    double TimeMs;
    double RefreshRate;
    int32_t Next;
  };
  const Case cases[] = {
      {400, 0, 11},   // no rate: the next frame
      {400, 30, 11},  // 433 ms
      {380, 30, 11},  // frame 10 (9.5 rounds to even); 413 ms is frame 10 again
      {400, 10, 12},  // 500 ms: 12.5 rounds to 12
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.TimeMs);
    SCOPED_TRACE(c.RefreshRate);
    Rig rig(2);
    rig.Extractor->GetFrame(TimeOf(10), true);
    TFrameRequest request;
    EXPECT_TRUE(rig.Extractor->Prefetch(request, c.TimeMs, c.RefreshRate));
    EXPECT_TRUE(testwait::Eventually([&] { return rig.Holds(c.Next); }));
    rig.Extractor->AddRequest(request);
  }
}

TEST(GlmVideoExtractor, AClipPlayedToItsEndEndsOnItsLastFrame) {
  // 50 frames drawn at 60 Hz by a client whose clock jumps from frame 46
  // past the clip's end, where it stands.
  Rig rig(2, 50);
  auto draw = [&](double TimeMs) {
    TFrameRequest request;
    rig.Extractor->Prefetch(request, TimeMs, 60);
    const int32_t shown = request.Image ? WrittenFrame(static_cast<TMemoryYUVImage*>(request.Image)) : kNoFrame;
    rig.Extractor->AddRequest(request);
    return shown;
  };
  rig.Extractor->GetFrame(TimeOf(46), true);
  EXPECT_EQ(draw(TimeOf(46)), 46);
  ASSERT_TRUE(testwait::Eventually([&] { return rig.Holds(47); }));
  // The nearest image is shown meanwhile, and the last frame is asked for.
  EXPECT_EQ(draw(TimeOf(60)), 47);
  ASSERT_TRUE(testwait::Eventually([&] { return rig.Holds(49); }));
  EXPECT_EQ(draw(TimeOf(60)), 49);
  EXPECT_EQ(draw(TimeOf(49)), 49);
  EXPECT_FALSE(rig.Source->Asked(50));
}

TEST(GlmVideoExtractor, SourceWithoutFramesExtractsNothing) {
  Rig rig(2, 0);
  EXPECT_EQ(rig.Extractor->TimeToFrame(0), -1);
  EXPECT_EQ(rig.Extractor->TimeToFrame(5000), -1);
  // Returns at once instead of waiting for the job to end.
  rig.Extractor->GetFrame(0, true);
  TFrameRequest request;
  EXPECT_FALSE(rig.Extractor->Prefetch(request, 1000, 30));
  EXPECT_LT(rig.Pending(), 0);  // the worker only extracts frames from 0 on
  rig.Extractor->AddRequest(request);
  EXPECT_TRUE(rig.Source->Gotos().empty());
}

TEST(GlmVideoExtractor, LostContentIsRefilled) {
  Rig rig(2);
  rig.Extractor->GetFrame(TimeOf(10), true);
  rig.Extractor->GetFrame(TimeOf(20), true);
  TMemoryYUVImage* lost = rig.Holding(10);
  {
    TMonitorGuard guard(lost);
    lost->ContentLost = true;
  }
  // Never an exact match: the image is marked, and recycled first.
  rig.Extractor->GetFrame(TimeOf(10), true);
  EXPECT_EQ(rig.Holding(10), lost);
  EXPECT_EQ(WrittenFrame(lost), 10);
  {
    TMonitorGuard guard(lost);
    EXPECT_FALSE(lost->ContentLost);
  }
  const std::vector<int32_t> gotos = rig.Source->Gotos();
  EXPECT_EQ(std::count(gotos.begin(), gotos.end(), 10), 2);

  // The image's refill request schedules its frame again.
  TMemoryYUVImage* other = rig.Holding(20);
  ASSERT_TRUE(other->OnRefill.Assigned());
  other->OnRefill(other);
  EXPECT_TRUE(testwait::Eventually([&] {
    const std::vector<int32_t> g = rig.Source->Gotos();
    return std::count(g.begin(), g.end(), 20) == 2 && rig.Holds(20);
  }));
}

TEST(GlmVideoExtractor, ClearRequestsEndsTheJobAndGivesEverythingBack) {
  gSourcesFreed = 0;
  std::vector<Ref<TMemoryYUVImage>> images;
  {
    Ref<TGlmVideoExtractor> e = TGlmVideoExtractor::Create(New<TFakeSource>(25.0, 100).Detach(), true);
    for (int i = 0; i < 3; ++i) {
      Ref<TMemoryYUVImage> image = New<TMemoryYUVImage>(2, 2, TYUVLayout::BGRA);
      images.push_back(image);
      ::AddRef(image.Get());
      e->RequestFrame(image.Get());
    }
    e->GetFrame(TimeOf(5), true);
    TFrameRequest out;
    e->Prefetch(out, TimeOf(5), 0);  // one image with the client
    e->AddRequest(out);
    e->ClearRequests();
    e->WaitFor();
    EXPECT_EQ(e->GetRequestCount(), 0);
    {
      TMonitorGuard guard(e.Get());
      EXPECT_TRUE(e->WorkerDone);
    }
    EXPECT_EQ(gSourcesFreed.load(), 0);
  }
  // The job lets go of its references once it has left: the last one may
  // be released on its thread.
  EXPECT_TRUE(testwait::Eventually([&] {
    return gSourcesFreed.load() == 1 && std::all_of(images.begin(), images.end(), [](const auto& image) {
             return image->RefCount() == 1 && !image->OnRefill.Assigned();
           });
  }));
  EXPECT_EQ(gSourcesFreed.load(), 1);
}
