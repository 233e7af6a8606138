// The readers of skin and style values that the navigation bars and the
// show objects share, and the text forms they write.
//
// The readers never fail: a value that does not read gives the default. A
// nil item counts as an item with an empty value. Numbers follow
// TCommaList.GetInt / GetFloat: blanks (bytes 32 and 8) and one sign before
// the digits, nothing after them.
#pragma once

#include <array>
#include <cstdint>

#include "foundation/runtime/kvTypes.h"
#include "graphics/colour/kvColorTypes.h"
#include "graphics/geometry/kvRectUtils.h"

class TIniItem;

// True exactly for "1".
bool TextIsOne(const String& S);
// Six decimals, trailing zeros and a bare point removed.
void FloatToSettingText(String& Result, double Value);
// "x,y"; any other number of fields gives the whole default.
TPoint ReadItemPoint(const TIniItem* Item, TPoint Default);
// A colour text (ParseColorA) without its alpha.
void ReadItemRgb(TFColor& Result, const TIniItem* Item, const TFColor& Default);
TFColorA ReadItemColor(const TIniItem* Item, TFColorA Default);
using TFloat4 = std::array<float, 4>;
using TFloat3 = std::array<float, 3>;
// Exactly four (three) comma-separated floats, each falling back to the
// default's component; otherwise the whole default.
void ReadItemFloat4(TFloat4& Result, const TIniItem* Item, const TFloat4& Default);
void ReadItemFloat3(TFloat3& Result, const TIniItem* Item, const TFloat3& Default);
// "Bold", "Italic", "Underline", "StrikeOut", comma-separated, compared
// exactly; the fsBold ... bits.
uint8_t ReadItemFontStyle(const TIniItem* Item);
// A COLORREF-ordered integer (red in the low byte) as a TFColor.
void IntToRgbTriple(TFColor& Result, uint32_t Value);

struct TTextSizeKey {
  int32_t Width = 0;
  int32_t Height = 0;
};
// "TextWithSize:" width ":" height ":" text; an output whose field is
// missing keeps its value.
void ParseTextWithSizeKey(String& Text, const String& Key, TTextSizeKey& Size);
