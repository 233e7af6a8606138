/*
 * Resolves text references through an installable callback, with the caller's default as the
 * fallback. TranslateRef splits a reference and passes the parts to TranslateOrMark or
 * TranslateText; the former calls the latter with a marker as default to detect a missing text.
 */
#include "foundation/locale/kvLocal.h"

#include <vector>

#include "foundation/strings/kvByteString.h"

String LanguageName = u"English";
TTranslator Translator;
Ref<TDateConverter> LongDateConverter;
Ref<TDateConverter> ShortDateConverter;

void TranslateText(String& Result, const String& Section, const String& Key, const String& Default) {
  if (Translator) {
    // A separate string takes the answer, so Result may be the same object as Key or Default
    // without being overwritten while the translator still reads them.
    String answer;
    Translator(answer, Section, Key, Default);
    Result = std::move(answer);
  } else {
    Result = Default;
  }
}

void TranslateOrMark(String& Result, const String& Section, const String& Key) {
  TranslateText(Result, Section, Key, kNoTranslation);
  // A missing "MSG:About" shows up as "?About@MSG".
  if (Result == kNoTranslation) Result = u"?" + Key + u"@" + Section;
}

void TranslateRef(String& Result, const String& Ref) {
  // The split works on the UTF-8 form; each part is decoded back.
  TByteString bytes;
  WideToByteString(bytes, Ref);
  std::vector<String> parts;
  int32_t from = 0;
  const int32_t len = int32_t(bytes.Length());
  // i runs up to len so that the end closes the last part like a colon does; "MSG:" gives two
  // parts, the second empty.
  for (int32_t i = 0; i <= len; ++i) {
    if (i < len && bytes[size_t(i)] != ':') continue;
    String part;
    if (i > from) ByteStrToWide(part, bytes, from, i - from);
    parts.push_back(std::move(part));
    from = i + 1;
  }
  if (parts.size() == 2)
    TranslateOrMark(Result, parts[0], parts[1]);
  else if (parts.size() == 3)
    TranslateText(Result, parts[0], parts[1], parts[2]);
  else
    Result = Ref;
}

void GetLanguageName(String& Result) {
  size_t open = LanguageName.find(u'(');
  if (open == String::npos) {
    Result = LanguageName;
    return;
  }
  // For "Dutch (Belgium)" open is 6, and end steps back over the blank to 5, which leaves "Dutch".
  size_t end = open;
  while (end > 0 && LanguageName[end - 1] <= u' ') --end;
  Result = LanguageName.substr(0, end);
}

Ref<TDateConverter> TDateConverter::Create(const String& APattern) {
  Ref<TDateConverter> c = New<TDateConverter>();
  c->Pattern = APattern;
  return c;
}
