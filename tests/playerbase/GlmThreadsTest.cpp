/*
 * Exercises an event list that hands work from one thread to another, the worker thread that owns
 * such a list, and the thread that frees objects handed to it. In the list tests the test thread
 * plays the consumer, while a helper thread blocks in SendEvent and signals when it is let go. The
 * worker tests hold a step open between two events, so that terminating or raising happens at a
 * known point. Ownership is followed through counters and a log, which have to outlive the objects
 * that write to them.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "foundation/runtime/kxExceptions.h"
#include "foundation/threads/kxThreads2.h"
#include "platform/kernel/osThreads.h"
#include "playerbase/kvGlmThreads.h"
#include "playerbase/kvThreadEventList.h"
#include "tests/common/CountedData.h"
#include "tests/common/WaitHelpers.h"

using namespace testwait;

namespace {

// Data that also records which thread freed it and in what order.
struct TFreeLog {
  std::mutex lock;
  std::vector<std::string> order;
  std::vector<uint32_t> threads;
};

class TLoggedData : public TCountedData {
  KV_CLASS(TLoggedData)
  TLoggedData(int* freed, TFreeLog* log, std::string name) : TCountedData(freed), Log(log), Name(std::move(name)) {}
  TFreeLog* Log;
  std::string Name;

 protected:
  // The entry is written before the base class disposes, and the inner block lets the lock go
  // first, so the base runs without holding it.
  void Dispose() override {
    {
      std::lock_guard<std::mutex> g(Log->lock);
      Log->order.push_back(Name);
      Log->threads.push_back(os::GetCurrentThreadId());
    }
    TCountedData::Dispose();
  }
};

// A list that signals each queued item and records every dispatch.
class TProbeList : public TThreadEventList {
  KV_CLASS(TProbeList)
  Ref<TEvent> Queued = New<TEvent>();
  // Atomic because items are queued by the test thread and by a sender's thread. Seen needs no
  // such care: it is filled during ProcessEvents, which these tests call on their own thread.
  std::atomic<int> QueuedCount{0};
  std::vector<int32_t> Seen;
  void ItemQueued(bool) override {
    ++QueuedCount;
    Queued->SetEvent();
  }
};

struct TListFixture : testing::Test {
  Ref<TProbeList> list = New<TProbeList>();
  void SetUp() override {
    list->OnEvent = TThreadEventHandler::Of<&TListFixture::Record>(this);
  }
  // Leaves the Handled flag as it came, so handlers added with AddHandler still run after it. The
  // test that uses PostTwo depends on this.
  void Record(TObject*, int32_t EventId, TObject*, bool&) { list->Seen.push_back(EventId); }
};

// A second thread that sends one event and signals its return.
struct TSender {
  Ref<TEvent> returned = New<TEvent>();
  std::thread thread;
  // The thread starts in the constructor body, after the event it signals has been made. It
  // captures this, so the object must not move, and it borrows list and data, which the caller has
  // to keep alive until the thread is joined.
  TSender(TThreadEventList* list, int32_t id, TObject* data) {
    thread = std::thread([this, list, id, data] {
      list->SendEvent(id, data);
      returned->SetEvent();
    });
  }
  // Destroying a std::thread that is still joinable ends the process, so it is joined here unless
  // the test did so already. A send that never returns would block at this point.
  ~TSender() {
    if (thread.joinable()) thread.join();
  }
};

TEST_F(TListFixture, SendWaitsForTheConsumerAndKeepsItsData) {
  int freed = 0;
  Ref<TCountedData> data = New<TCountedData>(&freed);
  TSender sender(list.Get(), 7, data.Get());
  ASSERT_TRUE(list->Queued->WaitFor(kLongWaitMs));
  // The item is in the list but nobody has processed it, so the sender must still be blocked.
  EXPECT_FALSE(sender.returned->WaitFor(kQuietMs));
  list->ProcessEvents();
  EXPECT_TRUE(sender.returned->WaitFor(kLongWaitMs));
  // Joined before the count is read, so the sender's thread can no longer be touching the data.
  sender.thread.join();
  EXPECT_EQ(list->Seen, std::vector<int32_t>({7}));
  EXPECT_EQ(freed, 0);
  // A send only borrows its data: the test's own reference is the one left. Posted data, in
  // contrast, is given away to the list.
  EXPECT_EQ(data->RefCount(), 1);
}

TEST_F(TListFixture, PostedAndSentEventsRunInQueueOrder) {
  list->PostEvent(1, nullptr);
  TSender sender(list.Get(), 2, nullptr);
  // Waits on the count, because the first post has already set the Queued event and waiting on
  // that would not show that the send is in. Without this wait, event 3 could get ahead of event
  // 2.
  ASSERT_TRUE(Eventually([&] { return list->QueuedCount == 2; }));
  list->PostEvent(3, nullptr);
  list->ProcessEvents();
  EXPECT_TRUE(sender.returned->WaitFor(kLongWaitMs));
  EXPECT_EQ(list->Seen, std::vector<int32_t>({1, 2, 3}));
}

// The list passes itself as Sender, which is what makes the cast valid.
void PostTwo(TObject* Sender, int32_t, TObject*) { static_cast<TThreadEventList*>(Sender)->PostEvent(2, nullptr); }

TEST_F(TListFixture, EventsQueuedByAHandlerRunInTheSameCall) {
  int freed = 0;
  list->AddHandler(1, TEventListHandler::Of<&PostTwo>());
  // Detach gives up the test's reference, so the list has to free the data once the item is done.
  list->PostEvent(1, New<TCountedData>(&freed).Detach());
  list->ProcessEvents();
  EXPECT_EQ(list->Seen, std::vector<int32_t>({1, 2}));
  EXPECT_EQ(freed, 1);  // the posted data went with its item
  EXPECT_EQ(list->Queue->Count(), 0);
}

TEST_F(TListFixture, ClosedListFreesPostsAndReturnsSendsAtOnce) {
  list->ProcessEvents();  // empty: returns
  int freed = 0;
  list->PostEvent(1, New<TCountedData>(&freed).Detach());
  list->Close();
  EXPECT_EQ(freed, 1);  // the queued post's data
  EXPECT_TRUE(list->IsClosed());
  list->PostEvent(2, New<TCountedData>(&freed).Detach());
  EXPECT_EQ(freed, 2);
  Ref<TCountedData> kept = New<TCountedData>(&freed);
  list->SendEvent(3, kept.Get());  // would wait for ever on an open list
  EXPECT_EQ(freed, 2);
  // Closing again, or processing a closed list, must neither dispatch anything nor free the posted
  // data a second time.
  list->Close();
  list->ProcessEvents();
  EXPECT_TRUE(list->Seen.empty());
}

TEST_F(TListFixture, CloseWakesAWaitingSender) {
  int freed = 0;
  Ref<TCountedData> data = New<TCountedData>(&freed);
  TSender sender(list.Get(), 4, data.Get());
  ASSERT_TRUE(list->Queued->WaitFor(kLongWaitMs));
  // The send is still unprocessed here. Close must release it without a dispatch, so Seen stays
  // empty and the data stays with the test.
  list->Close();
  EXPECT_TRUE(sender.returned->WaitFor(kLongWaitMs));
  sender.thread.join();
  EXPECT_TRUE(list->Seen.empty());
  EXPECT_EQ(freed, 0);
  EXPECT_EQ(data->RefCount(), 1);
}

TEST_F(TListFixture, TheConsumersRestEndsWhenAnItemIsQueuedOrTheListCloses) {
  // The item posted in the first pass is never processed, yet the second pass expects the consumer
  // to rest again. The wait therefore answers to an item being queued, not to one already lying in
  // the list.
  for (bool close : {false, true}) {
    Ref<TEvent> woke = New<TEvent>();
    std::thread consumer([&] {
      // Four times the limit used below, so a wait that merely ran out cannot pass for a wake-up.
      list->WaitForItems(4 * kLongWaitMs);
      woke->SetEvent();
    });
    EXPECT_FALSE(woke->WaitFor(50)) << "it rests";
    if (close)
      list->Close();
    else
      list->PostEvent(2, nullptr);
    EXPECT_TRUE(woke->WaitFor(kLongWaitMs)) << close;
    consumer.join();
  }
}

struct TDispatchCase {
  const char* name;
  bool setHandled;
  bool raise;
  int tableCalls;
};

class TDispatch : public testing::TestWithParam<TDispatchCase> {
 public:
  // Static so that the plain handler functions can reach it; each case has to reset it before it
  // starts.
  static inline int tableCalls = 0;
  void OnEvent(TObject*, int32_t, TObject*, bool& Handled) {
    // Set before the raise, so the raising case leaves the flag false and its table handlers are
    // still expected to run.
    Handled = GetParam().setHandled;
    if (GetParam().raise) throw std::runtime_error("handler failed");
  }
};

void CountCall(TObject*, int32_t, TObject*) { ++TDispatch::tableCalls; }
// Adds 100 so that a handler run for the wrong id shows in the sum: 102 instead of 2.
void CountHundred(TObject*, int32_t, TObject*) { TDispatch::tableCalls += 100; }

TEST_P(TDispatch, OnEventDecidesWhetherTheTableRuns) {
  Ref<TThreadEventList> list = New<TThreadEventList>();
  tableCalls = 0;
  list->OnEvent = TThreadEventHandler::Of<&TDispatch::OnEvent>(this);
  list->AddHandler(9, TEventListHandler::Of<&CountCall>());
  // The same handler added twice runs twice, hence the 2 expected when the event is not handled.
  list->AddHandler(9, TEventListHandler::Of<&CountCall>());
  list->AddHandler(8, TEventListHandler::Of<&CountHundred>());
  list->PostEvent(9, nullptr);
  EXPECT_NO_THROW(list->ProcessEvents());
  EXPECT_EQ(tableCalls, GetParam().tableCalls);
}

INSTANTIATE_TEST_SUITE_P(Cases, TDispatch,
                         testing::Values(TDispatchCase{"Handled", true, false, 0},
                                         TDispatchCase{"NotHandled", false, false, 2},
                                         TDispatchCase{"RaisesUnhandled", false, true, 2}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// TGlmThread

class TStepThread : public TGlmThread {
  KV_CLASS(TStepThread)
  Ref<TEvent> InStep = New<TEvent>();
  Ref<TEvent> Release = New<TEvent>();
  std::atomic<int> StepsStarted{0}, StepsDone{0}, EndWorks{0};
  std::atomic<bool> Raise{false};
  std::vector<int32_t> Handled;

  // Stays inside the step until Release is set or the time limit ends, so a failing test cannot
  // hang for good. StepsDone grows only when the step did not raise, so 1 started and 0 done means
  // a step is held or has failed.
  void Step() override {
    ++StepsStarted;
    InStep->SetEvent();
    Release->WaitFor(kLongWaitMs);
    if (Raise) throw std::runtime_error("step failed");
    ++StepsDone;
  }
  void EndWork() override {
    ++EndWorks;
    TGlmThread::EndWork();
  }
  void HandleEvent(TObject*, int32_t EventId, TObject*, bool& H) override {
    Handled.push_back(EventId);
    // Marks the event as handled, which keeps table handlers from running.
    H = true;
  }
};

struct THookName {
  static inline std::mutex lock;
  static inline String name;
  static void Hook(bool Starting, const String& Name, uint32_t) {
    std::lock_guard<std::mutex> g(lock);
    // The call for the thread's end is ignored, so the name from the start is still there to
    // check.
    if (Starting) name = Name;
  }
};

TEST(GlmThread, TerminateLetsTheCurrentStepFinish) {
  THookName::name.clear();
  ThreadHook = &THookName::Hook;
  Ref<TStepThread> t = New<TStepThread>();
  t->Start();
  EXPECT_TRUE(t->Running);
  ASSERT_TRUE(t->InStep->WaitFor(kLongWaitMs));
  // Terminate closes the list at once but does not cut the step short: the thread still runs and
  // no step is done.
  t->Terminate();
  EXPECT_TRUE(t->EventList->IsClosed());
  EXPECT_TRUE(t->IsRunning());
  EXPECT_EQ(t->StepsDone, 0);
  // Must come before Stop, which waits for the thread: otherwise Stop would sit out the time limit
  // of the held step.
  t->Release->SetEvent();
  t->Stop();
  ThreadHook = nullptr;
  EXPECT_FALSE(t->IsRunning());  // Stop returned after the end
  EXPECT_EQ(t->StepsStarted, 1);
  EXPECT_EQ(t->StepsDone, 1);
  EXPECT_EQ(t->EndWorks, 1);
  EXPECT_FALSE(t->Running);
  std::lock_guard<std::mutex> g(THookName::lock);
  EXPECT_EQ(THookName::name, u"Obj: TStepThread");
}

TEST(GlmThread, ANeverStartedThreadKeepsItsListOpen) {
  Ref<TStepThread> t = New<TStepThread>();
  t->EventList->PostEvent(5, nullptr);
  EXPECT_FALSE(t->EventList->IsClosed());
  t->EventList->ProcessEvents();  // drained by its owner, as the engine does
  EXPECT_EQ(t->Handled, std::vector<int32_t>({5}));
  EXPECT_FALSE(t->Running);
}

TEST(GlmThread, AStepThatRaisesClosesTheListAndWakesSenders) {
  Ref<TStepThread> t = New<TStepThread>();
  t->Raise = true;
  testing::internal::CaptureStderr();
  t->Start();
  ASSERT_TRUE(t->InStep->WaitFor(kLongWaitMs));
  int freed = 0;
  Ref<TCountedData> data = New<TCountedData>(&freed);
  TSender sender(t->EventList, 6, data.Get());
  // This list has no event that tells of a queued item, so its count is polled, under QueueLock
  // because the sender's thread changes the queue meanwhile.
  ASSERT_TRUE(Eventually([&] {
    TThreadEventList* l = t->EventList;
    TScopedLock lock(l->QueueLock);
    return l->Queue && l->Queue->Count() == 1;
  }));
  t->Release->SetEvent();  // the step raises now
  EXPECT_TRUE(sender.returned->WaitFor(kLongWaitMs));
  EXPECT_TRUE(t->WaitFor(kLongWaitMs));
  testing::internal::GetCapturedStderr();
  EXPECT_TRUE(t->EventList->IsClosed());
  t->EventList->SendEvent(7, data.Get());  // returns at once
  EXPECT_EQ(freed, 0);
  EXPECT_EQ(t->EndWorks, 0);
  // Running is cleared on the way through EndWork, so after a raise it stays true although the
  // thread has ended. It is no proof of a live thread.
  EXPECT_TRUE(t->Running);  // EndWork was skipped
}

TEST(GlmThread, AStartThatMakesNoThreadClosesTheList) {
  Ref<TStepThread> t = New<TStepThread>();
  os::test::FailNextCreateThreads(1);
  t->Start();
  // Set back to 0 so that later tests can create threads again.
  os::test::FailNextCreateThreads(0);
  EXPECT_FALSE(t->Running);
  EXPECT_TRUE(t->EventList->IsClosed());
  int freed = 0;
  Ref<TCountedData> data = New<TCountedData>(&freed);
  t->EventList->SendEvent(1, data.Get());  // nobody would ever drain it
  EXPECT_EQ(freed, 0);
}

// ---------------------------------------------------------------------------
// TKillThread

TEST(KillThread, FreesInHandOverOrderOnItsOwnThreadThenOnTheCaller) {
  TFreeLog log;
  int freed = 0;
  Ref<TKillThread> k = TKillThread::Create();
  for (const char* name : {"A", "B", "C"}) k->Release(New<TLoggedData>(&freed, &log, name).Detach());
  k->Terminate();
  // Objects queued before Terminate are still freed before the thread ends, so all three are
  // counted here.
  k->WaitFor();
  EXPECT_EQ(freed, 3);
  // With the thread gone, Release frees at once on the calling thread, which is why the count can
  // be checked without a wait.
  k->Release(New<TLoggedData>(&freed, &log, "D").Detach());
  EXPECT_EQ(freed, 4);
  std::lock_guard<std::mutex> g(log.lock);
  EXPECT_EQ(log.order, std::vector<std::string>({"A", "B", "C", "D"}));
  const uint32_t self = os::GetCurrentThreadId();
  for (int i = 0; i < 3; ++i) EXPECT_NE(log.threads[size_t(i)], self);
  EXPECT_EQ(log.threads[3], self);
}

// A monitor whose job waits for Go; it notes whether the job had ended when
// it is disposed.
class TJobMonitor : public TActiveMonitor {
  KV_CLASS(TJobMonitor)
  Ref<TEvent> Go = New<TEvent>();
  Ref<TEvent> Freed = New<TEvent>();
  std::atomic<bool> JobEnded{false};
  bool JobEndedAtDispose = false;
  // Has to be set before the monitor is released, as Dispose writes through it unchecked.
  bool* Report = nullptr;
  void Job() {
    Go->WaitFor(kLongWaitMs);
    JobEnded = true;
  }

 protected:
  void Dispose() override {
    *Report = JobEnded;
    // Signalled after the report is written, so whoever wakes on Freed can read the result.
    Freed->SetEvent();
    TActiveMonitor::Dispose();
  }
};

TEST(KillThread, AMonitorIsFreedOnlyAfterItsJobEnded) {
  bool endedAtDispose = false;
  Ref<TKillThread> k = TKillThread::Create();
  TJobMonitor* m = New<TJobMonitor>().Detach();
  m->Report = &endedAtDispose;
  // Own references to both events, because the monitor may be gone at any time after it is
  // released.
  Ref<TEvent> go = m->Go, freedEvent = m->Freed;
  ASSERT_TRUE(m->Start(TJobMethod::Of<&TJobMonitor::Job>(m), false));
  m->Terminate();
  k->Release(m);
  // The job still waits for Go, so the monitor must not be freed yet even though it was
  // terminated.
  EXPECT_FALSE(freedEvent->WaitFor(kQuietMs));
  go->SetEvent();
  EXPECT_TRUE(freedEvent->WaitFor(kLongWaitMs));
  EXPECT_TRUE(endedAtDispose);
  k->Terminate();
  k->WaitFor();
}

class TFailingDispose : public TRefObject {
  KV_CLASS(TFailingDispose)

 protected:
  void Dispose() override { throw std::runtime_error("cannot free"); }
};

TEST(KillThread, AFailureWhileFreeingIsDroppedAndTheNextIsFreed) {
  int freed = 0;
  Ref<TKillThread> k = TKillThread::Create();
  k->Release(New<TFailingDispose>().Detach());  // kept, as a failed dispose keeps its memory
  k->Release(New<TCountedData>(&freed).Detach());
  k->Terminate();
  k->WaitFor();
  EXPECT_EQ(freed, 1);
}

TEST(KillThread, DisposeWithQueuedObjectsIsAnAssertion) {
  int freed = 0;
  TKillThread* k = New<TKillThread>().Detach();  // no job: nothing drains it
  k->Release(New<TCountedData>(&freed).Detach());
  EXPECT_THROW(Free(k), EAssertionFailed);
  // The assertion comes before any queued object is freed, so the counter stays at 0.
  EXPECT_EQ(freed, 0);
}

}  // namespace
