/*
 * Exercises the cutting of polygons along grid edges into per-cell pieces, together with the
 * growable polygon list and the edge-slope helpers. Cell contents are unpacked into plain vectors
 * of polygons, so the wanted and the actual pieces can be compared vertex by vertex and printed on
 * a mismatch. One separator serves the whole case table, which is why each case starts by emptying
 * it. The remaining tests pin limits: too few edges, storage growth, and edges with no run along
 * the chosen axis.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "foundation/runtime/kxExceptions.h"
#include "render3d/transitions/kvTriangler2.h"

namespace {

using TPoly = std::vector<TTriVertex>;

struct TCellWant {
  int32_t Col;
  int32_t Row;
  std::vector<TPoly> Polygons;
};

struct TSeparatorCase {
  const char* Name;
  std::vector<TPoly> Input;  // polygons added between two emptyings
  std::vector<TCellWant> Want;  // cells not listed stay empty
};

TTriVertex V(float X, float Y, float Value = 0) { return MakeTriVertex(X, Y, Value); }

// Polygon k covers the points from PolygonStart(k) up to, but not including, Ends[k]. The loop
// stops at EndCount rather than Ends.size(), because the vector's size is its capacity and can
// exceed the number of closed polygons.
std::vector<TPoly> Polygons(const TPolygonList& L) {
  std::vector<TPoly> out;
  for (int32_t k = 0; k < L.EndCount; ++k)
    out.emplace_back(L.Points.begin() + L.PolygonStart(k), L.Points.begin() + L.Ends[size_t(k)]);
  return out;
}

std::string Describe(const std::vector<TPoly>& Ps) {
  std::string s;
  for (const TPoly& p : Ps) {
    s += "[";
    for (const TTriVertex& v : p)
      s += "(" + std::to_string(v.X) + "," + std::to_string(v.Y) + "," + std::to_string(v.Value) + ")";
    s += "]";
  }
  return s;
}

// Order matters: the same piece starting at another vertex, or wound the other way, counts as
// different. Coordinates must match exactly, while the interpolated Value may differ by up to
// 1e-4.
bool SamePolygons(const std::vector<TPoly>& A, const std::vector<TPoly>& B) {
  if (A.size() != B.size()) return false;
  for (size_t i = 0; i < A.size(); ++i) {
    if (A[i].size() != B[i].size()) return false;
    for (size_t j = 0; j < A[i].size(); ++j)
      if (A[i][j].X != B[i][j].X || A[i][j].Y != B[i][j].Y || std::fabs(A[i][j].Value - B[i][j].Value) > 1e-4f)
        return false;
  }
  return true;
}

}  // namespace

// A grid of two columns (x 0..10..20) and two rows (y 0..10..20).
TEST(Separator, PolygonsIntoCells) {
  // Points made by a cut appear in the pieces on both sides. In "crossing x = 10" the edge from
  // (5,1) to (15,1) is cut halfway, so its value is 50, and the edge from (15,1) to (5,5) meets x
  // = 10 at y = 3. A vertex lying exactly on an inner edge also leaves a one-point polygon in the
  // neighbouring cell.
  const TSeparatorCase cases[] = {
      {"inside one cell", {{V(1, 1, 10), V(5, 1, 20), V(1, 5, 30)}}, {{0, 0, {{V(1, 1, 10), V(5, 1, 20), V(1, 5, 30)}}}}},
      {"crossing x = 10",
       {{V(5, 1, 0), V(15, 1, 100), V(5, 5, 0)}},
       {{0, 0, {{V(5, 1, 0), V(10, 1, 50), V(10, 3, 50), V(5, 5, 0)}}},
        {1, 0, {{V(10, 1, 50), V(15, 1, 100), V(10, 3, 50)}}}}},
      {"crossing y = 10",
       {{V(12, 5, 0), V(18, 5, 0), V(12, 15, 200)}},
       {{1, 0, {{V(12, 5, 0), V(18, 5, 0), V(15, 10, 100), V(12, 10, 100)}}},
        {1, 1, {{V(15, 10, 100), V(12, 15, 200), V(12, 10, 100)}}}}},
      {"vertex on an edge",
       {{V(5, 1, 1), V(10, 5, 2), V(5, 8, 3)}},
       {{0, 0, {{V(5, 1, 1), V(10, 5, 2), V(5, 8, 3)}}}, {1, 0, {{V(10, 5, 2)}}}}},
      {"wholly outside", {{V(30, 1), V(40, 1), V(30, 5)}, {V(-9, -9), V(-1, -9), V(-9, -1)}}, {}},
      {"clipped at the outer edge",
       {{V(-10, 2, 0), V(10, 2, 200), V(-10, 6, 0)}},
       {{0, 0, {{V(0, 2, 100), V(10, 2, 200), V(0, 4, 100)}}}, {1, 0, {{V(10, 2, 200)}}}}},
      {"two triangles",
       {{V(1, 1), V(2, 1), V(1, 2)}, {V(3, 3), V(4, 3), V(3, 4)}},
       {{0, 0, {{V(1, 1), V(2, 1), V(1, 2)}, {V(3, 3), V(4, 3), V(3, 4)}}}}},
  };
  const float xs[] = {0, 10, 20};
  const float ys[] = {0, 10, 20};
  Ref<T2DSeparator> sep = T2DSeparator::Create(xs, ys);
  EXPECT_EQ(2, sep->Cols);
  EXPECT_EQ(2, sep->Rows);
  for (const TSeparatorCase& c : cases) {
    sep->Clear();
    // The last argument is the index of the last vertex, not a count: a triangle passes 0 and 2.
    for (const TPoly& p : c.Input) sep->AddPolygon(p, 0, int32_t(p.size()) - 1);
    for (int32_t row = 0; row < 2; ++row) {
      for (int32_t col = 0; col < 2; ++col) {
        std::vector<TPoly> want;
        // A cell missing from the case keeps an empty want, so stray pieces in it fail the
        // comparison.
        for (const TCellWant& w : c.Want)
          if (w.Col == col && w.Row == row) want = w.Polygons;
        const std::vector<TPoly> got = Polygons(sep->GetCell(col, row));
        EXPECT_TRUE(SamePolygons(want, got))
            << c.Name << " cell " << col << "," << row << ": want " << Describe(want) << " got " << Describe(got);
      }
    }
  }
  sep->Clear();
  EXPECT_EQ(0, sep->GetCell(0, 0).PointCount);
  EXPECT_EQ(0, sep->GetCell(0, 0).EndCount);
  // With two columns the valid indices are 0 and 1, so 2 is the first one past the end.
  EXPECT_THROW(sep->GetCell(2, 0), EAssertionFailed);
}

// A cell lies between two edges, so a single edge is refused. The two given edges become four
// stored ones, the outermost being huge negative and positive bounds.
TEST(Separator, NeedsOneCell) {
  const float one[] = {5};
  EXPECT_THROW(TXSeparator::Create(one), EAssertionFailed);
  const float two[] = {5, 6};
  Ref<TXSeparator> s = TXSeparator::Create(two);
  EXPECT_EQ(1, s->Count);
  ASSERT_EQ(4u, s->Edges.size());
  // Widening a float to double loses nothing, so this checks the exact stored value.
  EXPECT_EQ(-3.3999999521443642e38, double(s->Edges[0]));
  EXPECT_EQ(3.3999999521443642e38, double(s->Edges[3]));
}

// Closing a polygon that has gained no points adds nothing, both on an empty list and right after
// another close. Storage doubles when full: the 33rd point takes it past 32 to 64, and the ninth
// polygon end takes Ends past 8 to 16.
TEST(Separator, PolygonListGrowsByDoubling) {
  TPolygonList l;
  l.ClosePolygon();
  EXPECT_EQ(0, l.EndCount);
  for (int i = 0; i < 33; ++i) l.AddPoint(MakeTriVertex(float(i), 0, 0));
  EXPECT_EQ(64u, l.Points.size());
  for (int i = 0; i < 9; ++i) {
    l.AddPoint(MakeTriVertex(0, float(i), 0));
    l.ClosePolygon();
    l.ClosePolygon();
  }
  EXPECT_EQ(9, l.EndCount);
  EXPECT_EQ(16u, l.Ends.size());
  // Clear resets the counts but keeps the allocated points, so a list that is refilled need not
  // grow again.
  l.Clear();
  EXPECT_EQ(0, l.PointCount);
  EXPECT_EQ(64u, l.Points.size());
}

TEST(Separator, SlopesStartAtTheSmallerCoordinate) {
  // The ends are passed in reverse, so the helper must start from (0,0). Over a run of 10 in X, Y
  // rises by 4 and the value by 100, giving 0.4 and 10 per unit.
  const TEdgeSlope s = SlopeAlongX(MakeTriVertex(10, 4, 100), MakeTriVertex(0, 0, 0));
  EXPECT_EQ(0, s.Start.X);
  EXPECT_DOUBLE_EQ(0.4, s.DCoord);
  EXPECT_DOUBLE_EQ(10, s.DValue);
  // Both ends share X = 3, so the run is zero; the slopes must come out as 0 instead of a division
  // by zero.
  const TEdgeSlope flat = SlopeAlongX(MakeTriVertex(3, 4, 100), MakeTriVertex(3, 9, 0));
  EXPECT_EQ(0, flat.DCoord);
  EXPECT_EQ(0, flat.DValue);
  // Here Y is the running axis: from (5,0) to (0,10) X falls by 5 and the value by 50, which gives
  // -0.5 and -5 per unit.
  const TEdgeSlope y = SlopeAlongY(MakeTriVertex(0, 10, 0), MakeTriVertex(5, 0, 50));
  EXPECT_EQ(0, y.Start.Y);
  EXPECT_DOUBLE_EQ(-0.5, y.DCoord);
  EXPECT_DOUBLE_EQ(-5, y.DValue);
}
