// The program's own resources: files below resources/ (and, for tests,
// tests/resources/) compiled into the executable as one table. The first
// folder level is the type ("RCDATA", "ICON", "GROUP_ICON" or any name), the
// file name without its last extension is the resource name. Types and names
// compare ignoring ASCII case; numeric ids are written "#n".
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/osTypes.h"

namespace os {

namespace res {

struct ResourceEntry {
  const char* type;
  const char* name;
  const unsigned char* data;
  size_t size;
};

namespace detail {
// Defined by the table generated into each executable.
const ResourceEntry* EmbeddedEntries(size_t& count);
}  // namespace detail

// The bytes of a resource, or nothing. Type may be a type name ("RCDATA") or
// a number ("#10", "10" for RT_RCDATA).
std::optional<std::span<const uint8_t>> Find(std::u16string_view type, std::u16string_view name);
// The names of every resource of a type, in table order.
std::vector<std::u16string> ListNames(std::u16string_view type);

}  // namespace res

// Resource ids in pointer form, as MAKEINTRESOURCE makes them: an id is 16
// bits, so that every id reads as a number and never as a name's address.
inline LPCWSTR MAKEINTRESOURCE(WORD id) { return reinterpret_cast<LPCWSTR>(uintptr_t(id)); }
inline bool IS_INTRESOURCE(LPCWSTR p) { return (reinterpret_cast<uintptr_t>(p) >> 16) == 0; }

inline const LPCWSTR RT_ICON = MAKEINTRESOURCE(3);
inline const LPCWSTR RT_STRING = MAKEINTRESOURCE(6);
inline const LPCWSTR RT_RCDATA = MAKEINTRESOURCE(10);
inline const LPCWSTR RT_GROUP_ICON = MAKEINTRESOURCE(14);

// module is NULL or the program's own handle (GetModuleHandle(nullptr)), or
// a module LoadLibraryEx loaded as a data file, whose resources come from
// its file (platform/resources/osPeResources.h); EnumResourceNames hands a
// data-file module's numbered names over as MAKEINTRESOURCE ids. Any other
// handle finds nothing (1813).
HRSRC FindResource(HMODULE module, LPCWSTR name, LPCWSTR type);
HGLOBAL LoadResource(HMODULE module, HRSRC resource);
const void* LockResource(HGLOBAL data);
DWORD SizeofResource(HMODULE module, HRSRC resource);
BOOL FreeResource(HGLOBAL data);
using ENUMRESNAMEPROC = BOOL (*)(HMODULE module, LPCWSTR type, LPWSTR name, LONG_PTR param);
BOOL EnumResourceNames(HMODULE module, LPCWSTR type, ENUMRESNAMEPROC proc, LONG_PTR param);

// The string resource Id of the module, as LoadString reads it: texts lie
// in blocks of 16 (type RT_STRING, block Id / 16 + 1), each a 16-bit length
// and that many UTF-16 code units. False with 1814 when the module has no
// such block, the text is empty, or the block ends before it; ids past
// 0xFFFF (string ids are 16 bits) name no text.
bool LoadStringResource(HMODULE module, UINT id, std::u16string& text);

// The handle that stands for the program itself.
HMODULE ProgramModule();

namespace test {
// Adds a resource of Type and Name (a copy of Data) in front of the
// program's table until RemoveAddedResources; not thread-safe.
void AddResource(std::u16string_view type, std::u16string_view name, std::span<const uint8_t> data);
void RemoveAddedResources();
}  // namespace test

}  // namespace os
