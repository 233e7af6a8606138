#include "platform/shell/osMimeTypes.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <bit>
#include <fstream>

#include "platform/shell/osDesktopFiles.h"
#include "platform/shell/osDesktopIcons.h"

namespace os {

using namespace desktopfiles;

namespace {

// Executables of any system, scripts of any language, desktop entries,
// installers and packages. A type that is a sub-class of one of these
// (an AppImage of an executable, a C shell script of a shell script, an
// Android package of a Java archive) runs code as well.
constexpr const char* kCodeTypes[] = {
    "application/x-executable", "application/x-sharedlib", "application/x-pie-executable",
    "application/x-ms-dos-executable", "application/x-msdownload", "application/x-msi",
    "application/x-ms-shortcut", "application/x-ms-ne-executable", "application/x-msdos-program",
    "application/x-ms-application", "application/x-java-archive", "application/java-archive",
    "application/x-java", "application/x-java-jnlp-file", "application/vnd.appimage",
    "application/x-iso9660-appimage", "application/x-shellscript", "application/x-csh", "application/x-perl",
    "text/x-python", "text/x-python3", "application/x-python-bytecode", "application/x-ruby", "text/tcl",
    "text/x-tcl", "text/x-lua", "application/x-awk", "application/x-php", "application/javascript",
    "application/ecmascript", "text/javascript", "text/vbscript", "application/x-bat", "text/x-msdos-batch",
    "application/x-executable-script", "application/x-desktop", "application/vnd.debian.binary-package",
    "application/x-rpm", "application/x-source-rpm", "application/vnd.flatpak.ref", "application/vnd.flatpak",
    "application/vnd.flatpak.repo", "application/vnd.snap",
};

constexpr char kUnknownType[] = "application/octet-stream";
constexpr int kMagicIndentLimit = 32;

// The whole of a bounded regular file; empty for a missing, special or
// larger one.
std::string ReadWhole(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || size_t(st.st_size) > kMimeFileLimit) return {};
  std::ifstream in(path, std::ios::binary);
  std::string bytes(size_t(st.st_size), '\0');
  in.read(bytes.data(), std::streamsize(bytes.size()));
  bytes.resize(size_t(in.gcount()));
  return bytes;
}

// "first second" lines of mime/<file> in every data folder.
std::vector<std::pair<std::string, std::string>> MimePairs(const char* file) {
  std::vector<std::pair<std::string, std::string>> pairs;
  for (const std::string& dir : DesktopDataDirs())
    for (const std::string& line : ReadLines(dir + "/mime/" + file, kMimeFileLimit)) {
      const size_t blank = line.find(' ');
      if (line.empty() || line[0] == '#' || blank == std::string::npos) continue;
      pairs.emplace_back(line.substr(0, blank), Trim(line.substr(blank + 1)));
    }
  return pairs;
}

// ---------------------------------------------------------------------------
// Magic: "MIME-Magic\0\n", then sections "[priority:type]\n" of rules
// "[indent]>offset=<2-byte length><value>[&<mask>][~word][+range]\n".

struct TMagicRule {
  int Indent = 0;
  size_t Offset = 0, Range = 1, Word = 1;
  std::string Value, Mask;
};

struct TMagicSection {
  int Priority = 0;
  std::string Type;
  std::vector<TMagicRule> Rules;
};

// A decimal number at pos (moved past it); false without one.
bool ReadNumber(std::string_view s, size_t& pos, size_t& value) {
  const size_t start = pos;
  value = 0;
  while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9' && pos - start < 9)
    value = value * 10 + size_t(s[pos++] - '0');
  return pos > start;
}

// The sections of one magic file; a damaged rule ends its file.
std::vector<TMagicSection> ParseMagic(std::string_view s) {
  std::vector<TMagicSection> sections;
  static constexpr std::string_view kHeader("MIME-Magic\0\n", 12);
  if (!s.starts_with(kHeader)) return sections;
  size_t pos = kHeader.size();
  while (pos < s.size()) {
    if (s[pos] == '[') {
      const size_t close = s.find("]\n", pos);
      const size_t colon = s.find(':', pos);
      if (close == std::string_view::npos || colon == std::string_view::npos || colon > close) break;
      TMagicSection section;
      size_t p = pos + 1, priority = 0;
      if (!ReadNumber(s, p, priority) || p != colon) break;
      section.Priority = int(priority);
      section.Type = std::string(s.substr(colon + 1, close - colon - 1));
      sections.push_back(std::move(section));
      pos = close + 2;
      continue;
    }
    if (sections.empty()) break;
    TMagicRule rule;
    size_t indent = 0;
    if (s[pos] != '>') {
      if (!ReadNumber(s, pos, indent)) break;
      rule.Indent = int(indent);
    }
    if (pos >= s.size() || s[pos++] != '>' || !ReadNumber(s, pos, rule.Offset)) break;
    if (pos + 3 > s.size() || s[pos++] != '=') break;
    const size_t length = (size_t(uint8_t(s[pos])) << 8) | uint8_t(s[pos + 1]);
    pos += 2;
    if (pos + length > s.size()) break;
    rule.Value = std::string(s.substr(pos, length));
    pos += length;
    if (pos < s.size() && s[pos] == '&') {
      if (pos + 1 + length > s.size()) break;
      rule.Mask = std::string(s.substr(pos + 1, length));
      pos += 1 + length;
    }
    if (pos < s.size() && s[pos] == '~' && !ReadNumber(s, ++pos, rule.Word)) break;
    if (pos < s.size() && s[pos] == '+' && !ReadNumber(s, ++pos, rule.Range)) break;
    // Anything else up to the line's end is for later versions of the format.
    const size_t end = s.find('\n', pos);
    if (end == std::string_view::npos) break;
    pos = end + 1;
    // Rules past these bounds are skipped: the match walks nested rules
    // recursively and tries each place of a range.
    if (rule.Range == 0 || rule.Range > (1u << 20) || rule.Indent > kMagicIndentLimit) continue;
    // Words are stored big-endian; this machine reads them the other way.
    if (std::endian::native == std::endian::little && (rule.Word == 2 || rule.Word == 4) &&
        rule.Value.size() % rule.Word == 0) {
      for (size_t i = 0; i < rule.Value.size(); i += rule.Word) {
        std::reverse(rule.Value.begin() + long(i), rule.Value.begin() + long(i + rule.Word));
        if (!rule.Mask.empty()) std::reverse(rule.Mask.begin() + long(i), rule.Mask.begin() + long(i + rule.Word));
      }
    }
    sections.back().Rules.push_back(std::move(rule));
  }
  return sections;
}

bool RuleMatches(const TMagicRule& rule, std::string_view head) {
  const size_t n = rule.Value.size();
  if (n == 0) return false;
  for (size_t at = rule.Offset; at < rule.Offset + rule.Range && at + n <= head.size(); ++at) {
    bool same = true;
    for (size_t i = 0; same && i < n; ++i) {
      const uint8_t mask = rule.Mask.empty() ? 0xFF : uint8_t(rule.Mask[i]);
      same = (uint8_t(head[at + i]) & mask) == (uint8_t(rule.Value[i]) & mask);
    }
    if (same) return true;
  }
  return false;
}

// Whether rule i matches with one of its children (the rules below it one
// indent deeper), or it has none. The rules are walked forward only, so a
// damaged indent cannot loop.
bool TreeMatches(const std::vector<TMagicRule>& rules, size_t i, std::string_view head) {
  if (!RuleMatches(rules[i], head)) return false;
  bool hasChild = false;
  for (size_t j = i + 1; j < rules.size() && rules[j].Indent > rules[i].Indent; ++j) {
    if (rules[j].Indent != rules[i].Indent + 1) continue;
    hasChild = true;
    if (TreeMatches(rules, j, head)) return true;
  }
  return !hasChild;
}

bool LooksLikeText(std::string_view head) {
  for (char c : head.substr(0, 128))
    if (uint8_t(c) < 0x20 && c != '\t' && c != '\n' && c != '\r' && c != '\f') return false;
  return true;
}

bool RunsCode(const std::string& type) {
  if (type == kUnknownType) return true;
  for (const std::string& t : MimeTypeWithParents(type))
    for (const char* code : kCodeTypes)
      if (t == code) return true;
  return false;
}

// ---------------------------------------------------------------------------
// Applications

// The folders of desktop entries, in the order they are asked.
std::vector<std::string> ApplicationDirs() {
  std::vector<std::string> dirs;
  for (const std::string& dir : DesktopDataDirs()) dirs.push_back(dir + "/applications");
  return dirs;
}

// The mime-apps lists in the order they are asked.
std::vector<std::string> MimeAppsLists() {
  std::vector<std::string> lists;
  std::string config = Env("XDG_CONFIG_HOME");
  if (config.empty() && !HomeDir().empty()) config = HomeDir() + "/.config";
  if (!config.empty() && config[0] == '/') lists.push_back(config + "/mimeapps.list");
  std::string dirs = Env("XDG_CONFIG_DIRS");
  if (dirs.empty()) dirs = "/etc/xdg";
  for (const std::string& dir : Split(dirs, ':'))
    if (!dir.empty() && dir[0] == '/') lists.push_back(dir + "/mimeapps.list");
  for (const std::string& dir : ApplicationDirs()) {
    lists.push_back(dir + "/mimeapps.list");
    lists.push_back(dir + "/defaults.list");
  }
  return lists;
}

// The Name= of an installed, not hidden desktop entry of that id; false
// when there is none.
bool InstalledApplication(const std::string& id, DesktopApplication& app) {
  if (id.empty() || id.find('/') != std::string::npos || id[0] == '.' || !id.ends_with(".desktop")) return false;
  for (const std::string& dir : ApplicationDirs()) {
    const std::string path = dir + "/" + id;
    if (!IsFile(path)) continue;
    const TSections entry =
        ReadKeyFile(path, kMimeFileLimit, [](const std::string& s) { return s == "Desktop Entry"; });
    if (KeyOf(entry, "Desktop Entry", "Hidden") == "true") return false;
    app = {id, KeyOf(entry, "Desktop Entry", "Name")};
    return true;
  }
  return false;
}

// The first installed id of the ";"-list the lists' section gives type.
bool ListedApplication(const std::string& section, const std::string& type, DesktopApplication& app) {
  for (const std::string& list : MimeAppsLists()) {
    const TSections keys = ReadKeyFile(list, kMimeFileLimit, [&](const std::string& s) { return s == section; });
    for (const std::string& id : Split(KeyOf(keys, section, type), ';'))
      if (InstalledApplication(Trim(id), app)) return true;
  }
  return false;
}

// The first desktop entry (by name, per folder) whose MimeType= holds type.
bool DeclaredApplication(const std::string& type, DesktopApplication& app) {
  for (const std::string& dir : ApplicationDirs()) {
    std::vector<std::string> ids;
    if (DIR* d = ::opendir(dir.c_str())) {
      while (dirent* e = ::readdir(d)) {
        const std::string id = e->d_name;
        if (id.ends_with(".desktop") && id[0] != '.') ids.push_back(id);
        if (ids.size() >= kDesktopEntryLimit) break;
      }
      ::closedir(d);
    }
    std::sort(ids.begin(), ids.end());
    for (const std::string& id : ids) {
      const TSections entry =
          ReadKeyFile(dir + "/" + id, kMimeFileLimit, [](const std::string& s) { return s == "Desktop Entry"; });
      const std::vector<std::string> types = Split(KeyOf(entry, "Desktop Entry", "MimeType"), ';');
      if (!type.empty() && std::find(types.begin(), types.end(), type) != types.end() &&
          InstalledApplication(id, app))
        return true;
    }
  }
  return false;
}

}  // namespace

std::span<const char* const> CodeMimeTypes() { return kCodeTypes; }

std::string MimeTypeOfContent(std::string_view head) {
  std::string best;
  int bestPriority = -1;
  for (const std::string& dir : DesktopDataDirs())
    for (const TMagicSection& section : ParseMagic(ReadWhole(dir + "/mime/magic"))) {
      if (section.Priority <= bestPriority) continue;
      for (size_t i = 0; i < section.Rules.size(); ++i)
        if (section.Rules[i].Indent == 0 && TreeMatches(section.Rules, i, head)) {
          best = section.Type;
          bestPriority = section.Priority;
          break;
        }
    }
  return best;
}

namespace {

// type's canonical name by the aliases read once by the caller.
std::string CanonicalIn(const std::vector<std::pair<std::string, std::string>>& aliases, const std::string& type) {
  for (const auto& [alias, canonical] : aliases)
    if (alias == type) return canonical;
  return type;
}

}  // namespace

std::string CanonicalMimeType(const std::string& type) { return CanonicalIn(MimePairs("aliases"), type); }

std::vector<std::string> MimeTypeWithParents(const std::string& type) {
  const auto aliases = MimePairs("aliases");
  const auto links = MimePairs("subclasses");
  std::vector<std::string> found{CanonicalIn(aliases, type)};
  for (size_t i = 0; i < found.size() && found.size() < kMimeAncestorLimit; ++i)
    for (const auto& [child, parent] : links)
      if (child == found[i] && std::find(found.begin(), found.end(), parent) == found.end() &&
          found.size() < kMimeAncestorLimit)
        found.push_back(CanonicalIn(aliases, parent));
  return found;
}

std::vector<std::string> FileMimeTypes(const std::string& name, std::string_view head) {
  const auto aliases = MimePairs("aliases");
  std::vector<std::string> types;
  for (const std::string& t : MimeTypesOfName(name)) types.push_back(CanonicalIn(aliases, t));
  const std::string content = CanonicalIn(aliases, MimeTypeOfContent(head));
  if (!content.empty() && std::find(types.begin(), types.end(), content) == types.end()) types.push_back(content);
  if (types.empty()) types.push_back(LooksLikeText(head) ? "text/plain" : kUnknownType);
  return types;
}

std::string CodeMimeTypeOfFile(const std::string& name, std::string_view head) {
  const std::vector<std::string> types = FileMimeTypes(name, head);
  for (const std::string& type : types)
    if (RunsCode(type)) return type;
  if (head.starts_with("#!")) return "application/x-shellscript";
  return {};
}

DesktopApplication DefaultApplication(const std::string& type) {
  DesktopApplication app;
  if (type.empty()) return app;
  for (const std::string& t : MimeTypeWithParents(type))
    if (ListedApplication("Default Applications", t, app) || ListedApplication("Added Associations", t, app) ||
        DeclaredApplication(t, app))
      return app;
  return {};
}

}  // namespace os
