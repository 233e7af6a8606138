#include "foundation/system/winSessionInformation.h"

#include "foundation/threads/SysLock.h"
#include "foundation/threads/kxThreads2.h"

namespace {

TSysLock gLock;
std::atomic<TSessionManager*> gManager{nullptr};
std::atomic<bool> gTestLocked{false};

}  // namespace

Ref<TSessionManager> TSessionManager::Create() {
  // 1. The terminal-services library (and with it the session notifications)
  // is not available on this system: the watcher never registers, and the
  // desktop counts as unlocked.
  return New<TSessionManager>();
}

bool IsSessionLocked() {
  TSessionManager* manager = gManager.load(std::memory_order_acquire);
  if (!manager) {
    TScopedLock lock(gLock);
    manager = gManager.load();
    if (!manager) {
      manager = TSessionManager::Create().Detach();
      gManager.store(manager, std::memory_order_release);
    }
  }
  return manager->Locked() || gTestLocked.load();
}

void SetSessionLockedForTest(bool Locked) { gTestLocked.store(Locked); }

void InitSessionInformation() { SysLockInit(gLock); }
