/*
 * Checks the readers that turn setting texts into numbers, points, colours, font styles and sizes.
 * Each text is wrapped in a settings item and read with a default, and the result shows which
 * parts were taken from the text and which fell back. The remaining tests cover number formatting
 * and a text key that carries a size.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "foundation/ini/kvIni.h"
#include "graphics/colour/kvColorTypes.h"
#include "playerbase/NavBarSettings.h"

namespace {

Ref<TIniItem> Item(const char* Value) {
  Ref<TIniItem> i = New<TIniItem>();
  i->Value = TByteString(std::string_view(Value));
  return i;
}

TEST(NavBarReaders, Floats) {
  // Every component differs, so a result shows which part fell back: "1,x,3" gives {1, 8, 3}. A
  // wrong number of parts returns the whole default.
  const TFloat3 d3{7, 8, 9};
  const TFloat4 d4{-1, -2, -3, -4};
  const struct {
    const char* value;
    TFloat3 want;
  } cases3[] = {{"1,2", d3}, {"1,x,3", {1, 8, 3}}, {" -1.5, +2e1,3", {-1.5f, 20, 3}}, {"1,2,3 ", {1, 2, 9}},
                {"", d3},    {"1,2,3,4", d3}};
  for (const auto& c : cases3) {
    TFloat3 r;
    // The temporary item lives until the end of this statement, so the raw pointer holds for the
    // call.
    ReadItemFloat3(r, Item(c.value).Get(), d3);
    EXPECT_EQ(r, c.want) << c.value;
  }
  TFloat4 r4;
  ReadItemFloat4(r4, Item("1,2,3,4").Get(), d4);
  EXPECT_EQ(r4, (TFloat4{1, 2, 3, 4}));
  ReadItemFloat4(r4, Item("1,2,3").Get(), d4);
  EXPECT_EQ(r4, d4);
  ReadItemFloat4(r4, nullptr, d4);
  EXPECT_EQ(r4, d4);
}

TEST(NavBarReaders, PointsColoursAndStyles) {
  const TPoint dp{-7, -8};
  EXPECT_EQ(ReadItemPoint(Item(" 5,+6").Get(), dp), (TPoint{5, 6}));
  // A blank after a number spoils that part alone, so x falls back to -7 while 6 is read. Leading
  // blanks and control characters are skipped.
  EXPECT_EQ(ReadItemPoint(Item("5 ,6").Get(), dp), (TPoint{-7, 6}));
  EXPECT_EQ(ReadItemPoint(Item("\b5,-6").Get(), dp), (TPoint{5, -6}));
  EXPECT_EQ(ReadItemPoint(Item("5").Get(), dp), dp);
  EXPECT_EQ(ReadItemPoint(nullptr, dp), dp);

  const TFColor dc{1, 2, 3};
  for (const char* v : {"#FF8000", "255,128,0"}) {
    TFColor c;
    ReadItemRgb(c, Item(v).Get(), dc);
    EXPECT_TRUE(c.R == 255 && c.G == 128 && c.B == 0) << v;
  }
  TFColor c;
  ReadItemRgb(c, Item("1,2,3,4,5").Get(), dc);
  // Five parts are too many, so this is the default, whose initialiser lists blue first: {1, 2, 3}
  // has red 3.
  EXPECT_TRUE(c.R == 3 && c.G == 2 && c.B == 1);
  // An alpha of 300 is held at 255.
  TFColorA ca = ReadItemColor(Item("#FF8000,300").Get(), TFColorA{});
  EXPECT_TRUE(ca.R == 255 && ca.G == 128 && ca.B == 0 && ca.A == 255);

  EXPECT_EQ(ReadItemFontStyle(Item("Bold,Italic").Get()), 3);
  // The blank makes the second name unknown, leaving only Bold's 1. Case counts too: "bold" adds
  // nothing to the 12 below.
  EXPECT_EQ(ReadItemFontStyle(Item("Bold, Italic").Get()), 1);
  EXPECT_EQ(ReadItemFontStyle(Item("bold,Underline,StrikeOut").Get()), 12);
  EXPECT_EQ(ReadItemFontStyle(Item("").Get()), 0);
  EXPECT_EQ(ReadItemFontStyle(nullptr), 0);

  TFColor t;
  // Red sits in the lowest byte, blue in the third.
  IntToRgbTriple(t, 0x00332211);
  EXPECT_TRUE(t.R == 0x11 && t.G == 0x22 && t.B == 0x33);
}

TEST(NavBarReaders, Texts) {
  const struct {
    double value;
    const char16_t* text;
  } floats[] = {{1.5, u"1.5"}, {2, u"2"}, {0.1234567, u"0.123457"}, {-0.5, u"-0.5"}, {100, u"100"}};
  for (const auto& f : floats) {
    String s = u"old";
    FloatToSettingText(s, f.value);
    EXPECT_EQ(s, f.text) << f.value;
  }
  EXPECT_TRUE(TextIsOne(u"1"));
  for (const char16_t* s : {u"", u"0", u"11", u" 1", u"1 "}) EXPECT_FALSE(TextIsOne(s));
}

TEST(NavBarReaders, TextWithSizeKeys) {
  const struct {
    const char16_t* key;
    int32_t width, height;
    const char16_t* text;
  } cases[] = {
      {u"TextWithSize:100:50:a:b", 100, 50, u"a:b"},
      {u"TextWithSize:x:20:", 0, 20, u""},
      {u"TextWithSize:", 0, -2, u"keep"},
      {u"TextWithSiz", -1, -2, u"keep"},
      {u"TextWithSize: 7: -3:  t", 7, -3, u"t"},
  };
  for (const auto& c : cases) {
    // The starting values -1, -2 and "keep" reveal what the parser left alone. Only parts it
    // reaches are written: a bare prefix sets the width to 0 and nothing else.
    String text = u"keep";
    TTextSizeKey size{-1, -2};
    ParseTextWithSizeKey(text, c.key, size);
    EXPECT_EQ(size.Width, c.width) << (void*)c.key;
    EXPECT_EQ(size.Height, c.height);
    EXPECT_EQ(text, c.text);
  }
}

}  // namespace
