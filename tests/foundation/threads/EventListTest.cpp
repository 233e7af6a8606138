// Event tables, posted and sent events, and notification chains.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

#include "foundation/runtime/kxExceptions.h"
#include "foundation/threads/kvEventList.h"
#include "foundation/threads/kvEventUtils.h"
#include "tests/common/CountedData.h"
#include "tests/common/WaitHelpers.h"

namespace {

using namespace testwait;

// Records (tag, event id) for each call; may run an action in the handler.
struct Recorder {
  std::vector<std::pair<int, int32_t>> Calls;
  std::function<void()> Action;
  void A(TObject*, int32_t id, TObject*) {
    // The call is recorded before Action runs, so a handler that removes itself or others still
    // leaves its own entry.
    Calls.push_back({1, id});
    if (Action) Action();
  }
  void B(TObject*, int32_t id, TObject*) { Calls.push_back({2, id}); }
  // Each call builds a new handler value from the same method and object. The removals below pass
  // such fresh values, so they rely on handlers matching by content.
  TEventListHandler HA() { return TEventListHandler::Of<&Recorder::A>(this); }
  TEventListHandler HB() { return TEventListHandler::Of<&Recorder::B>(this); }
};

TEST(EventList, TableSizeIsClamped) {
  struct Case {
    int32_t Asked, Got;
  };
  // Sizes below 1 become 1 and sizes above 4096 become 4096; the bounds themselves and values
  // between them are kept.
  for (Case c : {Case{0, 1}, Case{-5, 1}, Case{1, 1}, Case{2, 2}, Case{4096, 4096}, Case{10000, 4096}}) {
    auto list = New<TEventList>(c.Asked, 0);
    EXPECT_EQ(list->TableSize(), c.Got) << c.Asked;
  }
}

TEST(EventList, ReleasedIdsComeBackFirst) {
  auto list = New<TEventList>(16, 1);
  EXPECT_EQ(list->NewEventId(), 1);
  EXPECT_EQ(list->NewEventId(), 2);
  EXPECT_EQ(list->NewEventId(), 3);
  list->ReleaseEventId(2);
  EXPECT_EQ(list->NewEventId(), 2);
  EXPECT_EQ(list->NewEventId(), 4);
  // The free-id stack doubles from 8 when full.
  EXPECT_EQ(list->FreeIdsCapacity(), 8);
  // The stack is empty here, since id 2 was reused above. Ids 100 to 107 fill its 8 places and
  // 108, the ninth, forces the growth to 16. None of these ids was handed out before, and
  // releasing them is accepted all the same.
  for (int32_t id = 100; id < 109; ++id) list->ReleaseEventId(id);
  EXPECT_EQ(list->FreeIdsCapacity(), 16);
  // Last released, first reused: 108 was pushed last, so it comes back before 100.
  EXPECT_EQ(list->NewEventId(), 108);
}

TEST(EventList, HandlersRunOldestFirstAndRemovalTakesEffectAtOnce) {
  auto list = New<TEventList>(8, 1);
  Recorder r;
  int32_t id = list->AddEvent(r.HA());
  list->AddHandler(id, r.HB());
  list->Notify(nullptr, id, nullptr);
  EXPECT_EQ(r.Calls, (std::vector<std::pair<int, int32_t>>{{1, id}, {2, id}}));
  // A, called first, removes B before B's turn: B is not called.
  r.Calls.clear();
  r.Action = [&] { list->RemoveHandler(id, r.HB()); };
  list->Notify(nullptr, id, nullptr);
  EXPECT_EQ(r.Calls, (std::vector<std::pair<int, int32_t>>{{1, id}}));
  // A handler removing itself, and removing what is not there, are fine.
  r.Action = [&] { list->RemoveHandler(id, r.HA()); };
  list->Notify(nullptr, id, nullptr);
  // The handler already removed itself during the Notify above, so this second removal finds
  // nothing and must do no harm.
  list->RemoveHandler(id, r.HA());
  r.Calls.clear();
  list->Notify(nullptr, id, nullptr);
  EXPECT_TRUE(r.Calls.empty());
}

TEST(EventList, HandlersAddedDuringNotifyWaitForTheNextOne) {
  auto list = New<TEventList>(8, 1);
  Recorder r;
  int32_t id = list->AddEvent(r.HA());
  r.Action = [&] {
    list->AddHandler(id, r.HB());
    // Clearing the action keeps the second Notify from adding B once more.
    r.Action = nullptr;
  };
  list->Notify(nullptr, id, nullptr);
  EXPECT_EQ(r.Calls.size(), 1u);
  list->Notify(nullptr, id, nullptr);
  // One call of A from the first round, then A and B in the second, make 3.
  EXPECT_EQ(r.Calls.size(), 3u);
}

TEST(EventList, IdsSharingABucketNeverSeeEachOther) {
  auto list = New<TEventList>(4, 0);
  Recorder r;
  list->AddHandler(1, r.HA());
  // In a table of 4, ids 1 and 5 fall together, as 5 mod 4 is 1. So does -3: unsigned it is
  // 4294967293, which also leaves 1. Only an exact id match may pick the handler.
  list->AddHandler(5, r.HB());
  list->AddHandler(-3, r.HB());  // negative ids hash by their unsigned value
  list->Notify(nullptr, 5, nullptr);
  EXPECT_EQ(r.Calls, (std::vector<std::pair<int, int32_t>>{{2, 5}}));
  // Removing the only item of the last bucket shrinks the array.
  auto small = New<TEventList>(4, 0);
  small->AddHandler(1, r.HA());
  small->AddHandler(3, r.HA());
  EXPECT_EQ(small->BucketCount(), 4);
  small->RemoveHandler(3, r.HA());
  // The array loses just the emptied last bucket. Bucket 2 stays although nothing was ever put in
  // it, so the count is 3 and not 2.
  EXPECT_EQ(small->BucketCount(), 3);
}

// A posted-event list whose owner is told by a flag the test controls.
class TTestPostList : public TPostEventListEx {
  KV_CLASS(TTestPostList)
  TTestPostList() : TPostEventListEx(64, 1) {}
  std::atomic<bool> Accept{true};
  std::atomic<int> Notified{0};
  bool NotifyOwner(int32_t) override {
    // A refusal returns before the count, so Notified holds accepted notifications only. Both
    // fields are atomic because Send may call this from a worker thread.
    if (!Accept) return false;
    ++Notified;
    return true;
  }
};

TEST(PostEventList, PostedEventsRunAtDispatchAndFreeTheirData) {
  auto list = New<TTestPostList>();
  Recorder r;
  int32_t id = list->AddEvent(r.HA());
  int freed = 0;
  // Detach gives up the test's reference, so from here the list must free the data; freed shows
  // when it does.
  list->Post(id, New<TCountedData>(&freed).Detach());
  EXPECT_EQ(list->Notified, 1);
  EXPECT_TRUE(r.Calls.empty());
  // NextSeq is the number the next post will get, so the event just posted has the one before it.
  int32_t seq = list->NextSeq() - 1;
  EXPECT_TRUE(list->DispatchEvent(seq));
  EXPECT_EQ(r.Calls.size(), 1u);
  EXPECT_EQ(freed, 1);
  // A dispatched sequence number is gone.
  EXPECT_FALSE(list->DispatchEvent(seq));
}

TEST(PostEventList, AFailedNotifyFreesTheDataAtOnce) {
  auto list = New<TTestPostList>();
  list->Accept = false;
  int freed = 0;
  list->Post(7, New<TCountedData>(&freed).Detach());
  EXPECT_EQ(freed, 1);
  EXPECT_EQ(list->QueuedCount(), 0);
}

TEST(PostEventList, SequenceNumbersWrapToZero) {
  auto list = New<TTestPostList>();
  // The post takes the largest int32_t as its number. The next number is then 0, not a negative
  // one, and the event can still be found under 2147483647.
  list->SetNextSeq(2147483647);
  list->Post(1, nullptr);
  EXPECT_EQ(list->NextSeq(), 0);
  EXPECT_TRUE(list->DispatchEvent(2147483647));
}

TEST(PostEventList, SendOnTheOwnerThreadRunsAtOnce) {
  auto list = New<TTestPostList>();
  Recorder r;
  int32_t id = list->AddEvent(r.HA());
  int freed = 0;
  auto data = New<TCountedData>(&freed);
  // Get only lends the object, unlike the Detach used with Post: the Ref still owns it after the
  // call.
  list->Send(id, data.Get());
  EXPECT_EQ(r.Calls.size(), 1u);
  // The handler ran directly, so the owner had nothing to be told.
  EXPECT_EQ(list->Notified, 0);
  EXPECT_EQ(freed, 0);  // the sender's data stays the sender's
}

TEST(PostEventList, AWorkersSendOvertakesPostedEvents) {
  auto list = New<TTestPostList>();
  std::vector<int32_t> order;
  struct Handler {
    std::vector<int32_t>* Order;
    void On(TObject*, int32_t id, TObject*) { Order->push_back(id); }
  } h{&order};
  for (int32_t id : {1, 2, 3, 4}) list->AddHandler(id, TEventListHandler::Of<&Handler::On>(&h));
  list->Post(1, nullptr);
  list->Post(2, nullptr);
  list->Post(3, nullptr);
  int freed = 0;
  auto data = New<TCountedData>(&freed);
  std::atomic<bool> sent{false};
  std::thread worker([&] {
    list->Send(4, data.Get());
    sent = true;
  });
  // Three posted events plus the worker's one make 4, which shows that the send is queued before
  // anything is dispatched.
  ASSERT_TRUE(Eventually([&] { return list->QueuedCount() == 4; }));
  EXPECT_FALSE(sent);
  // This must come before the join: the worker stays inside Send until its event has been handled
  // here.
  list->DispatchAll();
  worker.join();
  EXPECT_TRUE(sent);
  EXPECT_EQ(order, (std::vector<int32_t>{4, 1, 2, 3}));
  EXPECT_EQ(freed, 0);
}

TEST(PostEventList, ASendThatCannotBeDeliveredReturns) {
  auto list = New<TTestPostList>();
  list->Accept = false;
  Recorder r;
  int32_t id = list->AddEvent(r.HA());
  int freed = 0;
  auto data = New<TCountedData>(&freed);
  // Send has to come from another thread, because on the owner thread it would run the handler
  // directly and never meet the refusal. The join completes only if Send gives up instead of
  // waiting.
  std::thread([&] { list->Send(id, data.Get()); }).join();
  EXPECT_TRUE(r.Calls.empty());
  EXPECT_EQ(freed, 0);
  EXPECT_EQ(list->QueuedCount(), 0);
}

TEST(PostEventList, AThrowingHandlerStillReleasesTheSender) {
  auto list = New<TTestPostList>();
  struct Thrower {
    void On(TObject*, int32_t, TObject*) { throw TCommonException(u"boom"); }
  } t;
  int32_t id = list->AddEvent(TEventListHandler::Of<&Thrower::On>(&t));
  std::thread worker([&] { list->Send(id, nullptr); });
  ASSERT_TRUE(Eventually([&] { return list->QueuedCount() == 1; }));
  // The exception reaches the thread that dispatches, not the sender. The join below then proves
  // that the worker was released anyway.
  EXPECT_THROW(list->DispatchAll(), TCommonException);
  worker.join();
  EXPECT_EQ(list->QueuedCount(), 0);
}

// Notification chains.
struct ChainLog {
  std::vector<int> Order;
  void Item1(int32_t, int32_t, TObject*) { Order.push_back(1); }
  void Item2(int32_t, int32_t, TObject*) { Order.push_back(2); }
};

TEST(NotifyItems, FirstAddedFirstAndSilentDataReachesNobody) {
  ChainLog log;
  auto a = New<TCallbackNotifyItem>();
  auto b = New<TCallbackNotifyItem>();
  a->Callback = TNotifyCallback::Of<&ChainLog::Item1>(&log);
  b->Callback = TNotifyCallback::Of<&ChainLog::Item2>(&log);
  TNotifyItem* head = nullptr;
  // An empty chain is a null head, and notifying it reports that nobody was reached.
  EXPECT_FALSE(NotifyItems(head, 0, 1, nullptr));
  AddTo(a.Get(), head);
  AddTo(b.Get(), head);
  // Sequence numbers rise by one with each item added.
  EXPECT_EQ(b->Seq, a->Seq + 1);
  EXPECT_TRUE(NotifyItems(head, 0, 1, nullptr));
  EXPECT_EQ(log.Order, (std::vector<int>{1, 2}));
  auto silent = New<TSilentEventData>();
  EXPECT_FALSE(NotifyItems(head, 0, 1, silent.Get()));
  EXPECT_EQ(log.Order.size(), 2u);
  EXPECT_TRUE(RemoveFrom(a.Get(), head));
  // Removing an item that is no longer in the chain returns false and leaves the head alone.
  EXPECT_FALSE(RemoveFrom(a.Get(), head));
  EXPECT_EQ(head, b.Get());
  EXPECT_THROW(AddTo(nullptr, head), EAssertionFailed);
  EXPECT_TRUE(RemoveFrom(b.Get(), head));
}

}  // namespace
