// The main of every test executable: the same start-up list as the program.
#include <gtest/gtest.h>

#include <cstdlib>

#include "foundation/runtime/SysObj.h"
#include "platform/gdi/osFont.h"
#include "playerbase/kvPictureJobs.h"
#include "startup/kvStartup.h"

// SDL keeps allocations of the open sound device, and its video and audio
// start-up connect to D-Bus, whose library keeps its buffers until its own
// shut-down, which SDL 2.26 does not call: not leaks of ours.
extern "C" const char* __lsan_default_suppressions() { return "leak:libSDL2-2.0.so\nleak:libdbus-1.so\n"; }

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // The machine's own buses (logind, RealtimeKit and colord on the system
  // bus, the taskbar on the session bus) never reach a test: nothing
  // listens at these addresses.
  setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/vesperine-test-system-bus", 1);
  setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/vesperine-test-session-bus", 1);
  ::testing::GTEST_FLAG(death_test_style) = "threadsafe";
  // Fonts come from the project's own list, not the machine's.
  os::test::UseFontConfigFile(VESPERINE_TEST_FONTS_CONF);
  InitAllModules();
  SkipLeakReport = true;
  const int result = RUN_ALL_TESTS();
  // A picture job still running must not meet the statics' destruction.
  TPictureJobs::WaitForAllWorkers();
  return result;
}
