/*
 * Supplies the environment, file-test, line and text helpers that the icon look-ups are built on.
 * ReadLines is where file content is read; ReadKeyFile in the header feeds on it, and KeyOf then
 * queries the sections it built. Failures are not told apart: an unset variable, an unreadable
 * file and a missing key come back empty.
 */
#include "platform/shell/osDesktopFiles.h"

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>

#include "platform/shell/osDesktopIcons.h"

namespace os::desktopfiles {

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

std::string HomeDir() { return Env("HOME"); }

bool IsFile(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool IsDir(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::vector<std::string> ReadLines(const std::string& path, size_t limit) {
  std::vector<std::string> lines;
  struct stat st;
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || size_t(st.st_size) > limit) return lines;
  std::ifstream in(path, std::ios::binary);
  std::string line;
  // Files under /proc report a size of 0 and pass the check above, so this running total is what
  // bounds them.
  size_t total = 0;
  while (lines.size() < kDesktopLineLimit && std::getline(in, line)) {
    total += line.size() + 1;
    if (total > limit) break;  // the file grew while read
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
  }
  return lines;
}

std::string Trim(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t')) --e;
  return s.substr(b, e - b);
}

std::string AsciiLower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return s;
}

// An empty string gives one empty part and "a,,b" gives three, so callers must skip empty parts
// themselves.
std::vector<std::string> Split(const std::string& s, char sep) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    const size_t at = s.find(sep, start);
    parts.push_back(s.substr(start, at == std::string::npos ? std::string::npos : at - start));
    if (at == std::string::npos) break;
    start = at + 1;
  }
  return parts;
}

std::string KeyOf(const TSections& sections, const std::string& section, const std::string& key) {
  auto s = sections.find(section);
  if (s == sections.end()) return std::string();
  auto k = s->second.find(key);
  return k == s->second.end() ? std::string() : k->second;
}

}  // namespace os::desktopfiles
