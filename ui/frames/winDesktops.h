// Desktop switches: objects on the UI thread that want to hear when the
// input desktop was switched (after the session was locked and unlocked)
// hold a TDesktopChangeHook.
//
// The first hook asks the platform for desktop-switch events; the platform
// callback posts an application event, and its dispatcher calls OnChange of
// every hook, newest first. When the platform refuses (as this one does), no
// notification ever arrives and nothing else changes.
#pragma once

#include "foundation/runtime/SysObj.h"

class TDesktopChangeHook;
using TDesktopChangeEvent = TMethod<void(TDesktopChangeHook*)>;

class TDesktopChangeHook : public TRefObject {
  KV_CLASS(TDesktopChangeHook)
  // Installs the platform hook on first use and links the new hook at the
  // head of the chain.
  static Ref<TDesktopChangeHook> Create(TDesktopChangeEvent OnChange);

  TDesktopChangeHook* Next = nullptr;
  TDesktopChangeEvent OnChange;

 protected:
  // Takes the hook out of the chain.
  void Dispose() override;

 private:
  bool FLinked = false;
};

// The head of the chain (the newest hook).
TDesktopChangeHook* FirstDesktopChangeHook();
// Whether the platform accepted the desktop-switch hook.
bool DesktopHookInstalled();
// Calls OnChange of every hook, newest first (the dispatcher of the
// application event).
void NotifyDesktopChanged();
// Removes the platform hook when it was installed.
void RemoveDesktopHook();
