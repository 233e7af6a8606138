// The text-macro parser with a fake value callback.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "foundation/runtime/kxExceptions.h"
#include "show/text/Glm_MacrosToTextParser.h"

namespace {

// Answers from a table and records every question.
struct FakeValues {
  std::map<String, String> values;
  std::vector<String> asked;
  // A macro missing from the table leaves value as the parser passed it, which the tests use for
  // macros without a value. The question is recorded either way, in order and with repeats.
  void Get(TMTParser*, const String& macro, String& value) {
    asked.push_back(macro);
    auto it = values.find(macro);
    if (it != values.end()) value = it->second;
  }
};

class MacroParserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    parser = New<TMTParser>();
    // The callback holds the address of fake, so fake must outlive the parser. It is declared
    // first and therefore destroyed last.
    parser->OnGetValue = TMTGetValueEvent::Of<&FakeValues::Get>(&fake);
  }
  FakeValues fake;
  Ref<TMTParser> parser;
};

TEST_F(MacroParserTest, ReplacesDirectMacrosCaseInsensitively) {
  fake.values[u"<%SlideIndex%>"] = u"3";
  fake.values[u"<%SlidesCount%>"] = u"3";
  EXPECT_EQ(parser->Parse(u"Slide <%SlideIndex%> of <%SlidesCount%>"), u"Slide 3 of 3");
  fake.asked.clear();
  EXPECT_EQ(parser->Parse(u"<%slideindex%>/<%SLIDEINDEX%>"), u"3/3");
  // Asked once per occurrence, under the name as the table writes it.
  EXPECT_EQ(fake.asked, (std::vector<String>{u"<%SlideIndex%>", u"<%SlideIndex%>"}));
}

TEST_F(MacroParserTest, InsertedValueIsNotExpandedAgain) {
  fake.values[u"<%MainImg.IPTC.CaptionDescription%>"] = u"see <%MainImg.IPTC.CaptionDescription%>!";
  // The value contains its own macro, so expanding inserted text again would ask a second time or
  // not end at all; the single question shows that it is left alone.
  EXPECT_EQ(parser->Parse(u"<%MainImg.IPTC.CaptionDescription%>"), u"see <%MainImg.IPTC.CaptionDescription%>!");
  EXPECT_EQ(fake.asked.size(), 1u);
}

TEST_F(MacroParserTest, DirectMacrosRunBeforeDerivedOnes) {
  // A direct value that spells a derived macro is expanded by the later pass.
  fake.values[u"<%SlideIndex%>"] = u"<%MainImg.FileName%>";
  fake.values[u"<%MainImg.PathNameExt%>"] = u"/a/b.jpg";
  // The direct pass turns the text into two FileName macros, and the derived pass then cuts both
  // from /a/b.jpg, giving b twice.
  EXPECT_EQ(parser->Parse(u"<%MainImg.FileName%> <%SlideIndex%>"), u"b b");
  // Every direct macro is asked before the first derived one.
  fake.asked.clear();
  fake.values.clear();
  String all;
  // The macros are joined in reverse table order, so the order of the questions checked below must
  // come from the table and not from their place in the text.
  for (int32_t i = kMacroCount - 1; i >= 0; --i) all += kTextMacros[i];
  EXPECT_EQ(parser->Parse(all), u" ");
  ASSERT_EQ(fake.asked.size(), size_t(kMacroCount));
  for (int32_t i = 0; i < kDirectMacroCount; ++i) EXPECT_EQ(fake.asked[size_t(i)], kTextMacros[i]);
  // The five file name parts are not asked for by their own names; each one asks for the full path
  // and cuts its piece from it.
  for (int32_t i = kDirectMacroCount; i < kDirectMacroCount + 5; ++i)
    EXPECT_EQ(fake.asked[size_t(i)], u"<%MainImg.PathNameExt%>");
  // These two positions are plain numbers that continue after the five path questions, so adding a
  // direct macro to the table shifts them.
  EXPECT_EQ(fake.asked[27], u"<%MainImg.Exif.Date%>");
  EXPECT_EQ(fake.asked[28], u"<%MainImg.Exif.Time%>");
}

TEST_F(MacroParserTest, UnknownNamesStayAndEmptyResultIsABlank) {
  // Unknown names stay in the text and are not even asked for, including one that is only the
  // beginning of known names.
  EXPECT_EQ(parser->Parse(u"<%Foo%> <%MainImg%>"), u"<%Foo%> <%MainImg%>");
  EXPECT_TRUE(fake.asked.empty());
  EXPECT_EQ(parser->Parse(u"<%MainImg.IPTC.City%>"), u" ");
  EXPECT_EQ(parser->Parse(u""), u" ");
}

TEST_F(MacroParserTest, ParseWithoutCallbackAsserts) {
  Ref<TMTParser> bare = New<TMTParser>();
  // The callback is required even for a text without macros, so the check does not wait for the
  // first question.
  EXPECT_THROW(bare->Parse(u"x"), EAssertionFailed);
}

// One full path and the parts expected from it. The cases fill the fields by position, so their
// order matters.
struct DerivedCase {
  String name;
  String fileName, pathName, fileNameExt, folderPath, folderName;
};

TEST_F(MacroParserTest, DerivedFileNameParts) {
  const DerivedCase cases[] = {
      {u"C:\\Shows\\Trip\\IMG_01.jpg", u"IMG_01", u"C:\\Shows\\Trip\\IMG_01", u"IMG_01.jpg", u"C:\\Shows\\Trip\\",
       u"Trip"},
      {u"/home/u/Trip/IMG_01.jpg", u"IMG_01", u"/home/u/Trip/IMG_01", u"IMG_01.jpg", u"/home/u/Trip/", u"Trip"},
      {u"IMG_01.jpg", u"IMG_01", u"IMG_01", u"IMG_01.jpg", u"", u""},
      {u"a\\Trip\\", u"Trip", u"a\\Trip\\", u"Trip", u"a\\", u""},
      {u"", u"", u"", u"", u"", u""},
  };
  for (const DerivedCase& c : cases) {
    fake.values[u"<%MainImg.PathNameExt%>"] = c.name;
    SCOPED_TRACE(std::string(c.name.begin(), c.name.end()));
    // The brackets keep the result from being empty, as the parser would turn an empty one into a
    // blank and hide an empty part.
    EXPECT_EQ(parser->Parse(u"[<%MainImg.FileName%>]"), u"[" + c.fileName + u"]");
    EXPECT_EQ(parser->Parse(u"[<%MainImg.PathName%>]"), u"[" + c.pathName + u"]");
    EXPECT_EQ(parser->Parse(u"[<%MainImg.FileNameExt%>]"), u"[" + c.fileNameExt + u"]");
    EXPECT_EQ(parser->Parse(u"[<%MainImg.FolderPath%>]"), u"[" + c.folderPath + u"]");
    EXPECT_EQ(parser->Parse(u"[<%MainImg.FolderName%>]"), u"[" + c.folderName + u"]");
  }
}

TEST_F(MacroParserTest, ExifDateAndTimeAreCutAtTheFirstBlank) {
  const struct {
    String value, date, time;
  } cases[] = {
      {u"2012:05:17 14:30:05", u"2012:05:17", u"14:30:05"},
      {u"2012:05:17", u"2012:05:17", u""},
      {u"a b c", u"a", u"b c"},
  };
  for (const auto& c : cases) {
    // Both macros get the same full value and the parser picks the half. Only the first blank
    // divides it, so "a b c" gives "a" and "b c", and a value without a blank is all date with an
    // empty time.
    fake.values[u"<%MainImg.Exif.Date%>"] = c.value;
    fake.values[u"<%MainImg.Exif.Time%>"] = c.value;
    EXPECT_EQ(parser->Parse(u"<%MainImg.Exif.Date%>|<%MainImg.Exif.Time%>"), c.date + u"|" + c.time);
  }
}

}  // namespace
