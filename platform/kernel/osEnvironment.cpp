/*
 * Answers Windows-style questions about the program's path, arguments and environment from Linux
 * sources. The arguments pass through three stages, raw bytes, UTF-16 strings and one quoted line,
 * each built from the one before on first use and then kept for the life of the process.
 * Environment lookups are not cached: GetEnvironmentVariable and ExpandEnvironmentStrings both
 * search anew through Variable.
 */
#include "platform/kernel/osEnvironment.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>

#include "platform/files/osFileNames.h"
#include "platform/kernel/osKernel.h"
#include "platform/kernel/text/osText.h"
#include "platform/resources/osResources.h"

extern char** environ;

namespace os {

namespace {

// Copies text with its terminator when it fits; answers what the calls of
// this family answer (length without terminator, or the size needed).
DWORD CopyOut(const std::u16string& text, WCHAR* buffer, DWORD size) {
  // size counts the terminator and the success answer does not: "abc" with size 4 is copied and
  // gives 3, while with size 3 nothing is written and the answer is 4.
  if (!buffer || size < text.size() + 1) return DWORD(text.size() + 1);
  std::copy(text.begin(), text.end(), buffer);
  buffer[text.size()] = 0;
  return DWORD(text.size());
}

std::optional<std::u16string> Variable(std::u16string_view name) {
  if (name.empty()) return std::nullopt;
  std::string n = Utf16ToUtf8(name);
  if (n.find('=') != std::string::npos) return std::nullopt;
  if (const char* v = std::getenv(n.c_str())) return Utf8ToUtf16(v);
  // Only reached when the exact name is missing. If several names differ just by case, the first
  // one in environ's order wins.
  std::u16string upper = UpperName(name);
  for (char** e = environ; e && *e; ++e) {
    std::string_view entry(*e);
    size_t eq = entry.find('=');
    if (eq == std::string_view::npos || eq == 0) continue;
    if (UpperName(Utf8ToUtf16(entry.substr(0, eq))) == upper) return Utf8ToUtf16(entry.substr(eq + 1));
  }
  return std::nullopt;
}

// One argument quoted by the Windows rules, or as it is when it needs none.
void AppendQuoted(std::u16string& out, const std::u16string& arg) {
  // Everything below 0x21 forces quotes, which covers blanks, tabs and control characters. An
  // empty argument needs them too, or it would vanish from the line.
  bool plain = !arg.empty() && std::none_of(arg.begin(), arg.end(), [](char16_t c) { return c < 0x21 || c == u'"'; });
  if (plain) {
    out += arg;
    return;
  }
  out += u'"';
  size_t backslashes = 0;
  for (char16_t c : arg) {
    if (c == u'\\') {
      ++backslashes;
      continue;
    }
    if (c == u'"') {
      // Backslashes are doubled before a quote, and one more escapes the quote itself: one
      // backslash and a quote become three backslashes and a quote. Before any other character
      // they stay single.
      out.append(backslashes * 2 + 1, u'\\');
    } else {
      out.append(backslashes, u'\\');
    }
    backslashes = 0;
    out += c;
  }
  // Trailing backslashes are doubled so that they don't escape the closing quote.
  out.append(backslashes * 2, u'\\');
  out += u'"';
}

}  // namespace

DWORD GetModuleFileName(HMODULE module, WCHAR* buffer, DWORD size) {
  if (module != nullptr && module != ProgramModule()) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return 0;
  }
  std::string link(4096, '\0');
  ssize_t n = ::readlink("/proc/self/exe", link.data(), link.size());
  if (n < 0) {
    SetLastErrorFromErrno(errno);
    return 0;
  }
  // readlink writes no terminator; its result is the only measure of the path's length.
  link.resize(size_t(n));
  std::u16string text = Utf8ToUtf16(link);
  if (size == 0 || !buffer) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  if (text.size() + 1 > size) {
    // For a path of 10 characters and size 5, this copies 4, terminates and answers 5.
    std::copy(text.begin(), text.begin() + (size - 1), buffer);
    buffer[size - 1] = 0;
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return size;
  }
  SetLastError(ERROR_SUCCESS);
  return CopyOut(text, buffer, size);
}

std::u16string BuildCommandLine(const std::vector<std::u16string>& args) {
  std::u16string line;
  for (size_t i = 0; i < args.size(); ++i) {
    if (i > 0) line += u' ';
    AppendQuoted(line, args[i]);
  }
  return line;
}

const std::vector<std::string>& GetCommandLineArgumentBytes() {
  static const std::vector<std::string> args = [] {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> list;
    size_t start = 0;
    while (start < bytes.size()) {
      size_t end = bytes.find('\0', start);
      // Each argument normally ends in a NUL, so two in a row yield an empty argument, which is
      // kept. A last piece without one runs to the end of the data.
      if (end == std::string::npos) end = bytes.size();
      list.push_back(bytes.substr(start, end - start));
      start = end + 1;
    }
    return list;
  }();
  return args;
}

const std::vector<std::u16string>& GetCommandLineArguments() {
  static const std::vector<std::u16string> args = [] {
    std::vector<std::u16string> list;
    for (const std::string& arg : GetCommandLineArgumentBytes()) list.push_back(Utf8ToUtf16(arg));
    return list;
  }();
  return args;
}

LPCWSTR GetCommandLine() {
  // Being static, the string keeps the returned pointer valid after the call.
  static const std::u16string line = BuildCommandLine(GetCommandLineArguments());
  return line.c_str();
}

DWORD ExpandEnvironmentStrings(LPCWSTR source, WCHAR* destination, DWORD size) {
  if (!source) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::u16string_view text(source);
  std::u16string out;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t open = text.find(u'%', pos);
    if (open == std::u16string_view::npos) {
      out.append(text.substr(pos));
      break;
    }
    out.append(text.substr(pos, open - pos));
    size_t close = text.find(u'%', open + 1);
    if (close == std::u16string_view::npos) {
      out.append(text.substr(open));
      break;
    }
    // "%%" gives an empty name, which Variable refuses, so both signs stay. Inserted values are
    // not expanded again.
    std::optional<std::u16string> value = Variable(text.substr(open + 1, close - open - 1));
    if (value) {
      out += *value;
      pos = close + 1;
    } else {
      // Unknown names stay as written.
      out.append(text.substr(open, close - open + 1));
      // The closing sign is used up even for an unknown name. In "%no%HOME%", with no variable
      // "no", HOME is therefore not expanded.
      pos = close + 1;
    }
  }
  DWORD needed = DWORD(out.size() + 1);
  if (destination && size >= needed) {
    std::copy(out.begin(), out.end(), destination);
    destination[out.size()] = 0;
  }
  // A buffer that is too small is no error here; callers must compare the answer with size.
  SetLastError(ERROR_SUCCESS);
  return needed;
}

DWORD GetEnvironmentVariable(LPCWSTR name, WCHAR* buffer, DWORD size) {
  std::optional<std::u16string> value = Variable(name ? std::u16string_view(name) : std::u16string_view());
  if (!value) {
    SetLastError(ERROR_ENVVAR_NOT_FOUND);
    return 0;
  }
  // A variable set to empty text can also answer 0, and the last error tells it from a missing
  // one.
  SetLastError(ERROR_SUCCESS);
  return CopyOut(*value, buffer, size);
}

}  // namespace os
