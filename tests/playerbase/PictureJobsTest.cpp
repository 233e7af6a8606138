#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "graphics/pictures/kvPictureBudget.h"
#include "playerbase/kvPictureJobs.h"

namespace {

// A queue whose worker is held by a first job until Release, so that what
// is added meanwhile waits; it records the jobs that ran, in order, and the
// ones dropped.
struct THeldQueue {
  Ref<TPictureJobs> Jobs = New<TPictureJobs>();
  std::mutex Lock;
  std::condition_variable Changed;
  bool Held = true, Holding = false;
  std::vector<std::string> Ran;
  std::vector<std::string> Dropped;

  // Returns once the worker runs the holding job: a job still waiting
  // would be ordered and dropped with those added after it.
  THeldQueue() {
    Jobs->Add([this] {
      std::unique_lock<std::mutex> guard(Lock);
      Holding = true;
      Changed.notify_all();
      Changed.wait(guard, [this] { return !Held; });
    });
    std::unique_lock<std::mutex> guard(Lock);
    Changed.wait(guard, [this] { return Holding; });
  }
  ~THeldQueue() {
    Release();
    Jobs->WaitIdle();
  }
  void Release() {
    std::lock_guard<std::mutex> guard(Lock);
    Held = false;
    Changed.notify_all();
  }
  // Hands a job named Name off as a slide's object does, under Owner.
  void HandOff(const std::string& Name, const void* Owner) {
    const TPictureJobOwner owner(Owner);
    ASSERT_TRUE(HandOffPictureJob(
        [this, Name] {
          std::lock_guard<std::mutex> guard(Lock);
          Ran.push_back(Name);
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
  std::vector<std::string> RanAfterRelease() {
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
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    THeldQueue q;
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
    EXPECT_EQ(q.RanAfterRelease(), c.Ran);
  }
}

// A job added for an owner not named yet waits for the next Serve; the
// queue abandoned drops what waits, with word to its makers.
TEST(PictureJobs, NewOwnersWaitAndAbandonDropsWithWord) {
  const int shown = 0, later = 0;
  THeldQueue q;
  const TPictureHandOff sink([&q](TPictureJob Job) { q.Jobs->Add(std::move(Job), PictureJobOwner()); });
  q.Jobs->Serve({&shown});
  q.HandOff("later 1", &later);
  q.HandOff("shown 1", &shown);
  EXPECT_EQ(q.Jobs->WaitingOf(&later), 1u);
  q.Jobs->Abandon();
  EXPECT_EQ(q.DroppedSorted(), (std::vector<std::string>{"later 1", "shown 1"}));
  EXPECT_EQ(q.RanAfterRelease(), std::vector<std::string>{});
}
