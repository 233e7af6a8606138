// Fonts of the GDI layer, through the tests' fonts.conf.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/gdi/osFont.h"
#include "platform/window/osMonitors.h"

namespace {

// A screen DC with a font of face and height selected.
struct FontDC {
  os::HDC dc = os::GetDC(nullptr);
  os::HFONT font = nullptr;
  FontDC(const std::u16string& face, int height, int weight = 0, bool italic = false) {
    os::LOGFONT lf{};
    // The sign picks the meaning: a negative height is the em in pixels, a positive one the whole
    // cell, and 0 leaves the size to the layer.
    lf.lfHeight = height;
    lf.lfWeight = weight;
    lf.lfItalic = italic ? 1 : 0;
    // copy writes at most 31 characters and no terminator; the zeroed record supplies it.
    face.copy(lf.lfFaceName, 31);
    font = os::CreateFontIndirect(&lf);
    os::SelectObject(dc, font);
  }
  ~FontDC() {
    // The DC goes before the font, because DeleteObject refuses a font that is still selected.
    os::ReleaseDC(nullptr, dc);
    os::DeleteObject(font);
  }
  os::TEXTMETRIC Metrics() {
    os::TEXTMETRIC tm{};
    EXPECT_TRUE(os::GetTextMetrics(dc, &tm));
    return tm;
  }
  int Extent(const std::u16string& s) {
    os::SIZE size{};
    EXPECT_TRUE(os::GetTextExtentPoint32(dc, s.data(), int(s.size()), &size));
    return size.cx;
  }
};

TEST(Font, MetricsFollowTheHeightRecord) {
  FontDC em(u"DejaVu Sans", -16);
  os::TEXTMETRIC tm = em.Metrics();
  // The em is 16: the cell is taller by the internal leading.
  EXPECT_EQ(tm.tmHeight - tm.tmInternalLeading, 16);
  EXPECT_EQ(tm.tmHeight, tm.tmAscent + tm.tmDescent);
  EXPECT_EQ(tm.tmDefaultChar, 0xFFFF);
  FontDC cell(u"DejaVu Sans", 20);
  EXPECT_EQ(cell.Metrics().tmHeight, 20);
  FontDC byDefault(u"DejaVu Sans", 0);
  EXPECT_EQ(byDefault.Metrics().tmHeight, 16);
}

TEST(Font, PitchAndOutlineFlags) {
  FontDC sans(u"DejaVu Sans", -16), mono(u"DejaVu Sans Mono", -16), fixed(u"Fixed", -13);
  // TMPF_FIXED_PITCH is named the wrong way round in the Win32 API: set means variable pitch. So
  // the proportional face has it and the monospaced one does not.
  EXPECT_EQ(sans.Metrics().tmPitchAndFamily & 0xF, os::TMPF_FIXED_PITCH | os::TMPF_VECTOR | os::TMPF_TRUETYPE);
  EXPECT_EQ(mono.Metrics().tmPitchAndFamily & 0xF, os::TMPF_VECTOR | os::TMPF_TRUETYPE);
  // Fixed is a bitmap font, so none of the three bits may be set. The pitch bit is left out of the
  // mask and not checked.
  EXPECT_EQ(fixed.Metrics().tmPitchAndFamily & (os::TMPF_VECTOR | os::TMPF_TRUETYPE | os::TMPF_DEVICE), 0);
  os::OUTLINETEXTMETRIC otm{};
  EXPECT_EQ(os::GetOutlineTextMetrics(fixed.dc, sizeof(otm), &otm), 0u);
  EXPECT_EQ(os::GetOutlineTextMetrics(sans.dc, 0, nullptr), sizeof(otm));
  ASSERT_EQ(os::GetOutlineTextMetrics(sans.dc, sizeof(otm), &otm), sizeof(otm));
  EXPECT_LT(otm.otmsUnderscorePosition, 0);
  EXPECT_GE(otm.otmsUnderscoreSize, 1);
  EXPECT_GT(otm.otmsStrikeoutPosition, 0);
}

TEST(Font, FacesResolveThroughFontconfig) {
  // "Arial" is Liberation Sans: same widths; an unknown face gets the
  // substitute, which measures like DejaVu Sans.
  FontDC arial(u"Arial", -16), liberation(u"Liberation Sans", -16), dejavu(u"DejaVu Sans", -16);
  FontDC unknown(u"No Such Face At All", -16);
  const std::u16string text = u"Hello, world 0123";
  EXPECT_EQ(arial.Extent(text), liberation.Extent(text));
  // Without this the two equalities would prove little: it shows that the text does tell the two
  // fonts apart.
  EXPECT_NE(arial.Extent(text), dejavu.Extent(text));
  EXPECT_EQ(unknown.Extent(text), dejavu.Extent(text));
  EXPECT_GT(unknown.Extent(text), 0);
}

TEST(Font, AbcWidthsAddUpToTheAdvance) {
  for (const char16_t* face : {u"DejaVu Sans", u"Liberation Serif", u"Fixed"}) {
    FontDC f(face, -15, 0, std::u16string(face) == u"Liberation Serif");
    for (char16_t c : std::u16string(u"AfjW.i _")) {
      os::ABC abc{};
      ASSERT_TRUE(os::GetCharABCWidths(f.dc, c, c, &abc));
      // abcB is unsigned, so the cast keeps the sum signed when A or C is negative: -1 + 5 + 0 is
      // 4.
      EXPECT_EQ(abc.abcA + int(abc.abcB) + abc.abcC, f.Extent(std::u16string(1, c))) << char(c);
    }
    if (f.Metrics().tmPitchAndFamily & os::TMPF_TRUETYPE) {
      os::ABC space{};
      ASSERT_TRUE(os::GetCharABCWidths(f.dc, u' ', u' ', &space));
      EXPECT_EQ(space.abcB, 0u);  // an empty outline has no ink
    }
  }
}

TEST(Font, ExtentIsTheSumOfAdvancesWithoutKerning) {
  FontDC f(u"DejaVu Sans", -24);
  // "AV" kerns in the font; the extent does not.
  EXPECT_EQ(f.Extent(u"AV"), f.Extent(u"A") + f.Extent(u"V"));
  os::SIZE size{};
  ASSERT_TRUE(os::GetTextExtentPoint32(f.dc, u"", 0, &size));
  EXPECT_EQ(size.cx, 0);
  EXPECT_EQ(size.cy, f.Metrics().tmHeight);
}

TEST(Font, GlyphIndicesMarkMissingGlyphs) {
  FontDC f(u"DejaVu Sans", -16);
  const std::u16string text = u"A\u4E00\xD800";
  os::WORD glyphs[3];
  // With the flag a missing character is marked 0xFFFF; without it, in the second call, it becomes
  // glyph 0, which is the font's missing glyph.
  ASSERT_EQ(os::GetGlyphIndices(f.dc, text.data(), 3, glyphs, os::GGI_MARK_NONEXISTING_GLYPHS), 3u);
  EXPECT_NE(glyphs[0], 0);
  EXPECT_NE(glyphs[0], 0xFFFF);
  EXPECT_EQ(glyphs[1], 0xFFFF);
  EXPECT_EQ(glyphs[2], 0xFFFF);
  ASSERT_EQ(os::GetGlyphIndices(f.dc, text.data(), 3, glyphs, 0), 3u);
  EXPECT_EQ(glyphs[1], 0);
}

TEST(Font, UnicodeRangesOfTheCharacterMap) {
  FontDC f(u"DejaVu Sans", -16);
  const os::DWORD size = os::GetFontUnicodeRanges(f.dc, nullptr);
  ASSERT_GT(size, sizeof(os::GLYPHSET));
  // The vector is typed as GLYPHSET to get the alignment right, and the + 1 covers the remainder
  // of the division: 36 bytes in 20-byte elements give 1 + 1 = 2 elements, 40 bytes.
  std::vector<os::GLYPHSET> buffer(size / sizeof(os::GLYPHSET) + 1);
  ASSERT_EQ(os::GetFontUnicodeRanges(f.dc, buffer.data()), size);
  const os::WCRANGE* ranges = buffer[0].ranges;
  bool hasA = false;
  for (os::DWORD i = 0; i < buffer[0].cRanges; ++i) {
    // A range is a first character and a count, so its end is exclusive: wcLow 0x20 with 95 glyphs
    // covers 0x20 to 0x7E. The sum is an int and does not wrap at 0xFFFF.
    if (ranges[i].wcLow <= u'A' && u'A' < ranges[i].wcLow + ranges[i].cGlyphs) hasA = true;
  }
  EXPECT_TRUE(hasA);
  os::UINT32 count = 0;
  EXPECT_EQ(os::GetFontCodePointRanges(f.dc, 0, nullptr, &count), os::E_NOT_SUFFICIENT_BUFFER);
  ASSERT_GT(count, buffer[0].cRanges);  // the planes above the BMP too
  std::vector<os::DWRITE_UNICODE_RANGE> all(count);
  EXPECT_EQ(os::GetFontCodePointRanges(f.dc, count, all.data(), &count), os::S_OK);
  EXPECT_GT(all.back().last, 0xFFFFu);
}

TEST(Font, SystemValues) {
  os::HDC dc = os::GetDC(nullptr);
  EXPECT_EQ(os::GetDeviceCaps(dc, os::LOGPIXELSX), 96);
  EXPECT_EQ(os::GetDeviceCaps(dc, os::LOGPIXELSY), 96);
  os::ReleaseDC(nullptr, dc);
  os::NONCLIENTMETRICS m{};
  m.cbSize = sizeof(m);
  ASSERT_TRUE(os::SystemParametersInfo(os::SPI_GETNONCLIENTMETRICS, sizeof(m), &m, 0));
  EXPECT_EQ(std::u16string(m.lfMessageFont.lfFaceName), u"DejaVu Sans");
  // An em of 12 pixels is 9 points at the 96 dpi checked above: 12 × 72 / 96 = 9.
  EXPECT_EQ(m.lfMessageFont.lfHeight, -12);
  EXPECT_EQ(m.lfMessageFont.lfWeight, 400);
  m.cbSize = 344;
  EXPECT_FALSE(os::SystemParametersInfo(os::SPI_GETNONCLIENTMETRICS, 344, &m, 0));
  EXPECT_EQ(os::GetSysColor(os::COLOR_BTNTEXT), os::RGB(0, 0, 0));
  EXPECT_EQ(os::GetSysColor(os::COLOR_BTNFACE), os::RGB(240, 240, 240));
}

TEST(Font, SelectedFontsAreNotDeleted) {
  os::LOGFONT lf{};
  lf.lfHeight = -12;
  os::HFONT font = os::CreateFontIndirect(&lf);
  ASSERT_NE(font, nullptr);
  os::HDC dc = os::CreateCompatibleDC(nullptr);
  os::HGDIOBJ stock = os::SelectObject(dc, font);
  ASSERT_NE(stock, nullptr);  // the DC's own font
  // The refusal must leave the font intact, since the next line still gets its handle back from
  // the DC. Once the DC's own font is selected again, the deletion succeeds.
  EXPECT_FALSE(os::DeleteObject(font));
  EXPECT_EQ(os::SelectObject(dc, stock), font);
  EXPECT_TRUE(os::DeleteObject(font));
  EXPECT_TRUE(os::DeleteDC(dc));
}

}  // namespace

namespace {

// A 32-bit memory DC of w × h filled with (10, 20, 30) and alpha 77.
struct Canvas {
  os::HDC dc = os::CreateCompatibleDC(nullptr);
  os::HBITMAP bitmap = nullptr;
  uint8_t* bits = nullptr;
  int w, h;
  Canvas(int width, int height) : w(width), h(height) {
    os::BITMAPINFO info{};
    // The negative height makes the section top-down, so pixel (x, y) starts at byte (y * w + x) *
    // 4.
    info.bmiHeader = {sizeof(os::BITMAPINFOHEADER), w, -h, 1, 32, os::BI_RGB, 0, 0, 0, 0, 0};
    void* p = nullptr;
    bitmap = os::CreateDIBSection(nullptr, &info, os::DIB_RGB_COLORS, &p, nullptr, 0);
    bits = static_cast<uint8_t*>(p);
    // Bytes lie in the order blue, green, red, alpha, so the colour (10, 20, 30) is stored as 30,
    // 20, 10.
    for (int i = 0; i < w * h; ++i) bits[i * 4] = 30, bits[i * 4 + 1] = 20, bits[i * 4 + 2] = 10, bits[i * 4 + 3] = 77;
    os::SelectObject(dc, bitmap);
  }
  ~Canvas() {
    os::DeleteDC(dc);
    os::DeleteObject(bitmap);
  }
  // A copy of the whole section; 32-bit rows have no padding, so two canvases of one size compare
  // byte by byte.
  std::vector<uint8_t> Pixels() const { return std::vector<uint8_t>(bits, bits + w * h * 4); }
};

// Draws white text with no background, so equal canvases mean equal glyphs at equal places. The
// former font is selected again at the end, so that the canvas does not keep the caller's font
// from being deleted.
void Draw(Canvas& c, const std::u16string& text, os::HFONT font, int x = 2, int y = 2) {
  os::HGDIOBJ old = os::SelectObject(c.dc, font);
  os::SetTextColor(c.dc, os::RGB(255, 255, 255));
  os::SetBkMode(c.dc, os::TRANSPARENT);
  EXPECT_TRUE(os::ExtTextOut(c.dc, x, y, 0, nullptr, text.data(), os::UINT(text.size()), nullptr));
  os::SelectObject(c.dc, old);
}

TEST(FontDrawing, TextColourBackgroundAndClipping) {
  FontDC f(u"DejaVu Sans", -20);
  Canvas c(60, 30);
  os::HGDIOBJ old = os::SelectObject(c.dc, f.font);
  os::SetTextColor(c.dc, os::RGB(200, 0, 0));
  os::SetBkColor(c.dc, os::RGB(0, 0, 255));
  // SetBkMode answers the previous mode, so this also checks that a new DC starts out opaque.
  EXPECT_EQ(os::SetBkMode(c.dc, os::OPAQUE), os::OPAQUE);
  const os::RECT clip{0, 0, 30, 30};
  ASSERT_TRUE(os::ExtTextOut(c.dc, 0, 0, os::ETO_CLIPPED, &clip, u"MMMM", 4, nullptr));
  os::SelectObject(c.dc, old);
  int text = 0, bk = 0, outside = 0;
  for (int y = 0; y < c.h; ++y) {
    for (int x = 0; x < c.w; ++x) {
      const uint8_t* p = c.bits + (y * c.w + x) * 4;
      EXPECT_EQ(p[3], 77);  // alpha is left alone
      if (x >= 30) outside += p[0] != 30 || p[1] != 20 || p[2] != 10;
      // Only pure colours are counted; an edge pixel blended from text and background matches
      // neither test.
      if (x < 30 && p[2] == 200 && p[0] == 0) ++text;
      if (x < 30 && p[0] == 255 && p[2] == 0) ++bk;
    }
  }
  EXPECT_EQ(outside, 0);
  EXPECT_GT(text, 0);
  EXPECT_GT(bk, 0);
}

TEST(FontDrawing, BidiRunsInVisualOrder) {
  FontDC f(u"DejaVu Sans", -16);
  Canvas forced(80, 24), plain(80, 24);
  // Right-to-left override: the letters come out reversed.
  Draw(forced, u"\u202Eabc\u202C", f.font);
  Draw(plain, u"cba", f.font);
  EXPECT_EQ(forced.Pixels(), plain.Pixels());
  // Hebrew letters are right-to-left by themselves.
  Canvas hebrew(80, 24), reversed(80, 24);
  Draw(hebrew, u"\u05D0\u05D1\u05D2", f.font);
  // The left-to-right override keeps these letters in the written order, D2 D1 D0, which is how D0
  // D1 D2 looks when laid out from the right.
  Draw(reversed, u"\u202D\u05D2\u05D1\u05D0\u202C", f.font);
  EXPECT_EQ(hebrew.Pixels(), reversed.Pixels());
  Canvas blank(80, 24);
  EXPECT_NE(hebrew.Pixels(), blank.Pixels());
}

TEST(FontDrawing, LoneSurrogateIsTheMissingGlyph) {
  FontDC f(u"DejaVu Sans", -16);
  Canvas lone(40, 24), missing(40, 24);
  Draw(lone, u"\xD800", f.font);
  // U+FFFF is a noncharacter with no glyph of its own, which makes it the reference for the
  // missing glyph.
  Draw(missing, u"\uFFFF", f.font);
  EXPECT_EQ(lone.Pixels(), missing.Pixels());
  EXPECT_EQ(f.Extent(u"\xD800"), f.Extent(u"\uFFFF"));
}

}  // namespace

namespace {

TEST(Font, MissingStylesAreSynthesised) {
  // WenQuanYi Micro Hei has no bold face: the layer emboldens, which widens
  // every glyph; DejaVu Sans has no oblique face: the layer slants, which
  // moves the top of an "l" to the right.
  FontDC regular(u"WenQuanYi Micro Hei", -20), bold(u"WenQuanYi Micro Hei", -20, 700);
  EXPECT_GT(bold.Extent(u"abc"), regular.Extent(u"abc"));
  EXPECT_EQ(bold.Metrics().tmWeight, 700);
  FontDC upright(u"DejaVu Sans", -40), slanted(u"DejaVu Sans", -40, 0, true);
  os::ABC a{}, b{};
  ASSERT_TRUE(os::GetCharABCWidths(upright.dc, u'l', u'l', &a));
  ASSERT_TRUE(os::GetCharABCWidths(slanted.dc, u'l', u'l', &b));
  // The slanted stem covers more columns, so its ink is wider, while the advance stays as it was.
  EXPECT_GT(b.abcB, a.abcB);
  EXPECT_EQ(upright.Extent(u"l"), slanted.Extent(u"l"));
  EXPECT_EQ(slanted.Metrics().tmItalic, 1);
}

}  // namespace

namespace {

// Like Draw, but with options and advances; the fixed origin (2, 2) equals Draw's default, so that
// canvases from both can be compared.
void DrawWith(Canvas& c, const std::u16string& text, os::HFONT font, os::UINT options, const int* dx) {
  os::HGDIOBJ old = os::SelectObject(c.dc, font);
  os::SetTextColor(c.dc, os::RGB(255, 255, 255));
  os::SetBkMode(c.dc, os::TRANSPARENT);
  EXPECT_TRUE(os::ExtTextOut(c.dc, 2, 2, options, nullptr, text.data(), os::UINT(text.size()), dx));
  os::SelectObject(c.dc, old);
}

TEST(FontDrawing, GlyphIndicesAndAdvances) {
  FontDC f(u"DejaVu Sans", -16);
  os::SelectObject(f.dc, f.font);
  // The glyphs of a placement draw as the text does.
  std::u16string glyphs(8, 0);
  os::GCP_RESULTS r{};
  r.lStructSize = sizeof r;
  r.lpGlyphs = glyphs.data();
  // On input the room in lpGlyphs, on output the number of glyphs, to which the string is cut
  // before drawing.
  r.nGlyphs = 8;
  // GCP_REORDER answers the glyphs in visual order, and ETO_GLYPH_INDEX draws indices in the order
  // given, so the picture matches the text's.
  ASSERT_NE(os::GetCharacterPlacement(f.dc, u"ab\u05D0\u05D1", 4, 0, &r, os::GCP_REORDER), 0u);
  glyphs.resize(r.nGlyphs);
  Canvas text(80, 24), byGlyph(80, 24);
  Draw(text, u"ab\u05D0\u05D1", f.font);
  DrawWith(byGlyph, glyphs, f.font, os::ETO_GLYPH_INDEX, nullptr);
  EXPECT_EQ(text.Pixels(), byGlyph.Pixels());
  // Advances given per character spread the text, the same with glyphs.
  const int dx[4] = {18, 18, 18, 18};
  Canvas spread(80, 24), spreadGlyphs(80, 24), plain(80, 24);
  DrawWith(spread, u"abcd", f.font, 0, dx);
  Draw(plain, u"abcd", f.font);
  EXPECT_NE(spread.Pixels(), plain.Pixels());
  std::u16string abcd(4, 0);
  os::GetGlyphIndices(f.dc, u"abcd", 4, reinterpret_cast<os::WORD*>(abcd.data()), 0);
  DrawWith(spreadGlyphs, abcd, f.font, os::ETO_GLYPH_INDEX, dx);
  EXPECT_EQ(spread.Pixels(), spreadGlyphs.Pixels());
}

TEST(Font, InputClassesForceTheDirection) {
  FontDC f(u"DejaVu Sans", -16);
  os::SelectObject(f.dc, f.font);
  std::vector<os::UINT> order(3);
  // The first two characters are forced right-to-left; 0 leaves the third to the layer.
  char cls[3] = {os::GCPCLASS_PREBOUNDRTL, os::GCPCLASS_PREBOUNDRTL, 0};
  os::GCP_RESULTS r{};
  r.lStructSize = sizeof r;
  r.lpOrder = order.data();
  r.lpClass = cls;
  ASSERT_NE(os::GetCharacterPlacement(f.dc, u"abc", 3, 0, &r, os::GCP_REORDER | os::GCP_CLASSIN), 0u);
  // order[i] is the visual place of character i: a goes to 1, b to 0 and c to 2, which reads as
  // bac.
  EXPECT_EQ(order, (std::vector<os::UINT>{1, 0, 2}));
  // The class array is written back: 2 for right-to-left, 1 for left-to-right.
  EXPECT_EQ(cls[0], 2);
  EXPECT_EQ(cls[2], 1);
  // Without GCP_CLASSIN the classes are output only.
  cls[0] = cls[1] = os::GCPCLASS_PREBOUNDRTL;
  ASSERT_NE(os::GetCharacterPlacement(f.dc, u"abc", 3, 0, &r, os::GCP_REORDER), 0u);
  EXPECT_EQ(order, (std::vector<os::UINT>{0, 1, 2}));
}

}  // namespace
