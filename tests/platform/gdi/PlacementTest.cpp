// Character placement and glyph outlines of the GDI layer.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "platform/gdi/osFont.h"
#include "platform/gdi/osGdi.h"
#include "platform/kernel/osKernel.h"

namespace {

// A screen DC with a font of the face at a pixel em for one test.
struct FontDC {
  FontDC(const char16_t* face, int em, bool bold = false) {
    os::LOGFONT lf{};
    lf.lfHeight = -em;
    lf.lfWeight = bold ? os::FW_BOLD : os::FW_NORMAL;
    std::u16string f(face);
    std::copy(f.begin(), f.end(), lf.lfFaceName);
    font = os::CreateFontIndirect(&lf);
    dc = os::GetDC(nullptr);
    os::SelectObject(dc, font);
  }
  ~FontDC() {
    os::ReleaseDC(nullptr, dc);
    os::DeleteObject(font);
  }
  os::HDC dc;
  os::HFONT font;
};

// Results of one placement. order, caret and cls have one entry per character of the text, dx and
// glyphs one per glyph; the two counts differ when characters share a glyph.
struct Placed {
  std::vector<os::UINT> order;
  std::vector<int> dx, caret;
  std::vector<char> cls;
  std::vector<os::WCHAR> glyphs;
  os::DWORD result = 0;
  os::UINT nGlyphs = 0;
};

// Runs one placement with its arrays filled beforehand; -1 in dx and 0xFFFFFFFF in order show
// entries that were not written. room is the number of glyphs the call may store.
Placed Place(os::HDC dc, const std::u16string& text, os::UINT room = 64) {
  Placed p;
  p.order.assign(text.size(), 0xFFFFFFFF);
  p.caret.assign(text.size(), 0);
  p.cls.assign(text.size(), 0);
  p.dx.assign(room, -1);
  p.glyphs.assign(room, 0);
  os::GCP_RESULTS r{};
  r.lStructSize = sizeof r;
  r.lpOrder = p.order.data();
  r.lpDx = p.dx.data();
  r.lpCaretPos = p.caret.data();
  r.lpClass = p.cls.data();
  r.lpGlyphs = p.glyphs.data();
  r.nGlyphs = room;
  p.result = os::GetCharacterPlacement(dc, text.data(), int(text.size()), 0, &r, 0x80132);
  p.nGlyphs = r.nGlyphs;
  // Only a successful call trims the arrays to the glyph count. After a failure they keep their
  // size, and the count may be larger than room.
  if (p.result) {
    p.dx.resize(r.nGlyphs);
    p.glyphs.resize(r.nGlyphs);
  }
  return p;
}

int Advance(os::HDC dc, char16_t ch) {
  os::ABC abc{};
  os::GetCharABCWidths(dc, ch, ch, &abc);
  return abc.abcA + int(abc.abcB) + abc.abcC;
}

TEST(Placement, LatinInLogicalOrder) {
  FontDC f(u"Arial", 16);
  const Placed p = Place(f.dc, u"abc");
  ASSERT_NE(p.result, 0u);
  EXPECT_EQ(p.nGlyphs, 3u);
  EXPECT_EQ(p.order, (std::vector<os::UINT>{0, 1, 2}));
  EXPECT_EQ(p.cls, (std::vector<char>{1, 1, 1}));
  EXPECT_EQ(p.dx, (std::vector<int>{Advance(f.dc, 'a'), Advance(f.dc, 'b'), Advance(f.dc, 'c')}));
  // Left-to-right carets sit on the left edges: the sum of the advances before each character.
  EXPECT_EQ(p.caret, (std::vector<int>{0, p.dx[0], p.dx[0] + p.dx[1]}));
  // The low word of the result is the total width.
  EXPECT_EQ(int(p.result & 0xFFFF), p.dx[0] + p.dx[1] + p.dx[2]);
  for (os::WCHAR g : p.glyphs) EXPECT_NE(g, 0);
}

TEST(Placement, RightToLeftRunIsReversed) {
  FontDC f(u"Arial", 16);
  const Placed p = Place(f.dc, u"ab \u05D0\u05D1\u05D2");
  ASSERT_NE(p.result, 0u);
  // The last three characters swap places: character 3 is drawn in place 5, at the far right, and
  // character 5 in place 3.
  EXPECT_EQ(p.order, (std::vector<os::UINT>{0, 1, 2, 5, 4, 3}));
  EXPECT_EQ(p.cls, (std::vector<char>{1, 1, 1, 2, 2, 2}));
  // Right-to-left carets sit on the right edges and decrease.
  EXPECT_GT(p.caret[3], p.caret[4]);
  EXPECT_GT(p.caret[4], p.caret[5]);
  int total = 0;
  for (int d : p.dx) total += d;
  // The first Hebrew letter is the rightmost on the line, so its right edge is the full width.
  EXPECT_EQ(p.caret[3], total);
}

TEST(Placement, ControlsAndClusters) {
  FontDC f(u"DejaVu Sans", 16);
  // A base and its combining accent share one glyph.
  Placed p = Place(f.dc, u"e\u0301x");
  ASSERT_NE(p.result, 0u);
  EXPECT_EQ(p.nGlyphs, 2u);
  EXPECT_EQ(p.order[0], p.order[1]);
  // An override keeps a zero-width glyph and reverses what follows.
  p = Place(f.dc, u"\u202Eab");
  ASSERT_NE(p.result, 0u);
  ASSERT_EQ(p.nGlyphs, 3u);
  EXPECT_EQ(p.order[0], 0u);
  EXPECT_EQ(p.dx[0], 0);
  // Place 0 belongs to the override, so the reversed a and b take places 2 and 1.
  EXPECT_EQ(p.order[1], 2u);
  EXPECT_EQ(p.order[2], 1u);
  EXPECT_EQ(p.cls[1], 2);
}

TEST(Placement, OffsetsMoveMarksOnly) {
  FontDC f(u"Arial", 48);
  struct Case {
    std::u16string text;
    size_t mark;  // the glyph the shaper moves; npos for none
  };
  // Unicode has no precomposed x with acute, so the accent stays a glyph of its own that has to be
  // moved; e with acute would become one glyph.
  for (const Case& c : {Case{u"abc", std::u16string::npos}, Case{u"x\u0301", 1}}) {
    SCOPED_TRACE(testing::PrintToString(c.text));
    std::vector<os::POINT> offsets(8, os::POINT{99, 99});
    std::vector<int> dx(8, 0);
    os::GCP_RESULTS r{};
    r.lStructSize = sizeof r;
    r.lpDx = dx.data();
    r.lpOffsets = offsets.data();
    r.nGlyphs = 8;
    ASSERT_NE(os::GetCharacterPlacement(f.dc, c.text.data(), int(c.text.size()), 0, &r, 0x132), 0u);
    for (size_t g = 0; g < r.nGlyphs; ++g) {
      const bool moved = offsets[g].x != 0 || offsets[g].y != 0;
      EXPECT_EQ(moved, g == c.mark) << g;
    }
    // The acute of a lower-case letter is drawn left of the pen and lower
    // than for a capital.
    if (c.mark != std::u16string::npos) {
      EXPECT_LT(offsets[c.mark].x, 0);
      EXPECT_GT(offsets[c.mark].y, 0);
    }
    EXPECT_EQ(offsets[r.nGlyphs].x, 99) << "nothing past the glyphs";
    // A record that ends before the field gets no offsets.
    std::vector<os::POINT> untouched(8, os::POINT{99, 99});
    // lStructSize tells the layer how far the record reaches; cut at the offset of lpOffsets, it
    // must keep the call from using that pointer.
    r.lStructSize = offsetof(os::GCP_RESULTS, lpOffsets);
    r.lpOffsets = untouched.data();
    // The first call replaced the room with the glyph count, so it is set again.
    r.nGlyphs = 8;
    ASSERT_NE(os::GetCharacterPlacement(f.dc, c.text.data(), int(c.text.size()), 0, &r, 0x132), 0u);
    EXPECT_EQ(untouched[0].x, 99);
  }
}

TEST(Placement, TooLittleRoomAnswersTheCount) {
  FontDC f(u"Arial", 16);
  const Placed p = Place(f.dc, u"abcd", 2);
  // Four glyphs do not fit into room for 2: the result is 0 and nGlyphs is the count needed for a
  // second try.
  EXPECT_EQ(p.result, 0u);
  EXPECT_EQ(p.nGlyphs, 4u);
  EXPECT_EQ(os::GetLastError(), os::ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(p.dx[0], -1);  // nothing written
}

struct Contour {
  std::vector<std::pair<os::WORD, os::WORD>> curves;  // type, points
};

// Reads a glyph's outline with one call for the size and one for the data, then splits it into
// contours, keeping the type and point count of each curve. An empty glyph and a failure both give
// an empty list, so a caller that needs contours has to check for them.
std::vector<Contour> Outline(os::HDC dc, os::UINT glyph, std::vector<uint8_t>* bytes = nullptr) {
  // The identity with y negated, so that y grows downwards.
  const os::MAT2 m{os::FixedFromDouble(1), os::FixedFromDouble(0), os::FixedFromDouble(0), os::FixedFromDouble(-1)};
  os::GLYPHMETRICS gm{};
  const os::DWORD size = os::GetGlyphOutline(dc, glyph, 0x183, &gm, 0, nullptr, &m);
  std::vector<Contour> out;
  if (size == 0 || size == os::GDI_ERROR) return out;
  std::vector<uint8_t> buf(size);
  EXPECT_EQ(os::GetGlyphOutline(dc, glyph, 0x183, &gm, size, buf.data(), &m), size);
  size_t at = 0;
  while (at < buf.size()) {
    os::TTPOLYGONHEADER h;
    std::memcpy(&h, buf.data() + at, sizeof h);
    EXPECT_EQ(h.dwType, os::TT_POLYGON_TYPE);
    Contour c;
    // cb counts the header and its curves, so it bounds this walk and leads to the next contour.
    for (size_t p = at + sizeof h; p < at + h.cb;) {
      os::WORD head[2];
      std::memcpy(head, buf.data() + p, sizeof head);
      c.curves.push_back({head[0], head[1]});
      // A curve is two words and its points: 3 points of 8 bytes take 4 + 24 = 28 bytes.
      p += sizeof head + head[1] * sizeof(os::POINTFX);
    }
    out.push_back(c);
    at += h.cb;
  }
  if (bytes) *bytes = buf;
  return out;
}

os::UINT GlyphOf(os::HDC dc, char16_t ch) {
  os::WORD g = 0;
  os::GetGlyphIndices(dc, &ch, 1, &g, 0);
  return g;
}

TEST(GlyphOutline, CubicContoursOfO) {
  FontDC f(u"DejaVu Sans", 32);
  std::vector<uint8_t> bytes;
  const std::vector<Contour> o = Outline(f.dc, GlyphOf(f.dc, 'O'), &bytes);
  ASSERT_EQ(o.size(), 2u);
  for (const Contour& c : o)
    for (const auto& [type, n] : c.curves) {
      EXPECT_EQ(type, os::TT_PRIM_CSPLINE);
      // Each cubic piece adds two control points and an end point; its start is the end of the one
      // before.
      EXPECT_EQ(n % 3, 0);
    }
  // y downwards: the top of the O is above the baseline, so negative.
  double minY = 0, maxY = -100;
  // Outline keeps no coordinates, so the raw bytes are walked a second time for the points.
  for (size_t at = 0; at < bytes.size();) {
    os::TTPOLYGONHEADER h;
    std::memcpy(&h, bytes.data() + at, sizeof h);
    for (size_t p = at + sizeof h; p < at + h.cb;) {
      os::WORD head[2];
      std::memcpy(head, bytes.data() + p, sizeof head);
      for (size_t k = 0; k < head[1]; ++k) {
        os::POINTFX pt;
        std::memcpy(&pt, bytes.data() + p + sizeof head + k * sizeof pt, sizeof pt);
        minY = std::min(minY, os::FixedToDouble(pt.y));
        maxY = std::max(maxY, os::FixedToDouble(pt.y));
      }
      p += sizeof head + head[1] * sizeof(os::POINTFX);
    }
    at += h.cb;
  }
  EXPECT_LT(minY, -18);
  EXPECT_NEAR(maxY, 0, 1);
  // "L" is straight lines only.
  for (const Contour& c : Outline(f.dc, GlyphOf(f.dc, 'L')))
    for (const auto& curve : c.curves) EXPECT_EQ(curve.first, os::TT_PRIM_LINE);
}

TEST(GlyphOutline, EmptyGlyphAndBitmapFont) {
  FontDC f(u"DejaVu Sans", 32);
  const os::MAT2 m{os::FixedFromDouble(1), os::FixedFromDouble(0), os::FixedFromDouble(0), os::FixedFromDouble(-1)};
  os::GLYPHMETRICS gm{};
  // A space has no contours: 0 is a valid size here, unlike GDI_ERROR below.
  EXPECT_EQ(os::GetGlyphOutline(f.dc, GlyphOf(f.dc, ' '), 0x183, &gm, 0, nullptr, &m), 0u);
  uint8_t small[8];
  EXPECT_EQ(os::GetGlyphOutline(f.dc, GlyphOf(f.dc, 'O'), 0x183, &gm, sizeof small, small, &m), os::GDI_ERROR);
  EXPECT_EQ(os::GetGlyphOutline(f.dc, GlyphOf(f.dc, 'O'), 1, &gm, 0, nullptr, &m), os::GDI_ERROR);
  FontDC fixed(u"Fixed", 13);
  EXPECT_EQ(os::GetGlyphOutline(fixed.dc, GlyphOf(fixed.dc, 'O'), 0x183, &gm, 0, nullptr, &m), os::GDI_ERROR);
}

TEST(FontFamilies, InstalledAndSorted) {
  EXPECT_TRUE(os::FontFamilyInstalled(u"DejaVu Sans"));
  EXPECT_FALSE(os::FontFamilyInstalled(u"Arial"));  // only an alias here
  const std::vector<std::u16string> zh = os::SortedFallbackFamilies("zh-cn");
  ASSERT_FALSE(zh.empty());
  EXPECT_EQ(zh[0], u"WenQuanYi Micro Hei");
  // Each pair is compared once, so a family listed twice is found wherever it stands.
  for (size_t i = 0; i < zh.size(); ++i)
    for (size_t j = i + 1; j < zh.size(); ++j) EXPECT_NE(zh[i], zh[j]);
  for (const std::u16string& f : zh) EXPECT_NE(f, u"Fixed");  // outline fonts only
}

}  // namespace
