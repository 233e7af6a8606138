/*
 * Relays the platform's desktop-switch event to a singly linked chain of hooks. The platform
 * callback posts an application event, and its handler walks the chain. Hook chain, platform
 * handle and event id are module variables, used without a lock. Application must exist before the
 * first hook is created, because the event id is registered in that single attempt.
 */
#include "ui/frames/winDesktops.h"

#include "foundation/app/kvApplication.h"
#include "platform/window/osWindow.h"

namespace {

TDesktopChangeHook* gFirstHook = nullptr;
os::HWINEVENTHOOK gPlatformHook = nullptr;
bool gHookAsked = false;
int32_t gEventId = 0;

void DesktopEventCallback(os::HWINEVENTHOOK, os::DWORD, os::HWND, os::LONG, os::LONG, os::DWORD, os::DWORD) {
  if (Application && gEventId != 0) Application->Post(gEventId, nullptr);
}

void DispatchDesktopEvent(TObject*, int32_t, TObject*) { NotifyDesktopChanged(); }

void InstallPlatformHook() {
  if (gHookAsked) return;
  // Set before the request, so a refusal is remembered too and later hooks do not ask again.
  gHookAsked = true;
  gPlatformHook = os::SetWinEventHook(os::EVENT_SYSTEM_DESKTOPSWITCH, os::EVENT_SYSTEM_DESKTOPSWITCH, nullptr,
                                      &DesktopEventCallback, 0, 0, os::WINEVENT_OUTOFCONTEXT);
  if (gPlatformHook != nullptr && Application != nullptr)
    gEventId = Application->AddEvent(TEventListHandler::Of<&DispatchDesktopEvent>());
}

}  // namespace

Ref<TDesktopChangeHook> TDesktopChangeHook::Create(TDesktopChangeEvent OnChange) {
  InstallPlatformHook();
  Ref<TDesktopChangeHook> hook = New<TDesktopChangeHook>();
  hook->OnChange = OnChange;
  // The chain holds plain pointers, no references: the returned Ref keeps the hook alive, and
  // Dispose unlinks it.
  hook->Next = gFirstHook;
  gFirstHook = hook.Get();
  hook->FLinked = true;
  return hook;
}

void TDesktopChangeHook::Dispose() {
  if (FLinked) {
    // Walking the addresses of the links lets the head be removed like any other entry.
    for (TDesktopChangeHook** link = &gFirstHook; *link; link = &(*link)->Next)
      if (*link == this) {
        *link = Next;
        break;
      }
    Next = nullptr;
    FLinked = false;
  }
  TRefObject::Dispose();
}

TDesktopChangeHook* FirstDesktopChangeHook() { return gFirstHook; }

bool DesktopHookInstalled() { return gPlatformHook != nullptr; }

void NotifyDesktopChanged() {
  // A hook may dispose itself from its own callback: each one is held while
  // it runs and the next is read before.
  for (TDesktopChangeHook* h = gFirstHook; h;) {
    Ref<TDesktopChangeHook> keep(h);
    TDesktopChangeHook* next = h->Next;
    if (h->OnChange) h->OnChange(h);
    h = next;
  }
}

void RemoveDesktopHook() {
  if (gPlatformHook) os::UnhookWinEvent(gPlatformHook);
  gPlatformHook = nullptr;
  gHookAsked = false;
}
