/*
 * Checks locale ids and the locale details handed out as text. Names parsed from the environment's
 * form are mapped to numeric ids, the keyboard layout is compared with the user's default id, and
 * the info calls are tested for their sizes, errors and English month and day names.
 */
#include <gtest/gtest.h>

#include "platform/kernel/osKernel.h"
#include "platform/kernel/text/osLocale.h"

namespace {

TEST(Locale, IdsOfLocales) {
  struct Case {
    const char* name;
    os::LCID id;
  } cases[] = {
      {"en_GB.UTF-8", 0x0809}, {"en_US", 0x0409},     {"C", 0x0409},          {"POSIX", 0x0409},
      {"en", 0x0409},          {"en_IN", 0x4009},     {"en_KE", 0x0009},      {"de_CH.UTF-8", 0x0807},
      {"de_DE", 0x0407},       {"fr_CA", 0x0C0C},     {"nl_BE", 0x0813},      {"pt_BR", 0x0416},
      {"pt_PT", 0x0816},       {"zh_CN.GB18030", 0x0804}, {"sr_RS@latin", 0x081A}, {"sr_RS", 0x0C1A},
      {"ru_RU.KOI8-R", 0x0419}, {"ru_UA", 0x0419},    {"nn_NO", 0x0814},      {"sw_KE", 0x0441},
      {"xx_YY", 0x0409},
  };
  // An unknown language falls back to 0x0409. A known one with an unlisted territory keeps its
  // language: en_KE gives the bare 0x0009, ru_UA the id of ru_RU. For Serbian the modifier picks
  // the script, and codesets change nothing.
  for (const Case& c : cases) EXPECT_EQ(os::LocaleIdOfLocale(os::ParseLocaleName(c.name)), c.id) << c.name;
}

TEST(Locale, TheKeyboardLayoutCarriesTheUserLocale) {
  // Only the low 16 bits carry the language id; the upper half is left unchecked.
  const uintptr_t layout = reinterpret_cast<uintptr_t>(os::GetKeyboardLayout(0));
  EXPECT_EQ(layout & 0xFFFF, os::LANGIDFROMLCID(os::GetUserDefaultLCID()));
}

TEST(Locale, InfoBuffersAndTypes) {
  os::WCHAR buf[16];
  os::TUserLocale ru = os::ParseLocaleName("ru_RU");
  // Sizes include the terminator, so "1251" needs 5 units, with or without a buffer.
  EXPECT_EQ(os::GetLocaleInfoOfLocale(ru, os::LOCALE_IDEFAULTANSICODEPAGE, nullptr, 0), 5);
  EXPECT_EQ(os::GetLocaleInfoOfLocale(ru, os::LOCALE_IDEFAULTANSICODEPAGE, buf, 16), 5);
  EXPECT_EQ(std::u16string(buf), u"1251");
  // Three units cannot hold the five needed, and the call answers 0.
  EXPECT_EQ(os::GetLocaleInfoOfLocale(ru, os::LOCALE_IDEFAULTANSICODEPAGE, buf, 3), 0);
  EXPECT_EQ(os::GetLastError(), os::ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(os::GetLocaleInfoOfLocale(ru, 0x7777, buf, 16), 0);
  EXPECT_EQ(os::GetLastError(), os::ERROR_INVALID_PARAMETER);
}

TEST(Locale, EnglishNamesFromTheCLocale) {
  // English (USA) falls back to the C locale, which is always there; its
  // day names count from Monday.
  os::WCHAR buf[64];
  ASSERT_GT(os::GetLocaleInfo(0x0409, os::LOCALE_SMONTHNAME1, buf, 64), 0);
  EXPECT_EQ(std::u16string(buf), u"January");
  // The month constants are consecutive, so the first plus 11 is December.
  ASSERT_GT(os::GetLocaleInfo(0x0409, os::LOCALE_SABBREVMONTHNAME1 + 11, buf, 64), 0);
  EXPECT_EQ(std::u16string(buf), u"Dec");
  ASSERT_GT(os::GetLocaleInfo(0x0409, os::LOCALE_SDAYNAME1, buf, 64), 0);
  EXPECT_EQ(std::u16string(buf), u"Monday");
  // Counted from Monday, the first plus 6 is Sunday.
  ASSERT_GT(os::GetLocaleInfo(0x0409, os::LOCALE_SABBREVDAYNAME1 + 6, buf, 64), 0);
  EXPECT_EQ(std::u16string(buf), u"Sun");
}

}  // namespace
