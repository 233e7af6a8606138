/*
 * Walks the marker segments of a JPEG up to its scan data and gathers IPTC data sets into
 * FDataSets. LoadFromStream hands each APP13 body to ReadApp13, which steps through the resource
 * blocks and passes IPTC ones to ReadDataSets; that appends, so several segments add to one list
 * in file order. Lookups scan this list and decode at each call, so the text encoding depends on
 * what has been loaded by then.
 */
#include "graphics/pictures/jpeg/JpegIptc.h"

#include <cstring>

#include "foundation/strings/kvUTF8.h"
#include "foundation/strings/kxStringUtils.h"

namespace {

constexpr uint8_t kMarkerSOS = 0xDA;
constexpr uint8_t kMarkerEOI = 0xD9;
constexpr uint8_t kMarkerAPP13 = 0xED;
constexpr uint16_t kIptcResource = 0x0404;
constexpr char kPhotoshopId[] = "Photoshop 3.0";  // and its zero byte
constexpr size_t kPhotoshopIdSize = sizeof kPhotoshopId;  // 14 with the zero

uint16_t Be16(const uint8_t* P) { return uint16_t(P[0] << 8 | P[1]); }
// Each byte is widened before its shift; as a plain int, a top byte of 0x80 or more would overflow
// at << 24.
uint32_t Be32(const uint8_t* P) { return uint32_t(P[0]) << 24 | uint32_t(P[1]) << 16 | uint32_t(P[2]) << 8 | P[3]; }

// A Count of 0 succeeds without touching the stream, so an empty segment body is no failure.
bool ReadFully(TStream* S, uint8_t* Buffer, int32_t Count) {
  return Count <= 0 || S->ReadData(TWriteBuffer(Buffer, size_t(Count)), Count) == Count;
}

}  // namespace

void TIptcData::Clear() { FDataSets.clear(); }

void TIptcData::LoadFromStream(TStream* Stream) {
  Clear();
  try {
    Stream->SetPosition(0);
    uint8_t b[4];
    if (!ReadFully(Stream, b, 2) || b[0] != 0xFF || b[1] != 0xD8) return;
    const int64_t size = Stream->GetSize();
    for (;;) {
      // A marker: FF, any fill bytes FF, the marker byte.
      if (!ReadFully(Stream, b, 1) || b[0] != 0xFF) return;
      uint8_t marker = 0xFF;
      while (marker == 0xFF)
        if (!ReadFully(Stream, &marker, 1)) return;
      if (marker == kMarkerSOS || marker == kMarkerEOI || marker == 0) return;
      if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) continue;  // no length
      if (!ReadFully(Stream, b, 2)) return;
      const uint16_t length = Be16(b);
      if (length < 2) return;
      // The length counts its own two bytes: 2 means an empty body, 0xFFFF the largest, 65533
      // bytes.
      const int32_t bodySize = int32_t(length) - 2;
      const int64_t bodyAt = Stream->GetPosition();
      // Checked before the body is allocated or skipped; a negative size turns the check off.
      if (size >= 0 && bodyAt + bodySize > size) return;
      if (marker == kMarkerAPP13) {
        TByteDynArray body(static_cast<size_t>(bodySize));
        if (!ReadFully(Stream, body.data(), bodySize)) return;
        ReadApp13(body.data(), body.size());
      } else {
        Stream->SetPosition(bodyAt + bodySize);
      }
    }
  } catch (const EStreamError&) {
    // A short read ends the walk; the data sets read so far stay.
  }
}

void TIptcData::ReadApp13(const uint8_t* Body, size_t Size) {
  if (Size < kPhotoshopIdSize || std::memcmp(Body, kPhotoshopId, kPhotoshopIdSize) != 0) return;
  size_t p = kPhotoshopIdSize;
  // Resource blocks: "8BIM", id, a Pascal name padded to an even length,
  // the data size and the data, padded to an even length.
  while (Size - p >= 4 + 2 + 2 + 4) {
    if (std::memcmp(Body + p, "8BIM", 4) != 0) return;
    const uint16_t id = Be16(Body + p + 4);
    p += 6;
    size_t nameSize = size_t(Body[p]) + 1;
    // The length byte counts towards the padding: an empty name takes 1 + 1 = 2 bytes, a
    // three-character name exactly 4.
    nameSize += nameSize & 1;
    if (Size - p < nameSize + 4) return;
    p += nameSize;
    const uint32_t dataSize = Be32(Body + p);
    p += 4;
    // Comparing with the bytes left, not p + dataSize, keeps a huge size from wrapping. As p never
    // passes Size, the unsigned subtraction holds too.
    if (dataSize > Size - p) return;  // cut short
    if (id == kIptcResource) ReadDataSets(Body + p, dataSize);
    p += dataSize;
    if (dataSize & 1) {
      if (p >= Size) return;
      ++p;
    }
  }
}

void TIptcData::ReadDataSets(const uint8_t* Data, size_t Size) {
  size_t p = 0;
  // Five bytes are the 0x1C tag, record, number and 16-bit length; a length of 0 still stores an
  // empty data set.
  while (Size - p >= 5) {
    if (Data[p] != 0x1C) return;
    const uint8_t record = Data[p + 1];
    const uint8_t number = Data[p + 2];
    const uint16_t length = Be16(Data + p + 3);
    // An extended data set (length of its length in the low 15 bits) is
    // never a text; it ends the reading.
    if (length & 0x8000) return;
    p += 5;
    if (length > Size - p) return;  // reaches past the block
    FDataSets.push_back(TDataSet{record, number, TByteDynArray(Data + p, Data + p + length)});
    p += length;
  }
}

bool TIptcData::IsUtf8() const {
  static const uint8_t kUtf8Escape[] = {0x1B, 0x25, 0x47};
  for (const TDataSet& d : FDataSets) {
    if (d.Record != 1 || d.Number != 90) continue;
    for (size_t i = 0; i + 3 <= d.Data.size(); ++i)
      if (std::memcmp(d.Data.data() + i, kUtf8Escape, 3) == 0) return true;
    // The first 1:90 decides; later ones are not looked at.
    return false;
  }
  return false;
}

String TIptcData::Decode(const TByteDynArray& Data) const {
  String r;
  if (Data.empty()) return r;
  const int32_t n = int32_t(Data.size());
  // Bytes that fail to convert as UTF-8 fall through to the ANSI code page, even when 1:90
  // announces UTF-8.
  if (IsUtf8() && Utf8BufferToWide(Data.data(), n - 1, 0, n, r)) return r;
  AnsiBufferToWide(r, Data.data(), n - 1, 0, n, 0);
  return r;
}

String TIptcData::Text(uint8_t Record, uint8_t Number) const {
  for (const TDataSet& d : FDataSets)
    if (d.Record == Record && d.Number == Number) return Decode(d.Data);
  return String();
}

std::vector<String> TIptcData::Values(uint8_t Record, uint8_t Number) const {
  std::vector<String> r;
  for (const TDataSet& d : FDataSets)
    if (d.Record == Record && d.Number == Number) r.push_back(Decode(d.Data));
  return r;
}
