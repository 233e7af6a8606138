// The frame dialogs on the platform's choosers: option flags and argument
// vectors through the recording seam, and end to end with small zenity
// scripts first on PATH, on self-drawn forms of the fake window back end.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "foundation/files/kxFileUtils.h"
#include "platform/kernel/text/osText.h"
#include "platform/shell/osFileChoosers.h"
#include "tests/common/TempFolder.h"
#include "tests/ui/FakeWindowApp.h"
#include "ui/frames/kvDrawFormServices.h"
#include "ui/platform/winDialogs.h"
#include "ui/platform/winFrameDialogs.h"
#include "ui/platform/winXPFileDialogs.h"

namespace fs = std::filesystem;

namespace {

using Args = std::vector<std::string>;

String U(const std::string& s) { return os::Utf8ToUtf16(s); }

// A PATH search passes over files without execute permission, so the mode is set each time a
// script is written or replaced.
void WriteExecutable(const std::string& path, const std::string& text) {
  testfs::WriteFile(path, text);
  ::chmod(path.c_str(), 0755);
}

// A zenity that records its arguments (one a line), then prints text and
// exits with code.
std::string Zenity(const std::string& record, const std::string& text, int code = 0) {
  // The text lands inside a single-quoted printf format, so a C++ "\\n" reaches the shell as \n
  // and printf turns it into a line end; a quote or percent sign in it would change the script.
  // The record is opened with >, so it holds the last run alone.
  return "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + record + "'\nprintf '" + text +
         "'\nexit " + std::to_string(code) + "\n";
}

// Accepts drawing and discards it, so a form can have a surface without a real graphics device.
class NullDrawer : public TDevDrawer {
  KV_CLASS(NullDrawer)
  uint8_t Kind() override { return 0; }
  void FillRect(const TRect&, TFColorA) override {}
  void DrawImage(TImage*, const TRect&, TImageDrawParams&) override {}
};

bool NullLink(TDrawForm* Form, uint8_t) {
  Form->SetSurface(TDevDrawSurface::Create(New<NullDrawer>()));
  return true;
}

// Flags expected in every recorded call, whatever the dialog's options are; the tests add the
// option-dependent bits to these.
constexpr uint32_t kAlwaysFlags = os::OFN_EXPLORER | os::OFN_NOREADONLYRETURN | os::OFN_ENABLEHOOK;

class FrameDialogs : public ::testing::Test {
 protected:
  // The unit state and the surface hook are saved before anything changes them, and the hook is in
  // place before a form can ask for a surface. The bin folder must exist before a test writes its
  // zenity there.
  void SetUp() override {
    Saved = SaveFormUnitState();
    SavedHook = CreateDrawSurfaceHook;
    CreateDrawSurfaceHook = &NullLink;
    App.Start();
    InitWinFrameDialogs();
    fs::create_directories(bin);
    StartDir = GetCurrentDir(false);
  }
  // Undoes SetUp from the inside out. The current directory goes back first because a test may
  // have left it inside the temporary folder, which is removed later with the members. The form is
  // released while the application is still running.
  void TearDown() override {
    SetCurrentDir(StartDir);
    Services = nullptr;
    App.Stop();
    CreateDrawSurfaceHook = SavedHook;
    RestoreFormUnitState(Saved);
  }
  // PATH holds the test's folder (then the system's, for the scripts).
  void UsePath(bool withSystem) {
    // The old guard must go before the new one is built. In a plain assignment the new guard would
    // be constructed first and the old one destroyed afterwards, so whatever the old one puts back
    // would overwrite the new PATH.
    path.reset();
    // With withSystem false the search sees the test's folder alone, so an installed zenity can't
    // step in. Scripts that call sleep need the system folders.
    std::string value = bin + (withSystem ? ":/usr/bin:/bin" : "");
    path = std::make_unique<testfs::ScopedEnv>("PATH", value.c_str());
  }
  // Made at the first call and then reused, so dialogs and window checks in one test refer to the
  // same form.
  TFormServices* Form() {
    if (!Services) {
      Services = AllocDrawFormServices(0, nullptr);
      Services->SetBounds(TRect{100, 100, 400, 300});
    }
    return Services.Get();
  }
  os::HWND FormWindow() { return FormOf(Form())->Controller->GetHandle(); }
  // Splits the record at line ends and relies on the script ending each argument with one:
  // "a\nb\n" gives {"a", "b"}. An empty argument comes back as an empty string.
  Args Recorded() {
    Args lines;
    std::string text = testfs::ReadFile(record);
    size_t pos = 0;
    while (pos < text.size()) {
      size_t end = text.find('\n', pos);
      lines.push_back(text.substr(pos, end - pos));
      pos = end + 1;
    }
    return lines;
  }

  TFormUnitState Saved;
  TCreateDrawSurfaceHook SavedHook = nullptr;
  TFakeWindowApp App;
  Ref<TFormServices> Services;
  // Declared before bin and record, whose initialisers use it; members are initialised in this
  // order. Being declared earlier than path, it is also destroyed after it, so PATH is let go
  // before the folder.
  testfs::TempFolder dir{"vsp_dialogs"};
  std::string bin = dir / "bin";
  std::string record = dir / "args";
  std::unique_ptr<testfs::ScopedEnv> path;
  String StartDir;
};

}  // namespace

TEST(DialogOptions, BitsMapToTheOlderDialogsFlags) {
  // The mapping is not a plain copy of the bits: 1u << 5 is 0x20 but gives 0x100. Bits 2 and 3
  // together give 0xC, which shows that results are combined, and bit 21 has no older flag and
  // gives 0.
  const std::vector<std::pair<uint32_t, uint32_t>> cases = {
      {1u << 0, 0x1}, {1u << 1, 0x2}, {1u << 5, 0x100}, {1u << 6, 0x200}, {1u << 7, 0x400},
      {1u << 16, 0x100000}, {1u << 18, 0x800000}, {1u << 19, 0x2000000}, {1u << 20, 0x10000000},
      {(1u << 2) | (1u << 3), 0xC}, {1u << 21, 0}};
  for (auto [bits, flags] : cases) EXPECT_EQ(OldDialogFlags(bits), flags) << std::hex << bits;
}

TEST(DialogOptions, TheFileBufferIsJoinedWithTheFolder) {
  struct Case {
    // Built with an explicit length, since a plain literal would be cut at its first NUL.
    std::u16string buffer;
    bool multi;
    std::vector<String> files;
  };
  // With multi set, the first string is the folder and the later ones are names in it; a lone
  // string is a whole path. A name keeps its last component, so "sub\b" in /tmp/s gives /tmp/s/b,
  // and the root folder gets no second slash. Without multi, reading stops at the first NUL.
  const std::vector<Case> cases = {
      {std::u16string(u"/tmp/a\0\0", 8), false, {u"/tmp/a"}},
      {std::u16string(u"/tmp/s\0a\0b\0\0", 12), false, {u"/tmp/s"}},
      {std::u16string(u"/tmp/s\0a\0sub\\b\0\0", 16), true, {u"/tmp/s/a", u"/tmp/s/b"}},
      {std::u16string(u"/\0a\0B\0\0", 7), true, {u"/a", u"/B"}},
      {std::u16string(u"/tmp/one\0\0", 10), true, {u"/tmp/one"}},
      {std::u16string(u"\0\0", 2), true, {}},
  };
  for (const Case& c : cases) {
    Ref<TStringList> files = New<TStringList>();
    ParseFileBuffer(c.buffer.c_str(), c.multi, files.Get());
    std::vector<String> got;
    for (int32_t i = 0; i < files->GetCount(); ++i) got.push_back(files->GetString(i));
    EXPECT_EQ(got, c.files);
  }
}

TEST_F(FrameDialogs, DialogsAskTheirFlagsAndArguments) {
  WriteExecutable(bin + "/zenity", "#!/bin/sh\n");
  UsePath(false);
  os::test::RecordingChooser rec;
  // Empty output with exit code 1 is the answer of a cancelled chooser, so Execute returns false
  // while the call is still recorded.
  rec.Answer = {"", 1};

  Ref<TFrameFormOpenDialog> open = OpenDialogFunc(Form());
  open->Filter = u"Glm Slideshow|*.glmav;*.glshow;*.exe|All Files|*.*";
  // The index counts from 1, so 2 picks "All Files". The chosen filter is passed first, ahead of
  // its place in the list, and its *.* becomes a plain *.
  open->FilterIndex = 2;
  open->InitialDir = u"/home/u/shows";
  EXPECT_FALSE(open->Execute());
  open->Options = 1;
  open->InitialDir.clear();
  // Shell characters, a space and a leading dash must arrive unchanged inside one argument;
  // nothing may expand or split them.
  open->FileName = u"-x;$(id) a";
  open->Execute();
  ASSERT_EQ(rec.Calls.size(), 2u);
  EXPECT_EQ(rec.Calls[0].flags, 0x800000u | 0x8u | kAlwaysFlags);
  EXPECT_EQ(rec.Calls[0].args, (Args{"--file-selection", "--filename=/home/u/shows/", "--file-filter=All Files | *",
                                     "--file-filter=Glm Slideshow | *.glmav *.glshow *.exe"}));
  // Options = 1 adds 0x200 here, and the arguments gain --multiple with a newline as separator, so
  // names containing spaces or bars stay whole.
  EXPECT_EQ(rec.Calls[1].flags, 0x800000u | 0x8u | 0x200u | kAlwaysFlags);
  EXPECT_EQ(rec.Calls[1].args[1], "--filename=-x;$(id) a");
  EXPECT_EQ(Args(rec.Calls[1].args.end() - 2, rec.Calls[1].args.end()), (Args{"--multiple", "--separator=\n"}));

  Ref<TFrameFormSaveDialog> save = SaveDialogFunc(Form());
  save->DoExecute(save->Component);
  save->Options = 1;
  save->DoExecute(save->Component);
  ASSERT_EQ(rec.Calls.size(), 4u);
  EXPECT_EQ(rec.Calls[2].flags, kAlwaysFlags);
  EXPECT_EQ(rec.Calls[2].args, (Args{"--file-selection", "--save"}));
  // The same option value means something else for a save dialog: 1 gives 0x2 and
  // --confirm-overwrite.
  EXPECT_EQ(rec.Calls[3].flags, 0x2u | kAlwaysFlags);
  EXPECT_EQ(rec.Calls[3].args, (Args{"--file-selection", "--save", "--confirm-overwrite"}));
  EXPECT_EQ(PendingXPDialog, nullptr);
}

TEST_F(FrameDialogs, TheOwnerIsTheFormsWindowElseTheApplications) {
  EXPECT_EQ(GetDialogOwnerWindow(Form(), nullptr), FormWindow());
  EXPECT_EQ(GetDialogOwnerWindow(nullptr, Form()->RootControl), FormWindow());
  // The lookup itself returns null when it has neither services nor control. Falling back to the
  // application's window happens in the dialog object, as the next checks show.
  EXPECT_EQ(GetDialogOwnerWindow(nullptr, nullptr), nullptr);
  os::HWND appWindow = dynamic_cast<TCustomWinApplication*>(Application)->GetHandle();
  EXPECT_EQ(New<TSaveDialog>(nullptr)->OwnerWindow, appWindow);
  EXPECT_EQ(New<TOpenDialog>(FormWindow())->OwnerWindow, FormWindow());
}

TEST_F(FrameDialogs, OpenDialogsTakeTheChooserAnswer) {
  UsePath(true);
  // 5 + 300 + 7 = 312 characters, to show that a long answer isn't cut to a fixed buffer size.
  const std::string longPath = "/tmp/" + std::string(300, 'p') + ".glshow";
  struct Case {
    const char* what;
    std::string script;
    uint32_t options;
    bool result;
    std::vector<String> files;
  };
  const std::vector<Case> cases = {
      {"one file", Zenity(record, "/tmp/a.glshow\\n"), 0, true, {u"/tmp/a.glshow"}},
      {"several files", Zenity(record, "/tmp/s/a.glshow\\n/tmp/s/b.glmav\\n"), 1, true,
       {u"/tmp/s/a.glshow", u"/tmp/s/b.glmav"}},
      {"a long path", Zenity(record, longPath + "\\n"), 0, true, {U(longPath)}},
      {"cancel", Zenity(record, "", 1), 0, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteExecutable(bin + "/zenity", c.script);
    Ref<TFrameFormOpenDialog> open = OpenDialogFunc(Form());
    // A leftover name shows that Execute replaces it even on cancel, where FileName must end up
    // empty.
    open->FileName = u"old";
    open->Options = c.options;
    EXPECT_EQ(open->Execute(), c.result);
    // Cancelling is not an error: the code stays 0 there, whereas a missing chooser below sets
    // CDERR_INITIALIZATION.
    EXPECT_EQ(os::CommDlgExtendedError(), 0u);
    std::vector<String> got;
    for (int32_t i = 0; i < open->Files->GetCount(); ++i) got.push_back(open->Files->GetString(i));
    EXPECT_EQ(got, c.files);
    EXPECT_EQ(open->FileName, c.files.empty() ? String() : c.files[0]);
    EXPECT_EQ(PendingXPDialog, nullptr);
  }
  // A save dialog takes the chosen name.
  WriteExecutable(bin + "/zenity", Zenity(record, "/tmp/new.glshow\\n"));
  Ref<TFrameFormSaveDialog> save = SaveDialogFunc(Form());
  EXPECT_TRUE(save->DoExecute(save->Component));
  EXPECT_EQ(save->FileName, u"/tmp/new.glshow");

  // Without any chooser: false, nothing shown.
  fs::remove(bin + "/zenity");
  UsePath(false);
  Ref<TFrameFormOpenDialog> open = OpenDialogFunc(Form());
  EXPECT_FALSE(open->Execute());
  EXPECT_EQ(os::CommDlgExtendedError(), os::CDERR_INITIALIZATION);
  EXPECT_TRUE(open->Files->GetCount() == 0 && open->FileName.empty());
}

namespace {

// Runs on the application queue while a chooser waits: notes the state and
// moves the current directory away, then lets the chooser answer.
struct TDuringCall {
  std::string flag;
  os::HWND owner = nullptr;
  // The starting values of depth and ownerEnabled are the ones the test rejects, so a call that
  // never runs fails the checks.
  int32_t depth = -1;
  bool ownerEnabled = true;
  void Run(intptr_t, int32_t, TObject*) {
    depth = ModalLoopDepth;
    ownerEnabled = os::IsWindowEnabled(owner);
    SetCurrentDir(u"/");
    // Written last, because this file releases the waiting script; the state has to be noted and
    // the directory moved while the dialog is still open.
    testfs::WriteFile(flag, "x");
  }
};

}  // namespace

TEST_F(FrameDialogs, WhileTheChooserRunsTheFormWaitsAndTheLoopGoesOn) {
  UsePath(true);
  const std::string flag = dir / "dispatched";
  // Polls every 10 ms for at most 1000 rounds, about 10 seconds, so a loop that never dispatches
  // the call ends in a failed check and not in a hang.
  const std::string wait = "#!/bin/sh\ni=0\nwhile [ ! -e '" + flag +
                           "' ] && [ $i -lt 1000 ]; do sleep 0.01; i=$((i+1)); done\n";
  const std::string work = dir / "work";
  fs::create_directories(work);
  // The script prints a path in both rounds, so the exit code alone decides the result. Window
  // state, loop depth and directory must be restored after a cancel too.
  for (int code : {0, 1}) {
    SCOPED_TRACE(code);
    // A flag left from the first round would let the second script finish without waiting.
    fs::remove(flag);
    WriteExecutable(bin + "/zenity", wait + "echo /tmp/chosen.glshow\nexit " + std::to_string(code) + "\n");
    ASSERT_TRUE(SetCurrentDir(U(work)));
    TDuringCall during{flag, FormWindow()};
    // Queued before Execute and dispatched by the loop that Execute runs; during must stay alive
    // until then, as the queue holds its address.
    Application->PostCall(TCallMethod::Of<&TDuringCall::Run>(&during), 0, 0, nullptr);
    Ref<TFrameFormOpenDialog> open = OpenDialogFunc(Form());
    EXPECT_EQ(open->Execute(), code == 0);
    EXPECT_EQ(during.depth, 1);
    EXPECT_FALSE(during.ownerEnabled);
    EXPECT_TRUE(os::IsWindowEnabled(FormWindow()));
    EXPECT_EQ(ModalLoopDepth, 0);
    // Run moved to the root folder, so this holds only if the dialog puts the directory back.
    EXPECT_EQ(GetCurrentDir(false), U(work));
  }
}

TEST_F(FrameDialogs, TheFolderDialogStartsAtAnExistingFolder) {
  UsePath(true);
  const std::string longFolder = "/tmp/" + std::string(300, 'f');
  const std::string start = dir / "start here";
  fs::create_directories(start);
  struct Case {
    const char* what;
    String folder;
    std::string output;
    int code;
    bool result;
    Args args;
    String chosen;
  };
  // An existing start is passed with a trailing slash, its space kept within one argument; a
  // missing one is dropped from the arguments. Cancel leaves Folder as it was, unlike the open
  // dialog, which clears its name.
  const std::vector<Case> cases = {
      {"an existing start", U(start), "/tmp/x y\\n", 0, true,
       {"--file-selection", "--directory", "--filename=" + start + "/"}, u"/tmp/x y"},
      {"a missing start", U(dir / "missing"), "/tmp/x y\\n", 0, true, {"--file-selection", "--directory"},
       u"/tmp/x y"},
      {"a long folder", u"", longFolder + "\\n", 0, true, {"--file-selection", "--directory"}, U(longFolder)},
      {"cancel", U(start), "", 1, false, {"--file-selection", "--directory", "--filename=" + start + "/"},
       U(start)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteExecutable(bin + "/zenity", Zenity(record, c.output, c.code));
    Ref<TFrameFormFolderDialog> folder = FolderDialogFunc(Form());
    folder->Folder = c.folder;
    EXPECT_EQ(folder->DoExecute(folder->Component), c.result);
    EXPECT_EQ(Recorded(), c.args);
    EXPECT_EQ(folder->Folder, c.chosen);
    EXPECT_EQ(PendingXPDialog, nullptr);
  }
  fs::remove(bin + "/zenity");
  UsePath(false);
  Ref<TFrameFormFolderDialog> folder = FolderDialogFunc(Form());
  folder->Folder = U(start);
  EXPECT_FALSE(folder->DoExecute(folder->Component));
  EXPECT_EQ(folder->Folder, U(start));
}
