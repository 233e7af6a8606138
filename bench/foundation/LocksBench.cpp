// Enter and leave of the program's locks (TSysLock on a kernel mutex,
// TCriticalSection, TMonitor) against std::mutex, uncontended and with two
// threads taking the same lock.
#include <benchmark/benchmark.h>

#include <mutex>

#include "foundation/threads/SysLock.h"
#include "foundation/threads/kvMonitors.h"
#include "foundation/threads/kxThreads2.h"

namespace {

// One shared lock of each kind, made on first use and kept for the run.
TSysLock& SharedSysLock() {
  static TSysLock lock = [] {
    TSysLock l;
    SysLockInit(l);
    return l;
  }();
  return lock;
}

TCriticalSection* SharedCriticalSection() {
  static TCriticalSection* cs = New<TCriticalSection>().Detach();
  return cs;
}

TMonitor* SharedMonitor() {
  static TMonitor* monitor = New<TMonitor>().Detach();
  return monitor;
}

void BM_SysLockEnterLeave(benchmark::State& state) {
  TSysLock& lock = SharedSysLock();
  for (auto _ : state) {
    SysLockEnter(lock);
    SysLockLeave(lock);
  }
}
BENCHMARK(BM_SysLockEnterLeave)->Threads(1)->Threads(2)->UseRealTime();

void BM_CriticalSectionEnterLeave(benchmark::State& state) {
  TCriticalSection* cs = SharedCriticalSection();
  for (auto _ : state) {
    cs->Enter();
    cs->Leave();
  }
}
BENCHMARK(BM_CriticalSectionEnterLeave)->Threads(1)->Threads(2)->UseRealTime();

void BM_MonitorLockUnlock(benchmark::State& state) {
  TMonitor* monitor = SharedMonitor();
  for (auto _ : state) {
    monitor->Lock();
    monitor->Unlock();
  }
}
BENCHMARK(BM_MonitorLockUnlock)->Threads(1)->Threads(2)->UseRealTime();

void BM_StdMutexLockUnlock(benchmark::State& state) {
  static std::mutex mutex;
  for (auto _ : state) {
    mutex.lock();
    mutex.unlock();
  }
}
BENCHMARK(BM_StdMutexLockUnlock)->Threads(1)->Threads(2)->UseRealTime();

}  // namespace
