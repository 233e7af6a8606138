/*
 * Wraps libdbus's blocking calls and typed argument reads so that callers rarely handle a
 * message's reference count. Connect opens a private connection and registers it by sending Hello
 * through Call, the same path that GetProperty uses. Call consumes the request and hands back a
 * reply, which the Reply functions read and release. The Read functions only look through an
 * iterator, so the message under it must outlive them. Nothing is kept between calls except the
 * connection the caller holds.
 */
#include "platform/kernel/osDBus.h"

#include <dbus/dbus.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>

namespace os::dbus {

namespace {

std::string EnvText(const char* name) {
  const char* value = getenv(name);
  return value ? value : "";
}

// The value inside a variant, else it itself.
DBusMessageIter* Unwrapped(DBusMessageIter* it, DBusMessageIter& inner) {
  // Only one variant layer is opened; a variant inside a variant fails the caller's type check.
  // The result may point at inner, so inner has to live in the caller's frame.
  if (dbus_message_iter_get_arg_type(it) != DBUS_TYPE_VARIANT) return it;
  dbus_message_iter_recurse(it, &inner);
  return &inner;
}

bool ReadTextOfType(DBusMessageIter* it, int type, std::string& value) {
  DBusMessageIter inner;
  it = Unwrapped(it, inner);
  if (dbus_message_iter_get_arg_type(it) != type) return false;
  // libdbus lends a pointer into the message here, so the text is copied before ReplyValue
  // releases that message.
  const char* text = nullptr;
  dbus_message_iter_get_basic(it, &text);
  value = text ? text : "";
  return true;
}

// The first argument of reply (taken) through read.
template <typename T, typename Read>
bool ReplyValue(DBusMessage* reply, T& value, Read read) {
  if (!reply) return false;
  DBusMessageIter it;
  // A reply without arguments fails at init, and read is then skipped. The reference is dropped on
  // success and failure alike.
  const bool ok = dbus_message_iter_init(reply, &it) && read(&it, value);
  dbus_message_unref(reply);
  return ok;
}

}  // namespace

std::string SystemBusAddress() {
  std::string address = EnvText("DBUS_SYSTEM_BUS_ADDRESS");
  return address.empty() ? "unix:path=/run/dbus/system_bus_socket" : address;
}

std::string SessionBusAddress() {
  std::string address = EnvText("DBUS_SESSION_BUS_ADDRESS");
  if (!address.empty()) return address;
  const std::string runtime = EnvText("XDG_RUNTIME_DIR");
  struct stat st {};
  // Without a socket there the answer is empty, which Connect turns into nullptr without trying to
  // open anything.
  if (!runtime.empty() && stat((runtime + "/bus").c_str(), &st) == 0 && S_ISSOCK(st.st_mode))
    return "unix:path=" + runtime + "/bus";
  return "";
}

void Close(DBusConnection*& c) {
  if (!c) return;
  // libdbus requires a private connection to be closed before its last reference goes.
  dbus_connection_close(c);
  dbus_connection_unref(c);
  c = nullptr;
}

DBusConnection* Connect(const std::string& address, int timeoutMs) {
  if (address.empty()) return nullptr;
  DBusError err;
  dbus_error_init(&err);
  DBusConnection* c = dbus_connection_open_private(address.c_str(), &err);
  dbus_error_free(&err);
  if (!c) return nullptr;
  dbus_connection_set_exit_on_disconnect(c, FALSE);
  // Hello by hand: dbus_bus_register would wait the library's default time.
  DBusMessage* hello = dbus_message_new_method_call(DBUS_SERVICE_DBUS, DBUS_PATH_DBUS, DBUS_INTERFACE_DBUS, "Hello");
  const std::string name = ReplyString(Call(c, hello, timeoutMs));
  // The name is empty when Hello failed, timed out or answered something other than a string.
  // Close then sets c to nullptr, which is what gets returned.
  if (name.empty() || !dbus_bus_set_unique_name(c, name.c_str())) Close(c);
  return c;
}

bool AddMatch(DBusConnection* c, const std::string& rule) {
  DBusError err;
  dbus_error_init(&err);
  // Passing err makes libdbus wait for the bus's answer; with a null error it would return at once
  // and a refused rule would go unnoticed.
  dbus_bus_add_match(c, rule.c_str(), &err);
  const bool ok = !dbus_error_is_set(&err);
  dbus_error_free(&err);
  return ok;
}

// msg is released on every path, so the caller must not touch it afterwards.
DBusMessage* Call(DBusConnection* c, DBusMessage* msg, int timeoutMs) {
  if (!msg) return nullptr;
  if (!c) {
    dbus_message_unref(msg);
    return nullptr;
  }
  dbus_message_set_auto_start(msg, FALSE);
  DBusError err;
  dbus_error_init(&err);
  // Zero or less becomes 1 ms, because libdbus takes -1 as its own default timeout. An error reply
  // also comes back as nullptr.
  DBusMessage* reply = dbus_connection_send_with_reply_and_block(c, msg, timeoutMs > 0 ? timeoutMs : 1, &err);
  dbus_message_unref(msg);
  dbus_error_free(&err);
  return reply;
}

DBusMessage* GetProperty(DBusConnection* c, const char* service, const char* path, const char* iface,
                         const char* name, int timeoutMs) {
  DBusMessage* m = dbus_message_new_method_call(service, path, DBUS_INTERFACE_PROPERTIES, "Get");
  // A message that could not take its arguments is dropped; Call answers nullptr for the null that
  // replaces it.
  if (m && !dbus_message_append_args(m, DBUS_TYPE_STRING, &iface, DBUS_TYPE_STRING, &name, DBUS_TYPE_INVALID)) {
    dbus_message_unref(m);
    m = nullptr;
  }
  return Call(c, m, timeoutMs);
}

bool ReadBool(DBusMessageIter* it, bool& value) {
  DBusMessageIter inner;
  it = Unwrapped(it, inner);
  if (dbus_message_iter_get_arg_type(it) != DBUS_TYPE_BOOLEAN) return false;
  // dbus_bool_t is 32 bits wide, so libdbus must not write straight into a one-byte bool.
  dbus_bool_t b = FALSE;
  dbus_message_iter_get_basic(it, &b);
  value = b != FALSE;
  return true;
}

bool ReadInt32(DBusMessageIter* it, int& value) {
  DBusMessageIter inner;
  it = Unwrapped(it, inner);
  if (dbus_message_iter_get_arg_type(it) != DBUS_TYPE_INT32) return false;
  dbus_int32_t v = 0;
  dbus_message_iter_get_basic(it, &v);
  value = v;
  return true;
}

bool ReadString(DBusMessageIter* it, std::string& value) { return ReadTextOfType(it, DBUS_TYPE_STRING, value); }

bool ReadPath(DBusMessageIter* it, std::string& value) { return ReadTextOfType(it, DBUS_TYPE_OBJECT_PATH, value); }

bool ReplyBool(DBusMessage* reply, bool& value) {
  return ReplyValue(reply, value, [](DBusMessageIter* it, bool& v) { return ReadBool(it, v); });
}

bool ReplyInt32(DBusMessage* reply, int& value) {
  return ReplyValue(reply, value, [](DBusMessageIter* it, int& v) { return ReadInt32(it, v); });
}

std::string ReplyString(DBusMessage* reply) {
  std::string value;
  if (!ReplyValue(reply, value, [](DBusMessageIter* it, std::string& v) { return ReadString(it, v); })) value.clear();
  return value;
}

std::string ReplyPath(DBusMessage* reply) {
  std::string value;
  if (!ReplyValue(reply, value, [](DBusMessageIter* it, std::string& v) { return ReadPath(it, v); })) value.clear();
  return value;
}

int RemainingMs(std::chrono::steady_clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  // The cast drops fractions: with 0.4 ms left the count is 0, yet the deadline is still ahead, so
  // the answer is 1.
  if (left.count() <= 0) return deadline > std::chrono::steady_clock::now() ? 1 : 0;
  // The cap, about 12 days, keeps a distant deadline within int.
  return int(std::min<long long>(left.count(), 1 << 30));
}

}  // namespace os::dbus

// libdbus's TRUE and FALSE stay out of the sources batched after this one.
#undef TRUE
#undef FALSE
