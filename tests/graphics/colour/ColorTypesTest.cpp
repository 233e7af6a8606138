#include <gtest/gtest.h>

#include <cstring>

#include "graphics/colour/kvColorTypes.h"

namespace {

TFColorA C4(uint8_t B, uint8_t G, uint8_t R, uint8_t A) { return TFColorA{B, G, R, A}; }

void ExpectColorA(TFColorA Want, TFColorA Got) {
  EXPECT_EQ(Want.B, Got.B);
  EXPECT_EQ(Want.G, Got.G);
  EXPECT_EQ(Want.R, Got.R);
  EXPECT_EQ(Want.A, Got.A);
}

}  // namespace

TEST(ColorTypes, RecordsHaveThePixelLayouts) {
  TFColorA c = MakeFColorA(0x11, 0x22, 0x33, 0x44);
  uint32_t v;
  std::memcpy(&v, &c, 4);
  EXPECT_EQ(0x44112233u, v);
  TFColor rgb = MakeFColor(1, 2, 3);
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&rgb);
  EXPECT_EQ(3, bytes[0]);
  EXPECT_EQ(1, bytes[2]);
  EXPECT_EQ(0x030201u, FColorToColorRef(MakeFColor(1, 2, 3)));
  TFColor back;
  ColorRefToFColor(back, 0xFF030201u);
  EXPECT_TRUE(SameFColor(MakeFColor(1, 2, 3), back));
  ExpectColorA(C4(3, 2, 1, 0), ColorAClearAlpha(FColorToColorA(rgb, 9)));
}

TEST(ColorTypes, PremultiplyDividesBy255) {
  ExpectColorA(C4(100, 50, 25, 128), PremultiplyColorA(C4(200, 100, 50, 128)));
  ExpectColorA(ColorANone, PremultiplyColorA(C4(200, 100, 50, 0)));
  ExpectColorA(C4(200, 100, 50, 255), PremultiplyColorA(C4(200, 100, 50, 255)));
}

TEST(ColorTypes, LerpTruncatesTowardZeroAndAverageShifts) {
  TFColor a = MakeFColor(200, 10, 0), b = MakeFColor(100, 11, 255), out;
  LerpFColor(out, a, b, 0);
  EXPECT_TRUE(SameFColor(a, out));
  LerpFColor(out, a, b, 256);
  EXPECT_TRUE(SameFColor(b, out));
  LerpFColor(out, a, b, 128);
  EXPECT_EQ(150, out.R);
  EXPECT_EQ(10, out.G);  // 10 + trunc(1 · 128 / 256)
  EXPECT_EQ(127, out.B);
  // A negative step truncates toward zero: 11 + trunc(−1 · 1 / 256) = 11.
  ExpectColorA(C4(11, 0, 0, 0), LerpFColorA(C4(11, 0, 0, 0), C4(10, 0, 0, 0), 1));
  AverageFColor(out, a, b);
  EXPECT_EQ(150, out.R);
  ExpectColorA(C4(127, 1, 2, 128), AverageFColorA(C4(255, 0, 4, 255), C4(0, 3, 1, 2)));
}

TEST(ColorTypes, BlendFColorACases) {
  struct Case {
    TFColorA Dst, Src, Want;
  } cases[] = {
      // 1. Transparent source: destination untouched.
      {C4(1, 2, 3, 4), C4(9, 9, 9, 0), C4(1, 2, 3, 4)},
      // 2. Transparent destination copies the source with its alpha; an
      //    opaque source copies too.
      {C4(1, 2, 3, 0), C4(9, 8, 7, 6), C4(9, 8, 7, 6)},
      {C4(1, 2, 3, 100), C4(9, 8, 7, 255), C4(9, 8, 7, 255)},
      // 3. Opaque destination: d + floor((s − d) · As / 256). For B:
      //    100 + floor(100 · 128 / 256) = 150; for G: 100 + floor(−1 · 128 /
      //    256) = 99 (floor, not truncation); for R: 255 + floor(−255 · 128 /
      //    256) = 127 (−127.5 floors to −128).
      {C4(100, 100, 255, 255), C4(200, 99, 0, 128), C4(150, 99, 127, 255)},
      // 4. Both partial: As 128, Ad 128 → Ar = 256 − 64 = 192, K = 341.
      //    B: t = 200·128 = 25600; (25600 + (100 − 100)·128)·341 / 65536 = 133.2 → 133.
      //    G: t = 0; (0 + 50·128)·341 / 65536 = 33.3 → 33.
      //    R: t = 255·128 = 32640, t shr 8 = 127; (32640 + (0 − 127)·128)·341
      //       = 16384·341 / 65536 = 85.25 → 85.
      {C4(200, 0, 255, 128), C4(100, 50, 0, 128), C4(133, 33, 85, 192)},
      // 4. Ar reaching 256 is stored as alpha 255: As 254, Ad 254 → 256,
      //    K = 256; B: t = 10·254 = 2540, t shr 8 = 9; (2540 + (0 − 9)·254)·256
      //    / 65536 = 254·256 / 65536 = 0.99 → 0.
      {C4(10, 0, 0, 254), C4(0, 0, 0, 254), C4(0, 0, 0, 255)},
  };
  for (const Case& c : cases) {
    TFColorA d = c.Dst;
    BlendFColorA(d, c.Src);
    ExpectColorA(c.Want, d);
  }
}

TEST(ColorTypes, SameFColorAIgnoresTransparentOnRequest) {
  EXPECT_FALSE(SameFColorA(C4(1, 2, 3, 0), C4(9, 9, 9, 0), false));
  EXPECT_TRUE(SameFColorA(C4(1, 2, 3, 0), C4(9, 9, 9, 0), true));
  EXPECT_FALSE(SameFColorA(C4(1, 2, 3, 1), C4(9, 9, 9, 0), true));
  EXPECT_TRUE(SameFColorA(C4(1, 2, 3, 4), C4(1, 2, 3, 4), false));
}

TEST(ColorTypes, AssignFontParamsCopiesMaskedGroups) {
  TFontParams a, b;
  InitFontParams(a, u"Arial", 12, fsBold, MakeFColor(1, 2, 3), MakeFColor(4, 5, 6), true);
  InitFontParams(b, u"Tahoma", 14, fsItalic, MakeFColor(7, 8, 9), MakeFColor(10, 11, 12), false);
  TFontParams d = a;
  EXPECT_FALSE(AssignFontParams(d, b, 0));
  EXPECT_TRUE(SameFontFace(d, a));

  // Only the background differs and both are transparent: nothing changes.
  TFontParams e = a;
  e.BkColor = MakeFColor(99, 99, 99);
  EXPECT_FALSE(AssignFontParams(d, e, 8));
  EXPECT_TRUE(SameFColor(MakeFColor(4, 5, 6), d.BkColor));
  e.BkTransparent = 0;
  EXPECT_TRUE(AssignFontParams(d, e, 8));
  EXPECT_EQ(0, d.BkTransparent);
  EXPECT_TRUE(SameFColor(MakeFColor(99, 99, 99), d.BkColor));

  EXPECT_TRUE(AssignFontParams(d, b, 1));
  EXPECT_EQ(u"Tahoma", d.Face);
  EXPECT_EQ(12.0f, d.Size);
  EXPECT_FALSE(AssignFontParams(d, b, 1));
  EXPECT_TRUE(AssignFontParams(d, b, 2 | 4));
  EXPECT_TRUE(SameFontFace(d, b));
  EXPECT_FALSE(SameFontParamsColors(d, b));
  // Face comparison is case-sensitive.
  d.Face = u"tahoma";
  EXPECT_FALSE(SameFontFace(d, b));
}

TEST(ColorTypes, FontStyleIndexAndTriples) {
  const struct {
    uint8_t Style;
    int32_t Index;
  } cases[] = {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 0}, {8, 0}, {13, 1}, {0xFF, 3}};
  for (const auto& c : cases) EXPECT_EQ(c.Index, FontStyleIndex(c.Style)) << int(c.Style);
  EXPECT_TRUE(SameIntTriple({1, 2, 3}, {1, 2, 3}));
  EXPECT_FALSE(SameIntTriple({1, 2, 3}, {1, 2, 4}));
}

TEST(ColorTypes, ParseColorA) {
  const TFColorA def = C4(1, 2, 3, 4);
  struct Case {
    const char* Text;
    TFColorA Want;
  } cases[] = {
      {"#FF8000", C4(0, 128, 255, 255)},
      {"#FF8000,128", C4(0, 128, 255, 128)},
      {"#ff8000,#80", C4(0, 128, 255, 128)},
      {"255", C4(0, 0, 255, 255)},           // a GDI value: red in the low byte
      {"16711680", C4(255, 0, 0, 255)},      // 0xFF0000 as a GDI value is blue
      {"10,20,30", C4(30, 20, 10, 255)},
      {"10,20,30,40", C4(30, 20, 10, 40)},
      {"300,0,0", C4(0, 0, 44, 255)},        // the low byte of 300
      {"-1,0,0", C4(0, 0, 255, 255)},
      {"#0000FF", C4(255, 0, 0, 255)},
      {"#0000FF,300", C4(255, 0, 0, 255)},   // alpha above 254 is 255
      {"#0000FF,-2", C4(255, 0, 0, 254)},    // the low byte of −2
      {"#1FF0000FF", C4(255, 0, 0, 255)},    // bits above 23 are ignored
      {"#0000FF,x", C4(255, 0, 0, 255)},     // an unreadable alpha is 255
      {"x,20,30", C4(30, 20, 0, 255)},       // an unreadable channel is 0
      {"", def},
      {"1,2,3,4,5", def},
      {"x", def},
      {"5 ", def},                           // trailing blanks are not numbers
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Text);
    ExpectColorA(c.Want, ParseColorA(TByteString(std::string_view(c.Text)), def));
  }
  ExpectColorA(ColorANone, ParseColorADefault(TByteString(std::string_view("x"))));
  ExpectColorA(ColorANone, ParseColorAW(u"x"));
  ExpectColorA(C4(0, 128, 255, 255), ParseColorAW(u"#FF8000"));
}

TEST(ColorTypes, ParseColorItemReportsTheNumberSign) {
  TCommaList list;
  list.Init(TByteString(std::string_view("#1F,31,,zz")), ',');
  int32_t v = 0;
  EXPECT_TRUE(ParseColorItem(list, 0, 7, v));
  EXPECT_EQ(31, v);
  EXPECT_FALSE(ParseColorItem(list, 1, 7, v));
  EXPECT_EQ(31, v);
  EXPECT_FALSE(ParseColorItem(list, 2, 7, v));  // empty field
  EXPECT_EQ(7, v);
  EXPECT_FALSE(ParseColorItem(list, 3, 7, v));  // unreadable
  EXPECT_EQ(7, v);
  EXPECT_FALSE(ParseColorItem(list, 9, 7, v));  // missing
  EXPECT_EQ(7, v);
}
