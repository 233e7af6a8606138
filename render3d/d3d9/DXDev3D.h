// The 3D core on Direct3D 9Ex: the engine (T3DEngine9), result
// classification and its log line, the hardware check and the engine
// factory installed in the process hooks, capability queries by name, and
// the engine's probe device that tells whether the devices can be used.
//
// Device work runs under EngineLock. Creating, resetting and releasing
// devices happens on the main thread only; another thread posts the work as
// an application event and does not wait.
#pragma once

#include <cstdint>
#include <vector>

#include "foundation/SysLock.h"
#include "graphics/SysBitmap.h"
#include "platform/d3d/osD3D9.h"
#include "render3d/core/Dev3DCore.h"

class TDumbWindow;

// Module settings.
extern bool AllowExclusiveFullScreen;  // True at start
extern bool UseAdditionalSwapChains;  // False at start; True for Intel adapters
// 0 default interval, 1 immediate, 2 one vertical blank; each engine copies
// it when it is made.
extern uint8_t PresentIntervalMode;
// Guards every use of a Direct3D device; recursive for its owner.
extern TSysLock EngineLock;
// The application event id of window-device requests, written by each engine.
extern int32_t RequestEventId;
// The hidden 16 x 16 window of the probe device, made by the first engine
// that needs it.
extern TDumbWindow* ProbeWindow;
// The x87 control word saved when the module started.
extern uint16_t SavedFpuControl;

// Classifies a platform result and writes one log line for every class but
// drOk: "Dx Error = " the signed value, "  $" and the value widened with its
// sign to 64 bits in upper-case hexadecimal (at least eight digits).
// LostMark becomes 2 for a lost or hung device, else 0.
TDxResult CheckDxResult(os::HRESULT Result, uint8_t& LostMark);
// A Direct3D object (SDK 0x80000020) whose adapter 0 rasterises in
// hardware.
bool HasHardwareAcceleration();
// The engine, or nil when there is no Direct3D.
Ref<T3DEngine> CreateEngine9();
bool IsDesktopCompositionEnabled();
// 0xFFFF0000 | Major << 8 | Minor.
uint32_t MakePixelShaderVersion(uint32_t Major, uint32_t Minor);
// One pointer per row of Size: the locked bits + i × the pitch.
void BuildRowPointers(const TTextureSize& Size, const os::D3DLOCKED_RECT& LockedRect, TScanLines& Rows);

// The capabilities and identity of one adapter (a plain object).
struct TCapsWrapper {
  os::D3DCAPS9 Caps{};
  os::D3DADAPTER_IDENTIFIER9 Identifier{};
  uint32_t Adapter = 0;
};

class T3DEngine9 : public T3DEngine {
  KV_CLASS(T3DEngine9)
  explicit T3DEngine9(os::IDirect3D9Ex* Direct3D);
  // Takes its own reference of Direct3D, subscribes its three application
  // events and makes the probe device (at once on the main thread, else
  // through CreateEventId). The application object must exist.
  static Ref<T3DEngine9> Create(os::IDirect3D9Ex* Direct3D);

  os::IDirect3D9Ex* Direct3D = nullptr;
  std::vector<TCapsWrapper*> CapsCache;
  os::IDirect3DDevice9Ex* ProbeDevice = nullptr;
  os::D3DPRESENT_PARAMETERS ProbeParams{};
  int32_t ResetEventId = 0;
  int32_t CreateEventId = 0;
  bool Tex16Supported = false;
  bool LuminanceSupported = false;
  uint8_t PresentIntervalMode = 0;
  int32_t ExclusiveBackBufferCount = 0;

  Ref<TRendererDevice> AllocOffscreenDevice(int32_t Width, int32_t Height) override;
  uint32_t GetAdapterForRect(const TRect& Rect) override;
  uint32_t GetCaps(const String& Name, uint32_t Adapter) override;
  String GetCapsString(const String& Name, uint32_t Adapter) override;
  bool GetDisplayMode(TAdapterMode& Mode, uint32_t Adapter) override;
  Ref<T3DRenderer> CreateRenderer(TDrawDevice* Device, const TRendererRequest& Request) override;
  bool CheckDeviceState() override;
  int32_t GetShaderSupportLevel(uint32_t Adapter) override;
  bool SupportsLuminanceTextures(uint32_t Adapter) override;

  // The application event handler (main thread).
  void HandleEvent(TObject* Sender, int32_t EventId, TObject* Data);

 protected:
  void Dispose() override;

 private:
  // The cached wrapper of the adapter, or nil when a query failed.
  TCapsWrapper* FindCaps(uint32_t Adapter);
  void MakeProbeDevice();
  void ResetProbeDevice(os::HRESULT& Result);

  uint8_t FLostMark = 0;  // the engine's lost mark: nothing reads it
  int32_t FRequestEventId = 0;  // its own subscription to the request event
};

// Module start: masks the floating-point exceptions, installs the hooks and
// makes EngineLock. Module end: frees the probe window and restores the x87
// control word.
void InitDXDev3D();
void DoneDXDev3D();
