// The background frame extractor over the video-file source and clips made
// by the show writer (every frame flat, its luma a function of its index):
// frames asked for out of order come back with their own pixels, images
// whose content was lost are decoded again, and the extractor can be let go
// while its worker is inside the decoder.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <vector>

#include "foundation/threads/kxThreads2.h"
#include "media/FFMpegDll2.h"
#include "media/video/FFMpegVideoSource2.h"
#include "media/video/GlmVideoExtractor.h"
#include "tests/common/WaitHelpers.h"
#include "tests/media/AudioTestUtils.h"
#include "tests/render3d/MemoryYUVImage.h"
#include "tools/showwriter/swVideo.h"

namespace {

using showwriter::Bytes;
using showwriter::VideoClip;

constexpr int kWidth = 48;
constexpr int kHeight = 32;
constexpr int kFrames = 50;

// 50 lossless frames at 25 fps, luma 5 x N (capped), a key frame every 10.
VideoClip Clip() {
  VideoClip c;
  c.width = kWidth;
  c.height = kHeight;
  c.frames = kFrames;
  c.gop = 10;
  c.lossless = true;
  c.luma = [](int N) { return 5 * N; };
  return c;
}

const Bytes& ClipBytes() {
  static const Bytes bytes = showwriter::EncodeVideo(Clip());
  return bytes;
}

int ExpectedLuma(int32_t Frame) { return showwriter::ClipLuma(Clip(), Frame); }

// 25 frames a second: frame F starts at F x 40 ms.
double TimeOf(int32_t Frame) { return Frame * 40.0; }

// The clip's source, owning its stream; nil when it cannot be decoded.
Ref<TVideoSource2> OpenClip() {
  return TVideoSource2::Create(audiotest::StreamOf(ClipBytes()).Detach(), true, u"clip.mp4", false, false);
}

// An extractor over the clip's source with Count three-plane images of the
// clip's size; the test keeps a reference of its own to each image.
struct DecodeRig {
  Ref<TGlmVideoExtractor> Extractor;
  std::vector<Ref<TMemoryYUVImage>> Images;

  explicit DecodeRig(int Count) {
    Ref<TVideoSource2> source = OpenClip();
    EXPECT_TRUE(source->Video);
    Extractor = TGlmVideoExtractor::Create(source.Detach(), true);
    for (int i = 0; i < Count; ++i) {
      Ref<TMemoryYUVImage> image = New<TMemoryYUVImage>(kWidth, kHeight, TYUVLayout::Planar);
      Images.push_back(image);
      ::AddRef(image.Get());  // the pool's reference
      Extractor->RequestFrame(image.Get());
    }
  }
  ~DecodeRig() {
    Extractor->ClearRequests();
    Extractor->WaitFor();
  }
  // Waits until the worker has read ahead what it was asked for and rests.
  void Settle() {
    EXPECT_TRUE(testwait::Eventually([&] {
      TMonitorGuard guard(Extractor.Get());
      return Extractor->PendingFrame < 0;
    }));
  }
  // The pooled image that holds Frame, nil when none.
  TMemoryYUVImage* Holding(int32_t Frame) {
    TMonitorGuard guard(Extractor.Get());
    for (int32_t i = 0; i < Extractor->RequestCount; ++i)
      if (Extractor->Requests[size_t(i)].Held == Frame)
        return static_cast<TMemoryYUVImage*>(Extractor->Requests[size_t(i)].Image);
    return nullptr;
  }
  // Takes the image of Frame as the player does, checks its pixels and
  // gives it back.
  void ExpectShown(int32_t Frame) {
    SCOPED_TRACE(Frame);
    Extractor->GetFrame(TimeOf(Frame), true);
    TFrameRequest request;
    EXPECT_TRUE(Extractor->Prefetch(request, TimeOf(Frame), 0));
    ASSERT_NE(request.Image, nullptr);
    EXPECT_EQ(request.Held, Frame);
    auto* image = static_cast<TMemoryYUVImage*>(request.Image);
    EXPECT_NEAR(image->LumaMean(), ExpectedLuma(Frame), 1.0);
    {
      TMonitorGuard guard(image);
      EXPECT_EQ(image->Faults, 0);
      EXPECT_FALSE(image->ContentLost);
    }
    Extractor->AddRequest(request);
  }
};

// Overwrites an image's luma so that a stale image is told from a rewritten one.
void Scribble(TMemoryYUVImage* Image) {
  TMonitorGuard guard(Image);
  std::fill(Image->Planes[yuvPlaneY].Data.begin(), Image->Planes[yuvPlaneY].Data.end(), uint8_t(255));
}

// A frame source over the clip's source that stops at the start of each
// move until the test lets it go on, and tells when it is freed.
class TGatedSource : public TFrameSource {
  KV_CLASS(TGatedSource)
  explicit TGatedSource(Ref<TVideoSource2> AInner) : Inner(std::move(AInner)) { Params = Inner->Params; }

  Ref<TVideoSource2> Inner;
  Ref<TEvent> Entered = New<TEvent>();
  Ref<TEvent> Go = New<TEvent>();
  Ref<TEvent> Freed;  // set by the test, signalled when the source is freed

  bool GotoFrame(int32_t Index) override {
    Entered->SetEvent();
    if (!Go->WaitFor(testwait::kLongWaitMs)) return false;
    return Inner->GotoFrame(Index);
  }
  bool GetFrameYUV(TYUVImage* Image) override { return Inner->GetFrameYUV(Image); }
  bool GetFrameBitmap(TBitmap* Bitmap) override { return Inner->GetFrameBitmap(Bitmap); }

 protected:
  void Dispose() override {
    Inner = nullptr;
    if (Freed) Freed->SetEvent();
    TFrameSource::Dispose();
  }
};

class GlmVideoExtractorDecode : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(InitFFMpeg()); }
};

}  // namespace

TEST_F(GlmVideoExtractorDecode, FramesOutOfOrderComeBackWithTheirPixels) {
  DecodeRig rig(3);
  // Jumps both ways across key frames, single steps forward and back, the
  // first and last frames, and a time past the end (the last frame).
  for (int32_t frame : {30, 5, 41, 6, 7, 0, 49, 17, 16, 22, 3})
    rig.ExpectShown(frame);
  EXPECT_EQ(rig.Extractor->TimeToFrame(TimeOf(80)), kFrames - 1);
  rig.ExpectShown(kFrames - 1);
  EXPECT_EQ(rig.Extractor->GetRequestCount(), 3);
}

TEST_F(GlmVideoExtractorDecode, LostContentIsDecodedAgain) {
  // Four images: the frames after 12 and 33 that the worker reads ahead go
  // into free images, so 12 and 33 stay held until the test takes them.
  DecodeRig rig(4);
  rig.ExpectShown(12);
  rig.Settle();
  rig.ExpectShown(33);
  rig.Settle();

  // Lost content: never an exact match, so the frame is decoded again.
  TMemoryYUVImage* lost = rig.Holding(12);
  ASSERT_NE(lost, nullptr);
  Scribble(lost);
  {
    TMonitorGuard guard(lost);
    lost->ContentLost = true;
  }
  rig.ExpectShown(12);
  rig.Settle();

  // A refill request of a pooled image: its frame is extracted again.
  TMemoryYUVImage* refilled = rig.Holding(33);
  ASSERT_NE(refilled, nullptr);
  ASSERT_TRUE(refilled->OnRefill.Assigned());
  Scribble(refilled);
  {
    // Under the extractor's lock the worker cannot have written it again yet.
    TMonitorGuard guard(rig.Extractor.Get());
    refilled->OnRefill(refilled);
    EXPECT_EQ(rig.Holding(33), nullptr);
  }
  rig.ExpectShown(33);
}

TEST_F(GlmVideoExtractorDecode, ReleasedWhileTheWorkerDecodes) {
  Ref<TVideoSource2> inner = OpenClip();
  ASSERT_TRUE(inner->Video);
  Ref<TEvent> freed = New<TEvent>();
  Ref<TGatedSource> gated = New<TGatedSource>(inner);
  inner = nullptr;
  gated->Freed = freed;
  Ref<TEvent> go = gated->Go;
  Ref<TEvent> entered = gated->Entered;

  std::vector<Ref<TMemoryYUVImage>> images;
  Ref<TGlmVideoExtractor> e = TGlmVideoExtractor::Create(gated.Detach(), true);
  for (int i = 0; i < 2; ++i) {
    images.push_back(New<TMemoryYUVImage>(kWidth, kHeight, TYUVLayout::Planar));
    ::AddRef(images.back().Get());
    e->RequestFrame(images.back().Get());
  }
  e->GetFrame(TimeOf(37), false);
  ASSERT_TRUE(entered->WaitFor(testwait::kLongWaitMs));

  // The worker is inside the decoder: the owner ends and lets go.
  e->ClearRequests();
  e = nullptr;
  go->SetEvent();

  // The worker leaves, the source goes once its last reference does, and
  // every image is given back untouched.
  ASSERT_TRUE(freed->WaitFor(testwait::kLongWaitMs));
  EXPECT_EQ(WaitForActiveJobs(testwait::kLongWaitMs), 0);
  for (const Ref<TMemoryYUVImage>& image : images) {
    EXPECT_EQ(image->RefCount(), 1);
    EXPECT_FALSE(image->OnRefill.Assigned());
    EXPECT_EQ(image->Updates, 0);
  }
}
