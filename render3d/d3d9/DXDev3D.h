// The 3D core on Direct3D 9Ex: the engine (T3DEngine9), result
// classification and its log line, the hardware check and the engine
// factory installed in the process hooks, capability queries by name, and
// the engine's probe device that tells whether the devices can be used.
//
// Device work runs under DeviceLock. Creating, resetting and releasing
// devices happens on the main thread only; another thread posts the work as
// an application event and does not wait.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "foundation/threads/SysLock.h"
#include "foundation/threads/kxThreads2.h"
#include "graphics/bitmaps/SysBitmap.h"
#include "platform/d3d/osD3D9.h"
#include "platform/kernel/osPictureBlocks.h"
#include "foundation/app/winControls.h"
#include "render3d/core/Dev3DCore.h"

class TDumbWindow;

// Module settings.
extern bool AllowExclusiveFullScreen;  // True at start
extern bool UseAdditionalSwapChains;  // False at start; True for Intel adapters
// 0 default interval, 1 immediate, 2 one vertical blank; each engine copies
// it when it is made.
extern uint8_t PresentIntervalMode;
// Guards every use of a Direct3D device; recursive for its owner.
// Lock order (kvLockOrder.h, checked in debug builds): the show engine's
// lock, then EngineLock3D, then DeviceLock, then a screen's ResourcesLock.
// A thread holding a screen's ResourcesLock takes DeviceLock only when it
// already holds it.
extern TSysLock DeviceLock;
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

class T3DRenderer9;
class TReleaseData;
class T3DSurfaceRT;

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
  // Makes the device or swap chain for Renderer (main thread); on failure
  // Renderer goes to its OnLost handler (or is freed) and becomes nil.
  void InternalCreateRenderer(TDrawDevice* Device, const TRendererRequest& Request, Ref<T3DRenderer9>& Renderer);
  // Releases an exclusive device and gives the window its place back.
  void ReleaseExclusive(TReleaseData* Data);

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

class TDevStore;
class T3DTexture9;
class T3DSurface9;
class T3DVertexList9;

class TInitData;

// The renderer on a window's device store, drawing through the device's own
// swap chain or an additional one of its own.
//
// Every operation that uses the device runs under DeviceLock; without a
// store or device it sets rsLost and answers False (nil) without a device
// call; every device call is classified into LastResult and State, and the
// first failing one ends the operation with False.
class T3DRenderer9 : public T3DRenderer {
  KV_CLASS(T3DRenderer9)
  using T3DRenderer::T3DRenderer;

  bool UseSwapChain = false;
  os::IDirect3DSwapChain9* SwapChain = nullptr;  // owned
  bool IsExclusive = false;
  int32_t MaxAnisotropy = 0;
  T3DSurface* Target = nullptr;
  T3DSurfaceRT* BackBuffer = nullptr;  // owned
  bool LodBiasSupported = false;
  os::IDirect3DVertexBuffer9* ProbeQuad = nullptr;  // owned
  uint32_t DepthFormat = 0;
  TDevStore* Store = nullptr;  // cleared by the store when it is disposed
  uint32_t RefreshRate = 0;
  TInitData* PendingRequest = nullptr;  // the queue owns it
  bool InExclusive = false;
  bool WantsExclusive = false;
  TDrawOperator* CurrentShader = nullptr;

  bool IsBackBufferVolatile() override;
  void SetBounds() override;
  bool BeginScene() override;
  bool EndScene() override;
  bool Present(const TRect* SourceRect, intptr_t SourceData, const TRect* DestRect, intptr_t DestData,
               uint32_t Flags) override;
  bool Clear(const TRect* Rects, int32_t Count, uint32_t Color, float Z, uint32_t Flags) override;
  bool ResetStates() override;
  bool SetRenderTarget(T3DSurface* Surface) override;
  T3DSurface* GetRenderTarget() override;
  bool GetBackBuffer(Ref<T3DSurface>& Surface) override;
  bool SetViewport(const TRect& Rect, float MinZ, float MaxZ) override;
  bool Draw(T3DTexture* const* Textures, int32_t Count, T3DVertexList* VertexList, TDrawOperator* Operator) override;
  // The length of Textures must equal Count.
  bool Draw(const std::vector<T3DTexture*>& Textures, int32_t Count, T3DVertexList* VertexList,
            TDrawOperator* Operator);
  bool SetTexture(int32_t Stage, T3DTexture* Texture) override;
  Ref<T3DTexture> CreateTexture(uint8_t Kind, const TTextureSize& ContentSize, const TTextureSize& TextureSize,
                                bool Mipmaps) override;
  Ref<T3DTexture> CreateVolumeTexture(int32_t Width, int32_t Height, int32_t Depth) override;
  Ref<T3DVertexList> CreateVertexList(int32_t Count, uint32_t Flags, int32_t TexCoordSets) override;
  bool StretchRect(T3DSurface* Source, T3DSurface* Dest, const TRect* SourceRects, const TRect* DestRects,
                   int32_t Count) override;
  bool SetTransform(int32_t Kind, const float* Matrix) override;
  bool SetNoCulling(bool NoCulling) override;
  // (0, 0): GL pixel and texel centres coincide.
  TFloatPoint GetTexelOffset() override;
  Ref<TDrawOperator> CreatePixelShader(const TByteString& Code, uint8_t Kind) override;
  bool SetPixelShader(TDrawOperator* Shader) override;
  bool SetShaderConstants(int32_t StartRegister, const float* Values, int32_t Vector4Count,
                          bool VertexShader) override;

 protected:
  void Dispose() override;

 private:
  friend class T3DEngine9;
  // Common rule 2: the device, or nil with State rsLost.
  os::IDirect3DDevice9Ex* DeviceOrLost();
  // Common rule 3: classifies a device call; True for drOk.
  bool Check(os::HRESULT Result);
  // The loss handling after Present (under DeviceLock).
  void HandleLostDevice();
};

// A device program made on the device.
class T3DShader9 : public TDrawOperator {
  KV_CLASS(T3DShader9)
  using TDrawOperator::TDrawOperator;
  os::IDirect3DPixelShader9* Shader = nullptr;  // owned

 protected:
  void Dispose() override;
};

// Where a window belongs on the desktop, remembered for the release of an
// exclusive device; WindowedOnce makes the next device windowed.
class TRectangleWrapper : public TRefObject {
  KV_CLASS(TRectangleWrapper)
  TRect Rect;
  bool WindowedOnce = false;
};

// A posted request to make a renderer's device on the main thread. It
// holds a counted reference to its draw device, released with it.
class TInitData : public TRefObject {
  KV_CLASS(TInitData)
  Ref<TDrawDevice> Device;
  T3DRenderer9* Renderer = nullptr;  // cleared when that renderer goes first
  TRendererRequest Request;

 protected:
  void Dispose() override;
};

// A posted request to release an exclusive device on the main thread.
class TReleaseData : public TRefObject {
  KV_CLASS(TReleaseData)
  os::IDirect3DDevice9Ex* Device = nullptr;  // owned
  os::HWND WindowHandle = nullptr;
  TRect Rect;

 protected:
  void Dispose() override;
};

// A draw device on a hidden window of its own.
class TWinOffscreenDevice : public TRendererDevice {
  KV_CLASS(TWinOffscreenDevice)
  using TRendererDevice::TRendererDevice;
  TDumbWindow* Window = nullptr;  // owned

  void SetSize(int32_t Width, int32_t Height) override;

 protected:
  void Dispose() override;
};

// SetWindowPlacement with Rect as the normal position, shown with (SW_SHOW)
// or without (SW_SHOWNOACTIVATE) activation.
bool PlaceWindow(os::HWND Handle, const TRect& Rect, bool Activate);
// Moves the window into or out of the topmost band; when it leaves the band
// the foreground window (when it is another, not topmost one) is lifted
// above it. Answers whether the first move succeeded.
bool SetWindowTopmost(os::HWND Handle, bool Topmost);

// The process table of staging keys: a stable 0-based index per (kind,
// width, height, mip flag). Keys are never removed. One process lock
// serialises IndexOf and the growth of Entries across stores.
struct TTexPoolEntry {
  int32_t Next = 0;  // 1-based index of the next entry of the chain, 0 ends it
  uint8_t Kind = 0;
  int32_t Width = 0;
  int32_t Height = 0;
  uint8_t Mips = 0;
};

struct TTexPool {
  int32_t Count = 0;
  std::vector<TTexPoolEntry> Entries;  // room for 32 at first, then doubling
  int32_t Buckets[512] = {};  // 1-based index of each chain's first entry

  // The key's index, adding the key when it is new.
  static int32_t IndexOf(uint8_t Kind, int32_t Width, int32_t Height, bool Mips);
  // The current length of Entries (under the process lock).
  static int32_t Capacity();
};

extern TTexPool TexPool;

// The owner of one Direct3D device and of everything made on it, for one
// draw device: textures, vertex lists, the free lists of system-memory
// staging textures, and the read-back of render targets.
//
// The staging copies' bytes are picture blocks, charged to the picture
// budget while they live, on the free lists too. The free lists give their
// bytes back (TrimStaging) when the budget would refuse a charge, when a
// copy of another size must make its bytes, once no fill of tiles runs,
// and at a present those no one took for kStagingIdleMs: a copy taken
// again makes its bytes anew as it is locked.
class TDevStore : public TRefObject {
  KV_CLASS(TDevStore)
  TDevStore(T3DEngine9* Engine, TDrawDevice* DrawDevice);
  // A new store; with a draw device, the draw device's Attachments hold
  // the one reference (and the result is that object), else the caller.
  static TDevStore* Create(T3DEngine9* Engine, TDrawDevice* DrawDevice);

  TDrawDevice* DrawDevice = nullptr;
  T3DEngine9* Engine = nullptr;
  uint8_t FullMipChains = 0;
  static constexpr int64_t kStagingIdleMs = 1000;
  std::vector<T3DTexture9*> FreeLists;  // heads, chained through NextFree; owned
  Ref<TCriticalSection> PoolLock;
  std::unique_ptr<os::TPictureBlockTrimmer> Trimmer;  // TrimStaging(0)
  os::IDirect3DDevice9Ex* Device = nullptr;  // owned
  std::vector<T3DRenderer*> Renderers;
  std::vector<T3DTexture9*> Textures;
  std::vector<T3DVertexList9*> VertexLists;
  // The class of the last texture creation.
  TDxResult LastResult = drOk;

  // Under DeviceLock; nil without a device or on failure ("create tex fail",
  // "create volume tex fail" in the log).
  Ref<T3DTexture9> CreateTexture(uint8_t Kind, int32_t Width, int32_t Height, bool Mips, bool SystemMemory);
  Ref<T3DTexture9> CreateVolumeTexture(int32_t Width, int32_t Height, int32_t Depth, bool SystemMemory);
  // The vertex list of the renderer's CreateVertexList: flags bit 0
  // diffuse, bit 1 normal, bit 2 specular; 0 to 8 coordinate sets.
  Ref<T3DVertexList9> CreateVertexList(int32_t Count, uint32_t Flags, int32_t TexCoordSets);
  // A system-memory texture of the key, from the free lists or new; one
  // that must make its bytes first gives back those of the other copies
  // waiting on the free lists.
  Ref<T3DTexture9> AcquireStaging(uint8_t Kind, int32_t Width, int32_t Height, bool Mips);
  // Puts the texture on its key's free list (taking the reference) and
  // clears the variable; nothing for nil.
  void ReleaseStaging(T3DTexture9*& Texture);
  // Frees the bytes of the free lists' copies that have waited there at
  // least IdleMs (0: all); the copies stay on their lists without bytes.
  // The bytes are freed outside PoolLock, and no other lock is taken
  // (the budget calls it from any thread about to refuse a charge).
  // Answers the bytes freed.
  int64_t TrimStaging(int64_t IdleMs);
  // A new system-memory surface holding the render target's content.
  bool ReadBackSurface(T3DSurface9* Source, Ref<T3DSurface9>& Copy);

 protected:
  void Dispose() override;

 private:
  void DisposeExclusive();
};

// A 2D texture (kinds 0 to 6) or a volume texture (kind 7) on a store.
class T3DTexture9 : public T3DTexture {
  KV_CLASS(T3DTexture9)
  os::IDirect3DBaseTexture9* Texture = nullptr;  // owned
  uint8_t AddressU = 0;
  uint8_t AddressV = 0;
  uint8_t Filter = 0;
  uint8_t Mipmapping = 0;
  float MipLodBias = 0;
  std::vector<T3DSurface*> Surfaces;  // level n at position n; owned
  TDevStore* Store = nullptr;
  uint8_t WantMips = 0;
  int32_t Width = 0;
  int32_t Height = 0;
  uint32_t Pool = 0;
  int32_t VolumeWidth = 0;
  int32_t VolumeHeight = 0;
  int32_t VolumeDepth = 0;
  T3DTexture9* Staging = nullptr;  // owned while attached
  uint8_t Dirty = 0;
  T3DTexture9* NextFree = nullptr;
  int64_t PooledAt = 0;  // when it went on its free list (ms)
  bool Trimmed = false;   // on a free list, its bytes given back

  T3DSurface* GetSurface(int32_t Level) override;
  bool Update() override;
  bool TexelsWaiting() override;
  bool SendWaitingTexels() override;
  int32_t GetLevelCount() override;
  void SetAddressMode(uint8_t U, uint8_t V) override;
  void GetAddressMode(uint8_t& U, uint8_t& V) override;
  void SetFilter(uint8_t Value) override;
  void GetFilter(uint8_t& Value) override;
  void SetMipmapping(bool Value) override;
  void SetMipLodBias(float Value) override;

 protected:
  void Dispose() override;

 private:
  friend class TDevStore;
  // Hands the staging copy back: 2D copies to the store's free lists,
  // volume copies are released.
  void DropStaging();
};

// One level of a 2D texture, a back buffer or a read-back copy.
class T3DSurface9 : public T3DSurface {
  KV_CLASS(T3DSurface9)
  int32_t Level = 0;
  os::IDirect3DSurface9* Surface = nullptr;  // owned
  TDevStore* Store = nullptr;
  T3DTexture9* Owner = nullptr;

  bool CopyTo(TBitmap* Dest) override;
  TTextureSize GetSize() override;
  TPixelFormat* GetPixelFormat() override;
  Ref<TBitmap> Lock(const TRect* Rect, bool ReadOnly) override;
  bool Unlock(Ref<TBitmap>& Bitmap) override;

 protected:
  void Dispose() override;

 private:
  bool Staged() const;
};

// A render-target surface: read back instead of locked.
class T3DSurfaceRT : public T3DSurface9 {
  KV_CLASS(T3DSurfaceRT)
};

// One level of a volume texture; every operation goes through the owner.
class TVolumeSurface9 : public TVolumeSurface {
  KV_CLASS(TVolumeSurface9)
  TDevStore* Store = nullptr;
  T3DTexture9* Owner = nullptr;

  bool CopyTo(TBitmap* Dest) override;
  TTextureSize GetSize() override;
  TPixelFormat* GetPixelFormat() override;
  Ref<TBitmap> Lock(const TRect* Rect, bool ReadOnly) override;
  bool Unlock(Ref<TBitmap>& Bitmap) override;
  // The whole volume of the level.
  Ref<TBitmap> LockBox(int32_t Level, bool ReadOnly) override;
  bool UnlockBox(Ref<TBitmap>& Bitmap) override;
  // The box as a bitmap whose slices lie one below the other: slice z,
  // line y is row y + (Bottom - Top) * z.
  Ref<TBitmap> LockBox(int32_t Level, int32_t Left, int32_t Top, int32_t Front, int32_t Right, int32_t Bottom,
                       int32_t Back);
  // Releases the bitmap (the caller's handle is not cleared).
  bool UnlockBox(int32_t Level, TBitmap* Bitmap);
};

// A vertex buffer with a flexible vertex format fixed at creation.
class T3DVertexList9 : public T3DVertexList {
  KV_CLASS(T3DVertexList9)
  os::IDirect3DVertexBuffer9* Buffer = nullptr;  // owned
  uint8_t PrimitiveType = 0;
  int32_t DrawStart = 0;
  int32_t DrawCount = 0;
  uint32_t FVF = 0;
  int32_t Stride = 0;
  int32_t DiffuseOffset = 0;
  int32_t SpecularOffset = 0;
  int32_t NormalOffset = 0;
  int32_t TexCoordOffset = 0;
  int32_t TexCoordCount = 0;
  uint8_t HasDiffuse = 0;
  uint8_t HasSpecular = 0;
  uint8_t HasNormal = 0;
  TDevStore* Store = nullptr;

  // The layout of the flags (bit 0 diffuse, bit 1 normal, bit 2 specular)
  // and coordinate sets; every offset is recorded, present or not.
  void SetLayout(uint32_t Flags, int32_t TexCoordSets);
  bool SetDrawRange(int32_t StartVertex, int32_t PrimitiveCount, uint8_t APrimitiveType) override;
  bool Upload(int32_t Start, const TVertexParams* Vertices, int32_t First, int32_t Count) override;

 protected:
  void Dispose() override;
};

// The child window a windowed device presents into, laid over the draw
// device's output rectangle. It paints nothing itself: painting goes to the
// draw device's OnPaint, cursor and mouse messages sent to it go on to the
// draw device's window (mouse positions moved into that window's client
// coordinates).
class TWinPanel : public TWinControl {
  KV_CLASS(TWinPanel)
  // Makes the window under the device's window and attaches the panel to
  // the device (which owns it).
  static TWinPanel* Create(TDrawDevice* Device);

  TDrawDevice* HostDevice = nullptr;
  os::HWND ParentWindow = nullptr;
  uint8_t ErasePending = 0;

  void GetWindowClass(os::WNDCLASS& WndClass) override;
  void WndProc(TMessage& Msg) override;
};

// Module start: masks the floating-point exceptions, installs the hooks and
// makes DeviceLock. Module end: frees the probe window and restores the x87
// control word. The start also readies TexPool.
void InitDXDev3D();
void DoneDXDev3D();
