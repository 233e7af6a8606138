/*
 * Shows one window's progress on the desktop's launcher entry by broadcasting a D-Bus signal. The
 * first mapped window starts a detached thread that owns the bus connection; callers only change
 * the kept state under a lock, queue a snapshot on the link and wake the thread through a pipe.
 * Until that link is connected, and again once it has failed, creating a list and setting progress
 * both fail. Where both locks are needed, the taskbar state's is taken before the link's, and the
 * thread takes only the link's.
 */
#include "platform/shell/osTaskbar.h"

#include <dbus/dbus.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/kernel/osDBus.h"
#include "platform/window/osWindow.h"

namespace os {

namespace {

constexpr const char* kLauncherPath = "/com/canonical/unity/launcherentry/vesperine";
constexpr const char* kLauncherInterface = "com.canonical.Unity.LauncherEntry";

// What the entry shows.
struct LauncherState {
  double Progress = 0;
  bool Visible = false;
  bool Urgent = false;
};

// One session bus connection and the thread that serves it. The thread
// keeps its own reference: a reset link ends with the thread.
struct TaskbarLink {
  std::mutex Mu;
  // Moves forward only, ending in Failed; a failed link is kept, so later windows do not connect
  // again until ResetTaskbar drops it.
  enum { Connecting, Connected, Failed } State = Connecting;
  std::vector<HWND> Waiting;           // mapped before the connection was there
  std::vector<LauncherState> Pending;  // updates for the thread to send
  bool Stop = false;
  // Only the thread closes these, under Mu, and sets them to -1, so Wake cannot write to a
  // descriptor number that has since been reused.
  int WakeRead = -1, WakeWrite = -1;
};

// The state of each window that set one, and the window shown.
struct WindowProgress {
  HWND Wnd;
  uint32_t Flags = TBPF_NOPROGRESS;
  double Value = 0;
};

struct TaskbarState {
  std::mutex Mu;
  std::shared_ptr<TaskbarLink> Link;
  std::vector<WindowProgress> Windows;
  HWND Shown = nullptr;
};

TaskbarState& Taskbar() {
  static TaskbarState* state = new TaskbarState;  // detached threads outlive statics
  return *state;
}

UINT ButtonCreatedMessage() { return RegisterWindowMessage(u"TaskbarButtonCreated"); }

// Wakes the link's thread (link.Mu not held).
void Wake(TaskbarLink& link) {
  std::lock_guard<std::mutex> guard(link.Mu);
  if (link.WakeWrite < 0) return;
  const char byte = 1;
  // The result may be ignored: the pipe is non-blocking, and when it is full, bytes that will wake
  // the thread are already waiting.
  [[maybe_unused]] ssize_t n = write(link.WakeWrite, &byte, 1);
}

// Adds one string-to-variant pair. The value must point to exactly the C type libdbus reads for
// that type code, and the inner container has to be closed before the outer one.
void AppendEntry(DBusMessageIter* dict, const char* key, int type, const char* signature, const void* value) {
  DBusMessageIter entry, variant;
  dbus_message_iter_open_container(dict, DBUS_TYPE_DICT_ENTRY, nullptr, &entry);
  dbus_message_iter_append_basic(&entry, DBUS_TYPE_STRING, &key);
  dbus_message_iter_open_container(&entry, DBUS_TYPE_VARIANT, signature, &variant);
  dbus_message_iter_append_basic(&variant, type, value);
  dbus_message_iter_close_container(&entry, &variant);
  dbus_message_iter_close_container(dict, &entry);
}

// Update(s application, a{sv} properties).
void SendUpdate(DBusConnection* c, const LauncherState& s) {
  DBusMessage* m = dbus_message_new_signal(kLauncherPath, kLauncherInterface, "Update");
  if (!m) return;
  DBusMessageIter it, dict;
  const std::string application = std::string("application://") + kDesktopName + ".desktop";
  const char* uri = application.c_str();
  const double progress = s.Progress;
  // libdbus reads a boolean as a 32-bit dbus_bool_t, so the address of a plain bool would not do.
  const dbus_bool_t visible = s.Visible, urgent = s.Urgent;
  dbus_message_iter_init_append(m, &it);
  dbus_message_iter_append_basic(&it, DBUS_TYPE_STRING, &uri);
  dbus_message_iter_open_container(&it, DBUS_TYPE_ARRAY, "{sv}", &dict);
  AppendEntry(&dict, "progress", DBUS_TYPE_DOUBLE, "d", &progress);
  AppendEntry(&dict, "progress-visible", DBUS_TYPE_BOOLEAN, "b", &visible);
  AppendEntry(&dict, "urgent", DBUS_TYPE_BOOLEAN, "b", &urgent);
  dbus_message_iter_close_container(&it, &dict);
  // This only queues the message; the flush in ServeLink writes it out.
  dbus_connection_send(c, m, nullptr);
  dbus_message_unref(m);
}

void AnnounceTo(const std::vector<HWND>& windows) {
  const UINT message = ButtonCreatedMessage();
  if (message == 0) return;
  for (HWND wnd : windows)
    if (IsWindow(wnd)) PostMessage(wnd, message, 0, 0);
}

// Connects, announces the waiting windows, then sends the updates until
// the link is stopped or the bus goes away.
void ServeLink(std::shared_ptr<TaskbarLink> link, std::string address) {
  DBusConnection* c = dbus::Connect(address);
  std::vector<HWND> waiting;
  bool connected;
  {
    // State changes and Waiting is taken under one lock, so a window mapped meanwhile either is in
    // this list or finds the link Connected and is announced by TaskbarWindowMapped.
    std::lock_guard<std::mutex> guard(link->Mu);
    connected = c && !link->Stop;
    link->State = connected ? TaskbarLink::Connected : TaskbarLink::Failed;
    waiting.swap(link->Waiting);
  }
  // Posted after State is Connected, so a window that reacts at once can already create its list.
  if (connected) AnnounceTo(waiting);
  while (c) {
    std::vector<LauncherState> pending;
    {
      std::lock_guard<std::mutex> guard(link->Mu);
      if (link->Stop) break;
      // Swapped out so that sending and flushing, which may block, happen without the lock.
      pending.swap(link->Pending);
    }
    for (const LauncherState& s : pending) SendUpdate(c, s);
    if (!pending.empty()) dbus_connection_flush(c);
    // What the bus sends us (its own signals) is read and dropped.
    while (DBusMessage* m = dbus_connection_pop_message(c)) dbus_message_unref(m);
    if (!dbus_connection_get_is_connected(c)) break;
    int fd = -1;
    if (!dbus_connection_get_unix_fd(c, &fd)) fd = -1;
    // Waits without a timeout for a wake byte or bus traffic; without a bus descriptor only the
    // pipe is watched.
    pollfd fds[2] = {{link->WakeRead, POLLIN, 0}, {fd, POLLIN, 0}};
    if (poll(fds, fd >= 0 ? 2 : 1, -1) < 0 && errno != EINTR) break;
    if (fds[0].revents) {
      char drain[64];
      // Emptied until the read would block, or the next poll would return at once. Nothing is
      // lost: an update is queued before its byte is written, and the queue is looked at again
      // after this.
      while (read(link->WakeRead, drain, sizeof drain) > 0) {
      }
    }
    if (fd >= 0 && fds[1].revents) dbus_connection_read_write(c, 0);
  }
  dbus::Close(c);
  std::lock_guard<std::mutex> guard(link->Mu);
  link->State = TaskbarLink::Failed;
  close(link->WakeRead);
  close(link->WakeWrite);
  link->WakeRead = link->WakeWrite = -1;
}

// Queues what the entry shows now (t.Mu held).
void PublishLocked(TaskbarState& t) {
  // If no kept window is the shown one, these defaults are sent and clear the entry.
  LauncherState s;
  for (const WindowProgress& w : t.Windows)
    if (w.Wnd == t.Shown) {
      s.Progress = std::clamp(w.Value, 0.0, 1.0);
      // TBPF_INDETERMINATE (1) is not in the mask, so it shows no bar; TBPF_ERROR (4) sets both
      // Visible and Urgent.
      s.Visible = (w.Flags & (TBPF_NORMAL | TBPF_ERROR | TBPF_PAUSED)) != 0;
      s.Urgent = (w.Flags & TBPF_ERROR) != 0;
    }
  if (!t.Link) return;
  {
    std::lock_guard<std::mutex> guard(t.Link->Mu);
    t.Link->Pending.push_back(s);
  }
  // Called after the guard's scope has ended, since Wake locks the same non-recursive mutex.
  Wake(*t.Link);
}

bool ConnectedLocked(TaskbarState& t) {
  if (!t.Link) return false;
  std::lock_guard<std::mutex> guard(t.Link->Mu);
  return t.Link->State == TaskbarLink::Connected;
}

// Finds or adds the window's record, first dropping those of destroyed windows. The reference
// holds only until the vector next changes, and t.Mu must be held.
WindowProgress& WindowLocked(TaskbarState& t, HWND wnd) {
  std::erase_if(t.Windows, [&](const WindowProgress& w) { return w.Wnd != wnd && !IsWindow(w.Wnd); });
  for (WindowProgress& w : t.Windows)
    if (w.Wnd == wnd) return w;
  return t.Windows.emplace_back(WindowProgress{wnd});
}

// Holds nothing but its reference count: every list works on the one shared state, so releasing a
// list leaves the progress as it was.
class TaskbarList final : public ITaskbarList3 {
 public:
  HRESULT QueryInterface(const GUID& iid, void** out) override {
    if (!out) return E_NOINTERFACE;
    *out = nullptr;
    if (!(iid == IID_ITaskbarList3)) return E_NOINTERFACE;
    AddRef();
    *out = static_cast<ITaskbarList3*>(this);
    return S_OK;
  }
  int32_t AddRef() override { return ++FRefs; }
  int32_t Release() override {
    const int32_t left = --FRefs;
    if (left == 0) delete this;
    return left;
  }
  HRESULT HrInit() override { return S_OK; }
  HRESULT SetProgressState(HWND wnd, uint32_t flags) override {
    TaskbarState& t = Taskbar();
    std::lock_guard<std::mutex> guard(t.Mu);
    if (!ConnectedLocked(t)) return E_FAIL;
    WindowLocked(t, wnd).Flags = flags;
    const bool shows = (flags & (TBPF_NORMAL | TBPF_ERROR | TBPF_PAUSED)) != 0;
    // With A shown, B setting TBPF_NOPROGRESS has its flags kept but sends nothing, so A's
    // progress stays.
    if (!shows && t.Shown != wnd && t.Shown != nullptr) return S_OK;
    t.Shown = shows ? wnd : nullptr;
    PublishLocked(t);
    return S_OK;
  }
  HRESULT SetProgressValue(HWND wnd, uint64_t completed, uint64_t total) override {
    TaskbarState& t = Taskbar();
    std::lock_guard<std::mutex> guard(t.Mu);
    if (!ConnectedLocked(t)) return E_FAIL;
    // 30 of 120 gives 0.25, 150 of 100 is capped to 1, and a total of 0 gives 0 instead of a
    // division by zero.
    WindowLocked(t, wnd).Value = total == 0 ? 0.0 : double(std::min(completed, total)) / double(total);
    // The value of a window not shown is still kept and goes out once that window sets a state
    // with progress.
    if (t.Shown == wnd) PublishLocked(t);
    return S_OK;
  }

 private:
  ~TaskbarList() = default;
  // Starts at 1, the creator's reference, so CreateTaskbarList hands the object out without
  // AddRef.
  std::atomic<int32_t> FRefs{1};
};

}  // namespace

HRESULT CreateTaskbarList(const GUID& iid, void** object) {
  if (!object) return E_NOINTERFACE;
  *object = nullptr;
  if (!(iid == IID_ITaskbarList3)) return E_NOINTERFACE;
  TaskbarState& t = Taskbar();
  std::lock_guard<std::mutex> guard(t.Mu);
  if (!ConnectedLocked(t)) return REGDB_E_CLASSNOTREG;
  *object = static_cast<ITaskbarList3*>(new TaskbarList);
  return S_OK;
}

void TaskbarWindowMapped(HWND wnd) {
  TaskbarState& t = Taskbar();
  std::lock_guard<std::mutex> guard(t.Mu);
  if (!t.Link) {
    auto link = std::make_shared<TaskbarLink>();
    int wake[2];
    // Link stays empty on failure, so the next mapped window tries again.
    if (pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) return;
    link->WakeRead = wake[0];
    link->WakeWrite = wake[1];
    link->Waiting.push_back(wnd);
    try {
      std::thread(ServeLink, link, dbus::SessionBusAddress()).detach();
    } catch (...) {
      // TaskbarLink has no destructor to close the pipe, and the thread that would have done so
      // never started.
      close(wake[0]);
      close(wake[1]);
      return;
    }
    t.Link = std::move(link);
    return;
  }
  std::lock_guard<std::mutex> linkGuard(t.Link->Mu);
  if (t.Link->State == TaskbarLink::Connecting) {
    if (std::find(t.Link->Waiting.begin(), t.Link->Waiting.end(), wnd) == t.Link->Waiting.end())
      t.Link->Waiting.push_back(wnd);
  } else if (t.Link->State == TaskbarLink::Connected) {
    // A window mapped again while connected gets the message again.
    AnnounceTo({wnd});
  }
}

namespace test {

void ResetTaskbar() {
  TaskbarState& t = Taskbar();
  std::lock_guard<std::mutex> guard(t.Mu);
  if (t.Link) {
    {
      std::lock_guard<std::mutex> linkGuard(t.Link->Mu);
      // The thread may still be connecting; it then finds Stop set, announces nothing and ends.
      // Its own reference keeps the link alive after the reset below.
      t.Link->Stop = true;
      t.Link->Waiting.clear();
    }
    Wake(*t.Link);
  }
  t.Link.reset();
  t.Windows.clear();
  t.Shown = nullptr;
}

}  // namespace test

}  // namespace os

// libdbus's TRUE and FALSE stay out of the sources batched after this one.
#undef TRUE
#undef FALSE
