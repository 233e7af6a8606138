// The styled radio button: checking exclusive among siblings, focus and
// checking tied together, Tab and arrows, the mouse on the caption and the
// dot (and nothing while disabled), geometry and the dot's glyph. The fake
// font service gives 10 pixels a character.
#include <gtest/gtest.h>

#include "tests/ui/StyledTestUtils.h"
#include "ui/styles/kvFrameCaption.h"
#include "ui/styles/styled/kvStyledRadioButton.h"

using namespace styledtest;

namespace {

// A plain control that Tab can stop at.
class TStop : public TFrameControl {
  KV_CLASS(TStop)
};

// Builds groups of radio buttons under an active root and checks that Checked, focus and the
// logged notifications move together. Group gives a parent within which checking is exclusive,
// Radio adds buttons to it, and Stop adds plain controls around it for Tab to land on. Press
// drives the mouse straight into a button or its dot, past the device. The logs must be attached
// after the first button is checked, or that change would be counted too.
class StyledRadioButtonTest : public TStyledFixture<10> {
 protected:
  void SetUp() override {
    TStyledFixture<10>::SetUp();
    Store = BuiltInStore();
    Root = MakeRoot(Device.Get(), Store.Get());
    // The tests read Active on the buttons and stops after focusing them, so the root is activated
    // beforehand.
    Root->SetActive(true);
  }
  TFrameControl* Group() {
    TFrameControl* G = TFrameControl::Create(Root->CreateChildFrame()).Detach();
    G->SetSize(200, 100);
    return G;
  }
  // Made on the root and not in a group, so that stops created before and after a group surround
  // it in the Tab order.
  TStop* Stop() {
    Ref<TStop> S = New<TStop>();
    S->Init(Root->CreateChildFrame());
    S->SetSize(10, 10);
    S->SetTabStop(true);
    return S.Detach();
  }
  TStyledRadioButton* Radio(TFrameControl* Parent, const String& Caption = u"abcde") {
    auto* R = static_cast<TStyledRadioButton*>(NewStyledRadioButton(Parent->CreateChildFrame(), u"r"));
    if (!Caption.empty()) R->GetCaption()->SetText(Caption);
    return R;
  }
  // Sends a move and then a press, reusing one record, and no release. Whatever the tests see
  // afterwards was therefore done by the press. X and Y are local to C, which may be the dot
  // itself.
  static void Press(TFrameControl* C, int32_t X, int32_t Y) {
    Ref<TFrameMouseData> M = New<TFrameMouseData>();
    M->Kind = 0;
    M->Pos = TPoint{X, Y};
    C->MouseEvent(M.Get());
    M->Kind = 1;
    M->Button = 1;
    C->MouseEvent(M.Get());
  }
};

}  // namespace

TEST_F(StyledRadioButtonTest, CheckingIsExclusiveAmongSiblings) {
  TFrameControl* G = Group();
  TStyledRadioButton* A = Radio(G);
  TStyledRadioButton* B = Radio(G);
  TStyledRadioButton* C = Radio(G);
  // Sits in a group of its own and must stay checked whatever happens among A, B and C.
  TStyledRadioButton* Other = Radio(Group());
  Other->SetChecked(true);
  A->SetChecked(true);
  Ref<TIdLog> LogA = New<TIdLog>(), LogB = New<TIdLog>(), LogC = New<TIdLog>();
  LogA->Watch(A, {fcChanged});
  LogB->Watch(B, {fcChanged});
  LogC->Watch(C, {fcChanged});
  B->SetChecked(true);
  EXPECT_EQ((std::vector<uint8_t>{0, 1, 0, 1}), (std::vector<uint8_t>{A->Checked, B->Checked, C->Checked, Other->Checked}));
  EXPECT_EQ(std::vector<int32_t>{fcChanged}, LogA->Ids);
  EXPECT_EQ(std::vector<int32_t>{fcChanged}, LogB->Ids);
  // C was unchecked before and after, so it must not hear of a change between its siblings.
  EXPECT_TRUE(LogC->Ids.empty());
  B->SetChecked(true);  // unchanged: nothing
  EXPECT_EQ(1u, LogB->Ids.size());
  // Checking from the program leaves the focus; focus checks.
  EXPECT_EQ(nullptr, G->FocusedChild);
  // Focus checks C and thereby unchecks B, the reverse of SetChecked, which left the focus alone.
  C->SetFocus();
  EXPECT_TRUE(C->Checked);
  EXPECT_FALSE(B->Checked);
  // Unchecking the focused button leaves the group without a focused child.
  C->SetChecked(false);
  EXPECT_EQ(nullptr, G->FocusedChild);
  EXPECT_TRUE(Other->Checked);
}

TEST_F(StyledRadioButtonTest, TabLandsOnTheCheckedButtonArrowsMoveAndCheck) {
  TStop* Before = Stop();
  TFrameControl* G = Group();
  TStyledRadioButton* A = Radio(G);
  TStyledRadioButton* B = Radio(G);
  TStyledRadioButton* C = Radio(G);
  TStop* After = Stop();
  // None checked: Tab passes the group.
  Before->SetFocus();
  // Mode 0 steps as Tab does and mode 1 as the arrows do; the second argument turns the direction
  // round.
  Root->FocusNext(0, false);
  EXPECT_TRUE(After->Active);
  B->SetChecked(true);
  Before->SetFocus();
  Root->FocusNext(0, false);
  // Tab goes to B because it is checked, although A comes first in the group.
  EXPECT_TRUE(B->Active);
  Root->FocusNext(1, false);
  EXPECT_TRUE(C->Active);
  EXPECT_TRUE(C->Checked);
  EXPECT_FALSE(B->Checked);
  Root->FocusNext(1, true);
  EXPECT_TRUE(B->Active);
  EXPECT_TRUE(B->Checked);
  EXPECT_FALSE(A->Checked);
}

TEST_F(StyledRadioButtonTest, PressesOnTheCaptionOrTheDotFocusCheckAndClick) {
  TFrameControl* G = Group();
  TStyledRadioButton* A = Radio(G);
  TStyledRadioButton* B = Radio(G);
  A->SetChecked(true);
  EXPECT_FALSE(B->HitTest(15, 5));  // the gap
  // The dot is a child lying over the box, so the button itself declines the point and the next
  // line finds it in the dot.
  EXPECT_FALSE(B->HitTest(5, 5));   // the box: the dot answers
  EXPECT_TRUE(B->Dot->HitTest(6, 6));
  EXPECT_TRUE(B->HitTest(25, 5));  // the caption
  EXPECT_FALSE(B->HitTest(25, 13));
  Ref<TIdLog> Log = New<TIdLog>();
  Log->Watch(B, {fcChanged, fcClick});
  Press(B, 25, 5);
  EXPECT_TRUE(B->Checked);
  EXPECT_TRUE(B->Active);
  EXPECT_FALSE(A->Checked);
  // Only B is watched so far, so the unchecking of A leaves no entry here.
  EXPECT_EQ((std::vector<int32_t>{fcChanged, fcClick}), Log->Ids);
  // Through the dot, which clicks on the press.
  Log->Ids.clear();
  // The same log now hears both buttons, which lets one list show the order of events across them.
  Log->Watch(A, {fcChanged, fcClick});
  Press(A->Dot, 6, 6);
  EXPECT_TRUE(A->Checked);
  EXPECT_TRUE(A->Active);
  EXPECT_EQ((std::vector<int32_t>{fcChanged, fcChanged, fcClick}), Log->Ids);  // B unchecks, A checks, A clicks
}

TEST_F(StyledRadioButtonTest, ADisabledButtonIgnoresPressesAndLooksDisabled) {
  TFrameControl* G = Group();
  TStyledRadioButton* A = Radio(G);
  TStyledRadioButton* B = Radio(G);
  // With A checked, a press that got through would show twice: B would become checked and A
  // unchecked.
  A->SetChecked(true);
  B->SetEnabled(false);
  Ref<TIdLog> Log = New<TIdLog>();
  Log->Watch(B, {fcChanged, fcClick});
  Press(B, 25, 5);
  Press(B->Dot, 6, 6);
  EXPECT_FALSE(B->Checked);
  EXPECT_FALSE(B->Active);
  EXPECT_TRUE(A->Checked);
  EXPECT_TRUE(Log->Ids.empty());
  EXPECT_EQ(B->Style->GetState(u"disabled"), B->Dot->State);
  TFontParams F;
  B->Caption->GetFont(F);
  const TFColorA S = Root->Styles->Shadow3D;
  // Only red, green and blue are compared; the alpha of the caption's colour is left open.
  EXPECT_EQ((std::vector<int>{S.R, S.G, S.B}), (std::vector<int>{F.Color.R, F.Color.G, F.Color.B}));
}

TEST_F(StyledRadioButtonTest, GeometryAndTheDotsGlyph) {
  TStyledRadioButton* R = Radio(Root.Get());
  EXPECT_EQ(69, R->Width);
  EXPECT_EQ(13, R->Height);
  TRect D, C;
  R->Dot->GetBounds(D);
  R->Caption->GetBounds(C);
  EXPECT_EQ((TRect{0, 0, 13, 13}), D);
  EXPECT_EQ((TRect{19, 0, 69, 13}), C);
  R->RightAligned = 1;
  R->AutoSize = 0;
  R->SetSize(100, 13);
  R->Dot->GetBounds(D);
  R->Caption->GetBounds(C);
  EXPECT_EQ((TRect{87, 0, 100, 13}), D);
  // The caption ends 6 pixels before the dot, at 81, and is 50 wide, so it begins at 31.
  EXPECT_EQ((TRect{31, 0, 81, 13}), C);

  // The glyph's colour is chosen when Checked changes.
  EXPECT_EQ(nullptr, R->Dot->Image.Get());
  R->SetChecked(true);
  TImage* Full = R->Style->GetGlyph(2, true);
  // The image was null a moment ago, so a null glyph would make the next comparison pass without
  // proving anything.
  ASSERT_NE(nullptr, Full);
  EXPECT_EQ(Full, R->Dot->Image.Get());
  R->SetEnabled(false);
  // Disabling alone keeps the enabled glyph. It takes the uncheck and check below, made while
  // disabled, to fetch the other one.
  EXPECT_EQ(Full, R->Dot->Image.Get());
  R->SetChecked(false);
  R->SetChecked(true);
  EXPECT_EQ(R->Style->GetGlyph(2, false), R->Dot->Image.Get());
  EXPECT_NE(Full, R->Dot->Image.Get());
}
