#include "foundation/strings/kvByteStringUtils.h"

#include <algorithm>
#include <bit>
#include <charconv>

#include "foundation/runtime/kxExceptions.h"
#include "foundation/strings/kvCaseFolding.h"

namespace {

constexpr int32_t kMaxCodePoint = 0x10FFFF;

bool IsContinuation(uint8_t b) { return (b & 0xC0) == 0x80; }
bool IsLineEnd(uint8_t b) { return b == '\r' || b == '\n'; }

// The simple case folding of a code point in 0..0x10FFFF.
int32_t Fold(int32_t cp) { return int32_t(FoldCodePoint(CaseFoldPages[cp >> 8], uint32_t(cp))); }

// Case-insensitive form of a value read from either side: ASCII letters
// directly, other valid code points through the folding table.
int32_t FoldValue(int32_t cp) {
  if (cp < 0x80) return (cp >= 'A' && cp <= 'Z') ? cp + 32 : cp;
  return cp <= kMaxCodePoint ? Fold(cp) : cp;
}

// One sequence from its lead byte at Pos (Pos moved past the lead):
// the value, or -1 with Pos as the decoder's steps leave it.
int32_t DecodeSequence(TBytes buf, uint8_t lead, int32_t& pos) {
  int extra;
  uint32_t value;
  if (lead < 0xE0) {
    extra = 1; value = lead & 0x1F;
  } else if (lead < 0xF0) {
    extra = 2; value = lead & 0x0F;
  } else if (lead < 0xF8) {
    extra = 3; value = lead & 0x07;
  } else if (lead < 0xFC) {
    extra = 4; value = lead & 0x03;
  } else {
    extra = 5; value = lead & 0x01;
  }
  // 5. A sequence running past the buffer: Pos goes to where it would end.
  int64_t end = int64_t(pos) + extra;
  if (end > int64_t(buf.size())) {
    pos = int32_t(std::min<int64_t>(end, INT32_MAX));
    return -1;
  }
  // 6. Continuation bytes add six bits each.
  for (int i = 0; i < extra; ++i) {
    uint8_t b = buf[size_t(pos)];
    if (!IsContinuation(b)) return -1;
    value = value << 6 | (b & 0x3F);
    ++pos;
  }
  return int32_t(value);
}

// Joins a high surrogate with a low one written as a following three-or-more
// byte sequence; otherwise answers the high surrogate with Pos unchanged.
int32_t JoinLowSurrogate(TBytes buf, int32_t high, int32_t& pos) {
  if (size_t(pos) >= buf.size() || buf[size_t(pos)] < 0xE0 || buf[size_t(pos)] >= 0xFE) return high;
  int32_t p = pos + 1;
  int32_t low = DecodeSequence(buf, buf[size_t(pos)], p);
  if (low < 0xDC00 || low > 0xDFFF) return high;
  pos = p;
  return 0x10000 + (high & 0x3FF) * 0x400 + (low - 0xDC00);
}

// Reads one value of a UTF-8 range for the comparisons: bytes below 0x80 as
// they are; otherwise a code point, -1 when its sequence passes End or it is
// above 0x10FFFF.
int32_t ReadUtf8Side(TBytes buf, int32_t& pos, int32_t end) {
  uint8_t b = buf[size_t(pos)];
  if (b < 0x80) {
    ++pos;
    return b;
  }
  int32_t cp = Utf8DecodeChar(buf, pos);
  if (pos > end || cp > kMaxCodePoint) return -1;
  return cp;
}

// Reads one value of a UTF-16 range: a unit, or a surrogate pair inside the
// range joined to its code point.
int32_t ReadWideSide(const String& w, size_t& pos, size_t end) {
  int32_t u = w[pos++];
  if (u >= 0xD800 && u <= 0xDBFF && pos < end && w[pos] >= 0xDC00 && w[pos] <= 0xDFFF)
    return 0x10000 + (u & 0x3FF) * 0x400 + (w[pos++] & 0x3FF);
  return u;
}

// [start, end) of a buffer with the start below 0 counted as 0 and the end
// cut to the data.
void ClampEnds(size_t size, int32_t& start, int32_t& end) {
  if (start < 0) start = 0;
  end = int32_t(std::min<int64_t>(end, int64_t(size)));
}

// Both sides ended: 0; else 1 when the first side still has data, -1 when
// only the second has.
int32_t EndOrder(bool aLeft, bool bLeft) { return aLeft ? 1 : bLeft ? -1 : 0; }

int32_t CompareUtf8WideImpl(TBytes b, int32_t bStart, int32_t bEnd, const String& w, int32_t wStart,
                            int32_t wCount, bool text) {
  ClampEnds(b.size(), bStart, bEnd);
  TClampedRange wr = ClampRange(w.size(), wStart, wCount);
  size_t wp = wr.Offset, wEnd = wr.Offset + wr.Count;
  int32_t bp = bStart;
  while (bp < bEnd && wp < wEnd) {
    int32_t x = ReadUtf8Side(b, bp, bEnd);
    int32_t y = ReadWideSide(w, wp, wEnd);
    if (text) {
      x = FoldValue(x);
      y = FoldValue(y);
    }
    if (x != y) return x - y;
  }
  return EndOrder(bp < bEnd, wp < wEnd);
}

uint32_t HashUtf8Impl(TBytes buf, int32_t start, int32_t end, bool text) {
  ClampEnds(buf.size(), start, end);
  if (start >= end) return 0;
  TBytes range = buf.first(size_t(end));
  uint32_t h = 0;
  int32_t pos = start;
  while (pos < end) {
    int32_t cp = Utf8DecodeChar(range, pos);
    if (text && cp >= 0) cp = FoldValue(cp);
    h = HashCodePoint(h, cp);
  }
  return h;
}

}  // namespace

int32_t Utf8DecodeChar(TBytes Buffer, int32_t& Pos) {
  // 1. Nothing left.
  if (Pos < 0 || size_t(Pos) >= Buffer.size()) return -1;
  // 2. ASCII.
  uint8_t b = Buffer[size_t(Pos++)];
  if (b < 0x80) return b;
  // 3. A continuation byte (or FE, FF) where a lead is expected: skip the
  // continuation bytes that follow.
  if (b < 0xC0 || b >= 0xFE) {
    while (size_t(Pos) < Buffer.size() && IsContinuation(Buffer[size_t(Pos)])) ++Pos;
    return -1;
  }
  // 4.-6. The sequence of the lead byte.
  int32_t cp = DecodeSequence(Buffer, b, Pos);
  // 7.-8. A high surrogate takes a following low surrogate with it.
  if (cp >= 0xD800 && cp <= 0xDBFF) return JoinLowSurrogate(Buffer, cp, Pos);
  return cp;
}

int32_t CompareUtf8Text(TBytes A, TBytes B, int32_t AStart, int32_t AEnd, int32_t BStart, int32_t BEnd) {
  ClampEnds(A.size(), AStart, AEnd);
  ClampEnds(B.size(), BStart, BEnd);
  int32_t ap = AStart, bp = BStart;
  while (ap < AEnd && bp < BEnd) {
    int32_t x = FoldValue(ReadUtf8Side(A, ap, AEnd));
    int32_t y = FoldValue(ReadUtf8Side(B, bp, BEnd));
    if (x != y) return x - y;
  }
  return EndOrder(ap < AEnd, bp < BEnd);
}

int32_t CompareUtf8Wide(TBytes B, int32_t BStart, int32_t BEnd, const String& W, int32_t WStart,
                        int32_t WCount) {
  return CompareUtf8WideImpl(B, BStart, BEnd, W, WStart, WCount, false);
}

int32_t CompareUtf8WideText(TBytes B, int32_t BStart, int32_t BEnd, const String& W, int32_t WStart,
                            int32_t WCount) {
  return CompareUtf8WideImpl(B, BStart, BEnd, W, WStart, WCount, true);
}

uint32_t HashByte(uint32_t H, uint8_t B) {
  H += B;
  return H - std::rotl(H, 13);
}

uint32_t HashBytes(uint32_t Hash, TBytes Buffer, int32_t Start, int32_t Count) {
  if (Start < 0) Start = 0;
  int64_t end = std::min<int64_t>(int64_t(Start) + std::max<int32_t>(Count, 0), int64_t(Buffer.size()));
  for (int64_t i = Start; i < end; ++i) Hash = HashByte(Hash, Buffer[size_t(i)]);
  return Hash;
}

uint32_t HashCodePoint(uint32_t H, int32_t CodePoint) {
  if (CodePoint < 0 || CodePoint > kMaxCodePoint) return H;
  uint32_t c = uint32_t(CodePoint);
  auto three = [&H](uint32_t u) {
    H = HashByte(H, uint8_t(0xE0 | u >> 12));
    H = HashByte(H, uint8_t(0x80 | (u >> 6 & 0x3F)));
    H = HashByte(H, uint8_t(0x80 | (u & 0x3F)));
  };
  if (c < 0x80) return HashByte(H, uint8_t(c));
  if (c < 0x800) {
    H = HashByte(H, uint8_t(0xC0 | c >> 6));
    return HashByte(H, uint8_t(0x80 | (c & 0x3F)));
  }
  if (c < 0x10000) {
    three(c);
    return H;
  }
  uint32_t v = c - 0x10000;
  three(0xD800 | v >> 10);
  three(0xDC00 | (v & 0x3FF));
  return H;
}

uint32_t HashUtf8(TBytes Buffer, int32_t Start, int32_t End) { return HashUtf8Impl(Buffer, Start, End, false); }

uint32_t HashUtf8Text(TBytes Buffer, int32_t Start, int32_t End) {
  return HashUtf8Impl(Buffer, Start, End, true);
}

uint32_t HashWideText(const String& S, int32_t Start, int32_t Count) {
  TClampedRange r = ClampRange(S.size(), Start, Count);
  size_t pos = r.Offset, end = r.Offset + r.Count;
  uint32_t h = 0;
  while (pos < end) h = HashCodePoint(h, FoldValue(ReadWideSide(S, pos, end)));
  return h;
}

bool ByteStrLineLength(const TByteString& B, int32_t Pos, int32_t& Len) {
  int32_t n = int32_t(B.Length());
  if (Pos < 0 || Pos >= n) {
    Len = 0;
    return false;
  }
  int32_t e = Pos;
  while (e < n && !IsLineEnd(B[size_t(e)])) ++e;
  Len = e - Pos;
  return true;
}

bool ByteStrNextLine(const TByteString& B, int32_t& Pos, int32_t& Len) {
  int32_t n = int32_t(B.Length());
  int64_t e = int64_t(Pos) + Len;
  KvAssertMsg(Pos >= 0 && Len >= 0 && e <= n && (e == n || IsLineEnd(B[size_t(e)])),
              "ByteStrNextLine: not at a line end");
  if (e == n) {
    Pos = n;
    Len = 0;
    return false;
  }
  // One line end: CR LF and LF CR are one, two equal bytes are two.
  uint8_t first = B[size_t(e++)];
  if (e < n && IsLineEnd(B[size_t(e)]) && B[size_t(e)] != first) ++e;
  Pos = int32_t(e);
  ByteStrLineLength(B, Pos, Len);
  return true;
}

int32_t IntToAsciiBuffer(int32_t Value, std::span<uint8_t> Buffer, int32_t Pos, int32_t Max) {
  char text[16];
  auto r = std::to_chars(text, text + sizeof text, Value);
  int32_t len = int32_t(r.ptr - text);
  KvAssertMsg(len - (Value < 0 ? 1 : 0) <= 10, "IntToAsciiBuffer: more than ten digits");
  int64_t limit = std::min<int64_t>(Max, int64_t(Buffer.size()));
  if (Pos < 0 || int64_t(Pos) + len > limit) return -len;
  std::copy(text, text + len, Buffer.begin() + Pos);
  return len;
}
