/*
 * Cuts a polygon by walking its sides and adding an interpolated point to the cells beside each
 * grid edge it passes. T2DSeparator does this twice: along Y into its own Cells, which hold the
 * rows only during one AddPolygon, then along X with one separator per row, which gathers the
 * pieces until Clear. Split, MoveTo and EmitPoint share Current, Code and Emitted, so a separator
 * cuts one polygon at a time.
 */
#include "render3d/transitions/kvTriangler2.h"

#include "foundation/runtime/kxExceptions.h"

namespace {
// The padding beyond the outer edges: the single 3.4e38.
constexpr float kFarEdge = 3.4e38f;
}  // namespace

// ---------------------------------------------------------------------------
// TPolygonList

void TPolygonList::AddPoint(const TTriVertex& P) {
  // The vector's size is the room, not the number of points in use. P must not be an element of
  // Points, as growing can move the storage.
  if (size_t(PointCount) >= Points.size()) Points.resize(Points.empty() ? 32 : Points.size() * 2);
  Points[size_t(PointCount++)] = P;
}

void TPolygonList::ClosePolygon() {
  const int32_t last = EndCount == 0 ? 0 : Ends[size_t(EndCount - 1)];
  if (PointCount == last) return;
  if (size_t(EndCount) >= Ends.size()) Ends.resize(Ends.empty() ? 8 : Ends.size() * 2);
  Ends[size_t(EndCount++)] = PointCount;
}

void TPolygonList::Clear() {
  PointCount = 0;
  EndCount = 0;
}

// ---------------------------------------------------------------------------
// Slopes

namespace {
template <bool AlongY>
float Along(const TTriVertex& V) {
  return AlongY ? V.Y : V.X;
}
template <bool AlongY>
float Across(const TTriVertex& V) {
  return AlongY ? V.X : V.Y;
}

template <bool AlongY>
TEdgeSlope SlopeAlong(const TTriVertex& A, const TTriVertex& B) {
  // Ordering the ends gives a side the same slope whichever way it is walked, so two polygons that
  // share it are cut at the same points.
  const bool aFirst = Along<AlongY>(A) <= Along<AlongY>(B);
  const TTriVertex& s = aFirst ? A : B;
  const TTriVertex& e = aFirst ? B : A;
  const double d = double(Along<AlongY>(e)) - double(Along<AlongY>(s));
  const double inv = d > 0 ? 1.0 / d : d;
  TEdgeSlope r;
  r.Start = s;
  r.DCoord = (double(Across<AlongY>(e)) - double(Across<AlongY>(s))) * inv;
  r.DValue = (double(e.Value) - double(s.Value)) * inv;
  return r;
}
}  // namespace

TEdgeSlope SlopeAlongX(const TTriVertex& A, const TTriVertex& B) { return SlopeAlong<false>(A, B); }
TEdgeSlope SlopeAlongY(const TTriVertex& A, const TTriVertex& B) { return SlopeAlong<true>(A, B); }

// ---------------------------------------------------------------------------
// TXSeparator

Ref<TXSeparator> TXSeparator::Create(std::span<const float> Edges) {
  Ref<TXSeparator> s = New<TXSeparator>();
  s->InitEdges(Edges);
  return s;
}

void TXSeparator::InitEdges(std::span<const float> edges) {
  Count = int32_t(edges.size()) - 1;
  KvAssert(Count >= 1);
  Edges.clear();
  Edges.reserve(edges.size() + 2);
  // The padding gives the open cells −1 and Count a finite outer border, so Split can search them
  // like the others: edges 0, 10, 20 become −3.4e38, 0, 10, 20, 3.4e38.
  Edges.push_back(-kFarEdge);
  Edges.insert(Edges.end(), edges.begin(), edges.end());
  Edges.push_back(kFarEdge);
  Cells.assign(size_t(Count), TPolygonList{});
}

void TXSeparator::SplitX(std::span<const TTriVertex> Points, int32_t First, int32_t Last) {
  Split<false>(Points, First, Last);
}

void TXSeparator::SplitY(std::span<const TTriVertex> Points, int32_t First, int32_t Last) {
  Split<true>(Points, First, Last);
}

void TXSeparator::MoveToX(const TTriVertex& P, int32_t NewCode, bool Emit) { MoveTo<false>(P, NewCode, Emit); }

void TXSeparator::MoveToY(const TTriVertex& P, int32_t NewCode, bool Emit) { MoveTo<true>(P, NewCode, Emit); }

template <bool AlongY>
void TXSeparator::Split(std::span<const TTriVertex> Points, int32_t First, int32_t Last) {
  KvAssert(First >= 0 && Last < int32_t(Points.size()));
  // Keeps MoveTo from drawing a side from Current, which still holds a point of the previous
  // polygon.
  Emitted = 0;
  if (First > Last) return;
  // Cell k lies between the padded entries k + 1 and k + 2.
  int32_t k = Count / 2;
  int32_t firstCode = 0;
  for (int32_t i = First; i <= Last; ++i) {
    const TTriVertex& p = Points[size_t(i)];
    const float v = Along<AlongY>(p);
    while (v < Edges[size_t(k + 1)]) {
      --k;
      KvAssert(k >= -1);
    }
    while (v > Edges[size_t(k + 2)]) {
      ++k;
      KvAssert(k <= Count);
    }
    int32_t code;
    // With edges 0, 10, 20, position 5 gets code 2, position 10 gets 3 and position 15 gets 4.
    if (v <= Edges[size_t(k + 1)])
      code = 2 * k + 1;
    else if (v >= Edges[size_t(k + 2)])
      code = 2 * k + 3;
    else
      code = 2 * k + 2;
    if (i == First) firstCode = code;
    MoveTo<AlongY>(p, code, true);
  }
  // The closing side: its crossings, without the first point again.
  MoveTo<AlongY>(Points[size_t(First)], firstCode, false);
  CloseCells();
}

template <bool AlongY>
void TXSeparator::MoveTo(const TTriVertex& P, int32_t NewCode, bool Emit) {
  if (Emitted > 0 && NewCode != Code) {
    const int32_t d = NewCode > Code ? 1 : -1;
    int32_t c = Code;
    // Both ends are moved to even codes, so the loop meets only the edges strictly between them
    // and a vertex lying on an edge is not emitted twice. From code 2 to 4 it emits edge code 3,
    // from 3 to 5 nothing.
    if (c & 1) c += d;
    int32_t end = NewCode;
    if (end & 1) end -= d;
    // Taken before the loop, which overwrites Current. From X 5, Y 0, value 0 to X 15, Y 20, value
    // 100 the slopes are 2 and 10, so the edge at 10 gets Y 10 and value 50.
    const TEdgeSlope slope = SlopeAlong<AlongY>(Current, P);
    for (; c != end; c += d) {
      if (!(c & 1)) continue;
      const float e = Edges[size_t((c + 1) / 2)];
      const double t = double(e) - double(Along<AlongY>(slope.Start));
      const float across = float(double(Across<AlongY>(slope.Start)) + t * slope.DCoord);
      const float value = float(double(slope.Start.Value) + t * slope.DValue);
      Current = AlongY ? MakeTriVertex(across, e, value) : MakeTriVertex(e, across, value);
      Code = c;
      EmitPoint();
    }
  }
  if (Emit) {
    Current = P;
    Code = NewCode;
    EmitPoint();
  }
}

void TXSeparator::EmitPoint() {
  auto add = [this](int32_t cell) {
    // Dropping the cells outside the range is what clips to the grid: code 1, the first edge,
    // reaches only cell 0.
    if (cell >= 0 && cell < Count) Cells[size_t(cell)].AddPoint(Current);
  };
  if (Code & 1) {
    add((Code - 1) / 2 - 1);
    add((Code + 1) / 2 - 1);
  } else {
    add(Code / 2 - 1);
  }
  // Counts dropped points too, so a polygon that starts outside the grid still gets its crossings.
  ++Emitted;
}

void TXSeparator::ClearCells() {
  for (TPolygonList& c : Cells) c.Clear();
}

void TXSeparator::CloseCells() {
  for (TPolygonList& c : Cells) c.ClosePolygon();
}

// ---------------------------------------------------------------------------
// T2DSeparator

Ref<T2DSeparator> T2DSeparator::Create(std::span<const float> XEdges, std::span<const float> YEdges) {
  Ref<T2DSeparator> s = New<T2DSeparator>();
  s->InitEdges(YEdges);
  s->Rows = s->Count;
  s->Cols = int32_t(XEdges.size()) - 1;
  s->RowSeparators.reserve(size_t(s->Rows));
  for (int32_t r = 0; r < s->Rows; ++r) s->RowSeparators.push_back(TXSeparator::Create(XEdges).Detach());
  return s;
}

void T2DSeparator::AddPolygon(std::span<const TTriVertex> Points, int32_t First, int32_t Last) {
  SplitY(Points, First, Last);
  for (int32_t r = 0; r < Rows; ++r) {
    const TPolygonList& row = Cells[size_t(r)];
    if (row.PointCount == 0) continue;
    RowSeparators[size_t(r)]->SplitX(std::span<const TTriVertex>(row.Points.data(), size_t(row.PointCount)), 0,
                                     row.PointCount - 1);
  }
  // Without this the next polygon's points would join these, and SplitX, which is given the whole
  // list of a row, would cut both as one polygon.
  ClearCells();
}

const TPolygonList& T2DSeparator::GetCell(int32_t Col, int32_t Row) const {
  KvAssert(uint32_t(Col) < uint32_t(Cols) && uint32_t(Row) < uint32_t(Rows));
  return RowSeparators[size_t(Row)]->Cells[size_t(Col)];
}

void T2DSeparator::Clear() {
  for (TXSeparator* s : RowSeparators) s->ClearCells();
}

void T2DSeparator::Dispose() {
  for (TXSeparator*& s : RowSeparators) FreeAndNil(s);
  RowSeparators.clear();
  TXSeparator::Dispose();
}
