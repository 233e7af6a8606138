// One engine frame of a 1920 × 1080 show of two picture slides half-way
// through the dissolve between them: Paint (its events, the clock, the
// composition with the overlay and the draw, not presented) beside the
// compositor's DrawTransition of the same two slides called directly, as
// the transition pair does it. Both end with glFinish and take wall-clock
// time; the read-backs are compared once (±2). The ratio is the engine's
// own cost per frame.
#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

#include "bench/BenchGL.h"
#include "bench/BenchInputs.h"
#include "foundation/app/kvApplication.h"
#include "foundation/ini/kvIni.h"
#include "foundation/streams/kvStream.h"
#include "foundation/threads/kvTiming.h"
#include "player/engine/GlmRootItem.h"
#include "player/engine/kvGlmEngine2.h"
#include "player/engine/kvGlmSlideLoader2.h"
#include "showdata/loader/kvGlmFileAccessor2.h"
#include "showdata/loader/kvGlmSource2.h"
#include "tools/showwriter/swMedia.h"
#include "tools/showwriter/swShow.h"

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr const char* kPair = "Engine/DissolveFrame-1080p";

// The show's files by name.
class TBenchFiles : public TFileSource {
  KV_CLASS(TBenchFiles)
  std::map<String, showwriter::Bytes> Files;
  Ref<TStream> DoOpenStream(const String& Name) override {
    auto it = Files.find(Name);
    if (it == Files.end()) return nullptr;
    return bench::StreamOf(it->second);
  }
};

showwriter::Bytes Photo(bool Negative) {
  showwriter::Picture p;
  p.width = kWidth;
  p.height = kHeight;
  p.channels = 3;
  p.pixels = bench::PhotoPixels(kWidth, kHeight, 3);
  if (Negative)
    for (uint8_t& b : p.pixels) b = uint8_t(255 - b);
  return showwriter::MakePng(p);
}

// Two slides of a full-screen picture each, the second coming in with a
// one-second dissolve.
showwriter::ShowBuilder Show() {
  showwriter::ShowBuilder show;
  show.Main().Set("opt_scr_width", kWidth).Set("opt_scr_height", kHeight).Set("opt_pausewheninactive", 0);
  show.Effects().Set("time", 1000);
  show.AddEffectDefinition("Fade", "dissolve", 2, true);
  showwriter::ShowBuilder::Slide& first = show.AddSlide(3000, "quick");
  show.AddImage(*first.root, "Photo1", "one.png");
  showwriter::ShowBuilder::Slide& second = show.AddSlide(6000, "Fade");
  second.effect->Add("time", 1000);
  show.AddImage(*second.root, "Photo2", "two.png");
  return show;
}

// The scene the reference draws: the root's two slides through the
// compositor's transition, under the views the root gives them.
class TTransitionScene : public TDrawItem {
  KV_CLASS(TTransitionScene)
  TRootItem* Root = nullptr;
  void Draw(T3DDrawer* Drawer) override {
    TDrawItem* out = Root->Children[0];
    TDrawItem* in = Root->Children[1];
    Drawer->DrawTransition(out, in, Root->Effect, Root->ChildViewParams(out), Root->ChildViewParams(in).ViewSize);
  }
};

struct TEngineSide {
  bench::TOffscreenCompositor Device;
  Ref<TBenchFiles> Files = New<TBenchFiles>();
  Ref<TFileAccessor> Accessor;
  Ref<TGlmEngine> Engine;
  Ref<TTransitionScene> Scene = New<TTransitionScene>();

  void Make() {
    Device.Make(kPair, kWidth, kHeight);
    const showwriter::ShowBuilder show = Show();
    Files->Files[u"one.png"] = Photo(false);
    Files->Files[u"two.png"] = Photo(true);
    Accessor = TFileAccessor::Create(Files.Get());
    const std::string text = show.Project().ToText(false);
    Ref<TMemoryStream> m = New<TMemoryStream>();
    m->WriteData(TReadBuffer(reinterpret_cast<const uint8_t*>(text.data()), text.size()), int32_t(text.size()));
    m->SetPosition(0);
    Ref<TIniFile> project = TIniFile::Create();
    if (!project->LoadFromStream(m.Get())) bench::FailPair(kPair, "project not read");
    Engine = TGlmEngine::Create(Application, Device.Screen.Get(), true, false);
    Engine->DrawController->SetViewRect(TRect{0, 0, kWidth, kHeight});
    Engine->OpenShow(Accessor.Get(), project.Get(), true, false, 0);
    Engine->DrawController->Drawer->NoPresent = true;
    TSlideTiming t;
    Engine->Source->GetSlideTiming(1, t);
    if (!(t.InEffectDuration > 0)) bench::FailPair(kPair, "the second slide has no transition");
    Engine->SetPosition(int32_t(t.Start + t.InEffectDuration / 2));
    // The loader builds both slides on its worker; their device work and
    // the hand-over run on this thread.
    const int64_t until = GetTickMs() + 60000;
    while (!(Engine->Slides->Count >= 2 && Engine->SlidesCoverTime() && Engine->AllSlidesReady(true))) {
      if (GetTickMs() > until) bench::FailPair(kPair, "the slides were not built");
      Application->ProcessMessages();
      Engine->Paint(true);
      SleepMs(5);
    }
    Frame();
    if (!Engine->Root->InTransition) bench::FailPair(kPair, "the frame is not in the transition");
    Scene->Root = Engine->Root;
  }

  void Frame() {
    Engine->Paint(true);
    os::GL().Finish();
  }

  void Reference() {
    Engine->DrawController->Drawer->RenderItem(Scene.Get());
    os::GL().Finish();
  }
};

TEngineSide& Side() {
  static TEngineSide* side = [] {
    auto* s = new TEngineSide;
    s->Make();
    return s;
  }();
  return *side;
}

void Check() {
  TEngineSide& s = Side();
  s.Reference();
  const Ref<TSysBitmap> reference = s.Device.Read(kPair, kWidth, kHeight);
  std::vector<uint8_t> pixels;
  pixels.reserve(size_t(kWidth) * kHeight * 4);
  for (int y = 0; y < kHeight; ++y)
    pixels.insert(pixels.end(), reference->Rows[size_t(y)], reference->Rows[size_t(y)] + size_t(kWidth) * 4);
  s.Frame();
  bench::RequireBackBufferLike(kPair, s.Device.Screen.Get(), std::move(pixels), kWidth, kHeight);
}

[[maybe_unused]] const bool kRegistered = [] {
  bench::RegisterPair(
      kPair, Check,
      [](benchmark::State& State) {
        TEngineSide& s = Side();
        for (auto _ : State) s.Frame();
      },
      [](benchmark::State& State) {
        TEngineSide& s = Side();
        for (auto _ : State) s.Reference();
      },
      true);
  return true;
}();

}  // namespace
