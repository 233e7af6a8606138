// A GIF writer for the tests: header, colour tables, extensions, image
// descriptors and raw LZW codes packed into sub-blocks of a chosen size, so
// that a test can say exactly which codes a file holds. LiteralCodes makes a
// valid code stream of literal codes only (no compression), following the
// decoder's width changes.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "foundation/streams/kvStream.h"

namespace giftest {

using Bytes = std::vector<uint8_t>;

inline Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

inline void PutWord(Bytes& b, uint16_t v) {
  b.push_back(uint8_t(v));
  b.push_back(uint8_t(v >> 8));
}

// The colours of the test palettes: entry i is (R, G, B) = (i, 100 + i, 200 + i)
// modulo 256.
inline uint8_t PalR(int i) { return uint8_t(i); }
inline uint8_t PalG(int i) { return uint8_t(100 + i); }
inline uint8_t PalB(int i) { return uint8_t(200 + i); }

// A colour table of 2^(Bits + 1) entries.
inline Bytes ColorTable(int Bits) {
  Bytes b;
  for (int i = 0; i < (1 << (Bits + 1)); ++i) {
    b.push_back(PalR(i));
    b.push_back(PalG(i));
    b.push_back(PalB(i));
  }
  return b;
}

// Header and logical screen descriptor, followed by a global colour table of
// 2^(TableBits + 1) entries unless TableBits is negative.
inline Bytes Header(uint16_t W, uint16_t H, int TableBits = 7, uint8_t Background = 0,
                    const char* Version = "89a") {
  Bytes b = {'G', 'I', 'F', uint8_t(Version[0]), uint8_t(Version[1]), uint8_t(Version[2])};
  PutWord(b, W);
  PutWord(b, H);
  b.push_back(TableBits >= 0 ? uint8_t(0x80 | TableBits) : 0);
  b.push_back(Background);
  b.push_back(0);
  if (TableBits >= 0) b = Concat({b, ColorTable(TableBits)});
  return b;
}

// A graphic control extension; BlockSize is what the block claims.
inline Bytes Gce(int Disposal, uint16_t Delay, int TransparentIndex = -1, uint8_t BlockSize = 4) {
  Bytes b = {'!', 0xF9, BlockSize, uint8_t((Disposal & 7) << 2 | (TransparentIndex >= 0 ? 1 : 0))};
  PutWord(b, Delay);
  b.push_back(uint8_t(TransparentIndex >= 0 ? TransparentIndex : 0));
  b.push_back(0);
  return b;
}

inline Bytes Netscape(uint16_t Loops) {
  Bytes b = {'!', 0xFF, 11, 'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0', 3, 1};
  PutWord(b, Loops);
  b.push_back(0);
  return b;
}

inline Bytes Comment(const std::string& Text) {
  Bytes b = {'!', 0xFE, uint8_t(Text.size())};
  b.insert(b.end(), Text.begin(), Text.end());
  b.push_back(0);
  return b;
}

// An image descriptor; LocalBits ≥ 0 adds a local colour table.
inline Bytes Descriptor(uint16_t Left, uint16_t Top, uint16_t W, uint16_t H, bool Interlaced = false,
                        int LocalBits = -1) {
  Bytes b = {','};
  PutWord(b, Left);
  PutWord(b, Top);
  PutWord(b, W);
  PutWord(b, H);
  b.push_back(uint8_t((Interlaced ? 0x40 : 0) | (LocalBits >= 0 ? 0x80 | LocalBits : 0)));
  if (LocalBits >= 0) b = Concat({b, ColorTable(LocalBits)});
  return b;
}

struct Code {
  int Value;
  int Width;
};

// Codes packed from the least significant bit.
inline Bytes PackCodes(const std::vector<Code>& Codes) {
  Bytes out;
  uint32_t acc = 0;
  int bits = 0;
  for (const Code& c : Codes) {
    acc |= uint32_t(c.Value) << bits;
    bits += c.Width;
    while (bits >= 8) {
      out.push_back(uint8_t(acc));
      acc >>= 8;
      bits -= 8;
    }
  }
  if (bits > 0) out.push_back(uint8_t(acc));
  return out;
}

// Data sub-blocks of at most BlockSize bytes and the zero length byte.
inline Bytes SubBlocks(const Bytes& Data, size_t BlockSize = 255) {
  Bytes out;
  for (size_t i = 0; i < Data.size(); i += BlockSize) {
    const size_t n = std::min(BlockSize, Data.size() - i);
    out.push_back(uint8_t(n));
    out.insert(out.end(), Data.begin() + long(i), Data.begin() + long(i + n));
  }
  out.push_back(0);
  return out;
}

inline Bytes ImageData(int MinCodeSize, const std::vector<Code>& Codes, size_t BlockSize = 255) {
  return Concat({Bytes{uint8_t(MinCodeSize)}, SubBlocks(PackCodes(Codes), BlockSize)});
}

// A clear code, every index as a literal code and the end code, with the
// widths the decoder reads them at; a clear code again before the table
// fills.
inline std::vector<Code> LiteralCodes(const std::vector<uint8_t>& Indices, int MinCodeSize,
                                      bool LeadingClear = true) {
  const int clear = 1 << MinCodeSize;
  std::vector<Code> codes;
  int width = MinCodeSize + 1;
  int next = clear + 2;
  bool first = true;
  if (LeadingClear) codes.push_back({clear, width});
  for (uint8_t index : Indices) {
    if (next >= 4000) {
      codes.push_back({clear, width});
      width = MinCodeSize + 1;
      next = clear + 2;
      first = true;
    }
    codes.push_back({index, width});
    if (first) {
      first = false;
      continue;
    }
    ++next;
    if (next >= (1 << width) && width < 12) ++width;
  }
  codes.push_back({clear + 1, width});
  return codes;
}

inline Bytes Image(uint16_t Left, uint16_t Top, uint16_t W, uint16_t H, const std::vector<uint8_t>& Indices,
                   int MinCodeSize = 8) {
  return Concat({Descriptor(Left, Top, W, H), ImageData(MinCodeSize, LiteralCodes(Indices, MinCodeSize))});
}

inline Bytes Filled(size_t N, uint8_t Index) { return Bytes(N, Index); }

inline const Bytes kTrailer = {';'};

inline Ref<TMemoryStream> StreamOf(const Bytes& bytes) {
  Ref<TMemoryStream> stream = New<TMemoryStream>();
  if (!bytes.empty()) stream->Write(TReadBuffer(bytes.data(), bytes.size()), 0, int32_t(bytes.size()));
  stream->SetPosition(0);
  return stream;
}

}  // namespace giftest
