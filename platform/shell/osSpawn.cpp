#include "platform/shell/osSpawn.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <string_view>
#include <thread>

#include "platform/files/osFiles.h"
#include "platform/files/osFolders.h"

extern char** environ;

namespace os::detail {

namespace {

bool IsExecutableFile(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// Whether path is absolute and gives a folder.
bool IsAbsoluteFolder(const char* path) {
  struct stat st;
  return path && path[0] == '/' && ::stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

// The real path of a folder (an empty name is the root, as the folder of
// "/x" is); empty when it cannot be had.
std::string RealFolder(const std::string& folder) {
  char* real = ::realpath(folder.empty() ? "/" : folder.c_str(), nullptr);
  if (!real) return {};
  std::string found = real;
  std::free(real);
  return found;
}

// The real paths of the folders holding the show's files.
std::mutex gShowFoldersLock;
std::vector<std::string> gShowFolders;

// A folder of the player's own that holds nothing and that nothing is put
// in (only its owner could, by making it writable first), made once, in
// the player's temporary folder; "/" when it cannot be made.
std::string EmptyFolder() {
  static const std::string folder = [] {
    const char* tmp = std::getenv("TMPDIR");
    std::string name = std::string(IsAbsoluteFolder(tmp) ? tmp : "/tmp") + "/vesperine-start-XXXXXX";
    if (!::mkdtemp(name.data()) || ::chmod(name.c_str(), 0500) != 0) return std::string("/");
    static const std::string made = name;
    std::atexit([] { ::rmdir(made.c_str()); });
    return name;
  }();
  return folder;
}

// Where the loader splits a search list: LD_LIBRARY_PATH at ":" and ";",
// PATH (for execvp and the shells) at ":" alone.
std::string_view SeparatorsOf(std::string_view name) { return name == "LD_LIBRARY_PATH" ? ":;" : ":"; }

}  // namespace

INT_PTR ResultFromErrno(int err) {
  switch (err) {
    case ENOENT: return SE_ERR_FNF;
    case ENOTDIR: return SE_ERR_PNF;
    case EACCES:
    case EPERM: return SE_ERR_ACCESSDENIED;
    case E2BIG: return SE_ERR_OOM;
    default: return SE_ERR_NOASSOC;
  }
}

bool ChildProcess::Exited(int* code) {
  std::lock_guard<std::mutex> lock(FLock);
  if (code) *code = FCode;
  return FExited;
}

void ChildProcess::Terminate() {
  std::lock_guard<std::mutex> lock(FLock);
  if (!FExited) ::kill(-FPid, SIGTERM);
}

void ChildProcess::Reap() {
  // Wait without reaping first: while the lock is held below, the child's id
  // stays taken by its zombie.
  siginfo_t info{};
  while (::waitid(P_PID, id_t(FPid), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
  }
  std::lock_guard<std::mutex> lock(FLock);
  int status = 0;
  pid_t r;
  while ((r = ::waitpid(FPid, &status, 0)) < 0 && errno == EINTR) {
  }
  FCode = r < 0 ? 255 : WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) ? 128 + WTERMSIG(status) : 255;
  FExited = true;
}

std::string AbsolutePathFolders(const std::string& list, std::string_view separators) {
  std::string kept;
  size_t pos = 0;
  while (pos <= list.size()) {
    size_t end = list.find_first_of(separators, pos);
    if (end == std::string::npos) end = list.size();
    const std::string dir = list.substr(pos, end - pos);
    pos = end + 1;
    if (dir.empty() || dir[0] != '/') continue;
    if (!kept.empty()) kept += ':';
    kept += dir;
  }
  return kept;
}

std::vector<char*> NullTerminated(const std::vector<std::string>& words) {
  std::vector<char*> pointers;
  for (const std::string& word : words) pointers.push_back(const_cast<char*>(word.c_str()));
  pointers.push_back(nullptr);
  return pointers;
}

std::string NeutralFolder(const std::vector<std::string>& files) {
  std::vector<std::string> barred;
  {
    std::lock_guard<std::mutex> lock(gShowFoldersLock);
    barred = gShowFolders;
  }
  for (const std::string& file : files)
    if (!file.empty() && file[0] == '/') barred.push_back(RealFolder(file.substr(0, file.rfind('/'))));
  const auto unbarred = [&](const std::string& folder) {
    const std::string real = RealFolder(folder);
    return !real.empty() && std::find(barred.begin(), barred.end(), real) == barred.end();
  };
  const char* home = std::getenv("HOME");
  const std::string start = IsAbsoluteFolder(home) ? home : UserHomeFolder();
  if (IsAbsoluteFolder(start.c_str()) && unbarred(start)) return start;
  if (unbarred("/")) return "/";
  return EmptyFolder();
}

std::vector<std::string> ChildEnvironment() {
  std::vector<std::string> vars;
  for (char** var = environ; *var; ++var) {
    const std::string_view entry(*var);
    // The player's own folders say nothing of where the child starts.
    if (entry.starts_with("PWD=") || entry.starts_with("OLDPWD=")) continue;
    const size_t equals = entry.find('=');
    const std::string_view name = entry.substr(0, equals);
    if (equals == std::string_view::npos || (name != "PATH" && name != "LD_LIBRARY_PATH")) {
      vars.emplace_back(entry);
      continue;
    }
    const std::string folders = AbsolutePathFolders(std::string(entry.substr(equals + 1)), SeparatorsOf(name));
    if (!folders.empty()) vars.push_back(std::string(name) + "=" + folders);
  }
  return vars;
}

std::string FindOnPath(const char* name) {
  const char* env = std::getenv("PATH");
  const std::string list = AbsolutePathFolders(env ? env : "/usr/local/bin:/usr/bin:/bin");
  size_t pos = 0;
  while (pos < list.size()) {
    size_t end = list.find(':', pos);
    if (end == std::string::npos) end = list.size();
    std::string candidate = list.substr(pos, end - pos) + "/" + name;
    pos = end + 1;
    if (IsExecutableFile(candidate)) return candidate;
  }
  return {};
}

namespace {

// Writes the errno of a failed step to the parent and ends the child.
[[noreturn]] void ChildFailed(int report) {
  const int err = errno;
  ssize_t ignored = ::write(report, &err, sizeof err);
  (void)ignored;
  ::_exit(127);
}

// The started child's reaper, and the caller's share of it.
void Reaped(pid_t pid, std::shared_ptr<ChildProcess>* child) {
  auto state = std::make_shared<ChildProcess>(pid);
  std::thread([state] { state->Reap(); }).detach();
  if (child) *child = std::move(state);
}

}  // namespace

void ReapChild(pid_t pid) { Reaped(pid, nullptr); }

INT_PTR SpawnHeld(int fd, bool interpreted, const std::vector<std::string>& args, const std::string& folder) {
  // Everything the child needs is made before the fork: between fork and
  // exec it makes system calls only.
  std::vector<char*> argv = NullTerminated(args);
  const std::string start = folder.empty() ? NeutralFolder(args) : folder;
  const std::vector<std::string> environment = ChildEnvironment();
  std::vector<char*> envp = NullTerminated(environment);
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return SE_ERR_OOM;
  const pid_t pid = ::fork();
  if (pid < 0) {
    ::close(report[0]);
    ::close(report[1]);
    return SE_ERR_OOM;
  }
  if (pid == 0) {
    ::setsid();
    for (int sig = 1; sig < NSIG; ++sig) ::signal(sig, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    if (::chdir(start.c_str()) != 0) ChildFailed(report[1]);
    // The report pipe and the program above 4, the program then on 3.
    const int out = ::fcntl(report[1], F_DUPFD_CLOEXEC, 5);
    const int program = out < 0 ? -1 : ::fcntl(fd, F_DUPFD_CLOEXEC, 5);
    if (program < 0 || ::dup3(program, 3, interpreted ? 0 : O_CLOEXEC) != 3) ChildFailed(out < 0 ? report[1] : out);
    ::close_range(4, unsigned(out) - 1, 0);
    ::close_range(unsigned(out) + 1, ~0u, 0);
    ::execveat(3, "", argv.data(), envp.data(), AT_EMPTY_PATH);
    ChildFailed(out);
  }
  ::close(report[1]);
  int err = 0;
  ssize_t n;
  while ((n = ::read(report[0], &err, sizeof err)) < 0 && errno == EINTR) {
  }
  ::close(report[0]);
  if (n > 0) {
    int status;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return ResultFromErrno(err);
  }
  Reaped(pid, nullptr);
  return SE_STARTED;
}

INT_PTR Spawn(const std::string& program, const std::vector<std::string>& args, const std::string& folder,
              int* output, std::shared_ptr<ChildProcess>* child) {
  std::vector<char*> argv = NullTerminated(args);

  int pipeFds[2] = {-1, -1};
  if (output && ::pipe2(pipeFds, O_CLOEXEC) != 0) return SE_ERR_OOM;

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawnattr_init(&attr);
  // The pipe goes on 1 before the others close; dup2 drops close-on-exec.
  if (output) ::posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
  // Only 0, 1 and 2 reach the child, whatever a library left open.
  ::posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  const std::string start = folder.empty() ? NeutralFolder(args) : folder;
  ::posix_spawn_file_actions_addchdir_np(&actions, start.c_str());
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  ::posix_spawnattr_setsigmask(&attr, &none);
  ::posix_spawnattr_setsigdefault(&attr, &all);
  ::posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  const std::vector<std::string> environment = ChildEnvironment();
  std::vector<char*> envp = NullTerminated(environment);
  pid_t pid = 0;
  int err = ::posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), envp.data());
  ::posix_spawnattr_destroy(&attr);
  ::posix_spawn_file_actions_destroy(&actions);
  if (output) {
    ::close(pipeFds[1]);
    if (err != 0) {
      ::close(pipeFds[0]);
    } else {
      ::fcntl(pipeFds[0], F_SETFL, ::fcntl(pipeFds[0], F_GETFL) | O_NONBLOCK);
      *output = pipeFds[0];
    }
  }
  if (err != 0) return ResultFromErrno(err);
  Reaped(pid, child);
  return SE_STARTED;
}

}  // namespace os::detail

namespace os {

void SetShowFolders(const std::vector<std::u16string>& folders) {
  std::vector<std::string> real;
  for (const std::u16string& folder : folders) {
    const std::string path = NativePath(folder);
    if (path.empty() || path[0] != '/') continue;
    if (std::string found = detail::RealFolder(path); !found.empty()) real.push_back(std::move(found));
  }
  std::lock_guard<std::mutex> lock(detail::gShowFoldersLock);
  detail::gShowFolders = std::move(real);
}

void KeepOnlyAbsoluteSearchFolders() {
  for (const char* name : {"PATH", "LD_LIBRARY_PATH"}) {
    const char* value = std::getenv(name);
    if (!value) continue;
    const std::string folders = detail::AbsolutePathFolders(value, detail::SeparatorsOf(name));
    if (folders.empty())
      ::unsetenv(name);
    else if (folders != value)
      ::setenv(name, folders.c_str(), 1);
  }
}

}  // namespace os
