/*
 * Keeps a grid of cell tiles made on demand and a multi tile that clips triangles to that grid. A
 * triangle given to the multi tile is only cut and stored in its separator; EndDraw then hands the
 * pieces to the cell tiles, each in a batch of its own. SetGrid comes before tiles are asked for,
 * and a later SetGrid frees them, so pointers from GetTile or WholeTile must not be kept across
 * it.
 */
#include "render3d/transitions/kvTriController.h"

#include <array>

#include "foundation/runtime/kxExceptions.h"
#include "graphics/geometry/kvFloatTypes.h"
#include "render3d/transitions/kvTriangler2.h"

TTriVertex MakeTriVertex(float X, float Y, float Value) { return TTriVertex{X, Y, Value}; }

// ---------------------------------------------------------------------------
// TEffController

void TEffController::SetGrid(std::span<const float> xEdges, std::span<const float> yEdges) {
  // Runs before the lists are replaced, because assigning Tiles would drop its owning pointers
  // without freeing them; the multi tile goes too, as its bounds and separator come from the old
  // edges.
  ClearTiles();
  Cols = xEdges.size() < 2 ? 0 : int32_t(xEdges.size()) - 1;
  Rows = yEdges.size() < 2 ? 0 : int32_t(yEdges.size()) - 1;
  XEdges.assign(xEdges.begin(), xEdges.end());
  YEdges.assign(yEdges.begin(), yEdges.end());
  Tiles.assign(size_t(Cols), std::vector<TEffTile*>(size_t(Rows), nullptr));
}

TEffTile* TEffController::GetTile(int32_t Col, int32_t Row) {
  KvAssert(uint32_t(Col) < uint32_t(Cols) && uint32_t(Row) < uint32_t(Rows));
  TEffTile*& tile = Tiles[size_t(Col)][size_t(Row)];
  if (!tile) {
    // Neighbours truncate the same shared edge, so their rectangles meet without a gap: edges 0,
    // 10.7, 20 give 0 to 10 and 10 to 20.
    const TRect r{TruncToInt(XEdges[size_t(Col)]), TruncToInt(YEdges[size_t(Row)]),
                  TruncToInt(XEdges[size_t(Col) + 1]), TruncToInt(YEdges[size_t(Row) + 1])};
    tile = CreateTile(r, TPoint{Col, Row}).Detach();
  }
  return tile;
}

void TEffController::GetBounds(TRect& Rect) const {
  if (Cols == 0 || Rows == 0) {
    Rect = TRect{};
    return;
  }
  Rect = TRect{TruncToInt(XEdges.front()), TruncToInt(YEdges.front()), TruncToInt(XEdges[size_t(Cols)]),
               TruncToInt(YEdges[size_t(Rows)])};
}

TMultiTile* TEffController::WholeTile() {
  // Needs at least one column and one row, since the separators assert two edges in each
  // direction.
  if (!FWholeTile) FWholeTile = TMultiTile::Create(this).Detach();
  return FWholeTile;
}

void TEffController::ClearTiles() {
  for (auto& column : Tiles)
    for (TEffTile*& tile : column) FreeAndNil(tile);
  FreeAndNil(FWholeTile);
}

void TEffController::Dispose() {
  ClearTiles();
  TRefObject::Dispose();
}

// ---------------------------------------------------------------------------
// TMultiTile

Ref<TMultiTile> TMultiTile::Create(TEffController* Controller) {
  KvAssert(Controller != nullptr);
  Ref<TMultiTile> t = New<TMultiTile>(Controller);
  Controller->GetBounds(t->Rect);
  t->Separator = T2DSeparator::Create(Controller->XEdges, Controller->YEdges).Detach();
  return t;
}

void TMultiTile::Dispose() {
  FreeAndNil(Separator);
  TEffTile::Dispose();
}

void TMultiTile::BeginDraw(bool, bool) { Separator->Clear(); }

void TMultiTile::DrawTriangle(TTriangle V) { Separator->AddPolygon(V, 0, 2); }

void TMultiTile::FillTriangle(TTriangle, TTriangleColors) { KvAssertFail(u"Not Supported Yet"); }

void TMultiTile::DrawTriangleEx(TTriangle, TTriangle) { KvAssertFail(u"Not Supported Yet"); }

void TMultiTile::FillTriangle3D(TTriangle3D, TTriangleColors) { KvAssertFail(u"Not Supported Yet"); }

void TMultiTile::DrawTriangle3D(TTriangle, TTriangle3D) { KvAssertFail(u"Not Supported Yet"); }

void TMultiTile::EndDraw() {
  for (int32_t row = 0; row < Controller->Rows; ++row) {
    for (int32_t col = 0; col < Controller->Cols; ++col) {
      const TPolygonList& cell = Separator->GetCell(col, row);
      TEffTile* tile = Controller->GetTile(col, row);
      tile->BeginDraw(true, false);
      for (int32_t k = 0; k < cell.EndCount; ++k) {
        const int32_t start = cell.PolygonStart(k);
        const int32_t end = cell.Ends[size_t(k)];
        // Five points from start 0 give the triangles (0, 1, 2), (0, 2, 3) and (0, 3, 4); a piece
        // of one or two points, left where a triangle merely touches a cell, draws nothing.
        for (int32_t i = start + 1; i + 1 < end; ++i) {
          const std::array<TTriVertex, 3> tri{cell.Points[size_t(start)], cell.Points[size_t(i)],
                                              cell.Points[size_t(i) + 1]};
          tile->DrawTriangle(tri);
        }
      }
      tile->EndDraw();
    }
  }
  Separator->Clear();
}
