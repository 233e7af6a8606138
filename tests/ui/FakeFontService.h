// A fake font service with fixed, settable metrics: every character is
// CharWidth wide, the overhangs and metrics are fields, and every call is
// counted, and so are the characters measured. RenderText answers a Width × Height picture made in code.
// TFakeFontScope installs one in FontUtils and puts the previous back.
#pragma once

#include <utility>

#include "DrawTestUtils.h"
#include "graphics/text/kvTextServices.h"

namespace drawtest {

class TFakeFontUtils : public TFontUtils {
  KV_CLASS(TFakeFontUtils)
  int32_t CharWidth = 7;
  int32_t LeftOverhang = -1;
  int32_t RightOverhang = -2;
  TFontMetrics Metrics{10, 3, 13};
  int32_t UnderlinePosition = -2;
  int32_t UnderlineThickness = 1;
  TPoint RenderOrigin{-1, -10};

  int32_t MetricsCalls = 0;
  int32_t UnderlineCalls = 0;
  int32_t MeasureCalls = 0;
  int32_t WidthCalls = 0;
  int32_t Renders = 0;
  int64_t MeasuredChars = 0;  // over GetTextWidth and MeasureText

  void GetFontMetrics(TFontMetrics& M, const TFontParams&) override {
    ++MetricsCalls;
    M = Metrics;
  }
  void GetUnderlineMetrics(const TFontParams&, int32_t& Position, int32_t& Thickness) override {
    ++UnderlineCalls;
    Position = UnderlinePosition;
    Thickness = UnderlineThickness;
  }
  int32_t GetTextWidth(const TFontParams&, const String& Text, int32_t Start, int32_t Count) override {
    ++WidthCalls;
    MeasuredChars += Clamped(Text, Start, Count);
    return CharWidth * Clamped(Text, Start, Count);
  }
  int32_t MeasureText(const TFontParams&, const String& Text, int32_t Start, int32_t Count, int32_t& L,
                      int32_t& R) override {
    ++MeasureCalls;
    L = LeftOverhang;
    R = RightOverhang;
    MeasuredChars += Clamped(Text, Start, Count);
    return CharWidth * Clamped(Text, Start, Count);
  }
  Ref<TImage> RenderText(const TFontParams&, const String& Text, int32_t Start, int32_t Count,
                         TPoint& Origin) override {
    const int32_t N = Clamped(Text, Start, Count);
    if (N == 0) return nullptr;
    ++Renders;
    Origin = RenderOrigin;
    return MakeImage(Point(CharWidth * N, Metrics.Height), pfA8R8G8B8);
  }

 private:
  static int32_t Clamped(const String& Text, int32_t Start, int32_t Count) {
    const int32_t Len = static_cast<int32_t>(Text.size());
    const int32_t S = std::max(Start, 1);
    return std::max(0, std::min(Count, Len - S + 1));
  }
};

class TFakeFontScope {
 public:
  TFakeFontScope() : Fake(New<TFakeFontUtils>()), Saved(std::exchange(FontUtils, Fake)) {}
  ~TFakeFontScope() { FontUtils = std::move(Saved); }
  TFakeFontScope(const TFakeFontScope&) = delete;
  TFakeFontScope& operator=(const TFakeFontScope&) = delete;
  TFakeFontUtils* operator->() const { return Fake.Get(); }
  Ref<TFakeFontUtils> Fake;

 private:
  Ref<TFontUtils> Saved;
};

}  // namespace drawtest
