// The text editor on a self-drawn form of the fake window back end: its
// input client follows the focus, and a password editor keeps the input
// method away from the form's window while it has the focus.
#include <gtest/gtest.h>

#include "platform/input/osInput.h"
#include "tests/ui/EditTestUtils.h"
#include "tests/ui/FakeFontService.h"
#include "tests/ui/FakeWindowApp.h"
#include "ui/controls/kvStdFrameEdit.h"
#include "ui/frames/kvDrawFormServices.h"

using namespace edittest;

namespace {

// Gives the form a surface to draw on while discarding all output, as these tests look only at
// focus and input state.
class TNullDrawer : public TDevDrawer {
  KV_CLASS(TNullDrawer)
  uint8_t Kind() override { return 0; }
  void FillRect(const TRect&, TFColorA) override {}
  void DrawImage(TImage*, const TRect&, TImageDrawParams&) override {}
};
// Installed as the surface hook. It ignores the requested kind and gives the form a new surface
// over the empty drawer.
bool NullLink(TDrawForm* Form, uint8_t) {
  Form->SetSurface(TDevDrawSurface::Create(New<TNullDrawer>()));
  return true;
}

class StdFrameEditFormTest : public ::testing::Test {
 protected:
  // The globals are saved before they are replaced, and the hook and drawer kind are in place
  // before the form is created, since it gets its surface through them.
  void SetUp() override {
    Saved = SaveFormUnitState();
    SavedHook = CreateDrawSurfaceHook;
    CreateDrawSurfaceHook = &NullLink;
    SavedKind = DefaultDrawerKind;
    DefaultDrawerKind = 0;
    App.Start();
    Services = AllocDrawFormServices(0, nullptr);
    S = static_cast<TDrawFormServices*>(Services.Get());
    S->SetBounds(TRect{100, 100, 400, 300});
    S->Show();
  }
  // The form is released while the fake application still runs; the globals follow in reverse
  // order.
  void TearDown() override {
    Services = nullptr;
    App.Stop();
    DefaultDrawerKind = SavedKind;
    CreateDrawSurfaceHook = SavedHook;
    RestoreFormUnitState(Saved);
  }
  // A Password of 0 makes a plain editor. The editors share the same bounds, which does no harm
  // because the tests set the focus by call and not by mouse.
  TFrameEditText* Editor(char16_t Password) {
    TFrameEditText* E = CreateEditText(S->RootControl->CreateChildFrame(), u"e");
    E->SetBounds(TRect{0, 0, 100, 20});
    E->SetPasswordChar(Password);
    return E;
  }

  TClockScope Clock;
  drawtest::TFakeFontScope Font;
  TFormUnitState Saved;
  TCreateDrawSurfaceHook SavedHook = nullptr;
  uint8_t SavedKind = 1;
  TFakeWindowApp App;
  Ref<TFormServices> Services;
  // Borrowed from Services and valid only until TearDown clears that reference.
  TDrawFormServices* S = nullptr;
};

}  // namespace

TEST_F(StdFrameEditFormTest, APasswordEditorDetachesTheInputMethodWhileActive) {
  os::HWND W = S->Form->ControllerWindow();
  ASSERT_TRUE(W);
  TFrameEditText* Plain = Editor(0);
  TFrameEditText* Secret = Editor(u'*');
  Plain->SetFocus();
  EXPECT_EQ(S->GetInputClient(), Plain->InputClient.Get());
  EXPECT_TRUE(os::HasInputContext(W));
  Secret->SetFocus();
  EXPECT_EQ(S->GetInputClient(), Secret->InputClient.Get());
  EXPECT_FALSE(os::HasInputContext(W));
  Plain->SetFocus();
  EXPECT_TRUE(os::HasInputContext(W));
  // The password editor is made active again so that deactivating the root starts with the input
  // method detached. From the plain editor the check after it would prove nothing.
  Secret->SetFocus();
  EXPECT_FALSE(os::HasInputContext(W));
  S->RootControl->SetActive(false);
  EXPECT_TRUE(os::HasInputContext(W));
  EXPECT_EQ(S->GetInputClient(), nullptr);
}

// When the focus passes on, one editor gives the input method back and the other takes it away.
// The end state must be off whichever editor was created first, so both directions are tried.
TEST_F(StdFrameEditFormTest, FocusPassingBetweenPasswordEditorsKeepsTheInputMethodOff) {
  os::HWND W = S->Form->ControllerWindow();
  ASSERT_TRUE(W);
  TFrameEditText* First = Editor(u'*');
  TFrameEditText* Second = Editor(u'*');
  First->SetFocus();
  Second->SetFocus();
  EXPECT_FALSE(os::HasInputContext(W));
  First->SetFocus();
  EXPECT_FALSE(os::HasInputContext(W));
  // A password character given while the editor has the focus takes it
  // off too, and taking the character away gives it back.
  TFrameEditText* Plain = Editor(0);
  Plain->SetFocus();
  EXPECT_TRUE(os::HasInputContext(W));
  // The focus does not move here, so the change of character alone has to update the window's
  // input context.
  Plain->SetPasswordChar(u'*');
  EXPECT_FALSE(os::HasInputContext(W));
  Plain->SetPasswordChar(0);
  EXPECT_TRUE(os::HasInputContext(W));
  S->RootControl->SetActive(false);
  EXPECT_TRUE(os::HasInputContext(W));
}
