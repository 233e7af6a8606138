// The compositor's render-target passes: the blur of one item, the unsharp
// mask of an item or a scene, motion-blurred frames, layers drawn back with
// an opacity and viewports cut out by a mask.
#include <algorithm>
#include <cmath>

#include "graphics/pictures/kvImage.h"
#include "render3d/compositor/DrawManager3D3.h"
#include "render3d/screen/Dev3DRTPool.h"

namespace {

// exp(-|n| / 2) for the taps n = 3, 2, 1, 0, divided by the sum over -3..3.
constexpr float kGaussWeights[4] = {0.065722f, 0.108356f, 0.17865f, 0.294544f};

const T3DPoint kOrigin{0, 0, 0};
const T3DPoint kUnitX{1, 0, 0};
const T3DPoint kUnitY{0, 1, 0};

// Makes T the render target and clears it (0xAARRGGBB).
void PushTarget(T3DScreen* Screen, TRenderTargetTexture* T, uint32_t Colour) {
  Screen->SetRenderTarget(T->GetTexture(), 0, 0);
  Screen->FillRect(Colour, TRect{0, 0, T->TextureSize.X, T->TextureSize.Y});
}

// A one-to-one view at the origin of T, the render target: as
// SetViewOffset (0, 0), but within T when T is smaller than the output.
void SetTargetView(T3DDrawer* Drawer, TRenderTargetTexture* T) {
  Drawer->SetViewOffset(TFloatPoint{0, 0});
  TViewParams v = Drawer->View;
  const int32_t w = std::min(v.Viewport.Right, T->TextureSize.X), h = std::min(v.Viewport.Bottom, T->TextureSize.Y);
  if (w == v.Viewport.Right && h == v.Viewport.Bottom) return;
  v.Viewport = TRect{0, 0, w, h};
  v.ViewRect = TFloatRect{0, 0, float(w), float(h)};
  v.ViewSize = TFloatPoint{float(w), float(h)};
  Drawer->View = v;
  Drawer->Screen->SetViewParams(v);
}

// Pops the render target pushed last, also when drawing raises.
struct TTargetPopper {
  T3DScreen* Screen;
  bool Armed = true;
  void Pop() {
    if (Armed) Screen->SetRenderTarget(nullptr, 0, 0);
    Armed = false;
  }
  ~TTargetPopper() { Pop(); }
};

// Pops the pixel program pushed last, also when drawing raises.
struct TProgramPopper {
  T3DDrawer* Drawer;
  ~TProgramPopper() { Drawer->SetPixelShader(nullptr); }
};

// Applies the saved view again (screen and compositor) on every way out.
struct TViewReturn {
  T3DDrawer* Drawer;
  const TViewParams& Saved;
  ~TViewReturn() {
    Drawer->View = Saved;
    if (Drawer->Screen) Drawer->Screen->SetViewParams(Saved);
  }
};

// Opacity in percent as a vertex alpha: rounded half to even and clamped to
// 0..255, so that an overshooting opacity stays opaque (NaN gives 0).
uint8_t AlphaOf(double Opacity) {
  const double a = Opacity * 2.55;
  if (!(a > 0)) return 0;
  return uint8_t(std::min<int32_t>(RoundToInt(a), 255));
}

// The whole pictures of Count targets drawn together as one quad in Colour
// (0xAARRGGBB) at the origin, unit axes, with the view moved to At's
// viewport.
void DrawWholeAt(T3DDrawer* Drawer, const TViewParams& At, TRenderTargetTexture* const* Targets, int32_t Count,
                 uint32_t Colour) {
  Drawer->SetViewOffset(TFloatPoint{float(At.Viewport.Left), float(At.Viewport.Top)});
  TCustomTexture* textures[2] = {};
  TFloatRect rects[2];
  for (int32_t i = 0; i < Count; ++i) {
    textures[i] = Targets[i];
    rects[i] = TFloatRect{0, 0, float(Targets[i]->Size.X), float(Targets[i]->Size.Y)};
  }
  Drawer->Screen->DrawPlaneRect(textures, Count, kOrigin, TFloatPoint{0, 0}, kUnitX, kUnitY, rects, Colour, Colour,
                                Colour, Colour);
}

// The start of a sharpen pass or a motion-blur frame: saves the screen's
// view in Saved and answers a target of the pool made the render target
// (the caller's reference), or nil when nothing can be drawn.
TRenderTargetTexture* OpenPass(T3DDrawer* Drawer, TRenderTargetManager* T3DDrawer::*Pool, TViewParams& Saved) {
  if (!Drawer->Screen || !Drawer->IsReady()) {
    Saved = Drawer->View;
    return nullptr;
  }
  if (!(Drawer->*Pool)) Drawer->PrepareEffects();
  Drawer->Screen->GetViewParams(Saved);
  TRenderTargetTexture* target = (Drawer->*Pool)->Acquire(Drawer->Screen).Detach();
  Drawer->Screen->SetRenderTarget(target->GetTexture(), 0, 0);
  return target;
}

// Where the area of B lies in a half-size target of that picture size.
TPoint HalfPosition(const TRect& B, const TPoint& PictureSize) {
  const double bw = (double(B.Right) - B.Left) * 0.5, bh = (double(B.Bottom) - B.Top) * 0.5;
  return TPoint{TruncToInt((PictureSize.X - bw) * 0.5), TruncToInt((PictureSize.Y - bh) * 0.5)};
}

}  // namespace

// ---------------------------------------------------------------------------
// Blur

void T3DDrawer::GaussBlurItem(TDrawItem* Item, double Radius) {
  if (!Screen || !IsReady()) {
    // Nothing to draw into: the item is drawn (or not) as without a blur.
    BlurView = View;
    TViewParams p;
    GetViewParamsForRect(p, BlurView);
    PushViewParams(Item, p);
    return;
  }
  if (!TargetPool || !HalfPool) PrepareEffects();
  // 1-2. The item at full size; BlurBounds collects what it covers.
  Screen->GetViewParams(BlurView);
  TViewReturn back{this, BlurView};
  Ref<TRenderTargetTexture> full = TargetPool->Acquire(Screen);
  {
    PushTarget(Screen, full.Get(), 0);
    TTargetPopper pop{Screen};
    TViewParams p;
    GetViewParamsForRect(p, BlurView);
    PushViewParams(Item, p);
  }
  const TRect b = BlurBounds;
  if (IsRectEmpty(b)) return;  // the item covered nothing
  // 3. Its area at half scale.
  Ref<TRenderTargetTexture> half = HalfPool->Acquire(Screen);
  const TPoint q = HalfPosition(b, half->Size);
  {
    PushTarget(Screen, half.Get(), 0);
    TTargetPopper pop{Screen};
    SetTargetView(this, half.Get());
    Screen->DrawTexturePlane(full.Get(), T3DPoint{float(q.X), float(q.Y), 0}, TFloatPoint{float(b.Left), float(b.Top)},
                             T3DPoint{0.5f, 0, 0}, T3DPoint{0, 0.5f, 0},
                             TFloatRect{float(b.Left), float(b.Top), float(b.Right), float(b.Bottom)});
  }
  // 4-6. The radius in half-size texels.
  const double r = Radius * 0.5;
  if (r >= 0.00001 && r < 1) {
    GaussMix(full.Get(), half.Get(), q, (r - 0.00001) / 0.99999);
    return;
  }
  int32_t n = 0;
  double f = 0;
  if (r > 7) {
    const double l = std::log2(r / 7);
    n = TruncToInt(l);
    f = l - n;
    if (f > 0)
      ++n;
    else
      f += 1;
  } else if (r > 1) {
    f = (r - 1) / 6;
  }
  Ref<TRenderTargetTexture> temp = HalfPool->Acquire(Screen);
  int32_t step = 1;
  for (int32_t i = 0; i < n; ++i) {
    BlurPass(half.Get(), temp.Get(), step, false, 1);
    BlurPass(temp.Get(), half.Get(), step, true, 1);
    step *= 2;
  }
  BlurPass(half.Get(), temp.Get(), step, false, f);
  BlurPass(temp.Get(), nullptr, step, true, f);
}

void T3DDrawer::BlurPass(TRenderTargetTexture* Source, TRenderTargetTexture* Destination, int32_t Step,
                         bool Vertical, double Strength) {
  if (!Screen || !Source) return;
  TTargetPopper pop{Screen, false};
  T3DPoint ax, ay;
  if (Destination) {
    PushTarget(Screen, Destination, 0);
    pop.Armed = true;
    ax = kUnitX, ay = kUnitY;
    SetTargetView(this, Destination);
  } else {
    SetViewOffset(TFloatPoint{float(BlurView.Viewport.Left), float(BlurView.Viewport.Top)});
    ax = T3DPoint{2, 0, 0}, ay = T3DPoint{0, 2, 0};
  }
  SetPixelShader(Shaders[Vertical ? cpGaussBlurV7 : cpGaussBlurH7]);
  TProgramPopper unbind{this};
  const float s = float(Strength);
  const int32_t side = Vertical ? Source->TextureSize.Y : Source->TextureSize.X;
  const float constants[8] = {kGaussWeights[0] * s,
                              kGaussWeights[1] * s,
                              kGaussWeights[2] * s,
                              kGaussWeights[3] * s + (1 - s),
                              side > 0 ? float(Step) / float(side) : 0.0f,
                              0,
                              0,
                              0};
  Screen->Renderer->SetShaderConstants(0, constants, 2, false);
  const TRect& b = BlurBounds;
  const TPoint q = HalfPosition(b, Source->Size);
  const double bw = (double(b.Right) - b.Left) * 0.5, bh = (double(b.Bottom) - b.Top) * 0.5;
  const double margin = 7.0 * Step;
  const TFloatRect source{float(std::max(q.X - margin, 0.0)), float(std::max(q.Y - margin, 0.0)),
                          float(std::min(q.X + bw + margin, double(Source->Size.X))),
                          float(std::min(q.Y + bh + margin, double(Source->Size.Y)))};
  if (Destination)
    Screen->DrawTexturePlane(Source, kOrigin, TFloatPoint{0, 0}, ax, ay, source);
  else
    Screen->DrawTexturePlane(Source, T3DPoint{float(b.Left), float(b.Top), 0}, TFloatPoint{float(q.X), float(q.Y)},
                             ax, ay, source);
}

void T3DDrawer::GaussMix(TRenderTargetTexture* Full, TRenderTargetTexture* Half, const TPoint& Q, double Alpha) {
  if (!Screen || !Full || !Half) return;
  SetViewOffset(TFloatPoint{float(BlurView.Viewport.Left), float(BlurView.Viewport.Top)});
  SetPixelShader(Shaders[cpGaussMix]);
  TProgramPopper unbind{this};
  const float constants[4] = {float(Alpha), 0, 0, 0};
  Screen->Renderer->SetShaderConstants(0, constants, 1, false);
  const TRect& b = BlurBounds;
  const float bw = float((double(b.Right) - b.Left) * 0.5), bh = float((double(b.Bottom) - b.Top) * 0.5);
  const TFloatRect rects[2] = {TFloatRect{float(b.Left), float(b.Top), float(b.Right), float(b.Bottom)},
                               TFloatRect{float(Q.X), float(Q.Y), float(Q.X) + bw, float(Q.Y) + bh}};
  TCustomTexture* textures[2] = {Full, Half};
  Screen->DrawPlaneRect(textures, 2, kOrigin, TFloatPoint{0, 0}, kUnitX, kUnitY, rects, 0xFFFFFFFFu, 0xFFFFFFFFu,
                        0xFFFFFFFFu, 0xFFFFFFFFu);
}

// ---------------------------------------------------------------------------
// Sharpen

void T3DDrawer::BeginSharpenPass() {
  SharpenTarget = OpenPass(this, &T3DDrawer::TargetPool, SharpenView);
  if (SharpenTarget) Screen->Clear(0, false);
}

void T3DDrawer::EndSharpenPass(float Amount) {
  if (!SharpenTarget) return;
  // Back to its pool on every way out.
  Ref<TRenderTargetTexture> target = Ref<TRenderTargetTexture>::Adopt(SharpenTarget);
  SharpenTarget = nullptr;
  TViewReturn back{this, SharpenView};
  Screen->SetRenderTarget(nullptr, 0, 0);
  SetPixelShader(Shaders[cpUnsharp]);
  TProgramPopper unbind{this};
  const TPoint& ts = target->TextureSize;
  const float constants[12] = {ts.X > 0 ? 1.0f / float(ts.X) : 0.0f, ts.Y > 0 ? 1.0f / float(ts.Y) : 0.0f, 0, 0,
                               0, 0, 0, 0,
                               Amount / 100, 0, 0, 0};
  Screen->Renderer->SetShaderConstants(0, constants, 3, false);
  TRenderTargetTexture* one[1] = {target.Get()};
  DrawWholeAt(this, SharpenView, one, 1, 0xFFFFFFFFu);
}

// ---------------------------------------------------------------------------
// Motion blur

void T3DDrawer::BeginMotionBlurFrame() {
  MotionFrame = OpenPass(this, &T3DDrawer::AccumPool, MotionView);
  if (MotionFrame) Screen->FillRect(0xFF000000u, TRect{0, 0, MotionFrame->TextureSize.X, MotionFrame->TextureSize.Y});
}

void T3DDrawer::DrawMotionBlur(double A, double B) {
  if (!MotionFrame) return;
  // a. The new sum.
  Ref<TRenderTargetTexture> acc = AccumPool->Acquire(Screen);
  PushTarget(Screen, acc.Get(), 0xFF000000u);
  TTargetPopper pop{Screen};
  // b. The first sub-frame adds to opaque black.
  if (!MotionAccum) {
    MotionAccum = AccumPool->Acquire(Screen).Detach();
    PushTarget(Screen, MotionAccum, 0xFF000000u);
    Screen->SetRenderTarget(nullptr, 0, 0);
  }
  // c. Acc = (MotionAccum + A × MotionFrame) × B.
  {
    SetPixelShader(Shaders[cpMotionBlur]);
    TProgramPopper unbind{this};
    const float t[4] = {float(A), float(B), 0, 0};
    Screen->Renderer->SetShaderConstants(0, t, 1, false);
    TRenderTargetTexture* both[2] = {MotionAccum, MotionFrame};
    DrawWholeAt(this, MotionView, both, 2, 0xFFFFFFFFu);
  }
  pop.Pop();
  // d. The old sum goes back to its pool.
  Ref<TRenderTargetTexture>::Adopt(MotionAccum);
  MotionAccum = acc.Detach();
}

void T3DDrawer::EndMotionBlurFrame() {
  if (!MotionFrame) return;
  TViewReturn back{this, MotionView};
  Screen->SetRenderTarget(nullptr, 0, 0);
  // Without any sub-frame accumulated the last one drawn is shown. Both go
  // back to their pool on every way out.
  Ref<TRenderTargetTexture> frame = Ref<TRenderTargetTexture>::Adopt(MotionFrame);
  MotionFrame = nullptr;
  Ref<TRenderTargetTexture> sum = MotionAccum ? Ref<TRenderTargetTexture>::Adopt(MotionAccum) : frame;
  MotionAccum = nullptr;
  TRenderTargetTexture* one[1] = {sum.Get()};
  DrawWholeAt(this, MotionView, one, 1, 0xFFFFFFFFu);
}

// ---------------------------------------------------------------------------
// Layers

TRenderTargetTexture* T3DDrawer::BeginLayer() {
  if (!Screen || !IsReady()) return nullptr;
  if (!TargetPool) PrepareEffects();
  TRenderTargetTexture* layer = TargetPool->Acquire(Screen).Detach();
  PushTarget(Screen, layer, 0);
  return layer;
}

void T3DDrawer::EndLayer() {
  if (Screen) Screen->SetRenderTarget(nullptr, 0, 0);
}

void T3DDrawer::DrawLayer(TRenderTargetTexture* Layer, uint8_t Alpha, const TPoint& Position) {
  if (!Layer) return;
  // The caller's reference: the layer goes back to its pool on every way out.
  Ref<TRenderTargetTexture> layer = Ref<TRenderTargetTexture>::Adopt(Layer);
  if (!Screen || !IsReady()) return;
  struct TOpacityReturn {
    TCustomTexture* Texture;
    uint8_t Saved;
    ~TOpacityReturn() { Texture->Opacity = Saved; }
  } restore{Layer, Layer->Opacity};
  Layer->Opacity = Alpha;
  SetViewOffset(TFloatPoint{float(Position.X), float(Position.Y)});
  SetPixelShader(Shaders[cpPremul4]);
  TProgramPopper unbind{this};
  // Skipped at opacity 0.
  Screen->DrawTexturePlane(Layer, kOrigin, TFloatPoint{0, 0}, kUnitX, kUnitY,
                           TFloatRect{0, 0, float(Layer->Size.X), float(Layer->Size.Y)});
}

// ---------------------------------------------------------------------------
// Viewport layers

void T3DDrawer::DrawViewPortLayers(TDrawItem* Mask, TDrawItem* Content, TImage* Tile, double Opacity) {
  if (!Screen || !IsReady() || GetShaderSupportLevel() == 0) return;
  if (!TargetPool) PrepareEffects();
  TViewParams saved;
  Screen->GetViewParams(saved);
  TViewReturn back{this, saved};
  TViewParams inner;
  GetViewParamsForRect(inner, saved);
  // The content over its tiled background.
  Ref<TRenderTargetTexture> content = TargetPool->Acquire(Screen);
  {
    Screen->SetRenderTarget(content->GetTexture(), 0, 0);
    TTargetPopper pop{Screen};
    Screen->Clear(0, false);
    const TPoint tile = Tile ? Tile->Params.Size : TPoint{0, 0};
    if (tile.X > 0 && tile.Y > 0) {
      SetViewOffset(TFloatPoint{0, 0});
      const int32_t columns = (content->Size.X - 1) / tile.X, rows = (content->Size.Y - 1) / tile.Y;
      for (int32_t i = 0; i <= columns; ++i)
        for (int32_t j = 0; j <= rows; ++j)
          DrawImage(Tile, T3DPoint{float(i * tile.X), float(j * tile.Y), 0}, TFloatPoint{0, 0}, kUnitX, kUnitY,
                    DefaultDrawImageParams);
    }
    if (Content) PushViewParams(Content, inner);
  }
  // The mask over opaque black.
  Ref<TRenderTargetTexture> mask = TargetPool->Acquire(Screen);
  {
    Screen->SetRenderTarget(mask->GetTexture(), 0, 0);
    TTargetPopper pop{Screen};
    Screen->Clear(0xFF000000u, true);
    if (Mask) PushViewParams(Mask, inner);
  }
  // The mask's brightness is the content's coverage.
  SetPixelShader(Shaders[cpPremul3]);
  TProgramPopper unbind{this};
  TRenderTargetTexture* both[2] = {mask.Get(), content.Get()};
  DrawWholeAt(this, saved, both, 2, uint32_t(AlphaOf(Opacity)) << 24 | 0xFFFFFFu);
}
