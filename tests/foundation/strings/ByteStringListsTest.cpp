/*
 * Checks how byte strings are split into fields and how indexed string lists are filled. Most
 * field checks read a list back by count and index, so one comparison covers both the number of
 * fields and their bytes. Several tests reuse one list object through repeated initialisation,
 * which replaces its contents, so the statements depend on their order. The pair parsing tests
 * build a list of names first, and the slots of that list decide where the parsed values land.
 */
#include <gtest/gtest.h>

#include <vector>

#include "foundation/runtime/kxExceptions.h"
#include "foundation/strings/kvByteStringLists.h"

namespace {

TByteString B(std::string_view s) { return TByteString(s); }

std::vector<std::string> Fields(const TCommaList& l) {
  std::vector<std::string> out;
  for (int32_t i = 0; i < l.Count(); ++i) {
    TByteString f;
    l.GetBytes(f, i);
    out.emplace_back(f.View());
  }
  return out;
}

TEST(CommaList, SplitsAtEverySeparator) {
  // An empty text has no fields, while a lone separator has two empty ones.
  struct Case {
    const char* text;
    std::vector<std::string> fields;
  } cases[] = {
      {"13,13", {"13", "13"}},
      {"", {}},
      {",", {"", ""}},
      {"a", {"a"}},
      {",,a,", {"", "", "a", ""}},
      {"1,2,3,4,5,6,7", {"1", "2", "3", "4", "5", "6", "7"}},  // six separators
  };
  for (const Case& c : cases) {
    TCommaList l;
    l.Init(B(c.text), ',');
    EXPECT_EQ(Fields(l), c.fields) << c.text;
  }
}

TEST(CommaList, LongListsGiveTheSameFieldsAsShortOnes) {
  std::string pad(60, 'x');
  // With 60 pad characters the separators fall at 62 and 65 in the first text, at 63 in the
  // second, and at 1, 3, 5, 7, 9, 70 and 72 in the third.
  for (std::string text : {pad + "ab,cd,ef", pad + "abc,d", "a,b,c,d,e," + pad + ",y,z"}) {
    TCommaList l;
    l.Init(B(text), ',');
    std::vector<std::string> expect;
    size_t s = 0;
    // The loop runs one step past the last character, so that the end of the text closes the final
    // field.
    for (size_t i = 0; i <= text.size(); ++i)
      if (i == text.size() || text[i] == ',') {
        expect.push_back(text.substr(s, i - s));
        s = i + 1;
      }
    EXPECT_EQ(Fields(l), expect) << text;
    for (int32_t i = 0; i + 1 < l.Count(); ++i) EXPECT_EQ(text[size_t(l.SeparatorPos(i))], ',');
    // The last field has no separator behind it, which is answered with -1.
    EXPECT_EQ(l.SeparatorPos(l.Count() - 1), -1);
  }
  // A separator exactly at 62 still fits the packed form, one at 63 does not.
  for (size_t at : {62u, 63u}) {
    std::string text = std::string(at, 'x') + ",y";
    TCommaList l;
    l.Init(B(text), ',');
    EXPECT_EQ(l.SeparatorPos(0), int32_t(at));
    EXPECT_EQ(Fields(l), (std::vector<std::string>{std::string(at, 'x'), "y"}));
  }
}

TEST(CommaList, FieldsAndTheirNumbers) {
  TCommaList l;
  // The fields are " 5", "5 ", "2.5", an empty one and "x". A leading blank is accepted in a
  // number, but a trailing one gives the default.
  l.Init(B(" 5,5 ,2.5,,x"), ',');
  EXPECT_EQ(l.GetInt(0, -1), 5);
  EXPECT_EQ(l.GetInt(1, -1), -1);
  EXPECT_EQ(l.GetInt(3, -1), -1);
  EXPECT_EQ(l.GetInt(9, -1), -1);
  EXPECT_EQ(l.GetFloat(2, -1), 2.5);
  EXPECT_EQ(l.GetFloat(3, -1), -1);
  String w;
  l.GetWide(w, 4);
  EXPECT_EQ(w, u"x");
  l.GetWide(w, 3);
  EXPECT_EQ(w, u"");
  TByteString f;
  l.GetBytes(f, 3);
  EXPECT_TRUE(f.IsEmpty());
  // The -9 values show that both outputs are written even when the answer is false: index 7 gives
  // the text's length 12 as start.
  int32_t start = -9, len = -9;
  EXPECT_FALSE(l.FieldBounds(7, start, len));
  EXPECT_EQ(start, 12);
  EXPECT_EQ(len, 0);
  EXPECT_FALSE(l.FieldBounds(-1, start, len));
  EXPECT_EQ(start, 0);
  EXPECT_TRUE(l.FieldBounds(2, start, len));
  EXPECT_EQ(start, 6);
  EXPECT_EQ(len, 3);
  TCommaList whole;
  TByteString src = B("abc");
  whole.Init(src, ',');
  whole.GetBytes(f, 0);
  // Without a separator the field is the whole text, and the list hands out the source's own
  // array.
  EXPECT_EQ(f.Identity(), src.Identity());
  TCommaList empty;
  empty.Init(TByteString(), ',');
  EXPECT_FALSE(empty.FieldBounds(0, start, len));
  EXPECT_EQ(start, 0);
}

TEST(CommaList, InitFromAndInitWide) {
  TCommaList l;
  // The second argument is the first split position, whatever byte stands there, so '=' separates
  // here. Position 4 is the end of "ab,c", which keeps its comma inside the field, and -1 gives an
  // ordinary split.
  l.InitFrom(B("ab=c,d"), 2, ',');
  EXPECT_EQ(Fields(l), (std::vector<std::string>{"ab", "c", "d"}));
  l.InitFrom(B("ab,c"), 4, ',');
  EXPECT_EQ(Fields(l), (std::vector<std::string>{"ab,c"}));
  l.InitFrom(B("ab,c"), -1, ',');
  EXPECT_EQ(Fields(l), (std::vector<std::string>{"ab", "c"}));
  l.InitWide(u"\u00E9;\u20AC", ';');
  String w;
  l.GetWide(w, 1);
  EXPECT_EQ(w, u"\u20AC");
  // Separator positions count UTF-8 bytes: the first letter takes two, so the semicolon is at 2.
  EXPECT_EQ(l.SeparatorPos(0), 2);
}

TEST(ByteStringList, AddsItemsAndIndexedSlots) {
  TByteStringList l;
  EXPECT_EQ(l.Count(), 0);
  EXPECT_EQ(l.AddEmpty(), 0);
  EXPECT_EQ(l.Add(B("x")), 1);
  EXPECT_FALSE(l.HasIndex());
  EXPECT_EQ(l.AddIndexed(u"\u00E9", 2), 2);
  EXPECT_FALSE(l.HasIndex());
  // Slots equal to the items' own positions need no index. Slot 7 for item 3 does, and earlier
  // items then still answer their positions.
  EXPECT_EQ(l.AddIndexed(u"b", 7), 3);
  EXPECT_TRUE(l.HasIndex());
  EXPECT_EQ(l.SlotOf(1), 1);
  EXPECT_EQ(l.SlotOf(3), 7);
  EXPECT_EQ(l.Item(2).View(), "\xC3\xA9");
  EXPECT_THROW(l.AddIndexed(u"c", 7), EAssertionFailed);
}

TEST(ByteStringList, ParsePairsFillsSlotsInNameOrder) {
  TByteStringList names, values;
  names.AddIndexed(u"a", 0);
  names.AddIndexed(u"b", 1);
  values.Add(B("stale"));
  EXPECT_EQ(TByteStringList::ParsePairs(names, values, B("a = 1; b = 2"), '=', ';'), 2);
  ASSERT_EQ(values.Count(), 2);
  EXPECT_EQ(values.Item(0).View(), "1");
  EXPECT_EQ(values.Item(1).View(), "2");
  // A failure is -1 minus the byte position of the name that failed. Here a stands at 7, after b,
  // against the order of the names list.
  EXPECT_EQ(TByteStringList::ParsePairs(names, values, B("b = 2; a = 1"), '=', ';'), -1 - 7);
  EXPECT_EQ(TByteStringList::ParsePairs(names, values, B("B=;"), '=', ';'), 1);
  EXPECT_TRUE(values.Item(0).IsEmpty());
  EXPECT_TRUE(values.Item(1).IsEmpty());
  EXPECT_EQ(TByteStringList::ParsePairs(names, values, B("a 1"), '=', ';'), -1);
  EXPECT_EQ(TByteStringList::ParsePairs(names, values, B("a=1;c=2"), '=', ';'), -1 - 4);
  EXPECT_EQ(TByteStringList::ParsePairs(names, values, B(""), '=', ';'), 0);
  // Names with slots: values has one item per slot.
  TByteStringList slotted;
  slotted.AddIndexed(u"width", 1);
  slotted.AddIndexed(u"Height", 4);
  EXPECT_EQ(TByteStringList::ParsePairs(slotted, values, B("WIDTH: 5 px |height:7"), ':', '|'), 2);
  // The highest slot is 4, so there are five values, and slots without a name stay empty. Blanks
  // around a value are dropped, but the one inside "5 px" stays.
  ASSERT_EQ(values.Count(), 5);
  EXPECT_EQ(values.Item(1).View(), "5 px");
  EXPECT_EQ(values.Item(4).View(), "7");
  EXPECT_TRUE(values.Item(0).IsEmpty());
}

}  // namespace
