/*
 * Builds small documents from sections, keys and nested objects and compares the complete text
 * they produce. It also checks that names and values which would read back differently are refused
 * with an exception, and that text can be escaped into a single-line value.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "tools/showwriter/swIniText.h"

namespace {

using namespace showwriter;

TEST(IniText, WritesSectionsKeysObjectsAndRawLinesLikeTheSaver) {
  IniText doc;
  doc.Add("top", "1");
  IniNode& main = doc.Section("Main");
  main.Add("a", "x = y").Add("empty", "");
  IniNode& outer = main.Object("Outer", "Kind");
  outer.Add("k", 1);
  IniNode& inner = outer.Object("Inner", "Sub");
  // Indentation is two spaces for each enclosing object, so lines in Inner get four. Raw lines are
  // indented as well, blank ones are not.
  inner.Raw("; note").Blank().Add("deep", -5);
  outer.Object("", "");
  outer.Object("", "TypeOnly");
  outer.Add("late", 2);  // a key goes before the object children
  main.Add("after", "3");
  doc.Section("main").Add("merged", "4");  // same section, another case
  doc.Section("Second");

  EXPECT_EQ(doc.ToText(),
            "\xEF\xBB\xBFtop=1\r\n"
            "[Main]\r\n"
            "a=x = y\r\n"
            "empty=\r\n"
            "after=3\r\n"
            "merged=4\r\n"
            "object Outer:Kind\r\n"
            "  k=1\r\n"
            "  late=2\r\n"
            "  object Inner:Sub\r\n"
            "    ; note\r\n"
            "\r\n"
            "    deep=-5\r\n"
            "  end\r\n"
            "  object\r\n"
            "  end\r\n"
            "  object :TypeOnly\r\n"
            "  end\r\n"
            "end\r\n"
            "[Second]\r\n");
}

TEST(IniText, SetReplacesTheLastKeyOfThatNameInPlace) {
  IniText doc;
  IniNode& s = doc.Section("S");
  s.Add("A", 1).Add("b", 2).Add("a", 3);
  // The search ignores case and takes the last match: "A" finds a=3, which keeps its place and
  // spelling and becomes a=9, while A=1 stays. A name not found, such as "c", is appended.
  s.Set("A", "9").Set("c", 4);
  EXPECT_EQ(doc.ToText(false), "[S]\r\nA=1\r\nb=2\r\na=9\r\nc=4\r\n");
}

TEST(IniText, RefusesLineBreaksInsideALine) {
  IniText doc;
  IniNode& s = doc.Section("S");
  EXPECT_THROW(s.Add("k", "two\r\nlines"), std::invalid_argument);
  EXPECT_THROW(s.Add("bad\nname", "v"), std::invalid_argument);
  EXPECT_THROW(s.Raw("a\rb"), std::invalid_argument);
  EXPECT_THROW(doc.Section("x]y"), std::invalid_argument);
}

TEST(IniText, RefusesNamesAndValuesThatReadBackAsSomethingElse) {
  IniText doc;
  IniNode& s = doc.Section("S");
  // Each name would be misread: as no key, as a key cut at the equals sign, as a comment, as a
  // section, or with its outer blanks lost.
  for (const char* name : {"", "a=b", ";note", "[x", " lead", "trail\t"})
    EXPECT_THROW(s.Add(name, "v"), std::invalid_argument) << name;
  EXPECT_THROW(s.Add("k", " v"), std::invalid_argument);
  EXPECT_THROW(s.Add("k", "v "), std::invalid_argument);
  // A colon in the type is refused because the line would split at it, giving the name "a:b" and
  // the type "c".
  EXPECT_THROW(s.Object("a", "b:c"), std::invalid_argument);
  EXPECT_THROW(s.Object(" a", "b"), std::invalid_argument);
  EXPECT_THROW(doc.Section(" S2"), std::invalid_argument);
  s.Add("inner", "a = b").Object("a:b", "c");  // the reader splits at the last ':'
  EXPECT_EQ(doc.ToText(false), "[S]\r\ninner=a = b\r\nobject a:b:c\r\nend\r\n");
}

TEST(IniText, EncodesValuesAndDocumentsInTheEscapedForm) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"plain", "plain"},
      {"a\\b", "a\\\\b"},
      {"1\r\n2\n3\r4\n\r5", "1\\n2\\n3\\n4\\n5"},
      {"tab\there", "tabhere"},
      {"\xC3\xA4", "\xC3\xA4"},
  };
  for (const auto& c : cases) EXPECT_EQ(EncodeIniValue(c.in), c.out) << c.in;

  IniText doc;
  doc.Section("Main").Add("Duration", 5000).Add("path", "C:\\x");
  // The whole document is escaped, its own line ends included, and has no byte order mark. The
  // backslash in the path is doubled once.
  EXPECT_EQ(doc.ToValueText(), "[Main]\\nDuration=5000\\npath=C:\\\\x\\n");
}

}  // namespace
