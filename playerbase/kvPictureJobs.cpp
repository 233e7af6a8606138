#include "playerbase/kvPictureJobs.h"

#include <thread>
#include <utility>

namespace {

// The workers of all queues.
std::mutex WorkersLock;
std::condition_variable WorkersDone;
int Workers = 0;

void WorkerStarts() {
  std::lock_guard<std::mutex> guard(WorkersLock);
  ++Workers;
}

void WorkerEnds() {
  std::lock_guard<std::mutex> guard(WorkersLock);
  if (--Workers == 0) WorkersDone.notify_all();
}

}  // namespace

void TPictureJobs::Add(TJob Job) {
  std::unique_lock<std::mutex> guard(Lock);
  if (Abandoned || !Job) return;
  Queue.push_back(std::move(Job));
  if (Running) return;
  Running = true;
  guard.unlock();
  // The worker keeps the queue alive until it ends.
  Ref<TPictureJobs> self(this);
  WorkerStarts();
  try {
    std::thread([self]() mutable {
      self->Work();
      self.Reset();
      WorkerEnds();
    }).detach();
  } catch (...) {
    // No thread: the jobs run here.
    WorkerEnds();
    Work();
  }
}

void TPictureJobs::Work() {
  for (;;) {
    TJob job;
    {
      std::lock_guard<std::mutex> guard(Lock);
      if (Queue.empty() || Abandoned) {
        Queue.clear();
        Running = false;
        IdleSignal.notify_all();
        return;
      }
      job = std::move(Queue.front());
      Queue.pop_front();
    }
    try {
      job();
    } catch (...) {
      // A failed job leaves its result unset.
    }
    Finished.store(true);
  }
}

bool TPictureJobs::TakeFinished() { return Finished.exchange(false); }

bool TPictureJobs::Busy() {
  std::lock_guard<std::mutex> guard(Lock);
  return Running || !Queue.empty();
}

void TPictureJobs::Abandon() {
  std::lock_guard<std::mutex> guard(Lock);
  Abandoned = true;
  Queue.clear();
}

void TPictureJobs::WaitForAllWorkers() {
  std::unique_lock<std::mutex> guard(WorkersLock);
  WorkersDone.wait(guard, [] { return Workers == 0; });
}

void TPictureJobs::WaitIdle() {
  std::unique_lock<std::mutex> guard(Lock);
  IdleSignal.wait(guard, [this] { return !Running && Queue.empty(); });
}
