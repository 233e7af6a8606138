// Records and rectangle helpers of the self-drawn layer: the shared visible
// region (TClipRef), the frame tree's names of the mouse and key records,
// and the rectangle operations the frame tree and the controls use.
//
// Rectangles are right and bottom exclusive and empty unless Left < Right
// and Top < Bottom. An empty intersection answers the canonical empty
// rectangle (MaxInt, MaxInt, MinInt, MinInt), so a later union keeps the
// other rectangle.
#pragma once

#include <cstdint>

#include "foundation/runtime/SysObj.h"
#include "graphics/geometry/kvRectUtils.h"
#include "ui/forms/kvInputTypes.h"

// The canonical empty rectangle.
inline constexpr TRect kEmptyClipRect{2147483647, 2147483647, -2147483647 - 1, -2147483647 - 1};

// A counted device region shared by frames and the layout state. It starts
// with one reference, held by its maker.
class TClipRef {
 public:
  explicit TClipRef(const TRect& R) : Rect(R) {}
  int32_t RefCount = 1;
  TRect Rect;
};

// Takes one more reference; nil passes.
TClipRef* ClipRefAddRef(TClipRef* Ref);
// Drops one reference and sets Ref to nil; frees the object at 0 (a count
// below 0 is an assertion).
void ClipRefRelease(TClipRef*& Ref);
// False for nil; true when Ref's rectangle equals R or both are empty.
bool ClipRefSameRect(const TClipRef* Ref, const TRect& R);

// IsRectEmpty comes with TRect (graphics/geometry/kvRectUtils.h).
// A := A ∩ B; when that is empty, A := the canonical empty rectangle and the
// answer is false.
bool IntersectRectVar(TRect& A, const TRect& B);
// Nothing when B is empty; A := B when A is empty; else the bounding box.
void UnionRectVar(TRect& A, const TRect& B);
// R := A moved by P.
void OffsetRectBy(TRect& R, const TRect& A, TPoint P);
// R := (0, 0, 0, 0).
void EmptyRect(TRect& R);

// The mouse and key records handed to frame handlers and controls: the
// input records of the forms (kvInputTypes.h).
using TFrameMouseData = TMouseData;
using TKeyboardData = TKeybordData;
