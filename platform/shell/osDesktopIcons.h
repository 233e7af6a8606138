// File-type and folder icons of the desktop: the stand-in for the class
// entries' "DefaultIcon" and the shell's icon extraction.
//
// A file name's media type comes from the shared MIME database ("mime/globs2"
// in each data folder): the matching pattern of the highest weight, then a
// case-sensitive one ("cs"), then the longest, then the first data folder's;
// other patterns compare without regard to letter case. The type's icon names are
// the "mime/icons" entry, the type with "/" made "-", the "mime/generic-icons"
// entry and "<media>-x-generic", in that order.
//
// An icon name becomes a file through the icon themes: the theme named by
// "gtk-icon-theme-name" in the GTK settings ("gtk-3.0/settings.ini" under
// XDG_CONFIG_HOME, then XDG_CONFIG_DIRS), the themes it inherits (depth
// first), then "hicolor" and "Adwaita". Each theme folder is looked for in
// "~/.icons" and in "icons" below each data folder; its "index.theme" lists
// the size folders (Size, Type Fixed / Scalable / Threshold, MinSize,
// MaxSize, Threshold). A theme answers with a folder matching the size, else
// with the folder nearest to it; then the next theme is asked, and last the
// unthemed "pixmaps" below each data folder. Only PNG files are answered
// (the program has no loader for scalable icons), so a size kept only as a
// scalable picture falls to the nearest PNG size or the next icon name.
//
// Data folders: XDG_DATA_HOME (default "~/.local/share") first, then
// XDG_DATA_DIRS (default "/usr/local/share:/usr/share"), read at each call.
// Every file read is bounded in size and lines, theme inheritance in depth
// and count (loops are cut), and a theme's folder list in count.
//
// Drive icons: a drive root is a mount point. Its kind comes from the
// mount table ("/proc/self/mountinfo": the file-system type, the device)
// and the block device's entries in sysfs ("removable", the SCSI type of an
// optical drive, a USB bus on its path). Both are read below a root folder
// that tests may move.
#pragma once

#include <string>
#include <vector>

namespace os {

// Files larger than this are not read, so a broken or hostile file costs
// bounded memory: "globs2" and the icon lists (the stock database's are
// under 50 KiB), theme indexes (the largest stock one is some 55 KiB) and
// folder files (a few lines).
inline constexpr size_t kMimeFileLimit = 8u << 20;
inline constexpr size_t kThemeFileLimit = 1u << 20;
inline constexpr size_t kDirectoryFileLimit = 64u << 10;
// Lines read of one file.
inline constexpr size_t kDesktopLineLimit = 200000;
// Inherited themes followed below the first, and themes in a chain: each
// theme costs a look at every folder, and inheritance may loop.
inline constexpr int kThemeDepthLimit = 8;
inline constexpr size_t kThemeChainLimit = 24;
// Size folders of one theme.
inline constexpr size_t kThemeFolderLimit = 4000;

// The data folders in the order they are asked.
std::vector<std::string> DesktopDataDirs();

// The media type of a file name (or an extension such as ".jpg"); empty
// when no pattern matches.
std::string MimeTypeOfName(const std::string& name);
// The icon names of a media type, best first.
std::vector<std::string> MimeIconNames(const std::string& type);

// The theme the desktop asks for; empty when none is set.
std::string CurrentIconTheme();
// The PNG file of the first of names that a theme of the chain holds, at
// about size pixels; empty when none is found. Names holding "/" or
// beginning with "." are not looked up.
std::string FindThemeIcon(const std::vector<std::string>& names, int size);
// The icon file of a file name's type at about size pixels; empty when the
// type or its icons are unknown.
std::string FileTypeIconFile(const std::string& name, int size);
// The icon a folder's ".directory" file names ("Icon=" of its
// "[Desktop Entry]"): an absolute path to an existing file as it stands, a
// name through the themes at about size pixels; empty without one.
std::string FolderDirectoryIcon(const std::string& folder, int size);
// When file is an icon of a theme folder below one of the icon folders, the
// same icon name looked up again at about size pixels; else file.
std::string ThemeIconAtSize(const std::string& file, int size);
// FindThemeIcon of name and of the names it gives with its last "-part"
// taken off, one after another ("drive-harddisk-system", "drive-harddisk",
// "drive"), as the icon naming rules fall back. Names holding ".." are
// refused too.
std::string FindThemeIconNamed(const std::string& name, int size);

// The mount table is read up to this size and kMountLineLimit lines.
inline constexpr size_t kMountInfoLimit = 4u << 20;
inline constexpr size_t kMountLineLimit = 100000;
// The icon name of a drive root: "folder-remote" for a network file
// system, "drive-optical" for an optical disc or drive, "drive-removable-
// media" for a removable or USB block device, "drive-harddisk-system" for
// the root file system and "drive-harddisk" for any other mount. Empty when
// path is not a folder on which something is mounted.
std::string DriveIconName(const std::string& path);

namespace test {
// The folder below which "/proc" and "/sys" are read (empty: the real
// ones); answers the one set before.
std::string SetSystemFilesRoot(const std::string& root);
}  // namespace test

}  // namespace os
