/*
 * Builds resource packs in memory and saves them, encoding icon images on the way. Item bytes go
 * straight into one growing buffer while their offsets are kept aside as index lines, grouped by
 * section. AddIconGroup stores its images through AddItem first, then the group data that refers
 * to them by number. Finish joins items, index text and index length without changing the writer,
 * and Write saves that result.
 */
#include "tools/iconpack/ipWriter.h"

#include <zlib.h>

#include <fstream>
#include <stdexcept>
#include <string_view>

#include "tools/showwriter/swBytes.h"

namespace iconpack {

namespace {

using showwriter::Put16;
using showwriter::Put32;
using showwriter::Put32BE;
using showwriter::PutText;

// The length counts the data alone, but the checksum covers type and data, so start is taken after
// the length is written. IEND has length 0 and a checksum of its four letters.
void PutChunk(Bytes& out, const char* type, const Bytes& data) {
  Put32BE(out, uint32_t(data.size()));
  const size_t start = out.size();
  PutText(out, type);
  out.insert(out.end(), data.begin(), data.end());
  uLong crc = crc32(0, nullptr, 0);
  crc = crc32(crc, out.data() + start, uInt(out.size() - start));
  Put32BE(out, uint32_t(crc));
}

}  // namespace

// The extra "_" keeps keys distinct: "7" becomes "_7" and "_7" becomes "__7". An empty name stays
// empty.
std::string PackKey(const std::string& name) {
  if (!name.empty() && ((name[0] >= '0' && name[0] <= '9') || name[0] == '_')) return "_" + name;
  return name;
}

Bytes EncodePng(const Image& image) {
  // Rows of filter byte 0 and RGBA samples.
  Bytes raw;
  raw.reserve(size_t(image.Height) * (size_t(image.Width) * 4 + 1));
  for (int32_t y = 0; y < image.Height; ++y) {
    raw.push_back(0);
    for (int32_t x = 0; x < image.Width; ++x) {
      const uint32_t p = image.Pixels[size_t(y) * size_t(image.Width) + size_t(x)];
      raw.push_back(uint8_t(p >> 16));
      raw.push_back(uint8_t(p >> 8));
      raw.push_back(uint8_t(p));
      raw.push_back(uint8_t(p >> 24));
    }
  }
  // packedSize goes in as the room available and comes back as the bytes used, hence the resize
  // below.
  uLongf packedSize = compressBound(uLong(raw.size()));
  Bytes packed(packedSize);
  if (compress(packed.data(), &packedSize, raw.data(), uLong(raw.size())) != Z_OK)
    throw std::runtime_error("zlib compress failed");
  packed.resize(packedSize);

  Bytes out = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  Bytes header;
  Put32BE(header, uint32_t(image.Width));
  Put32BE(header, uint32_t(image.Height));
  header.insert(header.end(), {8, 6, 0, 0, 0});  // 8 bits, RGBA, deflate, no filter choice, no interlace
  PutChunk(out, "IHDR", header);
  PutChunk(out, "IDAT", packed);
  PutChunk(out, "IEND", {});
  return out;
}

Bytes EncodeDib(const Image& image) {
  // Mask rows are padded to whole 32-bit words: width 16 gives 4 bytes, width 48 gives (79 / 32) ×
  // 4 = 8.
  const uint32_t maskStride = ((uint32_t(image.Width) + 31) / 32) * 4;
  Bytes out;
  Put32(out, 40);                           // header size
  Put32(out, uint32_t(image.Width));
  Put32(out, uint32_t(image.Height) * 2);   // colours and mask
  Put16(out, 1);                            // planes
  Put16(out, 32);                           // bits per pixel
  Put32(out, 0);                            // no compression
  Put32(out, uint32_t(image.Width) * uint32_t(image.Height) * 4 + maskStride * uint32_t(image.Height));
  for (int i = 0; i < 4; ++i) Put32(out, 0);  // resolution and palette counts
  for (int32_t y = image.Height - 1; y >= 0; --y)
    for (int32_t x = 0; x < image.Width; ++x) Put32(out, image.Pixels[size_t(y) * size_t(image.Width) + size_t(x)]);
  // The leftmost pixel of eight takes the highest bit: x = 10 sets 0x20 in byte 1.
  for (int32_t y = image.Height - 1; y >= 0; --y) {
    Bytes row(maskStride, 0);
    for (int32_t x = 0; x < image.Width; ++x)
      if ((image.Pixels[size_t(y) * size_t(image.Width) + size_t(x)] >> 24) == 0)
        row[size_t(x) / 8] |= uint8_t(0x80 >> (x % 8));
    out.insert(out.end(), row.begin(), row.end());
  }
  return out;
}

// The magic counts towards offsets, so the first item lies at 6.
PackWriter::PackWriter() { PutText(items_, "KVRES0"); }

// Sections keep the order of first use. The reference holds only until another section is added,
// since the vector may then move.
PackWriter::Section& PackWriter::FindSection(const std::string& name) {
  for (Section& s : sections_)
    if (s.first == name) return s;
  sections_.push_back({name, {}});
  return sections_.back();
}

int32_t PackWriter::AddItem(const std::string& section, const std::string& name, const Bytes& data) {
  // Taken before the length is appended, so the offset points at the length, not at the data.
  const int32_t offset = int32_t(items_.size());
  Put32(items_, uint32_t(data.size()));
  items_.insert(items_.end(), data.begin(), data.end());
  AddIndexLine(section, PackKey(name), std::to_string(offset));
  return offset;
}

void PackWriter::AddIndexLine(const std::string& section, const std::string& key, const std::string& value) {
  FindSection(section).second.push_back({key, value});
}

void PackWriter::AddIconGroup(const std::string& name, const std::vector<Image>& images) {
  Bytes group;
  Put16(group, 0);  // reserved
  Put16(group, 1);  // icons
  Put16(group, uint32_t(images.size()));
  for (const Image& image : images) {
    const Bytes data = image.Width >= 256 ? EncodePng(image) : EncodeDib(image);
    // The count runs on across groups, so a later group's images do not reuse an earlier one's
    // numbers. Number 1 gets the index key "_1".
    const int32_t number = nextImage_++;
    AddItem("icon", std::to_string(number), data);
    group.push_back(uint8_t(image.Width >= 256 ? 0 : image.Width));  // 0 means 256
    group.push_back(uint8_t(image.Height >= 256 ? 0 : image.Height));
    group.push_back(0);  // colour count
    group.push_back(0);  // reserved
    Put16(group, 1);     // planes
    Put16(group, 32);    // bits per pixel
    Put32(group, uint32_t(data.size()));
    Put16(group, uint32_t(number));
  }
  AddItem("icogrp", name, group);
}

Bytes PackWriter::Finish() const {
  // The index starts with the UTF-8 byte order mark, which its length counts too. With the length
  // last, the index can be found from the pack's end.
  Bytes index = {0xEF, 0xBB, 0xBF};
  for (const Section& s : sections_) {
    PutText(index, "[" + s.first + "]\r\n");
    for (const auto& [key, value] : s.second) PutText(index, key + "=" + value + "\r\n");
  }
  Bytes out = items_;
  out.insert(out.end(), index.begin(), index.end());
  Put32(out, uint32_t(index.size()));
  return out;
}

bool PackWriter::Write(const std::string& path) const {
  const Bytes bytes = Finish();
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  // Flushing before the test brings out errors of buffered bytes; a failed open also ends here as
  // false.
  return bool(file.flush());
}

}  // namespace iconpack
