// Action strings and the action records they make.
#include <gtest/gtest.h>

#include "show/objects/kvGlmActionStrings.h"
#include "show/objects/kvGlmObjects4.h"

namespace {

// Checks how action texts become records, comparing each text with the kind, number and argument
// that MakeActionInfo gives. ParseActionString is also called directly, for its word code and the
// argument it returns by reference. The last test goes through MakeActionInfoHook instead.
struct ActionCase {
  const char16_t* Text;
  int32_t Kind;
  // Only gotoslide with a bracket fills this from its argument; -1 marks one that gives no number,
  // as in "gotoslide(a)" or "gotoslide(".
  int32_t Param;
  const char16_t* Argument;
};

}  // namespace

TEST(ActionStrings, WordsMakeTheirRecords) {
  // Words match in any case, but arguments keep theirs. Quoted arguments lose one character in
  // front and two behind: "xAboutyz" leaves "About", and too short a rest leaves an empty text.
  const ActionCase cases[] = {
      {u"NextSlide", akNextSlide, 0, u""},
      {u"NEXTSLIDE", akNextSlide, 0, u""},
      {u"exit", akExit, 0, u""},
      {u"prevslide", akPrevSlide, 0, u""},
      {u"help", akHelp, 0, u""},
      {u"gotofirstslide", akGotoSlide, 0, u""},
      {u"pause", akPause, 0, u""},
      {u"print", akPrint, 0, u""},
      {u"stop", akStop, 0, u""},
      {u"closedialog", akCloseDialog, 0, u""},
      {u"saveslide", akSaveSlide, 0, u""},
      {u"changeprinter", akChangePrinter, 0, u""},
      {u"gotoslide(12)", akGotoSlide, 12, u"12"},
      {u"GotoSlide(3)", akGotoSlide, 3, u"3"},
      {u"gotoslide(a)", akGotoSlide, -1, u"a"},
      {u"gotoslide(", akGotoSlide, -1, u""},
      {u"openwebsite(\"x\")", akOpenWebSite, 0, u"x"},
      {u"OpenWebSite(\"Http://Example.ORG/A\")", akOpenWebSite, 0, u"Http://Example.ORG/A"},
      {u"writeemail(\"a@b.c\")", akWriteEmail, 0, u"a@b.c"},
      {u"runapp(\"Tool.exe\")", akRunApp, 0, u"Tool.exe"},
      {u"runappandexit(\"Tool.exe\")", akRunAppAndExit, 0, u"Tool.exe"},
      {u"runpresentation(\"b.show\")", akRunPresentation, 0, u"b.show"},
      {u"runpresentationandreturn(\"b.show\")", akRunPresentationAndReturn, 0, u"b.show"},
      {u"opendialog(\"About\")", akOpenDialog, 0, u"About"},
      // The quotes are dropped without being checked.
      {u"opendialog(xAboutyz", akOpenDialog, 0, u"About"},
      {u"opendialog(\")", akOpenDialog, 0, u""},
      {u"opendialog(", akOpenDialog, 0, u""},
  };
  for (const ActionCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "case " << (&c - cases));
    const TGlmActionInfo info = MakeActionInfo(c.Text);
    EXPECT_EQ(info.Kind, c.Kind);
    EXPECT_EQ(info.Param, c.Param);
    EXPECT_TRUE(info.Text == c.Argument);
  }
}

TEST(ActionStrings, UnknownTextsAreNoAction) {
  // Near misses: spaces are not trimmed, words must match whole, and "runapp" without its bracket
  // is nothing, although "opendialog(" is accepted.
  for (const char16_t* text : {u"", u"nextslide ", u" nextslide", u"next", u"gotoslide 3", u"openwebsite",
                               u"exitnow", u"runapp"}) {
    // Starts filled, so the check below proves that a failed parse clears it.
    String arg = u"old";
    EXPECT_EQ(ParseActionString(text, arg), acNone);
    EXPECT_TRUE(arg.empty());
    const TGlmActionInfo info = MakeActionInfo(text);
    EXPECT_EQ(info.Kind, akNone);
    EXPECT_EQ(info.Param, 0);
    EXPECT_TRUE(info.Text.empty());
  }
}

TEST(ActionStrings, ParseGivesWordCodes) {
  String arg;
  // The code is finer than the record's kind, which is akGotoSlide with Param 0 for this word.
  EXPECT_EQ(ParseActionString(u"gotofirstslide", arg), acGotoFirstSlide);
  EXPECT_EQ(ParseActionString(u"RunAppAndExit(\"A\")", arg), acRunAppAndExit);
  EXPECT_TRUE(arg == u"A");
  EXPECT_EQ(ParseActionString(u"changeprinter", arg), acChangePrinter);
  // The "A" of the call before must not survive a word without an argument.
  EXPECT_TRUE(arg.empty());
}

// The slides' mouse handling reaches the parser through its hook.
TEST(ActionStrings, SlidesUseTheParser) {
  // Stops the test here on a wrong or null hook, before the call through it.
  ASSERT_EQ(MakeActionInfoHook, &MakeActionInfo);
  EXPECT_EQ(MakeActionInfoHook(u"gotoslide(4)").Param, 4);
}
