#include "platform/resources/osPeResources.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <mutex>

#include "platform/kernel/osKernel.h"
#include "platform/kernel/text/osText.h"

namespace os {

namespace pe {

namespace {

// Header layout of the format.
constexpr uint64_t kDosHeaderSize = 64;
constexpr uint64_t kNewHeaderOffsetField = 0x3C;
constexpr uint64_t kFileHeaderSize = 20;
constexpr uint64_t kSectionHeaderSize = 40;
constexpr uint16_t kMagicPe32 = 0x10B;
constexpr uint16_t kMagicPe32Plus = 0x20B;
// Where the data directories start in the optional header of each kind.
constexpr uint64_t kDataDirectoriesPe32 = 96;
constexpr uint64_t kDataDirectoriesPe32Plus = 112;
constexpr uint32_t kResourceDirectoryIndex = 2;
constexpr uint64_t kDirectoryHeaderSize = 16;
constexpr uint64_t kDirectoryEntrySize = 8;
constexpr uint64_t kDataEntrySize = 16;
constexpr uint32_t kHighBit = 0x80000000u;

struct SectionRange {
  uint32_t VirtualAddress = 0;
  uint64_t FileOffset = 0;
  uint64_t Size = 0;  // raw bytes present in the file
};

class PeReader {
 public:
  explicit PeReader(std::span<const uint8_t> file) : File(file) {}

  bool Has(uint64_t off, uint64_t len) const { return off <= File.size() && len <= File.size() - off; }
  uint16_t U16(uint64_t off) const { return uint16_t(File[off] | File[off + 1] << 8); }
  uint32_t U32(uint64_t off) const {
    return uint32_t(File[off]) | uint32_t(File[off + 1]) << 8 | uint32_t(File[off + 2]) << 16 |
           uint32_t(File[off + 3]) << 24;
  }

  // The headers and the section table; the resource directory's address.
  bool ReadHeaders() {
    if (!Has(0, kDosHeaderSize) || File[0] != 'M' || File[1] != 'Z') return false;
    const uint64_t pe = U32(kNewHeaderOffsetField);
    if (!Has(pe, 4 + kFileHeaderSize)) return false;
    if (File[pe] != 'P' || File[pe + 1] != 'E' || File[pe + 2] != 0 || File[pe + 3] != 0) return false;
    const uint64_t fileHeader = pe + 4;
    const uint32_t sectionCount = U16(fileHeader + 2);
    const uint64_t optionalSize = U16(fileHeader + 16);
    const uint64_t optional = fileHeader + kFileHeaderSize;
    if (optionalSize < 2 || !Has(optional, optionalSize)) return false;
    uint64_t directories = 0;
    switch (U16(optional)) {
      case kMagicPe32:
        directories = kDataDirectoriesPe32;
        break;
      case kMagicPe32Plus:
        directories = kDataDirectoriesPe32Plus;
        break;
      default:
        return false;
    }
    if (optionalSize < directories) return false;
    const uint32_t directoryCount = U32(optional + directories - 4);
    if (directoryCount > kResourceDirectoryIndex) {
      const uint64_t entry = optional + directories + 8 * uint64_t(kResourceDirectoryIndex);
      if (optionalSize < entry + 8 - optional) return false;
      ResourceRva = U32(entry);
    }
    if (sectionCount > kMaxSections) return false;
    const uint64_t table = optional + optionalSize;
    if (!Has(table, kSectionHeaderSize * sectionCount)) return false;
    for (uint32_t i = 0; i < sectionCount; ++i) {
      const uint64_t h = table + kSectionHeaderSize * i;
      SectionRange s;
      s.VirtualAddress = U32(h + 12);
      const uint64_t rawSize = U32(h + 16);
      s.FileOffset = U32(h + 20);
      // Raw data cut off by the end of the file counts only as far as it goes.
      s.Size = s.FileOffset <= File.size() ? std::min<uint64_t>(rawSize, File.size() - s.FileOffset) : 0;
      Sections.push_back(s);
    }
    return true;
  }

  // The file offset of Size bytes at the address, all inside one section's
  // raw data; false when they are not.
  bool RvaToOffset(uint32_t Rva, uint64_t Size, uint64_t& Offset, uint64_t* Available = nullptr) const {
    for (const SectionRange& s : Sections) {
      if (Rva < s.VirtualAddress) continue;
      const uint64_t into = uint64_t(Rva) - s.VirtualAddress;
      if (into >= s.Size || Size > s.Size - into) continue;
      Offset = s.FileOffset + into;
      if (Available) *Available = s.Size - into;
      return true;
    }
    return false;
  }

  bool ReadDirectoryTree(std::vector<Resource>& Out) {
    if (ResourceRva == 0) return true;
    if (!RvaToOffset(ResourceRva, kDirectoryHeaderSize, Base, &Length)) return false;
    uint32_t rootCount = 0;
    if (!OpenDirectory(0, rootCount)) return false;
    for (uint32_t i = 0; i < rootCount; ++i) {
      const uint64_t typeEntry = kDirectoryHeaderSize + kDirectoryEntrySize * i;
      std::string type;
      uint16_t typeId = 0;
      uint32_t names = 0;
      if (!EntryName(typeEntry, type, typeId)) return false;
      const uint32_t namesAt = Region32(typeEntry + 4);
      // Every level below the root is a directory of its own: one that
      // points back up (the root, or itself) makes a loop.
      if (!(namesAt & kHighBit) || (namesAt & ~kHighBit) == 0) return false;
      const uint64_t namesDir = namesAt & ~kHighBit;
      if (!OpenDirectory(namesDir, names)) return false;
      for (uint32_t j = 0; j < names; ++j) {
        const uint64_t nameEntry = namesDir + kDirectoryHeaderSize + kDirectoryEntrySize * j;
        Resource r;
        if (!Spend(type.size())) return false;
        r.Type = type;
        if (!EntryName(nameEntry, r.Name, r.Id)) return false;
        const uint32_t langsAt = Region32(nameEntry + 4);
        const uint64_t langsDir = langsAt & ~kHighBit;
        if (!(langsAt & kHighBit) || langsDir == 0 || langsDir == namesDir) return false;
        uint32_t langs = 0;
        if (!OpenDirectory(langsDir, langs)) return false;
        if (langs == 0) continue;  // a name without data: nothing to find
        // The first language; its entry holds the data, never a directory.
        const uint32_t dataAt = Region32(langsDir + kDirectoryHeaderSize + 4);
        if (dataAt & kHighBit) return false;
        if (!InRegion(dataAt, kDataEntrySize)) return false;
        const uint32_t rva = Region32(dataAt);
        const uint32_t size = Region32(dataAt + 4);
        uint64_t offset = 0;
        if (!RvaToOffset(rva, size, offset)) return false;
        r.Offset = offset;
        r.Size = size;
        Out.push_back(std::move(r));
      }
    }
    return true;
  }

 private:
  std::span<const uint8_t> File;
  std::vector<SectionRange> Sections;
  uint32_t ResourceRva = 0;
  // The resource directory: its file offset and the bytes of its section
  // from there; directory offsets count from Base.
  uint64_t Base = 0;
  uint64_t Length = 0;
  uint32_t EntriesRead = 0;
  // Bytes of type and name texts kept: entries may share one long name.
  uint64_t TextKept = 0;

  bool Spend(uint64_t Bytes) {
    if (Bytes > kMaxNameText - TextKept) return false;
    TextKept += Bytes;
    return true;
  }

  bool InRegion(uint64_t off, uint64_t len) const { return off <= Length && len <= Length - off; }
  uint32_t Region32(uint64_t off) const { return U32(Base + off); }

  // A directory's header and entries inside the region, counted against the
  // limit of the whole tree.
  bool OpenDirectory(uint64_t off, uint32_t& Count) {
    if (!InRegion(off, kDirectoryHeaderSize)) return false;
    Count = uint32_t(U16(Base + off + 12)) + U16(Base + off + 14);
    if (Count > kMaxDirectoryEntries - EntriesRead) return false;
    EntriesRead += Count;
    return InRegion(off + kDirectoryHeaderSize, kDirectoryEntrySize * Count);
  }

  // An entry's name: "#n" for a number (Id n), else its counted UTF-16 text.
  bool EntryName(uint64_t entry, std::string& Name, uint16_t& Id) {
    const uint32_t v = Region32(entry);
    if (!(v & kHighBit)) {
      if (v > 0xFFFF) return false;
      Id = uint16_t(v);
      Name = "#" + std::to_string(v);
      return true;
    }
    const uint64_t at = v & ~kHighBit;
    if (!InRegion(at, 2)) return false;
    const uint64_t length = U16(Base + at);
    if (!InRegion(at + 2, 2 * length)) return false;
    std::u16string text(size_t(length), u'\0');
    for (uint64_t k = 0; k < length; ++k) text[size_t(k)] = char16_t(U16(Base + at + 2 + 2 * k));
    Id = 0;
    Name = Utf16ToUtf8(text);
    return Spend(Name.size());
  }
};

}  // namespace

bool ReadResources(std::span<const uint8_t> File, std::vector<Resource>& Out) {
  Out.clear();
  PeReader reader(File);
  if (reader.ReadHeaders() && reader.ReadDirectoryTree(Out)) return true;
  Out.clear();
  SetLastError(ERROR_BAD_EXE_FORMAT);
  return false;
}

}  // namespace pe

namespace {

// A module loaded as a data file: the file's bytes, its resources and
// their entries in the form the resource calls hand out.
struct DataModule {
  std::vector<uint8_t> File;
  std::vector<pe::Resource> Resources;
  std::vector<res::ResourceEntry> Entries;
};

std::mutex gDataModulesLock;
std::vector<std::unique_ptr<DataModule>>& DataModules() {
  static std::vector<std::unique_ptr<DataModule>> modules;
  return modules;
}

// The bytes of a regular file of at most the module limit; false with 126.
bool ReadModuleFile(const std::string& Path, std::vector<uint8_t>& Bytes) {
  // Non-blocking, so that a pipe at the name cannot hold the open.
  const int fd = ::open(Path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return false;
  }
  struct stat st {};
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && uint64_t(st.st_size) <= pe::kMaxModuleFile;
  if (ok) {
    Bytes.resize(size_t(st.st_size));
    size_t done = 0;
    while (done < Bytes.size()) {
      const ssize_t n = ::read(fd, Bytes.data() + done, Bytes.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += size_t(n);
    }
    // A file that shrank while it was read is taken as far as it went.
    Bytes.resize(done);
  }
  ::close(fd);
  if (!ok) SetLastError(ERROR_MOD_NOT_FOUND);
  return ok;
}

}  // namespace

HMODULE LoadDataModule(const std::string& Path) {
  auto module = std::make_unique<DataModule>();
  if (!ReadModuleFile(Path, module->File)) return nullptr;
  if (!pe::ReadResources(module->File, module->Resources)) return nullptr;
  module->File.shrink_to_fit();
  for (const pe::Resource& r : module->Resources)
    module->Entries.push_back(
        res::ResourceEntry{r.Type.c_str(), r.Name.c_str(), module->File.data() + r.Offset, r.Size});
  HMODULE handle = module.get();
  std::lock_guard<std::mutex> lock(gDataModulesLock);
  DataModules().push_back(std::move(module));
  SetLastError(ERROR_SUCCESS);
  return handle;
}

bool IsDataModule(HMODULE Module) { return DataModuleView(Module).Found; }

DataModuleResources DataModuleView(HMODULE Module) {
  if (!Module) return {};
  std::lock_guard<std::mutex> lock(gDataModulesLock);
  for (const std::unique_ptr<DataModule>& m : DataModules())
    if (m.get() == Module) return {true, m->Resources, m->Entries};
  return {};
}

bool FreeDataModule(HMODULE Module) {
  if (!Module) return false;
  std::lock_guard<std::mutex> lock(gDataModulesLock);
  std::vector<std::unique_ptr<DataModule>>& modules = DataModules();
  for (auto it = modules.begin(); it != modules.end(); ++it) {
    if (it->get() != Module) continue;
    modules.erase(it);
    return true;
  }
  return false;
}

}  // namespace os
