#include <gtest/gtest.h>

#include "foundation/runtime/kxExceptions.h"
#include "foundation/strings/kvCaseFolding.h"

namespace {

uint32_t Fold(uint32_t cp) { return FoldCodePoint(CaseFoldPages[cp >> 8], cp); }

struct TTableCount {
  int Pages = 0;
  int Mapped = 0;
};

TTableCount CountTable() {
  TTableCount n;
  for (uint32_t page = 0; page < uint32_t(kCharPageCount); ++page) {
    if (!CaseFoldPages[page]) continue;
    ++n.Pages;
    for (uint32_t i = 0; i < 256; ++i)
      if (Fold((page << 8) + i) != (page << 8) + i) ++n.Mapped;
  }
  return n;
}

TEST(CaseFolding, TableHoldsTheUnicode61SimpleFolding) {
  TTableCount n = CountTable();
  EXPECT_EQ(n.Mapped, 1055);
  EXPECT_EQ(n.Pages, 16);
}

TEST(CaseFolding, FoldsSingleCodePoints) {
  struct Case {
    uint32_t from, to;
  } cases[] = {
      {'A', 'a'},       {'Z', 'z'},         {'a', 'a'},         {0x00C4, 0x00E4},   {0x1E9E, 0x00DF},
      {0x212A, 'k'},    {0x03C2, 0x03C3},   {0x03A3, 0x03C3},   {0x10400, 0x10428}, {0x01C5, 0x01C6},
      {0x00DF, 0x00DF}, {0x0130, 0x0130},   {0xA7AB, 0xA7AB},   {0x13F8, 0x13F8},   {0x1C90, 0x1C90},
      {0x1E900, 0x1E900}, {0x10FFFF, 0x10FFFF},
  };
  for (const Case& c : cases) EXPECT_EQ(Fold(c.from), c.to) << std::hex << c.from;
}

TEST(CaseFolding, CompareAnswersFoldedDifferences) {
  EXPECT_EQ(CompareTextFolded(u"abc", u"abcde", 1, 1, 3, 5), -2);
  EXPECT_EQ(CompareTextFolded(u"abcde", u"ABC", 1, 1, 5, 3), 2);
  EXPECT_EQ(CompareTextFolded(u"Stra\x00C4" u"e", u"sTRA\x00E4" u"E", 1, 1, 6, 6), 0);
  EXPECT_EQ(CompareTextFolded(u"a", u"B", 1, 1, 1, 1), 'a' - 'b');
  EXPECT_EQ(CompareTextFolded(u"xxAbc", u"aBC", 3, 0, 100, 100), 0);  // clamped ranges
  EXPECT_EQ(CompareFoldedAt(u"..K", u"\x212A", 3, 1, 1), 0);         // Kelvin sign
  EXPECT_EQ(CompareFoldedSame(u"\x03A3", u"\x03C2", 1, 1), 0);
  EXPECT_EQ(CompareFoldedSame(u"abX", u"abz", 1, 3), 'x' - 'z');
  EXPECT_TRUE(SameTextFolded(u"HeLLo", u"hello"));
  EXPECT_FALSE(SameTextFolded(u"abc", u"ABCD"));
  EXPECT_FALSE(SameTextFolded(u"abc", u"abd"));
}

TEST(CaseFolding, ComparesSurrogatePairsWhole) {
  const String upper = u"x\xD801\xDC00";  // x U+10400
  const String lower = u"X\xD801\xDC28";  // X U+10428
  EXPECT_TRUE(SameTextFolded(upper, lower));
  EXPECT_EQ(CompareTextFolded(upper, lower, 1, 1, 3, 3), 0);
  // The units differ only in the low half: the answer is the code point
  // difference, not the unit difference.
  const String other = u"x\xD801\xDC01";  // U+10401 folds to U+10429
  EXPECT_EQ(CompareTextFolded(upper, other, 1, 1, 3, 3), 0x10428 - 0x10429);
}

TEST(CaseFolding, FoldsBuffersAndRanges) {
  // A supplementary character that no longer fits waits for the next call.
  WideChar buf[4] = {};
  int32_t pos = 0;
  EXPECT_EQ(FoldCaseBuffer(u"A\xD801\xDC00", 1, 3, buf, 3, pos, 2), 1);
  EXPECT_EQ(pos, 1);
  EXPECT_EQ(buf[0], u'a');
  EXPECT_EQ(FoldCaseBuffer(u"A\xD801\xDC00", 2, 2, buf, 3, pos, 4), 2);
  EXPECT_EQ(pos, 3);
  EXPECT_EQ(buf[1], 0xD801);
  EXPECT_EQ(buf[2], 0xDC28);
  // A high surrogate at the end of the range stays a unit of its own.
  pos = 0;
  EXPECT_EQ(FoldCaseBuffer(u"\xD801\xDC00", 1, 1, buf, 3, pos, 4), 1);
  EXPECT_EQ(buf[0], 0xD801);

  // Long ranges fold in pieces; a pair may straddle a piece boundary.
  String source, expected;
  for (int i = 0; i < 1500; ++i) {
    source += i % 3 == 0 ? String(u"\xD801\xDC00") : String(u"\x00C4");
    expected += i % 3 == 0 ? String(u"\xD801\xDC28") : String(u"\x00E4");
  }
  String folded;
  CaseFoldRange(folded, source, 1, int32_t(source.size()));
  EXPECT_EQ(folded, expected);
  CaseFoldRange(folded, u"ABCD", 0, 2);
  EXPECT_EQ(folded, u"ab");
  CaseFoldRange(folded, u"ABCD", 9, 2);
  EXPECT_EQ(folded, u"");
  folded = u"XY\x00C4";
  CaseFoldRange(folded, folded, 2, 5);  // the result may be the source
  EXPECT_EQ(folded, u"y\x00E4");
}

TEST(CaseFolding, ShutDownReleasesThePagesAndStartUpRebuildsThem) {
  DoneCaseFolding();
  EXPECT_EQ(CountTable().Pages, 0);
  EXPECT_EQ(Fold('A'), uint32_t('A'));
  InitCaseFolding();
  InitCaseFolding();  // a second start-up changes nothing
  TTableCount n = CountTable();
  EXPECT_EQ(n.Pages, 16);
  EXPECT_EQ(n.Mapped, 1055);
}

TEST(CaseFolding, NewPageIsTheIdentityOfItsBlock) {
  // Build a page for a block without folding, then take it out again.
  ASSERT_EQ(CaseFoldPages[0x1F6], nullptr);
  TCharPage* page = TCharPage::Create(0x1F600);
  EXPECT_EQ(page->PageIndex, 0x1F6);
  EXPECT_EQ(page->PlaneBase, 0x10000u);
  EXPECT_EQ(Fold(0x1F642), 0x1F642u);
  DoneCaseFolding();
  InitCaseFolding();
  EXPECT_EQ(CaseFoldPages[0x1F6], nullptr);
  EXPECT_THROW(TCharPage::Create(0x110000), EAssertionFailed);
}

}  // namespace
