// The drawing vocabulary of self-drawn controls: the draw surface they paint
// on, the parameters that place, scale or transform a picture on it, and the
// tiling and anti-aliased rectangle fill every surface inherits.
//
// Colours are straight (not premultiplied) TFColorA; rectangles are integer
// left, top, right, bottom. UI thread only.
#pragma once

#include <cstdint>

#include "foundation/runtime/SysObj.h"
#include "graphics/colour/kvColorTypes.h"
#include "graphics/geometry/kvFloatTypes.h"
#include "graphics/geometry/kvRectUtils.h"

class TImage;
class TTextElement;
struct TFontMetrics;
struct TFontParams;

// Where and how a picture is drawn. A picture point (u, v) lands at
// (Offset.X + u·m11 + v·m21, Offset.Y + u·m12 + v·m22). The compositor has a
// record of the same name (render3d/compositor/DrawManager3D3.h); the inline
// namespace keeps the two apart in a program that links both.
inline namespace kvforms {
struct TImageDrawParams {
  TFloatPoint Offset;          // where the picture's top-left lands
  TFloatPoint XAxis{1, 0};     // (m11, m12): one unit of the picture's width
  TFloatPoint YAxis{0, 1};     // (m21, m22): one unit of its height
  uint8_t Kind = 0;            // 0 translation, 1 scaling, 2 general
  TRefObject* Tag = nullptr;   // a drawer's cache for this record, owned
  float Opacity = 1.0f;        // 1.0 opaque
  uint32_t Flags = 0;          // low byte: the 3D drawer's texture filter
};
}  // namespace kvforms

// Offset (0, 0), unit axes, Kind 0, no Tag, opaque, no flags. The Tag is not
// freed: call FreeImageDrawTag first on a record in use.
void ResetImageDrawParams(TImageDrawParams& P);
// Frees the Tag and clears it.
void FreeImageDrawTag(TImageDrawParams& P);
void MoveImageDrawParams(TImageDrawParams& P, float DX, float DY);
// Stores both axes; Kind 2 when |m12| or |m21| is not below 0.000001 (or not
// a number), else 1 when |m11 − 1| or |m22 − 1| is not below it, else 0.
void SetImageDrawAxes(TImageDrawParams& P, TFloatPoint XAxis, TFloatPoint YAxis);
void ResetImageDrawAxes(TImageDrawParams& P);
// The integer rectangle covering a Width × Height picture drawn with P.
TRect ImageBoundsOf(const TImageDrawParams& P, int32_t Width, int32_t Height);

// The rows (or columns) an anti-aliased span touches, with the coverage
// (0..256) of its first and last one. Empty when Limit ≤ First.
struct TEdgeCoverage {
  int32_t First = 0;
  int32_t Limit = 0;  // exclusive
  int32_t FirstCoverage = 0;
  int32_t LastCoverage = 0;
};
TEdgeCoverage EdgeCoverage(float Low, float High);
// Alpha × K div 256 for K below 256; C unchanged otherwise.
TFColorA ScaleAlpha(TFColorA C, int32_t K);
// The colours of a horizontal span: its first pixel, the middle and its last
// pixel (a one-pixel span has only First). Empty when a one-pixel span's
// combined coverage is below 1.
struct TSpanColors {
  TFColorA First;
  TFColorA Middle;
  TFColorA Last;
  bool Empty = false;
};
TSpanColors SpanColors(const TEdgeCoverage& Span, TFColorA Color);

class TDrawSurface : public TRefObject {
  KV_CLASS(TDrawSurface)

  // Narrows the surface's clip to R; false when nothing is left to draw.
  virtual bool ClipRect(const TRect& R);
  virtual void FillRect(const TRect& R, TFColorA Color) = 0;
  // Tiles the picture over R on the grid through Origin; R clips every tile.
  // The first column and row are found by floor division, so an Origin right
  // of or below R's corner still tiles R whole.
  virtual void TileImage(const TRect& R, TImage* Image, TPoint Origin);
  // An anti-aliased fill: partly covered edge pixels get Color with its
  // alpha scaled by their coverage. Every piece is one FillRect.
  virtual void FillRectF(const TFloatRect& R, TFColorA Color);
  virtual void DrawTextElement(TTextElement* Element, TPoint Position, const TRect& Clip) = 0;
  virtual void DrawImage(TImage* Image, const TRect& Clip, int32_t X, int32_t Y) = 0;
  virtual void DrawImageEx(TImage* Image, const TRect& Clip, TImageDrawParams& Params) = 0;

  // One band of rows of FillRectF, with coverage K (nothing below 1).
  void FillSpanRows(int32_t Top, int32_t Bottom, int32_t K, const TEdgeCoverage& Span,
                    const TSpanColors& Colors);
};

// A surface with an offset added to every coordinate a control passes and a
// clip rectangle in device coordinates.
class TDrawSurfaceEx : public TDrawSurface {
  KV_CLASS(TDrawSurfaceEx)
  TPoint Offset;
  TRect Clip;
};
