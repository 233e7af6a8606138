#include "platform/kernel/osGuid.h"

#include <sys/random.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace os {

namespace {
std::atomic<bool> gGuidSourceFails{false};

// Reads exactly n random bytes; false when the kernel cannot give them.
bool ReadRandom(uint8_t* out, size_t n) {
  size_t got = 0;
  while (got < n) {
    ssize_t r = getrandom(out + got, n - got, 0);
    if (r < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    got += size_t(r);
  }
  return true;
}
}  // namespace

HRESULT CoCreateGuid(GUID* guid) {
  if (!guid) return E_POINTER;
  uint8_t bytes[16];
  if (gGuidSourceFails.load(std::memory_order_relaxed) || !ReadRandom(bytes, sizeof bytes))
    return E_FAIL;
  GUID g;
  std::memcpy(&g, bytes, sizeof g);
  // Version 4 in the high nibble of Data3; variant 10xx in the top bits of
  // Data4[0].
  g.Data3 = uint16_t((g.Data3 & 0x0FFF) | 0x4000);
  g.Data4[0] = uint8_t((g.Data4[0] & 0x3F) | 0x80);
  *guid = g;
  return S_OK;
}

namespace test {
void SetGuidSourceFails(bool fails) { gGuidSourceFails.store(fails, std::memory_order_relaxed); }
}  // namespace test

}  // namespace os
