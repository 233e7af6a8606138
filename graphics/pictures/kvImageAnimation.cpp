/*
 * Turns a comma list of percentages into one interval per frame, compares two animation records,
 * and cuts a sheet into cell rectangles; the functions share no state.
 */
#include "graphics/pictures/kvImageAnimation.h"

#include <algorithm>

#include "foundation/strings/kvByteStringLists.h"

const TImageAnimationParams DefaultImageAnimationParams = {false, 1, 1, 1, {}, 0, 0.0};

void ParseAnimationPercents(const TByteString& Text, TImageAnimationParams& Params) {
  Params.Intervals.assign(size_t(std::max(Params.Count, 0)), 0);
  // 1. The fields.
  TCommaList list;
  list.Init(Text, ',');
  const int32_t n = list.Count();
  // The fill copies entry n − 1, already parsed by then: Count 4 with "50,200" gives 50, 200, 200,
  // 200, and fields past Count are ignored.
  const int32_t count = int32_t(Params.Intervals.size());
  // 2. No fields: every frame at 100 percent.
  if (n == 0) {
    std::fill(Params.Intervals.begin(), Params.Intervals.end(), 100);
    return;
  }
  // 3. One entry per field; the last field repeats.
  for (int32_t i = 0; i < count; ++i)
    Params.Intervals[size_t(i)] = i < n ? list.GetInt(i, 0) : Params.Intervals[size_t(n - 1)];
}

bool SameIntArray(std::span<const int32_t> A, std::span<const int32_t> B) {
  return std::equal(A.begin(), A.end(), B.begin(), B.end());
}

bool SameImageAnimationParams(const TImageAnimationParams& A, const TImageAnimationParams& B) {
  return A.Enabled == B.Enabled && A.Columns == B.Columns && A.Rows == B.Rows && A.Count == B.Count &&
         A.Offset == B.Offset && A.RepCount == B.RepCount && SameIntArray(A.Intervals, B.Intervals);
}

void TileCellRect(TFloatRect& R, int32_t Width, int32_t Height, int32_t Columns, int32_t Rows, int32_t Column,
                  int32_t Row) {
  // Each right or bottom edge uses the same formula as the next cell's left or top, so neighbours
  // meet without a gap: width 10 in 4 columns puts column 1 at 2.5 to 5. Columns and Rows must not
  // be 0.
  R.Left = float(double(Column) * Width / Columns);
  R.Top = float(double(Row) * Height / Rows);
  R.Right = float((double(Column) + 1) * Width / Columns);
  R.Bottom = float((double(Row) + 1) * Height / Rows);
}
