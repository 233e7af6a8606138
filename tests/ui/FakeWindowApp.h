// An application on the fake window back end over fake monitors, made and
// freed around one test.
#pragma once

#include <vector>

#include "foundation/kvApplication.h"
#include "foundation/kvTimer2.h"
#include "foundation/kxScreen.h"
#include "foundation/winApplication.h"
#include "platform/window/osMonitors.h"
#include "platform/window/osWindowBackend.h"
#include "ui/forms/winForms.h"

struct TFakeWindowApp {
  os::test::FakeWindowBackend Fake;

  void Start(const std::vector<os::test::FakeMonitor>& Monitors = {{{0, 0, 1920, 1080}, {0, 0, 1920, 1040}}}) {
    os::test::SetFakeMonitors(Monitors);
    DoneScreen();
    os::SetWindowBackend(&Fake);
    ApplicationFactory();
  }
  // Forms must be gone; the shared timer service goes with the application
  // its timer lives on.
  void Stop() {
    DoneTimer2();
    if (Application) {
      if (auto* App = dynamic_cast<TCustomWinApplication*>(Application); App && !App->Finalized()) App->Finalize();
      Free(Application);
    }
    os::MSG M;
    while (os::PeekMessage(&M, nullptr, 0, 0, os::PM_REMOVE)) {
    }
    UnregisterFormWindowClass();
    os::SetWindowBackend(nullptr);
    os::test::ClearFakeMonitors();
    DoneScreen();
  }
};
