#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "graphics/bitmaps/kvTileBitmap.h"
#include "graphics/scaling/kvBilinearScale.h"
#include "tests/graphics/DrawTestUtils.h"

namespace {

// The formats of the three scalers.
TPixelFormat* const* ScaleFormats() {
  static TPixelFormat* formats[] = {pfY8, pfR8G8B8, pfA8R8G8B8};
  return formats;
}

bool SamePixels(TSysBitmap* A, TSysBitmap* B) {
  if (A->Width != B->Width || A->Height != B->Height) return false;
  const size_t n = size_t(A->Width) * size_t(A->PixelFormat->BytesPerPixel);
  for (int32_t y = 0; y < A->Height; ++y)
    if (std::memcmp(A->Rows[size_t(y)], B->Rows[size_t(y)], n) != 0) return false;
  return true;
}

bool SamePixel(TSysBitmap* A, int32_t AX, int32_t AY, TSysBitmap* B, int32_t BX, int32_t BY) {
  const int32_t bpp = A->PixelFormat->BytesPerPixel;
  return std::memcmp(A->Rows[size_t(AY)] + AX * bpp, B->Rows[size_t(BY)] + BX * bpp, size_t(bpp)) == 0;
}

Ref<TSysBitmap> Scaled(TSysBitmap* Source, int32_t W, int32_t H) {
  Ref<TSysBitmap> d = MakePattern(W, H, Source->PixelFormat, [](int, int, int) { return 0xAB; });
  EXPECT_TRUE(BilinearScaleBitmap(d.Get(), Source));
  return d;
}

// Records every call of the row blender and does the default's work.
struct TBlendLog {
  static inline std::vector<int32_t> Fractions;
  static void Blend(uint8_t* Dst, const uint8_t* Next, const uint8_t* Row, int32_t Count, int32_t Frac) {
    Fractions.push_back(Frac);
    BlendRowsDefault(Dst, Next, Row, Count, Frac);
  }
};

// Puts the recording blender in place for the life of the object.
class TBlendRecorder {
 public:
  TBlendRecorder() : FSaved(BlendRows) {
    TBlendLog::Fractions.clear();
    BlendRows = TBlendLog::Blend;
  }
  ~TBlendRecorder() { BlendRows = FSaved; }
  const std::vector<int32_t>& Fractions() const { return TBlendLog::Fractions; }

 private:
  TBlendRowsProc FSaved;
};

int64_t TruncDiv256(int64_t V) { return V / 256; }

}  // namespace

TEST(BilinearScale, SameSizeReproducesThePicture) {
  const TPoint sizes[] = {{5, 4}, {1, 3}, {3, 1}, {1, 1}, {9, 7}};
  for (int f = 0; f < 3; ++f)
    for (const TPoint& s : sizes) {
      Ref<TSysBitmap> src = MakePattern(s.X, s.Y, ScaleFormats()[f], Noise);
      Ref<TSysBitmap> dst = Scaled(src.Get(), s.X, s.Y);
      EXPECT_TRUE(SamePixels(dst.Get(), src.Get())) << f << " " << s.X << "x" << s.Y;
    }
}

TEST(BilinearScale, EdgesLandOnTheSourceEdges) {
  for (int f = 0; f < 3; ++f) {
    Ref<TSysBitmap> src = MakePattern(7, 5, ScaleFormats()[f], Noise);
    // One pixel wide: the source's last column; one row high: its first row.
    Ref<TSysBitmap> column = Scaled(src.Get(), 1, 5);
    for (int32_t y = 0; y < 5; ++y) EXPECT_TRUE(SamePixel(column.Get(), 0, y, src.Get(), 6, y)) << f << " " << y;
    Ref<TSysBitmap> row = Scaled(src.Get(), 7, 1);
    for (int32_t x = 0; x < 7; ++x) EXPECT_TRUE(SamePixel(row.Get(), x, 0, src.Get(), x, 0)) << f << " " << x;
    // The last column of a wider picture of the same height, and the last
    // row of a taller one of the same width, are the source's.
    Ref<TSysBitmap> wide = Scaled(src.Get(), 12, 5);
    for (int32_t y = 0; y < 5; ++y) EXPECT_TRUE(SamePixel(wide.Get(), 11, y, src.Get(), 6, y));
    Ref<TSysBitmap> tall = Scaled(src.Get(), 7, 9);
    for (int32_t x = 0; x < 7; ++x) EXPECT_TRUE(SamePixel(tall.Get(), x, 8, src.Get(), x, 4));
    // Any size keeps the four corners.
    for (TPoint s : {TPoint{3, 2}, TPoint{13, 11}, TPoint{2, 17}}) {
      Ref<TSysBitmap> d = Scaled(src.Get(), s.X, s.Y);
      EXPECT_TRUE(SamePixel(d.Get(), 0, 0, src.Get(), 0, 0));
      EXPECT_TRUE(SamePixel(d.Get(), s.X - 1, 0, src.Get(), 6, 0));
      EXPECT_TRUE(SamePixel(d.Get(), 0, s.Y - 1, src.Get(), 0, 4));
      EXPECT_TRUE(SamePixel(d.Get(), s.X - 1, s.Y - 1, src.Get(), 6, 4));
    }
  }
}

TEST(BilinearScale, OnePixelSourceFills) {
  for (int f = 0; f < 3; ++f) {
    Ref<TSysBitmap> src = MakePattern(1, 1, ScaleFormats()[f], [](int, int, int c) { return 40 + c; });
    Ref<TSysBitmap> d = Scaled(src.Get(), 6, 4);
    for (int32_t y = 0; y < 4; ++y)
      for (int32_t x = 0; x < 6; ++x) EXPECT_TRUE(SamePixel(d.Get(), x, y, src.Get(), 0, 0));
  }
}

TEST(BilinearScale, OneRowSourceIsScaledOnce) {
  Ref<TSysBitmap> src = MakePattern(5, 1, pfR8G8B8, Noise);
  TBlendRecorder recorder;
  Ref<TSysBitmap> d = Scaled(src.Get(), 9, 6);
  EXPECT_EQ(recorder.Fractions().size(), 1u);
  for (int32_t y = 1; y < 6; ++y)
    for (int32_t x = 0; x < 9; ++x) EXPECT_TRUE(SamePixel(d.Get(), x, y, d.Get(), x, 0));
}

TEST(BilinearScale, RowsOnASourceRowSkipTheVerticalBlend) {
  // 3 rows to 5: rows 0, 2 and 4 fall on source rows, 1 and 3 halfway.
  Ref<TSysBitmap> src = MakePattern(6, 3, pfA8R8G8B8, Noise);
  {
    TBlendRecorder recorder;
    Ref<TSysBitmap> d = Scaled(src.Get(), 6, 5);
    EXPECT_EQ(recorder.Fractions(), (std::vector<int32_t>{128, 128}));
    // Equal widths: the blended line is the row, no horizontal stage.
    std::vector<uint8_t> line(24);
    BlendRowsDefault(line.data(), src->Rows[1], src->Rows[0], 24, 128);
    EXPECT_EQ(std::memcmp(d->Rows[1], line.data(), 24), 0);
    EXPECT_EQ(std::memcmp(d->Rows[2], src->Rows[1], 24), 0);
  }
  // A one-pixel-wide source blends every row, on a source row or not.
  Ref<TSysBitmap> narrow = MakePattern(1, 3, pfA8R8G8B8, Noise);
  TBlendRecorder recorder;
  Ref<TSysBitmap> d = Scaled(narrow.Get(), 4, 5);
  EXPECT_EQ(recorder.Fractions().size(), 5u);
  for (int32_t x = 0; x < 4; ++x) EXPECT_TRUE(SamePixel(d.Get(), x, 4, narrow.Get(), 0, 2));
}

TEST(BilinearScale, CoefficientsRoundHalvesToEven) {
  // 2 source pixels over 513: position i / 512, so Frac × 256 = i / 2.
  TScaleCoefs coefs;
  BuildScaleCoefs(coefs, 513, 2);
  ASSERT_EQ(coefs.size(), 513u);
  const struct {
    int32_t I, Frac;
  } cases[] = {{0, 0}, {1, 0}, {2, 1}, {3, 2}, {5, 2}, {7, 4}, {511, 256}};
  for (const auto& c : cases) {
    EXPECT_EQ(coefs[size_t(c.I)].Index, 0) << c.I;
    EXPECT_EQ(coefs[size_t(c.I)].Frac, c.Frac) << c.I;
  }
  EXPECT_EQ(coefs[512].Index, 0);
  EXPECT_EQ(coefs[512].Frac, 256);
  // One destination column takes the last source column.
  BuildScaleCoefs(coefs, 1, 10);
  EXPECT_EQ(coefs[0].Index, 8);
  EXPECT_EQ(coefs[0].Frac, 256);

  // The gradient 255 → 0 in every byte: 255 + floor(−255 × f / 256).
  for (int f = 0; f < 3; ++f) {
    Ref<TSysBitmap> src = MakePattern(2, 1, ScaleFormats()[f], [](int x, int, int) { return x == 0 ? 255 : 0; });
    Ref<TSysBitmap> d = Scaled(src.Get(), 513, 1);
    const int want[][2] = {{1, 255}, {2, 254}, {3, 253}, {5, 253}, {7, 251}, {256, 127}, {512, 0}};
    for (const auto& w : want)
      for (int32_t c = 0; c < ScaleFormats()[f]->BytesPerPixel; ++c)
        EXPECT_EQ(PixelByte(d.Get(), w[0], 0, c), w[1]) << f << " " << w[0];
  }
}

TEST(BilinearScale, RefusesOtherFormatsAndClasses) {
  Ref<TSysBitmap> rgb = MakePattern(4, 4, pfR8G8B8, Noise);
  Ref<TSysBitmap> rgba = MakePattern(4, 4, pfA8R8G8B8, [](int, int, int) { return 7; });
  Ref<TSysBitmap> bgr = MakePattern(4, 4, pfB8G8R8, [](int, int, int) { return 7; });
  Ref<TSysBitmap> w16a = MakePattern(4, 4, pfR5G6B5, Noise);
  Ref<TSysBitmap> w16b = MakePattern(3, 3, pfR5G6B5, [](int, int, int) { return 7; });
  const struct {
    TSysBitmap *Dest, *Source;
  } refused[] = {{rgba.Get(), rgb.Get()}, {bgr.Get(), rgb.Get()}, {w16b.Get(), w16a.Get()}};
  for (const auto& r : refused) {
    Ref<TBitmap> before = r.Dest->Clone();
    EXPECT_FALSE(BilinearScaleBitmap(r.Dest, r.Source));
    EXPECT_TRUE(SamePixels(r.Dest, static_cast<TSysBitmap*>(before.Get())));
  }
  // A tiled view is no TSysBitmap.
  Ref<TTileBitmap> tiles = TTileBitmap::Create(rgb.Get(), 1, 1, false);
  Ref<TSysBitmap> six = MakePattern(6, 6, pfR8G8B8, [](int, int, int) { return 7; });
  EXPECT_FALSE(BilinearScaleBitmap(six.Get(), tiles.Get()));
  EXPECT_EQ(PixelByte(six.Get(), 2, 2, 0), 7);

  // A crop view is a TSysBitmap; a TDirectBitmap is accepted too.
  Ref<TCropBitmap> crop = TCropBitmap::Create(TRect{1, 1, 3, 4}, rgb.Get(), false);
  Ref<TDirectBitmap> direct = TDirectBitmap::Create(2, 3, pfR8G8B8);
  ASSERT_TRUE(BilinearScaleBitmap(direct.Get(), crop.Get()));
  for (int32_t y = 0; y < 3; ++y)
    for (int32_t x = 0; x < 2; ++x) {
      const TFColor& p = direct->Pixels24[size_t(y)][size_t(x)];
      EXPECT_EQ(p.B, PixelByte(rgb.Get(), x + 1, y + 1, 0));
      EXPECT_EQ(p.R, PixelByte(rgb.Get(), x + 1, y + 1, 2));
    }
}

TEST(BilinearScale, PerFormatRoutinesCheckTheirBitRanges) {
  TBitmapParams p8, p24, p32;
  TByteDynArray b8, b24, b32;
  InitBitmapParams(p8, 2, 2, 8, b8);
  InitBitmapParams(p24, 2, 2, 24, b24);
  InitBitmapParams(p32, 2, 2, 32, b32);
  EXPECT_THROW(BilinearScale8(p8, p24), EAssertionFailed);
  EXPECT_THROW(BilinearScale24(p32, p24), EAssertionFailed);
  EXPECT_THROW(BilinearScale32(p32, p8), EAssertionFailed);
  EXPECT_NO_THROW(BilinearScale24(p24, p24));
  // Packed descriptions: clamped sizes, rows spaced by the row bytes.
  TBitmapParams p;
  TByteDynArray buffer;
  InitBitmapParams(p, 3, -2, 0, buffer);
  EXPECT_EQ(p.Height, 0);
  EXPECT_EQ(p.BitsPerPixel, 1);
  InitBitmapParams(p, 3, 2, 24, buffer);
  EXPECT_EQ(buffer.size(), 18u);
  EXPECT_EQ(p.Rows[1] - p.Rows[0], 9);
  EXPECT_EQ(BytesPerPixelOf(1), 1);
  EXPECT_EQ(BytesPerPixelOf(17), 3);
  EXPECT_EQ(BytesPerPixelOf(32), 4);
}

TEST(BilinearScale, BlendRowsFollowsTheLanePairFormula) {
  // Whole words go through two lanes per 64-bit product: the upper lane of a
  // pair takes the floor where a byte on its own truncates toward zero.
  const uint8_t row[7] = {0, 0, 255, 0, 0, 0, 255};
  const uint8_t next[7] = {0, 0, 0, 0, 0, 0, 0};
  uint8_t out[7];
  BlendRowsDefault(out, next, row, 7, 1);
  EXPECT_EQ(out[2], 254);  // in a word: ((−0xFF0000) div 256 + 0xFF0000) and 0x00FF00FF
  EXPECT_EQ(out[6], 255);  // a trailing byte: 255 + (−255 div 256)

  // Random rows against a per-byte reference: trailing bytes exactly, bytes
  // of whole words within one; fraction 0 and 256 give the rows themselves.
  std::mt19937 rng(7);
  for (int32_t n = 0; n <= 11; ++n)
    for (int32_t f : {0, 1, 77, 128, 255, 256}) {
      const size_t len = static_cast<size_t>(n);
      std::vector<uint8_t> a(len), b(len), d(len + 1, 0xEE);
      for (int32_t i = 0; i < n; ++i) a[size_t(i)] = uint8_t(rng()), b[size_t(i)] = uint8_t(rng());
      BlendRowsDefault(d.data(), b.data(), a.data(), n, f);
      EXPECT_EQ(d[size_t(n)], 0xEE);
      for (int32_t i = 0; i < n; ++i) {
        const int64_t want = a[size_t(i)] + TruncDiv256(int64_t(b[size_t(i)] - a[size_t(i)]) * f);
        const int64_t got = d[size_t(i)];
        if (i >= n / 4 * 4 || f == 0 || f == 256) {
          EXPECT_EQ(got, want) << n << " " << f << " " << i;
        } else {
          EXPECT_LE(std::abs(got - want), 1) << n << " " << f << " " << i;
        }
      }
    }
}

TEST(BilinearScale, UnpremultiplyBitmap) {
  const struct {
    TFColorA In, Want;
  } cases[] = {
      {{64, 64, 64, 128}, {127, 127, 127, 128}},   // 64 × (65280 div 128) shr 8
      {{1, 2, 3, 1}, {255, 254, 253, 1}},          // 65280 × c shr 8, low byte
      {{10, 20, 30, 255}, {10, 20, 30, 255}},      // opaque: unchanged
      {{9, 9, 9, 0}, {0x44, 0x33, 0x22, 0x11}},    // transparent: the whole value
      {{200, 100, 0, 100}, {253, 254, 0, 100}},    // too bright for its alpha: wraps
  };
  Ref<TSysBitmap> b = CreateSysBitmap(int32_t(std::size(cases)), 1, pfA8R8G8B8);
  for (size_t i = 0; i < std::size(cases); ++i) b->Rows32[0][i] = cases[i].In;
  UnpremultiplyBitmap(b.Get(), 0x11223344);
  for (size_t i = 0; i < std::size(cases); ++i) {
    const TFColorA& p = b->Rows32[0][i];
    EXPECT_EQ(p.B, cases[i].Want.B) << i;
    EXPECT_EQ(p.G, cases[i].Want.G) << i;
    EXPECT_EQ(p.R, cases[i].Want.R) << i;
    EXPECT_EQ(p.A, cases[i].Want.A) << i;
  }
  for (TPixelFormat* f : {pfA8r8g8b8, pfR8G8B8}) {
    Ref<TSysBitmap> other = CreateSysBitmap(1, 1, f);
    EXPECT_THROW(UnpremultiplyBitmap(other.Get(), 0), EAssertionFailed);
  }
}
