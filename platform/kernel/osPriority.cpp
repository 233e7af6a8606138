#include "platform/kernel/osPriority.h"

#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <mutex>

#include "platform/kernel/osKernel.h"

namespace os {

namespace {

constexpr int HighNiceOffset = -5;

std::atomic<test::PriorityClassHook> gHook{nullptr};

std::mutex gMutex;
bool gHaveStartNice = false;
int gStartNice = 0;

int ThreadNice(pid_t tid) {
  errno = 0;
  int nice = getpriority(PRIO_PROCESS, id_t(tid));
  return errno == 0 ? nice : 0;
}

// Gives every thread of the process the nice value Target. The calling
// thread goes first: when it is refused, nothing has changed.
BOOL SetProcessNice(int target) {
  const pid_t self = gettid();
  if (setpriority(PRIO_PROCESS, id_t(self), target) != 0) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  DIR* tasks = opendir("/proc/self/task");
  if (!tasks) return TRUE;
  while (dirent* entry = readdir(tasks)) {
    char* end = nullptr;
    const long tid = std::strtol(entry->d_name, &end, 10);
    if (end == entry->d_name || *end != 0 || tid == self) continue;
    // A thread that ended meanwhile (ESRCH) is no concern.
    setpriority(PRIO_PROCESS, id_t(tid), target);
  }
  closedir(tasks);
  return TRUE;
}

}  // namespace

HANDLE GetCurrentProcess() { return INVALID_HANDLE_VALUE; }

BOOL SetPriorityClass(HANDLE process, DWORD priorityClass) {
  if (process != GetCurrentProcess()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (priorityClass != HIGH_PRIORITY_CLASS && priorityClass != NORMAL_PRIORITY_CLASS) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (test::PriorityClassHook hook = gHook.load(std::memory_order_acquire)) return hook(priorityClass);

  std::lock_guard<std::mutex> lock(gMutex);
  if (!gHaveStartNice) {
    gStartNice = ThreadNice(gettid());
    gHaveStartNice = true;
  }
  const int offset = priorityClass == HIGH_PRIORITY_CLASS ? HighNiceOffset : 0;
  return SetProcessNice(std::clamp(gStartNice + offset, -20, 19));
}

namespace test {
void SetPriorityClassHook(PriorityClassHook hook) { gHook.store(hook, std::memory_order_release); }
}  // namespace test

}  // namespace os
