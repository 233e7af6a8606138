/*
 * Answers key-state queries by virtual-key code from whichever source is installed: a test's, else
 * the default, else one that reports all keys up. Both query functions share one path. Sources are
 * held by plain pointer and must outlive their use here.
 */
#include "platform/input/osInput.h"

#include <atomic>

namespace os {

namespace {

// Every key up and every lock off.
class AllUpSource : public KeyStateSource {
 public:
  KeyStateEntry KeyState(int) override { return {}; }
};

AllUpSource gAllUp;
std::atomic<KeyStateSource*> gDefault{&gAllUp};
std::atomic<KeyStateSource*> gSource{&gAllUp};
std::atomic<bool> gReplaced{false};

KeyStateEntry Read(int vk) {
  KeyStateSource* source = gSource.load();
  KeyStateEntry e = source->KeyState(vk);
  // The generic modifier codes mean either side.
  int left = 0;
  switch (vk) {
    case VK_SHIFT: left = VK_LSHIFT; break;
    case VK_CONTROL: left = VK_LCONTROL; break;
    case VK_MENU: left = VK_LMENU; break;
    default: break;
  }
  // The right-hand code is the left one plus 1 (0xA0 and 0xA1 for Shift).
  if (left != 0) e.down = e.down || source->KeyState(left).down || source->KeyState(left + 1).down;
  return e;
}

SHORT StateWord(int vk) {
  if (vk < 0 || vk > 255) return 0;
  KeyStateEntry e = Read(vk);
  return SHORT((e.down ? 0x8000 : 0) | (e.toggled ? 1 : 0));
}

}  // namespace

SHORT GetKeyState(int vk) { return StateWord(vk); }

SHORT GetAsyncKeyState(int vk) { return StateWord(vk); }

void SetDefaultKeyStateSource(KeyStateSource* source) {
  gDefault.store(source ? source : &gAllUp);
  // While a test's source is installed, the new default only waits in gDefault.
  if (!gReplaced.load()) gSource.store(gDefault.load());
}

namespace test {
void SetKeyStateSource(KeyStateSource* source) {
  gReplaced.store(source != nullptr);
  gSource.store(source ? source : gDefault.load());
}
}  // namespace test

}  // namespace os
