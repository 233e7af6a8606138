/*
 * Checks how a file name, a folder or a mount point becomes an icon. A name gives a MIME type, the
 * type gives icon names in order of preference, and the theme lookup turns these into a picture
 * file; FileTypeIconFile runs the whole path. DesktopScope supplies the settings, themes and MIME
 * data, and several tests rewrite those files between calls and expect the next call to see the
 * change. The drive test instead swaps the root under which the mount table and device files are
 * read.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include <string>
#include <vector>

#include "platform/shell/osDesktopIcons.h"
#include "tests/common/DesktopTestData.h"
#include "tests/common/TempFolder.h"

using desktoptest::DesktopScope;

TEST(DesktopIcons, MimeTypeOfName) {
  DesktopScope desk;
  const struct {
    const char* name;
    const char* type;
  } cases[] = {
      {"photo.jpg", "image/jpeg"},
      {"PHOTO.JPEG", "image/jpeg"},
      {".jpg", "image/jpeg"},
      {"song.mp3", "audio/mpeg"},
      {"a.tar.gz", "application/x-compressed-tar"},  // the higher weight
      {"a.gz", "application/gzip"},
      {"a.c", "text/x-csrc"},
      {"a.C", "text/x-c++src"},  // the case-sensitive pattern first
      {"Makefile", "text/x-makefile"},
      {"notes.txt", ""},  // its line has no valid weight
      {"x.qqz", ""},
      {"", ""},
      {"dir/a.jpg", ""},
  };
  // The name is printed with a failure, since the rows share one line of code.
  for (const auto& c : cases) EXPECT_EQ(os::MimeTypeOfName(c.name), c.type) << c.name;
}

TEST(DesktopIcons, MimeIconNamesInOrder) {
  DesktopScope desk;
  using V = std::vector<std::string>;
  // The slash of the type becomes a dash, and the media part with "-x-generic" comes last as the
  // fallback. Here "text-c-source" goes before both.
  EXPECT_EQ(os::MimeIconNames("text/x-csrc"), (V{"text-c-source", "text-x-csrc", "text-x-generic"}));
  EXPECT_EQ(os::MimeIconNames("audio/mpeg"), (V{"audio-mpeg", "audio-x-generic"}));
  EXPECT_EQ(os::MimeIconNames("video/x-new"), (V{"video-x-new", "video-x-generic"}));
  // A type needs a slash with something before it; otherwise there are no names at all, not even a
  // generic one.
  EXPECT_EQ(os::MimeIconNames("nonsense"), V{});
  EXPECT_EQ(os::MimeIconNames("/x"), V{});
}

TEST(DesktopIcons, ThemeLookupBySizeAndInheritance) {
  DesktopScope desk;
  EXPECT_EQ(os::CurrentIconTheme(), "Test");
  const std::string jpeg16 = desk.Icon("Test/16x16/mimetypes/image-jpeg.png");
  const std::string jpeg48 = desk.Icon("Test/48x48/mimetypes/image-jpeg.png");
  // Names are tried in order, and an inherited theme counts as well: "missing" is nowhere, so
  // "audio-x-generic" is taken from Base although the current theme is Test. For size 20 the 16
  // picture is 4 away and the 48 one 28 away, so 16 wins. "unthemed" lies in no theme and is found
  // in the pixmaps folder.
  const struct {
    std::vector<std::string> names;
    int size;
    std::string file;
  } cases[] = {
      {{"image-jpeg"}, 16, jpeg16},
      {{"image-jpeg"}, 20, jpeg16},   // the nearest size
      {{"image-jpeg"}, 47, jpeg48},   // within the default threshold
      {{"image-jpeg"}, 100, jpeg48},  // the scalable picture is passed over
      {{"image-jpeg"}, 0, jpeg16},
      {{"missing", "audio-x-generic"}, 16, desk.Icon("Base/32x32/mimetypes/audio-x-generic.png")},
      {{"folder-music"}, 32, desk.Icon("Base/32x32/places/folder-music.png")},
      {{"only-hicolor"}, 32, desk.Icon("hicolor/24x24/apps/only-hicolor.png")},
      {{"unthemed"}, 32, desk / "data/pixmaps/unthemed.png"},
      {{"only-scalable"}, 32, ""},
      {{"escaped"}, 16, ""},  // a folder outside the theme is not used
      {{"../Test/16x16/mimetypes/image-jpeg"}, 16, ""},
      {{"missing"}, 16, ""},
      {{}, 16, ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(os::FindThemeIcon(c.names, c.size), c.file) << c.names.size() << " " << c.size;
  // The same icon again at another size; other files stay as they are.
  EXPECT_EQ(os::ThemeIconAtSize(jpeg16, 48), jpeg48);
  // Going down in size works like going up. A path outside the themes comes back unchanged, even
  // though "image-jpeg" is a name the theme knows.
  EXPECT_EQ(os::ThemeIconAtSize(jpeg48, 16), jpeg16);
  EXPECT_EQ(os::ThemeIconAtSize("/elsewhere/image-jpeg.png", 48), "/elsewhere/image-jpeg.png");
  EXPECT_EQ(os::ThemeIconAtSize("", 48), "");

  // "a.JPG" is image/jpeg and has its own 48 picture. "a.mp3" has none for "audio-mpeg", so the
  // generic name decides, and its 32 picture is accepted for 48.
  EXPECT_EQ(os::FileTypeIconFile("a.JPG", 48), jpeg48);
  EXPECT_EQ(os::FileTypeIconFile("a.mp3", 48), desk.Icon("Base/32x32/mimetypes/audio-x-generic.png"));
  EXPECT_EQ(os::FileTypeIconFile("a.qqz", 48), "");
  EXPECT_EQ(os::FileTypeIconFile("a.c", 48), "");  // no icon of any of its names
}

TEST(DesktopIcons, ThemeChoiceAndBounds) {
  DesktopScope desk;
  // Without settings the chain is "hicolor" and "Adwaita".
  desk.Write("config/gtk-3.0/settings.ini", "[Settings]\n");
  EXPECT_EQ(os::CurrentIconTheme(), "");
  // The picture exists in Test, but that theme is no longer in the chain.
  EXPECT_EQ(os::FindThemeIcon({"image-jpeg"}, 16), "");
  EXPECT_EQ(os::FindThemeIcon({"only-hicolor"}, 16), desk.Icon("hicolor/24x24/apps/only-hicolor.png"));
  // Adwaita appears after lookups have already run, so an earlier miss must not be remembered.
  desk.Write("data/icons/Adwaita/index.theme", "[Icon Theme]\nDirectories=16x16\n[16x16]\nSize=16\n");
  desk.Write("data/icons/Adwaita/16x16/image-jpeg.png", "x");
  EXPECT_EQ(os::FindThemeIcon({"image-jpeg"}, 16), desk.Icon("Adwaita/16x16/image-jpeg.png"));

  // A quoted name in the settings; a name with a separator is refused.
  desk.Write("config/gtk-3.0/settings.ini", "[Settings]\ngtk-icon-theme-name = \"Base\"\n");
  EXPECT_EQ(os::CurrentIconTheme(), "Base");
  desk.Write("config/gtk-3.0/settings.ini", "[Settings]\ngtk-icon-theme-name=../Test\n");
  EXPECT_EQ(os::CurrentIconTheme(), "");

  // A theme index beyond its size limit is not read.
  desk.Write("config/gtk-3.0/settings.ini", "[Settings]\ngtk-icon-theme-name=Huge\n");
  // The index is well formed and the padding is comment lines, so its length is what keeps
  // huge.png from being found.
  desk.Write("data/icons/Huge/index.theme", "[Icon Theme]\nDirectories=16\n[16]\nSize=16\n" +
                                                std::string(os::kThemeFileLimit, '#'));
  desk.Write("data/icons/Huge/16/huge.png", "x");
  EXPECT_EQ(os::FindThemeIcon({"huge"}, 16), "");

  // A long chain of themes inheriting each other ends.
  for (int i = 0; i < 40; ++i)
    desk.Write("data/icons/T" + std::to_string(i) + "/index.theme",
               "[Icon Theme]\nInherits=T" + std::to_string(i + 1) + ",T0\nDirectories=\n");
  desk.Write("config/gtk-3.0/settings.ini", "[Settings]\ngtk-icon-theme-name=T0\n");
  // T0 leads to T1 and so on up to T39, and each also names T0 again, so the walk meets both depth
  // and loops. hicolor must still be searched after it, or this icon would be lost.
  EXPECT_EQ(os::FindThemeIcon({"only-hicolor"}, 24), desk.Icon("hicolor/24x24/apps/only-hicolor.png"));
}

TEST(DesktopIcons, FolderDirectoryIcon) {
  DesktopScope desk;
  // The music folder's icon is a theme name, found through the inherited Base theme.
  EXPECT_EQ(os::FolderDirectoryIcon(desk / "music", 32), desk.Icon("Base/32x32/places/folder-music.png"));
  // Icon counts only inside the [Desktop Entry] group. It may be the full path of an existing file
  // or a bare theme name; a relative path such as "sub/folder-music" is neither and gives nothing.
  const struct {
    std::string content;
    std::string icon;
  } cases[] = {
      {"[Desktop Entry]\nIcon=" + desk.Icon("hicolor/24x24/apps/only-hicolor.png") + "\n",
       desk.Icon("hicolor/24x24/apps/only-hicolor.png")},
      {"[Desktop Entry]\nIcon=/no/such/file.png\n", ""},
      {"[Desktop Entry]\nIcon=\n", ""},
      {"[Other]\nIcon=folder-music\n", ""},
      {"Icon=folder-music\n", ""},
      {"[Desktop Entry]\nIcon=sub/folder-music\n", ""},
  };
  for (const auto& c : cases) {
    // The same ".directory" is rewritten for each row, so every lookup must read it afresh.
    desk.Write("other/.directory", c.content);
    EXPECT_EQ(os::FolderDirectoryIcon(desk / "other", 32), c.icon) << c.content;
  }
  EXPECT_EQ(os::FolderDirectoryIcon(desk / "data", 32), "");  // no ".directory"
  // A file has no ".directory" inside it, so the answer is empty and not the icon of the folder
  // around it.
  EXPECT_EQ(os::FolderDirectoryIcon(desk / "music/song.mp3", 32), "");
  EXPECT_EQ(os::FolderDirectoryIcon("", 32), "");
}

TEST(DesktopIcons, NamedLookupFallsBackByDashes) {
  DesktopScope desk;
  desk.Write("data/icons/hicolor/24x24/apps/drive-harddisk.png", "x");
  // This file really exists, so the empty answer for "drive..x" below shows that the name is
  // refused and not merely missing.
  desk.Write("data/icons/hicolor/24x24/apps/drive..x.png", "x");
  const std::string disk = desk.Icon("hicolor/24x24/apps/drive-harddisk.png");
  // The last dash part is dropped until a picture is found: "drive-harddisk-system" has none,
  // "drive-harddisk" has. The search never lengthens a name, so "drive" finds nothing.
  EXPECT_EQ(os::FindThemeIconNamed("drive-harddisk-system", 24), disk);
  EXPECT_EQ(os::FindThemeIconNamed("drive-harddisk", 24), disk);
  EXPECT_EQ(os::FindThemeIconNamed("drive", 24), "");
  for (const char* refused : {"", "-", "..", "drive..x", "../hicolor", "apps/drive-harddisk", ".drive-harddisk"})
    EXPECT_EQ(os::FindThemeIconNamed(refused, 24), "") << refused;
}

namespace {

// A root holding "/proc/self/mountinfo" and "/sys" as the kernel lays them
// out, read while the object lives.
class SystemRootScope {
 public:
  SystemRootScope() : previous_(os::test::SetSystemFilesRoot(tmp_.Path())) {}
  // The body runs before the members are destroyed, so the old root is back before the temporary
  // folder goes.
  ~SystemRootScope() { os::test::SetSystemFilesRoot(previous_); }
  void Write(const std::string& rel, const std::string& text) {
    std::filesystem::create_directories(std::filesystem::path(tmp_ / rel).parent_path());
    testfs::WriteFile(tmp_ / rel, text);
  }
  // /sys/dev/block/<number> as the link to its device folder.
  void Device(const std::string& number, const std::string& folder) {
    // The link target is relative to sys/dev/block, so "../../devices/" leads to sys/devices. For
    // "8:17" the link ends at the folder of sdb1, as on a real system.
    std::filesystem::create_directories(tmp_ / ("sys/devices/" + folder));
    std::filesystem::create_directories(tmp_ / "sys/dev/block");
    // A failed assertion leaves this helper alone, not the test that called it. A second call with
    // the same number fails, because the link is already there.
    ASSERT_EQ(::symlink(("../../devices/" + folder).c_str(), (tmp_ / ("sys/dev/block/" + number)).c_str()), 0);
  }

 private:
  // Must stay declared before previous_: members are built in this order, and the initializer of
  // previous_ needs the folder's path.
  testfs::TempFolder tmp_;
  std::string previous_;
};

}  // namespace

TEST(DesktopIcons, DriveKindsFromTheMountTable) {
  SystemRootScope root;
  testfs::TempFolder points;
  // Mount points as the kernel lists them: real paths.
  const std::string base = std::filesystem::canonical(points.Path()).string();
  auto P = [&](const std::string& rel) { return base + "/" + rel; };
  for (const char* n : {"nfs", "sshfs", "disc", "cdrom", "stick", "usb", "disk", "ram", "odd", "with space", "plain"})
    std::filesystem::create_directories(P(n));
  // Builds one mountinfo line. The device number is the third field and the mount point the fifth;
  // the file system type follows the lone dash, after a varying number of optional fields.
  auto line = [](int id, const std::string& dev, const std::string& point, const std::string& type) {
    return std::to_string(id) + " 1 " + dev + " / " + point + " rw,relatime shared:1 - " + type + " src rw\n";
  };
  // 8:1 gets no device folder below, so "/" must be known by its path.
  std::string table = line(1, "8:1", "/", "ext4");
  table += line(2, "0:50", P("nfs"), "nfs4");
  table += line(3, "0:51", P("sshfs"), "fuse.sshfs");
  // 7:0 has no device folder either; the file system type alone makes this an optical disc.
  table += line(4, "7:0", P("disc"), "iso9660");
  // "auto" says nothing about the medium, so the device files must tell. They also call sr0
  // removable, so the optical check has to win over the removable one.
  table += line(5, "11:0", P("cdrom"), "auto");
  table += line(6, "8:17", P("stick"), "vfat");
  table += line(7, "8:33", P("usb"), "exfat");
  table += line(8, "8:2", P("disk"), "ext4");
  table += line(9, "0:40", P("ram"), "tmpfs");
  // Joined to the sys/dev/block folder, this text would lead back to the entry of the removable
  // sdb. The plain disk icon expected below shows that it is not followed.
  table += line(10, "../../../sys/dev/block/8:17", P("odd"), "ext4");
  // The kernel writes a space in a mount point as the octal escape \040, which must be decoded
  // before paths are compared.
  table += line(11, "8:17", P("with\\040space"), "vfat");
  table += "12 1 8:17 / " + P("plain") + " rw\n";  // cut short: ignored
  root.Write("proc/self/mountinfo", table);
  // sr0 an optical drive; sdb a removable disk with partition 1; sdc on a
  // USB bus; sda a fixed disk.
  root.Device("11:0", "pci0/host1/block/sr0");
  root.Write("sys/devices/pci0/host1/block/sr0/device/type", "5\n");
  root.Write("sys/devices/pci0/host1/block/sr0/removable", "1\n");
  // The number belongs to the partition, but the removable flag lies one folder up at the disk.
  // The "partition" file marks that the step up is needed.
  root.Device("8:17", "pci0/host2/block/sdb/sdb1");
  root.Write("sys/devices/pci0/host2/block/sdb/removable", "1\n");
  root.Write("sys/devices/pci0/host2/block/sdb/sdb1/partition", "1\n");
  // The flag is 0 here, so the usb1 part of the device path is what makes this drive removable.
  root.Device("8:33", "pci0/usb1/1-1/host3/block/sdc/sdc1");
  root.Write("sys/devices/pci0/usb1/1-1/host3/block/sdc/removable", "0\n");
  root.Write("sys/devices/pci0/usb1/1-1/host3/block/sdc/sdc1/partition", "1\n");
  root.Device("8:2", "pci0/host0/block/sda/sda2");
  root.Write("sys/devices/pci0/host0/block/sda/removable", "0\n");
  root.Write("sys/devices/pci0/host0/block/sda/sda2/partition", "2\n");

  // Paths are tidied before the comparison: a trailing slash and "stick/.." make no difference.
  // The parent folder base holds mount points but is not one itself, so it gets no icon.
  const struct {
    std::string path;
    const char* icon;
  } cases[] = {
      {"/", "drive-harddisk-system"},
      {P("nfs"), "folder-remote"},
      {P("sshfs/"), "folder-remote"},
      {P("disc"), "drive-optical"},
      {P("cdrom"), "drive-optical"},
      {P("stick"), "drive-removable-media"},
      {P("usb"), "drive-removable-media"},
      {P("disk"), "drive-harddisk"},
      {P("ram"), "drive-harddisk"},
      {P("odd"), "drive-harddisk"},  // a device number that is not one
      {P("with space"), "drive-removable-media"},
      {P("stick/../stick"), "drive-removable-media"},
      {P("plain"), ""},  // not mounted
      {base, ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(os::DriveIconName(c.path), c.icon) << c.path;
  // A mounted file is no drive root.
  testfs::WriteFile(P("file"), "x");
  // The mount table lists this path with a fixed disk, so the refusal must come from looking at
  // the path itself.
  root.Write("proc/self/mountinfo", line(1, "8:2", P("file"), "ext4"));
  EXPECT_EQ(os::DriveIconName(P("file")), "");
  // Without a readable mount table nothing is a drive root.
  root.Write("proc/self/mountinfo", std::string(os::kMountInfoLimit + 1, ' '));
  EXPECT_EQ(os::DriveIconName("/"), "");
}
