#include "player/kvGlmShowViewer.h"

#include <algorithm>
#include <cmath>

TRect ScreenModePlacement(int32_t Mode, TPoint Size, const TRect& Area, TPoint Frame) {
  const int32_t AreaW = Area.Right - Area.Left;
  const int32_t AreaH = Area.Bottom - Area.Top;
  if (Mode == smFullScreen) Size = TPoint{AreaW, AreaH};
  int64_t TotalW = int64_t(Size.X) + Frame.X;
  int64_t TotalH = int64_t(Size.Y) + Frame.Y;
  if ((TotalW > AreaW || TotalH > AreaH) && Size.X > 0 && Size.Y > 0) {
    const double Scale = std::min(double(AreaH - Frame.Y) / Size.Y, double(AreaW - Frame.X) / Size.X);
    // nearbyint rounds ties to even in the default rounding mode.
    TotalW = int64_t(std::nearbyint(Size.X * Scale)) + Frame.X;
    TotalH = int64_t(std::nearbyint(Size.Y * Scale)) + Frame.Y;
  }
  // Integer division truncates toward zero.
  const int64_t Left = (int64_t(Area.Left) + Area.Right - TotalW) / 2;
  const int64_t Top = (int64_t(Area.Top) + Area.Bottom - TotalH) / 2;
  return TRect{int32_t(Left), int32_t(Top), int32_t(Left + TotalW), int32_t(Top + TotalH)};
}
