// Single-precision geometry: points, 2D directions, 3D points, rectangles,
// 2D and 3D frames, and 16.16 fixed point. Every function is pure and works
// channel by channel in single precision unless its comment says otherwise.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

#include "graphics/geometry/kvRectUtils.h"

struct TFloatPoint {
  float X = 0;
  float Y = 0;
};
using TDynFloatPointArray = std::vector<TFloatPoint>;

struct TFlatVector {
  float X = 0;
  float Y = 0;
};

struct T3DPoint {
  float X = 0;
  float Y = 0;
  float Z = 0;
};

// Empty when Right ≤ Left or Bottom ≤ Top.
struct TFloatRect {
  float Left = 0;
  float Top = 0;
  float Right = 0;
  float Bottom = 0;
};

// A pair of 16.16 fixed-point coordinates.
struct TFixedPoint {
  int32_t X = 0;
  int32_t Y = 0;
};

// The answer of an empty intersection: Left = Top = 3.4e38 and
// Right = Bottom = the smallest positive single.
inline constexpr TFloatRect EmptyFloatRect = {3.4e38f, 3.4e38f, 1.401298464324817e-45f, 1.401298464324817e-45f};

// A 2D frame. InvDet is 1 / (AxisX.X·AxisY.Y − AxisY.X·AxisX.Y), or 0 when
// the axes cannot be inverted.
struct TFlatTransform {
  TFloatPoint Origin;
  TFloatPoint AxisX;
  TFloatPoint AxisY;
  float InvDet = 0;
};

// A 3D frame. InvDet is 1 / det(AxisU, AxisV, AxisW); after a failed
// InitPlaneTransform3 it holds the determinant itself.
struct TPlaneTransform3 {
  T3DPoint Origin;
  T3DPoint AxisU;
  T3DPoint AxisV;
  T3DPoint AxisW;
  float InvDet = 0;
};

// Float to integer without undefined behaviour: every truncation or rounding
// of a value that may lie outside the target range goes through these. NaN
// answers IfNaN; values beyond the range answer its nearer limit; values
// inside the range convert as the plain cast (after the named rounding).
inline int32_t SaturateToInt(double V, int32_t IfNaN = 0) {
  if (std::isnan(V)) return IfNaN;
  if (V <= double(INT32_MIN)) return INT32_MIN;
  if (V >= double(INT32_MAX)) return INT32_MAX;
  return int32_t(V);
}
// Toward zero.
inline int32_t TruncToInt(double V, int32_t IfNaN = 0) { return SaturateToInt(std::trunc(V), IfNaN); }
// Toward +infinity.
inline int32_t CeilToInt(double V, int32_t IfNaN = 0) { return SaturateToInt(std::ceil(V), IfNaN); }
// To the nearest integer, halves to the even neighbour.
inline int32_t RoundToInt(double V, int32_t IfNaN = 0) {
  return SaturateToInt(std::nearbyint(V), IfNaN);
}
// Truncated toward zero and clamped to 0..255; NaN answers 0.
inline uint8_t TruncToByte(double V) {
  if (!(V > 0)) return 0;
  if (V >= 255) return 255;
  return uint8_t(V);
}

// Construction and conversion.
TFloatPoint FloatPoint(float X, float Y);
TFloatPoint MakeFloatPoint(float X, float Y);
TFlatVector FlatVector(float X, float Y);
T3DPoint Vector3(float X, float Y, float Z);
void MakeVector3(T3DPoint& Out, float X, float Y, float Z);
T3DPoint Vector3FromPoint(const TFloatPoint& P, float Z);
void PointToVector3(T3DPoint& Out, const TFloatPoint& P, float Z);
TFloatPoint PointToFloatPoint(const TPoint& P);
TFloatRect FloatRect(float X1, float Y1, float X2, float Y2);
TFloatRect FloatBounds(float X, float Y, float W, float H);
TFloatRect RectToFloatRect(const TRect& R);
TFloatRect FloatRectOfSize(const TPoint& S);
TFloatPoint RectCenter(const TRect& R);
// 16.16 fixed point to float.
float FixedToFloat(int32_t V);
// Float to 16.16: 65536·V − 0.5 in single precision, rounded half to even.
// NaN and results outside the 32-bit range answer −2147483648.
int32_t FloatToFixed(float V);
TFixedPoint FloatPointToFixed(const TFloatPoint& P);

// Arithmetic.
// The smaller / larger value; when B is NaN the answer is B.
float MinSingle(float A, float B);
float MaxSingle(float A, float B);
float ClampSingle(float V, float Lo, float Hi);
TFloatPoint OffsetFloatPoint(const TFloatPoint& P, float DX, float DY);
TFloatPoint AddFloatPoints(const TFloatPoint& A, const TFloatPoint& B);
TFloatPoint AddFloatPointValue(TFloatPoint A, TFloatPoint B);
// B − A.
TFloatPoint FloatPointDelta(const TFloatPoint& A, const TFloatPoint& B);
TFloatPoint ScaleFloatPoint(const TFloatPoint& P, float K);
TFloatPoint WeightedSumFloatPoint(const TFloatPoint& A, const TFloatPoint& B, float WA, float WB);
float DotFloatPoint(const TFloatPoint& A, const TFloatPoint& B);
float FloatPointLength(const TFloatPoint& P);
// P · (1 / D), or P unchanged when D cannot be inverted.
TFloatPoint DivFloatPoint(const TFloatPoint& P, float D);
TFlatVector NormalizeByMaxAbs(const TFlatVector& V);
TFloatPoint RotatePlus90(const TFloatPoint& P);
TFloatPoint RotateMinus90(const TFloatPoint& P);
bool SameFloatPoint(const TFloatPoint& A, const TFloatPoint& B);
T3DPoint Vector3Add(const T3DPoint& A, const T3DPoint& B);
void AddVector3(T3DPoint& Out, const T3DPoint& A, const T3DPoint& B);
// B − A.
void SubVector3(T3DPoint& Out, const T3DPoint& A, const T3DPoint& B);
void ScaleVector3(T3DPoint& Out, const T3DPoint& V, float K);
void WeightedSumVector3(T3DPoint& Out, const T3DPoint& A, const T3DPoint& B, float WA, float WB);
void WeightedSum3Vector3(T3DPoint& Out, const T3DPoint& A, const T3DPoint& B, const T3DPoint& C, float WA,
                         float WB, float WC);
void CrossVector3(T3DPoint& Out, const T3DPoint& A, const T3DPoint& B);
float Distance3(const T3DPoint& A, const T3DPoint& B);
// V / |V|, or V unchanged when |V| cannot be inverted.
void NormalizeVector3(T3DPoint& Out, const T3DPoint& V);
// True when |X| > 2.9411764705882355e-39, so that 1 / X stays finite.
bool CanInvert(float X);

// Rectangles.
// A NaN coordinate does not make a rectangle empty.
bool IsFloatRectEmpty(const TFloatRect& R);
// The stricter question, for rectangles that are about to be drawn or used as
// a source: empty unless Right > Left and Bottom > Top, so a NaN coordinate
// makes it empty too.
inline bool IsFloatRectEmptyOrNaN(const TFloatRect& R) { return !(R.Right > R.Left) || !(R.Bottom > R.Top); }
bool SameFloatRect(const TFloatRect& A, const TFloatRect& B);
float FloatRectWidth(const TFloatRect& R);
float FloatRectHeight(const TFloatRect& R);
// Sums taken in double precision and stored as single.
bool OffsetFloatRect(TFloatRect& R, double DX, double DY);
// Out := A ∩ B; an empty result becomes EmptyFloatRect and answers False.
bool IntersectFloatRect(TFloatRect& Out, const TFloatRect& A, const TFloatRect& B);

// Frames.
bool InitFlatTransform(TFlatTransform& T, const TFloatPoint& Origin, const TFloatPoint& AxisX,
                       const TFloatPoint& AxisY);
TFloatPoint FlatTransformPoint(const TFlatTransform& T, const TFloatPoint& UV);
TFloatPoint FlatTransformInverse(const TFlatTransform& T, const TFloatPoint& P);
bool InitPlaneTransform3(TPlaneTransform3& T, const T3DPoint& Origin, const T3DPoint& AxisU, const T3DPoint& AxisV,
                         const T3DPoint& AxisW);
// AxisU·A + AxisV·B + AxisW·C, without the origin.
T3DPoint PlaneTransformPoint3(const TPlaneTransform3& T, const T3DPoint& ABC);
T3DPoint PlaneTransformPoint(const TPlaneTransform3& T, const T3DPoint& ABC);
T3DPoint PlaneTransformInverse(const TPlaneTransform3& T, const T3DPoint& P);
// PlaneTransformInverse of (P.X, P.Y, P.Z / S) with the products in double.
T3DPoint PlaneTransformInverseScaled(const TPlaneTransform3& T, const T3DPoint& P, double S);
// Origin and axes equal (InvDet is not compared).
bool SameMatrix3x4(const TPlaneTransform3& A, const TPlaneTransform3& B);
