/*
 * Does the arithmetic on single-precision points, vectors and rectangles, and maps points into and
 * out of 2D and 3D frames given by an origin and axes. A frame is first filled by its Init
 * function, which also stores the reciprocal determinant that the inverse mappings multiply by;
 * when Init answers False the inverse must not be used. Divisions by a length or a determinant are
 * guarded by CanInvert. Results for an Out parameter are complete before it is written, so Out may
 * be one of the inputs.
 */
#include "graphics/geometry/kvFloatTypes.h"

#include <cmath>

TFloatPoint FloatPoint(float X, float Y) { return TFloatPoint{X, Y}; }
TFloatPoint MakeFloatPoint(float X, float Y) { return TFloatPoint{X, Y}; }
TFlatVector FlatVector(float X, float Y) { return TFlatVector{X, Y}; }
T3DPoint Vector3(float X, float Y, float Z) { return T3DPoint{X, Y, Z}; }
void MakeVector3(T3DPoint& Out, float X, float Y, float Z) { Out = T3DPoint{X, Y, Z}; }
T3DPoint Vector3FromPoint(const TFloatPoint& P, float Z) { return T3DPoint{P.X, P.Y, Z}; }
void PointToVector3(T3DPoint& Out, const TFloatPoint& P, float Z) { Out = T3DPoint{P.X, P.Y, Z}; }
TFloatPoint PointToFloatPoint(const TPoint& P) { return TFloatPoint{float(P.X), float(P.Y)}; }
TFloatRect FloatRect(float X1, float Y1, float X2, float Y2) { return TFloatRect{X1, Y1, X2, Y2}; }
// Takes a size where FloatRect takes edges: (10, 20, 30, 40) ends at right 40, bottom 60.
TFloatRect FloatBounds(float X, float Y, float W, float H) { return TFloatRect{X, Y, X + W, Y + H}; }

TFloatRect RectToFloatRect(const TRect& R) {
  return TFloatRect{float(R.Left), float(R.Top), float(R.Right), float(R.Bottom)};
}

TFloatRect FloatRectOfSize(const TPoint& S) { return TFloatRect{0, 0, float(S.X), float(S.Y)}; }

TFloatPoint RectCenter(const TRect& R) {
  // The sums are taken in 64 bits so that wide rectangles do not wrap.
  return TFloatPoint{float(int64_t(R.Left) + R.Right) * 0.5f, float(int64_t(R.Top) + R.Bottom) * 0.5f};
}

// The factor is exactly 1/65536, so 98304 gives 1.5. The product is exact in double, which leaves
// a single rounding, to float.
float FixedToFloat(int32_t V) { return float(double(V) * 1.52587890625e-5); }

int32_t FloatToFixed(float V) {
  // 65536·V − 0.5 in single precision, then to the nearest integer with ties
  // to even (the default rounding mode). Outside the 32-bit range and for NaN
  // the conversion answers −2147483648, as a masked invalid conversion does.
  const float scaled = 65536.0f * V - 0.5f;
  const double rounded = std::nearbyint(double(scaled));
  // Written as a negated range test so that NaN, for which both comparisons are false, is caught
  // too; casting it to an integer would be undefined.
  if (!(rounded >= -2147483648.0 && rounded <= 2147483647.0)) return INT32_MIN;
  return int32_t(rounded);
}

TFixedPoint FloatPointToFixed(const TFloatPoint& P) { return TFixedPoint{FloatToFixed(P.X), FloatToFixed(P.Y)}; }

// Answers B when either value is NaN, so the argument order matters; MaxSingle does the same.
float MinSingle(float A, float B) { return A < B ? A : B; }
float MaxSingle(float A, float B) { return A > B ? A : B; }

// The lower bound is tested first and wins if the bounds are crossed and V lies below Lo. A NaN V
// passes through unchanged.
float ClampSingle(float V, float Lo, float Hi) {
  if (Lo > V) return Lo;
  if (Hi < V) return Hi;
  return V;
}

TFloatPoint OffsetFloatPoint(const TFloatPoint& P, float DX, float DY) { return TFloatPoint{P.X + DX, P.Y + DY}; }
TFloatPoint AddFloatPoints(const TFloatPoint& A, const TFloatPoint& B) { return TFloatPoint{A.X + B.X, A.Y + B.Y}; }
TFloatPoint AddFloatPointValue(TFloatPoint A, TFloatPoint B) { return AddFloatPoints(A, B); }
// The step from A to B, that is B - A: (1, 2) and (4, 6) give (3, 4).
TFloatPoint FloatPointDelta(const TFloatPoint& A, const TFloatPoint& B) { return TFloatPoint{B.X - A.X, B.Y - A.Y}; }
TFloatPoint ScaleFloatPoint(const TFloatPoint& P, float K) { return TFloatPoint{P.X * K, P.Y * K}; }

// The weights are used as given and need not add up to 1; for a point between A and B they must.
TFloatPoint WeightedSumFloatPoint(const TFloatPoint& A, const TFloatPoint& B, float WA, float WB) {
  return TFloatPoint{A.X * WA + B.X * WB, A.Y * WA + B.Y * WB};
}

float DotFloatPoint(const TFloatPoint& A, const TFloatPoint& B) { return A.X * B.X + A.Y * B.Y; }
float FloatPointLength(const TFloatPoint& P) { return std::sqrt(P.X * P.X + P.Y * P.Y); }

// A divisor too small to invert leaves P as it is instead of producing infinities.
TFloatPoint DivFloatPoint(const TFloatPoint& P, float D) {
  if (!CanInvert(D)) return P;
  return ScaleFloatPoint(P, 1.0f / D);
}

// Scales the larger component to 1 or -1, not the length: (3, -4) becomes (0.75, -1). A zero
// vector comes back unchanged.
TFlatVector NormalizeByMaxAbs(const TFlatVector& V) {
  const float m = MaxSingle(std::fabs(V.X), std::fabs(V.Y));
  if (!CanInvert(m)) return V;
  return TFlatVector{V.X / m, V.Y / m};
}

// (1, 0) becomes (0, 1); RotateMinus90 undoes it.
TFloatPoint RotatePlus90(const TFloatPoint& P) { return TFloatPoint{-P.Y, P.X}; }
TFloatPoint RotateMinus90(const TFloatPoint& P) { return TFloatPoint{P.Y, -P.X}; }
bool SameFloatPoint(const TFloatPoint& A, const TFloatPoint& B) { return A.X == B.X && A.Y == B.Y; }

T3DPoint Vector3Add(const T3DPoint& A, const T3DPoint& B) { return T3DPoint{A.X + B.X, A.Y + B.Y, A.Z + B.Z}; }
void AddVector3(T3DPoint& Out, const T3DPoint& A, const T3DPoint& B) { Out = Vector3Add(A, B); }
// Subtracts the first operand from the second, B - A, like FloatPointDelta; swapping them flips
// the sign.
void SubVector3(T3DPoint& Out, const T3DPoint& A, const T3DPoint& B) {
  Out = T3DPoint{B.X - A.X, B.Y - A.Y, B.Z - A.Z};
}
void ScaleVector3(T3DPoint& Out, const T3DPoint& V, float K) { Out = T3DPoint{V.X * K, V.Y * K, V.Z * K}; }

void WeightedSumVector3(T3DPoint& Out, const T3DPoint& A, const T3DPoint& B, float WA, float WB) {
  Out = T3DPoint{A.X * WA + B.X * WB, A.Y * WA + B.Y * WB, A.Z * WA + B.Z * WB};
}

void WeightedSum3Vector3(T3DPoint& Out, const T3DPoint& A, const T3DPoint& B, const T3DPoint& C, float WA,
                         float WB, float WC) {
  Out = T3DPoint{A.X * WA + B.X * WB + C.X * WC, A.Y * WA + B.Y * WB + C.Y * WC, A.Z * WA + B.Z * WB + C.Z * WC};
}

// X cross Y gives +Z: (1, 0, 0) and (0, 1, 0) yield (0, 0, 1). Swapping A and B negates the
// result.
void CrossVector3(T3DPoint& Out, const T3DPoint& A, const T3DPoint& B) {
  Out = T3DPoint{A.Y * B.Z - B.Y * A.Z, A.Z * B.X - B.Z * A.X, A.X * B.Y - B.X * A.Y};
}

float Distance3(const T3DPoint& A, const T3DPoint& B) {
  const float dx = B.X - A.X, dy = B.Y - A.Y, dz = B.Z - A.Z;
  return std::sqrt(dx * dx + dy * dy + dz * dz);
}

// A vector too short to invert is copied unchanged, so callers cannot count on a result of length
// 1.
void NormalizeVector3(T3DPoint& Out, const T3DPoint& V) {
  const float len = std::sqrt(V.X * V.X + V.Y * V.Y + V.Z * V.Z);
  if (!CanInvert(len)) {
    Out = V;
    return;
  }
  Out = T3DPoint{V.X / len, V.Y / len, V.Z / len};
}

// The limit is 1/3.4e38, just inside the largest single value: for anything smaller 1/X could
// overflow to infinity. NaN fails the comparison and answers False.
bool CanInvert(float X) { return std::fabs(double(X)) > 2.9411764705882355e-39; }

// Zero width or height counts as empty, as do reversed edges.
bool IsFloatRectEmpty(const TFloatRect& R) { return R.Right <= R.Left || R.Bottom <= R.Top; }

bool SameFloatRect(const TFloatRect& A, const TFloatRect& B) {
  return A.Left == B.Left && A.Top == B.Top && A.Right == B.Right && A.Bottom == B.Bottom;
}

float FloatRectWidth(const TFloatRect& R) { return R.Right - R.Left; }
float FloatRectHeight(const TFloatRect& R) { return R.Bottom - R.Top; }

// Each edge is summed in double and rounded once to single. The answer is always True.
bool OffsetFloatRect(TFloatRect& R, double DX, double DY) {
  R.Left = float(R.Left + DX);
  R.Top = float(R.Top + DY);
  R.Right = float(R.Right + DX);
  R.Bottom = float(R.Bottom + DY);
  return true;
}

// Rectangles that only share an edge do not intersect: 0 to 10 and 10 to 20 leave left 10 and
// right 10, which is empty.
bool IntersectFloatRect(TFloatRect& Out, const TFloatRect& A, const TFloatRect& B) {
  TFloatRect r = A;
  if (B.Left > r.Left) r.Left = B.Left;
  if (B.Top > r.Top) r.Top = B.Top;
  if (B.Right < r.Right) r.Right = B.Right;
  if (B.Bottom < r.Bottom) r.Bottom = B.Bottom;
  if (IsFloatRectEmpty(r)) {
    Out = EmptyFloatRect;
    return false;
  }
  Out = r;
  return true;
}

// Axes (2, 0) and (0, 4) have determinant 8, so InvDet is 0.125. Parallel or zero axes have
// determinant 0 and span no plane.
bool InitFlatTransform(TFlatTransform& T, const TFloatPoint& Origin, const TFloatPoint& AxisX,
                       const TFloatPoint& AxisY) {
  T.Origin = Origin;
  T.AxisX = AxisX;
  T.AxisY = AxisY;
  const float det = AxisX.X * AxisY.Y - AxisY.X * AxisX.Y;
  if (CanInvert(det)) {
    T.InvDet = 1.0f / det;
    return true;
  }
  // With a zero factor FlatTransformInverse gives zero coordinates for finite input, whatever the
  // point.
  T.InvDet = 0;
  return false;
}

// With origin (10, 20) and axes (2, 0) and (0, 4), UV (3, 1) lands on (16, 24).
TFloatPoint FlatTransformPoint(const TFlatTransform& T, const TFloatPoint& UV) {
  return TFloatPoint{T.Origin.X + T.AxisX.X * UV.X + T.AxisY.X * UV.Y,
                     T.Origin.Y + T.AxisX.Y * UV.X + T.AxisY.Y * UV.Y};
}

// Solves the two equations by determinants: in the same frame (16, 24) is offset by (6, 4), giving
// 6 * 4 * 0.125 = 3 and 4 * 2 * 0.125 = 1.
TFloatPoint FlatTransformInverse(const TFlatTransform& T, const TFloatPoint& P) {
  const float dx = P.X - T.Origin.X, dy = P.Y - T.Origin.Y;
  return TFloatPoint{(dx * T.AxisY.Y - dy * T.AxisY.X) * T.InvDet, (dy * T.AxisX.X - dx * T.AxisX.Y) * T.InvDet};
}

namespace {

// The determinant of the 3 × 3 matrix with rows U, V, W.
template <class F, class PU, class PV, class PW>
F Det3(const PU& U, const PV& V, const PW& W) {
  // Components are converted to F before they are multiplied, so the double version does not round
  // its products to single.
  return F(U.X) * (F(V.Y) * F(W.Z) - F(W.Y) * F(V.Z)) - F(U.Y) * (F(V.X) * F(W.Z) - F(W.X) * F(V.Z)) +
         F(U.Z) * (F(V.X) * F(W.Y) - F(W.X) * F(V.Y));
}

// Lets the offset row stay in double beside the single-precision axes in Det3.
struct TDoublePoint3 {
  double X, Y, Z;
};

}  // namespace

// Axes lying in one plane answer False. Callers must keep that answer, because InvDet may then be
// tiny but not zero and does not reveal the failure.
bool InitPlaneTransform3(TPlaneTransform3& T, const T3DPoint& Origin, const T3DPoint& AxisU, const T3DPoint& AxisV,
                         const T3DPoint& AxisW) {
  T.Origin = Origin;
  T.AxisU = AxisU;
  T.AxisV = AxisV;
  T.AxisW = AxisW;
  const float det = Det3<float>(AxisU, AxisV, AxisW);
  if (CanInvert(det)) {
    T.InvDet = 1.0f / det;
    return true;
  }
  // The frame must not be inverted then; InvDet keeps the determinant.
  T.InvDet = det;
  return false;
}

// Applies the axes without the origin, which suits directions and differences; PlaneTransformPoint
// adds the origin for positions.
T3DPoint PlaneTransformPoint3(const TPlaneTransform3& T, const T3DPoint& ABC) {
  return T3DPoint{T.AxisU.X * ABC.X + T.AxisV.X * ABC.Y + T.AxisW.X * ABC.Z,
                  T.AxisU.Y * ABC.X + T.AxisV.Y * ABC.Y + T.AxisW.Y * ABC.Z,
                  T.AxisU.Z * ABC.X + T.AxisV.Z * ABC.Y + T.AxisW.Z * ABC.Z};
}

T3DPoint PlaneTransformPoint(const TPlaneTransform3& T, const T3DPoint& ABC) {
  return Vector3Add(T.Origin, PlaneTransformPoint3(T, ABC));
}

T3DPoint PlaneTransformInverse(const TPlaneTransform3& T, const T3DPoint& P) {
  // Cramer's rule on D = P − Origin.
  const T3DPoint d{P.X - T.Origin.X, P.Y - T.Origin.Y, P.Z - T.Origin.Z};
  // Each coordinate puts D in place of its own axis. With axes (2, 0, 0), (0, 1, 0), (0, 0, 1) and
  // D = (6, 3, 5), the first is 6 * 0.5 = 3.
  return T3DPoint{Det3<float>(d, T.AxisV, T.AxisW) * T.InvDet, Det3<float>(T.AxisU, d, T.AxisW) * T.InvDet,
                  Det3<float>(T.AxisU, T.AxisV, d) * T.InvDet};
}

// Only Z is divided by S, and before the origin is taken off: P.Z 10, S 2 and Origin.Z 1 give 4. S
// must not be zero.
T3DPoint PlaneTransformInverseScaled(const TPlaneTransform3& T, const T3DPoint& P, double S) {
  const TDoublePoint3 d{double(P.X) - T.Origin.X, double(P.Y) - T.Origin.Y, double(P.Z) / S - T.Origin.Z};
  const double inv = T.InvDet;
  return T3DPoint{float(Det3<double>(d, T.AxisV, T.AxisW) * inv), float(Det3<double>(T.AxisU, d, T.AxisW) * inv),
                  float(Det3<double>(T.AxisU, T.AxisV, d) * inv)};
}

// Compares exactly, without tolerance. InvDet is left out, since InitPlaneTransform3 derives it
// from the axes.
bool SameMatrix3x4(const TPlaneTransform3& A, const TPlaneTransform3& B) {
  const T3DPoint* a[4] = {&A.Origin, &A.AxisU, &A.AxisV, &A.AxisW};
  const T3DPoint* b[4] = {&B.Origin, &B.AxisU, &B.AxisV, &B.AxisW};
  for (int i = 0; i < 4; ++i)
    if (a[i]->X != b[i]->X || a[i]->Y != b[i]->Y || a[i]->Z != b[i]->Z) return false;
  return true;
}
