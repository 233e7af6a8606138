// Monitor objects: a recursive lock with a way to wait until another thread
// has taken it (TMonitor), a monitor that runs one job on its own worker
// thread (TActiveMonitor), and a monitor-guarded mailbox (TPostBox).
//
// The workers of the timer service, the sound channels, the video frame
// extractor, the release worker, the slide loader and the postman are
// TActiveMonitors: their job loops while not Terminated, works under the
// lock, and lets go of it only inside Wait or UnlockedSleep.
//
// Wait is built for one waiting thread at a time; two threads waiting on one
// monitor can block each other, and the program never does that.
#pragma once

#include <atomic>
#include <cstdint>

#include "foundation/runtime/SysObj.h"
#include "foundation/threads/kxThreads2.h"

class TMonitor : public TRefObject {
  KV_CLASS(TMonitor)
  TMonitor();

  TSafeCriticalSection* Mutex() const { return FMutex; }
  TCriticalSection* WaitCS() const { return FWaitCS; }
  // The owning thread's nesting depth; read it only holding the monitor.
  int32_t LockCount() const { return FLockCount; }
  TEvent* WakeEvent() const { return FWakeEvent; }

  // Recursive for the owning thread; every Lock sets WakeEvent.
  virtual void Lock();
  void Unlock();
  // Called locked: lets go of the monitor completely, returns once another
  // thread has locked it and this thread has it again, at its old depth.
  void Wait();
  // Called locked: lets go of the monitor for Ms milliseconds.
  void UnlockedSleep(uint32_t Ms);

 protected:
  void Dispose() override;

 private:
  TSafeCriticalSection* FMutex = nullptr;
  TCriticalSection* FWaitCS = nullptr;
  int32_t FLockCount = 0;
  TEvent* FWakeEvent = nullptr;
};

// Holds a monitor's lock for a scope.
class TMonitorGuard {
 public:
  explicit TMonitorGuard(TMonitor* monitor) : FMonitor(monitor) { FMonitor->Lock(); }
  ~TMonitorGuard() { FMonitor->Unlock(); }
  TMonitorGuard(const TMonitorGuard&) = delete;
  TMonitorGuard& operator=(const TMonitorGuard&) = delete;

 private:
  TMonitor* FMonitor;
};

class TActiveThread;
using TJobMethod = TMethod<void()>;

class TActiveMonitor : public TMonitor {
  KV_CLASS(TActiveMonitor)
  enum : uint8_t { asNoJob = 0, asStarting = 1, asRunning = 2, asFinished = 3 };

  // Nil until a job starts; kept after it ended.
  TActiveThread* Thread() const { return FThread; }
  uint8_t State() const { return FState.load(); }
  bool Terminated() const { return FTerminated.load(); }

  // Runs Job on a worker thread of its own, holding the monitor when
  // RunLocked. A monitor runs at most one job in its life: False when a job
  // runs or ran, or when no thread could be started.
  bool Start(TJobMethod Job, bool RunLocked);
  // Also waits while a locked job is starting, so a caller never holds the
  // monitor between Start and the moment the job has it.
  void Lock() override;
  // Sets Terminated under the lock; the job polls it.
  virtual void Terminate();
  // Returns when the job has finished (at once when none ran).
  void WaitFor();

 protected:
  // Frees the thread object (which waits for the thread) once the job has
  // let go of the monitor.
  void Dispose() override;

 private:
  friend class TActiveThread;
  bool Attach(TActiveThread* thread);

  TActiveThread* FThread = nullptr;
  std::atomic<uint8_t> FState{asNoJob};
  std::atomic<bool> FTerminated{false};
};

// The worker thread of a TActiveMonitor, named "ActiveThread:" followed by
// the monitor's class name. It holds a reference to its monitor while the
// job runs.
class TActiveThread : public TThread {
  KV_CLASS(TActiveThread)
  TActiveThread(const String& Name, TJobMethod Job) : TThread(Name), FJob(Job) {}

  TActiveMonitor* Monitor() const { return FMonitor.load(); }
  TJobMethod Job() const { return FJob; }

 protected:
  void Execute() override;

 private:
  friend class TActiveMonitor;
  std::atomic<TActiveMonitor*> FMonitor{nullptr};
  TJobMethod FJob;
};

// A mailbox guarded by its monitor. Posting hands the data object to the
// box; a closed box or a refused post releases it at once.
class TPostBox : public TMonitor {
  KV_CLASS(TPostBox)
  bool Closed() const { return FClosed; }

  bool Post(int32_t EventId, TObject* Data);
  // The first call closes the box and calls DoClose; later calls do nothing.
  void Close();

 protected:
  // Queues the data; False refuses it (Post then releases it).
  virtual bool DoPost(int32_t EventId, TObject* Data) = 0;
  virtual void DoClose() {}

 public:
  // Synchronous delivery, called by clients directly.
  virtual bool DoSend(int32_t EventId, TObject* Data) = 0;

 private:
  bool FClosed = false;
};

// Jobs started by TActiveMonitor.Start and not yet disposed with their
// monitor.
extern std::atomic<int32_t> ActiveJobs;

// Checks ActiveJobs every 10 ms until it is below 1 or TimeoutMs (by
// SysTickMs) passed; answers the count then left.
int32_t WaitForActiveJobs(uint32_t TimeoutMs);
