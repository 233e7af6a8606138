#include <gtest/gtest.h>

#include "platform/kernel/osKernel.h"
#include "platform/kernel/osPriority.h"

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
