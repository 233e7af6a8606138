// The program's own file name, its command line and its environment.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/osTypes.h"

namespace os {

inline constexpr DWORD ERROR_ENVVAR_NOT_FOUND = 203;

// The full path of the program file (module NULL or the program's own
// handle). Characters copied without the terminator; when the buffer is too
// small the text is cut, terminated, and size is answered with error 122.
DWORD GetModuleFileName(HMODULE module, WCHAR* buffer, DWORD size);

// The process's arguments as it received them, the program first, each one
// whole (UTF-8 decoded leniently).
const std::vector<std::u16string>& GetCommandLineArguments();
// The same arguments as their bytes, for showing a name that is no valid
// UTF-8 as it was given.
const std::vector<std::string>& GetCommandLineArgumentBytes();
// The whole command line, the program first, quoted so that splitting it by
// the Windows rules (blanks outside double quotes; backslashes before a
// quote escape it) gives back the arguments.
LPCWSTR GetCommandLine();
// The command line for a list of arguments, quoted as above.
std::u16string BuildCommandLine(const std::vector<std::u16string>& args);

// Replaces each "%NAME%" by the variable's value (the exact name first, then
// ignoring case); unknown names stay as written. Answers the characters
// needed including the terminator (0 on failure); writes only when they fit.
DWORD ExpandEnvironmentStrings(LPCWSTR source, WCHAR* destination, DWORD size);
// The length without terminator, the size needed (with it) when the buffer
// is too small, 0 with error 203 when the variable is not set.
DWORD GetEnvironmentVariable(LPCWSTR name, WCHAR* buffer, DWORD size);

}  // namespace os
