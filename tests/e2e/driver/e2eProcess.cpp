#include "tests/e2e/driver/e2eProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

extern char** environ;

namespace e2e {

namespace {

using Clock = std::chrono::steady_clock;

// How long a killed child may take to be reaped.
constexpr int kReapMs = 10000;
// How long the X server may take to open its display: generous, for a
// server started beside others on two busy cores; it only ends a start
// that failed.
constexpr int kServerStartMs = 60000;

// The children started by Process::Start and not yet reaped: every other
// child of this process is an orphan handed over.
std::mutex gStartedLock;
std::set<pid_t> gStarted;

std::vector<char*> CStrings(const std::vector<std::string>& strings) {
  std::vector<char*> r;
  r.reserve(strings.size() + 1);
  for (const std::string& s : strings) r.push_back(const_cast<char*>(s.c_str()));
  r.push_back(nullptr);
  return r;
}

}  // namespace

std::string ExitStatus::Describe() const {
  if (exited) return "exit code " + std::to_string(code);
  if (signal) return "signal " + std::to_string(signal);
  return "still running";
}

bool WaitUntil(int ms, const std::function<bool()>& cond) {
  const auto end = Clock::now() + std::chrono::milliseconds(ms);
  while (!cond()) {
    if (Clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // A file of /proc whose process ends while it is read fails the read,
  // which the stream's buffer raises: read as nothing.
  try {
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  } catch (const std::ios_base::failure&) {
    return std::string();
  }
}

std::unique_ptr<Process> Process::Start(const Options& options, std::string& error) {
  if (options.argv.empty()) {
    error = "no program named";
    return nullptr;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  const auto output = [&](int fd, const std::string& path) {
    if (path.empty())
      posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", O_WRONLY, 0);
    else
      posix_spawn_file_actions_addopen(&actions, fd, path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  };
  output(1, options.stdoutPath);
  output(2, options.stderrPath);
  if (options.passFd >= 0) posix_spawn_file_actions_adddup2(&actions, options.passFd, 3);
  if (!options.workDir.empty()) posix_spawn_file_actions_addchdir_np(&actions, options.workDir.c_str());

  // The child starts with default signal handling and nothing blocked, in a
  // process group of its own.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);

  std::vector<char*> argv = CStrings(options.argv);
  std::vector<char*> env = CStrings(options.env);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, argv[0], &actions, &attr, argv.data(),
                              options.env.empty() ? environ : env.data());
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    error = "cannot start " + options.argv[0] + ": " + std::strerror(rc);
    return nullptr;
  }
  {
    std::lock_guard<std::mutex> guard(gStartedLock);
    gStarted.insert(pid);
  }
  return std::unique_ptr<Process>(new Process(pid, options));
}

Process::~Process() {
  if (!status_) Kill();
}

bool Process::Reap(bool block) {
  if (status_) return true;
  int status = 0;
  pid_t r;
  do {
    r = ::waitpid(pid_, &status, block ? 0 : WNOHANG);
  } while (r < 0 && errno == EINTR);
  if (r != pid_) return false;
  {
    std::lock_guard<std::mutex> guard(gStartedLock);
    gStarted.erase(pid_);
  }
  ExitStatus s;
  if (WIFEXITED(status)) {
    s.exited = true;
    s.code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    s.signal = WTERMSIG(status);
  }
  status_ = s;
  return true;
}

bool Process::Running() { return !Reap(false); }

std::optional<ExitStatus> Process::WaitExit(int ms) {
  WaitUntil(ms, [&] { return Reap(false); });
  return status_;
}

ExitStatus Process::Kill() {
  if (!Reap(false)) {
    ::kill(pid_, SIGKILL);
    // A killed child ends at once; the bound only guards a stuck kernel.
    if (!WaitUntil(kReapMs, [&] { return Reap(false); })) return ExitStatus{};
  }
  return *status_;
}

bool Process::Signal(int signal) { return !Reap(false) && ::kill(pid_, signal) == 0; }

int64_t Process::CpuMs() const {
  if (status_) return 0;
  const std::string stat = ReadText("/proc/" + std::to_string(pid_) + "/stat");
  // "pid (name) state ppid ...": utime and stime are the 14th and 15th
  // fields, the 12th and 13th after the name.
  const size_t close = stat.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(stat.substr(close + 1));
  std::string field;
  for (int i = 0; i < 11 && fields >> field; ++i) {
  }
  long long user = 0, system = 0;
  if (!(fields >> user >> system)) return 0;
  const long ticks = ::sysconf(_SC_CLK_TCK);
  return ticks > 0 ? (user + system) * 1000 / ticks : 0;
}

std::string Process::Stdout() const { return options_.stdoutPath.empty() ? "" : ReadText(options_.stdoutPath); }
std::string Process::Stderr() const { return options_.stderrPath.empty() ? "" : ReadText(options_.stderrPath); }

bool AdoptOrphans() { return ::prctl(PR_SET_CHILD_SUBREAPER, 1) == 0; }

bool WaitOrphansEnded(int ms) {
  const pid_t self = ::getpid();
  return WaitUntil(ms, [&] {
    bool running = false;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator("/proc", ec)) {
      const std::string name = e.path().filename();
      if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
      // "pid (comm) state ppid ...": the name may hold spaces and brackets.
      const std::string stat = ReadText("/proc/" + name + "/stat");
      const size_t close = stat.rfind(')');
      if (close == std::string::npos) continue;
      char state = 0;
      int parent = 0;
      if (std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &parent) != 2 || parent != self) continue;
      const pid_t pid = pid_t(std::stol(name));
      {
        std::lock_guard<std::mutex> guard(gStartedLock);
        if (gStarted.count(pid)) continue;
      }
      int status = 0;
      if (::waitpid(pid, &status, WNOHANG) != pid) running = true;
    }
    return !running;
  });
}

std::unique_ptr<XServer> XServer::Start(int width, int height, int depth, const std::string& logPath,
                                        std::string& error, bool builtInFontsOnly) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    error = std::string("pipe: ") + std::strerror(errno);
    return nullptr;
  }
  Process::Options o;
  o.argv = {"Xvfb", "-displayfd", "3", "-screen", "0",
            std::to_string(width) + "x" + std::to_string(height) + "x" + std::to_string(depth),
            "-nolisten", "tcp", "-noreset"};
  if (builtInFontsOnly) o.argv.insert(o.argv.end(), {"-fp", "built-ins"});
  o.stderrPath = logPath;
  o.passFd = fds[1];
  std::unique_ptr<Process> p = Process::Start(o, error);
  ::close(fds[1]);
  if (!p) {
    ::close(fds[0]);
    return nullptr;
  }
  // The server writes its display number and a line break once it accepts
  // clients.
  std::string number;
  const auto end = Clock::now() + std::chrono::milliseconds(kServerStartMs);
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
    if (left <= 0) break;
    pollfd pfd{fds[0], POLLIN, 0};
    if (::poll(&pfd, 1, int(left)) <= 0) continue;
    char c;
    const ssize_t n = ::read(fds[0], &c, 1);
    if (n <= 0 || c == '\n') break;
    number += c;
  }
  ::close(fds[0]);
  if (number.empty()) {
    p->Kill();
    error = "Xvfb did not open a display: " + ReadText(logPath);
    return nullptr;
  }
  return std::unique_ptr<XServer>(new XServer(std::move(p), ":" + number));
}

XServer::~XServer() {
  // SIGTERM lets the server remove its socket and lock file.
  if (process_->Running()) {
    ::kill(process_->Pid(), SIGTERM);
    if (!process_->WaitExit(kReapMs)) process_->Kill();
  }
}

}  // namespace e2e
