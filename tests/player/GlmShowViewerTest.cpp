#include <gtest/gtest.h>

#include "player/kvGlmShowViewer.h"

namespace {

TEST(ScreenModePlacement, ScalesAndCentresInTheArea) {
  const struct {
    int32_t Mode;
    TPoint Size;
    TRect Area;
    TPoint Frame;
    TRect Expected;
  } Cases[] = {
      {smBordered, {1920, 1200}, {0, 0, 1920, 1080}, {0, 0}, {96, 0, 1824, 1080}},
      {smBordered, {1920, 1200}, {0, 0, 1920, 1080}, {8, 31}, {117, 0, 1803, 1080}},
      {smBorderless, {640, 360}, {0, 0, 1280, 720}, {0, 0}, {320, 180, 960, 540}},
      {smFullScreen, {640, 360}, {1280, 0, 3200, 1080}, {0, 0}, {1280, 0, 3200, 1080}},
      // Left of the primary: (-1921 + 0 - 640) / 2 = -1280.5 truncates to -1280.
      {smBorderless, {640, 480}, {-1921, 0, 0, 1080}, {0, 0}, {-1280, 300, -640, 780}},
      // 1000 x 0.5 = 500, 501 x 0.5 = 250.5 rounds to the even 250.
      {smBorderless, {1000, 501}, {0, 0, 500, 1000}, {0, 0}, {0, 375, 500, 625}},
  };
  for (const auto& C : Cases) {
    const TRect R = ScreenModePlacement(C.Mode, C.Size, C.Area, C.Frame);
    EXPECT_EQ(R.Left, C.Expected.Left) << C.Mode << " " << C.Size.X;
    EXPECT_EQ(R.Top, C.Expected.Top) << C.Mode << " " << C.Size.X;
    EXPECT_EQ(R.Right, C.Expected.Right) << C.Mode << " " << C.Size.X;
    EXPECT_EQ(R.Bottom, C.Expected.Bottom) << C.Mode << " " << C.Size.X;
  }
}

}  // namespace
