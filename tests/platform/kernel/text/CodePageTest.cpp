/*
 * Checks how the text layer picks the process's ANSI code page and how it converts between pages
 * and UTF-16. The first tests go from locale names and environment variables to a page number;
 * those that depend on the process-wide choice run in child processes. The conversion tests send
 * text through ToWide and ToBytes, which ask for the size first and then convert, while buffer
 * limits and error codes are tested on the calls directly. Page details and in-place case mapping
 * close the set.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <string>

#include "platform/kernel/osKernel.h"
#include "platform/kernel/text/osCaseMap.h"
#include "platform/kernel/text/osCodePage.h"

namespace {

// The first call, with no buffer, gives the length, and the second must fill exactly that many
// units. A failed size query returns 0 and so yields an empty string.
std::u16string ToWide(os::UINT page, const std::string& bytes, os::DWORD flags = 0) {
  int n = os::MultiByteToWideChar(page, flags, bytes.data(), int(bytes.size()), nullptr, 0);
  std::u16string out(size_t(n), u'\0');
  EXPECT_EQ(os::MultiByteToWideChar(page, flags, bytes.data(), int(bytes.size()), out.data(), n), n);
  return out;
}

// Works in the same two steps as ToWide. Both calls get the default character and the flag, so a
// longer default is already counted in the size.
std::string ToBytes(os::UINT page, const std::u16string& text, os::BOOL* usedDefault = nullptr,
                    const char* defaultChar = nullptr) {
  int n = os::WideCharToMultiByte(page, 0, text.data(), int(text.size()), nullptr, 0, defaultChar, usedDefault);
  std::string out(size_t(n), '\0');
  EXPECT_EQ(os::WideCharToMultiByte(page, 0, text.data(), int(text.size()), out.data(), n, defaultChar, usedDefault),
            n);
  return out;
}

TEST(CodePage, LocaleChoosesTheAnsiPage) {
  struct Case {
    const char* locale;
    os::UINT page;
  } cases[] = {
      {"ru_RU.UTF-8", 1251}, {"uk_UA", 1251},       {"sr_RS", 1251},      {"sr_RS@latin", 1250},
      {"pl_PL.UTF-8", 1250}, {"cs_CZ", 1250},       {"el_GR", 1253},      {"tr_TR.UTF-8", 1254},
      {"az_AZ", 1254},       {"he_IL", 1255},       {"fa_IR", 1256},      {"lt_LT", 1257},
      {"vi_VN", 1258},       {"th_TH.UTF-8", 874},  {"ja_JP.UTF-8", 932}, {"ko_KR.eucKR", 949},
      {"zh_CN.UTF-8", 936},  {"zh_SG", 936},        {"zh_TW.UTF-8", 950}, {"zh_HK.big5hkscs", 950},
      {"de_DE.UTF-8", 1252}, {"en_GB", 1252},       {"C", 1252},          {"POSIX", 1252},
      {"C.UTF-8", 1252},     {"", 1252},
  };
  // Language decides first, then modifier or territory: sr_RS gives 1251 but sr_RS@latin 1250,
  // zh_SG 936 but zh_HK 950. The codeset does not matter, and names without a page of their own
  // end at 1252.
  for (const Case& c : cases)
    EXPECT_EQ(os::AnsiCodePageOfLocale(os::ParseLocaleName(c.locale)), c.page) << c.locale;
}

// An empty variable counts as unset and passes the choice on to the next; with none set the name
// is empty.
TEST(CodePage, LocaleNameComesFromTheFirstSetVariable) {
  EXPECT_EQ(os::SelectLocaleName("ru_RU.UTF-8", "de_DE", "ja_JP"), "ru_RU.UTF-8");  // LC_ALL wins
  EXPECT_EQ(os::SelectLocaleName("", "de_DE", "ja_JP"), "de_DE");
  EXPECT_EQ(os::SelectLocaleName(nullptr, nullptr, "ja_JP"), "ja_JP");
  EXPECT_EQ(os::SelectLocaleName(nullptr, "", nullptr), "");

  // Territory is brought to upper case and modifier to lower case, while the codeset keeps its
  // spelling.
  os::TUserLocale l = os::ParseLocaleName("sr_rs.UTF-8@Latin");
  EXPECT_EQ(l.Language, "sr");
  EXPECT_EQ(l.Territory, "RS");
  EXPECT_EQ(l.Codeset, "UTF-8");
  EXPECT_EQ(l.Modifier, "latin");
  // "C" has no language of its own and is read as US English, but a plain "fr" gets no territory
  // made up for it.
  l = os::ParseLocaleName("C.UTF-8");
  EXPECT_EQ(l.Language, "en");
  EXPECT_EQ(l.Territory, "US");
  l = os::ParseLocaleName("fr");
  EXPECT_EQ(l.Language, "fr");
  EXPECT_EQ(l.Territory, "");
}

// Sets environment variables for one test and puts the old values back.
class TEnvironment {
 public:
  // A variable that did not exist before is removed again rather than left empty.
  ~TEnvironment() {
    for (auto& [name, value] : FSaved) {
      if (value) setenv(name.c_str(), value->c_str(), 1);
      else unsetenv(name.c_str());
    }
  }
  void Set(const char* name, const char* value) {
    // Only the first Set of a name saves its value. The test below sets VESPERINE_ANSI_CODEPAGE
    // three times, and saving each time would restore one of its own values.
    if (!FSaved.count(name)) {
      const char* old = std::getenv(name);
      FSaved[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    if (value) setenv(name, value, 1);
    else unsetenv(name);
  }

 private:
  std::map<std::string, std::optional<std::string>> FSaved;
};

// The page is chosen once per process, so each case runs in a child that
// starts with the environment set.
TEST(CodePage, ProcessPageFollowsTheEnvironment) {
  TEnvironment env;
  env.Set("LC_ALL", "ru_RU.UTF-8");
  env.Set("LANG", "ja_JP.UTF-8");
  env.Set("VESPERINE_ANSI_CODEPAGE", nullptr);
  // The condition becomes the child's exit code, 0 for true. LC_ALL beats LANG here: 1251 for
  // Russian, not 932 for Japanese.
  EXPECT_EXIT(std::exit(os::GetACP() == 1251 && os::GetUserLocale().Territory == "RU" ? 0 : 1),
              ::testing::ExitedWithCode(0), "");
  // A page named outright takes precedence over the one from the locale.
  env.Set("VESPERINE_ANSI_CODEPAGE", "1253");
  EXPECT_EXIT(std::exit(os::GetACP() == 1253 ? 0 : 1), ::testing::ExitedWithCode(0), "");
  env.Set("VESPERINE_ANSI_CODEPAGE", "12");  // not a page the layer converts: ignored
  EXPECT_EXIT(std::exit(os::GetACP() == 1251 ? 0 : 1), ::testing::ExitedWithCode(0), "");
  EXPECT_EQ(os::GetOEMCP(), 437u);
}

TEST(CodePage, TextRoundTripsThroughItsPage) {
  struct Case {
    os::UINT page;
    std::u16string text;
    std::string bytes;
  } cases[] = {
      {1251, u"\x041F\x0440\x0438\x0432\x0435\x0442", "\xCF\xF0\xE8\xE2\xE5\xF2"},        // Привет
      {932, u"\x65E5\x672C\x8A9E" u"A\xFF71", "\x93\xFA\x96\x7B\x8C\xEA" "A\xB1"},        // 日本語A and half-width ア
      {1252, u"caf\x00E9 \x20AC", "caf\xE9 \x80"},
      {1253, u"\x03B1\x03B2", "\xE1\xE2"},
      {949, u"\xD55C", "\xC7\xD1"},
      {936, u"\x4E2D", "\xD6\xD0"},
      {950, u"\x4E2D", "\xA4\xA4"},
      {65001, u"\x4E2D", "\xE4\xB8\xAD"},
  };
  for (const Case& c : cases) {
    // Starts as TRUE, so FALSE afterwards proves that the call wrote it. The UTF-8 page 65001
    // takes the flag as well.
    os::BOOL used = os::TRUE;
    EXPECT_EQ(ToBytes(c.page, c.text, &used), c.bytes) << c.page;
    EXPECT_EQ(used, os::FALSE);
    EXPECT_EQ(ToWide(c.page, c.bytes), c.text) << c.page;
  }
}

TEST(CodePage, UnmappableTextBecomesQuestionMarks) {
  os::BOOL used = os::FALSE;
  // The literal is split because a hex escape swallows every hex digit after it, and "b" is one.
  EXPECT_EQ(ToBytes(1252, u"a\x4E2D" u"b", &used), "a?b");
  EXPECT_EQ(used, os::TRUE);
  EXPECT_EQ(ToBytes(1252, u"\xD83D\xDE00", &used), "?");  // a pair is one character
  EXPECT_EQ(ToBytes(1252, u"x\xDC00y"), "x?y");           // a lone surrogate
  // The caller's default character replaces the question mark.
  EXPECT_EQ(ToBytes(1251, u"\x4E2D", &used, "#"), "#");
  // Byte 0x81 has no character in page 1252.
  EXPECT_EQ(ToWide(1252, "a\x81" "b"), u"a?b");
  EXPECT_EQ(ToWide(932, "a\x81"), u"a?");  // a lead byte without its trail byte
  // A UTF-8 sequence that breaks off becomes one question mark too, not U+FFFD.
  EXPECT_EQ(ToWide(65001, "\xC3"), u"?");
}

TEST(CodePage, SizesTerminatorsAndErrors) {
  char16_t out[8] = {};
  // Length -1 means the text ends at its terminator, which is converted and counted: 3 + 1.
  EXPECT_EQ(os::MultiByteToWideChar(os::CP_ACP, 0, "abc", -1, out, 8), 4);  // with the terminator
  EXPECT_EQ(out[3], u'\0');
  EXPECT_EQ(os::MultiByteToWideChar(1252, 0, "abc", 3, nullptr, 0), 3);
  // Too small a buffer answers 0, not the number of units that would have fitted.
  EXPECT_EQ(os::MultiByteToWideChar(1252, 0, "abc", 3, out, 2), 0);
  EXPECT_EQ(os::GetLastError(), os::ERROR_INSUFFICIENT_BUFFER);
  // A length of 0 is an error, not an empty conversion.
  EXPECT_EQ(os::MultiByteToWideChar(1252, 0, "abc", 0, out, 8), 0);
  EXPECT_EQ(os::GetLastError(), os::ERROR_INVALID_PARAMETER);
  EXPECT_EQ(os::MultiByteToWideChar(4711, 0, "abc", 3, out, 8), 0);
  EXPECT_EQ(os::GetLastError(), os::ERROR_INVALID_PARAMETER);

  char bytes[8] = {};
  EXPECT_EQ(os::WideCharToMultiByte(1252, 0, u"ab", -1, bytes, 8, nullptr, nullptr), 3);
  EXPECT_EQ(os::WideCharToMultiByte(65001, 0, u"\x20AC", 1, nullptr, 0, nullptr, nullptr), 3);
  // The euro sign needs three bytes in UTF-8; with room for two the call fails instead of
  // reporting part of a character.
  EXPECT_EQ(os::WideCharToMultiByte(65001, 0, u"\x20AC", 1, bytes, 2, nullptr, nullptr), 0);
  EXPECT_EQ(os::GetLastError(), os::ERROR_INSUFFICIENT_BUFFER);
}

TEST(CodePage, OemGlyphsAndPageInfo) {
  // With MB_USEGLYPHCHARS control bytes become the symbols of the OEM font; without it, as on the
  // next line, 0x01 stays a control character.
  EXPECT_EQ(ToWide(437, "\x01\x1F\x7F" "A", os::MB_USEGLYPHCHARS), u"\x263A\x25BC\x2302" u"A");
  EXPECT_EQ(ToWide(os::CP_OEMCP, "\x01\x82"), u"\x0001\x00E9");

  os::CPINFO info{};
  ASSERT_TRUE(os::GetCPInfo(932, &info));
  EXPECT_EQ(info.MaxCharSize, 2u);
  EXPECT_EQ(info.DefaultChar[0], '?');
  // LeadByte holds pairs of first and last lead byte, 0x81 to 0x9F and 0xE0 to 0xFC, and a pair of
  // zeros ends the list.
  const os::BYTE lead932[] = {0x81, 0x9F, 0xE0, 0xFC, 0, 0};
  EXPECT_EQ(std::string(info.LeadByte, info.LeadByte + 6), std::string(lead932, lead932 + 6));
  // The same structure is used again, so a single-byte page has to clear the lead bytes left by
  // page 932.
  ASSERT_TRUE(os::GetCPInfo(1250, &info));
  EXPECT_EQ(info.MaxCharSize, 1u);
  EXPECT_EQ(info.LeadByte[0], 0);
  EXPECT_FALSE(os::GetCPInfo(4711, &info));
}

// One unit maps to one unit, so lengths never change. Title-case U+01C5 moves in both directions,
// while final sigma U+03C2 has the capital U+03A3 but stays itself in lower case.
TEST(CaseMap, MapsUnitByUnitWithUnicode61Tables) {
  struct Case {
    std::u16string text, upper, lower;
  } cases[] = {
      {u"Stra\x00DF" u"e", u"STRA\x00DF" u"E", u"stra\x00DF" u"e"},  // ß has no single-unit capital
      {u"\x00C4\x00F6\x00DC", u"\x00C4\x00D6\x00DC", u"\x00E4\x00F6\x00FC"},
      {u"\x00FF\x0178", u"\x0178\x0178", u"\x00FF\x00FF"},
      {u"\x03A3\x03C2\x03C3", u"\x03A3\x03A3\x03A3", u"\x03C3\x03C2\x03C3"},
      {u"\x01C5", u"\x01C4", u"\x01C6"},
      {u"\xD801\xDC00", u"\xD801\xDC00", u"\xD801\xDC00"},  // surrogates unchanged
      // Mappings to characters newer than Unicode 6.1 are left out.
      {u"\x10D0\x13A0\x0261", u"\x10D0\x13A0\x0261", u"\x10D0\x13A0\x0261"},
  };
  for (const Case& c : cases) {
    std::u16string s = c.text;
    EXPECT_EQ(os::CharUpperBuff(s.data(), os::DWORD(s.size())), s.size());
    EXPECT_EQ(s, c.upper);
    // The calls map in place, so the lower-case run needs a fresh copy.
    s = c.text;
    EXPECT_EQ(os::CharLowerBuff(s.data(), os::DWORD(s.size())), s.size());
    EXPECT_EQ(s, c.lower);
  }
}

}  // namespace
