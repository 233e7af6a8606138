/*
 * Supplies the maths behind the built-in formula functions and enters them in the calculator's
 * registry. RegisterBuiltinCalcFuncs wraps plain routines in objects that take their arguments
 * from the value stack and leave the result there. The power function can also hand the compiler a
 * cheaper square. The fold flag given at registration decides whether calls with constant
 * arguments are evaluated while compiling.
 */
#include "show/calc/kvCalcUtils.h"

#include <cmath>
#include <limits>

#include "foundation/runtime/kvRuntime.h"
#include "foundation/runtime/kxExceptions.h"
#include "foundation/threads/kxThreads2.h"

namespace {

double RoutineSin(double X) { return std::sin(X); }
double RoutineCos(double X) { return std::cos(X); }
double RoutineTan(double X) { return std::sin(X) / std::cos(X); }
double RoutineCotan(double X) { return std::cos(X) / std::sin(X); }
// The product (1 - X) * (1 + X) keeps digits that 1 - X * X would lose near 1 and -1; outside that
// range the root is NaN, and so is the result.
double RoutineArcSin(double X) { return std::atan2(X, std::sqrt((1 - X) * (1 + X))); }
double RoutineArcCos(double X) { return std::atan2(std::sqrt((1 + X) * (1 - X)), X); }
double RoutineArcTan(double X) { return std::atan(X); }
double RoutineArcTan2(double Y, double X) { return std::atan2(Y, X); }
double RoutineHypot(double A, double B) { return std::hypot(A, B); }
double RoutineSqrt(double X) { return std::sqrt(X); }
double RoutineSqr(double X) { return X * X; }
double RoutineAbs(double X) { return std::fabs(X); }
double RoutineLerp(double A, double B, double T) { return (B - A) * T + A; }

// A conversion to a signed integer of Bits bits that saturates and gives 0
// for NaN (a bare conversion of such values is undefined).
template <class I>
I SaturateTo(double X) {
  if (std::isnan(X)) return 0;
  constexpr double lo = double(std::numeric_limits<I>::min());
  // For int64_t the maximum 2^63 - 1 has no exact double, so the bound is 2^63 and the test below
  // is >=; converting 2^63 itself would be undefined.
  constexpr double hi = -lo;  // 2^(bits-1): the first value above the range
  if (X <= lo) return std::numeric_limits<I>::min();
  if (X >= hi) return std::numeric_limits<I>::max();
  return I(X);
}

template <class T>
Ref<TMathFunc> Made(Ref<T> F) {
  return Ref<TMathFunc>(std::move(F));
}

}  // namespace

double CalcPower(double Base, double Exponent) {
  if (Exponent == 0) return 1;
  if (Base == 0 && Exponent > 0) return 0;
  // Whole exponents go by repeated squaring: 2 to the power 10 multiplies r by 4 and then by 256,
  // giving 1024. This also lets a negative base work, which the logarithm below would turn into
  // NaN.
  if (Exponent == std::trunc(Exponent) && std::fabs(Exponent) <= 2147483647.0) {
    int64_t e = int64_t(Exponent);
    double b = Base;
    if (e < 0) {
      e = -e;
      b = 1 / b;
    }
    double r = 1;
    while (e != 0) {
      if (e & 1) r *= b;
      e >>= 1;
      if (e != 0) b *= b;
    }
    return r;
  }
  return std::exp(Exponent * std::log(Base));
}

double CalcRound(double X) { return double(SaturateTo<int64_t>(std::nearbyint(X))); }
double CalcTrunc(double X) { return double(SaturateTo<int64_t>(std::trunc(X))); }
// Saturates to 32 bits where Round and Trunc use 64: 3e9 gives 2147483647.
double CalcCeil(double X) { return double(SaturateTo<int32_t>(std::ceil(X))); }
double CalcFrac(double X) { return X - std::trunc(X); }
double CalcRnd() { return double(Random(2147483647)) * (1.0 / 2147483646.0); }

void TPowerOptFunc::Evaluate(TCalcStack& Stack) {
  double b = Stack.Pop();
  Stack.Top = CalcPower(Stack.Top, b);
}

bool TPowerOptFunc::Optimize(TCalcStack& ConstStack, Ref<TCalcFunc>& Replacement) {
  // Only the exponent, the last argument, has to be constant. The negated less-than turns down a
  // NaN exponent too.
  if (ConstStack.Count < 1 || !(std::fabs(ConstStack.Top - 2) < 1e-6)) return false;
  Replacement = FindCalcFunc(u"Sqr");
  return bool(Replacement);
}

void RegisterBuiltinCalcFuncs() {
  static bool done = false;
  // The lock covers both the flag and the filling, so a second thread waits until the set is
  // complete.
  TScopedLock lock(calc_internal::RegistryLock());
  if (!done) {
    done = true;
    auto add = [](Ref<TMathFunc> F) { calc_internal::AddToRegistry(std::move(F)); };
    auto w1 = [&](const String& Name, TMathRoutine1 R) { add(Made(New<TMathWrapper1Ext>(Name, R, true))); };
    add(Made(New<TMathConst>(String(u"Pi"), 3.141592653589793)));
    w1(u"Sin", RoutineSin);
    w1(u"Cos", RoutineCos);
    w1(u"Tan", RoutineTan);
    w1(u"Cotan", RoutineCotan);
    w1(u"ArcSin", RoutineArcSin);
    w1(u"ArcCos", RoutineArcCos);
    w1(u"ArcTan", RoutineArcTan);
    add(Made(New<TMathWrapper2Ext>(u"ArcTan2", RoutineArcTan2, true)));
    add(Made(New<TMathWrapper2Ext>(u"Hypot", RoutineHypot, true)));
    w1(u"Sqrt", RoutineSqrt);
    add(Made(New<TPowerOptFunc>(u"Power")));
    add(Made(New<TPowerOptFunc>(u"Pow")));
    add(Made(New<TMathWrapper1>(u"Sqr", RoutineSqr, true)));
    add(Made(New<TMathWrapper1>(u"Abs", RoutineAbs, true)));
    w1(u"Frac", CalcFrac);
    add(Made(New<TMathWrapper1>(u"Round", CalcRound, true)));
    add(Made(New<TMathWrapper1>(u"Trunc", CalcTrunc, true)));
    add(Made(New<TMathWrapper1>(u"Ceil", CalcCeil, true)));
    add(Made(New<TMathWrapper3>(u"Lerp", RoutineLerp, true)));
    // Not foldable: folding would freeze one random number into the compiled formula.
    add(Made(New<TMathWrapper0>(u"Rnd", CalcRnd, false)));
  }
}

Ref<TMathConst> MakeNamedConst(const TByteString& Name, double Value) { return New<TMathConst>(Name, Value); }
