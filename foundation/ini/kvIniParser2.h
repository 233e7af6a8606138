// The reader of the structured text format: a stream's bytes as UTF-8 text
// (byte-order marks, UTF-16, the system's ANSI code page, a 128 MiB limit),
// the line grammar over that text, and the building of tree items from
// lines (duplicate sections merged, objects nested, stray lines kept).
//
// Line grammar, on bytes: blanks are 0..32 except LF and CR; "[name]" is a
// section header; "object Name:Type" opens an object (name up to the last
// ":"); "end" closes it; keywords match ignoring ASCII case, must not run on
// into an identifier byte and must not be followed by "=" (then the line is
// a key); "name = value" is a key (later "=" belong to the value); lines
// starting with ";" or "=" and everything else are raw lines; names and
// values are trimmed of blanks at both ends. CR LF, LF CR, CR and LF each end
// one line. Quotes and backslashes mean nothing.
#pragma once

#include <cstdint>

#include "foundation/ini/kvIni.h"
#include "foundation/streams/kvStream.h"

// Line kinds answered by TIniParserParams::Next.
inline constexpr int32_t iniRaw = 0;      // comment, blank line, unrecognised text
inline constexpr int32_t iniKey = 1;      // name "=" value
inline constexpr int32_t iniSection = 2;  // "[" name "]"
inline constexpr int32_t iniObject = 3;   // "object" name ":" type
inline constexpr int32_t iniEnd = 4;      // "end"

// Outcomes of ReadTextAsUtf8.
inline constexpr int32_t rtFailed = 0;
inline constexpr int32_t rtAnsi = 1;
inline constexpr int32_t rtUtf16 = 2;
inline constexpr int32_t rtUtf8 = 3;

// Texts of this size or more are refused before anything is read.
inline constexpr int64_t kMaxIniTextSize = 134217728;  // 128 MiB
// Objects nested deeper than this make a load fail: every level costs stack
// in the reader and in freeing, cloning and saving the tree.
inline constexpr int32_t kMaxIniNesting = 1024;

// Reads the stream from its position as UTF-8: after EF BB BF as it is, after
// FF FE as UTF-16LE (an odd last byte ignored), otherwise as single-byte text
// in CodePage (0: the system ANSI page). A stream that cannot tell its size,
// one of kMaxIniTextSize bytes or more, and a short read fail (rtFailed).
int32_t ReadTextAsUtf8(TByteString& Bytes, TStream* Stream, uint32_t CodePage);
// ReadTextAsUtf8 in the ANSI page; Bytes empty on failure. FreeStream drops
// one reference of the stream afterwards.
bool ReadStreamText(TStream* Stream, bool FreeStream, TByteString& Bytes);

// The line reader over one text.
struct TIniParserParams {
  int32_t NameStart = 0;
  int32_t NameLength = 0;
  int32_t ValueStart = 0;
  int32_t ValueLength = 0;
  TByteString Source;
  int32_t Position = 0;  // where the next line starts
  int32_t Limit = 0;     // the end of the text
  int32_t LineStart = 0;
  // The most lines the builder takes (below 0: any number); each line makes
  // at most one item, so this bounds the tree's memory. TooManyLines tells
  // a load that stopped there.
  int32_t MaxLines = -1;
  int32_t Lines = 0;
  bool TooManyLines = false;

  // Sets the reader over all of Text, from position 0.
  void Init(const TByteString& Text);
  // Reads one line and answers its kind.
  int32_t Next();
  TByteString GetName() const;
  TByteString GetValue() const;
  // The name range decoded strictly (an assertion failure when malformed).
  String GetSectionName() const;
  // True when the name range is well-formed UTF-8.
  bool NameIsUtf8() const;
};

// Builds items of List from lines until the text ends or, when Root is nil,
// until the end of the enclosing object. Root is the document when List is
// at document level. False when a section name is not UTF-8 or objects nest
// deeper than kMaxIniNesting, or when the text holds more than the parser's
// MaxLines lines.
bool LoadIniLines(TIniList* List, TIniParserParams& Parser, TIniFile* Root);
