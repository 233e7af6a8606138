// The character table: one `TWideCharInfo` per UTF-16 code unit, built at
// start-up and only read afterwards. Class 2 marks a combining mark (the
// general categories Mn, Mc and Me of Unicode 3.0 in the BMP; surrogates are
// not marks). `GraphemeLength` uses it to find where a cluster ends.
#pragma once

#include <cstdint>

#include "foundation/runtime/kvTypes.h"

struct TWideCharInfo {
  uint8_t Class = 0;  // 2: a combining mark
};

inline constexpr uint8_t kCombiningMarkClass = 2;

// 65536 entries after start-up; nil before.
extern const TWideCharInfo* UnicodeCharTable;

// The number of UTF-16 units of the cluster that starts at the 1-based
// position Pos of S, a text of Len units: a surrogate pair and the
// combining marks after it count as one cluster; never past Len.
int32_t GraphemeLength(const WideChar* S, int32_t Pos, int32_t Len);

// Module start-up: the table from the compiled runs of marks.
void InitUnicodeCharInfo();
