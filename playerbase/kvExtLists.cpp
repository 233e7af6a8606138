/*
 * Walks lists of words separated by blanks or control characters and matches a file name's
 * extension against them or against an array. NextListToken is the cursor that the list functions
 * loop over.
 */
#include "playerbase/kvExtLists.h"

#include <algorithm>

#include "foundation/files/kxFileUtils.h"
#include "foundation/strings/kvCaseFolding.h"

// Start (1-based) and Len are both result and cursor: begin with 0, 0 and pass them back
// unchanged. "ab cd" gives 1, 2, then 4, 2, then false.
bool NextListToken(const String& List, int32_t& Start, int32_t& Len) {
  const int64_t n = int64_t(List.size());
  int64_t p = int64_t(Start) + Len + 1;
  if (p < 1) p = 1;
  while (p <= n && List[size_t(p - 1)] < 33) ++p;
  int64_t s = p;
  while (p <= n && List[size_t(p - 1)] > 32) ++p;
  Start = int32_t(s);
  Len = int32_t(p - s);
  return Len > 0;
}

int32_t IndexOfFileExt(const String& FileName, const String& List) {
  const int32_t dot = FileExtPos(FileName);
  const int32_t extLen = int32_t(FileName.size()) - dot;
  // dot counts from 0 and the list positions from 1, hence the dot + 1 in the comparison below.
  if (extLen < 1) return -1;
  int32_t start = 0, len = 0, index = 0;
  while (NextListToken(List, start, len)) {
    if (len == extLen && CompareTextFolded(List, FileName, start, dot + 1, len, extLen) == 0) return index;
    ++index;
  }
  return -1;
}

void SplitExtList(std::vector<String>& Result, const String& List, const String& Prefix) {
  Result.clear();
  int32_t start = 0, len = 0;
  while (NextListToken(List, start, len)) Result.push_back(Prefix + List.substr(size_t(start - 1), size_t(len)));
}

bool HasOneOfExtensions(const String& FileName, std::span<const String> Exts, int32_t High) {
  const int32_t dot = FileExtPos(FileName);
  if (dot >= int32_t(FileName.size())) return false;
  const String ext = FileName.substr(size_t(dot));
  // High is the last index to try, capped to the array; a negative one tries nothing.
  const int32_t last = std::min<int32_t>(High, int32_t(Exts.size()) - 1);
  for (int32_t i = 0; i <= last; ++i)
    if (SameTextFolded(ext, Exts[size_t(i)])) return true;
  return false;
}
