// GDI drawing of forms on the fake window back end: the link of the surface
// chain, presenting through invalidation and the synchronous WM_PAINT, the
// paint of a window the drawer cannot present, the first frame that reaches
// the display, and, under a display, a software-drawn form read back from
// its SDL window.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "foundation/app/kxScreen.h"
#include "foundation/app/winApplication.h"
#include "graphics/bitmaps/FastDIB.h"
#include "platform/window/osMonitors.h"
#include "platform/window/osSdlEvents.h"
#include "platform/window/osWindowBackend.h"
#include "tests/common/AppTestUtils.h"
#include "tests/common/DisplayCheck.h"
#include "tests/ui/FakeWindowApp.h"
#include "tests/ui/SurfaceChainHooks.h"
#include "ui/forms/winDrawForm.h"

namespace {

class TGdiForm : public TDrawForm {
  KV_CLASS(TGdiForm)
  TFColorA Fill{0, 0, 255, 255};  // red
  int32_t Paints = 0;
  void PaintContent(TDevDrawSurface* S) override {
    ++Paints;
    const TPoint Size = S->DrawerSize();
    S->FillRect(Rect(0, 0, Size.X, Size.Y), Fill);
  }
};

// A GDI drawer that refuses to present while Refusals last.
class TRefusingDrawer : public TWinDevDrawer {
  KV_CLASS(TRefusingDrawer)
  int32_t Refusals = 0;
  int32_t Presents = 0;
  bool Present(TRefreshParams* Params) override {
    ++Presents;
    if (Refusals > 0) {
      --Refusals;
      return false;
    }
    return TWinDevDrawer::Present(Params);
  }
};

Ref<TRefusingDrawer> gEarlierDrawer;

// An earlier link that gives the form a plain surface on a refusing drawer.
bool EarlierLink(TDrawForm* Form, uint8_t) {
  gEarlierDrawer = New<TRefusingDrawer>();
  Form->SetSurface(TDevDrawSurface::Create(gEarlierDrawer));
  return true;
}

TWinFormController* WinOf(TKvForm* Form) { return dynamic_cast<TWinFormController*>(Form->Controller); }

// Records at each notice of a first frame on the display whether the
// form's back-end window was shown with pixels on it by then.
class TShownWatch : public TEventHandler {
  KV_CLASS(TShownWatch)
  os::test::FakeWindowBackend* Fake = nullptr;
  os::HWND Window = nullptr;
  std::vector<bool> Seen;
  void HandleEvent(TObject*, int32_t, void*) override {
    const os::test::FakeWindowBackend::Window* W = Fake->Of(Window);
    Seen.push_back(W && W->visible && !W->updates.empty());
  }
};

uint32_t Argb(TFColorA C) { return 0xFF000000u | (uint32_t(C.R) << 16) | (uint32_t(C.G) << 8) | C.B; }

// Fills the back buffer itself, bypassing the surface.
void FillBuffer(TDevDrawer* D, TFColorA C) {
  auto* Sys = static_cast<TSysDevDrawer*>(D);
  Sys->Bitmap->FillRect(Rect(0, 0, Sys->Bitmap->Width, Sys->Bitmap->Height), C);
}

class WinDrawFormTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Hooks.Save();
    CreateDrawSurfaceHook = &CreateWinDrawSurface;
    PrevCreateDrawSurfaceHook = nullptr;
    App.Start();
  }
  void TearDown() override {
    Forms.clear();
    gEarlierDrawer = nullptr;
    App.Stop();
    Hooks.Restore();
  }
  // A shown 300 × 200 form.
  TGdiForm* ShownForm() {
    Forms.push_back(TDrawForm::Create<TGdiForm>(0, &TWinFormController::Factory));
    TGdiForm* F = Forms.back().Get();
    F->SetBounds(Rect(100, 100, 400, 300));
    F->SetVisible(true);
    // The window's exposure is painted from the loop.
    Application->ProcessMessages();
    return F;
  }
  uint32_t Pixel(TKvForm* F, int32_t X, int32_t Y) {
    os::test::FakeWindowBackend::Window* W = App.Fake.Of(WinOf(F)->Handle);
    return W->surface[size_t(Y) * size_t(W->surfaceW) + size_t(X)];
  }

  TSurfaceChainHooks Hooks;
  TFakeWindowApp App;
  std::vector<Ref<TGdiForm>> Forms;
};

}  // namespace

TEST_F(WinDrawFormTest, TheLinkGivesAWindowSurfaceOnAGdiDrawer) {
  Forms.push_back(TDrawForm::Create<TGdiForm>(0, &TWinFormController::Factory));
  TGdiForm* F = Forms.back().Get();
  auto* S = dynamic_cast<TWinDrawSurface*>(F->Surface.Get());
  ASSERT_NE(nullptr, S);
  EXPECT_NE(nullptr, dynamic_cast<TWinDevDrawer*>(S->Drawer.Get()));
  EXPECT_EQ(0, F->GetDrawerKind());
  EXPECT_EQ(TPaintHandler::Of<&TWinDrawSurface::PaintHandler>(S), WinOf(F)->PaintHandler);
  // A form that has its window surface keeps it (the answer is the earlier
  // links', none here).
  EXPECT_FALSE(CreateWinDrawSurface(F, 0));
  EXPECT_EQ(S, F->Surface.Get());

  // A form without a window controller is left to the earlier links.
  Ref<TGdiForm> Plain = New<TGdiForm>();
  EXPECT_FALSE(CreateWinDrawSurface(Plain.Get(), 0));
  EXPECT_EQ(nullptr, Plain->Surface);
}

TEST_F(WinDrawFormTest, TheLinkKeepsTheDrawerOfTheSurfaceBeforeIt) {
  PrevCreateDrawSurfaceHook = &EarlierLink;
  Forms.push_back(TDrawForm::Create<TGdiForm>(1, &TWinFormController::Factory));
  TGdiForm* F = Forms.back().Get();
  auto* S = dynamic_cast<TWinDrawSurface*>(F->Surface.Get());
  ASSERT_NE(nullptr, S);
  EXPECT_EQ(gEarlierDrawer.Get(), S->Drawer.Get());

  // Asking for another kind runs the chain again: the window surface is
  // replaced, and the old one no longer handles the window's paints.
  F->SetVisible(true);
  TDevDrawer* Old = S->Drawer.Get();
  F->SetDrawerKind(1);
  auto* T = dynamic_cast<TWinDrawSurface*>(F->Surface.Get());
  ASSERT_NE(nullptr, T);
  EXPECT_NE(Old, T->Drawer.Get());
  EXPECT_EQ(TPaintHandler::Of<&TWinDrawSurface::PaintHandler>(T), WinOf(F)->PaintHandler);
}

TEST_F(WinDrawFormTest, ShowingDrawsTheFormIntoTheWindow) {
  TGdiForm* F = ShownForm();
  EXPECT_EQ(1, F->Paints);
  auto* D = dynamic_cast<TWinDevDrawer*>(F->Surface->Drawer.Get());
  ASSERT_NE(nullptr, D);
  ASSERT_NE(nullptr, D->Dib);
  EXPECT_EQ(D->Bitmap.Get(), static_cast<TSysBitmap*>(D->Dib));
  EXPECT_EQ(pfR8G8B8, D->Bitmap->PixelFormat);
  EXPECT_EQ(Point(300, 200), D->Size);
  for (TPoint P : {Point(0, 0), Point(299, 199), Point(150, 20)}) EXPECT_EQ(Argb(F->Fill), Pixel(F, P.X, P.Y));
}

TEST_F(WinDrawFormTest, APresentInvalidatesTheWidenedUpdateAndThePaintCopiesIt) {
  TGdiForm* F = ShownForm();
  os::test::FakeWindowBackend::Window* W = App.Fake.Of(WinOf(F)->Handle);
  const TFColorA Blue{255, 0, 0, 255};
  FillBuffer(F->Surface->Drawer.Get(), Blue);
  struct Case {
    TRect Update;
    TRect Shown;
  };
  const Case Cases[] = {
      {Rect(100, 100, 101, 101), Rect(68, 68, 133, 133)},
      {Rect(2, 3, 3, 4), Rect(0, 0, 35, 36)},
      {Rect(299, 199, 300, 200), Rect(267, 167, 300, 200)},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(testing::Message() << C.Update.Left << "," << C.Update.Top);
    W->updates.clear();
    F->Surface->Present(C.Update);
    ASSERT_EQ(1u, W->updates.size());
    const os::RECT& R = W->updates[0];
    EXPECT_EQ(C.Shown, Rect(R.left, R.top, R.right, R.bottom));
    EXPECT_EQ(Argb(Blue), Pixel(F, C.Shown.Left, C.Shown.Top));
    EXPECT_EQ(Argb(Blue), Pixel(F, C.Shown.Right - 1, C.Shown.Bottom - 1));
  }
  // Only those squares came from the buffer.
  EXPECT_EQ(Argb(F->Fill), Pixel(F, 67, 100));
  EXPECT_EQ(Argb(F->Fill), Pixel(F, 133, 133));
  EXPECT_EQ(Argb(F->Fill), Pixel(F, 150, 20));
  // Nothing for an empty update.
  W->updates.clear();
  F->Surface->Present(Rect(5, 5, 5, 9));
  EXPECT_TRUE(W->updates.empty());
}

TEST_F(WinDrawFormTest, APaintTheDrawerCannotPresentRefreshesOnce) {
  PrevCreateDrawSurfaceHook = &EarlierLink;
  TGdiForm* F = ShownForm();
  os::HWND Window = WinOf(F)->Handle;
  ASSERT_EQ(gEarlierDrawer.Get(), F->Surface->Drawer.Get());
  ASSERT_EQ(Argb(F->Fill), Pixel(F, 10, 10));

  // The first present fails (as without a buffer): the content is drawn once
  // more and the nested paint presents it.
  F->Fill = TFColorA{0, 255, 0, 255};
  const int32_t Paints = F->Paints;
  gEarlierDrawer->Presents = 0;
  gEarlierDrawer->Refusals = 1;
  os::InvalidateRect(Window, nullptr, os::FALSE);
  os::UpdateWindow(Window);
  EXPECT_EQ(Paints + 1, F->Paints);
  EXPECT_EQ(2, gEarlierDrawer->Presents);
  EXPECT_EQ(Argb(F->Fill), Pixel(F, 10, 10));
  EXPECT_EQ(Argb(F->Fill), Pixel(F, 299, 199));

  // A drawer that never presents is refreshed once per paint, not again
  // from the paint that refresh causes.
  gEarlierDrawer->Presents = 0;
  gEarlierDrawer->Refusals = 100;
  os::InvalidateRect(Window, nullptr, os::FALSE);
  os::UpdateWindow(Window);
  EXPECT_EQ(Paints + 2, F->Paints);
  EXPECT_EQ(2, gEarlierDrawer->Presents);
  EXPECT_EQ(0, static_cast<TWinDrawSurface*>(F->Surface.Get())->PaintDepth);
}

// The form hears of its first frame on the display once per showing, from
// the paint that put the pixels on its shown back-end window: not without a
// display, not from later frames, and nothing a hidden window is given
// reaches the display.
TEST_F(WinDrawFormTest, TheFirstFrameOnTheDisplayIsToldOncePerShowing) {
  Forms.push_back(TDrawForm::Create<TGdiForm>(0, &TWinFormController::Factory));
  TGdiForm* F = Forms.back().Get();
  F->SetBounds(Rect(100, 100, 400, 300));
  const os::HWND Window = WinOf(F)->Handle;
  Ref<TShownWatch> Watch = New<TShownWatch>();
  Watch->Fake = &App.Fake;
  Watch->Window = Window;
  F->Events->Subscribe(feShown, feShown, Watch.Get());

  // Without a display the form paints, and no frame is shown.
  os::SetWindowBackend(nullptr);
  F->SetVisible(true);
  Application->ProcessMessages();
  EXPECT_GE(F->Paints, 1);
  EXPECT_TRUE(Watch->Seen.empty());
  EXPECT_FALSE(F->FrameShown);
  EXPECT_EQ(0u, os::DrawsShown(Window));
  F->SetVisible(false);
  os::SetWindowBackend(&App.Fake);

  Ref<TRefreshParams> Blit = New<TRefreshParams>();
  Blit->Target = Window;
  Blit->Rect = Rect(0, 0, 300, 200);
  for (int Showing = 1; Showing <= 2; ++Showing) {
    SCOPED_TRACE(Showing);
    if (os::test::FakeWindowBackend::Window* W = App.Fake.Of(Window)) W->updates.clear();
    const os::ULONGLONG Before = os::DrawsShown(Window);
    F->SetVisible(true);
    Application->ProcessMessages();
    EXPECT_EQ(std::vector<bool>(size_t(Showing), true), Watch->Seen);
    EXPECT_TRUE(F->FrameShown);
    EXPECT_GT(os::DrawsShown(Window), Before);
    // Later frames tell nothing more.
    F->Surface->Refresh(Rect(0, 0, 300, 200));
    Application->ProcessMessages();
    EXPECT_EQ(size_t(Showing), Watch->Seen.size());
    // Hidden: a blit into the window reaches its back-end window, which
    // shows nothing.
    F->SetVisible(false);
    EXPECT_FALSE(F->FrameShown);
    const os::ULONGLONG Hidden = os::DrawsShown(Window);
    EXPECT_TRUE(F->Surface->Drawer->Present(Blit.Get()));
    EXPECT_EQ(Hidden, os::DrawsShown(Window));
  }
}

TEST_F(WinDrawFormTest, TheDrawerPresentsOnlyItsOwnWindowFromItsDib) {
  TGdiForm* F = ShownForm();
  auto* D = static_cast<TWinDevDrawer*>(F->Surface->Drawer.Get());
  Ref<TRefreshParams> P = New<TRefreshParams>();
  P->Target = nullptr;
  P->Rect = Rect(0, 0, 10, 10);
  EXPECT_FALSE(D->Present(P.Get()));
  P->Target = WinOf(F)->Handle;
  EXPECT_TRUE(D->Present(P.Get()));  // through the window's own DC
  Ref<TWinDevDrawer> Empty = New<TWinDevDrawer>();
  Empty->Target = WinOf(F)->Handle;
  EXPECT_FALSE(Empty->Present(P.Get()));
}

// ---------------------------------------------------------------------------
// Under a display: skips without DISPLAY, fails when SDL cannot use it.

class WinDrawFormSdl : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HasDisplay()) GTEST_SKIP() << "no DISPLAY for SDL video";
    ASSERT_TRUE(os::InstallSdlEventSource()) << "SDL video cannot use DISPLAY";
    Installed = true;
    Hooks.Save();
    CreateDrawSurfaceHook = &CreateWinDrawSurface;
    PrevCreateDrawSurfaceHook = nullptr;
    ApplicationFactory();
  }
  void TearDown() override {
    if (!Installed) return;
    Form = nullptr;
    EndFormApplication();
    Hooks.Restore();
    os::RemoveSdlEventSource();
  }
  bool Installed = false;
  TSurfaceChainHooks Hooks;
  Ref<TGdiForm> Form;
};

TEST_F(WinDrawFormSdl, ASoftwareDrawnFormReadsBackFromItsWindow) {
  Form = TDrawForm::Create<TGdiForm>(0, &TWinFormController::Factory);
  Form->SetBounds(Rect(60, 60, 260, 210));
  Form->SetVisible(true);
  Form->Surface->Refresh(Rect(0, 0, 200, 150));
  os::DWORD Rgb = 0;
  for (TPoint P : {Point(0, 0), Point(100, 75), Point(199, 149)}) {
    ASSERT_TRUE(os::test::GetSdlSurfacePixel(WinOf(Form.Get())->Handle, P.X, P.Y, &Rgb));
    EXPECT_EQ(0xFF0000u, Rgb & 0xFFFFFFu);
  }
}
