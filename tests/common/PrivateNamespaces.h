// Runs a test's part in a child process with a user and a mount namespace
// of its own, where it may mount file systems (tmpfs "noexec", a
// binfmt_misc of its own) that vanish with it; nothing of them reaches the
// machine or the test process. The part reports through its exit code.
#pragma once

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <string>

namespace testns {

// The exit code of a child that could not make its namespaces, or a mount
// asked for.
inline constexpr int kNoNamespace = 77;

namespace detail {

inline bool WriteText(const char* path, const std::string& text) {
  const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = ::write(fd, text.data(), text.size()) == ssize_t(text.size());
  ::close(fd);
  return ok;
}

}  // namespace detail

// Runs part in a child of its own namespaces, the user mapped to root
// there: its exit code (kNoNamespace when the namespaces could not be
// made), or -1 when the child ended otherwise.
inline int RunInOwnNamespaces(const std::function<int()>& part) {
  const std::string uidMap = "0 " + std::to_string(::geteuid()) + " 1";
  const std::string gidMap = "0 " + std::to_string(::getegid()) + " 1";
  const pid_t pid = ::fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0 || !detail::WriteText("/proc/self/setgroups", "deny") ||
        !detail::WriteText("/proc/self/uid_map", uidMap) || !detail::WriteText("/proc/self/gid_map", gidMap))
      ::_exit(kNoNamespace);
    ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr);
    ::_exit(part());
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Mounts a file system of type at folder, in a part's namespaces; false
// when it cannot.
inline bool Mount(const std::string& type, const std::string& folder, unsigned long flags = 0) {
  return ::mount(type.c_str(), folder.c_str(), type.c_str(), flags, nullptr) == 0;
}

}  // namespace testns
