// Shortening for boxes: a long name keeps its start and end around an
// ellipsis (never half a surrogate pair), a long list its first items and
// its last around the count of the others, and the system box's text is
// wrapped to columns and cut to a number of lines.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/kernel/text/osTextFit.h"

namespace {

std::vector<std::u16string> LinesOf(const std::u16string& Text) {
  std::vector<std::u16string> Lines(1);
  for (char16_t C : Text) {
    if (C == u'\n')
      Lines.emplace_back();
    else
      Lines.back() += C;
  }
  return Lines;
}

}  // namespace

TEST(TextFit, LongNamesKeepTheirStartAndEnd) {
  struct TCase {
    std::u16string Text;
    size_t Max;
    std::u16string Shown;
  };
  const std::u16string Pair = u"\U0001F600";
  const TCase Cases[] = {
      {u"short", 5, u"short"},
      {u"abcdefghij", 5, u"ab\u2026ij"},
      {u"abcdefghij", 6, u"abc\u2026ij"},
      {u"a" + Pair + u"cdefgh", 5, u"a\u2026gh"},  // the pair would be cut: left out
      {u"abcdef" + Pair + u"g", 6, u"abc\u2026g"},  // the same at the end
      {u"abcdef", 1, u"\u2026"},
      {u"abcdef", 0, u"\u2026"},
  };
  for (const TCase& C : Cases) EXPECT_EQ(C.Shown, os::ShortenMiddle(C.Text, C.Max)) << C.Max;
}

TEST(TextFit, LongListsKeepTheirFirstItemsAndTheLast) {
  struct TCase {
    size_t Count, Max, Head, Omitted, Tail;
  };
  const TCase Cases[] = {
      {80, 12, 10, 69, 1}, {12, 12, 12, 0, 0}, {13, 12, 10, 2, 1}, {5, 2, 1, 4, 0}, {5, 1, 0, 5, 0}, {0, 3, 0, 0, 0},
  };
  for (const TCase& C : Cases) {
    const os::ListCut Cut = os::CutList(C.Count, C.Max);
    EXPECT_EQ(C.Head, Cut.head) << C.Count << " in " << C.Max;
    EXPECT_EQ(C.Omitted, Cut.omitted) << C.Count << " in " << C.Max;
    EXPECT_EQ(C.Tail, Cut.tail) << C.Count << " in " << C.Max;
    EXPECT_LE(Cut.head + (Cut.omitted > 0) + Cut.tail, std::max<size_t>(C.Max, 1));
  }
}

TEST(TextFit, TextsWrapToColumnsAndTheMostLines) {
  // Blanks break lines, a longer word breaks inside itself.
  EXPECT_EQ(u"one two \nthree\nabcdefgh\nij", os::WrapToColumns(u"one two three\nabcdefghij", 8, 100, 10));
  // A long paragraph loses its middle, many lines theirs.
  const std::u16string Long = u"abcdef" + std::u16string(1000, u'x') + u"yz";
  EXPECT_EQ(u"abcd\ne\u2026xx\nyz", os::WrapToColumns(Long, 4, 10, 5));
  std::u16string Many;
  for (int i = 0; i < 50; ++i) Many += (i ? u"\n" : u"") + std::u16string(1, char16_t(u'A' + i % 26));
  EXPECT_EQ(u"A\nB\nC\n\u2026\nX", os::WrapToColumns(Many, 10, 100, 5));

  // 100,000 characters of one word in a few lines of at most the columns.
  const std::vector<std::u16string> Lines = LinesOf(os::WrapToColumns(std::u16string(100000, u'n'), 80, 320, 30));
  EXPECT_EQ(4u, Lines.size());
  for (const std::u16string& L : Lines) EXPECT_LE(L.size(), 80u);
}
