// Date and time texts: the program's own date mask language and the time
// flags, used by the process log, the date converters of text macros and
// time stamps. The month and day names are English until the locale-names
// module replaces them at start-up.
//
// Date mask: runs of D (day), M (month) and Y (year), in either letter case;
// D or M alone is one digit (two from 10 on), DDD/MMM the short name, DDDD/MMMM
// the long name, other run lengths that many digits; YY the last two digits
// of the year, other Y runs the whole year. Text in double quotes or
// apostrophes is kept (without the quotes); every other character stays.
#pragma once

#include <cstdint>

#include "foundation/runtime/kvTypes.h"
#include "platform/kernel/time/osSystemTime.h"

using TSystemTime = os::SYSTEMTIME;

// The name tables, index 0 = January or Sunday. Writable: the locale-names
// module overwrites entries at start-up.
extern String ShortMonthNames[12];
extern String LongMonthNames[12];
extern String ShortDayNames[7];
extern String LongDayNames[7];

// The date part of Stamp by Mask; an empty mask means "DD.MM.YYYY".
String FormatDateMask(const TSystemTime& Stamp, const String& Mask);

inline constexpr int32_t tfHour = 1;
inline constexpr int32_t tfMinute = 2;
inline constexpr int32_t tfSecond = 4;
inline constexpr int32_t tfMilliseconds = 8;
// "HH:MM:SS.mmm" with only the parts named by Flags (tf* bits); a separator
// goes before every part after the first.
String FormatTimeFlags(const TSystemTime& Time, int32_t Flags);
// FormatDateMask, one blank, FormatTimeFlags.
String FormatDateTimeMask(const TSystemTime& Stamp, const String& DateMask, int32_t TimeFlags);

bool IsLeapYear(int32_t Year);
// Days since 31 December of year 0 in the Gregorian calendar: 1 January of
// year 1 is day 1.
int32_t DateToDayNumber(int32_t Year, int32_t Month, int32_t Day);
// 0 = Sunday .. 6 = Saturday.
int32_t DayOfWeekOf(const TSystemTime& Stamp);
// A Russian month name in the genitive form a date needs ("Март" gives
// "марта"); other names pass unchanged.
String RussianGenitiveMonth(const String& Name);
