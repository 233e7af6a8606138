#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "foundation/ini/kvIni.h"
#include "foundation/runtime/kxExceptions.h"
#include "foundation/app/kxScreen.h"
#include "foundation/app/winApplication.h"
#include "graphics/pictures/kvImage.h"
#include "player/engine/kvGlmEngine2.h"
#include "platform/window/osMonitors.h"
#include "player/kvGlmShowViewer.h"
#include "platform/d3d/osD3D9.h"
#include "platform/window/osSdlEvents.h"
#include "foundation/threads/kvTiming.h"
#include "render3d/core/Dev3DCore.h"
#include "render3d/screen/Dev3DApp2.h"
#include "tests/common/DisplayCheck.h"
#include "tests/common/WaitHelpers.h"
#include "tools/showwriter/swMedia.h"
#include "ui/forms/winForms.h"
#include "ui/frames/kvDrawFormServices.h"
#include "showdata/loader/kvGlmFileAccessor2.h"
#include "tests/player/ViewerEngineSupport.h"
#include "tests/ui/NullFrameDevice.h"
#include "tests/ui/TestFormController.h"
#include "tools/showwriter/swShow.h"
#include "ui/forms/kvDev3DDrawer.h"
#include "ui/forms/kvDrawForm.h"
#include "ui/forms/kvInputTypes.h"
#include "ui/frames/kvFormServices.h"
#include "tests/common/AppTestUtils.h"

namespace {

TEST(ScreenModePlacement, ScalesAndCentresInTheArea) {
  const struct {
    int32_t Mode;
    TPoint Size;
    TRect Area;
    TPoint Frame;
    TRect Expected;
  } Cases[] = {
      {smBordered, {1920, 1200}, {0, 0, 1920, 1080}, {0, 0}, {96, 0, 1824, 1080}},
      {smBordered, {1920, 1200}, {0, 0, 1920, 1080}, {8, 31}, {117, 0, 1803, 1080}},
      {smBorderless, {640, 360}, {0, 0, 1280, 720}, {0, 0}, {320, 180, 960, 540}},
      {smFullScreen, {640, 360}, {1280, 0, 3200, 1080}, {0, 0}, {1280, 0, 3200, 1080}},
      // Left of the primary: (-1921 + 0 - 640) / 2 = -1280.5 truncates to -1280.
      {smBorderless, {640, 480}, {-1921, 0, 0, 1080}, {0, 0}, {-1280, 300, -640, 780}},
      // 1000 x 0.5 = 500, 501 x 0.5 = 250.5 rounds to the even 250.
      {smBorderless, {1000, 501}, {0, 0, 500, 1000}, {0, 0}, {0, 375, 500, 625}},
      // 1 x 0.0625 rounds to no pixel: the window keeps one.
      {smBorderless, {1, 16384}, {0, 0, 1280, 1024}, {0, 0}, {639, 0, 640, 1024}},
      {smBordered, {16384, 1}, {0, 0, 1280, 1024}, {8, 31}, {0, 496, 1280, 528}},
  };
  for (const auto& C : Cases) {
    const TRect R = ScreenModePlacement(C.Mode, C.Size, C.Area, C.Frame);
    EXPECT_EQ(R.Left, C.Expected.Left) << C.Mode << " " << C.Size.X;
    EXPECT_EQ(R.Top, C.Expected.Top) << C.Mode << " " << C.Size.X;
    EXPECT_EQ(R.Right, C.Expected.Right) << C.Mode << " " << C.Size.X;
    EXPECT_EQ(R.Bottom, C.Expected.Bottom) << C.Mode << " " << C.Size.X;
  }
}

// Records full-screen, border and bounds changes as text.
class TRecordingServices : public TFormServices {
  KV_CLASS(TRecordingServices)
  TRecordingServices() : TFormServices(0) {}
  std::vector<std::string> Log;
  bool Full = false;
  TRect Bounds;
  TPoint Border;  // what a bordered window adds to the client size
  uint8_t Style = 0;
  String GetCaption() override { return String(); }
  void SetCaption(const String&) override {}
  bool Visible = false;
  int32_t Updates = 0;
  std::function<void()> OnUpdateNow;
  bool GetOption(uint8_t O) override { return O == foVisible ? Visible : O == foFullScreen && Full; }
  void SetOption(uint8_t O, bool V) override {
    if (O == foVisible) Visible = V;
    if (O != foFullScreen) return;
    Full = V;
    Log.push_back(V ? "full on" : "full off");
  }
  void GetBounds(TRect& R) override {
    R = Bounds;
    if (Style == 1) {
      R.Right += Border.X;
      R.Bottom += Border.Y;
    }
  }
  void SetBounds(const TRect& R) override {
    Bounds = R;
    Log.push_back("bounds " + std::to_string(R.Left) + "," + std::to_string(R.Top) + "," + std::to_string(R.Right) +
                  "," + std::to_string(R.Bottom));
  }
  void SetStyle(uint8_t S) {
    Style = S;
    Log.push_back("style " + std::to_string(S));
  }
  bool IsActive() override { return true; }
  uint8_t RunModal(TFormServices*) override { return 0; }
  void UpdateNow() override {
    ++Updates;
    if (OnUpdateNow) OnUpdateNow();
  }
  bool ShowPopup(TFormServices*) override { return false; }
  void Close(uint8_t) override {}
  void GetNormalBounds(TRect& R) override { R = Bounds; }
  bool IsKeyDown(uint16_t) override { return false; }
};

TEST(ApplyScreenMode, FullScreenMovesToTheTargetMonitorFirst) {
  Ref<TRecordingServices> S = New<TRecordingServices>();
  S->Bounds = TRect{100, 100, 740, 460};
  ApplyScreenMode(S.Get(), smFullScreen, TPoint{640, 360}, TRect{1920, 0, 3200, 1024},
                  TBorderStyleSetter::Of<&TRecordingServices::SetStyle>(S.Get()));
  const std::vector<std::string> Expected = {"bounds 2240,332,2880,692", "full on", "bounds 1920,0,3200,1024"};
  EXPECT_EQ(S->Log, Expected);

  S->Log.clear();  // on the target already: no move
  ApplyScreenMode(S.Get(), smFullScreen, TPoint{640, 360}, TRect{1920, 0, 3200, 1024},
                  TBorderStyleSetter::Of<&TRecordingServices::SetStyle>(S.Get()));
  EXPECT_EQ(S->Log, std::vector<std::string>{"bounds 1920,0,3200,1024"});
}

TEST(ApplyScreenMode, WindowsGetTheirBorderBeforeTheBounds) {
  Ref<TRecordingServices> S = New<TRecordingServices>();
  Ref<TFrameControl> Root = New<TFrameControl>();
  S->RootControl = Root.Get();
  S->Full = true;
  S->Bounds = TRect{0, 0, 1920, 1080};
  S->Border = TPoint{8, 31};
  Root->Width = 1920;
  Root->Height = 1080;
  ApplyScreenMode(S.Get(), smBordered, TPoint{1920, 1200}, TRect{0, 0, 1920, 1080},
                  TBorderStyleSetter::Of<&TRecordingServices::SetStyle>(S.Get()));
  // The frame is measured once the border is on: (8, 31).
  const std::vector<std::string> Bordered = {"full off", "style 1", "style 1", "bounds 117,0,1803,1080"};
  EXPECT_EQ(S->Log, Bordered);

  S->Log.clear();
  ApplyScreenMode(S.Get(), smBorderless, TPoint{640, 360}, TRect{0, 0, 1280, 720},
                  TBorderStyleSetter::Of<&TRecordingServices::SetStyle>(S.Get()));
  EXPECT_EQ(S->Log, (std::vector<std::string>{"style 0", "bounds 320,180,960,540"}));
  S->RootControl = nullptr;
}

// A soundtrack player that never sounds: the viewer tests never play.
class TSilentSoundtrack : public TEngineSoundtrack {
  KV_CLASS(TSilentSoundtrack)
  TGlmSource* Src = nullptr;  // not counted: only compared
  static Ref<TEngineSoundtrack> Make(TGlmSource* Source) {
    Ref<TSilentSoundtrack> S = New<TSilentSoundtrack>();
    S->Src = Source;
    return S;
  }
  TGlmSource* GetSource() override { return Src; }
  void Start() override {}
  void SetPlaying(bool) override {}
  void SetPosition(double, double) override {}
  void SetSyncTime(double) override {}
  double GetPlayTime() override { return 0; }
  double GetLastSyncTime() override { return 0; }
  bool IsReady() override { return true; }
  float GetVolume() override { return 1; }
  void SetVolume(float) override {}
};

// A picture that counts its disposals.
class TCountedImage : public TImage {
  KV_CLASS(TCountedImage)
  static inline int32_t Freed = 0;

 protected:
  void Dispose() override {
    ++Freed;
    TImage::Dispose();
  }
};

// What the viewer's callbacks received, as text.
struct TCalls {
  std::vector<std::string> Log;
  uint16_t ZeroKey = 0;
  TObject* PictureSeen = nullptr;
  int32_t FreedDuringCall = -1;
  void Mouse(uint8_t Shift, int32_t X, int32_t Y, int32_t Button, uint8_t Action) {
    Log.push_back("mouse " + std::to_string(Shift) + " " + std::to_string(X) + "," + std::to_string(Y) + " " +
                  std::to_string(Button) + " " + std::to_string(Action));
  }
  void Wheel(uint8_t Shift, int32_t X, int32_t Y, int32_t Delta) {
    Log.push_back("wheel " + std::to_string(Shift) + " " + std::to_string(X) + "," + std::to_string(Y) + " " +
                  std::to_string(Delta));
  }
  void Key(uint8_t Shift, uint16_t& Key, uint8_t Kind) {
    Log.push_back("key " + std::to_string(Shift) + " " + std::to_string(Key) + " " + std::to_string(Kind));
    if (Key == ZeroKey) Key = 0;
  }
  void Action(TObject*, const TGlmActionInfo& A) {
    Log.push_back("action " + std::to_string(A.Kind) + " " + std::to_string(A.Param) + " " + std::string(A.Text.begin(), A.Text.end()));
  }
  void Picture(TObject*, TImage* P) {
    PictureSeen = P;
    FreedDuringCall = TCountedImage::Freed;
  }
  void Position(TObject*, int32_t Pos, bool AtEnd) {
    Log.push_back("position " + std::to_string(Pos) + (AtEnd ? " end" : ""));
  }
};

// A viewer on recording services whose root control lies on a frame device
// without a host; the engine, when a test makes one, has no screen.
class GlmShowViewer : public ::testing::Test {
 protected:
  void SetUp() override {
    ApplicationFactory();
    ASSERT_NE(Application, nullptr);
    SavedFactory = CreateEngineSoundtrack;
    CreateEngineSoundtrack = &TSilentSoundtrack::Make;
    Device = New<TNullFrameDevice>();
    Root = New<TFrameControl>();
    Root->Init(Device->CreateRootFrame());
    Root->SetSize(640, 360);
    Services = New<TRecordingServices>();
    Services->SetRootControl(Root.Get());
    Viewer = TGlmShowViewer::Create(Services.Get());
    Viewer->OnMouse = TViewerMouseEvent::Of<&TCalls::Mouse>(&Calls);
    Viewer->OnWheel = TViewerWheelEvent::Of<&TCalls::Wheel>(&Calls);
    Viewer->OnKey = TViewerKeyEvent::Of<&TCalls::Key>(&Calls);
    Viewer->OnAction = TViewerActionEvent::Of<&TCalls::Action>(&Calls);
    Viewer->OnPicture = TViewerPictureEvent::Of<&TCalls::Picture>(&Calls);
    Viewer->OnPosition = TViewerPositionEvent::Of<&TCalls::Position>(&Calls);
  }
  void TearDown() override {
    Viewer = nullptr;
    if (Services) Services->SetRootControl(nullptr);
    Services = nullptr;
    Root = nullptr;
    Device = nullptr;
    CreateEngineSoundtrack = SavedFactory;
    apptest::FreeApplication();
  }
  // Whether the viewer was invalidated since the last look.
  bool TakeInvalidated() {
    TDrawFrame* F = Viewer->Frame;
    const bool Was = (F->Flags & TDrawFrame::dfContentInvalid) != 0;
    for (TDrawFrame* P = F; P; P = P->Parent) P->Flags &= uint8_t(~(TDrawFrame::dfContentInvalid | TDrawFrame::dfSubtreeDirty));
    return Was;
  }
  // Whether the viewer waits for a deferred update.
  bool UpdatePending() const { return Viewer->PendingIndex != 0; }
  // A surface of a 3D drawer on a windowless form that paints the viewer
  // (the form lives as long as it); the viewer gets its engine, whose
  // closed event list ends each frame right after the invalidation mark.
  struct TPaintTarget {
    Ref<TKvForm> Form;
    Ref<TDevDrawSurface> Surface;
  };
  TPaintTarget PaintTargetWithEngine() {
    TPaintTarget T;
    T.Form = TKvForm::Create(&TTestFormController::Factory);
    Ref<TDev3DDrawer> Drawer = TDev3DDrawer::Create(TDrawDevice2::Create(T.Form.Get()));
    T.Surface = TDevDrawSurface::Create(Ref<TDevDrawer>(Drawer.Get()));
    T.Surface->Clip = TRect{0, 0, 640, 360};
    Viewer->CreateEngine(nullptr);
    if (Viewer->Engine) Viewer->Engine->EventList->Close();
    return T;
  }

  TEngineSoundtrackFactory SavedFactory = nullptr;
  Ref<TNullFrameDevice> Device;
  Ref<TFrameControl> Root;
  Ref<TRecordingServices> Services;
  Ref<TGlmShowViewer> Viewer;
  TCalls Calls;
};

TEST_F(GlmShowViewer, TheFirstTwoPaintsOnlyAskForUpdatesAndOnlyForeignPaintsInvalidateTheFrame) {
  const TPaintTarget Target = PaintTargetWithEngine();
  const Ref<TDevDrawSurface>& Surface = Target.Surface;
  TGlmEngine* Engine = Viewer->Engine;
  ASSERT_NE(Engine, nullptr);
  TakeInvalidated();
  for (int32_t I = 0; I < 2; ++I) {
    Viewer->Paint(Surface.Get());
    EXPECT_TRUE(UpdatePending()) << I;
    EXPECT_FALSE(Engine->DrawController->Invalidated) << I;
    Device->ProcessUpdates();
    // The update after the first paint asks for the second.
    EXPECT_EQ(TakeInvalidated(), I == 0) << I;
  }
  Viewer->Paint(Surface.Get());
  EXPECT_FALSE(UpdatePending());
  EXPECT_TRUE(Engine->DrawController->Invalidated) << "a paint of its own invalidates the frame";

  Engine->DrawController->Invalidated = false;
  bool During = false;
  Services->OnUpdateNow = [&] {
    During = Viewer->FromAnimator;
    Viewer->Paint(Surface.Get());
  };
  Viewer->AnimatorFrame(0, false);
  EXPECT_TRUE(During);
  EXPECT_FALSE(Viewer->FromAnimator);
  EXPECT_FALSE(Engine->DrawController->Invalidated) << "the animator's paint runs the frame as it is";
  EXPECT_EQ(Viewer->PaintCount, 4);

  // An exception in the paint clears the flag too.
  Services->OnUpdateNow = [] { throw std::runtime_error("paint"); };
  EXPECT_THROW(Viewer->AnimatorFrame(0, false), std::runtime_error);
  EXPECT_FALSE(Viewer->FromAnimator);
  Services->OnUpdateNow = nullptr;
}

// An animator frame whose paint reaches no scene (one of the first two
// paints, or a window of no size) presented nothing that would pace the
// animator: it rests as after an unchanged frame instead of spinning.
TEST_F(GlmShowViewer, AFrameThatDrawsNothingLetsTheAnimatorRest) {
  const TPaintTarget Target = PaintTargetWithEngine();
  ASSERT_NE(Viewer->Engine, nullptr);
  Services->OnUpdateNow = [&] { Viewer->Paint(Target.Surface.Get()); };
  const struct {
    int32_t Width;
    bool Idle;
  } Frames[] = {{640, true}, {640, true}, {640, false}, {0, true}, {0, true}, {640, false}};
  for (size_t I = 0; I < std::size(Frames); ++I) {
    Root->SetSize(Frames[I].Width, 360);
    Viewer->Animator->FrameIdle = false;
    Viewer->AnimatorFrame(0, false);
    EXPECT_EQ(Viewer->Animator->FrameIdle, Frames[I].Idle) << I;
    Device->ProcessUpdates();
  }
  Services->OnUpdateNow = nullptr;
}

TEST_F(GlmShowViewer, EngineNotificationsReachTheCallbacks) {
  const int32_t ActionInts[] = {akGotoSlide, 3};
  Ref<TGlmEventData> WithText = New<TGlmEventData>(kEngineAction, ActionInts, new TStrValue(u"Slide 4"), true);
  Viewer->EngineEvent(nullptr, WithText.Get());
  const int32_t PauseInts[] = {akPause, 0};
  Ref<TGlmEventData> Plain = New<TGlmEventData>(kEngineAction, PauseInts, nullptr, false);
  Viewer->EngineEvent(nullptr, Plain.Get());
  Viewer->EnginePosition(nullptr, 1500, 9000, false);
  Viewer->EnginePosition(nullptr, 9000, 9000, true);
  EXPECT_EQ(Calls.Log, (std::vector<std::string>{"action 7 3 Slide 4", "action 5 0 ", "position 1500",
                                                 "position 9000 end"}));
  EXPECT_EQ(Viewer->Position, 9000);
  EXPECT_EQ(Viewer->Duration, 9000);

  // The picture is lent: the notification frees it after the call.
  const int32_t FreedBefore = TCountedImage::Freed;
  Ref<TCountedImage> Picture = New<TCountedImage>();
  TCountedImage* Lent = Picture.Detach();
  Ref<TGlmEventData> Shot = New<TGlmEventData>(kEnginePicture, std::span<const int32_t>{}, Lent, true);
  Viewer->EngineEvent(nullptr, Shot.Get());
  EXPECT_EQ(Calls.PictureSeen, Lent);
  EXPECT_EQ(Calls.FreedDuringCall, FreedBefore);
  Shot = nullptr;
  EXPECT_EQ(TCountedImage::Freed, FreedBefore + 1);

  // The first frame shows the window.
  EXPECT_FALSE(Services->Visible);
  Viewer->EngineFirstFrame(nullptr);
  EXPECT_TRUE(Services->Visible);
}

TEST_F(GlmShowViewer, APausedSeekWaitsForTheSlidesThenRepaintsOnce) {
  Viewer->PaintCount = 2;  // the window is set up
  Viewer->CreateEngine(nullptr);
  TGlmEngine* Engine = Viewer->Engine;
  ASSERT_NE(Engine, nullptr);
  Viewer->SetPosition(-1);
  EXPECT_FALSE(UpdatePending());
  EXPECT_FALSE(Viewer->WaitSlides);
  EXPECT_EQ(Engine->RequestSerial, 0) << "a negative position reaches no engine";

  // Without a show the engine has no slides ready.
  Viewer->SetPosition(2000);
  EXPECT_EQ(Viewer->Position, 2000);
  EXPECT_EQ(Engine->RequestSerial, 1);
  EXPECT_TRUE(Viewer->WaitSlides);
  EXPECT_TRUE(UpdatePending());
  TakeInvalidated();
  for (int32_t I = 0; I < 3; ++I) {
    Device->ProcessUpdates();
    EXPECT_TRUE(UpdatePending()) << I;
    EXPECT_FALSE(TakeInvalidated()) << I;
  }
  // Once a show is open, none of its (no) slides is missing.
  showwriter::ShowBuilder B;
  B.AddSlide(3000);
  viewertest::OpenWithoutScreen(Engine, B);
  viewertest::SetNavAlpha(Engine, 0);
  ASSERT_TRUE(Engine->AllSlidesReady(false));
  Device->ProcessUpdates();
  EXPECT_TRUE(TakeInvalidated());
  EXPECT_FALSE(Viewer->WaitSlides);
  EXPECT_FALSE(UpdatePending());
  Device->ProcessUpdates();
  EXPECT_FALSE(TakeInvalidated());

  // A paused show's overlay keeps asking for updates while it shows.
  viewertest::SetNavAlpha(Engine, 50);
  Viewer->RefreshOverlay();
  for (int32_t I = 0; I < 2; ++I) {
    EXPECT_TRUE(UpdatePending()) << I;
    Device->ProcessUpdates();
  }
  viewertest::SetNavAlpha(Engine, 0);
  Device->ProcessUpdates();
  EXPECT_FALSE(UpdatePending());
}

TEST_F(GlmShowViewer, TheEngineViewFollowsThePanel) {
  Viewer->CreateEngine(nullptr);
  const TRect Made = Viewer->Engine->DrawController->GetViewRect();
  EXPECT_EQ((std::vector<int32_t>{Made.Left, Made.Top, Made.Right, Made.Bottom}),
            (std::vector<int32_t>{0, 0, 640, 360}));
  Root->SetSize(800, 450);
  const TRect Resized = Viewer->Engine->DrawController->GetViewRect();
  EXPECT_EQ((std::vector<int32_t>{Resized.Left, Resized.Top, Resized.Right, Resized.Bottom}),
            (std::vector<int32_t>{0, 0, 800, 450}));
}

TEST_F(GlmShowViewer, MouseRecordsGoToTheirCallbackAndLeaveWithTheViewersCursor) {
  Viewer->Cursor = 4;
  const struct {
    uint8_t Kind;
    int32_t Button;
    int32_t Steps;
    std::string Expected;
  } Cases[] = {
      {4, 0, -2, "wheel 8 10,20 -2"},
      {4, 0, 0, "mouse 8 10,20 0 4"},
      {1, mbLeft, 0, "mouse 8 10,20 1 1"},
      {0, 0, 0, "mouse 8 10,20 0 0"},
      {2, mbRight, 0, "mouse 8 10,20 4 2"},
  };
  for (const auto& C : Cases) {
    Ref<TFrameMouseData> M = New<TFrameMouseData>();
    M->Kind = C.Kind;
    M->Button = C.Button;
    M->ShiftButtons = 8;
    M->Pos = TPoint{10, 20};
    M->Wheel = MakeWheelDelta(C.Steps, 0, nullptr);
    Calls.Log.clear();
    Viewer->MouseEvent(M.Get());
    EXPECT_EQ(Calls.Log, std::vector<std::string>{C.Expected}) << C.Expected;
    EXPECT_EQ(M->Cursor, 4) << C.Expected;
  }
}

TEST_F(GlmShowViewer, AKeyTheCallbackZeroedIsHandled) {
  Calls.ZeroKey = 39;
  for (uint16_t K : {uint16_t(39), uint16_t(65)}) {
    Ref<TKeyboardData> Key = New<TKeyboardData>();
    Key->Key = K;
    Key->Shift = 2;
    Key->Kind = 1;
    Viewer->DoKeyEvent(Key.Get());
    EXPECT_EQ(Key->Handled, K == 39 ? 1 : 0) << K;
  }
  EXPECT_EQ(Calls.Log, (std::vector<std::string>{"key 2 39 1", "key 2 65 1"}));
}

TEST_F(GlmShowViewer, WithoutAnEngineRequestsAreIgnored) {
  Viewer->SetPaused(false);
  EXPECT_TRUE(Viewer->Paused);
  EXPECT_FALSE(Viewer->Animator->Posted);
  EXPECT_FALSE(Viewer->PointerEvent(0, 1, 1, mbLeft, maDown));
  Viewer->RequestPicture();
  Viewer->ShowHelp();
  Viewer->CloseDialog();
  Viewer->SetSlideActions(true);
  Viewer->CreateEngine(nullptr);
  EXPECT_TRUE(Viewer->Engine->SlideActions);
  Viewer->SetSlideActions(false);
  EXPECT_FALSE(Viewer->Engine->SlideActions);
}

TEST_F(GlmShowViewer, RequestsAreQueuedForTheEngine) {
  Viewer->CreateEngine(nullptr);
  TGlmEngine* Engine = Viewer->Engine;
  std::vector<int32_t> Ids;
  struct TTap {
    std::vector<int32_t>* Ids;
    void Event(TObject*, int32_t Id, TObject*, bool& Handled) {
      Ids->push_back(Id);
      Handled = true;
    }
  } Tap{&Ids};
  Engine->EventList->OnEvent = TThreadEventHandler::Of<&TTap::Event>(&Tap);
  Viewer->RequestPicture();
  Viewer->ShowHelp();
  Viewer->CloseDialog();
  Engine->EventList->ProcessEvents();
  EXPECT_EQ(Ids, (std::vector<int32_t>{13, 16, 15}));
}

TEST_F(GlmShowViewer, UnpausingStartsTheAnimatorAndPausingStopsIt) {
  Viewer->CreateEngine(nullptr);
  Viewer->SetPaused(false);
  EXPECT_FALSE(Viewer->Paused);
  EXPECT_FALSE(Viewer->Engine->Paused);
  EXPECT_TRUE(Viewer->Animator->Posted);
  // The loop paints each frame through the services; the second frame pauses.
  int32_t Frames = 0;
  Services->OnUpdateNow = [&] {
    if (++Frames == 2) Viewer->SetPaused(true);
  };
  Application->ProcessMessages();
  Services->OnUpdateNow = nullptr;
  EXPECT_EQ(Frames, 2);
  EXPECT_TRUE(Viewer->Paused);
  EXPECT_TRUE(Viewer->Engine->Paused);
  EXPECT_FALSE(Viewer->Animator->Posted);
}

TEST_F(GlmShowViewer, ScreenOptionsOfTheFirstShowPlaceTheWindow) {
  // opt_scr_full other than 1 with the border: a bordered window of the
  // show's size, centred on the primary monitor.
  os::test::SetFakeMonitors({{{0, 0, 1920, 1080}, {0, 0, 1920, 1040}}});
  DoneScreen();
  struct TRestore {
    ~TRestore() {
      os::test::ClearFakeMonitors();
      DoneScreen();
    }
  } Restore;
  Ref<TIniFile> Project = TIniFile::Create();
  Project->ForceSection(u"Main");
  Project->WriteInteger(u"Main", u"opt_scr_full", 2);
  Project->WriteInteger(u"Main", u"opt_scr_width", 800);
  Project->WriteInteger(u"Main", u"opt_withoutborder", 0);
  // Full screen, a window 10 x 40 larger than the viewer: a bordered window
  // measures that frame, 800 x 480 (the default height) plus the frame.
  Services->Full = true;
  Services->Bounds = TRect{0, 0, 650, 400};
  Viewer->Opening = true;
  Viewer->CreateEngine(Project.Get());
  EXPECT_FALSE(Viewer->Opening);
  EXPECT_EQ(Services->Log, (std::vector<std::string>{"full off", "bounds 555,280,1365,800"}));

  // The engine is made once: a second call changes nothing.
  Services->Log.clear();
  Viewer->CreateEngine(Project.Get());
  EXPECT_TRUE(Services->Log.empty());

  // Without the border option the window has none: the frame stays out.
  Project->WriteInteger(u"Main", u"opt_withoutborder", 1);
  Ref<TGlmShowViewer> Second = TGlmShowViewer::Create(Services.Get());
  Services->Full = true;
  Services->Bounds = TRect{0, 0, 650, 400};
  Second->CreateEngine(Project.Get());
  EXPECT_EQ(Services->Log, (std::vector<std::string>{"full off", "bounds 560,300,1360,780"}));

  // opt_scr_full 1: full screen at the primary screen's size.
  Project->WriteInteger(u"Main", u"opt_scr_full", 1);
  Ref<TGlmShowViewer> Third = TGlmShowViewer::Create(Services.Get());
  Services->Log.clear();
  Services->Full = false;
  Services->Bounds = TRect{0, 0, 650, 400};
  Third->CreateEngine(Project.Get());
  EXPECT_EQ(Services->Log, (std::vector<std::string>{"full on", "bounds 0,0,1920,1080"}));
}

// The viewer on the main form services of a real window, drawing through
// OpenGL under the display.
class GlmShowViewerOnScreen : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HasDisplay()) GTEST_SKIP() << "no DISPLAY: the OpenGL context needs one";
    ASSERT_TRUE(os::InstallSdlEventSource()) << "SDL video cannot use DISPLAY";
    Installed = true;
    ApplicationFactory();
    ASSERT_TRUE(Check3DHardwareHook && Check3DHardwareHook())
        << "no OpenGL 3.3 core context with a 2048 x 2048 texture on DISPLAY=" << std::getenv("DISPLAY");
  }
  void TearDown() override {
    if (!Installed) return;
    Viewer = nullptr;
    Services = nullptr;
    apptest::FreeApplication();
    os::MSG M;
    while (os::PeekMessage(&M, nullptr, 0, 0, os::PM_REMOVE)) {
    }
    UnregisterFormWindowClass();
    os::RemoveSdlEventSource();
  }
  // The presented pixel at the centre of the window, 0xRRGGBB; 1 when it
  // cannot be read.
  uint32_t Centre() {
    auto* DS = dynamic_cast<TDrawFormServices*>(Services.Get());
    std::vector<uint32_t> Pixels;
    int W = 0, H = 0;
    if (!DS || !DS->Form || !os::d3d::test::ReadWindowFront(DS->Form->Controller->GetHandle(), Pixels, W, H) ||
        W < 1 || H < 1)
      return 1;
    return Pixels[size_t(H / 2) * size_t(W) + size_t(W / 2)] & 0xFFFFFFu;
  }

  bool Installed = false;
  Ref<TFormServices> Services;
  Ref<TGlmShowViewer> Viewer;
};

// Names a colour for the record of what the window showed.
char ColourName(uint32_t C) {
  const uint32_t R = C >> 16 & 255, G = C >> 8 & 255, B = C & 255;
  if (R > 200 && G < 60 && B < 60) return 'r';
  if (G > 200 && R < 60 && B < 60) return 'g';
  return '?';
}

// Watches the frames of the play loop: what the window shows after each,
// with the milliseconds since unpausing; pauses once green was seen or the
// bound passed.
struct TFrameWatch {
  std::function<uint32_t()> Read;
  TGlmShowViewer* Viewer = nullptr;
  int64_t Start = 0;
  std::string Colours;
  int64_t FirstRed = -1;
  int64_t FirstGreen = -1;
  void Frame(double Time, bool Paused) {
    Viewer->AnimatorFrame(Time, Paused);
    const char C = ColourName(Read());
    const int64_t Elapsed = GetTickMs() - Start;
    if (Colours.empty() || Colours.back() != C) Colours.push_back(C);
    if (C == 'r' && FirstRed < 0) FirstRed = Elapsed;
    if (C == 'g' && FirstGreen < 0) FirstGreen = Elapsed;
    if (C == 'g' || Elapsed > 60000) Viewer->SetPaused(true);
  }
};

TEST_F(GlmShowViewerOnScreen, PlaysATwoSlideShowInACentredWindow) {
  showwriter::ShowBuilder B;
  B.AddImage(*B.AddSlide(3000, "quick").root, "Red", "red.png");
  B.AddImage(*B.AddSlide(6000, "quick").root, "Green", "green.png");
  B.AddFile("red.png", showwriter::MakePng(showwriter::Picture::Solid(64, 36, showwriter::Rgba{255, 0, 0, 255})), 0);
  B.AddFile("green.png", showwriter::MakePng(showwriter::Picture::Solid(64, 36, showwriter::Rgba{0, 255, 0, 255})),
            0);

  Services = AllocFormServices(0, false);
  Viewer = TGlmShowViewer::Create(Services.Get());
  Viewer->Open(viewertest::MemoryAccessor(B).Get(), viewertest::ProjectOf(B).Get(), 0);
  ASSERT_NE(Viewer->Engine, nullptr);
  ASSERT_NE(Viewer->Engine->DrawController->Screen, nullptr) << "the engine draws on the window's 3D screen";

  // The main window shows itself once the show is open; the viewer's
  // paints then reach the engine, whose first frame comes back.
  Services->Show();
  ASSERT_TRUE(testwait::Eventually([&] {
    Application->ProcessMessages();
    Services->UpdateNow();
    return Viewer->Engine->FirstFrameSent.load();
  })) << Viewer->PaintCount;
  TRect Bounds;
  Services->GetBounds(Bounds);
  EXPECT_EQ(Bounds.Left, 320);
  EXPECT_EQ(Bounds.Top, 332);
  EXPECT_EQ(Bounds.Right - Bounds.Left, 640);
  EXPECT_EQ(Bounds.Bottom - Bounds.Top, 360);

  TFrameWatch Watch;
  Watch.Viewer = Viewer.Get();
  Watch.Read = [this] { return Centre(); };
  Viewer->Animator->OnFrame = TAnimatorFrameEvent::Of<&TFrameWatch::Frame>(&Watch);
  Watch.Start = GetTickMs();
  Viewer->SetPaused(false);
  // The start event runs the play loop inside the message dispatch until
  // the watch pauses it.
  ASSERT_TRUE(testwait::Eventually([&] {
    Application->ProcessMessages();
    return Viewer->Paused && !Viewer->Animator->Posted;
  }));
  const size_t Shown = Watch.Colours.find_first_not_of('?');
  EXPECT_EQ(Shown == std::string::npos ? std::string() : Watch.Colours.substr(Shown), "rg") << Watch.Colours;
  EXPECT_GE(Watch.FirstRed, 0);
  EXPECT_GE(Watch.FirstGreen, 3000) << "the cut comes at 3000 ms of show time";
}


// The frames that settle after a change drawn by the window's paint (the
// engine's frame inside the paint's own, which presents it as it ends)
// would each be that frame again: the last frame is presented again,
// outside any paint, and none is drawn; the window still shows the slide.
TEST_F(GlmShowViewerOnScreen, FramesThatSettleAfterAPaintedChangePresentItAgainUndrawn) {
  showwriter::ShowBuilder B;
  B.AddImage(*B.AddSlide(60000, "quick").root, "Red", "red.png");
  B.AddFile("red.png", showwriter::MakePng(showwriter::Picture::Solid(64, 36, showwriter::Rgba{255, 0, 0, 255})), 0);
  Services = AllocFormServices(0, false);
  Viewer = TGlmShowViewer::Create(Services.Get());
  Viewer->Open(viewertest::MemoryAccessor(B).Get(), viewertest::ProjectOf(B).Get(), 0);
  ASSERT_NE(Viewer->Engine, nullptr);
  Services->Show();
  ASSERT_TRUE(testwait::Eventually([&] {
    Application->ProcessMessages();
    Services->UpdateNow();
    return Viewer->Engine->FirstFrameSent && ColourName(Centre()) == 'r';
  })) << Viewer->PaintCount;
  T3DScreen* Screen = Viewer->Engine->DrawController->Screen;
  ASSERT_NE(Screen, nullptr);
  for (int Round = 0; Round < 2; ++Round) {
    SCOPED_TRACE(Round);
    // A change, drawn by the window's paint.
    Viewer->Invalidate();
    Services->UpdateNow();
    const int32_t Drawn = Screen->FrameCount;
    const int64_t Presented = Screen->Presents;
    for (int I = 0; I < 10; ++I) Viewer->AnimatorFrame(0, false);
    EXPECT_EQ(Screen->FrameCount - Drawn, 0) << "frames drawn while the change settled";
    EXPECT_EQ(Screen->Presents - Presented, 4) << "the settling frames present the last one again";
    EXPECT_EQ(ColourName(Centre()), 'r');
  }
}

}  // namespace
