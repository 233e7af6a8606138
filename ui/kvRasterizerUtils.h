// The paint front end of the scanline rasterizer: holds the target bitmap
// between BeginPaint and EndPaint, flattens curves, turns strokes into
// outlines and blends every covered pixel with its colour.
#pragma once

#include <cstdint>
#include <vector>

#include "foundation/SysObj.h"
#include "graphics/kvBitmap.h"
#include "graphics/kvColorTypes.h"
#include "graphics/kvFloatTypes.h"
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

// Path item flags as DrawPath reads them.
inline constexpr uint32_t kRasterMove = 0;
inline constexpr uint32_t kRasterLine = 1;
inline constexpr uint32_t kRasterQuadratic = 2;
inline constexpr uint32_t kRasterCubic = 3;
inline constexpr uint32_t kRasterEndContour = 9;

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

  // Fills (or, during StrokePath, strokes) a path: any object with Count and
  // Items[i].X, .Y, .Flag. False when the path is malformed.
  template <class TPathT>
  bool DrawPath(const TPathT& Path, bool EvenOdd) {
    return DrawItems(Path.Count, EvenOdd, [&Path](int32_t I, uint32_t& Flag) {
      const auto& Item = Path.Items[size_t(I)];
      Flag = Item.Flag;
      return TFloatPoint{Item.X, Item.Y};
    });
  }
  template <class TPathT>
  bool StrokePath(const TPathT& Path, float Width, bool Closed) {
    StrokeWidth = Width;
    StrokeMode = Closed ? 1 : 2;
    try {
      const bool Result = DrawPath(Path, false);
      StrokeMode = 0;
      return Result;
    } catch (...) {
      StrokeMode = 0;
      throw;
    }
  }

  // The item reader DrawPath hands to the walker: item I's point, its flag
  // in Flag.
  using TItemReader = TFloatPoint (*)(const void* Context, int32_t I, uint32_t& Flag);
  bool DrawItemsWith(int32_t Count, bool EvenOdd, TItemReader Reader, const void* Context);

 private:
  template <class F>
  bool DrawItems(int32_t Count, bool EvenOdd, const F& Read) {
    return DrawItemsWith(
        Count, EvenOdd, [](const void* C, int32_t I, uint32_t& Flag) { return (*static_cast<const F*>(C))(I, Flag); },
        &Read);
  }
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
