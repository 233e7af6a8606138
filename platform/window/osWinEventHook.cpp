/*
 * Carries desktop-switch events to the hook procedures, on the threads that set the hooks.
 * SetWinEventHook stores the hook and adds it to the session watcher's count. When the watcher
 * reports a switch, DesktopSwitched posts a private message to the hooks' threads, and
 * DispatchThreadMessage turns that message back into a call. The hook table and its mutex are
 * shared by these functions, so a hook hears nothing until its thread takes and dispatches
 * messages.
 */
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "platform/kernel/osThreads.h"
#include "platform/kernel/time/osTime.h"
#include "platform/window/osWindow.h"
#include "platform/window/osWindowBackend.h"

namespace os {

namespace {

struct WinEventHook {
  uintptr_t Id;
  WINEVENTPROC Proc;
  DWORD Thread;
};

struct WinEventHooks {
  std::mutex Mu;
  std::vector<WinEventHook> Hooks;
  uintptr_t NextId = 1;
  UINT Message = 0;  // the private message that carries an event to a hook's thread
};

WinEventHooks& Hooks() {
  static WinEventHooks* hooks = new WinEventHooks;  // the watcher thread may call in at exit
  return *hooks;
}

}  // namespace

HWINEVENTHOOK SetWinEventHook(DWORD eventMin, DWORD eventMax, HMODULE, WINEVENTPROC proc, DWORD, DWORD, DWORD) {
  if (!proc || eventMin > EVENT_SYSTEM_DESKTOPSWITCH || eventMax < EVENT_SYSTEM_DESKTOPSWITCH) return nullptr;
  const UINT message = RegisterWindowMessage(u"os.DesktopSwitchEvent");
  if (message == 0) return nullptr;
  WinEventHooks& h = Hooks();
  uintptr_t id;
  {
    std::lock_guard<std::mutex> guard(h.Mu);
    h.Message = message;
    id = h.NextId++;
    h.Hooks.push_back(WinEventHook{id, proc, GetCurrentThreadId()});
  }
  // After the block, so that this table's mutex and the watcher's are not held together.
  WatchDesktopSwitches(true);
  return reinterpret_cast<HWINEVENTHOOK>(id);
}

BOOL UnhookWinEvent(HWINEVENTHOOK hook) {
  WinEventHooks& h = Hooks();
  {
    std::lock_guard<std::mutex> guard(h.Mu);
    auto it = std::find_if(h.Hooks.begin(), h.Hooks.end(),
                           [&](const WinEventHook& e) { return e.Id == reinterpret_cast<uintptr_t>(hook); });
    if (it == h.Hooks.end()) return FALSE;
    h.Hooks.erase(it);
  }
  WatchDesktopSwitches(false);
  return TRUE;
}

void DesktopSwitched() {
  WinEventHooks& h = Hooks();
  std::lock_guard<std::mutex> guard(h.Mu);
  // One event waits for a hook at most: the desktop came back, however
  // often it did since the hook last ran.
  for (const WinEventHook& e : h.Hooks)
    PostThreadMessageLatest(e.Thread, h.Message, EVENT_SYSTEM_DESKTOPSWITCH, LPARAM(e.Id));
}

LRESULT DispatchThreadMessage(const MSG& msg) {
  WinEventHooks& h = Hooks();
  WINEVENTPROC proc = nullptr;
  {
    std::lock_guard<std::mutex> guard(h.Mu);
    if (h.Message == 0 || msg.message != h.Message) return 0;
    // The id is looked up again on arrival: an event still queued when its hook was removed finds
    // no procedure. The call itself comes after the lock is released, so the procedure may set or
    // remove hooks.
    for (const WinEventHook& e : h.Hooks)
      if (e.Id == uintptr_t(msg.lParam) && e.Thread == GetCurrentThreadId()) proc = e.Proc;
  }
  if (proc)
    proc(reinterpret_cast<HWINEVENTHOOK>(msg.lParam), DWORD(msg.wParam), nullptr, 0, 0, 0, GetTickCount());
  return 0;
}

}  // namespace os
