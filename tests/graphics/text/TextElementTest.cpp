// Text elements on GDI: runs, carets, clusters, glyph records, the width
// caches, fitting and bounds.
#include <gtest/gtest.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "graphics/text/winFontUtils.h"
#include "graphics/text/winTextElement.h"
#include "tests/graphics/TextTestUtils.h"

namespace {

Ref<TWinTextElement> Make(const String& Text, const TFontParams& P, int32_t Direction = 0) {
  Ref<TWinTextElement> E = TWinTextElement::Create(P, Direction);
  E->InsertText(1, Text, 1, int32_t(Text.size()));
  return E;
}

int32_t Width(const TFontParams& P, const String& Text) {
  TScreenFontDC Screen(P);
  os::SIZE S{0, 0};
  os::GetTextExtentPoint32(Screen.DC, Text.data(), int(Text.size()), &S);
  return S.cx;
}

TEST(TextElement, EmptyText) {
  Ref<TWinTextElement> E = Make(u"", TextFont(u"Arial", 12));
  TTextExtent X{1, 1, 1, 1};
  E->GetExtent(X);
  EXPECT_EQ(X.Width, 0);
  EXPECT_EQ(X.InkWidth, 0);
  EXPECT_EQ(E->RunCount, 0);
  EXPECT_EQ(E->GetGlyphCount(), 0);
  EXPECT_EQ(E->GetCaretPos(3).After, 0);
}

TEST(TextElement, LatinCaretsAndClusters) {
  const TFontParams P = TextFont(u"Arial", 12);
  Ref<TWinTextElement> E = Make(u"abc", P);
  ASSERT_EQ(E->RunCount, 1);
  EXPECT_EQ(E->GetGlyphCount(), 3);
  const int32_t A = Width(P, u"a"), AB = Width(P, u"ab"), ABC = Width(P, u"abc");
  EXPECT_EQ(E->Caret, (std::vector<int32_t>{0, A, AB, ABC}));
  EXPECT_EQ(E->ClusterMap, (std::vector<int32_t>{0, 1, 2}));
  EXPECT_EQ(E->GetTextWidth(), ABC);
  EXPECT_EQ(E->GetCaretPos(0).After, 0);
  EXPECT_EQ(E->GetCaretPos(2).Before, A);
  EXPECT_EQ(E->GetCaretPos(2).After, AB);
  // Size 0 is laid out at 8 points.
  Ref<TWinTextElement> Small = Make(u"abc", TextFont(u"Arial", 0));
  EXPECT_EQ(Small->Params.Size, 8);
  EXPECT_EQ(Small->GetTextWidth(), Width(TextFont(u"Arial", 8), u"abc"));
}

TEST(TextElement, CombiningMarkSharesItsGlyph) {
  Ref<TWinTextElement> E = Make(u"e\u0301x", TextFont(u"DejaVu Sans", 12));
  EXPECT_EQ(E->GetGlyphCount(), 2);
  EXPECT_TRUE(E->IsClusterContinuation(2));
  EXPECT_FALSE(E->IsClusterContinuation(3));
  EXPECT_FALSE(E->IsClusterContinuation(1));
}

TEST(TextElement, MixedDirections) {
  const TFontParams P = TextFont(u"Arial", 12);
  Ref<TWinTextElement> E = Make(u"abc \u05D0\u05D1\u05D2", P);
  ASSERT_EQ(E->RunCount, 2);
  EXPECT_EQ(E->Runs[0].Start, 0);
  EXPECT_EQ(E->Runs[1].Start, 4);
  // The Hebrew run follows the Latin one and its carets decrease from its
  // right edge.
  EXPECT_EQ(E->Caret[4], E->GetTextWidth());
  EXPECT_GT(E->Caret[4], E->Caret[5]);
  EXPECT_GT(E->Caret[5], E->Caret[6]);
  EXPECT_GE(E->Caret[6], E->Caret[3]);
  TPlacement R;
  bool Ok = false;
  TScreenFontDC Screen(P);
  TWinTextElement::GetPlacement(R, Screen.DC, E->Text, 5, 3, 0x80132, kPlaceClass, Ok);
  EXPECT_TRUE(Ok);
  EXPECT_EQ(R.Class, (std::vector<char>{2, 2, 2}));
  // An override puts the carets on right edges.
  Ref<TWinTextElement> Rtl = Make(u"ab", P, kDirectionRtlOverride);
  EXPECT_EQ(Rtl->Caret[0], Rtl->GetTextWidth());
  EXPECT_EQ(Rtl->Caret[1], Width(P, u"b"));
}

TEST(TextElement, UncoveredTextUsesTheAdvanceOfL) {
  const TFontParams P = TextFont(u"Arial", 12);
  Ref<TWinTextElement> E = Make(u"a\U0010FFFD", P);
  ASSERT_EQ(E->RunCount, 2);
  EXPECT_FALSE(E->Runs[1].Supported);
  EXPECT_EQ(E->Runs[1].Params.Face, u"Wingdings");
  TGlyphInfo Info;
  E->GetGlyphInfo(1, Info);
  EXPECT_EQ(Info.ID.FontName, u"Wingdings:");
  EXPECT_EQ(Info.Advance, Width(TextFont(u"Wingdings", 12), u"L"));
}

TEST(TextElement, GlyphInfo) {
  const TFontParams P = TextFont(u"Arial", 12);
  Ref<TWinTextElement> E = Make(u"ab", P);
  TGlyphInfo Info;
  E->GetGlyphInfo(1, Info);
  EXPECT_EQ(Info.X, Width(P, u"a"));
  EXPECT_EQ(Info.ID.FontName, u"Arial:");
  EXPECT_EQ(Info.ID.Size, 12);
  EXPECT_EQ(Info.Advance, Width(P, u"b"));
  EXPECT_EQ(Info.Height, Info.Ascent + Info.Descent);
  EXPECT_GT(Info.Ascent, 0);
  Ref<TWinTextElement> BI = Make(u"ab", TextFont(u"Arial", 12, fsBold | fsItalic));
  BI->GetGlyphInfo(0, Info);
  EXPECT_EQ(Info.ID.FontName, u"Arial:Bold,Italic");
  Ref<TWinTextElement> Cjk = Make(u"a\u4E2D", P);
  Cjk->GetGlyphInfo(1, Info);
  EXPECT_EQ(Info.ID.FontName, u"WenQuanYi Micro Hei:");
  EXPECT_NE(Info.ID.Glyph, 0);
  EXPECT_EQ(Info.X, Width(P, u"a"));
}

TEST(TextElement, CopyRangeKeepsParamsDirectionAndDC) {
  Ref<TWinTextElement> E = TWinTextElement::Create(TextFont(u"Arial", 14, fsBold), kDirectionLtrEmbed);
  struct DCs {
    int Gets = 0;
    os::HDC Get() {
      ++Gets;
      return os::GetDC(nullptr);
    }
    void Release(os::HDC DC) { os::ReleaseDC(nullptr, DC); }
  } Source;
  E->GetDCFunc = TGetDCFunc::Of<&DCs::Get>(&Source);
  E->ReleaseDCFunc = TReleaseDCFunc::Of<&DCs::Release>(&Source);
  struct Filter {
    void Run(const String&, int32_t, int32_t, const TFontParams&, bool, bool& Handled) { Handled = true; }
  } F;
  E->RunFilter = TFontRunEvent::Of<&Filter::Run>(&F);
  E->InsertText(1, u"hello world", 1, 11);
  Ref<TTextElement> C = E->CopyRange(7, 5);
  auto* W = dynamic_cast<TWinTextElement*>(C.Get());
  ASSERT_NE(W, nullptr);
  EXPECT_EQ(W->Text, u"world");
  ExpectFont(W->Params, u"Arial", 14, fsBold);
  EXPECT_EQ(W->Direction, kDirectionLtrEmbed);
  EXPECT_TRUE(W->GetDCFunc == E->GetDCFunc);
  EXPECT_FALSE(W->RunFilter.Assigned());
  EXPECT_GT(Source.Gets, 1);
}

// Counts MeasureRange calls.
class TCountingElement : public TWinTextElement {
  KV_CLASS(TCountingElement)
  using TWinTextElement::TWinTextElement;
  int32_t Measures = 0;
  int32_t MeasureRange(int32_t Start, int32_t Count) override {
    ++Measures;
    return TWinTextElement::MeasureRange(Start, Count);
  }
};

TEST(TextElement, CachedWidth) {
  const TFontParams P = TextFont(u"Arial", 12);
  Ref<TCountingElement> E = New<TCountingElement>(P, 0);
  E->InsertText(1, u"abcdef", 1, 6);
  EXPECT_EQ(E->CachedWidth(1, 6), E->GetTextWidth());
  EXPECT_EQ(E->Measures, 0);
  EXPECT_TRUE(E->PrefixWidths.empty());
  EXPECT_EQ(E->CachedWidth(1, 3), Width(P, u"abc"));
  EXPECT_EQ(E->CachedWidth(1, 3), Width(P, u"abc"));
  EXPECT_EQ(E->Measures, 1);
  EXPECT_EQ(E->CachedWidth(4, 3), Width(P, u"def"));
  EXPECT_EQ(E->CachedWidth(4, 3), Width(P, u"def"));
  EXPECT_EQ(E->Measures, 2);
  E->CachedWidth(3, 3);
  E->CachedWidth(3, 3);
  EXPECT_EQ(E->Measures, 4);
  EXPECT_THROW(E->CachedWidth(8, 2), EAssertionFailed);
}

TEST(TextElement, FitCount) {
  const TFontParams P = TextFont(u"Arial", 12);
  Ref<TWinTextElement> E = Make(u"abcdef", P);
  int Steps = 0;
  auto OneBack = [&Steps](TTextElement*, int32_t Count, int32_t) {
    ++Steps;
    return Count - 1;
  };
  EXPECT_EQ(E->FitCount(1, E->GetTextWidth(), OneBack), 6);
  EXPECT_EQ(E->FitCount(3, 100000, OneBack), 4);
  EXPECT_EQ(Steps, 0);
  EXPECT_EQ(E->FitCount(1, Width(P, u"abcd"), OneBack), 4);
  EXPECT_EQ(E->FitCount(1, Width(P, u"abcd") - 1, OneBack), 3);
  EXPECT_EQ(Make(u"", P)->FitCount(1, 10, OneBack), 0);
  // A step back that does not shorten is a programming error, not a hang.
  EXPECT_THROW(E->FitCount(1, 1, [](TTextElement*, int32_t Count, int32_t) { return Count; }), EAssertionFailed);
}

// The bisection answers the count the one-by-one step back answers, at every
// width, for texts whose prefixes shape unlike their parts: kerning,
// ligatures, combining marks, surrogate pairs, both directions, wide
// characters. Where contextual forms make a prefix narrower than a shorter
// one (joining letters, joiners), the count still fits and one more
// character does not.
TEST(TextElement, FitPrefixAnswersTheOneByOneCount) {
  const struct {
    const char* Name;
    const char16_t* Face;
    String Text;
    int32_t Direction;
    bool Grows;  // every prefix at least as wide as a shorter one
  } Cases[] = {
      {"kerning", u"Liberation Sans", u"AVAWAT Ta.V. LT Yo WAVE", 0, true},
      {"ligatures", u"DejaVu Serif", u"office affluent fjord ffi", 0, true},
      {"combining marks", u"DejaVu Sans", u"e\u0301a\u0308\u0327o\u0302\u0323x\u20DDy", 0, true},
      {"surrogate pairs", u"DejaVu Sans", u"a\U0001D400\U0001D401b\U0001D7D8\U0001F600c", 0, true},
      {"both directions", u"DejaVu Sans", u"abc \u05D0\u05D1\u05D2 def \u0627\u0644", 0, true},
      {"wide characters", u"WenQuanYi Micro Hei", u"\u6587\u5B57a\u3001\u5E45b\u4E2D", 0, true},
      {"joining letters and joiners", u"DejaVu Sans",
       u"\u0633\u0644\u0627\u0645 \u0633\u200D\u0628\u200C\u0646", 2, false},
  };
  const auto OneBack = [](TTextElement*, int32_t Count, int32_t) { return Count - 1; };
  for (const auto& K : Cases) {
    SCOPED_TRACE(K.Name);
    Ref<TWinTextElement> Linear = Make(K.Text, TextFont(K.Face, 12), K.Direction);
    Ref<TWinTextElement> Bisected = Make(K.Text, TextFont(K.Face, 12), K.Direction);
    bool Grows = true;
    for (int32_t N = 2; N <= Linear->Length; ++N) Grows &= Linear->CachedWidth(1, N) >= Linear->CachedWidth(1, N - 1);
    ASSERT_EQ(Grows, K.Grows);
    const int32_t Whole = Linear->GetTextWidth();
    for (int32_t W = -1; W <= Whole + 1; ++W) {
      const int32_t N = Bisected->FitPrefix(W);
      if (K.Grows) { ASSERT_EQ(N, Linear->FitCount(1, W, OneBack)) << "width " << W; }
      if (N > 0) { ASSERT_LE(Linear->CachedWidth(1, N), W) << "width " << W; }
      if (N < Linear->Length) { ASSERT_GT(Linear->CachedWidth(1, N + 1), W) << "width " << W; }
    }
  }
  EXPECT_EQ(Make(u"", TextFont(u"Arial", 12))->FitPrefix(10), 0);
}

// A long text is fitted with a few measurements, not one a character.
TEST(TextElement, FitPrefixMeasuresALogarithmOfTheLength) {
  const TFontParams P = TextFont(u"Arial", 12);
  String Text;
  while (Text.size() < 2000) Text += u"The quick brown fox jumps over the lazy dog. ";
  Text.resize(2000);
  Ref<TCountingElement> E = New<TCountingElement>(P, 0);
  E->InsertText(1, Text, 1, int32_t(Text.size()));
  const int32_t N = E->FitPrefix(120);
  EXPECT_LE(E->Measures, 12);
  EXPECT_LE(E->CachedWidth(1, N), 120);
  EXPECT_GT(E->CachedWidth(1, N + 1), 120);
}

TEST(TextElement, Bounds) {
  const TPoint Origin{10, 20};
  TRect R;
  Ref<TWinTextElement> U = Make(u"ace", TextFont(u"Arial", 12, fsUnderline));
  TFontMetrics M;
  U->GetFontMetrics(M);
  U->GetBounds(R, Origin);
  EXPECT_EQ(R.Top, 20);
  EXPECT_GE(R.Bottom, 20 + M.Ascent - U->GetUnderlinePosition() + U->GetUnderlineThickness());
  EXPECT_GE(R.Bottom, 20 + M.Height);
  Ref<TWinTextElement> Opaque = Make(u"jaw", TextFont(u"Arial", 12, 0, false));
  Opaque->GetBounds(R, Origin);
  EXPECT_LE(R.Left, 10);
  // The ink right edge, one for the exclusive edge and one more for the OS
  // class.
  TTextExtent X;
  Opaque->GetExtent(X);
  EXPECT_EQ(GetOSClass(), 13);
  EXPECT_EQ(R.Right, 10 + std::max(X.LeftBearing + X.InkWidth, X.Width) + 2);
  Opaque->GetTextRect(R, Origin);
  EXPECT_EQ(R, (TRect{10, 20, 10 + X.Width, 20 + M.Height}));
}

}  // namespace

namespace {

TEST(TextElement, PlacementHoldsMoreGlyphsThanCharacters) {
  // WenQuanYi has no precomposed U+1E09, so each one shapes into two
  // glyphs: 80 glyphs for 40 characters, more than the first guess of room.
  const String Text(40, u'\u1E09');
  TScreenFontDC Screen(TextFont(u"WenQuanYi Micro Hei", 12));
  TPlacement R;
  bool Ok = false;
  TWinTextElement::GetPlacement(R, Screen.DC, Text, 1, 40, 0x80132, kPlaceOrder | kPlaceDx | kPlaceGlyphs, Ok);
  ASSERT_TRUE(Ok);
  EXPECT_EQ(R.GlyphCount, 80);
  ASSERT_EQ(R.Glyphs.size(), 80u);
  ASSERT_EQ(R.Dx.size(), 80u);
  for (uint16_t G : R.Glyphs) EXPECT_NE(G, 0);
  EXPECT_EQ(R.Order[39], 78u);
}

}  // namespace

namespace {

// ---------------------------------------------------------------------------
// Right-to-left runs within a line

const String kShalom = u"\u05E9\u05DC\u05D5\u05DD";   // Hebrew
const String kOlam = u"\u05E2\u05D5\u05DC\u05DD";
const String kMarhaba = u"\u0645\u0631\u062D\u0628\u0627";  // Arabic
const String kAlam = u"\u0639\u0627\u0644\u0645";

String Reversed(String S) {
  std::reverse(S.begin(), S.end());
  return S;
}

// The characters of a line in the order their glyphs stand from left to
// right.
String VisualOrder(TWinTextElement* E) {
  std::vector<std::pair<int32_t, int32_t>> At;  // glyph x, character
  for (int32_t I = 0; I < E->Length; ++I) {
    TGlyphInfo G;
    E->GetGlyphInfo(E->ClusterMap[size_t(I)], G);
    At.emplace_back(G.X, I);
  }
  std::stable_sort(At.begin(), At.end());
  String S;
  for (const auto& [X, I] : At) S += E->Text[size_t(I)];
  return S;
}

TEST(TextElementBidi, RunsKeepTheirSpacesWhereTheLineResolvedThem) {
  struct Case {
    const char16_t* Face;
    String Logical;
    String Visual;  // the characters from left to right
  };
  const Case Cases[] = {
      {u"Arial", kShalom + u" 123", u"123 " + Reversed(kShalom)},
      {u"Arial", kShalom + u" 123 " + kOlam, Reversed(kOlam) + u" 123 " + Reversed(kShalom)},
      {u"DejaVu Sans", kMarhaba + u" 123 " + kAlam, Reversed(kAlam) + u" 123 " + Reversed(kMarhaba)},
      {u"DejaVu Sans", u"123 " + kMarhaba, u"123 " + Reversed(kMarhaba)},
      {u"Arial", u"abc " + kShalom + u" def", u"abc " + Reversed(kShalom) + u" def"},
      {u"Arial", kShalom + u" abc " + kOlam, Reversed(kShalom) + u" abc " + Reversed(kOlam)},
      // A bracket pair around numbers takes the direction before it and is
      // mirrored; around Hebrew after Latin it stays left-to-right.
      {u"Arial", kShalom + u" (123)", u")123( " + Reversed(kShalom)},
      {u"Arial", u"abc (" + kShalom + u") def", u"abc (" + Reversed(kShalom) + u") def"},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(testing::PrintToString(std::u16string(C.Logical)));
    const TFontParams P = TextFont(C.Face, 20);
    Ref<TWinTextElement> E = Make(C.Logical, P);
    EXPECT_EQ(VisualOrder(E.Get()), C.Visual);
    // The glyphs tile the line from 0 to its width: no gap, no overlap, no
    // space hanging past an end.
    int32_t Pen = 0;
    for (int32_t G = 0; G < E->GetGlyphCount(); ++G) {
      TGlyphInfo Info;
      E->GetGlyphInfo(G, Info);
      EXPECT_EQ(Info.X, Pen) << "glyph " << G;
      Pen += Info.Advance;
    }
    EXPECT_EQ(Pen, E->GetTextWidth());
  }
  // A mirrored bracket is drawn with the other bracket's glyph.
  Ref<TWinTextElement> E = Make(kShalom + u" (123)", TextFont(u"Arial", 20));
  Ref<TWinTextElement> Open = Make(u"(", TextFont(u"Arial", 20));
  EXPECT_EQ(E->Glyphs[size_t(E->ClusterMap[9])], Open->Glyphs[0]) << "the closing bracket, leftmost";
}

}  // namespace
