// The main of every test executable: the same start-up list as the program.
#include <gtest/gtest.h>

#include "foundation/SysObj.h"
#include "platform/gdi/osFont.h"
#include "startup/kvStartup.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::GTEST_FLAG(death_test_style) = "threadsafe";
  // Fonts come from the project's own list, not the machine's.
  os::test::UseFontConfigFile(VESPERINE_TEST_FONTS_CONF);
  InitAllModules();
  SkipLeakReport = true;
  return RUN_ALL_TESTS();
}
