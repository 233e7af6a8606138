// Font fallback: runs, fallback order and the fitted size.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "graphics/text/winFontSubstitute.h"
#include "graphics/text/winFontUtils.h"
#include "tests/graphics/TextTestUtils.h"

namespace {

// Splits short texts into font runs through FontReplacer and checks which face, size and support
// flag each run is given. Collector hands OnRun to SplitText; an accepted run is stored as a
// TRunSeen whose Start counts from 1, while a refused face leaves the run unhandled so that
// another font is offered. The later tests cover the fitted-size cache of TFontItem, watched
// through the replaceable FitFontFactory, the lookup of font items, and the order of the fallback
// lists. The results depend on the installed fonts.
struct TRunSeen {
  int32_t Start, Count;
  TFontParams Params;
  bool Supported;
};

// Collects the runs; refuses the faces in Refuse.
struct Collector {
  std::vector<TRunSeen> Runs;
  std::vector<String> Refuse;
  // Returning without setting Handled is the refusal. The Supported test lets the last offer
  // through: a run that no font covers is recorded even when its face is listed in Refuse.
  void OnRun(const String&, int32_t Start, int32_t Count, const TFontParams& Params, bool Supported,
             bool& Handled) {
    for (const String& F : Refuse)
      if (Supported && F == Params.Face) return;
    Handled = true;
    Runs.push_back({Start, Count, Params, Supported});
  }
  // Clears Runs but keeps Refuse, so a refusal set by a test holds for later splits until it is
  // replaced. The result is a copy and outlives the next call.
  std::vector<TRunSeen> Split(const String& Text, const TFontParams& P) {
    Runs.clear();
    FontReplacer->SplitText(Text, 1, int32_t(Text.size()), P, TFontRunEvent::Of<&Collector::OnRun>(this));
    return Runs;
  }
};

int32_t AscentOf(const String& Face, float Size, uint8_t Style = 0) {
  TFontMetrics M;
  GetFontTextMetrics(M, TextFont(Face, Size, Style));
  return M.Ascent;
}

TEST(FontFallback, LatinStaysInTheRequestedFont) {
  Collector C;
  const TFontParams P = TextFont(u"Arial", 12, fsBold);
  const std::vector<TRunSeen> R = C.Split(u"Hello", P);
  ASSERT_EQ(R.size(), 1u);
  EXPECT_EQ(R[0].Start, 1);
  EXPECT_EQ(R[0].Count, 5);
  EXPECT_TRUE(R[0].Supported);
  ExpectFont(R[0].Params, u"Arial", 12, fsBold);
}

TEST(FontFallback, CjkGoesToAFittedFallback) {
  Collector C;
  const std::vector<TRunSeen> R = C.Split(u"abc\u4E2D\u6587\u5B57", TextFont(u"Arial", 12));
  ASSERT_EQ(R.size(), 2u);
  EXPECT_EQ(R[0].Count, 3);
  EXPECT_EQ(R[0].Params.Face, u"Arial");
  // The three Latin letters take units 1 to 3, so the ideographs, one unit each, start at 4.
  EXPECT_EQ(R[1].Start, 4);
  EXPECT_EQ(R[1].Count, 3);
  EXPECT_TRUE(R[1].Supported);
  EXPECT_EQ(R[1].Params.Face, u"WenQuanYi Micro Hei");
  // Its ascent is above Arial's, that of the next smaller pixel height is
  // not.
  int32_t DpiX = 0, DpiY = 0;
  GetScreenDpi(DpiX, DpiY);
  const int32_t Target = AscentOf(u"Arial", 12);
  EXPECT_GT(AscentOf(R[1].Params.Face, R[1].Params.Size), Target);
  // Points to pixels: at 96 DPI, 12 points are 16 pixels. One pixel less is 15, or 11.25 points,
  // the size tried in the next check.
  const double Pixels = double(R[1].Params.Size) * DpiY / 72.0;
  EXPECT_LE(AscentOf(R[1].Params.Face, float((Pixels - 1) * 72.0 / DpiY)), Target);
}

TEST(FontFallback, ClustersAndUncoveredText) {
  Collector C;
  std::vector<TRunSeen> R = C.Split(u"e\u0301", TextFont(u"DejaVu Sans", 12));
  // The combining accent must stay with its base letter, so two units give one run.
  ASSERT_EQ(R.size(), 1u);
  EXPECT_EQ(R[0].Count, 2);
  // An emoji is one cluster of two units, whichever font takes it.
  R = C.Split(u"a\U0001F600", TextFont(u"Arial", 12));
  ASSERT_GE(R.size(), 2u);
  EXPECT_EQ(R.back().Start, 2);
  EXPECT_EQ(R.back().Count, 2);
  // Nothing covers a private-use code point of plane 16.
  const TFontParams P = TextFont(u"Arial", 11, fsItalic);
  R = C.Split(u"\U0010FFFD", P);
  ASSERT_EQ(R.size(), 1u);
  // When the fallbacks run out, the text still arrives as a run, marked unsupported and with the
  // requested face, size and style unchanged. Its count is 2 because the code point is a surrogate
  // pair.
  EXPECT_FALSE(R[0].Supported);
  EXPECT_EQ(R[0].Count, 2);
  ExpectFont(R[0].Params, u"Arial", 11, fsItalic);
}

TEST(FontFallback, RefusedRunMovesToTheNextFallback) {
  Collector C;
  const std::vector<TRunSeen> Plain = C.Split(u"\u4E2D", TextFont(u"Arial", 12));
  ASSERT_EQ(Plain.size(), 1u);
  // The face to refuse is taken from the first split, so the test need not know which font comes
  // first here.
  C.Refuse = {Plain[0].Params.Face};
  const std::vector<TRunSeen> R = C.Split(u"\u4E2D", TextFont(u"Arial", 12));
  ASSERT_EQ(R.size(), 1u);
  EXPECT_NE(R[0].Params.Face, Plain[0].Params.Face);
  // Refusing the requested font itself sends Latin text to a fallback.
  C.Refuse = {u"Arial"};
  const std::vector<TRunSeen> Latin = C.Split(u"abc", TextFont(u"Arial", 12));
  ASSERT_EQ(Latin.size(), 1u);
  EXPECT_TRUE(Latin[0].Supported);
  EXPECT_NE(Latin[0].Params.Face, u"Arial");
}

// At namespace scope because CountingFactory has no parameter through which a counter could be
// passed.
int Creations = 0;
os::HFONT CountingFactory(const String& Face, int32_t Dpi, float Size, uint8_t Style) {
  ++Creations;
  return CreateFontForDpi(Face, Dpi, Size, Style);
}

TEST(FontFallback, FitSizeIsCachedOnMetricsAndStyle) {
  Ref<TFontItem> Item = New<TFontItem>(TextFont(u"DejaVu Sans", 10), true);
  const TFontMetrics Target{15, 4, 19};
  // Replaces a global hook, which the last line of the test puts back. The checks between are
  // EXPECTs, which do not leave the test early and skip that step.
  FitFontFactory = CountingFactory;
  Creations = 0;
  const double First = Item->FitSize(Target, TextFont(u"DejaVu Sans", 12), 96);
  EXPECT_GT(Creations, 0);
  // Reset so that the next check sees the second call alone: no font created means the size came
  // from the cache.
  Creations = 0;
  EXPECT_EQ(Item->FitSize(Target, TextFont(u"DejaVu Sans", 12), 96), First);
  EXPECT_EQ(Creations, 0);
  // Same metrics but another style, so the cached size must not be reused.
  Item->FitSize(Target, TextFont(u"DejaVu Sans", 12, fsBold), 96);
  EXPECT_GT(Creations, 0);
  FitFontFactory = CreateFontForDpi;
}

TEST(FontFallback, FindFontItemIgnoresCase) {
  // The face is added first, since two failed lookups would both be null and compare equal.
  ASSERT_NE(FontReplacer->AddFont(TextFont(u"DejaVu Serif", 10), false), nullptr);
  EXPECT_EQ(FontReplacer->FindFontItem(TextFont(u"dejavu SERIF", 10)),
            FontReplacer->FindFontItem(TextFont(u"DejaVu Serif", 10)));
  EXPECT_EQ(FontReplacer->FindFontItem(TextFont(u"No Such Face Here", 10)), nullptr);
}

TEST(FontFallback, FallbackLists) {
  // The Windows list with Chinese preferences.
  const std::vector<String> Zh = WindowsFallbackFaces(13, 0x04);
  const std::vector<String> Expected = {u"Arial",         u"Segoe UI",           u"Verdana",
                                        u"Georgia",       u"Ebrima",             u"Gadugi",
                                        u"Malgun Gothic", u"Microsoft JhengHei UI", u"EmojiOne Color",
                                        u"Leelawadee UI", u"Microsoft YaHei UI", u"Mongolian Baiti",
                                        u"Microsoft PhagsPa", u"Nirmala UI",     u"Yu Gothic UI"};
  EXPECT_EQ(Zh, Expected);
  EXPECT_EQ(WindowsFallbackFaces(10, 0).size(), 23u);
  EXPECT_EQ(WindowsFallbackFaces(9, 0).size(), 14u);
  // Only installed Windows faces, then fontconfig's families once.
  const std::vector<String> L = InstalledFallbackFaces(
      13, 0x04, [](const String& F) { return F == u"Verdana"; }, {u"WenQuanYi Micro Hei", u"verdana", u"DejaVu Sans"});
  // The predicate leaves only Verdana of the Windows faces. The family "verdana" is then dropped
  // as a duplicate despite its case, and the rest keep their order.
  EXPECT_EQ(L, (std::vector<String>{u"Verdana", u"WenQuanYi Micro Hei", u"DejaVu Sans"}));
  // With a Chinese locale the CJK font comes before DejaVu.
  const std::vector<String> Real = InstalledFallbackFaces(13, 0x04, os::FontFamilyInstalled,
                                                          os::SortedFallbackFamilies(FallbackLanguageTag(0x04)));
  // Gives the index of a face, or the size of the list when it is absent, which is how the last
  // check shows that Arial is missing.
  auto At = [&Real](const String& F) { return std::find(Real.begin(), Real.end(), F) - Real.begin(); };
  EXPECT_LT(At(u"WenQuanYi Micro Hei"), At(u"DejaVu Sans"));
  EXPECT_EQ(At(u"Arial"), ptrdiff_t(Real.size()));  // an alias, not installed
}

}  // namespace
