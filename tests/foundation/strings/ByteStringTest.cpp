/*
 * Checks number parsing, copying, comparing, conversion and scanning of byte strings, and the
 * builder that assembles them from pieces. Byte positions are zero-based while positions in wide
 * text are one-based, so calls that take both mix the two. Expectations fix exact results,
 * including the default for refused input and the identity of shared arrays. The builder tests
 * depend on their order, because an insertion shifts the text behind it and taking the result
 * empties the builder.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "foundation/runtime/kxExceptions.h"
#include "foundation/strings/kvByteString.h"

namespace {

TByteString B(std::string_view s) { return TByteString(s); }

TEST(ByteString, ToIntDefReadsDecimalsInRangeOnly) {
  // Blanks and backspaces may stand before the sign, a tab may not, and nothing may follow the
  // digits. The smallest value is written as a subtraction because 2147483648 does not fit an int.
  struct Case {
    const char* text;
    int32_t value;
  } cases[] = {
      {"2147483647", 2147483647}, {"-2147483648", -2147483647 - 1}, {"0002", 2}, {"-0", 0},
      {"+7", 7}, {" \b 5", 5}, {"\b-5", -5},
      // all of these give the default
      {"2147483648", 99}, {"-2147483649", 99}, {"-", 99}, {"", 99}, {"\t5", 99}, {"5 ", 99},
      {"1x", 99}, {"--1", 99}, {" ", 99}, {"99999999999999999999", 99},
  };
  for (const Case& c : cases) EXPECT_EQ(ByteStrToIntDef(B(c.text), 99), c.value) << c.text;
  EXPECT_EQ(ByteStrToInt(B("x12"), 1, 2), 12);
  EXPECT_EQ(ByteStrToInt(B("12"), -5, 100), 12);  // clamped range
}

TEST(ByteString, ToInt64DefRefusesValuesOutsideThe64BitRange) {
  // The smallest 64-bit value gives the default, unlike its 32-bit counterpart.
  // 18446744073709551617 is 2^64 + 1 and would wrap to 1, so it shows that overflow is noticed.
  // Leading zeros do not count towards it.
  struct Case {
    const char* text;
    int64_t value;
  } cases[] = {
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775807", -INT64_MAX},
      {"9223372036854775808", 7},
      {"-9223372036854775808", 7},
      {"25000000000000000000", 7},
      {"18446744073709551617", 7},
      {"000000000000000000000012", 12},
  };
  for (const Case& c : cases) EXPECT_EQ(ByteStrToInt64Def(B(c.text), 7), c.value) << c.text;
}

TEST(ByteString, ToFloatDefScalesByPowerInt) {
  double x = ByteStrToFloatDef(B("2.5e-3"), -1);
  // The digits 25 are scaled once: exponent -3 less one fraction digit gives -4. Comparing the
  // bytes also catches a difference in the last bit.
  double y = 25 * PowerInt(10, -4);
  EXPECT_EQ(std::memcmp(&x, &y, sizeof x), 0);
  EXPECT_EQ(ByteStrToFloatDef(B("0.3"), -1), 3 * PowerInt(10, -1));  // not correctly rounded
  // Digits may be absent around the point, so "1." gives 1 and "." gives 0. After the exponent
  // letter they are required, and "1e" gives the default.
  struct Case {
    const char* text;
    double value;
  } cases[] = {
      {"1e", -1},  {"1.", 1},     {"1.5x", -1}, {".", 0},     {"-1.5", -1.5}, {"1..2", -1},
      {"e5", 0},   {"1e+2", 100}, {"1E 2", 100}, {"1e2x", -1}, {"", -1},      {"-", -1},
      {"12", 12},  {"1ex", -1},   {"1e2147483647", -1}, {" 2.5", 2.5},
  };
  for (const Case& c : cases) EXPECT_EQ(ByteStrToFloatDef(B(c.text), -1), c.value) << c.text;
  // A huge negative exponent underflows to zero and does not count as an error, while a huge
  // positive one gives the default.
  EXPECT_EQ(ByteStrToFloatDef(B("1e-2147483648"), -1), 0.0);
}

TEST(ByteString, PowerIntCoversTheWholeExponentRange) {
  EXPECT_EQ(PowerInt(2, 0), 1);
  EXPECT_EQ(PowerInt(2, 10), 1024);
  EXPECT_EQ(PowerInt(2, -2), 0.25);
  // The smallest int has no positive counterpart, so an exponent like this cannot simply be
  // negated.
  EXPECT_EQ(PowerInt(1, -2147483647 - 1), 1);
  EXPECT_EQ(PowerInt(10, -2147483647 - 1), 0);
}

TEST(ByteString, HexAndBoolParsers) {
  EXPECT_EQ(ByteStrHexToIntDef(B(""), 5), 0);
  // Excess digits push out the high ones: nine digits leave FFFFFFFF, which is -1 as a signed
  // value. Empty text is 0 and not the default.
  EXPECT_EQ(ByteStrHexToIntDef(B("1FFFFFFFF"), 5), -1);
  EXPECT_EQ(ByteStrHexToIntDef(B("7fFfFfFf"), 5), 2147483647);
  EXPECT_EQ(ByteStrHexToIntDef(B("1g"), 5), 5);
  EXPECT_EQ(ByteStrHexToIntDef(B(" 1"), 5), 5);
  EXPECT_EQ(ByteStrHexToIntDef(B("-1"), 5), 5);
  EXPECT_TRUE(ByteStrToBool(B("1")));
  EXPECT_TRUE(ByteStrToBool(B("010"), 1, 1));
  EXPECT_FALSE(ByteStrToBool(B("11")));
  EXPECT_FALSE(ByteStrToBool(B("")));
  EXPECT_FALSE(ByteStrToBool(B("true")));
}

TEST(ByteString, ParseSignAndBlanksSkipsBackspaceAndBlankButNotTab) {
  TByteString b = B("\b \b-12");
  // The count is first cut from 100 to the six bytes present. Three blanks or backspaces and the
  // minus are then passed, leaving start 4 and count 2.
  int32_t start = 0, count = 100;
  EXPECT_TRUE(ParseSignAndBlanks(b, start, count));
  EXPECT_EQ(start, 4);
  EXPECT_EQ(count, 2);
  start = -3, count = 3;
  EXPECT_FALSE(ParseSignAndBlanks(B("\t+1"), start, count));
  EXPECT_EQ(start, 0);
  EXPECT_EQ(count, 3);
}

TEST(ByteString, CopySharesTheWholeArrayOnly) {
  TByteString b = B("hello"), d;
  ByteStrCopy(b, d, 0, 5, false);
  EXPECT_EQ(d.Identity(), b.Identity());
  // The range is clamped before the decision to share, so -3 and 100 still mean the whole string.
  // The last argument forces an array of its own.
  ByteStrCopy(b, d, -3, 100, false);
  EXPECT_EQ(d.Identity(), b.Identity());
  ByteStrCopy(b, d, 0, 5, true);
  EXPECT_NE(d.Identity(), b.Identity());
  EXPECT_EQ(d, b);
  ByteStrCopy(b, d, 1, 3, false);
  EXPECT_EQ(d.View(), "ell");
  ByteStrCopy(b, d, 5, 3, false);
  EXPECT_TRUE(d.IsEmpty());
  EXPECT_EQ(ByteStrClampCount(b, 3, 10), 2);
  EXPECT_EQ(ByteStrClampCount(b, 9, 10), 0);
  EXPECT_EQ(ByteStrClampCount(b, 1, -1), 0);

  uint8_t buf[4] = {'.', '.', '.', '.'};
  // Only two places remain from index 2 of the buffer, so two bytes are copied. A negative target
  // index counts as 0.
  EXPECT_EQ(ByteStrCopyTo(b, 1, 10, buf, 2), 2);
  EXPECT_EQ(std::string(buf, buf + 4), "..el");
  EXPECT_EQ(ByteStrCopyTo(b, 0, 10, buf, -1), 4);
  EXPECT_EQ(std::string(buf, buf + 4), "hell");

  TByteDynArray arr = {'x', 'y'};
  // The address is taken before the move, because the string must adopt the vector's storage
  // instead of copying it.
  const uint8_t* data = arr.data();
  ByteStrFromArray(d, std::move(arr));
  EXPECT_EQ(d.Data(), data);
}

TEST(ByteString, EqualsRangeAndBuffer) {
  TByteString a = B("ell"), b = B("hello");
  EXPECT_TRUE(ByteStrEqualsRange(a, b, 1, 3));
  EXPECT_FALSE(ByteStrEqualsRange(a, b, 1, 4));
  EXPECT_TRUE(ByteStrEqualsRange(b, b, 0, 5));
  EXPECT_TRUE(ByteStrEqualsRange(b, b, -1, 9));
  EXPECT_FALSE(ByteStrEqualsRange(b, b, 1, 5));
  TByteString same = b;
  // Sharing one array is not enough for equality: the range covers four of the five bytes.
  EXPECT_FALSE(ByteStrEqualsRange(same, b, 0, 4));
  EXPECT_TRUE(ByteStrEqualsRange(TByteString(), b, 5, 1));
  EXPECT_TRUE(ByteStrEqualsBuffer(a, b.Bytes(), 1, 3));
  EXPECT_TRUE(ByteStrEqualsBuffer(B("lo"), b.Bytes(), 3, 10));
}

TEST(ByteString, ConvertsToAndFromWideText) {
  String w = u"a\u00E9\u20AC\U0001F600";
  TByteString b;
  WideToByteString(b, w);
  // Each half of the surrogate pair is written as three bytes of its own, six in total, in place
  // of the four-byte UTF-8 form. Reading them back restores the same two units.
  EXPECT_EQ(b.View(), "a\xC3\xA9\xE2\x82\xAC\xED\xA0\xBD\xED\xB8\x80");
  String back;
  ByteStrToWide(back, b);
  EXPECT_EQ(back, w);
  ByteStrToWide(back, b, 1, 2);
  EXPECT_EQ(back, u"\u00E9");
  WideToByteString(b, w, 2, 1);
  EXPECT_EQ(b.View(), "\xC3\xA9");
  WideToByteString(b, u"");
  EXPECT_TRUE(b.IsEmpty());
  EXPECT_THROW(ByteStrToWide(back, B("\x80")), EAssertionFailed);
  TGUID g = {0x01234567, 0x89AB, 0xCDEF, {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}};
  GUIDToByteString(b, g);
  EXPECT_EQ(b.View(), "{01234567-89AB-CDEF-0123-456789ABCDEF}");
}

TEST(ByteString, ComparesWithWideTextByCodePoint) {
  // The literal is split because the hex escape would otherwise take in the letter e as another
  // digit.
  TByteString b = B("Stra\xC3\x9F" "e");
  EXPECT_EQ(ByteStrCompareWide(b, u"Stra\u00DFe"), 0);
  EXPECT_EQ(ByteStrCompareWide(b, u"stra\u00DFe"), 'S' - 's');
  EXPECT_EQ(ByteStrCompareWideText(b, u"STRA\u00DFE"), 0);
  // One character is compared on each side: two bytes from byte 4 against one unit from position
  // 2.
  EXPECT_EQ(ByteStrCompareWideRange(b, 4, 2, u"x\u00DF", 2, 1), 0);
  EXPECT_EQ(ByteStrCompareWideTextRange(b, 0, 4, u"STRAX", 1, 4), 0);
  EXPECT_LT(ByteStrCompareWide(b, u"Stra\u00DFer"), 0);
  EXPECT_GT(ByteStrCompareWide(b, u"Stra"), 0);
  EXPECT_EQ(ByteStrCompareTextRange(B("AbC"), B("xabcx"), 1, 3), 0);
  EXPECT_NE(ByteStrCompareTextRange(B("AbC"), B("xabcx"), 1, 4), 0);
  // The text hash folds case first, so it meets the plain hash of the lower-case letters.
  EXPECT_EQ(ByteStrHashText(B("xABCx"), 1, 3), ByteStrHash(B("abc")));
  EXPECT_EQ(ByteStrHash(B("abc"), -4, 2147483647), ByteStrHash(B("abc")));
}

TEST(ByteString, ScansWithByteSets) {
  TByteSet digits;
  for (int c = '0'; c <= '9'; ++c) digits.set(size_t(c));
  TByteString b = B("ab12c");
  EXPECT_EQ(ByteStrSkipUntilSet(b, 0, digits), 2);
  EXPECT_EQ(ByteStrSkipSet(b, 2, digits), 4);
  EXPECT_EQ(ByteStrSkipSet(b, 4, digits), 4);
  // A scan that finds no stop answers the string's length, 5, and a start outside the string is
  // clamped.
  EXPECT_EQ(ByteStrSkipUntilSet(b, 4, digits), 5);
  EXPECT_EQ(ByteStrSkipUntilSet(b, -2, digits), 2);
  EXPECT_EQ(ByteStrSkipSet(b, 9, digits), 5);
}

TEST(ByteStringBuilder, InsertsAtAnyPositionAndGrows) {
  TByteStringBuilder bld;
  EXPECT_EQ(bld.Count(), 0);
  // The answer is the position really used: 5 becomes 0 in an empty builder, and 1000 further down
  // becomes the length 12.
  EXPECT_EQ(bld.InsertBytes(5, B("middle")), 0);
  EXPECT_EQ(bld.InsertBytes(-1, B("[end]")), 6);   // -1 appends
  EXPECT_EQ(bld.InsertBytes(0, B("<")), 0);        // 0 prepends
  EXPECT_EQ(bld.InsertBytes(1000, B("!")), 12);
  EXPECT_EQ(bld.InsertInt(1, -2147483647 - 1), 1);  // all eleven characters
  // Thirteen bytes stood here before the eleven characters of the smallest int, so the append
  // lands at 24.
  EXPECT_EQ(bld.InsertInt64(-1, INT64_MIN), 24);
  EXPECT_EQ(bld.InsertSpace(0, 3, '*'), 0);
  EXPECT_EQ(bld.InsertBuffer(3, B("xyz").Bytes(), 1, 9), 3);
  TByteString r;
  bld.GetResult(r);
  EXPECT_EQ(r.View(), "***yz<-2147483648middle[end]!-9223372036854775808");
  EXPECT_EQ(bld.Count(), 0);
  bld.GetResult(r);
  EXPECT_TRUE(r.IsEmpty());
  // After GetResult the builder starts a new buffer.
  bld.InsertSpace(7, 2, 'a');
  bld.InsertSpace(-1, 2, 0);
  bld.GetResult(r);
  // The view needs its explicit length, as it would otherwise end before the first zero byte.
  EXPECT_EQ(r.View(), std::string_view("aa\0\0", 4));
  EXPECT_EQ(bld.InsertSpace(0, 0, 'a'), 0);
  bld.GetResult(r);
  EXPECT_TRUE(r.IsEmpty());
}

TEST(ByteStringBuilder, GrowsPastManyDoublings) {
  TByteStringBuilder bld;
  std::string expect;
  for (int i = 0; i < 200; ++i) {
    // Even numbers are appended and odd ones prepended, so growth is tested together with
    // shifting. After 0 to 3 the text is "3102".
    bld.InsertInt(i % 2 ? 0 : -1, i);
    expect = i % 2 ? std::to_string(i) + expect : expect + std::to_string(i);
  }
  TByteString r;
  bld.GetResult(r);
  EXPECT_EQ(r.View(), expect);
}

TEST(ByteStringBuilder, InsertsFloatsWideTextAndGuids) {
  // Trailing zeros are dropped, so -1.5 with three digits stays "-1.5". With no digits 12.75
  // rounds to 13, and 1e21 is written out without an exponent.
  struct Case {
    double v;
    int32_t digits;
    const char* text;
  } cases[] = {
      {2, 16, "2"},      {0.25, 16, "0.25"}, {-1.5, 3, "-1.5"}, {100, 2, "100"},
      {0.1, 16, "0.1"}, {12.75, 0, "13"},    {1e21, 1, "1000000000000000000000"},
  };
  for (const Case& c : cases) {
    TByteStringBuilder bld;
    bld.InsertFloat(0, c.v, c.digits);
    TByteString r;
    bld.GetResult(r);
    EXPECT_EQ(r.View(), c.text) << c.v;
  }
  TByteStringBuilder bld;
  bld.InsertBytes(0, B("()"));
  // Four units become 1 + 3 + 6 = 10 bytes between the parentheses, which is why the GUID is
  // appended at 12.
  EXPECT_EQ(bld.InsertWide(1, u"x\u20AC\U0001F600yz", 1, 4), 1);
  EXPECT_EQ(bld.InsertWide(1, u"", 1, 4), 1);
  TGUID g = {0x01234567, 0x89AB, 0xCDEF, {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}};
  EXPECT_EQ(bld.InsertGUID(-1, g), 12);
  TByteString r;
  bld.GetResult(r);
  EXPECT_EQ(r.View(), "(x\xE2\x82\xAC\xED\xA0\xBD\xED\xB8\x80){01234567-89AB-CDEF-0123-456789ABCDEF}");
}

}  // namespace
