// Well-known folders: the user's home folder, the temporary folder and the
// user's and the system's application-data folders (XDG base directories).
#pragma once

#include <string>

#include "platform/osTypes.h"

namespace os {

inline constexpr int CSIDL_APPDATA = 26;
inline constexpr int CSIDL_LOCAL_APPDATA = 28;
inline constexpr int CSIDL_COMMON_APPDATA = 35;
inline constexpr int CSIDL_WINDOWS = 36;

// The user's home folder: $HOME, else the user's entry in the password
// database; empty when neither gives one.
std::string HomeFolder();
// The user's home folder in the password database; empty when none.
std::string UserHomeFolder();

// $TMPDIR when it names a folder, else "/tmp/", always with a trailing
// separator. Characters written without the terminator, or the size needed.
DWORD GetTempPath(DWORD size, WCHAR* buffer);

// path receives at most MAX_PATH characters with the terminator.
// CSIDL_APPDATA: $XDG_CONFIG_HOME or ~/.config; CSIDL_LOCAL_APPDATA:
// $XDG_DATA_HOME or ~/.local/share; CSIDL_COMMON_APPDATA: the first of
// $XDG_DATA_DIRS or /usr/local/share; anything else E_FAIL.
HRESULT SHGetFolderPath(void* hwnd, int csidl, HANDLE token, DWORD flags, WCHAR* path);

}  // namespace os
