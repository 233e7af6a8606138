/*
 * Counts the holders of shared clip rectangles and does in-place rectangle arithmetic that treats
 * empty rectangles as a separate case.
 */
#include "ui/frames/kvDrawFrameUtils.h"

#include <algorithm>

#include "foundation/runtime/kxExceptions.h"

TClipRef* ClipRefAddRef(TClipRef* Ref) {
  if (Ref) ++Ref->RefCount;
  return Ref;
}

void ClipRefRelease(TClipRef*& Ref) {
  TClipRef* r = Ref;
  // Cleared first, so the caller's pointer does not dangle after the delete.
  Ref = nullptr;
  if (!r) return;
  --r->RefCount;
  KvAssert(r->RefCount >= 0);
  if (r->RefCount == 0) delete r;
}

bool ClipRefSameRect(const TClipRef* Ref, const TRect& R) {
  if (!Ref) return false;
  return SameRectOrBothEmpty(Ref->Rect, R);
}

bool IntersectRectVar(TRect& A, const TRect& B) {
  A.Left = std::max(A.Left, B.Left);
  A.Top = std::max(A.Top, B.Top);
  A.Right = std::min(A.Right, B.Right);
  A.Bottom = std::min(A.Bottom, B.Bottom);
  // (0, 0, 10, 10) with (10, 0, 20, 10) gives Left 10 and Right 10: touching edges do not
  // intersect.
  if (IsRectEmpty(A)) {
    A = kEmptyClipRect;
    return false;
  }
  return true;
}

void UnionRectVar(TRect& A, const TRect& B) {
  if (IsRectEmpty(B)) return;
  // Without this, an empty (0, 0, 0, 0) would stretch the box to the origin.
  if (IsRectEmpty(A)) {
    A = B;
    return;
  }
  A.Left = std::min(A.Left, B.Left);
  A.Top = std::min(A.Top, B.Top);
  A.Right = std::max(A.Right, B.Right);
  A.Bottom = std::max(A.Bottom, B.Bottom);
}

void OffsetRectBy(TRect& R, const TRect& A, TPoint P) {
  R = TRect{A.Left + P.X, A.Top + P.Y, A.Right + P.X, A.Bottom + P.Y};
}

void EmptyRect(TRect& R) { R = TRect{}; }
