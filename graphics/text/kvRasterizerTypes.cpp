/*
 * Builds outlines by appending flagged points to a path. The shape builders go through
 * PathAddPoint, which takes a slot from GrowPath and fills it, so new contours follow whatever the
 * path already holds. No end-of-contour item is written; the next move starts the next contour.
 */
#include "graphics/text/kvRasterizerTypes.h"

#include <initializer_list>

#include "foundation/runtime/kxExceptions.h"

int32_t GrowPath(TPath& Path) {
  const int32_t Index = Path.Count;
  if (Index >= int32_t(Path.Items.size())) {
    // The vector's size serves as capacity: with 16 items in use, the next call resizes to 32, and
    // only Count tells how many are real.
    const size_t Capacity = Path.Items.empty() ? 16 : Path.Items.size() * 2;
    Path.Items.resize(Capacity);
  }
  KvAssert(Index < int32_t(Path.Items.size()));
  Path.Count = Index + 1;
  return Index;
}

int32_t PathAddPoint(TPath& Path, float X, float Y, uint32_t Flag) {
  const int32_t Index = GrowPath(Path);
  Path.Items[size_t(Index)] = TPathItem{X, Y, Flag};
  return Index;
}

namespace {

// A closed polygon: a move to the first point, lines to the others.
void AddPolygon(TPath& Path, std::initializer_list<TPathItem> Points) {
  uint32_t Flag = kPathMove;
  for (const TPathItem& P : Points) {
    PathAddPoint(Path, P.X, P.Y, Flag);
    Flag = kPathLine;
  }
}

}  // namespace

void PathAddRect(TPath& Path, float X, float Y, float W, float H) {
  AddPolygon(Path, {{X, Y}, {X + W, Y}, {X + W, Y + H}, {X, Y + H}, {X, Y}});
}

void PathAddFrame(TPath& Path, float X, float Y, float W, float H, float T) {
  AddPolygon(Path, {{X - T, Y - T}, {X + W + T, Y - T}, {X + W + T, Y + H + T}, {X - T, Y + H + T}, {X - T, Y - T}});
  AddPolygon(Path, {{X + T, Y - T}, {X + T, Y + H - T}, {X + W - T, Y + H - T}, {X + W - T, Y + T}, {X + T, Y + T}});
}

void PathAddRoundRect(TPath& Path, float X, float Y, float W, float H, float R) {
  PathAddPoint(Path, X + R, Y, kPathMove);
  PathAddPoint(Path, X + W - R, Y, kPathLine);
  // Each corner takes two items: the control point at the square corner, then the end point R
  // further along the next side. With X = Y = 0, W = 10 and R = 2, the line stops at (8, 0) and
  // the curve bends round (10, 0) to (10, 2).
  PathAddPoint(Path, X + W, Y, kPathQuadratic);
  PathAddPoint(Path, X + W, Y + R, kPathQuadratic);
  PathAddPoint(Path, X + W, Y + H - R, kPathLine);
  PathAddPoint(Path, X + W, Y + H, kPathQuadratic);
  PathAddPoint(Path, X + W - R, Y + H, kPathQuadratic);
  PathAddPoint(Path, X + R, Y + H, kPathLine);
  PathAddPoint(Path, X, Y + H, kPathQuadratic);
  PathAddPoint(Path, X, Y + H - R, kPathQuadratic);
  PathAddPoint(Path, X, Y + R, kPathLine);
  PathAddPoint(Path, X, Y, kPathQuadratic);
  PathAddPoint(Path, X + R, Y, kPathQuadratic);
}
