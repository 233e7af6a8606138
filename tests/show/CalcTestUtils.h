// Helpers of the calculator tests: a resolver that knows a few variables and
// the text form of a compiled list.
#pragma once

#include <charconv>
#include <cmath>
#include <stdexcept>
#include <string>

#include "show/calc/kvCalc.h"

// A variable of the test resolver: pushes the value it holds.
class TTestVar : public TCalcFunc {
  KV_CLASS(TTestVar)
  double* Source;
  TTestVar(const String& AName, double* ASource) : TCalcFunc(AName, 0, false), Source(ASource) {}
  void Evaluate(TCalcStack& Stack) override { Stack.Push(*Source); }
};

// A foldable function of one argument that raises.
class TThrowingFunc : public TCalcFunc {
  KV_CLASS(TThrowingFunc)
  TThrowingFunc() : TCalcFunc(String(u"boom"), 1, true) {}
  void Evaluate(TCalcStack&) override { throw std::runtime_error("boom"); }
};

// Knows "x" and "y" (non-constant variables) and "boom".
struct TTestResolver {
  double X = 0;
  double Y = 0;
  Ref<TCalcFunc> Resolve(const TByteString& Text, int32_t Start, int32_t Length) {
    std::string_view name = Text.View().substr(size_t(Start), size_t(Length));
    if (name == "x") return New<TTestVar>(u"x", &X);
    if (name == "y") return New<TTestVar>(u"y", &Y);
    if (name == "boom") return New<TThrowingFunc>();
    return nullptr;
  }
  TCalcResolver Method() { return TCalcResolver::Of<&TTestResolver::Resolve>(this); }
};

inline std::string CalcNumberText(double V) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, V);
  return std::string(buf, r.ptr);
}

// "call x; mulc 6": opcode names, constants and called functions' names.
inline std::string CalcListing(const TCalcCmdList& List) {
  std::string s;
  for (int32_t i = 0; i < List.Count; ++i) {
    const TCalcCmd& c = List.Cmds[size_t(i)];
    if (!s.empty()) s += "; ";
    s += CalcOpName(c.Op);
    if (CalcOpHasValue(c.Op)) s += " " + CalcNumberText(c.Value);
    if (c.Op >= cop_Call && c.Func) s += " " + std::string(c.Func->Name.View());
  }
  return s;
}

inline TByteString CalcText(const char* S) { return TByteString(std::string_view(S)); }
