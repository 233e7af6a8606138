/*
 * Serializes outlined text by appending fixed-width fields to one byte buffer: one item places
 * glyphs line by line, the other carries the outlines of one font's glyphs. No field is tagged, so
 * the order of the Put calls is the format itself, and a count precedes each variable-length list.
 */
#include "tools/showwriter/swVectorText.h"

#include "tools/showwriter/swBytes.h"
#include "tools/showwriter/swShow.h"

namespace showwriter {

namespace {

// A font key: count and units as in the "ExeGUID" item.
void PutKey(Bytes& out, const std::string& key) {
  const Bytes item = ExeGuidItem(key);
  out.insert(out.end(), item.begin(), item.end());
}

}  // namespace

Bytes MakeVectorTextItem(const VectorText& text) {
  Bytes out;
  Put32(out, uint32_t(text.lines.size()));
  Put32(out, uint32_t(text.ascent));
  Put32(out, uint32_t(text.descent));
  PutF32(out, text.underlinePos);
  PutF32(out, text.underlineThickness);
  PutF32(out, text.strikeOutPos);
  PutF32(out, text.strikeOutThickness);
  for (const auto& line : text.lines) {
    // An empty line still writes its zero count, so the lines after it keep their place.
    Put32(out, uint32_t(line.size()));
    for (const GlyphRef& g : line) {
      Put32(out, uint32_t(g.x));
      PutF32(out, g.size);
      Put16(out, g.glyphId);
      // The key is repeated for each glyph, so one line can mix fonts.
      PutKey(out, g.fontKey);
    }
  }
  return out;
}

Bytes MakeGlyphCacheItem(const GlyphFont& font) {
  Bytes out;
  Put32(out, uint32_t(font.glyphs.size()));
  PutKey(out, font.fontKey);
  for (const GlyphOutline& g : font.glyphs) {
    Put16(out, g.glyphId);
    Put32(out, uint32_t(g.leftBearing));
    Put32(out, uint32_t(g.inkWidth));
    Put32(out, uint32_t(g.rightBearing));
    Put32(out, uint32_t(g.ascent));
    Put32(out, uint32_t(g.descent));
    PutF32(out, g.size);
    Put32(out, uint32_t(g.points.size()));
    for (const OutlinePoint& p : g.points) {
      PutF32(out, p.x);
      PutF32(out, p.y);
      Put32(out, uint32_t(p.flags));
    }
  }
  return out;
}

}  // namespace showwriter
