// One frame of two video objects of a slide that share one clip: SetTime,
// then Draw into a compositor that records the calls and draws nothing (each
// object takes the shared frame and draws it), then Deactivate (the frame
// goes back). The extractor is a stand-in whose pool always holds the
// frames, so the figure is the objects' own work per frame, without
// decoding. Alone: nothing else does this work to compare with.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <vector>

#include "foundation/ini/kvIni.h"
#include "render3d/videosource/kvVideoSource.h"
#include "show/objects/GlmVideoObject.h"
#include "showdata/loader/kvGlmFileAccessor2.h"
#include "showdata/loader/kvGlmUtils.h"
#include "tests/show/RecordingDrawer.h"
#include "tools/showwriter/swShow.h"

namespace {

// Steps of about 16.7 ms against a 25 fps clip, where a frame lasts 40 ms, so consecutive passes
// often ask for the same frame.
constexpr double kFrameMs = 1000.0 / 60;

class TBenchYUV : public TYUVImage {
  KV_CLASS(TBenchYUV)
  TBenchYUV() : TYUVImage(1920, 1080) {}
  TBitmap* LockPlane(int32_t) override { return nullptr; }
  bool UnlockPlane(int32_t, TBitmap*) override { return false; }
  void EndUpdate() override {}
};

class TBenchSource : public TFrameSource {
  KV_CLASS(TBenchSource)
  bool GotoFrame(int32_t) override { return true; }
  bool GetFrameYUV(TYUVImage*) override { return true; }
  bool GetFrameBitmap(TBitmap*) override { return true; }
};

// Every frame is always decoded: a request given back holds the next one.
class TBenchExtractor : public TFrameExtractor {
  KV_CLASS(TBenchExtractor)
  std::vector<TFrameRequest> Pool;
  // Keeps a reference to each picture for the extractor's whole life, whether its request is in
  // the pool or out with an object.
  std::vector<Ref<TBenchYUV>> Images;
  double Fps = 25;
  int32_t Frames = 1500;

  void ClearRequests() override { Pool.clear(); }
  // The caller's reference to Image ends here, since no decoding follows that would need it.
  void RequestFrame(TYUVImage* Image) override {
    if (Image) Image->Release();
  }
  // Moves the request into the pool and blanks the caller's copy, so the same request is not held
  // in both places.
  void AddRequest(TFrameRequest& R) override {
    Pool.push_back(R);
    R = TFrameRequest{};
  }
  // Rounds to the nearest frame and clamps to 0..Frames - 1: 50 ms gives 1.25, so frame 1, while
  // 60000 ms gives 1500, cut to 1499.
  int32_t TimeToFrame(double T) override {
    const int32_t f = int32_t(std::lround(T * Fps / 1000));
    return f < 0 ? 0 : f >= Frames ? Frames - 1 : f;
  }
  // The span of times that round to frame I: frame 1 covers 20 to 60 ms. It is not clamped, so
  // frame 0 begins at -20 ms.
  void GetFrameTimeRange(int32_t I, double& S, double& E) override {
    S = (I - 0.5) * 1000 / Fps;
    E = (I + 0.5) * 1000 / Fps;
  }
  void GetFrame(double, bool) override {}
  // Takes the request added last and marks it as already holding the frame for T, which is why no
  // caller waits. The pool must not be empty, as back and pop_back need an element.
  bool Prefetch(TFrameRequest& R, double T, double) override {
    R = Pool.back();
    Pool.pop_back();
    R.Wanted = R.Held = TimeToFrame(T);
    return true;
  }
  int32_t GetRequestCount() override { return int32_t(Pool.size()); }
  int32_t GetRequestHeld(int32_t I) override { return Pool[size_t(I)].Held; }
};

// With Owns set, the stream's reference passes to this function, which drops it at once because
// nothing is read. The parameters repeat the extractor's own 25 fps and 1500 frames, the 60
// seconds of the clip.
Ref<TFrameSource> MakeSource(TStream* Stream, bool Owns, const String&, bool, bool) {
  if (Owns && Stream) Stream->Release();
  Ref<TBenchSource> s = New<TBenchSource>();
  s->Params.Width = 1920;
  s->Params.Height = 1080;
  s->Params.FrameRate = 25;
  s->Params.FrameCount = 1500;
  return s;
}

// Two requests, one for each video object of the slide. They start with kNoFrame, and Prefetch
// fills in the frame.
Ref<TFrameExtractor> MakeExtractor(TFrameSource*) {
  Ref<TBenchExtractor> e = New<TBenchExtractor>();
  for (int i = 0; i < 2; ++i) {
    Ref<TBenchYUV> image = New<TBenchYUV>();
    e->Images.push_back(image);
    e->Pool.push_back(TFrameRequest{image.Get(), kNoFrame, i});
  }
  return e;
}

// Answers any name with the same four bytes, so clip.mp4 need not exist on disk.
class TBytesSource : public TFileSource {
  KV_CLASS(TBytesSource)
  Ref<TStream> DoOpenStream(const String&) override {
    Ref<TMemoryStream> m = New<TMemoryStream>();
    const uint8_t b[4] = {0, 0, 0, 0};
    m->WriteData(TReadBuffer(b, 4), 4);
    // Writing left the position at the end; a reader has to start from the first byte.
    m->SetPosition(0);
    return m;
  }
};

TPoint SlideSize() { return TPoint{1920, 1080}; }

struct TVideoScene {
  Ref<TIniFile> Project;
  Ref<TGlmSlideHost> Host;
  Ref<TGlmSlide> Slide;
  TIniSection* FindSection(const String& Name) { return Project->FindSection(Name); }
};

void BM_TwoVideosOneClip(benchmark::State& State) {
  // The hooks are global, so they are saved here and put back at the end for the benchmarks that
  // follow.
  const TCreateFrameSourceHook savedSource = CreateFrameSourceHook;
  const TFrameSourceFilterHook savedFilter = FrameSourceFilterHook;
  const TCreateFrameExtractorHook savedExtractor = CreateFrameExtractorHook;
  CreateFrameSourceHook = &MakeSource;
  FrameSourceFilterHook = nullptr;
  CreateFrameExtractorHook = &MakeExtractor;
  {
    showwriter::ShowBuilder b;
    showwriter::IniNode& root = *b.AddSlide(60000).root;
    showwriter::IniNode& clip = b.AddVideoClip("Clip", "clip.mp4", 60000, 0);
    // Both objects get this same identifier, which is what makes them share one clip.
    const std::string guid = clip.FindKey("ClipGUID")->value();
    b.AddVideo(root, "A", "", 0).Set("ClipGUID", guid).Set("PosX", -50);
    b.AddVideo(root, "B", "", 0).Set("ClipGUID", guid).Set("PosX", 50);
    const std::string text = b.Project().ToText(false);
    TVideoScene scene;
    Ref<TMemoryStream> m = New<TMemoryStream>();
    m->WriteData(TReadBuffer(reinterpret_cast<const uint8_t*>(text.data()), text.size()), int32_t(text.size()));
    m->SetPosition(0);
    scene.Project = TIniFile::Create();
    scene.Project->LoadFromStream(m.Get());
    scene.Host = TGlmSlideHost::Create(TFileAccessor::Create(New<TBytesSource>().Get()).Detach(), true, String(),
                                       TSlideSizeCallBack::Of<&SlideSize>(),
                                       TFindSectionCallBack::Of<&TVideoScene::FindSection>(&scene));
    scene.Slide = TGlmSlide::Create(scene.Host.Get(), 0, nullptr);
    scene.Slide->NextEffectBegin = 60000;
    scene.Slide->SetSize(TFloatPoint{1920, 1080});
    TKeyFrameTimeBase tb;
    tb.SlideLength = 60000;
    scene.Slide->Props->Load(FindRootContainer(scene.Project->FindSection(u"Slide1")), tb);
    scene.Slide->CreateChildren();
    Ref<showtest::TRecordingDrawer> drawer = New<showtest::TRecordingDrawer>(TFloatPoint{1920, 1080});
    double t = 0;
    for (auto _ : State) {
      // Keeps the record from growing with the iterations and leaves just the last pass for the
      // check after the loop.
      drawer->Calls.clear();
      scene.Slide->SetTime(t, true);
      drawer->DrawItem(scene.Slide.Get());
      scene.Slide->Deactivate();
      // Starts over before 59000 ms, after about 3540 passes, so the time stays short of the 60000
      // ms end of slide and clip.
      t = t + kFrameMs < 59000 ? t + kFrameMs : 0;
    }
    // One recorded draw for each object in the last pass, tested outside the timed loop.
    if (drawer->Of("DrawVideoFrame").size() != 2) State.SkipWithError("the two videos did not draw their frame");
    // The slide goes before its host, and both while the project they were built from still
    // exists.
    scene.Slide = nullptr;
    scene.Host = nullptr;
  }
  CreateFrameSourceHook = savedSource;
  FrameSourceFilterHook = savedFilter;
  CreateFrameExtractorHook = savedExtractor;
}
BENCHMARK(BM_TwoVideosOneClip)->Name("VideoObject/TwoObjectsOneClip");

}  // namespace
