// A small writer of BMP and DIB bytes for the decoder tests: headers with
// every field the test wants, a colour table or masks, and raw pixel data.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <vector>

#include "foundation/streams/kvStream.h"

struct TBmpBytes {
  std::vector<uint8_t> B;

  TBmpBytes& U8(uint8_t v) {
    B.push_back(v);
    return *this;
  }
  TBmpBytes& U16(uint16_t v) { return U8(uint8_t(v)).U8(uint8_t(v >> 8)); }
  TBmpBytes& U32(uint32_t v) { return U16(uint16_t(v)).U16(uint16_t(v >> 16)); }
  TBmpBytes& Raw(std::initializer_list<uint8_t> v) {
    B.insert(B.end(), v);
    return *this;
  }
  TBmpBytes& Raw(const std::vector<uint8_t>& v) {
    B.insert(B.end(), v.begin(), v.end());
    return *this;
  }
};

struct TBmpLayout {
  int32_t Width = 1;
  int32_t Height = 1;
  uint16_t Bits = 24;
  uint32_t Compression = 0;
  uint32_t ColorsUsed = 0;
  std::vector<uint32_t> Table;  // colour entries or masks, right after the header
  std::vector<uint8_t> Data;    // pixel data as stored
  int64_t FileSizeField = -1;   // −1: the real size
};

// The 40-byte info header, then the table.
inline void WriteInfoHeader(TBmpBytes& Out, const TBmpLayout& S) {
  Out.U32(40).U32(uint32_t(S.Width)).U32(uint32_t(S.Height)).U16(1).U16(S.Bits).U32(S.Compression);
  Out.U32(uint32_t(S.Data.size())).U32(0).U32(0).U32(S.ColorsUsed).U32(0);
  for (uint32_t t : S.Table) Out.U32(t);
}

inline std::vector<uint8_t> MakeBmpBytes(const TBmpLayout& S) {
  const uint32_t offBits = 54 + 4 * uint32_t(S.Table.size());
  const uint32_t size = offBits + uint32_t(S.Data.size());
  TBmpBytes out;
  out.U16(19778).U32(S.FileSizeField >= 0 ? uint32_t(S.FileSizeField) : size).U16(0).U16(0).U32(offBits);
  WriteInfoHeader(out, S);
  out.Raw(S.Data);
  return out.B;
}

// The header, table, colour rows and mask rows of an icon image.
inline std::vector<uint8_t> MakeDibBytes(const TBmpLayout& S, const std::vector<uint8_t>& Mask) {
  TBmpBytes out;
  WriteInfoHeader(out, S);
  out.Raw(S.Data).Raw(Mask);
  return out.B;
}

inline Ref<TMemoryStream> StreamOf(const std::vector<uint8_t>& Bytes, int64_t Position = 0) {
  Ref<TMemoryStream> s = New<TMemoryStream>();
  if (!Bytes.empty()) s->Write(TReadBuffer(Bytes), 0, int32_t(Bytes.size()));
  s->SetPosition(Position);
  return s;
}
