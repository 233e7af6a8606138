/*
 * Answers resource lookups by type and name for the running program and for modules loaded as data
 * files. Requests in pointer form become UTF-8 text with one canonical type spelling, then are
 * compared in a linear search over resource entries. A resource handle is simply the address of
 * the matching entry, so loading, locking and sizing only read that entry back. The handle lives
 * as long as its owner: a data-file module until it is freed, an added resource until the added
 * ones are removed. String lookup and name enumeration build on the same search and comparison.
 */
#include "platform/resources/osResources.h"

#include <memory>

#include "platform/kernel/osKernel.h"
#include "platform/kernel/text/osText.h"
#include "platform/resources/osPeResources.h"

namespace os {

namespace {

// Changes only a to z, so the bytes of non-ASCII UTF-8 characters must match exactly.
char AsciiUpper(char c) { return (c >= 'a' && c <= 'z') ? char(c - 32) : c; }

bool SameAsciiText(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (AsciiUpper(a[i]) != AsciiUpper(b[i])) return false;
  return true;
}

struct TypeAlias {
  int id;
  const char* name;
};
// Types without an alias keep their number: RT_STRING stays "#6" on both sides of a comparison.
constexpr TypeAlias kTypeAliases[] = {{3, "ICON"}, {10, "RCDATA"}, {14, "GROUP_ICON"}};

// The canonical spelling of a type: a known number becomes its name.
std::string CanonicalType(std::string type) {
  std::string digits = type;
  if (!digits.empty() && digits[0] == '#') digits.erase(0, 1);
  // At most five digits, so the value stays at or below 99999 and std::stoi cannot overflow.
  // "#10", "10" and "010" all become "RCDATA"; "#" alone has no digits and is returned unchanged.
  bool numeric = !digits.empty() && digits.size() < 6;
  for (char c : digits)
    if (c < '0' || c > '9') numeric = false;
  if (numeric) {
    int id = std::stoi(digits);
    for (const TypeAlias& a : kTypeAliases)
      if (a.id == id) return a.name;
    return "#" + std::to_string(id);
  }
  return type;
}

// Resources a test added, asked before the program's table.
struct AddedResource {
  std::string type;
  std::string name;
  std::vector<uint8_t> data;
  // Points into the three members above, so it is valid only while this object stays where it is.
  // Holding the objects by unique_ptr keeps them in place when the list grows.
  res::ResourceEntry entry;
};
std::vector<std::unique_ptr<AddedResource>>& Added() {
  static std::vector<std::unique_ptr<AddedResource>> added;
  return added;
}

// Both types are brought to canonical form, but names are compared as written: "10" matches type
// "#10", while name "5" does not match name "#5".
bool SameEntry(const res::ResourceEntry& e, const std::string& canonicalType, const std::string& name) {
  return SameAsciiText(CanonicalType(e.type), canonicalType) && SameAsciiText(e.name, name);
}

const res::ResourceEntry* FindEntry(std::u16string_view type, std::u16string_view name) {
  std::string t = CanonicalType(Utf16ToUtf8(type));
  std::string n = Utf16ToUtf8(name);
  // Added resources are searched first and in the order added, so one hides a table entry of the
  // same type and name, and the earliest of equal ones wins.
  for (const std::unique_ptr<AddedResource>& a : Added())
    if (SameEntry(a->entry, t, n)) return &a->entry;
  size_t count = 0;
  const res::ResourceEntry* entries = res::detail::EmbeddedEntries(count);
  for (size_t i = 0; i < count; ++i)
    if (SameEntry(entries[i], t, n)) return &entries[i];
  return nullptr;
}

bool TypeIn(std::span<const res::ResourceEntry> entries, const std::string& canonicalType) {
  for (const res::ResourceEntry& e : entries)
    if (SameAsciiText(CanonicalType(e.type), canonicalType)) return true;
  return false;
}

bool TypeExists(const std::string& canonicalType) {
  for (const std::unique_ptr<AddedResource>& a : Added())
    if (SameAsciiText(CanonicalType(a->type), canonicalType)) return true;
  size_t count = 0;
  const res::ResourceEntry* entries = res::detail::EmbeddedEntries(count);
  return TypeIn({entries, count}, canonicalType);
}

// A resource name or type in pointer form as text ("#n" for numbers).
std::u16string IdText(LPCWSTR id) {
  if (IS_INTRESOURCE(id)) return Utf8ToUtf16("#" + std::to_string(reinterpret_cast<uintptr_t>(id)));
  return std::u16string(id);
}

// Only the address matters: it is a unique non-null handle for the program, and the value is never
// read.
int gProgramModuleTag = 0;

bool IsProgramModule(HMODULE module) { return module == nullptr || module == ProgramModule(); }

}  // namespace

namespace res {

std::optional<std::span<const uint8_t>> Find(std::u16string_view type, std::u16string_view name) {
  const ResourceEntry* e = FindEntry(type, name);
  if (!e) return std::nullopt;
  return std::span<const uint8_t>(e->data, e->size);
}

// Walks the embedded table only; resources added through AddResource are not listed.
std::vector<std::u16string> ListNames(std::u16string_view type) {
  std::vector<std::u16string> names;
  std::string t = CanonicalType(Utf16ToUtf8(type));
  size_t count = 0;
  const ResourceEntry* entries = detail::EmbeddedEntries(count);
  for (size_t i = 0; i < count; ++i)
    if (SameAsciiText(CanonicalType(entries[i].type), t)) names.push_back(Utf8ToUtf16(entries[i].name));
  return names;
}

}  // namespace res

HMODULE ProgramModule() { return &gProgramModuleTag; }

namespace {

// FindResource in a module loaded as a data file.
HRSRC FindDataModuleResource(const DataModuleResources& module, LPCWSTR name, LPCWSTR type) {
  const std::string t = CanonicalType(Utf16ToUtf8(IdText(type)));
  const std::string n = Utf16ToUtf8(IdText(name));
  for (const res::ResourceEntry& e : module.Entries)
    if (SameEntry(e, t, n)) return const_cast<res::ResourceEntry*>(&e);
  // The name error means that the type has at least one entry in this module; otherwise the type
  // itself is reported as missing.
  SetLastError(TypeIn(module.Entries, t) ? ERROR_RESOURCE_NAME_NOT_FOUND : ERROR_RESOURCE_TYPE_NOT_FOUND);
  return nullptr;
}

}  // namespace

HRSRC FindResource(HMODULE module, LPCWSTR name, LPCWSTR type) {
  // MAKEINTRESOURCE(0) is also a null pointer, so id 0 is refused here too, before IdText could
  // turn it into "#0".
  if (name == nullptr || type == nullptr) {
    SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
    return nullptr;
  }
  if (!IsProgramModule(module)) {
    const DataModuleResources data = DataModuleView(module);
    if (data.Found) return FindDataModuleResource(data, name, type);
    SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
    return nullptr;
  }
  std::u16string t = IdText(type);
  const res::ResourceEntry* e = FindEntry(t, IdText(name));
  if (!e) {
    SetLastError(TypeExists(CanonicalType(Utf16ToUtf8(t))) ? ERROR_RESOURCE_NAME_NOT_FOUND
                                                           : ERROR_RESOURCE_TYPE_NOT_FOUND);
    return nullptr;
  }
  return const_cast<res::ResourceEntry*>(e);
}

// The bytes are already in memory, so the entry pointer is passed through and LockResource casts
// it back.
HGLOBAL LoadResource(HMODULE /*module*/, HRSRC resource) { return resource; }

const void* LockResource(HGLOBAL data) {
  if (!data) return nullptr;
  return static_cast<const res::ResourceEntry*>(data)->data;
}

DWORD SizeofResource(HMODULE /*module*/, HRSRC resource) {
  if (!resource) return 0;
  return DWORD(static_cast<const res::ResourceEntry*>(resource)->size);
}

// Nothing was allocated, so there is nothing to release; FALSE is this call's success value.
BOOL FreeResource(HGLOBAL /*data*/) { return FALSE; }

bool LoadStringResource(HMODULE module, UINT id, std::u16string& text) {
  constexpr DWORD kStringNotFound = 1814;
  text.clear();
  // Must come before the cast to WORD below: id 0x100000 would give block 0x10001, which wraps to
  // 1 and would read the text of id 0.
  if (id > 0xFFFF) {
    SetLastError(kStringNotFound);
    return false;
  }
  // Id 37 gives 37 / 16 + 1 = block 3, and 37 & 15 = 5 texts to skip inside it.
  HRSRC found = FindResource(module, MAKEINTRESOURCE(WORD((id >> 4) + 1)), RT_STRING);
  const auto* block = found ? static_cast<const uint8_t*>(LockResource(LoadResource(module, found))) : nullptr;
  if (!block) {
    SetLastError(kStringNotFound);
    return false;
  }
  const size_t size = SizeofResource(module, found);
  // Reads a little-endian code unit byte by byte, so the block needs no alignment. The caller must
  // first check that at + 2 lies within size.
  auto unit = [&](size_t at) { return char16_t(block[at] | (block[at + 1] << 8)); };
  // Skips the texts before this one, each checked against the block's end.
  size_t at = 0;
  for (UINT k = 0; k < (id & 15); ++k) {
    // Leaving early is enough, because the same test after the loop then reports the failure. A
    // skipped text of two units moves at by 2 + 4 = 6 bytes, an empty one by 2.
    if (at + 2 > size) break;
    at += 2 + 2 * size_t(unit(at));
  }
  // The order matters: the first test makes the length readable for the other two.
  if (at + 2 > size || unit(at) == 0 || at + 2 + 2 * size_t(unit(at)) > size) {
    SetLastError(kStringNotFound);
    return false;
  }
  const size_t length = unit(at);
  text.resize(length);
  for (size_t k = 0; k < length; ++k) text[k] = unit(at + 2 + 2 * k);
  return true;
}

namespace {

// EnumResourceNames over a module loaded as a data file: numbered names are
// handed over as MAKEINTRESOURCE ids, named ones as text.
BOOL EnumDataModuleNames(HMODULE module, const DataModuleResources& data, LPCWSTR type, ENUMRESNAMEPROC proc,
                         LONG_PTR param) {
  const std::string t = CanonicalType(Utf16ToUtf8(IdText(type)));
  if (!TypeIn(data.Entries, t)) {
    SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
    return FALSE;
  }
  for (size_t i = 0; i < data.Entries.size(); ++i) {
    if (!SameAsciiText(CanonicalType(data.Entries[i].type), t)) continue;
    // Entries and Resources run in parallel, so one index serves both. The entry gives the type to
    // compare, the resource the numeric id.
    const pe::Resource& r = data.Resources[i];
    std::u16string text;
    LPWSTR name = nullptr;
    // A name numbered 0 also has Id 0 and goes out as the text "#0", since its pointer form would
    // be null.
    if (r.Id != 0) {
      name = const_cast<LPWSTR>(MAKEINTRESOURCE(r.Id));
    } else {
      text = Utf8ToUtf16(r.Name);
      name = text.data();
    }
    // A text name lives only for this pass, so proc must copy it to keep it. It must not free the
    // module either, as the spans in data point into it. Stopping early still returns TRUE.
    if (!proc(module, type, name, param)) break;
  }
  return TRUE;
}

}  // namespace

BOOL EnumResourceNames(HMODULE module, LPCWSTR type, ENUMRESNAMEPROC proc, LONG_PTR param) {
  if (type == nullptr || proc == nullptr) {
    SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
    return FALSE;
  }
  if (!IsProgramModule(module)) {
    const DataModuleResources data = DataModuleView(module);
    if (data.Found) return EnumDataModuleNames(module, data, type, proc, param);
    SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
    return FALSE;
  }
  // The names are copied before the first call, and numbered ones reach proc here as "#n" text.
  std::vector<std::u16string> names = res::ListNames(IdText(type));
  if (names.empty()) {
    SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
    return FALSE;
  }
  for (std::u16string& n : names)
    if (!proc(module, type, n.data(), param)) break;
  return TRUE;
}

namespace test {

void AddResource(std::u16string_view type, std::u16string_view name, std::span<const uint8_t> data) {
  auto a = std::make_unique<AddedResource>();
  a->type = Utf16ToUtf8(type);
  a->name = Utf16ToUtf8(name);
  a->data.assign(data.begin(), data.end());
  // Set last, because the pointers refer to the strings and bytes filled in above; changing those
  // afterwards could leave them dangling.
  a->entry = res::ResourceEntry{a->type.c_str(), a->name.c_str(), a->data.data(), a->data.size()};
  Added().push_back(std::move(a));
}

// Ends the life of every handle FindResource gave out for an added resource.
void RemoveAddedResources() { Added().clear(); }

}  // namespace test

}  // namespace os
