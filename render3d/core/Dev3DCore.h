// The platform-neutral 3D device layer every drawing part is written
// against: the process engine (T3DEngine), draw devices (a window or an
// offscreen area), renderers (one per draw device and user) and the device
// objects a renderer makes (textures, surfaces, vertex lists, device
// programs); the vertex record, the adapter-mode and renderer-request
// records, the result classes of device calls, and the two process hooks.
//
// Everything here is abstract; the Direct3D 9Ex module (render3d/d3d9)
// implements it and replaces the hooks when it starts.
#pragma once

#include <cstdint>
#include <typeinfo>
#include <vector>

#include "foundation/runtime/SysObj.h"
#include "foundation/runtime/kvTypes.h"
#include "graphics/geometry/kvFloatTypes.h"
#include "graphics/geometry/kvRectUtils.h"
#include "graphics/pictures/kvPictureBudget.h"
#include "platform/window/osWindow.h"

class TBitmap;
class TPixelFormat;

// The class of the outcome of one device call.
enum TDxResult : uint8_t { drOk = 0, drNotSupported = 1, drOutOfVideoMemory = 2, drFailed = 3 };

enum TRendererState : uint8_t { rsReady = 0, rsPending = 1, rsLost = 2 };

// The current display mode of an adapter.
struct TAdapterMode {
  TRect MonitorRect;  // the adapter's monitor in desktop coordinates
  uint32_t RefreshRate = 0;
  uint32_t Format = 0;  // the platform's pixel-format code of the desktop
};

// What a renderer is made for.
struct TRendererRequest {
  TAdapterMode Mode;
  uint32_t Adapter = 0;
};

// One vertex as the drawing code fills it; a vertex list copies only the
// parts its format holds.
struct TVertexParams {
  T3DPoint Position;
  TFloatPoint TexCoords[8];
  uint32_t Diffuse = 0;  // alpha in the high byte, then red, green, blue
  uint32_t Specular = 0;
  T3DPoint Normal;
};

class T3DRenderer;

using TDevice3DNotify = TMethod<void(TObject*)>;
using TSimple3DNotify = TMethod<void()>;

// A window or an offscreen area that can be drawn on.
class TDrawDevice : public TRefObject {
  KV_CLASS(TDrawDevice)
  explicit TDrawDevice(os::HWND Handle) : Handle(Handle) {}

  // The renderers bound to this device (not owned).
  std::vector<T3DRenderer*> Renderers;
  // The device asks for exclusive full screen on its monitor.
  bool Exclusive = false;
  // The output area in the coordinates of the device's window.
  TRect Bounds;
  // Where the output area lies in the caller's coordinate space.
  TPoint Origin;
  os::HWND Handle = nullptr;
  // Called on every paint request of the hosting window, and once right
  // after the engine made a renderer for the device.
  TDevice3DNotify OnPaint;

  // Stores the three and tells every renderer, unless nothing changed (equal
  // rectangles, or both empty, with the same origin and flag).
  virtual void SetBounds(const TRect& Rect, const TPoint& AOrigin, bool AExclusive);
  // True in the base and in every draw device of the system.
  virtual bool IsReady();
  // (Origin, Origin + the size of Bounds).
  TRect GetOutputRect() const;

  // Attachments: objects other parts hang on the device, at most one of
  // each class, owned by the device. AddAttachment takes over the caller's
  // reference; another of the same class is an assertion failure.
  void AddAttachment(TRefObject* Attachment);
  // Takes the object off the list without freeing it: the caller frees it.
  void RemoveAttachment(TRefObject* Attachment);
  template <class T>
  T* FindAttachment() const {
    for (TRefObject* a : FAttachments)
      if (auto* t = dynamic_cast<T*>(a)) return t;
    return nullptr;
  }
  int32_t AttachmentCount() const { return int32_t(FAttachments.size()); }

 protected:
  // Frees every attachment; the renderers stay alive with DrawDevice nil.
  void Dispose() override;

 private:
  std::vector<TRefObject*> FAttachments;
};

// A draw device that owns its own window and can be resized.
class TRendererDevice : public TDrawDevice {
  KV_CLASS(TRendererDevice)
  using TDrawDevice::TDrawDevice;
  // Gives the window that size; Bounds (0, 0, Width, Height), Origin (0, 0),
  // Exclusive False.
  virtual void SetSize(int32_t Width, int32_t Height) = 0;
};

class T3DTexture;
class T3DSurface;
class T3DVertexList;
class TDrawOperator;

// The process-wide engine: knows the adapters and makes renderers.
class T3DEngine : public TRefObject {
  KV_CLASS(T3DEngine)
  TDxResult LastResult = drOk;

  // A new renderer device of that size on a hidden window, owned by the
  // caller.
  virtual Ref<TRendererDevice> AllocOffscreenDevice(int32_t Width, int32_t Height) = 0;
  // The adapter whose monitor overlaps Rect most (0 when none does).
  virtual uint32_t GetAdapterForRect(const TRect& Rect) = 0;
  // A capability by case-insensitive name; 0 outside the table or on failure.
  virtual uint32_t GetCaps(const String& Name, uint32_t Adapter) = 0;
  virtual String GetCapsString(const String& Name, uint32_t Adapter) = 0;
  virtual bool GetDisplayMode(TAdapterMode& Mode, uint32_t Adapter) = 0;
  // A new renderer for the device, owned by the caller, or nil; it may come
  // back pending when the work waits for the main thread.
  virtual Ref<T3DRenderer> CreateRenderer(TDrawDevice* Device, const TRendererRequest& Request) = 0;
  // Whether the devices can be used now; True in the base.
  virtual bool CheckDeviceState();
  // 0 no pixel shaders, 1 reduced, 2 full.
  virtual int32_t GetShaderSupportLevel(uint32_t Adapter) = 0;
  virtual bool SupportsLuminanceTextures(uint32_t Adapter) = 0;
};

// A pair of 32-bit sizes (width, height).
struct TTextureSize {
  int32_t Width = 0;
  int32_t Height = 0;
};

// One renderer per draw device and user.
class T3DRenderer : public TRefObject {
  KV_CLASS(T3DRenderer)
  // Keeps Device and adds itself to its Renderers.
  explicit T3DRenderer(TDrawDevice* Device);

  TDrawDevice* DrawDevice = nullptr;  // nil once that device was disposed
  TRendererState State = rsReady;
  TDxResult LastResult = drOk;
  // Called when the device went away or its creation failed.
  TSimple3DNotify OnLost;

  // True when the back buffer does not keep the last frame after Present.
  virtual bool IsBackBufferVolatile();
  virtual void SetBounds() = 0;
  virtual bool BeginScene() = 0;
  virtual bool EndScene() = 0;
  virtual bool Present(const TRect* SourceRect, intptr_t SourceData, const TRect* DestRect, intptr_t DestData,
                       uint32_t Flags) = 0;
  virtual bool Clear(const TRect* Rects, int32_t Count, uint32_t Color, float Z, uint32_t Flags) = 0;
  virtual bool ResetStates() = 0;
  virtual bool SetRenderTarget(T3DSurface* Surface) = 0;
  virtual T3DSurface* GetRenderTarget() = 0;
  virtual bool GetBackBuffer(Ref<T3DSurface>& Surface) = 0;
  virtual bool SetViewport(const TRect& Rect, float MinZ, float MaxZ) = 0;
  virtual bool Draw(T3DTexture* const* Textures, int32_t Count, T3DVertexList* VertexList, TDrawOperator* Operator) = 0;
  virtual bool SetTexture(int32_t Stage, T3DTexture* Texture) = 0;
  virtual Ref<T3DTexture> CreateTexture(uint8_t Kind, const TTextureSize& ContentSize, const TTextureSize& TextureSize,
                                        bool Mipmaps) = 0;
  virtual Ref<T3DTexture> CreateVolumeTexture(int32_t Width, int32_t Height, int32_t Depth) = 0;
  // Flags bit 1 diffuse colour, bit 2 normal, bit 4 specular colour.
  virtual Ref<T3DVertexList> CreateVertexList(int32_t Count, uint32_t Flags, int32_t TexCoordSets) = 0;
  virtual bool StretchRect(T3DSurface* Source, T3DSurface* Dest, const TRect* SourceRects, const TRect* DestRects,
                           int32_t Count) = 0;
  // Kind 0 world, 1 view, 2 projection; sixteen singles, row by row.
  virtual bool SetTransform(int32_t Kind, const float* Matrix) = 0;
  virtual bool SetNoCulling(bool NoCulling) = 0;
  virtual TFloatPoint GetTexelOffset() = 0;
  virtual Ref<TDrawOperator> CreatePixelShader(const TByteString& Code, uint8_t Kind) = 0;
  virtual bool SetPixelShader(TDrawOperator* Shader) = 0;
  virtual bool SetShaderConstants(int32_t StartRegister, const float* Values, int32_t Vector4Count,
                                  bool VertexShader) = 0;

 protected:
  // Leaves the device's Renderers when it is still bound.
  void Dispose() override;
};

class T3DTexture : public TRefObject {
  KV_CLASS(T3DTexture)
  uint8_t Kind = 0;
  TDxResult LastResult = drOk;
  uint8_t LostMark = 0;
  bool Premultiplied = false;
  TSimple3DNotify OnRelease;  // called when the device store drops the texture
  // Noted by Update when the picture budget refused the copy of the texels
  // it was to send (at the budget's generation read before): the texture's
  // maker fills it again whole once memory came back.
  TPictureRefusal CopyRefusal;

  virtual T3DSurface* GetSurface(int32_t Level) = 0;
  // Sends what was written through the surfaces' locks: False when it was
  // not sent for want of memory (the picture budget refused the copy that
  // waits for the UI thread; CopyRefusal); the texture is then to be filled
  // again whole.
  virtual bool Update() = 0;
  // Whether texels another thread sent wait for the UI thread to reach the
  // device copy (it gets them when bound, or sooner). Any thread.
  virtual bool TexelsWaiting() { return false; }
  // Sends them now (UI thread): False when none waited.
  virtual bool SendWaitingTexels() { return false; }
  virtual int32_t GetLevelCount() = 0;
  // Address modes: 0 wrap, 1 clamp, 2 mirror. Filters: 0 point, 1 linear.
  virtual void SetAddressMode(uint8_t U, uint8_t V) = 0;
  virtual void GetAddressMode(uint8_t& U, uint8_t& V) = 0;
  virtual void SetFilter(uint8_t Filter) = 0;
  virtual void GetFilter(uint8_t& Filter) = 0;
  virtual void SetMipmapping(bool Enabled) = 0;
  virtual void SetMipLodBias(float Bias) = 0;
};

class T3DSurface : public TRefObject {
  KV_CLASS(T3DSurface)
  TDxResult LastResult = drOk;
  uint8_t LostMark = 0;

  virtual bool CopyTo(TBitmap* Bitmap) = 0;
  virtual TTextureSize GetSize() = 0;
  virtual TPixelFormat* GetPixelFormat() = 0;
  virtual Ref<TBitmap> Lock(const TRect* Rect, bool ReadOnly) = 0;
  virtual bool Unlock(Ref<TBitmap>& Bitmap) = 0;
};

class TVolumeSurface : public T3DSurface {
  KV_CLASS(TVolumeSurface)
  // A box of one level as a bitmap whose rows run through the slices.
  virtual Ref<TBitmap> LockBox(int32_t Level, bool ReadOnly) = 0;
  virtual bool UnlockBox(Ref<TBitmap>& Bitmap) = 0;
};

class T3DVertexList : public TRefObject {
  KV_CLASS(T3DVertexList)
  TDxResult LastResult = drOk;
  uint8_t LostMark = 0;
  TSimple3DNotify OnRelease;

  // PrimitiveType: 0 point list, 1 line list, 2 line strip, 3 triangle
  // list, 4 triangle strip, 5 triangle fan.
  virtual bool SetDrawRange(int32_t StartVertex, int32_t PrimitiveCount, uint8_t PrimitiveType) = 0;
  // Copies Vertices[First .. First + Count - 1] into the list from Start on.
  virtual bool Upload(int32_t Start, const TVertexParams* Vertices, int32_t First, int32_t Count) = 0;
};

// A device program (the pixel-shader base).
class TDrawOperator : public TRefObject {
  KV_CLASS(TDrawOperator)
  TDrawOperator(uint8_t Kind, const TByteString& Code) : Kind(Kind), Code(Code) {}
  static Ref<TDrawOperator> Create(uint8_t Kind, const TByteString& Code) { return New<TDrawOperator>(Kind, Code); }

  // The blend set-up of Draw: 0 and 1 normal, 2 separate alpha
  // accumulation, higher values no extra blend states.
  uint8_t Kind = 0;
  // 1 bind textures and their states; 2 colour is texture times current
  // colour; 4 alpha likewise; 8 lighting on.
  uint8_t DrawFlags = 0;
  // The program as the device takes it: a 32-bit byte count, then the bytes.
  TByteString Code;
  bool DeviceMade = false;
};

// Whether 3D hardware drawing can be used.
using TCheck3DHardwareProc = bool (*)();
// The process engine factory: an engine (the caller's reference) or nil.
using TCreate3DEngineProc = Ref<T3DEngine> (*)();

extern TCheck3DHardwareProc Check3DHardwareHook;
extern TCreate3DEngineProc Create3DEngineHook;

// Answers False: the hook until the Direct3D module replaces it.
bool HardwareCheckStub();

// Start-up of the module: Check3DHardwareHook := HardwareCheckStub.
void InitDev3DCore();
