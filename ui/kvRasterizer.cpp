/*
 * Scan-converts outlines into per-pixel coverage on a grid of 16 by 16 steps per pixel. The
 * outline collects contours as edges and sorts them by their top; the rasterizer then walks the
 * sub-scanlines downwards, keeps the edges crossing the current one ordered by x, and adds the
 * filled stretches to a row of coverage counters. After each pixel row the counters go out through
 * the outline's OnSpan and are cleared. A fully covered pixel counts 256.
 */
#include "ui/kvRasterizer.h"

#include <algorithm>
#include <cmath>

#include "foundation/runtime/kxExceptions.h"

namespace {

constexpr int32_t kFixedMax = 0x7FFFFFFF;

int32_t ClampFixed(int64_t V) {
  // The range is symmetric, leaving out the lowest int32_t value.
  return int32_t(std::clamp<int64_t>(V, -kFixedMax, kFixedMax));
}

// Doubles an array (from 16) until it holds Needed entries.
template <class T>
void GrowTo(std::vector<T>& A, size_t Needed) {
  // The vector's size serves as capacity, so entries beyond the caller's own count are stale.
  // Needing 17 entries with 16 present gives 32.
  if (A.size() >= Needed) return;
  size_t Capacity = A.empty() ? 16 : A.size();
  while (Capacity < Needed) Capacity *= 2;
  A.resize(Capacity);
  KvAssertMsg(A.size() >= Needed, u"");
}

}  // namespace

int32_t OutlineFixed(float V) {
  const double D = double(V) * 16.0;
  // NaN and huge values are settled before the integer conversion, which is undefined for them. An
  // ordinary value is scaled and rounded: 1.5 becomes 24.
  if (std::isnan(D)) return 0;
  if (D < -2147483648.0) return -kFixedMax;
  if (D > 2147483648.0) return kFixedMax;
  return ClampFixed(int64_t(std::nearbyint(D)));
}

// --- TOutline -------------------------------------------------------------

Ref<TOutline> TOutline::Create() {
  Ref<TOutline> O = New<TOutline>();
  O->Reset();
  return O;
}

void TOutline::Reset() {
  Count = 0;
  // Closed means that no contour is open, so the first MoveTo adds no closing edge.
  Closed = true;
}

void TOutline::MoveTo(TFloatPoint P) {
  if (Closed) {
    Closed = false;
  } else {
    // An unfinished contour gets its edge back to its start before the next one begins.
    AddPoint(Start);
  }
  Start = P;
  Last = TFixedPoint{OutlineFixed(P.X), OutlineFixed(P.Y)};
}

void TOutline::AddPoint(TFloatPoint P) {
  KvAssertMsg(!Closed, u"TOutline.AddPoint Error: No Start Point or Closed Outline");
  const TFixedPoint F{OutlineFixed(P.X), OutlineFixed(P.Y)};
  const int64_t Height = int64_t(F.Y) - int64_t(Last.Y);
  // A horizontal edge crosses no sub-scanline and is left out, but Last still moves on. Others are
  // stored from their upper end, with the sign of Height keeping the direction. From (0, 2) to (1,
  // 0), the edge starts at X 16, Y 0 with Height -32 and Slope -0.5.
  if (Height != 0) {
    GrowTo(Edges, size_t(Count) + 1);
    TOutlineItem& E = Edges[size_t(Count)];
    if (Height > 0) {
      E.X = Last.X;
      E.Y = Last.Y;
      E.Slope = float(double(int64_t(F.X) - Last.X) / double(Height));
    } else {
      E.X = F.X;
      E.Y = F.Y;
      E.Slope = float(double(int64_t(Last.X) - F.X) / double(int64_t(Last.Y) - F.Y));
    }
    E.Height = Height;
    ++Count;
  }
  Last = F;
}

int32_t TOutline::CompareOrder(int32_t I, int32_t J) {
  const int32_t A = Order[size_t(I)];
  const int32_t B = Order[size_t(J)];
  const int32_t YA = Edges[size_t(A)].Y;
  const int32_t YB = Edges[size_t(B)].Y;
  if (YA != YB) return YA < YB ? -1 : 1;
  // Equal tops fall back to the edge index, so the order does not depend on the sort method.
  return A < B ? -1 : (A > B ? 1 : 0);
}

void TOutline::ExchangeOrder(int32_t I, int32_t J) {
  std::swap(Order[size_t(I)], Order[size_t(J)]);
}

void TOutline::Close() {
  if (!Closed) AddPoint(Start);
  GrowTo(Order, size_t(Count));
  // Only indices are sorted; the edges stay in place.
  for (int32_t I = 0; I < Count; ++I) Order[size_t(I)] = I;
  TSortMethods Methods;
  MakeSortMethods(Methods, TSortCompare::Of<&TOutline::CompareOrder>(this),
                  TSortExchange::Of<&TOutline::ExchangeOrder>(this));
  SortRange(Methods, 0, Count - 1);
  Closed = true;
}

// --- TRasterizer ----------------------------------------------------------

Ref<TRasterizer> TRasterizer::Create() {
  Ref<TRasterizer> R = New<TRasterizer>();
  MakeSortMethods(R->ActiveSort, TSortCompare::Of<&TRasterizer::CompareActive>(R.Get()),
                  TSortExchange::Of<&TRasterizer::ExchangeActive>(R.Get()));
  return R;
}

int32_t TRasterizer::CompareActive(int32_t I, int32_t J) {
  // Widened first, since two clamped values can differ by more than int32_t holds.
  const int64_t D = int64_t(ActiveX[size_t(I)]) - ActiveX[size_t(J)];
  return D < 0 ? -1 : (D > 0 ? 1 : 0);
}

void TRasterizer::ExchangeActive(int32_t I, int32_t J) {
  // Both arrays describe the same edge at each position and must be swapped together.
  std::swap(Active[size_t(I)], Active[size_t(J)]);
  std::swap(ActiveX[size_t(I)], ActiveX[size_t(J)]);
}

void TRasterizer::AddActive(int32_t Edge) {
  GrowTo(Active, size_t(ActiveCount) + 1);
  GrowTo(ActiveX, Active.size());
  Active[size_t(ActiveCount)] = Edge;
  ActiveX[size_t(ActiveCount)] = 0;
  ++ActiveCount;
}

// Fills from CurX to the crossing X if the winding before it counts as inside, then applies Dir.
// Crossings must come in ascending X. One left of the row changes only the winding; one at or
// beyond Limit ends the row, answered by false.
bool TRasterizer::CoverageStep(int32_t X, int32_t Dir) {
  const int32_t XC = std::min(X, Limit);
  if (Winding == 0) Ref_ = Dir;
  if (XC > CurX) {
    // Ref_ is the direction that left winding 0, making the product positive inside. Mask -1
    // accepts any nonzero winding, mask 1 only odd ones.
    if (((Winding * Ref_) & FillMask) > 0) {
      const int32_t First = CurX / 16;
      const int32_t F = CurX % 16;
      const int32_t LastCell = (XC - 1) / 16;
      const int32_t L = (XC - 1) % 16;
      DirtyMin = std::min(DirtyMin, First);
      DirtyMax = std::max(DirtyMax, LastCell);
      // Both end cells are inclusive. From 20 to 40, cell 1 gains 12 and cell 2 gains 8, together
      // the 20 steps.
      if (First == LastCell) {
        Coverage[size_t(First)] = uint16_t(Coverage[size_t(First)] + (L - F + 1));
      } else {
        Coverage[size_t(First)] = uint16_t(Coverage[size_t(First)] + (16 - F));
        Coverage[size_t(LastCell)] = uint16_t(Coverage[size_t(LastCell)] + (L + 1));
        for (int32_t C = First + 1; C < LastCell; ++C) Coverage[size_t(C)] = uint16_t(Coverage[size_t(C)] + 16);
      }
    }
    CurX = XC;
  }
  Winding += Dir;
  return X < Limit;
}

void TRasterizer::FlushRow(int32_t Row) {
  int32_t X = DirtyMin;
  while (X <= DirtyMax) {
    if (Coverage[size_t(X)] == 0) {
      ++X;
      continue;
    }
    int32_t X2 = X;
    while (X2 + 1 <= DirtyMax && Coverage[size_t(X2 + 1)] != 0) ++X2;
    // X and X2 are inclusive and index the whole row's array. The counters are cleared right
    // afterwards, so the receiver must use them during the call.
    Outline->OnSpan(Outline, Row, X, X2, Coverage.data());
    std::fill(Coverage.begin() + X, Coverage.begin() + X2 + 1, uint16_t(0));
    X = X2 + 1;
  }
  // An empty range, minimum above maximum, marks the row as having nothing to flush.
  DirtyMin = 0x7FFFFFFF;
  DirtyMax = 0;
}

void TRasterizer::Render(TOutline* AOutline, int32_t W, int32_t H) {
  if (AOutline == nullptr || !AOutline->OnSpan || AOutline->Count == 0 || W < 1 || H < 1) return;
  Outline = AOutline;
  Outline->Close();
  FillMask = Outline->EvenOdd ? 1 : -1;
  ActiveCount = 0;
  Limit = W * 16;
  const int64_t End = int64_t(H) * 16;
  // Only growth zeroes the counters here; otherwise they are still zero from the last FlushRow.
  if (Coverage.size() < size_t(W)) {
    size_t Length = Coverage.empty() ? size_t(W) : Coverage.size();
    while (Length < size_t(W)) Length *= 2;
    Coverage.assign(Length, 0);
  }
  const std::vector<TOutlineItem>& Edges = Outline->Edges;
  const std::vector<int32_t>& Order = Outline->Order;
  const int32_t Count = Outline->Count;
  int32_t Next = 0;  // the next edge in Order to join
  // Rows above the first edge are skipped. Edges starting above the bitmap join at 0.
  int64_t Y = std::max<int64_t>(Edges[size_t(Order[0])].Y, 0);
  DirtyMin = 0x7FFFFFFF;
  DirtyMax = 0;
  while (Y < End) {
    while (Next < Count && Edges[size_t(Order[size_t(Next)])].Y <= Y) AddActive(Order[size_t(Next++)]);
    // The x of every active edge at this sub-scanline; finished edges leave.
    int32_t Kept = 0;
    int32_t Disorder = 0;
    int32_t MaxX = -kFixedMax - 1;
    for (int32_t I = 0; I < ActiveCount; ++I) {
      const int32_t Index = Active[size_t(I)];
      const TOutlineItem& E = Edges[size_t(Index)];
      const int64_t D = Y - E.Y;
      const uint64_t Span = uint64_t(E.Height < 0 ? -E.Height : E.Height);
      // The lower end is exclusive, so where one edge ends and the next begins, only one of them
      // counts.
      if (D < 0 || uint64_t(D) >= Span) continue;
      // Sampled at the sub-scanline's centre and computed from the edge's top each time, so
      // rounding does not add up. With X 16, Slope -0.5 and D 3, the step is -1.75, rounded to -2,
      // giving 14.
      const float Step = std::nearbyint((float(D) + 0.5f) * E.Slope);
      const int32_t X = ClampFixed(int64_t(E.X) + (std::isfinite(Step) ? int64_t(std::clamp(Step, -4.0e9f, 4.0e9f)) : 0));
      if (X < MaxX) ++Disorder;
      MaxX = std::max(MaxX, X);
      Active[size_t(Kept)] = Index;
      ActiveX[size_t(Kept)] = X;
      ++Kept;
    }
    ActiveCount = Kept;
    if (ActiveCount > 0) {
      // The list keeps the previous sub-scanline's order, so few entries are usually out of place
      // and a shaker sort suits them; without disorder no sort is needed.
      if (Disorder >= 1 && Disorder <= 4) {
        ShakerSortRange(ActiveSort, 0, ActiveCount - 1);
      } else if (Disorder > 4) {
        SortRange(ActiveSort, 0, ActiveCount - 1);
      }
      CurX = 0;
      Winding = 0;
      for (int32_t I = 0; I < ActiveCount; ++I) {
        const int32_t Dir = Edges[size_t(Active[size_t(I)])].Height > 0 ? 1 : -1;
        if (!CoverageStep(ActiveX[size_t(I)], Dir)) break;
      }
    } else if (Next >= Count) {
      // No edge is left: the partly gathered row goes out now, as the loop will not reach its end.
      if (DirtyMin <= DirtyMax) FlushRow(int32_t(Y / 16));
      Outline = nullptr;
      return;
    }
    ++Y;
    // Y has already moved on, so the finished row is that of Y - 1: at 32 it is row 1.
    if (Y % 16 == 0 && DirtyMin <= DirtyMax) FlushRow(int32_t((Y - 1) / 16));
  }
  Outline = nullptr;
}
