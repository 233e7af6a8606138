// A text element drawn as pictures: the font services render the whole text
// once per colouring, and up to three colourings stay cached (the most
// recently used first). Metrics, extent, ascent and descent are measured
// once. UI thread only.
#pragma once

#include <array>
#include <cstdint>

#include "graphics/pictures/kvImage.h"
#include "graphics/text/kvTextElement.h"

class TImageTextElement : public TTextElement {
  KV_CLASS(TImageTextElement)
  static constexpr int32_t kCacheSize = 3;
  static constexpr int32_t kUnmeasured = 2147483647;
  static constexpr uint8_t kMetricsCached = 1;
  static constexpr uint8_t kExtentCached = 2;

  struct TCacheEntry {
    Ref<TImage> Image;
    TFontColors Key;
  };

  // The Count characters of Text from Start (1-based), in Font; Flags is the
  // direction.
  TImageTextElement(const String& Text, int32_t Start, int32_t Count, const TFontParams& Font, int32_t Flags);

  String Text;
  std::array<TCacheEntry, kCacheSize> Cache;
  int32_t CacheCount = 0;
  TPoint ImageOffset;
  int32_t Ascent = 0;
  int32_t Descent = kUnmeasured;
  TFontMetrics Metrics;
  TTextExtent Extent;
  uint8_t Cached = 0;

  // The picture of the text in the font's current colours (rendered on the
  // first request for them) and its top-left relative to the text origin;
  // nil for an empty text.
  TImage* GetImage(TPoint& Offset);
  // The cache entry for the font's current colours, moved to the front; a
  // new colouring takes the last place (its picture freed).
  TCacheEntry& FindCacheEntry();
  // The number of pictures the element draws: 1, or 0 for an empty text.
  int32_t HasText() const { return Text.empty() ? 0 : 1; }

  KV_TEXT_ELEMENT_OVERRIDES

 protected:
  void Dispose() override;

 private:
  void EnsureAscentDescent();
};

// The font services' metrics of Font; zeroes without font services.
void FontMetricsOf(TFontMetrics& Metrics, const TFontParams& Font);
// A new image text element, or nil without font services.
Ref<TTextElement> NewImageTextElement(const String& Text, int32_t Start, int32_t Count, const TFontParams& Font,
                                      int32_t Flags);
