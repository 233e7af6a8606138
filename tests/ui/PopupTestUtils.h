// The popup tests' owner: a shown self-drawn form at (100, 100, 500, 400) on
// the fake window back end over two monitors (1920 × 1080 each, the
// primary's work area 40 pixels shorter), drawing into nothing, with keys
// delivered as the window system would.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <utility>

#include "FakeFontService.h"
#include "FakeWindowApp.h"
#include "ui/frames/kvDrawFormServices.h"
#include "ui/styles/kvCommFrameControls.h"
#include "ui/styles/styled/kvStyledScrollBar.h"

namespace popuptest {

class TNullDrawer : public TDevDrawer {
  KV_CLASS(TNullDrawer)
  uint8_t Kind() override { return 0; }
  void FillRect(const TRect&, TFColorA) override {}
  void DrawImage(TImage*, const TRect&, TImageDrawParams&) override {}
};

// The drawer kind of the last surface made.
inline int32_t gLinkKind = -1;

inline bool NullLink(TDrawForm* Form, uint8_t Kind) {
  gLinkKind = Kind;
  Form->SetSurface(TDevDrawSurface::Create(New<TNullDrawer>()));
  return true;
}

class TPopupOwnerFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    Saved = SaveFormUnitState();
    SavedHook = std::exchange(CreateDrawSurfaceHook, &NullLink);
    SavedAlloc = std::exchange(AllocFormFunc, &AllocDrawFormServices);
    SavedBars = std::exchange(ScrollBarFactoryHook, &NewStyledScrollBar);
    SavedKind = DefaultDrawerKind;
    SavedPalette = DefaultPaletteId;
    App.Start({{{0, 0, 1920, 1080}, {0, 0, 1920, 1040}}, {{1920, 0, 3840, 1080}, {1920, 0, 3840, 1080}}});
    Owner = AllocDrawFormServices(0, nullptr);
    Owner->SetBounds(TRect{100, 100, 500, 400});
    Owner->Show();
  }
  // Whatever holds popups goes before this runs.
  void TearDown() override {
    Owner = nullptr;
    App.Stop();
    DefaultDrawerKind = SavedKind;
    DefaultPaletteId = SavedPalette;
    ScrollBarFactoryHook = SavedBars;
    AllocFormFunc = SavedAlloc;
    CreateDrawSurfaceHook = SavedHook;
    RestoreFormUnitState(Saved);
  }
  TDrawFormServices* OwnerForm() { return static_cast<TDrawFormServices*>(Owner.Get()); }
  // A key record as the owner window hands it on; whether it was handled.
  bool Key(uint16_t Code, uint8_t Shift = 0, uint8_t Kind = 1) {
    Ref<TKeyboardData> K = New<TKeyboardData>();
    K->Key = Code;
    K->Shift = Shift;
    K->Kind = Kind;
    OwnerForm()->FormKey(nullptr, K.Get());
    return K->Handled != 0;
  }
  // The popup windows the owner shows.
  int32_t PopupCount() { return OwnerForm()->PopupChildren ? OwnerForm()->PopupChildren->Count() : 0; }

  drawtest::TFakeFontScope Font;
  TFormUnitState Saved;
  TCreateDrawSurfaceHook SavedHook = nullptr;
  TAllocFormFunc SavedAlloc = nullptr;
  TScrollBarFactoryHook SavedBars = nullptr;
  uint8_t SavedKind = 0, SavedPalette = 0;
  TFakeWindowApp App;
  Ref<TFormServices> Owner;
};

}  // namespace popuptest
