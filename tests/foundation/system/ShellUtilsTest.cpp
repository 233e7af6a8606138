// The command runner over the platform's recording shell: nothing starts.
// The parent window is a window of the message core; message boxes are
// recorded by the core's replaceable handler. Where a test needs programs
// and documents that exist, it makes them in a temporary folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "foundation/system/winShellUtils.h"
#include "platform/kernel/text/osText.h"
#include "platform/shell/osShell.h"
#include "platform/window/osWindow.h"
#include "tests/common/TempFolder.h"

namespace {

struct Box {
  os::HWND wnd;
  std::u16string text, caption;
  os::UINT type;
};
std::vector<Box> gBoxes;
std::vector<os::UINT> gParentMessages;
os::WPARAM gNcActivateWParam = 99;
size_t gShellCallsAtNcActivate = 99;
os::test::RecordingShell* gShell = nullptr;

int RecordBox(os::HWND wnd, const std::u16string& text, const std::u16string& caption, os::UINT type) {
  gBoxes.push_back({wnd, text, caption, type});
  return os::IDOK;
}

os::LRESULT ParentProc(os::HWND wnd, os::UINT msg, os::WPARAM wp, os::LPARAM lp) {
  gParentMessages.push_back(msg);
  if (msg == os::WM_NCACTIVATE) {
    gNcActivateWParam = wp;
    gShellCallsAtNcActivate = gShell ? gShell->Calls.size() : 0;
  }
  return os::DefWindowProc(wnd, msg, wp, lp);
}

// A form whose controller has a window (or none).
class TFakeForm : public IFormControllerWindow {
 public:
  explicit TFakeForm(os::HWND wnd) : FWnd(wnd) {}
  os::HWND ControllerWindow() override { return FWnd; }

 private:
  os::HWND FWnd;
};

class CommandRunner : public ::testing::Test {
 protected:
  void SetUp() override {
    gBoxes.clear();
    gParentMessages.clear();
    gShell = &shell;
    os::SetMessageBoxHandler(&RecordBox);
  }
  void TearDown() override {
    os::SetMessageBoxHandler(nullptr);
    gShell = nullptr;
    if (parent) os::DestroyWindow(parent);
    if (registered) os::UnregisterClass(u"CommandRunnerParent", nullptr);
  }

  os::HWND MakeParent(os::DWORD exStyle) {
    os::WNDCLASS wc{};
    wc.lpfnWndProc = &ParentProc;
    wc.lpszClassName = u"CommandRunnerParent";
    registered = os::RegisterClass(&wc) != 0;
    parent = os::CreateWindowEx(exStyle, u"CommandRunnerParent", u"player", 0, 0, 0, 10, 10, nullptr, nullptr,
                                nullptr, nullptr);
    return parent;
  }
  bool IsTopmost() { return (os::GetWindowLongPtr(parent, os::GWL_EXSTYLE) & os::WS_EX_TOPMOST) != 0; }

  // (file, params, folder) of each recorded call.
  std::vector<std::vector<std::u16string>> Calls() {
    std::vector<std::vector<std::u16string>> r;
    for (const os::test::ShellCall& c : shell.Calls) r.push_back({c.file, c.params, c.folder});
    return r;
  }

  os::test::RecordingShell shell;
  os::HWND parent = nullptr;
  bool registered = false;
};

using Calls3 = std::vector<std::vector<std::u16string>>;

}  // namespace

TEST(CommandWords, WordsAndRefusals) {
  struct Case {
    std::u16string command, word;
    bool allowed;
  } cases[] = {
      {u"notepad.exe readme.txt", u"notepad", true},
      {u"C:\\Windows\\System32\\CMD.EXE /c dir", u"cmd", false},
      {u"\"C:\\Program Files\\Tool\\format.com\"", u"format", false},
      {u"\"C:\\Program Files\\Tool\\viewer.exe\" a.txt", u"viewer", true},
      {u"echo x > y", u">", false},
      {u"@start x", u"start", false},
      {u"st|art", u"start", false},
      {u"  \tREGEDIT", u"regedit", false},
      {u"/bin/bash -c x", u"bash", false},
      {u"python3.11 x.py", u"python3.11", false},
      {u"RM -rf x", u"rm", false},
      {u"/sbin/mkfs.ext4 /dev/sda1", u"mkfs.ext4", false},
      {u"sudo reboot", u"sudo", false},
      {u"https://example.invalid/page.html", u"page.html", true},
      {u"mailto:someone@example.invalid", u"mailto:someoneexample.invalid", true},
      {u"", u"", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CommandWord(c.command), c.word) << os::Utf16ToUtf8(c.command);
    EXPECT_EQ(IsAllowedCommand(c.command), c.allowed) << os::Utf16ToUtf8(c.command);
  }
}

TEST(CommandWords, TheTableHoldsTheOriginalWordsAndTheLinuxOnes) {
  std::span<const char16_t* const> words = DeniedCommandWords();
  ASSERT_GE(words.size(), 37u);
  EXPECT_EQ(std::u16string(words[0]), u">");
  EXPECT_EQ(std::u16string(words[36]), u"tftp");
  for (const char16_t* linux : {u"sh", u"bash", u"dash", u"zsh", u"python3", u"perl", u"rm", u"dd", u"mkfs",
                                u"shutdown", u"reboot", u"chmod", u"chown", u"sudo", u"su", u"pkexec"})
    EXPECT_FALSE(IsAllowedCommand(linux)) << os::Utf16ToUtf8(linux);
}

TEST_F(CommandRunner, StartersOfOtherProgramsAreRefused) {
  for (const char* starter : {"env", "timeout", "setsid", "nohup", "nice", "ionice", "stdbuf", "xargs", "find",
                              "busybox", "awk", "sudo", "su", "pkexec", "doas"}) {
    const std::u16string word = os::Utf8ToUtf16(starter);
    for (const std::u16string& line : {word + u" -x", u"/usr/bin/" + word + u" 5 /bin/sh -c touch${IFS}x",
                                       u"\"/usr/bin/" + word + u"\" x", u"notes.txt, /bin/" + word + u" x"}) {
      SCOPED_TRACE(os::Utf16ToUtf8(line));
      gBoxes.clear();
      ExecuteCommandFrom(nullptr, line, u"/base", [](const TStartQuestion&) { return true; });
      EXPECT_TRUE(shell.Calls.empty());
      ASSERT_EQ(gBoxes.size(), 1u);
      EXPECT_EQ(gBoxes[0].text, kProhibitedCommandText);
    }
  }
  EXPECT_FALSE(IsAllowedCommand(u"/usr/bin/find /tmp -maxdepth 0 -exec /bin/sh -c x ;"));
}

// The whole text, blanks around it dropped, as one call with no parameters
// and no folder; anything but an http, https or mailto address is refused.
TEST_F(CommandRunner, AnAddressOpensWholeOrNotAtAll) {
  const std::u16string longAddress = u"https://example.invalid/?q=" + std::u16string(100000, u'a') + u",/bin/id";
  struct Case {
    std::u16string text, opened;  // opened empty: refused
  } cases[] = {
      {u"http://www.example.org,/usr/bin/touch /tmp/x", u"http://www.example.org,/usr/bin/touch /tmp/x"},
      {u"https://example.org/map?ll=1.5,2.5&z=3", u"https://example.org/map?ll=1.5,2.5&z=3"},
      {u"mailto:a@b.c,/usr/bin/touch x", u"mailto:a@b.c,/usr/bin/touch x"},
      {u"  HTTPS://example.org/a b  ", u"HTTPS://example.org/a b"},
      {u"http://example.org/find", u"http://example.org/find"},  // a denied word is no command here
      {u"http://x/?a>b;$(id)|`id`", u"http://x/?a>b;$(id)|`id`"},
      {longAddress, longAddress},
      {u"file:///etc/passwd", u""},
      {u"javascript:alert(1)", u""},
      {u"www.example.org", u""},
      {u"/usr/bin/touch /tmp/x", u""},
      {u"", u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(os::Utf16ToUtf8(c.text.substr(0, 60)));
    shell.Calls.clear();
    gBoxes.clear();
    OpenAddressFrom(nullptr, c.text);
    if (c.opened.empty()) {
      EXPECT_TRUE(shell.Calls.empty());
      ASSERT_EQ(gBoxes.size(), 1u);
      EXPECT_EQ(gBoxes[0].text, kProhibitedCommandText);
    } else {
      EXPECT_EQ(Calls(), (Calls3{{c.opened, u"", u""}}));
      EXPECT_TRUE(gBoxes.empty());
    }
  }
}

// An address the shell could not hand on (no opener, an argument past the
// system's limit) gets a box that says why.
TEST_F(CommandRunner, AnAddressThatCannotBeHandedOnSaysWhy) {
  struct Case {
    os::INT_PTR result;
    std::u16string reason;
  } cases[] = {
      {os::SE_ERR_NOASSOC, u"xdg-open"},
      {os::SE_ERR_OOM, u"too long"},
      {os::SE_ERR_ACCESSDENIED, u"could not be handed on"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.result);
    shell.Answer = [&](const os::test::ShellCall&) { return c.result; };
    gBoxes.clear();
    OpenAddressFrom(nullptr, u"https://example.org/");
    EXPECT_EQ(Calls(), (Calls3{{u"https://example.org/", u"", u""}}));
    shell.Calls.clear();
    ASSERT_EQ(gBoxes.size(), 1u);
    EXPECT_TRUE(gBoxes[0].text.starts_with(kAddressNotOpenedText)) << os::Utf16ToUtf8(gBoxes[0].text);
    EXPECT_NE(gBoxes[0].text.find(c.reason), std::u16string::npos) << os::Utf16ToUtf8(gBoxes[0].text);
  }
}

TEST_F(CommandRunner, ARefusedCommandStopsTheWholeLine) {
  MakeParent(0);
  TFakeForm form(parent);
  ExecuteCommandFrom(&form, u"a.pdf, \"b, c.pdf\", regedit", u"/base");
  EXPECT_TRUE(shell.Calls.empty());
  ASSERT_EQ(gBoxes.size(), 1u);
  EXPECT_EQ(gBoxes[0].wnd, parent);
  EXPECT_EQ(gBoxes[0].text, u"Command line contains prohibited command and will not be performed.");
  EXPECT_EQ(gBoxes[0].caption, u"");
  EXPECT_EQ(gBoxes[0].type, os::MB_OK);
}

TEST_F(CommandRunner, SplitsAtCommasOutsideQuotes) {
  ExecuteCommandFrom(nullptr, u"a.pdf, \"b, c.pdf\" ,,notepad.exe readme.txt", u"/base");
  EXPECT_EQ(Calls(), (Calls3{{u"a.pdf", u"", u"/base"},
                             {u"\"b, c.pdf\"", u"", u"/base"},
                             {u"notepad.exe", u"readme.txt", u"/base"}}));
  for (const os::test::ShellCall& c : shell.Calls) {
    EXPECT_EQ(c.verb, u"");
    EXPECT_EQ(c.show, 5);
    EXPECT_EQ(c.wnd, nullptr);
  }
  shell.Calls.clear();
  // Without a comma the line is one command, blanks and all.
  ExecuteCommandFrom(nullptr, u" viewer  a b ", u"/base");
  EXPECT_EQ(Calls(), (Calls3{{u"viewer", u"a b", u"/base"}}));
  shell.Calls.clear();
  ExecuteCommand(u"");
  EXPECT_TRUE(shell.Calls.empty());
  EXPECT_TRUE(gBoxes.empty());
}

// A relative file is taken from the base folder; an absolute one goes
// without a folder.
TEST_F(CommandRunner, SplitsFileAndParameters) {
  struct Case {
    std::u16string command, file, params, folder;
  } cases[] = {
      {u"\"C:\\Program Files\\Tool\\tool.exe\" -a -b", u"\"C:\\Program Files\\Tool\\tool.exe\"", u"-a -b", u""},
      {u"tool -t \"a b\"", u"tool", u"\"-t a b\"", u"/base"},
      {u"\"/opt/x y/run\"", u"\"/opt/x y/run\"", u"", u""},
      {u"run.sh", u"run.sh", u"", u"/base"},
  };
  for (const Case& c : cases) {
    shell.Calls.clear();
    ExecuteCommandFrom(nullptr, c.command, u"/base");
    EXPECT_EQ(Calls(), (Calls3{{c.file, c.params, c.folder}})) << os::Utf16ToUtf8(c.command);
  }
}

TEST_F(CommandRunner, ADocumentNotFoundIsLookedForInTheBaseFolder) {
  shell.Answer = [](const os::test::ShellCall&) { return os::SE_ERR_FNF; };
  ExecuteCommandFrom(nullptr, u"docs\\Guide.pdf", u"/shows/demo/");
  EXPECT_EQ(Calls(), (Calls3{{u"docs\\Guide.pdf", u"", u"/shows/demo/"},
                             {u"Guide.pdf", u"", u"/shows/demo/"},
                             {u"/shows/demo/docs\\Guide.pdf", u"", u""}}));
  // Quotes go from files longer than five characters; a base folder of three
  // characters or less keeps its separator. Without a base folder a relative
  // name is never looked for in the working folder.
  shell.Calls.clear();
  shell.Answer = [](const os::test::ShellCall&) { return os::SE_ERR_PNF; };
  ExecuteCommand(u"\"My Doc.pdf\"");
  ExecuteCommandFrom(nullptr, u"\"a.b\"", u"/b/");
  EXPECT_EQ(Calls(), (Calls3{{u"/My Doc.pdf", u"", u""},
                             {u"\"a.b\"", u"", u"/b/"},
                             {u"\"a.b\"", u"", u"/b/"},
                             {u"/b//\"a.b\"", u"", u""}}));
  // Other failures are not retried; a later success ends the retries.
  shell.Calls.clear();
  shell.Answer = [](const os::test::ShellCall& c) { return c.file == u"x.pdf" ? os::SE_STARTED : os::SE_ERR_FNF; };
  ExecuteCommandFrom(nullptr, u"sub/x.pdf", u"/base");
  EXPECT_EQ(Calls(), (Calls3{{u"sub/x.pdf", u"", u"/base"}, {u"x.pdf", u"", u"/base"}}));
  shell.Calls.clear();
  shell.Answer = [](const os::test::ShellCall&) { return os::SE_ERR_ACCESSDENIED; };
  ExecuteCommandFrom(nullptr, u"x.pdf", u"/base");
  EXPECT_EQ(shell.Calls.size(), 1u);
}

TEST_F(CommandRunner, WithParametersTheRetryDropsTheQuotes) {
  shell.Answer = [](const os::test::ShellCall&) { return os::SE_ERR_FNF; };
  ExecuteCommandFrom(nullptr, u"\"/opt/My Tool/run\" -f \"a b\"", u"/base");
  EXPECT_EQ(Calls(), (Calls3{{u"\"/opt/My Tool/run\"", u"\"-f a b\"", u""}, {u"/opt/My Tool/run", u"-f a b", u""}}));
}

TEST_F(CommandRunner, TheParentIsInactiveAndLeavesTheTopmostBandOnSuccess) {
  MakeParent(os::WS_EX_TOPMOST);
  ASSERT_TRUE(IsTopmost());
  TFakeForm form(parent);
  ExecuteCommandFrom(&form, u"https://example.invalid/", u"/base");
  ASSERT_EQ(shell.Calls.size(), 1u);
  EXPECT_EQ(shell.Calls[0].wnd, parent);
  EXPECT_EQ(gNcActivateWParam, 0u);
  EXPECT_EQ(gShellCallsAtNcActivate, 0u);  // drawn inactive before the start
  EXPECT_FALSE(IsTopmost());
}

TEST_F(CommandRunner, AFailedStartPutsTheParentBackOnTop) {
  MakeParent(os::WS_EX_TOPMOST);
  shell.Answer = [](const os::test::ShellCall&) { return os::SE_ERR_NOASSOC; };
  TFakeForm form(parent);
  ExecuteCommandFrom(&form, u"a.pdf", u"/base");
  EXPECT_TRUE(IsTopmost());
  // A parent that was not topmost is left alone.
  os::SetWindowPos(parent, os::HWND_NOTOPMOST, 0, 0, 0, 0, os::SWP_NOSIZE | os::SWP_NOMOVE);
  ExecuteCommandFrom(&form, u"a.pdf", u"/base");
  EXPECT_FALSE(IsTopmost());
  // A form without a controller window gives no parent.
  TFakeForm windowless(nullptr);
  shell.Calls.clear();
  ExecuteCommandFrom(&windowless, u"a.pdf", u"/base");
  ASSERT_EQ(shell.Calls.size(), 1u);
  EXPECT_EQ(shell.Calls[0].wnd, nullptr);
}

TEST_F(CommandRunner, PrintUsesThePrintVerb) {
  shell.Answer = [](const os::test::ShellCall&) { return os::SE_ERR_NOASSOC; };
  EXPECT_EQ(ShellPrint(u"/tmp/slide.bmp"), os::SE_ERR_NOASSOC);
  ASSERT_EQ(shell.Calls.size(), 1u);
  EXPECT_EQ(shell.Calls[0].verb, u"print");
  EXPECT_EQ(shell.Calls[0].file, u"/tmp/slide.bmp");
  EXPECT_EQ(shell.Calls[0].params, u"");
  EXPECT_EQ(shell.Calls[0].show, 1);
  EXPECT_EQ(shell.Calls[0].wnd, nullptr);
}

namespace {

// A base folder with a program ("tool"), a script without an execute bit,
// a ".desktop" file and a document; the shell finds what is there, and the
// confirmation records each question and answers Answer.
class ProgramStarts : public CommandRunner {
 protected:
  void SetUp() override {
    CommandRunner::SetUp();
    testfs::WriteExecutable(dir / "tool", "#!/bin/sh\n");
    testfs::WriteFile(dir / "greeting.txt", "#!/bin/sh\nid\n");
    testfs::WriteFile(dir / "app.desktop", "[Desktop Entry]\nExec=id\n");
    testfs::WriteFile(dir / "notes.txt", "notes");
    // Like the real shell: what is not there is not found.
    shell.Answer = [](const os::test::ShellCall& c) {
      const os::ShellTargetKind kind = os::ClassifyShellTarget(c.file, c.folder).kind;
      return kind == os::ShellTargetKind::Missing || kind == os::ShellTargetKind::Relative ? os::SE_ERR_FNF
                                                                                           : os::SE_STARTED;
    };
  }
  TConfirmProgram Confirm() {
    return [this](const TStartQuestion& q) {
      Asked.push_back({q.Program, q.Params});
      Questions.push_back(q);
      return Answer;
    };
  }

  testfs::TempFolder dir{"vsp_runner"};
  const std::u16string base = os::Utf8ToUtf16(dir.Path());
  std::vector<std::vector<std::u16string>> Asked;
  std::vector<TStartQuestion> Questions;
  bool Answer = false;
};

}  // namespace

TEST_F(ProgramStarts, AProgramStartsOnlyWhenConfirmed) {
  struct Case {
    std::u16string command, program, params;
  } cases[] = {
      {u"tool -x \"a b\"", base + u"/tool", u"\"-x a b\""},
      {base + u"/tool", base + u"/tool", u""},
      {u"sub/tool", base + u"/tool", u""},  // found again as a bare name
      {u"greeting.txt", base + u"/greeting.txt", u""},
      {u"app.desktop", base + u"/app.desktop", u""},
  };
  for (const Case& c : cases) {
    for (bool answer : {false, true}) {
      SCOPED_TRACE(os::Utf16ToUtf8(c.command) + (answer ? " run" : " cancel"));
      shell.Calls.clear();
      Asked.clear();
      Answer = answer;
      ExecuteCommandFrom(nullptr, c.command, base, Confirm());
      EXPECT_EQ(Asked, (Calls3{{c.program, c.params}}));
      size_t started = 0;
      for (const os::test::ShellCall& call : shell.Calls)
        if (os::ClassifyShellTarget(call.file, call.folder).kind == os::ShellTargetKind::Program) ++started;
      EXPECT_EQ(started, answer ? 1u : 0u);
    }
  }
  // Without a confirmation nothing that runs starts; documents need none.
  shell.Calls.clear();
  Asked.clear();
  ExecuteCommandFrom(nullptr, u"tool, greeting.txt, notes.txt", base);
  ExecuteCommandFrom(nullptr, u"notes.txt", base, Confirm());
  EXPECT_EQ(Calls(), (Calls3{{u"notes.txt", u"", base}, {u"notes.txt", u"", base}}));
  EXPECT_TRUE(Asked.empty());
  EXPECT_TRUE(gBoxes.empty());
}

TEST_F(ProgramStarts, ARelativeNameIsNeverTakenFromTheWorkingFolder) {
  testfs::TempFolder other{"vsp_runner_base"};
  testfs::ScopedWorkingFolder work(dir.Path());  // holds "tool"; the base folder does not
  Answer = true;
  ExecuteCommandFrom(nullptr, u"tool -x", os::Utf8ToUtf16(other.Path()), Confirm());
  ExecuteCommandFrom(nullptr, u"tool", os::Utf8ToUtf16(other.Path()), Confirm());
  ExecuteCommand(u"tool -x");
  ExecuteCommand(u"tool");
  EXPECT_TRUE(Asked.empty());
  for (const os::test::ShellCall& c : shell.Calls)
    EXPECT_TRUE(c.file.starts_with(u"/") || c.folder == os::Utf8ToUtf16(other.Path())) << os::Utf16ToUtf8(c.file);
  // A relative name climbing out of the base folder is still taken from it.
  shell.Calls.clear();
  const std::u16string up = u"../" + std::filesystem::path(dir.Path()).filename().u16string() + u"/tool";
  ExecuteCommandFrom(nullptr, up + u" -x", os::Utf8ToUtf16(other.Path()), Confirm());
  EXPECT_EQ(Asked, (Calls3{{base + u"/tool", u"-x"}}));
  EXPECT_EQ(Calls(), (Calls3{{base + u"/tool", u"-x", os::Utf8ToUtf16(other.Path())}}));
}

// A link or a name with ".." is asked about, checked against the deny-list
// and started by the path of the file that runs.
TEST_F(ProgramStarts, ALinkOrAClimbingNameRunsByItsRealPath) {
  std::filesystem::create_directory(dir / "sub");
  std::filesystem::create_symlink(dir / "tool", dir / "holiday.jpg");
  std::filesystem::create_symlink("/bin/sh", dir / "sunset.jpg");
  std::filesystem::create_symlink(dir / "sub", dir / "pictures");
  struct Case {
    std::u16string command, program;  // program empty: refused
  } cases[] = {
      {u"holiday.jpg -c x", base + u"/tool"},
      {u"sub/../tool -x", base + u"/tool"},
      {u"pictures/../../" + std::filesystem::path(dir.Path()).filename().u16string() + u"/holiday.jpg -x",
       base + u"/tool"},
      {u"sunset.jpg -c touch${IFS}x", u""},
      {base + u"/sub/../sunset.jpg -c x", u""},
  };
  Answer = true;
  for (const Case& c : cases) {
    SCOPED_TRACE(os::Utf16ToUtf8(c.command));
    shell.Calls.clear();
    Asked.clear();
    gBoxes.clear();
    ExecuteCommandFrom(nullptr, c.command, base, Confirm());
    if (c.program.empty()) {
      EXPECT_TRUE(Asked.empty());
      EXPECT_TRUE(shell.Calls.empty());
      ASSERT_EQ(gBoxes.size(), 1u);
      EXPECT_EQ(gBoxes[0].text, kProhibitedCommandText);
    } else {
      ASSERT_EQ(Asked.size(), 1u);
      EXPECT_EQ(Asked[0][0], c.program);
      ASSERT_EQ(shell.Calls.size(), 1u);
      EXPECT_EQ(shell.Calls[0].file, c.program);
      EXPECT_TRUE(gBoxes.empty());
    }
  }
}

TEST_F(ProgramStarts, ConfirmingALineAsksWithoutStarting) {
  Answer = true;
  ConfirmCommandLines(u"notes.txt, tool -x, missing, sub/greeting.txt", base, Confirm());
  EXPECT_EQ(Asked, (Calls3{{base + u"/tool", u"-x"}, {base + u"/greeting.txt", u""}}));
  // A refused line asks nothing and shows nothing (its run will).
  Asked.clear();
  ConfirmCommandLines(u"tool, bash", base, Confirm());
  ConfirmCommandLines(u"", base, Confirm());
  EXPECT_TRUE(Asked.empty());
  EXPECT_TRUE(shell.Calls.empty());
  EXPECT_TRUE(gBoxes.empty());
}
