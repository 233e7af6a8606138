// Writes show containers: the items one after another from the container's
// first byte, then the item index as raw-DEFLATEd structured text, then the
// index offset (signed 64-bit, little-endian) and the end marker ".dne". The
// appended form puts other bytes (a stand-in for the player's executable) in
// front and the container's length (signed 64-bit) behind it.
//
// Pack methods: 0 the bytes as they are, 1 raw DEFLATE (no zlib header),
// 2 exclusive or with ContainerKey (key byte i mod 32 for item offset i).
// Any other method number is written as given, with the bytes unchanged.
//
// Damage options make broken containers for the reader's negative tests.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tools/showwriter/swBytes.h"

namespace showwriter {


// The index section name of an item: '[' becomes '<', ']' becomes '>', every
// character below 32 becomes '#' and its code in two upper-case hex digits.
std::string NormalizeItemName(std::string_view name);

// Raw DEFLATE (window bits -15, no header) of the data.
Bytes DeflateRaw(std::span<const uint8_t> data);
// Method 2: every byte combined with ContainerKey[i mod 32] by exclusive or.
Bytes CipherItem(std::span<const uint8_t> data);
// The stored bytes of an item packed with a method (0, 1, 2; others as is).
Bytes PackItem(std::span<const uint8_t> data, int32_t method);

struct ContainerItem {
  std::string name;
  Bytes stored;               // the bytes written into the container
  int32_t method = 0;         // the "_pm" value
  bool writeMethod = true;    // false leaves "_pm" out
  std::optional<int64_t> sizeOverride;  // a "_sz" other than the stored size
  std::optional<size_t> sharedWith;     // an alias: the index of the item whose bytes it names
};

// Ways to break a container on purpose.
struct ContainerDamage {
  bool noMarker = false;            // the trailer ends without ".dne"
  bool fiveByteFile = false;        // the whole file is 5 bytes, no container
  bool omitStrucpos = false;        // "$protection$" has no "strucpos"
  bool strucposBeyondIndex = false; // "strucpos" = index offset + 1
  std::optional<std::string> strucposText;  // "strucpos" with this text
  bool truncateIndex = false;       // only the first half of the packed index
  bool corruptIndex = false;        // the packed index replaced by bytes that do not inflate
};

class ContainerWriter {
 public:
  // Adds an item packed with the method. Names must be unique without
  // regard to ASCII case (after normalisation) and must neither be empty
  // nor start or end with a blank, as the reader trims section names.
  ContainerItem& Add(std::string_view name, std::span<const uint8_t> data, int32_t method);
  ContainerItem& Add(std::string_view name, std::string_view data, int32_t method);
  // Adds an item whose stored bytes are given as they are (for example a
  // method-1 item whose data does not inflate).
  ContainerItem& AddStored(std::string_view name, Bytes stored, int32_t method);
  // Adds a name on the bytes of an item added before (same position, size
  // and method in the index, unless the alias's sizeOverride gives a size
  // of its own; nothing more is stored).
  ContainerItem& AddAlias(std::string_view name, std::string_view of);

  const std::vector<ContainerItem>& items() const { return items_; }

  // "glmversion" of the index.
  std::string version = "fixture-1";
  ContainerDamage damage;

  // The index text as written before it is packed (BOM, CR LF).
  std::string IndexText(int64_t indexOffset) const;
  // The plain form: the container alone.
  Bytes Build() const;
  // The appended form: prefix, the container, its length.
  Bytes BuildAppended(std::span<const uint8_t> prefix) const;

 private:
  std::vector<ContainerItem> items_;
};

}  // namespace showwriter
