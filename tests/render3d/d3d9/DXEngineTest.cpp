// The Direct3D 9Ex engine on the OpenGL stand-in: capabilities by name, the
// shader level, luminance textures, adapters for rectangles, display modes,
// the probe device's state and its main-thread rule, and the hardware
// check. The engine needs the context: without DISPLAY these tests skip,
// with one they fail when no OpenGL 3.3 core context can be made.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "foundation/app/kvApplication.h"
#include "foundation/app/winApplication.h"
#include "foundation/log/kvLog.h"
#include "foundation/system/winSessionInformation.h"
#include "platform/d3d/osD3D9.h"
#include "platform/d3d/osGL.h"
#include "platform/window/osMonitors.h"
#include "render3d/d3d9/DXDev3D.h"
#include "render3d/screen/Dev3DApp2.h"
#include "tests/common/DisplayCheck.h"
#include "tests/common/LogCapture.h"

namespace {

using TRecordLog = testlog::TLinesLog;

int CountOf(const std::vector<std::string>& calls, const std::string& name) {
  return int(std::count(calls.begin(), calls.end(), name));
}

// The application, the factory object of the one context and an engine on
// it, made on the main thread.
class DXEngine : public ::testing::Test {
 protected:
  os::d3d::test::CallRecording Recording;  // the cases read device calls
  void SetUp() override {
    if (!HasDisplay()) GTEST_SKIP() << "no DISPLAY: the OpenGL context needs one";
    ApplicationFactory();
    ASSERT_EQ(os::Direct3DCreate9Ex(os::D3D_SDK_VERSION, &D3d), os::S_OK)
        << "no OpenGL 3.3 core context (with a 2048 x 2048 texture) on DISPLAY=" << std::getenv("DISPLAY");
    Engine = T3DEngine9::Create(D3d);
    ASSERT_NE(Engine->ProbeDevice, nullptr);
  }
  void TearDown() override {
    SetSessionLockedForTest(false);
    os::d3d::test::ClearOverrides();
    os::test::ClearFakeMonitors();
    Engine = nullptr;
    if (D3d) D3d->Release();
    if (Application) {
      auto* app = dynamic_cast<TWinApplication*>(Application);
      if (app && !app->Finalized()) app->Finalize();
      Free(Application);
    }
  }
  // A new engine (its capability cache empty).
  Ref<T3DEngine9> Fresh() { return T3DEngine9::Create(D3d); }

  os::IDirect3D9Ex* D3d = nullptr;
  Ref<T3DEngine9> Engine;
};

TEST_F(DXEngine, CapsByNameVendorTextAndHardwareCheck) {
  GLint maxTex = 0;
  os::GL().GetIntegerv(GL_MAX_TEXTURE_SIZE, &maxTex);
  EXPECT_EQ(Engine->GetCaps(u"MaxTexWidth", 0), uint32_t(maxTex));
  EXPECT_EQ(Engine->GetCaps(u"maxtexwidth", 0), uint32_t(maxTex));
  EXPECT_EQ(Engine->GetCaps(u"MAXTEXHEIGHT", 0), uint32_t(maxTex));
  EXPECT_EQ(Engine->GetCaps(u"PixelShaderVersion", 0), 0xFFFF0300u);
  EXPECT_EQ(Engine->GetCaps(u"width", 0), 0u);
  const std::string renderer = reinterpret_cast<const char*>(os::GL().GetString(GL_RENDERER));
  EXPECT_EQ(Engine->GetCapsString(u"vendor", 0), String(renderer.begin(), renderer.end()));
  EXPECT_EQ(Engine->GetCapsString(u"renderer", 0), String());
  EXPECT_EQ(Engine->LastResult, drOk);

  // A failed query answers 0, caches nothing and is asked again.
  Ref<T3DEngine9> fresh = Fresh();
  os::d3d::test::InjectResult("GetDeviceCaps", os::D3DERR_INVALIDCALL, 1);
  EXPECT_EQ(fresh->GetCaps(u"MaxTexWidth", 0), 0u);
  EXPECT_EQ(fresh->LastResult, drNotSupported);
  EXPECT_EQ(fresh->GetCaps(u"MaxTexWidth", 0), uint32_t(maxTex));
  EXPECT_EQ(fresh->CapsCache.size(), 1u);
  fresh = nullptr;

  // A software renderer counts unless refused.
  EXPECT_TRUE(HasHardwareAcceleration());
  EXPECT_TRUE(Check3DHardwareHook());
  const bool software = renderer.find("llvmpipe") != std::string::npos ||
                        renderer.find("softpipe") != std::string::npos || renderer.find("swrast") != std::string::npos;
  os::d3d::test::SetRefuseSoftware(true);
  EXPECT_EQ(HasHardwareAcceleration(), !software);
  EXPECT_EQ(Check3DHardwareHook(), !software);
}

TEST_F(DXEngine, ShaderLevelFromInjectedCaps) {
  struct Case {
    uint32_t Vendor;
    uint32_t Major, Minor;
    int32_t Level;
  } cases[] = {
      {0x8086, 2, 0, 1}, {0x8086, 3, 0, 2}, {0x10DE, 2, 0, 2}, {0x10DE, 1, 4, 0}, {0x8086, 1, 4, 0}, {0, 3, 0, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Vendor + c.Major * 10 + c.Minor);
    os::D3DCAPS9 caps{};
    caps.PixelShaderVersion = MakePixelShaderVersion(c.Major, c.Minor);
    os::d3d::test::SetCaps(caps);
    os::D3DADAPTER_IDENTIFIER9 id{};
    id.VendorId = c.Vendor;
    os::d3d::test::SetIdentifier(id);
    EXPECT_EQ(Fresh()->GetShaderSupportLevel(0), c.Level);
  }
}

TEST_F(DXEngine, LuminanceRefusalIsAskedAgainSuccessRemembered) {
  auto* log = New<TRecordLog>().Detach();
  SetLog(log);
  os::d3d::test::InjectResult("CheckDeviceFormat", os::D3DERR_NOTAVAILABLE, 2);
  EXPECT_FALSE(Engine->SupportsLuminanceTextures(0));
  EXPECT_FALSE(Engine->SupportsLuminanceTextures(0));
  EXPECT_EQ(log->Lines.size(), 2u);  // each refusal logged
  EXPECT_EQ(Engine->LastResult, drFailed);
  EXPECT_TRUE(Engine->SupportsLuminanceTextures(0));
  // Remembered: the device is not asked again.
  os::d3d::test::InjectResult("CheckDeviceFormat", os::D3DERR_NOTAVAILABLE, 1);
  EXPECT_TRUE(Engine->SupportsLuminanceTextures(0));
  EXPECT_EQ(log->Lines.size(), 2u);
  EXPECT_EQ(D3d->CheckDeviceFormat(0, os::D3DDEVTYPE_HAL, os::D3DFMT_X8R8G8B8, 0, os::D3DRTYPE_TEXTURE, os::D3DFMT_L8),
            os::D3DERR_NOTAVAILABLE);
  SetLog(nullptr);
}

TEST_F(DXEngine, AdapterForRectAndDisplayMode) {
  os::test::SetFakeMonitors({{{0, 0, 100, 100}, {0, 0, 100, 100}, 60, 32},
                             {{100, 0, 200, 100}, {100, 0, 200, 100}, 75, 32}});
  os::d3d::test::SetAdapters({{{100, 100, 60, os::D3DFMT_X8R8G8B8}, reinterpret_cast<os::HMONITOR>(1)},
                              {{100, 100, 75, os::D3DFMT_X8R8G8B8}, reinterpret_cast<os::HMONITOR>(2)}});
  struct Case {
    TRect Rect;
    uint32_t Adapter;
  } cases[] = {
      {{40, 0, 140, 10}, 0},       // 60/40
      {{60, 0, 160, 10}, 1},       // 40/60
      {{50, 0, 150, 10}, 0},       // equal areas: the lower index
      {{500, 500, 600, 600}, 0},   // on no monitor
      {{150, 50, 160, 60}, 1},     // inside the second
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Rect.Left);
    EXPECT_EQ(Engine->GetAdapterForRect(c.Rect), c.Adapter);
  }
  TAdapterMode mode;
  EXPECT_TRUE(Engine->GetDisplayMode(mode, 1));
  EXPECT_EQ(mode.MonitorRect, (TRect{100, 0, 200, 100}));
  EXPECT_EQ(mode.RefreshRate, 75u);
  EXPECT_EQ(mode.Format, os::D3DFMT_X8R8G8B8);
  // A failed query answers False with Mode filled all the same.
  mode = TAdapterMode{};
  os::d3d::test::InjectResult("GetAdapterDisplayMode", os::D3DERR_INVALIDCALL, 1);
  EXPECT_FALSE(Engine->GetDisplayMode(mode, 1));
  EXPECT_EQ(mode.MonitorRect, (TRect{100, 0, 200, 100}));
  EXPECT_EQ(mode.RefreshRate, 0u);
  EXPECT_EQ(Engine->LastResult, drNotSupported);
}

TEST_F(DXEngine, CheckDeviceStateFollowsTheProbeDevice) {
  os::IDirect3DDevice9Ex* probe = Engine->ProbeDevice;
  auto calls = [&] { return os::d3d::test::DeviceCalls(probe); };
  EXPECT_TRUE(Engine->CheckDeviceState());
  EXPECT_EQ(CountOf(calls(), "CheckDeviceState"), 1);

  // A locked desktop answers False without asking the device.
  SetSessionLockedForTest(true);
  EXPECT_FALSE(Engine->CheckDeviceState());
  EXPECT_EQ(CountOf(calls(), "CheckDeviceState"), 1);
  SetSessionLockedForTest(false);

  struct Case {
    os::HRESULT Injected;
    bool Want;
  } cases[] = {{os::D3DERR_DEVICELOST, false},
               {os::S_PRESENT_OCCLUDED, false},
               {os::S_PRESENT_MODE_CHANGED, false},
               {os::D3DERR_DEVICEHUNG, true},
               {os::S_FALSE, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Injected);
    os::d3d::test::InjectResult("CheckDeviceState", c.Injected, 1);
    EXPECT_EQ(Engine->CheckDeviceState(), c.Want);
  }

  // Lost through the seam, then in need of a reset: the main thread resets.
  os::d3d::test::LoseDevice(probe);
  EXPECT_FALSE(Engine->CheckDeviceState());
  os::d3d::test::RestoreDevice(probe);
  os::d3d::test::InjectResult("Reset", os::E_FAIL, 1);
  EXPECT_FALSE(Engine->CheckDeviceState());
  EXPECT_TRUE(Engine->CheckDeviceState());
  EXPECT_EQ(CountOf(calls(), "Reset"), 2);
  EXPECT_EQ(probe->CheckDeviceState(nullptr), os::S_OK);

  // On a worker: True at once, one reset posted for the main thread.
  os::d3d::test::LoseDevice(probe);
  os::d3d::test::RestoreDevice(probe);
  bool answer = false;
  std::thread worker([&] { answer = Engine->CheckDeviceState(); });
  worker.join();
  EXPECT_TRUE(answer);
  EXPECT_EQ(CountOf(calls(), "Reset"), 2);
  Application->ProcessMessages();
  EXPECT_EQ(CountOf(calls(), "Reset"), 3);
  Application->ProcessMessages();
  EXPECT_EQ(CountOf(calls(), "Reset"), 3);
  EXPECT_EQ(probe->CheckDeviceState(nullptr), os::S_OK);
}

TEST_F(DXEngine, EngineMadeOnAWorkerWaitsForTheMainThreadsProbe) {
  Ref<T3DEngine9> engine;
  std::thread worker([&] {
    os::IDirect3D9Ex* d3d = nullptr;
    ASSERT_EQ(os::Direct3DCreate9Ex(os::D3D_SDK_VERSION, &d3d), os::S_OK);  // shares the context
    engine = T3DEngine9::Create(d3d);
    d3d->Release();
  });
  worker.join();
  ASSERT_TRUE(engine);
  EXPECT_EQ(engine->ProbeDevice, nullptr);
  EXPECT_EQ(engine->PresentIntervalMode, 1);
  Application->ProcessMessages();
  EXPECT_NE(engine->ProbeDevice, nullptr);
  EXPECT_EQ(engine->LastResult, drOk);
  engine = nullptr;
}

}  // namespace
