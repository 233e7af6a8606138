// Cuts convex polygons (in practice triangles) into the cells of a grid given
// by vertical and horizontal lines. Each vertex carries a value that is
// interpolated linearly at every cut; what lies beyond the outer lines is
// dropped, so the pieces are clipped to the grid.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "foundation/runtime/SysObj.h"
#include "render3d/transitions/kvTriController.h"

// Polygons as one point list and a list of end indices: polygon k runs from
// Ends[k − 1] (0 for the first) to Ends[k] − 1. The arrays grow by doubling
// (points from 32, ends from 8); emptying only resets the counts.
struct TPolygonList {
  std::vector<TTriVertex> Points;
  int32_t PointCount = 0;
  std::vector<int32_t> Ends;
  int32_t EndCount = 0;

  void AddPoint(const TTriVertex& P);
  // Records PointCount as a new end unless no point came since the last end.
  void ClosePolygon();
  void Clear();
  // First point of polygon K and its number of points.
  int32_t PolygonStart(int32_t K) const { return K == 0 ? 0 : Ends[size_t(K - 1)]; }
  int32_t PolygonSize(int32_t K) const { return Ends[size_t(K)] - PolygonStart(K); }
};

// Cuts along one axis at a list of edge values.
class TXSeparator : public TRefObject {
  KV_CLASS(TXSeparator)
  // Count + 3 values: −3.4e38, the Count + 1 edges as passed, +3.4e38.
  std::vector<float> Edges;
  std::vector<TPolygonList> Cells;  // Count cells
  int32_t Count = 0;
  TTriVertex Current;  // the vertex reached last
  // Where Current lies: 2k + 2 inside cell k, 2k + 1 on edge k; cells −1 and
  // Count are the open space beyond the outer edges.
  int32_t Code = 0;
  int32_t Emitted = 0;  // vertices emitted for the polygon being cut

  // Asserts at least two edges (one cell).
  static Ref<TXSeparator> Create(std::span<const float> Edges);

  // Cut the polygon Points[First..Last] at the edges, comparing X
  // (respectively Y), and append the pieces to the cells.
  void SplitX(std::span<const TTriVertex> Points, int32_t First, int32_t Last);
  void SplitY(std::span<const TTriVertex> Points, int32_t First, int32_t Last);
  // Goes to P, emitting the crossings of the edges on the way and, when Emit,
  // P itself.
  void MoveToX(const TTriVertex& P, int32_t NewCode, bool Emit);
  void MoveToY(const TTriVertex& P, int32_t NewCode, bool Emit);
  // Adds Current to the cell of Code, or to both cells beside an edge.
  void EmitPoint();
  void ClearCells();
  void CloseCells();

 protected:
  void InitEdges(std::span<const float> Edges);

 private:
  template <bool AlongY>
  void Split(std::span<const TTriVertex> Points, int32_t First, int32_t Last);
  template <bool AlongY>
  void MoveTo(const TTriVertex& P, int32_t NewCode, bool Emit);
};

// The start vertex (the endpoint with the smaller X, respectively Y) and the
// slopes of Y and Value along X (X and Value along Y), in double precision;
// a segment without extent has slopes 0.
struct TEdgeSlope {
  TTriVertex Start;
  double DCoord = 0;
  double DValue = 0;
};
TEdgeSlope SlopeAlongX(const TTriVertex& A, const TTriVertex& B);
TEdgeSlope SlopeAlongY(const TTriVertex& A, const TTriVertex& B);

// Cuts along Y into rows (its own edges are the horizontal lines), then every
// row along X with a separator of its own.
class T2DSeparator : public TXSeparator {
  KV_CLASS(T2DSeparator)
  std::vector<TXSeparator*> RowSeparators;  // one per row; owned
  int32_t Cols = 0;
  int32_t Rows = 0;

  static Ref<T2DSeparator> Create(std::span<const float> XEdges, std::span<const float> YEdges);

  // Cuts one convex polygon into the cells.
  void AddPolygon(std::span<const TTriVertex> Points, int32_t First, int32_t Last);
  // The pieces of one cell. Asserts that the cell exists.
  const TPolygonList& GetCell(int32_t Col, int32_t Row) const;
  // Empties every cell.
  void Clear();

 protected:
  void Dispose() override;
};
