// The scroll box: which bars a content size brings, their lengths and the
// viewport left over, offsets clamped as the content changes, bar positions
// turned into offsets, fixed bars without a range, the steps, and where
// children and the mouse go.
#include <gtest/gtest.h>

#include "tests/ui/StyledTestUtils.h"
#include "ui/controls/kvFrameScrollBox.h"
#include "ui/styles/kvCommFrameControls.h"
#include "ui/styles/styled/kvStyledScrollBar.h"

using namespace styledtest;

namespace {

class FrameScrollBoxTest : public TStyledFixture<10> {
 protected:
  void SetUp() override {
    TStyledFixture<10>::SetUp();
    UseBuiltInStyles();
    SavedHook = ScrollBarFactoryHook;
    ScrollBarFactoryHook = &NewStyledScrollBar;
  }
  void TearDown() override {
    ScrollBarFactoryHook = SavedHook;
    TStyledFixture<10>::TearDown();
  }
  TFrameScrollBox* Box(int32_t W, int32_t H, int32_t CW, int32_t CH) {
    TFrameScrollBox* B = TFrameScrollBox::Create(Root->CreateChildFrame()).Detach();
    B->SetSize(W, H);
    B->Content->SetSize(CW, CH);
    return B;
  }
  static int32_t OffsetY(TFrameScrollBox* B) { return -B->Content->GetPosition().Y; }
  TScrollBarFactoryHook SavedHook = nullptr;
};

}  // namespace

TEST_F(FrameScrollBoxTest, BarsFollowTheContentSize) {
  const struct {
    int32_t W, H, CW, CH;
    int32_t Bars, VW, VH;
  } Cases[] = {
      {100, 100, 100, 100, 0, 100, 100},  // fits
      {100, 100, 150, 50, 1, 100, 84},    // wider only
      {100, 100, 150, 90, 3, 84, 84},     // wider, then too high above the bar
      {100, 100, 50, 100, 0, 100, 100},   // exactly as high
      {100, 100, 50, 101, 2, 84, 100},    // higher only
      {100, 100, 90, 150, 3, 84, 84},     // higher, then too wide beside the bar
  };
  for (const auto& C : Cases) {
    TFrameScrollBox* B = Box(C.W, C.H, C.CW, C.CH);
    const std::string At = std::to_string(C.CW) + "x" + std::to_string(C.CH);
    EXPECT_EQ(C.Bars, B->ScrollBars) << At;
    EXPECT_EQ((C.Bars & 1) != 0, B->HorzScrollBar != nullptr) << At;
    EXPECT_EQ((C.Bars & 2) != 0, B->VertScrollBar != nullptr) << At;
    EXPECT_EQ(C.VW, B->Viewport->Width) << At;
    EXPECT_EQ(C.VH, B->Viewport->Height) << At;
    EXPECT_EQ((TPoint{}), B->Content->GetPosition()) << At;
    if (B->VertScrollBar) {
      EXPECT_EQ((TPoint{C.VW, 0}), B->VertScrollBar->GetPosition()) << At;
      EXPECT_EQ(C.VH, B->VertScrollBar->Height) << At;
      EXPECT_EQ(2, B->VertScrollBar->Kind);
    }
    if (B->HorzScrollBar) {
      EXPECT_EQ((TPoint{0, C.VH}), B->HorzScrollBar->GetPosition()) << At;
      EXPECT_EQ(C.VW, B->HorzScrollBar->Width) << At;
      EXPECT_EQ(3, B->HorzScrollBar->Kind);
    }
    ::Free(B);
  }
  // A very small box keeps bars at least 48 long.
  TFrameScrollBox* Small = Box(30, 20, 100, 100);
  ASSERT_EQ(3, Small->ScrollBars);
  EXPECT_EQ(48, Small->VertScrollBar->Height);
  EXPECT_EQ(48, Small->HorzScrollBar->Width);
  // The content growing back into the box drops the bars again.
  Small->Content->SetSize(10, 10);
  EXPECT_EQ(0, Small->ScrollBars);
  EXPECT_EQ(nullptr, Small->VertScrollBar);
  EXPECT_EQ(nullptr, Small->HorzScrollBar);
}

TEST_F(FrameScrollBoxTest, OffsetsAreClampedAndFollowTheBar) {
  TFrameScrollBox* B = Box(100, 100, 50, 300);
  Ref<TIdLog> Log = New<TIdLog>();
  Log->Watch(B, {fcChanged});
  B->Content->SetPosition(0, -500);
  EXPECT_EQ(200, OffsetY(B));
  EXPECT_FLOAT_EQ(1, B->VertScrollBar->Position);
  EXPECT_FLOAT_EQ(1.0f / 3, B->VertScrollBar->PageSize);
  EXPECT_FALSE(Log->Ids.empty());
  // Shrinking while scrolled: the content's bottom meets the viewport's.
  B->Content->SetSize(50, 150);
  EXPECT_EQ(50, OffsetY(B));
  B->Content->SetPosition(0, 20);
  EXPECT_EQ(0, OffsetY(B));
  // Bar positions become offsets: all the way, and half of an odd range
  // rounded to even.
  B->Content->SetSize(50, 305);
  B->VertScrollBar->SetValues(1, B->VertScrollBar->PageSize, true);
  EXPECT_EQ(205, OffsetY(B));
  B->Content->SetSize(50, 105);
  EXPECT_EQ(5, OffsetY(B));
  B->VertScrollBar->SetValues(0.5f, B->VertScrollBar->PageSize, true);
  EXPECT_EQ(2, OffsetY(B));
  EXPECT_FLOAT_EQ(0.4f, B->VertScrollBar->Position);
  // The horizontal bar the same way.
  B->Content->SetSize(300, 50);
  ASSERT_NE(nullptr, B->HorzScrollBar);
  B->HorzScrollBar->SetValues(1, B->HorzScrollBar->PageSize, true);
  EXPECT_EQ(-200, B->Content->GetPosition().X);
}

TEST_F(FrameScrollBoxTest, FixedBarsStepsChildrenAndHits) {
  TFrameScrollBox* B = Box(100, 100, 50, 50);
  B->SetScrollBars(2);  // ignored while automatic
  EXPECT_EQ(0, B->ScrollBars);
  B->SetAutoScrollBars(false);
  Ref<TIdLog> Log = New<TIdLog>();
  Log->Watch(B, {fcChanged});
  B->SetScrollBars(2);
  EXPECT_EQ(std::vector<int32_t>{fcChanged}, Log->Ids);
  ASSERT_NE(nullptr, B->VertScrollBar);
  EXPECT_EQ(2, B->VertScrollBar->EnabledState);
  EXPECT_EQ(0, B->VertScrollBar->PageSize);
  B->Content->SetSize(50, 0);
  EXPECT_EQ(2, B->VertScrollBar->EnabledState);
  EXPECT_EQ(0, B->VertScrollBar->PageSize);
  B->Content->SetSize(50, 300);
  EXPECT_EQ(0, B->VertScrollBar->EnabledState);
  EXPECT_FLOAT_EQ(1.0f / 3, B->VertScrollBar->PageSize);
  // Steps as fractions of the range (200).
  EXPECT_FLOAT_EQ(0.04f, B->VertScrollBar->SmallStep);
  EXPECT_FLOAT_EQ(0.32f, B->VertScrollBar->LargeStep);
  B->SetVertSteps(MakePoint(10, 100));
  EXPECT_FLOAT_EQ(0.05f, B->VertScrollBar->SmallStep);
  EXPECT_FLOAT_EQ(0.5f, B->VertScrollBar->LargeStep);
  ApplyScrollSteps(B->VertScrollBar, 0, MakePoint(1, 1));
  EXPECT_FLOAT_EQ(0.05f, B->VertScrollBar->SmallStep);
  ApplyScrollSteps(nullptr, 100, MakePoint(1, 1));
  EXPECT_TRUE(SamePoint(MakePoint(10, 100), B->VertSteps));
  EXPECT_FALSE(SamePoint(MakePoint(10, 100), MakePoint(10, 101)));
  // Children made on the box live in the content panel; the box is never
  // hit, so the mouse falls through to what lies under it.
  Ref<TFramePanel> P = NewFramePanel(B->CreateChildFrame(), u"p");
  EXPECT_EQ(B->Content, P->Parent);
  P->SetSize(10, 10);
  P.Detach();
  EXPECT_FALSE(B->HitTest(50, 50));
  Ref<TIdLog> RootLog = New<TIdLog>();
  RootLog->Watch(Root.Get(), {fcMouse});
  Device->Dispatch(Root->Frame, {50, 50}, {50, 50}, 0, 0, 0, true);
  EXPECT_EQ(std::vector<int32_t>{fcMouse}, RootLog->Ids);
  Device->Dispatch(Root->Frame, {5, 5}, {5, 5}, 0, 0, 0, true);
  EXPECT_EQ(1u, RootLog->Ids.size());
}
