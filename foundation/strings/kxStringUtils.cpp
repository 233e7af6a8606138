/*
 * Converts text between UTF-16 and code-page bytes, maps letter case and compares strings. The
 * string overloads clamp a range counted from 1 and pass the resulting offset from 0 to the two
 * buffer routines, which make the system calls. Every case function ends in ChangeCaseRange, which
 * reads the two ASCII tables, so InitStringUtils has to run first: until then the tables hold
 * zeros and ASCII text would come out as zero units. The comparisons work on raw units unless case
 * is ignored, when the folding module takes over.
 */
#include "foundation/strings/kxStringUtils.h"

#include <algorithm>

#include "foundation/runtime/kxExceptions.h"
#include "foundation/strings/kvCaseFolding.h"
#include "platform/kernel/text/osCaseMap.h"
#include "platform/kernel/text/osCodePage.h"

WideChar AsciiUpperCaseTable[128];
WideChar AsciiLowerCaseTable[128];

namespace {

// Single-byte texts as the byte pointer the conversions take.
const uint8_t* BytesOf(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

}  // namespace

// ---- Code-page conversion ------------------------------------------------

void AnsiBufferToWide(String& Result, const uint8_t* Buffer, int32_t High, int32_t Offset, int32_t Count,
                      uint32_t CodePage) {
  // A negative offset moves to 0 without shortening Count: Offset -2 with Count 5 reads bytes 0 to
  // 4. The end is worked out in 64 bits so that High + 1 cannot overflow, and High = -1 gives an
  // empty result.
  if (Offset < 0) Offset = 0;
  int64_t count = std::min<int64_t>(Count, int64_t(High) + 1 - Offset);
  if (count <= 0) {
    Result.clear();
    return;
  }
  const char* src = reinterpret_cast<const char*>(Buffer) + Offset;
  // At most 2047 bytes arrive here and buf has 2047 units, which is enough as long as no byte
  // gives more than one unit. The heap path below sizes its string by the same rule.
  if (count < kShortAnsiBytes) {
    WideChar buf[kShortAnsiBytes - 1];
    int n = os::MultiByteToWideChar(CodePage, 0, src, int(count), buf, kShortAnsiBytes - 1);
    Result.assign(buf, size_t(std::max(n, 0)));
    return;
  }
  String out(size_t(count), u'\0');
  int n = os::MultiByteToWideChar(CodePage, 0, src, int(count), out.data(), int(count));
  // The string was sized for the worst case, so it shrinks to the units really written. A failed
  // call answers 0 and leaves an empty string.
  out.resize(size_t(std::max(n, 0)));
  Result = std::move(out);
}

void WideToAnsiBuffer(TByteDynArray& Bytes, const WideChar* Text, int32_t Length, uint32_t CodePage) {
  if (Length <= 0) {
    Bytes.clear();
    return;
  }
  // Room for two bytes per unit plus two more. Length 2046 gives 4094 and uses the stack buffer;
  // 2047 gives 4096 and goes to the heap. The product is 64-bit because doubling a large Length
  // would overflow an int.
  const int64_t guess = 2 * (int64_t(Length) + 1);
  if (guess < kShortWideBytes) {
    char buf[kShortWideBytes];
    int n = os::WideCharToMultiByte(CodePage, 0, Text, Length, buf, kShortWideBytes, nullptr, nullptr);
    // A 0 here means the output did not fit or the call failed. For example, 2000 units of three
    // bytes each need 6000 bytes, more than buf holds, so control falls through to the sizing call
    // at the end.
    if (n > 0) {
      Bytes.assign(buf, buf + n);
      return;
    }
  } else if (guess <= INT32_MAX) {
    Bytes.resize(size_t(guess));
    int n = os::WideCharToMultiByte(CodePage, 0, Text, Length, reinterpret_cast<char*>(Bytes.data()), int(guess),
                                    nullptr, nullptr);
    if (n > 0) {
      Bytes.resize(size_t(n));
      return;
    }
  }
  // Nothing fitted: ask for the size and convert again.
  int need = os::WideCharToMultiByte(CodePage, 0, Text, Length, nullptr, 0, nullptr, nullptr);
  // When the sizing call fails too, need is 0 and Bytes is left empty.
  Bytes.assign(size_t(std::max(need, 0)), 0);
  if (need <= 0) return;
  int n = os::WideCharToMultiByte(CodePage, 0, Text, Length, reinterpret_cast<char*>(Bytes.data()), need, nullptr,
                                  nullptr);
  Bytes.resize(size_t(std::max(n, 0)));
}

void WideToAnsiBytes(TByteDynArray& Bytes, const String& S, int32_t Start, int32_t Count, uint32_t CodePage) {
  TClampedRange r = ClampRange(S.size(), Start, Count);
  if (r.Count == 0) {
    Bytes.clear();
    return;
  }
  WideToAnsiBuffer(Bytes, S.data() + r.Offset, int32_t(r.Count), CodePage);
}

void StringToAnsiZ(std::string& Result, const String& S) {
  // Counts are 32-bit, so the length is cut to INT32_MAX before the cast; a larger size would
  // otherwise turn into a wrong count.
  StringToAnsiZ(Result, S, 1, int32_t(std::min<size_t>(S.size(), INT32_MAX)));
}

void StringToAnsiZ(std::string& Result, const String& S, int32_t Start, int32_t Count) {
  TByteDynArray bytes;
  WideToAnsiBytes(bytes, S, Start, Count, os::CP_ACP);
  Result.assign(bytes.begin(), bytes.end());
}

void AnsiToString(String& Result, const std::string& S) {
  AnsiToString(Result, S, 1, int32_t(std::min<size_t>(S.size(), INT32_MAX)));
}

void AnsiToString(String& Result, const std::string& S, int32_t Start, int32_t Count) {
  TClampedRange r = ClampRange(S.size(), Start, Count);
  // For an empty S the last index becomes -1, which the buffer routine treats as nothing to
  // convert.
  AnsiBufferToWide(Result, BytesOf(S), int32_t(S.size()) - 1, int32_t(r.Offset), int32_t(r.Count), os::CP_ACP);
}

// ---- Case mapping ------------------------------------------------------------

void ChangeCaseRange(String& Result, const String& S, int32_t Start, int32_t Count, int32_t Mode) {
  KvAssert(Mode == cmUpperCase || Mode == cmLowerCase);
  const WideChar* table = Mode == cmUpperCase ? AsciiUpperCaseTable : AsciiLowerCaseTable;
  TClampedRange r = ClampRange(S.size(), Start, Count);
  String out;  // Result may be S itself
  out.reserve(r.Count);
  size_t i = r.Offset;
  const size_t end = r.Offset + r.Count;
  // The loop stops at the first unit outside the tables, so the index stays below 128. In "abéc"
  // it maps "ab" and leaves "éc" to the system, including the ASCII "c".
  for (; i < end && S[i] < 128; ++i) out.push_back(table[S[i]]);
  if (i < end) {
    // From the first unit of 128 or above the system maps the rest.
    String rest(S, i, end - i);
    // The mapping happens in place, so the length stays the same. Only the units reported as
    // processed are appended.
    os::DWORD done = Mode == cmUpperCase ? os::CharUpperBuff(rest.data(), os::DWORD(rest.size()))
                                         : os::CharLowerBuff(rest.data(), os::DWORD(rest.size()));
    out.append(rest, 0, std::min<size_t>(done, rest.size()));
  }
  Result = std::move(out);
}

void WideUpperCase(String& Result, const String& S) {
  ChangeCaseRange(Result, S, 1, int32_t(std::min<size_t>(S.size(), INT32_MAX)), cmUpperCase);
}

void WideUpperCaseLeft(String& Result, const String& S, int32_t Count) {
  // The result is just the first Count units in upper case, not S with its start changed: "abcd"
  // with Count 2 gives "AB".
  ChangeCaseRange(Result, S, 1, Count, cmUpperCase);
}

void WideUpperCaseCopy(String& Result, const String& S, int32_t Start, int32_t Count) {
  ChangeCaseRange(Result, S, Start, Count, cmUpperCase);
}

void WideLowerCase(String& Result, const String& S) {
  ChangeCaseRange(Result, S, 1, int32_t(std::min<size_t>(S.size(), INT32_MAX)), cmLowerCase);
}

void WideLowerCaseCopy(String& Result, const String& S, int32_t Start, int32_t Count) {
  ChangeCaseRange(Result, S, Start, Count, cmLowerCase);
}

String UpperCaseOf(const String& S) {
  String r;
  WideUpperCase(r, S);
  return r;
}

String LowerCaseOf(const String& S) {
  String r;
  WideLowerCase(r, S);
  return r;
}

// ---- Comparison ----------------------------------------------------------------

int32_t CompareUnits(const String& A, const String& B, int32_t StartA, int32_t StartB, int32_t Count) {
  TClampedRange ra = ClampRange(A.size(), StartA, Count);
  TClampedRange rb = ClampRange(B.size(), StartB, Count);
  // Only the length both ranges share is compared, so "abc" against "ab" gives 0 here; callers
  // that care about length must add that test, as CompareStrEx does.
  const size_t n = std::min(ra.Count, rb.Count);
  for (size_t i = 0; i < n; ++i) {
    int32_t d = int32_t(A[ra.Offset + i]) - int32_t(B[rb.Offset + i]);
    if (d != 0) return d;
  }
  return 0;
}

int32_t CompareStrEx(const String& A, const String& B, bool IgnoreCase) {
  const int32_t la = int32_t(std::min<size_t>(A.size(), INT32_MAX));
  const int32_t lb = int32_t(std::min<size_t>(B.size(), INT32_MAX));
  if (IgnoreCase) return CompareTextFolded(A, B, 1, 1, la, lb);
  int32_t c = CompareUnits(A, B, 1, 1, std::min(la, lb));
  // Equal units leave the lengths to decide: "ab" against "abcd" gives -2. Both lengths lie in
  // 0..INT32_MAX, so the subtraction cannot overflow.
  return c != 0 ? c : la - lb;
}

void InitStringUtils() {
  for (int i = 0; i < 128; ++i) {
    AsciiUpperCaseTable[i] = WideChar(i >= 'a' && i <= 'z' ? i - 32 : i);
    AsciiLowerCaseTable[i] = WideChar(i >= 'A' && i <= 'Z' ? i + 32 : i);
  }
}
