// The real launcher, with fake `xdg-open` and `lp` scripts first on PATH:
// each records its working folder and its arguments, one a line, so the
// tests see exactly what reached the started program. Nothing real starts.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/kernel/text/osText.h"
#include "platform/shell/osShell.h"
#include "tests/common/TempFolder.h"
#include "tests/common/WaitHelpers.h"

namespace fs = std::filesystem;

namespace {

std::u16string U(const std::string& s) { return os::Utf8ToUtf16(s); }

// A recording script: writes its working folder, whether descriptor 200 is
// open, then each argument on its own line into <record>.
std::string RecorderScript(const std::string& record) {
  return "#!/bin/sh\n"
         "{ pwd; if [ -e /proc/$$/fd/200 ]; then echo fd200; else echo no-fd200; fi;"
         " for a in \"$@\"; do printf '%s\\n' \"$a\"; done; } > \"" + record + ".tmp\"\n"
         "mv \"" + record + ".tmp\" \"" + record + "\"\n";
}

struct Record {
  std::string folder;
  bool sawFd200 = false;
  std::vector<std::string> args;
};

class Shell : public ::testing::Test {
 protected:
  void SetUp() override {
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
  std::this_thread::sleep_for(std::chrono::milliseconds(testwait::kQuietMs));
  EXPECT_FALSE(Ran("xdg-open"));
}

TEST_F(Shell, AProgramStartsDirectlyWithSplitParametersInTheFolder) {
  // Descriptor 200 is open without close-on-exec: the child must not get it.
  int fd = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::dup2(fd, 200), 200);
  ::close(fd);
  os::INT_PTR r = os::ShellExecute(nullptr, nullptr, u"TOOL", u"a \"b c\" \"$(id)\"", U(work).c_str(), 5);
  ::close(200);
  EXPECT_GT(r, 32);
  Record rec = Wait("tool");
  EXPECT_EQ(rec.args, (std::vector<std::string>{"a", "b c", "$(id)"}));
  EXPECT_EQ(fs::canonical(rec.folder), fs::canonical(work));
  EXPECT_FALSE(rec.sawFd200);
}

TEST_F(Shell, ADocumentOpensByItsAbsolutePath) {
  // Relative to the folder, matched ignoring letter case.
  EXPECT_GT(os::ShellExecute(nullptr, nullptr, u"readme.TXT", nullptr, U(work).c_str(), 5), 32);
  EXPECT_EQ(Wait("xdg-open").args, std::vector<std::string>{work + "/Readme.txt"});
  fs::remove(dir / "xdg-open.rec");
  // A folder is a document too; a relative name without folder is taken from
  // the working folder.
  std::string cwd = fs::current_path();
  fs::current_path(dir.Path());
  os::INT_PTR r = os::ShellExecute(nullptr, nullptr, u"work", nullptr, nullptr, 5);
  fs::current_path(cwd);
  EXPECT_GT(r, 32);
  EXPECT_EQ(Wait("xdg-open").args, std::vector<std::string>{work});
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
      {u"app.desktop", U(work), os::SE_ERR_ACCESSDENIED},
      {u"", u"", os::SE_ERR_FNF},
      // One argument past the system's limit (128 KiB).
      {u"https://example.invalid/?q=" + std::u16string(200000, u'a'), u"", os::SE_ERR_OOM},
  };
  for (const Case& c : cases)
    EXPECT_EQ(os::ShellExecute(nullptr, nullptr, c.file.c_str(), nullptr, c.folder.c_str(), 5), c.result)
        << os::Utf16ToUtf8(c.file);
  std::this_thread::sleep_for(std::chrono::milliseconds(testwait::kQuietMs));
  EXPECT_FALSE(Ran("xdg-open"));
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
  std::this_thread::sleep_for(std::chrono::milliseconds(testwait::kQuietMs));
  EXPECT_FALSE(Ran("xdg-open"));
  EXPECT_FALSE(Ran("tool"));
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
