/*
 * Files braced keys in a hash list and computes where an anchored rectangle lies. AddBracedKeys
 * cuts the text and hands each piece to PutBracedKey; GetIntHashValue converts its key the same
 * way, so a lookup must include the braces. For the layout, AnchorOffset yields the two percentage
 * pairs that PlaceRectByPercent applies, one axis at a time.
 */
#include "playerbase/kvBracedKeys.h"

#include <cmath>
#include <cstdint>

#include "foundation/strings/kvByteString.h"

int32_t AddBracedKeys(TIntHashList& List, int32_t Value, const String& Text) {
  const int64_t n = int64_t(Text.size());
  int64_t p = 1;
  // "{A}{B}x" stores "{A}" and "{B}" and answers 7; without the x it answers 0. A text that does
  // not start with a brace stores nothing and answers 1.
  while (p <= n && Text[size_t(p - 1)] == u'{') {
    int64_t s = p;
    while (p <= n && Text[size_t(p - 1)] != u'}') ++p;
    // Without a closing brace p stands past the end: the key runs to it.
    int64_t count = (p <= n ? p : n) - s + 1;
    PutBracedKey(List, Value, Text, int32_t(s), int32_t(count));
    ++p;
  }
  return p <= n ? int32_t(p) : 0;
}

void PutBracedKey(TIntHashList& List, int32_t Value, const String& Text, int32_t Start, int32_t Count) {
  TByteString key;
  WideToByteString(key, Text, Start, Count);
  List.SetValue(key, Value);
}

int32_t GetIntHashValue(const TIntHashList& List, const String& Key, int32_t Default) {
  TByteString key;
  WideToByteString(key, Key);
  return List.GetValue(key, Default);
}

void AnchorOffset(int32_t Anchor, float Offset, TPercentPair& Pos, TPercentPair& Origin) {
  // Position and origin name the same edge, so the rectangle's own edge lands on the inset line.
  // The offset does not act on a centred axis.
  const float nearEdge = -100.0f + Offset;
  const float farEdge = 100.0f - Offset;
  switch (Anchor) {
    case anLeftTop: Pos = {nearEdge, nearEdge}; Origin = {-100, -100}; break;
    case anTop: Pos = {0, nearEdge}; Origin = {0, -100}; break;
    case anRightTop: Pos = {farEdge, nearEdge}; Origin = {100, -100}; break;
    case anRight: Pos = {farEdge, 0}; Origin = {100, 0}; break;
    case anRightBottom: Pos = {farEdge, farEdge}; Origin = {100, 100}; break;
    case anBottom: Pos = {0, farEdge}; Origin = {0, 100}; break;
    case anLeftBottom: Pos = {nearEdge, farEdge}; Origin = {-100, 100}; break;
    case anLeft: Pos = {nearEdge, 0}; Origin = {-100, 0}; break;
    default: Pos = {0, 0}; Origin = {0, 0}; break;
  }
}

namespace {

// Percentages come from show options: out-of-range results are clamped
// rather than converted with undefined behaviour.
int32_t ToInt32(float V) {
  // Only NaN differs from itself.
  if (!(V == V)) return 0;
  if (V <= -2147483648.0f) return INT32_MIN;
  // As a float this limit is 2147483648, the first value that does not fit, so everything below it
  // converts.
  if (V >= 2147483647.0f) return INT32_MAX;
  return int32_t(V);
}

// One axis: the start of a Size-long run placed in [Lo, Hi).
int32_t PlaceAxis(float Pos, float Origin, int32_t Lo, int32_t Hi, int32_t Size) {
  // Area 0 to 200, size 50, position 90 and origin 100: the anchor is 190, the shift 50, the start
  // 140. The 64-bit difference cannot overflow.
  const float extent = float(int64_t(Hi) - Lo);
  const float anchor = std::nearbyint(extent * (Pos / 100.0f + 1.0f) * 0.5f) + float(Lo);
  const float shift = std::nearbyint((Origin + 100.0f) * float(Size) / 200.0f);
  return ToInt32(anchor - shift);
}

}  // namespace

void PlaceRectByPercent(TRect& R, const TPercentPair& Pos, const TPercentPair& Origin, const TRect& Area,
                        int32_t Width, int32_t Height) {
  R.Left = PlaceAxis(Pos.X, Origin.X, Area.Left, Area.Right, Width);
  R.Top = PlaceAxis(Pos.Y, Origin.Y, Area.Top, Area.Bottom, Height);
  // Unsigned addition wraps, where a signed sum past the range, possible after clamping, would be
  // undefined.
  R.Right = int32_t(uint32_t(R.Left) + uint32_t(Width));
  R.Bottom = int32_t(uint32_t(R.Top) + uint32_t(Height));
}
