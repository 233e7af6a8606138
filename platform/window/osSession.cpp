#include "platform/window/osSession.h"

#include <dbus/dbus.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/kernel/osDBus.h"
#include "platform/kernel/osKernel.h"
#include "platform/window/osWindow.h"
#include "platform/window/osWindowBackend.h"

namespace os {
namespace {

// How long one call to a bus service may take; the watcher thread alone waits.
constexpr int kCallTimeoutMs = dbus::kCallTimeoutMs;

constexpr const char* kLogindName = "org.freedesktop.login1";
constexpr const char* kLogindPath = "/org/freedesktop/login1";
constexpr const char* kLogindManager = "org.freedesktop.login1.Manager";
constexpr const char* kLogindSession = "org.freedesktop.login1.Session";
constexpr const char* kLockedHint = "LockedHint";
constexpr const char* kActive = "Active";
constexpr const char* kProperties = "org.freedesktop.DBus.Properties";
constexpr const char* kSaverName = "org.freedesktop.ScreenSaver";
constexpr const char* kSaverPath = "/org/freedesktop/ScreenSaver";
// The most messages the watcher takes (and socket reads it makes) before
// it reports and looks at its wake pipe again.
constexpr size_t kRoundSteps = 65536;

// The registered windows and desktop-switch hooks and the watcher thread
// serving them. A thread serves one generation: when the last window and
// hook leave, the generation moves on and the thread ends at its next
// wake-up, whatever it was doing.
struct Watch {
  std::mutex Mu;
  std::vector<HWND> Windows;
  int SwitchHooks = 0;
  bool Running = false;
  int WakeWrite = -1;  // the running thread's wake pipe
  uint64_t Generation = 0;
  bool Locked = false;  // the state last reported
  bool Active = true;   // whether the session is in the foreground (its seat's active one)
};

Watch& SessionWatch() {
  static Watch* watch = new Watch;  // kept to the end: detached threads use it
  return *watch;
}

// At most one notice waits for a window: a change while it waits changes
// what it tells (only the latest state matters), so that no number of
// changes floods the window's queue.
void PostState(HWND wnd, bool locked) {
  PostMessageLatest(wnd, WM_WTSSESSION_CHANGE, locked ? WTS_SESSION_LOCK : WTS_SESSION_UNLOCK, 0);
}

bool IsCurrent(uint64_t generation) {
  Watch& w = SessionWatch();
  std::lock_guard<std::mutex> guard(w.Mu);
  return w.Running && w.Generation == generation;
}

// Tells every window of the generation about a change of the lock (dead
// windows leave), and the desktop-switch hooks when the desktop came back:
// unlocked, or the session active again.
void Report(uint64_t generation, bool locked, bool active) {
  Watch& w = SessionWatch();
  bool switched = false;
  {
    std::lock_guard<std::mutex> guard(w.Mu);
    if (!w.Running || w.Generation != generation) return;
    switched = w.SwitchHooks > 0 && ((w.Locked && !locked) || (!w.Active && active));
    w.Active = active;
    if (w.Locked != locked) {
      w.Locked = locked;
      std::erase_if(w.Windows, [](HWND wnd) { return !IsWindow(wnd); });
      for (HWND wnd : w.Windows) PostState(wnd, locked);
    }
  }
  if (switched) DesktopSwitched();
}

// ---------------------------------------------------------------------------
// The bus

struct Buses {
  std::string System;
  std::string Session;
  std::string SessionId;  // XDG_SESSION_ID
};

Buses FindBuses() {
  Buses b;
  b.System = dbus::SystemBusAddress();
  b.Session = dbus::SessionBusAddress();
  const char* id = getenv("XDG_SESSION_ID");
  b.SessionId = id ? id : "";
  return b;
}

DBusMessage* Call(DBusConnection* c, DBusMessage* msg) { return dbus::Call(c, msg, kCallTimeoutMs); }

// logind's object of this process's session: by process id, else by
// XDG_SESSION_ID, else the caller's own ("auto").
std::string LogindSessionPath(DBusConnection* c, const std::string& sessionId) {
  DBusMessage* m = dbus_message_new_method_call(kLogindName, kLogindPath, kLogindManager, "GetSessionByPID");
  const dbus_uint32_t pid = dbus_uint32_t(getpid());
  if (m) dbus_message_append_args(m, DBUS_TYPE_UINT32, &pid, DBUS_TYPE_INVALID);
  std::string path = dbus::ReplyPath(Call(c, m));
  if (!path.empty()) return path;
  const std::string id = sessionId.empty() ? "auto" : sessionId;
  const char* idText = id.c_str();
  m = dbus_message_new_method_call(kLogindName, kLogindPath, kLogindManager, "GetSession");
  if (m) dbus_message_append_args(m, DBUS_TYPE_STRING, &idText, DBUS_TYPE_INVALID);
  return dbus::ReplyPath(Call(c, m));
}

bool ReadSessionFlag(DBusConnection* c, const std::string& path, const char* name, bool& value) {
  return dbus::ReplyBool(dbus::GetProperty(c, kLogindName, path.c_str(), kLogindSession, name, kCallTimeoutMs), value);
}

bool ReadSaverActive(DBusConnection* c, bool& active) {
  DBusMessage* m = dbus_message_new_method_call(kSaverName, kSaverPath, kSaverName, "GetActive");
  return dbus::ReplyBool(Call(c, m), active);
}

// What the watcher follows on its connection.
struct Source {
  enum Kind { None, Logind, Saver } What = None;
  DBusConnection* Conn = nullptr;
  std::string SessionPath;
  bool Locked = false;
  bool Active = true;
  // Values a signal of the round said changed without telling them (an
  // invalidated property, a new screen saver): asked once the round's
  // signals are handled, one call each however many signals said so.
  bool AskLocked = false;
  bool AskActive = false;
};

// logind's LockedHint when the system bus and logind answer, else the
// session bus's screen saver (a missing service counts as inactive, and
// its arrival and departure are followed).
Source OpenSource(const Buses& buses) {
  Source s;
  s.Conn = dbus::Connect(buses.System);
  if (s.Conn) {
    s.SessionPath = LogindSessionPath(s.Conn, buses.SessionId);
    if (!s.SessionPath.empty() &&
        dbus::AddMatch(s.Conn, "type='signal',sender='" + std::string(kLogindName) + "',path='" + s.SessionPath +
                             "',interface='" + kProperties + "',member='PropertiesChanged',arg0='" +
                             kLogindSession + "'") &&
        ReadSessionFlag(s.Conn, s.SessionPath, kLockedHint, s.Locked)) {
      s.What = Source::Logind;
      // A logind without the property counts as active.
      if (!ReadSessionFlag(s.Conn, s.SessionPath, kActive, s.Active)) s.Active = true;
      return s;
    }
    dbus::Close(s.Conn);
  }
  s.Conn = dbus::Connect(buses.Session);
  if (!s.Conn) return s;
  const std::string saver(kSaverName);
  if (!dbus::AddMatch(s.Conn, "type='signal',sender='" + saver + "',interface='" + saver + "',member='ActiveChanged'") ||
      !dbus::AddMatch(s.Conn, "type='signal',sender='org.freedesktop.DBus',interface='org.freedesktop.DBus',"
                        "member='NameOwnerChanged',arg0='" +
                            saver + "'")) {
    dbus::Close(s.Conn);
    return s;
  }
  s.What = Source::Saver;
  if (!ReadSaverActive(s.Conn, s.Locked)) s.Locked = false;
  return s;
}

// PropertiesChanged(s interface, a{sv} changed, as invalidated) of the
// session: the new LockedHint and Active, read again when only invalidated.
void HandleLogindChange(Source& s, DBusMessage* m) {
  DBusMessageIter it;
  if (!dbus_message_iter_init(m, &it) || dbus_message_iter_get_arg_type(&it) != DBUS_TYPE_STRING) return;
  const char* iface = nullptr;
  dbus_message_iter_get_basic(&it, &iface);
  if (!iface || strcmp(iface, kLogindSession) != 0 || !dbus_message_iter_next(&it)) return;
  if (dbus_message_iter_get_arg_type(&it) != DBUS_TYPE_ARRAY) return;
  DBusMessageIter changed;
  dbus_message_iter_recurse(&it, &changed);
  while (dbus_message_iter_get_arg_type(&changed) == DBUS_TYPE_DICT_ENTRY) {
    DBusMessageIter entry;
    dbus_message_iter_recurse(&changed, &entry);
    const char* key = nullptr;
    if (dbus_message_iter_get_arg_type(&entry) == DBUS_TYPE_STRING) {
      dbus_message_iter_get_basic(&entry, &key);
      bool value = false;
      if (key && dbus_message_iter_next(&entry) && dbus::ReadBool(&entry, value)) {
        // A value told is newer than an invalidation before it.
        if (strcmp(key, kLockedHint) == 0) {
          s.Locked = value;
          s.AskLocked = false;
        }
        if (strcmp(key, kActive) == 0) {
          s.Active = value;
          s.AskActive = false;
        }
      }
    }
    dbus_message_iter_next(&changed);
  }
  if (!dbus_message_iter_next(&it) || dbus_message_iter_get_arg_type(&it) != DBUS_TYPE_ARRAY) return;
  DBusMessageIter invalidated;
  dbus_message_iter_recurse(&it, &invalidated);
  while (dbus_message_iter_get_arg_type(&invalidated) == DBUS_TYPE_STRING) {
    const char* name = nullptr;
    dbus_message_iter_get_basic(&invalidated, &name);
    if (name && strcmp(name, kLockedHint) == 0) s.AskLocked = true;
    if (name && strcmp(name, kActive) == 0) s.AskActive = true;
    dbus_message_iter_next(&invalidated);
  }
}

// NameOwnerChanged(s name, s old, s new) of the screen saver's name.
void HandleSaverOwner(Source& s, DBusMessage* m) {
  const char* name = nullptr;
  const char* oldOwner = nullptr;
  const char* newOwner = nullptr;
  if (!dbus_message_get_args(m, nullptr, DBUS_TYPE_STRING, &name, DBUS_TYPE_STRING, &oldOwner, DBUS_TYPE_STRING,
                             &newOwner, DBUS_TYPE_INVALID) ||
      strcmp(name, kSaverName) != 0)
    return;
  // A new owner is asked once the round's signals are handled.
  s.Locked = false;
  s.AskLocked = newOwner[0] != '\0';
}

// One message taken from the connection.
void Handle(Source& s, DBusMessage* m) {
  if (dbus_message_is_signal(m, DBUS_INTERFACE_LOCAL, "Disconnected")) {
    // The bus went away: nothing is known any more.
    dbus::Close(s.Conn);
    s.What = Source::None;
    s.Locked = false;
    s.Active = true;
    s.AskLocked = s.AskActive = false;
    return;
  }
  if (s.What == Source::Logind) {
    const char* path = dbus_message_get_path(m);
    if (dbus_message_is_signal(m, kProperties, "PropertiesChanged") && path && s.SessionPath == path)
      HandleLogindChange(s, m);
  } else if (s.What == Source::Saver) {
    if (dbus_message_is_signal(m, kSaverName, "ActiveChanged")) {
      DBusMessageIter it;
      bool active = false;
      if (dbus_message_iter_init(m, &it) && dbus::ReadBool(&it, active)) {
        s.Locked = active;
        s.AskLocked = false;
      }
    } else if (dbus_message_is_signal(m, DBUS_INTERFACE_DBUS, "NameOwnerChanged")) {
      HandleSaverOwner(s, m);
    }
  }
}

// The values signals said changed without telling them; one call each.
void AskChanged(Source& s) {
  bool value = false;
  if (s.What == Source::Logind) {
    if (s.AskLocked) s.Locked = ReadSessionFlag(s.Conn, s.SessionPath, kLockedHint, value) && value;
    // A logind without the property counts as active.
    if (s.AskActive) s.Active = !ReadSessionFlag(s.Conn, s.SessionPath, kActive, value) || value;
  } else if (s.What == Source::Saver && s.AskLocked) {
    s.Locked = ReadSaverActive(s.Conn, value) && value;
  }
  s.AskLocked = s.AskActive = false;
}

// The fd of the connection; -1 without one.
int ConnectionFd(const Source& s) {
  int fd = -1;
  if (!s.Conn || !dbus_connection_get_unix_fd(s.Conn, &fd)) return -1;
  return fd;
}

bool Readable(int fd) {
  pollfd p{fd, POLLIN, 0};
  return fd >= 0 && poll(&p, 1, 0) > 0 && (p.revents & (POLLIN | POLLHUP | POLLERR));
}

// One round: every message the bus has sent so far (up to kRoundSteps
// messages and reads), read without waiting and handled; the calls the
// round's signals asked for come after them, once each. So however fast
// signals come, a round makes at most two calls and the state reported
// after it is the latest one read.
void TakeRound(Source& s) {
  size_t steps = 0;
  while (s.Conn && steps < kRoundSteps) {
    // Messages that came in while calls were waiting are queued already.
    while (s.Conn && steps < kRoundSteps) {
      DBusMessage* m = dbus_connection_pop_message(s.Conn);
      if (!m) break;
      Handle(s, m);
      dbus_message_unref(m);
      ++steps;
    }
    if (!s.Conn || steps >= kRoundSteps || !Readable(ConnectionFd(s))) break;
    ++steps;
    // Disconnected: its message is queued for the next round.
    if (!dbus_connection_read_write(s.Conn, 0)) break;
  }
  if (s.Conn) AskChanged(s);
}

void WatchThread(Buses buses, uint64_t generation, int wakeRead) {
  Source s = OpenSource(buses);
  for (;;) {
    TakeRound(s);
    Report(generation, s.Locked, s.Active);
    if (!IsCurrent(generation)) break;
    // Signals that came while the round's calls waited are queued already:
    // the next round takes them without waiting for the socket.
    if (s.Conn && dbus_connection_get_dispatch_status(s.Conn) == DBUS_DISPATCH_DATA_REMAINS) continue;
    const int fd = ConnectionFd(s);
    pollfd fds[2] = {{wakeRead, POLLIN, 0}, {fd, POLLIN, 0}};
    if (poll(fds, fd >= 0 ? 2 : 1, -1) < 0 && errno != EINTR) break;
    if (fds[0].revents) break;  // the last window left
    if (s.Conn && fd >= 0 && fds[1].revents) dbus_connection_read_write(s.Conn, 0);
  }
  dbus::Close(s.Conn);
  close(wakeRead);
}

// Starts the watcher thread when none runs (w.Mu held). Without a thread
// the desktop counts as unlocked.
void StartWatchLocked(Watch& w) {
  if (w.Running) return;
  int wake[2];
  if (pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) return;
  try {
    std::thread(WatchThread, FindBuses(), w.Generation + 1, wake[0]).detach();
  } catch (...) {
    close(wake[0]);
    close(wake[1]);
    return;
  }
  ++w.Generation;
  w.Running = true;
  w.WakeWrite = wake[1];
}

// Ends the watcher thread once no window and no hook is left (w.Mu held).
void StopWatchWhenIdleLocked(Watch& w) {
  if (!w.Windows.empty() || w.SwitchHooks > 0 || !w.Running) return;
  // Closing the write end wakes the thread, which then ends.
  close(w.WakeWrite);
  w.WakeWrite = -1;
  w.Running = false;
  w.Locked = false;
  w.Active = true;
}

}  // namespace

BOOL WTSRegisterSessionNotification(HWND wnd, DWORD /*flags*/) {
  if (!IsWindow(wnd)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  Watch& w = SessionWatch();
  std::lock_guard<std::mutex> guard(w.Mu);
  if (std::find(w.Windows.begin(), w.Windows.end(), wnd) == w.Windows.end()) {
    w.Windows.push_back(wnd);
    if (w.Locked) PostState(wnd, true);
  }
  StartWatchLocked(w);
  return TRUE;
}

BOOL WTSUnRegisterSessionNotification(HWND wnd) {
  Watch& w = SessionWatch();
  std::lock_guard<std::mutex> guard(w.Mu);
  auto it = std::find(w.Windows.begin(), w.Windows.end(), wnd);
  if (it == w.Windows.end()) return FALSE;
  w.Windows.erase(it);
  StopWatchWhenIdleLocked(w);
  return TRUE;
}

void WatchDesktopSwitches(bool on) {
  Watch& w = SessionWatch();
  std::lock_guard<std::mutex> guard(w.Mu);
  if (on) {
    ++w.SwitchHooks;
    StartWatchLocked(w);
  } else if (w.SwitchHooks > 0) {
    --w.SwitchHooks;
    StopWatchWhenIdleLocked(w);
  }
}

}  // namespace os

// libdbus's TRUE and FALSE stay out of the sources batched after this one.
#undef TRUE
#undef FALSE
