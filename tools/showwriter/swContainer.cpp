/*
 * Builds a show container in memory. Add packs an item's bytes and hands them to AddStored, which
 * checks the name and appends to items_; Build joins the stored bytes, has IndexText describe
 * them, packs that text and puts the trailer behind it. IndexText derives positions by adding up
 * stored sizes in the order of items_, so Build must write the items in that same order. The
 * damage options are read at build time, so they take effect whenever they are set before Build.
 */
#include "tools/showwriter/swContainer.h"

#include <zlib.h>

#include <stdexcept>

#include "showdata/container/kvGlmContainerKey.h"
#include "tools/showwriter/swIniText.h"

namespace showwriter {

namespace {

constexpr char kEndMarker[4] = {'.', 'd', 'n', 'e'};
constexpr std::string_view kProtectionSection = "$protection$";

}  // namespace

std::string NormalizeItemName(std::string_view name) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char ch : name) {
    const unsigned char c = static_cast<unsigned char>(ch);
    if (c == '[') {
      out += '<';
    } else if (c == ']') {
      out += '>';
    } else if (c < 32) {
      out += '#';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += ch;
    }
  }
  return out;
}

Bytes DeflateRaw(std::span<const uint8_t> data) {
  z_stream z{};
  if (deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error("deflateInit2 failed");
  // deflateBound covers the worst case for a single call, so one deflate with Z_FINISH is enough
  // and no output loop is needed.
  Bytes out(deflateBound(&z, uLong(data.size())) + 16);
  z.next_in = const_cast<Bytef*>(data.data());
  z.avail_in = uInt(data.size());
  z.next_out = out.data();
  z.avail_out = uInt(out.size());
  const int rc = deflate(&z, Z_FINISH);
  // The count is read before deflateEnd, and rc is tested after it, so the stream is released on
  // the failing path too.
  const size_t produced = z.total_out;
  deflateEnd(&z);
  if (rc != Z_STREAM_END) throw std::runtime_error("deflate did not finish");
  out.resize(produced);
  return out;
}

// Exclusive or is its own inverse: running the result through this function again gives back the
// plain bytes.
Bytes CipherItem(std::span<const uint8_t> data) {
  static_assert(ContainerKey.size() == 32);
  Bytes out(data.begin(), data.end());
  for (size_t i = 0; i < out.size(); ++i)
    out[i] ^= static_cast<uint8_t>(ContainerKey[i % ContainerKey.size()]);
  return out;
}

Bytes PackItem(std::span<const uint8_t> data, int32_t method) {
  if (method == 1) return DeflateRaw(data);
  if (method == 2) return CipherItem(data);
  return Bytes(data.begin(), data.end());
}

ContainerItem& ContainerWriter::Add(std::string_view name, std::span<const uint8_t> data,
                                    int32_t method) {
  return AddStored(name, PackItem(data, method), method);
}

ContainerItem& ContainerWriter::Add(std::string_view name, std::string_view data,
                                    int32_t method) {
  const auto* p = reinterpret_cast<const uint8_t*>(data.data());
  return Add(name, std::span<const uint8_t>(p, data.size()), method);
}

ContainerItem& ContainerWriter::AddStored(std::string_view name, Bytes stored, int32_t method) {
  const std::string section = NormalizeItemName(name);
  if (section.empty() || section.front() == ' ' || section.back() == ' ')
    throw std::invalid_argument("item name is empty or has blanks at its ends: '" +
                                std::string(name) + "'");
  if (SameText(section, kProtectionSection))
    throw std::invalid_argument("item name is the index's own section");
  // Names are compared as they will appear in the index: "a[1]" and "A<1>" collide, since both
  // become the same section without regard to case.
  for (const ContainerItem& item : items_)
    if (SameText(NormalizeItemName(item.name), section))
      throw std::invalid_argument("item name is not unique: '" + std::string(name) + "'");
  items_.push_back(ContainerItem{std::string(name), std::move(stored), method, true, {}, {}});
  // The reference points into the vector, so it holds only until the next item is added.
  return items_.back();
}

ContainerItem& ContainerWriter::AddAlias(std::string_view name, std::string_view of) {
  for (size_t i = 0; i < items_.size(); ++i) {
    // Aliases are passed over, so sharedWith leads to an item with bytes of its own. The name must
    // match exactly, case included.
    if (items_[i].name != of || items_[i].sharedWith) continue;
    ContainerItem& alias = AddStored(name, Bytes{}, items_[i].method);
    alias.sharedWith = i;
    return alias;
  }
  throw std::invalid_argument("no item to alias: '" + std::string(of) + "'");
}

std::string ContainerWriter::IndexText(int64_t indexOffset) const {
  IniText index;
  std::vector<int64_t> positions;
  // Stored sizes of 10, 0 (an alias) and 5 give the positions 0, 10 and 10; the alias's own entry
  // is not used below.
  int64_t position = 0;
  for (const ContainerItem& item : items_) {
    positions.push_back(position);
    position += int64_t(item.stored.size());
  }
  for (size_t i = 0; i < items_.size(); ++i) {
    const ContainerItem& item = items_[i];
    // An alias names the bytes of its item.
    const size_t at = item.sharedWith.value_or(i);
    const ContainerItem& bytes = items_[at];
    IniNode& section = index.Section(NormalizeItemName(item.name));
    const int64_t stored = int64_t(bytes.stored.size());
    section.Add("_ps", positions[at]);
    // An alias may give a size of its own.
    section.Add("_sz", item.sizeOverride.value_or(bytes.sizeOverride.value_or(stored)));
    if (item.writeMethod) section.Add("_pm", bytes.method);
  }
  IniNode& protection = index.Section(kProtectionSection);
  // The options exclude one another in this order: a given text wins over the shifted offset, and
  // both win over leaving the key out.
  if (damage.strucposText) {
    protection.Add("strucpos", *damage.strucposText);
  } else if (damage.strucposBeyondIndex) {
    protection.Add("strucpos", indexOffset + 1);
  } else if (!damage.omitStrucpos) {
    protection.Add("strucpos", indexOffset);
  }
  protection.Add("glmversion", version);
  return index.ToText(true);
}

Bytes ContainerWriter::Build() const {
  if (damage.fiveByteFile) return Bytes{'s', 'h', 'o', 'w', '!'};
  Bytes out;
  for (const ContainerItem& item : items_) out.insert(out.end(), item.stored.begin(), item.stored.end());
  const int64_t indexOffset = int64_t(out.size());
  // The text holds the index offset, so the items must be laid out before it can be written.
  const std::string text = IndexText(indexOffset);
  Bytes packed = DeflateRaw(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
  if (damage.truncateIndex) packed.resize(packed.size() / 2);
  // Block type 3 is reserved in DEFLATE: the first byte 0xFF makes inflate fail.
  if (damage.corruptIndex) packed.assign(packed.size(), 0xFF);
  out.insert(out.end(), packed.begin(), packed.end());
  PutInt64(out, indexOffset);
  if (!damage.noMarker) out.insert(out.end(), std::begin(kEndMarker), std::end(kEndMarker));
  return out;
}

Bytes ContainerWriter::BuildAppended(std::span<const uint8_t> prefix) const {
  Bytes container = Build();
  Bytes out(prefix.begin(), prefix.end());
  out.insert(out.end(), container.begin(), container.end());
  // The length covers the container with its trailer, but neither the prefix nor these eight
  // bytes. Offsets inside the container still count from its own first byte.
  PutInt64(out, int64_t(container.size()));
  return out;
}

}  // namespace showwriter
