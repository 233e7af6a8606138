/*
 * Turns an action text into a code with an argument, and from that into an action record.
 * ParseActionString matches a lower-case copy against two word tables; MakeActionInfo then finds
 * the code in the same tables to get its kind.
 */
#include "show/objects/kvGlmActionStrings.h"

#include <algorithm>

#include "foundation/strings/kvStringUtils.h"
#include "foundation/strings/kxStringUtils.h"
#include "show/objects/kvGlmObjects4.h"

namespace {

// Word must be lower case to match, and Code must be unique across both tables, because
// MakeActionInfo searches them by it.
struct TActionWord {
  const char16_t* Word;
  int32_t Code;
  int32_t Kind;
};

// Words that make the whole text.
constexpr TActionWord kPlainWords[] = {
    {u"exit", acExit, akExit},
    {u"nextslide", acNextSlide, akNextSlide},
    {u"prevslide", acPrevSlide, akPrevSlide},
    {u"help", acHelp, akHelp},
    {u"gotofirstslide", acGotoFirstSlide, akGotoSlide},
    {u"pause", acPause, akPause},
    {u"print", acPrint, akPrint},
    {u"stop", acStop, akStop},
    {u"closedialog", acCloseDialog, akCloseDialog},
    {u"saveslide", acSaveSlide, akSaveSlide},
    {u"changeprinter", acChangePrinter, akChangePrinter},
};

// Words that begin the text, tried in this order; all but the first take a
// quoted argument.
constexpr TActionWord kArgumentWords[] = {
    {u"gotoslide(", acGotoSlide, akGotoSlide},
    {u"openwebsite(", acOpenWebSite, akOpenWebSite},
    {u"writeemail(", acWriteEmail, akWriteEmail},
    {u"runapp(", acRunApp, akRunApp},
    {u"runappandexit(", acRunAppAndExit, akRunAppAndExit},
    {u"runpresentation(", acRunPresentation, akRunPresentation},
    {u"runpresentationandreturn(", acRunPresentationAndReturn, akRunPresentationAndReturn},
    {u"opendialog(", acOpenDialog, akOpenDialog},
};

// Text[From .. size − Tail), empty when that range is empty.
String Middle(const String& Text, size_t From, size_t Tail) {
  // Also keeps the unsigned subtraction below from wrapping on a text cut short, such as
  // "gotoslide(".
  if (From + Tail >= Text.size()) return String();
  return Text.substr(From, Text.size() - Tail - From);
}

}  // namespace

int32_t ParseActionString(const String& Text, String& Argument) {
  Argument.clear();
  const String lower = LowerCaseOf(Text);
  for (const TActionWord& w : kPlainWords)
    if (lower == w.Word) return w.Code;
  for (const TActionWord& w : kArgumentWords) {
    const std::u16string_view word(w.Word);
    // The bracket is part of the word, so "runapp(" cannot catch "runappandexit(".
    if (!lower.starts_with(word)) continue;
    // Cut from Text, not the lower-case copy, so the argument keeps its case. gotoslide(12) has 13
    // characters: 10 for the word and 1 at the end go, leaving 12. The other words also lose a
    // quote on each side.
    Argument = w.Code == acGotoSlide ? Middle(Text, word.size(), 1) : Middle(Text, word.size() + 1, 2);
    return w.Code;
  }
  return acNone;
}

void SetActionInfo(TGlmActionInfo& Info, int32_t Kind, int32_t Param, const String& Text) {
  Info.Kind = Kind;
  Info.Param = Param;
  Info.Text = Text;
}

TGlmActionInfo MakeActionInfo(const String& Text) {
  TGlmActionInfo info = EmptyActionInfo;
  String arg;
  const int32_t code = ParseActionString(Text, arg);
  if (code == acNone) return info;
  for (const TActionWord& w : kPlainWords)
    if (w.Code == code) SetActionInfo(info, w.Kind, 0, String());
  // Only gotoslide carries a number: gotoslide(12) gives Param 12 and Text "12", and a non-numeric
  // argument gives Param -1.
  for (const TActionWord& w : kArgumentWords)
    if (w.Code == code) SetActionInfo(info, w.Kind, code == acGotoSlide ? StrToIntDef(arg, -1) : 0, arg);
  return info;
}

void InitGlmActionStrings() { MakeActionInfoHook = &MakeActionInfo; }
