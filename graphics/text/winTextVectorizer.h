// The text vectorizer on the platform's GDI: text elements whose runs use
// outline fonts only, glyph outlines read with GetGlyphOutline into paths
// and fitted horizontally to the glyph's ABC widths, and font line metrics.
//
// All GDI work goes through one screen DC (`VectorizerDC`) under
// `VectorizerLock`, the last lock of the text code's order (text layout,
// font replacer, vectorizer).
#pragma once

#include <cstdint>
#include <span>

#include "foundation/threads/kxThreads2.h"
#include "graphics/text/kvTextVectorizer.h"
#include "platform/gdi/osFont.h"

class TWinVectorizer : public TVectorizer {
  KV_CLASS(TWinVectorizer)
  Ref<TTextElementEx> CreateTextElement(const TFontParams& Params, const String& Text, int32_t Start,
                                        int32_t Count) override;
  // Always True; a glyph that cannot be outlined gives an empty path.
  bool GetGlyphPath(const TGlyphID& ID, TPath& Path) override;
  void GetFontMetrics(TVectorFontMetrics& M, const TFontParams& Params) override;
  bool CanVectorize(const TFontParams& Params) override;

 private:
  // The run filter of CreateTextElement: supported runs need an outline
  // font.
  void FilterRun(const String& Text, int32_t Start, int32_t Count, const TFontParams& RunParams, bool Supported,
                 bool& Handled);
};

// "Face:Style": the face before the first colon; in the style list (cut at
// commas, blanks and tabs before an item skipped, at most four items) the
// exact names "Bold", "Italic", "Underline" and "StrikeOut" add their bits.
void ParseFontKey(const String& Key, String& Face, uint8_t& Style);

// Parses GGO_BEZIER records into Path (emptied first): each contour's start
// with flag 0, lines with flag 1, cubic points in threes with flag 3,
// quadratic records as flag-2 pairs. A contour type other than
// TT_POLYGON_TYPE raises an assertion failure.
void ParseGlyphOutline(TPath& Path, std::span<const uint8_t> Buffer);
// The outline of Glyph in the font selected into DC, y downwards from the
// baseline at the pen, fitted horizontally to the glyph's ABC widths: moved
// right to start at A, then compressed to end at A + B.
void ReadGlyphOutline(TPath& Path, os::HDC DC, uint16_t Glyph);

extern os::HDC VectorizerDC;
extern Ref<TSafeCriticalSection> VectorizerLock;

// Module start-up: the vectorizer factory, VectorizerDC and VectorizerLock.
void InitWinTextVectorizer();
