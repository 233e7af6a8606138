// The writer of resource packs (".kvres"): items appended after the magic
// "KVRES0", each a signed 32-bit little-endian length and its bytes, then the
// index (a structured-text document naming every item's offset by section and
// key) and the index length. Icon groups go in as the group data under
// "icogrp" and one item per image under "icon", numbered from 1.
//
// Images at 256 pixels or more are stored as PNG, smaller ones as 32-bit
// device-independent bitmaps with their transparency mask, as icon files
// hold them. The program's icon pack and the tests' packs are written here.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace iconpack {

using Bytes = std::vector<uint8_t>;

// A top-down picture of 0xAARRGGBB pixels with straight alpha.
struct Image {
  int32_t Width = 0;
  int32_t Height = 0;
  std::vector<uint32_t> Pixels;
};

// The key a resource name has in the index: a name that starts with a digit
// or "_" gets one more "_" in front.
std::string PackKey(const std::string& name);

// An 8-bit RGBA PNG of the image (zlib's compress and crc32).
Bytes EncodePng(const Image& image);
// The image as icons store a bitmap: the info header with twice the height,
// the 32-bit colour rows bottom-up, then the 1-bit AND mask rows (set where
// the pixel is fully transparent).
Bytes EncodeDib(const Image& image);

class PackWriter {
 public:
  PackWriter();

  // Appends an item and indexes it under section and the name's key;
  // answers the item's offset.
  int32_t AddItem(const std::string& section, const std::string& name, const Bytes& data);
  // An index line exactly as given (tests of unusual keys and offsets).
  void AddIndexLine(const std::string& section, const std::string& key, const std::string& value);
  // An icon group of the images, one entry each at 32 bits per pixel; every
  // image becomes the next numbered item of "icon".
  void AddIconGroup(const std::string& name, const std::vector<Image>& images);

  // The whole pack: items, index, index length.
  Bytes Finish() const;
  bool Write(const std::string& path) const;

 private:
  using Section = std::pair<std::string, std::vector<std::pair<std::string, std::string>>>;
  Section& FindSection(const std::string& name);

  Bytes items_;
  std::vector<Section> sections_;
  int32_t nextImage_ = 1;
};

}  // namespace iconpack
