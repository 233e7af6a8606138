// The abstract drawer's bookkeeping: bounds and the frame's update
// rectangle.
#include <gtest/gtest.h>

#include "ui/forms/kvDevDrawer.h"

namespace {

class TNullDrawer : public TDevDrawer {
  KV_CLASS(TNullDrawer)
  void FillRect(const TRect&, TFColorA) override {}
  void DrawImage(TImage*, const TRect&, TImageDrawParams&) override {}
};

}  // namespace

TEST(DevDrawer, BoundsAndUpdateRect) {
  Ref<TNullDrawer> D = New<TNullDrawer>();
  EXPECT_EQ(0, D->Kind());
  EXPECT_FALSE(D->Present(nullptr));
  D->BeginDraw(nullptr, Rect(5, 6, 105, 56));
  EXPECT_EQ(Point(5, 6), D->Origin);
  EXPECT_EQ(Point(100, 50), D->Size);
  EXPECT_EQ(Rect(5, 6, 105, 56), D->GetBounds());

  // An empty update stays the empty rectangle; the first real one replaces it.
  D->AddUpdateRect(Rect(3, 3, 3, 9));
  EXPECT_EQ(EmptyUpdateRect, D->UpdateRect);
  D->AddUpdateRect(Rect(10, 20, 30, 40));
  EXPECT_EQ(Rect(10, 20, 30, 40), D->UpdateRect);
  D->AddUpdateRect(Rect(0, 0, 0, 0));
  EXPECT_EQ(Rect(10, 20, 30, 40), D->UpdateRect);
  D->AddUpdateRect(Rect(5, 25, 12, 60));
  EXPECT_EQ(Rect(5, 20, 30, 60), D->UpdateRect);

  TRect R;
  D->EndFrame(R);
  EXPECT_EQ(Rect(5, 20, 30, 60), R);
  EXPECT_EQ(Rect(0, 0, 0, 0), D->UpdateRect);
  D->AddUpdateRect(Rect(1, 1, 2, 2));
  EXPECT_EQ(Rect(1, 1, 2, 2), D->UpdateRect);
}
