// Formula evaluation: a folded formula run by the calculator against the same
// expression written as plain C++ ("CalcEvaluate" and its reference, ns per
// call), and the spline graph with constant control points (split into
// straight pieces at compile time) against the general recursive search
// ("QSplineGraph-opt" and its reference). x moves gradually, as it does from
// frame to frame.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "show/calc/kvCalc.h"

namespace {

// x and y: variables that are not constant.
struct TVariables {
  double X = 0;
  double Y = 0;
};

class TVariable : public TCalcFunc {
  KV_CLASS(TVariable)
  const double* Source;
  TVariable(const String& AName, const double* ASource) : TCalcFunc(AName, 0, false), Source(ASource) {}
  void Evaluate(TCalcStack& Stack) override { Stack.Push(*Source); }
};

struct TResolver {
  TVariables* Vars;
  Ref<TCalcFunc> Resolve(const TByteString& Text, int32_t Start, int32_t Length) {
    std::string_view n = Text.View().substr(size_t(Start), size_t(Length));
    if (n == "x") return New<TVariable>(u"x", &Vars->X);
    if (n == "y") return New<TVariable>(u"y", &Vars->Y);
    return nullptr;
  }
};

TCalcCmdList CompileOrDie(const char* Text, TVariables& Vars) {
  TResolver r{&Vars};
  TExpressionParser p;
  p.Text = TByteString(std::string_view(Text));
  if (!p.Compile(0, 2147483647, TCalcResolver::Of<&TResolver::Resolve>(&r))) {
    std::fprintf(stderr, "CalcBench: \"%s\" does not compile (error %d)\n", Text, p.ErrorCode);
    std::exit(1);
  }
  return std::move(p.Commands);
}

double Run(const TCalcCmdList& List, TCalcStack& Stack) {
  Stack.Clear();
  List.Evaluate(Stack);
  return Stack.Top;
}

constexpr const char* kFormula = "(x * 2 + 3 * 4) / (Pi * 2) + Sqrt(2) * x - Power(x, 2) * 0.5";

double PlainFormula(double X) { return (X * 2 + 12) / (3.141592653589793 * 2) + 1.4142135623730951 * X - X * X * 0.5; }

void BM_CalcEvaluate(benchmark::State& State) {
  TVariables v;
  TCalcCmdList list = CompileOrDie(kFormula, v);
  TCalcStack stack;
  v.X = 0.3;
  if (std::fabs(Run(list, stack) - PlainFormula(0.3)) > 1e-12) {
    std::fprintf(stderr, "CalcBench: the formula and the plain expression disagree\n");
    std::exit(1);
  }
  for (auto _ : State) {
    v.X += 0.001;
    benchmark::DoNotOptimize(Run(list, stack));
  }
}

void BM_CalcEvaluatePlain(benchmark::State& State) {
  double x = 0;
  for (auto _ : State) {
    x += 0.001;
    benchmark::DoNotOptimize(x);
    benchmark::DoNotOptimize(PlainFormula(x));
  }
}

void SplineBench(benchmark::State& State, const char* Text) {
  TVariables v;
  TCalcCmdList list = CompileOrDie(Text, v);
  TCalcStack stack;
  double step = 0.002;
  for (auto _ : State) {
    v.X += step;
    if (v.X > 1 || v.X < 0) step = -step;
    benchmark::DoNotOptimize(Run(list, stack));
  }
}

const bool Registered = [] {
  benchmark::RegisterBenchmark("CalcEvaluate", BM_CalcEvaluate)->Unit(benchmark::kNanosecond);
  benchmark::RegisterBenchmark("CalcEvaluate/reference", BM_CalcEvaluatePlain)->Unit(benchmark::kNanosecond);
  benchmark::RegisterBenchmark("QSplineGraph-opt", [](benchmark::State& S) {
    SplineBench(S, "QSplineGraph(x, 0.42, 0, 0.58, 1)");
  })->Unit(benchmark::kNanosecond);
  // y is 0 but not a constant, so the general search runs on every call.
  benchmark::RegisterBenchmark("QSplineGraph-opt/reference", [](benchmark::State& S) {
    SplineBench(S, "QSplineGraph(x, 0.42, y, 0.58, 1)");
  })->Unit(benchmark::kNanosecond);
  return true;
}();

}  // namespace
