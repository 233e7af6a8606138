/*
 * Turns the values of ini items into points, colours, float arrays and style bits, with the
 * caller's default as the fallback. The list readers split the value at commas into a local
 * TCommaList and then check or walk its fields, while the colour readers pass the bytes to
 * ParseColorA. No state is kept between calls.
 */
#include "playerbase/NavBarSettings.h"

#include "foundation/ini/kvIni.h"
#include "foundation/runtime/kxTypes.h"
#include "foundation/strings/kvStringUtils.h"

bool TextIsOne(const String& S) { return S == u"1"; }

void FloatToSettingText(String& Result, double Value) { Result = FloatToStrTrim(Value, 6); }

TPoint ReadItemPoint(const TIniItem* Item, TPoint Default) {
  TCommaList list;
  GetList(Item, list, ',');
  // Only a wrong field count drops the whole value. With two fields each falls back alone: "5,x"
  // with default 1, 2 gives 5, 2.
  if (list.Count() != 2) return Default;
  return TPoint{list.GetInt(0, Default.X), list.GetInt(1, Default.Y)};
}

void ReadItemRgb(TFColor& Result, const TIniItem* Item, const TFColor& Default) {
  // The 255 only fills the alpha that ParseColorA needs; the result drops it.
  TFColorA c = ParseColorA(GetBytes(Item), TFColorA{Default.B, Default.G, Default.R, 255});
  Result = TFColor{c.B, c.G, c.R};
}

TFColorA ReadItemColor(const TIniItem* Item, TFColorA Default) { return ParseColorA(GetBytes(Item), Default); }

namespace {

template <size_t N>
void ReadItemFloats(std::array<float, N>& Result, const TIniItem* Item, const std::array<float, N>& Default) {
  TCommaList list;
  GetList(Item, list, ',');
  if (list.Count() != int32_t(N)) {
    Result = Default;
    return;
  }
  for (size_t i = 0; i < N; ++i) Result[i] = float(list.GetFloat(int32_t(i), Default[i]));
}

}  // namespace

void ReadItemFloat4(TFloat4& Result, const TIniItem* Item, const TFloat4& Default) {
  ReadItemFloats(Result, Item, Default);
}

void ReadItemFloat3(TFloat3& Result, const TIniItem* Item, const TFloat3& Default) {
  ReadItemFloats(Result, Item, Default);
}

// Unknown names are skipped, repeated ones change nothing, and an empty value gives 0.
uint8_t ReadItemFontStyle(const TIniItem* Item) {
  TCommaList list;
  GetList(Item, list, ',');
  uint8_t style = 0;
  String field;
  for (int32_t i = 0; i < list.Count(); ++i) {
    list.GetWide(field, i);
    if (field == u"Bold")
      style |= fsBold;
    else if (field == u"Italic")
      style |= fsItalic;
    else if (field == u"Underline")
      style |= fsUnderline;
    else if (field == u"StrikeOut")
      style |= fsStrikeOut;
  }
  return style;
}

void IntToRgbTriple(TFColor& Result, uint32_t Value) {
  // 0x112233 gives blue 0x11, green 0x22, red 0x33; the top byte is ignored.
  Result.B = uint8_t(Value >> 16);
  Result.G = uint8_t(Value >> 8);
  Result.R = uint8_t(Value);
}

void ParseTextWithSizeKey(String& Text, const String& Key, TTextSizeKey& Size) {
  // The added colon ends the last field. The text is cut from Key instead, so it keeps its own
  // colons and not the added one: "TextWithSize:40:20:a:b" gives 40, 20 and "a:b".
  const String s = Key + u":";
  const size_t n = s.size();
  size_t p = 13;  // 0-based: the 13 characters of "TextWithSize:" are not examined
  int32_t field = 0;
  while (p < n) {
    while (p < n && s[p] == u' ') ++p;
    size_t q = s.find(u':', p);
    if (q == String::npos) q = n;
    ++field;
    if (field == 1)
      Size.Width = StrToIntDef(s.substr(p, q - p), 0);
    else if (field == 2)
      Size.Height = StrToIntDef(s.substr(p, q - p), 0);
    else if (field == 3)
      Text = p < Key.size() ? Key.substr(p) : String();
    p = q + 1;
  }
}
