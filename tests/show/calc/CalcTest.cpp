/*
 * Checks the formula calculator from text to number. A formula is compiled with a resolver that
 * supplies its variables; the resulting command list is compared as a listing or evaluated on a
 * stack whose Top is the answer. The table tests make a fresh resolver and parser for each row, so
 * rows cannot affect one another. The other tests cover nesting, random numbers, and the stack,
 * command list and function registry on their own.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "foundation/runtime/kvRuntime.h"
#include "show/calc/kvCalcUtils.h"
#include "tests/show/CalcTestUtils.h"

namespace {

// The range is a zero-based start and a length; the largest int32 length takes the text to its
// end. The result is not checked here, so callers look at ErrorCode.
void CompileWith(TExpressionParser& P, TTestResolver& R, const char* Text) {
  P.Text = CalcText(Text);
  P.Compile(0, 2147483647, R.Method());
}

struct TListingCase {
  const char* Formula;
  const char* Listing;
};

// The listings pin down the folding rules. Constants merge, so x * 2 * 3 becomes one mulc 6. In
// csub and cdiv the constant is the left operand: with x = 2, "addc 1; csub 2" gives 3 and then 2
// - 3 = -1. Rnd has no arguments but stays a call, since folding it would freeze one draw.
TEST(Calc, FormulaCompilesToListing) {
  const TListingCase cases[] = {
      {"2 * 3 + 1", "load 7"},
      {"x * 2 * 3", "call x; mulc 6"},
      {"x * 1", "call x"},
      {"x + 0", "call x"},
      {"x * -1", "call x; neg"},
      {"-x", "call x; neg"},
      {"0 - x", "call x; csub 0"},
      {"1 - x", "call x; csub 1"},
      {"2 / x", "call x; cdiv 2"},
      {"x / 4", "call x; mulc 0.25"},
      {"x - 3", "call x; addc -3"},
      {"(x + 1) + 2", "call x; addc 3"},
      {"2 - (x + 1)", "call x; addc 1; csub 2"},
      {"- - x", "call x"},
      {"- + - 2", "load 2"},
      {"-2 * x", "call x; mulc -2"},
      {"Pi", "load 3.141592653589793"},
      {"SIN(0)", "load 0"},
      {"sin(0)", "load 0"},
      {"Power(x, 2)", "call x; call(1) Sqr"},
      {"Pow(x, 2.0000001)", "call x; call(1) Sqr"},
      {"Power(x, 3)", "call x; load 3; call(2) Power"},
      {"Rnd", "call Rnd"},
      {"Rnd + 0", "call Rnd"},
      {"Sqrt(2)", "load 1.4142135623730951"},
      {"Power(2, 10)", "load 1024"},
      {"x * y + 2 * x", "call x; call y; mul; call x; mulc 2; add"},
      {"-(x - 3)", "call x; addc -3; neg"},
      {"-x + 5", "call x; csub 5"},
      {"2 * (x / 3)", "call x; mulc 0.6666666666666666"},
      {"6 / (2 / x)", "call x; cdiv 2; cdiv 6"},
      {"Lerp(x, 1, 2)", "call x; load 1; load 2; call(3) Lerp"},
      {"QSplineGraph(x, 0.42, 0, 0.58, 1)", "call x; call(1) QSplineGraph-opt(0.42:0;0.58:1)"},
  };
  for (const TListingCase& c : cases) {
    TTestResolver r;
    TExpressionParser p;
    CompileWith(p, r, c.Formula);
    EXPECT_EQ(0, p.ErrorCode) << c.Formula;
    EXPECT_EQ(c.Listing, CalcListing(p.Commands)) << c.Formula;
  }
}

// Code 1 is a syntax error whose Text names what was expected, 2 a malformed number, 3 a division
// by zero, 4 an unknown name and 5 a failing function, named in Text. TokenStart counts from 0 and
// may equal the text's length: "(1 + 2" fails at 6.
struct TErrorCase {
  const char* Formula;
  int32_t Code;
  const char16_t* Text;
  int32_t TokenStart;  // -1: not checked
};

TEST(Calc, BadFormulaGivesErrorAndEmptyList) {
  const TErrorCase cases[] = {
      {"x / 0", 3, u"", -1},
      {"1 / 0", 3, u"", -1},
      {"x / (1 - 1)", 3, u"", -1},
      {"1e", 2, u"", -1},
      {"2.5E+", 2, u"", -1},
      {".5", 1, u"Expression", 0},
      {"Pi()", 1, u"Operator", 2},
      {"1 2", 1, u"Operator", 2},
      {"2^3", 1, u"Operator", 1},
      {"Sin 1", 1, u"(", 4},
      {"(1 + 2", 1, u"Operator or \")\"", 6},
      {"", 1, u"Expression", 0},
      {"   ", 1, u"Expression", 3},
      {"1 +", 1, u"Expression", 3},
      {"Hypot(1)", 1, u",", 7},
      {"Sin(1, 2)", 1, u")", 5},
      {"foo + 1", 4, u"", 0},
      {"2 * bar", 4, u"", 4},
      {"boom(1)", 5, u"boom", 0},
      {"1 + boom(2 * 3)", 5, u"boom", 4},
  };
  for (const TErrorCase& c : cases) {
    TTestResolver r;
    TExpressionParser p;
    CompileWith(p, r, c.Formula);
    EXPECT_EQ(c.Code, p.ErrorCode) << c.Formula;
    EXPECT_EQ(String(c.Text), p.ErrorText) << c.Formula;
    if (c.TokenStart >= 0) {
      EXPECT_EQ(c.TokenStart, p.TokenStart) << c.Formula;
    }
    EXPECT_EQ(0, p.Commands.Count) << c.Formula;
    TCalcStack s;
    // An empty list still evaluates successfully but pushes nothing, so the return value alone
    // does not show that there is a result.
    EXPECT_TRUE(p.Commands.Evaluate(s));
    EXPECT_EQ(0, s.Count) << c.Formula;
  }
  EXPECT_EQ(u"Division by Zerro", CalcErrorName(3));
  EXPECT_EQ(u"Unknown Function or Variable", CalcErrorName(4));
}

TEST(Calc, CompileRangeAndNesting) {
  TTestResolver r;
  TExpressionParser p;
  p.Text = CalcText("junk 2 * 3 junk");
  // Offset 5 is the "2" and the five characters from there are "2 * 3", so neither "junk" reaches
  // the parser.
  ASSERT_TRUE(p.Compile(5, 5, r.Method()));
  EXPECT_EQ("load 6", CalcListing(p.Commands));
  // Deep nesting ends in an error, not in the stack's limit.
  std::string deep(100000, '(');
  deep += "1";
  p.Text = TByteString(deep);
  EXPECT_FALSE(p.Compile(0, 2147483647, r.Method()));
  EXPECT_EQ(1, p.ErrorCode);
  // Nesting within the limit compiles.
  std::string fine = std::string(100, '(') + "x" + std::string(100, ')');
  p.Text = TByteString(fine);
  // The same parser has just failed; a new Compile must start clean, with neither the old error
  // nor old commands left over.
  EXPECT_TRUE(p.Compile(0, 2147483647, r.Method()));
  EXPECT_EQ("call x", CalcListing(p.Commands));
  // Many signs are a loop, not a recursion.
  std::string signs(100000, '-');
  signs += "x";
  p.Text = TByteString(signs);
  EXPECT_TRUE(p.Compile(0, 2147483647, r.Method()));
  // 100000 is even, so the signs cancel in pairs and no neg remains.
  EXPECT_EQ("call x", CalcListing(p.Commands));
}

struct TValueCase {
  const char* Formula;
  double Value;
};

// x is 2 throughout. Round takes ties to the even neighbour (2.5 to 2, 3.5 to 4), Lerp does not
// clamp its factor (10 + 2 * 10 = 30), and results too large for an integer stop at its limit: 64
// bits for Round and Trunc, 32 for Ceil.
TEST(Calc, FormulaValues) {
  const double pi = std::numbers::pi;
  const TValueCase cases[] = {
      {"Power(2, 10)", 1024},  {"Power(0, 3)", 0},         {"Power(5, 0)", 1},       {"Power(2, -2)", 0.25},
      {"Power(x, 10)", 1024},  {"Power(4, 0.5)", 2},       {"Round(2.5)", 2},        {"Round(3.5)", 4},
      {"Round(-2.5)", -2},     {"Trunc(-1.7)", -1},        {"Ceil(-0.5)", 0},        {"Ceil(1.0000001)", 2},
      {"Frac(-1.25)", -0.25},  {"Abs(-0)", 0},             {"Lerp(10, 20, 0.25)", 12.5},
      {"Lerp(10, 20, 2)", 30}, {"ArcTan2(1, 0)", pi / 2},  {"ArcTan2(0, -1)", pi},   {"ArcTan2(0, 0)", 0},
      {"1.5e3", 1500},         {"x * x - 1", 3},           {"10 / x / x", 2.5},      {"Sqr(x) + x", 6},
      {"Hypot(3, 4)", 5},      {"Round(1e300)", 9223372036854775807.0},             {"Ceil(1e20)", 2147483647},
      {"Trunc(-1e300)", -9223372036854775808.0},
  };
  for (const TValueCase& c : cases) {
    TTestResolver r;
    r.X = 2;
    TExpressionParser p;
    CompileWith(p, r, c.Formula);
    ASSERT_EQ(0, p.ErrorCode) << c.Formula;
    TCalcStack s;
    p.Commands.Evaluate(s);
    ASSERT_EQ(1, s.Count) << c.Formula;
    EXPECT_DOUBLE_EQ(c.Value, s.Top) << c.Formula;
    // The comparison above treats -0 and 0 as equal, so the sign bit is tested separately;
    // Ceil(-0.5) is a row that could yield -0.
    EXPECT_FALSE(std::signbit(s.Top) && c.Value == 0) << c.Formula;
  }
  EXPECT_EQ(0, CalcRound(std::nan("")));
  EXPECT_EQ(0, CalcCeil(std::nan("")));
}

TEST(Calc, RndDrawsFromTheRuntimeGenerator) {
  TTestResolver r;
  TExpressionParser p;
  CompileWith(p, r, "Rnd * 10");
  ASSERT_EQ("call Rnd; mulc 10", CalcListing(p.Commands));
  rtl::test::SetRandSeed(7);
  TCalcStack s;
  p.Commands.Evaluate(s);
  const double first = s.Top;
  // Seeding again replays the draw that the formula consumed, so the expected value can be
  // computed from the same random number.
  rtl::test::SetRandSeed(7);
  const double expected = Random(2147483647) * (1.0 / 2147483646.0) * 10;
  EXPECT_DOUBLE_EQ(expected, first);
  for (int i = 0; i < 100; ++i) {
    s.Clear();
    p.Commands.Evaluate(s);
    EXPECT_GE(s.Top, 0);
    // The upper bound is inclusive: a draw of 2147483646 scales to 1, and so to 10.
    EXPECT_LE(s.Top, 10);
  }
}

TEST(Calc, StackKeepsTopOutsideTheArray) {
  TCalcStack s;
  s.Push(1);
  EXPECT_TRUE(s.Items.empty());
  for (int i = 2; i <= 10; ++i) s.Push(i);
  EXPECT_EQ(10, s.Count);
  // Only the nine values below the top are in the array; its size is capacity, so Count has to be
  // used for the depth.
  EXPECT_EQ(16u, s.Items.size());
  // A point was pushed X first, so Y comes off the top.
  TFloatPoint p = s.PopPoint();
  EXPECT_EQ(9.0f, p.X);
  EXPECT_EQ(10.0f, p.Y);
  EXPECT_EQ(8, s.Top);
  while (s.Count > 1) s.Pop();
  EXPECT_EQ(1, s.Pop());
  EXPECT_EQ(0, s.Count);
  // Top therefore cannot tell whether the stack is empty; only Count can.
  EXPECT_EQ(1, s.Top);  // the last value stays
  EXPECT_THROW(s.PopPoint(), std::exception);
}

TEST(Calc, ListGrowsAndReleasesFunctions) {
  TCalcCmdList l;
  Ref<TCalcFunc> f = FindCalcFunc(u"sqr");
  ASSERT_TRUE(f);
  // The count is taken while f holds its own reference, so the later checks see just what the list
  // adds or releases.
  const int32_t refs = f->RefCount();
  for (int i = 0; i < 17; ++i) l.Add(cop_Load, i);
  EXPECT_EQ(32u, l.Cmds.size());
  l.AddCall(f);
  EXPECT_EQ(refs + 1, f->RefCount());
  // The loads fill 0 to 16, so 17 is the call. Removing it must drop the reference and reset the
  // slot, not merely lower the count.
  l.Remove(17);
  EXPECT_EQ(refs, f->RefCount());
  EXPECT_EQ(cop_Load, l.Cmds[17].Op);
  l.AddCall(f);
  l.Clear();
  EXPECT_EQ(refs, f->RefCount());
  EXPECT_THROW(l.Remove(0), std::exception);
}

TEST(Calc, RegistryFindsIgnoringCaseAndTakesNewFunctions) {
  EXPECT_TRUE(FindCalcFunc(u"ARCTAN2"));
  EXPECT_FALSE(FindCalcFunc(u"ArcTan3"));
  EXPECT_EQ("Lerp", std::string(FindCalcFunc(u"lerp")->Name.View()));
  TByteString text = CalcText("1+cotan(2)");
  // Start 2 and length 5 pick "cotan" out of the text.
  Ref<TCalcFunc> f = FindCalcFuncText(text, 2, 5);
  ASSERT_TRUE(f);
  EXPECT_EQ("Cotan", std::string(f->Name.View()));
  // A length running past the end finds nothing.
  EXPECT_FALSE(FindCalcFuncText(text, 2, 100000));
  // Nothing here takes the constant out again, so later tests in the process can find it and the
  // name must stay unique.
  RegisterCalcFunc(New<TMathConst>(String(u"TestConst42"), 42.0));
  TTestResolver r;
  TExpressionParser p;
  CompileWith(p, r, "testconst42 + 1");
  EXPECT_EQ("load 43", CalcListing(p.Commands));
}

}  // namespace
