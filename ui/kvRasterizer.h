// The scanline rasterizer: `TOutline` turns contours into straight edges in
// 1/16-pixel fixed point; `TRasterizer` walks them sixteen sub-scanlines per
// pixel row and sixteen sub-columns per pixel, accumulates coverage 0..256
// per pixel and hands finished rows to the outline's span call-back in runs.
#pragma once

#include <cstdint>
#include <vector>

#include "foundation/lists/kvSort.h"
#include "foundation/runtime/SysObj.h"
#include "graphics/geometry/kvFloatTypes.h"

class TOutline;

// Called for each run X1..X2 of covered pixels of row Y; Coverage is indexed
// by pixel column.
using TOutlineSpan = TMethod<void(TOutline*, int32_t Y, int32_t X1, int32_t X2, const uint16_t* Coverage)>;

// One edge. Height counts the sub-scanlines it spans (negative when drawn
// upwards); it is 64-bit because two clamped points may lie 2^31 fixed units
// apart.
struct TOutlineItem {
  int32_t X = 0;
  int32_t Y = 0;
  int64_t Height = 0;
  float Slope = 0;
};

class TOutline : public TRefObject {
  KV_CLASS(TOutline)
  std::vector<TOutlineItem> Edges;
  int32_t Count = 0;
  bool Closed = true;
  TFloatPoint Start;
  TFixedPoint Last;
  std::vector<int32_t> Order;
  bool EvenOdd = false;
  TOutlineSpan OnSpan;

  static Ref<TOutline> Create();
  void Reset();
  void MoveTo(TFloatPoint P);
  void AddPoint(TFloatPoint P);
  void Close();

 private:
  int32_t CompareOrder(int32_t I, int32_t J);
  void ExchangeOrder(int32_t I, int32_t J);
};

// round(V × 16), ties to even, limited to ±0x7FFFFFFF.
int32_t OutlineFixed(float V);

class TRasterizer : public TRefObject {
  KV_CLASS(TRasterizer)
  TOutline* Outline = nullptr;
  std::vector<int32_t> Active;
  std::vector<int32_t> ActiveX;
  int32_t ActiveCount = 0;
  TSortMethods ActiveSort;
  int32_t FillMask = -1;
  std::vector<uint16_t> Coverage;
  int32_t Limit = 0;
  int32_t CurX = 0;
  int32_t Winding = 0;
  int32_t Ref_ = 0;
  int32_t DirtyMin = 0x7FFFFFFF;
  int32_t DirtyMax = 0;

  static Ref<TRasterizer> Create();
  void Render(TOutline* AOutline, int32_t W, int32_t H);

 private:
  int32_t CompareActive(int32_t I, int32_t J);
  void ExchangeActive(int32_t I, int32_t J);
  void AddActive(int32_t Edge);
  bool CoverageStep(int32_t X, int32_t Dir);
  void FlushRow(int32_t Row);
};
