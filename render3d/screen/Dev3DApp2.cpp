/*
 * Draws coloured and textured triangles into a window or a whole monitor through a renderer that
 * may be lost and remade between frames. A frame runs from BeginDraw through the drawing calls to
 * EndDraw; BeginDraw remakes the renderer when the draw device has changed or none is left. The
 * drawing methods queue triangles in the screen's vertex buffer, whose Flush fetches the device
 * textures, picks a compositing shader and draws. Textures, shaders and vertex buffers register
 * with the screen, give up their device objects when it asks and get new ones later. Other threads
 * may make textures too, so the renderer is guarded by the device lock, taken before the lock of
 * the resource list. InitDev3DApp2 has to run first, since it makes the engine lock and sets
 * CameraScale.
 */
#include "render3d/screen/Dev3DApp2.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <cstring>
#include <string>

#include "foundation/threads/kvTiming.h"

#include "foundation/app/kxScreen.h"
#include "foundation/runtime/kvBitUtils.h"
#include "foundation/runtime/kxExceptions.h"
#include "foundation/threads/kxThreads2.h"
#include "graphics/bitmaps/kvPixelFormat.h"
#include "graphics/scaling/kvBilinearScale.h"
#include "render3d/d3d9/DXDev3D.h"

// Made by the first successful Get3DEngine under EngineLock3D. Detach hands the reference to this
// pointer, so the engine outlives the callers that borrow it.
T3DEngine* Engine3D = nullptr;
TSysLock EngineLock3D{nullptr, TLockRank::EngineCreation};
// Factor between a point's Z and its distance along the view axis. It is 0 until InitDev3DApp2
// sets it, and with 0 every depth would collapse onto the screen plane.
double CameraScale = 0;

// Returns null while no factory hook is set or the hook yields nothing. Neither outcome is
// remembered, so a later call tries again.
T3DEngine* Get3DEngine() {
  TScopedLock lock(EngineLock3D);
  if (!Engine3D && Create3DEngineHook) Engine3D = Create3DEngineHook().Detach();
  return Engine3D;
}

// The result 3 stands both for a missing engine and for a vendor id outside the three listed, so
// callers cannot tell these two apart.
uint8_t GetGpuVendorKind() {
  T3DEngine* engine = Get3DEngine();
  if (!engine) return 3;
  switch (engine->GetCaps(u"Vendor", 0)) {
    case 0x8086: return 0;
    case 0x10DE: return 1;
    case 0x1002: return 2;
    default: return 3;
  }
}

void SetIdentityMatrix(float (&M)[16]) {
  // The diagonal of a 4 by 4 matrix stored in a row lies at indexes 0, 5, 10 and 15, the multiples
  // of 5.
  for (int i = 0; i < 16; ++i) M[i] = (i % 5 == 0) ? 1.0f : 0.0f;
}

// Rounds up to a power of two of at least 32 and gives its reciprocal for turning pixels into
// texture coordinates: 100 gives 128 and 1/128, while 5 gives 32 and 1/32. A size of zero or less
// gives 0 for both, which GetTexture takes as "no texture".
int32_t TextureSizeFor(int32_t Size, double& InvSize) {
  const int32_t n = Size <= 0 ? 0 : int32_t(RoundUpToPowerOf2(uint32_t(Size)));
  if (n > 0) {
    const int32_t result = std::max(n, 32);
    InvSize = 1.0 / result;
    return result;
  }
  InvSize = 0;
  return n;
}

// Makes one mip level from the level above. Both bitmaps must share one of the two 32-bit formats,
// because the code works on four bytes per pixel.
void HalveBitmap(TSysBitmap* Source, TSysBitmap* Dest) {
  KvAssert(Source != nullptr && Dest != nullptr);
  KvAssert(Source->PixelFormat == Dest->PixelFormat);
  KvAssert(Source->PixelFormat == pfA8R8G8B8 || Source->PixelFormat == pfA8r8g8b8);
  const int32_t w = Dest->Width, h = Dest->Height;
  // An exact half is a plain average of 2 by 2 blocks, channel by channel, rounded down: 10, 11,
  // 11, 11 sum to 43 and give 10. Odd sizes, or a side already down to 1, miss this test and go
  // through the bilinear scaler below.
  if (Source->Width == 2 * w && Source->Height == 2 * h) {
    for (int32_t y = 0; y < h; ++y) {
      const uint8_t* a = Source->Rows[size_t(2 * y)];
      const uint8_t* b = Source->Rows[size_t(2 * y + 1)];
      uint8_t* d = Dest->Rows[size_t(y)];
      for (int32_t x = 0; x < w; ++x) {
        for (int c = 0; c < 4; ++c) {
          const int i = 8 * x + c;
          d[4 * x + c] = uint8_t((a[i] + a[i + 4] + b[i] + b[i + 4]) >> 2);
        }
      }
    }
    return;
  }
  TBitmapParams dst, src;
  GetBitmapParams(dst, Dest);
  GetBitmapParams(src, Source);
  BilinearScale32(dst, src);
}

// Takes the point into the plane's own frame and looks at the sign of its Z, that is, at which
// side of the plane it lies on. BuildEdgeGrid passes the camera as P to learn which face of the
// rectangle is seen.
bool IsPointBehindCamera(const TPlaneTransform3& Frame, const T3DPoint& P) {
  return PlaneTransformInverseScaled(Frame, P, CameraScale).Z < 0;
}

// Sends a ray from the camera through the screen point S and cuts it with the plane. The normal is
// the cross product of the two axes; a and b are the ray's change in X and Y per unit of depth.
// The depth z is measured in scaled units, so R.Z holds the plane's Z already multiplied by Scale.
void ScreenPointToPlane(T3DPoint& R, const TFloatPoint& S, const T3DPlane& Plane, const T3DPoint& Camera,
                        double Scale) {
  // The slopes below divide by Camera.Z.
  KvAssertMsg(Camera.Z != 0, "  Camera.Z = 0  ");
  const T3DPoint& O = Plane.Origin;
  const T3DPoint& U = Plane.AxisU;
  const T3DPoint& V = Plane.AxisV;
  const double nx = double(U.Y) * V.Z - double(U.Z) * V.Y;
  const double ny = double(U.Z) * V.X - double(U.X) * V.Z;
  const double nz = double(U.X) * V.Y - double(U.Y) * V.X;
  const double a = (double(S.X) - Camera.X) / -double(Camera.Z);
  const double b = (double(S.Y) - Camera.Y) / -double(Camera.Z);
  double d = Scale * nx * a + Scale * ny * b + nz;
  // A ray nearly parallel to the plane would divide by almost nothing. The fixed divisor gives a
  // far but finite point instead.
  if (std::fabs(d) < 1e-6) d = 1e-6;
  const double z = (Scale * nz * O.Z + Scale * ny * (double(O.Y) - S.Y) + Scale * nx * (double(O.X) - S.X)) / d;
  R.Z = float(z);
  R.X = float(a * (z - Camera.Z) + Camera.X);
  R.Y = float(b * (z - Camera.Z) + Camera.Y);
}

// Moves P along its line to the camera until it reaches depth 0. With the camera at X 0, Z -100
// and P at X 50 with a scaled depth of 100, e is 200 and the result is X 25: twice as far from the
// camera, half the offset. A point at depth 0 keeps its X and Y.
TFloatPoint ProjectPointToScreenPlane(const T3DPoint& P, const T3DPoint& Camera, double Scale) {
  const double e = double(P.Z) * Scale - Camera.Z;
  // At the camera's own depth the division has no result, so the factor is capped at a million.
  const double f = std::fabs(e) >= 1e-6 ? 1.0 / e : 1e6;
  return TFloatPoint{float(Camera.X + (double(Camera.X) - P.X) * Camera.Z * f),
                     float(Camera.Y + (double(Camera.Y) - P.Y) * Camera.Z * f)};
}

// Picks the monitor that shares the largest area with Rect. On a tie the earlier monitor stays,
// because the comparison is strict; with no overlap at all monitor 0 is used.
void GetBestMonitorRect(os::RECT& R, const os::RECT& Rect) {
  TScreen* screen = GetScreen();
  int32_t best = 0;
  int64_t bestArea = 0;
  for (int32_t i = 0; i < screen->GetMonitorCount(); ++i) {
    os::RECT m;
    screen->GetMonitor(i)->GetBoundsRect(m);
    // The 64-bit type keeps both the differences and the product from overflowing with extreme
    // rectangles. The signs of w and h are tested apart, since two negative sides would multiply
    // to a positive area.
    const int64_t w = int64_t(std::min(m.right, Rect.right)) - std::max(m.left, Rect.left);
    const int64_t h = int64_t(std::min(m.bottom, Rect.bottom)) - std::max(m.top, Rect.top);
    const int64_t area = w > 0 && h > 0 ? w * h : 0;
    if (area > bestArea) {
      bestArea = area;
      best = i;
    }
  }
  GetBoundsRect(screen->GetMonitor(best), R);
}

void InitDev3DApp2() {
  SysLockInit(EngineLock3D);
  // The tangent of 30 degrees, about 0.577.
  CameraScale = std::tan(std::numbers::pi / 6);
}

// ---------------------------------------------------------------------------
// Screen listeners

TScreenEvent::TScreenEvent(T3DScreen* AScreen) : Screen(AScreen) {
  // New listeners go in at the head of the list, so the latest one is told first.
  if (Screen) {
    NextEvent = Screen->Events;
    Screen->Events = this;
  }
}

void TScreenEvent::HandleEvent(int32_t EventId, void* Param) {
  if (OnScreenEvent) OnScreenEvent(Screen, EventId, Param);
}

void TScreenEvent::Dispose() {
  if (Screen) {
    // Walks the addresses of the links rather than the listeners, so the head of the list needs no
    // case of its own. After the screen's Dispose has cleared Screen, this whole step is skipped.
    TScreenEvent** link = &Screen->Events;
    while (*link && *link != this) link = &(*link)->NextEvent;
    if (*link) *link = NextEvent;
    NextEvent = nullptr;
    Screen = nullptr;
  }
  TRefObject::Dispose();
}

void DispatchScreenEvent(TScreenEvent* First, int32_t EventId, void* Param) {
  // The next link is read after the handler returns, so a listener must still exist at that point.
  // A listener whose Screen is cleared ends the walk.
  for (TScreenEvent* e = First; e && e->Screen; e = e->NextEvent) e->HandleEvent(EventId, Param);
}

// ---------------------------------------------------------------------------
// The screen

namespace {

// A resource going on any thread (the slide loader lets go of its slides'
// textures as it ends) leaves its screen, and forgets it, under the device
// lock, which the screen holds while it forgets its resources as it goes:
// the screen is never reached once gone, nor half-way through going.
void Unregister(T3DScreen*& Screen, TRefObject* Resource) {
  TRendererGuard guard;
  if (Screen) Screen->UnregisterResource(Resource);
  Screen = nullptr;
}

// Held for a walk of a screen's resources that releases or makes their
// device objects: the device lock, then the list's lock (the lock order;
// releasing a device object takes the device lock). A resource going on
// another thread leaves the list before it lets its device object go, and
// leaving waits for the device lock: the walk never meets one half gone.
class TResourcesWalk {
 public:
  explicit TResourcesWalk(T3DScreen* Screen) : FList(Screen->ResourcesLock) {}

 private:
  // Members are built in the order of declaration, whatever the initialiser list says. Declared
  // first, the device lock is taken before the list's lock and released after it; swapping the two
  // members would reverse the lock order.
  TRendererGuard FDevice;
  TScopedLock<TCriticalSection> FList;
};

}  // namespace

// The device lock is made by the 3D module's start-up; before it nothing
// else can have a renderer either.
TRendererGuard::TRendererGuard() {
  // One thread may hold several guards at once: GetTexture holds one while IsReady takes another.
  // The lock therefore has to let its owner enter again.
  if (DeviceLock.Handle) SysLockEnter(DeviceLock);
}

TRendererGuard::~TRendererGuard() {
  if (DeviceLock.Handle) SysLockLeave(DeviceLock);
}

// Being disposed is itself the message: the screen learns here that its draw device is gone. A
// screen that frees its own messenger clears Screen first, so that it is not called back.
void TDeviceKilledMessenger::Dispose() {
  if (Screen) Screen->DeviceGone();
  Screen = nullptr;
  TRefObject::Dispose();
}

T3DScreen::T3DScreen() {
  // Has to exist before the vertex buffer, whose constructor registers itself and so takes this
  // lock.
  ResourcesLock = New<TCriticalSection>(TLockRank::ScreenResources).Detach();
  VertexBuffer = New<TVertexBuffer>(this).Detach();
  int32_t r = GetScreen()->GetRefreshRate();
  if (r < 1) r = 60;
  // Milliseconds that Present keeps between frames, a little under the refresh period: 60 Hz and
  // below give 15, 144 Hz gives 1000 / 144 - 1 = 5, and very high rates stop at 1.
  PresentInterval = r <= 60 ? 15u : uint32_t(std::max(1000 / r - 1, 1));
}

// A windowed device wants its own bounds. An exclusive one wants the full monitor that its output
// overlaps most.
void T3DScreen::WantedRect(TDrawDevice* Device, TRect& R) const {
  if (!Device->Exclusive) {
    R = Device->Bounds;
    return;
  }
  const TRect out = Device->GetOutputRect();
  os::RECT in{out.Left, out.Top, out.Right, out.Bottom}, m;
  GetBestMonitorRect(m, in);
  R = TRect{m.left, m.top, m.right, m.bottom};
}

void T3DScreen::SetDrawDevice(TDrawDevice* Device) {
  KvAssertMsg(Device != nullptr, "DrawDevice=nil");
  TRect wanted;
  WantedRect(Device, wanted);
  // Calling this again with nothing changed is cheap and keeps the renderer and the device
  // objects.
  if (Device == DrawDevice && Device->Exclusive == Exclusive && SameRectOrBothEmpty(wanted, DeviceRect)) return;
  const bool changed = Device != DrawDevice;
  // One messenger follows the screen from device to device. It has to leave the old device first,
  // or the end of that device would still be taken for the end of the current one.
  if (changed) {
    if (!Messenger) {
      Messenger = New<TDeviceKilledMessenger>(this).Detach();
    } else if (DrawDevice) {
      DrawDevice->RemoveAttachment(Messenger);
    }
    Device->AddAttachment(Messenger);
  }
  // Device objects are let go before the renderer they came from is replaced. A windowed device
  // that merely changed its size skips this step.
  if (changed || Exclusive || Device->Exclusive) ReleaseResources();
  DeviceRect = wanted;
  DrawDevice = Device;
  Exclusive = Device->Exclusive;
  DeviceWindow = uint32_t(reinterpret_cast<uintptr_t>(Device->Handle));
  CreateRenderer();
}

// Sets the view to cover the device rectangle and then replaces the renderer. If a step after
// ReleaseRenderer fails, the screen is left without a renderer, and the next outermost BeginDraw
// tries again. An empty rectangle returns before anything is touched, so an earlier renderer
// stays.
void T3DScreen::CreateRenderer() {
  if (IsRectEmpty(DeviceRect)) return;
  const int32_t w = DeviceRect.Right - DeviceRect.Left, h = DeviceRect.Bottom - DeviceRect.Top;
  Viewport = TRect{0, 0, w, h};
  ViewRect = TFloatRect{float(DeviceRect.Left), float(DeviceRect.Top), float(DeviceRect.Right),
                        float(DeviceRect.Bottom)};
  ViewSize = TFloatPoint{float(w), float(h)};
  ReleaseRenderer();
  if (!DrawDevice) return;
  T3DEngine* engine = Get3DEngine();
  if (!engine || !engine->CheckDeviceState()) return;
  TRendererRequest request;
  request.Adapter = engine->GetAdapterForRect(DrawDevice->GetOutputRect());
  Adapter = int32_t(request.Adapter);
  if (!engine->GetDisplayMode(request.Mode, request.Adapter)) return;
  Ref<T3DRenderer> made = engine->CreateRenderer(DrawDevice, request);
  // When the device is lost, the renderer makes the screen drop it together with what hangs on it.
  if (made) made->OnLost = TSimple3DNotify::Of<&T3DScreen::ReleaseRenderer>(this);
  // Other threads test and use Renderer under this lock, so the pointer is swapped under it as
  // well. The slow creation above happens before the lock is taken.
  TRendererGuard guard;
  Renderer = std::move(made);
}

// The answer holds only as long as the device lock does. Code off the UI thread must keep a guard
// of its own around the test and the use, as GetTexture does.
bool T3DScreen::IsReady() const {
  TRendererGuard guard;
  return Renderer && Renderer->State != rsPending;
}

void T3DScreen::BeginDraw() {
  // Calls may nest; the outermost one does the work, and each needs its own EndDraw.
  if (++DrawNesting != 1) return;
  if (DrawDevice) {
    TRect wanted;
    WantedRect(DrawDevice, wanted);
    const uint32_t window = uint32_t(reinterpret_cast<uintptr_t>(DrawDevice->Handle));
    const bool same = SameRectOrBothEmpty(wanted, DeviceRect);
    // The device may have moved, been resized, got a new window or switched exclusive mode since
    // the last frame. A missing renderer takes the same path, which is how a lost one comes back.
    if (!(Renderer && same && window == DeviceWindow && DrawDevice->Exclusive == Exclusive)) {
      if (Exclusive || DrawDevice->Exclusive) ReleaseResources();
      Exclusive = DrawDevice->Exclusive;
      DeviceRect = wanted;
      DeviceWindow = window;
      CreateRenderer();
    }
  }
  const bool ready = IsReady();
  // Shaders are not remade on demand as textures are, so they are rebuilt once when the renderer
  // turns ready. The vertex buffer and the textures renew themselves at their next use.
  if (ready && !WasReady) {
    TResourcesWalk walk(this);
    for (TRefObject* r : std::vector<TRefObject*>(Resources))
      if (auto* s = dynamic_cast<TShader*>(r)) s->MakeShader();
  }
  WasReady = ready;
  if (!ready) return;
  Renderer->SetNoCulling(true);
  // Limits a batch to 32 triangles; a larger list that already exists is kept.
  VertexBuffer->Reset(32, 2);
  // The bottom entry of the stack is the renderer's own target, the one SetRenderTarget returns to
  // when it is given null. ReleaseRenderer empties the stack, so a new renderer gets its own entry
  // here.
  if (TargetStack.empty()) {
    auto w = New<TRenderTargetWrapper>();
    w->Surface = Ref<T3DSurface>(Renderer->GetRenderTarget());
    TargetStack.push_back(w);
    TargetOrigin = TPoint{};
    TViewParams p;
    GetViewParams(p);
    p.CameraX = p.CameraY = 0;
    SetViewParams(p);
  }
  Renderer->BeginScene();
}

// An inner call returns true without ending the scene. The outermost call returns false when the
// renderer is not ready, although the nesting count has gone down by then.
bool T3DScreen::EndDraw(bool DoPresent) {
  KvAssert(DrawNesting > 0);
  if (--DrawNesting > 0) return true;
  if (!IsReady()) return false;
  ++FrameCount;
  const bool ended = Renderer->EndScene();
  if (!DoPresent) return ended;
  return Present(TRect{0, 0, DeviceRect.Right - DeviceRect.Left, DeviceRect.Bottom - DeviceRect.Top});
}

bool T3DScreen::Present(const TRect& Rect) {
  const uint32_t elapsed = SysTickMs() - LastPresent;
  // Holds back frames that come too soon: with an interval of 15 and 4 ms gone it sleeps 10. The
  // unsigned difference stays right when the tick counter wraps, and the test above the call keeps
  // the subtraction from going below zero.
  if (elapsed < PresentInterval) SleepMs(PresentInterval - elapsed - 1);
  bool result = false;
  if (Renderer) {
    Ref<T3DRenderer> keep = Renderer;  // a lost device drops the screen's reference
    result = keep->Present(&Rect, 0, &Rect, 0, 1);
  }
  LastPresent = SysTickMs();
  ++Presents;
  PresentEndMs = GetTickMs();
  return result;
}

void T3DScreen::GetViewParams(TViewParams& P) const {
  P.Viewport = Viewport;
  P.ViewRect = ViewRect;
  P.ViewSize = ViewSize;
  P.ViewOrigin = ViewOrigin;
  P.CameraX = CameraX;
  P.CameraY = CameraY;
}

// Stores the view and loads the three matrices that take plane coordinates to the viewport.
// Nothing is stored when the renderer is not ready or the viewport is empty. ViewSize and ViewRect
// must not have zero sides, because the scales and their inverses divide by them.
void T3DScreen::SetViewParams(const TViewParams& P) {
  if (!IsReady() || IsRectEmpty(P.Viewport)) return;
  const TRect& V = P.Viewport;
  const double W = V.Right - V.Left, H = V.Bottom - V.Top;
  const TFloatRect& R = P.ViewRect;
  const double Rw = double(R.Right) - R.Left, Rh = double(R.Bottom) - R.Top;
  const TFloatPoint S = P.ViewSize, O = P.ViewOrigin;
  const TFloatPoint texel = Renderer->GetTexelOffset();
  const double tx = texel.X, ty = texel.Y, t = CameraScale;
  Renderer->SetViewport(V, 0.0f, 1.0f);
  Viewport = V;
  InvViewportWidth = 1 / W;
  InvViewportHeight = 1 / H;
  ViewRect = R;
  ViewSize = S;
  ViewOrigin = O;
  CameraX = P.CameraX;
  CameraY = P.CameraY;
  // Output pixels per view unit: a ViewRect 800 wide with a ViewSize of 400 gives 2.
  ScaleX = Rw / S.X;
  ScaleY = Rh / S.Y;
  InvScaleX = 1 / ScaleX;
  InvScaleY = 1 / ScaleY;
  // Offset between the middle of ViewRect and the middle of the scaled viewport. An 800 wide
  // viewport at scale 1 with a ViewRect from 100 to 900 gives 500 - 400 = 100.
  PerspectiveCenterX = R.Left + Rw / 2 - W * ScaleX / 2;
  PerspectiveCenterY = R.Top + Rh / 2 - H * ScaleY / 2;
  float world[16], view[16], proj[16];
  SetIdentityMatrix(world);
  SetIdentityMatrix(view);
  SetIdentityMatrix(proj);
  // Row first, then column; row 3 holds the translation, so points are multiplied as row vectors.
  auto at = [](float (&M)[16], int r, int c) -> float& { return M[r * 4 + c]; };
  // Pixels become units from -1 to 1 across the viewport, with Y turned over because screen rows
  // count downwards. The texel offset enters the translation, and the terms in row 2 keep its
  // share the same at greater depths.
  at(world, 0, 0) = float(2 / W);
  at(world, 1, 1) = float(-2 / H);
  at(world, 2, 0) = float(-2 * tx / (W * H));
  at(world, 2, 1) = float(2 * ty / (H * H));
  at(world, 2, 2) = float(t / S.Y);
  at(world, 3, 0) = float(-2 * (V.Left - O.X + tx) / W - 1);
  at(world, 3, 1) = float(2 * (V.Top - O.Y + ty) / H + 1);
  // Puts the screen plane, Z 0, at depth 1. The projection copies depth into the divisor, so Z 0
  // keeps its size, and Z equal to ViewSize.Y / CameraScale reaches depth 2 and shows at half
  // size: about 1039 for a height of 600.
  at(world, 3, 2) = 1;
  // These terms are multiplied by depth here and divided by it after the projection, so they shift
  // the picture equally at every depth. Leaving aside camera, origin and texel offset, x on the
  // screen plane lands at pixel ScaleX * x + PerspectiveCenterX.
  at(view, 2, 0) = float(2 * PerspectiveCenterX / (W * ScaleX) + 1 - InvScaleX);
  at(view, 2, 1) = float(InvScaleY - 1 - 2 * PerspectiveCenterY / (H * ScaleY));
  at(view, 3, 0) = float(CameraX);
  at(view, 3, 1) = float(-CameraY);
  // Maps depth 0.01 to 0 and depth 1000000 to 1 after the division by depth.
  const double q = 1000000.0 / (1000000.0 - 0.01);
  at(proj, 0, 0) = float(ScaleX);
  at(proj, 1, 1) = float(ScaleY);
  at(proj, 2, 2) = float(q);
  at(proj, 2, 3) = 1;
  at(proj, 3, 2) = float(-0.01 * q);
  at(proj, 3, 3) = 0;
  Renderer->SetTransform(0, world);
  Renderer->SetTransform(1, view);
  Renderer->SetTransform(2, proj);
}

// Pushes the texture's top level as the new target, or pops back to the previous one when Texture
// is null; the bottom entry is never popped. X and Y say where the target's top left corner lies
// in screen coordinates.
void T3DScreen::SetRenderTarget(T3DTexture* Texture, int32_t X, int32_t Y) {
  if (!IsReady()) return;
  if (TargetStack.empty()) {
    auto w = New<TRenderTargetWrapper>();
    w->Surface = Ref<T3DSurface>(Renderer->GetRenderTarget());
    TargetStack.push_back(w);
  }
  if (!Texture) {
    if (TargetStack.size() > 1) TargetStack.pop_back();
    TRenderTargetWrapper* top = TargetStack.back().Get();
    KvAssert(top != nullptr);
    Renderer->SetRenderTarget(top->Surface.Get());
    TargetOrigin = top->Origin;
  } else {
    TargetOrigin = TPoint{X, Y};
    auto w = New<TRenderTargetWrapper>();
    w->Origin = TargetOrigin;
    w->Surface = Ref<T3DSurface>(Texture->GetSurface(0));
    TargetStack.push_back(w);
    Renderer->SetRenderTarget(w->Surface.Get());
  }
  TViewParams p;
  GetViewParams(p);
  // GetOutputRect asks the renderer for its current target, so this has to follow the switch
  // above. A 256 by 128 target at (100, 50) gives (100, 50, 356, 178), and taking the origin off
  // leaves the viewport (0, 0, 256, 128).
  GetOutputRect(p.Viewport);
  OffsetRectXY(p.Viewport, -TargetOrigin.X, -TargetOrigin.Y);
  p.CameraX = p.CameraY = 0;
  SetViewParams(p);
}

// The area the current target covers, in screen coordinates. Without a ready renderer it falls
// back to the device's size at origin 0.
void T3DScreen::GetOutputRect(TRect& R) {
  R = TRect{0, 0, DeviceRect.Right - DeviceRect.Left, DeviceRect.Bottom - DeviceRect.Top};
  if (!IsReady()) return;
  if (T3DSurface* target = Renderer->GetRenderTarget()) {
    const TTextureSize s = target->GetSize();
    R = TRect{TargetOrigin.X, TargetOrigin.Y, TargetOrigin.X + s.Width, TargetOrigin.Y + s.Height};
  }
}

void T3DScreen::Clear(uint32_t Colour, bool WithDepth) {
  if (!IsReady()) return;
  // One pixel wider on every side, so the edge rows and columns are covered for certain.
  const TRect r{-1, -1, DeviceRect.Right - DeviceRect.Left + 1, DeviceRect.Bottom - DeviceRect.Top + 1};
  Renderer->Clear(&r, 1, Colour, 1.0f, WithDepth ? 3 : 1);
}

void T3DScreen::FillRect(uint32_t Colour, const TRect& Rect) {
  if (!IsReady()) return;
  Renderer->Clear(&Rect, 1, Colour, 0.0f, 1);
}

// The corners run in strip order: the triangles P0 P1 P2 and P1 P3 P2 share the edge from P1 to
// P2. With no textures the batch is drawn with the vertex colours alone.
void T3DScreen::DrawQuad(const T3DPoint& P0, const T3DPoint& P1, const T3DPoint& P2, const T3DPoint& P3,
                         uint32_t C0, uint32_t C1, uint32_t C2, uint32_t C3) {
  VertexBuffer->Begin(nullptr, 0, 0);
  // The destructor sends the batch even when an assertion below throws, so no half-filled batch is
  // left for the next caller.
  struct TFlushAtEnd {
    TVertexBuffer* B;
    ~TFlushAtEnd() { B->Flush(); }
  } flush{VertexBuffer};
  VertexBuffer->AddTriangle(P0, P1, P2, nullptr, nullptr, nullptr, 0, C0, C1, C2, 0);
  VertexBuffer->AddTriangle(P1, P3, P2, nullptr, nullptr, nullptr, 0, C1, C3, C2, 0);
}

// Turns a drawing mode into a program slot. Modes 7, 5 and 1 have two programs each, chosen by
// whether the first texture is premultiplied: mode 5 gives slot 2 if it is and slot 5 if not. An
// unknown mode gives null.
TShader* T3DScreen::GetCompositingShader(int32_t Mode, T3DTexture* const* Textures, int32_t Count) {
  const bool prem = Count > 0 && Textures[0] && Textures[0]->Premultiplied;
  int32_t slot;
  switch (Mode) {
    case 7: slot = prem ? 1 : 4; break;
    case 5: slot = prem ? 2 : 5; break;
    case 1: slot = prem ? 3 : 6; break;
    case 6: slot = 7; break;
    default: return nullptr;
  }
  TShader* s = CompositingShader(slot);
  // A shader remade after a renderer change starts without its flags, so they are set again at
  // each lookup.
  if (s->Shader) s->Shader->DrawFlags = uint8_t(Mode);
  return s;
}

TShader* T3DScreen::CompositingShader(int32_t Slot) {
  // Slots count from 1, the array from 0. A slot's shader object is made at its first use and kept
  // until the screen goes; its device shader may come and go meanwhile.
  TShader*& s = CompositingShaders[Slot - 1];
  if (!s) s = New<TShader>(this, CompositingProgram(Slot), uint8_t(Slot <= 3 ? 1 : 0)).Detach();
  return s;
}

void T3DScreen::CreateCompositingShaders() {
  for (int32_t slot = 1; slot <= int32_t(std::size(CompositingShaders)); ++slot) CompositingShader(slot);
}

// The list holds plain pointers and owns nothing, so a resource must leave it before it dies.
void T3DScreen::RegisterResource(TRefObject* Resource) {
  TScopedLock guard(ResourcesLock);
  Resources.push_back(Resource);
}

void T3DScreen::UnregisterResource(TRefObject* Resource) {
  TScopedLock guard(ResourcesLock);
  auto it = std::find(Resources.begin(), Resources.end(), Resource);
  if (it != Resources.end()) Resources.erase(it);
}

// Takes the device objects away while the resources stay registered and usable. Textures and the
// triangle list are made again at their next use, shaders at the next BeginDraw that finds the
// renderer newly ready. The walk runs over a copy, so changes to the list cannot upset the loop.
void T3DScreen::ReleaseResources() {
  TResourcesWalk walk(this);
  for (TRefObject* r : std::vector<TRefObject*>(Resources)) {
    if (auto* v = dynamic_cast<TVertexBuffer*>(r)) v->ReleaseList();
    else if (auto* t = dynamic_cast<TCustomTexture*>(r)) t->ReleaseWhenUnused();
    else if (auto* c = dynamic_cast<TCustomColoringTexture*>(r)) c->ReleaseTexture();
    else if (auto* s = dynamic_cast<TShader*>(r)) s->ReleaseShader();
  }
}

// Lets the renderer go under the device lock, so that no thread making
// textures off the UI thread still reaches it.
void T3DScreen::DropRenderer() {
  TRendererGuard guard;
  // The callback goes first: the screen is already letting the renderer go and must not be called
  // back for it.
  if (Renderer) Renderer->OnLost = nullptr;
  Renderer = nullptr;
}

// Also runs as the renderer's OnLost callback. Clearing WasReady makes BeginDraw rebuild the
// shaders, and the target stack is emptied because its surfaces belong to the old renderer.
// Listeners hear event 1 after the renderer is gone, so they must not expect to draw with it.
void T3DScreen::ReleaseRenderer() {
  DropRenderer();
  WasReady = false;
  TargetStack.clear();
  DispatchScreenEvent(Events, 1, nullptr);
}

// Called from the messenger's own Dispose, so the messenger is forgotten here and not freed.
// Without a DrawDevice, BeginDraw leaves the renderer as it is.
void T3DScreen::DeviceGone() {
  DrawDevice = nullptr;
  Messenger = nullptr;
}

// The order matters. Listeners are cut off first, so dropping the renderer tells nobody. The
// shaders and the vertex buffer unregister as they are freed, so the list and its lock must still
// exist then.
void T3DScreen::Dispose() {
  while (Events) {
    TScreenEvent* e = Events;
    Events = e->NextEvent;
    e->NextEvent = nullptr;
    e->Screen = nullptr;
  }
  if (Messenger) {
    TDeviceKilledMessenger* m = Messenger;
    Messenger = nullptr;
    // Cleared before the messenger is freed, or its Dispose would report the device as gone to a
    // screen that is itself going.
    m->Screen = nullptr;
    if (DrawDevice) DrawDevice->RemoveAttachment(m);
    Free(m);
  }
  for (TShader*& s : CompositingShaders) FreeAndNil(s);
  DropRenderer();
  FreeAndNil(VertexBuffer);
  TargetStack.clear();
  {
    // What is still listed belongs to others and may outlive the screen, so its pointer back is
    // cleared. The block ends the walk before ResourcesLock is freed, since the walk leaves that
    // lock on its way out.
    TResourcesWalk walk(this);
    for (TRefObject* r : Resources) {
      if (auto* v = dynamic_cast<TVertexBuffer*>(r)) v->Screen = nullptr;
      else if (auto* t = dynamic_cast<TCustomTexture*>(r)) t->Screen = nullptr;
      else if (auto* c = dynamic_cast<TCustomColoringTexture*>(r)) c->Screen = nullptr;
      else if (auto* s = dynamic_cast<TShader*>(r)) s->Screen = nullptr;
    }
    Resources.clear();
  }
  FreeAndNil(ResourcesLock);
  TRefObject::Dispose();
}

// ---------------------------------------------------------------------------
// Screen resources

TCustomTexture::TCustomTexture(T3DScreen* AScreen) : Screen(AScreen) {
  KvAssert(Screen != nullptr);
  Screen->RegisterResource(this);
}

// On the main thread this does nothing. On any other thread it marks the texture as in use, so a
// release asked for meanwhile waits until this object goes.
TOffThreadTextureUse::TOffThreadTextureUse(TCustomTexture* Texture) : FTexture(IsMainThread() ? nullptr : Texture) {
  if (FTexture) FTexture->BeginUse();
}

TOffThreadTextureUse::~TOffThreadTextureUse() {
  if (FTexture) FTexture->EndUse();
}

void TCustomTexture::BeginUse() {
  // The count rises under the device lock, so code that holds the lock and has read 0 can release
  // the texture without a new use starting in between.
  TRendererGuard guard;
  OffThreadUses.fetch_add(1);
}

void TCustomTexture::EndUse() {
  // The last use ends: a release that waited for it is done now. The count
  // falls and the mark is read in the order the releasing side marks and
  // reads (ReleaseWhenUnused), so one of the two always sees the other.
  if (OffThreadUses.fetch_sub(1) != 1 || !ReleaseAfterUse.load()) return;
  TRendererGuard guard;
  // Tested again under the lock: a new use may have begun, or the other side may already have
  // released. The exchange lets just one side do it.
  if (OffThreadUses.load() == 0 && ReleaseAfterUse.exchange(false)) ReleaseTexture();
}

void TCustomTexture::ReleaseWhenUnused() {
  if (OffThreadUses.load() == 0) {
    ReleaseAfterUse = false;
    ReleaseTexture();
    return;
  }
  // Another thread fills the texture, sends its texels or writes into its
  // locked memory: the device texture goes as that use ends.
  ReleaseAfterUse = true;
  // The last use may have ended between the first test and the mark, in which case EndUse saw no
  // mark and did nothing. This second look catches that.
  if (OffThreadUses.load() == 0 && ReleaseAfterUse.exchange(false)) ReleaseTexture();
}

// Makes the device texture on first use and fills it when needed. The pointer stays owned by this
// object, so a caller that keeps it longer has to hold a reference, as Flush does. Null means an
// empty size, no ready renderer or a failed creation.
T3DTexture* TCustomTexture::GetTexture() {
  TOffThreadTextureUse use(this);
  if (!Texture && TextureSize.X > 0 && TextureSize.Y > 0) {
    // The slide loader makes textures too: its renderer stays while it does.
    TRendererGuard guard;
    if (!Screen || !Screen->IsReady()) return nullptr;
    T3DRenderer* r = Screen->Renderer.Get();
    const TTextureSize content{Size.X, Size.Y}, tex{TextureSize.X, TextureSize.Y};
    Texture = r->CreateTexture(Kind, content, tex, Mipmapping);
    // A render target the device has no memory for takes it from picture
    // textures. Only the UI thread evicts: it alone draws through them, and
    // it leaves alone the ones another thread is making. The walk holds the
    // list's lock until the end, so no texture leaves the list (nor lets go
    // of its device object) half-way.
    if (!Texture && r->LastResult == drOutOfVideoMemory && Kind >= 1 && Kind <= 3 && IsMainThread()) {
      TResourcesWalk walk(Screen);
      std::vector<TCustomTexture*> candidates;
      for (TRefObject* o : Screen->Resources)
        if (auto* t = dynamic_cast<TCustomTexture*>(o);
            t && (t->Kind == 0 || t->Kind == 4) && t->OffThreadUses.load() == 0)
          candidates.push_back(t);
      const int32_t n = int32_t(candidates.size());
      // Frees about half of the remaining candidates per round, latest registered first, and tries
      // again after each round. With 10 candidates the rounds release 9 to 5, then 4 to 2, then 1,
      // then 0, and they stop as soon as a creation succeeds.
      for (int32_t i = 1; !Texture && (int64_t(1) << (i - 1)) < n; ++i) {
        for (int32_t k = (n >> (i - 1)) - 1; k >= (n >> i); --k) candidates[size_t(k)]->ReleaseTexture();
        Texture = r->CreateTexture(Kind, content, tex, Mipmapping);
      }
    }
    if (Texture) Texture->Premultiplied = Premultiplied;
    Filled = false;
    // If the device side gives the texture up, this object drops its reference too, waiting for a
    // use on another thread to end.
    if (Texture) Texture->OnRelease = TSimple3DNotify::Of<&TCustomTexture::ReleaseWhenUnused>(this);
  }
  if (Texture && !Filled) UpdateTexture();
  return Texture.Get();
}

// A new size needs a new device texture, so the old one goes at once. A width of 100 gets a
// texture 128 wide and a ScaleU of 1/128, so the picture fills just part of the texture.
void TCustomTexture::SetSize(const TPoint& ASize) {
  if (ASize == Size) return;
  ReleaseTexture();
  Size = ASize;
  TextureSize.X = TextureSizeFor(Size.X, ScaleU);
  TextureSize.Y = TextureSizeFor(Size.Y, ScaleV);
}

void TCustomTexture::UpdateTexture() {
  if (Filled || !Texture) return;
  // Set before the filling starts, so that a GetTexture call made meanwhile gets the texture back
  // instead of filling it again. A failure below resets it, and the next GetTexture tries once
  // more.
  Filled = true;
  // These kinds have no texels to be filled in here; they count as filled straight away.
  if (Kind == 1 || Kind == 2 || Kind == 3 || Kind == 6) return;
  const int32_t levels = Texture->GetLevelCount();
  KvAssert(levels <= 16);
  // Every level stays locked until the end, because each one is computed from the texels of the
  // level above it.
  std::vector<Ref<TBitmap>> locked;
  Ref<TSysBitmapPrem> prem;
  for (int32_t i = 0; i < levels; ++i) {
    // The picture's part of the level, not the full texture: a 100 by 60 picture has 12 by 7
    // pixels in level 3. A side stops at 1.
    const TRect r{0, 0, std::max(Size.X >> i, 1), std::max(Size.Y >> i, 1)};
    Ref<TBitmap> bmp;
    if (!LockLevel(r, bmp, i)) {
      Filled = false;
      break;
    }
    locked.push_back(bmp);
    auto* sys = dynamic_cast<TSysBitmap*>(bmp.Get());
    if (!sys) {
      Filled = false;
      break;
    }
    if (i == 0) {
      if (Premultiplied) {
        KvAssert(sys->PixelFormat && sys->GetBytesPerPixel() == 4);
        // FillBitmap gets a premultiplied bitmap built on the rows of the locked one, so the type
        // of its argument tells it which form of alpha to write.
        prem = TSysBitmapPrem::Create(sys);
        FillBitmap(prem.Get());
      } else {
        FillBitmap(sys);
      }
    } else {
      auto* above = static_cast<TSysBitmap*>(locked[size_t(i - 1)].Get());
      HalveBitmap(above, sys);
    }
  }
  // Levels are unlocked in reverse order, including after a failure part of the way. Texture is
  // tested each time because it may have been released during the filling.
  for (size_t i = locked.size(); i-- > 0;)
    if (T3DSurface* s = Texture ? Texture->GetSurface(int32_t(i)) : nullptr) s->Unlock(locked[i]);
  prem = nullptr;
}

void TCustomTexture::ReleaseTexture() {
  Filled = false;
  if (Texture) {
    // Taken off first, so that letting the texture go does not call back into this object.
    Texture->OnRelease = nullptr;
    Texture = nullptr;
  }
}

void TCustomTexture::Commit() {
  // A use until the texels are sent: the device texture stays meanwhile.
  TOffThreadTextureUse use(this);
  // Texels the budget refused: the next GetTexture fills the texture again.
  if (T3DTexture* t = GetTexture(); t && !t->Update()) Filled = false;
}

void TCustomTexture::SetMipmapping(bool Value) {
  if (Value == Mipmapping) return;
  // A texture filled before mipmaps were ever asked for is dropped and made anew with the new
  // setting. Once they have been asked for, switching merely changes the flag that Flush hands to
  // the device texture.
  if (!MipsRequested && Filled) ReleaseTexture();
  MipsRequested = MipsRequested || Value;
  Mipmapping = Value;
}

// Changes how existing texels are read, not the texels themselves: nothing is filled again.
void TCustomTexture::SetPremultiplied(bool Value) {
  Premultiplied = Value;
  if (Texture) Texture->Premultiplied = Value;
}

void TCustomTexture::SetKind(uint8_t AKind) {
  ReleaseTexture();
  Kind = AKind;
}

// U and V are in picture pixels. In a picture 100 wide, held in a texture 128 wide, U 64 becomes
// 0.5.
void TCustomTexture::MapCoord(TVertexParams& Vertex, double U, double V, int32_t SetIndex) const {
  Vertex.TexCoords[SetIndex] = TFloatPoint{float(U * ScaleU), float(V * ScaleV)};
}

// Clips the rectangle to the level and locks what is left. It fails without a texture, without
// that level or when nothing remains; after a success the caller has to unlock the surface.
bool TCustomTexture::LockLevel(const TRect& Rect, Ref<TBitmap>& Bitmap, int32_t Level) {
  Bitmap = nullptr;
  if (!Texture) return false;
  T3DSurface* s = Texture->GetSurface(Level);
  if (!s) return false;
  const TTextureSize size = s->GetSize();
  const TRect r{std::max(Rect.Left, 0), std::max(Rect.Top, 0), std::min(Rect.Right, size.Width),
                std::min(Rect.Bottom, size.Height)};
  if (IsRectEmpty(r)) return false;
  Bitmap = s->Lock(&r, false);
  return bool(Bitmap);
}

void TCustomTexture::Dispose() {
  Unregister(Screen, this);
  ReleaseTexture();
  TRefObject::Dispose();
}

TCustomColoringTexture::TCustomColoringTexture(T3DScreen* AScreen) : Screen(AScreen) {
  KvAssert(Screen != nullptr);
  Screen->RegisterResource(this);
}

void TCustomColoringTexture::ReleaseTexture() {
  if (Texture) Texture->OnRelease = nullptr;
  Texture = nullptr;
}

void TCustomColoringTexture::Dispose() {
  Unregister(Screen, this);
  ReleaseTexture();
  TRefObject::Dispose();
}

TShader::TShader(T3DScreen* AScreen, const TByteString& ACode, uint8_t AKind)
    : Screen(AScreen), Code(ACode), Kind(AKind) {
  KvAssert(Screen != nullptr);
  // Without a ready renderer the shader stays empty until BeginDraw calls MakeShader.
  if (Screen->IsReady()) Shader = Screen->Renderer->CreatePixelShader(Code, Kind);
  Screen->RegisterResource(this);
}

void TShader::ReleaseShader() { Shader = nullptr; }

void TShader::MakeShader() {
  Shader = nullptr;
  if (Screen && Screen->IsReady()) Shader = Screen->Renderer->CreatePixelShader(Code, Kind);
}

void TShader::Dispose() {
  Unregister(Screen, this);
  ReleaseShader();
  TRefObject::Dispose();
}

Ref<TSysBitmapPrem> TSysBitmapPrem::Create(TSysBitmap* Source) {
  Ref<TSysBitmapPrem> b = New<TSysBitmapPrem>();
  b->SetRows(Source->Size(), pfA8r8g8b8, Source->Rows, Source->Pitch);
  return b;
}

// ---------------------------------------------------------------------------
// Triangle batches

TVertexBuffer::TVertexBuffer(T3DScreen* AScreen) : Screen(AScreen) {
  KvAssert(Screen != nullptr);
  Screen->RegisterResource(this);
}

// Also the list's OnRelease callback. Triangles still waiting are dropped, not drawn. Capacity is
// kept, so the next Begin makes a list of the same size.
void TVertexBuffer::ReleaseList() {
  if (List) List->OnRelease = nullptr;
  List = nullptr;
  Textures.clear();
  Vertices.clear();
  TextureCount = Limit = Count = 0;
}

// Sends what is waiting, then sets the triangle limit. The list is remade when it is missing or
// too small; Reset(32, 2) on a list for 1024 triangles just lowers the limit to 32. If the
// renderer is not ready, List stays null and AddTriangle ignores its input.
void TVertexBuffer::Reset(int32_t ALimit, int32_t TexCoordSets) {
  Flush();
  if (!List || Capacity < ALimit) {
    if (List) List->OnRelease = nullptr;
    List = nullptr;
    Capacity = Limit = ALimit;
    if (Screen && Screen->IsReady()) {
      List = Screen->Renderer->CreateVertexList(ALimit * 3, 1, TexCoordSets);
      if (List) List->OnRelease = TSimple3DNotify::Of<&TVertexBuffer::ReleaseList>(this);
    }
  } else {
    Limit = ALimit;
  }
}

// Starts a batch with its textures after sending the previous one. The texture pointers are
// borrowed and have to stay valid until the next Flush.
void TVertexBuffer::Begin(TCustomTexture* const* ATextures, int32_t ArrayLength, int32_t ACount) {
  if (!List) Reset(Capacity > 0 ? Capacity : 1024, ACount);
  else Flush();
  if (Limit == 0) Limit = Capacity;
  Vertices.resize(size_t(Capacity) * 3);
  KvAssert(ACount <= ArrayLength);
  Textures.assign(ATextures, ATextures + ACount);
  TextureCount = ACount;
}

void TVertexBuffer::AddTriangle(const T3DPoint& P0, const T3DPoint& P1, const T3DPoint& P2, const TFloatPoint* UV0,
                                const TFloatPoint* UV1, const TFloatPoint* UV2, int32_t UVLength, uint32_t C0,
                                uint32_t C1, uint32_t C2, int32_t N) {
  if (!Screen || !Screen->IsReady() || !List) return;
  KvAssert(N == UVLength);
  KvAssert(N <= 7);
  KvAssert(N <= TextureCount);
  if (Count >= Limit) {
    // Flush empties the texture list, so a full batch is restarted from a copy. Batches with two
    // or more textures may not be split this way and must fit within the limit.
    KvAssert(TextureCount < 2);
    std::vector<TCustomTexture*> keep = Textures;
    const int32_t n = TextureCount;
    Flush();
    Begin(keep.data(), n, n);
  }
  const T3DPoint* P[3] = {&P0, &P1, &P2};
  const TFloatPoint* UV[3] = {UV0, UV1, UV2};
  const uint32_t C[3] = {C0, C1, C2};
  for (int k = 0; k < 3; ++k) {
    TVertexParams& v = Vertices[size_t(Count) * 3 + size_t(k)];
    v = TVertexParams{};
    v.Position = *P[k];
    v.Diffuse = C[k];
    // Without textures the position doubles as the texture coordinate.
    if (N == 0) v.TexCoords[0] = TFloatPoint{P[k]->X, P[k]->Y};
    for (int32_t i = 0; i < N; ++i) Textures[size_t(i)]->MapCoord(v, UV[k][i].X, UV[k][i].Y, i);
  }
  ++Count;
}

// Draws the waiting triangles and empties the batch. The batch is emptied even when nothing can be
// drawn, so triangles queued for a lost renderer do not turn up later.
void TVertexBuffer::Flush() {
  if (List && Screen && Screen->IsReady() && Count > 0) {
    List->Upload(0, Vertices.data(), 0, Count * 3);
    List->SetDrawRange(0, Count, 3);
    // Held until drawn: a render target of the batch made here may take the
    // memory of a picture looked up before it.
    std::vector<Ref<T3DTexture>> held;
    std::vector<T3DTexture*> dev;
    bool prem = false;
    for (int32_t i = 0; i < TextureCount; ++i) {
      TCustomTexture* t = Textures[size_t(i)];
      T3DTexture* d = t->GetTexture();
      // A texture that cannot be made is left out, while the mode below still goes by the number
      // asked for.
      if (!d) continue;
      held.emplace_back(d);
      prem = prem || d->Premultiplied;
      d->SetAddressMode(1, 1);
      d->SetFilter(t->PointSampling ? 0 : 1);
      d->SetMipmapping(t->Mipmapping);
      d->SetMipLodBias(float(t->MipLodBias));
      dev.push_back(d);
    }
    int32_t mode;
    // One plain texture without Modulate gives mode 5, where the vertex colour contributes just
    // its alpha. Premultiplied textures or Modulate give mode 7, which multiplies by the full
    // vertex colour.
    if (TextureCount == 0) mode = 6;
    else if (prem || Modulate) mode = 7;
    else if (TextureCount == 1) mode = 5;
    else mode = 1;
    TShader* s = Screen->GetCompositingShader(mode, dev.data(), int32_t(dev.size()));
    Screen->Renderer->Draw(mode == 6 ? nullptr : dev.data(), mode == 6 ? 0 : int32_t(dev.size()), List.Get(),
                           s ? s->Shader.Get() : nullptr);
  }
  Textures.clear();
  std::fill(Vertices.begin(), Vertices.end(), TVertexParams{});
  TextureCount = Count = 0;
}

void TVertexBuffer::Dispose() {
  Unregister(Screen, this);
  ReleaseList();
  TRefObject::Dispose();
}

// ---------------------------------------------------------------------------
// The compositing programs

namespace {

const char* const kProgramHead =
    "#version 330 core\nuniform sampler2D s0;\nin vec2 t0;\nin vec4 v;\nout vec4 color;\n";
// Undoes premultiplication; alpha 0 gives black instead of a division by 0.
const char* const kStraighten = "vec3 straight(vec4 c) { return c.a > 0.0 ? c.rgb * (1.0 / c.a) : vec3(0.0); }\n";

// Indexed by slot - 1. The first three take premultiplied texels: they straighten, apply the
// vertex value and multiply by alpha again. In slot 1 the texel (0.5, 0, 0, 0.5) with white at
// alpha 0.5 straightens to red 1, gets alpha 0.25 and comes out as (0.25, 0, 0, 0.25). The next
// three write straight colour, and the last needs no texture.
const char* const kSlotBodies[7] = {
    "void main() { vec4 c = texture(s0, t0); c = vec4(straight(c), c.a) * v; color = vec4(c.rgb * c.a, c.a); }\n",
    "void main() { vec4 c = texture(s0, t0); c = vec4(straight(c), c.a * v.a); color = vec4(c.rgb * c.a, c.a); }\n",
    "void main() { vec4 c = texture(s0, t0); c = vec4(straight(c), c.a) * v; color = vec4(c.rgb * c.a, c.a); }\n",
    "void main() { color = texture(s0, t0) * v; }\n",
    "void main() { vec4 c = texture(s0, t0); color = vec4(c.rgb, c.a * v.a); }\n",
    "void main() { color = texture(s0, t0) * v; }\n",
    "void main() { color = v; }\n",
};

}  // namespace

TByteString CompositingProgram(int32_t Slot) {
  KvAssert(Slot >= 1 && Slot <= 7);
  std::string text;
  if (Slot == 7) {
    text = "glsl\n#version 330 core\nin vec2 t0;\nin vec4 v;\nout vec4 color;\n";
  } else {
    // Each program's alpha is the texture's alpha times the vertex alpha.
    // Appended in place: a temporary from operator+ moved into text draws
    // GCC 12's false reports of a copy past the temporary's bounds.
    text = "sampler s0 0\nopaque 0\nglsl\n";
    text += kProgramHead;
    if (Slot <= 3) text += kStraighten;
  }
  text += kSlotBodies[Slot - 1];
  // The text follows its own length, stored in four bytes with the lowest first: 300 is written as
  // 2C 01 00 00.
  std::vector<uint8_t> bytes(4 + text.size());
  const uint32_t n = uint32_t(text.size());
  for (int i = 0; i < 4; ++i) bytes[size_t(i)] = uint8_t(n >> (8 * i));
  std::memcpy(bytes.data() + 4, text.data(), text.size());
  return TByteString(std::move(bytes));
}

// ---------------------------------------------------------------------------
// Feathered quads

bool IsDegenerateCorner(const TFloatPoint& A, const TFloatPoint& B) {
  const double a2 = double(A.X) * A.X + double(A.Y) * A.Y;
  const double b2 = double(B.X) * B.X + double(B.Y) * B.Y;
  // An edge no longer than 0.1 has no dependable direction, and the division below needs both
  // lengths above zero.
  if (a2 <= 0.01 || b2 <= 0.01) return true;
  const double d = double(A.X) * B.X + double(A.Y) * B.Y;
  // The squared cosine of the angle between the edges. Above 0.99 they lie within about 6 degrees
  // of one line, whether they point the same way or opposite ways.
  return d * d / (a2 * b2) > 0.99;
}

namespace {

T3DPoint OnPlane(const TPlaneTransform3& P, const TFloatPoint& O2, double X, double Y) {
  // Coordinates count from O2, the 2D point that lands on the plane's Origin.
  const double u = X - O2.X, v = Y - O2.Y;
  return T3DPoint{float(P.Origin.X + P.AxisU.X * u + P.AxisV.X * v),
                  float(P.Origin.Y + P.AxisU.Y * u + P.AxisV.Y * v),
                  float(P.Origin.Z + P.AxisU.Z * u + P.AxisV.Z * v)};
}

T3DPoint Add(const T3DPoint& A, const T3DPoint& B) { return T3DPoint{A.X + B.X, A.Y + B.Y, A.Z + B.Z}; }
T3DPoint Sub(const T3DPoint& A, const T3DPoint& B) { return T3DPoint{A.X - B.X, A.Y - B.Y, A.Z - B.Z}; }

TFloatPoint Diff(const TFloatPoint& A, const TFloatPoint& B) { return TFloatPoint{A.X - B.X, A.Y - B.Y}; }

// The outward step of an edge vector: a quarter turn, then scaled so that
// its larger component has magnitude 1.
TFloatPoint OutwardStep(const TFloatPoint& E, bool Behind, double Scale) {
  // The edges run round the rectangle in one direction, so one quarter turn suits all four; seen
  // from the other face the turn reverses. With Behind set, the left edge (0, -100) turns to
  // (-100, 0) and scales to (-1, 0), a step to the left.
  TFloatPoint s = Behind ? TFloatPoint{E.Y, -E.X} : TFloatPoint{-E.Y, E.X};
  const float m = std::max(std::fabs(s.X), std::fabs(s.Y));
  if (m != 0) s = TFloatPoint{s.X / m, s.Y / m};
  return TFloatPoint{float(s.X * Scale), float(s.Y * Scale)};
}

T3DPoint Scaled(const TFloatPoint& S, double F) { return T3DPoint{float(S.X * F), float(S.Y * F), 0}; }

}  // namespace

// Lays out a 4 by 4 grid, numbered row by row, for a rectangle with soft edges. Points 5, 6, 9 and
// 10 are its corners; the other twelve lie about one output pixel outside. An edge that is
// switched off gets a zero step, so its outer points fall on the inner ones.
void T3DScreen::BuildEdgeGrid(TEdgeGrid& Grid, const TPlaneTransform3& Plane, const TFloatPoint& Origin2D,
                              const T3DPoint& Camera, const TFloatRect& Rect, uint8_t Edges) {
  const double t = CameraScale;
  T3DPoint* P = Grid.Points;
  P[5] = OnPlane(Plane, Origin2D, Rect.Left, Rect.Top);
  P[6] = OnPlane(Plane, Origin2D, Rect.Right, Rect.Top);
  P[9] = OnPlane(Plane, Origin2D, Rect.Left, Rect.Bottom);
  P[10] = OnPlane(Plane, Origin2D, Rect.Right, Rect.Bottom);
  const TFloatPoint s5 = ProjectPointToScreenPlane(P[5], Camera, t);
  const TFloatPoint s6 = ProjectPointToScreenPlane(P[6], Camera, t);
  const TFloatPoint s9 = ProjectPointToScreenPlane(P[9], Camera, t);
  const TFloatPoint s10 = ProjectPointToScreenPlane(P[10], Camera, t);
  const TFloatPoint eL = Diff(s5, s9), eT = Diff(s6, s5), eR = Diff(s10, s6), eB = Diff(s9, s10);
  // A rectangle seen nearly edge-on, or shrunk to nothing, would throw its fringe in wild
  // directions. It gets none: all steps become zero, and bands drawn later have no width.
  if (IsDegenerateCorner(eL, eT) || IsDegenerateCorner(eR, eT) || IsDegenerateCorner(eL, eB) ||
      IsDegenerateCorner(eR, eB))
    Edges = 0;
  const bool behind = IsPointBehindCamera(Plane, Camera);
  const TFloatPoint none{};
  const TFloatPoint left = Edges & EdgeLeft ? OutwardStep(eL, behind, InvScaleX) : none;
  const TFloatPoint top = Edges & EdgeTop ? OutwardStep(eT, behind, InvScaleY) : none;
  const TFloatPoint right = Edges & EdgeRight ? OutwardStep(eR, behind, InvScaleX) : none;
  const TFloatPoint bottom = Edges & EdgeBottom ? OutwardStep(eB, behind, InvScaleY) : none;
  // Perspective shrinks distant points, so the step grows by the same factor: a corner twice as
  // far from the camera as the screen plane gets 2, and its fringe keeps its width on screen.
  auto depth = [&](const T3DPoint& Q) { return Camera.Z != 0 ? 1 - Q.Z * t / Camera.Z : 1.0; };
  const double f5 = depth(P[5]), f6 = depth(P[6]), f9 = depth(P[9]), f10 = depth(P[10]);
  P[1] = Add(P[5], Scaled(top, f5));
  P[2] = Add(P[6], Scaled(top, f6));
  P[4] = Add(P[5], Scaled(left, f5));
  P[7] = Add(P[6], Scaled(right, f6));
  P[8] = Add(P[9], Scaled(left, f9));
  P[11] = Add(P[10], Scaled(right, f10));
  P[13] = Add(P[9], Scaled(bottom, f9));
  P[14] = Add(P[10], Scaled(bottom, f10));
  // The outer corners complete a parallelogram: with P5 at (10, 10), P1 at (10, 9) and P4 at (9,
  // 10), P0 becomes (9, 9).
  P[0] = Sub(Add(P[1], P[4]), P[5]);
  P[3] = Sub(Add(P[2], P[7]), P[6]);
  P[12] = Sub(Add(P[13], P[8]), P[9]);
  P[15] = Sub(Add(P[14], P[11]), P[10]);
  TFloatPoint* T = Grid.TexPoints;
  const TFloatPoint t5{Rect.Left, Rect.Top}, t6{Rect.Right, Rect.Top}, t9{Rect.Left, Rect.Bottom},
      t10{Rect.Right, Rect.Bottom};
  // Outer points share the texture coordinate of their nearest corner, so the fringe repeats the
  // picture's edge instead of reading beyond it.
  T[0] = T[1] = T[4] = T[5] = t5;
  T[2] = T[3] = T[7] = T[6] = t6;
  T[8] = T[12] = T[13] = T[9] = t9;
  T[11] = T[14] = T[15] = T[10] = t10;
}

// Draws the body and the wanted bands of a grid made by BuildEdgeGrid. C0 to C3 belong to the top
// left, top right, bottom left and bottom right corners.
void T3DScreen::DrawEdgeGrid(TCustomTexture* const* Textures, int32_t Count, const TEdgeGrid& Grid, uint32_t C0,
                             uint32_t C1, uint32_t C2, uint32_t C3, uint8_t Edges) {
  KvAssertMsg(Count == 0 || Count == 1 || Count == 3, "");
  TFloatPoint H[16];
  // The second and third textures are addressed at half the coordinates of the first: (64, 32)
  // becomes (32, 16).
  for (int k = 0; k < 16; ++k) H[k] = TFloatPoint{Grid.TexPoints[k].X * 0.5f, Grid.TexPoints[k].Y * 0.5f};
  uint32_t colour[16];
  for (int k = 0; k < 16; ++k) {
    const int row = k / 4, col = k % 4;
    const uint32_t c = row < 2 ? (col < 2 ? C0 : C1) : (col < 2 ? C2 : C3);
    const bool inner = k == 5 || k == 6 || k == 9 || k == 10;
    // Outer points keep the colour but lose the alpha, 0xFF336699 becoming 0x00336699, so each
    // band fades out across its width.
    colour[k] = inner ? c : (c & 0x00FFFFFFu);
  }
  VertexBuffer->Begin(Textures, Count, Count);
  // Set after Begin, because Begin may send an earlier batch and Flush reads this flag. For the
  // same reason the destructor below flushes before it clears the flag.
  VertexBuffer->Modulate = true;
  struct TFlushAtEnd {
    TVertexBuffer* B;
    ~TFlushAtEnd() {
      B->Flush();
      B->Modulate = false;
    }
  } flush{VertexBuffer};
  auto tri = [&](int a, int b, int c) {
    TFloatPoint uv[3][3];
    const int idx[3] = {a, b, c};
    for (int v = 0; v < 3; ++v) {
      uv[v][0] = Grid.TexPoints[idx[v]];
      uv[v][1] = uv[v][2] = H[idx[v]];
    }
    const bool tex = Count > 0;
    VertexBuffer->AddTriangle(Grid.Points[a], Grid.Points[b], Grid.Points[c], tex ? uv[0] : nullptr,
                              tex ? uv[1] : nullptr, tex ? uv[2] : nullptr, Count, colour[a], colour[b], colour[c],
                              Count);
  };
  auto quad = [&](int a, int b, int c, int d) {
    // Splits the quad along the diagonal from b to d.
    tri(a, b, d);
    tri(d, b, c);
  };
  const bool L = Edges & EdgeLeft, T = Edges & EdgeTop, R = Edges & EdgeRight, B = Edges & EdgeBottom;
  const int n = int(L) + int(T) + int(R) + int(B);
  if (n == 0) {
    quad(9, 5, 6, 10);
  } else if (n == 1) {
    if (L) {
      quad(8, 4, 5, 9);
      quad(9, 5, 6, 10);
    } else if (T) {
      quad(1, 2, 6, 5);
      quad(5, 6, 10, 9);
    } else if (R) {
      quad(7, 11, 10, 6);
      quad(6, 10, 9, 5);
    } else {
      quad(14, 13, 9, 10);
      quad(10, 9, 5, 6);
    }
  } else {
    // A corner patch is needed only where two neighbouring edges are both soft. With all four
    // edges there are eight bands and patches plus the body, 18 triangles, which fits the limit of
    // 32 that BeginDraw sets; a batch with three textures could not be split.
    if (L && T) quad(4, 0, 1, 5);
    if (T) quad(5, 1, 2, 6);
    if (R && T) quad(6, 2, 3, 7);
    if (L) quad(8, 4, 5, 9);
    tri(9, 5, 10);
    tri(10, 5, 6);
    if (R) quad(10, 6, 7, 11);
    if (L && B) quad(12, 8, 9, 13);
    if (B) quad(13, 9, 10, 14);
    if (R && B) quad(14, 10, 11, 15);
  }
}

// Rects[0] places the rectangle on the plane and also addresses the first texture; Rects[i]
// addresses texture i. One rectangle is therefore needed even when Count is 0. The colours go to
// bottom left, top left, bottom right and top right, unlike in DrawEdgeGrid.
void T3DScreen::DrawPlaneRect(TCustomTexture* const* Textures, int32_t Count, const T3DPoint& Origin,
                              const TFloatPoint& Origin2D, const T3DPoint& AxisU, const T3DPoint& AxisV,
                              const TFloatRect* Rects, uint32_t C0, uint32_t C1, uint32_t C2, uint32_t C3) {
  KvAssert(Count >= 0 && Count <= 7);
  TPlaneTransform3 plane;
  plane.Origin = Origin;
  plane.AxisU = AxisU;
  plane.AxisV = AxisV;
  const TFloatRect& r = Rects[0];
  const T3DPoint lb = OnPlane(plane, Origin2D, r.Left, r.Bottom), lt = OnPlane(plane, Origin2D, r.Left, r.Top);
  const T3DPoint rb = OnPlane(plane, Origin2D, r.Right, r.Bottom), rt = OnPlane(plane, Origin2D, r.Right, r.Top);
  TFloatPoint uvLB[7], uvLT[7], uvRB[7], uvRT[7];
  for (int32_t i = 0; i < Count; ++i) {
    const TFloatRect& q = Rects[i];
    uvLB[i] = TFloatPoint{q.Left, q.Bottom};
    uvLT[i] = TFloatPoint{q.Left, q.Top};
    uvRB[i] = TFloatPoint{q.Right, q.Bottom};
    uvRT[i] = TFloatPoint{q.Right, q.Top};
  }
  VertexBuffer->Begin(Textures, Count, Count);
  VertexBuffer->Modulate = true;
  struct TFlushAtEnd {
    TVertexBuffer* B;
    ~TFlushAtEnd() {
      B->Flush();
      B->Modulate = false;
    }
  } flush{VertexBuffer};
  const bool tex = Count > 0;
  VertexBuffer->AddTriangle(lb, lt, rb, tex ? uvLB : nullptr, tex ? uvLT : nullptr, tex ? uvRB : nullptr, Count, C0,
                            C1, C2, Count);
  VertexBuffer->AddTriangle(rb, lt, rt, tex ? uvRB : nullptr, tex ? uvLT : nullptr, tex ? uvRT : nullptr, Count, C2,
                            C1, C3, Count);
}

void T3DScreen::DrawTexturePlane(TCustomTexture* Texture, const T3DPoint& Origin, const TFloatPoint& Origin2D,
                                 const T3DPoint& AxisU, const T3DPoint& AxisV, const TFloatRect& SrcRect) {
  KvAssertMsg(Texture != nullptr, "");
  if (Texture->Opacity == 0) return;
  // White with the opacity as alpha, so the texture's colours stay unchanged: opacity 128 gives
  // 0x80FFFFFF.
  const uint32_t c = uint32_t(Texture->Opacity) << 24 | 0x00FFFFFFu;
  TCustomTexture* one[1] = {Texture};
  DrawPlaneRect(one, 1, Origin, Origin2D, AxisU, AxisV, &SrcRect, c, c, c, c);
}
