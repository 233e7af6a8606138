#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <memory>
#include <thread>

#include "platform/kernel/osKernel.h"
#include "platform/kernel/osPriority.h"
#include "tests/common/PrivateBus.h"
#include "tests/common/TempFolder.h"

// Raising the priority needs a privilege the test may not have: either it
// works or it is refused with ERROR_ACCESS_DENIED; going back always works.
TEST(Priority, SetPriorityClassOfTheCurrentProcess) {
  os::HANDLE self = os::GetCurrentProcess();
  os::SetLastError(0);
  if (!os::SetPriorityClass(self, os::HIGH_PRIORITY_CLASS)) {
    EXPECT_EQ(os::ERROR_ACCESS_DENIED, os::GetLastError());
  }
  EXPECT_TRUE(os::SetPriorityClass(self, os::NORMAL_PRIORITY_CLASS));

  EXPECT_FALSE(os::SetPriorityClass(self, 0x40));
  EXPECT_EQ(os::ERROR_INVALID_PARAMETER, os::GetLastError());
  EXPECT_FALSE(os::SetPriorityClass(reinterpret_cast<os::HANDLE>(intptr_t(8)), os::NORMAL_PRIORITY_CLASS));
  EXPECT_EQ(os::ERROR_INVALID_HANDLE, os::GetLastError());
}

namespace {

int gStartNice = 0;

// setpriority as a user without the privilege sees it: lowering the nice
// value is refused, everything else is allowed (and nothing changes).
int RefuseRaises(long, int nice) { return nice < gStartNice ? -1 : 0; }

}  // namespace

// Refused a raise, the priority goes through RealtimeKit on the system bus
// (here a private bus), within its MinNiceLevel; with it refusing or
// missing, the answer is as before.
TEST(Priority, RealtimeKitRaisesWhenSetpriorityIsRefused) {
  testbus::PrivateBus bus;
  ASSERT_FALSE(bus.Address().empty()) << "dbus-daemon did not start";
  testfs::ScopedEnv system("DBUS_SYSTEM_BUS_ADDRESS", bus.Address().c_str());
  errno = 0;
  gStartNice = getpriority(PRIO_PROCESS, 0);
  ASSERT_EQ(errno, 0);
  ASSERT_TRUE(os::SetPriorityClass(os::GetCurrentProcess(), os::NORMAL_PRIORITY_CLASS));
  os::test::SetThreadNiceHook(RefuseRaises);
  struct Case {
    const char* what;
    bool service, refuses;
    int minNice;  // relative to the start value
    bool raised;
    int nice;  // relative to the start value
  } cases[] = {
      {"within its limit", true, false, -3, true, -3},
      {"limit below the raise", true, false, -10, true, -5},
      {"refusing", true, true, -10, false, 0},
      {"missing", false, false, 0, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::unique_ptr<testbus::FakeRealtimeKit> rtkit;
    if (c.service) {
      rtkit = std::make_unique<testbus::FakeRealtimeKit>(bus.Address(), gStartNice + c.minNice, c.refuses);
      ASSERT_TRUE(rtkit->Ok());
    }
    os::SetLastError(0);
    EXPECT_EQ(os::SetPriorityClass(os::GetCurrentProcess(), os::HIGH_PRIORITY_CLASS) != 0, c.raised);
    EXPECT_EQ(os::LastPriorityRaise(), c.raised ? os::PriorityRaise::RealtimeKit : os::PriorityRaise::None);
    if (!c.raised) {
      EXPECT_EQ(os::GetLastError(), os::ERROR_ACCESS_DENIED);
    }
    if (c.raised) {
      const auto raised = rtkit->Raised();
      ASSERT_FALSE(raised.empty());
      // The calling thread first, then every other one, at one value.
      EXPECT_EQ(raised[0].first, uint64_t(gettid()));
      for (const auto& [thread, nice] : raised) EXPECT_EQ(nice, std::clamp(gStartNice + c.nice, -20, 19));
    }
    EXPECT_TRUE(os::SetPriorityClass(os::GetCurrentProcess(), os::NORMAL_PRIORITY_CLASS));
  }
  os::test::SetThreadNiceHook(nullptr);
}

// A thread that lowered its own priority to the lowest (as the GL library's
// shader cache writer does) is given the calling thread's nice value back
// at the process's end, where the process may raise it: the thread that
// goes last frees the process's memory at its priority.
TEST(Priority, EvenThreadPrioritiesRaisesAThreadThatLoweredItsOwn) {
  std::atomic<pid_t> low{0};
  std::atomic<bool> done{false};
  std::thread thread([&] {
    setpriority(PRIO_PROCESS, 0, 19);
    low = gettid();
    while (!done.load()) std::this_thread::yield();
  });
  while (low.load() == 0) std::this_thread::yield();
  const int own = getpriority(PRIO_PROCESS, 0);
  ASSERT_EQ(getpriority(PRIO_PROCESS, id_t(low.load())), 19);
  os::EvenThreadPriorities();
  const int after = getpriority(PRIO_PROCESS, id_t(low.load()));
  const bool mayRaise = after != 19 || setpriority(PRIO_PROCESS, id_t(low.load()), own) == 0;
  done = true;
  thread.join();
  if (!mayRaise) GTEST_SKIP() << "the process may not raise a thread's priority";
  EXPECT_EQ(after, own);
}
