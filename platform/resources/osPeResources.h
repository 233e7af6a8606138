// Resources of another system's modules (".dll", ".exe" in the portable
// executable format, 32-bit and 64-bit): the reader of a file's resource
// directory, and the modules LoadLibraryEx makes as data files. Nothing of
// such a module is run, relocated or mapped executable: its file is read
// into memory and only the resource directory and the resources' bytes are
// looked at.
//
// The reader checks every offset and size against the file: the headers,
// the section table (at most 96 sections), the three directory levels
// (type, name, language; a level never repeats one above it), the names
// and every resource's bytes. At most 65,536 directory entries are read
// over the whole tree, and at most 4 MiB of name text is kept (entries may
// share one name). Any fault refuses the whole file. Of the languages
// of a resource the first is taken.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/osTypes.h"
#include "platform/resources/osResources.h"

namespace os {

namespace pe {

inline constexpr uint32_t kMaxSections = 96;
inline constexpr uint32_t kMaxDirectoryEntries = 65536;
// The texts of the names kept, over all resources (UTF-8 bytes).
inline constexpr uint64_t kMaxNameText = uint64_t(4) << 20;
// Files larger than this are not read as modules.
inline constexpr uint64_t kMaxModuleFile = uint64_t(256) << 20;

// One resource: type and name as the resource calls spell them ("#n" for a
// number, the text of a name), Id the number of a numbered name (0 for a
// named one), and where its bytes lie in the file.
struct Resource {
  std::string Type;
  std::string Name;
  uint16_t Id = 0;
  uint64_t Offset = 0;
  uint32_t Size = 0;
};

// The resources of a file in directory order (types, then names). False
// with ERROR_BAD_EXE_FORMAT for a file that is not a portable executable or
// whose resource directory is broken; a valid file without resources gives
// True and no entries.
bool ReadResources(std::span<const uint8_t> File, std::vector<Resource>& Out);

}  // namespace pe

// A module loaded as a data file from the native path, or NULL with the
// last error: 126 when the file cannot be read as a regular file, 193 when
// it is not a valid module (see above).
HMODULE LoadDataModule(const std::string& Path);
// Whether the handle is a live data-file module.
bool IsDataModule(HMODULE Module);
// A live data-file module's resources and their entries (the same order),
// valid until it is freed; Found false for any other handle.
struct DataModuleResources {
  bool Found = false;
  std::span<const pe::Resource> Resources;
  std::span<const res::ResourceEntry> Entries;
};
DataModuleResources DataModuleView(HMODULE Module);
// Frees a data-file module; false when the handle is not one.
bool FreeDataModule(HMODULE Module);

}  // namespace os
