// Records and rectangle helpers of the self-drawn layer: the shared visible
// region (TClipRef), the frame-level mouse and key records, and the
// rectangle operations the frame tree and the controls use.
//
// Rectangles are right and bottom exclusive and empty unless Left < Right
// and Top < Bottom. An empty intersection answers the canonical empty
// rectangle (MaxInt, MaxInt, MinInt, MinInt), so a later union keeps the
// other rectangle.
#pragma once

#include <cstdint>

#include "foundation/SysObj.h"
#include "graphics/kvRectUtils.h"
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

// IsRectEmpty comes with TRect (graphics/kvRectUtils.h).
// A := A ∩ B; when that is empty, A := the canonical empty rectangle and the
// answer is false.
bool IntersectRectVar(TRect& A, const TRect& B);
// Nothing when B is empty; A := B when A is empty; else the bounding box.
void UnionRectVar(TRect& A, const TRect& B);
// R := A moved by P.
void OffsetRectBy(TRect& R, const TRect& A, TPoint P);
// R := (0, 0, 0, 0).
void EmptyRect(TRect& R);

// The mouse record handed to frame handlers.
class TFrameMouseData : public TRefObject {
  KV_CLASS(TFrameMouseData)
  // 0 move, 1 button down, 2 button up, 3 double click, 4 wheel.
  uint8_t Kind = 0;
  // The Shift byte: 1 Windows key, 2 Shift, 4 Alt, 8 Ctrl, 16/32/64 left,
  // right, middle button held.
  uint8_t ShiftButtons = 0;
  // 1 left, 4 right, 5 middle; 0 for moves and wheel records.
  int32_t Button = 0;
  TWheelDelta Wheel;
  // In the coordinates of the receiving frame.
  TPoint Pos;
  TPoint ScreenPos;
  int32_t HitCode = 0;
  uint8_t Captured = 0;
  int32_t CaptureButton = 0;
  int32_t CaptureHit = 0;
  // The cursor the handlers ask for; 0 the default arrow.
  int32_t Cursor = 0;
};

// The key record handed to controls.
class TKeyboardData : public TRefObject {
  KV_CLASS(TKeyboardData)
  uint16_t Key = 0;
  // The keyboard bits (1, 2, 4, 8) of the Shift byte.
  uint8_t Shift = 0;
  // 0 key up, 1 key down, 2 character.
  uint8_t Kind = 0;
  // Set by whoever consumed the key.
  uint8_t Handled = 0;
};
