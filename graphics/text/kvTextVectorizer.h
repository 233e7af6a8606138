// The text vectorizer: lays out a line for vector text, reads glyph
// outlines as paths and supplies a font's line metrics. Callers make their
// own through `TextVectorizerHook`; the platform module installs the real
// factory at start-up.
#pragma once

#include <cstdint>

#include "foundation/runtime/SysObj.h"
#include "graphics/colour/kvColorTypes.h"
#include "graphics/text/kvRasterizerTypes.h"
#include "graphics/text/kvTextElementEx.h"

// Ascent and Descent in pixels; the bars in pixels, positions measured
// upwards from the baseline.
struct TVectorFontMetrics {
  int32_t Ascent = 0;
  int32_t Descent = 0;
  float UnderlinePosition = 0;
  float UnderlineThickness = 0;
  float StrikeoutPosition = 0;
  float StrikeoutThickness = 0;
};

class TVectorizer : public TRefObject {
  KV_CLASS(TVectorizer)
  // A laid-out element for the whole text (Start and Count are not used).
  virtual Ref<TTextElementEx> CreateTextElement(const TFontParams& Params, const String& Text, int32_t Start,
                                                int32_t Count) = 0;
  virtual bool GetGlyphPath(const TGlyphID& ID, TPath& Path) = 0;
  virtual void GetFontMetrics(TVectorFontMetrics& M, const TFontParams& Params) = 0;
  // The font has outlines.
  virtual bool CanVectorize(const TFontParams& Params) = 0;
};

using TTextVectorizerFactory = Ref<TVectorizer> (*)();
// Answers nil until the platform's vectorizer starts.
extern TTextVectorizerFactory TextVectorizerHook;

// Module start-up: the factory that answers nil.
void InitTextVectorizer();
