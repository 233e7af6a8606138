// Small utilities the whole program calls: number and GUID texts, integer
// clamping and scaling, and fixed-width reads and writes in byte buffers
// (the typed stream readers and writers rest on these).
#pragma once

#include <cstdint>
#include <string>

#include "foundation/runtime/kvTypes.h"

// Upper-case hexadecimal, zero-padded to at least Digits characters; a value
// needing more digits is written whole; Digits <= 0 gives the minimal digits.
String IntToHexStr(uint64_t Value, int32_t Digits);
// Decimal text, "-" before negative values.
String IntToStr(int32_t Value);
// IntToStr with PadChar put in front until the text has Width characters
// (the pad goes before a minus sign: (-7, 3, '0') gives "0-7").
String IntToStrPad(int32_t Value, int32_t Width, WideChar PadChar);
// Fixed notation with Decimals digits after a "." (whatever the C locale).
// With Decimals > 0 trailing zeros go, and the "." with them when nothing is
// left after it.
String FloatToStrTrim(double Value, int32_t Decimals);
// The untrimmed fixed text (Decimals <= 0: no decimals), "." as the point.
std::string FloatToFixedAscii(double Value, int32_t Decimals);

// A new string of Count code units copied from Source at unit Start (0-based).
String CopyWideChars(const WideChar* Source, int32_t Start, int32_t Count);

// True when the Count bytes at A and B are equal.
bool CompareMemEq(const void* A, const void* B, int32_t Count);
bool IsEqualGUID(const TGUID& A, const TGUID& B);
// A new random GUID; pseudo-random bytes when the system cannot make one.
void CreateGUID(TGUID& Guid);
// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" in upper-case hexadecimal.
String GUIDToString(const TGUID& Guid);
inline constexpr int32_t GUIDTextLength = 38;
// The GUID text as ASCII bytes into Out (GUIDTextLength bytes).
void GUIDToAscii(const TGUID& Guid, char* Out);

// Min when Value < Min, else Max when Value > Max, else Value.
int32_t EnsureRange(int32_t Value, int32_t Min, int32_t Max);
// A * B in 64 bits divided by C, truncated toward zero. C = 0 is an
// assertion failure.
int64_t MulDivTrunc(int32_t A, int32_t B, int32_t C);

// Fixed-width values at Buffer + Offset: no alignment needed and no bounds
// check (the caller guarantees the bytes). Little-endian unless named BE.
uint32_t ReadUInt32At(const void* Buffer, int32_t Offset);
uint32_t ReadUInt32BEAt(const void* Buffer, int32_t Offset);
int64_t ReadInt64At(const void* Buffer, int32_t Offset);
float ReadSingleAt(const void* Buffer, int32_t Offset);
void WriteUInt32At(void* Buffer, int32_t Offset, uint32_t Value);
void WriteSingleAt(void* Buffer, int32_t Offset, float Value);
