/*
 * Implements the 3D device layer on Direct3D 9Ex: InitDXDev3D puts the engine factory into the
 * hooks, and the engine makes renderers, at once on the main thread or through a posted event from
 * another. The first renderer of a draw device hangs a TDevStore on it, which holds the Direct3D
 * device that renderers, textures and vertex lists reach through back pointers. Writes to a
 * default-pool texture go into a pooled system-memory copy that Update or the next bind sends.
 * When the device is lost the store is freed, which cuts those pointers and calls the
 * notifications so that owners can start again.
 */
#include "render3d/d3d9/DXDev3D.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <utility>

#if defined(__x86_64__)
#include <xmmintrin.h>
#endif

#include "foundation/app/kvApplication.h"
#include "foundation/app/kxScreen.h"
#include "foundation/app/winDumbWindow.h"
#include "foundation/log/kvLog.h"
#include "foundation/runtime/kxExceptions.h"
#include "foundation/strings/kxStringUtils.h"
#include "foundation/system/winSessionInformation.h"
#include "foundation/threads/kvTiming.h"
#include "foundation/threads/kxThreads2.h"
#include "graphics/bitmaps/kvPixelFormat.h"
#include "graphics/text/winFontUtils.h"

// When False, a device that asks for exclusive full screen gets a windowed device, and its window
// is laid over the monitor instead. BeginScene then also skips its checks for entering and leaving
// full screen.
bool AllowExclusiveFullScreen = true;
// Read once per renderer, in CreateRenderer, and kept there as UseSwapChain, so a change reaches
// only renderers made afterwards. With a swap chain of its own, a further renderer on the same
// store does not reset the shared device.
bool UseAdditionalSwapChains = false;
// 0 is the default interval, 1 immediate, 2 one refresh. T3DEngine9::Create copies the value into
// the engine, so it has to be set before the engine is made. Another value fails an assertion once
// InternalCreateRenderer comes to use it.
uint8_t PresentIntervalMode = 0;
// Guards the stores' devices, their object lists and the links between a renderer and its pending
// request. One thread takes it again in nested calls, for example in HandleEvent and then
// InternalCreateRenderer, so it has to stay re-entrant.
TSysLock DeviceLock{nullptr, TLockRank::Device};
// The engine's request event, repeated here for code that has no engine at hand:
// T3DRenderer9::Dispose and TDevStore::DisposeExclusive post their release data on it. Each new
// engine overwrites it.
int32_t RequestEventId = 0;
// Made with the first probe device, reused by later ones and freed by DoneDXDev3D. It outlives the
// engine that made it.
TDumbWindow* ProbeWindow = nullptr;
uint16_t SavedFpuControl = 0;

void InitTexPool();

namespace {

constexpr const char* kModuleName = "DXDev3D";
// D3DCREATE_FPU_PRESERVE | D3DCREATE_MULTITHREADED | D3DCREATE_SOFTWARE_VERTEXPROCESSING.
constexpr os::DWORD kProbeDeviceFlags = 0x26;
constexpr int32_t kProbeSize = 16;

// Widens byte by byte, which is right for ASCII text. The step through unsigned char keeps a byte
// above 0x7F from being sign-extended into 0xFFxx.
String Ascii(const char* s) {
  String r;
  for (; *s; ++s) r.push_back(char16_t(static_cast<unsigned char>(*s)));
  return r;
}

// Folds just A to Z, so the result does not depend on the locale. The argument is taken by value
// and changed in place; the caller's string stays as it was.
String LowerAscii(String s) {
  for (char16_t& c : s)
    if (c >= u'A' && c <= u'Z') c = char16_t(c - u'A' + u'a');
  return s;
}

// The bounds of an adapter's monitor; all zero when there is none.
os::RECT AdapterMonitorRect(os::IDirect3D9Ex* Direct3D, uint32_t Adapter) {
  // Stays zero when the adapter has no monitor. Such a rectangle has an empty overlap with any
  // other, so GetAdapterForRect passes over that adapter.
  os::RECT r{0, 0, 0, 0};
  if (os::HMONITOR monitor = Direct3D->GetAdapterMonitor(Adapter))
    GetMonitorRect(r, reinterpret_cast<intptr_t>(monitor));
  return r;
}

}  // namespace

// Sorts a device result into the four classes and logs the failures. LostMark becomes 2 for a lost
// or hung device and 0 otherwise, and T3DRenderer9::Check turns a 2 into rsLost. For example
// 0x8876017C gives drOutOfVideoMemory with mark 0: the renderer stays ready and the caller can
// free textures and try again.
TDxResult CheckDxResult(os::HRESULT Result, uint8_t& LostMark) {
  LostMark = 0;
  TDxResult r;
  // The cast is needed because the failure codes have their top bit set: as a signed value they
  // would not match the unsigned case labels.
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
    // Any code not listed counts as a failure, success codes included, so a new harmless status
    // has to be added to the first group.
    default:
      r = drFailed;
      break;
  }
  if (TLog* log = GetLog()) {
    char hex[24];
    // A failure code is negative and is sign-extended here, so it prints sixteen digits:
    // 0x8876086C becomes FFFFFFFF8876086C. The buffer has room for those and the terminator.
    std::snprintf(hex, sizeof(hex), "%08llX", static_cast<unsigned long long>(int64_t(Result)));
    log->WriteInt(u"Dx Error = ", Result, u"  $" + Ascii(hex));
  }
  return r;
}

// Makes a Direct3D object just for this question and releases it again. Adapter 0 alone is asked;
// a missing 9Ex runtime and a failed caps call both answer False.
bool HasHardwareAcceleration() {
  os::IDirect3D9Ex* d3d = nullptr;
  if (os::FAILED(os::Direct3DCreate9Ex(os::D3D_SDK_VERSION_DEBUG, &d3d)) || !d3d) return false;
  os::D3DCAPS9 caps{};
  const bool result = os::SUCCEEDED(d3d->GetDeviceCaps(0, os::D3DDEVTYPE_HAL, &caps)) &&
                      (caps.DevCaps & os::D3DDEVCAPS_HWRASTERIZATION) != 0;
  d3d->Release();
  return result;
}

// The factory behind Create3DEngineHook; nil when 9Ex cannot be started. The count of the Direct3D
// object goes from 1 to 2 in T3DEngine9::Create and back to 1 when the releaser runs on return, so
// the engine ends up as the holder.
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

// Builds the form in which the caps report a pixel shader version, so that two versions compare as
// plain numbers: (2, 0) gives 0xFFFF0200 and (3, 0) gives 0xFFFF0300. Minor has to fit in eight
// bits or it would run into Major.
uint32_t MakePixelShaderVersion(uint32_t Major, uint32_t Minor) { return 0xFFFF0000u | (Major << 8) | Minor; }

// Fills one pointer per row, stepping by the pitch rather than by the row's width, since the
// driver may pad rows. With a pitch of 256, row 3 starts at bits + 768. A negative height gives an
// empty list.
void BuildRowPointers(const TTextureSize& Size, const os::D3DLOCKED_RECT& LockedRect, TScanLines& Rows) {
  Rows.assign(size_t(std::max(Size.Height, 0)), nullptr);
  uint8_t* bits = static_cast<uint8_t*>(LockedRect.pBits);
  for (size_t i = 0; i < Rows.size(); ++i) Rows[i] = bits + intptr_t(i) * intptr_t(LockedRect.Pitch);
}

// ---------------------------------------------------------------------------
// T3DEngine9

T3DEngine9::T3DEngine9(os::IDirect3D9Ex* Direct3D) : Direct3D(Direct3D) {}

// Takes a reference of its own on Direct3D before the engine is built. The event handlers are
// registered next, because off the main thread the probe device is made by the event posted at the
// end.
Ref<T3DEngine9> T3DEngine9::Create(os::IDirect3D9Ex* Direct3D) {
  if (Direct3D) Direct3D->AddRef();
  Ref<T3DEngine9> engine = New<T3DEngine9>(Direct3D);
  // 1. The object is kept, the setting copied.
  engine->PresentIntervalMode = ::PresentIntervalMode;
  // 2. Three events of the application's posted-event list.
  KvAssertMsg(Application != nullptr, kModuleName);
  // One handler serves the three events and HandleEvent tells them apart by their id. Dispose
  // builds an equal handler to take them off again.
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

// The handlers go first, so that an event arriving later does not reach an engine half taken down.
// The probe device is released before the Direct3D object it was made from.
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

// Makes the small device that CheckDeviceState asks about the state of the display. Outside OS
// classes 10 to 13 there is none, and CheckDeviceState then goes by the session lock alone. It
// runs on the main thread, either directly from Create or from the posted event.
void T3DEngine9::MakeProbeDevice() {
  const int32_t osClass = GetOSClass();
  if (osClass < 10 || osClass > 13) return;
  TScopedLock lock(DeviceLock);
  os::D3DDISPLAYMODE mode{};
  Direct3D->GetAdapterDisplayMode(0, &mode);
  if (!ProbeWindow) {
    ProbeWindow = New<TDumbWindow>().Detach();
    ProbeWindow->SetBounds(os::RECT{0, 0, kProbeSize, kProbeSize});
  }
  // Without a window handle no device can be made. ProbeDevice then keeps its old value, which is
  // null on the first run.
  if (!ProbeWindow->Handle) return;
  ProbeParams = os::D3DPRESENT_PARAMETERS{};
  ProbeParams.BackBufferWidth = kProbeSize;
  ProbeParams.BackBufferHeight = kProbeSize;
  ProbeParams.BackBufferFormat = mode.Format;
  ProbeParams.BackBufferCount = 1;
  ProbeParams.SwapEffect = os::D3DSWAPEFFECT_COPY;
  ProbeParams.Windowed = os::TRUE;
  ProbeParams.PresentationInterval = os::D3DPRESENT_INTERVAL_DEFAULT;
  // The old device is released before the new one is asked for, and the pointer is cleared, so
  // that a failed creation leaves null and not a released device.
  if (ProbeDevice) ProbeDevice->Release();
  ProbeDevice = nullptr;
  const os::HRESULT hr = Direct3D->CreateDeviceEx(0, os::D3DDEVTYPE_HAL, ProbeWindow->Handle, kProbeDeviceFlags,
                                                  &ProbeParams, nullptr, &ProbeDevice);
  LastResult = CheckDxResult(hr, FLostMark);
}

// Resets with the parameters kept by MakeProbeDevice. The caller makes sure that ProbeDevice is
// not null and holds DeviceLock.
void T3DEngine9::ResetProbeDevice(os::HRESULT& Result) { Result = ProbeDevice->Reset(&ProbeParams); }

// The request event carries two kinds of data, told apart by their class: TInitData finishes a
// renderer that CreateRenderer left pending, and TReleaseData lets go of an exclusive device given
// up on another thread.
void T3DEngine9::HandleEvent(TObject*, int32_t EventId, TObject* Data) {
  if (EventId == FRequestEventId) {
    if (auto* init = dynamic_cast<TInitData*>(Data)) {
      TScopedLock lock(DeviceLock);
      // Null when the renderer was disposed while its request waited: T3DRenderer9::Dispose clears
      // the field under the same lock, which is why the lock is taken before this test.
      if (init->Renderer) {
        // The request does not own the renderer, so a counted handle holds it through the
        // creation. InternalCreateRenderer clears the handle on failure, after OnLost, where the
        // owner may have dropped its own reference.
        Ref<T3DRenderer9> renderer(init->Renderer);
        InternalCreateRenderer(init->Device.Get(), init->Request, renderer);
      }
    } else if (auto* release = dynamic_cast<TReleaseData*>(Data)) {
      ReleaseExclusive(release);
    }
    return;
  }
  // The result of the reset is not kept, since the next CheckDeviceState asks the device again.
  if (EventId == ResetEventId) {
    TScopedLock lock(DeviceLock);
    if (ProbeDevice) {
      os::HRESULT ignored;
      ResetProbeDevice(ignored);
    }
  } else if (EventId == CreateEventId) {
    MakeProbeDevice();
  }
}

// A locked session answers False without asking the device. Otherwise the probe device stands for
// the display: a lost, occluded or mode-changed state gives False, and a device waiting for a
// reset is reset on the way.
bool T3DEngine9::CheckDeviceState() {
  bool result = !IsSessionLocked();
  TScopedLock lock(DeviceLock);
  if (result && ProbeDevice) {
    const os::HRESULT hr = ProbeDevice->CheckDeviceState(ProbeWindow ? ProbeWindow->Handle : nullptr);
    switch (hr) {
      case os::D3DERR_DEVICELOST:
        result = false;
        break;
      case os::D3DERR_DEVICENOTRESET:
        // Direct3D 9 wants Reset on the thread that made the device, and the probe device is made
        // on the main thread. From another thread the reset is therefore posted, and the answer is
        // True before it has run.
        if (IsMainThread()) {
          os::HRESULT reset;
          ResetProbeDevice(reset);
          result = reset == os::S_OK;
        } else {
          if (Application) Application->Post(ResetEventId, nullptr);
          result = true;
        }
        break;
      // These two are success codes, so a plain test for failure would let them through as usable.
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

// Looks the adapter up in the cache, else asks for its caps and its identifier; both must succeed
// before the entry is kept. The cache owns the entry and keeps it until the engine goes, so the
// pointer stays good while further adapters are added. Null leaves the reason in LastResult.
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

// Names match without regard to case, so "MaxAnisotropy" finds "maxanisotropy". A result of 0 can
// be a real value, an unknown name or a failed query; LastResult tells a failed query from the
// others.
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

// Knows the single name "vendor", for which it gives the adapter's description text. Another name
// or a failed query gives an empty string.
String T3DEngine9::GetCapsString(const String& Name, uint32_t Adapter) {
  KvAssertMsg(Direct3D != nullptr, kModuleName);
  String result;
  TCapsWrapper* w = FindCaps(Adapter);
  if (w && LowerAscii(Name) == u"vendor") {
    // The length is searched for within the array less one byte, so a description without a
    // terminator is not read past its end.
    const char* d = w->Identifier.Description;
    AnsiToString(result, std::string(d, strnlen(d, sizeof(w->Identifier.Description) - 1)));
  }
  return result;
}

// A failed caps query gives version 0 and so level 0. Vendor id 0x8086 is graded more strictly:
// version 2.0 gives level 1 there and 2 elsewhere, and it takes 3.0 to reach level 2.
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

// Mode is filled in even when the query fails; refresh rate and format are then 0 from the zeroed
// record, so the caller has to look at the result.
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

// Takes the adapter with the largest overlap; on a tie the lower index stays, because a later one
// must be strictly larger. A window from x 1800 to 2200, 100 high, over monitors 0 to 1920 and
// 1920 to 3840 overlaps them by 12000 and 28000 pixels, so adapter 1 wins.
uint32_t T3DEngine9::GetAdapterForRect(const TRect& Rect) {
  KvAssertMsg(Direct3D != nullptr, kModuleName);
  uint32_t best = 0;
  int64_t bestArea = 0;
  const uint32_t count = Direct3D->GetAdapterCount();
  for (uint32_t a = 0; a < count; ++a) {
    const os::RECT m = AdapterMonitorRect(Direct3D, a);
    const os::RECT i{std::max(m.left, Rect.Left), std::max(m.top, Rect.Top), std::min(m.right, Rect.Right),
                     std::min(m.bottom, Rect.Bottom)};
    if (os::IsRectEmpty(i)) continue;
    const int64_t area = int64_t(i.right - i.left) * int64_t(i.bottom - i.top);
    if (area > bestArea) {
      bestArea = area;
      best = a;
    }
  }
  return best;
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
  // Bits 0 to 5 of the x87 control word are the six exception masks; the OR leaves precision and
  // rounding as they were. The register belongs to the calling thread, so other threads are not
  // changed by this.
  control = uint16_t(control | 0x3F);
  asm volatile("fldcw %0" : : "m"(control));
  // SSE code does not look at the x87 word: its six masks are bits 7 to 12 of MXCSR, which is what
  // 0x1F80 sets.
  _mm_setcsr(_mm_getcsr() | 0x1F80u);
#endif
  // Before the hooks are set, so that the key table is ready when the first store pools a texture.
  InitTexPool();
  Check3DHardwareHook = &HasHardwareAcceleration;
  Create3DEngineHook = &CreateEngine9;
  SysLockInit(DeviceLock);
}

// Needs InitDXDev3D to have run on the same thread: SavedFpuControl starts at 0, and loading that
// would unmask the x87 exceptions.
void DoneDXDev3D() {
  Free(ProbeWindow);
  ProbeWindow = nullptr;
#if defined(__x86_64__)
  uint16_t control = SavedFpuControl;
  asm volatile("fldcw %0" : : "m"(control));
#endif
}

// ---------------------------------------------------------------------------
// TTexPool

TTexPool TexPool;

namespace {

// A local static is built on first use, so the lock exists even when it is wanted before this
// module's globals are set up.
std::mutex& TexPoolLock() {
  static std::mutex lock;
  return lock;
}

constexpr int32_t kInitialPoolEntries = 32;

void LogLine(const char16_t* text) {
  if (TLog* log = GetLog()) log->WriteLine(text);
}

// The device texture and its staging copy both get their format here from the same Kind, as
// UpdateTexture demands equal formats. Kind 6 has 16 bits per channel where the device supports
// that and falls back to 8. Volumes (kind 7) do not come this way.
os::D3DFORMAT FormatOfKind(uint8_t Kind, bool Tex16) {
  switch (Kind) {
    case 1: return os::D3DFMT_X8R8G8B8;
    case 4: return os::D3DFMT_L8;
    case 5: return os::D3DFMT_R5G6B5;
    case 6: return Tex16 ? os::D3DFMT_A16B16G16R16 : os::D3DFMT_A8R8G8B8;
    default: return os::D3DFMT_A8R8G8B8;
  }
}

bool IsRenderTargetKind(uint8_t Kind) { return Kind == 1 || Kind == 2 || Kind == 3 || Kind == 6; }

// Null for a volume texture, as AsVolume is for a flat one; the callers test for it.
os::IDirect3DTexture9* As2D(os::IDirect3DBaseTexture9* t) { return dynamic_cast<os::IDirect3DTexture9*>(t); }
os::IDirect3DVolumeTexture9* AsVolume(os::IDirect3DBaseTexture9* t) {
  return dynamic_cast<os::IDirect3DVolumeTexture9*>(t);
}

}  // namespace

// Gives each combination of kind, size and mip wish a small number, the same for the whole
// process, by which the stores index their free lists. An unknown combination is added. Entries
// are not taken out again, so a number once given keeps its meaning while InitTexPool is not run
// anew.
int32_t TTexPool::IndexOf(uint8_t Kind, int32_t Width, int32_t Height, bool Mips) {
  std::lock_guard<std::mutex> lock(TexPoolLock());
  TTexPool& p = TexPool;
  if (p.Entries.empty()) {
    p.Count = 0;
    p.Entries.resize(kInitialPoolEntries);
    std::fill(std::begin(p.Buckets), std::end(p.Buckets), 0);
  }
  // Summed in 64 bits so that large sizes do not overflow; the second modulo brings a negative
  // remainder back into 0 to 511. Kind 0 at 256 by 128 without mips gives 384 + 512 = 896 and so
  // bucket 384.
  const int64_t sum = int64_t(Height) * 3 + int64_t(Width) * 2 + int64_t(Kind) * 5 + (Mips ? 1 : 0);
  const int32_t hash = int32_t(((sum % 512) + 512) % 512);
  // Buckets and Next hold the index plus one, so that 0 can mean the end of the chain: entry 5 is
  // stored as 6.
  for (int32_t i = p.Buckets[hash]; i != 0; i = p.Entries[size_t(i - 1)].Next) {
    const TTexPoolEntry& e = p.Entries[size_t(i - 1)];
    if (e.Kind == Kind && e.Width == Width && e.Height == Height && e.Mips == uint8_t(Mips)) return i - 1;
  }
  const int32_t index = p.Count++;
  // The table doubles when full, which may move it. The reference to the new entry is therefore
  // taken after this line.
  if (p.Count > int32_t(p.Entries.size())) p.Entries.resize(p.Entries.size() * 2);
  TTexPoolEntry& e = p.Entries[size_t(index)];
  // The new entry points at the bucket's former first entry and then becomes the first itself.
  // Both steps are needed in this order or the rest of the chain is cut off.
  e = TTexPoolEntry{p.Buckets[hash], Kind, Width, Height, uint8_t(Mips)};
  p.Buckets[hash] = index + 1;
  return index;
}

// Forgets the known keys, so the numbers handed out before would come to mean other sizes. It has
// to run before a store holds pooled textures.
void InitTexPool() {
  std::lock_guard<std::mutex> lock(TexPoolLock());
  TexPool.Count = 0;
  TexPool.Entries.assign(kInitialPoolEntries, TTexPoolEntry{});
  std::fill(std::begin(TexPool.Buckets), std::end(TexPool.Buckets), 0);
}

// The size of the table and not the number of keys in use. A free list grown to it covers further
// keys too: 32 at first, 64 after the first doubling.
int32_t TTexPool::Capacity() {
  std::lock_guard<std::mutex> lock(TexPoolLock());
  return int32_t(TexPool.Entries.size());
}

// ---------------------------------------------------------------------------
// TDevStore

TDevStore::TDevStore(T3DEngine9* Engine, TDrawDevice* DrawDevice) : DrawDevice(DrawDevice), Engine(Engine) {}

// The draw device takes over the reference and frees the store with its other attachments. Without
// a draw device the caller owns the pointer. Device is still null here; InternalCreateRenderer
// puts it in once it has been created.
TDevStore* TDevStore::Create(T3DEngine9* Engine, TDrawDevice* DrawDevice) {
  Ref<TDevStore> store = New<TDevStore>(Engine, DrawDevice);
  store->PoolLock = New<TCriticalSection>();
  TDevStore* raw = store.Get();
  // The trimmer may call from another thread and holds a bare pointer to the store, so Dispose has
  // to end the trimmer before anything else. An idle time of 0 trims copies whatever their age.
  store->Trimmer = std::make_unique<os::TPictureBlockTrimmer>([raw] { return raw->TrimStaging(0); });
  TDevStore* result = store.Detach();
  if (DrawDevice) DrawDevice->AddAttachment(result);
  return result;
}

// The store notes the texture without owning it, and T3DTexture9::Dispose takes it off the list
// again. Nil means no device or a failed creation, with the reason of the failure in LastResult.
Ref<T3DTexture9> TDevStore::CreateTexture(uint8_t Kind, int32_t Width, int32_t Height, bool Mips,
                                          bool SystemMemory) {
  TScopedLock lock(DeviceLock);
  if (!Device) return nullptr;
  KvAssertMsg(Kind <= 6, "texture kind");
  Ref<T3DTexture9> t = New<T3DTexture9>();
  // Kept with the size because the three, together with Kind, are the key under which the staging
  // copy is taken and given back.
  t->WantMips = Mips ? 1 : 0;
  t->Width = Width;
  t->Height = Height;
  t->Pool = os::D3DPOOL_DEFAULT;
  const os::D3DFORMAT format = FormatOfKind(Kind, Engine && Engine->Tex16Supported);
  os::UINT levels = 1;
  os::DWORD usage = 0;
  // Render-target kinds get a single level in the default pool, whatever Mips and SystemMemory ask
  // for.
  if (IsRenderTargetKind(Kind)) {
    usage = os::D3DUSAGE_RENDERTARGET;
  } else {
    // Zero levels ask Direct3D for the full chain down to 1 by 1, which is nine levels for 256 by
    // 256. Without FullMipChains the texture has one level even when mips were wanted.
    if (Mips && FullMipChains) levels = 0;
    if (SystemMemory) t->Pool = os::D3DPOOL_SYSTEMMEM;
  }
  os::IDirect3DTexture9* tex = nullptr;
  // A size of zero or less is refused here, since a negative number cast to unsigned would ask for
  // a huge texture.
  const os::HRESULT hr = Width <= 0 || Height <= 0
                             ? os::D3DERR_INVALIDCALL
                             : Device->CreateTexture(os::UINT(Width), os::UINT(Height), levels, usage, format,
                                                     t->Pool, &tex, nullptr);
  t->LastResult = CheckDxResult(hr, t->LostMark);
  // Repeated in the store because the texture object is dropped on failure, and
  // T3DRenderer9::CreateTexture reads the reason from here.
  LastResult = t->LastResult;
  if (t->LastResult != drOk || !tex) {
    if (tex) tex->Release();
    LogLine(u"create tex fail");
    return nullptr;
  }
  t->Texture = tex;
  t->Kind = Kind;
  // Set after success only: a texture that failed has no store, so its Dispose does not look for
  // itself in the list.
  t->Store = this;
  Textures.push_back(t.Get());
  return t;
}

// Makes both the device volume and, called from LockBox with SystemMemory, its staging copy. Both
// are noted in Textures. Kind 7 marks them, and DropStaging frees such copies where others return
// to the pool.
Ref<T3DTexture9> TDevStore::CreateVolumeTexture(int32_t Width, int32_t Height, int32_t Depth, bool SystemMemory) {
  TScopedLock lock(DeviceLock);
  if (!Device) return nullptr;
  Ref<T3DTexture9> t = New<T3DTexture9>();
  t->Pool = SystemMemory ? os::D3DPOOL_SYSTEMMEM : os::D3DPOOL_DEFAULT;
  os::IDirect3DVolumeTexture9* tex = nullptr;
  const os::HRESULT hr = Width <= 0 || Height <= 0 || Depth <= 0
                             ? os::D3DERR_INVALIDCALL
                             : Device->CreateVolumeTexture(os::UINT(Width), os::UINT(Height), os::UINT(Depth), 1, 0,
                                                           os::D3DFMT_A8R8G8B8, t->Pool, &tex, nullptr);
  t->LastResult = CheckDxResult(hr, t->LostMark);
  if (t->LastResult != drOk || !tex) {
    if (tex) tex->Release();
    LogLine(u"create volume tex fail");
    return nullptr;
  }
  t->Texture = tex;
  t->Kind = 7;
  t->VolumeWidth = Width;
  t->VolumeHeight = Height;
  t->VolumeDepth = Depth;
  t->Store = this;
  Textures.push_back(t.Get());
  return t;
}

Ref<T3DVertexList9> TDevStore::CreateVertexList(int32_t Count, uint32_t Flags, int32_t TexCoordSets) {
  TScopedLock lock(DeviceLock);
  if (!Device) return nullptr;
  Ref<T3DVertexList9> list = New<T3DVertexList9>();
  list->SetLayout(Flags, TexCoordSets);
  // Counted in 64 bits: 100 million vertices of 24 bytes make 2.4 billion, more than INT32_MAX,
  // and are refused instead of wrapping to a small buffer.
  const int64_t bytes = int64_t(Count) * list->Stride;
  const os::HRESULT hr = Count <= 0 || bytes > INT32_MAX
                             ? os::D3DERR_INVALIDCALL
                             : Device->CreateVertexBuffer(os::UINT(bytes), 0, list->FVF, os::D3DPOOL_DEFAULT,
                                                          &list->Buffer, nullptr);
  list->LastResult = CheckDxResult(hr, list->LostMark);
  if (list->LastResult != drOk || !list->Buffer) return nullptr;
  list->Store = this;
  VertexLists.push_back(list.Get());
  return list;
}

// Looks for a pooled copy of the same key first. One that still has its bytes is handed out at
// once; for a trimmed one or a new one, memory is needed, so the other waiting copies give theirs
// up first. The caller receives the reference.
Ref<T3DTexture9> TDevStore::AcquireStaging(uint8_t Kind, int32_t Width, int32_t Height, bool Mips) {
  Ref<T3DTexture9> taken;
  {
    TScopedLock guard(PoolLock);
    const int32_t index = TTexPool::IndexOf(Kind, Width, Height, Mips);
    // The key may be newer than this store's lists. Growing to the table's capacity makes room for
    // it, as an index is below the capacity.
    if (int32_t(FreeLists.size()) < index + 1) FreeLists.resize(size_t(TTexPool::Capacity()), nullptr);
    if (T3DTexture9* head = FreeLists[size_t(index)]) {
      FreeLists[size_t(index)] = head->NextFree;
      head->NextFree = nullptr;
      taken = Ref<T3DTexture9>::Adopt(head);  // the free list's reference
      if (!head->Trimmed) return taken;
      head->Trimmed = false;  // its locks make the bytes again
    }
  }
  // Bytes are made for this size: the copies of the other sizes waiting go
  // first, so that a fill's sizes never wait all at once.
  TrimStaging(0);
  // The pool lock is already released here. That matters because TrimStaging takes it for itself
  // and CreateTexture goes for DeviceLock.
  return taken ? taken : CreateTexture(Kind, Width, Height, Mips, true);
}

// Puts the copy at the head of the list of its key, so the one used last is the first to be taken
// again. The caller's pointer is cleared, since the list now holds the reference.
void TDevStore::ReleaseStaging(T3DTexture9*& Texture) {
  if (!Texture) return;
  {
    TScopedLock guard(PoolLock);
    const int32_t index = TTexPool::IndexOf(Texture->Kind, Texture->Width, Texture->Height, Texture->WantMips != 0);
    if (index < int32_t(FreeLists.size())) {
      Texture->NextFree = FreeLists[size_t(index)];
      // The time from which TrimStaging counts how long the copy has been idle.
      Texture->PooledAt = GetTickMs();
      FreeLists[size_t(index)] = Texture;
      Texture = nullptr;
      return;
    }
  }
  // Not reached for a copy from AcquireStaging, which grew the lists to cover its key. A texture
  // made some other way would end up here.
  KvAssertFail("staging key outside the free lists");
}

// Works in three steps: take the idle copies off the lists under the lock, free their bytes
// without it, and hang them back under it. Other threads can take and return copies during the
// slow middle step. The result is the number of bytes freed; the texture objects themselves stay
// for reuse.
int64_t TDevStore::TrimStaging(int64_t IdleMs) {
  const int64_t now = GetTickMs();
  std::vector<std::pair<size_t, T3DTexture9*>> taken;
  {
    TScopedLock guard(PoolLock);
    for (size_t i = 0; i < FreeLists.size(); ++i) {
      // Walks by the address of the link, so the first and a middle element come out in the same
      // way. After a removal the link already holds the next one and must not be moved on.
      for (T3DTexture9** link = &FreeLists[i]; T3DTexture9* t = *link;) {
        // A copy pooled at 1000 ms stays at 1500 ms when IdleMs is 600, since 500 is less than
        // 600. Copies already trimmed have no bytes left to give.
        if (t->Trimmed || now - t->PooledAt < IdleMs) {
          link = &t->NextFree;
          continue;
        }
        *link = t->NextFree;
        t->NextFree = nullptr;
        taken.emplace_back(i, t);
      }
    }
  }
  if (taken.empty()) return 0;
  // Taken off the lists, the copies are the trimmer's alone.
  int64_t freed = 0;
  for (const auto& [index, t] : taken) {
    if (t->Texture) freed += int64_t(os::FreeSystemMemory(t->Texture));
    t->Trimmed = true;
  }
  // Back at the end of their lists: copies with bytes are taken first.
  TScopedLock guard(PoolLock);
  for (const auto& [index, t] : taken) {
    // The lists can have been emptied between the two locks, and the index then has no list to go
    // back to.
    if (index >= FreeLists.size()) {
      Free(t);  // the lists went (the store is going)
      continue;
    }
    T3DTexture9** link = &FreeLists[index];
    while (*link) link = &(*link)->NextFree;
    *link = t;
  }
  return freed;
}

// A render target cannot be locked, so its pixels are fetched into a new system-memory surface of
// the same size and format, as GetRenderTargetData demands. That surface has no Owner, and so its
// Lock goes straight to its own memory. Copy stays nil on failure.
bool TDevStore::ReadBackSurface(T3DSurface9* Source, Ref<T3DSurface9>& Copy) {
  Copy = nullptr;
  TScopedLock lock(DeviceLock);
  KvAssert(Source != nullptr);
  if (!Device || !Source->Surface) return false;
  Ref<T3DSurface9> copy = New<T3DSurface9>();
  os::D3DSURFACE_DESC desc{};
  uint8_t lost = 0;
  os::HRESULT hr = Source->Surface->GetDesc(&desc);
  // Each step runs only when the one before succeeded, so the code that gets classified is that of
  // the first failure.
  if (hr == os::S_OK)
    hr = Device->CreateOffscreenPlainSurface(desc.Width, desc.Height, desc.Format, os::D3DPOOL_SYSTEMMEM,
                                             &copy->Surface, nullptr);
  if (hr == os::S_OK) hr = Device->GetRenderTargetData(Source->Surface, copy->Surface);
  copy->LastResult = CheckDxResult(hr, lost);
  copy->LostMark = lost;
  if (copy->LastResult != drOk) return false;  // the partial copy goes with its handle
  Copy = copy;
  return true;
}

void TDevStore::Dispose() {
  // First, before any lock: a trim under way on another thread ends.
  Trimmer.reset();
  {
    TScopedLock lock(DeviceLock);
    // Before the loops, because it reads the first renderer of the list, which is cleared further
    // down. Off the main thread it also takes the device out of the store.
    DisposeExclusive();
    // A notification may free other renderers, and each of those removes itself from this list.
    // Walking backwards with a fresh test of the index stands up to that.
    for (size_t i = Renderers.size(); i-- > 0;) {
      if (i >= Renderers.size()) continue;
      T3DRenderer* r = Renderers[i];
      if (auto* r9 = dynamic_cast<T3DRenderer9*>(r)) {
        // Cut before OnLost: a renderer freed by its own notification then leaves the list alone,
        // and its stale entry goes with the clear below.
        r9->Store = nullptr;
        if (r9->BackBuffer) r9->BackBuffer->Store = nullptr;
      }
      if (r->OnLost) r->OnLost();
    }
    // A notification may free its object, and a freed volume staging copy
    // leaves the list: walk by index.
    for (size_t i = Textures.size(); i-- > 0;) {
      if (i >= Textures.size()) continue;
      T3DTexture9* t = Textures[i];
      // While Store is still set, so that a flat copy returns to the pool; without a store
      // DropStaging would free it at once.
      if (t->Staging) t->DropStaging();
      t->Store = nullptr;
      if (t->OnRelease) t->OnRelease();
    }
    for (size_t i = VertexLists.size(); i-- > 0;) {
      if (i >= VertexLists.size()) continue;
      T3DVertexList9* v = VertexLists[i];
      v->Store = nullptr;
      if (v->OnRelease) v->OnRelease();
    }
    Renderers.clear();
    Textures.clear();
    VertexLists.clear();
  }
  // The pooled copies are freed after the loop over Textures, which listed them too and has
  // already cleared their Store. Their Dispose therefore does not look into the list.
  if (PoolLock) {
    TScopedLock guard(PoolLock);
    for (T3DTexture9*& head : FreeLists) {
      while (T3DTexture9* t = head) {
        head = t->NextFree;
        t->NextFree = nullptr;
        Free(t);
      }
    }
    FreeLists.clear();
  }
  PoolLock = nullptr;
  // Null when DisposeExclusive handed the device over to the main thread; releasing it here as
  // well would be one release too many.
  if (Device) Device->Release();
  Device = nullptr;
  TRefObject::Dispose();
}

// ---------------------------------------------------------------------------
// T3DTexture9

void T3DTexture9::DropStaging() {
  if (!Staging) return;
  // Volume copies are not pooled, and without a store there is no pool. Both are freed directly,
  // with the pointer cleared first so that nothing reached from Free sees the old copy.
  if (Kind == 7 || !Store) {
    T3DTexture9* s = std::exchange(Staging, nullptr);
    Free(s);
  } else {
    Store->ReleaseStaging(Staging);
  }
}

// Makes the surface of a level on first use and keeps it in Surfaces. The texture owns it, so the
// pointer is good as long as the texture lives. A volume has one surface, at level 0.
T3DSurface* T3DTexture9::GetSurface(int32_t Level) {
  if (!Texture || Level < 0) return nullptr;
  if (size_t(Level) < Surfaces.size() && Surfaces[size_t(Level)]) return Surfaces[size_t(Level)];
  Ref<T3DSurface> result;
  if (Kind == 7) {
    if (Level != 0) return nullptr;
    Ref<TVolumeSurface9> v = New<TVolumeSurface9>();
    v->Store = Store;
    v->Owner = this;
    result = v;
  } else {
    os::IDirect3DTexture9* tex = As2D(Texture);
    if (!tex) return nullptr;
    // The class decides how the pixels are read later: CopyTo reads a T3DSurfaceRT back through
    // the device and locks the others.
    Ref<T3DSurface9> s = IsRenderTargetKind(Kind) ? Ref<T3DSurface9>(New<T3DSurfaceRT>()) : New<T3DSurface9>();
    s->Level = Level;
    const os::HRESULT hr = tex->GetSurfaceLevel(os::UINT(Level), &s->Surface);
    LastResult = CheckDxResult(hr, LostMark);
    if (LastResult != drOk) return nullptr;
    s->Store = Store;
    s->Owner = this;
    result = s;
  }
  // Levels may be asked for in any order; those skipped stay null until someone wants them.
  if (Surfaces.size() <= size_t(Level)) Surfaces.resize(size_t(Level) + 1, nullptr);
  Surfaces[size_t(Level)] = result.Detach();
  return Surfaces[size_t(Level)];
}

// Sends the staging copy of a default-pool texture to the device and gives the copy back. False is
// kept for a refusal for want of memory; another failure is logged and noted in LastResult, and
// the answer is still True.
bool T3DTexture9::Update() {
  if (!Store || !Store->Device || !Texture) return true;
  if (Pool == os::D3DPOOL_DEFAULT) {
    if (!Dirty) return true;
    KvAssert(Staging != nullptr && Staging->Texture != nullptr);
    // Read before the call, so that memory coming back while it runs shows as a newer generation
    // and is not missed by whoever fills the texture again.
    const int64_t generation = PictureBudgetGeneration();
    const os::HRESULT hr = Store->Device->UpdateTexture(Staging->Texture, Texture);
    // Texels the picture budget could not hold a copy of for the UI thread
    // are not sent: the caller fills the texture again later.
    if (hr == os::D3DERR_OUTOFVIDEOMEMORY) {
      CopyRefusal.Note(generation);
      if (Kind != 7) Store->ReleaseStaging(Staging);
      // The copy is already back in the pool. Were the mark left set, the next bind would call
      // Update again and fail the assertion about Staging.
      Dirty = 0;
      return false;
    }
    CopyRefusal.Clear();
    LastResult = CheckDxResult(hr, LostMark);
    if (LastResult != drOk) LogLine(u"update tex fail");
    // A volume keeps its staging copy, as a bind does: volume copies are
    // never pooled.
    if (Kind != 7) Store->ReleaseStaging(Staging);
    Dirty = 0;
  } else {
    Texture->PreLoad();
  }
  return true;
}

bool T3DTexture9::TexelsWaiting() { return Texture && Pool == os::D3DPOOL_DEFAULT && os::UploadsWaiting(Texture); }

bool T3DTexture9::SendWaitingTexels() {
  return Texture && Pool == os::D3DPOOL_DEFAULT && os::SendWaitingUploads(Texture);
}

int32_t T3DTexture9::GetLevelCount() { return Texture ? int32_t(Texture->GetLevelCount()) : 0; }

// Stored for later: Draw turns modes and filters into sampler states when it binds the texture. A
// mode above 2 leaves the sampler as it is. T3DRenderer9::SetTexture does not look at these
// fields.
void T3DTexture9::SetAddressMode(uint8_t U, uint8_t V) {
  AddressU = U;
  AddressV = V;
}

void T3DTexture9::GetAddressMode(uint8_t& U, uint8_t& V) {
  U = AddressU;
  V = AddressV;
}

void T3DTexture9::SetFilter(uint8_t Value) { Filter = Value; }
void T3DTexture9::GetFilter(uint8_t& Value) { Value = Filter; }
void T3DTexture9::SetMipmapping(bool Value) { Mipmapping = Value ? 1 : 0; }
void T3DTexture9::SetMipLodBias(float Value) { MipLodBias = Value; }

// Leaves the store's list first, under the lock, so that the store cannot come upon a texture
// being freed. The staging copy is dropped while Store is still known, and the level surfaces go
// before the texture they belong to.
void T3DTexture9::Dispose() {
  {
    TScopedLock lock(DeviceLock);
    if (Store) {
      auto& list = Store->Textures;
      auto it = std::find(list.begin(), list.end(), this);
      if (it != list.end()) list.erase(it);
    }
    DropStaging();
  }
  for (T3DSurface* s : Surfaces)
    if (s) Free(s);
  Surfaces.clear();
  if (Texture) Texture->Release();
  Texture = nullptr;
  T3DTexture::Dispose();
}

// ---------------------------------------------------------------------------
// T3DSurface9

bool T3DSurface9::Staged() const { return Owner && Owner->Pool == os::D3DPOOL_DEFAULT; }

TTextureSize T3DSurface9::GetSize() {
  os::D3DSURFACE_DESC desc{};
  if (!Surface || Surface->GetDesc(&desc) != os::S_OK) return TTextureSize{};
  return TTextureSize{int32_t(desc.Width), int32_t(desc.Height)};
}

TPixelFormat* T3DSurface9::GetPixelFormat() {
  if (!Surface) return nullptr;
  os::D3DSURFACE_DESC desc{};
  KvAssert(Surface->GetDesc(&desc) == os::S_OK);
  // The cases are D3DFORMAT numbers. Formats with an unused alpha share the entry of their alpha
  // twin, as 22 does with 21, and the luminance format 50 is handed out as pfA8. A format not
  // listed fails the assertion.
  switch (desc.Format) {
    case 21:
    case 22: return pfA8R8G8B8;
    case 23: return pfR5G6B5;
    case 24:
    case 25: return CreatePixelFormatHook(u"X1R5G5B5");
    case 28:
    case 50: return pfA8;
    case 36: return pfA16R16G16B16;
    default: KvAssertFail("surface format");
  }
}

Ref<TBitmap> T3DSurface9::Lock(const TRect* Rect, bool ReadOnly) {
  if (!Surface || !Rect) return nullptr;
  // A default-pool texture cannot be locked directly. The lock goes to the same level of its
  // staging copy, fetched on first use and kept until Update. The copy is in system memory, so
  // this branch is not taken a second time there.
  if (Staged()) {
    if (!Owner->Staging && Owner->Store) {
      Ref<T3DTexture9> staging = Owner->Store->AcquireStaging(Owner->Kind, Owner->Width, Owner->Height,
                                                              Owner->WantMips != 0);
      Owner->Staging = staging.Detach();
    }
    if (!Owner->Staging) return nullptr;
    T3DSurface* s = Owner->Staging->GetSurface(Level);
    return s ? s->Lock(Rect, ReadOnly) : nullptr;
  }
  const os::RECT r{Rect->Left, Rect->Top, Rect->Right, Rect->Bottom};
  os::D3DLOCKED_RECT locked{};
  const os::DWORD flags = ReadOnly ? os::D3DLOCK_NO_DIRTY_UPDATE | os::D3DLOCK_NOSYSLOCK | os::D3DLOCK_READONLY
                                   : os::D3DLOCK_NOSYSLOCK;
  LastResult = CheckDxResult(Surface->LockRect(&locked, &r, flags), LostMark);
  if (LastResult != drOk) return nullptr;
  // The locked pointer stands at the top left of Rect and not of the surface, so the rows are
  // counted from there: a Rect from y 10 to 30 gives 20 rows.
  const TTextureSize size{Rect->Right - Rect->Left, Rect->Bottom - Rect->Top};
  TScanLines rows;
  BuildRowPointers(size, locked, rows);
  for (size_t i = 1; i < rows.size(); ++i) KvAssertMsg(rows[i] - rows[i - 1] == locked.Pitch, "invalid pitch");
  // The bitmap is built on pointers into the locked memory, which is good until UnlockRect. The
  // caller has to bring it back through Unlock and must not use it afterwards.
  return TRefBitmap::Create(TPoint{size.Width, size.Height}, GetPixelFormat(), std::move(rows), locked.Pitch, nullptr,
                            false);
}

// Must follow a successful Lock of the same surface, or the assertions fail. For a staged surface
// the call goes on to the staging copy.
bool T3DSurface9::Unlock(Ref<TBitmap>& Bitmap) {
  KvAssert(Surface != nullptr && Bitmap != nullptr);
  if (Staged()) {
    KvAssert(Owner->Staging != nullptr);
    T3DSurface* s = Owner->Staging->GetSurface(Level);
    KvAssert(s != nullptr);
    const bool result = s->Unlock(Bitmap);
    // Tells Update that the staging copy has to be sent. Draw and SetTexture test the same mark
    // and send it before they bind the texture.
    Owner->Dirty = 1;
    return result;
  }
  LastResult = CheckDxResult(Surface->UnlockRect(), LostMark);
  Bitmap = nullptr;
  return LastResult == drOk;
}

namespace {

// Copies the whole of a surface's lock into Dest and unlocks it.
bool CopyLocked(T3DSurface9* Surface, TBitmap* Dest) {
  const TTextureSize size = Surface->GetSize();
  const TRect rect{0, 0, size.Width, size.Height};
  Ref<TBitmap> locked = Surface->Lock(&rect, true);
  if (!locked) return false;
  auto* dest = dynamic_cast<TSysBitmap*>(Dest);
  if (dest) dest->CopyRect(rect, locked.Get(), TPoint{0, 0}, 0);
  // Unlocks also when Dest is of another class and nothing was copied; leaving early would keep
  // the surface locked.
  const bool unlocked = Surface->Unlock(locked);
  return dest && unlocked;
}

}  // namespace

// Answers False when Dest is not a TSysBitmap. A render target takes the longer way through
// ReadBackSurface and needs the store for it.
bool T3DSurface9::CopyTo(TBitmap* Dest) {
  if (!Surface || !Dest) return false;
  if (!dynamic_cast<T3DSurfaceRT*>(this)) return CopyLocked(this, Dest);
  if (!Store) return false;
  Ref<T3DSurface9> copy;
  if (!Store->ReadBackSurface(this, copy)) return false;
  return CopyLocked(copy.Get(), Dest);  // the copy goes with its handle
}

void T3DSurface9::Dispose() {
  if (Surface) Surface->Release();
  Surface = nullptr;
  T3DSurface::Dispose();
}

// ---------------------------------------------------------------------------
// TVolumeSurface9

bool TVolumeSurface9::CopyTo(TBitmap*) { return false; }
TTextureSize TVolumeSurface9::GetSize() { return TTextureSize{}; }
TPixelFormat* TVolumeSurface9::GetPixelFormat() { return pfA8R8G8B8; }
// The flat calls have no meaning for a volume and answer nil, False or an empty size. Access goes
// through LockBox and UnlockBox.
Ref<TBitmap> TVolumeSurface9::Lock(const TRect*, bool) { return nullptr; }
bool TVolumeSurface9::Unlock(Ref<TBitmap>&) { return false; }

// Locks the full extent of the volume. The read-only wish is not passed on, so the texels count as
// changed.
Ref<TBitmap> TVolumeSurface9::LockBox(int32_t Level, bool) {
  if (!Owner) return nullptr;
  return LockBox(Level, 0, 0, 0, Owner->VolumeWidth, Owner->VolumeHeight, Owner->VolumeDepth);
}

bool TVolumeSurface9::UnlockBox(Ref<TBitmap>& Bitmap) {
  const bool result = UnlockBox(0, Bitmap.Get());
  Bitmap = nullptr;
  return result;
}

// Locks a box and shows it as one tall bitmap, slice below slice. A default-pool volume is written
// through a staging copy, made on first use and kept after Update, unlike the pooled copies of
// flat textures.
Ref<TBitmap> TVolumeSurface9::LockBox(int32_t Level, int32_t Left, int32_t Top, int32_t Front, int32_t Right,
                                      int32_t Bottom, int32_t Back) {
  if (!Owner) return nullptr;
  if (Left < 0 || Top < 0 || Front < 0 || Right < Left || Bottom < Top || Back < Front) return nullptr;
  T3DTexture9* target = Owner;
  if (Owner->Pool == os::D3DPOOL_DEFAULT) {
    if (!Owner->Staging && Store) {
      Ref<T3DTexture9> staging =
          Store->CreateVolumeTexture(Owner->VolumeWidth, Owner->VolumeHeight, Owner->VolumeDepth, true);
      Owner->Staging = staging.Detach();
    }
    target = Owner->Staging;
  }
  os::IDirect3DVolumeTexture9* volume = target ? AsVolume(target->Texture) : nullptr;
  if (!volume) return nullptr;
  // D3DBOX lists Right and Bottom before Front, which is not the order of this method's
  // parameters.
  const os::D3DBOX box{os::UINT(Left), os::UINT(Top), os::UINT(Right), os::UINT(Bottom), os::UINT(Front),
                       os::UINT(Back)};
  os::D3DLOCKED_BOX locked{};
  LastResult = CheckDxResult(volume->LockBox(os::UINT(Level), &locked, &box, os::D3DLOCK_NOSYSLOCK), LostMark);
  if (LastResult != drOk) return nullptr;
  const int32_t lines = Bottom - Top;
  const int32_t slices = Back - Front;
  TScanLines rows(size_t(lines) * size_t(slices));
  uint8_t* bits = static_cast<uint8_t*>(locked.pBits);
  for (int32_t z = 0; z < slices; ++z)
    for (int32_t y = 0; y < lines; ++y)
      rows[size_t(y + lines * z)] = bits + intptr_t(z) * locked.SlicePitch + intptr_t(y) * locked.RowPitch;
  // One pitch describes the bitmap only when the slices follow each other without a gap. With 16
  // rows of 64 bytes a slice pitch of 1024 gives 64, but 1280 gives 0, and the row pointers have
  // to be used.
  const int32_t pitch = locked.SlicePitch == locked.RowPitch * lines ? locked.RowPitch : 0;
  return TRefBitmap::Create(TPoint{Right - Left, lines * slices}, pfA8R8G8B8, std::move(rows), pitch, nullptr, false);
}

// Marks the owner dirty when a staging copy was written, as Unlock does for flat surfaces. Level
// has to be the one that was locked.
bool TVolumeSurface9::UnlockBox(int32_t Level, TBitmap* Bitmap) {
  KvAssert(Bitmap != nullptr);
  if (!Owner) return false;
  T3DTexture9* target = Owner;
  if (Owner->Pool == os::D3DPOOL_DEFAULT) {
    KvAssert(Owner->Staging != nullptr);
    target = Owner->Staging;
    Owner->Dirty = 1;
  }
  os::IDirect3DVolumeTexture9* volume = AsVolume(target->Texture);
  LastResult = CheckDxResult(volume ? volume->UnlockBox(os::UINT(Level)) : os::D3DERR_INVALIDCALL, LostMark);
  (void)Bitmap;  // the caller's handle releases it
  return LastResult == drOk;
}

// ---------------------------------------------------------------------------
// T3DVertexList9

void T3DVertexList9::SetLayout(uint32_t Flags, int32_t TexCoordSets) {
  // Works out offsets, stride and FVF code together, so that Upload and the device agree on the
  // size of a vertex. Flags 1 with one coordinate set gives diffuse at 12, coordinates at 16, a
  // stride of 24 and FVF 0x142.
  TexCoordSets = std::clamp(TexCoordSets, 0, 8);
  HasDiffuse = (Flags & 1) ? 1 : 0;
  HasNormal = (Flags & 2) ? 1 : 0;
  HasSpecular = (Flags & 4) ? 1 : 0;
  FVF = 0x002;
  int32_t offset = 12;
  // The offsets are set for absent parts too and then equal that of the next part, so they mean
  // something only together with the Has fields.
  DiffuseOffset = offset;
  if (HasDiffuse) {
    offset += 4;
    FVF |= 0x040;
  }
  SpecularOffset = offset;
  if (HasSpecular) {
    offset += 4;
    FVF |= 0x080;
  }
  NormalOffset = offset;
  if (HasNormal) {
    offset += 12;
    FVF |= 0x010;
  }
  TexCoordOffset = offset;
  TexCoordCount = TexCoordSets;
  FVF |= uint32_t(TexCoordSets) << 8;
  Stride = offset + 8 * TexCoordSets;
}

// Just noted here; Draw uses the range later. Neither the range nor the type is checked at this
// point, and a type above 5 fails an assertion in Draw.
bool T3DVertexList9::SetDrawRange(int32_t StartVertex, int32_t PrimitiveCount, uint8_t APrimitiveType) {
  DrawStart = StartVertex;
  DrawCount = PrimitiveCount;
  PrimitiveType = APrimitiveType;
  return true;
}

bool T3DVertexList9::Upload(int32_t Start, const TVertexParams* Vertices, int32_t First, int32_t Count) {
  if (!Buffer) return false;
  // With Count 0 there is nothing to do, which counts as success. A negative count, a negative
  // index or missing vertices give False.
  if (Start < 0 || First < 0 || Count <= 0 || !Vertices) return Count == 0;
  void* data = nullptr;
  // Start and Count are vertices and the lock takes bytes: with a stride of 24, Start 10 and Count
  // 4 lock 96 bytes from 240 on.
  LastResult = CheckDxResult(
      Buffer->Lock(os::UINT(Start) * os::UINT(Stride), os::UINT(Count) * os::UINT(Stride), &data, 0), LostMark);
  if (LastResult != drOk) return false;
  KvAssert(data != nullptr);
  uint8_t* out = static_cast<uint8_t*>(data);
  // Copies part by part, because the record has room for every part and the buffer holds just
  // those of its layout. The step is the list's stride and not the size of the record.
  for (int32_t i = 0; i < Count; ++i, out += Stride) {
    const TVertexParams& v = Vertices[First + i];
    std::memcpy(out, &v.Position, 12);
    if (HasDiffuse) std::memcpy(out + DiffuseOffset, &v.Diffuse, 4);
    if (HasSpecular) std::memcpy(out + SpecularOffset, &v.Specular, 4);
    if (HasNormal) std::memcpy(out + NormalOffset, &v.Normal, 12);
    for (int32_t t = 0; t < TexCoordCount; ++t) std::memcpy(out + TexCoordOffset + 8 * t, &v.TexCoords[t], 8);
  }
  LastResult = CheckDxResult(Buffer->Unlock(), LostMark);
  return LastResult == drOk;
}

void T3DVertexList9::Dispose() {
  {
    TScopedLock lock(DeviceLock);
    if (Store) {
      auto& list = Store->VertexLists;
      auto it = std::find(list.begin(), list.end(), this);
      if (it != list.end()) list.erase(it);
    }
  }
  if (Buffer) Buffer->Release();
  Buffer = nullptr;
  T3DVertexList::Dispose();
}

// ---------------------------------------------------------------------------
// Window devices: requests, offscreen devices, placement

namespace {

constexpr const char16_t* kLostLine = u"T3DRenderer9: DEVICE LOST!";

void LogRect(const char16_t* text, const TRect& R) {
  if (TLog* log = GetLog()) log->WriteRect(text, os::RECT{R.Left, R.Top, R.Right, R.Bottom});
}

os::RECT ToRECT(const TRect& R) { return os::RECT{R.Left, R.Top, R.Right, R.Bottom}; }


// The rectangle remembered for the window, else the device's bounds.
TRect PlacementOf(TDrawDevice* Device) {
  if (!Device) return TRect{};
  // InternalCreateRenderer keeps this rectangle up to date: the monitor for a device that asks for
  // full screen, the device's bounds otherwise.
  if (auto* w = Device->FindAttachment<TRectangleWrapper>()) return w->Rect;
  return Device->Bounds;
}

}  // namespace

// Renderer and request point at each other without owning, so whichever goes first clears the
// other's pointer; T3DRenderer9::Dispose does the same from its side. The comparison spares a
// newer request the renderer may have got.
void TInitData::Dispose() {
  {
    TScopedLock lock(DeviceLock);
    if (Renderer && Renderer->PendingRequest == this) Renderer->PendingRequest = nullptr;
    Renderer = nullptr;
  }
  Device = nullptr;
  TRefObject::Dispose();
}

// Releases the device when the event was not handled. ReleaseExclusive clears the field after its
// own release, so the device is not let go twice.
void TReleaseData::Dispose() {
  if (Device) Device->Release();
  Device = nullptr;
  TRefObject::Dispose();
}

// The window is resized first and its handle read anew, so that the device already has the current
// handle when SetBounds tells the renderers.
void TWinOffscreenDevice::SetSize(int32_t Width, int32_t Height) {
  const TRect r{0, 0, Width, Height};
  if (SameRectOrBothEmpty(r, Bounds)) return;
  if (Window) {
    Window->SetBounds(ToRECT(r));
    Handle = Window->Handle;
  }
  TDrawDevice::SetBounds(r, TPoint{0, 0}, false);
}

void TWinOffscreenDevice::Dispose() {
  TDrawDevice::Dispose();  // the panel first: it is a child of the window
  Free(Window);
  Window = nullptr;
}

bool PlaceWindow(os::HWND Handle, const TRect& Rect, bool Activate) {
  os::WINDOWPLACEMENT wp{};
  // SetWindowPlacement fails when the length is not filled in.
  wp.length = sizeof(wp);
  wp.flags = 0;
  wp.showCmd = Activate ? os::SW_SHOW : os::SW_SHOWNOACTIVATE;
  wp.rcNormalPosition = ToRECT(Rect);
  return os::SetWindowPlacement(Handle, &wp) != os::FALSE;
}

// Changes only the stacking order, not place or size. When topmost is taken away, the foreground
// window is lifted above this one as well.
bool SetWindowTopmost(os::HWND Handle, bool Topmost) {
  constexpr os::UINT kFlags = 0x23;  // SWP_NOSIZE | SWP_NOMOVE | SWP_FRAMECHANGED
  const bool result =
      os::SetWindowPos(Handle, Topmost ? os::HWND_TOPMOST : os::HWND_NOTOPMOST, 0, 0, 0, 0, kFlags) != os::FALSE;
  if (!Topmost) {
    // Another program in front answers NULL: nothing to lift then.
    const os::HWND fg = os::GetForegroundWindow();
    // A foreground window that is topmost of its own accord is left out, because the pair of calls
    // below would end by taking that state from it.
    if (fg && fg != Handle && !(os::DWORD(os::GetWindowLongPtr(fg, os::GWL_EXSTYLE)) & os::WS_EX_TOPMOST)) {
      os::SetWindowPos(fg, os::HWND_TOPMOST, 0, 0, 0, 0, kFlags);
      os::SetWindowPos(fg, os::HWND_NOTOPMOST, 0, 0, 0, 0, kFlags);
    }
  }
  return result;
}

// The handle is made before SetSize, which copies it into the device. The device starts with a
// null handle because its window does not exist yet.
Ref<TRendererDevice> T3DEngine9::AllocOffscreenDevice(int32_t Width, int32_t Height) {
  LogLine(u"T3DEngine9.AllocOffscreenDevice0");
  Ref<TWinOffscreenDevice> device = New<TWinOffscreenDevice>(nullptr);
  LogLine(u"T3DEngine9.AllocOffscreenDevice1");
  device->Window = New<TDumbWindow>().Detach();
  device->Window->AllocHandle();
  LogLine(u"T3DEngine9.AllocOffscreenDevice2");
  device->SetSize(Width, Height);
  LogLine(u"T3DEngine9.AllocOffscreenDevice3");
  return device;
}

// On the main thread the renderer is complete on return, or nil after a failure. From another
// thread it comes back as rsPending, and the posted request finishes it later; a failure then
// shows as rsLost and through OnLost.
Ref<T3DRenderer> T3DEngine9::CreateRenderer(TDrawDevice* Device, const TRendererRequest& Request) {
  Ref<T3DRenderer9> renderer = New<T3DRenderer9>(Device);
  renderer->UseSwapChain = UseAdditionalSwapChains || dynamic_cast<TWinOffscreenDevice*>(Device) != nullptr;
  if (IsMainThread()) {
    InternalCreateRenderer(Device, Request, renderer);
    return renderer;
  }
  renderer->State = rsPending;
  Ref<TInitData> data = New<TInitData>();
  // The request holds the device by a counted reference but the renderer by a bare one, so a
  // waiting request does not keep alive a renderer nobody wants any more.
  data->Device = Ref<TDrawDevice>(Device);
  data->Renderer = renderer.Get();
  data->Request = Request;
  {
    TScopedLock lock(DeviceLock);
    renderer->PendingRequest = data.Get();
  }
  KvAssertMsg(Application != nullptr, kModuleName);
  // The state and the link are set before posting, since the main thread may take up the request
  // at once.
  Application->Post(FRequestEventId, data.Detach());
  return renderer;
}

// Runs on the main thread. It decides between exclusive and windowed, finds or makes the store and
// the panel, creates or resets the device, and then fills in the renderer. On failure Renderer is
// set to nil after OnLost. Device must not be nil.
void T3DEngine9::InternalCreateRenderer(TDrawDevice* Device, const TRendererRequest& Request,
                                        Ref<T3DRenderer9>& Renderer) {
  TScopedLock lock(DeviceLock);
  // 1.
  KvAssertMsg(Direct3D != nullptr, kModuleName);
  const os::HWND window = Device->Handle;
  // 2. Where the window belongs, and the panel's rectangle.
  auto* wrapper = Device->FindAttachment<TRectangleWrapper>();
  if (!wrapper) {
    // Hung on the draw device and not on the store, so that the rectangle and the WindowedOnce
    // mark outlive a lost device.
    wrapper = New<TRectangleWrapper>().Detach();
    Device->AddAttachment(wrapper);
  }
  TRect panelRect;
  if (Device->Exclusive) {
    wrapper->Rect = Request.Mode.MonitorRect;
    const TRect& m = Request.Mode.MonitorRect;
    // The panel is a child of the window, so its rectangle starts at (0, 0) and not at the
    // monitor's place on the desktop.
    panelRect = TRect{0, 0, m.Right - m.Left, m.Bottom - m.Top};
  } else {
    wrapper->Rect = Device->Bounds;
    panelRect = Device->Bounds;
  }
  // 3. Exclusive wanted but not allowed: the window covers its monitor.
  if (Device->Exclusive && !AllowExclusiveFullScreen) PlaceWindow(window, wrapper->Rect, true);
  // 4.
  const bool exclusive = Device->Exclusive && AllowExclusiveFullScreen && !wrapper->WindowedOnce;
  // The mark counts for one creation. HandleLostDevice sets it so that the next renderer is
  // windowed; the one after that may be exclusive again.
  wrapper->WindowedOnce = false;
  // 5. The presentation interval.
  os::UINT interval = os::D3DPRESENT_INTERVAL_DEFAULT;
  // The chosen mode counts for an exclusive device or without desktop composition. A composed
  // window stays with the default interval whatever the mode says.
  if (exclusive || !IsDesktopCompositionEnabled()) {
    switch (PresentIntervalMode) {
      case 0: interval = os::D3DPRESENT_INTERVAL_DEFAULT; break;
      case 1: interval = os::D3DPRESENT_INTERVAL_IMMEDIATE; break;
      case 2: interval = os::D3DPRESENT_INTERVAL_ONE; break;
      default: KvAssertMsg(false, kModuleName);
    }
  }
  // 6. The store.
  TDevStore* store = Device->FindAttachment<TDevStore>();
  if (!store) store = TDevStore::Create(this, Device);
  os::IDirect3DDevice9Ex* device = store->Device;
  // 7. The panel, new when the window changed.
  auto* panel = Device->FindAttachment<TWinPanel>();
  // The panel is a child of the window it was made in. When the device has moved to another
  // window, the old panel is of no use there and is replaced.
  if (panel && panel->ParentWindow != window) {
    Device->RemoveAttachment(panel);
    Free(panel);
    panel = nullptr;
  }
  if (!panel) panel = TWinPanel::Create(Device);
  // 8. The presentation parameters.
  os::D3DPRESENT_PARAMETERS params{};
  params.BackBufferFormat = Request.Mode.Format;
  params.EnableAutoDepthStencil = os::FALSE;
  params.PresentationInterval = interval;
  T3DRenderer9* r = Renderer.Get();
  if (!exclusive) {
    // An inside-out rectangle gives 0 and not a huge unsigned number. For a windowed device, 0
    // lets Direct3D take the size from the window.
    params.BackBufferWidth = os::UINT(std::max(panelRect.Right - panelRect.Left, 0));
    params.BackBufferHeight = os::UINT(std::max(panelRect.Bottom - panelRect.Top, 0));
    params.BackBufferCount = 1;
    // The copy swap effect works with exactly one back buffer, so the count above may not be
    // raised without changing this.
    params.SwapEffect = os::D3DSWAPEFFECT_COPY;
    params.Windowed = os::TRUE;
    LogRect(u"T3DEngine9.InternalCreateRenderer: init windowed device: ", wrapper->Rect);
    panel->SetBounds(ToRECT(panelRect));
    panel->SetVisible(!IsRectEmpty(panelRect));
  } else {
    const TRect& m = Request.Mode.MonitorRect;
    params.BackBufferWidth = os::UINT(std::max(m.Right - m.Left, 0));
    params.BackBufferHeight = os::UINT(std::max(m.Bottom - m.Top, 0));
    params.BackBufferCount = os::UINT(ExclusiveBackBufferCount);
    params.SwapEffect = os::D3DSWAPEFFECT_DISCARD;
    params.Windowed = os::FALSE;
    params.FullScreen_RefreshRateInHz = Request.Mode.RefreshRate;
    LogLine(u"T3DEngine9.InternalCreateRenderer - exclusive");
  }
  os::IDirect3DDevice9Ex* made = nullptr;
  os::HRESULT hr = os::S_OK;
  if (!exclusive) {
    // 9. A windowed device, a reset one or an additional swap chain.
    if (!device) {
      hr = Direct3D->CreateDeviceEx(Request.Adapter, os::D3DDEVTYPE_HAL, panel->Handle(), kProbeDeviceFlags, &params,
                                    nullptr, &made);
      // Set right away, so that the swap chain below is made on the new device. The store receives
      // it only after the whole creation has succeeded.
      device = made;
    } else if (!r->UseSwapChain) {
      LogLine(u"before reseteX");
      // A renderer without its own swap chain draws into the device's built-in one, which has to
      // be brought to the new size and parameters.
      hr = device->ResetEx(&params, nullptr);
    }
    if (r->UseSwapChain && hr == os::S_OK && device) {
      params.hDeviceWindow = panel->Handle();
      if (r->SwapChain) r->SwapChain->Release();
      r->SwapChain = nullptr;
      hr = device->CreateAdditionalSwapChain(&params, &r->SwapChain);
    }
  } else {
    // 10. An exclusive device, never the store's.
    params.hDeviceWindow = window;
    hr = Direct3D->CreateDeviceEx(Request.Adapter, os::D3DDEVTYPE_HAL, window, kProbeDeviceFlags, &params, nullptr,
                                  &made);
    device = made;
    if (r->UseSwapChain && hr == os::S_OK && device) {
      if (r->SwapChain) r->SwapChain->Release();
      r->SwapChain = nullptr;
      // The built-in chain of the exclusive device. With it Present and GetBackBuffer work in the
      // same way as for a windowed swap chain.
      hr = device->GetSwapChain(0, &r->SwapChain);
    }
  }
  // 11.
  LastResult = CheckDxResult(hr, FLostMark);
  if (TLog* log = GetLog()) log->WriteInt(u"T3DEngine9.InternalCreateRenderer: create device res= ", LastResult);
  // 12. Failure: the owner drops the renderer.
  if (LastResult != drOk) {
    // Releases just what this call made. A device that was already in the store stays there for
    // its other renderers.
    if (made) made->Release();
    if (r->SwapChain) r->SwapChain->Release();
    r->SwapChain = nullptr;
    r->State = rsLost;
    if (r->OnLost) r->OnLost();
    Renderer = nullptr;
    return;
  }
  // 13. Success.
  if (made) {
    // The store holds one device: the new one replaces the old, which is let go only now that the
    // creation has succeeded.
    if (store->Device) store->Device->Release();
    store->Device = made;
  }
  store->Renderers.push_back(r);
  r->Store = store;
  r->State = rsReady;
  r->IsExclusive = exclusive;
  r->WantsExclusive = Device->Exclusive;
  r->InExclusive = exclusive;
  Ref<T3DSurface> back;
  if (r->BackBuffer) Free(r->BackBuffer);
  // GetBackBuffer hands out BackBuffer when there is one, so it has to be empty to fetch the new
  // device's buffer.
  r->BackBuffer = nullptr;
  if (r->GetBackBuffer(back)) {
    r->BackBuffer = static_cast<T3DSurfaceRT*>(back.Detach());
    r->Target = r->BackBuffer;
  }
  r->LastResult = drOk;
  r->RefreshRate = Request.Mode.RefreshRate;
  r->PendingRequest = nullptr;
  // Capped at 4: a device that reports 16 gets 4, and a failed query gives 0.
  r->MaxAnisotropy = int32_t(std::min<uint32_t>(GetCaps(u"MaxAnisotropy", Request.Adapter), 4));
  const uint32_t raster = GetCaps(u"Raster", Request.Adapter);
  // Decides in TDevStore::CreateTexture whether textures get a mip chain and in Draw whether it is
  // sampled, so the two stay in step.
  store->FullMipChains = (raster & os::D3DPRASTERCAPS_ANISOTROPY) ? 1 : 0;
  const os::D3DFORMAT format = Request.Mode.Format;
  if (Direct3D->CheckDeviceFormat(Request.Adapter, os::D3DDEVTYPE_HAL, format, os::D3DUSAGE_DEPTHSTENCIL,
                                  os::D3DRTYPE_SURFACE, os::D3DFMT_D24X8) == os::S_OK)
    r->DepthFormat = os::D3DFMT_D24X8;
  else if (Direct3D->CheckDeviceFormat(Request.Adapter, os::D3DDEVTYPE_HAL, format, os::D3DUSAGE_DEPTHSTENCIL,
                                       os::D3DRTYPE_SURFACE, os::D3DFMT_D16) == os::S_OK)
    r->DepthFormat = os::D3DFMT_D16;
  else
    r->DepthFormat = 0;
  r->LodBiasSupported = (raster & os::D3DPRASTERCAPS_MIPMAPLODBIAS) != 0;
  // Read by TDevStore::CreateTexture to choose the format of kind 6.
  Tex16Supported = Direct3D->CheckDeviceFormat(Request.Adapter, os::D3DDEVTYPE_HAL, format, 0,
                                               os::D3DRTYPE_TEXTURE, os::D3DFMT_A16B16G16R16) == os::S_OK;
  // The probe quad: four transparent vertices drawn by every ResetStates.
  if (r->ProbeQuad) r->ProbeQuad->Release();
  r->ProbeQuad = nullptr;
  // Four vertices of 16 bytes, three floats and a colour each. ResetStates gives the same 16 as
  // the stride.
  if (store->Device->CreateVertexBuffer(64, 0, os::D3DFVF_XYZ | os::D3DFVF_DIFFUSE, os::D3DPOOL_DEFAULT,
                                        &r->ProbeQuad, nullptr) == os::S_OK) {
    struct TProbeVertex {
      float X, Y, Z;
      uint32_t Color;
    };
    const TProbeVertex quad[4] = {
        {-0.05f, -0.05f, 0, 0}, {-0.05f, -0.0f, 0, 0}, {-0.0f, -0.05f, 0, 0}, {-0.0f, -0.0f, 0, 0}};
    void* p = nullptr;
    if (r->ProbeQuad->Lock(0, sizeof(quad), &p, 0) == os::S_OK && p) {
      std::memcpy(p, quad, sizeof(quad));
      r->ProbeQuad->Unlock();
    }
  }
  // Comes last because the handler may draw with the new renderer, which therefore has to be
  // complete.
  if (Device->OnPaint) Device->OnPaint(this);
}

// The device is let go before the window is placed, as it may still be holding the screen. The
// window is left alone while the session is locked or the display is not usable.
void T3DEngine9::ReleaseExclusive(TReleaseData* Data) {
  // The layer frees the device when its last holder lets go.
  if (Data->Device) Data->Device->Release();
  Data->Device = nullptr;
  if (Data->WindowHandle && CheckDeviceState()) PlaceWindow(Data->WindowHandle, Data->Rect, false);
}

// ---------------------------------------------------------------------------
// T3DRenderer9

os::IDirect3DDevice9Ex* T3DRenderer9::DeviceOrLost() {
  // The guard at the start of the drawing calls. It marks the renderer lost but does not call
  // OnLost; that comes with the store's Dispose.
  if (!Store || !Store->Device) {
    State = rsLost;
    return nullptr;
  }
  return Store->Device;
}

// State and LastResult describe the latest call checked. Sequences therefore stop at the first
// failure, which the next success would otherwise overwrite.
bool T3DRenderer9::Check(os::HRESULT Result) {
  uint8_t mark = 0;
  LastResult = CheckDxResult(Result, mark);
  State = mark == 2 ? rsLost : rsReady;
  return LastResult == drOk;
}

bool T3DRenderer9::IsBackBufferVolatile() { return false; }

// Moves the panel only. The back buffer keeps the size it was created with until a renderer is
// made again.
void T3DRenderer9::SetBounds() {
  if (!DrawDevice) return;
  if (auto* panel = DrawDevice->FindAttachment<TWinPanel>()) {
    LogRect(u"Set DxPanel bounds: ", DrawDevice->Bounds);
    panel->SetBounds(ToRECT(DrawDevice->Bounds));
  }
}

// Settles first whether full screen has to be entered or left, then opens the scene, sets the
// noted target and brings the states to a known start. False means that this frame is not to be
// drawn.
bool T3DRenderer9::BeginScene() {
  TScopedLock lock(DeviceLock);
  os::IDirect3DDevice9Ex* device = DeviceOrLost();
  if (!device) return false;
  if (Store->DrawDevice && AllowExclusiveFullScreen) {
    TDrawDevice* dd = Store->DrawDevice;
    const bool ready = dd->IsReady();
    if (!ready && InExclusive && WantsExclusive) SetWindowTopmost(dd->Handle, false);
    // The device is usable again and the renderer wants full screen but is windowed. Freeing the
    // store tells its renderers through OnLost, so that owners can ask for a new one, and this
    // frame is given up.
    if (ready && !InExclusive && WantsExclusive) {
      InExclusive = true;
      Ref<T3DRenderer9> self(this);  // the store's notifications may drop the owner's reference
      TDevStore* store = Store;
      // The store comes off the draw device's list before it is freed, or the list would keep a
      // dead pointer and free it a second time.
      dd->RemoveAttachment(store);
      Free(store);
      return false;
    }
    InExclusive = ready;
  }
  KvAssertMsg(!UseSwapChain || SwapChain != nullptr, kModuleName);
  if (!Check(device->BeginScene())) return false;
  if (auto* target = dynamic_cast<T3DSurface9*>(Target)) Check(device->SetRenderTarget(0, target->Surface));
  return ResetStates() && LastResult == drOk;
}

bool T3DRenderer9::EndScene() {
  TScopedLock lock(DeviceLock);
  os::IDirect3DDevice9Ex* device = DeviceOrLost();
  return device && Check(device->EndScene());
}

// Shows the back buffer, lets staging copies that have been idle long enough give up their bytes,
// and clears up after a lost device. By the time it returns, the store may be gone and OnLost
// called.
bool T3DRenderer9::Present(const TRect* SourceRect, intptr_t, const TRect* DestRect, intptr_t, uint32_t) {
  if (UseSwapChain && !SwapChain) return false;
  os::RECT src{}, dst{};
  const os::RECT* s = nullptr;
  const os::RECT* d = nullptr;
  // An exclusive device is made with the discard swap effect, which accepts no rectangles, so they
  // are passed for windowed output alone.
  if (!IsExclusive) {
    if (SourceRect) s = &(src = ToRECT(*SourceRect));
    if (DestRect) d = &(dst = ToRECT(*DestRect));
  }
  os::HRESULT hr;
  if (SwapChain) {
    hr = SwapChain->Present(s, d, nullptr, nullptr, 0);
  } else {
    TDevStore* store = Store;
    if (!store || !store->Device) {
      State = rsLost;
      return false;
    }
    hr = store->Device->PresentEx(s, d, nullptr, nullptr, 0);
  }
  if (TDevStore* store = Store) store->TrimStaging(TDevStore::kStagingIdleMs);
  const bool ok = Check(hr);
  Ref<T3DRenderer9> self(this);  // OnLost may drop the owner's reference
  TScopedLock lock(DeviceLock);
  HandleLostDevice();
  return ok;
}

// Does nothing unless the last result was a loss. The caller has to hold a reference on this
// renderer, because freeing the store calls OnLost.
void T3DRenderer9::HandleLostDevice() {
  if (State != rsLost || !Store) return;
  TDevStore* store = Store;
  if (TDrawDevice* dd = store->DrawDevice) {
    // The next renderer is made windowed, except when an exclusive one was lost while the engine
    // finds the devices unusable, as in a locked session; then it may be exclusive again.
    if (auto* w = dd->FindAttachment<TRectangleWrapper>())
      w->WindowedOnce = !(IsExclusive && store->Engine && !store->Engine->CheckDeviceState());
    dd->RemoveAttachment(store);
  }
  LogLine(kLostLine);
  Free(store);
}

bool T3DRenderer9::Clear(const TRect* Rects, int32_t Count, uint32_t Color, float Z, uint32_t Flags) {
  TScopedLock lock(DeviceLock);
  os::IDirect3DDevice9Ex* device = DeviceOrLost();
  if (!device) return false;
  std::vector<os::D3DRECT> rects;
  // Without rectangles the list stays empty and a null pointer is passed, which clears the whole
  // viewport.
  for (int32_t i = 0; i < Count && Rects; ++i) rects.push_back({Rects[i].Left, Rects[i].Top, Rects[i].Right, Rects[i].Bottom});
  // No depth surface is ever made, so only the target bit passes.
  const os::DWORD flags = (Flags & 1) ? os::D3DCLEAR_TARGET : 0;
  return Check(device->Clear(os::DWORD(rects.size()), rects.empty() ? nullptr : rects.data(), flags, Color, Z, 0));
}

bool T3DRenderer9::ResetStates() {
  TScopedLock lock(DeviceLock);
  os::IDirect3DDevice9Ex* d = DeviceOrLost();
  if (!d) return false;
  // Stops at the first call that fails. The quad at the end makes the answer cover real drawing
  // and not just the setting of states; with alpha 0 and source-alpha blending it leaves the
  // picture as it was. Drawing needs an open scene. Vertex format and stream are changed here, so
  // Draw sets its own each time.
  return Check(d->SetFVF(os::D3DFVF_XYZ | os::D3DFVF_DIFFUSE)) && Check(d->SetStreamSource(0, ProbeQuad, 0, 16)) &&
         Check(d->SetRenderState(os::D3DRS_LIGHTING, 0)) && Check(d->SetRenderState(os::D3DRS_SHADEMODE, 2)) &&
         Check(d->SetRenderState(os::D3DRS_FILLMODE, 3)) && Check(d->SetRenderState(os::D3DRS_ALPHABLENDENABLE, 1)) &&
         Check(d->SetRenderState(os::D3DRS_SRCBLEND, 5)) && Check(d->SetRenderState(os::D3DRS_DESTBLEND, 6)) &&
         Check(d->SetRenderState(os::D3DRS_SEPARATEALPHABLENDENABLE, 0)) &&
         Check(d->SetRenderState(os::D3DRS_BLENDOP, 1)) && Check(d->DrawPrimitive(os::D3DPT_TRIANGLESTRIP, 0, 2));
}

bool T3DRenderer9::SetRenderTarget(T3DSurface* Surface) {
  TScopedLock lock(DeviceLock);
  os::IDirect3DDevice9Ex* device = DeviceOrLost();
  if (!device) return false;
  if (!Surface) return Check(device->SetRenderTarget(0, nullptr));
  auto* s = dynamic_cast<T3DSurface9*>(Surface);
  KvAssertMsg(s != nullptr, kModuleName);
  if (!Check(device->SetRenderTarget(0, s->Surface))) return false;
  // Noted after the device has accepted it, so a refused surface leaves the old target. The
  // pointer does not own the surface, which has to live as long as it is the target: BeginScene
  // sets it again and Draw reads its owner.
  Target = Surface;
  return true;
}

T3DSurface* T3DRenderer9::GetRenderTarget() { return Target; }

bool T3DRenderer9::GetBackBuffer(Ref<T3DSurface>& Surface) {
  TScopedLock lock(DeviceLock);
  os::IDirect3DDevice9Ex* device = DeviceOrLost();
  if (!device) return false;
  if (UseSwapChain && !SwapChain) return false;
  // Later callers share the surface kept at creation. InternalCreateRenderer is the one that finds
  // this empty and stores what the code below fetches.
  if (BackBuffer) {
    Surface = Ref<T3DSurface>(BackBuffer);
    return true;
  }
  Ref<T3DSurfaceRT> s = New<T3DSurfaceRT>();
  s->Level = 0;
  s->Store = Store;
  const os::HRESULT hr = UseSwapChain ? SwapChain->GetBackBuffer(0, os::D3DBACKBUFFER_TYPE_MONO, &s->Surface)
                                      : device->GetBackBuffer(0, 0, os::D3DBACKBUFFER_TYPE_MONO, &s->Surface);
  if (!Check(hr)) return false;
  Surface = s;
  return true;
}

// The viewport takes unsigned numbers, so Rect has to lie at non-negative coordinates and be the
// right way round; a Left of -1 would become a huge value.
bool T3DRenderer9::SetViewport(const TRect& Rect, float MinZ, float MaxZ) {
  TScopedLock lock(DeviceLock);
  os::IDirect3DDevice9Ex* device = DeviceOrLost();
  if (!device) return false;
  const os::D3DVIEWPORT9 vp{os::DWORD(Rect.Left), os::DWORD(Rect.Top), os::DWORD(Rect.Right - Rect.Left),
                            os::DWORD(Rect.Bottom - Rect.Top), MinZ, MaxZ};
  return Check(device->SetViewport(&vp));
}

// The content size is not used here; the texture gets exactly TextureSize.
Ref<T3DTexture> T3DRenderer9::CreateTexture(uint8_t Kind, const TTextureSize&, const TTextureSize& TextureSize,
                                            bool Mipmaps) {
  // Called off the UI thread too: the store goes under the lock.
  TScopedLock lock(DeviceLock);
  if (!Store || !Store->Device) {
    State = rsLost;
    return nullptr;
  }
  Ref<T3DTexture> t = Store->CreateTexture(Kind, TextureSize.Width, TextureSize.Height, Mipmaps, false);
  LastResult = t ? drOk : Store->LastResult;  // the screen evicts on drOutOfVideoMemory
  return t;
}

Ref<T3DTexture> T3DRenderer9::CreateVolumeTexture(int32_t Width, int32_t Height, int32_t Depth) {
  TScopedLock lock(DeviceLock);
  if (!Store || !Store->Device) {
    State = rsLost;
    return nullptr;
  }
  return Store->CreateVolumeTexture(Width, Height, Depth, false);
}

Ref<T3DVertexList> T3DRenderer9::CreateVertexList(int32_t Count, uint32_t Flags, int32_t TexCoordSets) {
  TScopedLock lock(DeviceLock);
  if (!DeviceOrLost()) return nullptr;
  // More than eight sets would make Upload read past the vertex record.
  if (TexCoordSets < 0 || TexCoordSets > 8) return nullptr;
  return Store->CreateVertexList(Count, Flags, TexCoordSets);
}

// Copies rectangle pairs in order, without filtering, and stops at the first failure; the pairs
// before it stay copied. Count 0 gives True.
bool T3DRenderer9::StretchRect(T3DSurface* Source, T3DSurface* Dest, const TRect* SourceRects,
                               const TRect* DestRects, int32_t Count) {
  TScopedLock lock(DeviceLock);
  os::IDirect3DDevice9Ex* device = DeviceOrLost();
  if (!device) return false;
  auto* a = dynamic_cast<T3DSurface9*>(Source);
  auto* b = dynamic_cast<T3DSurface9*>(Dest);
  KvAssertMsg(a != nullptr, kModuleName);
  KvAssertMsg(b != nullptr, kModuleName);
  bool ok = true;
  for (int32_t i = 0; i < Count && ok; ++i) {
    const os::RECT ra = ToRECT(SourceRects[i]), rb = ToRECT(DestRects[i]);
    ok = Check(device->StretchRect(a->Surface, &ra, b->Surface, &rb, os::D3DTEXF_NONE));
  }
  return ok;
}

bool T3DRenderer9::SetTransform(int32_t Kind, const float* Matrix) {
  TScopedLock lock(DeviceLock);
  os::IDirect3DDevice9Ex* device = DeviceOrLost();
  if (!device) return false;
  os::DWORD state = 0;
  switch (Kind) {
    case 0: state = os::D3DTS_WORLD; break;
    case 1: state = os::D3DTS_VIEW; break;
    case 2: state = os::D3DTS_PROJECTION; break;
    default: KvAssertMsg(false, kModuleName);
  }
  os::D3DMATRIX m;
  // Copies sixteen floats, 64 bytes, in the row order that D3DMATRIX has as well. Matrix must
  // point to that many.
  std::memcpy(m.m, Matrix, sizeof(m.m));
  return Check(device->SetTransform(state, &m));
}

bool T3DRenderer9::SetNoCulling(bool NoCulling) {
  TScopedLock lock(DeviceLock);
  os::IDirect3DDevice9Ex* device = DeviceOrLost();
  return device && Check(device->SetRenderState(os::D3DRS_CULLMODE, NoCulling ? 1 : 3));
}

TFloatPoint T3DRenderer9::GetTexelOffset() { return TFloatPoint{0, 0}; }

bool T3DRenderer9::Draw(const std::vector<T3DTexture*>& Textures, int32_t Count, T3DVertexList* VertexList,
                        TDrawOperator* Operator) {
  KvAssertMsg(int64_t(Textures.size()) == Count, kModuleName);
  return Draw(Textures.data(), Count, VertexList, Operator);
}

// Sets the vertex source, shader, textures and blending, draws the list's noted range and then
// unbinds what it bound. The states are set anew on each call, because ResetStates and earlier
// draws leave others behind.
bool T3DRenderer9::Draw(T3DTexture* const* Textures, int32_t Count, T3DVertexList* VertexList,
                        TDrawOperator* Operator) {
  // 1.
  TScopedLock lock(DeviceLock);
  os::IDirect3DDevice9Ex* d = DeviceOrLost();
  if (!d) return false;
  if (!Operator) return false;
  KvAssertMsg(Count >= 0 && (Count == 0 || Textures != nullptr), kModuleName);
  auto* list = dynamic_cast<T3DVertexList9*>(VertexList);
  KvAssertMsg(list != nullptr, kModuleName);
  // 2.
  if (!Check(d->SetFVF(list->FVF))) return false;
  if (!Check(d->SetStreamSource(0, list->Buffer, 0, os::UINT(list->Stride)))) return false;
  // 3.
  const bool hadShader = CurrentShader != nullptr;
  // A shader set by the caller beforehand stays in force, and Operator then supplies just its
  // flags. Otherwise Operator is set for this one draw and taken off at the end.
  if (!hadShader) SetPixelShader(Operator);
  // Comes from the shader in force and not from Operator. With an operator that is no device
  // shader, the fixed pipeline draws and the kind is 0.
  const uint8_t blendKind = CurrentShader ? CurrentShader->Kind : 0;
  const uint8_t flags = Operator->DrawFlags;
  bool anyPremultiplied = false;
  auto rs = [&](os::DWORD state, os::DWORD value) { return Check(d->SetRenderState(state, value)); };
  // 4. The textures and their stage states.
  if (flags & 1) {
    for (int32_t i = 0; i < Count; ++i) {
      auto* t = dynamic_cast<T3DTexture9*>(Textures[i]);
      if (!t) continue;
      const os::DWORD stage = os::DWORD(i);
      auto ss = [&](os::DWORD type, os::DWORD value) { return Check(d->SetSamplerState(stage, type, value)); };
      auto ts = [&](os::DWORD type, os::DWORD value) { return Check(d->SetTextureStageState(stage, type, value)); };
      // Texels written since the last bind are still in the staging copy and have to reach the
      // device before the texture is used.
      if (t->Dirty) t->Update();
      if (!Check(d->SetTexture(stage, t->Texture))) return false;
      anyPremultiplied = anyPremultiplied || t->Premultiplied;
      static constexpr os::DWORD kAddress[3] = {1, 3, 2};  // wrap, clamp, mirror
      if (t->AddressU <= 2 && !ss(os::D3DSAMP_ADDRESSU, kAddress[t->AddressU])) return false;
      if (t->AddressV <= 2 && !ss(os::D3DSAMP_ADDRESSV, kAddress[t->AddressV])) return false;
      if (t->Filter == 0 && !(ss(os::D3DSAMP_MINFILTER, 1) && ss(os::D3DSAMP_MAGFILTER, 1))) return false;
      if (t->Filter == 1 && !(ss(os::D3DSAMP_MINFILTER, 2) && ss(os::D3DSAMP_MAGFILTER, 2))) return false;
      // Overrides the linear minifying filter set above with the anisotropic one and blends
      // between mip levels. Without all three conditions the mip filter is switched off.
      if (Store->FullMipChains && t->Mipmapping && t->Filter == 1) {
        if (!ss(os::D3DSAMP_MAXANISOTROPY, os::DWORD(MaxAnisotropy)) || !ss(os::D3DSAMP_MIPFILTER, 2) ||
            !ss(os::D3DSAMP_MINFILTER, 3))
          return false;
        if (LodBiasSupported) {
          os::DWORD bits;
          // Sampler states are 32-bit integers and the bias is passed as the bits of its float:
          // -0.5 goes over as 0xBF000000. A plain conversion would lose the fraction.
          std::memcpy(&bits, &t->MipLodBias, sizeof(bits));
          if (!ss(os::D3DSAMP_MIPMAPLODBIAS, bits)) return false;
        }
      } else if (!ss(os::D3DSAMP_MIPFILTER, 0)) {
        return false;
      }
      if (flags & 2) {
        // Multiplies the texture's colour by the current one; without the flag the texture's
        // colour is taken alone.
        if (!ts(os::D3DTSS_COLOROP, 4) || !ts(os::D3DTSS_COLORARG1, 2) || !ts(os::D3DTSS_COLORARG2, 1)) return false;
      } else if (!ts(os::D3DTSS_COLOROP, 2) || !ts(os::D3DTSS_COLORARG1, 2)) {
        return false;
      }
      if (flags & 4) {
        // Kind 1 has no alpha channel, and kinds 2 and 3 are treated the same unless
        // premultiplied. For them the alpha comes from the current colour; the others multiply
        // both alphas.
        const bool vertexAlpha = t->Kind == 1 || ((t->Kind == 2 || t->Kind == 3) && !t->Premultiplied);
        if (!ts(os::D3DTSS_ALPHAOP, vertexAlpha ? 3 : 4) || !ts(os::D3DTSS_ALPHAARG1, 2) ||
            !ts(os::D3DTSS_ALPHAARG2, 1))
          return false;
      } else if (!ts(os::D3DTSS_ALPHAOP, 2) || !ts(os::D3DTSS_ALPHAARG1, 2)) {
        return false;
      }
    }
  }
  // 5.
  if (!rs(os::D3DRS_LIGHTING, (flags & 8) ? 1 : 0)) return false;
  if ((flags & 2) && !(rs(os::D3DRS_SHADEMODE, 2) && rs(os::D3DRS_FILLMODE, 3))) return false;
  // 6. Blending.
  if (!rs(os::D3DRS_ALPHABLENDENABLE, 1) || !rs(os::D3DRS_SRCBLEND, 5) || !rs(os::D3DRS_DESTBLEND, 6) ||
      !rs(os::D3DRS_SEPARATEALPHABLENDENABLE, 0) || !rs(os::D3DRS_BLENDOP, 1))
    return false;
  // Gives alpha a blend of its own, source + target * (1 - source), so that coverage adds up. Half
  // over half gives 0.5 + 0.5 * 0.5 = 0.75, where the colour factors would give 0.5.
  auto separateAlpha = [&]() {
    d->SetRenderState(os::D3DRS_SEPARATEALPHABLENDENABLE, 1);
    d->SetRenderState(os::D3DRS_SRCBLENDALPHA, 2);
    d->SetRenderState(os::D3DRS_DESTBLENDALPHA, 6);
    return rs(os::D3DRS_BLENDOPALPHA, 1);
  };
  if (blendKind <= 1) {
    auto* target = dynamic_cast<T3DSurface9*>(Target);
    // Premultiplied colours already contain their alpha, so the source factor becomes one.
    // Otherwise white at alpha 0.5, stored as 0.5, would come out as 0.25.
    if (anyPremultiplied) {
      if (!rs(os::D3DRS_SRCBLEND, 2)) return false;
    } else if (target && target->Owner && target->Owner->Premultiplied) {
      if (!separateAlpha()) return false;
    }
  } else if (blendKind == 2) {
    if (!separateAlpha()) return false;
  }
  // 7.
  if (!rs(os::D3DRS_ZENABLE, 0)) return false;
  // 8.
  static constexpr os::DWORD kTypes[6] = {os::D3DPT_POINTLIST,    os::D3DPT_LINELIST,      os::D3DPT_LINESTRIP,
                                          os::D3DPT_TRIANGLELIST, os::D3DPT_TRIANGLESTRIP, os::D3DPT_TRIANGLEFAN};
  // The type indexes the table above, which has six entries. SetDrawRange takes the value
  // unchecked.
  KvAssertMsg(list->PrimitiveType <= 5, kModuleName);
  const bool drawn =
      Check(d->DrawPrimitive(kTypes[list->PrimitiveType], os::UINT(list->DrawStart), os::UINT(list->DrawCount)));
  if (!drawn) return false;
  // 9.
  if (flags & 1)
    for (int32_t i = 0; i < Count; ++i) d->SetTexture(os::DWORD(i), nullptr);
  // 10.
  if (!hadShader) SetPixelShader(nullptr);
  return true;
}

// Binds for direct use with fixed linear filtering and clamping, whatever the texture's own modes
// are. A nil texture empties the stage.
bool T3DRenderer9::SetTexture(int32_t Stage, T3DTexture* Texture) {
  TScopedLock lock(DeviceLock);
  os::IDirect3DDevice9Ex* d = DeviceOrLost();
  if (!d) return false;
  const os::DWORD stage = os::DWORD(Stage);
  auto* t = dynamic_cast<T3DTexture9*>(Texture);
  if (!t) return Check(d->SetTexture(stage, nullptr));
  if (t->Dirty) t->Update();
  Check(d->SetTexture(stage, t->Texture));
  Check(d->SetSamplerState(stage, os::D3DSAMP_MINFILTER, 2));
  Check(d->SetSamplerState(stage, os::D3DSAMP_MAGFILTER, 2));
  Check(d->SetSamplerState(stage, os::D3DSAMP_ADDRESSU, 3));
  Check(d->SetSamplerState(stage, os::D3DSAMP_ADDRESSV, 3));
  return Check(d->SetSamplerState(stage, os::D3DSAMP_ADDRESSW, 3));
}

Ref<TDrawOperator> T3DRenderer9::CreatePixelShader(const TByteString& Code, uint8_t Kind) {
  TScopedLock lock(DeviceLock);
  os::IDirect3DDevice9Ex* d = DeviceOrLost();
  if (!d) return nullptr;
  // A 32-bit little-endian byte count, then the program's bytes.
  const size_t length = Code.Length();
  uint32_t count = 0;
  // The count is put together from bytes, so it does not depend on the machine's byte order: 10 00
  // 00 00 in hex is 16, and Code then needs at least 20 bytes.
  if (length >= 4) count = uint32_t(Code[0]) | uint32_t(Code[1]) << 8 | uint32_t(Code[2]) << 16 | uint32_t(Code[3]) << 24;
  os::IDirect3DPixelShader9* shader = nullptr;
  // The length is tested first because length - 4 would wrap below 4. Comparing the count with the
  // rest, and not adding 4 to it, keeps a huge count from wrapping past the test.
  const os::HRESULT hr = length < 4 || count > length - 4 ? os::D3DERR_INVALIDCALL
                                                          : d->CreatePixelShader(Code.Data() + 4, count, &shader);
  if (!Check(hr) || !shader) {
    if (shader) shader->Release();
    return nullptr;
  }
  Ref<T3DShader9> result = New<T3DShader9>(Kind, Code);
  result->DeviceMade = true;
  result->Shader = shader;
  return result;
}

// Anything but a T3DShader9 with a live device shader switches back to the fixed pipeline.
// CurrentShader is noted without a reference and just when the device accepted it, since Draw
// takes its blend kind from there.
bool T3DRenderer9::SetPixelShader(TDrawOperator* Shader) {
  TScopedLock lock(DeviceLock);
  os::IDirect3DDevice9Ex* d = DeviceOrLost();
  if (!d) return false;
  auto* s = dynamic_cast<T3DShader9*>(Shader);
  if (s && s->Shader) {
    const bool ok = Check(d->SetPixelShader(s->Shader));
    CurrentShader = ok ? Shader : nullptr;
    return ok;
  }
  const bool ok = Check(d->SetPixelShader(nullptr));
  CurrentShader = nullptr;
  return ok;
}

bool T3DRenderer9::SetShaderConstants(int32_t StartRegister, const float* Values, int32_t Vector4Count,
                                      bool VertexShader) {
  TScopedLock lock(DeviceLock);
  os::IDirect3DDevice9Ex* d = DeviceOrLost();
  if (!d) return false;
  // Negative numbers would turn into huge unsigned ones. Each register is four floats, so a count
  // of 3 reads 12 from Values.
  if (StartRegister < 0 || Vector4Count < 0) return Check(os::D3DERR_INVALIDCALL);
  return Check(VertexShader ? d->SetVertexShaderConstantF(os::UINT(StartRegister), Values, os::UINT(Vector4Count))
                            : d->SetPixelShaderConstantF(os::UINT(StartRegister), Values, os::UINT(Vector4Count)));
}

void T3DRenderer9::Dispose() {
  {
    TScopedLock lock(DeviceLock);
    // 1.
    if (BackBuffer) Free(BackBuffer);
    BackBuffer = nullptr;
    // The target may be the back buffer just freed, so it must not stay behind.
    Target = nullptr;
    // 2. A posted creation for this renderer does nothing.
    if (PendingRequest) PendingRequest->Renderer = nullptr;
    PendingRequest = nullptr;
    // 3.
    if (TDevStore* store = Store) {
      auto& list = store->Renderers;
      list.erase(std::remove(list.begin(), list.end(), static_cast<T3DRenderer*>(this)), list.end());
      // A renderer that wanted full screen takes the device with it, even when it was made
      // windowed, and its window gets its remembered place back. Other renderers of the store find
      // no device afterwards and become rsLost.
      if (WantsExclusive) {
        TDrawDevice* dd = store->DrawDevice;
        const TRect rect = PlacementOf(dd);
        LogRect(u"Dispose FullScreen, R= ", rect);
        const os::HWND window = dd ? dd->Handle : nullptr;
        if (!IsMainThread()) {
          Ref<TReleaseData> data = New<TReleaseData>();
          // Off the main thread the reference moves into the release data, and ReleaseExclusive
          // lets it go there. The store is left without a device, so it does not release it again.
          data->Device = std::exchange(store->Device, nullptr);
          data->WindowHandle = window;
          data->Rect = rect;
          LogLine(u"T3DRenderer9.Dispose: exclusive mode, not main thread");
          // Without an application the data is dropped at the end of the block, and its Dispose
          // releases the device.
          if (Application) Application->Post(RequestEventId, data.Detach());
        } else {
          if (store->Device) store->Device->Release();
          store->Device = nullptr;
          if (window) PlaceWindow(window, rect, false);
        }
      }
      Store = nullptr;
    }
    if (SwapChain) SwapChain->Release();
    SwapChain = nullptr;
    if (ProbeQuad) ProbeQuad->Release();
    ProbeQuad = nullptr;
    CurrentShader = nullptr;
  }
  T3DRenderer::Dispose();
}

void T3DShader9::Dispose() {
  if (Shader) Shader->Release();
  Shader = nullptr;
  TDrawOperator::Dispose();
}

// ---------------------------------------------------------------------------
// TWinPanel

TWinPanel* TWinPanel::Create(TDrawDevice* Device) {
  // The panel is a child of the device's window and belongs to the device as an attachment.
  // ParentWindow remembers the handle it was made for, which InternalCreateRenderer compares to
  // notice a changed window.
  Ref<TWinPanel> panel = TWinControl::Create<TWinPanel>(Device->Handle);
  panel->HostDevice = Device;
  panel->ParentWindow = Device->Handle;
  panel->ErasePending = 1;
  TWinPanel* result = panel.Detach();
  Device->AddAttachment(result);
  return result;
}

void TWinPanel::GetWindowClass(os::WNDCLASS& WndClass) {
  WndClass = os::WNDCLASS{};
  // Without this style the window gets no double-click messages, and WndProc would have none to
  // pass on to the host.
  WndClass.style = 8;  // CS_DBLCLKS
  WndClass.lpfnWndProc = &os::DefWindowProc;
}

// Painting goes to the draw device's OnPaint; mouse and cursor messages go to the host window, so
// that the panel covering it does not swallow them. What is left takes the usual way.
void TWinPanel::WndProc(TMessage& Msg) {
  const os::HWND target = HostDevice ? HostDevice->Handle : nullptr;
  switch (Msg.Msg) {
    case 0x000F: {  // WM_PAINT
      // The background is filled until the first paint. After that the drawn picture covers it,
      // and a fill before each paint would flicker.
      ErasePending = 0;
      os::PAINTSTRUCT ps{};
      // BeginPaint marks the area as painted; without it Windows would go on sending WM_PAINT.
      os::BeginPaint(Handle(), &ps);
      if (HostDevice && HostDevice->OnPaint) HostDevice->OnPaint(HostDevice);
      os::EndPaint(Handle(), &ps);
      Msg.Result = 1;
      return;
    }
    case 0x0014: {  // WM_ERASEBKGND
      if (ErasePending) {
        os::RECT r{};
        GetBounds(r);
        const os::RECT fill{0, 0, r.right - r.left, r.bottom - r.top};
        // COLOR_BTNFACE + 1, the system-colour brush form.
        os::FillRect(reinterpret_cast<os::HDC>(Msg.WParam), &fill, reinterpret_cast<os::HBRUSH>(intptr_t(16)));
      }
      Msg.Result = 1;
      return;
    }
    case 0x0020:  // WM_SETCURSOR
      if (target) {
        Msg.Result = os::SendMessage(target, Msg.Msg, Msg.WParam, Msg.LParam);
        return;
      }
      break;
    default:
      if (Msg.Msg >= 0x0200 && Msg.Msg <= 0x020D && target) {
        // The coordinates are signed 16-bit halves, as the mouse can be left of or above the panel
        // during a capture: 0xFFFB has to be read as -5 and not as 65531.
        int32_t x = int16_t(uint16_t(Msg.LParam & 0xFFFF));
        int32_t y = int16_t(uint16_t((Msg.LParam >> 16) & 0xFFFF));
        if (target != Handle()) {
          os::POINT a{0, 0}, b{0, 0};
          os::ClientToScreen(Handle(), &a);
          os::ClientToScreen(target, &b);
          // Moves the point from the panel's coordinates to the host's: with the panel at (100,
          // 50) in the host, x 10 becomes 110.
          x += a.x - b.x;
          y += a.y - b.y;
        }
        // Each half is cut to 16 bits before packing, or the sign bits of a negative x would
        // overwrite y.
        const os::LPARAM lp = os::LPARAM(uint32_t(uint16_t(x)) | uint32_t(uint16_t(y)) << 16);
        Msg.Result = os::SendMessage(target, Msg.Msg, Msg.WParam, lp);
        return;
      }
      break;
  }
  TWinControl::WndProc(Msg);
}

// The store of a window in exclusive full screen gives the window its place
// back: at once on the main thread, else through the main thread with the
// device handed over.
void TDevStore::DisposeExclusive() {
  // The first renderer stands for the store. One that did not want full screen ends the matter,
  // and Dispose releases the device as usual.
  auto* first = Renderers.empty() ? nullptr : dynamic_cast<T3DRenderer9*>(Renderers.front());
  if (!first || !first->WantsExclusive) return;
  const TRect rect = PlacementOf(DrawDevice);
  LogRect(u"Store.Dispose FullScreen, R= ", rect);
  const os::HWND window = DrawDevice ? DrawDevice->Handle : nullptr;
  if (IsMainThread()) {
    // On the main thread only the window is placed here; the device stays in the store, and
    // Dispose releases it a little later.
    if (window) PlaceWindow(window, rect, false);
    return;
  }
  Ref<TReleaseData> data = New<TReleaseData>();
  // The store's pointer becomes null with the handover, so Dispose finds nothing to release and
  // the reference is let go once, on the main thread.
  data->Device = std::exchange(Device, nullptr);
  data->WindowHandle = window;
  data->Rect = rect;
  LogLine(u"TDevStore.Dispose, not main thread");
  if (Application) Application->Post(RequestEventId, data.Detach());
}
