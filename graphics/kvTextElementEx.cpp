/*
 * Builds a glyph's font name from the face and the four low style bits.
 */
#include "graphics/kvTextElementEx.h"

String GlyphFontName(const String& Face, uint8_t Style) {
  static const char16_t* const Names[4] = {u"Bold", u"Italic", u"Underline", u"StrikeOut"};
  String Result = Face + u":";
  // Style 5 on "Arial" gives "Arial:Bold,Underline"; style 0 gives "Arial:".
  bool First = true;
  for (int Bit = 0; Bit < 4; ++Bit) {
    if ((Style & (1u << Bit)) == 0) continue;
    if (!First) Result += u",";
    Result += Names[Bit];
    First = false;
  }
  return Result;
}
