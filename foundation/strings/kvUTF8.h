// Conversion between UTF-16 strings and UTF-8 bytes.
//
// The encoder writes every UTF-16 unit by itself: a surrogate pair becomes two
// three-byte sequences (six bytes) and no four-byte sequence is ever written.
// The decoders read sequences of one to four bytes (overlong forms give the
// value they spell), turn four-byte sequences into surrogate pairs and read a
// three-byte surrogate back as that unit, so everything the encoder writes
// reads back unchanged.
//
// Strict decoding raises the assertion failures "Invalid UTF8 Char",
// "Not Enought UTF8 Data" and "Invalud Unicode Range"; the lenient
// Utf8BufferToWide answers False with an empty string instead.
//
// Positions: strings and single-byte strings (std::string) count from 1,
// byte arrays and buffers from 0. Ranges are clamped to the data.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "foundation/runtime/kvTypes.h"

// Answers of Utf8Scan.
inline constexpr int32_t utf8Empty = 0;
inline constexpr int32_t utf8Ascii = 1;
inline constexpr int32_t utf8WellFormed = 2;
inline constexpr int32_t utf8Malformed = 3;
inline constexpr int32_t utf8Truncated = 4;

// Below 0x10000: Hi := CodePoint and False. Otherwise the surrogate pair of
// CodePoint in Hi and Lo and True; above 0x10FFFF raises
// "Invalud Unicode Range".
bool CodePointToSurrogates(uint32_t CodePoint, WideChar& Hi, WideChar& Lo);

// The number of bytes the encoder writes for the range: 1, 2 or 3 per unit.
int32_t Utf8LengthOfWide(const String& S, int32_t Start, int32_t Count);

// The UTF-8 form of all of S, or of a range of it (sized exactly).
void WideToUtf8(std::string& Result, const String& S);
void WideToUtf8Range(std::string& Result, const String& S, int32_t Start, int32_t Count);
// The same into a byte array of exactly the needed size.
void WideToUtf8Bytes(TByteDynArray& Bytes, const String& S, int32_t Start, int32_t Count);

// Encodes S[Start..Start+Count-1] unit by unit into Buffer from Pos, stopping
// before the first unit whose bytes would pass Limit (cut to High + 1). Pos
// moves over what was written; answers the number of units encoded (0 when
// Start is below 1 or Pos is negative).
int32_t WideToUtf8Buffer(const String& S, int32_t Start, int32_t Count, uint8_t* Buffer, int32_t High,
                         int32_t& Pos, int32_t Limit);

// Classifies Buffer[Pos..Limit-1] (Limit cut to High + 1): utf8Empty,
// utf8Ascii, utf8WellFormed, utf8Malformed or utf8Truncated. Pos ends after
// the last complete sequence; CharCount counts the UTF-16 units they decode to.
int32_t Utf8Scan(const uint8_t* Buffer, int32_t High, int32_t& Pos, int32_t& CharCount, int32_t Limit);

// Strict decoding of a single-byte string holding UTF-8 (positions from 1).
void Utf8ToWide(String& Result, const std::string& S);
void Utf8ToWideRange(String& Result, const std::string& S, int32_t Start, int32_t Count);
// Strict decoding of Count bytes from Offset (from 0) of a byte array.
void Utf8BytesToWide(String& Result, std::span<const uint8_t> Bytes, int32_t Offset, int32_t Count);

// Lenient decoding of Buffer[Start..Start+Count-1] (High is the last index):
// True with the string for empty, ASCII and well-formed input; False with an
// empty string for malformed, truncated or out-of-range input.
bool Utf8BufferToWide(const uint8_t* Buffer, int32_t High, int32_t Start, int32_t Count, String& Result);
