#include "platform/d3d/osD3D9.h"

#include <SDL.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>

#include "platform/d3d/osGL.h"
#include "platform/kernel/osThreads.h"
#include "platform/window/osWindow.h"

namespace os {

namespace {

// The side of the texture the hardware check allocates.
constexpr GLsizei kCheckTextureSize = 2048;
// GL_MAX_TEXTURE_MAX_ANISOTROPY (the EXT and ARB extensions share it).
constexpr GLenum kMaxAnisotropy = 0x84FF;
// GLX_MESA_query_renderer's attributes.
constexpr int kGlxRendererVendorId = 0x8183;
constexpr int kGlxRendererDeviceId = 0x8184;

// What the context says, read once when it is made.
struct ContextInfo {
  DWORD MaxTextureSize = 0;
  DWORD MaxAnisotropy = 1;
  bool Software = false;
  DWORD VendorId = 0;
  DWORD DeviceId = 0;
  std::string Renderer;
};

std::mutex gMutex;  // the context's making, the overrides, the injections
std::atomic<bool> gHasContext{false};
SDL_Window* gWindow = nullptr;
SDL_GLContext gContext = nullptr;
GLFunctions gGL;
ContextInfo gInfo;

std::optional<bool> gRefuseSoftware;  // the switch, read when first needed
std::vector<d3d::test::Adapter> gAdapters;
std::optional<D3DCAPS9> gCaps;
std::optional<D3DADAPTER_IDENTIFIER9> gIdentifier;
std::map<std::string, std::pair<HRESULT, int>> gInjected;

bool OnUIThread() {
  const DWORD ui = GetUIThread();
  return ui != 0 && ui == GetCurrentThreadId();
}

// True (with hr set) when the operation's next call is injected.
bool Injected(const char* operation, HRESULT& hr) {
  std::lock_guard<std::mutex> lock(gMutex);
  auto it = gInjected.find(operation);
  if (it == gInjected.end() || it->second.second <= 0) return false;
  hr = it->second.first;
  if (--it->second.second == 0) gInjected.erase(it);
  return true;
}

bool RefuseSoftware() {
  std::lock_guard<std::mutex> lock(gMutex);
  if (!gRefuseSoftware) {
    const char* v = std::getenv("VESPERINE_GL_REFUSE_SOFTWARE");
    gRefuseSoftware = v && std::strcmp(v, "1") == 0;
  }
  return *gRefuseSoftware;
}

std::string Lower(std::string s) {
  for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

DWORD KnownVendor(DWORD id) { return id == 0x8086 || id == 0x10DE || id == 0x1002 ? id : 0; }

// The vendor from the GL_VENDOR text, when the renderer query is missing.
DWORD VendorFromText(const std::string& vendor) {
  const std::string v = Lower(vendor);
  if (v.find("intel") != std::string::npos) return 0x8086;
  if (v.find("nvidia") != std::string::npos) return 0x10DE;
  if (v.find("amd") != std::string::npos || v.find("ati ") != std::string::npos) return 0x1002;
  return 0;
}

// GLX_MESA_query_renderer of the current context, when SDL runs on X11
// with GLX and the extension is there.
bool QueryRenderer(DWORD& vendor, DWORD& device) {
  const char* driver = SDL_GetCurrentVideoDriver();
  if (!driver || std::strcmp(driver, "x11") != 0) return false;
  using GetDisplayFn = void* (*)();
  using QueryExtensionsFn = const char* (*)(void*, int);
  using QueryIntegerFn = int (*)(int, unsigned int*);
  auto getDisplay = reinterpret_cast<GetDisplayFn>(SDL_GL_GetProcAddress("glXGetCurrentDisplay"));
  auto extensions = reinterpret_cast<QueryExtensionsFn>(SDL_GL_GetProcAddress("glXQueryExtensionsString"));
  auto query = reinterpret_cast<QueryIntegerFn>(SDL_GL_GetProcAddress("glXQueryCurrentRendererIntegerMESA"));
  if (!getDisplay || !extensions || !query) return false;
  void* display = getDisplay();
  if (!display) return false;
  const char* list = extensions(display, 0);
  if (!list || !std::strstr(list, "GLX_MESA_query_renderer")) return false;
  unsigned int v = 0, d = 0;
  if (!query(kGlxRendererVendorId, &v)) return false;
  query(kGlxRendererDeviceId, &d);
  vendor = v;
  device = d;
  return true;
}

bool LoadFunctions() {
  bool ok = true;
#define OS_GL_LOAD(name, type)                                                  \
  gGL.name = reinterpret_cast<type>(SDL_GL_GetProcAddress("gl" #name));         \
  ok = ok && gGL.name != nullptr;
  OS_GL_FUNCTIONS(OS_GL_LOAD)
#undef OS_GL_LOAD
  return ok;
}

// A 3.3 core context can be used and a 2048 x 2048 RGBA8 texture allocated.
bool CheckContext() {
  GLint major = 0, minor = 0;
  gGL.GetIntegerv(GL_MAJOR_VERSION, &major);
  gGL.GetIntegerv(GL_MINOR_VERSION, &minor);
  if (major < 3 || (major == 3 && minor < 3)) return false;
  while (gGL.GetError() != GL_NO_ERROR) {
  }
  GLuint tex = 0;
  gGL.GenTextures(1, &tex);
  gGL.BindTexture(GL_TEXTURE_2D, tex);
  gGL.TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, kCheckTextureSize, kCheckTextureSize, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                 nullptr);
  const GLenum err = gGL.GetError();
  gGL.BindTexture(GL_TEXTURE_2D, 0);
  gGL.DeleteTextures(1, &tex);
  return err == GL_NO_ERROR;
}

void ReadInfo() {
  GLint maxTex = 0;
  gGL.GetIntegerv(GL_MAX_TEXTURE_SIZE, &maxTex);
  gInfo.MaxTextureSize = DWORD(std::max(maxTex, 0));
  gInfo.MaxAnisotropy = 1;
  GLint count = 0;
  gGL.GetIntegerv(GL_NUM_EXTENSIONS, &count);
  for (GLint i = 0; i < count; ++i) {
    const char* e = reinterpret_cast<const char*>(gGL.GetStringi(GL_EXTENSIONS, GLuint(i)));
    if (e && (std::strcmp(e, "GL_EXT_texture_filter_anisotropic") == 0 ||
              std::strcmp(e, "GL_ARB_texture_filter_anisotropic") == 0)) {
      GLfloat a = 1;
      gGL.GetFloatv(kMaxAnisotropy, &a);
      gInfo.MaxAnisotropy = DWORD(std::max(a, 1.0f));
    }
  }
  while (gGL.GetError() != GL_NO_ERROR) {
  }
  const char* renderer = reinterpret_cast<const char*>(gGL.GetString(GL_RENDERER));
  const char* vendor = reinterpret_cast<const char*>(gGL.GetString(GL_VENDOR));
  gInfo.Renderer = renderer ? renderer : "";
  const std::string r = Lower(gInfo.Renderer);
  gInfo.Software = r.find("llvmpipe") != std::string::npos || r.find("softpipe") != std::string::npos ||
                   r.find("swrast") != std::string::npos;
  DWORD v = 0, d = 0;
  if (QueryRenderer(v, d)) {
    gInfo.VendorId = KnownVendor(v);  // llvmpipe answers 0xFFFFFFFF
    gInfo.DeviceId = d == 0xFFFFFFFFu ? 0 : d;
  } else {
    gInfo.VendorId = VendorFromText(vendor ? vendor : "");
    gInfo.DeviceId = 0;
  }
}

void DropContext() {
  if (gContext) SDL_GL_DeleteContext(gContext);
  if (gWindow) SDL_DestroyWindow(gWindow);
  gContext = nullptr;
  gWindow = nullptr;
  gGL = GLFunctions{};
  SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

// On the UI thread, under gMutex: SDL video (counted, as the event source
// starts it), the hidden window and the context, the entry points and the
// hardware check. The context stays for the rest of the process.
bool MakeContext() {
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return false;
  SDL_GL_ResetAttributes();
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
  SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
  SDL_GL_SetAttribute(SDL_GL_RED_SIZE, 8);
  SDL_GL_SetAttribute(SDL_GL_GREEN_SIZE, 8);
  SDL_GL_SetAttribute(SDL_GL_BLUE_SIZE, 8);
  SDL_GL_SetAttribute(SDL_GL_ALPHA_SIZE, 0);  // windows are opaque
  SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 0);
  SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 0);
  SDL_GL_SetAttribute(SDL_GL_MULTISAMPLEBUFFERS, 0);
  SDL_GL_SetAttribute(SDL_GL_MULTISAMPLESAMPLES, 0);
  gWindow = SDL_CreateWindow("", 0, 0, 16, 16, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
  if (gWindow) gContext = SDL_GL_CreateContext(gWindow);
  if (!gContext || SDL_GL_MakeCurrent(gWindow, gContext) != 0 || !LoadFunctions() || !CheckContext()) {
    DropContext();
    return false;
  }
  ReadInfo();
  gHasContext.store(true, std::memory_order_release);
  return true;
}

std::vector<d3d::test::Adapter> Adapters() {
  {
    std::lock_guard<std::mutex> lock(gMutex);
    if (!gAdapters.empty()) return gAdapters;
  }
  std::vector<d3d::test::Adapter> result;
  const std::vector<MonitorMode> modes = GetMonitorModes();
  for (size_t i = 0; i < modes.size(); ++i) {
    const MonitorMode& m = modes[i];
    D3DDISPLAYMODE mode{UINT(m.bounds.right - m.bounds.left), UINT(m.bounds.bottom - m.bounds.top),
                        UINT(std::max(m.refreshRate, 0)), m.bitsPerPixel >= 24 ? D3DFMT_X8R8G8B8 : D3DFMT_R5G6B5};
    result.push_back({mode, reinterpret_cast<HMONITOR>(uintptr_t(i + 1))});
  }
  return result;
}

bool ValidAdapter(UINT adapter) { return adapter < Adapters().size(); }

// ---------------------------------------------------------------------------
// Devices

class Device final : public IDirect3DDevice9Ex {
 public:
  enum class Loss { None, Lost, NotReset };

  Device(UINT adapter, DWORD flags, const D3DPRESENT_PARAMETERS& params)
      : FAdapter(adapter), FFlags(flags), FParams(params) {}

  HRESULT QueryInterface(const GUID&, void** out) override {
    if (out) *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++FRefs; }
  ULONG Release() override {
    const ULONG n = --FRefs;
    if (n == 0) delete this;
    return n;
  }

  HRESULT CheckDeviceState(HWND) override {
    std::lock_guard<std::recursive_mutex> lock(FLock);
    FCalls.push_back("CheckDeviceState");
    HRESULT hr;
    if (Injected("CheckDeviceState", hr)) return hr;
    switch (FLoss) {
      case Loss::Lost: return D3DERR_DEVICELOST;
      case Loss::NotReset: return D3DERR_DEVICENOTRESET;
      default: return S_OK;
    }
  }
  HRESULT Reset(D3DPRESENT_PARAMETERS* params) override { return DoReset("Reset", params); }
  HRESULT ResetEx(D3DPRESENT_PARAMETERS* params, D3DDISPLAYMODEEX*) override { return DoReset("ResetEx", params); }

  void SetLoss(Loss loss) {
    std::lock_guard<std::recursive_mutex> lock(FLock);
    FLoss = loss;
  }
  Loss GetLoss() {
    std::lock_guard<std::recursive_mutex> lock(FLock);
    return FLoss;
  }
  std::vector<std::string> Calls() {
    std::lock_guard<std::recursive_mutex> lock(FLock);
    return FCalls;
  }

 private:
  ~Device() override = default;

  HRESULT DoReset(const char* name, D3DPRESENT_PARAMETERS* params) {
    std::lock_guard<std::recursive_mutex> lock(FLock);
    FCalls.push_back(name);
    HRESULT hr;
    if (Injected(name, hr)) return hr;
    if (!params) return D3DERR_INVALIDCALL;
    if (FLoss == Loss::Lost) return D3DERR_DEVICELOST;
    FParams = *params;
    FLoss = Loss::None;
    return S_OK;
  }

  std::atomic<ULONG> FRefs{1};
  std::recursive_mutex FLock;  // serialises the methods
  [[maybe_unused]] UINT FAdapter;  // for the presentation of later slices
  [[maybe_unused]] DWORD FFlags;
  D3DPRESENT_PARAMETERS FParams;
  Loss FLoss = Loss::None;
  std::vector<std::string> FCalls;
};

// ---------------------------------------------------------------------------
// The factory object

class Direct3D final : public IDirect3D9Ex {
 public:
  HRESULT QueryInterface(const GUID&, void** out) override {
    if (out) *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++FRefs; }
  ULONG Release() override {
    const ULONG n = --FRefs;
    if (n == 0) delete this;
    return n;
  }

  UINT GetAdapterCount() override { return UINT(Adapters().size()); }

  HRESULT GetAdapterDisplayMode(UINT adapter, D3DDISPLAYMODE* mode) override {
    HRESULT hr;
    if (Injected("GetAdapterDisplayMode", hr)) return hr;
    const auto list = Adapters();
    if (!mode || adapter >= list.size()) return D3DERR_INVALIDCALL;
    *mode = list[adapter].Mode;
    return S_OK;
  }

  HMONITOR GetAdapterMonitor(UINT adapter) override {
    const auto list = Adapters();
    return adapter < list.size() ? list[adapter].Monitor : nullptr;
  }

  HRESULT GetDeviceCaps(UINT adapter, D3DDEVTYPE type, D3DCAPS9* caps) override {
    HRESULT hr;
    if (Injected("GetDeviceCaps", hr)) return hr;
    if (!caps || type != D3DDEVTYPE_HAL || !ValidAdapter(adapter)) return D3DERR_INVALIDCALL;
    {
      std::lock_guard<std::mutex> lock(gMutex);
      if (gCaps) {
        *caps = *gCaps;
        caps->AdapterOrdinal = adapter;
        return S_OK;
      }
    }
    const bool refuse = RefuseSoftware();
    *caps = D3DCAPS9{};
    caps->DeviceType = D3DDEVTYPE_HAL;
    caps->AdapterOrdinal = adapter;
    if (!(refuse && gInfo.Software)) caps->DevCaps = D3DDEVCAPS_HWRASTERIZATION;
    caps->RasterCaps = D3DPRASTERCAPS_ANISOTROPY | D3DPRASTERCAPS_MIPMAPLODBIAS;
    caps->MaxTextureWidth = gInfo.MaxTextureSize;
    caps->MaxTextureHeight = gInfo.MaxTextureSize;
    caps->MaxAnisotropy = gInfo.MaxAnisotropy;
    caps->VertexShaderVersion = 0xFFFE0300u;
    caps->PixelShaderVersion = 0xFFFF0300u;
    return S_OK;
  }

  HRESULT GetAdapterIdentifier(UINT adapter, DWORD, D3DADAPTER_IDENTIFIER9* id) override {
    HRESULT hr;
    if (Injected("GetAdapterIdentifier", hr)) return hr;
    if (!id || !ValidAdapter(adapter)) return D3DERR_INVALIDCALL;
    {
      std::lock_guard<std::mutex> lock(gMutex);
      if (gIdentifier) {
        *id = *gIdentifier;
        return S_OK;
      }
    }
    *id = D3DADAPTER_IDENTIFIER9{};
    std::strncpy(id->Driver, "OpenGL", sizeof(id->Driver) - 1);
    std::strncpy(id->Description, gInfo.Renderer.c_str(), sizeof(id->Description) - 1);
    std::snprintf(id->DeviceName, sizeof(id->DeviceName), "\\\\.\\DISPLAY%u", adapter + 1);
    id->VendorId = gInfo.VendorId;
    id->DeviceId = gInfo.DeviceId;
    return S_OK;
  }

  HRESULT CheckDeviceFormat(UINT adapter, D3DDEVTYPE type, D3DFORMAT, DWORD usage, D3DRESOURCETYPE resourceType,
                            D3DFORMAT format) override {
    HRESULT hr;
    if (Injected("CheckDeviceFormat", hr)) return hr;
    if (type != D3DDEVTYPE_HAL || !ValidAdapter(adapter)) return D3DERR_INVALIDCALL;
    const bool texture = resourceType == D3DRTYPE_TEXTURE && (format == D3DFMT_L8 || format == D3DFMT_A16B16G16R16);
    const bool depth = (usage & D3DUSAGE_DEPTHSTENCIL) && (format == D3DFMT_D24X8 || format == D3DFMT_D16);
    return texture || depth ? S_OK : D3DERR_NOTAVAILABLE;
  }

  HRESULT CreateDeviceEx(UINT adapter, D3DDEVTYPE type, HWND focusWindow, DWORD flags, D3DPRESENT_PARAMETERS* params,
                         D3DDISPLAYMODEEX*, IDirect3DDevice9Ex** device) override {
    if (device) *device = nullptr;
    HRESULT hr;
    if (Injected("CreateDeviceEx", hr)) return hr;
    if (!device || !params || type != D3DDEVTYPE_HAL || !ValidAdapter(adapter)) return D3DERR_INVALIDCALL;
    HWND window = params->hDeviceWindow ? params->hDeviceWindow : focusWindow;
    if (!window || !IsWindow(window)) return D3DERR_INVALIDCALL;
    D3DPRESENT_PARAMETERS p = *params;
    if (p.BackBufferWidth == 0 || p.BackBufferHeight == 0) {
      RECT r{};
      GetClientRect(window, &r);
      if (p.BackBufferWidth == 0) p.BackBufferWidth = UINT(std::max(r.right - r.left, 0));
      if (p.BackBufferHeight == 0) p.BackBufferHeight = UINT(std::max(r.bottom - r.top, 0));
    }
    if (p.BackBufferCount == 0) p.BackBufferCount = 1;
    *params = p;
    *device = new Device(adapter, flags, p);
    return S_OK;
  }

 private:
  ~Direct3D() override = default;
  std::atomic<ULONG> FRefs{1};
};

Device* AsDevice(IDirect3DDevice9Ex* device) { return dynamic_cast<Device*>(device); }

}  // namespace

const GLFunctions& GL() {
  if (!OnUIThread()) RaiseLayerAssertion("OpenGL call outside the UI thread", __FILE__, __LINE__);
  if (!gHasContext.load(std::memory_order_acquire))
    RaiseLayerAssertion("OpenGL call without a context", __FILE__, __LINE__);
  return gGL;
}

bool HasGLContext() { return gHasContext.load(std::memory_order_acquire); }

HRESULT Direct3DCreate9Ex(UINT sdk, IDirect3D9Ex** d3d) {
  if (!d3d) return D3DERR_INVALIDCALL;
  *d3d = nullptr;
  if (sdk != D3D_SDK_VERSION && sdk != D3D_SDK_VERSION_DEBUG) return D3DERR_NOTAVAILABLE;
  if (!gHasContext.load(std::memory_order_acquire)) {
    if (!OnUIThread()) return D3DERR_NOTAVAILABLE;
    std::lock_guard<std::mutex> lock(gMutex);
    if (!gHasContext.load() && !MakeContext()) return D3DERR_NOTAVAILABLE;
  }
  *d3d = new Direct3D();
  return S_OK;
}

HRESULT ResultOfGLError(unsigned int glError) {
  if (glError == GL_NO_ERROR) return S_OK;
  return glError == GL_OUT_OF_MEMORY ? D3DERR_OUTOFVIDEOMEMORY : D3DERR_INVALIDCALL;
}

namespace d3d::test {

void SetAdapters(const std::vector<Adapter>& adapters) {
  std::lock_guard<std::mutex> lock(gMutex);
  gAdapters = adapters;
}

void SetCaps(const D3DCAPS9& caps) {
  std::lock_guard<std::mutex> lock(gMutex);
  gCaps = caps;
}

void SetIdentifier(const D3DADAPTER_IDENTIFIER9& id) {
  std::lock_guard<std::mutex> lock(gMutex);
  gIdentifier = id;
}

void ClearOverrides() {
  std::lock_guard<std::mutex> lock(gMutex);
  gAdapters.clear();
  gCaps.reset();
  gIdentifier.reset();
  gInjected.clear();
  gRefuseSoftware.reset();
}

void InjectResult(const std::string& operation, HRESULT hr, int n) {
  std::lock_guard<std::mutex> lock(gMutex);
  if (n <= 0)
    gInjected.erase(operation);
  else
    gInjected[operation] = {hr, n};
}

void LoseDevice(IDirect3DDevice9Ex* device) {
  if (Device* d = AsDevice(device)) d->SetLoss(Device::Loss::Lost);
}

void RestoreDevice(IDirect3DDevice9Ex* device) {
  Device* d = AsDevice(device);
  if (d && d->GetLoss() == Device::Loss::Lost) d->SetLoss(Device::Loss::NotReset);
}

void SetRefuseSoftware(bool refuse) {
  std::lock_guard<std::mutex> lock(gMutex);
  gRefuseSoftware = refuse;
}

std::vector<std::string> DeviceCalls(IDirect3DDevice9Ex* device) {
  Device* d = AsDevice(device);
  return d ? d->Calls() : std::vector<std::string>();
}

}  // namespace d3d::test

}  // namespace os
