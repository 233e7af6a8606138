/*
 * Checks the QSplineGraph function through compiled formulas and the TCubicBezier class beneath it
 * directly. Prepare cuts a curve into straight pieces, FindPiece picks the one for an x starting
 * from a remembered Cursor, and LinearValue reads y from it. The tests compare this with the
 * general five-argument form and try extreme, vertical and empty curves.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "show/calc/kvCalcSplines.h"
#include "tests/show/CalcTestUtils.h"

namespace {

// Compiles Formula and evaluates it at x.
struct TFormula {
  // Kept beside the parser because the compiled calls read X and Y from it at evaluation, which
  // lets At change them without compiling again.
  TTestResolver R;
  TExpressionParser P;
  explicit TFormula(const char* Text) {
    P.Text = CalcText(Text);
    P.Compile(0, 2147483647, R.Method());
  }
  // After a failed compile the list is empty and the count check fails, so tests look at ErrorCode
  // or the listing first.
  double At(double X, double Y = 0) {
    R.X = X;
    R.Y = Y;
    TCalcStack s;
    P.Commands.Evaluate(s);
    EXPECT_EQ(1, s.Count);
    return s.Top;
  }
};

TEST(Spline, DiagonalAndEaseCurve) {
  TFormula diag("QSplineGraph(x, 0.25, 0.25, 0.75, 0.75)");
  ASSERT_EQ(0, diag.P.ErrorCode);
  EXPECT_NEAR(0.3, diag.At(0.3), 0.001);

  TFormula ease("QSplineGraph(x, 0.42, 0, 0.58, 1)");
  ASSERT_EQ("call x; call(1) QSplineGraph-opt(0.42:0;0.58:1)", CalcListing(ease.P.Commands));
  EXPECT_NEAR(0, ease.At(0), 1e-6);
  // The control points mirror each other about the middle: at t = 0.5, x is 0.375 * (0.42 + 0.58)
  // + 0.125 = 0.5, and y is 0.375 * (0 + 1) + 0.125 = 0.5.
  EXPECT_NEAR(0.5, ease.At(0.5), 1e-6);
  EXPECT_NEAR(1, ease.At(1), 1e-6);
  for (double x = 0.05; x < 0.5; x += 0.05) EXPECT_LT(ease.At(x), x) << x;
  // Outside [0, 1] the end pieces' lines continue.
  const double below = ease.At(-0.1);
  const double above = ease.At(1.1);
  EXPECT_LT(below, 0);
  EXPECT_GT(above, 1);
  // On a straight line through x = 0, doubling the distance doubles the change: f(-0.1) = 2 *
  // f(-0.05) - f(0).
  EXPECT_NEAR(below, ease.At(-0.05) * 2 - ease.At(0), 1e-6);
}

TEST(Spline, SpecialisedAndGeneralAgree) {
  // y of the control points is a variable, so this one runs the search.
  TFormula general("QSplineGraph(x, 0.42, y, 0.58, 1)");
  TFormula special("QSplineGraph(x, 0.42, 0, 0.58, 1)");
  ASSERT_EQ("call x; load 0.42; call y; load 0.58; load 1; call(5) QSplineGraph", CalcListing(general.P.Commands));
  // Moving both ways exercises the cursor forwards and backwards.
  for (double x = -0.2; x <= 1.2; x += 0.01) EXPECT_NEAR(general.At(x, 0), special.At(x), 0.002) << x;
  for (double x = 1.2; x >= -0.2; x -= 0.037) EXPECT_NEAR(general.At(x, 0), special.At(x), 0.002) << x;
  // All five constant: folded whole.
  TFormula folded("QSplineGraph(0.5, 0.42, 0, 0.58, 1)");
  ASSERT_EQ(1, folded.P.Commands.Count);
  // The x passed here has no effect, as the single command left is a constant.
  EXPECT_NEAR(0.5, folded.At(0), 1e-6);
}

TEST(Spline, ExtremeAndVerticalCurvesStayBounded) {
  // Control values far outside [0, 1]: the halving stops at its limit.
  Ref<TCubicBezier> wild = New<TCubicBezier>();
  wild->P1 = {1e4f, -1e4f};
  wild->P2 = {-1e4f, 1e4f};
  wild->P3 = {1, 1};
  wild->Prepare(0, 1, kSplineGraphEps);
  // One halving at most doubles the number of pieces, so n levels give no more than 2 to the power
  // n.
  EXPECT_LE(wild->Pieces.size(), size_t(1) << kMaxCurveHalvings);
  EXPECT_GT(wild->Pieces.size(), 0u);
  for (double x : {-5000.0, 0.0, 0.5, 3000.0}) {
    EXPECT_TRUE(std::isfinite(wild->LinearValue(x)));
    EXPECT_TRUE(std::isfinite(wild->ValueAt(0, 1, x, kSplineGraphEps)));
  }
  // A vertical curve: its pieces have slope 0 and give their first y.
  Ref<TCubicBezier> vertical = New<TCubicBezier>();
  vertical->P1 = {0, 0.3f};
  vertical->P2 = {0, 0.6f};
  vertical->P3 = {0, 1};
  vertical->Prepare(0, 1, kSplineGraphEps);
  ASSERT_FALSE(vertical->Pieces.empty());
  for (const Ref<TKusochek>& k : vertical->Pieces) EXPECT_EQ(0, k->Slope);
  EXPECT_EQ(vertical->FindPiece(0.5)->Y1, vertical->LinearValue(0.5));
  for (double x : {-1.0, 0.0, 0.5}) {
    const double v = vertical->ValueAt(0, 1, x, kSplineGraphEps);
    // The y values of the control points rise from 0.3 to 1, so a result outside 0 to 1 would not
    // lie on the curve.
    EXPECT_TRUE(v >= 0 && v <= 1) << x;
  }
  // No pieces: x itself.
  Ref<TCubicBezier> empty = New<TCubicBezier>();
  // Code that calls FindPiece directly must allow for null.
  EXPECT_EQ(nullptr, empty->FindPiece(0.5));
  EXPECT_EQ(0.25, empty->LinearValue(0.25));
}

TEST(Spline, CursorIsClampedAndFollowsX) {
  Ref<TCubicBezier> c = New<TCubicBezier>();
  c->P1 = {0.42f, 0};
  c->P2 = {0.58f, 1};
  c->P3 = {1, 1};
  c->Prepare(0, 1, kSplineGraphEps);
  ASSERT_GT(c->Pieces.size(), 2u);
  // A cursor beyond either end must be brought into range before it is used as an index.
  c->Cursor = 100000;
  TKusochek* last = c->FindPiece(2);
  EXPECT_EQ(c->Pieces.back().Get(), last);
  c->Cursor = -5;
  EXPECT_EQ(c->Pieces.front().Get(), c->FindPiece(-1));
  // The last search ended at the first piece, so the cursor has to move forward to reach the one
  // around 0.5.
  TKusochek* mid = c->FindPiece(0.5);
  EXPECT_LE(mid->X1, 0.5);
  EXPECT_GE(mid->X2, 0.5);
}

}  // namespace
