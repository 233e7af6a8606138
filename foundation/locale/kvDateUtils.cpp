#include "foundation/locale/kvDateUtils.h"

#include "foundation/runtime/kxTypes.h"

String ShortMonthNames[12] = {u"Jan", u"Feb", u"Mar", u"Apr", u"May", u"Jun",
                              u"Jul", u"Aug", u"Sep", u"Oct", u"Nov", u"Dec"};
String LongMonthNames[12] = {u"January", u"February", u"March",     u"April",   u"May",      u"June",
                             u"July",    u"August",   u"September", u"October", u"November", u"December"};
String ShortDayNames[7] = {u"Sun", u"Mon", u"Tue", u"Wed", u"Thu", u"Fri", u"Sat"};
String LongDayNames[7] = {u"Sunday", u"Monday", u"Tuesday", u"Wednesday", u"Thursday", u"Friday", u"Saturday"};

namespace {

const uint8_t kDaysPerMonth[2][12] = {
    {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31},
    {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31},
};

const char16_t kDefaultDateMask[] = u"DD.MM.YYYY";

// The low Width decimal digits of Value, zero-padded on the left.
String Digits(uint32_t value, size_t width) {
  String s(width, u'0');
  for (size_t i = width; i > 0; --i) {
    s[i - 1] = char16_t(u'0' + value % 10);
    value /= 10;
  }
  return s;
}

// The text of a day or month run: one or two digits for length 1, the names
// for lengths 3 and 4 when the value has one, digits otherwise.
String RunText(uint32_t value, size_t length, const String* shortNames, const String* longNames) {
  if (length == 1) return Digits(value, value >= 10 ? 2 : 1);
  if (length == 3 && shortNames) return *shortNames;
  if (length == 4 && longNames) return *longNames;
  return Digits(value, length);
}

bool IsRunChar(char16_t c, char16_t upper) { return c == upper || c == char16_t(upper + 32); }

}  // namespace

bool IsLeapYear(int32_t Year) { return (Year % 4 == 0 && Year % 100 != 0) || Year % 400 == 0; }

int32_t DateToDayNumber(int32_t Year, int32_t Month, int32_t Day) {
  int64_t y = int64_t(Year) - 1;
  int64_t days = y * 365 + y / 4 - y / 100 + y / 400;
  const uint8_t* months = kDaysPerMonth[IsLeapYear(Year) ? 1 : 0];
  for (int32_t m = 1; m < Month && m <= 12; ++m) days += months[m - 1];
  return int32_t(days + Day);
}

int32_t DayOfWeekOf(const TSystemTime& Stamp) {
  return DateToDayNumber(Stamp.wYear, Stamp.wMonth, Stamp.wDay) % 7;
}

String RussianGenitiveMonth(const String& Name) {
  String s = Name;
  if (s.empty()) return s;
  char16_t& last = s.back();
  if (last == u'\u0439' || last == u'\u044C')
    last = u'\u044F';
  else if (last == u'\u0442')
    s.push_back(u'\u0430');
  if (s[0] >= u'\u0410' && s[0] <= u'\u042F') s[0] = char16_t(s[0] + 32);
  return s;
}

String FormatDateMask(const TSystemTime& Stamp, const String& Mask) {
  String r = Mask.empty() ? String(kDefaultDateMask) : Mask;
  int32_t weekday = DayOfWeekOf(Stamp);
  bool weekdayNamed = weekday >= 0 && weekday < 7;
  bool monthNamed = Stamp.wMonth >= 1 && Stamp.wMonth <= 12;
  size_t i = 0;
  while (i < r.size()) {
    char16_t c = r[i];
    // 1. Non-ASCII characters, controls, blanks and "!" stay.
    if (c >= 0x80 || c <= u'!') {
      ++i;
      continue;
    }
    // 2. Quoted literal text: the quotes go, the text stays; a doubled quote
    // (or one at the end) stays as a literal quote.
    if (c == u'"' || c == u'\'') {
      r.erase(i, 1);
      if (i >= r.size() || r[i] == c) {
        ++i;
        continue;
      }
      size_t close = r.find(c, i);
      if (close == String::npos) break;
      r.erase(close, 1);
      i = close;
      continue;
    }
    char16_t upper = (c >= u'a' && c <= u'z') ? char16_t(c - 32) : c;
    if (upper != u'D' && upper != u'M' && upper != u'Y') {
      ++i;
      continue;
    }
    size_t n = 1;
    while (i + n < r.size() && IsRunChar(r[i + n], upper)) ++n;
    String text;
    if (upper == u'D') {
      // 3. Day: digits or the weekday's names.
      text = RunText(Stamp.wDay, n, weekdayNamed ? &ShortDayNames[weekday] : nullptr,
                     weekdayNamed ? &LongDayNames[weekday] : nullptr);
    } else if (upper == u'M') {
      // 4. Month: digits or names; a long name inside the text takes the
      // genitive form.
      int m = Stamp.wMonth - 1;
      if (n == 4 && monthNamed)
        text = i > 0 ? RussianGenitiveMonth(LongMonthNames[m]) : LongMonthNames[m];
      else
        text = RunText(Stamp.wMonth, n, monthNamed ? &ShortMonthNames[m] : nullptr, nullptr);
    } else {
      // 5. Year: two digits for YY, else the whole year.
      text = n == 2 ? Digits(Stamp.wYear % 100, 2) : IntToStr(Stamp.wYear);
    }
    r.replace(i, n, text);
    i += text.size();
  }
  return r;
}

String FormatTimeFlags(const TSystemTime& Time, int32_t Flags) {
  struct Part {
    int32_t flag;
    uint32_t value;
    int32_t width;
    char16_t separator;
  } const parts[] = {
      {tfHour, Time.wHour, 2, u':'},
      {tfMinute, Time.wMinute, 2, u':'},
      {tfSecond, Time.wSecond, 2, u':'},
      {tfMilliseconds, Time.wMilliseconds, 3, u'.'},
  };
  String s;
  for (const Part& p : parts) {
    if (!(Flags & p.flag)) continue;
    if (!s.empty()) s.push_back(p.separator);
    s += IntToStrPad(int32_t(p.value), p.width, u'0');
  }
  return s;
}

String FormatDateTimeMask(const TSystemTime& Stamp, const String& DateMask, int32_t TimeFlags) {
  return FormatDateMask(Stamp, DateMask) + u' ' + FormatTimeFlags(Stamp, TimeFlags);
}
