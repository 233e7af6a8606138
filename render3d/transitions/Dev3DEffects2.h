// The transition effecter and the transition family factory.
//
// The effecter gives the transition filters something to draw with: it owns
// the render targets the compositor renders the outgoing and incoming slides
// into, extends a slide's edges inside its target, owns the two vertex
// batches the tiles draw into and the one-cell tile controller whose tile
// turns the filters' triangles into device triangles textured with slide
// target 0. The factory turns a slide's effect descriptor into a draw filter
// set up for the slide rectangle.
#pragma once

#include <cstdint>

#include "foundation/runtime/SysObj.h"
#include "graphics/geometry/kvRectUtils.h"
#include "render3d/screen/Dev3DRTPool.h"
#include "render3d/transitions/kvDrawFilter.h"
#include "render3d/transitions/kvGlmTypes2.h"
#include "render3d/transitions/kvTriController.h"

class TD3DTriController;

// Draws a slide with the screen's current target set; Clip is the part to
// draw, in screen coordinates.
using TEffectRenderProc = TMethod<void(const TRect& Clip)>;

class TCustomD3DEffecter : public TRefObject {
  KV_CLASS(TCustomD3DEffecter)
  // Screen must be given (assertion).
  TCustomD3DEffecter(T3DScreen* Screen, TRenderTargetManager* SharedPool);

  T3DScreen* Screen = nullptr;                  // not owned
  TRenderTargetManager* SharedPool = nullptr;   // not owned
  TRenderTargetManager* OwnPool = nullptr;      // owned; opaque targets of the slide's size
  TRect Rect;                                   // what the slide targets stand for
  TRect ClipRect;                               // the part that is drawn
  TVertexBuffer* TexturedBatch = nullptr;       // owned; draws from slide target 0
  TVertexBuffer* PlainBatch = nullptr;          // owned; colours only
  TD3DTriController* Controller = nullptr;      // owned
  Ref<TRenderTargetTexture> SlideTargets[2];    // for one transition frame
  TRenderTargetTexture* Scratch = nullptr;      // owned; 256 × 256, made on the first edge copy
  uint8_t CurrentTarget = 0;                    // the target RenderToTarget draws into

  virtual void SetRect(const TRect& ARect);
  void SetClipRect(const TRect& ARect);
  // Both: the missing targets 0 and 1 from the shared pool; otherwise a
  // missing target 0 from the own pool.
  void AcquireTargets(bool Both);
  // Each present target back to the pool it came from.
  void ReleaseTargets();
  void SwapTargets();
  // Index 0 or 1 (assertion).
  TRenderTargetTexture* GetSlideTarget(int32_t Index);
  // Renders into the current target, cleared to transparent black.
  void RenderToTarget(TEffectRenderProc Callback);
  // Renders into target 0, cleared to grey 128 with alpha 0; answers the
  // controller.
  TD3DTriController* PrepareSlide(TEffectRenderProc Callback, bool ExtendEdges);
  // Repeats the last column and row of Clip (target pixels) once.
  void ExtendEdges(TRenderTargetTexture* Target, const TRect& Clip);
  // Copies a region within Target through Scratch.
  void CopyRegion(TRenderTargetTexture* Target, int32_t X, int32_t Y, int32_t Width, int32_t Height, int32_t DestX,
                  int32_t DestY);
  TVertexBuffer* BeginBatch(bool Textured);
  void EndBatch(TVertexBuffer* Batch);

 protected:
  void Dispose() override;

 private:
  void Render(TRenderTargetTexture* Target, uint32_t ClearColour, TEffectRenderProc Callback, TRect& Clip);
};

// The controller of the effecter: one cell, the slide rectangle.
class TD3DTriController : public TEffController {
  KV_CLASS(TD3DTriController)
  explicit TD3DTriController(TCustomD3DEffecter* Effecter) : Effecter(Effecter) {}
  TCustomD3DEffecter* Effecter = nullptr;  // not owned

  Ref<TEffTile> CreateTile(const TRect& Rect, const TPoint& Index) override;
  // The effecter's ClipRect.
  void GetClipRect(TRect& Rect) override;
};

// Turns triangles into device triangles of the effecter's batches.
class TD3DTriTile : public TEffTile {
  KV_CLASS(TD3DTriTile)
  TD3DTriTile(TD3DTriController* Controller, const TRect& Rect, const TPoint& Index);

  TCustomD3DEffecter* Effecter = nullptr;  // the controller's
  TVertexBuffer* Batch = nullptr;          // open between BeginDraw and EndDraw

  void BeginDraw(bool Textured, bool Modulate) override;
  void DrawTriangle(TTriangle V) override;
  void FillTriangle(TTriangle V, TTriangleColors Colors) override;
  void DrawTriangleEx(TTriangle Src, TTriangle Dst) override;
  void FillTriangle3D(TTriangle3D V, TTriangleColors Colors) override;
  void DrawTriangle3D(TTriangle Src, TTriangle3D Dst) override;
  void EndDraw() override;

  // A vertex exactly on the effecter's left or top edge moves 2 px outwards.
  TTriVertex PushOffEdge(const TTriVertex& V) const;
  // Grey Trunc(V) as a byte, alpha 255 (0xAARRGGBB).
  static uint32_t GrayColor(float V);
};

class TDrawItem;

// Makes the filter of an effect defined by the show itself (type 12):
// Context is the incoming slide, CustomObject the descriptor's object. Nil
// until the show model installs its own.
using TCustomFilterFactory = Ref<TDrawFilter> (*)(TDrawItem* Context, TRefObject* CustomObject);
extern TCustomFilterFactory CustomFilterFactory;

// The filter for Effect at the size Width × Height (Duration is not read);
// nil when the descriptor's flags select no variant. Options missing from a
// short descriptor read as false and 0.
Ref<TDrawFilter> CreateEffectFilter(int32_t Width, int32_t Height, TGlmEffect* Effect, double Duration,
                                    TDrawItem* Context);

// Nil for a nil effect; otherwise the factory's filter, set up with Rect,
// Duration and Param = (Right − Left) × SmoothLine.
Ref<TDrawFilter> CreateTransitionFilter(const TRect& Rect, TGlmEffect* Effect, double Duration, double SmoothLine,
                                        TDrawItem* Context);
