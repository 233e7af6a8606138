/*
 * Checks the helpers for wide strings: code page conversion, case mapping, comparing, trimming,
 * scanning with character sets, and reading hex digits, GUIDs and integers. Positions in wide
 * strings are one-based, and many results come back through a reference parameter. The conversion
 * tests pick lengths that lead through different buffers, which must not change the outcome. The
 * parsers report bad input through their answer or an error position, and the tests also fix what
 * their outputs then hold.
 */
#include <gtest/gtest.h>

#include "foundation/runtime/kxExceptions.h"
#include "foundation/strings/kvStringUtils.h"
#include "foundation/strings/kxStringUtils.h"

namespace {

constexpr uint32_t kWestern = 1252;

TEST(StringUtils, AnsiLongPathEqualsShortPathChunkByChunk) {
  std::vector<uint8_t> bytes(3000);
  // As 7 is odd, the bytes run through all 256 values before they repeat, which covers the whole
  // code page.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i * 7 + 1);
  for (uint32_t page : {kWestern, 1251u}) {
    String whole, joined, part;
    // The argument 2999 is the last valid index, not the length.
    AnsiBufferToWide(whole, bytes.data(), 2999, 0, 3000, page);  // 3000 bytes: straight into the string
    for (int32_t off = 0; off < 3000; off += 1000) {
      AnsiBufferToWide(part, bytes.data(), 2999, off, 1000, page);  // below 2048: the stack buffer
      joined += part;
    }
    EXPECT_EQ(whole.size(), 3000u);
    EXPECT_EQ(whole, joined) << page;
  }
  String r = u"junk";
  // Moving the offset up to 0 does not shorten the count, so two bytes are still read, 1 and 8.
  AnsiBufferToWide(r, bytes.data(), 2999, -5, 2, kWestern);  // Offset below 0 counts as 0
  EXPECT_EQ(r, u"\x0001\x0008");
  AnsiBufferToWide(r, bytes.data(), 2999, 2999, 10, kWestern);  // Count cut at High
  EXPECT_EQ(r.size(), 1u);
  AnsiBufferToWide(r, bytes.data(), 2999, 3000, 10, kWestern);
  EXPECT_EQ(r, u"");
}

TEST(StringUtils, WideToAnsiUsesEveryPath) {
  // Page 65001 is UTF-8, where the euro sign takes three bytes. The output can therefore be longer
  // than the number of units suggests.
  struct Case {
    String text;
    uint32_t page;
    std::string bytes;
  } cases[] = {
      {u"caf\x00E9", kWestern, "caf\xE9"},
      {String(3000, u'\x00E9'), kWestern, std::string(3000, '\xE9')},  // the sized array
      {String(3000, u'\x20AC'), 65001, [] {  // 9000 bytes: more than the sized array, so asked
         std::string s;
         for (int i = 0; i < 3000; ++i) s += "\xE2\x82\xAC";
         return s;
       }()},
      {String(1000, u'\x20AC'), 65001, [] {  // 3000 bytes: more than the stack buffer's guess
         std::string s;
         for (int i = 0; i < 1000; ++i) s += "\xE2\x82\xAC";
         return s;
       }()},
      {u"", kWestern, ""},
  };
  for (const Case& c : cases) {
    // The array starts with other contents, so the empty text also shows that old bytes are
    // removed.
    TByteDynArray bytes{9, 9};
    WideToAnsiBuffer(bytes, c.text.data(), int32_t(c.text.size()), c.page);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), c.bytes) << c.text.size();
  }
  TByteDynArray bytes;
  WideToAnsiBytes(bytes, u"a\x00E9z", 2, 9, kWestern);
  EXPECT_EQ(bytes, (TByteDynArray{0xE9, 'z'}));
  WideToAnsiBytes(bytes, u"abc", 4, 9, kWestern);
  EXPECT_TRUE(bytes.empty());
  // The character does not exist in this code page and is replaced by a question mark.
  WideToAnsiBytes(bytes, u"\x4E2D", 1, 1, kWestern);
  EXPECT_EQ(bytes, (TByteDynArray{'?'}));

  std::string ansi;
  StringToAnsiZ(ansi, u"Hello");
  EXPECT_EQ(ansi, "Hello");
  StringToAnsiZ(ansi, u"Hello", 2, 3);
  EXPECT_EQ(ansi, "ell");
  String wide;
  AnsiToString(wide, "Hello");
  EXPECT_EQ(wide, u"Hello");
  AnsiToString(wide, "Hello", 4, 10);
  EXPECT_EQ(wide, u"lo");
}

TEST(StringUtils, CaseMappingKeepsLengthsAndSharpS) {
  String r;
  // The mapping goes unit by unit, so the sharp s stays as it is and does not become SS, which
  // would change the length.
  WideUpperCase(r, u"stra\x00DF" u"e");
  EXPECT_EQ(r, u"STRA\x00DF" u"E");
  WideLowerCase(r, u"\x00C4\x00D6\x00DC");
  EXPECT_EQ(r, u"\x00E4\x00F6\x00FC");
  WideUpperCase(r, u"abc \x00E9t\x00E9 xyz");  // ASCII run, then the rest through the system
  EXPECT_EQ(r, u"ABC \x00C9T\x00C9 XYZ");
  WideUpperCaseLeft(r, u"abcdef", 3);
  EXPECT_EQ(r, u"ABC");
  WideUpperCaseCopy(r, u"abcdef", 0, 2);
  EXPECT_EQ(r, u"AB");
  WideLowerCaseCopy(r, u"ABCDEF", 5, 9);
  EXPECT_EQ(r, u"ef");
  r = u"Mixed \x0391";
  WideLowerCase(r, r);  // the result may be the source
  EXPECT_EQ(r, u"mixed \x03B1");
  EXPECT_THROW(ChangeCaseRange(r, u"a", 1, 1, 2), EAssertionFailed);
  EXPECT_EQ(AsciiUpperCaseTable[u'q'], u'Q');
  // The tables map a character without a counterpart in the wanted direction to itself.
  EXPECT_EQ(AsciiUpperCaseTable[u'Q'], u'Q');
  EXPECT_EQ(AsciiLowerCaseTable[u'Q'], u'q');
  EXPECT_EQ(AsciiLowerCaseTable[u'['], u'[');
}

TEST(StringUtils, CompareAnswersDifferences) {
  EXPECT_EQ(CompareStrEx(u"A", u"a", false), -32);
  EXPECT_EQ(CompareStrEx(u"A", u"a", true), 0);
  // With equal beginnings the lengths decide: 3 - 5 = -2. Otherwise the first differing units are
  // subtracted, as in 65 - 97 = -32.
  EXPECT_EQ(CompareStrEx(u"abc", u"abcde", false), -2);
  EXPECT_EQ(CompareStrEx(u"ABC", u"abcde", true), -2);
  EXPECT_EQ(CompareStrEx(u"abd", u"abc", false), 1);
  EXPECT_EQ(CompareStrEx(u"", u"", false), 0);
  EXPECT_EQ(CompareUnits(u"xabc", u"abd", 2, 1, 3), 'c' - 'd');
  // Unlike CompareStrEx, a prefix counts as equal here, because the longer side is cut to the
  // shorter one.
  EXPECT_EQ(CompareUnits(u"abc", u"ab", 1, 1, 9), 0);  // counts cut at the ends
}

TEST(StringUtils, TrimSpacesAndBlanks) {
  String r;
  // Only blanks are removed, and the tabs stop the trimming on both sides.
  TrimSpaces(r, u"  \ta b\t  ");
  EXPECT_EQ(r, u"\ta b\t");
  TrimSpaces(r, u"   ");
  EXPECT_EQ(r, u"");
  EXPECT_EQ(TrimSpaces(u" x "), u"x");
  // This variant works on the end alone and also removes tabs, line ends and the control
  // character, while the leading blank stays.
  TrimRightBlanks(r, u" a b \t\r\n \x0001");
  EXPECT_EQ(r, u" a b");
  TrimRightBlanks(r, u"\t\r\n");
  EXPECT_EQ(r, u"");
}

TEST(StringUtils, CharSetScans) {
  TCharSet digits;
  for (char c = '0'; c <= '9'; ++c) digits.set(uint8_t(c));
  TCharSet all;
  all.set();
  // The answer is the first position outside the set. If there is none it is one past the end, so
  // "123" gives 4.
  EXPECT_EQ(SkipCharSet(u"123ab", digits, 1), 4);
  EXPECT_EQ(SkipCharSet(u"123", digits, -3), 4);
  EXPECT_EQ(FindCharSet(u"ab1c", digits, 1), 3);
  EXPECT_EQ(FindCharSet(u"abc", digits, 2), 4);
  EXPECT_EQ(SkipCharSet(u"ab\x0100" u"c", all, 1), 3);  // 256 and above is never in a set
  EXPECT_EQ(FindCharSet(u"\x4E2D" u"a", all, 1), 2);
  // Within a range, forwards and backwards.
  EXPECT_EQ(SkipCharSetEx(u"12a45", digits, 1, 2, false), 3);
  // The two numbers are the first and last position, both included. A scan without a stop answers
  // the place just beyond the range: for 2 to 4 that is 5 forwards and 1 backwards.
  EXPECT_EQ(SkipCharSetEx(u"12345", digits, 2, 99, false), 6);
  EXPECT_EQ(SkipCharSetEx(u"ab123", digits, 1, 5, true), 2);
  EXPECT_EQ(SkipCharSetEx(u"12345", digits, 2, 4, true), 1);
  EXPECT_EQ(FindCharSetEx(u"a1b2c", digits, 1, 5, true), 4);
  EXPECT_EQ(FindCharSetEx(u"abcde", digits, 2, 4, true), 1);
  EXPECT_EQ(FindCharSetEx(u"abcde", digits, 2, 4, false), 5);
}

TEST(StringUtils, HexDigitsAndGuids) {
  uint32_t v = 0;
  EXPECT_TRUE(HexToCardinal(u"123456789", 1, 9, v));
  EXPECT_EQ(v, 0x23456789u);  // only the low 32 bits stay
  EXPECT_TRUE(HexToCardinal(u"xaBcDeFx", 2, 6, v));
  EXPECT_EQ(v, 0xABCDEFu);
  // The digits before the bad one are already stored when the answer is false, leaving 0x12.
  // HexToWord below differs and keeps its old value on failure.
  EXPECT_FALSE(HexToCardinal(u"12G4", 1, 4, v));
  EXPECT_EQ(v, 0x12u);
  uint16_t w = 7;
  EXPECT_FALSE(HexToWord(u"1Z", 1, 2, w));
  EXPECT_EQ(w, 7);
  // Five digits are accepted, but the low 16 bits are what stays, so the leading 1 is lost.
  EXPECT_TRUE(HexToWord(u"12345", 1, 5, w));
  EXPECT_EQ(w, 0x2345);
  uint8_t b = 0;
  EXPECT_TRUE(HexToByte(u"fE", 1, 2, b));
  EXPECT_EQ(b, 0xFE);

  TGUID g{};
  EXPECT_TRUE(TryStringToGUID(u"{6ba7b810-9dad-11d1-80b4-00c04fd430c8}", g));
  const TGUID expected = {0x6BA7B810, 0x9DAD, 0x11D1, {0x80, 0xB4, 0x00, 0xC0, 0x4F, 0xD4, 0x30, 0xC8}};
  EXPECT_TRUE(g == expected);
  EXPECT_TRUE(TryStringToGUID(u"{6BA7B810-9DAD-11D1-80B4-00C04FD430C8}", g));
  EXPECT_TRUE(g == expected);
  // The braces are required, and so are the hyphens at their places.
  EXPECT_FALSE(TryStringToGUID(u"6ba7b810-9dad-11d1-80b4-00c04fd430c8", g));
  EXPECT_FALSE(TryStringToGUID(u"{6ba7b810-9dad-11d1-80b4_00c04fd430c8}", g));
  TGUID partial{};
  EXPECT_FALSE(TryStringToGUID(u"{6ba7b810-9dad-11d1-80b4-00c04fd430cZ}", partial));
  EXPECT_EQ(partial.Data1, 0x6BA7B810u);  // fields before the bad one are stored
  // This is the seventh byte of the array, stored just before the digit pair that contains the Z.
  EXPECT_EQ(partial.Data4[6], 0x30);
}

TEST(StringUtils, ParseIntegerAndStrToIntDef) {
  // The error position is one-based and 0 on success, and the value is 0 on failure. It points at
  // the digit that overflows, or one past the end if digits are still needed: "-" gives 2. Other
  // bases may use all 32 bits, so $FFFFFFFF is -1, while decimals keep to the signed range. "&17"
  // is octal, 1 * 8 + 7 = 15.
  struct Case {
    String text;
    int32_t value, errorPos;
  } cases[] = {
      {u"  -12", -12, 0},        {u"\t+7", 7, 0},           {u"$1F", 31, 0},
      {u"0x1f", 31, 0},          {u"0X1F", 31, 0},          {u"x1F", 31, 0},
      {u"X1f", 31, 0},           {u"%101", 5, 0},           {u"&17", 15, 0},
      {u"-$10", -16, 0},         {u"0", 0, 0},              {u"007", 7, 0},
      {u"2147483647", 2147483647, 0},                       {u"-2147483648", INT32_MIN, 0},
      {u"$FFFFFFFF", -1, 0},     {u"$000000001", 1, 0},     {u"%11111111111111111111111111111111", -1, 0},
      {u"12a", 0, 3},            {u"2147483648", 0, 10},    {u"-2147483649", 0, 11},
      {u"$100000000", 0, 10},    {u"12 ", 0, 3},            {u"&8", 0, 2},
      {u"%102", 0, 4},           {u"", 0, 1},               {u"  ", 0, 3},
      {u"-", 0, 2},              {u"$", 0, 2},              {u"0x", 0, 3},
      {u"+-1", 0, 2},            {u"1\x0661", 0, 2},
      {String(255, u'0'), 0, 0}, {String(256, u'0'), 0, 256},
  };
  for (const Case& c : cases) {
    // The position starts at -1, which is no valid answer, so a call that left it unset would be
    // noticed.
    int32_t pos = -1;
    int32_t v = ParseInteger(c.text, pos);
    EXPECT_EQ(pos, c.errorPos) << '"' << std::string(c.text.begin(), c.text.end()) << '"';
    EXPECT_EQ(v, c.value) << '"' << std::string(c.text.begin(), c.text.end()) << '"';
    // StrToIntDef must accept the same texts and give its default 7 wherever an error position was
    // reported.
    EXPECT_EQ(StrToIntDef(c.text, 7), c.errorPos == 0 ? c.value : 7);
  }
  EXPECT_EQ(StrToIntDef(u"x", 7), 7);
}

}  // namespace
