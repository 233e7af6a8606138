// Small services on UTF-16 strings: conversion to and from single-byte text
// in a code page (texts without a byte-order mark, names for older
// interfaces), upper- and lower-case mapping, and ordinal and
// case-insensitive comparison.
//
// Code page 0 is the system ANSI code page (os::GetACP), which every caller
// uses. Case mapping handles the leading ASCII run with the module's two
// 128-entry tables (built by InitStringUtils at start-up) and hands the rest
// to the platform's Unicode 6.1 case mapping. Comparisons answer differences
// (-32 for "A" against "a"), not -1/0/1.
//
// Positions: strings and single-byte strings (std::string) count from 1,
// buffers from 0; ranges are clamped to the data.
#pragma once

#include <cstdint>
#include <string>

#include "foundation/runtime/kvTypes.h"

// ---- Code-page conversion ------------------------------------------------

// Buffer[Offset..Offset+Count-1] (High is the last index) in CodePage as a
// string. A range shorter than kShortAnsiBytes goes through a stack buffer.
void AnsiBufferToWide(String& Result, const uint8_t* Buffer, int32_t High, int32_t Offset, int32_t Count,
                      uint32_t CodePage);
// Length units of Text in CodePage, without a terminating zero.
void WideToAnsiBuffer(TByteDynArray& Bytes, const WideChar* Text, int32_t Length, uint32_t CodePage);
// A range of S in CodePage.
void WideToAnsiBytes(TByteDynArray& Bytes, const String& S, int32_t Start, int32_t Count, uint32_t CodePage);
// S, or a range of it, in the system ANSI code page.
void StringToAnsiZ(std::string& Result, const String& S);
void StringToAnsiZ(std::string& Result, const String& S, int32_t Start, int32_t Count);
// Single-byte text in the system ANSI code page as a string.
void AnsiToString(String& Result, const std::string& S);
void AnsiToString(String& Result, const std::string& S, int32_t Start, int32_t Count);

// Ranges below this many bytes convert through a stack buffer of one unit
// less; texts whose 2 x (length + 1) is below kShortWideBytes likewise.
inline constexpr int32_t kShortAnsiBytes = 2048;
inline constexpr int32_t kShortWideBytes = 4095;

// ---- Case mapping ------------------------------------------------------------

inline constexpr int32_t cmUpperCase = 0;
inline constexpr int32_t cmLowerCase = 1;

// "a".."z" to "A".."Z" (and back); every other value below 128 to itself.
extern WideChar AsciiUpperCaseTable[128];
extern WideChar AsciiLowerCaseTable[128];

// The range in upper case (Mode cmUpperCase) or lower case (cmLowerCase);
// any other mode is an assertion failure.
void ChangeCaseRange(String& Result, const String& S, int32_t Start, int32_t Count, int32_t Mode);
void WideUpperCase(String& Result, const String& S);
void WideUpperCaseLeft(String& Result, const String& S, int32_t Count);
void WideUpperCaseCopy(String& Result, const String& S, int32_t Start, int32_t Count);
void WideLowerCase(String& Result, const String& S);
void WideLowerCaseCopy(String& Result, const String& S, int32_t Start, int32_t Count);
// S in upper or lower case, as WideUpperCase and WideLowerCase make it.
String UpperCaseOf(const String& S);
String LowerCaseOf(const String& S);

// ---- Comparison ----------------------------------------------------------------

// The first difference of unit A minus unit B among Count units, 0 when equal.
int32_t CompareUnits(const String& A, const String& B, int32_t StartA, int32_t StartB, int32_t Count);
// Ordinal: units over the common length, then the length difference.
// IgnoreCase: CompareTextFolded over both whole strings.
int32_t CompareStrEx(const String& A, const String& B, bool IgnoreCase);

// Start-up: fills the two ASCII tables.
void InitStringUtils();
