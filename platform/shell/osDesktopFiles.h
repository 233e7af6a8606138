// Reading the desktop's files the icon look-ups need (the shared MIME
// database's name patterns and icon lists, icon themes, folder files, the
// mount table): bounded line and key readers. A document's type and the
// application that opens it come from GIO (osMimeTypes.h).
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <vector>

namespace os::desktopfiles {

// An environment variable's value; empty when it is not set.
std::string Env(const char* name);
std::string HomeDir();
bool IsFile(const std::string& path);
bool IsDir(const std::string& path);

// The lines of a regular file no larger than limit; nothing for a missing,
// special or larger file. At most kDesktopLineLimit lines.
std::vector<std::string> ReadLines(const std::string& path, size_t limit);

std::string Trim(const std::string& s);
std::string AsciiLower(std::string s);
std::vector<std::string> Split(const std::string& s, char sep);

// A desktop-entry style file: the keys of the sections asked for.
using TKeys = std::map<std::string, std::string>;
using TSections = std::map<std::string, TKeys>;

// Keys of sections accepted by wanted (all when it is empty); the first
// value of a key counts.
template <typename Wanted>
TSections ReadKeyFile(const std::string& path, size_t limit, Wanted wanted) {
  TSections sections;
  TKeys* current = nullptr;
  for (const std::string& raw : ReadLines(path, limit)) {
    const std::string line = Trim(raw);
    if (line.empty() || line[0] == '#') continue;
    if (line[0] == '[') {
      const size_t close = line.find(']');
      const std::string name = close == std::string::npos ? std::string() : line.substr(1, close - 1);
      current = !name.empty() && wanted(name) ? &sections[name] : nullptr;
      continue;
    }
    if (!current) continue;
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    current->emplace(Trim(line.substr(0, eq)), Trim(line.substr(eq + 1)));
  }
  return sections;
}

std::string KeyOf(const TSections& sections, const std::string& section, const std::string& key);

}  // namespace os::desktopfiles
