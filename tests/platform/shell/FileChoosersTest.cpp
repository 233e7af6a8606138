// The file and folder choosers: argument vectors through the recording seam
// (the programs are only looked up, never started), and end to end with
// small zenity scripts first on PATH that print fixed paths, wait for a file
// or exit 1.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/kernel/text/osText.h"
#include "platform/shell/osFileChoosers.h"
#include "platform/window/osWindow.h"
#include "tests/common/TempFolder.h"
#include "tests/common/WaitHelpers.h"

namespace fs = std::filesystem;

namespace {

using Args = std::vector<std::string>;

std::u16string U(const std::string& s) { return os::Utf8ToUtf16(s); }

void WriteExecutable(const std::string& path, const std::string& text) {
  testfs::WriteFile(path, text);
  ::chmod(path.c_str(), 0755);
}

// A script that prints text (printf format) and exits with code.
std::string Printing(const std::string& text, int code = 0) {
  // The text sits inside single quotes and is read by printf, so it must hold no single quote and
  // no stray percent sign. A "\\n" in the C++ source reaches printf as \n and becomes a newline
  // there.
  return "#!/bin/sh\nprintf '" + text + "'\nexit " + std::to_string(code) + "\n";
}

// The player's filter in the chooser's form: pairs, then one more zero.
const std::u16string kFilter =
    std::u16string(u"Glm Slideshow\0*.glmav;*.glshow;*.exe\0All Files\0*.*\0\0", 51);

// Gives each test its own program folder, a file name buffer that the chooser both reads and
// fills, and a PATH set by UsePath. Tests write their fake programs into bin and then call the
// chooser functions.
class FileChoosers : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(bin);
    buffer.assign(1024, u'\0');
  }
  void TearDown() override {
    // Empties the thread's queue, so that a leftover message, a quit above all, can't reach the
    // next test.
    os::MSG m;
    while (os::PeekMessage(&m, nullptr, 0, 0, os::PM_REMOVE)) {
    }
  }
  // PATH holds only the test's folder (plus the system's when asked).
  void UsePath(bool withSystem) {
    // Ends the previous setting before the new one begins. Plain assignment would build the new
    // object first and destroy the old one after it, in the wrong order for nested settings.
    path.reset();
    std::string value = bin + (withSystem ? ":/usr/bin:/bin" : "");
    path = std::make_unique<testfs::ScopedEnv>("PATH", value.c_str());
  }
  // Puts a starting name into the shared buffer and returns a request pointing at it. A later call
  // overwrites the first characters, so results must be read before that. The name and its zero
  // must fit the 1024 characters; an empty name just sets the first one to zero.
  os::OPENFILENAME Ofn(const std::u16string& file = u"") {
    std::copy(file.begin(), file.end(), buffer.begin());
    buffer[file.size()] = 0;
    os::OPENFILENAME o{};
    o.lStructSize = sizeof o;
    o.lpstrFile = buffer.data();
    o.nMaxFile = os::DWORD(buffer.size());
    return o;
  }

  // Declared before bin, whose initial value is built from it.
  testfs::TempFolder dir{"vsp_choosers"};
  std::string bin = dir / "bin";
  std::vector<char16_t> buffer;
  std::unique_ptr<testfs::ScopedEnv> path;
};

}  // namespace

TEST_F(FileChoosers, ArgumentVectors) {
  struct Case {
    const char* what;
    bool kde, save;
    std::u16string filter;
    os::DWORD index, flags;
    std::u16string initialDir, file, title;
    Args args;
  };
  // The index counts from 1 and moves the chosen filter to the front, as index 2 shows. "*.*"
  // becomes "*", since names without a dot must match too. A folder gets a trailing slash to mark
  // it as a folder. In zenity's form the name is attached to its option, so a leading dash does no
  // harm; kdialog takes it as a bare argument, so "./" is put before it.
  const std::vector<Case> cases = {
      {"filter index 1", false, false, kFilter, 1, 0, u"", u"", u"",
       {"--file-selection", "--file-filter=Glm Slideshow | *.glmav *.glshow *.exe", "--file-filter=All Files | *"}},
      {"filter index 2", false, false, kFilter, 2, 0, u"", u"", u"",
       {"--file-selection", "--file-filter=All Files | *", "--file-filter=Glm Slideshow | *.glmav *.glshow *.exe"}},
      {"a name without patterns", false, false, std::u16string(u"A\0*.a\0B\0\0", 10), 1, 0, u"", u"", u"",
       {"--file-selection", "--file-filter=A | *.a"}},
      {"initial folder and title", false, false, u"", 0, 0, u"/home/u/shows", u"", u"Open",
       {"--file-selection", "--title=Open", "--filename=/home/u/shows/"}},
      {"folder and name", false, false, u"", 0, 0, u"/home/u", u"a.glshow", u"",
       {"--file-selection", "--filename=/home/u/a.glshow"}},
      {"a name holding a folder stands alone", false, false, u"", 0, 0, u"/home/u", u"/srv/b.glshow", u"",
       {"--file-selection", "--filename=/srv/b.glshow"}},
      {"several files", false, false, u"", 0, os::OFN_ALLOWMULTISELECT, u"", u"", u"",
       {"--file-selection", "--multiple", "--separator=\n"}},
      {"save", false, true, u"", 0, 0, u"", u"", u"", {"--file-selection", "--save"}},
      {"save asking before overwriting", false, true, u"", 0, os::OFN_OVERWRITEPROMPT, u"", u"", u"",
       {"--file-selection", "--save", "--confirm-overwrite"}},
      {"an odd name stays one argument", false, false, u"", 0, 0, u"", u"-x;$(id) a", u"",
       {"--file-selection", "--filename=-x;$(id) a"}},
      {"kdialog open", true, false, kFilter, 2, os::OFN_ALLOWMULTISELECT, u"/home/u/shows", u"", u"Open",
       {"--title", "Open", "--multiple", "--separate-output", "--getopenfilename", "/home/u/shows/",
        "All Files (*)\nGlm Slideshow (*.glmav *.glshow *.exe)"}},
      {"kdialog save", true, true, u"", 0, os::OFN_OVERWRITEPROMPT, u"", u"-x;$(id) a", u"",
       {"--getsavefilename", "./-x;$(id) a"}},
  };
  os::test::RecordingChooser rec;
  // Empty output with exit code 1 is a cancel, so every row returns false with no error and just
  // the recorded call matters.
  rec.Answer = {"", 1};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Removes the program of the row before. A zenity left here would be preferred and spoil the
    // kdialog rows.
    fs::remove_all(bin);
    fs::create_directories(bin);
    WriteExecutable(bin + (c.kde ? "/kdialog" : "/zenity"), "#!/bin/sh\n");
    // Without the system folders, a chooser installed on the machine can't be found.
    UsePath(false);
    rec.Calls.clear();
    os::OPENFILENAME o = Ofn(c.file);
    // The filters hold zeros, so their lengths are given by hand. kFilter's 51 characters end with
    // the zero after "*.*"; the second zero that closes the list is the one c_str() adds.
    o.lpstrFilter = c.filter.empty() ? nullptr : c.filter.c_str();
    o.nFilterIndex = c.index;
    o.Flags = c.flags;
    o.lpstrInitialDir = c.initialDir.empty() ? nullptr : c.initialDir.c_str();
    o.lpstrTitle = c.title.empty() ? nullptr : c.title.c_str();
    EXPECT_FALSE(c.save ? os::GetSaveFileName(&o) : os::GetOpenFileName(&o));
    EXPECT_EQ(os::CommDlgExtendedError(), 0u);
    ASSERT_EQ(rec.Calls.size(), 1u);
    EXPECT_EQ(rec.Calls[0].program, bin + (c.kde ? "/kdialog" : "/zenity"));
    // Comparing whole vectors shows that "-x;$(id) a" stays one argument, neither split at the
    // space nor expanded by a shell.
    EXPECT_EQ(rec.Calls[0].args, c.args);
  }
}

TEST_F(FileChoosers, ZenityIsPreferredAndNeitherMeansNoChooser) {
  os::test::RecordingChooser rec;
  WriteExecutable(bin + "/kdialog", "#!/bin/sh\n");
  WriteExecutable(bin + "/zenity", "#!/bin/sh\n");
  UsePath(false);
  os::OPENFILENAME o = Ofn();
  os::GetOpenFileName(&o);
  ASSERT_EQ(rec.Calls.size(), 1u);
  // Both programs are there, so this shows the preference and not just the lookup.
  EXPECT_EQ(rec.Calls[0].program, bin + "/zenity");

  rec.Calls.clear();
  fs::remove(bin + "/kdialog");
  fs::remove(bin + "/zenity");
  o = Ofn();
  EXPECT_FALSE(os::GetOpenFileName(&o));
  // Tells a missing chooser from a cancel, which also returns false but leaves the error at 0.
  EXPECT_EQ(os::CommDlgExtendedError(), os::CDERR_INITIALIZATION);
  os::BROWSEINFO bi{};
  EXPECT_EQ(os::SHBrowseForFolder(&bi), nullptr);
  EXPECT_TRUE(rec.Calls.empty());
}

TEST_F(FileChoosers, ChosenPathsComeBackInTheBuffer) {
  UsePath(true);
  // 5 + 300 + 7 = 312 characters, more than the 260 of the classic Windows path limit.
  const std::string longPath = "/tmp/" + std::string(300, 'n') + ".glshow";
  struct Case {
    const char* what;
    std::string script;
    os::DWORD flags;
    os::BOOL result;
    os::DWORD error;
    std::u16string buffer;  // up to and with its last zero
  };
  // With several files the buffer holds the folder, then the bare names, with a zero after each: 7
  // + 9 + 11 = 27 characters. A single choice stays one full path even when several were allowed.
  // The exit code outranks the output: a printed path with exit 1 is still a cancel.
  const std::vector<Case> cases = {
      {"one path", Printing("/tmp/a.glshow\\n"), 0, os::TRUE, 0, u"/tmp/a.glshow"},
      {"only one newline goes", Printing("/tmp/a \\n\\n"), 0, os::TRUE, 0, u"/tmp/a \n"},
      {"several", Printing("/tmp/s/a.glshow\\n/tmp/s/b c.glshow\\n"), os::OFN_ALLOWMULTISELECT, os::TRUE, 0,
       std::u16string(u"/tmp/s\0a.glshow\0b c.glshow\0", 27)},
      {"one of several", Printing("/tmp/s/a.glshow\\n"), os::OFN_ALLOWMULTISELECT, os::TRUE, 0, u"/tmp/s/a.glshow"},
      {"a long path", Printing(longPath + "\\n"), 0, os::TRUE, 0, U(longPath)},
      {"cancel", Printing("", 1), 0, os::FALSE, 0, u""},
      {"output but exit 1", Printing("/tmp/a\\n", 1), 0, os::FALSE, 0, u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteExecutable(bin + "/zenity", c.script);
    os::OPENFILENAME o = Ofn();
    o.Flags = c.flags;
    EXPECT_EQ(os::GetOpenFileName(&o), c.result);
    EXPECT_EQ(os::CommDlgExtendedError(), c.error);
    // Compares one character past the expected text. For several files this is the second zero
    // that ends the list; elsewhere it is the terminator. It matters because Ofn clears just the
    // first character, so text from earlier rows can lie further on.
    EXPECT_EQ(std::u16string(buffer.data(), c.buffer.size() + 1), c.buffer + u'\0');
  }
  // Too small a buffer: the error, and the first character holds the need.
  WriteExecutable(bin + "/zenity", Printing("/tmp/abc\\n"));
  os::OPENFILENAME o = Ofn();
  // "/tmp/abc" has 8 characters and needs 9 with its zero, one more than allowed here. The first
  // character then holds the number 9, not a digit.
  o.nMaxFile = 8;
  EXPECT_FALSE(os::GetSaveFileName(&o));
  EXPECT_EQ(os::CommDlgExtendedError(), os::FNERR_BUFFERTOOSMALL);
  EXPECT_EQ(buffer[0], 9);
}

namespace {

// What a posted WM_USER + 5 does when the waiting thread dispatches it.
std::function<void()> gOnPosted;

os::LRESULT PostedProc(os::HWND wnd, os::UINT msg, os::WPARAM wp, os::LPARAM lp) {
  // The check for an empty function is needed, as calling one would throw. The message goes on to
  // the default handling in either case.
  if (msg == os::WM_USER + 5 && gOnPosted) gOnPosted();
  return os::DefWindowProc(wnd, msg, wp, lp);
}

// A window of its own, receiving WM_USER + 5.
class ChooserOwner : public FileChoosers {
 protected:
  void SetUp() override {
    FileChoosers::SetUp();
    os::WNDCLASS wc{};
    wc.lpfnWndProc = &PostedProc;
    wc.lpszClassName = u"ChooserOwner";
    ASSERT_NE(os::RegisterClass(&wc), 0);
    owner = os::CreateWindowEx(0, u"ChooserOwner", u"", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(owner, nullptr);
  }
  void TearDown() override {
    // Cleared first, because the tests store lambdas that refer to their own locals, and these are
    // gone by now. The window must go before its class, and the base class empties the queue last.
    gOnPosted = nullptr;
    os::DestroyWindow(owner);
    os::UnregisterClass(u"ChooserOwner", nullptr);
    FileChoosers::TearDown();
  }
  os::HWND owner = nullptr;
};

}  // namespace

TEST_F(ChooserOwner, TheOwnerIsDisabledAndMessagesAreDispatchedMeanwhile) {
  UsePath(true);
  const std::string flag = dir / "dispatched";
  gOnPosted = [&] { testfs::WriteFile(flag, "x"); };

  // The chooser answers only once the message posted before the call was
  // dispatched by the waiting thread.
  WriteExecutable(bin + "/zenity", "#!/bin/sh\ni=0\nwhile [ ! -e '" + flag +
                                       "' ] && [ $i -lt 1000 ]; do sleep 0.01; i=$((i+1)); done\n"
                                       "[ -e '" + flag + "' ] && echo /tmp/done\n");
  // Nothing in the test dispatches messages, so this one can be handled only inside
  // GetOpenFileName. If it is not, the script gives up after 1000 waits of 0.01 seconds, about ten
  // seconds, and ends without a path, so the test fails and doesn't hang.
  os::PostMessage(owner, os::WM_USER + 5, 0, 0);
  os::OPENFILENAME o = Ofn();
  o.hwndOwner = owner;
  EXPECT_TRUE(os::GetOpenFileName(&o));
  EXPECT_EQ(std::u16string(buffer.data()), u"/tmp/done");
  EXPECT_TRUE(os::IsWindowEnabled(owner));

  // Through the seam, the owner is disabled during the call; a window
  // disabled before stays so.
  bool enabledDuring = true;
  os::test::SetChooserHandler([&](const os::test::ChooserCall&) {
    // Read while the call is under way, since the owner is enabled again by the time it returns.
    enabledDuring = os::IsWindowEnabled(owner);
    return os::test::ChooserAnswer{"", 1};
  });
  o = Ofn();
  o.hwndOwner = owner;
  os::GetOpenFileName(&o);
  EXPECT_FALSE(enabledDuring);
  EXPECT_TRUE(os::IsWindowEnabled(owner));
  // The chooser must restore the earlier state and not simply enable the owner at the end.
  os::EnableWindow(owner, os::FALSE);
  os::GetOpenFileName(&o);
  EXPECT_FALSE(os::IsWindowEnabled(owner));
  // The handler refers to enabledDuring, so it must be gone before that variable is.
  os::test::SetChooserHandler({});
}

TEST_F(ChooserOwner, AQuitEndsTheChooserAndIsPostedAgain) {
  UsePath(true);
  const std::string pidFile = dir / "pid";
  // The process number is written to another name and then moved, so pidFile is complete as soon
  // as it exists. The long sleep makes sure that the quit, not the script's own end, finishes the
  // call; a path printed after it would come too late.
  WriteExecutable(bin + "/zenity", "#!/bin/sh\necho $$ > '" + pidFile + ".tmp'\nmv '" + pidFile + ".tmp' '" +
                                       pidFile + "'\nsleep 60\necho /tmp/late\n");
  // Once the chooser runs, a dispatched message asks to quit; until then
  // the message comes again (the chooser's script may start late on a busy
  // machine, and the wait must go on dispatching meanwhile).
  gOnPosted = [&] {
    if (fs::exists(pidFile))
      os::PostQuitMessage(3);
    else
      os::PostMessage(owner, os::WM_USER + 5, 0, 0);
  };
  // Starts the chain: each dispatch either posts the message again or asks to quit, so none is
  // left over once the quit is posted.
  os::PostMessage(owner, os::WM_USER + 5, 0, 0);
  os::OPENFILENAME o = Ofn();
  o.hwndOwner = owner;
  EXPECT_FALSE(os::GetOpenFileName(&o));
  // A quit looks like a cancel to the caller: false, with no error.
  EXPECT_EQ(os::CommDlgExtendedError(), 0u);
  EXPECT_TRUE(os::IsWindowEnabled(owner));
  os::MSG m;
  // The wait took the quit out of the queue to notice it. It must be posted again with its exit
  // code 3, or the program's main loop would never end.
  ASSERT_TRUE(os::PeekMessage(&m, nullptr, 0, 0, os::PM_REMOVE));
  EXPECT_EQ(m.message, os::WM_QUIT);
  EXPECT_EQ(m.wParam, 3u);
  // The script's process group was ended.
  pid_t pid = std::stoi(testfs::ReadFile(pidFile));
  // Signal 0 sends nothing and just asks whether the process exists. An ended child still counts
  // until its parent has collected it, so this also needs the chooser to do that; the retry allows
  // for the delay.
  EXPECT_TRUE(testwait::Eventually([&] { return ::kill(pid, 0) != 0; }));
}

namespace {

// Answers the chooser's first callback by posting the start folder; TRUE says that data is a path
// string and not an item list. As the message is posted and not sent, the string must stay alive
// after this returns.
int StartAt(os::HWND wnd, os::UINT msg, os::LPARAM, os::LPARAM data) {
  if (msg == os::BFFM_INITIALIZED) os::PostMessage(wnd, os::BFFM_SETSELECTION, os::TRUE, data);
  return 0;
}

}  // namespace

TEST_F(FileChoosers, TheFolderChooserStartsWhereTheCallbackSays) {
  WriteExecutable(bin + "/zenity", "#!/bin/sh\n");
  UsePath(false);
  os::test::RecordingChooser rec;
  rec.Answer = {"/tmp/x y\n", 0};
  const std::u16string start = u"/home/u/my shows";
  os::BROWSEINFO bi{};
  bi.ulFlags = os::BIF_RETURNONLYFSDIRS | os::BIF_NEWDIALOGSTYLE;
  bi.lpfn = &StartAt;
  bi.lParam = reinterpret_cast<os::LPARAM>(start.c_str());
  os::PIDLIST_ABSOLUTE list = os::SHBrowseForFolder(&bi);
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(rec.Calls.size(), 1u);
  // The posted path arrives as the start folder, with a slash added and its space kept inside one
  // argument.
  EXPECT_EQ(rec.Calls[0].args, (Args{"--file-selection", "--directory", "--filename=/home/u/my shows/"}));
  char16_t out[9];
  // "/tmp/x y" has 8 characters once the newline is cut, so with its zero it needs 9: a size of 8
  // must fail and 9 succeed.
  EXPECT_FALSE(os::SHGetPathFromIDListEx(list, out, 8, 0));
  EXPECT_TRUE(os::SHGetPathFromIDListEx(list, out, 9, 0));
  EXPECT_EQ(std::u16string(out), u"/tmp/x y");
  os::IMalloc* malloc = nullptr;
  ASSERT_EQ(os::SHGetMalloc(&malloc), os::S_OK);
  // The caller owns the returned list and gives it back through the shell's allocator.
  malloc->Free(list);

  // Without a callback there is no starting folder; a cancel answers NULL.
  bi.lpfn = nullptr;
  rec.Answer = {"", 1};
  EXPECT_EQ(os::SHBrowseForFolder(&bi), nullptr);
  EXPECT_EQ(rec.Calls.back().args, (Args{"--file-selection", "--directory"}));

  // kdialog's form; the root is an empty list.
  fs::remove(bin + "/zenity");
  WriteExecutable(bin + "/kdialog", "#!/bin/sh\n");
  bi.lpfn = &StartAt;
  os::SHBrowseForFolder(&bi);
  // kdialog takes the folder as a bare argument, here without the added slash. The answer is still
  // the cancel set above, so there is no list to free.
  EXPECT_EQ(rec.Calls.back().args, (Args{"--getexistingdirectory", "/home/u/my shows"}));
  os::PIDLIST_ABSOLUTE root = nullptr;
  ASSERT_EQ(os::SHGetSpecialFolderLocation(nullptr, 0, &root), os::S_OK);
  // The root list names no folder on disk, so it has no path to give. It still has to be freed.
  EXPECT_FALSE(os::SHGetPathFromIDListEx(root, out, 9, 0));
  malloc->Free(root);
}
