// A writer of small module files in the portable executable format, 32-bit
// or 64-bit, holding nothing but a resource section: the files the module
// resource tests and the fuzz corpus read. The layout is fixed so that
// tests can break a file at known places (see PeFile).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace petest {

using Bytes = std::vector<uint8_t>;

// A resource id: a number, or a name when Name is not empty.
struct Id {
  uint16_t Number = 0;
  std::u16string Name;
  Id(int n) : Number(uint16_t(n)) {}  // NOLINT: ids are written as numbers
  Id(const char16_t* name) : Name(name) {}  // NOLINT: or as names
};

struct Resource {
  Id Type;
  Id Name;
  Bytes Data;
};

// The file and where its resource directory lies. Directory offsets count
// from RsrcOffset: the root at 0, its first entry at 16 (name at +0, the
// offset of what it points to at +4).
struct PeFile {
  Bytes File;
  uint32_t RsrcOffset = 0;  // file offset of the resource section
  uint32_t RsrcRva = 0;     // its address in the image
  uint32_t OptionalHeader = 0;
  uint32_t SectionTable = 0;
};

namespace detail {

inline void Put16(Bytes& b, size_t at, uint32_t v) {
  if (b.size() < at + 2) b.resize(at + 2);
  b[at] = uint8_t(v);
  b[at + 1] = uint8_t(v >> 8);
}

inline void Put32(Bytes& b, size_t at, uint32_t v) {
  if (b.size() < at + 4) b.resize(at + 4);
  for (int i = 0; i < 4; ++i) b[at + size_t(i)] = uint8_t(v >> (8 * i));
}

inline uint32_t Align(uint32_t v, uint32_t a) { return (v + a - 1) / a * a; }

inline bool SameId(const Id& a, const Id& b) { return a.Name == b.Name && (!a.Name.empty() || a.Number == b.Number); }

}  // namespace detail

// Writes Resources into a module file: types in order of first use, named
// types before numbered ones, names likewise, one language (0x409) each.
inline PeFile WritePe(const std::vector<Resource>& Resources, bool Pe32Plus) {
  using detail::Put16;
  using detail::Put32;
  constexpr uint32_t kRva = 0x1000;
  constexpr uint32_t kFileAlign = 0x200;

  // The directory tree: types with the indexes of their resources.
  struct Type {
    Id TypeId;
    std::vector<size_t> Items;
  };
  std::vector<Type> types;
  for (size_t i = 0; i < Resources.size(); ++i) {
    Type* t = nullptr;
    for (Type& x : types)
      if (detail::SameId(x.TypeId, Resources[i].Type)) t = &x;
    if (!t) {
      types.push_back(Type{Resources[i].Type, {}});
      t = &types.back();
    }
    t->Items.push_back(i);
  }
  auto namedFirst = [](std::vector<size_t>& order, auto&& idOf) {
    std::vector<size_t> named, numbered;
    for (size_t k : order) (idOf(k).Name.empty() ? numbered : named).push_back(k);
    order = named;
    order.insert(order.end(), numbered.begin(), numbered.end());
  };
  std::vector<size_t> typeOrder;
  for (size_t k = 0; k < types.size(); ++k) typeOrder.push_back(k);
  namedFirst(typeOrder, [&](size_t k) -> const Id& { return types[k].TypeId; });
  for (Type& t : types) namedFirst(t.Items, [&](size_t k) -> const Id& { return Resources[k].Name; });

  // Sizes of each part: root, name directories, language directories, data
  // entries, names, data.
  const uint32_t rootSize = 16 + 8 * uint32_t(types.size());
  uint32_t nameDirsSize = 0;
  for (const Type& t : types) nameDirsSize += 16 + 8 * uint32_t(t.Items.size());
  const uint32_t langDirsSize = 24 * uint32_t(Resources.size());
  const uint32_t dataEntriesSize = 16 * uint32_t(Resources.size());
  Bytes rsrc;
  uint32_t nameDir = rootSize;
  uint32_t langDir = rootSize + nameDirsSize;
  uint32_t dataEntry = langDir + langDirsSize;
  uint32_t strings = dataEntry + dataEntriesSize;
  rsrc.resize(strings);
  auto writeString = [&](const std::u16string& s) {
    const uint32_t at = uint32_t(rsrc.size());
    Put16(rsrc, at, uint32_t(s.size()));
    for (size_t k = 0; k < s.size(); ++k) Put16(rsrc, at + 2 + 2 * k, s[k]);
    return at | 0x80000000u;
  };
  auto idField = [&](const Id& id) { return id.Name.empty() ? uint32_t(id.Number) : writeString(id.Name); };
  auto countEntries = [&](uint32_t at, const std::vector<const Id*>& ids) {
    uint32_t named = 0;
    for (const Id* id : ids) named += id->Name.empty() ? 0 : 1;
    Put16(rsrc, at + 12, named);
    Put16(rsrc, at + 14, uint32_t(ids.size()) - named);
  };
  std::vector<const Id*> typeIds;
  for (size_t k : typeOrder) typeIds.push_back(&types[k].TypeId);
  countEntries(0, typeIds);
  std::vector<uint32_t> dataEntryOf(Resources.size());
  for (size_t ti = 0; ti < typeOrder.size(); ++ti) {
    const Type& t = types[typeOrder[ti]];
    Put32(rsrc, 16 + 8 * ti, idField(t.TypeId));
    Put32(rsrc, 16 + 8 * ti + 4, nameDir | 0x80000000u);
    std::vector<const Id*> nameIds;
    for (size_t k : t.Items) nameIds.push_back(&Resources[k].Name);
    countEntries(nameDir, nameIds);
    for (size_t ni = 0; ni < t.Items.size(); ++ni) {
      const size_t k = t.Items[ni];
      Put32(rsrc, nameDir + 16 + 8 * ni, idField(Resources[k].Name));
      Put32(rsrc, nameDir + 16 + 8 * ni + 4, langDir | 0x80000000u);
      Put16(rsrc, langDir + 14, 1);
      Put32(rsrc, langDir + 16, 0x409);
      Put32(rsrc, langDir + 20, dataEntry);
      dataEntryOf[k] = dataEntry;
      langDir += 24;
      dataEntry += 16;
    }
    nameDir += 16 + 8 * uint32_t(t.Items.size());
  }
  for (size_t k = 0; k < Resources.size(); ++k) {
    rsrc.resize(detail::Align(uint32_t(rsrc.size()), 4));
    const uint32_t at = uint32_t(rsrc.size());
    rsrc.insert(rsrc.end(), Resources[k].Data.begin(), Resources[k].Data.end());
    Put32(rsrc, dataEntryOf[k], kRva + at);
    Put32(rsrc, dataEntryOf[k] + 4, uint32_t(Resources[k].Data.size()));
  }
  const uint32_t rsrcSize = uint32_t(rsrc.size());
  rsrc.resize(detail::Align(rsrcSize, kFileAlign));

  PeFile pe;
  Bytes& f = pe.File;
  f.assign(kFileAlign, 0);
  f[0] = 'M';
  f[1] = 'Z';
  Put32(f, 0x3C, 0x40);
  f[0x40] = 'P';
  f[0x41] = 'E';
  const uint32_t fileHeader = 0x44;
  const uint32_t optionalSize = Pe32Plus ? 240 : 224;
  Put16(f, fileHeader, Pe32Plus ? 0x8664 : 0x14C);  // machine
  Put16(f, fileHeader + 2, 1);                       // one section
  Put16(f, fileHeader + 16, optionalSize);
  Put16(f, fileHeader + 18, 0x2102);  // a data-only library
  const uint32_t opt = fileHeader + 20;
  pe.OptionalHeader = opt;
  Put16(f, opt, Pe32Plus ? 0x20B : 0x10B);
  Put32(f, opt + 32, 0x1000);  // section alignment
  Put32(f, opt + 36, kFileAlign);
  Put32(f, opt + 56, kRva + detail::Align(rsrcSize, 0x1000));  // image size
  Put32(f, opt + 60, kFileAlign);                              // header size
  const uint32_t dirs = opt + (Pe32Plus ? 112 : 96);
  Put32(f, dirs - 4, 16);
  Put32(f, dirs + 16, kRva);
  Put32(f, dirs + 20, rsrcSize);
  const uint32_t sec = opt + optionalSize;
  pe.SectionTable = sec;
  const char name[8] = {'.', 'r', 's', 'r', 'c', 0, 0, 0};
  for (int i = 0; i < 8; ++i) f[sec + uint32_t(i)] = uint8_t(name[i]);
  Put32(f, sec + 8, rsrcSize);
  Put32(f, sec + 12, kRva);
  Put32(f, sec + 16, uint32_t(rsrc.size()));
  Put32(f, sec + 20, kFileAlign);
  Put32(f, sec + 36, 0x40000040);  // initialised data, readable
  f.resize(kFileAlign);
  f.insert(f.end(), rsrc.begin(), rsrc.end());
  pe.RsrcOffset = kFileAlign;
  pe.RsrcRva = kRva;
  return pe;
}

// A 32-bit number written at a file offset (for breaking a file).
inline void Patch32(Bytes& File, size_t At, uint32_t Value) { detail::Put32(File, At, Value); }

// A string-table block (resource type 6, name block + 1 for the texts
// 16 × block to 16 × block + 15): each text its 16-bit length and its
// UTF-16 units; texts past the ones given are empty.
inline Bytes StringTableBlock(const std::vector<std::u16string>& Texts) {
  Bytes block;
  for (size_t k = 0; k < 16; ++k) {
    const std::u16string text = k < Texts.size() ? Texts[k] : std::u16string();
    detail::Put16(block, block.size(), uint32_t(text.size()));
    for (char16_t c : text) detail::Put16(block, block.size(), c);
  }
  return block;
}

}  // namespace petest
