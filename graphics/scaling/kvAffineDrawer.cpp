/*
 * Plans and runs the block-wise drawing of a transformed image. Setup stores the transform, lets
 * the subclass supply its rectangles and routines through Prepare, cuts the clipped image area
 * into rows of blocks and then raises the mode of blocks that MarkRegion finds wholly inside. Draw
 * walks that list and hands each block to the routine of its mode. Markers, ClipRect and Ready
 * carry the plan between the two, so Setup has to run again after a change of clip, transform or
 * bitmap.
 */
#include "graphics/scaling/kvAffineDrawer.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "foundation/runtime/kxExceptions.h"

namespace {

// The start value of MarkRegion's range: wider than any block column.
constexpr float kWideRangeLimit = 2147483648.0f;

// The comparison is exact: the smallest change of an axis counts as a new transform, and so does a
// NaN, which equals nothing.
bool SameTransform(const TFlatTransform& T, const TFloatPoint& Origin, const TFloatPoint& AxisX,
                   const TFloatPoint& AxisY) {
  return T.Origin.X == Origin.X && T.Origin.Y == Origin.Y && T.AxisX.X == AxisX.X && T.AxisX.Y == AxisX.Y &&
         T.AxisY.X == AxisY.X && T.AxisY.Y == AxisY.Y;
}

}  // namespace

// ---------------------------------------------------------------------------
// Ranges and edges

bool IsRangeEmpty(const TFloatRange& R) { return !(R.Min <= R.Max); }

bool IntersectRange(TFloatRange& A, const TFloatRange& B) {
  if (!IsRangeEmpty(A) && !IsRangeEmpty(B)) {
    A.Min = std::max(A.Min, B.Min);
    A.Max = std::min(A.Max, B.Max);
    if (!IsRangeEmpty(A)) return true;
  }
  // Whatever made the result empty, A gets the one written form, so no half-intersected limits
  // remain in it.
  A = EmptyFloatRange;
  return false;
}

bool UnionRange(TFloatRange& A, const TFloatRange& B) {
  if (IsRangeEmpty(A)) {
    A = B;
  } else if (!IsRangeEmpty(B)) {
    A.Min = std::min(A.Min, B.Min);
    A.Max = std::max(A.Max, B.Max);
  }
  return !IsRangeEmpty(A);
}

void TransformRectCorners(const TFlatTransform& Transform, const TRect& R, std::span<TFloatPoint> Corners) {
  KvAssert(Corners.size() >= 4);
  const float xs[4] = {float(R.Left), float(R.Right), float(R.Right), float(R.Left)};
  const float ys[4] = {float(R.Top), float(R.Top), float(R.Bottom), float(R.Bottom)};
  for (int i = 0; i < 4; ++i) Corners[size_t(i)] = FlatTransformPoint(Transform, TFloatPoint{xs[i] + 0.5f, ys[i] + 0.5f});
}

// For the edge (0, 0) to (10, 20) and the band 4 to 8, the line gives x = 2 and x = 4, so R is 2
// to 4 and the answer 1. With the ends swapped R is the same and the answer 2.
int32_t EdgeBandRange(const TFloatPoint& A, const TFloatPoint& B, float Y0, float Y1, TFloatRange& R) {
  KvAssert(Y0 < Y1);
  // 1. The edge's y-extent must meet the closed band.
  const float yMin = std::min(A.Y, B.Y), yMax = std::max(A.Y, B.Y);
  if (yMax < Y0 || yMin > Y1) return 0;
  const float dx = B.X - A.X, dy = B.Y - A.Y;
  const TFloatRange extent = {std::min(A.X, B.X), std::max(A.X, B.X)};
  TFloatRange r;
  // These edges are taken apart first because a horizontal one would divide by zero below.
  if (dx == 0 || dy == 0) {
    // 2. Vertical or horizontal: only when it overlaps the open band.
    r = yMax > Y0 && yMin < Y1 ? extent : EmptyFloatRange;
  } else {
    // 3. The x-range between the band's lines, within the edge itself.
    const float x0 = A.X + (Y0 - A.Y) * dx / dy;
    const float x1 = A.X + (Y1 - A.Y) * dx / dy;
    r = TFloatRange{std::min(x0, x1), std::max(x0, x1)};
    // A band that reaches past an end of the edge would give x values on its extension. With the
    // band −4 to 8 in the example above, −2 to 4 is cut to 0 to 4.
    IntersectRange(r, extent);
  }
  R = r;
  // 4. How it runs.
  if (IsRangeEmpty(r)) return 0;
  return dy > 0 ? 1 : dy < 0 ? 2 : 3;
}

void SetMarkerMode(TMarkerLine& Line, int32_t X0, int32_t X1, int32_t Mode) {
  // The sums are 64-bit so that First + Count cannot overflow, and the clamping lets callers pass
  // columns far outside the line.
  const int64_t from = std::max<int64_t>(X0, Line.First);
  const int64_t to = std::min<int64_t>(X1, int64_t(Line.First) + Line.Count);
  for (int64_t x = from; x < to; ++x) Line.Markers[size_t(x - Line.First)].Mode = Mode;
}

// ---------------------------------------------------------------------------
// TAffineDrawer

TAffineDrawer::TAffineDrawer(int32_t BlockWidth, int32_t BlockHeight)
    : BlockWidth(BlockWidth), BlockHeight(BlockHeight), InvBlockWidth(1.0 / BlockWidth) {}

void TAffineDrawer::Setup(const TRect& Clip, const TFloatPoint& Origin, const TFloatPoint& AxisX,
                          const TFloatPoint& AxisY) {
  // 1. Not ready until the blocks are built.
  Ready = false;
  KvAssert(Clip.Left >= 0 && Clip.Top >= 0);
  // 2. The transform, and the steps when it changed.
  if (!CanInvert(AxisX.X * AxisY.Y - AxisY.X * AxisX.Y)) {
    Markers.Count = 0;
    return;
  }
  if (!SameTransform(Transform, Origin, AxisX, AxisY)) {
    InitFlatTransform(Transform, Origin, AxisX, AxisY);
    // The inverse maps Origin to (0, 0), so the inverse of the point one pixel to its right is
    // itself the source step. At double size that is 0.5, or 32768 in 16.16.
    StepX = FloatPointToFixed(FlatTransformInverse(Transform, TFloatPoint{Origin.X + 1, Origin.Y}));
    StepY = FloatPointToFixed(FlatTransformInverse(Transform, TFloatPoint{Origin.X, Origin.Y + 1}));
  }
  // 3. The subclass's rectangles and routines.
  if (!Prepare()) {
    Markers.Count = 0;
    return;
  }
  // 4. The clip narrowed to the transformed source.
  TFloatPoint c[4];
  TransformRectCorners(Transform, SourceRect, c);
  float minX = c[0].X, maxX = c[0].X, minY = c[0].Y, maxY = c[0].Y;
  for (const TFloatPoint& p : c) {
    minX = std::min(minX, p.X);
    maxX = std::max(maxX, p.X);
    minY = std::min(minY, p.Y);
    maxY = std::max(maxY, p.Y);
  }
  // The low sides are truncated and the high sides rounded up, so that partly covered pixels stay
  // in the bounds.
  Bounds = TRect{TruncToInt(minX, INT32_MIN), TruncToInt(minY, INT32_MIN), CeilToInt(maxX, INT32_MAX),
                 CeilToInt(maxY, INT32_MAX)};
  ClipRect = TRect{std::max(Clip.Left, Bounds.Left), std::max(Clip.Top, Bounds.Top),
                   std::min(Clip.Right, Bounds.Right), std::min(Clip.Bottom, Bounds.Bottom)};
  // 5. The block rows.
  const int64_t firstRow = ClipRect.Top / BlockHeight;
  // Bottom is exclusive: with blocks 32 high, a Bottom of 64 ends in row 1, not row 2. The
  // widening keeps the subtraction from overflowing.
  const int64_t lastRow = (int64_t(ClipRect.Bottom) - 1) / BlockHeight;
  if (lastRow < firstRow) {
    Markers.Count = 0;
    return;
  }
  Markers.First = int32_t(firstRow);
  Markers.Count = int32_t(lastRow - firstRow + 1);
  // Storage is kept from one Setup to the next, so entries past Count may be stale and must not be
  // read.
  if (Markers.Lines.size() < size_t(Markers.Count)) Markers.Lines.resize(size_t(Markers.Count));
  // 6. Each row's blocks: the x-range of the image in the band, clipped.
  const TFloatRange clipRange = {float(ClipRect.Left), float(ClipRect.Right)};
  for (int32_t r = 0; r < Markers.Count; ++r) {
    TMarkerLine& line = Markers.Lines[size_t(r)];
    const int64_t y0 = (int64_t(Markers.First) + r) * BlockHeight;
    const int64_t y1 = y0 + BlockHeight;
    TFloatRange range = EmptyFloatRange;
    static constexpr int kEdges[4][2] = {{3, 0}, {0, 1}, {1, 2}, {2, 3}};
    for (const auto& e : kEdges) {
      TFloatRange part;
      // An answer of 0 may leave part unwritten or empty, so it must not be joined in.
      if (EdgeBandRange(c[e[0]], c[e[1]], float(y0), float(y1), part) != 0) UnionRange(range, part);
    }
    if (!IntersectRange(range, clipRange)) {
      // The line object may still hold the count of an earlier Setup, hence the explicit reset.
      line.Count = 0;
      continue;
    }
    // Rounding goes outward to cover the whole range: 70 to 130 with blocks 32 wide gives columns
    // 2 to 4. The clip made the range non-negative, so truncation is a floor here.
    const int32_t firstCol = TruncToInt(range.Min * InvBlockWidth, 0);
    const int32_t endCol = CeilToInt(range.Max * InvBlockWidth, 0);
    line.First = firstCol;
    line.Count = std::max(endCol - firstCol, 0);
    if (line.Markers.size() < size_t(line.Count)) line.Markers.resize(size_t(line.Count));
    const int32_t top = int32_t(std::max<int64_t>(y0, ClipRect.Top));
    const int32_t bottom = int32_t(std::min<int64_t>(y1, ClipRect.Bottom));
    for (int32_t k = 0; k < line.Count; ++k) {
      TMarker& m = line.Markers[size_t(k)];
      const int64_t blockLeft = int64_t(firstCol + k) * BlockWidth;
      m.Rect.Left = int32_t(std::max<int64_t>(ClipRect.Left, blockLeft));
      m.Rect.Right = int32_t(std::min<int64_t>(ClipRect.Right, blockLeft + BlockWidth));
      m.Rect.Top = top;
      m.Rect.Bottom = bottom;
      // The centre of the block's first pixel is mapped back, and the half taken off again below
      // makes whole numbers mean source pixel centres. At double size with Origin (0, 0), pixels 0
      // and 1 map to −0.25 and 0.25.
      const TFloatPoint p =
          FlatTransformInverse(Transform, TFloatPoint{float(m.Rect.Left) + 0.5f, float(m.Rect.Top) + 0.5f});
      m.SourcePos = TFloatPoint{p.X - 0.5f, p.Y - 0.5f};
      m.SourceFixed = FloatPointToFixed(m.SourcePos);
      // Blocks start as edge blocks, the mode that assumes nothing. This also overwrites the mode
      // left in a reused marker.
      m.Mode = 1;
    }
  }
  // 7. Inner and opaque blocks.
  if (InnerRect.Right > InnerRect.Left && InnerRect.Bottom > InnerRect.Top) MarkRegion(InnerRect, 2);
  if (OpaqueRect.Right > OpaqueRect.Left && OpaqueRect.Bottom > OpaqueRect.Top) MarkRegion(OpaqueRect, 3);
  // 8. Ready to draw.
  Ready = true;
}

// Narrows an x-range per block row until it lies inside the transformed rectangle over the full
// height of the row, then marks the columns that fit. Needs the rows that Setup has built.
void TAffineDrawer::MarkRegion(const TRect& Rect, int32_t Mode) {
  TFloatPoint c[4];
  TransformRectCorners(Transform, Rect, c);
  for (int32_t r = 0; r < Markers.Count; ++r) {
    const float y0 = float((int64_t(Markers.First) + r) * BlockHeight);
    const float y1 = y0 + float(BlockHeight);
    // 1. Start wide, no sides seen.
    float lo = -kWideRangeLimit, hi = kWideRangeLimit;
    bool left = false, right = false;
    // 2. Down-running edges bound the range on the right, up-running ones on
    // the left; a horizontal edge inside the band leaves no inner range.
    for (int k = 0; k < 4; ++k) {
      TFloatRange e;
      const int32_t how = EdgeBandRange(c[k], c[(k + 1) % 4], y0, y1, e);
      if (how == 1) {
        // The smallest x of a right side within the band is the limit that holds for all its
        // lines. A mirroring transform swaps the running directions, lo then ends up not below hi,
        // and the blocks keep mode 1.
        hi = std::min(hi, e.Min);
        right = true;
      } else if (how == 2) {
        lo = std::max(lo, e.Max);
        left = true;
      } else if (how == 3) {
        left = right = false;
        break;
      }
    }
    // 3. Both sides or neither.
    KvAssertMsg(left == right, "INTERNAL ERROR: invalid flags combination");
    // 4. The blocks wholly inside.
    if (left && right && lo < hi)
      SetMarkerMode(Markers.Lines[size_t(r)], CeilToInt(lo * InvBlockWidth, 0), TruncToInt(hi * InvBlockWidth, 0),
                    Mode);
  }
}

void TAffineDrawer::Draw(TSysBitmap* Dest) {
  if (!Ready) return;
  // Block rectangles were cut to ClipRect, whose left and top are not negative, so checking these
  // two sides covers every block.
  KvAssert(Dest != nullptr && Dest->Width >= ClipRect.Right && Dest->Height >= ClipRect.Bottom);
  for (int32_t r = 0; r < Markers.Count; ++r) {
    const TMarkerLine& line = Markers.Lines[size_t(r)];
    for (int32_t k = 0; k < line.Count; ++k) {
      const TMarker& m = line.Markers[size_t(k)];
      if (m.Mode == 0) continue;
      KvAssert(m.Mode >= 1 && m.Mode <= 3 && BlockProcs[m.Mode - 1].Assigned());
      BlockProcs[m.Mode - 1](m, Dest);
    }
  }
}

// ---------------------------------------------------------------------------
// TImageDrawer

void TImageDrawer::SetBitmap(TSysBitmap* NewBitmap, bool Owns) {
  KvAssertMsg(NewBitmap != nullptr && (NewBitmap->PixelFormat == pfR8G8B8 || NewBitmap->PixelFormat == pfA8R8G8B8),
              "Unsupported PixelFormat");
  if (OwnsBitmap) FreeAndNil(Bitmap);
  // The old blocks hold positions in the previous bitmap. Ready may stay true, but without rows
  // Draw does nothing until the next Setup.
  Markers.Count = 0;
  Bitmap = NewBitmap;
  OwnsBitmap = Owns;
  SourceSize = NewBitmap->Size();
  // The answer can be ignored because Setup calls Prepare again and checks it.
  Prepare();
}

void TImageDrawer::Dispose() {
  if (OwnsBitmap) FreeAndNil(Bitmap);
  // A borrowed bitmap is only forgotten here, not freed.
  Bitmap = nullptr;
  TAffineDrawer::Dispose();
}
