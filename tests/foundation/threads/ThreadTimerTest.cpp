// The thread timer on the application object: ticks on the main thread, at
// most one tick queued, the give-up after a second, the stop by the
// loop-ended event, and Stop itself. Real worker threads, short intervals;
// the give-up is timed with a fake clock.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "foundation/app/winApplication.h"
#include "foundation/threads/kvThreadTimer.h"
#include "foundation/threads/kvTiming.h"
#include "foundation/threads/kxThreads2.h"
#include "platform/kernel/osThreads.h"
#include "platform/kernel/time/osTime.h"
#include "platform/window/osWindow.h"
#include "tests/common/WaitHelpers.h"

namespace {

using namespace testwait;

struct Ticks {
  std::atomic<int> Count{0};
  std::atomic<uint32_t> Thread{0};
  void On(TCustomTimer*) {
    ++Count;
    Thread = os::GetCurrentThreadId();
  }
  TTimerNotify M() { return TTimerNotify::Of<&Ticks::On>(this); }
};

std::atomic<uint64_t> gFake{0};
uint64_t FakeTicks() { return gFake.load(); }

class ThreadTimerTest : public ::testing::Test {
 protected:
  int32_t JobsBefore = 0;
  void SetUp() override {
    JobsBefore = ActiveJobs.load();
    ApplicationFactory();
    App = dynamic_cast<TWinApplication*>(Application);
    ASSERT_NE(App, nullptr);
  }
  void TearDown() override {
    Timer = nullptr;
    if (Application) {
      if (auto* app = dynamic_cast<TCustomWinApplication*>(Application); app && !app->Finalized()) app->Finalize();
      Free(Application);
    }
    // A job thread drops its last reference a moment after its timer is
    // gone: the next case counts jobs only once they have all ended.
    EXPECT_TRUE(Eventually([&] { return ActiveJobs.load() == JobsBefore; }));
    os::MSG m;
    while (os::PeekMessage(&m, nullptr, 0, 0, os::PM_REMOVE)) {
    }
    os::test::SetTickSource(nullptr);
    InitTiming();
  }
  void Start(int32_t interval) {
    Timer = TThreadTimer::Create(App, -1, -1);
    Timer->SetOnTimer(Rec.M());
    Timer->SetInterval(interval);
    Timer->SetEnabled(true);
  }
  TWinApplication* App = nullptr;
  Ref<TThreadTimer> Timer;
  Ticks Rec;
};

TEST_F(ThreadTimerTest, TicksRunOnTheMainThread) {
  Start(10);
  EXPECT_EQ(Timer->Interval(), 10);
  ASSERT_NE(Timer->Worker(), nullptr);
  EXPECT_TRUE(Eventually([&] {
    App->ProcessMessages();
    return Rec.Count.load() >= 3;
  }));
  EXPECT_EQ(Rec.Thread.load(), MainThreadId);
  // Disabled: the worker idles and no tick comes any more.
  Timer->SetEnabled(false);
  App->ProcessMessages();
  const int seen = Rec.Count.load();
  std::this_thread::sleep_for(std::chrono::milliseconds(kQuietMs));
  App->ProcessMessages();
  EXPECT_LE(Rec.Count.load(), seen + 1);  // one tick may have been under way
  const int after = Rec.Count.load();
  std::this_thread::sleep_for(std::chrono::milliseconds(kQuietMs));
  App->ProcessMessages();
  EXPECT_EQ(Rec.Count.load(), after);
}

TEST_F(ThreadTimerTest, AtMostOneTickWaitsUntilItIsGivenUp) {
  gFake = 50000;
  os::test::SetTickSource(&FakeTicks);
  InitTiming();  // the clock reads 0 until the fake moves
  Start(5);
  ASSERT_TRUE(Eventually([&] { return App->QueuedCount() >= 1; }));
  // The main thread does not dispatch: the worker keeps ticking, but posts
  // nothing more while the tick waits.
  std::this_thread::sleep_for(std::chrono::milliseconds(kQuietMs));
  EXPECT_EQ(App->QueuedCount(), 1);
  EXPECT_TRUE(Timer->TickPending());
  EXPECT_EQ(Timer->TickPostedAt(), 0u);
  // A second later by the clock, a second tick is posted.
  gFake += 1001;
  ASSERT_TRUE(Eventually([&] { return App->QueuedCount() >= 2; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(kQuietMs));
  EXPECT_EQ(App->QueuedCount(), 2);
  App->ProcessMessages();
  EXPECT_GE(Rec.Count.load(), 2);
}

TEST_F(ThreadTimerTest, TheEndOfTheMessageLoopStopsTheFactoryTimer) {
  const int32_t jobs = ActiveJobs.load();
  Ref<TCustomTimer> timer = TimerFactory();
  auto* thread = dynamic_cast<TThreadTimer*>(timer.Get());
  ASSERT_NE(thread, nullptr);
  EXPECT_EQ(thread->Owner(), App);
  EXPECT_EQ(thread->StopEventId(), 0);
  EXPECT_EQ(thread->Interval(), 1000);
  EXPECT_FALSE(thread->Enabled());
  timer->SetOnTimer(Rec.M());
  timer->SetInterval(10);
  timer->SetEnabled(true);
  EXPECT_EQ(ActiveJobs.load(), jobs + 1);
  App->Terminate();
  App->Run();  // sees the quit, notifies the loop-ended event, finalises
  EXPECT_EQ(thread->Owner(), nullptr);
  EXPECT_EQ(thread->Worker(), nullptr);  // its job finished and it is freed
  // The job thread drops its own reference last, after the loop has let go:
  // the count falls when that thread gets there.
  EXPECT_TRUE(Eventually([&] { return ActiveJobs.load() == jobs; }));
}

TEST_F(ThreadTimerTest, AfterStopTheIdIsReleasedAndNoTickComes) {
  Start(5);
  ASSERT_TRUE(Eventually([&] { return App->QueuedCount() >= 1; }));
  const int32_t id = Timer->EventId();
  Timer->Stop();
  EXPECT_EQ(Timer->Worker(), nullptr);
  EXPECT_EQ(App->NewEventId(), id);  // the released id is handed out again
  App->ReleaseEventId(id);
  Timer->SetEnabled(false);
  Timer->SetEnabled(true);  // without an owner nothing starts again
  EXPECT_EQ(Timer->Worker(), nullptr);
  std::this_thread::sleep_for(std::chrono::milliseconds(kQuietMs));
  App->ProcessMessages();  // the tick queued before Stop finds no handler
  EXPECT_EQ(Rec.Count.load(), 0);
}

TEST_F(ThreadTimerTest, CreateNeedsAnOwner) {
  EXPECT_THROW(TThreadTimer::Create(nullptr, -1, -1), EAssertionFailed);
  Ref<TThreadTimer> t = TThreadTimer::Create(App, 0, 77);
  EXPECT_EQ(t->EventId(), 77);
  t->Stop();
}

}  // namespace
