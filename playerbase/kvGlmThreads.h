// The worker-thread base of the playback engine and the audio side, and the
// release worker that frees a closed show's objects off the UI thread.
//
// TGlmThread: BeginWork, then Step after Step until Terminated, then EndWork;
// other threads reach it through its EventList. The engine's own thread is
// never started: its list is drained by its main loop on the UI thread and
// stays open. A started thread closes its list when its body ends for any
// reason (and Start closes it when no thread could be made), so a sender
// never waits for a consumer that is gone.
//
// TKillThread: frees the objects handed to it on its own thread, oldest
// first; once terminated, Release frees on the caller.
#pragma once

#include <atomic>
#include <cstdint>

#include "foundation/lists/kvLists.h"
#include "foundation/threads/kvMonitors.h"
#include "foundation/threads/kxThreads2.h"
#include "playerbase/kvThreadEventList.h"

class TGlmThread : public TThread {
  KV_CLASS(TGlmThread)
  // Not started; the thread is named after the class ("Obj: " + class name).
  TGlmThread();

  TThreadEventList* EventList = nullptr;  // owned
  // Set by Start, cleared by EndWork.
  std::atomic<bool> Running{false};

 protected:
  void Execute() override;

 public:
  // Closes EventList, then sets Terminated. Any thread.
  void Terminate() override;
  // EventList.OnEvent until an owner replaces it; does nothing here.
  virtual void HandleEvent(TObject* Sender, int32_t EventId, TObject* Data, bool& Handled);
  virtual void BeginWork();
  // Clears Running.
  virtual void EndWork();
  // One unit of work; the base has none (a call is an error).
  virtual void Step();
  // Starts the system thread; Running tells whether one was made.
  virtual void Start();
  // Terminate, then waits without limit for the thread's end.
  virtual void Stop();

 protected:
  // The thread's clean-up (Terminate, bounded wait), then EventList.
  void Dispose() override;
};

class TKillThread : public TActiveMonitor {
  KV_CLASS(TKillThread)
  TKillThread();
  // A release worker with its job running.
  static Ref<TKillThread> Create();

  // Waiting objects, the newest first.
  TList* Items = nullptr;

  // Hands Obj (and the caller's reference) over. Any thread.
  void Release(TObject* Obj);
  // Frees Obj, first waiting for the job of a TActiveMonitor; exceptions are
  // dropped.
  static void FreeWorkerObject(TObject* Obj);

 protected:
  // The job: frees handed objects until terminated with none left.
  void ReleaseLoop();
  // Items must be empty (assertion): terminate and wait for the job first.
  void Dispose() override;
};

// Raised by a call of a slot that the class leaves abstract.
class EAbstractError : public TCommonException {
  KV_CLASS(EAbstractError)
  using TCommonException::TCommonException;
};

// Raises EAbstractError naming the class and the slot.
[[noreturn]] void AbstractError(const TObject* Obj, const char* Slot);
