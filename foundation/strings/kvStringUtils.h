// String scans and conversions: character-set scans, trimming, hexadecimal
// and GUID parsing, and the integer conversion of the run-time.
//
// Character sets hold single-byte characters. A character below 256 is
// tested by its single-byte form in the system ANSI code page ("?" when it
// has none); a character of 256 or above is never in a set.
//
// ParseInteger, as this program settles what the run-time leaves open:
// - leading blanks and tabs, then one optional "+" or "-";
// - decimal digits, or hexadecimal after "$", "0x" or "x", binary after "%",
//   octal after "&" (prefix and digit letters in either case);
// - an empty text, or one that ends after blanks, sign or prefix, is not a
//   number (ErrorPos is the position just past the text);
// - a decimal value must fit in the signed 32 bits; in the other bases up to
//   32 bits are filled ("$FFFFFFFF" is -1, "-$1" too); a value that does not
//   fit is refused at the digit that makes it overflow;
// - any other character is refused at its position (1-based); a text of 256
//   characters or more is refused with ErrorPos 256.
// ErrorPos 0 means the whole text is a number. A refused text answers 0.
#pragma once

#include <bitset>
#include <cstdint>

#include "foundation/runtime/kvTypes.h"

using TCharSet = std::bitset<256>;

// Texts this long or longer are refused by ParseInteger.
inline constexpr int32_t kMaxIntegerText = 256;

// The first position from Start (below 1 counts as 1) whose character is not
// in CharSet, length + 1 when the rest is.
int32_t SkipCharSet(const String& S, const TCharSet& CharSet, int32_t Start);
// The first position from Start whose character is in CharSet, length + 1
// when none is.
int32_t FindCharSet(const String& S, const TCharSet& CharSet, int32_t Start);
// The same within [Start, Stop] (Stop cut to the length): forwards they answer
// Stop + 1 when they run to the end; backwards they scan from Stop down to
// Start and answer Start - 1 when they run out.
int32_t SkipCharSetEx(const String& S, const TCharSet& CharSet, int32_t Start, int32_t Stop, bool Backward);
int32_t FindCharSetEx(const String& S, const TCharSet& CharSet, int32_t Start, int32_t Stop, bool Backward);

// S without leading and trailing spaces (U+0020 only).
void TrimSpaces(String& Result, const String& S);
String TrimSpaces(const String& S);
// S without trailing characters up to U+0020 (controls and spaces).
void TrimRightBlanks(String& Result, const String& S);

// See the notes at the top.
int32_t ParseInteger(const String& Text, int32_t& ErrorPos);
// ParseInteger's value when the whole text is a number, else Default.
int32_t StrToIntDef(const String& S, int32_t Default);

// Reads Count hexadecimal digits from Start into Value (starting at 0,
// shifted in 32 bits, so only the low 32 bits stay). The first other
// character answers False, with Value holding the digits before it.
bool HexToCardinal(const String& S, int32_t Start, int32_t Count, uint32_t& Value);
// The same, storing Value only when all characters were digits.
bool HexToWord(const String& S, int32_t Start, int32_t Count, uint16_t& Value);
bool HexToByte(const String& S, int32_t Start, int32_t Count, uint8_t& Value);

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" (38 characters, either letter
// case) into Guid. A part that fails answers False; the fields read before it
// are already stored.
bool TryStringToGUID(const String& S, TGUID& Guid);
