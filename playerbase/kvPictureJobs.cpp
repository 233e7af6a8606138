#include "playerbase/kvPictureJobs.h"

#include <sched.h>

#include <algorithm>
#include <thread>
#include <utility>

#include "graphics/pictures/kvPictureBudget.h"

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

std::atomic<TPictureJobs::TJobHook> TPictureJobs::JobHook{nullptr};

TPictureJobs::TPictureJobs(int MaxWorkers) : FMaxWorkers(MaxWorkers > 0 ? MaxWorkers : DefaultWorkers()) {}

int TPictureJobs::UsableCores() {
  // The cores this process may run on (taskset, a container's cpuset), not
  // the machine's: workers beyond them only take turns with each other and
  // the UI thread. (While pictures are made the UI thread mostly waits for
  // them: on two cores two workers make them faster than one.)
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int count = CPU_COUNT(&set);
    if (count > 0) return count;
  }
  return std::max(1, int(std::thread::hardware_concurrency()));
}

int TPictureJobs::DefaultWorkers() { return std::clamp(UsableCores(), 1, 4); }

void TPictureJobs::Add(TJob Job, const void* Owner, const char* Kind) {
  if (const TJobHook hook = JobHook.load(); hook && Job) Job = hook(std::move(Job), Owner, Kind ? Kind : HandedOffJobKind());
  std::unique_lock<std::mutex> guard(Lock);
  if (Abandoned || !Job) {
    guard.unlock();
    return;  // Job goes here, after the lock (its drop handler may run)
  }
  Queue.push_back(TWaiting{std::move(Job), Owner});
  StartWorker(guard);
}

int TPictureJobs::Dropped() const {
  if (!Ordered) return 0;
  return int(std::count_if(Under.begin(), Under.end(),
                           [this](const void* o) { return o && std::find(Order.begin(), Order.end(), o) == Order.end(); }));
}

void TPictureJobs::StartWorker(std::unique_lock<std::mutex>& guard) {
  // A worker alive is running a job or about to take the next: one more
  // starts only while fewer than the queue's number run, not counting those
  // still running the job of an owner no longer served (a slide left): the
  // slide shown now does not wait for the pictures of the one before.
  if (Queue.empty() || Running - std::min(Dropped(), FMaxWorkers) >= FMaxWorkers) return;
  ++Running;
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

std::deque<TPictureJobs::TWaiting>::iterator TPictureJobs::Next() {
  for (const void* owner : Order)
    for (auto it = Queue.begin(); it != Queue.end(); ++it)
      if (it->Owner == owner) return it;
  for (auto it = Queue.begin(); it != Queue.end(); ++it)
    if (std::find(Order.begin(), Order.end(), it->Owner) == Order.end()) return it;
  return Queue.begin();
}

void TPictureJobs::Serve(std::vector<const void*> Owners, std::vector<TJob>* Dropped) {
  std::deque<TWaiting> dropped;
  {
    std::unique_lock<std::mutex> guard(Lock);
    Order = std::move(Owners);
    Ordered = true;
    std::deque<TWaiting> kept;
    for (TWaiting& w : Queue)
      (std::find(Order.begin(), Order.end(), w.Owner) != Order.end() ? kept : dropped).push_back(std::move(w));
    Queue.swap(kept);
    if (!Abandoned) StartWorker(guard);
  }
  if (Dropped)
    for (TWaiting& w : dropped) Dropped->push_back(std::move(w.Job));
  // The dropped jobs go here, after the lock: what they hold may be freed.
}

size_t TPictureJobs::WaitingOf(const void* Owner) {
  std::lock_guard<std::mutex> guard(Lock);
  return size_t(std::count_if(Queue.begin(), Queue.end(), [&](const TWaiting& w) { return w.Owner == Owner; }));
}

bool TPictureJobs::BusyFor(const std::vector<const void*>& Owners) {
  std::lock_guard<std::mutex> guard(Lock);
  const auto named = [&](const void* o) { return std::find(Owners.begin(), Owners.end(), o) != Owners.end(); };
  return std::any_of(Under.begin(), Under.end(), named) ||
         std::any_of(Queue.begin(), Queue.end(), [&](const TWaiting& w) { return named(w.Owner); });
}

void TPictureJobs::Work() {
  for (;;) {
    TJob job;
    const void* owner = nullptr;
    std::deque<TWaiting> dropped;
    {
      std::lock_guard<std::mutex> guard(Lock);
      // Past the number (the jobs of owners left ended): this one ends.
      if (Queue.empty() || Abandoned || Running - std::min(Dropped(), FMaxWorkers) > FMaxWorkers) {
        dropped.swap(Queue);
        if (--Running == 0) IdleSignal.notify_all();
        return;
      }
      const auto next = Next();
      job = std::move(next->Job);
      owner = next->Owner;
      Queue.erase(next);
      Under.push_back(owner);
    }
    // A job that finds the picture budget full wakes the thread taking the
    // results as its end does: what is made so far is shown while it waits.
    SetPictureRoomNotice([this] { NoteChange(); });
    try {
      job();
    } catch (...) {
      // A failed job leaves its result unset.
    }
    SetPictureRoomNotice(nullptr);
    job = nullptr;  // what it holds goes before the next is taken
    {
      std::lock_guard<std::mutex> guard(Lock);
      Under.erase(std::find(Under.begin(), Under.end(), owner));
    }
    NoteChange();
  }
}

void TPictureJobs::NoteChange() {
  if (!Finished.exchange(true)) {
    std::lock_guard<std::mutex> guard(NotifyLock);
    if (OnFinished) OnFinished();
  }
}

bool TPictureJobs::TakeFinished() { return Finished.exchange(false); }

void TPictureJobs::SetOnFinished(std::function<void()> Notify) {
  std::lock_guard<std::mutex> guard(NotifyLock);
  OnFinished = std::move(Notify);
}

bool TPictureJobs::Busy() {
  std::lock_guard<std::mutex> guard(Lock);
  return Running > 0 || !Queue.empty();
}

void TPictureJobs::Abandon() {
  std::deque<TWaiting> dropped;
  std::lock_guard<std::mutex> guard(Lock);
  Abandoned = true;
  dropped.swap(Queue);
}

void TPictureJobs::WaitForAllWorkers() {
  std::unique_lock<std::mutex> guard(WorkersLock);
  WorkersDone.wait(guard, [] { return Workers == 0; });
}

void TPictureJobs::WaitIdle() {
  std::unique_lock<std::mutex> guard(Lock);
  IdleSignal.wait(guard, [this] { return Running == 0 && Queue.empty(); });
}
