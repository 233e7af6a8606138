// The font services, coverage sets and the character table.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "graphics/bitmaps/FastDIB.h"
#include "graphics/bitmaps/SysBitmap.h"
#include "graphics/text/kvUnicodeCharInfo.h"
#include "graphics/text/winDWTextUtils.h"
#include "graphics/text/winFontUtils.h"

namespace {

// Checks the font services reached through FontUtils and the functions beside it: conversion to
// and from LOGFONT, default fonts, measuring, rendering, glyph coverage and the character class
// table. Font supplies most parameters, with dark blue text on pale yellow, so that the red
// channel tells ink (0) from background (255). Measured widths are compared with direct calls on a
// screen DC, and rendered images are read back pixel by pixel. Text positions passed to the
// services count from 1, in UTF-16 units. The expected values rely on installed faces such as
// DejaVu Sans and Liberation Serif.
TFontParams Font(const String& Face, float Size, uint8_t Style = 0, bool Transparent = true) {
  TFontParams p;
  p.Face = Face;
  p.Size = Size;
  p.Style = Style;
  p.Color = MakeFColor(0, 0, 128);
  p.BkColor = MakeFColor(255, 255, 200);
  p.BkTransparent = Transparent ? 1 : 0;
  return p;
}

TEST(FontUtils, FontParamsToLogFont) {
  os::LOGFONT lf;
  EXPECT_TRUE(FontParamsToLogFont(lf, 96, u"Arial", 12, 0));
  // 96 × 12 / 72 = 16. The negative sign asks for a character height rather than a cell height, as
  // LOGFONT defines it.
  EXPECT_EQ(lf.lfHeight, -16);
  EXPECT_EQ(lf.lfWeight, 0);
  EXPECT_EQ(lf.lfCharSet, 1);
  EXPECT_EQ(lf.lfQuality, 2);
  // The style bits are 1 bold, 2 italic, 4 underline and 8 strikeout. The height is 120 × 9 / 72 =
  // 15.
  FontParamsToLogFont(lf, 120, u"Arial", 9, 1 | 2 | 4 | 8);
  EXPECT_EQ(lf.lfHeight, -15);
  EXPECT_EQ(lf.lfWeight, 700);
  EXPECT_EQ(lf.lfItalic, 1);
  EXPECT_EQ(lf.lfUnderline, 1);
  EXPECT_EQ(lf.lfStrikeOut, 1);
  // 96 × 7.5 / 72 = 10 exactly; 96 × 9.375 / 72 = 12.5 halves to even.
  FontParamsToLogFont(lf, 96, u"X", 9.375f, 0);
  EXPECT_EQ(lf.lfHeight, -12);
  // A name too long for lfFaceName is replaced by Arial, not cut short, while the style and size
  // still apply: 96 × 10 / 72 = 13.33 gives 13.
  FontParamsToLogFont(lf, 96, String(40, u'Q'), 10, 2);
  EXPECT_EQ(String(lf.lfFaceName), u"Arial");
  EXPECT_EQ(lf.lfItalic, 1);
  EXPECT_EQ(lf.lfHeight, -13);
  // 31 characters is the longest name that fits, as the 32nd place holds the terminator.
  FontParamsToLogFont(lf, 96, String(31, u'Q'), 10, 0);
  EXPECT_EQ(String(lf.lfFaceName), String(31, u'Q'));
}

TEST(FontUtils, LogFontToFontParams) {
  os::LOGFONT lf{};
  lf.lfHeight = -16;
  lf.lfWeight = 700;
  lf.lfUnderline = 1;
  // String::copy writes no terminator; the zeroed structure supplies it.
  String(u"Liberation Sans").copy(lf.lfFaceName, 31);
  TFontParams p = Font(u"x", 1);
  LogFontToFontParams(lf, 96, p);
  EXPECT_EQ(p.Face, u"Liberation Sans");
  // 16 × 72 / 96 = 12, the reverse of the conversion above.
  EXPECT_FLOAT_EQ(p.Size, 12);
  EXPECT_EQ(p.Style, 1 | 4);
  EXPECT_EQ(p.Color.B, 128);  // colours stay
  EXPECT_EQ(p.BkTransparent, 1);
  // The sign of the height carries over inverted, so a cell height comes back as a negative size.
  // Weight 400 drops the bold bit, while the underline set earlier stays, leaving style 4.
  lf.lfHeight = 16;
  lf.lfWeight = 400;
  LogFontToFontParams(lf, 96, p);
  EXPECT_FLOAT_EQ(p.Size, -12);
  EXPECT_EQ(p.Style, 4);
}

TEST(FontUtils, DefaultFontIsTheMessageFont) {
  TFontParams p;
  FontUtils->GetDefaultFont(p);
  EXPECT_EQ(p.Face, u"DejaVu Sans");
  EXPECT_FLOAT_EQ(p.Size, 9);
  EXPECT_EQ(p.Style, 0);
  EXPECT_EQ(p.BkTransparent, 1);
  EXPECT_EQ(p.Color.R + p.Color.G + p.Color.B, 0);
  EXPECT_EQ(p.BkColor.R, 240);
  EXPECT_EQ(p.BkColor.G, 240);
  EXPECT_EQ(p.BkColor.B, 240);
  // Fills the same p again, so the check after it shows that BkTransparent is overwritten: this
  // font is opaque where the default font was transparent.
  GetSystemMessageFont(p);
  EXPECT_EQ(p.BkTransparent, 0);
  EXPECT_EQ(GetOSClass(), 13);
}

// The base class's own answers, with the abstract operations stubbed.
class TBaseFontUtils : public TFontUtils {
  KV_CLASS(TBaseFontUtils)
  void GetFontMetrics(TFontMetrics&, const TFontParams&) override {}
  void GetUnderlineMetrics(const TFontParams&, int32_t&, int32_t&) override {}
  int32_t MeasureText(const TFontParams&, const String& Text, int32_t, int32_t, int32_t& L, int32_t& R) override {
    // Nonzero overhangs, so that a GetTextWidth that mixed them into its result would miss the 30
    // expected for three characters.
    L = -2, R = -3;
    return int32_t(Text.size()) * 10;
  }
  Ref<TImage> RenderText(const TFontParams&, const String&, int32_t, int32_t, TPoint&) override { return nullptr; }
};

TEST(FontUtils, BaseDefaultFontAndWidth) {
  Ref<TBaseFontUtils> base = New<TBaseFontUtils>();
  TFontParams p;
  base->GetDefaultFont(p);
  EXPECT_EQ(p.Face, u"Arial");
  EXPECT_FLOAT_EQ(p.Size, 9);
  EXPECT_EQ(p.Color.R + p.Color.G + p.Color.B, 0);
  EXPECT_EQ(p.BkColor.R + p.BkColor.G + p.BkColor.B, 3 * 255);
  EXPECT_EQ(p.BkTransparent, 1);
  EXPECT_EQ(base->GetTextWidth(p, u"abc", 1, 3), 30);
}

TEST(FontUtils, ClassifyWindowsVersion) {
  struct Case {
    uint32_t Major, Minor;
    // The service pack text decides only between the two 4.10 rows here: "A" gives 3, an empty
    // text gives 4.
    const char16_t* Sp;
    int32_t Class;
  } cases[] = {{2, 0, u"", 0},  {3, 51, u"", 6},  {4, 0, u"", 1},   {4, 10, u"A", 3}, {4, 10, u"", 4},
               {4, 90, u"", 5}, {5, 0, u"", 7},   {5, 1, u"", 8},   {5, 2, u"", 9},   {6, 0, u"", 10},
               {6, 1, u"", 11}, {6, 2, u"", 12},  {6, 3, u"", 13},  {10, 0, u"", 13}};
  for (const Case& c : cases) EXPECT_EQ(ClassifyWindowsVersion(c.Major, c.Minor, c.Sp), c.Class) << c.Major << "." << c.Minor;
}

// An italic character with a negative A in Liberation Serif Italic.
WideChar NegativeAChar(const TFontParams& P) {
  // The letter is searched for at run time because the bearings belong to the installed font. A
  // negative A means the ink starts left of the pen. The result is 0 when no candidate qualifies,
  // so callers that need a real overhang have to check for it.
  TScreenFontDC screen(P);
  for (WideChar c : String(u"fjJgy")) {
    os::ABC abc;
    GetCharABC(abc, screen.DC, c);
    if (abc.abcA < 0) return c;
  }
  return 0;
}

TEST(FontUtils, MeasureTextRunOverhangs) {
  const TFontParams italic = Font(u"Liberation Serif", 24, 2);
  const WideChar c = NegativeAChar(italic);
  ASSERT_NE(c, 0);
  TScreenFontDC screen(italic);
  // The overhanging letter stands first because only the ends of a run matter: the first character
  // sets the left overhang and the last one the right.
  const String text = String(1, c) + u"ab";
  os::SIZE extent{};
  os::GetTextExtentPoint32(screen.DC, text.data(), 3, &extent);
  os::ABC first, last;
  GetCharABC(first, screen.DC, c);
  GetCharABC(last, screen.DC, u'b');
  int32_t l = 1, r = 1;
  const int32_t w = MeasureTextRun(screen.DC, text, 1, 3, l, r);
  EXPECT_EQ(l, first.abcA);
  // Only a negative C counts as an overhang; a positive one is ordinary space and gives 0.
  EXPECT_EQ(r, last.abcC < 0 ? last.abcC : 0);
  // Overhangs are zero or negative, so subtracting them widens the result: an extent of 40 with l
  // = -3 and r = 0 measures 43.
  EXPECT_EQ(w, extent.cx - l - r);
  // Count is clamped; empty runs measure 0 with no overhangs.
  EXPECT_EQ(MeasureTextRun(screen.DC, text, 1, 99, l, r), w);
  // In turn: a start before the first character, a zero count, a start past the third and last
  // character, and a negative count.
  for (auto [start, count] : {std::pair{0, 2}, {1, 0}, {4, 1}, {2, -1}}) {
    // Set to 5 so that the zeros checked below must have been written by the call.
    l = r = 5;
    EXPECT_EQ(MeasureTextRun(screen.DC, text, start, count, l, r), 0);
    EXPECT_EQ(l, 0);
    EXPECT_EQ(r, 0);
  }
  TTextMeasure m;
  MeasureTextWithFont(m, italic, text, 1, 3);
  EXPECT_EQ(m.Width, w);
  EXPECT_EQ(m.InnerWidth, m.Width - m.LeftOverhang - m.RightOverhang);
  EXPECT_EQ(m.Height, m.Ascent + m.Descent);
  EXPECT_EQ(FontUtils->GetTextWidth(italic, text, 1, 3), w);
}

// Pixel (X, Y) of a 24- or 32-bit bitmap (alpha 255 for 24 bits).
TFColorA PixelAt(TBitmap* B, int32_t X, int32_t Y) {
  if (B->PixelFormat->BytesPerPixel == 3) {
    std::vector<TFColor> px(1);
    B->GetPixels24(px, 0, X, Y, 1);
    // The initialiser follows the field order of TFColorA, which puts blue first.
    return TFColorA{px[0].B, px[0].G, px[0].R, 255};
  }
  std::vector<TFColorA> px(1);
  B->GetPixels32(px, 0, X, Y, 1);
  return px[0];
}

TEST(FontUtils, RenderTextTransparent) {
  const TFontParams p = Font(u"DejaVu Sans", 20);
  TPoint origin{7, 7};
  // An empty run gives no image, and the origin is still written: it goes from (7, 7) to (0, 0).
  EXPECT_EQ(FontUtils->RenderText(p, u"abc", 2, 0, origin).Get(), nullptr);
  EXPECT_EQ(origin, (TPoint{0, 0}));
  Ref<TImage> image = FontUtils->RenderText(p, u"Wow", 1, 3, origin);
  ASSERT_TRUE(image);
  TBitmap* b = image->GetBitmap();
  ASSERT_TRUE(b);
  // A transparent background needs an alpha channel, hence 32 bits; the opaque case in the next
  // test gets 24.
  EXPECT_EQ(b->PixelFormat, PixelFormatForBitCount(32));
  int clear = 0, solid = 0, edge = 0;
  std::vector<TFColorA> row(size_t(b->Width));
  for (int32_t y = 0; y < b->Height; ++y) {
    b->GetPixels32(row, 0, 0, y, b->Width);
    for (const TFColorA& c : row) {
      if (c.A == 0) {
        ++clear;
      } else if (c.A == 255) {
        ++solid;
        if (c.R == 0 && c.G == 0 && c.B == 128) continue;
      } else {
        ++edge;
        // The background taken out: the colour comes back as the text's
        // (0, 0, 128), up to the rounding of faint pixels.
        if (c.A >= 64) {
          // Taking the background out divides by alpha, which magnifies rounding: an error of 1
          // grows to about 4 at alpha 64 but to about 32 at alpha 8. That is why fainter pixels
          // are passed over and 8 is enough tolerance.
          EXPECT_LE(c.R, 8);
          EXPECT_LE(c.G, 8);
          EXPECT_NEAR(c.B, 128, 8);
        }
      }
    }
  }
  EXPECT_GT(clear, 0);
  EXPECT_GT(solid, 0);
  // Without at least one partly covered pixel the colour checks above would never have run.
  EXPECT_GT(edge, 0);
}

TEST(FontUtils, RenderTextOpaqueAndItalic) {
  TPoint origin;
  Ref<TImage> image = FontUtils->RenderText(Font(u"DejaVu Sans", 12, 0, false), u"Hi", 1, 2, origin);
  ASSERT_TRUE(image);
  TBitmap* b = image->GetBitmap();
  EXPECT_EQ(b->PixelFormat, PixelFormatForBitCount(24));
  for (int32_t y = 0; y < b->Height; ++y)
    for (int32_t x = 0; x < b->Width; ++x) EXPECT_EQ(PixelAt(b, x, y).A, 255);
  const TFontParams italic = Font(u"Liberation Serif", 24, 2);
  const String text(1, NegativeAChar(italic));
  image = FontUtils->RenderText(italic, text, 1, 1, origin);
  ASSERT_TRUE(image);
  // The image reaches left of the pen to hold the overhang, and the origin reports that shift.
  // Drawing it at the pen without the origin would move the text to the right.
  EXPECT_LT(origin.X, 0);
  EXPECT_EQ(origin.Y, 0);
}

TEST(FontUtils, RenderTextUnderlineReachesTheBar) {
  const TFontParams plain = Font(u"DejaVu Sans", 20, 0, false);
  const TFontParams under = Font(u"DejaVu Sans", 20, 4, false);
  int32_t pos = 0, thick = 0;
  FontUtils->GetUnderlineMetrics(under, pos, thick);
  TFontMetrics fm;
  FontUtils->GetFontMetrics(fm, under);
  TPoint origin;
  Ref<TImage> image = FontUtils->RenderText(under, u"x", 1, 1, origin);
  TBitmap* b = image->GetBitmap();
  // The position is measured upwards from the baseline, so the bar starts at row Ascent - pos:
  // ascent 19 and position -2 give row 21. The assertion stops the test before the pixel reads
  // below could leave the bitmap.
  ASSERT_GE(b->Height, fm.Ascent - pos + thick);
  // The bar's row holds the text colour; without underline the background.
  EXPECT_EQ(PixelAt(b, 1, fm.Ascent - pos).B, 128);
  EXPECT_EQ(PixelAt(b, 1, fm.Ascent - pos).R, 0);
  Ref<TImage> bare = FontUtils->RenderText(plain, u"x", 1, 1, origin);
  EXPECT_EQ(PixelAt(bare->GetBitmap(), 1, fm.Ascent - pos).R, 255);
}

TEST(FontUtils, ManyLiveDibsMoveToMemory) {
  // Holding the references keeps the count up; the loop ends with more than 200 counted DIBs
  // alive, the state in which RenderText must use another kind of bitmap.
  std::vector<Ref<TBitmap>> held;
  while (LiveCountDibs.load() <= 200) held.push_back(CreateCountDib(1, 1, 24));
  const int32_t before = LiveCountDibs.load();
  TPoint origin;
  Ref<TImage> image = FontUtils->RenderText(Font(u"DejaVu Sans", 10), u"a", 1, 1, origin);
  ASSERT_TRUE(image);
  // The rendered image is still held here, so an equal count shows that it is not a counted DIB.
  EXPECT_EQ(LiveCountDibs.load(), before);
  TBitmap* b = image->GetBitmap();
  EXPECT_TRUE(dynamic_cast<TSysDirectWrapper*>(b) != nullptr);
  held.clear();
  // Reaches 0 only if nothing else, earlier tests included, still holds a counted DIB.
  EXPECT_EQ(LiveCountDibs.load(), 0);
}

TEST(FontUtils, ThreadsMeasureAndRenderAlike) {
  const TFontParams p = Font(u"DejaVu Sans", 11);
  const String text = u"Threads \u05E9\u05DC\u05D5\u05DD agree";
  int32_t l, r;
  // The reference width and pixels are taken on one thread before the others start.
  const int32_t width = FontUtils->MeasureText(p, text, 1, int32_t(text.size()), l, r);
  TPoint origin;
  Ref<TImage> ref = FontUtils->RenderText(p, text, 1, int32_t(text.size()), origin);
  TBitmap* refBitmap = ref->GetBitmap();
  std::vector<TFColorA> expected(size_t(refBitmap->Width) * refBitmap->Height);
  for (int32_t y = 0; y < refBitmap->Height; ++y)
    refBitmap->GetPixels32(expected, y * refBitmap->Width, 0, y, refBitmap->Width);
  std::atomic<int> mismatches{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // The lambda captures by reference, so the text, parameters and expected pixels must stay
    // alive and unchanged until the joins below.
    threads.emplace_back([&] {
      for (int i = 0; i < 5; ++i) {
        int32_t l2, r2;
        // Workers only raise the atomic counter; the one check of it comes after the joins.
        if (FontUtils->MeasureText(p, text, 1, int32_t(text.size()), l2, r2) != width) ++mismatches;
        TPoint o;
        Ref<TImage> img = FontUtils->RenderText(p, text, 1, int32_t(text.size()), o);
        TBitmap* b = img->GetBitmap();
        std::vector<TFColorA> got(expected.size());
        for (int32_t y = 0; y < b->Height; ++y) b->GetPixels32(got, y * b->Width, 0, y, b->Width);
        for (size_t k = 0; k < got.size(); ++k) {
          if (std::memcmp(&got[k], &expected[k], sizeof(TFColorA)) != 0) {
            ++mismatches;
            // One differing pixel is enough, so an image adds at most one to the count.
            break;
          }
        }
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(mismatches.load(), 0);
}

TEST(Coverage, PagesAndRanges) {
  Ref<TFontUnicodeChars> s = New<TFontUnicodeChars>();
  s->AddRange(0x41, 0x5A);
  EXPECT_TRUE(s->Contains(0x41));
  EXPECT_FALSE(s->Contains(0x61));
  // A page holds 256 code points. The letters fill only part of page 0, so it must not be a
  // TFullBitSet.
  EXPECT_FALSE(dynamic_cast<TFullBitSet*>(s->Pages[0].Get()));
  s->AddRange(0x4E00, 0x9FFF);
  // The range covers pages 0x4E to 0x9F completely, and each of them points to the one shared
  // FullCharPage instead of a set of its own.
  for (int32_t p = 0x4E; p <= 0x9F; ++p) EXPECT_EQ(s->Pages[size_t(p)].Get(), FullCharPage.Get());
  EXPECT_TRUE(s->Contains(0x7A7A));
  // Crosses a page border: 0xF0 to 0xFF fall in page 0 and 0x100 to 0x110 in page 1.
  s->AddRange(0xF0, 0x110);
  EXPECT_TRUE(s->Contains(0xF0));
  EXPECT_TRUE(s->Contains(0x110));
  EXPECT_FALSE(s->Contains(0x111));
  EXPECT_FALSE(s->Contains(0xEF));
  // A partial page later filled stays partial.
  EXPECT_FALSE(s->AddPageRange(0, 0, 255));
  EXPECT_TRUE(s->Contains(0x61));
  EXPECT_FALSE(dynamic_cast<TFullBitSet*>(s->Pages[0].Get()));
  // Page 0x50 is already full, which is what the true result reports; adding part of it changes
  // nothing.
  EXPECT_TRUE(s->AddPageRange(0x50, 3, 4));
  const int32_t capacity = s->PageCapacity;
  // This code point lies far beyond the pages in use. The question must be answered without
  // growing the page table, as the unchanged capacity shows.
  EXPECT_FALSE(s->Contains(0x10FFFF));
  EXPECT_EQ(s->PageCapacity, capacity);
}

TEST(Coverage, FontsCoverWhatTheyHave) {
  // Both ways of reading a font's coverage have to pass the same checks, apart from code points
  // above the BMP.
  for (TFontCharsFunc f : {TFontCharsFunc(DWGetFontChars), GetFontCharsHook}) {
    Ref<TFontUnicodeChars> dejavu = New<TFontUnicodeChars>();
    ASSERT_TRUE(f(Font(u"DejaVu Sans", 10), dejavu.Get(), 0, 0));
    EXPECT_TRUE(dejavu->Contains(0x0416));
    // The font's ASCII run ends at U+007E: a run is its first unit and
    // the count after it, the last unit not included twice.
    EXPECT_TRUE(dejavu->Contains(0x20));
    EXPECT_TRUE(dejavu->Contains(0x7E));
    EXPECT_FALSE(dejavu->Contains(0x7F));
    EXPECT_FALSE(dejavu->Contains(0x4E00));
    // U+1D538 is above the BMP: only the all-planes ranges have it.
    EXPECT_EQ(dejavu->Contains(0x1D538), f == TFontCharsFunc(DWGetFontChars));
    Ref<TFontUnicodeChars> wqy = New<TFontUnicodeChars>();
    ASSERT_TRUE(f(Font(u"WenQuanYi Micro Hei", 10), wqy.Get(), 0, 0));
    // DejaVu Sans lacks this same character, so the pair of checks shows that the answer follows
    // the requested face.
    EXPECT_TRUE(wqy->Contains(0x4E00));
  }
  EXPECT_TRUE(DirectWriteAvailable());
  EXPECT_TRUE(GetGlyphABCWidthsHook != nullptr);
}

TEST(CharTable, CombiningMarksOfUnicode30) {
  int marks = 0;
  // The counter is an int because a 16-bit one would wrap before reaching 0x10000 and the loop
  // would not end.
  for (int c = 0; c < 0x10000; ++c) marks += UnicodeCharTable[c].Class == kCombiningMarkClass;
  EXPECT_EQ(marks, 575);
  for (int c = 0x300; c <= 0x34E; ++c) EXPECT_EQ(UnicodeCharTable[c].Class, 2) << c;
  for (int c : {0x360, 0x361, 0x362, 0x301, 0x93E, 0x6DD, 0x6DE, 0xB83}) EXPECT_EQ(UnicodeCharTable[c].Class, 2) << c;
  // 0x34F and 0x363 come directly after the marks 0x34E and 0x362, so they pin the ends of those
  // ranges.
  for (int c : {0x34F, 0x363, 0x41, 0xD800, 0x180B, 0x1885}) EXPECT_NE(UnicodeCharTable[c].Class, 2) << c;
}

TEST(CharTable, GraphemeLength) {
  // In units: 1 and 2 are the surrogate pair, 3 and 4 the marks. Starting at 1 therefore takes all
  // four, and starting at 4 finds a mark without a base, which still counts as one.
  const String s = u"\U0001F600\u0301\u0302";  // a pair and two marks
  EXPECT_EQ(GraphemeLength(s.data(), 1, 4), 4);
  EXPECT_EQ(GraphemeLength(s.data(), 4, 4), 1);
  EXPECT_EQ(GraphemeLength(s.data(), 1, 0), 0);
  EXPECT_EQ(GraphemeLength(s.data(), 1, 3), 3);  // never past Len
  EXPECT_EQ(GraphemeLength(s.data(), 1, 1), 1);  // no pair when Len is 1
  // The letter and its mark make 2; the "b" starts the next cluster.
  EXPECT_EQ(GraphemeLength(u"a\u0301b", 1, 3), 2);
}

}  // namespace
