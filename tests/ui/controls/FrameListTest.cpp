// The list control and its theme: keys, mouse, hot tracking, the item
// structure and its change events, dividers, the shared frame line of
// adjacent selections, the assertions, and the theme's colours. The fake
// font gives 10 pixels a character and lines 16 high, so a text item is
// 3 + 16 + 3 high.
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/ui/StyledTestUtils.h"
#include "ui/controls/kvFrameList.h"
#include "ui/styles/kvFrameCaption.h"

using namespace styledtest;

namespace {

class FrameListTest : public TStyledFixture<10> {
 protected:
  void SetUp() override {
    TStyledFixture<10>::SetUp();
    UseBuiltInStyles();
    List = TFrameList::Create(Root->CreateChildFrame()).Detach();
    List->SetSize(100, 200);
  }
  void AddItems(std::initializer_list<const char16_t*> Texts) {
    List->InUpdate([&] {
      for (const char16_t* T : Texts) List->AddTextItem(T);
    });
  }
  TFrameListItem* Item(int32_t I) { return List->GetItem(I); }
  // Routed from the root like a key of the form.
  bool Key(uint16_t Code, uint8_t Kind = 1, uint8_t Shift = 0) {
    Ref<TKeyboardData> K = New<TKeyboardData>();
    K->Key = Code;
    K->Kind = Kind;
    K->Shift = Shift;
    Root->HandleKey(K.Get());
    return K->Handled != 0;
  }
  void Mouse(uint8_t Kind, int32_t X, int32_t Y, uint8_t Shift = 0, int32_t Button = 0) {
    Device->Dispatch(Root->Frame, {X, Y}, {X, Y}, Shift, Kind, Button, true);
  }
  void Click(int32_t X, int32_t Y) {
    Mouse(1, X, Y, 16, 1);
    Mouse(2, X, Y, 0, 1);
  }
  std::vector<int32_t> SelectedIndices() {
    std::vector<int32_t> R;
    for (int32_t i = 0; i < List->ItemCount(); ++i)
      if (Item(i)->Selected) R.push_back(i);
    return R;
  }
  TFrameList* List = nullptr;
};

}  // namespace

TEST_F(FrameListTest, KeysMoveTheFocusOverSelectableItems) {
  List->InUpdate([&] {
    List->InsertDivider(0, -1);
    List->AddTextItem(u"a");
    List->AddTextItem(u"b");
    List->AddTextItem(u"c");
    List->InsertDivider(List->ItemCount(), 10);
  });
  Item(3)->SetEnabled(false);
  List->SetFocus();
  EXPECT_EQ(nullptr, List->FocusedItem());
  EXPECT_TRUE(List->TabStop);
  EXPECT_TRUE(Key(36));  // Home
  EXPECT_EQ(Item(1), List->FocusedItem());
  EXPECT_FALSE(List->TabStop);
  EXPECT_TRUE(Item(1)->TabStop);
  EXPECT_TRUE(Key(38));  // Up on the first
  EXPECT_EQ(Item(1), List->FocusedItem());
  EXPECT_TRUE(Key(35));  // End skips the divider and the disabled item
  EXPECT_EQ(Item(2), List->FocusedItem());
  EXPECT_FALSE(Item(1)->TabStop);
  EXPECT_TRUE(Key(40));  // Down on the last
  EXPECT_EQ(Item(2), List->FocusedItem());
  EXPECT_TRUE(Key(38));
  EXPECT_EQ(Item(1), List->FocusedItem());
  EXPECT_EQ(std::vector<int32_t>{1}, SelectedIndices());
  EXPECT_EQ(Item(1), List->AnchorItem);
  for (uint16_t K : {37, 39}) {
    EXPECT_TRUE(Key(K));
    EXPECT_EQ(Item(1), List->FocusedItem());
  }
  // Ctrl+Space toggles the focused item's selection, not the focus.
  EXPECT_FALSE(Key(32, 1, 8));
  EXPECT_TRUE(SelectedIndices().empty());
  EXPECT_EQ(Item(1), List->FocusedItem());
  Key(32, 1, 8);
  EXPECT_EQ(std::vector<int32_t>{1}, SelectedIndices());
  EXPECT_FALSE(Key(32));  // plain Space is not the list's
  EXPECT_FALSE(Key(65));
  // Enter clicks the focused item.
  Ref<TIdLog> Log = New<TIdLog>();
  Log->Watch(Item(1), {fcClick});
  EXPECT_TRUE(Key(13, 2));
  EXPECT_EQ(std::vector<int32_t>{fcClick}, Log->Ids);
  // The tab stop: off for the list, on the focused item and back.
  List->SetTabStop(false);
  EXPECT_FALSE(Item(1)->TabStop);
  List->SetTabStop(true);
  EXPECT_TRUE(Item(1)->TabStop);
  List->SetFocusedChild(nullptr);
  EXPECT_TRUE(List->TabStop);
}

TEST_F(FrameListTest, MouseSelectsAndHotTracks) {
  AddItems({u"a", u"b", u"c", u"d"});
  ASSERT_EQ(22, Item(1)->GetPosition().Y);
  Ref<TIdLog> Log = New<TIdLog>();
  Log->Watch(List, {fcClick});
  Click(10, 30);
  EXPECT_EQ(Item(1), List->FocusedItem());
  EXPECT_EQ(Item(1), List->AnchorItem);
  EXPECT_EQ(std::vector<int32_t>{1}, SelectedIndices());
  EXPECT_TRUE(List->Active);
  Key(32, 1, 8);
  EXPECT_TRUE(SelectedIndices().empty());
  EXPECT_EQ(Item(1), List->FocusedItem());
  // Two selected: a click on the focused one leaves only it.
  Key(32, 1, 8);
  Item(3)->SetSelected(true);
  Click(10, 30);
  EXPECT_EQ(std::vector<int32_t>{1}, SelectedIndices());
  // A press on a selected item that is not focused takes the focus on
  // release.
  Item(2)->SetSelected(true);
  Mouse(1, 10, 50, 16, 1);
  EXPECT_EQ(Item(1), List->FocusedItem());
  Mouse(2, 10, 50, 0, 1);
  EXPECT_EQ(Item(2), List->FocusedItem());
  EXPECT_EQ(std::vector<int32_t>{2}, SelectedIndices());
  // A double click clicks the list.
  Mouse(3, 10, 50, 16, 1);
  Mouse(2, 10, 50, 0, 1);
  EXPECT_EQ(std::vector<int32_t>{fcClick}, Log->Ids);
  // Hot tracking: the focus follows the mouse; leaving clears it.
  List->HotTrack = true;
  Mouse(0, 10, 70);
  EXPECT_EQ(Item(3), List->FocusedItem());
  EXPECT_EQ(std::vector<int32_t>{3}, SelectedIndices());
  Mouse(0, 10, 5);
  EXPECT_EQ(Item(0), List->FocusedItem());
  Mouse(0, 10, 150);
  EXPECT_EQ(nullptr, List->FocusedItem());
  EXPECT_TRUE(SelectedIndices().empty());
  // A disabled item ignores the mouse.
  Item(1)->SetEnabled(false);
  Click(10, 30);
  EXPECT_EQ(nullptr, List->FocusedItem());
}

TEST_F(FrameListTest, WheelOnAnItemGoesToTheList) {
  AddItems({u"a", u"b"});
  Ref<TIdLog> Log = New<TIdLog>();
  Log->Watch(List, {fcMouse});
  Mouse(0, 10, 5);
  Log->Ids.clear();
  TWheelDelta W = MakeWheelDelta(-1, 0, nullptr);
  Device->Wheel(Root->Frame, 0, W);
  EXPECT_EQ(std::vector<int32_t>{fcMouse}, Log->Ids);
  EXPECT_EQ(nullptr, List->FocusedItem());
}

TEST_F(FrameListTest, StructureChangesAndLayout) {
  Ref<TIdLog> Log = New<TIdLog>();
  Log->Watch(List, {fcChanged});
  List->InUpdate([&] {
    for (int32_t i = 0; i < 10; ++i) List->AddTextItem(u"item");
  });
  EXPECT_EQ(std::vector<int32_t>{fcChanged}, Log->Ids);
  EXPECT_EQ(220, List->TotalHeight);
  EXPECT_EQ(220, List->GetHeight());
  EXPECT_EQ(52, List->GetWidth());  // 6 + 4 × 10 + 6
  EXPECT_EQ((TRect{0, 198, 100, 220}), ([&] {
              TRect R;
              Item(9)->GetBounds(R);
              return R;
            }()));
  // Captions sit inside the margins.
  EXPECT_EQ((TPoint{6, 3}), Item(0)->GetCaption(false)->GetPosition());
  // Inserting in the middle renumbers and stacks in order.
  TFrameListItem* Mid = List->InsertTextItem(3, u"mid");
  EXPECT_EQ(3, Mid->ItemIndex);
  EXPECT_EQ(4, Item(4)->ItemIndex);
  EXPECT_EQ(66, Mid->GetPosition().Y);
  EXPECT_EQ(nullptr, List->InsertTextItem(99, u"x"));
  // Moving an item within the list.
  EXPECT_TRUE(List->InsertItem(Mid, 7));
  EXPECT_EQ(Mid, Item(7));
  for (int32_t i = 0; i < List->ItemCount(); ++i) EXPECT_EQ(i, Item(i)->ItemIndex);
  // Removing the focused last item focuses the one before it.
  TFrameListItem* Last = Item(10);
  List->SetFocusedChild(Last);
  ::Free(Last);
  EXPECT_EQ(10, List->ItemCount());
  EXPECT_EQ(Item(9), List->FocusedItem());
  EXPECT_EQ(std::vector<int32_t>{9}, SelectedIndices());
  // A hidden item leaves the stack.
  Item(0)->SetFrameVisible(false);
  EXPECT_EQ(0, Item(1)->GetPosition().Y);
  EXPECT_EQ(198, List->TotalHeight);
  Log->Ids.clear();
  List->ClearItems();
  EXPECT_EQ(0, List->ItemCount());
  EXPECT_EQ(std::vector<int32_t>{fcChanged}, Log->Ids);
  EXPECT_EQ(0, List->TotalHeight);
}

TEST_F(FrameListTest, DividersTakeTheirHeightAndDrawTheEtchedLine) {
  List->InUpdate([&] {
    List->AddTextItem(u"a");
    List->InsertDivider(1, 10);
    List->InsertDivider(2, -1);
    List->AddTextItem(u"b");
  });
  EXPECT_EQ(22, Item(1)->GetPosition().Y);
  EXPECT_EQ(32, Item(2)->GetPosition().Y);
  EXPECT_EQ(40, Item(3)->GetPosition().Y);  // 3 + 2 + 3
  EXPECT_FALSE(Item(1)->GetSelectable());
  Item(1)->SetSelected(true);
  EXPECT_FALSE(Item(1)->Selected);
  EXPECT_TRUE(Painted(Item(1)).empty());
  const std::vector<TCall> Lines = Painted(Item(2));
  ASSERT_EQ(2u, Lines.size());
  EXPECT_EQ((TRect{6, 3, 94, 4}), Lines[0].R);
  EXPECT_EQ((TRect{6, 4, 94, 5}), Lines[1].R);
  EXPECT_TRUE(SameFColorA(Store->ColorByFactor(0.4f), Lines[0].Color, false));
  EXPECT_TRUE(SameFColorA(Store->ColorByFactor(-0.1f), Lines[1].Color, false));
}

TEST_F(FrameListTest, AdjacentSelectedItemsShareOneFrameLine) {
  AddItems({u"a", u"b", u"c"});
  List->SetFocus();
  List->SetFocusedChild(Item(0));
  Item(1)->SetSelected(true);
  auto Has = [](const std::vector<TCall>& Calls, TRect R) {
    return std::any_of(Calls.begin(), Calls.end(), [&](const TCall& C) { return C.R == R; });
  };
  const std::vector<TCall> First = Painted(Item(0));
  const std::vector<TCall> Second = Painted(Item(1));
  ASSERT_FALSE(First.empty());
  EXPECT_TRUE(SameFColorA(First[0].Color, FColorToColorA(Root->Styles->SelFont.BkColor, 255), false));
  EXPECT_TRUE(Has(First, TRect{0, 0, 100, 1}));
  EXPECT_TRUE(Has(First, TRect{0, 21, 100, 22}));
  EXPECT_TRUE(Has(First, TRect{0, 1, 1, 21}));
  EXPECT_FALSE(Has(Second, TRect{0, 0, 100, 1}));
  EXPECT_TRUE(Has(Second, TRect{0, 0, 1, 21}));
  EXPECT_TRUE(Has(Second, TRect{0, 21, 100, 22}));
  EXPECT_TRUE(Painted(Item(2)).empty());
}

TEST_F(FrameListTest, MisuseIsAnAssertion) {
  EXPECT_THROW(List->EndUpdate(), EAssertionFailed);
  try {
    List->EndUpdate();
  } catch (const EAssertionFailed& E) {
    EXPECT_EQ("kvFrameList.cpp", E.SourceFile());
  }
  TFrameList* Other = TFrameList::Create(Root->CreateChildFrame()).Detach();
  TFrameListItem* Loose = TFrameListItem::Create(List, -1).Detach();
  EXPECT_EQ(-1, Loose->ItemIndex);
  EXPECT_EQ(nullptr, Loose->Owner);
  EXPECT_THROW(Other->InsertItem(Loose, 0), EAssertionFailed);
  EXPECT_THROW(TFrameListItem::Create(nullptr, 0), EAssertionFailed);
  EXPECT_TRUE(List->InsertItem(Loose, 0));
  EXPECT_EQ(List, Loose->Owner);
}

TEST_F(FrameListTest, ThemeColours) {
  TControlStyles* S = Root->Styles.Get();
  TListTheme* T = GetListTheme(S);
  ASSERT_NE(nullptr, T);
  EXPECT_EQ(T, GetListTheme(S));
  EXPECT_EQ(T, List->Theme.Get());
  EXPECT_EQ(22, ItemHeight(T, List->Frame));
  TFontParams F;
  TFColorA Frame;
  auto Back = [&] { return F.BkColor; };
  // Disabled: the 3D light text colour, no frame of its own.
  EXPECT_TRUE(T->PrepareItem(true, false, isFocused, F, Frame));
  EXPECT_TRUE(SameFColor(TFColor{S->Light3D.B, S->Light3D.G, S->Light3D.R}, F.Color));
  EXPECT_TRUE(SameFColorA(FColorToColorA(Back(), 255), Frame, false));
  // Focused in an active list: the selected-text font.
  EXPECT_TRUE(T->PrepareItem(true, true, isFocused | isSelected, F, Frame));
  EXPECT_TRUE(SameFColor(S->SelFont.BkColor, Back()));
  EXPECT_TRUE(SameFColor(S->SelFont.Color, F.Color));
  TFColor Quarter;
  LerpFColor(Quarter, S->SelFont.BkColor, S->SelFont.Color, 64);
  EXPECT_TRUE(SameFColorA(FColorToColorA(Quarter, 255), Frame, false));
  // Inactive: the text-field back averaged with the 3D shadow; selected
  // and unfocused once more with the text-field background.
  TFColor Inactive, Secondary;
  AverageFColor(Inactive, S->TxtFont.BkColor, TFColor{S->Shadow3D.B, S->Shadow3D.G, S->Shadow3D.R});
  AverageFColor(Secondary, Inactive, TFColor{S->TxtFone.B, S->TxtFone.G, S->TxtFone.R});
  EXPECT_TRUE(T->PrepareItem(false, true, isFocused, F, Frame));
  EXPECT_TRUE(SameFColor(Inactive, Back()));
  EXPECT_TRUE(T->PrepareItem(false, true, isSelected, F, Frame));
  EXPECT_TRUE(SameFColor(Secondary, Back()));
  // Plain: the text-field font and no background.
  EXPECT_FALSE(T->PrepareItem(true, true, 0, F, Frame));
  EXPECT_TRUE(SameFColor(S->TxtFont.Color, F.Color));
  // An item's font follows its state.
  AddItems({u"a"});
  List->SetFocus();
  List->SetFocusedChild(Item(0));
  Item(0)->GetFont(F);
  EXPECT_TRUE(SameFColor(S->SelFont.Color, F.Color));
  // The theme's frame colour is the text-field frame's.
  EXPECT_TRUE(SameFColorA(S->TxtFrame, T->FrameColor, false));
}
