#include "player/kvGlmShowViewer.h"

#include <algorithm>
#include <cmath>

#include "ui/frames/kvFormServices.h"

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

namespace {

void ApplyWindowMode(TFormServices* Services, bool Bordered, TBorderStyleSetter SetBorder) {
  Services->SetFullScreen(false);
  if (SetBorder) SetBorder(Bordered ? 1 : 0);
}

}  // namespace

void ApplyScreenMode(TFormServices* Services, int32_t Mode, TPoint Size, const TRect& Area,
                     TBorderStyleSetter SetBorder) {
  const bool Bordered = Mode == smBordered;
  TPoint Frame{0, 0};
  if (Bordered) {
    ApplyWindowMode(Services, true, SetBorder);
    TRect Outer;
    Services->GetBounds(Outer);
    if (TFrameControl* Root = Services->RootControl)
      Frame = TPoint{(Outer.Right - Outer.Left) - Root->Width, (Outer.Bottom - Outer.Top) - Root->Height};
  }
  const TRect Rect = ScreenModePlacement(Mode, Size, Area, Frame);
  if (Mode == smFullScreen) {
    TRect Cur;
    Services->GetBounds(Cur);
    const bool Meets = Cur.Left < Rect.Right && Rect.Left < Cur.Right && Cur.Top < Rect.Bottom && Rect.Top < Cur.Bottom;
    if (!Meets) {
      Services->SetFullScreen(false);
      const int32_t W = Cur.Right - Cur.Left;
      const int32_t H = Cur.Bottom - Cur.Top;
      const int32_t L = int32_t((int64_t(Rect.Left) + Rect.Right - W) / 2);
      const int32_t T = int32_t((int64_t(Rect.Top) + Rect.Bottom - H) / 2);
      Services->SetBounds(TRect{L, T, L + W, T + H});
    }
    Services->SetFullScreen(true);
  } else {
    ApplyWindowMode(Services, Bordered, SetBorder);
  }
  Services->SetBounds(Rect);
}
