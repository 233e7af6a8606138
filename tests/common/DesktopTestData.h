// A small desktop made in a temporary folder: a shared MIME database, the
// icon themes "Test" (chosen in the GTK settings, inheriting "Base", which
// inherits "Test" back) and "hicolor", and a music folder whose ".directory"
// names its icon. The XDG folders and HOME point into it for the life of
// the object and are put back afterwards. With Empty, the folders exist but
// hold nothing.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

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

// A desktop of the installed shared MIME database (the system's "mime"
// folder, linked in as the one data folder's) and of applications made
// here, each a marker program that writes a line into the log for every
// start: its own name, "leader" when it leads a session of its own (else
// "member"), "fd200" when descriptor 200 reached it (else "no-fd200"), then
// the arguments it was given, separated by tabs; and a line into the log of
// places: its name, its working folder and its PATH. The system's applications
// are not seen, so each type's application is the one chosen here:
//
//   coderun.desktop   CodeRunner     Java archives, executables of both
//                                    systems, Python and Ruby scripts,
//                                    Python bytecode, unknown bytes
//   writer.desktop    Writer         office texts (docx, odt, flat odt)
//   pdfview.desktop   PDF Viewer     PDF
//   archiver.desktop  Archiver       zip
//   imageview.desktop Image Viewer   PNG, JPEG
//   textview.desktop  Text Viewer    plain text (and through it XML and
//                                    CSS, which have no default of their
//                                    own), GeoJSON (JSON itself has none:
//                                    it gets the executables' CodeRunner)
//   music.desktop     Music Player   MP3
//   files.desktop     Files          folders
//   table.desktop     Tables         CSV, started as "python3" (a marker of
//                                    that name)
//   notes.desktop     Notes          Markdown, started as "mdview", a link
//                                    to a marker named "node"
//   paint.desktop     Paint          BMP, started as "gimp" (an editor the
//                                    deny-list holds, which opens files as
//                                    data)
//   video.desktop     Video Player   MP4
//   octave.desktop    Octave         MATLAB/Octave scripts, as "octave --gui"
//   lisp, haskell, builder, shell    Lisp, Haskell, makefiles and shell
//                                    scripts, by "sbcl", "runghc", "make"
//                                    and "bash"
//   quoted, joined,   Quoted ...     GIF, TIFF and WebP, each by python3
//   escaped                          written in its Exec= line as
//                                    'python3', py''thon3 and py\\thon3
//   envrun, envview   Env ...        WAV by python3 and PPM by the image
//                                    viewer, both through env
//   flatrun           Flatpak Runner WebM, by "flatpak run
//                                    --command=python3" (a marker named
//                                    flatpak)
//   shellrun          Shell Runner   FLAC, by "sh -c" starting the image
//                                    viewer (a marker named sh)
//   envsplit, flatapp Env Split ...  TGA by "env -S", Matroska by "flatpak
//                                    run" without "--command": no program
//                                    seen
//   termview.desktop  Terminal Viewer ICO, in a terminal (Terminal=true)
//   slideview.desktop Slide View     PGM, by "slideview" as a bare name,
//                                    found on PATH
//   browser, webview, Web Browser,   web browsers: SVG by one whose
//   pages             Web View, Pages Categories= say so, flat OpenDocument
//                                    drawings by one that lists https
//                                    addresses, flat presentations by the
//                                    default for http addresses
//   org.example.Slides.desktop  Slides  OpenDocument presentations, started
//                                    by the session bus (DBusActivatable),
//                                    whose service file starts /bin/sh,
//                                    which runs "python3" and fails (Exec=
//                                    says "slides")
//   org.example.Sheets.desktop  Sheets  OpenDocument spreadsheets, started
//                                    by the session bus, with no service
//                                    file
//
// and applications of no type whose programs are copies of touch (no
// marker: touch makes the files it is given), for what a show may start:
//
//   stamp.desktop     Stamp          a viewer (Categories=Graphics;Viewer)
//   console.desktop   Console        a terminal (System;TerminalEmulator)
//   hiddenstamp.desktop              one the menus do not show
//                                    (NoDisplay=true)
//   wrapped.desktop   Wrapped        a viewer whose program "wrapped" is a
//                                    script running touch
//
// GIO reads the XDG folders and its caches once per process, at its first
// use, so a process uses one such desktop: SharedApplications() makes it
// and points the process's XDG variables at it for the rest of the process
// (XDG_CURRENT_DESKTOP unset); a desktop for another process gives its
// variables by Environment().
class ApplicationsDesktop {
 public:
  ApplicationsDesktop() : tmp_("vsp_apps") {
    std::filesystem::create_directories(tmp_ / "data/applications");
    std::filesystem::create_directories(tmp_ / "config");
    std::filesystem::create_directories(tmp_ / "noconfig");
    std::filesystem::create_directories(tmp_ / "bin");
    std::filesystem::create_directories(tmp_ / "sys");
    std::filesystem::create_symlink("/usr/share/mime", tmp_ / "sys/mime");
    // The Exec= line runs program with the file, unless exec gives it
    // (the marker folder's path put for each "@").
    struct App {
      const char *id, *name, *program, *types, *exec = nullptr, *more = "";
    } apps[] = {
        {"coderun", "CodeRunner", "coderun",
         "application/java-archive;application/x-executable;application/x-ms-dos-executable;"
         "text/x-python;application/x-ruby;application/x-python-bytecode;application/octet-stream;"},
        {"writer", "Writer", "writer",
         "application/vnd.openxmlformats-officedocument.wordprocessingml.document;"
         "application/vnd.oasis.opendocument.text;application/rtf;"
         "application/vnd.oasis.opendocument.text-flat-xml;"},
        {"pdfview", "PDF Viewer", "pdfview", "application/pdf;"},
        {"archiver", "Archiver", "archiver", "application/zip;"},
        {"imageview", "Image Viewer", "imageview", "image/png;image/jpeg;"},
        {"textview", "Text Viewer", "textview", "text/plain;application/geo+json;"},
        {"music", "Music Player", "music", "audio/mpeg;"},
        {"files", "Files", "files", "inode/directory;"},
        {"table", "Tables", "python3", "text/csv;"},
        {"notes", "Notes", "mdview", "text/markdown;"},
        {"paint", "Paint", "gimp", "image/bmp;"},
        {"video", "Video Player", "video", "video/mp4;"},
        {"octave", "Octave", "octave", "text/x-matlab;", "@octave --gui %f"},
        {"lisp", "Lisp", "sbcl", "text/x-common-lisp;"},
        {"haskell", "Haskell", "runghc", "text/x-haskell;"},
        {"builder", "Builder", "make", "text/x-makefile;"},
        {"shell", "Shell", "bash", "application/x-shellscript;"},
        {"quoted", "Quoted", "python3", "image/gif;", "'@python3' %f"},
        {"joined", "Joined", "python3", "image/tiff;", "@py''thon3 %f"},
        {"escaped", "Escaped", "python3", "image/webp;", "@py\\\\thon3 %f"},
        {"envrun", "Env Runner", "python3", "audio/x-wav;", "env LANG=C @python3 %f"},
        {"envview", "Env Viewer", "imageview", "image/x-portable-pixmap;", "env -u LANG -- LC_ALL=C @imageview %f"},
        {"flatrun", "Flatpak Runner", "flatpak", "video/webm;", "@flatpak run --command=python3 org.example.App %f"},
        {"shellrun", "Shell Runner", "sh", "audio/flac;", "@sh -c '@imageview \"$1\"' sh %f"},
        {"envsplit", "Env Split", "imageview", "image/x-tga;", "env -S '@imageview -x' %f"},
        {"flatapp", "Flatpak App", "flatpak", "video/x-matroska;", "@flatpak run org.example.App %f"},
        {"termview", "Terminal Viewer", "termview", "image/vnd.microsoft.icon;", nullptr, "Terminal=true\n"},
        {"slideview", "Slide View", "slideview", "image/x-portable-graymap;", "slideview %f"},
        {"browser", "Web Browser", "browser", "image/svg+xml;", nullptr, "Categories=Network;WebBrowser;\n"},
        {"webview", "Web View", "webview",
         "application/vnd.oasis.opendocument.graphics-flat-xml;x-scheme-handler/https;"},
        {"pages", "Pages", "pages", "application/vnd.oasis.opendocument.presentation-flat-xml;"},
        {"org.example.Slides", "Slides", "slides", "application/vnd.oasis.opendocument.presentation;", nullptr,
         "DBusActivatable=true\n"},
        {"org.example.Sheets", "Sheets", "sheets", "application/vnd.oasis.opendocument.spreadsheet;", nullptr,
         "DBusActivatable=true\n"},
    };
    std::string defaults = "[Default Applications]\n";
    for (const App& app : apps) {
      std::string exec = app.exec ? app.exec : Bin(app.program) + " %f";
      for (size_t at; (at = exec.find('@')) != std::string::npos;) exec.replace(at, 1, Bin(""));
      Write("data/applications/" + std::string(app.id) + ".desktop",
            "[Desktop Entry]\nType=Application\nName=" + std::string(app.name) + "\nExec=" + exec +
                "\nMimeType=" + app.types + "\n" + app.more);
      size_t start = 0;
      const std::string types = app.types;
      for (size_t end; (end = types.find(';', start)) != std::string::npos; start = end + 1)
        defaults += types.substr(start, end - start) + "=" + app.id + ".desktop\n";
      if (std::string(app.program) != "mdview") Marker(app.program);
    }
    defaults += "x-scheme-handler/http=pages.desktop\n";
    Marker("node");
    std::filesystem::create_symlink(Bin("node"), Bin("mdview"));
    struct Starter {
      const char *id, *name, *more;
    } starters[] = {
        {"stamp", "Stamp", "Categories=Graphics;Viewer;\n"},
        {"console", "Console", "Categories=System;TerminalEmulator;\n"},
        {"hiddenstamp", "Hidden Stamp", "NoDisplay=true\n"},
        {"wrapped", "Wrapped", "Categories=Graphics;Viewer;\n"},
    };
    for (const Starter& app : starters) {
      if (std::string(app.id) == "wrapped")
        testfs::WriteExecutable(Bin(app.id), "#!/bin/sh\nexec /usr/bin/touch \"$@\"\n");
      else
        std::filesystem::copy_file("/usr/bin/touch", Bin(app.id));
      Write("data/applications/" + std::string(app.id) + ".desktop",
            "[Desktop Entry]\nType=Application\nName=" + std::string(app.name) + "\nExec=" + Bin(app.id) +
                " %F\n" + app.more);
    }
    // The session bus reads service files from the data folders.
    Write("data/dbus-1/services/org.example.Slides.service",
          "[D-BUS Service]\nName=org.example.Slides\nExec=/bin/sh -c '" + Bin("python3") + " -m slides; exit 3'\n");
    std::filesystem::create_directories(tmp_ / "stubs");
    Marker("xdg-open");
    std::filesystem::rename(Bin("xdg-open"), tmp_ / "stubs/xdg-open");
    Write("config/mimeapps.list", defaults);
  }

  // The XDG variables of a process that uses this desktop (nullptr: unset).
  std::vector<std::pair<std::string, const char*>> Environment() const {
    return {{"XDG_DATA_HOME", data_.c_str()},       {"XDG_DATA_DIRS", sys_.c_str()},
            {"XDG_CONFIG_HOME", config_.c_str()},   {"XDG_CONFIG_DIRS", noconfig_.c_str()},
            {"XDG_CURRENT_DESKTOP", nullptr}};
  }

  // A folder holding a marker named xdg-open, for the front of PATH: no
  // file may go to it.
  std::string Stubs() const { return tmp_ / "stubs"; }
  // A marker program's path.
  std::string Bin(const std::string& name) const { return tmp_ / ("bin/" + name); }
  std::string operator/(const std::string& rel) const { return tmp_ / rel; }

  // Each start so far: the marker's name, "leader" or "member", "fd200" or
  // "no-fd200", and its arguments.
  std::vector<std::vector<std::string>> Starts() const { return Lines(Log()); }
  // The lines of a log, each split at its tabs.
  static std::vector<std::vector<std::string>> Lines(const std::string& path) {
    std::vector<std::vector<std::string>> starts;
    const std::string log = std::filesystem::exists(path) ? testfs::ReadFile(path) : std::string();
    size_t pos = 0;
    while (pos < log.size()) {
      const size_t end = log.find('\n', pos);
      const std::string line = log.substr(pos, end - pos);
      pos = end == std::string::npos ? log.size() : end + 1;
      std::vector<std::string> fields;
      for (size_t start = 0;;) {
        const size_t tab = line.find('\t', start);
        fields.push_back(line.substr(start, tab - start));
        if (tab == std::string::npos) break;
        start = tab + 1;
      }
      starts.push_back(std::move(fields));
    }
    return starts;
  }
  // Each start's place so far: the marker's name, its working folder and
  // its PATH.
  std::vector<std::vector<std::string>> Places() const { return Lines(PlacesLog()); }
  void ForgetStarts() const {
    std::error_code ec;
    std::filesystem::remove(Log(), ec);
    std::filesystem::remove(PlacesLog(), ec);
  }

 private:
  std::string Log() const { return tmp_ / "starts.log"; }
  std::string PlacesLog() const { return tmp_ / "places.log"; }
  void Write(const std::string& rel, const std::string& bytes) {
    const std::filesystem::path p = tmp_ / rel;
    std::filesystem::create_directories(p.parent_path());
    testfs::WriteFile(p.string(), bytes);
  }
  // Each line goes in whole with one write, started programs running side
  // by side; the place first, so that it is there once the start is.
  void Marker(const std::string& name) {
    testfs::WriteExecutable(
        Bin(name),
        "#!/bin/sh\n"
        "set -- \"${0##*/}\" \"$@\"\n"
        "if [ \"$(cut -d' ' -f6 /proc/$$/stat)\" = \"$$\" ]; then lead=leader; else lead=member; fi\n"
        "if [ -e /proc/$$/fd/200 ]; then fd=fd200; else fd=no-fd200; fi\n"
        "line=\"$1\t$lead\t$fd\"; shift\n"
        "for a in \"$@\"; do line=\"$line\t$a\"; done\n"
        "printf '%s\\t%s\\t%s\\n' \"${0##*/}\" \"$(readlink /proc/$$/cwd)\" \"$PATH\" >> '" + PlacesLog() + "'\n"
        "printf '%s\\n' \"$line\" >> '" + Log() + "'\n");
  }

  testfs::TempFolder tmp_;  // first: the others point into it
  std::string data_ = tmp_ / "data", sys_ = tmp_ / "sys", config_ = tmp_ / "config", noconfig_ = tmp_ / "noconfig";
};

// The bytes of a Java archive as "jar" writes one: a stored zip whose
// manifest names a main class and carries the Java archive's extra field
// (0xCAFE), and that class.
inline std::string JavaArchive() {
  auto crc32 = [](const std::string& bytes) {
    uint32_t c = 0xFFFFFFFFu;
    for (unsigned char b : bytes) {
      c ^= b;
      for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
    }
    return ~c;
  };
  auto le = [](uint32_t v, int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += char((v >> (8 * i)) & 0xFF);
    return s;
  };
  struct Entry {
    std::string name, extra, data;
  } entries[] = {
      {"META-INF/MANIFEST.MF", std::string("\xfe\xca\0\0", 4), "Manifest-Version: 1.0\nMain-Class: E\n"},
      {"E.class", "", std::string("\xca\xfe\xba\xbe", 4) + std::string(60, '\0')},
  };
  std::string zip, central;
  for (const Entry& e : entries) {
    const std::string common = le(20, 2) + le(0, 2) + le(0, 2) + le(0, 2) + le(0x21, 2) + le(crc32(e.data), 4) +
                               le(uint32_t(e.data.size()), 4) + le(uint32_t(e.data.size()), 4) +
                               le(uint32_t(e.name.size()), 2) + le(uint32_t(e.extra.size()), 2);
    central += "PK\1\2" + le(20, 2) + common + le(0, 2) + le(0, 2) + le(0, 2) + le(0, 4) +
               le(uint32_t(zip.size()), 4) + e.name + e.extra;
    zip += "PK\3\4" + common + e.name + e.extra + e.data;
  }
  return zip + central + "PK\5\6" + le(0, 2) + le(0, 2) + le(2, 2) + le(2, 2) + le(uint32_t(central.size()), 4) +
         le(uint32_t(zip.size()), 4) + le(0, 2);
}

// The bytes of a Windows program whose DOS stub begins with "%PDF-1.4".
inline std::string ProgramWithPdfStub() {
  std::string pe = std::string("MZ\x90\0", 4) + std::string(56, '\0') + std::string("\x80\0\0\0", 4);
  pe += "%PDF-1.4 This program cannot be run in DOS mode.\r\n$";
  pe.resize(0x80, '\0');
  return pe + std::string("PE\0\0\x4c\x01", 6) + std::string(18, '\0');
}

// The process's one desktop of applications (see ApplicationsDesktop), made
// at the first call with the process's XDG variables pointing at it from
// then on; it must come before the process's first look at a document.
inline const ApplicationsDesktop& SharedApplications() {
  struct Installed {
    ApplicationsDesktop desktop;
    std::vector<std::unique_ptr<testfs::ScopedEnv>> env;
    Installed() {
      for (const auto& [name, value] : desktop.Environment())
        env.push_back(std::make_unique<testfs::ScopedEnv>(name.c_str(), value));
    }
  };
  static Installed installed;
  return installed.desktop;
}

}  // namespace desktoptest
