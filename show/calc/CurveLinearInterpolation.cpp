/*
 * Turns a parametric curve into straight pieces and answers y for a given x. ValueAt searches the
 * curve itself on each call, while Prepare splits it once into Pieces, after which LinearValue
 * only has to find a piece and evaluate its line. Cursor carries the last position over to the
 * next lookup, so neighbouring x values need few steps.
 */
#include "show/calc/CurveLinearInterpolation.h"

#include "ui/kvSvgUtils.h"

TFloatPoint CubicBezierAt(const TFloatPoint& P0, const TFloatPoint& P1, const TFloatPoint& P2,
                          const TFloatPoint& P3, double T) {
  return TFloatPoint{float(CubicBezierPoint(P0.X, P1.X, P2.X, P3.X, T)),
                     float(CubicBezierPoint(P0.Y, P1.Y, P2.Y, P3.Y, T))};
}

TFloatPoint TCubicBezier::Point(double T) const { return CubicBezierAt(P0, P1, P2, P3, T); }

void TCurveSeparator::Dispose() {
  Pieces.clear();
  TRefObject::Dispose();
}

double TCurveSeparator::ValueAt(double T1, double T2, double X, double Eps) const {
  return CurveValueAt([this](double T) { return Point(T); }, T1, T2, X, Eps);
}

void TCurveSeparator::Separate(double T1, double T2, double Eps) { SeparateDepth(T1, T2, Eps, 0); }

void TCurveSeparator::SeparateDepth(double T1, double T2, double Eps, int32_t Depth) {
  TCurveInterval iv = TestCurveInterval([this](double T) { return Point(T); }, T1, T2, Eps);
  if (iv.Flat || Depth >= kMaxCurveHalvings) {
    Ref<TKusochek> k = New<TKusochek>();
    k->X1 = iv.A.X;
    k->X2 = iv.B.X;
    // A vertical piece gets slope 0, which avoids dividing by zero and makes LinearValue answer Y1
    // there.
    k->Slope = iv.A.X == iv.B.X ? 0.0f : (iv.B.Y - iv.A.Y) / (iv.B.X - iv.A.X);
    k->Y1 = iv.A.Y;
    Pieces.push_back(std::move(k));
    return;
  }
  double tm = (T1 + T2) * 0.5;
  // The left half goes first to keep Pieces in increasing t, the order FindPiece steps through.
  SeparateDepth(T1, tm, Eps, Depth + 1);
  SeparateDepth(tm, T2, Eps, Depth + 1);
}

void TCurveSeparator::Prepare(double T1, double T2, double Eps) {
  Pieces.clear();
  Separate(T1, T2, Eps);
}

TKusochek* TCurveSeparator::FindPiece(double X) {
  const int32_t n = int32_t(Pieces.size());
  if (n == 0) return nullptr;
  // Prepare may have left fewer pieces than the cursor remembers, hence the clamp.
  int32_t c = std::clamp(Cursor.load(std::memory_order_relaxed), 0, n - 1);
  TKusochek* p = Pieces[size_t(c)].Get();
  if (X >= p->X1) {
    while (X > p->X2 && c < n - 1) p = Pieces[size_t(++c)].Get();
  } else {
    while (c > 0 && X < p->X1) p = Pieces[size_t(--c)].Get();
  }
  Cursor.store(c, std::memory_order_relaxed);
  return p;
}

double TCurveSeparator::LinearValue(double X) {
  TKusochek* p = FindPiece(X);
  if (!p) return X;
  return (X - p->X1) * p->Slope + p->Y1;
}
