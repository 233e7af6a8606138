// The list box: the content sized to the list, wheel scrolling by the item
// height, Page Up and Down, keeping the focused item in view, the average
// line step and focus on click. The fake font's lines are 14 high here, so
// items are 20 high.
#include <gtest/gtest.h>

#include "tests/ui/StyledTestUtils.h"
#include "ui/controls/kvFrameListBox.h"
#include "ui/styles/kvCommFrameControls.h"
#include "ui/styles/styled/kvStyledScrollBar.h"

using namespace styledtest;

namespace {

class FrameListBoxTest : public TStyledFixture<10> {
 protected:
  void SetUp() override {
    TStyledFixture<10>::SetUp();
    Font->Metrics = TFontMetrics{10, 4, 14};
    UseBuiltInStyles();
    SavedHook = ScrollBarFactoryHook;
    ScrollBarFactoryHook = &NewStyledScrollBar;
    Box = TFrameListBox::Create(Root->CreateChildFrame()).Detach();
    Box->SetSize(100, 100);
  }
  void TearDown() override {
    ScrollBarFactoryHook = SavedHook;
    TStyledFixture<10>::TearDown();
  }
  void AddItems(int32_t N) {
    Box->List->InUpdate([&] {
      for (int32_t i = 0; i < N; ++i) Box->List->AddTextItem(u"ab");
    });
  }
  TFrameListItem* Item(int32_t I) { return Box->List->GetItem(I); }
  int32_t ContentY() { return Box->Content->GetPosition().Y; }
  bool Key(uint16_t Code, uint8_t Shift = 0) {
    Ref<TKeyboardData> K = New<TKeyboardData>();
    K->Key = Code;
    K->Kind = 1;
    K->Shift = Shift;
    Root->HandleKey(K.Get());
    return K->Handled != 0;
  }
  void Wheel(int32_t Steps) {
    Device->Dispatch(Root->Frame, {10, 10}, {10, 10}, 0, 0, 0, true);
    TWheelDelta W = MakeWheelDelta(Steps, 0, nullptr);
    Device->Wheel(Root->Frame, 0, W);
  }
  TScrollBarFactoryHook SavedHook = nullptr;
  TFrameListBox* Box = nullptr;
};

}  // namespace

TEST_F(FrameListBoxTest, ContentTakesTheViewportWidth) {
  AddItems(3);
  EXPECT_EQ(u"list", Box->List->GetText());
  EXPECT_EQ(32, Box->List->GetWidth());  // 6 + 20 + 6
  EXPECT_EQ(100, Box->Content->Width);
  EXPECT_EQ(60, Box->Content->Height);
  EXPECT_EQ(32, Box->List->Width);
  EXPECT_EQ(60, Box->List->Height);
  EXPECT_EQ(32, Box->GetWidth());
  Box->FillContent = true;
  Box->UpdateListSize();
  EXPECT_EQ(100, Box->List->Width);
  EXPECT_EQ(100, Item(0)->Width);
  // Short content shows from the first item and ignores the wheel.
  EXPECT_EQ(nullptr, Box->VertScrollBar);
  Wheel(-3);
  EXPECT_EQ(0, ContentY());
}

TEST_F(FrameListBoxTest, WheelScrollsByItemsWithinTheRange) {
  AddItems(20);
  ASSERT_NE(nullptr, Box->VertScrollBar);
  EXPECT_EQ(84, Box->Viewport->Width);
  EXPECT_EQ(400, Box->Content->Height);
  EXPECT_EQ(48, Box->GetWidth());  // the list and the bar
  Wheel(-3);
  EXPECT_EQ(-60, ContentY());
  Wheel(1);
  EXPECT_EQ(-40, ContentY());
  Wheel(-30);
  EXPECT_EQ(-300, ContentY());
  Wheel(30);
  EXPECT_EQ(0, ContentY());
  // Options bit 1: by the line step.
  Box->Options = lboWheelByLineStep;
  Wheel(-2);
  EXPECT_EQ(-16, ContentY());
  // The float path when the record says so.
  Box->Options = 0;
  Device->Dispatch(Root->Frame, {10, 10}, {10, 10}, 0, 0, 0, true);
  TWheelDelta W = MakeWheelDelta(-1, 0, nullptr);
  W.Reserved = 1;
  W.Amount = -2.5f;
  Device->Wheel(Root->Frame, 0, W);
  EXPECT_EQ(-18, ContentY());  // -16 + round(-2.5) (ties to even)
}

TEST_F(FrameListBoxTest, PagesAndKeepsTheFocusInView) {
  AddItems(20);
  Box->List->SetFocus();
  EXPECT_TRUE(Key(33));  // Page Up with nothing focused: the first item
  EXPECT_EQ(Item(0), Box->List->FocusedItem());
  EXPECT_TRUE(Key(34));
  EXPECT_EQ(Item(4), Box->List->FocusedItem());
  EXPECT_EQ(0, ContentY());
  EXPECT_TRUE(Key(34));
  EXPECT_EQ(Item(8), Box->List->FocusedItem());
  EXPECT_EQ(-80, ContentY());
  EXPECT_TRUE(Key(33));
  EXPECT_EQ(Item(4), Box->List->FocusedItem());
  EXPECT_EQ(-80, ContentY());
  EXPECT_TRUE(Key(33));
  EXPECT_EQ(Item(0), Box->List->FocusedItem());
  EXPECT_EQ(0, ContentY());
  EXPECT_FALSE(Key(34, 8));  // not with Ctrl
  // Down onto an item below the view shows just its bottom edge.
  Box->List->SetFocusedChild(Item(4));
  EXPECT_TRUE(Key(40));
  EXPECT_EQ(Item(5), Box->List->FocusedItem());
  EXPECT_EQ(-20, ContentY());
  Key(38);
  Key(38);
  EXPECT_EQ(-20, ContentY());
  Box->List->SetFocusedChild(Item(0));
  EXPECT_EQ(0, ContentY());
}

TEST_F(FrameListBoxTest, AverageLineStepAndFocusOnClick) {
  AddItems(20);
  Box->Options = lboAverageLineStep;
  Box->UpdateListSize();
  EXPECT_TRUE(SamePoint(MakePoint(20, 100), Box->VertSteps));
  EXPECT_FLOAT_EQ(20.0f / 300, Box->VertScrollBar->SmallStep);
  EXPECT_FALSE(Box->HitTest(5, 5));
  // A short list leaves room below it for a press on the box.
  Box->List->ClearItems();
  AddItems(2);
  EXPECT_FALSE(Box->List->Active);
  Device->Dispatch(Root->Frame, {50, 80}, {50, 80}, 16, 1, 1, true);
  Device->Dispatch(Root->Frame, {50, 80}, {50, 80}, 0, 2, 1, true);
  EXPECT_FALSE(Box->List->Active);
  Box->FocusOnClick = true;
  EXPECT_TRUE(Box->HitTest(5, 5));
  Device->Dispatch(Root->Frame, {50, 80}, {50, 80}, 16, 1, 1, true);
  Device->Dispatch(Root->Frame, {50, 80}, {50, 80}, 0, 2, 1, true);
  EXPECT_TRUE(Box->List->Active);
  EXPECT_EQ(nullptr, Box->List->FocusedItem());
}
