// The application postman: delivery order and brackets, boxes sharing the
// event id, refused posts and who frees their data, sends from a worker and
// on the UI thread, the assertions of disposal, and the desktop hook chain.
// Headless: a fresh application per test, no event source.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "foundation/app/winApplication.h"
#include "foundation/lists/kvLists.h"
#include "platform/kernel/osThreads.h"
#include "platform/window/osSession.h"
#include "platform/window/osWindow.h"
#include "tests/common/AppTestUtils.h"
#include "tests/common/CountedData.h"
#include "tests/common/PrivateBus.h"
#include "tests/common/TempFolder.h"
#include "tests/common/WaitHelpers.h"
#include "tests/ui/AssertionText.h"
#include "ui/frames/kvAppPostman.h"
#include "ui/frames/winDesktops.h"

namespace {

// Payload for a post: Value tells the trace which post arrived. The tests create it with New and
// pass Detach() to the box, so the caller keeps no reference and the data is the postman's to
// release, whether the post is taken or refused.
class TNumber : public TRefObject {
  KV_CLASS(TNumber)
  explicit TNumber(int32_t AValue) : Value(AValue) {}
  int32_t Value;
};

// What the UI thread saw, in order: "0" and "1" for the notifier's phases,
// "box:<message id>:<number>" for deliveries.
struct TTrace {
  std::vector<std::string> Log;
  uint32_t HandlerThread = 0;
  bool Throw = false;
  // The cast gives null both for null data and for data of another class, and both are logged as
  // "-": a TCountedData posted with id 4 to box a becomes "a:4:-". The entry is written before the
  // throw, so a failing handler still shows up in the log.
  void Deliver(const char* Box, int32_t MessageId, TObject*& Data) {
    auto* n = dynamic_cast<TNumber*>(Data);
    Log.push_back(std::string(Box) + ":" + std::to_string(MessageId) + ":" + (n ? std::to_string(n->Value) : "-"));
    HandlerThread = os::GetCurrentThreadId();
    if (Throw) throw TCommonException(u"handler failed");
  }
  void BoxA(int32_t Id, TObject*& Data) { Deliver("a", Id, Data); }
  void BoxB(int32_t Id, TObject*& Data) { Deliver("b", Id, Data); }
  void Phase(int32_t Phase, int32_t, TObject*) { Log.push_back(std::to_string(Phase)); }
  TPostHandler A() { return TPostHandler::Of<&TTrace::BoxA>(this); }
  TPostHandler B() { return TPostHandler::Of<&TTrace::BoxB>(this); }
  TNotifyCallback Notifier() { return TNotifyCallback::Of<&TTrace::Phase>(this); }
};

class AppPostmanTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ApplicationFactory();
    App = dynamic_cast<TWinApplication*>(Application);
    ASSERT_NE(App, nullptr);
    Postman = TAppPostman::Create();
  }
  // Postman is a fixture member, so its reference is dropped after TearDown, when the application
  // is already gone.
  void TearDown() override {
    apptest::FreeApplication();
  }
  // Runs the UI thread's queue until Done holds.
  template <class Cond>
  void PumpUntil(Cond Done) {
    while (!Done()) App->ProcessMessages();
  }
  // Plain alias of the global Application, not an owner. A test that replaces the application has
  // to fetch it again.
  TWinApplication* App = nullptr;
  Ref<TAppPostman> Postman;
};

TEST_F(AppPostmanTest, AWorkersPostsArriveInOrderEachInsideABracket) {
  TTrace t;
  Ref<TAppPostBox> box = Postman->OpenPostBox(t.A());
  Ref<TPostmanEventNotifier> n = TPostmanEventNotifier::Create(Postman.Get(), t.Notifier());
  std::atomic<int> refused{0};
  std::thread worker([&] {
    for (int i = 0; i < 1000; ++i)
      if (!box->Post(7, New<TNumber>(i).Detach())) ++refused;
  });
  // Joining before the queue is pumped also shows that Post does not wait for the UI thread; if it
  // did, this join would hang.
  worker.join();
  EXPECT_EQ(refused.load(), 0);
  // Three log entries per post: opening phase, delivery, closing phase. Item i fills indexes 3i to
  // 3i+2, so item 2 is "0" at 6, "a:7:2" at 7 and "1" at 8. The exact count is asserted before the
  // loop indexes the log.
  PumpUntil([&] { return t.Log.size() >= 3000; });
  ASSERT_EQ(t.Log.size(), 3000u);
  for (int i = 0; i < 1000; ++i) {
    EXPECT_EQ(t.Log[size_t(3 * i)], "0");
    EXPECT_EQ(t.Log[size_t(3 * i + 1)], "a:7:" + std::to_string(i));
    EXPECT_EQ(t.Log[size_t(3 * i + 2)], "1");
  }
  EXPECT_EQ(t.HandlerThread, os::GetCurrentThreadId());
  EXPECT_EQ(Postman->Pending->Count(), 0);
}

TEST_F(AppPostmanTest, TwoBoxesShareTheEventIdAndKeepTheirHandlers) {
  TTrace t;
  Ref<TAppPostBox> a = Postman->OpenPostBox(t.A());
  Ref<TAppPostBox> b = Postman->OpenPostBox(t.B());
  EXPECT_TRUE(a->Post(1, New<TNumber>(10).Detach()));
  // Read after the first post, so that the check below proves the second box's post reused the id
  // instead of replacing it.
  const int32_t id = Postman->EventId;
  EXPECT_NE(id, 0);
  EXPECT_TRUE(b->Post(2, New<TNumber>(20).Detach()));
  EXPECT_EQ(Postman->EventId, id);
  EXPECT_TRUE(a->Post(3, New<TNumber>(30).Detach()));
  PumpUntil([&] { return t.Log.size() >= 3; });
  EXPECT_EQ(t.Log, (std::vector<std::string>{"a:1:10", "b:2:20", "a:3:30"}));
}

// The box and its postman outlive the first application. The new event id is checked through its
// effect: the same box's second post reaches the handler through the new application's queue.
TEST_F(AppPostmanTest, ANewApplicationGetsItsOwnEventId) {
  TTrace t;
  Ref<TAppPostBox> box = Postman->OpenPostBox(t.A());
  EXPECT_TRUE(box->Post(1, nullptr));
  PumpUntil([&] { return t.Log.size() >= 1; });
  App->Finalize();
  Free(Application);
  ApplicationFactory();
  // The old App pointer dangles once the application is freed, and PumpUntil goes through App.
  App = dynamic_cast<TWinApplication*>(Application);
  EXPECT_TRUE(box->Post(2, nullptr));
  PumpUntil([&] { return t.Log.size() >= 2; });
  EXPECT_EQ(t.Log, (std::vector<std::string>{"a:1:-", "a:2:-"}));
}

TEST_F(AppPostmanTest, ARaisingHandlerStillClosesTheBracket) {
  TTrace t;
  t.Throw = true;
  Ref<TAppPostBox> box = Postman->OpenPostBox(t.A());
  Ref<TPostmanEventNotifier> n = TPostmanEventNotifier::Create(Postman.Get(), t.Notifier());
  int freed = 0;
  EXPECT_TRUE(box->Post(4, New<TCountedData>(&freed).Detach()));
  ::testing::internal::CaptureStderr();
  // Waits for the release rather than for the log entry, which is written before the throw and so
  // would not show that the item was freed. The exception must not leave ProcessMessages, or the
  // test would end here.
  PumpUntil([&] { return freed == 1; });
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(t.Log, (std::vector<std::string>{"0", "a:4:-", "1"}));
}

// Monitor without a worker: Setup(false) leaves Execute unused, and posts made through its PostBox
// come back to HandleMessage, which logs them under "m".
class TTestPostMonitor : public TAppPostMonitor {
  KV_CLASS(TTestPostMonitor)
  static Ref<TTestPostMonitor> Create(TTrace* Trace) {
    Ref<TTestPostMonitor> m = New<TTestPostMonitor>();
    m->Trace = Trace;
    m->Setup(false);
    return m;
  }
  // Not owned. The tests declare the trace before the monitor, so it is destroyed after it.
  TTrace* Trace = nullptr;
  void HandleMessage(int32_t MessageId, TObject*& Data) override { Trace->Deliver("m", MessageId, Data); }
  void Execute() override {}
};

TEST_F(AppPostmanTest, AfterAMonitorTerminatesItsPostsAreRefusedAndFreed) {
  TTrace t;
  Ref<TTestPostMonitor> m = TTestPostMonitor::Create(&t);
  EXPECT_TRUE(m->PostBox->Post(1, New<TNumber>(1).Detach()));
  PumpUntil([&] { return t.Log.size() >= 1; });
  m->Terminate();
  EXPECT_TRUE(m->Terminated());
  int freed = 0;
  EXPECT_FALSE(m->PostBox->Post(2, New<TCountedData>(&freed).Detach()));
  // The refusing Post has already freed the data, before any pumping. The ProcessMessages that
  // follows shows that nothing was queued either.
  EXPECT_EQ(freed, 1);
  App->ProcessMessages();
  EXPECT_EQ(t.Log, (std::vector<std::string>{"m:1:1"}));
}

// A worker job that posts Count numbers through its own box.
class TCountingMonitor : public TTestPostMonitor {
  KV_CLASS(TCountingMonitor)
  static Ref<TCountingMonitor> Create(TTrace* Trace) {
    Ref<TCountingMonitor> m = New<TCountingMonitor>();
    m->Trace = Trace;
    // Setup(true) is what gets Execute running; the test makes no Start call before the posts
    // arrive.
    m->Setup(true);
    return m;
  }
  void Execute() override {
    for (int i = 0; i < 3; ++i) PostBox->Post(9, New<TNumber>(i).Detach());
  }
};

TEST_F(AppPostmanTest, AMonitorsWorkerPostsToTheUiThread) {
  TTrace t;
  Ref<TCountingMonitor> m = TCountingMonitor::Create(&t);
  // All three deliveries are awaited before Terminate, because a terminated monitor's box refuses
  // posts and a late number would be lost.
  PumpUntil([&] { return t.Log.size() >= 3; });
  m->Terminate();
  m->WaitFor();
  EXPECT_EQ(t.Log, (std::vector<std::string>{"m:9:0", "m:9:1", "m:9:2"}));
  EXPECT_FALSE(m->Start());  // one job in a monitor's life
}

TEST_F(AppPostmanTest, AnItemQueuedForAClosedBoxIsOnlyReleased) {
  TTrace t;
  Ref<TAppPostBox> box = Postman->OpenPostBox(t.A());
  int freed = 0;
  EXPECT_TRUE(box->Post(1, New<TCountedData>(&freed).Detach()));
  // The post was accepted while the box was open, so its item is still queued at this point.
  // Closing takes away the handler but not the duty to free the data.
  box->Close();
  // The release is the condition because a closed box leaves no log entry to wait for.
  PumpUntil([&] { return freed == 1; });
  EXPECT_TRUE(t.Log.empty());
  // A send through the closed box is delivered and marked handled, with
  // nobody to call.
  EXPECT_TRUE(box->DoSend(2, New<TCountedData>(&freed).Detach()));
  EXPECT_EQ(freed, 2);
  EXPECT_TRUE(t.Log.empty());
}

TEST_F(AppPostmanTest, SendDeliversAtOnceOnTheUiThreadAndWaitsFromAWorker) {
  TTrace t;
  Ref<TAppPostBox> box = Postman->OpenPostBox(t.A());
  int freed = 0;
  EXPECT_TRUE(box->DoSend(5, New<TCountedData>(&freed).Detach()));
  // Nothing has pumped the queue since DoSend, so the handler ran inside the call, and the data
  // was freed before it returned.
  EXPECT_EQ(t.Log, (std::vector<std::string>{"a:5:-"}));
  EXPECT_EQ(freed, 1);

  std::atomic<bool> done{false};
  std::atomic<bool> answer{false};
  std::atomic<int> freedAtReturn{-1};
  std::thread worker([&] {
    answer = box->DoSend(6, New<TNumber>(66).Detach());
    done = true;
  });
  // The worker's DoSend needs the UI thread to deliver, so the queue is pumped until it returns.
  // Joining first would block both threads, unlike in the test with plain posts.
  PumpUntil([&] { return done.load(); });
  worker.join();
  EXPECT_TRUE(answer.load());
  EXPECT_EQ(t.Log.back(), "a:6:66");
  EXPECT_EQ(t.HandlerThread, os::GetCurrentThreadId());
  (void)freedAtReturn;
}

TEST_F(AppPostmanTest, OnceTheApplicationIsTerminatedPostAndSendAnswerFalse) {
  TTrace t;
  Ref<TAppPostBox> box = Postman->OpenPostBox(t.A());
  App->Terminate();
  App->ProcessMessages();  // the loop takes the quit
  ASSERT_TRUE(App->Terminated());
  int freed = 0;
  // Both refusals free their data at once, taking freed from 0 to 1 and then to 2, and leave
  // nothing in Pending.
  EXPECT_FALSE(box->Post(1, New<TCountedData>(&freed).Detach()));
  EXPECT_EQ(freed, 1);
  EXPECT_FALSE(box->DoSend(2, New<TCountedData>(&freed).Detach()));
  EXPECT_EQ(freed, 2);
  EXPECT_EQ(Postman->Pending->Count(), 0);
  EXPECT_TRUE(t.Log.empty());
}

class TPendingProbe : public TAppPostman {
  KV_CLASS(TPendingProbe)
  String* Caught = nullptr;

 protected:
  // Catches the assertion inside the disposal, so that it does not escape from the release of the
  // last reference, and keeps its text for the test. Caught must be set before that release.
  void Dispose() override {
    try {
      TAppPostman::Dispose();
    } catch (const EAssertionFailed& e) {
      *Caught = e.Message();
    }
  }
};

TEST_F(AppPostmanTest, DisposingWithAPendingItemIsAnAssertion) {
  String caught;
  Ref<TPendingProbe> probe = New<TPendingProbe>();
  probe->Caught = &caught;
  // The list is filled by hand, with no box or event involved, so no delivery can empty it before
  // the disposal.
  probe->Pending = New<TList>().Detach();
  Ref<TNumber> stray = New<TNumber>(1);
  probe->Pending->Add(stray.Get());
  // Drops the last reference, which runs Dispose and fills caught. The message carries the probe's
  // own class name, not that of the base whose Dispose raised it.
  probe = nullptr;
  EXPECT_EQ(caught, u"Invalid Messages List at TPendingProbe.Dispose");
}

TEST_F(AppPostmanTest, NotifierAssertions) {
  TTrace t;
  Ref<TPostmanEventNotifier> n = TPostmanEventNotifier::Create(Postman.Get(), t.Notifier());
  n->Unlink();
  // The first Unlink took the notifier off the postman's list, so a second one finds nothing to
  // remove and asserts.
  EXPECT_EQ(AssertionMessage([&] { n->Unlink(); }), u"AppPostman: Notifier not found");
  EXPECT_EQ(AssertionMessage([&] { TPostmanEventNotifier::Create(nullptr); }), u"");
}

TEST_F(AppPostmanTest, TheProcessWidePostmanExists) { EXPECT_NE(AppPostman, nullptr); }

// Both hooks share one counter, so a single desktop change heard by two hooks adds 2.
struct THookCounter {
  int Calls = 0;
  void Changed(TDesktopChangeHook*) { ++Calls; }
};

// The desktop comes back (logind's session unlocked, on a private bus
// standing for the system bus): every hook hears it on the UI thread, the
// newest first; once removed, the platform hook is silent.
TEST_F(AppPostmanTest, DesktopHooksAreChainedAndHearTheUnlock) {
  testbus::PrivateBus bus;
  ASSERT_FALSE(bus.Address().empty()) << "dbus-daemon did not start";
  // Set before the hooks are created and the window registers, so that the session watcher looks
  // for the system bus at the private address.
  testfs::ScopedEnv system("DBUS_SYSTEM_BUS_ADDRESS", bus.Address().c_str());
  testbus::FakeLogind logind(bus.Address(), true, true);
  ASSERT_TRUE(logind.Ok());
  RemoveDesktopHook();
  THookCounter c;
  Ref<TDesktopChangeHook> h1 = TDesktopChangeHook::Create(TDesktopChangeEvent::Of<&THookCounter::Changed>(&c));
  Ref<TDesktopChangeHook> h2 = TDesktopChangeHook::Create(TDesktopChangeEvent::Of<&THookCounter::Changed>(&c));
  // A new hook goes to the head of the chain: after h1 and h2 the order is h2, then h1.
  EXPECT_EQ(FirstDesktopChangeHook(), h2.Get());
  EXPECT_EQ(h2->Next, h1.Get());
  EXPECT_TRUE(DesktopHookInstalled());
  // The application window follows the same watcher: the lock it hears
  // tells that the watcher has read the state.
  const os::HWND w = App->GetHandle();
  ASSERT_TRUE(os::WTSRegisterSessionNotification(w, os::NOTIFY_FOR_THIS_SESSION));
  // Polls the window's queue for session changes alone. A message with another state is removed
  // and dropped, and polling goes on until the wanted one comes or the wait gives up.
  auto heard = [&](os::WPARAM state) {
    return testwait::Eventually([&] {
      os::MSG m;
      return os::PeekMessage(&m, w, os::WM_WTSSESSION_CHANGE, os::WM_WTSSESSION_CHANGE, os::PM_REMOVE) &&
             m.wParam == state;
    });
  };
  ASSERT_TRUE(heard(os::WTS_SESSION_LOCK));
  // The lock has been seen by now, and it must not count as the desktop coming back.
  EXPECT_EQ(c.Calls, 0);
  logind.SetLocked(false, false);
  EXPECT_TRUE(testwait::Eventually([&] {
    // The hooks are called from the UI thread's queue, so each poll has to pump it.
    App->ProcessMessages();
    return c.Calls >= 2;
  }));
  // The wait accepts 2 or more; this pins it to one call per hook.
  EXPECT_EQ(c.Calls, 2);
  // Releasing a hook unlinks it, so the head moves back to h1 and then to null.
  h2 = nullptr;
  EXPECT_EQ(FirstDesktopChangeHook(), h1.Get());
  h1 = nullptr;
  EXPECT_EQ(FirstDesktopChangeHook(), nullptr);
  RemoveDesktopHook();
  EXPECT_FALSE(DesktopHookInstalled());
  EXPECT_TRUE(os::WTSUnRegisterSessionNotification(w));
}

}  // namespace
