// The application object: creation rules, posted calls, the message loop,
// terminate, finalisation, exceptions in handlers, mouse pumping, wheel
// re-targeting and clipboard notifiers. Headless: no event source.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "foundation/app/winApplication.h"
#include "foundation/runtime/kxExceptions.h"
#include "platform/kernel/osThreads.h"
#include "tests/common/CountedData.h"
#include "tests/common/WaitHelpers.h"

namespace {

using namespace testwait;

// Messages that reached the test windows, in order: (window, message).
std::vector<std::pair<os::HWND, os::UINT>> gSeen;

// Records only user, mouse and cancel-mode messages, so those from creating or destroying a window
// do not disturb the expected lists. Everything still goes to DefWindowProc, whose answer to
// WM_CANCELMODE one test depends on.
os::LRESULT RecordingProc(os::HWND wnd, os::UINT msg, os::WPARAM wp, os::LPARAM lp) {
  if (msg >= os::WM_USER || (msg >= os::WM_MOUSEFIRST && msg <= os::WM_MOUSELAST) || msg == os::WM_CANCELMODE)
    gSeen.push_back({wnd, msg});
  return os::DefWindowProc(wnd, msg, wp, lp);
}

// A plain application without a window, for the creation rules.
class TPlainApp : public TApplication {
  KV_CLASS(TPlainApp)
  explicit TPlainApp(int* disposed = nullptr) : Disposed(disposed) {}
  // Setup is a separate step after construction, and it must run before the object is used. When
  // an application already exists, Create throws.
  static Ref<TPlainApp> Create(int* disposed = nullptr) {
    Ref<TPlainApp> app = New<TPlainApp>(disposed);
    app->Setup();
    return app;
  }
  // Counter raised by Dispose; it may be null when the test does not care, and otherwise has to
  // outlive the application.
  int* Disposed;
  bool NotifyOwner(int32_t) override { return false; }
  void Finalize() override {}
  bool Terminated() override { return TerminateRequested(); }
  String GetTitle() override { return String(); }
  void SetTitle(const String&) override {}
  void Initialize() override {}
  void Run() override {}
  void ProcessMessages() override {}
  void AddBusyItem(TObject*) override {}
  void RemoveBusyItem(TObject*) override {}

 protected:
  void Dispose() override {
    if (Disposed) ++*Disposed;
    TApplication::Dispose();
  }
};

// Creates a Windows application through the factory for each test and takes down whatever the test
// leaves behind, which may be the same application, a different one or none.
class ApplicationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gSeen.clear();
    // These are process-wide, and a test may change them, so each test starts outside modal loops
    // and without a form holding the capture.
    ModalLoopDepth = 0;
    FormCaptureWnd = nullptr;
    os::WNDCLASS wc{};
    wc.lpfnWndProc = &RecordingProc;
    wc.lpszClassName = u"AppTestWindow";
    ASSERT_NE(os::RegisterClass(&wc), 0);
    ApplicationFactory();
    App = dynamic_cast<TWinApplication*>(Application);
    ASSERT_NE(App, nullptr);
  }
  void TearDown() override {
    if (Application) {
      // Asks the current Application rather than App, since a test may have freed the object App
      // points to and put another in its place. One that Run has already finalised is not
      // finalised again.
      if (auto* app = dynamic_cast<TCustomWinApplication*>(Application); app && !app->Finalized())
        app->Finalize();
      Free(Application);
    }
    // Tests may have destroyed some windows themselves. The rest must go before their class can be
    // unregistered.
    for (os::HWND w : Windows)
      if (os::IsWindow(w)) os::DestroyWindow(w);
    os::UnregisterClass(u"AppTestWindow", nullptr);
    os::ReleaseCapture();
    os::MSG m;
    // Empties the thread's queue; a leftover message, a WM_QUIT above all, would otherwise reach
    // the loop of the next test.
    while (os::PeekMessage(&m, nullptr, 0, 0, os::PM_REMOVE)) {
    }
  }
  // Takes edges, not sizes: {200, 0, 300, 100} gives a window at x 200 that is 100 wide. The
  // window is remembered for TearDown.
  os::HWND MakeWindow(os::RECT r = {0, 0, 10, 10}, bool visible = false) {
    os::HWND w = os::CreateWindowEx(0, u"AppTestWindow", u"", visible ? os::WS_VISIBLE : 0, r.left, r.top,
                                    r.right - r.left, r.bottom - r.top, nullptr, nullptr, nullptr, nullptr);
    Windows.push_back(w);
    return w;
  }
  TWinApplication* App = nullptr;
  std::vector<os::HWND> Windows;
};

// Calls and events write to one log, so a test can compare their order across both kinds. Thread
// keeps the id of the thread that ran the latest event.
struct Calls {
  std::vector<std::string> Log;
  uint32_t Thread = 0;
  void Call(intptr_t p1, int32_t p2, TObject* data) {
    Log.push_back("call " + std::to_string(p1) + " " + std::to_string(p2) + (data ? " data" : ""));
  }
  void Event(TObject*, int32_t id, TObject*) {
    Log.push_back("event " + std::to_string(id));
    Thread = os::GetCurrentThreadId();
  }
  void Throw(TObject*, int32_t, TObject*) { throw TCommonException(u"handler failed"); }
  TCallMethod CallM() { return TCallMethod::Of<&Calls::Call>(this); }
  TEventListHandler EventM() { return TEventListHandler::Of<&Calls::Event>(this); }
};

TEST_F(ApplicationTest, TheHiddenWindowHasItsClassAndStyles) {
  os::HWND wnd = App->GetHandle();
  ASSERT_TRUE(os::IsWindow(wnd));
  EXPECT_EQ(uint32_t(os::GetWindowLongPtr(wnd, os::GWL_STYLE)), 0x06CF0000u);
  EXPECT_EQ(uint32_t(os::GetWindowLongPtr(wnd, os::GWL_EXSTYLE)), 0x80u);
  EXPECT_FALSE(os::IsWindowVisible(wnd));
  os::WNDCLASS wc{};
  ASSERT_TRUE(os::GetClassInfo(nullptr, u"TWinApplication", &wc));
  EXPECT_EQ(wc.style, 0x23u);
  App->SetTitle(u"Vesperine");
  String text;
  WndAPI->GetWindowText(text, wnd);
  EXPECT_EQ(text, u"Vesperine");
  EXPECT_GE(AppMessageId, 5120);
  // The factory keeps an existing Windows application.
  ApplicationFactory();
  EXPECT_EQ(Application, App);
}

// The attempts throw whichever class is tried, and the failed objects do not displace the
// application that was there first.
TEST_F(ApplicationTest, ASecondApplicationIsAnAssertion) {
  EXPECT_THROW(TWinApplication::Create(), EAssertionFailed);
  EXPECT_THROW(TPlainApp::Create(), EAssertionFailed);
  EXPECT_EQ(Application, App);
}

TEST_F(ApplicationTest, TheFactoryFreesAnOtherApplicationFirst) {
  // The fixture's application has to be finalised and freed first, or creating the plain one would
  // throw.
  App->Finalize();
  Free(Application);
  ASSERT_EQ(Application, nullptr);
  int disposed = 0;
  TPlainApp::Create(&disposed).Detach();  // held through Application
  ASSERT_NE(Application, nullptr);
  ApplicationFactory();
  // The factory released the only reference, so the plain application was disposed before the
  // Windows one took its place.
  EXPECT_EQ(disposed, 1);
  EXPECT_NE(dynamic_cast<TWinApplication*>(Application), nullptr);
}

TEST_F(ApplicationTest, PostedCallsRunOnlyWhileTheirHandleLives) {
  Calls c;
  int freed = 0;
  TCallHandle* kept = App->PostCall(c.CallM(), 7, -2, New<TCountedData>(&freed).Detach());
  ASSERT_NE(kept, nullptr);
  // The data of each call is handed over with Detach, so from here on the application has to free
  // it.
  TCallHandle* cancelled = App->PostCall(c.CallM(), 8, 0, New<TCountedData>(&freed).Detach());
  Free(cancelled);  // before the loop gets to it
  // Freeing the handle cancels the call but not its message: the data stays alive until the loop
  // reaches that message and releases it without calling. That is why the count is 0 here and 2
  // after ProcessMessages.
  EXPECT_EQ(freed, 0);
  App->ProcessMessages();
  EXPECT_EQ(c.Log, std::vector<std::string>{"call 7 -2 data"});
  EXPECT_EQ(freed, 2);  // each data object once
}

TEST_F(ApplicationTest, TerminateTwiceFromAWorkerPostsOneQuit) {
  Calls c;
  int32_t id = App->AddEvent(c.EventM());
  std::thread worker([&] {
    App->Send(id, nullptr);  // delivered by the loop below
    App->Terminate();
    App->Terminate();
  });
  App->Run();
  worker.join();
  EXPECT_TRUE(App->Terminated());
  EXPECT_TRUE(App->TerminateRequested());
  EXPECT_TRUE(App->QuitPosted());
  EXPECT_EQ(c.Log, std::vector<std::string>{"event " + std::to_string(id)});
  // The event was sent by the worker but handled on the thread that runs the loop.
  EXPECT_EQ(c.Thread, os::GetCurrentThreadId());
  os::MSG m;
  EXPECT_FALSE(os::PeekMessage(&m, nullptr, 0, 0, os::PM_REMOVE));  // no second WM_QUIT
  // Run finalises the application itself when it ends, so the hidden window is gone by now.
  EXPECT_TRUE(App->Finalized());
  EXPECT_EQ(App->GetHandle(), nullptr);
}

TEST_F(ApplicationTest, AQuitTakenByProcessMessagesEndsRunAtItsNextTurn) {
  Calls c;
  App->AddHandler(TApplication::kLoopEndedEventId, c.EventM());
  App->Terminate();
  // This takes the WM_QUIT out of the queue, so Run will not find one and has to go by the
  // Terminated flag.
  App->ProcessMessages();
  EXPECT_TRUE(App->Terminated());
  // Without a message waiting, Run could block before it looks at the flag. It handles this call,
  // sees the flag, then raises the loop-ended event, whose id is 0, as the last entry in the log.
  App->PostCall(c.CallM(), 1, 1, nullptr);  // something for Run's one turn
  App->Run();
  EXPECT_EQ(c.Log, (std::vector<std::string>{"call 1 1", "event 0"}));
}

TEST_F(ApplicationTest, AfterRunPostsFreeTheirDataAndSendsAreNotDelivered) {
  Calls c;
  int32_t id = App->AddEvent(c.EventM());
  App->Terminate();
  App->Run();
  int freed = 0;
  App->Post(id, New<TCountedData>(&freed).Detach());
  // No loop will deliver the event any more, so Post frees its data on the spot. PostCall does the
  // same and returns null instead of a handle.
  EXPECT_EQ(freed, 1);
  EXPECT_EQ(App->PostCall(c.CallM(), 0, 0, New<TCountedData>(&freed).Detach()), nullptr);
  EXPECT_EQ(freed, 2);
  // That join returns also shows that Send does not wait for a loop that has ended.
  std::thread([&] { App->Send(id, nullptr); }).join();
  EXPECT_TRUE(c.Log.empty());
}

// Catches the check in Dispose, then finalises and disposes properly.
class TProbeApp : public TWinApplication {
  KV_CLASS(TProbeApp)
  String* Caught = nullptr;
  // Runs the creation steps by hand, because the test needs this subclass instead of the class the
  // factory makes.
  void Start() {
    Setup();
    Initialize();
  }

 protected:
  void Dispose() override {
    try {
      TWinApplication::Dispose();
    } catch (const EAssertionFailed& e) {
      *Caught = e.Message();
      // The exception is kept from leaving Dispose. Once finalised, the second call passes the
      // check and completes the release.
      Finalize();
      TWinApplication::Dispose();
    }
  }
};

TEST_F(ApplicationTest, DisposingWithoutFinalizeIsAnAssertion) {
  App->Finalize();
  Free(Application);
  String caught;
  Ref<TProbeApp> probe = New<TProbeApp>();
  // Must be set before the application is freed, as Dispose writes the message through it.
  probe->Caught = &caught;
  probe->Start();
  // Gives up the local reference, so that the Free below releases the last one and Dispose runs.
  probe.Detach();
  Free(Application);
  EXPECT_EQ(caught, u"Application MUST be finalesed before destroy!");
  EXPECT_EQ(Application, nullptr);
}

TEST_F(ApplicationTest, AThrowingHandlerIsReportedAndTheLoopGoesOn) {
  Calls c;
  int32_t bad = App->AddEvent(TEventListHandler::Of<&Calls::Throw>(&c));
  os::HWND holder = MakeWindow();
  // The error handling cancels the mode of the window that holds the capture, so one must hold it
  // for the message to be seen.
  os::SetCapture(holder);
  App->Post(bad, nullptr);
  // Queued behind the failing event: it runs only if the loop survives the exception.
  App->PostCall(c.CallM(), 3, 0, nullptr);
  ::testing::internal::CaptureStderr();
  App->ProcessMessages();
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(c.Log, std::vector<std::string>{"call 3 0"});
  // One line break means one report for one exception.
  ASSERT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  EXPECT_NE(err.find("handler failed"), std::string::npos);
  ASSERT_EQ(gSeen.size(), 1u);
  EXPECT_EQ(gSeen[0], std::make_pair(holder, os::WM_CANCELMODE));
  EXPECT_EQ(os::GetCapture(), nullptr);  // the default handling released it
}

TEST_F(ApplicationTest, PostedEventsPumpMouseMessagesOutsideModalLoops) {
  Calls c;
  int32_t id = App->AddEvent(c.EventM());
  os::HWND target = MakeWindow();
  // The button message is posted last. At depth 0, handling the event pumps waiting mouse messages
  // first, so the button overtakes WM_USER + 7; at depth 1 nothing is pumped and the posting order
  // stays.
  struct Case {
    int32_t Depth;
    std::vector<os::UINT> Order;
  };
  for (const Case& k : {Case{0, {os::WM_LBUTTONDOWN, os::WM_USER + 7}}, Case{1, {os::WM_USER + 7, os::WM_LBUTTONDOWN}}}) {
    gSeen.clear();
    ModalLoopDepth = k.Depth;
    App->Post(id, nullptr);
    os::PostMessage(target, os::WM_USER + 7, 0, 0);
    os::PostMessage(target, os::WM_LBUTTONDOWN, 0, 0);
    App->ProcessMessages();
    std::vector<os::UINT> order;
    for (auto& s : gSeen) order.push_back(s.second);
    EXPECT_EQ(order, k.Order) << "depth " << k.Depth;
  }
  // A capture held outside the forms also keeps mouse messages queued.
  ModalLoopDepth = 0;
  // FormCaptureWnd is still null from SetUp, so this capture does not count as one of the forms'
  // own, and the posting order holds even at depth 0.
  os::SetCapture(target);
  gSeen.clear();
  App->Post(id, nullptr);
  os::PostMessage(target, os::WM_USER + 7, 0, 0);
  os::PostMessage(target, os::WM_LBUTTONDOWN, 0, 0);
  App->ProcessMessages();
  ASSERT_EQ(gSeen.size(), 2u);
  EXPECT_EQ(gSeen[0].second, os::WM_USER + 7);
}

TEST_F(ApplicationTest, AWheelGoesToTheWindowUnderItsPoint) {
  os::HWND focused = MakeWindow({0, 0, 100, 100}, true);
  os::HWND other = MakeWindow({200, 0, 300, 100}, true);
  // Packs a point as mouse messages do, x in the low word and y in the high one: (250, 50) gives
  // 50 * 65536 + 250 = 3277050. The casts to 16 bits keep a negative x from spilling into y.
  auto wheelAt = [](int x, int y) { return os::LPARAM((uint32_t(uint16_t(y)) << 16) | uint16_t(x)); };
  // Both wheels are posted to the focused window. x 250 lies within the other window's 200 to 300,
  // so that one gets it; x 150 falls in the gap between the two, so the message stays where it was
  // sent.
  os::PostMessage(focused, os::WM_MOUSEWHEEL, 120 << 16, wheelAt(250, 50));
  os::PostMessage(focused, os::WM_MOUSEWHEEL, 120 << 16, wheelAt(150, 50));  // over no window of ours
  App->ProcessMessages();
  ASSERT_EQ(gSeen.size(), 2u);
  EXPECT_EQ(gSeen[0], std::make_pair(other, os::WM_MOUSEWHEEL));
  EXPECT_EQ(gSeen[1], std::make_pair(focused, os::WM_MOUSEWHEEL));
}

TEST_F(ApplicationTest, ClipboardNotifiersHearChangesOldestFirst) {
  std::vector<int> order;
  struct Listener {
    std::vector<int>* Order;
    int Tag;
    void Changed(TClipbrdNotifier*) { Order->push_back(Tag); }
  } first{&order, 1}, second{&order, 2};
  // Start-up may already have linked the process-wide clipboard's notifier.
  TClipbrdNotifier* const before = ClipbrdNotifiers();
  Ref<TClipbrdNotifier> a = TClipbrdNotifier::Create();
  a->OnChange = TClipbrdNotify::Of<&Listener::Changed>(&first);
  Ref<TClipbrdNotifier> b = TClipbrdNotifier::Create();
  b->OnChange = TClipbrdNotify::Of<&Listener::Changed>(&second);
  os::ClipboardChanged();
  App->ProcessMessages();
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
  // Released notifiers leave the chain; the last one gone, the window
  // stops listening.
  a = nullptr;
  b = nullptr;
  // The chain is back to its earlier head, so both notifiers unlinked themselves on release.
  EXPECT_EQ(ClipbrdNotifiers(), before);
  // With an earlier notifier still linked the window goes on listening, and the check for an empty
  // queue would not hold.
  if (before) return;
  os::ClipboardChanged();
  os::MSG m;
  EXPECT_FALSE(os::PeekMessage(&m, nullptr, 0, 0, os::PM_NOREMOVE));
}

TEST_F(ApplicationTest, BusyItemsMustBeRegisteredToBeRemoved) {
  TObject item;
  App->AddBusyItem(&item);
  App->RemoveBusyItem(&item);
  // The first removal took the item off the list, so a second one finds nothing and asserts.
  EXPECT_THROW(App->RemoveBusyItem(&item), EAssertionFailed);
}

}  // namespace
