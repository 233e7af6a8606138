/*
 * Checks the small conversion helpers: numbers to text, clamping and scaling, fixed-width reads
 * and writes in a byte buffer, and GUIDs. Most tests walk a table of inputs and exact results. Two
 * of them change state of the whole process, the locale and the GUID source, and put it back
 * before their comparisons, so that a failed check does not affect later tests.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

#include "foundation/runtime/kxExceptions.h"
#include "foundation/runtime/kxTypes.h"
#include "platform/kernel/osGuid.h"

namespace {

TEST(kxTypes, FormatsIntegersInHexAndDecimal) {
  // The digits are a minimum width: 255 with 4 is padded to 00FF, but 0x12345 with 2 keeps all
  // five digits. Zero still gives one digit, even for a negative width.
  struct Hex {
    uint64_t value;
    int32_t digits;
    const char16_t* text;
  } hexCases[] = {
      {255, 4, u"00FF"}, {0x12345, 2, u"12345"}, {0, 0, u"0"}, {0, -3, u"0"},
      {0xABCDEF, 0, u"ABCDEF"}, {~0ull, 1, u"FFFFFFFFFFFFFFFF"},
  };
  for (const Hex& c : hexCases) EXPECT_EQ(IntToHexStr(c.value, c.digits), c.text) << c.value;

  EXPECT_EQ(IntToStr(0), u"0");
  EXPECT_EQ(IntToStr(-2147483647 - 1), u"-2147483648");
  struct Pad {
    int32_t value, width;
    // Padding goes in front of the finished text, sign included, so -7 at width 3 becomes 0-7.
    const char16_t* text;
  } padCases[] = {{7, 3, u"007"}, {-7, 3, u"0-7"}, {12345, 3, u"12345"}, {5, 0, u"5"}};
  for (const Pad& c : padCases) EXPECT_EQ(IntToStrPad(c.value, c.width, u'0'), c.text) << c.value;
}

TEST(kxTypes, FloatToStrTrimDropsTrailingZerosAndThePoint) {
  // Ties go to the even digit: -0.25 with one decimal gives -0.2 and 0.5 with none gives 0.
  // Negative decimals act like 0, and only zeros after the point are dropped, so 100 stays whole.
  struct Case {
    double value;
    int32_t decimals;
    const char16_t* text;
  } cases[] = {
      {1.5, 3, u"1.5"},   {2.0, 2, u"2"},         {100.0, 2, u"100"}, {100.0, 0, u"100"},
      {-0.25, 1, u"-0.2"}, {1.05, -1, u"1"},      {0.5, 0, u"0"},     {1234.5678, 2, u"1234.57"},
      {1e20, 1, u"100000000000000000000"},
  };
  for (const Case& c : cases) EXPECT_EQ(FloatToStrTrim(c.value, c.decimals), c.text) << c.value;
}

// A locale whose decimal separator is a comma, made with localedef into a
// temporary folder (skipped where localedef or its sources are missing).
TEST(kxTypes, FloatToStrTrimWritesAPointUnderACommaLocale) {
  namespace fs = std::filesystem;
  fs::path dir = fs::temp_directory_path() / ("vesperine-locale-" + std::to_string(std::random_device{}()));
  fs::create_directories(dir);
  std::string cmd = "localedef -i de_DE -f UTF-8 '" + (dir / "de_DE.UTF-8").string() + "' >/dev/null 2>&1";
  // An exit code other than 0 is accepted if the number data was written all the same.
  bool made = std::system(cmd.c_str()) == 0 || fs::exists(dir / "de_DE.UTF-8" / "LC_NUMERIC");
  // Copied into a string, because later setlocale calls may overwrite the text behind the pointer.
  std::string oldLocale = std::setlocale(LC_ALL, nullptr);
  const char* oldAll = std::getenv("LC_ALL");
  std::string savedAll = oldAll ? oldAll : "";
  bool comma = false;
  if (made) {
    setenv("LOCPATH", dir.c_str(), 1);
    setenv("LC_ALL", "de_DE.UTF-8", 1);
    comma = std::setlocale(LC_ALL, "") && std::string(std::localeconv()->decimal_point) == ",";
  }
  // Computed while the comma locale is in force but compared only after it has been undone.
  String a = FloatToStrTrim(1.5, 3), b = FloatToStrTrim(2.25, 1);
  std::setlocale(LC_ALL, oldLocale.c_str());
  unsetenv("LOCPATH");
  if (oldAll) setenv("LC_ALL", savedAll.c_str(), 1); else unsetenv("LC_ALL");
  fs::remove_all(dir);
  if (!comma) GTEST_SKIP() << "no comma locale could be made";
  EXPECT_EQ(a, u"1.5");
  EXPECT_EQ(b, u"2.2");
}

TEST(kxTypes, ClampsAndScalesIntegers) {
  EXPECT_EQ(EnsureRange(5, 1, 10), 5);
  EXPECT_EQ(EnsureRange(-5, 1, 10), 1);
  EXPECT_EQ(EnsureRange(50, 1, 10), 10);
  EXPECT_EQ(EnsureRange(0, 10, 1), 10);   // Min > Max: below Min gives Min
  EXPECT_EQ(EnsureRange(20, 10, 1), 1);   // ... anything else Max
  // -21 / 2 is -10.5 and is cut toward zero; rounding down would give -11.
  EXPECT_EQ(MulDivTrunc(-7, 3, 2), -10);
  EXPECT_EQ(MulDivTrunc(7, 3, -2), -10);
  EXPECT_EQ(MulDivTrunc(2147483647, 2147483647, 1), int64_t(2147483647) * 2147483647);
  // The product is 2^62, far beyond 32 bits, so it has to be formed in 64.
  EXPECT_EQ(MulDivTrunc(-2147483647 - 1, -2147483647 - 1, -1), -(int64_t(1) << 62));
}

TEST(kxTypes, MulDivTruncByZeroIsAnAssertionFailure) {
  EXPECT_THROW(MulDivTrunc(1, 2, 0), EAssertionFailed);
}

TEST(kxTypes, ReadsAndWritesFixedWidthValuesUnaligned) {
  const uint8_t be[] = {0xFF, 0x00, 0x00, 0x01, 0x00};
  // Reads bytes 1 to 4, 00 00 01 00: big-endian that is 0x100, little-endian 0x00010000.
  EXPECT_EQ(ReadUInt32BEAt(be, 1), 256u);
  EXPECT_EQ(ReadUInt32At(be, 1), 0x00010000u);
  uint8_t buf[13] = {};
  WriteUInt32At(buf, 1, 0x11223344u);
  EXPECT_EQ(buf[1], 0x44);
  EXPECT_EQ(buf[4], 0x11);
  // Two little-endian halves, low one first, make up the 64-bit value FFFFFFFFFFFFFFFE, which is
  // -2.
  WriteUInt32At(buf, 5, 0xFFFFFFFEu);
  WriteUInt32At(buf, 9, 0xFFFFFFFFu);
  EXPECT_EQ(ReadInt64At(buf, 5), -2);
  // Overlaps bytes written above, so it has to come after their checks.
  WriteSingleAt(buf, 3, -1.5f);
  EXPECT_EQ(ReadSingleAt(buf, 3), -1.5f);
  EXPECT_EQ(ReadUInt32At(buf, 3), 0xBFC00000u);
}

TEST(kxTypes, GuidTextAndComparison) {
  TGUID g = {0x01234567, 0x89AB, 0xCDEF, {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}};
  EXPECT_EQ(GUIDToString(g), u"{01234567-89AB-CDEF-0123-456789ABCDEF}");
  TGUID h = g;
  EXPECT_TRUE(IsEqualGUID(g, h));
  h.Data4[7] ^= 1;
  EXPECT_FALSE(IsEqualGUID(g, h));
  EXPECT_TRUE(CompareMemEq("abc", "abd", 2));
  EXPECT_FALSE(CompareMemEq("abc", "abd", 3));
  EXPECT_TRUE(CompareMemEq(nullptr, nullptr, 0));
  const char16_t src[] = u"hello";
  EXPECT_EQ(CopyWideChars(src, 1, 3), u"ell");
  EXPECT_EQ(CopyWideChars(src, 0, 0), u"");
}

// The top four bits of Data3 hold the version and the top two bits of Data4[0] must be binary 10,
// the standard variant.
bool IsVersion4(const TGUID& g) { return (g.Data3 >> 12) == 4 && (g.Data4[0] & 0xC0) == 0x80; }

TEST(kxTypes, CreateGuidMakesDistinctVersion4Guids) {
  TGUID a{}, b{};
  CreateGUID(a);
  CreateGUID(b);
  EXPECT_FALSE(IsEqualGUID(a, b));
  EXPECT_TRUE(IsVersion4(a));
  EXPECT_TRUE(IsVersion4(b));
}

TEST(kxTypes, CreateGuidFallsBackToPseudoRandomBytes) {
  // With the system source failing, CreateGUID must still fill in two different values.
  os::test::SetGuidSourceFails(true);
  TGUID g{};
  EXPECT_EQ(os::CoCreateGuid(&g), os::E_FAIL);
  TGUID a{}, b{};
  CreateGUID(a);
  CreateGUID(b);
  os::test::SetGuidSourceFails(false);
  EXPECT_FALSE(IsEqualGUID(a, b));
  EXPECT_EQ(os::CoCreateGuid(nullptr), os::E_POINTER);
}

}  // namespace
