/*
 * Wraps system mutexes as lock records, counts worker threads in and out, and closes the mutexes
 * once those threads are gone. SysLockInit has to run before a lock is entered, and the handles it
 * makes stay in a shared table until SysLockShutdown. Worker threads pair SysThreadEnter with
 * SysThreadLeave, because the shutdown waits on the count they keep.
 */
#include "foundation/threads/SysLock.h"

#include <mutex>
#include <vector>

#include "foundation/runtime/kxExceptions.h"
#include "platform/kernel/osHandles.h"
#include "platform/kernel/osProcess.h"
#include "platform/kernel/osThreads.h"
#include "platform/kernel/time/osTime.h"

std::atomic<bool> ShuttingDown{false};
std::atomic<int32_t> ActiveThreads{0};
uint32_t SysStartTime = 0;

namespace {

constexpr int32_t kLockTableStartCapacity = 16;

// The lock table: every mutex handle made by SysLockInit. Its own guard keeps
// locks made from several threads at once apart.
std::mutex gTableGuard;
std::vector<os::HANDLE> gLockTable;  // its size is the capacity
int32_t gLockCount = 0;

}  // namespace

void SysLockInit(TSysLock& Lock) {
  std::lock_guard<std::mutex> guard(gTableGuard);
  int32_t capacity = int32_t(gLockTable.size());
  // The table is full: it grows from 0 to 16, then doubles, so the 17th lock makes it 32.
  if (capacity <= gLockCount) {
    capacity = capacity == 0 ? kLockTableStartCapacity : capacity * 2;
    KvAssert(capacity > gLockCount);
    gLockTable.resize(size_t(capacity));
  }
  Lock.Handle = os::CreateMutex(nullptr, os::FALSE, nullptr);
  gLockTable[size_t(gLockCount)] = Lock.Handle;
  ++gLockCount;
}

void SysLockEnter(TSysLock& Lock) {
  // Recorded before the wait, so that a wrong order is caught even where the wait itself would
  // never end.
  LockOrderEnter(&Lock, Lock.Rank);
  os::DWORD result = os::WaitForSingleObject(Lock.Handle, os::INFINITE);
  if (result != os::WAIT_OBJECT_0 && result != os::WAIT_ABANDONED) {
    // The mutex was not taken, so its entry must go from the thread's record.
    LockOrderLeave(&Lock, Lock.Rank);
    KvAssertFail("");
  }
}

void SysLockLeave(TSysLock& Lock) {
  os::ReleaseMutex(Lock.Handle);
  LockOrderLeave(&Lock, Lock.Rank);
}

bool SysThreadEnter() {
  if (ShuttingDown.load()) return false;
  os::CoInitialize(nullptr);
  ActiveThreads.fetch_add(1);
  return true;
}

void SysThreadLeave() {
  os::CoUninitialize();
  ActiveThreads.fetch_sub(1);
}

bool SysLockShutdown(uint32_t TimeoutMs) {
  // 1. No worker thread may start from now on.
  ShuttingDown.store(true);
  uint32_t start = os::timeGetTime();
  // 2. Wait for the active ones.
  while (ActiveThreads.load() > 0) {
    os::Sleep(0);
    // Unsigned subtraction survives the clock's wrap: from 0xFFFFFFF0 to 0x10 is 32 ms. After a
    // timeout ShuttingDown stays set.
    if (int32_t(os::timeGetTime() - start) > int64_t(TimeoutMs)) return false;
  }
  // 3. Close every lock, the last made first.
  std::lock_guard<std::mutex> guard(gTableGuard);
  for (int32_t i = gLockCount - 1; i >= 0; --i) os::CloseHandle(gLockTable[size_t(i)]);
  gLockTable.clear();
  gLockCount = 0;
  return true;
}

// Before InitSysLock has run the start is 0 and this answers the raw clock.
uint32_t SysTickMs() { return os::timeGetTime() - SysStartTime; }

void SysSleep(uint32_t Ms) { os::Sleep(Ms); }

int32_t GetCPUCount() {
  static const int32_t count = [] {
    os::SYSTEM_INFO info;
    os::GetSystemInfo(&info);
    return info.dwNumberOfProcessors > 0 ? int32_t(info.dwNumberOfProcessors) : 1;
  }();
  return count;
}

void InitSysLock() {
  os::CoInitialize(nullptr);
  SysStartTime = os::timeGetTime();
}

int32_t SysLockTableCount() {
  std::lock_guard<std::mutex> guard(gTableGuard);
  return gLockCount;
}

int32_t SysLockTableCapacity() {
  std::lock_guard<std::mutex> guard(gTableGuard);
  return int32_t(gLockTable.size());
}
