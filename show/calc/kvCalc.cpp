/*
 * Compiles arithmetic text into a list of stack instructions and evaluates that list. Compile
 * drives a recursive descent parser that emits operands before their operator and folds constants
 * as it goes, so the code after each operand is already simplified when the next operator looks at
 * it. Names are looked up through the caller's resolver first and then in a global registry of
 * functions. Evaluate runs the finished list on a TCalcStack and leaves the result in Top. Parse
 * errors are kept in the parser, and a failed Compile leaves no commands behind.
 */
#include "show/calc/kvCalc.h"

#include <charconv>
#include <cmath>

#include "foundation/ini/kvIni.h"
#include "foundation/runtime/kxExceptions.h"
#include "foundation/strings/kvByteString.h"
#include "foundation/strings/kvByteStringUtils.h"
#include "foundation/threads/SysLock.h"
#include "foundation/threads/kxThreads2.h"
#include "show/calc/kvCalcUtils.h"

// ---------------------------------------------------------------------------
// Opcodes

std::string CalcOpName(int32_t Op) {
  // Indexed by opcode, so the order must follow the cop_ values and there must be an entry for
  // each one below cop_Call.
  static const char* const kNames[] = {"load", "neg",  "add",  "sub",  "mul",
                                       "div",  "addc", "mulc", "csub", "cdiv"};
  if (Op >= 0 && Op < cop_Call) return kNames[Op];
  if (Op == cop_Call) return "call";
  // Calls carry their argument count in the opcode, as AddCall builds it: cop_Call + 2 prints as
  // "call(2)". The 64-bit subtraction cannot overflow, even for a very negative Op.
  return "call(" + std::to_string(int64_t(Op) - cop_Call) + ")";
}

bool CalcOpHasValue(int32_t Op) { return Op == cop_Load || (Op >= cop_AddC && Op <= cop_CDiv); }

namespace {

// How many complete operands an instruction takes from the code before it.
int32_t OperandsConsumed(const TCalcCmd& Cmd) {
  switch (Cmd.Op) {
    case cop_Load:
      return 0;
    case cop_Neg:
    case cop_AddC:
    case cop_MulC:
    case cop_CSub:
    case cop_CDiv:
      return 1;
    case cop_Add:
    case cop_Sub:
    case cop_Mul:
    case cop_Div:
      return 2;
    default:
      return Cmd.Func ? Cmd.Func->ArgCount : 0;
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// TCalcStack

void TCalcStack::Push(double X) {
  // Top holds the newest value and Items only those beneath it, so the first push needs no
  // storage. After pushing 1, 2 and 3, Items starts with 1, 2, Top is 3 and Count is 3.
  if (Count < 1) {
    Count = 1;
  } else {
    if (size_t(Count) > Items.size()) Items.resize(Items.empty() ? 8 : Items.size() * 2);
    Items[size_t(Count - 1)] = Top;
    ++Count;
  }
  Top = X;
}

// Refills Top from Items. When the last value is popped Top keeps it, and popping an empty stack
// returns whatever Top holds and leaves Count at 0.
double TCalcStack::Pop() {
  double r = Top;
  --Count;
  if (Count > 0)
    Top = Items[size_t(Count - 1)];
  else
    Count = 0;
  return r;
}

TFloatPoint TCalcStack::PopPoint() {
  KvAssertMsg(Count >= 2, "TCalcStack.PopPoint: fewer than two values");
  TFloatPoint p;
  // x is pushed before y, so y comes off first.
  p.Y = float(Pop());
  p.X = float(Pop());
  return p;
}

// ---------------------------------------------------------------------------
// TCalcFunc

TCalcFunc::TCalcFunc(const String& AName, int32_t AArgCount, bool AFoldable)
    : ArgCount(AArgCount), Foldable(AFoldable) {
  WideToByteString(Name, AName);
}

TCalcFunc::TCalcFunc(const TByteString& AName, int32_t AArgCount, bool AFoldable)
    : Name(AName), ArgCount(AArgCount), Foldable(AFoldable) {}

// By default there is no cheaper form. An override gets the constant trailing arguments on the
// stack and may answer true with a replacement that takes fewer arguments; CompileIdentifier then
// drops the constants it no longer needs.
bool TCalcFunc::Optimize(TCalcStack&, Ref<TCalcFunc>&) { return false; }

// ---------------------------------------------------------------------------
// TCalcCmdList

TCalcCmdList::TCalcCmdList(TCalcCmdList&& Other) noexcept
    : Cmds(std::move(Other.Cmds)), Count(std::exchange(Other.Count, 0)) {
  Other.Cmds.clear();
}

TCalcCmdList& TCalcCmdList::operator=(TCalcCmdList&& Other) noexcept {
  if (this != &Other) {
    Cmds = std::move(Other.Cmds);
    Other.Cmds.clear();
    Count = std::exchange(Other.Count, 0);
  }
  return *this;
}

void TCalcCmdList::Add(int32_t Op, double Value) {
  // Cmds.size() is the capacity and Count the number of commands in use; slots from Count on are
  // spare and get reused. Code that walks the list must therefore stop at Count.
  if (size_t(Count) >= Cmds.size()) {
    size_t cap = Cmds.empty() ? 16 : Cmds.size() * 2;
    KvAssertMsg(cap <= (size_t(1) << 28), "TCalcCmdList: the list cannot grow");
    Cmds.resize(cap);
  }
  TCalcCmd& c = Cmds[size_t(Count)];
  c.Op = Op;
  c.Value = Value;
  c.Func = nullptr;
  ++Count;
}

void TCalcCmdList::AddCall(Ref<TCalcFunc> Func) {
  int32_t args = Func ? Func->ArgCount : 0;
  Add(cop_Call + args, 0);
  // Set after Add, which clears Func in the slot it fills. The argument count was read earlier,
  // before the reference is moved away.
  Cmds[size_t(Count - 1)].Func = std::move(Func);
}

void TCalcCmdList::Remove(int32_t Index) {
  KvAssertMsg(Index >= 0 && Index < Count, "TCalcCmdList.Remove: index beyond the list");
  for (int32_t i = Index; i < Count - 1; ++i) Cmds[size_t(i)] = std::move(Cmds[size_t(i + 1)]);
  // The slot stays allocated as a spare, so its function reference is dropped here instead of
  // living on until the slot is reused.
  TCalcCmd& last = Cmds[size_t(Count - 1)];
  last.Op = cop_Load;
  last.Value = 0;
  last.Func = nullptr;
  --Count;
}

void TCalcCmdList::Clear() {
  Cmds.clear();
  Cmds.shrink_to_fit();
  Count = 0;
}

// Runs the commands in order, each taking its operands from the stack and leaving its result in
// Top. A list without storage returns at once and does not touch the stack.
bool TCalcCmdList::Evaluate(TCalcStack& Stack) const {
  if (Cmds.empty()) return true;
  if (Stack.Items.empty()) {
    Stack.Count = 0;
    Stack.Top = 0;
  } else if (Stack.Count == 0) {
    Stack.Top = 0;
  }
  for (int32_t i = 0; i < Count; ++i) {
    const TCalcCmd& c = Cmds[size_t(i)];
    switch (c.Op) {
      case cop_Load:
        Stack.Push(c.Value);
        break;
      case cop_Neg:
        Stack.Top = -Stack.Top;
        break;
      case cop_Add: {
        double b = Stack.Pop();
        Stack.Top += b;
        break;
      }
      case cop_Sub: {
        // The right operand was pushed last and is popped first: for 7 - 2, b is 2 and Top goes
        // from 7 to 5. Division depends on the same order.
        double b = Stack.Pop();
        Stack.Top -= b;
        break;
      }
      case cop_Mul: {
        double b = Stack.Pop();
        Stack.Top *= b;
        break;
      }
      case cop_Div: {
        double b = Stack.Pop();
        Stack.Top /= b;
        break;
      }
      // The four constant forms work on Top in place, so the number of values on the stack does
      // not change.
      case cop_AddC:
        Stack.Top += c.Value;
        break;
      case cop_MulC:
        Stack.Top *= c.Value;
        break;
      case cop_CSub:
        Stack.Top = c.Value - Stack.Top;
        break;
      case cop_CDiv:
        Stack.Top = c.Value / Stack.Top;
        break;
      default:
        if (c.Func) c.Func->Evaluate(Stack);
        break;
    }
  }
  return true;
}

// ---------------------------------------------------------------------------
// TExpressionParser

String CalcErrorName(int32_t Code) {
  switch (Code) {
    case cerr_None:
      return u"No Error";
    case cerr_Expected:
      return u"Expected";
    case cerr_NumberFormat:
      return u"Invalid Number Format";
    case cerr_DivByZero:
      return u"Division by Zerro";
    case cerr_Unknown:
      return u"Unknown Function or Variable";
    case cerr_CallError:
      return u"Function Call Error";
    default:
      return u"";
  }
}

bool TExpressionParser::SetError(int32_t Code, const String& Details) {
  // Only the first error is kept, because later ones tend to follow from it. The result is False
  // throughout, so a parsing method can report and fail in one return statement.
  if (ErrorCode == 0) {
    ErrorCode = Code;
    ErrorText = Details;
  }
  return false;
}

uint8_t TExpressionParser::TokenChar() const {
  return TokenStart < int32_t(Text.Length()) ? Text[size_t(TokenStart)] : 0;
}

bool TExpressionParser::IsOperator(uint8_t C) const { return TokenKind == 1 && TokenChar() == C; }

bool TExpressionParser::AcceptOperator(uint8_t C) { return IsOperator(C) && NextToken(); }

bool TExpressionParser::Compile(int32_t Start, int32_t Count, const TCalcResolver& AResolver) {
  Commands.Clear();
  Resolver = AResolver;
  const int32_t len = int32_t(Text.Length());
  TokenStart = Start < 1 ? 0 : std::min(Start, len);
  // Added in 64 bits so that a huge Count, passed to mean the rest of the text, cannot overflow
  // before it is cut to the length.
  EndPos = int32_t(std::min<int64_t>(int64_t(TokenStart) + std::max(Count, 0), len));
  Pos = TokenStart;
  ErrorCode = 0;
  ErrorText.clear();
  // CompileExpression lowers Depth only on success, so a failed run leaves it raised and each run
  // has to start from 0.
  Depth = 0;
  TokenKind = -1;
  bool ok = NextToken() && CompileExpression();
  // The expression ended but the text did not: "2 3" stops at the 3.
  if (ok && TokenKind != -1) ok = SetError(cerr_Expected, u"Operator");
  if (!ok || ErrorCode != 0) {
    Commands.Clear();
    return false;
  }
  return true;
}

// Sets TokenKind to -1 at the end, 0 for an unknown byte, 1 for an operator, parenthesis or comma,
// 2 for a number and 3 for a name. The token spans TokenStart to Pos, so both must be used before
// the next call. Once an error is set it refuses to go on, which stops the whole parse.
bool TExpressionParser::NextToken() {
  if (ErrorCode != 0) return false;
  const uint8_t* s = Text.Data();
  while (Pos < EndPos && s[Pos] <= 32) ++Pos;
  TokenStart = Pos;
  if (Pos >= EndPos) {
    TokenKind = -1;
    return true;
  }
  uint8_t c = s[Pos];
  auto isDigit = [&](int32_t p) { return p < EndPos && s[p] >= '0' && s[p] <= '9'; };
  switch (c) {
    case '(':
    case ')':
    case '*':
    case '+':
    case ',':
    case '-':
    case '/':
      TokenKind = 1;
      ++Pos;
      return true;
    default:
      break;
  }
  if (c >= '0' && c <= '9') {
    TokenKind = 2;
    while (isDigit(Pos)) ++Pos;
    if (Pos < EndPos && s[Pos] == '.') {
      ++Pos;
      while (isDigit(Pos)) ++Pos;
    }
    if (Pos < EndPos && (s[Pos] == 'E' || s[Pos] == 'e')) {
      ++Pos;
      if (Pos < EndPos && (s[Pos] == '+' || s[Pos] == '-')) ++Pos;
      // An exponent needs a digit, so "2e" and "2e+" are number errors and not the number 2
      // followed by a name.
      if (!isDigit(Pos)) return SetError(cerr_NumberFormat, u"");
      while (isDigit(Pos)) ++Pos;
    }
    return true;
  }
  auto isAlpha = [](uint8_t b) { return (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || b == '_'; };
  if (isAlpha(c)) {
    TokenKind = 3;
    ++Pos;
    while (Pos < EndPos && (isAlpha(s[Pos]) || (s[Pos] >= '0' && s[Pos] <= '9') || s[Pos] == '.')) ++Pos;
    return true;
  }
  TokenKind = 0;
  ++Pos;
  return true;
}

bool TExpressionParser::CompileExpression() {
  // Parentheses and function arguments come back here recursively; the limit keeps deeply nested
  // text from exhausting the call stack.
  if (++Depth > kMaxCalcNesting) return SetError(cerr_Expected, u"Expression");
  if (!CompileTerm()) return false;
  while (IsOperator('+') || IsOperator('-')) {
    uint8_t op = TokenChar();
    // The operator is emitted as soon as its right operand is complete, which makes equal
    // operators group from the left: 8 - 3 - 2 is (8 - 3) - 2 = 3. CompileTerm does the same one
    // level down, so products bind tighter than sums.
    if (!NextToken() || !CompileTerm() || !EmitOperator(op)) return false;
  }
  --Depth;
  return true;
}

bool TExpressionParser::CompileTerm() {
  if (!CompileFactor()) return false;
  while (IsOperator('*') || IsOperator('/')) {
    uint8_t op = TokenChar();
    if (!NextToken() || !CompileFactor() || !EmitOperator(op)) return false;
  }
  return true;
}

bool TExpressionParser::CompileFactor() {
  bool negate = false;
  while (IsOperator('+') || IsOperator('-')) {
    // Signs are gathered in a loop without recursion, and each pair of minus signs cancels: "--5"
    // stays 5.
    if (TokenChar() == '-') negate = !negate;
    if (!NextToken()) return false;
  }
  if (IsOperator('(')) {
    if (!NextToken() || !CompileExpression()) return false;
    if (!IsOperator(')')) return SetError(cerr_Expected, u"Operator or \")\"");
    if (!NextToken()) return false;
  } else if (TokenKind == 2) {
    if (!CompileNumber()) return false;
  } else if (TokenKind == 3) {
    if (!CompileIdentifier()) return false;
  } else {
    return SetError(cerr_Expected, u"Expression");
  }
  if (negate) {
    // The factor just compiled has left at least one command. If its last command is a load, the
    // whole factor is that one constant and can be negated in place; otherwise a negation is
    // appended.
    TCalcCmd& last = Commands.Cmds[size_t(Commands.Count - 1)];
    if (last.Op == cop_Load)
      last.Value = -last.Value;
    else
      Commands.Add(cop_Neg, 0);
  }
  return true;
}

bool TExpressionParser::CompileNumber() {
  const char* first = reinterpret_cast<const char*>(Text.Data()) + TokenStart;
  const char* last = reinterpret_cast<const char*>(Text.Data()) + Pos;
  double v = 0;
  auto [ptr, ec] = std::from_chars(first, last, v, std::chars_format::general);
  // The whole token must be consumed. A value out of range for a double, such as 1e999, also ends
  // here as a format error.
  if (ec != std::errc() || ptr != last) return SetError(cerr_NumberFormat, u"");
  Commands.Add(cop_Load, v);
  return NextToken();
}

bool TExpressionParser::CompileIdentifier() {
  const int32_t nameStart = TokenStart;
  const int32_t nameLen = Pos - TokenStart;
  Ref<TCalcFunc> f;
  // The resolver is asked first, so its names hide registered functions of the same name.
  if (Resolver) f = Resolver(Text, nameStart, nameLen);
  if (!f) f = FindCalcFuncText(Text, nameStart, nameLen);
  if (!f) return SetError(cerr_Unknown, u"");
  if (!NextToken()) return false;
  // Functions without arguments are written without parentheses; "(" after such a name is left
  // over and fails as a missing operator.
  if (f->ArgCount >= 1) {
    if (!IsOperator('(')) return SetError(cerr_Expected, u"(");
    if (!NextToken() || !CompileExpression()) return false;
    for (int32_t i = 1; i < f->ArgCount; ++i) {
      if (!IsOperator(',')) return SetError(cerr_Expected, u",");
      if (!NextToken() || !CompileExpression()) return false;
    }
    if (!IsOperator(')')) return SetError(cerr_Expected, u")");
    if (!NextToken()) return false;
  }
  // A function that is not foldable may give another result on each evaluation, so it stays a call
  // even when its arguments are constant.
  if (!f->Foldable) {
    Commands.AddCall(std::move(f));
    return true;
  }
  // Counts the constant arguments from the right. A load is a complete argument by itself, so n
  // trailing loads are exactly the last n arguments: f(x, 2, 3) gives 2, while f(2, x) gives 0 for
  // a variable x.
  int32_t n = 0;
  while (n < f->ArgCount && n < Commands.Count && Commands.Cmds[size_t(Commands.Count - 1 - n)].Op == cop_Load) ++n;
  TCalcStack consts;
  // Pushed from left to right, so the last argument ends up in Top, just as at run time.
  for (int32_t i = Commands.Count - n; i < Commands.Count; ++i) consts.Push(Commands.Cmds[size_t(i)].Value);
  if (n == f->ArgCount) {
    double result = 0;
    try {
      f->Evaluate(consts);
      result = consts.Top;
    } catch (...) {
      // Moves the token back to the name, so the error position points at the function and not
      // behind its closing parenthesis.
      TokenStart = nameStart;
      return SetError(cerr_CallError, Utf8ToWideReplacing(Text.Bytes().subspan(size_t(nameStart), size_t(nameLen))));
    }
    for (int32_t i = 0; i < n; ++i) Commands.Remove(Commands.Count - 1);
    Commands.Add(cop_Load, result);
    return true;
  }
  if (n > 0) {
    Ref<TCalcFunc> repl;
    if (f->Optimize(consts, repl) && repl) {
      KvAssertMsg(repl->ArgCount < f->ArgCount, "TCalcFunc.Optimize: the replacement takes as many arguments");
      // Only the last n arguments are single loads, so the replacement may save at most n
      // arguments; more would cut into the code of the others. If f(x, 2) is replaced by a
      // function of one argument, the load of 2 goes and the code for x stays.
      for (int32_t i = 0; i < f->ArgCount - repl->ArgCount; ++i) Commands.Remove(Commands.Count - 1);
      Commands.AddCall(std::move(repl));
      return true;
    }
  }
  Commands.AddCall(std::move(f));
  return true;
}

// Returns how many commands form the operand ending at Index. For 2 + x * y the list is load 2, x,
// y, mul: from index 3 the count owed goes 1, 2, 1, 0, so the length is 3 and the left operand
// ends at index 0.
int32_t TExpressionParser::OperandLength(int32_t Index) const {
  // Walks right to left, counting the operands still owed.
  int32_t i = Index;
  int32_t owed = 1;
  while (owed > 0 && i >= 0) {
    owed += OperandsConsumed(Commands.Cmds[size_t(i)]) - 1;
    --i;
  }
  return Index - i;
}

bool TExpressionParser::EmitOperator(uint8_t Op) {
  TCalcCmdList& cl = Commands;
  const int32_t last = cl.Count - 1;
  if (last < 1) return SetError(cerr_Unknown, u"");
  const bool R = cl.Cmds[size_t(last)].Op == cop_Load;
  const double r = cl.Cmds[size_t(last)].Value;
  // The right operand is last in the list and the left one ends just before it. A load at that
  // place means the left operand is a single constant.
  const int32_t leftEnd = last - OperandLength(last);
  const bool L = leftEnd >= 0 && cl.Cmds[size_t(leftEnd)].Op == cop_Load;
  const double l = L ? cl.Cmds[size_t(leftEnd)].Value : 0;
  auto both = [&](double v) {
    // The higher index goes first; removing leftEnd first would shift the other command down.
    cl.Remove(last);
    cl.Remove(leftEnd);
    cl.Add(cop_Load, v);
  };
  switch (Op) {
    case '+':
      if (R && L) {
        both(r + l);
      } else if (R) {
        cl.Remove(last);
        EmitAddConst(r);
      } else if (L) {
        // The left constant sits beneath the right operand's code. That code only touches its own
        // values, so the load can be taken out and the constant applied afterwards: 2 + x * y
        // becomes x, y, mul, addc 2.
        cl.Remove(leftEnd);
        EmitAddConst(l);
      } else {
        cl.Add(cop_Add, 0);
      }
      return true;
    case '-':
      if (R && L) {
        both(l - r);
      } else if (R) {
        cl.Remove(last);
        EmitAddConst(-r);
      } else if (L) {
        cl.Remove(leftEnd);
        // Subtraction does not commute, so a constant on the left needs its own opcode, which
        // computes l - Top.
        cl.Add(cop_CSub, l);
      } else {
        cl.Add(cop_Sub, 0);
      }
      return true;
    case '*':
      if (R && L) {
        both(r * l);
      } else if (R) {
        cl.Remove(last);
        EmitMulConst(r);
      } else if (L) {
        cl.Remove(leftEnd);
        EmitMulConst(l);
      } else {
        cl.Add(cop_Mul, 0);
      }
      return true;
    case '/':
      // Tested before any folding, so it also catches divisors that become zero while compiling,
      // as in x / (2 - 2).
      if (R && r == 0) return SetError(cerr_DivByZero, u"");
      if (R && L) {
        both(l / r);
      } else if (R) {
        cl.Remove(last);
        // Division by a constant becomes multiplication by its reciprocal, which EmitMulConst can
        // merge with a neighbouring factor: x * 4 / 4 gives 4 * 0.25 = 1 and no command remains.
        EmitMulConst(1 / r);
      } else if (L) {
        cl.Remove(leftEnd);
        cl.Add(cop_CDiv, l);
      } else {
        cl.Add(cop_Div, 0);
      }
      return true;
    default:
      return SetError(cerr_Unknown, u"");
  }
}

// Multiplies the operand at the end of the list by C, merging with its last command where
// possible. (c / x) * C becomes (c * C) / x, and -x * C becomes x * -C. The operand's code must be
// last, so EmitOperator removes the constant's load beforehand.
void TExpressionParser::EmitMulConst(double C) {
  TCalcCmdList& cl = Commands;
  int32_t op = cop_MulC;
  double v = C;
  if (cl.Count > 0) {
    const TCalcCmd& last = cl.Cmds[size_t(cl.Count - 1)];
    if (last.Op == cop_MulC || last.Op == cop_CDiv) {
      op = last.Op;
      v = C * last.Value;
      cl.Remove(cl.Count - 1);
    } else if (last.Op == cop_Neg) {
      v = -C;
      cl.Remove(cl.Count - 1);
    }
  }
  // A factor within 1e-8 of 1 is dropped and one that close to -1 becomes a negation. This holds
  // only for a product; a merged cop_CDiv must be kept, since 1 / x is not x.
  if (op == cop_MulC) {
    if (std::fabs(v - 1) < 1e-8) return;
    if (std::fabs(v + 1) < 1e-8) {
      cl.Add(cop_Neg, 0);
      return;
    }
  }
  cl.Add(op, v);
}

// Adds C to the operand at the end of the list in the same way. (c - x) + C becomes (c + C) - x,
// and -x + C becomes C - x.
void TExpressionParser::EmitAddConst(double C) {
  TCalcCmdList& cl = Commands;
  int32_t op = cop_AddC;
  double v = C;
  if (cl.Count > 0) {
    const TCalcCmd& last = cl.Cmds[size_t(cl.Count - 1)];
    if (last.Op == cop_AddC || last.Op == cop_CSub) {
      op = last.Op;
      v = C + last.Value;
      cl.Remove(cl.Count - 1);
    } else if (last.Op == cop_Neg) {
      op = cop_CSub;
      cl.Remove(cl.Count - 1);
    }
  }
  if (std::fabs(v) < 1e-8) {
    if (op == cop_AddC) return;
    // Here the command is 0 - x, whose subtraction still matters, so a negation takes its place.
    cl.Add(cop_Neg, 0);
    return;
  }
  cl.Add(op, v);
}

// ---------------------------------------------------------------------------
// The registry

TSysLock& calc_internal::RegistryLock() {
  // Created on first use and never deleted, so it can be taken during static initialization as
  // well as at program exit.
  static TSysLock* lock = [] {
    auto* l = new TSysLock;
    SysLockInit(*l);
    return l;
  }();
  return *lock;
}

namespace {

constexpr int32_t kBuckets = 16;
// Heads of the chains linked through Next. Lookups walk them without the lock, which works because
// entries are only ever added in front.
std::atomic<TMathFunc*> Buckets[kBuckets] = {};
std::atomic<bool> BuiltinsRegistered{false};

void EnsureBuiltins() {
  if (!BuiltinsRegistered.load(std::memory_order_acquire)) {
    TScopedLock lock(calc_internal::RegistryLock());
    // Checked again under the lock, since another thread may have registered the functions in the
    // meantime. The flag is set only afterwards, so RegisterBuiltinCalcFuncs must not go through
    // RegisterCalcFunc or a lookup, which would enter here again.
    if (!BuiltinsRegistered.load(std::memory_order_relaxed)) {
      RegisterBuiltinCalcFuncs();
      BuiltinsRegistered.store(true, std::memory_order_release);
    }
  }
}

}  // namespace

namespace calc_internal {

void AddToRegistry(Ref<TMathFunc> Func) {
  if (!Func) return;
  // The registry takes over the caller's reference and keeps it, so the raw pointers in the chains
  // stay valid.
  TMathFunc* f = Func.Detach();
  std::atomic<TMathFunc*>& head = Buckets[ByteStrHashText(f->Name) % kBuckets];
  TMathFunc* old = head.load(std::memory_order_acquire);
  do {
    // Next is set before the exchange publishes f, so a reader that sees f can follow it. A failed
    // exchange puts the current head into old, and the link is set again.
    f->Next = old;
  } while (!head.compare_exchange_weak(old, f, std::memory_order_release, std::memory_order_acquire));
}

}  // namespace calc_internal

void RegisterCalcFunc(Ref<TMathFunc> Func) {
  // The built-in functions go in first. New entries are put in front of their chain, so a function
  // registered here is found before a built-in one of the same name.
  EnsureBuiltins();
  TScopedLock lock(calc_internal::RegistryLock());
  calc_internal::AddToRegistry(std::move(Func));
}

Ref<TCalcFunc> FindCalcFuncText(const TByteString& Text, int32_t Start, int32_t Length) {
  EnsureBuiltins();
  const int32_t len = int32_t(Text.Length());
  if (Start < 0 || Length <= 0 || Start > len) return nullptr;
  // The range is cut to the text, so hash and comparison stay inside it. The hash must agree with
  // the one AddToRegistry takes of the full name, or the search looks in the wrong bucket.
  Length = std::min(Length, len - Start);
  uint32_t h = ByteStrHashText(Text, Start, Length);
  for (TMathFunc* f = Buckets[h % kBuckets].load(std::memory_order_acquire); f; f = f->Next) {
    if (CompareUtf8Text(f->Name.Bytes(), Text.Bytes(), 0, int32_t(f->Name.Length()), Start, Start + Length) == 0)
      return Ref<TCalcFunc>(f);
  }
  return nullptr;
}

Ref<TCalcFunc> FindCalcFunc(const String& Name) {
  TByteString b;
  WideToByteString(b, Name);
  return FindCalcFuncText(b, 0, int32_t(b.Length()));
}
