// The show-path, command-line and box helpers: the start position, finding
// a show file for a name, whole-token switches, option values, the error
// caption and the version text; the error box and the About box answered
// through the modal answerer, with the shell recording what it is given.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "PlayerTestUtils.h"
#include "foundation/app/kvApplication.h"
#include "platform/shell/osShell.h"
#include "platform/window/osWindow.h"
#include "player/kvBuildSettings.h"
#include "player/kvPlayerUtils.h"
#include "showdata/loader/kvGlmLoader2.h"
#include "tests/common/TempFolder.h"
#include "tests/ui/FakeWindowApp.h"
#include "ui/frames/kvDrawFormServices.h"
#include "ui/frames/kvFormServices.h"
#include "ui/frames/kvFrameMessageBox.h"

using playertest::TBoxAnswers;
using playertest::TCommandLineScope;
using playertest::U16;

namespace {

// Parses a text straight into an option store of its own, without touching the program's global
// command line. The token list is needed only while parsing and goes away on return.
Ref<TCommandsStorage> Store(const String& Text) {
  Ref<TCommandsStorage> S = New<TCommandsStorage>();
  Ref<TStringList> Tokens = New<TStringList>();
  ParseCommandLine(Text, Tokens.Get(), S.Get());
  return S;
}

// Positions count from zero, while the command line counts from one: "-slide 2" gives 1 and "-time
// 1500" gives 1499. Zero, missing and unreadable values all give 0. With "-slide 2 -time 6500" the
// slide is used and IsTime is false.
TEST(GetStartPosition, SlideWinsOverTimeAndBadValuesGiveZero) {
  const struct {
    const char16_t* Text;
    int32_t Expected;
    bool IsTime;
  } Cases[] = {
      {u"-slide 1", 0, false},    {u"-slide 0", 0, false},       {u"-slide 2", 1, false},
      {u"-time 1500", 1499, true}, {u"-time 1", 0, true},         {u"-slide x", 0, false},
      {u"-SLIDE 3", 2, false},    {u"-slide 2 -time 6500", 1, false}, {u"show.glmav", 0, false},
      {u"", 0, false},            {u"-slide", 0, false},         {u"-time -5", 0, false},  // "-5" opens an option
  };
  for (const auto& C : Cases) {
    // Starts as the opposite of the expected answer, so the check fails if the call leaves it
    // unset.
    bool IsTime = !C.IsTime;
    SCOPED_TRACE(testing::PrintToString(String(C.Text)));
    EXPECT_EQ(C.Expected, GetStartPosition(Store(C.Text).Get(), IsTime));
    EXPECT_EQ(C.IsTime, IsTime);
  }
}

// The index picks among the values of one option: for "-Slide 3 x", index 0 is "3" and index 1 is
// "x". Index 2 is past the end and -1 is before the start, so both fail, as does an option without
// values.
TEST(GetCommandValue, LooksUpInLowerCaseAndClearsOnFailure) {
  Ref<TCommandsStorage> S = Store(u"a.glmav -Slide 3 x -empty");
  String V = u"old";
  EXPECT_TRUE(GetCommandValue(S.Get(), u"SLIDE", 1, V));
  EXPECT_EQ(u"x", V);
  EXPECT_TRUE(GetCommandValue(S.Get(), u"", 0, V));
  EXPECT_EQ(u"a.glmav", V);
  for (const auto& [Name, Index] : std::vector<std::pair<String, int32_t>>{
           {u"slide", 2}, {u"empty", 0}, {u"missing", 0}, {u"slide", -1}}) {
    // Filled again before each call, so an empty V afterwards shows that the failing call cleared
    // it.
    V = u"old";
    EXPECT_FALSE(GetCommandValue(S.Get(), Name, Index, V));
    EXPECT_TRUE(V.empty());
  }
  V = u"old";
  // A null store is allowed and counts as a failed lookup.
  EXPECT_FALSE(GetCommandValue(nullptr, u"slide", 0, V));
  EXPECT_TRUE(V.empty());

  // GetProgramCommandValue takes no store; it reads the program's own command line, which this
  // scope replaces until the test ends.
  TCommandLineScope Line(u"/opt/x/player", u"-FileName p.glm");
  EXPECT_TRUE(GetProgramCommandValue(u"filename", 0, V));
  EXPECT_EQ(u"p.glm", V);
}

// The switches the checked reading found: an option in any letter case, a
// whole token exactly; an option's value is no switch, whatever it says.
TEST(HasCommandLineSwitch, AnswersTheCheckedReading) {
  // "-NoMouse" matches in any letter case, but "/s" and "/S" are two different switches. After a
  // bare "--" the "/s" no longer counts. In "-icc -nomouse" and "-filename /s" the second word is
  // taken as the value of the first.
  const struct {
    const char16_t* Args;
    bool NoMouse, Saver, SaverUpper;
  } Cases[] = {
      {u"-NoMouse /s", true, true, false},
      {u"--nomouse -- /s", true, false, false},
      {u"-icc -nomouse a.glmav", false, false, false},
      {u"-filename /s", false, false, false},
      {u"/S", false, false, true},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(testing::PrintToString(String(C.Args)));
    TCommandLineScope Line(u"/opt/x/player", C.Args);
    EXPECT_EQ(C.NoMouse, HasCommandLineSwitch(u"-nomouse"));
    EXPECT_EQ(C.Saver, HasCommandLineSwitch(u"/s"));
    EXPECT_EQ(C.SaverUpper, HasCommandLineSwitch(u"/S"));
  }
}

TEST(GetErrorCaption, IsTheProgramNameWithoutFolderAndExtension) {
  {
    TCommandLineScope Line(u"/opt/x/player", u"");
    EXPECT_EQ(u"player Error", GetErrorCaption());
  }
  // The folder has a dot of its own, so the extension must be cut from the file name only:
  // "/opt/x.d/show.scr" gives "show".
  TCommandLineScope Line(u"/opt/x.d/show.scr", u"");
  EXPECT_EQ(u"show Error", GetErrorCaption());
}

TEST(GetVersionText, IsTheProductAndTheNumber) {
  EXPECT_EQ(u"10.5", GetVersionNumber());
  EXPECT_TRUE(GetBetaText().empty());
  EXPECT_EQ(u"Vesperine 10.5", GetVersionText());
  // A search limited to position 0 returns 0 only when the text starts with the prefix.
  EXPECT_EQ(0, String(kDownloadPageAddress).rfind(u"https://", 0));
  EXPECT_EQ(0, String(kWebSiteAddress).rfind(u"https://", 0));
}

// The remembered names are globals that change how paths are resolved, so they are cleared after
// each test.
class ResolveShowPathTest : public ::testing::Test {
 protected:
  void TearDown() override {
    RememberedExeName.clear();
    RememberedProjectFile.clear();
  }
  String Path(const std::string& Rel) { return U16(Dir / Rel); }
  // The parent folders come first, since writing a file does not create them. The contents are a
  // single "x", so these files are told apart by name and not by what they hold.
  void Touch(const std::string& Rel) {
    std::filesystem::create_directories(std::filesystem::path(Dir / Rel).parent_path());
    testfs::WriteFile(Dir / Rel, "x");
  }
  testfs::TempFolder Dir;
};

// The files are added from the weakest candidate to the strongest, so each new one must win over
// those already there. From strongest to weakest the order is .glmav, .glshow, .exe, then the data
// file inside the .app bundle. While none exists, the name comes back unchanged.
TEST_F(ResolveShowPathTest, TriesTheShowExtensionsThenTheBundle) {
  const String A = Path("a");
  EXPECT_EQ(A, ResolveShowPath(A));
  Touch("a.app/Contents/Resources/slideshow.dat");
  EXPECT_EQ(Path("a.app/Contents/Resources/slideshow.dat"), ResolveShowPath(A));
  EXPECT_EQ(Path("a.app/Contents/Resources/slideshow.dat"), ResolveShowPath(Path("a.app")));
  Touch("a.exe");
  EXPECT_EQ(Path("a.exe"), ResolveShowPath(A));
  Touch("a.glshow");
  EXPECT_EQ(Path("a.glshow"), ResolveShowPath(A));
  // Another extension is replaced too.
  EXPECT_EQ(Path("a.glshow"), ResolveShowPath(Path("a.txt")));
  Touch("a.glmav");
  EXPECT_EQ(Path("a.glmav"), ResolveShowPath(A));
  // Here a.exe exists under exactly the name asked for, and the show file beside it is still
  // preferred.
  EXPECT_EQ(Path("a.glmav"), ResolveShowPath(Path("a.exe")));
}

TEST_F(ResolveShowPathTest, AnExistingShowNameIsKeptInItsCase) {
  Touch("b.GLMAV");
  EXPECT_EQ(Path("b.GLMAV"), ResolveShowPath(Path("b.GLMAV")));
  // A folder named like a bundle without the data file is no show.
  std::filesystem::create_directories(Dir / "c.app");
  EXPECT_EQ(Path("c"), ResolveShowPath(Path("c")));
}

// The remembered program name matches in any letter case, and the path is returned in the spelling
// it was asked for. Once the project file is cleared, the same program name leads to the show
// beside it.
TEST_F(ResolveShowPathTest, TheRegisteredProjectNameStaysAsItIs) {
  Touch("s.glmav");
  RememberedExeName = Path("s.exe");
  RememberedProjectFile = Path("p/Project.glm");
  EXPECT_EQ(Path("S.EXE"), ResolveShowPath(Path("S.EXE")));
  // Without a registered project the name is resolved.
  RememberedProjectFile.clear();
  EXPECT_EQ(Path("s.glmav"), ResolveShowPath(Path("s.exe")));
}

// The form services are chosen before the fake window application starts. In TearDown the kept
// About box is released while that application is still running, and then the saved globals are
// put back.
class PlayerBoxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SavedAlloc = AllocFormFunc;
    AllocFormFunc = &AllocDrawFormServices;
    SavedPalette = DefaultPaletteId;
    App.Start();
  }
  void TearDown() override {
    DoneAboutBox();
    App.Stop();
    AllocFormFunc = SavedAlloc;
    DefaultPaletteId = SavedPalette;
  }
  TBoxAnswers Answers;
  TAllocFormFunc SavedAlloc = nullptr;
  uint8_t SavedPalette = 0;
  TFakeWindowApp App;
  os::test::RecordingShell Shell;
  TCommandLineScope Line{u"/opt/x/player", u""};
};

TEST_F(PlayerBoxTest, TheErrorBoxHasOneOkAndSwitchesToTheLightPalette) {
  // Starts from a value other than 0, so the 0 found at the end shows that the box changed the
  // palette.
  DefaultPaletteId = 1;
  ShowErrorBox(nullptr, u"Can`t Load Show\r\"a\" or \"b\"");
  ASSERT_EQ(1u, Answers.Questions.size());
  const os::ModalQuestion& Q = Answers.Questions[0];
  EXPECT_EQ(os::ModalKind::FrameMessageBox, Q.kind);
  EXPECT_EQ(u"player Error", Q.caption);
  EXPECT_EQ(u"Can`t Load Show\r\"a\" or \"b\"", Q.text);
  EXPECT_EQ(std::vector<std::u16string>{u"Ok"}, Q.buttons);
  EXPECT_EQ(0, Q.defaultIndex);
  // The only button has index 0, so a cancel index of 1 stands for no button at all.
  EXPECT_EQ(1, Q.cancelIndex);
  EXPECT_EQ(0, DefaultPaletteId);
}

// Shows the same box three times with different answers. Only the button with index 0 may reach
// the shell.
TEST_F(PlayerBoxTest, TheAboutBoxIsKeptAndOnlyVisitOpensTheSite) {
  Answers.Reset({1});  // "OK"
  ShowAboutBox(nullptr);
  TFrameMessageBox* First = GetAboutBox();
  ASSERT_NE(nullptr, First);
  EXPECT_TRUE(Shell.Calls.empty());
  ASSERT_EQ(1u, Answers.Questions.size());
  const os::ModalQuestion& Q = Answers.Questions[0];
  EXPECT_EQ(u"Vesperine 10.5", Q.caption);
  EXPECT_EQ((std::vector<std::u16string>{u"Visit Website", u"OK"}), Q.buttons);
  EXPECT_EQ(1, Q.defaultIndex);
  // The cancel index is that of the website button, yet closing the box is reported as -1, and the
  // next step checks that this opens nothing.
  EXPECT_EQ(0, Q.cancelIndex);
  const String Start = u"Vesperine application plays shows created in Lumora.\r\r";
  EXPECT_EQ(Start + kLegalNoticeText, Q.text);
  EXPECT_EQ(u"Vesperine 10.5", First->Services->GetCaption());
  // The box is not freed when it closes, so First stays valid for the comparison after the later
  // showings.
  EXPECT_EQ(0, First->Services->FreeOnClose);

  // Reset empties Questions, so Q above refers to nothing from here on and must not be read again.
  Answers.Reset({-1});  // closed without a button
  ShowAboutBox(nullptr);
  EXPECT_TRUE(Shell.Calls.empty());

  Answers.Reset({0});  // "Visit Website"
  ShowAboutBox(nullptr);
  EXPECT_EQ(First, GetAboutBox());
  // The recorder is not cleared between the showings, so a count of 1 covers all three.
  ASSERT_EQ(1u, Shell.Calls.size());
  EXPECT_EQ(String(kWebSiteAddress), Shell.Calls[0].file);
}

}  // namespace
