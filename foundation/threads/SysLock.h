// Lock records for module-level locks (TSysLock: the 3D device lock, the
// colour-management binding's lock, picture and icon cache locks, registry
// locks of other subsystems), the bookkeeping every worker thread does on
// entry and exit (per-thread COM start-up and the count of active threads),
// the shut-down that waits for those threads, a millisecond clock counted
// from start-up, and two small system queries.
#pragma once

#include <atomic>
#include <cstdint>
#include <type_traits>

#include "foundation/threads/kvLockOrder.h"
#include "platform/osTypes.h"

// A lock record holding one unnamed mutex. Set up once by SysLockInit and
// never destroyed on its own: every handle is recorded in the lock table and
// closed by SysLockShutdown. Recursive for its owner; an owner that ends
// while holding it does not block the lock for ever. Rank is the lock's
// place in the lock order (kvLockOrder.h), given where the lock is defined.
struct TSysLock {
  os::HANDLE Handle = nullptr;
  TLockRank Rank = TLockRank::None;
};

// Set by SysLockShutdown; from then on no worker thread may start.
extern std::atomic<bool> ShuttingDown;
// Worker threads between SysThreadEnter and SysThreadLeave.
extern std::atomic<int32_t> ActiveThreads;
// The millisecond clock (timeGetTime) at the module's start-up.
extern uint32_t SysStartTime;

// Makes the lock's mutex and records its handle in the lock table.
void SysLockInit(TSysLock& Lock);
// Waits without limit for the mutex. A mutex whose last owner ended without
// leaving counts as taken; any other wait result is an assertion failure.
void SysLockEnter(TSysLock& Lock);
// Releases the mutex once.
void SysLockLeave(TSysLock& Lock);

// Called first by every worker thread: False when ShuttingDown is set;
// otherwise starts COM for the thread, counts it in ActiveThreads and answers
// True.
bool SysThreadEnter();
// Called last by every worker thread: ends COM for the thread and counts it
// out of ActiveThreads.
void SysThreadLeave();

// Stops new worker threads and waits (yielding) until ActiveThreads is 0;
// then closes every handle of the lock table and answers True. After more
// than TimeoutMs answers False and leaves the handles open.
bool SysLockShutdown(uint32_t TimeoutMs);

// Milliseconds since the module's start-up, wrapping at 32 bits: compare
// ticks by unsigned subtraction.
uint32_t SysTickMs();
void SysSleep(uint32_t Ms);

// The number of processors, at least 1; asked once and cached.
int32_t GetCPUCount();

// Pointer-wide interlocked compare-and-exchange: Target becomes NewValue when
// it equals Comparand. Answers Target's previous value.
template <class T>
  requires(sizeof(T) == sizeof(void*) && std::is_trivially_copyable_v<T>)
T AtomicCompareExchange(T& Target, T NewValue, T Comparand) {
  std::atomic_ref<T>(Target).compare_exchange_strong(Comparand, NewValue, std::memory_order_seq_cst);
  return Comparand;
}

// Start-up of the module: COM for the main thread, SysStartTime.
void InitSysLock();

// For tests: the lock table's count and capacity.
int32_t SysLockTableCount();
int32_t SysLockTableCapacity();
