// The formula calculator: a compiler that turns a formula text into a flat
// list of stack-machine instructions, folding constants while it emits them,
// and an evaluator that runs the list on a value stack. Names are resolved
// first by the caller's resolver, then in the process-wide registry of named
// functions (the built-in set of kvCalcUtils fills it on first use).
//
// Grammar (left-associative; no power operator):
//   Expression := Term { ('+' | '-') Term }
//   Term       := Factor { ('*' | '/') Factor }
//   Factor     := { '+' | '-' } ( '(' Expression ')' | number | name [ '(' args ')' ] )
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "foundation/runtime/SysObj.h"
#include "foundation/runtime/kvTypes.h"
#include "graphics/geometry/kvFloatTypes.h"

// Opcodes; 10 + n calls a function of n arguments.
enum : int32_t {
  cop_Load = 0,
  cop_Neg = 1,
  cop_Add = 2,
  cop_Sub = 3,
  cop_Mul = 4,
  cop_Div = 5,
  cop_AddC = 6,
  cop_MulC = 7,
  cop_CSub = 8,
  cop_CDiv = 9,
  cop_Call = 10,
};

// "load" … "cdiv", "call" for 10 and "call(n)" above.
std::string CalcOpName(int32_t Op);
// True for the opcodes that carry a constant (0 and 6 to 9).
bool CalcOpHasValue(int32_t Op);

class TCalcFunc;
struct TSysLock;

// The value stack. The topmost value lives in Top, the rest in Items; the
// array only grows, so repeated evaluations allocate nothing.
class TCalcStack {
 public:
  std::vector<double> Items;
  int32_t Count = 0;
  double Top = 0;

  void Push(double X);
  double Pop();
  // The top two values as a point (the one pushed first as X), in single
  // precision; at least two values are required.
  TFloatPoint PopPoint();
  void Clear() { Count = 0; }
};

// A function a formula can name. Foldable functions always give the same
// result for the same arguments, so the compiler evaluates them when every
// argument is a constant.
class TCalcFunc : public TRefObject {
  KV_CLASS(TCalcFunc)
  TByteString Name;  // UTF-8
  int32_t ArgCount = 0;
  bool Foldable = false;

  TCalcFunc(const String& AName, int32_t AArgCount, bool AFoldable);
  TCalcFunc(const TByteString& AName, int32_t AArgCount, bool AFoldable);

  // Replaces the ArgCount arguments on the stack (the last one on top) by
  // the result.
  virtual void Evaluate(TCalcStack& Stack) = 0;
  // Offers a cheaper function when the trailing arguments held by ConstStack
  // (first pushed first) are constants; the base answers False.
  virtual bool Optimize(TCalcStack& ConstStack, Ref<TCalcFunc>& Replacement);
};

// A function the registry can hold: Next links its hash chain.
class TMathFunc : public TCalcFunc {
  KV_CLASS(TMathFunc)
  TMathFunc* Next = nullptr;

  using TCalcFunc::TCalcFunc;
};

// One instruction: a constant for "load" and 6 to 9, a function for calls.
struct TCalcCmd {
  int32_t Op = cop_Load;
  double Value = 0;
  Ref<TCalcFunc> Func;
};
using TCalcCmdArray = std::vector<TCalcCmd>;

// A compiled formula. It holds one reference of every function its calls
// name; removing a call or clearing the list releases it.
class TCalcCmdList {
 public:
  TCalcCmdArray Cmds;  // its length is the capacity
  int32_t Count = 0;

  TCalcCmdList() = default;
  TCalcCmdList(const TCalcCmdList&) = delete;
  TCalcCmdList& operator=(const TCalcCmdList&) = delete;
  TCalcCmdList(TCalcCmdList&& Other) noexcept;
  TCalcCmdList& operator=(TCalcCmdList&& Other) noexcept;

  // 16 slots on the first append, then doubling.
  void Add(int32_t Op, double Value);
  void AddCall(Ref<TCalcFunc> Func);
  // Shifts the later instructions down; the freed slot becomes "load" 0.
  void Remove(int32_t Index);
  // Releases every instruction and the array.
  void Clear();
  // Runs the list on Stack; always True. A list that was never filled
  // leaves the stack untouched.
  bool Evaluate(TCalcStack& Stack) const;
};

// The caller's name lookup: (Text, Start, Length) -> function or nil.
using TCalcResolver = TMethod<Ref<TCalcFunc>(const TByteString&, int32_t, int32_t)>;

// Error codes of the compiler.
enum : int32_t {
  cerr_None = 0,
  cerr_Expected = 1,
  cerr_NumberFormat = 2,
  cerr_DivByZero = 3,
  cerr_Unknown = 4,
  cerr_CallError = 5,
};
// "No Error", "Expected", ...; "" for an unknown code.
String CalcErrorName(int32_t Code);

// How deeply parentheses and call arguments may nest before the compiler
// gives up with error 1 "Expression"; keeps hostile texts off the stack's
// limit.
inline constexpr int32_t kMaxCalcNesting = 200;

// The compiler state of one compilation.
struct TExpressionParser {
  TCalcResolver Resolver;
  int32_t TokenStart = 0;
  int32_t Pos = 0;
  int32_t EndPos = 0;
  int32_t TokenKind = -1;  // -1 end, 0 unknown byte, 1 operator, 2 number, 3 name
  TByteString Text;
  TCalcCmdList Commands;
  int32_t ErrorCode = 0;
  String ErrorText;
  int32_t Depth = 0;

  // Compiles Text[Start, Start + Count) (clamped); False with ErrorCode,
  // ErrorText and TokenStart set, and an empty list, on failure.
  bool Compile(int32_t Start, int32_t Count, const TCalcResolver& AResolver);
  bool NextToken();
  bool CompileNumber();
  bool CompileIdentifier();
  bool CompileExpression();
  bool CompileTerm();
  bool CompileFactor();
  bool EmitOperator(uint8_t Op);
  // The instruction count of the operand that ends at Index.
  int32_t OperandLength(int32_t Index) const;
  void EmitMulConst(double C);
  void EmitAddConst(double C);

  bool SetError(int32_t Code, const String& Details);
  bool IsOperator(uint8_t C) const;
  bool AcceptOperator(uint8_t C);
  uint8_t TokenChar() const;
};

// The registry. Registration and the one-time filling run under the
// registry's lock; a function is linked at the head of its chain and the
// head published with a compare-and-exchange, so lookups take no lock.
// The registry keeps the creator's reference.
void RegisterCalcFunc(Ref<TMathFunc> Func);
// The first function of that name ignoring case, with a reference for the
// caller; nil when none.
Ref<TCalcFunc> FindCalcFunc(const String& Name);
Ref<TCalcFunc> FindCalcFuncText(const TByteString& Text, int32_t Start, int32_t Length);

namespace calc_internal {
// Adds under the lock without asking for the built-in set (kvCalcUtils).
void AddToRegistry(Ref<TMathFunc> Func);
// The registry's lock, made on first use.
TSysLock& RegistryLock();
}  // namespace calc_internal
