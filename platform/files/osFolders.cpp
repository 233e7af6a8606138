/*
 * Environment variables are tried first here, and the password database or a fixed path stands in
 * when they give nothing usable. Paths are built as UTF-8 strings and turned into UTF-16 only at
 * the end, so the buffer checks count UTF-16 units. No result is cached, so a changed environment
 * shows at the next call.
 */
#include "platform/files/osFolders.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "platform/files/osFiles.h"
#include "platform/kernel/osKernel.h"
#include "platform/kernel/text/osText.h"

namespace os {

namespace {

// An unset variable and an empty one look the same to callers.
std::string EnvText(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

// An XDG variable holds only absolute paths; anything else is ignored.
std::string XdgFolder(const char* variable, const char* homeRelative) {
  std::string v = EnvText(variable);
  if (!v.empty() && v[0] == '/') return v;
  std::string home = HomeFolder();
  if (home.empty()) return {};
  return home + "/" + homeRelative;
}

}  // namespace

std::string UserHomeFolder() {
  struct passwd pw;
  struct passwd* found = nullptr;
  char buf[4096];
  // getpwuid_r answers 0 with found null when there is no entry; pw_dir points into buf, so it is
  // copied out on return.
  if (::getpwuid_r(::getuid(), &pw, buf, sizeof buf, &found) == 0 && found && found->pw_dir) return found->pw_dir;
  return {};
}

std::string HomeFolder() {
  std::string home = EnvText("HOME");
  if (!home.empty()) return home;
  return UserHomeFolder();
}

DWORD GetTempPath(DWORD size, WCHAR* buffer) {
  std::string dir = EnvText("TMPDIR");
  struct stat st;
  if (dir.empty() || dir[0] != '/' || ::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) dir = "/tmp";
  if (dir.back() != '/') dir += '/';
  std::u16string text = Utf8ToUtf16(dir);
  // For "/tmp/", size 6 writes and returns 5; size 5 writes nothing and returns 6.
  if (!buffer || size < text.size() + 1) return DWORD(text.size() + 1);
  std::copy(text.begin(), text.end(), buffer);
  buffer[text.size()] = 0;
  return DWORD(text.size());
}

HRESULT SHGetFolderPath(void* /*hwnd*/, int csidl, HANDLE /*token*/, DWORD /*flags*/, WCHAR* path) {
  std::string dir;
  // Bits above the low byte are dropped: 0x801A selects 0x1A, CSIDL_APPDATA.
  switch (csidl & 0xFF) {
    case CSIDL_APPDATA: dir = XdgFolder("XDG_CONFIG_HOME", ".config"); break;
    case CSIDL_LOCAL_APPDATA: dir = XdgFolder("XDG_DATA_HOME", ".local/share"); break;
    case CSIDL_COMMON_APPDATA: {
      std::string dirs = EnvText("XDG_DATA_DIRS");
      std::string first = dirs.substr(0, dirs.find(':'));
      dir = !first.empty() && first[0] == '/' ? first : "/usr/local/share";
      break;
    }
    default: return E_FAIL;
  }
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  std::u16string text = Utf8ToUtf16(dir);
  // Empty text means no home folder was found; 259 units still fit with the terminator.
  if (!path || text.empty() || text.size() >= MAX_PATH) return E_FAIL;
  std::copy(text.begin(), text.end(), path);
  path[text.size()] = 0;
  return S_OK;
}

}  // namespace os
