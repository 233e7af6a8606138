// A small desktop made in a temporary folder: a shared MIME database, the
// icon themes "Test" (chosen in the GTK settings, inheriting "Base", which
// inherits "Test" back) and "hicolor", and a music folder whose ".directory"
// names its icon. The XDG folders and HOME point into it for the life of
// the object and are put back afterwards. With Empty, the folders exist but
// hold nothing.
#pragma once

#include <filesystem>
#include <functional>
#include <initializer_list>
#include <string>

#include "tests/common/TempFolder.h"

namespace desktoptest {

// The bytes of an icon file of size × size pixels.
using TIconBytes = std::function<std::string(int size)>;

class DesktopScope {
 public:
  explicit DesktopScope(const TIconBytes& icon = nullptr, bool Empty = false)
      : tmp_("vsp_desktop"),
        home_("HOME", (tmp_ / "home").c_str()),
        dataHome_("XDG_DATA_HOME", (tmp_ / "home/share").c_str()),
        dataDirs_("XDG_DATA_DIRS", (tmp_ / "data").c_str()),
        configHome_("XDG_CONFIG_HOME", (tmp_ / "config").c_str()),
        configDirs_("XDG_CONFIG_DIRS", (tmp_ / "noconfig").c_str()) {
    for (const char* d : {"home/share", "data", "config", "noconfig"}) std::filesystem::create_directories(tmp_ / d);
    if (Empty) return;
    const TIconBytes bytes = icon ? icon : [](int size) { return "icon " + std::to_string(size); };
    Write("data/mime/globs2",
          "# weight:type:pattern\n"
          "60:application/x-compressed-tar:*.tar.gz\n"
          "50:application/gzip:*.gz\n"
          "50:audio/mpeg:*.mp3\n"
          "50:image/jpeg:*.jpg\n"
          "50:image/jpeg:*.jpeg\n"
          "50:text/x-csrc:*.c\n"
          "50:text/x-c++src:*.C:cs\n"
          "50:text/x-makefile:makefile\n"
          "broken line\n"
          "x:text/plain:*.txt\n");
    Write("data/mime/icons", "text/x-csrc:text-c-source\n");
    Write("data/mime/generic-icons", "audio/mpeg:audio-x-generic\nimage/jpeg:image-x-generic\n");
    Write("config/gtk-3.0/settings.ini", "[Settings]\ngtk-icon-theme-name=Test\n");
    Write("data/icons/Test/index.theme",
          "[Icon Theme]\nName=Test\nInherits=Base\n"
          "Directories=16x16/mimetypes,48x48/mimetypes,scalable/mimetypes,../escape\n\n"
          "[16x16/mimetypes]\nSize=16\nType=Fixed\n\n"
          "[48x48/mimetypes]\nSize=48\n\n"
          "[scalable/mimetypes]\nSize=64\nType=Scalable\nMinSize=8\nMaxSize=512\n\n"
          "[../escape]\nSize=16\n");
    Write("data/icons/Test/16x16/mimetypes/image-jpeg.png", bytes(16));
    Write("data/icons/Test/48x48/mimetypes/image-jpeg.png", bytes(48));
    Write("data/icons/Test/scalable/mimetypes/image-jpeg.svg", "<svg/>");
    Write("data/icons/Test/scalable/mimetypes/only-scalable.svg", "<svg/>");
    Write("data/icons/escape/escaped.png", bytes(16));
    Write("data/icons/Base/index.theme",
          "[Icon Theme]\nName=Base\nInherits=Test\nDirectories=32x32/mimetypes,32x32/places\n"
          "[32x32/mimetypes]\nSize=32\n[32x32/places]\nSize=32\n");
    Write("data/icons/Base/32x32/mimetypes/audio-x-generic.png", bytes(32));
    Write("data/icons/Base/32x32/places/folder-music.png", bytes(32));
    Write("data/icons/hicolor/index.theme", "[Icon Theme]\nDirectories=24x24/apps\n[24x24/apps]\nSize=24\n");
    Write("data/icons/hicolor/24x24/apps/only-hicolor.png", bytes(24));
    Write("data/pixmaps/unthemed.png", bytes(20));
    Write("music/.directory", "[Desktop Entry]\nIcon=folder-music\n");
    Write("music/song.mp3", "");
  }

  // The file below the folder, its folders made.
  void Write(const std::string& rel, const std::string& bytes) {
    const std::filesystem::path p = tmp_ / rel;
    std::filesystem::create_directories(p.parent_path());
    testfs::WriteFile(p.string(), bytes);
  }

  std::string operator/(const std::string& rel) const { return tmp_ / rel; }
  // An icon file of a theme: "<theme>/<folder>/<name>.png".
  std::string Icon(const std::string& rel) const { return tmp_ / ("data/icons/" + rel); }

 private:
  testfs::TempFolder tmp_;  // first: the others point into it
  testfs::ScopedEnv home_, dataHome_, dataDirs_, configHome_, configDirs_;
};

// One section of a shared MIME "magic" file: "[priority:type]" and its rules,
// each "indent>offset=value" with the value's length written before it.
struct TMagicRule {
  int indent = 0, offset = 0;
  std::string value;
};
inline std::string MagicSection(int priority, const std::string& type, std::initializer_list<TMagicRule> rules) {
  std::string s = "[" + std::to_string(priority) + ":" + type + "]\n";
  for (const TMagicRule& r : rules) {
    if (r.indent) s += std::to_string(r.indent);
    s += ">" + std::to_string(r.offset) + "=";
    s += char(r.value.size() >> 8);
    s += char(r.value.size() & 0xFF);
    s += r.value + "\n";
  }
  return s;
}

// The file types of programs and documents in a desktop: names, magic,
// aliases and sub-classes of executables, scripts, archives that run and
// plain documents, with two applications that open what runs: "Java Runner"
// (declared by its MimeType=) and "Wine Loader" (the default of the
// mime-apps list in the configuration folder).
inline void WriteCodeTypes(DesktopScope& desktop) {
  desktop.Write("data/mime/globs2",
                "50:application/x-java-archive:*.jar\n"
                "50:application/x-ms-dos-executable:*.exe\n"
                "50:application/vnd.debian.binary-package:*.deb\n"
                "50:text/x-python3:*.py\n"
                "50:text/x-sh:*.sh\n"
                "50:application/x-csh:*.csh\n"
                "50:application/x-desktop:*.desktop\n"
                "50:application/octet-stream:*.bin\n"
                "50:text/plain:*.txt\n"
                "50:application/pdf:*.pdf\n"
                "50:image/png:*.png\n"
                "50:image/jpeg:*.jpg\n"
                "50:application/vnd.oasis.opendocument.text:*.odt\n"
                "50:audio/mpeg:*.mp3\n"
                "50:application/zip:*.zip\n");
  desktop.Write("data/mime/magic",
                std::string("MIME-Magic\0\n", 12) +
                    MagicSection(60, "application/x-java-archive", {{0, 0, "PK\x03\x04"}, {1, 30, "META-INF/"}}) +
                    MagicSection(50, "application/x-executable", {{0, 0, "\x7f" "ELF"}}) +
                    MagicSection(50, "application/x-ms-dos-executable", {{0, 0, "MZ"}}) +
                    MagicSection(50, "image/png", {{0, 0, "\x89PNG"}}) +
                    MagicSection(50, "application/pdf", {{0, 0, "%PDF-"}}) +
                    MagicSection(40, "application/zip", {{0, 0, "PK\x03\x04"}}));
  desktop.Write("data/mime/aliases", "text/x-sh application/x-shellscript\n");
  desktop.Write("data/mime/subclasses",
                "text/x-python3 text/x-python\n"
                "text/x-python text/plain\n"
                "application/x-csh application/x-shellscript\n"
                "application/x-shellscript text/plain\n"
                "application/x-java-archive application/zip\n");
  desktop.Write("data/applications/java-runner.desktop",
                "[Desktop Entry]\nName=Java Runner\nExec=java -jar %f\n"
                "MimeType=application/x-java-archive;application/x-java;\n");
  desktop.Write("data/applications/wine-loader.desktop", "[Desktop Entry]\nName=Wine Loader\nExec=wine %f\n");
  desktop.Write("data/applications/gone.desktop", "[Desktop Entry]\nName=Gone\nHidden=true\n");
  desktop.Write("config/mimeapps.list",
                "[Default Applications]\n"
                "application/x-ms-dos-executable=missing.desktop;gone.desktop;wine-loader.desktop;\n");
}

}  // namespace desktoptest
