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

#include "platform/kernel/osKernel.h"
#include "platform/window/osWindow.h"

namespace os {
namespace {

// How long one call to a bus service may take; the watcher thread alone waits.
constexpr int kCallTimeoutMs = 5000;

constexpr const char* kLogindName = "org.freedesktop.login1";
constexpr const char* kLogindPath = "/org/freedesktop/login1";
constexpr const char* kLogindManager = "org.freedesktop.login1.Manager";
constexpr const char* kLogindSession = "org.freedesktop.login1.Session";
constexpr const char* kLockedHint = "LockedHint";
constexpr const char* kProperties = "org.freedesktop.DBus.Properties";
constexpr const char* kSaverName = "org.freedesktop.ScreenSaver";
constexpr const char* kSaverPath = "/org/freedesktop/ScreenSaver";

// The registered windows and the watcher thread serving them. A thread
// serves one generation: when the last window leaves, the generation moves
// on and the thread ends at its next wake-up, whatever it was doing.
struct Watch {
  std::mutex Mu;
  std::vector<HWND> Windows;
  bool Running = false;
  int WakeWrite = -1;  // the running thread's wake pipe
  uint64_t Generation = 0;
  bool Locked = false;  // the state last reported
};

Watch& SessionWatch() {
  static Watch* watch = new Watch;  // kept to the end: detached threads use it
  return *watch;
}

void PostState(HWND wnd, bool locked) {
  PostMessage(wnd, WM_WTSSESSION_CHANGE, locked ? WTS_SESSION_LOCK : WTS_SESSION_UNLOCK, 0);
}

bool IsCurrent(uint64_t generation) {
  Watch& w = SessionWatch();
  std::lock_guard<std::mutex> guard(w.Mu);
  return w.Running && w.Generation == generation;
}

// Tells every window of the generation about a change; dead windows leave.
void Report(uint64_t generation, bool locked) {
  Watch& w = SessionWatch();
  std::lock_guard<std::mutex> guard(w.Mu);
  if (!w.Running || w.Generation != generation || w.Locked == locked) return;
  w.Locked = locked;
  std::erase_if(w.Windows, [](HWND wnd) { return !IsWindow(wnd); });
  for (HWND wnd : w.Windows) PostState(wnd, locked);
}

// ---------------------------------------------------------------------------
// The bus

struct Buses {
  std::string System;
  std::string Session;
  std::string SessionId;  // XDG_SESSION_ID
};

std::string Env(const char* name) {
  const char* value = getenv(name);
  return value ? value : "";
}

Buses FindBuses() {
  Buses b;
  b.System = Env("DBUS_SYSTEM_BUS_ADDRESS");
  if (b.System.empty()) b.System = "unix:path=/run/dbus/system_bus_socket";
  b.Session = Env("DBUS_SESSION_BUS_ADDRESS");
  if (b.Session.empty()) {
    // The per-user bus; no bus is started for us (no autolaunch).
    const std::string runtime = Env("XDG_RUNTIME_DIR");
    struct stat st {};
    if (!runtime.empty() && stat((runtime + "/bus").c_str(), &st) == 0 && S_ISSOCK(st.st_mode))
      b.Session = "unix:path=" + runtime + "/bus";
  }
  b.SessionId = Env("XDG_SESSION_ID");
  return b;
}

void Close(DBusConnection*& c) {
  if (!c) return;
  dbus_connection_close(c);
  dbus_connection_unref(c);
  c = nullptr;
}

// A private connection, registered on the bus; nullptr when there is none.
DBusConnection* Connect(const std::string& address) {
  if (address.empty()) return nullptr;
  DBusError err;
  dbus_error_init(&err);
  DBusConnection* c = dbus_connection_open_private(address.c_str(), &err);
  if (c) {
    dbus_connection_set_exit_on_disconnect(c, FALSE);
    if (!dbus_bus_register(c, &err)) Close(c);
  }
  dbus_error_free(&err);
  return c;
}

bool AddMatch(DBusConnection* c, const std::string& rule) {
  DBusError err;
  dbus_error_init(&err);
  dbus_bus_add_match(c, rule.c_str(), &err);
  const bool ok = !dbus_error_is_set(&err);
  dbus_error_free(&err);
  return ok;
}

// Sends a method call (taken) and answers its reply, or nullptr for an
// error or no answer. No service is started for it.
DBusMessage* Call(DBusConnection* c, DBusMessage* msg) {
  if (!msg) return nullptr;
  dbus_message_set_auto_start(msg, FALSE);
  DBusError err;
  dbus_error_init(&err);
  DBusMessage* reply = dbus_connection_send_with_reply_and_block(c, msg, kCallTimeoutMs, &err);
  dbus_message_unref(msg);
  dbus_error_free(&err);
  return reply;
}

// A Boolean, also inside a variant.
bool ReadBool(DBusMessageIter* it, bool& value) {
  if (dbus_message_iter_get_arg_type(it) == DBUS_TYPE_VARIANT) {
    DBusMessageIter inner;
    dbus_message_iter_recurse(it, &inner);
    return ReadBool(&inner, value);
  }
  if (dbus_message_iter_get_arg_type(it) != DBUS_TYPE_BOOLEAN) return false;
  dbus_bool_t b = FALSE;
  dbus_message_iter_get_basic(it, &b);
  value = b != FALSE;
  return true;
}

// The first argument of a reply (taken) as a Boolean.
bool ReplyBool(DBusMessage* reply, bool& value) {
  if (!reply) return false;
  DBusMessageIter it;
  const bool ok = dbus_message_iter_init(reply, &it) && ReadBool(&it, value);
  dbus_message_unref(reply);
  return ok;
}

// The first argument of a reply (taken) as an object path; empty otherwise.
std::string ReplyPath(DBusMessage* reply) {
  if (!reply) return "";
  std::string path;
  DBusMessageIter it;
  if (dbus_message_iter_init(reply, &it) && dbus_message_iter_get_arg_type(&it) == DBUS_TYPE_OBJECT_PATH) {
    const char* p = nullptr;
    dbus_message_iter_get_basic(&it, &p);
    if (p) path = p;
  }
  dbus_message_unref(reply);
  return path;
}

// logind's object of this process's session: by process id, else by
// XDG_SESSION_ID, else the caller's own ("auto").
std::string LogindSessionPath(DBusConnection* c, const std::string& sessionId) {
  DBusMessage* m = dbus_message_new_method_call(kLogindName, kLogindPath, kLogindManager, "GetSessionByPID");
  const dbus_uint32_t pid = dbus_uint32_t(getpid());
  if (m) dbus_message_append_args(m, DBUS_TYPE_UINT32, &pid, DBUS_TYPE_INVALID);
  std::string path = ReplyPath(Call(c, m));
  if (!path.empty()) return path;
  const std::string id = sessionId.empty() ? "auto" : sessionId;
  const char* idText = id.c_str();
  m = dbus_message_new_method_call(kLogindName, kLogindPath, kLogindManager, "GetSession");
  if (m) dbus_message_append_args(m, DBUS_TYPE_STRING, &idText, DBUS_TYPE_INVALID);
  return ReplyPath(Call(c, m));
}

bool ReadLockedHint(DBusConnection* c, const std::string& path, bool& locked) {
  DBusMessage* m = dbus_message_new_method_call(kLogindName, path.c_str(), kProperties, "Get");
  const char* iface = kLogindSession;
  const char* name = kLockedHint;
  if (m) dbus_message_append_args(m, DBUS_TYPE_STRING, &iface, DBUS_TYPE_STRING, &name, DBUS_TYPE_INVALID);
  return ReplyBool(Call(c, m), locked);
}

bool ReadSaverActive(DBusConnection* c, bool& active) {
  DBusMessage* m = dbus_message_new_method_call(kSaverName, kSaverPath, kSaverName, "GetActive");
  return ReplyBool(Call(c, m), active);
}

// What the watcher follows on its connection.
struct Source {
  enum Kind { None, Logind, Saver } What = None;
  DBusConnection* Conn = nullptr;
  std::string SessionPath;
  bool Locked = false;
};

// logind's LockedHint when the system bus and logind answer, else the
// session bus's screen saver (a missing service counts as inactive, and
// its arrival and departure are followed).
Source OpenSource(const Buses& buses) {
  Source s;
  s.Conn = Connect(buses.System);
  if (s.Conn) {
    s.SessionPath = LogindSessionPath(s.Conn, buses.SessionId);
    if (!s.SessionPath.empty() &&
        AddMatch(s.Conn, "type='signal',sender='" + std::string(kLogindName) + "',path='" + s.SessionPath +
                             "',interface='" + kProperties + "',member='PropertiesChanged',arg0='" +
                             kLogindSession + "'") &&
        ReadLockedHint(s.Conn, s.SessionPath, s.Locked)) {
      s.What = Source::Logind;
      return s;
    }
    Close(s.Conn);
  }
  s.Conn = Connect(buses.Session);
  if (!s.Conn) return s;
  const std::string saver(kSaverName);
  if (!AddMatch(s.Conn, "type='signal',sender='" + saver + "',interface='" + saver + "',member='ActiveChanged'") ||
      !AddMatch(s.Conn, "type='signal',sender='org.freedesktop.DBus',interface='org.freedesktop.DBus',"
                        "member='NameOwnerChanged',arg0='" +
                            saver + "'")) {
    Close(s.Conn);
    return s;
  }
  s.What = Source::Saver;
  if (!ReadSaverActive(s.Conn, s.Locked)) s.Locked = false;
  return s;
}

// PropertiesChanged(s interface, a{sv} changed, as invalidated) of the
// session: the new LockedHint, read again when it was only invalidated.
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
      if (key && strcmp(key, kLockedHint) == 0 && dbus_message_iter_next(&entry) && ReadBool(&entry, value)) {
        s.Locked = value;
        return;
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
    if (name && strcmp(name, kLockedHint) == 0) {
      bool value = false;
      s.Locked = ReadLockedHint(s.Conn, s.SessionPath, value) && value;
      return;
    }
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
  bool active = false;
  s.Locked = newOwner[0] != '\0' && ReadSaverActive(s.Conn, active) && active;
}

// One message taken from the connection.
void Handle(Source& s, DBusMessage* m) {
  if (dbus_message_is_signal(m, DBUS_INTERFACE_LOCAL, "Disconnected")) {
    // The bus went away: nothing is known any more.
    Close(s.Conn);
    s.What = Source::None;
    s.Locked = false;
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
      if (dbus_message_iter_init(m, &it) && ReadBool(&it, active)) s.Locked = active;
    } else if (dbus_message_is_signal(m, DBUS_INTERFACE_DBUS, "NameOwnerChanged")) {
      HandleSaverOwner(s, m);
    }
  }
}

void WatchThread(Buses buses, uint64_t generation, int wakeRead) {
  Source s = OpenSource(buses);
  for (;;) {
    // Messages that came in while calls were waiting are queued already.
    while (s.Conn) {
      DBusMessage* m = dbus_connection_pop_message(s.Conn);
      if (!m) break;
      Handle(s, m);
      dbus_message_unref(m);
    }
    Report(generation, s.Locked);
    if (!IsCurrent(generation)) break;
    int fd = -1;
    if (s.Conn && !dbus_connection_get_unix_fd(s.Conn, &fd)) fd = -1;
    pollfd fds[2] = {{wakeRead, POLLIN, 0}, {fd, POLLIN, 0}};
    if (poll(fds, fd >= 0 ? 2 : 1, -1) < 0 && errno != EINTR) break;
    if (fds[0].revents) break;  // the last window left
    if (s.Conn && fd >= 0 && fds[1].revents) dbus_connection_read_write(s.Conn, 0);
  }
  Close(s.Conn);
  close(wakeRead);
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
  if (w.Running) return TRUE;
  int wake[2];
  if (pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) return TRUE;  // no watcher: unlocked
  try {
    std::thread(WatchThread, FindBuses(), w.Generation + 1, wake[0]).detach();
  } catch (...) {
    close(wake[0]);
    close(wake[1]);
    return TRUE;
  }
  ++w.Generation;
  w.Running = true;
  w.WakeWrite = wake[1];
  return TRUE;
}

BOOL WTSUnRegisterSessionNotification(HWND wnd) {
  Watch& w = SessionWatch();
  std::lock_guard<std::mutex> guard(w.Mu);
  auto it = std::find(w.Windows.begin(), w.Windows.end(), wnd);
  if (it == w.Windows.end()) return FALSE;
  w.Windows.erase(it);
  if (w.Windows.empty() && w.Running) {
    // Closing the write end wakes the thread, which then ends.
    close(w.WakeWrite);
    w.WakeWrite = -1;
    w.Running = false;
    w.Locked = false;
  }
  return TRUE;
}

}  // namespace os
