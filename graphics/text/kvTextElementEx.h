// The glyph-level text element: `TTextElementEx` adds the glyphs of the
// laid-out line, one `TGlyphInfo` each, for vector text.
#pragma once

#include <cstdint>

#include "graphics/text/kvTextElement.h"

// One glyph outline: FontName "Face:Style" (the face, a colon, then the
// style names of the font's bits, comma-separated, in the order Bold,
// Italic, Underline, StrikeOut), the glyph index in that font and the size
// in points.
struct TGlyphID {
  String FontName;
  uint16_t Glyph = 0;
  float Size = 0;
};

// A glyph of an element: its ABC widths, Advance = A + B + C, its font's
// Ascent and Descent (Height = Ascent + Descent) and X, its pen position
// from the element's start.
struct TGlyphInfo {
  TGlyphID ID;
  int32_t A = 0;
  int32_t B = 0;
  int32_t C = 0;
  int32_t Advance = 0;
  int32_t Ascent = 0;
  int32_t Descent = 0;
  int32_t Height = 0;
  int32_t X = 0;
};

// "Face:" followed by the style names of Style's bits.
String GlyphFontName(const String& Face, uint8_t Style);
// The name of a glyph outline that the shaper moved OffsetY pixels down
// (up when negative) from the baseline, such as a mark set on its base
// letter: the font's name, a colon and the offset, so that the outline is
// read, cached and stored in that position. The plain name for 0; font-key
// parsers read the face and the style list as usual.
String GlyphFontName(const String& Face, uint8_t Style, int32_t OffsetY);
// The offset such a name carries; 0 for a plain font name or an unreadable
// offset.
int32_t GlyphNameOffsetY(const String& FontName);

class TTextElementEx : public TTextElement {
  KV_CLASS(TTextElementEx)
  using TTextElement::TTextElement;
  // Glyphs of the whole element.
  virtual int32_t GetGlyphCount() = 0;
  // Glyph Index, 0-based in visual order.
  virtual void GetGlyphInfo(int32_t Index, TGlyphInfo& Info) = 0;
};
