// The command runner over the platform's recording shell: nothing starts.
// The parent window is a window of the message core; message boxes are
// recorded by the core's replaceable handler.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/winShellUtils.h"
#include "platform/kernel/osText.h"
#include "platform/shell/osShell.h"
#include "platform/window/osWindow.h"

namespace {

struct Box {
  os::HWND wnd;
  std::u16string text, caption;
  os::UINT type;
};
std::vector<Box> gBoxes;
std::vector<os::UINT> gParentMessages;
// Both markers start at 99, so a test that expects 0 cannot pass on the starting value alone.
os::WPARAM gNcActivateWParam = 99;
size_t gShellCallsAtNcActivate = 99;
// The fixture's shell, reachable from ParentProc, which is a plain function without access to the
// fixture. It is null outside a running test.
os::test::RecordingShell* gShell = nullptr;

// Answers IDOK at once, as if the user had closed the box, so the code under test carries on
// without waiting.
int RecordBox(os::HWND wnd, const std::u16string& text, const std::u16string& caption, os::UINT type) {
  gBoxes.push_back({wnd, text, caption, type});
  return os::IDOK;
}

// On WM_NCACTIVATE it notes how many shell calls were recorded by then, which lets a test prove
// that the message came before the start. Each message still goes to DefWindowProc, so the default
// handling stays in place.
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

// Gives each test an empty call recorder and message box log. The parent window exists only in
// tests that call MakeParent; the others run without one.
class CommandRunner : public ::testing::Test {
 protected:
  void SetUp() override {
    gBoxes.clear();
    gParentMessages.clear();
    gShell = &shell;
    os::SetMessageBoxHandler(&RecordBox);
  }
  // The box handler is process-wide and must not outlive the test. The window goes before its
  // class, because a class with a living window cannot be unregistered. Messages sent during the
  // destruction still reach ParentProc, which is why that checks gShell for null.
  void TearDown() override {
    os::SetMessageBoxHandler(nullptr);
    gShell = nullptr;
    if (parent) os::DestroyWindow(parent);
    if (registered) os::UnregisterClass(u"CommandRunnerParent", nullptr);
  }

  // Call it at most once per test: it registers the class under a fixed name, and TearDown
  // destroys only the window stored last.
  os::HWND MakeParent(os::DWORD exStyle) {
    os::WNDCLASS wc{};
    wc.lpfnWndProc = &ParentProc;
    wc.lpszClassName = u"CommandRunnerParent";
    registered = os::RegisterClass(&wc) != 0;
    parent = os::CreateWindowEx(exStyle, u"CommandRunnerParent", u"player", 0, 0, 0, 10, 10, nullptr, nullptr,
                                nullptr, nullptr);
    return parent;
  }
  // Reads the live extended style of the parent, so MakeParent must have run first.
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

// The word is the lower-cased file name without quotes, folder and extension:
// C:\Windows\System32\CMD.EXE /c dir gives cmd. A redirection sign wins over the first word, so
// "echo x > y" gives ">". Signs such as @ and | are dropped rather than ending the word, so
// "st|art" still gives start and is refused.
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
      {u"python3.11 x.py", u"python3", false},
      {u"RM -rf x", u"rm", false},
      {u"/sbin/mkfs.ext4 /dev/sda1", u"mkfs", false},
      {u"sudo reboot", u"sudo", false},
      {u"https://example.invalid/page.html", u"page", true},
      {u"mailto:someone@example.invalid", u"mailto:someoneexample", true},
      {u"", u"", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CommandWord(c.command), c.word) << os::Utf16ToUtf8(c.command);
    EXPECT_EQ(IsAllowedCommand(c.command), c.allowed) << os::Utf16ToUtf8(c.command);
  }
}

// Indexes 0 and 36 fix both ends of the first 37 entries, so words may be added behind them but
// not among them. The Linux words are tested through IsAllowedCommand and may stand anywhere in
// the table.
TEST(CommandWords, TheTableHoldsTheOriginalWordsAndTheLinuxOnes) {
  std::span<const char16_t* const> words = DeniedCommandWords();
  ASSERT_GE(words.size(), 37u);
  EXPECT_EQ(std::u16string(words[0]), u">");
  EXPECT_EQ(std::u16string(words[36]), u"tftp");
  for (const char16_t* linux : {u"sh", u"bash", u"dash", u"zsh", u"python3", u"perl", u"rm", u"dd", u"mkfs",
                                u"shutdown", u"reboot", u"chmod", u"chown", u"sudo", u"su", u"pkexec"})
    EXPECT_FALSE(IsAllowedCommand(linux)) << os::Utf16ToUtf8(linux);
}

// Only the last of the three parts is refused, yet no call is recorded: the whole line is checked
// before its first part starts. One box is shown for the line, owned by the form's window.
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
  // Three calls come out of this line: the comma inside the quotes does not split, the empty piece
  // between the two adjacent commas is skipped, and blanks around a piece are trimmed.
  ExecuteCommand(u"a.pdf, \"b, c.pdf\" ,,notepad.exe readme.txt");
  EXPECT_EQ(Calls(), (Calls3{{u"a.pdf", u"", u""}, {u"\"b, c.pdf\"", u"", u""}, {u"notepad.exe", u"readme.txt", u""}}));
  for (const os::test::ShellCall& c : shell.Calls) {
    EXPECT_EQ(c.verb, u"");
    EXPECT_EQ(c.show, 5);
    EXPECT_EQ(c.wnd, nullptr);
  }
  shell.Calls.clear();
  // Without a comma the line is one command, blanks and all.
  ExecuteCommand(u" viewer  a b ");
  EXPECT_EQ(Calls(), (Calls3{{u"viewer", u"a b", u""}}));
  shell.Calls.clear();
  ExecuteCommand(u"");
  EXPECT_TRUE(shell.Calls.empty());
  EXPECT_TRUE(gBoxes.empty());
}

// A quoted file keeps its quotes. Quotes inside the parameters are taken out and one pair is put
// around the whole, so -t "a b" becomes "-t a b"; parameters without quotes stay as they are.
TEST_F(CommandRunner, SplitsFileAndParameters) {
  struct Case {
    std::u16string command, file, params;
  } cases[] = {
      {u"\"C:\\Program Files\\Tool\\tool.exe\" -a -b", u"\"C:\\Program Files\\Tool\\tool.exe\"", u"-a -b"},
      {u"tool -t \"a b\"", u"tool", u"\"-t a b\""},
      {u"\"/opt/x y/run\"", u"\"/opt/x y/run\"", u""},
      {u"run.sh", u"run.sh", u""},
  };
  for (const Case& c : cases) {
    shell.Calls.clear();
    ExecuteCommand(c.command);
    EXPECT_EQ(Calls(), (Calls3{{c.file, c.params, u""}})) << os::Utf16ToUtf8(c.command);
  }
}

// With every try failing, the full order shows: the text as given, then the bare file name with
// the base folder as working folder, then the base folder joined to the text as given.
TEST_F(CommandRunner, ADocumentNotFoundIsLookedForInTheBaseFolder) {
  shell.Answer = [](const os::test::ShellCall&) { return os::SE_ERR_FNF; };
  ExecuteCommandFrom(nullptr, u"docs\\Guide.pdf", u"/shows/demo/");
  EXPECT_EQ(Calls(), (Calls3{{u"docs\\Guide.pdf", u"", u""},
                             {u"Guide.pdf", u"", u"/shows/demo/"},
                             {u"/shows/demo/docs\\Guide.pdf", u"", u""}}));
  // Quotes go from files longer than five characters; a base folder of three
  // characters or less keeps its separator.
  shell.Calls.clear();
  // A path not found leads to the same retries as a file not found.
  shell.Answer = [](const os::test::ShellCall&) { return os::SE_ERR_PNF; };
  ExecuteCommand(u"\"My Doc.pdf\"");
  // With its quotes this file is exactly five characters long, so they stay. The base folder /b/
  // is exactly three, so its separator stays as well and the joined path has two.
  ExecuteCommandFrom(nullptr, u"\"a.b\"", u"/b/");
  EXPECT_EQ(Calls(), (Calls3{{u"\"My Doc.pdf\"", u"", u""},
                             {u"My Doc.pdf", u"", u""},
                             {u"/My Doc.pdf", u"", u""},
                             {u"\"a.b\"", u"", u""},
                             {u"\"a.b\"", u"", u"/b/"},
                             {u"/b//\"a.b\"", u"", u""}}));
  // Other failures are not retried; a later success ends the retries.
  shell.Calls.clear();
  // The first try has no folder and fails; the second carries /base and succeeds, so the third is
  // never made.
  shell.Answer = [](const os::test::ShellCall& c) { return c.folder.empty() ? os::SE_ERR_FNF : os::SE_STARTED; };
  ExecuteCommandFrom(nullptr, u"x.pdf", u"/base");
  EXPECT_EQ(shell.Calls.size(), 2u);
  shell.Calls.clear();
  shell.Answer = [](const os::test::ShellCall&) { return os::SE_ERR_ACCESSDENIED; };
  ExecuteCommandFrom(nullptr, u"x.pdf", u"/base");
  EXPECT_EQ(shell.Calls.size(), 1u);
}

// With parameters there is a single retry, and it leaves the base folder out: the folder stays
// empty although /base was given. Both the file and the parameters lose their quotes.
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
  // A wParam of 0 asks for the title bar to be drawn inactive.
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
  // The start fails again, but this time the parent was not topmost beforehand, so the failure
  // must not raise it.
  ExecuteCommandFrom(&form, u"a.pdf", u"/base");
  EXPECT_FALSE(IsTopmost());
  // A form without a controller window gives no parent.
  TFakeForm windowless(nullptr);
  // Drops the calls of the two earlier starts, so the count below belongs to the windowless form
  // alone.
  shell.Calls.clear();
  ExecuteCommandFrom(&windowless, u"a.pdf", u"/base");
  ASSERT_EQ(shell.Calls.size(), 1u);
  EXPECT_EQ(shell.Calls[0].wnd, nullptr);
}

// The path goes to the shell whole, without splitting or retries, and the shell's answer is handed
// back to the caller.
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
