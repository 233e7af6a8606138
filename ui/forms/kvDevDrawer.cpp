/*
 * Keeps a drawer's window, area and update rectangle: AddUpdateRect grows the union during a
 * frame, and EndFrame hands it out and zeroes it for the next.
 */
#include "ui/forms/kvDevDrawer.h"

#include <algorithm>

uint8_t TDevDrawer::Kind() { return 0; }

void TDevDrawer::BeginDraw(os::HWND ATarget, const TRect& R) {
  Target = ATarget;
  Origin = TPoint{R.Left, R.Top};
  Size = TPoint{R.Right - R.Left, R.Bottom - R.Top};
}

void TDevDrawer::AddUpdateRect(const TRect& R) {
  if (IsRectEmpty(UpdateRect)) {
    UpdateRect = IsRectEmpty(R) ? EmptyUpdateRect : R;
    return;
  }
  // An empty R must not reach the minimum and maximum: (0, 0, 0, 0) would pull the union to the
  // origin.
  if (IsRectEmpty(R)) return;
  UpdateRect.Left = std::min(UpdateRect.Left, R.Left);
  UpdateRect.Top = std::min(UpdateRect.Top, R.Top);
  UpdateRect.Right = std::max(UpdateRect.Right, R.Right);
  UpdateRect.Bottom = std::max(UpdateRect.Bottom, R.Bottom);
}

void TDevDrawer::BeginFrame() {}

void TDevDrawer::EndFrame(TRect& R) {
  R = UpdateRect;
  UpdateRect = TRect{0, 0, 0, 0};
}

bool TDevDrawer::Present(TRefreshParams*) { return false; }

TRect TDevDrawer::GetBounds() const {
  return TRect{Origin.X, Origin.Y, Origin.X + Size.X, Origin.Y + Size.Y};
}
