// A file that would run, held open from the moment the user is asked about
// it to the moment it starts, so that what starts is the file the question
// named, whatever its name points at by then.
//
// The file is opened by its real path with no link followed on the way
// (openat2 with RESOLVE_NO_SYMLINKS, or O_NOFOLLOW on the last component
// where the kernel has no openat2), its folder first and the file within
// that folder, as O_PATH descriptors: nothing of it is read or run by the
// opening, and the folder looked at is the file's own. Its first bytes are read through that
// descriptor (/proc/self/fd), never by its name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace os {

class HeldFile {
 public:
  HeldFile(const HeldFile&) = delete;
  HeldFile& operator=(const HeldFile&) = delete;
  ~HeldFile();

  // The regular file at path (absolute, no link in it); null when it cannot
  // be opened so, or is no regular file.
  static std::shared_ptr<const HeldFile> Open(const std::string& path);

  const std::string& Path() const { return FPath; }
  int Descriptor() const { return FFd; }
  uint64_t Device() const { return FDevice; }
  uint64_t Inode() const { return FInode; }
  // The first bytes of the file (up to limit).
  std::string Head(size_t limit) const;
  // True while path names this very file (no link, the same device and
  // inode).
  bool StillAt(const std::string& path) const;

  // The user may run it where it lies (its permission bits, and a file
  // system not mounted "noexec"), as the kernel decides.
  bool Executable() const { return FExecutable; }
  // Its permission bits let the user run it, but where it lies runs
  // nothing (a file system mounted "noexec").
  bool Barred() const { return FBarred; }
  // Its first bytes are "#!".
  bool Script() const { return FScript; }
  // The kernel hands it to another program, which opens it by the name the
  // kernel gives (/dev/fd/N): a script, or anything but an ELF program of
  // this machine (binfmt_misc's interpreters). Its start keeps the
  // descriptor open.
  bool Interpreted() const { return FInterpreted; }
  // Someone other than the user and root may change what it holds or which
  // file its name gives: the file or its folder is writable by another user
  // or group, or belongs to one; a folder with the sticky bit counts only
  // when the folder and the file belong to the user or root.
  bool Shared() const { return FShared; }
  // It is the system's dynamic loader: the interpreter that /bin/sh or this
  // program names.
  bool Loader() const { return FLoader; }
  // Its own name ("DT_SONAME") when it is an ELF shared object without an
  // interpreter (the loader is one; a copy keeps that name); else empty.
  const std::string& SharedObjectName() const { return FSoName; }

 private:
  HeldFile() = default;
  std::string FPath;
  int FFd = -1;
  uint64_t FDevice = 0, FInode = 0;
  bool FExecutable = false, FBarred = false, FScript = false, FInterpreted = false, FShared = false,
       FLoader = false;
  std::string FSoName;
};

// The interpreter an ELF program names (PT_INTERP), read from its first
// bytes; empty for other files. DT_SONAME of an ELF shared object without
// an interpreter, in soname; empty otherwise.
std::string ElfInterpreter(const std::string& head, std::string* soname = nullptr);

// Whether every file below folder (a real path: absolute, no link, no
// "..") may be taken as the own file of whatever lies directly in it, as a
// show's own programs are the files below its folder. A folder that
// gathers the files of others, of the system or of the user's whole life
// is none: the file system root; the user's home folder and every folder
// holding it (its files include ~/.local/bin and every program the user
// keeps); a folder the user may not write to (the system's, another
// user's: what lies there was put there by someone else), though a
// read-only medium's folder is the show's (a disc made with its programs);
// a folder someone besides the user and root may write to (/tmp);
// and every folder at or under the system's own prefixes (/usr, /bin,
// /sbin, /lib*, /etc, /opt, /var but its /var/tmp, /boot, /srv, /snap,
// /dev, /proc, /sys), which hold the installed programs whoever the user
// is, root included. Any other folder, such as one the user made for a
// show, is. False when folder cannot be looked at.
bool IsPrivateFolder(const std::string& folder);

// Bytes of a file's start the ELF reader looks at.
inline constexpr size_t kElfHeadLimit = 256u << 10;

}  // namespace os
