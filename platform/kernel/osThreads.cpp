/*
 * Builds mutexes, events and threads as waitable kernel objects behind handles, and maps thread
 * priorities to nice values. Each object keeps its state under its own lock and signals changes
 * through its own condition variable. A per-thread list of held mutexes links the objects: when a
 * thread finishes, its list is emptied and the mutexes become abandoned before its handle is
 * signalled. CreateThread returns only once the new thread has recorded its id and starting nice
 * value, the base of later priority calls.
 */
#include "platform/kernel/osThreads.h"

#include <cxxabi.h>
#include <limits.h>
#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <fstream>
#include <string>
#include <vector>

#include "platform/kernel/osKernel.h"
#include "platform/kernel/osNamedMutex.h"

namespace os {

namespace {

using Clock = std::chrono::steady_clock;

// Waits on cv until pred holds or the time-out passes; INFINITE waits without
// limit and 0 only tests. Answers whether pred holds.
template <class Pred>
bool WaitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, DWORD timeoutMs,
               Pred pred) {
  if (timeoutMs == INFINITE) {
    cv.wait(lock, pred);
    return true;
  }
  // The deadline is fixed once, so spurious wake-ups do not lengthen the wait; with 0 it has
  // already passed and the answer is simply pred's value.
  return cv.wait_until(lock, Clock::now() + std::chrono::milliseconds(timeoutMs), pred);
}

// ---------------------------------------------------------------------------
// Mutexes
//
// Own implementation rather than a pthread mutex: the owner is recorded, and
// each thread keeps a list of the mutexes it holds (with a reference, so a
// held mutex outlives its handles). When the thread ends, however it ends,
// the list's thread-exit step marks them abandoned and wakes a waiter.

class MutexObject;
void AbandonHeldMutexes();

struct HeldMutexes {
  std::vector<std::shared_ptr<MutexObject>> list;
  // Serves threads that did not come through ThreadEntry; for the others FinishThread has emptied
  // the list already and this finds nothing. The list itself is still alive while this body runs.
  ~HeldMutexes() { AbandonHeldMutexes(); }
};

thread_local HeldMutexes tHeld;

class MutexObject : public KernelObject {
 public:
  DWORD Wait(DWORD timeoutMs) override {
    DWORD self = GetCurrentThreadId();
    bool abandoned;
    {
      std::unique_lock<std::mutex> lock(FLock);
      // The owner enters again without waiting, and only the count grows: two Waits need two
      // Releases. The held list keeps its single entry.
      if (FOwner == self) {
        ++FCount;
        return WAIT_OBJECT_0;
      }
      if (!WaitUntil(FFree, lock, timeoutMs, [&] { return FOwner == 0; })) return WAIT_TIMEOUT;
      FOwner = self;
      FCount = 1;
      // The abandoned mark goes to the next taker alone and is cleared here; that caller owns the
      // mutex all the same.
      abandoned = FAbandoned;
      FAbandoned = false;
    }
    // Needs no lock, since a thread adds only to its own list. shared_from_this requires the mutex
    // to be owned by a shared_ptr, as CreateMutex makes it.
    tHeld.list.push_back(std::static_pointer_cast<MutexObject>(shared_from_this()));
    return abandoned ? WAIT_ABANDONED : WAIT_OBJECT_0;
  }

  BOOL Release() {
    DWORD self = GetCurrentThreadId();
    {
      std::lock_guard<std::mutex> lock(FLock);
      if (FOwner != self || FCount == 0) {
        SetLastError(ERROR_NOT_OWNER);
        return FALSE;
      }
      if (--FCount > 0) return TRUE;
      FOwner = 0;
    }
    FFree.notify_one();
    // Comes last because the list entry may hold the last reference.
    Forget();
    return TRUE;
  }

  // The thread-exit step: the owner ended holding it.
  void Abandon(DWORD owner) {
    {
      std::lock_guard<std::mutex> lock(FLock);
      if (FOwner != owner) return;
      // Frees the mutex in one step however often its owner had taken it.
      FOwner = 0;
      FCount = 0;
      FAbandoned = true;
    }
    FFree.notify_one();
  }

 private:
  // Drops the calling thread's held-list entry, outside the lock (it may be
  // the last reference).
  void Forget() {
    auto& list = tHeld.list;
    auto it = std::find_if(list.begin(), list.end(), [&](const auto& m) { return m.get() == this; });
    if (it == list.end()) return;
    // The reference is moved out first, so the mutex can be destroyed only when keep goes, after
    // the list is consistent again; nothing may touch the members after that.
    std::shared_ptr<MutexObject> keep = std::move(*it);
    list.erase(it);
  }

  std::mutex FLock;
  std::condition_variable FFree;
  DWORD FOwner = 0;
  uint32_t FCount = 0;
  bool FAbandoned = false;
};

void AbandonHeldMutexes() {
  std::vector<std::shared_ptr<MutexObject>> held;
  // Taking the whole list makes a second call harmless, and the references drop only after each
  // mutex has been marked.
  held.swap(tHeld.list);
  DWORD self = GetCurrentThreadId();
  for (auto& m : held) m->Abandon(self);
}

// ---------------------------------------------------------------------------
// Events

class EventObject : public KernelObject {
 public:
  EventObject(bool manualReset, bool signalled) : FManual(manualReset), FSignalled(signalled) {}

  DWORD Wait(DWORD timeoutMs) override {
    std::unique_lock<std::mutex> lock(FLock);
    if (!WaitUntil(FChanged, lock, timeoutMs, [&] { return FSignalled; })) return WAIT_TIMEOUT;
    // Cleared under the same lock as the test, so one Set lets just one waiter through an
    // auto-reset event.
    if (!FManual) FSignalled = false;
    return WAIT_OBJECT_0;
  }

  void Set() {
    {
      std::lock_guard<std::mutex> lock(FLock);
      // Sets are not counted: two before any Wait on an auto-reset event release one waiter.
      FSignalled = true;
    }
    if (FManual)
      FChanged.notify_all();
    else
      FChanged.notify_one();
  }

  void Reset() {
    std::lock_guard<std::mutex> lock(FLock);
    // A waiter already notified tests the flag again once it has the lock, so a Reset right after
    // a Set can send it back to waiting.
    FSignalled = false;
  }

 private:
  std::mutex FLock;
  std::condition_variable FChanged;
  const bool FManual;
  bool FSignalled;
};

// ---------------------------------------------------------------------------
// Threads

class ThreadObject : public KernelObject {
 public:
  DWORD Wait(DWORD timeoutMs) override {
    std::unique_lock<std::mutex> lock(FLock);
    return WaitUntil(FChanged, lock, timeoutMs, [&] { return FEnded; }) ? WAIT_OBJECT_0 : WAIT_TIMEOUT;
  }

  // Called by the new thread before it runs its procedure.
  void Begin(DWORD tid, int startNice) {
    {
      std::lock_guard<std::mutex> lock(FLock);
      FTid = tid;
      FStartNice = startNice;
    }
    // The id and the end share one condition variable, so each waiter tests its own condition.
    FChanged.notify_all();
  }

  void End(DWORD code) {
    {
      std::lock_guard<std::mutex> lock(FLock);
      FEnded = true;
      FExitCode = code;
    }
    FChanged.notify_all();
  }

  // Waits until the thread has reported its id.
  DWORD WaitForId() {
    std::unique_lock<std::mutex> lock(FLock);
    FChanged.wait(lock, [&] { return FTid != 0; });
    return FTid;
  }

  // The id and start value of a running thread; false once it ended.
  bool Running(DWORD& tid, int& startNice) {
    // Only a snapshot: the thread may end right after this, so callers still have to handle a
    // failing system call.
    std::lock_guard<std::mutex> lock(FLock);
    tid = FTid;
    startNice = FStartNice;
    return !FEnded;
  }

  DWORD ExitCode() {
    std::lock_guard<std::mutex> lock(FLock);
    return FEnded ? FExitCode : STILL_ACTIVE;
  }

 private:
  std::mutex FLock;
  std::condition_variable FChanged;
  DWORD FTid = 0;
  int FStartNice = 0;
  bool FEnded = false;
  DWORD FExitCode = 0;
};

// Passed from CreateThread to ThreadEntry, which deletes it. Its reference keeps the thread object
// alive even when the caller closes the handle early.
struct StartData {
  std::shared_ptr<ThreadObject> thread;
  LPTHREAD_START_ROUTINE proc;
  void* param;
};

int CurrentNice() {
  // −1 is a valid nice value as well as the error answer, so only errno tells them apart.
  errno = 0;
  int nice = getpriority(PRIO_PROCESS, 0);
  return errno == 0 ? nice : 0;
}

// The end of a thread: the mutexes it still holds become abandoned before its
// handle is signalled, so a waiter on the handle sees them so.
void FinishThread(ThreadObject& thread, DWORD code) {
  AbandonHeldMutexes();
  thread.End(code);
}

void ReportEscapedException(const char* what) {
  std::fprintf(stderr, "Thread %u ended by an exception: %s\n", unsigned(GetCurrentThreadId()), what);
  std::fflush(stderr);
}

void* ThreadEntry(void* arg) {
  std::unique_ptr<StartData> data(static_cast<StartData*>(arg));
  std::shared_ptr<ThreadObject> thread = data->thread;
  // Must precede the procedure: CreateThread is blocked until the id arrives, and a nice value
  // changed by the procedure would be taken for the starting one.
  thread->Begin(GetCurrentThreadId(), CurrentNice());
  DWORD code = 0;
  try {
    code = data->proc(data->param);
  } catch (abi::__forced_unwind&) {
    // pthread_exit or cancellation: let the unwinding finish the thread.
    FinishThread(*thread, 0);
    // glibc aborts the process when this unwinding is swallowed, so it is caught ahead of the
    // catch-all and thrown on.
    throw;
  } catch (const std::exception& e) {
    // The thread then ends with code 0, as the procedure never returned one; an exception leaving
    // ThreadEntry would terminate the whole program.
    ReportEscapedException(e.what());
  } catch (...) {
    ReportEscapedException("unknown exception");
  }
  FinishThread(*thread, code);
  return nullptr;
}

// ---------------------------------------------------------------------------
// Priorities

struct PriorityStep {
  int priority;
  int niceOffset;
};

constexpr PriorityStep kPrioritySteps[] = {
    {THREAD_PRIORITY_IDLE, 19},        {THREAD_PRIORITY_LOWEST, 10}, {THREAD_PRIORITY_BELOW_NORMAL, 5},
    {THREAD_PRIORITY_NORMAL, 0},       {THREAD_PRIORITY_ABOVE_NORMAL, -5},
    {THREAD_PRIORITY_HIGHEST, -10},    {THREAD_PRIORITY_TIME_CRITICAL, -20},
};

// The priority whose nice offset is nearest (ties toward normal).
int PriorityOfOffset(int offset) {
  // The bounds lie between neighbouring steps of the table: 7 is nearer to 5 and gives
  // BELOW_NORMAL, 8 is nearer to 10 and gives LOWEST.
  if (offset >= 15) return THREAD_PRIORITY_IDLE;
  if (offset >= 8) return THREAD_PRIORITY_LOWEST;
  if (offset >= 3) return THREAD_PRIORITY_BELOW_NORMAL;
  if (offset > -3) return THREAD_PRIORITY_NORMAL;
  if (offset > -8) return THREAD_PRIORITY_ABOVE_NORMAL;
  if (offset > -15) return THREAD_PRIORITY_HIGHEST;
  return THREAD_PRIORITY_TIME_CRITICAL;
}

// Whether the process may lower a nice value back to `nice`: CAP_SYS_NICE
// (bit 23 of the effective capabilities) or RLIMIT_NICE allow it.
bool CanRaiseTo(int nice) {
  rlimit limit{};
  // A limit of 25 allows nice values down to 20 − 25 = −5; a limit of 0 gives 20, which allows
  // none.
  if (getrlimit(RLIMIT_NICE, &limit) == 0) {
    // RLIMIT_NICE counts 1..40 for nice 19..-20.
    if (limit.rlim_cur == RLIM_INFINITY || 20 - int64_t(limit.rlim_cur) <= nice) return true;
  }
  // Read once per process, at the first call that the limit does not settle.
  static const bool capSysNice = [] {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.rfind("CapEff:", 0) != 0) continue;
      unsigned long long caps = std::stoull(line.substr(7), nullptr, 16);
      return (caps >> 23) & 1;
    }
    return 0ull;
  }() != 0;
  return capSysNice;
}

}  // namespace

// ---------------------------------------------------------------------------

DWORD GetCurrentThreadId() {
  thread_local const DWORD tid = DWORD(gettid());
  return tid;
}

namespace {
std::atomic<int> gFailCreateThreads{0};
}  // namespace

void test::FailNextCreateThreads(int Count) { gFailCreateThreads.store(Count); }

HANDLE CreateThread(SECURITY_ATTRIBUTES*, size_t stackSize, LPTHREAD_START_ROUTINE proc, void* param,
                    DWORD creationFlags, DWORD* threadId) {
  if (creationFlags != 0 || proc == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // A failed exchange reloads n, so threads creating at the same time use up one count each and it
  // never drops below 0.
  for (int n = gFailCreateThreads.load(); n > 0;) {
    if (gFailCreateThreads.compare_exchange_weak(n, n - 1)) {
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return nullptr;
    }
  }
  auto thread = std::make_shared<ThreadObject>();
  HANDLE handle = NewHandle(thread);
  if (!handle) return nullptr;

  pthread_attr_t attr;
  pthread_attr_init(&attr);
  // Nobody joins the thread; its end is learned through the ThreadObject.
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  // pthreads refuses a stack below PTHREAD_STACK_MIN, so smaller requests are raised to it; 0
  // keeps the default size.
  if (stackSize != 0) pthread_attr_setstacksize(&attr, std::max<size_t>(stackSize, PTHREAD_STACK_MIN));
  auto* data = new StartData{thread, proc, param};
  pthread_t pt;
  int err = pthread_create(&pt, &attr, ThreadEntry, data);
  pthread_attr_destroy(&attr);
  if (err != 0) {
    // No thread took the data over, so it is still owned here; after a successful start it must
    // not be touched.
    delete data;
    CloseHandle(handle);
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  DWORD tid = thread->WaitForId();
  if (threadId) *threadId = tid;
  return handle;
}

BOOL TerminateThread(HANDLE, DWORD) {
  SetLastError(ERROR_NOT_SUPPORTED);
  return FALSE;
}

BOOL GetExitCodeThread(HANDLE h, DWORD* exitCode) {
  auto thread = HandleObjectAs<ThreadObject>(h);
  if (!thread || !exitCode) {
    if (thread) SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *exitCode = thread->ExitCode();
  return TRUE;
}

int GetThreadPriority(HANDLE h) {
  auto thread = HandleObjectAs<ThreadObject>(h);
  DWORD tid;
  int startNice;
  if (!thread) return THREAD_PRIORITY_ERROR_RETURN;
  // The kernel may give an ended thread's id to another thread, so the id is not used any more.
  if (!thread->Running(tid, startNice)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return THREAD_PRIORITY_ERROR_RETURN;
  }
  errno = 0;
  int nice = getpriority(PRIO_PROCESS, id_t(tid));
  if (errno != 0) {
    SetLastErrorFromErrno(errno);
    return THREAD_PRIORITY_ERROR_RETURN;
  }
  return PriorityOfOffset(nice - startNice);
}

BOOL SetThreadPriority(HANDLE h, int priority) {
  const PriorityStep* step = std::find_if(std::begin(kPrioritySteps), std::end(kPrioritySteps),
                                          [&](const PriorityStep& s) { return s.priority == priority; });
  if (step == std::end(kPrioritySteps)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  auto thread = HandleObjectAs<ThreadObject>(h);
  DWORD tid;
  int startNice;
  if (!thread) return FALSE;
  if (!thread->Running(tid, startNice)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // For example, a start value of 15 with LOWEST gives 25, held to 19.
  int target = std::clamp(startNice + step->niceOffset, -20, 19);
  // Going below the start value must be reversible later.
  if (target > startNice && !CanRaiseTo(startNice)) {
    // Without the privilege, a thread started at 0 could go to 5 for BELOW_NORMAL but never back
    // to 0.
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  if (setpriority(PRIO_PROCESS, id_t(tid), target) != 0) {
    // ESRCH means the thread ended after the Running test.
    SetLastError(errno == ESRCH ? ERROR_INVALID_HANDLE : ERROR_ACCESS_DENIED);
    return FALSE;
  }
  return TRUE;
}

// ---------------------------------------------------------------------------

HANDLE CreateMutex(SECURITY_ATTRIBUTES* sa, BOOL initialOwner, LPCWSTR name) {
  if (name != nullptr) return CreateNamedMutex(sa, initialOwner, name);
  auto mutex = std::make_shared<MutexObject>();
  // Cannot block, since no other thread can reach the mutex before it has a handle.
  if (initialOwner) mutex->Wait(INFINITE);
  HANDLE h = NewHandle(mutex);
  if (h) SetLastError(ERROR_SUCCESS);
  return h;
}

BOOL ReleaseMutex(HANDLE h) {
  // Named mutexes are a separate kind of object, so they are sorted out before the lookup as
  // MutexObject.
  if (IsNamedMutexHandle(h)) return ReleaseNamedMutex(h);
  auto mutex = HandleObjectAs<MutexObject>(h);
  return mutex ? mutex->Release() : FALSE;
}

HANDLE CreateEvent(SECURITY_ATTRIBUTES*, BOOL manualReset, BOOL initialState, LPCWSTR name) {
  if (name != nullptr) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return nullptr;
  }
  HANDLE h = NewHandle(std::make_shared<EventObject>(manualReset != FALSE, initialState != FALSE));
  if (h) SetLastError(ERROR_SUCCESS);
  return h;
}

BOOL SetEvent(HANDLE h) {
  auto event = HandleObjectAs<EventObject>(h);
  if (!event) return FALSE;
  event->Set();
  return TRUE;
}

BOOL ResetEvent(HANDLE h) {
  auto event = HandleObjectAs<EventObject>(h);
  if (!event) return FALSE;
  event->Reset();
  return TRUE;
}

}  // namespace os
