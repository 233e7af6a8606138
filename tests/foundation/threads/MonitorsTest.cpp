#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "foundation/threads/SysLock.h"
#include "foundation/threads/kvMonitors.h"
#include "tests/common/WaitHelpers.h"

namespace {

using namespace testwait;

// ---------------------------------------------------------------------------
// TMonitor

TEST(TMonitor, NestedLockKeepsOthersOutUntilTheLastUnlock) {
  Ref<TMonitor> m = New<TMonitor>();
  m->Lock();
  m->Lock();
  EXPECT_EQ(m->LockCount(), 2);
  std::atomic<bool> inside{false};
  std::thread other([&] {
    m->Lock();
    inside = true;
    m->Unlock();
  });
  m->Unlock();
  SysSleep(kQuietMs);
  EXPECT_FALSE(inside);
  m->Unlock();
  EXPECT_TRUE(Eventually([&] { return inside.load(); }));
  other.join();
}

TEST(TMonitor, WaitReturnsOnlyAfterAnotherThreadLockedAtTheOldDepth) {
  Ref<TMonitor> m = New<TMonitor>();
  std::atomic<bool> waitReturned{false}, otherLocked{false}, otherUnlocked{false};
  m->Lock();
  m->Lock();
  std::thread other([&] {
    // Nobody locks for a while: the waiter stays put.
    SysSleep(kQuietMs);
    EXPECT_FALSE(waitReturned);
    m->Lock();  // gets in only because Wait let go of the monitor
    otherLocked = true;
    SysSleep(kQuietMs);
    // The waiter is woken but cannot have the monitor back yet.
    EXPECT_FALSE(waitReturned);
    otherUnlocked = true;
    m->Unlock();
  });
  m->Wait();
  waitReturned = true;
  EXPECT_TRUE(otherLocked);
  EXPECT_TRUE(otherUnlocked);
  EXPECT_EQ(m->LockCount(), 2);
  EXPECT_TRUE(m->WakeEvent()->WaitFor(0));
  m->Unlock();
  m->Unlock();
  other.join();
}

TEST(TMonitor, UnlockedSleepLetsAnotherThreadIn) {
  Ref<TMonitor> m = New<TMonitor>();
  std::atomic<bool> inside{false};
  m->Lock();
  std::thread other([&] {
    m->Lock();
    inside = true;
    m->Unlock();
  });
  auto start = Clock::now();
  while (!inside && MsSince(start) < kLongWaitMs) m->UnlockedSleep(10);
  EXPECT_TRUE(inside);
  EXPECT_EQ(m->LockCount(), 1);
  m->Unlock();
  other.join();
}

// ---------------------------------------------------------------------------
// TActiveMonitor

// A monitor whose job counts its runs and loops until terminated (or, when
// Quick, returns at once).
class TJobMonitor : public TActiveMonitor {
  KV_CLASS(TJobMonitor)
  std::atomic<int> Runs{0};
  std::atomic<bool> Quick{false};
  std::atomic<int> StateSeenByJob{-1};

  void Job() {
    StateSeenByJob = State();
    ++Runs;
    if (Quick) return;
    // Only a locked job holds the monitor and may let go of it for a while.
    while (!Terminated()) {
      if (FLockedJob)
        UnlockedSleep(5);
      else
        SysSleep(5);
    }
  }
  bool StartJob(bool runLocked) {
    FLockedJob = runLocked;
    return Start(TJobMethod::Of<&TJobMonitor::Job>(this), runLocked);
  }

 private:
  bool FLockedJob = false;
};

TEST(TActiveMonitor, RunsOneJobInItsLife) {
  Ref<TJobMonitor> m = New<TJobMonitor>();
  m->Quick = true;
  EXPECT_TRUE(m->StartJob(false));
  EXPECT_EQ(m->Thread()->Name(), u"ActiveThread:TJobMonitor");
  EXPECT_FALSE(m->StartJob(false));
  m->WaitFor();
  EXPECT_EQ(m->State(), TActiveMonitor::asFinished);
  EXPECT_FALSE(m->StartJob(true));
  EXPECT_EQ(m->Runs, 1);
}

TEST(TActiveMonitor, StartWithoutAJobIsAnAssertionFailure) {
  Ref<TJobMonitor> m = New<TJobMonitor>();
  EXPECT_THROW(m->Start(TJobMethod(), true), EAssertionFailed);
  EXPECT_EQ(m->State(), TActiveMonitor::asNoJob);
}

// (A WaitFor that waited for a job never started would never return.)
TEST(TActiveMonitor, WaitForWithoutAJobReturnsAtOnce) {
  Ref<TJobMonitor> m = New<TJobMonitor>();
  m->WaitFor();
  EXPECT_EQ(m->State(), TActiveMonitor::asNoJob);
}

TEST(TActiveMonitor, LockedJobRunsHoldingTheMonitorAndTerminateEndsIt) {
  Ref<TJobMonitor> m = New<TJobMonitor>();
  ASSERT_TRUE(m->StartJob(true));
  m->Lock();  // waits until the job has the monitor and lets go of it
  EXPECT_EQ(m->State(), TActiveMonitor::asRunning);
  EXPECT_EQ(m->StateSeenByJob, TActiveMonitor::asRunning);
  m->Unlock();
  m->Terminate();
  EXPECT_TRUE(m->Terminated());
  m->WaitFor();
  EXPECT_EQ(m->State(), TActiveMonitor::asFinished);
}

// Blocks every starting TThread in its start-up call while Hold is set, so
// a job stays in its starting state.
std::atomic<bool> gHoldStart{false};
std::atomic<int> gStarting{0};
void HoldingHook(bool starting, const String&, uint32_t) {
  if (!starting) return;
  ++gStarting;
  while (gHoldStart) SysSleep(1);
}

// Installs HoldingHook for a scope.
struct THoldingHookScope {
  THoldingHookScope() {
    gStarting = 0;
    gHoldStart = true;
    ThreadHook = HoldingHook;
  }
  ~THoldingHookScope() {
    gHoldStart = false;
    ThreadHook = nullptr;
  }
};

TEST(TActiveMonitor, LockWaitsWhileALockedJobIsStarting) {
  THoldingHookScope hook;
  Ref<TJobMonitor> m = New<TJobMonitor>();
  m->Quick = true;
  ASSERT_TRUE(m->StartJob(true));
  ASSERT_TRUE(Eventually([] { return gStarting == 1; }));
  EXPECT_EQ(m->State(), TActiveMonitor::asStarting);
  std::atomic<bool> locked{false};
  std::thread client([&] {
    m->Lock();
    locked = true;
    // The job ran and released the monitor before the client got it.
    EXPECT_EQ(m->Runs, 1);
    EXPECT_EQ(m->State(), TActiveMonitor::asFinished);
    m->Unlock();
  });
  SysSleep(kQuietMs);
  EXPECT_FALSE(locked);
  gHoldStart = false;
  EXPECT_TRUE(Eventually([&] { return locked.load(); }));
  client.join();
  // The job thread lets go of the monitor as it ends; wait for that, so the
  // next test counts from a quiet start.
  EXPECT_TRUE(m->Thread()->WaitForEnd());
}

TEST(TActiveMonitor, ActiveJobsCountsFromStartToDispose) {
  // Jobs of earlier tests may still be letting go of their monitors.
  int32_t before = WaitForActiveJobs(kLongWaitMs);
  Ref<TJobMonitor> m = New<TJobMonitor>();
  m->Quick = true;
  ASSERT_TRUE(m->StartJob(false));
  EXPECT_EQ(ActiveJobs.load(), before + 1);
  m->WaitFor();
  EXPECT_TRUE(m->Thread()->WaitForEnd());
  EXPECT_EQ(ActiveJobs.load(), before + 1);  // the job ended, the monitor lives
  EXPECT_EQ(WaitForActiveJobs(0), before + 1);
  m = nullptr;
  EXPECT_EQ(ActiveJobs.load(), before);
  EXPECT_EQ(WaitForActiveJobs(0), before);
}

// Says when its memory is released.
std::atomic<bool> gDroppedMonitorFreed{false};
class TDroppedMonitor : public TJobMonitor {
  KV_CLASS(TDroppedMonitor)
  ~TDroppedMonitor() override { gDroppedMonitorFreed = true; }
};

TEST(TActiveMonitor, JobThreadMayDropTheLastReference) {
  // The owner lets go while the job runs: the job thread then disposes the
  // monitor (and its own thread object) when it ends.
  gDroppedMonitorFreed = false;
  int32_t before = ActiveJobs.load();
  TDroppedMonitor* m = New<TDroppedMonitor>().Detach();
  ASSERT_TRUE(m->StartJob(false));
  m->Terminate();
  Free(m);
  EXPECT_EQ(WaitForActiveJobs(kLongWaitMs), before);
  EXPECT_TRUE(Eventually([] { return gDroppedMonitorFreed.load(); }));
}

// ---------------------------------------------------------------------------
// TPostBox

class TCountedData : public TRefObject {
  KV_CLASS(TCountedData)
  explicit TCountedData(int* disposes) : FDisposes(disposes) {}

 protected:
  void Dispose() override {
    ++*FDisposes;
    TRefObject::Dispose();
  }

 private:
  int* FDisposes;
};

// Accepts posts with a positive id (keeping the data until it is disposed),
// refuses the rest.
class TTestBox : public TPostBox {
  KV_CLASS(TTestBox)
  int Closes = 0;
  int Posts = 0;
  bool DoSend(int32_t, TObject*) override { return false; }

 protected:
  bool DoPost(int32_t EventId, TObject* Data) override {
    ++Posts;
    if (EventId <= 0) return false;
    Free(FKept);
    FKept = Data;
    return true;
  }
  void DoClose() override { ++Closes; }
  void Dispose() override {
    FreeAndNil(FKept);
    TPostBox::Dispose();
  }

 private:
  TObject* FKept = nullptr;
};

TEST(TPostBox, PostHandsTheDataOverAndDisposesWhatIsRefused) {
  int disposes[3] = {};  // outlive the box, which keeps accepted data
  Ref<TTestBox> box = New<TTestBox>();
  struct Case {
    const char* what;
    int32_t eventId;
    bool close;
    bool accepted;
  } cases[] = {
      {"accepted", 1, false, true},
      {"refused by DoPost", 0, false, false},
      {"box closed", 1, true, false},
  };
  for (int i = 0; i < 3; ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.what);
    if (c.close) box->Close();
    int posts = box->Posts;
    EXPECT_EQ(box->Post(c.eventId, New<TCountedData>(&disposes[i]).Detach()), c.accepted);
    EXPECT_EQ(disposes[i], c.accepted ? 0 : 1);
    EXPECT_EQ(box->Posts, posts + (c.close ? 0 : 1));
  }
}

TEST(TPostBox, CloseTwiceClosesOnce) {
  Ref<TTestBox> box = New<TTestBox>();
  EXPECT_FALSE(box->Closed());
  box->Close();
  box->Close();
  EXPECT_TRUE(box->Closed());
  EXPECT_EQ(box->Closes, 1);
}

}  // namespace
