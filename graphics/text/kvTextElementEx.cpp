/*
 * Packs a face, its styles and an optional vertical offset into one colon-separated name, and
 * reads the offset back. The colon after the face is written even without styles, so the offset
 * follows the second colon.
 */
#include "graphics/text/kvTextElementEx.h"

#include "foundation/runtime/kxTypes.h"
#include "foundation/strings/kvStringUtils.h"

String GlyphFontName(const String& Face, uint8_t Style) {
  static const char16_t* const Names[4] = {u"Bold", u"Italic", u"Underline", u"StrikeOut"};
  String Result = Face + u":";
  bool First = true;
  for (int Bit = 0; Bit < 4; ++Bit) {
    if ((Style & (1u << Bit)) == 0) continue;
    if (!First) Result += u",";
    Result += Names[Bit];
    First = false;
  }
  return Result;
}

String GlyphFontName(const String& Face, uint8_t Style, int32_t OffsetY) {
  String Result = GlyphFontName(Face, Style);
  // Style 3 with offset -2 gives "Face:Bold,Italic:-2".
  if (OffsetY != 0) Result += u":" + IntToStr(OffsetY);
  return Result;
}

int32_t GlyphNameOffsetY(const String& FontName) {
  const size_t First = FontName.find(u':');
  if (First == String::npos) return 0;
  const size_t Second = FontName.find(u':', First + 1);
  if (Second == String::npos) return 0;
  // Without a third colon, find answers npos and substr cuts the huge count at the string's end.
  const String Part = FontName.substr(Second + 1, FontName.find(u':', Second + 1) - Second - 1);
  return StrToIntDef(Part, 0);
}
