// Items that are no media files: composite-music descriptions, vector-text
// items, packed pictures and colour profiles.
#include <gtest/gtest.h>

#include <lcms2.h>

#include "tests/tools/ShowTestSupport.h"
#include "tools/showwriter/swComposite.h"
#include "tools/showwriter/swMedia.h"
#include "tools/showwriter/swVectorText.h"

namespace {

using namespace showwriter;

// Passes small inputs built in memory to the show writer's makers and compares the results with
// values worked out by hand. Text and binary layouts are matched byte for byte, so a changed field
// order, width or escape fails. The packed picture is checked in two halves: a literal head, then
// a body that must inflate to the bitmap. Colour profiles are judged by their effect instead:
// GreyToSrgb sends one grey pixel through Little CMS and returns a single channel, or -1 on
// failure.
TEST(ShowItems, CompositeDescriptionIsMarkerAndEscapedDocument) {
  CompositeMusic music;
  music.duration = 9000;
  // The first list's two points give FadeCount=2 and the sections Vol_0_0_0 and Vol_0_0_1; the
  // empty second list adds nothing.
  music.items.push_back(CompositeItem{"C:\\music\\a.wav", 0, 250, 9000, {{{0, 0}, {1000, 1000}}, {}}});
  music.items.push_back(CompositeItem{"b.mp3", 4000, 0, 5000, {}});
  music.mainVolume = {{{0, 500}}};
  // Line ends in the expected text are a backslash and an n, not real breaks, and each backslash
  // of the path is doubled.
  EXPECT_EQ(CompositeDescription(music),
            "9213AB40-17BB-458F-9C4C-1806F44BEB65"
            "[Main]\\nDuration=9000\\n"
            "[0]\\nFileName=C:\\\\music\\\\a.wav\\nTimeLine=0\\nBeginTime=250\\nDuration=9000\\nFadeCount=2\\n"
            "[Vol_0_0_0]\\n0=0\\n1=0\\n"
            "[Vol_0_0_1]\\n0=1000\\n1=1000\\n"
            "[1]\\nFileName=b.mp3\\nTimeLine=4000\\nBeginTime=0\\nDuration=5000\\nFadeCount=0\\n"
            "[MainVolume]\\nFadeCount=1\\n"
            "[Vol_MainVolume_0_0]\\n0=0\\n1=500\\n");
}

TEST(ShowItems, VectorTextAndGlyphCacheLayouts) {
  VectorText text;
  text.ascent = 10;
  text.descent = 3;
  text.underlinePos = 1.0f;
  // The empty second line must still write its zero glyph count.
  text.lines = {{GlyphRef{7, 2.0f, 0x1234, "F"}}, {}};
  const Bytes vt = MakeVectorTextItem(text);
  // Numbers are little-endian, so 0x1234 becomes 34 12. The font key's count is 1 although F takes
  // two bytes: it counts characters.
  const Bytes wantText = {
      2,    0,    0,    0,                           // line count
      10,   0,    0,    0,                           // ascent
      3,    0,    0,    0,                           // descent
      0,    0,    0x80, 0x3F,                        // underline position 1.0
      0,    0,    0,    0,    0, 0, 0, 0, 0, 0, 0, 0,  // thickness, strike-out
      1,    0,    0,    0,                           // line 1: one glyph
      7,    0,    0,    0,                           // x
      0,    0,    0,    0x40,                        // size 2.0
      0x34, 0x12,                                    // glyph id
      1,    0,    0,    0,    'F', 0,                // font key "F"
      0,    0,    0,    0,                           // line 2: no glyph
  };
  EXPECT_EQ(vt, wantText);

  GlyphFont font{"F", {GlyphOutline{5, 1, 2, 3, 4, 5, 72.0f, {{0.5f, -1.0f, 9}}}}};
  const Bytes gc = MakeGlyphCacheItem(font);
  const Bytes wantFont = {
      1, 0, 0, 0,                 // glyph count
      1, 0, 0, 0, 'F', 0,         // font key
      5, 0,                       // glyph id
      1, 0, 0, 0, 2, 0, 0, 0,     // left bearing, ink width
      3, 0, 0, 0, 4, 0, 0, 0,     // right bearing, ascent
      5, 0, 0, 0,                 // descent
      0, 0, 0x90, 0x42,           // size 72.0
      1, 0, 0, 0,                 // point count
      0, 0, 0, 0x3F,              // x 0.5
      0, 0, 0x80, 0xBF,           // y -1.0
      9, 0, 0, 0,                 // flags: end of contour
  };
  EXPECT_EQ(gc, wantFont);
}

TEST(ShowItems, KvgfHoldsFieldsAndDeflatedBmp) {
  const Picture p = Picture::Solid(7, 3, Rgba{1, 2, 3});
  const Bytes kvgf = MakeKvgf(p, "cube.bmp");
  const Bytes bmp = MakeBmp(p);
  // Explicit lengths keep the zero bytes, at which a plain literal would end. The literals are
  // split so that \x00 does not take the F of File as another hex digit. The fixed \x03\x00 fits
  // only a BMP size of three digits.
  const std::string head =
      std::string("KVGF\x04\x00", 6) + std::string("\x04\x00" "File" "\x08\x00" "cube.bmp", 16) +
      std::string("\x05\x00" "Width" "\x01\x00" "7", 10) +
      std::string("\x06\x00" "Height" "\x01\x00" "3", 11) +
      std::string("\x0C\x00" "OriginalSize", 14) + std::string("\x03\x00", 2) +
      std::to_string(bmp.size());
  // Stops here if the head does not fit, since first and subspan below require it.
  ASSERT_GT(kvgf.size(), head.size());
  EXPECT_EQ(showtest::ToString(std::span(kvgf).first(head.size())), head);
  const auto payload = showtest::InflateRaw(std::span(kvgf).subspan(head.size()));
  ASSERT_EQ(payload.rc, Z_STREAM_END);
  EXPECT_EQ(payload.text, showtest::ToString(bmp));
  EXPECT_EQ(ColorCubeItemName("sRGB"), "ColorSpaceExe_sRGB].KVGFX");
}

// Mid grey through a transform from the profile to Little CMS's own sRGB.
int GreyToSrgb(const Bytes& icc) {
  cmsHPROFILE from = cmsOpenProfileFromMem(icc.data(), cmsUInt32Number(icc.size()));
  // -1 lies outside the byte range, so both callers' checks fail on it.
  if (!from) return -1;
  EXPECT_EQ(cmsGetColorSpace(from), cmsSigRgbData);
  EXPECT_EQ(cmsGetDeviceClass(from), cmsSigDisplayClass);
  cmsHPROFILE to = cmsCreate_sRGBProfile();
  cmsHTRANSFORM t = cmsCreateTransform(from, TYPE_RGB_8, to, TYPE_RGB_8, INTENT_RELATIVE_COLORIMETRIC, 0);
  uint8_t in[3] = {128, 128, 128}, out[3] = {0, 0, 0};
  if (t) cmsDoTransform(t, in, out, 1);
  if (t) cmsDeleteTransform(t);
  cmsCloseProfile(to);
  cmsCloseProfile(from);
  return t ? out[1] : -1;
}

TEST(ShowItems, IccProfilesOpenAndTransform) {
  // The tolerance of 1 leaves room for rounding. In the linear case 128/255 is about 0.50, which
  // sRGB encodes near 188.
  EXPECT_NEAR(GreyToSrgb(MakeSrgbProfile()), 128, 1);
  // Linear mid grey is much lighter in sRGB.
  EXPECT_GT(GreyToSrgb(MakeGammaRgbProfile(1.0)), 175);
}

}  // namespace
