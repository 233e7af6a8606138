// The fixture of the modal box runs on the fake window back end: forms drawn
// by the kind drawer through the draw-form services, the styled buttons,
// the fake font with 7 pixels a character and line height 16, and a script
// of steps that run inside the box's modal loop. The form unit's state and
// the hooks are put back afterwards.
#pragma once

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "FakeWindowApp.h"
#include "KindDrawer.h"
#include "ModalScript.h"
#include "StyledTestUtils.h"
#include "platform/window/osWindow.h"
#include "ui/forms/kvForms.h"
#include "ui/frames/kvDrawFormServices.h"
#include "ui/frames/kvFormServices.h"

namespace uitest {

class TModalBoxFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    Font->Metrics = TFontMetrics{12, 4, 16};
    Font->CharWidth = 7;
    Saved = SaveFormUnitState();
    SavedSurfaceHook = std::exchange(CreateDrawSurfaceHook, &KindLink);
    SavedAlloc = std::exchange(AllocFormFunc, &AllocDrawFormServices);
    App.Start(Monitors);
  }
  void TearDown() override {
    os::SetModalAnswerer(nullptr);
    if (Main) ::Free(Main);
    App.Stop();
    AllocFormFunc = SavedAlloc;
    CreateDrawSurfaceHook = SavedSurfaceHook;
    RestoreFormUnitState(Saved);
  }
  // A main form first (hidden), so that freeing the box does not end the run.
  void MakeMain() {
    Main = AllocFormServices(0, false).Detach();
    Main->SetBounds(TRect{100, 100, 900, 700});
  }

  // The monitors of the run: set before SetUp.
  std::vector<os::test::FakeMonitor> Monitors{{{0, 0, 1920, 1080}, {0, 0, 1920, 1040}}};
  drawtest::TFakeFontScope Font;
  styledtest::TControlHooks Hooks;
  TFormUnitState Saved;
  TCreateDrawSurfaceHook SavedSurfaceHook = nullptr;
  TAllocFormFunc SavedAlloc = nullptr;
  TFakeWindowApp App;
  TFormServices* Main = nullptr;
  TModalScript Script;
};

}  // namespace uitest
