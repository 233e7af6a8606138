// The styled edit field: its size from the font, the inner editor's place,
// the box's fades on a fake clock (also long after start-up), the cached
// box image and the disabled state. The fake font gives a line 16 high.
#include <gtest/gtest.h>

#include "graphics/pictures/kvImage.h"
#include "tests/ui/EditTestUtils.h"
#include "tests/ui/StyledTestUtils.h"
#include "ui/controls/kvFrameEdit.h"

using namespace styledtest;
using namespace edittest;

namespace {

class FrameEditTest : public TStyledFixture<10> {
 protected:
  TFrameEdit* Edit(int32_t W = 100) {
    TFrameEdit* E = CreateEdit(Root->CreateChildFrame());
    E->SetSize(W, 50);
    return E;
  }
  void Mouse(uint8_t Kind, int32_t X, int32_t Y, uint8_t Buttons = 0) {
    Device->Layout(Root->Frame, TPoint{}, TRect{0, 0, 200, 200});
    Device->Dispatch(Root->Frame, TPoint{X, Y}, TPoint{X, Y}, Buttons, Kind, Kind == maMove ? 0 : mbLeft, true);
  }
  static float Progress(TFrameEdit* E) { return FadeProgress(E->BoxFade); }

  TClockScope Clock;
};

}  // namespace

TEST_F(FrameEditTest, HeightFollowsTheFontAndTheEditorSitsInside) {
  TFrameEdit* E = Edit();
  EXPECT_EQ(E->Height, 24);  // 16 + 8, whatever was asked for
  EXPECT_EQ(E->Editor->GetPosition().X, 5);
  EXPECT_EQ(E->Editor->GetPosition().Y, 4);
  EXPECT_EQ(E->Editor->Width, 90);
  EXPECT_EQ(E->Editor->Height, 16);
  EXPECT_EQ(E->Baseline, 4 + 12);
  E->SetEditText(u"abc");
  EXPECT_EQ(E->GetWidth(), 40);
  String T;
  E->GetEditText(T);
  EXPECT_EQ(T, u"abc");
  E->AutoHeight = false;
  E->SetSize(100, 40);
  EXPECT_EQ(E->Height, 40);
}

TEST_F(FrameEditTest, TheEditReportsTheEditorsChanges) {
  TFrameEdit* E = Edit();
  Ref<TIdLog> Log = New<TIdLog>();
  Log->Watch(E, {fcChanged});
  E->SetEditText(u"x");
  EXPECT_EQ(Log->Ids, std::vector<int32_t>{fcChanged});
}

TEST_F(FrameEditTest, TheBoxFadesToHotIn50AndBackIn30) {
  TFrameEdit* E = Edit();
  Mouse(maMove, 1, 1);  // on the box, outside the editor
  EXPECT_TRUE(E->BoxHot);
  EXPECT_TRUE(E->BoxFade.Animating);
  TClockScope::Advance(25);
  EXPECT_NEAR(Progress(E), 0.5f, 1e-4);
  TClockScope::Advance(25);
  EXPECT_EQ(Progress(E), 1.0f);
  EXPECT_FALSE(E->BoxFade.Animating);
  Mouse(maMove, 150, 150);  // away
  EXPECT_FALSE(E->BoxHot);
  TClockScope::Advance(15);
  EXPECT_NEAR(Progress(E), 0.5f, 1e-4);
  TClockScope::Advance(15);
  EXPECT_EQ(Progress(E), 0.0f);
  EXPECT_FALSE(E->BoxFade.Animating);
}

TEST_F(FrameEditTest, AReversedFadeContinuesFromTheReachedProgress) {
  TFrameEdit* E = Edit();
  Mouse(maMove, 1, 1);
  TClockScope::Advance(20);  // 0.4 of the way to hot
  Mouse(maMove, 150, 150);
  EXPECT_NEAR(Progress(E), 0.4f, 1e-4);
  TClockScope::Advance(6);  // 6 of 30 ms back: 0.2 less
  EXPECT_NEAR(Progress(E), 0.2f, 1e-4);
  TClockScope::Advance(6);
  EXPECT_EQ(Progress(E), 0.0f);
}

TEST_F(FrameEditTest, MovingOntoTheEditorKeepsTheFieldHot) {
  TFrameEdit* E = Edit();
  Mouse(maMove, 1, 1);
  TClockScope::Advance(10);
  Mouse(maMove, 20, 10);  // onto the inner editor
  EXPECT_TRUE(E->EditorHot);
  EXPECT_TRUE(E->BoxFade.Target);
  EXPECT_NEAR(Progress(E), 0.2f, 1e-4);  // not started again
  TClockScope::Advance(40);
  EXPECT_EQ(Progress(E), 1.0f);
  Mouse(maMove, 150, 150);
  EXPECT_FALSE(E->EditorHot);
  EXPECT_FALSE(E->BoxFade.Target);
}

TEST_F(FrameEditTest, FocusFadesToHotAndLeavingBack) {
  TFrameEdit* E = Edit();
  E->SetFocus();
  EXPECT_TRUE(E->Active);
  EXPECT_TRUE(E->BoxFade.Target);
  Root->SetActive(false);
  EXPECT_FALSE(E->BoxFade.Target);
}

TEST_F(FrameEditTest, TheBoxImageIsCachedByNameAndAbsentWhenEmpty) {
  TFrameEdit* E = Edit();
  ASSERT_TRUE(E->BoxImage);
  EXPECT_EQ(E->BoxImage->Params.Name, u"DefEditTh:100,24,0FT");
  TImage* First = E->BoxImage.Get();
  E->RefreshBoxImage(true);
  EXPECT_EQ(E->BoxImage.Get(), First);
  // Half way to hot is a step of its own.
  Mouse(maMove, 1, 1);
  TClockScope::Advance(25);
  E->RefreshBoxImage(true);
  EXPECT_EQ(E->BoxImage->Params.Name, u"DefEditTh:100,24,128FT");
  std::vector<TCall> Calls = Painted(E);
  ASSERT_EQ(Calls.size(), 1u);
  EXPECT_EQ(Calls[0].Kind, "image");
  TFrameEdit* Empty = Edit(0);
  EXPECT_FALSE(Empty->BoxImage);
  EXPECT_TRUE(Painted(Empty).empty());
}

TEST_F(FrameEditTest, DisablingMakesTheEditorReadOnlyAndGrey) {
  TFrameEdit* E = Edit();
  E->Editor->SetFocus();  // a click into the field focuses its editor
  EXPECT_TRUE(E->Active);
  TClockScope::Advance(50);
  const TFColor Normal = E->Editor->Store->Font.Color;
  E->SetEnabled(false);
  EXPECT_TRUE(E->Editor->ReadOnly);
  const TFColorA Grey = Root->Styles->Shadow3D;
  EXPECT_EQ(E->Editor->Store->Font.Color.R, Grey.R);
  EXPECT_EQ(E->Editor->Store->Font.Color.B, Grey.B);
  EXPECT_EQ(E->BoxImage->Params.Name, u"DefEditTh:100,24,256FF");
  E->SetEnabled(true);
  EXPECT_FALSE(E->Editor->ReadOnly);
  EXPECT_EQ(E->Editor->Store->Font.Color.R, Normal.R);
  EXPECT_EQ(E->Editor->Store->Font.Color.B, Normal.B);
}

TEST(FadeRec, KeepsMillisecondStepsLongAfterStartUp) {
  TClockScope Clock;
  TClockScope::Advance(uint64_t(1) << 30);  // a float steps by 128 ms here
  TFadeRec F;
  EXPECT_TRUE(FadeTo(F, true, 30));
  TClockScope::Advance(15);
  EXPECT_NEAR(FadeProgress(F), 0.5f, 1e-4);
  EXPECT_TRUE(F.Animating);
  TClockScope::Advance(15);
  EXPECT_EQ(FadeProgress(F), 1.0f);
  EXPECT_FALSE(F.Animating);
  // Already there: nothing changes.
  EXPECT_FALSE(FadeTo(F, true, 30));
  // A zero duration jumps.
  EXPECT_TRUE(FadeTo(F, false, 0));
  EXPECT_EQ(FadeProgress(F), 0.0f);
}
