#include "render3d/transitions/ArrowGenerator.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "graphics/geometry/kvFloatTypes.h"

std::array<float, 256> ArrowSmoothStep{};

void BuildArrowSmoothStep() {
  for (int i = 0; i < 128; ++i) {
    ArrowSmoothStep[size_t(i)] = float(i * i / 128);
    ArrowSmoothStep[size_t(255 - i)] = float(255 - i * i / 128);
  }
}

float ArrowTableAt(const std::array<float, 256>& Table, double X) {
  return Table[size_t(std::clamp(RoundToInt(X), 0, 255))];
}

TArrow::TArrow(const TArrowBounds& bounds, float centerX, float centerY, float bandWidth)
    : Top(bounds.Top),
      Height(bounds.Height),
      Left(bounds.Left),
      Width(bounds.Width),
      CenterX(centerX),
      CenterY(centerY),
      BandWidth(bandWidth == 0 ? 0.001f : bandWidth) {
  BuildArrowSmoothStep();
}

void TArrow::Emit(const TTriVertex& P1, const TTriVertex& P2, const TTriVertex& P3) {
  if (OnTriangle) OnTriangle(P1, P2, P3);
}

namespace {

struct TPt {
  double X = 0;
  double Y = 0;
};

TPt Lerp(const TPt& A, const TPt& B, double F) { return TPt{A.X + (B.X - A.X) * F, A.Y + (B.Y - A.Y) * F}; }
TTriVertex Vertex(const TPt& P, double Value) { return TTriVertex{float(P.X), float(P.Y), float(Value)}; }

// The smooth-step index of boundary k (0 on the side outside the sector):
// 255, 230, 204, 178, 153, 128, 102, 76, 51, 26, 0.
int32_t RampIndex(int32_t K) { return RoundToInt((10 - K) * 255 / 10.0); }

}  // namespace

// The geometry works in two coordinates about the centre c: u = x − cx
// across the start band, and w = (p − c)·(cos A, sin A) across the hand
// band (w < 0 behind the hand, on the swept side). Both bands are |u| ≤ b
// and |w| ≤ b with b = BandWidth / 2; they split the plane into the overlap,
// four arms and four flat regions.
void TArrow::Draw(float A) {
  Angle = A;
  if (std::fabs(A) < 1e-6f) return;
  if (std::fabs(double(A) - std::numbers::pi) < 1e-6) A = 3.1415915f;

  const double left = Left, top = Top, right = double(Left) + Width, bottom = double(Top) + Height;
  if (std::fabs(double(A) - 2 * std::numbers::pi) < 1e-6) {
    Emit(TTriVertex{float(left), float(top), 0}, TTriVertex{float(left), float(bottom), 0},
         TTriVertex{float(right), float(top), 0});
    Emit(TTriVertex{float(right), float(top), 0}, TTriVertex{float(left), float(bottom), 0},
         TTriVertex{float(right), float(bottom), 0});
    return;
  }

  const double sinA = std::sin(double(A));
  const double cosA = std::cos(double(A));
  const double cx = CenterX, cy = CenterY;
  const double bw = BandWidth;
  const double b = bw / 2;

  // The hand band's edges at the bottom line (kept for inspection; the
  // values below use the equivalent distance across the band).
  Slope = float(std::tan(double(A)));
  const double e = cx + b * cosA - double(Slope) * ((bottom - cy) - b * sinA);
  const double e2 = e - bw / cosA;
  if (A < std::numbers::pi / 2 || A > 3 * std::numbers::pi / 2) {
    EdgeA = float(e);
    EdgeB = float(e2);
  } else {
    EdgeB = float(e);
    EdgeA = float(e2);
  }

  auto at = [&](double u, double w) { return TPt{cx + u, cy + (w - u * cosA) / sinA}; };
  const double sgn = sinA > 0 ? 1.0 : -1.0;
  const bool firstHalf = A < std::numbers::pi;
  const double flatArm = firstHalf ? 255 : 0;  // the lower start arm and the backward hand arm
  const std::array<TPt, 4> corners{at(-b, -b), at(b, -b), at(b, b), at(-b, b)};
  double reach = 0;
  for (const TPt& p : corners) reach = std::max(reach, std::hypot(p.X - cx, p.Y - cy));
  const double extent = double(Width) + double(Height);
  const double armLength = reach + extent + 1;

  // Boundary k of a band, from its side outside the sector.
  auto uAt = [&](int32_t k) { return k == 10 ? b : -b + k * bw / 10; };
  auto wAt = [&](int32_t k) { return k == 10 ? -b : b - k * bw / 10; };
  auto ramp = [&](int32_t k) { return double(ArrowSmoothStep[size_t(RampIndex(k))]); };

  // An arm: 10 strips from the overlap edge out along Dir.
  auto arm = [&](auto base, TPt dir, bool ramped) {
    for (int32_t k = 0; k < 10; ++k) {
      const TPt p0 = base(k), p1 = base(k + 1);
      const TPt q0{p0.X + dir.X * armLength, p0.Y + dir.Y * armLength};
      const TPt q1{p1.X + dir.X * armLength, p1.Y + dir.Y * armLength};
      const double v0 = ramped ? ramp(k) : flatArm, v1 = ramped ? ramp(k + 1) : flatArm;
      Emit(Vertex(p0, v0), Vertex(p1, v1), Vertex(q0, v0));
      Emit(Vertex(p1, v1), Vertex(q1, v1), Vertex(q0, v0));
    }
  };
  const double wUp = -sgn * b;   // the overlap edge the upper start arm leaves from
  const double uFwd = sgn * b;   // the overlap edge the forward hand arm leaves from
  const TPt up{0, -1}, down{0, 1}, fwd{sinA, -cosA}, back{-sinA, cosA};
  arm([&](int32_t k) { return at(uAt(k), wUp); }, up, true);
  arm([&](int32_t k) { return at(uAt(k), -wUp); }, down, false);
  arm([&](int32_t k) { return at(uFwd, wAt(k)); }, fwd, true);
  arm([&](int32_t k) { return at(-uFwd, wAt(k)); }, back, false);

  // The overlap: two triangles across the diagonal from (−b, −b) to (b, b),
  // each in 10 strips parallel to it of 20 steps.
  const float a09 = 2.8274333f, a11 = 3.455752f;
  auto value = [&](const TPt& p) {
    const double u = p.X - cx;
    const double w = u * cosA + (p.Y - cy) * sinA;
    const double f4 = ArrowTableAt(ArrowSmoothStep, (b + u) * 255 / bw);
    const double f5 = ArrowTableAt(ArrowSmoothStep, (b - w) * 255 / bw);
    double v;
    if (A < a09) {
      const double k = (double(a09) - A) / 0.9 / std::numbers::pi;
      const double m = std::min(f4, f5);
      v = m + k * k * ((f4 + f5 - 255) - m);
    } else if (A < float(std::numbers::pi)) {
      v = std::min(f4, f5);
    } else if (A <= a11) {
      v = std::max(f4, f5);
    } else {
      const double k = (double(A) - a11) / 0.9 / std::numbers::pi;
      const double m = std::max(f4, f5);
      v = m + k * k * ((f4 + f5) - m);
    }
    return 255 - std::clamp(v, 0.0, 255.0);
  };
  for (const TPt& apex : {corners[1], corners[3]}) {
    std::array<std::array<TTriVertex, 21>, 11> grid;
    for (int32_t k = 0; k <= 10; ++k) {
      const TPt s0 = Lerp(corners[0], apex, k / 10.0), s1 = Lerp(corners[2], apex, k / 10.0);
      for (int32_t j = 0; j <= 20; ++j) {
        const TPt p = Lerp(s0, s1, j / 20.0);
        grid[size_t(k)][size_t(j)] = Vertex(p, value(p));
      }
    }
    for (size_t k = 0; k < 10; ++k)
      for (size_t j = 0; j < 20; ++j) {
        Emit(grid[k][j], grid[k][j + 1], grid[k + 1][j + 1]);
        Emit(grid[k][j], grid[k + 1][j + 1], grid[k + 1][j]);
      }
  }

  // The flat regions u·su > b, w·sw > b: cones at the overlap's corners
  // between the two band edges, each covered by two triangles split at the
  // bisector and long enough to pass the bounds.
  for (const double su : {-1.0, 1.0})
    for (const double sw : {-1.0, 1.0}) {
      const TPt c = at(su * b, sw * b);
      const TPt r1{0, sw * sgn};
      const TPt r2{su * sgn * sinA, -su * sgn * cosA};
      TPt bis{r1.X + r2.X, r1.Y + r2.Y};
      const double bl = std::hypot(bis.X, bis.Y);
      bis = TPt{bis.X / bl, bis.Y / bl};
      const double len = 2 * (std::hypot(c.X - cx, c.Y - cy) + extent) + 1;
      const bool swept = firstHalf ? (su > 0 && sw < 0) : (su > 0 || sw < 0);
      const double v = swept ? 0 : 255;
      const TPt e1{c.X + r1.X * len, c.Y + r1.Y * len};
      const TPt eb{c.X + bis.X * len, c.Y + bis.Y * len};
      const TPt e2p{c.X + r2.X * len, c.Y + r2.Y * len};
      Emit(Vertex(c, v), Vertex(e1, v), Vertex(eb, v));
      Emit(Vertex(c, v), Vertex(eb, v), Vertex(e2p, v));
    }
}
