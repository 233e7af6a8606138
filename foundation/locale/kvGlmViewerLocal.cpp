/*
 * Loads a translation catalogue from a resource and answers text lookups from it.
 * InitGlmViewerLocal fills the catalogue, picks the two sections and only then installs
 * TTrans::Translate, which reads those shared globals on each call. LanguageName must hold the
 * user's language before that start-up call, as a later change does not switch the section.
 */
#include "foundation/locale/kvGlmViewerLocal.h"

#include "foundation/locale/kvLocal.h"
#include "platform/resources/osResources.h"

String UserLanguage;
Ref<TIniFile> Catalogue;
// Both sections are plain pointers into Catalogue, so it must stay alive while they are in use.
TIniSection* EnglishSection = nullptr;
TIniSection* UserSection = nullptr;

namespace {

// Language names whose catalogue section is named in the language itself.
struct TSectionAlias {
  const char16_t* Language;
  const char16_t* Section;
};
constexpr TSectionAlias kSectionAliases[] = {{u"Dutch", u"Nederlands"}};

TIniSection* SectionOfLanguage(TIniFile* Doc, const String& Language) {
  if (Language.empty()) return nullptr;
  // The language's own name is tried before the alias table: "Dutch" without a section of that
  // name leads to "Nederlands".
  if (TIniSection* found = FindChild<TIniSection>(Doc, Language)) return found;
  for (const TSectionAlias& a : kSectionAliases)
    if (Language == a.Language) return FindChild<TIniSection>(Doc, a.Section);
  return nullptr;
}

}  // namespace

void TTrans::Translate(String& Result, const String& Kind, const String& Key, const String& Default) {
  // 1.-2.
  Result = Default;
  String fullKey = Kind.empty() ? Key : Kind + u":" + Key;
  // 3. The user's section first, then English.
  TIniItem* item = FindItem(UserSection, fullKey);
  if (!item) item = FindItem(EnglishSection, fullKey);
  // 4.
  if (item)
    Result = GetString(item);
  else if (Kind == u"MNU")
    Result = Key;
}

void InitGlmViewerLocal() {
  GetLanguageName(UserLanguage);
  Ref<TIniFile> doc = TIniFile::Create();
  if (auto text = os::res::Find(u"RCDATA", kCatalogueResource)) {
    Ref<TStringStream> stream = TStringStream::Create(TByteString(*text));
    doc->LoadFromStream(stream.Get());
  }
  Catalogue = doc;
  EnglishSection = Catalogue->ForceSection(u"English");
  UserSection = SectionOfLanguage(Catalogue.Get(), UserLanguage);
  Translator = TTranslator::Of<&TTrans::Translate>();
}
