/*
 * Reads a stream into UTF-8 text and builds a tree of ini items from its lines. ReadTextAsUtf8
 * picks the encoding by the leading mark. A parser set up with Init then classifies one line per
 * Next call and leaves name and value as offsets into Source, which hold until the following call.
 * LoadIniLines calls Next until Position reaches Limit and recurses for nested objects with the
 * same parser, so position and line count carry on across the levels. When it answers false, the
 * items added so far stay in the list.
 */
#include "foundation/ini/kvIniParser2.h"

#include <array>

#include "foundation/strings/kvByteString.h"
#include "foundation/strings/kvUTF8.h"
#include "foundation/strings/kxStringUtils.h"

namespace {

constexpr uint8_t LF = 10;
constexpr uint8_t CR = 13;

enum : uint8_t { bcBlank = 1, bcBreak = 2, bcIdent = 4 };

constexpr std::array<uint8_t, 256> MakeByteClasses() {
  std::array<uint8_t, 256> t{};
  for (int c = 0; c <= 32; ++c) t[size_t(c)] = bcBlank;
  // LF and CR lie within 0..32 and were just marked as blanks, so they must be overwritten after
  // that loop. Thanks to this, skipping blanks stops at a line end.
  t[LF] = bcBreak;
  t[CR] = bcBreak;
  for (int c = '0'; c <= '9'; ++c) t[size_t(c)] = bcIdent;
  for (int c = 'A'; c <= 'Z'; ++c) t[size_t(c)] = bcIdent;
  for (int c = 'a'; c <= 'z'; ++c) t[size_t(c)] = bcIdent;
  t['_'] = bcIdent;
  return t;
}
constexpr std::array<uint8_t, 256> kByteClass = MakeByteClasses();

inline bool IsBlank(uint8_t c) { return kByteClass[c] == bcBlank; }
inline bool IsBreak(uint8_t c) { return kByteClass[c] == bcBreak; }
inline bool IsIdent(uint8_t c) { return kByteClass[c] == bcIdent; }

// Reads up to Count bytes into Buffer; answers how many arrived.
int32_t ReadInto(TStream* Stream, TByteDynArray& Buffer, int32_t Count) {
  Buffer.resize(size_t(Count));
  if (Count == 0) return 0;
  int32_t got = Stream->Read(TWriteBuffer(Buffer.data(), Buffer.size()), 0, Count);
  // A negative answer counts as nothing read, so callers only compare the count with what they
  // wanted.
  if (got < 0) got = 0;
  Buffer.resize(size_t(got));
  return got;
}

TByteString WideToUtf8String(const String& S) {
  TByteDynArray bytes;
  WideToUtf8Bytes(bytes, S, 1, int32_t(S.size()));
  return TByteString(std::move(bytes));
}

}  // namespace

int32_t ReadTextAsUtf8(TByteString& Bytes, TStream* Stream, uint32_t CodePage) {
  // 1.
  Bytes = TByteString();
  if (!Stream) return rtFailed;
  // 2. The size, checked before anything is read.
  int64_t size = Stream->GetSize();
  if (size < 0 || size >= kMaxIniTextSize) return rtFailed;
  const int32_t n = int32_t(size);
  // 3. The UTF-8 mark.
  int64_t start = Stream->GetPosition();
  TByteDynArray head;
  int32_t got = ReadInto(Stream, head, std::min(n, 3));
  if (got == 3 && head[0] == 0xEF && head[1] == 0xBB && head[2] == 0xBF) {
    TByteDynArray text;
    // The mark is already consumed, so reading goes on without a seek. A stream holding just the
    // mark gives empty text and rtUtf8.
    int32_t want = n - 3;
    int32_t arrived = ReadInto(Stream, text, want);
    Bytes = TByteString(std::move(text));
    return arrived == want ? rtUtf8 : rtFailed;
  }
  // 4. The UTF-16 little-endian mark (FE FF is not recognised).
  if (got >= 2 && head[0] == 0xFF && head[1] == 0xFE) {
    Stream->SetPosition(start + 2);
    // An odd last byte is dropped: n = 7 gives (7 - 2) / 2 = 2 units, and the seventh byte is not
    // read.
    int32_t units = (n - 2) / 2;
    TByteDynArray raw;
    if (ReadInto(Stream, raw, units * 2) != units * 2) return rtFailed;
    String wide(size_t(units), u'\0');
    for (int32_t i = 0; i < units; ++i) wide[size_t(i)] = WideChar(raw[size_t(2 * i)] | (raw[size_t(2 * i + 1)] << 8));
    Bytes = WideToUtf8String(wide);
    return rtUtf16;
  }
  // 5. Single-byte text in the code page; never guessed to be UTF-8.
  Stream->SetPosition(start);
  TByteDynArray raw;
  // An empty stream ends up here: 0 bytes wanted, 0 arrived, so the outcome is rtAnsi with empty
  // text and not a failure.
  int32_t arrived = ReadInto(Stream, raw, n);
  String wide;
  if (arrived > 0) AnsiBufferToWide(wide, raw.data(), arrived - 1, 0, arrived, CodePage);
  Bytes = WideToUtf8String(wide);
  return arrived == n ? rtAnsi : rtFailed;
}

bool ReadStreamText(TStream* Stream, bool FreeStream, TByteString& Bytes) {
  int32_t outcome = rtFailed;
  try {
    outcome = ReadTextAsUtf8(Bytes, Stream, 0);
  } catch (...) {
    // With FreeStream set the stream is freed on the error path too, so the caller must not use it
    // again whatever happens.
    if (FreeStream) Free(Stream);
    throw;
  }
  if (FreeStream) Free(Stream);
  // A short read can leave partial text in Bytes; clearing it means that false comes with no text.
  if (outcome == rtFailed) Bytes = TByteString();
  return outcome != rtFailed;
}

// ---- TIniParserParams -------------------------------------------------------------

void TIniParserParams::Init(const TByteString& Text) {
  Source = Text;
  Position = 0;
  Limit = int32_t(Text.Length());
  LineStart = 0;
  NameStart = NameLength = ValueStart = ValueLength = 0;
  // MaxLines is not touched here, so a limit set beforehand stays in force.
  Lines = 0;
  TooManyLines = false;
}

int32_t TIniParserParams::Next() {
  const uint8_t* s = Source.Data();
  // The end of the last non-blank byte of [From, To), at least From.
  auto trimEnd = [s](int32_t From, int32_t To) {
    while (To > From && IsBlank(s[To - 1])) --To;
    return To;
  };
  auto skipBlanks = [s, this](int32_t P) {
    while (P < Limit && IsBlank(s[P])) ++P;
    return P;
  };
  // The keyword at P: ASCII case ignored, no identifier byte after it and no
  // "=" after the blanks that follow. After answers the first non-blank.
  auto keyword = [&](int32_t P, std::string_view Word, int32_t& After) {
    int32_t len = int32_t(Word.size());
    if (P + len > Limit) return false;
    for (int32_t i = 0; i < len; ++i) {
      uint8_t c = s[P + i];
      // Only the text is folded, so Word has to be given in lower case. "Object A" matches, while
      // "objects" and "object = 5" do not; the latter becomes a key.
      if (c >= 'A' && c <= 'Z') c = uint8_t(c + 32);
      if (c != uint8_t(Word[size_t(i)])) return false;
    }
    if (P + len < Limit && IsIdent(s[P + len])) return false;
    int32_t k = skipBlanks(P + len);
    if (k < Limit && s[k] == '=') return false;
    After = k;
    return true;
  };

  // 1.
  LineStart = Position;
  // Cleared for each line, so a kind that sets no name or value answers empty ones instead of
  // those of the previous line.
  NameStart = NameLength = ValueLength = 0;
  int32_t p = skipBlanks(Position);
  ValueStart = p;
  // 2. Blanks up to the end of the text make one blank line.
  if (p >= Limit) {
    Position = Limit;
    return iniRaw;
  }
  int32_t eol = p;
  while (eol < Limit && !IsBreak(s[eol])) ++eol;
  auto setValue = [&](int32_t From, int32_t To) {
    ValueStart = From;
    ValueLength = trimEnd(From, To) - From;
  };

  // 3. By the first non-blank byte.
  int32_t kind = iniRaw;
  uint8_t c = s[p];
  int32_t after = 0;
  if (IsBreak(c)) {
    // A blank line.
  } else if (c == ';' || c == '=') {
    // Decided before the search for "=", so "; a=b" stays a raw line instead of a key named "; a".
    // A leading "=" has no name before it and stays raw too.
    setValue(p, eol);
  } else if (c == '[') {
    int32_t q = skipBlanks(p + 1);
    int32_t r = q;
    if (q < Limit && !IsBreak(s[q]))
      while (r < Limit && !IsBreak(s[r]) && s[r] != ']') ++r;
    if (r < Limit && s[r] == ']') {
      kind = iniSection;
      // For "[ Main ] x" the name starts at offset 2 with length 4; the text after the first "]"
      // is ignored. "[]" is a section with an empty name.
      NameStart = q;
      NameLength = trimEnd(q, r) - q;
    } else {
      // No "]" before the line end: a raw line like any other.
      setValue(p, eol);
    }
  } else if (keyword(p, "object", after)) {
    kind = iniObject;
    // The last colon separates name and value, so a name may hold colons: "object A:B: C" gives
    // "A:B" and "C". Without a colon the rest of the line is the name.
    int32_t lastColon = -1;
    for (int32_t i = after; i < eol; ++i)
      if (s[i] == ':') lastColon = i;
    NameStart = after;
    if (lastColon >= 0) {
      NameLength = trimEnd(after, lastColon) - after;
      setValue(skipBlanks(lastColon + 1), eol);
    } else {
      NameLength = trimEnd(after, eol) - after;
    }
  } else if (keyword(p, "end", after)) {
    // Text after the keyword is ignored, so "end x" closes an object as well.
    kind = iniEnd;
  } else {
    // The first "=" splits the line: "a = b = c" gives the name "a" and the value "b = c". The
    // byte at p is neither blank nor "=", so a key name has at least one byte.
    int32_t eq = p + 1;
    while (eq < eol && s[eq] != '=') ++eq;
    if (eq < eol) {
      kind = iniKey;
      NameStart = p;
      NameLength = trimEnd(p, eq) - p;
      setValue(skipBlanks(eq + 1), eol);
    } else {
      setValue(p, eol);
    }
  }

  // 4. One line end: CR LF, LF CR, CR or LF.
  Position = eol;
  if (eol < Limit) {
    uint8_t first = s[eol];
    ++Position;
    // Two different break bytes make one line end, two equal ones make two. In "a", CR, LF, CR,
    // LF, "b" the first call ends at offset 3, and the second finds a blank line and ends at 5.
    if (Position < Limit && IsBreak(s[Position]) && s[Position] != first) ++Position;
  }
  return kind;
}

TByteString TIniParserParams::GetName() const {
  return NameLength > 0 ? TByteString(Source.Bytes().subspan(size_t(NameStart), size_t(NameLength))) : TByteString();
}

TByteString TIniParserParams::GetValue() const {
  return ValueLength > 0 ? TByteString(Source.Bytes().subspan(size_t(ValueStart), size_t(ValueLength)))
                         : TByteString();
}

String TIniParserParams::GetSectionName() const {
  String result;
  if (NameLength > 0) Utf8BytesToWide(result, Source.Bytes(), NameStart, NameLength);
  return result;
}

bool TIniParserParams::NameIsUtf8() const {
  if (NameLength <= 0) return true;
  String probe;
  // The converted text is thrown away; only the success of the conversion counts.
  return Utf8BufferToWide(Source.Data(), Limit - 1, NameStart, NameLength, probe);
}

// ---- Items from lines ------------------------------------------------------------------

namespace {

// Root is passed on only at the top level. A null Root marks the inside of an object, where "end"
// or a section header returns to the level above.
bool LoadLines(TIniList* List, TIniParserParams& Parser, TIniFile* Root, int32_t Depth) {
  TIniList* current = List;
  while (Parser.Position < Parser.Limit) {
    // Checked only while text remains: with MaxLines = 2, a text of two lines loads and a third
    // line fails. A negative MaxLines means no limit. TooManyLines tells this failure from the
    // others.
    if (Parser.MaxLines >= 0 && Parser.Lines >= Parser.MaxLines) {
      Parser.TooManyLines = true;
      return false;
    }
    ++Parser.Lines;
    switch (Parser.Next()) {
      case iniRaw: {
        Ref<TIniItem> item = New<TIniItem>();
        item->Value = Parser.GetValue();
        current->Add(item.Get());
        break;
      }
      case iniKey: {
        // Named before it is added, which places it as renaming would.
        Ref<TIniItem> item = New<TIniItem>();
        item->Value = Parser.GetValue();
        item->Name = Parser.GetName();
        current->Add(item.Get());
        break;
      }
      case iniSection: {
        // Inside an object the header ends that object and is lost.
        if (!Root) return true;
        if (!Parser.NameIsUtf8()) return false;
        String name = Parser.GetSectionName();
        // A section that appears again is continued, not duplicated: its lines are added behind
        // those already there.
        if (TIniSection* found = FindChild<TIniSection>(List, name)) {
          current = found;
        } else {
          Ref<TIniSection> section = TIniSection::Create(false);
          section->Name = Parser.GetName();
          Root->Add(section.Get());
          current = section.Get();
        }
        break;
      }
      case iniObject: {
        // Bounds the recursion, so deeply nested text fails to load instead of exhausting the
        // stack.
        if (Depth >= kMaxIniNesting) return false;
        Ref<TIniObject> obj = New<TIniObject>();
        obj->Value = Parser.GetValue();
        obj->Name = Parser.GetName();
        current->Add(obj.Get());
        // Lines up to the matching "end" are consumed by this call. Text that runs out first
        // closes the object too and still counts as success.
        if (!LoadLines(obj.Get(), Parser, nullptr, Depth + 1)) return false;
        break;
      }
      case iniEnd: {
        if (!Root) return true;
        // A stray "end" outside any object stays as a raw line.
        Ref<TIniItem> item = New<TIniItem>();
        item->Value = TByteString(std::string_view("end"));
        current->Add(item.Get());
        break;
      }
    }
  }
  return true;
}

}  // namespace

bool LoadIniLines(TIniList* List, TIniParserParams& Parser, TIniFile* Root) {
  return LoadLines(List, Parser, Root, 0);
}
