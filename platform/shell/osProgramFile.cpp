#include "platform/shell/osProgramFile.h"

#include <elf.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string_view>
#include <vector>

#include "platform/files/osFolders.h"

namespace os {

namespace {

// Reads a value of type T at offset of the bytes; false past their end.
template <typename T>
bool ReadAt(const std::string& bytes, uint64_t offset, T& value) {
  if (offset > bytes.size() || bytes.size() - offset < sizeof(T)) return false;
  std::memcpy(&value, bytes.data() + offset, sizeof(T));
  return true;
}

// The zero-ended text at offset, at most 4096 bytes; empty when it has no
// end within the bytes.
std::string TextAt(const std::string& bytes, uint64_t offset) {
  if (offset >= bytes.size()) return {};
  const size_t end = bytes.find('\0', size_t(offset));
  if (end == std::string::npos || end - offset > 4096) return {};
  return bytes.substr(size_t(offset), end - size_t(offset));
}

// The ELF reader of one class (Elf64 or Elf32 types), in the byte order of
// this machine.
template <typename Ehdr, typename Phdr, typename Dyn>
std::string ReadElf(const std::string& head, std::string* soname) {
  Ehdr eh;
  if (!ReadAt(head, 0, eh) || eh.e_phentsize != sizeof(Phdr) || eh.e_phnum > 512) return {};
  std::vector<Phdr> phdrs;
  for (unsigned i = 0; i < eh.e_phnum; ++i) {
    Phdr ph;
    if (!ReadAt(head, uint64_t(eh.e_phoff) + uint64_t(i) * sizeof(Phdr), ph)) return {};
    phdrs.push_back(ph);
  }
  for (const Phdr& ph : phdrs)
    if (ph.p_type == PT_INTERP) return TextAt(head, ph.p_offset);
  if (!soname || eh.e_type != ET_DYN) return {};
  // No interpreter: the DT_SONAME of the dynamic section, its string table
  // found through the loaded segment holding its address.
  uint64_t strtab = 0, name = 0;
  bool hasName = false;
  for (const Phdr& ph : phdrs) {
    if (ph.p_type != PT_DYNAMIC) continue;
    for (uint64_t off = ph.p_offset; off + sizeof(Dyn) <= uint64_t(ph.p_offset) + ph.p_filesz; off += sizeof(Dyn)) {
      Dyn d;
      if (!ReadAt(head, off, d) || d.d_tag == DT_NULL) break;
      if (d.d_tag == DT_STRTAB) strtab = d.d_un.d_val;
      if (d.d_tag == DT_SONAME) {
        name = d.d_un.d_val;
        hasName = true;
      }
    }
  }
  if (!hasName) return {};
  for (const Phdr& ph : phdrs)
    if (ph.p_type == PT_LOAD && strtab >= ph.p_vaddr && strtab - ph.p_vaddr < ph.p_filesz) {
      *soname = TextAt(head, strtab - ph.p_vaddr + ph.p_offset + name);
      break;
    }
  return {};
}

// Opens path (with flags besides O_PATH) without following any link on the
// way.
int OpenWithoutLinks(const std::string& path, int flags) {
#ifdef SYS_openat2
  open_how how{};
  how.flags = uint64_t(O_PATH | O_CLOEXEC | O_NOFOLLOW | flags);
  how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  const long fd = ::syscall(SYS_openat2, AT_FDCWD, path.c_str(), &how, sizeof how);
  if (fd >= 0 || (errno != ENOSYS && errno != EPERM)) return int(fd);
#endif
  return ::open(path.c_str(), O_PATH | O_CLOEXEC | O_NOFOLLOW | flags);
}

// The bytes of an O_PATH descriptor's file, read through a descriptor of
// its own for reading.
std::string ReadHead(int fd, size_t limit) {
  const std::string proc = "/proc/self/fd/" + std::to_string(fd);
  const int rd = ::open(proc.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (rd < 0) return {};
  // No more room than the file fills.
  struct stat st;
  if (::fstat(rd, &st) == 0 && S_ISREG(st.st_mode) && uint64_t(st.st_size) < limit) limit = size_t(st.st_size);
  std::string bytes(limit, '\0');
  size_t got = 0;
  while (got < limit) {
    const ssize_t n = ::read(rd, bytes.data() + got, limit - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += size_t(n);
  }
  ::close(rd);
  bytes.resize(got);
  return bytes;
}

bool OwnedByUserOrRoot(const struct stat& st) { return st.st_uid == 0 || st.st_uid == ::geteuid(); }

// Someone besides the user and root may write to what st describes.
bool OthersMayWrite(const struct stat& st) {
  return !OwnedByUserOrRoot(st) || (st.st_mode & S_IWOTH) != 0 ||
         ((st.st_mode & S_IWGRP) != 0 && st.st_gid != ::getegid());
}

// The user may run a file of this owner and mode (as access(X_OK) decides
// from the permission bits alone).
bool MayRunByMode(const struct stat& st) {
  if (::geteuid() == 0) return (st.st_mode & 0111) != 0;
  if (st.st_uid == ::geteuid()) return (st.st_mode & S_IXUSR) != 0;
  std::vector<gid_t> groups(size_t(std::max(::getgroups(0, nullptr), 0)) + 1);
  const int n = ::getgroups(int(groups.size()), groups.data());
  groups.resize(n > 0 ? size_t(n) : 0);
  groups.push_back(::getegid());
  for (gid_t g : groups)
    if (g == st.st_gid) return (st.st_mode & S_IXGRP) != 0;
  return (st.st_mode & S_IXOTH) != 0;
}

// The user may run the file of the descriptor (fd, of stat st) where it
// lies: its permission bits and its file system (one mounted "noexec" runs
// nothing), as the kernel decides at the start.
bool MayRun(int fd, const struct stat& st) {
  if (::faccessat(fd, "", X_OK, AT_EMPTY_PATH | AT_EACCESS) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) return false;
  // Kernels before 5.8 take no empty path here: the descriptor's entry in
  // /proc names the same file.
  const std::string proc = "/proc/self/fd/" + std::to_string(fd);
  if (::faccessat(AT_FDCWD, proc.c_str(), X_OK, AT_EACCESS) == 0) return true;
  if (errno != ENOENT) return false;
  // Without /proc: the bits, and the mount's flags.
  struct statvfs fsInfo;
  return MayRunByMode(st) && ::fstatvfs(fd, &fsInfo) == 0 && (fsInfo.f_flag & ST_NOEXEC) == 0;
}

// The ELF class, byte order and machine of a file's first bytes; empty for
// anything else.
std::string ElfIdentity(const std::string& head) {
  if (head.size() < sizeof(Elf32_Ehdr) || std::memcmp(head.data(), ELFMAG, SELFMAG) != 0) return {};
  return head.substr(EI_CLASS, 2) + head.substr(offsetof(Elf32_Ehdr, e_machine), sizeof(Elf32_Half));
}

// The kernel runs the file itself: an ELF program of this program's own
// kind. Anything else it hands to another program (binfmt_misc's
// interpreters: another machine's ELF, a Java archive, a Windows program),
// which opens the file by the name the kernel gives it.
bool NativeElf(const std::string& head) {
  static const std::string own = [] {
    const int fd = ::open("/proc/self/exe", O_PATH | O_CLOEXEC);
    if (fd < 0) return std::string();
    std::string identity = ElfIdentity(ReadHead(fd, sizeof(Elf64_Ehdr)));
    ::close(fd);
    return identity;
  }();
  const std::string identity = ElfIdentity(head);
  return !identity.empty() && identity == own;
}

struct FileId {
  dev_t dev = 0;
  ino_t ino = 0;
  bool known = false;
};

// The file of the interpreter an ELF program names.
FileId InterpreterOf(const std::string& program) {
  FileId id;
  const int fd = ::open(program.c_str(), O_PATH | O_CLOEXEC);
  if (fd < 0) return id;
  const std::string interp = ElfInterpreter(ReadHead(fd, kElfHeadLimit));
  ::close(fd);
  struct stat st;
  if (!interp.empty() && ::stat(interp.c_str(), &st) == 0) id = {st.st_dev, st.st_ino, true};
  return id;
}

// The loaders of the system: /bin/sh's and this program's interpreter,
// found once.
bool IsSystemLoader(const struct stat& st) {
  static std::once_flag once;
  static FileId loaders[2];
  std::call_once(once, [] {
    loaders[0] = InterpreterOf("/bin/sh");
    loaders[1] = InterpreterOf("/proc/self/exe");
  });
  for (const FileId& id : loaders)
    if (id.known && id.dev == st.st_dev && id.ino == st.st_ino) return true;
  return false;
}

}  // namespace

std::string ElfInterpreter(const std::string& head, std::string* soname) {
  if (soname) soname->clear();
  if (head.size() < EI_NIDENT || std::memcmp(head.data(), ELFMAG, SELFMAG) != 0) return {};
  const bool little = std::endian::native == std::endian::little;
  if (head[EI_DATA] != (little ? ELFDATA2LSB : ELFDATA2MSB)) return {};
  if (head[EI_CLASS] == ELFCLASS64) return ReadElf<Elf64_Ehdr, Elf64_Phdr, Elf64_Dyn>(head, soname);
  if (head[EI_CLASS] == ELFCLASS32) return ReadElf<Elf32_Ehdr, Elf32_Phdr, Elf32_Dyn>(head, soname);
  return {};
}

HeldFile::~HeldFile() {
  if (FFd >= 0) ::close(FFd);
}

std::shared_ptr<const HeldFile> HeldFile::Open(const std::string& path) {
  if (path.empty() || path[0] != '/') return nullptr;
  const size_t slash = path.rfind('/');
  const std::string name = path.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") return nullptr;
  // The folder first, then the file in that very folder: the folder looked
  // at is the one the file lies in, whatever its name gives meanwhile.
  const int folderFd = OpenWithoutLinks(slash == 0 ? "/" : path.substr(0, slash), O_DIRECTORY);
  if (folderFd < 0) return nullptr;
  std::shared_ptr<HeldFile> file(new HeldFile());
  file->FPath = path;
  file->FFd = ::openat(folderFd, name.c_str(), O_PATH | O_CLOEXEC | O_NOFOLLOW);
  struct stat st, folder;
  const bool folderKnown = ::fstat(folderFd, &folder) == 0;
  ::close(folderFd);
  if (file->FFd < 0 || !folderKnown || ::fstat(file->FFd, &st) != 0 || !S_ISREG(st.st_mode)) return nullptr;
  file->FDevice = st.st_dev;
  file->FInode = st.st_ino;
  file->FExecutable = MayRun(file->FFd, st);
  file->FBarred = !file->FExecutable && MayRunByMode(st);
  const std::string head = ReadHead(file->FFd, kElfHeadLimit);
  file->FScript = head.starts_with("#!");
  file->FInterpreted = !NativeElf(head);
  const bool stickyOwnFile = (folder.st_mode & S_ISVTX) != 0 && OwnedByUserOrRoot(folder) && OwnedByUserOrRoot(st);
  file->FShared = OthersMayWrite(st) || (OthersMayWrite(folder) && !stickyOwnFile);
  file->FLoader = IsSystemLoader(st);
  ElfInterpreter(head, &file->FSoName);
  return file;
}

std::string HeldFile::Head(size_t limit) const { return ReadHead(FFd, limit); }

bool HeldFile::StillAt(const std::string& path) const {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_dev == FDevice && st.st_ino == FInode;
}

bool IsPrivateFolder(const std::string& folder) {
  if (folder.empty() || folder[0] != '/' || folder == "/") return false;
  const auto atOrUnder = [&](std::string_view prefix) {
    return folder.starts_with(prefix) && (folder.size() == prefix.size() || folder[prefix.size()] == '/');
  };
  static constexpr std::string_view kSystemPrefixes[] = {"/bin",  "/boot", "/dev",  "/etc", "/lib", "/lib32",
                                                         "/lib64", "/libx32", "/opt", "/proc", "/sbin", "/snap",
                                                         "/srv",  "/sys",  "/usr", "/var"};
  if (!atOrUnder("/var/tmp"))
    for (std::string_view prefix : kSystemPrefixes)
      if (atOrUnder(prefix)) return false;
  std::string home = HomeFolder();
  if (char* real = home.empty() ? nullptr : ::realpath(home.c_str(), nullptr)) {
    home = real;
    std::free(real);
  }
  if (!home.empty() && home.starts_with(folder) && (home.size() == folder.size() || home[folder.size()] == '/'))
    return false;
  struct stat st;
  if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || OthersMayWrite(st)) return false;
  if (::faccessat(AT_FDCWD, folder.c_str(), W_OK, AT_EACCESS) == 0) return true;
  // A read-only medium (a show's disc) holds what was put on it with the
  // show, whoever may write elsewhere.
  return errno == EROFS;
}

}  // namespace os
