// The spline-graph formula function: a curve from (0, 0) to (1, 1) whose two
// inner control points are arguments, in the manner of an easing curve.
// With constant control points the compiler swaps it for a function that
// holds the curve split into straight pieces.
#pragma once

#include "show/calc/CurveLinearInterpolation.h"
#include "show/calc/kvCalc.h"

// (x, x1, y1, x2, y2). Keeps no state: the curve is built per evaluation.
class TQSplineGraph : public TMathFunc {
  KV_CLASS(TQSplineGraph)
  explicit TQSplineGraph(const String& AName) : TMathFunc(AName, 5, true) {}
  void Evaluate(TCalcStack& Stack) override;
  bool Optimize(TCalcStack& ConstStack, Ref<TCalcFunc>& Replacement) override;
};

// The spline graph of constant control points: (x).
class TQSplineGraph_opt : public TCalcFunc {
  KV_CLASS(TQSplineGraph_opt)
  Ref<TCubicBezier> Curve;
  TQSplineGraph_opt(const String& AName, Ref<TCubicBezier> ACurve)
      : TCalcFunc(AName, 1, true), Curve(std::move(ACurve)) {}
  void Evaluate(TCalcStack& Stack) override { Stack.Top = Curve->LinearValue(Stack.Top); }

 protected:
  void Dispose() override;
};

// The flatness tolerance of the spline graph (0.001 in distance).
inline constexpr double kSplineGraphEps = 1e-6;

// The spline graph's value at X for the control points (X1, Y1), (X2, Y2),
// by the recursive search.
double SplineGraphValue(TFloatPoint P1, TFloatPoint P2, double X);

// Makes a TQSplineGraph named Name and registers it.
void RegisterSplineGraph(const String& Name);
