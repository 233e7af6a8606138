// The glyph-level text element: `TTextElementEx` adds the glyphs of the
// laid-out line, one `TGlyphInfo` each, for vector text.
#pragma once

#include <cstdint>

#include "graphics/kvTextElement.h"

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

class TTextElementEx : public TTextElement {
  KV_CLASS(TTextElementEx)
  using TTextElement::TTextElement;
  // Glyphs of the whole element.
  virtual int32_t GetGlyphCount() = 0;
  // Glyph Index, 0-based in visual order.
  virtual void GetGlyphInfo(int32_t Index, TGlyphInfo& Info) = 0;
};
