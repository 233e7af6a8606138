// Text pictures: the parameter record of the show's text objects with the
// keys that name text pictures ("Text: ") and vector texts ("VectTxt2: "),
// the quoting of line lists, style names and the markup that marks
// upper-case runs in the lines.
#pragma once

#include <cstdint>

#include "foundation/kvStrings.h"
#include "foundation/kvTypes.h"
#include "graphics/kvColorTypes.h"
#include "graphics/kvFloatTypes.h"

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
