// Braced-key lists and the anchor layout.
//
// A text of keys in braces ("{A}{B}", such as the GUIDs of the soundtrack
// items linked to a slide) is split into its keys, each stored with its
// braces in a string-to-integer hash list (UTF-8 keys, compared byte for
// byte).
//
// Anchor layout: a position and an origin, each a pair of percentages from
// -100 to 100, put a rectangle of a given size into an area. For a position
// -100 is the area's left (top) edge, 0 its centre, 100 its right (bottom)
// edge; for an origin the same over the placed rectangle. Rounding is to the
// nearest integer, halves to even.
#pragma once

#include <cstdint>

#include "foundation/lists/kvHashUtils.h"
#include "foundation/runtime/kvTypes.h"
#include "graphics/geometry/kvFloatTypes.h"
#include "graphics/geometry/kvRectUtils.h"

// Stores every key of the leading run of braced keys of Text with Value (a
// key without its closing brace runs to the end). Answers the 1-based
// position of the first character after that run, 0 when the run reaches the
// end of Text.
int32_t AddBracedKeys(TIntHashList& List, int32_t Value, const String& Text);
// Stores the UTF-8 form of Count characters of Text from Start (1-based)
// with Value, replacing an earlier value of that key.
void PutBracedKey(TIntHashList& List, int32_t Value, const String& Text, int32_t Start, int32_t Count);
// The value stored for the UTF-8 form of Key, else Default.
int32_t GetIntHashValue(const TIntHashList& List, const String& Key, int32_t Default);

// A pair of percentages (x, y).
using TPercentPair = TFloatPoint;

// The anchors, as the show option names them.
enum : int32_t {
  anLeftTop = 0,
  anTop = 1,
  anRightTop = 2,
  anRight = 3,
  anRightBottom = 4,
  anBottom = 5,
  anLeftBottom = 6,
  anLeft = 7,
  anCenter = 8,
};

// Position and origin of an anchor with Offset percent of half the area
// inward from the anchored edges; any value other than 0..7 is the centre.
void AnchorOffset(int32_t Anchor, float Offset, TPercentPair& Pos, TPercentPair& Origin);
// The Width × Height rectangle placed in Area by Pos and Origin.
void PlaceRectByPercent(TRect& R, const TPercentPair& Pos, const TPercentPair& Origin, const TRect& Area,
                        int32_t Width, int32_t Height);
