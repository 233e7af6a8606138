// A small ZIP writer for test archives: local headers, central directory,
// ZIP64 fields, the end record and its comment, with flags, host systems,
// modes and CRCs exactly as given (wrong ones included), the data stored or
// raw-deflated.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/showwriter/swBytes.h"

namespace showwriter {

struct ZipEntry {
  std::string Name;
  std::string Data;  // the uncompressed bytes
  // 0 stores the data, 8 raw-deflates it; any other method stores the data
  // under that method number.
  uint16_t Method = 0;
  uint16_t Flags = 0;
  uint8_t Host = 0;                 // the high byte of "version made by"
  uint32_t ExternalAttributes = 0;  // as written (Unix modes in the high 16 bits)
  uint16_t DosDate = (46 << 9) | (6 << 5) | 15;  // 2026-06-15
  uint16_t DosTime = (10 << 11) | (30 << 5);     // 10:30:00
  // Sizes and the header position in ZIP64 extra fields (0xFFFFFFFF in the
  // 32-bit fields).
  bool Zip64 = false;
  // (Every field has its own initializer, so a designated initializer names
  // only the fields it sets.)
  std::optional<uint32_t> Crc{};       // in place of the right CRC, in both headers
  std::optional<uint32_t> LocalCrc{};  // in the local header only
};

struct ZipArchive {
  std::vector<ZipEntry> Entries;
  std::string Comment;
  // A ZIP64 end record and locator before the end record.
  bool Zip64End = false;
  // Bytes appended after the end record (and its comment).
  std::string Trailing;
  // Overrides of the end record's fields.
  std::optional<uint16_t> DiskNumber;
  std::optional<uint32_t> DirectoryOffset;
};

// The archive's bytes.
Bytes WriteZip(const ZipArchive& Archive);
// Raw DEFLATE of the bytes (no zlib header), at zlib level Level.
Bytes RawDeflate(const uint8_t* Data, size_t Size, int Level = 6);
Bytes RawDeflate(const std::string& Data);
uint32_t ZipCrc32(const std::string& Data);

}  // namespace showwriter
