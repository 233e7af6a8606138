// Direct3D 9Ex over OpenGL: the factory and its one context, adapters,
// capabilities, formats, logical devices, results and the test seam. The
// context needs a display: without DISPLAY these tests skip, with one they
// fail when no OpenGL 3.3 core context can be made.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/d3d/osD3D9.h"
#include "platform/d3d/osGL.h"
#include "platform/kernel/osPictureBlocks.h"
#include "platform/window/osMonitors.h"
#include "platform/window/osWindow.h"
#include "tests/common/DisplayCheck.h"

namespace {

os::LRESULT PlainProc(os::HWND wnd, os::UINT msg, os::WPARAM wp, os::LPARAM lp) {
  return os::DefWindowProc(wnd, msg, wp, lp);
}

// The factory object of the one context, and a hidden window for devices.
class D3D9 : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HasDisplay()) GTEST_SKIP() << "no DISPLAY: the OpenGL context needs one";
    ASSERT_EQ(os::Direct3DCreate9Ex(os::D3D_SDK_VERSION, &D3d), os::S_OK)
        << "no OpenGL 3.3 core context (with a 2048 x 2048 texture) on DISPLAY=" << std::getenv("DISPLAY");
    os::WNDCLASS wc{};
    wc.lpfnWndProc = &PlainProc;
    wc.lpszClassName = u"D3D9TestWindow";
    os::RegisterClass(&wc);
    Window = os::CreateWindowEx(0, wc.lpszClassName, u"", 0, 0, 0, 40, 30, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(Window, nullptr);
  }
  void TearDown() override {
    os::d3d::test::ClearOverrides();
    if (Window) os::DestroyWindow(Window);
    os::UnregisterClass(u"D3D9TestWindow", nullptr);
    if (D3d) D3d->Release();
  }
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
  auto fromWorker = [] {
    os::HRESULT hr = 0;
    os::IDirect3D9Ex* d3d = reinterpret_cast<os::IDirect3D9Ex*>(1);
    std::thread t([&] { hr = os::Direct3DCreate9Ex(os::D3D_SDK_VERSION, &d3d); });
    t.join();
    if (d3d) d3d->Release();
    return std::make_pair(hr, d3d);
  };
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
  EXPECT_EQ(d3d->AddRef(), 2u);
  EXPECT_EQ(d3d->Release(), 1u);
  void* out = &d3d;
  EXPECT_EQ(d3d->QueryInterface(os::GUID{}, &out), os::E_NOINTERFACE);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(d3d->Release(), 0u);
  auto [hr, obj] = fromWorker();
  EXPECT_EQ(hr, os::S_OK);
  EXPECT_NE(obj, nullptr);
  // GL calls belong to the UI thread.
  GLint size = 0;
  os::GL().GetIntegerv(GL_MAX_TEXTURE_SIZE, &size);
  EXPECT_GE(size, 2048);
  bool raised = false;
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
  EXPECT_EQ(caps.RasterCaps & 0x00022000u, 0x00022000u);
  EXPECT_GE(caps.MaxAnisotropy, 1u);

  os::D3DADAPTER_IDENTIFIER9 id{};
  ASSERT_EQ(D3d->GetAdapterIdentifier(0, 0, &id), os::S_OK);
  const std::string renderer = reinterpret_cast<const char*>(os::GL().GetString(GL_RENDERER));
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
  EXPECT_EQ((caps.DevCaps & os::D3DDEVCAPS_HWRASTERIZATION) != 0, !software);
  os::d3d::test::SetRefuseSoftware(false);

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
  mode = {};
  EXPECT_EQ(D3d->GetAdapterDisplayMode(0, &mode), os::D3DERR_DEVICELOST);
  EXPECT_EQ(mode.Width, 0u);
  EXPECT_EQ(D3d->GetAdapterDisplayMode(0, &mode), os::D3DERR_DEVICELOST);
  EXPECT_EQ(D3d->GetAdapterDisplayMode(0, &mode), os::S_OK);
  EXPECT_EQ(mode.Width, 800u);
}

TEST_F(D3D9, DevicesLoseResetAndRecordTheirCalls) {
  os::d3d::test::CallRecording recording;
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
  os::d3d::test::InjectResult("Reset", os::E_FAIL, 1);
  EXPECT_EQ(dev->Reset(&p), os::E_FAIL);
  EXPECT_EQ(dev->CheckDeviceState(Window), os::D3DERR_DEVICENOTRESET);
  EXPECT_EQ(dev->ResetEx(&p, nullptr), os::S_OK);
  EXPECT_EQ(dev->CheckDeviceState(Window), os::S_OK);
  os::d3d::test::InjectResult("CheckDeviceState", os::S_PRESENT_OCCLUDED, 1);
  EXPECT_EQ(dev->CheckDeviceState(Window), os::S_PRESENT_OCCLUDED);
  EXPECT_EQ(os::d3d::test::DeviceCalls(dev),
            (std::vector<std::string>{"CheckDeviceState", "CheckDeviceState", "CheckDeviceState", "Reset",
                                      "CheckDeviceState", "Reset", "CheckDeviceState", "ResetEx", "CheckDeviceState",
                                      "CheckDeviceState"}));
  EXPECT_EQ(dev->Release(), 0u);

  os::IDirect3DDevice9Ex* none = reinterpret_cast<os::IDirect3DDevice9Ex*>(1);
  os::D3DPRESENT_PARAMETERS noWindow{};
  EXPECT_EQ(D3d->CreateDeviceEx(0, os::D3DDEVTYPE_HAL, nullptr, 0, &noWindow, nullptr, &none),
            os::D3DERR_INVALIDCALL);
  EXPECT_EQ(none, nullptr);
}


// --- Swap chains, the pipeline and pixel programs

// The device's back buffer, made its render target (the caller releases it).
os::IDirect3DSurface9* TargetBackBuffer(os::IDirect3DDevice9Ex* dev) {
  os::IDirect3DSurface9* back = nullptr;
  EXPECT_EQ(dev->GetBackBuffer(0, 0, os::D3DBACKBUFFER_TYPE_MONO, &back), os::S_OK);
  if (back) {
    EXPECT_EQ(dev->SetRenderTarget(0, back), os::S_OK);
  }
  return back;
}

// A pixel program of the container text (nil when refused).
os::IDirect3DPixelShader9* MakeProgram(os::IDirect3DDevice9Ex* dev, const std::string& text) {
  os::IDirect3DPixelShader9* ps = nullptr;
  EXPECT_EQ(dev->CreatePixelShader(text.data(), os::UINT(text.size()), &ps), os::S_OK);
  return ps;
}

// The pixels of a render target (0xAARRGGBB, top row first).
std::vector<uint32_t> ReadTarget(os::IDirect3DDevice9Ex* dev, os::IDirect3DSurface9* target) {
  os::D3DSURFACE_DESC desc{};
  target->GetDesc(&desc);
  os::IDirect3DSurface9* copy = nullptr;
  EXPECT_EQ(dev->CreateOffscreenPlainSurface(desc.Width, desc.Height, desc.Format, os::D3DPOOL_SYSTEMMEM, &copy,
                                             nullptr),
            os::S_OK);
  EXPECT_EQ(dev->GetRenderTargetData(target, copy), os::S_OK);
  os::D3DLOCKED_RECT lr{};
  EXPECT_EQ(copy->LockRect(&lr, nullptr, os::D3DLOCK_READONLY), os::S_OK);
  std::vector<uint32_t> px(size_t(desc.Width) * desc.Height);
  for (os::UINT y = 0; y < desc.Height; ++y)
    std::memcpy(&px[size_t(y) * desc.Width], static_cast<uint8_t*>(lr.pBits) + size_t(y) * lr.Pitch, desc.Width * 4);
  copy->UnlockRect();
  copy->Release();
  return px;
}

// A device records its calls only while a test asks for it, so that a show
// drawn for hours keeps its memory; even then it keeps the newest ones only.
TEST_F(D3D9, CallsAreRecordedOnlyWhileAskedAndBounded) {
  ASSERT_FALSE(os::d3d::test::RecordsDeviceCalls()) << "recording is off unless a test turns it on";
  os::IDirect3DDevice9Ex* dev = MakeDevice();
  ASSERT_NE(dev, nullptr);
  const auto frame = [&] {
    ASSERT_EQ(dev->BeginScene(), os::S_OK);
    ASSERT_EQ(dev->SetRenderState(os::D3DRS_ALPHABLENDENABLE, os::TRUE), os::S_OK);
    ASSERT_EQ(dev->Clear(0, nullptr, os::D3DCLEAR_TARGET, 0xFF000000u, 1, 0), os::S_OK);
    ASSERT_EQ(dev->EndScene(), os::S_OK);
    ASSERT_EQ(dev->PresentEx(nullptr, nullptr, nullptr, nullptr, 0), os::S_OK);
  };
  for (int i = 0; i < 500; ++i) frame();
  EXPECT_TRUE(os::d3d::test::DeviceCalls(dev).empty());
  {
    os::d3d::test::CallRecording recording;
    frame();
    EXPECT_EQ(os::d3d::test::DeviceCalls(dev),
              (std::vector<std::string>{"BeginScene", "SetRenderState", "Clear", "EndScene", "PresentEx"}));
    for (size_t i = 0; i < os::d3d::test::kMaxDeviceCalls + 10; ++i)
      ASSERT_EQ(dev->SetRenderState(os::D3DRS_ALPHABLENDENABLE, os::TRUE), os::S_OK);
    ASSERT_EQ(dev->EndScene(), os::D3DERR_INVALIDCALL);
    const std::vector<std::string> calls = os::d3d::test::DeviceCalls(dev);
    EXPECT_LE(calls.size(), os::d3d::test::kMaxDeviceCalls);
    EXPECT_GE(calls.size(), os::d3d::test::kMaxDeviceCalls / 2);
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back(), "EndScene") << "the newest calls are kept";
  }
  EXPECT_FALSE(os::d3d::test::RecordsDeviceCalls());
  const size_t kept = os::d3d::test::DeviceCalls(dev).size();
  for (int i = 0; i < 50; ++i) frame();
  EXPECT_EQ(os::d3d::test::DeviceCalls(dev).size(), kept);
  EXPECT_EQ(dev->Release(), 0u);
}

struct ColourVertex {
  float X, Y, Z;
  uint32_t Color;
};

// A position, a colour and one set of texture coordinates (FVF 0x142).
struct TexturedVertex {
  float X, Y, Z;
  uint32_t Color;
  float U, V;
};

// A vertex buffer of format Fvf holding v.
template <class Vertex>
os::IDirect3DVertexBuffer9* BufferOf(os::IDirect3DDevice9Ex* dev, const std::vector<Vertex>& v, os::DWORD Fvf) {
  os::IDirect3DVertexBuffer9* vb = nullptr;
  const os::UINT bytes = os::UINT(v.size() * sizeof(Vertex));
  EXPECT_EQ(dev->CreateVertexBuffer(bytes, 0, Fvf, os::D3DPOOL_DEFAULT, &vb, nullptr), os::S_OK);
  if (!vb) return nullptr;
  void* p = nullptr;
  EXPECT_EQ(vb->Lock(0, bytes, &p, 0), os::S_OK);
  std::memcpy(p, v.data(), bytes);
  vb->Unlock();
  return vb;
}
os::IDirect3DVertexBuffer9* Buffer(os::IDirect3DDevice9Ex* dev, const std::vector<ColourVertex>& v) {
  return BufferOf(dev, v, 0x42);
}
os::IDirect3DVertexBuffer9* TexturedBuffer(os::IDirect3DDevice9Ex* dev, const std::vector<TexturedVertex>& v) {
  return BufferOf(dev, v, 0x142);
}

TEST_F(D3D9, SwapChainsKeepTheirBackBuffersAndHiddenWindowsPresentNothing) {
  os::IDirect3DDevice9Ex* dev = MakeDevice();
  ASSERT_NE(dev, nullptr);
  os::IDirect3DSurface9* back = nullptr;
  ASSERT_EQ(dev->GetBackBuffer(0, 0, os::D3DBACKBUFFER_TYPE_MONO, &back), os::S_OK);
  os::D3DSURFACE_DESC desc{};
  back->GetDesc(&desc);
  EXPECT_EQ(desc.Width, 40u);
  EXPECT_EQ(desc.Height, 30u);
  EXPECT_EQ(desc.Usage, os::D3DUSAGE_RENDERTARGET);
  os::IDirect3DSwapChain9* chain = nullptr;
  ASSERT_EQ(dev->GetSwapChain(0, &chain), os::S_OK);
  chain->Release();  // the device's own chain shares the device's count
  EXPECT_EQ(dev->GetSwapChain(1, &chain), os::D3DERR_INVALIDCALL);
  ASSERT_EQ(dev->GetSwapChain(0, &chain), os::S_OK);
  ASSERT_EQ(dev->SetRenderTarget(0, back), os::S_OK);
  ASSERT_EQ(dev->Clear(0, nullptr, os::D3DCLEAR_TARGET, 0xFF102030u, 1, 0), os::S_OK);
  // Retained across presents; a window without an SDL window only answers S_OK.
  EXPECT_EQ(dev->PresentEx(nullptr, nullptr, nullptr, nullptr, 0), os::S_OK);
  EXPECT_EQ(chain->Present(nullptr, nullptr, nullptr, nullptr, 0), os::S_OK);
  for (uint32_t p : ReadTarget(dev, back)) ASSERT_EQ(p & 0xFFFFFF, 0x102030u);
  chain->Release();

  // An additional chain on another window, with its own back buffer.
  const os::HWND other =
      os::CreateWindowEx(0, u"D3D9TestWindow", u"", 0, 0, 0, 24, 12, nullptr, nullptr, nullptr, nullptr);
  os::D3DPRESENT_PARAMETERS p{};
  p.Windowed = os::TRUE;
  p.hDeviceWindow = other;
  os::IDirect3DSwapChain9* extra = nullptr;
  ASSERT_EQ(dev->CreateAdditionalSwapChain(&p, &extra), os::S_OK);
  EXPECT_EQ(p.BackBufferWidth, 24u);
  os::IDirect3DSurface9* extraBack = nullptr;
  ASSERT_EQ(extra->GetBackBuffer(0, os::D3DBACKBUFFER_TYPE_MONO, &extraBack), os::S_OK);
  extraBack->GetDesc(&desc);
  EXPECT_EQ(desc.Width, 24u);
  EXPECT_EQ(desc.Height, 12u);
  // A lost device presents nothing until it is reset.
  os::d3d::test::LoseDevice(dev);
  EXPECT_EQ(dev->PresentEx(nullptr, nullptr, nullptr, nullptr, 0), os::D3DERR_DEVICELOST);
  EXPECT_EQ(extra->Present(nullptr, nullptr, nullptr, nullptr, 0), os::D3DERR_DEVICELOST);
  os::d3d::test::RestoreDevice(dev);
  EXPECT_EQ(dev->PresentEx(nullptr, nullptr, nullptr, nullptr, 0), os::D3DERR_DEVICENOTRESET);
  os::D3DPRESENT_PARAMETERS r{};
  r.BackBufferWidth = 8;
  r.BackBufferHeight = 4;
  r.Windowed = os::TRUE;
  ASSERT_EQ(dev->ResetEx(&r, nullptr), os::S_OK);
  os::IDirect3DSurface9* resized = nullptr;
  ASSERT_EQ(dev->GetBackBuffer(0, 0, os::D3DBACKBUFFER_TYPE_MONO, &resized), os::S_OK);
  resized->GetDesc(&desc);
  EXPECT_EQ(desc.Width, 8u);
  EXPECT_EQ(dev->PresentEx(nullptr, nullptr, nullptr, nullptr, 0), os::S_OK);
  resized->Release();
  extraBack->Release();
  extra->Release();
  back->Release();
  EXPECT_EQ(dev->Release(), 0u);
  os::DestroyWindow(other);
}

TEST_F(D3D9, ViewportClipsClearsAndDrawsKeepRowZeroOnTop) {
  os::IDirect3DDevice9Ex* dev = MakeDevice();
  ASSERT_NE(dev, nullptr);
  os::IDirect3DSurface9* back = nullptr;
  ASSERT_EQ(dev->GetBackBuffer(0, 0, os::D3DBACKBUFFER_TYPE_MONO, &back), os::S_OK);
  ASSERT_EQ(dev->SetRenderTarget(0, back), os::S_OK);
  ASSERT_EQ(dev->Clear(0, nullptr, os::D3DCLEAR_TARGET, 0xFF000000u, 1, 0), os::S_OK);
  const os::D3DVIEWPORT9 beyond{0, 0, 41, 30, 0, 1};
  EXPECT_EQ(dev->SetViewport(&beyond), os::D3DERR_INVALIDCALL);
  const os::D3DVIEWPORT9 half{0, 0, 40, 15, 0, 1};
  ASSERT_EQ(dev->SetViewport(&half), os::S_OK);
  // A rectangle one pixel beyond the viewport is clipped to it.
  const os::D3DRECT wide{-1, -1, 41, 31};
  ASSERT_EQ(dev->Clear(1, &wide, os::D3DCLEAR_TARGET, 0xFF0000FFu, 1, 0), os::S_OK);
  std::vector<uint32_t> px = ReadTarget(dev, back);
  EXPECT_EQ(px[0] & 0xFFFFFF, 0x0000FFu);
  EXPECT_EQ(px[14 * 40 + 39] & 0xFFFFFF, 0x0000FFu);
  EXPECT_EQ(px[15 * 40] & 0xFFFFFF, 0u);
  // The target again: the whole viewport. A triangle in the upper half of
  // clip space lands on the top rows; lighting without lights is black
  // with the vertex alpha.
  ASSERT_EQ(dev->SetRenderTarget(0, back), os::S_OK);
  ASSERT_EQ(dev->Clear(0, nullptr, os::D3DCLEAR_TARGET, 0xFF000000u, 1, 0), os::S_OK);
  os::IDirect3DVertexBuffer9* vb =
      Buffer(dev, {{-1, 1, 0, 0xFF00FF00u}, {3, 1, 0, 0xFF00FF00u}, {-1, 0, 0, 0xFF00FF00u}});
  ASSERT_EQ(dev->SetFVF(0x42), os::S_OK);
  ASSERT_EQ(dev->SetStreamSource(0, vb, 0, 16), os::S_OK);
  ASSERT_EQ(dev->SetRenderState(os::D3DRS_CULLMODE, 1), os::S_OK);
  ASSERT_EQ(dev->SetRenderState(os::D3DRS_LIGHTING, 0), os::S_OK);
  ASSERT_EQ(dev->SetTextureStageState(0, os::D3DTSS_COLOROP, 2), os::S_OK);
  ASSERT_EQ(dev->SetTextureStageState(0, os::D3DTSS_COLORARG1, 0), os::S_OK);
  ASSERT_EQ(dev->SetTextureStageState(0, os::D3DTSS_ALPHAOP, 2), os::S_OK);
  ASSERT_EQ(dev->SetTextureStageState(0, os::D3DTSS_ALPHAARG1, 0), os::S_OK);
  ASSERT_EQ(dev->DrawPrimitive(os::D3DPT_TRIANGLELIST, 0, 1), os::S_OK);
  px = ReadTarget(dev, back);
  EXPECT_EQ(px[0], 0xFF00FF00u);
  EXPECT_EQ(px[29 * 40] & 0xFFFFFF, 0u);
  ASSERT_EQ(dev->SetRenderState(os::D3DRS_LIGHTING, 1), os::S_OK);
  ASSERT_EQ(dev->SetRenderState(os::D3DRS_ALPHABLENDENABLE, 0), os::S_OK);
  ASSERT_EQ(dev->Clear(0, nullptr, os::D3DCLEAR_TARGET, 0xFFFFFFFFu, 1, 0), os::S_OK);
  ASSERT_EQ(dev->DrawPrimitive(os::D3DPT_TRIANGLELIST, 0, 1), os::S_OK);
  EXPECT_EQ(ReadTarget(dev, back)[0], 0xFF000000u);
  // A range beyond the buffer is refused.
  EXPECT_EQ(dev->DrawPrimitive(os::D3DPT_TRIANGLELIST, 0, 2), os::D3DERR_INVALIDCALL);
  vb->Release();
  back->Release();
  EXPECT_EQ(dev->Release(), 0u);
}

TEST_F(D3D9, PixelProgramsBindConstantsAndReportFailures) {
  os::IDirect3DDevice9Ex* dev = MakeDevice();
  ASSERT_NE(dev, nullptr);
  os::IDirect3DSurface9* back = TargetBackBuffer(dev);
  ASSERT_NE(back, nullptr);
  os::IDirect3DPixelShader9* ps = MakeProgram(
      dev, "const k 2\nsampler s1 1\nglsl\n#version 330 core\nuniform vec4 k;\nuniform sampler2D s1;\n"
           "in vec2 t0;\nin vec4 v;\nout vec4 color;\nvoid main() { color = k + texture(s1, t0) * 0.0; }\n");
  ASSERT_NE(ps, nullptr);
  const float k[12] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0.5f, 1};
  ASSERT_EQ(dev->SetPixelShaderConstantF(0, k, 3), os::S_OK);
  EXPECT_EQ(dev->SetPixelShaderConstantF(223, k, 2), os::D3DERR_INVALIDCALL);
  ASSERT_EQ(dev->SetPixelShader(ps), os::S_OK);
  os::IDirect3DVertexBuffer9* vb =
      Buffer(dev, {{-1, -1, 0, 0}, {-1, 1, 0, 0}, {1, -1, 0, 0}, {1, 1, 0, 0}});
  ASSERT_EQ(dev->SetFVF(0x42), os::S_OK);
  ASSERT_EQ(dev->SetStreamSource(0, vb, 0, 16), os::S_OK);
  ASSERT_EQ(dev->SetRenderState(os::D3DRS_CULLMODE, 1), os::S_OK);
  ASSERT_EQ(dev->DrawPrimitive(os::D3DPT_TRIANGLESTRIP, 0, 2), os::S_OK);
  const std::vector<uint32_t> px = ReadTarget(dev, back);
  const uint32_t c = px[15 * 40 + 20];
  EXPECT_EQ((c >> 16) & 0xFF, 0xFFu);
  EXPECT_NEAR(double(c & 0xFF), 128.0, 1.0);
  // Vertex constants are only stored.
  ASSERT_EQ(dev->SetVertexShaderConstantF(1, k, 2), os::S_OK);
  EXPECT_EQ(os::d3d::test::VertexConstants(dev, 3), std::vector<float>({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  ASSERT_EQ(dev->SetPixelShader(nullptr), os::S_OK);
  ps->Release();

  // A compile failure answers INVALIDCALL and writes the GL log.
  const std::string bad = "glsl\n#version 330 core\nout vec4 color;\nvoid main() { color = undefinedThing; }\n";
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(dev->CreatePixelShader(bad.data(), os::UINT(bad.size()), &ps), os::D3DERR_INVALIDCALL);
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("undefinedThing"), std::string::npos) << log;
  EXPECT_EQ(ps, nullptr);
  // Malformed headers are refused before any compiling.
  for (const std::string& h : {std::string("sampler s 8\nglsl\n"), std::string("const c 0 0\nglsl\n"),
                               std::string("const c 223 2\nglsl\n"), std::string("shader x\nglsl\n"),
                               std::string("opaque 8\nglsl\n"), std::string("opaque\nglsl\n"),
                               std::string("no glsl line")}) {
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(dev->CreatePixelShader(h.data(), os::UINT(h.size()), &ps), os::D3DERR_INVALIDCALL) << h;
    ::testing::internal::GetCapturedStderr();
  }
  vb->Release();
  back->Release();
  EXPECT_EQ(dev->Release(), 0u);
}

TEST_F(D3D9, SetTextureRunsAnUploadLeftPendingByAnotherThread) {
  os::IDirect3DDevice9Ex* dev = MakeDevice();
  ASSERT_NE(dev, nullptr);
  os::IDirect3DTexture9* sys = nullptr;
  os::IDirect3DTexture9* tex = nullptr;
  ASSERT_EQ(dev->CreateTexture(2, 2, 1, 0, os::D3DFMT_A8R8G8B8, os::D3DPOOL_SYSTEMMEM, &sys, nullptr), os::S_OK);
  ASSERT_EQ(dev->CreateTexture(2, 2, 1, 0, os::D3DFMT_A8R8G8B8, os::D3DPOOL_DEFAULT, &tex, nullptr), os::S_OK);
  os::IDirect3DSurface9* level = nullptr;
  ASSERT_EQ(sys->GetSurfaceLevel(0, &level), os::S_OK);
  os::D3DLOCKED_RECT lr{};
  ASSERT_EQ(level->LockRect(&lr, nullptr, 0), os::S_OK);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 2; ++x)
      reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(lr.pBits) + y * lr.Pitch)[x] = 0xFF112233u;
  level->UnlockRect();
  level->Release();
  std::thread worker([&] { EXPECT_EQ(dev->UpdateTexture(sys, tex), os::S_OK); });
  worker.join();
  ASSERT_EQ(dev->SetTexture(0, tex), os::S_OK);
  ASSERT_EQ(dev->SetTexture(8, tex), os::D3DERR_INVALIDCALL);
  ASSERT_EQ(dev->SetTexture(0, sys), os::D3DERR_INVALIDCALL);  // system memory cannot be bound
  std::vector<uint8_t> bytes;
  ASSERT_TRUE(os::d3d::test::ReadTextureLevel(tex, 0, bytes));
  uint32_t first = 0;
  std::memcpy(&first, bytes.data(), 4);
  EXPECT_EQ(first, 0xFF112233u);
  // A texture freed while bound is unbound.
  tex->Release();
  ASSERT_EQ(dev->SetTexture(1, nullptr), os::S_OK);
  sys->Release();
  os::d3d::test::RunPendingWork();
  EXPECT_EQ(dev->Release(), 0u);
}

// Resources of one device: textures by format and pool, locks and their
// dirty rectangles, uploads, read-back, vertex buffers and targets.
class D3D9Resources : public D3D9 {
 protected:
  void SetUp() override {
    D3D9::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    Dev = MakeDevice();
    ASSERT_NE(Dev, nullptr);
  }
  void TearDown() override {
    if (Dev) Dev->Release();
    D3D9::TearDown();
  }
  os::IDirect3DTexture9* Texture(os::UINT w, os::UINT h, os::UINT levels, os::DWORD usage, os::D3DFORMAT format,
                                 os::D3DPOOL pool) {
    os::IDirect3DTexture9* t = nullptr;
    EXPECT_EQ(Dev->CreateTexture(w, h, levels, usage, format, pool, &t, nullptr), os::S_OK) << format;
    return t;
  }
  static os::IDirect3DSurface9* Level(os::IDirect3DTexture9* t, os::UINT level) {
    os::IDirect3DSurface9* s = nullptr;
    EXPECT_EQ(t->GetSurfaceLevel(level, &s), os::S_OK);
    return s;
  }
  // Writes a byte into a rectangle of a system-memory level.
  static void Write(os::IDirect3DSurface9* s, const os::RECT& r, uint8_t value, os::DWORD flags, int bytes = 4) {
    os::D3DLOCKED_RECT locked{};
    ASSERT_EQ(s->LockRect(&locked, &r, flags), os::S_OK);
    for (int32_t y = 0; y < r.bottom - r.top; ++y)
      std::memset(static_cast<uint8_t*>(locked.pBits) + y * locked.Pitch, value, size_t(r.right - r.left) * bytes);
    EXPECT_EQ(s->UnlockRect(), os::S_OK);
  }
  static GLint TexParameter(os::IDirect3DBaseTexture9* t, GLenum target, GLenum name) {
    const os::GLFunctions& gl = os::GL();
    GLint v = -1;
    gl.BindTexture(target, os::d3d::test::TextureName(t));
    gl.GetTexParameteriv(target, name, &v);
    gl.BindTexture(target, 0);
    return v;
  }
  // The device's reference count.
  os::ULONG DeviceRefs() {
    Dev->AddRef();
    return Dev->Release();
  }
  os::IDirect3DDevice9Ex* Dev = nullptr;
};

TEST_F(D3D9Resources, TexturesByFormatLevelsAndPool) {
  struct Case {
    os::D3DFORMAT Format;
    int Bytes;
    GLint Swizzle[4];
  } cases[] = {
      {os::D3DFMT_A8R8G8B8, 4, {GL_RED, GL_GREEN, GL_BLUE, GL_ALPHA}},
      {os::D3DFMT_X8R8G8B8, 4, {GL_RED, GL_GREEN, GL_BLUE, GL_ONE}},
      {os::D3DFMT_R5G6B5, 2, {GL_RED, GL_GREEN, GL_BLUE, GL_ALPHA}},
      {os::D3DFMT_A16B16G16R16, 8, {GL_RED, GL_GREEN, GL_BLUE, GL_ALPHA}},
      {os::D3DFMT_L8, 1, {GL_RED, GL_RED, GL_RED, GL_ONE}},
  };
  const GLenum swizzles[4] = {GL_TEXTURE_SWIZZLE_R, GL_TEXTURE_SWIZZLE_G, GL_TEXTURE_SWIZZLE_B,
                              GL_TEXTURE_SWIZZLE_A};
  for (const Case& c : cases) {
    // Levels 0: the whole chain, floor(log2(100)) + 1.
    os::IDirect3DTexture9* t = Texture(100, 40, 0, 0, c.Format, os::D3DPOOL_DEFAULT);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->GetLevelCount(), 7u);
    EXPECT_EQ(TexParameter(t, GL_TEXTURE_2D, GL_TEXTURE_BASE_LEVEL), 0);
    EXPECT_EQ(TexParameter(t, GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL), 6);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(TexParameter(t, GL_TEXTURE_2D, swizzles[i]), c.Swizzle[i]) << c.Format;
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(os::d3d::test::ReadTextureLevel(t, 3, bytes));
    EXPECT_EQ(bytes, std::vector<uint8_t>(size_t(12 * 5 * c.Bytes), 0)) << c.Format;  // zero-filled
    os::D3DSURFACE_DESC desc{};
    ASSERT_EQ(t->GetLevelDesc(3, &desc), os::S_OK);
    EXPECT_EQ(desc.Width, 12u);
    EXPECT_EQ(desc.Height, 5u);
    os::D3DLOCKED_RECT locked{};
    os::IDirect3DSurface9* s = Level(t, 0);
    EXPECT_EQ(s->LockRect(&locked, nullptr, 0), os::D3DERR_INVALIDCALL);  // GL memory is not locked
    s->Release();
    t->Release();
    // System memory: a CPU array, row 0 on top, positive pitch.
    t = Texture(10, 6, 1, 0, c.Format, os::D3DPOOL_SYSTEMMEM);
    s = Level(t, 0);
    ASSERT_EQ(s->LockRect(&locked, nullptr, os::D3DLOCK_READONLY), os::S_OK);
    EXPECT_EQ(locked.Pitch, 10 * c.Bytes);
    uint8_t* base = static_cast<uint8_t*>(locked.pBits);
    EXPECT_EQ(s->LockRect(&locked, nullptr, 0), os::D3DERR_INVALIDCALL);  // already locked
    ASSERT_EQ(s->UnlockRect(), os::S_OK);
    const os::RECT r{2, 3, 5, 6};
    ASSERT_EQ(s->LockRect(&locked, &r, os::D3DLOCK_READONLY), os::S_OK);
    EXPECT_EQ(static_cast<uint8_t*>(locked.pBits), base + 3 * 10 * c.Bytes + 2 * c.Bytes);
    ASSERT_EQ(s->UnlockRect(), os::S_OK);
    const os::RECT outside{8, 0, 11, 2};
    EXPECT_EQ(s->LockRect(&locked, &outside, 0), os::D3DERR_INVALIDCALL);
    s->Release();
    t->Release();
  }
  os::IDirect3DTexture9* none = nullptr;
  const struct {
    os::UINT W, H;
    os::DWORD Usage;
    os::D3DFORMAT Format;
    os::D3DPOOL Pool;
  } refused[] = {{0, 4, 0, 21, 0}, {4, 4, 0, 77, 0}, {4, 4, 0, 21, 1}, {4, 4, os::D3DUSAGE_RENDERTARGET, 21, 2},
                 {4, 4, 0x8, 21, 0}, {70000, 4, 0, 21, 2}};
  for (const auto& c : refused)
    EXPECT_EQ(Dev->CreateTexture(c.W, c.H, 1, c.Usage, c.Format, c.Pool, &none, nullptr), os::D3DERR_INVALIDCALL);
  EXPECT_EQ(none, nullptr);
}

// Level 0 of an 8 x 8 texture as GL holds it: Inside's first byte in R,
// Outside's elsewhere.
void ExpectEightByEight(os::IDirect3DTexture9* texture, const os::RECT& r, uint8_t inside, uint8_t outside) {
  std::vector<uint8_t> bytes;
  ASSERT_TRUE(os::d3d::test::ReadTextureLevel(texture, 0, bytes));
  for (int32_t y = 0; y < 8; ++y)
    for (int32_t x = 0; x < 8; ++x) {
      const bool in = x >= r.left && x < r.right && y >= r.top && y < r.bottom;
      ASSERT_EQ(bytes[size_t(y * 8 + x) * 4], in ? inside : outside) << x << "," << y;
    }
}

TEST_F(D3D9Resources, UpdateSendsOnlyTheRectanglesDirtiedSinceTheLastOne) {
  os::IDirect3DTexture9* dst = Texture(16, 16, 2, 0, os::D3DFMT_A8R8G8B8, os::D3DPOOL_DEFAULT);
  os::IDirect3DTexture9* src = Texture(16, 16, 2, 0, os::D3DFMT_A8R8G8B8, os::D3DPOOL_SYSTEMMEM);
  os::IDirect3DSurface9* s0 = Level(src, 0);
  os::IDirect3DSurface9* s1 = Level(src, 1);
  // Written without dirtying: these bytes never reach the device.
  Write(s0, os::RECT{0, 0, 16, 16}, 0xAA, os::D3DLOCK_NO_DIRTY_UPDATE);
  Write(s0, os::RECT{0, 0, 16, 16}, 0xAB, os::D3DLOCK_READONLY);
  Write(s0, os::RECT{4, 2, 8, 6}, 0xBB, 0);
  Write(s1, os::RECT{0, 0, 2, 2}, 0xCC, os::D3DLOCK_NOSYSLOCK);
  ASSERT_EQ(Dev->UpdateTexture(src, dst), os::S_OK);
  auto check = [&](os::UINT level, int32_t side, const os::RECT& r, uint8_t value) {
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(os::d3d::test::ReadTextureLevel(dst, level, bytes));
    for (int32_t y = 0; y < side; ++y)
      for (int32_t x = 0; x < side; ++x) {
        const bool inside = x >= r.left && x < r.right && y >= r.top && y < r.bottom;
        ASSERT_EQ(bytes[size_t(y * side + x) * 4], inside ? value : 0) << level << ": " << x << "," << y;
      }
  };
  check(0, 16, os::RECT{4, 2, 8, 6}, 0xBB);
  check(1, 8, os::RECT{0, 0, 2, 2}, 0xCC);
  // Nothing dirtied since: a second update sends nothing.
  Write(s1, os::RECT{0, 0, 8, 8}, 0xDD, os::D3DLOCK_NO_DIRTY_UPDATE);
  ASSERT_EQ(Dev->UpdateTexture(src, dst), os::S_OK);
  check(1, 8, os::RECT{0, 0, 2, 2}, 0xCC);
  // Mismatched pools or sizes are refused.
  os::IDirect3DTexture9* small = Texture(8, 8, 1, 0, os::D3DFMT_A8R8G8B8, os::D3DPOOL_SYSTEMMEM);
  EXPECT_EQ(Dev->UpdateTexture(small, dst), os::D3DERR_INVALIDCALL);
  EXPECT_EQ(Dev->UpdateTexture(dst, src), os::D3DERR_INVALIDCALL);
  for (os::IUnknownLike* o : std::initializer_list<os::IUnknownLike*>{small, s0, s1, src, dst}) o->Release();
}

// An upload another thread left pending reaches the texture before the UI
// thread's own later upload, which is sent straight from the system copy.
TEST_F(D3D9Resources, UploadsLeftPendingByAnotherThreadGoFirst) {
  os::IDirect3DTexture9* dst = Texture(8, 8, 1, 0, os::D3DFMT_A8R8G8B8, os::D3DPOOL_DEFAULT);
  os::IDirect3DTexture9* src = Texture(8, 8, 1, 0, os::D3DFMT_A8R8G8B8, os::D3DPOOL_SYSTEMMEM);
  os::IDirect3DSurface9* s0 = Level(src, 0);
  {  // a new system copy reads as zero
    os::D3DLOCKED_RECT locked{};
    ASSERT_EQ(s0->LockRect(&locked, nullptr, os::D3DLOCK_READONLY), os::S_OK);
    for (int32_t y = 0; y < 8; ++y)
      for (int32_t x = 0; x < 32; ++x) ASSERT_EQ(static_cast<uint8_t*>(locked.pBits)[y * locked.Pitch + x], 0);
    EXPECT_EQ(s0->UnlockRect(), os::S_OK);
  }
  Write(s0, os::RECT{0, 0, 8, 8}, 0xAA, 0);
  std::thread worker([&] { EXPECT_EQ(Dev->UpdateTexture(src, dst), os::S_OK); });
  worker.join();
  Write(s0, os::RECT{2, 1, 5, 7}, 0xBB, 0);
  const unsigned before = os::d3d::test::ZeroFills();
  ASSERT_EQ(Dev->UpdateTexture(src, dst), os::S_OK);
  EXPECT_EQ(os::d3d::test::ZeroFills(), before);  // the pending upload covers the whole level
  ExpectEightByEight(dst, os::RECT{2, 1, 5, 7}, 0xBB, 0xAA);
  for (os::IUnknownLike* o : std::initializer_list<os::IUnknownLike*>{s0, src, dst}) o->Release();
}

// Uploads another thread leaves pending keep one copy of each texel: a
// fill that covers an earlier one waiting replaces it, a smaller one waits
// after it, and the UI thread sends what was written last.
TEST_F(D3D9Resources, PendingUploadsThatALaterOneCoversGo) {
  os::IDirect3DTexture9* dst = Texture(8, 8, 1, 0, os::D3DFMT_A8R8G8B8, os::D3DPOOL_DEFAULT);
  os::IDirect3DTexture9* src = Texture(8, 8, 1, 0, os::D3DFMT_A8R8G8B8, os::D3DPOOL_SYSTEMMEM);
  os::IDirect3DSurface9* s0 = Level(src, 0);
  const auto fillOnAWorker = [&](const os::RECT& r, uint8_t value) {
    Write(s0, r, value, 0);
    std::thread worker([&] { EXPECT_EQ(Dev->UpdateTexture(src, dst), os::S_OK); });
    worker.join();
  };
  fillOnAWorker(os::RECT{0, 0, 8, 8}, 0xAA);
  fillOnAWorker(os::RECT{0, 0, 8, 8}, 0xBB);
  EXPECT_EQ(os::d3d::test::PendingUploadBytes(dst), 8u * 8 * 4);
  fillOnAWorker(os::RECT{1, 1, 3, 3}, 0xCC);
  EXPECT_EQ(os::d3d::test::PendingUploadBytes(dst), 8u * 8 * 4 + 2 * 2 * 4);
  os::d3d::test::RunPendingWork();
  EXPECT_EQ(os::d3d::test::PendingUploadBytes(dst), 0u);
  ExpectEightByEight(dst, os::RECT{1, 1, 3, 3}, 0xCC, 0xBB);
  for (os::IUnknownLike* o : std::initializer_list<os::IUnknownLike*>{s0, src, dst}) o->Release();
}

// A worker's fill of a whole texture (every level written) hands the
// system copy's bytes to the UI thread as they are, with no copy of its
// texels, and the copy's next lock starts again from zeros; a fill of a
// part copies the boxes written. Either way the texture reads what was
// written, once sent.
TEST_F(D3D9Resources, AWorkersWholeFillHandsItsBytesOverUncopied) {
  struct Case {
    const char* Name;
    os::RECT Level0, Level1;  // written boxes (empty: none)
    unsigned long long Copied;
  };
  const Case cases[] = {
      {"whole", {0, 0, 16, 16}, {0, 0, 8, 8}, 0},
      {"part of level 0", {2, 3, 9, 7}, {0, 0, 8, 8}, 7 * 4 * 4 + 8 * 8 * 4},
      {"level 1 left alone", {0, 0, 16, 16}, {0, 0, 0, 0}, 16 * 16 * 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    os::IDirect3DTexture9* dst = Texture(16, 16, 2, 0, os::D3DFMT_A8R8G8B8, os::D3DPOOL_DEFAULT);
    os::IDirect3DTexture9* src = Texture(16, 16, 2, 0, os::D3DFMT_A8R8G8B8, os::D3DPOOL_SYSTEMMEM);
    os::IDirect3DSurface9* s0 = Level(src, 0);
    os::IDirect3DSurface9* s1 = Level(src, 1);
    const unsigned long long before = os::d3d::test::TexelBytesCopiedForUIThread();
    std::thread worker([&] {
      Write(s0, c.Level0, 0xA1, 0);
      if (c.Level1.right > c.Level1.left) Write(s1, c.Level1, 0xB2, 0);
      EXPECT_EQ(Dev->UpdateTexture(src, dst), os::S_OK);
    });
    worker.join();
    EXPECT_EQ(os::d3d::test::TexelBytesCopiedForUIThread() - before, c.Copied);
    // The system copy is written again, whatever it gave away: only this
    // later box is sent by the next update.
    {
      os::D3DLOCKED_RECT locked{};
      ASSERT_EQ(s0->LockRect(&locked, nullptr, os::D3DLOCK_READONLY), os::S_OK);
      if (c.Copied == 0)
        for (int32_t y = 0; y < 16; ++y)
          for (int32_t x = 0; x < 64; ++x) ASSERT_EQ(static_cast<uint8_t*>(locked.pBits)[y * locked.Pitch + x], 0);
      EXPECT_EQ(s0->UnlockRect(), os::S_OK);
    }
    os::d3d::test::RunPendingWork();
    Write(s0, os::RECT{0, 0, 1, 1}, 0xC3, 0);
    std::thread again([&] { EXPECT_EQ(Dev->UpdateTexture(src, dst), os::S_OK); });
    again.join();
    os::d3d::test::RunPendingWork();
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(os::d3d::test::ReadTextureLevel(dst, 0, bytes));
    for (int32_t y = 0; y < 16; ++y)
      for (int32_t x = 0; x < 16; ++x) {
        const os::RECT& r = c.Level0;
        const bool in = x >= r.left && x < r.right && y >= r.top && y < r.bottom;
        ASSERT_EQ(bytes[size_t(y * 16 + x) * 4], x == 0 && y == 0 ? 0xC3 : in ? 0xA1 : 0) << x << "," << y;
      }
    ASSERT_TRUE(os::d3d::test::ReadTextureLevel(dst, 1, bytes));
    const uint8_t level1 = c.Level1.right > c.Level1.left ? 0xB2 : 0;
    for (size_t i = 0; i < bytes.size(); i += 4) ASSERT_EQ(bytes[i], level1) << i / 4;
    for (os::IUnknownLike* o : std::initializer_list<os::IUnknownLike*>{s0, s1, src, dst}) o->Release();
  }
}

// Uploads other threads left waiting are sent by the UI thread's device
// calls only within their share between two presents, the rest left for
// later frames; a texture's own are sent when it is asked to.
TEST_F(D3D9Resources, WaitingUploadsAreSentWithinTheDeviceCallsShare) {
  os::IDirect3DTexture9* src = Texture(8, 8, 1, 0, os::D3DFMT_A8R8G8B8, os::D3DPOOL_SYSTEMMEM);
  os::IDirect3DSurface9* s0 = Level(src, 0);
  os::IDirect3DTexture9* dst[2] = {Texture(8, 8, 1, 0, os::D3DFMT_A8R8G8B8, os::D3DPOOL_DEFAULT),
                                   Texture(8, 8, 1, 0, os::D3DFMT_A8R8G8B8, os::D3DPOOL_DEFAULT)};
  for (os::IDirect3DTexture9* d : dst) {
    Write(s0, os::RECT{0, 0, 8, 8}, 0xAA, 0);
    std::thread worker([&] { EXPECT_EQ(Dev->UpdateTexture(src, d), os::S_OK); });
    worker.join();
    EXPECT_TRUE(os::UploadsWaiting(d));
  }
  os::d3d::test::SetWaitingUploadsShare(0);
  os::IDirect3DTexture9* other = Texture(4, 4, 1, 0, os::D3DFMT_A8R8G8B8, os::D3DPOOL_DEFAULT);  // a device call
  EXPECT_TRUE(os::UploadsWaiting(dst[0]) && os::UploadsWaiting(dst[1])) << "the share is spent";
  EXPECT_TRUE(os::SendWaitingUploads(dst[0]));
  EXPECT_FALSE(os::UploadsWaiting(dst[0]));
  EXPECT_FALSE(os::SendWaitingUploads(dst[0])) << "none waits";
  ExpectEightByEight(dst[0], os::RECT{0, 0, 0, 0}, 0, 0xAA);
  os::d3d::test::SetWaitingUploadsShare(-1);
  os::IDirect3DTexture9* another = Texture(4, 4, 1, 0, os::D3DFMT_A8R8G8B8, os::D3DPOOL_DEFAULT);  // within the share
  EXPECT_FALSE(os::UploadsWaiting(dst[1]));
  ExpectEightByEight(dst[1], os::RECT{0, 0, 0, 0}, 0, 0xAA);
  for (os::IUnknownLike* o : std::initializer_list<os::IUnknownLike*>{s0, src, dst[0], dst[1], other, another})
    o->Release();
}

// However many textures other threads filled, the device calls of one frame
// of the UI thread make and send at most kWaitingUploadsPerFrame of them, the
// share's time aside (a software renderer clears each one's storage as it
// makes it, and a frame slowed down by that must not renew its share); the
// next frame sends the next ones.
TEST_F(D3D9Resources, AFramesDeviceCallsMakeABoundedNumberOfTheTexturesWaiting) {
  constexpr int kFrame = os::kWaitingUploadsPerFrame;
  os::IDirect3DTexture9* src = Texture(8, 8, 1, 0, os::D3DFMT_A8R8G8B8, os::D3DPOOL_SYSTEMMEM);
  os::IDirect3DSurface9* s0 = Level(src, 0);
  std::vector<os::IDirect3DTexture9*> dst(size_t(3 * kFrame), nullptr);
  std::thread worker([&] {
    for (os::IDirect3DTexture9*& d : dst) {
      d = Texture(8, 8, 1, 0, os::D3DFMT_A8R8G8B8, os::D3DPOOL_DEFAULT);  // made in GL by the UI thread
      Write(s0, os::RECT{0, 0, 8, 8}, 0xAA, 0);
      EXPECT_EQ(Dev->UpdateTexture(src, d), os::S_OK);
    }
  });
  worker.join();
  const auto waiting = [&] { return std::count_if(dst.begin(), dst.end(), os::UploadsWaiting); };
  ASSERT_EQ(waiting(), 3 * kFrame);
  os::d3d::test::SetWaitingUploadsShare(int64_t(1) << 40);  // no bound by the clock
  const unsigned made = os::d3d::test::TexturesMade();
  for (int frame = 1; frame <= 2; ++frame) {
    os::BeginUploadsFrame();
    for (int call = 0; call < 4; ++call) Texture(4, 4, 1, 0, os::D3DFMT_A8R8G8B8, os::D3DPOOL_SYSTEMMEM)->Release();
    os::EndUploadsFrame();
    EXPECT_EQ(os::d3d::test::TexturesMade() - made, unsigned(frame * kFrame)) << "frame " << frame;
    EXPECT_EQ(waiting(), (3 - frame) * kFrame) << "frame " << frame;
  }
  os::d3d::test::SetWaitingUploadsShare(-1);
  for (os::IDirect3DTexture9* d : dst) d->Release();
  for (os::IUnknownLike* o : std::initializer_list<os::IUnknownLike*>{s0, src}) o->Release();
}

// An upload another thread left pending holds no reference: a texture
// released before the UI thread's next device call (on that thread, or on
// another as a show's slides are) goes at once and lets its device go, and
// that call then has nothing of it to send.
TEST_F(D3D9Resources, AnUploadLeftPendingHoldsNoTexture) {
  const os::ULONG before = DeviceRefs();
  for (const bool volume : {false, true})
    for (const bool releasedOnWorker : {false, true}) {
      SCOPED_TRACE(std::string(volume ? "volume" : "2D") + (releasedOnWorker ? ", released on a worker" : ""));
      os::IDirect3DBaseTexture9* src = nullptr;
      os::IDirect3DBaseTexture9* dst = nullptr;
      if (volume) {
        os::IDirect3DVolumeTexture9 *s = nullptr, *d = nullptr;
        ASSERT_EQ(Dev->CreateVolumeTexture(4, 4, 2, 1, 0, os::D3DFMT_A8R8G8B8, os::D3DPOOL_SYSTEMMEM, &s, nullptr),
                  os::S_OK);
        ASSERT_EQ(Dev->CreateVolumeTexture(4, 4, 2, 1, 0, os::D3DFMT_A8R8G8B8, os::D3DPOOL_DEFAULT, &d, nullptr),
                  os::S_OK);
        os::D3DLOCKED_BOX locked{};
        ASSERT_EQ(s->LockBox(0, &locked, nullptr, 0), os::S_OK);
        std::memset(locked.pBits, 0x5A, size_t(locked.SlicePitch) * 2);
        ASSERT_EQ(s->UnlockBox(0), os::S_OK);
        src = s, dst = d;
      } else {
        os::IDirect3DTexture9* s = Texture(4, 4, 1, 0, os::D3DFMT_A8R8G8B8, os::D3DPOOL_SYSTEMMEM);
        os::IDirect3DSurface9* level = Level(s, 0);
        Write(level, os::RECT{0, 0, 4, 4}, 0x5A, 0);
        level->Release();
        src = s, dst = Texture(4, 4, 1, 0, os::D3DFMT_A8R8G8B8, os::D3DPOOL_DEFAULT);
      }
      ASSERT_TRUE(src && dst);
      std::thread filler([&] { EXPECT_EQ(Dev->UpdateTexture(src, dst), os::S_OK); });
      filler.join();
      src->Release();
      if (releasedOnWorker)
        std::thread([&] { dst->Release(); }).join();
      else
        dst->Release();
      EXPECT_EQ(DeviceRefs(), before) << "the waiting upload kept its texture and the device";
      Texture(2, 2, 1, 0, os::D3DFMT_A8R8G8B8, os::D3DPOOL_DEFAULT)->Release();  // the next device call
      EXPECT_EQ(DeviceRefs(), before);
    }
}

// Storage written whole before anything reads it is never zeroed first;
// whatever is read before being written reads as zero, as it always did.
TEST_F(D3D9Resources, StorageIsZeroedOnlyWhereItCouldBeReadUnwritten) {
  struct Case {
    const char* Name;
    os::RECT Level0, Level1;  // the rectangles uploaded
    bool Zeroed;
  } cases[] = {
      {"every level whole", {0, 0, 16, 16}, {0, 0, 8, 8}, false},
      {"level 0 in part", {4, 2, 8, 6}, {0, 0, 8, 8}, true},
      {"level 1 in part", {0, 0, 16, 16}, {0, 0, 2, 2}, true},
  };
  for (const Case& c : cases) {
    const unsigned before = os::d3d::test::ZeroFills();
    os::IDirect3DTexture9* dst = Texture(16, 16, 2, 0, os::D3DFMT_A8R8G8B8, os::D3DPOOL_DEFAULT);
    os::IDirect3DTexture9* src = Texture(16, 16, 2, 0, os::D3DFMT_A8R8G8B8, os::D3DPOOL_SYSTEMMEM);
    os::IDirect3DSurface9* s0 = Level(src, 0);
    os::IDirect3DSurface9* s1 = Level(src, 1);
    Write(s0, c.Level0, 0xBB, 0);
    Write(s1, c.Level1, 0xCC, 0);
    ASSERT_EQ(Dev->UpdateTexture(src, dst), os::S_OK);
    const struct {
      os::UINT Level;
      int32_t Side;
      os::RECT Written;
      uint8_t Value;
    } levels[] = {{0, 16, c.Level0, 0xBB}, {1, 8, c.Level1, 0xCC}};
    for (const auto& l : levels) {
      std::vector<uint8_t> bytes;
      ASSERT_TRUE(os::d3d::test::ReadTextureLevel(dst, l.Level, bytes));
      for (int32_t y = 0; y < l.Side; ++y)
        for (int32_t x = 0; x < l.Side; ++x) {
          const os::RECT& r = l.Written;
          const bool inside = x >= r.left && x < r.right && y >= r.top && y < r.bottom;
          ASSERT_EQ(bytes[size_t(y * l.Side + x) * 4], inside ? l.Value : 0) << c.Name << " " << x << "," << y;
        }
    }
    EXPECT_EQ(os::d3d::test::ZeroFills() - before, c.Zeroed ? 1u : 0u) << c.Name;
    for (os::IUnknownLike* o : std::initializer_list<os::IUnknownLike*>{s0, s1, src, dst}) o->Release();
  }
  // A target cleared whole first needs no zeroing; one cleared in part does.
  for (const bool whole : {true, false}) {
    const unsigned before = os::d3d::test::ZeroFills();
    os::IDirect3DTexture9* rt = Texture(8, 4, 1, os::D3DUSAGE_RENDERTARGET, os::D3DFMT_A8R8G8B8, os::D3DPOOL_DEFAULT);
    os::IDirect3DSurface9* target = Level(rt, 0);
    ASSERT_EQ(Dev->SetRenderTarget(0, target), os::S_OK);
    const os::D3DRECT top{0, 0, 8, 1};
    ASSERT_EQ(Dev->Clear(whole ? 0 : 1, whole ? nullptr : &top, os::D3DCLEAR_TARGET, 0xFF336699u, 0, 0), os::S_OK);
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(os::d3d::test::ReadTextureLevel(rt, 0, bytes));
    for (size_t i = 0; i < 32; ++i)
      ASSERT_EQ(bytes[i * 4], whole || i < 8 ? 0x99 : 0) << whole << " texel " << i;
    EXPECT_EQ(os::d3d::test::ZeroFills() - before, whole ? 0u : 1u);
    target->Release();
    rt->Release();
  }
}

// Draws that blending would leave as they are go unblended: the output must
// be the same as blended wherever a texel or a vertex is not opaque, a
// later upload with alpha below 255 included, and a list's triangles keep
// their order.
TEST_F(D3D9Resources, OpaqueDrawsSkipBlendingOnlyWhereItChangesNothing) {
  os::IDirect3DSurface9* back = TargetBackBuffer(Dev);
  ASSERT_NE(back, nullptr);
  os::IDirect3DPixelShader9* ps = MakeProgram(
      Dev, "sampler s0 0\nopaque 0\nglsl\n#version 330 core\nuniform sampler2D s0;\nin vec2 t0;\nin vec4 v;\n"
           "out vec4 color;\nvoid main() { color = texture(s0, t0) * v; }\n");
  ASSERT_NE(ps, nullptr);
  os::IDirect3DTexture9* tex = Texture(4, 4, 1, 0, os::D3DFMT_A8R8G8B8, os::D3DPOOL_DEFAULT);
  os::IDirect3DTexture9* sys = Texture(4, 4, 1, 0, os::D3DFMT_A8R8G8B8, os::D3DPOOL_SYSTEMMEM);
  os::IDirect3DSurface9* level = Level(sys, 0);
  auto upload = [&](const os::RECT& r, uint32_t Colour) {
    os::D3DLOCKED_RECT locked{};
    ASSERT_EQ(level->LockRect(&locked, &r, 0), os::S_OK);
    for (int32_t y = 0; y < r.bottom - r.top; ++y)
      for (int32_t x = 0; x < r.right - r.left; ++x)
        reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(locked.pBits) + y * locked.Pitch)[x] = Colour;
    ASSERT_EQ(level->UnlockRect(), os::S_OK);
    ASSERT_EQ(Dev->UpdateTexture(sys, tex), os::S_OK);
  };
  // Quads over the whole target, texture and all, in vertex colours.
  auto draw = [&](std::initializer_list<uint32_t> Colours) {
    std::vector<TexturedVertex> v;
    for (const uint32_t c : Colours)
      for (const auto& [x, y] : {std::pair{-1, -1}, {-1, 1}, {1, -1}, {1, -1}, {-1, 1}, {1, 1}})
        v.push_back({float(x), float(y), 0, c, (x + 1) * 0.5f, (1 - y) * 0.5f});
    os::IDirect3DVertexBuffer9* vb = TexturedBuffer(Dev, v);
    ASSERT_NE(vb, nullptr);
    ASSERT_EQ(Dev->Clear(0, nullptr, os::D3DCLEAR_TARGET, 0xFF00FF00u, 0, 0), os::S_OK);
    ASSERT_EQ(Dev->SetFVF(0x142), os::S_OK);
    ASSERT_EQ(Dev->SetStreamSource(0, vb, 0, sizeof(TexturedVertex)), os::S_OK);
    ASSERT_EQ(Dev->DrawPrimitive(os::D3DPT_TRIANGLELIST, 0, os::UINT(v.size() / 3)), os::S_OK);
    vb->Release();
  };
  ASSERT_EQ(Dev->SetPixelShader(ps), os::S_OK);
  ASSERT_EQ(Dev->SetTexture(0, tex), os::S_OK);
  ASSERT_EQ(Dev->SetRenderState(os::D3DRS_CULLMODE, 1), os::S_OK);
  ASSERT_EQ(Dev->SetRenderState(os::D3DRS_LIGHTING, 0), os::S_OK);
  ASSERT_EQ(Dev->SetRenderState(os::D3DRS_ALPHABLENDENABLE, 1), os::S_OK);
  ASSERT_EQ(Dev->SetRenderState(os::D3DRS_SRCBLEND, 5), os::S_OK);
  ASSERT_EQ(Dev->SetRenderState(os::D3DRS_DESTBLEND, 6), os::S_OK);
  auto near = [](uint32_t C, uint32_t Want) {
    for (int shift : {0, 8, 16})
      if (std::abs(int(C >> shift & 0xFF) - int(Want >> shift & 0xFF)) > 1) return false;
    return true;
  };
  for (const bool shortcuts : {true, false}) {
    SCOPED_TRACE(shortcuts);
    os::d3d::test::SetDrawShortcuts(shortcuts);
    upload({0, 0, 4, 4}, 0xFFFF0000u);  // opaque red
    draw({0xFFFFFFFFu});
    std::vector<uint32_t> px = ReadTarget(Dev, back);
    EXPECT_TRUE(near(px[15 * 40 + 20], 0xFF0000u)) << std::hex << px[15 * 40 + 20];
    // Half-transparent vertices blend.
    draw({0x80FFFFFFu});
    px = ReadTarget(Dev, back);
    EXPECT_TRUE(near(px[15 * 40 + 20], 0x807F00u)) << std::hex << px[15 * 40 + 20];
    // An opaque quad, then a half-transparent one over it: drawn in order.
    draw({0xFFFFFFFFu, 0x80000000u});
    px = ReadTarget(Dev, back);
    EXPECT_TRUE(near(px[15 * 40 + 20], 0x7F0000u)) << std::hex << px[15 * 40 + 20];
    // A later upload with transparent texels: the right half now blends.
    upload({2, 0, 4, 4}, 0x000000FFu);
    draw({0xFFFFFFFFu});
    px = ReadTarget(Dev, back);
    EXPECT_TRUE(near(px[15 * 40 + 5], 0xFF0000u)) << std::hex << px[15 * 40 + 5];
    EXPECT_TRUE(near(px[15 * 40 + 35], 0x00FF00u)) << std::hex << px[15 * 40 + 35];
  }
  os::d3d::test::SetDrawShortcuts(true);
  ASSERT_EQ(Dev->SetTexture(0, nullptr), os::S_OK);
  ASSERT_EQ(Dev->SetPixelShader(nullptr), os::S_OK);
  for (os::IUnknownLike* o : std::initializer_list<os::IUnknownLike*>{level, sys, tex, ps, back}) o->Release();
}

// A draw asking for anisotropic filtering whose triangles show the texture
// scaled alike along both screen axes samples it with the isotropic filter
// (where the anisotropic filter takes a single probe at the same level of
// detail; the software renderer's own anisotropic path blends in more), and
// a list mixing such triangles with stretched ones keeps the anisotropic
// filter for those alone: its pixels are the isotropic filter's there and
// the anisotropic filter's elsewhere. Stretched, magnified or not
// anisotropic: not counted.
TEST_F(D3D9Resources, AnisotropicDrawsShownAlikeAlongBothAxesSampleIsotropically) {
  os::IDirect3DSurface9* back = TargetBackBuffer(Dev);
  ASSERT_NE(back, nullptr);
  struct Quad {
    float X0, X1, Y0, Y1, U0, U1, V0, V1;  // clip space, texture coordinates
    bool Isotropic = true;                 // its pixels those of the isotropic filter
  };
  // The back buffer is 40 x 30: x -0.8..0.8 is 32 pixels, y -0.8..0.8 24.
  const Quad whole{-0.8f, 0.8f, -0.8f, 0.8f, 0, 1, 0, 1};
  struct Case {
    const char* what;
    os::UINT w, h;  // the texture's
    std::vector<Quad> quads;
    os::DWORD minFilter;
    unsigned isotropic;  // draws counted
  };
  const Case cases[] = {
      {"halved along both axes", 64, 48, {whole}, 3, 1},
      {"halved along both, upside down", 64, 48, {{-0.8f, 0.8f, -0.8f, 0.8f, 0, 1, 1, 0}}, 3, 1},
      {"halved along x, a third along y", 64, 72, {{-0.8f, 0.8f, -0.8f, 0.8f, 0, 1, 0, 1, false}}, 3, 0},
      {"alike in one quad, stretched in the other",
       64,
       48,
       {{-0.8f, 0, -0.8f, 0.8f, 0, 0.5f, 0, 1}, {0, 0.8f, -0.8f, 0.8f, 0.5f, 1, 0, 0.5f, false}},
       3,
       1},
      {"magnified", 16, 12, {whole}, 3, 0},
      {"linear, not anisotropic", 64, 48, {whole}, 2, 0},
  };
  ASSERT_EQ(Dev->SetRenderState(os::D3DRS_CULLMODE, 1), os::S_OK);
  ASSERT_EQ(Dev->SetRenderState(os::D3DRS_LIGHTING, 0), os::S_OK);
  ASSERT_EQ(Dev->SetSamplerState(0, os::D3DSAMP_MAGFILTER, 2), os::S_OK);
  ASSERT_EQ(Dev->SetSamplerState(0, os::D3DSAMP_MIPFILTER, 2), os::S_OK);
  ASSERT_EQ(Dev->SetSamplerState(0, os::D3DSAMP_MAXANISOTROPY, 4), os::S_OK);
  os::D3DCAPS9 caps{};
  ASSERT_EQ(D3d->GetDeviceCaps(0, os::D3DDEVTYPE_HAL, &caps), os::S_OK);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Every level of noise, so that a change of level or filter shows.
    os::IDirect3DTexture9* tex = Texture(c.w, c.h, 0, 0, os::D3DFMT_A8R8G8B8, os::D3DPOOL_DEFAULT);
    os::IDirect3DTexture9* sys = Texture(c.w, c.h, 0, 0, os::D3DFMT_A8R8G8B8, os::D3DPOOL_SYSTEMMEM);
    uint32_t noise = 12345;
    for (os::UINT l = 0; l < sys->GetLevelCount(); ++l) {
      os::IDirect3DSurface9* level = Level(sys, l);
      os::D3DSURFACE_DESC desc{};
      level->GetDesc(&desc);
      os::D3DLOCKED_RECT locked{};
      ASSERT_EQ(level->LockRect(&locked, nullptr, 0), os::S_OK);
      for (os::UINT y = 0; y < desc.Height; ++y)
        for (os::UINT x = 0; x < desc.Width; ++x) {
          noise = noise * 1664525u + 1013904223u;
          reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(locked.pBits) + y * locked.Pitch)[x] =
              0xFF000000u | (noise >> 8);
        }
      ASSERT_EQ(level->UnlockRect(), os::S_OK);
      level->Release();
    }
    ASSERT_EQ(Dev->UpdateTexture(sys, tex), os::S_OK);
    std::vector<TexturedVertex> v;
    for (const Quad& q : c.quads)
      for (const auto& [x, y] : {std::pair{0, 0}, {0, 1}, {1, 0}, {1, 0}, {0, 1}, {1, 1}})
        v.push_back({x ? q.X1 : q.X0, y ? q.Y0 : q.Y1, 0, 0xFFFFFFFFu, x ? q.U1 : q.U0, y ? q.V1 : q.V0});
    os::IDirect3DVertexBuffer9* vb = TexturedBuffer(Dev, v);
    ASSERT_NE(vb, nullptr);
    ASSERT_EQ(Dev->SetFVF(0x142), os::S_OK);
    ASSERT_EQ(Dev->SetStreamSource(0, vb, 0, sizeof(TexturedVertex)), os::S_OK);
    ASSERT_EQ(Dev->SetTexture(0, tex), os::S_OK);
    ASSERT_EQ(Dev->SetSamplerState(0, os::D3DSAMP_MINFILTER, c.minFilter), os::S_OK);
    // The draw with the shortcuts, without them, and without them through
    // the isotropic filter (linear, every level).
    std::vector<uint32_t> pixels[3];
    unsigned counted[3] = {};
    for (int run = 0; run < 3; ++run) {
      os::d3d::test::SetDrawShortcuts(run == 0);
      ASSERT_EQ(Dev->SetSamplerState(0, os::D3DSAMP_MINFILTER, run == 2 ? 2 : c.minFilter), os::S_OK);
      const unsigned before = os::d3d::test::IsotropicDraws();
      ASSERT_EQ(Dev->Clear(0, nullptr, os::D3DCLEAR_TARGET, 0xFF000000u, 0, 0), os::S_OK);
      ASSERT_EQ(Dev->DrawPrimitive(os::D3DPT_TRIANGLELIST, 0, os::UINT(v.size() / 3)), os::S_OK);
      counted[run] = os::d3d::test::IsotropicDraws() - before;
      pixels[run] = ReadTarget(Dev, back);
    }
    os::d3d::test::SetDrawShortcuts(true);
    // Without anisotropy in the renderer, every sampler is isotropic.
    EXPECT_EQ(counted[0], caps.MaxAnisotropy > 1 ? c.isotropic : 0u);
    EXPECT_EQ(counted[1] + counted[2], 0u);
    // Each quad's pixels away from its edges.
    for (const Quad& q : c.quads) {
      const std::vector<uint32_t>& want = pixels[q.Isotropic ? 2 : 1];
      for (int y = int((1 - q.Y1) * 15) + 1; y < int((1 - q.Y0) * 15) - 1; ++y)
        for (int x = int((q.X0 + 1) * 20) + 1; x < int((q.X1 + 1) * 20) - 1; ++x)
          for (int shift : {0, 8, 16}) {
            const size_t i = size_t(y) * 40 + size_t(x);
            ASSERT_LE(std::abs(int(pixels[0][i] >> shift & 0xFF) - int(want[i] >> shift & 0xFF)), 2)
                << x << "," << y << std::hex << " " << pixels[0][i] << " " << want[i];
          }
    }
    ASSERT_EQ(Dev->SetTexture(0, nullptr), os::S_OK);
    for (os::IUnknownLike* o : std::initializer_list<os::IUnknownLike*>{vb, sys, tex}) o->Release();
  }
  back->Release();
}

// A software renderer holds the textures its queued work sampled until it
// reuses that work's entry, deleted or not: draws sampling more than a
// share of texels since it last finished its work make it finish first, so
// a heavy slide's pictures, gone, never stay held. A texture sampled again
// in the same share counts once.
// A full-target quad drawn with one texture at a time on a software
// renderer (the test skips on any other).
struct SoftwareQuad {
  os::IDirect3DDevice9Ex* Dev;
  os::IDirect3DVertexBuffer9* Vb = nullptr;
  bool Software = false;

  SoftwareQuad(os::IDirect3D9Ex* d3d, os::IDirect3DDevice9Ex* dev) : Dev(dev) {
    os::D3DADAPTER_IDENTIFIER9 id{};
    EXPECT_EQ(d3d->GetAdapterIdentifier(0, 0, &id), os::S_OK);
    const std::string renderer = id.Description;
    Software = renderer.find("llvmpipe") != std::string::npos || renderer.find("softpipe") != std::string::npos;
    if (!Software) return;
    std::vector<TexturedVertex> quad;
    for (const auto& [x, y] : {std::pair{-1, -1}, {-1, 1}, {1, -1}, {1, -1}, {-1, 1}, {1, 1}})
      quad.push_back({float(x), float(y), 0, 0xFFFFFFFFu, (x + 1) * 0.5f, (1 - y) * 0.5f});
    Vb = TexturedBuffer(Dev, quad);
    if (!Vb) return;
    EXPECT_EQ(Dev->SetFVF(0x142), os::S_OK);
    EXPECT_EQ(Dev->SetStreamSource(0, Vb, 0, sizeof(TexturedVertex)), os::S_OK);
    EXPECT_EQ(Dev->SetRenderState(os::D3DRS_LIGHTING, 0), os::S_OK);
  }
  ~SoftwareQuad() {
    if (Dev) Dev->SetTexture(0, nullptr);
    if (Vb) Vb->Release();
  }
  void Draw(os::IDirect3DTexture9* t) const {
    ASSERT_EQ(Dev->SetTexture(0, t), os::S_OK);
    ASSERT_EQ(Dev->DrawPrimitive(os::D3DPT_TRIANGLELIST, 0, 2), os::S_OK);
  }
  // Draws distinct textures of Textures from the back until the renderer
  // was made to finish: the share then holds the last one drawn alone.
  // Answers its index.
  size_t DrawUntilAWait(const std::vector<os::IDirect3DTexture9*>& Textures) const {
    const unsigned before = os::d3d::test::DrawWaits();
    size_t last = Textures.size();
    while (os::d3d::test::DrawWaits() == before && last > 0) Draw(Textures[--last]);
    EXPECT_EQ(os::d3d::test::DrawWaits(), before + 1);
    return last;
  }
};

// A software renderer keeps a texture sampled by work it queued until it
// reuses that work's entry, deleted or not: draws sampling more than a
// share of texels since it last finished its work make it finish first, so
// a heavy slide's pictures, gone, never stay held. A texture sampled again
// in the same share counts once.
TEST_F(D3D9Resources, DrawsSamplingManyTexelsWaitForTheSoftwareRenderer) {
  os::IDirect3DSurface9* back = TargetBackBuffer(Dev);
  ASSERT_NE(back, nullptr);
  const SoftwareQuad quad(D3d, Dev);
  if (!quad.Software) {
    back->Release();
    GTEST_SKIP() << "the renderer is not a software one";
  }
  // 512 x 512 with every level: 1398100 bytes; 36 of them fit the 48 MiB share.
  constexpr unsigned long long kTexture = 1398100, kShare = 48ull << 20;
  std::vector<os::IDirect3DTexture9*> textures;
  for (int i = 0; i < 40; ++i) textures.push_back(Texture(512, 512, 0, 0, os::D3DFMT_A8R8G8B8, os::D3DPOOL_DEFAULT));
  auto draw = [&](os::IDirect3DTexture9* t) {
    quad.Draw(t);
    EXPECT_LE(os::d3d::test::DrawnSinceWait(), kShare);
  };
  // Draws before this test left a share begun: distinct textures until a
  // wait, after which the share holds the last one drawn alone.
  const size_t last = quad.DrawUntilAWait(textures);
  ASSERT_EQ(os::d3d::test::DrawnSinceWait(), kTexture);
  std::vector<os::IDirect3DTexture9*> others = textures;
  others.erase(others.begin() + std::ptrdiff_t(last));
  const std::vector<os::IDirect3DTexture9*> fill(others.begin(), others.begin() + 35);
  struct Case {
    const char* what;
    std::vector<os::IDirect3DTexture9*> drawn;
    unsigned waits;  // the waits they add
  };
  const Case cases[] = {
      {"the rest of the share", fill, 0},
      {"the same ones again", fill, 0},
      {"one more", {others[35]}, 1},
      {"one sampled over and over", std::vector<os::IDirect3DTexture9*>(50, others[35]), 0},
      {"a share's worth more", std::vector<os::IDirect3DTexture9*>(others.begin(), others.begin() + 37), 1},
  };
  unsigned before = os::d3d::test::DrawWaits();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (os::IDirect3DTexture9* t : c.drawn) draw(t);
    EXPECT_EQ(os::d3d::test::DrawWaits() - before, c.waits);
    before = os::d3d::test::DrawWaits();
  }
  EXPECT_GE(os::d3d::test::DrawnSinceWait(), kTexture);
  ASSERT_EQ(Dev->SetTexture(0, nullptr), os::S_OK);
  for (os::IDirect3DTexture9* t : textures) t->Release();
  back->Release();
}

// The picture blocks' account, counting what is held outside blocks.
struct HeldBytesAccount {
  static inline long long Held = 0;
  static inline long long Limit = 0;
  os::TPictureBlockAccount Before;
  HeldBytesAccount() {
    Held = 0;
    Limit = 1ll << 40;
    Before = os::SetPictureBlockAccount({[](int64_t) { return true; }, [](int64_t) {},
                                         [](int64_t b) { return (Held += b) <= Limit; }, [](int64_t b) { Held -= b; }});
  }
  ~HeldBytesAccount() { os::SetPictureBlockAccount(Before); }
};

// A texture deleted while the software renderer's queued work samples it
// is still held by the renderer until it finishes: its bytes stay counted
// on the picture account until then, and when they take the account past
// its limit the next draw finishes the renderer's work, which gives them
// back. A texture not sampled since the renderer last finished is freed
// with its name and never counted.
TEST_F(D3D9Resources, TexturesDeletedWhileTheSoftwareRendererSamplesThemStayCharged) {
  os::IDirect3DSurface9* back = TargetBackBuffer(Dev);
  ASSERT_NE(back, nullptr);
  const SoftwareQuad quad(D3d, Dev);
  if (!quad.Software) {
    back->Release();
    GTEST_SKIP() << "the renderer is not a software one";
  }
  constexpr long long kTexture = 1398100;  // 512 x 512 with every level
  std::vector<os::IDirect3DTexture9*> textures;
  for (int i = 0; i < 80; ++i) textures.push_back(Texture(512, 512, 0, 0, os::D3DFMT_A8R8G8B8, os::D3DPOOL_DEFAULT));
  auto release = [&](size_t i) {
    textures[i]->Release();
    textures[i] = nullptr;
  };
  // A share begun with textures[last] alone; those before it were sampled
  // in the share before. What was kept before went back to the account
  // before this one.
  const size_t last = quad.DrawUntilAWait(textures);
  ASSERT_GE(last, 40u);
  const HeldBytesAccount account;
  ASSERT_EQ(os::d3d::test::KeptSampledBytes(), 0);
  ASSERT_EQ(HeldBytesAccount::Held, 0);
  quad.Draw(textures[0]);
  quad.Draw(textures[1]);
  struct Case {
    const char* what;
    size_t texture;
    long long kept;  // the bytes kept after it goes
  };
  const Case cases[] = {
      {"sampled in this share", 0, kTexture},
      {"another sampled in this share", 1, 2 * kTexture},
      {"sampled in the share before only", last + 1, 2 * kTexture},
      {"never sampled", 2, 2 * kTexture},
  };
  ASSERT_EQ(Dev->SetTexture(0, nullptr), os::S_OK);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    release(c.texture);
    EXPECT_EQ(os::d3d::test::KeptSampledBytes(), c.kept);
    EXPECT_EQ(HeldBytesAccount::Held, c.kept);
  }
  // The renderer finishing its work (a share's worth drawn) gives them back.
  std::vector<os::IDirect3DTexture9*> rest;
  for (size_t i = 3; i < last; ++i) rest.push_back(textures[i]);
  quad.DrawUntilAWait(rest);
  EXPECT_EQ(os::d3d::test::KeptSampledBytes(), 0);
  EXPECT_EQ(HeldBytesAccount::Held, 0);
  // Past the account's limit: the next draw finishes first, even one that
  // samples nothing new.
  HeldBytesAccount::Limit = kTexture / 2;
  quad.Draw(textures[3]);
  const unsigned waits = os::d3d::test::DrawWaits();
  ASSERT_EQ(Dev->SetTexture(0, nullptr), os::S_OK);
  release(3);
  EXPECT_EQ(HeldBytesAccount::Held, kTexture);
  quad.Draw(textures[last]);
  EXPECT_EQ(os::d3d::test::DrawWaits(), waits + 1);
  EXPECT_EQ(os::d3d::test::KeptSampledBytes(), 0);
  EXPECT_EQ(HeldBytesAccount::Held, 0);
  ASSERT_EQ(Dev->SetTexture(0, nullptr), os::S_OK);
  for (os::IDirect3DTexture9* t : textures)
    if (t) t->Release();
  back->Release();
}

TEST_F(D3D9Resources, VolumesLockByRowAndSlicePitch) {
  os::IDirect3DVolumeTexture9* dst = nullptr;
  os::IDirect3DVolumeTexture9* src = nullptr;
  ASSERT_EQ(Dev->CreateVolumeTexture(4, 3, 2, 1, 0, os::D3DFMT_A8R8G8B8, os::D3DPOOL_DEFAULT, &dst, nullptr), os::S_OK);
  ASSERT_EQ(Dev->CreateVolumeTexture(4, 3, 2, 1, 0, os::D3DFMT_A8R8G8B8, os::D3DPOOL_SYSTEMMEM, &src, nullptr),
            os::S_OK);
  os::D3DLOCKED_BOX whole{};
  ASSERT_EQ(src->LockBox(0, &whole, nullptr, os::D3DLOCK_READONLY), os::S_OK);
  EXPECT_EQ(whole.RowPitch, 16);
  EXPECT_EQ(whole.SlicePitch, 48);
  ASSERT_EQ(src->UnlockBox(0), os::S_OK);
  const os::D3DBOX box{1, 1, 2, 2, 1, 2};  // texel (1, 1) of slice 1
  os::D3DLOCKED_BOX locked{};
  ASSERT_EQ(src->LockBox(0, &locked, &box, 0), os::S_OK);
  EXPECT_EQ(static_cast<uint8_t*>(locked.pBits), static_cast<uint8_t*>(whole.pBits) + 48 + 16 + 4);
  std::memset(locked.pBits, 0x7F, 4);
  ASSERT_EQ(src->UnlockBox(0), os::S_OK);
  ASSERT_EQ(Dev->UpdateTexture(src, dst), os::S_OK);
  std::vector<uint8_t> bytes;
  ASSERT_TRUE(os::d3d::test::ReadTextureLevel(dst, 0, bytes));
  ASSERT_EQ(bytes.size(), 96u);
  for (size_t i = 0; i < bytes.size(); ++i) ASSERT_EQ(bytes[i], i >= 68 && i < 72 ? 0x7F : 0) << i;
  const os::D3DBOX outside{0, 0, 4, 3, 0, 3};
  EXPECT_EQ(src->LockBox(0, &locked, &outside, 0), os::D3DERR_INVALIDCALL);
  EXPECT_EQ(dst->LockBox(0, &locked, nullptr, 0), os::D3DERR_INVALIDCALL);
  src->Release();
  dst->Release();
}

TEST_F(D3D9Resources, TargetsClearAndReadBackTopRowFirst) {
  struct Case {
    os::D3DFORMAT Format;
    uint32_t Colour;
    std::vector<uint8_t> Pixel;  // as the read-back holds it
  } cases[] = {
      {os::D3DFMT_A8R8G8B8, 0xFF336699u, {0x99, 0x66, 0x33, 0xFF}},
      {os::D3DFMT_X8R8G8B8, 0x00336699u, {0x99, 0x66, 0x33, 0xFF}},  // alpha reads as one
      // 16-bit words in B, G, R, A order.
      {os::D3DFMT_A16B16G16R16, 0xFFFF0000u, {0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}},
  };
  for (const Case& c : cases) {
    const size_t n = c.Pixel.size();
    os::IDirect3DTexture9* rt = Texture(8, 4, 1, os::D3DUSAGE_RENDERTARGET, c.Format, os::D3DPOOL_DEFAULT);
    os::IDirect3DSurface9* target = Level(rt, 0);
    ASSERT_EQ(Dev->SetRenderTarget(0, target), os::S_OK);
    ASSERT_EQ(Dev->Clear(0, nullptr, os::D3DCLEAR_TARGET, 0xFF000000u, 0, 0), os::S_OK);
    const os::D3DRECT top{0, 0, 8, 1};
    ASSERT_EQ(Dev->Clear(1, &top, os::D3DCLEAR_TARGET, c.Colour, 0, 0), os::S_OK);
    os::IDirect3DSurface9* copy = nullptr;
    ASSERT_EQ(Dev->CreateOffscreenPlainSurface(8, 4, c.Format, os::D3DPOOL_SYSTEMMEM, &copy, nullptr), os::S_OK);
    ASSERT_EQ(Dev->GetRenderTargetData(target, copy), os::S_OK);
    os::D3DLOCKED_RECT locked{};
    ASSERT_EQ(copy->LockRect(&locked, nullptr, os::D3DLOCK_READONLY), os::S_OK);
    const uint8_t* row0 = static_cast<const uint8_t*>(locked.pBits);
    const uint8_t* row1 = row0 + locked.Pitch;
    for (int x = 0; x < 8; ++x) {
      EXPECT_EQ(std::vector<uint8_t>(row0 + x * n, row0 + (x + 1) * n), c.Pixel) << c.Format << " x " << x;
      EXPECT_EQ(row1[x * n], 0) << c.Format;  // black below the cleared row
    }
    copy->UnlockRect();
    // Another size or format, or a source that is no target, is refused.
    os::IDirect3DSurface9* other = nullptr;
    ASSERT_EQ(Dev->CreateOffscreenPlainSurface(8, 3, c.Format, os::D3DPOOL_SYSTEMMEM, &other, nullptr), os::S_OK);
    EXPECT_EQ(Dev->GetRenderTargetData(target, other), os::D3DERR_INVALIDCALL);
    EXPECT_EQ(Dev->GetRenderTargetData(copy, copy), os::D3DERR_INVALIDCALL);
    for (os::IUnknownLike* o : std::initializer_list<os::IUnknownLike*>{other, copy, target, rt}) o->Release();
  }
  EXPECT_EQ(Dev->SetRenderTarget(0, nullptr), os::D3DERR_INVALIDCALL);
}

TEST_F(D3D9Resources, AReleasedTargetLetsTheDeviceGo) {
  const os::ULONG before = DeviceRefs();
  os::IDirect3DTexture9* rt = Texture(4, 4, 1, os::D3DUSAGE_RENDERTARGET, os::D3DFMT_A8R8G8B8, os::D3DPOOL_DEFAULT);
  os::IDirect3DSurface9* target = Level(rt, 0);
  ASSERT_EQ(Dev->SetRenderTarget(0, target), os::S_OK);
  target->Release();
  rt->Release();
  EXPECT_EQ(DeviceRefs(), before);  // no texture left holding the device
  EXPECT_EQ(Dev->Clear(0, nullptr, os::D3DCLEAR_TARGET, 0, 0, 0), os::D3DERR_INVALIDCALL);
}

TEST_F(D3D9Resources, VertexBuffersAreCpuCopies) {
  os::IDirect3DVertexBuffer9* vb = nullptr;
  ASSERT_EQ(Dev->CreateVertexBuffer(64, 0, 0x002, os::D3DPOOL_DEFAULT, &vb, nullptr), os::S_OK);
  void* data = nullptr;
  ASSERT_EQ(vb->Lock(16, 8, &data, 0), os::S_OK);
  std::memset(data, 0x5A, 8);
  ASSERT_EQ(vb->Unlock(), os::S_OK);
  const std::vector<uint8_t> bytes = os::d3d::test::VertexBufferBytes(vb);
  ASSERT_EQ(bytes.size(), 64u);
  for (size_t i = 0; i < bytes.size(); ++i) ASSERT_EQ(bytes[i], i >= 16 && i < 24 ? 0x5A : 0) << i;
  ASSERT_EQ(vb->Lock(60, 0, &data, 0), os::S_OK);  // size 0: to the end
  EXPECT_NE(data, nullptr);
  vb->Unlock();
  EXPECT_EQ(vb->Lock(60, 8, &data, 0), os::D3DERR_INVALIDCALL);
  EXPECT_EQ(data, nullptr);
  vb->Release();
  os::IDirect3DVertexBuffer9* none = nullptr;
  EXPECT_EQ(Dev->CreateVertexBuffer(0, 0, 0x002, os::D3DPOOL_DEFAULT, &none, nullptr), os::D3DERR_INVALIDCALL);
}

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
