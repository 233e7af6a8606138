// The tile controller: transition filters draw through it instead of drawing
// to a device. It divides the transition's rectangle into a grid of cells by
// two ascending lists of edges and hands out one tile per cell; a tile takes
// triangles and draws them from the prepared slide picture. The multi tile
// covers the whole grid: it cuts what it receives at the grid lines and
// passes the pieces to the cell tiles, so that everything drawn through it is
// clipped to the grid.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "foundation/runtime/SysObj.h"
#include "graphics/colour/kvColorTypes.h"
#include "graphics/geometry/kvRectUtils.h"

// A vertex of a transition triangle: position in pixels and a value 0..255,
// the alpha of plain triangles or the shade of mapped ones.
struct TTriVertex {
  float X = 0;
  float Y = 0;
  float Value = 0;
};
TTriVertex MakeTriVertex(float X, float Y, float Value);

// A 3D position; W is not read by the tiles.
struct TTriVertex3D {
  float X = 0;
  float Y = 0;
  float Z = 0;
  float W = 0;
};

using TTriangle = std::span<const TTriVertex, 3>;
using TTriangle3D = std::span<const TTriVertex3D, 3>;
using TTriangleColors = std::span<const TFColorA, 3>;

class TEffTile;
class TMultiTile;

class TEffController : public TRefObject {
  KV_CLASS(TEffController)
  std::vector<float> XEdges;  // Cols + 1 vertical grid lines, ascending
  std::vector<float> YEdges;  // Rows + 1 horizontal grid lines, ascending
  int32_t Cols = 0;
  int32_t Rows = 0;
  // Cell tiles [Col][Row], made on first use; owned.
  std::vector<std::vector<TEffTile*>> Tiles;

  // Frees the tiles, then takes the new grid (a list of fewer than two edges
  // gives no cell in that direction).
  void SetGrid(std::span<const float> XEdges, std::span<const float> YEdges);
  // The cell's tile, made with CreateTile on first use. Asserts that the cell
  // exists.
  TEffTile* GetTile(int32_t Col, int32_t Row);
  // The grid's outer edges truncated toward zero; (0, 0, 0, 0) without cells.
  void GetBounds(TRect& Rect) const;
  // The multi tile, made on first use.
  TMultiTile* WholeTile();
  // Frees every cell tile and the multi tile.
  void ClearTiles();

  // Makes the tile of one cell.
  virtual Ref<TEffTile> CreateTile(const TRect& Rect, const TPoint& Index) = 0;
  // The part of the target that may be drawn.
  virtual void GetClipRect(TRect& Rect) = 0;

 protected:
  void Dispose() override;

 private:
  TMultiTile* FWholeTile = nullptr;
};

// One cell of a controller's grid. Every triangle operation takes exactly
// three vertices. A batch is open between BeginDraw and EndDraw.
class TEffTile : public TRefObject {
  KV_CLASS(TEffTile)
  TEffController* Controller = nullptr;  // not owned
  TRect Rect;                            // the cell
  TPoint Index;                          // column and row; (0, 0) for the multi tile

  TEffTile(TEffController* controller, const TRect& rect, const TPoint& index)
      : Controller(controller), Rect(rect), Index(index) {}

  // Opens a batch. Textured draws from the slide picture, otherwise colours
  // only; Modulate multiplies the picture by the whole vertex colour, without
  // it by the vertex alpha only.
  virtual void BeginDraw(bool Textured, bool Modulate) = 0;
  // The picture over the triangle; picture position = vertex position,
  // Value = alpha.
  virtual void DrawTriangle(TTriangle V) = 0;
  // An untextured triangle, one colour per vertex.
  virtual void FillTriangle(TTriangle V, TTriangleColors Colors) = 0;
  // Picture positions from Src, screen positions from Dst, Src.Value = shade.
  virtual void DrawTriangleEx(TTriangle Src, TTriangle Dst) = 0;
  // An untextured triangle in 3D.
  virtual void FillTriangle3D(TTriangle3D V, TTriangleColors Colors) = 0;
  // Picture positions and shades from Src, 3D positions from Dst.
  virtual void DrawTriangle3D(TTriangle Src, TTriangle3D Dst) = 0;
  // Draws and closes the batch.
  virtual void EndDraw() = 0;
};

class T2DSeparator;

// The tile over the whole grid: collects triangles, cuts them at the grid
// lines and draws the pieces through the cell tiles at EndDraw. Only
// DrawTriangle may be drawn through it.
class TMultiTile : public TEffTile {
  KV_CLASS(TMultiTile)
  T2DSeparator* Separator = nullptr;  // owned

  explicit TMultiTile(TEffController* controller) : TEffTile(controller, TRect{}, TPoint{}) {}
  // Asserts Controller; Rect := the controller's bounds; a separator over its
  // grid.
  static Ref<TMultiTile> Create(TEffController* Controller);

  // Empties the separator; both flags are ignored.
  void BeginDraw(bool Textured, bool Modulate) override;
  void DrawTriangle(TTriangle V) override;
  // Each fails an assertion: not supported through the multi tile.
  void FillTriangle(TTriangle V, TTriangleColors Colors) override;
  void DrawTriangleEx(TTriangle Src, TTriangle Dst) override;
  void FillTriangle3D(TTriangle3D V, TTriangleColors Colors) override;
  void DrawTriangle3D(TTriangle Src, TTriangle3D Dst) override;
  // Opens and closes every cell tile (rows outer, columns inner), drawing
  // each polygon of the cell as a fan from its first vertex; then empties the
  // separator.
  void EndDraw() override;

 protected:
  void Dispose() override;
};
