// One drawn frame of a slide with 200 animated objects, each with three key
// frames and two formula modifiers: SetTime (key frames, modifiers and the
// geometry of the whole tree) then Draw into a compositor that records the
// calls and draws nothing. A frame lasts about 15 ms on screen; the goal
// for this part of it is 1 ms. The counter "allocs_per_frame" counts the
// heap allocations of one frame (the frame path is meant to make none);
// it reads -1 in builds with AddressSanitizer, whose allocator is left alone.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

#include "bench/BenchInputs.h"
#include "foundation/ini/kvIni.h"
#include "graphics/pictures/SysImage.h"
#include "show/objects/kvGlmObjects4.h"
#include "showdata/loader/kvGlmFileAccessor2.h"
#include "showdata/loader/kvGlmUtils.h"
#include "tests/show/RecordingDrawer.h"
#include "tools/showwriter/swMedia.h"
#include "tools/showwriter/swShow.h"

#if defined(__SANITIZE_ADDRESS__)
#define SHOW_FRAME_COUNTS_ALLOCATIONS 0
#else
#define SHOW_FRAME_COUNTS_ALLOCATIONS 1
#endif

#if SHOW_FRAME_COUNTS_ALLOCATIONS
namespace {
// Counts calls from every thread. Relaxed order is enough because only the total matters and no
// other data is published through it.
std::atomic<int64_t> gAllocations{0};
}
// Replaces the global operator for the whole program, so allocations inside the show library are
// counted too. A size of 0 asks for 1 byte, so that a null result from malloc can only mean
// failure. Direct malloc calls and over-aligned allocations do not pass through here.
void* operator new(std::size_t Size) {
  gAllocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(Size ? Size : 1)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t Size) {
  gAllocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(Size ? Size : 1)) return p;
  throw std::bad_alloc();
}
// The memory comes from malloc, so all four forms of delete must give it back with free; the sized
// forms ignore the size.
void operator delete(void* P) noexcept { std::free(P); }
void operator delete[](void* P) noexcept { std::free(P); }
void operator delete(void* P, std::size_t) noexcept { std::free(P); }
void operator delete[](void* P, std::size_t) noexcept { std::free(P); }
#endif

namespace {

constexpr int kObjects = 200;
constexpr double kFrameMs = 15;
constexpr int kSlideMs = 8000;

// The drawn kind: one quad per object.
class TBenchBox : public TGlmObject {
  KV_CLASS(TBenchBox)
  void DrawContent(T3DDrawer* Drawer) override {
    // Makes exactly one drawer call per object, which the count at the end of BM_ShowFrame relies
    // on.
    TFillParams p;
    p.Opacity = GetOpacity();
    Drawer->DrawQuadAntialiased(Transform.Origin, CornerOffset, Transform.AxisU, Transform.AxisV, p);
  }
};

// Every known kind becomes a box, whatever its value; only pot_Unknown yields no object.
TGlmObject* MakeBox(uint8_t Kind, TGlmObject* Parent, TGlmObjectProps* Props) {
  return Kind == pot_Unknown ? nullptr : TGlmObject::Create<TBenchBox>(Parent, Props);
}

TPoint SlideSize() { return TPoint{1920, 1080}; }
TIniSection* NoSection(const String&) { return nullptr; }

// Project and Host must be set before LoadSceneSlide, which reads both and fills in Slide and
// Drawer. The scene holds all of them for as long as the benchmark runs.
struct TFrameScene {
  Ref<TIniFile> Project;
  Ref<TGlmSlideHost> Host;
  Ref<TGlmSlide> Slide;
  Ref<showtest::TRecordingDrawer> Drawer;
};
// The scene's slide made over its host from the project's first slide, and
// drawn once: the first frame runs the display-size pass.
void LoadSceneSlide(TFrameScene& f) {
  f.Slide = TGlmSlide::Create(f.Host.Get(), 0, nullptr);
  f.Slide->NextEffectBegin = kSlideMs;
  f.Slide->SetSize(TFloatPoint{1920, 1080});
  TKeyFrameTimeBase tb;
  tb.SlideLength = kSlideMs;
  // The properties are loaded before CreateChildren, which needs them to know what objects to
  // make. The time base gives the loader the slide's length.
  f.Slide->Props->Load(FindRootContainer(f.Project->FindSection(u"Slide1")), tb);
  f.Slide->CreateChildren();
  f.Drawer = New<showtest::TRecordingDrawer>(TFloatPoint{1920, 1080});
  f.Slide->SetTime(0, true);
  f.Slide->Draw(f.Drawer.Get());
}


TFrameScene MakeScene() {
  showwriter::ShowBuilder show;
  showwriter::ShowBuilder::Slide& s = show.AddSlide(kSlideMs);
  for (int i = 0; i < kObjects; ++i) {
    showwriter::IniNode& o = show.AddObject(*s.root, "Box" + std::to_string(i), "Box");
    o.Add("Size", "120,80").Add("FitMode", "None");
    for (int k = 0; k < 3; ++k) {
      // Key times are shifted by one millisecond per object, so the objects do not all cross a key
      // in the same frame. Object 5 has keys at 5, 3005 and 6005; the last key of all is at 6199,
      // inside the 8000 ms slide.
      showwriter::IniNode& kf = show.AddKeyPoint(o, "K" + std::to_string(k), k * 3000 + i);
      // The remainders keep both coordinates between -45 and 44. Object 20 at its second key gets
      // (140 + 13) % 90 - 45 = 18 across and 220 % 90 - 45 = -5 down.
      kf.Add("Position", std::to_string((i * 7 + k * 13) % 90 - 45) + "," + std::to_string((i * 11) % 90 - 45))
          .Add("Opacity", 50 + k * 20)
          .Add("Angle", k * 30 + i % 17)
          .Add("ScaleX", 80 + k * 10);
      // Both modifiers are added to each key frame, so the scene holds 600 key frames and 1200
      // formulas.
      kf.Object("Wobble", "Mod").Add("dst", "Pos.X").Add("fn", "value+Pos.T*4");
      kf.Object("Ease", "Mod").Add("dst", "Angle.T").Add("fn", "Angle.T*Angle.T");
    }
  }
  const std::string text = show.Project().ToText(false);
  TFrameScene f;
  f.Project = TIniFile::Create();
  f.Project->LoadFromStream(bench::StreamOf(bench::Bytes(text.begin(), text.end())).Get());
  // The hook is global. It has to be in place while LoadSceneSlide creates the children, and is
  // put back afterwards so that other scenes do not get boxes.
  const TCreateGlmObjectHook previous = CreateGlmObjectHook;
  CreateGlmObjectHook = &MakeBox;
  f.Host = TGlmSlideHost::Create(nullptr, false, String(), TSlideSizeCallBack::Of<&SlideSize>(),
                                 TFindSectionCallBack::Of<&NoSection>());
  LoadSceneSlide(f);
  CreateGlmObjectHook = previous;
  return f;
}

void BM_ShowFrame(benchmark::State& State) {
  TFrameScene f = MakeScene();
  double t = 0;
  int64_t frames = 0;
#if SHOW_FRAME_COUNTS_ALLOCATIONS
  int64_t allocations = 0;
#endif
  for (auto _ : State) {
    t += kFrameMs;
    // Subtracting the length keeps the remainder instead of restarting at 0: after 7995 comes
    // 8010, which becomes 10, so successive passes sample different times.
    if (t > kSlideMs) t -= kSlideMs;
    // Leaves only the current frame's calls in the record, and comes before the counter is read so
    // that clearing is not part of the counted span.
    f.Drawer->Calls.clear();
#if SHOW_FRAME_COUNTS_ALLOCATIONS
    const int64_t before = gAllocations.load(std::memory_order_relaxed);
#endif
    f.Slide->SetTime(t, true);
    f.Slide->Draw(f.Drawer.Get());
#if SHOW_FRAME_COUNTS_ALLOCATIONS
    // Only SetTime and Draw lie between the two readings, so allocations made by the benchmark
    // loop itself are left out.
    allocations += gAllocations.load(std::memory_order_relaxed) - before;
#endif
    ++frames;
  }
#if SHOW_FRAME_COUNTS_ALLOCATIONS
  State.counters["allocs_per_frame"] = frames ? double(allocations) / double(frames) : 0;
#else
  State.counters["allocs_per_frame"] = -1;
  (void)frames;
#endif
  // The record was cleared before each frame, so this checks the last frame alone.
  if (f.Drawer->Of("DrawQuadAntialiased").size() != size_t(kObjects))
    State.SkipWithError("not every object was drawn");
}
// The sprite sheet every image object plays, from memory.
class TBenchSheetSource : public TFileSource {
  KV_CLASS(TBenchSheetSource)
  showwriter::Bytes Sheet = showwriter::MakePng(showwriter::Picture::Solid(64, 32, showwriter::Rgba{200, 40, 40}));
  Ref<TStream> DoOpenStream(const String& Name) override {
    // Any other name gets no stream, so the scene never depends on a file on disk.
    if (Name != u"sheet.png") return nullptr;
    return bench::StreamOf(bench::Bytes(Sheet.begin(), Sheet.end()));
  }
};

TFrameScene MakeImageScene() {
  showwriter::ShowBuilder show;
  showwriter::ShowBuilder::Slide& s = show.AddSlide(kSlideMs);
  for (int i = 0; i < kObjects; ++i) {
    showwriter::IniNode& o = show.AddImage(*s.root, "Image" + std::to_string(i), "sheet.png");
    // Four columns and two rows divide the 64 x 32 sheet into eight cells of 16 x 16 pixels,
    // matching the AnimCount of 8.
    o.Add("FitMode", "None").Add("AnimEnable", 1).Add("AnimColumns", 4).Add("AnimRows", 2);
    o.Add("AnimCount", 8).Add("AnimInterval", "40,60").Add("AnimOffset", i);
    for (int k = 0; k < 3; ++k)
      show.AddKeyPoint(o, "K" + std::to_string(k), k * 3000 + i)
          .Add("Position", std::to_string((i * 7 + k * 13) % 90 - 45) + "," + std::to_string((i * 11) % 90 - 45))
          .Add("Angle", k * 30 + i % 17);
  }
  const std::string text = show.Project().ToText(false);
  TFrameScene f;
  f.Project = TIniFile::Create();
  f.Project->LoadFromStream(bench::StreamOf(bench::Bytes(text.begin(), text.end())).Get());
  const TCreateGlmObjectHook previous = CreateGlmObjectHook;
  // Starts from an empty hook, so that a box hook left by a caller cannot take part;
  // InitGlmObjects4 then sets up the library's own objects. At the end only CreateGlmObjectHook is
  // restored, while ImageFromBitmapHook stays set for the rest of the run.
  CreateGlmObjectHook = nullptr;
  InitGlmObjects4();
  ImageFromBitmapHook = ImageFromBitmap;
  Ref<TBenchSheetSource> source = New<TBenchSheetSource>();
  // Detach lets go of the accessor without releasing it, handing the reference over to the host;
  // the box scene has no accessor and passes null and false.
  f.Host = TGlmSlideHost::Create(TFileAccessor::Create(source.Get()).Detach(), true, String(),
                                 TSlideSizeCallBack::Of<&SlideSize>(), TFindSectionCallBack::Of<&NoSection>());
  LoadSceneSlide(f);
  CreateGlmObjectHook = previous;
  return f;
}

// 200 animated image objects: geometry, frame choice and drawing.
void BM_ShowFrameImages(benchmark::State& State) {
  TFrameScene f = MakeImageScene();
  double t = 0;
  for (auto _ : State) {
    t += kFrameMs;
    if (t > kSlideMs) t -= kSlideMs;
    f.Drawer->Calls.clear();
    f.Slide->SetTime(t, true);
    f.Slide->Draw(f.Drawer.Get());
  }
  // An image that fails to load or draw would make the frame look cheaper than it is, so a count
  // other than 200 invalidates the result.
  if (f.Drawer->Of("DrawImage").size() != size_t(kObjects)) State.SkipWithError("not every image was drawn");
}

const bool gRegistered = [] {
  benchmark::RegisterBenchmark("ShowFrame/200-objects", BM_ShowFrame)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("ShowFrame/200-objects-images", BM_ShowFrameImages)->Unit(benchmark::kMillisecond);
  return true;
}();

}  // namespace
