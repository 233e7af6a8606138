/*
 * Follows the desktop's lock state through one process-wide watcher, which IsSessionLocked creates
 * on first use and keeps in gManager. Registering ties the watcher to the application's window,
 * after which lock and unlock messages set an atomic flag that IsSessionLocked reads.
 * InitSessionInformation has to run before the first IsSessionLocked, because creating the watcher
 * takes gLock.
 */
#include "foundation/system/winSessionInformation.h"

#include "foundation/app/winApplication.h"
#include "foundation/runtime/kxExceptions.h"
#include "foundation/threads/SysLock.h"
#include "foundation/threads/kxThreads2.h"
#include "platform/window/osSession.h"

namespace {

TSysLock gLock;
std::atomic<TSessionManager*> gManager{nullptr};
std::atomic<bool> gTestLocked{false};

const uint32_t kSessionMessages[] = {os::WM_WTSSESSION_CHANGE};

}  // namespace

Ref<TSessionManager> TSessionManager::Create() {
  Ref<TSessionManager> manager = New<TSessionManager>();
  if (!Application) return manager;
  // Off the main thread the registration is only queued, so the caller may read Locked as false
  // before the watcher listens.
  if (IsMainThread())
    manager->Register();
  else
    Application->PostCall(TCallMethod::Of<&TSessionManager::RegisterCall>(manager.Get()), 0, 0, nullptr);
  return manager;
}

void TSessionManager::RegisterCall(intptr_t, int32_t, TObject*) { Register(); }

void TSessionManager::Register() {
  auto* app = dynamic_cast<TCustomWinApplication*>(Application);
  if (FRegistered || !app) return;
  os::HWND wnd = app->GetHandle();
  // Notifications of this session only.
  if (!wnd || !os::WTSRegisterSessionNotification(wnd, os::NOTIFY_FOR_THIS_SESSION)) return;
  HookManager->AddHooks(app, kSessionMessages, THookHandler::Of<&TSessionManager::SessionChangeHook>(this));
  app->AddHandler(TApplication::kLoopEndedEventId, TEventListHandler::Of<&TSessionManager::LoopEnded>(this));
  FHookOwner = app;
  FWnd = wnd;
  // Set last, so that an early return above leaves Unregister nothing to undo.
  FRegistered = true;
}

void TSessionManager::Unregister() {
  if (!FRegistered) return;
  os::WTSUnRegisterSessionNotification(FWnd);
  HookManager->RemoveHooks(FHookOwner, kSessionMessages,
                           THookHandler::Of<&TSessionManager::SessionChangeHook>(this));
  if (Application == FHookOwner)
    Application->RemoveHandler(TApplication::kLoopEndedEventId,
                               TEventListHandler::Of<&TSessionManager::LoopEnded>(this));
  FHookOwner = nullptr;
  FWnd = nullptr;
  FRegistered = false;
}

void TSessionManager::SessionChangeHook(os::HWND, TMessage& Msg, bool&) {
  // Other session changes leave the flag as it was.
  if (Msg.WParam == os::WTS_SESSION_LOCK)
    FLocked.store(true);
  else if (Msg.WParam == os::WTS_SESSION_UNLOCK)
    FLocked.store(false);
}

void TSessionManager::LoopEnded(TObject*, int32_t EventId, TObject*) {
  KvAssert(EventId == TApplication::kLoopEndedEventId);
  Unregister();
}

void TSessionManager::Dispose() {
  Unregister();
  TRefObject::Dispose();
}

bool IsSessionLocked() {
  TSessionManager* manager = gManager.load(std::memory_order_acquire);
  if (!manager) {
    TScopedLock lock(gLock);
    // Looks again under the lock, since another thread may have stored its watcher after the first
    // load; a second one would register the window twice.
    manager = gManager.load();
    if (!manager) {
      manager = TSessionManager::Create().Detach();
      // Pairs with the acquire load above: a thread that sees the pointer also sees the finished
      // object.
      gManager.store(manager, std::memory_order_release);
    }
  }
  return manager->Locked() || gTestLocked.load();
}

void SetSessionLockedForTest(bool Locked) { gTestLocked.store(Locked); }

void InitSessionInformation() { SysLockInit(gLock); }
