#include "platform/gdi/osDisplayProfile.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include "platform/files/osFiles.h"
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
  DisplayProfileState& state = ProfileState();
  std::lock_guard<std::mutex> lock(state.lock);
  auto known = state.files.find(monitor);
  if (known != state.files.end()) {
    if (bytes && known->second.bytes == *bytes && HasAttributes(known->second.path, 0)) return known->second.path;
    // The property changed or went away: so does its file.
    DeleteFile(known->second.path.c_str());
    state.files.erase(known);
  }
  if (!bytes || !IsUsableProfile(*bytes)) return {};
  const std::u16string& folder = ProfileFolder(state);
  if (folder.empty()) return {};
  std::u16string path = folder + u"display-" + Utf8ToUtf16(std::to_string(monitor)) + u"-" +
                        Utf8ToUtf16(std::to_string(++state.written)) + u".icc";
  if (!WriteProfileFile(path, *bytes)) return {};
  state.files[monitor] = DisplayProfileEntry{std::move(*bytes), path};
  return path;
}

BOOL GetICMProfile(HDC dc, DWORD* size, WCHAR* fileName) {
  std::shared_ptr<gdi::DcObject> obj = HandleObjectAs<gdi::DcObject>(dc);
  if (!obj || !size) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const std::u16string path = DisplayProfileFile(MonitorOfDc(*obj));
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
