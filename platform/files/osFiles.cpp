/*
 * Answers Windows-style file calls with Linux system calls. Names pass through Resolve, which
 * refuses foreign paths, turns backslashes into slashes where needed and falls back to a match
 * ignoring case; the calls then work on the native path. CreateFile and FindFirstFile wrap their
 * results in kernel objects, and the calls on handles look these up again. Failures become
 * last-error codes, mostly through FailErrno. The folder listing cache, under its own lock, and
 * the error mode are the state shared between calls.
 */
#include "platform/files/osFiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/files/osFileNames.h"
#include "platform/kernel/osHandles.h"
#include "platform/kernel/osKernel.h"
#include "platform/kernel/text/osText.h"

namespace os {

namespace {

// ---------------------------------------------------------------------------
// Handles: open files and folder searches are kernel objects, so CloseHandle
// ends them and a closed handle answers error 6.

struct FindEntry {
  WIN32_FIND_DATA data;
  // Sort key for FindFirstFile; it is not handed to the caller.
  std::u16string upper;
};

// Takes over the descriptor and closes it in the destructor, so nothing else may close it once the
// object exists.
class FileObject : public KernelObject {
 public:
  explicit FileObject(int fd) : fd_(fd) {}
  ~FileObject() override { ::close(fd_); }
  int Fd() const { return fd_; }

 private:
  int fd_;
};

// A search is a snapshot: the entries are gathered before the object is made, so later changes in
// the folder do not show. The lock guards the position, so two threads on one handle get different
// entries.
class FindObject : public KernelObject {
 public:
  explicit FindObject(std::vector<FindEntry> entries) : entries_(std::move(entries)) {}
  // The next entry, or false at the end.
  bool Next(WIN32_FIND_DATA* data) {
    std::lock_guard<std::mutex> lock(lock_);
    if (next_ >= entries_.size()) return false;
    // A null data pointer still uses up the entry.
    if (data) *data = entries_[next_].data;
    ++next_;
    return true;
  }

 private:
  std::mutex lock_;
  std::vector<FindEntry> entries_;
  size_t next_ = 0;
};

// The open file of a handle (which keeps its descriptor open while in use),
// or nullptr with error 6.
std::shared_ptr<FileObject> FileOf(HANDLE h) { return HandleObjectAs<FileObject>(h); }

// ---------------------------------------------------------------------------
// Paths.

bool IsSep(char16_t c) { return c == u'\\' || c == u'/'; }

// Drops a "\\?\" prefix ("\\?\UNC\" becomes "\\").
std::u16string_view DropLongPrefix(std::u16string_view name, bool& unc) {
  unc = false;
  // Only the spelling with backslashes counts as the prefix: "\\?\/home/a" leaves "/home/a".
  if (name.size() >= 4 && name[0] == u'\\' && name[1] == u'\\' && name[2] == u'?' && name[3] == u'\\') {
    name.remove_prefix(4);
    // The remainder still begins with "UNC\" here. Callers must go by the flag, as IsForeignPath
    // does, and not open the remainder.
    if (name.size() >= 4 && (name[0] == u'U' || name[0] == u'u') && (name[1] == u'N' || name[1] == u'n') &&
        (name[2] == u'C' || name[2] == u'c') && name[3] == u'\\')
      unc = true;
  }
  return name;
}

// Works on the text alone: "/a/b" gives "/a", "/a" gives "/" and "a" gives ".".
std::string Parent(const std::string& path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// The root "/" has an empty leaf, which AttributesOf allows for.
std::string Leaf(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// An empty dir is the start of a relative walk in MatchComponents; adding a slash there would make
// the path absolute.
std::string Join(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  if (dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

// Follows links, so a link to a folder counts as one.
bool IsFolder(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Sets the last error for a failed call on path and answers it: a missing
// leaf is 2, a missing folder on the way 3.
DWORD FailErrno(int err, const std::string& path) {
  DWORD code;
  switch (err) {
    // The error number comes in as a parameter because the stat inside IsFolder may overwrite
    // errno.
    case ENOENT: code = IsFolder(Parent(path)) ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND; break;
    case ENOTDIR: code = ERROR_PATH_NOT_FOUND; break;
    // An open with O_NOFOLLOW gives ELOOP on a link, a write-only non-blocking open of a pipe
    // without a reader gives ENXIO, and writing to a running program gives ETXTBSY.
    case ELOOP:
    case ENXIO:
    case ETXTBSY: code = ERROR_ACCESS_DENIED; break;
    default: code = ErrorFromErrno(err);
  }
  SetLastError(code);
  return code;
}

// Folder listings used to match names ignoring case. A listing is kept while
// the folder's modification time stays the same; one read while the folder
// was changed recently is not kept, as the time does not move on every
// change within one clock tick.
struct Listing {
  // Time, device and inode together identify what was read, so another folder put at the same path
  // does not pass for this one.
  struct timespec mtime;
  dev_t dev;
  ino_t ino;
  std::vector<std::pair<std::u16string, std::string>> names;  // (upper-case, name), byte order
};

constexpr size_t kMaxCachedListings = 256;
constexpr int64_t kListingSettleSeconds = 2;

// Guards the map, not the listings: these are not changed once stored, and a caller's shared
// pointer keeps one alive after it is dropped from the map. The lock is not held while a folder is
// read.
std::mutex gListingsLock;
std::map<std::string, std::shared_ptr<const Listing>> gListings;

// Answers nullptr when the path is no folder or cannot be opened; MatchInFolder then treats it as
// having no match.
std::shared_ptr<const Listing> FolderListing(const std::string& folder) {
  struct stat st;
  if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return nullptr;
  {
    std::lock_guard<std::mutex> lock(gListingsLock);
    auto it = gListings.find(folder);
    if (it != gListings.end()) {
      const Listing& l = *it->second;
      if (l.dev == st.st_dev && l.ino == st.st_ino && l.mtime.tv_sec == st.st_mtim.tv_sec &&
          l.mtime.tv_nsec == st.st_mtim.tv_nsec)
        return it->second;
      gListings.erase(it);
    }
  }
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return nullptr;
  auto listing = std::make_shared<Listing>();
  // This is the time from before the reading. A change made during the reading gives the folder a
  // later time, so the next call reads it again.
  listing->mtime = st.st_mtim;
  listing->dev = st.st_dev;
  listing->ino = st.st_ino;
  while (struct dirent* e = ::readdir(dir)) {
    std::string n = e->d_name;
    if (n == "." || n == "..") continue;
    // The native bytes are kept beside the upper-cased form, because the path that gets opened
    // must be spelled exactly as on disk.
    listing->names.emplace_back(UpperName(Utf8ToUtf16(n)), n);
  }
  ::closedir(dir);
  // The order of readdir is arbitrary; sorting by native name makes the choice between names that
  // differ only in case repeatable.
  std::sort(listing->names.begin(), listing->names.end(),
            [](const auto& a, const auto& b) { return a.second < b.second; });
  struct timespec now;
  ::clock_gettime(CLOCK_REALTIME, &now);
  // A folder changed at second 100 and read at 101 is not kept, as 1 is less than 2; read at 102
  // it is. A modification time in the future also keeps the listing out.
  if (now.tv_sec - st.st_mtim.tv_sec >= kListingSettleSeconds) {
    std::lock_guard<std::mutex> lock(gListingsLock);
    // A full cache is emptied as a whole; the cost is reading the folders again.
    if (gListings.size() >= kMaxCachedListings) gListings.clear();
    gListings[folder] = listing;
  }
  return listing;
}

// The entry of folder whose name equals name ignoring case, the first in byte
// order; empty when none.
std::string MatchInFolder(const std::string& folder, const std::string& name) {
  // An empty folder is the start of a relative path, hence the current folder.
  std::shared_ptr<const Listing> listing = FolderListing(folder.empty() ? "." : folder);
  if (!listing) return {};
  std::u16string upper = UpperName(Utf8ToUtf16(name));
  // The list is sorted by native name, not by the upper-case one, so the search is linear. With
  // "Readme" and "readme" present, "README" finds "Readme".
  for (const auto& [u, n] : listing->names)
    if (u == upper) return n;
  return {};
}

// Walks the components of a path that was not found as written and replaces
// each missing one by an entry that differs only in letter case.
std::string MatchComponents(const std::string& path) {
  // With "/data/logs" on disk, "/Data/LOGS/a.txt" becomes "/data/logs/a.txt" even if a.txt does
  // not exist yet, so a new file lands in the existing folder.
  std::string result = path[0] == '/' ? "/" : "";
  size_t pos = 0;
  while (pos < path.size()) {
    size_t end = path.find('/', pos);
    if (end == std::string::npos) end = path.size();
    std::string comp = path.substr(pos, end - pos);
    pos = end + 1;
    // Doubled slashes give empty components, which are dropped.
    if (comp.empty()) continue;
    std::string candidate = Join(result, comp);
    struct stat st;
    // lstat counts a link with a missing target as present, so such a name is kept as written.
    if (comp != "." && comp != ".." && ::lstat(candidate.c_str(), &st) != 0) {
      // With another error, such as a folder that may not be searched, the path goes back
      // unchanged and the caller's own system call reports the reason.
      if (errno != ENOENT) return path;
      std::string match = MatchInFolder(result, comp);
      if (match.empty()) {
        // Not there in any spelling: the rest stays as written.
        return pos < path.size() ? candidate + "/" + path.substr(pos) : candidate;
      }
      candidate = Join(result, match);
    }
    result = candidate;
  }
  return result;
}

// The native path for a name, or empty with the last error set.
std::string Resolve(std::u16string_view name) {
  // This also covers the UNC form, so the flag set by DropLongPrefix below needs no second test.
  if (IsForeignPath(name)) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return {};
  }
  bool unc;
  std::string path = Utf16ToUtf8(DropLongPrefix(name, unc));
  struct stat st;
  if (path.find('\\') != std::string::npos) {
    // A Linux name may hold a backslash: a name that exists as written (one
    // the user or the desktop gave) is that file. Else the backslash is a
    // separator, as in the names shows carry.
    if (::lstat(path.c_str(), &st) == 0) return path;
    for (char& c : path)
      if (c == '\\') c = '/';
  }
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  // Null and empty names end here, as does a bare "\\?\" prefix.
  if (path.empty()) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return {};
  }
  // An exact spelling wins over one that differs in case, and the usual call pays for one lstat
  // instead of a folder listing.
  if (::lstat(path.c_str(), &st) == 0) return path;
  // Other failures say nothing about spelling; the path is returned so that the caller's own call
  // meets the error and reports it.
  if (errno != ENOENT && errno != ENOTDIR) return path;
  return MatchComponents(path);
}

// A null name becomes an empty one, which Resolve refuses with ERROR_PATH_NOT_FOUND.
std::u16string_view View(LPCWSTR name) { return name ? std::u16string_view(name) : std::u16string_view(); }

// Whether others may write to the folder that holds path.
bool ParentIsShared(const std::string& path) {
  // The sticky bit makes no difference: a folder with mode 1777 counts as shared. CreateFile and
  // CreateDirectory use this to give what they create there owner-only modes.
  struct stat st;
  return ::stat(Parent(path).c_str(), &st) == 0 && (st.st_mode & S_IWOTH);
}

// A FILETIME counts steps of 100 nanoseconds from 1601, and the constant is the distance to 1970.
// One second and 250 nanoseconds give 10000000 + 2 + 116444736000000000 = 116444736010000002.
FILETIME FileTimeOf(int64_t sec, int64_t nsec) {
  int64_t t = sec * 10000000 + nsec / 100 + 116444736000000000LL;
  uint64_t u = uint64_t(t);
  return FILETIME{DWORD(u), DWORD(u >> 32)};
}

// The high half is widened before the shift, since shifting a 32-bit value by 32 is undefined.
int64_t FileTimeValue(const FILETIME& ft) {
  return int64_t((uint64_t(ft.dwHighDateTime) << 32) | ft.dwLowDateTime);
}

// Read-only reflects the owner's write bit, whoever runs the program. The normal attribute is set
// only when no other applies: a writable folder named ".cache" gets directory and hidden.
DWORD AttributesOf(const struct stat& st, const std::string& leaf) {
  DWORD a = 0;
  if (S_ISDIR(st.st_mode)) a |= FILE_ATTRIBUTE_DIRECTORY;
  if (!(st.st_mode & S_IWUSR)) a |= FILE_ATTRIBUTE_READONLY;
  if (!leaf.empty() && leaf[0] == '.' && leaf != "." && leaf != "..") a |= FILE_ATTRIBUTE_HIDDEN;
  if (a == 0) a = FILE_ATTRIBUTE_NORMAL;
  return a;
}

// Creation time: the birth time where the file system keeps one.
FILETIME CreationTimeOf(int dirfd, const char* path, int flags, const struct stat& st) {
  struct statx sx;
  // The call can succeed without a birth time, so the mask must be tested too. The modification
  // time stands in when there is none.
  if (::statx(dirfd, path, flags, STATX_BTIME, &sx) == 0 && (sx.stx_mask & STATX_BTIME))
    return FileTimeOf(sx.stx_btime.tv_sec, sx.stx_btime.tv_nsec);
  return FileTimeOf(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
}

void FillAttributeData(const struct stat& st, const std::string& leaf, FILETIME creation,
                       WIN32_FILE_ATTRIBUTE_DATA& d) {
  d.dwFileAttributes = AttributesOf(st, leaf);
  d.ftCreationTime = creation;
  d.ftLastAccessTime = FileTimeOf(st.st_atim.tv_sec, st.st_atim.tv_nsec);
  d.ftLastWriteTime = FileTimeOf(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
  // Folders report size 0. The size is split into halves: 5368709120 bytes (5 GiB) give high 1 and
  // low 1073741824.
  uint64_t size = S_ISDIR(st.st_mode) ? 0 : uint64_t(st.st_size);
  d.nFileSizeHigh = DWORD(size >> 32);
  d.nFileSizeLow = DWORD(size);
}

// Clearing the last error matters where a result is ambiguous: the low half from SetFilePointer or
// GetFileSize may equal the failure value, and a zero last error then shows success.
bool Succeed() {
  SetLastError(ERROR_SUCCESS);
  return true;
}

// FALSE with the last error taken from errno.
BOOL FailErrnoNow() {
  // Call this straight after the failed system call, before anything else can change errno.
  SetLastErrorFromErrno(errno);
  return FALSE;
}

std::atomic<UINT> gErrorMode{0};

// Glob with "*" and "?" over upper-cased texts.
bool Glob(std::u16string_view p, std::u16string_view s) {
  // On a mismatch the scan returns to the latest star and lets it take one more character. For
  // "*AB" and "AAB" the star first takes nothing, fails at the second A, then takes one A and
  // matches. Earlier stars need no retry.
  size_t pi = 0, si = 0, starP = std::u16string_view::npos, starS = 0;
  while (si < s.size()) {
    if (pi < p.size() && (p[pi] == u'?' || p[pi] == s[si])) {
      ++pi;
      ++si;
    } else if (pi < p.size() && p[pi] == u'*') {
      starP = pi++;
      starS = si;
    } else if (starP != std::u16string_view::npos) {
      pi = starP + 1;
      si = ++starS;
    } else {
      return false;
    }
  }
  while (pi < p.size() && p[pi] == u'*') ++pi;
  // Stars left at the end match nothing, so "A*" accepts "A"; any other leftover means no match.
  return pi == p.size();
}

// The second half of a move between file systems, for MoveFileEx. It carries over the data and
// asks for the source's permission bits, without setuid, setgid or sticky.
bool CopyFileData(const std::string& from, const std::string& to, bool replace) {
  int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return FailErrno(errno, from), false;
  struct stat st;
  ::fstat(in, &st);
  // Without replace, O_EXCL makes the existence test and the creation one step. O_NOFOLLOW refuses
  // a link at the target name instead of writing through it.
  int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW | (replace ? 0 : O_EXCL),
                   st.st_mode & 0777);
  if (out < 0) {
    // Saved because closing the source may change errno.
    int err = errno;
    ::close(in);
    if (err == EEXIST) return SetLastError(ERROR_ALREADY_EXISTS), false;
    return FailErrno(err, to), false;
  }
  std::vector<char> buf(65536);
  bool ok = true;
  for (;;) {
    ssize_t n = ::read(in, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n < 0) ok = false, FailErrno(errno, from);
      break;
    }
    // One write may take fewer bytes than asked, so the rest of the block is offered again.
    for (ssize_t done = 0; done < n;) {
      ssize_t w = ::write(out, buf.data() + done, size_t(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) {
        ok = false;
        FailErrno(errno, to);
        break;
      }
      done += w;
    }
    if (!ok) break;
  }
  ::close(in);
  // Some file systems report a failed write only at close, so this result decides whether the copy
  // counts as complete.
  if (::close(out) != 0 && ok) ok = false, FailErrno(errno, to);
  // An incomplete target is removed; the source has not been touched.
  if (!ok) ::unlink(to.c_str());
  return ok;
}

}  // namespace

// ---------------------------------------------------------------------------

bool IsForeignPath(std::u16string_view name) {
  bool unc;
  std::u16string_view rest = DropLongPrefix(name, unc);
  if (unc) return true;
  // A letter and a colon are enough: "C:\x", "c:x" and also a Linux name such as "a:b" count as
  // foreign. Two leading forward slashes do not.
  if (rest.size() >= 2 && rest[1] == u':' &&
      ((rest[0] >= u'A' && rest[0] <= u'Z') || (rest[0] >= u'a' && rest[0] <= u'z')))
    return true;
  // "\\server\share": two leading backslashes and a name.
  return rest.size() >= 3 && rest[0] == u'\\' && rest[1] == u'\\' && !IsSep(rest[2]);
}

std::string NativePath(std::u16string_view name) { return Resolve(name); }

// Tests by opening the file and closing it again. Empty text means that the open worked, that the
// file is missing, or that the name did not resolve, so it is no proof that the file can be read.
std::u16string ReadFailureReason(std::u16string_view name) {
  const std::string path = Resolve(name);
  if (path.empty()) return {};
  // Non-blocking, so that a pipe with no writer does not hold the call.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd >= 0) {
    ::close(fd);
    return {};
  }
  const int err = errno;
  if (err == ENOENT || err == ENOTDIR) return {};
  char buffer[256];
  // This is the GNU form of strerror_r, whose returned pointer may lead to a fixed text and not
  // into the buffer, so the result is used and not the buffer.
  return Utf8ToUtf16(::strerror_r(err, buffer, sizeof buffer));
}

bool MatchesFilePattern(std::u16string_view pattern, std::u16string_view name) {
  std::u16string p = UpperName(pattern), s = UpperName(name);
  // A final ".*" also accepts names without an extension: "*.*" is tried as "*" too and so matches
  // "README".
  if (p.size() >= 2 && p.compare(p.size() - 2, 2, u".*") == 0)
    return Glob(p, s) || Glob(std::u16string_view(p).substr(0, p.size() - 2), s);
  // A final dot asks for a name without any dot: "*." accepts "Makefile" and refuses "a.txt".
  // Patterns made only of dots are left to the plain match below.
  if (!p.empty() && p.back() == u'.' && p.find_first_not_of(u'.') != std::u16string::npos)
    return s.find(u'.') == std::u16string::npos && Glob(std::u16string_view(p).substr(0, p.size() - 1), s);
  return Glob(p, s);
}

// The order matters: open, check what was opened, take the lock, and only then truncate a writable
// file, so that a refused call leaves its contents alone. The security attributes and the template
// are ignored.
HANDLE CreateFile(LPCWSTR name, DWORD access, DWORD share, SECURITY_ATTRIBUTES* /*sa*/, DWORD disposition,
                  DWORD flags, HANDLE /*templateFile*/) {
  std::string path = Resolve(View(name));
  if (path.empty()) return INVALID_HANDLE_VALUE;
  if (disposition < CREATE_NEW || disposition > TRUNCATE_EXISTING) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  bool creates = disposition == CREATE_NEW || disposition == CREATE_ALWAYS || disposition == OPEN_ALWAYS;
  bool own = (flags & FILE_FLAG_OWN_FILE) != 0;
  bool shared = creates && ParentIsShared(path);
  // Non-blocking so that opening a pipe does not wait for its other end; the flag is cleared again
  // once the file is accepted.
  int oflags = O_CLOEXEC | O_NONBLOCK;
  if (access & GENERIC_WRITE)
    oflags |= (access & GENERIC_READ) ? O_RDWR : O_WRONLY;
  else
    oflags |= O_RDONLY;
  // For files of our own and for creation in a folder others can write to, a link at the name is
  // refused even if the caller did not ask for that.
  if (own || shared || (flags & FILE_FLAG_OPEN_REPARSE_POINT)) oflags |= O_NOFOLLOW;
  mode_t mode = (own || shared) ? 0600 : 0666;
  bool writable = (access & GENERIC_WRITE) != 0;
  bool truncate = disposition == TRUNCATE_EXISTING;

  bool existed = false;
  int fd = -1;
  if (creates) {
    // Trying an exclusive creation first shows without a gap whether the file was already there,
    // which the last error must tell on success.
    fd = ::open(path.c_str(), oflags | O_CREAT | O_EXCL, mode);
    if (fd < 0 && errno == EEXIST) {
      if (disposition == CREATE_NEW) {
        SetLastError(ERROR_FILE_EXISTS);
        return INVALID_HANDLE_VALUE;
      }
      existed = true;
      truncate = disposition == CREATE_ALWAYS;
      // The second open does not create: a file that vanished in between gives a not-found error.
      // Truncation is left to the open only without write access, as ftruncate needs a writable
      // descriptor.
      fd = ::open(path.c_str(), oflags | (truncate && !writable ? O_TRUNC : 0));
    }
  } else {
    fd = ::open(path.c_str(), oflags | (truncate && !writable ? O_TRUNC : 0));
  }
  if (fd < 0) {
    FailErrno(errno, path);
    return INVALID_HANDLE_VALUE;
  }
  struct stat st;
  // Asked of the descriptor, so the checks apply to the file that was opened, whatever now stands
  // at the path.
  bool folder = ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
  // A file of ours, or one in a folder others write to, that has other
  // names is somebody else's file too: refused like a link at the name.
  if (!(S_ISREG(st.st_mode) || (folder && (flags & FILE_FLAG_BACKUP_SEMANTICS))) ||
      ((own || shared) && !folder && st.st_nlink > 1)) {
    ::close(fd);
    SetLastError(ERROR_ACCESS_DENIED);
    return INVALID_HANDLE_VALUE;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  // Share mode 0 becomes an exclusive lock on the open file. A second open with share 0 fails at
  // once instead of waiting, and DeleteFile tests the same lock. It lasts until the descriptor is
  // closed.
  if (share == 0 && !folder && ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    SetLastError(ERROR_SHARING_VIOLATION);
    return INVALID_HANDLE_VALUE;
  }
  if (truncate && writable && ::ftruncate(fd, 0) != 0) {
    int err = errno;
    ::close(fd);
    FailErrno(err, path);
    return INVALID_HANDLE_VALUE;
  }
  // From here the object owns the descriptor, so there is no close on the failure path below.
  HANDLE h = NewHandle(std::make_shared<FileObject>(fd));
  if (!h) return INVALID_HANDLE_VALUE;
  // The call succeeded either way; ERROR_ALREADY_EXISTS tells the caller of OPEN_ALWAYS or
  // CREATE_ALWAYS that the file was not new.
  SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return h;
}

BOOL ReadFile(HANDLE file, void* buffer, DWORD count, DWORD* read, void* /*overlapped*/) {
  if (read) *read = 0;
  std::shared_ptr<FileObject> f = FileOf(file);
  if (!f) return FALSE;
  int fd = f->Fd();
  DWORD done = 0;
  while (done < count) {
    ssize_t n = ::read(fd, static_cast<char*>(buffer) + done, count - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      // The bytes read before the error are in the buffer and are reported along with the failure.
      if (read) *read = done;
      SetLastErrorFromErrno(errno);
      return FALSE;
    }
    // End of file is success with a smaller count: asking for 16 bytes of a 10-byte file reads 10,
    // then 0, and answers TRUE with 10.
    if (n == 0) break;
    done += DWORD(n);
  }
  if (read) *read = done;
  return Succeed();
}

BOOL WriteFile(HANDLE file, const void* buffer, DWORD count, DWORD* written, void* /*overlapped*/) {
  if (written) *written = 0;
  std::shared_ptr<FileObject> f = FileOf(file);
  if (!f) return FALSE;
  int fd = f->Fd();
  DWORD done = 0;
  while (done < count) {
    ssize_t n = ::write(fd, static_cast<const char*>(buffer) + done, count - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (written) *written = done;
      SetLastErrorFromErrno(errno);
      return FALSE;
    }
    // Without this case, a write that takes nothing would repeat forever.
    if (n == 0) {
      if (written) *written = done;
      SetLastError(ERROR_DISK_FULL);
      return FALSE;
    }
    done += DWORD(n);
  }
  if (written) *written = done;
  return Succeed();
}

BOOL SetFilePointerEx(HANDLE file, LONGLONG distance, LONGLONG* newPosition, DWORD method) {
  std::shared_ptr<FileObject> f = FileOf(file);
  if (!f) return FALSE;
  int fd = f->Fd();
  off_t base = 0;
  if (method == FILE_CURRENT) {
    base = ::lseek(fd, 0, SEEK_CUR);
  } else if (method == FILE_END) {
    struct stat st;
    // A failed fstat gives -1, which the test below reports from errno, just like a failed lseek.
    base = ::fstat(fd, &st) == 0 ? st.st_size : -1;
  } else if (method != FILE_BEGIN) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (base < 0) return FailErrnoNow();
  // Checked before moving, so the position stays as it was: from 10, a distance of -11 is refused
  // since 10 is less than 11.
  if (distance < 0 && base < -distance) {
    SetLastError(ERROR_NEGATIVE_SEEK);
    return FALSE;
  }
  // Tested by subtraction, because the sum itself could overflow.
  if (distance > 0 && base > INT64_MAX - distance) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  off_t pos = ::lseek(fd, base + distance, SEEK_SET);
  if (pos < 0) return FailErrnoNow();
  if (newPosition) *newPosition = pos;
  return Succeed();
}

DWORD SetFilePointer(HANDLE file, LONG distanceLow, LONG* distanceHigh, DWORD method) {
  // With a high half the two form one signed 64-bit distance and the low half is unsigned; without
  // it the low half is signed. A low half of -1 alone moves back one byte, but with a high half of
  // 0 it means 4294967295.
  LONGLONG distance = distanceHigh ? LONGLONG((uint64_t(uint32_t(*distanceHigh)) << 32) | uint32_t(distanceLow))
                                   : LONGLONG(distanceLow);
  LONGLONG pos = 0;
  if (!SetFilePointerEx(file, distance, &pos, method)) return INVALID_SET_FILE_POINTER;
  if (distanceHigh) *distanceHigh = LONG(uint64_t(pos) >> 32);
  return DWORD(uint64_t(pos));
}

BOOL GetFileSizeEx(HANDLE file, LONGLONG* size) {
  std::shared_ptr<FileObject> f = FileOf(file);
  if (!f) return FALSE;
  int fd = f->Fd();
  struct stat st;
  if (::fstat(fd, &st) != 0) return FailErrnoNow();
  if (size) *size = S_ISDIR(st.st_mode) ? 0 : st.st_size;
  return Succeed();
}

// A caller that passes no sizeHigh loses the upper half: a 5 GiB file then answers 1073741824.
DWORD GetFileSize(HANDLE file, DWORD* sizeHigh) {
  LONGLONG size = 0;
  if (!GetFileSizeEx(file, &size)) return INVALID_FILE_SIZE;
  if (sizeHigh) *sizeHigh = DWORD(uint64_t(size) >> 32);
  return DWORD(uint64_t(size));
}

// Cuts or extends the file at the current position, so SetFilePointerEx comes first. Added space
// reads as zeros.
BOOL SetEndOfFile(HANDLE file) {
  std::shared_ptr<FileObject> f = FileOf(file);
  if (!f) return FALSE;
  int fd = f->Fd();
  off_t pos = ::lseek(fd, 0, SEEK_CUR);
  if (pos < 0 || ::ftruncate(fd, pos) != 0) return FailErrnoNow();
  return Succeed();
}

BOOL FlushFileBuffers(HANDLE file) {
  std::shared_ptr<FileObject> f = FileOf(file);
  if (!f) return FALSE;
  int fd = f->Fd();
  // EINVAL means the descriptor is of a kind that cannot be synchronised, which counts as nothing
  // to flush.
  if (::fsync(fd) != 0 && errno != EINVAL) return FailErrnoNow();
  return Succeed();
}

BOOL GetFileTime(HANDLE file, FILETIME* creation, FILETIME* access, FILETIME* write) {
  std::shared_ptr<FileObject> f = FileOf(file);
  if (!f) return FALSE;
  int fd = f->Fd();
  struct stat st;
  if (::fstat(fd, &st) != 0) return FailErrnoNow();
  // The empty path with AT_EMPTY_PATH asks about the open descriptor itself.
  if (creation) *creation = CreationTimeOf(fd, "", AT_EMPTY_PATH, st);
  if (access) *access = FileTimeOf(st.st_atim.tv_sec, st.st_atim.tv_nsec);
  if (write) *write = FileTimeOf(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
  return Succeed();
}

// The creation time is ignored, as Linux offers no call to set a birth time. A null access or
// write time leaves that time unchanged through UTIME_OMIT.
BOOL SetFileTime(HANDLE file, const FILETIME* /*creation*/, const FILETIME* access, const FILETIME* write) {
  std::shared_ptr<FileObject> f = FileOf(file);
  if (!f) return FALSE;
  int fd = f->Fd();
  auto spec = [](const FILETIME* ft) {
    struct timespec ts;
    if (!ft) {
      ts.tv_sec = 0;
      ts.tv_nsec = UTIME_OMIT;
      return ts;
    }
    int64_t t = FileTimeValue(*ft) - 116444736000000000LL;
    int64_t sec = t / 10000000, rem = t % 10000000;
    // Division rounds toward zero, but nanoseconds must not be negative. One step before 1970
    // gives second 0 and remainder -1, corrected to second -1 and remainder 9999999.
    if (rem < 0) rem += 10000000, --sec;
    ts.tv_sec = time_t(sec);
    ts.tv_nsec = long(rem * 100);
    return ts;
  };
  // futimens expects the access time first, then the write time.
  struct timespec times[2] = {spec(access), spec(write)};
  if (::futimens(fd, times) != 0) return FailErrnoNow();
  return Succeed();
}

BOOL DeleteFile(LPCWSTR name) {
  std::string path = Resolve(View(name));
  if (path.empty()) return FALSE;
  struct stat st;
  // lstat, because a link is deleted itself and its target stays.
  if (::lstat(path.c_str(), &st) != 0) return FailErrno(errno, path), FALSE;
  if (S_ISDIR(st.st_mode)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  if (S_ISREG(st.st_mode)) {
    // A file that another handle holds shared with nobody cannot go.
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
      // This probes the lock that CreateFile takes for share mode 0. Such locks belong to the open
      // file and not to the process, so a handle held by this same program blocks the deletion
      // too.
      bool locked = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
      ::close(fd);
      if (locked) {
        SetLastError(ERROR_SHARING_VIOLATION);
        return FALSE;
      }
    }
  }
  if (::unlink(path.c_str()) != 0) return FailErrno(errno, path), FALSE;
  return Succeed();
}

BOOL IsSymbolicLink(LPCWSTR name) {
  std::string path = Resolve(View(name));
  struct stat st;
  return !path.empty() && ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// The effective user, the same identity that CreatePrivateDirectory compares the owner with.
DWORD GetCurrentUserId() { return DWORD(::geteuid()); }

BOOL CreatePrivateDirectory(LPCWSTR name) {
  std::string path = Resolve(View(name));
  if (path.empty()) return FALSE;
  // An existing entry is no error yet; the checks below decide whether it will do.
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return FailErrno(errno, path), FALSE;
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return FailErrno(errno, path), FALSE;
  // lstat makes a link fail the folder test. The folder must belong to this user and be closed to
  // writing by group and others: 0750 passes, 0770 does not. An existing folder's mode is checked,
  // not changed.
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 022) != 0) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  return Succeed();
}

BOOL CreateDirectory(LPCWSTR name, SECURITY_ATTRIBUTES* /*sa*/) {
  std::string path = Resolve(View(name));
  if (path.empty()) return FALSE;
  if (::mkdir(path.c_str(), ParentIsShared(path) ? 0700 : 0777) != 0) return FailErrno(errno, path), FALSE;
  return Succeed();
}

BOOL RemoveDirectory(LPCWSTR name) {
  std::string path = Resolve(View(name));
  if (path.empty()) return FALSE;
  if (::rmdir(path.c_str()) != 0) {
    // rmdir may use either error number for a folder with contents.
    if (errno == ENOTEMPTY || errno == EEXIST) {
      SetLastError(ERROR_DIR_NOT_EMPTY);
      return FALSE;
    }
    return FailErrno(errno, path), FALSE;
  }
  return Succeed();
}

// Tries a plain rename first and copies only when source and target lie on different file systems.
BOOL MoveFileEx(LPCWSTR existing, LPCWSTR newName, DWORD flags) {
  std::string from = Resolve(View(existing));
  if (from.empty()) return FALSE;
  std::string to = Resolve(View(newName));
  if (to.empty()) return FALSE;
  bool replace = (flags & MOVEFILE_REPLACE_EXISTING) != 0;
  int r;
  if (replace) {
    r = ::rename(from.c_str(), to.c_str());
  } else {
    r = ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE);
    // These errors can mean that the file system or kernel does not support the no-replace flag,
    // so the target is looked up first and then renamed to in a separate step.
    if (r != 0 && (errno == EINVAL || errno == ENOSYS)) {
      struct stat st;
      if (::lstat(to.c_str(), &st) == 0) {
        SetLastError(ERROR_ALREADY_EXISTS);
        return FALSE;
      }
      r = ::rename(from.c_str(), to.c_str());
    }
  }
  if (r == 0) return Succeed();
  int err = errno;
  if (err == EEXIST || (err == ENOTEMPTY && !replace)) {
    SetLastError(ERROR_ALREADY_EXISTS);
    return FALSE;
  }
  if (err == EXDEV) {
    struct stat st;
    // Only regular files are copied, and only if the caller allows it; a folder or link is not
    // moved to another file system.
    if (!(flags & MOVEFILE_COPY_ALLOWED) || ::lstat(from.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
      SetLastError(ERROR_NOT_SAME_DEVICE);
      return FALSE;
    }
    if (!CopyFileData(from, to, replace)) return FALSE;
    // The source goes only after the copy is complete. If it cannot be removed, both files remain
    // and the call fails.
    if (::unlink(from.c_str()) != 0) return FailErrno(errno, from), FALSE;
    return Succeed();
  }
  if (err == ENOENT) {
    struct stat st;
    // ENOENT does not say which path is at fault. If the source exists, the target's folder must
    // be missing, so the error is worked out from the target.
    if (::lstat(from.c_str(), &st) == 0) return FailErrno(err, to), FALSE;
    return FailErrno(err, from), FALSE;
  }
  return FailErrno(err, from), FALSE;
}

DWORD GetCurrentDirectory(DWORD size, WCHAR* buffer) {
  std::vector<char> buf(4096);
  while (::getcwd(buf.data(), buf.size()) == nullptr) {
    if (errno != ERANGE || buf.size() > (1u << 20)) {
      SetLastErrorFromErrno(errno);
      return 0;
    }
    buf.resize(buf.size() * 2);
  }
  std::u16string text = Utf8ToUtf16(buf.data());
  // Too small a buffer answers the size needed with the terminator, a filled one the length
  // without it. For "/tmp", size 4 gives 5 and writes nothing, while size 5 gives 4.
  if (!buffer || size < text.size() + 1) return DWORD(text.size() + 1);
  std::copy(text.begin(), text.end(), buffer);
  buffer[text.size()] = 0;
  SetLastError(ERROR_SUCCESS);
  return DWORD(text.size());
}

// The folder changes for the whole process, in every thread. Cached listings under relative keys
// such as "." are told apart by the device and inode check in FolderListing.
BOOL SetCurrentDirectory(LPCWSTR name) {
  std::string path = Resolve(View(name));
  if (path.empty()) return FALSE;
  if (::chdir(path.c_str()) != 0) return FailErrno(errno, path), FALSE;
  return Succeed();
}

DWORD GetFileAttributes(LPCWSTR name) {
  std::string path = Resolve(View(name));
  if (path.empty()) return INVALID_FILE_ATTRIBUTES;
  struct stat st;
  // Follows links, so the type and write bit are the target's, while hidden is judged by the
  // link's own name. A link without a target fails.
  if (::stat(path.c_str(), &st) != 0) {
    FailErrno(errno, path);
    return INVALID_FILE_ATTRIBUTES;
  }
  SetLastError(ERROR_SUCCESS);
  return AttributesOf(st, Leaf(path));
}

BOOL GetFileAttributesEx(LPCWSTR name, int /*infoLevel*/, WIN32_FILE_ATTRIBUTE_DATA* data) {
  std::string path = Resolve(View(name));
  if (path.empty()) return FALSE;
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return FailErrno(errno, path), FALSE;
  if (data) FillAttributeData(st, Leaf(path), CreationTimeOf(AT_FDCWD, path.c_str(), 0, st), *data);
  return Succeed();
}

BOOL SetFileAttributes(LPCWSTR name, DWORD attributes) {
  std::string path = Resolve(View(name));
  if (path.empty()) return FALSE;
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return FailErrno(errno, path), FALSE;
  mode_t mode = st.st_mode & 0777;  // never setuid, setgid or sticky from here
  // Setting read-only removes write permission for everybody, clearing it returns it to the owner
  // alone: 0664 becomes 0444 and then 0644. Other attributes have no effect here.
  if (attributes & FILE_ATTRIBUTE_READONLY)
    mode &= mode_t(~0222);
  else
    mode |= S_IWUSR;
  // A sticky bit already there is put back, so a shared folder does not lose it through this call.
  if (::chmod(path.c_str(), mode | (st.st_mode & S_ISVTX)) != 0) return FailErrno(errno, path), FALSE;
  return Succeed();
}

// Answers the file's ordinary length, not the space it takes on disk.
DWORD GetCompressedFileSize(LPCWSTR name, DWORD* sizeHigh) {
  WIN32_FILE_ATTRIBUTE_DATA d;
  if (!GetFileAttributesEx(name, 0, &d)) return INVALID_FILE_SIZE;
  if (sizeHigh) *sizeHigh = d.nFileSizeHigh;
  return d.nFileSizeLow;
}

// Fails for any name and leaves the buffer untouched, so callers must be able to go on with the
// long name.
DWORD GetShortPathName(LPCWSTR /*longPath*/, WCHAR* /*shortPath*/, DWORD /*size*/) {
  SetLastError(ERROR_NOT_SUPPORTED);
  return 0;
}

DWORD GetFileVersionInfoSize(LPCWSTR /*name*/, DWORD* handle) {
  if (handle) *handle = 0;
  SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
  return 0;
}

BOOL GetFileVersionInfo(LPCWSTR /*name*/, DWORD /*handle*/, DWORD /*size*/, void* /*data*/) {
  SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
  return FALSE;
}

BOOL VerQueryValue(const void* /*block*/, LPCWSTR /*subBlock*/, void** buffer, UINT* length) {
  // The outputs are cleared so that a caller who ignores the result does not follow an old
  // pointer.
  if (buffer) *buffer = nullptr;
  if (length) *length = 0;
  SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
  return FALSE;
}

// One atomic exchange stores the mode and answers the previous one, which lets a caller restore it
// later.
UINT SetErrorMode(UINT mode) { return gErrorMode.exchange(mode); }

BOOL FileTimeToLocalFileTime(const FILETIME* utc, FILETIME* local) {
  if (!utc || !local) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  int64_t t = FileTimeValue(*utc);
  int64_t unixSec = (t - 116444736000000000LL) / 10000000;
  time_t s = time_t(unixSec);
  struct tm tm;
  if (!::localtime_r(&s, &tm)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // The offset is the one valid at that moment, summer time included, not today's. An hour east of
  // UTC adds 36000000000 steps; fractions of a second are kept.
  uint64_t v = uint64_t(t + int64_t(tm.tm_gmtoff) * 10000000);
  *local = FILETIME{DWORD(v), DWORD(v >> 32)};
  return TRUE;
}

BOOL FileTimeToSystemTime(const FILETIME* time, SYSTEMTIME* system) {
  // A time with the top bit set would be negative as a signed value and is refused.
  if (!time || !system || (time->dwHighDateTime & 0x80000000u)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  int64_t t = FileTimeValue(*time) - 116444736000000000LL;
  int64_t sec = t / 10000000, rem = t % 10000000;
  // Rounds down for times before 1970, so that the milliseconds do not come out negative.
  if (rem < 0) rem += 10000000, --sec;
  time_t s = time_t(sec);
  struct tm tm;
  if (!::gmtime_r(&s, &tm) || tm.tm_year + 1900 > 30827) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  system->wYear = WORD(tm.tm_year + 1900);
  system->wMonth = WORD(tm.tm_mon + 1);
  system->wDayOfWeek = WORD(tm.tm_wday);
  system->wDay = WORD(tm.tm_mday);
  system->wHour = WORD(tm.tm_hour);
  system->wMinute = WORD(tm.tm_min);
  system->wSecond = WORD(tm.tm_sec);
  // 10000 steps make a millisecond and the rest is cut off: 1234567 gives 123.
  system->wMilliseconds = WORD(rem / 10000);
  return TRUE;
}

HANDLE FindFirstFile(LPCWSTR pattern, WIN32_FIND_DATA* data) {
  std::u16string_view text = View(pattern);
  if (IsForeignPath(text)) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  size_t sep = text.find_last_of(u"\\/");
  // Wildcards count only after the last separator; the part before it is resolved as an ordinary
  // folder name.
  std::u16string_view namePattern = sep == std::u16string_view::npos ? text : text.substr(sep + 1);
  std::string folder;
  if (sep == std::u16string_view::npos) {
    folder = ".";
  } else if (text.find_first_not_of(u"\\/") > sep) {
    folder = "/";
  } else {
    folder = Resolve(text.substr(0, sep));
    if (folder.empty()) return INVALID_HANDLE_VALUE;
  }
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) {
    int err = errno;
    // A missing folder is a path error; ERROR_FILE_NOT_FOUND is left for a folder in which nothing
    // matches.
    SetLastError(err == ENOENT || err == ENOTDIR ? ERROR_PATH_NOT_FOUND : ErrorFromErrno(err));
    return INVALID_HANDLE_VALUE;
  }
  std::vector<FindEntry> entries;
  // This descriptor belongs to dir and ends with closedir, so it must not be closed separately.
  // Lookups through it stay in the opened folder even if that is renamed.
  int dfd = ::dirfd(dir);
  while (struct dirent* e = ::readdir(dir)) {
    std::u16string name = Utf8ToUtf16(e->d_name);
    // Names too long for the result are left out. The entries "." and ".." are listed when the
    // pattern matches them, so callers must skip them.
    if (name.size() >= MAX_PATH || !MatchesFilePattern(namePattern, name)) continue;
    struct stat st;
    // A link whose target is missing is listed as itself; a vanished entry not.
    if (::fstatat(dfd, e->d_name, &st, 0) != 0 && ::fstatat(dfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
      continue;
    // Zeroing the entry supplies the terminator, since the copy into cFileName below does not
    // write one.
    FindEntry fe{};
    WIN32_FILE_ATTRIBUTE_DATA ad;
    // For a link without a target the birth time lookup fails, and the link's own modification
    // time is used.
    FillAttributeData(st, e->d_name, CreationTimeOf(dfd, e->d_name, 0, st), ad);
    fe.data.dwFileAttributes = ad.dwFileAttributes;
    fe.data.ftCreationTime = ad.ftCreationTime;
    fe.data.ftLastAccessTime = ad.ftLastAccessTime;
    fe.data.ftLastWriteTime = ad.ftLastWriteTime;
    fe.data.nFileSizeHigh = ad.nFileSizeHigh;
    fe.data.nFileSizeLow = ad.nFileSizeLow;
    std::copy(name.begin(), name.end(), fe.data.cFileName);
    fe.upper = UpperName(name);
    entries.push_back(std::move(fe));
  }
  ::closedir(dir);
  if (entries.empty()) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  std::sort(entries.begin(), entries.end(), [](const FindEntry& a, const FindEntry& b) { return a.upper < b.upper; });
  auto search = std::make_shared<FindObject>(std::move(entries));
  // The list is not empty here, so this cannot fail; FindNextFile goes on with the second entry.
  search->Next(data);
  HANDLE h = NewHandle(search);
  if (!h) return INVALID_HANDLE_VALUE;
  SetLastError(ERROR_SUCCESS);
  return h;
}

BOOL FindNextFile(HANDLE find, WIN32_FIND_DATA* data) {
  std::shared_ptr<FindObject> search = HandleObjectAs<FindObject>(find);
  if (!search) return FALSE;
  if (!search->Next(data)) {
    SetLastError(ERROR_NO_MORE_FILES);
    return FALSE;
  }
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

BOOL FindClose(HANDLE find) {
  // The type check keeps this call from closing a handle of another kind, such as an open file.
  if (!HandleObjectAs<FindObject>(find)) return FALSE;
  return CloseHandle(find);
}

}  // namespace os
