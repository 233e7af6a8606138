/*
 * Checks how a nine-patch picture is cut and drawn: a source and four insets go into a TNinePatch
 * record, the destination is divided by the same insets, and each of the nine parts is copied,
 * stretched or filled. Sources are computed from a function of x and y, so an expected pixel can
 * be worked out from its coordinates or from a second drawing. The tests go from the grid
 * arithmetic through building and clearing the record to blending, interpolation, clipping and
 * extreme rectangles. A record has to be initialised before it draws anything, and bitmaps of
 * another pixel format raise an assertion.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "foundation/runtime/kxExceptions.h"
#include "graphics/bitmaps/kvBitmap.h"
#include "graphics/bitmaps/kvPixelFormat.h"
#include "graphics/colour/kvColorTypes.h"
#include "player/navigation/kvNinePatchUtils.h"

namespace {

// The arguments are in the order blue, green, red, alpha, the same as in the failure text from
// Str.
TFColorA C(uint8_t B, uint8_t G, uint8_t R, uint8_t A = 255) { return TFColorA{B, G, R, A}; }

bool Same(TFColorA X, TFColorA Y) { return X.B == Y.B && X.G == Y.G && X.R == Y.R && X.A == Y.A; }

std::string Str(TFColorA X) {
  return "(" + std::to_string(X.B) + "," + std::to_string(X.G) + "," + std::to_string(X.R) + "," +
         std::to_string(X.A) + ")";
}

// Compares all four channels and prints both colours on failure. It ends in an open stream
// expression, so a test can append coordinates with <<.
#define EXPECT_PIXEL(Actual, Expected) EXPECT_TRUE(Same(Actual, Expected)) << Str(Actual) << " vs " << Str(Expected)

// A picture whose pixels come from Fn(x, y).
Ref<TDirectBitmap> Picture(int32_t W, int32_t H, const std::function<TFColorA(int32_t, int32_t)>& Fn) {
  // Pixels32 is indexed by row first, while Fn and At take x before y.
  Ref<TDirectBitmap> B = TDirectBitmap::Create(W, H, pfA8R8G8B8);
  for (int32_t Y = 0; Y < H; ++Y)
    for (int32_t X = 0; X < W; ++X) B->Pixels32[size_t(Y)][size_t(X)] = Fn(X, Y);
  return B;
}

Ref<TDirectBitmap> Filled(int32_t W, int32_t H, TFColorA Colour) {
  return Picture(W, H, [&](int32_t, int32_t) { return Colour; });
}

// Every pixel different and opaque.
TFColorA Gradient(int32_t X, int32_t Y) { return C(uint8_t(X * 20 + 5), uint8_t(Y * 30 + 7), uint8_t(X * 3 + Y), 255); }

TFColorA At(TDirectBitmap* B, int32_t X, int32_t Y) { return B->Pixels32[size_t(Y)][size_t(X)]; }

}  // namespace

TEST(NinePatch, GridLines) {
  struct Case {
    // Index 0 is Low, 1 is Low + LowInset, 2 is High − HighInset and 3 is High; indices beyond
    // either end are held there. For 0..10 with insets 2 and 3 the lines are 0, 2, 7 and 10. When
    // the inner lines would cross they meet in the middle: insets 8 and 8 give 8 and 2, so both
    // become 5.
    int32_t Index, Low, High, LowInset, HighInset, Expected;
  } Cases[] = {
      {-1, 0, 10, 2, 3, 0},   {0, 0, 10, 2, 3, 0},   {1, 0, 10, 2, 3, 2},   {2, 0, 10, 2, 3, 7},
      {3, 0, 10, 2, 3, 10},   {7, 0, 10, 2, 3, 10},
      // Insets 8 and 8 in 10 pixels: both inner lines at the middle.
      {1, 0, 10, 8, 8, 5},    {2, 0, 10, 8, 8, 5},
      // The middle of a negative sum truncates toward zero: (−3 + −8) div 2 = −5.
      {1, -11, 0, 8, 8, -5},  {2, -11, 0, 8, 8, -5},
      // The middle is clamped into Low..High.
      {1, 0, 10, 30, 0, 10},  {2, 0, 10, 30, 0, 10}, {1, 0, 10, 0, 30, 0},  {2, 0, 10, 0, 30, 0},
      // No 32-bit overflow on the sums.
      {1, INT32_MAX - 4, INT32_MAX, 100, 100, INT32_MAX - 2},
  };
  for (const Case& T : Cases)
    EXPECT_EQ(NinePatchEdge(T.Index, T.Low, T.High, T.LowInset, T.HighInset), T.Expected)
        << T.Index << " " << T.Low << ".." << T.High << " insets " << T.LowInset << "," << T.HighInset;
  TRect R;
  // Column 2, row 1. The horizontal insets 8 + 8 do not fit in 10, so the column starts at 5; the
  // vertical ones do fit, so the row runs from 3 to 20 − 4 = 16.
  NinePatchRect(R, 2, 1, TRect{0, 0, 10, 20}, TRect{8, 3, 8, 4});
  EXPECT_EQ(R, (TRect{5, 3, 10, 16}));
  NinePatchRect(R, 1, 1, TRect{0, 0, 10, 20}, TRect{8, 3, 8, 4});
  EXPECT_EQ(R.Left, R.Right);  // the centre column vanishes
}

TEST(NinePatch, InitCopiesAndFindsSolidCentre) {
  const TFColorA Centre = C(1, 2, 3, 4);
  struct Case {
    const char* Name;
    // One pixel of the centre is enough to lose the one-colour flag, even if it differs by 1 in a
    // single channel, alpha included.
    TFColorA Odd;  // put at (2, 2), inside the 2 × 2 centre
    bool Solid;
  } Cases[] = {
      {"all equal", Centre, true},
      {"alpha differs", C(1, 2, 3, 5), false},
      {"blue differs", C(0, 2, 3, 4), false},
  };
  for (const Case& T : Cases) {
    Ref<TDirectBitmap> Src = Picture(4, 4, [&](int32_t X, int32_t Y) {
      if (X == 2 && Y == 2) return T.Odd;
      return X >= 1 && X <= 2 && Y >= 1 && Y <= 2 ? Centre : Gradient(X, Y);
    });
    TNinePatch NP;
    NinePatchInit(NP, Src.Get(), 1, 1, 1, 1);
    ASSERT_TRUE(NP.Bitmap) << T.Name;
    // The record holds its own copy, not a reference to the source bitmap.
    EXPECT_NE(NP.Bitmap.Get(), Src.Get());
    EXPECT_EQ(NP.Bounds, (TRect{0, 0, 4, 4}));
    EXPECT_EQ(NP.Margins, (TRect{1, 1, 1, 1}));
    // Bit 0 of Flags marks a centre of one colour, which DrawNinePatch can fill instead of
    // interpolating.
    EXPECT_EQ(NP.Flags & 1, T.Solid ? 1 : 0) << T.Name;
    EXPECT_PIXEL(At(NP.Bitmap.Get(), 3, 0), Gradient(3, 0));
  }
  // A part of the source, from its top-left corner.
  Ref<TDirectBitmap> Src = Picture(6, 5, Gradient);
  TNinePatch NP;
  // Bounds are moved to the origin: a part 3 wide and 2 high becomes 0,0,3,2, and its pixel (2, 1)
  // comes from source pixel (4, 2).
  NinePatchInitRect(NP, Src.Get(), TRect{2, 1, 5, 3}, 0, 0, 0, 0);
  ASSERT_TRUE(NP.Bitmap);
  EXPECT_EQ(NP.Bounds, (TRect{0, 0, 3, 2}));
  EXPECT_PIXEL(At(NP.Bitmap.Get(), 0, 0), Gradient(2, 1));
  EXPECT_PIXEL(At(NP.Bitmap.Get(), 2, 1), Gradient(4, 2));
}

TEST(NinePatch, EmptyRecordDrawsNothing) {
  Ref<TDirectBitmap> Src = Picture(4, 4, Gradient);
  TNinePatch NP;
  // Filled first, so the loop shows that an empty rectangle clears an earlier picture and does not
  // merely leave a new record as it was.
  NinePatchInit(NP, Src.Get(), 1, 1, 1, 1);
  ASSERT_TRUE(NP.Bitmap);
  // No width, no height, and a right edge left of the left one; all three count as empty.
  const TRect Empties[] = {{2, 2, 2, 5}, {2, 5, 4, 5}, {3, 0, 1, 4}};
  for (const TRect& R : Empties) {
    NinePatchInitRect(NP, Src.Get(), R, 1, 2, 3, 4);
    EXPECT_FALSE(NP.Bitmap);
    EXPECT_EQ(NP.Bounds, TRect{});
    EXPECT_EQ(NP.Margins, TRect{});
    EXPECT_EQ(NP.Flags, 0);
  }
  NinePatchInit(NP, Src.Get(), 1, 1, 1, 1);
  // A null source clears the record just like an empty rectangle, even though margins are passed.
  NinePatchInit(NP, nullptr, 1, 1, 1, 1);
  EXPECT_FALSE(NP.Bitmap);
  EXPECT_EQ(NP.Margins, TRect{});
  NinePatchInit(NP, Src.Get(), 1, 1, 1, 1);
  NinePatchClear(NP);
  EXPECT_FALSE(NP.Bitmap);

  Ref<TDirectBitmap> Dest = Filled(5, 5, C(9, 9, 9));
  DrawNinePatch(Dest.Get(), TRect{0, 0, 5, 5}, NP);
  for (int32_t Y = 0; Y < 5; ++Y)
    for (int32_t X = 0; X < 5; ++X) EXPECT_PIXEL(At(Dest.Get(), X, Y), C(9, 9, 9));
}

TEST(NinePatch, OtherPixelFormatsAreAssertions) {
  Ref<TDirectBitmap> Src = Picture(4, 4, Gradient);
  TNinePatch NP;
  NinePatchInit(NP, Src.Get(), 1, 1, 1, 1);
  Ref<TDirectBitmap> Rgb = TDirectBitmap::Create(4, 4, pfR8G8B8);
  try {
    DrawNinePatch(Rgb.Get(), TRect{0, 0, 4, 4}, NP);
    FAIL() << "no assertion";
  } catch (const EAssertionFailed& E) {
    // The assertion must come from the nine-patch code itself, not from a bitmap routine it calls
    // with the wrong format.
    EXPECT_NE(E.SourceFile().find("kvNinePatchUtils"), std::string::npos);
  }
  // Also with an empty record: the destination is checked first.
  TNinePatch Empty;
  EXPECT_THROW(DrawNinePatch(Rgb.Get(), TRect{0, 0, 4, 4}, Empty), EAssertionFailed);
  // Put together by hand, bypassing NinePatchInit, to get a source of the wrong format past the
  // initialisation. The destination is valid here, so the check that fires is the one on the
  // source.
  TNinePatch Foreign;
  Foreign.Bitmap = TDirectBitmap::Create(4, 4, pfR8G8B8);
  Foreign.Bounds = TRect{0, 0, 4, 4};
  Ref<TDirectBitmap> Dest = TDirectBitmap::Create(4, 4, pfA8R8G8B8);
  EXPECT_THROW(DrawNinePatch(Dest.Get(), TRect{0, 0, 4, 4}, Foreign), EAssertionFailed);
}

TEST(NinePatch, SameSizeCopiesBlended) {
  // Half-transparent source pixels over an opaque destination: every patch is
  // a copy, blended, with no interpolation.
  auto Src = Picture(5, 4, [](int32_t X, int32_t Y) { return C(uint8_t(X * 40), uint8_t(Y * 50), 200, uint8_t(60 + X * 30 + Y)); });
  TNinePatch NP;
  // Insets are given as left, top, right, bottom. Here they leave a centre 2 wide and 1 high whose
  // two pixels differ, so the fill for a single colour stays out of play.
  NinePatchInit(NP, Src.Get(), 2, 1, 1, 2);
  ASSERT_EQ(NP.Flags & 1, 0);
  const TFColorA Back = C(10, 100, 30);
  Ref<TDirectBitmap> Dest = Filled(9, 7, Back);
  DrawNinePatch(Dest.Get(), TRect{3, 2, 8, 6}, NP);
  for (int32_t Y = 0; Y < 7; ++Y)
    for (int32_t X = 0; X < 9; ++X) {
      TFColorA Expected = Back;
      // The destination rectangle is exactly 5 × 4, so each pixel inside it blends one source
      // pixel, shifted by (3, 2); the border around it must keep the background.
      if (X >= 3 && X < 8 && Y >= 2 && Y < 6) BlendFColorA(Expected, At(Src.Get(), X - 3, Y - 2));
      EXPECT_PIXEL(At(Dest.Get(), X, Y), Expected) << X << "," << Y;
    }
}

TEST(NinePatch, StretchWeights) {
  // Two source pixels stretched to three: the first, the 32768 / 65536 mix
  // truncated toward zero (bytes 10 and 5 give 8, not 7), the second. With
  // insets 0 the whole picture is the centre patch.
  auto Src = Picture(2, 1, [](int32_t X, int32_t) { return X == 0 ? C(10, 5, 200, 255) : C(5, 10, 100, 255); });
  TNinePatch NP;
  NinePatchInit(NP, Src.Get(), 0, 0, 0, 0);
  Ref<TDirectBitmap> Dest = Filled(3, 2, C(0, 0, 0, 0));
  DrawNinePatch(Dest.Get(), TRect{0, 0, 3, 2}, NP);
  for (int32_t Y = 0; Y < 2; ++Y) {
    EXPECT_PIXEL(At(Dest.Get(), 0, Y), C(10, 5, 200, 255));
    EXPECT_PIXEL(At(Dest.Get(), 1, Y), C(8, 7, 150, 255));
    EXPECT_PIXEL(At(Dest.Get(), 2, Y), C(5, 10, 100, 255));
  }
  // LerpPixel alone.
  const TFColorA Row[2] = {C(10, 5, 0, 255), C(5, 10, 255, 0)};
  // The difference is truncated, not the sum. At half weight, blue goes from 10 to 5 as 10 +
  // trunc(−2.5) = 8 and green from 5 to 10 as 5 + trunc(2.5) = 7; red gives 127 and alpha 255 −
  // 127 = 128. Weights 0 and 65536 return the two pixels unchanged.
  EXPECT_PIXEL(LerpPixel(Row, 0, 1, 32768), C(8, 7, 127, 128));
  EXPECT_PIXEL(LerpPixel(Row, 0, 1, 0), Row[0]);
  EXPECT_PIXEL(LerpPixel(Row, 0, 1, 65536), Row[1]);
}

TEST(NinePatch, ZeroInsetsStretchWholePicture) {
  auto Src = Picture(3, 3, Gradient);
  TNinePatch NP;
  NinePatchInit(NP, Src.Get(), 0, 0, 0, 0);
  Ref<TDirectBitmap> Dest = Filled(8, 8, C(0, 0, 0, 0));
  // Row 0 and column 0 lie outside the rectangle, and the loop at the end checks that they stay
  // transparent.
  DrawNinePatch(Dest.Get(), TRect{1, 1, 8, 8}, NP);
  // The corners of the destination sample the corners of the source exactly;
  // the middle (3 of 0..6 maps to 1.0) samples the middle pixel.
  EXPECT_PIXEL(At(Dest.Get(), 1, 1), Gradient(0, 0));
  EXPECT_PIXEL(At(Dest.Get(), 7, 1), Gradient(2, 0));
  EXPECT_PIXEL(At(Dest.Get(), 1, 7), Gradient(0, 2));
  EXPECT_PIXEL(At(Dest.Get(), 7, 7), Gradient(2, 2));
  EXPECT_PIXEL(At(Dest.Get(), 4, 4), Gradient(1, 1));
  for (int32_t I = 0; I < 8; ++I) {
    EXPECT_EQ(At(Dest.Get(), I, 0).A, 0);
    EXPECT_EQ(At(Dest.Get(), 0, I).A, 0);
  }
}

TEST(NinePatch, OnePixelPatches) {
  // A destination one pixel wide takes the first column on every row.
  auto Src = Picture(3, 3, Gradient);
  TNinePatch NP;
  NinePatchInit(NP, Src.Get(), 0, 0, 0, 0);
  // The ends of source and destination normally map onto each other, but a single pixel has no
  // second end. The first column is then the defined choice, not an average or a division by zero.
  Ref<TDirectBitmap> Dest = Filled(1, 3, C(0, 0, 0, 0));
  DrawNinePatch(Dest.Get(), TRect{0, 0, 1, 3}, NP);
  for (int32_t Y = 0; Y < 3; ++Y) EXPECT_PIXEL(At(Dest.Get(), 0, Y), Gradient(0, Y));
  // A source one pixel wide stretched gives that column everywhere.
  auto Column = Picture(1, 2, Gradient);
  NinePatchInit(NP, Column.Get(), 0, 0, 0, 0);
  Dest = Filled(5, 2, C(0, 0, 0, 0));
  DrawNinePatch(Dest.Get(), TRect{0, 0, 5, 2}, NP);
  for (int32_t Y = 0; Y < 2; ++Y)
    for (int32_t X = 0; X < 5; ++X) EXPECT_PIXEL(At(Dest.Get(), X, Y), Gradient(0, Y));
}

TEST(NinePatch, InsetsWiderThanDestination) {
  // Insets 8 and 8 of a 20-pixel picture into 10 pixels: left and right
  // patches of 5 (8 and 8 source columns squeezed), no centre column.
  auto Src = Picture(20, 1, [](int32_t X, int32_t) { return C(uint8_t(X * 10), 0, 0); });
  TNinePatch NP;
  NinePatchInit(NP, Src.Get(), 8, 0, 8, 0);
  TRect L, M, R;
  // The same grid function is used for the destination, so the patches share the edge at 5 and
  // leave neither a gap nor an overlap.
  NinePatchRect(L, 0, 1, TRect{0, 0, 10, 1}, NP.Margins);
  NinePatchRect(M, 1, 1, TRect{0, 0, 10, 1}, NP.Margins);
  NinePatchRect(R, 2, 1, TRect{0, 0, 10, 1}, NP.Margins);
  EXPECT_EQ(L, (TRect{0, 0, 5, 1}));
  EXPECT_EQ(M.Right - M.Left, 0);
  EXPECT_EQ(R, (TRect{5, 0, 10, 1}));
  Ref<TDirectBitmap> Dest = Filled(10, 1, C(0, 0, 0, 0));
  DrawNinePatch(Dest.Get(), TRect{0, 0, 10, 1}, NP);
  // The compared pixels are the ends of the two patches, where the mapping meets a source column
  // exactly. The blue value is ten times the column number, so 70 and 120 show that columns 8 to
  // 11 between the insets are left out.
  EXPECT_EQ(At(Dest.Get(), 0, 0).B, 0);    // source column 0
  EXPECT_EQ(At(Dest.Get(), 4, 0).B, 70);   // source column 7, the left patch's last
  EXPECT_EQ(At(Dest.Get(), 5, 0).B, 120);  // source column 12, the right patch's first
  EXPECT_EQ(At(Dest.Get(), 9, 0).B, 190);  // source column 19
}

TEST(NinePatch, OneColourCentre) {
  const TFColorA Back = C(40, 80, 120);
  struct Case {
    TFColorA Centre;
  } Cases[] = {{C(200, 100, 50, 0)}, {C(200, 100, 50, 128)}, {C(200, 100, 50, 255)}};
  for (const Case& T : Cases) {
    auto Src = Picture(4, 4, [&](int32_t X, int32_t Y) {
      return X >= 1 && X <= 2 && Y >= 1 && Y <= 2 ? T.Centre : Gradient(X, Y);
    });
    TNinePatch NP;
    NinePatchInit(NP, Src.Get(), 1, 1, 1, 1);
    ASSERT_EQ(NP.Flags & 1, 1);
    Ref<TDirectBitmap> Dest = Filled(9, 9, Back);
    DrawNinePatch(Dest.Get(), TRect{0, 0, 9, 9}, NP);
    TFColorA Expected = Back;
    BlendFColorA(Expected, T.Centre);  // alpha 0 leaves it, 255 replaces it
    // With insets of 1 the centre of a 9 × 9 destination is 1..7 in both directions. The border is
    // stretched from the gradient and is checked at one corner.
    for (int32_t Y = 1; Y < 8; ++Y)
      for (int32_t X = 1; X < 8; ++X) EXPECT_PIXEL(At(Dest.Get(), X, Y), Expected) << int(T.Centre.A);
    EXPECT_PIXEL(At(Dest.Get(), 0, 0), Gradient(0, 0));
  }
  // FillPatchColor alone, clipped to the bitmap.
  Ref<TDirectBitmap> Dest = Filled(3, 3, Back);
  // Clipping leaves just column 2 of row 0 from this rectangle; the neighbours to the left and
  // below prove that nothing else was touched.
  FillPatchColor(Dest.Get(), TRect{2, -5, 50, 1}, C(1, 2, 3, 255));
  EXPECT_PIXEL(At(Dest.Get(), 2, 0), C(1, 2, 3, 255));
  EXPECT_PIXEL(At(Dest.Get(), 1, 0), Back);
  EXPECT_PIXEL(At(Dest.Get(), 2, 1), Back);
}

TEST(NinePatch, ClipKeepsTheWholeMapping) {
  auto Src = Picture(5, 4, Gradient);
  TNinePatch NP;
  NinePatchInit(NP, Src.Get(), 1, 1, 2, 1);
  const TRect DestRect{0, 0, 13, 9};
  // The unclipped drawing is the reference. A clip must limit which pixels are written and not
  // change which source position each is sampled from; mapping the clipped rectangle afresh would
  // shift the colours.
  Ref<TDirectBitmap> Whole = Filled(13, 9, C(0, 0, 0, 0));
  DrawNinePatch(Whole.Get(), DestRect, NP);
  // These cut through patches rather than along their edges, and the last one starts outside the
  // bitmap, so negative clip coordinates are covered as well.
  const TRect Clips[] = {{7, 0, 13, 9}, {6, 3, 11, 8}, {-4, -4, 2, 2}};
  for (const TRect& Clip : Clips) {
    Ref<TDirectBitmap> Part = Filled(13, 9, C(0, 0, 0, 0));
    DrawNinePatchClipped(Part.Get(), DestRect, Clip, NP);
    for (int32_t Y = 0; Y < 9; ++Y)
      for (int32_t X = 0; X < 13; ++X) {
        const bool Inside = X >= Clip.Left && X < Clip.Right && Y >= Clip.Top && Y < Clip.Bottom;
        EXPECT_PIXEL(At(Part.Get(), X, Y), Inside ? At(Whole.Get(), X, Y) : C(0, 0, 0, 0)) << X << "," << Y;
      }
  }
}

TEST(NinePatch, RectanglesOutsideTheBitmaps) {
  // Far outside, huge, negative insets: only what lies inside is drawn.
  auto Src = Picture(4, 4, Gradient);
  TNinePatch NP;
  // Negative insets, and a left inset plus right inset that match no real column of the 4 × 4
  // source. Such a centre must not be reported as one colour.
  NinePatchInit(NP, Src.Get(), -3, -2, 7, 1);
  EXPECT_EQ(NP.Flags & 1, 0);
  Ref<TDirectBitmap> Dest = Filled(6, 6, C(0, 0, 0, 0));
  // From −2000000000 to 2000000000 is a width of 4000000000, more than a signed 32-bit integer
  // holds; the next call spans the full range of the type. The sizes therefore need wider
  // arithmetic, and the loops must run over the visible part, not the whole rectangle.
  DrawNinePatch(Dest.Get(), TRect{-2000000000, -5, 2000000000, 3}, NP);
  DrawNinePatch(Dest.Get(), TRect{INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX}, NP);
  DrawNinePatch(Dest.Get(), TRect{100, 100, 200, 200}, NP);
  DrawNinePatchClipped(Dest.Get(), TRect{0, 0, 6, 6}, TRect{-10, -10, 100, 100}, NP);
  // No pixel values are compared: the result is that all four calls return.
  SUCCEED();
}
