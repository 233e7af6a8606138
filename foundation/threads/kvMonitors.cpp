#include "foundation/threads/kvMonitors.h"

#include "foundation/threads/SysLock.h"
#include "platform/kernel/text/osText.h"
#include "platform/kernel/time/osTime.h"

std::atomic<int32_t> ActiveJobs{0};

namespace {

constexpr uint32_t kActiveJobsPollMs = 10;

}  // namespace

// ---------------------------------------------------------------------------
// TMonitor

TMonitor::TMonitor()
    : FMutex(New<TSafeCriticalSection>().Detach()),
      FWaitCS(New<TCriticalSection>().Detach()),
      FWakeEvent(New<TEvent>().Detach()) {}

void TMonitor::Dispose() {
  FreeAndNil(FMutex);
  FreeAndNil(FWaitCS);
  FreeAndNil(FWakeEvent);
  TRefObject::Dispose();
}

void TMonitor::Lock() {
  FMutex->Enter();
  // The mutex is held once; the depth lives in LockCount.
  if (++FLockCount > 1) FMutex->Leave();
  FWakeEvent->SetEvent();
}

void TMonitor::Unlock() {
  if (--FLockCount == 0) FMutex->Leave();
}

void TMonitor::Wait() {
  int32_t depth;
  {
    // 1. One waiter at a time.
    TScopedLock waiter(FWaitCS);
    // 2. Let go of the monitor completely.
    FWakeEvent->ResetEvent();
    depth = FLockCount;
    FLockCount = 0;
    FMutex->Leave();
    // 3. Any Lock by another thread sets the event.
    os::Sleep(0);
    FWakeEvent->WaitFor(os::INFINITE);
    // 4. The next waiter may go.
  }
  // 5. Blocks until the other thread has unlocked; a further waiter wakes too.
  FMutex->Enter();
  FLockCount = depth;
  FWakeEvent->SetEvent();
}

void TMonitor::UnlockedSleep(uint32_t Ms) {
  int32_t depth = FLockCount;
  FLockCount = 0;
  FMutex->Leave();
  SysSleep(Ms);
  FMutex->Enter();
  FLockCount = depth;
  FWakeEvent->SetEvent();
}

// ---------------------------------------------------------------------------
// TActiveMonitor

bool TActiveMonitor::Start(TJobMethod Job, bool RunLocked) {
  KvAssert(Job.Assigned());
  if (FThread) return false;
  FState.store(RunLocked ? asStarting : asRunning);
  auto* thread = New<TActiveThread>(u"ActiveThread:" + os::Utf8ToUtf16(ClassName()), Job).Detach();
  if (Attach(thread)) {
    ActiveJobs.fetch_add(1);
    return true;
  }
  Free(thread);
  // No job runs: a later Lock must not wait for one to start.
  FState.store(asNoJob);
  return false;
}

bool TActiveMonitor::Attach(TActiveThread* thread) {
  KvAssert(thread != nullptr);
  KvAssert(RefCount() > 0);
  ::AddRef(this);
  thread->FMonitor.store(this);
  FThread = thread;
  if (thread->Start()) return true;
  thread->FMonitor.store(nullptr);
  FThread = nullptr;
  ::Release(this);
  return false;
}

void TActiveMonitor::Lock() {
  TMonitor::Lock();
  while (FState.load() == asStarting) Wait();
}

void TActiveMonitor::Terminate() {
  TMonitorGuard guard(this);
  FTerminated.store(true);
}

void TActiveMonitor::WaitFor() {
  TMonitorGuard guard(this);
  while (FState.load() == asRunning) Wait();
}

void TActiveMonitor::Dispose() {
  TMonitor::Dispose();
  if (FThread) {
    // The job thread must have let go of the monitor.
    KvAssert(FThread->Monitor() == nullptr);
    FreeAndNil(FThread);
    ActiveJobs.fetch_sub(1);
  }
}

void TActiveThread::Execute() {
  TActiveMonitor* monitor = FMonitor.load();
  // 1. A locked job holds the monitor from here on, except inside Wait and
  // UnlockedSleep.
  bool locked = monitor->FState.load() == TActiveMonitor::asStarting;
  if (locked) {
    monitor->TMonitor::Lock();
    monitor->FState.store(TActiveMonitor::asRunning);
  }
  // 2.
  FJob();
  // 3.
  if (!locked) monitor->TMonitor::Lock();
  // 4. Forget the monitor, unlock it, and drop the reference last: it may be
  // the one that disposes the monitor, and with it this object.
  monitor->FState.store(TActiveMonitor::asFinished);
  FMonitor.store(nullptr);
  monitor->Unlock();
  ::Release(monitor);
}

// ---------------------------------------------------------------------------
// TPostBox

bool TPostBox::Post(int32_t EventId, TObject* Data) {
  bool result = false;
  {
    TMonitorGuard guard(this);
    if (!FClosed) result = DoPost(EventId, Data);
  }
  // The box owns the data in every case: refused data is released here.
  if (!result) Free(Data);
  return result;
}

void TPostBox::Close() {
  TMonitorGuard guard(this);
  if (FClosed) return;
  FClosed = true;
  DoClose();
}

// ---------------------------------------------------------------------------

int32_t WaitForActiveJobs(uint32_t TimeoutMs) {
  uint32_t start = SysTickMs();
  while (ActiveJobs.load() > 0 && SysTickMs() - start < TimeoutMs) SysSleep(kActiveJobsPollMs);
  return ActiveJobs.load();
}
