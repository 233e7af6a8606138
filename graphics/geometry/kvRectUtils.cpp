/*
 * Shifts integer rectangles and maintains the growable list, where Count rather than the length of
 * Items says how many rectangles are in use.
 */
#include "graphics/geometry/kvRectUtils.h"

#include "foundation/runtime/kxExceptions.h"

void OffsetRectXY(TRect& R, int32_t DX, int32_t DY) {
  R.Left += DX;
  R.Right += DX;
  R.Top += DY;
  R.Bottom += DY;
}

int32_t RectListAdd(TRectList& List, const TRect& R) {
  if (IsRectEmpty(R)) return -1;
  if (size_t(List.Count) >= List.Items.size()) {
    // Growth happens only when the array is full, so the fifth rectangle takes it from 4 slots to
    // 8.
    const size_t capacity = List.Items.empty() ? 4 : List.Items.size() * 2;
    KvAssert(capacity <= size_t(INT32_MAX));
    List.Items.resize(capacity);
  }
  List.Items[size_t(List.Count)] = R;
  return List.Count++;
}

void ClearRectList(TRectList& List) {
  // Assigning a fresh vector drops the old slots, so the next add starts again at 4.
  List.Items = std::vector<TRect>();
  List.Count = 0;
}

bool RectListContains(const TRectList& List, int32_t X, int32_t Y) {
  for (int32_t i = 0; i < List.Count; ++i) {
    const TRect& r = List.Items[size_t(i)];
    if (r.Left <= X && X < r.Right && r.Top <= Y && Y < r.Bottom) return true;
  }
  return false;
}
