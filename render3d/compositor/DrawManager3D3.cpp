#include "render3d/compositor/DrawManager3D3.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "foundation/lists/kvLists.h"
#include "foundation/log/kvLog.h"
#include "foundation/runtime/kxExceptions.h"
#include "foundation/threads/kxThreads2.h"
#include "graphics/bitmaps/SysBitmap.h"
#include "graphics/bitmaps/kvPixelFormat.h"
#include "graphics/pictures/kvImage.h"
#include "graphics/pictures/kvPictureBudget.h"
#include "render3d/compositor/YUVImage.h"
#include "render3d/screen/Dev3DBoxExt2.h"
#include "render3d/screen/Dev3DFrameCut.h"
#include "render3d/screen/Dev3DRTPool.h"
#include "render3d/screen/Dev3DTexStore.h"
#include "render3d/transitions/Dev3DEffects2.h"

const TImageDrawParams DefaultDrawImageParams{};

namespace {

// The order in which CreateShaders makes the programs.
constexpr TCompositorProgram kCreationOrder[cpProgramCount] = {
    cpUnsharp,           cpColorGrading,        cpColorGradePrem,          cpGaussBlurH7,
    cpGaussBlurV7,       cpGaussMix,            cpColorGradeVideo,         cpColorGradeDeinter,
    cpColorGradeChromakey, cpColorGradeChromaDeinter, cpColorGradeLinear,  cpColorGradeLinearPrem,
    cpMotionBlur,        cpPremul4,             cpPremul3};

uint32_t Argb(TFColorA C) { return uint32_t(C.A) << 24 | uint32_t(C.R) << 16 | uint32_t(C.G) << 8 | C.B; }

// Opacity in percent as a vertex alpha: the 64-bit product rounded half to
// even and clamped (NaN gives 0).
uint8_t OpacityByte(float Opacity) {
  const double a = double(Opacity) * 2.55;
  if (!(a > 0)) return 0;
  return uint8_t(std::min<int32_t>(RoundToInt(a), 255));
}

T3DPoint Add(const T3DPoint& A, const T3DPoint& B) { return T3DPoint{A.X + B.X, A.Y + B.Y, A.Z + B.Z}; }
T3DPoint Mul(const T3DPoint& A, double K) {
  return T3DPoint{float(A.X * K), float(A.Y * K), float(A.Z * K)};
}

// Restores the screen's view (and the compositor's copy) on every way out.
struct TViewRestorer {
  T3DDrawer* Drawer;
  TViewParams Saved;
  ~TViewRestorer() {
    Drawer->View = Saved;
    if (Drawer->Screen) Drawer->Screen->SetViewParams(Saved);
  }
};

// The cache key of a picture's draw parameters.
TTexKey KeyOf(const TImageDrawParams& P) {
  TTexKey k;
  k.Level = std::clamp(P.Level, 0, 30);
  k.Columns = P.Columns;
  k.Rows = P.Rows;
  k.UseAtlas = P.UseAtlas;
  k.Premultiplied = P.Premultiplied;
  return k;
}

// The plane through Origin spanned by AxisX and AxisY, with their cross
// product as its third axis.
TPlaneTransform3 PlaneOf(const T3DPoint& Origin, const T3DPoint& AxisX, const T3DPoint& AxisY) {
  const T3DPoint w{AxisX.Y * AxisY.Z - AxisX.Z * AxisY.Y, AxisX.Z * AxisY.X - AxisX.X * AxisY.Z,
                   AxisX.X * AxisY.Y - AxisX.Y * AxisY.X};
  TPlaneTransform3 t;
  InitPlaneTransform3(t, Origin, AxisX, AxisY, w);
  return t;
}

}  // namespace

// ---------------------------------------------------------------------------
// Life and frame

T3DDrawer::T3DDrawer(T3DScreen* AScreen) : Screen(AScreen) {
  Lock = New<TCriticalSection>().Detach();
  if (Screen) TextureSource = New<TTextureSource>(Screen).Detach();
  BlurBounds = EmptyBounds;
}

void T3DDrawer::CreateShaders() {
  TScopedLock lock(Lock);
  if (Screen) {
    for (TCompositorProgram p : kCreationOrder)
      if (!Shaders[p])
        Shaders[p] = New<TShader>(Screen, CompositorProgram(p), CompositorProgramKind(p)).Detach();
    // The programs a transition draws with are built now, not in its
    // first frame.
    Screen->CreateCompositingShaders();
  }
  PrepareEffects();
}

void T3DDrawer::PrepareEffects() {
  if (!Screen) return;
  const TRect& vp = Screen->Viewport;
  const int32_t w = vp.Right - vp.Left, h = vp.Bottom - vp.Top;
  OutputRect = TRect{0, 0, w, h};
  Camera = T3DPoint{float((vp.Left + vp.Right) * 0.5), float((vp.Top + vp.Bottom) * 0.5), float(-h)};
  if (!TargetPool) TargetPool = New<TRenderTargetManager>(true, false, true).Detach();
  TargetPool->SetSize(TPoint{w, h});
  if (!AccumPool) AccumPool = New<TRenderTargetManager>(true, true, false).Detach();
  AccumPool->SetSize(TPoint{w, h});
  if (!HalfPool) HalfPool = New<TRenderTargetManager>(true, false, true).Detach();
  HalfPool->SetSize(TPoint{w / 2, h / 2});
  if (!Effecter) Effecter = New<TCustomD3DEffecter>(Screen, TargetPool).Detach();
  if (!SameRectOrBothEmpty(Effecter->Rect, OutputRect)) Effecter->SetRect(OutputRect);
  TRect slide;
  GetSlideRect(slide);
  Effecter->SetClipRect(slide);
}

void T3DDrawer::Dispose() {
  // Images outlive the compositor: they lose their textures and their way
  // back here, and their owners free them.
  for (T3DYUV* image : YUVImages) image->ReleaseTextures();
  YUVImages.clear();
  ShaderStack.clear();
  for (TShader*& s : Shaders)
    if (s) FreeAndNil(s);
  if (Effecter) FreeAndNil(Effecter);
  if (TargetPool) FreeAndNil(TargetPool);
  if (HalfPool) FreeAndNil(HalfPool);
  if (AccumPool) FreeAndNil(AccumPool);
  if (TextureSource) FreeAndNil(TextureSource);
  if (BoxAntialiaser) FreeAndNil(BoxAntialiaser);
  if (Lock) FreeAndNil(Lock);
  Screen = nullptr;
  TRefObject::Dispose();
}

void T3DDrawer::BeginDraw() {
  PrepareEffects();
  if (Screen) Screen->BeginDraw();
}

bool T3DDrawer::EndDraw() {
  if (!Screen) return false;
  // A frame cut for a key press that waits is not shown: it lacks pictures.
  const bool show = !NoPresent && !TFrameCut::FrameCut();
  // Drawn inside a frame of the screen's that is still open (a window's
  // paint), this one is presented when that frame ends: the frame the
  // screen ends next.
  const bool nested = Screen->DrawNesting > 1;
  const bool result = Screen->EndDraw(show);
  PresentedFrame = show && result ? Screen->FrameCount + (nested ? 1 : 0) : -1;
  return result;
}

bool T3DDrawer::PresentAgain() {
  if (!Screen || !Screen->IsReady() || PresentedFrame < 0 || PresentedFrame != Screen->FrameCount) return false;
  // Not inside a frame still open (a window's paint): that frame may draw
  // over the back buffer before it presents.
  if (Screen->DrawNesting > 0) return false;
  const TRect& d = Screen->DeviceRect;
  return Screen->Present(TRect{0, 0, d.Right - d.Left, d.Bottom - d.Top});
}

bool T3DDrawer::IsReady() { return Screen && Screen->IsReady(); }

int32_t T3DDrawer::GetShaderSupportLevel() {
  T3DEngine* engine = Get3DEngine();
  if (!engine || !Screen) return 0;
  return engine->GetShaderSupportLevel(uint32_t(Screen->Adapter));
}

void T3DDrawer::FillRect(TFColorA Colour, const TRect& Rect) {
  if (Screen) Screen->FillRect(Argb(Colour), Rect);
}

void T3DDrawer::FillOutsideSlide(TFColor Colour) {
  if (!Screen) return;
  const TRect& vp = Screen->Viewport;
  const TRect o{vp.Left - 1, vp.Top - 1, vp.Right + 1, vp.Bottom + 1};
  TRect s;
  GetSlideRect(s);
  OffsetRectXY(s, vp.Left, vp.Top);
  const TFColorA c{Colour.B, Colour.G, Colour.R, 255};
  const TRect bands[4] = {{o.Left, o.Top, o.Right, s.Top},
                          {o.Left, s.Top, s.Left, s.Bottom},
                          {s.Right, s.Top, o.Right, s.Bottom},
                          {o.Left, s.Bottom, o.Right, o.Bottom}};
  for (const TRect& b : bands)
    if (!IsRectEmpty(b)) FillRect(c, b);
}

void T3DDrawer::GetSlideRect(TRect& R) const {
  R = TRect{RoundToInt(View.ViewRect.Left), RoundToInt(View.ViewRect.Top), RoundToInt(View.ViewRect.Right),
            RoundToInt(View.ViewRect.Bottom)};
}

Ref<TImage> T3DDrawer::GrabScreen() {
  if (!Screen) return nullptr;
  const TRect& d = Screen->DeviceRect;
  if (IsRectEmpty(d)) return nullptr;
  Ref<TSysBitmap> bitmap = CreateSysBitmapOfSize(TPoint{d.Right - d.Left, d.Bottom - d.Top}, pfR8G8B8);
  if (!bitmap || !CopyBackBufferTo(bitmap.Get())) return nullptr;
  return ImageFromBitmapHook ? ImageFromBitmapHook(bitmap.Detach(), true, String()) : nullptr;
}

// The back buffer is retained after presenting, so it is copied whether the
// frame was presented or not: the grab never answers unfilled memory.
bool T3DDrawer::CopyBackBufferTo(TBitmap* Bitmap) {
  if (!Screen || !Screen->Renderer || !Bitmap) return false;
  Ref<T3DSurface> back;
  if (!Screen->Renderer->GetBackBuffer(back) || !back) return false;
  return back->CopyTo(Bitmap);
}

// ---------------------------------------------------------------------------
// Views

void T3DDrawer::SetViewOffset(const TFloatPoint& P) {
  const int32_t w = OutputRect.Right - OutputRect.Left, h = OutputRect.Bottom - OutputRect.Top;
  const int32_t x = RoundToInt(P.X), y = RoundToInt(P.Y);
  TViewParams v;
  v.Viewport = TRect{x, y, x + w, y + h};
  v.ViewRect = TFloatRect{0, 0, float(w), float(h)};
  v.ViewSize = TFloatPoint{float(w), float(h)};
  v.ViewOrigin = P;
  v.CameraX = v.CameraY = 0;
  if (Screen) Screen->SetViewParams(v);
  View = v;
}

void T3DDrawer::GetViewParamsForRect(TViewParams& Result, const TViewParams& Source) const {
  Result = Source;
  const TRect& vp = Source.Viewport;
  Result.Viewport = TRect{0, 0, vp.Right - vp.Left, vp.Bottom - vp.Top};
  Result.ViewOrigin = TFloatPoint{Source.ViewOrigin.X - float(vp.Left), Source.ViewOrigin.Y - float(vp.Top)};
}

double T3DDrawer::GetZoom() const {
  if (!(View.ViewSize.X > 0)) return 1.0;
  return double(View.ViewRect.Right - View.ViewRect.Left) / double(View.ViewSize.X);
}

bool T3DDrawer::PushViewParams(TDrawItem* Item, const TViewParams& Params) {
  TViewRestorer restore{this, View};
  if (Screen) Screen->GetViewParams(restore.Saved);
  View = Params;
  if (Screen) Screen->SetViewParams(Params);
  Camera = T3DPoint{float(Params.ViewSize.X * 0.5), float(Params.ViewSize.Y * 0.5), -Params.ViewSize.Y};
  return DrawItem(Item);
}

// ---------------------------------------------------------------------------
// Items and programs

bool T3DDrawer::DrawItem(TDrawItem* Item) {
  if (InBlur) return RenderItem(Item);
  const float b = Item->GetBlur();
  struct TBlurFlag {
    bool& Flag;
    ~TBlurFlag() { Flag = false; }
  };
  if (b >= 0.00001f) {
    InBlur = true;
    TBlurFlag reset{InBlur};
    BlurBounds = EmptyBounds;
    GaussBlurItem(Item, GetZoom() * double(b) / 1000);
    return true;
  }
  if (b >= 0 || std::isnan(b)) return RenderItem(Item);
  if (SharpenTarget) return RenderItem(Item);
  InBlur = true;
  TBlurFlag reset{InBlur};
  BeginSharpenPass();
  TViewParams p;
  GetViewParamsForRect(p, SharpenView);
  const bool result = PushViewParams(Item, p);
  EndSharpenPass(float(GetZoom() * (-double(b) / 100)));
  return result;
}

// The outermost call brackets one frame. The frame is also ended when the
// item raises, so that the screen's frame nesting stays balanced.
bool T3DDrawer::RenderItem(TDrawItem* Item) {
  ++DrawDepth;
  struct TDepth {
    int32_t& Depth;
    ~TDepth() { --Depth; }
  } depth{DrawDepth};
  if (DrawDepth != 1) {
    if (!IsReady()) return false;
    Item->Draw(this);
    return true;
  }
  bool result = false;
  BeginDraw();
  try {
    if (IsReady()) Item->Draw(this);
  } catch (...) {
    try {
      EndDraw();
    } catch (...) {
    }
    Item->Deactivate();
    throw;
  }
  try {
    result = EndDraw();
  } catch (...) {
    Item->Deactivate();
    throw;
  }
  Item->Deactivate();
  return result;
}

void T3DDrawer::SetPixelShader(TShader* Shader) {
  TDrawOperator* bind = nullptr;
  if (Shader) {
    ShaderStack.push_back(Shader);
    bind = Shader->Shader.Get();
  } else {
    if (ShaderStack.empty()) return;
    ShaderStack.pop_back();
    if (!ShaderStack.empty()) bind = ShaderStack.back()->Shader.Get();
  }
  if (Screen && Screen->Renderer) Screen->Renderer->SetPixelShader(bind);
}

// ---------------------------------------------------------------------------
// Pictures

namespace {

// Fills Tex, a texture of Image from the cache, as UpdateCachedTexture
// says.
// A worker (the UI thread answers at once) first lets the UI thread send
// the texels waiting for it while the budget lacks the room of Image's
// texture for Key and of its texels' copies, rather than have either
// refused.
void WaitForRoomOfTexture(TImage* Image, const TTexKey& Key) {
  WaitForPictureRoom(2 * TiledTextureBytes(PictureLevelSize(Image->Params.Size, std::max(Key.Level, 0))));
}

// The texels a fill on a job may find still waiting for the UI thread
// before it starts (WaitForTexelsSent): some sixteen tiles of 512 x 512
// with their mipmaps, enough for the UI thread to send without waiting
// for a fill, few enough for the blocks it frees to be reused.
constexpr int64_t kTexelsAhead = int64_t(24) << 20;

void FillCachedTexture(TMultiTexture6* tex, TImage* Image) {
  tex->Mipmaps = true;
  // The picture's pixels changed: every tile is filled again from them.
  bool first = false;
  {
    TScopedLock lock(tex->TileLock);
    first = tex->Tiles.empty();
    for (TTextureTile* t : tex->Tiles) t->Stale = 1;
  }
  // The first fill of a picture's first texture (its staging copies and
  // waiting texels) is charged strictly: one the budget cannot hold refuses
  // the picture, as its texture's charge would, until memory comes back
  // (when it is filled again whole). A picture with a texture already, shown
  // or about to be, is filled whatever the budget holds.
  if (TTexStore* store = first ? GetTexStore(Image, false) : nullptr) {
    TScopedLock lock(store->Lock);
    int32_t items = 0;
    for (TTexItem* head : store->Buckets)
      for (TTexItem* i = head; i; i = i->Next) ++items;
    first = items <= 1;
  }
  if (!first) {
    tex->Refresh();
    return;
  }
  const int64_t generation = PictureBudgetGeneration();
  const int64_t refused = PictureChargesRefusedHere();
  {
    TStrictPictureCharges strict;
    tex->Refresh();
  }
  if (PictureChargesRefusedHere() != refused) Image->Store->MarkRefused(generation);
}

// On a thread that hands picture work off (the UI thread of a playing
// show), the fill of Tex (Image's texture) is handed to a picture job: its
// tiles are made, filled and their mipmaps halved there, and their texels
// wait for this thread, whose frames send them a tile at a time within
// their upload share. True when the fill went to a job, or one is under
// way; False where the caller fills Tex itself.
bool HandOffTextureFill(TMultiTexture6* Tex, TImage* Image, const TTexKey& Key) {
  if (!PictureWorkHandedOff()) return false;
  if (Tex->FillHandedOff.exchange(true)) return true;
  const Ref<TMultiTexture6> tex(Tex);
  const Ref<TImage> image(Image);
  const bool queued = HandOffPictureJob(
      [tex, image, Key] {
        try {
          WaitForRoomOfTexture(image.Get(), Key);
          WaitForTexelsSent(kTexelsAhead);
          FillCachedTexture(tex.Get(), image.Get());
        } catch (...) {
          // Tiles left stale are filled where the picture is drawn.
        }
        tex->FillHandedOff = false;
      },
      [tex] { tex->FillHandedOff = false; }, "texture fill");
  if (!queued) Tex->FillHandedOff = false;
  return queued;
}

}  // namespace

void T3DDrawer::DrawImage(TImage* Image, const T3DPoint& Origin, const TFloatPoint& Anchor, const T3DPoint& AxisX,
                          const T3DPoint& AxisY, const TImageDrawParams& P) {
  if (!Image || !Screen || !IsReady()) return;
  // 1. A texture already made for this image, else 2. the picture's tiled
  // texture from the cache.
  TCustomTexture* tagged = nullptr;
  if (TList* tags = Image->Tags) {
    int32_t index = 0;
    if (tags->FindByClass<TCustomTexture>(index)) tagged = static_cast<TCustomTexture*>(tags->Get(index));
  }
  TMultiTexture6* tiles = nullptr;
  double kx, ky;
  TFloatRect source;
  const uint8_t opacity = OpacityByte(P.Opacity);
  if (tagged) {
    kx = ScaleX, ky = ScaleY;
    tagged->PointSampling = P.Filter == 0;
    if (IsFloatRectEmptyOrNaN(P.SourceRect))
      source = TFloatRect{0, 0, float(Image->Params.Size.X), float(Image->Params.Size.Y)};
    else
      source = TFloatRect{float(P.SourceRect.Left / kx), float(P.SourceRect.Top / ky), float(P.SourceRect.Right / kx),
                          float(P.SourceRect.Bottom / ky)};
  } else {
    if (!TextureSource || !Image->Store) return;
    const TTexKey key = KeyOf(P);
    kx = ky = double(int64_t(1) << key.Level);
    tiles = TextureSource->GetTexture(Image, key);
    if (!tiles) return;
    // A picture whose tiles are being filled on a job is drawn once they
    // are; one not yet cut, larger than a tile, has its fill handed off
    // where the thread hands picture work off, and is drawn once its texels
    // are sent. (A picture of one tile is filled here, one slice of the
    // frame's share: it shows in the frame that first draws it.)
    if (tiles->FillHandedOff ||
        (!tiles->FitsOneTile() && !tiles->HasTiles() && HandOffTextureFill(tiles, Image, key)))
      return;
    tiles->Tinted = P.Tinted || P.GradeMode != 0;
    tiles->TintColor = P.TintColour;
    tiles->Opacity = opacity;
    tiles->PointSampling = P.Filter == 0;
    tiles->Mipmaps = true;
    tiles->MipLodBias = P.MipLodBias;
    tiles->SmoothEdges = P.SmoothEdges;
    if (IsFloatRectEmptyOrNaN(P.SourceRect))
      source = TFloatRect{0, 0, float(tiles->SourceRect.Right - tiles->SourceRect.Left),
                          float(tiles->SourceRect.Bottom - tiles->SourceRect.Top)};
    else
      source = TFloatRect{float(P.SourceRect.Left / kx), float(P.SourceRect.Top / ky), float(P.SourceRect.Right / kx),
                          float(P.SourceRect.Bottom / ky)};
  }
  const TFloatPoint anchor{float(Anchor.X / kx), float(Anchor.Y / ky)};
  const T3DPoint ax = Mul(AxisX, kx), ay = Mul(AxisY, ky);
  const TPlaneTransform3 plane = PlaneOf(Origin, ax, ay);
  if (InBlur) {
    // The corners of Source on the plane.
    auto at = [&](float u, float v) { return Add(Origin, Add(Mul(ax, u - anchor.X), Mul(ay, v - anchor.Y))); };
    const T3DPoint corners[4] = {at(source.Left, source.Top), at(source.Right, source.Top),
                                 at(source.Right, source.Bottom), at(source.Left, source.Bottom)};
    AddBlurBounds(corners);
  }
  TEdgeGrid grid;
  const bool smooth = tagged && P.SmoothEdges;
  if (smooth) Screen->BuildEdgeGrid(grid, plane, anchor, Camera, source, EdgeLeft | EdgeTop | EdgeRight | EdgeBottom);

  // 3. The program.
  const bool prem = tagged ? tagged->Premultiplied : P.Premultiplied;
  TShader* shader = nullptr;
  bool grading = P.GradeMode != 0;
  if (grading && (!P.GradeLut1 || !P.GradeLut2)) {
    // Grading needs both lookups: draw ungraded rather than sample nothing.
    if (!FLoggedMissingLut) {
      FLoggedMissingLut = true;
      if (TLog* log = GetLog()) log->WriteLine(u"DrawImage: colour grading without its two lookups, drawn ungraded");
    }
    grading = false;
  }
  if (grading) {
    if (P.GradeMode == 1)
      shader = Shaders[prem ? cpColorGradePrem : cpColorGrading];
    else
      shader = Shaders[prem ? cpColorGradeLinearPrem : cpColorGradeLinear];
  } else if (prem) {
    shader = Shaders[cpPremul4];
  }
  // 5. The program is popped and the lookups unbound on every way out.
  struct TProgramScope {
    T3DDrawer* Drawer;
    TShader* Shader;
    bool Grading;
    ~TProgramScope() {
      if (Shader) Drawer->SetPixelShader(nullptr);
      if (Grading && Drawer->Screen && Drawer->Screen->Renderer) {
        Drawer->Screen->Renderer->SetTexture(1, nullptr);
        Drawer->Screen->Renderer->SetTexture(2, nullptr);
      }
    }
  };
  if (shader) SetPixelShader(shader);
  TProgramScope scope{this, shader, grading};
  if (grading) {
    Screen->Renderer->SetTexture(1, P.GradeLut1->GetTexture());
    Screen->Renderer->SetTexture(2, P.GradeLut2->GetTexture());
    const float t[4] = {P.GradeBlend, 0, 0, 0};
    Screen->Renderer->SetShaderConstants(0, t, 1, false);
  }

  // 4. Draw.
  if (tiles) {
    tiles->DrawTiles(plane, anchor, Camera, source);
    return;
  }
  const uint32_t colour = uint32_t(opacity) << 24 | 0xFFFFFFu;
  TCustomTexture* one[1] = {tagged};
  if (smooth)
    Screen->DrawEdgeGrid(one, 1, grid, colour, colour, colour, colour, EdgeLeft | EdgeTop | EdgeRight | EdgeBottom);
  else
    Screen->DrawPlaneRect(one, 1, Origin, anchor, ax, ay, &source, colour, colour, colour, colour);
}

void T3DDrawer::UpdateCachedTexture(TImage* Image, const TImageDrawParams& P) {
  if (!TextureSource || !Image || !Image->Store) return;
  const TTexKey key = KeyOf(P);
  WaitForRoomOfTexture(Image, key);
  TMultiTexture6* tex = TextureSource->GetTexture(Image, key);
  // A picture of one tile, or one already shown, is filled here, as where
  // it is drawn: handed off, a picture already shown would leave the frames
  // until its job is done.
  if (!tex || (!tex->FitsOneTile() && !tex->Shown() && HandOffTextureFill(tex, Image, key))) return;
  FillCachedTexture(tex, Image);
}

T3DYUV* T3DDrawer::CreateYUVImage(int32_t Width, int32_t Height, bool RGBA) {
  if (!Screen) return nullptr;
  Ref<T3DYUV> image = New<T3DYUV>(Screen, Width, Height, RGBA);
  image->OnDestroy = TYUVDestroyNotify::Of<&T3DDrawer::YUVImageDestroyed>(this);
  YUVImages.push_back(image.Get());
  return image.Detach();
}

void T3DDrawer::YUVImageDestroyed(T3DYUV* Image) {
  std::erase(YUVImages, Image);
}

void T3DDrawer::AddBlurBounds(const T3DPoint (&Corners)[4]) {
  const TViewParams& v = View;
  const double sx = v.ViewSize.X != 0 ? double(v.ViewRect.Right - v.ViewRect.Left) / v.ViewSize.X : 1.0;
  const double sy = v.ViewSize.Y != 0 ? double(v.ViewRect.Bottom - v.ViewRect.Top) / v.ViewSize.Y : 1.0;
  double minX = INFINITY, minY = INFINITY, maxX = -INFINITY, maxY = -INFINITY, minZ = INFINITY;
  for (const T3DPoint& p : Corners) {
    double x, y;
    if (p.Z <= Camera.Z) {
      x = p.X <= Camera.X ? OutputRect.Left : OutputRect.Right;
      y = p.Y > Camera.Y ? OutputRect.Bottom : OutputRect.Top;
    } else {
      const TFloatPoint s = ProjectPointToScreenPlane(p, Camera, 1.0);
      x = s.X * sx + v.ViewRect.Left;
      y = s.Y * sy + v.ViewRect.Top;
    }
    minX = std::min(minX, x), minY = std::min(minY, y);
    maxX = std::max(maxX, x), maxY = std::max(maxY, y);
    minZ = std::min(minZ, double(p.Z));
  }
  TRect& r = BlurBounds;
  r.Left = std::max(0, std::min(r.Left, RoundToInt(minX)));
  r.Top = std::max(0, std::min(r.Top, RoundToInt(minY)));
  r.Right = std::min(OutputRect.Right, std::max(r.Right, CeilToInt(maxX)));
  r.Bottom = std::min(OutputRect.Bottom, std::max(r.Bottom, CeilToInt(maxY)));
  // Perspective margin: the nearer the eye, the more of the output.
  if (Camera.Z < 0) {
    const double z0 = std::min(0.0, minZ);
    const double f = std::max(double(Camera.Z), z0) / Camera.Z;
    r.Left = RoundToInt((1 - f) * r.Left);
    r.Top = RoundToInt((1 - f) * r.Top);
    r.Right = r.Right + RoundToInt((OutputRect.Right - r.Right) * f);
    r.Bottom = r.Bottom + RoundToInt((OutputRect.Bottom - r.Bottom) * f);
  }
}

// ---------------------------------------------------------------------------
// Video frames

void T3DDrawer::DrawVideoFrame(TYUVImage* Frame, const T3DPoint& Origin, const TFloatPoint& Anchor,
                               const T3DPoint& AxisX, const T3DPoint& AxisY, const TVideoDrawParams& P) {
  auto* frame = dynamic_cast<T3DYUV*>(Frame);
  KvAssertMsg(frame != nullptr, "");
  const uint32_t colour = uint32_t(OpacityByte(P.Opacity)) << 24 | 0xFFFFFFu;
  KvAssertMsg(!IsFloatRectEmptyOrNaN(P.SourceRect), "");
  const TFloatRect& source = P.SourceRect;
  const TFloatRect chroma{source.Left * 0.5f, source.Top * 0.5f, source.Right * 0.5f, source.Bottom * 0.5f};
  if (!IsReady()) return;
  auto at = [&](float u, float v) {
    return Add(Origin, Add(Mul(AxisX, u - Anchor.X), Mul(AxisY, v - Anchor.Y)));
  };
  const T3DPoint corners[4] = {at(source.Left, source.Top), at(source.Right, source.Top),
                               at(source.Right, source.Bottom), at(source.Left, source.Bottom)};
  if (InBlur) AddBlurBounds(corners);
  T3DEngine* engine = Get3DEngine();
  const bool planar = GetShaderSupportLevel() != 0 && engine &&
                      engine->SupportsLuminanceTextures(uint32_t(Screen->Adapter));
  constexpr uint8_t allEdges = EdgeLeft | EdgeTop | EdgeRight | EdgeBottom;
  TEdgeGrid grid;
  if (P.SmoothEdges) {
    const T3DPoint w{AxisX.Y * AxisY.Z - AxisX.Z * AxisY.Y, AxisX.Z * AxisY.X - AxisX.X * AxisY.Z,
                     AxisX.X * AxisY.Y - AxisX.Y * AxisY.X};
    TPlaneTransform3 plane;
    InitPlaneTransform3(plane, Origin, AxisX, AxisY, w);
    Screen->BuildEdgeGrid(grid, plane, Anchor, Camera, source, allEdges);
  }
  T3DRenderer* r = Screen->Renderer.Get();
  // The quad of Count textures, through the edge grid or as a plane rectangle.
  auto drawQuad = [&](TCustomTexture* const* Textures, int32_t Count, const TFloatRect* Rects, bool Smooth) {
    if (Smooth)
      Screen->DrawEdgeGrid(Textures, Count, grid, colour, colour, colour, colour, allEdges);
    else
      Screen->DrawPlaneRect(Textures, Count, Origin, Anchor, AxisX, AxisY, Rects, colour, colour, colour, colour);
  };

  if (planar && frame->YPlane) {
    // Values from show data outside 0..2 draw without deinterlacing.
    const uint8_t deinterlace = P.Deinterlace <= 2 ? P.Deinterlace : 0;
    TCompositorProgram program;
    if (!P.ChromaKey)
      program = deinterlace == 0 ? cpColorGradeVideo : cpColorGradeDeinter;
    else
      program = deinterlace == 0 ? cpColorGradeChromakey : cpColorGradeChromaDeinter;
    if (!P.GradeLut1 || !P.GradeLut2) return;  // the lookups convert the planes: nothing to show without them
    SetPixelShader(Shaders[program]);
    struct TVideoStateRestorer {
      T3DDrawer* Drawer;
      T3DRenderer* R;
      ~TVideoStateRestorer() {
        Drawer->SetPixelShader(nullptr);
        R->SetTexture(3, nullptr);
        R->SetTexture(4, nullptr);
      }
    } restore{this, r};
    const float t[4] = {P.GradeBlend, 0, 0, 0};
    r->SetShaderConstants(0, t, 1, false);
    if (deinterlace != 0) {
      T3DTexture* y = frame->YPlane->GetTexture();
      const float h = y ? float(frame->YPlane->TextureSize.Y) : 1.0f;
      const float size[4] = {h, 1.0f / h, 0, 0};
      const float offs[4] = {deinterlace == 1 ? 0.0f : 1.0f, deinterlace == 1 ? 0.0f : -1.0f, 0, 0};
      r->SetShaderConstants(1, size, 1, false);
      r->SetShaderConstants(2, offs, 1, false);
    }
    if (P.ChromaKey) {
      const float deltas[4] = {P.KeyTolerance, P.KeyTolerance > 0 ? 1.0f / P.KeyTolerance : 0.0f, 0, 0};
      const float key[4] = {P.KeyU, P.KeyV, 0, 0};
      r->SetShaderConstants(3, deltas, 1, false);
      r->SetShaderConstants(4, key, 1, false);
    }
    r->SetTexture(3, P.GradeLut1->GetTexture());
    r->SetTexture(4, P.GradeLut2->GetTexture());
    TCustomTexture* planes[3] = {frame->YPlane, frame->UPlane, frame->VPlane};
    const TFloatRect rects[3] = {source, chroma, chroma};
    drawQuad(planes, 3, rects, P.SmoothEdges);
  } else if (planar && frame->RGBAPlane) {
    TCustomTexture* one[1] = {frame->RGBAPlane};
    const bool grading = P.GradeMode != 0 && P.GradeLut1 && P.GradeLut2;
    if (!grading) {
      drawQuad(one, 1, &source, P.SmoothEdges);
      return;
    }
    SetPixelShader(Shaders[P.GradeMode == 1 ? cpColorGrading : cpColorGradeLinear]);
    struct TGradeStateRestorer {
      T3DDrawer* Drawer;
      T3DRenderer* R;
      ~TGradeStateRestorer() {
        Drawer->SetPixelShader(nullptr);
        R->SetTexture(1, nullptr);
        R->SetTexture(2, nullptr);
      }
    } restore{this, r};
    r->SetTexture(1, P.GradeLut1->GetTexture());
    r->SetTexture(2, P.GradeLut2->GetTexture());
    const float t[4] = {P.GradeBlend, 0, 0, 0};
    r->SetShaderConstants(0, t, 1, false);
    drawQuad(one, 1, &source, P.SmoothEdges);
  } else if (frame->GrayPlane) {
    TCustomTexture* one[1] = {frame->GrayPlane};
    drawQuad(one, 1, &source, false);
  }
}

// ---------------------------------------------------------------------------
// Sizing

namespace {

int32_t Side(double V) { return RoundToInt(V); }

}  // namespace

TPoint FitSizeInto(const TPoint& Size, const TPoint& Box) {
  const double a = double(Size.X) / Size.Y, b = double(Box.X) / Box.Y;
  if (b < a) return TPoint{Box.X, Side(double(Size.Y) * Box.X / Size.X)};
  return TPoint{Side(double(Size.X) * Box.Y / Size.Y), Box.Y};
}

TPoint FitSizeNoEnlarge(const TPoint& Size, const TPoint& Box) {
  const double a = double(Size.X) / Size.Y, b = double(Box.X) / Box.Y;
  if (b < a) {
    const int32_t x = std::min(Size.X, Box.X);
    return TPoint{x, Side(double(x) * Size.Y / Size.X)};
  }
  const int32_t y = std::min(Size.Y, Box.Y);
  return TPoint{Side(double(y) * Size.X / Size.Y), y};
}
