/*
 * Computes a page roll: the slide is cut into strips across the rolling direction, and its points
 * are wrapped around a cylinder of Radius. Draw stores the roll's position, emits the still flat
 * strips with brightness and a back-side flag, and leaves the bending to Transform. The
 * constructor binds Transform to one of four variants, for straight or diagonal rolls with or
 * without depth. Transform reads the Position and the clamped MaxAngle that Draw leaves behind, so
 * both have to belong to the same frame.
 */
#include "render3d/transitions/RollTriangles3.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

#include "foundation/runtime/kxExceptions.h"

namespace {

constexpr double kPi = std::numbers::pi;
constexpr float kMaxAngleLimit = 4.712389f;  // 3π/2
constexpr double kTiny = 2.941177e-39;

double Sign(double V) { return V > 0 ? 1.0 : (V < 0 ? -1.0 : 0.0); }

// arctan(Z / W), π/2 when W is about 0, plus π when negative.
double TurnAngle(double Z, double W) {
  // The result lies from 0 up to π: Z = -1 and W = 1 give -π/4, which becomes 3π/4.
  double a = std::fabs(W) < kTiny ? kPi / 2 : std::atan(Z / W);
  if (a < 0) a += kPi;
  return a;
}

}  // namespace

TRoller3::TRoller3(float left, float top, float right, float bottom, int32_t direction, bool depth,
                   float depthFactor)
    : Depth(depth), DepthFactor(depthFactor) {
  static constexpr std::array<std::array<float, 2>, 8> kDirections{{{1, 0},
                                                                    {-1, 0},
                                                                    {0, -1},
                                                                    {0, 1},
                                                                    {0.70710677f, 0.70710677f},
                                                                    {0.70710677f, -0.70710677f},
                                                                    {-0.70710677f, 0.70710677f},
                                                                    {-0.70710677f, -0.70710677f}}};
  // Directions 1 to 4 run right, left, up and down; 5 to 8 run right-down, right-up, left-down and
  // left-up. The number indexes the table below, so it must be in range.
  KvAssert(direction >= 1 && direction <= 8);
  DirX = kDirections[size_t(direction - 1)][0];
  DirY = kDirections[size_t(direction - 1)][1];
  Width = right - left;
  Height = bottom - top;
  NearX = DirX < 0 ? right : left;
  FarX = DirX < 0 ? left : right;
  NearY = DirY < 0 ? bottom : top;
  FarY = DirY < 0 ? top : bottom;
  const double sx = Sign(DirX);
  if (Diagonal()) {
    // Diagonal strips are placed by an x value that advances by half of the summed x and y
    // distance from the near corner. On a 400 × 300 slide the two side corners are therefore
    // reached after 200 and 150, the far corner after 350.
    CornerW = float(NearX + sx * Width / 2);
    CornerH = float(NearX + sx * Height / 2);
    // The variant is fixed here, while Draw and GetRange read Depth anew, so changing Depth later
    // would make them disagree with Transform.
    Transform = Depth ? TRollTransformProc::Of<&TRoller3::TransformDiagDepth>(this)
                      : TRollTransformProc::Of<&TRoller3::TransformDiagFlat>(this);
  } else {
    AxisSign = DirX != 0 ? DirX : DirY;
    Transform = Depth ? TRollTransformProc::Of<&TRoller3::TransformAxisDepth>(this)
                      : TRollTransformProc::Of<&TRoller3::TransformAxisFlat>(this);
  }
}

void TRoller3::GetRange(float& Start, float& End) const {
  // A flat roll starts one radius before the near edge, so the front of the cylinder just touches
  // it. With depth it starts a quarter arc before, about 62.8 for a radius of 40, which lets the
  // sheet tilt up about its edge.
  const double k = Depth ? double(1.5707964f) : 1.0;
  const double sx = Sign(DirX), sy = Sign(DirY);
  if (Diagonal()) {
    // On the diagonal, Position uses a scale that reaches FarX at the far corner, so the near
    // corner lies at NearX + sx * (Width - Height) / 2. For 400 × 300 running right that is NearX
    // + 50.
    Start = float(NearX - sx * (Radius * k / 1.41421356 + (double(Height) - Width) / 2));
    End = FarX;
  } else if (Vertical()) {
    Start = float(NearY - sy * Radius * k);
    End = FarY;
  } else {
    Start = float(NearX - sx * Radius * k);
    End = FarX;
  }
}

double TRoller3::Solve(double A, double B, double C) {
  // Solves A(1 - cos t) + B cos t + C sin t = 0 through r = tan(t / 2), which gives (2A - B)r² +
  // 2Cr + B = 0, and takes the smaller angle. A = B = 1 and C = -1 give the double root r = 1 and
  // t = π/2. Without a real root, or when the result is NaN, the answer is π/2.
  const double d = C * C - 2 * B * (A - B / 2);
  if (!(d >= 0)) return kPi / 2;
  const double sq = std::sqrt(d);
  auto angle = [](double r) { return std::fabs(r) < kTiny ? kPi / 2 : kPi - 2 * std::atan(1 / r); };
  const double r1 = (sq - C) / (2 * A - B);
  const double r2 = (-C - sq) / (2 * A - B);
  const double t = std::min(angle(r1), angle(r2));
  return std::isnan(t) ? kPi / 2 : t;
}

double TRoller3::Brightness(double S) const {
  // The arc angle at S, held between 0 and MaxAngle. The sheet is brightest where it lies flat and
  // darkest at a quarter turn: limits of 255 and 127 give 191 at π/3.
  double t = Diagonal() ? (S - DiagPosition) / DirX / Radius : (S - Position) * AxisSign / Radius;
  if (t > MaxAngle) t = MaxAngle;
  // Written as a negation so that a NaN, as from 0 / 0, also becomes 0.
  if (!(t > 0)) t = 0;
  return std::fabs(std::cos(t)) * (double(MaxBrightness) - MinBrightness) + MinBrightness;
}

void TRoller3::Draw(float position) {
  Position = position;
  // The clamp stays in the field, so Brightness and Transform work with the same limit.
  if (MaxAngle > kMaxAngleLimit) MaxAngle = kMaxAngleLimit;
  if (Diagonal())
    DrawDiag();
  else
    DrawAxis();
}

void TRoller3::DrawAxis() {
  const bool vertical = Vertical();
  const double sign = AxisSign;
  const double nearEdge = vertical ? NearY : NearX;
  const double farEdge = vertical ? FarY : FarX;
  const double r = Radius;
  double tb = kPi / 2;
  if (Depth) {
    const double q = (nearEdge - Position) * sign;
    double px = Position, py = r;
    // While the roll is still before the near edge, the cylinder's axis is turned about that edge
    // by q / r.
    if (q > 0) {
      px = nearEdge - sign * r * std::sin(q / r);
      py = r * std::cos(q / r);
    }
    // The angle at which a sight line from above the middle of the slide, at height |Height| /
    // DepthFactor, touches the cylinder. Beyond it the back of the sheet shows; without depth the
    // view is straight down and the limit is π/2.
    tb = Solve(r, std::fabs(Height) / DepthFactor + r - py, (px - (nearEdge + farEdge) / 2) * sign);
  }
  // From bd on the back is visible, and from ce on the sheet is straight again.
  const double bd = Position + sign * r * tb;
  const double ce = Position + sign * r * MaxAngle;
  // At least 1, because a step of 0 would never reach the far edge.
  const double fine = std::max(Steps, 1);
  auto line = [&](double s, TTriVertex& a, TTriVertex& b) {
    const float v = float(Brightness(s));
    if (vertical) {
      a = TTriVertex{NearX, float(s), v};
      b = TTriVertex{FarX, float(s), v};
    } else {
      a = TTriVertex{float(s), NearY, v};
      b = TTriVertex{float(s), FarY, v};
    }
  };
  // Swapping two corners keeps the triangles wound the same way in all directions, clockwise on a
  // screen with y pointing down.
  const bool firstWinding = DirY < 0 || DirX > 0;
  double s = nearEdge;
  TTriVertex a0, b0, a1, b1;
  line(s, a0, b0);
  while ((s - farEdge) * sign < 0) {
    // Steps of 50 serve where the sheet is straight. With Position = 100 running right, s = 0
    // steps to 50, and from there the fine steps begin.
    const bool coarse = (s + 50 * sign - Position) * sign < 0 || (s - ce) * sign > 0;
    const double step = coarse ? 50 : fine;
    const bool back = (s - bd) * sign >= 0;
    double next = s + step * sign;
    // A strip ends exactly at bd, so it is wholly front or wholly back.
    if ((s - bd) * sign < 0 && (next - bd) * sign > 0) next = bd;
    if ((next - farEdge) * sign > 0) next = farEdge;
    line(next, a1, b1);
    s = next;
    if (OnTriangle) {
      if (firstWinding) {
        OnTriangle(a0, a1, b0, back);
        OnTriangle(a1, b1, b0, back);
      } else {
        OnTriangle(a0, b0, a1, back);
        OnTriangle(a1, b0, b1, back);
      }
    }
    // The next strip reuses these points, so no gap can open between strips.
    a0 = a1;
    b0 = b1;
  }
}

void TRoller3::DrawDiag() {
  const double sx = Sign(DirX), sy = Sign(DirY);
  const double dirX = DirX;
  const double r = Radius;
  // Shifts Position to the scale on which the strips are cut, where the near corner lies at NearX:
  // 50 less for 400 × 300 running right.
  DiagPosition = float(Position - sx * (std::fabs(Width) - std::fabs(Height)) / 2);
  const double nearX = NearX, nearY = NearY, farX = FarX, farY = FarY;
  const double farCorner = nearX + sx * (double(Width) + Height) / 2;
  double tb = kPi / 2;
  if (Depth) {
    const double n = nearX - sx * (double(Height) - Width) / 2;
    const double q = (n - Position) / dirX;
    double px = DiagPosition, py = r;
    if (q > 0) {
      px = (n + nearX) / 2 - dirX * r * std::sin(q / r);
      py = r * std::cos(q / r);
    }
    tb = Solve(r, std::fabs(Height) / DepthFactor + r - py, (px - CornerW) / dirX);
  }
  const double bd = DiagPosition + dirX * r * tb;
  const double ce = DiagPosition + dirX * r * MaxAngle;
  const double fine = std::max(Steps, 1);
  // The cut points in the order the strips reach them.
  double c1 = CornerH, c2 = CornerW;
  if ((c2 - c1) * sx < 0) std::swap(c1, c2);
  const std::array<double, 4> cuts{c1, c2, bd, farCorner};
  auto line = [&](double s, TTriVertex& a, TTriVertex& b) {
    const float v = float(Brightness(s));
    // One end follows the near vertical side up to CornerH and then the far horizontal side; the
    // other takes the opposite way round. For 400 × 300 from the origin running right-down, s =
    // 180 gives (60, 300) and (360, 0).
    if ((s - CornerH) * dirX <= 0)
      a = TTriVertex{float(nearX), float(nearY + 2 * sy * std::fabs(s - nearX)), v};
    else
      a = TTriVertex{float(nearX + 2 * sx * std::fabs(s - CornerH)), float(farY), v};
    if ((s - CornerW) * dirX < 0)
      b = TTriVertex{float(nearX + 2 * sx * std::fabs(s - nearX)), float(nearY), v};
    else
      b = TTriVertex{float(farX), float(nearY + 2 * sy * std::fabs(s - CornerW)), v};
  };
  const bool firstWinding = DirX * DirY > 0;
  double s = nearX;
  TTriVertex a0, b0, a1, b1;
  line(s, a0, b0);
  while ((s - farCorner) * dirX < 0) {
    const bool coarse = (s + 50 * sx - DiagPosition) * dirX < 0 || (s - ce) * dirX > 0;
    const double step = coarse ? 50 : fine;
    const bool back = (s - bd) * dirX >= 0;
    double next = s + step * sx;
    for (const double c : cuts)
      if ((s - c) * sx < 0 && (next - c) * sx > 0) next = c;
    line(next, a1, b1);
    s = next;
    if (OnTriangle) {
      if (firstWinding) {
        OnTriangle(a0, b0, a1, back);
        OnTriangle(a1, b0, b1, back);
      } else {
        OnTriangle(a0, a1, b0, back);
        OnTriangle(a1, b1, b0, back);
      }
    }
    a0 = a1;
    b0 = b1;
  }
}

void TRoller3::ForEachCell(const TCellProc& Callback, int32_t Columns, int32_t Rows) const {
  for (int32_t i = 0; i < Columns; ++i) {
    // Cells are visited from the near side on, so four columns of a roll to the left come as 3, 2,
    // 1, 0. A direction of 0 counts forwards.
    const int32_t col = DirX >= 0 ? i : Columns - 1 - i;
    for (int32_t j = 0; j < Rows; ++j) Callback(col, DirY >= 0 ? j : Rows - 1 - j);
  }
}

// These four only supply the depth flag, since Transform is bound to methods of two arguments.
void TRoller3::TransformAxisFlat(TTriVertex3D& Out, const TTriVertex& P) { TransformAxis(Out, P, false); }
void TRoller3::TransformAxisDepth(TTriVertex3D& Out, const TTriVertex& P) { TransformAxis(Out, P, true); }
void TRoller3::TransformDiagFlat(TTriVertex3D& Out, const TTriVertex& P) { TransformDiag(Out, P, false); }
void TRoller3::TransformDiagDepth(TTriVertex3D& Out, const TTriVertex& P) { TransformDiag(Out, P, true); }

void TRoller3::TransformAxis(TTriVertex3D& Out, const TTriVertex& P, bool WithDepth) const {
  Out = TTriVertex3D{P.X, P.Y, 0, 0};
  const bool vertical = Vertical();
  const double sign = AxisSign;
  const double nearEdge = vertical ? NearY : NearX;
  const double u = vertical ? P.Y : P.X;
  const double r = Radius;
  const double q = (nearEdge - Position) * sign;
  // With depth, the curl cannot begin before the sheet does, so until Position reaches the near
  // edge it starts at that edge and is tilted below.
  const double o = WithDepth && q > 0 ? nearEdge : double(Position);
  const double d = (u - o) * sign;
  double t = d / r;
  if (t > MaxAngle) t = MaxAngle;
  // Points the roll has not lifted keep their place, with Z = 0.
  if (!(t > 0)) return;
  // The arc, followed by the rest of the sheet straight along the tangent. With r = 10, MaxAngle =
  // π and d = 50, about 31.4 is wound up and 18.6 runs back from o.
  double u2 = o + sign * (r * std::sin(t) + std::cos(t) * (d - t * r));
  double z = WithDepth ? -double(DepthFactor) * r * (1 - std::cos(t)) : 0.0;
  // The test for z != 0 also keeps a DepthFactor of 0 away from the division below.
  if (WithDepth && q > 0 && z != 0) {
    const double w = (nearEdge - u2) * sign;
    // Dividing by DepthFactor restores the unscaled height, so the point can be turned about the
    // near edge by q / r in equal units; the factor is applied again afterwards.
    const double zz = z / DepthFactor;
    const double rho = std::sqrt(zz * zz + w * w);
    const double alpha = TurnAngle(zz, w) + q / r;
    u2 = nearEdge + sign * std::cos(alpha) * rho;
    z = -double(DepthFactor) * std::sin(alpha) * rho;
  }
  if (vertical)
    Out.Y = float(u2);
  else
    Out.X = float(u2);
  Out.Z = float(z);
}

void TRoller3::TransformDiag(TTriVertex3D& Out, const TTriVertex& P, bool WithDepth) const {
  Out = TTriVertex3D{P.X, P.Y, 0, 0};
  const double sx = Sign(DirX), sy = Sign(DirY);
  const double dirX = DirX;
  const double r = Radius;
  const double farX = FarX, farY = FarY;
  const double n = double(NearX) - sx * (double(Height) - Width) / 2;
  const double q = (n - Position) / dirX;
  const double o = WithDepth && q > 0 ? n : double(Position);
  const double ax = std::fabs(P.X - farX), ay = std::fabs(P.Y - farY);
  const double d = ((farX - sx * (ay + ax) / 2) - o) / dirX;
  double t = d / r;
  if (t > MaxAngle) t = MaxAngle;
  if (!(t > 0)) return;
  double m = o + (r * std::sin(t) + std::cos(t) * (d - t * r)) * dirX;
  // The place along the fold line, which rolling does not change. With the far corner at (400,
  // 300), the point (400, 100) has h = -100 and lies at 300 on the diagonal scale.
  const double h = (ax - ay) / 2;
  double z = WithDepth ? -double(DepthFactor) * r * (1 - std::cos(t)) : 0.0;
  if (WithDepth && q > 0 && z != 0) {
    const double w = (n - m) / dirX;
    const double zz = z / DepthFactor;
    const double rho = std::sqrt(zz * zz + w * w);
    const double alpha = TurnAngle(zz, w) + q / r;
    m = n + dirX * std::cos(alpha) * rho;
    z = -double(DepthFactor) * std::sin(alpha) * rho;
  }
  // Turns the moved diagonal value m and the unchanged h back into x and y; in the example above,
  // an unmoved m = 300 gives (400, 100) again.
  Out.X = float(m - sx * h);
  Out.Y = float(sy * h + farY - sy * std::fabs(farX - m));
  Out.Z = float(z);
}
