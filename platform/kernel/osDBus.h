// The layer's D-Bus client helpers (libdbus-1), shared by every service
// that talks to the desktop: the session lock watcher, the desktop-switch
// hook, the taskbar progress, the colour daemon and the real-time priority
// service. Not for callers outside platform/.
//
// Every answer of a bus is outside data: callers check each argument's
// type. Calls never start a service and wait at most the time they are
// given.
#pragma once

#include <chrono>
#include <string>

struct DBusConnection;
struct DBusMessage;
struct DBusMessageIter;

namespace os::dbus {

// The longest a single call may wait where the caller gives no other.
inline constexpr int kCallTimeoutMs = 1000;

// DBUS_SYSTEM_BUS_ADDRESS, else the system's socket.
std::string SystemBusAddress();
// DBUS_SESSION_BUS_ADDRESS, else $XDG_RUNTIME_DIR/bus when that is a
// socket; empty when there is none (no bus is started for us).
std::string SessionBusAddress();

// A private connection registered on the bus at address, within timeoutMs;
// nullptr when there is none. Close it with Close.
DBusConnection* Connect(const std::string& address, int timeoutMs = kCallTimeoutMs);
// Closes and drops c; sets it to nullptr. Nothing for nullptr.
void Close(DBusConnection*& c);

// Adds a match rule; whether the bus took it.
bool AddMatch(DBusConnection* c, const std::string& rule);

// Sends a method call (taken, may be nullptr) and answers its reply, or
// nullptr for an error or no answer within timeoutMs.
DBusMessage* Call(DBusConnection* c, DBusMessage* msg, int timeoutMs = kCallTimeoutMs);
// org.freedesktop.DBus.Properties.Get of one property: the reply, or nullptr.
DBusMessage* GetProperty(DBusConnection* c, const char* service, const char* path, const char* iface,
                         const char* name, int timeoutMs = kCallTimeoutMs);

// The value at it (also inside a variant) as a Boolean, a 32-bit integer,
// a string (type 's') or an object path (type 'o', which the bus checked);
// false for another type.
bool ReadBool(DBusMessageIter* it, bool& value);
bool ReadInt32(DBusMessageIter* it, int& value);
bool ReadString(DBusMessageIter* it, std::string& value);
bool ReadPath(DBusMessageIter* it, std::string& value);
// The first argument of a reply (taken, may be nullptr) read as above;
// the text ones answer empty for anything else.
bool ReplyBool(DBusMessage* reply, bool& value);
bool ReplyInt32(DBusMessage* reply, int& value);
std::string ReplyString(DBusMessage* reply);
std::string ReplyPath(DBusMessage* reply);

// The milliseconds left until deadline, at least 1 while it is ahead, 0
// once it has passed.
int RemainingMs(std::chrono::steady_clock::time_point deadline);

}  // namespace os::dbus
