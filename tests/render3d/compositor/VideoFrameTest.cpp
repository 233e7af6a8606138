// The compositor's YUV images and video frames: plane sizes and layouts, the
// edge replication of unlocked planes, the wait for writers, and frames
// drawn through the video programs with lookups built here.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <thread>

#include "foundation/runtime/kxExceptions.h"
#include "foundation/threads/kxThreads2.h"
#include "render3d/compositor/YUVImage.h"
#include "tests/common/LogCapture.h"
#include "tests/common/PictureBudgetScope.h"
#include "tests/render3d/CompositorTestDoubles.h"

using namespace compositor_test;
using testlog::gLogged;
using testlog::LogCapture;

namespace {

// A 32³ volume whose texel (x, y, z) holds F(x/31, y/31, z/31) (0xAARRGGBB).
class TFuncVolume : public TCustomColoringTexture {
  KV_CLASS(TFuncVolume)
  TFuncVolume(T3DScreen* Screen, std::function<uint32_t(double, double, double)> AF)
      : TCustomColoringTexture(Screen), F(std::move(AF)) {}
  std::function<uint32_t(double, double, double)> F;
  // Builds the volume on the first request and hands out the same texture afterwards. While the
  // screen is not ready and nothing has been built, the answer is null, and a later call tries
  // again.
  T3DTexture* GetTexture() override {
    if (Texture || !Screen->IsReady()) return Texture.Get();
    Texture = Screen->Renderer->CreateVolumeTexture(32, 32, 32);
    auto* surface = dynamic_cast<TVolumeSurface*>(Texture->GetSurface(0));
    Ref<TBitmap> box = surface->LockBox(0, false);
    auto* rows = dynamic_cast<TSysBitmap*>(box.Get());
    for (int z = 0; z < 32; ++z)
      for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x) {
          // Dividing by 31 rather than 32 makes the first and last texel hit 0 and 1 exactly. The
          // locked box lists its slices one below the other, so texel (4, 5, 2) lies in row 5 + 32
          // * 2 = 69, at byte 16.
          const uint32_t v = F(x / 31.0, y / 31.0, z / 31.0);
          std::memcpy(rows->Rows[size_t(y + 32 * z)] + 4 * x, &v, 4);
        }
    surface->UnlockBox(box);
    return Texture.Get();
  }
};

// Rounds to the nearest level and clamps, because the colour conversion overshoots at the corners
// of the volume: luminance 1 with neutral chroma gives 1.164 * 239 = 278, which has to become 255
// instead of spilling into the next channel.
uint32_t Clamped(double R, double G, double B) {
  auto c = [](double v) { return uint32_t(std::clamp(std::lround(v), 0l, 255l)); };
  return 0xFF000000u | c(R) << 16 | c(G) << 8 | c(B);
}

// Studio-range BT.601, addressed by (V, U, Y).
uint32_t Bt601(double V, double U, double Y) {
  // The inputs are texture coordinates, so they are scaled back to 0..255 before the offsets 16
  // and 128 come off. Y = 235/255 with neutral chroma gives 1.164 * 219 = 254.9, which rounds to
  // full white.
  const double y = 1.164 * (Y * 255 - 16), u = U * 255 - 128, v = V * 255 - 128;
  return Clamped(y + 1.596 * v, y - 0.392 * u - 0.813 * v, y + 2.017 * u);
}

struct TYuv {
  uint8_t Y, U, V;
};

// The studio-range samples of an RGB colour (0..255 each).
TYuv YuvOf(double R, double G, double B) {
  // The weights expect 0..1. Pure red gives Y = 16 + 65.481 = 81, U = 128 - 37.797 = 90 and V =
  // 128 + 112 = 240 after rounding.
  R /= 255, G /= 255, B /= 255;
  auto b = [](double v) { return uint8_t(std::lround(v)); };
  return TYuv{b(16 + 65.481 * R + 128.553 * G + 24.966 * B), b(128 - 37.797 * R - 74.203 * G + 112 * B),
              b(128 + 112 * R - 93.786 * G - 18.214 * B)};
}

using TSample = std::function<uint8_t(int, int)>;

// Writes the three planes through the image's locks and ends the update.
void WritePlanar(T3DYUV* Image, const TSample& Y, const TSample& U, const TSample& V) {
  // The samples are held by pointer, in plane order, so the index that locks a plane also picks
  // its function. A failing ASSERT below leaves only this helper: the calling test runs on, and
  // the update is not ended.
  const TSample* f[3] = {&Y, &U, &V};
  for (int p = 0; p < 3; ++p) {
    TBitmap* b = Image->LockPlane(p);
    ASSERT_NE(b, nullptr) << p;
    auto* rows = dynamic_cast<TSysBitmap*>(b);
    ASSERT_NE(rows, nullptr);
    // U and V are called with chroma coordinates, not luminance ones, and the halves round down: a
    // 65 × 33 image gets 32 × 16 samples written in each chroma plane.
    const int w = p == 0 ? Image->Width : Image->Width / 2, h = p == 0 ? Image->Height : Image->Height / 2;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) rows->Rows[size_t(y)][x] = (*f[p])(x, y);
    ASSERT_TRUE(Image->UnlockPlane(p, b));
  }
  // The update ends once, after all three planes are unlocked, so that the frame is handed over as
  // a whole.
  Image->EndUpdate();
}

TSample SolidSample(uint8_t V) {
  return [V](int, int) { return V; };
}

// Answers the largest difference over red, green and blue. Alpha does not count: 0xFF000000 and
// 0x00030105 are 5 apart.
int Near(uint32_t A, uint32_t B) {
  int d = 0;
  for (int i = 0; i < 3; ++i) d = std::max(d, std::abs(Channel(A, i) - Channel(B, i)));
  return d;
}

class VideoFrameGL : public CompositorGL {
 protected:
  // The images go before the base class tears down its part, because disposing of one can call
  // back into the compositor to leave its list.
  void TearDown() override {
    for (T3DYUV* i : Images) Free(i);
    Images.clear();
    Scenes.clear();
    // This wait is a global that one test shortens to 30, so it is put back here for the tests
    // that follow.
    YUVReleaseWaitMs = 5000;
    CompositorGL::TearDown();
  }
  // The fixture owns what it hands out and frees it in TearDown. A test that frees an image itself
  // must call CreateYUVImage directly, or the image would be freed twice. A null result is passed
  // on without being recorded.
  T3DYUV* Image(T3DDrawer* d, int W, int H, bool RGBA = false) {
    T3DYUV* i = d->CreateYUVImage(W, H, RGBA);
    if (i) Images.push_back(i);
    return i;
  }
  // Draws Frame one pixel per luminance pixel at the origin over black and
  // answers the back buffer.
  std::vector<uint32_t> Draw(T3DDrawer* d, T3DYUV* Frame, const TVideoDrawParams& P) {
    Ref<TFuncItem> item = New<TFuncItem>();
    // The closure refers to this call's arguments, so although Scenes keeps the item until
    // TearDown, it must not be rendered again after Draw returns.
    item->OnDraw = [&](T3DDrawer* dr) {
      dr->SetViewOffset(TFloatPoint{0, 0});
      dr->Screen->Clear(0xFF000000u, false);
      dr->DrawVideoFrame(Frame, T3DPoint{0, 0, 0}, TFloatPoint{0, 0}, T3DPoint{1, 0, 0}, T3DPoint{0, 1, 0}, P);
    };
    Scenes.push_back(item);
    // Nothing is presented, so the back buffer still holds the frame when it is read below.
    d->NoPresent = true;
    d->RenderItem(item.Get());
    return ReadBack(d->Screen);
  }
  TVideoDrawParams Params(T3DYUV* Frame, TCustomColoringTexture* Lut) {
    TVideoDrawParams p;
    p.SourceRect = TFloatRect{0, 0, float(Frame->Width), float(Frame->Height)};
    // The same lookup goes into both slots, so the result cannot depend on which one is sampled.
    // Null is allowed for a frame drawn ungraded.
    p.GradeLut1 = p.GradeLut2 = Lut;
    return p;
  }
  std::vector<T3DYUV*> Images;  // freed at the end
  std::vector<Ref<TFuncItem>> Scenes;
};

}  // namespace

TEST_F(VideoFrameGL, PlaneSizesAndChromaLocks) {
  T3DDrawer* d = MakeDrawer(32, 32);
  const struct {
    int W, H, PW, PH;
  } cases[] = {{1920, 1080, 1928, 1088}, {100, 60, 108, 64}, {65, 33, 73, 41}, {16, 8, 16, 8}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.W);
    T3DYUV* i = Image(d, c.W, c.H);
    ASSERT_NE(i, nullptr);
    // The expected sizes fit the picture plus 8, held at the next power of two: 100 becomes 108,
    // but 60 becomes 64 rather than 68, and 16 stays 16.
    EXPECT_EQ(i->PlaneWidth, c.PW);
    EXPECT_EQ(i->PlaneHeight, c.PH);
    for (int p = 0; p < 3; ++p) {
      TBitmap* b = i->LockPlane(p);
      ASSERT_NE(b, nullptr);
      // Chroma sizes round down: the 73 × 41 planes of the 65 × 33 picture come with chroma locks
      // of 36 × 20.
      EXPECT_EQ(b->Width, p == 0 ? c.PW : c.PW / 2);
      EXPECT_EQ(b->Height, p == 0 ? c.PH : c.PH / 2);
      EXPECT_EQ(i->LockCount, 1);
      EXPECT_TRUE(i->UnlockPlane(p, b));
      EXPECT_EQ(i->LockCount, 0);
    }
    // The chroma textures are exactly half the luminance texture.
    EXPECT_EQ(i->UPlane->TextureSize.X * 2, i->YPlane->TextureSize.X);
    EXPECT_EQ(i->VPlane->TextureSize.Y * 2, i->YPlane->TextureSize.Y);
  }
}

TEST_F(VideoFrameGL, LayoutFollowsShaderLevelLuminanceAndRGBA) {
  T3DDrawer* d = MakeDrawer(32, 32);
  Ref<TFuncVolume> lut = New<TFuncVolume>(d->Screen, [](double, double, double) { return 0xFFFF0000u; });
  const struct {
    int ShaderMajor;  // pixel program version: 3 gives level 2, 1 level 0
    bool Luminance, RGBA;
    char Layout;  // 'p' planar, 'g' grey, 'r' RGBA
    bool Drawn;
  } cases[] = {{3, true, false, 'p', true},  {3, false, false, 'g', true}, {1, true, false, 'g', true},
               {1, false, false, 'g', true}, {3, true, true, 'r', true},   {3, false, true, 'r', false},
               {1, true, true, 'r', false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.ShaderMajor) + (c.Luminance ? " lum" : "") + (c.RGBA ? " rgba" : ""));
    os::D3DCAPS9 caps{};
    caps.PixelShaderVersion = MakePixelShaderVersion(uint32_t(c.ShaderMajor), 0);
    os::d3d::test::SetCaps(caps);
    // The engine is created after the capabilities are set, so that it sees this row's values, and
    // the global points to it while the image is made and drawn.
    Ref<T3DEngine9> fresh = T3DEngine9::Create(D3d);
    Engine3D = fresh.Get();
    // The large count keeps the refusal in force for all format checks of the row. ClearOverrides
    // at the end of the row takes back whatever is left of it.
    if (!c.Luminance) os::d3d::test::InjectResult("CheckDeviceFormat", os::D3DERR_NOTAVAILABLE, 1000);
    {
      LogCapture quiet;
      T3DYUV* i = Image(d, 8, 8, c.RGBA);
      ASSERT_NE(i, nullptr);
      EXPECT_EQ(i->YPlane != nullptr && i->UPlane && i->VPlane, c.Layout == 'p');
      EXPECT_EQ(i->GrayPlane != nullptr, c.Layout == 'g');
      EXPECT_EQ(i->RGBAPlane != nullptr, c.Layout == 'r');
      EXPECT_EQ(i->IsGray16, c.Layout == 'g');
      EXPECT_EQ(i->IsRGBA, c.RGBA);
      const int plane = c.Layout == 'p' ? 0 : c.Layout == 'g' ? 3 : 4;
      // Every valid index is tried. A plane that the layout does not have answers null, whereas an
      // index outside 0..4 asserts, as a later test shows.
      for (int p = 0; p < 5; ++p) {
        TBitmap* b = i->LockPlane(p);
        EXPECT_EQ(b != nullptr, p == plane || (c.Layout == 'p' && p < 3)) << p;
        if (!b) continue;
        auto* rows = dynamic_cast<TSysBitmap*>(b);
        const int bytes = p == 3 ? 2 : p == 4 ? 4 : 1;
        // Luminance 235 with chroma 128 is studio white, and 0xFF fills grey and RGBA with white.
        // The lookup is all red, so red shows that a planar frame went through it, while the other
        // drawn layouts must stay white.
        for (int y = 0; y < rows->Height; ++y)
          std::memset(rows->Rows[size_t(y)], p == 0 ? 235 : p < 3 ? 128 : 0xFF, size_t(rows->Width * bytes));
        EXPECT_TRUE(i->UnlockPlane(p, b));
      }
      i->EndUpdate();
      const std::vector<uint32_t> px = Draw(d, i, Params(i, lut.Get()));
      const uint32_t expected = c.Layout == 'p' ? 0xFFFF0000u : 0xFFFFFFFFu;
      if (c.Drawn)
        EXPECT_LE(Near(px[4 * 32 + 4], expected), 3) << std::hex << px[4 * 32 + 4];
      else
        EXPECT_EQ(px[4 * 32 + 4], 0xFF000000u);
    }
    os::d3d::test::ClearOverrides();
    // The global goes back to the fixture's engine before the row's own one is released at the
    // closing brace.
    Engine3D = Engine.Get();
  }
}

TEST_F(VideoFrameGL, UnlockRepeatsTheLastColumnAndRowOfPlanarPlanes) {
  T3DDrawer* d = MakeDrawer(32, 32);
  T3DYUV* i = Image(d, 10, 6);
  ASSERT_NE(i, nullptr);
  // Plane 0: 16 × 8 locked for a 10 × 6 picture; planes 1 and 2: 8 × 4 for 5 × 3.
  for (int p = 0; p < 3; ++p) {
    SCOPED_TRACE(p);
    const int w = p == 0 ? 10 : 5, h = p == 0 ? 6 : 3;
    auto* b = dynamic_cast<TSysBitmap*>(i->LockPlane(p));
    ASSERT_NE(b, nullptr);
    // Picture samples stay at 59 or below, so the 255 written outside the picture cannot be
    // mistaken for one. After the unlock, (12, 7) of plane 0 must read 10 * 5 + 9 = 59, and (7, 3)
    // of a chroma plane 10 * 2 + 4 = 24.
    for (int y = 0; y < b->Height; ++y)
      for (int x = 0; x < b->Width; ++x) b->Rows[size_t(y)][x] = x < w && y < h ? uint8_t(10 * y + x) : 255;
    ASSERT_TRUE(i->UnlockPlane(p, b));
    b = dynamic_cast<TSysBitmap*>(i->LockPlane(p));
    ASSERT_NE(b, nullptr);
    for (int y = 0; y < b->Height; ++y)
      for (int x = 0; x < b->Width; ++x) {
        // The corner below and right of the picture included.
        EXPECT_EQ(b->Rows[size_t(y)][x], 10 * std::min(y, h - 1) + std::min(x, w - 1)) << x << "," << y;
      }
    ASSERT_TRUE(i->UnlockPlane(p, b));
  }
  // An RGBA plane is not extended.
  T3DYUV* rgba = Image(d, 10, 6, true);
  auto* b = dynamic_cast<TSysBitmap*>(rgba->LockPlane(4));
  ASSERT_NE(b, nullptr);
  ASSERT_EQ(b->Width, 16);
  for (int y = 0; y < b->Height; ++y) std::memset(b->Rows[size_t(y)], y < 6 ? 0x11 : 0x77, 16 * 4);
  // Byte 40 is the first one right of the picture, 10 pixels of 4 bytes in; the 6 pixels left of
  // the 16 locked are marked. The checks below look on both sides of this border.
  for (int y = 0; y < 6; ++y) std::memset(b->Rows[size_t(y)] + 40, 0x77, 6 * 4);
  ASSERT_TRUE(rgba->UnlockPlane(4, b));
  b = dynamic_cast<TSysBitmap*>(rgba->LockPlane(4));
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->Rows[0][40], 0x77);
  EXPECT_EQ(b->Rows[7][0], 0x77);
  EXPECT_EQ(b->Rows[5][39], 0x11);
  ASSERT_TRUE(rgba->UnlockPlane(4, b));
  // An unlock without a lock and a plane outside 0..4 assert.
  EXPECT_THROW(i->UnlockPlane(0, b), EAssertionFailed);
  EXPECT_THROW(i->LockPlane(5), EAssertionFailed);
  // Neither of the rejected calls may disturb the count, since a release waits on it.
  EXPECT_EQ(i->LockCount, 0);
}

TEST_F(VideoFrameGL, ReleaseTexturesWaitsForTheWriter) {
  T3DDrawer* d = MakeDrawer(32, 32);
  T3DYUV* i = Image(d, 16, 16);
  ASSERT_NE(i, nullptr);
  Ref<TEvent> locked = New<TEvent>(), go = New<TEvent>();
  // A plain bool is enough: the writer sets it, and it is read only after the join.
  bool unlocked = false;
  std::thread writer([&] {
    TBitmap* b = i->LockPlane(0);
    locked->SetEvent();
    go->WaitFor(10000);
    // Wait until the UI thread has taken the image's lock in ReleaseTextures.
    i->WakeEvent()->WaitFor(10000);
    unlocked = b && i->UnlockPlane(0, b);
  });
  ASSERT_TRUE(locked->WaitFor(10000));
  // The event is cleared while the writer is still held back by go. A signal left from earlier
  // would otherwise let it unlock before the release had begun, and the test would pass without
  // any waiting.
  i->WakeEvent()->ResetEvent();
  go->SetEvent();
  i->ReleaseTextures();
  writer.join();
  std::erase(d->YUVImages, i);  // no longer reachable through OnDestroy
  EXPECT_TRUE(unlocked) << "the planes were freed under the writer";
  EXPECT_EQ(i->YPlane, nullptr);
  EXPECT_EQ(i->LockCount, 0);
  // After the release, a late writer gets null instead of a plane.
  EXPECT_EQ(i->LockPlane(0), nullptr);
}

// A render target the device has no memory for takes it from picture
// textures, but never from a plane a writer holds locked: the writer's rows
// stay the plane's until it unlocks.
TEST_F(VideoFrameGL, ARenderTargetNeverTakesThePlaneAWriterHoldsLocked) {
  T3DDrawer* d = MakeDrawer(32, 32);
  for (bool rgba : {false, true}) {
    SCOPED_TRACE(rgba ? "RGBA" : "planar");
    T3DYUV* i = Image(d, 16, 16, rgba);
    ASSERT_NE(i, nullptr);
    const int32_t plane = rgba ? 4 : i->YPlane ? 0 : 3;
    TYUVPlaneTexture* t = rgba ? static_cast<TYUVPlaneTexture*>(i->RGBAPlane)
                          : i->YPlane ? static_cast<TYUVPlaneTexture*>(i->YPlane)
                                      : static_cast<TYUVPlaneTexture*>(i->GrayPlane);
    ASSERT_NE(t, nullptr);
    Ref<TEvent> locked = New<TEvent>(), go = New<TEvent>();
    bool unlocked = false;
    std::thread writer([&] {
      TBitmap* b = i->LockPlane(plane);
      locked->SetEvent();
      go->WaitFor(10000);
      if (auto* rows = dynamic_cast<TSysBitmap*>(b))
        for (int32_t y = 0; y < rows->Height; ++y) std::memset(rows->Rows[size_t(y)], 0x80, size_t(rows->Width) * rows->GetBytesPerPixel());
      unlocked = b && i->UnlockPlane(plane, b);
    });
    ASSERT_TRUE(locked->WaitFor(10000));
    // The target's texture is dropped first, so that GetTexture below has to ask the device for a
    // new one and meets the injected failures.
    Ref<TRenderTargetTexture> rt = New<TRenderTargetTexture>(d->Screen, TPoint{16, 16}, true, false, false);
    rt->ReleaseTexture();
    // Several failures in a row push the allocation into reclaiming picture textures, the locked
    // plane's among the candidates. The call with count 0 below withdraws those not used up.
    os::d3d::test::InjectResult("CreateTexture", os::D3DERR_OUTOFVIDEOMEMORY, 8);
    rt->GetTexture();
    os::d3d::test::InjectResult("CreateTexture", os::D3DERR_OUTOFVIDEOMEMORY, 0);
    EXPECT_NE(t->Texture, nullptr) << "the locked plane gave its memory";
    // Only now does the writer fill its rows, so its writes land in the plane after the attempt to
    // reclaim memory.
    go->SetEvent();
    writer.join();
    EXPECT_TRUE(unlocked);
    EXPECT_EQ(t->OffThreadUses.load(), 0);
  }
}

// The screen releasing its resources (a device or mode change) while a
// writer holds a plane locked: the plane keeps its memory until the
// unlock, then goes, and the frame is asked for again.
TEST_F(VideoFrameGL, TheScreensReleaseLeavesAPlaneLockedUntilItsUnlock) {
  T3DDrawer* d = MakeDrawer(32, 32);
  T3DYUV* i = Image(d, 16, 16, true);
  ASSERT_NE(i, nullptr);
  TYUVPlaneTexture* t = i->RGBAPlane;
  ASSERT_NE(t, nullptr);
  Ref<TEvent> locked = New<TEvent>(), go = New<TEvent>();
  bool unlocked = false;
  std::thread writer([&] {
    TBitmap* b = i->LockPlane(4);
    locked->SetEvent();
    go->WaitFor(10000);
    if (auto* rows = dynamic_cast<TSysBitmap*>(b))
      for (int32_t y = 0; y < rows->Height; ++y) std::memset(rows->Rows[size_t(y)], 0x80, size_t(rows->Width) * 4);
    unlocked = b && i->UnlockPlane(4, b);
  });
  ASSERT_TRUE(locked->WaitFor(10000));
  // Unlike ReleaseTextures, this must come back while the plane is still locked: the writer is let
  // go only afterwards, by the SetEvent below.
  d->Screen->ReleaseResources();
  EXPECT_NE(t->Texture, nullptr) << "released under the writer";
  go->SetEvent();
  writer.join();
  EXPECT_TRUE(unlocked);
  // The release was put off, not dropped: the unlock that ends the last use frees the texture, and
  // ContentLost then asks for the frame again.
  EXPECT_EQ(t->Texture, nullptr) << "released as the unlock ended the use";
  EXPECT_TRUE(i->ContentLost);
  EXPECT_EQ(t->OffThreadUses.load(), 0);
}

// A frame whose texels the budget refused to send (written off the UI
// thread while the budget is full) is marked lost, so that the writer
// writes it again, as a picture refused is made again.
TEST_F(VideoFrameGL, AFrameWhoseCopyWasRefusedIsLost) {
  T3DDrawer* d = MakeDrawer(32, 32);
  T3DYUV* i = Image(d, 16, 16, true);
  ASSERT_NE(i, nullptr);
  std::thread writer([&] {
    TBitmap* b = i->LockPlane(4);
    ASSERT_NE(b, nullptr);
    ASSERT_TRUE(i->UnlockPlane(4, b));
    EXPECT_FALSE(i->ContentLost);
    // The limit is set to what is already in use, which leaves no room. The scope opens after the
    // unlock, so only the copy made by EndUpdate is refused, and the check before it shows that
    // the unlock alone loses nothing.
    TPictureBudgetScope full(std::max<int64_t>(PictureBudgetInUse(), 1), TPoint{});
    i->EndUpdate();
  });
  writer.join();
  EXPECT_TRUE(i->ContentLost);
}

TEST_F(VideoFrameGL, AWriterThatNeverUnlocksDoesNotHangTheRelease) {
  T3DDrawer* d = MakeDrawer(32, 32);
  // Created directly, not through the fixture, because the test frees this image itself at the
  // end.
  T3DYUV* i = d->CreateYUVImage(16, 16, false);
  ASSERT_NE(i, nullptr);
  YUVReleaseWaitMs = 30;
  TBitmap* b = i->LockPlane(0);
  ASSERT_NE(b, nullptr);
  {
    LogCapture log;
    // The lock is held by this same thread, so nobody can end it during the call: only the
    // shortened wait brings the call back, with a single log entry.
    i->ReleaseTextures();
    EXPECT_EQ(gLogged.size(), 1u);
  }
  EXPECT_NE(i->YPlane, nullptr) << "nothing is freed under a writer";
  EXPECT_FALSE(bool(i->OnDestroy));
  // The late unlock writes valid memory; the image's own disposal frees the
  // planes and no longer reaches the compositor.
  EXPECT_TRUE(i->UnlockPlane(0, b));
  // The image has lost its OnDestroy and no longer takes itself off the list, so the list is
  // emptied here before Free would leave a dangling pointer in it.
  d->YUVImages.clear();
  Free(i);
}

TEST_F(VideoFrameGL, StudioRangeColoursAndOddSizedBars) {
  T3DDrawer* d = MakeDrawer(80, 40);
  Ref<TFuncVolume> lut = New<TFuncVolume>(d->Screen, Bt601);
  T3DYUV* solid = Image(d, 16, 16);
  for (const auto& [y, expected] : {std::pair<uint8_t, uint32_t>{235, 0xFFFFFFFFu}, {16, 0xFF000000u}}) {
    WritePlanar(solid, SolidSample(y), SolidSample(128), SolidSample(128));
    const std::vector<uint32_t> px = Draw(d, solid, Params(solid, lut.Get()));
    // The lookup's clamped texels next to the extremes cost a few levels.
    EXPECT_LE(Near(px[8 * 80 + 8], expected), 6) << int(y) << " " << std::hex << px[8 * 80 + 8];
  }
  // Bars 16 luminance pixels wide on a 65 × 33 frame; column 64 continues
  // the last bar.
  const uint32_t bars[4] = {0xFFFF0000u, 0xFF00FF00u, 0xFF0000FFu, 0xFFFFFFFFu};
  TYuv yuv[4];
  for (int k = 0; k < 4; ++k) yuv[k] = YuvOf(Channel(bars[k], 0), Channel(bars[k], 1), Channel(bars[k], 2));
  // Column 64 would be bar 4, which does not exist, so it is held at bar 3. The chroma functions
  // pass 2 * x, because chroma column 8 covers luminance columns 16 and 17 and so belongs to bar
  // 1.
  auto bar = [](int x) { return std::min(x / 16, 3); };
  T3DYUV* odd = Image(d, 65, 33);
  WritePlanar(
      odd, [&](int x, int) { return yuv[bar(x)].Y; }, [&](int x, int) { return yuv[bar(2 * x)].U; },
      [&](int x, int) { return yuv[bar(2 * x)].V; });
  const std::vector<uint32_t> px = Draw(d, odd, Params(odd, lut.Get()));
  // The columns at the bar borders are left out. With linear filtering, column 15 samples chroma
  // at 15.5 / 2 = 7.75, between texels 7 and 8 of different bars, whereas column 14 at 7.25 still
  // lies within one bar.
  for (int x : {1, 8, 14, 17, 24, 30, 33, 40, 46, 49, 56, 62, 64})
    for (int y : {0, 16, 32}) {
      SCOPED_TRACE(std::to_string(x) + "," + std::to_string(y));
      EXPECT_LE(Near(px[size_t(y) * 80 + x], bars[bar(x)]), 6) << std::hex << px[size_t(y) * 80 + x];
    }
  EXPECT_EQ(px[10 * 80 + 70], 0xFF000000u) << "outside the frame";
}

TEST_F(VideoFrameGL, ChromaKey) {
  T3DDrawer* d = MakeDrawer(32, 32);
  Ref<TFuncVolume> white = New<TFuncVolume>(d->Screen, [](double, double, double) { return 0xFFFFFFFFu; });
  T3DYUV* i = Image(d, 16, 16);
  const struct {
    uint8_t U, V, Deinterlace;
    float Tolerance;
    int Reads;
  } cases[] = {{128, 128, 0, 0.1f, 0}, {240, 240, 0, 0.1f, 255}, {128, 128, 1, 0, 255}, {128, 128, 2, 0, 255}};
  for (const auto& c : cases) {
    SCOPED_TRACE(int(c.U) * 1000 + c.Deinterlace);
    WritePlanar(i, SolidSample(128), SolidSample(c.U), SolidSample(c.V));
    TVideoDrawParams p = Params(i, white.Get());
    // The lookup is all white, so 255 means drawn and 0 means keyed out to the black behind.
    // Chroma 128 is 0.502 and lies within 0.1 of the key; 240 is 0.94 and does not. With tolerance
    // 0, even 0.502 misses 0.5, so the two deinterlaced rows must be drawn.
    p.ChromaKey = true;
    p.KeyU = p.KeyV = 0.5f;
    p.KeyTolerance = c.Tolerance;
    p.Deinterlace = c.Deinterlace;
    const std::vector<uint32_t> px = Draw(d, i, p);
    EXPECT_NEAR(Channel(px[8 * 32 + 8], 0), c.Reads, 3);
  }
}

TEST_F(VideoFrameGL, DeinterlaceKeepsOneField) {
  T3DDrawer* d = MakeDrawer(32, 32);
  Ref<TFuncVolume> lut = New<TFuncVolume>(d->Screen, Bt601);
  T3DYUV* i = Image(d, 16, 16);
  // Even lines are white and odd ones black, so a pair of neighbouring rows tells which field was
  // kept: both white for 1, both black for 2, and one of each where the frame is left as it is,
  // for 0 and 3.
  WritePlanar(i, [](int, int y) { return uint8_t(y % 2 == 0 ? 235 : 16); }, SolidSample(128), SolidSample(128));
  const struct {
    uint8_t Deinterlace;
    int Row4, Row5;
  } cases[] = {{1, 255, 255}, {2, 0, 0}, {3, 255, 0}, {0, 255, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(int(c.Deinterlace));
    TVideoDrawParams p = Params(i, lut.Get());
    p.Deinterlace = c.Deinterlace;
    const std::vector<uint32_t> px = Draw(d, i, p);
    EXPECT_NEAR(Channel(px[4 * 32 + 8], 1), c.Row4, 3);
    EXPECT_NEAR(Channel(px[5 * 32 + 8], 1), c.Row5, 3);
  }
}

TEST_F(VideoFrameGL, OpacityAndGradedRGBAFrames) {
  T3DDrawer* d = MakeDrawer(32, 32);
  Ref<TFuncVolume> white = New<TFuncVolume>(d->Screen, [](double, double, double) { return 0xFFFFFFFFu; });
  T3DYUV* i = Image(d, 16, 16);
  WritePlanar(i, SolidSample(128), SolidSample(128), SolidSample(128));
  // Opacity is a percentage: 50 over black reads 127, and 101 reads the same as 100.
  for (const auto& [opacity, reads] : {std::pair<float, int>{100, 255}, {50, 127}, {101, 255}}) {
    TVideoDrawParams p = Params(i, white.Get());
    p.Opacity = opacity;
    EXPECT_EQ(Channel(Draw(d, i, p)[8 * 32 + 8], 0), reads) << opacity;
  }
  // An RGBA frame: ungraded, through a volume, through curves.
  T3DYUV* rgba = Image(d, 16, 16, true);
  auto* b = dynamic_cast<TSysBitmap*>(rgba->LockPlane(4));
  ASSERT_NE(b, nullptr);
  for (int y = 0; y < 16; ++y) std::memset(b->Rows[size_t(y)], 0xFF, 16 * 4);
  ASSERT_TRUE(rgba->UnlockPlane(4, b));
  rgba->EndUpdate();
  Ref<TFuncVolume> blue = New<TFuncVolume>(d->Screen, [](double, double, double) { return 0xFF0000FFu; });
  // The curve halves its input and ignores the row: column 255 holds 127, so a white frame must
  // read 0x7F in each channel.
  Ref<TPixelTexture> half = New<TPixelTexture>(
      d->Screen, 256, 256, PixelsOf(256, 256, [](int x, int) { return 0xFF000000u | uint32_t(x / 2) * 0x010101u; }));
  class TCurves : public TCustomColoringTexture {
   public:
    TCurves(T3DScreen* S, TPixelTexture* C) : TCustomColoringTexture(S), Curve(C) {}
    // Not owned: the texture behind it has to outlive this wrapper, as the test's own reference
    // ensures.
    TPixelTexture* Curve;
    T3DTexture* GetTexture() override { return Curve->GetTexture(); }
  };
  Ref<TCurves> curves = New<TCurves>(d->Screen, half.Get());
  const struct {
    uint8_t Mode;
    TCustomColoringTexture* Lut;
    uint32_t Reads;
  } cases[] = {{0, nullptr, 0xFFFFFFFFu}, {1, blue.Get(), 0xFF0000FFu}, {2, curves.Get(), 0xFF7F7F7Fu}};
  auto* r = static_cast<T3DRenderer9*>(d->Screen->Renderer.Get());
  for (const auto& c : cases) {
    TVideoDrawParams p = Params(rgba, c.Lut);
    p.GradeMode = c.Mode;
    const uint32_t got = Draw(d, rgba, p)[8 * 32 + 8];
    EXPECT_LE(Near(got, c.Reads), 2) << int(c.Mode) << " " << std::hex << got;
    // Each draw must leave the renderer as it found it, with no program set and nothing on the
    // stack, whichever grading was used.
    EXPECT_EQ(r->CurrentShader, nullptr);
    EXPECT_TRUE(d->ShaderStack.empty());
  }
}

TEST_F(VideoFrameGL, DeviceLossAndTheCompositorsEnd) {
  T3DScreen* s = MakeScreen(32, 32);
  // The test holds this compositor itself, so that it can let it go before the image further down.
  Ref<T3DDrawer> d = New<T3DDrawer>(s);
  d->CreateShaders();
  T3DYUV* i = d->CreateYUVImage(16, 16, false);
  ASSERT_NE(i, nullptr);
  ASSERT_NE(i->YPlane->Texture, nullptr);
  EXPECT_FALSE(i->ContentLost);
  // No plane is locked here, so the texture goes at once. The next LockPlane makes it anew.
  s->ReleaseResources();
  EXPECT_EQ(i->YPlane->Texture, nullptr);
  EXPECT_TRUE(i->ContentLost);
  TBitmap* b = i->LockPlane(0);
  ASSERT_NE(b, nullptr);
  EXPECT_NE(i->YPlane->Texture, nullptr);
  EXPECT_TRUE(i->UnlockPlane(0, b));
  EXPECT_FALSE(i->ContentLost) << "a written plane clears the loss";
  // Bad draw requests assert.
  TVideoDrawParams p;
  EXPECT_THROW(d->DrawVideoFrame(i, T3DPoint{}, TFloatPoint{}, T3DPoint{1, 0, 0}, T3DPoint{0, 1, 0}, p),
               EAssertionFailed);
  // With a valid source rectangle, the next assertion can only come from the image's class: it is
  // a TYUVImage but not a T3DYUV.
  p.SourceRect = TFloatRect{0, 0, 16, 16};
  class TOtherImage : public TYUVImage {
   public:
    TOtherImage() : TYUVImage(4, 4) {}
    TBitmap* LockPlane(int32_t) override { return nullptr; }
    bool UnlockPlane(int32_t, TBitmap*) override { return false; }
    void EndUpdate() override {}
  };
  Ref<TOtherImage> other = New<TOtherImage>();
  EXPECT_THROW(d->DrawVideoFrame(other.Get(), T3DPoint{}, TFloatPoint{}, T3DPoint{1, 0, 0}, T3DPoint{0, 1, 0}, p),
               EAssertionFailed);
  // Disposing an image takes it off the compositor's list.
  T3DYUV* gone = d->CreateYUVImage(8, 8, false);
  EXPECT_EQ(d->YUVImages.size(), 2u);
  Free(gone);
  ASSERT_EQ(d->YUVImages.size(), 1u);
  EXPECT_EQ(d->YUVImages[0], i);
  // The compositor goes first: the image lives on without textures.
  d = nullptr;
  EXPECT_EQ(i->YPlane, nullptr);
  EXPECT_EQ(i->LockPlane(0), nullptr);
  EXPECT_FALSE(bool(i->OnDestroy));
  Free(i);
}
