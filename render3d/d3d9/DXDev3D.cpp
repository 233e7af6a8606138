#include "render3d/d3d9/DXDev3D.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#if defined(__x86_64__)
#include <xmmintrin.h>
#endif

#include "foundation/kvApplication.h"
#include "foundation/kvLog.h"
#include "foundation/kxExceptions.h"
#include "foundation/kxScreen.h"
#include "foundation/kxStringUtils.h"
#include "foundation/kxThreads2.h"
#include "foundation/winDumbWindow.h"
#include "foundation/winSessionInformation.h"
#include "graphics/winFontUtils.h"

bool AllowExclusiveFullScreen = true;
bool UseAdditionalSwapChains = false;
uint8_t PresentIntervalMode = 0;
TSysLock EngineLock;
int32_t RequestEventId = 0;
TDumbWindow* ProbeWindow = nullptr;
uint16_t SavedFpuControl = 0;

namespace {

constexpr const char* kModuleName = "DXDev3D";
// D3DCREATE_FPU_PRESERVE | D3DCREATE_MULTITHREADED | D3DCREATE_SOFTWARE_VERTEXPROCESSING.
constexpr os::DWORD kProbeDeviceFlags = 0x26;
constexpr int32_t kProbeSize = 16;

class TEngineLockGuard {
 public:
  TEngineLockGuard() { SysLockEnter(EngineLock); }
  ~TEngineLockGuard() { SysLockLeave(EngineLock); }
  TEngineLockGuard(const TEngineLockGuard&) = delete;
  TEngineLockGuard& operator=(const TEngineLockGuard&) = delete;
};

String Ascii(const char* s) {
  String r;
  for (; *s; ++s) r.push_back(char16_t(static_cast<unsigned char>(*s)));
  return r;
}

String LowerAscii(String s) {
  for (char16_t& c : s)
    if (c >= u'A' && c <= u'Z') c = char16_t(c - u'A' + u'a');
  return s;
}

bool RectIsEmpty(const os::RECT& R) { return R.right <= R.left || R.bottom <= R.top; }

// The bounds of an adapter's monitor; all zero when there is none.
os::RECT AdapterMonitorRect(os::IDirect3D9Ex* Direct3D, uint32_t Adapter) {
  os::RECT r{0, 0, 0, 0};
  if (os::HMONITOR monitor = Direct3D->GetAdapterMonitor(Adapter))
    GetMonitorRect(r, reinterpret_cast<intptr_t>(monitor));
  return r;
}

}  // namespace

TDxResult CheckDxResult(os::HRESULT Result, uint8_t& LostMark) {
  LostMark = 0;
  TDxResult r;
  switch (uint32_t(Result)) {
    case 0:
    case 0x08760877u:  // S_PRESENT_MODE_CHANGED
    case 0x08760878u:  // S_PRESENT_OCCLUDED
      return drOk;
    case 0x80004001u:  // E_NOTIMPL
    case 0x8876086Cu:  // D3DERR_INVALIDCALL
      r = drNotSupported;
      break;
    case 0x8876017Cu:  // D3DERR_OUTOFVIDEOMEMORY
      r = drOutOfVideoMemory;
      break;
    case 0x88760868u:  // D3DERR_DEVICELOST
    case 0x88760874u:  // D3DERR_DEVICEHUNG
      r = drFailed;
      LostMark = 2;
      break;
    default:
      r = drFailed;
      break;
  }
  if (TLog* log = GetLog()) {
    char hex[24];
    std::snprintf(hex, sizeof(hex), "%08llX", static_cast<unsigned long long>(int64_t(Result)));
    log->WriteInt(u"Dx Error = ", Result, u"  $" + Ascii(hex));
  }
  return r;
}

bool HasHardwareAcceleration() {
  os::IDirect3D9Ex* d3d = nullptr;
  if (os::FAILED(os::Direct3DCreate9Ex(os::D3D_SDK_VERSION_DEBUG, &d3d)) || !d3d) return false;
  os::D3DCAPS9 caps{};
  const bool result = os::SUCCEEDED(d3d->GetDeviceCaps(0, os::D3DDEVTYPE_HAL, &caps)) &&
                      (caps.DevCaps & os::D3DDEVCAPS_HWRASTERIZATION) != 0;
  d3d->Release();
  return result;
}

Ref<T3DEngine> CreateEngine9() {
  os::IDirect3D9Ex* d3d = nullptr;
  if (os::FAILED(os::Direct3DCreate9Ex(os::D3D_SDK_VERSION, &d3d)) || !d3d) return nullptr;
  struct Releaser {
    os::IDirect3D9Ex* Obj;
    ~Releaser() { Obj->Release(); }
  } releaser{d3d};  // the engine keeps its own reference
  return T3DEngine9::Create(d3d);
}

bool IsDesktopCompositionEnabled() {
  os::BOOL enabled = os::FALSE;
  return os::SUCCEEDED(os::DwmIsCompositionEnabled(&enabled)) && enabled;
}

uint32_t MakePixelShaderVersion(uint32_t Major, uint32_t Minor) { return 0xFFFF0000u | (Major << 8) | Minor; }

void BuildRowPointers(const TTextureSize& Size, const os::D3DLOCKED_RECT& LockedRect, TScanLines& Rows) {
  Rows.assign(size_t(std::max(Size.Height, 0)), nullptr);
  uint8_t* bits = static_cast<uint8_t*>(LockedRect.pBits);
  for (size_t i = 0; i < Rows.size(); ++i) Rows[i] = bits + intptr_t(i) * intptr_t(LockedRect.Pitch);
}

// ---------------------------------------------------------------------------
// T3DEngine9

T3DEngine9::T3DEngine9(os::IDirect3D9Ex* Direct3D) : Direct3D(Direct3D) {}

Ref<T3DEngine9> T3DEngine9::Create(os::IDirect3D9Ex* Direct3D) {
  if (Direct3D) Direct3D->AddRef();
  Ref<T3DEngine9> engine = New<T3DEngine9>(Direct3D);
  // 1. The object is kept, the setting copied.
  engine->PresentIntervalMode = ::PresentIntervalMode;
  // 2. Three events of the application's posted-event list.
  KvAssertMsg(Application != nullptr, kModuleName);
  const TEventListHandler handler = TEventListHandler::Of<&T3DEngine9::HandleEvent>(engine.Get());
  RequestEventId = engine->FRequestEventId = Application->AddEvent(handler);
  engine->CreateEventId = Application->AddEvent(handler);
  engine->ResetEventId = Application->AddEvent(handler);
  // 3. The probe device, on the main thread.
  if (IsMainThread())
    engine->MakeProbeDevice();
  else
    Application->Post(engine->CreateEventId, nullptr);
  return engine;
}

void T3DEngine9::Dispose() {
  if (Application) {
    const TEventListHandler handler = TEventListHandler::Of<&T3DEngine9::HandleEvent>(this);
    if (CreateEventId) Application->RemoveHandler(CreateEventId, handler);
    if (ResetEventId) Application->RemoveHandler(ResetEventId, handler);
    if (FRequestEventId) Application->RemoveHandler(FRequestEventId, handler);
  }
  for (TCapsWrapper* w : CapsCache) delete w;
  CapsCache.clear();
  if (ProbeDevice) ProbeDevice->Release();
  ProbeDevice = nullptr;
  if (Direct3D) Direct3D->Release();
  Direct3D = nullptr;
  T3DEngine::Dispose();
}

void T3DEngine9::MakeProbeDevice() {
  const int32_t osClass = GetOSClass();
  if (osClass < 10 || osClass > 13) return;
  TEngineLockGuard lock;
  os::D3DDISPLAYMODE mode{};
  Direct3D->GetAdapterDisplayMode(0, &mode);
  if (!ProbeWindow) {
    ProbeWindow = New<TDumbWindow>().Detach();
    ProbeWindow->SetBounds(os::RECT{0, 0, kProbeSize, kProbeSize});
  }
  if (!ProbeWindow->Handle) return;
  ProbeParams = os::D3DPRESENT_PARAMETERS{};
  ProbeParams.BackBufferWidth = kProbeSize;
  ProbeParams.BackBufferHeight = kProbeSize;
  ProbeParams.BackBufferFormat = mode.Format;
  ProbeParams.BackBufferCount = 1;
  ProbeParams.SwapEffect = os::D3DSWAPEFFECT_COPY;
  ProbeParams.Windowed = os::TRUE;
  ProbeParams.PresentationInterval = os::D3DPRESENT_INTERVAL_DEFAULT;
  if (ProbeDevice) ProbeDevice->Release();
  ProbeDevice = nullptr;
  const os::HRESULT hr = Direct3D->CreateDeviceEx(0, os::D3DDEVTYPE_HAL, ProbeWindow->Handle, kProbeDeviceFlags,
                                                  &ProbeParams, nullptr, &ProbeDevice);
  LastResult = CheckDxResult(hr, FLostMark);
}

void T3DEngine9::ResetProbeDevice(os::HRESULT& Result) { Result = ProbeDevice->Reset(&ProbeParams); }

void T3DEngine9::HandleEvent(TObject*, int32_t EventId, TObject*) {
  if (EventId == FRequestEventId) {
    // Window-device requests and exclusive releases come with the window
    // device creation.
    return;
  }
  if (EventId == ResetEventId) {
    TEngineLockGuard lock;
    if (ProbeDevice) {
      os::HRESULT ignored;
      ResetProbeDevice(ignored);
    }
  } else if (EventId == CreateEventId) {
    MakeProbeDevice();
  }
}

bool T3DEngine9::CheckDeviceState() {
  bool result = !IsSessionLocked();
  TEngineLockGuard lock;
  if (result && ProbeDevice) {
    const os::HRESULT hr = ProbeDevice->CheckDeviceState(ProbeWindow ? ProbeWindow->Handle : nullptr);
    switch (hr) {
      case os::D3DERR_DEVICELOST:
        result = false;
        break;
      case os::D3DERR_DEVICENOTRESET:
        if (IsMainThread()) {
          os::HRESULT reset;
          ResetProbeDevice(reset);
          result = reset == os::S_OK;
        } else {
          if (Application) Application->Post(ResetEventId, nullptr);
          result = true;
        }
        break;
      case os::S_PRESENT_MODE_CHANGED:
      case os::S_PRESENT_OCCLUDED:
        result = false;
        break;
      default:
        result = true;
        break;
    }
  }
  return result;
}

TCapsWrapper* T3DEngine9::FindCaps(uint32_t Adapter) {
  for (TCapsWrapper* w : CapsCache)
    if (w->Adapter == Adapter) return w;
  auto* w = new TCapsWrapper();
  w->Adapter = Adapter;
  LastResult = CheckDxResult(Direct3D->GetDeviceCaps(Adapter, os::D3DDEVTYPE_HAL, &w->Caps), FLostMark);
  if (LastResult == drOk)
    LastResult = CheckDxResult(Direct3D->GetAdapterIdentifier(Adapter, 0, &w->Identifier), FLostMark);
  if (LastResult != drOk) {
    delete w;  // asked again next time
    return nullptr;
  }
  CapsCache.push_back(w);
  return w;
}

uint32_t T3DEngine9::GetCaps(const String& Name, uint32_t Adapter) {
  KvAssertMsg(Direct3D != nullptr, kModuleName);
  TCapsWrapper* w = FindCaps(Adapter);
  if (!w) return 0;
  const String name = LowerAscii(Name);
  if (name == u"pixelshaderversion") return w->Caps.PixelShaderVersion;
  if (name == u"maxtexwidth") return w->Caps.MaxTextureWidth;
  if (name == u"maxtexheight") return w->Caps.MaxTextureHeight;
  if (name == u"maxanisotropy") return w->Caps.MaxAnisotropy;
  if (name == u"raster") return w->Caps.RasterCaps;
  if (name == u"vendor") return w->Identifier.VendorId;
  if (name == u"deviceid") return w->Identifier.DeviceId;
  if (name == u"subsysid") return w->Identifier.SubSysId;
  if (name == u"revision") return w->Identifier.Revision;
  return 0;
}

String T3DEngine9::GetCapsString(const String& Name, uint32_t Adapter) {
  KvAssertMsg(Direct3D != nullptr, kModuleName);
  String result;
  TCapsWrapper* w = FindCaps(Adapter);
  if (w && LowerAscii(Name) == u"vendor") {
    const char* d = w->Identifier.Description;
    AnsiToString(result, std::string(d, strnlen(d, sizeof(w->Identifier.Description) - 1)));
  }
  return result;
}

int32_t T3DEngine9::GetShaderSupportLevel(uint32_t Adapter) {
  const uint32_t vendor = GetCaps(u"Vendor", Adapter);
  const uint32_t version = GetCaps(u"PixelShaderVersion", Adapter);
  if (vendor == 0x8086) {
    if (version >= MakePixelShaderVersion(3, 0)) return 2;
    return version >= MakePixelShaderVersion(2, 0) ? 1 : 0;
  }
  return version >= MakePixelShaderVersion(2, 0) ? 2 : 0;
}

bool T3DEngine9::SupportsLuminanceTextures(uint32_t Adapter) {
  if (LuminanceSupported) return true;
  os::D3DDISPLAYMODE mode{};
  Direct3D->GetAdapterDisplayMode(0, &mode);
  const os::HRESULT hr =
      Direct3D->CheckDeviceFormat(Adapter, os::D3DDEVTYPE_HAL, mode.Format, 0, os::D3DRTYPE_TEXTURE, os::D3DFMT_L8);
  LastResult = CheckDxResult(hr, FLostMark);
  LuminanceSupported = LastResult == drOk;
  return LuminanceSupported;
}

bool T3DEngine9::GetDisplayMode(TAdapterMode& Mode, uint32_t Adapter) {
  KvAssertMsg(Direct3D != nullptr, kModuleName);
  os::D3DDISPLAYMODE mode{};
  LastResult = CheckDxResult(Direct3D->GetAdapterDisplayMode(Adapter, &mode), FLostMark);
  const os::RECT r = AdapterMonitorRect(Direct3D, Adapter);
  Mode.MonitorRect = TRect{r.left, r.top, r.right, r.bottom};
  Mode.RefreshRate = mode.RefreshRate;
  Mode.Format = mode.Format;
  return LastResult == drOk;
}

uint32_t T3DEngine9::GetAdapterForRect(const TRect& Rect) {
  KvAssertMsg(Direct3D != nullptr, kModuleName);
  uint32_t best = 0;
  int64_t bestArea = 0;
  const uint32_t count = Direct3D->GetAdapterCount();
  for (uint32_t a = 0; a < count; ++a) {
    const os::RECT m = AdapterMonitorRect(Direct3D, a);
    const os::RECT i{std::max(m.left, Rect.Left), std::max(m.top, Rect.Top), std::min(m.right, Rect.Right),
                     std::min(m.bottom, Rect.Bottom)};
    if (RectIsEmpty(i)) continue;
    const int64_t area = int64_t(i.right - i.left) * int64_t(i.bottom - i.top);
    if (area > bestArea) {
      bestArea = area;
      best = a;
    }
  }
  return best;
}

Ref<TRendererDevice> T3DEngine9::AllocOffscreenDevice(int32_t, int32_t) {
  return nullptr;  // offscreen devices come with the window devices
}

Ref<T3DRenderer> T3DEngine9::CreateRenderer(TDrawDevice*, const TRendererRequest&) {
  return nullptr;  // renderers come with the window devices
}

// ---------------------------------------------------------------------------
// Module start and end

void InitDXDev3D() {
#if defined(__x86_64__)
  // All six floating-point exceptions masked: float code yields infinities
  // and NaNs, never traps.
  uint16_t control = 0;
  asm volatile("fnstcw %0" : "=m"(control));
  SavedFpuControl = control;
  control = uint16_t(control | 0x3F);
  asm volatile("fldcw %0" : : "m"(control));
  _mm_setcsr(_mm_getcsr() | 0x1F80u);
#endif
  Check3DHardwareHook = &HasHardwareAcceleration;
  Create3DEngineHook = &CreateEngine9;
  SysLockInit(EngineLock);
}

void DoneDXDev3D() {
  Free(ProbeWindow);
  ProbeWindow = nullptr;
#if defined(__x86_64__)
  uint16_t control = SavedFpuControl;
  asm volatile("fldcw %0" : : "m"(control));
#endif
}
