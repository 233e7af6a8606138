#include "platform/kernel/text/osCaseMap.h"

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace os {

namespace {

// A packed range entry as tools/unicodegen writes it: a running code point
// (0 at the start) advances by Step |Count| times, and each code point it
// reaches maps to running + Delta (Count > 0) or running - Delta (Count < 0).
struct TCaseRange {
  uint16_t Step;
  uint16_t Delta;
  int8_t Count;
};

constexpr TCaseRange kUpperRanges[] = {
#include "platform/kernel/text/osCaseUpperData.inc"
};

constexpr TCaseRange kLowerRanges[] = {
#include "platform/kernel/text/osCaseLowerData.inc"
};

// One direction of the mapping in pages of 256 units; blocks without any
// mapping have no page and map to themselves.
class TCaseTable {
 public:
  template <size_t N>
  explicit TCaseTable(const TCaseRange (&ranges)[N]) {
    uint32_t running = 0;
    for (const TCaseRange& r : ranges) {
      int repeat = r.Count < 0 ? -r.Count : r.Count;
      for (int k = 0; k < repeat; ++k) {
        running += r.Step;
        uint32_t target = r.Count > 0 ? running + r.Delta : running - r.Delta;
        auto& page = FPages[running >> 8];
        if (!page) {
          page = std::make_unique<std::array<WCHAR, 256>>();
          for (uint32_t i = 0; i < 256; ++i) (*page)[i] = WCHAR((running & 0xFF00) | i);
        }
        (*page)[running & 0xFF] = WCHAR(target);
      }
    }
  }

  WCHAR Map(WCHAR unit) const {
    const auto& page = FPages[unit >> 8];
    return page ? (*page)[unit & 0xFF] : unit;
  }

  DWORD MapBuffer(WCHAR* buffer, DWORD length) const {
    if (!buffer) return 0;
    for (DWORD i = 0; i < length; ++i) buffer[i] = Map(buffer[i]);
    return length;
  }

 private:
  std::array<std::unique_ptr<std::array<WCHAR, 256>>, 256> FPages;
};

const TCaseTable& UpperTable() {
  static const TCaseTable table(kUpperRanges);
  return table;
}

const TCaseTable& LowerTable() {
  static const TCaseTable table(kLowerRanges);
  return table;
}

}  // namespace

DWORD CharUpperBuff(WCHAR* buffer, DWORD length) { return UpperTable().MapBuffer(buffer, length); }
DWORD CharLowerBuff(WCHAR* buffer, DWORD length) { return LowerTable().MapBuffer(buffer, length); }

}  // namespace os
