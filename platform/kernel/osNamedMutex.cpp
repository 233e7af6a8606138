#include "platform/kernel/osNamedMutex.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/kernel/osHandles.h"
#include "platform/kernel/osKernel.h"
#include "platform/kernel/text/osText.h"

namespace os {

namespace {

// How often a wait with a time-out tries the lock again.
constexpr auto kRetryInterval = std::chrono::milliseconds(10);
// How often one try opens the name again after its file was deleted.
constexpr int kReopenAttempts = 8;

int OpenLockFile(const std::string& path, bool create);

// Whether path names the open file fd (not a file made at the name after
// this one was deleted).
bool NamesFile(const std::string& path, int fd) {
  struct stat opened, named;
  return ::fstat(fd, &opened) == 0 && ::lstat(path.c_str(), &named) == 0 && opened.st_dev == named.st_dev &&
         opened.st_ino == named.st_ino;
}

class NamedMutexObject : public KernelObject {
 public:
  NamedMutexObject(int fd, std::string path) : FFd(fd), FPath(std::move(path)) {}
  ~NamedMutexObject() override { ::close(FFd); }

  DWORD Wait(DWORD timeoutMs) override {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
      {
        std::lock_guard<std::mutex> lock(FLock);
        if (FHolds > 0 || TryTake()) {
          ++FHolds;
          return WAIT_OBJECT_0;
        }
      }
      if (timeoutMs != INFINITE && std::chrono::steady_clock::now() >= deadline) return WAIT_TIMEOUT;
      std::this_thread::sleep_for(kRetryInterval);
    }
  }

  BOOL Release() {
    std::lock_guard<std::mutex> lock(FLock);
    if (FHolds == 0) {
      SetLastError(ERROR_NOT_OWNER);
      return FALSE;
    }
    if (--FHolds == 0) ::flock(FFd, LOCK_UN);
    return TRUE;
  }

  // Takes the lock when this handle holds nothing yet; whether it did.
  bool TakeNow() {
    std::lock_guard<std::mutex> lock(FLock);
    if (!TryTake()) return false;
    ++FHolds;
    return true;
  }

 private:
  // The lock of the file at the name. A file deleted as a leftover after
  // this handle opened it holds nothing: the file at the name is taken then.
  bool TryTake() {
    for (int attempt = 0; attempt < kReopenAttempts; ++attempt) {
      int r;
      do r = ::flock(FFd, LOCK_EX | LOCK_NB);
      while (r != 0 && errno == EINTR);
      if (r != 0) return false;
      if (NamesFile(FPath, FFd)) return true;
      int fd = OpenLockFile(FPath, true);
      if (fd < 0) {
        ::flock(FFd, LOCK_UN);
        return false;
      }
      ::close(FFd);
      FFd = fd;
    }
    return false;
  }

  int FFd;
  const std::string FPath;
  std::mutex FLock;
  int FHolds = 0;
};

// Whether path is a folder of this user that nobody else may enter.
bool IsPrivateFolder(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
         (st.st_mode & 077) == 0;
}

// The folder of the lock files, or empty with the last error set.
std::string LockFolder() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime && runtime[0] == '/') {
    struct stat st;
    if (::stat(runtime, &st) == 0 && S_ISDIR(st.st_mode)) return runtime;
  }
  std::string folder = "/tmp/vesperine-" + std::to_string(::geteuid());
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    SetLastErrorFromErrno(errno);
    return {};
  }
  // A folder someone else made (or a link planted at the name) is not used.
  if (!IsPrivateFolder(folder)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return {};
  }
  return folder;
}

// The lock file's path for a name, or empty with the last error set.
std::string LockPath(LPCWSTR name) {
  if (name == nullptr || name[0] == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return {};
  }
  std::string leaf = Utf16ToUtf8(name);
  for (char& c : leaf)
    if (c == '/' || c == '\\') c = '_';
  std::string folder = LockFolder();
  if (folder.empty()) return {};
  return folder + "/" + leaf + ".lock";
}

// Opens the lock file: a regular file, never through a link, never inherited.
int OpenLockFile(const std::string& path, bool create) {
  int flags = O_RDWR | O_NOFOLLOW | O_CLOEXEC | (create ? O_CREAT : 0);
  int fd;
  do fd = ::open(path.c_str(), flags, 0600);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    SetLastError(errno == ELOOP ? ERROR_ACCESS_DENIED : ErrorFromErrno(errno));
    return -1;
  }
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
    ::close(fd);
    SetLastError(ERROR_ACCESS_DENIED);
    return -1;
  }
  return fd;
}

// Whether some open file holds the lock: tries it on a descriptor of its own.
bool IsHeld(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  ::close(fd);  // also drops the lock when the probe took it
  return held;
}

HANDLE Register(std::shared_ptr<NamedMutexObject> mutex) { return NewHandle(std::move(mutex)); }

}  // namespace

HANDLE CreateNamedMutex(SECURITY_ATTRIBUTES* /*sa*/, BOOL initialOwner, LPCWSTR name) {
  std::string path = LockPath(name);
  if (path.empty()) return nullptr;
  int fd = OpenLockFile(path, true);
  if (fd < 0) return nullptr;
  auto mutex = std::make_shared<NamedMutexObject>(fd, path);
  bool taken = initialOwner && mutex->TakeNow();
  bool exists = !taken && IsHeld(path);
  HANDLE h = Register(std::move(mutex));
  if (h) SetLastError(exists ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return h;
}

HANDLE OpenMutex(DWORD /*access*/, BOOL /*inherit*/, LPCWSTR name) {
  std::string path = LockPath(name);
  if (path.empty()) return nullptr;
  if (!IsHeld(path)) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return nullptr;
  }
  int fd = OpenLockFile(path, false);
  if (fd < 0) return nullptr;
  HANDLE h = Register(std::make_shared<NamedMutexObject>(fd, path));
  if (h) SetLastError(ERROR_SUCCESS);
  return h;
}

int DeleteUnheldMutexFiles(LPCWSTR prefix) {
  std::string start = Utf16ToUtf8(prefix ? prefix : u"");
  // An empty prefix would take every lock file of the shared folder.
  if (start.empty()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  for (char& c : start)
    if (c == '/' || c == '\\') c = '_';
  const std::string folder = LockFolder();
  if (folder.empty()) return 0;
  std::vector<std::string> names;
  if (DIR* dir = ::opendir(folder.c_str())) {
    while (const dirent* entry = ::readdir(dir)) {
      const std::string name = entry->d_name;
      if (name.starts_with(start) && name.ends_with(".lock")) names.push_back(name);
    }
    ::closedir(dir);
  }
  int deleted = 0;
  for (const std::string& name : names) {
    const std::string path = folder + "/" + name;
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) continue;
    struct stat st;
    // Deleted under its lock, and only while the name still names it.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
        ::flock(fd, LOCK_EX | LOCK_NB) == 0 && NamesFile(path, fd) && ::unlink(path.c_str()) == 0)
      ++deleted;
    ::close(fd);  // drops the lock
  }
  return deleted;
}

bool IsNamedMutexHandle(HANDLE h) { return std::dynamic_pointer_cast<NamedMutexObject>(HandleObject(h)) != nullptr; }

BOOL ReleaseNamedMutex(HANDLE h) {
  auto mutex = HandleObjectAs<NamedMutexObject>(h);
  return mutex ? mutex->Release() : FALSE;
}

}  // namespace os
