// Translation references: user-visible texts asked for as a section (the
// kind of text), a key and a default, written "MSG:About" or
// "BTN:CLOSE:Close". The texts themselves come from the translator that the
// language catalogue installs at start-up; without one every reference
// yields its default. Also holds the user's language name and the date
// converters made from the locale's date formats.
#pragma once

#include "foundation/runtime/SysObj.h"
#include "foundation/runtime/kvTypes.h"

// The callback: (in-out Result; Section, Key, Default).
using TTranslator = TMethod<void(String&, const String&, const String&, const String&)>;

// The user's language, "English" until the locale-names start-up sets it.
extern String LanguageName;
// The installed translator; unset until the catalogue installs one.
extern TTranslator Translator;
// The same callback under the name the other modules use.
inline TTranslator& TranslatorHook = Translator;

// The text a missing translation answers in TranslateOrMark.
inline constexpr char16_t kNoTranslation[] = u"-notranslation-";

// Translator(Section, Key, Default) when one is installed, else Default.
void TranslateText(String& Result, const String& Section, const String& Key, const String& Default);
// TranslateText with "-notranslation-"; that answer becomes "?" Key "@" Section.
void TranslateOrMark(String& Result, const String& Section, const String& Key);
// Two parts: TranslateOrMark; three parts: TranslateText; otherwise Ref as
// it is.
void TranslateRef(String& Result, const String& Ref);
// LanguageName cut before its first "(" and without the blanks before it.
void GetLanguageName(String& Result);

// A date-to-text converter of the text macros, holding its pattern.
class TDateConverter : public TRefObject {
  KV_CLASS(TDateConverter)
  String Pattern;

  static Ref<TDateConverter> Create(const String& APattern);
};

// Made from the locale's long and short date formats at start-up; nil before.
extern Ref<TDateConverter> LongDateConverter;
extern Ref<TDateConverter> ShortDateConverter;
