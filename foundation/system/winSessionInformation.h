// Whether the user's desktop is locked. The lock watcher registers the
// application's window for the session's lock and unlock notifications and
// follows them on the main thread; without the application, or while no
// notification has come, the desktop counts as unlocked.
#pragma once

#include <atomic>
#include <cstdint>

#include "foundation/app/winHooks.h"
#include "foundation/runtime/SysObj.h"
#include "platform/osTypes.h"

class TSessionManager : public TRefObject {
  KV_CLASS(TSessionManager)
  bool Locked() const { return FLocked.load(); }
  bool Registered() const { return FRegistered; }

  // Makes the watcher and registers it with the application: at once on
  // the main thread, through a posted call from any other. Without an
  // application Locked stays False for good.
  static Ref<TSessionManager> Create();

 protected:
  // Stops listening when it still does (main thread).
  void Dispose() override;

 private:
  // Registers the application's window and hooks its session messages
  // (main thread).
  void Register();
  void RegisterCall(intptr_t Param1, int32_t Param2, TObject* Data);
  void Unregister();
  // WM_WTSSESSION_CHANGE on the application's window.
  void SessionChangeHook(os::HWND Wnd, TMessage& Msg, bool& Handled);
  // The application's loop-ended event.
  void LoopEnded(TObject* Sender, int32_t EventId, TObject* Data);

  std::atomic<bool> FLocked{false};
  bool FRegistered = false;
  TObject* FHookOwner = nullptr;  // the application registered with
  os::HWND FWnd = nullptr;
};

// Locked of the lock watcher, made on first call; any thread.
bool IsSessionLocked();
// Test seam: while set, the desktop counts as locked.
void SetSessionLockedForTest(bool Locked);

// The lock that guards the watcher's creation.
void InitSessionInformation();
