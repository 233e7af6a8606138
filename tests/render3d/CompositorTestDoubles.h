// Shared pieces of the compositor's tests: a fixture that binds screens to
// offscreen devices (skipping without DISPLAY, failing when a display is set
// but no OpenGL 3.3 core context can be made), pictures given pixel by pixel,
// identity colour-grading lookups and items that record what happens to them.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

#include "foundation/app/kvApplication.h"
#include "foundation/app/winApplication.h"
#include "graphics/bitmaps/SysBitmap.h"
#include "graphics/bitmaps/kvPixelFormat.h"
#include "graphics/pictures/SysImage.h"
#include "graphics/pictures/kvImage.h"
#include "platform/d3d/osD3D9.h"
#include "render3d/compositor/DrawManager3D3.h"
#include "render3d/d3d9/DXDev3D.h"
#include "render3d/screen/Dev3DApp2.h"
#include "tests/common/DisplayCheck.h"
#include "tests/render3d/OffscreenGLFixture.h"

namespace compositor_test {

// A texture whose picture is given pixel by pixel (0xAARRGGBB).
class TPixelTexture : public TCustomTexture {
  KV_CLASS(TPixelTexture)
  TPixelTexture(T3DScreen* Screen, int W, int H, std::vector<uint32_t> APixels)
      : TCustomTexture(Screen), Pixels(std::move(APixels)) {
    SetSize(TPoint{W, H});
  }
  std::vector<uint32_t> Pixels;
  void FillBitmap(TSysBitmap* Bitmap) override {
    for (int y = 0; y < Size.Y; ++y)
      std::memcpy(Bitmap->Rows[size_t(y)], &Pixels[size_t(y) * size_t(Size.X)], size_t(Size.X) * 4);
  }
};

inline std::vector<uint32_t> PixelsOf(int W, int H, const std::function<uint32_t(int, int)>& F) {
  std::vector<uint32_t> p(size_t(W) * size_t(H));
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) p[size_t(y) * W + x] = F(x, y);
  return p;
}

// A picture (with its store) given pixel by pixel (0xAARRGGBB).
inline Ref<TImage> Picture(int W, int H, const std::function<uint32_t(int, int)>& F) {
  Ref<TSysBitmap> b = CreateSysBitmap(W, H, pfA8R8G8B8);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      const uint32_t v = F(x, y);
      std::memcpy(b->Rows[size_t(y)] + 4 * x, &v, 4);
    }
  return ImageFromBitmap(b.Detach(), true, String());
}

// A 32³ volume whose texel (x, y, z) holds red x, green y, blue z scaled to
// 0..255: the identity lookup.
class TIdentityVolume : public TCustomColoringTexture {
  KV_CLASS(TIdentityVolume)
  using TCustomColoringTexture::TCustomColoringTexture;
  T3DTexture* GetTexture() override {
    if (Texture || !Screen || !Screen->IsReady()) return Texture.Get();
    Texture = Screen->Renderer->CreateVolumeTexture(32, 32, 32);
    if (!Texture) return nullptr;
    auto* surface = dynamic_cast<TVolumeSurface*>(Texture->GetSurface(0));
    Ref<TBitmap> box = surface ? surface->LockBox(0, false) : nullptr;
    auto* rows = dynamic_cast<TSysBitmap*>(box.Get());
    if (!rows) return Texture.Get();
    auto c = [](int i) { return uint32_t((i * 255 + 15) / 31); };
    for (int z = 0; z < 32; ++z)
      for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x) {
          const uint32_t v = 0xFF000000u | c(x) << 16 | c(y) << 8 | c(z);
          std::memcpy(rows->Rows[size_t(y + 32 * z)] + 4 * x, &v, 4);
        }
    surface->UnlockBox(box);
    return Texture.Get();
  }
};

// A curve texture 256 texels wide whose texel x is grey x in every row: the
// identity curves.
class TIdentityCurves : public TCustomColoringTexture {
  KV_CLASS(TIdentityCurves)
  explicit TIdentityCurves(T3DScreen* Screen)
      : TCustomColoringTexture(Screen),
        Curve(New<TPixelTexture>(Screen, 256, 256,
                                 PixelsOf(256, 256, [](int x, int) { return 0xFF000000u | uint32_t(x) * 0x010101u; }))) {}
  Ref<TPixelTexture> Curve;
  T3DTexture* GetTexture() override { return Curve->GetTexture(); }
};

class TFuncItem : public TDrawItem {
  KV_CLASS(TFuncItem)
  std::function<void(T3DDrawer*)> OnDraw;
  float Blur = 0;
  int Draws = 0;
  int Deactivations = 0;
  float GetBlur() override { return Blur; }
  void Draw(T3DDrawer* Drawer) override {
    ++Draws;
    if (OnDraw) OnDraw(Drawer);
  }
  void Deactivate() override { ++Deactivations; }
};

class CompositorGL : public OffscreenGLFixture {
 protected:
  os::d3d::test::CallRecording Recording;  // the cases count device calls
  void TearDown() override {
    Drawers.clear();
    OffscreenGLFixture::TearDown();
  }

  using OffscreenGLFixture::ReadBack;

  // A compositor with its programs on a new screen of that size; one frame
  // drawn so that the programs are made.
  T3DDrawer* MakeDrawer(int w, int h) {
    T3DScreen* s = MakeScreen(w, h);
    Ref<T3DDrawer> d = New<T3DDrawer>(s);
    d->CreateShaders();
    s->BeginDraw();
    s->EndDraw(false);
    Drawers.push_back(d);
    return d.Get();
  }

  // The back buffer as 0xAARRGGBB pixels.
  std::vector<uint32_t> ReadBack(T3DScreen* s) {
    const int w = s->DeviceRect.Right - s->DeviceRect.Left, h = s->DeviceRect.Bottom - s->DeviceRect.Top;
    Ref<T3DSurface> back;
    EXPECT_TRUE(s->Renderer && s->Renderer->GetBackBuffer(back));
    std::vector<uint32_t> px(size_t(w) * size_t(h));
    if (!back) return px;
    Ref<TSysBitmap> bmp = CreateSysBitmap(w, h, pfA8R8G8B8);
    EXPECT_TRUE(back->CopyTo(bmp.Get()));
    for (int y = 0; y < h; ++y) std::memcpy(&px[size_t(y) * w], bmp->Rows[size_t(y)], size_t(w) * 4);
    return px;
  }

  // A render target's level 0 as 0xAARRGGBB pixels.
  std::vector<uint32_t> ReadTarget(TCustomTexture* t) {
    const int w = t->Size.X, h = t->Size.Y;
    std::vector<uint32_t> px(size_t(w) * size_t(h));
    T3DTexture* dev = t->GetTexture();
    EXPECT_NE(dev, nullptr);
    if (!dev) return px;
    Ref<TSysBitmap> bmp = CreateSysBitmap(t->TextureSize.X, t->TextureSize.Y, pfA8R8G8B8);
    EXPECT_TRUE(dev->GetSurface(0)->CopyTo(bmp.Get()));
    for (int y = 0; y < h; ++y) std::memcpy(&px[size_t(y) * w], bmp->Rows[size_t(y)], size_t(w) * 4);
    return px;
  }

  std::vector<Ref<T3DDrawer>> Drawers;
};

inline int Channel(uint32_t C, int I) { return int(C >> (I == 3 ? 24 : 16 - 8 * I) & 255); }

}  // namespace compositor_test
