// The button row, the dialog form's panels and the anchor.
#include <gtest/gtest.h>

#include "tests/ui/StyledTestUtils.h"
#include "ui/frames/kvFrameDialogForm.h"
#include "ui/styles/kvStdFrameControls.h"
#include "ui/styles/styled/kvStyledControls.h"

using namespace styledtest;

namespace {

// Plain buttons: their size is the one set.
TFrameControl* PlainButton(TDrawFrame* Frame, const String&, int32_t, int32_t) {
  TFrameButton* B = New<TFrameButton>().Detach();
  B->InitButton(Frame);
  B->HSizing = B->VSizing = 0;
  return B;
}

class FrameDialogFormTest : public TStyledFixture<7> {
 protected:
  void SetUp() override {
    TStyledFixture<7>::SetUp();
    UseBuiltInStyles();
    SavedHook = ButtonFactoryHook;
    // The hook is a global shared by the whole test program, so SetUp saves it before this line
    // replaces it, and TearDown puts it back; otherwise later tests would get plain buttons too.
    ButtonFactoryHook = &PlainButton;
  }
  void TearDown() override {
    ButtonFactoryHook = SavedHook;
    TStyledFixture<7>::TearDown();
  }
  // The size goes on after AddButton, so the positions the tests expect follow from W and 23 and
  // not from the caption.
  TFrameButton* Add(TButtonsPanel* P, int32_t W, const String& Id = u"x", TEventHandler* H = nullptr) {
    TFrameButton* B = P->AddButton(u"b", Id, H);
    B->SetSize(W, 23);
    return B;
  }
  TFrameControl* Plain(TFrameControl* Parent, const TRect& R) {
    TFrameControl* C = New<TFrameControl>().Detach();
    C->Init(Parent->CreateChildFrame());
    C->SetBounds(R);
    return C;
  }
  static TRect Bounds(TFrameControl* C) {
    TRect R;
    C->GetBounds(R);
    return R;
  }
  TControlFactoryHook SavedHook = nullptr;
};

void ExpectRect(const TRect& R, int32_t L, int32_t T, int32_t Rt, int32_t B) {
  EXPECT_EQ(R.Left, L);
  EXPECT_EQ(R.Top, T);
  EXPECT_EQ(R.Right, Rt);
  EXPECT_EQ(R.Bottom, B);
}

}  // namespace

TEST_F(FrameDialogFormTest, ButtonsPanelRightAlignsItsRow) {
  TButtonsPanel* P = TButtonsPanel::Create(Root->CreateChildFrame()).Detach();
  EXPECT_EQ(P->GetWidth(), 0);
  EXPECT_EQ(P->GetHeight(), 0);
  Ref<TIdLog> Log = New<TIdLog>();
  TFrameButton* B[] = {Add(P, 80, u"a", Log.Get()), Add(P, 80), Add(P, 100)};
  for (TFrameButton* Bt : B) Bt->SetHeight(23);
  // The row is placed from the right edge with 10 pixels left free: 400 - 10 - 100 = 290, then 290
  // - 8 - 80 = 202 and 202 - 8 - 80 = 114. Vertically it is (49 - 23) / 2 = 13.
  P->SetSize(400, 49);
  EXPECT_EQ(B[0]->GetPosition().X, 114);
  EXPECT_EQ(B[1]->GetPosition().X, 202);
  EXPECT_EQ(B[2]->GetPosition().X, 290);
  EXPECT_EQ(B[2]->GetPosition().Y, 13);
  // The width answered is what the buttons need, 296, and not the 400 set above.
  EXPECT_EQ(P->GetWidth(), 10 + 10 + 16 + 260);
  EXPECT_EQ(P->GetHeight(), 23 + 26);
  // GetText gives the id passed to AddButton; the caption was "b".
  EXPECT_EQ(B[0]->GetText(), u"a");
  B[0]->PerformClick();
  EXPECT_EQ(Log->Ids, std::vector<int32_t>{fcClick});
  // Five buttons grow the array past its first capacity.
  Add(P, 10);
  Add(P, 10);
  EXPECT_EQ(P->Count, 5);
}

TEST_F(FrameDialogFormTest, DialogGivesTheRestToTheClientPanel) {
  Root->SetSize(300, 200);
  Ref<TFrameDialogForm> F = TFormComponent::Create<TFrameDialogForm>(Root.Get(), true, true, false);
  TFramePanel* C = F->GetClientPanel();
  ExpectRect(Bounds(C), 0, 0, 300, 200);
  TButtonsPanel* P = F->GetButtonsPanel();
  ExpectRect(Bounds(C), 0, 0, 300, 200);  // an empty row takes no room
  TFrameButton* B = Add(P, 75);
  B->SetHeight(23);
  // The row now needs 23 + 26 = 49 pixels, so the client panel ends at 200 - 49 = 151.
  P->Changed(nullptr);
  ExpectRect(Bounds(C), 0, 0, 300, 151);
  ExpectRect(Bounds(P), 0, 151, 300, 200);
  Root->SetSize(300, 100);
  ExpectRect(Bounds(P), 0, 51, 300, 100);
}

TEST_F(FrameDialogFormTest, AnchorKeepsDistances) {
  TFrameControl* Outer = Plain(Root.Get(), RectOf(10, 10, 190, 190));
  TFrameControl* Target = Plain(Outer, RectOf(10, 10, 110, 60));
  TFrameControl* A = Plain(Root.Get(), RectOf(90, 25, 110, 45));
  // In root coordinates the target's right edge is 10 + 110 = 120 and A's is 110, hence the
  // distance of 10. Widening the target to 150 moves its edge to 170 and A's to 160, with A's
  // width of 20 kept.
  Ref<TFrameAnchor> Anchor = TFrameAnchor::Create(Target, A, 4);
  EXPECT_EQ(Anchor->Offsets.Right, 10);
  Target->SetSize(150, 50);
  ExpectRect(Bounds(A), 140, 25, 160, 45);
  // A direct move becomes the rule.
  A->SetPosition(100, 25);
  // A's right edge is now 120 against the target's 170. At width 160 the target ends at 180, so A
  // ends at 130.
  EXPECT_EQ(Anchor->Offsets.Right, 50);
  Target->SetSize(160, 50);
  ExpectRect(Bounds(A), 110, 25, 130, 45);
  // Every side at zero covers the target (root coordinates).
  Anchor->Sides = 15;
  Anchor->SetOffsets(0, 0, 0, 0);
  ExpectRect(Bounds(A), 20, 20, 180, 70);
  Target->SetPosition(0, 0);
  ExpectRect(Bounds(A), 10, 10, 170, 60);
}
