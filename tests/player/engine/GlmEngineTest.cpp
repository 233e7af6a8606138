#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/runtime/kxExceptions.h"
#include "foundation/app/kxScreen.h"
#include "foundation/app/winApplication.h"
#include "graphics/bitmaps/SysBitmap.h"
#include "graphics/pictures/kvPictureBudget.h"
#include "graphics/pictures/kxLoadCallBack.h"
#include "foundation/threads/kvTiming.h"
#include "platform/kernel/osPictureBlocks.h"
#include "platform/kernel/time/osTime.h"
#include "playerbase/kvPictureJobs.h"
#include "playerbase/kvFrameInterpolation.h"
#include "player/engine/GlmRootItem.h"
#include "player/engine/GlmThirdSlide3.h"
#include "player/engine/kvGlmDialogs.h"
#include "player/engine/kvGlmEngine2.h"
#include "player/engine/kvGlmSlideLoader2.h"
#include "render3d/screen/Dev3DExt2.h"
#include "render3d/transitions/kvGlmTypes2.h"
#include "showdata/loader/kvGlmFileAccessor2.h"
#include "showdata/loader/kvGlmSource2.h"
#include "tests/common/LogCapture.h"
#include "tests/common/WaitHelpers.h"
#include "tests/player/ViewerEngineSupport.h"
#include "tests/player/engine/OverlayTestSkin.h"
#include "tests/render3d/TilingTestSupport.h"
#include "tests/show/ShowObjectsTestUtils.h"
#include "tests/common/AppTestUtils.h"

namespace {

// A time as whole milliseconds for the call log; times beyond 64 bits (the
// engine's "no time" sentinel) are written as such.
std::string WholeMs(double V) {
  if (!(std::fabs(V) < 9.2e18)) return V > 0 ? "max" : "min";
  return std::to_string(int64_t(V));
}

using showtest::TRecordingDrawer;
using showwriter::ShowBuilder;

// The soundtrack player of the tests: a manual clock, a ready flag, and the
// calls it received.
class TFakeSoundtrack : public TEngineSoundtrack {
  KV_CLASS(TFakeSoundtrack)
  static inline std::vector<TFakeSoundtrack*> Made;  // every one made, not owned
  static inline std::atomic<int> FreedCount{0};

  TGlmSource* Src = nullptr;  // one reference
  double Clock = 0;
  bool Ready = true;
  double SyncTime = -1;
  float Vol = 1;
  bool Playing = false;
  // How far the clock moves on when asked to play, before the engine reads
  // it (the real one plays on its own thread).
  double StartLead = 0;
  bool ThrowOnVolume = false;
  std::vector<std::string> Calls;

  static Ref<TEngineSoundtrack> Make(TGlmSource* Source) {
    Ref<TFakeSoundtrack> f = New<TFakeSoundtrack>();
    ::AddRef(Source);
    f->Src = Source;
    Made.push_back(f.Get());
    return f;
  }
  TGlmSource* GetSource() override { return Src; }
  void Start() override { Calls.push_back("Start"); }
  void SetPlaying(bool Value) override {
    if (Value && !Playing) Clock += StartLead;
    Playing = Value;
    Calls.push_back(Value ? "Play" : "Stop");
  }
  void SetPosition(double ShowTime, double ASyncTime) override {
    Calls.push_back("SetPosition " + WholeMs(ShowTime) + " " + WholeMs(ASyncTime));
    if (ShowTime >= 0) Clock = ShowTime;
    if (ASyncTime >= 0) SyncTime = ASyncTime;
  }
  void SetSyncTime(double Value) override {
    Calls.push_back("SetSyncTime " + WholeMs(Value));
    SyncTime = Value;
  }
  double GetPlayTime() override { return Clock; }
  double GetLastSyncTime() override { return SyncTime; }
  bool IsReady() override { return Ready; }
  float GetVolume() override {
    if (ThrowOnVolume) throw std::runtime_error("volume");
    return Vol;
  }
  void SetVolume(float Value) override { Vol = Value; }
  // The calls since the last look, then forgotten.
  std::vector<std::string> Take() {
    std::vector<std::string> r;
    r.swap(Calls);
    return r;
  }

 protected:
  void Dispose() override {
    ++FreedCount;
    for (auto& m : Made)
      if (m == this) m = nullptr;
    ::Release(Src);
    Src = nullptr;
    TEngineSoundtrack::Dispose();
  }
};

// Three slides at 0, 3000 and 6000 ms (cuts), 9000 ms in all.
ShowBuilder ThreeSlides() {
  ShowBuilder b;
  for (int i = 1; i <= 3; ++i) b.AddSlide(3000 * i, "quick");
  b.Main().Set("opt_pausewheninactive", 0).Set("opt_scr_width", 1920).Set("opt_scr_height", 1080);
  return b;
}

// What the engine posted to the application, in order.
struct TPosted {
  std::vector<int32_t> Ids;
  std::vector<std::vector<int32_t>> Ints;
  std::vector<String> Texts;
  int FirstFrames = 0;
  std::vector<std::vector<int32_t>> Positions;
  void FirstFrame(TObject*) { ++FirstFrames; }
  void Position(TObject*, int32_t P, int32_t L, bool E) { Positions.push_back({P, L, E ? 1 : 0}); }
  void Event(TObject*, TGlmEventData* D) {
    Ids.push_back(D->Id);
    Ints.push_back(D->Ints);
    auto* s = dynamic_cast<TStrValue*>(D->Obj);
    Texts.push_back(s ? s->Value : String());
  }
};

class GlmEngine : public ::testing::Test {
 protected:
  void SetUp() override {
    ApplicationFactory();
    ASSERT_NE(Application, nullptr);
    InitAppPostman();
    SavedFactory = CreateEngineSoundtrack;
    CreateEngineSoundtrack = &TFakeSoundtrack::Make;
    TFakeSoundtrack::Made.clear();
    Screen = tiling_test::RecordingScreen();
    Engine = TGlmEngine::Create(Application, Screen.Get(), true, false);
    Engine->DrawController->SetViewRect(TRect{0, 0, 1920, 1080});
    Drawer = New<TRecordingDrawer>(TFloatPoint{1920, 1080}).Detach();
    Engine->DrawController->Drawer = Drawer;
    Engine->OnFirstFrame = TEngineNotify::Of<&TPosted::FirstFrame>(&Posted);
    Engine->OnPosition = TEnginePositionEvent::Of<&TPosted::Position>(&Posted);
    Engine->OnEngineEvent = TEngineDataEvent::Of<&TPosted::Event>(&Posted);
    Accessor = TFileAccessor::Create(New<showtest::TMemoryFileSource>().Get());
  }
  void TearDown() override {
    Engine = nullptr;
    Screen = nullptr;
    CreateEngineSoundtrack = SavedFactory;
    apptest::FreeApplication();
  }

  void Open(const ShowBuilder& B, double Position = 0) {
    Ref<TIniFile> project = showtest::ParseProject(B);
    Engine->OpenShow(Accessor.Get(), project.Get(), true, false, Position);
    // The tests hand the slide sets over themselves: the worker stops.
    Engine->Loader->Terminate();
    Engine->Loader->WaitFor();
    Player()->Take();
  }
  TFakeSoundtrack* Player() const { return static_cast<TFakeSoundtrack*>(Engine->Player); }
  double Clock() const { return Engine->Loader->Timing->GetTime(); }

  // A set of the show's slides First..Last as the loader would hand it over.
  Ref<TSlidesCache> Snapshot(int32_t First, int32_t Last) {
    Ref<TSlidesCache> s = TSlidesCache::Create(Engine->Loader);
    std::vector<Ref<TDrawContainer>> made;
    for (int32_t i = First; i <= Last; ++i) {
      Ref<TDrawContainer> c = New<TDrawContainer>();
      c->Slide = TGlmSlide::Create(Host.Get(), i, nullptr);
      c->Slide->Size = TFloatPoint{1920, 1080};
      c->Timing = TTimingRef(static_cast<ITiming*>(Engine->Loader->Timing));
      Engine->Source->GetSlideTiming(i, c->SlideTiming);
      c->Index = i;
      made.push_back(c);
    }
    s->AddSlides(made, int32_t(made.size()), true);
    return s;
  }
  void GiveSlides(int32_t First = 0, int32_t Last = 2) {
    Ref<TSlidesCache> s = Snapshot(First, Last);
    Engine->SlidesReady(s.Get());
  }
  // Unpaused with every slide in use: the next frame activates.
  void Play() {
    GiveSlides();
    Engine->SetPauseEvent(false);
    Engine->Paint(false);
    ASSERT_TRUE(Engine->Active);
  }
  void FrameAt(double Raw) {
    Player()->Clock = Raw;
    Engine->Paint(false);
  }
  // Opens a show of one slide of Length ms ending in Mode ("opt_repeat")
  // and plays it from its start.
  void PlayOneSlide(int32_t Length, const char* Mode) {
    ShowBuilder b;
    b.AddSlide(Length, "quick");
    b.Main().Set("opt_pausewheninactive", 0).Set("opt_repeat", Mode);
    Posted = TPosted();
    Open(b);
    GiveSlides();  // the loader hands over three, past the end too
    Engine->SetPauseEvent(false);
    Engine->Paint(false);
    ASSERT_TRUE(Engine->Active);
  }
  // Delivers what was posted; answers how many of the position reports
  // that arrived told the end, each of them at Length.
  int EndReports(int32_t Length) {
    Deliver();
    int ended = 0;
    for (const auto& p : Posted.Positions)
      if (p[2] == 1) {
        ++ended;
        EXPECT_EQ(p, (std::vector<int32_t>{Length, Length, 1}));
      }
    return ended;
  }
  // Delivers what the engine posted so far.
  void Deliver() {
    Engine->PostToApp(kEngineScreenMode, std::vector<int32_t>{-7}, nullptr, false);
    ASSERT_TRUE(testwait::Eventually([&] {
      Application->ProcessMessages();
      return !Posted.Ints.empty() && Posted.Ints.back() == std::vector<int32_t>{-7};
    }));
    Posted.Ids.pop_back();
    Posted.Ints.pop_back();
    Posted.Texts.pop_back();
  }

  // A probe of kind P on each of the set's first Count slides.
  template <class P>
  std::vector<P*> ProbeSlides(TSlidesCache* Set, int32_t Count) {
    std::vector<P*> probes;
    for (int32_t i = 0; i < Count; ++i) {
      ProbeProps.push_back(New<TGlmObjectProps>());
      probes.push_back(TGlmObject::Create<P>(Set->Items[i]->Slide.Get(), ProbeProps.back().Get()));
    }
    return probes;
  }
  // Plays the three slides on a drawer of kind D in the controller's
  // place, their pictures handed to the picture jobs; answers the drawer.
  template <class D>
  D* PlayOnDrawer() {
    Open(ThreeSlides());
    Play();
    D* drawer = New<D>().Detach();
    FreeAndNil(Engine->DrawController->Drawer);
    Engine->DrawController->Drawer = Drawer = drawer;
    Engine->HandOffPictures();
    return drawer;
  }

  TEngineSoundtrackFactory SavedFactory = nullptr;
  Ref<T3DScreen> Screen;
  Ref<TGlmEngine> Engine;
  TRecordingDrawer* Drawer = nullptr;  // the controller's
  Ref<TFileAccessor> Accessor;
  Ref<TGlmSlideHost> Host = showtest::MakeTestHost();
  TPosted Posted;
  std::vector<Ref<TGlmObjectProps>> ProbeProps;  // of the objects AddProbe made
};

// An object that counts what the engine asks of its slide.
class TProbeObject : public TGlmObject {
  KV_CLASS(TProbeObject)
  int32_t Asked = 0;  // whether it is ready
  int32_t Prepared = 0;
  int32_t Made = 0;  // its device resources
  void CreateDeviceResources(T3DDrawer* Drawer) override {
    ++Made;
    TGlmObject::CreateDeviceResources(Drawer);
  }
  uint8_t GetReadyState(T3DDrawer* Drawer, double T) override {
    ++Asked;
    return TGlmObject::GetReadyState(Drawer, T);
  }
  void Prepare(T3DDrawer* Drawer, double T1, double T2) override {
    ++Prepared;
    TGlmObject::Prepare(Drawer, T1, T2);
  }
};

}  // namespace

// ---------------------------------------------------------------------------
// Opening and seeking

TEST_F(GlmEngine, OpenBuildsLoaderPlayerAndOverlay) {
  Open(ThreeSlides(), 4000);
  ASSERT_TRUE(Engine->Loader);
  ASSERT_TRUE(Engine->Player);
  ASSERT_TRUE(Engine->Overlay);
  EXPECT_EQ(Player()->Src, Engine->Source);
  EXPECT_FALSE(Player()->Playing);
  EXPECT_EQ(Clock(), 4000);
  EXPECT_EQ(Engine->TimeBase, 4000);
  EXPECT_EQ(Engine->LastPosition, -2147483647);
  Deliver();
  ASSERT_EQ(Posted.Ids.size(), 1u);
  EXPECT_EQ(Posted.Ids[0], kEngineScreenMode);
  EXPECT_EQ(Posted.Ints[0], (std::vector<int32_t>{1920, 1080, kScreenModeWindow}));
}

TEST_F(GlmEngine, SecondOpenHandsLoaderThenPlayerToTheReleaser) {
  Open(ThreeSlides());
  // The old objects stay alive through these references, so a new object
  // cannot take an old one's memory; each must end with this reference alone.
  Ref<TGlmSlideLoader> loader(Engine->Loader);
  Ref<TThirdSlide> overlay(Engine->Overlay);
  Ref<TFakeSoundtrack> first(Player());
  TFakeSoundtrack::FreedCount = 0;
  Open(ThreeSlides());
  EXPECT_NE(Engine->Loader, loader.Get());
  EXPECT_NE(Player(), first.Get());
  EXPECT_NE(Engine->Overlay, overlay.Get());
  EXPECT_EQ(overlay->RefCount(), 1) << "the engine freed the old overlay";
  ASSERT_TRUE(testwait::Eventually([&] { return loader->RefCount() == 1 && first->RefCount() == 1; }))
      << "the releaser let go of the old loader and player";
  EXPECT_EQ(TFakeSoundtrack::FreedCount.load(), 0);
  first = nullptr;
  EXPECT_EQ(TFakeSoundtrack::FreedCount.load(), 1);
}

TEST_F(GlmEngine, TheDecodeBoundHoldsWhileItPlaysAndIsPutBackAtItsStop) {
  // The process-wide bound is the engine's only while it plays: whatever
  // decodes pictures after it (another engine, a tool, a benchmark) finds
  // the bound it had before.
  const TPoint outside{123, 45};
  const TPoint saved = SetPictureDecodeBound(outside);
  Open(ThreeSlides());
  const TPoint shown = PictureDecodeBound();
  // The show's 1920 x 1080, or the screen where larger.
  EXPECT_GE(shown.X, 1920);
  EXPECT_GE(shown.Y, 1080);
  Open(ThreeSlides());  // a second show keeps the first one's "before"
  EXPECT_EQ(PictureDecodeBound(), shown);
  Engine->Stop();
  EXPECT_EQ(PictureDecodeBound(), outside);
  SetPictureDecodeBound(TPoint{7, 7});
  Engine->Stop();  // a second stop (the engine's end) changes nothing
  EXPECT_EQ(PictureDecodeBound(), (TPoint{7, 7}));
  SetPictureDecodeBound(saved);
}

TEST_F(GlmEngine, SeeksCarryTheirSerial) {
  Open(ThreeSlides());
  Engine->SetPosition(-5);
  EXPECT_EQ(Engine->RequestSerial, 0);
  Engine->SetPosition(1000);
  Engine->SetPosition(2000);
  EXPECT_EQ(Engine->CurrentSerial, 2);
  EXPECT_EQ(Engine->RequestSerial, 2);
  EXPECT_EQ(Engine->Pending, nullptr);
  EXPECT_EQ(Clock(), 2000);
  Engine->Paint(false);
  Deliver();
  ASSERT_EQ(Posted.Positions.size(), 1u);
  EXPECT_EQ(Posted.Positions[0], (std::vector<int32_t>{2000, 9000, 0}));
}

TEST_F(GlmEngine, SeekWhilePlayingDeactivatesUntilSlidesAndPlayerAreReady) {
  Open(ThreeSlides());
  Play();
  Engine->SetPosition(5000);
  EXPECT_FALSE(Engine->Active);
  EXPECT_EQ(Clock(), 5000);
  // The set in use does not reach 5000 before slide 2 comes.
  Engine->Slides->Clear();
  GiveSlides(0, 1);
  Engine->Paint(false);
  EXPECT_FALSE(Engine->Active);
  GiveSlides(0, 2);
  Player()->Ready = false;
  Engine->Paint(false);
  EXPECT_FALSE(Engine->Active);
  Player()->Ready = true;
  Engine->Paint(false);
  EXPECT_TRUE(Engine->Active);
}

TEST_F(GlmEngine, ScreenModes) {
  const struct {
    const char* Full;  // nullptr: absent
    const char* WithoutBorder;
    bool Size;
    int32_t Mode;
  } cases[] = {{nullptr, "0", true, kScreenModeFull},  {"1", "0", true, kScreenModeFull},
               {"0", "0", true, kScreenModeWindow},    {"0", nullptr, true, kScreenModeBorderless},
               {"2", "0", true, kScreenModeBorderless}, {"0", "0", false, kScreenModeWindow}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.Full ? c.Full : "-") + " " + (c.WithoutBorder ? c.WithoutBorder : "-"));
    ShowBuilder b = ThreeSlides();
    auto& keys = b.Main().children();
    std::erase_if(keys, [](const std::unique_ptr<showwriter::IniNode>& n) {
      for (const char* k : {"opt_scr_full", "opt_withoutborder", "opt_scr_width", "opt_scr_height"})
        if (n->name() == k) return true;
      return false;
    });
    if (c.Full) b.Main().Set("opt_scr_full", c.Full);
    if (c.WithoutBorder) b.Main().Set("opt_withoutborder", c.WithoutBorder);
    if (c.Size) b.Main().Set("opt_scr_width", 800).Set("opt_scr_height", 600);
    Ref<TIniFile> project = showtest::ParseProject(b);
    Ref<TGlmSource> src = TGlmSource::Create(Accessor.Get(), project.Get(), false);
    TGlmSource* saved = Engine->Source;
    Engine->Source = src.Get();
    TPoint size{333, 222};
    EXPECT_EQ(Engine->GetScreenMode(size), c.Mode);
    Engine->Source = saved;
    if (c.Mode == kScreenModeFull) {
      const os::POINT p = GetScreen()->GetScreenSize();
      EXPECT_EQ(size, (TPoint{p.x, p.y}));
    } else {
      EXPECT_EQ(size, (c.Size ? TPoint{800, 600} : TPoint{333, 222}));
    }
  }
}

// ---------------------------------------------------------------------------
// Activation

TEST_F(GlmEngine, ActivationKeepsTheClockAndSwitchesTheLoadMode) {
  Open(ThreeSlides(), 1500);
  GiveSlides();
  Player()->SyncTime = 9000;  // the barrier's time already: no SetSyncTime
  Player()->Clock = 1500;
  Engine->SetPauseEvent(false);
  Engine->Paint(false);
  ASSERT_TRUE(Engine->Active);
  EXPECT_EQ(Player()->Take(), (std::vector<std::string>{"Play"}));
  EXPECT_EQ(LoadCallBackMode.load(), 2);
  EXPECT_EQ(Engine->GetCurrentTime(), 1500);
  Player()->Clock = 1600;
  EXPECT_EQ(Engine->GetCurrentTime(), 1600);
  Engine->SetPauseEvent(true);
  Engine->Paint(false);
  EXPECT_FALSE(Engine->Active);
  EXPECT_TRUE(Engine->Interpolator->Hold);
  EXPECT_EQ(Engine->TimeBase, Clock());
  EXPECT_EQ(LoadCallBackMode.load(), 0);
  EXPECT_EQ(Player()->Take(), (std::vector<std::string>{"Stop"}));
}

TEST_F(GlmEngine, ConditionsStopAtTheFirstThatFails) {
  Open(ThreeSlides(), 1500);
  Player()->Clock = 10;  // differs from the clock: IsMusicReady would reposition
  Engine->Paint(false);  // paused
  EXPECT_TRUE(Player()->Take().empty());
  Engine->SetPauseEvent(false);
  Engine->Paint(false);  // no slides yet
  EXPECT_TRUE(Player()->Take().empty());
  GiveSlides();
  Engine->Paint(false);
  EXPECT_EQ(Player()->Take(), (std::vector<std::string>{"SetPosition 1500 9000", "Play"}));
}

// ---------------------------------------------------------------------------
// Pause points, loops and the end

TEST_F(GlmEngine, PausePoint) {
  for (const char* repeat : {"stop", "repeat"}) {
    SCOPED_TRACE(repeat);
    ShowBuilder b = ThreeSlides();
    b.slides()[0].section->Set("Pers_EndAction", "pause");
    b.Main().Set("opt_repeat", repeat);
    Open(b);
    Play();
    Player()->Take();
    FrameAt(3100);
    EXPECT_FALSE(Engine->Active);
    EXPECT_TRUE(Engine->StoppedAtPause);
    EXPECT_EQ(Clock(), 3000);
    EXPECT_EQ(Engine->TimeBase, 3000);
    // The next pause point: none in a show that stops, the first slide
    // of the next pass in one that repeats.
    const bool stops = std::string(repeat) == "stop";
    const double next = stops ? 9000 : 12000;
    EXPECT_EQ(Engine->Barrier.Set, !stops);
    EXPECT_EQ(Engine->Barrier.Time, next);
    const std::vector<std::string> calls = Player()->Take();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back(), "SetPosition 3000 " + std::to_string(int64_t(next)));
    Engine->Paint(false);
    EXPECT_FALSE(Engine->Active);
    Engine->StoppedAtPause = false;
    Engine->Paint(false);
    EXPECT_TRUE(Engine->Active);
    Engine->SetPauseEvent(true);
    Engine->Paint(false);
  }
}

TEST_F(GlmEngine, LoopJumpsBackEveryTime) {
  ShowBuilder b = ThreeSlides();
  b.slides()[1].section->Set("Pers_EndAction", "loop");
  b.Main().Set("opt_repeat", "repeat");
  Open(b);
  Play();
  ASSERT_TRUE(Engine->Barrier.Set);
  EXPECT_EQ(Engine->Barrier.Time, 6000);
  EXPECT_EQ(Engine->Barrier.LoopLength, 3000);
  FrameAt(6100);
  EXPECT_EQ(Clock(), 3100);
  EXPECT_FALSE(Engine->StoppedAtPause);
  Engine->Paint(false);
  EXPECT_TRUE(Engine->Active);
  FrameAt(6050);
  EXPECT_EQ(Clock(), 3050);
}

TEST_F(GlmEngine, LoopWithoutOwnTimeStopsLikeAPause) {
  ShowBuilder b = ThreeSlides();
  b.slides()[1].section->Set("Pers_EndAction", "loop");
  Open(b);
  Engine->Barrier.LoopLength = 0;  // a damaged project's loop
  Play();
  FrameAt(6100);
  EXPECT_TRUE(Engine->StoppedAtPause);
  EXPECT_EQ(Clock(), 6000);
}

TEST_F(GlmEngine, StopAtTheEndReportsOnce) {
  ShowBuilder b = ThreeSlides();
  b.Main().Set("opt_repeat", "stop");
  Open(b);
  Play();
  FrameAt(9500);
  EXPECT_EQ(Clock(), 9000);
  FrameAt(9700);
  EXPECT_LE(Clock(), 9000);
  EXPECT_EQ(EndReports(9000), 1);
}

// The soundtrack's clock stops at its synchronisation time, the length of a
// show that stops: the show's clock stands at the length for good. Whatever
// the length, that is the end: "close" and "stop" report it once and stop
// playing, "repeat" plays on past it.
TEST_F(GlmEngine, TheClockStandingAtTheLengthIsTheEnd) {
  for (int32_t length : {300, 500, 1500, 3000}) {
    for (const char* mode : {"close", "stop", "repeat"}) {
      SCOPED_TRACE(std::to_string(length) + " ms, " + mode);
      ASSERT_NO_FATAL_FAILURE(PlayOneSlide(length, mode));
      const bool repeats = std::string(mode) == "repeat";
      EXPECT_EQ(Player()->SyncTime, repeats ? kNoBarrierTime : double(length));
      for (int i = 0; i < 3; ++i) FrameAt(length);
      EXPECT_EQ(Engine->Active, repeats);
      EXPECT_EQ(EndReports(length), repeats ? 0 : 1);
      if (repeats) {
        FrameAt(length + 100);
        EXPECT_EQ(Clock(), length + 100);
      }
      Engine->SetPauseEvent(true);
    }
  }
}

// Asked to play, the soundtrack may move on before the engine reads its
// time, at the start and again after a pause. The show's clock still
// follows it to the length, where the soundtrack's clock stops: the end.
TEST_F(GlmEngine, ASoundtrackMovingOnAsItStartsStillReachesTheEnd) {
  ShowBuilder b;
  b.AddSlide(300, "quick");
  b.Main().Set("opt_pausewheninactive", 0).Set("opt_repeat", "close");
  Open(b);
  GiveSlides();
  Player()->StartLead = 3;
  Engine->SetPauseEvent(false);
  Engine->Paint(false);
  ASSERT_TRUE(Engine->Active);
  FrameAt(100);
  Engine->SetPauseEvent(true);
  Engine->Paint(false);
  ASSERT_FALSE(Engine->Active);
  Engine->SetPauseEvent(false);
  Engine->Paint(false);
  ASSERT_TRUE(Engine->Active);
  for (int i = 0; i < 3; ++i) FrameAt(300);
  EXPECT_EQ(Clock(), 300);
  EXPECT_FALSE(Engine->Active);
  EXPECT_EQ(EndReports(300), 1);
}

// A request made after the end was posted and before it was delivered
// (a start-up seek, say) makes the report stale, and the receiver drops it:
// the end is reported again under the request's serial, at once when the
// request keeps the clock at the end, after playing again when it does not.
TEST_F(GlmEngine, AnEndMadeStaleByARequestIsReportedAgain) {
  for (int32_t target : {300, 0}) {
    SCOPED_TRACE(target);
    ASSERT_NO_FATAL_FAILURE(PlayOneSlide(300, "close"));
    FrameAt(300);
    ASSERT_TRUE(Engine->EndReported);
    Engine->SetPosition(target);
    Deliver();
    for (const auto& p : Posted.Positions) EXPECT_EQ(p[2], 0) << "the stale report is dropped";
    for (int t : {0, 0, 150, 300, 300}) FrameAt(target == 0 ? t : 300);
    EXPECT_EQ(EndReports(300), 1);
    EXPECT_FALSE(Engine->Active);
    Engine->SetPauseEvent(true);
  }
}

TEST_F(GlmEngine, RepeatRunsOn) {
  ShowBuilder b = ThreeSlides();
  b.Main().Set("opt_repeat", "repeat");
  Open(b);
  Play();
  FrameAt(9500);
  EXPECT_EQ(Clock(), 9500);
  EXPECT_TRUE(Engine->Active);
}

// A repeating show of one slide holding a clip: the clip keeps the frames
// coming without rest, at times the display sets, so each pass's copy of
// the slide starts somewhere between two frames. The first frame of every
// pass shows the copy at its start (where its clip shows its first frame),
// whatever the phase; after a seek the slide shows at the time sought.
TEST_F(GlmEngine, EveryPassOfAOneSlideShowIsFirstShownAtItsStart) {
  PlayOneSlide(1000, "repeat");
  // The copies of passes First..First + 2, as the loader hands them over.
  auto handOver = [&](int32_t First) {
    Ref<TSlidesCache> set = Snapshot(First, First + 2);
    for (int32_t i = 0; i < 3; ++i) set->Items[i]->Slide->Start = set->Items[i]->SlideTiming.Start;
    Engine->SlidesReady(set.Get());
  };
  // The time into its slide of the slide on screen, when it is one not on
  // screen in the frame before (-1 otherwise).
  TDrawItem* before = nullptr;
  auto newSlideTime = [&]() {
    TDrawItem* shown = Engine->Root->Children[0];
    auto* slide = dynamic_cast<TGlmSlide*>(shown);
    const bool isNew = shown != before;
    before = shown;
    return isNew && slide ? slide->RelativeTime : -1.0;
  };
  // Frames 23 ms apart over 54 passes: every phase of a frame to a start.
  std::vector<std::string> late;
  int32_t first = -1;
  int passes = 0;
  for (double t = 0; t < 54000; t += 23) {
    if (int32_t(t / 1000) != first) handOver(first = int32_t(t / 1000));
    FrameAt(t);
    const double in = newSlideTime();
    if (in < 0) continue;
    ++passes;
    if (in != 0) late.push_back("pass " + std::to_string(first) + " at " + std::to_string(int(in)) + " ms");
  }
  EXPECT_EQ(passes, 54);
  EXPECT_TRUE(late.empty()) << ::testing::PrintToString(late);
  // A seek into a slide shows it at the time sought.
  Engine->SetPosition(57500);
  handOver(57);
  FrameAt(57500);
  EXPECT_EQ(newSlideTime(), 500);
}

TEST_F(GlmEngine, PositionReportsAreThrottled) {
  const struct {
    double Second;
    size_t Reports;
  } cases[] = {{15, 1}, {25, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Second);
    Open(ThreeSlides());
    Play();
    Deliver();
    Posted.Positions.clear();
    Engine->LastPosition = -2147483647;
    FrameAt(0);
    FrameAt(c.Second);
    Deliver();
    EXPECT_EQ(Posted.Positions.size(), c.Reports);
    if (c.Reports == 2) {
      EXPECT_EQ(Posted.Positions[1][0], 25);
    }
    Engine->SetPauseEvent(true);
    Engine->Paint(false);
  }
}

// ---------------------------------------------------------------------------
// Slide programs

TEST_F(GlmEngine, SlideProgramRunsOncePerPass) {
  ShowBuilder b = ThreeSlides();
  b.slides()[1].section->Set("Pers_RunApp", 1).Set("RunAppFN", "tool.sh");
  Open(b);
  Play();
  FrameAt(3000);
  FrameAt(3002);
  FrameAt(3500);
  Deliver();
  auto programs = [&] {
    int n = 0;
    for (size_t i = 0; i < Posted.Ids.size(); ++i)
      if (Posted.Ids[i] == kEngineAction) {
        ++n;
        EXPECT_EQ(Posted.Ints[i], (std::vector<int32_t>{akRunApp, 0}));
        EXPECT_EQ(Posted.Texts[i], u"tool.sh");
      }
    return n;
  };
  EXPECT_EQ(programs(), 1);
  Engine->SetPosition(3000);
  Engine->Paint(false);
  ASSERT_TRUE(Engine->Active);
  FrameAt(3100);
  Deliver();
  EXPECT_EQ(programs(), 2);
}

TEST_F(GlmEngine, SlideActionsOffMeansNoBarrierNoProgram) {
  ShowBuilder b = ThreeSlides();
  b.slides()[0].section->Set("Pers_EndAction", "pause");
  b.slides()[1].section->Set("Pers_RunApp", 1).Set("RunAppFN", "tool.sh");
  Engine->SlideActions = false;
  Open(b);
  EXPECT_FALSE(Engine->Barrier.Set);
  Play();
  FrameAt(3500);
  EXPECT_TRUE(Engine->Active);
  FrameAt(9900);
  EXPECT_EQ(Clock(), 9000) << "the end is still enforced";
  Deliver();
  for (int32_t id : Posted.Ids) EXPECT_NE(id, kEngineAction);
}

// ---------------------------------------------------------------------------
// Drawing

TEST_F(GlmEngine, UncoveredTimeDrawsTheOldSlidesFrozen) {
  Open(ThreeSlides());
  GiveSlides(0, 0);
  Engine->Paint(true);
  EXPECT_EQ(Engine->LastCoveredTime, 0);
  Engine->SetPosition(7000);
  Drawer->Calls.clear();
  Engine->Paint(true);
  ASSERT_FALSE(Drawer->DrawnItems().empty());
  EXPECT_EQ(Drawer->DrawnItems()[0], Engine->Root);
  EXPECT_EQ(Engine->Root->SceneTime, 0) << "slide 0 at the last covered time";
  EXPECT_EQ(Engine->Root->TimeShift, 0);
  EXPECT_EQ(Engine->LastCoveredTime, 0);
}

// One animator frame at the raw clock time: answers whether it drew.
bool AnimatorFrameAt(TGlmEngine* Engine, TRecordingDrawer* Drawer, double& Clock, double Raw) {
  Clock = Raw;
  Drawer->Calls.clear();
  if (!Engine->PrepareFrame()) {
    EXPECT_TRUE(Drawer->DrawnItems().empty()) << Raw << ": an idle frame draws nothing";
    return false;
  }
  Engine->Paint(false);
  EXPECT_FALSE(Drawer->DrawnItems().empty()) << Raw;
  return !Drawer->DrawnItems().empty() && Drawer->DrawnItems()[0] == Engine->Root;
}

TEST_F(GlmEngine, AStillSlideIsDrawnABoundedNumberOfTimesAnExposeAlways) {
  Open(ThreeSlides());
  Play();
  // A simulated second of slide 0 at 60 frames a second.
  int drawn = 0;
  for (int i = 0; i < 60; ++i) drawn += AnimatorFrameAt(Engine.Get(), Drawer, Player()->Clock, 100 + i * 1000.0 / 60);
  EXPECT_LE(drawn, 5) << "the first frames settle, then the slide rests";
  EXPECT_TRUE(Engine->Active);
  // A paint the animator did not ask for (an expose) draws the frame.
  Drawer->Calls.clear();
  Engine->Paint(true);
  ASSERT_FALSE(Drawer->DrawnItems().empty());
  EXPECT_EQ(Drawer->DrawnItems()[0], Engine->Root);
  drawn = 0;
  for (int i = 0; i < 60; ++i) drawn += AnimatorFrameAt(Engine.Get(), Drawer, Player()->Clock, 1100 + i * 1000.0 / 60);
  EXPECT_LE(drawn, 5);
  // The change to slide 1 is drawn in the frame that shows it.
  for (double t = 2900; t < 3600; t += 1000.0 / 60) {
    TDrawItem* before = Engine->Root->Children.empty() ? nullptr : Engine->Root->Children[0];
    const bool frameDrawn = AnimatorFrameAt(Engine.Get(), Drawer, Player()->Clock, t);
    if (Engine->Root->Children[0] != before) {
      EXPECT_TRUE(frameDrawn) << t;
    }
  }
  EXPECT_EQ(Engine->Root->Children[0], Engine->Slides->Get(1)->Slide.Get());
}

// The frames that settle after a change would be the frame before them: it
// is presented again instead of drawn, and drawn where the screen no longer
// holds it.
TEST_F(GlmEngine, SettlingFramesPresentTheLastFrameAgain) {
  Open(ThreeSlides());
  Play();
  double& clock = Player()->Clock;
  for (int i = 0; i < 30; ++i) AnimatorFrameAt(Engine.Get(), Drawer, clock, 100 + i * 1000.0 / 60);
  for (const bool held : {true, false}) {
    SCOPED_TRACE(held ? "held by the screen" : "drawn over");
    Drawer->PresentsAgain = held;
    Drawer->Calls.clear();
    Engine->Paint(true);
    ASSERT_FALSE(Drawer->DrawnItems().empty()) << "the change is drawn";
    int drawn = 0, again = 0;
    for (int i = 0; i < 10; ++i) {
      Drawer->Calls.clear();
      if (!Engine->PrepareFrame()) continue;
      Engine->Paint(false);
      drawn += !Drawer->DrawnItems().empty();
      again += !Drawer->Of("PresentAgain").empty();
    }
    EXPECT_EQ(drawn, held ? 0 : 4);
    EXPECT_EQ(again, held ? 4 : 0);
  }
  Drawer->PresentsAgain = false;
}

// Animator frames at 60 a second from From until one draws nothing; answers
// its time (0 when every frame drew).
double FirstIdleFrame(TGlmEngine* Engine, TRecordingDrawer* Drawer, double& Clock, double From) {
  for (int i = 0; i < 30; ++i) {
    const double t = From + i * 1000.0 / 60;
    if (!AnimatorFrameAt(Engine, Drawer, Clock, t)) return t;
  }
  return 0;
}

TEST_F(GlmEngine, AnUnchangedFrameRestsUntilTheNextKeyFrameSlideOrMessage) {
  Open(ThreeSlides());
  Ref<TSlidesCache> set = Snapshot(0, 2);
  for (int32_t i = 0; i < 3; ++i) set->Items[i]->Slide->Start = set->Items[i]->SlideTiming.Start;
  // Slide 0 has a key frame 1500 ms in.
  set->Items[0]->Slide->Props->AddKeyFrame()->Time = 1500;
  Engine->SlidesReady(set.Get());
  Engine->SetPauseEvent(false);
  Engine->Paint(false);
  ASSERT_TRUE(Engine->Active);
  double& clock = Player()->Clock;
  double t = FirstIdleFrame(Engine.Get(), Drawer, clock, 100);
  ASSERT_GT(t, 0);
  EXPECT_EQ(Engine->RestMs, uint32_t(std::ceil(1500 - t))) << "until the key frame";
  // The wait ends on the key frame's millisecond: a move that starts there
  // shows only after it, so the next frame comes at once, not at slide 1.
  EXPECT_FALSE(AnimatorFrameAt(Engine.Get(), Drawer, clock, 1500));
  EXPECT_EQ(Engine->RestMs, 0u);
  EXPECT_FALSE(AnimatorFrameAt(Engine.Get(), Drawer, clock, 1600));
  EXPECT_EQ(Engine->RestMs, 1400u) << "until slide 1 starts";
  // The wait ends on the millisecond of the change, and the clock may read
  // exactly the slide's start there: the change is still due, not the one
  // after it (a rest until slide 2 would leave slide 0 up for seconds).
  EXPECT_EQ(Engine->NextChangeTime(3000), 3000);
  EXPECT_EQ(Engine->NextChangeTime(3000.5), 6000);
  // At slide 1 the frame changes; once it rests, it waits for slide 2.
  t = FirstIdleFrame(Engine.Get(), Drawer, clock, 3000);
  ASSERT_GT(t, 3000);
  EXPECT_EQ(Engine->RestMs, uint32_t(std::ceil(6000 - t)));
  // Paused, nothing moves until a message comes.
  Engine->SetPauseEvent(true);
  t = FirstIdleFrame(Engine.Get(), Drawer, clock, 3500);
  ASSERT_GT(t, 0);
  EXPECT_EQ(Engine->RestMs, TGlmEngine::kRestUntilMessage);
}

// A show that ends by itself holds its last slide at its end. The slides
// its window holds past the end (the first ones again) are never played:
// not drawn (the next one starts right at the end), not asked whether they
// are ready, not prepared; a video on one would share the decoder of the
// last slide's own and pull it away from its last frame.
TEST_F(GlmEngine, SlidesPastTheEndOfAShowThatEndsAreLeftAlone) {
  for (const char* mode : {"stop", "close"}) {
    SCOPED_TRACE(mode);
    ShowBuilder b;
    b.AddSlide(1000, "quick");
    b.Main().Set("opt_pausewheninactive", 0).Set("opt_repeat", mode);
    Open(b);
    Ref<TSlidesCache> set = Snapshot(0, 2);  // 1 and 2 start at 1000 and 2000
    const std::vector<TProbeObject*> probes = ProbeSlides<TProbeObject>(set.Get(), 3);
    Engine->SlidesReady(set.Get());
    for (int32_t i = 0; i < 3; ++i) Engine->PrepareSlide(nullptr, Engine->Slides->Get(i));
    Engine->SetPauseEvent(false);
    Engine->Paint(false);
    ASSERT_TRUE(Engine->Active);
    for (double t : {500.0, 1000.0, 1000.0, 1200.0, 1500.0}) FrameAt(t);
    EXPECT_FALSE(Engine->Active);
    EXPECT_EQ(Engine->Root->Children[0], Engine->Slides->Get(0)->Slide.Get()) << "the last slide shows";
    EXPECT_GT(probes[0]->Prepared, 0);
    for (int32_t i = 1; i < 3; ++i) {
      EXPECT_EQ(probes[i]->Asked, 0) << i;
      EXPECT_EQ(probes[i]->Prepared, 0) << i;
    }
    Engine->SetPauseEvent(true);
  }
}

TEST_F(GlmEngine, AShowFrozenAtItsEndRestsUntilAMessage) {
  PlayOneSlide(1000, "stop");
  ASSERT_GT(FirstIdleFrame(Engine.Get(), Drawer, Player()->Clock, 1200), 0);
  EXPECT_FALSE(Engine->Active);
  EXPECT_EQ(Engine->RestMs, TGlmEngine::kRestUntilMessage);
}

TEST_F(GlmEngine, ATransitionDrawsEveryFrame) {
  Open(ThreeSlides());
  Ref<TSlidesCache> set = Snapshot(0, 2);
  const TSlideTiming timings[] = {{0, 3000, 0, 500}, {3000, 6000, 500, 0}, {6000, 9000, 0, 0}};
  for (int32_t i = 0; i < 3; ++i) set->Items[i]->SlideTiming = timings[i];
  TDrawContainer* incoming = set->Items[1];
  incoming->Slide->EffectFilter = TGlmFilter::Create();
  incoming->Slide->EffectFilter->Duration = 500;
  incoming->Slide->EffectFilter->Effect = TGlmEffect::Create(1).Detach();
  incoming->EffectFilter = incoming->Slide->EffectFilter.Get();
  Engine->SlidesReady(set.Get());
  Engine->SetPauseEvent(false);
  Engine->Paint(false);
  ASSERT_TRUE(Engine->Active);
  // Every frame of the transition is drawn, at 60 frames a second.
  int drawn = 0;
  int frames = 0;
  for (double t = 1000; t < 4000; t += 1000.0 / 60) {
    const bool frameDrawn = AnimatorFrameAt(Engine.Get(), Drawer, Player()->Clock, t);
    if (!Engine->Root->InTransition) continue;
    ++frames;
    drawn += frameDrawn;
  }
  EXPECT_GE(frames, 25);
  EXPECT_EQ(drawn, frames);
}

// Slides 1 and 2 enter with cross-fades of 500 ms. A frame that rests long
// enough before a transition draws the coming one once off screen (the
// drawer's warm-up: DrawTransition outside any frame the engine draws),
// once for its kind; a short rest leaves it to the transition.
TEST_F(GlmEngine, ARestBeforeATransitionDrawsItsKindOnceAhead) {
  Open(ThreeSlides());
  Ref<TSlidesCache> set = Snapshot(0, 2);
  const TSlideTiming timings[] = {{0, 3000, 0, 500}, {3000, 6000, 500, 500}, {6000, 9000, 500, 0}};
  for (int32_t i = 0; i < 3; ++i) set->Items[i]->SlideTiming = timings[i];
  for (int32_t i = 1; i < 3; ++i) {
    TDrawContainer* c = set->Items[i];
    c->Slide->EffectFilter = TGlmFilter::Create();
    c->Slide->EffectFilter->Duration = 500;
    c->Slide->EffectFilter->Effect = TGlmEffect::Create(1).Detach();
    c->EffectFilter = c->Slide->EffectFilter.Get();
  }
  TDrawItem* slide1 = set->Items[1]->Slide.Get();
  TDrawItem* slide2 = set->Items[2]->Slide.Get();
  TGlmFilter* fade2 = set->Items[2]->EffectFilter;
  Engine->SlidesReady(set.Get());
  Engine->SetPauseEvent(false);
  Engine->Paint(false);
  ASSERT_TRUE(Engine->Active);
  double& clock = Player()->Clock;
  // The idle frames' warm-ups from From on, until Until: the frame's time,
  // its rest after the warm-up and the call.
  struct TWarmUp {
    double Time;
    uint32_t Rest;
    showtest::TDrawCall Call;
  };
  auto warmUps = [&](double From, double Until) {
    std::vector<TWarmUp> r;
    for (double t = From; t < Until; t += 1000.0 / 60)
      if (!AnimatorFrameAt(Engine.Get(), Drawer, clock, t))
        for (const showtest::TDrawCall* c : Drawer->Of("DrawTransition")) r.push_back({t, Engine->RestMs, *c});
    return r;
  };
  EXPECT_TRUE(warmUps(2780, 3000).empty()) << "a rest too short for a warm-up";
  // Slide 1's transition, then a rest until slide 2's.
  const std::vector<TWarmUp> made = warmUps(3000, 5990);
  ASSERT_EQ(made.size(), 1u) << "the coming transition drawn ahead once for its kind";
  EXPECT_GT(made[0].Time, 3500);
  EXPECT_EQ(made[0].Call.Item, slide1);
  EXPECT_EQ(made[0].Call.Item2, slide2);
  EXPECT_EQ(made[0].Call.Transition, fade2);
  EXPECT_EQ(made[0].Rest, uint32_t(std::ceil(6000 - made[0].Time))) << "the rest from after the warm-up";
  EXPECT_EQ(fade2->Time, 0) << "its time put back";
  EXPECT_FALSE(Drawer->NoPresent);
}

// A tick source the slow drawer below moves on.
std::atomic<uint64_t> gDrawTicks{1000};
os::ULONGLONG DrawTicks() { return gDrawTicks.load(); }

// A drawer that counts its presented frames, each taking a second of the
// replaced clock: at its drawing, or (CostAtPresent) at the screen's present
// that follows it, as a window's paint does (a software rasteriser does the
// frame's work there).
class TSlowDrawer : public TRecordingDrawer {
  KV_CLASS(TSlowDrawer)
  TSlowDrawer() : TRecordingDrawer(TFloatPoint{1920, 1080}) {}
  bool CostAtPresent = false;
  uint64_t Cost = 1000;  // ticks a frame takes
  int Presented = 0;
  std::vector<TDrawItem*> LastPresented;  // the root's children in the last frame presented
  int Depth = 0;  // the outermost call is the frame
  bool PushViewParams(TDrawItem* Item, const TViewParams& Params) override {
    if (Depth == 0 && !NoPresent) {
      ++Presented;
      if (auto* root = dynamic_cast<TRootItem*>(Item)) LastPresented = root->Children;
      if (!CostAtPresent) gDrawTicks += Cost;
    }
    ++Depth;
    const bool drawn = TRecordingDrawer::PushViewParams(Item, Params);
    --Depth;
    return drawn;
  }
};

class SlowFrames : public GlmEngine {
 protected:
  void SetUp() override {
    GlmEngine::SetUp();
    os::test::SetTickSource(&DrawTicks);
    InitTiming();
  }
  void TearDown() override {
    os::test::SetTickSource(nullptr);
    InitTiming();
    GlmEngine::TearDown();
  }
  // Twelve pictures made one after another, each let go in turn; every one
  // that arrives forces a frame, as the job's end does. Window, when given,
  // presents each frame presented (paying its cost there). The jobs are the
  // slide's on screen (OfSlideShown) or of no slide, each takes Gap ticks
  // and each frame Cost. Answers the frames presented.
  int PicturesArrive(bool CostAtPresent, T3DScreen* Window, bool OfSlideShown = false, uint64_t Gap = 0,
                     uint64_t Cost = 1000) {
    Open(ThreeSlides());
    Play();
    auto* slow = New<TSlowDrawer>().Detach();
    slow->CostAtPresent = CostAtPresent;
    slow->Cost = Cost;
    FreeAndNil(Engine->DrawController->Drawer);
    Engine->DrawController->Drawer = Drawer = slow;
    slow->Screen = Window;
    Engine->HandOffPictures();
    const void* owner = OfSlideShown ? Engine->Slides->Get(0)->Slide.Get() : nullptr;
    constexpr int kPictures = 12;
    std::atomic<int> letGo{0}, made{0};
    for (int i = 1; i <= kPictures; ++i)
      Engine->PictureJobs->Add(
          [&letGo, &made, i] {
            while (letGo.load() < i) std::this_thread::yield();
            ++made;
          },
          owner);
    double t = 100;
    for (int i = 1; i <= kPictures; ++i) {
      gDrawTicks += Gap;
      letGo = i;
      if (i == kPictures) Engine->PictureJobs->WaitIdle();
      EXPECT_TRUE(testwait::Eventually([&] { return made.load() == i; }));
      Engine->DrawController->Invalidate();
      Player()->Clock = t += 16;
      const int before = slow->Presented;
      if (Engine->PrepareFrame()) Engine->Paint(false);
      if (Window && slow->Presented > before) {
        gDrawTicks += Cost;
        Window->Present(TRect{0, 0, 1, 1});
      }
    }
    EXPECT_FALSE(Engine->PicturesComing);
    EXPECT_FALSE(Drawer->NoPresent);
    slow->Screen = nullptr;
    return slow->Presented;
  }
  // A frame at the clock's time At, presented when the engine makes one.
  void FrameAt(double At) {
    Player()->Clock = At;
    Engine->DrawController->Invalidate();
    if (Engine->PrepareFrame()) Engine->Paint(false);
  }
};

// The first arrival is shown; the frames of the others are made for their
// uploads until all are up, and that one is shown at once.
TEST_F(SlowFrames, PicturesArrivingUnderSlowFramesAreNotEachPresented) {
  const int presented = PicturesArrive(false, nullptr);
  EXPECT_LE(presented, 3) << "a slow frame presented for each picture";
  EXPECT_GE(presented, 2);
}

// The same where the frame's cost is paid at the window's present (the
// screen presents only).
TEST_F(SlowFrames, PicturesArrivingUnderSlowPresentsAreNotEachPresented) {
  Ref<T3DScreen> window = New<T3DScreen>();
  const int presented = PicturesArrive(true, window.Get());
  EXPECT_LE(presented, 3) << "a frame presented for each picture";
  EXPECT_GE(presented, 2);
}

// Pictures of the slide on screen made one after another on its jobs: a
// slow frame (a second) is not presented again until they are all made,
// however long each takes (a frame on the way would draw every picture made
// so far); a fast one (50 ms) is presented again once eight times its cost
// has passed, not for each job's end. Jobs of no slide shown hold a slow
// frame for eight times its cost alone.
struct TJobsOwnerCase {
  const char* Name;
  bool OfSlideShown;
  uint64_t Cost, Gap;  // ticks: a frame's, and each picture's making
  int Presented;
};
class SlowPictureJobs : public SlowFrames, public ::testing::WithParamInterface<TJobsOwnerCase> {};

TEST_P(SlowPictureJobs, PresentsWhilePicturesAreMade) {
  const TJobsOwnerCase& c = GetParam();
  EXPECT_EQ(PicturesArrive(false, nullptr, c.OfSlideShown, c.Gap, c.Cost), c.Presented);
}

INSTANTIATE_TEST_SUITE_P(Owners, SlowPictureJobs,
                         ::testing::Values(TJobsOwnerCase{"SlowSlideShown", true, 1000, 10000, 2},
                                           TJobsOwnerCase{"SlowNoSlide", false, 1000, 10000, 12},
                                           TJobsOwnerCase{"FastSlideShown", true, 50, 0, 2},
                                           TJobsOwnerCase{"FastSlideShownSlowJobs", true, 50, 500, 12}),
                         [](const auto& Info) { return std::string(Info.param.Name); });

// A drawer whose frames send a picture's tiles (512 x 512 each) within the
// frame's upload share, as a picture's tiles are sent; its frames are fast.
// It counts the frames presented, and those presented while tiles were
// still left to send (the picture not in them).
class TTileSendingDrawer : public TRecordingDrawer {
  KV_CLASS(TTileSendingDrawer)
  TTileSendingDrawer() : TRecordingDrawer(TFloatPoint{1920, 1080}) {}
  int TilesLeft = 0;
  int Presented = 0;
  int PresentedWithout = 0;
  uint64_t Cost = 0;  // ticks of the slow drawer's clock a presented frame takes
  int Depth = 0;  // the outermost call is the frame
  bool PushViewParams(TDrawItem* Item, const TViewParams& Params) override {
    if (Depth == 0) {
      while (TilesLeft > 0 && TUploadAllowance::TakeUpload(int64_t(512) * 512)) --TilesLeft;
      if (!NoPresent) {
        gDrawTicks += Cost;
        ++Presented;
        if (TilesLeft > 0) ++PresentedWithout;
      }
    }
    ++Depth;
    const bool drawn = TRecordingDrawer::PushViewParams(Item, Params);
    --Depth;
    return drawn;
  }
};

// Once a picture's job has made it, only its tiles are left to send: the
// frames that send them are not presented without it, however fast they
// are, and the one that sends the last presents it at once. Many tiles
// left (more than a few frames' shares) still let a frame be presented
// every few, so the slide never waits for all of them unshown.
TEST_F(GlmEngine, FastFramesSendingAMadePicturesTilesAreNotPresentedWithoutIt) {
  const int share = int(TGlmEngine::kUploadTexelsPerFrame / (512 * 512));
  struct Case {
    int Shares;  // the picture's tiles, in frames' shares
    int MinWithout, MaxWithout;  // frames presented without it once made
  };
  const Case cases[] = {
      {3, 0, 0},    // a 4000 x 3000 picture's twelve tiles
      {12, 1, 11},  // a frame still presented every few
  };
  auto* sending = PlayOnDrawer<TTileSendingDrawer>();
  double t = 100;
  auto frame = [&] {
    Player()->Clock = t += 16;
    if (Engine->PrepareFrame()) Engine->Paint(false);
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Shares);
    std::atomic<bool> letGo{false};
    Engine->PictureJobs->Add([&letGo] {
      while (!letGo.load()) std::this_thread::yield();
    });
    Engine->DrawController->Invalidate();
    frame();
    frame();
    ASSERT_TRUE(Engine->PicturesComing);
    // The job fills the picture: its tiles wait for the frames.
    sending->TilesLeft = c.Shares * share;
    letGo = true;
    Engine->PictureJobs->WaitIdle();
    const int without = sending->PresentedWithout, presented = sending->Presented;
    for (int frames = 1; sending->TilesLeft > 0 || Engine->PicturesComing; ++frames) {
      ASSERT_LE(frames, 2 * c.Shares) << "the picture waited";
      frame();
    }
    EXPECT_EQ(sending->Presented - presented - (sending->PresentedWithout - without), 1)
        << "the frame that sent the last tiles presented the picture";
    EXPECT_GE(sending->PresentedWithout - without, c.MinWithout);
    EXPECT_LE(sending->PresentedWithout - without, c.MaxWithout);
  }
}

// While a job makes the show's first pictures, unchanged frames do not
// settle (each would present the frame before again, taking the job's
// time): the frame that draws what the job made settles after it, as after
// any change.
TEST_F(GlmEngine, NoFramesSettleWhileAJobMakesTheShowsFirstPictures) {
  Open(ThreeSlides());
  Engine->HandOffPictures();
  GiveSlides();
  Engine->SetPauseEvent(false);
  std::atomic<bool> letGo{false};
  Engine->PictureJobs->Add([&letGo] {
    while (!letGo.load()) std::this_thread::yield();
  });
  double t = 100;
  auto settling = [&](int Frames) {
    int drawn = 0;
    for (int i = 0; i < Frames; ++i) {
      Player()->Clock = t += 16;
      if (!Engine->PrepareFrame()) continue;
      ++drawn;
      Engine->Paint(false);
    }
    return drawn;
  };
  // The first frame, and the one that starts the show.
  Player()->Clock = t;
  ASSERT_TRUE(Engine->PrepareFrame());
  Engine->Paint(false);
  settling(1);
  ASSERT_TRUE(Engine->Active);
  ASSERT_TRUE(Engine->FirstFrameSent);
  ASSERT_TRUE(Engine->PicturesComing);
  EXPECT_EQ(settling(10), 0) << "frames settled while the first pictures were made";
  letGo = true;
  Engine->PictureJobs->WaitIdle();
  EXPECT_EQ(settling(1), 1) << "what the job made is drawn";
  EXPECT_FALSE(Engine->PicturesComing);
  EXPECT_TRUE(Engine->FirstPicturesUp);
  EXPECT_EQ(settling(10), 4) << "the frames settle after it";
}

// Slow frames (a second each, and the frames that send tiles as long) of
// a slide whose job has made a picture of many tiles (24 frames' shares,
// three times the frames of eight slow frames' cost): none is presented without it, however long its tiles
// take to send; the frame that sends the last presents it.
TEST_F(SlowFrames, ASlowSlideIsNotPresentedWithoutThePictureItsJobMade) {
  const int share = int(TGlmEngine::kUploadTexelsPerFrame / (512 * 512));
  auto* sending = PlayOnDrawer<TTileSendingDrawer>();
  sending->Cost = 1000;
  double t = 100;
  auto frame = [&] {
    Player()->Clock = t += 16;
    if (Engine->PrepareFrame()) Engine->Paint(false);
  };
  std::atomic<bool> letGo{false};
  Engine->PictureJobs->Add([&letGo] {
    while (!letGo.load()) std::this_thread::yield();
  }, Engine->Slides->Get(0)->Slide.Get());
  Engine->DrawController->Invalidate();
  frame();
  frame();
  ASSERT_TRUE(Engine->PicturesComing);
  const int presented = sending->Presented;
  sending->TilesLeft = 24 * share;
  letGo = true;
  Engine->PictureJobs->WaitIdle();
  for (int frames = 1; sending->TilesLeft > 0 || Engine->PicturesComing; ++frames) {
    ASSERT_LE(frames, 60) << "the picture waited";
    gDrawTicks += 1000;
    frame();
  }
  EXPECT_EQ(sending->PresentedWithout, 0) << "a slow frame presented without the picture";
  EXPECT_EQ(sending->Presented, presented + 1);
}

// The log says once that the pictures of the slides shown are all up, in
// the frame that drew the last of them; the frames after do not say it
// again.
TEST_F(SlowFrames, TheLogSaysOnceThatThePicturesOfTheSlidesShownAreAllUp) {
  testlog::LogCapture capture;
  const auto said = [] {
    int count = 0;
    for (const String& line : testlog::LoggedLines()) count += line.find(u"are all up") != String::npos;
    return count;
  };
  PicturesArrive(false, nullptr);
  EXPECT_EQ(said(), 1);
  double t = Player()->Clock;
  for (int i = 0; i < 6; ++i) {
    Engine->DrawController->Invalidate();
    Player()->Clock = t += 16;
    if (Engine->PrepareFrame()) Engine->Paint(false);
  }
  EXPECT_EQ(said(), 1);
}

// A picture job's end wakes the UI thread, which may rest between frames
// until a message comes: one message until a frame takes what the jobs
// made, however many end meanwhile, and one again for the next.
TEST_F(GlmEngine, PictureJobsEndingWakeTheUiThreadOnceUntilAFrameTakesThem) {
  Open(ThreeSlides());
  Play();
  Engine->HandOffPictures();
  struct TWakes {
    int Count = 0;
    void Event(TObject*, int32_t, TObject* Data) {
      if (auto* d = dynamic_cast<TGlmEventData*>(Data); d && d->Id == kEnginePicturesMade) ++Count;
    }
  } wakes;
  Application->AddHandler(Engine->AppEventId, TEventListHandler::Of<&TWakes::Event>(&wakes));
  auto jobs = [&](int Count) {
    for (int i = 0; i < Count; ++i) Engine->PictureJobs->Add([] {});
    Engine->PictureJobs->WaitIdle();
    Deliver();
    return wakes.Count;
  };
  EXPECT_EQ(jobs(2), 1) << "the jobs' end woke nobody, or woke it for each";
  // A frame forced anyway (a change) takes them too.
  Engine->DrawController->Invalidate();
  FrameAt(200);
  EXPECT_EQ(jobs(1), 2) << "a job ended after the frame took the others woke nobody";
  Application->RemoveHandler(Engine->AppEventId, TEventListHandler::Of<&TWakes::Event>(&wakes));
}

// Next pressed while the slide's pictures are being made on the jobs, its
// frames slow enough that those of new pictures are made for their uploads
// alone: the next slide's first frame is presented at once, before the jobs
// still making the slide before's pictures have ended.
TEST_F(SlowFrames, TheNextSlideIsPresentedBeforeTheSlideBeforeHasMadeItsPictures) {
  auto* slow = PlayOnDrawer<TSlowDrawer>();
  TGlmSlide* first = Engine->Slides->Get(0)->Slide.Get();
  TGlmSlide* second = Engine->Slides->Get(1)->Slide.Get();
  // The first slide's pictures, each held on its job until let go.
  const int pictures = 2 * Engine->PictureJobs->MaxWorkers();
  std::atomic<bool> letGo{false};
  std::atomic<int> made{0};
  for (int i = 0; i < pictures; ++i)
    Engine->PictureJobs->Add(
        [&letGo, &made] {
          while (!letGo.load()) std::this_thread::yield();
          ++made;
        },
        first);
  FrameAt(100);
  FrameAt(116);
  ASSERT_EQ(slow->LastPresented.size(), 2u);
  EXPECT_EQ(slow->LastPresented[0], first);
  ASSERT_TRUE(Engine->PicturesComing);
  // Next.
  Engine->SetPosition(3000);
  for (double t = 3000; t < 3100 && slow->LastPresented[0] != second; t += 16) FrameAt(t);
  EXPECT_EQ(made.load(), 0);
  EXPECT_EQ(slow->LastPresented[0], second) << "the next slide waited for the pictures of the one before";
  letGo = true;
  Engine->PictureJobs->WaitIdle();
  EXPECT_EQ(made.load(), pictures);
}

namespace {

// What a slide of many large pictures holds (its pictures, their textures
// and decoded levels; on busy cores a second and more to free): freed off
// the test's thread it is held there until let go; Freed counts where.
std::thread::id gTestThread;
std::atomic<bool> gLetFreeingGo{false};
std::atomic<int> gFreedOnTestThread{0}, gFreeingHeld{0}, gFreedElsewhere{0};

void FreedHere() {
  if (std::this_thread::get_id() == gTestThread) {
    ++gFreedOnTestThread;
    return;
  }
  ++gFreeingHeld;
  while (!gLetFreeingGo.load()) std::this_thread::yield();
  ++gFreedElsewhere;
}

class THeavyObject : public TGlmObject {
  KV_CLASS(THeavyObject)

 protected:
  void Dispose() override {
    FreedHere();
    TGlmObject::Dispose();
  }
};

// A picture a waiting job holds.
struct THeldPicture {
  ~THeldPicture() { FreedHere(); }
};

}  // namespace

// Next, and the loader's next set without the slide left, while that
// slide's pictures are being made (its jobs running and more waiting):
// neither the slide nor what its dropped jobs hold is freed on the UI
// thread, and the next slide's first frame is presented while their
// freeing is still held; it goes on on another thread.
TEST_F(SlowFrames, TheSlideLeftIsFreedOffTheUiThreadWhileTheNextIsPresented) {
  gTestThread = std::this_thread::get_id();
  gLetFreeingGo = false;
  gFreedOnTestThread = gFreeingHeld = gFreedElsewhere = 0;
  auto* slow = PlayOnDrawer<TSlowDrawer>();
  TGlmSlide* first = Engine->Slides->Get(0)->Slide.Get();
  ProbeProps.push_back(New<TGlmObjectProps>());
  TGlmObject::Create<THeavyObject>(first, ProbeProps.back().Get());
  // Its jobs: as many run as there are workers, as many more wait.
  const int workers = Engine->PictureJobs->MaxWorkers();
  std::atomic<bool> letJobsGo{false};
  for (int i = 0; i < 2 * workers; ++i)
    Engine->PictureJobs->Add(
        [&letJobsGo, picture = std::make_shared<THeldPicture>()] {
          while (!letJobsGo.load()) std::this_thread::yield();
        },
        first);
  FrameAt(100);
  FrameAt(116);
  ASSERT_EQ(slow->LastPresented.size(), 2u);
  ASSERT_EQ(slow->LastPresented[0], first);
  // Next, and the set of the slides after it.
  Engine->SetPosition(3000);
  GiveSlides(1, 2);
  TGlmSlide* next = Engine->Slides->Get(0)->Slide.Get();
  for (double t = 3000; t < 3100 && slow->LastPresented[0] != next; t += 16) FrameAt(t);
  EXPECT_EQ(slow->LastPresented[0], next) << "the next slide waited";
  EXPECT_EQ(gFreedOnTestThread.load(), 0) << "the slide left, or a picture its dropped jobs held, freed on the UI thread";
  EXPECT_EQ(gFreedElsewhere.load(), 0);
  gLetFreeingGo = true;
  letJobsGo = true;
  Engine->PictureJobs->WaitIdle();
  // The slide, and the pictures of the jobs dropped and of those that ran.
  EXPECT_TRUE(testwait::Eventually([&] { return gFreedElsewhere.load() == 1 + 2 * workers; }))
      << gFreedElsewhere.load() << " freed of " << 1 + 2 * workers;
  EXPECT_EQ(gFreedOnTestThread.load(), 0);
}

// The picture budget full and a picture job waiting for room (a trimmer,
// run as the job finds no room, holds it until let go): the slide's slow
// frames are presented with what is made so far, the first of them woken
// by the job's wait alone, instead of being held for their cost while the
// pictures wait for memory.
TEST_F(SlowFrames, FramesArePresentedWhileAPictureJobWaitsForRoom) {
  auto* slow = PlayOnDrawer<TSlowDrawer>();
  const int64_t limit = SetPictureBudgetLimit(PictureBudgetInUse() + (int64_t(1) << 20));
  std::atomic<std::thread::id> worker{};
  std::atomic<bool> waiting{false}, letGo{false};
  os::TPictureBlockTrimmer holder([&] {
    if (std::this_thread::get_id() == worker.load()) {
      waiting = true;
      while (!letGo.load()) std::this_thread::yield();
    }
    return int64_t(0);
  });
  double t = 100;
  auto frame = [&](bool Invalidate) {
    if (Invalidate) Engine->DrawController->Invalidate();
    Player()->Clock = t += 16;
    if (Engine->PrepareFrame()) Engine->Paint(false);
  };
  frame(true);
  // The settling frames after it; then the frame rests.
  for (int i = 0; i < 8; ++i) frame(false);
  const int presented = slow->Presented;
  frame(false);
  ASSERT_EQ(slow->Presented, presented) << "an unchanged frame drawn";
  std::atomic<bool> room{true};
  Engine->PictureJobs->Add([&] {
    worker = std::this_thread::get_id();
    room = WaitForPictureRoom(int64_t(2) << 20);
  });
  ASSERT_TRUE(testwait::Eventually([&] { return waiting.load(); }));
  EXPECT_TRUE(PictureRoomWanted());
  // Woken by the wait: nothing else changed.
  frame(false);
  EXPECT_EQ(slow->Presented, presented + 1) << "the job's wait woke no frame";
  for (int i = 0; i < 4; ++i) frame(true);
  EXPECT_EQ(slow->Presented, presented + 5) << "frames held while the job waited for room";
  letGo = true;
  Engine->PictureJobs->WaitIdle();
  EXPECT_FALSE(room.load());
  EXPECT_FALSE(PictureRoomWanted());
  SetPictureBudgetLimit(limit);
}

TEST_F(GlmEngine, DeviceReturnStopsPlaybackAndSendsTheFirstFrameAgain) {
  TGlmDrawController* controller = Engine->DrawController;
  controller->ScreenListener = New<TScreenEvent>(Screen.Get()).Detach();
  controller->ScreenListener->OnScreenEvent =
      TScreenEvent::TScreenEventProc::Of<&TGlmDrawController::RndLost>(controller);
  Open(ThreeSlides());
  Play();
  Engine->Paint(true);
  Deliver();
  EXPECT_EQ(Posted.FirstFrames, 1);
  Engine->WarmedKinds = {1};
  {
    testlog::LogCapture capture;
    DispatchScreenEvent(Screen->Events, 1, nullptr);
    Engine->Paint(true);
    EXPECT_TRUE(Engine->Active) << "lost: draws fail, playback goes on";
    // Back: the drawer's screen answers ready again.
    Drawer->Screen = Screen.Get();
    Engine->Paint(true);
    Drawer->Screen = nullptr;
  }
  EXPECT_FALSE(Engine->Active);
  EXPECT_TRUE(Engine->WarmedKinds.empty()) << "transitions are drawn ahead again on the device back";
  Deliver();
  EXPECT_EQ(Posted.FirstFrames, 2);
  Engine->Paint(true);
  EXPECT_TRUE(Engine->Active);
}

TEST_F(GlmEngine, FrameExceptionIsDropped) {
  Open(ThreeSlides());
  Player()->ThrowOnVolume = true;
  Engine->Volume = 0.5f;
  Player()->Vol = 1;
  Engine->Paint(false);
  Player()->ThrowOnVolume = false;
  Engine->Paint(false);
  EXPECT_EQ(Player()->Vol, 0.5f);
}

// ---------------------------------------------------------------------------
// Slide sets

TEST_F(GlmEngine, SlidesFromAnotherLoaderAndWhilePaused) {
  Open(ThreeSlides(), 7000);
  Ref<TSlidesCache> foreign = TSlidesCache::Create(nullptr);
  EXPECT_THROW(Engine->SlidesReady(foreign.Get()), EAssertionFailed);
  int invalidated = 0;
  struct TCount {
    int* N;
    void Call(TObject*) { ++*N; }
  } counter{&invalidated};
  Engine->OnInvalidate = TEngineNotify::Of<&TCount::Call>(&counter);
  GiveSlides(0, 1);
  EXPECT_EQ(Engine->Slides->Count, 0) << "does not cover 7000";
  EXPECT_EQ(invalidated, 0);
  Ref<TSlidesCache> s = Snapshot(1, 2);
  Engine->SlidesReady(s.Get());
  EXPECT_EQ(Engine->Slides->Count, 2);
  EXPECT_EQ(s->Count, 0);
  EXPECT_EQ(invalidated, 1);
}

// ---------------------------------------------------------------------------
// Actions, pointer and events

TEST_F(GlmEngine, Actions) {
  ShowBuilder b = ThreeSlides();
  b.Section("dialog_1_").Set("help", 1).Set("DialogPause", 1);
  b.Section("dialog_Intro").Set("DialogPause", 1);
  Open(b);
  EXPECT_FALSE(Engine->PerformAction(TGlmActionInfo{}));
  EXPECT_TRUE(Engine->PerformAction(TGlmActionInfo{akHelp, 0, u""}));
  ASSERT_TRUE(Engine->HasDialog());
  EXPECT_EQ(Engine->Overlay->TopDialog()->Name, u"help");
  Engine->Overlay->RemoveDialog(-1);
  EXPECT_TRUE(Engine->PerformAction(TGlmActionInfo{akCloseDialog, 0, u""}));
  EXPECT_TRUE(Engine->PerformAction(TGlmActionInfo{akOpenDialog, 0, u"Intro"}));
  ASSERT_TRUE(Engine->HasDialog());
  EXPECT_EQ(Engine->Overlay->TopDialog()->Name, u"Intro");
  EXPECT_TRUE(Engine->PerformAction(TGlmActionInfo{akNextSlide, 0, u""}));
  EXPECT_TRUE(Engine->Overlay->Closing) << "pausing dialogs close first";
  EXPECT_TRUE(Engine->PerformAction(TGlmActionInfo{akOpenWebSite, 3, u"site"}));
  Deliver();
  std::vector<std::vector<int32_t>> actions;
  std::vector<String> texts;
  for (size_t i = 0; i < Posted.Ids.size(); ++i)
    if (Posted.Ids[i] == kEngineAction) {
      actions.push_back(Posted.Ints[i]);
      texts.push_back(Posted.Texts[i]);
    }
  EXPECT_EQ(actions, (std::vector<std::vector<int32_t>>{{akCloseDialog, 0}, {akNextSlide, 0}, {akOpenWebSite, 3}}));
  EXPECT_EQ(texts, (std::vector<String>{u"", u"", u"site"}));
}

TEST_F(GlmEngine, PointerMapsIntoTheSlideAndFallsBackToTheBoundAction) {
  Open(ThreeSlides());
  GiveSlides();
  PointerEvent e;
  e.X = 960;
  e.Y = 540;
  e.EventType = 1;
  e.Button = 1;
  Engine->HandleInput(e, TGlmActionInfo{akNextSlide, 0, u""});
  EXPECT_EQ(Engine->LastSeekValue, -1.0);
  EXPECT_EQ(Engine->LastPointer.EventType, 0);
  EXPECT_FALSE(Engine->IsOverClickable());
  Deliver();
  ASSERT_FALSE(Posted.Ids.empty());
  EXPECT_EQ(Posted.Ints.back(), (std::vector<int32_t>{akNextSlide, 0}));
  EXPECT_EQ(DialogPoint(TPoint{1920, 1080}, TFloatPoint{1440, 1080}, 960, 540), (TPoint{720, 540}));
}

TEST_F(GlmEngine, SeekCallbackIgnoresTheSameValue) {
  Open(ThreeSlides());
  Engine->SeekCallback(nullptr, 2000.4);
  Engine->SeekCallback(nullptr, 2000.4);
  EXPECT_EQ(Engine->RequestSerial, 1);
  EXPECT_EQ(Clock(), 2000);
  PointerEvent press;
  press.EventType = 1;
  Engine->HandleInput(press, TGlmActionInfo{});
  Engine->SeekCallback(nullptr, 2000.4);
  EXPECT_EQ(Engine->RequestSerial, 2);
}

TEST_F(GlmEngine, EngineEvents) {
  ShowBuilder b = ThreeSlides();
  b.Section("dialog_1_").Set("help", 1);
  Open(b);
  bool handled = false;
  Engine->HandleEngineEvent(nullptr, kEngineShowHelp, nullptr, handled);
  ASSERT_TRUE(Engine->HasDialog());
  Engine->HandleEngineEvent(nullptr, kEngineCloseDialog, nullptr, handled);
  EXPECT_TRUE(Engine->Overlay->Closing);
  EXPECT_THROW(Engine->HandleEngineEvent(nullptr, 14, nullptr, handled), EAssertionFailed);
  Engine->HandleEngineEvent(nullptr, kEngineGrabPicture, nullptr, handled);
  EXPECT_FALSE(Engine->Overlay->Hidden);
}

TEST_F(GlmEngine, PressOnThePanelPerformsThePanelsAction) {
  overlaytest::AddPlainSkin(static_cast<showtest::TMemoryFileSource*>(Accessor->Source.Get()));
  ShowBuilder b = ThreeSlides();
  overlaytest::UsePanel(b.Main());
  Open(b);
  GiveSlides();
  ASSERT_TRUE(Engine->Overlay->NavPanel);
  const TRect r = Engine->Overlay->NavBarRect;
  ASSERT_GT(r.Right, r.Left);
  PointerEvent e;
  e.X = (r.Left + r.Right) / 2;
  e.Y = (r.Top + r.Bottom) / 2;
  e.Button = 1;
  e.EventType = 1;
  Engine->HandleInput(e, TGlmActionInfo{akNextSlide, 0, u""});
  EXPECT_EQ(Engine->HoverClass.View(), "NavPanel");
  EXPECT_FALSE(Engine->HoverFlag);
  EXPECT_TRUE(Engine->OverlayIsShowing());
  Deliver();
  std::vector<std::vector<int32_t>> actions;
  for (size_t i = 0; i < Posted.Ids.size(); ++i)
    if (Posted.Ids[i] == kEngineAction) actions.push_back(Posted.Ints[i]);
  // The press and the move after it, both the panel's; never the bound one.
  ASSERT_FALSE(actions.empty());
  for (const auto& a : actions) EXPECT_EQ(a, (std::vector<int32_t>{akNavPanelInput, 0}));
}

// ---------------------------------------------------------------------------
// The screen's renderer and the slide loader

namespace {

// A renderer that counts the textures asked of it once its screen let go
// of it (the screen clears OnLost as it lets go), at the start and at the
// end of each call. It stays inside its first call until that happens, or
// for a while.
class TWatchedRenderer : public tiling_test::TRecordingRenderer {
  KV_CLASS(TWatchedRenderer)
  std::atomic<int> Calls{0};
  std::atomic<bool> Inside{false};
  std::atomic<int> LateCalls{0};
  static constexpr int kWaitYields = 20000;

  Ref<T3DTexture> CreateTexture(uint8_t, const TTextureSize&, const TTextureSize&, bool) override {
    if (!OnLost) ++LateCalls;
    if (Calls.fetch_add(1) == 0) {
      Inside = true;
      for (int i = 0; i < kWaitYields && OnLost; ++i) std::this_thread::yield();
      Inside = false;
    }
    if (!OnLost) ++LateCalls;
    return nullptr;
  }
};

// Three slides of three shadowed pictures each (their levels decoded
// ahead by the loader's own workers).
ShowBuilder ShadowedPictures() {
  ShowBuilder b;
  for (int i = 1; i <= 3; ++i) {
    showwriter::IniNode& root = *b.AddSlide(3000 * i, "quick").root;
    for (int j = 1; j <= 3; ++j) {
      const std::string name = "p" + std::to_string(i) + std::to_string(j) + ".jpg";
      b.AddImage(root, "P" + std::to_string(j), name).Set("ShadowEnable", 1);
      b.AddFile(name, showwriter::MakeJpeg(showwriter::Picture::Solid(24 * j, 16, showwriter::Rgba{200, 40, uint8_t(i), 255})),
                0);
    }
  }
  b.Main().Set("opt_pausewheninactive", 0);
  return b;
}

}  // namespace

// The screen lets go of its renderer (the window going, or the renderer
// made again) while the slide loader makes the textures of slides with
// pictures and shadows, and then the show is closed and the engine freed:
// the renderer is never reached once let go.
TEST_F(GlmEngine, TheSlideLoaderNeverReachesARendererLetGo) {
  constexpr int kRounds = 20;
  const ShowBuilder b = ShadowedPictures();
  int reached = 0;
  for (int round = 0; round < kRounds; ++round) {
    Ref<T3DScreen> screen = New<T3DScreen>();
    Ref<TWatchedRenderer> renderer = New<TWatchedRenderer>();
    renderer->OnLost = TSimple3DNotify::Of<&T3DScreen::ReleaseRenderer>(screen.Get());
    screen->Renderer = renderer;
    Ref<TGlmEngine> engine = TGlmEngine::Create(Application, screen.Get(), true, false);
    engine->DrawController->SetViewRect(TRect{0, 0, 320, 180});
    Ref<TIniFile> project = showtest::ParseProject(b);
    const Ref<TFileAccessor> accessor = viewertest::MemoryAccessor(b);
    engine->OpenShow(accessor.Get(), project.Get(), true, false, 0);
    // The loader is inside the renderer, or was.
    testwait::Eventually([&] { return renderer->Inside.load() || renderer->Calls.load() > 1; });
    screen->ReleaseRenderer();
    engine->CloseShow(true);
    engine = nullptr;
    screen = nullptr;
    reached += renderer->Calls.load() > 0 ? 1 : 0;
    EXPECT_EQ(renderer->LateCalls.load(), 0) << "round " << round;
  }
  EXPECT_GT(reached, 0) << "the loader made textures";
}

// The picture jobs of the slide on screen are served before those of the
// coming slides; closing the show drops what its slides asked for.
TEST_F(GlmEngine, PictureJobsServeTheSlideOnScreenFirstAndGoWithTheShow) {
  Engine->HandOffPictures();
  Open(ThreeSlides());
  GiveSlides(0, 2);
  const TGlmSlide* slides[] = {Engine->Slides->Get(0)->Slide.Get(), Engine->Slides->Get(1)->Slide.Get(),
                               Engine->Slides->Get(2)->Slide.Get()};
  std::mutex lock;
  std::condition_variable changed;
  int holding = 0, releases = 0;
  std::vector<int> ran;
  // Every worker runs a job that holds it until released; the slides' jobs
  // are handed off only once all hold, so that they all wait together.
  const int workers = Engine->PictureJobs->MaxWorkers();
  auto hold = [&] {
    {
      std::lock_guard<std::mutex> guard(lock);
      releases = 0;
    }
    for (int i = 0; i < workers; ++i)
      Engine->PictureJobs->Add([&] {
        std::unique_lock<std::mutex> guard(lock);
        ++holding;
        changed.notify_all();
        changed.wait(guard, [&] { return releases > 0; });
        --releases;
        --holding;
        changed.notify_all();
      });
    std::unique_lock<std::mutex> guard(lock);
    changed.wait(guard, [&] { return holding == workers; });
  };
  // One worker is let go first and runs what waits in the order the queue
  // starts it, the others still held; then all go.
  auto release = [&] {
    {
      std::lock_guard<std::mutex> guard(lock);
      releases = 1;
      changed.notify_all();
    }
    {
      std::unique_lock<std::mutex> guard(lock);
      changed.wait(guard, [&] { return releases == 0; });
    }
    while (Engine->PictureJobs->WaitingOf(nullptr) > 0 || Engine->PictureJobs->WaitingOf(slides[0]) > 0 ||
           Engine->PictureJobs->WaitingOf(slides[1]) > 0 || Engine->PictureJobs->WaitingOf(slides[2]) > 0)
      std::this_thread::yield();
    {
      std::lock_guard<std::mutex> guard(lock);
      releases = workers;
      changed.notify_all();
    }
    Engine->PictureJobs->WaitIdle();
  };
  auto handOffAll = [&] {
    for (int i : {2, 1, 0}) {
      const TPictureJobOwner owner(slides[i]);
      ASSERT_TRUE(HandOffPictureJob([&, i] {
        std::lock_guard<std::mutex> guard(lock);
        ran.push_back(i);
      }));
    }
  };

  hold();
  handOffAll();
  Engine->Paint(false);  // slide 0 is on screen
  release();
  EXPECT_EQ(ran, (std::vector<int>{0, 1, 2}));

  ran.clear();
  hold();
  handOffAll();
  Engine->CloseShow(true);
  for (const TGlmSlide* s : slides) EXPECT_EQ(Engine->PictureJobs->WaitingOf(s), 0u);
  release();
  EXPECT_EQ(ran, std::vector<int>{});
}

// Before the screen is ready (the window's first frames still being drawn)
// the slide loader hands the decodes of the levels of the slide on screen at
// the start to the engine's picture jobs, as soon as it opened its
// pictures: the engine's first frame finds them made or under way, instead
// of asking for them then. The coming slides' levels are left to their
// frames.
TEST_F(GlmEngine, TheFirstSlidesLevelsAreHandedOffBeforeTheScreenIsReady) {
  struct TQueued {
    std::string Kind;
    const void* Owner;
  };
  static std::mutex lock;
  static std::vector<TQueued> queued;
  queued.clear();
  TPictureJobs::JobHook = [](TPictureJobs::TJob Job, const void* Owner, const char* Kind) {
    std::lock_guard<std::mutex> guard(lock);
    queued.push_back({Kind ? Kind : "-", Owner});
    return Job;
  };
  struct TUnhook {
    ~TUnhook() { TPictureJobs::JobHook = nullptr; }
  } unhook;
  ShowBuilder b;
  for (int i = 1; i <= 2; ++i) {
    showwriter::IniNode& root = *b.AddSlide(3000 * i, "quick").root;
    for (int j = 1; j <= 2; ++j) {
      const std::string name = "p" + std::to_string(i) + std::to_string(j) + ".jpg";
      b.AddImage(root, "P" + std::to_string(j), name);
      b.AddFile(name, showwriter::MakeJpeg(showwriter::Picture::Solid(640, 360, showwriter::Rgba{200, 40, uint8_t(i), 255})),
                0);
    }
  }
  b.Main().Set("opt_pausewheninactive", 0);
  Ref<T3DScreen> screen = New<T3DScreen>();  // no renderer yet: not ready
  Ref<TGlmEngine> engine = TGlmEngine::Create(Application, screen.Get(), true, false);
  engine->DrawController->SetViewRect(TRect{0, 0, 320, 180});
  engine->HandOffPictures();
  Ref<TIniFile> project = showtest::ParseProject(b);
  const Ref<TFileAccessor> accessor = viewertest::MemoryAccessor(b);
  engine->OpenShow(accessor.Get(), project.Get(), true, false, 0);
  // The loader prepares each slide before it hands the set holding it over.
  ASSERT_TRUE(testwait::Eventually([&] {
    Application->ProcessMessages();
    return engine->Slides->Count >= 2;
  }));
  const void* first = engine->Slides->Get(0)->Slide.Get();
  engine->PictureJobs->WaitIdle();
  int firstLevels = 0, otherLevels = 0;
  {
    std::lock_guard<std::mutex> guard(lock);
    for (const TQueued& q : queued)
      if (q.Kind == "level") ++(q.Owner == first ? firstLevels : otherLevels);
  }
  EXPECT_FALSE(screen->IsReady());
  EXPECT_EQ(Posted.FirstFrames, 0);
  EXPECT_EQ(firstLevels, 2) << "the first slide's levels handed off";
  EXPECT_EQ(otherLevels, 0);
  // The levels made are those the frame asks for: it finds them there.
  const TGlmSlide* slide = engine->Slides->Get(0)->Slide.Get();
  ASSERT_EQ(slide->GetChildCount(), 2);
  for (int32_t i = 0; i < slide->GetChildCount(); ++i) {
    auto* image = dynamic_cast<TGlmImage*>(slide->GetChild(i));
    ASSERT_NE(image, nullptr);
    ASSERT_NE(image->Image, nullptr);
    EXPECT_NE(image->Image->Store->FindLevelBitmap(image->MipLevel, image->Image->Params.PixelFormat,
                                                   TSysBitmap::Class()),
              nullptr);
  }
  engine->CloseShow(true);
}

// The window's first paints, before the engine's first frame, make the
// device resources of the slide on screen at the clock's time (the fills of
// its pictures whose levels are made go to the picture jobs then): no
// frame is drawn, the show is not activated, the coming slides are left to
// activation, which does not make the first one's again.
TEST_F(GlmEngine, TheFirstPaintsMakeTheResourcesOfTheSlideOnScreenBeforeTheFirstFrame) {
  Engine->HandOffPictures();
  Open(ThreeSlides());
  Ref<TSlidesCache> set = Snapshot(0, 2);
  const std::vector<TProbeObject*> probes = ProbeSlides<TProbeObject>(set.Get(), 3);
  Engine->SlidesReady(set.Get());
  Engine->SetPauseEvent(false);
  Engine->StartFirstPictures();
  EXPECT_EQ(probes[0]->Made, 1);
  EXPECT_EQ(probes[1]->Made, 0);
  EXPECT_EQ(probes[2]->Made, 0);
  EXPECT_FALSE(Engine->Active);
  EXPECT_FALSE(Engine->FirstFrameSent);
  EXPECT_TRUE(Drawer->DrawnItems().empty());
  Engine->Paint(false);
  ASSERT_TRUE(Engine->Active);
  EXPECT_EQ(probes[0]->Made, 1) << "made again as the show became active";
}

// The slide loader prepares the first slide before the screen is ready and
// hands its set over afterwards: the window's first paints may come before
// that set reaches the UI thread (the window's first present then holds it
// back). They make the device resources of the slide the loader handed the
// levels of all the same, once; the set that brings it later does not make
// them again, nor are the coming slides' made.
TEST_F(GlmEngine, TheFirstPaintsMakeTheResourcesOfTheLoadersFirstSlideBeforeItsSetArrives) {
  class TReadyLaterDrawer : public TRecordingDrawer {
   public:
    TReadyLaterDrawer() : TRecordingDrawer(TFloatPoint{1920, 1080}) {}
    bool Ready = false;
    bool IsReady() override { return Ready; }
  };
  auto* later = New<TReadyLaterDrawer>().Detach();
  FreeAndNil(Engine->DrawController->Drawer);
  Engine->DrawController->Drawer = Drawer = later;
  Engine->HandOffPictures();
  Open(ThreeSlides());
  Ref<TSlidesCache> set = Snapshot(0, 2);
  const std::vector<TProbeObject*> probes = ProbeSlides<TProbeObject>(set.Get(), 3);
  for (int32_t i = 0; i < 3; ++i) Engine->PrepareSlide(Engine->Loader->SlideCache, set->Items[i]);
  Engine->StartFirstPictures();
  EXPECT_EQ(probes[0]->Made, 0) << "made before the screen was ready";
  later->Ready = true;
  Engine->StartFirstPictures();
  EXPECT_EQ(probes[0]->Made, 1) << "the first paint left the loader's first slide to the set";
  EXPECT_EQ(probes[1]->Made, 0);
  EXPECT_EQ(probes[2]->Made, 0);
  Engine->SlidesReady(set.Get());
  EXPECT_EQ(probes[0]->Made, 1);
  EXPECT_FALSE(Engine->FirstFrameSent);
  EXPECT_TRUE(Drawer->DrawnItems().empty());
}

// The window's set-up and the slide loader race: when the screen is ready
// before the loader comes to the slide on screen, that slide is still left
// to the UI thread (its resources made as its set arrives, its pictures'
// work handed to the picture jobs), never made on the loader's thread
// before the set holding it is handed over. The slides to come are made
// there as before, and so is the slide on screen once a frame was sent.
TEST_F(GlmEngine, TheSlideOnScreenIsLeftToTheUiThreadWhenTheScreenIsReadyBeforeTheLoader) {
  Engine->HandOffPictures();
  Open(ThreeSlides());
  Ref<TSlidesCache> set = Snapshot(0, 2);
  const std::vector<TProbeObject*> probes = ProbeSlides<TProbeObject>(set.Get(), 3);
  ASSERT_TRUE(Drawer->IsReady());
  for (int32_t i = 0; i < 3; ++i) Engine->PrepareSlide(Engine->Loader->SlideCache, set->Items[i]);
  EXPECT_EQ(probes[0]->Made, 0) << "the slide on screen was made on the loader's thread";
  EXPECT_EQ(probes[1]->Made, 1);
  EXPECT_EQ(probes[2]->Made, 1);
  Engine->SlidesReady(set.Get());
  EXPECT_EQ(probes[0]->Made, 1) << "the set's arrival did not start the slide on screen";
  EXPECT_FALSE(Engine->FirstFrameSent);
  Engine->FirstFrameSent = true;
  Ref<TSlidesCache> again = Snapshot(0, 0);
  const std::vector<TProbeObject*> later = ProbeSlides<TProbeObject>(again.Get(), 1);
  Engine->PrepareSlide(Engine->Loader->SlideCache, again->Items[0]);
  EXPECT_EQ(later[0]->Made, 1) << "after the first frame the loader makes the slide on screen";
}
