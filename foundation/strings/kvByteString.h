// Operations on TByteString, the value type for UTF-8 and ASCII text held as
// bytes (names and values of the structured text tree, its reader's lines,
// cache keys, comma-list fields), and TByteStringBuilder, which assembles
// byte strings by inserting pieces at any position.
//
// Positions count from 0. Ranges: a start below 0 counts as 0 and a count is
// cut at the end of the data; a range that is empty after that gives the
// empty answer of the operation. Parsers answer their default instead of
// raising; only ByteStrToWide raises (strict UTF-8 decoding).
#pragma once

#include <bitset>
#include <cstdint>
#include <span>

#include "foundation/runtime/kvTypes.h"
#include "foundation/strings/kvByteStringUtils.h"

// A set of byte values.
using TByteSet = std::bitset<256>;

// "The rest of the data" as a count.
inline constexpr int32_t kByteStrAll = INT32_MAX;

// Measuring and copying.
inline int32_t ByteStrLength(const TByteString& B) { return int32_t(B.Length()); }
inline bool ByteStrIsEmpty(const TByteString& B) { return B.IsEmpty(); }
// Unchecked: callers keep Index inside.
inline uint8_t ByteStrAt(const TByteString& B, int32_t Index) { return B[size_t(Index)]; }
// Count cut to the bytes from Start to the end, never below 0.
int32_t ByteStrClampCount(const TByteString& B, int32_t Start, int32_t Count);
// Dest := the range as a new array; all of B without ForceCopy shares B's.
void ByteStrCopy(const TByteString& B, TByteString& Dest, int32_t Start, int32_t Count, bool ForceCopy = false);
// Copies the range into Buffer from Offset (below 0 counts as 0), as many
// bytes as fit; answers the number copied.
int32_t ByteStrCopyTo(const TByteString& B, int32_t Start, int32_t Count, std::span<uint8_t> Buffer, int32_t Offset);
// Dest takes over the array.
void ByteStrFromArray(TByteString& Dest, TByteDynArray&& Bytes);

// Converting: the UTF-8 form of a range of S (positions from 1), the strict
// decoding of a range of B, and the 38-character GUID text.
void WideToByteString(TByteString& Result, const String& S, int32_t Start = 1, int32_t Count = kByteStrAll);
void ByteStrToWide(String& Result, const TByteString& B, int32_t Start = 0, int32_t Count = kByteStrAll);
void GUIDToByteString(TByteString& Result, const TGUID& Guid);

// Comparing: 0 for equal, otherwise the sign gives the order.
// A equals the range of B byte for byte.
bool ByteStrEqualsRange(const TByteString& A, const TByteString& B, int32_t Start, int32_t Count);
bool ByteStrEqualsBuffer(const TByteString& A, TBytes Buffer, int32_t Start, int32_t Count);
// All of A against the range of B, case-insensitively.
int32_t ByteStrCompareTextRange(const TByteString& A, const TByteString& B, int32_t Start, int32_t Count);
// All of B against a range of W (positions from 1), by code point.
int32_t ByteStrCompareWide(const TByteString& B, const String& W, int32_t Start = 1, int32_t Count = kByteStrAll);
int32_t ByteStrCompareWideText(const TByteString& B, const String& W, int32_t Start = 1,
                               int32_t Count = kByteStrAll);
int32_t ByteStrCompareWideRange(const TByteString& B, int32_t BStart, int32_t BCount, const String& W,
                                int32_t WStart, int32_t WCount);
int32_t ByteStrCompareWideTextRange(const TByteString& B, int32_t BStart, int32_t BCount, const String& W,
                                    int32_t WStart, int32_t WCount);

// Hashing: HashUtf8 and HashUtf8Text of the range.
uint32_t ByteStrHash(const TByteString& B, int32_t Start = 0, int32_t Count = kByteStrAll);
uint32_t ByteStrHashText(const TByteString& B, int32_t Start = 0, int32_t Count = kByteStrAll);

// Scanning: the first position from Start whose byte is (not) in Set, or the
// length.
int32_t ByteStrSkipUntilSet(const TByteString& B, int32_t Start, const TByteSet& Set);
int32_t ByteStrSkipSet(const TByteString& B, int32_t Start, const TByteSet& Set);

// Numbers. ParseSignAndBlanks skips bytes 8 and 32 (not the tab), then one
// sign; True for "-". Start and Count move past what was skipped.
bool ParseSignAndBlanks(const TByteString& B, int32_t& Start, int32_t& Count);
// Optional blanks and sign, then decimal digits only, in range; else Default.
int32_t ByteStrToIntDef(const TByteString& B, int32_t Default, int32_t Start = 0, int32_t Count = kByteStrAll);
int32_t ByteStrToInt(const TByteString& B, int32_t Start = 0, int32_t Count = kByteStrAll);
// The same in 64 bits, within -9223372036854775807..9223372036854775807.
int64_t ByteStrToInt64Def(const TByteString& B, int64_t Default, int32_t Start = 0, int32_t Count = kByteStrAll);
// Decimal mantissa with an optional "." and exponent. Not correctly rounded
// (three tenths come out as 3 * 0.1): stored values were always read so.
double ByteStrToFloatDef(const TByteString& B, double Default, int32_t Start = 0, int32_t Count = kByteStrAll);
// Hexadecimal digits only, accumulated in 32 bits (digits beyond the eighth
// push the high ones out); an empty range gives 0.
int32_t ByteStrHexToIntDef(const TByteString& B, int32_t Default, int32_t Start = 0, int32_t Count = kByteStrAll);
// True only for the single byte "1".
bool ByteStrToBool(const TByteString& B, int32_t Start = 0, int32_t Count = kByteStrAll);
// X to the power N by repeated squaring; the reciprocal for negative N.
double PowerInt(double X, int32_t N);

// Assembles a byte string. A position above Count, or a negative one, means
// the end; every insert answers the position where its bytes start. The
// buffer grows by doubling from 16 bytes.
class TByteStringBuilder {
 public:
  int32_t Count() const { return FCount; }
  // Opens N bytes at Pos, set to Fill when Fill is 0..255 (-1: left as they
  // are); answers where the space begins.
  int32_t InsertSpace(int32_t Pos, int32_t N, int32_t Fill);
  int32_t InsertBytes(int32_t Pos, const TByteString& B, int32_t Start = 0, int32_t Count = kByteStrAll);
  int32_t InsertBuffer(int32_t Pos, TBytes Buffer, int32_t Offset, int32_t Count);
  // The UTF-8 form of a range of S (positions from 1), encoded in place.
  int32_t InsertWide(int32_t Pos, const String& S, int32_t Start = 1, int32_t Count = kByteStrAll);
  int32_t InsertInt(int32_t Pos, int32_t V);
  int32_t InsertInt64(int32_t Pos, int64_t V);
  // Fixed notation with Digits decimals, trailing zeros (and a bare ".")
  // removed; always "." as the decimal point.
  int32_t InsertFloat(int32_t Pos, double V, int32_t Digits);
  int32_t InsertGUID(int32_t Pos, const TGUID& Guid);
  // Dest := the bytes in use; the builder is left empty.
  void GetResult(TByteString& Dest);
  // The bytes in use.
  TBytes Bytes() const { return TBytes(FData.data(), size_t(FCount)); }

 private:
  int32_t InsertAscii(int32_t Pos, std::string_view Text);

  TByteDynArray FData;  // the buffer; its size is the capacity
  int32_t FCount = 0;
};
