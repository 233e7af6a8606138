/*
 * Turns numbers and GUIDs into text and moves fixed-width values in and out of byte buffers. The
 * text functions write ASCII into a char buffer first and widen it at the end, except IntToHexStr,
 * which fills its String directly. The wider and floating-point buffer accessors rest on the
 * 32-bit little-endian pair, so byte order is settled there. Apart from the fallback generator in
 * CreateGUID, no state is kept between calls.
 */
#include "foundation/runtime/kxTypes.h"

#include <bit>
#include <charconv>
#include <chrono>
#include <cstring>
#include <random>

#include "foundation/runtime/kxExceptions.h"
#include "platform/kernel/osGuid.h"

namespace {

const char kHexDigits[] = "0123456789ABCDEF";

// Widens unit by unit without decoding, so the input must be plain ASCII.
String AsciiToString(const char* p, size_t n) { return String(p, p + n); }

// Writes Value as Digits hexadecimal digits at Out.
void PutHex(char* out, uint64_t value, int digits) {
  // Filled from the right, lowest digit first; digits of value above the given count are dropped.
  for (int i = digits - 1; i >= 0; --i) {
    out[i] = kHexDigits[value & 0xF];
    value >>= 4;
  }
}

// Fixed digits of a double are at most 309 before the point; beyond 1100
// digits after it every digit is 0, which the trimming callers remove anyway.
constexpr int32_t kMaxTrimmedDecimals = 1100;

}  // namespace

String IntToHexStr(uint64_t Value, int32_t Digits) {
  int needed = 1;
  // Counts the digits after the first, so 0 still needs one. For 0x1A3 with Digits 6, needed is 3
  // and n is 6, giving "0001A3".
  for (uint64_t v = Value >> 4; v; v >>= 4) ++needed;
  int n = Digits > needed ? int(std::min<int32_t>(Digits, 1 << 20)) : needed;
  String s(size_t(n), u'0');
  for (int i = n - 1; i >= n - needed; --i) {
    s[size_t(i)] = char16_t(kHexDigits[Value & 0xF]);
    Value >>= 4;
  }
  return s;
}

String IntToStr(int32_t Value) {
  // The longest value, "-2147483648", takes 11 characters.
  char buf[16];
  auto r = std::to_chars(buf, buf + sizeof buf, Value);
  return AsciiToString(buf, size_t(r.ptr - buf));
}

String IntToStrPad(int32_t Value, int32_t Width, WideChar PadChar) {
  String s = IntToStr(Value);
  if (Width > int32_t(s.size())) s.insert(size_t(0), size_t(Width) - s.size(), PadChar);
  return s;
}

std::string FloatToFixedAscii(double Value, int32_t Decimals) {
  int32_t decimals = std::clamp<int32_t>(Decimals, 0, kMaxTrimmedDecimals);
  // Room for a sign, up to 309 integer digits, the point and the decimals: 311 + decimals at most,
  // so to_chars cannot run out of space.
  std::string buf(size_t(330 + decimals), '\0');
  auto r = std::to_chars(buf.data(), buf.data() + buf.size(), Value, std::chars_format::fixed, decimals);
  buf.resize(size_t(r.ptr - buf.data()));
  return buf;
}

String FloatToStrTrim(double Value, int32_t Decimals) {
  std::string buf = FloatToFixedAscii(Value, Decimals);
  if (Decimals > 0) {
    size_t dot = buf.rfind('.');
    if (dot != std::string::npos && buf.find_first_of("Ee", dot) == std::string::npos) {
      // With three decimals, 2.5 arrives as "2.500" and leaves as "2.5"; 3 arrives as "3.000",
      // loses its zeros and then the point. Infinity and NaN have no point and pass unchanged.
      size_t end = buf.size();
      while (end > dot + 1 && buf[end - 1] == '0') --end;
      if (end == dot + 1) end = dot;
      buf.resize(end);
    }
  }
  return AsciiToString(buf.data(), buf.size());
}

String CopyWideChars(const WideChar* Source, int32_t Start, int32_t Count) {
  // Returns before Source is touched, so an empty copy needs no valid pointer.
  if (Count <= 0) return String();
  return String(Source + Start, size_t(Count));
}

bool CompareMemEq(const void* A, const void* B, int32_t Count) {
  return Count <= 0 || std::memcmp(A, B, size_t(Count)) == 0;
}

bool IsEqualGUID(const TGUID& A, const TGUID& B) { return CompareMemEq(&A, &B, sizeof(TGUID)); }

void CreateGUID(TGUID& Guid) {
  if (os::SUCCEEDED(os::CoCreateGuid(&Guid))) return;
  // The kernel's random source just failed, so the start value comes from
  // the clock and an address instead.
  thread_local std::mt19937 gen{uint32_t(std::chrono::steady_clock::now().time_since_epoch().count()) ^
                                uint32_t(reinterpret_cast<uintptr_t>(&Guid))};
  // Drawn as int because the standard does not allow uint8_t as this distribution's type. The
  // generator is seeded once per thread, and later fallback calls continue its sequence.
  std::uniform_int_distribution<int> byte(0, 255);
  uint8_t bytes[sizeof(TGUID)];
  for (uint8_t& b : bytes) b = uint8_t(byte(gen));
  std::memcpy(&Guid, bytes, sizeof bytes);
}

// Writes 32 digits, 4 hyphens and 2 braces, 38 bytes in all, with no terminating zero.
void GUIDToAscii(const TGUID& Guid, char* Out) {
  char* p = Out;
  *p++ = '{';
  PutHex(p, Guid.Data1, 8);
  p += 8;
  *p++ = '-';
  PutHex(p, Guid.Data2, 4);
  p += 4;
  *p++ = '-';
  PutHex(p, Guid.Data3, 4);
  p += 4;
  *p++ = '-';
  for (int i = 0; i < 8; ++i) {
    // The first two bytes of Data4 form the fourth group and the other six the last.
    if (i == 2) *p++ = '-';
    PutHex(p, Guid.Data4[i], 2);
    p += 2;
  }
  *p = '}';
}

String GUIDToString(const TGUID& Guid) {
  char buf[GUIDTextLength];
  GUIDToAscii(Guid, buf);
  return AsciiToString(buf, sizeof buf);
}

int32_t EnsureRange(int32_t Value, int32_t Min, int32_t Max) {
  if (Value < Min) return Min;
  if (Value > Max) return Max;
  return Value;
}

// The quotient can exceed 32 bits, hence the wide result. (-7, 3, 2) gives -21 / 2 = -10.
int64_t MulDivTrunc(int32_t A, int32_t B, int32_t C) {
  // A zero divisor would be a hardware fault; make it a checked error.
  KvAssertMsg(C != 0, "MulDivTrunc: division by zero");
  // |A * B| < 2^62, so neither the product nor the quotient can overflow.
  return int64_t(A) * int64_t(B) / int64_t(C);
}

uint32_t ReadUInt32At(const void* Buffer, int32_t Offset) {
  const auto* p = static_cast<const uint8_t*>(Buffer) + Offset;
  // Shifts make the result independent of the host's byte order: bytes 78 56 34 12 read as
  // 0x12345678. The casts come first because a byte promoted to int could be shifted into the sign
  // bit.
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

uint32_t ReadUInt32BEAt(const void* Buffer, int32_t Offset) {
  const auto* p = static_cast<const uint8_t*>(Buffer) + Offset;
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

int64_t ReadInt64At(const void* Buffer, int32_t Offset) {
  // Both halves are held in 64 unsigned bits, so the low one is not sign-extended over the high
  // one and the shift by 32 is valid.
  uint64_t lo = ReadUInt32At(Buffer, Offset);
  uint64_t hi = ReadUInt32At(Buffer, Offset + 4);
  return int64_t(lo | hi << 32);
}

float ReadSingleAt(const void* Buffer, int32_t Offset) {
  return std::bit_cast<float>(ReadUInt32At(Buffer, Offset));
}

void WriteUInt32At(void* Buffer, int32_t Offset, uint32_t Value) {
  auto* p = static_cast<uint8_t*>(Buffer) + Offset;
  p[0] = uint8_t(Value);
  p[1] = uint8_t(Value >> 8);
  p[2] = uint8_t(Value >> 16);
  p[3] = uint8_t(Value >> 24);
}

void WriteSingleAt(void* Buffer, int32_t Offset, float Value) {
  WriteUInt32At(Buffer, Offset, std::bit_cast<uint32_t>(Value));
}
