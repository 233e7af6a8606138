/*
 * Pins down the exact text produced from date masks and time flags, the Russian genitive of month
 * names, and the calendar arithmetic. Timestamps come from one builder with a fixed weekday field,
 * so a correct weekday name must have been worked out from the date. Month names are read from a
 * table shared by the process, and a test that changes it has to put it back.
 */
#include <gtest/gtest.h>

#include "foundation/locale/kvDateUtils.h"

namespace {

TSystemTime Stamp(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int ms = 0) {
  TSystemTime t{};
  t.wYear = os::WORD(y);
  t.wMonth = os::WORD(mo);
  t.wDay = os::WORD(d);
  t.wHour = os::WORD(h);
  t.wMinute = os::WORD(mi);
  t.wSecond = os::WORD(s);
  t.wMilliseconds = os::WORD(ms);
  t.wDayOfWeek = 3;  // never read by the formatter
  return t;
}

TEST(DateUtils, FormatsDatesByMask) {
  TSystemTime d = Stamp(2024, 3, 5);
  struct Case {
    const char16_t* mask;
    const char16_t* text;
  } cases[] = {
      {u"", u"05.03.2024"},
      {u"D/M/YY", u"5/3/24"},
      {u"DDDD, D MMMM YYYY", u"Tuesday, 5 March 2024"},
      {u"'Week' DD", u"Week 05"},
      {u"ddd mmm y", u"Tue Mar 2024"},
      {u"dDdDd|mMmMm", u"00005|00003"},  // runs mix letter case
      {u"\"D\"D", u"D5"},                // quoted text stays as written
      {u"''D", u"'5"},                   // a doubled quote is one literal quote
      {u"'DD", u"DD"},                   // an unclosed quote keeps the rest
      {u"Y!D\u00C4M", u"2024!5\u00C43"}, // "!" and non-ASCII stay
      {u"xD", u"x5"},
  };
  // The mask is UTF-16, so it is narrowed unit by unit to name the failing case.
  for (const Case& c : cases) EXPECT_EQ(FormatDateMask(d, c.mask), c.text) << std::string(c.mask, c.mask + std::char_traits<char16_t>::length(c.mask));
  EXPECT_EQ(FormatDateMask(Stamp(2024, 11, 25), u"D M"), u"25 11");
}

TEST(DateUtils, MonthOutsideTheTableFillsNameRunsWithDigits) {
  // With no name for the month, the run length becomes the width of a zero-padded number: 13 gives
  // 013 for MMM and 0013 for MMMM.
  EXPECT_EQ(FormatDateMask(Stamp(2024, 13, 5), u"MMM MMMM"), u"013 0013");
  EXPECT_EQ(FormatDateMask(Stamp(2024, 0, 5), u"MMMM"), u"0000");
}

TEST(DateUtils, LongMonthNameInsideTheTextTakesTheGenitive) {
  String saved = LongMonthNames[2];
  LongMonthNames[2] = u"\u041C\u0430\u0440\u0442";  // Март
  // A day stands before the month, so the name turns to the genitive and lower case; alone, as in
  // the next mask, it stays as the table has it.
  EXPECT_EQ(FormatDateMask(Stamp(2024, 3, 5), u"D MMMM"), u"5 \u043C\u0430\u0440\u0442\u0430");
  EXPECT_EQ(FormatDateMask(Stamp(2024, 3, 5), u"MMMM"), u"\u041C\u0430\u0440\u0442");
  LongMonthNames[2] = saved;
  EXPECT_EQ(RussianGenitiveMonth(u"\u041C\u0430\u0439"), u"\u043C\u0430\u044F");            // Май → мая
  // The final soft sign is replaced, while for the name above it is the final short i; names that
  // are not Russian come back unchanged.
  EXPECT_EQ(RussianGenitiveMonth(u"\u042F\u043D\u0432\u0430\u0440\u044C"), u"\u044F\u043D\u0432\u0430\u0440\u044F");
  EXPECT_EQ(RussianGenitiveMonth(u"March"), u"March");
  EXPECT_EQ(RussianGenitiveMonth(u""), u"");
}

TEST(DateUtils, FormatsTimesByFlags) {
  TSystemTime t = Stamp(2024, 3, 5, 9, 5, 7, 42);
  // The flags add up: 1 hours, 2 minutes, 4 seconds, 8 milliseconds. So 6 is minutes and seconds,
  // and 9 joins hours and milliseconds with a dot.
  EXPECT_EQ(FormatTimeFlags(t, 15), u"09:05:07.042");
  EXPECT_EQ(FormatTimeFlags(t, 6), u"05:07");
  EXPECT_EQ(FormatTimeFlags(t, 8), u"042");
  EXPECT_EQ(FormatTimeFlags(t, 9), u"09.042");
  EXPECT_EQ(FormatTimeFlags(t, 0), u"");
  EXPECT_EQ(FormatDateTimeMask(t, u"D.M", 3), u"5.3 09:05");
  // The blank after the date stays even when no time part is asked for.
  EXPECT_EQ(FormatDateTimeMask(t, u"D.M", 0), u"5.3 ");
}

TEST(DateUtils, CalendarArithmetic) {
  // Days count from Sunday as 0, so this Saturday is 6.
  EXPECT_EQ(DayOfWeekOf(Stamp(2000, 1, 1)), 6);
  EXPECT_EQ(DayOfWeekOf(Stamp(2024, 3, 5)), 2);
  EXPECT_EQ(DayOfWeekOf(Stamp(2024, 12, 31)), 2);
  EXPECT_FALSE(IsLeapYear(1900));
  EXPECT_TRUE(IsLeapYear(2000));
  EXPECT_TRUE(IsLeapYear(2024));
  EXPECT_FALSE(IsLeapYear(2023));
  EXPECT_EQ(DateToDayNumber(1, 1, 1), 1);
  EXPECT_EQ(DateToDayNumber(2024, 3, 1) - DateToDayNumber(2024, 2, 28), 2);
  EXPECT_EQ(DateToDayNumber(2023, 3, 1) - DateToDayNumber(2023, 2, 28), 1);
  // Month 13 rolls over into January of the next year.
  EXPECT_EQ(DateToDayNumber(2024, 13, 1), DateToDayNumber(2025, 1, 1));
}

}  // namespace
