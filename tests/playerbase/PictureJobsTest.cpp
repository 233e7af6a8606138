#include <gtest/gtest.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "graphics/pictures/kvPictureBudget.h"
#include "playerbase/kvPictureJobs.h"

namespace {

// A queue of Workers workers, each held by a first job until released, so
// that what is added meanwhile waits; it records the jobs that ran, in
// order, and the ones dropped.
struct THeldQueue {
  // Longest wait for a worker to come, against a hang when none does.
  static constexpr auto kGuard = std::chrono::seconds(60);

  Ref<TPictureJobs> Jobs;
  std::mutex Lock;
  std::condition_variable Changed;
  int Holding = 0, Releases = 0;
  std::vector<std::string> Ran;
  std::vector<std::string> Dropped;

  // Returns once every worker runs a holding job (all run at once): a job
  // still waiting would be ordered and dropped with those added after it.
  explicit THeldQueue(int Workers = 1, const void* Owner = nullptr) : Jobs(New<TPictureJobs>(Workers)) {
    for (int i = 0; i < Workers; ++i)
      Jobs->Add([this] {
        std::unique_lock<std::mutex> guard(Lock);
        ++Holding;
        Changed.notify_all();
        Changed.wait(guard, [this] { return Releases > 0; });
        --Releases;
        --Holding;
        Changed.notify_all();
      }, Owner);
    std::unique_lock<std::mutex> guard(Lock);
    EXPECT_TRUE(Changed.wait_for(guard, kGuard, [&] { return Holding == Workers; }))
        << Holding << " of " << Workers << " workers ran at once";
  }
  ~THeldQueue() {
    Release();
    Jobs->WaitIdle();
  }
  // Lets every holding job end.
  void Release() {
    std::lock_guard<std::mutex> guard(Lock);
    Releases = 1 << 20;
    Changed.notify_all();
  }
  // Lets one holding job end: its worker alone runs what waits.
  void ReleaseOne() {
    std::lock_guard<std::mutex> guard(Lock);
    ++Releases;
    Changed.notify_all();
  }
  // Hands a job named Name off as a slide's object does, under Owner.
  void HandOff(const std::string& Name, const void* Owner) {
    const TPictureJobOwner owner(Owner);
    ASSERT_TRUE(HandOffPictureJob(
        [this, Name] {
          std::lock_guard<std::mutex> guard(Lock);
          Ran.push_back(Name);
          Changed.notify_all();
        },
        [this, Name] {
          std::lock_guard<std::mutex> guard(Lock);
          Dropped.push_back(Name);
        }));
  }
  std::vector<std::string> DroppedSorted() {
    std::lock_guard<std::mutex> guard(Lock);
    return Sorted(Dropped);
  }
  static std::vector<std::string> Sorted(std::vector<std::string> Names) {
    std::sort(Names.begin(), Names.end());
    return Names;
  }
  // What ran once one worker is let go and has run Count jobs (the others
  // still held, so the order is the one the queue starts them in), then
  // all workers are let go and the queue is idle.
  std::vector<std::string> RanByOneWorker(size_t Count) {
    ReleaseOne();
    {
      std::unique_lock<std::mutex> guard(Lock);
      Changed.wait_for(guard, kGuard, [&] { return Ran.size() >= Count; });
    }
    Release();
    Jobs->WaitIdle();
    std::lock_guard<std::mutex> guard(Lock);
    return Ran;
  }
};

}  // namespace

// The slide on screen is served first, then the coming one, then work of
// no slide; the waiting work of a slide gone is dropped unrun and its maker
// hears of it; a closed show drops all.
TEST(PictureJobs, ServeOrdersByOwnerAndDropsTheWorkOfOthers) {
  const int gone = 0, coming = 0, shown = 0;
  struct TCase {
    const char* Name;
    std::vector<const void*> Order;
    std::vector<std::string> Ran;
    std::vector<std::string> Dropped;
  };
  const TCase cases[] = {
      {"on screen, coming, then the rest",
       {&shown, &coming, nullptr},
       {"shown 1", "shown 2", "coming 1", "loose 1"},
       {"gone 1", "gone 2"}},
      {"a closed show", {}, {}, {"gone 1", "coming 1", "shown 1", "gone 2", "loose 1", "shown 2"}},
  };
  for (const int workers : {1, 3})
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name + std::string(", workers ") + std::to_string(workers));
    THeldQueue q(workers);
    const TPictureHandOff sink([&q](TPictureJob Job) { q.Jobs->Add(std::move(Job), PictureJobOwner()); });
    q.HandOff("gone 1", &gone);
    q.HandOff("coming 1", &coming);
    q.HandOff("shown 1", &shown);
    q.HandOff("gone 2", &gone);
    q.HandOff("loose 1", nullptr);
    q.HandOff("shown 2", &shown);
    EXPECT_EQ(q.Jobs->WaitingOf(&gone), 2u);
    q.Jobs->Serve(c.Order);
    EXPECT_EQ(q.Jobs->WaitingOf(&gone), 0u);
    EXPECT_EQ(q.DroppedSorted(), THeldQueue::Sorted(c.Dropped));
    EXPECT_EQ(q.RanByOneWorker(c.Ran.size()), c.Ran);
  }
}

// A job added for an owner not named yet waits for the next Serve; the
// queue abandoned, while every worker runs, drops what waits, with word to
// its makers, without waiting for the running jobs, and takes no more.
TEST(PictureJobs, NewOwnersWaitAndAbandonDropsWithWord) {
  const int shown = 0, later = 0;
  for (const int workers : {1, 3}) {
  SCOPED_TRACE("workers " + std::to_string(workers));
  THeldQueue q(workers);
  const TPictureHandOff sink([&q](TPictureJob Job) { q.Jobs->Add(std::move(Job), PictureJobOwner()); });
  q.Jobs->Serve({&shown});
  q.HandOff("later 1", &later);
  q.HandOff("shown 1", &shown);
  EXPECT_EQ(q.Jobs->WaitingOf(&later), 1u);
  q.Jobs->Abandon();
  EXPECT_TRUE(q.Jobs->Busy());
  EXPECT_EQ(q.DroppedSorted(), (std::vector<std::string>{"later 1", "shown 1"}));
  q.HandOff("after 1", &shown);
  EXPECT_EQ(q.DroppedSorted(), (std::vector<std::string>{"after 1", "later 1", "shown 1"}));
  EXPECT_EQ(q.RanByOneWorker(0), std::vector<std::string>{});
  EXPECT_FALSE(q.Jobs->Busy());
  }
}

// A queue's workers follow the cores the process may run on (taskset, a
// container's cpuset), not the machine's: one a core, at most four.
TEST(PictureJobs, WorkersFollowTheCoresTheProcessMayUse) {
  cpu_set_t all;
  CPU_ZERO(&all);
  ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
  std::vector<int> cores;
  for (int c = 0; c < CPU_SETSIZE; ++c)
    if (CPU_ISSET(c, &all)) cores.push_back(c);
  struct TRestore {
    cpu_set_t Set;
    ~TRestore() { sched_setaffinity(0, sizeof Set, &Set); }
  } restore{all};
  const struct {
    int Cores, Workers;
  } cases[] = {{1, 1}, {2, 2}, {3, 3}, {5, 4}, {6, 4}};
  for (const auto& c : cases) {
    if (c.Cores > int(cores.size())) continue;
    SCOPED_TRACE(std::to_string(c.Cores) + " cores");
    cpu_set_t set;
    CPU_ZERO(&set);
    for (int i = 0; i < c.Cores; ++i) CPU_SET(cores[size_t(i)], &set);
    ASSERT_EQ(sched_setaffinity(0, sizeof set, &set), 0);
    EXPECT_EQ(TPictureJobs::UsableCores(), c.Cores);
    EXPECT_EQ(TPictureJobs::DefaultWorkers(), c.Workers);
    EXPECT_EQ(New<TPictureJobs>()->MaxWorkers(), c.Workers);
  }
}

// A queue runs as many jobs at once as it has workers and no more: the
// others wait until a worker is free, and all run before it is idle.
TEST(PictureJobs, WorkersRunSideBySideUpToTheirNumber) {
  EXPECT_GE(TPictureJobs::DefaultWorkers(), 1);
  EXPECT_LE(TPictureJobs::DefaultWorkers(), 4);
  EXPECT_EQ(New<TPictureJobs>()->MaxWorkers(), TPictureJobs::DefaultWorkers());
  const int shown = 0;
  THeldQueue q(3);
  const TPictureHandOff sink([&q](TPictureJob Job) { q.Jobs->Add(std::move(Job), PictureJobOwner()); });
  q.Jobs->Serve({&shown});
  for (const char* name : {"a", "b", "c", "d", "e"}) q.HandOff(name, &shown);
  EXPECT_EQ(q.Jobs->WaitingOf(&shown), 5u);
  q.Release();
  q.Jobs->WaitIdle();
  EXPECT_FALSE(q.Jobs->Busy());
  EXPECT_TRUE(q.Jobs->TakeFinished());
  std::lock_guard<std::mutex> guard(q.Lock);
  EXPECT_EQ(THeldQueue::Sorted(q.Ran), (std::vector<std::string>{"a", "b", "c", "d", "e"}));
}

// A slide left while its pictures are made: the jobs under way for it
// finish on their workers, and the jobs of the slide shown now run beside
// them at once rather than after them.
TEST(PictureJobs, TheJobsOfTheSlideShownDoNotWaitForThoseUnderWayForASlideLeft) {
  const int shown = 0, left = 0;
  THeldQueue q(2, &left);  // held by jobs of a slide
  const TPictureHandOff sink([&q](TPictureJob Job) { q.Jobs->Add(std::move(Job), PictureJobOwner()); });
  q.Jobs->Serve({&shown});  // that slide is left
  for (const char* name : {"a", "b", "c"}) q.HandOff(name, &shown);
  std::unique_lock<std::mutex> guard(q.Lock);
  EXPECT_TRUE(q.Changed.wait_for(guard, THeldQueue::kGuard, [&] { return q.Ran.size() == 3; }))
      << q.Ran.size() << " of the shown slide's jobs ran while the left one's were under way";
  EXPECT_EQ(q.Holding, 2);
}

// The thread that takes the jobs' results hears of their end once until it
// takes them: a job's end wakes it, more ends before it looks do not call
// again, and none comes once the call is let go.
TEST(PictureJobs, FinishedJobsCallTheirTakerOnceUntilTaken) {
  Ref<TPictureJobs> jobs = New<TPictureJobs>(1);
  std::atomic<int> calls{0};
  jobs->SetOnFinished([&calls] { ++calls; });
  auto run = [&](int Count) {
    for (int i = 0; i < Count; ++i) jobs->Add([] {});
    jobs->WaitIdle();
  };
  run(1);
  EXPECT_EQ(calls.load(), 1) << "a finished job woke nobody";
  run(2);
  EXPECT_EQ(calls.load(), 1) << "called again before the results were taken";
  EXPECT_TRUE(jobs->TakeFinished());
  run(1);
  EXPECT_EQ(calls.load(), 2) << "a job finished after the taking woke nobody";
  EXPECT_TRUE(jobs->TakeFinished());
  jobs->SetOnFinished(nullptr);
  run(1);
  EXPECT_EQ(calls.load(), 2);
}
