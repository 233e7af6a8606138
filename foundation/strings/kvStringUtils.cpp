/*
 * Scans strings by character set, trims them and parses integers, hexadecimal fields and GUIDs.
 * The four set scans are one loop, ScanSet, called with different direction and membership.
 * ParseInteger and HexToCardinal both read digits through DigitValue, and the word, byte and GUID
 * readers build on HexToCardinal. Positions passed in and answered count from 1, while the loops
 * index from 0, hence the many steps by one.
 */
#include "foundation/strings/kvStringUtils.h"

#include <algorithm>
#include <array>

#include "platform/kernel/text/osCodePage.h"

namespace {

// The single-byte form in the system ANSI code page of each character below
// 256, "?" for one without a single-byte form. Built on first use.
const std::array<uint8_t, 256>& AnsiBytes() {
  // A local static is initialised once even when several threads arrive together; the table keeps
  // the code page in force at that first call.
  static const std::array<uint8_t, 256> table = [] {
    std::array<uint8_t, 256> t{};
    for (int c = 0; c < 256; ++c) {
      os::WCHAR unit = os::WCHAR(c);
      char out[4] = {};
      int n = os::WideCharToMultiByte(os::CP_ACP, 0, &unit, 1, out, int(sizeof out), nullptr, nullptr);
      // A failed conversion answers 0 and a multi-byte form more than 1; both become "?", so such
      // a character belongs to any set that contains "?".
      t[size_t(c)] = n == 1 ? uint8_t(out[0]) : uint8_t('?');
    }
    return t;
  }();
  return table;
}

// The test against 256 comes first because it also guards the table index.
inline bool InSet(WideChar c, const TCharSet& set) { return c < 256 && set.test(AnsiBytes()[c]); }

int32_t Length32(const String& s) { return int32_t(std::min<size_t>(s.size(), INT32_MAX)); }

// Scans [start, stop] (1-based, clamped) for the first character whose
// membership equals `member`; forwards answers stop + 1, backwards start - 1
// when there is none.
int32_t ScanSet(const String& S, const TCharSet& set, int32_t start, int32_t stop, bool backward, bool member) {
  if (start < 1) start = 1;
  // Cutting stop first means a Start past the end runs no loop: with 3 characters and Start 10 the
  // forward answer is 4, not 10.
  stop = std::min(stop, Length32(S));
  if (backward) {
    for (int32_t i = stop; i >= start; --i)
      if (InSet(S[size_t(i - 1)], set) == member) return i;
    return start - 1;
  }
  for (int32_t i = start; i <= stop; ++i)
    if (InSet(S[size_t(i - 1)], set) == member) return i;
  return stop + 1;
}

// The value of a digit in base, -1 when it is none.
int DigitValue(WideChar c, int base) {
  int v;
  if (c >= '0' && c <= '9') v = c - '0';
  else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
  else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
  else return -1;
  // Rejects digits too large for the base, such as "8" in base 8 or "a" in base 10.
  return v < base ? v : -1;
}

}  // namespace

int32_t SkipCharSet(const String& S, const TCharSet& CharSet, int32_t Start) {
  return ScanSet(S, CharSet, Start, Length32(S), false, false);
}

int32_t FindCharSet(const String& S, const TCharSet& CharSet, int32_t Start) {
  return ScanSet(S, CharSet, Start, Length32(S), false, true);
}

int32_t SkipCharSetEx(const String& S, const TCharSet& CharSet, int32_t Start, int32_t Stop, bool Backward) {
  return ScanSet(S, CharSet, Start, Stop, Backward, false);
}

int32_t FindCharSetEx(const String& S, const TCharSet& CharSet, int32_t Start, int32_t Stop, bool Backward) {
  return ScanSet(S, CharSet, Start, Stop, Backward, true);
}

void TrimSpaces(String& Result, const String& S) {
  size_t b = S.find_first_not_of(u' ');
  if (b == String::npos) {
    Result.clear();
    return;
  }
  size_t e = S.find_last_not_of(u' ');
  Result = S.substr(b, e - b + 1);
}

String TrimSpaces(const String& S) {
  String r;
  TrimSpaces(r, S);
  return r;
}

void TrimRightBlanks(String& Result, const String& S) {
  size_t n = S.size();
  while (n > 0 && S[n - 1] <= u' ') --n;
  Result = S.substr(0, n);
}

int32_t ParseInteger(const String& Text, int32_t& ErrorPos) {
  const size_t len = Text.size();
  // Refused by length alone, before any character is looked at.
  if (len >= size_t(kMaxIntegerText)) {
    ErrorPos = kMaxIntegerText;
    return 0;
  }
  size_t i = 0;
  while (i < len && (Text[i] == u' ' || Text[i] == u'\t')) ++i;
  bool negative = false;
  if (i < len && (Text[i] == u'+' || Text[i] == u'-')) negative = Text[i++] == u'-';
  int base = 10;
  if (i < len) {
    WideChar c = Text[i];
    if (c == u'$' || c == u'x' || c == u'X') {
      base = 16;
      ++i;
    } else if (c == u'0' && i + 1 < len && (Text[i + 1] == u'x' || Text[i + 1] == u'X')) {
      base = 16;
      i += 2;
    } else if (c == u'%') {
      base = 2;
      ++i;
    } else if (c == u'&') {
      base = 8;
      ++i;
    }
  }
  // Reached for "", "-" or "0x"; the last answers ErrorPos 3.
  if (i == len) {  // no digit at all
    ErrorPos = int32_t(len + 1);
    return 0;
  }
  // The negative decimal limit is one higher, so "-2147483648" is accepted while "2147483648" is
  // refused at its tenth digit.
  const uint64_t limit = base != 10 ? 0xFFFFFFFFu : negative ? 0x80000000u : 0x7FFFFFFFu;
  uint64_t value = 0;
  for (; i < len; ++i) {
    int d = DigitValue(Text[i], base);
    // Cannot overflow 64 bits: value was at most 0xFFFFFFFF after the previous digit, and the base
    // is at most 16.
    value = value * uint64_t(base) + uint64_t(d < 0 ? 0 : d);
    if (d < 0 || value > limit) {
      ErrorPos = int32_t(i + 1);
      return 0;
    }
  }
  ErrorPos = 0;
  uint32_t bits = uint32_t(value);
  // Negating as unsigned is defined for every value: "-$1" becomes 0xFFFFFFFF, which is -1, and
  // 0x80000000 stays itself, the smallest integer.
  if (negative) bits = 0u - bits;
  return int32_t(bits);
}

int32_t StrToIntDef(const String& S, int32_t Default) {
  int32_t errorPos = 0;
  int32_t v = ParseInteger(S, errorPos);
  // The error position has to decide, since 0 is both a valid value and the answer for refused
  // text.
  return errorPos == 0 ? v : Default;
}

bool HexToCardinal(const String& S, int32_t Start, int32_t Count, uint32_t& Value) {
  Value = 0;
  // The range is clamped, so fewer than Count digits may be read, and an empty range answers True
  // with 0. Callers that need an exact width must check the length first, as TryStringToGUID does.
  TClampedRange r = ClampRange(S.size(), Start, Count);
  for (size_t i = r.Offset; i < r.Offset + r.Count; ++i) {
    int d = DigitValue(S[i], 16);
    if (d < 0) return false;
    Value = (Value << 4) | uint32_t(d);
  }
  return true;
}

bool HexToWord(const String& S, int32_t Start, int32_t Count, uint16_t& Value) {
  uint32_t v;
  if (!HexToCardinal(S, Start, Count, v)) return false;
  // Keeps the low 16 bits, so with more than four digits the leading ones are lost.
  Value = uint16_t(v);
  return true;
}

bool HexToByte(const String& S, int32_t Start, int32_t Count, uint8_t& Value) {
  uint32_t v;
  if (!HexToCardinal(S, Start, Count, v)) return false;
  Value = uint8_t(v);
  return true;
}

bool TryStringToGUID(const String& S, TGUID& Guid) {
  // The length test comes first: it makes the fixed indexes below valid and ensures that no field
  // is shortened by clamping.
  if (S.size() != 38 || S[0] != u'{' || S[37] != u'}') return false;
  for (size_t dash : {10, 15, 20, 25})
    if (S[dash - 1] != u'-') return false;
  uint32_t v;
  if (!HexToCardinal(S, 2, 8, v)) return false;
  Guid.Data1 = v;
  if (!HexToWord(S, 11, 4, Guid.Data2) || !HexToWord(S, 16, 4, Guid.Data3)) return false;
  // Positions of the last eight bytes, two digits each; the jump from 23 to 26 steps over the dash
  // at 25.
  const int32_t bytePos[8] = {21, 23, 26, 28, 30, 32, 34, 36};
  for (int k = 0; k < 8; ++k)
    if (!HexToByte(S, bytePos[k], 2, Guid.Data4[k])) return false;
  return true;
}
