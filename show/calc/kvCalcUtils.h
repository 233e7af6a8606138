// The built-in content of the calculator's function registry: one named
// constant, twenty maths functions, the wrappers that make a plain maths
// routine a formula function, the power function that becomes a square when
// its exponent is the constant 2, and named constants for resolvers.
//
// Floating point: evaluation gives the IEEE results and never traps (a
// division by zero or Sqrt of a negative gives an infinity or NaN). Round,
// Trunc and Ceil go through integers: values outside the integer range
// saturate and NaN gives 0.
#pragma once

#include "show/calc/kvCalc.h"

using TMathRoutine0 = double (*)();
using TMathRoutine1 = double (*)(double);
using TMathRoutine2 = double (*)(double, double);
using TMathRoutine3 = double (*)(double, double, double);

class TMathConst : public TMathFunc {
  KV_CLASS(TMathConst)
  double Value = 0;
  TMathConst(const String& AName, double AValue) : TMathFunc(AName, 0, true), Value(AValue) {}
  TMathConst(const TByteString& AName, double AValue) : TMathFunc(AName, 0, true), Value(AValue) {}
  void Evaluate(TCalcStack& Stack) override { Stack.Push(Value); }
};

class TMathWrapper0 : public TMathFunc {
  KV_CLASS(TMathWrapper0)
  TMathRoutine0 Routine;
  TMathWrapper0(const String& AName, TMathRoutine0 ARoutine, bool AFoldable)
      : TMathFunc(AName, 0, AFoldable), Routine(ARoutine) {}
  void Evaluate(TCalcStack& Stack) override { Stack.Push(Routine()); }
};

class TMathWrapper1 : public TMathFunc {
  KV_CLASS(TMathWrapper1)
  TMathRoutine1 Routine;
  TMathWrapper1(const String& AName, TMathRoutine1 ARoutine, bool AFoldable)
      : TMathFunc(AName, 1, AFoldable), Routine(ARoutine) {}
  void Evaluate(TCalcStack& Stack) override { Stack.Top = Routine(Stack.Top); }
};

// The same as TMathWrapper1, for the routines of the maths library.
class TMathWrapper1Ext : public TMathWrapper1 {
  KV_CLASS(TMathWrapper1Ext)
  using TMathWrapper1::TMathWrapper1;
};

class TMathWrapper2Ext : public TMathFunc {
  KV_CLASS(TMathWrapper2Ext)
  TMathRoutine2 Routine;
  TMathWrapper2Ext(const String& AName, TMathRoutine2 ARoutine, bool AFoldable)
      : TMathFunc(AName, 2, AFoldable), Routine(ARoutine) {}
  void Evaluate(TCalcStack& Stack) override {
    double b = Stack.Pop();
    Stack.Top = Routine(Stack.Top, b);
  }
};

class TMathWrapper3 : public TMathFunc {
  KV_CLASS(TMathWrapper3)
  TMathRoutine3 Routine;
  TMathWrapper3(const String& AName, TMathRoutine3 ARoutine, bool AFoldable)
      : TMathFunc(AName, 3, AFoldable), Routine(ARoutine) {}
  void Evaluate(TCalcStack& Stack) override {
    double c = Stack.Pop();
    double b = Stack.Pop();
    Stack.Top = Routine(Stack.Top, b, c);
  }
};

// Power(base, exponent); with the constant exponent 2 it offers "Sqr".
class TPowerOptFunc : public TMathFunc {
  KV_CLASS(TPowerOptFunc)
  explicit TPowerOptFunc(const String& AName) : TMathFunc(AName, 2, true) {}
  void Evaluate(TCalcStack& Stack) override;
  bool Optimize(TCalcStack& ConstStack, Ref<TCalcFunc>& Replacement) override;
};

// The maths routines of the built-in set.
double CalcPower(double Base, double Exponent);
double CalcRound(double X);
double CalcTrunc(double X);
double CalcCeil(double X);
double CalcFrac(double X);
double CalcRnd();

// Registers the built-in set once (a second call does nothing); the
// registry calls it before its first lookup or registration.
void RegisterBuiltinCalcFuncs();

// A foldable constant of no arguments: resolvers turn names of known value
// into constants so that the compiler folds them.
Ref<TMathConst> MakeNamedConst(const TByteString& Name, double Value);
