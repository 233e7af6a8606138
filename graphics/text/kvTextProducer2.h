// Text pictures: the vector text producer, and the parameter record of the show's text objects with the
// keys that name text pictures ("Text: ") and vector texts ("VectTxt2: "),
// the quoting of line lists, style names and the markup that marks
// upper-case runs in the lines.
#pragma once

#include <cstdint>
#include <vector>

#include "foundation/lists/kvStrings.h"
#include "foundation/runtime/kvTypes.h"
#include "graphics/colour/kvColorTypes.h"
#include "graphics/geometry/kvFloatTypes.h"
#include "graphics/geometry/kvRectUtils.h"
#include "graphics/pictures/kvImage.h"
#include "graphics/text/kvRasterHelperIntf.h"
#include "graphics/text/kvRasterizerTypes.h"
#include "graphics/text/kvTextVectorizer.h"

struct TTextParams {
  String Face;
  // Bit 0 bold, 1 italic, 2 underline, 3 strike-out.
  uint8_t Style = 0;
  // 0 left, 1 centre, 2 right.
  uint8_t Alignment = 0;
  // In 1/200 of the line height.
  int32_t LineSpacing = 0;
  TFColorA Color;
  double Scale = 0;
  double Factor = 0;
  TFloatPoint Position;
};

// "Arial", no style, centred, no extra spacing, opaque white, scale and
// factor 1, position (0, 0).
extern const TTextParams DefaultTextParams;

void BuildTextImageKey(String& Key, TStringList* Lines, const TTextParams& Params);
// Fills every field but Color that the key holds and appends its lines.
void ParseTextImageKey(const String& Key, TStringList* Lines, TTextParams& Params);
// The "VectTxt2: " key of a "Text: " key.
void MakeVectorTextKey(String& Key, const String& TextKey);
// Sets Face and Style of Params and appends the key's lines.
void ParseVectorTextKey(const String& Key, TStringList* Lines, TFontParams& Params);

// A double quote, the lines joined by CR LF, a double quote.
void JoinQuotedTextLines(String& Text, TStringList* Lines);
// Appends the lines of a quoted text to Lines.
void SplitQuotedTextLines(const String& Text, TStringList* Lines);

void FontStyleToText(String& Text, uint8_t Style);
uint8_t TextToFontStyle(const String& Text);

// A new list (owned by the caller) of the lines with upper-case runs between
// "<" and ">" and literal angle brackets doubled.
Ref<TStringList> EscapeTextMarkup(TStringList* Lines);
void UnescapeTextMarkup(String& Text, const String& S);

// ---------------------------------------------------------------------------
// The vector text producer: lines of one font as glyph outlines, laid out
// and filled into an anti-aliased 32-bit picture.

// Font pixels. LeftBearing and RightBearing are 0 or negative: how far ink
// reaches outside the pen positions, negated.
struct TVectorLineMetrics {
  int32_t LeftBearing = 0;
  int32_t InkWidth = 0;
  int32_t RightBearing = 0;
  int32_t Width = 0;
  int32_t Ascent = 0;
  int32_t Descent = 0;
  int32_t Height = 0;
};

// A glyph's `TGlyphInfo` without its ID.
struct TVectorGlyphInfo {
  int32_t A = 0;
  int32_t B = 0;
  int32_t C = 0;
  int32_t Advance = 0;
  int32_t Ascent = 0;
  int32_t Descent = 0;
  int32_t Height = 0;
  int32_t X = 0;
};

// Lines of text that answer line metrics, glyph metrics and glyph outlines.
// Lines count from 0 to LineCount - 1, glyphs in visual order.
class TVectorText : public TRefObject {
  KV_CLASS(TVectorText)
  int32_t LineCount = 0;
  // The requested font's metrics in pixels at its point size.
  TVectorFontMetrics Metrics;

  virtual void GetLineMetrics(TVectorLineMetrics& M, int32_t Line) = 0;
  virtual int32_t GetGlyphCount(int32_t Line) = 0;
  // Replaces Path's contents with the glyph's outline: font pixels, y
  // downwards, origin on the baseline at the glyph's pen position.
  virtual void GetGlyphPath(TPath& Path, int32_t Line, int32_t Glyph) = 0;
  virtual void GetGlyphInfo(TVectorGlyphInfo& G, int32_t Line, int32_t Glyph) = 0;
};

// Line metrics from the glyphs of a line (ink extent against pen extent);
// a line without glyphs has the font's ascent and descent.
void MeasureVectorLine(TVectorText* Text, TVectorLineMetrics& M, int32_t Line);

// One element of the vectorizer per line.
class TSimpleVectorText : public TVectorText {
  KV_CLASS(TSimpleVectorText)
  Ref<TVectorizer> Vectorizer;
  std::vector<Ref<TTextElementEx>> Elements;

  // Nil when no vectorizer is installed.
  static Ref<TSimpleVectorText> Create(const TFontParams& Params, TStringList* Lines);
  void GetLineMetrics(TVectorLineMetrics& M, int32_t Line) override;
  int32_t GetGlyphCount(int32_t Line) override;
  void GetGlyphPath(TPath& Path, int32_t Line, int32_t Glyph) override;
  void GetGlyphInfo(TVectorGlyphInfo& G, int32_t Line, int32_t Glyph) override;

 protected:
  void Dispose() override;
};

class TTextProducer;
using TTextProgress = TMethod<void(TTextProducer* Sender, bool& Stop)>;

class TTextProducer : public TRefObject {
  KV_CLASS(TTextProducer)
  TVectorText* Text = nullptr;
  bool OwnsText = false;
  // Made on the first rendering through RasterHelperFactory.
  Ref<TRasterHelperIntf> Raster;
  // The point transform's state during a rendering.
  TFloatPoint Offset;
  float Scale = 0;
  // The rendered lines' rectangles in picture pixels (empty lines left out).
  TRectList LineBounds;
  // Extra space between lines in 1/200 of the line height.
  float LineSpacing = 0;
  // 0 left, 1 centre, 2 right (anything else aligns left).
  uint8_t Alignment = 0;
  TTextProgress OnProgress;

  // With Owns the producer holds its own reference to NewText.
  void SetText(TVectorText* NewText, bool Owns);
  // P × Scale + Offset, in single precision.
  TFloatPoint TransformTextPoint(TFloatPoint P);

 protected:
  void Dispose() override;
};

Ref<TVectorText> CreateSimpleVectorText(const TFontParams& Params, TStringList* Lines);

// LineRects and LinePos must hold exactly LineCount entries (assertion).
void LayoutVectorText(TVectorText* Text, double Scale, float LineSpacing, float& Ascent, float& Descent,
                      float& LeftOverhang, float& RightOverhang, std::vector<TRect>& LineRects,
                      std::vector<TFloatPoint>& LinePos, TFloatPoint& Size);
// The picture size RasterizeVectorText makes, at least 1 × 1.
TFloatPoint GetVectorTextSize(TVectorText* Text, double Scale, float LineSpacing);
void GetVectorTextBounds(TVectorText* Text, TFloatRect& R, double Scale, float LineSpacing);
double GetVectorTextLineHeight(TVectorText* Text, double Scale);
// Exactly four items: (Left, Top) moving, then lines to the other corners.
void PathFromRect(TPath& Path, const TRect& R);

// Nil when no raster helper is installed. A picture above the stores' size
// limit raises TCommonException before anything is allocated.
Ref<TImage> RasterizeVectorText(TTextProducer* Producer, TFColorA Color, TFColorA BackColor, double Scale,
                                bool Underline, bool StrikeOut, TFloatPoint Offset, const String& Name);
Ref<TImage> RenderVectorText(TTextProducer* Producer, TFColorA Color, TFColorA BackColor, double Scale);

// "Text".
extern const String DefaultText;
// "Arial", 72 points, no style, black on white, transparent back.
extern const TFontParams DefaultFontParams;
