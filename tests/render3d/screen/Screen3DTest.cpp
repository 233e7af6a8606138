// The 3D screen: its listeners, frame pacing, the frame bracket, the view
// mapping, render targets, clearing, the resources made on it (textures,
// programs, batches) with their release and re-creation, the compositing
// programs and the render-target pool. The GL cases bind screens to
// offscreen devices and read the back buffer: without DISPLAY they skip,
// with one they fail when no OpenGL 3.3 core context can be made.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "foundation/app/kvApplication.h"
#include "foundation/app/kxScreen.h"
#include "foundation/app/winApplication.h"
#include "foundation/runtime/kxExceptions.h"
#include "foundation/threads/SysLock.h"
#include "foundation/threads/kvLockOrder.h"
#include "foundation/threads/kxThreads2.h"
#include "graphics/bitmaps/SysBitmap.h"
#include "graphics/bitmaps/kvPixelFormat.h"
#include "platform/d3d/osD3D9.h"
#include "platform/kernel/time/osTime.h"
#include "platform/window/osMonitors.h"
#include "render3d/d3d9/DXDev3D.h"
#include "render3d/screen/Dev3DApp2.h"
#include "render3d/screen/Dev3DRTPool.h"
#include "tests/common/DisplayCheck.h"
#include "tests/render3d/OffscreenGLFixture.h"

namespace {

// Records the events it hears, in order, into a shared list.
struct TEventLog {
  std::vector<int> Heard;  // listener tag × 10 + event id
};

struct TListener {
  TEventLog* Log;
  int Tag;
  void On(T3DScreen*, int32_t EventId, void*) { Log->Heard.push_back(Tag * 10 + EventId); }
};

Ref<TScreenEvent> Listen(T3DScreen* Screen, TListener* L) {
  Ref<TScreenEvent> e = New<TScreenEvent>(Screen);
  e->OnScreenEvent = TScreenEvent::TScreenEventProc::Of<&TListener::On>(L);
  return e;
}

// A texture whose picture is given pixel by pixel (0xAARRGGBB).
class TPictureTexture : public TCustomTexture {
  KV_CLASS(TPictureTexture)
  TPictureTexture(T3DScreen* Screen, int W, int H, std::vector<uint32_t> Pixels)
      : TCustomTexture(Screen), Pixels(std::move(Pixels)) {
    SetSize(TPoint{W, H});
  }
  std::vector<uint32_t> Pixels;
  int Fills = 0;
  TPixelFormat* LastFormat = nullptr;
  void FillBitmap(TSysBitmap* Bitmap) override {
    ++Fills;
    LastFormat = Bitmap->PixelFormat;
    for (int y = 0; y < Size.Y; ++y)
      std::memcpy(Bitmap->Rows[size_t(y)], &Pixels[size_t(y) * size_t(Size.X)], size_t(Size.X) * 4);
  }
};

Ref<TPictureTexture> Solid(T3DScreen* Screen, int W, int H, uint32_t Colour) {
  return New<TPictureTexture>(Screen, W, H, std::vector<uint32_t>(size_t(W) * size_t(H), Colour));
}

// ---------------------------------------------------------------------------
// Without a device

TEST(ScreenEvents, NewestFirstSkipsDisposedAndDetachOnScreenDisposal) {
  TEventLog log;
  TListener a{&log, 1}, b{&log, 2}, c{&log, 3};
  Ref<T3DScreen> screen = New<T3DScreen>();
  Ref<TScreenEvent> ea = Listen(screen.Get(), &a), eb = Listen(screen.Get(), &b), ec = Listen(screen.Get(), &c);
  EXPECT_EQ(screen->Events, ec.Get());
  eb = nullptr;  // the middle one leaves the chain
  EXPECT_EQ(ec->NextEvent, ea.Get());
  screen->ReleaseRenderer();  // event 1, also without a renderer
  EXPECT_EQ(log.Heard, (std::vector<int>{31, 11}));
  // The walk stops at a listener without a screen.
  ea->Screen = nullptr;
  log.Heard.clear();
  DispatchScreenEvent(ec.Get(), 7, nullptr);
  EXPECT_EQ(log.Heard, (std::vector<int>{37}));
  ea->Screen = screen.Get();
  screen = nullptr;  // detaches both
  EXPECT_EQ(ea->Screen, nullptr);
  EXPECT_EQ(ec->Screen, nullptr);
  EXPECT_EQ(ec->NextEvent, nullptr);
  ea = nullptr;  // touches no chain
  ec = nullptr;
}

uint32_t gTick = 0;
std::vector<os::DWORD> gSlept;
os::ULONGLONG FakeTick() { return gTick; }
void RecordSleep(os::DWORD ms) {
  gSlept.push_back(ms);
  gTick += 2;  // presenting and sleeping take time: LastPresent is read after
}

TEST(ScreenPacing, IntervalFromRefreshRateAndSleepBeforePresent) {
  const struct {
    int Rate;
    uint32_t Interval;
  } cases[] = {{0, 15}, {60, 15}, {75, 12}, {144, 5}, {1000, 1}};
  for (const auto& c : cases) {
    os::test::SetFakeMonitors({{{0, 0, 640, 480}, {0, 0, 640, 480}, c.Rate, 32}});
    DoneScreen();
    Ref<T3DScreen> screen = New<T3DScreen>();
    EXPECT_EQ(screen->PresentInterval, c.Interval) << c.Rate << " Hz";
  }
  os::test::ClearFakeMonitors();
  DoneScreen();

  Ref<T3DScreen> screen = New<T3DScreen>();
  screen->PresentInterval = 15;
  os::test::SetTickSource(&FakeTick);
  os::test::SetSleepHook(&RecordSleep);
  gSlept.clear();
  gTick = 1000;
  screen->LastPresent = SysTickMs();
  gTick += 5;
  EXPECT_FALSE(screen->Present(TRect{0, 0, 8, 8}));  // no renderer: a failure, paced all the same
  ASSERT_EQ(gSlept.size(), 1u);
  EXPECT_EQ(gSlept[0], 9u);
  EXPECT_EQ(screen->LastPresent, SysTickMs());
  // Late enough: no sleep.
  gTick += 15;
  gSlept.clear();
  screen->Present(TRect{0, 0, 8, 8});
  EXPECT_TRUE(gSlept.empty());
  os::test::SetSleepHook(nullptr);
  os::test::SetTickSource(nullptr);
}

TEST(ScreenFrame, NotReadyScreenAndAssertions) {
  Ref<T3DScreen> screen = New<T3DScreen>();
  EXPECT_THROW(screen->SetDrawDevice(nullptr), EAssertionFailed);
  EXPECT_THROW(screen->EndDraw(false), EAssertionFailed);
  screen->BeginDraw();
  screen->BeginDraw();
  EXPECT_TRUE(screen->EndDraw(false));  // inner
  EXPECT_FALSE(screen->EndDraw(false));  // outer, not ready
  EXPECT_EQ(screen->DrawNesting, 0);
  EXPECT_EQ(screen->FrameCount, 0);
  // A batch on a screen that is not ready queues nothing.
  TVertexBuffer* b = screen->VertexBuffer;
  b->Begin(nullptr, 0, 0);
  b->AddTriangle(T3DPoint{}, T3DPoint{1, 0, 0}, T3DPoint{0, 1, 0}, nullptr, nullptr, nullptr, 0, 0, 0, 0, 0);
  EXPECT_EQ(b->Count, 0);
  Ref<TPictureTexture> t = Solid(screen.Get(), 4, 4, 0xFF000000u);
  TCustomTexture* one[1] = {t.Get()};
  EXPECT_THROW(b->Begin(one, 1, 2), EAssertionFailed);
  EXPECT_THROW(New<TPictureTexture>(nullptr, 1, 1, std::vector<uint32_t>{0}), EAssertionFailed);
}

TEST(ScreenTextures, SizesScalesKindsAndMipRequests) {
  Ref<T3DScreen> screen = New<T3DScreen>();
  const struct {
    TPoint Size;
    TPoint TextureSize;
    double ScaleU, ScaleV;
  } cases[] = {{{100, 20}, {128, 32}, 1.0 / 128, 1.0 / 32},
               {{1, 1}, {32, 32}, 1.0 / 32, 1.0 / 32},
               {{0, 5}, {0, 32}, 0, 1.0 / 32},
               {{256, 255}, {256, 256}, 1.0 / 256, 1.0 / 256}};
  for (const auto& c : cases) {
    Ref<TPictureTexture> t = Solid(screen.Get(), 1, 1, 0);
    t->SetSize(c.Size);
    EXPECT_EQ(t->TextureSize, c.TextureSize) << c.Size.X << "x" << c.Size.Y;
    EXPECT_DOUBLE_EQ(t->ScaleU, c.ScaleU);
    EXPECT_DOUBLE_EQ(t->ScaleV, c.ScaleV);
    EXPECT_EQ(t->GetTexture(), nullptr);  // not ready (and (0, 5) has nothing to make)
    TVertexParams v{};
    t->MapCoord(v, 10, 4, 2);
    EXPECT_FLOAT_EQ(v.TexCoords[2].X, float(10 * c.ScaleU));
    EXPECT_FLOAT_EQ(v.TexCoords[2].Y, float(4 * c.ScaleV));
  }
  Ref<TPictureTexture> t = Solid(screen.Get(), 4, 4, 0);
  EXPECT_EQ(t->Opacity, 255);
  EXPECT_EQ(t->Kind, 0);
  t->SetMipmapping(true);
  EXPECT_TRUE(t->MipsRequested);
  t->SetMipmapping(false);
  EXPECT_TRUE(t->MipsRequested);
  EXPECT_FALSE(t->Mipmapping);
  // The screen's list holds its batch and the texture; disposal unregisters.
  EXPECT_EQ(screen->Resources.size(), 2u);
  t = nullptr;
  EXPECT_EQ(screen->Resources.size(), 1u);
}

TEST(ScreenTextures, ResourcesOutliveTheirScreen) {
  Ref<T3DScreen> screen = New<T3DScreen>();
  Ref<TPictureTexture> t = Solid(screen.Get(), 4, 4, 0);
  Ref<TShader> s = New<TShader>(screen.Get(), CompositingProgram(7), 0);
  EXPECT_EQ(s->Shader, nullptr);  // not ready: no device program yet
  Ref<TVertexBuffer> b = New<TVertexBuffer>(screen.Get());
  screen = nullptr;
  EXPECT_EQ(t->Screen, nullptr);
  EXPECT_EQ(s->Screen, nullptr);
  EXPECT_EQ(b->Screen, nullptr);
}

// Resources let go on another thread (the slide loader ends last and lets
// go of its slides' textures) while their screen goes: none reaches the
// screen once gone, nor half-way through going.
TEST(ScreenTextures, ResourcesGoingOnAnotherThreadWhileTheScreenGoes) {
  for (int round = 0; round < 1000; ++round) {
    Ref<T3DScreen> screen = New<T3DScreen>();
    std::vector<Ref<TPictureTexture>> textures;
    for (int i = 0; i < 8; ++i) textures.push_back(Solid(screen.Get(), 4, 4, 0));
    std::atomic<bool> go{false};
    std::thread other([&] {
      while (!go.load()) std::this_thread::yield();
      textures.clear();
    });
    go = true;
    screen = nullptr;
    other.join();
  }
}

// The device lock comes before a screen's list of resources: taking it
// while holding the list ends a debug build at once, whether or not another
// thread waits at that moment.
TEST(ScreenTextures, DeviceLockTakenWhileHoldingTheListEndsADebugBuild) {
  if (!kLockOrderChecked) GTEST_SKIP() << "the lock order is checked in debug builds";
  ASSERT_NE(DeviceLock.Handle, nullptr);
  Ref<T3DScreen> screen = New<T3DScreen>();
  {
    TRendererGuard device;  // in order
    TScopedLock list(screen->ResourcesLock);
    TRendererGuard again;  // held already
  }
  EXPECT_DEATH(
      {
        TScopedLock list(screen->ResourcesLock);
        TRendererGuard device;
      },
      "lock order: device lock taken while holding the screen resources lock");
}

TEST(ScreenPrograms, SlotsByModeAndPremultipliedFlag) {
  // The slot is found through the program's code.
  Ref<T3DScreen> screen = New<T3DScreen>();
  struct TFakeTexture : T3DTexture {
    T3DSurface* GetSurface(int32_t) override { return nullptr; }
    bool Update() override { return true; }
    int32_t GetLevelCount() override { return 1; }
    void SetAddressMode(uint8_t, uint8_t) override {}
    void GetAddressMode(uint8_t&, uint8_t&) override {}
    void SetFilter(uint8_t) override {}
    void GetFilter(uint8_t&) override {}
    void SetMipmapping(bool) override {}
    void SetMipLodBias(float) override {}
  };
  Ref<TFakeTexture> prem = New<TFakeTexture>(), straight = New<TFakeTexture>();
  prem->Premultiplied = true;
  T3DTexture* p[1] = {prem.Get()};
  T3DTexture* s[1] = {straight.Get()};
  const struct {
    int Mode;
    bool Prem;
    int Slot;
  } cases[] = {{7, true, 1}, {7, false, 4}, {5, true, 2}, {5, false, 5}, {1, true, 3}, {1, false, 6}, {6, false, 7}};
  for (const auto& c : cases) {
    TShader* sh = screen->GetCompositingShader(c.Mode, c.Prem ? p : s, 1);
    ASSERT_NE(sh, nullptr) << c.Mode;
    EXPECT_EQ(sh, screen->CompositingShaders[c.Slot - 1]) << c.Mode;
    EXPECT_TRUE(sh->Code == CompositingProgram(c.Slot));
    EXPECT_EQ(sh->Kind, c.Slot <= 3 ? 1 : 0);
    EXPECT_EQ(screen->GetCompositingShader(c.Mode, c.Prem ? p : s, 1), sh);  // cached
  }
  EXPECT_EQ(screen->GetCompositingShader(6, nullptr, 0), screen->CompositingShaders[6]);
  for (int mode : {0, 2, 3, 4, 8}) EXPECT_EQ(screen->GetCompositingShader(mode, s, 1), nullptr);
}

TEST(RenderTargetPool, SizesReuseAndRelease) {
  Ref<T3DScreen> screen = New<T3DScreen>();
  Ref<TRenderTargetManager> pool = New<TRenderTargetManager>(true, false, false);
  const struct {
    TPoint In, Out;
  } sizes[] = {{{1000, 600}, {1024, 1024}}, {{1000, 500}, {1024, 512}}, {{1024, 768}, {1024, 1024}}, {{0, 3}, {0, 4}}};
  for (const auto& c : sizes) {
    pool->SetSize(c.In);
    EXPECT_EQ(pool->Size, c.Out);
  }
  pool->SetSize(TPoint{100, 60});
  Ref<TRenderTargetTexture> t = pool->Acquire(screen.Get());
  ASSERT_TRUE(t);
  EXPECT_EQ(t->Pool, pool.Get());
  EXPECT_EQ(t->Size, (TPoint{128, 64}));
  EXPECT_EQ(t->Kind, 2);
  EXPECT_TRUE(t->Premultiplied);
  TRenderTargetTexture* first = t.Get();
  pool->Release(t.Get());
  EXPECT_EQ(t->Pool, nullptr);
  t = nullptr;
  pool->Release(nullptr);
  EXPECT_EQ(pool->Free.size(), 1u);
  t = pool->Acquire(screen.Get());
  EXPECT_EQ(t.Get(), first);  // last released first
  // Dropping a handed-out texture returns it to its pool.
  t = nullptr;
  ASSERT_EQ(pool->Free.size(), 1u);
  EXPECT_EQ(pool->Free[0], first);
  EXPECT_EQ(first->Screen, screen.Get());
  pool->SetSize(TPoint{120, 33});  // the same powers of two
  EXPECT_EQ(pool->Free.size(), 1u);
  pool->SetSize(TPoint{120, 65});
  EXPECT_TRUE(pool->Free.empty());
  // A texture of another size or flag asserts.
  Ref<TRenderTargetTexture> other = New<TRenderTargetTexture>(screen.Get(), TPoint{8, 8}, true, false, false);
  EXPECT_THROW(pool->Release(other.Get()), EAssertionFailed);
  Ref<TRenderTargetTexture> straight = New<TRenderTargetTexture>(screen.Get(), pool->Size, false, false, false);
  EXPECT_THROW(pool->Release(straight.Get()), EAssertionFailed);
  // Kinds by the flags.
  const struct {
    bool Prem, High, Alpha;
    int Kind;
  } kinds[] = {{true, true, true, 6}, {false, false, true, 1}, {true, false, true, 3}, {true, false, false, 2}};
  for (const auto& k : kinds)
    EXPECT_EQ(New<TRenderTargetTexture>(screen.Get(), TPoint{8, 8}, k.Prem, k.High, k.Alpha)->Kind, k.Kind);
}

// ---------------------------------------------------------------------------
// On offscreen devices

class ScreenGL : public OffscreenGLFixture {
 protected:
  os::d3d::test::CallRecording Recording;  // the cases count device calls
  // Draws the texture 1:1 at (X, Y) through the screen's batch.
  void DrawTexture(T3DScreen* s, TCustomTexture* t, float X, float Y, uint32_t Colour, bool Modulate = false) {
    const float w = float(t->Size.X), h = float(t->Size.Y);
    TCustomTexture* one[1] = {t};
    TVertexBuffer* b = s->VertexBuffer;
    b->Begin(one, 1, 1);
    b->Modulate = Modulate;
    const TFloatPoint uv0[1] = {{0, 0}}, uv1[1] = {{w, 0}}, uv2[1] = {{0, h}}, uv3[1] = {{w, h}};
    b->AddTriangle(T3DPoint{X, Y, 0}, T3DPoint{X + w, Y, 0}, T3DPoint{X, Y + h, 0}, uv0, uv1, uv2, 1, Colour, Colour,
                   Colour, 1);
    b->AddTriangle(T3DPoint{X + w, Y, 0}, T3DPoint{X + w, Y + h, 0}, T3DPoint{X, Y + h, 0}, uv1, uv3, uv2, 1, Colour,
                   Colour, Colour, 1);
    b->Flush();
    b->Modulate = false;
  }

  void Quad(T3DScreen* s, float x, float y, float w, float h, float z, uint32_t c) {
    s->DrawQuad(T3DPoint{x, y, z}, T3DPoint{x + w, y, z}, T3DPoint{x, y + h, z}, T3DPoint{x + w, y + h, z}, c, c, c, c);
  }

};

int Covered(const std::vector<uint32_t>& px, int w, int& minX, int& minY, int& maxX, int& maxY) {
  int n = 0;
  minX = minY = 1 << 30;
  maxX = maxY = -1;
  for (size_t i = 0; i < px.size(); ++i)
    if ((px[i] & 0xFFFFFF) != 0) {
      ++n;
      const int x = int(i) % w, y = int(i) / w;
      minX = std::min(minX, x), minY = std::min(minY, y), maxX = std::max(maxX, x), maxY = std::max(maxY, y);
    }
  return n;
}

TEST_F(ScreenGL, FrameBracketAndDeviceRectangle) {
  T3DScreen* s = MakeScreen(64, 48);
  ASSERT_TRUE(s->IsReady());
  EXPECT_EQ(s->DeviceRect, (TRect{0, 0, 64, 48}));
  TEventLog log;
  TListener l{&log, 1};
  Ref<TScreenEvent> e = Listen(s, &l);
  T3DRenderer* r = s->Renderer.Get();
  s->SetDrawDevice(Devices[0].Get());  // nothing changed
  EXPECT_EQ(s->Renderer.Get(), r);
  EXPECT_TRUE(log.Heard.empty());
  const size_t before = os::d3d::test::DeviceCalls(static_cast<T3DRenderer9*>(r)->Store->Device).size();
  s->BeginDraw();
  s->BeginDraw();
  EXPECT_TRUE(s->EndDraw(false));
  EXPECT_TRUE(s->EndDraw(false));
  const auto calls = os::d3d::test::DeviceCalls(static_cast<T3DRenderer9*>(r)->Store->Device);
  EXPECT_EQ(std::count(calls.begin() + long(before), calls.end(), "BeginScene"), 1);
  EXPECT_EQ(std::count(calls.begin() + long(before), calls.end(), "EndScene"), 1);
  EXPECT_EQ(s->FrameCount, 1);
  // A changed rectangle makes a new renderer and fires event 1 once.
  Devices[0]->SetSize(32, 32);
  s->SetDrawDevice(Devices[0].Get());
  EXPECT_EQ(log.Heard, (std::vector<int>{11}));
  EXPECT_EQ(s->DeviceRect, (TRect{0, 0, 32, 32}));
  EXPECT_TRUE(s->IsReady());
  // Disposing the draw device clears the screen's link through the messenger.
  Devices.clear();
  EXPECT_EQ(s->DrawDevice, nullptr);
  EXPECT_EQ(s->Messenger, nullptr);
}

TEST_F(ScreenGL, ViewMappingIsPixelExact) {
  const int W = 64, H = 48;
  T3DScreen* s = MakeScreen(W, H);
  ASSERT_TRUE(s->IsReady());
  int x0, y0, x1, y1;
  // A 1×1 quad at (10, 20), then with ViewOrigin (3, 4).
  for (const auto& o : {TFloatPoint{0, 0}, TFloatPoint{3, 4}}) {
    s->BeginDraw();
    s->Clear(0xFF000000u, true);
    TViewParams p;
    s->GetViewParams(p);
    p.ViewOrigin = o;
    s->SetViewParams(p);
    Quad(s, 10, 20, 1, 1, 0, 0xFFFFFFFFu);
    s->EndDraw(false);
    const auto px = ReadBack(s, W, H);
    EXPECT_EQ(Covered(px, W, x0, y0, x1, y1), 1);
    EXPECT_EQ(x0, 10 + int(o.X));
    EXPECT_EQ(y0, 20 + int(o.Y));
    s->ViewOrigin = TFloatPoint{};
  }
  // At depth S.y / tan(π/6) sizes halve.
  s->BeginDraw();
  s->Clear(0xFF000000u, true);
  Quad(s, 0, 0, 20, 20, float(H / CameraScale), 0xFFFFFFFFu);
  s->EndDraw(false);
  int n = Covered(ReadBack(s, W, H), W, x0, y0, x1, y1);
  EXPECT_NEAR(x1 - x0 + 1, 10, 1);
  EXPECT_NEAR(y1 - y0 + 1, 10, 1);
  EXPECT_NEAR(n, 100, 21);
  // A ViewRect twice the ViewSize doubles sizes.
  s->BeginDraw();
  s->Clear(0xFF000000u, true);
  TViewParams p;
  s->GetViewParams(p);
  p.ViewSize = TFloatPoint{W / 2.0f, H / 2.0f};
  s->SetViewParams(p);
  Quad(s, 20, 15, 5, 5, 0, 0xFFFFFFFFu);  // about the centre of the view
  s->EndDraw(false);
  n = Covered(ReadBack(s, W, H), W, x0, y0, x1, y1);
  EXPECT_EQ(x1 - x0 + 1, 10);
  EXPECT_EQ(y1 - y0 + 1, 10);
}

TEST_F(ScreenGL, ClearFillRectAndRenderTargets) {
  const int W = 40, H = 30;
  T3DScreen* s = MakeScreen(W, H);
  ASSERT_TRUE(s->IsReady());
  s->BeginDraw();
  s->Clear(0xFF102030u, false);
  s->FillRect(0xFF405060u, TRect{5, 6, 7, 9});
  s->EndDraw(false);
  auto px = ReadBack(s, W, H);
  int filled = 0;
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      const bool in = x >= 5 && x < 7 && y >= 6 && y < 9;
      EXPECT_EQ(px[size_t(y * W + x)] & 0xFFFFFF, in ? 0x405060u : 0x102030u) << x << "," << y;
      filled += in;
    }
  EXPECT_EQ(filled, 6);

  Ref<TRenderTargetManager> pool = New<TRenderTargetManager>(true, false, false);
  pool->SetSize(TPoint{16, 16});
  Ref<TRenderTargetTexture> rt = pool->Acquire(s);
  ASSERT_NE(rt->Texture, nullptr);
  s->BeginDraw();
  s->SetRenderTarget(rt->Texture.Get(), 7, 9);
  EXPECT_EQ(s->TargetOrigin, (TPoint{7, 9}));
  EXPECT_EQ(s->Viewport, (TRect{0, 0, 32, 32}));  // the device texture is at least 32 a side
  TRect out;
  s->GetOutputRect(out);
  EXPECT_EQ(out, (TRect{7, 9, 39, 41}));
  EXPECT_EQ(s->TargetStack.size(), 2u);
  s->SetRenderTarget(nullptr, 0, 0);
  s->SetRenderTarget(nullptr, 0, 0);  // only the base left: it stays selected
  EXPECT_EQ(s->TargetStack.size(), 1u);
  EXPECT_EQ(s->TargetOrigin, (TPoint{0, 0}));
  EXPECT_EQ(s->Renderer->GetRenderTarget(), s->TargetStack[0]->Surface.Get());
  EXPECT_EQ(s->Viewport, (TRect{0, 0, W, H}));
  s->EndDraw(false);
  pool->Release(rt.Get());
}

TEST_F(ScreenGL, TexturesFillPlaceAndComposite) {
  const int W = 128, H = 64;
  T3DScreen* s = MakeScreen(W, H);
  ASSERT_TRUE(s->IsReady());
  // A 100×20 picture, one colour per pixel, drawn 1:1.
  std::vector<uint32_t> pic(100 * 20);
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 100; ++x) pic[size_t(y * 100 + x)] = 0xFF000000u | uint32_t(x * 2) << 16 | uint32_t(y * 10) << 8 | 77;
  Ref<TPictureTexture> t = New<TPictureTexture>(s, 100, 20, pic);
  t->PointSampling = true;
  s->BeginDraw();
  s->Clear(0xFF000000u, false);
  DrawTexture(s, t.Get(), 5, 7, 0xFFFFFFFFu);
  s->EndDraw(false);
  auto px = ReadBack(s, W, H);
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 100; ++x) ASSERT_EQ(px[size_t((y + 7) * W + x + 5)], pic[size_t(y * 100 + x)]) << x << "," << y;
  EXPECT_EQ(t->Fills, 1);
  EXPECT_EQ(t->LastFormat, pfA8R8G8B8);

  // One straight texture, no Modulate: slot 5, vertex alpha only.
  Ref<TPictureTexture> solid = Solid(s, 8, 8, 0xFFC86432u);  // (200, 100, 50, 255)
  s->BeginDraw();
  s->Clear(0xFF000000u, false);
  DrawTexture(s, solid.Get(), 0, 0, 0x80000000u);
  s->EndDraw(false);
  px = ReadBack(s, W, H);
  EXPECT_NEAR(int(px[0] >> 16 & 255), 100, 1);
  EXPECT_NEAR(int(px[0] >> 8 & 255), 50, 1);
  EXPECT_NEAR(int(px[0] & 255), 25, 1);
  EXPECT_EQ(s->CompositingShaders[4]->Shader->DrawFlags, 5);

  // A premultiplied texture always composites with mode 7 (slot 1), also
  // one of alpha 0 (black, never NaN).
  Ref<TPictureTexture> prem = Solid(s, 8, 8, 0x80402010u);
  prem->SetPremultiplied(true);
  Ref<TPictureTexture> clear = Solid(s, 8, 8, 0x00000000u);
  clear->SetPremultiplied(true);
  s->BeginDraw();
  s->Clear(0xFF000000u, false);
  DrawTexture(s, prem.Get(), 0, 0, 0xFFFFFFFFu);
  DrawTexture(s, clear.Get(), 16, 0, 0xFFFFFFFFu);
  s->EndDraw(false);
  px = ReadBack(s, W, H);
  EXPECT_NEAR(int(px[0] >> 16 & 255), 0x40, 1);
  EXPECT_NEAR(int(px[0] >> 8 & 255), 0x20, 1);
  EXPECT_NEAR(int(px[0] & 255), 0x10, 1);
  EXPECT_EQ(px[16] & 0xFFFFFF, 0u);
  EXPECT_EQ(prem->LastFormat, pfA8r8g8b8);
  ASSERT_NE(s->CompositingShaders[0], nullptr);
  EXPECT_EQ(s->CompositingShaders[0]->Shader->DrawFlags, 7);

  // Straight texture with Modulate: slot 4, texture × colour.
  s->BeginDraw();
  s->Clear(0xFF000000u, false);
  DrawTexture(s, solid.Get(), 0, 0, 0xFF808080u, true);
  s->EndDraw(false);
  px = ReadBack(s, W, H);
  EXPECT_NEAR(int(px[0] >> 16 & 255), 100, 1);
  EXPECT_NEAR(int(px[0] >> 8 & 255), 50, 1);
  EXPECT_NEAR(int(px[0] & 255), 25, 1);
}

TEST_F(ScreenGL, BatchLimitsAndAssertions) {
  T3DScreen* s = MakeScreen(32, 32);
  ASSERT_TRUE(s->IsReady());
  Ref<TPictureTexture> a = Solid(s, 4, 4, 0xFFFFFFFFu), b = Solid(s, 4, 4, 0xFFFFFFFFu);
  s->BeginDraw();
  TVertexBuffer* vb = s->VertexBuffer;
  EXPECT_EQ(vb->Limit, 32);
  // Untextured: set 0 carries the vertex's own position.
  vb->Begin(nullptr, 0, 0);
  vb->AddTriangle(T3DPoint{1, 2, 0}, T3DPoint{3, 4, 0}, T3DPoint{5, 6, 0}, nullptr, nullptr, nullptr, 0, 0, 0, 0, 0);
  EXPECT_FLOAT_EQ(vb->Vertices[1].TexCoords[0].X, 3);
  EXPECT_FLOAT_EQ(vb->Vertices[1].TexCoords[0].Y, 4);
  vb->Flush();
  EXPECT_EQ(s->CompositingShaders[6]->Shader->DrawFlags, 6);
  // The 33rd triangle of a one-texture batch flushes 32 and goes on.
  TCustomTexture* one[1] = {a.Get()};
  const TFloatPoint uv[1] = {{0, 0}};
  vb->Begin(one, 1, 1);
  for (int i = 0; i < 33; ++i)
    vb->AddTriangle(T3DPoint{}, T3DPoint{1, 0, 0}, T3DPoint{0, 1, 0}, uv, uv, uv, 1, 0, 0, 0, 1);
  EXPECT_EQ(vb->Count, 1);
  EXPECT_EQ(vb->TextureCount, 1);
  EXPECT_THROW(vb->AddTriangle(T3DPoint{}, T3DPoint{}, T3DPoint{}, uv, uv, uv, 1, 0, 0, 0, 2), EAssertionFailed);
  EXPECT_THROW(vb->AddTriangle(T3DPoint{}, T3DPoint{}, T3DPoint{}, uv, uv, uv, 2, 0, 0, 0, 1), EAssertionFailed);
  vb->Flush();
  // A full batch of two textures asserts.
  TCustomTexture* two[2] = {a.Get(), b.Get()};
  const TFloatPoint uv2[2] = {{0, 0}, {0, 0}};
  vb->Begin(two, 2, 2);
  for (int i = 0; i < 32; ++i)
    vb->AddTriangle(T3DPoint{}, T3DPoint{}, T3DPoint{}, uv2, uv2, uv2, 2, 0, 0, 0, 2);
  EXPECT_THROW(vb->AddTriangle(T3DPoint{}, T3DPoint{}, T3DPoint{}, uv2, uv2, uv2, 2, 0, 0, 0, 2), EAssertionFailed);
  vb->Flush();
  s->EndDraw(false);
}

TEST_F(ScreenGL, MipLevelsAndMipmappingRequests) {
  T3DScreen* s = MakeScreen(32, 32);
  ASSERT_TRUE(s->IsReady());
  for (int n : {256, 255}) {
    std::vector<uint32_t> pic(size_t(n) * n);
    for (int y = 0; y < n; ++y)
      for (int x = 0; x < n; ++x) pic[size_t(y * n + x)] = 0xFF000000u | uint32_t((x * 7 + y * 3) & 255) << 8 | uint32_t(x & 255);
    Ref<TPictureTexture> t = New<TPictureTexture>(s, n, n, pic);
    t->SetMipmapping(true);
    T3DTexture* d = t->GetTexture();
    ASSERT_NE(d, nullptr);
    ASSERT_GT(d->GetLevelCount(), 1);
    // Level 1 as the reduction of level 0 computes it.
    Ref<TSysBitmap> l0 = CreateSysBitmap(n, n, pfA8R8G8B8), want = CreateSysBitmap(n / 2, n / 2, pfA8R8G8B8);
    for (int y = 0; y < n; ++y) std::memcpy(l0->Rows[size_t(y)], &pic[size_t(y) * n], size_t(n) * 4);
    HalveBitmap(l0.Get(), want.Get());
    Ref<TBitmap> got;
    ASSERT_TRUE(t->LockLevel(TRect{0, 0, n / 2, n / 2}, got, 1));
    auto* sys = dynamic_cast<TSysBitmap*>(got.Get());
    ASSERT_NE(sys, nullptr);
    for (int y = 0; y < n / 2; ++y)
      ASSERT_EQ(std::memcmp(sys->Rows[size_t(y)], want->Rows[size_t(y)], size_t(n / 2) * 4), 0) << n << " row " << y;
    if (n == 256) {  // the exact 2×2 mean
      const uint8_t* p = l0->Rows[0];
      const uint8_t* q = l0->Rows[1];
      EXPECT_EQ(sys->Rows[0][0], uint8_t((p[0] + p[4] + q[0] + q[4]) >> 2));
    }
    d->GetSurface(1)->Unlock(got);
  }
  // Mipmapping switched on for a filled texture that never had levels.
  Ref<TPictureTexture> t = Solid(s, 64, 64, 0xFF00FF00u);
  T3DTexture* before = t->GetTexture();
  ASSERT_NE(before, nullptr);
  EXPECT_EQ(before->GetLevelCount(), 1);
  t->SetMipmapping(true);
  EXPECT_EQ(t->Texture, nullptr);
  ASSERT_NE(t->GetTexture(), nullptr);
  EXPECT_GT(t->Texture->GetLevelCount(), 1);
  t->SetMipmapping(false);
  t->SetMipmapping(true);
  EXPECT_NE(t->Texture, nullptr);
}

TEST_F(ScreenGL, RenderTargetEvictionReleasesNewerHalvesFirst) {
  T3DScreen* s = MakeScreen(32, 32);
  ASSERT_TRUE(s->IsReady());
  std::vector<Ref<TPictureTexture>> candidates;
  for (int i = 0; i < 8; ++i) {
    candidates.push_back(Solid(s, 8, 8, 0xFF000000u));
    ASSERT_NE(candidates.back()->GetTexture(), nullptr);
  }
  // Three refusals: 7..4 go, then 3 and 2, then 1, and the fourth try works.
  os::d3d::test::InjectResult("CreateTexture", os::D3DERR_OUTOFVIDEOMEMORY, 3);
  Ref<TRenderTargetTexture> rt = New<TRenderTargetTexture>(s, TPoint{16, 16}, true, false, false);
  EXPECT_NE(rt->GetTexture(), nullptr);
  EXPECT_NE(candidates[0]->Texture, nullptr);
  for (int i = 1; i < 8; ++i) EXPECT_EQ(candidates[size_t(i)]->Texture, nullptr) << i;
  for (auto& c : candidates) EXPECT_EQ(c->Screen, s);  // released, not freed
  // Two refusals stop after the second step: candidate 1 stays.
  for (auto& c : candidates) ASSERT_NE(c->GetTexture(), nullptr);
  rt->ReleaseTexture();
  os::d3d::test::InjectResult("CreateTexture", os::D3DERR_OUTOFVIDEOMEMORY, 2);
  EXPECT_NE(rt->GetTexture(), nullptr);
  EXPECT_NE(candidates[1]->Texture, nullptr);
  EXPECT_EQ(candidates[2]->Texture, nullptr);
}

// A batch whose render target is made as it is drawn may take memory from a
// picture of the same batch: the picture's device texture, already looked up
// for the draw, stays alive until the draw is done.
TEST_F(ScreenGL, ABatchKeepsItsTexturesWhileAnotherOfItsTexturesEvicts) {
  T3DScreen* s = MakeScreen(32, 32);
  ASSERT_TRUE(s->IsReady());
  Ref<TPictureTexture> older = Solid(s, 8, 8, 0xFF0000FFu), picture = Solid(s, 8, 8, 0xFF00FF00u);
  ASSERT_NE(older->GetTexture(), nullptr);
  ASSERT_NE(picture->GetTexture(), nullptr);
  Ref<TRenderTargetTexture> rt = New<TRenderTargetTexture>(s, TPoint{8, 8}, true, false, false);
  s->BeginDraw();
  TVertexBuffer* vb = s->VertexBuffer;
  TCustomTexture* two[2] = {picture.Get(), rt.Get()};
  const TFloatPoint uv0[2] = {{0, 0}, {0, 0}}, uv1[2] = {{8, 0}, {8, 0}}, uv2[2] = {{0, 8}, {0, 8}};
  vb->Begin(two, 2, 2);
  vb->AddTriangle(T3DPoint{0, 0, 0}, T3DPoint{8, 0, 0}, T3DPoint{0, 8, 0}, uv0, uv1, uv2, 2, 0xFFFFFFFFu, 0xFFFFFFFFu,
                  0xFFFFFFFFu, 2);
  os::d3d::test::InjectResult("CreateTexture", os::D3DERR_OUTOFVIDEOMEMORY, 1);
  vb->Flush();
  s->EndDraw(false);
  EXPECT_NE(rt->Texture, nullptr);
  EXPECT_EQ(picture->Texture, nullptr);  // the newer picture gave its memory
  EXPECT_NE(older->Texture, nullptr);
}

// A picture texture that can hold its filling thread inside FillBitmap
// until told to go on.
class TGatedTexture : public TPictureTexture {
  KV_CLASS(TGatedTexture)
  using TPictureTexture::TPictureTexture;
  std::atomic<bool> Gated{false}, Inside{false}, Go{false};
  void FillBitmap(TSysBitmap* Bitmap) override {
    if (Gated.load()) {
      Inside = true;
      while (!Go.load()) std::this_thread::yield();
    }
    TPictureTexture::FillBitmap(Bitmap);
  }
};

// Only the UI thread takes memory from picture textures for a render
// target, and never from a texture another thread is making: off the UI
// thread the target stays unmade, and on it the texture being filled keeps
// its device object.
TEST_F(ScreenGL, RenderTargetEvictionOnlyOnTheUIThreadAndNotFromTexturesBeingMade) {
  T3DScreen* s = MakeScreen(32, 32);
  ASSERT_TRUE(s->IsReady());
  std::vector<Ref<TGatedTexture>> candidates;
  for (int i = 0; i < 8; ++i) {
    candidates.push_back(New<TGatedTexture>(s, 8, 8, std::vector<uint32_t>(64, 0xFF000000u)));
    ASSERT_NE(candidates.back()->GetTexture(), nullptr);
  }
  Ref<TRenderTargetTexture> rt = New<TRenderTargetTexture>(s, TPoint{16, 16}, true, false, false);
  rt->ReleaseTexture();
  os::d3d::test::InjectResult("CreateTexture", os::D3DERR_OUTOFVIDEOMEMORY, 1);
  std::thread([&] { EXPECT_EQ(rt->GetTexture(), nullptr); }).join();
  for (int i = 0; i < 8; ++i) EXPECT_NE(candidates[size_t(i)]->Texture, nullptr) << i;

  // The newest picture is being made on a worker: the eviction passes it
  // over and releases the newer half of the others (6..3).
  TGatedTexture* busy = candidates[7].Get();
  busy->ReleaseTexture();
  busy->Gated = true;
  std::thread worker([&] { busy->GetTexture(); });
  while (!busy->Inside.load()) std::this_thread::yield();
  os::d3d::test::InjectResult("CreateTexture", os::D3DERR_OUTOFVIDEOMEMORY, 1);
  EXPECT_NE(rt->GetTexture(), nullptr);
  EXPECT_NE(busy->Texture, nullptr);
  busy->Go = true;
  worker.join();
  EXPECT_NE(busy->Texture, nullptr);
  EXPECT_TRUE(busy->Filled);
  for (int i = 0; i < 3; ++i) EXPECT_NE(candidates[size_t(i)]->Texture, nullptr) << i;
  for (int i = 3; i < 7; ++i) EXPECT_EQ(candidates[size_t(i)]->Texture, nullptr) << i;
}

// Textures made and let go on a worker (the slide loader) while the UI
// thread releases the screen's resources (exclusive mode, a device or size
// change): each side takes the device lock before the screen's list, so
// neither waits for the other in a circle, and no texture is released by
// both at once.
TEST_F(ScreenGL, TexturesFreedOnAWorkerWhileTheScreenReleasesItsResources) {
  T3DScreen* s = MakeScreen(32, 32);
  ASSERT_TRUE(s->IsReady());
  Ref<TPictureTexture> own = Solid(s, 4, 4, 0xFF00FF00u);
  const size_t registered = s->Resources.size();
  for (int round = 0; round < 100; ++round) {
    std::vector<Ref<TPictureTexture>> textures;
    for (int i = 0; i < 8; ++i) textures.push_back(Solid(s, 4, 4, 0xFF000000u));
    ASSERT_NE(own->GetTexture(), nullptr);
    std::atomic<bool> go{false};
    std::thread worker([&] {
      for (auto& t : textures) t->GetTexture();
      go = true;
      textures.clear();
    });
    while (!go.load()) std::this_thread::yield();
    s->ReleaseResources();
    worker.join();
    EXPECT_EQ(own->Texture, nullptr);
  }
  EXPECT_EQ(s->Resources.size(), registered);
}

// A picture texture whose Commit can be held on its thread between the
// look-up of its device texture and the sending of its texels.
class THeldCommitTexture : public TPictureTexture {
  KV_CLASS(THeldCommitTexture)
  using TPictureTexture::TPictureTexture;
  std::atomic<bool> Hold{false}, Inside{false}, Go{false};
  T3DTexture* GetTexture() override {
    T3DTexture* t = TPictureTexture::GetTexture();
    if (Hold.exchange(false)) {
      Inside = true;
      while (!Go.load()) std::this_thread::yield();
    }
    return t;
  }
};

// A worker sending a texture's texels (Commit: the texture looked up, then
// updated) while the UI thread takes memory for a render target or the
// screen releases its resources: the device texture stays until the worker
// is done with it (the release then happens as its use ends), never freed
// under it.
TEST_F(ScreenGL, ATextureAWorkerSendsStaysUntilItsUseEnds) {
  T3DScreen* s = MakeScreen(32, 32);
  ASSERT_TRUE(s->IsReady());
  for (bool release : {false, true}) {
    SCOPED_TRACE(release ? "the screen releases its resources" : "a render target evicts");
    std::vector<Ref<THeldCommitTexture>> textures;
    for (int i = 0; i < 8; ++i) {
      textures.push_back(New<THeldCommitTexture>(s, 8, 8, std::vector<uint32_t>(64, 0xFF00FF00u)));
      ASSERT_NE(textures.back()->GetTexture(), nullptr);
    }
    // The newest, the first an eviction takes, is filled again and sent.
    THeldCommitTexture* busy = textures.back().Get();
    busy->Filled = false;
    busy->Hold = true;
    std::thread worker([&] { busy->Commit(); });
    while (!busy->Inside.load()) std::this_thread::yield();
    Ref<TRenderTargetTexture> rt = New<TRenderTargetTexture>(s, TPoint{16, 16}, true, false, false);
    if (release) {
      s->ReleaseResources();
    } else {
      rt->ReleaseTexture();
      os::d3d::test::InjectResult("CreateTexture", os::D3DERR_OUTOFVIDEOMEMORY, 1);
      EXPECT_NE(rt->GetTexture(), nullptr);
      EXPECT_EQ(textures[6]->Texture, nullptr) << "the next newest gave its memory";
    }
    EXPECT_NE(busy->Texture, nullptr) << "kept while the worker sends its texels";
    busy->Go = true;
    worker.join();
    EXPECT_EQ(busy->OffThreadUses.load(), 0);
    if (release)
      EXPECT_EQ(busy->Texture, nullptr) << "released as the worker's use ended";
    else
      EXPECT_TRUE(busy->Filled);
  }
}

TEST_F(ScreenGL, DeviceLossRecoveryRemakesEverything) {
  const int W = 32, H = 32;
  T3DScreen* s = MakeScreen(W, H);
  ASSERT_TRUE(s->IsReady());
  TEventLog log;
  TListener l{&log, 1};
  Ref<TScreenEvent> e = Listen(s, &l);
  std::vector<uint32_t> pic(16 * 16);
  for (size_t i = 0; i < pic.size(); ++i) pic[i] = 0xFF000000u | uint32_t(i * 97 % 256) << 16 | uint32_t(i % 16 * 16);
  Ref<TPictureTexture> t = New<TPictureTexture>(s, 16, 16, pic);
  t->PointSampling = true;
  Ref<TShader> own = New<TShader>(s, CompositingProgram(7), 0);
  ASSERT_NE(own->Shader, nullptr);
  auto frame = [&] {
    s->BeginDraw();
    s->Clear(0xFF000000u, false);
    DrawTexture(s, t.Get(), 3, 5, 0xFFFFFFFFu);
    s->EndDraw(false);
    return ReadBack(s, W, H);
  };
  const auto first = frame();
  EXPECT_EQ(first[size_t(5 * W + 3)], pic[0]);
  EXPECT_EQ(t->Fills, 1);
  TDrawOperator* oldProgram = own->Shader.Get();
  os::IDirect3DDevice9Ex* device = static_cast<T3DRenderer9*>(s->Renderer.Get())->Store->Device;
  device->AddRef();
  os::d3d::test::LoseDevice(device);
  s->BeginDraw();
  EXPECT_FALSE(s->EndDraw(true));
  EXPECT_EQ(log.Heard, (std::vector<int>{11}));
  EXPECT_FALSE(s->IsReady());
  EXPECT_EQ(t->Texture, nullptr);
  EXPECT_EQ(s->VertexBuffer->List, nullptr);
  os::d3d::test::RestoreDevice(device);
  device->Release();
  const auto second = frame();
  EXPECT_TRUE(s->IsReady());
  EXPECT_NE(own->Shader, nullptr);
  EXPECT_NE(own->Shader.Get(), oldProgram);
  EXPECT_EQ(t->Fills, 2);
  EXPECT_EQ(second, first);

  // A device change releases every resource of the screen.
  ASSERT_NE(t->GetTexture(), nullptr);
  Ref<TRendererDevice> other = Engine->AllocOffscreenDevice(W, H);
  s->SetDrawDevice(other.Get());
  EXPECT_EQ(t->Texture, nullptr);
  EXPECT_EQ(own->Shader, nullptr);
  EXPECT_EQ(s->VertexBuffer->List, nullptr);
  EXPECT_EQ(Devices[0]->FindAttachment<TDeviceKilledMessenger>(), nullptr);
  EXPECT_EQ(other->FindAttachment<TDeviceKilledMessenger>(), s->Messenger);
  Devices.push_back(other);
}

TEST_F(ScreenGL, SevenProgramsAgainstTheirFormulas) {
  const int W = 64, H = 64;
  T3DScreen* s = MakeScreen(W, H);
  ASSERT_TRUE(s->IsReady());
  struct TCase {
    int Mode;
    bool Prem;
    uint32_t Texel;  // as stored (premultiplied for Prem)
    uint32_t Colour;
  } cases[] = {
      {7, true, 0x80402010u, 0xFF808080u}, {7, true, 0x00000000u, 0xFFFFFFFFu}, {5, true, 0x80402010u, 0x80FFFFFFu},
      {1, true, 0xC0603018u, 0xFF40C0FFu}, {7, false, 0xFFC86432u, 0xFF808080u}, {5, false, 0xFFC86432u, 0x80000000u},
      {1, false, 0x80C86432u, 0xC0FF8040u}, {6, false, 0, 0xC0FF8040u}};
  s->BeginDraw();  // the first ready frame re-makes every program: get it behind us
  s->EndDraw(false);
  auto ch = [](uint32_t c, int shift) { return double(c >> shift & 255) / 255.0; };
  for (const TCase& c : cases) {
    // The expected colour over black: kind 1 programs blend premultiplied,
    // kind 0 ones straight.
    double t[4], v[4], r[4];
    for (int i = 0; i < 4; ++i) {
      const int shift = i == 3 ? 24 : 16 - 8 * i;
      t[i] = ch(c.Texel, shift);
      v[i] = ch(c.Colour, shift);
    }
    if (c.Prem)
      for (int i = 0; i < 3; ++i) t[i] = t[3] > 0 ? t[i] / t[3] : 0;
    for (int i = 0; i < 4; ++i) r[i] = c.Mode == 6 ? v[i] : (c.Mode == 5 ? (i == 3 ? t[3] * v[3] : t[i]) : t[i] * v[i]);
    Ref<TPictureTexture> tex = Solid(s, 8, 8, c.Texel);
    tex->SetPremultiplied(c.Prem);
    T3DTexture* dev = c.Mode == 6 ? nullptr : tex->GetTexture();
    TShader* sh = s->GetCompositingShader(c.Mode, &dev, 1);
    ASSERT_NE(sh, nullptr);
    ASSERT_NE(sh->Shader, nullptr) << "slot program not made";
    Ref<T3DVertexList> list = s->Renderer->CreateVertexList(6, 1, 1);
    ASSERT_TRUE(list);
    TVertexParams q[6]{};
    const float xs[6] = {0, 64, 0, 64, 64, 0}, ys[6] = {0, 0, 64, 0, 64, 64};
    for (int i = 0; i < 6; ++i) {
      q[i].Position = T3DPoint{xs[i], ys[i], 0};
      q[i].Diffuse = c.Colour;
      q[i].TexCoords[0] = TFloatPoint{xs[i] / 256, ys[i] / 256};
    }
    ASSERT_TRUE(list->Upload(0, q, 0, 6));
    ASSERT_TRUE(list->SetDrawRange(0, 2, 3));
    s->BeginDraw();
    s->Clear(0xFF000000u, false);
    s->Renderer->Draw(c.Mode == 6 ? nullptr : &dev, c.Mode == 6 ? 0 : 1, list.Get(), sh->Shader.Get());
    s->EndDraw(false);
    const uint32_t got = ReadBack(s, W, H)[size_t(32 * W + 32)];
    for (int i = 0; i < 3; ++i) {
      const double want = r[i] * r[3] * 255;
      EXPECT_NEAR(double(got >> (16 - 8 * i) & 255), want, 2.0)
          << "mode " << c.Mode << (c.Prem ? " premultiplied" : " straight") << " channel " << i;
    }
  }
}

}  // namespace
