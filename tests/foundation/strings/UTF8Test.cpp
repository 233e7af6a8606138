/*
 * Checks the conversions between UTF-16 text and UTF-8 bytes in both directions, mostly by tables
 * of inputs and expected results. The encoder writes each 16-bit unit by itself, while the decoder
 * also takes ordinary four-byte sequences, so two byte forms lead to one surrogate pair. Bad bytes
 * are checked through two routes: the strict functions raise an assertion failure, the buffer
 * function answers false. Positions in strings count from 1, positions in byte arrays and buffers
 * from 0.
 */
#include <gtest/gtest.h>

#include "foundation/runtime/kxExceptions.h"
#include "foundation/strings/kvUTF8.h"

namespace {

// Takes ints because a braced list of chars would reject constants such as 0xC3 as narrowing where
// char is signed.
std::string Bytes(std::initializer_list<int> list) {
  std::string s;
  for (int b : list) s.push_back(char(b));
  return s;
}

// Runs fn and answers the message of the assertion failure it raises ("" when
// it raises none).
template <class F>
std::string AssertionOf(F fn) {
  try {
    fn();
  } catch (const EAssertionFailed& e) {
    // The qualified call uses Exception's own what(), whatever a derived class may define.
    return e.Exception::what();
  }
  return "";
}

const String kGrin = u"\xD83D\xDE00";  // U+1F600

// A surrogate goes through the three-byte pattern like any other unit: 0xD83D splits into the bits
// 1101, 100000 and 111101, giving ED A0 BD.
TEST(Utf8, EncodesEachUnitBySelf) {
  struct Case {
    String wide;
    std::string utf8;
  } cases[] = {
      {u"", ""},
      {u"Az", "Az"},
      {u"\x00E4", Bytes({0xC3, 0xA4})},
      {u"\x20AC", Bytes({0xE2, 0x82, 0xAC})},
      {kGrin, Bytes({0xED, 0xA0, 0xBD, 0xED, 0xB8, 0x80})},
      {u"\xDC00", Bytes({0xED, 0xB0, 0x80})},  // a lone surrogate has an encoding too
  };
  for (const Case& c : cases) {
    // The old content must vanish: a converter that appended would leave "junk" in front.
    std::string out = "junk";
    WideToUtf8(out, c.wide);
    EXPECT_EQ(out, c.utf8);
    // The count of 100 exceeds every text here, so the length also has to stop at the end of the
    // data.
    EXPECT_EQ(Utf8LengthOfWide(c.wide, 1, 100), int32_t(c.utf8.size()));
    String back = u"junk";
    Utf8ToWide(back, out);
    EXPECT_EQ(back, c.wide);
  }
}

TEST(Utf8, RangesAreClampedToTheData) {
  std::string out;
  // A start of 0 acts as 1 and the count stays 2, so both "a" and the two-byte unit come out.
  WideToUtf8Range(out, u"a\x00E4z", 0, 2);
  EXPECT_EQ(out, Bytes({'a', 0xC3, 0xA4}));
  WideToUtf8Range(out, u"abc", 3, 10);
  EXPECT_EQ(out, "c");
  WideToUtf8Range(out, u"abc", 4, 1);
  EXPECT_EQ(out, "");
  TByteDynArray bytes{1, 2, 3};
  WideToUtf8Bytes(bytes, u"a\x20AC", 2, 5);
  EXPECT_EQ(bytes, (TByteDynArray{0xE2, 0x82, 0xAC}));
  WideToUtf8Bytes(bytes, u"abc", 2, 0);
  EXPECT_TRUE(bytes.empty());

  String wide;
  Utf8ToWideRange(wide, "hello", 2, 3);
  EXPECT_EQ(wide, u"ell");
  // Byte arrays are indexed from 0, so start 1 is the byte 0xC3, whereas start 2 in "hello" above
  // is the "e".
  Utf8BytesToWide(wide, TByteDynArray{'x', 0xC3, 0xA4, 'y'}, 1, 2);
  EXPECT_EQ(wide, u"\x00E4");
  Utf8BytesToWide(wide, TByteDynArray{'x', 'y'}, -3, 100);
  EXPECT_EQ(wide, u"xy");
  Utf8BytesToWide(wide, {}, 0, 5);
  EXPECT_EQ(wide, u"");
}

// C0 80 is the overlong form of U+0000; its expected value is built with a length, since a literal
// would end at the zero. The last literal is split before "b", which would otherwise be read as
// another hex digit of the escape.
TEST(Utf8, DecodesFourByteOverlongAndSurrogateForms) {
  struct Case {
    std::string utf8;
    String wide;
  } cases[] = {
      {Bytes({0xF0, 0x9F, 0x98, 0x80}), kGrin},
      {Bytes({0xED, 0xA0, 0xBD, 0xED, 0xB8, 0x80}), kGrin},
      {Bytes({0xC0, 0x80}), String(1, u'\0')},
      {Bytes({0xE2, 0x82, 0xAC}), u"\x20AC"},
      {Bytes({'a', 0xF4, 0x8F, 0xBF, 0xBF, 'b'}), u"a\xDBFF\xDFFF" u"b"},  // U+10FFFF
  };
  for (const Case& c : cases) {
    String strict;
    Utf8ToWide(strict, c.utf8);
    EXPECT_EQ(strict, c.wide);
    String lenient = u"junk";
    // The second argument is the index of the last byte, not the size; start and count follow.
    EXPECT_TRUE(Utf8BufferToWide(reinterpret_cast<const uint8_t*>(c.utf8.data()), int32_t(c.utf8.size()) - 1, 0,
                                 int32_t(c.utf8.size()), lenient));
    EXPECT_EQ(lenient, c.wide);
  }
}

// F4 90 80 80 decodes to 0x110000, the first value past the Unicode range, so it has valid byte
// patterns and fails only on the range check.
TEST(Utf8, BadInputFailsStrictlyAndLeniently) {
  struct Case {
    std::string utf8;
    const char* message;
  } cases[] = {
      {Bytes({0x80}), "Invalid UTF8 Char"},
      {Bytes({'a', 0xF8, 0x80, 0x80, 0x80}), "Invalid UTF8 Char"},
      {Bytes({0xE2, 0x41, 0x41}), "Invalid UTF8 Char"},
      {Bytes({'a', 0xE2, 0x82}), "Not Enought UTF8 Data"},
      {Bytes({0xF4, 0x90, 0x80, 0x80}), "Invalud Unicode Range"},
      {Bytes({0xF7, 0xBF, 0xBF, 0xBF}), "Invalud Unicode Range"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(AssertionOf([&] {
                String out;
                Utf8ToWide(out, c.utf8);
              }),
              c.message);
    // Units decoded before the fault are dropped as well: "a" followed by a cut sequence gives an
    // empty text, not "a".
    String lenient = u"junk";
    EXPECT_FALSE(Utf8BufferToWide(reinterpret_cast<const uint8_t*>(c.utf8.data()), int32_t(c.utf8.size()) - 1, 0,
                                  int32_t(c.utf8.size()), lenient))
        << c.message;
    EXPECT_EQ(lenient, u"");
  }
  EXPECT_EQ(AssertionOf([] {
              WideChar hi, lo;
              CodePointToSurrogates(0x110000, hi, lo);
            }),
            "Invalud Unicode Range");
}

TEST(Utf8, SurrogatesOfCodePoints) {
  WideChar hi = 0, lo = 0;
  // A code point that fits one unit answers false and is stored in hi.
  EXPECT_FALSE(CodePointToSurrogates(0x20AC, hi, lo));
  EXPECT_EQ(hi, 0x20AC);
  // 0x1F600 less 0x10000 is 0xF600; its upper ten bits 0x3D give 0xD83D, its lower ten bits 0x200
  // give 0xDE00.
  EXPECT_TRUE(CodePointToSurrogates(0x1F600, hi, lo));
  EXPECT_EQ(hi, 0xD83D);
  EXPECT_EQ(lo, 0xDE00);
  EXPECT_TRUE(CodePointToSurrogates(0x10FFFF, hi, lo));
  EXPECT_EQ(hi, 0xDBFF);
  EXPECT_EQ(lo, 0xDFFF);
}

TEST(Utf8, BufferEncodingStopsBeforeAUnitThatDoesNotFit) {
  uint8_t buf[8] = {};
  int32_t pos = 0;
  // The result counts units consumed, not bytes written; the buffer's last index is 1, and the
  // second unit needs three bytes.
  EXPECT_EQ(WideToUtf8Buffer(u"A\x20AC", 1, 2, buf, 1, pos, 100), 1);  // room for two bytes
  EXPECT_EQ(pos, 1);
  EXPECT_EQ(buf[0], 'A');
  pos = 1;
  EXPECT_EQ(WideToUtf8Buffer(u"A\x20AC", 2, 5, buf, 7, pos, 4), 1);  // Limit 4 leaves room for three
  EXPECT_EQ(pos, 4);
  EXPECT_EQ(buf[1], 0xE2);
  pos = 0;
  // Unlike the range functions, which clamp a start of 0, this one converts nothing.
  EXPECT_EQ(WideToUtf8Buffer(u"abc", 0, 2, buf, 7, pos, 8), 0);  // Start below 1
  pos = -1;
  EXPECT_EQ(WideToUtf8Buffer(u"abc", 1, 2, buf, 7, pos, 8), 0);  // negative Pos
  EXPECT_EQ(pos, -1);
}

TEST(Utf8, ScanClassifiesAndCounts) {
  struct Case {
    std::string bytes;
    int32_t answer, pos, units;
  } cases[] = {
      {"", utf8Empty, 0, 0},
      {"abc", utf8Ascii, 3, 3},
      {Bytes({'a', 0xC3, 0xA4, 0xF0, 0x9F, 0x98, 0x80}), utf8WellFormed, 7, 4},
      {Bytes({'a', 0xC3, 0xA4, 0xBF, 'z'}), utf8Malformed, 3, 2},
      {Bytes({'a', 0xE2, 0x82}), utf8Truncated, 1, 1},
  };
  for (const Case& c : cases) {
    // Starting units at -1 shows that the scan sets the count instead of adding to it.
    int32_t pos = 0, units = -1;
    EXPECT_EQ(Utf8Scan(reinterpret_cast<const uint8_t*>(c.bytes.data()), int32_t(c.bytes.size()) - 1, pos, units,
                       1000),
              c.answer);
    EXPECT_EQ(pos, c.pos);
    EXPECT_EQ(units, c.units);
  }
  // Limit cuts a sequence: truncated, with Pos at its lead.
  const uint8_t euro[] = {'x', 0xE2, 0x82, 0xAC};
  int32_t pos = 0, units = 0;
  EXPECT_EQ(Utf8Scan(euro, 3, pos, units, 3), utf8Truncated);
  EXPECT_EQ(pos, 1);
  pos = 1;
  // Scanning again from the lead with a larger limit completes the sequence; units covers this
  // call alone, without the "x".
  EXPECT_EQ(Utf8Scan(euro, 3, pos, units, 99), utf8WellFormed);
  EXPECT_EQ(pos, 4);
  EXPECT_EQ(units, 1);
}

TEST(Utf8, EmptyInputGivesEmptyOutputEverywhere) {
  std::string s = "junk";
  WideToUtf8(s, u"");
  EXPECT_EQ(s, "");
  String w = u"junk";
  Utf8ToWide(w, "");
  EXPECT_EQ(w, u"");
  w = u"junk";
  Utf8ToWideRange(w, "abc", 5, 2);
  EXPECT_EQ(w, u"");
  w = u"junk";
  // A last index of -1 describes an empty buffer, so the null pointer is acceptable and the call
  // succeeds.
  EXPECT_TRUE(Utf8BufferToWide(nullptr, -1, 0, 0, w));
  EXPECT_EQ(w, u"");
  int32_t pos = 0;
  EXPECT_EQ(WideToUtf8Buffer(u"", 1, 5, nullptr, -1, pos, 0), 0);
}

}  // namespace
