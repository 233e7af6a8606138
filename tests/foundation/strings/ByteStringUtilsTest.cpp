/*
 * Checks decoding of UTF-8, comparing and hashing it against wide text, walking over lines and
 * writing integers as digits. The decoder cases fix how surrogates and malformed bytes are read,
 * and the comparison and hash tests build on the same reading, so that different encodings of one
 * text meet. The text variants fold letter case while the plain ones keep it apart.
 */
#include <gtest/gtest.h>

#include <vector>

#include "foundation/runtime/kxExceptions.h"
#include "foundation/strings/kvByteString.h"
#include "foundation/strings/kvByteStringUtils.h"

namespace {

// The vector takes its size from the view, so a truncated sequence really ends there, with no
// terminating zero behind it.
std::vector<uint8_t> Bytes(std::string_view s) { return std::vector<uint8_t>(s.begin(), s.end()); }

TEST(Utf8DecodeChar, ReadsCodePointsAndJoinsSurrogatesWrittenAsSixBytes) {
  // Pos moves even when the answer is -1, so a caller can go on behind the bad bytes. A pair joins
  // as 0x10000 + 0x3D * 0x400 + 0x200 = 0x1F600. If no low half follows, Pos stops at 3 and the
  // next call reads what comes there.
  struct Case {
    std::string_view bytes;
    int32_t cp;
    int32_t pos;  // where Pos ends
  } cases[] = {
      {"A", 'A', 1},
      {"\xC3\xA9", 0xE9, 2},
      {"\xE2\x82\xAC", 0x20AC, 3},
      {"\xF0\x9F\x98\x80", 0x1F600, 4},
      {"\xED\xA0\xBD\xED\xB8\x80", 0x1F600, 6},
      {"\xED\xA0\xBD" "A", 0xD83D, 3},             // high surrogate alone
      {"\xED\xA0\xBD\xE2\x82\xAC", 0xD83D, 3},     // followed by a non-surrogate
      {"\xED\xA0\xBD\xED\xB8", 0xD83D, 3},         // followed by a truncated one
      {"\xED\xB8\x80", 0xDE00, 3},                 // low surrogate alone
      {"\xC0\x80", 0, 2},                          // overlong forms give their value
      {"\xF8\x88\x80\x80\x80", 0x200000, 5},       // five bytes
      {"\xFD\xBF\xBF\xBF\xBF\xBF", 0x7FFFFFFF, 6}, // six bytes
      {"\x80\x80\x80" "A", -1, 3},                 // stray continuation bytes skipped
      {"\xFF\x80" "A", -1, 2},
      {"\xE2\x82", -1, 3},                         // truncated: Pos at its end
      {"\xE2" "A\x82", -1, 1},                     // Pos on the offending byte
      {"", -1, 0},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> b = Bytes(c.bytes);
    int32_t pos = 0;
    EXPECT_EQ(Utf8DecodeChar(b, pos), c.cp) << testing::PrintToString(c.bytes);
    EXPECT_EQ(pos, c.pos) << testing::PrintToString(c.bytes);
  }
}

TEST(CompareUtf8, AnswersCodePointDifferences) {
  std::vector<uint8_t> upper = Bytes("\xC3\x84PFEL");  // ÄPFEL
  String lower = u"\u00E4pfel";
  EXPECT_EQ(CompareUtf8WideText(upper, 0, 100, lower, 1, 100), 0);
  EXPECT_EQ(CompareUtf8Wide(upper, 0, 100, lower, 1, 100), 0xC4 - 0xE4);
  EXPECT_EQ(CompareUtf8Wide(upper, 0, 100, u"\u00C4PFEL", 1, 100), 0);
  // One side ending first.
  EXPECT_EQ(CompareUtf8Wide(upper, 0, 100, u"\u00C4PF", 1, 100), 1);
  EXPECT_EQ(CompareUtf8Wide(upper, 0, 2, u"\u00C4PF", 1, 100), -1);
  EXPECT_EQ(CompareUtf8Wide(upper, 5, 100, u"", 1, 100), 1);
  // Supplementary characters: four or six bytes against a surrogate pair.
  std::vector<uint8_t> four = Bytes("\xF0\x90\x90\x80"), six = Bytes("\xED\xA0\x81\xED\xB0\x80");
  EXPECT_EQ(CompareUtf8Wide(four, 0, 4, u"\U00010400", 1, 2), 0);
  EXPECT_EQ(CompareUtf8Wide(six, 0, 6, u"\U00010400", 1, 2), 0);
  EXPECT_EQ(CompareUtf8WideText(six, 0, 6, u"\U00010428", 1, 2), 0);
  EXPECT_NE(CompareUtf8Wide(six, 0, 6, u"\U00010428", 1, 2), 0);
  // A sequence running past the range's end counts as -1.
  EXPECT_EQ(CompareUtf8Wide(six, 0, 3, u"\U00010400", 1, 2), -1 - 0x10400);
  EXPECT_EQ(CompareUtf8Wide(Bytes("\x80"), 0, 1, u"a", 1, 1), -1 - 'a');
  // UTF-8 against UTF-8.
  std::vector<uint8_t> a = Bytes("K\xC3\xB6ln"), b = Bytes("xK\xC3\x96LNx");
  // Each side has a start and an end that is not included: 1 to 6 leaves out both x, and 1 to 5
  // also drops the N, so the first side is then longer.
  EXPECT_EQ(CompareUtf8Text(a, b, 0, 100, 1, 6), 0);
  EXPECT_EQ(CompareUtf8Text(a, b, 0, 100, 1, 5), 1);
  EXPECT_EQ(CompareUtf8Text(a, b, 0, 3, 1, 6), -1);
  EXPECT_EQ(CompareUtf8Text(a, b, 0, 100, 0, 6), 'k' - 'x');
  EXPECT_EQ(CompareUtf8Text(Bytes("\xE2\x84\xAA"), Bytes("k"), 0, 3, 0, 1), 0);  // Kelvin sign
}

TEST(Hash, UnitStepAndCodePointBytes) {
  uint32_t h = HashByte(0, 'a');
  // From 0 the step gives the byte less its own value rotated left by 13 bits, and unsigned
  // arithmetic lets the difference wrap.
  uint32_t expect = 97u - ((97u << 13) | (97u >> 19));
  EXPECT_EQ(h, expect);
  std::vector<uint8_t> euro = Bytes("\xE2\x82\xAC");
  EXPECT_EQ(HashCodePoint(7, 0x20AC), HashBytes(7, euro, 0, 3));
  // A supplementary code point is hashed as its six surrogate bytes, not as the four-byte form.
  // Values that are no code point leave the hash unchanged.
  EXPECT_EQ(HashCodePoint(7, 0x1F600), HashBytes(7, Bytes("\xED\xA0\xBD\xED\xB8\x80"), 0, 6));
  EXPECT_EQ(HashCodePoint(7, -1), 7u);
  EXPECT_EQ(HashCodePoint(7, 0x110000), 7u);
  EXPECT_EQ(HashBytes(7, euro, -5, 100), HashBytes(7, euro, 0, 3));
  // The last argument is a count here, not an end: one byte from index 1 is 0x82.
  EXPECT_EQ(HashBytes(7, euro, 1, 1), HashByte(7, 0x82));
}

TEST(Hash, WideAndUtf8TextHashesMeet) {
  String w = u"Gr\u00FC\u00DFe \U00010400 \u212A";
  // The same text in three spellings. The last one differs from the wide text in letter case and
  // has a plain k for the Kelvin sign, yet the folded hashes must agree.
  std::string_view forms[] = {
      "Gr\xC3\xBC\xC3\x9F" "e \xF0\x90\x90\x80 \xE2\x84\xAA",          // four-byte form
      "Gr\xC3\xBC\xC3\x9F" "e \xED\xA0\x81\xED\xB0\x80 \xE2\x84\xAA",  // six-byte form
      "GR\xC3\x9C\xC3\x9F" "E \xF0\x90\x90\xA8 k",                      // other letter case
  };
  uint32_t hw = HashWideText(w, 1, 100);
  for (std::string_view f : forms) {
    std::vector<uint8_t> b = Bytes(f);
    EXPECT_EQ(HashUtf8Text(b, 0, int32_t(b.size())), hw) << testing::PrintToString(f);
  }
  TByteString utf8;
  WideToByteString(utf8, w);
  // The conversion writes the six-byte form, which must hash like the four-byte form even without
  // case folding.
  EXPECT_EQ(HashUtf8(utf8.Bytes(), 0, 100), HashUtf8(Bytes(forms[0]), 0, 100));
  EXPECT_NE(HashUtf8(Bytes(forms[2]), 0, 100), HashUtf8(Bytes(forms[0]), 0, 100));
  EXPECT_EQ(HashWideText(w, 3, 1), HashWideText(u"\u00DC", 1, 1));
  EXPECT_EQ(HashWideText(u"", 1, 5), 0u);
  // Invalid bytes add nothing.
  EXPECT_EQ(HashUtf8Text(Bytes("a\x80" "b"), 0, 3), HashUtf8Text(Bytes("ab"), 0, 2));
}

TEST(Lines, NextLineStepsOverOneLineEnd) {
  // A pair of different line end characters counts as one end in either order, while \r\r is two
  // and leaves an empty line between them.
  TByteString b(std::string_view("one\r\ntwo\n\rthree\r\rfour\n"));
  std::vector<std::string> lines;
  int32_t pos = 0, len = 0;
  // This call sets the length of the first line, which NextLine needs to find the line end behind
  // it.
  ASSERT_TRUE(ByteStrLineLength(b, pos, len));
  do lines.emplace_back(b.View().substr(size_t(pos), size_t(len)));
  while (ByteStrNextLine(b, pos, len));
  std::vector<std::string> expect = {"one", "two", "three", "", "four", ""};
  EXPECT_EQ(lines, expect);
  // The walk reaches the empty last line at this position, but asking for a line there directly
  // answers false.
  EXPECT_FALSE(ByteStrLineLength(b, int32_t(b.Length()), len));
  EXPECT_EQ(len, 0);
  // Length 2 stops inside "one", where no line end stands, and that breaks NextLine's
  // precondition.
  pos = 0, len = 2;
  EXPECT_THROW(ByteStrNextLine(b, pos, len), EAssertionFailed);
}

TEST(IntToAsciiBuffer, WritesOnlyWhenTheTextFits) {
  uint8_t buf[12] = {};
  // A text that does not fit gives its needed length as a negative number, here eleven characters
  // for ten bytes, and leaves the buffer untouched.
  EXPECT_EQ(IntToAsciiBuffer(-2147483647 - 1, std::span<uint8_t>(buf, 10), 0, 100), -11);
  EXPECT_EQ(buf[0], 0);
  EXPECT_EQ(IntToAsciiBuffer(-2147483647 - 1, buf, 1, 100), 11);
  EXPECT_EQ(std::string(buf + 1, buf + 12), "-2147483648");
  EXPECT_EQ(IntToAsciiBuffer(123, buf, 0, 2), -3);
  EXPECT_EQ(IntToAsciiBuffer(123, buf, 0, 3), 3);
  EXPECT_EQ(std::string(buf, buf + 3), "123");
}

}  // namespace
