// Appending numbers and texts to a byte buffer, in the byte orders the
// written formats use.
#pragma once

#include <bit>
#include <cstdint>
#include <string_view>
#include <vector>

namespace showwriter {

using Bytes = std::vector<uint8_t>;

// Only the low 16 bits are kept, low byte first: 0x12345 gives 45 23.
inline void Put16(Bytes& out, uint32_t v) {
  out.push_back(uint8_t(v));
  out.push_back(uint8_t(v >> 8));
}
inline void Put32(Bytes& out, uint32_t v) {
  Put16(out, v & 0xFFFF);
  Put16(out, v >> 16);
}
// Shifts an unsigned copy, so -1 gives eight FF bytes.
inline void PutInt64(Bytes& out, int64_t value) {
  const uint64_t v = static_cast<uint64_t>(value);
  for (int i = 0; i < 8; ++i) out.push_back(uint8_t(v >> (8 * i)));
}
// Stores the float's bit pattern, not a rounded number: 1.0 gives 00 00 80 3F.
inline void PutF32(Bytes& out, float v) { Put32(out, std::bit_cast<uint32_t>(v)); }
inline void Put16BE(Bytes& out, uint32_t v) {
  out.push_back(uint8_t(v >> 8));
  out.push_back(uint8_t(v));
}
// High half first: 13 gives 00 00 00 0D.
inline void Put32BE(Bytes& out, uint32_t v) {
  Put16BE(out, v >> 16);
  Put16BE(out, v & 0xFFFF);
}
// Adds neither length nor terminator.
inline void PutText(Bytes& out, std::string_view s) { out.insert(out.end(), s.begin(), s.end()); }

}  // namespace showwriter
