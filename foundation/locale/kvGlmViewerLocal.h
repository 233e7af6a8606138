// The program's built-in translations: a structured text of ten language
// sections (the RCDATA resource "GlmViewerLocal"), loaded at start-up. The
// section of the user's language is chosen once and this module's
// translator answers every translation reference from it, else from the
// English section, else with the default text (a missing "MNU" text answers
// its key).
#pragma once

#include "foundation/ini/kvIni.h"
#include "foundation/runtime/kvTypes.h"

// The resource that holds the catalogue text.
inline constexpr char16_t kCatalogueResource[] = u"GlmViewerLocal";

extern String UserLanguage;
extern Ref<TIniFile> Catalogue;
extern TIniSection* EnglishSection;
extern TIniSection* UserSection;  // nil when the catalogue lacks the language

class TTrans {
 public:
  // Result := the text of Kind ":" Key (Key alone for an empty Kind).
  static void Translate(String& Result, const String& Kind, const String& Key, const String& Default);
};

// Start-up: loads the catalogue, picks the sections for LanguageName and
// installs TTrans::Translate as the translator.
void InitGlmViewerLocal();
