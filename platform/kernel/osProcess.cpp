#include "platform/kernel/osProcess.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/kernel/text/osText.h"
#include "platform/shell/osTaskbar.h"

namespace os {

namespace {

std::atomic<EndSignalHandler> gEndHandler{nullptr};
std::atomic<int> gEndSignalsSeen{0};
int gEndPipe[2] = {-1, -1};

constexpr int kEndSignals[] = {SIGTERM, SIGINT, SIGHUP};

// The signal's context: the number goes into the pipe; a second signal
// ends at once (the first one's end may be what hangs).
void OnEndSignal(int signal) {
  if (gEndSignalsSeen.fetch_add(1) > 0) {
    ::signal(signal, SIG_DFL);
    ::raise(signal);
    return;
  }
  const int saved = errno;
  const unsigned char number = static_cast<unsigned char>(signal);
  [[maybe_unused]] const ssize_t written = ::write(gEndPipe[1], &number, 1);
  errno = saved;
}

void HandEndSignals() {
  for (;;) {
    unsigned char number = 0;
    const ssize_t got = ::read(gEndPipe[0], &number, 1);
    if (got == 1) {
      if (EndSignalHandler h = gEndHandler.load()) h(number);
    } else if (got == 0 || errno != EINTR) {
      return;
    }
  }
}

// The stack of the process that holds the memory of an ending one: memory
// that no thread of the ending process frees.
alignas(64) unsigned char gHolderStack[16384];
std::atomic<bool> gHandedOver{false};

// The holder. It runs in the ending process's memory, on the ending thread's
// thread data, so it makes system calls only and writes nothing but its own
// stack (and, on a failed call, the ending thread's errno, which nothing
// reads any more): it gives up the files it was given a copy of (a display
// connection, a lock, the pipes of whoever waits for the player's end),
// waits until the process it came from has ended (its pidfd, arg, becomes
// readable) and ends, the memory's last user. Every signal is blocked in it.
__attribute__((no_sanitize("address", "undefined"))) int HoldMemoryUntilEnded(void* arg) {
  const long pidfd = long(reinterpret_cast<intptr_t>(arg));
  if (pidfd > 0) syscall(SYS_close_range, 0L, pidfd - 1, 0L);
  syscall(SYS_close_range, pidfd + 1, long(~0U), 0L);
  pollfd ended{int(pidfd), POLLIN, 0};
  // Only SIGKILL can break the wait; a failure ends the holder at once and
  // the memory goes as it would have gone without it.
  syscall(SYS_ppoll, &ended, 1L, nullptr, nullptr, 0L);
  syscall(SYS_exit, 0L);
  return 0;
}

}  // namespace

int HandOverMemoryAtEnd() {
  if (gHandedOver.exchange(true)) return 0;
  const long self = syscall(SYS_pidfd_open, long(::getpid()), 0L);
  if (self < 0) return 0;
  // The holder starts with every signal blocked: a signal sent to the
  // program's group must not run the program's handlers in it.
  sigset_t all, before;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &before);
  const int holder = ::clone(HoldMemoryUntilEnded, gHolderStack + sizeof gHolderStack, CLONE_VM | SIGCHLD,
                             reinterpret_cast<void*>(intptr_t(self)));
  ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
  ::close(int(self));
  return holder > 0 ? holder : 0;
}

bool CatchEndSignals(EndSignalHandler handler) {
  if (!handler || gEndHandler.exchange(handler)) return false;
  if (::pipe2(gEndPipe, O_CLOEXEC) != 0) return false;
  std::thread(HandEndSignals).detach();
  struct sigaction action{};
  action.sa_handler = OnEndSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int s : kEndSignals) ::sigaction(s, &action, nullptr);
  return true;
}

void EndBySignal(int signal) {
  std::fflush(nullptr);
  ::signal(signal, SIG_DFL);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal);
  ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
  ::raise(signal);
  ::_exit(128 + signal);  // a signal whose default is not to end
}

std::vector<int> ChildProcessesOf(int pid) {
  std::vector<int> children;
  DIR* proc = ::opendir("/proc");
  if (!proc) return children;
  while (const dirent* entry = ::readdir(proc)) {
    char* end = nullptr;
    const long number = std::strtol(entry->d_name, &end, 10);
    if (number <= 0 || *end) continue;
    // Read with the system's own calls: a process that ends meanwhile makes
    // the read fail (ESRCH), which a stream would raise as an exception.
    std::string text;
    const int fd = ::open(("/proc/" + std::string(entry->d_name) + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    char buffer[512];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0 && text.size() < 4096;) text.append(buffer, size_t(n));
    ::close(fd);
    // "pid (name) state ppid ...": the name may hold blanks and brackets.
    const size_t close = text.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(text.substr(close + 1));
    std::string state;
    long parent = 0;
    if (rest >> state >> parent && parent == pid) children.push_back(int(number));
  }
  ::closedir(proc);
  return children;
}

void EndForkedChildren() {
  const pid_t group = ::getpgrp();
  for (int child : ChildProcessesOf(::getpid()))
    if (::getpgid(child) == group) ::kill(child, SIGKILL);
}

void GetSystemInfo(SYSTEM_INFO* info) {
  *info = SYSTEM_INFO{};
  long cpus = sysconf(_SC_NPROCESSORS_ONLN);
  long page = sysconf(_SC_PAGESIZE);
  info->wProcessorArchitecture = 9;  // x64
  info->dwPageSize = page > 0 ? DWORD(page) : 4096;
  info->dwNumberOfProcessors = cpus > 0 ? DWORD(cpus) : 1;
  info->dwActiveProcessorMask =
      info->dwNumberOfProcessors >= 64 ? ~UINT_PTR(0) : (UINT_PTR(1) << info->dwNumberOfProcessors) - 1;
  info->dwAllocationGranularity = 65536;
}

DWORD GetCurrentProcessId() { return DWORD(getpid()); }

void ExitProcess(UINT exitCode) { _exit(int(exitCode)); }

void OutputDebugString(LPCWSTR text) {
  std::string line = Utf16ToUtf8(text ? std::u16string_view(text) : std::u16string_view());
  if (line.empty() || line.back() != '\n') line += '\n';
  std::fputs(line.c_str(), stderr);
  std::fflush(stderr);
}

BOOL IsDebuggerPresent() { return FALSE; }

BOOL MessageBeep(UINT) { return TRUE; }

HRESULT CoInitialize(void*) { return S_OK; }

HRESULT CoInitializeEx(void*, DWORD) { return S_OK; }

HRESULT OleInitialize(void*) { return S_OK; }

void CoUninitialize() {}

HRESULT CoCreateInstance(const GUID& clsid, void*, DWORD, const GUID& iid, void** object) {
  if (object) *object = nullptr;
  if (clsid == CLSID_TaskbarList) return CreateTaskbarList(iid, object);
  return REGDB_E_CLASSNOTREG;
}

}  // namespace os
