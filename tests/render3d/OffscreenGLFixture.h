// Screens on offscreen devices: without DISPLAY the cases skip, with one
// they fail when no OpenGL 3.3 core context can be made.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "foundation/app/kvApplication.h"
#include "foundation/app/winApplication.h"
#include "graphics/bitmaps/SysBitmap.h"
#include "graphics/bitmaps/kvPixelFormat.h"
#include "platform/d3d/osD3D9.h"
#include "render3d/d3d9/DXDev3D.h"
#include "render3d/screen/Dev3DApp2.h"
#include "tests/common/DisplayCheck.h"

// SetUp makes the application, the Direct3D object and the engine in that order, MakeScreen builds
// on them, and TearDown takes them apart. GoogleTest calls TearDown even after a skip or a failed
// SetUp, so it has to cope with each of them being null.
class OffscreenGLFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HasDisplay()) GTEST_SKIP() << "no DISPLAY: the OpenGL context needs one";
    ApplicationFactory();
    ASSERT_EQ(os::Direct3DCreate9Ex(os::D3D_SDK_VERSION, &D3d), os::S_OK)
        << "no OpenGL 3.3 core context on DISPLAY=" << std::getenv("DISPLAY");
    Engine = T3DEngine9::Create(D3d);
    // Engine3D is global, so the former value is kept for TearDown to put back.
    SavedEngine = Engine3D;
    Engine3D = Engine.Get();
  }
  void TearDown() override {
    // Screens go before the devices they draw on, and both before the engine that made the
    // devices.
    Screens.clear();
    Devices.clear();
    os::d3d::test::ClearOverrides();
    if (Application) Application->ProcessMessages();
    // Done while Engine is still held, so the global never points to a freed engine. Without an
    // Engine nothing was saved, and the global is left alone.
    if (Engine) Engine3D = SavedEngine;
    Engine = nullptr;
    // A plain pointer, not a Ref, so its reference is released by hand.
    if (D3d) D3d->Release();
    D3d = nullptr;
    if (Application) {
      auto* app = dynamic_cast<TWinApplication*>(Application);
      if (app && !app->Finalized()) app->Finalize();
      Free(Application);
    }
  }

  T3DScreen* MakeScreen(int w, int h) {
    Ref<TRendererDevice> device = Engine->AllocOffscreenDevice(w, h);
    Devices.push_back(device);
    Ref<T3DScreen> screen = New<T3DScreen>();
    screen->SetDrawDevice(device.Get());
    Screens.push_back(screen);
    return screen.Get();
  }

  // The back buffer as 0xAARRGGBB pixels.
  std::vector<uint32_t> ReadBack(T3DScreen* s, int w, int h) {
    Ref<T3DSurface> back;
    EXPECT_TRUE(s->Renderer && s->Renderer->GetBackBuffer(back));
    std::vector<uint32_t> px(size_t(w) * size_t(h));
    // The caller still gets w × h pixels, all zero, so its indexing stays in range after the
    // failure.
    if (!back) return px;
    Ref<TSysBitmap> bmp = CreateSysBitmap(w, h, pfA8R8G8B8);
    EXPECT_TRUE(back->CopyTo(bmp.Get()));
    for (int y = 0; y < h; ++y) std::memcpy(&px[size_t(y) * w], bmp->Rows[size_t(y)], size_t(w) * 4);
    return px;
  }


  os::IDirect3D9Ex* D3d = nullptr;
  Ref<T3DEngine9> Engine;
  T3DEngine* SavedEngine = nullptr;
  std::vector<Ref<T3DScreen>> Screens;
  std::vector<Ref<TRendererDevice>> Devices;
};
