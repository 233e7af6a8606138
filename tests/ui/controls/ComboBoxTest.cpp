// The combo box on a styled button of a form on the fake window back end
// over two monitors, with a fake clock: opening and closing by press, the
// delay after a close, Escape and chosen items, typing while open, keys
// and the wheel while closed, the side the list opens on, separators, the
// attached control going away; and the drop icon on styled roots.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/lists/kvStrings.h"
#include "foundation/threads/kvTiming.h"
#include "graphics/bitmaps/kvBitmap.h"
#include "platform/kernel/time/osTime.h"
#include "tests/ui/PopupTestUtils.h"
#include "tests/ui/StyledTestUtils.h"
#include "ui/controls/kvFrameComboBox.h"
#include "ui/styles/kvFrameCaption.h"
#include "ui/styles/styled/kvStyledButton.h"

namespace {

uint64_t FakeNow = 0;
os::ULONGLONG FakeTicks() { return FakeNow; }
constexpr uint64_t kClockStart = 5000000;

constexpr uint16_t kEscape = 27, kPageUp = 33, kPageDown = 34, kEnd = 35, kHome = 36, kUp = 38, kDown = 40;

class ComboBoxTest : public popuptest::TPopupOwnerFixture {
 protected:
  void SetUp() override {
    TPopupOwnerFixture::SetUp();
    FakeNow = kClockStart;
    os::test::SetTickSource(&FakeTicks);
    InitTiming();
    FakeNow += 1000;
    // The process-wide styles keep the button style the first styled button
    // measured with this suite's fake font; TearDown drops what was added.
    ButtonItem = Owner->RootControl->GetControlStyles()->GetStyleItem(u"btn");
    KeptButtonStyles = ButtonItem->GetList()->Count();
    Button = MakeButton();
    Combo = GetComboHelper(nullptr, Button, true);
    for (const char16_t* S : {u"Red", u"Green", u"Blue", u"Cyan", u"Magenta", u"Yellow", u"Black"})
      Combo->Items->Add(S);
    Show(u"Green");
    Button->SetFocus();
  }
  void TearDown() override {
    Owner = nullptr;  // the button, its helper and the popup with it
    if (ButtonItem) {
      TList* L = ButtonItem->GetList();
      while (L->Count() > KeptButtonStyles) Free(L->Extract(L->Count() - 1));
    }
    os::test::SetTickSource(nullptr);
    InitTiming();
    TPopupOwnerFixture::TearDown();
  }
  TStyledButton* MakeButton() {
    auto* B = static_cast<TStyledButton*>(NewStyledButton(Owner->RootControl->CreateChildFrame(), u"combo"));
    B->SetHSizing(0);
    B->SetVSizing(0);
    B->SetBounds(TRect{10, 10, 130, 38});
    return B;
  }
  void Show(const String& S) { Button->GetCaption()->SetText(S); }
  String Shown() const { return Button->Caption->Text; }
  bool IsOpen() { return Combo->Popup && Combo->Popup->Services->GetVisible(); }
  TFrameList* List() { return Combo->Popup->GetMenuList(); }
  TRect PopupBounds() {
    TRect R;
    Combo->Popup->Services->GetBounds(R);
    return R;
  }
  void ClickItem(int32_t Index) {
    TFrameListItem* Item = List()->GetItem(Index);
    List()->SetFocusedChild(Item);
    Item->Notify(fcClick, nullptr);
  }
  // A key record handed to the button's caption; whether it was handled.
  bool EditKey(uint16_t Code, uint8_t Shift, uint8_t Kind) {
    Ref<TKeyboardData> K = New<TKeyboardData>();
    K->Key = Code;
    K->Shift = Shift;
    K->Kind = Kind;
    Button->Caption->HandleKey(K.Get());
    return K->Handled != 0;
  }
  void Wheel(TFrameControl* C, int32_t Delta) {
    Ref<TFrameMouseData> M = New<TFrameMouseData>();
    M->Kind = 4;
    M->Wheel = MakeWheelDelta(Delta, 0, nullptr);
    C->MouseEvent(M.Get());
  }

  styledtest::TControlHooks Hooks;
  TStyledButton* Button = nullptr;
  TComboHelper* Combo = nullptr;
  TStyleItem* ButtonItem = nullptr;  // owned by the process-wide styles store
  int32_t KeptButtonStyles = 0;
};

}  // namespace

TEST_F(ComboBoxTest, APressOpensBelowAndASecondPressCloses) {
  EXPECT_EQ(40, DropKey);
  EXPECT_EQ(4, DropShift);
  Button->PerformClick();
  ASSERT_TRUE(IsOpen());
  EXPECT_EQ(Button, Combo->Current);
  EXPECT_EQ(1, Combo->Popup->FocusedMenuIndex());
  EXPECT_EQ(1, Button->ForcedDown);
  const TPoint Corner = Button->LocalToScreen(0, Button->Height);
  EXPECT_EQ(Corner.X, PopupBounds().Left);
  EXPECT_EQ(Corner.Y, PopupBounds().Top);
  // At least the button's width; two thirds of the menu's usual height.
  EXPECT_GE(PopupBounds().Right - PopupBounds().Left, Button->Width);
  EXPECT_EQ(1038 / 3 * 2, Combo->Popup->MaxHeight);

  Button->PerformClick();
  EXPECT_FALSE(IsOpen());
  EXPECT_EQ(nullptr, Combo->Current);
  EXPECT_EQ(0, Button->ForcedDown);
  EXPECT_EQ(u"Green", Shown());
  EXPECT_EQ(0, PopupCount());

  // The press that closed the list does not open it again: more than 199
  // ms must pass, counted on the low 32 bits of the clock.
  struct TCase {
    uint64_t Wait;
    bool Opens;
  };
  for (const TCase& C : {TCase{0, false}, TCase{199, false}, TCase{1, true}}) {
    FakeNow += C.Wait;
    Button->PerformClick();
    EXPECT_EQ(C.Opens, IsOpen()) << C.Wait;
  }
  Key(kEscape);
  ASSERT_FALSE(IsOpen());
  FakeNow = kClockStart + 0x100000000ull - 100;  // the low 32 bits run over
  for (const TCase& C : {TCase{0, true}, TCase{0, false}, TCase{150, false}, TCase{50, true}}) {
    FakeNow += C.Wait;
    Button->PerformClick();
    EXPECT_EQ(C.Opens, IsOpen()) << C.Wait;
  }
}

TEST_F(ComboBoxTest, EscapeRestoresTheTextAndAClickShowsTheItem) {
  Button->PerformClick();
  ASSERT_TRUE(IsOpen());
  // Moving through the list shows nothing until it closes.
  List()->SetFocusedChild(List()->GetItem(4));
  EXPECT_EQ(u"Green", Shown());
  EXPECT_TRUE(Key(kEscape));
  EXPECT_FALSE(IsOpen());
  EXPECT_TRUE(Combo->Popup->Cancelled);
  EXPECT_EQ(u"Green", Shown());
  EXPECT_EQ(u"Green", Combo->SelText);
  EXPECT_EQ(uint32_t(GetTickMs()), Combo->LastCloseTick);

  FakeNow += 500;
  Button->PerformClick();
  ASSERT_TRUE(IsOpen());
  ClickItem(4);
  EXPECT_FALSE(IsOpen());
  EXPECT_FALSE(Combo->Popup->Cancelled);
  EXPECT_EQ(u"Magenta", Shown());
  EXPECT_EQ(u"Magenta", Combo->SelText);

  // Opening again focuses the new choice; the owner moving closes the list
  // as a cancel.
  FakeNow += 500;
  Button->PerformClick();
  EXPECT_EQ(4, Combo->Popup->FocusedMenuIndex());
  Owner->SetBounds(TRect{120, 100, 520, 400});
  EXPECT_FALSE(IsOpen());
  EXPECT_EQ(u"Magenta", Shown());
}

TEST_F(ComboBoxTest, TypingWhileOpenFocusesTheFirstMatch) {
  Combo->Items->Clear();
  for (const char16_t* S : {u"Red", u"Green", u"Blue", u"-", u"Gray", u"Grey", u"Black"}) Combo->Items->Add(S);
  Show(u"Red");
  Button->PerformClick();
  ASSERT_TRUE(IsOpen());
  EXPECT_EQ(0, Combo->Popup->FocusedMenuIndex());
  struct TCase {
    const char16_t* Typed;
    int32_t FocusFirst;  // -1: as it is
    int32_t Focused;
  };
  for (const TCase& C : {TCase{u"gr", -1, 1}, TCase{u"gre", -1, 1}, TCase{u"gr", 5, 5}, TCase{u"GRA", -1, 4},
                         TCase{u"x", -1, 4}, TCase{u"b", 3, 2}}) {
    if (C.FocusFirst >= 0) List()->SetFocusedChild(List()->GetItem(C.FocusFirst));
    Show(C.Typed);
    EXPECT_EQ(C.Focused, Combo->Popup->FocusedMenuIndex()) << std::string(C.Typed, C.Typed + 3);
  }
  EXPECT_TRUE(IsOpen());
  // Keys reaching the edit itself: an Escape release is only swallowed, the
  // press cancels; Alt+Down closes without a chosen item, so also as a
  // cancel.
  EXPECT_TRUE(EditKey(kEscape, 0, 0));
  EXPECT_TRUE(IsOpen());
  EXPECT_FALSE(EditKey(kDown, 0, 1));
  EXPECT_TRUE(EditKey(kEscape, 0, 1));
  EXPECT_FALSE(IsOpen());
  EXPECT_EQ(u"Red", Shown());
  FakeNow += 500;
  Button->PerformClick();
  Show(u"bla");
  EXPECT_TRUE(EditKey(kDown, ssAlt, 1));
  EXPECT_FALSE(IsOpen());
  EXPECT_EQ(u"Red", Shown());
  // Closed, the typed text moves nothing.
  Show(u"Grey");
  EXPECT_EQ(-1, Combo->Popup->FocusedMenuIndex());
}

TEST_F(ComboBoxTest, KeysAndTheWheelStepWhileClosed) {
  struct TCase {
    const char16_t* Before;
    uint16_t Code;
    uint8_t Shift;
    const char16_t* After;
    bool Handled;
  };
  const TCase Cases[] = {
      {u"Green", kDown, 0, u"Blue", true},      {u"Green", kUp, 0, u"Red", true},
      {u"Red", kUp, 0, u"Red", true},           {u"Green", kEnd, 0, u"Black", true},
      {u"Blue", kHome, 0, u"Red", true},        {u"Red", kPageDown, 0, u"Magenta", true},
      {u"Blue", kPageDown, 0, u"Black", true},  {u"Magenta", kPageDown, 0, u"Black", true},
      {u"Yellow", kPageUp, 0, u"Green", true},  {u"none", kDown, 0, u"Red", true},
      {u"", kDown, 0, u"Green", true},          {u"bl", kDown, 0, u"Cyan", true},
      {u"Green", kDown, ssShift, u"Green", false}, {u"Green", kDown, ssCtrl, u"Green", false},
      {u"Green", kHome, ssAlt, u"Green", false},
  };
  for (const TCase& C : Cases) {
    Show(C.Before);
    const bool Handled = Key(C.Code, C.Shift);
    EXPECT_EQ(String(C.After), Shown()) << std::string(C.Before, C.Before + 2) << " " << C.Code;
    EXPECT_FALSE(IsOpen());
    // Unhandled arrows move the focus on instead.
    if (C.Handled) {
      EXPECT_TRUE(Handled) << C.Code;
    }
    Button->SetFocus();
  }
  // The wheel turned away from the user selects the next choice.
  for (const auto& [Delta, After] : {std::pair{1, u"Blue"}, std::pair{-1, u"Green"}, std::pair{-3, u"Red"}}) {
    Wheel(Button, Delta);
    EXPECT_EQ(String(After), Shown()) << Delta;
  }
  // Only the focused control steps.
  TStyledButton* Other = MakeButton();
  Other->SetFocus();
  ASSERT_EQ(0, Button->Active);
  Wheel(Button, 1);
  EXPECT_EQ(u"Red", Shown());

  Button->SetFocus();
  EXPECT_TRUE(Key(kDown, ssAlt));
  EXPECT_TRUE(IsOpen());
}

TEST_F(ComboBoxTest, TheListOpensWhereItFits) {
  for (int32_t i = 0; i < 5; ++i) Combo->Items->Add(u"More");
  Combo->Items->Add(u"A choice wider than the button");
  Button->PerformClick();
  const int32_t W = PopupBounds().Right - PopupBounds().Left, H = PopupBounds().Bottom - PopupBounds().Top;
  Key(kEscape);
  ASSERT_GT(H, 100);
  ASSERT_GT(W, Button->Width + 20);
  struct TCase {
    TRect Owner;
    bool PreferAbove, PreferRight;
    bool Above, Right;
  };
  // The button's left edge is 10 pixels right of the owner's; the list is
  // wider than the button.
  const TCase Cases[] = {
      {{100, 100, 500, 400}, false, false, false, false},  {{100, 900, 500, 1200}, false, false, true, false},
      {{1700, 100, 2100, 400}, false, false, false, true}, {{3700, 900, 4100, 1200}, false, false, true, true},
      {{2000, 500, 2400, 800}, true, false, true, false},  {{2000, 500, 2400, 800}, false, true, false, true},
  };
  for (const TCase& C : Cases) {
    Owner->SetBounds(C.Owner);
    Combo->PreferAbove = C.PreferAbove;
    Combo->PreferRight = C.PreferRight;
    FakeNow += 500;
    Button->PerformClick();
    ASSERT_TRUE(IsOpen()) << C.Owner.Left;
    const TPoint TopLeft = Button->LocalToScreen(0, 0);
    const TPoint BottomRight = Button->LocalToScreen(Button->Width, Button->Height);
    const TRect R = PopupBounds();
    EXPECT_EQ(C.Above ? TopLeft.Y - H : BottomRight.Y, R.Top) << C.Owner.Left << "," << C.Owner.Top;
    EXPECT_EQ(C.Right ? BottomRight.X - W : TopLeft.X, R.Left) << C.Owner.Left << "," << C.Owner.Top;
    Key(kEscape);
  }
  // Fitting neither below nor above, the list stays below and is pushed up
  // to the monitor's bottom.
  Combo->PreferAbove = Combo->PreferRight = false;
  for (int32_t i = 0; i < 60; ++i) Combo->Items->Add(u"Many");
  Owner->SetBounds(TRect{100, 400, 500, 700});
  FakeNow += 500;
  Button->PerformClick();
  ASSERT_TRUE(IsOpen());
  EXPECT_EQ(Combo->Popup->MaxHeight + 2, PopupBounds().Bottom - PopupBounds().Top);
  EXPECT_EQ(1080, PopupBounds().Bottom);
  ASSERT_NE(nullptr, Combo->Popup->ListBox->VertScrollBar);
  // The list box scrolls by items.
  const int32_t Line = List()->GetItem(0)->Height;
  EXPECT_EQ((TPoint{Line, Combo->Popup->ListBox->Height - Line}), Combo->Popup->ListBox->VertSteps);
}

TEST_F(ComboBoxTest, SeparatorsAreEtchedAndCannotBeChosen) {
  Combo->Items->Insert(3, u"-");
  Button->PerformClick();
  ASSERT_TRUE(IsOpen());
  ASSERT_EQ(8, List()->ItemCount());
  auto* Div = dynamic_cast<TDivItem*>(List()->GetItem(3));
  ASSERT_NE(nullptr, Div);
  EXPECT_LT(Div->DivHeight, 0);  // the etched line
  ClickItem(3);
  EXPECT_TRUE(IsOpen());
  EXPECT_EQ(-1, Combo->Popup->FocusedMenuIndex());
  ClickItem(4);
  EXPECT_EQ(u"Cyan", Shown());
  // Each opening rebuilds the list from the choices.
  Combo->Items->Delete(3);
  FakeNow += 500;
  Button->PerformClick();
  EXPECT_EQ(7, List()->ItemCount());
  EXPECT_EQ(3, Combo->Popup->FocusedMenuIndex());
}

TEST_F(ComboBoxTest, FreeingTheAttachedControlClosesItsList) {
  // A second control on the same helper: its list closes, the helper stays.
  TStyledButton* Second = MakeButton();
  ASSERT_NE(nullptr, Combo->Attach(Second, Second->GetCaption(), &CaptionGetText, &CaptionSetText, &ButtonDropState));
  EXPECT_EQ(nullptr, Combo->Attach(Second, Second->GetCaption(), &CaptionGetText, &CaptionSetText, &ButtonDropState));
  Second->PerformClick();
  ASSERT_TRUE(IsOpen());
  EXPECT_EQ(Second, Combo->Current);
  Free(Second);
  EXPECT_FALSE(IsOpen());
  EXPECT_EQ(nullptr, Combo->Current);
  EXPECT_EQ(1, Combo->Datas->Count());
  EXPECT_EQ(0, PopupCount());

  // The helper's own control: the helper and its popup go with it.
  FakeNow += 500;
  Button->PerformClick();
  ASSERT_TRUE(IsOpen());
  ASSERT_EQ(1, PopupCount());
  Free(Button);
  EXPECT_EQ(0, PopupCount());
  EXPECT_FALSE(Key(kEscape));
}

TEST_F(ComboBoxTest, OneHelperPerControl) {
  EXPECT_EQ(Combo, GetComboHelper(nullptr, Button, true));
  EXPECT_EQ(Owner->RootControl, Combo->OwnerControl);
  int32_t Icons = 0;
  for (TFrameControl* C = Button->FirstChild(); C; C = C->NextSibling()) Icons += dynamic_cast<TFrameImage*>(C) != nullptr;
  EXPECT_EQ(1, Icons);
  // A control on no form opens nothing and stays closed.
  BeginFrameDispatch();
  Ref<TStylesStore> Store = styledtest::BuiltInStore();
  Ref<uitest::TTextFrameDevice> Device = New<uitest::TTextFrameDevice>();
  Ref<styledtest::TStyledRoot> Root = styledtest::MakeRoot(Device.Get(), Store.Get());
  auto* Alone = static_cast<TStyledButton*>(NewStyledButton(Root->CreateChildFrame(), u"alone"));
  TComboHelper* H = GetComboHelper(nullptr, Alone, false);
  H->Items->Add(u"One");
  Alone->PerformClick();
  EXPECT_EQ(nullptr, H->Current);
  EXPECT_EQ(0, Alone->ForcedDown);
  Root = nullptr;
  EndFrameDispatch();
}

namespace {

class DropIconTest : public styledtest::TStyledFixture<7> {
 protected:
  void SetUp() override {
    TStyledFixture<7>::SetUp();
    UseBuiltInStyles();
  }
  styledtest::TControlHooks Hooks;
};

}  // namespace

TEST_F(DropIconTest, ATriangleAnchoredToTheRightEdge) {
  struct TCase {
    double Scale;
    int32_t W, H, Margin;
  };
  for (const TCase& C : {TCase{1, 7, 4, 8}, TCase{1.5, 10, 6, 12}, TCase{2, 14, 8, 16}}) {
    Ref<styledtest::TStyledRoot> R = styledtest::MakeRoot(Device.Get(), Store.Get(), C.Scale);
    auto* B = static_cast<TStyledButton*>(NewStyledButton(R->CreateChildFrame(), u"b"));
    B->SetHSizing(0);
    B->SetVSizing(0);
    B->SetSize(100, 30);
    TFrameImage* Icon = AddDropIcon(B);
    ASSERT_NE(nullptr, Icon->Image);
    EXPECT_EQ((TPoint{C.W, C.H}), Icon->Image->Params.Size) << C.Scale;
    EXPECT_EQ(C.W, Icon->Width);
    EXPECT_EQ((TPoint{100 - C.W - C.Margin, (30 - C.H) / 2}), Icon->GetPosition()) << C.Scale;
    B->SetSize(151, 41);
    EXPECT_EQ((TPoint{151 - C.W - C.Margin, (41 - C.H) / 2}), Icon->GetPosition()) << C.Scale;
    if (C.Scale != 1) continue;
    // Rows filled x 0-6, 1-5, 2-4, 3 in the text-field frame colour.
    TBitmap* Bits = Icon->Image->Store->GetLevelBitmap(0, pfA8R8G8B8, nullptr);
    ASSERT_NE(nullptr, Bits);
    std::vector<TFColorA> Line(size_t(C.W));
    const TFColorA Frame = R->Styles->TxtFrame;
    ASSERT_GT(Frame.A, 0);
    std::vector<std::string> Rows;
    for (int32_t y = 0; y < C.H; ++y) {
      std::string Row;
      Bits->GetPixels32(Line, 0, 0, y, C.W);
      for (const TFColorA P : Line) {
        Row += P.A == 0 ? '.' : (P.B == Frame.B && P.G == Frame.G && P.R == Frame.R && P.A == Frame.A ? '#' : '?');
      }
      Rows.push_back(Row);
    }
    EXPECT_EQ((std::vector<std::string>{"#######", ".#####.", "..###..", "...#..."}), Rows);
  }
}
