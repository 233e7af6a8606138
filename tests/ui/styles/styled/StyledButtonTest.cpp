// The styled push button: sizing from the built-in styles, the caption's
// place and filtering, the state chosen from the flags, mouse and Space
// clicks, and Enter and Escape through the root's button helper. The fake
// font service gives 7 pixels a character and line height 16.
#include <gtest/gtest.h>

#include "foundation/ini/kvIni.h"
#include "tests/ui/StyledTestUtils.h"
#include "ui/styles/kvFrameCaption.h"
#include "ui/styles/styled/kvStyledButton.h"
#include "ui/styles/styled/kvStyledControls.h"

using namespace styledtest;

namespace {

class StyledButtonTest : public TStyledFixture<7> {
 protected:
  void SetUp() override {
    TStyledFixture<7>::SetUp();
    Store = BuiltInStore();
    Root = MakeRoot(Device.Get(), Store.Get());
  }
  TStyledButton* Button(const String& Caption = u"", uint8_t HSizing = 3) {
    auto* B = static_cast<TStyledButton*>(NewStyledButton(Root->CreateChildFrame(), u"b"));
    B->SetHSizing(HSizing);
    if (!Caption.empty()) B->GetCaption()->SetText(Caption);
    return B;
  }
  TStyleState* StateNamed(const char16_t* Name) {
    return Root->Styles->GetStyleItem(u"btn")->GetState(Name, 1.0f);
  }
  static void Mouse(TFrameControl* C, uint8_t Kind, int32_t X, int32_t Y) {
    Ref<TFrameMouseData> M = New<TFrameMouseData>();
    M->Kind = Kind;
    M->Button = Kind == 0 ? 0 : 1;
    M->Pos = TPoint{X, Y};
    C->MouseEvent(M.Get());
  }
  static bool Key(TFrameControl* C, uint16_t Code, uint8_t Kind) {
    Ref<TKeyboardData> K = New<TKeyboardData>();
    K->Key = Code;
    K->Kind = Kind;
    C->HandleKey(K.Get());
    return K->Handled != 0;
  }
  TControlHooks Hooks;
};

}  // namespace

TEST_F(StyledButtonTest, SizesFromTheStyleAndTheCaption) {
  const String Long = u"A much longer caption than fits";  // 31 characters: 217 pixels
  TStyledButton* Fixed = Button(Long, 3);
  EXPECT_EQ(85, Fixed->Width);
  EXPECT_EQ(16 + 12, Fixed->Height);
  TStyledButton* Grows = Button(Long, 5);
  EXPECT_EQ(217 + 20, Grows->Width);
  EXPECT_EQ(217 + 20, Grows->GetWidth());
  TStyledButton* Short = Button(u"Ok", 5);
  EXPECT_EQ(85, Short->Width);
  EXPECT_EQ(28, Short->Height);
  // The caption takes the content rectangle; the baseline follows it.
  Short->SetSize(85, 28);
  EXPECT_EQ(10, Short->Caption->GetPosition().X);
  EXPECT_EQ(6, Short->Caption->GetPosition().Y);
  EXPECT_EQ(65, Short->Caption->Width);
  EXPECT_EQ(16, Short->Caption->Height);
  ASSERT_GE(Short->Caption->Baseline, 0);
  EXPECT_EQ(Short->Caption->Baseline + 6, Short->Baseline);
}

TEST_F(StyledButtonTest, CaptionsLoseTheirAmpersands) {
  const struct {
    const char16_t* Text;
    const char16_t* Shown;
  } Cases[] = {{u"&Open", u"Open"}, {u"&&", u"&"}, {u"Save && &Quit", u"Save & Quit"}, {u"End&", u"End"}};
  for (const auto& C : Cases) {
    TStyledButton* B = Button(C.Text);
    EXPECT_EQ(String(C.Shown), B->Caption->Text);
  }
}

TEST_F(StyledButtonTest, ChoosesTheStateInOrder) {
  EXPECT_EQ(static_cast<TIniList*>(Store->Ini->FindSection(u"light_btn")),
            Root->Styles->GetStyleItem(u"btn")->Section);
  TStyledButton* B = Button(u"Go");
  TStyledButton* Other = Button(u"Other");
  EXPECT_EQ(StateNamed(u"def"), B->State);
  // The default look: the default button while no button is focused.
  B->SetDefault(true);
  EXPECT_EQ(StateNamed(u"focused"), B->State);
  // A focused button looks default, the default one no more.
  Other->SetFocus();
  EXPECT_TRUE(Other->ShowsDefault());
  EXPECT_FALSE(B->ShowsDefault());
  EXPECT_EQ(StateNamed(u"def"), B->State);
  EXPECT_EQ(StateNamed(u"focused"), Other->State);
  B->Hot = 1;
  B->UpdateState();
  EXPECT_EQ(StateNamed(u"hot"), B->State);
  B->SetForcedDown(true);
  EXPECT_EQ(StateNamed(u"down"), B->State);
  B->SetEnabled(false);
  EXPECT_EQ(StateNamed(u"disabled"), B->State);
}

TEST_F(StyledButtonTest, ClicksOnlyWhenReleasedOverTheButton) {
  TStyledButton* B = Button(u"Go");
  Ref<TIdLog> Log = New<TIdLog>();
  Log->Watch(B, {fcClick});
  // Press, leave, release outside: no click.
  Mouse(B, 0, 5, 5);
  Mouse(B, 1, 5, 5);
  EXPECT_EQ(StateNamed(u"down"), B->State);
  Mouse(B, 0, 200, 5);
  EXPECT_EQ(StateNamed(u"hot"), B->State);
  Mouse(B, 2, 200, 5);
  EXPECT_TRUE(Log->Ids.empty());
  // Press, leave, come back, release: one click.
  Mouse(B, 0, 5, 5);
  Mouse(B, 1, 5, 5);
  Mouse(B, 0, 200, 5);
  Mouse(B, 0, 5, 5);
  EXPECT_EQ(StateNamed(u"down"), B->State);
  Mouse(B, 2, 5, 5);
  EXPECT_EQ(std::vector<int32_t>{fcClick}, Log->Ids);
  EXPECT_TRUE(B->Active);  // the press took the focus
  // Losing the focus cancels a press without a click.
  Log->Ids.clear();
  Mouse(B, 1, 5, 5);
  Button(u"x")->SetFocus();
  EXPECT_FALSE(B->Pressed);
  Mouse(B, 2, 5, 5);
  EXPECT_TRUE(Log->Ids.empty());
}

TEST_F(StyledButtonTest, SpaceClicksOnRelease) {
  TStyledButton* B = Button(u"Go");
  Ref<TIdLog> Log = New<TIdLog>();
  Log->Watch(B, {fcClick});
  B->SetFocus();
  EXPECT_TRUE(Key(Root.Get(), 32, 1));
  EXPECT_EQ(StateNamed(u"down"), B->State);
  EXPECT_TRUE(Log->Ids.empty());
  EXPECT_TRUE(Key(Root.Get(), 32, 0));
  EXPECT_EQ(std::vector<int32_t>{fcClick}, Log->Ids);
  // Losing Active cancels a Space press.
  Log->Ids.clear();
  Key(Root.Get(), 32, 1);
  Button(u"x")->SetFocus();
  EXPECT_FALSE(B->KeyPressed);
  Key(B, 32, 0);
  EXPECT_TRUE(Log->Ids.empty());
}

TEST_F(StyledButtonTest, DisabledButtonIgnoresInputAndTakesTheShadowColour) {
  TStyledButton* B = Button(u"Go");
  Ref<TIdLog> Log = New<TIdLog>();
  Log->Watch(B, {fcClick});
  B->SetFocus();
  B->SetEnabled(false);
  EXPECT_EQ(StateNamed(u"disabled"), B->State);
  EXPECT_FALSE(Key(Root.Get(), 32, 1));
  Key(Root.Get(), 32, 0);
  Mouse(B, 0, 5, 5);
  Mouse(B, 1, 5, 5);
  Mouse(B, 2, 5, 5);
  EXPECT_TRUE(Log->Ids.empty());
  EXPECT_EQ(StateNamed(u"disabled"), B->State);
  const TFColorA S = Root->Styles->Shadow3D;
  TFontParams F;
  B->Caption->GetFont(F);
  EXPECT_EQ(S.R, F.Color.R);
  EXPECT_EQ(S.G, F.Color.G);
  EXPECT_EQ(S.B, F.Color.B);
  TFontParams E;
  Root->GetFont(E);
  B->SetEnabled(true);
  B->Caption->GetFont(F);
  EXPECT_EQ(E.Color.R, F.Color.R);
}

TEST_F(StyledButtonTest, EnterAndEscapeGoThroughTheRootsHelper) {
  // Neither focused nor default: Enter stays unhandled.
  TStyledButton* Ok = Button(u"Ok");
  TStyledButton* Cancel = Button(u"Cancel");
  Ref<TIdLog> OkLog = New<TIdLog>();
  Ref<TIdLog> CancelLog = New<TIdLog>();
  OkLog->Watch(Ok, {fcClick});
  CancelLog->Watch(Cancel, {fcClick});
  EXPECT_FALSE(Key(Root.Get(), 13, 1));
  // Default only.
  Ok->SetDefault(true);
  Cancel->SetCancel(true);
  EXPECT_TRUE(Key(Root.Get(), 13, 1));
  EXPECT_EQ(1u, OkLog->Ids.size());
  EXPECT_FALSE(Key(Root.Get(), 13, 0));  // key up does nothing
  EXPECT_EQ(1u, OkLog->Ids.size());
  // The focused button beats the default.
  Cancel->SetFocus();
  EXPECT_TRUE(Key(Root.Get(), 13, 1));
  EXPECT_EQ(1u, OkLog->Ids.size());
  EXPECT_EQ(1u, CancelLog->Ids.size());
  // Escape clicks the cancel button and passes on.
  EXPECT_FALSE(Key(Root.Get(), 27, 1));
  EXPECT_EQ(2u, CancelLog->Ids.size());
  // Disposing the default clears the helper: a later Enter reaches nothing.
  TButtonHelper* Helper = Ok->Helper;
  Cancel->SetCancel(false);
  Root->SetFocusedChild(nullptr);
  EXPECT_EQ(nullptr, Helper->Focused);
  ::Free(Ok);
  EXPECT_EQ(nullptr, Helper->Default);
  EXPECT_FALSE(Key(Root.Get(), 13, 1));
  EXPECT_FALSE(Key(Root.Get(), 27, 1));
  EXPECT_EQ(2u, CancelLog->Ids.size());
}
