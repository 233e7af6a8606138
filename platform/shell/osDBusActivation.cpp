#include "platform/shell/osDBusActivation.h"

#include <dbus/dbus.h>
#include <dirent.h>
#include <glib.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "platform/kernel/osDBus.h"

namespace os {

namespace {

constexpr char kActivationServiceGroup[] = "D-BUS Service";
constexpr char kActivationServiceSuffix[] = ".service";
// Larger files are no service files (and are not read whole).
constexpr off_t kActivationServiceFileLimit = 64 << 10;

// The folders the session bus reads service files from, first the one
// that wins.
std::vector<std::string> ActivationServiceFolders() {
  std::vector<std::string> folders;
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime)
    folders.push_back(std::string(runtime) + "/dbus-1/services");
  folders.push_back(std::string(g_get_user_data_dir()) + "/dbus-1/services");
  for (const gchar* const* dir = g_get_system_data_dirs(); *dir; ++dir)
    folders.push_back(std::string(*dir) + "/dbus-1/services");
  folders.push_back("/usr/share/dbus-1/services");
  return folders;
}

// The first word of Exec= of the service file at path when it names the
// bus name; false when it is no service file of that name.
bool ActivationServiceFileProgram(const std::string& path, const std::string& name, std::string& program) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kActivationServiceFileLimit) return false;
  GKeyFile* file = g_key_file_new();
  bool named = false;
  if (g_key_file_load_from_file(file, path.c_str(), G_KEY_FILE_NONE, nullptr)) {
    gchar* given = g_key_file_get_string(file, kActivationServiceGroup, "Name", nullptr);
    named = given && name == given;
    g_free(given);
  }
  if (named) {
    // Split as a shell would split it, which is how the bus splits it.
    gchar* exec = g_key_file_get_string(file, kActivationServiceGroup, "Exec", nullptr);
    gchar** argv = nullptr;
    if (exec && g_shell_parse_argv(exec, nullptr, &argv, nullptr) && argv[0]) program = argv[0];
    g_strfreev(argv);
    g_free(exec);
  }
  g_key_file_free(file);
  return named;
}

// The service file names in folder, the one named after the bus name first.
std::vector<std::string> ActivationServiceFiles(const std::string& folder, const std::string& name) {
  std::vector<std::string> files;
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return files;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string file = entry->d_name;
    if (file.size() > sizeof kActivationServiceSuffix - 1 && file.ends_with(kActivationServiceSuffix)) files.push_back(file);
  }
  ::closedir(dir);
  std::sort(files.begin(), files.end());
  const auto own = std::find(files.begin(), files.end(), name + kActivationServiceSuffix);
  if (own != files.end()) std::rotate(files.begin(), own, own + 1);
  return files;
}

// The application's object path: its bus name with "." made "/" and "-"
// made "_".
std::string ActivationObjectPath(const std::string& name) {
  std::string path = "/" + name;
  std::replace(path.begin(), path.end(), '.', '/');
  std::replace(path.begin(), path.end(), '-', '_');
  return path;
}

}  // namespace

std::string ActivationName(const std::string& entryFile, bool activatable) {
  if (!activatable) return {};
  const size_t slash = entryFile.rfind('/');
  std::string name = entryFile.substr(slash == std::string::npos ? 0 : slash + 1);
  if (!name.ends_with(".desktop")) return {};
  name.resize(name.size() - 8);
  if (name.empty() || name[0] == ':' || !dbus_validate_bus_name(name.c_str(), nullptr)) return {};
  return name;
}

std::string ServiceProgram(const std::string& name) {
  for (const std::string& folder : ActivationServiceFolders()) {
    for (const std::string& file : ActivationServiceFiles(folder, name)) {
      std::string program;
      if (ActivationServiceFileProgram(folder + "/" + file, name, program)) return program;
    }
  }
  return {};
}

INT_PTR Activate(const std::string& name, const std::string& uri) {
  DBusConnection* bus = dbus::Connect(dbus::SessionBusAddress());
  if (!bus) return SE_ERR_DDEFAIL;
  const std::string path = ActivationObjectPath(name);
  DBusMessage* call = dbus_message_new_method_call(name.c_str(), path.c_str(), "org.freedesktop.Application", "Open");
  INT_PTR result = SE_ERR_DDEFAIL;
  if (call) {
    DBusMessageIter args, list, platform;
    const char* text = uri.c_str();
    dbus_message_iter_init_append(call, &args);
    const bool built = dbus_message_iter_open_container(&args, DBUS_TYPE_ARRAY, "s", &list) &&
                       dbus_message_iter_append_basic(&list, DBUS_TYPE_STRING, &text) &&
                       dbus_message_iter_close_container(&args, &list) &&
                       dbus_message_iter_open_container(&args, DBUS_TYPE_ARRAY, "{sv}", &platform) &&
                       dbus_message_iter_close_container(&args, &platform);
    // The bus starts the application when nothing owns its name yet.
    dbus_message_set_auto_start(call, 1);
    DBusError error;
    dbus_error_init(&error);
    DBusMessage* reply =
        built ? dbus_connection_send_with_reply_and_block(bus, call, kActivationTimeoutMs, &error) : nullptr;
    if (reply) {
      result = SE_STARTED;
      dbus_message_unref(reply);
    } else if (dbus_error_has_name(&error, DBUS_ERROR_NO_REPLY) || dbus_error_has_name(&error, DBUS_ERROR_TIMEOUT)) {
      result = SE_ERR_DDETIMEOUT;
    }
    dbus_error_free(&error);
    dbus_message_unref(call);
  }
  dbus::Close(bus);
  return result;
}

}  // namespace os
