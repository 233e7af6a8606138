// The options list and its properties: stacking lines and the scroll bar,
// the wheel, the spacer of an empty line, columns, hidden lines, focus and
// scrolling into view, the property text's ampersand rule, the drop-down,
// edit and radio properties. Scale 1, the built-in styles, the fake font
// (7 pixels a character, line height 16).
#include <gtest/gtest.h>

#include "foundation/lists/kvStrings.h"
#include "tests/ui/StyledTestUtils.h"
#include "ui/controls/kvFrameCaptionUtils.h"
#include "ui/controls/kvFrameComboBox.h"
#include "ui/controls/kvFrameEdit.h"
#include "ui/controls/kvFrameOptionsList.h"
#include "ui/controls/kvFrameOptionsProps.h"
#include "ui/frames/kvFrameDialogForm.h"
#include "ui/styles/kvFrameCaption.h"
#include "ui/styles/styled/kvStyledRadioButton.h"
#include "ui/styles/styled/kvStyledScrollBar.h"

using namespace styledtest;

namespace {

// The content height of the next FixedProp.
int32_t gPropHeight = 0;

TOptionsProp* FixedProp(TDrawFrame* Frame) {
  TOptionsProp* P = TOptionsProp::Create(Frame).Detach();
  P->SetSize(0, gPropHeight);
  return P;
}

TOptionsProp* RadioProp(TDrawFrame* Frame) {
  TOptionsProp* P = TOptionsProp::Create(Frame).Detach();
  auto* R = static_cast<TFrameRadioButton*>(NewStyledRadioButton(P->CreateChildFrame(), u""));
  P->SetControl(R, R->GetCaption());
  return P;
}

class OptionsListTest : public TStyledFixture<7> {
 protected:
  void SetUp() override {
    TStyledFixture<7>::SetUp();
    UseBuiltInStyles();
    SavedBar = ScrollBarFactoryHook;
    ScrollBarFactoryHook = &NewStyledScrollBar;
    Root->SetSize(200, 300);
    List = NewOptionsList(Root.Get());
  }
  void TearDown() override {
    ScrollBarFactoryHook = SavedBar;
    TStyledFixture<7>::TearDown();
  }
  // A line whose property needs H pixels (H - 8 and the margins); a new
  // property lays out its own line only, so the list is laid out again.
  TOptionsLine* Line(int32_t H) {
    gPropHeight = H - 8;
    TOptionsLine* L = List->AddLine(0);
    L->AddProp(&FixedProp, u"", u"");
    List->Relayout(0);
    return L;
  }
  TOptionsProp* EditLine() {
    TOptionsProp* P = List->AddLine(0)->AddProp(&CreateEditProp, u"", u"");
    List->Relayout(0);
    return P;
  }
  int32_t Offset() const { return -List->Panel->GetPosition().Y; }
  void Wheel(int32_t Steps) {
    Ref<TFrameMouseData> M = New<TFrameMouseData>();
    M->Kind = 4;
    M->Wheel = MakeWheelDelta(Steps, 0, nullptr);
    List->Panel->Notify(fcMouse, M.Get());
  }
  void Press(int32_t X, int32_t Y) {
    Device->Layout(Root->Frame, TPoint{}, TRect{0, 0, 200, 300});
    Device->Dispatch(Root->Frame, TPoint{X, Y}, TPoint{X, Y}, 16, maDown, mbLeft, true);
    Device->Dispatch(Root->Frame, TPoint{X, Y}, TPoint{X, Y}, 0, maUp, mbLeft, true);
  }

  TControlHooks Hooks;
  TScrollBarFactoryHook SavedBar = nullptr;
  TFrameOptionsList* List = nullptr;
};

}  // namespace

TEST_F(OptionsListTest, ShortContentFillsTheListWithoutABar) {
  List->MarginTop = 10;
  List->MarginBottom = 5;
  Line(60);
  Line(40);
  EXPECT_EQ(10 + 100 + 5, List->Relayout(0));
  EXPECT_FALSE(List->HasScrollBar());
  EXPECT_EQ(300, List->Panel->Height);
  EXPECT_EQ(70, List->Lines[1]->GetPosition().Y);
}

TEST_F(OptionsListTest, TallContentShowsTheBarAndTheWheelScrolls) {
  for (int i = 0; i < 5; ++i) Line(100);
  ASSERT_TRUE(List->HasScrollBar());
  TFrameScrollBar* Bar = List->VertScrollBar;
  EXPECT_FLOAT_EQ(0.6f, Bar->PageSize);
  EXPECT_FLOAT_EQ(32.0f / 200, Bar->SmallStep);
  EXPECT_FLOAT_EQ(300.0f / 200, Bar->LargeStep);
  EXPECT_EQ(0, Bar->AcceptsWheel);
  EXPECT_EQ(List->Width - Bar->Width, Bar->GetPosition().X);
  // Lines and the Panel leave the bar's width free.
  EXPECT_EQ(200 - Bar->Width, List->Lines[0]->Width);
  EXPECT_EQ(200 - Bar->Width, List->Panel->Width);

  Wheel(1);  // away from the user at the top: stays
  EXPECT_EQ(0, Offset());
  Wheel(-1);
  EXPECT_EQ(32, Offset());
  EXPECT_FLOAT_EQ(32.0f / 200, Bar->Position);
  Wheel(-10);
  EXPECT_EQ(200, Offset());
  // The bar moves the content, rounding to nearest.
  Bar->SetValues(0.5f, Bar->PageSize, true);
  EXPECT_EQ(100, Offset());

  // The byte flag: the amount times the vertical scale, ties to even.
  struct TCase {
    float Amount;
    int32_t Offset;
  };
  for (const TCase& C : {TCase{-10.5f, 110}, TCase{-11.5f, 122}, TCase{2.5f, 120}}) {
    Ref<TFrameMouseData> M = New<TFrameMouseData>();
    M->Kind = 4;
    M->Wheel = MakeWheelDelta(0, 0, nullptr);
    M->Wheel.Reserved = 1;
    M->Wheel.Amount = C.Amount;
    List->Notify(fcMouse, M.Get());
    EXPECT_EQ(C.Offset, Offset()) << C.Amount;
  }
}

TEST_F(OptionsListTest, RowsPassTheWheelToTheList) {
  for (int i = 0; i < 3; ++i) Line(100);
  TOptionsProp* P = EditLine();
  TOptionsLine* L = P->Line;
  ASSERT_TRUE(List->HasScrollBar());
  EXPECT_EQ(0, L->AcceptsWheel);
  EXPECT_EQ(0, P->AcceptsWheel);
  EXPECT_EQ(0, TOptionsProp::GetControl(P)->AcceptsWheel);
  EXPECT_EQ(1, FrameWheelCounter);
  Device->Layout(Root->Frame, TPoint{}, TRect{0, 0, 200, 300});
  Device->Dispatch(Root->Frame, TPoint{50, 50}, TPoint{50, 50}, 0, maMove, 0, true);
  TWheelDelta W = MakeWheelDelta(-1, 0, nullptr);
  Device->Wheel(Root->Frame, 0, W);
  EXPECT_EQ(32, Offset());
}

TEST_F(OptionsListTest, ShrinkingAtTheBottomPullsTheOffsetBackAndHiddenLinesTakeNoRoom) {
  TOptionsLine* L[5];
  for (auto& Ln : L) Ln = Line(100);
  Wheel(-10);
  EXPECT_EQ(200, Offset());
  L[1]->SetFrameVisible(false);
  EXPECT_EQ(400, List->Relayout(0));
  EXPECT_EQ(100, Offset());
  EXPECT_EQ(100, L[2]->GetPosition().Y);
  L[2]->SetFrameVisible(false);
  L[3]->SetFrameVisible(false);
  EXPECT_EQ(200, List->Relayout(0));
  EXPECT_FALSE(List->HasScrollBar());
  EXPECT_EQ(0, Offset());
  EXPECT_EQ(100, L[4]->GetPosition().Y);
  EXPECT_EQ(200, List->Panel->Width);
}

TEST_F(OptionsListTest, AnEmptyLineGetsASpacerOnceALineFollows) {
  TOptionsLine* Empty = List->AddLine(0);
  EXPECT_EQ(0, Empty->PropCount);
  TOptionsLine* Next = Line(40);
  ASSERT_EQ(1, Empty->PropCount);
  TOptionsProp* Spacer = Empty->Props[0];
  EXPECT_EQ(nullptr, Spacer->Control);
  EXPECT_EQ(8, Spacer->Height);
  EXPECT_EQ(8 + 4 + 4, Empty->Height);  // the spacer inside its margins
  EXPECT_EQ(Empty->Height, Next->GetPosition().Y);
  // A line that holds a property gets no spacer.
  Line(40);
  EXPECT_EQ(1, Next->PropCount);
  // Unscaled at any scale.
  Root = MakeRoot(Device.Get(), Store.Get(), 2);
  TOptionsProp* P = NewSpacerProp(Root->CreateChildFrame());
  EXPECT_EQ(8, P->Height);
  EXPECT_EQ(8, P->PropMarginTop);  // the margins are scaled
}

TEST_F(OptionsListTest, ColumnsOfTheLineFormats) {
  List->MarginLeft = 10;
  List->MarginRight = 20;
  const int32_t CW = 200 - 30;
  EXPECT_EQ(CW, List->ClientSize().X);
  // The default format: one column at 12, ordered.
  TOptionsLineFormat* F0 = List->GetLineFormat(0);
  ASSERT_EQ(1, F0->ColumnCount);
  EXPECT_EQ(12, F0->Columns[0]);
  EXPECT_TRUE(F0->OrderedColumns);

  // Emptied: one property spans the client width, a second one sits at
  // its end with no width.
  ClearLineFormat(F0);
  EXPECT_EQ(0, F0->ColumnCount);
  gPropHeight = 10;
  TOptionsLine* L = List->AddLine(0);
  TOptionsProp* A = L->AddProp(&FixedProp, u"", u"");
  EXPECT_EQ((TPoint{10 + 3, 4}), A->GetPosition());
  EXPECT_EQ(CW - 6, A->Width);
  TOptionsProp* B = L->AddProp(&FixedProp, u"", u"");
  EXPECT_EQ(10 + CW + 3, B->GetPosition().X);
  EXPECT_EQ(0, B->Width);
  EXPECT_EQ(-10, L->GetPosition().X);
  EXPECT_EQ(200, L->Width);

  // Columns (200, 100): ordered, column 0 starts at 100; else at 200; both
  // limited by the client width.
  TOptionsLineFormat* F1 = List->GetLineFormat(1);
  EXPECT_EQ(0, F1->AddColumn(200));
  EXPECT_EQ(1, F1->AddColumn(100));
  ASSERT_NE(nullptr, List->GetLineFormat(5));
  EXPECT_EQ(8u, List->LineFormats.size());  // the first power of two above 5
  EXPECT_EQ(nullptr, List->GetLineFormat(-1));
  TOptionsLine* L1 = List->AddLine(1);
  struct TCase {
    bool Ordered;
    int32_t Width, Col0, Col1, Col2;
  };
  const TCase Cases[] = {
      {true, 400, 100, 100, 370},
      {false, 400, 200, 100, 370},
      {true, 150, 100, 100, 120},
      {false, 150, 120, 100, 120},
  };
  for (const TCase& C : Cases) {
    F1->OrderedColumns = C.Ordered;
    Root->SetSize(C.Width, 300);
    EXPECT_EQ(C.Col0, L1->ColumnX(0)) << C.Ordered << " " << C.Width;
    EXPECT_EQ(C.Col1, L1->ColumnX(1)) << C.Ordered << " " << C.Width;
    EXPECT_EQ(C.Col2, L1->ColumnX(2)) << C.Ordered << " " << C.Width;
  }
  // More columns than the first capacity.
  for (int i = 0; i < 5; ++i) F1->AddColumn(i);
  EXPECT_EQ(7, F1->ColumnCount);
  EXPECT_EQ(4, F1->Columns[6]);
}

TEST_F(OptionsListTest, ClickingAnEmptyAreaFocusesThePanel) {
  TOptionsProp* P = List->AddLine(0)->AddProp(&CreateEditProp, u"", u"");
  auto* Edit = static_cast<TFrameEdit*>(P->Control);
  Edit->Editor->SetFocus();
  ASSERT_TRUE(Edit->Editor->Active);
  EXPECT_EQ(List->Lines[0], List->FocusedLine());
  Press(100, 250);
  EXPECT_FALSE(Edit->Editor->Active);
  EXPECT_EQ(nullptr, List->Panel->FocusedChild);
  EXPECT_EQ(nullptr, List->FocusedLine());
  EXPECT_TRUE(List->Panel->Active);
  // Without FocusOnClick the focus stays.
  Edit->Editor->SetFocus();
  List->FocusOnClick = false;
  Press(100, 250);
  EXPECT_TRUE(Edit->Editor->Active);
}

TEST_F(OptionsListTest, AFocusedLineIsScrolledIntoView) {
  for (int i = 0; i < 4; ++i) Line(100);
  TOptionsProp* P = EditLine();  // 400 .. 432
  auto* Edit = static_cast<TFrameEdit*>(P->Control);
  ASSERT_TRUE(List->HasScrollBar());
  Edit->Editor->SetFocus();
  EXPECT_EQ(432 - 300, Offset());

  // Becoming active scrolls the focused line into view.
  TFrameControl* Other = New<TFrameControl>().Detach();
  Other->Init(Root->CreateChildFrame());
  Other->SetFocus();
  EXPECT_FALSE(List->Active);
  Wheel(10);
  EXPECT_EQ(0, Offset());
  List->SetFocus();
  EXPECT_EQ(132, Offset());
  // Scrolling a rectangle above the view brings its top to the top.
  List->ScrollRectIntoView(TRect{0, 50, 10, 60});
  EXPECT_EQ(50, Offset());
  List->ScrollRectIntoView(TRect{0, 60, 10, 60});  // empty: nothing
  EXPECT_EQ(50, Offset());
}

// ---- properties

TEST_F(OptionsListTest, PropertyTextsDropAmpersands) {
  TOptionsProp* P = List->AddLine(0)->AddProp(&NewCaptionProp, u"&Open", u"");
  String S;
  P->GetText(S);
  EXPECT_EQ(u"Open", S);
  struct TCase {
    String In, Out;
  };
  const TCase Cases[] = {{u"&Open", u"Open"}, {u"&&", u"&"},        {u"&&&", u"&"},
                         {u"a&&b&c", u"a&bc"}, {u"plain", u"plain"}, {u"&&&&", u"&&"}};
  for (const TCase& C : Cases) {
    P->SetText(C.In);
    P->GetText(S);
    EXPECT_EQ(C.Out, S) << std::string(C.In.begin(), C.In.end());
  }
  EXPECT_FALSE(P->HasValue());
  P->GetDisplayValue(S);
  EXPECT_EQ(u"", S);
  // The caption is the content too; its link is off and passes the mouse.
  EXPECT_EQ(static_cast<TFrameControl*>(P->Caption), P->Control);
  THyperlinkHelper* H = GetHyperlinkHelper(P->Caption);
  EXPECT_TRUE(H->LinkDisabled);
  EXPECT_TRUE(H->PassMouse);
}

TEST_F(OptionsListTest, TheDropDownPropertyReadsAndSetsItsChoice) {
  auto* P = static_cast<TComboProp*>(List->AddLine(0)->AddProp(&CreateComboProp, u"a|b|c", u""));
  ASSERT_NE(nullptr, P);
  EXPECT_EQ(P->Button, P->Control);
  EXPECT_TRUE(P->HasValue());
  // The helper on the button offers the choices.
  ASSERT_NE(nullptr, P->ComboHelper);
  EXPECT_EQ(P->ComboHelper, GetComboHelper(nullptr, P->Button, false));
  auto Items = [&] {
    std::vector<String> V;
    for (int32_t i = 0; i < P->ComboHelper->Items->GetCount(); ++i) V.push_back(P->ComboHelper->Items->GetString(i));
    return V;
  };
  EXPECT_EQ((std::vector<String>{u"a", u"b", u"c"}), Items());
  String S;
  auto Shown = [&] { return P->Caption->Text; };
  auto Value = [&] {
    String V;
    P->GetDisplayValue(V);
    return V;
  };
  EXPECT_EQ(u"a", Shown());
  EXPECT_EQ(u"0", Value());
  P->GetText(S);
  EXPECT_EQ(u"a|b|c", S);
  P->SetValueText(u"2");
  EXPECT_EQ(u"c", Shown());
  P->GetValue(S, u"1", true);  // the old value comes back
  EXPECT_EQ(u"2", S);
  EXPECT_EQ(u"b", Shown());
  P->SetValueText(u"x");
  EXPECT_EQ(u"b", Shown());
  P->SetValueText(u"7");
  EXPECT_EQ(u"", Shown());
  EXPECT_EQ(u"", Value());
  P->SetValueText(u"-1");
  EXPECT_EQ(u"", Shown());

  // The last equal choice wins; an empty choice never matches.
  P->SetText(u"a||a");
  EXPECT_EQ(u"a", Shown());
  EXPECT_EQ(u"2", Value());
  P->SetValueText(u"1");
  EXPECT_EQ(u"", Shown());
  EXPECT_EQ(u"", Value());
  // The first choice shows as it stands (only the button caption's own
  // filter applies); an empty text keeps the shown one.
  P->Caption->TextFilter = nullptr;
  P->SetText(u"&x|y");
  EXPECT_EQ(u"&x", Shown());
  P->SetText(u"");
  EXPECT_EQ(u"&x", Shown());
  EXPECT_EQ(0, P->ChoiceCount());
  EXPECT_TRUE(Items().empty());
  P->GetText(S);
  EXPECT_EQ(u"", S);
  // A value given at creation picks the choice.
  auto* Q = static_cast<TComboProp*>(List->LastLine()->AddProp(&CreateComboProp, u"a|b|c", u"1"));
  EXPECT_EQ(u"b", Q->Caption->Text);
}

TEST_F(OptionsListTest, TheEditPropertyReadsAndSetsTheText) {
  TOptionsProp* P = List->AddLine(0)->AddProp(&CreateEditProp, u"", u"first");
  auto* Edit = static_cast<TFrameEdit*>(P->Control);
  EXPECT_EQ(nullptr, P->Caption);
  EXPECT_TRUE(P->HasValue());
  String S;
  Edit->GetEditText(S);
  EXPECT_EQ(u"first", S);
  P->GetValue(S, u"second", true);
  EXPECT_EQ(u"first", S);
  Edit->GetEditText(S);
  EXPECT_EQ(u"second", S);
  P->GetDisplayValue(S);
  EXPECT_EQ(u"second", S);
  // Without an accessor the proxy has no value.
  auto* Proxy = static_cast<TOptionsPropProxy*>(P);
  Proxy->Accessor = nullptr;
  EXPECT_FALSE(P->HasValue());
  P->GetDisplayValue(S);
  EXPECT_EQ(u"", S);
}

TEST_F(OptionsListTest, CheckingARadioUnchecksTheGroupOnEveryLine) {
  TOptionsLine* L1 = List->AddLine(0);
  TOptionsProp* A = L1->AddProp(&RadioProp, u"", u"");
  TOptionsProp* B = L1->AddProp(&RadioProp, u"", u"");
  TOptionsLine* L2 = List->AddLine(0);
  TOptionsProp* C = L2->AddProp(&RadioProp, u"", u"");
  TOptionsProp* D = L2->AddProp(&RadioProp, u"", u"");
  D->Group = 1;
  auto Radio = [](TOptionsProp* P) { return static_cast<TFrameRadioButton*>(P->Control); };
  Radio(C)->SetChecked(true);
  Radio(D)->SetChecked(true);
  EXPECT_TRUE(Radio(C)->Checked);
  Radio(A)->SetChecked(true);
  EXPECT_TRUE(Radio(A)->Checked);
  EXPECT_FALSE(Radio(B)->Checked);
  EXPECT_FALSE(Radio(C)->Checked);
  EXPECT_TRUE(Radio(D)->Checked);  // another group
  Radio(C)->SetChecked(true);
  EXPECT_FALSE(Radio(A)->Checked);
  EXPECT_TRUE(Radio(D)->Checked);
}
