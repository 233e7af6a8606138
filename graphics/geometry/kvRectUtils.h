// Integer points and rectangles, and the integer rectangle list (a growable
// array whose length is its capacity, plus a count of rectangles in use).
// `TRectListWrapper` lets a list live as a reference-counted tag.
#pragma once

#include <cstdint>
#include <vector>

#include "foundation/runtime/SysObj.h"

struct TPoint {
  int32_t X = 0;
  int32_t Y = 0;
  friend bool operator==(const TPoint&, const TPoint&) = default;
};

struct TRect {
  int32_t Left = 0;
  int32_t Top = 0;
  int32_t Right = 0;
  int32_t Bottom = 0;
  friend bool operator==(const TRect&, const TRect&) = default;
};

// Rectangles are right and bottom exclusive: empty when Right ≤ Left or
// Bottom ≤ Top. Every part of the program asks this one question.
inline bool IsRectEmpty(const TRect& R) { return R.Right <= R.Left || R.Bottom <= R.Top; }
// Equal rectangles, where every empty rectangle counts as the same one.
inline bool SameRectOrBothEmpty(const TRect& A, const TRect& B) {
  return A == B || (IsRectEmpty(A) && IsRectEmpty(B));
}

inline TPoint Point(int32_t X, int32_t Y) { return TPoint{X, Y}; }
inline TRect Rect(int32_t Left, int32_t Top, int32_t Right, int32_t Bottom) {
  return TRect{Left, Top, Right, Bottom};
}

struct TRectList {
  std::vector<TRect> Items;  // its length is the capacity
  int32_t Count = 0;
};

// Adds DX to Left and Right, DY to Top and Bottom.
void OffsetRectXY(TRect& R, int32_t DX, int32_t DY);
// Appends R and answers its index; an empty R (Left ≥ Right or Top ≥ Bottom)
// is not stored and the answer is −1. Capacity 4 first, then doubling.
int32_t RectListAdd(TRectList& List, const TRect& R);
void ClearRectList(TRectList& List);
// True when a rectangle holds (X, Y); right and bottom edges are outside.
bool RectListContains(const TRectList& List, int32_t X, int32_t Y);

class TRectListWrapper : public TRefObject {
  KV_CLASS(TRectListWrapper)
  explicit TRectListWrapper(const TRectList& list) : List(list) {}
  static Ref<TRectListWrapper> Create(const TRectList& list) { return New<TRectListWrapper>(list); }

  TRectList List;
};
