// The frame-drawn form on a windowless controller and a recording drawer:
// the update interval, coalesced layout and painting, dropped invalidations
// while painting, resizes, form capture and its loss, leaving the window,
// modifier keys over a resting mouse, consumed keys, locked input, the
// postman's brackets and modal runs over a frame-drawn owner.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "foundation/threads/kvTiming.h"
#include "platform/kernel/time/osTime.h"
#include "tests/ui/AssertionText.h"
#include "tests/ui/FakeWindowApp.h"
#include "tests/ui/TestFormController.h"
#include "ui/frames/kvDrawFrameForm.h"
#include "ui/frames/kvFrameControls.h"

namespace {

std::vector<std::string> gLog;
// This clock moves only when a test adds to it, so times and intervals come out exactly.
uint64_t gNow = 1000;
uint64_t FakeTicks() { return gNow; }

// Drawing itself does nothing; the drawer only counts the frames begun and keeps the rectangles
// presented. That is enough to tell how often and where a form painted.
class TCountingDrawer : public TDevDrawer {
  KV_CLASS(TCountingDrawer)
  int32_t Frames = 0;
  std::vector<TRect> Presented;
  void BeginFrame() override { ++Frames; }
  void FillRect(const TRect&, TFColorA) override {}
  void DrawImage(TImage*, const TRect&, TImageDrawParams&) override {}
  bool Present(TRefreshParams* P) override {
    Presented.push_back(P->Rect);
    return true;
  }
};

// Gives each form a counting drawer whatever kind is asked for. DrawerOf casts without a check and
// relies on this hook being installed.
bool CountingLink(TDrawForm* Form, uint8_t) {
  Form->SetSurface(TDevDrawSurface::Create(New<TCountingDrawer>()));
  return true;
}

// A controller whose capture and modal run the test decides.
class TFrameFormController : public TTestFormController {
  KV_CLASS(TFrameFormController)
  using TTestFormController::TTestFormController;
  static void Factory(TKvForm* Form) { CreateFor<TFrameFormController>(Form); }
  // Starts as held, so the capture poll sees nothing wrong until a test sets it to false.
  bool Capture = true;
  std::function<void()> ModalRun;
  bool HasMouseCapture() override { return Capture; }
  // The modal run is just this callback: it runs inside the ShowModal call and the run is over
  // when it returns, so a test can look at the owner's state in between.
  void ShowModal(TFormController*) override {
    if (ModalRun) ModalRun();
  }
};

// A control logging its mouse records; its cursor follows Shift.
class TProbe : public TFrameControl {
  KV_CLASS(TProbe)
  std::string Name;
  int32_t Paints = 0;
  bool InvalidateWhilePainting = false;
  void Paint(TDrawSurface*) override {
    ++Paints;
    // Asks for another paint from within a paint, which the form has to drop.
    if (InvalidateWhilePainting) Invalidate();
  }
  void MouseEvent(TFrameMouseData* M) override {
    // The entry reads name:kind/button/shift bits, so p:2/1/0 is a record of kind 2 for button 1
    // with no shift bits.
    gLog.push_back(Name + ":" + std::to_string(M->Kind) + "/" + std::to_string(M->Button) + "/" +
                   std::to_string(M->ShiftButtons));
    // The mask 2 is bit 1, which ModifierBitOfKey gives for key 16. The cursor thus changes only
    // when a mouse record arrives with new shift bits, which makes a re-dispatch visible.
    M->Cursor = (M->ShiftButtons & 2) ? 5 : 3;
    TFrameControl::MouseEvent(M);
  }
  void MouseLeave() override {
    gLog.push_back(Name + ":leave");
    TFrameControl::MouseLeave();
  }
};

class DrawFrameFormTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gLog.clear();
    Saved = SaveFormUnitState();
    // Each test starts from a default unit state, so nothing left by earlier tests, such as open
    // brackets, can shift the counts.
    RestoreFormUnitState(TFormUnitState{});
    SavedHook = CreateDrawSurfaceHook;
    CreateDrawSurfaceHook = &CountingLink;
    // The tick source is replaced before InitTiming, so the timing starts from the fake clock.
    // TearDown keeps the same order to return to the real one.
    os::test::SetTickSource(&FakeTicks);
    InitTiming();
    App.Start();
  }
  void TearDown() override {
    Probes.clear();
    // Forms are released before Roots, so the root controls are still held while a form takes down
    // its frames. Both go before the application stops.
    Forms.clear();
    Roots.clear();
    App.Stop();
    os::SetInputCursorPos(os::POINT{0, 0}, false);
    os::test::SetTickSource(nullptr);
    InitTiming();
    CreateDrawSurfaceHook = SavedHook;
    RestoreFormUnitState(Saved);
  }
  // Call this before MakeForm, as the form takes its update interval from the monitor's rate.
  static void SetMonitors(int Rate) {
    os::test::SetFakeMonitors({{{0, 0, 1920, 1080}, {0, 0, 1920, 1040}, Rate}});
    DoneScreen();
  }
  // A shown 200 × 100 form at (0, 0) (client origin on the screen (10, 20))
  // with a root control and a probe at (20, 20) - (60, 60).
  TDrawFrameForm* MakeForm() {
    Forms.push_back(TDrawFrameForm::Create(0, &TFrameFormController::Factory));
    TDrawFrameForm* F = Forms.back().Get();
    F->SetBounds(TRect{0, 0, 200, 100});
    F->SetVisible(true);
    Ref<TFrameControl> Root = New<TFrameControl>();
    Root->Init(F->RootFrame);
    Root->SetSize(200, 100);
    Roots.push_back(Root);
    Ref<TProbe> P = New<TProbe>();
    P->Init(Root->CreateChildFrame());
    P->Name = "p";
    P->SetBounds(TRect{20, 20, 60, 60});
    Probes.push_back(P);
    // Closing this bracket runs the first layout and paint, so a test starts with nothing pending
    // and can count from here.
    F->BeginDispatch(1);
    F->Device->InvalidateRect(TRect{});
    F->EndDispatch();
    return F;
  }
  static TCountingDrawer* DrawerOf(TDrawFrameForm* F) { return static_cast<TCountingDrawer*>(F->Surface->Drawer.Get()); }
  // The cast holds because the forms here are made with TFrameFormController::Factory.
  static TFrameFormController* ControllerOf(TDrawFrameForm* F) {
    return static_cast<TFrameFormController*>(F->Controller);
  }

  TFormUnitState Saved;
  TCreateDrawSurfaceHook SavedHook = nullptr;
  TFakeWindowApp App;
  // Forms go first: their root frames carry the controls.
  std::vector<Ref<TFrameControl>> Roots;
  std::vector<Ref<TProbe>> Probes;
  std::vector<Ref<TDrawFrameForm>> Forms;
};

}  // namespace

TEST(DrawFrameFormUnit, UpdateIntervalAndModifierBits) {
  // The interval is 1000 / rate rounded down and kept between 1 and 16: 144 gives 6, 30 would give
  // 33 and is cut to 16, and 2000 would give 0 and is raised to 1. A rate of 0 must not be divided
  // by and gives 16.
  for (auto [Rate, Ms] : {std::pair{30, 16}, {60, 16}, {144, 6}, {1000, 1}, {2000, 1}, {0, 16}})
    EXPECT_EQ(Ms, TDrawFrameForm::UpdateIntervalFor(Rate)) << Rate;
  for (auto [Key, Bit] : {std::pair{16, 1}, {17, 3}, {18, 2}, {91, 0}, {92, 0}}) {
    // The 99 is no valid bit, so an expected 0 proves that the function wrote its result.
    uint8_t b = 99;
    EXPECT_TRUE(ModifierBitOfKey(uint16_t(Key), b));
    EXPECT_EQ(Bit, b) << Key;
  }
  // The result is a bit number, not a mask. For keys that are no modifiers only the false return
  // counts, so b is not looked at.
  uint8_t b = 0;
  for (uint16_t Key : {65, 20, 93, 0}) EXPECT_FALSE(ModifierBitOfKey(Key, b)) << Key;
}

TEST_F(DrawFrameFormTest, TheUpdateTimerFollowsTheRefreshRate) {
  SetMonitors(144);
  TDrawFrameForm* F = MakeForm();
  ASSERT_NE(nullptr, F->UpdateTimer);
  EXPECT_EQ(6, F->UpdateTimer->Interval());
  EXPECT_FALSE(F->UpdateTimer->Enabled());
  // A control waiting for an update starts it; processing stops it.
  F->BeginDispatch(1);
  // The timer starts with the request itself, while the bracket is still open.
  Probes[0]->RequestUpdate();
  EXPECT_TRUE(F->UpdateTimer->Enabled());
  F->EndDispatch();
  gNow += 10;
  // The handler is called by hand, so the test depends on the fake clock alone and not on a real
  // timer firing.
  F->OnUpdateTimer(F->UpdateTimer);
  EXPECT_FALSE(F->UpdateTimer->Enabled());
  // Ticks count from InitTiming: the clock went from 1000 to 1010, so the paint is recorded at 10.
  EXPECT_EQ(int64_t(gNow - 1000), F->LastPaintTick);
}

TEST_F(DrawFrameFormTest, LayoutAndPaintRunOncePerOutermostBracket) {
  TDrawFrameForm* F = MakeForm();
  TCountingDrawer* D = DrawerOf(F);
  const int32_t Frames = D->Frames;
  const int32_t Paints = Probes[0]->Paints;
  // This outer bracket keeps the nesting at 1 or more, so the three inner ends close nothing for
  // good. Their invalidations and moves to x = 20, 21 and 22 pile up and come out as one frame at
  // the last EndDispatch.
  F->BeginDispatch(1);
  for (int i = 0; i < 3; ++i) {
    F->BeginDispatch(1);
    Probes[0]->Invalidate();
    Probes[0]->SetPosition(20 + i, 20);
    F->EndDispatch();
  }
  EXPECT_EQ(Frames, D->Frames);
  F->EndDispatch();
  EXPECT_EQ(Frames + 1, D->Frames);
  EXPECT_EQ(Paints + 1, Probes[0]->Paints);
  EXPECT_EQ(0, F->DispatchNesting);
  EXPECT_EQ(0, F->Device->LayoutPending);
  EXPECT_EQ(0, F->Device->PaintPending);
  // Nothing pending: the next bracket paints nothing.
  F->BeginDispatch(1);
  F->EndDispatch();
  EXPECT_EQ(Frames + 1, D->Frames);
  // An EndDispatch too many raises no assertion and must not take the nesting below 0, or the next
  // BeginDispatch would not count as the outermost.
  EXPECT_EQ(u"", AssertionMessage([&] { F->EndDispatch(); }));
  EXPECT_EQ(0, F->DispatchNesting);
}

TEST_F(DrawFrameFormTest, AnInvalidationFromPaintingIsDropped) {
  TDrawFrameForm* F = MakeForm();
  Probes[0]->InvalidateWhilePainting = true;
  F->BeginDispatch(1);
  Probes[0]->Invalidate();
  // The paint run here calls Invalidate again. If that request were kept, every paint would leave
  // a new one behind and the form would never come to rest.
  F->EndDispatch();
  EXPECT_EQ(0, F->Device->PaintPending);
  EXPECT_TRUE(IsRectEmpty(F->Surface->Drawer->UpdateRect));
  const int32_t Frames = DrawerOf(F)->Frames;
  // An empty bracket would bring out any paint still pending, so an unchanged frame count shows
  // that none was left.
  F->BeginDispatch(1);
  F->EndDispatch();
  EXPECT_EQ(Frames, DrawerOf(F)->Frames);
}

TEST_F(DrawFrameFormTest, AResizeLaysOutAndRepaintsTheWholeClient) {
  TDrawFrameForm* F = MakeForm();
  std::vector<std::pair<int32_t, int32_t>> Sizes;
  struct TSink {
    std::vector<std::pair<int32_t, int32_t>>* Sizes;
    void OnResize(TObject*, int32_t W, int32_t H) { Sizes->push_back({W, H}); }
  } Sink{&Sizes};
  F->OnResize = TFormResizeHandler::Of<&TSink::OnResize>(&Sink);
  // A move of a frame not laid out waits for the layout the resize brings.
  TDrawFrame* Fresh = F->RootFrame->InsertChildAt(F->RootFrame->ChildCount);
  EXPECT_FALSE(Fresh->IsLaidOut());
  // Cleared so that the last rectangle can only come from the resize.
  DrawerOf(F)->Presented.clear();
  // No bracket is opened here: SetBounds has to lay out and paint on its own before it returns.
  // The whole 300 by 150 area is presented, not just the strip that was added.
  F->SetBounds(TRect{0, 0, 300, 150});
  EXPECT_EQ((std::vector<std::pair<int32_t, int32_t>>{{300, 150}}), Sizes);
  EXPECT_TRUE(Fresh->IsLaidOut());
  ASSERT_FALSE(DrawerOf(F)->Presented.empty());
  EXPECT_EQ((TRect{0, 0, 300, 150}), DrawerOf(F)->Presented.back());
  ::Free(Fresh);
}

TEST_F(DrawFrameFormTest, ALostCaptureEndsInASynthesisedRelease) {
  TDrawFrameForm* F = MakeForm();
  F->MouseEvent(16, 30, 30, 1, 1);
  EXPECT_EQ(1, F->FormCapture);
  EXPECT_TRUE(F->CaptureTimer.GetEnabled());
  // Dragged out: the drag still reaches the pressing control.
  F->MouseEvent(16, 250, 30, 0, 0);
  ControllerOf(F)->Capture = false;
  // With the client origin at (10, 20), the screen point (260, 50) is (250, 30) in the form, where
  // the drag left off.
  os::SetInputCursorPos(os::POINT{260, 50}, true);
  gLog.clear();
  // The tick finds the form still in capture while the controller reports it lost. No real release
  // will come, so the form makes one up for the pressing control; without it the control would
  // stay pressed.
  F->OnCaptureTimer(nullptr);
  EXPECT_EQ(0, F->FormCapture);
  ASSERT_FALSE(gLog.empty());
  EXPECT_EQ("p:2/1/0", gLog.front());
  EXPECT_FALSE(F->CaptureTimer.GetEnabled());
}

TEST_F(DrawFrameFormTest, LeavingTheWindowIsNoticedAtTheNextTick) {
  TDrawFrameForm* F = MakeForm();
  F->MouseEvent(0, 30, 30, 0, 0);
  EXPECT_EQ((std::vector<std::string>{"p:0/0/0"}), gLog);
  EXPECT_EQ(3, F->Cursor);
  ASSERT_TRUE(F->CaptureTimer.GetEnabled());
  // Still inside: the poll keeps running and reports nothing.
  os::SetInputCursorPos(os::POINT{10 + 40, 20 + 40}, true);
  F->OnCaptureTimer(nullptr);
  EXPECT_TRUE(F->CaptureTimer.GetEnabled());
  EXPECT_EQ(1u, gLog.size());
  os::SetInputCursorPos(os::POINT{500, 500}, true);
  // Leaving is found by polling the cursor position, without any message from the window. Once the
  // leave is reported there is nothing to watch, and the timer stops.
  F->OnCaptureTimer(nullptr);
  EXPECT_EQ((std::vector<std::string>{"p:0/0/0", "p:leave"}), gLog);
  EXPECT_FALSE(F->CaptureTimer.GetEnabled());
}

TEST_F(DrawFrameFormTest, ARestingPointerIsPolledSlowlyAMovingOneEvery50Ms) {
  TDrawFrameForm* F = MakeForm();
  F->MouseEvent(0, 30, 30, 0, 0);
  ASSERT_TRUE(F->CaptureTimer.GetEnabled());
  EXPECT_EQ(TDrawFrameForm::kCapturePollMs, F->CaptureTimer.Interval);
  // The same point as the move above: (40, 50) on the screen is (30, 30) in the form, so the poll
  // sees a resting pointer.
  os::SetInputCursorPos(os::POINT{10 + 30, 20 + 30}, true);
  F->OnCaptureTimer(nullptr);
  EXPECT_EQ(TDrawFrameForm::kCapturePollMs, F->CaptureTimer.Interval) << "it moved just now";
  // The last move is put back in time instead of moving the clock on, which makes the pointer
  // count as resting at the next tick.
  F->LastMouseTick -= TDrawFrameForm::kCaptureMovedMs;
  F->OnCaptureTimer(nullptr);
  EXPECT_EQ(TDrawFrameForm::kCaptureRestPollMs, F->CaptureTimer.Interval);
  EXPECT_TRUE(F->CaptureTimer.GetEnabled());
  // A real move restores the short interval at once, without waiting for a slow tick.
  F->MouseEvent(0, 35, 30, 0, 0);
  EXPECT_EQ(TDrawFrameForm::kCapturePollMs, F->CaptureTimer.Interval);
}

TEST_F(DrawFrameFormTest, ShiftOverARestingMouseRedispatchesIt) {
  TDrawFrameForm* F = MakeForm();
  struct TSink {
    bool Consume = false;
    void OnKey(TObject*, TKeyboardData* K) {
      if (Consume) K->Handled = 1;
    }
  } Sink;
  F->OnKey = TFormKeyHandler::Of<&TSink::OnKey>(&Sink);
  F->MouseEvent(0, 30, 30, 0, 0);
  EXPECT_EQ(3, F->Cursor);
  gLog.clear();
  uint16_t Key = 16;
  // The unconsumed key is returned as it was. Before that the form sends the last mouse position
  // again as a record of kind 0 with the new shift bits, and the probe answers with cursor 5.
  EXPECT_EQ(16, F->KeyEvent(2, Key, 1));
  EXPECT_EQ((std::vector<std::string>{"p:0/0/2"}), gLog);
  EXPECT_EQ(5, F->Cursor);
  // Holding it (a repeat) changes nothing; releasing re-dispatches again.
  F->KeyEvent(2, Key, 1);
  EXPECT_EQ(1u, gLog.size());
  F->KeyEvent(0, Key, 0);
  EXPECT_EQ(3, F->Cursor);
  // A consumed key comes back as 0.
  Sink.Consume = true;
  Key = 65;
  EXPECT_EQ(0, F->KeyEvent(0, Key, 1));
  EXPECT_EQ(0, Key);
}

TEST_F(DrawFrameFormTest, LockedOrDisabledInputIsDropped) {
  TDrawFrameForm* F = MakeForm();
  int32_t Keys = 0;
  struct TSink {
    int32_t* Keys;
    void OnKey(TObject*, TKeyboardData* K) {
      ++*Keys;
      K->Handled = 1;
    }
  } Sink{&Keys};
  F->OnKey = TFormKeyHandler::Of<&TSink::OnKey>(&Sink);
  // The first round sets only InputLock, the second only MouseDisabled. Mouse and wheel are
  // dropped in both. The key is dropped in the first and stays 65, while in the second it reaches
  // the handler, which consumes it, so it comes back as 0.
  for (bool Lock : {true, false}) {
    gLog.clear();
    Keys = 0;
    F->InputLock = Lock ? 1 : 0;
    F->MouseDisabled = Lock ? 0 : 1;
    F->MouseEvent(0, 30, 30, 0, 0);
    TWheelDelta W{};
    EXPECT_FALSE(F->MouseWheel(0, 30, 30, W));
    uint16_t Key = 65;
    F->KeyEvent(0, Key, 1);
    EXPECT_TRUE(gLog.empty()) << Lock;
    // Keys are locked only by InputLock.
    EXPECT_EQ(Lock ? 0 : 1, Keys);
    EXPECT_EQ(Lock ? 65 : 0, Key);
  }
  F->InputLock = 0;
  F->MouseDisabled = 0;
}

TEST_F(DrawFrameFormTest, APostmanDeliveryBracketsTheFormOnce) {
  TDrawFrameForm* F = MakeForm();
  struct TReceiver {
    TDrawFrameForm* Form;
    std::vector<int32_t> Nesting;
    // Notes the nesting as seen from inside a delivery, since it is back at 0 by the time the test
    // can look.
    void Handle(int32_t, TObject*&) { Nesting.push_back(Form->DispatchNesting); }
  } Receiver{F, {}};
  Ref<TAppPostBox> Box = AppPostman->OpenPostBox(TPostHandler::Of<&TReceiver::Handle>(&Receiver));
  ASSERT_TRUE(Box->Post(1, nullptr));
  ASSERT_TRUE(Box->Post(2, nullptr));
  // Posting only queues; both items are delivered here. The 1 noted for each shows that a delivery
  // has a single bracket around it and that the first was closed before the second began.
  Application->ProcessMessages();
  EXPECT_EQ((std::vector<int32_t>{1, 1}), Receiver.Nesting);
  EXPECT_EQ(0, F->DispatchNesting);
  // The box holds a handler bound to the local Receiver, so it is closed before that goes out of
  // scope.
  Box->Close();
  // Event 2 is unknown and is refused with an assertion, which must not leave a bracket open.
  EXPECT_EQ(u"Unknown Notifier event", AssertionMessage([&] { F->NotifierEvent(2, 0, nullptr); }));
  EXPECT_EQ(0, F->DispatchNesting);
}

TEST_F(DrawFrameFormTest, AModalRunFlushesAndLocksTheFrameDrawnOwner) {
  TDrawFrameForm* Owner = MakeForm();
  Forms.push_back(TDrawFrameForm::Create(0, &TFrameFormController::Factory));
  TDrawFrameForm* Modal = Forms.back().Get();
  // Two brackets with a paint pending: the modal run has to suspend them, or the owner would stay
  // unpainted behind the modal form.
  Owner->BeginDispatch(1);
  Owner->BeginDispatch(1);
  Probes[0]->Invalidate();
  const int32_t Frames = DrawerOf(Owner)->Frames;
  // The -1 values can only change if the callback really ran.
  int32_t LockDuring = -1, NestingDuring = -1, FramesDuring = -1;
  ControllerOf(Modal)->ModalRun = [&] {
    LockDuring = Owner->InputLock;
    NestingDuring = Owner->DispatchNesting;
    FramesDuring = DrawerOf(Owner)->Frames;
  };
  // Before the run the owner's nesting falls from 2 to 0, which brings out the pending paint as
  // one more frame, and its input is locked. Afterwards the lock goes and both brackets are opened
  // again, so the two EndDispatch calls below still match.
  Modal->ShowModal(Owner);
  EXPECT_EQ(1, LockDuring);
  EXPECT_EQ(0, NestingDuring);
  EXPECT_EQ(Frames + 1, FramesDuring);
  EXPECT_EQ(0, Owner->InputLock);
  EXPECT_EQ(2, Owner->DispatchNesting);
  Owner->EndDispatch();
  Owner->EndDispatch();
  EXPECT_EQ(0, FrameDispatchNesting());
  // Without pending brackets the owner is left without one afterwards.
  Modal->ShowModal(Owner);
  EXPECT_EQ(0, Owner->DispatchNesting);
  EXPECT_EQ(0, FrameDispatchNesting());
}
