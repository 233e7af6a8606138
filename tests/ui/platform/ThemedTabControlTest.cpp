// The themed tab control with the simple theme: the scrolling and fitting
// layouts, arrows and their repeat on a fake clock, edge kinds, pages and
// their switching by tab, call and key, the tab position, auto size and
// the factory. The fake font makes each character 7 wide and "Wg" 16 high:
// tabs are 20 high in a strip of 22, a tab of n characters 7n + 14 wide.
#include <gtest/gtest.h>

#include <vector>

#include "foundation/threads/kvTiming.h"
#include "platform/kernel/time/osTime.h"
#include "tests/ui/StyledTestUtils.h"
#include "ui/platform/kvSimpleTabControlTheme.h"
#include "ui/platform/kvThemedTabControl.h"
#include "ui/styles/kvFrameCaption.h"

using namespace styledtest;

namespace {

uint64_t gNow = 1000;
uint64_t FakeTicks() { return gNow; }

class ThemedTabControl : public TStyledFixture<7> {
 protected:
  void SetUp() override {
    TStyledFixture<7>::SetUp();
    gNow = 1000;
    os::test::SetTickSource(&FakeTicks);
    InitTiming();
  }
  void TearDown() override {
    os::test::SetTickSource(nullptr);
    InitTiming();
    TStyledFixture<7>::TearDown();
  }
  // A control W × H with one page per caption.
  TThemedTabControl* Make(int32_t W, int32_t H, std::initializer_list<const char16_t*> Captions) {
    TThemedTabControl* C = TThemedTabControl::Create(Root.Get());
    C->SetSize(W, H);
    for (const char16_t* Text : Captions) C->AddPage()->GetCaptionControl()->SetText(Text);
    return C;
  }
  static TRect TabBounds(TThemedTabControl* C, int32_t I) {
    TRect R;
    C->PageAt(I)->TabButton->GetBounds(R);
    return R;
  }
  static std::vector<int32_t> EdgeKinds(TThemedTabControl* C) {
    std::vector<int32_t> K;
    for (int32_t i = 0; i < C->Count(); ++i) K.push_back(C->PageAt(i)->TabButton->EdgeKind);
    return K;
  }
  static TRect ArrowBounds(TThemedTabControl* C, int32_t I) {
    TRect R;
    C->Arrows[I]->GetBounds(R);
    return R;
  }
  static void Press(TFrameControl* C, uint8_t Kind) {
    Ref<TFrameMouseData> M = New<TFrameMouseData>();
    M->Kind = Kind;
    M->Button = Kind == 0 ? 0 : 1;
    M->HitCode = 1;
    C->MouseEvent(M.Get());
  }
};

}  // namespace

TEST_F(ThemedTabControl, TabsThatFitStandInARowWithoutArrows) {
  TThemedTabControl* C = Make(200, 60, {u"a", u"bb", u"c"});
  EXPECT_FALSE(C->Arrows[0]->Shown || C->Arrows[1]->Shown);
  EXPECT_EQ(C->ScrollOffset, 0);
  // On the strip's bottom edge: 22 - 20.
  EXPECT_EQ(TabBounds(C, 0), (TRect{0, 2, 21, 22}));
  EXPECT_EQ(TabBounds(C, 1), (TRect{21, 2, 49, 22}));
  EXPECT_EQ(TabBounds(C, 2), (TRect{49, 2, 70, 22}));
  EXPECT_EQ(EdgeKinds(C), (std::vector<int32_t>{4, 1, 2}));
  // A fixed tab width; the last tab flush with the strip's end.
  C->SetTabWidth(50);
  EXPECT_EQ(TabBounds(C, 2), (TRect{100, 2, 150, 22}));
  C->SetSize(150, 60);
  EXPECT_EQ(EdgeKinds(C), (std::vector<int32_t>{4, 1, 5}));
  // A single visible tab.
  C->PageAt(0)->SetTabVisible(false);
  C->PageAt(2)->SetTabVisible(false);
  EXPECT_EQ(C->PageAt(1)->TabButton->EdgeKind, 3);
}

TEST_F(ThemedTabControl, OverflowingTabsScrollWithTheArrows) {
  // Three tabs of 49 in a strip of 100, 60 beside the arrows.
  TThemedTabControl* C = Make(100, 60, {u"11111", u"22222", u"33333"});
  ASSERT_TRUE(C->Arrows[0]->Shown && C->Arrows[1]->Shown);
  EXPECT_EQ(ArrowBounds(C, 1), (TRect{60, 0, 80, 20}));
  EXPECT_EQ(ArrowBounds(C, 0), (TRect{80, 0, 100, 20}));
  EXPECT_EQ(C->PageAt(1)->TabButton->Cut, 2);
  EXPECT_TRUE(C->PageAt(2)->Clipped);

  // Forward: the next cut tab ends 12 before the strip's end.
  C->ArrowClick(0);
  EXPECT_EQ(C->ScrollOffset, 50);
  EXPECT_EQ(TabBounds(C, 1).Right, 60 - 12);
  EXPECT_TRUE(C->PageAt(0)->Clipped);
  EXPECT_EQ(C->PageAt(1)->TabButton->Cut, 1);
  // The last tab ends exactly at it.
  C->ArrowClick(0);
  EXPECT_EQ(TabBounds(C, 2).Right, 60);
  // Back: the tab cut at the start comes 12 in... or to 0 for the first.
  C->ArrowClick(1);
  C->ArrowClick(1);
  EXPECT_EQ(C->ScrollOffset, 0);
  EXPECT_EQ(TabBounds(C, 0).Left, 0);
}

TEST_F(ThemedTabControl, AHeldArrowRepeatsEvery120Ms) {
  TThemedTabControl* C = Make(100, 60, {u"11111", u"22222", u"33333", u"44444", u"55555"});
  TThemedTabArrow* Forward = C->Arrows[0];
  Ref<TIdLog> Log = New<TIdLog>();
  Log->Watch(Forward, {fcClick});
  Press(Forward, 1);
  EXPECT_EQ(Log->Ids.size(), 1u);  // at the press
  const int32_t AfterPress = C->ScrollOffset;
  EXPECT_GT(AfterPress, 0);
  gNow += 119;
  Forward->DoUpdate();
  EXPECT_EQ(Log->Ids.size(), 1u);
  gNow += 1;
  Forward->DoUpdate();
  EXPECT_EQ(Log->Ids.size(), 2u);
  EXPECT_GT(C->ScrollOffset, AfterPress);
  gNow += 120;
  Forward->DoUpdate();
  EXPECT_EQ(Log->Ids.size(), 3u);
  Press(Forward, 2);  // released
  gNow += 500;
  Forward->DoUpdate();
  EXPECT_EQ(Log->Ids.size(), 3u);
}

TEST_F(ThemedTabControl, TheFittingLayoutSharesTheStrip) {
  TThemedTabControl* C = Make(100, 60, {u"11111", u"22222", u"33333"});
  C->SetLayoutMode(1);
  EXPECT_FALSE(C->Arrows[0]->Shown || C->Arrows[1]->Shown);
  EXPECT_EQ(TabBounds(C, 0), (TRect{0, 2, 33, 22}));
  EXPECT_EQ(TabBounds(C, 1), (TRect{33, 2, 66, 22}));
  EXPECT_EQ(TabBounds(C, 2), (TRect{66, 2, 100, 22}));
  for (int32_t i = 0; i < 3; ++i) {
    EXPECT_EQ(C->PageAt(i)->TabButton->Cut, 0);
    EXPECT_FALSE(C->PageAt(i)->Clipped);
  }
  EXPECT_EQ(EdgeKinds(C), (std::vector<int32_t>{4, 1, 5}));
}

TEST_F(ThemedTabControl, PagesSwitchByTabByCallAndByKey) {
  TThemedTabControl* C = Make(100, 60, {u"11111", u"22222", u"33333"});
  Ref<TIdLog> Log = New<TIdLog>();
  Log->Watch(C, {fcChanged});
  // Pressing an unclipped tab.
  Press(C->PageAt(0)->TabButton, 1);
  EXPECT_EQ(C->ActivePage, C->PageAt(0));
  EXPECT_EQ(Log->Ids.size(), 1u);
  EXPECT_TRUE(C->PageAt(0)->GetFrameVisible());
  EXPECT_EQ(C->PageAt(0)->GetPosition(), (TPoint{6, 26}));
  EXPECT_EQ(C->PageAt(0)->Width, 88);
  // The focus follows when the old page had it.
  C->SetFocusedChild(C->PageAt(0));
  C->SetActivePage(C->PageAt(1));
  EXPECT_EQ(Log->Ids.size(), 2u);
  EXPECT_FALSE(C->PageAt(0)->Selected || C->PageAt(0)->GetFrameVisible());
  EXPECT_TRUE(C->PageAt(1)->Selected && C->PageAt(1)->GetFrameVisible());
  EXPECT_EQ(C->FocusedChild, C->PageAt(1));
  // The selected caption sits 2 higher.
  EXPECT_EQ(C->PageAt(1)->TabButton->Caption->GetPosition(), (TPoint{7, 0}));
  EXPECT_EQ(C->PageAt(0)->TabButton->Caption->GetPosition(), (TPoint{7, 2}));
  // A clipped tab chosen comes into view; the same page again changes nothing.
  C->SetActivePage(C->PageAt(2));
  EXPECT_FALSE(C->PageAt(2)->Clipped);
  EXPECT_EQ(C->PageAt(2)->TabButton->Cut, 0);
  C->SetActivePage(C->PageAt(2));
  EXPECT_EQ(Log->Ids.size(), 3u);

  // Ctrl+Tab wraps to the first visible page, skipping hidden tabs.
  C->PageAt(0)->SetTabVisible(false);
  Ref<TKeyboardData> K = New<TKeyboardData>();
  K->Key = 9;
  K->Shift = 8;
  K->Kind = 2;
  C->DoShortCut(K.Get());
  EXPECT_TRUE(K->Handled);
  EXPECT_EQ(C->ActivePage, C->PageAt(1));
  K->Handled = 0;
  K->Shift = 10;
  C->DoShortCut(K.Get());
  EXPECT_EQ(C->ActivePage, C->PageAt(2));
  // Only character records switch.
  K->Handled = 0;
  K->Kind = 1;
  C->DoShortCut(K.Get());
  EXPECT_FALSE(K->Handled);
  EXPECT_EQ(C->ActivePage, C->PageAt(2));
  bool Forward = true;
  K->Shift = 8 | 4;
  EXPECT_FALSE(C->IsPageSwitchKey(K.Get(), Forward));
}

TEST_F(ThemedTabControl, TabsAtTheBottomStandUnderThePageArea) {
  TThemedTabControl* C = Make(200, 60, {u"a", u"b"});
  C->Paint(Surface.Get());
  EXPECT_TRUE(C->FrameImage);
  C->SetActivePage(C->PageAt(0));
  C->SetTabsPosition(1);
  EXPECT_FALSE(C->FrameImage);
  EXPECT_FALSE(C->PageAt(0)->TabButton->Image);
  EXPECT_EQ(TabBounds(C, 0), (TRect{0, 38, 7 + 14, 58}));
}

TEST_F(ThemedTabControl, AutoSizeFollowsTheContentDownTo50) {
  TThemedTabControl* C = Make(200, 60, {u"a"});
  // No content anywhere: 50.
  C->SetAutoSize(1);
  EXPECT_EQ(C->Width, 50);
  EXPECT_EQ(C->Height, 60);
  C->SetAutoSize(0);
  C->SetSize(200, 60);
  Ref<TFrameControl> Child = TFrameControl::Create(C->PageAt(0)->CreateChildFrame());
  Child->SetBounds(TRect{0, 0, 100, 10});
  C->SetAutoSize(1);
  EXPECT_EQ(C->Width, 112);  // the page area (width - 12) holds 100
  Child->SetBounds(TRect{0, 0, 20, 10});
  C->AutoSize();
  EXPECT_EQ(C->Width, 50);
  Child.Detach();  // the tree keeps it
}

TEST_F(ThemedTabControl, TheFactoryMakesThemedControlsSharingTheTheme) {
  ASSERT_TRUE(TabControlFactory);
  auto* A = dynamic_cast<TThemedTabControl*>(TabControlFactory(Root.Get()));
  auto* B = dynamic_cast<TThemedTabControl*>(TabControlFactory(Root.Get()));
  ASSERT_TRUE(A && B);
  EXPECT_EQ(A->Parent, Root.Get());
  EXPECT_TRUE(dynamic_cast<TSimpleTabControlTheme*>(A->Theme));
  EXPECT_EQ(A->Theme, B->Theme);
  EXPECT_EQ(A->Theme, GetFrameControlTheme(Root->Styles.Get(), u"tabctrl", DefaultTabControlThemeClass));
  EXPECT_EQ(A->GetPageCount(), 0);
  EXPECT_EQ(A->GetCommonPage(), A->CommonPage);
}

TEST_F(ThemedTabControl, TheSelectedTabIsPaintedLastWithinTheStrip) {
  TThemedTabControl* C = Make(100, 60, {u"11111", u"22222", u"33333"});
  C->SetActivePage(C->PageAt(1));  // scrolled into view, starting at -1
  ASSERT_TRUE(C->PageAt(0)->Clipped);
  std::vector<TCall> Calls = Painted(C);
  ASSERT_EQ(Calls.size(), 3u);
  EXPECT_EQ(Calls[0].Object, C->FrameImage.Get());
  EXPECT_EQ(Calls[1].Object, C->PageAt(2)->TabButton->Image.Get());
  EXPECT_EQ(Calls[2].Object, C->PageAt(1)->TabButton->Image.Get());
  // Two wider on each side and two higher, cut at the strip's start.
  EXPECT_EQ(Calls[2].At, (TPoint{-3, 0}));
  EXPECT_EQ(Calls[2].R, (TRect{0, 0, 50, 24}));
}
