// Companions of TByteString: one-code-point UTF-8 decoding, comparisons of
// UTF-8 bytes with UTF-8 bytes and with UTF-16 strings by code point (with or
// without case), the byte and code-point hashes that key the structured text
// tree's name index, a line iterator and decimal text into a byte buffer.
//
// A UTF-8 byte string and the UTF-16 string it decodes to hash alike, so a
// lookup by either meets in one bucket. Decoding errors never raise here: an
// invalid sequence counts as -1 in comparisons and adds nothing to hashes.
// Buffers count from 0; UTF-16 positions count from 1.
#pragma once

#include <cstdint>
#include <span>

#include "foundation/runtime/kvTypes.h"

using TBytes = std::span<const uint8_t>;

// One code point from Buffer at Pos, moving Pos past it; -1 for a malformed
// or truncated sequence (Pos then stands after what was consumed). Reads
// sequences of up to six bytes; a high surrogate written as three bytes and
// followed by a low one is joined to its supplementary code point. Values
// above 0x10FFFF (overlong and five- or six-byte forms) are answered as read.
int32_t Utf8DecodeChar(TBytes Buffer, int32_t& Pos);

// Comparisons by code point, answering 0 for equal ranges, else the first
// differing value of the first side minus that of the second (-1 for an
// invalid sequence); when one side ends first, 1 or -1. Ends are cut to the
// data; starts below the first position count as the first.
int32_t CompareUtf8Text(TBytes A, TBytes B, int32_t AStart, int32_t AEnd, int32_t BStart, int32_t BEnd);
int32_t CompareUtf8Wide(TBytes B, int32_t BStart, int32_t BEnd, const String& W, int32_t WStart,
                        int32_t WCount);
int32_t CompareUtf8WideText(TBytes B, int32_t BStart, int32_t BEnd, const String& W, int32_t WStart,
                            int32_t WCount);

// The hash: h := h + b, then h := h - (h rotated left by 13), modulo 2^32.
uint32_t HashByte(uint32_t H, uint8_t B);
uint32_t HashBytes(uint32_t Hash, TBytes Buffer, int32_t Start, int32_t Count);
// Hashes the bytes the program's UTF-8 encoder writes for CodePoint (a
// supplementary one as its two three-byte surrogates); values outside
// 0..0x10FFFF leave H unchanged.
uint32_t HashCodePoint(uint32_t H, int32_t CodePoint);
// Hashes of the code points of Buffer[Start, End) from 0, as they are or
// case-folded.
uint32_t HashUtf8(TBytes Buffer, int32_t Start, int32_t End);
uint32_t HashUtf8Text(TBytes Buffer, int32_t Start, int32_t End);
// The case-folded hash of a range of a UTF-16 string; equal to HashUtf8Text
// of its UTF-8 form.
uint32_t HashWideText(const String& S, int32_t Start, int32_t Count);

// Lines: when Pos is inside B, Len := the bytes up to the next CR or LF (or
// the end) and True; else Len := 0 and False.
bool ByteStrLineLength(const TByteString& B, int32_t Pos, int32_t& Len);
// Steps from the line [Pos, Pos + Len) over one line end (CR LF and LF CR
// count as one) to the next line; False at the end of B.
bool ByteStrNextLine(const TByteString& B, int32_t& Pos, int32_t& Len);

// Writes the decimal text of Value at Buffer[Pos] when it fits before Max
// (cut to the buffer's size) and answers its length; otherwise writes
// nothing and answers minus the length.
int32_t IntToAsciiBuffer(int32_t Value, std::span<uint8_t> Buffer, int32_t Pos, int32_t Max);
