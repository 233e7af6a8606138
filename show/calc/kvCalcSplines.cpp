/*
 * Computes a cubic Bezier easing curve in two ways: by a search on each evaluation, or, once
 * Optimize has been offered constant control points, through a prepared curve that
 * TQSplineGraph_opt reads at x.
 */
#include "show/calc/kvCalcSplines.h"

#include "foundation/runtime/kxTypes.h"

double SplineGraphValue(TFloatPoint P1, TFloatPoint P2, double X) {
  const TFloatPoint p0{0, 0};
  const TFloatPoint p3{1, 1};
  auto point = [&](double T) { return CubicBezierAt(p0, P1, P2, p3, T); };
  return CurveValueAt(point, 0, 1, X, kSplineGraphEps);
}

void TQSplineGraph::Evaluate(TCalcStack& Stack) {
  // The last argument is on top, so the second control point comes off first; x is then left in
  // Top, where the result replaces it.
  TFloatPoint p2 = Stack.PopPoint();
  TFloatPoint p1 = Stack.PopPoint();
  Stack.Top = SplineGraphValue(p1, p2, Stack.Top);
}

bool TQSplineGraph::Optimize(TCalcStack& ConstStack, Ref<TCalcFunc>& Replacement) {
  // With fewer than four trailing constants part of a control point is unknown until run time.
  if (ConstStack.Count < 4) return false;
  TFloatPoint p2 = ConstStack.PopPoint();
  TFloatPoint p1 = ConstStack.PopPoint();
  Ref<TCubicBezier> curve = New<TCubicBezier>();
  curve->P0 = {0, 0};
  curve->P1 = p1;
  curve->P2 = p2;
  curve->P3 = {1, 1};
  curve->Prepare(0, 1, kSplineGraphEps);
  String name = u"QSplineGraph-opt(" + FloatToStrTrim(p1.X, 5) + u":" + FloatToStrTrim(p1.Y, 5) + u";" +
                FloatToStrTrim(p2.X, 5) + u":" + FloatToStrTrim(p2.Y, 5) + u")";
  Replacement = New<TQSplineGraph_opt>(name, std::move(curve));
  return true;
}

void TQSplineGraph_opt::Dispose() {
  Curve = nullptr;
  TCalcFunc::Dispose();
}

void RegisterSplineGraph(const String& Name) { RegisterCalcFunc(New<TQSplineGraph>(Name)); }
