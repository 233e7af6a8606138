// Draw items and the slide compositor.
//
// TDrawItem is the base of everything the compositor draws: show objects,
// slides, the scene root and the overlay layer. An item says whether it
// changed, how much blur (positive) or sharpening (negative) it wants, draws
// itself with the compositor's operations, and hears about the end of the
// frame (Deactivate) and about playback positioning (Prepare).
//
// T3DDrawer composes every frame of a show on one 3D screen: it keeps the
// current view, a stack of pixel programs, three pools of render targets,
// the cache of picture textures and the transition effecter, and routes
// items that want blur or sharpening through render-target passes: a blurred
// item is drawn into a full-size target, copied at half scale and blurred
// there by pairs of separable seven-tap passes (or mixed with the copy for
// small radii); a sharpened item or scene goes through an unsharp mask.
//
// Pictures are drawn from a texture already made for the picture (a tag of
// the image), else from the cache of tiled picture textures (TextureSource).
#pragma once

#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "foundation/runtime/SysObj.h"
#include "graphics/colour/kvColorTypes.h"
#include "graphics/geometry/kvFloatTypes.h"
#include "graphics/geometry/kvRectUtils.h"
#include "render3d/screen/Dev3DApp2.h"
#include "render3d/transitions/kvDrawFilter.h"

class T3DDrawer;
class TCriticalSection;
class TImage;
class TRenderTargetManager;
class TRenderTargetTexture;
class TCustomD3DEffecter;
class TD3DTriController;
class TGlmFilter;
class TTextureSource;
class TBoxAntialiaser;
class TYUVImage;
class T3DYUV;

class TDrawItem : public TRefObject {
  KV_CLASS(TDrawItem)
  bool Modified1 = false;  // set and cleared by subclasses
  bool Modified2 = false;  // a video object sets it when its shown frame changed
  // While the compositor renders this item as one of the two slides of a
  // slide-defined effect: that effect's slide mode; 0 otherwise.
  uint8_t SlideEffectMode = 0;

  virtual bool IsModified() { return Modified1 || Modified2; }
  // Asked up to four times per draw; the answer must not change meanwhile.
  virtual float GetBlur() { return 0.0f; }
  // Once after every outermost draw, also when drawing raised.
  virtual void Deactivate() {}
  // Called only by the compositor, with its view already applied.
  virtual void Draw(T3DDrawer* Drawer) = 0;
  // A and B: milliseconds from the slide's start.
  virtual void Prepare(T3DDrawer* /*Drawer*/, double /*A*/, double /*B*/) {}
};

// How DrawImage draws a picture.
struct TImageDrawParams {
  bool SmoothEdges = false;    // antialias the four outer edges
  bool Premultiplied = false;  // the picture's colours are premultiplied by alpha
  float Opacity = 100;         // percent
  uint8_t Filter = 2;          // 0 nearest texel, any other value linear
  TFloatRect SourceRect{};     // pixels of level 0; empty = the whole picture
  bool Tinted = false;
  TFColor TintColour{255, 255, 255};
  int32_t Level = 0;  // drawn from the level 2^Level times smaller
  float MipLodBias = 0;
  bool UseAtlas = false;  // a frame atlas of Columns × Rows cells
  int32_t Columns = 0;
  int32_t Rows = 1;
  uint32_t Extra = 1;    // handed to the tiled texture; no effect on drawing
  float GradeBlend = 0;  // t between the two lookups
  TCustomColoringTexture* GradeLut1 = nullptr;
  TCustomColoringTexture* GradeLut2 = nullptr;
  uint8_t GradeMode = 0;  // 0 none, 1 volume lookup, 2 per-channel curves
};

// The compositor's own record: callers copy it and set opacity and tint.
extern const TImageDrawParams DefaultDrawImageParams;

// How DrawVideoFrame draws a frame.
struct TVideoDrawParams {
  float Opacity = 100;
  bool SmoothEdges = false;
  uint8_t Deinterlace = 0;  // 0 none, 1 even rows' field, 2 odd rows' field
  TFloatRect SourceRect{};  // luminance pixels; not empty
  bool ChromaKey = false;
  float KeyU = 0;
  float KeyV = 0;
  float KeyTolerance = 0;
  float GradeBlend = 0;
  TCustomColoringTexture* GradeLut1 = nullptr;
  TCustomColoringTexture* GradeLut2 = nullptr;
  uint8_t GradeMode = 0;
};

// One filled quad.
struct TFillParams {
  bool SmoothLeft = false;
  bool SmoothTop = false;
  bool SmoothRight = false;
  bool SmoothBottom = false;
  uint8_t Gradient = 8;  // 8 solid
  TFColorA Colour1{0, 0, 0, 255};
  TFColorA Colour2{0, 0, 0, 255};
  float ScaleX = 1;
  float ScaleY = 1;
  float Opacity = 100;  // percent; 0 or less draws nothing
};

// The compositor's own record: no smooth edges, solid opaque black.
extern const TFillParams DefaultFillParams;

// The compositor's pixel programs, in the order of T3DDrawer::Shaders.
enum TCompositorProgram : uint8_t {
  cpUnsharp,
  cpColorGrading,
  cpColorGradeLinear,
  cpColorGradePrem,
  cpColorGradeLinearPrem,
  cpColorGradeVideo,
  cpColorGradeDeinter,
  cpColorGradeChromakey,
  cpColorGradeChromaDeinter,
  cpMotionBlur,
  cpPremul4,
  cpPremul3,
  cpGaussBlurH7,
  cpGaussBlurV7,
  cpGaussMix,
  cpProgramCount
};

// The program's name ("unsharp", ...), its operator kind and its code in the
// device's program container.
const char* CompositorProgramName(TCompositorProgram Program);
uint8_t CompositorProgramKind(TCompositorProgram Program);
TByteString CompositorProgram(TCompositorProgram Program);

// The empty rectangle the blur bounds start from.
inline constexpr TRect EmptyBounds{2147483647, 2147483647, -2147483647 - 1, -2147483647 - 1};

class T3DDrawer : public TRefObject {
  KV_CLASS(T3DDrawer)
  // Screen may be nil: such a compositor is never ready and draws nothing.
  explicit T3DDrawer(T3DScreen* Screen);

  TCriticalSection* Lock = nullptr;  // owned; held while programs are made
  T3DScreen* Screen = nullptr;       // not owned
  // Full-size targets, premultiplied with alpha; made on first use.
  TRenderTargetManager* TargetPool = nullptr;
  // The same at half the output size.
  TRenderTargetManager* HalfPool = nullptr;
  // Full-size premultiplied high-precision targets without alpha.
  TRenderTargetManager* AccumPool = nullptr;
  // The cache of picture textures per image and key; owned, nil without a
  // screen.
  TTextureSource* TextureSource = nullptr;
  TBoxAntialiaser* BoxAntialiaser = nullptr;  // owned, made on first use by the filled quads
  TViewParams View;                      // the view now applied to the screen
  TViewParams SharpenView;
  TViewParams BlurView;
  TViewParams MotionView;
  TViewParams EffectView;  // used by the effecter's render call-back
  double ScaleX = 1;       // picture scale of DrawImage
  double ScaleY = 1;
  int32_t DrawDepth = 0;  // nesting of RenderItem
  bool InBlur = false;    // an item is drawn for a blur or sharpen pass
  T3DPoint Camera;        // eye point for edge antialiasing and blur bounds
  TCustomD3DEffecter* Effecter = nullptr;  // owned, made on first use
  TDrawItem* EffectSlide = nullptr;        // drawn by the effecter's call-back
  TRenderTargetTexture* SharpenTarget = nullptr;
  TShader* Shaders[cpProgramCount] = {};  // owned
  TRect OutputRect;
  TRect BlurBounds;
  bool RenderingEffectSlides = false;
  TRenderTargetTexture* MotionFrame = nullptr;
  TRenderTargetTexture* MotionAccum = nullptr;
  std::vector<T3DYUV*> YUVImages;    // not owning
  std::vector<TShader*> ShaderStack;  // last = bound
  bool NoPresent = false;  // the outermost EndDraw leaves the frame unpresented
  uint8_t WaitForFrames = 0;  // read by the playback engine only
  // The screen's frame count once this compositor's last frame was
  // presented (drawn inside a frame of the screen's still open, a
  // window's paint: the count once that frame ends, whose owner presents
  // it); -1 before one was.
  int64_t PresentedFrame = -1;

  // Life and frame.
  void CreateShaders();
  void PrepareEffects();
  void BeginDraw();
  bool EndDraw();
  // Presents the frame this compositor last drew and presented once more,
  // without drawing it, while the screen's back buffer still holds it
  // (nothing drawn on the screen since); False, presenting nothing,
  // otherwise, and inside a frame of the screen's still open (a window's
  // paint, which may draw over the back buffer before it presents).
  virtual bool PresentAgain();
  virtual bool IsReady();
  virtual int32_t GetShaderSupportLevel();
  void FillRect(TFColorA Colour, const TRect& Rect);
  virtual void FillOutsideSlide(TFColor Colour);
  void GetSlideRect(TRect& R) const;
  // An "R8G8B8" image of the back buffer, or nil.
  Ref<TImage> GrabScreen();
  bool CopyBackBufferTo(TBitmap* Bitmap);

  // Views.
  void SetViewOffset(const TFloatPoint& P);
  void GetViewParamsForRect(TViewParams& Result, const TViewParams& Source) const;
  double GetZoom() const;
  virtual bool PushViewParams(TDrawItem* Item, const TViewParams& Params);

  // Items and programs.
  virtual bool DrawItem(TDrawItem* Item);
  bool RenderItem(TDrawItem* Item);
  // Pushes and binds Shader, or pops for nil.
  void SetPixelShader(TShader* Shader);

  // Pictures and caches.
  virtual void DrawImage(TImage* Image, const T3DPoint& Origin, const TFloatPoint& Anchor, const T3DPoint& AxisX,
                         const T3DPoint& AxisY, const TImageDrawParams& P);
  virtual void UpdateCachedTexture(TImage* Image, const TImageDrawParams& P);
  // A new image for frames of that size, owned by the caller; nil without a
  // screen. Disposing it takes it off YUVImages.
  virtual T3DYUV* CreateYUVImage(int32_t Width, int32_t Height, bool RGBA);
  // While InBlur: widens BlurBounds by the quad with these four corners.
  void AddBlurBounds(const T3DPoint (&Corners)[4]);

  // Blur and sharpen passes. Radius is in output pixels; Amount in percent.
  virtual void GaussBlurItem(TDrawItem* Item, double Radius);
  // One seven-tap pass of a blur over the area BlurBounds of GaussBlurItem:
  // Source (a half-size target) into Destination, or for nil back to the
  // screen at double size where the item was. Strength 0 copies, 1 blurs.
  virtual void BlurPass(TRenderTargetTexture* Source, TRenderTargetTexture* Destination, int32_t Step,
                        bool Vertical, double Strength);
  // The soft blur of small radii: Full's area BlurBounds mixed with its
  // half-size copy at Q in Half, Alpha of the copy.
  virtual void GaussMix(TRenderTargetTexture* Full, TRenderTargetTexture* Half, const TPoint& Q, double Alpha);
  virtual void BeginSharpenPass();
  virtual void EndSharpenPass(float Amount);
  // Motion blur: between Begin and End the caller draws N sub-frames and
  // after each calls DrawMotionBlur (1/w, 1), after the last (1/w, w/N);
  // the frame shows their mean. The sums are kept in high precision.
  virtual void BeginMotionBlurFrame();
  virtual void DrawMotionBlur(double A, double B);
  virtual void EndMotionBlurFrame();
  // Layers: BeginLayer makes a cleared pool target the render target (nil
  // when nothing can be drawn) and EndLayer pops it; DrawLayer draws it back
  // with Alpha at Position and takes the caller's reference back.
  virtual TRenderTargetTexture* BeginLayer();
  virtual void EndLayer();
  virtual void DrawLayer(TRenderTargetTexture* Layer, uint8_t Alpha, const TPoint& Position);
  // Content (over Tile repeated, when given) where Mask is bright, at
  // Opacity percent; nothing without pixel programs.
  virtual void DrawViewPortLayers(TDrawItem* Mask, TDrawItem* Content, TImage* Tile, double Opacity);
  // Transitions. DrawTransition draws the outgoing slide, the incoming one
  // and the transition between them at Transition's time; SlideSize is the
  // incoming slide's size in its own units.
  virtual void DrawTransition(TDrawItem* Outgoing, TDrawItem* Incoming, TGlmFilter* Transition,
                              const TViewParams& AView, const TFloatPoint& SlideSize);
  // Draws Transition between Outgoing and Incoming once, at the middle of
  // its time, in a frame that is not presented: what its kind first asks
  // of the device (the effecter's slide targets, the draws' states, whose
  // code the software rasteriser builds on their first use) is made ahead,
  // not in the transition's first frame. The record keeps the filter made
  // for AView; its time and the picture scale are put back. Answers
  // whether the frame was drawn; a failing one leaves the work to the
  // transition.
  bool WarmUpTransition(TDrawItem* Outgoing, TDrawItem* Incoming, TGlmFilter* Transition, const TViewParams& AView,
                        const TFloatPoint& SlideSize);
  // Renders Item into the effecter's slide target 0 (under AView moved to
  // the target's origin) and answers the effecter's controller.
  TD3DTriController* RenderSlideForEffect(TDrawItem* Item, bool ExtendEdges, const TViewParams& AView);
  // AView showing the pixels of its ViewRect one to one, centred in its
  // viewport: where the filters draw.
  void GetCenteredEffectView(TViewParams& Result, const TViewParams& AView) const;
  // The effecter's render call-back: EffectSlide under EffectView.
  void RenderEffectSlide(const TRect& Clip);
  // Video frames: Frame (a T3DYUV) on the plane through Origin spanned by
  // AxisX and AxisY (one luminance pixel per axis vector), its point Anchor
  // at Origin.
  virtual void DrawVideoFrame(TYUVImage* Frame, const T3DPoint& Origin, const TFloatPoint& Anchor,
                              const T3DPoint& AxisX, const T3DPoint& AxisY, const TVideoDrawParams& P);
  // Filled quads and borders. The quad's point Anchor (in units of the
  // unscaled axes) lies at Origin; it spans AxisX × P.ScaleX and
  // AxisY × P.ScaleY. Gradients other than 0..8 fail an assertion.
  virtual void DrawQuadAntialiased(const T3DPoint& Origin, const TFloatPoint& Anchor, const T3DPoint& AxisX,
                                   const T3DPoint& AxisY, const TFillParams& P);
  virtual void FillParallelogram(const TFloatPoint& A, const TFloatPoint& B, const TFloatPoint& C, TFColorA Colour);
  // The frame of a Size.x × Size.y rectangle on Plane (origin, first and
  // second axis): sides Width.x wide, top and bottom Width.y high.
  virtual void DrawBorder(const T3DPoint (&Plane)[3], const TFloatPoint& Anchor, const TFloatPoint& Width,
                          const TFloatPoint& Size, TFColorA Colour, float Opacity, bool Smooth);

 protected:
  void Dispose() override;

 private:
  bool FLoggedMissingLut = false;
  void YUVImageDestroyed(T3DYUV* Image);
};

// The item the compositor makes for one step of a transition: it runs the
// filter with the effecter's controller (neither is owned).
class TEffectItem : public TDrawItem {
  KV_CLASS(TEffectItem)
  TDrawFilter* Filter = nullptr;
  TD3DTriController* Controller = nullptr;
  // The filter decides what a time outside its duration draws.
  void Draw(T3DDrawer* Drawer) override;
};

// The filter of a transition defined by a slide of the show: the compositor
// renders both slides into the effecter's two slide targets and draws
// EffectItem, the effect's own slide, over the viewport.
class TSlideEffFilter : public TDrawFilter {
  KV_CLASS(TSlideEffFilter)
  uint8_t SlideMode = 0;  // both slides' SlideEffectMode while they render
  Ref<TDrawItem> EffectItem;

  // Makes the effecter's two slide targets available to EffectItem.
  virtual void BindTargets(TCustomD3DEffecter* Effecter) = 0;
  virtual void UnbindTargets() = 0;
  // Called by the slide owning the transition when it makes its device
  // resources.
  virtual void CreateDeviceResources(T3DDrawer* Drawer) = 0;
  virtual void SetProgress(float Progress) = 0;  // 0..1
  virtual void SetSlides(TDrawItem* Outgoing, TDrawItem* Incoming) = 0;
};

// The largest size of Size's aspect inside Box.
TPoint FitSizeInto(const TPoint& Size, const TPoint& Box);
// The same, never larger than Size.
TPoint FitSizeNoEnlarge(const TPoint& Size, const TPoint& Box);
