// Whether the user's desktop is locked. The lock watcher follows the
// terminal services' lock and unlock notifications of the session; that
// library does not exist here, so the desktop is always reported unlocked.
#pragma once

#include <atomic>

#include "foundation/runtime/SysObj.h"
#include "platform/osTypes.h"

class TSessionManager : public TRefObject {
  KV_CLASS(TSessionManager)
  // The terminal-services library's name.
  static constexpr const char16_t* kWtsLibraryName = u"WtsApi32";

  bool Locked() const { return FLocked.load(); }
  bool Registered() const { return FRegistered; }
  os::HMODULE WtsLibrary() const { return FWtsLibrary; }

  // Looks for the notification service; without it Locked stays False for
  // good.
  static Ref<TSessionManager> Create();

 private:
  std::atomic<bool> FLocked{false};
  bool FRegistered = false;
  os::HMODULE FWtsLibrary = nullptr;
};

// Locked of the lock watcher, made on first call; any thread.
bool IsSessionLocked();
// Test seam: while set, the desktop counts as locked.
void SetSessionLockedForTest(bool Locked);

// The lock that guards the watcher's creation.
void InitSessionInformation();
