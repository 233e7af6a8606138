/*
 * Draws a form's fills and pictures through a 3D screen and links this drawer into the chain that
 * makes form surfaces. BeginDraw binds the device to the window and area; each frame then runs
 * BeginFrame, the fills and pictures, EndFrame and Present, with the drawing calls reaching the
 * screen through Port. ViewRect records the view last set so that repeats can be skipped. For a
 * retained back buffer, PendingUpdate carries updated areas over into the next frame.
 */
#include "ui/forms/kvDev3DDrawer.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "foundation/runtime/kxExceptions.h"
#include "render3d/screen/kvImageTex.h"

TCreateDrawSurfaceHook PrevDev3DDrawSurfaceHook = nullptr;

namespace {

TRect Intersect(const TRect& A, const TRect& B) {
  return TRect{std::max(A.Left, B.Left), std::max(A.Top, B.Top), std::min(A.Right, B.Right),
               std::min(A.Bottom, B.Bottom)};
}

// A non-empty B united into A (an empty A becomes B, or the empty update
// rectangle when B is empty too).
void Unite(TRect& A, const TRect& B) {
  // An empty A is replaced, not merged: taking (0, 0, 0, 0) into the minimum and maximum would
  // stretch an update of (50, 50, 60, 60) to (0, 0, 60, 60).
  if (IsRectEmpty(A)) {
    A = IsRectEmpty(B) ? EmptyUpdateRect : B;
    return;
  }
  if (IsRectEmpty(B)) return;
  A.Left = std::min(A.Left, B.Left);
  A.Top = std::min(A.Top, B.Top);
  A.Right = std::max(A.Right, B.Right);
  A.Bottom = std::max(A.Bottom, B.Bottom);
}

uint32_t ToArgb(TFColorA C) {
  return (uint32_t(C.A) << 24) | (uint32_t(C.R) << 16) | (uint32_t(C.G) << 8) | uint32_t(C.B);
}

}  // namespace

// ---------------------------------------------------------------------------
// TDrawDevice2

TDrawDevice2::TDrawDevice2(TKvForm* AForm)
    : TDrawDevice(AForm && AForm->Controller ? AForm->Controller->GetHandle() : nullptr), Form(AForm) {}

// ---------------------------------------------------------------------------
// TDev3DScreenPort

void TDev3DScreenPort::BeginDraw() { Screen->BeginDraw(); }

void TDev3DScreenPort::EndDraw() { Screen->EndDraw(false); }

bool TDev3DScreenPort::IsRetained() { return Screen->Renderer && !Screen->Renderer->IsBackBufferVolatile(); }

void TDev3DScreenPort::Clear(uint32_t Colour, const TRect& R) { Screen->FillRect(Colour, R); }

void TDev3DScreenPort::DrawQuad(const T3DPoint& P0, const T3DPoint& P1, const T3DPoint& P2, const T3DPoint& P3,
                                uint32_t Colour) {
  Screen->DrawQuad(P0, P1, P2, P3, Colour, Colour, Colour, Colour);
}

void TDev3DScreenPort::SetViewParams(const TViewParams& P) { Screen->SetViewParams(P); }

void TDev3DScreenPort::DrawAffine(TMultiTexture6* Texture, const TFloatPoint& Origin, const TFloatPoint& Anchor,
                                  const T3DPoint& Camera, const TFloatPoint& AxisX, const TFloatPoint& AxisY) {
  Texture->DrawAffine(Origin, Anchor, Camera, AxisX, AxisY);
}

bool TDev3DScreenPort::Present(const TRect& R) { return Screen->Present(R); }

// ---------------------------------------------------------------------------
// TDev3DDrawer

Ref<TDev3DDrawer> TDev3DDrawer::Create(Ref<TDrawDevice2> ADevice) {
  KvAssert(ADevice);
  Ref<TDev3DDrawer> D = New<TDev3DDrawer>();
  D->Device = std::move(ADevice);
  D->Screen = New<T3DScreen>();
  D->Screen->SetDrawDevice(D->Device.Get());
  D->Port = New<TDev3DScreenPort>(D->Screen.Get());
  return D;
}

void TDev3DDrawer::Dispose() {
  // Users go before what they use: the texture manager and the port were given the screen as a
  // plain pointer, and the screen the device.
  TextureManager = nullptr;
  Port = nullptr;
  Screen = nullptr;
  Device = nullptr;
  TDevDrawer::Dispose();
}

uint8_t TDev3DDrawer::Kind() { return 1; }

void TDev3DDrawer::BeginDraw(os::HWND ATarget, const TRect& R) {
  TDevDrawer::BeginDraw(ATarget, R);
  if (Device) {
    Device->Handle = ATarget;
    TPoint O{R.Left, R.Top};
    if (Device->Form) Device->Form->ClientToScreen(O);
    Device->SetBounds(R, O, false);
  }
  // With a count of 1 a retained drawer carries R over twice: the first EndFrame takes the count
  // to 0 and the second clears the rectangle.
  PendingUpdate = R;
  PendingFrames = 1;
}

void TDev3DDrawer::AddUpdateRect(const TRect& R) {
  TDevDrawer::AddUpdateRect(R);
  if (Retained) Unite(PendingUpdate, R);
}

TTextureManager6* TDev3DDrawer::GetTextureManager() {
  if (!TextureManager) TextureManager = New<TTextureManager6>(Screen.Get());
  return TextureManager.Get();
}

void TDev3DDrawer::SetView(const TRect& R) {
  if (SameRectOrBothEmpty(R, ViewRect)) return;
  // The view is cut to the drawer's area: with a Size of 800 × 600, (700, 500, 900, 700) becomes
  // (700, 500, 800, 600), a 100 × 100 view. An empty result is only recorded; the port keeps its
  // last parameters.
  ViewRect = Intersect(R, TRect{0, 0, Size.X, Size.Y});
  if (IsRectEmpty(ViewRect)) {
    ViewRect = TRect{0, 0, 0, 0};
    return;
  }
  // A flat view: drawer pixels map one to one onto the viewport.
  const float W = float(ViewRect.Right - ViewRect.Left), H = float(ViewRect.Bottom - ViewRect.Top);
  TViewParams P;
  P.Viewport = ViewRect;
  P.ViewRect = TFloatRect{0, 0, W, H};
  P.ViewSize = TFloatPoint{W, H};
  P.ViewOrigin = TFloatPoint{0, 0};
  Port->SetViewParams(P);
}

void TDev3DDrawer::SetFullView() { SetView(TRect{0, 0, Size.X, Size.Y}); }

void TDev3DDrawer::BeginFrame() {
  Port->BeginDraw();
  // Forgetting the last view defeats SetView's shortcut, so the view of a non-empty area is sent
  // afresh in each frame even when the size is unchanged.
  ViewRect = TRect{0, 0, 0, 0};
  SetFullView();
  Retained = Port->IsRetained();
}

void TDev3DDrawer::FillRect(const TRect& R, TFColorA Color) {
  if (Color.A == 0) return;
  // An earlier DrawImage may have narrowed the view to its clip; a fill reaching outside it needs
  // the whole area back.
  if (!(R.Left >= ViewRect.Left && R.Top >= ViewRect.Top && R.Right <= ViewRect.Right &&
        R.Bottom <= ViewRect.Bottom))
    SetFullView();
  const uint32_t C = ToArgb(Color);
  if (Color.A == 255 && R.Left <= 0 && R.Top <= 0 && R.Right >= Size.X && R.Bottom >= Size.Y) {
    Port->Clear(C, R);
    return;
  }
  const float L = float(R.Left), T = float(R.Top), Rt = float(R.Right), B = float(R.Bottom);
  Port->DrawQuad(T3DPoint{L, T, 0}, T3DPoint{Rt, T, 0}, T3DPoint{L, B, 0}, T3DPoint{Rt, B, 0}, C);
}

void TDev3DDrawer::DrawImage(TImage* Image, const TRect& Clip, TImageDrawParams& Params) {
  SetView(Clip);
  TImageTexStore* Store = GetImageTexStore(Image);
  if (!Store) return;
  TMultiTexture6* Tex = Store->GetTexture(GetTextureManager(), Image);
  if (!Tex) return;
  // Opacity 0 to 1 becomes 0 to 255, rounded: 0.5 gives 127.5 and so 128.
  Tex->Opacity = int32_t(std::lround(double(Params.Opacity) * 255.0));
  Tex->PointSampling = uint8_t(Params.Flags & 0xFF) != 0;
  Tex->Mipmaps = true;
  Tex->SmoothEdges = false;
  Tex->Tinted = false;
  const float W = float(Clip.Right - Clip.Left), H = float(Clip.Bottom - Clip.Top);
  Port->DrawAffine(Tex, Params.Offset, TFloatPoint{0, 0}, T3DPoint{W * 0.5f, H * 0.5f, -H}, Params.XAxis,
                   Params.YAxis);
}

void TDev3DDrawer::EndFrame(TRect& R) {
  Port->EndDraw();
  TDevDrawer::EndFrame(R);
  if (!Retained) return;
  // This must follow the base EndFrame, which answers and zeroes UpdateRect; added earlier, the
  // carried area would belong to the frame just ending.
  if (!IsRectEmpty(PendingUpdate)) TDevDrawer::AddUpdateRect(PendingUpdate);
  if (PendingFrames < 1)
    PendingUpdate = TRect{0, 0, 0, 0};
  else
    --PendingFrames;
}

bool TDev3DDrawer::Present(TRefreshParams* Params) {
  if (!Params) return false;
  return Port->Present(Params->Rect);
}

// ---------------------------------------------------------------------------
// The 3D link

bool CreateDev3DDrawSurface(TDrawForm* Form, uint8_t Kind) {
  for (;;) {
    bool Answer = false;
    if (Form && Kind == 1 && Check3DHardwareHook && Check3DHardwareHook()) {
      Ref<TDev3DDrawer> D = TDev3DDrawer::Create(TDrawDevice2::Create(Form));
      Form->SetSurface(TDevDrawSurface::Create(std::move(D)));
      Answer = true;
    }
    if (PrevDev3DDrawSurfaceHook) Answer = PrevDev3DDrawSurfaceHook(Form, Kind);
    // At most two passes: an unserved kind 0 comes round as 1, and kind 1 ends here whatever the
    // answer.
    if (Answer || Kind != 0) return Answer;
    Kind = 1;
  }
}

void InitDev3DDrawer() {
  // Run this once: the old link must be saved before it is replaced, and a second run would save
  // this link as its own predecessor, so that the chain called itself without end.
  PrevDev3DDrawSurfaceHook = CreateDrawSurfaceHook;
  CreateDrawSurfaceHook = &CreateDev3DDrawSurface;
}
