// Lock, mutex, event and counter objects built on TRefObject, the test
// whether the caller runs on the main thread, and TThread, the base of every
// worker thread (the monitor threads of kvMonitors and the worker-thread base
// of the playback engine, soundtrack player and loaders).
//
// Limits of this platform: a thread cannot be ended by force. A TThread whose
// Execute does not stop within 3000 ms of Terminate is left running,
// detached, when the object is disposed; the object and the mutex and event
// the thread still uses are kept (a reported leak) rather than freed under
// the running thread.
#pragma once

#include <atomic>
#include <concepts>
#include <cstdint>

#include "foundation/runtime/SysObj.h"
#include "foundation/runtime/kxExceptions.h"
#include "foundation/threads/SysLock.h"
#include "foundation/threads/kvLockOrder.h"
#include "platform/kernel/osThreads.h"

// The id of the thread that ran the module's start-up: the main thread.
extern uint32_t MainThreadId;
bool IsMainThread();

// A diagnostic call-back at the start (Starting True) and the end of every
// TThread's thread function. Nil by default; nothing in the program sets it.
using TThreadHook = void (*)(bool Starting, const String& Name, uint32_t ThreadId);
extern std::atomic<TThreadHook> ThreadHook;

class EThreadError : public TCommonException {
  KV_CLASS(EThreadError)
  using TCommonException::TCommonException;
};

class EMutexTakeOwnershipError : public EThreadError {
  KV_CLASS(EMutexTakeOwnershipError)
  using EThreadError::EThreadError;
};

// The light lock for short sections inside the process; recursive for its
// owner. Does not survive the death of its owner thread.
class TCriticalSection : public TRefObject {
  KV_CLASS(TCriticalSection)
  // Rank: its place in the lock order (kvLockOrder.h); None is not checked.
  explicit TCriticalSection(TLockRank Rank = TLockRank::None);
  void Enter() {
    LockOrderEnter(this, FRank);
    os::EnterCriticalSection(&FSection);
  }
  void Leave() {
    os::LeaveCriticalSection(&FSection);
    LockOrderLeave(this, FRank);
  }
  // Enters when the lock is free or already the caller's; never waits.
  bool TryEnter() {
    if (os::TryEnterCriticalSection(&FSection) == 0) return false;
    LockOrderEnter(this, FRank, false);
    return true;
  }

 protected:
  void Dispose() override;

 private:
  os::CRITICAL_SECTION FSection;
  TLockRank FRank;
};

// A recursive lock on a mutex: unlike a critical section it survives an owner
// thread that ends while holding it (the next Enter takes it and sets
// Abandoned).
class TSafeCriticalSection : public TRefObject {
  KV_CLASS(TSafeCriticalSection)
  // Rank: its place in the lock order (kvLockOrder.h); None is not checked.
  explicit TSafeCriticalSection(TLockRank Rank = TLockRank::None);
  os::HANDLE Handle() const { return FHandle; }
  bool Abandoned() const { return FAbandoned.load(); }

  void Enter();
  void Leave();

 protected:
  void Dispose() override;

 private:
  os::HANDLE FHandle = nullptr;
  std::atomic<bool> FAbandoned{false};
  TLockRank FRank;
};

// What TScopedLock holds: a lock with Enter and Leave (TCriticalSection,
// TSafeCriticalSection) or a TSysLock record.
template <class TLock>
concept ScopedLockable = std::same_as<TLock, TSysLock> || requires(TLock& Lock) {
  Lock.Enter();
  Lock.Leave();
};

// Holds a lock for the rest of a scope: enters it when made and leaves it
// when the scope ends, by return or by exception. The lock is given by
// pointer, reference or Ref; a nil lock is nothing to hold.
//   TScopedLock lock(FLock);
template <ScopedLockable TLock>
class TScopedLock {
 public:
  explicit TScopedLock(TLock* Lock) : FLock(Lock) {
    if (FLock) EnterLock(*FLock);
  }
  explicit TScopedLock(TLock& Lock) : TScopedLock(&Lock) {}
  template <class T>
    requires std::same_as<T, TLock>
  explicit TScopedLock(const Ref<T>& Lock) : TScopedLock(Lock.Get()) {}
  ~TScopedLock() {
    if (FLock) LeaveLock(*FLock);
  }
  TScopedLock(const TScopedLock&) = delete;
  TScopedLock& operator=(const TScopedLock&) = delete;

 private:
  static void EnterLock(TLock& Lock) {
    if constexpr (std::same_as<TLock, TSysLock>)
      SysLockEnter(Lock);
    else
      Lock.Enter();
  }
  static void LeaveLock(TLock& Lock) {
    if constexpr (std::same_as<TLock, TSysLock>)
      SysLockLeave(Lock);
    else
      Lock.Leave();
  }

  TLock* FLock;
};

template <ScopedLockable TLock>
TScopedLock(const Ref<TLock>&) -> TScopedLock<TLock>;

// A recursive mutex whose abandonment is permanent: once its owner ended
// holding it, every TryLock answers False with Abandoned True.
class TMutex : public TRefObject {
  KV_CLASS(TMutex)
  TMutex();
  os::HANDLE Handle() const { return FHandle; }
  bool Abandoned() const { return FAbandoned.load(); }

  bool TryLock(uint32_t TimeoutMs, bool& Abandoned);
  bool Lock();
  bool Unlock();

 protected:
  void Dispose() override;

 private:
  os::HANDLE FHandle = nullptr;
  std::atomic<bool> FAbandoned{false};
};

// A manual-reset event, created not signalled.
class TEvent : public TRefObject {
  KV_CLASS(TEvent)
  TEvent();
  os::HANDLE Handle() const { return FHandle; }

  bool SetEvent();
  bool ResetEvent();
  // True only when the event was signalled within the time-out.
  bool WaitFor(uint32_t TimeoutMs);

 protected:
  void Dispose() override;

 private:
  os::HANDLE FHandle = nullptr;
};

class TInterlockedCounter : public TRefObject {
  KV_CLASS(TInterlockedCounter)
  explicit TInterlockedCounter(int32_t Value) : FValue(Value) {}
  int32_t Value() const { return FValue.load(); }
  // Atomic increment; answers the new value.
  int32_t Increment() { return FValue.fetch_add(1) + 1; }

 private:
  std::atomic<int32_t> FValue;
};

// The base of every worker thread. Created not started; Start runs Execute
// on a new thread. The thread takes RunMutex and never releases it: the
// mutex becomes abandoned when the thread ends, which is how IsRunning and
// WaitFor see the end. Owners wait for the thread before freeing the object.
class TThread : public TRefObject {
  KV_CLASS(TThread)
  explicit TThread(const String& Name);

  TMutex* RunMutex() const { return FRunMutex; }
  os::HANDLE Handle() const { return FHandle; }
  TEvent* Started() const { return FStarted; }
  const String& Name() const { return FName; }
  bool Terminated() const { return FTerminated.load(); }

  // Starts the thread; False when it is running (nothing changes) or no
  // thread could be made. A thread that ended may be started again.
  bool Start();
  // Sets Terminated; Execute polls it and returns.
  virtual void Terminate();
  // True once the thread has ended (or was never started); waits on Started
  // and then on RunMutex, up to twice the time-out in all.
  bool WaitFor(uint32_t TimeoutMs);
  bool WaitForEnd() { return WaitFor(os::INFINITE); }
  bool IsRunning();
  // Would end the thread by force. That cannot be done safely here: a running
  // thread is reported and left running, detached (see LeftRunning).
  void Kill();
  // True after Kill met a running thread: the object then keeps its memory.
  bool LeftRunning() const { return FLeftRunning; }
  int GetPriority();
  bool SetPriority(int Priority);

 protected:
  // The thread's work, overridden by every concrete thread.
  virtual void Execute() = 0;
  // Terminate, wait up to 3000 ms (else Kill), free what the thread used.
  void Dispose() override;
  // A thread left running keeps the object's memory.
  void FreeInstance() override;

 private:
  friend os::DWORD ThreadProc(void* Param);

  TMutex* FRunMutex = nullptr;
  os::HANDLE FHandle = nullptr;
  std::atomic<bool> FTerminated{false};
  TEvent* FStarted = nullptr;
  String FName;
  bool FLeftRunning = false;
};

// How long TThread's Dispose waits for the thread after Terminate.
inline constexpr uint32_t kThreadStopTimeoutMs = 3000;

// The thread function of every TThread (its argument is the object).
os::DWORD ThreadProc(void* Param);

// Start-up of the module: MainThreadId.
void InitThreads2();
