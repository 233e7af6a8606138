/*
 * Turns a locale into the language name, the date converters and the month and day names that the
 * date module uses. A fixed table maps the numeric language id to an English name, while the other
 * texts are asked of the system for the given locale. The English month and day tables are copied
 * once, before their first change here, and that copy supplies the fallback for a name the locale
 * leaves empty. ApplyLocaleNames can be called again with another locale, since it rewrites the
 * tables from the copy or the locale.
 */
#include "foundation/locale/kvLocaleNames.h"

#include <array>

#include "foundation/locale/kvDateUtils.h"
#include "foundation/locale/kvLocal.h"

namespace {

struct TSubName {
  int32_t Sub;
  const char16_t* Name;
};

// Subs does not own its elements. It stays valid because the rows are brace-initialised directly
// in a namespace-scope array, so the lists live as long as the rows; a row assigned later from a
// temporary list would dangle.
struct TLanguageRow {
  int32_t Primary;
  const char16_t* Name;
  std::initializer_list<TSubName> Subs;
};

// Language names by primary and sub-language id.
const TLanguageRow kLanguageNames[] = {
    {1, u"Arabic", {{1, u"Arabic (Saudi Arabia)"}, {2, u"Arabic (Iraq)"}, {3, u"Arabic (Egypt)"},
                    {4, u"Arabic (Libya)"}, {5, u"Arabic (Algeria)"}, {6, u"Arabic (Morocco)"},
                    {7, u"Arabic (Tunisia)"}, {8, u"Arabic (Oman)"}, {9, u"Arabic (Yemen)"},
                    {10, u"Arabic (Syria)"}, {11, u"Arabic (Jordan)"}, {12, u"Arabic (Lebanon)"},
                    {13, u"Arabic (Kuwait)"}, {14, u"Arabic (U.A.E)"}, {15, u"Arabic (Bahrain)"},
                    {16, u"Arabic (Qatar)"}}},
    {2, u"Bulgarian", {}},
    {3, u"Catalan", {}},
    {4, u"Chinese", {{1, u"Chinese (Taiwan)"}, {2, u"Chinese (PR China)"}, {3, u"Chinese (Hong Kong)"},
                     {4, u"Chinese (Singapore)"}}},
    {5, u"Czech", {}},
    {6, u"Danish", {}},
    {7, u"German", {{2, u"German (Swiss)"}, {3, u"German (Austrian)"}, {4, u"German (Luxembourg)"},
                    {5, u"German (Liechtenstein)"}}},
    {8, u"Greek", {}},
    {9, u"English", {{1, u"English (USA)"}, {2, u"English (UK)"}, {3, u"English (Australian)"},
                     {4, u"English (Canadian)"}, {5, u"English (New Zealand)"}, {6, u"English (Irish)"},
                     {7, u"English (South Africa)"}, {8, u"English (Jamaica)"}, {9, u"English (Caribbean)"},
                     {10, u"English (Belize)"}, {11, u"English (Trinidad)"}}},
    {10, u"Spanish", {}},
    {11, u"Finnish", {}},
    {12, u"French", {{2, u"French (Belgian)"}, {3, u"French (Canadian)"}, {4, u"French (Swiss)"},
                     {5, u"French (Luxembourg)"}}},
    {13, u"Hebrew", {}},
    {14, u"Hungarian", {}},
    {15, u"Icelandic", {}},
    {16, u"Italian", {{2, u"Italian (Swiss)"}}},
    {17, u"Japanese", {}},
    {18, u"Korean", {}},
    {19, u"Dutch", {{2, u"Dutch (Belgian)"}}},
    {20, u"Norwegian", {}},
    {21, u"Polish", {}},
    {22, u"Portugese", {{1, u"Portugese (Brazilian)"}}},
    {24, u"Romanian", {}},
    {25, u"Russian", {}},
    {26, u"Croatian", {{1, u"Croatian"}, {2, u"Serbian (Latin)"}, {3, u"Serbian (Cyrillic)"}}},
    {27, u"Slovak", {}},
    {28, u"Albanian", {}},
    {29, u"Swedish", {}},
    {30, u"Thai", {}},
    {31, u"Turkish", {}},
    {33, u"Indonesian", {}},
    {34, u"Ukrainian", {}},
    {35, u"Belarusian", {}},
    {36, u"Slovenian", {}},
    {37, u"Estonian", {}},
    {38, u"Latvian", {}},
    {39, u"Lithuanian", {}},
    {41, u"Farsi", {}},
    {42, u"Vietnamese", {}},
    {45, u"Basque", {}},
    {54, u"Afrikaans", {}},
    {56, u"Faeroese", {}},
};

// The English tables as the date module starts with them.
struct TEnglishNames {
  std::array<String, 12> ShortMonths, LongMonths;
  std::array<String, 7> ShortDays, LongDays;
};

// The copy is made on the first call and is not refreshed, so that call must come before anything
// overwrites the tables.
const TEnglishNames& EnglishNames() {
  static const TEnglishNames names = [] {
    TEnglishNames n;
    for (int i = 0; i < 12; ++i) {
      n.ShortMonths[size_t(i)] = ShortMonthNames[i];
      n.LongMonths[size_t(i)] = LongMonthNames[i];
    }
    for (int i = 0; i < 7; ++i) {
      n.ShortDays[size_t(i)] = ShortDayNames[i];
      n.LongDays[size_t(i)] = LongDayNames[i];
    }
    return n;
  }();
  return names;
}

// The count n includes the closing zero, which is why one is taken off: "May" comes back as 4 and
// gives 3 characters. A result of 0 or less, the sign of a failed query, gives an empty string.
String LocaleText(const os::TUserLocale& Locale, os::LCTYPE Type) {
  os::WCHAR buffer[256];
  int n = os::GetLocaleInfoOfLocale(Locale, Type, buffer, 256);
  return n > 0 ? String(buffer, size_t(n - 1)) : String();
}

// Entry := the locale's name unless that is empty.
void TakeName(String& Entry, const String& English, const String& Local) { Entry = Local.empty() ? English : Local; }

}  // namespace

// The id splits into a primary and a sub-language. 0x0C07 gives 7 and 3, hence "German
// (Austrian)"; 0x0816 gives 22 and 2, and as that row lists no sub 2 its plain name is returned.
String LanguageNameOf(os::LCID Locale, const String& Default) {
  int32_t primary = os::PRIMARYLANGID(os::LANGIDFROMLCID(Locale));
  int32_t sub = os::SUBLANGID(os::LANGIDFROMLCID(Locale));
  for (const TLanguageRow& row : kLanguageNames) {
    if (row.Primary != primary) continue;
    for (const TSubName& s : row.Subs)
      if (s.Sub == sub) return s.Name;
    return row.Name;
  }
  return Default;
}

void ApplyLocaleNames(const os::TUserLocale& Locale) {
  const TEnglishNames& english = EnglishNames();
  LanguageName = LanguageNameOf(os::LocaleIdOfLocale(Locale), u"English");
  LongDateConverter = TDateConverter::Create(LocaleText(Locale, os::LOCALE_SLONGDATE));
  ShortDateConverter = TDateConverter::Create(LocaleText(Locale, os::LOCALE_SSHORTDATE));
  for (int i = 0; i < 12; ++i) {
    // The fallback is the saved English name, not the current entry, which may hold a previous
    // locale's name.
    TakeName(ShortMonthNames[i], english.ShortMonths[size_t(i)],
             LocaleText(Locale, os::LOCALE_SABBREVMONTHNAME1 + os::LCTYPE(i)));
    TakeName(LongMonthNames[i], english.LongMonths[size_t(i)],
             LocaleText(Locale, os::LOCALE_SMONTHNAME1 + os::LCTYPE(i)));
  }
  // The tables start with Sunday, the locale's day names with Monday.
  for (int d = 0; d < 7; ++d) {
    // Sunday, d = 0, becomes offset 6, Monday becomes 0 and Saturday 5.
    os::LCTYPE fromMonday = os::LCTYPE((d + 6) % 7);
    TakeName(ShortDayNames[d], english.ShortDays[size_t(d)],
             LocaleText(Locale, os::LOCALE_SABBREVDAYNAME1 + fromMonday));
    TakeName(LongDayNames[d], english.LongDays[size_t(d)], LocaleText(Locale, os::LOCALE_SDAYNAME1 + fromMonday));
  }
}

void InitLocaleNames() { ApplyLocaleNames(os::GetUserLocale()); }
