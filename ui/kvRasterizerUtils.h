// The paint front end of the scanline rasterizer: holds the target bitmap
// between BeginPaint and EndPaint, flattens curves, turns strokes into
// outlines and blends every covered pixel with its colour.
#pragma once

#include <cstdint>
#include <vector>

#include "foundation/runtime/SysObj.h"
#include "graphics/bitmaps/kvBitmap.h"
#include "graphics/colour/kvColorTypes.h"
#include "graphics/geometry/kvFloatTypes.h"
#include "graphics/text/kvRasterizerTypes.h"
#include "ui/kvRasterizer.h"

class TRasterHelper;

// Maps a path point (path units) to bitmap pixels.
using TRasterTransform = TMethod<TFloatPoint(TRasterHelper*, TFloatPoint)>;

struct TRasterClipRect {
  int32_t Left = 0;
  int32_t Top = 0;
  int32_t Right = 0x7FFFFFFF;
  int32_t Bottom = 0x7FFFFFFF;
};

// Points are clamped to this many pixels either way.
inline constexpr float kRasterPointLimit = 67108864.0f;

class TRasterHelper : public TRefObject {
  KV_CLASS(TRasterHelper)
  Ref<TRasterizer> Rasterizer;
  Ref<TOutline> Outline;
  Ref<TDirectBitmap> Bitmap;
  int32_t StrokeMode = 0;
  std::vector<TFloatPoint> Points;
  int32_t PointCount = 0;
  float StrokeWidth = 0;
  TFColorA Color{255, 255, 255, 255};
  TRasterTransform Transform;
  TRasterClipRect ClipRect;

  static Ref<TRasterHelper> Create();
  void Dispose() override;
  void ResetTransform();
  void BeginPaintSize(int32_t W, int32_t H);
  void BeginPaintNew(int32_t W, int32_t H, TFColorA Clear);
  void BeginPaint(TDirectBitmap* ABitmap);
  Ref<TDirectBitmap> EndPaint();

  // Fills (or, during StrokePath, strokes) a path. False when the path is
  // malformed.
  bool DrawPath(const TPath& Path, bool EvenOdd);
  // Strokes the path's polylines with Width; Closed makes rings.
  bool StrokePath(const TPath& Path, float Width, bool Closed);

  // The item reader DrawPath hands to the walker: item I's point, its flag
  // in Flag.
  using TItemReader = TFloatPoint (*)(const void* Context, int32_t I, uint32_t& Flag);
  bool DrawItemsWith(int32_t Count, bool EvenOdd, TItemReader Reader, const void* Context);

 private:
  TFloatPoint Identity(TRasterHelper* Helper, TFloatPoint P);
  void WriteSpan(TOutline* AOutline, int32_t Y, int32_t X1, int32_t X2, const uint16_t* Coverage);
  TFloatPoint MapPoint(TFloatPoint P);
  void EmitMove(TFloatPoint P);
  void EmitLine(TFloatPoint P);
  void FlushPolyline();
  // Control points (with the ends) of the curve being flattened.
  using TCurvePoint = TFloatPoint (*)(const TFloatPoint* Controls, float T);
  void Flatten(TCurvePoint PointAt, const TFloatPoint* Controls, int32_t ControlCount, TFloatPoint A, TFloatPoint B,
               float T0, float T1, int32_t Depth);
  bool OutsideArea(const TFloatPoint* Controls, int32_t ControlCount) const;
  bool SubCurveOutside(const TFloatPoint* Controls, int32_t ControlCount, TFloatPoint A, TFloatPoint B, float T0,
                       float T1) const;
  // The area the rasterizer renders, grown by half the stroke width.
  float AreaW = 0;
  float AreaH = 0;
  float AreaMargin = 0;
};
