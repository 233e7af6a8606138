// The styled speed button: sizes and the content rectangle from the
// built-in styles, the looks of flat and non-flat buttons, the mouse on the
// main and the drop-down part with ClickPart, toggling, the separator glyph
// under the mouse, the disabled looks and the content's text left as it
// is. The fake font service gives 10 pixels a character.
#include <gtest/gtest.h>

#include <stdexcept>

#include "tests/ui/StyledTestUtils.h"
#include "ui/styles/kvFrameCaption.h"
#include "ui/styles/styled/kvStyledSpeedButton.h"

using namespace styledtest;

namespace {

// Logs the ClickPart seen by each click notification; throws on demand.
class TPartLog : public TEventHandler {
  KV_CLASS(TPartLog)
  std::vector<int32_t> Parts;
  std::vector<int32_t> Ids;
  bool Throw = false;
  // The tag is logged before the filter, so Ids keeps the order of fcChanged and fcClick while
  // Parts grows by one per click. ClickPart has to be read here, during the notification, because
  // the button has set it back to 0 by the time the click call is over. The throw comes last, so a
  // click that raises is still recorded.
  void HandleEvent(TObject* Sender, int32_t Tag, void*) override {
    Ids.push_back(Tag);
    if (Tag != fcClick) return;
    Parts.push_back(static_cast<TFrameSpeedButton*>(Sender)->ClickPart);
    if (Throw) throw std::runtime_error("listener");
  }
};

class StyledSpeedButtonTest : public TStyledFixture<10> {
 protected:
  // The base fixture goes first because MakeRoot takes its Device. Log has to exist before
  // Button() hands it to a new button as a listener.
  void SetUp() override {
    TStyledFixture<10>::SetUp();
    Store = BuiltInStore();
    Root = MakeRoot(Device.Get(), Store.Get());
    Log = New<TPartLog>();
  }
  // ReapplySize follows the HasDropDown assignment so that the size takes in the drop-down part:
  // 29 pixels wide without it, 45 with it. The listeners are added last, which keeps anything sent
  // during the set-up out of Log. Buttons made in one test share that Log.
  TStyledSpeedButton* Button(bool DropDown = false) {
    auto* B = static_cast<TStyledSpeedButton*>(NewStyledSpeedButton(Root->CreateChildFrame(), u"s"));
    B->HasDropDown = DropDown;
    B->ReapplySize();
    for (int32_t Id : {int32_t(fcChanged), int32_t(fcClick)}) B->GetEvents()->AddHandler(Id, Log.Get());
    return B;
  }
  // Kind is 0 for a move, 1 for a press and 2 for a release; a move carries no button. The hit
  // code is worked out from the position first, because MouseEvent gets it as part of the data.
  static void Mouse(TStyledSpeedButton* B, uint8_t Kind, int32_t X, int32_t Y) {
    Ref<TFrameMouseData> M = New<TFrameMouseData>();
    M->Kind = Kind;
    M->Button = Kind == 0 ? 0 : 1;
    M->Pos = TPoint{X, Y};
    M->HitCode = B->MouseHitTest(M.Get());
    B->MouseEvent(M.Get());
  }
  // The pictures B draws itself.
  std::vector<TObject*> Images(TStyledSpeedButton* B) {
    // The order is that of painting, so a test can tell what lies on top from the position in the
    // list.
    std::vector<TObject*> L;
    for (const TCall& C : Painted(B))
      if (C.Kind == "image") L.push_back(C.Object);
    return L;
  }
  TStyleState* StateNamed(TStyledSpeedButton* B, const char16_t* Name) { return B->Style->GetState(Name); }

  Ref<TPartLog> Log;
};

}  // namespace

TEST_F(StyledSpeedButtonTest, SizesAndTheContentRectangle) {
  TStyledSpeedButton* B = Button();
  TStyledSpeedButton* D = Button(true);
  // The default width is 10 + 9 + 10 and the height 6 + 15 + 6, the content rectangle below with
  // its margins. The drop-down part adds 16 pixels on the right, so the content rectangle stays
  // the same.
  EXPECT_EQ((TPoint{29, 27}), (TPoint{B->Width, B->Height}));
  EXPECT_EQ((TPoint{45, 27}), (TPoint{D->Width, D->Height}));
  TRect R;
  B->GetContent()->GetBounds(R);
  EXPECT_EQ((TRect{10, 6, 19, 21}), R);
  D->GetContent()->GetBounds(R);
  EXPECT_EQ((TRect{10, 6, 19, 21}), R);
  // Never below the default; FixedSize takes any size.
  B->SetSize(10, 10);
  EXPECT_EQ((TPoint{29, 27}), (TPoint{B->Width, B->Height}));
  B->SetFixedSize(true);
  B->SetSize(10, 10);
  EXPECT_EQ((TPoint{10, 10}), (TPoint{B->Width, B->Height}));
  // AutoWidth: the content's width and the margins (and the drop-down part).
  struct TCase {
    const char16_t* Text;
    bool DropDown;
    int32_t Width;
  };
  // Five characters give 50 pixels, plus margins of 20 makes 70, and the drop-down part brings it
  // to 86. An empty text would give 20, which is below the default, so the width stays 29 or 45.
  for (const TCase& C : {TCase{u"abcde", false, 70}, TCase{u"abcde", true, 86}, TCase{u"", false, 29},
                         TCase{u"", true, 45}}) {
    TStyledSpeedButton* A = Button(C.DropDown);
    // AutoWidth is on before the text is set, so the text change itself has to resize the button.
    A->AutoWidth = 1;
    A->GetContent()->SetText(C.Text);
    EXPECT_EQ(C.Width, A->Width) << C.DropDown;
  }
  // An "&" shows unchanged.
  B->GetContent()->SetText(u"&Open");
  EXPECT_EQ(u"&Open", B->Content->Text);
}

TEST_F(StyledSpeedButtonTest, FlatButtonsLookHotDownAndClickOnlyOverThemselves) {
  TStyledSpeedButton* B = Button();
  B->GetContent()->SetText(u"a");
  // A flat button at rest has no state and paints nothing, unlike the non-flat one further down,
  // which rests in "def".
  EXPECT_EQ(nullptr, B->State);
  EXPECT_TRUE(Painted(B).empty());
  Mouse(B, 0, 5, 5);
  EXPECT_EQ(StateNamed(B, u"hot"), B->State);
  Mouse(B, 1, 5, 5);
  EXPECT_EQ(StateNamed(B, u"down"), B->State);
  // At x 100 the mouse is off the 29 pixel wide button. While the press is held the look falls
  // back to "hot" and not to none; the release out there clears it and sends no click.
  Mouse(B, 0, 100, 5);
  EXPECT_EQ(StateNamed(B, u"hot"), B->State);
  Mouse(B, 2, 100, 5);
  EXPECT_EQ(nullptr, B->State);
  EXPECT_TRUE(Log->Parts.empty());
  Mouse(B, 0, 5, 5);
  Mouse(B, 1, 5, 5);
  Mouse(B, 2, 5, 5);
  EXPECT_EQ(std::vector<int32_t>{1}, Log->Parts);
  EXPECT_EQ(0, B->ClickPart);
  B->SetFlat(false);
  // The mouse was last over the button, so the hot look has to be taken away before the resting
  // state can show.
  B->SetHot(false);
  EXPECT_EQ(StateNamed(B, u"def"), B->State);
  B->SetDown(true);
  EXPECT_EQ(StateNamed(B, u"down"), B->State);
}

TEST_F(StyledSpeedButtonTest, TheDropDownPartClicksOnThePress) {
  TStyledSpeedButton* B = Button(true);
  // x 40 lies in the 16 pixels after the main part, which ends at 29. The press there clicks at
  // once with part 2 and leaves Pressed false, so the release adds nothing. The main part at x 10
  // clicks on the release, with part 1.
  Mouse(B, 0, 40, 5);
  Mouse(B, 1, 40, 5);
  EXPECT_EQ(std::vector<int32_t>{2}, Log->Parts);
  EXPECT_FALSE(B->Pressed);
  Mouse(B, 2, 40, 5);
  EXPECT_EQ(1u, Log->Parts.size());
  Mouse(B, 0, 10, 5);
  Mouse(B, 1, 10, 5);
  EXPECT_EQ(1u, Log->Parts.size());
  Mouse(B, 2, 10, 5);
  EXPECT_EQ((std::vector<int32_t>{2, 1}), Log->Parts);
  EXPECT_EQ(0, B->ClickPart);
  // A listener that raises still leaves ClickPart at 0.
  Log->Throw = true;
  EXPECT_THROW(B->DropDownClick(), std::runtime_error);
  EXPECT_EQ(0, B->ClickPart);
  EXPECT_THROW(B->DoClick(), std::runtime_error);
  EXPECT_EQ(0, B->ClickPart);
}

TEST_F(StyledSpeedButtonTest, TogglesFlipsDownBeforeTheClickWithoutADropDownPart) {
  TStyledSpeedButton* B = Button();
  B->Toggles = 1;
  B->DoClick();
  EXPECT_TRUE(B->Down);
  // Down flips before the click goes out, so a click listener already sees the new value.
  EXPECT_EQ((std::vector<int32_t>{fcChanged, fcClick}), Log->Ids);
  B->DoClick();
  EXPECT_FALSE(B->Down);
  TStyledSpeedButton* D = Button(true);
  D->Toggles = 1;
  // Log still holds the first button's notifications, so it is emptied before the second button is
  // clicked. With a drop-down part Toggles has no effect: Down stays false and no fcChanged is
  // sent.
  Log->Ids.clear();
  D->DoClick();
  EXPECT_FALSE(D->Down);
  EXPECT_EQ(std::vector<int32_t>{fcClick}, Log->Ids);
}

TEST_F(StyledSpeedButtonTest, TheSeparatorShowsUnderTheMouseAndDisabledLooks) {
  TStyledSpeedButton* B = Button(true);
  TImage* Arrow = B->Style->GetDropGlyph(0);
  TImage* Sep = B->Style->GetDropGlyph(1);
  ASSERT_NE(nullptr, Arrow);
  ASSERT_NE(nullptr, Sep);
  EXPECT_EQ(std::vector<TObject*>{Arrow}, Images(B));
  Mouse(B, 0, 10, 5);
  std::vector<TObject*> Hot = Images(B);
  // The hot look may draw pictures of its own first, so the glyphs are counted from the end.
  // Stopping here on a shorter list keeps the unsigned size() - 2 from wrapping round.
  ASSERT_GE(Hot.size(), 2u);
  EXPECT_EQ(Arrow, Hot[Hot.size() - 2]);
  EXPECT_EQ(Sep, Hot.back());
  // Disabled and flat: only the arrow (and the content, in Shadow3D).
  Mouse(B, 0, 100, 5);
  B->GetContent()->SetText(u"a");
  B->SetEnabled(false);
  EXPECT_EQ(nullptr, B->State);
  EXPECT_EQ(std::vector<TObject*>{Arrow}, Images(B));
  TFontParams F;
  B->Content->GetFont(F);
  const TFColorA S = Root->Styles->Shadow3D;
  EXPECT_EQ((std::vector<int>{S.R, S.G, S.B}), (std::vector<int>{F.Color.R, F.Color.G, F.Color.B}));
  // Neither hovering nor pressing gives a disabled flat button a state; the "disabled" state
  // appears once the button is not flat.
  Mouse(B, 0, 10, 5);
  Mouse(B, 1, 10, 5);
  EXPECT_EQ(nullptr, B->State);
  B->SetFlat(false);
  EXPECT_EQ(StateNamed(B, u"disabled"), B->State);
}
