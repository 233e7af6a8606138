#include "player/engine/kvGlmEngine2.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "foundation/ini/kvIni.h"
#include "foundation/log/kvLog.h"
#include "foundation/threads/kvTiming.h"
#include "foundation/runtime/kxExceptions.h"
#include "foundation/app/kxScreen.h"
#include "foundation/threads/kxThreads2.h"
#include "foundation/runtime/kxTypes.h"
#include "graphics/geometry/kvFloatTypes.h"
#include "graphics/pictures/kvImage.h"
#include "graphics/pictures/kvPictureBudget.h"
#include "graphics/pictures/kxLoadCallBack.h"
#include "media/audio/kxMusic3.h"
#include "media/soundtrack/kvGlmMusicPlayer2.h"
#include "playerbase/kvEngineLogs.h"
#include "playerbase/kvFrameInterpolation.h"
#include "playerbase/kvGlmActionInfo.h"
#include "platform/window/osKeyPress.h"
#include "player/engine/GlmRootItem.h"
#include "player/engine/GlmThirdSlide3.h"
#include "player/engine/kvGlmDialogs.h"
#include "render3d/compositor/DrawManager3D3.h"
#include "render3d/screen/Dev3DExt2.h"
#include "render3d/screen/Dev3DFrameCut.h"
#include "show/objects/GlmVideoObject.h"
#include "player/engine/kvGlmSlideLoader2.h"
#include "show/slides/kvGlmSlideUtils3.h"
#include "showdata/loader/kvGlmSource2.h"
#include "showdata/loader/kvGlmTimings2.h"

namespace {

void WriteProcessLog(const char16_t* Line) {
  if (TLog* log = GetLog()) log->WriteLine(Line);
}

}  // namespace

// ---------------------------------------------------------------------------
// TGlmEventData

void TGlmEventData::Dispose() {
  if (OwnsObj) FreeAndNil(Obj);
  Obj = nullptr;
  TRefObject::Dispose();
}

// ---------------------------------------------------------------------------
// TCustomGlmEngine

Ref<TCustomGlmEngine> TCustomGlmEngine::Create(TApplication* App) {
  KvAssert(App);
  Ref<TCustomGlmEngine> engine = New<TCustomGlmEngine>();
  engine->Attach(App);
  return engine;
}

void TCustomGlmEngine::Attach(TApplication* AApp) {
  KvAssert(AApp);
  App = AApp;
  AppEventId = App->NewEventId();
  App->AddHandler(AppEventId, TEventListHandler::Of<&TCustomGlmEngine::AppEvent>(this));
}

void TCustomGlmEngine::Dispose() {
  if (App && AppEventId >= 0) App->RemoveHandler(AppEventId, TEventListHandler::Of<&TCustomGlmEngine::AppEvent>(this));
  App = nullptr;
  TGlmThread::Dispose();
}

void TCustomGlmEngine::PostToApp(int32_t Id, std::span<const int32_t> Ints, TObject* Obj, bool OwnsObj) {
  App->Post(AppEventId, New<TGlmEventData>(Id, Ints, Obj, OwnsObj).Detach());
}

int32_t TCustomGlmEngine::NextSerial() { return ++RequestSerial; }

void TCustomGlmEngine::AppEvent(TObject*, int32_t EventId, TObject* Data) {
  if (EventId != AppEventId || !Data) return;
  auto* data = dynamic_cast<TGlmEventData*>(Data);
  if (!data) return;
  if (data->Id == kEnginePicturesMade) return;
  if (data->Id == kEngineFirstFrame && OnFirstFrame) OnFirstFrame(this);
  if (data->Id == kEnginePosition) {
    // A report without its four values is malformed and dropped like a
    // stale one.
    if (data->Ints.size() >= 4 && data->Ints[0] == RequestSerial && OnPosition)
      OnPosition(this, data->Ints[1], data->Ints[2], data->Ints[3] != 0);
    return;
  }
  if (OnEngineEvent) OnEngineEvent(this, data);
}

// ---------------------------------------------------------------------------
// TDeviceKilledMessenger2

void TDeviceKilledMessenger2::Dispose() {
  if (Controller) {
    Controller->Screen = nullptr;
    Controller->KilledMessenger = nullptr;
    Controller = nullptr;
  }
  TRefObject::Dispose();
}

// ---------------------------------------------------------------------------
// TGlmDrawController

TGlmDrawController::TGlmDrawController(T3DScreen* AScreen) : Screen(AScreen) {
  ::AddRef(Screen);
  KilledMessenger = New<TDeviceKilledMessenger2>(this).Detach();
  ViewLock = New<TCriticalSection>().Detach();
}

void TGlmDrawController::InitDrawer() {
  if (!Drawer) {
    Drawer = New<T3DDrawer>(Screen).Detach();
    FreeAndNil(ScreenListener);
    ScreenListener = New<TScreenEvent>(Drawer->Screen).Detach();
    ScreenListener->OnScreenEvent = TScreenEvent::TScreenEventProc::Of<&TGlmDrawController::RndLost>(this);
  }
  Drawer->CreateShaders();
}

void TGlmDrawController::RndLost(T3DScreen*, int32_t EventCode, void*) {
  if (EventCode != 1) return;
  Lost = true;
  WriteProcessLog(u"TGlmDrawController.RndLost");
}

TRect TGlmDrawController::GetViewRect() {
  TScopedLock lock(ViewLock);
  return ViewRect;
}

void TGlmDrawController::SetViewRect(const TRect& R) {
  TScopedLock lock(ViewLock);
  ViewRect = R;
}

uint8_t TGlmDrawController::GetState() {
  uint8_t state = 0;
  if (Screen && Screen->IsReady()) state |= kDrawReady;
  if (Invalidated || (Screen && Drawer)) state |= kDrawInvalidated;
  Invalidated = false;
  if (Lost) state |= kDrawLost;
  if (Drawer && Drawer->Screen && Drawer->Screen->IsReady()) {
    state |= kDrawInited;
    if (Lost) WriteProcessLog(u"TGlmDrawController.GetState: Inited, not Reinited");
    Lost = false;
  }
  return state;
}

bool TGlmDrawController::Draw(TDrawItem* Root, const TViewParams& ViewParams) {
  if (!Drawer) return false;
  return Drawer->PushViewParams(Root, ViewParams);
}

void TGlmDrawController::Dispose() {
  FreeAndNil(ViewLock);
  FreeAndNil(ScreenListener);
  FreeAndNil(Screen);
  FreeAndNil(KilledMessenger);
  FreeAndNil(Drawer);
  TRefObject::Dispose();
}

// ---------------------------------------------------------------------------
// The soundtrack player

bool GlmCoverMode = false;

namespace {

// The media library's soundtrack player behind the engine's interface.
class TMusicPlayerSoundtrack : public TEngineSoundtrack {
  KV_CLASS(TMusicPlayerSoundtrack)
  Ref<TGlmMusicPlayer> Player;

  TGlmSource* GetSource() override { return Player->Show; }
  void Start() override { Player->Start(); }
  void SetPlaying(bool Value) override { Player->SetPlaying(Value); }
  void SetPosition(double ShowTime, double SyncTime) override { Player->SetPosition(ShowTime, SyncTime); }
  void SetSyncTime(double Value) override { Player->SetSyncTime(Value); }
  double GetPlayTime() override { return Player->GetPlayTime(); }
  double GetLastSyncTime() override { return Player->LastSyncTime.load(); }
  bool IsReady() override { return Player->IsReady.load(); }
  float GetVolume() override { return Player->GetVolume(); }
  void SetVolume(float Value) override { Player->SetVolume(Value); }

 protected:
  void Dispose() override {
    if (Player) Player->Stop();
    Player = nullptr;
    TEngineSoundtrack::Dispose();
  }
};

// Picture jobs dropped unrun for a slide gone, destroyed on the release
// worker: what they hold (the slide's pictures, when the slide went before
// them) is freed there, and the queue hears of it then.
class TDroppedPictureJobs : public TRefObject {
  KV_CLASS(TDroppedPictureJobs)
  std::vector<TPictureJobs::TJob> Jobs;
  Ref<TPictureJobs> Queue;

 protected:
  void Dispose() override {
    Jobs.clear();
    if (Queue) Queue->NoteDropped();
    Queue = nullptr;
    TRefObject::Dispose();
  }
};

TLog* Trace() { return GetEngineTraceLog(); }

void TraceLine(const String& Line) {
  if (TLog* log = Trace()) log->WriteLine(Line);
}

// Show opening and slide sets.
void DumpLine(const String& Line) {
  if (TLog* log = GetEngineDumpLog()) log->WriteLine(Line);
}

String FloatText(double V) { return FloatToStrTrim(V, 3); }

// The slides of a set as the scene root takes them.
struct TSlideRefs {
  Ref<TDrawContainer> Items[TSlidesCache::kCapacity];
  explicit TSlideRefs(const TSlidesCache* Cache) {
    for (int32_t i = 0; i < Cache->Count && i < TSlidesCache::kCapacity; ++i)
      Items[i] = Ref<TDrawContainer>(Cache->Items[i]);
  }
};

}  // namespace

Ref<TEngineSoundtrack> CreateMusicPlayerSoundtrack(TGlmSource* Source) {
  ::AddRef(Source);
  Ref<TMusicPlayerSoundtrack> s = New<TMusicPlayerSoundtrack>();
  s->Player = TGlmMusicPlayer::Create(Source, true);
  return s;
}

TEngineSoundtrackFactory CreateEngineSoundtrack = &CreateMusicPlayerSoundtrack;

// ---------------------------------------------------------------------------
// TGlmEngine: construction

Ref<TGlmEngine> TGlmEngine::Create(TApplication* App, T3DScreen* Screen, bool APaused, bool ALogoOnly) {
  Ref<TGlmEngine> e = New<TGlmEngine>();
  e->Attach(App);
  e->Slides = TSlidesCache::Create(nullptr).Detach();
  e->ShowEngineLock = New<TSafeCriticalSection>(TLockRank::ShowEngine).Detach();
  e->Interpolator = New<TFrameInterpolator>().Detach();
  e->Volume = 1.0f;
  e->EventList->OnEvent = TThreadEventHandler::Of<&TGlmEngine::HandleEngineEvent>(e.Get());
  e->DrawController = New<TGlmDrawController>(Screen).Detach();
  e->Root = TRootItem::Create(true).Detach();
  e->Paused = APaused;
  e->LogoOnly = ALogoOnly;
  e->Releaser = TKillThread::Create().Detach();
  return e;
}

namespace {

// Queues the work handed off on Jobs, as the work of the handing thread's
// owner.
TPictureJobSink PictureJobSink(const Ref<TPictureJobs>& Jobs) {
  return [Jobs](TPictureJob Job) { Jobs->Add(std::move(Job), PictureJobOwner()); };
}

}  // namespace

void TGlmEngine::HandOffPictures() {
  if (PictureHandOff) return;
  PictureJobs = New<TPictureJobs>();
  // A job's end wakes the UI thread, which may rest until a message comes
  // (a still slide): its next frame draws what the job made.
  PictureJobs->SetOnFinished([this] { PostToApp(kEnginePicturesMade, {}, nullptr, false); });
  PictureHandOff = std::make_unique<TPictureHandOff>(PictureJobSink(PictureJobs));
}

void TGlmEngine::StartFirstPictures() {
  if (FirstFrameSent || !PictureHandOff || !Loader) return;
  T3DDrawer* drawer = DrawController->Drawer;
  if (!drawer || !drawer->IsReady()) return;
  TScopedLock lock(ShowEngineLock);
  const double t = ClockTime();
  std::vector<Ref<TDrawContainer>> onScreen;
  {
    // The loader's first slide, when its set is not here yet.
    std::lock_guard<std::mutex> guard(FirstSlideLock);
    if (FirstSlide && FirstSlideCache == Loader->SlideCache) onScreen.push_back(FirstSlide);
  }
  for (int32_t i = 0; i < Slides->Count; ++i) {
    TDrawContainer* c = Slides->Get(i);
    if (std::none_of(onScreen.begin(), onScreen.end(), [c](const Ref<TDrawContainer>& o) { return o.Get() == c; }))
      onScreen.emplace_back(c);
  }
  for (const Ref<TDrawContainer>& c : onScreen) {
    if (!c || !c->Slide || BeyondTheEnd(c.Get())) continue;
    if (!(c->SlideTiming.Start <= t && t <= GetSpanOutEnd(c->SlideTiming))) continue;
    const TPictureJobOwner owner(c->Slide.Get());
    try {
      c->Slide->CreateDeviceResources(drawer);
    } catch (...) {
      // Activation makes them again.
    }
  }
}

void TGlmEngine::Dispose() {
  DropFirstSlide();
  PictureHandOff = nullptr;
  if (PictureJobs) {
    PictureJobs->SetOnFinished(nullptr);
    PictureJobs->Abandon();
  }
  Stop();
  if (Slides) Slides->Clear();
  if (Releaser) {
    Releaser->Terminate();
    Releaser->WaitFor();
    FreeAndNil(Releaser);
  }
  FreeAndNil(Pending);
  TCustomGlmEngine::Dispose();
  FreeAndNil(Root);
  FreeAndNil(DrawController);
  FreeAndNil(Interpolator);
  FreeAndNil(ShowEngineLock);
  FreeAndNil(Slides);
}

void TGlmEngine::BeginWork() { BeginTimerPeriod(1); }

void TGlmEngine::EndWork() {
  EndTimerPeriod(1);
  TCustomGlmEngine::EndWork();
}

void TGlmEngine::Step() { SleepMs(1); }

void TGlmEngine::Stop() {
  TCustomGlmEngine::Stop();
  CloseShow(true);
  if (DecodeBoundSet) {
    SetPictureDecodeBound(DecodeBoundBefore);
    DecodeBoundSet = false;
  }
}

TTiming* TGlmEngine::Clock() const { return Loader ? Loader->Timing : nullptr; }

double TGlmEngine::ClockTime() const { return Clock() ? Clock()->GetTime() : 0.0; }

void TGlmEngine::SetClock(double Time) {
  if (TTiming* t = Clock()) {
    t->SetTime(Time);
    Loader->ClockMoved->SetEvent();
  }
}

// ---------------------------------------------------------------------------
// Opening

void TGlmEngine::OpenShow(TFileAccessor* Accessor, TIniFile* Project, bool SourceFlag, bool OwnsProject,
                          double Position) {
  KvAssert(Project);
  if (!OwnsProject) ::AddRef(Project);
  // With SourceFlag the source owns that reference on the project; the
  // loader takes the source's reference over.
  Ref<TGlmSource> source = TGlmSource::Create(Accessor, Project, SourceFlag);
  if (Position > source->ShowLength) Position = source->ShowLength;
  OpenFromPos(source.Detach(), Position);
}

void TGlmEngine::OpenFromPos(TGlmSource* NewSource, double Position) {
  // 1.
  const int64_t started = GetTickMs();
  EndReported = false;
  DumpLine(u"Open from pos " + FloatText(Position));
  // 2.
  if (Paused) SetActive(false);
  // 3.
  CloseShow(Paused);
  DumpLine(u"Open time: " + IntToStr(int32_t(GetTickMs() - started)));
  // 4.
  Source = NewSource;
  if (!Source) return;
  // 5.
  const TRect view = DrawController->GetViewRect();
  TPoint size{view.Right - view.Left, view.Bottom - view.Top};
  const int32_t mode = GetScreenMode(size);
  // Pictures are decoded for the larger of the show's size and the screen
  // (a window may grow to it); larger pictures are made smaller as they
  // are read.
  // The bound holds while the engine plays; Stop puts back the one before.
  const os::POINT screen = GetScreen()->GetScreenSize();
  const TPoint before = SetPictureDecodeBound(TPoint{std::max(size.X, screen.x), std::max(size.Y, screen.y)});
  if (!DecodeBoundSet) {
    DecodeBoundBefore = before;
    DecodeBoundSet = true;
  }
  const int32_t ints[] = {size.X, size.Y, mode};
  PostToApp(kEngineScreenMode, ints, nullptr, false);
  DrawController->InitDrawer();
  // 6.
  Ref<TGlmSlideLoader> loader = TGlmSlideLoader::Create(
      Source, true, DrawController, TSlideProducedEvent::Of<&TGlmEngine::PrepareSlide>(this),
      TSlidesReadyEvent::Of<&TGlmEngine::SlidesReady>(this), Position, 3);
  Loader = loader.Detach();
  Loader->Cover = GlmCoverMode;
  // 7.
  if (Paused) ReplacePlayer();
  // 8.
  TOverlayCallbacks callbacks;
  callbacks.IsPlaying = TNavBarQueryEvent::Of<&TGlmEngine::IsPlayingQuery>(this);
  callbacks.Seek = TNavBarFloatEvent::Of<&TGlmEngine::SeekCallback>(this);
  callbacks.SetVolume = TNavBarFloatEvent::Of<&TGlmEngine::SetVolumeCallback>(this);
  callbacks.TogglePause = TNavBarNotifyEvent::Of<&TGlmEngine::TogglePauseCallback>(this);
  TColorProfile* profile = Loader->Producer && Loader->Producer->Host ? Loader->Producer->Host->TargetProfile : nullptr;
  Overlay = CreateThirdSlide(Source->Accessor, Source->Project, std::nearbyint(Source->ShowLength),
                             Player ? Player->GetVolume() : 0.0, size, callbacks, LogoOnly, Root, profile)
                .Detach();
  // 9.
  if (Paused) MoveTo(Position);
}

void TGlmEngine::ReplacePlayer() {
  if (Player) {
    Player->SetPlaying(false);
    Releaser->Release(Player);
    Player = nullptr;
  }
  Player = CreateEngineSoundtrack(Source).Detach();
  Player->Start();
  Player->SetPlaying(false);
}

void TGlmEngine::MoveTo(double Position) {
  TimeBase = Position;
  SetClock(Position);
  Root->LastClock = std::nan("");
  LastPosition = -2147483647;
  NextRunApp.Time = -1.0;
  FindNextRunApp(double(float(Position)) - 0.5, NextRunApp);
  ComputeBarrier(Position, Barrier);
  StoppedAtPause = false;
}

int32_t TGlmEngine::GetScreenMode(TPoint& Size) {
  TIniSection* main = Source && Source->Project ? Source->Project->FindSection(u"main") : nullptr;
  const int32_t full = GetInteger(FindItem(main, u"opt_scr_full"), 1);
  if (full == 1) {
    const os::POINT p = GetScreen()->GetScreenSize();
    Size = TPoint{p.x, p.y};
    return kScreenModeFull;
  }
  Size = TPoint{GetInteger(FindItem(main, u"opt_scr_width"), Size.X), GetInteger(FindItem(main, u"opt_scr_height"), Size.Y)};
  return full == 0 && !GetBool(FindItem(main, u"opt_withoutborder"), true) ? kScreenModeWindow
                                                                           : kScreenModeBorderless;
}

void TGlmEngine::DropFirstSlide() {
  Ref<TDrawContainer> slide;
  std::lock_guard<std::mutex> guard(FirstSlideLock);
  slide = std::move(FirstSlide);
  FirstSlideCache = nullptr;
}

void TGlmEngine::CloseShow(bool WithPlayer) {
  if (!Loader) return;
  Slides->Clear();
  DropFirstSlide();
  Loader->Terminate();
  if (WithPlayer && Player) {
    Player->SetPlaying(false);
    Releaser->Release(Player);
    Player = nullptr;
  }
  Releaser->Release(Loader);
  Loader = nullptr;
  // What the closed show's slides asked for is not made.
  if (PictureJobs) PictureJobs->Serve({});
  // The root lists last frame's slides and overlay: they are gone now.
  Root->Children.clear();
  Root->PrevChildren.clear();
  Root->LastClock = std::nan("");
  Root->Effect = nullptr;
  FreeAndNil(Overlay);
}

// ---------------------------------------------------------------------------
// Seeking and pausing

void TGlmEngine::SetPosition(int32_t PositionMs) {
  if (PositionMs < 0) return;
  Ref<TOpenParams> r = New<TOpenParams>();
  r->Serial = NextSerial();
  r->Position = PositionMs;
  PostAsyncOpen(r.Detach());
}

void TGlmEngine::PostAsyncOpen(TOpenParams* Request) {
  Request->Paused = Paused;
  FreeAndNil(Pending);
  Pending = Request;
  TraceLine(u"TGlmEngine: SetPosition Async " + String(Paused ? u"True" : u"False"));
  ProcessAsyncOpen();
  InvalidateIfPaused();
}

void TGlmEngine::ProcessAsyncOpen() {
  if (!Pending) return;
  Ref<TOpenParams> r = Ref<TOpenParams>::Adopt(Pending);
  Pending = nullptr;
  TraceLine(u"TGlmEngine: Begin ProcessAsyncOpen");
  TraceLine(u"TGlmEngine: Process AsyncEvent SetPosition");
  SetActive(false);
  MoveTo(r->Position);
  CurrentSerial = r->Serial;
  Paused = r->Paused;
  // An end reported before this request carries an older serial and is
  // dropped by the receiver: the end is reported again under the new one.
  EndReported = false;
}

void TGlmEngine::SetPauseEvent(bool Value) {
  TraceLine(u"TGlmEngine: Before Pause Status: " + String(Paused ? u"True" : u"False"));
  Paused = Value;
  TraceLine(u"TGlmEngine: SetPauseEvent Direct: " + String(Paused ? u"True" : u"False"));
}

void TGlmEngine::InvalidateIfPaused() {
  if (Paused && OnInvalidate) OnInvalidate(this);
}

// ---------------------------------------------------------------------------
// Activation

void TGlmEngine::SetActive(bool Value) {
  if (Value == Active) return;
  Resting = false;
  if (!Value) {
    Interpolator->SetHold(true);
    Active = false;
    if (Player) Player->SetPlaying(false);
    TimeBase = ClockTime();
    SetLoadCallBackMode(0);
    if (Player && Source && Player->GetSource() != Source) ReplacePlayer();
    return;
  }
  // 1.
  T3DDrawer* drawer = DrawController->Drawer;
  for (int32_t i = 0; drawer && i < Slides->Count; ++i) {
    TDrawContainer* c = Slides->Get(i);
    if (!c || !c->Slide || BeyondTheEnd(c)) continue;
    const TPictureJobOwner owner(c->Slide.Get());
    c->Slide->CreateDeviceResources(drawer);
    const double offset = TimeBase - c->SlideTiming.Start;
    TraceLine(u"PreloadEx Time: " + FloatText(offset));
    const double span = GetSpanOutEnd(c->SlideTiming) - c->SlideTiming.Start;
    c->Slide->Prepare(drawer, double(float(std::clamp(offset, 0.0, std::max(span, 0.0)))), offset);
  }
  // 2.-3. The soundtrack's time is read before it is asked to play: its
  // thread may move it on at once, and a base taken from that later time
  // would hold the show's clock behind it for good, short of the end (or
  // pause point) where the soundtrack's clock stops.
  double start = TimeBase;
  if (Player) {
    if (Player->GetLastSyncTime() != Barrier.Time) Player->SetSyncTime(Barrier.Time);
    start = Interpolator->Next(Player->GetPlayTime() - TimeBase);
    Player->SetPlaying(true);
  }
  // 4.-5.
  Active = true;
  TimeBase = start;
  // 6.-7.
  SetLoadCallBackMode(2);
  Interpolator->SetHold(false);
}

bool TGlmEngine::IsMusicReady() {
  if (!Player) return false;
  if (!Active) {
    const double clock = ClockTime();
    if (Player->GetPlayTime() != clock || Player->GetLastSyncTime() != Barrier.Time)
      Player->SetPosition(clock, Barrier.Time);
  }
  const bool ready = Player->IsReady();
  if (Active && !ready) TraceLine(u"TGlmEngine.IsMusicReady: False");
  return ready;
}

// ---------------------------------------------------------------------------
// Slide sets

void TGlmEngine::PrepareSlide(TSlideCache* Sender, TDrawContainer* Slide) {
  T3DDrawer* drawer = DrawController->Drawer;
  if (!drawer) {
    TraceLine(u"?");
    return;
  }
  if (!Slide || !Slide->Slide) return;
  if (BeyondTheEnd(Sender && Sender->Producer ? Sender->Producer->Source : Source, Slide)) return;
  TTiming* clock = Clock();
  const double t = clock ? clock->GetTime() : 0.0;
  const TSlideTiming& span = Slide->SlideTiming;
  const bool onScreen = span.Start <= t && t <= GetSpanOutEnd(span);
  // Until the first frame, the slide on screen is never made here, whether
  // or not the screen is ready by now (the window's set-up and this thread
  // race): this thread would make all its textures before the set holding
  // it reached the UI thread, one picture after another, while the window
  // showed nothing. It goes as before the screen is ready: its levels to
  // the picture jobs, its textures started by the UI thread as the set
  // comes (StartFirstPictures), each shown as it is made.
  if (!drawer->IsReady() || (onScreen && PictureJobs && !FirstFrameSent)) {
    // The slide's pictures are still opened here, so that the UI thread
    // finds them open at the first frame; the levels of a slide on screen
    // at the clock's time go to the picture jobs at once, and are decoded
    // while the window shows its first frames: the engine's first frame
    // finds them made, or waits for those same jobs.
    Slide->Slide->OpenPictures();
    if (PictureJobs && onScreen) {
      const TPictureHandOff handOff(PictureJobSink(PictureJobs));
      const TPictureJobOwner owner(Slide->Slide.Get());
      Slide->Slide->HandOffPictureLevels();
      // The window's first paints may come before the set holding it; a
      // slide made again (for another size) takes the place of the one
      // before, which goes outside the lock.
      Ref<TDrawContainer> before(Slide);
      std::lock_guard<std::mutex> guard(FirstSlideLock);
      std::swap(before, FirstSlide);
      FirstSlideCache = Sender;
    }
    return;
  }
  Slide->Slide->CreateDeviceResources(drawer);
  PreloadSlide(Slide);
}

void TGlmEngine::PreloadSlide(TDrawContainer* Slide) {
  TTiming* clock = Clock();
  if (!clock || !Slide || !Slide->Slide || !DrawController->Drawer) return;
  const double offset = clock->GetTime() - Slide->SlideTiming.Start;
  const double span = GetSpanOutEnd(Slide->SlideTiming) - Slide->SlideTiming.Start;
  Slide->Slide->Prepare(DrawController->Drawer, std::clamp(offset, 0.0, std::max(span, 0.0)), offset);
}

void TGlmEngine::SlidesReady(TSlidesCache* Snapshot) {
  if (!Snapshot || !Loader || Snapshot->Loader != Loader) KvAssertFail(u"Incorrect loader");
  if (Paused && !Snapshot->Covers(ClockTime())) return;
  DumpLine(u"-----------------");
  std::vector<const TDrawContainer*> before;
  for (int32_t i = 0; i < Slides->Count; ++i) before.push_back(Slides->Get(i));
  ReleaseSlidesLeaving(Snapshot);
  Slides->Assign(Snapshot, false);
  Snapshot->Detach();
  String line = u"Slides";
  for (int32_t i = 0; i < Slides->Count; ++i)
    if (TDrawContainer* c = Slides->Get(i)) line += u" " + IntToStr(c->Index);
  DumpLine(line);
  for (int32_t i = 0; i < Slides->Count; ++i) {
    TDrawContainer* c = Slides->Get(i);
    if (c && std::find(before.begin(), before.end(), c) == before.end()) WarmUpSlide(c);
  }
  if (Paused && Slides->Covers(ClockTime())) InvalidateIfPaused();
  // Slides that come after the window's first paints and before the first
  // frame start their pictures at once too.
  StartFirstPictures();
}

void TGlmEngine::ReleaseSlidesLeaving(const TSlidesCache* Next) {
  bool left = false;
  for (int32_t i = Slides->Count - 1; i >= 0; --i) {
    TDrawContainer* c = Slides->Get(i);
    const bool stays = Next && std::find(Next->Items, Next->Items + Next->Count, c) != Next->Items + Next->Count;
    left = left || (c && !stays);
    if (c && !stays && Releaser)
      Releaser->Release(c);
    else
      ::Release(c);
  }
  Slides->Detach();
  // The next slides' fills do not wait for the texels of those left.
  if (left) DiscountTexelsWaiting();
}

void TGlmEngine::WarmUpSlide(TDrawContainer* Slide) {
  T3DDrawer* drawer = DrawController->Drawer;
  if (!drawer || !Slide->Slide || BeyondTheEnd(Slide) || Slide->SlideTiming.Start <= ClockTime()) return;
  if (!FirstVideoDrawDue(Slide->Slide.Get())) return;
  TScopedLock lock(ShowEngineLock);
  Slide->SetTime(Slide->SlideTiming.Start);
  WarmUpVideos(drawer, Slide->Slide.Get());
}

bool TGlmEngine::WarmUpTransition() {
  T3DDrawer* drawer = DrawController->Drawer;
  if (!drawer || !Active || !drawer->IsReady()) return false;
  if (!SameRectOrBothEmpty(WarmedOutput, drawer->OutputRect)) {
    // Targets of another size: made again at the next transition.
    WarmedKinds.clear();
    WarmedOutput = drawer->OutputRect;
  }
  const double now = ClockTime();
  const int32_t count = PlayableCount();
  for (int32_t i = 1; i < count; ++i) {
    TDrawContainer* out = Slides->Get(i - 1);
    TDrawContainer* in = Slides->Get(i);
    if (!out || !in || !out->Slide || !in->Slide || in->SlideTiming.Start <= now) continue;
    TGlmFilter* transition = in->EffectFilter;
    if (!transition || !transition->Effect || !(transition->Duration > 0)) continue;
    const int32_t kind = transition->Effect->TypeId;
    if (std::find(WarmedKinds.begin(), WarmedKinds.end(), kind) != WarmedKinds.end()) continue;
    // Once, drawn or not: a kind that cannot be drawn ahead is left to its
    // first frame.
    WarmedKinds.push_back(kind);
    in->SetTime(in->SlideTiming.Start);
    const TPictureJobOwner owner(in->Slide.Get());
    TUploadAllowance uploads(kUploadTexelsPerFrame);
    const TViewParams view = Root->ChildViewParams(out->Slide.Get());
    const TFloatPoint size = Root->ChildViewParams(in->Slide.Get()).ViewSize;
    return drawer->WarmUpTransition(out->Slide.Get(), in->Slide.Get(), transition, view, size);
  }
  return false;
}

bool TGlmEngine::AllSlidesReady(bool Strict) {
  TTiming* clock = Clock();
  if (!clock) return false;
  const double t = clock->GetTime();
  for (int32_t i = 0; i < Slides->Count; ++i) {
    TDrawContainer* c = Slides->Get(i);
    if (!c || !c->Slide || BeyondTheEnd(c)) continue;
    const uint8_t state = c->Slide->GetReadyState(DrawController->Drawer, t - c->SlideTiming.Start);
    if (Strict ? state != 2 : state == 0) return false;
  }
  return true;
}

bool TGlmEngine::AreSlidesReady() {
  if (Active) return true;
  if (!Loader || Slides->Count < Loader->WantedCount || Slides->Count == 0) return false;
  const double t = ClockTime();
  const TDrawContainer* first = Slides->Get(0);
  const TDrawContainer* last = Slides->Get(Slides->Count - 1);
  if (!first || !last) return false;
  if (first->SlideTiming.Start + first->SlideTiming.InEffectDuration > t) return false;
  if (GetSpanOutEnd(last->SlideTiming) < t) return false;
  return AllSlidesReady(true);
}

bool TGlmEngine::BeyondTheEnd(const TGlmSource* Of, const TDrawContainer* Slide) {
  return Of && Of->RepeatMode != 0 && Slide->SlideTiming.Start >= Of->ShowLength;
}

int32_t TGlmEngine::PlayableCount() const {
  int32_t n = 0;
  while (n < Slides->Count) {
    const TDrawContainer* c = Slides->Get(n);
    if (c && BeyondTheEnd(c)) break;
    ++n;
  }
  return n;
}

bool TGlmEngine::SlidesCoverTime() {
  if (!Loader) return false;
  if (Active) return true;
  return Slides->Covers(ClockTime());
}

// ---------------------------------------------------------------------------
// Pointer input and actions

void TGlmEngine::HandleInput(const PointerEvent& Event, const TGlmActionInfo& BoundAction) {
  LastPointer = Event;
  if (Event.EventType == 1) LastSeekValue = -1.0;
  const bool performed = HandlePointer(LastPointer);
  if (!performed && BoundAction.Kind != akNone) PerformAction(BoundAction);
  LastPointer.Button = 0;
  LastPointer.EventType = 0;
  if (Event.EventType == 1) HandlePointer(LastPointer);
}

bool TGlmEngine::HandlePointer(const PointerEvent& Event) {
  HoverFlag = false;
  HoverClass = TByteString();
  TGlmActionInfo action;
  bool handled = false;
  if (Overlay) {
    TGlmObject* obj = nullptr;
    Overlay->HandleMouse(Event.Shift, Event.X, Event.Y, Event.Button, Event.EventType, action, obj, handled);
    if (handled && obj && !obj->Action.empty()) {
      HoverFlag = true;
      HoverClass = TByteString(obj->ClassName());
    } else if (Overlay->NavPanelState() == 2) {
      HoverClass = TByteString("NavPanel");
    }
  }
  if (!handled) {
    const double t = ClockTime() == 0 ? 0.1 : ClockTime();
    const TRect view = DrawController->GetViewRect();
    const TPoint viewSize{view.Right - view.Left, view.Bottom - view.Top};
    for (int32_t i = Slides->Count - 1; i >= 0; --i) {
      TDrawContainer* c = Slides->Get(i);
      if (!c || !c->Slide) continue;
      if (!(c->SlideTiming.Start < t && t <= GetSpanOutEnd(c->SlideTiming))) continue;
      const TPoint p = DialogPoint(viewSize, c->Slide->Size, Event.X, Event.Y);
      TGlmActionInfo found;
      TGlmObject* obj = c->Slide->HandleMouse(Event.Shift, p.X, p.Y, Event.Button, Event.EventType, found, true);
      if (obj && !obj->Action.empty()) {
        HoverFlag = true;
        HoverClass = TByteString(obj->ClassName());
      }
      if (found.Kind != akNone) {
        action = found;
        break;
      }
    }
  }
  return PerformAction(action);
}

void TGlmEngine::ShowDialogNamed(const String& Name) {
  if (!Overlay || !Loader || !Loader->Producer) return;
  Ref<TGlmSlide> s = Loader->Producer->CreateDialog(Name);
  if (auto* d = dynamic_cast<TGlmDialog*>(s.Get())) Overlay->ShowDialog(Ref<TGlmDialog>(d));
}

bool TGlmEngine::PerformAction(const TGlmActionInfo& Action) {
  if (Action.Kind == akNone) return false;
  if (Overlay && (Action.Kind == akPrevSlide || Action.Kind == akNextSlide || Action.Kind == akGotoSlide ||
                  Action.Kind == akRunPresentation))
    Overlay->ClosePauseDialogs();
  switch (Action.Kind) {
    case akHelp: ShowDialogNamed(u"help"); return true;
    case akOpenDialog: ShowDialogNamed(Action.Text); return true;
    case akCloseDialog:
      if (Overlay && Overlay->TopDialog()) {
        Overlay->CloseDialog(-1);
        return true;
      }
      break;
    default: break;
  }
  const int32_t ints[] = {Action.Kind, Action.Param};
  TObject* text = Action.Text.empty() ? nullptr : new TStrValue(Action.Text);
  PostToApp(kEngineAction, ints, text, text != nullptr);
  return true;
}

bool TGlmEngine::IsPlayingQuery(TObject*) { return !Paused; }

void TGlmEngine::SeekCallback(TObject*, double Position) {
  if (Position == LastSeekValue) return;
  LastSeekValue = Position;
  SetPosition(RoundToInt(Position));
}

void TGlmEngine::SetVolumeCallback(TObject*, double Value) {
  if (Player) Player->SetVolume(float(Value));
  Volume = float(Value);
}

void TGlmEngine::TogglePauseCallback(TObject*) { SetPauseEvent(!Paused); }

bool TGlmEngine::HasDialog() { return Overlay && Overlay->TopDialog(); }

// Without a panel its opacity stays at 100 and means nothing: a paused show
// would otherwise keep asking for updates for ever.
bool TGlmEngine::OverlayIsShowing() {
  return Overlay && Overlay->NavPanel && (Overlay->NavPanelState() != 0 || Overlay->NavAlpha > 0);
}

bool TGlmEngine::UpdateOverlay() {
  if (!Overlay) return false;
  Overlay->SetTime(GetCurrentTime());
  return Overlay->IsModified();
}

void TGlmEngine::HandleEngineEvent(TObject*, int32_t EventId, TObject*, bool& Handled) {
  Handled = true;
  switch (EventId) {
    case kEngineGrabPicture: {
      Ref<TImage> picture = GrabPicture();
      if (picture) {
        TraceLine(u"********************* Image ");
        PostToApp(kEnginePicture, {}, picture.Detach(), true);
      } else {
        TraceLine(u"********************* Image not Assigned");
      }
      break;
    }
    case kEngineCloseDialog:
      if (Overlay) Overlay->CloseDialog(-1);
      break;
    case kEngineShowHelp:
      if (Overlay) ShowDialogNamed(u"help");
      break;
    default: KvAssert(false);
  }
}

void TGlmEngine::ServeRequests() {
  TScopedLock lock(ShowEngineLock);
  if (!EventList->IsClosed()) EventList->ProcessEvents();
}

TViewParams TGlmEngine::FrameViewParams() {
  const TRect view = DrawController->GetViewRect();
  TViewParams p;
  p.Viewport = view;
  TRect slide{0, 0, view.Right - view.Left, view.Bottom - view.Top};
  if (Loader && Loader->Producer) Loader->Producer->GetViewRect(slide, TPoint{slide.Right, slide.Bottom});
  p.ViewRect = TFloatRect{float(slide.Left), float(slide.Top), float(slide.Right), float(slide.Bottom)};
  p.ViewSize = TFloatPoint{float(slide.Right - slide.Left), float(slide.Bottom - slide.Top)};
  return p;
}

Ref<TImage> TGlmEngine::GrabPicture() {
  T3DDrawer* drawer = DrawController->Drawer;
  if (!drawer) return nullptr;
  struct THide {
    TThirdSlide* Overlay;
    bool Saved;
    ~THide() {
      if (Overlay) Overlay->Hidden = Saved;
    }
  } hide{Overlay, Overlay ? Overlay->Hidden : false};
  if (Overlay) Overlay->Hidden = true;
  TViewParams vp = FrameViewParams();
  if (Loader && Loader->Producer) {
    const TSlideProducer* p = Loader->Producer;
    vp.ViewSize = TFloatPoint{float(p->OutputWidth), float(p->OutputHeight)};
    const TRect& v = vp.Viewport;
    vp.ViewOrigin = TFloatPoint{float((v.Right - v.Left - p->OutputWidth) * 0.5 + v.Left),
                                float((v.Bottom - v.Top - p->OutputHeight) * 0.5 + v.Top)};
  }
  Root->ViewParams = vp;
  const TSlideRefs refs(Slides);
  if (!Root->Compose(refs.Items, 2, PlayableCount(), Overlay)) return nullptr;
  if (Source) {
    Root->BackColor = Source->HiderColor;
    Root->SharpenAmount = Source->UnsharpAmount;
  }
  const bool saved = drawer->NoPresent;
  drawer->NoPresent = true;
  Ref<TImage> picture;
  try {
    DrawController->Draw(Root, vp);
    picture = drawer->GrabScreen();
  } catch (...) {
    picture = nullptr;
  }
  drawer->NoPresent = saved;
  return picture;
}

// ---------------------------------------------------------------------------
// The frame

void TGlmEngine::Paint(bool Invalidate) {
  if (Invalidate) DrawController->Invalidate();
  if (DrawDue && !Invalidate) {
    DrawDue = false;
    TScopedLock lock(ShowEngineLock);
    try {
      DrawComposed(Root->ViewParams);
    } catch (...) {
      // A failing frame is dropped; the next paint tries again.
    }
    return;
  }
  DrawDue = false;
  LockedMainLoop();
}

bool TGlmEngine::PrepareFrame() {
  DrawDue = false;
  RestMs = 0;
  DeferDraw = true;
  struct TReset {
    bool& Flag;
    ~TReset() { Flag = false; }
  } reset{DeferDraw};
  LockedMainLoop();
  if (!DrawDue) {
    TScopedLock lock(ShowEngineLock);
    try {
      RestMs = ComputeRest();
      if (RestMs >= kWarmUpRestMs && RestMs != kRestUntilMessage && WarmUpTransition()) RestMs = ComputeRest();
    } catch (...) {
      RestMs = 0;
    }
  }
  return DrawDue;
}

bool TGlmEngine::PresentAgainNow() {
  if (!DrawDue || !PresentAgainDue) return false;
  TScopedLock lock(ShowEngineLock);
  HandlePointer(LastPointer);
  T3DDrawer* drawer = DrawController->Drawer;
  if (!PresentAgainDue || !drawer || !drawer->PresentAgain()) return false;
  PresentAgainDue = false;
  DrawDue = false;
  return true;
}

uint32_t TGlmEngine::ComputeRest() {
  if (Pending || !Source || !Loader || EventList->IsClosed()) return 0;
  // The panel and dialogs fade by the wall clock.
  if (Overlay && (OverlayIsShowing() || Overlay->IsBlocking())) return 0;
  const double now = ClockTime();
  if (!Active) {
    // Held at a pause point or at the end of a show that stops: only a
    // request moves it. Otherwise it waits for slides or the soundtrack.
    const bool ended = Source->RepeatMode != 0 && now >= Source->ShowLength;
    return Paused || StoppedAtPause || ended ? kRestUntilMessage : 0;
  }
  const double next = NextChangeTime(now);
  if (next >= TGlmObject::kNoChangeDue) return kRestUntilMessage;
  const double ms = std::ceil(next - now);
  return ms <= 0 ? 0 : ms >= double(kRestUntilMessage) ? kRestUntilMessage : uint32_t(ms);
}

double TGlmEngine::NextChangeTime(double Now) {
  double next = TGlmObject::kNoChangeDue;
  // A time equal to Now still counts: a frame that lands exactly on a slide's
  // start can show the slide before it, and the change comes just after.
  auto consider = [&](double At) {
    if (At >= Now && At < next) next = At;
  };
  if (Barrier.Set) consider(Barrier.Time);
  consider(NextRunApp.Time);
  if (Source->RepeatMode != 0) consider(Source->ShowLength);
  for (int32_t i = 0; i < Slides->Count; ++i) {
    const TDrawContainer* c = Slides->Get(i);
    if (!c) continue;
    const TSlideTiming& s = c->SlideTiming;
    const double end = GetSpanOutEnd(s);
    for (double at : {s.Start, s.Start + s.InEffectDuration, s.NextEffectBegin, end}) consider(at);
    // Slides not on screen change at their span's start, considered above.
    if (!c->Slide || Now < s.Start || Now > end) continue;
    const double slideTime = Now - c->TimeOffset;
    const double due = c->Slide->NextChangeAfter(slideTime);
    if (due <= slideTime) return Now;
    if (due < TGlmObject::kNoChangeDue) consider(due + c->TimeOffset);
  }
  return next;
}

void TGlmEngine::LockedMainLoop() {
  TScopedLock lock(ShowEngineLock);
  try {
    MainLoop(false);
  } catch (...) {
    // A failing frame is dropped; the next paint tries again.
  }
}

double TGlmEngine::GetCurrentTime() {
  if (Active && Player) return Interpolator->Next(Player->GetPlayTime() - TimeBase);
  return TimeBase;
}

bool TGlmEngine::CheckShowEnd() {
  // At the length is the end: the soundtrack's clock stops at its
  // synchronisation time, which for a show that stops is its length, so
  // the show's clock may stand there for good without ever passing it.
  if (!Loader || !Source || Source->RepeatMode == 0 || ClockTime() < Source->ShowLength) return false;
  SetClock(Source->ShowLength);
  if (!EndReported) {
    EndReported = true;
    const int32_t length = TruncToInt(Source->ShowLength);
    const int32_t ints[] = {CurrentSerial, length, length, 1};
    PostToApp(kEnginePosition, ints, nullptr, false);
  }
  return true;
}

void TGlmEngine::MainLoop(bool NoDraw) {
  // 1.
  if (Player && Player->GetVolume() != Volume) Player->SetVolume(Volume);
  // 2.-4.
  if (EventList->IsClosed()) return;
  EventList->ProcessEvents();
  if (Pending) ProcessAsyncOpen();
  // 5. The state word reports every frame as invalidated once a drawer
  // exists; only a real request forces the frame.
  // Pictures made since the last frame, and textures a frame left for
  // later, are drawn in this one.
  // Taken whatever else forces the frame: a job's end wakes this thread
  // only while none is left untaken.
  const bool made = PictureJobs && PictureJobs->TakeFinished();
  bool forced = DrawController->Invalidated || made || std::exchange(UploadsDeferred, false);
  uint8_t state = DrawController->GetState();
  // 6.-7.
  bool newActive = !Paused && !StoppedAtPause && (!Overlay || !Overlay->IsBlocking()) && AreSlidesReady() &&
                   IsMusicReady();
  if (!Source || (Source->PauseWhenInactive && !(state & kDrawReady))) newActive = false;
  // 8. A show that stops stays stopped at its end, not only while it
  // plays: it would start again at once, only to stop at the next frame.
  if (CheckShowEnd()) newActive = false;
  // 9.
  if (!newActive) {
    if (Active) {
      TraceLine(u"TGlmEngine.MainLoop: SetActive(False) - Stop by not NewActive");
      state |= kDrawInvalidated;
      forced = true;
    }
    SetActive(false);
  }
  // 10.
  if ((state & kDrawLost) && (state & kDrawInited)) {
    FirstFrameSent = false;
    WarmedKinds.clear();
    newActive = false;
    if (Active) TraceLine(u"TGlmEngine.MainLoop: SetActive(False) - Stop by Reinited");
    SetActive(false);
    TraceLine(u"DrawDevice Reinited (Slides:" + IntToStr(Slides->Count) + u")");
  }
  // 11.
  if (newActive && !Active) {
    TraceLine(u"TGlmEngine.MainLoop: SetActive(True) - Start by NewActive");
    SetActive(true);
  }
  // 12.
  if (Terminated()) return;
  // 13.
  double t = GetCurrentTime();
  if (Overlay) Overlay->SetTime(t);
  // 14.
  if (Active && Barrier.Set && t >= Barrier.Time) {
    TraceLine(u"TGlmEngine.MainLoop: SetActive(False) - Stop by Barrier");
    SetActive(false);
    // A loop whose own time is not above 0 could never jump back before
    // its pause point: it stops there like a pause.
    if (Barrier.LoopLength <= 0) {
      StoppedAtPause = true;
      SetClock(Barrier.Time);
      ComputeBarrier(Barrier.Time, Barrier);
    } else {
      do {
        t -= Barrier.LoopLength;
      } while (t >= Barrier.Time);
      SetClock(t);
    }
    TimeBase = ClockTime();
    if (Player) Player->SetPosition(ClockTime(), Barrier.Time);
  } else if (Loader) {
    SetClock(t);
  }
  // 15.
  CheckShowEnd();
  // 16.
  if (Active && ClockTime() >= NextRunApp.Time) {
    TGlmActionInfo program;
    program.Kind = akRunApp;
    program.Text = NextRunApp.Text;
    FindNextRunApp(NextRunApp.Time, NextRunApp);
    if (!program.Text.empty()) PerformAction(program);
  }
  // 17.
  if (Slides->Count > 0) {
    const bool force = forced || (state & kDrawLost) != 0 || !FirstFrameSent;
    if (SlidesCoverTime()) {
      if (!NoDraw) BuildFrame(force);
      LastCoveredTime = ClockTime();
    } else {
      struct TShiftReset {
        TRootItem* Root;
        ~TShiftReset() { Root->TimeShift = 0; }
      } reset{Root};
      Root->TimeShift = LastCoveredTime - ClockTime();
      if (!NoDraw) BuildFrame(force);
    }
  }
  // 18.
  if (Loader && std::fabs(ClockTime() - LastPosition) > 20.0) {
    LastPosition = TruncToInt(ClockTime());
    const int32_t ints[] = {CurrentSerial, LastPosition, Source ? TruncToInt(Source->ShowLength) : 0, 0};
    PostToApp(kEnginePosition, ints, nullptr, false);
  }
}

void TGlmEngine::ComputeBarrier(double Time, TBarrier& Result) {
  // 1.
  const bool stops = Source && Source->RepeatMode != 0;
  const int32_t lastIndex = stops ? Source->SlideCount - 1 : 2147483646;
  const double defaultTime = stops ? Source->ShowLength : kNoBarrierTime;
  // 2.
  if (SlideActions && Source && Source->SlideCount > 0) {
    int32_t index = Time == Result.Time ? Result.SlideIndex : Source->GetSlideAtTime(Time);
    int32_t remaining = Source->SlideCount;
    while (remaining > 0 && index <= lastIndex) {
      TSlideTiming timing;
      Source->GetSlideTiming(index, timing);
      if (Time < timing.NextEffectBegin) {
        double ownTime = 0;
        const int32_t own = ((index % Source->SlideCount) + Source->SlideCount) % Source->SlideCount;
        if (index >= 0 && Source->GetEndAction(own, ownTime)) {
          Result = TBarrier{true, index, timing.NextEffectBegin, ownTime};
          return;
        }
        --remaining;
      }
      ++index;
    }
  }
  // 3.
  Result = TBarrier{false, lastIndex, defaultTime, 0};
}

void TGlmEngine::FindNextRunApp(double Time, TRunAppRecord& Result) {
  if (SlideActions && Source && Source->SlideCount > 0) {
    const int32_t count = Source->SlideCount;
    int32_t index = Time == Result.Time ? Result.Index + 1 : Source->GetSlideAtTime(Time);
    for (int32_t step = 0; step < count; ++step, ++index) {
      if (index < 0) continue;
      String text;
      TSlideTiming timing;
      Source->GetSlideTiming(index, timing);
      if (Source->GetRunApp(index % count, text) && Time < timing.Start + 1.0) {
        Result = TRunAppRecord{index, timing.Start + 1.0, text};
        return;
      }
    }
  }
  Result = TRunAppRecord{2147483646, kNoBarrierTime, String()};
}

bool TGlmEngine::BuildFrame(bool Force) {
  // 1.
  const TViewParams vp = FrameViewParams();
  Root->ViewParams = vp;
  // 2.
  const TSlideRefs refs(Slides);
  if (!Root->Compose(refs.Items, 2, PlayableCount(), Overlay)) return false;
  ServePictureJobs();
  // 3. An unchanged frame is not drawn again, after a few settling ones;
  // a settling frame would be the frame before it, which is presented
  // again instead where the screen still holds it. None while a job makes
  // the show's first pictures: they would take the job's time, and the
  // frame that draws what it made settles after it.
  constexpr int32_t kSettleFrames = 4;
  bool draw = Force || Root->IsModified();
  FollowChange(draw);
  PresentAgainDue = false;
  const bool firstPicturesMade = PictureJobs && !FirstPicturesUp && PicturesComing && PictureJobs->Busy();
  if (draw)
    SettleFrames = kSettleFrames;
  else if (SettleFrames > 0 && !firstPicturesMade) {
    --SettleFrames;
    draw = true;
    PresentAgainDue = true;
  }
  if (!draw) return true;
  // A frame held back while pictures come (never one a paint asks for: the
  // window presents what it draws) is made for its uploads alone, here,
  // outside any paint: nothing is presented. It is made only for new
  // pictures and uploads left over, not for every change of the slide.
  if (DeferDraw && HoldsPresent()) {
    if (Force) DrawUploadsOnly(vp);
    if (PicturesComing) return true;
  }
  if (DeferDraw)
    DrawDue = true;
  else
    DrawComposed(vp);
  return true;
}

void TGlmEngine::ServePictureJobs() {
  if (!PictureJobs) return;
  std::vector<const void*> order;
  for (TDrawItem* c : Root->Children)
    if (const TGlmSlide* slide = dynamic_cast<const TGlmSlide*>(c)) order.push_back(slide);
  // The overlay's dialogs are on screen too, the top one first: their work
  // is not dropped as that of a slide gone.
  if (Overlay)
    for (auto d = Overlay->Dialogs.rbegin(); d != Overlay->Dialogs.rend(); ++d)
      order.push_back(static_cast<const TGlmSlide*>(d->Get()));
  for (int32_t i = 0; i < Slides->Count; ++i) {
    const TDrawContainer* c = Slides->Get(i);
    const TGlmSlide* slide = c ? c->Slide.Get() : nullptr;
    if (slide && std::find(order.begin(), order.end(), slide) == order.end()) order.push_back(slide);
  }
  order.push_back(nullptr);
  // The jobs of a slide gone hold its pictures: freeing them (a second and
  // more for a slide of many large pictures on busy cores) is left to the
  // release worker, not to the frame that draws the next slide.
  std::vector<TPictureJobs::TJob> dropped;
  PictureJobs->Serve(std::move(order), Releaser ? &dropped : nullptr);
  if (dropped.empty()) return;
  Ref<TDroppedPictureJobs> gone = New<TDroppedPictureJobs>();
  gone->Jobs = std::move(dropped);
  gone->Queue = PictureJobs;
  Releaser->Release(gone.Detach());
}

int64_t TGlmEngine::LastFrameCostMs() const {
  const T3DDrawer* drawer = DrawController ? DrawController->Drawer : nullptr;
  const T3DScreen* screen = drawer ? drawer->Screen : nullptr;
  // One present since the frame began is the frame's own; after more (a
  // window shown again) the drawing alone is known.
  if (screen && screen->Presents == PresentsBefore + 1 && screen->PresentEndMs >= LastPresentAt)
    return std::max(LastPresentMs, screen->PresentEndMs - LastPresentAt);
  return LastPresentMs;
}

std::vector<const TDrawItem*> TGlmEngine::SlidesShown() const {
  std::vector<const TDrawItem*> slides;
  if (!Root->Children.empty()) slides.assign(Root->Children.begin(), Root->Children.end() - 1);
  return slides;
}

bool TGlmEngine::HoldsPresent() const {
  // A transition is never held: its frames are its motion.
  if (!PictureJobs || !PicturesComing || !FirstFrameSent || Root->InTransition) return false;
  if (SlidesShown() != PresentedSlides) return false;
  // A picture job waits for room in the picture budget: its pictures come
  // only as memory comes back, not sooner for frames held, and the slide
  // is shown with what is made so far meanwhile.
  if (PictureRoomWanted()) return false;
  if (UploadFramesHeld < kHeldUploadFrames && !PictureJobs->Busy()) return true;
  const int64_t cost = LastFrameCostMs();
  const bool slow = cost >= kSlowPresentMs;
  // The slides' own pictures still coming: a slow frame is not drawn again
  // until they are all made and sent, and a fast one waits its ratio too.
  std::vector<const void*> owners;
  for (const TDrawItem* item : PresentedSlides)
    if (const TGlmSlide* slide = dynamic_cast<const TGlmSlide*>(item)) owners.push_back(slide);
  const bool ownJobs = PictureJobs->BusyFor(owners);
  if (slow && (ownJobs || LastPassDeferred)) return true;
  return (slow || ownJobs) && GetTickMs() - LastPresentAt < kLoadingPresentRatio * cost;
}

bool TGlmEngine::DrawPass(const TViewParams& ViewParams, bool Present) {
  // New textures wait for later frames once this one has spent its share.
  TUploadAllowance uploads(kUploadTexelsPerFrame, Present);
  // A key press cuts the frame short, unshown: the loop reads it at once
  // (Escape ends the show) and the next frame is drawn whole.
  const TFrameCut cut(&os::KeyPressWaiting);
  T3DDrawer* drawer = DrawController->Drawer;
  struct TPresentReset {
    T3DDrawer* Drawer;
    bool Saved;
    ~TPresentReset() {
      if (Drawer) Drawer->NoPresent = Saved;
    }
  } reset{drawer, drawer && drawer->NoPresent};
  if (drawer && !Present) drawer->NoPresent = true;
  DrawController->Draw(Root, ViewParams);
  return uploads.Deferred() || cut.Cut();
}

void TGlmEngine::DrawUploadsOnly(const TViewParams& ViewParams) {
  try {
    ++UploadFramesHeld;
    const bool deferred = DrawPass(ViewParams, false);
    LastPassDeferred = deferred;
    UploadsDeferred = UploadsDeferred || deferred;
    // All up: the frame is drawn and shown at once.
    PicturesComing = deferred || PictureJobs->Busy();
  } catch (...) {
    // The next frame tries again.
  }
}

void TGlmEngine::DrawWithUploads(const TViewParams& ViewParams) {
  const int64_t start = GetTickMs();
  const T3DDrawer* drawer = DrawController->Drawer;
  PresentsBefore = drawer && drawer->Screen ? drawer->Screen->Presents : 0;
  PresentedSlides = SlidesShown();
  UploadFramesHeld = 0;
  const bool deferred = DrawPass(ViewParams, true);
  LastPresentAt = start;
  LastPresentMs = GetTickMs() - start;
  LastPassDeferred = deferred;
  UploadsDeferred = UploadsDeferred || deferred;
  PicturesComing = deferred || PictureJobs->Busy();
  // The log tells when the slides shown have all their pictures up (once
  // for each set of slides): this frame drew them all, and none is coming.
  if (!PicturesComing) FirstPicturesUp = true;
  if (!PicturesComing && PicturesUpFor != PresentedSlides) {
    PicturesUpFor = PresentedSlides;
    WriteProcessLog(u"TGlmEngine: the pictures of the slides shown are all up");
  }
}

void TGlmEngine::FollowChange(bool Changed) {
  if (!Active || Changed == !Resting) return;
  Resting = !Changed;
  Interpolator->SetHold(Resting);
}

void TGlmEngine::DrawComposed(const TViewParams& ViewParams) {
  HandlePointer(LastPointer);
  if (std::exchange(PresentAgainDue, false) && DrawController->Drawer && DrawController->Drawer->PresentAgain()) return;
  try {
    if (Source) {
      Root->BackColor = Source->HiderColor;
      Root->SharpenAmount = Source->UnsharpAmount;
    }
    if (PictureJobs)
      DrawWithUploads(ViewParams);
    else
      DrawController->Draw(Root, ViewParams);
  } catch (...) {
    // The frame is not shown.
  }
  if (!FirstFrameSent) {
    PostToApp(kEngineFirstFrame, {}, nullptr, false);
    FirstFrameSent = true;
    DropFirstSlide();
  }
}
