// Text macros: fixed names between "<%" and "%>" in a text's lines, such as
// "<%SlideIndex%>" or "<%MainImg.Exif.Date%>", replaced by values.
//
// The parser knows only the names, their order and how the derived
// file-name and date parts are cut; every value comes from the value
// callback its owner installs. Names are found case-insensitively; a name
// the table does not hold stays in the text as written.
#pragma once

#include <cstdint>

#include "foundation/runtime/SysObj.h"
#include "foundation/runtime/kvTypes.h"

class TMTParser;

// Asked for the value of Macro (its name as the table writes it); Value
// starts empty.
using TMTGetValueEvent = TMethod<void(TMTParser* Sender, const String& Macro, String& Value)>;

// The macros in the order Parse processes them: the direct ones (asked of
// the callback under their own name) first, then the derived ones.
inline constexpr int32_t kDirectMacroCount = 22;
inline constexpr int32_t kMacroCount = 29;
extern const char16_t* const kTextMacros[kMacroCount];

class TMTParser : public TRefObject {
  KV_CLASS(TMTParser)

  // The text with every macro replaced; an empty result becomes " ".
  // Asserts that OnGetValue is set.
  String Parse(const String& Text);
  // Replaces each occurrence of one direct macro by its value. The search
  // continues behind an inserted value, so a value is never scanned again
  // for the macro that produced it.
  void ReplaceMacro(String& Text, const String& Macro);

  // The derived macros: parts of "<%MainImg.PathNameExt%>" ...
  void ReplaceFileName(String& Text);
  void ReplacePathName(String& Text);
  void ReplaceFileNameExt(String& Text);
  void ReplaceFolderPath(String& Text);
  void ReplaceFolderName(String& Text);
  // ... and of the Exif date-time, cut at its first blank.
  void ReplaceExifDate(String& Text);
  void ReplaceExifTime(String& Text);

  TMTGetValueEvent OnGetValue;

 private:
  // Replaces each occurrence of Macro by Cut(value of Source).
  void ReplaceDerived(String& Text, const String& Macro, const String& Source, String (*Cut)(const String&));
};

// The cuts of the derived macros, on a full file name or an Exif date-time.
String MacroFileName(const String& Name);
String MacroPathName(const String& Name);
String MacroFileNameExt(const String& Name);
String MacroFolderPath(const String& Name);
String MacroFolderName(const String& Name);
String MacroExifDate(const String& DateTime);
String MacroExifTime(const String& DateTime);
