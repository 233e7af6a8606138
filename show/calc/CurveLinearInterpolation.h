// Curves split into straight pieces: a parametric curve on t, the search of
// its y at a given x by halving the parameter interval, and the splitting of
// the whole curve into straight pieces for a fast lookup with a cursor.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "foundation/runtime/SysObj.h"
#include "graphics/geometry/kvFloatTypes.h"

// How many times a parameter interval is halved at most; an interval at the
// limit counts as flat. Keeps the search and the splitting bounded (at most
// 2^12 pieces) for control values far outside [0, 1].
inline constexpr int32_t kMaxCurveHalvings = 12;

// One straight piece of a split curve.
class TKusochek : public TRefObject {
  KV_CLASS(TKusochek)
  double X1 = 0;
  double X2 = 0;
  double Slope = 0;
  double Y1 = 0;  // y at X1
};

class TCurveSeparator : public TRefObject {
  KV_CLASS(TCurveSeparator)
  std::vector<Ref<TKusochek>> Pieces;  // in increasing t
  // The piece found last: a hint each search reads once and writes once.
  std::atomic<int32_t> Cursor{0};

  virtual TFloatPoint Point(double T) const = 0;

  // The curve's y at x, searching [T1, T2] by halving until flat.
  double ValueAt(double T1, double T2, double X, double Eps) const;
  // Appends the flat pieces of [T1, T2] in increasing t.
  void Separate(double T1, double T2, double Eps);
  // Drops the pieces held, then Separate.
  void Prepare(double T1, double T2, double Eps);
  // The piece holding x, moving from the cursor; nil without pieces.
  TKusochek* FindPiece(double X);
  // y of the piece holding x; x itself without pieces.
  double LinearValue(double X);

 protected:
  void Dispose() override;

 private:
  void SeparateDepth(double T1, double T2, double Eps, int32_t Depth);
};

// The flatness test of one parameter interval, shared by the search and the
// splitting: A and B are the ends, M the middle point.
struct TCurveInterval {
  TFloatPoint A, B, M;
  bool Flat = false;
};
template <class PointFn>
TCurveInterval TestCurveInterval(const PointFn& Point, double T1, double T2, double Eps) {
  TCurveInterval r;
  double tm = (T1 + T2) * 0.5;
  r.M = Point(tm);
  TFloatPoint q1 = Point(0.75 * T1 + 0.25 * T2);
  TFloatPoint q3 = Point(0.25 * T1 + 0.75 * T2);
  r.A = Point(T1);
  r.B = Point(T2);
  auto line = [&](double s) {
    return TFloatPoint{float(r.A.X + (double(r.B.X) - r.A.X) * s), float(r.A.Y + (double(r.B.Y) - r.A.Y) * s)};
  };
  auto dist2 = [](TFloatPoint p, TFloatPoint q) {
    float dx = p.X - q.X;
    float dy = p.Y - q.Y;
    return dx * dx + dy * dy;
  };
  float e = float(Eps);
  r.Flat = dist2(r.M, line(0.5)) <= e && dist2(q1, line(0.25)) <= e && dist2(q3, line(0.75)) <= e;
  return r;
}

// The y at X of the straight line through A and B; a vertical piece gives
// A's y.
inline double CurveLineValue(TFloatPoint A, TFloatPoint B, double X) {
  if (A.X == B.X) return A.Y;
  return A.Y + (double(B.Y) - A.Y) * (X - A.X) / (double(B.X) - A.X);
}

template <class PointFn>
double CurveValueAt(const PointFn& Point, double T1, double T2, double X, double Eps) {
  for (int32_t depth = 0;; ++depth) {
    TCurveInterval iv = TestCurveInterval(Point, T1, T2, Eps);
    if (iv.Flat || depth >= kMaxCurveHalvings) return CurveLineValue(iv.A, iv.B, X);
    double tm = (T1 + T2) * 0.5;
    if (X > iv.M.X)
      T1 = tm;
    else
      T2 = tm;
  }
}

// The cubic Bezier curve of four control points.
class TCubicBezier : public TCurveSeparator {
  KV_CLASS(TCubicBezier)
  TFloatPoint P0, P1, P2, P3;

  TFloatPoint Point(double T) const override;
};

// The point of a cubic Bezier curve at T, converted to single.
TFloatPoint CubicBezierAt(const TFloatPoint& P0, const TFloatPoint& P1, const TFloatPoint& P2,
                          const TFloatPoint& P3, double T);
