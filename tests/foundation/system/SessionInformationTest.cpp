// The lock watcher on the application's window: the desktop's screen saver
// of a private session bus locks and unlocks it, the end of the message loop
// stops it, and without an application it stays unlocked. The system bus
// points where nothing listens (the test main).
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "foundation/app/winApplication.h"
#include "foundation/system/winSessionInformation.h"
#include "platform/window/osSession.h"
#include "tests/common/PrivateBus.h"
#include "tests/common/WaitHelpers.h"

namespace {

using namespace testwait;

class SessionInformation : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* value = getenv("DBUS_SESSION_BUS_ADDRESS");
    if (value) savedSession = std::make_unique<std::string>(value);
    ASSERT_FALSE(bus.Address().empty()) << "dbus-daemon did not start";
    setenv("DBUS_SESSION_BUS_ADDRESS", bus.Address().c_str(), 1);
  }
  void TearDown() override {
    Watcher = nullptr;
    if (Application) {
      if (auto* app = dynamic_cast<TCustomWinApplication*>(Application); app && !app->Finalized()) app->Finalize();
      Free(Application);
    }
    if (savedSession)
      setenv("DBUS_SESSION_BUS_ADDRESS", savedSession->c_str(), 1);
    else
      unsetenv("DBUS_SESSION_BUS_ADDRESS");
  }
  // Runs the application's waiting messages until Cond holds (or the
  // deadline passed).
  template <class Cond>
  static bool PumpUntil(Cond cond) {
    return Eventually([&] {
      Application->ProcessMessages();
      return cond();
    });
  }
  testbus::PrivateBus bus;
  std::unique_ptr<std::string> savedSession;
  Ref<TSessionManager> Watcher;
};

TEST_F(SessionInformation, FollowsTheScreenSaverUntilTheLoopEnds) {
  testbus::FakeScreenSaver saver(bus.Address(), true);
  ASSERT_TRUE(saver.Ok());
  ApplicationFactory();
  Watcher = TSessionManager::Create();
  ASSERT_TRUE(Watcher->Registered());
  EXPECT_TRUE(PumpUntil([&] { return Watcher->Locked(); }));
  saver.SetActive(false);
  EXPECT_TRUE(PumpUntil([&] { return !Watcher->Locked(); }));
  saver.SetActive(true);
  EXPECT_TRUE(PumpUntil([&] { return Watcher->Locked(); }));
  saver.SetActive(false);
  EXPECT_TRUE(PumpUntil([&] { return !Watcher->Locked(); }));

  // The loop ends: the watcher stops listening, and a later change on the
  // window is not taken.
  auto* app = dynamic_cast<TWinApplication*>(Application);
  ASSERT_NE(app, nullptr);
  os::HWND wnd = app->GetHandle();
  app->Terminate();
  app->Run();
  EXPECT_FALSE(Watcher->Registered());
  EXPECT_FALSE(os::WTSUnRegisterSessionNotification(wnd));
  TMessage msg{os::WM_WTSSESSION_CHANGE, os::WTS_SESSION_LOCK, 0, 0};
  bool handled = false;
  HookManager->DispatchBefore(app, wnd, msg, handled);
  EXPECT_FALSE(Watcher->Locked());
}

TEST_F(SessionInformation, RegistersOnTheMainThreadWhenMadeElsewhere) {
  testbus::FakeScreenSaver saver(bus.Address(), true);
  ASSERT_TRUE(saver.Ok());
  ApplicationFactory();
  std::thread([&] { Watcher = TSessionManager::Create(); }).join();
  ASSERT_NE(Watcher.Get(), nullptr);
  EXPECT_FALSE(Watcher->Registered());
  EXPECT_TRUE(PumpUntil([&] { return Watcher->Registered() && Watcher->Locked(); }));
}

TEST_F(SessionInformation, WithoutAnApplicationTheDesktopIsUnlocked) {
  testbus::FakeScreenSaver saver(bus.Address(), true);
  ASSERT_TRUE(saver.Ok());
  ASSERT_EQ(Application, nullptr);
  Watcher = TSessionManager::Create();
  EXPECT_FALSE(Watcher->Registered());
  EXPECT_FALSE(Watcher->Locked());
}

}  // namespace
