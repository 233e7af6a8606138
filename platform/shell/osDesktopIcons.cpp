/*
 * Turns file names, folders, icon names and drive roots into icon files or icon names of the
 * desktop's themes. A file name goes through the glob patterns to a media type, from there to a
 * ranked list of icon names, and through the theme chain to an existing file. Folder files,
 * resizing and named icons enter the same search at FindThemeIcon. Drives take another path: the
 * mount table and sysfs give an icon name, left for a further look-up. Nothing is cached, so each
 * call reads the files again; the one shared state is the root folder for system files, guarded by
 * a lock.
 */
#include "platform/shell/osDesktopIcons.h"

#include <fnmatch.h>
#include <limits.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <mutex>
#include <set>

#include "platform/shell/osDesktopFiles.h"

namespace os {

using namespace desktopfiles;

namespace {

int ToInt(const std::string& s, int fallback) {
  // Nine digits at most keep v below 1000000000, so it cannot overflow an int. A sign is no digit,
  // so "-1" gives the fallback too.
  if (s.empty() || s.size() > 9) return fallback;
  int v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return fallback;
    v = v * 10 + (c - '0');
  }
  return v;
}

// A name usable as one path component of a lookup.
bool SafeName(const std::string& name) {
  return !name.empty() && name[0] != '.' && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos && name.find("..") == std::string::npos;
}

// A relative folder without "." or ".." components.
bool SafeSubFolder(const std::string& folder) {
  if (folder.empty() || folder[0] == '/') return false;
  for (const std::string& part : Split(folder, '/'))
    if (part.empty() || part == "." || part == "..") return false;
  return true;
}

// ---------------------------------------------------------------------------
// The MIME database

// "type:value" lines of mime/<file>: the value of type in the first data
// folder that has one.
std::string MimeListEntry(const std::string& file, const std::string& type) {
  for (const std::string& dir : DesktopDataDirs())
    for (const std::string& line : ReadLines(dir + "/mime/" + file, kMimeFileLimit)) {
      const size_t colon = line.find(':');
      if (colon == std::string::npos || line.compare(0, colon, type) != 0 || colon != type.size()) continue;
      const std::string value = Trim(line.substr(colon + 1));
      if (!value.empty()) return value;
    }
  return std::string();
}

// ---------------------------------------------------------------------------
// Icon themes

struct TThemeFolder {
  std::string Name;
  int Size = 0, MinSize = 0, MaxSize = 0, Threshold = 2;
  enum { Fixed, Scalable, Threshold_ } Type = Threshold_;
};

struct TTheme {
  std::string Name;
  std::vector<std::string> Roots;  // "<icon folder>/<theme>" that exist
  std::vector<TThemeFolder> Folders;
  std::vector<std::string> Inherits;
};

std::vector<std::string> IconBaseDirs() {
  std::vector<std::string> bases;
  const std::string home = HomeDir();
  if (!home.empty()) bases.push_back(home + "/.icons");
  for (const std::string& dir : DesktopDataDirs()) bases.push_back(dir + "/icons");
  return bases;
}

// The theme's index: the first "index.theme" found among the icon folders;
// its folders are looked for in every icon folder that holds the theme.
bool LoadTheme(const std::string& name, TTheme& theme) {
  if (!SafeName(name)) return false;
  theme = TTheme();
  theme.Name = name;
  std::string index;
  for (const std::string& base : IconBaseDirs()) {
    const std::string root = base + "/" + name;
    if (!IsDir(root)) continue;
    // Each existing root is kept, even one without an index, so icons a user adds under the home
    // folder extend a theme indexed elsewhere.
    theme.Roots.push_back(root);
    if (index.empty() && IsFile(root + "/index.theme")) index = root + "/index.theme";
  }
  if (index.empty()) return false;
  const TSections sections = ReadKeyFile(index, kThemeFileLimit, [](const std::string&) { return true; });
  for (const std::string& inherited : Split(KeyOf(sections, "Icon Theme", "Inherits"), ','))
    if (!Trim(inherited).empty()) theme.Inherits.push_back(Trim(inherited));
  for (const std::string& raw : Split(KeyOf(sections, "Icon Theme", "Directories"), ',')) {
    if (theme.Folders.size() >= kThemeFolderLimit) break;
    const std::string folder = Trim(raw);
    if (!SafeSubFolder(folder) || !sections.count(folder)) continue;
    TThemeFolder f;
    f.Name = folder;
    f.Size = ToInt(KeyOf(sections, folder, "Size"), 0);
    if (f.Size <= 0) continue;
    // Folders for screens of a higher scale hold pictures of another size.
    if (ToInt(KeyOf(sections, folder, "Scale"), 1) != 1) continue;
    // Size stands in for a missing MinSize or MaxSize. A section with Size=48 alone gets 48 for
    // both and, without a Type, the Threshold kind, which takes 46 to 50.
    f.MinSize = ToInt(KeyOf(sections, folder, "MinSize"), f.Size);
    f.MaxSize = ToInt(KeyOf(sections, folder, "MaxSize"), f.Size);
    f.Threshold = ToInt(KeyOf(sections, folder, "Threshold"), 2);
    const std::string type = KeyOf(sections, folder, "Type");
    f.Type = type == "Fixed" ? TThemeFolder::Fixed : type == "Scalable" ? TThemeFolder::Scalable : TThemeFolder::Threshold_;
    theme.Folders.push_back(f);
  }
  return true;
}

bool FolderMatchesSize(const TThemeFolder& f, int size) {
  switch (f.Type) {
    case TThemeFolder::Fixed: return f.Size == size;
    case TThemeFolder::Scalable: return f.MinSize <= size && size <= f.MaxSize;
    default: return f.Size - f.Threshold <= size && size <= f.Size + f.Threshold;
  }
}

// Tells how far a folder's sizes are from the wanted one, in pixels. A Scalable folder of 16 to 32
// asked for 48 gives 48 - 32 = 16, asked for 24 gives 0.
int FolderSizeDistance(const TThemeFolder& f, int size) {
  switch (f.Type) {
    case TThemeFolder::Fixed: return std::abs(f.Size - size);
    case TThemeFolder::Scalable:
      if (size < f.MinSize) return f.MinSize - size;
      if (size > f.MaxSize) return size - f.MaxSize;
      return 0;
    default:
      if (size < f.Size - f.Threshold) return f.MinSize - size;
      if (size > f.Size + f.Threshold) return size - f.MaxSize;
      return 0;
  }
}

// The theme's PNG of name: a folder matching the size first, else the
// nearest (the larger of two as near).
std::string LookupInTheme(const TTheme& theme, const std::string& name, int size) {
  // The first pass stops at the first hit, so the order of Directories in the index decides
  // between folders that match; within a folder the order of roots decides.
  for (const TThemeFolder& f : theme.Folders) {
    if (!FolderMatchesSize(f, size)) continue;
    for (const std::string& root : theme.Roots) {
      const std::string file = root + "/" + f.Name + "/" + name + ".png";
      if (IsFile(file)) return file;
    }
  }
  std::string best;
  int bestDistance = 0, bestSize = 0;
  for (const TThemeFolder& f : theme.Folders)
    for (const std::string& root : theme.Roots) {
      const std::string file = root + "/" + f.Name + "/" + name + ".png";
      if (!IsFile(file)) continue;
      const int distance = std::abs(FolderSizeDistance(f, size));
      // A smaller distance or, at equal distance, a larger Size replaces the best. Asked for 40
      // with Fixed folders of 32 and 48, both are 8 away and the 48 is taken. A full tie keeps the
      // earlier file.
      if (best.empty() || distance < bestDistance || (distance == bestDistance && f.Size > bestSize)) {
        best = file;
        bestDistance = distance;
        bestSize = f.Size;
      }
    }
  return best;
}

// The chain: the current theme and what it inherits, depth first, then
// "hicolor" and "Adwaita"; each theme once.
std::vector<TTheme> ThemeChain() {
  std::vector<TTheme> chain;
  std::set<std::string> seen;
  struct TStep {
    std::string Name;
    int Depth;
  };
  std::vector<TStep> pending;
  const std::string current = CurrentIconTheme();
  if (!current.empty()) pending.push_back({current, 0});
  pending.push_back({"hicolor", 0});
  pending.push_back({"Adwaita", 0});
  // pending is a stack popped from its back, so the list is reversed to bring the current theme
  // out first, then hicolor, then Adwaita.
  std::reverse(pending.begin(), pending.end());
  while (!pending.empty() && chain.size() < kThemeChainLimit) {
    const TStep step = pending.back();
    pending.pop_back();
    // Marked as seen before loading: a loop such as A inheriting B inheriting A ends here, and a
    // theme that cannot be loaded is not tried twice.
    if (!seen.insert(step.Name).second) continue;
    TTheme theme;
    if (!LoadTheme(step.Name, theme)) continue;
    // Parents go on in reverse so that the first one listed is popped next, ahead of what is
    // already pending; an inherited hicolor is therefore searched at that place, not at the end. A
    // theme at depth kThemeDepthLimit still joins the chain, but its own parents are not followed.
    if (step.Depth < kThemeDepthLimit)
      for (auto it = theme.Inherits.rbegin(); it != theme.Inherits.rend(); ++it)
        if (!seen.count(*it)) pending.push_back({*it, step.Depth + 1});
    chain.push_back(std::move(theme));
  }
  return chain;
}

// ---------------------------------------------------------------------------
// Mounts

std::mutex gSystemRootLock;
std::string gSystemRoot;

std::string SystemFile(const std::string& path) {
  std::lock_guard<std::mutex> lock(gSystemRootLock);
  return gSystemRoot + path;
}

// A field of the mount table with its octal escapes ("\040" for a blank)
// undone.
std::string UnescapeMountField(const std::string& field) {
  std::string out;
  for (size_t i = 0; i < field.size(); ++i) {
    // Four characters must remain, the backslash and three digits. "\040" gives 0 * 64 + 4 * 8 + 0
    // = 32, a blank. A first digit above 3 would exceed a byte, so such text is copied unchanged.
    if (field[i] == '\\' && field.size() - i >= 4) {
      const char a = field[i + 1], b = field[i + 2], c = field[i + 3];
      if (a >= '0' && a <= '3' && b >= '0' && b <= '7' && c >= '0' && c <= '7') {
        out.push_back(char((a - '0') * 64 + (b - '0') * 8 + (c - '0')));
        i += 3;
        continue;
      }
    }
    out.push_back(field[i]);
  }
  return out;
}

struct TMount {
  std::string Device;  // "major:minor"
  std::string Type;
  bool Found = false;
};

// The mount on point, the last one listed (it hides those below it).
TMount FindMount(const std::string& point) {
  TMount mount;
  for (const std::string& line : ReadLines(SystemFile("/proc/self/mountinfo"), kMountInfoLimit)) {
    // id parent major:minor root point options [optional...] - type source super
    const std::vector<std::string> f = Split(line, ' ');
    if (f.size() < 7 || UnescapeMountField(f[4]) != point) continue;
    // Optional fields vary in number, so the type is found after the lone "-". In "25 1 8:2 / / rw
    // shared:1 - ext4 /dev/sda2 rw" the dash is field 7, the device in field 2 is "8:2" and the
    // type in field 8 is "ext4".
    size_t dash = 6;
    while (dash < f.size() && f[dash] != "-") ++dash;
    if (dash + 1 >= f.size()) continue;
    mount.Device = f[2];
    mount.Type = f[dash + 1];
    mount.Found = true;
  }
  return mount;
}

bool IsNetworkFileSystem(const std::string& type) {
  static const char* const kNetwork[] = {
      "nfs",      "nfs4",      "cifs",          "smb3",        "smbfs",          "ncpfs",
      "afs",      "9p",        "ceph",          "coda",        "glusterfs",      "lustre",
      "davfs",    "fuse.sshfs", "fuse.rclone",  "fuse.s3fs",   "fuse.curlftpfs", "fuse.glusterfs",
  };
  for (const char* n : kNetwork)
    if (type == n) return true;
  return false;
}

// The first line of a small sysfs file.
std::string SysfsValue(const std::string& path) {
  // sysfs commonly reports a size of one 4096-byte page for a short attribute; ReadLines refuses
  // only larger sizes, so a smaller limit here would lose these files.
  const std::vector<std::string> lines = ReadLines(path, 4096);
  return lines.empty() ? std::string() : Trim(lines[0]);
}

// "major:minor" in digits only, so it names one folder of /sys/dev/block.
bool SafeDeviceNumber(const std::string& device) {
  const size_t colon = device.find(':');
  if (colon == std::string::npos || colon == 0 || colon + 1 == device.size() || device.size() > 21) return false;
  for (size_t i = 0; i < device.size(); ++i)
    if (i != colon && (device[i] < '0' || device[i] > '9')) return false;
  return true;
}

}  // namespace

std::vector<std::string> DesktopDataDirs() {
  std::vector<std::string> dirs;
  std::string home = Env("XDG_DATA_HOME");
  if (home.empty() && !HomeDir().empty()) home = HomeDir() + "/.local/share";
  // Relative folders are ignored, here and in the list below, and a folder spelled the same twice
  // keeps only its first place.
  if (!home.empty() && home[0] == '/') dirs.push_back(home);
  std::string list = Env("XDG_DATA_DIRS");
  if (list.empty()) list = "/usr/local/share:/usr/share";
  for (const std::string& dir : Split(list, ':'))
    if (!dir.empty() && dir[0] == '/' && std::find(dirs.begin(), dirs.end(), dir) == dirs.end()) dirs.push_back(dir);
  return dirs;
}

namespace {

struct TGlobMatch {
  std::string Type;
  int Weight = -1;
  bool CaseSensitive = false;
  size_t Length = 0;
};

// Every pattern of the data folders' "mime/globs2" that name matches, in
// the order read.
std::vector<TGlobMatch> GlobMatches(const std::string& name) {
  std::vector<TGlobMatch> found;
  if (name.empty() || name.find('/') != std::string::npos) return found;
  const std::string lower = AsciiLower(name);
  for (const std::string& dir : DesktopDataDirs())
    for (const std::string& line : ReadLines(dir + "/mime/globs2", kMimeFileLimit)) {
      if (line.empty() || line[0] == '#') continue;
      // weight:type:pattern[:flags]
      const size_t c1 = line.find(':');
      const size_t c2 = c1 == std::string::npos ? c1 : line.find(':', c1 + 1);
      if (c2 == std::string::npos) continue;
      const int weight = ToInt(line.substr(0, c1), -1);
      const std::string type = line.substr(c1 + 1, c2 - c1 - 1);
      std::string pattern = line.substr(c2 + 1);
      bool caseSensitive = false;
      // The last colon splits off the flags: "50:text/x-c++src:*.C:cs" gives weight 50, pattern
      // "*.C" and a case-sensitive match, so "a.c" does not match it. A line without a third colon
      // keeps the default.
      const size_t c3 = pattern.rfind(':');
      if (c3 != std::string::npos) {
        for (const std::string& flag : Split(pattern.substr(c3 + 1), ','))
          if (flag == "cs") caseSensitive = true;
        pattern.resize(c3);
      }
      if (weight < 0 || type.empty() || pattern.empty() || type == "__NOGLOBS__") continue;
      const bool matches = caseSensitive ? ::fnmatch(pattern.c_str(), name.c_str(), 0) == 0
                                         : ::fnmatch(AsciiLower(pattern).c_str(), lower.c_str(), 0) == 0;
      if (matches) found.push_back({type, weight, caseSensitive, pattern.size()});
    }
  return found;
}

}  // namespace

std::string MimeTypeOfName(const std::string& name) {
  const TGlobMatch* best = nullptr;
  const std::vector<TGlobMatch> matches = GlobMatches(name);
  for (const TGlobMatch& m : matches) {
    // Only a strictly better match replaces the best, so on a full tie the first one read stays.
    // With equal weights "a.tar.gz" matches "*.gz" (4) and "*.tar.gz" (8), and the longer pattern
    // wins.
    const bool better = !best ? true
                        : m.Weight != best->Weight ? m.Weight > best->Weight
                        : m.CaseSensitive != best->CaseSensitive ? m.CaseSensitive
                                                                 : m.Length > best->Length;
    if (better) best = &m;
  }
  return best ? best->Type : std::string();
}

std::vector<std::string> MimeIconNames(const std::string& type) {
  std::vector<std::string> names;
  const size_t slash = type.find('/');
  if (slash == std::string::npos || slash == 0 || slash + 1 == type.size()) return names;
  auto add = [&](const std::string& n) {
    // Drops empty answers and repeats: for "text/x-generic" the dashed name and the last fallback
    // are both "text-x-generic", which is listed once.
    if (!n.empty() && std::find(names.begin(), names.end(), n) == names.end()) names.push_back(n);
  };
  add(MimeListEntry("icons", type));
  std::string dashed = type;
  dashed[slash] = '-';
  add(dashed);
  add(MimeListEntry("generic-icons", type));
  add(type.substr(0, slash) + "-x-generic");
  return names;
}

std::string CurrentIconTheme() {
  std::vector<std::string> configs;
  std::string home = Env("XDG_CONFIG_HOME");
  if (home.empty() && !HomeDir().empty()) home = HomeDir() + "/.config";
  if (!home.empty()) configs.push_back(home);
  std::string list = Env("XDG_CONFIG_DIRS");
  if (list.empty()) list = "/etc/xdg";
  for (const std::string& dir : Split(list, ':'))
    if (!dir.empty()) configs.push_back(dir);
  // The first folder with a usable theme name wins; a missing file, a missing key or an unsafe
  // name passes on to the next folder.
  for (const std::string& dir : configs) {
    const TSections s = ReadKeyFile(dir + "/gtk-3.0/settings.ini", kThemeFileLimit,
                                    [](const std::string& n) { return n == "Settings"; });
    std::string theme = KeyOf(s, "Settings", "gtk-icon-theme-name");
    if (theme.size() >= 2 && theme.front() == '"' && theme.back() == '"') theme = theme.substr(1, theme.size() - 2);
    if (SafeName(theme)) return theme;
  }
  return std::string();
}

std::string FindThemeIcon(const std::vector<std::string>& names, int size) {
  if (size < 1) size = 1;
  std::vector<std::string> safe;
  for (const std::string& n : names)
    if (SafeName(n)) safe.push_back(n);
  if (safe.empty()) return std::string();
  // Themes are the outer loop: a generic icon of an earlier theme is preferred to an exact one of
  // a later theme, so the chosen theme is used as long as it has one of the names.
  for (const TTheme& theme : ThemeChain())
    for (const std::string& name : safe) {
      const std::string file = LookupInTheme(theme, name, size);
      if (!file.empty()) return file;
    }
  for (const std::string& name : safe)
    for (const std::string& dir : DesktopDataDirs()) {
      const std::string file = dir + "/pixmaps/" + name + ".png";
      if (IsFile(file)) return file;
    }
  return std::string();
}

std::string FileTypeIconFile(const std::string& name, int size) {
  const std::string type = MimeTypeOfName(name);
  if (type.empty()) return std::string();
  return FindThemeIcon(MimeIconNames(type), size);
}

std::string FolderDirectoryIcon(const std::string& folder, int size) {
  if (folder.empty() || !IsDir(folder)) return std::string();
  const TSections s = ReadKeyFile(folder + "/.directory", kDirectoryFileLimit,
                                  [](const std::string& n) { return n == "Desktop Entry"; });
  const std::string icon = KeyOf(s, "Desktop Entry", "Icon");
  if (icon.empty()) return std::string();
  // An absolute path is answered as it is, whatever its format or size. Anything else goes through
  // FindThemeIcon, where a relative path holding a slash is refused.
  if (icon[0] == '/') return IsFile(icon) ? icon : std::string();
  return FindThemeIcon({icon}, size);
}

std::string ThemeIconAtSize(const std::string& file, int size) {
  const size_t slash = file.rfind('/');
  if (slash == std::string::npos || file.size() < slash + 6 || file.compare(file.size() - 4, 4, ".png") != 0)
    return file;
  bool themed = false;
  // The slash after the base is checked too, so "/usr/share/icons-old/x.png" does not count as
  // below "/usr/share/icons".
  for (const std::string& base : IconBaseDirs())
    if (file.size() > base.size() + 1 && file.compare(0, base.size(), base) == 0 && file[base.size()] == '/') themed = true;
  if (!themed) return file;
  // Cuts folder and extension off: in "/x/icons/foo.png" the slash is at 8 and the length 16, so
  // 16 - 8 - 5 = 3 characters, "foo", remain. The search runs over the whole chain, so the answer
  // may come from another theme.
  const std::string again = FindThemeIcon({file.substr(slash + 1, file.size() - slash - 5)}, size);
  return again.empty() ? file : again;
}

std::string FindThemeIconNamed(const std::string& name, int size) {
  if (!SafeName(name)) return std::string();
  std::vector<std::string> names{name};
  // Stops at a dash in first place: the shorter name would be empty, and dash - 1 would wrap
  // around.
  for (size_t dash = name.rfind('-'); dash != std::string::npos && dash > 0; dash = name.rfind('-', dash - 1))
    names.push_back(name.substr(0, dash));
  return FindThemeIcon(names, size);
}

std::string DriveIconName(const std::string& path) {
  if (path.empty() || !IsDir(path)) return std::string();
  char resolved[PATH_MAX];
  // The table holds resolved paths, so links and ".." are resolved first; if that fails the path
  // is compared as given.
  const std::string point = ::realpath(path.c_str(), resolved) ? std::string(resolved) : path;
  const TMount mount = FindMount(point);
  if (!mount.Found) return std::string();
  if (IsNetworkFileSystem(mount.Type)) return "folder-remote";
  if (mount.Type == "iso9660" || mount.Type == "udf") return "drive-optical";
  if (SafeDeviceNumber(mount.Device)) {
    const std::string device = SystemFile("/sys/dev/block/" + mount.Device);
    // A device without a folder here, such as the number of a file system with no block device
    // behind it, falls through to the hard-disk names.
    if (IsDir(device)) {
      // A partition's flags are its disk's, one folder up.
      const std::string disk = IsFile(device + "/partition") ? device + "/.." : device;
      // Optical is asked before removable, since such a drive may also carry the removable flag
      // and would then get the other icon.
      if (SysfsValue(disk + "/device/type") == "5") return "drive-optical";
      if (SysfsValue(disk + "/removable") == "1") return "drive-removable-media";
      // A USB disk may report removable as 0, so its resolved device path is searched for a USB
      // bus. The buffer can be reused, as point already holds its own copy.
      if (::realpath(device.c_str(), resolved) && std::string(resolved).find("/usb") != std::string::npos)
        return "drive-removable-media";
    }
  }
  return point == "/" ? "drive-harddisk-system" : "drive-harddisk";
}

namespace test {

std::string SetSystemFilesRoot(const std::string& root) {
  std::lock_guard<std::mutex> lock(gSystemRootLock);
  std::string previous = gSystemRoot;
  gSystemRoot = root;
  return previous;
}

}  // namespace test

}  // namespace os
