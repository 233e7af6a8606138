/*
 * Replaces the macros in a text by values from the owner's callback, and cuts file names and Exif
 * date-times into the parts that the derived macros show. Parse makes one pass per table entry,
 * and each pass works on the text the earlier ones left. ReplaceDerived does the work of every
 * pass: it finds the macro, asks the callback and applies the cut, if there is one.
 */
#include "show/text/Glm_MacrosToTextParser.h"

#include "foundation/files/kxFileUtils.h"
#include "foundation/runtime/kxExceptions.h"
#include "foundation/strings/kxStringUtils.h"
#include "showdata/loader/kvVirtFileResSys.h"

// Entries 0 to 21 are the direct macros Parse loops over; the Replace methods below address 22 to
// 28 by fixed index. A name inserted in the middle shifts those indices, so kDirectMacroCount and
// the methods must change with it.
const char16_t* const kTextMacros[kMacroCount] = {
    u"<%SlideIndex%>",
    u"<%SlidesCount%>",
    u"<%MainImg.Width%>",
    u"<%MainImg.Height%>",
    u"<%MainImg.Exif.Comment%>",
    u"<%MainImg.Exif.Description%>",
    u"<%MainImg.PathNameExt%>",
    u"<%MainImg.IPTC.DocumentTitle%>",
    u"<%MainImg.IPTC.SpecialInstructions%>",
    u"<%MainImg.IPTC.AuthorByline%>",
    u"<%MainImg.IPTC.AuthorTitle%>",
    u"<%MainImg.IPTC.City%>",
    u"<%MainImg.IPTC.Sublocation%>",
    u"<%MainImg.IPTC.ProvinceState%>",
    u"<%MainImg.IPTC.Country%>",
    u"<%MainImg.IPTC.OTR%>",
    u"<%MainImg.IPTC.Headline%>",
    u"<%MainImg.IPTC.Credits%>",
    u"<%MainImg.IPTC.Source%>",
    u"<%MainImg.IPTC.Copyright%>",
    u"<%MainImg.IPTC.CaptionDescription%>",
    u"<%MainImg.IPTC.CaptionWriter%>",
    u"<%MainImg.FileName%>",
    u"<%MainImg.PathName%>",
    u"<%MainImg.FileNameExt%>",
    u"<%MainImg.FolderPath%>",
    u"<%MainImg.FolderName%>",
    u"<%MainImg.Exif.Date%>",
    u"<%MainImg.Exif.Time%>",
};

namespace {

const char16_t kPathNameExt[] = u"<%MainImg.PathNameExt%>";

bool IsSeparator(char16_t C) { return C == u'\\' || C == u'/'; }

}  // namespace

String MacroFileName(const String& Name) { return ChangeFileExt(MacroFileNameExt(Name), String()); }

String MacroPathName(const String& Name) { return ChangeFileExt(Name, String()); }

String MacroFileNameExt(const String& Name) {
  String r;
  ExtractResFileName(r, Name);
  return r;
}

String MacroFolderPath(const String& Name) {
  String r;
  ExtractResFilePath(r, Name, true);
  return r;
}

String MacroFolderName(const String& Name) {
  // The last separator before the final character and the one before it.
  if (Name.size() < 2) return String();
  // With "C:\Pics\Rome\a.jpg", last stops at 13 and steps back to the separator at 12, before
  // stops at 8, and the result is "Rome". "C:\a.jpg" has no second separator and gives an empty
  // name.
  size_t last = Name.size() - 1;
  while (last > 0 && !IsSeparator(Name[last - 1])) --last;
  if (last == 0) return String();
  --last;  // index of the separator
  size_t before = last;
  while (before > 0 && !IsSeparator(Name[before - 1])) --before;
  if (before == 0) return String();
  return Name.substr(before, last - before);
}

String MacroExifDate(const String& DateTime) {
  const size_t blank = DateTime.find(u' ');
  return blank == String::npos ? DateTime : DateTime.substr(0, blank);
}

// Without a blank the whole value counts as the date, so the time is empty.
String MacroExifTime(const String& DateTime) {
  const size_t blank = DateTime.find(u' ');
  return blank == String::npos ? String() : DateTime.substr(blank + 1);
}

String TMTParser::Parse(const String& Text) {
  KvAssert(OnGetValue.Assigned());
  // Every macro starts with "<%", and values go in only where one was: a
  // text without it has nothing to replace. Each macro's search lower-cases
  // the whole text, which for the many lines of a long text costs the UI
  // thread tens of milliseconds.
  if (Text.find(u"<%") == String::npos) return Text.empty() ? String(u" ") : Text;
  String r = Text;
  // An inserted value is plain text to the later passes: a comment that contains
  // "<%MainImg.FileName%>" has that name replaced in turn.
  for (int32_t i = 0; i < kDirectMacroCount; ++i) ReplaceMacro(r, kTextMacros[i]);
  ReplaceFileName(r);
  ReplacePathName(r);
  ReplaceFileNameExt(r);
  ReplaceFolderPath(r);
  ReplaceFolderName(r);
  ReplaceExifDate(r);
  ReplaceExifTime(r);
  if (r.empty()) r = u" ";
  return r;
}

void TMTParser::ReplaceDerived(String& Text, const String& Macro, const String& Source,
                               String (*Cut)(const String&)) {
  String lowText, lowMacro;
  WideLowerCase(lowText, Text);
  WideLowerCase(lowMacro, Macro);
  // An empty macro would match at every position, and with an empty value the loop would not
  // advance.
  if (lowMacro.empty()) return;
  size_t from = 0;
  for (;;) {
    const size_t p = lowText.find(lowMacro, from);
    if (p == String::npos) break;
    String value;
    OnGetValue(this, Source, value);
    if (Cut) value = Cut(value);
    String lowValue;
    WideLowerCase(lowValue, value);
    // The search runs on the lower-cased copy, so both strings get the same edit to keep p valid
    // in each. This relies on lower-casing leaving the length unchanged.
    Text.replace(p, lowMacro.size(), value);
    lowText.replace(p, lowMacro.size(), lowValue);
    from = p + value.size();
  }
}

void TMTParser::ReplaceMacro(String& Text, const String& Macro) { ReplaceDerived(Text, Macro, Macro, nullptr); }

void TMTParser::ReplaceFileName(String& Text) {
  ReplaceDerived(Text, kTextMacros[22], kPathNameExt, MacroFileName);
}
void TMTParser::ReplacePathName(String& Text) {
  ReplaceDerived(Text, kTextMacros[23], kPathNameExt, MacroPathName);
}
void TMTParser::ReplaceFileNameExt(String& Text) {
  ReplaceDerived(Text, kTextMacros[24], kPathNameExt, MacroFileNameExt);
}
void TMTParser::ReplaceFolderPath(String& Text) {
  ReplaceDerived(Text, kTextMacros[25], kPathNameExt, MacroFolderPath);
}
void TMTParser::ReplaceFolderName(String& Text) {
  ReplaceDerived(Text, kTextMacros[26], kPathNameExt, MacroFolderName);
}
void TMTParser::ReplaceExifDate(String& Text) {
  // The callback is asked under the derived macro's own name here and must answer with the full
  // date-time, which the cut then shortens.
  ReplaceDerived(Text, kTextMacros[27], kTextMacros[27], MacroExifDate);
}
void TMTParser::ReplaceExifTime(String& Text) {
  ReplaceDerived(Text, kTextMacros[28], kTextMacros[28], MacroExifTime);
}
