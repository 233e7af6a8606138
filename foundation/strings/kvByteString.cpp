/*
 * Works on ranges of UTF-8 byte strings: copying, comparing, hashing, scanning and parsing
 * numbers, plus a builder that assembles such strings. Most range functions first pass their start
 * and count through ClampBytes, so a range outside the data shrinks or becomes empty instead of
 * failing. The integer parsers share ParseDecimal, which relies on ParseSignAndBlanks, and report
 * bad text by returning the caller's default. In the builder the typed inserts all end in
 * InsertSpace, which opens a gap they then fill, and GetResult hands the bytes over and empties
 * the builder.
 */
#include "foundation/strings/kvByteString.h"

#include <charconv>
#include <cstring>

#include "foundation/runtime/kxExceptions.h"
#include "foundation/runtime/kxTypes.h"
#include "foundation/strings/kvUTF8.h"

namespace {

// A 0-based range after clamping to data of the given length.
struct TByteRange {
  int32_t Start;
  int32_t Count;
  int32_t End() const { return Start + Count; }
};

// Computes in 64 bits so that no sum can overflow. For length 10, start 4 with count INT32_MAX
// gives 4 and 6, and start 12 gives 10 and 0. A negative start moves to 0 without shortening
// count: -3 with count 5 gives 0 and 5.
TByteRange ClampBytes(size_t length, int32_t start, int32_t count) {
  int64_t n = int64_t(length);
  int64_t s = std::clamp<int64_t>(start, 0, n);
  int64_t c = std::clamp<int64_t>(count, 0, n - s);
  return {int32_t(s), int32_t(c)};
}

bool IsDigit(uint8_t b) { return b >= '0' && b <= '9'; }

// Optional blanks and sign, then at least one decimal digit and nothing
// else; the magnitude must not pass Limit. False for anything else.
bool ParseDecimal(const TByteString& b, int32_t start, int32_t count, uint64_t limit, bool& negative,
                  uint64_t& magnitude) {
  negative = ParseSignAndBlanks(b, start, count);
  if (count <= 0) return false;
  uint64_t v = 0;
  for (int32_t i = start; i < start + count; ++i) {
    uint8_t c = b[size_t(i)];
    if (!IsDigit(c)) return false;
    uint64_t d = c - '0';
    // Tests before multiplying, so v never passes limit or wraps. With limit 2147483648 and v
    // 214748364, a next digit 8 passes, as (limit - 8) / 10 is 214748364, while 9 gives 214748363
    // and is refused.
    if (v > (limit - d) / 10) return false;
    v = v * 10 + d;
  }
  magnitude = v;
  return true;
}

// Trims a fixed-notation number: trailing "+", "-", "0", "E", "e" back to
// the "." and the "." itself when nothing is left after it; when an exponent
// letter would stay after the ".", the text is kept as formatted.
std::string_view TrimFloatText(std::string_view s) {
  size_t dot = s.find('.');
  // Without a "." the zeros at the end are part of the value: "100" must not become "1".
  if (dot == std::string_view::npos) return s;
  size_t end = s.size();
  while (end > dot + 1 && std::string_view("+-0Ee").find(s[end - 1]) != std::string_view::npos) --end;
  if (end == s.size()) return s;
  if (end == dot + 1) return s.substr(0, dot);
  // "1.50E+10" would be cut to "1.50E+1", another number, so it stays whole; "1.5E+00" loses its
  // entire exponent and becomes "1.5".
  if (s.substr(dot, end - dot).find_first_of("Ee") != std::string_view::npos) return s;
  return s.substr(0, end);
}

}  // namespace

int32_t ByteStrClampCount(const TByteString& B, int32_t Start, int32_t Count) {
  return ClampBytes(B.Length(), Start, Count).Count;
}

void ByteStrCopy(const TByteString& B, TByteString& Dest, int32_t Start, int32_t Count, bool ForceCopy) {
  TByteRange r = ClampBytes(B.Length(), Start, Count);
  if (r.Count == 0) {
    Dest = TByteString();
  } else if (!ForceCopy && r.Count == ByteStrLength(B)) {
    Dest = B;
  } else {
    Dest = TByteString(B.Bytes().subspan(size_t(r.Start), size_t(r.Count)));
  }
}

int32_t ByteStrCopyTo(const TByteString& B, int32_t Start, int32_t Count, std::span<uint8_t> Buffer,
                      int32_t Offset) {
  TByteRange r = ClampBytes(B.Length(), Start, Count);
  size_t offset = size_t(std::clamp<int64_t>(Offset, 0, int64_t(Buffer.size())));
  // Limited by the range and by the room after offset: 10 bytes into a buffer of 8 at offset 5
  // copies 3. The result tells the caller how many went over.
  size_t n = std::min(size_t(r.Count), Buffer.size() - offset);
  if (n) std::memcpy(Buffer.data() + offset, B.Data() + r.Start, n);
  return int32_t(n);
}

void ByteStrFromArray(TByteString& Dest, TByteDynArray&& Bytes) { Dest = TByteString(std::move(Bytes)); }

void WideToByteString(TByteString& Result, const String& S, int32_t Start, int32_t Count) {
  TByteDynArray bytes;
  WideToUtf8Bytes(bytes, S, Start, Count);
  Result = TByteString(std::move(bytes));
}

void ByteStrToWide(String& Result, const TByteString& B, int32_t Start, int32_t Count) {
  TByteRange r = ClampBytes(B.Length(), Start, Count);
  Utf8BytesToWide(Result, B.Bytes(), r.Start, r.Count);
}

void GUIDToByteString(TByteString& Result, const TGUID& Guid) {
  char text[GUIDTextLength];
  GUIDToAscii(Guid, text);
  Result = TByteString(std::string_view(text, sizeof text));
}

bool ByteStrEqualsRange(const TByteString& A, const TByteString& B, int32_t Start, int32_t Count) {
  // The same non-null identity means the same bytes, so the range equals A just when it covers all
  // of it, and no byte is compared.
  if (A.Identity() && A.Identity() == B.Identity()) return Start <= 0 && Count >= ByteStrLength(A);
  return ByteStrEqualsBuffer(A, B.Bytes(), Start, Count);
}

bool ByteStrEqualsBuffer(const TByteString& A, TBytes Buffer, int32_t Start, int32_t Count) {
  TByteRange r = ClampBytes(Buffer.size(), Start, Count);
  return A.View() == std::string_view(reinterpret_cast<const char*>(Buffer.data()) + r.Start, size_t(r.Count));
}

int32_t ByteStrCompareTextRange(const TByteString& A, const TByteString& B, int32_t Start, int32_t Count) {
  TByteRange r = ClampBytes(B.Length(), Start, Count);
  // The UTF-8 helpers take a start and an exclusive end, not a count, hence r.End() here and in
  // the functions below.
  return CompareUtf8Text(A.Bytes(), B.Bytes(), 0, ByteStrLength(A), r.Start, r.End());
}

int32_t ByteStrCompareWide(const TByteString& B, const String& W, int32_t Start, int32_t Count) {
  return CompareUtf8Wide(B.Bytes(), 0, ByteStrLength(B), W, Start, Count);
}

int32_t ByteStrCompareWideText(const TByteString& B, const String& W, int32_t Start, int32_t Count) {
  return CompareUtf8WideText(B.Bytes(), 0, ByteStrLength(B), W, Start, Count);
}

int32_t ByteStrCompareWideRange(const TByteString& B, int32_t BStart, int32_t BCount, const String& W,
                                int32_t WStart, int32_t WCount) {
  TByteRange r = ClampBytes(B.Length(), BStart, BCount);
  return CompareUtf8Wide(B.Bytes(), r.Start, r.End(), W, WStart, WCount);
}

int32_t ByteStrCompareWideTextRange(const TByteString& B, int32_t BStart, int32_t BCount, const String& W,
                                    int32_t WStart, int32_t WCount) {
  TByteRange r = ClampBytes(B.Length(), BStart, BCount);
  return CompareUtf8WideText(B.Bytes(), r.Start, r.End(), W, WStart, WCount);
}

uint32_t ByteStrHash(const TByteString& B, int32_t Start, int32_t Count) {
  TByteRange r = ClampBytes(B.Length(), Start, Count);
  return HashUtf8(B.Bytes(), r.Start, r.End());
}

uint32_t ByteStrHashText(const TByteString& B, int32_t Start, int32_t Count) {
  TByteRange r = ClampBytes(B.Length(), Start, Count);
  return HashUtf8Text(B.Bytes(), r.Start, r.End());
}

int32_t ByteStrSkipUntilSet(const TByteString& B, int32_t Start, const TByteSet& Set) {
  int32_t n = ByteStrLength(B);
  int32_t i = std::max(Start, 0);
  while (i < n && !Set.test(B[size_t(i)])) ++i;
  // A Start beyond the data never enters the loop and is brought back to n, so the result is a
  // valid end position, and n means that no byte of the set was found.
  return std::min(i, n);
}

int32_t ByteStrSkipSet(const TByteString& B, int32_t Start, const TByteSet& Set) {
  int32_t n = ByteStrLength(B);
  int32_t i = std::max(Start, 0);
  while (i < n && Set.test(B[size_t(i)])) ++i;
  return std::min(i, n);
}

// Start and Count are changed in place to cover what follows the sign. At most one sign is taken:
// "+-5" leaves "-5", which ParseDecimal then refuses at the "-". A lone sign leaves Count 0, which
// the number parsers treat as bad text.
bool ParseSignAndBlanks(const TByteString& B, int32_t& Start, int32_t& Count) {
  TByteRange r = ClampBytes(B.Length(), Start, Count);
  int32_t i = r.Start, end = r.End();
  while (i < end && (B[size_t(i)] == 32 || B[size_t(i)] == 8)) ++i;
  bool negative = false;
  if (i < end && (B[size_t(i)] == '-' || B[size_t(i)] == '+')) {
    negative = B[size_t(i)] == '-';
    ++i;
  }
  Start = i;
  Count = end - i;
  return negative;
}

int32_t ByteStrToIntDef(const TByteString& B, int32_t Default, int32_t Start, int32_t Count) {
  bool negative;
  uint64_t v;
  // The limit is one above INT32_MAX so that "-2147483648" parses; the same magnitude without the
  // minus is caught below and gives Default.
  if (!ParseDecimal(B, Start, Count, uint64_t(INT32_MAX) + 1, negative, v)) return Default;
  if (negative) return int32_t(-int64_t(v));
  return v > uint64_t(INT32_MAX) ? Default : int32_t(v);
}

int32_t ByteStrToInt(const TByteString& B, int32_t Start, int32_t Count) { return ByteStrToIntDef(B, 0, Start, Count); }

int64_t ByteStrToInt64Def(const TByteString& B, int64_t Default, int32_t Start, int32_t Count) {
  bool negative;
  uint64_t v;
  // With INT64_MAX as the limit for both signs, v fits int64_t and the negation cannot overflow.
  if (!ParseDecimal(B, Start, Count, uint64_t(INT64_MAX), negative, v)) return Default;
  return negative ? -int64_t(v) : int64_t(v);
}

// Collects the digits as one whole number and keeps the decimal point as a power of ten. For
// "12.5e3" m becomes 125 and e is -1 for the one digit after the point; the exponent makes e 2,
// and 125 * 100 gives 12500.
double ByteStrToFloatDef(const TByteString& B, double Default, int32_t Start, int32_t Count) {
  // 1. Blanks and sign.
  bool negative = ParseSignAndBlanks(B, Start, Count);
  if (Count <= 0) return Default;
  int32_t end = Start + Count;
  // 2. Mantissa digits with at most one ".".
  double m = 0.0;
  int32_t dotAt = -1;
  int32_t i = Start;
  for (; i < end; ++i) {
    uint8_t c = B[size_t(i)];
    if (c == '.') {
      if (dotAt >= 0) return Default;
      dotAt = i;
    } else if (IsDigit(c)) {
      m = m * 10 + (c - '0');
    } else {
      break;
    }
  }
  // 3. Digits after the "." scale down.
  int64_t e = dotAt >= 0 ? -int64_t(i - dotAt - 1) : 0;
  // 4. An exponent, or a stray byte.
  if (i < end) {
    uint8_t c = B[size_t(i)];
    // An exponent letter as the last byte has no digits after it and is refused, like any other
    // stray byte.
    if (i == end - 1 || (c != 'E' && c != 'e')) return Default;
    // INT32_MAX stands for a failed parse, so an exponent of exactly 2147483647 is refused too.
    int32_t x = ByteStrToIntDef(B, INT32_MAX, i + 1, end - i - 1);
    if (x == INT32_MAX) return Default;
    e += x;
  }
  // 5. Scale and sign. Exponents beyond 32 bits underflow or overflow alike.
  double v = e != 0 ? PowerInt(10.0, int32_t(std::clamp<int64_t>(e, INT32_MIN, INT32_MAX))) * m : m;
  return negative ? -v : v;
}

// Takes no sign, blanks or prefix; "1F" gives 1 * 16 + 15 = 31. An empty range gives 0, not
// Default. The sum is unsigned, so "FFFFFFFF" gives -1, and beyond eight digits the leading ones
// drop out of the 32 bits.
int32_t ByteStrHexToIntDef(const TByteString& B, int32_t Default, int32_t Start, int32_t Count) {
  TByteRange r = ClampBytes(B.Length(), Start, Count);
  uint32_t v = 0;
  for (int32_t i = r.Start; i < r.End(); ++i) {
    uint8_t c = B[size_t(i)];
    uint32_t d;
    if (IsDigit(c))
      d = c - '0';
    else if (c >= 'A' && c <= 'F')
      d = c - 'A' + 10;
    else if (c >= 'a' && c <= 'f')
      d = c - 'a' + 10;
    else
      return Default;
    v = v * 16 + d;
  }
  return int32_t(v);
}

// Just the single byte "1" is true; "true", "01" and an empty range are false.
bool ByteStrToBool(const TByteString& B, int32_t Start, int32_t Count) {
  TByteRange r = ClampBytes(B.Length(), Start, Count);
  return r.Count == 1 && B[size_t(r.Start)] == '1';
}

// Raises by repeated squaring: an even n squares X and halves n, an odd n multiplies X into r. For
// 10 to the 5th, r takes 10, X grows to 100 and then 10000, and r ends at 100000. A negative N
// takes the reciprocal at the end.
double PowerInt(double X, int32_t N) {
  if (N == 0) return 1.0;
  // |N| as unsigned, so that -2147483648 has a magnitude.
  uint32_t n = N < 0 ? 0u - uint32_t(N) : uint32_t(N);
  double r = 1.0;
  while (n != 0) {
    while ((n & 1) == 0) {
      X *= X;
      n >>= 1;
    }
    r *= X;
    --n;
  }
  return N < 0 ? 1.0 / r : r;
}

// --- TByteStringBuilder ---

namespace {
constexpr size_t kBuilderMinCapacity = 16;
}

// Opens a gap of N bytes at Pos, moves the tail up and returns where the gap starts. A Fill
// outside 0 to 255, such as the -1 of the inserts below, leaves the gap's content unspecified, so
// the caller must overwrite all N bytes.
int32_t TByteStringBuilder::InsertSpace(int32_t Pos, int32_t N, int32_t Fill) {
  // 1. Empty builder: a new buffer.
  if (FData.empty()) {
    if (N < 1) {
      FCount = 0;
      return 0;
    }
    FData.assign(std::max(kBuilderMinCapacity, size_t(N)), 0);
    FCount = N;
    if (Fill >= 1 && Fill <= 255) std::memset(FData.data(), Fill, size_t(N));
    return 0;
  }
  // 2. Pos past the end, or negative, means the end.
  uint32_t pos = std::min(uint32_t(Pos), uint32_t(FCount));
  if (N < 1) return int32_t(pos);
  int64_t count = int64_t(FCount) + N;
  KvAssertMsg(count <= INT32_MAX, "TByteStringBuilder: too large");
  // Doubling keeps repeated small inserts cheap: a 17th byte takes a buffer of 16 to 32. FData is
  // not empty here, so capacity starts above 0 and the loop ends.
  if (size_t(count) > FData.size()) {
    size_t capacity = FData.size();
    while (capacity < size_t(count)) capacity *= 2;
    FData.resize(capacity);
  }
  // Source and target overlap when the tail is longer than N, so this has to be memmove. Inserting
  // 2 bytes at 1 in "abcd" moves "bcd" to 3.
  std::memmove(FData.data() + pos + N, FData.data() + pos, size_t(FCount) - pos);
  bool atEnd = pos == uint32_t(FCount);
  FCount = int32_t(count);
  // At the end a Fill of 0 needs no work, as the spare bytes there are still zero from allocation.
  // In the middle the gap holds old text and zeros must be written.
  if (Fill >= (atEnd ? 1 : 0) && Fill <= 255) std::memset(FData.data() + pos, Fill, size_t(N));
  return int32_t(pos);
}

// Buffer must not point into this builder, since InsertSpace may shift or reallocate FData before
// the bytes are copied.
int32_t TByteStringBuilder::InsertBuffer(int32_t Pos, TBytes Buffer, int32_t Offset, int32_t Count) {
  TByteRange r = ClampBytes(Buffer.size(), Offset, Count);
  int32_t at = InsertSpace(Pos, r.Count, -1);
  if (r.Count) std::memcpy(FData.data() + at, Buffer.data() + r.Start, size_t(r.Count));
  return at;
}

int32_t TByteStringBuilder::InsertBytes(int32_t Pos, const TByteString& B, int32_t Start, int32_t Count) {
  return InsertBuffer(Pos, B.Bytes(), Start, Count);
}

int32_t TByteStringBuilder::InsertAscii(int32_t Pos, std::string_view Text) {
  return InsertBuffer(Pos, TBytes(reinterpret_cast<const uint8_t*>(Text.data()), Text.size()), 0,
                      int32_t(Text.size()));
}

int32_t TByteStringBuilder::InsertWide(int32_t Pos, const String& S, int32_t Start, int32_t Count) {
  TClampedRange r = ClampRange(S.size(), Start, Count);
  if (r.Count == 0) return InsertSpace(Pos, 0, -1);
  // ClampRange answers an offset from 0, while the UTF-8 helpers count characters of a wide string
  // from 1.
  int32_t start = int32_t(r.Offset) + 1, count = int32_t(r.Count);
  // The encoded length is measured first, so that the gap fits exactly and the text is encoded
  // straight into it; the assertion below checks that both passes agree.
  int32_t n = Utf8LengthOfWide(S, start, count);
  int32_t at = InsertSpace(Pos, n, -1);
  int32_t p = at;
  int32_t units = WideToUtf8Buffer(S, start, count, FData.data(), int32_t(FData.size()) - 1, p, at + n);
  KvAssertMsg(units == count && p == at + n, "TByteStringBuilder.InsertWide: length mismatch");
  return at;
}

int32_t TByteStringBuilder::InsertInt(int32_t Pos, int32_t V) { return InsertInt64(Pos, V); }

int32_t TByteStringBuilder::InsertInt64(int32_t Pos, int64_t V) {
  // The longest value, -9223372036854775808, has 20 characters, so to_chars cannot run out of room
  // and its error code is not looked at.
  char text[24];
  auto r = std::to_chars(text, text + sizeof text, V);
  return InsertAscii(Pos, std::string_view(text, size_t(r.ptr - text)));
}

int32_t TByteStringBuilder::InsertFloat(int32_t Pos, double V, int32_t Digits) {
  std::string text = FloatToFixedAscii(V, Digits);
  std::string_view s(text);
  // Leading bytes up to 32 go (the fixed form writes none).
  while (!s.empty() && uint8_t(s.front()) <= 32) s.remove_prefix(1);
  // Zeros that carry no value are dropped: "12.500" goes in as "12.5" and "3.000" as "3".
  return InsertAscii(Pos, TrimFloatText(s));
}

int32_t TByteStringBuilder::InsertGUID(int32_t Pos, const TGUID& Guid) {
  char text[GUIDTextLength];
  GUIDToAscii(Guid, text);
  return InsertAscii(Pos, std::string_view(text, sizeof text));
}

void TByteStringBuilder::GetResult(TByteString& Dest) {
  if (FData.empty()) {
    Dest = TByteString();
    return;
  }
  // Cuts off the spare capacity, which would otherwise become part of the string.
  FData.resize(size_t(FCount));
  Dest = TByteString(std::move(FData));
  // A moved-from array need not be empty, yet InsertSpace recognises a fresh builder by an empty
  // FData. The swap ensures that, so the builder can be used again.
  TByteDynArray().swap(FData);
  FCount = 0;
}
