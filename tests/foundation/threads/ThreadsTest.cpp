#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "foundation/threads/SysLock.h"
#include "foundation/threads/kvLockOrder.h"
#include "foundation/threads/kxThreads2.h"
#include "tests/common/WaitHelpers.h"

namespace {

using namespace testwait;

// ---------------------------------------------------------------------------
// SysLock

TEST(SysLock, AbandonedLockIsTakenByTheNextEnter) {
  TSysLock lock;
  SysLockInit(lock);
  std::thread([&] {
    SysLockEnter(lock);
    SysLockEnter(lock);  // re-entry by the owner
  }).join();
  SysLockEnter(lock);
  SysLockLeave(lock);
  // Free for others again.
  std::thread([&] {
    SysLockEnter(lock);
    SysLockLeave(lock);
  }).join();
}

TEST(SysLock, EnterOnAClosedLockIsAnAssertionFailure) {
  TSysLock lock;  // never initialised: no mutex behind it
  try {
    SysLockEnter(lock);
    FAIL() << "no assertion";
  } catch (const EAssertionFailed& e) {
    EXPECT_EQ(e.Message(), u"");
    EXPECT_EQ(e.SourceFile(), "SysLock.cpp");
  }
}

TEST(SysLock, LockTableStartsAt16AndDoubles) {
  TSysLock lock;
  int32_t capacity = SysLockTableCapacity();
  while (SysLockTableCount() < capacity) SysLockInit(lock);
  SysLockInit(lock);
  EXPECT_EQ(SysLockTableCapacity(), capacity == 0 ? 16 : capacity * 2);
  EXPECT_EQ(SysLockTableCount(), capacity + 1);
}

TEST(SysLock, ThreadEnterAndLeaveCountActiveThreads) {
  int32_t before = ActiveThreads.load();
  EXPECT_TRUE(SysThreadEnter());
  EXPECT_EQ(ActiveThreads.load(), before + 1);
  SysThreadLeave();
  EXPECT_EQ(ActiveThreads.load(), before);
}

// A thread whose Execute waits for its gate (or Terminate) and counts its
// runs.
class TGateThread : public TThread {
  KV_CLASS(TGateThread)
  TGateThread() : TThread(u"gate") {}
  std::atomic<int> Runs{0};
  std::atomic<bool> Open{false};

 protected:
  void Execute() override {
    ++Runs;
    while (!Open && !Terminated()) SysSleep(1);
  }
};

// SysLockShutdown ends thread starts for the whole process: these run in a
// child process. Exit codes name the check that failed.
[[noreturn]] void ShutdownWithAnActiveWorker() {
  std::atomic<bool> entered{false}, release{false};
  std::thread worker([&] {
    SysThreadEnter();
    entered = true;
    while (!release) SysSleep(1);
    SysThreadLeave();
  });
  while (!entered) SysSleep(1);
  int32_t active = ActiveThreads.load();
  auto start = Clock::now();
  bool done = SysLockShutdown(100);
  int64_t took = MsSince(start);
  int code = 0;
  if (done)
    code = 1;
  else if (took < 100)
    code = 2;
  else if (SysThreadEnter())
    code = 3;
  else if (ActiveThreads.load() != active)
    code = 4;
  release = true;
  // A TThread started now ends at once without running Execute.
  if (code == 0) {
    Ref<TGateThread> t = New<TGateThread>();
    if (!t->Start())
      code = 5;
    else if (!t->WaitFor(kLongWaitMs) || t->IsRunning() || t->Runs != 0)
      code = 6;
  }
  worker.join();
  std::_Exit(code);
}

[[noreturn]] void ShutdownWithoutWorkers() {
  TSysLock lock;
  SysLockInit(lock);
  int code = 0;
  if (!SysLockShutdown(100))
    code = 1;
  else if (SysLockTableCount() != 0)
    code = 2;
  else if (os::WaitForSingleObject(lock.Handle, 0) != os::WAIT_FAILED)
    code = 3;
  std::_Exit(code);
}

TEST(SysLockDeathTest, ShutdownWaitsForActiveWorkersThenRefusesNewOnes) {
  EXPECT_EXIT(ShutdownWithAnActiveWorker(), testing::ExitedWithCode(0), "");
}

TEST(SysLockDeathTest, ShutdownWithoutWorkersClosesEveryLock) {
  EXPECT_EXIT(ShutdownWithoutWorkers(), testing::ExitedWithCode(0), "");
}

TEST(SysLock, ClockAndSystemQueries) {
  EXPECT_GE(GetCPUCount(), 1);
  EXPECT_EQ(GetCPUCount(), GetCPUCount());
  uint32_t start = SysTickMs();
  SysSleep(50);
  EXPECT_GE(uint32_t(SysTickMs() - start), 50u);
}

TEST(SysLock, AtomicCompareExchangeSwapsOnlyOnMatch) {
  int a = 0, b = 0, c = 0;
  struct Case {
    int* comparand;
    int* expected;
  } cases[] = {{&a, &b}, {&c, &a}};
  for (const Case& k : cases) {
    int* target = &a;
    int* previous = AtomicCompareExchange(target, &b, k.comparand);
    EXPECT_EQ(previous, &a);
    EXPECT_EQ(target, k.expected);
  }
  intptr_t n = 5;
  EXPECT_EQ(AtomicCompareExchange(n, intptr_t(7), intptr_t(5)), 5);
  EXPECT_EQ(n, 7);
}

// ---------------------------------------------------------------------------
// Locks and events

TEST(Threads2, MainThreadIsTheStartUpThread) {
  EXPECT_TRUE(IsMainThread());
  std::thread([] { EXPECT_FALSE(IsMainThread()); }).join();
}

TEST(Threads2, SafeCriticalSectionSurvivesItsOwnerAndSaysSo) {
  Ref<TSafeCriticalSection> cs = New<TSafeCriticalSection>();
  std::thread([&] {
    cs->Enter();
    cs->Enter();
  }).join();
  EXPECT_FALSE(cs->Abandoned());
  cs->Enter();
  EXPECT_TRUE(cs->Abandoned());
  cs->Enter();
  cs->Leave();
  cs->Leave();
  std::thread([&] {
    cs->Enter();
    cs->Leave();
  }).join();
}

TEST(Threads2, SafeCriticalSectionOnABadHandleAsserts) {
  Ref<TSafeCriticalSection> cs = New<TSafeCriticalSection>();
  os::CloseHandle(cs->Handle());
  try {
    cs->Enter();
    FAIL() << "no assertion";
  } catch (const EAssertionFailed& e) {
    EXPECT_EQ(e.Message(), u"Error: TSafeCriticalSection.Enter");
  }
}

TEST(Threads2, MutexAbandonedOnceRefusesEveryLaterTryLockAtOnce) {
  Ref<TMutex> m = New<TMutex>();
  std::thread([&] { EXPECT_TRUE(m->Lock()); }).join();
  // Refused without waiting: a TryLock that waited for the mutex without an
  // owner would never return from the endless wait.
  for (uint32_t timeout : {0u, 10000u, os::INFINITE}) {
    bool abandoned = false;
    EXPECT_FALSE(m->TryLock(timeout, abandoned));
    EXPECT_TRUE(abandoned);
    EXPECT_TRUE(m->Abandoned());
  }
  // The abandoned mutex was given back, not kept by the caller.
  std::thread([&] {
    EXPECT_EQ(os::WaitForSingleObject(m->Handle(), 0), os::WAIT_OBJECT_0);
    os::ReleaseMutex(m->Handle());
  }).join();
}

TEST(Threads2, MutexLocksRecursivelyAndTimesOut) {
  Ref<TMutex> m = New<TMutex>();
  EXPECT_TRUE(m->Lock());
  bool abandoned = true;
  EXPECT_TRUE(m->TryLock(0, abandoned));
  EXPECT_FALSE(abandoned);
  std::thread([&] {
    bool ab = true;
    auto start = Clock::now();
    EXPECT_FALSE(m->TryLock(50, ab));
    EXPECT_GE(MsSince(start), 50);
    EXPECT_FALSE(ab);
    EXPECT_FALSE(m->Unlock());
  }).join();
  EXPECT_TRUE(m->Unlock());
  EXPECT_TRUE(m->Unlock());
  EXPECT_FALSE(m->Unlock());
}

TEST(Threads2, EventWaitsForItsSignal) {
  Ref<TEvent> e = New<TEvent>();
  auto start = Clock::now();
  EXPECT_FALSE(e->WaitFor(50));
  EXPECT_GE(MsSince(start), 50);
  EXPECT_TRUE(e->SetEvent());
  EXPECT_TRUE(e->WaitFor(0));
  EXPECT_TRUE(e->WaitFor(50));  // manual reset: stays set
  EXPECT_TRUE(e->ResetEvent());
  EXPECT_FALSE(e->WaitFor(0));
  std::thread setter([&] { e->SetEvent(); });
  EXPECT_TRUE(e->WaitFor(kLongWaitMs));
  setter.join();
}

TEST(Threads2, CriticalSectionIsRecursiveAndCounterIncrementsAtomically) {
  Ref<TCriticalSection> cs = New<TCriticalSection>();
  Ref<TInterlockedCounter> counter = New<TInterlockedCounter>(10);
  cs->Enter();
  cs->Enter();
  cs->Leave();
  cs->Leave();
  EXPECT_EQ(counter->Increment(), 11);
  std::thread t1([&] { for (int i = 0; i < 1000; ++i) counter->Increment(); });
  std::thread t2([&] { for (int i = 0; i < 1000; ++i) counter->Increment(); });
  t1.join();
  t2.join();
  EXPECT_EQ(counter->Value(), 2011);
}

TEST(Threads2, ExceptionsCarryTheDefaultMessage) {
  EXPECT_EQ(EThreadError().Message(), u"Korvel Exception: \"EThreadError\"");
  EXPECT_EQ(EMutexTakeOwnershipError().Message(), u"Korvel Exception: \"EMutexTakeOwnershipError\"");
}

// ---------------------------------------------------------------------------
// Lock order

// One ranked lock of each kind, taken and left by letter: S the show
// engine's (a safe critical section), D the device lock (a lock record), R
// and Q two screens' resource locks (critical sections), T a try of R.
// Upper case takes, lower case leaves.
struct TRankedLocks {
  Ref<TSafeCriticalSection> Show = New<TSafeCriticalSection>(TLockRank::ShowEngine);
  TSysLock Device{nullptr, TLockRank::Device};
  Ref<TCriticalSection> Resources = New<TCriticalSection>(TLockRank::ScreenResources);
  Ref<TCriticalSection> Other = New<TCriticalSection>(TLockRank::ScreenResources);
  TRankedLocks() { SysLockInit(Device); }
  void Run(const char* Steps) {
    for (const char* c = Steps; *c; ++c) switch (*c) {
        case 'S': Show->Enter(); break;
        case 's': Show->Leave(); break;
        case 'D': SysLockEnter(Device); break;
        case 'd': SysLockLeave(Device); break;
        case 'R': Resources->Enter(); break;
        case 'r': Resources->Leave(); break;
        case 'T': EXPECT_TRUE(Resources->TryEnter()); break;
        case 'Q': Other->Enter(); break;
        case 'q': Other->Leave(); break;
        default: FAIL() << "step " << *c;
      }
  }
};

TEST(LockOrder, RanksTakenInOrderAgainOrAfterLeavingPass) {
  const char* const cases[] = {
      "SDRrds",     // in order
      "DRDdrd",     // the device lock again while holding a screen's list
      "SDRSsrds",   // the show engine's lock again at the bottom
      "RrDd",       // left before the lower one is taken
      "DRdrDd",     // left out of order: only what is held counts
      "DTrRrd",     // a try is left like an enter
  };
  for (const char* steps : cases) {
    SCOPED_TRACE(steps);
    TRankedLocks locks;
    locks.Run(steps);
  }
  // A worker's locks are its own: the main thread takes the device lock
  // while the worker holds a screen's list.
  TRankedLocks locks;
  std::atomic<bool> held{false}, done{false};
  std::thread worker([&] {
    locks.Other->Enter();
    held = true;
    while (!done.load()) std::this_thread::yield();
    locks.Other->Leave();
  });
  while (!held.load()) std::this_thread::yield();
  locks.Run("DRrd");
  done = true;
  worker.join();
}

TEST(LockOrderDeathTest, ALockTakenAfterOneOfItsRankOrHigherEndsTheProcess) {
  if (!kLockOrderChecked) GTEST_SKIP() << "the lock order is checked in debug builds";
  const struct {
    const char* Steps;
    const char* Message;
  } cases[] = {
      {"RD", "lock order: device lock taken while holding the screen resources lock"},
      {"SDsDS", "lock order: show engine lock taken while holding the device lock"},
      {"RQ", "lock order: screen resources lock taken while holding the screen resources lock"},
      {"TD", "lock order: device lock taken while holding the screen resources lock"},
      {"DRdD", "lock order: device lock taken while holding the screen resources lock"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Steps);
    EXPECT_DEATH(TRankedLocks().Run(c.Steps), c.Message);
  }
}

// ---------------------------------------------------------------------------
// TThread

TEST(TThread, NeverStartedIsNotRunningAndWaitsAtOnce) {
  Ref<TGateThread> t = New<TGateThread>();
  EXPECT_FALSE(t->IsRunning());
  // (A wait for the end of a thread never started would never return.)
  EXPECT_TRUE(t->WaitFor(0));
  EXPECT_TRUE(t->WaitForEnd());
}

TEST(TThread, StartWhileRunningIsRefusedAndStartAfterTheEndRunsAgain) {
  Ref<TGateThread> t = New<TGateThread>();
  ASSERT_TRUE(t->Start());
  ASSERT_TRUE(Eventually([&] { return t->Runs == 1; }));
  os::HANDLE handle = t->Handle();
  EXPECT_FALSE(t->Start());
  EXPECT_EQ(t->Handle(), handle);
  EXPECT_TRUE(t->IsRunning());

  // A running thread: WaitFor times out.
  auto start = Clock::now();
  EXPECT_FALSE(t->WaitFor(50));
  EXPECT_GE(MsSince(start), 50);

  t->Open = true;
  EXPECT_TRUE(t->WaitFor(kLongWaitMs));
  EXPECT_FALSE(t->IsRunning());
  EXPECT_TRUE(t->RunMutex()->Abandoned());

  // Again, with a fresh mutex and event.
  t->Open = false;
  ASSERT_TRUE(t->Start());
  ASSERT_TRUE(Eventually([&] { return t->Runs == 2; }));
  EXPECT_TRUE(t->Started()->WaitFor(0));
  EXPECT_FALSE(t->RunMutex()->Abandoned());
  EXPECT_TRUE(t->IsRunning());
  t->Open = true;
  EXPECT_TRUE(t->WaitForEnd());
  EXPECT_FALSE(t->IsRunning());
}

// ThreadHook records every call; while Hold is set the starting call blocks,
// which keeps a new thread in its starting state.
struct THookLog {
  std::atomic<int> starts{0}, stops{0};
  std::atomic<bool> hold{false};
  String name;
};
THookLog gHook;

void ResetHookLog() {
  gHook.starts = 0;
  gHook.stops = 0;
  gHook.hold = false;
  gHook.name.clear();
}

void RecordingHook(bool starting, const String& name, uint32_t) {
  if (starting) {
    gHook.name = name;
    ++gHook.starts;
    while (gHook.hold) SysSleep(1);
  } else {
    ++gHook.stops;
  }
}

TEST(TThread, IsRunningWhileStarting) {
  ResetHookLog();
  gHook.hold = true;
  ThreadHook = RecordingHook;
  Ref<TGateThread> t = New<TGateThread>();
  t->Open = true;
  ASSERT_TRUE(t->Start());
  ASSERT_TRUE(Eventually([&] { return gHook.starts == 1; }));
  EXPECT_TRUE(t->IsRunning());
  EXPECT_FALSE(t->Started()->WaitFor(0));
  gHook.hold = false;
  EXPECT_TRUE(t->WaitFor(kLongWaitMs));
  EXPECT_EQ(gHook.name, u"gate");
  ThreadHook = nullptr;
}

class TThrowingThread : public TThread {
  KV_CLASS(TThrowingThread)
  TThrowingThread() : TThread(u"") {}

 protected:
  void Execute() override { throw EThreadError(); }
};

TEST(TThread, ExceptionOutOfExecuteIsReportedAndEndsOnlyTheThread) {
  ResetHookLog();
  ThreadHook = RecordingHook;
  int32_t active = ActiveThreads.load();
  Ref<TThrowingThread> t = New<TThrowingThread>();
  testing::internal::CaptureStderr();
  ASSERT_TRUE(t->Start());
  EXPECT_TRUE(t->WaitFor(kLongWaitMs));
  std::string err = testing::internal::GetCapturedStderr();
  ThreadHook = nullptr;
  EXPECT_FALSE(t->IsRunning());
  EXPECT_EQ(ActiveThreads.load(), active);
  EXPECT_EQ(gHook.starts, 1);
  EXPECT_EQ(gHook.stops, 1);
  EXPECT_EQ(gHook.name, u"Obj: TThrowingThread");
  EXPECT_EQ(err, "EThreadError: Korvel Exception: \"EThreadError\"\n");
}

// Ignores Terminated until the test lets it go.
class TStubbornThread : public TThread {
  KV_CLASS(TStubbornThread)
  TStubbornThread(std::atomic<bool>* release, std::atomic<bool>* done)
      : TThread(u"stubborn"), FRelease(release), FDone(done) {}

 protected:
  void Execute() override {
    while (!*FRelease) SysSleep(5);
    *FDone = true;
  }

 private:
  std::atomic<bool>* FRelease;
  std::atomic<bool>* FDone;
};

TEST(TThread, DisposeLeavesAThreadThatIgnoresTerminateRunning) {
  static std::atomic<bool> release{false}, done{false};
  TStubbornThread* t = New<TStubbornThread>(&release, &done).Detach();
  ASSERT_TRUE(t->Start());
  ASSERT_TRUE(t->Started()->WaitFor(kLongWaitMs));
  testing::internal::CaptureStderr();
  auto start = Clock::now();
  Free(t);
  int64_t took = MsSince(start);
  std::string err = testing::internal::GetCapturedStderr();
  // It waited its three seconds for the thread, and gave up on it: the
  // thread was still running when it returned.
  EXPECT_GE(took, 2900);
  EXPECT_FALSE(done.load());
  EXPECT_EQ(err, "Thread \"stubborn\" did not stop; left running detached\n");
  // The object's memory is kept for the running thread, and the process goes
  // on normally.
  bool listed = false;
  for (TRefObject* obj = TRefObject::First(); obj; obj = obj->Next()) listed |= obj == t;
  EXPECT_TRUE(listed);
  Ref<TGateThread> other = New<TGateThread>();
  other->Open = true;
  ASSERT_TRUE(other->Start());
  EXPECT_TRUE(other->WaitFor(kLongWaitMs));
  release = true;
  EXPECT_TRUE(Eventually([] { return done.load(); }));
}

TEST(TThread, PriorityBelowNormalReadsBack) {
  Ref<TGateThread> t = New<TGateThread>();
  ASSERT_TRUE(t->Start());
  ASSERT_TRUE(t->Started()->WaitFor(kLongWaitMs));
  EXPECT_EQ(t->GetPriority(), os::THREAD_PRIORITY_NORMAL);
  if (t->SetPriority(os::THREAD_PRIORITY_BELOW_NORMAL))
    EXPECT_EQ(t->GetPriority(), os::THREAD_PRIORITY_BELOW_NORMAL);
  else
    EXPECT_EQ(t->GetPriority(), os::THREAD_PRIORITY_NORMAL);  // refused without privilege
  t->Open = true;
  EXPECT_TRUE(t->WaitForEnd());
}

}  // namespace
