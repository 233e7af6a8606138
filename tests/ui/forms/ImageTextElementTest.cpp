// The picture-based text element against the fake font service: the
// three-entry colour cache, caret positions, and that measures are taken
// once.
#include <gtest/gtest.h>

#include "tests/ui/FakeFontService.h"
#include "ui/forms/kvImageTextElement.h"

using namespace drawtest;

namespace {

// GCC 12 at -O2 reports the short assignment below as a read of an
// impossible length (-Wstringop-overread): its known false report on
// std::basic_string's inlined replace, which copies four characters here.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wstringop-overread"
#pragma GCC diagnostic ignored "-Wstringop-overflow"
#endif
TFontParams Colored(uint8_t R) {
  TFontParams F;
  F.Face = u"Sans";
  F.Size = 9;
  F.Color = TFColor{0, 0, R};
  return F;
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

Ref<TImageTextElement> Make(const String& Text, const TFontParams& F) {
  Ref<TTextElement> E = NewImageTextElement(Text, 1, int32_t(Text.size()), F, 0);
  return Ref<TImageTextElement>(static_cast<TImageTextElement*>(E.Get()));
}

uint8_t KeyAt(TImageTextElement* E, int I) { return E->Cache[size_t(I)].Key.Color.R; }

}  // namespace

TEST(ImageTextElement, ColourCacheKeepsThreeMostRecent) {
  TFakeFontScope Fonts;
  Ref<TImageTextElement> E = Make(u"hello", Colored(1));
  TPoint Offset;
  for (uint8_t C : {1, 2, 3, 4}) {
    E->Params = Colored(C);
    ASSERT_NE(nullptr, E->GetImage(Offset));
  }
  EXPECT_EQ(4, Fonts->Renders);
  EXPECT_EQ(3, E->CacheCount);
  // The new colouring took the last place: A, B, D.
  EXPECT_EQ(1, KeyAt(E.Get(), 0));
  EXPECT_EQ(2, KeyAt(E.Get(), 1));
  EXPECT_EQ(4, KeyAt(E.Get(), 2));
  for (uint8_t C : {1, 2, 4}) {
    E->Params = Colored(C);
    EXPECT_NE(nullptr, E->GetImage(Offset));
  }
  EXPECT_EQ(4, Fonts->Renders);
  // Last used first: D, B, A; then B moves to the front.
  E->Params = Colored(2);
  TImage* B = E->GetImage(Offset);
  EXPECT_EQ(B, E->Cache[0].Image.Get());
  EXPECT_EQ(2, KeyAt(E.Get(), 0));
  EXPECT_EQ(4, KeyAt(E.Get(), 1));
  EXPECT_EQ(1, KeyAt(E.Get(), 2));
  EXPECT_EQ(Fonts->RenderOrigin, Offset);
  EXPECT_EQ(Point(35, 13), B->Params.Size);
  EXPECT_EQ(4, Fonts->Renders);
  // The background colour and transparency are part of the key.
  TFontParams F = Colored(2);
  F.BkTransparent = 1;
  E->Params = F;
  E->GetImage(Offset);
  EXPECT_EQ(5, Fonts->Renders);
}

TEST(ImageTextElement, MovesToFrontFromEachPlace) {
  TFakeFontScope Fonts;
  Ref<TImageTextElement> E = Make(u"ab", Colored(1));
  TPoint Offset;
  for (uint8_t C : {1, 2, 3}) {
    E->Params = Colored(C);
    E->GetImage(Offset);
  }
  // Order now 1, 2, 3 (each new one went last while the cache grew).
  EXPECT_EQ(1, KeyAt(E.Get(), 0));
  EXPECT_EQ(3, KeyAt(E.Get(), 2));
  E->Params = Colored(3);
  E->GetImage(Offset);
  EXPECT_EQ(3, KeyAt(E.Get(), 0));
  EXPECT_EQ(1, KeyAt(E.Get(), 1));
  EXPECT_EQ(2, KeyAt(E.Get(), 2));
  EXPECT_EQ(3, Fonts->Renders);
}

TEST(ImageTextElement, EmptyTextDrawsNothing) {
  TFakeFontScope Fonts;
  Ref<TImageTextElement> E = Make(u"", Colored(1));
  TPoint Offset{5, 5};
  EXPECT_EQ(nullptr, E->GetImage(Offset));
  EXPECT_EQ(0, E->HasText());
  EXPECT_EQ(0, E->CacheCount);
  EXPECT_EQ(1, Make(u"x", Colored(1))->HasText());
  EXPECT_EQ(0, Fonts->Renders);
}

TEST(ImageTextElement, CaretPositionsAndMeasures) {
  TFakeFontScope Fonts;
  Ref<TTextElement> Base = NewImageTextElement(u">>hello<<", 3, 5, Colored(1), kDirectionRtlEmbed);
  auto* E = static_cast<TImageTextElement*>(Base.Get());
  EXPECT_EQ(u"hello", E->Text);
  EXPECT_EQ(5, E->Length);
  EXPECT_EQ(kDirectionRtlEmbed, E->Direction);
  struct Case {
    int32_t Index, Before, After;
  } Cases[] = {{-1, 0, 0}, {0, 0, 0}, {1, 0, 7}, {3, 14, 21}, {5, 28, 35}, {10, 28, 35}};
  for (const Case& C : Cases) {
    TCaretPos P = E->GetCaretPos(C.Index);
    EXPECT_EQ(C.Before, P.Before) << C.Index;
    EXPECT_EQ(C.After, P.After) << C.Index;
  }
  EXPECT_FALSE(E->IsClusterContinuation(2));
  EXPECT_EQ(14, E->MeasureRange(2, 2));

  // Extent: (L, W − L − R, R, W), measured once.
  for (int I = 0; I < 2; ++I) {
    TTextExtent X;
    E->GetExtent(X);
    EXPECT_EQ(-1, X.LeftBearing);
    EXPECT_EQ(38, X.InkWidth);
    EXPECT_EQ(-2, X.RightBearing);
    EXPECT_EQ(35, X.Width);
    TFontMetrics M;
    E->GetFontMetrics(M);
    EXPECT_EQ(13, M.Height);
    EXPECT_EQ(-2, E->GetUnderlinePosition());
    EXPECT_EQ(1, E->GetUnderlineThickness());
  }
  EXPECT_EQ(1, Fonts->MeasureCalls);
  EXPECT_EQ(1, Fonts->MetricsCalls);
  EXPECT_EQ(1, Fonts->UnderlineCalls);

  Ref<TTextElement> Part = E->CopyRange(2, 3);
  auto* P = static_cast<TImageTextElement*>(Part.Get());
  EXPECT_EQ(u"ell", P->Text);
  EXPECT_EQ(kDirectionRtlEmbed, P->Direction);
  EXPECT_EQ(u"", static_cast<TImageTextElement*>(E->CopyRange(9, 3).Get())->Text);
}

TEST(ImageTextElement, WithoutFontServices) {
  Ref<TFontUtils> Saved = std::exchange(FontUtils, nullptr);
  TFontMetrics M{1, 2, 3};
  FontMetricsOf(M, Colored(1));
  EXPECT_EQ(0, M.Ascent);
  EXPECT_EQ(0, M.Height);
  EXPECT_EQ(nullptr, NewImageTextElement(u"abc", 1, 3, Colored(1), 0));
  FontUtils = std::move(Saved);
}
