/*
 * Pins the exact answers of the float rectangle, point, vector, transform, fixed-point and list
 * helpers, NaN, zero and out-of-range input included. Values are built in place, passed through
 * one helper or a short chain, and compared with numbers worked out by hand. The transform tests
 * map a point out and back, so the forward mapping and its inverse check each other.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "graphics/bitmaps/kvListUtils.h"
#include "graphics/geometry/kvFloatTypes.h"
#include "graphics/geometry/kvRectUtils.h"

namespace {

void ExpectRect(const TFloatRect& Want, const TFloatRect& Got) {
  EXPECT_TRUE(SameFloatRect(Want, Got)) << Got.Left << "," << Got.Top << "," << Got.Right << "," << Got.Bottom;
}

const float NaN = std::numeric_limits<float>::quiet_NaN();

}  // namespace

TEST(FloatTypes, IntersectionAndEmptiness) {
  TFloatRect out;
  EXPECT_FALSE(IntersectFloatRect(out, FloatRect(0, 0, 10, 10), FloatRect(10, 0, 20, 10)));
  ExpectRect(EmptyFloatRect, out);
  // The empty rectangle is inverted, with Left far above Right. Widening Left to double is exact,
  // so the literal pins one particular float near 3.4e38.
  EXPECT_EQ(3.3999999521443642e38, double(out.Left));
  EXPECT_EQ(std::numeric_limits<float>::denorm_min(), out.Right);
  EXPECT_TRUE(IsFloatRectEmpty(EmptyFloatRect));
  EXPECT_TRUE(IntersectFloatRect(out, FloatRect(0, 0, 10, 10), FloatRect(5, 5, 20, 20)));
  ExpectRect(FloatRect(5, 5, 10, 10), out);
  // Comparisons with NaN are false, so emptiness has to be tested as Right <= Left; the negated
  // form !(Left < Right) would call this rectangle empty.
  EXPECT_FALSE(IsFloatRectEmpty(FloatRect(NaN, 0, 1, 1)));
  EXPECT_TRUE(IsFloatRectEmpty(FloatRect(0, 0, 0, 1)));

  TFloatRect r = FloatRect(1, 2, 3, 4);
  EXPECT_TRUE(OffsetFloatRect(r, 0.5, -1.0));
  ExpectRect(FloatRect(1.5f, 1, 3.5f, 3), r);
  EXPECT_EQ(2.0f, FloatRectWidth(r));
  ExpectRect(FloatRect(1, 2, 4, 6), FloatBounds(1, 2, 3, 4));
  ExpectRect(FloatRect(0, 0, 7, 8), FloatRectOfSize(Point(7, 8)));
  // INT32_MAX + INT32_MAX overflows 32 bits, so the midpoint needs a wider sum.
  TFloatPoint c = RectCenter(Rect(INT32_MAX, 0, INT32_MAX, 2));
  EXPECT_EQ(float(INT32_MAX), c.X);
  EXPECT_EQ(1.0f, c.Y);
}

TEST(FloatTypes, InversionGuards) {
  // The limit lies where the reciprocal still fits a float: 1 / 3e-39 is about 3.3e38, while 1 /
  // 2e-39 = 5e38 exceeds the largest float, about 3.4e38.
  EXPECT_TRUE(CanInvert(3e-39f));
  EXPECT_TRUE(CanInvert(-3e-39f));
  EXPECT_FALSE(CanInvert(2e-39f));
  EXPECT_FALSE(CanInvert(0));
  EXPECT_FALSE(CanInvert(NaN));

  TFloatPoint p = DivFloatPoint(FloatPoint(3, 4), 0);
  EXPECT_TRUE(SameFloatPoint(FloatPoint(3, 4), p));
  p = DivFloatPoint(FloatPoint(3, 4), 2);
  EXPECT_TRUE(SameFloatPoint(FloatPoint(1.5f, 2), p));
  T3DPoint v;
  NormalizeVector3(v, Vector3(0, 0, 0));
  EXPECT_EQ(0.0f, v.X);
  EXPECT_EQ(0.0f, v.Z);
  NormalizeVector3(v, Vector3(0, 3, 4));
  EXPECT_FLOAT_EQ(0.6f, v.Y);
  TFlatVector f = NormalizeByMaxAbs(FlatVector(-4, 2));
  EXPECT_EQ(-1.0f, f.X);
  EXPECT_EQ(0.5f, f.Y);

  // std::min with 1 and NaN in this order would return 1; here a NaN in second place must come
  // through.
  EXPECT_TRUE(std::isnan(MinSingle(1, NaN)));
  EXPECT_TRUE(std::isnan(MaxSingle(1, NaN)));
  EXPECT_EQ(1.0f, MinSingle(1, 2));
  EXPECT_EQ(2.0f, MaxSingle(1, 2));
  EXPECT_EQ(1.0f, ClampSingle(0, 1, 2));
  EXPECT_EQ(2.0f, ClampSingle(5, 1, 2));
}

TEST(FloatTypes, FlatFrames) {
  TFlatTransform t;
  EXPECT_FALSE(InitFlatTransform(t, FloatPoint(0, 0), FloatPoint(1, 0), FloatPoint(2, 0)));
  EXPECT_EQ(0.0f, t.InvDet);

  ASSERT_TRUE(InitFlatTransform(t, FloatPoint(10, 20), FloatPoint(2, 1), FloatPoint(-1, 3)));
  TFloatPoint p = FlatTransformPoint(t, FloatPoint(0.25f, 0.75f));
  EXPECT_FLOAT_EQ(10 + 0.5f - 0.75f, p.X);
  TFloatPoint uv = FlatTransformInverse(t, p);
  EXPECT_FLOAT_EQ(0.25f, uv.X);
  EXPECT_FLOAT_EQ(0.75f, uv.Y);
}

TEST(FloatTypes, PlaneFrames) {
  TPlaneTransform3 t;
  // Two equal axes: not invertible, InvDet keeps the determinant (0).
  EXPECT_FALSE(InitPlaneTransform3(t, Vector3(0, 0, 0), Vector3(1, 2, 3), Vector3(1, 2, 3), Vector3(0, 0, 1)));
  EXPECT_EQ(0.0f, t.InvDet);
  // A tiny determinant is kept as it is.
  EXPECT_FALSE(InitPlaneTransform3(t, Vector3(0, 0, 0), Vector3(1e-13f, 0, 0), Vector3(0, 1e-13f, 0),
                                   Vector3(0, 0, 1e-13f)));
  // 1e-13 cubed is 1e-39, whose reciprocal overflows a float. After a false return InvDet is no
  // inverse, so the inverse mapping must not be used.
  EXPECT_FLOAT_EQ(1e-39f, t.InvDet);

  ASSERT_TRUE(InitPlaneTransform3(t, Vector3(1, 2, 3), Vector3(2, 0, 0), Vector3(0, 4, 0), Vector3(1, 0, 8)));
  EXPECT_FLOAT_EQ(1.0f / 64, t.InvDet);
  T3DPoint abc = Vector3(0.5f, 0.25f, 0.125f);
  T3DPoint p = PlaneTransformPoint(t, abc);
  EXPECT_FLOAT_EQ(1 + 1 + 0.125f, p.X);
  EXPECT_FLOAT_EQ(2 + 1, p.Y);
  EXPECT_FLOAT_EQ(3 + 1, p.Z);
  T3DPoint back = PlaneTransformInverse(t, p);
  EXPECT_FLOAT_EQ(0.5f, back.X);
  EXPECT_FLOAT_EQ(0.25f, back.Y);
  EXPECT_FLOAT_EQ(0.125f, back.Z);
  // Z goes in ten times too large and the scale of 10 undoes it: (40 / 10 - 3) / 8 = 0.125.
  T3DPoint scaled = PlaneTransformInverseScaled(t, Vector3(p.X, p.Y, p.Z * 10), 10.0);
  EXPECT_FLOAT_EQ(0.125f, scaled.Z);

  TPlaneTransform3 u = t;
  // InvDet is left out of the comparison, while a change in an axis counts.
  u.InvDet = 5;
  EXPECT_TRUE(SameMatrix3x4(t, u));
  u.AxisW.Z = 9;
  EXPECT_FALSE(SameMatrix3x4(t, u));

  T3DPoint x;
  CrossVector3(x, Vector3(1, 0, 0), Vector3(0, 1, 0));
  EXPECT_EQ(1.0f, x.Z);
  EXPECT_FLOAT_EQ(5.0f, Distance3(Vector3(1, 1, 1), Vector3(1, 4, 5)));
}

TEST(FloatTypes, FixedPointConversions) {
  // V is multiplied by 65536, lowered by 0.5 and rounded with ties to even. A small raw value n
  // becomes n - 0.5, which lands on n when n is even and on n - 1 when it is odd. NaN and overflow
  // at either end give INT32_MIN.
  const struct {
    float V;
    int32_t Fixed;
  } cases[] = {
      {1.0f, 65536},
      {1.5f, 98304},                        // 98303.5 rounds to the even neighbour
      {3.0f / 65536, 2},                    // 2.5 rounds to 2
      {5.0f / 65536, 4},                    // 4.5 rounds to 4
      {-1.0f, -65536},
      {0.0f, 0},                            // −0.5 rounds to −0
      {32767.0f, 32767 * 65536},
      {32768.0f, INT32_MIN},                // 2147483647.5 is outside the range
      {-32768.0f, INT32_MIN},               // −2147483648.5 is −2^31 in single precision
      {1e30f, INT32_MIN},
      {-1e30f, INT32_MIN},
      {std::numeric_limits<float>::infinity(), INT32_MIN},
      {NaN, INT32_MIN},
  };
  for (const auto& c : cases) EXPECT_EQ(c.Fixed, FloatToFixed(c.V)) << c.V;
  EXPECT_EQ(1.5f, FixedToFloat(98304));
  EXPECT_EQ(-0.5f, FixedToFloat(-32768));
  TFixedPoint f = FloatPointToFixed(FloatPoint(1, NaN));
  EXPECT_EQ(65536, f.X);
  EXPECT_EQ(INT32_MIN, f.Y);
}

TEST(RectUtils, RectListGrowsAndContains) {
  TRectList list;
  // Zero width and inverted height are both refused with -1, before storage is allocated.
  EXPECT_EQ(-1, RectListAdd(list, Rect(5, 5, 5, 10)));
  EXPECT_EQ(-1, RectListAdd(list, Rect(0, 10, 5, 2)));
  EXPECT_EQ(0, list.Count);
  EXPECT_TRUE(list.Items.empty());
  for (int i = 0; i < 4; ++i) EXPECT_EQ(i, RectListAdd(list, Rect(i * 10, 0, i * 10 + 10, 10)));
  // Items.size() is the capacity and Count the number in use; the fifth rectangle doubles 4 to 8,
  // so loops must stop at Count.
  EXPECT_EQ(4u, list.Items.size());
  EXPECT_EQ(4, RectListAdd(list, Rect(0, 20, 10, 30)));
  EXPECT_EQ(8u, list.Items.size());
  EXPECT_EQ(5, list.Count);

  EXPECT_TRUE(RectListContains(list, 0, 0));
  EXPECT_TRUE(RectListContains(list, 39, 9));
  EXPECT_FALSE(RectListContains(list, 40, 5));   // right edge
  EXPECT_FALSE(RectListContains(list, 5, 10));   // bottom edge
  EXPECT_FALSE(RectListContains(list, 10, 30));

  Ref<TRectListWrapper> w = TRectListWrapper::Create(list);
  EXPECT_EQ(5, w->List.Count);

  ClearRectList(list);
  EXPECT_EQ(0, list.Count);
  EXPECT_TRUE(list.Items.empty());

  TRect r = Rect(1, 2, 3, 4);
  OffsetRectXY(r, 10, -2);
  EXPECT_EQ(Rect(11, 0, 13, 2), r);
}

TEST(ListUtils, ReserveItemsGrowsFromTheMinimum) {
  TPointerList list;
  // The result is the index of the first reserved slot, the old Count. Next, 3 + 20 = 23 exceeds
  // 16, so the size doubles to 32.
  EXPECT_EQ(0, ReserveItems(list, 3, 16));
  EXPECT_EQ(16u, list.Items.size());
  EXPECT_EQ(3, list.Count);
  EXPECT_EQ(3, ReserveItems(list, 20, 16));
  EXPECT_EQ(32u, list.Items.size());
  EXPECT_EQ(23, list.Count);
  EXPECT_EQ(nullptr, list.Items[31]);

  // No minimum at all still grows instead of looping.
  TPointerList bare;
  EXPECT_EQ(0, ReserveItems(bare, 3, 0));
  EXPECT_EQ(4u, bare.Items.size());
}

TEST(FloatTypes, SaturatingConversions) {
  const double inf = std::numeric_limits<double>::infinity();
  // Round takes ties to even, so 2.5 gives 2 and 3.5 gives 4. Byte truncates, then clamps to
  // 0..255. Out-of-range values stop at the nearest limit, and NaN gives 0.
  const struct {
    double V;
    int32_t Trunc, Round, Ceil;
    uint8_t Byte;
  } cases[] = {
      {std::nan(""), 0, 0, 0, 0},
      {1e30, INT32_MAX, INT32_MAX, INT32_MAX, 255},
      {-1e30, INT32_MIN, INT32_MIN, INT32_MIN, 0},
      {inf, INT32_MAX, INT32_MAX, INT32_MAX, 255},
      {-inf, INT32_MIN, INT32_MIN, INT32_MIN, 0},
      {255.9, 255, 256, 256, 255},
      {256, 256, 256, 256, 255},
      {-0.5, 0, 0, 0, 0},
      {2.5, 2, 2, 3, 2},
      {3.5, 3, 4, 4, 3},
      {-2.5, -2, -2, -2, 0},
      {-2.7, -2, -3, -2, 0},
      {2147483647.5, INT32_MAX, INT32_MAX, INT32_MAX, 255},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.Trunc, TruncToInt(c.V)) << c.V;
    EXPECT_EQ(c.Round, RoundToInt(c.V)) << c.V;
    EXPECT_EQ(c.Ceil, CeilToInt(c.V)) << c.V;
    EXPECT_EQ(c.Byte, TruncToByte(c.V)) << c.V;
  }
  EXPECT_EQ(INT32_MIN, TruncToInt(std::nan(""), INT32_MIN));
  EXPECT_EQ(7, SaturateToInt(7.9));
}
