/*
 * Paints a form's client area through a surface that clips drawing calls and passes them to a
 * drawer. A frame runs inside Refresh: it resets Offset and Clip, opens the drawer's frame, adds
 * the update rectangle, calls back into the form's PaintContent, then ends the frame and presents
 * it. Fills, pictures and text are moved by Offset and cut to Clip and the drawer's UpdateRect;
 * Refresh leaves Clip empty, so they draw nothing between frames. The form re-points the surface
 * when its size or visibility changes, and a successful present leads back to SurfaceShown.
 */
#include "ui/forms/kvDrawForm.h"

#include <algorithm>
#include <string>
#include <utility>

#include "foundation/app/kvApplication.h"
#include "foundation/runtime/kxExceptions.h"
#include "graphics/pictures/kvImage.h"
#include "graphics/text/kvTextServices.h"
#include "ui/forms/kvImageTextElement.h"

TCreateDrawSurfaceHook CreateDrawSurfaceHook = nullptr;

namespace {

TRect Intersect(const TRect& A, const TRect& B) {
  // Rectangles that do not meet give an inverted one, which callers must test with IsRectEmpty:
  // (0, 0, 10, 10) and (20, 0, 30, 10) give (20, 0, 10, 10).
  return TRect{std::max(A.Left, B.Left), std::max(A.Top, B.Top), std::min(A.Right, B.Right),
               std::min(A.Bottom, B.Bottom)};
}

bool Contains(const TRect& Outer, const TRect& Inner) {
  return Inner.Left >= Outer.Left && Inner.Top >= Outer.Top && Inner.Right <= Outer.Right &&
         Inner.Bottom <= Outer.Bottom;
}

int32_t AddSat(int32_t A, int32_t B) {
  // Summed in 64 bits and clamped, so far-off coordinates stick at the limit: 2147483647 + 10
  // stays 2147483647 and cannot turn negative.
  return static_cast<int32_t>(std::clamp<int64_t>(int64_t(A) + B, INT32_MIN, INT32_MAX));
}

TRect Moved(const TRect& R, TPoint D) {
  return TRect{AddSat(R.Left, D.X), AddSat(R.Top, D.Y), AddSat(R.Right, D.X), AddSat(R.Bottom, D.Y)};
}

}  // namespace

// Integer division rounds down: a sum of 383 gives 127 and is dark, 384 gives 128 and is not.
bool IsDarkColor(TFColor Color) { return (int32_t(Color.R) + Color.G + Color.B) / 3 < 128; }

// ---------------------------------------------------------------------------
// TDevDrawSurface

Ref<TDevDrawSurface> TDevDrawSurface::Create(Ref<TDevDrawer> ADrawer) {
  Ref<TDevDrawSurface> S = New<TDevDrawSurface>();
  S->Setup(std::move(ADrawer));
  return S;
}

void TDevDrawSurface::Setup(Ref<TDevDrawer> ADrawer) {
  if (FontUtils) {
    FontUtils->GetDefaultFont(DefaultFont);
    DefaultFont.BkTransparent = 1;
    TFColor FormColor;
    GetDefaultFormColor(FormColor);
    // Both dark or both light means poor contrast: white text on a white form answers false twice,
    // so the two colours change places.
    if (IsDarkColor(FormColor) == IsDarkColor(DefaultFont.Color)) std::swap(DefaultFont.Color, DefaultFont.BkColor);
  }
  Drawer = std::move(ADrawer);
  ResetImageDrawParams(ImageParams);
}

void TDevDrawSurface::Dispose() {
  PaintCallback = {};
  FreeImageDrawTag(ImageParams);
  Drawer = nullptr;
  TDrawSurfaceEx::Dispose();
}

TPoint TDevDrawSurface::DrawerSize() const { return Drawer ? Drawer->Size : TPoint{}; }

void TDevDrawSurface::SetTarget(os::HWND Target, const TRect& R) {
  if (Drawer) Drawer->BeginDraw(Target, R);
}

bool TDevDrawSurface::ClipRect(const TRect& R) {
  if (!Drawer) return false;
  return !IsRectEmpty(Intersect(Moved(R, Offset), Intersect(Clip, Drawer->UpdateRect)));
}

void TDevDrawSurface::AddUpdateRect(const TRect& R) {
  const TPoint Size = DrawerSize();
  // Without a drawer the size is (0, 0), so D comes out empty and Drawer is not touched.
  const TRect D = Intersect(R, TRect{0, 0, Size.X, Size.Y});
  if (!IsRectEmpty(D)) Drawer->AddUpdateRect(D);
}

bool TDevDrawSurface::ClipToUpdate(TRect& R) {
  // True also promises a drawer: without one R is empty, so callers may use Drawer unchecked once
  // this or ClipWithin has answered true.
  R = Drawer ? Intersect(Clip, Drawer->UpdateRect) : TRect{};
  if (!IsRectEmpty(R)) return true;
  R = EmptyUpdateRect;
  return false;
}

bool TDevDrawSurface::ClipWithin(TRect& R, const TRect& Rect) {
  if (!ClipToUpdate(R)) return false;
  R = Intersect(R, Moved(Rect, Offset));
  if (!IsRectEmpty(R)) return true;
  R = EmptyUpdateRect;
  return false;
}

void TDevDrawSurface::FillRect(const TRect& R, TFColorA Color) {
  TRect D;
  if (ClipWithin(D, R)) Drawer->FillRect(D, Color);
}

void TDevDrawSurface::DrawImage(TImage* Image, const TRect& Clip, int32_t X, int32_t Y) {
  if (!Image) return;
  ImageParams.Offset = TFloatPoint{float(X), float(Y)};
  DrawImageCore(Image, Clip, ImageParams);
}

void TDevDrawSurface::DrawImageEx(TImage* Image, const TRect& Clip, TImageDrawParams& Params) {
  if (!Image) return;
  DrawImageCore(Image, Clip, Params);
}

void TDevDrawSurface::DrawImageCore(TImage* Image, const TRect& AClip, TImageDrawParams& Params) {
  const TRect B = ImageBoundsOf(Params, Image->Params.Size.X, Image->Params.Size.Y);
  TRect R;
  if (!(Contains(AClip, B) ? ClipToUpdate(R) : ClipWithin(R, AClip))) return;
  // The caller's record is moved into buffer coordinates for the drawer and moved back on both
  // ways out, since ImageParams is reused by later calls. With an Offset of (10, 20), bounds (5,
  // 5, 105, 55) become (15, 25, 115, 75).
  MoveImageDrawParams(Params, float(Offset.X), float(Offset.Y));
  R = Intersect(R, Moved(B, Offset));
  try {
    if (!IsRectEmpty(R)) Drawer->DrawImage(Image, R, Params);
  } catch (...) {
    MoveImageDrawParams(Params, -float(Offset.X), -float(Offset.Y));
    throw;
  }
  MoveImageDrawParams(Params, -float(Offset.X), -float(Offset.Y));
}

void TDevDrawSurface::DrawTextElement(TTextElement* Element, TPoint Position, const TRect& AClip) {
  TRect R;
  // Clipping comes first, so the type check below runs only when something could be drawn; a null
  // Element is ignored.
  if (!ClipToUpdate(R) || !Element) return;
  auto* E = dynamic_cast<TImageTextElement*>(Element);
  if (!E) KvAssertFail("Wrong TextElement type: " + std::string(Element->ClassName()));
  // The copy gets its own tag, so that a drawer's cache never lands in
  // ImageParams' tag through it.
  TImageDrawParams P = ImageParams;
  P.Tag = nullptr;
  const TFloatPoint Origin{float(AddSat(Offset.X, Position.X)), float(AddSat(Offset.Y, Position.Y))};
  try {
    for (int32_t I = 0; I < E->HasText(); ++I) {
      TPoint At;
      TImage* Image = E->GetImage(At);
      if (!Image) break;
      TRect D{AddSat(Position.X, At.X), AddSat(Position.Y, At.Y), 0, 0};
      D.Right = AddSat(D.Left, Image->Params.Size.X);
      D.Bottom = AddSat(D.Top, Image->Params.Size.Y);
      if (I == 0 && !Contains(AClip, D)) {
        R = Intersect(R, Moved(AClip, Offset));
        if (IsRectEmpty(R)) break;
      }
      D = Moved(D, Offset);
      // Origin already contains Offset, so P needs no move: Offset (10, 0), Position (100, 40) and
      // At (-2, 3) give (108, 43).
      P.Offset = TFloatPoint{Origin.X + float(At.X), Origin.Y + float(At.Y)};
      if (!IsRectEmpty(Intersect(D, R))) Drawer->DrawImage(Image, R, P);
    }
  } catch (...) {
    FreeImageDrawTag(P);
    throw;
  }
  FreeImageDrawTag(P);
}

void TDevDrawSurface::GetFontMetrics(TFontMetrics& Metrics, const TFontParams& Font) { FontMetricsOf(Metrics, Font); }

Ref<TTextElement> TDevDrawSurface::CreateTextElement(const String& Text, int32_t Start, int32_t Count,
                                                     const TFontParams& Font, int32_t Flags) {
  return NewImageTextElement(Text, Start, Count, Font, Flags);
}

void TDevDrawSurface::Refresh(const TRect& R) {
  if (!Drawer) return;
  Offset = TPoint{0, 0};
  Clip = TRect{0, 0, Drawer->Size.X, Drawer->Size.Y};
  // The drawer is held for the frame: the painter may replace the surface.
  Ref<TDevDrawer> D = Drawer;
  TRect Updated;
  // BeginFrame must come before AddUpdateRect, because the 3D drawer reads there whether its
  // buffer is retained and its AddUpdateRect depends on that.
  D->BeginFrame();
  try {
    if (!IsRectEmpty(R)) AddUpdateRect(R);
    if (PaintCallback) PaintCallback(this);
  } catch (...) {
    // A failed paint still closes the frame, but its rectangle is dropped and nothing is
    // presented.
    D->EndFrame(Updated);
    Clip = TRect{0, 0, 0, 0};
    throw;
  }
  D->EndFrame(Updated);
  Clip = TRect{0, 0, 0, 0};
  Present(Updated);
}

void TDevDrawSurface::Present(const TRect& UpdateRect) {
  if (IsRectEmpty(UpdateRect) || !Drawer) return;
  Ref<TRefreshParams> Params = New<TRefreshParams>();
  Params->Target = Drawer->Target;
  Params->Rect = UpdateRect;
  if (Drawer->Present(Params.Get())) FrameShown();
}

void TDevDrawSurface::FrameShown() {
  if (ShownCallback) ShownCallback(this);
}

// ---------------------------------------------------------------------------
// TDrawForm

void TDrawForm::Setup(uint8_t Kind, TFormControllerFactory Factory) {
  // The base setup goes first because a link may need the controller, as the 3D one does for its
  // window handle.
  TKvForm::Setup(Factory);
  if (CreateDrawSurfaceHook) CreateDrawSurfaceHook(this, Kind);
}

void TDrawForm::Dispose() {
  SetSurface(nullptr);
  TKvForm::Dispose();
  if (FormCount() == 0 && Application) Application->Terminate();
}

void TDrawForm::SetSurface(Ref<TDevDrawSurface> S) {
  if (Surface) {
    // A surface still held elsewhere, such as by a running UpdateSurface, must not call back into
    // a form it no longer serves.
    Surface->PaintCallback = {};
    Surface->ShownCallback = {};
  }
  if (S) {
    S->PaintCallback = TSurfacePaintCallback::Of<&TDrawForm::PaintContent>(this);
    S->ShownCallback = TSurfacePaintCallback::Of<&TDrawForm::SurfaceShown>(this);
  }
  // The old surface goes only once the new one is in place.
  std::swap(Surface, S);
}

void TDrawForm::UpdateSurface(bool Full) {
  // Held for the call: the painter may replace the form's surface.
  Ref<TDevDrawSurface> S = Surface;
  if (!S) return;
  const TPoint Client = GetClientSize();
  S->SetTarget(Controller->GetHandle(), TRect{0, 0, Client.X, Client.Y});
  if (!Full) return;
  const TPoint Size = S->DrawerSize();
  S->Refresh(TRect{0, 0, Size.X, Size.Y});
}

uint8_t TDrawForm::GetDrawerKind() { return Surface && Surface->Drawer ? Surface->Drawer->Kind() : 0; }

void TDrawForm::SetDrawerKind(uint8_t Kind) {
  if (!Surface || (Surface->Drawer && Surface->Drawer->Kind() == Kind)) return;
  // If no link serves Kind, the form stays without a surface and UpdateSurface then does nothing.
  SetSurface(nullptr);
  if (CreateDrawSurfaceHook) CreateDrawSurfaceHook(this, Kind);
  UpdateSurface(Visible);
}

void TDrawForm::Paint(const TRect&) {
  Ref<TDevDrawSurface> S = Surface;
  if (S) S->Refresh(TRect{0, 0, GetWidth(), GetHeight()});
}

void TDrawForm::SurfaceShown(TDevDrawSurface*) {
  if (!Visible || FrameShown) return;
  // Set before notifying, so a refresh run by a listener cannot announce the same showing twice.
  FrameShown = 1;
  Events->Notify(feShown, nullptr);
}

void TDrawForm::DoChanged(uint8_t Kind) {
  if (Kind == fuVisible && !Visible) FrameShown = 0;
  // While hidden the surface is only re-pointed, not painted. The base runs last and finds the
  // surface already updated.
  if (Kind == fuVisible || Kind == fuSize || Kind == fuWindowState)
    UpdateSurfaceVirtual(Visible);
  else if (Kind == fuPosition)
    PositionChanged();
  TKvForm::DoChanged(Kind);
}

void TDrawForm::CloseQuery(int32_t& Action) {
  Hide();
  // Nothing is freed here; the caller learns of it through Action.
  Action = caFree;
}
