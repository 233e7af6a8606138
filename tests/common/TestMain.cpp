// The main of every test executable: the same start-up list as the program.
#include <gtest/gtest.h>

#include "foundation/SysObj.h"
#include "startup/kvStartup.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::GTEST_FLAG(death_test_style) = "threadsafe";
  InitAllModules();
  SkipLeakReport = true;
  return RUN_ALL_TESTS();
}
