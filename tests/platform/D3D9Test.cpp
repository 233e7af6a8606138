// Direct3D 9Ex over OpenGL: the factory and its one context, adapters,
// capabilities, formats, logical devices, results and the test seam. The
// context needs a display: without DISPLAY these tests skip, with one they
// fail when no OpenGL 3.3 core context can be made.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/d3d/osD3D9.h"
#include "platform/d3d/osGL.h"
#include "platform/window/osMonitors.h"
#include "platform/window/osWindow.h"

namespace {

// An empty DISPLAY counts as unset: the second test looks at the first character, which is then
// the terminator.
bool HasDisplay() {
  const char* d = std::getenv("DISPLAY");
  return d && *d;
}

os::LRESULT PlainProc(os::HWND wnd, os::UINT msg, os::WPARAM wp, os::LPARAM lp) {
  return os::DefWindowProc(wnd, msg, wp, lp);
}

// The factory object of the one context, and a hidden window for devices.
class D3D9 : public ::testing::Test {
 protected:
  // A skip or a failed ASSERT here returns at once and keeps the test body from running, but
  // TearDown still runs. Both members therefore start out null, and TearDown checks each before
  // using it.
  void SetUp() override {
    if (!HasDisplay()) GTEST_SKIP() << "no DISPLAY: the OpenGL context needs one";
    ASSERT_EQ(os::Direct3DCreate9Ex(os::D3D_SDK_VERSION, &D3d), os::S_OK)
        << "no OpenGL 3.3 core context (with a 2048 x 2048 texture) on DISPLAY=" << std::getenv("DISPLAY");
    os::WNDCLASS wc{};
    wc.lpfnWndProc = &PlainProc;
    wc.lpszClassName = u"D3D9TestWindow";
    os::RegisterClass(&wc);
    // MakeDevice expects a 40 x 30 back buffer taken from this window's client area, so the size
    // here and the numbers there must change together.
    Window = os::CreateWindowEx(0, wc.lpszClassName, u"", 0, 0, 0, 40, 30, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(Window, nullptr);
  }
  // The overrides belong to no single object, so they are dropped after every test, also a failed
  // one; otherwise injected adapters or results would reach the next test. The window goes before
  // its class, since Win32 refuses to unregister a class that still has a window.
  void TearDown() override {
    os::d3d::test::ClearOverrides();
    if (Window) os::DestroyWindow(Window);
    os::UnregisterClass(u"D3D9TestWindow", nullptr);
    if (D3d) D3d->Release();
  }
  // Leaves the back buffer size and count at 0 and checks that creation writes the chosen values
  // back into p: 0 x 0 becomes 40 x 30 and count 0 becomes 1. ASSERT cannot be used in a function
  // that returns a value, so a failure still returns dev and the caller must test it for null. The
  // caller owns the one reference and has to release it.
  os::IDirect3DDevice9Ex* MakeDevice() {
    os::D3DPRESENT_PARAMETERS p{};
    p.Windowed = os::TRUE;
    p.SwapEffect = os::D3DSWAPEFFECT_COPY;
    p.hDeviceWindow = Window;
    os::IDirect3DDevice9Ex* dev = nullptr;
    EXPECT_EQ(D3d->CreateDeviceEx(0, os::D3DDEVTYPE_HAL, Window, 0x26, &p, nullptr, &dev), os::S_OK);
    EXPECT_EQ(p.BackBufferWidth, 40u);  // 0 took the client size
    EXPECT_EQ(p.BackBufferHeight, 30u);
    EXPECT_EQ(p.BackBufferCount, 1u);
    return dev;
  }
  os::IDirect3D9Ex* D3d = nullptr;
  os::HWND Window = nullptr;
};

// Only another thread before the context exists, and an unknown SDK, are
// refused; the context then serves every thread.
TEST(D3D9Factory, ContextOnTheUIThreadFirstThenSharedByOthers) {
  if (!HasDisplay()) GTEST_SKIP() << "no DISPLAY: the OpenGL context needs one";
  // Creates a factory on a fresh thread and joins it before reading the results. The pointer
  // starts as a non-null dummy, so a null afterwards proves that the refused call cleared it. A
  // created object is released before the return, so the returned pointer may be compared with
  // null but not dereferenced.
  auto fromWorker = [] {
    os::HRESULT hr = 0;
    os::IDirect3D9Ex* d3d = reinterpret_cast<os::IDirect3D9Ex*>(1);
    std::thread t([&] { hr = os::Direct3DCreate9Ex(os::D3D_SDK_VERSION, &d3d); });
    t.join();
    if (d3d) d3d->Release();
    return std::make_pair(hr, d3d);
  };
  // The refusal can be seen only while the process has no context. If a test that ran earlier has
  // already made one, this part is passed over.
  if (!os::HasGLContext()) {
    auto [hr, obj] = fromWorker();
    EXPECT_EQ(hr, os::D3DERR_NOTAVAILABLE);
    EXPECT_EQ(obj, nullptr);
    EXPECT_FALSE(os::HasGLContext());
  }
  os::IDirect3D9Ex* d3d = nullptr;
  EXPECT_EQ(os::Direct3DCreate9Ex(31, &d3d), os::D3DERR_NOTAVAILABLE);
  EXPECT_EQ(d3d, nullptr);
  ASSERT_EQ(os::Direct3DCreate9Ex(os::D3D_SDK_VERSION_DEBUG, &d3d), os::S_OK)
      << "no OpenGL 3.3 core context on DISPLAY=" << std::getenv("DISPLAY");
  EXPECT_TRUE(os::HasGLContext());
  // Creation hands out one reference, so the counts go 1, 2, 1 and then 0 at the last Release
  // below.
  EXPECT_EQ(d3d->AddRef(), 2u);
  EXPECT_EQ(d3d->Release(), 1u);
  // Starts non-null so that the null check shows the failed query cleared it.
  void* out = &d3d;
  EXPECT_EQ(d3d->QueryInterface(os::GUID{}, &out), os::E_NOINTERFACE);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(d3d->Release(), 0u);
  // The last factory reference is already gone, yet the worker now succeeds: the context outlives
  // the factory object that brought it up.
  auto [hr, obj] = fromWorker();
  EXPECT_EQ(hr, os::S_OK);
  EXPECT_NE(obj, nullptr);
  // GL calls belong to the UI thread.
  GLint size = 0;
  os::GL().GetIntegerv(GL_MAX_TEXTURE_SIZE, &size);
  EXPECT_GE(size, 2048);
  bool raised = false;
  // The exception has to be caught inside the thread, because one leaving a thread function ends
  // the process. The join makes it safe to read the flag afterwards.
  std::thread t([&] {
    try {
      os::GL();
    } catch (...) {
      raised = true;
    }
  });
  t.join();
  EXPECT_TRUE(raised);
}

TEST_F(D3D9, AdaptersCapsIdentifierAndFormats) {
  ASSERT_GE(D3d->GetAdapterCount(), 1u);
  os::D3DDISPLAYMODE mode{};
  ASSERT_EQ(D3d->GetAdapterDisplayMode(0, &mode), os::S_OK);
  EXPECT_GT(mode.Width, 0u);
  EXPECT_EQ(mode.Format, os::D3DFMT_X8R8G8B8);  // Xvfb's 24-bit screen
  EXPECT_EQ(D3d->GetAdapterMonitor(0), reinterpret_cast<os::HMONITOR>(1));
  EXPECT_EQ(D3d->GetAdapterDisplayMode(99, &mode), os::D3DERR_INVALIDCALL);

  os::D3DCAPS9 caps{};
  ASSERT_EQ(D3d->GetDeviceCaps(0, os::D3DDEVTYPE_HAL, &caps), os::S_OK);
  GLint maxTex = 0;
  os::GL().GetIntegerv(GL_MAX_TEXTURE_SIZE, &maxTex);
  EXPECT_EQ(caps.MaxTextureWidth, os::DWORD(maxTex));
  EXPECT_EQ(caps.MaxTextureHeight, os::DWORD(maxTex));
  EXPECT_EQ(caps.PixelShaderVersion, 0xFFFF0300u);
  EXPECT_NE(caps.DevCaps & os::D3DDEVCAPS_HWRASTERIZATION, 0u);
  // Comparing with the whole mask demands both bits; a test against 0 would pass with just one of
  // them.
  EXPECT_EQ(caps.RasterCaps & 0x00022000u, 0x00022000u);
  EXPECT_GE(caps.MaxAnisotropy, 1u);

  os::D3DADAPTER_IDENTIFIER9 id{};
  ASSERT_EQ(D3d->GetAdapterIdentifier(0, 0, &id), os::S_OK);
  const std::string renderer = reinterpret_cast<const char*>(os::GL().GetString(GL_RENDERER));
  // Description holds 512 characters with the terminator, so a longer renderer name is cut to 511.
  EXPECT_EQ(std::string(id.Description), renderer.substr(0, 511));
  EXPECT_TRUE(id.VendorId == 0 || id.VendorId == 0x8086 || id.VendorId == 0x10DE || id.VendorId == 0x1002);
  const bool software = renderer.find("llvmpipe") != std::string::npos ||
                        renderer.find("softpipe") != std::string::npos || renderer.find("swrast") != std::string::npos;
  if (software) {
    EXPECT_EQ(id.VendorId, 0u);  // llvmpipe's 0xFFFFFFFF is no known vendor
  }

  // A software renderer counts as no hardware when refused.
  os::d3d::test::SetRefuseSoftware(true);
  ASSERT_EQ(D3d->GetDeviceCaps(0, os::D3DDEVTYPE_HAL, &caps), os::S_OK);
  // The bit was set above for any renderer. With refusal on, it must vanish for a software
  // renderer and stay for a hardware one, so the test holds on both kinds of machine.
  EXPECT_EQ((caps.DevCaps & os::D3DDEVCAPS_HWRASTERIZATION) != 0, !software);
  os::d3d::test::SetRefuseSoftware(false);

  // L8 is listed twice on purpose: with usage 0 it is accepted as a texture and refused as a plain
  // surface, so the answer depends on the resource type and not on the format alone.
  struct Case {
    os::DWORD Usage;
    os::D3DRESOURCETYPE Type;
    os::D3DFORMAT Format;
    os::HRESULT Want;
  } cases[] = {
      {0, os::D3DRTYPE_TEXTURE, os::D3DFMT_L8, os::S_OK},
      {0, os::D3DRTYPE_TEXTURE, os::D3DFMT_A16B16G16R16, os::S_OK},
      {os::D3DUSAGE_DEPTHSTENCIL, os::D3DRTYPE_SURFACE, os::D3DFMT_D24X8, os::S_OK},
      {os::D3DUSAGE_DEPTHSTENCIL, os::D3DRTYPE_SURFACE, os::D3DFMT_D16, os::S_OK},
      {0, os::D3DRTYPE_TEXTURE, 0x31545844 /* DXT1 */, os::D3DERR_NOTAVAILABLE},
      {0, os::D3DRTYPE_SURFACE, os::D3DFMT_L8, os::D3DERR_NOTAVAILABLE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Format);
    EXPECT_EQ(D3d->CheckDeviceFormat(0, os::D3DDEVTYPE_HAL, mode.Format, c.Usage, c.Type, c.Format), c.Want);
  }
}

TEST_F(D3D9, InjectedAdaptersCapsAndResults) {
  // The position in the list is the adapter ordinal, so ordinal 1 answers 1024 x 768 and monitor
  // 2.
  os::d3d::test::SetAdapters({{{800, 600, 75, os::D3DFMT_X8R8G8B8}, reinterpret_cast<os::HMONITOR>(1)},
                              {{1024, 768, 60, os::D3DFMT_R5G6B5}, reinterpret_cast<os::HMONITOR>(2)}});
  EXPECT_EQ(D3d->GetAdapterCount(), 2u);
  os::D3DDISPLAYMODE mode{};
  ASSERT_EQ(D3d->GetAdapterDisplayMode(1, &mode), os::S_OK);
  EXPECT_EQ(mode.Width, 1024u);
  EXPECT_EQ(mode.Format, os::D3DFMT_R5G6B5);
  EXPECT_EQ(D3d->GetAdapterMonitor(1), reinterpret_cast<os::HMONITOR>(2));

  os::D3DCAPS9 fake{};
  fake.PixelShaderVersion = 0xFFFF0200u;
  os::d3d::test::SetCaps(fake);
  os::D3DCAPS9 caps{};
  ASSERT_EQ(D3d->GetDeviceCaps(1, os::D3DDEVTYPE_HAL, &caps), os::S_OK);
  EXPECT_EQ(caps.PixelShaderVersion, 0xFFFF0200u);
  // The injected caps carry ordinal 0, so the 1 comes from the adapter asked for and not from the
  // injected copy.
  EXPECT_EQ(caps.AdapterOrdinal, 1u);
  os::D3DADAPTER_IDENTIFIER9 fakeId{};
  fakeId.VendorId = 0x10DE;
  std::strcpy(fakeId.Description, "Injected");
  os::d3d::test::SetIdentifier(fakeId);
  os::D3DADAPTER_IDENTIFIER9 id{};
  ASSERT_EQ(D3d->GetAdapterIdentifier(0, 0, &id), os::S_OK);
  EXPECT_EQ(id.VendorId, 0x10DEu);

  // The next n calls answer the injected result without acting.
  os::d3d::test::InjectResult("GetAdapterDisplayMode", os::D3DERR_DEVICELOST, 2);
  // Cleared so that a width of 0 shows the injected failure wrote nothing. With a count of 2, the
  // third call is real again and reports adapter 0's 800.
  mode = {};
  EXPECT_EQ(D3d->GetAdapterDisplayMode(0, &mode), os::D3DERR_DEVICELOST);
  EXPECT_EQ(mode.Width, 0u);
  EXPECT_EQ(D3d->GetAdapterDisplayMode(0, &mode), os::D3DERR_DEVICELOST);
  EXPECT_EQ(D3d->GetAdapterDisplayMode(0, &mode), os::S_OK);
  EXPECT_EQ(mode.Width, 800u);
}

// Walks one device from usable to lost, then to restored but not yet reset, and back to usable. A
// reset is refused while the device is lost, and restoring alone does not make it usable.
TEST_F(D3D9, DevicesLoseResetAndRecordTheirCalls) {
  os::IDirect3DDevice9Ex* dev = MakeDevice();
  ASSERT_NE(dev, nullptr);
  EXPECT_EQ(dev->CheckDeviceState(Window), os::S_OK);
  EXPECT_EQ(dev->CheckDeviceState(nullptr), os::S_OK);  // any window, hidden ones too
  os::d3d::test::LoseDevice(dev);
  EXPECT_EQ(dev->CheckDeviceState(Window), os::D3DERR_DEVICELOST);
  os::D3DPRESENT_PARAMETERS p{};
  p.BackBufferWidth = 16;
  p.BackBufferHeight = 16;
  EXPECT_EQ(dev->Reset(&p), os::D3DERR_DEVICELOST);
  os::d3d::test::RestoreDevice(dev);
  EXPECT_EQ(dev->CheckDeviceState(Window), os::D3DERR_DEVICENOTRESET);
  // An injected failure does not reach the device, so it still asks for a reset afterwards. The
  // single injected answer is then used up, and the ResetEx that follows really runs.
  os::d3d::test::InjectResult("Reset", os::E_FAIL, 1);
  EXPECT_EQ(dev->Reset(&p), os::E_FAIL);
  EXPECT_EQ(dev->CheckDeviceState(Window), os::D3DERR_DEVICENOTRESET);
  EXPECT_EQ(dev->ResetEx(&p, nullptr), os::S_OK);
  EXPECT_EQ(dev->CheckDeviceState(Window), os::S_OK);
  os::d3d::test::InjectResult("CheckDeviceState", os::S_PRESENT_OCCLUDED, 1);
  EXPECT_EQ(dev->CheckDeviceState(Window), os::S_PRESENT_OCCLUDED);
  // The log keeps calls in order, whether they succeeded, failed or were answered by injection,
  // and a reset does not empty it. The test seam's own LoseDevice and RestoreDevice leave no
  // entry. It is read before the Release that ends the device.
  EXPECT_EQ(os::d3d::test::DeviceCalls(dev),
            (std::vector<std::string>{"CheckDeviceState", "CheckDeviceState", "CheckDeviceState", "Reset",
                                      "CheckDeviceState", "Reset", "CheckDeviceState", "ResetEx", "CheckDeviceState",
                                      "CheckDeviceState"}));
  EXPECT_EQ(dev->Release(), 0u);

  // Neither the focus window nor the parameters name a window, so creation is refused, and the
  // dummy pointer must come back null.
  os::IDirect3DDevice9Ex* none = reinterpret_cast<os::IDirect3DDevice9Ex*>(1);
  os::D3DPRESENT_PARAMETERS noWindow{};
  EXPECT_EQ(D3d->CreateDeviceEx(0, os::D3DDEVTYPE_HAL, nullptr, 0, &noWindow, nullptr, &none),
            os::D3DERR_INVALIDCALL);
  EXPECT_EQ(none, nullptr);
}

// Needs neither a display nor a context, since the mapping works on the error code alone; hence no
// skip here.
TEST(D3D9Results, GLErrorsMapToDeviceResults) {
  struct Case {
    unsigned int Error;
    os::HRESULT Want;
  } cases[] = {
      {GL_NO_ERROR, os::S_OK},
      {GL_OUT_OF_MEMORY, os::D3DERR_OUTOFVIDEOMEMORY},
      {GL_INVALID_ENUM, os::D3DERR_INVALIDCALL},
      {GL_INVALID_VALUE, os::D3DERR_INVALIDCALL},
      {GL_INVALID_OPERATION, os::D3DERR_INVALIDCALL},
      {GL_INVALID_FRAMEBUFFER_OPERATION, os::D3DERR_INVALIDCALL},
  };
  for (const Case& c : cases) EXPECT_EQ(os::ResultOfGLError(c.Error), c.Want) << c.Error;
}

}  // namespace
