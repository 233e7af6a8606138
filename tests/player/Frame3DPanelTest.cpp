#include <gtest/gtest.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "foundation/app/kxScreen.h"
#include "foundation/app/winApplication.h"
#include "foundation/runtime/kxExceptions.h"
#include "player/kvFrame3DPanel.h"
#include "showdata/support/kxCommandLine.h"
#include "tests/common/AppTestUtils.h"

namespace {

// Form services that do nothing but exist and may block input.
class TStubFormServices : public TFormServices {
  KV_CLASS(TStubFormServices)
  TStubFormServices() : TFormServices(0) {}
  String GetCaption() override { return String(); }
  void SetCaption(const String&) override {}
  bool GetOption(uint8_t) override { return false; }
  void SetOption(uint8_t, bool) override {}
  void GetBounds(TRect& R) override { R = TRect{}; }
  void SetBounds(const TRect&) override {}
  bool IsActive() override { return true; }
  uint8_t RunModal(TFormServices*) override { return 0; }
  void UpdateNow() override {}
  bool ShowPopup(TFormServices*) override { return false; }
  void Close(uint8_t) override {}
  void GetNormalBounds(TRect& R) override { R = TRect{}; }
  bool IsKeyDown(uint16_t) override { return false; }
};

TEST(AnimatorInterval, FollowsTheRefreshRate) {
  const struct {
    int32_t Rate;
    uint32_t Interval;
  } Cases[] = {{0, 15}, {1, 15}, {60, 15}, {61, 15}, {75, 12}, {120, 7}, {144, 5}, {500, 1}, {1000, 1}, {2000, 1}, {-5, 1}};
  for (const auto& C : Cases) EXPECT_EQ(AnimatorInterval(C.Rate), C.Interval) << C.Rate;
}

// A clock the frame callback advances; each frame records its time.
struct TLoopScript {
  double Now = 1000;
  std::vector<double> FrameCost;  // ms each frame takes
  std::vector<double> Times;
  std::vector<bool> ResyncAfter;
  TPlayAnimator* Animator = nullptr;
  int32_t PauseAt = -1;
  int32_t TerminateAt = -1;
  int32_t DisposeFormAt = -1;
  Ref<TFormServices> Form;

  // Frames whose index is listed draw nothing (the animator may rest).
  std::vector<size_t> IdleFrames;
  // The rest each idle frame reports, in order (0 when not given).
  std::vector<uint32_t> Rests;
  size_t IdleCount = 0;
  // Each wait: the ms asked; it lasts WaitLasts[i] ms (the whole wait
  // when not given, an earlier wake otherwise).
  std::vector<uint32_t> Waits;
  std::vector<double> WaitLasts;

  double Clock() { return Now; }
  void Wait(uint32_t Ms) {
    const size_t I = Waits.size();
    Waits.push_back(Ms);
    Now += I < WaitLasts.size() ? WaitLasts[I] : double(Ms);
  }
  void Frame(double Time, bool Paused) {
    (void)Paused;
    const size_t I = Times.size();
    Times.push_back(Time);
    if (std::find(IdleFrames.begin(), IdleFrames.end(), I) != IdleFrames.end()) {
      Animator->FrameIdle = true;
      Animator->RestMs = IdleCount < Rests.size() ? Rests[IdleCount] : 0;
      ++IdleCount;
    }
    Now += I < FrameCost.size() ? FrameCost[I] : 1;
    if (int32_t(I) == PauseAt) Application->PostCall(TCallMethod::Of<&TLoopScript::Pause>(this), 0, 0, nullptr);
    if (int32_t(I) == TerminateAt) Application->Terminate();
    if (int32_t(I) == DisposeFormAt) Form = nullptr;
    if (int32_t(I) + 1 >= 40) Animator->SetPaused(true);  // a bound for faulty loops
  }
  void Pause(intptr_t, int32_t, TObject*) { Animator->SetPaused(true); }
};

class PlayAnimator : public ::testing::Test {
 protected:
  void SetUp() override {
    ApplicationFactory();
    ASSERT_NE(Application, nullptr);
    Script.Form = New<TStubFormServices>();
    Animator = TPlayAnimator::Create(Script.Form.Get(), TAnimatorClock::Of<&TLoopScript::Clock>(&Script));
    Animator->Interval = 15;
    Animator->OnFrame = TAnimatorFrameEvent::Of<&TLoopScript::Frame>(&Script);
    Script.Animator = Animator.Get();
  }
  void TearDown() override {
    if (Animator) {
      Animator->Paused = true;
      Animator->Posted = false;
    }
    Animator = nullptr;
    Script.Form = nullptr;
    apptest::FreeApplication();
  }
  // Unpauses and dispatches the start event.
  void Run() {
    Animator->SetPaused(false);
    Application->ProcessMessages();
  }
  // Plays from time 0 with the script's waits until frame PauseAt: the
  // frames Idle draw nothing, can change after Rests, and their waits last
  // WaitLasts.
  void PlayIdle(std::vector<size_t> Idle, std::vector<uint32_t> Rests, std::vector<double> WaitLasts,
                int32_t PauseAt) {
    Animator->Wait = TAnimatorWait::Of<&TLoopScript::Wait>(&Script);
    Script.IdleFrames = std::move(Idle);
    Script.Rests = std::move(Rests);
    Script.WaitLasts = std::move(WaitLasts);
    Script.PauseAt = PauseAt;
    Animator->Time = 0;
    Run();
  }

  TLoopScript Script;
  Ref<TPlayAnimator> Animator;
};

TEST_F(PlayAnimator, AStallResyncsWithoutJumpingAndAShortFrameDoesNot) {
  // Frames 0..3: 10 ms, 40 ms (below the 50 ms limit), 60 ms (a stall), 10 ms.
  Script.FrameCost = {10, 40, 60, 10, 10};
  Script.PauseAt = 4;
  Animator->Time = 500;
  Run();
  ASSERT_EQ(Script.Times.size(), 5u);
  EXPECT_DOUBLE_EQ(Script.Times[0], 500);  // the first frame re-bases
  EXPECT_DOUBLE_EQ(Script.Times[1], 510);
  EXPECT_DOUBLE_EQ(Script.Times[2], 550);  // 40 ms frame: no resync
  EXPECT_DOUBLE_EQ(Script.Times[3], 550);  // after the 60 ms stall Time stays
  EXPECT_DOUBLE_EQ(Script.Times[4], 560);
  EXPECT_TRUE(Animator->Paused);
  EXPECT_FALSE(Animator->Posted);
}

TEST_F(PlayAnimator, AnIdleFrameWaitsForTheNextFrameOrAnEarlierWake) {
  // Frames 1, 2 and 4 draw nothing; each frame costs 1 ms. The second wait
  // ends early after 5 ms: a message (input, a post) arrived.
  PlayIdle({1, 2, 4}, {}, {14, 5, 14}, 5);
  EXPECT_EQ(Script.Waits, (std::vector<uint32_t>{14, 14, 14})) << "the rest of the interval, only after idle frames";
  ASSERT_EQ(Script.Times.size(), 6u);
  // The frames keep the clock's time line: drawn frames follow at once,
  // an idle one waits out its interval, an early wake brings the next
  // frame at the wake.
  EXPECT_EQ(Script.Times, (std::vector<double>{0, 1, 16, 22, 23, 38}));
}

TEST_F(PlayAnimator, AnIdleFrameRestsUntilItsChangeIsDueOrAMessageComes) {
  // Idle frames 1, 2, 3 and 4 (1 ms each): the first can change in 5 ms
  // (less than the interval), the second in 400 ms (a key frame), the third
  // only by a message (it comes after 30 ms: input), the fourth never
  // (the rest is capped).
  PlayIdle({1, 2, 3, 4}, {5, 400, TPlayAnimator::kMaxRestMs * 10, 0xFFFFFFFF}, {14, 399, 30}, 5);
  // The rest for the key frame ends 1/32 of it early; the capped ones do
  // not end at a change.
  EXPECT_EQ(Script.Waits, (std::vector<uint32_t>{14, 387, TPlayAnimator::kMaxRestMs - 1, TPlayAnimator::kMaxRestMs - 1}));
  ASSERT_EQ(Script.Times.size(), 6u);
  // The frame after a rest comes at its due time, or at the message.
  EXPECT_EQ(Script.Times, (std::vector<double>{0, 1, 16, 416, 447, 1447}));
}

TEST_F(PlayAnimator, AFrameWokenBeforeItsChangeWaitsOnlyForIt) {
  // Idle frames 1, 2 and 3 (1 ms each): the first can change in 400 ms; at
  // its wake the show's clock lags, and the second's change is due in 5 ms;
  // the third's is due in 5 ms again (a clock standing still). Frame 4
  // draws the change.
  PlayIdle({1, 2, 3}, {400, 5, 5}, {}, 4);
  // Only right after the rest is the short one not held to the interval.
  EXPECT_EQ(Script.Waits, (std::vector<uint32_t>{387, 4, 14}));
  EXPECT_EQ(Script.Times, (std::vector<double>{0, 1, 389, 394, 409}));
}

TEST_F(PlayAnimator, ARestForAChangeEndsEarlyEnoughForAShowClockRunningAhead) {
  // The show's clock runs 1% ahead of the wall clock. Idle frame 1 (at 1
  // ms) can change in 640 ms of the show's time, due at 1 + 640 / 1.01 =
  // 634.7 ms of the wall clock's; at the early wake (621) the show's clock
  // says 14 ms are left.
  PlayIdle({1, 2}, {640, 14}, {}, 3);
  EXPECT_EQ(Script.Waits, (std::vector<uint32_t>{619, 13}));
  // The change is drawn at 635, not at 641 (a full rest by the wall clock).
  EXPECT_EQ(Script.Times, (std::vector<double>{0, 1, 621, 635}));
}

TEST_F(PlayAnimator, LeavesOnPauseDisposalAndTermination) {
  Script.PauseAt = 2;
  Run();
  EXPECT_EQ(Script.Times.size(), 3u);

  Script.Times.clear();
  Script.DisposeFormAt = 1;
  Run();
  EXPECT_EQ(Script.Times.size(), 2u);
  EXPECT_TRUE(Animator->Stopped);
  EXPECT_EQ(Animator->Form, nullptr);
  Animator->SetPaused(true);

  Script.Times.clear();
  Script.DisposeFormAt = -1;
  Script.PauseAt = -1;
  Script.TerminateAt = 3;
  Animator->Stopped = false;
  Run();
  EXPECT_EQ(Script.Times.size(), 4u);
  Animator->SetPaused(true);
}

TEST_F(PlayAnimator, UnpausingPostsOneStartEvent) {
  int32_t Changes = 0;
  struct TCounter {
    int32_t* N;
    void Changed(TObject*) { ++*N; }
  } Counter{&Changes};
  Animator->OnPausedChanged = TAnimatorNotify::Of<&TCounter::Changed>(&Counter);
  Script.PauseAt = 0;
  Animator->SetPaused(false);
  Animator->SetPaused(true);
  Animator->SetPaused(false);  // still pending: nothing more is posted
  EXPECT_TRUE(Animator->Posted);
  EXPECT_EQ(Changes, 3);
  Application->ProcessMessages();
  EXPECT_EQ(Script.Times.size(), 1u);  // one loop ran
  EXPECT_FALSE(Animator->Posted);
}

TEST_F(PlayAnimator, AStartEventWhileModalPausesInstead) {
  Script.Form->ModalCount = 1;
  Run();
  EXPECT_TRUE(Script.Times.empty());
  EXPECT_TRUE(Animator->Paused);
  EXPECT_FALSE(Animator->Posted);
  Script.Form->ModalCount = 0;
}

TEST_F(PlayAnimator, ForeignOrUnpostedStartEventsAreAssertions) {
  EXPECT_THROW(Animator->AppEvent(nullptr, Animator->AppEventId, nullptr), EAssertionFailed);
  Animator->Posted = true;
  EXPECT_THROW(Animator->AppEvent(nullptr, Animator->AppEventId + 1, nullptr), EAssertionFailed);
  Animator->Posted = false;
}

// The command line options of a test; the process's options come back after.
class DisplayIndex : public ::testing::Test {
 protected:
  void TearDown() override {
    CommandLineOptions = Saved;
    os::test::ClearFakeMonitors();
    DoneScreen();
  }
  void Use(const char16_t* Args, const std::vector<os::test::FakeMonitor>& Monitors) {
    Options = New<TCommandsStorage>();
    Tokens = New<TStringList>();
    ParseCommandLine(String(Args), Tokens.Get(), Options.Get());
    CommandLineOptions = Options.Get();
    os::test::SetFakeMonitors(Monitors);
    DoneScreen();
  }
  TCommandsStorage* Saved = CommandLineOptions;
  Ref<TCommandsStorage> Options;
  Ref<TStringList> Tokens;
};

TEST_F(DisplayIndex, NamesAMonitorOrFallsBackToThePrimary) {
  using M = os::test::FakeMonitor;
  const M A{{0, 0, 800, 600}, {0, 0, 800, 600}, 60, 32};
  const M B{{800, 0, 1600, 600}, {800, 0, 1600, 600}, 60, 32};
  const M C{{1600, 0, 2400, 600}, {1600, 0, 2400, 600}, 60, 32};
  // The platform's primary monitor is always the first entry.
  const struct {
    const char16_t* Args;
    std::vector<M> Monitors;
    int32_t Index;
  } Cases[] = {
      {u"p.exe -display 2", {A}, 0},    {u"p.exe -display 0", {A, B}, 0}, {u"p.exe -display x", {A, B}, 0},
      {u"p.exe", {A, B}, 0},            {u"p.exe -display 2", {A, B}, 1}, {u"p.exe -display 3", {A, B, C}, 2},
      {u"p.exe -display 4", {A, B, C}, 0},
  };
  for (const auto& Case : Cases) {
    Use(Case.Args, Case.Monitors);
    EXPECT_EQ(GetDisplayIndex(), Case.Index) << Case.Monitors.size() << " with " << std::u16string_view(Case.Args).size() << " on " << Case.Monitors.size();
  }
  Use(u"p.exe -desktopalign", {A});
  EXPECT_TRUE(IsDesktopAlign());
  Use(u"p.exe", {A});
  EXPECT_FALSE(IsDesktopAlign());
}

}  // namespace
