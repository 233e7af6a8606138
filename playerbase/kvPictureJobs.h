// Picture work the UI thread hands off: the overlay's logo and the
// navigation skin's pictures are decoded by jobs that run on worker threads
// of the queue's own, so that no decode, however large the picture, holds
// the UI thread (its window, its input, its end). The UI looks for finished
// work each frame and takes the results then; until then it draws what it
// has (nothing in place of a picture not yet made).
//
// A queue runs up to its number of workers jobs at once (a slide of many
// large pictures decodes several at a time); a worker starts when a job
// waits and fewer than that run, and ends when none waits. A job under way
// whose owner Serve no longer names (a slide left) does not count: it
// finishes on its worker while up to that number more run the jobs of the
// owners served now. Jobs that run on
// one queue therefore run side by side and must not share unguarded state.
//
// Each job may belong to an owner (a slide, see TPictureJobOwner). The
// queue starts the jobs of the owners named by Serve first, in that order,
// then the others as they came; Serve drops the waiting jobs of every owner
// it does not name, so the work of a slide or show that is gone never holds
// a worker. A dropped job is destroyed without running (its drop handler,
// see HandOffPictureJob, runs then).
//
// A worker holds the queue while it runs: an owner that goes abandons the
// queue and does not wait (the jobs under way finish on their own threads,
// those still waiting are dropped). A job never lets an exception out.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <vector>

#include "foundation/runtime/SysObj.h"

class TPictureJobs : public TRefObject {
  KV_CLASS(TPictureJobs)
  using TJob = std::function<void()>;

  // A queue of up to MaxWorkers workers (0: DefaultWorkers()).
  explicit TPictureJobs(int MaxWorkers = 0);

  // One for each core the calling thread may run on, up to 4.
  static int DefaultWorkers();
  // The cores the calling thread may run on (its affinity), at least 1.
  static int UsableCores();
  int MaxWorkers() const { return FMaxWorkers; }

  // Queues Job of Owner; a worker starts when fewer than MaxWorkers run.
  // Nothing after Abandon. Kind names the work for the hook below (the
  // kind of the job being handed off, HandedOffJobKind, unless given).
  void Add(TJob Job, const void* Owner = nullptr, const char* Kind = nullptr);
  // From now on the jobs of Owners are served first, in that order; the
  // waiting jobs of any owner not named (nil too, unless named) are dropped.
  // With Dropped, they go there unrun instead of being destroyed here: the
  // caller destroys them where it likes (what they hold, a slide's
  // pictures, is freed then, and their drop handlers run), and then calls
  // NoteDropped.
  void Serve(std::vector<const void*> Owners, std::vector<TJob>* Dropped = nullptr);
  // Jobs handed out by Serve were destroyed: the thread that takes the
  // results is told as of a job's end (their makers may ask again).
  void NoteDropped() { NoteChange(); }
  // Waiting jobs of Owner.
  size_t WaitingOf(const void* Owner);
  // Whether a job of one of Owners waits or runs.
  bool BusyFor(const std::vector<const void*>& Owners);
  // True once after one or more jobs finished, or began waiting for room
  // in the picture budget (WaitForPictureRoom), since the last call.
  bool TakeFinished();
  // Called on the worker when a job finishes or begins waiting for room
  // and none had since the last TakeFinished (once until then): the thread
  // that takes the results may rest until something changes, and is woken
  // for them. Nil: none; once set nil no call runs or is under way.
  void SetOnFinished(std::function<void()> Notify);
  // Jobs waiting or running.
  bool Busy();
  // Drops the waiting jobs and takes no more; the running ones finish.
  void Abandon();
  // Waits until no job waits or runs.
  void WaitIdle();
  // A seam for tests of what shows while a slide's pictures are being made:
  // while set, every queue hands it each job as it comes (on the calling
  // thread, with the job's owner and kind, see HandedOffJobKind) and queues
  // what it answers instead: the job, one that runs it, or nothing (the
  // job dropped unrun, as the work of a slide gone is).
  using TJobHook = TJob (*)(TJob Job, const void* Owner, const char* Kind);
  static std::atomic<TJobHook> JobHook;
  // Waits until the workers of every queue have ended. A process that ends
  // by returning from main (its statics then destroyed) calls it first: a
  // job must not outlive the loaders and caches it calls. (The player ends
  // with _exit and does not wait.)
  static void WaitForAllWorkers();

 private:
  struct TWaiting {
    TJob Job;
    const void* Owner = nullptr;
  };
  void Work();
  // A job finished or began waiting for room: TakeFinished answers True,
  // OnFinished called unless it was since the last TakeFinished.
  void NoteChange();
  // Under Lock: the waiting job to run next (Queue is not empty).
  std::deque<TWaiting>::iterator Next();
  // Under Lock: the jobs under way whose owners are no longer served (a job
  // of no owner is nobody's slide left).
  int Dropped() const;
  // Under Lock (unlocked when a worker starts): a worker for the waiting
  // jobs, when there is room for one.
  void StartWorker(std::unique_lock<std::mutex>& guard);

  std::mutex Lock;
  std::condition_variable IdleSignal;
  std::deque<TWaiting> Queue;
  std::vector<const void*> Order;  // owners served first
  bool Ordered = false;            // Serve was called: owners not in Order are left
  std::vector<const void*> Under;  // the owners of the jobs under way
  const int FMaxWorkers;
  int Running = 0;  // workers alive
  bool Abandoned = false;
  std::atomic<bool> Finished{false};
  std::mutex NotifyLock;  // around OnFinished's setting and calls
  std::function<void()> OnFinished;
};
