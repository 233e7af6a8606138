/*
 * Converts between UTF-16 strings and UTF-8 bytes. Encoding works unit by unit, so a surrogate
 * pair is written as two three-byte sequences; decoding takes these back as two units and also
 * accepts four-byte sequences. Decoding runs in two passes: ScanBytes checks the sequences and
 * counts the units, then DecodeBytes fills a string of exactly that size. The functions built on
 * DecodeStrict raise on bad input, whereas Utf8BufferToWide answers false.
 */
#include "foundation/strings/kvUTF8.h"

#include <algorithm>

#include "foundation/runtime/kxExceptions.h"

namespace {

constexpr uint32_t kMaxCodePoint = 0x10FFFF;

// Bytes the encoder writes for one UTF-16 unit.
inline int UnitLength(char16_t u) { return u < 0x80 ? 1 : u < 0x800 ? 2 : 3; }

// Writes one UTF-16 unit at out and answers the number of bytes.
inline int EncodeUnit(char16_t u, uint8_t* out) {
  // The caller must have room for UnitLength(u) bytes, as nothing is checked here. Example: 0x20AC
  // is written as E2 82 AC.
  if (u < 0x80) {
    out[0] = uint8_t(u);
    return 1;
  }
  if (u < 0x800) {
    out[0] = uint8_t(0xC0 | (u >> 6));
    out[1] = uint8_t(0x80 | (u & 0x3F));
    return 2;
  }
  out[0] = uint8_t(0xE0 | (u >> 12));
  out[1] = uint8_t(0x80 | ((u >> 6) & 0x3F));
  out[2] = uint8_t(0x80 | (u & 0x3F));
  return 3;
}

// Sequence length given by a lead byte, 0 for a byte that cannot lead.
inline int LeadLength(uint8_t b) {
  // Only the lead byte is examined. 0x80 to 0xBF are continuation bytes, and 0xF8 upwards is
  // refused, so no sequence is longer than four bytes.
  if (b < 0x80) return 1;
  if (b < 0xC0) return 0;
  if (b < 0xE0) return 2;
  if (b < 0xF0) return 3;
  if (b < 0xF8) return 4;
  return 0;
}

// The scan of Utf8Scan over p[pos..limit) in size_t positions.
int32_t ScanBytes(const uint8_t* p, size_t& pos, size_t& units, size_t limit) {
  // When a sequence fails, pos stays on its lead byte and units covers just the complete
  // characters before it.
  const size_t begin = pos;
  units = 0;
  bool multi = false;
  while (pos < limit) {
    uint8_t b = p[pos];
    if (b < 0x80) {
      ++pos;
      ++units;
      continue;
    }
    int len = LeadLength(b);
    if (len == 0) return utf8Malformed;
    // Tested before the continuation bytes, both to keep the loop below inside the limit and so
    // that a sequence cut by the limit is reported as truncated.
    if (limit - pos < size_t(len)) return utf8Truncated;
    for (int k = 1; k < len; ++k)
      if ((p[pos + k] & 0xC0) != 0x80) return utf8Malformed;
    pos += size_t(len);
    // Four bytes are counted as a surrogate pair by length alone; DecodeBytes finds out whether
    // the value really needs two units.
    units += len == 4 ? 2 : 1;
    multi = true;
  }
  if (pos == begin) return utf8Empty;
  return multi ? utf8WellFormed : utf8Ascii;
}

// Decodes n scanned bytes into exactly `units` UTF-16 units. Strict decoding
// raises on bad input; lenient decoding answers false instead.
bool DecodeBytes(const uint8_t* p, size_t n, size_t units, String& out, bool strict) {
  // Sized in advance, so the writes below go by index and each is first checked against units.
  out.assign(units, u'\0');
  size_t o = 0;
  size_t i = 0;
  while (i < n) {
    uint8_t b = p[i];
    uint32_t cp;
    int len = LeadLength(b);
    if (len == 0 || n - i < size_t(len)) {
      if (strict) KvAssertFail("Invalid UTF8 Char");
      return false;
    }
    // 1. A byte below 0x80 is one unit.
    // 2. A lead gives its payload bits; each continuation adds six.
    if (len == 1) {
      cp = b;
    } else {
      // The exclusive or removes the length marker of the lead. For E2 82 AC it leaves 2, and the
      // two continuations give 0x82 and then 0x20AC.
      cp = b ^ (len == 2 ? 0xC0u : len == 3 ? 0xE0u : 0xF0u);
      for (int k = 1; k < len; ++k) {
        uint8_t c = p[i + k];
        if ((c & 0xC0) != 0x80) {
          if (strict) KvAssertFail("Invalid UTF8 Char");
          return false;
        }
        cp = (cp << 6) | (c & 0x3F);
      }
    }
    i += size_t(len);
    // 3. Below 0x10000 one unit (surrogate values included), else a pair.
    if (cp < 0x10000) {
      if (strict) KvAssert(o < units);
      else if (o >= units) return false;
      out[o++] = char16_t(cp);
      continue;
    }
    // Checked here because CodePointToSurrogates would raise on such a value; strict decoding
    // leaves it to that assertion.
    if (!strict && cp > kMaxCodePoint) return false;
    WideChar hi, lo;
    CodePointToSurrogates(cp, hi, lo);
    if (strict) KvAssert(units - o >= 2);
    else if (units - o < 2) return false;
    out[o++] = hi;
    out[o++] = lo;
  }
  // False when fewer units were written than counted, as for a four-byte form of a value below
  // 0x10000, which fills one unit of its two.
  return o == units;
}

// Strict decoding of n bytes at p.
void DecodeStrict(String& Result, const uint8_t* p, size_t n) {
  Result.clear();
  size_t pos = 0, units = 0;
  switch (ScanBytes(p, pos, units, n)) {
    case utf8Empty:
      return;
    case utf8Ascii:
      // For pure ASCII each byte is its own UTF-16 unit, so widening the bytes is enough and the
      // second pass is skipped.
      Result.assign(p, p + n);
      return;
    case utf8WellFormed:
      DecodeBytes(p, n, units, Result, true);
      return;
    case utf8Malformed:
      KvAssertFail("Invalid UTF8 Char");
    default:
      KvAssertFail("Not Enought UTF8 Data");
  }
}

// A 0-based range (Offset, Count) clamped to data of the given length.
TClampedRange ClampFromZero(size_t length, int64_t offset, int64_t count) {
  // ClampRange counts from 1, hence the added one. A negative offset becomes 0 and the count is
  // not reduced for it.
  return ClampRange(length, std::max<int64_t>(offset, 0) + 1, count);
}

}  // namespace

bool CodePointToSurrogates(uint32_t CodePoint, WideChar& Hi, WideChar& Lo) {
  if (CodePoint < 0x10000) {
    // On this path Lo is not written, so callers may use it only after True.
    Hi = WideChar(CodePoint);
    return false;
  }
  uint32_t v = CodePoint - 0x10000;
  KvAssertMsg(v <= 0xFFFFF, "Invalud Unicode Range");
  // Example: 0x1F600 gives v = 0xF600, so Hi is 0xD800 + 0x3D = 0xD83D and Lo is 0xDC00 + 0x200 =
  // 0xDE00.
  Hi = WideChar(0xD800 | (v >> 10));
  Lo = WideChar(0xDC00 | (v & 0x3FF));
  return true;
}

int32_t Utf8LengthOfWide(const String& S, int32_t Start, int32_t Count) {
  TClampedRange r = ClampRange(S.size(), Start, Count);
  int64_t n = 0;
  for (size_t i = r.Offset; i < r.Offset + r.Count; ++i) n += UnitLength(S[i]);
  return int32_t(n);
}

void WideToUtf8(std::string& Result, const String& S) {
  WideToUtf8Range(Result, S, 1, int32_t(std::min<size_t>(S.size(), INT32_MAX)));
}

void WideToUtf8Range(std::string& Result, const String& S, int32_t Start, int32_t Count) {
  TClampedRange r = ClampRange(S.size(), Start, Count);
  // The exact size is needed because the loop below writes without a bound: UnitLength and
  // EncodeUnit must agree for every unit.
  Result.resize(size_t(Utf8LengthOfWide(S, Start, Count)));
  auto* out = reinterpret_cast<uint8_t*>(Result.data());
  for (size_t i = r.Offset; i < r.Offset + r.Count; ++i) out += EncodeUnit(S[i], out);
}

void WideToUtf8Bytes(TByteDynArray& Bytes, const String& S, int32_t Start, int32_t Count) {
  TClampedRange r = ClampRange(S.size(), Start, Count);
  Bytes.resize(size_t(Utf8LengthOfWide(S, Start, Count)));
  uint8_t* out = Bytes.data();
  for (size_t i = r.Offset; i < r.Offset + r.Count; ++i) out += EncodeUnit(S[i], out);
}

int32_t WideToUtf8Buffer(const String& S, int32_t Start, int32_t Count, uint8_t* Buffer, int32_t High,
                         int32_t& Pos, int32_t Limit) {
  // Unlike the range functions above, a Start below 1 is refused here, with Pos left as it was.
  if (Start < 1 || Pos < 0) return 0;
  const int64_t limit = std::min<int64_t>(Limit, int64_t(High) + 1);
  TClampedRange r = ClampRange(S.size(), Start, Count);
  int32_t done = 0;
  for (size_t i = r.Offset; i < r.Offset + r.Count; ++i) {
    int len = UnitLength(S[i]);
    // Stops before a unit that does not fit whole, so no sequence is cut. The caller continues
    // from Start plus the answer; a surrogate pair may be divided between two calls, since its
    // halves are encoded separately.
    if (int64_t(Pos) + len > limit) break;
    Pos += EncodeUnit(S[i], Buffer + Pos);
    ++done;
  }
  return done;
}

int32_t Utf8Scan(const uint8_t* Buffer, int32_t High, int32_t& Pos, int32_t& CharCount, int32_t Limit) {
  CharCount = 0;
  if (Pos < 0) Pos = 0;
  const int64_t limit = std::min<int64_t>(Limit, int64_t(High) + 1);
  // Also keeps the conversions to size_t below from seeing a negative limit.
  if (limit <= Pos) return utf8Empty;
  size_t pos = size_t(Pos), units = 0;
  int32_t answer = ScanBytes(Buffer, pos, units, size_t(limit));
  // After utf8Truncated, Pos marks the start of the incomplete sequence, from which a caller can
  // scan again once more bytes are there.
  Pos = int32_t(pos);
  CharCount = int32_t(units);
  return answer;
}

void Utf8ToWide(String& Result, const std::string& S) {
  DecodeStrict(Result, reinterpret_cast<const uint8_t*>(S.data()), S.size());
}

void Utf8ToWideRange(String& Result, const std::string& S, int32_t Start, int32_t Count) {
  // Start and Count are in bytes, not characters; a range that cuts a sequence makes the decoding
  // raise.
  TClampedRange r = ClampRange(S.size(), Start, Count);
  DecodeStrict(Result, reinterpret_cast<const uint8_t*>(S.data()) + r.Offset, r.Count);
}

void Utf8BytesToWide(String& Result, std::span<const uint8_t> Bytes, int32_t Offset, int32_t Count) {
  TClampedRange r = ClampFromZero(Bytes.size(), Offset, Count);
  DecodeStrict(Result, Bytes.data() + r.Offset, r.Count);
}

bool Utf8BufferToWide(const uint8_t* Buffer, int32_t High, int32_t Start, int32_t Count, String& Result) {
  Result.clear();
  // High is the last index, so -1 means an empty buffer, which answers true with an empty Result.
  TClampedRange r = ClampFromZero(size_t(std::max<int64_t>(int64_t(High) + 1, 0)), Start, Count);
  const uint8_t* p = Buffer + r.Offset;
  size_t pos = 0, units = 0;
  switch (ScanBytes(p, pos, units, r.Count)) {
    case utf8Empty:
      return true;
    case utf8Ascii:
      Result.assign(p, p + r.Count);
      return true;
    case utf8WellFormed:
      if (DecodeBytes(p, r.Count, units, Result, false)) return true;
      // DecodeBytes may have filled part of Result before failing; clearing it makes each false
      // answer come with an empty string.
      Result.clear();
      return false;
    default:
      return false;
  }
}
