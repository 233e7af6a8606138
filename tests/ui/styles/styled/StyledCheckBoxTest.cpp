// The styled check box: geometry at two scales and right-aligned, the
// next-state table, clicks, Space, hit codes, and the glyphs drawn. The
// fake font service gives 10 pixels a character.
#include <gtest/gtest.h>

#include "graphics/bitmaps/kvBitmap.h"
#include "tests/ui/StyledTestUtils.h"
#include "ui/styles/kvFrameCaption.h"
#include "ui/styles/styled/kvStyledCheckBox.h"

using namespace styledtest;

namespace {

// Checks the check box as a child of a styled root, without a real device. Box makes the control,
// and Mouse and Space feed it input records directly, so each test reads State, Hot or Pressed
// right after the call. State runs 0 unchecked, 1 grayed, 2 checked, and hit codes run 0 none, 1
// gap, 2 box, 3 caption. Every size follows from a 13-pixel box, a 6-pixel gap and ten pixels a
// character.
class StyledCheckBoxTest : public TStyledFixture<10> {
 protected:
  void SetUp() override {
    TStyledFixture<10>::SetUp();
    // The built-in store supplies the "Check" icon that the paint test needs; a store without an
    // "icons" section yields no glyphs at all.
    Store = BuiltInStore();
    Root = MakeRoot(Device.Get(), Store.Get());
  }
  TStyledCheckBox* Box(const String& Caption = u"", TFrameControl* Parent = nullptr) {
    if (!Parent) Parent = Root.Get();
    auto* C = static_cast<TStyledCheckBox*>(NewStyledCheckBox(Parent->CreateChildFrame(), u"c"));
    if (!Caption.empty()) C->GetCaption()->SetText(Caption);
    return C;
  }
  // Kind 0 is a move, 1 a press and 2 a release. The hit code is worked out and stored in the
  // record before the event is sent, so the control receives both, and X and Y are local to it.
  static void Mouse(TStyledCheckBox* C, uint8_t Kind, int32_t X, int32_t Y) {
    Ref<TFrameMouseData> M = New<TFrameMouseData>();
    M->Kind = Kind;
    M->Button = Kind == 0 ? 0 : 1;
    M->Pos = TPoint{X, Y};
    M->HitCode = C->MouseHitTest(M.Get());
    C->MouseEvent(M.Get());
  }
  // Kind 1 is key down and 0 key up. The result tells whether the control marked the key as
  // handled, not whether its state changed.
  static bool Space(TFrameControl* C, uint8_t Kind) {
    Ref<TKeyboardData> K = New<TKeyboardData>();
    K->Key = 32;
    K->Kind = Kind;
    C->DoKeyEvent(K.Get());
    return K->Handled != 0;
  }
};

}  // namespace

TEST_F(StyledCheckBoxTest, SizesFromTheBoxGapAndCaption) {
  TStyledCheckBox* WithCaption = Box(u"abcde");  // 50 pixels
  EXPECT_EQ(69, WithCaption->Width);
  EXPECT_EQ(13, WithCaption->Height);
  // The bottom edge is given as the height alone, which is right only because the caption's Y is
  // 0.
  EXPECT_EQ((TRect{19, 0, 69, 13}), (TRect{WithCaption->Caption->GetPosition().X, WithCaption->Caption->GetPosition().Y,
                                           WithCaption->Caption->GetPosition().X + WithCaption->Caption->Width,
                                           WithCaption->Caption->Height}));
  // The gap is counted even without a caption: 13 + 6 = 19.
  TStyledCheckBox* Bare = Box();
  EXPECT_EQ(19, Bare->Width);
  EXPECT_EQ(13, Bare->Height);
  // The caption's height never enters.
  Bare->SetSize(19, 40);
  EXPECT_EQ(13, Bare->Height);

  // At scale 1.5 the box is 19.5 pixels, rounded to 20, and the gap is 9, so the bare width is 20
  // + 9 = 29.
  Ref<TStyledRoot> Scaled = MakeRoot(Device.Get(), Store.Get(), 1.5);
  TStyledCheckBox* Big = Box(u"", Scaled.Get());
  EXPECT_EQ((TRect{0, 0, 20, 20}), Big->Style->BoxRect);
  EXPECT_EQ(9, Big->Style->Gap);
  EXPECT_EQ(29, Big->Width);
  Scaled = nullptr;
}

TEST_F(StyledCheckBoxTest, RightAlignedPutsTheBoxAtTheRightEdge) {
  TStyledCheckBox* C = Box();
  C->RightAligned = 1;
  // With AutoSize off the control keeps the 100 pixels set below instead of shrinking to the 69
  // its content takes.
  C->AutoSize = 0;
  C->GetCaption()->SetText(u"abcde");
  C->SetSize(100, 13);
  TRect B;
  C->Style->GetBoxRect(B, C->Width, true);
  EXPECT_EQ((TRect{87, 0, 100, 13}), B);
  // Counted back from the right edge: the box starts at 100 - 13 = 87, the gap at 81, and the
  // 50-pixel caption at 31.
  EXPECT_EQ(31, C->Caption->GetPosition().X);
  EXPECT_EQ(50, C->Caption->Width);
  // Hit codes: the box, the caption, the band between, elsewhere none.
  const struct {
    int32_t X, Code;
  } Cases[] = {{90, 2}, {99, 2}, {40, 3}, {84, 1}, {81, 1}, {10, 0}, {100, 0}};
  for (const auto& K : Cases) EXPECT_EQ(K.Code, C->HitCode(K.X, 5)) << "x " << K.X;
  // The height is 13, so y 13 is already outside; right and bottom edges are exclusive.
  EXPECT_EQ(0, C->HitCode(90, 13));
}

TEST_F(StyledCheckBoxTest, HitCodesLeftAligned) {
  TStyledCheckBox* C = Box(u"abcde");
  // The pairs sit on both sides of each border: box 0 to 12, gap 13 to 18, caption 19 to 68,
  // nothing from 69 on.
  const struct {
    int32_t X, Y, Code;
  } Cases[] = {{0, 0, 2}, {12, 12, 2}, {13, 5, 1}, {18, 5, 1}, {19, 5, 3}, {68, 12, 3}, {69, 5, 0}, {5, 13, 0}};
  for (const auto& K : Cases) EXPECT_EQ(K.Code, C->HitCode(K.X, K.Y)) << K.X << "," << K.Y;
  // The gap counts as part of the control, so any hit code but 0 passes the hit test.
  EXPECT_TRUE(C->HitTest(15, 5));
  EXPECT_FALSE(C->HitTest(80, 5));
}

TEST_F(StyledCheckBoxTest, TogglesByTheNextStateTable) {
  // Next is indexed by the state before the click. With both flags set the cycle is 0, 1, 2, 0;
  // with AllowGrayed alone it is 0, 2, 1, 0. Without AllowGrayed a click never leads to 1, but a
  // box already grayed goes to 2 or 0 depending on GrayedFirst.
  const struct {
    bool AllowGrayed, GrayedFirst;
    uint8_t Next[3];
  } Rows[] = {{true, true, {1, 2, 0}}, {true, false, {2, 0, 1}}, {false, true, {2, 2, 0}}, {false, false, {2, 0, 0}}};
  TStyledCheckBox* C = Box(u"x");
  Ref<TIdLog> Log = New<TIdLog>();
  Log->Watch(C, {fcChanged, fcClick});
  for (const auto& R : Rows)
    for (uint8_t From = 0; From < 3; ++From) {
      C->AllowGrayed = R.AllowGrayed;
      C->GrayedFirst = R.GrayedFirst;
      C->SetState(From);
      // SetState may log a change of its own, so the log is emptied just before the click.
      Log->Ids.clear();
      C->Toggle();
      EXPECT_EQ(R.Next[From], C->State) << R.AllowGrayed << R.GrayedFirst << int(From);
      // The click comes last, after any change, so a listener to it already sees the new state.
      EXPECT_EQ(fcClick, Log->Ids.back());
    }
  // Without AutoToggle a click only raises the click.
  C->AutoToggle = 0;
  // The last row of the table would take 0 to 2, so staying at 0 shows that AutoToggle alone holds
  // the state.
  C->SetState(0);
  Log->Ids.clear();
  C->Toggle();
  EXPECT_EQ(0, C->State);
  EXPECT_EQ(std::vector<int32_t>{fcClick}, Log->Ids);
  // SetChecked on grayed: checked and one change; again nothing.
  C->SetState(1);
  Log->Ids.clear();
  C->SetChecked(true);
  EXPECT_EQ(2, C->State);
  EXPECT_TRUE(C->IsChecked());
  EXPECT_EQ(std::vector<int32_t>{fcChanged}, Log->Ids);
  C->SetChecked(true);
  EXPECT_EQ(1u, Log->Ids.size());
}

TEST_F(StyledCheckBoxTest, SpaceAndTheMouseToggleWhileEnabled) {
  TStyledCheckBox* C = Box(u"abcde");
  EXPECT_TRUE(Space(C, 1));
  EXPECT_EQ(2, C->State);
  EXPECT_FALSE(Space(C, 0));  // key up does nothing
  EXPECT_EQ(2, C->State);
  // A press on the box released over the caption toggles.
  Mouse(C, 0, 5, 5);
  Mouse(C, 1, 5, 5);
  EXPECT_TRUE(C->Active);
  // The move comes before the release because the release goes by Hot, which moves update.
  Mouse(C, 0, 40, 5);
  EXPECT_EQ(3, C->Hot);
  Mouse(C, 2, 40, 5);
  EXPECT_EQ(0, C->State);
  // A release with Hot 0 clears Pressed without toggling.
  Mouse(C, 1, 5, 5);
  C->MouseLeave();
  // The pointer is over the box again, but no move has renewed Hot since MouseLeave, so the
  // release finds 0.
  Mouse(C, 2, 5, 5);
  EXPECT_FALSE(C->Pressed);
  EXPECT_EQ(0, C->State);
  Mouse(C, 0, 5, 5);
  Mouse(C, 1, 5, 5);
  // x 120 lies beyond the 69-pixel width, so this move clears Hot without a MouseLeave.
  Mouse(C, 0, 120, 5);
  EXPECT_EQ(0, C->Hot);
  Mouse(C, 2, 120, 5);
  EXPECT_EQ(0, C->State);
  // Disabled: mouse and Space are ignored.
  C->SetEnabled(false);
  EXPECT_FALSE(Space(C, 1));
  Mouse(C, 0, 5, 5);
  Mouse(C, 1, 5, 5);
  Mouse(C, 2, 5, 5);
  EXPECT_EQ(0, C->State);
}

TEST_F(StyledCheckBoxTest, PaintsTheEmptyBoxThenTheStatesGlyph) {
  TStyledCheckBox* C = Box(u"abcde");
  C->SetState(2);
  std::vector<TCall> Calls = Painted(C);
  ASSERT_EQ(2u, Calls.size());
  // Without this check a missing glyph could match a null object in the recorded call.
  ASSERT_NE(nullptr, C->Style->GetGlyph(0, true));
  EXPECT_EQ(C->Style->GetGlyph(0, true), Calls[0].Object);
  EXPECT_EQ(C->Style->GetGlyph(2, true), Calls[1].Object);
  EXPECT_EQ((TRect{0, 0, 13, 13}), Calls[1].R);
  // Disabled: the glyphs in the colour at factor 0.5.
  C->SetEnabled(false);
  Calls = Painted(C);
  ASSERT_EQ(2u, Calls.size());
  // The first index of Glyphs is 0 for disabled and 1 for enabled, the second is the state.
  EXPECT_EQ(C->Style->Glyphs[0][0].Get(), Calls[0].Object);
  EXPECT_EQ(C->Style->Glyphs[0][2].Get(), Calls[1].Object);
  EXPECT_NE(C->Style->Glyphs[1][2].Get(), Calls[1].Object);
  Ref<TImage> Want = Store->DrawIcon(u"Check", 13, 13, Store->ColorByFactor(0.5f), 0);
  TBitmap* A = Want->GetBitmap();
  TBitmap* B = C->Style->Glyphs[0][2]->GetBitmap();
  ASSERT_TRUE(A && B);
  ASSERT_EQ(A->Size(), B->Size());
  // Eight bytes a pixel leave room for wide formats; GetPixels returns how many bytes of the row
  // it filled, and only those are compared.
  std::vector<uint8_t> RowA(size_t(A->Width) * 8), RowB(RowA.size());
  for (int32_t Y = 0; Y < A->Height; ++Y) {
    const int32_t N = A->GetPixels(RowA, 0, 0, Y, A->Width);
    ASSERT_EQ(N, B->GetPixels(RowB, 0, 0, Y, B->Width));
    EXPECT_TRUE(std::equal(RowA.begin(), RowA.begin() + N, RowB.begin())) << "row " << Y;
  }
}

TEST_F(StyledCheckBoxTest, AMissingIconGivesNoGlyph) {
  Ref<TStylesStore> Plain = TestStore();  // no "icons" section
  Ref<TStyledRoot> R = MakeRoot(Device.Get(), Plain.Get());
  TStyledCheckBox* C = Box(u"a", R.Get());
  EXPECT_EQ(nullptr, C->Style->GetGlyph(2, true));
  // The second request must give null as well, whatever the first one left behind in the style.
  EXPECT_EQ(nullptr, C->Style->GetGlyph(2, true));
  EXPECT_TRUE(Painted(C).empty());
  R = nullptr;
}
