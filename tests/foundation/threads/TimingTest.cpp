// The process clock over a fake tick source, and the shared timer service
// over a fake underlying timer.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "foundation/threads/kvTimer2.h"
#include "foundation/threads/kvTiming.h"
#include "platform/kernel/time/osTime.h"

namespace {

// Drives the process clock and the shared timer service by hand, so that no timing result depends
// on real waiting. Tests move one shared tick counter, which the clock reads through an installed
// tick source; firing the fake timer then runs whatever that time has made due. The service
// fixture builds on the clock fixture and swaps the timer factory as well, and both put the
// globals back at teardown. The last test needs neither and calls a timer's setters directly.
std::atomic<uint64_t> gFakeTicks{0};
uint64_t FakeTicks() { return gFakeTicks.load(); }

// Puts the 32-bit timer at Start and restarts the clock there.
class FakeClock : public ::testing::Test {
 protected:
  void SetUp() override { Reset(0x1000); }
  void TearDown() override {
    // The source has to change before InitTiming, which otherwise would restart the clock on the
    // fake ticks.
    os::test::SetTickSource(nullptr);
    InitTiming();
  }
  void Reset(uint64_t start) {
    // The counter is set before InitTiming so that the clock takes this value as its zero point;
    // Set and Advance move the counter without restarting, which is what makes time pass.
    gFakeTicks = start;
    os::test::SetTickSource(&FakeTicks);
    InitTiming();
  }
  static void Set(uint64_t t) { gFakeTicks = t; }
  static void Advance(uint64_t ms) { gFakeTicks += ms; }
};

TEST_F(FakeClock, GetTickMsStartsAtZeroAndCrossesTheWrap) {
  Reset(0xFFFFFFF0u);
  EXPECT_EQ(GetTickMs(), 0);
  EXPECT_EQ(ReadTimerMs(), int64_t(0xFFFFFFF0u));
  // From 0xFFFFFFF0 to 0x100000010 is 0x20, so 32 ms have passed although the low 32 bits went
  // down.
  Set(0x1'0000'0010u);  // the 32-bit timer reads 0x10
  EXPECT_EQ(GetTickMs(), 32);
  EXPECT_EQ(ReadTimerMs(), int64_t(0x1'0000'0010u));
}

TEST_F(FakeClock, ASmallStepBackIsNoWrap) {
  Reset(0x80000000u);
  // The timer now reads 1. Taken as a wrap, this step would add 2^32 to the elapsed time; instead
  // it goes negative, and the later reading of 5 shows that no wrap was kept.
  Set(0x80000000u - 0x7FFFFFFFu);  // back by exactly 0x7FFFFFFF
  EXPECT_EQ(GetTickMs(), -int64_t(0x7FFFFFFF));
  Set(0x80000000u + 5);
  EXPECT_EQ(GetTickMs(), 5);
}

TEST_F(FakeClock, ThreadsCrossingTheWrapTogetherAddItOnce) {
  Reset(0xFFFFFF00u);
  std::atomic<bool> go{false};
  std::atomic<bool> jump{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      while (!go.load()) std::this_thread::yield();
      int64_t last = GetTickMs();
      for (int i = 0; i < 2000; ++i) {
        const int64_t now = GetTickMs();
        // The fake time moves 512 ms in all, so a forward step above 2^31 can only come from a
        // wrap of 2^32 being added twice.
        if (now - last > (int64_t(1) << 31)) jump = true;
        last = now;
      }
    });
  }
  go = true;
  // Moves the fake timer across the wrap while the threads read.
  for (int i = 0; i < 512; ++i) {
    Advance(1);
    std::this_thread::yield();
  }
  for (std::thread& t : threads) t.join();
  EXPECT_FALSE(jump.load());
  EXPECT_EQ(GetTickMs(), 512);
}

// ---------------------------------------------------------------------------
// The shared service over a fake underlying timer

class TFakeTimer : public TCustomTimer {
  KV_CLASS(TFakeTimer)
  TFakeTimer() : TCustomTimer(1000) {}
  static inline TFakeTimer* Last = nullptr;
  // Runs the callbacks on the calling thread, so their results can be checked as soon as it
  // returns.
  void Fire() { DoTimer(); }
};

Ref<TCustomTimer> MakeFakeTimer() {
  Ref<TFakeTimer> t = New<TFakeTimer>();
  TFakeTimer::Last = t.Get();
  return t;
}

struct Recorder {
  std::vector<int32_t> Ids;
  std::vector<int32_t> Missed;
  // Points at the test's own event variable, not at the event, because StopMultiTimerEvent sets
  // the variable it is given to null.
  TMultiTimerEvent** StopSelf = nullptr;
  void Tick(TTimerEvent* e) {
    Ids.push_back(e->Id);
    // Missed is copied before the event can be stopped below. The cast holds because this callback
    // is only handed to events of the shared service.
    Missed.push_back(static_cast<TMultiTimerEvent*>(e)->Missed);
    if (StopSelf && *StopSelf == e) StopMultiTimerEvent(*StopSelf);
  }
  TTimerEventNotify M() { return TTimerEventNotify::Of<&Recorder::Tick>(this); }
};

class MultiTimerTest : public FakeClock {
 protected:
  void SetUp() override {
    FakeClock::SetUp();
    // Ends any service left from earlier before the factory changes, so that the next one is built
    // around a fake timer; the cast in Timer() relies on this.
    DoneTimer2();
    SavedFactory = TimerFactory;
    TimerFactory = &MakeFakeTimer;
  }
  void TearDown() override {
    DoneTimer2();
    TimerFactory = SavedFactory;
    FakeClock::TearDown();
  }
  TFakeTimer* Timer() { return static_cast<TFakeTimer*>(SharedMultiTimer()->Timer()); }
  TTimerFactory SavedFactory = nullptr;
  Recorder Rec;
};

TEST_F(MultiTimerTest, ALateEventIsCalledOnceAndCountsTheMissedTicks) {
  TMultiTimerEvent* e = StartMultiTimerEvent(Rec.M(), 100, 7);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(SharedMultiTimer()->NextDue(), e->DueTime);
  const int32_t due = e->DueTime;
  // At 450 ms the ticks for 100, 200, 300 and 400 are past: one call stands for four ticks, three
  // of them missed. The next is due at 500, hence the interval of 50.
  Advance(100 + 350);
  Timer()->Fire();
  EXPECT_EQ(Rec.Ids, std::vector<int32_t>{7});
  EXPECT_EQ(e->TickCount, 4);
  EXPECT_EQ(e->Missed, 3);
  EXPECT_EQ(e->DueTime, due + 400);  // 50 ms ahead of now
  EXPECT_EQ(Timer()->Interval(), 50);
  StopMultiTimerEvent(e);
  EXPECT_EQ(e, nullptr);
  EXPECT_FALSE(Timer()->Enabled());  // the last event gone stops the timer
}

TEST_F(MultiTimerTest, AShorterEventSetsThePaceAtOnce) {
  TMultiTimerEvent* slow = StartMultiTimerEvent(Rec.M(), 1000, 1);
  EXPECT_EQ(SharedMultiTimer()->NextDue(), slow->DueTime);
  EXPECT_TRUE(Timer()->Enabled());
  EXPECT_EQ(Timer()->Interval(), 1000);
  // The slow event is due at 1000 and the fast one, started at 10, at 60, so the timer must drop
  // from 1000 to 50 without waiting for its next tick.
  Advance(10);
  TMultiTimerEvent* fast = StartMultiTimerEvent(Rec.M(), 50, 2);
  EXPECT_EQ(Timer()->Interval(), 50);
  EXPECT_EQ(SharedMultiTimer()->NextDue(), fast->DueTime);
  // A tick before anything is due calls nobody and keeps the pace.
  Timer()->Fire();
  EXPECT_TRUE(Rec.Ids.empty());
  EXPECT_EQ(Timer()->Interval(), 50);
  StopMultiTimerEvent(fast);
  EXPECT_TRUE(Timer()->Enabled());
  StopMultiTimerEvent(slow);
  EXPECT_FALSE(Timer()->Enabled());
}

TEST_F(MultiTimerTest, AnEventStoppedInItsCallbackGoesAfterItAndTheNextStillRuns) {
  TMultiTimerEvent* first = StartMultiTimerEvent(Rec.M(), 100, 1);
  TMultiTimerEvent* second = StartMultiTimerEvent(Rec.M(), 100, 2);
  // The first event stops itself while the service is still going through its events; the second
  // must neither be skipped nor lost, and moves up to index 0.
  Rec.StopSelf = &first;
  Advance(100);
  Timer()->Fire();
  EXPECT_EQ(Rec.Ids, (std::vector<int32_t>{1, 2}));
  EXPECT_EQ(first, nullptr);
  ASSERT_EQ(SharedMultiTimer()->EventCount(), 1);
  EXPECT_EQ(SharedMultiTimer()->Event(0), second);
  StopMultiTimerEvent(second);
}

TEST_F(MultiTimerTest, NoIntervalOrNoCallbackStartsNothing) {
  EXPECT_EQ(StartMultiTimerEvent(Rec.M(), 0, 1), nullptr);
  EXPECT_EQ(StartMultiTimerEvent(Rec.M(), -5, 1), nullptr);
  EXPECT_EQ(StartMultiTimerEvent(TTimerEventNotify(), 100, 1), nullptr);
  TTimerRec rec;
  rec.Callback = Rec.M();
  rec.Interval = 0;
  rec.SetEnabled(true);
  EXPECT_FALSE(rec.GetEnabled());
  rec.Interval = -1;  // not 0, but not above 0 either
  rec.SetEnabled(true);
  EXPECT_FALSE(rec.GetEnabled());
}

TEST_F(MultiTimerTest, TimerRecRestartsOnlyOnAChange) {
  TTimerRec rec;
  rec.Callback = Rec.M();
  rec.Interval = 100;
  rec.Id = 3;
  rec.SetEnabled(true);
  ASSERT_TRUE(rec.GetEnabled());
  TMultiTimerEvent* running = rec.Event;
  Advance(30);
  rec.SetInterval(100);
  EXPECT_EQ(rec.Event, running);
  // The unchanged start time, 30 ms back, shows that the event was not restarted, which an equal
  // pointer alone could not prove if memory were reused.
  EXPECT_EQ(running->StartTime + 30, uint32_t(GetTickMs()));
  rec.SetInterval(200);  // a new event, timed from now
  ASSERT_TRUE(rec.GetEnabled());
  EXPECT_EQ(rec.Event->Interval, 200);
  EXPECT_EQ(rec.Event->StartTime, uint32_t(GetTickMs()));
  rec.Stop();
  EXPECT_FALSE(rec.GetEnabled());
  EXPECT_EQ(SharedMultiTimer()->EventCount(), 0);
  EXPECT_FALSE(Timer()->Enabled());
}

TEST(CustomTimer, SettersCallUpdateOnlyOnChange) {
  struct TCounting : TCustomTimer {
    TCounting() : TCustomTimer(100) {}
    int Updates = 0;
    void Update() override { ++Updates; }
  };
  Ref<TCounting> t = New<TCounting>();
  // These three repeat the values the timer already has: 100 from the constructor, disabled, and
  // no callback.
  t->SetInterval(100);
  t->SetEnabled(false);
  t->SetOnTimer(TTimerNotify());
  EXPECT_EQ(t->Updates, 0);
  t->SetInterval(50);
  t->SetEnabled(true);
  EXPECT_EQ(t->Updates, 2);
  int fired = 0;
  struct F {
    int* N;
    void On(TCustomTimer*) { ++*N; }
  } f{&fired};
  t->SetOnTimer(TTimerNotify::Of<&F::On>(&f));
  EXPECT_EQ(t->Updates, 3);
  // Called by hand, since the overridden Update only counts and sets no real timer going.
  t->DoTimer();
  t->SetEnabled(false);
  t->DoTimer();  // disabled: no call
  EXPECT_EQ(fired, 1);
}

}  // namespace
