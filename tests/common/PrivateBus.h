// A private D-Bus session bus started for a test (dbus-daemon, killed at the
// end) and fakes of the services the lock watcher asks: the desktop's
// screen saver (org.freedesktop.ScreenSaver: GetActive, ActiveChanged) and
// logind (org.freedesktop.login1: the session's LockedHint).
#pragma once

#include <dbus/dbus.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

extern char** environ;

namespace testbus {

inline constexpr const char* kSaverName = "org.freedesktop.ScreenSaver";
inline constexpr const char* kSaverPath = "/org/freedesktop/ScreenSaver";

// dbus-daemon --session on a socket of its own; Address() is empty when it
// could not be started.
class PrivateBus {
 public:
  PrivateBus() {
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 3);
    // Its complaints (an fd limit it may not raise) are not the test's.
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    char arg0[] = "dbus-daemon", arg1[] = "--session", arg2[] = "--nofork", arg3[] = "--print-address=3";
    char* argv[] = {arg0, arg1, arg2, arg3, nullptr};
    if (posix_spawnp(&FPid, "dbus-daemon", &actions, nullptr, argv, environ) != 0) FPid = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    // The address is one line; wait for it with a deadline.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    std::string line;
    while (FPid > 0 && line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      pollfd p{out[0], POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      char buf[256];
      const ssize_t n = read(out[0], buf, sizeof buf);
      if (n <= 0) break;
      line.append(buf, size_t(n));
    }
    close(out[0]);
    if (line.find('\n') != std::string::npos) FAddress = line.substr(0, line.find('\n'));
  }
  ~PrivateBus() {
    if (FPid <= 0) return;
    kill(FPid, SIGTERM);
    int status = 0;
    waitpid(FPid, &status, 0);
  }
  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;

  const std::string& Address() const { return FAddress; }

 private:
  pid_t FPid = -1;
  std::string FAddress;
};

// A service on the bus: owns Name (Ok() once it does) and answers method
// calls on a thread of its own through Answer; unknown calls get an error.
// Leaving (the destructor) drops the name.
class FakeService {
 public:
  FakeService(const std::string& address, const char* name) {
    DBusError err;
    dbus_error_init(&err);
    FConn = dbus_connection_open_private(address.c_str(), &err);
    if (FConn && dbus_bus_register(FConn, &err) &&
        dbus_bus_request_name(FConn, name, DBUS_NAME_FLAG_DO_NOT_QUEUE, &err) ==
            DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER)
      FOk = true;
    dbus_error_free(&err);
  }
  virtual ~FakeService() {
    Stop();
    if (FConn) {
      dbus_connection_close(FConn);
      dbus_connection_unref(FConn);
    }
  }
  FakeService(const FakeService&) = delete;
  FakeService& operator=(const FakeService&) = delete;

  bool Ok() const { return FOk; }

 protected:
  // Starts serving; the derived constructor calls it once it is ready, and
  // the derived destructor stops it before its members go.
  void Start() {
    if (FOk) FThread = std::thread([this] { Serve(); });
  }
  void Stop() {
    FStop.store(true);
    if (FThread.joinable()) FThread.join();
  }
  // The reply to a method call, or nullptr for an unknown method.
  virtual DBusMessage* Answer(DBusMessage* call) = 0;
  // Sends a signal (taken).
  void Emit(DBusMessage* signal) {
    dbus_connection_send(FConn, signal, nullptr);
    dbus_connection_flush(FConn);
    dbus_message_unref(signal);
  }
  static DBusMessage* BoolReply(DBusMessage* call, bool value, bool inVariant) {
    DBusMessage* reply = dbus_message_new_method_return(call);
    DBusMessageIter it, v;
    dbus_bool_t b = value;
    dbus_message_iter_init_append(reply, &it);
    if (inVariant) {
      dbus_message_iter_open_container(&it, DBUS_TYPE_VARIANT, "b", &v);
      dbus_message_iter_append_basic(&v, DBUS_TYPE_BOOLEAN, &b);
      dbus_message_iter_close_container(&it, &v);
    } else {
      dbus_message_iter_append_basic(&it, DBUS_TYPE_BOOLEAN, &b);
    }
    return reply;
  }

 private:
  void Serve() {
    while (!FStop.load()) {
      dbus_connection_read_write(FConn, 20);
      while (DBusMessage* m = dbus_connection_pop_message(FConn)) {
        if (dbus_message_get_type(m) == DBUS_MESSAGE_TYPE_METHOD_CALL) {
          DBusMessage* reply = Answer(m);
          if (!reply) reply = dbus_message_new_error(m, DBUS_ERROR_UNKNOWN_METHOD, "unknown method");
          dbus_connection_send(FConn, reply, nullptr);
          dbus_message_unref(reply);
        }
        dbus_message_unref(m);
      }
    }
  }

  DBusConnection* FConn = nullptr;
  bool FOk = false;
  std::atomic<bool> FStop{false};
  std::thread FThread;
};

// The desktop's screen saver: GetActive and ActiveChanged.
class FakeScreenSaver : public FakeService {
 public:
  FakeScreenSaver(const std::string& address, bool active) : FakeService(address, kSaverName), FActive(active) {
    Start();
  }
  ~FakeScreenSaver() override { Stop(); }

  // Changes the state and emits ActiveChanged.
  void SetActive(bool active) {
    FActive.store(active);
    DBusMessage* signal = dbus_message_new_signal(kSaverPath, kSaverName, "ActiveChanged");
    dbus_bool_t value = active;
    dbus_message_append_args(signal, DBUS_TYPE_BOOLEAN, &value, DBUS_TYPE_INVALID);
    Emit(signal);
  }

 protected:
  DBusMessage* Answer(DBusMessage* call) override {
    if (!dbus_message_is_method_call(call, kSaverName, "GetActive")) return nullptr;
    return BoolReply(call, FActive.load(), false);
  }

 private:
  std::atomic<bool> FActive;
};

// logind with one session: the manager finds it by process id (unless
// byPid is off) or by the id "auto"; the session has LockedHint and sends
// PropertiesChanged.
class FakeLogind : public FakeService {
 public:
  static constexpr const char* kSessionPath = "/org/freedesktop/login1/session/_31";
  static constexpr const char* kSession = "org.freedesktop.login1.Session";

  FakeLogind(const std::string& address, bool locked, bool byPid)
      : FakeService(address, "org.freedesktop.login1"), FLocked(locked), FByPid(byPid) {
    Start();
  }
  ~FakeLogind() override { Stop(); }

  // Changes LockedHint and announces it: with its value, or (invalidated)
  // by name only.
  void SetLocked(bool locked, bool invalidated) {
    FLocked.store(locked);
    DBusMessage* signal = dbus_message_new_signal(kSessionPath, "org.freedesktop.DBus.Properties", "PropertiesChanged");
    DBusMessageIter it, dict, entry, v, names;
    const char* iface = kSession;
    const char* key = "LockedHint";
    dbus_bool_t b = locked;
    dbus_message_iter_init_append(signal, &it);
    dbus_message_iter_append_basic(&it, DBUS_TYPE_STRING, &iface);
    dbus_message_iter_open_container(&it, DBUS_TYPE_ARRAY, "{sv}", &dict);
    if (!invalidated) {
      dbus_message_iter_open_container(&dict, DBUS_TYPE_DICT_ENTRY, nullptr, &entry);
      dbus_message_iter_append_basic(&entry, DBUS_TYPE_STRING, &key);
      dbus_message_iter_open_container(&entry, DBUS_TYPE_VARIANT, "b", &v);
      dbus_message_iter_append_basic(&v, DBUS_TYPE_BOOLEAN, &b);
      dbus_message_iter_close_container(&entry, &v);
      dbus_message_iter_close_container(&dict, &entry);
    }
    dbus_message_iter_close_container(&it, &dict);
    dbus_message_iter_open_container(&it, DBUS_TYPE_ARRAY, "s", &names);
    if (invalidated) dbus_message_iter_append_basic(&names, DBUS_TYPE_STRING, &key);
    dbus_message_iter_close_container(&it, &names);
    Emit(signal);
  }

 protected:
  DBusMessage* Answer(DBusMessage* call) override {
    const char* manager = "org.freedesktop.login1.Manager";
    const char* arg = nullptr;
    if ((FByPid && dbus_message_is_method_call(call, manager, "GetSessionByPID")) ||
        (dbus_message_is_method_call(call, manager, "GetSession") &&
         dbus_message_get_args(call, nullptr, DBUS_TYPE_STRING, &arg, DBUS_TYPE_INVALID) &&
         std::string(arg) == "auto")) {
      DBusMessage* reply = dbus_message_new_method_return(call);
      const char* path = kSessionPath;
      dbus_message_append_args(reply, DBUS_TYPE_OBJECT_PATH, &path, DBUS_TYPE_INVALID);
      return reply;
    }
    const char* prop = nullptr;
    if (dbus_message_is_method_call(call, "org.freedesktop.DBus.Properties", "Get") &&
        dbus_message_has_path(call, kSessionPath) &&
        dbus_message_get_args(call, nullptr, DBUS_TYPE_STRING, &arg, DBUS_TYPE_STRING, &prop, DBUS_TYPE_INVALID) &&
        std::string(arg) == kSession && std::string(prop) == "LockedHint")
      return BoolReply(call, FLocked.load(), true);
    return nullptr;
  }

 private:
  std::atomic<bool> FLocked;
  bool FByPid;
};

}  // namespace testbus
