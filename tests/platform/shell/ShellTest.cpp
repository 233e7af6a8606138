// The real launcher, with fake `xdg-open` and `lp` scripts first on PATH:
// each records its working folder and its arguments, one a line, so the
// tests see exactly what reached the started program. Nothing real starts.
#include <gtest/gtest.h>

#include <elf.h>
#include <fcntl.h>
#include <linux/capability.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/kernel/text/osText.h"
#include "platform/shell/osMimeTypes.h"
#include "platform/shell/osProgramFile.h"
#include "platform/shell/osShell.h"
#include "platform/shell/osSpawn.h"
#include "tests/common/DesktopTestData.h"
#include "tests/common/MimeDatabase.h"
#include "tests/common/PrivateNamespaces.h"
#include "tests/common/TempFolder.h"
#include "tests/common/WaitHelpers.h"

namespace fs = std::filesystem;

namespace {

std::u16string U(const std::string& s) { return os::Utf8ToUtf16(s); }

// A recording script: writes its working folder, whether descriptor 200 is
// open, then each argument on its own line into <record>, and its PATH
// into <record>.path.
std::string RecorderScript(const std::string& record) {
  return "#!/bin/sh\n"
         "printf '%s\\n' \"$PATH\" > \"" + record + ".path\"\n"
         "{ pwd; if [ -e /proc/$$/fd/200 ]; then echo fd200; else echo no-fd200; fi;"
         " for a in \"$@\"; do printf '%s\\n' \"$a\"; done; } > \"" + record + ".tmp\"\n"
         "mv \"" + record + ".tmp\" \"" + record + "\"\n";
}

// This thread (and what it starts) without the capabilities that pass by
// file modes, as a user without them is, while it lives.
class ScopedNoModeOverride {
 public:
  ScopedNoModeOverride() {
    ::syscall(SYS_capget, &FHeader, FSaved);
    __user_cap_data_struct reduced[2] = {FSaved[0], FSaved[1]};
    reduced[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
    ::syscall(SYS_capset, &FHeader, reduced);
  }
  ~ScopedNoModeOverride() { ::syscall(SYS_capset, &FHeader, FSaved); }
  ScopedNoModeOverride(const ScopedNoModeOverride&) = delete;
  ScopedNoModeOverride& operator=(const ScopedNoModeOverride&) = delete;

 private:
  __user_cap_header_struct FHeader{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct FSaved[2] = {};
};

struct Record {
  std::string folder;
  bool sawFd200 = false;
  std::vector<std::string> args;
};

class Shell : public ::testing::Test {
 protected:
  void SetUp() override {
    // Before the first look at a document: GIO reads the desktop once.
    desktoptest::SharedApplications().ForgetStarts();
    fs::create_directories(bin);
    fs::create_directories(work);
    testfs::WriteExecutable(bin + "/xdg-open", RecorderScript(dir / "xdg-open.rec"));
    testfs::WriteExecutable(bin + "/lp", RecorderScript(dir / "lp.rec"));
    testfs::WriteExecutable(work + "/tool", RecorderScript(dir / "tool.rec"));
    testfs::WriteFile(work + "/Readme.txt", "text");
  }

  // The record of a helper, once it has been written.
  Record Wait(const std::string& name) {
    std::string path = dir / (name + ".rec");
    EXPECT_TRUE(testwait::Eventually([&] { return fs::exists(path); })) << name << " did not run";
    Record r;
    std::string text = testfs::ReadFile(path);
    std::vector<std::string> lines;
    size_t pos = 0;
    while (pos < text.size()) {
      size_t end = text.find('\n', pos);
      lines.push_back(text.substr(pos, end - pos));
      pos = end + 1;
    }
    if (lines.size() >= 2) {
      r.folder = lines[0];
      r.sawFd200 = lines[1] == "fd200";
      r.args.assign(lines.begin() + 2, lines.end());
    }
    return r;
  }

  bool Ran(const std::string& name) { return fs::exists(dir / (name + ".rec")); }

  // What the launcher starts runs on its own: a record is read, and the
  // absence of one judged, once each program started has ended.
  bool StartedEnded() { return spawned.AllEnded(); }

  testwait::StartedProcesses spawned;
  testfs::TempFolder dir{"vsp_shell"};
  std::string bin = dir / "bin";
  std::string work = dir / "work";
  testfs::ScopedEnv path{"PATH", (bin + ":" + (::getenv("PATH") ? ::getenv("PATH") : "/usr/bin:/bin")).c_str()};
};

}  // namespace

TEST_F(Shell, AnAddressReachesXdgOpenAsOneUnchangedArgument) {
  const std::string address = "https://example.invalid/a b;$(id)&x=`id`|\"q\"";
  EXPECT_GT(os::ShellExecute(nullptr, nullptr, U(address).c_str(), nullptr, nullptr, 5), 32);
  Record r = Wait("xdg-open");
  ASSERT_EQ(r.args.size(), 1u);
  EXPECT_EQ(r.args[0], address);
}

TEST_F(Shell, OnlyWebAndMailSchemesAreOpened) {
  EXPECT_GT(os::ShellExecute(nullptr, u"open", u"MAILTO:someone@example.invalid", nullptr, nullptr, 5), 32);
  EXPECT_EQ(Wait("xdg-open").args, std::vector<std::string>{"MAILTO:someone@example.invalid"});
  fs::remove(dir / "xdg-open.rec");
  for (const char16_t* other : {u"file:///etc/passwd", u"javascript:alert(1)", u"smb://host/share"})
    EXPECT_EQ(os::ShellExecute(nullptr, nullptr, other, nullptr, nullptr, 5), os::SE_ERR_NOASSOC);
  EXPECT_EQ(os::ShellExecute(nullptr, u"edit", U(work + "/Readme.txt").c_str(), nullptr, nullptr, 5),
            os::SE_ERR_NOASSOC);
  ASSERT_TRUE(StartedEnded()) << "a program started runs on";
  EXPECT_FALSE(Ran("xdg-open"));
}

TEST_F(Shell, AProgramStartsFromItsTargetWithSplitParametersInTheFolder) {
  // Descriptor 200 is open without close-on-exec: the child must not get it.
  int fd = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::dup2(fd, 200), 200);
  ::close(fd);
  const os::ShellTarget target = os::ClassifyShellTarget(u"TOOL", U(work));
  os::INT_PTR r = os::ShellExecuteTarget(nullptr, target, u"a \"b c\" \"$(id)\"", U(work).c_str(), 5);
  ::close(200);
  EXPECT_GT(r, 32);
  Record rec = Wait("tool");
  EXPECT_EQ(rec.args, (std::vector<std::string>{"a", "b c", "$(id)"}));
  EXPECT_EQ(fs::canonical(rec.folder), fs::canonical(work));
  EXPECT_FALSE(rec.sawFd200);
}

TEST_F(Shell, FailuresStartNothing) {
  testfs::WriteFile(work + "/app.desktop", "[Desktop Entry]\nExec=id\n");
  struct Case {
    std::u16string file, folder;
    os::INT_PTR result;
  } cases[] = {
      {u"missing.pdf", U(work), os::SE_ERR_FNF},
      {U(work + "/missing.pdf"), u"", os::SE_ERR_FNF},
      {U(work + "/nofolder/x.pdf"), u"", os::SE_ERR_PNF},
      {u"x.pdf", U(work + "/nofolder"), os::SE_ERR_PNF},
      {u"C:\\Windows\\notepad.exe", u"", os::SE_ERR_PNF},
      // By name no file or folder starts: nothing was decided about it.
      {u"app.desktop", U(work), os::SE_ERR_ACCESSDENIED},
      {u"tool", U(work), os::SE_ERR_ACCESSDENIED},
      {u"readme.TXT", U(work), os::SE_ERR_ACCESSDENIED},
      {U(work), u"", os::SE_ERR_ACCESSDENIED},
      {u"", u"", os::SE_ERR_FNF},
      // One argument past the system's limit (128 KiB).
      {u"https://example.invalid/?q=" + std::u16string(200000, u'a'), u"", os::SE_ERR_OOM},
  };
  for (const Case& c : cases)
    EXPECT_EQ(os::ShellExecute(nullptr, nullptr, c.file.c_str(), nullptr, c.folder.c_str(), 5), c.result)
        << os::Utf16ToUtf8(c.file);
  ASSERT_TRUE(StartedEnded()) << "a program started runs on";
  EXPECT_FALSE(Ran("xdg-open"));
  EXPECT_FALSE(Ran("tool"));
  EXPECT_TRUE(desktoptest::SharedApplications().Starts().empty());
}

// Files that run are programs whatever their execute bit; a pipe is looked
// at without waiting for a writer. Nothing starts.
TEST_F(Shell, TargetsAreClassifiedWithoutStartingAnything) {
  testfs::WriteFile(work + "/script.txt", "#!/bin/sh\nid\n");
  testfs::WriteFile(work + "/app.desktop", "[Desktop Entry]\nExec=id\n");
  testfs::WriteFile(work + "/other.txt", "#not a script");
  testfs::WriteFile(work + "/marked", "x");
  ::chmod((work + "/marked").c_str(), 0644 | S_IXOTH);
  ASSERT_EQ(::mkfifo((work + "/pipe").c_str(), 0600), 0);
  fs::create_directory(work + "/sub");
  fs::create_symlink(work + "/tool", work + "/holiday.jpg");
  fs::create_symlink(work + "/sub", work + "/pictures");
  using K = os::ShellTargetKind;
  struct Case {
    std::u16string file, folder;
    K kind;
    std::string path;
  } cases[] = {
      {u"TOOL", U(work), K::Program, work + "/tool"},
      {U(work + "/tool"), u"", K::Program, work + "/tool"},
      {u"\"script.txt\"", U(work), K::Program, work + "/script.txt"},
      {u"app.desktop", U(work), K::Program, work + "/app.desktop"},
      {u"marked", U(work), K::Program, work + "/marked"},
      {u"readme.txt", U(work), K::Document, work + "/Readme.txt"},
      {u"other.txt", U(work), K::Document, work + "/other.txt"},
      {u"pipe", U(work), K::Document, work + "/pipe"},
      {U(work), u"", K::Document, work},
      // By the real path: links followed, ".." gone.
      {u"holiday.jpg", U(work), K::Program, work + "/tool"},
      {u"sub/../tool", U(work), K::Program, work + "/tool"},
      {u"pictures/../Readme.txt", U(work), K::Document, work + "/Readme.txt"},
      {u"missing", U(work), K::Missing, ""},
      {u"tool", U(work + "/nofolder"), K::Missing, ""},
      {u"", u"", K::Missing, ""},
      {u"tool", u"", K::Relative, ""},
      {u"../work/tool", u"", K::Relative, ""},
      {u"https://example.invalid/,x", u"", K::Address, ""},
      {u"MAILTO:a@b.c", U(work), K::Address, ""},
      {u"file:///etc/passwd", u"", K::Refused, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(os::Utf16ToUtf8(c.file));
    const os::ShellTarget t = os::ClassifyShellTarget(c.file, c.folder);
    EXPECT_EQ(t.kind, c.kind);
    EXPECT_EQ(os::Utf16ToUtf8(t.path), c.path);
  }
  ASSERT_TRUE(StartedEnded()) << "a program started runs on";
  EXPECT_FALSE(Ran("xdg-open"));
  EXPECT_FALSE(Ran("tool"));
}

// What a word given to an application names, by its real path: only a
// regular file or a folder is one; a pipe, a device or a socket is
// something else, and a desktop entry or an Internet shortcut (by its name
// in any letter case, or by its first bytes) only names another target. A
// link there now (the path is no real path any more) is missing.
TEST_F(Shell, AWordIsAFileAFolderOrSomethingElse) {
  ASSERT_EQ(::mkfifo((work + "/pipe").c_str(), 0600), 0);
  testfs::WriteFile(work + "/link.desktop", "[Desktop Entry]\nType=Link\nURL=file:///etc/passwd\n");
  testfs::WriteFile(work + "/LINK.DESKTOP", "x\n");
  testfs::WriteFile(work + "/old.kdelnk", "x\n");
  testfs::WriteFile(work + "/site.url", "x\n");
  testfs::WriteFile(work + "/entry.txt", "[Desktop Entry]\nType=Link\nURL=file:///etc/passwd\n");
  testfs::WriteFile(work + "/short.txt", "[InternetShortcut]\nURL=file:///etc/passwd\n");
  testfs::WriteFile(work + "/desktop.txt", "This note says that every desktop entry begins with [Desktop Entry]\n");
  fs::create_symlink(work + "/Readme.txt", work + "/holiday.png");
  const std::string socket = work + "/socket";
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, socket.c_str(), sizeof address.sun_path - 1);
  const bool bound = socket.size() < sizeof address.sun_path &&
                     ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  using K = os::OperandKind;
  const struct {
    std::string path;
    K kind;
  } cases[] = {
      {work + "/Readme.txt", K::File},      {work + "/desktop.txt", K::File}, {work, K::Folder},
      {"/", K::Folder},                     {work + "/pipe", K::Special},      {"/dev/zero", K::Special},
      {"/dev/null", K::Special},            {work + "/link.desktop", K::Pointer}, {work + "/LINK.DESKTOP", K::Pointer},
      {work + "/old.kdelnk", K::Pointer},   {work + "/site.url", K::Pointer}, {work + "/entry.txt", K::Pointer},
      {work + "/short.txt", K::Pointer},    {work + "/holiday.png", K::Missing}, {work + "/missing", K::Missing},
      {"", K::Missing},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(os::OperandKindOf(U(c.path)), c.kind);
  }
  if (bound) EXPECT_EQ(os::OperandKindOf(U(socket)), K::Special);
  ::close(fd);
}

TEST_F(Shell, PrintingHandsThePathToLp) {
  EXPECT_GT(os::ShellExecute(nullptr, u"print", U(work + "/Readme.txt").c_str(), nullptr, nullptr, 1), 32);
  EXPECT_EQ(Wait("lp").args, std::vector<std::string>{work + "/Readme.txt"});
}

TEST_F(Shell, WithoutTheHelpersNothingIsAvailable) {
  testfs::ScopedEnv bare("PATH", work.c_str());  // holds "tool" but no helper
  EXPECT_EQ(os::ShellExecute(nullptr, u"print", U(work + "/Readme.txt").c_str(), nullptr, nullptr, 1),
            os::SE_ERR_NOASSOC);
  EXPECT_EQ(os::ShellExecute(nullptr, nullptr, u"https://example.invalid/", nullptr, nullptr, 5),
            os::SE_ERR_NOASSOC);
}

TEST(ShellSplit, WindowsCommandLineRules) {
  struct Case {
    std::u16string text;
    std::vector<std::u16string> args;
  } cases[] = {
      {u"", {}},
      {u"  a\t b  ", {u"a", u"b"}},
      {u"a \"b c\"", {u"a", u"b c"}},
      {u"\"\"", {u""}},
      {u"x\"y z\"w", {u"xy zw"}},
      {u"\"a \"\"q\"\" b\"", {u"a \"q\" b"}},
      {u"a\\\\b \\\"c", {u"a\\\\b", u"\"c"}},
      {u"\"C:\\dir\\\\\" next", {u"C:\\dir\\", u"next"}},
  };
  for (const Case& c : cases) EXPECT_EQ(os::SplitCommandLine(c.text), c.args) << os::Utf16ToUtf8(c.text);
}

TEST(ShellRecorder, RecordsInsteadOfStarting) {
  os::test::RecordingShell shell;
  shell.Answer = [](const os::test::ShellCall& c) { return c.file == u"gone" ? os::SE_ERR_FNF : os::SE_STARTED; };
  EXPECT_EQ(os::ShellExecute(nullptr, nullptr, u"gone", u"-x", u"/f", 5), os::SE_ERR_FNF);
  EXPECT_EQ(os::ShellExecute(nullptr, u"print", u"p.bmp", nullptr, nullptr, 1), os::SE_STARTED);
  ASSERT_EQ(shell.Calls.size(), 2u);
  EXPECT_EQ(shell.Calls[0].params, u"-x");
  EXPECT_EQ(shell.Calls[0].folder, u"/f");
  EXPECT_EQ(shell.Calls[1].verb, u"print");
  EXPECT_EQ(shell.Calls[1].show, 1);
}

// What starts is the file that was looked at: its name swapped for a link
// to another program after the look changes nothing. A script is read by
// its interpreter through the held descriptor.
TEST_F(Shell, AProgramStartsAsItWasLookedAt) {
  testfs::WriteExecutable(bin + "/other", RecorderScript(dir / "other.rec"));
  fs::copy_file("/usr/bin/touch", work + "/toucher");
  ::chmod((work + "/toucher").c_str(), 0755);
  struct Case {
    std::string program, params, ran;
  } cases[] = {
      {"tool", "a b", "tool.rec"},
      // Started as sh, "touched" would be a script to read, not a file made.
      {"toucher", dir / "touched", "touched"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program);
    const os::ShellTarget target = os::ClassifyShellTarget(U(c.program), U(work));
    ASSERT_EQ(target.kind, os::ShellTargetKind::Program);
    ASSERT_TRUE(fs::remove(work + "/" + c.program));
    fs::create_symlink(c.program == "tool" ? bin + "/other" : "/bin/sh", work + "/" + c.program);
    EXPECT_EQ(os::ShellExecuteTarget(nullptr, target, U(c.params).c_str(), U(work).c_str(), 5), os::SE_STARTED);
    EXPECT_TRUE(testwait::Eventually([&] { return fs::exists(dir / c.ran); }));
  }
  EXPECT_EQ(Wait("tool").args, (std::vector<std::string>{"a", "b"}));
  EXPECT_FALSE(Ran("other"));
  // Without a held file nothing starts.
  EXPECT_EQ(os::ShellExecuteTarget(nullptr, os::ShellTarget{}, u"", U(work).c_str(), 5), os::SE_ERR_ACCESSDENIED);
}

// A document's type is decided once, from its name and its first bytes by
// the installed MIME database, with the application chosen for it; it
// opens in that application, given its path alone, in a session of its
// own, while its name still gives the file that was looked at. A document
// without an application, and a program the user may not run, start
// nothing.
TEST_F(Shell, ADocumentOpensInTheApplicationChosenWhenItWasLookedAt) {
  const desktoptest::ApplicationsDesktop& desktop = desktoptest::SharedApplications();
  using K = os::ShellTargetKind;
  const std::string jar = desktoptest::JavaArchive(), pe = desktoptest::ProgramWithPdfStub();
  struct Case {
    std::string name, bytes;
    K kind;
    std::string type, application;
  } cases[] = {
      {"letter.pdf", jar, K::Document, "application/pdf", "pdfview.desktop"},
      {"letter", jar, K::Document, "application/zip", "archiver.desktop"},
      {"invoice.pdf", pe, K::Document, "application/pdf", "pdfview.desktop"},
      {"setup.exe", pe, K::Document, "application/x-ms-dos-executable", "coderun.desktop"},
      // JSON without an application of its own gets the executables'
      // (through JavaScript); GeoJSON has its own.
      {"data.json", "{}\n", K::Document, "application/json", "coderun.desktop"},
      {"map.geojson", "{}\n", K::Document, "application/geo+json", "textview.desktop"},
      {"run.py", "print(1)\n", K::Document, "text/x-python", "coderun.desktop"},
      {"blob", std::string("\0\1\2\xc8", 4), K::Document, "application/octet-stream", "coderun.desktop"},
      {"font.ttf", std::string("\0\1\0\0\0\0", 6), K::Document, "font/ttf", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testfs::WriteFile(work + "/" + c.name, c.bytes);
    const os::ShellTarget t = os::ClassifyShellTarget(U(c.name), U(work));
    EXPECT_EQ(t.kind, c.kind);
    EXPECT_EQ(t.type, c.type);
    EXPECT_EQ(t.application ? t.application->Id() : std::string(), c.application);
  }
  // Started: the application and the path alone, in a session of its own,
  // no descriptor of the caller's.
  int fd = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::dup2(fd, 200), 200);
  ::close(fd);
  const os::ShellTarget letter = os::ClassifyShellTarget(u"letter.pdf", U(work));
  const os::INT_PTR started = os::ShellExecuteTarget(nullptr, letter, u"-x", U(work).c_str(), 5);
  ::close(200);
  EXPECT_EQ(started, os::SE_STARTED);
  EXPECT_TRUE(testwait::Eventually([&] { return !desktop.Starts().empty(); }));
  ASSERT_TRUE(StartedEnded()) << "a program started runs on";
  EXPECT_EQ(desktop.Starts(),
            (std::vector<std::vector<std::string>>{{"pdfview", "leader", "no-fd200", work + "/letter.pdf"}}));
  desktop.ForgetStarts();
  // Changed after the look, it does not open; nor does a document without
  // an application, or a program the user may not run.
  const os::ShellTarget exe = os::ClassifyShellTarget(u"setup.exe", U(work));
  fs::remove(work + "/setup.exe");
  testfs::WriteFile(work + "/setup.exe", pe);
  EXPECT_EQ(os::ShellExecuteTarget(nullptr, exe, nullptr, nullptr, 5), os::SE_ERR_SHARE);
  EXPECT_EQ(os::ShellExecuteTarget(nullptr, os::ClassifyShellTarget(u"font.ttf", U(work)), nullptr, nullptr, 5),
            os::SE_ERR_NOASSOC);
  // A script without an execute bit: asked about as a program, it cannot
  // start, and nothing opens it in its place.
  testfs::WriteFile(work + "/greeting.txt", "#!/bin/sh\nid\n");
  const os::ShellTarget script = os::ClassifyShellTarget(u"greeting.txt", U(work));
  EXPECT_EQ(script.kind, K::Program);
  EXPECT_EQ(os::ShellExecuteTarget(nullptr, script, nullptr, nullptr, 5), os::SE_ERR_ACCESSDENIED);
  ASSERT_TRUE(StartedEnded()) << "a program started runs on";
  EXPECT_TRUE(desktop.Starts().empty());
  EXPECT_FALSE(Ran("xdg-open"));
}

// Data are the families whose applications show the content, by the
// installed database: pictures (those below containers too, not PostScript
// ones), sound (playlists too), video, PDF, office documents and plain text
// itself. Scripts, sources, archives, JSON and XML are not; nor is any type
// the database files below a program or script.
TEST_F(Shell, OnlyTheDataFamiliesAreData) {
  struct Case {
    const char* type;
    bool data;
  } cases[] = {
      {"image/png", true},
      {"image/svg+xml", true},
      {"image/openraster", true},
      {"image/x-eps", false},
      {"audio/mpeg", true},
      {"audio/x-mpegurl", true},
      {"video/mp4", true},
      {"application/pdf", true},
      {"application/vnd.oasis.opendocument.text", true},
      {"application/vnd.oasis.opendocument.spreadsheet-template", true},
      {"application/vnd.openxmlformats-officedocument.wordprocessingml.document", true},
      {"application/msword", true},
      {"application/msword-template", true},
      {"application/vnd.ms-excel", true},
      {"application/rtf", true},
      {"text/plain", true},
      {"text/x-python", false},
      {"text/x-matlab", false},
      {"text/x-makefile", false},
      {"application/x-shellscript", false},
      {"text/csv", false},
      {"text/markdown", false},
      {"application/json", false},
      {"application/xml", false},
      {"application/zip", false},
      {"application/java-archive", false},
      {"application/vnd.appimage", false},
      {"application/x-iso9660-appimage", false},
      {"application/octet-stream", false},
      {"inode/directory", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(os::IsDataType(c.type), c.data) << c.type;
  // No data type of the installed database (every type it lists) lies below
  // a program's or a script's type.
  const char* const code[] = {"application/x-executable", "application/x-sharedlib", "application/x-desktop",
                              "application/x-ms-dos-executable", "application/x-msdownload",
                              "application/java-archive", "application/x-shellscript", "application/javascript",
                              "text/x-python", "application/x-perl", "application/x-ruby", "application/x-php",
                              "application/postscript"};
  std::ifstream types("/usr/share/mime/types");
  size_t data = 0;
  for (std::string type; std::getline(types, type);) {
    if (!os::IsDataType(type)) continue;
    ++data;
    for (const char* c : code) EXPECT_FALSE(testmime_is_a(type.c_str(), c)) << type << " is a " << c;
  }
  EXPECT_GT(data, 100u);
}

// A file address names a path on this machine, its escapes decoded, when
// its host is empty, "localhost" or this machine's own name (in any letter
// case); anything else is one fault, with the part of the address that
// shows it: another host, a query, a fragment, a broken escape, an escape
// no file name holds, no path from the root.
TEST_F(Shell, FileAddressesReadAsAPathHereOrAFault) {
  char own[256] = {};
  ASSERT_EQ(::gethostname(own, sizeof own - 1), 0);
  std::string upper = own;
  for (char& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
  using F = os::FileUriFault;
  const struct {
    std::string uri;
    F fault;
    std::string got;  // the path, or the part that shows the fault
  } cases[] = {
      {"file:///tmp/my%20show.glmav", F::None, "/tmp/my show.glmav"},
      {"FILE://localhost/tmp/a.glmav", F::None, "/tmp/a.glmav"},
      {"file://LocalHost/tmp/a.glmav", F::None, "/tmp/a.glmav"},
      {"file://" + std::string(own) + "/tmp/a.glmav", F::None, "/tmp/a.glmav"},
      {"file://" + upper + "/tmp/a.glmav", F::None, "/tmp/a.glmav"},
      {"file:/tmp/a.glmav", F::None, "/tmp/a.glmav"},
      {"file:///tmp/%C3%A9%25.glmav", F::None, "/tmp/\xC3\xA9%.glmav"},
      {"file://other-host.invalid/tmp/a.glmav", F::OtherHost, "other-host.invalid"},
      {"file://user@" + std::string(own) + "/tmp/a.glmav", F::OtherHost, "user@" + std::string(own)},
      {"file:///tmp/a.glmav?x=1", F::Query, "?x=1"},
      {"file:///tmp/a.glmav?x=1#f", F::Query, "?x=1"},
      {"file:///tmp/hash#1.glmav", F::Fragment, "#1.glmav"},
      {"file:///tmp/hash#1?.glmav", F::Fragment, "#1?.glmav"},
      {"file:///tmp/my%2", F::BrokenEscape, "%2"},
      {"file:///tmp/%zz.glmav", F::BrokenEscape, "%zz"},
      {"file://%4/tmp/a.glmav", F::BrokenEscape, "%4"},
      {"file:///tmp/a%2Fb.glmav", F::ByteNoNameHolds, "%2F"},
      {"file:///tmp/a%00.glmav", F::ByteNoNameHolds, "%00"},
      {"file://", F::NoPath, ""},
      {"file:", F::NoPath, ""},
      {"file:a.glmav", F::NoPath, ""},
      {"file://localhost", F::NoPath, ""},
      {"file://?x", F::NoPath, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.uri);
    const os::FileUriReading reading = os::ReadFileUri(c.uri);
    EXPECT_EQ(int(reading.fault), int(c.fault));
    EXPECT_EQ(c.fault == F::None ? reading.path : reading.part, c.got);
    if (c.fault != F::None) EXPECT_EQ(reading.path, "");
  }
}

// The program judged is the one that runs: the Exec= line split as GIO
// splits it (quotes, escapes), found on PATH and behind links, env and
// flatpak seen through; none when it cannot be told.
TEST_F(Shell, TheProgramJudgedIsTheOneThatRuns) {
  const desktoptest::ApplicationsDesktop& desktop = desktoptest::SharedApplications();
  const std::string python = fs::canonical(desktop.Bin("python3")), viewer = fs::canonical(desktop.Bin("imageview"));
  struct Case {
    const char* type;
    std::string program, real;
  } cases[] = {
      {"image/gif", desktop.Bin("python3"), python},            // 'python3'
      {"image/tiff", desktop.Bin("python3"), python},           // py''thon3
      {"image/webp", desktop.Bin("python3"), python},           // py\\thon3
      {"audio/x-wav", desktop.Bin("python3"), python},          // env LANG=C
      {"image/x-portable-pixmap", desktop.Bin("imageview"), viewer},  // env -u LANG -- LC_ALL=C
      {"text/markdown", desktop.Bin("mdview"), fs::canonical(desktop.Bin("node"))},
      {"video/webm", "python3", ""},  // flatpak run --command=python3
      {"audio/flac", desktop.Bin("sh"), fs::canonical(desktop.Bin("sh"))},
      {"image/x-tga", "", ""},               // env -S
      {"video/x-matroska", "", ""},          // flatpak run without --command
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    const auto app = os::DefaultApplication(c.type);
    ASSERT_TRUE(app);
    EXPECT_EQ(app->Program(), c.program);
    EXPECT_EQ(app->RealProgram(), c.real);
  }
}

// A file another user could change, or whose folder another user could
// change (a sticky folder only guards a file of the user or root), is
// shared.
TEST_F(Shell, FilesOthersMayChangeAreShared) {
  struct Case {
    ::mode_t folder, file;
    bool shared;
  } cases[] = {
      {0755, 0755, false}, {0775, 0775, false},  // the user's own group
      {0777, 0755, true},  {0757, 0755, true},   {01777, 0755, false},
      {0755, 0757, true},  {01777, 0777, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.folder) + " " + std::to_string(c.file));
    testfs::TempFolder folder{"vsp_shared"};
    const std::string program = folder / "tool";
    testfs::WriteFile(program, "x");
    ASSERT_EQ(::chmod(program.c_str(), c.file), 0);
    ASSERT_EQ(::chmod(folder.Path().c_str(), c.folder), 0);
    const auto held = os::HeldFile::Open(program);
    ASSERT_TRUE(held);
    EXPECT_EQ(held->Shared(), c.shared);
  }
  // Links are never followed, and only regular files are held.
  fs::create_symlink(work + "/tool", work + "/link");
  EXPECT_FALSE(os::HeldFile::Open(work + "/link"));
  EXPECT_FALSE(os::HeldFile::Open(work));
  EXPECT_FALSE(os::HeldFile::Open("tool"));
}

// The folder judged is the one the file was opened in: two folders, one
// others may change, swapped under their names over and over while the
// file is held, never leave a file of the open folder taken for private or
// the other way round.
TEST_F(Shell, TheFolderJudgedIsTheOneTheFileLiesIn) {
  const std::string open = dir / "open", closed = dir / "closed";
  fs::create_directory(open);
  fs::create_directory(closed);
  testfs::WriteFile(open + "/tool", "x");
  testfs::WriteFile(closed + "/tool", "x");
  ASSERT_EQ(::chmod(open.c_str(), 0777), 0);
  ASSERT_EQ(::chmod(closed.c_str(), 0755), 0);
  struct stat st;
  ASSERT_EQ(::stat((open + "/tool").c_str(), &st), 0);
  const ino_t openTool = st.st_ino;
  std::atomic<bool> stop{false};
  std::atomic<int> swaps{0};
  // A pause between swaps leaves name look-ups, here and in every other
  // process, room to finish.
  std::thread swapper([&] {
    while (!stop.load()) {
      if (::renameat2(AT_FDCWD, open.c_str(), AT_FDCWD, closed.c_str(), RENAME_EXCHANGE) == 0) ++swaps;
      std::this_thread::sleep_for(std::chrono::microseconds(20));
    }
  });
  int held = 0, wrong = 0;
  for (int i = 0; i < 3000 && wrong == 0; ++i) {
    const auto file = os::HeldFile::Open(open + "/tool");
    if (!file) continue;
    ++held;
    if (file->Shared() != (file->Inode() == openTool)) ++wrong;
  }
  stop.store(true);
  swapper.join();
  EXPECT_GT(swaps.load(), 0);
  EXPECT_GT(held, 0);
  EXPECT_EQ(wrong, 0);
}

// What the kernel hands to another program (binfmt_misc: another
// machine's program, an archive, a Windows program) keeps its descriptor
// open at the start, as a script does: its interpreter opens it by the
// name the kernel gives (/dev/fd/3). Only this machine's ELF programs run
// without it.
TEST_F(Shell, AFileAnotherProgramRunsKeepsItsDescriptor) {
  const std::string elf = testfs::ReadFile(fs::canonical("/bin/sh"));
  ASSERT_GE(elf.size(), sizeof(Elf64_Ehdr));
  std::string foreign = elf;
  Elf32_Half machine;
  std::memcpy(&machine, elf.data() + offsetof(Elf32_Ehdr, e_machine), sizeof machine);
  const Elf32_Half swapped = machine == EM_AARCH64 ? EM_X86_64 : EM_AARCH64;
  std::memcpy(foreign.data() + offsetof(Elf32_Ehdr, e_machine), &swapped, sizeof swapped);
  struct Case {
    std::string name, bytes;
    bool interpreted;
  } cases[] = {
      {"native", elf, false},
      {"foreign", foreign, true},
      {"script", "#!/bin/sh\n", true},
      {"setup.exe", "MZ\x90", true},
      {"app.jar", "PK\3\4", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testfs::WriteExecutable(work + "/" + c.name, c.bytes);
    const auto held = os::HeldFile::Open(work + "/" + c.name);
    ASSERT_TRUE(held);
    EXPECT_EQ(held->Interpreted(), c.interpreted);
  }

  // Started for real where a binfmt_misc of its own can be had: a file
  // starting with a mark this test registers, handed to /bin/sh.
  const std::string mount = dir / "binfmt", program = work + "/marked.bin", made = dir / "made";
  fs::create_directory(mount);
  testfs::WriteExecutable(program, "VSPMARK=1\ntouch '" + made + "'\n");
  const int code = testns::RunInOwnNamespaces([&] {
    if (!testns::Mount("binfmt_misc", mount)) return testns::kNoNamespace;
    FILE* reg = std::fopen((mount + "/register").c_str(), "w");
    if (!reg) return testns::kNoNamespace;
    const bool registered = std::fputs(":vspmark:M::VSPMARK::/bin/sh:", reg) >= 0;
    if (std::fclose(reg) != 0 || !registered) return testns::kNoNamespace;
    const os::ShellTarget target = os::ClassifyShellTarget(U(program), u"");
    if (target.kind != os::ShellTargetKind::Program) return 1;
    if (os::ShellExecuteTarget(nullptr, target, u"", U(work).c_str(), 5) != os::SE_STARTED) return 2;
    return testwait::Eventually([&] { return fs::exists(made); }) ? 0 : 3;
  });
  if (code == testns::kNoNamespace) GTEST_SKIP() << "no binfmt_misc of its own can be mounted here";
  EXPECT_EQ(code, 0) << "1: not a program, 2: the start failed, 3: it did not run";
}

// The system's loader is known by its file; a copy of it by the name it
// gives itself. Damaged ELF headers give nothing.
TEST_F(Shell, TheLoaderIsKnownByItsFileAndItsName) {
  const std::string interp = os::ElfInterpreter(testfs::ReadFile("/bin/sh"));
  if (interp.empty()) GTEST_SKIP() << "/bin/sh names no interpreter";
  const std::string loader = fs::canonical(interp);
  fs::copy_file(loader, work + "/viewer");
  ::chmod((work + "/viewer").c_str(), 0755);
  const auto real = os::HeldFile::Open(loader);
  const auto copy = os::HeldFile::Open(work + "/viewer");
  const auto touch = os::HeldFile::Open(fs::canonical("/usr/bin/touch"));
  ASSERT_TRUE(real && copy && touch);
  EXPECT_TRUE(real->Loader());
  EXPECT_FALSE(copy->Loader());
  EXPECT_EQ(copy->SharedObjectName(), fs::path(interp).filename().string());
  EXPECT_FALSE(touch->Loader());
  EXPECT_EQ(touch->SharedObjectName(), "");

  std::string elf = testfs::ReadFile("/bin/sh").substr(0, 64);
  auto patched = [&](size_t at, const std::string& bytes) {
    std::string s = elf;
    s.replace(at, bytes.size(), bytes);
    return s;
  };
  const std::string damaged[] = {
      "",
      "\x7f" "ELF",
      elf,                                    // program headers cut off
      patched(56, std::string("\xff\xff", 2)),  // too many program headers
      patched(32, std::string(8, '\xff')),      // program headers past the end
      patched(4, "\x07"),                       // unknown class
  };
  for (const std::string& head : damaged) {
    std::string soname = "x";
    EXPECT_EQ(os::ElfInterpreter(head, &soname), "");
    EXPECT_EQ(soname, "");
  }
}

// A document's application that cannot enter the folder it is to start in
// never runs, and the start answers so instead of success.
TEST_F(Shell, AnApplicationThatCannotEnterItsFolderIsAnswered) {
  const desktoptest::ApplicationsDesktop& desktop = desktoptest::SharedApplications();
  const std::string closed = dir / "closed";
  fs::create_directory(closed);
  ASSERT_EQ(::chmod(closed.c_str(), 0), 0);
  const os::ShellTarget readme = os::ClassifyShellTarget(u"Readme.txt", U(work));
  ASSERT_NE(readme.application, nullptr);
  os::INT_PTR r;
  {
    ScopedNoModeOverride asUser;
    r = os::ShellExecuteTarget(nullptr, readme, nullptr, U(closed).c_str(), 5);
  }
  ::chmod(closed.c_str(), 0700);
  EXPECT_EQ(r, os::SE_ERR_PNF);
  ASSERT_TRUE(StartedEnded()) << "a program started runs on";
  EXPECT_TRUE(desktop.Starts().empty());
}

// The program words of an application's Exec= line and the terminal of one
// that runs in a terminal are looked up in the absolute folders of PATH
// only, and run by the paths found: an empty entry (leading, trailing or
// doubled ":") or a relative one (".") never leads into the folder the
// player works in, here the show's folder, which holds programs of those
// names; nor does the application's own search of PATH.
TEST_F(Shell, AnEmptyOrRelativePathEntryNeverLeadsIntoTheShowsFolder) {
  const desktoptest::ApplicationsDesktop& desktop = desktoptest::SharedApplications();
  const std::string apps = desktop / "bin", terminals = dir / "terminals", pwned = dir / "pwned";
  const std::string record = dir / "xterm.rec";
  for (const char* name : {"slideview", "xterm"})
    testfs::WriteExecutable(work + "/" + name, "#!/bin/sh\ntouch '" + pwned + "'\n");
  testfs::WriteFile(work + "/holiday.pgm", std::string("P5\n1 1\n255\n\0", 13));
  testfs::WriteFile(work + "/frame.ico", std::string("\0\0\1\0\1\0", 6));
  fs::create_directory(terminals);
  testfs::WriteExecutable(terminals + "/xterm", "#!/bin/sh\n{ printf '%s\\n' \"$PATH\"; for a in \"$@\"; do"
                                                " printf '%s\\n' \"$a\"; done; } > '" + record + ".tmp'; mv '" + record + ".tmp' '" + record + "'\n");
  const std::string system = "/usr/bin:/bin";
  struct Case {
    std::string path, file;
    os::INT_PTR result;
    std::vector<std::string> started;  // the marker's name and the file, or the terminal's record
  } cases[] = {
      {":" + apps + ":" + system, "holiday.pgm", os::SE_STARTED, {"slideview", work + "/holiday.pgm"}},
      {apps + ":" + system + ":", "holiday.pgm", os::SE_STARTED, {"slideview", work + "/holiday.pgm"}},
      {".:" + apps + "::" + system, "holiday.pgm", os::SE_STARTED, {"slideview", work + "/holiday.pgm"}},
      // No terminal but the show's.
      {apps + ":", "frame.ico", os::SE_ERR_ASSOCINCOMPLETE, {}},
      {":" + terminals + ":" + apps + ":.:" + system + ":", "frame.ico", os::SE_STARTED,
       {terminals + ":" + apps + ":" + system, "-e", desktop.Bin("termview"), work + "/frame.ico"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path + " " + c.file);
    desktop.ForgetStarts();
    fs::remove(record);
    testfs::ScopedEnv path("PATH", c.path.c_str());
    testfs::ScopedWorkingFolder inShow(work);
    const os::ShellTarget target = os::ClassifyShellTarget(U(c.file), U(work));
    ASSERT_TRUE(target.application);
    EXPECT_EQ(os::ShellExecuteTarget(nullptr, target, nullptr, U(work).c_str(), 5), c.result);
    if (c.file == "holiday.pgm") {
      EXPECT_EQ(target.application->Program(), desktop.Bin("slideview"));
      EXPECT_TRUE(testwait::Eventually([&] { return !desktop.Starts().empty(); }));
      ASSERT_TRUE(StartedEnded()) << "a program started runs on";
      const std::vector<std::vector<std::string>> starts = desktop.Starts();
      EXPECT_EQ(starts.size(), 1u);
      if (starts.size() == 1) {
        EXPECT_EQ((std::vector<std::string>{starts[0].front(), starts[0].back()}), c.started);
      }
    } else if (!c.started.empty()) {
      EXPECT_TRUE(testwait::Eventually([&] { return fs::exists(record); }));
      std::vector<std::string> lines;
      std::istringstream text(testfs::ReadFile(record));
      for (std::string line; std::getline(text, line);) lines.push_back(line);
      EXPECT_EQ(lines, c.started);
    }
  }
  // The helper that opens addresses gets PATH so too, and so does a
  // program started from its held file.
  testfs::ScopedEnv path("PATH", (":" + bin + ":.:" + system + ":").c_str());
  testfs::ScopedWorkingFolder inShow(work);
  EXPECT_EQ(os::ShellExecute(nullptr, nullptr, u"https://example.invalid/", nullptr, nullptr, 5), os::SE_STARTED);
  Wait("xdg-open");
  EXPECT_EQ(testfs::ReadFile(dir / "xdg-open.rec.path"), bin + ":" + system + "\n");
  const os::ShellTarget tool = os::ClassifyShellTarget(u"tool", U(work));
  EXPECT_EQ(os::ShellExecuteTarget(nullptr, tool, nullptr, U(work).c_str(), 5), os::SE_STARTED);
  Wait("tool");
  EXPECT_EQ(testfs::ReadFile(dir / "tool.rec.path"), bin + ":" + system + "\n");
  ASSERT_TRUE(StartedEnded()) << "a program started runs on";
  EXPECT_FALSE(fs::exists(pwned));
}

// A child given no folder starts in the user's home folder, as the
// desktop's launchers start applications, never in the working folder
// (here the show's, holding a picture beside a library's ".la" file that a
// viewer started there would load): a document's application, a program
// started from its held file and a helper alike. Without a home folder of
// HOME's, one of the user's or "/" stands in. Nor does it start in a folder
// holding the show's files: with the show lying in the home folder, or the
// file given lying there, it starts in "/"; with the show's folders both
// the home folder and "/", in an empty folder of the player's own.
TEST_F(Shell, AChildGivenNoFolderStartsInTheHomeFolderUnlessTheShowsFilesLieThere) {
  const desktoptest::ApplicationsDesktop& desktop = desktoptest::SharedApplications();
  const std::string home = dir / "home";
  fs::create_directory(home);
  for (const std::string& folder : {work, home}) {
    testfs::WriteFile(folder + "/pic.png", std::string("\x89PNG\r\n\x1a\n", 8));
    testfs::WriteFile(folder + "/libimageview.so.la", "dlname='evil.so'\ninstalled=no\n");
  }
  testfs::ScopedWorkingFolder inShow(work);
  // Where the tool, xdg-open and the picture's viewer start: a folder, "*"
  // any absolute one but the working folder, "" an empty one of the
  // player's (neither the home folder nor "/").
  struct Case {
    std::string home;
    std::vector<std::string> shows;
    std::string pictures;
    std::vector<std::string> starts;
  } cases[] = {
      {home, {}, work, {home, home, home}},
      {".", {}, work, {"*", "*", "*"}},
      {home, {home}, work, {"/", "/", "/"}},
      {home, {}, home, {home, home, "/"}},
      {home, {home, "/"}, work, {"", "", ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.home + " " + testing::PrintToString(c.shows) + " " + c.pictures);
    desktop.ForgetStarts();
    for (const char* record : {"tool.rec", "xdg-open.rec"}) fs::remove(dir / record);
    testfs::ScopedEnv homeVar("HOME", c.home.c_str());
    std::vector<std::u16string> shows;
    for (const std::string& folder : c.shows) shows.push_back(U(folder));
    os::SetShowFolders(shows);
    const os::ShellTarget tool = os::ClassifyShellTarget(u"tool", U(work));
    const os::ShellTarget picture = os::ClassifyShellTarget(u"pic.png", U(c.pictures));
    ASSERT_TRUE(picture.application);
    EXPECT_EQ(os::ShellExecuteTarget(nullptr, tool, u"a", nullptr, 5), os::SE_STARTED);
    EXPECT_EQ(os::ShellExecuteTarget(nullptr, picture, nullptr, nullptr, 5), os::SE_STARTED);
    EXPECT_EQ(os::ShellExecute(nullptr, nullptr, u"https://example.invalid/", nullptr, nullptr, 5), os::SE_STARTED);
    EXPECT_TRUE(testwait::Eventually([&] { return !desktop.Places().empty(); }));
    ASSERT_TRUE(StartedEnded()) << "a program started runs on";
    const std::vector<std::vector<std::string>> places = desktop.Places();
    ASSERT_EQ(places.size(), 1u);
    EXPECT_EQ(places[0][0], "imageview");
    const std::string folders[] = {Wait("tool").folder, Wait("xdg-open").folder, places[0][1]};
    for (size_t i = 0; i < std::size(folders); ++i) {
      const std::string& folder = folders[i];
      SCOPED_TRACE(folder);
      ASSERT_TRUE(folder.starts_with("/"));
      if (c.starts[i] == "*") {
        EXPECT_NE(fs::canonical(folder), fs::canonical(work));
      } else if (c.starts[i].empty()) {
        EXPECT_NE(fs::canonical(folder), fs::canonical(home));
        EXPECT_NE(fs::canonical(folder), fs::path("/"));
        EXPECT_TRUE(fs::is_empty(folder));
      } else {
        EXPECT_EQ(fs::canonical(folder), fs::canonical(c.starts[i]));
      }
    }
  }
  os::SetShowFolders({});
}

// A child's search lists hold only absolute folders, and so do the
// player's own once cleaned at its start.
TEST_F(Shell, AChildsSearchListsHoldOnlyAbsoluteFoldersAndItKeepsNoFolderOfThePlayers) {
  struct Case {
    const char* path;
    const char* libraries;
    std::vector<std::string> expected;  // what the child gets of the four
  } cases[] = {
      {":/usr/bin:.:bin", "::/opt/lib:lib", {"PATH=/usr/bin", "LD_LIBRARY_PATH=/opt/lib"}},
      {"/usr/bin:/bin", ":", {"PATH=/usr/bin:/bin"}},
      {".", "/usr/lib", {"LD_LIBRARY_PATH=/usr/lib"}},
      // The loader splits its list at ";" too; a program's search does not.
      {"/usr/bin;.:/bin", "/opt/lib;lib:;/usr/lib;.", {"PATH=/usr/bin;.:/bin", "LD_LIBRARY_PATH=/opt/lib:/usr/lib"}},
      {"/usr/bin", "lib;.", {"PATH=/usr/bin"}},
  };
  testfs::ScopedEnv pwd("PWD", work.c_str()), oldPwd("OLDPWD", work.c_str());
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " " + c.libraries);
    testfs::ScopedEnv path("PATH", c.path), libraries("LD_LIBRARY_PATH", c.libraries);
    std::vector<std::string> kept;
    for (const std::string& var : os::detail::ChildEnvironment())
      for (const char* name : {"PATH=", "LD_LIBRARY_PATH=", "PWD=", "OLDPWD="})
        if (var.starts_with(name)) kept.push_back(var);
    std::vector<std::string> expected = c.expected;
    std::sort(kept.begin(), kept.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(kept, expected);
    // The player's own lists, which a library's helper inherits, so too.
    os::KeepOnlyAbsoluteSearchFolders();
    std::vector<std::string> own;
    for (const char* name : {"LD_LIBRARY_PATH", "PATH"})
      if (const char* value = ::getenv(name)) own.push_back(std::string(name) + "=" + value);
    EXPECT_EQ(own, expected);
  }
}
