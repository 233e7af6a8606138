// A private D-Bus session bus started for a test (dbus-daemon, killed at the
// end) and fakes of the services the layer asks: the desktop's screen saver
// (org.freedesktop.ScreenSaver: GetActive, ActiveChanged), logind
// (org.freedesktop.login1: the session's LockedHint and Active), RealtimeKit
// and colord; and a recorder of the taskbar's LauncherEntry signals.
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
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

extern char** environ;

// libdbus's TRUE and FALSE would hide os::TRUE and os::FALSE in the sources
// batched after a test that includes this header.
#undef TRUE
#undef FALSE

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
    Send(signal);
    Flush();
  }
  // Queues a signal (taken) to go with the next Flush: a burst.
  void Send(DBusMessage* signal) {
    dbus_connection_send(FConn, signal, nullptr);
    dbus_message_unref(signal);
  }
  void Flush() { dbus_connection_flush(FConn); }
  // A reply holding one value of a basic type inside a variant.
  static DBusMessage* VariantReply(DBusMessage* call, int type, const char* signature, const void* value) {
    DBusMessage* reply = dbus_message_new_method_return(call);
    DBusMessageIter it, v;
    dbus_message_iter_init_append(reply, &it);
    dbus_message_iter_open_container(&it, DBUS_TYPE_VARIANT, signature, &v);
    dbus_message_iter_append_basic(&v, type, value);
    dbus_message_iter_close_container(&it, &v);
    return reply;
  }
  // Whether call is Properties.Get of iface's property name on path.
  static bool IsGet(DBusMessage* call, const char* path, const char* iface, const char* name) {
    const char* i = nullptr;
    const char* n = nullptr;
    return dbus_message_is_method_call(call, "org.freedesktop.DBus.Properties", "Get") &&
           dbus_message_has_path(call, path) &&
           dbus_message_get_args(call, nullptr, DBUS_TYPE_STRING, &i, DBUS_TYPE_STRING, &n, DBUS_TYPE_INVALID) &&
           std::string(i) == iface && std::string(n) == name;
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
// byPid is off) or by the id "auto"; the session has LockedHint and Active
// (whether it is its seat's active session) and sends PropertiesChanged.
class FakeLogind : public FakeService {
 public:
  static constexpr const char* kSessionPath = "/org/freedesktop/login1/session/_31";
  static constexpr const char* kSession = "org.freedesktop.login1.Session";

  FakeLogind(const std::string& address, bool locked, bool byPid)
      : FakeService(address, "org.freedesktop.login1"), FLocked(locked), FByPid(byPid) {
    Start();
  }
  ~FakeLogind() override {
    HoldAnswers(false);
    Stop();
  }

  // Changes LockedHint and announces it: with its value, or (invalidated)
  // by name only.
  void SetLocked(bool locked, bool invalidated) {
    FLocked.store(locked);
    Announce("LockedHint", locked, invalidated);
  }
  // Changes Active and announces it with its value.
  void SetActive(bool active) {
    FActive.store(active);
    Announce("Active", active, false);
  }
  // Says Active changed without its value: the watcher asks for it.
  void InvalidateActive() { Announce("Active", FActive.load(), true); }
  // count changes sent in one burst: of LockedHint (invalidated: only said
  // to have changed) or, with values, of LockedHint and Active by turns, each
  // set away from what it is and back; then LockedHint turns for good, said
  // only to have changed, so that the burst ends in the other lock state and
  // a reader must read it to its end and ask. Calls that come meanwhile are
  // answered once the burst went.
  void Flood(int count, bool invalidated) {
    HoldAnswers(true);
    for (int i = 0; i < count; ++i) {
      const bool away = i % 2 == 0;
      if (invalidated || i % 4 < 2)
        Send(Change("LockedHint", away != FLocked.load(), invalidated));
      else
        Send(Change("Active", away != FActive.load(), false));
    }
    FLocked.store(!FLocked.load());
    Send(Change("LockedHint", FLocked.load(), true));
    Flush();
    HoldAnswers(false);
  }
  bool Locked() const { return FLocked.load(); }
  // Properties.Get calls answered for LockedHint and for Active.
  int LockedGets() const { return FLockedGets.load(); }
  int ActiveGets() const { return FActiveGets.load(); }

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
        std::string(arg) == kSession) {
      {
        std::unique_lock<std::mutex> lock(FHoldMu);
        FHoldChanged.wait(lock, [&] { return !FHold; });
      }
      if (std::string(prop) == "LockedHint") {
        FLockedGets.fetch_add(1);
        return BoolReply(call, FLocked.load(), true);
      }
      if (std::string(prop) == "Active") {
        FActiveGets.fetch_add(1);
        return BoolReply(call, FActive.load(), true);
      }
    }
    return nullptr;
  }

 private:
  void Announce(const char* key, bool value, bool invalidated) { Emit(Change(key, value, invalidated)); }
  // PropertiesChanged of the session's property key: with its value, or
  // (invalidated) by name only.
  static DBusMessage* Change(const char* key, bool value, bool invalidated) {
    DBusMessage* signal = dbus_message_new_signal(kSessionPath, "org.freedesktop.DBus.Properties", "PropertiesChanged");
    DBusMessageIter it, dict, entry, v, names;
    const char* iface = kSession;
    dbus_bool_t b = value;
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
    return signal;
  }

  void HoldAnswers(bool hold) {
    std::lock_guard<std::mutex> lock(FHoldMu);
    FHold = hold;
    FHoldChanged.notify_all();
  }

  std::atomic<bool> FLocked;
  std::atomic<bool> FActive{true};
  bool FByPid;
  std::atomic<int> FLockedGets{0};
  std::atomic<int> FActiveGets{0};
  std::mutex FHoldMu;
  std::condition_variable FHoldChanged;
  bool FHold = false;
};

// RealtimeKit: MinNiceLevel, and MakeThreadHighPriority(t thread, i nice)
// recorded (and granted) unless refuse is set.
class FakeRealtimeKit : public FakeService {
 public:
  static constexpr const char* kName = "org.freedesktop.RealtimeKit1";
  static constexpr const char* kPath = "/org/freedesktop/RealtimeKit1";

  FakeRealtimeKit(const std::string& address, int minNice, bool refuse)
      : FakeService(address, kName), FMinNice(minNice), FRefuse(refuse) {
    Start();
  }
  ~FakeRealtimeKit() override { Stop(); }

  // The (thread, nice) pairs asked for so far.
  std::vector<std::pair<uint64_t, int>> Raised() {
    std::lock_guard<std::mutex> guard(FMu);
    return FRaised;
  }

 protected:
  DBusMessage* Answer(DBusMessage* call) override {
    if (IsGet(call, kPath, kName, "MinNiceLevel")) {
      const dbus_int32_t v = FMinNice;
      return VariantReply(call, DBUS_TYPE_INT32, "i", &v);
    }
    dbus_uint64_t thread = 0;
    dbus_int32_t nice = 0;
    if (dbus_message_is_method_call(call, kName, "MakeThreadHighPriority") &&
        dbus_message_get_args(call, nullptr, DBUS_TYPE_UINT64, &thread, DBUS_TYPE_INT32, &nice, DBUS_TYPE_INVALID)) {
      if (FRefuse) return dbus_message_new_error(call, DBUS_ERROR_ACCESS_DENIED, "refused");
      std::lock_guard<std::mutex> guard(FMu);
      FRaised.emplace_back(thread, nice);
      return dbus_message_new_method_return(call);
    }
    return nullptr;
  }

 private:
  int FMinNice;
  bool FRefuse;
  std::mutex FMu;
  std::vector<std::pair<uint64_t, int>> FRaised;
};

// colord with one device, found by any "XRANDR_name" (the names asked are
// recorded), whose first profile has the file name filename.
class FakeColord : public FakeService {
 public:
  static constexpr const char* kName = "org.freedesktop.ColorManager";
  static constexpr const char* kDevice = "/org/freedesktop/ColorManager/devices/xrandr_1";
  static constexpr const char* kProfile = "/org/freedesktop/ColorManager/profiles/icc_1";

  FakeColord(const std::string& address, std::string filename) : FakeService(address, kName), FFile(std::move(filename)) {
    Start();
  }
  ~FakeColord() override { Stop(); }

  std::vector<std::string> OutputsAsked() {
    std::lock_guard<std::mutex> guard(FMu);
    return FAsked;
  }

 protected:
  DBusMessage* Answer(DBusMessage* call) override {
    const char* key = nullptr;
    const char* value = nullptr;
    if (dbus_message_is_method_call(call, kName, "FindDeviceByProperty") &&
        dbus_message_get_args(call, nullptr, DBUS_TYPE_STRING, &key, DBUS_TYPE_STRING, &value, DBUS_TYPE_INVALID) &&
        std::string(key) == "XRANDR_name") {
      {
        std::lock_guard<std::mutex> guard(FMu);
        FAsked.push_back(value);
      }
      DBusMessage* reply = dbus_message_new_method_return(call);
      const char* path = kDevice;
      dbus_message_append_args(reply, DBUS_TYPE_OBJECT_PATH, &path, DBUS_TYPE_INVALID);
      return reply;
    }
    if (IsGet(call, kDevice, "org.freedesktop.ColorManager.Device", "Profiles")) {
      DBusMessage* reply = dbus_message_new_method_return(call);
      DBusMessageIter it, v, list;
      const char* path = kProfile;
      dbus_message_iter_init_append(reply, &it);
      dbus_message_iter_open_container(&it, DBUS_TYPE_VARIANT, "ao", &v);
      dbus_message_iter_open_container(&v, DBUS_TYPE_ARRAY, "o", &list);
      dbus_message_iter_append_basic(&list, DBUS_TYPE_OBJECT_PATH, &path);
      dbus_message_iter_close_container(&v, &list);
      dbus_message_iter_close_container(&it, &v);
      return reply;
    }
    if (IsGet(call, kProfile, "org.freedesktop.ColorManager.Profile", "Filename")) {
      const char* file = FFile.c_str();
      return VariantReply(call, DBUS_TYPE_STRING, "s", &file);
    }
    return nullptr;
  }

 private:
  std::string FFile;
  std::mutex FMu;
  std::vector<std::string> FAsked;
};

// Records every com.canonical.Unity.LauncherEntry Update signal on the bus.
class LauncherListener {
 public:
  struct Update {
    std::string Uri;
    double Progress = -1;
    bool Visible = false;
    bool Urgent = false;
  };

  explicit LauncherListener(const std::string& address) {
    DBusError err;
    dbus_error_init(&err);
    FConn = dbus_connection_open_private(address.c_str(), &err);
    if (FConn && dbus_bus_register(FConn, &err)) {
      dbus_bus_add_match(FConn, "type='signal',interface='com.canonical.Unity.LauncherEntry',member='Update'", &err);
      FOk = !dbus_error_is_set(&err);
    }
    dbus_error_free(&err);
    if (FOk) FThread = std::thread([this] { Listen(); });
  }
  ~LauncherListener() {
    FStop.store(true);
    if (FThread.joinable()) FThread.join();
    if (FConn) {
      dbus_connection_close(FConn);
      dbus_connection_unref(FConn);
    }
  }
  LauncherListener(const LauncherListener&) = delete;
  LauncherListener& operator=(const LauncherListener&) = delete;

  bool Ok() const { return FOk; }
  std::vector<Update> Updates() {
    std::lock_guard<std::mutex> guard(FMu);
    return FUpdates;
  }

 private:
  void Listen() {
    while (!FStop.load()) {
      dbus_connection_read_write(FConn, 20);
      while (DBusMessage* m = dbus_connection_pop_message(FConn)) {
        if (dbus_message_is_signal(m, "com.canonical.Unity.LauncherEntry", "Update")) Record(m);
        dbus_message_unref(m);
      }
    }
  }
  void Record(DBusMessage* m) {
    Update u;
    DBusMessageIter it, dict, entry, v;
    if (!dbus_message_iter_init(m, &it) || dbus_message_iter_get_arg_type(&it) != DBUS_TYPE_STRING) return;
    const char* uri = nullptr;
    dbus_message_iter_get_basic(&it, &uri);
    u.Uri = uri;
    if (!dbus_message_iter_next(&it) || dbus_message_iter_get_arg_type(&it) != DBUS_TYPE_ARRAY) return;
    for (dbus_message_iter_recurse(&it, &dict); dbus_message_iter_get_arg_type(&dict) == DBUS_TYPE_DICT_ENTRY;
         dbus_message_iter_next(&dict)) {
      dbus_message_iter_recurse(&dict, &entry);
      const char* key = nullptr;
      dbus_message_iter_get_basic(&entry, &key);
      dbus_message_iter_next(&entry);
      dbus_message_iter_recurse(&entry, &v);
      const std::string k = key;
      if (k == "progress" && dbus_message_iter_get_arg_type(&v) == DBUS_TYPE_DOUBLE) dbus_message_iter_get_basic(&v, &u.Progress);
      dbus_bool_t b = 0;
      if (dbus_message_iter_get_arg_type(&v) == DBUS_TYPE_BOOLEAN) dbus_message_iter_get_basic(&v, &b);
      if (k == "progress-visible") u.Visible = b;
      if (k == "urgent") u.Urgent = b;
    }
    std::lock_guard<std::mutex> guard(FMu);
    FUpdates.push_back(u);
  }

  DBusConnection* FConn = nullptr;
  bool FOk = false;
  std::atomic<bool> FStop{false};
  std::thread FThread;
  std::mutex FMu;
  std::vector<Update> FUpdates;
};

}  // namespace testbus
