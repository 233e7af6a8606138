// The main window: the show the start-up picks from the command line, the
// open dialog's filter, and on the fake window back end (boxes answered
// through the modal answerer, the shell recording) the refusals of a show
// and their boxes, the end of a closing show, activation, closing and the
// cursor callbacks.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <ostream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "PlayerTestUtils.h"
#include "foundation/app/kvApplication.h"
#include "foundation/system/kvScreenSaverUtils.h"
#include "foundation/files/kxFileUtils.h"
#include "foundation/runtime/kxTypes.h"
#include "foundation/threads/kvTiming.h"
#include "player/kvActions.h"
#include "player/kvGlmInputMapping.h"
#include "tests/common/DesktopTestData.h"
#include "tests/common/LogCapture.h"
#include "tests/common/NamedCharacters.h"
#include "ui/frames/kvDrawFrameUtils.h"
#include "ui/platform/kvFrameDialogs.h"
#include "platform/dynlib/osDynLib.h"
#include "platform/shell/osInstalledApplications.h"
#include "platform/shell/osShell.h"
#include "platform/window/osWindow.h"
#include "playerbase/kvExtLists.h"
#include "player/engine/kvGlmEngine2.h"
#include "player/kvBuildSettings.h"
#include "player/kvFormUtils.h"
#include "player/kvGlmShowViewer.h"
#include "player/MainUnit.h"
#include "player/kvPlayerUtils.h"
#include "showdata/loader/kvGlmLoader2.h"
#include "tests/common/TempFolder.h"
#include "tests/ui/FakeWindowApp.h"
#include "tools/showwriter/swShow.h"
#include "ui/frames/kvDrawFormServices.h"
#include "foundation/runtime/kvRuntime.h"
#include "graphics/bitmaps/SysBitmap.h"
#include "graphics/pictures/SysImage.h"
#include "graphics/bitmaps/kvPixelFormat.h"
#include "graphics/kvPrintUtils.h"
#include "platform/kernel/text/osText.h"
#include "tests/common/WaitHelpers.h"
#include "tests/media/MediaLibraries.h"
#include "tests/player/ViewerEngineSupport.h"
#include "ui/forms/winForms.h"

using playertest::TBoxAnswers;
using playertest::TCommandLineScope;
using playertest::U16;

// The slides a set holds, 0 for nil (the slide loader's; its header is not
// needed here otherwise).
int32_t GetCount(const TSlidesCache* Cache);

namespace {

TEST(StartupShowName, FollowsTheCommandLine) {
  testfs::TempFolder Dir;
  char Host[256] = {};
  ASSERT_EQ(0, ::gethostname(Host, sizeof Host - 1));
  const std::string Program = Dir / "bin/player";
  std::filesystem::create_directories(Dir / "bin");
  std::filesystem::create_directories(Dir / "work/shows");
  testfs::WriteFile(Dir / "work/shows/s.glmav", "x");
  testfs::WriteFile(Dir / "work/both.glmav", "x");
  testfs::WriteFile(Dir / "bin/both.glmav", "x");
  testfs::WriteFile(Dir / "bin/beside.glmav", "x");
  const struct {
    String Args;
    String Expected;
    bool FromProject;
  } Cases[] = {
      {u"", U16(Program), false},
      // A show name found nowhere is named in the working folder.
      {u"s.GLMAV", U16(Dir / "work/s.GLMAV"), false},
      {u"notes.txt", U16(Program), false},
      // An option's value is no show; the word after it is.
      {u"-slide 2 s.glmav", U16(Dir / "work/s.glmav"), false},
      {u"-slide 2", U16(Program), false},
      {u"-icc -filename s.glmav", U16(Dir / "work/s.glmav"), false},
      {u"-nomouse s.glshow", U16(Dir / "work/s.glshow"), false},
      // A relative name means the working folder; beside the program only
      // when the working folder has no such file.
      {u"both.glmav", U16(Dir / "work/both.glmav"), false},
      {u"beside.glmav", U16(Dir / "bin/beside.glmav"), false},
      {u"-filename p.glm", U16(Dir / "work/p.glm"), true},
      {u"-exename x", U16(Dir / "work/x"), false},
      {u"-exename ../x.glmav", U16(Dir / "x.glmav"), false},
      {U16(Dir / "abs.glmav"), U16(Dir / "abs.glmav"), false},
      // Found only under the working folder.
      {u"shows/s.glmav", U16(Dir / "work/shows/s.glmav"), false},
      {u"shows/s", U16(Program), false},  // no show extension
      {u"-exename shows/s.exe", U16(Dir / "work/shows/s.exe"), false},
      // An address of this machine (no host, "localhost" or its own name)
      // is its path; one that names no file here is the show as given,
      // never a name in the working folder nor passed over.
      {u"file://" + U16(std::string(Host)) + U16(Dir / "work/shows/s.glmav"), U16(Dir / "work/shows/s.glmav"), false},
      {u"FILE://localhost" + U16(Dir / "work/shows/s.glmav"), U16(Dir / "work/shows/s.glmav"), false},
      {u"file://", u"file://", false},
      {u"file:///work/my%2", u"file:///work/my%2", false},
      {u"file://other-host.invalid/s", u"file://other-host.invalid/s", false},
  };
  testfs::ScopedWorkingFolder Work(Dir / "work");
  for (const auto& C : Cases) {
    SCOPED_TRACE(testing::PrintToString(C.Args));
    TCommandLineScope Line(U16(Program), C.Args);
    bool FromProject = !C.FromProject;
    EXPECT_EQ(C.Expected, GetStartupShowName(FromProject));
    EXPECT_EQ(C.FromProject, FromProject);
  }
}

TEST(ExtListToFilter, JoinsTheExtensionsEitherWay) {
  String R = u"old";
  ExtListToFilter(R, ShowExtensions, 2, true);
  EXPECT_EQ(u"*.glmav;*.glshow;*.exe", R);
  EXPECT_EQ(u"Glm Slideshow|" + R + u"|All Files|*.*", u"Glm Slideshow|*.glmav;*.glshow;*.exe|All Files|*.*");
  ExtListToFilter(R, ShowExtensions, 2, false);
  EXPECT_EQ(u"*.exe;*.glshow;*.glmav", R);
  ExtListToFilter(R, ShowExtensions, 0, false);
  EXPECT_EQ(u"*.exe", R);
}

// A screen-saver service whose other instance runs.
class TOtherSaverRuns : public TScreenSaverUtils {
  KV_CLASS(TOtherSaverRuns)
  bool IsRunning() override { return true; }
};

// An open dialog that records its filter and answers Pick (none: cancel).
struct TDialogScript {
  std::vector<String> Filters;
  String Pick;
};
TDialogScript* gDialog = nullptr;

class TFakeOpenDialog : public TFrameFormOpenDialog {
  KV_CLASS(TFakeOpenDialog)
  TFakeOpenDialog() : TFrameFormOpenDialog(nullptr, nullptr) {}
  bool DoExecute(TFrameControl*) override {
    gDialog->Filters.push_back(Filter);
    if (!gDialog->Pick.empty()) Files->Add(gDialog->Pick);
    return !gDialog->Pick.empty();
  }
  static Ref<TFrameFormOpenDialog> Make(TFormServices*) { return New<TFakeOpenDialog>(); }
};

class MainFormTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SavedAlloc = AllocFormFunc;
    AllocFormFunc = &AllocDrawFormServices;
    App.Start();
    Form = CreateMainForm();
    ASSERT_NE(nullptr, Form->Viewer);
    ASSERT_NE(nullptr, Form->MouseMonitor);
  }
  void TearDown() override {
    if (Form && Form->Viewer) {
      // A resumed viewer posted its play loop: let it see the pause.
      Form->Viewer->SetPaused(true);
      Application->ProcessMessages();
    }
    if (Form) ::Free(Form->Services);
    Form = nullptr;
    DoneAboutBox();
    ::Free(CurrentShowLocator);
    CurrentShowLocator = nullptr;
    RememberedExeName.clear();
    RememberedProjectFile.clear();
    SetScreenSaverUtils(nullptr);
    App.Stop();
    AllocFormFunc = SavedAlloc;
  }
  // B written as a show container; answers its path.
  String WriteShow(const showwriter::ShowBuilder& B, const std::string& Name) {
    showwriter::WriteFile(Dir / Name, B.Container().Build());
    return U16(Dir / Name);
  }
  // Makes the show current without the viewer opening it.
  void MakeCurrent(const showwriter::ShowBuilder& B) {
    String Error;
    Ref<TGlmShowLocator> L = ::OpenShow(WriteShow(B, "current.glmav"), Error);
    ASSERT_TRUE(L);
    ::Free(CurrentShowLocator);
    CurrentShowLocator = L.Detach();
  }
  // The system's close button: the window gets its close message.
  void CloseThroughTheFrame() {
    auto* Window = dynamic_cast<TWinFormController*>(FormOf(Form->Services)->Controller);
    ASSERT_NE(nullptr, Window);
    Window->HandleNeeded();
    os::SendMessage(Window->Handle, os::WM_CLOSE, 0, 0);
  }
  // The viewer with an engine that has no screen and plays nothing.
  void MakeEngine() {
    Form->Viewer->CreateEngine(nullptr);
    ASSERT_NE(nullptr, Form->Viewer->Engine);
  }

  testfs::TempFolder Dir;
  TCommandLineScope Line{u"/opt/x/player", u""};
  TBoxAnswers Answers;
  TAllocFormFunc SavedAlloc = nullptr;
  TFakeWindowApp App;
  os::test::RecordingShell Shell;
  TMainForm* Form = nullptr;
};

TEST_F(MainFormTest, AnOldShowIsRefusedWithOneCloseButton) {
  showwriter::ShowBuilder B = showwriter::MinimalShow();
  B.Main().Set("minorversion", 32);
  EXPECT_FALSE(Form->OpenShow(WriteShow(B, "old.glmav"), true, 0, false, true));
  ASSERT_EQ(1u, Answers.Questions.size());
  const os::ModalQuestion& Q = Answers.Questions[0];
  EXPECT_EQ(os::ModalKind::FrameMessageBox, Q.kind);
  EXPECT_EQ(u"Vesperine", Q.caption);
  EXPECT_EQ(u"This show file is out of date and is not supported by Vesperine.", Q.text);
  EXPECT_EQ(std::vector<std::u16string>{u"Close"}, Q.buttons);
  EXPECT_TRUE(Shell.Calls.empty());
  EXPECT_EQ(nullptr, CurrentShowLocator);
}

TEST_F(MainFormTest, ANewerShowOffersTheDownloadPage) {
  showwriter::ShowBuilder B = showwriter::MinimalShow();
  B.Main().Set("minorversion", 34);
  const String Path = WriteShow(B, "new.glmav");
  for (const int32_t Button : {1, 0}) {
    Answers.Reset({Button});
    EXPECT_FALSE(Form->OpenShow(Path, true, 0, false, true));
    ASSERT_EQ(1u, Answers.Questions.size());
    const os::ModalQuestion& Q = Answers.Questions[0];
    EXPECT_EQ(u"Vesperine", Q.caption);
    EXPECT_EQ(u"Vesperine is out of date. Download and install the new version.", Q.text);
    EXPECT_EQ((std::vector<std::u16string>{u"Download new Vesperine", u"Close"}), Q.buttons);
    EXPECT_EQ(0, Q.defaultIndex);
    EXPECT_EQ(1, Q.cancelIndex);
  }
  // Only the download answer hands the page to the shell.
  ASSERT_EQ(1u, Shell.Calls.size());
  EXPECT_EQ(String(kDownloadPageAddress), Shell.Calls[0].file);
}

TEST_F(MainFormTest, LoadFailuresShowTheErrorBox) {
  const String Missing = U16(Dir / "missing");
  EXPECT_FALSE(Form->OpenShow(Missing, true, 0, false, true));
  ASSERT_EQ(1u, Answers.Questions.size());
  {
    const os::ModalQuestion& Q = Answers.Questions[0];
    EXPECT_EQ(u"player Error", Q.caption);
    EXPECT_EQ(std::vector<std::u16string>{u"Ok"}, Q.buttons);
    // The name given and the path tried are one: named once.
    const String Tail = u"\r\"" + Missing + u"\"";
    ASSERT_GT(Q.text.size(), Tail.size());
    EXPECT_EQ(Tail, Q.text.substr(Q.text.size() - Tail.size()));
    EXPECT_EQ(String::npos, Q.text.substr(0, Q.text.size() - Tail.size()).find(u'\r'));
  }
  // A show name that resolves to another file names both: the file tried,
  // and the name it was tried for and why.
  testfs::WriteFile(Dir / "bad.glshow", "not a show");
  Answers.Reset();
  EXPECT_FALSE(Form->OpenShow(U16(Dir / "bad"), true, 0, false, true));
  ASSERT_EQ(1u, Answers.Questions.size());
  EXPECT_TRUE(Answers.Questions[0].text.ends_with(u"\r\"" + U16(Dir / "bad.glshow") + u"\" (tried for \"" +
                                                  U16(Dir / "bad") +
                                                  u"\": a show file of the same name comes first, ending in "
                                                  u".glmav, then .glshow, then .exe)"))
      << os::Utf16ToUtf8(Answers.Questions[0].text);

  Answers.Reset();
  const String Project = U16(Dir / "nowhere/Project.glm");
  EXPECT_FALSE(Form->OpenShow(Project, false, 0, false, true));
  ASSERT_EQ(1u, Answers.Questions.size());
  EXPECT_EQ(u"Can`t Load .glm File (no such file)\r\"" + Project + u"\"", Answers.Questions[0].text);
  EXPECT_EQ(u"player Error", Answers.Questions[0].caption);

  // A project file past the size a show may hold is refused with that
  // reason (a sparse file: its size is looked at before anything is read).
  Answers.Reset();
  const std::string Huge = Dir / "huge/Project.glm";
  std::filesystem::create_directories(Dir / "huge");
  testfs::WriteFile(Huge, "[Main]\r\n");
  std::filesystem::resize_file(Huge, int64_t(40) << 20);
  EXPECT_FALSE(Form->OpenShow(U16(Huge), false, 0, false, true));
  ASSERT_EQ(1u, Answers.Questions.size());
  EXPECT_EQ(u"Can`t Load .glm File (the project text is past the 32 MB a show may hold)\r\"" +
                U16(Huge) + u"\"",
            Answers.Questions[0].text);
}

TEST_F(MainFormTest, ARefusedPasswordEndsWithoutAnotherBox) {
  showwriter::ShowBuilder B = showwriter::MinimalShow();
  B.Main().Set("opt_usepass", 1).Set("opt_pass", "Secret1");
  Answers.Reset({1});  // Cancel
  EXPECT_FALSE(Form->OpenShow(WriteShow(B, "locked.glmav"), true, 0, false, true));
  ASSERT_EQ(1u, Answers.Questions.size());
  EXPECT_EQ(os::ModalKind::InputBox, Answers.Questions[0].kind);
  EXPECT_EQ(nullptr, CurrentShowLocator);
}

TEST_F(MainFormTest, AScreenSaverRunIsRefusedWhileAnotherRuns) {
  testfs::TempFolder Bin;
  TCommandLineScope Saver(U16(Bin / "show.scr"), u"/s");
  SetScreenSaverUtils(New<TOtherSaverRuns>());
  const String Show = WriteShow(showwriter::MinimalShow(), "saver.glmav");
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(Form->OpenShow(Show, true, 0, false, true));
  EXPECT_EQ("show.scr: the screen saver runs already: \"" + os::Utf16ToUtf8(Show) + "\"\n",
            ::testing::internal::GetCapturedStderr());
  EXPECT_TRUE(Answers.Questions.empty());
}

TEST_F(MainFormTest, TheEndOfAClosingShowClosesAndTerminates) {
  MakeCurrent(showwriter::MinimalShow());  // "opt_repeat" "close"
  ASSERT_EQ(1, CurrentEndMode());
  Form->OnPosition(nullptr, 9000, false);
  EXPECT_FALSE(Application->TerminateRequested());
  Form->OnPosition(nullptr, 9000, true);
  EXPECT_TRUE(Form->EndedAtLast || Application->TerminateRequested());
  EXPECT_TRUE(Application->TerminateRequested());
  EXPECT_FALSE(Form->Closing);
}

TEST_F(MainFormTest, ARepeatingShowStaysOpenAtItsEnd) {
  showwriter::ShowBuilder B = showwriter::MinimalShow();
  B.Main().Set("opt_repeat", "repeat");
  MakeCurrent(B);
  Form->OnPosition(nullptr, 9000, true);
  EXPECT_FALSE(Form->EndedAtLast);
  EXPECT_FALSE(Application->TerminateRequested());
}

TEST_F(MainFormTest, CloseQueryWithNothingToRunDetachesAndTerminates) {
  MakeEngine();
  Form->Closing = true;
  EXPECT_FALSE(Form->CloseQuery(Form->Services)) << "a nested close stays open";
  EXPECT_FALSE(Application->TerminateRequested());
  Form->Closing = false;

  MakeCurrent(showwriter::MinimalShow());
  Form->CloseByAction = true;
  EXPECT_TRUE(Form->CloseQuery(Form->Services));
  EXPECT_FALSE(Form->Viewer->OnPosition);
  EXPECT_FALSE(Form->Viewer->OnAction);
  EXPECT_FALSE(Form->CloseByAction);
  EXPECT_TRUE(Form->Viewer->Paused);
  EXPECT_TRUE(Application->TerminateRequested());
}

TEST_F(MainFormTest, ActivationPausesAndRestores) {
  MakeEngine();
  showwriter::ShowBuilder B = showwriter::MinimalShow();
  MakeCurrent(B);
  Form->Viewer->SetPaused(false);
  Form->OnActivate(nullptr, false);
  EXPECT_TRUE(Form->Viewer->Paused);
  Form->OnActivate(nullptr, true);
  EXPECT_FALSE(Form->Viewer->Paused);

  B.Main().Set("opt_pausewheninactive", 0);
  MakeCurrent(B);
  Form->OnActivate(nullptr, false);
  EXPECT_FALSE(Form->Viewer->Paused);
}

TEST_F(MainFormTest, TheCursorFollowsHidingAndHover) {
  MakeEngine();
  TGlmEngine* Engine = Form->Viewer->Engine;
  TMouseMonitor* Monitor = Form->MouseMonitor;

  Engine->HoverClass = TByteString("NavPanel");
  Monitor->SetCursorHidden(true);
  EXPECT_FALSE(Monitor->CursorHidden) << "over the navigation panel the cursor shows again";
  EXPECT_EQ(0, Form->Viewer->Cursor);

  Engine->HoverClass = TByteString("TGlmText");
  Monitor->SetCursorHidden(true);
  EXPECT_EQ(-1, Form->Viewer->Cursor);
  Form->UpdateCursor(nullptr);
  EXPECT_EQ(-1, Form->Viewer->Cursor) << "a hidden cursor stays hidden";
  Monitor->SetCursorHidden(false);
  EXPECT_EQ(0, Form->Viewer->Cursor);

  const struct {
    bool Flag;
    const char* Class;
    int32_t Cursor;
  } Cases[] = {{true, "TGlmText", 4}, {true, "TGlmButton", 0}, {false, "TGlmText", 0}, {true, "", 4}};
  for (const auto& C : Cases) {
    Engine->HoverFlag = C.Flag;
    Engine->HoverClass = TByteString(C.Class);
    Form->UpdateCursor(nullptr);
    EXPECT_EQ(C.Cursor, Form->Viewer->Cursor) << C.Class << " " << C.Flag;
  }
}

TEST_F(MainFormTest, AStartWithoutAShowOffersTheDialogAndFails) {
  TDialogScript Dialog;
  gDialog = &Dialog;
  const TOpenDialogFunc SavedDialog = OpenDialogFunc;
  OpenDialogFunc = &TFakeOpenDialog::Make;
  struct TRestore {
    TOpenDialogFunc F;
    ~TRestore() {
      OpenDialogFunc = F;
      gDialog = nullptr;
    }
  } Restore{SavedDialog};

  // The program file carries no show; the open dialog is cancelled.
  TCommandLineScope Bare(U16(Dir / "player"), u"");
  testfs::WriteFile(Dir / "player", "no show here");
  {
    testlog::LogCapture Log;
    Form->DeferredStart(0, 0, nullptr);
    EXPECT_EQ((std::vector<String>{u"DragDrop FN: ", u"Init Finish"}), testlog::gLogged);
  }
  EXPECT_EQ(std::vector<String>{u"Glm Slideshow|*.glmav;*.glshow;*.exe|All Files|*.*"}, Dialog.Filters);
  EXPECT_TRUE(Answers.Questions.empty()) << "a cancelled dialog shows no box";
  EXPECT_TRUE(Form->StartupFailed);
  EXPECT_TRUE(Application->TerminateRequested());

  // A show chosen in the dialog that fails is not asked for again.
  testfs::WriteFile(Dir / "chosen.glmav", "not a show");
  Dialog.Pick = U16(Dir / "chosen.glmav");
  EXPECT_FALSE(Form->OpenShow(U16(Dir / "player"), true, 0, false, false));
  EXPECT_EQ(2u, Dialog.Filters.size());
  ASSERT_EQ(1u, Answers.Questions.size());
  EXPECT_TRUE(Answers.Questions[0].text.ends_with(u"\r\"" + Dialog.Pick + u"\"")) << os::Utf16ToUtf8(Answers.Questions[0].text);
}

// Without a file chooser nothing is offered: the start-up shows its error
// box, writes the reason and the path tried as one line, and fails.
// A file given without a show extension is passed over for the program's
// own show; when the program holds none, the file given is named (once).
// With nothing given, the error output says so and gives the usage, and the
// box says how to give a show.
TEST_F(MainFormTest, AStartWithoutAShowOrAChooserShowsTheErrorBox) {
  testfs::ScopedEnv NoChooser("PATH", (Dir / "no-programs").c_str());
  const String Player = U16(Dir / "player");
  testfs::WriteFile(Dir / "player", "no show here");
  testfs::WriteFile(Dir / "notes.txt", "Some notes.\n");
  testfs::WriteFile(Dir / "notes.glmav", "Some notes, no show.\n");
  const String Address = u"file://" + U16(Dir.Path());
  const struct {
    String Args;
    std::string Line;
    String Box;
  } Cases[] = {
      {u"", "player: no show given\nUsage: player [OPTION...] [SHOW]\n",
       u"No show given.\rOpen a show file (.glmav or .glshow) with the player, or name it on the command line."},
      {U16(Dir / "notes"), "player: Slideshow File not Found: \"" + (Dir / "notes") + "\"\n",
       u"Slideshow File not Found\r\"" + U16(Dir / "notes") + u"\""},
      {u"-nomouse /dev/zero", "player: Can`t Load Show (not a regular file): \"/dev/zero\"\n",
       u"Can`t Load Show (not a regular file)\r\"/dev/zero\""},
      // An address that names no file on this machine: why, each its own.
      {u"file://other-host.invalid/s.glmav",
       "player: Can`t Load Show (a file on another machine, 'other-host.invalid': the player plays only files on "
       "this machine): \"file://other-host.invalid/s.glmav\"\n",
       u"Can`t Load Show (a file on another machine, 'other-host.invalid': the player plays only files on this "
       u"machine)\r\"file://other-host.invalid/s.glmav\""},
      {Address + u"/hash#1.glmav",
       "player: Can`t Load Show (a fragment, '#1.glmav', names no file: a '#' in a file's name is written %23): \"" +
           os::Utf16ToUtf8(Address) + "/hash#1.glmav\"\n",
       u"Can`t Load Show (a fragment, '#1.glmav', names no file: a '#' in a file's name is written %23)\r\"" +
           Address + u"/hash#1.glmav\""},
      {Address + u"/s.glmav?x=1",
       "player: Can`t Load Show (a query, '?x=1', names no file: a '?' in a file's name is written %3F): \"" +
           os::Utf16ToUtf8(Address) + "/s.glmav?x=1\"\n",
       u"Can`t Load Show (a query, '?x=1', names no file: a '?' in a file's name is written %3F)\r\"" + Address +
           u"/s.glmav?x=1\""},
      {Address + u"/my%2",
       "player: Can`t Load Show (a broken escape, '%2': a '%' in a file's name is written %25): \"" +
           os::Utf16ToUtf8(Address) + "/my%2\"\n",
       u"Can`t Load Show (a broken escape, '%2': a '%' in a file's name is written %25)\r\"" + Address + u"/my%2\""},
      {u"file://",
       "player: Can`t Load Show (an address without a path from the root: file:///folder/name): \"file://\"\n",
       u"Can`t Load Show (an address without a path from the root: file:///folder/name)\r\"file://\""},
      // A show's name after -icc is its value: said, with the name.
      {u"-icc " + U16(Dir / "s.glmav"),
       "player: no show given ('" + (Dir / "s.glmav") + "' was taken as -icc's profile: give the profile first, "
           "-icc auto " + (Dir / "s.glmav") + ")\nUsage: player [OPTION...] [SHOW]\n",
       u"No show given ('" + U16(Dir / "s.glmav") + u"' was taken as -icc's profile: give the profile first, -icc "
           u"auto " + U16(Dir / "s.glmav") + u").\rOpen a show file (.glmav or .glshow) with the player, or name it "
           u"on the command line."},
      {u"-icc sRGB", "player: no show given\nUsage: player [OPTION...] [SHOW]\n",
       u"No show given.\rOpen a show file (.glmav or .glshow) with the player, or name it on the command line."},
      // The show file of the same name comes first: the file tried is
      // named, and why it was.
      {u"-exename " + U16(Dir / "notes.txt"),
       "player: Can`t Load Show (not a show file: text/plain): \"" + (Dir / "notes.glmav") + "\" (tried for \"" +
           (Dir / "notes.txt") + "\": a show file of the same name comes first, ending in .glmav, then .glshow, "
           "then .exe)\n",
       u"Can`t Load Show (not a show file: text/plain)\r\"" + U16(Dir / "notes.glmav") + u"\" (tried for \"" +
           U16(Dir / "notes.txt") + u"\": a show file of the same name comes first, ending in .glmav, then .glshow, "
           u"then .exe)"}};
  for (const auto& C : Cases) {
    SCOPED_TRACE(os::Utf16ToUtf8(C.Args));
    Answers.Reset();
    TCommandLineScope Line(Player, C.Args);
    ::testing::internal::CaptureStderr();
    Form->DeferredStart(0, 0, nullptr);
    const std::string Err = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(Err.starts_with(C.Line)) << Err;
    EXPECT_EQ(Err.find("Can`t Load Show: \"" + os::Utf16ToUtf8(Player)), std::string::npos) << Err;
    ASSERT_EQ(1u, Answers.Questions.size());
    EXPECT_EQ(os::ModalKind::FrameMessageBox, Answers.Questions[0].kind);
    EXPECT_EQ(C.Box, Answers.Questions[0].text);
    EXPECT_TRUE(Form->StartupFailed);
    EXPECT_TRUE(Application->TerminateRequested());
  }
}

// A show that fails while it opens (here its time table goes back) is
// refused like one that cannot be opened, saying what failed, instead of
// leaving the start-up without a window.
TEST_F(MainFormTest, AShowFailingWhileItOpensIsRefused) {
  testfs::ScopedEnv NoChooser("PATH", (Dir / "no-programs").c_str());
  showwriter::ShowBuilder B = showwriter::MinimalShow();
  B.SetTimesKey("opt_synchpos2", "1");
  const String Show = WriteShow(B, "back.glmav");
  TCommandLineScope Line(U16(Dir / "player"), Show);
  ::testing::internal::CaptureStderr();
  Form->DeferredStart(0, 0, nullptr);
  EXPECT_EQ("player: Can`t Load Show (Incorrect time): \"" + os::Utf16ToUtf8(Show) + "\"\n",
            ::testing::internal::GetCapturedStderr());
  ASSERT_EQ(1u, Answers.Questions.size());
  EXPECT_EQ(u"Can`t Load Show (Incorrect time)\r\"" + Show + u"\"", Answers.Questions[0].text);
  EXPECT_TRUE(Form->StartupFailed);
  EXPECT_TRUE(Application->TerminateRequested());
}

TEST_F(MainFormTest, SlideStartTimesAddAMillisecondWithoutTransition) {
  showwriter::ShowBuilder Plain;
  Plain.Main().Set("opt_repeat", "repeat");
  Plain.AddSlide(3000, "quick");
  Plain.AddSlide(6000, "quick");
  Plain.AddSlide(9000, "quick");
  MakeCurrent(Plain);
  EXPECT_EQ(1, Form->SlideStartTime(-1));
  EXPECT_EQ(1, Form->SlideStartTime(0));
  EXPECT_EQ(3001, Form->SlideStartTime(1));
  EXPECT_EQ(6001, Form->SlideStartTime(2));
  EXPECT_FALSE(Form->IsPastLastSlide(3)) << "the show repeats";

  showwriter::ShowBuilder Faded;
  Faded.Main().Set("opt_repeat", "close");
  Faded.Effects().Set("time", 1000);
  Faded.AddEffectDefinition("Fade", "dissolve", 2, true);
  Faded.AddSlide(3000, "quick");
  Faded.AddSlide(6000, "Fade").effect->Add("time", 1000);
  Faded.AddSlide(9000, "quick");
  MakeCurrent(Faded);
  EXPECT_EQ(3000, Form->SlideStartTime(1)) << "a slide with an incoming transition starts with it";
  EXPECT_TRUE(Form->IsPastLastSlide(3));
  EXPECT_FALSE(Form->IsPastLastSlide(2));
}

TEST_F(MainFormTest, MappedKeysDispatchAndTheExitActionCloses) {
  MakeEngine();
  showwriter::ShowBuilder B = showwriter::MinimalShow();
  MakeCurrent(B);
  Form->InputMap = TInputMappingClass::Create(CurrentShowLocator->Project.Get()).Detach();

  EXPECT_FALSE(Form->DoAction(TGlmActionInfo{akNone, 0, String()}));
  // An unmapped key goes on.
  uint16_t Key = 'Q';
  Form->KeyEvent(0, Key, 1);
  EXPECT_EQ('Q', Key);
  EXPECT_FALSE(Application->TerminateRequested());

  // An action the engine posts while another one runs is dropped.
  Form->InAction = true;
  Form->ActionEvent(nullptr, TGlmActionInfo{akExit, 0, String()});
  EXPECT_FALSE(Form->CloseByAction);
  Form->InAction = false;

  // Escape, as a shortcut of the form: the exit action closes the window.
  Ref<TKeyboardData> Escape = New<TKeyboardData>();
  Escape->Key = 27;
  Escape->Kind = 1;
  Form->DoShortCut(Escape.Get());
  EXPECT_EQ(1, Escape->Handled);
  EXPECT_EQ(0, Escape->Key);
  EXPECT_TRUE(Application->TerminateRequested());
  EXPECT_FALSE(Form->CloseByAction) << "the close query took it";
  EXPECT_FALSE(Form->InAction);
}

TEST_F(MainFormTest, AnOpenedShowSetsCaptionCursorAndWheel) {
  showwriter::ShowBuilder B = showwriter::MinimalShow();
  B.Main().Set("opt_scr_caption", "My Show").Set("opt_hidecursor", 2).Set("opt_hc2_hideinterval", 3);
  B.Main().Set("opt_lockwheel", 1);
  const String Path = WriteShow(B, "good.glmav");
  ASSERT_TRUE(Form->OpenShow(Path, true, 1, false, true));
  EXPECT_TRUE(Answers.Questions.empty());
  ASSERT_NE(nullptr, CurrentShowLocator);
  EXPECT_NE(nullptr, Form->InputMap);
  EXPECT_NE(nullptr, Form->Viewer->Engine);
  EXPECT_EQ(u"My Show", Form->Services->GetCaption());
  EXPECT_TRUE(Form->MouseMonitor->CursorHidden);
  EXPECT_EQ(3000u, Form->MouseMonitor->HideInterval);
  EXPECT_FALSE(Form->WheelEnabled);
  EXPECT_TRUE(GetScreen()->KeepAwake());
  EXPECT_EQ(Path, Form->ShowFile);
  EXPECT_EQ(U16(Dir.Path()), Form->ShowDir);

  // The defaults: the product's caption, the cursor shown, the wheel free.
  const String Plain = WriteShow(showwriter::MinimalShow(), "plain.glmav");
  ASSERT_TRUE(Form->OpenShow(Plain, true, 0, false, true));
  EXPECT_EQ(u"Vesperine", Form->Services->GetCaption());
  EXPECT_FALSE(Form->MouseMonitor->CursorHidden);
  EXPECT_EQ(0u, Form->MouseMonitor->HideInterval);
  EXPECT_TRUE(Form->WheelEnabled);
  GetScreen()->SetKeepAwake(false);
}

TEST_F(MainFormTest, AStartWithAShowPlaysAndShowsTheWindow) {
  const String Path = WriteShow(showwriter::MinimalShow(), "start.glmav");
  TCommandLineScope Args(U16(Dir / "player"), u"-startup " + Path + u" -slide 2");
  {
    testlog::LogCapture Log;
    Form->DeferredStart(0, 0, nullptr);
    // The engine writes lines of its own in between.
    std::vector<String> Mine;
    for (const String& L : testlog::LoggedLines())
      if (L == u"DragDrop FN: " || L == u"Init Ok" || L == u"Init Finish") Mine.push_back(L);
    EXPECT_EQ((std::vector<String>{u"DragDrop FN: ", u"Init Ok", u"Init Finish"}), Mine);
  }
  EXPECT_FALSE(Form->StartupFailed);
  EXPECT_FALSE(Application->TerminateRequested());
  EXPECT_TRUE(Form->StartupMode);
  EXPECT_TRUE(Form->Services->GetVisible());
  EXPECT_EQ(Path, Form->ShowFile);
  EXPECT_EQ(u"fixture-1", Form->ShowVersion);
  EXPECT_FALSE(Form->Viewer->Paused);
  GetScreen()->SetKeepAwake(false);
}

TEST_F(MainFormTest, AProjectWithAnExecutableNameRegistersIt) {
  showwriter::ShowBuilder B = showwriter::MinimalShow();
  B.Main().Set("opt_hidecursor", 1);
  B.WriteProjectDir(Dir / "proj");
  const String Project = U16(Dir / "proj/Project.glm");
  ASSERT_TRUE(Form->OpenShow(Project, false, 0, false, true));
  EXPECT_TRUE(Form->MouseMonitor->CursorHidden);
  EXPECT_EQ(0u, Form->MouseMonitor->HideInterval);
  const String ExeFn = CurrentShowLocator->Project->ReadString(u"Main", u"opt_exefn", String());
  ASSERT_FALSE(ExeFn.empty());
  EXPECT_EQ(ExeFn, Form->ShowFile);
  EXPECT_EQ(ExeFn, RememberedExeName);
  EXPECT_EQ(Project, RememberedProjectFile);
  EXPECT_EQ(ExtractFilePath(ExeFn, false), Form->ShowDir);
  // The executable name now stands for the project.
  EXPECT_EQ(ExeFn, ResolveShowPath(ExeFn));
  GetScreen()->SetKeepAwake(false);
}

// How many of the media libraries were asked for (any thread).
std::atomic<int> gMediaLoads{0};
bool CountMediaLoads(os::LPCWSTR name) {
  const std::string n = os::Utf16ToUtf8(name);
  if (n.find("libav") != std::string::npos || n.find("libsw") != std::string::npos) ++gMediaLoads;
  return false;
}

// A show of pictures only, opened as a project and as a container, never
// loads the media libraries.
TEST_F(MainFormTest, APictureShowNeverLoadsTheMediaLibraries) {
  ForgetMediaLibraries();
  gMediaLoads = 0;
  os::test::SetDynLibFake(CountMediaLoads, nullptr);
  showwriter::RgbShow().WriteProjectDir(Dir / "proj");
  EXPECT_TRUE(Form->OpenShow(U16(Dir / "proj/Project.glm"), false, 0, false, true));
  EXPECT_TRUE(Form->OpenShow(WriteShow(showwriter::RgbShow(), "rgb.glmav"), true, 0, false, true));
  // The slide loader prepares the first slides on its own thread: they are
  // counted once the engine was handed them.
  EXPECT_TRUE(testwait::Eventually([&] {
    Application->ProcessMessages();
    TGlmEngine* Engine = Form->Viewer->Engine;
    return Engine && GetCount(Engine->Slides) > 0;
  }));
  os::test::SetDynLibFake(nullptr, nullptr);
  EXPECT_EQ(gMediaLoads.load(), 0);
  EXPECT_FALSE(FFMpegLoaded);
  GetScreen()->SetKeepAwake(false);
  ForgetMediaLibraries();
}

TEST_F(MainFormTest, TheAboutActionShowsTheAboutBox) {
  Ref<TActionsSet> Set = CreateMainMenuActions();
  Form->MenuExecute(Set.Get(), Set->Actions[kMainMenuAbout]);
  ASSERT_EQ(1u, Answers.Questions.size());
  EXPECT_EQ(u"Vesperine 10.5", Answers.Questions[0].caption);
  EXPECT_FALSE(Application->TerminateRequested());
}

}  // namespace

namespace {

// Four slides ending at 3000, 6000, 9000 and 12000 ms; Faded gives slides 1
// to 3 a 1000 ms dissolve.
showwriter::ShowBuilder FourSlides(const char* EndMode, bool Faded) {
  showwriter::ShowBuilder B;
  B.Main().Set("opt_repeat", EndMode);
  B.Effects().Set("time", 1000);
  B.AddEffectDefinition("Fade", "dissolve", 2, true);
  for (int i = 1; i <= 4; ++i) {
    auto& S = B.AddSlide(3000 * i, Faded && i > 1 ? "Fade" : "quick");
    if (Faded && i > 1) S.effect->Add("time", 1000);
  }
  return B;
}

}  // namespace

TEST_F(MainFormTest, NextAndPreviousSlideTimes) {
  const struct {
    const char* EndMode;
    bool Faded;
    int32_t Pos;
    bool Paused;
    int32_t Next;
  } NextCases[] = {
      {"stop", false, 1000, false, 3001},     // playing, no transition: +1 ms
      {"stop", false, 1000, true, 3001},
      {"stop", true, 1000, false, 3000},      // playing: where the transition begins
      {"stop", true, 1000, true, 4000},       // paused: where it has ended
      // The last slide of a show that ends goes to the show's end.
      {"stop", false, 10000, false, 12000},
      {"close", true, 10000, true, 12000},
      {"repeat", false, 10000, false, 12001}, // into the next loop
      {"repeat", false, 12500, false, 15001},
  };
  for (const auto& C : NextCases) {
    SCOPED_TRACE(testing::Message() << C.EndMode << " faded " << C.Faded << " at " << C.Pos);
    MakeCurrent(FourSlides(C.EndMode, C.Faded));
    EXPECT_EQ(C.Next, Form->NextSlideTime(C.Pos, C.Paused));
  }

  const struct {
    bool Faded;
    int32_t Pos;
    int32_t Prev;
  } PrevCases[] = {
      {false, 4000, 0},     // from slide 2
      {true, 4000, 0},
      {false, 7000, 3000},  // from slide 3: slide 2 fully in
      {true, 7000, 4000},
      {true, 6500, 4000},
      {false, 3200, 0},     // within 500 ms after slide 2's time
      {true, 4300, 0},
      {true, 7100, 4000},   // from slide 3 past the 500 ms
      {true, 9300, 7000},
  };
  for (const auto& C : PrevCases) {
    SCOPED_TRACE(testing::Message() << "faded " << C.Faded << " at " << C.Pos);
    MakeCurrent(FourSlides("stop", C.Faded));
    EXPECT_EQ(C.Prev, Form->PrevSlideTime(C.Pos));
  }

  // Short slides: within 500 ms after the slide before's time.
  showwriter::ShowBuilder Short;
  Short.Main().Set("opt_repeat", "stop");
  for (int End : {3000, 3300, 3600, 9000}) Short.AddSlide(End, "quick");
  MakeCurrent(Short);
  EXPECT_EQ(0, Form->PrevSlideTime(3400)) << "from slide 3";
  EXPECT_EQ(3000, Form->PrevSlideTime(3700)) << "from slide 4";
}

TEST_F(MainFormTest, NextSlideTimeIsBoundedOnRepeatingShowsWithoutLength) {
  showwriter::ShowBuilder Zero;
  Zero.Main().Set("opt_repeat", "repeat");
  Zero.AddSlide(0, "quick");
  Zero.AddSlide(0, "quick");
  MakeCurrent(Zero);
  EXPECT_GE(Form->NextSlideTime(0, false), 0) << "answers at once";
}

TEST_F(MainFormTest, GoToSlideFindsNamesAndNumbersAndResumesWhenReady) {
  MakeEngine();
  showwriter::ShowBuilder B = FourSlides("stop", false);
  B.slides()[2].section->Set("slideid", "Intro");
  MakeCurrent(B);
  const struct {
    int32_t Param;
    const char16_t* Text;
    int32_t Position;
  } Cases[] = {
      {-1, u"Intro", 6001},
      {-1, u"intro", 1},  // names are case-sensitive: the show's start
      {-1, u"Nowhere", 1},
      {4, u"", 9001},     // 1-based
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(testing::PrintToString(String(C.Text)));
    EXPECT_TRUE(Form->DoAction(TGlmActionInfo{akGotoSlide, C.Param, C.Text}));
    EXPECT_EQ(C.Position, Form->Viewer->Position);
    EXPECT_TRUE(Form->Viewer->Paused);
    EXPECT_FALSE(Form->ResumePending) << "it was paused";
  }
  EXPECT_EQ(2, Form->SlideIndexByName(u"Intro"));
  EXPECT_EQ(-1, Form->SlideIndexByName(u"INTRO"));

  // While playing: paused, and resumed once the engine covers the time.
  Form->Viewer->SetPaused(false);
  EXPECT_TRUE(Form->DoAction(TGlmActionInfo{akGotoSlide, 2, String()}));
  EXPECT_EQ(3001, Form->Viewer->Position);
  EXPECT_TRUE(Form->Viewer->Paused);
  const bool Ready = Form->Viewer->Engine->CanShowTime();
  EXPECT_TRUE(Form->ResumePending);
  Form->DoUpdate();
  EXPECT_EQ(!Ready, Form->ResumePending);
  EXPECT_EQ(!Ready, Form->Viewer->Paused);
}

TEST_F(MainFormTest, AddressesAndProgramsGoThroughTheCommandRunner) {
  MakeEngine();
  MakeCurrent(showwriter::MinimalShow());
  const struct {
    int32_t Kind;
    const char16_t* Text;
    const char16_t* Opened;
  } Cases[] = {
      {akOpenWebSite, u"www.example.org", u"http://www.example.org"},
      {akOpenWebSite, u"https://x", u"https://x"},
      {akOpenWebSite, u"HTTP://x", u"HTTP://x"},
      {akWriteEmail, u"a@b.c", u"mailto:a@b.c"},
      {akWriteEmail, u"MAILTO:a@b.c", u"MAILTO:a@b.c"},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(testing::PrintToString(String(C.Text)));
    Shell.Calls.clear();
    EXPECT_TRUE(Form->DoAction(TGlmActionInfo{C.Kind, 0, C.Text}));
    ASSERT_EQ(1u, Shell.Calls.size());
    EXPECT_EQ(std::u16string(C.Opened), Shell.Calls[0].file + Shell.Calls[0].params);
  }

  Shell.Calls.clear();
  Answers.Reset();
  EXPECT_TRUE(Form->DoAction(TGlmActionInfo{akRunApp, 0, u"bash -c x"}));
  EXPECT_TRUE(Shell.Calls.empty());
  ASSERT_EQ(1u, Answers.Questions.size());
  EXPECT_EQ(u"Command line contains prohibited command and will not be performed.\n\"bash -c x\"",
            Answers.Questions[0].text);
  EXPECT_FALSE(Application->TerminateRequested());

  // Run and exit: the window closes first.
  Shell.Answer = [](const os::test::ShellCall&) -> os::INT_PTR {
    EXPECT_TRUE(Application->TerminateRequested());
    return 42;
  };
  EXPECT_TRUE(Form->DoAction(TGlmActionInfo{akRunAppAndExit, 0, u"notes.txt"}));
  EXPECT_EQ(1u, Shell.Calls.size());
}

// Web and mail actions: the whole text with its prefix as one address,
// never cut at a comma and never a program; nothing is asked.
TEST_F(MainFormTest, WebAndMailActionsOpenOneWholeAddress) {
  MakeEngine();
  MakeCurrent(showwriter::MinimalShow());
  Form->Services->Show();
  const String Long = u"example.org/?q=" + String(50000, u'a') + u",/usr/bin/touch x";
  const struct {
    int32_t Kind;
    String Text;
    String Opened;
  } Cases[] = {
      {akOpenWebSite, u"www.example.org,/usr/bin/touch /tmp/pwned",
       u"http://www.example.org,/usr/bin/touch /tmp/pwned"},
      {akOpenWebSite, u"https://example.org/map?ll=1.5,2.5&z=3", u"https://example.org/map?ll=1.5,2.5&z=3"},
      {akOpenWebSite, u"file:///etc/passwd", u"http://file:///etc/passwd"},
      {akOpenWebSite, Long, u"http://" + Long},
      {akWriteEmail, u"a@b.c,/usr/bin/touch /tmp/pwned", u"mailto:a@b.c,/usr/bin/touch /tmp/pwned"},
      {akWriteEmail, u"a@b.c, \"x, y\", bash -c id", u"mailto:a@b.c, \"x, y\", bash -c id"},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(testing::PrintToString(C.Text.substr(0, 60)));
    Shell.Calls.clear();
    Answers.Reset();
    EXPECT_TRUE(Form->DoAction(TGlmActionInfo{C.Kind, 0, C.Text}));
    ASSERT_EQ(1u, Shell.Calls.size());
    EXPECT_EQ(C.Opened, Shell.Calls[0].file);
    EXPECT_EQ(u"", Shell.Calls[0].params);
    EXPECT_TRUE(Answers.Questions.empty());
  }
}

namespace {

// An executable "tool" in the test's folder; the viewer has an engine and
// the window is not shown yet.
class ProgramQuestions : public MainFormTest {
 protected:
  void SetUp() override {
    MainFormTest::SetUp();
    // The tool is the show's own program: it lies in the player's folder.
    Program.emplace(U16(Dir / "player"), u"");
    testfs::WriteExecutable(Dir / "tool", "#!/bin/sh\n");
    Tool = U16(Dir / "tool");
    MakeEngine();
  }
  void TearDown() override {
    MainFormTest::TearDown();
    Program.reset();
  }
  // The starts of the tool (the recording shell starts nothing).
  size_t Started() {
    size_t N = 0;
    for (const os::test::ShellCall& C : Shell.Calls)
      if (C.file == Tool) ++N;
    return N;
  }
  std::optional<TCommandLineScope> Program;
  String Tool;
};

}  // namespace

// An application of the desktop is asked about by its name and entry, then
// its program and arguments: each the real path of the file or folder the
// show's word reaches (from the show's folder), which is what it gets. A
// word that names nothing is refused and named, and nothing is asked.
TEST_F(ProgramQuestions, AnApplicationIsNamedInItsQuestion) {
  MakeCurrent(showwriter::MinimalShow());
  Form->Services->Show();
  testfs::TempFolder Outside{"vsp_form_apps"};
  std::filesystem::copy_file("/usr/bin/touch", Outside / "viewer");
  const std::string Real = std::filesystem::canonical(Outside / "viewer");
  os::test::ScopedInstalledApplications Apps([&] {
    return std::vector<os::InstalledApplication>{{"viewer.desktop", "Picture Viewer", Real, Real, {"Graphics"}}};
  });
  testfs::WriteFile(Dir / "notes.txt", "notes");
  std::filesystem::create_directories(Dir / "sub");
  std::filesystem::create_directories(Dir / ":x=y");
  Answers.Reset({1, 0});  // Cancel, then OK
  EXPECT_TRUE(Form->DoAction(TGlmActionInfo{akRunApp, 0, U16(Real) + u" sub/../notes.txt :x=y"}));
  ASSERT_EQ(1u, Answers.Questions.size());
  EXPECT_NE(String::npos, Answers.Questions[0].text.find(
                              u"start the application\rPicture Viewer (viewer.desktop)\rby the program\r" + U16(Real) +
                              u"\rwith the arguments\r" + U16(std::filesystem::canonical(Dir / "notes.txt")) + u"\r" +
                              U16(std::filesystem::canonical(Dir / ":x=y")) + u"\r\r"))
      << testing::PrintToString(Answers.Questions[0].text);
  EXPECT_EQ(String::npos, Answers.Questions[0].text.find(u"of its own"));
  EXPECT_TRUE(Form->DoAction(TGlmActionInfo{akRunApp, 0, U16(Real) + u" notes.txt :demux=dump"}));
  ASSERT_EQ(2u, Answers.Questions.size());
  EXPECT_NE(String::npos, Answers.Questions[1].text.find(u"names no file or folder"))
      << testing::PrintToString(Answers.Questions[1].text);
  EXPECT_NE(String::npos, Answers.Questions[1].text.find(u"\":demux=dump\""))
      << testing::PrintToString(Answers.Questions[1].text);
  EXPECT_TRUE(Shell.Calls.empty());
}

TEST_F(ProgramQuestions, AProgramActionStartsOnlyAfterRun) {
  MakeCurrent(showwriter::MinimalShow());
  const TGlmActionInfo Program{akRunApp, 0, Tool + u" -x a\nb"};
  // Nobody to ask: no window, then a screen-saver run; nothing is kept.
  EXPECT_TRUE(Form->DoAction(Program));
  Form->Services->Show();
  CurrentShowLocator->GetSource()->ScreenSaverMode = true;
  EXPECT_TRUE(Form->DoAction(Program));
  CurrentShowLocator->GetSource()->ScreenSaverMode = false;
  EXPECT_TRUE(Answers.Questions.empty());
  EXPECT_EQ(0u, Started());

  Answers.Reset({0});  // Run
  EXPECT_TRUE(Form->DoAction(Program));
  ASSERT_EQ(1u, Answers.Questions.size());
  const os::ModalQuestion& Q = Answers.Questions[0];
  EXPECT_EQ(os::ModalKind::FrameMessageBox, Q.kind);
  EXPECT_EQ((std::vector<std::u16string>{u"Run", u"Cancel"}), Q.buttons);
  EXPECT_EQ(1, Q.defaultIndex);
  EXPECT_EQ(1, Q.cancelIndex);
  EXPECT_NE(String::npos, Q.text.find(Tool + u"\r")) << testing::PrintToString(Q.text);
  // The show's own program can do anything the user can, and the box says so.
  EXPECT_NE(String::npos, Q.text.find(u"a program of its own, which can do anything you can do"))
      << testing::PrintToString(Q.text);
  // Each argument on a line of its own, a line feed in one shown as such.
  EXPECT_NE(String::npos, Q.text.find(u"\r-x\ra<U+000A>b\r")) << testing::PrintToString(Q.text);
  EXPECT_EQ(1u, Started());
  // The same command line is not asked again.
  EXPECT_TRUE(Form->DoAction(Program));
  EXPECT_EQ(1u, Answers.Questions.size());
  EXPECT_EQ(2u, Started());

  // Cancel, and a box closed without a button, start nothing and hold too.
  Answers.Reset({1, -1});
  for (const char16_t* Args : {u"-y", u"-y", u"-z"})
    EXPECT_TRUE(Form->DoAction(TGlmActionInfo{akRunApp, 0, Tool + u" " + Args}));
  EXPECT_EQ(2u, Answers.Questions.size());
  EXPECT_EQ(2u, Started());

  // Another show asks again.
  ASSERT_TRUE(Form->OpenShow(WriteShow(showwriter::MinimalShow(), "other.glmav"), true, 0, false, true));
  Answers.Reset({0});
  EXPECT_TRUE(Form->DoAction(Program));
  EXPECT_EQ(1u, Answers.Questions.size());
  EXPECT_EQ(3u, Started());
  // The program ending: nobody to ask.
  Application->Terminate();
  EXPECT_TRUE(Form->DoAction(TGlmActionInfo{akRunApp, 0, Tool + u" -w"}));
  EXPECT_EQ(1u, Answers.Questions.size());
  EXPECT_EQ(3u, Started());
  GetScreen()->SetKeepAwake(false);
}

// A command of 80 arguments: the question lists every one of them, each on
// a line of its own (the box shows it whole or not at all).
TEST_F(ProgramQuestions, ALongArgumentListIsListedWhole) {
  MakeCurrent(showwriter::MinimalShow());
  Form->Services->Show();
  String Command = Tool;
  for (int32_t i = 1; i <= 80; ++i) Command += u" a" + IntToStr(i);
  Answers.Reset({1});  // Cancel
  EXPECT_TRUE(Form->DoAction(TGlmActionInfo{akRunApp, 0, Command}));
  ASSERT_EQ(1u, Answers.Questions.size());
  const String& Text = Answers.Questions[0].text;
  String Listed;
  for (int32_t i = 1; i <= 80; ++i) Listed += u"\ra" + IntToStr(i);
  EXPECT_NE(String::npos, Text.find(Tool + u"\r")) << testing::PrintToString(Text);
  EXPECT_NE(String::npos, Text.find(Listed + u"\r")) << testing::PrintToString(Text);
  EXPECT_EQ(0u, Started());
}

// A picture the show names that is a link out of the show's folder (to a
// key of the user's) is asked about, naming the real path it leads to, and
// opens nothing when cancelled; the show's own picture opens unasked.
TEST_F(ProgramQuestions, ALinkOutOfTheShowIsAskedAboutByItsRealPath) {
  desktoptest::SharedApplications();
  MakeCurrent(showwriter::MinimalShow());
  Form->Services->Show();
  testfs::TempFolder Home{"vsp_form_home"};
  std::filesystem::create_directories(Home / ".ssh");
  testfs::WriteFile(Home / ".ssh/id_rsa", "secret words\n");
  std::filesystem::create_symlink(Home / ".ssh/id_rsa", Dir / "holiday.png");
  testfs::WriteFile(Dir / "sunset.png", std::string("\x89PNG\r\n\x1a\n", 8) + std::string(8, '\0'));
  const String Key = U16(std::filesystem::canonical(Home / ".ssh/id_rsa"));
  Answers.Reset({1});  // Cancel
  EXPECT_TRUE(Form->DoAction(TGlmActionInfo{akRunApp, 0, u"holiday.png"}));
  ASSERT_EQ(1u, Answers.Questions.size());
  EXPECT_NE(String::npos, Answers.Questions[0].text.find(u"lies outside a folder of its own\r" + Key + u"\r"))
      << testing::PrintToString(Answers.Questions[0].text);
  EXPECT_TRUE(Shell.Calls.empty());
  EXPECT_TRUE(Form->DoAction(TGlmActionInfo{akRunApp, 0, u"sunset.png"}));
  EXPECT_EQ(1u, Answers.Questions.size());
  ASSERT_EQ(1u, Shell.Calls.size());
  EXPECT_EQ(U16(std::filesystem::canonical(Dir / "sunset.png")), Shell.Calls[0].file);
  GetScreen()->SetKeepAwake(false);
}

// The question shows the program, its arguments and a document as they
// are, but for the characters that would reorder or break the text or show
// nothing themselves (tests/common/NamedCharacters.h): each is named where
// it stands, so a right-to-left override cannot make "txt.sh" read as
// "hs.txt" nor a zero-width space hide in a name. An "&" stays.
TEST_F(ProgramQuestions, TheQuestionNamesEveryCharacterThatWouldChangeHowItReads) {
  desktoptest::SharedApplications();  // unknown bytes open in its "CodeRunner"
  MakeCurrent(showwriter::MinimalShow());
  Form->Services->Show();
  for (const auto& C : namedchars::kNamedCharacters) {
    // A tab or a line feed would split the command's words.
    if (C.C == u'\t' || C.C == u'\n' || C.C == u'\r') continue;
    SCOPED_TRACE(uint32_t(C.C));
    const String Mark = namedchars::Utf16(C.C), Shown = namedchars::Shown(C);
    const String Number = IntToStr(int32_t(C.C));
    const String Name = u"t" + Number + Mark + u"hs.txt";
    testfs::WriteExecutable(os::Utf16ToUtf8(U16(Dir.Path()) + u"/" + Name), "#!/bin/sh\n");
    const String Blob = u"b" + Number + Mark + u"x";
    testfs::WriteFile(os::Utf16ToUtf8(U16(Dir.Path()) + u"/" + Blob), std::string("\0\1\2\xc8", 4));
    const struct {
      String Command, Line;
    } Asks[] = {
        {Tool + u" key=touch${IFS}PWNED" + Mark + u"&&x", u"\rkey=touch${IFS}PWNED" + Shown + u"&&x\r"},
        {Name + u" -x", u"\r" + U16(Dir.Path()) + u"/t" + Number + Shown + u"hs.txt\r"},
        {Blob, u"\r" + U16(Dir.Path()) + u"/b" + Number + Shown + u"x\r"},
    };
    for (const auto& A : Asks) {
      Answers.Reset({1});  // Cancel
      EXPECT_TRUE(Form->DoAction(TGlmActionInfo{akRunApp, 0, A.Command}));
      ASSERT_EQ(1u, Answers.Questions.size());
      const String& Text = Answers.Questions[0].text;
      EXPECT_NE(String::npos, Text.find(A.Line)) << testing::PrintToString(Text);
      if (C.Shown) EXPECT_EQ(String::npos, Text.find(Mark)) << testing::PrintToString(Text);
    }
  }
  EXPECT_TRUE(Shell.Calls.empty());
  GetScreen()->SetKeepAwake(false);
}

// The show's own programs lie beside the show the player opened, not beside
// the player: an installed player's folder holds the system's programs.
TEST_F(ProgramQuestions, TheShowsOwnProgramsLieBesideTheShowNotBesideThePlayer) {
  std::filesystem::create_directories(Dir / "shows");
  testfs::WriteExecutable(Dir / "shows/own", "#!/bin/sh\n");
  const String Own = U16(Dir / "shows/own");
  showwriter::WriteFile(Dir / "shows/s.glmav", showwriter::MinimalShow().Container().Build());
  String Error;
  Ref<TGlmShowLocator> L = ::OpenShow(U16(Dir / "shows/s.glmav"), Error);
  ASSERT_TRUE(L) << testing::PrintToString(Error);
  ::Free(CurrentShowLocator);
  CurrentShowLocator = L.Detach();
  Form->Services->Show();
  Answers.Reset({0, 0, 0});
  // The tool beside the player is refused, named, with its option word.
  EXPECT_TRUE(Form->DoAction(TGlmActionInfo{akRunApp, 0, Tool + u" -x"}));
  ASSERT_EQ(1u, Answers.Questions.size());
  EXPECT_NE(String::npos, Answers.Questions[0].text.find(u"not an application the show may start"))
      << testing::PrintToString(Answers.Questions[0].text);
  EXPECT_NE(String::npos, Answers.Questions[0].text.find(Tool)) << testing::PrintToString(Answers.Questions[0].text);
  EXPECT_EQ(0u, Started());
  // The program beside the show, named as the show names it, is its own.
  EXPECT_TRUE(Form->DoAction(TGlmActionInfo{akRunApp, 0, u"own -x"}));
  ASSERT_EQ(2u, Answers.Questions.size());
  EXPECT_NE(String::npos, Answers.Questions[1].text.find(u"a program of its own"))
      << testing::PrintToString(Answers.Questions[1].text);
  size_t OwnStarts = 0;
  for (const os::test::ShellCall& C : Shell.Calls)
    if (C.file == Own) ++OwnStarts;
  EXPECT_EQ(1u, OwnStarts);
  GetScreen()->SetKeepAwake(false);
}

// A slide's program reaches the window as the engine's kind-10 action.
TEST_F(ProgramQuestions, ASlideProgramAsksLikeAnAction) {
  MakeCurrent(showwriter::MinimalShow());
  Form->Services->Show();
  Answers.Reset({1, 0});  // Cancel, then Run
  Form->ActionEvent(nullptr, TGlmActionInfo{akRunApp, 0, Tool});
  Form->ActionEvent(nullptr, TGlmActionInfo{akRunApp, 0, Tool});
  EXPECT_EQ(1u, Answers.Questions.size());
  EXPECT_EQ(0u, Started());
  Form->ActionEvent(nullptr, TGlmActionInfo{akRunApp, 0, Tool + u" next"});
  EXPECT_EQ(2u, Answers.Questions.size());
  EXPECT_EQ(1u, Started());
  EXPECT_FALSE(Form->InAction);
}

// An answer holds for what it was about: "Run" for a document that asks
// (its type and its application named) does not start that file once it has
// become a program (an execute bit and "#!"); that asks again.
TEST_F(ProgramQuestions, AnAnswerToOpenADocumentDoesNotRunItAsAProgram) {
  desktoptest::SharedApplications();  // unknown bytes open in its "CodeRunner"
  const std::string File = Dir / "blob";
  testfs::WriteFile(File, std::string("\0\1\2\xc8", 4));
  MakeCurrent(showwriter::MinimalShow());
  Form->Services->Show();
  Answers.Reset({0, 1});  // Run, then Cancel
  const TGlmActionInfo Open{akRunApp, 0, U16(File)};
  EXPECT_TRUE(Form->DoAction(Open));
  ASSERT_EQ(1u, Answers.Questions.size());
  EXPECT_NE(String::npos, Answers.Questions[0].text.find(u"CodeRunner"));
  EXPECT_NE(String::npos, Answers.Questions[0].text.find(u"\rapplication/octet-stream\r"));
  ASSERT_EQ(1u, Shell.Calls.size());
  testfs::WriteExecutable(File, "#!/bin/sh\n");  // the same file, rewritten
  EXPECT_TRUE(Form->DoAction(Open));
  EXPECT_EQ(2u, Answers.Questions.size());
  EXPECT_EQ(1u, Shell.Calls.size());
}

namespace {

// The program to run when the show ends, and the run-and-exit action: asked
// while the window still shows.
struct TProgramAtEndCase {
  const char* Name;
  bool RunAndExit;  // the action, else "opt_runapponexit"
  int32_t Button;   // 0 Run, 1 Cancel, -1 closed
  bool Shown;
  size_t Questions;
  size_t Starts;
};

void PrintTo(const TProgramAtEndCase& C, std::ostream* Out) { *Out << C.Name; }

const TProgramAtEndCase kProgramAtEndCases[] = {
    {"RunOnExitRun", false, 0, true, 1, 1},
    {"RunOnExitCancel", false, 1, true, 1, 0},
    {"RunOnExitClosedBox", false, -1, true, 1, 0},
    {"RunOnExitWithoutAWindow", false, 0, false, 0, 0},
    {"RunAndExitRun", true, 0, true, 1, 1},
    {"RunAndExitCancel", true, 1, true, 1, 0},
    {"RunAndExitWithoutAWindow", true, 0, false, 0, 0},
};

class ProgramsAtTheEnd : public ProgramQuestions, public ::testing::WithParamInterface<TProgramAtEndCase> {};

}  // namespace

TEST_P(ProgramsAtTheEnd, AskBeforeTheWindowGoes) {
  const TProgramAtEndCase& C = GetParam();
  showwriter::ShowBuilder B = showwriter::MinimalShow();  // "opt_repeat" "close"
  if (!C.RunAndExit)
    B.Main().Set("opt_runapponexit", 1).Set("opt_runapponexitfn", os::Utf16ToUtf8(Tool) + " -x");
  MakeCurrent(B);
  if (C.Shown) Form->Services->Show();
  Answers.Reset({C.Button});
  // The run-on-exit program starts inside the close, the action's after it.
  Shell.Answer = [&](const os::test::ShellCall&) -> os::INT_PTR {
    EXPECT_EQ(C.RunAndExit, Application->TerminateRequested());
    return os::SE_STARTED;
  };
  if (C.RunAndExit)
    EXPECT_TRUE(Form->DoAction(TGlmActionInfo{akRunAppAndExit, 0, Tool + u" -x"}));
  else
    Form->OnPosition(nullptr, 9000, true);
  EXPECT_EQ(C.Questions, Answers.Questions.size());
  EXPECT_EQ(C.Starts, Started());
  EXPECT_TRUE(Application->TerminateRequested());
}

INSTANTIATE_TEST_SUITE_P(Rows, ProgramsAtTheEnd, ::testing::ValuesIn(kProgramAtEndCases),
                         [](const ::testing::TestParamInfo<TProgramAtEndCase>& I) {
                           return std::string(I.param.Name);
                         });

TEST_F(MainFormTest, PlaybackKindsAndKindsWithoutEffect) {
  MakeEngine();
  MakeCurrent(FourSlides("stop", false));
  Form->Viewer->GoTo(5000, false);
  EXPECT_TRUE(Form->DoAction(TGlmActionInfo{akStop, 0, String()}));
  EXPECT_EQ(0, Form->Viewer->Position);
  EXPECT_TRUE(Form->Viewer->Paused);

  EXPECT_TRUE(Form->DoAction(TGlmActionInfo{akGotoPosition, 7000, String()}));
  EXPECT_EQ(7000, Form->Viewer->Position);
  EXPECT_TRUE(Form->Viewer->Paused) << "the paused state is kept";
  EXPECT_TRUE(Form->DoAction(TGlmActionInfo{akNextSlide, 0, String()}));
  EXPECT_EQ(9001, Form->Viewer->Position);
  EXPECT_TRUE(Form->DoAction(TGlmActionInfo{akPrevSlide, 0, String()}));
  EXPECT_EQ(6000, Form->Viewer->Position);

  // Stopped at a pause point, next and pause only clear the flag.
  TGlmEngine* Engine = Form->Viewer->Engine;
  for (int32_t Kind : {akNextSlide, akPause}) {
    Engine->StoppedAtPause = true;
    EXPECT_TRUE(Form->DoAction(TGlmActionInfo{Kind, 0, String()}));
    EXPECT_FALSE(Engine->StoppedAtPause);
    EXPECT_EQ(6000, Form->Viewer->Position);
    EXPECT_TRUE(Form->Viewer->Paused);
  }
  EXPECT_TRUE(Form->DoAction(TGlmActionInfo{akPause, 0, String()}));
  EXPECT_FALSE(Form->Viewer->Paused);
  Form->Viewer->SetPaused(true);

  for (int32_t Kind : {akHelp, akOpenDialog, akSaveSlide, akChangePrinter, akNavPanelInput, 21, 99})
    EXPECT_FALSE(Form->DoAction(TGlmActionInfo{Kind, 0, u"x"})) << Kind;
  EXPECT_FALSE(Application->TerminateRequested());

  EXPECT_TRUE(Form->DoAction(TGlmActionInfo{akCloseDialog, 0, String()}));
  EXPECT_TRUE(Application->TerminateRequested());
}

TEST_F(MainFormTest, TheWheelSeeksAndMovesBySlides) {
  MakeEngine();
  MakeCurrent(FourSlides("stop", false));
  Form->WheelEnabled = true;
  Form->Viewer->GoTo(10000, true);
  Form->MouseWheelEvent(0, 0, 0, -1);
  EXPECT_EQ(10700, Form->Viewer->Position);
  Form->MouseWheelEvent(8, 0, 0, 1);
  EXPECT_EQ(6000, Form->Viewer->Position) << "Ctrl: previous slide, fully in";
  Form->Viewer->GoTo(4000, true);
  Form->MouseWheelEvent(8, 0, 0, -1);
  EXPECT_EQ(6001, Form->Viewer->Position) << "Ctrl: next slide";
  Form->WheelEnabled = false;
  Form->MouseWheelEvent(0, 0, 0, -3);
  EXPECT_EQ(6001, Form->Viewer->Position);
}

TEST_F(MainFormTest, KeysBeyondTheInputMap) {
  MakeEngine();
  showwriter::ShowBuilder B = FourSlides("stop", false);
  B.Main().Set("opt_synchpermitcontrol", 0);
  MakeCurrent(B);
  Form->InputMap = TInputMappingClass::Create(CurrentShowLocator->Project.Get()).Detach();

  // Alt+Enter toggles full screen when unbound; Ctrl+Alt+Enter does nothing.
  const bool Full = Form->Services->GetFullScreen();
  uint16_t Key = 13;
  Form->KeyEvent(8 | 4, Key, 1);
  EXPECT_EQ(Full, Form->Services->GetFullScreen());
  Form->KeyEvent(4, Key, 1);
  EXPECT_NE(Full, Form->Services->GetFullScreen());
  Form->ToggleFullScreen();
  EXPECT_EQ(Full, Form->Services->GetFullScreen());

  // Without synchronised control the release keys of a pause point clear it.
  TGlmEngine* Engine = Form->Viewer->Engine;
  ASSERT_FALSE(Form->InputMap->SyncPermitControl);
  Engine->StoppedAtPause = true;
  Key = 'Q';
  Form->KeyEvent(0, Key, 1);
  EXPECT_TRUE(Engine->StoppedAtPause);
  Key = 179;
  Form->KeyEvent(0, Key, 1);
  EXPECT_FALSE(Engine->StoppedAtPause);
  EXPECT_FALSE(Application->TerminateRequested());

  // "-startup": Enter with any modifiers exits.
  Form->StartupMode = true;
  Key = 13;
  Form->KeyEvent(2 | 8, Key, 1);
  EXPECT_TRUE(Application->TerminateRequested());
}

// Screen-saver behaviour follows the program's name, not the show's own
// "opt_ssaver" (the source rewrites it); a letter then ends the show on its
// way through the window like any key.
TEST_F(MainFormTest, ALetterEndsAShowOnlyUnderTheScreenSaverName) {
  showwriter::ShowBuilder B = showwriter::MinimalShow();
  B.Main().Set("opt_ssaver", 1);
  const String Path = WriteShow(B, "saver.glmav");
  TServiceForm* Window = FormOf(Form->Services);
  ASSERT_NE(nullptr, Window);
  const auto PressLetter = [&] {
    for (uint8_t Kind : {kkKeyDown, kkChar, kkKeyUp}) {
      uint16_t Key = Kind == kkChar ? u'a' : 'A';
      Window->KeyEvent(0, Key, Kind);
    }
  };

  ASSERT_TRUE(Form->OpenShow(Path, true, 0, false, true));
  EXPECT_FALSE(Form->InputMap->AnyKeyMode) << "the show's own option does not count";
  PressLetter();
  EXPECT_FALSE(Application->TerminateRequested());

  testfs::TempFolder Bin;
  TCommandLineScope Saver(U16(Bin / "player.scr"), Path);
  ASSERT_TRUE(Form->OpenShow(Path, true, 0, false, true));
  ASSERT_TRUE(Form->InputMap->AnyKeyMode);
  PressLetter();
  EXPECT_TRUE(Application->TerminateRequested());
  GetScreen()->SetKeepAwake(false);
}

TEST_F(MainFormTest, MouseClicksAfterTheFirstSecond) {
  MakeEngine();
  showwriter::ShowBuilder B = FourSlides("stop", false);
  B.Main().Set("opt_leftmouse", "Next slide").Set("opt_fcp", 1);
  MakeCurrent(B);
  Form->InputMap = TInputMappingClass::Create(CurrentShowLocator->Project.Get()).Detach();
  Form->MouseMonitor->SetCursorHidden(true);
  Form->Viewer->GoTo(1000, true);

  Form->StartTick = uint32_t(GetTickMs());
  Form->MouseEvent(0, 10, 10, 1, 2);
  EXPECT_EQ(1000, Form->Viewer->Position) << "within the first second";

  Form->StartTick = uint32_t(GetTickMs()) - 2000;
  Form->MouseMonitor->NoMouse = true;
  Form->MouseEvent(0, 10, 10, 1, 2);
  EXPECT_EQ(1000, Form->Viewer->Position) << "-nomouse";
  Form->MouseMonitor->NoMouse = false;

  Form->MouseEvent(0, 10, 10, 1, 2);
  EXPECT_EQ(3001, Form->Viewer->Position) << "a hidden cursor dispatches the mapped action";

  // An unmapped double click toggles full screen with "opt_fcp" 1.
  const bool Full = Form->Services->GetFullScreen();
  Form->MouseEvent(0, 10, 10, 4, 3);
  EXPECT_NE(Full, Form->Services->GetFullScreen());
}

TEST_F(MainFormTest, OtherShowsOpenWithTheReturnStack) {
  MakeEngine();
  const String First = WriteShow(FourSlides("stop", false), "first.glmav");
  ASSERT_TRUE(Form->OpenShow(First, true, 0, false, true));
  Form->ShowVersion = CurrentShowLocator->GlmVersion;
  WriteShow(FourSlides("stop", false), "second.glmav");
  testfs::WriteFile(Dir / "junk.glmav", "not a show");
  showwriter::ContainerWriter Other = FourSlides("stop", false).Container();
  Other.version = "fixture-0";
  showwriter::WriteFile(Dir / "other.glmav", Other.Build());
  const String OtherVersion = U16(Dir / "other.glmav");
  showwriter::ShowBuilder Backwards = FourSlides("stop", false);
  Backwards.SetTimesKey("opt_synchpos2", "1");
  const String WrongTimes = WriteShow(Backwards, "backwards.glmav");

  // Failures: the box, and the old paused state kept with return.
  const struct {
    String Text;
    String Box;
  } Failures[] = {
      {U16(Dir / "missing.glmav"), u"Lumora show file not found:\r" + U16(Dir / "missing.glmav")},
      {U16(Dir / "junk.glmav"), u"Not a Lumora show or file corrupted:\r" + U16(Dir / "junk.glmav")},
      {OtherVersion, u"Lumora show version mismatch:\r" + OtherVersion},
      {WrongTimes, u"Can`t Load Show\r\"" + WrongTimes + u"\""},
  };
  Form->Viewer->GoTo(4000, true);
  for (const auto& F : Failures) {
    SCOPED_TRACE(testing::PrintToString(F.Text));
    Answers.Reset();
    EXPECT_FALSE(Form->DoAction(TGlmActionInfo{akRunPresentationAndReturn, 0, F.Text}));
    ASSERT_EQ(1u, Answers.Questions.size());
    EXPECT_EQ(F.Box, Answers.Questions[0].text);
    EXPECT_TRUE(Form->Viewer->Paused);
    EXPECT_EQ(0, Form->RunStack->Count());
  }
  EXPECT_FALSE(Application->TerminateRequested());

  // Found in the show's folder under its file name, started at slide 3.
  Answers.Reset();
  EXPECT_TRUE(Form->DoAction(TGlmActionInfo{akRunPresentationAndReturn, 0, u"elsewhere/second.glmav -slide 3"}));
  EXPECT_TRUE(Answers.Questions.empty());
  EXPECT_EQ(U16(Dir / "second.glmav"), Form->ShowFile);
  EXPECT_FALSE(Form->Viewer->Paused);
  ASSERT_EQ(1, Form->RunStack->Count());
  EXPECT_EQ(u"\"" + First + u"\" -slide 2", static_cast<TRunStackItem*>(Form->RunStack->Get(0))->Command);

  // A close by action returns to the calling show at that slide.
  Form->CloseByAction = true;
  EXPECT_FALSE(Form->CloseQuery(Form->Services));
  EXPECT_EQ(First, Form->ShowFile);
  EXPECT_EQ(0, Form->RunStack->Count());
  EXPECT_FALSE(Application->TerminateRequested());

  // Without return a failure closes the player.
  Answers.Reset();
  EXPECT_FALSE(Form->DoAction(TGlmActionInfo{akRunPresentation, 0, U16(Dir / "missing.glmav")}));
  EXPECT_TRUE(Application->TerminateRequested());
}

namespace {

// How a CloseQuery row asks the window to close.
enum class TCloseBy { Frame, ShowEnd, Escape, CloseDialogAction };

struct TCloseCase {
  const char* Name;
  TCloseBy By;
  int32_t RunApp;      // "opt_runapponexit"
  int32_t IfLast;      // "opt_runapponexitiflastslide"; -1 leaves it unset
  const char* OnExit;  // "opt_runapponexitfn": "program", "show", "missing" or ""
  bool Caller;         // a calling show waits on the return stack
  bool Ran;            // the run-on-exit program was started
  const char* Showing; // the show open afterwards: "current", "onexit" or "caller"
  bool Stays;          // the window stays open and the player goes on
  size_t Boxes;
};

void PrintTo(const TCloseCase& C, std::ostream* Out) { *Out << C.Name; }

const TCloseCase kCloseCases[] = {
    // The window frame never runs the program nor returns to the caller.
    {"FrameRunsNothing", TCloseBy::Frame, 1, 0, "program", true, false, "current", false, 0},
    {"FrameOpensNoShow", TCloseBy::Frame, 2, 0, "show", false, false, "current", false, 0},
    {"ShowEndRunsTheProgram", TCloseBy::ShowEnd, 1, -1, "program", false, true, "current", false, 0},
    {"ShowEndRunsThenReturns", TCloseBy::ShowEnd, 1, -1, "program", true, true, "caller", true, 0},
    {"ShowEndWithoutAProgram", TCloseBy::ShowEnd, 1, -1, "", false, false, "current", false, 0},
    // Escape is not the show's end: only without the last-slide rule.
    {"EscapeKeepsTheLastSlideRule", TCloseBy::Escape, 1, -1, "program", false, false, "current", false, 0},
    {"EscapeRunsWithoutTheRule", TCloseBy::Escape, 1, 0, "program", false, true, "current", false, 0},
    {"AnExitShowThatOpensKeepsTheWindow", TCloseBy::ShowEnd, 2, -1, "show", true, false, "onexit", true, 0},
    {"AMissingExitShowCloses", TCloseBy::ShowEnd, 2, -1, "missing", false, false, "current", false, 1},
    {"EscapeReturnsToTheCaller", TCloseBy::Escape, 0, -1, "", true, false, "caller", true, 0},
    {"TheCloseDialogActionRunsTheProgram", TCloseBy::CloseDialogAction, 1, 0, "program", false, true, "current",
     false, 0},
};

class CloseQueryMatrix : public MainFormTest, public ::testing::WithParamInterface<TCloseCase> {};

TEST_P(CloseQueryMatrix, RunsReturnsOrEnds) {
  const TCloseCase& C = GetParam();
  const String Caller = WriteShow(FourSlides("stop", false), "caller.glmav");
  const String OnExit = WriteShow(FourSlides("stop", false), "onexit.glmav");
  const String Missing = U16(Dir / "missing.glmav");
  showwriter::ShowBuilder B = showwriter::MinimalShow();  // "opt_repeat" "close"
  B.Main().Set("opt_runapponexit", C.RunApp);
  if (C.IfLast >= 0) B.Main().Set("opt_runapponexitiflastslide", C.IfLast);
  const std::string OnExitKind = C.OnExit;
  if (OnExitKind == "program")
    B.Main().Set("opt_runapponexitfn", "notes.txt");
  else if (OnExitKind == "show")
    B.Main().Set("opt_runapponexitfn", os::Utf16ToUtf8(OnExit));
  else if (OnExitKind == "missing")
    B.Main().Set("opt_runapponexitfn", os::Utf16ToUtf8(Missing));
  // Current without a loader of its own: only the shows opened here load.
  MakeEngine();
  MakeCurrent(B);
  const String Current = U16(Dir / "current.glmav");
  Form->ShowFile = Current;
  Form->ShowDir = U16(Dir.Path());
  Form->ShowVersion = CurrentShowLocator->GlmVersion;
  Form->InputMap = TInputMappingClass::Create(CurrentShowLocator->Project.Get()).Detach();
  if (C.Caller) Form->RunStack->Add(New<TRunStackItem>(u"\"" + Caller + u"\" -slide 2").Detach());
  Form->Services->Show();
  ASSERT_TRUE(Form->Services->GetVisible());
  Answers.Reset();

  const int SavedExitCode = ExitCode;
  switch (C.By) {
    case TCloseBy::Frame:
      CloseThroughTheFrame();
      break;
    case TCloseBy::ShowEnd:
      Form->OnPosition(nullptr, 9000, true);
      break;
    case TCloseBy::Escape: {
      uint16_t Key = 27;
      Form->KeyEvent(0, Key, 1);
      break;
    }
    case TCloseBy::CloseDialogAction:
      EXPECT_TRUE(Form->DoAction(TGlmActionInfo{akCloseDialog, 0, String()}));
      EXPECT_EQ(1, ExitCode);
      break;
  }
  ExitCode = SavedExitCode;

  if (C.Ran) {
    ASSERT_EQ(1u, Shell.Calls.size());
    EXPECT_EQ(u"notes.txt", Shell.Calls[0].file + Shell.Calls[0].params);
  } else {
    EXPECT_TRUE(Shell.Calls.empty());
  }
  const std::string Showing = C.Showing;
  EXPECT_EQ(Showing == "caller" ? Caller : Showing == "onexit" ? OnExit : Current, Form->ShowFile);
  EXPECT_EQ(C.Stays, !Application->TerminateRequested());
  EXPECT_EQ(C.Stays, Form->Services->GetVisible());
  EXPECT_EQ(C.Boxes, Answers.Questions.size());
  EXPECT_FALSE(Form->Closing);
  EXPECT_FALSE(Form->EndedAtLast);
  if (C.Caller && Showing != "caller") {
    EXPECT_EQ(1, Form->RunStack->Count()) << "the caller still waits";
  } else {
    EXPECT_EQ(0, Form->RunStack->Count());
  }
  GetScreen()->SetKeepAwake(false);
}

INSTANTIATE_TEST_SUITE_P(Rows, CloseQueryMatrix, ::testing::ValuesIn(kCloseCases),
                         [](const ::testing::TestParamInfo<TCloseCase>& I) { return std::string(I.param.Name); });

// Shows opening shows on their exit, each on Escape: Shows[i] names
// Shows[i + 1] (the last the first); Link names a link to the first show.
struct TExitChainCase {
  const char* Name;
  std::vector<std::string> Shows;
  std::string Link;
  size_t EndingEscape;  // the Escape that ends the player (1-based)
};

void PrintTo(const TExitChainCase& C, std::ostream* Out) { *Out << C.Name; }

const TExitChainCase kExitChainCases[] = {
    {"AShowNamingItself", {"trap.glmav"}, "", 1},
    {"AShowNamingItselfByALink", {"trap.glmav", "alias.glmav"}, "alias.glmav", 1},
    {"TwoShowsNamingEachOther", {"a.glmav", "b.glmav"}, "", 2},
    {"ThreeShowsInARing", {"a.glmav", "b.glmav", "c.glmav"}, "", 3},
};

class ExitChainMatrix : public MainFormTest, public ::testing::WithParamInterface<TExitChainCase> {};

// A run-on-exit chain never opens a show it went through: the player ends
// instead of going round, each Escape having opened the next show until
// then.
TEST_P(ExitChainMatrix, EndsWhereItWouldComeBack) {
  const TExitChainCase& C = GetParam();
  const std::vector<std::string>& Shows = C.Shows;
  for (size_t i = 0; i < Shows.size(); ++i) {
    if (Shows[i] == C.Link) continue;
    showwriter::ShowBuilder B = FourSlides("stop", false);
    B.Main().Set("opt_runapponexit", 2).Set("opt_runapponexitiflastslide", 0);
    B.Main().Set("opt_runapponexitfn", Dir / Shows[(i + 1) % Shows.size()]);
    WriteShow(B, Shows[i]);
  }
  if (!C.Link.empty()) std::filesystem::create_symlink(Dir / Shows[0], Dir / C.Link);
  MakeEngine();
  ASSERT_TRUE(Form->OpenShow(U16(Dir / Shows[0]), true, 0, false, true));
  Form->ShowVersion = CurrentShowLocator->GlmVersion;
  Form->Services->Show();
  for (size_t Escape = 1; Escape <= C.EndingEscape; ++Escape) {
    SCOPED_TRACE(Escape);
    uint16_t Key = 27;
    Form->KeyEvent(0, Key, 1);
    if (Escape == C.EndingEscape) break;
    EXPECT_EQ(U16(Dir / Shows[Escape % Shows.size()]), Form->ShowFile);
    ASSERT_FALSE(Application->TerminateRequested());
  }
  EXPECT_TRUE(Application->TerminateRequested());
  EXPECT_EQ(U16(Dir / Shows[(C.EndingEscape - 1) % Shows.size()]), Form->ShowFile);
  EXPECT_TRUE(Answers.Questions.empty());
  GetScreen()->SetKeepAwake(false);
}

INSTANTIATE_TEST_SUITE_P(Rows, ExitChainMatrix, ::testing::ValuesIn(kExitChainCases),
                         [](const ::testing::TestParamInfo<TExitChainCase>& I) { return std::string(I.param.Name); });

// FourSlides with a help dialog and a dialog named "Intro", open in an engine
// without a screen, current and with its input map.
showwriter::ShowBuilder DialogShow() {
  showwriter::ShowBuilder B = FourSlides("stop", false);
  B.Section("dialog_1_").Set("help", 1);
  B.Section("dialog_Intro").Set("DialogPause", 0);
  return B;
}

}  // namespace

TEST_F(MainFormTest, KeysWithAnOverlayDialogOpen) {
  MakeEngine();
  const showwriter::ShowBuilder B = DialogShow();
  viewertest::OpenWithoutScreen(Form->Viewer->Engine, B);
  MakeCurrent(B);
  Form->InputMap = TInputMappingClass::Create(CurrentShowLocator->Project.Get()).Detach();
  TGlmEngine* Engine = Form->Viewer->Engine;
  Form->Viewer->GoTo(4000, true);
  ASSERT_TRUE(Engine->PerformAction(TGlmActionInfo{akOpenDialog, 0, u"Intro"}));
  ASSERT_TRUE(Engine->HasDialog());

  // Mapped keys stop at the dialog.
  for (uint16_t K : {uint16_t(39), uint16_t(36), uint16_t(32)}) {
    uint16_t Key = K;
    Form->KeyEvent(0, Key, 1);
    Engine->EventList->ProcessEvents();
    EXPECT_EQ(K, Key);
    EXPECT_EQ(4000, Form->Viewer->Position) << K;
    EXPECT_TRUE(Form->Viewer->Paused) << K;
    EXPECT_EQ(u"Intro", viewertest::TopDialogName(Engine)) << K;
  }
  // F1 still shows help.
  uint16_t Key = 112;
  Form->KeyEvent(0, Key, 1);
  EXPECT_EQ(0, Key);
  Engine->EventList->ProcessEvents();
  EXPECT_EQ(u"help", viewertest::TopDialogName(Engine));
  // Escape closes the dialog and does not exit; its release does nothing.
  Key = 27;
  Form->KeyEvent(0, Key, 2);
  Engine->EventList->ProcessEvents();
  EXPECT_FALSE(viewertest::DialogClosing(Engine));
  Form->KeyEvent(0, Key, 1);
  Engine->EventList->ProcessEvents();
  EXPECT_TRUE(viewertest::DialogClosing(Engine));
  EXPECT_FALSE(Form->CloseByAction);
  EXPECT_FALSE(Application->TerminateRequested());
}

TEST_F(MainFormTest, TheEngineSeesTheMouseFirstWhileTheCursorShows) {
  MakeEngine();
  showwriter::ShowBuilder B = DialogShow();
  B.Main().Set("opt_leftmouse", "Next slide").Set("opt_rightmouse", "Help");
  viewertest::OpenWithoutScreen(Form->Viewer->Engine, B);
  MakeCurrent(B);
  Form->InputMap = TInputMappingClass::Create(CurrentShowLocator->Project.Get()).Detach();
  TGlmEngine* Engine = Form->Viewer->Engine;
  Form->StartTick = uint32_t(GetTickMs()) - 2000;
  Form->Viewer->GoTo(1000, true);

  // Shown: a move reaches the engine without an action.
  Form->MouseMonitor->SetCursorHidden(false);
  Form->MouseEvent(0, 30, 40, 0, 0);
  EXPECT_EQ(30, Engine->LastPointer.X);
  EXPECT_EQ(40, Engine->LastPointer.Y);
  EXPECT_EQ(1000, Form->Viewer->Position);

  // Shown: the mapped click goes to the engine, which hands it back through
  // its notification.
  Form->MouseEvent(0, 10, 20, 1, 2);
  EXPECT_EQ(10, Engine->LastPointer.X);
  EXPECT_EQ(1000, Form->Viewer->Position) << "not dispatched directly";
  EXPECT_TRUE(testwait::Eventually([&] {
    Application->ProcessMessages();
    return Form->Viewer->Position == 3001;
  }));

  // Hidden: the mapped click is dispatched, the engine never sees it.
  Form->MouseMonitor->SetCursorHidden(true);
  Form->MouseEvent(0, 50, 60, 1, 2);
  EXPECT_EQ(6001, Form->Viewer->Position);
  EXPECT_EQ(10, Engine->LastPointer.X);

  // Hidden: help still goes to the engine, which shows the help dialog.
  EXPECT_FALSE(Engine->HasDialog());
  Form->MouseEvent(0, 70, 80, 4, 2);
  EXPECT_EQ(70, Engine->LastPointer.X);
  EXPECT_EQ(u"help", viewertest::TopDialogName(Engine));
  EXPECT_FALSE(Application->TerminateRequested());
}

namespace {

std::string gPrintFolder;
void TestPrintFolder(String& Path, bool) { Path = U16(gPrintFolder + "/"); }

// Stands for the engine's grab: a small picture for every request.
struct TPictureGrab {
  TGlmEngine* Engine;
  int32_t Requests = 0;
  void Event(TObject*, int32_t Id, TObject*, bool& Handled) {
    Handled = true;
    if (Id != kEngineGrabPicture) return;
    ++Requests;
    Ref<TSysBitmap> Bitmap = CreateSysBitmapOfSize(TPoint{4, 2}, pfR8G8B8);
    Ref<TImage> Picture = ImageFromBitmap(Bitmap.Detach(), true, u"slide");
    Ref<TGlmEventData> Data = New<TGlmEventData>(kEnginePicture, std::span<const int32_t>{}, Picture.Detach(), true);
    Engine->AppEvent(nullptr, Engine->AppEventId, Data.Get());
  }
};

}  // namespace

TEST_F(MainFormTest, ThePrintActionPrintsOneBitmapAtOnceAndRestoresThePausedState) {
  MakeEngine();
  MakeCurrent(FourSlides("stop", false));
  TGlmEngine* Engine = Form->Viewer->Engine;
  testfs::TempFolder Folder;
  gPrintFolder = Folder.Path();
  const TNewTempPathProc SavedHook = NewTempPathHook;
  NewTempPathHook = &TestPrintFolder;
  PrintTempFolder.clear();
  TPictureGrab Grab{Engine};
  Engine->EventList->OnEvent = TThreadEventHandler::Of<&TPictureGrab::Event>(&Grab);

  for (const bool Paused : {true, false}) {
    SCOPED_TRACE(Paused ? "paused" : "playing");
    Form->Viewer->SetPaused(Paused);
    Shell.Calls.clear();
    bool PausedWhilePrinting = false;
    Shell.Answer = [&](const os::test::ShellCall&) -> os::INT_PTR {
      PausedWhilePrinting = Form->Viewer->Paused;
      return 42;
    };
    // The engine's list is served with the action, paused or playing: no
    // frame (a paused show makes none) needs to come first.
    EXPECT_TRUE(Form->DoAction(TGlmActionInfo{akPrint, 0, String()}));
    ASSERT_EQ(1u, Shell.Calls.size()) << "the picture was not asked of the engine at once";
    EXPECT_EQ(u"print", Shell.Calls[0].verb);
    const std::filesystem::path File(os::Utf16ToUtf8(Shell.Calls[0].file));
    EXPECT_EQ(std::filesystem::path(Folder.Path()), File.parent_path());
    EXPECT_EQ(".bmp", File.extension());
    EXPECT_EQ("BM", testfs::ReadFile(File).substr(0, 2));
    EXPECT_TRUE(PausedWhilePrinting);
    EXPECT_EQ(Paused, Form->Viewer->Paused);
  }
  EXPECT_EQ(2, Grab.Requests);
  Shell.Answer = nullptr;
  Engine->EventList->OnEvent = TThreadEventHandler::Of<&TGlmEngine::HandleEngineEvent>(Engine);
  NewTempPathHook = SavedHook;
  PrintTempFolder.clear();
}

TEST_F(MainFormTest, AFailedExitShowLeavesNoCloseByActionBehind) {
  const String First = WriteShow(FourSlides("stop", false), "first.glmav");
  const String Caller = WriteShow(FourSlides("stop", false), "caller.glmav");
  showwriter::ShowBuilder B = showwriter::MinimalShow();
  B.Main().Set("opt_runapponexit", 2).Set("opt_runapponexitfn", Dir / "missing.glmav");
  MakeEngine();
  ASSERT_TRUE(Form->OpenShow(WriteShow(B, "current.glmav"), true, 0, false, true));
  Form->ShowVersion = CurrentShowLocator->GlmVersion;
  for (const String& Show : {First, Caller})
    Form->RunStack->Add(New<TRunStackItem>(u"\"" + Show + u"\" -slide 1").Detach());
  Form->Services->Show();

  // The show's end: the exit show is missing, the caller opens instead.
  Form->OnPosition(nullptr, 9000, true);
  EXPECT_EQ(1u, Answers.Questions.size());
  EXPECT_EQ(Caller, Form->ShowFile);
  ASSERT_FALSE(Application->TerminateRequested());
  EXPECT_FALSE(Form->CloseByAction) << "the refused close inside the query is forgotten";

  // A close through the frame afterwards does not return to the first show.
  CloseThroughTheFrame();
  EXPECT_EQ(Caller, Form->ShowFile);
  EXPECT_EQ(1, Form->RunStack->Count());
  EXPECT_TRUE(Application->TerminateRequested());
  GetScreen()->SetKeepAwake(false);
}
