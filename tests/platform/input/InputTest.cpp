// The key state of the input area: every key up by default, either side for
// the generic modifiers, bits 15 and 0, and the replaceable source.
#include <gtest/gtest.h>

#include "platform/input/osInput.h"
#include "platform/window/osWindow.h"

namespace {

TEST(KeyState, EveryKeyReadsUpWithoutASource) {
  for (int vk = 0; vk < 256; ++vk) {
    EXPECT_EQ(os::GetKeyState(vk), 0);
    EXPECT_EQ(os::GetAsyncKeyState(vk), 0);
  }
}

TEST(KeyState, TheSourceGivesDownAndToggledBits) {
  os::test::FixedKeyState keys;
  os::test::SetKeyStateSource(&keys);
  keys.Press(os::VK_RCONTROL);
  keys.Press(os::VK_LMENU);
  keys.Press(0x41);
  keys.Keys[os::VK_CAPITAL].toggled = true;
  EXPECT_EQ(uint16_t(os::GetKeyState(os::VK_CONTROL)), 0x8000);
  EXPECT_EQ(uint16_t(os::GetAsyncKeyState(os::VK_MENU)), 0x8000);
  EXPECT_EQ(os::GetKeyState(os::VK_SHIFT), 0);
  EXPECT_LT(os::GetKeyState(0x41), 0);
  EXPECT_EQ(os::GetKeyState(os::VK_CAPITAL), 1);
  EXPECT_EQ(os::GetKeyState(os::VK_LCONTROL), 0);  // a side reads only itself
  EXPECT_EQ(os::GetKeyState(-1), 0);
  EXPECT_EQ(os::GetKeyState(256), 0);
  os::test::SetKeyStateSource(nullptr);
  EXPECT_EQ(os::GetKeyState(os::VK_CONTROL), 0);
}

TEST(KeyState, TheDesktopHookIsRefused) {
  EXPECT_EQ(os::SetWinEventHook(0x20, 0x20, nullptr, nullptr, 0, 0, 0), nullptr);
}

}  // namespace
