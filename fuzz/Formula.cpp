// A formula as an object modifier holds it: compiled with the built-in
// functions and two variables, then evaluated a few times with other
// variable values, the result read as the modifier reads it.
#include <cmath>
#include <limits>

#include "fuzz/FuzzCommon.h"
#include "show/calc/kvCalc.h"
#include "show/calc/kvCalcUtils.h"

namespace {

class TFuzzVar : public TCalcFunc {
  KV_CLASS(TFuzzVar)
  double* Source;
  TFuzzVar(const String& AName, double* ASource) : TCalcFunc(AName, 0, false), Source(ASource) {}
  void Evaluate(TCalcStack& Stack) override { Stack.Push(*Source); }
};

struct TVariables {
  double T = 0;
  double Value = 0;
  Ref<TCalcFunc> Resolve(const TByteString& Text, int32_t Start, int32_t Length) {
    if (Ref<TCalcFunc> f = FindCalcFuncText(Text, Start, Length)) return f;
    const std::string_view name = Text.View().substr(size_t(Start), size_t(Length));
    if (name == "t") return New<TFuzzVar>(u"t", &T);
    if (name == "value") return New<TFuzzVar>(u"value", &Value);
    return nullptr;
  }
  TCalcResolver Method() { return TCalcResolver::Of<&TVariables::Resolve>(this); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  FuzzStart();
  FuzzGuard([&] {
    TVariables vars;
    TExpressionParser parser;
    parser.Text = TByteString(std::span<const uint8_t>(Data, Size));
    if (!parser.Compile(0, 2147483647, vars.Method())) return;
    TCalcStack stack;
    for (double t : {0.0, 1.5, -1e300, std::numeric_limits<double>::quiet_NaN()}) {
      vars.T = t;
      vars.Value = t * 3;
      stack.Clear();
      parser.Commands.Evaluate(stack);
      if (stack.Count == 1 && std::isfinite(stack.Top)) CalcRound(stack.Top);
    }
  });
  return 0;
}
