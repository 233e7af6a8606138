// The program's window: its title and its place on the 1280 x 720 screen
// for the "rgb" show and its variants (without a window manager no window
// has a border, so a borderless show looks like any other here), and the
// installed program's window matched to its desktop entry.
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "tests/e2e/scenarios/PlayerScenario.h"

namespace {

using e2e::Rect;

class Window : public e2e::PlayerScenario {
 protected:
  // Starts the rgb show made with the arguments and waits until the window
  // has the expected place.
  void ExpectWindow(const std::vector<std::string>& showArgs, const Rect& place, const std::string& title) {
    const std::string show = MakeShow("rgb", "rgb.glmav", showArgs);
    ASSERT_TRUE(StartPlayer({show}));
    e2e::XClient& x = scenario_->X();
    EXPECT_TRUE(e2e::WaitUntil(e2e::kChangeMs, [&] { return x.Geometry(CurrentWindow()) == place; }))
        << "at " << x.Geometry(window_).x << "," << x.Geometry(window_).y << " size "
        << x.Geometry(window_).width << "x" << x.Geometry(window_).height;
    EXPECT_EQ(x.Title(CurrentWindow()), title);
  }
};

// The keys of a desktop entry's main group.
std::map<std::string, std::string> DesktopEntryKeys(const std::string& path) {
  std::map<std::string, std::string> keys;
  std::istringstream lines(e2e::ReadText(path));
  std::string line, group;
  while (std::getline(lines, line)) {
    if (line.starts_with("[")) group = line;
    else if (const size_t eq = line.find('='); group == "[Desktop Entry]" && eq != std::string::npos)
      keys[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return keys;
}

TEST_F(Window, BorderlessShowSizeCentredWithTheDefaultTitle) {
  ExpectWindow({}, Rect{320, 180, 640, 360}, "Vesperine");
}

TEST_F(Window, TitleFromTheShowCaption) {
  ExpectWindow({"--set", "opt_scr_caption=Colours"}, Rect{320, 180, 640, 360}, "Colours");
}

TEST_F(Window, LargerShowScaledIntoTheScreen) {
  ExpectWindow({"--set", "opt_scr_width=1920", "--set", "opt_scr_height=1200"}, Rect{64, 0, 1152, 720},
               "Vesperine");
}

TEST_F(Window, FullScreenShowCoversTheScreen) {
  ExpectWindow({"--set", "opt_scr_full=1"}, Rect{0, 0, 1280, 720}, "Vesperine");
}

// The install rules put the player, the demo, the icon pack they look for
// beside their bin/ folder, the desktop entry, the show files' type and the
// program's icons into a prefix, each listed for the uninstall; the programs
// carry no debug information; the entry is valid, the desktop's caches made
// by the install know the type by both extensions and the entry as the
// program that opens it; and the installed demo, started through its link,
// plays its show, and every window it makes, shown or not, carries the
// entry's class, and writes its log beside itself when asked. The uninstall
// then leaves the prefix as it was, the log gone with the program.
TEST_F(Window, InstalledPlayerMatchesItsDesktopEntry) {
  namespace fs = std::filesystem;
  const std::string prefix = scenario_->Folder() + "/prefix";
  ASSERT_TRUE(fs::create_directories(prefix + "/bin"));
  std::ofstream(prefix + "/bin/own-tool") << "the user's\n";
  ASSERT_TRUE(RunTool(CMAKE_EXE, {"--install", VESPERINE_BUILD_DIR, "--prefix", prefix}));

  // The links start the programs in lib/vesperine/bin/, whose folder's
  // parent holds the icon pack where the programs look for it.
  for (const char* program : {"vesperine", "vesperine-demo"}) {
    const std::string link = prefix + "/bin/" + program;
    std::error_code ec;
    EXPECT_TRUE(fs::is_symlink(link)) << link;
    EXPECT_TRUE(fs::equivalent(link, prefix + "/lib/vesperine/bin/" + program, ec)) << link;
    EXPECT_EQ(::access(link.c_str(), X_OK), 0) << link;
    EXPECT_TRUE(fs::is_regular_file(fs::canonical(link, ec).parent_path() / "../Common/Resources/icons.kvres"))
        << link;
  }
  // The section table names no debug section (".debug_info" and the like).
  for (const char* program : {"vesperine", "vesperine-demo"}) {
    const std::optional<std::string> sections =
        RunTool("readelf", {"--section-headers", "--wide", prefix + "/lib/vesperine/bin/" + program});
    ASSERT_TRUE(sections.has_value()) << program;
    EXPECT_NE(sections->find(".dynsym"), std::string::npos) << program << "\n" << *sections;
    EXPECT_EQ(sections->find(".debug"), std::string::npos) << program << "\n" << *sections;
  }
  std::vector<std::string> files = {"/lib/vesperine/Common/Resources/icons.kvres",
                                    "/share/applications/vesperine.desktop", "/share/mime/packages/vesperine.xml"};
  for (int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
    const std::string png = "/share/icons/hicolor/" + std::to_string(size) + "x" + std::to_string(size) +
                            "/apps/vesperine.png";
    files.push_back(png);
    // The signature, then the header's width and height (big-endian).
    const std::string bytes = e2e::ReadText(prefix + png);
    ASSERT_GE(bytes.size(), 24u) << png;
    EXPECT_EQ(bytes.substr(0, 8), "\x89PNG\r\n\x1A\n") << png;
    auto at = [&](size_t i) { return uint32_t(uint8_t(bytes[i])) << 24 | uint32_t(uint8_t(bytes[i + 1])) << 16 |
                                     uint32_t(uint8_t(bytes[i + 2])) << 8 | uint32_t(uint8_t(bytes[i + 3])); };
    EXPECT_EQ(at(16), uint32_t(size)) << png;
    EXPECT_EQ(at(20), uint32_t(size)) << png;
  }
  for (const std::string& file : files)
    EXPECT_TRUE(fs::is_regular_file(prefix + file) && fs::file_size(prefix + file) > 0) << file;
  std::istringstream manifest(e2e::ReadText(std::string(VESPERINE_BUILD_DIR) + "/install_manifest.txt"));
  std::set<std::string> listed;
  for (std::string line; std::getline(manifest, line);) listed.insert(line);
  files.insert(files.end(), {"/bin/vesperine", "/bin/vesperine-demo", "/lib/vesperine/bin/vesperine",
                             "/lib/vesperine/bin/vesperine-demo"});
  for (const std::string& file : files) EXPECT_TRUE(listed.count(prefix + file)) << file << " not in the manifest";

  const std::string entry = prefix + "/share/applications/vesperine.desktop";
  const std::optional<std::string> complaints = RunTool("desktop-file-validate", {entry});
  EXPECT_EQ(complaints, std::string());
  std::map<std::string, std::string> keys = DesktopEntryKeys(entry);
  EXPECT_EQ(keys["Exec"], "vesperine %f");
  EXPECT_EQ(keys["Icon"], "vesperine");
  const std::string type = keys["MimeType"].substr(0, keys["MimeType"].find(';'));
  ASSERT_FALSE(type.empty());
  const std::string globs = e2e::ReadText(prefix + "/share/mime/globs2");
  for (const char* glob : {"*.glmav", "*.glshow"})
    EXPECT_NE(globs.find(":" + type + ":" + glob + "\n"), std::string::npos) << glob << "\n" << globs;
  EXPECT_NE(e2e::ReadText(prefix + "/share/applications/mimeinfo.cache").find(type + "=vesperine.desktop;"),
            std::string::npos);

  program_ = prefix + "/bin/vesperine-demo";
  ASSERT_TRUE(StartPlayer({"-filelog"}));
  EXPECT_TRUE(CentreBecomes("red"));  // the demo's show, appended after the strip
  ASSERT_FALSE(keys["StartupWMClass"].empty());
  const std::pair<std::string, std::string> expected{keys["StartupWMClass"], keys["StartupWMClass"]};
  EXPECT_EQ(scenario_->X().ClassHint(window_), expected);
  // The hidden window that holds the OpenGL context as well.
  const std::vector<e2e::XWindow> windows = scenario_->X().WindowsOf(player_->Pid(), true);
  EXPECT_GE(windows.size(), 2u);
  for (e2e::XWindow w : windows) {
    const e2e::Rect r = scenario_->X().Geometry(w);
    EXPECT_EQ(scenario_->X().ClassHint(w), expected) << r.width << " x " << r.height << " at " << r.x << "," << r.y;
  }
  player_->Kill();
  player_.reset();
  EXPECT_TRUE(fs::is_regular_file(prefix + "/lib/vesperine/bin/vesperine-demo.log"));

  // The uninstall takes out every file and folder the install made, the
  // caches it made and the log: the prefix is left as it was, the user's
  // own file in it too.
  ASSERT_TRUE(RunTool(CMAKE_EXE, {"--build", VESPERINE_BUILD_DIR, "--target", "uninstall"}));
  std::vector<std::string> left;
  for (const fs::directory_entry& e : fs::recursive_directory_iterator(prefix))
    left.push_back(e.path().string().substr(prefix.size()));
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"/bin", "/bin/own-tool"}));
}

// What others keep in a prefix outlives the uninstall, and so does every
// folder the install did not make; the install's own files and folders go.
// Each layout is a list of steps in the scenario's folder ("install P",
// "uninstall", "uninstall again" with nothing left to undo, which says so in
// one line besides the build tool's, "folder P", "file P" with a text,
// "entry P" a desktop entry with a type), then what must be there; nothing
// that names the program or holds its entry's name is left, nor an empty
// folder not listed.
TEST_F(Window, UninstallRemovesOnlyWhatItsInstallMade) {
  namespace fs = std::filesystem;
  const std::string root = scenario_->Folder() + "/layouts";
  const struct {
    const char* name;
    std::vector<std::string> steps;
    std::vector<std::string> left;
  } layouts[] = {
      // A fresh account's prefix: the user's own folder, another package's
      // type, no share/applications; after the install another program's
      // entry in a subfolder and the user's defaults. The type cache is
      // made anew for the other package, the entries' cache for the entry.
      {"others' files",
       {"folder home", "file home/share/mime/packages/other.xml", "install home",
        "file home/share/applications/mimeapps.list", "entry home/share/applications/wine/Programs/x.desktop",
        "uninstall"},
       {"home", "home/share/mime/packages/other.xml", "home/share/mime/globs2",
        "home/share/applications/mimeapps.list", "home/share/applications/wine/Programs/x.desktop",
        "home/share/applications/mimeinfo.cache"}},
      // Installed and uninstalled; a folder of the same name then made by
      // the user; installed to another prefix and uninstalled: what the
      // first install made is not the second's, and the user's folder is
      // no install's.
      {"two prefixes",
       {"install one", "uninstall", "folder one/share/applications", "install two", "uninstall",
        "uninstall again"},
       {"one/share/applications"}},
  };
  const std::string otherType =
      "<?xml version=\"1.0\"?>\n<mime-info xmlns=\"http://www.freedesktop.org/standards/shared-mime-info\">\n"
      "<mime-type type=\"application/x-other-kind\"><glob pattern=\"*.otherkind\"/></mime-type>\n</mime-info>\n";
  for (const auto& layout : layouts) {
    SCOPED_TRACE(layout.name);
    fs::remove_all(root);
    fs::create_directories(root);
    for (const std::string& step : layout.steps) {
      const std::string path = root + "/" + step.substr(step.find(' ') + 1);
      if (step.starts_with("install ")) {
        ASSERT_TRUE(RunTool(CMAKE_EXE, {"--install", VESPERINE_BUILD_DIR, "--prefix", path})) << step;
      } else if (step == "uninstall") {
        const std::optional<std::string> said =
            RunTool(CMAKE_EXE, {"--build", VESPERINE_BUILD_DIR, "--target", "uninstall"});
        ASSERT_TRUE(said) << step;
        EXPECT_EQ(said->find("CMake Warning"), std::string::npos) << *said;
      } else if (step == "uninstall again") {
        const std::optional<std::string> said =
            RunTool(CMAKE_EXE, {"--build", VESPERINE_BUILD_DIR, "--target", "uninstall"});
        ASSERT_TRUE(said) << step;
        std::vector<std::string> lines;
        std::istringstream text(*said);
        for (std::string line; std::getline(text, line);)
          if (!line.starts_with("[")) lines.push_back(line);  // ninja's own
        ASSERT_EQ(lines.size(), 1u) << *said;
        EXPECT_TRUE(lines[0].starts_with("-- Nothing to uninstall: ")) << *said;
      } else {
        fs::create_directories(step.starts_with("folder ") ? path : fs::path(path).parent_path().string());
        if (step.starts_with("file "))
          std::ofstream(path) << (path.ends_with(".xml") ? otherType : "someone else's\n");
        else if (step.starts_with("entry "))
          std::ofstream(path) << "[Desktop Entry]\nType=Application\nName=X\nExec=x %f\n"
                                 "MimeType=application/x-other-kind;\n";
      }
    }
    std::set<std::string> left;
    for (const fs::directory_entry& e : fs::recursive_directory_iterator(root)) {
      const std::string path = e.path().string().substr(root.size() + 1);
      left.insert(path);
      EXPECT_EQ(path.find("vesperine"), std::string::npos) << path;
      if (e.is_regular_file()) {
        EXPECT_EQ(e2e::ReadText(e.path().string()).find("vesperine"), std::string::npos) << path;
      }
      if (e.is_directory() && fs::is_empty(e.path())) {
        EXPECT_NE(std::count(layout.left.begin(), layout.left.end(), path), 0) << path << " is an empty folder";
      }
    }
    for (const std::string& path : layout.left) EXPECT_TRUE(left.count(path)) << path << " is gone";
    if (left.count("home/share/mime/globs2")) {
      EXPECT_NE(e2e::ReadText(root + "/home/share/mime/globs2").find("*.otherkind"), std::string::npos);
    }
  }
  fs::remove_all(root);
}

}  // namespace
