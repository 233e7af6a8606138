// Formula modifiers: a "Mod" child of a key frame whose formula computes an
// animated parameter, or a group's position in its key-frame segment. The
// formula sees the object's parameters and group times as variables (through
// the owner's resolver), the modifier node's own items as named constants and
// the calculator's built-in functions.
#pragma once

#include "show/calc/kvCalc.h"
#include "show/objects/kvGlmObjectFilters.h"

// The longest formula text a modifier compiles, in bytes.
inline constexpr size_t kMaxModFormulaBytes = 256;

// The owner's variable lookup: (Name, Start, Count, TimeVariable) -> a
// variable of the object, or nil.
using TModVariableResolver = TMethod<Ref<TCalcFunc>(const TByteString&, int32_t, int32_t, bool)>;

// A calculator function that stands for a variable of the object: it reads
// and writes the owner's current value.
class TParamGetter : public TCalcFunc {
  KV_CLASS(TParamGetter)
  explicit TParamGetter(const TByteString& AName) : TCalcFunc(AName, 0, false) {}
  virtual double GetValue() = 0;
  virtual void SetValue(double Value) = 0;
  void Evaluate(TCalcStack& Stack) override { Stack.Push(GetValue()); }
};

class TGlmObjectMod : public TObjectFilter {
  KV_CLASS(TGlmObjectMod)
  TCalcCmdList Formula;
  TCalcStack Stack;
  int32_t ParamInfoCount = 0;
  TFilterParamInfoArray ParamInfos;
  uint8_t ParamInfosBuilt = 0;
  TByteString Destination;
  TModVariableResolver Resolver;

  bool ReadParams() override;
  // The formula's value when it runs and leaves exactly one finite value;
  // else 0.
  double GetValue() override;
  uint8_t GetKind() override { return fk_Value; }
  int32_t GetParamCount() override;
  void GetParams(TFilterParamInfoArray& Params) override;
  void GetDisplayName(String& Result) override;
  int32_t SetParamText(int32_t Index, const String& Text) override;

  // The compiler's name lookup (see the module's comment).
  Ref<TCalcFunc> ResolveName(const TByteString& Text, int32_t Start, int32_t Length);

 protected:
  void Dispose() override;

 private:
  Ref<TCalcFunc> ResolveDestination();
  void BuildParamInfos();
};

// Parses one "pinfo" value ("key:value;" pairs) into a description; False
// when it does not parse or names no known type.
bool ParseModParamInfo(const TByteString& Text, TFilterParamInfo& Info);

// The "pinfo" keys and the spline-graph function.
void InitGlmObjectMods();
