// The binary items a show may carry for texts already turned into outlines:
// a "VectTxt2: " item (the glyph references of one text) and a
// "VectTextCache: " item (the outlines of one font's glyphs). All values
// little-endian; font keys as a 32-bit count of UTF-16 units and the units.
// The caller names the items.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/showwriter/swContainer.h"

namespace showwriter {

struct GlyphRef {
  int32_t x = 0;
  float size = 0;
  uint16_t glyphId = 0;
  std::string fontKey;  // UTF-8
};

struct VectorText {
  int32_t ascent = 0, descent = 0;
  float underlinePos = 0, underlineThickness = 0, strikeOutPos = 0, strikeOutThickness = 0;
  std::vector<std::vector<GlyphRef>> lines;
};

// Outline point flags: 0 move, 1 line, 2 quadratic, 3 cubic, 9 end of contour.
struct OutlinePoint {
  float x = 0, y = 0;
  int32_t flags = 0;
};

struct GlyphOutline {
  uint16_t glyphId = 0;
  int32_t leftBearing = 0, inkWidth = 0, rightBearing = 0, ascent = 0, descent = 0;
  float size = 0;
  std::vector<OutlinePoint> points;
};

struct GlyphFont {
  std::string fontKey;  // UTF-8
  std::vector<GlyphOutline> glyphs;
};

Bytes MakeVectorTextItem(const VectorText& text);
Bytes MakeGlyphCacheItem(const GlyphFont& font);

}  // namespace showwriter
