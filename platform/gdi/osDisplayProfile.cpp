#include "platform/gdi/osDisplayProfile.h"

#include <dbus/dbus.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include "platform/files/osFiles.h"
#include "platform/kernel/osDBus.h"
#include "platform/gdi/osGdi.h"
#include "platform/gdi/osGdiObjects.h"
#include "platform/gdi/osX11Profile.h"
#include "platform/kernel/osHandles.h"
#include "platform/kernel/osKernel.h"
#include "platform/kernel/text/osText.h"
#include "platform/shell/osTestSeam.h"
#include "platform/window/osMonitors.h"

namespace os {

namespace {

using PropertyBytes = std::optional<std::vector<uint8_t>>;

// The file written for one monitor and the property bytes it holds.
struct DisplayProfileEntry {
  std::vector<uint8_t> bytes;
  std::u16string path;
};

struct DisplayProfileState {
  std::mutex lock;
  DisplayProfileFolderSource source = nullptr;
  std::u16string folder;  // with a trailing '/', empty until first needed
  std::map<int, DisplayProfileEntry> files;
  uint64_t written = 0;  // tells the files apart: a changed profile gets a new name
  std::u16string srgb;   // the built-in sRGB profile written into the folder
};

DisplayProfileState& ProfileState() {
  static DisplayProfileState state;
  return state;
}

test::HandlerSlot<test::DisplayProfilePropertyHandler>& PropertyHandlerSlot() {
  static test::HandlerSlot<test::DisplayProfilePropertyHandler> slot;
  return slot;
}

// The root window's profile property of monitor: "_ICC_PROFILE" for the
// first, "_ICC_PROFILE_<n>" for the others.
PropertyBytes ReadX11ProfileProperty(int monitor) {
  const std::string name = monitor == 0 ? "_ICC_PROFILE" : "_ICC_PROFILE_" + std::to_string(monitor);
  size_t size = 0;
  unsigned char* data = osReadRootWindowProperty(name.c_str(), kMaxDisplayProfileBytes, &size);
  if (!data) return std::nullopt;
  PropertyBytes bytes(std::in_place, data, data + size);
  std::free(data);
  return bytes;
}

PropertyBytes ReadProfileProperty(int monitor) {
  if (test::DisplayProfilePropertyHandler handler = PropertyHandlerSlot().Get()) return handler(monitor);
  return ReadX11ProfileProperty(monitor);
}

// Whether the bytes are a profile Little CMS takes, within the limit.
bool IsUsableProfile(const std::vector<uint8_t>& bytes) {
  return !bytes.empty() && bytes.size() <= kMaxDisplayProfileBytes && osIsIccProfile(bytes.data(), bytes.size());
}

bool HasAttributes(const std::u16string& path, DWORD wanted) {
  if (path.empty()) return false;
  const DWORD attributes = GetFileAttributes(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0 &&
         (attributes & FILE_ATTRIBUTE_DIRECTORY) == wanted;
}

// Creates path (exclusively, mode 0600, never through a link) with bytes.
bool WriteProfileFile(const std::u16string& path, const std::vector<uint8_t>& bytes) {
  HANDLE file = CreateFile(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_FLAG_OWN_FILE, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  bool ok = WriteFile(file, bytes.data(), DWORD(bytes.size()), &written, nullptr) && written == bytes.size();
  ok = CloseHandle(file) && ok;
  if (!ok) DeleteFile(path.c_str());
  return ok;
}

// The run's folder for profile files, asked of the source when there is
// none yet or it is gone; empty when none can be had.
const std::u16string& ProfileFolder(DisplayProfileState& state) {
  if (HasAttributes(state.folder, FILE_ATTRIBUTE_DIRECTORY)) return state.folder;
  state.folder.clear();
  if (state.source) {
    std::u16string folder = state.source();
    if (!folder.empty() && folder.back() != u'/') folder += u'/';
    if (HasAttributes(folder, FILE_ATTRIBUTE_DIRECTORY)) state.folder = std::move(folder);
  }
  return state.folder;
}

// The whole of a regular file of at most kMaxDisplayProfileBytes, read
// through one descriptor; nothing for anything else.
PropertyBytes ReadProfileFile(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return std::nullopt;
  PropertyBytes bytes;
  struct stat st {};
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 && size_t(st.st_size) <= kMaxDisplayProfileBytes) {
    std::vector<uint8_t> data(size_t(st.st_size));
    size_t done = 0;
    while (done < data.size()) {
      const ssize_t n = read(fd, data.data() + done, data.size() - done);
      if (n <= 0) break;
      done += size_t(n);
    }
    if (done == data.size()) bytes.emplace(std::move(data));
  }
  close(fd);
  return bytes;
}

// The colour daemon's profile of monitor's output: the device whose
// "XRANDR_name" is the output's name, its first profile, that profile's
// file. Every answer is checked; all calls share one second.
std::u16string ColordProfile(int monitor) {
  char* output = osMonitorOutputName(monitor);
  if (!output) return {};
  const std::string outputName(output);
  std::free(output);
  constexpr const char* kColord = "org.freedesktop.ColorManager";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(dbus::kCallTimeoutMs);
  DBusConnection* c = dbus::Connect(dbus::SystemBusAddress(), dbus::kCallTimeoutMs);
  if (!c) return {};
  std::string file;
  DBusMessage* m = dbus_message_new_method_call(kColord, "/org/freedesktop/ColorManager", kColord, "FindDeviceByProperty");
  const char* key = "XRANDR_name";
  const char* value = outputName.c_str();
  if (m && !dbus_message_append_args(m, DBUS_TYPE_STRING, &key, DBUS_TYPE_STRING, &value, DBUS_TYPE_INVALID)) {
    dbus_message_unref(m);
    m = nullptr;
  }
  const std::string device = dbus::ReplyPath(dbus::Call(c, m, dbus::RemainingMs(deadline)));
  std::string profile;
  if (!device.empty()) {
    DBusMessage* reply = dbus::GetProperty(c, kColord, device.c_str(), "org.freedesktop.ColorManager.Device",
                                           "Profiles", dbus::RemainingMs(deadline));
    DBusMessageIter it, variant, list;
    if (reply && dbus_message_iter_init(reply, &it) && dbus_message_iter_get_arg_type(&it) == DBUS_TYPE_VARIANT) {
      dbus_message_iter_recurse(&it, &variant);
      if (dbus_message_iter_get_arg_type(&variant) == DBUS_TYPE_ARRAY) {
        dbus_message_iter_recurse(&variant, &list);
        dbus::ReadPath(&list, profile);
      }
    }
    if (reply) dbus_message_unref(reply);
  }
  if (!profile.empty())
    file = dbus::ReplyString(dbus::GetProperty(c, kColord, profile.c_str(), "org.freedesktop.ColorManager.Profile",
                                               "Filename", dbus::RemainingMs(deadline)));
  dbus::Close(c);
  // Outside data: an absolute path to a regular, readable profile.
  if (file.empty() || file[0] != '/') return {};
  PropertyBytes bytes = ReadProfileFile(file);
  if (!bytes || !IsUsableProfile(*bytes)) return {};
  return Utf8ToUtf16(file);
}

// The monitor a DC shows on: a window DC's is the monitor with most of the
// window, every other DC's the primary one.
int MonitorOfDc(const gdi::DcObject& dc) {
  RECT bounds{};
  if (!dc.window || !GetWindowRect(dc.window, &bounds)) return 0;
  HMONITOR monitor = MonitorFromRect(&bounds, MONITOR_DEFAULTTOPRIMARY);
  // A monitor handle is the display index + 1.
  return monitor ? int(reinterpret_cast<uintptr_t>(monitor) - 1) : 0;
}

}  // namespace

DisplayProfileFolderSource SetDisplayProfileFolderSource(DisplayProfileFolderSource source) {
  DisplayProfileState& state = ProfileState();
  std::lock_guard<std::mutex> lock(state.lock);
  std::swap(state.source, source);
  // The next profile goes into a folder of the new source.
  state.folder.clear();
  return source;
}

std::u16string DisplayProfileFile(int monitor) {
  PropertyBytes bytes = ReadProfileProperty(monitor);
  // Without the property the colour daemon may know the display's profile.
  const std::u16string daemonProfile = bytes ? std::u16string() : ColordProfile(monitor);
  DisplayProfileState& state = ProfileState();
  std::lock_guard<std::mutex> lock(state.lock);
  auto known = state.files.find(monitor);
  if (known != state.files.end()) {
    if (bytes && known->second.bytes == *bytes && HasAttributes(known->second.path, 0)) return known->second.path;
    // The property changed or went away: so does its file.
    DeleteFile(known->second.path.c_str());
    state.files.erase(known);
  }
  if (!bytes) return daemonProfile;
  if (!IsUsableProfile(*bytes)) return {};
  const std::u16string& folder = ProfileFolder(state);
  if (folder.empty()) return {};
  std::u16string path = folder + u"display-" + Utf8ToUtf16(std::to_string(monitor)) + u"-" +
                        Utf8ToUtf16(std::to_string(++state.written)) + u".icc";
  if (!WriteProfileFile(path, *bytes)) return {};
  state.files[monitor] = DisplayProfileEntry{std::move(*bytes), path};
  return path;
}

namespace {

std::string ColorEnvPath(const char* name) {
  const char* value = getenv(name);
  return value ? value : "";
}

bool IsColorFolder(const std::string& path) {
  struct stat st {};
  return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The colour-profile folder (no trailing '/'), or empty. Relative entries
// of the variables are ignored, as the base-directory rules say.
std::string FindColorDirectory() {
  std::vector<std::string> candidates;
  std::string home = ColorEnvPath("XDG_DATA_HOME");
  if (home.empty() && !ColorEnvPath("HOME").empty()) home = ColorEnvPath("HOME") + "/.local/share";
  if (!home.empty() && home[0] == '/') candidates.push_back(home + "/icc");
  std::string dirs = ColorEnvPath("XDG_DATA_DIRS");
  if (dirs.empty()) dirs = "/usr/local/share:/usr/share";
  size_t from = 0;
  while (from <= dirs.size()) {
    size_t to = dirs.find(':', from);
    if (to == std::string::npos) to = dirs.size();
    const std::string dir = dirs.substr(from, to - from);
    if (!dir.empty() && dir[0] == '/') {
      candidates.push_back(dir + "/icc");
      candidates.push_back(dir + "/color/icc");
    }
    from = to + 1;
  }
  candidates.push_back("/var/lib/colord/icc");
  for (std::string& dir : candidates) {
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    if (IsColorFolder(dir)) return dir;
  }
  return {};
}

// Answers text into a caller's buffer of *size bytes, Windows style: FALSE
// with ERROR_INSUFFICIENT_BUFFER and the bytes needed in *size when it does
// not fit.
BOOL AnswerText(const std::u16string& text, WCHAR* buffer, DWORD* size) {
  if (!size) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const DWORD needed = DWORD((text.size() + 1) * sizeof(WCHAR));
  if (!buffer || *size < needed) {
    *size = needed;
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  std::copy(text.begin(), text.end(), buffer);
  buffer[text.size()] = 0;
  *size = needed;
  return TRUE;
}

bool HasSrgbName(std::string name) {
  std::transform(name.begin(), name.end(), name.begin(), [](char ch) { return char(std::tolower((unsigned char)ch)); });
  const bool iccEnding = name.size() > 4 && (name.ends_with(".icc") || name.ends_with(".icm"));
  return iccEnding && name.find("srgb") != std::string::npos;
}

// An installed sRGB profile in folder: of the files whose name holds
// "srgb" and ends in ".icc" or ".icm", the first by name that is a profile.
std::string InstalledSrgb(const std::string& folder) {
  constexpr size_t kMaxEntries = 4096;
  std::vector<std::string> names;
  DIR* d = opendir(folder.c_str());
  if (!d) return {};
  size_t seen = 0;
  while (dirent* entry = readdir(d)) {
    if (++seen > kMaxEntries) break;
    if (HasSrgbName(entry->d_name)) names.push_back(entry->d_name);
  }
  closedir(d);
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    const std::string path = folder + "/" + name;
    PropertyBytes bytes = ReadProfileFile(path);
    if (bytes && IsUsableProfile(*bytes)) return path;
  }
  return {};
}

// Little CMS's sRGB written once into the run's folder; empty when it
// cannot be.
std::u16string BuiltInSrgbFile() {
  DisplayProfileState& state = ProfileState();
  std::lock_guard<std::mutex> lock(state.lock);
  if (HasAttributes(state.srgb, 0)) return state.srgb;
  state.srgb.clear();
  size_t size = 0;
  unsigned char* data = osBuiltInSrgbProfile(&size);
  if (!data) return {};
  std::vector<uint8_t> bytes(data, data + size);
  std::free(data);
  const std::u16string& folder = ProfileFolder(state);
  if (folder.empty()) return {};
  std::u16string path = folder + u"srgb-" + Utf8ToUtf16(std::to_string(++state.written)) + u".icc";
  if (!WriteProfileFile(path, bytes)) return {};
  state.srgb = path;
  return path;
}

}  // namespace

BOOL GetColorDirectory(LPCWSTR, WCHAR* buffer, DWORD* size) {
  const std::string dir = FindColorDirectory();
  if (dir.empty()) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return FALSE;
  }
  return AnswerText(Utf8ToUtf16(dir), buffer, size);
}

BOOL GetStandardColorSpaceProfile(LPCWSTR, DWORD colorSpace, WCHAR* buffer, DWORD* size) {
  if (colorSpace != LCS_sRGB && colorSpace != LCS_WINDOWS_COLOR_SPACE) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
  }
  const std::string dir = FindColorDirectory();
  std::u16string path;
  if (!dir.empty()) path = Utf8ToUtf16(InstalledSrgb(dir));
  if (path.empty()) path = BuiltInSrgbFile();
  if (path.empty()) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
  }
  return AnswerText(path, buffer, size);
}

BOOL GetICMProfile(HDC dc, DWORD* size, WCHAR* fileName) {
  std::shared_ptr<gdi::DcObject> obj = HandleObjectAs<gdi::DcObject>(dc);
  if (!obj || !size) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Callers ask for the size, then for the name: the second call takes the
  // answer of the first (given within the second), so that the colour
  // daemon is asked once.
  struct SizeAnswer {
    bool valid = false;
    int monitor = 0;
    std::u16string path;
    std::chrono::steady_clock::time_point at;
  };
  thread_local SizeAnswer sizeAnswer;
  const int monitor = MonitorOfDc(*obj);
  const auto now = std::chrono::steady_clock::now();
  const bool reuse = fileName && sizeAnswer.valid && sizeAnswer.monitor == monitor &&
                     now - sizeAnswer.at < std::chrono::seconds(1);
  const std::u16string path = reuse ? sizeAnswer.path : DisplayProfileFile(monitor);
  sizeAnswer = SizeAnswer{!fileName, monitor, path, now};
  if (path.empty()) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
  }
  const DWORD needed = DWORD(path.size() + 1);
  if (!fileName || *size < needed) {
    *size = needed;
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  std::copy(path.begin(), path.end(), fileName);
  fileName[path.size()] = 0;
  *size = needed;
  return TRUE;
}

namespace test {

DisplayProfilePropertyHandler SetDisplayProfilePropertyHandler(DisplayProfilePropertyHandler handler) {
  return PropertyHandlerSlot().Exchange(std::move(handler));
}

}  // namespace test

}  // namespace os

// libdbus's TRUE and FALSE stay out of the sources batched after this one.
#undef TRUE
#undef FALSE
