// The process's way to its one 3D engine, the graphics vendor of the first
// adapter, and the small routines of the 3D screen: the texture-size rule,
// the 2×2 reduction behind mip levels, the camera's perspective routines,
// the identity matrix and the monitor chosen for full-screen output.
#pragma once

#include <atomic>
#include <cstdint>

#include "foundation/threads/SysLock.h"
#include "graphics/bitmaps/SysBitmap.h"
#include "graphics/geometry/kvFloatTypes.h"
#include "platform/window/osWindow.h"
#include "render3d/core/Dev3DCore.h"

#include <vector>

// The process engine; nil until first made.
extern T3DEngine* Engine3D;
// Serialises the first creation of the engine. Lock order: after the show
// engine's lock, before DeviceLock (see there).
extern TSysLock EngineLock3D;
// tan(π/6): the depth scale of the screen's camera.
extern double CameraScale;

// The engine, made through Create3DEngineHook on first use (under
// EngineLock3D); a nil result is not remembered. Any thread.
T3DEngine* Get3DEngine();
// 0 Intel, 1 NVIDIA, 2 AMD, 3 any other vendor (and no engine).
uint8_t GetGpuVendorKind();

// A 4×4 matrix of singles in row order.
void SetIdentityMatrix(float (&M)[16]);
// max(the next power of two, 32) with InvSize its inverse; 0 (and InvSize
// 0) for Size 0.
int32_t TextureSizeFor(int32_t Size, double& InvSize);
// Dest becomes a reduced copy of Source ("A8R8G8B8" or "A8r8g8b8", one
// format for both): averages of 2×2 blocks when Dest is exactly half,
// otherwise the bilinear rescale.
void HalveBitmap(TSysBitmap* Source, TSysBitmap* Dest);
// Whether P (its depth divided by CameraScale) lies behind the frame.
bool IsPointBehindCamera(const TPlaneTransform3& Frame, const T3DPoint& P);

// A plane through Origin spanned by AxisU and AxisV.
struct T3DPlane {
  T3DPoint Origin;
  T3DPoint AxisU;
  T3DPoint AxisV;
};
// Where the line from Camera through the screen point (S, 0) meets the
// plane whose z coordinates are scaled by Scale. Camera.Z must not be 0.
void ScreenPointToPlane(T3DPoint& R, const TFloatPoint& S, const T3DPlane& Plane, const T3DPoint& Camera,
                        double Scale);
// Where the line from Camera through P (its depth scaled) meets z = 0.
TFloatPoint ProjectPointToScreenPlane(const T3DPoint& P, const T3DPoint& Camera, double Scale);
// The bounds of the monitor of the screen list that shows most of Rect (the
// first on a tie); the first monitor's when none does.
void GetBestMonitorRect(os::RECT& R, const os::RECT& Rect);

// Start-up of the module: EngineLock3D and CameraScale.
void InitDev3DApp2();

// ---------------------------------------------------------------------------
// The 3D screen: one draw device's drawing surface, its listeners, the
// resources made on it and its triangle batch.

class T3DScreen;
class TCustomTexture;

// A listener on a screen's chain; event 1 tells that the screen released
// its renderer (Param nil).
class TScreenEvent : public TRefObject {
  KV_CLASS(TScreenEvent)
  using TScreenEventProc = TMethod<void(T3DScreen*, int32_t, void*)>;
  // Becomes the head of Screen's chain.
  explicit TScreenEvent(T3DScreen* Screen);

  T3DScreen* Screen = nullptr;  // nil once off the chain
  TScreenEvent* NextEvent = nullptr;
  TScreenEventProc OnScreenEvent;

  virtual void HandleEvent(int32_t EventId, void* Param);

 protected:
  // Leaves the chain when still on one.
  void Dispose() override;
};

// Calls every listener from First on, newest first; stops at nil or at a
// listener without a screen.
void DispatchScreenEvent(TScreenEvent* First, int32_t EventId, void* Param);

struct TViewParams {
  TRect Viewport;
  TFloatRect ViewRect;
  TFloatPoint ViewSize;
  TFloatPoint ViewOrigin;
  double CameraX = 0;
  double CameraY = 0;
};

// One entry of a screen's render-target stack.
class TRenderTargetWrapper : public TRefObject {
  KV_CLASS(TRenderTargetWrapper)
  TPoint Origin;
  Ref<T3DSurface> Surface;
};

// Lives in the draw device's attachments and tells the screen when the
// device is disposed.
class TDeviceKilledMessenger : public TRefObject {
  KV_CLASS(TDeviceKilledMessenger)
  explicit TDeviceKilledMessenger(T3DScreen* Screen) : Screen(Screen) {}
  T3DScreen* Screen = nullptr;

 protected:
  void Dispose() override;

};

class TShader;
class TVertexBuffer;
class TCriticalSection;

// A rectangle on a plane with its feathering ring: 4 × 4 points, index
// 4 × row + column, row 0 along the rectangle's top and column 0 along its
// left side. Points 5, 6, 9, 10 are the rectangle's corners; the others lie
// one screen pixel further out. Texture points are in picture pixels.
struct TEdgeGrid {
  T3DPoint Points[16];
  TFloatPoint TexPoints[16];
};

// Edge sets of the feathering ring.
inline constexpr uint8_t EdgeLeft = 1;
inline constexpr uint8_t EdgeTop = 2;
inline constexpr uint8_t EdgeRight = 4;
inline constexpr uint8_t EdgeBottom = 8;

// True when A or B is shorter than 0.1 or the two are nearly parallel
// (squared cosine above 0.99).
bool IsDegenerateCorner(const TFloatPoint& A, const TFloatPoint& B);

// The device lock held around a renderer's use off the UI thread (a worker
// making a texture) and around the UI thread putting a screen's renderer in
// or letting it go: a worker never finds the renderer it uses gone half-way.
// Recursive. Any thread.
class TRendererGuard {
 public:
  TRendererGuard();
  ~TRendererGuard();
  TRendererGuard(const TRendererGuard&) = delete;
  TRendererGuard& operator=(const TRendererGuard&) = delete;
};

class T3DScreen : public TRefObject {
  KV_CLASS(T3DScreen)
  // Makes the batch and takes PresentInterval from the refresh rate.
  T3DScreen();

  Ref<T3DRenderer> Renderer;
  TDrawDevice* DrawDevice = nullptr;
  TRect DeviceRect;
  double InvViewportWidth = 0;
  double InvViewportHeight = 0;
  bool Exclusive = false;
  int32_t Adapter = 0;
  uint32_t DeviceWindow = 0;
  TPoint TargetOrigin;
  TVertexBuffer* VertexBuffer = nullptr;  // owned
  std::vector<Ref<TRenderTargetWrapper>> TargetStack;
  std::vector<TRefObject*> Resources;  // not owned
  TDeviceKilledMessenger* Messenger = nullptr;
  TRect Viewport;
  TFloatRect ViewRect;
  TFloatPoint ViewSize;
  TFloatPoint ViewOrigin;
  double PerspectiveCenterX = 0;
  double PerspectiveCenterY = 0;
  double ScaleX = 1;
  double ScaleY = 1;
  double InvScaleX = 1;
  double InvScaleY = 1;
  double CameraX = 0;
  double CameraY = 0;
  bool WasReady = false;
  TScreenEvent* Events = nullptr;
  int32_t DrawNesting = 0;
  uint32_t PresentInterval = 15;
  uint32_t LastPresent = 0;
  // Presents made, and when the last one ended (GetTickMs): a frame's cost
  // counts its present, which may come after its drawing (a window's paint
  // presents what was drawn) and is where a software rasteriser does the
  // frame's work.
  int64_t Presents = 0;
  int64_t PresentEndMs = 0;
  TShader* CompositingShaders[7] = {};  // owned
  // The program of a slot (1-7), made on first use.
  TShader* CompositingShader(int32_t Slot);
  int32_t FrameCount = 0;
  // Guards Resources: resources may be freed on a worker thread when their
  // last owner lets go there. Recursive; owned. Lock order: the show
  // engine's lock, then DeviceLock, then ResourcesLock (kvLockOrder.h,
  // checked in debug builds): releasing or making a resource's device object
  // takes DeviceLock, so a walk of Resources that does either holds
  // DeviceLock first (TRendererGuard).
  TCriticalSection* ResourcesLock = nullptr;

  // Adds and removes a resource under ResourcesLock.
  void RegisterResource(TRefObject* Resource);
  void UnregisterResource(TRefObject* Resource);

  // The grid of Rect (picture pixels) on Plane, where a picture point (x, y)
  // lies at Plane.Origin + AxisU·(x − Origin2D.x) + AxisV·(y − Origin2D.y),
  // with one-pixel ring strips outside the edges in Edges as seen from
  // Camera. Nearly parallel or degenerate projected edges feather nothing.
  void BuildEdgeGrid(TEdgeGrid& Grid, const TPlaneTransform3& Plane, const TFloatPoint& Origin2D,
                     const T3DPoint& Camera, const TFloatRect& Rect, uint8_t Edges);
  // Draws the grid with Count textures (0, 1, or 3: a picture and two half
  // planes); C0..C3 (0xAARRGGBB) are the top-left, top-right, bottom-left and
  // bottom-right colours, the ring fading to alpha 0.
  void DrawEdgeGrid(TCustomTexture* const* Textures, int32_t Count, const TEdgeGrid& Grid, uint32_t C0, uint32_t C1,
                    uint32_t C2, uint32_t C3, uint8_t Edges);
  // A rectangle on a plane: corners from Rects[0], texture points of texture
  // i from Rects[i]; C0..C3 are the left-bottom, left-top, right-bottom and
  // right-top colours.
  void DrawPlaneRect(TCustomTexture* const* Textures, int32_t Count, const T3DPoint& Origin,
                     const TFloatPoint& Origin2D, const T3DPoint& AxisU, const T3DPoint& AxisV,
                     const TFloatRect* Rects, uint32_t C0, uint32_t C1, uint32_t C2, uint32_t C3);
  // SrcRect of Texture (which must be given) in white at its Opacity;
  // nothing at Opacity 0.
  void DrawTexturePlane(TCustomTexture* Texture, const T3DPoint& Origin, const TFloatPoint& Origin2D,
                        const T3DPoint& AxisU, const T3DPoint& AxisV, const TFloatRect& SrcRect);

  // Binds the screen to Device (not nil: assertion "DrawDevice=nil").
  void SetDrawDevice(TDrawDevice* Device);
  // Makes the renderer for the stored device and rectangle.
  void CreateRenderer();
  void BeginDraw();
  bool EndDraw(bool DoPresent);
  bool Present(const TRect& Rect);
  // Under the device lock (TRendererGuard).
  bool IsReady() const;
  void GetViewParams(TViewParams& P) const;
  void SetViewParams(const TViewParams& P);
  // Pushes the texture's level 0 at (X, Y), or pops for nil.
  void SetRenderTarget(T3DTexture* Texture, int32_t X, int32_t Y);
  void GetOutputRect(TRect& R);
  // Colours are 0xAARRGGBB.
  void Clear(uint32_t Colour, bool WithDepth);
  void FillRect(uint32_t Colour, const TRect& Rect);
  void DrawQuad(const T3DPoint& P0, const T3DPoint& P1, const T3DPoint& P2, const T3DPoint& P3, uint32_t C0,
                uint32_t C1, uint32_t C2, uint32_t C3);
  // The cached compositing program of Mode for the first texture's
  // premultiplied flag; nil for modes other than 1, 5, 6, 7.
  TShader* GetCompositingShader(int32_t Mode, T3DTexture* const* Textures, int32_t Count);
  // Makes every compositing program not made yet, so that no draw (the
  // first frame of a transition among them) waits for one to be built.
  void CreateCompositingShaders();
  // Releases the device object of every registered resource (that of a
  // texture another thread uses as that use ends).
  void ReleaseResources();
  // The renderer's lost notification: frees it (under the device lock) and
  // sends event 1.
  void ReleaseRenderer();
  // The draw device is gone.
  void DeviceGone();

 protected:
  void Dispose() override;

 private:
  void WantedRect(TDrawDevice* Device, TRect& R) const;
  void DropRenderer();
};

// A texture on a screen, made and filled again on demand.
class TCustomTexture : public TRefObject {
  KV_CLASS(TCustomTexture)
  // Screen must be given; registers with it.
  explicit TCustomTexture(T3DScreen* Screen);

  T3DScreen* Screen = nullptr;
  Ref<T3DTexture> Texture;
  uint8_t Kind = 0;
  TPoint Size;
  TPoint TextureSize;
  double ScaleU = 0;
  double ScaleV = 0;
  bool Mipmapping = false;
  double MipLodBias = 0;
  bool MipsRequested = false;
  bool Premultiplied = false;
  bool Filled = false;
  bool PointSampling = false;
  uint8_t Opacity = 255;
  // Threads other than the UI thread inside GetTexture or Commit, and
  // writers holding a video plane locked: counted up under the device lock,
  // under which the UI thread's eviction for a render target leaves such a
  // texture alone, and the screen's release of its resources (or the device
  // store's) releases it only as the last such use ends.
  std::atomic<int32_t> OffThreadUses{0};
  // Counts a use in OffThreadUses, under the device lock, and ends it (then
  // releasing the device texture when a release waited for the use).
  void BeginUse();
  void EndUse();
  // Under the device lock: releases the device texture now, or, while
  // another thread uses it, as the last use ends.
  void ReleaseWhenUnused();

  // Makes and fills the texture when it has none. Any thread. A render
  // target the device has no memory for is made on the UI thread by
  // releasing picture textures, the newer halves first, that no other
  // thread is making; off the UI thread it stays unmade (nil).
  virtual T3DTexture* GetTexture();
  virtual void SetSize(const TPoint& ASize);
  // Copies the picture into Bitmap (level 0, the picture's size; an
  // "A8r8g8b8" view when Premultiplied).
  virtual void FillBitmap(TSysBitmap* Bitmap) = 0;
  virtual void UpdateTexture();
  virtual void ReleaseTexture();
  virtual void Commit();
  void SetMipmapping(bool Value);
  void SetPremultiplied(bool Value);
  void SetKind(uint8_t AKind);
  // Set SetIndex of Vertex := (U × ScaleU, V × ScaleV), U and V in picture pixels.
  void MapCoord(TVertexParams& Vertex, double U, double V, int32_t SetIndex) const;
  // Locks Rect (clipped to the level) of a level for writing; its rows are
  // the level's rows from the top. False without a texture or for an empty
  // rectangle.
  bool LockLevel(const TRect& Rect, Ref<TBitmap>& Bitmap, int32_t Level);

 protected:
  void Dispose() override;

 private:
  std::atomic<bool> ReleaseAfterUse{false};  // a release waits for the uses to end
};

// Counts the calling thread's use of a texture (BeginUse .. EndUse) while
// it lives, on threads other than the UI thread; nothing on the UI thread,
// which alone evicts and releases.
class TOffThreadTextureUse {
 public:
  explicit TOffThreadTextureUse(TCustomTexture* Texture);
  ~TOffThreadTextureUse();
  TOffThreadTextureUse(const TOffThreadTextureUse&) = delete;
  TOffThreadTextureUse& operator=(const TOffThreadTextureUse&) = delete;

 private:
  TCustomTexture* FTexture;
};

// A lookup texture a subclass makes on demand.
class TCustomColoringTexture : public TRefObject {
  KV_CLASS(TCustomColoringTexture)
  explicit TCustomColoringTexture(T3DScreen* Screen);
  T3DScreen* Screen = nullptr;
  Ref<T3DTexture> Texture;
  virtual T3DTexture* GetTexture() = 0;
  void ReleaseTexture();

 protected:
  void Dispose() override;
};

// A pixel program kept as code, made on the device while the screen is ready.
class TShader : public TRefObject {
  KV_CLASS(TShader)
  TShader(T3DScreen* Screen, const TByteString& Code, uint8_t Kind);
  T3DScreen* Screen = nullptr;
  TByteString Code;
  Ref<TDrawOperator> Shader;
  uint8_t Kind = 0;
  void ReleaseShader();
  // Frees the device program and asks the renderer for a new one.
  void MakeShader();

 protected:
  void Dispose() override;
};

// The premultiplied view of a locked level.
class TSysBitmapPrem : public TSysBitmap {
  KV_BITMAP_CLASS(TSysBitmapPrem, TSysBitmap)
  static Ref<TSysBitmapPrem> Create(TSysBitmap* Source);
};

// A batch of triangles drawn with one call.
class TVertexBuffer : public TRefObject {
  KV_CLASS(TVertexBuffer)
  explicit TVertexBuffer(T3DScreen* Screen);

  T3DScreen* Screen = nullptr;
  Ref<T3DVertexList> List;
  int32_t Capacity = 0;
  int32_t Limit = 0;
  int32_t Count = 0;
  std::vector<TCustomTexture*> Textures;
  int32_t TextureCount = 0;
  std::vector<TVertexParams> Vertices;
  bool Modulate = false;

  void ReleaseList();
  void Reset(int32_t ALimit, int32_t TexCoordSets);
  void Begin(TCustomTexture* const* ATextures, int32_t ArrayLength, int32_t ACount);
  // UV arrays hold one (u, v) pair per texture; UVLength is their length.
  void AddTriangle(const T3DPoint& P0, const T3DPoint& P1, const T3DPoint& P2, const TFloatPoint* UV0,
                   const TFloatPoint* UV1, const TFloatPoint* UV2, int32_t UVLength, uint32_t C0, uint32_t C1,
                   uint32_t C2, int32_t N);
  void Flush();

 protected:
  void Dispose() override;
};

// The compositing programs of the screen, slots 1 to 7, in the device's
// program container.
TByteString CompositingProgram(int32_t Slot);
