/*
 * Checks the helpers around the custom navigation bar: integer HSL conversion, hue shifts on
 * bitmaps, the readers that turn setting texts into numbers, colours and styles, and the base bar
 * class with its abstract slots. Many tests are tables of inputs and expected results. The bitmap
 * tests compare with a second, identical picture or with a copy of the bytes, which shows both
 * what changed and what had to stay.
 */
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "foundation/kvIni.h"
#include "graphics/SysBitmap.h"
#include "graphics/kvPixelFormat.h"
#include "graphics/kxLoadCallBack.h"
#include "player/base/CustomNavBar.h"
#include "player/base/kvGlmThreads.h"

namespace {

// ---------------------------------------------------------------------------
// HSL conversions

TEST(NavBarHsl, Conversions) {
  // Hue, saturation and lightness are scaled to bytes, so green, a third of the way round, has hue
  // 85 and blue 170. The conversion works in place: the same three variables hold R, G, B on one
  // side and H, S, L on the other. With saturation 0, lightness 200 becomes the grey 200, 200,
  // 200.
  const struct {
    std::array<int32_t, 3> in, out;
    bool toHsl;
  } cases[] = {
      {{255, 0, 0}, {0, 255, 128}, true},
      {{0, 255, 0}, {85, 255, 128}, true},
      {{0, 0, 255}, {170, 255, 128}, true},
      {{128, 128, 128}, {0, 0, 128}, true},
      {{0, 0, 200}, {200, 200, 200}, false},
      {{0, 255, 128}, {255, 1, 1}, false},
      {{0, 255, 127}, {254, 0, 0}, false},
  };
  for (const auto& c : cases) {
    std::array<int32_t, 3> v = c.in;
    if (c.toHsl)
      RgbToHsl(v[0], v[1], v[2]);
    else
      HslToRgb(v[0], v[1], v[2]);
    EXPECT_EQ(v, c.out) << c.in[0] << "," << c.in[1] << "," << c.in[2];
  }
  // The largest and smallest channel differ by 1 and add up to 509, so the saturation is 127.5
  // before it is rounded to 128.
  int32_t r = 255, g = 255, b = 254;
  RgbToHsl(r, g, b);
  EXPECT_EQ(g, 128);  // 255 / (511 - 509), halves to even
}

// A 4 × 3 bitmap of distinct colours with alpha 7.
Ref<TSysBitmap> MakeBitmap(TPixelFormat* Format) {
  Ref<TSysBitmap> b = CreateSysBitmap(4, 3, Format);
  for (int32_t y = 0; y < 3; ++y)
    for (int32_t x = 0; x < 4; ++x) {
      // The last pixel gives 40 * 3 + 70 * 2 = 260, which wraps to 4 in the byte. That still
      // differs from the other values, so the colours stay distinct.
      uint8_t v = uint8_t(40 * x + 70 * y);
      if (Format == pfA8R8G8B8)
        b->Rows32[size_t(y)][x] = TFColorA{uint8_t(255 - v), uint8_t(v / 2), v, 7};
      else
        b->Rows24[size_t(y)][x] = TFColor{uint8_t(255 - v), uint8_t(v / 2), v};
    }
  return b;
}

std::vector<uint8_t> Bytes(TSysBitmap* B) {
  std::vector<uint8_t> out;
  const int32_t bpp = B->GetBytesPerPixel();
  // Takes Width * bpp bytes from a row, which keeps any padding at the row's end out of the
  // comparison.
  for (int32_t y = 0; y < B->Height; ++y) out.insert(out.end(), B->Rows[size_t(y)], B->Rows[size_t(y)] + B->Width * bpp);
  return out;
}

// The pixel as HSL with the hue moved by Step (mod 256), back to RGB.
TFColorA Shifted(TFColorA P, int32_t Step) {
  int32_t h = P.R, s = P.G, l = P.B;
  RgbToHsl(h, s, l);
  // Step must not be negative, because % keeps the sign of the dividend and the hue would fall
  // below 0.
  h = (h + Step) % 256;
  HslToRgb(h, s, l);
  // The colour record begins with blue. After the conversion h holds red and l holds blue, so the
  // variables go back in reverse order.
  return TFColorA{uint8_t(l), uint8_t(s), uint8_t(h), P.A};
}

// With all three shifts at zero the bytes must stay identical, without even the rounding loss of a
// trip through HSL. A 24-bit bitmap must stay as it is for other shifts too.
TEST(NavBarHsl, ShiftLeavesZeroShiftsAndOtherFormatsAlone) {
  for (TPixelFormat* f : {pfA8R8G8B8, pfR8G8B8}) {
    Ref<TSysBitmap> b = MakeBitmap(f);
    const auto before = Bytes(b.Get());
    ShiftBitmapHsl(b.Get(), TRect{0, 0, 4, 3}, nullptr, 0, 0, 0);
    EXPECT_EQ(Bytes(b.Get()), before);
    if (f == pfR8G8B8) {
      ShiftBitmapHsl(b.Get(), TRect{0, 0, 4, 3}, nullptr, 90, 10, 10);
      EXPECT_EQ(Bytes(b.Get()), before);
    }
  }
}

TEST(NavBarHsl, ShiftStepsAndRect) {
  // Degrees are scaled to a circle of 256 steps: 180 * 256 / 360 = 128, and -90 gives -64.
  const struct {
    int32_t degrees, step;
  } cases[] = {{180, 128}, {360, 256}, {-90, -64}, {45, 32}};
  for (const auto& c : cases) {
    Ref<TSysBitmap> original = MakeBitmap(pfA8R8G8B8);
    Ref<TSysBitmap> b = MakeBitmap(pfA8R8G8B8);
    // Right and bottom are exclusive: the rectangle covers columns 1 and 2 and rows 1 and 2 of the
    // 4 × 3 bitmap.
    ShiftBitmapHsl(b.Get(), TRect{1, 1, 3, 3}, nullptr, c.degrees, 0, 0);
    for (int32_t y = 0; y < 3; ++y)
      for (int32_t x = 0; x < 4; ++x) {
        TFColorA was = original->Rows32[size_t(y)][x], now = b->Rows32[size_t(y)][x];
        // Adding 256 makes the step non-negative: -64 becomes 192. A full turn of 256 becomes 0,
        // yet the expected pixel still goes through HSL and back, so it carries the same rounding
        // as the shifted one.
        TFColorA want = (x >= 1 && x < 3 && y >= 1) ? Shifted(was, (c.step + 256) % 256) : was;
        EXPECT_EQ(now.A, 7);
        EXPECT_TRUE(now.R == want.R && now.G == want.G && now.B == want.B)
            << c.degrees << " at " << x << "," << y;
      }
  }
}

TEST(NavBarHsl, ShiftStopsWhenTheCallBackSaysSo) {
  Ref<TSysBitmap> original = MakeBitmap(pfA8R8G8B8);
  Ref<TSysBitmap> b = MakeBitmap(pfA8R8G8B8);
  SetLoadCallBackMode(3);  // every loop stops at its next row
  ShiftBitmapHsl(b.Get(), TRect{0, 0, 4, 3}, nullptr, 0, 0, 20);
  // The mode outlasts the call, so it is put back before the checks; otherwise later shifts would
  // stop early too.
  SetLoadCallBackMode(0);
  for (int32_t x = 0; x < 4; ++x) {
    // The stop takes effect after a row is finished, so row 0 has become lighter while rows 1 and
    // 2 are unchanged.
    EXPECT_NE(b->Rows32[0][x].B + b->Rows32[0][x].G + b->Rows32[0][x].R,
              original->Rows32[0][x].B + original->Rows32[0][x].G + original->Rows32[0][x].R);
    for (int32_t y = 1; y < 3; ++y) {
      TFColorA p = b->Rows32[size_t(y)][x], o = original->Rows32[size_t(y)][x];
      EXPECT_TRUE(p.R == o.R && p.G == o.G && p.B == o.B && p.A == o.A) << x << "," << y;
    }
  }
}

// ---------------------------------------------------------------------------
// Readers

Ref<TIniItem> Item(const char* Value) {
  Ref<TIniItem> i = New<TIniItem>();
  i->Value = TByteString(std::string_view(Value));
  return i;
}

// A wrong number of parts gives the whole default, as "1,2" and "1,2,3,4" show. With the right
// number, an unreadable part takes just its own default: "1,x,3" gives 1, 8, 3. Blanks may stand
// before a number but not after it, so the last part of "1,2,3 " becomes 9.
TEST(NavBarReaders, Floats) {
  const TFloat3 d3{7, 8, 9};
  const TFloat4 d4{-1, -2, -3, -4};
  const struct {
    const char* value;
    TFloat3 want;
  } cases3[] = {{"1,2", d3}, {"1,x,3", {1, 8, 3}}, {" -1.5, +2e1,3", {-1.5f, 20, 3}}, {"1,2,3 ", {1, 2, 9}},
                {"", d3},    {"1,2,3,4", d3}};
  for (const auto& c : cases3) {
    TFloat3 r;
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
  // The blank after 5 spoils that part alone: x takes its default -7 while y is read as 6.
  EXPECT_EQ(ReadItemPoint(Item("5 ,6").Get(), dp), (TPoint{-7, 6}));
  // The control character in front of the number is skipped like a blank.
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
  // Five parts are too many, so the default comes back. It was written in the order blue, green,
  // red, hence R is 3 and B is 1.
  ReadItemRgb(c, Item("1,2,3,4,5").Get(), dc);
  EXPECT_TRUE(c.R == 3 && c.G == 2 && c.B == 1);
  // The part after the hex colour is the alpha. 300 is limited to 255; cutting it down to a byte
  // would have given 44.
  TFColorA ca = ReadItemColor(Item("#FF8000,300").Get(), TFColorA{});
  EXPECT_TRUE(ca.R == 255 && ca.G == 128 && ca.B == 0 && ca.A == 255);

  // The styles are bits that add up: Bold 1 and Italic 2 give 3. Names must match exactly, so "
  // Italic" with its blank and "bold" in lower case count for nothing.
  EXPECT_EQ(ReadItemFontStyle(Item("Bold,Italic").Get()), 3);
  EXPECT_EQ(ReadItemFontStyle(Item("Bold, Italic").Get()), 1);
  EXPECT_EQ(ReadItemFontStyle(Item("bold,Underline,StrikeOut").Get()), 12);
  EXPECT_EQ(ReadItemFontStyle(Item("").Get()), 0);
  EXPECT_EQ(ReadItemFontStyle(nullptr), 0);

  TFColor t;
  // The lowest byte is red: 0x00332211 gives 0x11 for R and 0x33 for B.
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
    String text = u"keep";
    TTextSizeKey size{-1, -2};
    ParseTextWithSizeKey(text, c.key, size);
    EXPECT_EQ(size.Width, c.width) << (void*)c.key;
    EXPECT_EQ(size.Height, c.height);
    EXPECT_EQ(text, c.text);
  }
}

// ---------------------------------------------------------------------------
// TCustomNavBar

TEST(CustomNavBar, SetButtonsCopiesCountEntries) {
  Ref<TCustomNavBar> bar = New<TCustomNavBar>();
  const std::vector<int32_t> indices{4, 5, 6};
  bar->SetButtons(indices, 2);
  EXPECT_EQ(bar->ButtonIndices, (std::vector<int32_t>{4, 5}));
  bar->SetButtons(indices, 0);
  EXPECT_TRUE(bar->ButtonIndices.empty());
  // A count beyond the array reads nothing past it.
  bar->SetButtons(indices, 5);
  // The list still gets the requested length of 5, with zeros for the two entries that the array
  // cannot supply.
  EXPECT_EQ(bar->ButtonIndices, (std::vector<int32_t>{4, 5, 6, 0, 0}));
}

// The base class can be created, but these calls raise until a derived bar overrides them.
TEST(CustomNavBar, AbstractSlotsRaise) {
  Ref<TCustomNavBar> bar = New<TCustomNavBar>();
  EXPECT_THROW(bar->Load(nullptr, u""), EAbstractError);
  EXPECT_THROW(bar->MouseEvent(1, 0, 0, 0, 0), EAbstractError);
  EXPECT_THROW(bar->SetTime(0), EAbstractError);
  EXPECT_THROW(bar->SetVolume(0), EAbstractError);
  EXPECT_THROW(bar->SetWidth(0), EAbstractError);
  EXPECT_THROW(bar->SetHeight(0), EAbstractError);
  EXPECT_THROW(bar->SetScale(1), EAbstractError);
}

}  // namespace
