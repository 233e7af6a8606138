// Test doubles of the tile controller: a controller whose cell tiles record
// every call (vertices, cell, flags; 3D operations with Z) and can feed the
// plain triangles to a small coverage rasteriser, which samples pixel
// centres and interpolates Value barycentrically.
#pragma once

#include <cmath>
#include <cstdint>
#include <span>
#include <vector>

#include "graphics/geometry/kvRectUtils.h"
#include "render3d/transitions/kvTriController.h"

namespace transtest {

// Values per pixel of a W × H area at (Left, Top); uncovered pixels read 0.
class TCoverageRaster {
 public:
  TCoverageRaster(int32_t left, int32_t top, int32_t w, int32_t h)
      : Left(left), Top(top), W(w), H(h), FValues(size_t(w) * size_t(h), 0.0f), FCovered(size_t(w) * size_t(h), 0) {}

  // Every pixel whose centre lies in the triangle (edges included) takes the
  // triangle's value there; a later triangle overwrites an earlier one.
  void Fill(std::span<const TTriVertex, 3> V) {
    const double x0 = V[0].X, y0 = V[0].Y, x1 = V[1].X, y1 = V[1].Y, x2 = V[2].X, y2 = V[2].Y;
    const double area = (x1 - x0) * (y2 - y0) - (x2 - x0) * (y1 - y0);
    if (!(std::fabs(area) > 1e-12)) return;
    for (int32_t y = 0; y < H; ++y) {
      for (int32_t x = 0; x < W; ++x) {
        const double px = Left + x + 0.5, py = Top + y + 0.5;
        const double w0 = ((x1 - px) * (y2 - py) - (x2 - px) * (y1 - py)) / area;
        const double w1 = ((x2 - px) * (y0 - py) - (x0 - px) * (y2 - py)) / area;
        const double w2 = 1.0 - w0 - w1;
        const double eps = -1e-9;
        if (w0 < eps || w1 < eps || w2 < eps) continue;
        const size_t i = size_t(y) * size_t(W) + size_t(x);
        FValues[i] = float(w0 * V[0].Value + w1 * V[1].Value + w2 * V[2].Value);
        FCovered[i] = 1;
      }
    }
  }
  float Value(int32_t x, int32_t y) const { return FValues[size_t(y - Top) * size_t(W) + size_t(x - Left)]; }
  bool Covered(int32_t x, int32_t y) const { return FCovered[size_t(y - Top) * size_t(W) + size_t(x - Left)] != 0; }
  void Clear() {
    std::fill(FValues.begin(), FValues.end(), 0.0f);
    std::fill(FCovered.begin(), FCovered.end(), 0);
  }

  const int32_t Left, Top, W, H;

 private:
  std::vector<float> FValues;
  std::vector<uint8_t> FCovered;
};

enum class TCallKind { Begin, Draw, Fill, DrawEx, Fill3D, Draw3D, End };

struct TTileCall {
  TCallKind Kind = TCallKind::Begin;
  TPoint Cell;
  bool Textured = false;
  bool Modulate = false;
  std::vector<TTriVertex> V;     // DrawTriangle, FillTriangle; Src of the mapped operations
  std::vector<TTriVertex> Dst;   // DrawTriangleEx
  std::vector<TTriVertex3D> V3;  // FillTriangle3D; Dst of DrawTriangle3D
  std::vector<TFColorA> Colors;
};

inline TTileCall MakeCall(TCallKind Kind, const TPoint& Cell) {
  TTileCall c;
  c.Kind = Kind;
  c.Cell = Cell;
  return c;
}

class TRecordingController;

class TRecordingTile : public TEffTile {
  KV_CLASS(TRecordingTile)
  TRecordingTile(TRecordingController* owner, const TRect& rect, const TPoint& index);

  void BeginDraw(bool Textured, bool Modulate) override;
  void DrawTriangle(TTriangle V) override;
  void FillTriangle(TTriangle V, TTriangleColors Colors) override;
  void DrawTriangleEx(TTriangle Src, TTriangle Dst) override;
  void FillTriangle3D(TTriangle3D V, TTriangleColors Colors) override;
  void DrawTriangle3D(TTriangle Src, TTriangle3D Dst) override;
  void EndDraw() override;

 private:
  TRecordingController* FOwner;
};

class TRecordingController : public TEffController {
  KV_CLASS(TRecordingController)
  std::vector<TTileCall> Calls;
  TRect ClipRect;
  int32_t TilesCreated = 0;
  TCoverageRaster* Raster = nullptr;  // not owned; fed by DrawTriangle of the cell tiles

  // A grid of Cols × Rows equal cells over Bounds; the clip rectangle is Bounds.
  static Ref<TRecordingController> Create(const TRect& Bounds, int32_t Cols = 1, int32_t Rows = 1) {
    Ref<TRecordingController> c = New<TRecordingController>();
    std::vector<float> xs, ys;
    for (int32_t i = 0; i <= Cols; ++i) xs.push_back(float(Bounds.Left + double(Bounds.Right - Bounds.Left) * i / Cols));
    for (int32_t i = 0; i <= Rows; ++i) ys.push_back(float(Bounds.Top + double(Bounds.Bottom - Bounds.Top) * i / Rows));
    c->SetGrid(xs, ys);
    c->ClipRect = Bounds;
    return c;
  }

  Ref<TEffTile> CreateTile(const TRect& Rect, const TPoint& Index) override {
    ++TilesCreated;
    return New<TRecordingTile>(this, Rect, Index);
  }
  void GetClipRect(TRect& Rect) override { Rect = ClipRect; }

  std::vector<TTileCall> CallsOf(TCallKind Kind) const {
    std::vector<TTileCall> out;
    for (const TTileCall& c : Calls)
      if (c.Kind == Kind) out.push_back(c);
    return out;
  }
};

inline TRecordingTile::TRecordingTile(TRecordingController* owner, const TRect& rect, const TPoint& index)
    : TEffTile(owner, rect, index), FOwner(owner) {}

inline void TRecordingTile::BeginDraw(bool Textured, bool Modulate) {
  TTileCall c = MakeCall(TCallKind::Begin, Index);
  c.Textured = Textured;
  c.Modulate = Modulate;
  FOwner->Calls.push_back(c);
}

inline void TRecordingTile::DrawTriangle(TTriangle V) {
  TTileCall c = MakeCall(TCallKind::Draw, Index);
  c.V.assign(V.begin(), V.end());
  FOwner->Calls.push_back(c);
  if (FOwner->Raster) FOwner->Raster->Fill(V);
}

inline void TRecordingTile::FillTriangle(TTriangle V, TTriangleColors Colors) {
  TTileCall c = MakeCall(TCallKind::Fill, Index);
  c.V.assign(V.begin(), V.end());
  c.Colors.assign(Colors.begin(), Colors.end());
  FOwner->Calls.push_back(c);
}

inline void TRecordingTile::DrawTriangleEx(TTriangle Src, TTriangle Dst) {
  TTileCall c = MakeCall(TCallKind::DrawEx, Index);
  c.V.assign(Src.begin(), Src.end());
  c.Dst.assign(Dst.begin(), Dst.end());
  FOwner->Calls.push_back(c);
}

inline void TRecordingTile::FillTriangle3D(TTriangle3D V, TTriangleColors Colors) {
  TTileCall c = MakeCall(TCallKind::Fill3D, Index);
  c.V3.assign(V.begin(), V.end());
  c.Colors.assign(Colors.begin(), Colors.end());
  FOwner->Calls.push_back(c);
}

inline void TRecordingTile::DrawTriangle3D(TTriangle Src, TTriangle3D Dst) {
  TTileCall c = MakeCall(TCallKind::Draw3D, Index);
  c.V.assign(Src.begin(), Src.end());
  c.V3.assign(Dst.begin(), Dst.end());
  FOwner->Calls.push_back(c);
}

inline void TRecordingTile::EndDraw() { FOwner->Calls.push_back(MakeCall(TCallKind::End, Index)); }

}  // namespace transtest
