/*
 * Checks how texts are chosen for the user's language: the locale's names, catalogue lookups with
 * their fallbacks, the table of language names, and references of the form kind:key:default. The
 * chosen language lives in process-wide variables, so a guard object runs the start-up for a given
 * locale and restores the process's own one when its scope ends. Tests of the translator hook and
 * of the language name save and restore those globals by hand.
 */
#include <gtest/gtest.h>

#include "foundation/locale/kvDateUtils.h"
#include "foundation/locale/kvGlmViewerLocal.h"
#include "foundation/locale/kvLocal.h"
#include "foundation/locale/kvLocaleNames.h"
#include "platform/kernel/text/osCodePage.h"

namespace {

// Re-runs the locale-names and catalogue start-ups for a locale; the
// destructor puts the process's own locale back.
struct TLocaleRun {
  explicit TLocaleRun(const char* locale) {
    ApplyLocaleNames(os::ParseLocaleName(locale));
    InitGlmViewerLocal();
  }
  // Also runs when a failed ASSERT leaves the test early, so the next test does not start in a
  // foreign locale.
  ~TLocaleRun() {
    ApplyLocaleNames(os::GetUserLocale());
    InitGlmViewerLocal();
  }
};

String Tr(const String& kind, const String& key, const String& def) {
  String r;
  TranslateText(r, kind, key, def);
  return r;
}

TEST(Catalogue, EnglishUK) {
  TLocaleRun run("en_GB.UTF-8");
  EXPECT_EQ(LanguageName, u"English (UK)");
  EXPECT_EQ(UserLanguage, u"English");
  ASSERT_NE(UserSection, nullptr);
  EXPECT_EQ(UserSection, EnglishSection);
  EXPECT_EQ(Tr(u"MSG", u"About", u"d"), u"Vesperine application plays shows created in Lumora.");
  // The kind decides what a missing key gives: a menu text falls back to the key itself, a button
  // text to the default. An empty kind gives the default although the key exists under MSG.
  EXPECT_EQ(Tr(u"MNU", u"NoSuchKey", u"d"), u"NoSuchKey");
  EXPECT_EQ(Tr(u"BTN", u"NoSuchKey", u"d"), u"d");
  EXPECT_EQ(Tr(u"", u"About", u"d"), u"d");
  EXPECT_EQ(Tr(u"BTN", u"OK", u"d"), u"OK");
  ASSERT_NE(LongDateConverter, nullptr);
  ASSERT_NE(ShortDateConverter, nullptr);
}

TEST(Catalogue, RussianFallsBackToEnglish) {
  TLocaleRun run("ru_RU.UTF-8");
  EXPECT_EQ(LanguageName, u"Russian");
  EXPECT_EQ(Tr(u"BTN", u"CLOSE", u"d"), u"Закрыть");
  EXPECT_EQ(Tr(u"MSG", u"INVALID_FILE_FORMAT", u"d"), u"Неизвестный формат файла");
  // A key only the English section holds.
  ForceItem(EnglishSection, u"MSG:OnlyEnglish")->Value = TByteString(std::string_view("English only"));
  // Kind and key are joined with a colon to find the item. The Russian section lacks it, so the
  // English one answers before the default "d" is used.
  EXPECT_EQ(Tr(u"MSG", u"OnlyEnglish", u"d"), u"English only");
}

TEST(Catalogue, LanguagesAndDutch) {
  // Name and texts are chosen separately. Japanese has a name but no section, so its menu is
  // English; nl_NL and nl_BE differ in name and share the Dutch texts. sw_KE has neither and
  // becomes plain "English".
  struct Case {
    const char* locale;
    const char16_t* name;
    const char16_t* quit;
  } cases[] = {
      {"sw_KE.UTF-8", u"English", u"Quit Vesperine"},
      {"nl_NL.UTF-8", u"Dutch", u"Vesperine afsluiten"},
      {"nl_BE.UTF-8", u"Dutch (Belgian)", u"Vesperine afsluiten"},
      {"de_AT", u"German (Austrian)", u"Vesperine beenden"},
      {"fr_CA.UTF-8", u"French (Canadian)", u"Quitter Vesperine"},
      {"sk_SK.UTF-8", u"Slovak", u"Ukončite Vesperine"},
      {"ja_JP.UTF-8", u"Japanese", u"Quit Vesperine"},
      {"sr_RS@latin", u"Serbian (Latin)", u"Quit Vesperine"},
      {"C", u"English (USA)", u"Quit Vesperine"},
  };
  for (const Case& c : cases) {
    // Made anew in each pass, so the process's own locale is back before the next case.
    TLocaleRun run(c.locale);
    EXPECT_EQ(LanguageName, c.name) << c.locale;
    EXPECT_EQ(Tr(u"MNU", u"Quit", u"d"), c.quit) << c.locale;
  }
  {
    // Trailing blanks of the catalogue's values are trimmed by the reader.
    TLocaleRun run("nl_NL.UTF-8");
    EXPECT_EQ(Tr(u"MSG", u"INVALID_FILE_OPEN", u"d"), u"Fout bij bestand openen!");
  }
}

TEST(Catalogue, HasTenSectionsOfElevenKeys) {
  ASSERT_NE(Catalogue, nullptr);
  // Section names need not equal the language names: Dutch texts stand under "Nederlands".
  const char16_t* names[] = {u"English", u"Russian", u"French",    u"German",  u"Italian",
                             u"Korean",  u"Nederlands", u"Slovenian", u"Spanish", u"Slovak"};
  // An ASSERT, as the loop below indexes ten sections and must not run on a shorter list.
  ASSERT_EQ(GetCount(Catalogue->Sections.Get()), 10);
  for (int i = 0; i < 10; ++i) {
    TIniSection* s = GetSection(Catalogue->Sections.Get(), i);
    EXPECT_EQ(s->GetName(), names[i]);
    // A text added to the catalogue has to go into all ten sections, and this number must change
    // with it.
    EXPECT_EQ(s->KeyCount, 11) << i;
  }
}

TEST(Catalogue, LocaleNamesKeepEnglishForMissingLocales) {
  // Faeroese is not installed on the build machines: its names stay English.
  TLocaleRun run("fo_FO.UTF-8");
  EXPECT_EQ(LanguageName, u"Faeroese");
  os::WCHAR probe[64];
  // A non-zero result means the system knows this locale and its own month names may have replaced
  // the English ones, so the checks below cannot hold. The language name above does not depend on
  // that.
  if (os::GetLocaleInfoOfLocale(os::ParseLocaleName("fo_FO.UTF-8"), os::LOCALE_SMONTHNAME1, probe, 64) != 0)
    GTEST_SKIP() << "fo_FO is installed here";
  EXPECT_EQ(LongMonthNames[0], u"January");
  EXPECT_EQ(ShortDayNames[0], u"Sun");
}

TEST(LanguageNames, Table) {
  // Windows language ids: the low ten bits are the language, the bits above the regional variant.
  // 0x0809 is variant 2 of language 9; 0x0009 has no variant.
  EXPECT_EQ(LanguageNameOf(0x0809, u"x"), u"English (UK)");
  EXPECT_EQ(LanguageNameOf(0x0009, u"x"), u"English");
  EXPECT_EQ(LanguageNameOf(0x0416, u"x"), u"Portugese (Brazilian)");
  EXPECT_EQ(LanguageNameOf(0x0816, u"x"), u"Portugese");
  EXPECT_EQ(LanguageNameOf(0x0804, u"x"), u"Chinese (PR China)");
  // Ids that the table lacks give back the caller's default.
  EXPECT_EQ(LanguageNameOf(0x0441, u"x"), u"x");
  EXPECT_EQ(LanguageNameOf(0x0017, u"x"), u"x");
}

TEST(TranslationRefs, WithoutAndWithTranslator) {
  TTranslator saved = Translator;
  // Without a translator the reference has to be resolved from its own parts: the default if there
  // is one, else a visible ?key@kind mark.
  Translator = nullptr;
  String r;
  TranslateRef(r, u"MSG:X");
  EXPECT_EQ(r, u"?X@MSG");
  TranslateRef(r, u"BTN:CLOSE:Close");
  EXPECT_EQ(r, u"Close");
  // Text with no colon or with more than two is not a reference and passes through unchanged.
  for (const char16_t* same : {u"plain text", u"a:b:c:d", u""}) {
    TranslateRef(r, same);
    EXPECT_EQ(r, same);
  }
  // The second colon makes this an empty default, which counts as given, so the ?X@MSG mark does
  // not appear.
  TranslateRef(r, u"MSG:X:");
  EXPECT_EQ(r, u"");
  Translator = saved;
  TranslateRef(r, u"MSG:X");
  EXPECT_EQ(r, u"?X@MSG");
  // The catalogue's text wins over the default "Zu".
  TranslateRef(r, u"BTN:CLOSE:Zu");
  EXPECT_EQ(r, u"Close");
  // A missing menu key yields the key, so here too no mark appears.
  TranslateRef(r, u"MNU:Ünknown");
  EXPECT_EQ(r, u"Ünknown");
}

TEST(TranslationRefs, LanguageNameCut) {
  String saved = LanguageName;
  struct Case {
    const char16_t* in;
    const char16_t* out;
  } cases[] = {{u"English (UK)", u"English"}, {u"Dutch", u"Dutch"}, {u"A \t(x) (y)", u"A"}, {u"(x)", u""}};
  // The name is cut at the first bracket and the blanks before it go as well: "A \t(x) (y)" leaves
  // "A", and a bracket at the start leaves nothing.
  for (const Case& c : cases) {
    LanguageName = c.in;
    String r;
    GetLanguageName(r);
    EXPECT_EQ(r, c.out);
  }
  LanguageName = saved;
}

}  // namespace
