/*
 * Shows a form's back buffer in its window through WM_PAINT. A finished frame invalidates its area
 * and forces the paint at once; the paint handler then has the drawer copy the pixels, and redraws
 * the form if that copy fails. The paint's DC travels to the drawer in the surface's one
 * RefreshParams object and is valid there for the length of the paint. At start-up a link is put
 * in front of the surface-creating hook to give forms such a surface.
 */
#include "ui/forms/winDrawForm.h"

#include <algorithm>
#include <utility>

#include "graphics/bitmaps/FastDIB.h"
#include "platform/gdi/osGdi.h"
#include "platform/window/osWindow.h"

TCreateDrawSurfaceHook PrevCreateDrawSurfaceHook = nullptr;

namespace {

// Rectangles that do not meet give a right edge left of the left one, or a bottom above the top,
// so callers test the result with IsRectEmpty.
TRect Intersect(const TRect& A, const TRect& B) {
  return TRect{std::max(A.Left, B.Left), std::max(A.Top, B.Top), std::min(A.Right, B.Right),
               std::min(A.Bottom, B.Bottom)};
}

}  // namespace

// ---------------------------------------------------------------------------
// TWinDevDrawer

Ref<TSysBitmap> TWinDevDrawer::CreateBitmap(int32_t Width, int32_t Height) {
  // Cleared first, so a failed creation leaves no pointer to the former buffer and Present answers
  // False.
  Dib = nullptr;
  Ref<TDibBitmap> B = CreateDibBitmap(Width, Height, 24);
  Dib = B.Get();
  return B;
}

bool TWinDevDrawer::Present(TRefreshParams* Params) {
  // Dib is a plain pointer; comparing it with Bitmap makes sure it still names the buffer in use
  // before it is followed.
  if (!Params || Params->Target != Target || !Bitmap || Bitmap.Get() != Dib || !Dib->DIB) return false;
  const TRect& R = Params->Rect;
  auto* Win = dynamic_cast<TWinRefreshParams*>(Params);
  os::HDC DC = Win ? Win->DC : nullptr;
  const bool Own = DC == nullptr;
  if (Own) DC = os::GetDC(Target);
  if (!DC) return false;
  // The rectangle is in window coordinates and the buffer starts at Origin: with Origin.X 10, a
  // Left of 42 reads from buffer column 32.
  const os::BOOL Done = os::BitBlt(DC, R.Left, R.Top, R.Right - R.Left, R.Bottom - R.Top, Dib->DIB->DC,
                                   R.Left - Origin.X, R.Top - Origin.Y, os::SRCCOPY);
  if (Own) os::ReleaseDC(Target, DC);
  return Done != 0;
}

// ---------------------------------------------------------------------------
// TWinDrawSurface

Ref<TWinDrawSurface> TWinDrawSurface::Create(Ref<TDevDrawer> ADrawer) {
  Ref<TWinDrawSurface> S = New<TWinDrawSurface>();
  S->Setup(std::move(ADrawer));
  S->RefreshParams = New<TWinRefreshParams>();
  return S;
}

void TWinDrawSurface::Dispose() {
  // Removed only while it is still this surface's handler; another surface may have attached
  // since.
  if (Controller && Controller->PaintHandler.Object() == this) Controller->PaintHandler = {};
  Controller = nullptr;
  RefreshParams = nullptr;
  TDevDrawSurface::Dispose();
}

void TWinDrawSurface::Attach(TWinFormController* C) {
  Controller = C;
  C->PaintHandler = TPaintHandler::Of<&TWinDrawSurface::PaintHandler>(this);
}

void TWinDrawSurface::Present(const TRect& UpdateRect) {
  if (IsRectEmpty(UpdateRect) || !Drawer) return;
  TRect R{UpdateRect.Left - PresentMargin, UpdateRect.Top - PresentMargin, UpdateRect.Right + PresentMargin,
          UpdateRect.Bottom + PresentMargin};
  // Clipped in buffer coordinates before Origin is added. An update from 10 to 50 widens to -22 to
  // 82 and is cut back to start at 0.
  R = Intersect(R, TRect{0, 0, Drawer->Size.X, Drawer->Size.Y});
  if (IsRectEmpty(R)) return;
  R.Left += Drawer->Origin.X;
  R.Right += Drawer->Origin.X;
  R.Top += Drawer->Origin.Y;
  R.Bottom += Drawer->Origin.Y;
  const os::RECT WR{R.Left, R.Top, R.Right, R.Bottom};
  os::InvalidateRect(Drawer->Target, &WR, os::FALSE);
  // Sends WM_PAINT directly, so PaintHandler has run when this returns.
  os::UpdateWindow(Drawer->Target);
}

void TWinDrawSurface::PaintHandler(TWinFormController*, os::HWND Window, TMessage& Message, bool& Handled) {
  // Held for the paint: the refresh may replace the form's surface.
  Ref<TWinDrawSurface> Self(this);
  const os::ULONGLONG ShownBefore = os::DrawsShown(Window);
  os::PAINTSTRUCT PS{};
  os::BeginPaint(Window, &PS);
  RefreshParams->DC = PS.hdc;
  try {
    const TRect B = Drawer ? Drawer->GetBounds() : TRect{0, 0, 0, 0};
    TRect P{PS.rcPaint.left, PS.rcPaint.top, PS.rcPaint.right, PS.rcPaint.bottom};
    // An empty paint rectangle is taken as a request for the whole surface.
    if (IsRectEmpty(P)) P = B;
    RefreshParams->Rect = Intersect(B, P);
    if (!IsRectEmpty(RefreshParams->Rect)) {
      RefreshParams->Target = Window;
      // PaintDepth stops a paint that arrives during Refresh from starting another refresh when
      // its blit fails too.
      if (!Drawer->Present(RefreshParams.Get()) && PaintDepth == 0) {
        const TRect R = RefreshParams->Rect;
        ++PaintDepth;
        try {
          Refresh(R);
        } catch (...) {
          --PaintDepth;
          throw;
        }
        --PaintDepth;
      }
    }
  } catch (...) {
    RefreshParams->DC = nullptr;
    os::EndPaint(Window, &PS);
    throw;
  }
  RefreshParams->DC = nullptr;
  os::EndPaint(Window, &PS);
  Message.Result = 0;
  if (os::DrawsShown(Window) != ShownBefore) FrameShown();
  Handled = true;
}

// ---------------------------------------------------------------------------
// The GDI link

bool CreateWinDrawSurface(TDrawForm* Form, uint8_t Kind) {
  bool Answer = false;
  if (!Form->Surface && PrevCreateDrawSurfaceHook) Answer = PrevCreateDrawSurfaceHook(Form, Kind);
  auto* C = dynamic_cast<TWinFormController*>(Form->Controller);
  if (!C || dynamic_cast<TWinDrawSurface*>(Form->Surface.Get())) return Answer;
  // This reference keeps the drawer alive when the old surface is let go below.
  Ref<TDevDrawer> D = Form->Surface ? Form->Surface->Drawer : nullptr;
  if (!D) D = New<TWinDevDrawer>();
  Form->SetSurface(nullptr);
  Ref<TWinDrawSurface> S = TWinDrawSurface::Create(std::move(D));
  S->Attach(C);
  Form->SetSurface(std::move(S));
  return true;
}

void InitWinDrawForm() {
  // The former link must be saved before it is replaced, and this must run once: a second call
  // would save the GDI link as its own predecessor.
  PrevCreateDrawSurfaceHook = CreateDrawSurfaceHook;
  CreateDrawSurfaceHook = &CreateWinDrawSurface;
}
