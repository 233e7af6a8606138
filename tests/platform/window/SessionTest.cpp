// Session lock notifications from fakes of logind and the desktop's screen
// saver on a private bus; where a case does not name a bus, it points at an
// address where nothing listens (never the machine's own buses).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/kernel/osKernel.h"
#include "platform/window/osSession.h"
#include "platform/window/osWindow.h"
#include "tests/common/PrivateBus.h"
#include "tests/common/WaitHelpers.h"

namespace {

using namespace testwait;

constexpr const char* kNoBus = "unix:path=/nonexistent/vesperine-test-bus";

class SessionNotifications : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"DBUS_SYSTEM_BUS_ADDRESS", "DBUS_SESSION_BUS_ADDRESS", "XDG_SESSION_ID"}) {
      const char* value = getenv(name);
      saved.push_back({name, value ? std::make_unique<std::string>(value) : nullptr});
    }
    setenv("DBUS_SYSTEM_BUS_ADDRESS", kNoBus, 1);
    setenv("DBUS_SESSION_BUS_ADDRESS", kNoBus, 1);
    os::WNDCLASS wc{};
    wc.lpfnWndProc = &os::DefWindowProc;
    wc.lpszClassName = kClass;
    ASSERT_NE(os::RegisterClass(&wc), 0);
  }
  void TearDown() override {
    for (os::HWND w : made) {
      os::WTSUnRegisterSessionNotification(w);
      os::DestroyWindow(w);
    }
    os::UnregisterClass(kClass, nullptr);
    for (auto& [name, value] : saved) {
      if (value)
        setenv(name, value->c_str(), 1);
      else
        unsetenv(name);
    }
  }
  // Starts the private bus, which becomes the session bus; empty when
  // dbus-daemon did not start.
  std::string StartBus() {
    bus = std::make_unique<testbus::PrivateBus>();
    if (!bus->Address().empty()) setenv("DBUS_SESSION_BUS_ADDRESS", bus->Address().c_str(), 1);
    return bus->Address();
  }
  os::HWND Make() {
    os::HWND w = os::CreateWindowEx(0, kClass, u"", 0, 0, 0, 1, 1, os::HWND_MESSAGE, nullptr, nullptr, nullptr);
    made.push_back(w);
    return w;
  }
  // The session messages waiting for the window, in order.
  static std::vector<os::WPARAM> Take(os::HWND w) {
    std::vector<os::WPARAM> r;
    os::MSG m;
    while (os::PeekMessage(&m, w, os::WM_WTSSESSION_CHANGE, os::WM_WTSSESSION_CHANGE, os::PM_REMOVE))
      r.push_back(m.wParam);
    return r;
  }
  // Waits (with a deadline) for the next session message of the window.
  static os::WPARAM Next(os::HWND w) {
    os::WPARAM got = 0;
    Eventually([&] {
      os::MSG m;
      if (!os::PeekMessage(&m, w, os::WM_WTSSESSION_CHANGE, os::WM_WTSSESSION_CHANGE, os::PM_REMOVE)) return false;
      got = m.wParam;
      return true;
    });
    return got;
  }

  static constexpr const char16_t* kClass = u"SessionNotificationsClass";
  std::vector<std::pair<const char*, std::unique_ptr<std::string>>> saved;
  std::vector<os::HWND> made;
  std::unique_ptr<testbus::PrivateBus> bus;
};

TEST_F(SessionNotifications, ScreenSaverLockAndUnlockReachEveryWindow) {
  const std::string address = StartBus();
  ASSERT_FALSE(address.empty()) << "dbus-daemon did not start";
  testbus::FakeScreenSaver saver(address, true);
  ASSERT_TRUE(saver.Ok());

  os::HWND w = Make();
  ASSERT_TRUE(os::WTSRegisterSessionNotification(w, os::NOTIFY_FOR_THIS_SESSION));
  // Locked when the watcher starts: told at once.
  EXPECT_EQ(Next(w), os::WTS_SESSION_LOCK);
  // A window that joins while locked hears it on registering.
  os::HWND late = Make();
  ASSERT_TRUE(os::WTSRegisterSessionNotification(late, os::NOTIFY_FOR_THIS_SESSION));
  EXPECT_EQ(Take(late), std::vector<os::WPARAM>{os::WTS_SESSION_LOCK});

  saver.SetActive(false);
  EXPECT_EQ(Next(w), os::WTS_SESSION_UNLOCK);
  EXPECT_EQ(Next(late), os::WTS_SESSION_UNLOCK);
  saver.SetActive(true);
  EXPECT_EQ(Next(w), os::WTS_SESSION_LOCK);
  EXPECT_EQ(Next(late), os::WTS_SESSION_LOCK);

  // An unregistered window hears nothing more.
  EXPECT_TRUE(os::WTSUnRegisterSessionNotification(late));
  EXPECT_FALSE(os::WTSUnRegisterSessionNotification(late));
  saver.SetActive(false);
  EXPECT_EQ(Next(w), os::WTS_SESSION_UNLOCK);
  EXPECT_TRUE(Take(late).empty());
}

TEST_F(SessionNotifications, MissingScreenSaverCountsAsUnlocked) {
  const std::string address = StartBus();
  ASSERT_FALSE(address.empty()) << "dbus-daemon did not start";

  os::HWND w = Make();
  ASSERT_TRUE(os::WTSRegisterSessionNotification(w, os::NOTIFY_FOR_THIS_SESSION));
  {
    // The service arrives locked, then leaves: unlocked again.
    testbus::FakeScreenSaver saver(address, true);
    ASSERT_TRUE(saver.Ok());
    EXPECT_EQ(Next(w), os::WTS_SESSION_LOCK);
  }
  EXPECT_EQ(Next(w), os::WTS_SESSION_UNLOCK);
  EXPECT_TRUE(Take(w).empty());
}

TEST_F(SessionNotifications, LogindsLockedHintComesBeforeTheScreenSaver) {
  const std::string address = StartBus();
  ASSERT_FALSE(address.empty()) << "dbus-daemon did not start";
  // The private bus stands for both buses; XDG_SESSION_ID is left out so
  // that the session by process id, else the caller's own ("auto"), is asked.
  setenv("DBUS_SYSTEM_BUS_ADDRESS", address.c_str(), 1);
  unsetenv("XDG_SESSION_ID");
  // The screen saver, which says locked, is not listened to.
  testbus::FakeScreenSaver saver(address, true);
  ASSERT_TRUE(saver.Ok());
  for (bool byPid : {true, false}) {
    SCOPED_TRACE(byPid ? "session by process id" : "session \"auto\"");
    testbus::FakeLogind logind(address, false, byPid);
    ASSERT_TRUE(logind.Ok());
    os::HWND w = Make();
    ASSERT_TRUE(os::WTSRegisterSessionNotification(w, os::NOTIFY_FOR_THIS_SESSION));
    logind.SetLocked(true, false);
    EXPECT_EQ(Next(w), os::WTS_SESSION_LOCK);
    logind.SetLocked(false, false);
    EXPECT_EQ(Next(w), os::WTS_SESSION_UNLOCK);
    // Invalidated only: read again.
    logind.SetLocked(true, true);
    EXPECT_EQ(Next(w), os::WTS_SESSION_LOCK);
    EXPECT_TRUE(os::WTSUnRegisterSessionNotification(w));
    EXPECT_TRUE(Take(w).empty());
  }
}

std::atomic<int> gDesktopSwitches{0};
void CountDesktopSwitch(os::HWINEVENTHOOK, os::DWORD event, os::HWND, os::LONG, os::LONG, os::DWORD, os::DWORD) {
  if (event == os::EVENT_SYSTEM_DESKTOPSWITCH) ++gDesktopSwitches;
}

// A desktop-switch hook of this thread that counts from 0.
os::HWINEVENTHOOK CountSwitches() {
  gDesktopSwitches = 0;
  return os::SetWinEventHook(os::EVENT_SYSTEM_DESKTOPSWITCH, os::EVENT_SYSTEM_DESKTOPSWITCH, nullptr,
                             &CountDesktopSwitch, 0, 0, os::WINEVENT_OUTOFCONTEXT);
}

// Dispatches what was posted to this thread until count switches were heard.
bool HeardSwitches(int count) {
  return Eventually([&] {
    os::MSG m;
    while (os::PeekMessage(&m, nullptr, 0, 0, os::PM_REMOVE)) os::DispatchMessage(&m);
    return gDesktopSwitches.load() >= count;
  });
}

TEST_F(SessionNotifications, DesktopSwitchHookHearsUnlockAndTheSessionComingBack) {
  const std::string address = StartBus();
  ASSERT_FALSE(address.empty()) << "dbus-daemon did not start";
  setenv("DBUS_SYSTEM_BUS_ADDRESS", address.c_str(), 1);
  testbus::FakeLogind logind(address, true, true);
  ASSERT_TRUE(logind.Ok());
  // Only the desktop-switch event and a procedure make a hook.
  EXPECT_EQ(os::SetWinEventHook(0x21, 0x30, nullptr, &CountDesktopSwitch, 0, 0, os::WINEVENT_OUTOFCONTEXT), nullptr);
  EXPECT_EQ(os::SetWinEventHook(0x20, 0x20, nullptr, nullptr, 0, 0, os::WINEVENT_OUTOFCONTEXT), nullptr);
  os::HWINEVENTHOOK hook = CountSwitches();
  ASSERT_NE(hook, nullptr);
  // A window follows the same watcher: its messages tell what was read.
  os::HWND w = Make();
  ASSERT_TRUE(os::WTSRegisterSessionNotification(w, os::NOTIFY_FOR_THIS_SESSION));
  EXPECT_EQ(Next(w), os::WTS_SESSION_LOCK);

  logind.SetLocked(false, false);
  EXPECT_EQ(Next(w), os::WTS_SESSION_UNLOCK);
  EXPECT_TRUE(HeardSwitches(1));
  // Away to another terminal and locked there, then back: the session
  // coming back is a switch even while it is still locked.
  logind.SetActive(false);
  logind.SetLocked(true, false);
  EXPECT_EQ(Next(w), os::WTS_SESSION_LOCK);
  EXPECT_EQ(gDesktopSwitches.load(), 1);
  logind.SetActive(true);
  EXPECT_TRUE(HeardSwitches(2));

  // Unhooked: the next unlock reaches the window only.
  EXPECT_TRUE(os::UnhookWinEvent(hook));
  EXPECT_FALSE(os::UnhookWinEvent(hook));
  logind.SetLocked(false, false);
  EXPECT_EQ(Next(w), os::WTS_SESSION_UNLOCK);
  std::this_thread::sleep_for(std::chrono::milliseconds(kQuietMs));
  os::MSG m;
  while (os::PeekMessage(&m, nullptr, 0, 0, os::PM_REMOVE)) os::DispatchMessage(&m);
  EXPECT_EQ(gDesktopSwitches.load(), 2);
}

// A flood of lock changes that ends unlocked, from locked, is read to its
// end: one notice waits for the window, telling the state it ended in, and
// one desktop-switch event for the hook; a message posted after them comes
// behind them. A flood of invalidations is not answered by a call per
// signal.
TEST_F(SessionNotifications, AFloodOfChangesLeavesOneNoticeWaiting) {
  constexpr int kChanges = 10000;
  const std::string address = StartBus();
  ASSERT_FALSE(address.empty()) << "dbus-daemon did not start";
  setenv("DBUS_SYSTEM_BUS_ADDRESS", address.c_str(), 1);
  const os::UINT kMarker = os::WM_USER + 7;
  for (bool invalidated : {false, true}) {
    SCOPED_TRACE(invalidated ? "invalidations" : "values");
    testbus::FakeLogind logind(address, true, true);
    ASSERT_TRUE(logind.Ok());
    os::HWINEVENTHOOK hook = CountSwitches();
    ASSERT_NE(hook, nullptr);
    os::HWND w = Make();
    ASSERT_TRUE(os::WTSRegisterSessionNotification(w, os::NOTIFY_FOR_THIS_SESSION));
    // Locked when the watcher starts: it follows the session from now on.
    ASSERT_EQ(Next(w), os::WTS_SESSION_LOCK);
    const int lockedGets = logind.LockedGets();
    const int activeGets = logind.ActiveGets();

    logind.Flood(kChanges, invalidated);
    ASSERT_FALSE(logind.Locked());
    // The watcher asks for Active once it read everything before; then the
    // notice of the state the flood ended in waits, and the switch event
    // (posted right after it) too.
    logind.InvalidateActive();
    const bool settled = Eventually([&] {
      os::MSG m;
      return logind.ActiveGets() > activeGets &&
             os::PeekMessage(&m, w, os::WM_WTSSESSION_CHANGE, os::WM_WTSSESSION_CHANGE, os::PM_NOREMOVE) &&
             m.wParam == os::WTS_SESSION_UNLOCK &&
             (os::PeekMessage(&m, nullptr, 0, os::WM_WTSSESSION_CHANGE - 1, os::PM_NOREMOVE) ||
              os::PeekMessage(&m, nullptr, os::WM_WTSSESSION_CHANGE + 1, ~os::UINT(0), os::PM_NOREMOVE));
    });
    EXPECT_TRUE(settled) << "the flood's end was not told";
    ASSERT_TRUE(os::PostMessage(w, kMarker, 0, 0));
    int notices = 0, switches = 0, others = 0;
    os::WPARAM told = os::WTS_SESSION_LOCK;
    os::MSG m;
    while (os::PeekMessage(&m, nullptr, 0, 0, os::PM_REMOVE) && m.message != kMarker) {
      if (m.message == os::WM_WTSSESSION_CHANGE) {
        ++notices;
        told = m.wParam;
      } else if (m.hwnd == nullptr) {
        os::DispatchMessage(&m);
        ++switches;
      } else {
        ++others;
      }
    }
    EXPECT_EQ(m.message, kMarker);
    EXPECT_EQ(told, os::WTS_SESSION_UNLOCK);
    EXPECT_EQ(notices, 1);
    EXPECT_EQ(switches, 1);
    EXPECT_EQ(others, 0);
    EXPECT_EQ(gDesktopSwitches.load(), 1);
    // The state the flood ended in was asked for, once the signals read with
    // its invalidation were handled, not once a signal.
    EXPECT_GT(logind.LockedGets(), lockedGets);
    EXPECT_LE(logind.LockedGets() - lockedGets, kChanges / 100);

    EXPECT_TRUE(os::UnhookWinEvent(hook));
    EXPECT_TRUE(os::WTSUnRegisterSessionNotification(w));
    while (os::PeekMessage(&m, nullptr, 0, 0, os::PM_REMOVE)) {
    }
  }
}

TEST_F(SessionNotifications, WithoutABusNothingComes) {
  os::HWND w = Make();
  ASSERT_TRUE(os::WTSRegisterSessionNotification(w, os::NOTIFY_FOR_THIS_SESSION));
  std::this_thread::sleep_for(std::chrono::milliseconds(kQuietMs));
  EXPECT_TRUE(Take(w).empty());
  EXPECT_TRUE(os::WTSUnRegisterSessionNotification(w));

  // A dead window is refused.
  os::HWND dead = Make();
  os::DestroyWindow(dead);
  EXPECT_FALSE(os::WTSRegisterSessionNotification(dead, os::NOTIFY_FOR_THIS_SESSION));
  EXPECT_EQ(os::GetLastError(), os::ERROR_INVALID_WINDOW_HANDLE);
}

}  // namespace
