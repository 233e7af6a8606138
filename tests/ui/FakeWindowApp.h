// An application on the fake window back end over fake monitors, made and
// freed around one test.
#pragma once

#include <vector>

#include "foundation/app/kxScreen.h"
#include "platform/window/osMonitors.h"
#include "platform/window/osWindow.h"
#include "platform/window/osWindowBackend.h"
#include "tests/common/AppTestUtils.h"
#include "ui/forms/winForms.h"

// Frees the application (its forms must be gone; the shared timer service
// goes with the application its timer lives on), drops the messages left in
// the queue and unregisters the form window class.
inline void EndFormApplication() {
  apptest::FreeApplication();
  os::MSG M;
  while (os::PeekMessage(&M, nullptr, 0, 0, os::PM_REMOVE)) {
  }
  UnregisterFormWindowClass();
}

struct TFakeWindowApp {
  os::test::FakeWindowBackend Fake;

  void Start(const std::vector<os::test::FakeMonitor>& Monitors = {{{0, 0, 1920, 1080}, {0, 0, 1920, 1040}}}) {
    os::test::SetFakeMonitors(Monitors);
    DoneScreen();
    os::SetWindowBackend(&Fake);
    ApplicationFactory();
  }
  // Forms must be gone.
  void Stop() {
    EndFormApplication();
    os::SetWindowBackend(nullptr);
    os::test::ClearFakeMonitors();
    DoneScreen();
  }
};
