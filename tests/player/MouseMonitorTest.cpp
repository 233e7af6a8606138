#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/runtime/kxExceptions.h"
#include "foundation/threads/kvTimer2.h"
#include "platform/window/osWindowBackend.h"
#include "player/kvFormUtils.h"
#include "tests/ui/EditTestUtils.h"
#include "tests/ui/TestFormController.h"
#include "ui/forms/kvForms.h"

namespace {

// The live monitors.
int32_t LiveMonitors() {
  int32_t Count = 0;
  for (TRefObject* O = TRefObject::First(); O; O = O->Next())
    if (dynamic_cast<TMouseMonitor*>(O)) ++Count;
  return Count;
}

// Records the monitor's callbacks in order.
struct TLog {
  std::vector<std::string> Calls;
  void Enter(TObject*) { Calls.push_back("enter"); }
  void Leave(TObject*) { Calls.push_back("leave"); }
  void CaptureLost(TObject*) { Calls.push_back("capture lost"); }
  void HiddenChanged(TObject* Sender) {
    Calls.push_back(static_cast<TMouseMonitor*>(Sender)->CursorHidden ? "hidden" : "shown");
  }
  void Tick(TObject*) { ++Ticks; }
  void Activate(TObject*, bool Active) { Calls.push_back(Active ? "active" : "inactive"); }
  int32_t Ticks = 0;

  void Attach(TMouseMonitor* M) {
    M->SetOnEnter(TMouseMonitorNotify::Of<&TLog::Enter>(this));
    M->SetOnLeave(TMouseMonitorNotify::Of<&TLog::Leave>(this));
    M->OnCaptureLost = TMouseMonitorNotify::Of<&TLog::CaptureLost>(this);
    M->OnHiddenChanged = TMouseMonitorNotify::Of<&TLog::HiddenChanged>(this);
    M->OnTick = TMouseMonitorNotify::Of<&TLog::Tick>(this);
    M->OnActivate = TMouseMonitorActivate::Of<&TLog::Activate>(this);
  }
};

// A visible neutral form on the windowless controller, its client area at
// screen (10, 20) to (110, 70); a fake clock with a timer service whose
// ticks the test calls; the pointer placed by the test.
class MouseMonitorTest : public ::testing::Test {
 protected:
  MouseMonitorTest() {
    Form = TKvForm::Create(&TTestFormController::Factory);
    Form->SetVisible(true);
    PointAt(-500, -500);
  }
  ~MouseMonitorTest() override {
    Form = nullptr;
    os::SetInputCursorPos(os::POINT{0, 0}, false);
  }
  static void PointAt(int32_t X, int32_t Y) { os::SetInputCursorPos(os::POINT{X, Y}, true); }
  // Moves the pointer and reports a mouse move on the form.
  void MoveTo(int32_t X, int32_t Y) {
    PointAt(X, Y);
    Form->MouseEvent(0, X - 10, Y - 20, mbNone, maMove);
  }
  // Advances the clock and runs the timer service's due events.
  static void Advance(uint64_t Ms) {
    edittest::TClockScope::Advance(Ms);
    if (TMultiTimer* T = SharedMultiTimer()) T->TimerTick(T->Timer());
  }
  static bool Polling(TMouseMonitor* M) { return M->Timer != nullptr; }

  edittest::TClockScope Clock;
  Ref<TKvForm> Form;
  TLog Log;
};

TEST_F(MouseMonitorTest, ACreatedMonitorStartsFarAway) {
  Ref<TMouseMonitor> M = TMouseMonitor::Create(Form.Get(), false);
  EXPECT_EQ(M->LastPos.X, -2147483647);
  EXPECT_EQ(M->LastPos.Y, -2147483647);
  EXPECT_EQ(M->HideInterval, 0u);
  EXPECT_FALSE(M->CursorHidden);
  EXPECT_THROW(TMouseMonitor::Create(nullptr, false), EAssertionFailed);
}

TEST_F(MouseMonitorTest, IsCursorInsideIncludesLeftAndTopOnly) {
  Ref<TMouseMonitor> M = TMouseMonitor::Create(Form.Get(), false);
  struct TCase {
    int32_t X, Y;
    bool Inside;
  };
  const TCase Cases[] = {{10, 20, true},  {109, 69, true},  {110, 40, false}, {50, 70, false},
                         {9, 40, false},  {50, 19, false},  {60, 45, true}};
  for (const TCase& C : Cases) {
    PointAt(C.X, C.Y);
    EXPECT_EQ(M->IsCursorInside(), C.Inside) << C.X << "," << C.Y;
  }
  PointAt(60, 45);
  Form->SetVisible(false);
  EXPECT_FALSE(M->IsCursorInside());
}

TEST_F(MouseMonitorTest, EnterLeaveAndPollingWhileInside) {
  Ref<TMouseMonitor> M = TMouseMonitor::Create(Form.Get(), false);
  Log.Attach(M.Get());
  EXPECT_FALSE(Polling(M.Get()));
  MoveTo(50, 40);
  EXPECT_EQ(Log.Calls, std::vector<std::string>{"enter"});
  EXPECT_TRUE(Polling(M.Get()));
  // The timer polls every 20 ms: a poll notices the pointer left.
  const int32_t Before = Log.Ticks;
  Advance(20);
  EXPECT_EQ(Log.Ticks, Before + 1);
  PointAt(500, 500);
  Advance(20);
  EXPECT_EQ(Log.Calls, (std::vector<std::string>{"enter", "leave"}));
  EXPECT_FALSE(Polling(M.Get()));
  const int32_t Stopped = Log.Ticks;
  Advance(100);
  EXPECT_EQ(Log.Ticks, Stopped);  // no timer outside
  // Hiding the form is a visibility event: the pointer counts as outside.
  MoveTo(50, 40);
  EXPECT_TRUE(Polling(M.Get()));
  Form->SetVisible(false);
  EXPECT_EQ(Log.Calls.back(), "leave");
  EXPECT_FALSE(Polling(M.Get()));
}

// The owner's answer to KeepPolling.
struct TKeep {
  bool Value = false;
  bool Ask(TObject*) { return Value; }
};

TEST_F(MouseMonitorTest, PollsFastOnlyWhileSomethingMayChangeWithoutAnEvent) {
  Ref<TMouseMonitor> M = TMouseMonitor::Create(Form.Get(), false);
  Log.Attach(M.Get());
  TKeep Keep;
  M->KeepPolling = TMouseMonitorQuery::Of<&TKeep::Ask>(&Keep);
  MoveTo(50, 40);
  EXPECT_EQ(M->PollMs, kMouseMonitorPollMs) << "a moving pointer may leave";
  for (int I = 0; I < 60; ++I) Advance(20);
  EXPECT_EQ(M->PollMs, kMouseMonitorRestPollMs) << "a second after the last move";
  // The show moving under the pointer: fast again from the next poll.
  Keep.Value = true;
  Advance(kMouseMonitorRestPollMs);
  EXPECT_EQ(M->PollMs, kMouseMonitorPollMs);
  Keep.Value = false;
  Advance(20);
  EXPECT_EQ(M->PollMs, kMouseMonitorRestPollMs);
  // A leave is still noticed by the slow poll.
  PointAt(500, 500);
  Advance(kMouseMonitorRestPollMs);
  EXPECT_EQ(Log.Calls, (std::vector<std::string>{"enter", "leave"}));
  // A running hide timer polls fast until the cursor hides.
  MoveTo(50, 40);
  M->SetHideInterval(3000);
  for (int I = 0; I < 100; ++I) Advance(20);
  EXPECT_EQ(M->PollMs, kMouseMonitorPollMs);
  EXPECT_FALSE(M->CursorHidden);
  for (int I = 0; I < 60 && !M->CursorHidden; ++I) Advance(20);
  EXPECT_TRUE(M->CursorHidden);
  Advance(20);
  EXPECT_EQ(M->PollMs, kMouseMonitorRestPollMs);
}

TEST_F(MouseMonitorTest, SetOnLeaveWithThePointerInsideStartsPolling) {
  PointAt(50, 40);
  Ref<TMouseMonitor> M = TMouseMonitor::Create(Form.Get(), false);
  M->SetOnLeave(TMouseMonitorNotify::Of<&TLog::Leave>(&Log));
  EXPECT_TRUE(M->Inside);
  EXPECT_TRUE(Polling(M.Get()));
  EXPECT_TRUE(Log.Calls.empty());
}

TEST_F(MouseMonitorTest, AJiggleKeepsAHiddenCursorHidden) {
  Ref<TMouseMonitor> M = TMouseMonitor::Create(Form.Get(), false);
  Log.Attach(M.Get());
  M->SetHideInterval(1000);
  MoveTo(50, 40);
  M->SetCursorHidden(true);
  EXPECT_EQ(Log.Calls.back(), "hidden");
  // Four pixels on either axis, and on both: still hidden.
  for (auto [X, Y] : {std::pair{54, 40}, std::pair{50, 44}, std::pair{46, 36}, std::pair{54, 44}}) {
    MoveTo(X, Y);
    EXPECT_TRUE(M->CursorHidden) << X << "," << Y;
  }
  MoveTo(55, 40);
  EXPECT_FALSE(M->CursorHidden);
  EXPECT_EQ(Log.Calls.back(), "shown");
  EXPECT_EQ(M->LastPos.X, 55);
  M->SetCursorHidden(true);
  MoveTo(55, 35);
  EXPECT_FALSE(M->CursorHidden);
}

TEST_F(MouseMonitorTest, TheCursorHidesAfterARestLongerThanTheInterval) {
  Ref<TMouseMonitor> M = TMouseMonitor::Create(Form.Get(), false);
  Log.Attach(M.Get());
  MoveTo(50, 40);
  M->SetHideInterval(100);  // restarts the idle time now
  Advance(100);
  EXPECT_FALSE(M->CursorHidden);  // not longer than the interval yet
  Advance(20);
  EXPECT_TRUE(M->CursorHidden);
  EXPECT_EQ(Log.Calls, (std::vector<std::string>{"enter", "hidden"}));
  // A move shows it and restarts the rest.
  MoveTo(70, 40);
  EXPECT_FALSE(M->CursorHidden);
  Advance(60);
  MoveTo(72, 41);  // a jiggle is no activity
  Advance(60);
  EXPECT_TRUE(M->CursorHidden);
}

TEST_F(MouseMonitorTest, IntervalZeroLeavesHidingToExplicitCalls) {
  Ref<TMouseMonitor> M = TMouseMonitor::Create(Form.Get(), false);
  Log.Attach(M.Get());
  MoveTo(50, 40);
  Advance(5000);
  EXPECT_FALSE(M->CursorHidden);
  M->SetCursorHidden(true);
  MoveTo(90, 60);
  Advance(5000);
  EXPECT_TRUE(M->CursorHidden);
  M->SetCursorHidden(false);
  EXPECT_FALSE(M->CursorHidden);
  M->SetHideInterval(-3);
  EXPECT_EQ(M->HideInterval, 0u);
  M->SetHideInterval(50);
  M->SetHideInterval(-3);
  EXPECT_EQ(M->HideInterval, 0u);
}

TEST_F(MouseMonitorTest, NoMouseIgnoresMouseEvents) {
  Ref<TMouseMonitor> M = TMouseMonitor::Create(Form.Get(), false);
  Log.Attach(M.Get());
  M->NoMouse = true;
  M->SetHideInterval(100);
  M->SetCursorHidden(true);
  const uint32_t Activity = M->LastActivity;
  const int32_t Ticks = Log.Ticks;
  MoveTo(50, 40);
  MoveTo(90, 60);
  EXPECT_TRUE(M->CursorHidden);
  EXPECT_EQ(M->LastActivity, Activity);
  EXPECT_EQ(Log.Ticks, Ticks);
  EXPECT_FALSE(Polling(M.Get()));
  EXPECT_TRUE(Log.Calls.size() == 1 && Log.Calls[0] == "hidden");
}

// A windowless controller that holds the mouse capture.
class TCapturingController : public TTestFormController {
  KV_CLASS(TCapturingController)
  using TTestFormController::TTestFormController;
  static void Factory(TKvForm* Form) { CreateFor<TCapturingController>(Form); }
  bool HasMouseCapture() override { return true; }
};

TEST_F(MouseMonitorTest, ActivationAndCaptureEvents) {
  Ref<TMouseMonitor> M = TMouseMonitor::Create(Form.Get(), false);
  Log.Attach(M.Get());
  TFormController* C = Form->Controller;
  C->NotifyForm(fuActivated);
  C->NotifyForm(fuDeactivated);
  C->NotifyForm(fuCaptureChanged);
  EXPECT_EQ(Log.Calls, (std::vector<std::string>{"active", "inactive", "capture lost"}));
  // With the capture held nothing is lost.
  Ref<TKvForm> Holding = TKvForm::Create(&TCapturingController::Factory);
  Ref<TMouseMonitor> H = TMouseMonitor::Create(Holding.Get(), false);
  Log.Calls.clear();
  Log.Attach(H.Get());
  Holding->Controller->NotifyForm(fuCaptureChanged);
  EXPECT_TRUE(Log.Calls.empty());
  // Without callbacks nothing is called.
  Ref<TMouseMonitor> Bare = TMouseMonitor::Create(Form.Get(), false);
  C->NotifyForm(fuActivated);
  C->NotifyForm(fuCaptureChanged);
  // An event the monitor never subscribed to is an assertion.
  EXPECT_THROW(M->HandleEvent(Form.Get(), 3, nullptr), EAssertionFailed);
}

TEST_F(MouseMonitorTest, TheFormsDisposalDetachesAndFreesAMonitorMadeToGoWithIt) {
  const int32_t Before = LiveMonitors();
  TMouseMonitor* Owned = TMouseMonitor::Create(Form.Get(), true).Get();
  ASSERT_EQ(LiveMonitors(), Before + 1);
  Ref<TMouseMonitor> Kept = TMouseMonitor::Create(Form.Get(), false);
  Log.Attach(Kept.Get());
  Owned->OnLeave = TMouseMonitorNotify::Of<&TLog::Leave>(&Log);
  MoveTo(50, 40);
  ASSERT_TRUE(Polling(Kept.Get()));
  Form = nullptr;
  EXPECT_EQ(LiveMonitors(), Before + 1);  // only the kept one
  EXPECT_EQ(Kept->Form, nullptr);
  EXPECT_FALSE(Polling(Kept.Get()));
  EXPECT_EQ(Log.Calls.back(), "leave");
  Kept->Detach();  // nothing left to do
  Kept = nullptr;
  EXPECT_EQ(LiveMonitors(), Before);
}

TEST_F(MouseMonitorTest, DisposingAMonitorLeavesTheForm) {
  Ref<TMouseMonitor> M = TMouseMonitor::Create(Form.Get(), false);
  Log.Attach(M.Get());
  MoveTo(50, 40);
  ASSERT_TRUE(Polling(M.Get()));
  M = nullptr;
  Advance(100);  // no poll reaches the freed monitor
  MoveTo(60, 40);
  EXPECT_EQ(Log.Calls, (std::vector<std::string>{"enter", "leave"}));
}

}  // namespace
