// The window and message core without a display: table windows, classes,
// queues, capture, hit-testing, message boxes and clipboard listeners.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/kernel/osKernel.h"
#include "platform/kernel/osThreads.h"
#include "platform/window/osKeyPress.h"
#include "platform/window/osWindow.h"
#include "tests/common/WaitHelpers.h"

namespace {

using namespace testwait;

// Every message a recording procedure saw: (window, message).
struct Seen {
  // The handle is kept as a plain value for comparing, so an entry stays useful after its window
  // is destroyed; the failed-creation test relies on that.
  os::HWND wnd;
  os::UINT msg;
};
// Shared by the whole file and unlocked: RecordingProc fills it on the thread that runs the test.
// SetUp empties it, and tests clear it again just before the step whose messages they want to see.
std::vector<Seen> gSeen;
// What RecordingProc answers to WM_CREATE: 0 lets creation go on, -1 makes CreateWindowEx fail. It
// must be set before Make, because the message arrives inside that call.
os::LRESULT gCreateAnswer = 0;

// Logs first and handles second, so the log keeps arrival order even when the default handling
// sends further messages: a WM_CLOSE entry comes before the WM_DESTROY it leads to.
os::LRESULT RecordingProc(os::HWND wnd, os::UINT msg, os::WPARAM wp, os::LPARAM lp) {
  gSeen.push_back({wnd, msg});
  if (msg == os::WM_CREATE) return gCreateAnswer;
  return os::DefWindowProc(wnd, msg, wp, lp);
}

// Parents, children and siblings share one log, so it is filtered by handle here; the order of
// arrival is kept, which lets tests compare whole sequences.
std::vector<os::UINT> MessagesOf(os::HWND wnd) {
  std::vector<os::UINT> r;
  for (const Seen& s : gSeen)
    if (s.wnd == wnd) r.push_back(s.msg);
  return r;
}

// Registers a recording class under a name unique to the test.
class WindowCore : public ::testing::Test {
 protected:
  void SetUp() override {
    gSeen.clear();
    gCreateAnswer = 0;
    className = u"RecordingClass";
    os::WNDCLASS wc{};
    wc.lpfnWndProc = &RecordingProc;
    wc.lpszClassName = className.c_str();
    // A failed assertion in SetUp makes googletest skip the test body, so no test runs without its
    // class.
    ASSERT_NE(os::RegisterClass(&wc), 0);
  }
  // The order matters: a class that still has windows refuses to be unregistered, so the windows
  // go first. Draining the queue last keeps leftover messages from reaching the next test on this
  // thread.
  void TearDown() override {
    // The list may hold null from a failed creation, and handles already destroyed by the test or
    // along with a parent or owner, hence the IsWindow check.
    for (os::HWND w : made)
      if (os::IsWindow(w)) os::DestroyWindow(w);
    os::UnregisterClass(className.c_str(), nullptr);
    os::MSG m;
    while (os::PeekMessage(&m, nullptr, 0, 0, os::PM_REMOVE)) {
    }
  }
  // Takes a rectangle by its edges and passes on position and size: {50, 50, 150, 150} becomes a
  // 100 by 100 window at (50, 50). The result is recorded for TearDown even when it is null, so
  // callers check it themselves where it matters.
  os::HWND Make(os::DWORD style = 0, os::HWND parent = nullptr, os::RECT r = {0, 0, 10, 10}) {
    os::HWND w = os::CreateWindowEx(0, className.c_str(), u"title", style, r.left, r.top, r.right - r.left,
                                    r.bottom - r.top, parent, nullptr, nullptr, nullptr);
    made.push_back(w);
    return w;
  }
  // TearDown unregisters by this name, so a test that registers the class again has to leave the
  // matching name here.
  std::u16string className;
  std::vector<os::HWND> made;
};

TEST_F(WindowCore, CreationMessagesArriveInsideTheCall) {
  os::HWND top = Make();
  ASSERT_NE(top, nullptr);
  // No message loop has run yet, so whatever is in the log was sent during CreateWindowEx and not
  // queued.
  EXPECT_EQ(MessagesOf(top), (std::vector<os::UINT>{os::WM_GETMINMAXINFO, os::WM_NCCREATE, os::WM_NCCALCSIZE,
                                                    os::WM_CREATE, os::WM_SIZE, os::WM_MOVE}));
  gSeen.clear();
  os::HWND child = Make(os::WS_CHILD, top);
  ASSERT_NE(child, nullptr);
  // A child gets no WM_GETMINMAXINFO.
  EXPECT_EQ(MessagesOf(child), (std::vector<os::UINT>{os::WM_NCCREATE, os::WM_NCCALCSIZE, os::WM_CREATE,
                                                      os::WM_SIZE, os::WM_MOVE}));
  char16_t text[16];
  // The answer counts the characters copied without the terminator: 5 for "title".
  EXPECT_EQ(os::GetWindowText(top, text, 16), 5);
  EXPECT_EQ(std::u16string(text), u"title");
}

TEST_F(WindowCore, CreateAnsweringMinusOneFailsAndDestroys) {
  gCreateAnswer = -1;
  os::HWND w = Make();
  EXPECT_EQ(w, nullptr);
  ASSERT_FALSE(gSeen.empty());
  // The call returned null, so the handle has to come from the log. SetUp emptied it and only one
  // window was created since, so the first entry belongs to that window.
  os::HWND made = gSeen.front().wnd;
  EXPECT_FALSE(os::IsWindow(made));
  auto msgs = MessagesOf(made);
  // Guards the index below: with fewer than two entries the unsigned size() - 2 would wrap around.
  ASSERT_GE(msgs.size(), 2u);
  EXPECT_EQ(msgs[msgs.size() - 2], os::WM_DESTROY);
  EXPECT_EQ(msgs.back(), os::WM_NCDESTROY);
}

TEST_F(WindowCore, DestroyOrdersParentFirstThenChildrenFirst) {
  os::HWND parent = Make();
  os::HWND a = Make(os::WS_CHILD, parent);
  os::HWND b = Make(os::WS_CHILD, parent);
  gSeen.clear();
  ASSERT_TRUE(os::DestroyWindow(parent));
  // Only the two destruction messages are compared, so anything else sent on the way does not
  // shift the indexes.
  std::vector<Seen> order;
  for (const Seen& s : gSeen)
    if (s.msg == os::WM_DESTROY || s.msg == os::WM_NCDESTROY) order.push_back(s);
  // Three windows with two messages each make six. Entries 0 to 2 are the WM_DESTROY round,
  // starting with the parent; entries 3 to 5 are the WM_NCDESTROY round, ending with it.
  ASSERT_EQ(order.size(), 6u);
  EXPECT_EQ(order[0].wnd, parent);
  EXPECT_EQ(order[0].msg, os::WM_DESTROY);
  EXPECT_EQ(order[1].msg, os::WM_DESTROY);
  EXPECT_EQ(order[2].msg, os::WM_DESTROY);
  EXPECT_EQ(order[5].wnd, parent);
  EXPECT_EQ(order[5].msg, os::WM_NCDESTROY);
  // Either child may come first: the order between siblings is left open on purpose of the check,
  // only their place before the parent is fixed.
  EXPECT_TRUE((order[3].wnd == a || order[3].wnd == b) && order[3].msg == os::WM_NCDESTROY);
  for (os::HWND w : {parent, a, b}) EXPECT_FALSE(os::IsWindow(w));
  // A stale handle stays dead: the error says so, posts to it fail.
  EXPECT_FALSE(os::PostMessage(a, os::WM_USER, 0, 0));
  EXPECT_EQ(os::GetLastError(), os::ERROR_INVALID_WINDOW_HANDLE);
  // A new window never answers to an old handle.
  os::HWND again = Make();
  EXPECT_NE(again, parent);
  EXPECT_NE(again, a);
  EXPECT_NE(again, b);
}

TEST_F(WindowCore, DestroyDropsQueuedMessagesAndOwnedWindows) {
  os::HWND owner = Make();
  // With WS_POPUP the parent argument names an owner and not a parent, yet destroying the owner
  // still takes this window along.
  os::HWND owned = Make(os::WS_POPUP, owner);
  EXPECT_EQ(os::GetWindow(owned, os::GW_OWNER), owner);
  EXPECT_EQ(os::GetParent(owned), owner);  // a popup's parent is its owner
  ASSERT_TRUE(os::PostMessage(owner, os::WM_USER + 1, 0, 0));
  ASSERT_TRUE(os::DestroyWindow(owner));
  EXPECT_FALSE(os::IsWindow(owned));
  os::MSG m;
  // A null window filter looks at the thread's whole queue, so an empty answer shows that the
  // message posted to the owner went away with it.
  EXPECT_FALSE(os::PeekMessage(&m, nullptr, 0, 0, os::PM_REMOVE));
}

TEST_F(WindowCore, ClassesRefuseDuplicatesAndBusyUnregistration) {
  os::WNDCLASS wc{};
  wc.lpfnWndProc = &RecordingProc;
  std::u16string lower = className;
  // Lowers only A to Z by adding 32, so 'R' (82) becomes 'r' (114) and the name turns into
  // "recordingclass".
  for (auto& ch : lower)
    if (ch >= u'A' && ch <= u'Z') ch = char16_t(ch + 32);
  wc.lpszClassName = lower.c_str();  // names compare ignoring case
  EXPECT_EQ(os::RegisterClass(&wc), 0);
  EXPECT_EQ(os::GetLastError(), os::ERROR_CLASS_ALREADY_EXISTS);
  os::HWND w = Make();
  // One live window is enough to block this; the same call succeeds below once the window is
  // destroyed.
  EXPECT_FALSE(os::UnregisterClass(className.c_str(), nullptr));
  EXPECT_EQ(os::GetLastError(), os::ERROR_CLASS_HAS_WINDOWS);
  os::DestroyWindow(w);
  EXPECT_TRUE(os::UnregisterClass(className.c_str(), nullptr));
  EXPECT_FALSE(os::UnregisterClass(className.c_str(), nullptr));
  EXPECT_EQ(os::GetLastError(), os::ERROR_CLASS_DOES_NOT_EXIST);
  EXPECT_EQ(os::CreateWindowEx(0, className.c_str(), u"", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr),
            nullptr);
  ASSERT_NE(os::RegisterClass(&wc), 0);  // for TearDown
  className = lower;
}

TEST_F(WindowCore, PredefinedStaticKeepsItsFont) {
  os::WNDCLASS wc{};
  // Fetches the predefined class's procedure for the direct call at the end. The lower-case name
  // here and the upper-case one at creation reach the same class.
  ASSERT_TRUE(os::GetClassInfo(nullptr, u"static", &wc));
  os::HWND parent = Make();
  os::HWND label = os::CreateWindowEx(0, u"STATIC", u"", os::WS_CHILD, 0, 0, 5, 5, parent, nullptr, nullptr,
                                      nullptr);
  ASSERT_NE(label, nullptr);
  EXPECT_EQ(os::SendMessage(label, os::WM_GETFONT, 0, 0), 0);
  // The number only marks the font: the control hands back what it was given, and nothing is drawn
  // with it here.
  os::SendMessage(label, os::WM_SETFONT, 0x1234, 0);
  EXPECT_EQ(os::SendMessage(label, os::WM_GETFONT, 0, 0), 0x1234);
  // Calling the class procedure directly gives the same font as SendMessage, so the value is found
  // through the window handle whichever way the procedure is reached.
  EXPECT_EQ(os::CallWindowProc(wc.lpfnWndProc, label, os::WM_GETFONT, 0, 0), 0x1234);
}

TEST_F(WindowCore, WindowLongsStylesAndTopmost) {
  os::HWND w = Make();
  EXPECT_EQ(os::GetWindowLongPtr(w, os::GWLP_WNDPROC), os::LONG_PTR(reinterpret_cast<intptr_t>(&RecordingProc)));
  gSeen.clear();
  os::SetWindowLongPtr(w, os::GWL_STYLE, os::WS_POPUP);
  EXPECT_EQ(MessagesOf(w), (std::vector<os::UINT>{os::WM_STYLECHANGING, os::WM_STYLECHANGED}));
  // The cast keeps 32 bits. WS_POPUP is the top one, and a value widened with its sign would
  // otherwise not compare equal.
  EXPECT_EQ(os::DWORD(os::GetWindowLongPtr(w, os::GWL_STYLE)), os::WS_POPUP);
  // Topmost and back: the extended style follows.
  ASSERT_TRUE(os::SetWindowPos(w, os::HWND_TOPMOST, 0, 0, 0, 0, os::SWP_NOMOVE | os::SWP_NOSIZE));
  EXPECT_TRUE(os::GetWindowLongPtr(w, os::GWL_EXSTYLE) & os::WS_EX_TOPMOST);
  ASSERT_TRUE(os::SetWindowPos(w, os::HWND_NOTOPMOST, 0, 0, 0, 0, os::SWP_NOMOVE | os::SWP_NOSIZE));
  EXPECT_FALSE(os::GetWindowLongPtr(w, os::GWL_EXSTYLE) & os::WS_EX_TOPMOST);
  // Moving reports the change through WM_MOVE and WM_SIZE inside the call;
  // the size limits are asked before a size is applied.
  gSeen.clear();
  // SWP_NOZORDER makes the null insert-after handle irrelevant. The arguments are position and
  // size, so (5, 6) with 20 by 30 gives right 25 and bottom 36 below.
  ASSERT_TRUE(os::SetWindowPos(w, nullptr, 5, 6, 20, 30, os::SWP_NOZORDER));
  EXPECT_EQ(MessagesOf(w), (std::vector<os::UINT>{os::WM_WINDOWPOSCHANGING, os::WM_GETMINMAXINFO,
                                                  os::WM_WINDOWPOSCHANGED, os::WM_MOVE, os::WM_SIZE}));
  os::RECT r;
  ASSERT_TRUE(os::GetWindowRect(w, &r));
  EXPECT_EQ(r.left, 5);
  EXPECT_EQ(r.top, 6);
  EXPECT_EQ(r.right, 25);
  EXPECT_EQ(r.bottom, 36);
  EXPECT_EQ(os::GetWindowLongPtr(w, 12345), 0);
  // 0 can also be a real value of a window long, so the last error is what tells a bad index
  // apart.
  EXPECT_EQ(os::GetLastError(), os::ERROR_INVALID_INDEX);
}

TEST_F(WindowCore, CloseDestroysThroughDefWindowProc) {
  os::HWND w = Make();
  // RecordingProc has no case for WM_CLOSE and passes it on; the default handling destroys the
  // window before SendMessage returns.
  os::SendMessage(w, os::WM_CLOSE, 0, 0);
  EXPECT_FALSE(os::IsWindow(w));
}

TEST_F(WindowCore, GetMessageFiltersLeaveOtherMessagesQueued) {
  os::HWND w = Make();
  // The wParam values 1, 2 and 3 mark the order of posting, so later checks can tell which message
  // was taken.
  os::PostMessage(w, 0x0500, 1, 0);
  os::PostMessage(w, 0x0201, 2, 0);
  os::PostMessage(w, 0x0600, 3, 0);
  os::MSG m;
  // Only the second message lies within the range, so it is taken out from between the other two,
  // which keep their order.
  ASSERT_GT(os::GetMessage(&m, nullptr, 0x0200, 0x020D), 0);
  EXPECT_EQ(m.message, 0x0201u);
  EXPECT_EQ(m.hwnd, w);
  // PM_NOREMOVE leaves it in place.
  ASSERT_TRUE(os::PeekMessage(&m, nullptr, 0, 0, os::PM_NOREMOVE));
  EXPECT_EQ(m.message, 0x0500u);
  // A zero minimum and maximum mean no message range; here only the window filters.
  ASSERT_GT(os::GetMessage(&m, w, 0, 0), 0);
  EXPECT_EQ(m.wParam, 1u);
  ASSERT_GT(os::GetMessage(&m, nullptr, 0, 0), 0);
  EXPECT_EQ(m.wParam, 3u);
  EXPECT_FALSE(os::PeekMessage(&m, nullptr, 0, 0, os::PM_REMOVE));
  // GetMessage has three kinds of answer: positive for a message, 0 for WM_QUIT and -1 for
  // failure, here a handle that names no window. That is why the tests compare with 0 and do not
  // treat the result as a truth value.
  EXPECT_EQ(os::GetMessage(&m, reinterpret_cast<os::HWND>(intptr_t(0x7777)), 0, 0), -1);
}

TEST_F(WindowCore, QuitComesAfterPostedMessages) {
  os::HWND w = Make();
  // Requested before the post below, yet delivered after it: the quit is held back until the
  // posted message has been taken.
  os::PostQuitMessage(7);
  os::PostMessage(w, os::WM_USER, 0, 0);
  os::MSG m;
  ASSERT_GT(os::GetMessage(&m, nullptr, 0, 0), 0);
  EXPECT_EQ(m.message, os::WM_USER);
  // The answer is 0, but the message is still filled in, with the exit code 7 in wParam.
  EXPECT_EQ(os::GetMessage(&m, nullptr, 0, 0), 0);
  EXPECT_EQ(m.message, os::WM_QUIT);
  EXPECT_EQ(m.wParam, 7u);
  EXPECT_FALSE(os::PeekMessage(&m, nullptr, 0, 0, os::PM_REMOVE));  // taken once
}

// A key press waits for the thread while a key-down is queued, or, on the
// UI thread, while the key press peek finds one among the events not yet
// pumped; nothing is taken, and other input, or a key released, does not
// count.
TEST_F(WindowCore, KeyPressWaitingSeesQueuedKeyDownsAndTheSourcesOwn) {
  os::HWND w = Make();
  os::MSG m;
  for (const os::UINT other : {os::WM_KEYUP, os::UINT(0x0200), os::WM_USER}) os::PostMessage(w, other, 0, 0);
  EXPECT_FALSE(os::KeyPressWaiting());
  for (const os::UINT key : {os::WM_KEYDOWN, os::WM_SYSKEYDOWN}) {
    os::PostMessage(w, key, 27, 0);
    EXPECT_TRUE(os::KeyPressWaiting()) << key;
    EXPECT_TRUE(os::KeyPressWaiting()) << "the first look takes nothing";
    // The range key to key removes just this press. The three other messages stay queued, so the
    // next check also shows that they do not count.
    ASSERT_TRUE(os::PeekMessage(&m, nullptr, key, key, os::PM_REMOVE));
    EXPECT_FALSE(os::KeyPressWaiting()) << key;
  }
  // Empties the queue, so that from here on a True answer can only come from the peek.
  while (os::PeekMessage(&m, nullptr, 0, 0, os::PM_REMOVE)) {
  }
  // The UI thread and the peek are process-wide settings; the old thread is saved here and put
  // back at the end for later tests.
  const os::DWORD ui = os::GetUIThread();
  os::SetKeyPressPeek([] { return true; });
  os::SetUIThread(os::GetCurrentThreadId());
  EXPECT_TRUE(os::KeyPressWaiting());
  // Starts as true, so the false expected below must come from the call. The join makes the plain
  // bool fit to read afterwards.
  bool elsewhere = true;
  std::thread([&] { elsewhere = os::KeyPressWaiting(); }).join();
  EXPECT_FALSE(elsewhere) << "another thread's queue, not the UI thread's events";
  os::SetKeyPressPeek(nullptr);
  EXPECT_FALSE(os::KeyPressWaiting());
  os::SetUIThread(ui);
}

TEST_F(WindowCore, PostFromAnotherThreadWakesAWaitingGetMessage) {
  os::HWND w = Make();
  std::atomic<bool> posted{false};
  std::thread worker([&] {
    // Gives the main thread time to block in GetMessage first. If the post still came earlier,
    // GetMessage would simply find it queued, so the test does not fail on timing.
    std::this_thread::sleep_for(std::chrono::milliseconds(kQuietMs));
    posted = os::PostMessage(w, os::WM_USER + 5, 42, 0) != 0;
  });
  os::MSG m;
  ASSERT_GT(os::GetMessage(&m, nullptr, 0, 0), 0);
  worker.join();
  EXPECT_TRUE(posted);
  EXPECT_EQ(m.message, os::WM_USER + 5);
  EXPECT_EQ(m.wParam, 42u);
  // Thread messages: a thread with a queue takes them, one without refuses.
  EXPECT_TRUE(os::PostThreadMessage(os::GetCurrentThreadId(), os::WM_USER + 6, 0, 0));
  ASSERT_GT(os::GetMessage(&m, nullptr, 0, 0), 0);
  // A thread message belongs to no window, so its hwnd is null.
  EXPECT_EQ(m.hwnd, nullptr);
  os::DWORD noQueue = 0;
  // This thread only reads its own id and ends; it never touches the message functions, so it has
  // no queue to post to.
  std::thread([&] { noQueue = os::GetCurrentThreadId(); }).join();
  EXPECT_FALSE(os::PostThreadMessage(noQueue, os::WM_USER, 0, 0));
  EXPECT_EQ(os::GetLastError(), os::ERROR_INVALID_THREAD_ID);
}

TEST_F(WindowCore, WaitMessageTimeoutWakesForAPostAndTakesNothing) {
  os::HWND w = Make();
  // Nothing queued: the whole time-out.
  auto start = Clock::now();
  EXPECT_FALSE(os::WaitMessageTimeout(20));
  // Asks for 15 of the 20 milliseconds, which leaves room for timer rounding.
  EXPECT_GE(MsSince(start), 15);
  // A post from another thread ends a long wait early: it answers that a
  // message came (a wait that ran out answers False).
  std::thread worker([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(kQuietMs));
    os::PostMessage(w, os::WM_USER + 7, 0, 0);
  });
  // The limit is far above the worker's delay, so a slow machine does not run into it, while a
  // passing run ends soon after the post.
  EXPECT_TRUE(os::WaitMessageTimeout(os::DWORD(kLongWaitMs * 4)));
  worker.join();
  // The message stays queued, and a queued message answers at once.
  EXPECT_TRUE(os::WaitMessageTimeout(0));
  os::MSG m;
  ASSERT_TRUE(os::PeekMessage(&m, nullptr, 0, 0, os::PM_REMOVE));
  EXPECT_EQ(m.message, os::WM_USER + 7);
}

TEST_F(WindowCore, SendToAnotherThreadsWindowIsRefused) {
  os::HWND w = Make();
  bool refused = false;
  std::thread([&] {
    // The exception has to be caught within the thread, since one that leaves a thread's function
    // ends the process.
    try {
      os::SendMessage(w, os::WM_USER, 0, 0);
    } catch (const std::exception&) {
      refused = true;
    }
    // SendNotifyMessage from there is posted instead.
    EXPECT_TRUE(os::SendNotifyMessage(w, os::WM_USER + 9, 0, 0));
  }).join();
  EXPECT_TRUE(refused);
  os::MSG m;
  // The notification waits in the queue of the window's own thread; the window procedure would see
  // it only on dispatch.
  ASSERT_TRUE(os::PeekMessage(&m, nullptr, 0, 0, os::PM_REMOVE));
  EXPECT_EQ(m.message, os::WM_USER + 9);
  gSeen.clear();
  EXPECT_TRUE(os::SendNotifyMessage(w, os::WM_USER + 10, 0, 0));  // same thread: at once
  // The message is in the log although nothing was pumped, so it went straight to the procedure.
  EXPECT_EQ(MessagesOf(w), (std::vector<os::UINT>{os::WM_USER + 10}));
}

TEST_F(WindowCore, RegisteredMessagesKeepTheirIds) {
  os::UINT a = os::RegisterWindowMessage(u"VesperineTestMessage");
  EXPECT_GE(a, 0xC000u);
  EXPECT_LE(a, 0xFFFFu);
  // The same name in another case gives the same id, so separate callers agree on a message by its
  // name alone.
  EXPECT_EQ(os::RegisterWindowMessage(u"vesperinetestmessage"), a);
  EXPECT_NE(os::RegisterWindowMessage(u"VesperineOtherMessage"), a);
  EXPECT_EQ(os::RegisterWindowMessage(u""), 0u);
}

TEST_F(WindowCore, CaptureTellsThePreviousHolder) {
  os::HWND a = Make();
  os::HWND b = Make();
  EXPECT_EQ(os::SetCapture(a), nullptr);
  gSeen.clear();
  EXPECT_EQ(os::SetCapture(b), a);
  // Only the window that loses the capture is told, and it is told inside SetCapture, without a
  // message loop.
  EXPECT_EQ(MessagesOf(a), (std::vector<os::UINT>{os::WM_CAPTURECHANGED}));
  EXPECT_EQ(os::GetCapture(), b);
  // WM_CANCELMODE's default releases it; destroying a holder does too.
  os::SendMessage(b, os::WM_CANCELMODE, 0, 0);
  EXPECT_EQ(os::GetCapture(), nullptr);
  os::SetCapture(a);
  os::DestroyWindow(a);
  EXPECT_EQ(os::GetCapture(), nullptr);
}

TEST_F(WindowCore, WindowFromPointFindsVisibleWindowsTopmostFirst) {
  os::HWND back = Make(0, nullptr, {0, 0, 100, 100});
  os::HWND front = Make(0, nullptr, {50, 50, 150, 150});
  // Covers each point tested below except (300, 300) and is created last, so it would win the hit
  // tests if hidden windows counted.
  os::HWND hidden = Make(0, nullptr, {0, 0, 200, 200});
  (void)hidden;
  os::ShowWindow(back, os::SW_SHOW);
  os::ShowWindow(front, os::SW_SHOW);
  // The rectangle is relative to the parent; back sits at (0, 0), so the child covers 10 to 20 on
  // the screen as well.
  os::HWND child = Make(os::WS_CHILD | os::WS_VISIBLE, back, {10, 10, 20, 20});
  // The point lies in both windows, which overlap from 50 to 100, and the one created later is on
  // top. Making back topmost further down reverses the answer.
  EXPECT_EQ(os::WindowFromPoint({60, 60}), front);
  EXPECT_EQ(os::WindowFromPoint({15, 15}), child);
  EXPECT_EQ(os::WindowFromPoint({5, 5}), back);
  EXPECT_EQ(os::WindowFromPoint({300, 300}), nullptr);
  ASSERT_TRUE(os::SetWindowPos(back, os::HWND_TOPMOST, 0, 0, 0, 0, os::SWP_NOMOVE | os::SWP_NOSIZE));
  EXPECT_EQ(os::WindowFromPoint({60, 60}), back);
  EXPECT_EQ(os::GetWindowThreadProcessId(child, nullptr), os::GetCurrentThreadId());
}

TEST_F(WindowCore, PlacementKeepsTheRestoredRectangle) {
  os::HWND parent = Make(0, nullptr, {100, 100, 300, 300});
  os::HWND child = Make(os::WS_CHILD, parent, {10, 20, 40, 60});
  os::WINDOWPLACEMENT wp{};
  ASSERT_TRUE(os::GetWindowPlacement(child, &wp));
  // The structure was zeroed, so this size was written by the call itself.
  EXPECT_EQ(wp.length, 44u);
  EXPECT_EQ(wp.rcNormalPosition.left, 10);  // a child's is in its parent's client coordinates
  EXPECT_EQ(wp.rcNormalPosition.bottom, 60);
  os::RECT r;
  os::GetWindowRect(child, &r);
  // Screen position is the parent's corner plus the child's offset: 100 + 10 and 100 + 20.
  EXPECT_EQ(r.left, 110);
  EXPECT_EQ(r.top, 120);
  // A hidden window only records the show command.
  wp.showCmd = os::SW_SHOWMINIMIZED;
  ASSERT_TRUE(os::SetWindowPlacement(parent, &wp));
  // Minimized and visible are separate states: the window counts as iconic although it has never
  // been shown.
  EXPECT_TRUE(os::IsIconic(parent));
  EXPECT_FALSE(os::IsWindowVisible(parent));
}

// Answers IDNO only when both strings arrive as expected and 0 otherwise, so the caller's single
// comparison checks text and caption too. The expected text has a line feed where the caller
// passes a carriage return.
int RecordBox(os::HWND, const std::u16string& text, const std::u16string& caption, os::UINT type) {
  gSeen.push_back({nullptr, type});
  return text == u"line\nnext" && caption == u"Cap" ? os::IDNO : 0;
}

TEST_F(WindowCore, MessageBoxGoesThroughItsHandlerOrStderr) {
  os::SetMessageBoxHandler(&RecordBox);
  EXPECT_EQ(os::MessageBox(nullptr, u"line\rnext", u"Cap", os::MB_YESNO), os::IDNO);
  os::SetMessageBoxHandler(nullptr);
  // Without a display the box is one line on stderr, answered by its first
  // button.
  const char* display = std::getenv("DISPLAY");
  // Copied because the pointer from getenv need not survive the change to the environment that
  // follows.
  std::string saved = display ? display : "";
  unsetenv("DISPLAY");
  ::testing::internal::CaptureStderr();
  int answer = os::MessageBox(nullptr, u"Disk\rfull", u"Vesperine", os::MB_OKCANCEL);
  std::string err = ::testing::internal::GetCapturedStderr();
  // Restored before the checks, so later tests find the environment as it was whatever the
  // outcome.
  if (display) setenv("DISPLAY", saved.c_str(), 1);
  // A Wayland session can offer a display even with DISPLAY unset, so the stderr form is only
  // checked without one.
  if (!std::getenv("WAYLAND_DISPLAY")) {
    EXPECT_EQ(answer, os::IDOK);
    EXPECT_EQ(err, "Vesperine: Disk full\n");
  }
}

// Copy of the latest question, kept because the checks run after the message box has returned; a
// second box overwrites the first.
os::ModalQuestion gAsked;
int gHandlerCalls = 0;

// Picks a button by its position and not by its id: index 1 is No in a Yes/No box and Cancel in an
// OK/Cancel box. Returning true marks the question as answered, so the handler is not called.
bool AnswerSecond(const os::ModalQuestion& q, os::ModalAnswer& a) {
  gAsked = q;
  a.button = 1;
  return true;
}

// Answers IDYES, which AnswerSecond never leads to in these boxes, so the result alone tells who
// answered.
int CountBox(os::HWND, const std::u16string&, const std::u16string&, os::UINT) {
  ++gHandlerCalls;
  return os::IDYES;
}

TEST_F(WindowCore, TheModalAnswererAnswersBeforeTheHandler) {
  gHandlerCalls = 0;
  os::SetMessageBoxHandler(&CountBox);
  os::SetModalAnswerer(&AnswerSecond);
  EXPECT_EQ(os::IDNO, os::MessageBox(nullptr, u"Sure?", u"Cap", os::MB_YESNO));
  EXPECT_EQ(os::IDCANCEL, os::MessageBox(nullptr, u"Again?", u"Cap", os::MB_OKCANCEL));
  os::SetModalAnswerer(nullptr);
  EXPECT_EQ(0, gHandlerCalls);
  EXPECT_EQ(gAsked.kind, os::ModalKind::SystemMessageBox);
  EXPECT_EQ(u"Again?", gAsked.text);
  EXPECT_EQ(u"Cap", gAsked.caption);
  // The other fields index into this list: default 0 is OK and cancel 1 is Cancel. They describe
  // the second box, the last one asked.
  EXPECT_EQ((std::vector<std::u16string>{u"OK", u"Cancel"}), gAsked.buttons);
  EXPECT_EQ(0, gAsked.defaultIndex);
  EXPECT_EQ(1, gAsked.cancelIndex);
  // Removed: the handler answers again.
  EXPECT_EQ(os::IDYES, os::MessageBox(nullptr, u"Sure?", u"Cap", os::MB_YESNO));
  EXPECT_EQ(1, gHandlerCalls);
  // The handler is process-wide, so it is removed before other tests show boxes.
  os::SetMessageBoxHandler(nullptr);
}

TEST_F(WindowCore, ClipboardListenersGetUpdatesPosted) {
  os::HWND w = Make();
  EXPECT_TRUE(os::AddClipboardFormatListener(w));
  // Announces a change directly, so the test needs no real clipboard. The listener's message is
  // posted, which is why it is looked for in the queue and not in gSeen.
  os::ClipboardChanged();
  os::MSG m;
  ASSERT_TRUE(os::PeekMessage(&m, nullptr, 0, 0, os::PM_REMOVE));
  EXPECT_EQ(m.message, os::WM_CLIPBOARDUPDATE);
  EXPECT_EQ(m.hwnd, w);
  EXPECT_TRUE(os::RemoveClipboardFormatListener(w));
  os::ClipboardChanged();
  EXPECT_FALSE(os::PeekMessage(&m, nullptr, 0, 0, os::PM_REMOVE));
}

// The dark title bar needs a window and a display to carry it; other
// attributes mean nothing here.
TEST(WindowComposition, IsAlwaysOnAndTheDarkTitleBarNeedsADisplay) {
  // Starts as FALSE, so the TRUE expected below must have been written by the call.
  os::BOOL enabled = os::FALSE;
  EXPECT_EQ(os::DwmIsCompositionEnabled(&enabled), os::S_OK);
  EXPECT_EQ(enabled, os::TRUE);
  const os::DWORD value = 1;
  EXPECT_EQ(os::DwmSetWindowAttribute(nullptr, 20, &value, sizeof(value)), os::E_INVALIDARG);
  // The null window is refused for attribute 20 above but accepted here, since this attribute is
  // ignored before the window matters.
  EXPECT_EQ(os::DwmSetWindowAttribute(nullptr, 2, &value, sizeof(value)), os::S_OK);
  os::HWND w = os::CreateWindowEx(0, u"STATIC", u"", os::WS_OVERLAPPEDWINDOW, 0, 0, 10, 10, nullptr, nullptr,
                                  nullptr, nullptr);
  ASSERT_NE(w, nullptr);
  // Two bytes are fewer than the four of a DWORD, so the size is refused even with a valid window.
  EXPECT_EQ(os::DwmSetWindowAttribute(w, 20, &value, 2), os::E_INVALIDARG);
  EXPECT_EQ(os::DwmSetWindowAttribute(w, 20, &value, sizeof(value)), os::E_FAIL);  // no back end
  // This test has no fixture and so no TearDown; the window has to be destroyed by hand.
  os::DestroyWindow(w);
}

}  // namespace
