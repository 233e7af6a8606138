/*
 * Finds how many UTF-16 units form one visible character, using a table that InitUnicodeCharInfo
 * fills; before that call no unit counts as a mark.
 */
#include "graphics/text/kvUnicodeCharInfo.h"

#include <algorithm>
#include <vector>

const TWideCharInfo* UnicodeCharTable = nullptr;

namespace {

struct TMarkRun {
  uint16_t First;
  uint16_t Count;
};

constexpr TMarkRun kMarkRuns[] = {
#include "graphics/text/kvUnicodeMarksData.inc"
};

bool IsMark(const WideChar* S, int32_t Pos) {
  return UnicodeCharTable && UnicodeCharTable[uint16_t(S[Pos - 1])].Class == kCombiningMarkClass;
}

}  // namespace

int32_t GraphemeLength(const WideChar* S, int32_t Pos, int32_t Len) {
  // 1. Nothing, or the last unit.
  int32_t n = std::min(Len, 1);
  // Pos counts from 1 and Len is the whole string's length. For letter, mark, letter, Pos 1 gives
  // 2.
  if (int64_t(Pos) + n > Len || Pos < 1) return n;
  // 2. A surrogate pair.
  if (Len > 1 && S[Pos - 1] >= 0xD800 && S[Pos - 1] <= 0xDBFF && S[Pos] >= 0xDC00 && S[Pos] <= 0xDFFF) n = 2;
  // 3. The combining marks that follow.
  while (int64_t(Pos) + n <= Len && IsMark(S, Pos + n)) ++n;
  return n;
}

void InitUnicodeCharInfo() {
  // Static, because UnicodeCharTable keeps pointing into it.
  static std::vector<TWideCharInfo> table(0x10000);
  for (const TMarkRun& run : kMarkRuns)
    for (uint32_t c = run.First; c < uint32_t(run.First) + run.Count; ++c) table[c].Class = kCombiningMarkClass;
  UnicodeCharTable = table.data();
}
