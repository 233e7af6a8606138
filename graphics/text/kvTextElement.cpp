/*
 * Derives range widths, fitting counts and bounds from the measuring operations that a concrete
 * element supplies. FitCount and FitPrefix both ask CachedWidth, which remembers ranges touching
 * either end of the text and leaves the full width to GetExtent. The caches are sized from Length
 * on first use, so Length must be settled before then.
 */
#include "graphics/text/kvTextElement.h"

#include <algorithm>

#include "foundation/runtime/kxExceptions.h"

int32_t TTextElement::GetTextWidth() {
  TTextExtent E;
  GetExtent(E);
  return E.Width;
}

int32_t TTextElement::CachedWidth(int32_t Start, int32_t Count) {
  if (Count == 0) return 0;
  if (Start <= 1 && Count == Length) return GetTextWidth();
  // Cuts a range that runs past the end: with Length 10, Start 8 and Count 5 become 3 characters.
  Count = std::min(Count, Length - Start + 1);
  if (PrefixWidths.empty()) PrefixWidths.assign(size_t(std::max(Length, 0)), -1);
  if (SuffixWidths.empty()) SuffixWidths.assign(size_t(std::max(Length, 0)), -1);
  const bool AtStart = Start == 1;
  const bool AtEnd = Start + Count - 1 == Length;
  if (Count >= 1) {
    // Only widths above 0 count as cached, so a range that measures 0 is measured again on each
    // call.
    if (AtStart && PrefixWidths[size_t(Count - 1)] > 0) return PrefixWidths[size_t(Count - 1)];
    if (AtEnd && SuffixWidths[size_t(Count - 1)] > 0) return SuffixWidths[size_t(Count - 1)];
  }
  KvAssert(Count >= 1);
  const int32_t W = MeasureRange(Start, Count);
  if (AtStart) PrefixWidths[size_t(Count - 1)] = W;
  if (AtEnd) SuffixWidths[size_t(Count - 1)] = W;
  return W;
}

int32_t TTextElement::FitCount(int32_t Start, int32_t MaxWidth, const TFitStepBack& StepBack) {
  if (Length <= 0) return 0;
  const int32_t S = Start < 1 ? 1 : std::min(Start, Length);
  int32_t N = Length - S + 1;
  if (S == 1 && GetTextWidth() <= MaxWidth) return N;
  while (N >= 1 && CachedWidth(S, N) > MaxWidth) {
    const int32_t Next = StepBack(this, N, 0);
    // A step back that does not shorten the line would loop for ever.
    KvAssertMsg(Next < N, "TTextElement.FitCount: StepBack did not shorten the line");
    N = Next;
  }
  return N;
}

int32_t TTextElement::FitPrefix(int32_t MaxWidth) {
  if (Length <= 0) return 0;
  if (GetTextWidth() <= MaxWidth) return Length;
  // The empty prefix always fits; the whole text does not.
  int32_t Fits = 0, Below = Length;
  // Fits always fits and Below never does. With 8 characters of width 10 and MaxWidth 35, Mid runs
  // 4, 2, 3 and the answer is 3.
  while (Below - Fits > 1) {
    const int32_t Mid = Fits + (Below - Fits) / 2;
    if (CachedWidth(1, Mid) <= MaxWidth)
      Fits = Mid;
    else
      Below = Mid;
  }
  return Fits;
}

void TTextElement::GetBounds(TRect& R, const TPoint& Origin) {
  TFontMetrics M;
  GetFontMetrics(M);
  TTextExtent E;
  GetExtent(E);
  R.Top = Origin.Y;
  R.Bottom = Origin.Y + M.Height;
  if (Params.BkTransparent && (Params.Style & (fsUnderline | fsStrikeOut)) == 0) {
    R.Left = Origin.X + E.LeftBearing;
    R.Right = R.Left + E.InkWidth;
  } else {
    R.Left = std::min(Origin.X + E.LeftBearing, Origin.X);
    R.Right = Origin.X + E.LeftBearing + E.InkWidth;
    // A positive right bearing extends the box to the full advance; a negative one is ignored, so
    // overhanging ink stays inside.
    R.Right = std::max(R.Right, R.Right + E.RightBearing);
  }
  R.Right = R.Right + 1;
  // The position is positive upwards, hence subtracted: ascent 12, position -2 and thickness 1 put
  // the bottom at least at Top + 15.
  if (Params.Style & fsUnderline)
    R.Bottom = std::max(R.Bottom, R.Top + M.Ascent - GetUnderlinePosition() + GetUnderlineThickness());
}

void TTextElement::GetTextRect(TRect& R, const TPoint& Origin) {
  TFontMetrics M;
  GetFontMetrics(M);
  R = TRect{Origin.X, Origin.Y, Origin.X + GetTextWidth(), Origin.Y + M.Height};
}

void TTextElement::Dispose() {
  PrefixWidths.clear();
  SuffixWidths.clear();
  TRefObject::Dispose();
}
