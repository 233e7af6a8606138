// Timing helpers for tests of threads and waits: bounds generous enough for
// a loaded two-core machine, and a poll for conditions that must come true.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace testwait {

using Clock = std::chrono::steady_clock;

// Bound for "at once".
inline constexpr int64_t kPromptMs = 1000;
// Bound for anything that must happen eventually.
inline constexpr uint32_t kLongWaitMs = 10000;
// Bound of a poll for a condition that only a fault leaves false: it costs
// a passing test nothing, and a machine starved by other work (a program
// started through the desktop's launcher, under the sanitizers, on two busy
// cores) may take many seconds to make it true.
inline constexpr uint32_t kEventuallyMs = 60000;
// How long a negative check watches that something does not happen.
inline constexpr uint32_t kQuietMs = 100;

inline int64_t MsSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// Polls until cond holds (True) or kEventuallyMs passed (False).
template <class Cond>
bool Eventually(Cond cond) {
  auto start = Clock::now();
  while (!cond()) {
    if (MsSince(start) > kEventuallyMs) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// The processes below this one (its children, theirs, and so on) that run;
// one that ended and is not yet reaped is left out: its work is done.
inline std::set<int> RunningDescendants() {
  std::map<int, std::vector<int>> children;
  if (DIR* proc = ::opendir("/proc")) {
    while (const dirent* entry = ::readdir(proc)) {
      int pid = 0;
      if (std::sscanf(entry->d_name, "%d", &pid) != 1 || pid <= 0) continue;
      const std::string path = "/proc/" + std::string(entry->d_name) + "/stat";
      const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) continue;
      char text[1024];
      const ssize_t n = ::read(fd, text, sizeof text - 1);
      ::close(fd);
      if (n <= 0) continue;
      text[n] = 0;
      // "pid (name) state ppid ...": the name may hold blanks and brackets.
      const std::string stat(text);
      const size_t close = stat.rfind(')');
      char state = 0;
      int parent = 0;
      if (close == std::string::npos || std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &parent) != 2)
        continue;
      if (state != 'Z' && state != 'X') children[parent].push_back(pid);
    }
    ::closedir(proc);
  }
  std::set<int> below;
  std::vector<int> next{int(::getpid())};
  while (!next.empty()) {
    const int parent = next.back();
    next.pop_back();
    for (int child : children[parent])
      if (below.insert(child).second) next.push_back(child);
  }
  return below;
}

// The processes the code under test starts from the making of this on:
// AllEnded() polls until each of them ended, so that all a started program
// writes is written before it is read, and a check that nothing started
// (or that what started did nothing) is made only once nothing started can
// still act, however slowly it runs. Processes that ran before (a bus, a
// display server) are left out.
class StartedProcesses {
 public:
  StartedProcesses() : FBefore(RunningDescendants()) {}
  bool AllEnded() const {
    return Eventually([&] {
      for (int pid : RunningDescendants())
        if (!FBefore.count(pid)) return false;
      return true;
    });
  }

 private:
  std::set<int> FBefore;
};

}  // namespace testwait
