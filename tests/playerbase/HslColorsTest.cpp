/*
 * Checks the integer conversions between RGB and HSL and the bitmap shift built on them. Fixed
 * values pin the conversions first; the shift tests then change a small bitmap and compare it with
 * an untouched twin or with a pixel converted by Shifted. Since Shifted uses the same conversions
 * as its expectation, a further table holds pixels worked out by hand. One test sets the
 * process-wide callback mode and has to reset it afterwards.
 */
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "graphics/bitmaps/SysBitmap.h"
#include "graphics/bitmaps/kvPixelFormat.h"
#include "graphics/pictures/kxLoadCallBack.h"
#include "playerbase/HslColors.h"

namespace {

TEST(NavBarHsl, Conversions) {
  // All three HSL parts run from 0 to 255, so green's hue, a third of the circle, is 85 and blue's
  // is 170. The conversions are not exact inverses: red becomes (0, 255, 128), which comes back as
  // (255, 1, 1).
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
  int32_t r = 255, g = 255, b = 254;
  RgbToHsl(r, g, b);
  EXPECT_EQ(g, 128);  // 255 / (511 - 509), halves to even
}

// A 4 × 3 bitmap of distinct colours with alpha 7.
Ref<TSysBitmap> MakeBitmap(TPixelFormat* Format) {
  Ref<TSysBitmap> b = CreateSysBitmap(4, 3, Format);
  for (int32_t y = 0; y < 3; ++y)
    for (int32_t x = 0; x < 4; ++x) {
      // The last pixel wraps: 40 * 3 + 70 * 2 = 260 is stored as 4, which still differs from the
      // other eleven values. The colour types take blue first, then green and red.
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
  // Copies only Width * bpp bytes of each row, so padding at a row's end cannot affect a
  // comparison.
  for (int32_t y = 0; y < B->Height; ++y) out.insert(out.end(), B->Rows[size_t(y)], B->Rows[size_t(y)] + B->Width * bpp);
  return out;
}

// The pixel's bytes (blue, green, red) as HSL with the hue moved by Step
// (mod 256), back again.
TFColorA Shifted(TFColorA P, int32_t Step) {
  int32_t h = P.B, s = P.G, l = P.R;
  RgbToHsl(h, s, l);
  // Step must not be negative, since % keeps the sign. The caller turns -64 into 192 first.
  h = (h + Step) % 256;
  HslToRgb(h, s, l);
  return TFColorA{uint8_t(h), uint8_t(s), uint8_t(l), P.A};
}

TEST(NavBarHsl, ShiftLeavesZeroShiftsAndOtherFormatsAlone) {
  for (TPixelFormat* f : {pfA8R8G8B8, pfR8G8B8}) {
    Ref<TSysBitmap> b = MakeBitmap(f);
    const auto before = Bytes(b.Get());
    // A zero shift has to skip the conversions altogether, because a round trip alone would
    // already change some pixels.
    ShiftBitmapHsl(b.Get(), TRect{0, 0, 4, 3}, nullptr, 0, 0, 0);
    EXPECT_EQ(Bytes(b.Get()), before);
    if (f == pfR8G8B8) {
      ShiftBitmapHsl(b.Get(), TRect{0, 0, 4, 3}, nullptr, 90, 10, 10);
      EXPECT_EQ(Bytes(b.Get()), before);
    }
  }
}

TEST(NavBarHsl, ShiftStepsAndRect) {
  // A full turn of 360 degrees is 256 steps, so 45 gives 32. Unlike a shift of 0, 360 still goes
  // through both conversions: the step is 0 mod 256, but rounding may alter the pixel.
  const struct {
    int32_t degrees, step;
  } cases[] = {{180, 128}, {360, 256}, {-90, -64}, {45, 32}};
  for (const auto& c : cases) {
    Ref<TSysBitmap> original = MakeBitmap(pfA8R8G8B8);
    Ref<TSysBitmap> b = MakeBitmap(pfA8R8G8B8);
    ShiftBitmapHsl(b.Get(), TRect{1, 1, 3, 3}, nullptr, c.degrees, 0, 0);
    for (int32_t y = 0; y < 3; ++y)
      for (int32_t x = 0; x < 4; ++x) {
        TFColorA was = original->Rows32[size_t(y)][x], now = b->Rows32[size_t(y)][x];
        // Right and bottom are exclusive: the rectangle covers x 1 and 2 and y 1 and 2. The upper
        // bound of y is left to the loop.
        TFColorA want = (x >= 1 && x < 3 && y >= 1) ? Shifted(was, (c.step + 256) % 256) : was;
        EXPECT_EQ(now.A, 7);
        EXPECT_TRUE(now.R == want.R && now.G == want.G && now.B == want.B)
            << c.degrees << " at " << x << "," << y;
      }
  }
}

// Worked by hand from the conversions, with each pixel's bytes in memory
// order (blue, green, red) taken as R, G, B: 60 degrees is a step of 42, so
// a positive shift turns red towards magenta and magenta towards blue.
TEST(NavBarHsl, ShiftTurnsTheBytesInMemoryOrder) {
  const struct {
    const char* name;
    std::array<uint8_t, 3> rgb;  // red, green, blue
    int32_t degrees;
    std::array<int, 3> want;
  } cases[] = {
      // Blue (170, 255, 128) as HSL; H 212 gives 252.01 on its rising edge.
      {"red +60", {255, 0, 0}, 60, {255, 1, 252}},
      // (212, 255, 128); H 254 gives 255, 1 and 1 + 254 / 42.5 = 6.98.
      {"magenta +60", {255, 0, 255}, 60, {7, 1, 255}},
      // Yellow (42, 255, 128); H 84.
      {"cyan +60", {0, 255, 255}, 60, {1, 255, 7}},
      // (212, 255, 128); H 170 gives 1, 1, 255.
      {"magenta -60", {255, 0, 255}, -60, {255, 1, 1}},
  };
  for (const auto& c : cases) {
    Ref<TSysBitmap> b = CreateSysBitmap(1, 1, pfA8R8G8B8);
    b->Rows32[0][0] = TFColorA{c.rgb[2], c.rgb[1], c.rgb[0], 9};
    ShiftBitmapHsl(b.Get(), TRect{0, 0, 1, 1}, nullptr, c.degrees, 0, 0);
    const TFColorA p = b->Rows32[0][0];
    EXPECT_EQ((std::array<int, 4>{p.R, p.G, p.B, p.A}), (std::array<int, 4>{c.want[0], c.want[1], c.want[2], 9}))
        << c.name;
  }
}

TEST(NavBarHsl, ShiftStopsWhenTheCallBackSaysSo) {
  Ref<TSysBitmap> original = MakeBitmap(pfA8R8G8B8);
  Ref<TSysBitmap> b = MakeBitmap(pfA8R8G8B8);
  SetLoadCallBackMode(3);  // every loop stops at its next row
  ShiftBitmapHsl(b.Get(), TRect{0, 0, 4, 3}, nullptr, 0, 0, 20);
  // The mode outlives this test and would stop loops in later ones.
  SetLoadCallBackMode(0);
  for (int32_t x = 0; x < 4; ++x) {
    EXPECT_NE(b->Rows32[0][x].B + b->Rows32[0][x].G + b->Rows32[0][x].R,
              original->Rows32[0][x].B + original->Rows32[0][x].G + original->Rows32[0][x].R);
    // The first row was finished before the stop took effect; the rows after it must be untouched,
    // alpha included.
    for (int32_t y = 1; y < 3; ++y) {
      TFColorA p = b->Rows32[size_t(y)][x], o = original->Rows32[size_t(y)][x];
      EXPECT_TRUE(p.R == o.R && p.G == o.G && p.B == o.B && p.A == o.A) << x << "," << y;
    }
  }
}

}  // namespace
