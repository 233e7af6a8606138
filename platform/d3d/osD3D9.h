// Direct3D 9Ex over OpenGL 3.3 core: the factory, adapters, capabilities,
// results and logical devices the 3D layer is written against.
//
// Everything runs on one OpenGL context, made by the first
// Direct3DCreate9Ex on the UI thread on a hidden 16 x 16 window; another
// thread shares it once it exists. Adapters are the monitors of the window
// area; capabilities and the adapter identifier are read from the context
// when it is made, so any thread may ask them. Devices are logical: they
// all share the context, each with its own recursive mutex.
//
// Objects are COM-like: AddRef and Release answer the new count,
// QueryInterface answers E_NOINTERFACE for what is not implemented.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/osTypes.h"
#include "platform/window/osMonitors.h"

namespace os {

using D3DFORMAT = DWORD;
using D3DDEVTYPE = DWORD;
using D3DRESOURCETYPE = DWORD;

// Results.
inline constexpr HRESULT D3D_OK = S_OK;
inline constexpr HRESULT S_PRESENT_MODE_CHANGED = HRESULT(0x08760877u);
inline constexpr HRESULT S_PRESENT_OCCLUDED = HRESULT(0x08760878u);
inline constexpr HRESULT D3DERR_OUTOFVIDEOMEMORY = HRESULT(0x8876017Cu);
inline constexpr HRESULT D3DERR_DEVICELOST = HRESULT(0x88760868u);
inline constexpr HRESULT D3DERR_DEVICENOTRESET = HRESULT(0x88760869u);
inline constexpr HRESULT D3DERR_NOTAVAILABLE = HRESULT(0x8876086Au);
inline constexpr HRESULT D3DERR_INVALIDCALL = HRESULT(0x8876086Cu);
inline constexpr HRESULT D3DERR_DEVICEHUNG = HRESULT(0x88760874u);

// The SDK version of the factory, and the one of the hardware check.
inline constexpr UINT D3D_SDK_VERSION = 32;
inline constexpr UINT D3D_SDK_VERSION_DEBUG = 0x80000020u;

inline constexpr D3DDEVTYPE D3DDEVTYPE_HAL = 1;

// Formats.
inline constexpr D3DFORMAT D3DFMT_UNKNOWN = 0;
inline constexpr D3DFORMAT D3DFMT_A8R8G8B8 = 21;
inline constexpr D3DFORMAT D3DFMT_X8R8G8B8 = 22;
inline constexpr D3DFORMAT D3DFMT_R5G6B5 = 23;
inline constexpr D3DFORMAT D3DFMT_A16B16G16R16 = 36;
inline constexpr D3DFORMAT D3DFMT_L8 = 50;
inline constexpr D3DFORMAT D3DFMT_D24X8 = 77;
inline constexpr D3DFORMAT D3DFMT_D16 = 80;

// Resource types and usages of CheckDeviceFormat.
inline constexpr D3DRESOURCETYPE D3DRTYPE_SURFACE = 1;
inline constexpr D3DRESOURCETYPE D3DRTYPE_VOLUME = 2;
inline constexpr D3DRESOURCETYPE D3DRTYPE_TEXTURE = 3;
inline constexpr DWORD D3DUSAGE_RENDERTARGET = 0x1;
inline constexpr DWORD D3DUSAGE_DEPTHSTENCIL = 0x2;

// Capability bits.
inline constexpr DWORD D3DDEVCAPS_HWRASTERIZATION = 0x00080000;
inline constexpr DWORD D3DPRASTERCAPS_MIPMAPLODBIAS = 0x00002000;
inline constexpr DWORD D3DPRASTERCAPS_ANISOTROPY = 0x00020000;

// Device creation.
inline constexpr DWORD D3DCREATE_FPU_PRESERVE = 0x2;
inline constexpr DWORD D3DCREATE_MULTITHREADED = 0x4;
inline constexpr DWORD D3DCREATE_SOFTWARE_VERTEXPROCESSING = 0x20;
inline constexpr DWORD D3DSWAPEFFECT_DISCARD = 1;
inline constexpr DWORD D3DSWAPEFFECT_COPY = 3;
inline constexpr UINT D3DPRESENT_INTERVAL_DEFAULT = 0;
inline constexpr UINT D3DPRESENT_INTERVAL_ONE = 1;
inline constexpr UINT D3DPRESENT_INTERVAL_IMMEDIATE = 0x80000000u;

struct D3DDISPLAYMODE {
  UINT Width;
  UINT Height;
  UINT RefreshRate;
  D3DFORMAT Format;
};

struct D3DDISPLAYMODEEX {
  UINT Size;
  UINT Width;
  UINT Height;
  UINT RefreshRate;
  D3DFORMAT Format;
  DWORD ScanLineOrdering;
};

// The capability record, with the fields in the order the callers know;
// what the layer fills is described at GetDeviceCaps.
struct D3DCAPS9 {
  D3DDEVTYPE DeviceType;
  UINT AdapterOrdinal;
  DWORD Caps;
  DWORD Caps2;
  DWORD Caps3;
  DWORD PresentationIntervals;
  DWORD CursorCaps;
  DWORD DevCaps;
  DWORD PrimitiveMiscCaps;
  DWORD RasterCaps;
  DWORD ZCmpCaps;
  DWORD SrcBlendCaps;
  DWORD DestBlendCaps;
  DWORD AlphaCmpCaps;
  DWORD ShadeCaps;
  DWORD TextureCaps;
  DWORD TextureFilterCaps;
  DWORD CubeTextureFilterCaps;
  DWORD VolumeTextureFilterCaps;
  DWORD TextureAddressCaps;
  DWORD VolumeTextureAddressCaps;
  DWORD LineCaps;
  DWORD MaxTextureWidth;
  DWORD MaxTextureHeight;
  DWORD MaxVolumeExtent;
  DWORD MaxTextureRepeat;
  DWORD MaxTextureAspectRatio;
  DWORD MaxAnisotropy;
  DWORD VertexShaderVersion;
  DWORD PixelShaderVersion;
};

struct D3DADAPTER_IDENTIFIER9 {
  char Driver[512];
  char Description[512];  // at most 511 characters and the terminator
  char DeviceName[32];
  LONGLONG DriverVersion;
  DWORD VendorId;
  DWORD DeviceId;
  DWORD SubSysId;
  DWORD Revision;
  GUID DeviceIdentifier;
  DWORD WHQLLevel;
};

struct D3DPRESENT_PARAMETERS {
  UINT BackBufferWidth;  // 0: the window's client width
  UINT BackBufferHeight;
  D3DFORMAT BackBufferFormat;
  UINT BackBufferCount;  // 0 means 1
  DWORD MultiSampleType;
  DWORD MultiSampleQuality;
  DWORD SwapEffect;
  HWND hDeviceWindow;
  BOOL Windowed;
  BOOL EnableAutoDepthStencil;
  D3DFORMAT AutoDepthStencilFormat;
  DWORD Flags;
  UINT FullScreen_RefreshRateInHz;
  UINT PresentationInterval;
};

struct D3DLOCKED_RECT {
  int32_t Pitch;  // bytes from one row to the next
  void* pBits;
};

// Pools and lock flags.
using D3DPOOL = DWORD;
inline constexpr D3DPOOL D3DPOOL_DEFAULT = 0;
inline constexpr D3DPOOL D3DPOOL_SYSTEMMEM = 2;
inline constexpr DWORD D3DLOCK_READONLY = 0x10;
inline constexpr DWORD D3DLOCK_NOSYSLOCK = 0x800;
inline constexpr DWORD D3DLOCK_NO_DIRTY_UPDATE = 0x8000;
inline constexpr DWORD D3DCLEAR_TARGET = 0x1;
inline constexpr D3DRESOURCETYPE D3DRTYPE_VOLUMETEXTURE = 4;
inline constexpr D3DRESOURCETYPE D3DRTYPE_VERTEXBUFFER = 6;

struct D3DSURFACE_DESC {
  D3DFORMAT Format;
  D3DRESOURCETYPE Type;
  DWORD Usage;
  D3DPOOL Pool;
  DWORD MultiSampleType;
  DWORD MultiSampleQuality;
  UINT Width;
  UINT Height;
};

struct D3DLOCKED_BOX {
  int32_t RowPitch;
  int32_t SlicePitch;
  void* pBits;
};

struct D3DBOX {
  UINT Left;
  UINT Top;
  UINT Right;
  UINT Bottom;
  UINT Front;
  UINT Back;
};

struct D3DRECT {
  LONG x1;
  LONG y1;
  LONG x2;
  LONG y2;
};

class IUnknownLike {
 public:
  virtual HRESULT QueryInterface(const GUID& iid, void** out) = 0;
  virtual ULONG AddRef() = 0;
  virtual ULONG Release() = 0;

 protected:
  virtual ~IUnknownLike() = default;
};

// One level of a 2D texture, or an off-screen plain surface (a one-level
// system-memory texture behind it). Locks work on system-memory surfaces
// only: row 0 is the top row and the pitch is positive. A lock without
// READONLY or NO_DIRTY_UPDATE adds its rectangle (the whole level for nil)
// to the level's dirty list.
class IDirect3DSurface9 : public IUnknownLike {
 public:
  virtual HRESULT GetDesc(D3DSURFACE_DESC* desc) = 0;
  virtual HRESULT LockRect(D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags) = 0;
  virtual HRESULT UnlockRect() = 0;
};

class IDirect3DBaseTexture9 : public IUnknownLike {
 public:
  virtual DWORD GetLevelCount() = 0;
  // Nothing to do on GL; recorded in the device's calls.
  virtual void PreLoad() = 0;
  virtual D3DRESOURCETYPE GetType() = 0;
};

class IDirect3DTexture9 : public IDirect3DBaseTexture9 {
 public:
  virtual HRESULT GetSurfaceLevel(UINT level, IDirect3DSurface9** surface) = 0;
  virtual HRESULT GetLevelDesc(UINT level, D3DSURFACE_DESC* desc) = 0;
};

class IDirect3DVolumeTexture9 : public IDirect3DBaseTexture9 {
 public:
  // System memory only; the whole level for a nil box.
  virtual HRESULT LockBox(UINT level, D3DLOCKED_BOX* locked, const D3DBOX* box, DWORD flags) = 0;
  virtual HRESULT UnlockBox(UINT level) = 0;
};

// A CPU copy; the locked range reaches the GL buffer before the next draw.
class IDirect3DVertexBuffer9 : public IUnknownLike {
 public:
  virtual HRESULT Lock(UINT offset, UINT size, void** data, DWORD flags) = 0;
  virtual HRESULT Unlock() = 0;
};

// A logical device on the one context.
//
// Resources: default-pool textures are GL textures made zero-filled (at
// their first use on the UI thread when made elsewhere); system-memory ones
// are CPU arrays. Formats: A8R8G8B8 21 (BGRA bytes), X8R8G8B8 22 (alpha
// read as one), R5G6B5 23, A16B16G16R16 36 (16-bit words in B, G, R, A
// order, as "A16R16G16B16" names them), L8 50 (read as (L, L, L, 1)).
// Objects released off the UI thread have their GL names deleted at the
// next device call on it.
class IDirect3DDevice9Ex : public IUnknownLike {
 public:
  virtual HRESULT CreateTexture(UINT width, UINT height, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                                IDirect3DTexture9** texture, void* shared) = 0;
  virtual HRESULT CreateVolumeTexture(UINT width, UINT height, UINT depth, UINT levels, DWORD usage,
                                      D3DFORMAT format, D3DPOOL pool, IDirect3DVolumeTexture9** texture,
                                      void* shared) = 0;
  // Sends the rectangles of the system copy dirtied since its last upload,
  // every level; off the UI thread the upload waits until the destination
  // is next bound or updated there.
  virtual HRESULT UpdateTexture(IDirect3DBaseTexture9* source, IDirect3DBaseTexture9* dest) = 0;
  virtual HRESULT CreateOffscreenPlainSurface(UINT width, UINT height, D3DFORMAT format, D3DPOOL pool,
                                              IDirect3DSurface9** surface, void* shared) = 0;
  // glReadPixels of a render target into a system-memory surface of the
  // same size and format, top row first. UI thread only.
  virtual HRESULT GetRenderTargetData(IDirect3DSurface9* renderTarget, IDirect3DSurface9* dest) = 0;
  virtual HRESULT CreateVertexBuffer(UINT length, DWORD usage, DWORD fvf, D3DPOOL pool,
                                     IDirect3DVertexBuffer9** buffer, void* shared) = 0;
  // Render targets (UI thread only): a nil surface answers INVALIDCALL.
  virtual HRESULT SetRenderTarget(DWORD index, IDirect3DSurface9* surface) = 0;
  // Rectangles of the current target (count 0: the whole target); only
  // D3DCLEAR_TARGET does something.
  virtual HRESULT Clear(DWORD count, const D3DRECT* rects, DWORD flags, DWORD color, float z, DWORD stencil) = 0;

  // S_OK for any window (hidden ones never count as occluded), unless the
  // device was lost through the test seam.
  virtual HRESULT CheckDeviceState(HWND window) = 0;
  // New back-buffer sizes; D3DERR_DEVICELOST while the device is lost.
  virtual HRESULT Reset(D3DPRESENT_PARAMETERS* params) = 0;
  virtual HRESULT ResetEx(D3DPRESENT_PARAMETERS* params, D3DDISPLAYMODEEX* mode) = 0;
};

class IDirect3D9Ex : public IUnknownLike {
 public:
  // One adapter per monitor.
  virtual UINT GetAdapterCount() = 0;
  // Size and refresh rate of the adapter's monitor; format X8R8G8B8 for
  // 24- and 32-bit modes, R5G6B5 for 16-bit ones.
  virtual HRESULT GetAdapterDisplayMode(UINT adapter, D3DDISPLAYMODE* mode) = 0;
  virtual HMONITOR GetAdapterMonitor(UINT adapter) = 0;
  // DevCaps with D3DDEVCAPS_HWRASTERIZATION (unless software renderers are
  // refused and this is one), pixel shader 3.0, the GL texture size limit,
  // the anisotropy limit (1 without the extension), RasterCaps with
  // anisotropy and mip LOD bias.
  virtual HRESULT GetDeviceCaps(UINT adapter, D3DDEVTYPE type, D3DCAPS9* caps) = 0;
  // VendorId 0x8086, 0x10DE, 0x1002 or 0; Description the renderer text.
  virtual HRESULT GetAdapterIdentifier(UINT adapter, DWORD flags, D3DADAPTER_IDENTIFIER9* id) = 0;
  // S_OK for L8 and A16B16G16R16 textures and D24X8 and D16 depth
  // surfaces; D3DERR_NOTAVAILABLE for the rest.
  virtual HRESULT CheckDeviceFormat(UINT adapter, D3DDEVTYPE type, D3DFORMAT adapterFormat, DWORD usage,
                                    D3DRESOURCETYPE resourceType, D3DFORMAT format) = 0;
  virtual HRESULT CreateDeviceEx(UINT adapter, D3DDEVTYPE type, HWND focusWindow, DWORD flags,
                                 D3DPRESENT_PARAMETERS* params, D3DDISPLAYMODEEX* fullscreenMode,
                                 IDirect3DDevice9Ex** device) = 0;
};

// The factory (sdk 32, or 0x80000020). The first call on the UI thread makes
// the context; D3DERR_NOTAVAILABLE and no object when no context can be had,
// or on another thread before it exists.
HRESULT Direct3DCreate9Ex(UINT sdk, IDirect3D9Ex** d3d);

// The result of a GL error code: S_OK, D3DERR_OUTOFVIDEOMEMORY for
// GL_OUT_OF_MEMORY, D3DERR_INVALIDCALL for the rest.
HRESULT ResultOfGLError(unsigned int glError);

namespace d3d::test {

struct Adapter {
  D3DDISPLAYMODE Mode;
  HMONITOR Monitor;
};
// Replaces the adapters the monitors give; an empty list goes back to them.
void SetAdapters(const std::vector<Adapter>& adapters);
// Replaces what the context says of an adapter's capabilities and identity
// (for every adapter index); ClearOverrides drops them, the injected results,
// the adapters and the refuse switch.
void SetCaps(const D3DCAPS9& caps);
void SetIdentifier(const D3DADAPTER_IDENTIFIER9& id);
void ClearOverrides();
// The next n calls of the operation (its method name, e.g. "Reset",
// "CheckDeviceState", "GetDeviceCaps") answer hr without acting.
void InjectResult(const std::string& operation, HRESULT hr, int n);
// Presents and CheckDeviceState answer D3DERR_DEVICELOST until
// RestoreDevice, then D3DERR_DEVICENOTRESET until a Reset succeeds.
void LoseDevice(IDirect3DDevice9Ex* device);
void RestoreDevice(IDirect3DDevice9Ex* device);
// Whether a software renderer counts as no hardware (VESPERINE_GL_REFUSE_SOFTWARE=1).
void SetRefuseSoftware(bool refuse);
// The device's calls so far, by method name, in order.
std::vector<std::string> DeviceCalls(IDirect3DDevice9Ex* device);
// The bytes of one level of a default-pool texture as GL holds them
// (glGetTexImage, rows top first, in the format's system-memory layout); a
// volume gives its slices one after the other. UI thread only.
bool ReadTextureLevel(IDirect3DBaseTexture9* texture, UINT level, std::vector<uint8_t>& bytes);
// The bytes of a vertex buffer.
std::vector<uint8_t> VertexBufferBytes(IDirect3DVertexBuffer9* buffer);
// Runs the UI thread's pending work: deferred deletions and pending uploads.
void RunPendingWork();
// The GL texture name of a default-pool texture (0 until it is made).
unsigned int TextureName(IDirect3DBaseTexture9* texture);

}  // namespace d3d::test

}  // namespace os
