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

#include <cstddef>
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

// Pipeline values (the numbers callers pass).
inline constexpr DWORD D3DBACKBUFFER_TYPE_MONO = 0;
inline constexpr DWORD D3DTS_VIEW = 2;
inline constexpr DWORD D3DTS_PROJECTION = 3;
inline constexpr DWORD D3DTS_WORLD = 256;
inline constexpr DWORD D3DTEXF_NONE = 0;
inline constexpr DWORD D3DCLEAR_ZBUFFER = 0x2;
// Render states.
inline constexpr DWORD D3DRS_ZENABLE = 7;
inline constexpr DWORD D3DRS_FILLMODE = 8;
inline constexpr DWORD D3DRS_SHADEMODE = 9;
inline constexpr DWORD D3DRS_SRCBLEND = 19;
inline constexpr DWORD D3DRS_DESTBLEND = 20;
inline constexpr DWORD D3DRS_CULLMODE = 22;
inline constexpr DWORD D3DRS_ALPHABLENDENABLE = 27;
inline constexpr DWORD D3DRS_LIGHTING = 137;
inline constexpr DWORD D3DRS_BLENDOP = 171;
inline constexpr DWORD D3DRS_SEPARATEALPHABLENDENABLE = 206;
inline constexpr DWORD D3DRS_SRCBLENDALPHA = 207;
inline constexpr DWORD D3DRS_DESTBLENDALPHA = 208;
inline constexpr DWORD D3DRS_BLENDOPALPHA = 209;
// Sampler states.
inline constexpr DWORD D3DSAMP_ADDRESSU = 1;
inline constexpr DWORD D3DSAMP_ADDRESSV = 2;
inline constexpr DWORD D3DSAMP_ADDRESSW = 3;
inline constexpr DWORD D3DSAMP_BORDERCOLOR = 4;
inline constexpr DWORD D3DSAMP_MAGFILTER = 5;
inline constexpr DWORD D3DSAMP_MINFILTER = 6;
inline constexpr DWORD D3DSAMP_MIPFILTER = 7;
inline constexpr DWORD D3DSAMP_MIPMAPLODBIAS = 8;
inline constexpr DWORD D3DSAMP_MAXANISOTROPY = 10;
// Texture stage states.
inline constexpr DWORD D3DTSS_COLOROP = 1;
inline constexpr DWORD D3DTSS_COLORARG1 = 2;
inline constexpr DWORD D3DTSS_COLORARG2 = 3;
inline constexpr DWORD D3DTSS_ALPHAOP = 4;
inline constexpr DWORD D3DTSS_ALPHAARG1 = 5;
inline constexpr DWORD D3DTSS_ALPHAARG2 = 6;
// Flexible vertex format bits.
inline constexpr DWORD D3DFVF_XYZ = 0x2;
inline constexpr DWORD D3DFVF_NORMAL = 0x10;
inline constexpr DWORD D3DFVF_DIFFUSE = 0x40;
inline constexpr DWORD D3DFVF_SPECULAR = 0x80;
// Primitive types.
inline constexpr DWORD D3DPT_POINTLIST = 1;
inline constexpr DWORD D3DPT_LINELIST = 2;
inline constexpr DWORD D3DPT_LINESTRIP = 3;
inline constexpr DWORD D3DPT_TRIANGLELIST = 4;
inline constexpr DWORD D3DPT_TRIANGLESTRIP = 5;
inline constexpr DWORD D3DPT_TRIANGLEFAN = 6;

struct D3DVIEWPORT9 {
  DWORD X;
  DWORD Y;
  DWORD Width;
  DWORD Height;
  float MinZ;
  float MaxZ;
};

// Sixteen floats, row by row; points are row vectors.
struct D3DMATRIX {
  float m[4][4];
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

// A swap chain: an RGBA8 back buffer (retained across presents) for one
// window. Present copies a rectangle of it into the window's front texture
// (the swap chain's area of it) and shows that texture; a window without an
// SDL window (hidden, offscreen) only answers S_OK.
class IDirect3DSwapChain9 : public IUnknownLike {
 public:
  virtual HRESULT Present(const RECT* source, const RECT* dest, HWND overrideWindow, const void* dirty,
                          DWORD flags) = 0;
  virtual HRESULT GetBackBuffer(UINT index, DWORD type, IDirect3DSurface9** surface) = 0;
};

// A linked pixel program (see CreatePixelShader).
class IDirect3DPixelShader9 : public IUnknownLike {};

// A logical device on the one context.
//
// Resources: default-pool textures are GL textures made zero-filled (at
// their first use on the UI thread when made elsewhere); system-memory ones
// are CPU arrays. Formats: A8R8G8B8 21 (BGRA bytes), X8R8G8B8 22 (alpha
// read as one), R5G6B5 23, A16B16G16R16 36 (16-bit words in B, G, R, A
// order, as "A16R16G16B16" names them), L8 50 (read as (L, L, L, 1)).
// Objects released off the UI thread have their GL names deleted at the
// next device call on it; uploads made off it are sent then at the latest,
// and a texture released before that goes at once with its upload (the
// waiting upload holds no reference on it).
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
  // Render targets (UI thread only): a nil surface answers INVALIDCALL. The
  // device does not hold its target: once the target's texture is released
  // the device has none.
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

  // Swap chains: 0 is the device's own; an additional one presents into
  // its own hDeviceWindow. A window (or its top-level window) with an SDL
  // window becomes a GL window while it has a device or swap chain.
  virtual HRESULT CreateAdditionalSwapChain(D3DPRESENT_PARAMETERS* params, IDirect3DSwapChain9** swapChain) = 0;
  virtual HRESULT GetSwapChain(UINT index, IDirect3DSwapChain9** swapChain) = 0;
  virtual HRESULT GetBackBuffer(UINT swapChain, UINT index, DWORD type, IDirect3DSurface9** surface) = 0;
  virtual HRESULT PresentEx(const RECT* source, const RECT* dest, HWND overrideWindow, const void* dirty,
                            DWORD flags) = 0;

  // The pipeline (UI thread for what draws or binds).
  virtual HRESULT BeginScene() = 0;
  virtual HRESULT EndScene() = 0;
  // Beyond the current target: INVALIDCALL, the old viewport stays.
  virtual HRESULT SetViewport(const D3DVIEWPORT9* viewport) = 0;
  virtual HRESULT GetViewport(D3DVIEWPORT9* viewport) = 0;
  virtual HRESULT SetTransform(DWORD state, const D3DMATRIX* matrix) = 0;
  virtual HRESULT GetTransform(DWORD state, D3DMATRIX* matrix) = 0;
  virtual HRESULT SetRenderState(DWORD state, DWORD value) = 0;
  virtual HRESULT GetRenderState(DWORD state, DWORD* value) = 0;
  virtual HRESULT SetSamplerState(DWORD sampler, DWORD type, DWORD value) = 0;
  virtual HRESULT SetTextureStageState(DWORD stage, DWORD type, DWORD value) = 0;
  virtual HRESULT SetFVF(DWORD fvf) = 0;
  virtual HRESULT SetStreamSource(UINT stream, IDirect3DVertexBuffer9* buffer, UINT offset, UINT stride) = 0;
  virtual HRESULT DrawPrimitive(DWORD type, UINT start, UINT count) = 0;
  virtual HRESULT StretchRect(IDirect3DSurface9* source, const RECT* sourceRect, IDirect3DSurface9* dest,
                              const RECT* destRect, DWORD filter) = 0;
  // Stages 0-7; a pending upload of the texture runs here.
  virtual HRESULT SetTexture(DWORD stage, IDirect3DBaseTexture9* texture) = 0;
  // The program container: header lines "sampler <name> <unit> [volume]"
  // and "const <name> <register> [count]", a line "glsl", then GLSL 3.30
  // core fragment source reading t0..t7 and v. A compile or link failure
  // answers INVALIDCALL and writes the GL log through OutputDebugString.
  // The bytes that follow the container's 32-bit count, and that count.
  virtual HRESULT CreatePixelShader(const void* bytes, UINT length, IDirect3DPixelShader9** shader) = 0;
  virtual HRESULT SetPixelShader(IDirect3DPixelShader9* shader) = 0;
  virtual HRESULT SetPixelShaderConstantF(UINT start, const float* values, UINT count) = 0;
  // Stored only: there are no vertex programs.
  virtual HRESULT SetVertexShaderConstantF(UINT start, const float* values, UINT count) = 0;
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

// Frees the arrays of a system-memory texture nothing uses (a staging copy
// kept for reuse) and answers the bytes freed (0 for any other texture);
// the next lock of a level makes its array again, zero-filled
// (D3DERR_OUTOFVIDEOMEMORY when the memory cannot be had). Takes no lock
// but the texture's own, never the device's.
size_t FreeSystemMemory(IDirect3DBaseTexture9* texture);

// Whether texels another thread sent to this default-pool texture wait for
// the UI thread (it gets them when it is next bound, or sooner). Any thread.
bool UploadsWaiting(IDirect3DBaseTexture9* texture);
// Sends them now (UI thread, context made): a caller sharing out a frame's
// uploads sends them a texture at a time. False when none waited or they
// cannot be sent here.
bool SendWaitingUploads(IDirect3DBaseTexture9* texture);

// A frame of the UI thread begins, or ends (frames nest; only the outermost
// counts). The uploads other threads left waiting that the device's calls
// send take one share for the whole frame, however long it lasts: at most
// kWaitingUploadsPerFrame textures, and no more once the share's time is
// spent (the first one always). Outside frames a new share starts every
// 40 ms. Other threads: no effect.
constexpr int kWaitingUploadsPerFrame = 16;
void BeginUploadsFrame();
void EndUploadsFrame();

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
// Devices record their calls only while this is on (off at start, and in the
// program); a device keeps the newest kMaxDeviceCalls at most, dropping the
// oldest half when it has that many.
constexpr size_t kMaxDeviceCalls = 1u << 16;
void RecordDeviceCalls(bool on);
bool RecordsDeviceCalls();
// Recording on for the guard's lifetime (a member of a test fixture), then
// back as it was.
class CallRecording {
 public:
  CallRecording() : FWas(RecordsDeviceCalls()) { RecordDeviceCalls(true); }
  ~CallRecording() { RecordDeviceCalls(FWas); }
  CallRecording(const CallRecording&) = delete;
  CallRecording& operator=(const CallRecording&) = delete;

 private:
  bool FWas;
};
// The device's calls recorded so far, by method name, in order.
std::vector<std::string> DeviceCalls(IDirect3DDevice9Ex* device);
// The bytes of one level of a default-pool texture as GL holds them
// (glGetTexImage, rows top first, in the format's system-memory layout); a
// volume gives its slices one after the other. UI thread only.
bool ReadTextureLevel(IDirect3DBaseTexture9* texture, UINT level, std::vector<uint8_t>& bytes);
// The bytes of a vertex buffer.
std::vector<uint8_t> VertexBufferBytes(IDirect3DVertexBuffer9* buffer);
// Runs the UI thread's pending work: deferred deletions and pending uploads.
void RunPendingWork();
// How many default-pool textures had their GL storage made so far (each
// made once, its storage cleared by the driver as it is).
unsigned TexturesMade();
// The time the device's calls may spend sending uploads other threads left
// waiting, between two presents (0: none; negative: the default); a new
// share starts now.
void SetWaitingUploadsShare(long long Microseconds);
// The GL texture name of a default-pool texture (0 until it is made).
unsigned int TextureName(IDirect3DBaseTexture9* texture);
// The bytes of a default-pool texture's uploads that wait for the UI thread.
size_t PendingUploadBytes(IDirect3DBaseTexture9* texture);
// How many textures were zeroed so far because something could read them
// before they were written whole.
unsigned ZeroFills();
// Texel bytes threads other than the UI thread copied out of system copies
// into patches waiting for it (a fill of a whole texture hands its bytes
// over instead).
unsigned long long TexelBytesCopiedForUIThread();
// How many presents so far had to move the context to their window.
unsigned DrawableSwitches();
// How many times a software renderer was made to finish its work before a
// draw, and the bytes of the textures (with their levels) the draws
// sampled since it last did: once draws sample textures past a share of
// texels (48 MiB) since then, the next one waits for the renderer first,
// so it never holds more than that share of textures deleted since.
unsigned DrawWaits();
unsigned long long DrawnSinceWait();
// The bytes of the textures deleted since the software renderer last
// finished while its work sampled them: it holds them until it finishes,
// and they stay counted on the picture blocks' account that long.
long long KeptSampledBytes();
// Has a software renderer finish its work now (on the thread drawing with
// the device), as a draw past that share does: the textures it kept are
// given back.
void FinishSoftwareRenderer();
// Whether draws take the shortcuts that give the same pixels with less work
// (on by default; off gives the earlier paths, for comparisons): a draw that
// shows a mipmapped or anisotropically filtered texture at no more than one
// texel a pixel samples its level 0 with the magnification filter directly,
// a draw that shows an anisotropically filtered texture scaled alike along
// both screen axes samples it with the isotropic filter (the same texels),
// and a draw whose fragments are all opaque (see the "opaque" program
// header line) is not blended where blending would leave it as it is.
void SetDrawShortcuts(bool on);
// How many draws so far took the isotropic filter for a stage that asked
// for anisotropic filtering (a draw counted once a stage).
unsigned IsotropicDraws();
// The front texture of a top-level window (of a child's top-level window):
// 0xAARRGGBB pixels, rows top first; false while it has none.
bool ReadWindowFront(HWND window, std::vector<uint32_t>& argb, int& width, int& height);
// The first few stored vertex constants (four floats a register).
std::vector<float> VertexConstants(IDirect3DDevice9Ex* device, UINT count);
// Whether the device is exclusive (made or reset with Windowed FALSE).
bool IsExclusiveDevice(IDirect3DDevice9Ex* device);

}  // namespace d3d::test

}  // namespace os
