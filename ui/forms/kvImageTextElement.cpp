/*
 * Turns a piece of text into pictures and measurements through the shared FontUtils services. The
 * constructor cuts the text once, and later positions are 1-based within that copy. Pictures,
 * metrics, extent and underline values are kept after the first request, while range widths and
 * caret positions are measured on every call. Of the font parameters only the colours are compared
 * again, so changing others in place would leave stale results.
 */
#include "ui/forms/kvImageTextElement.h"

#include <algorithm>
#include <utility>

namespace {

bool SameColors(const TFontColors& A, const TFontParams& F) {
  return A.Color.R == F.Color.R && A.Color.G == F.Color.G && A.Color.B == F.Color.B &&
         A.BkColor.R == F.BkColor.R && A.BkColor.G == F.BkColor.G && A.BkColor.B == F.BkColor.B &&
         A.BkTransparent == F.BkTransparent;
}

String SubText(const String& Text, int32_t Start, int32_t Count) {
  // Computed in 64 bits so the subtraction cannot overflow. A Start below 1 begins at the first
  // character without shortening Count: 0 and 3 on "abcdef" give "abc".
  const int64_t From = std::max<int64_t>(int64_t(Start) - 1, 0);
  if (Count <= 0 || From >= int64_t(Text.size())) return String();
  return Text.substr(size_t(From), size_t(Count));
}

}  // namespace

TImageTextElement::TImageTextElement(const String& AText, int32_t Start, int32_t Count, const TFontParams& Font,
                                     int32_t Flags)
    : TTextElement(Font, Flags), Text(SubText(AText, Start, Count)) {
  Length = static_cast<int32_t>(Text.size());
}

void TImageTextElement::Dispose() {
  for (TCacheEntry& E : Cache) E.Image = nullptr;
  TTextElement::Dispose();
}

TImageTextElement::TCacheEntry& TImageTextElement::FindCacheEntry() {
  for (int32_t I = 0; I < CacheCount; ++I)
    if (SameColors(Cache[size_t(I)].Key, Params)) {
      std::rotate(Cache.begin(), Cache.begin() + I, Cache.begin() + I + 1);
      return Cache[0];
    }
  if (CacheCount < kCacheSize) ++CacheCount;
  TCacheEntry& Last = Cache[size_t(CacheCount - 1)];
  Last.Image = nullptr;
  Last.Key = TFontColors{Params.Color, Params.BkColor, Params.BkTransparent};
  return Last;
}

TImage* TImageTextElement::GetImage(TPoint& Offset) {
  if (Text.empty()) return nullptr;
  TCacheEntry& E = FindCacheEntry();
  if (!E.Image && FontUtils) E.Image = FontUtils->RenderText(Params, Text, 1, Length, ImageOffset);
  Offset = ImageOffset;
  return E.Image.Get();
}

void TImageTextElement::GetFontMetrics(TFontMetrics& M) {
  if (!(Cached & kMetricsCached)) {
    FontMetricsOf(Metrics, Params);
    Cached |= kMetricsCached;
  }
  M = Metrics;
}

void TImageTextElement::GetExtent(TTextExtent& E) {
  if (!(Cached & kExtentCached)) {
    int32_t L = 0, R = 0, W = 0;
    if (FontUtils) W = FontUtils->MeasureText(Params, Text, 1, Length, L, R);
    // The three parts add up to W: L = 2, R = -1 and W = 50 give 2, 49 and -1.
    Extent = TTextExtent{L, W - L - R, R, W};
    Cached |= kExtentCached;
  }
  E = Extent;
}

int32_t TImageTextElement::MeasureRange(int32_t Start, int32_t Count) {
  if (!FontUtils) return 0;
  return FontUtils->GetTextWidth(Params, Text, Start, Count);
}

// Returns the widths up to the start and the end of character Index: 3 gives the widths of the
// first two and first three characters. Index 0 has no character before it, so both values are
// equal.
TCaretPos TImageTextElement::GetCaretPos(int32_t Index) {
  const int32_t N = std::clamp(Index, 0, Length);
  const int32_t After = MeasureRange(1, N);
  if (N < 1) return TCaretPos{After, After};
  return TCaretPos{MeasureRange(1, N - 1), After};
}

bool TImageTextElement::IsClusterContinuation(int32_t) { return false; }

void TImageTextElement::EnsureAscentDescent() {
  // Descent doubles as the not-yet-measured mark. Despite their names, the two fields hold the
  // underline's position and thickness, or zeroes without font services.
  if (Descent != kUnmeasured) return;
  int32_t Position = 0, Thickness = 0;
  if (FontUtils) FontUtils->GetUnderlineMetrics(Params, Position, Thickness);
  Ascent = Position;
  Descent = Thickness;
}

int32_t TImageTextElement::GetUnderlineThickness() {
  EnsureAscentDescent();
  return Descent;
}

int32_t TImageTextElement::GetUnderlinePosition() {
  EnsureAscentDescent();
  return Ascent;
}

Ref<TTextElement> TImageTextElement::CopyRange(int32_t Start, int32_t Count) {
  return New<TImageTextElement>(Text, Start, Count, Params, Direction);
}

void FontMetricsOf(TFontMetrics& Metrics, const TFontParams& Font) {
  if (FontUtils)
    FontUtils->GetFontMetrics(Metrics, Font);
  else
    Metrics = TFontMetrics{};
}

Ref<TTextElement> NewImageTextElement(const String& Text, int32_t Start, int32_t Count, const TFontParams& Font,
                                      int32_t Flags) {
  if (!FontUtils) return nullptr;
  return New<TImageTextElement>(Text, Start, Count, Font, Flags);
}
