#include "platform/kernel/osPriority.h"

#include <dbus/dbus.h>
#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <vector>
#include <cerrno>
#include <cstdlib>
#include <mutex>

#include "platform/kernel/osDBus.h"
#include "platform/kernel/osKernel.h"

namespace os {

namespace {

constexpr int HighNiceOffset = -5;

constexpr const char* kRtkitName = "org.freedesktop.RealtimeKit1";
constexpr const char* kRtkitPath = "/org/freedesktop/RealtimeKit1";

std::atomic<test::PriorityClassHook> gHook{nullptr};
std::atomic<test::ThreadNiceHook> gNiceHook{nullptr};

std::mutex gMutex;
bool gHaveStartNice = false;
int gStartNice = 0;
std::atomic<PriorityRaise> gLastRaise{PriorityRaise::None};

int ThreadNice(pid_t tid) {
  errno = 0;
  int nice = getpriority(PRIO_PROCESS, id_t(tid));
  return errno == 0 ? nice : 0;
}

bool SetThreadNice(pid_t tid, int nice) {
  if (test::ThreadNiceHook hook = gNiceHook.load(std::memory_order_acquire)) return hook(long(tid), nice) == 0;
  return setpriority(PRIO_PROCESS, id_t(tid), nice) == 0;
}

// The threads of the process, the calling one first.
std::vector<pid_t> ProcessThreads() {
  const pid_t self = gettid();
  std::vector<pid_t> threads{self};
  DIR* tasks = opendir("/proc/self/task");
  if (!tasks) return threads;
  while (dirent* entry = readdir(tasks)) {
    char* end = nullptr;
    const long tid = std::strtol(entry->d_name, &end, 10);
    if (end == entry->d_name || *end != 0 || tid == self) continue;
    threads.push_back(pid_t(tid));
  }
  closedir(tasks);
  return threads;
}

// Gives every thread of the process the nice value Target. The calling
// thread goes first: when it is refused, nothing has changed.
bool SetProcessNice(int target) {
  const std::vector<pid_t> threads = ProcessThreads();
  if (!SetThreadNice(threads[0], target)) return false;
  // A thread that ended meanwhile (ESRCH) is no concern.
  for (size_t i = 1; i < threads.size(); ++i) SetThreadNice(threads[i], target);
  return true;
}

// Asks RealtimeKit to give every thread the nice value target, no lower
// than its MinNiceLevel; whether the calling thread got it. All calls share
// one deadline.
bool RaiseThroughRealtimeKit(int target) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(dbus::kCallTimeoutMs);
  DBusConnection* c = dbus::Connect(dbus::SystemBusAddress(), dbus::kCallTimeoutMs);
  if (!c) return false;
  int minNice = 0;
  if (!dbus::ReplyInt32(dbus::GetProperty(c, kRtkitName, kRtkitPath, kRtkitName, "MinNiceLevel",
                                          dbus::RemainingMs(deadline)),
                        minNice)) {
    dbus::Close(c);
    return false;
  }
  const dbus_int32_t nice = std::max(target, std::clamp(minNice, -20, 19));
  bool raised = false;
  for (pid_t tid : ProcessThreads()) {
    if (dbus::RemainingMs(deadline) == 0) break;
    DBusMessage* m = dbus_message_new_method_call(kRtkitName, kRtkitPath, kRtkitName, "MakeThreadHighPriority");
    const dbus_uint64_t thread = dbus_uint64_t(tid);
    if (m && !dbus_message_append_args(m, DBUS_TYPE_UINT64, &thread, DBUS_TYPE_INT32, &nice, DBUS_TYPE_INVALID)) {
      dbus_message_unref(m);
      m = nullptr;
    }
    DBusMessage* reply = dbus::Call(c, m, dbus::RemainingMs(deadline));
    const bool ok = reply && dbus_message_get_type(reply) == DBUS_MESSAGE_TYPE_METHOD_RETURN;
    if (reply) dbus_message_unref(reply);
    // The calling thread goes first: when it is refused, nothing more is asked.
    if (tid == gettid() && !ok) break;
    raised = raised || ok;
  }
  dbus::Close(c);
  return raised;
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
  const int target = std::clamp(gStartNice + (priorityClass == HIGH_PRIORITY_CLASS ? HighNiceOffset : 0), -20, 19);
  if (SetProcessNice(target)) {
    if (priorityClass == HIGH_PRIORITY_CLASS) gLastRaise.store(PriorityRaise::Nice);
    return TRUE;
  }
  if (priorityClass == HIGH_PRIORITY_CLASS && RaiseThroughRealtimeKit(target)) {
    gLastRaise.store(PriorityRaise::RealtimeKit);
    return TRUE;
  }
  if (priorityClass == HIGH_PRIORITY_CLASS) gLastRaise.store(PriorityRaise::None);
  SetLastError(ERROR_ACCESS_DENIED);
  return FALSE;
}

void EvenThreadPriorities() {
  const std::vector<pid_t> threads = ProcessThreads();
  const int nice = ThreadNice(threads[0]);
  // A thread that ended meanwhile (ESRCH), or one the process may not
  // raise (EACCES), is left as it is.
  for (size_t i = 1; i < threads.size(); ++i)
    if (ThreadNice(threads[i]) != nice) SetThreadNice(threads[i], nice);
}

PriorityRaise LastPriorityRaise() { return gLastRaise.load(); }

namespace test {
void SetPriorityClassHook(PriorityClassHook hook) { gHook.store(hook, std::memory_order_release); }
void SetThreadNiceHook(ThreadNiceHook hook) { gNiceHook.store(hook, std::memory_order_release); }
}  // namespace test

}  // namespace os

// libdbus's TRUE and FALSE stay out of the sources batched after this one.
#undef TRUE
#undef FALSE
