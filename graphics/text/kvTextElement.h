// The text element: one line of text in one requested font, laid out once
// and then asked for measures: its width and ink extent, the width of any
// part, how many characters fit into a width, its bounds at a point and its
// caret positions. `TTextElement` is abstract; winTextElement implements it
// on GDI and the window framework derives its picture-based element.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "foundation/runtime/SysObj.h"
#include "foundation/runtime/kvTypes.h"
#include "graphics/colour/kvColorTypes.h"
#include "graphics/geometry/kvRectUtils.h"
#include "graphics/text/kvTextServices.h"

// LeftBearing: x of the leftmost ink from the pen start (negative when ink
// overhangs to the left); RightBearing = Width - LeftBearing - InkWidth;
// Width: the total advance.
struct TTextExtent {
  int32_t LeftBearing = 0;
  int32_t InkWidth = 0;
  int32_t RightBearing = 0;
  int32_t Width = 0;
};

// The caret x before and after one character.
struct TCaretPos {
  int32_t Before = 0;
  int32_t After = 0;
};

// Base direction modes: none, then the embeddings and overrides of the
// Unicode controls U+202A, U+202B, U+202D and U+202E.
inline constexpr int32_t kDirectionNone = 0;
inline constexpr int32_t kDirectionLtrEmbed = 1;
inline constexpr int32_t kDirectionRtlEmbed = 2;
inline constexpr int32_t kDirectionLtrOverride = 3;
inline constexpr int32_t kDirectionRtlOverride = 4;

class TTextElement;
// Where a line too wide may end instead: answers a count below Count.
using TFitStepBack = std::function<int32_t(TTextElement* Element, int32_t Count, int32_t Flags)>;

class TTextElement : public TRefObject {
  KV_CLASS(TTextElement)
  TTextElement(const TFontParams& Params, int32_t Direction) : Direction(Direction), Params(Params) {}

  // Entry N-1 caches the width of the first (last) N characters; -1 until
  // measured. Made by the first CachedWidth.
  std::vector<int32_t> PrefixWidths;
  std::vector<int32_t> SuffixWidths;
  int32_t Direction = kDirectionNone;
  int32_t Length = 0;
  TFontParams Params;

  virtual void GetFontMetrics(TFontMetrics& M) = 0;
  virtual TCaretPos GetCaretPos(int32_t Index) = 0;
  // True when character Index belongs to the glyph cluster of the
  // character before it.
  virtual bool IsClusterContinuation(int32_t Index) = 0;
  virtual int32_t GetUnderlineThickness() = 0;
  // Distance from the baseline, positive upwards.
  virtual int32_t GetUnderlinePosition() = 0;
  // The width of characters Start..Start+Count-1.
  virtual int32_t MeasureRange(int32_t Start, int32_t Count) = 0;
  virtual void GetExtent(TTextExtent& E) = 0;
  // How many characters from Start fit into MaxWidth, stepping back with
  // StepBack while they do not. StepBack must answer a smaller count.
  virtual int32_t FitCount(int32_t Start, int32_t MaxWidth, const TFitStepBack& StepBack);
  // How many characters from the start fit into MaxWidth, found by bisection
  // over the cached prefix widths, so a long text costs a few measurements
  // rather than one a character. Where prefix widths grow with the count
  // this is the largest count whose width is at most MaxWidth, as FitCount
  // stepping back one character at a time answers; where contextual forms
  // make a prefix narrower than a shorter one, the count fits and one more
  // character does not.
  int32_t FitPrefix(int32_t MaxWidth);
  // A new element holding that part of the text.
  virtual Ref<TTextElement> CopyRange(int32_t Start, int32_t Count) = 0;
  virtual void GetBounds(TRect& R, const TPoint& Origin);
  virtual void GetTextRect(TRect& R, const TPoint& Origin);

  int32_t GetTextWidth();
  // The width of a range, cached for ranges that start the text or end it.
  int32_t CachedWidth(int32_t Start, int32_t Count);

 protected:
  void Dispose() override;
};

// The overrides of the abstract operations above, declared in the body of
// every concrete text element.
#define KV_TEXT_ELEMENT_OVERRIDES                                 \
  void GetFontMetrics(TFontMetrics& M) override;                  \
  TCaretPos GetCaretPos(int32_t Index) override;                  \
  bool IsClusterContinuation(int32_t Index) override;             \
  int32_t GetUnderlineThickness() override;                       \
  int32_t GetUnderlinePosition() override;                        \
  int32_t MeasureRange(int32_t Start, int32_t Count) override;    \
  void GetExtent(TTextExtent& E) override;                        \
  Ref<TTextElement> CopyRange(int32_t Start, int32_t Count) override;
