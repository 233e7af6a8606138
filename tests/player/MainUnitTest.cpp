// The program's start-up routines: the output colour profile chosen from
// the command line, the log it installs, and the display check with its
// start-up boxes (recorded through the modal answerer).
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "PlayerTestUtils.h"
#include "foundation/app/kxScreen.h"
#include "foundation/log/kvLog.h"
#include "foundation/log/kxLog.h"
#include "graphics/colour/kvColorProfile.h"
#include "platform/d3d/osD3D9.h"
#include "platform/gdi/osDisplayProfile.h"
#include "platform/kernel/text/osText.h"
#include "platform/shell/osTestSeam.h"
#include "platform/window/osMonitors.h"
#include "platform/window/osWindow.h"
#include "player/MainUnit.h"
#include "player/kvPlayerUtils.h"
#include "showdata/loader/kvGlmLoader2.h"
#include "tests/common/DisplayCheck.h"
#include "tests/common/LogCapture.h"
#include "foundation/strings/kvUTF8.h"
#include "tests/common/TempFolder.h"
#include "tools/showwriter/swMedia.h"
#include "tools/showwriter/swShow.h"

using playertest::TBoxAnswers;
using playertest::TCommandLineScope;
using playertest::U16;

namespace {

// The system box shows each "\r" as a line break.
String Shown(const char16_t* Text) {
  // Works on a copy, so the constant passed in stays as it is. One character replaces one, so the
  // length does not change.
  String S = Text;
  for (char16_t& C : S)
    if (C == u'\r') C = u'\n';
  return S;
}

using DisplayPropertySeam =
    os::test::ScopedHandler<os::test::DisplayProfilePropertyHandler, &os::test::SetDisplayProfilePropertyHandler>;

// The choice under test lives in globals, so the fixture clears them before and after each test.
// The tests run the routine on a command line of their own and then read those globals back.
class ColorProfileChoice : public ::testing::Test {
 protected:
  void SetUp() override { Reset(); }
  void TearDown() override {
    Reset();
    // Opening a show can set the display profile and ExplicitDisplayProfile as well, and Reset
    // does not touch those two. They are put back here so that the next test does not inherit
    // them.
    SetDisplayProfile(nullptr, false);
    ColorManagementOff = false;
    ExplicitDisplayProfile = false;
  }
  // The pointer is nulled after the free because Reset runs again in the loops and in TearDown.
  // DisplayProfileName gets a text on purpose: a test that later finds it empty knows that
  // ChooseOutputColorProfile cleared it.
  static void Reset() {
    ::Free(CommandLineProfile);
    CommandLineProfile = nullptr;
    NoColorManagementSwitch = false;
    DisplayProfileName = u"sRGB";
  }
  testfs::TempFolder Dir;
  // The display's profile property as the test sets it: none at first.
  std::optional<std::vector<uint8_t>> DisplayProperty;
  // The handler reads DisplayProperty when it is called, not when it is installed, so a test may
  // change the property at any time. The monitor number it receives is ignored.
  DisplayPropertySeam Display{[this](int) { return DisplayProperty; }};
};

// Each row gives one command line, the profile it must lead to and the exact line it must print.
// The files are made first, since several rows name them by full path.
TEST_F(ColorProfileChoice, FollowsNoiccAndIcc) {
  const showwriter::Bytes Icc = showwriter::MakeGammaRgbProfile(1.8);
  testfs::WriteFile(Dir / "gamma.icc", std::string(Icc.begin(), Icc.end()));
  const String IccPath = U16(Dir / "gamma.icc");
  std::filesystem::create_directory(Dir / "folder.icc");
  // Longer than the 128-byte header of an ICC profile, so this file is not simply too short to be
  // one.
  testfs::WriteFile(Dir / "notes.icc", std::string(600, 'x') + "not a profile\n");
  testfs::WriteFile(Dir / "empty.icc", "");
  const struct {
    String Args;
    TColorProfile* Expected;  // nil: none, unless FromFile
    bool NoIcc;
    // A profile loaded from a file is a new object, so a row cannot name its pointer in Expected.
    // Such rows are checked by name and data length instead.
    bool FromFile = false;
    std::string Said = {};  // the line on the error output, if any
  } Cases[] = {
      {u"-noicc -icc sRGB", nullptr, true},
      {u"-icc", nullptr, false},       // no display profile on Linux
      {u"-icc AUTO", nullptr, false},
      {u"-icc srgb", sRGBProfile, false},
      {u"-icc adobergb", AdobeRGBProfile, false},
      {u"-icc FunkyRGB", FunkyRGBProfile, false},
      {u"-icc " + IccPath, nullptr, false, true},
      // Neither a name nor a file: said, and the show keeps its own.
      {u"-icc " + U16(Dir / "missing.icc"), nullptr, false, false,
       "player: -icc: no profile named '" + (Dir / "missing.icc") +
           "' (no such file); the show's own colour profile is used\n"},
      {u"-icc Rec709", nullptr, false, false,
       "player: -icc: no profile named 'Rec709' (not auto, sRGB, AdobeRGB or FunkyRGB, nor a file); the show's "
       "own colour profile is used\n"},
      // A folder, and files that hold no profile: said what they are.
      {u"-icc " + U16(Dir / "folder.icc"), nullptr, false, false,
       "player: -icc: no profile named '" + (Dir / "folder.icc") +
           "' (a folder, not a profile file); the show's own colour profile is used\n"},
      {u"-icc " + U16(Dir / "notes.icc"), nullptr, false, false,
       "player: -icc: no profile in '" + (Dir / "notes.icc") +
           "' (not an ICC colour profile); the show's own colour profile is used\n"},
      {u"-icc " + U16(Dir / "empty.icc"), nullptr, false, false,
       "player: -icc: no profile in '" + (Dir / "empty.icc") +
           "' (an empty file, not a colour profile); the show's own colour profile is used\n"},
      {u"-log", nullptr, false},
  };
  for (const auto& C : Cases) {
    // Without this, the profile or the switch left by one row would still be set when the next one
    // is checked.
    Reset();
    TCommandLineScope Line(u"/opt/x/player", C.Args);
    // Declared inside the loop, so each row starts with a capture of its own and the count of
    // logged lines below belongs to that row.
    testlog::LogCapture Log;
    ::testing::internal::CaptureStderr();
    ChooseOutputColorProfile();
    EXPECT_EQ(C.Said, ::testing::internal::GetCapturedStderr());
    // What is said goes to the log too, without the program's name.
    const std::vector<String> Logged = testlog::LoggedLines();
    if (C.Said.empty()) {
      EXPECT_TRUE(Logged.empty());
    } else {
      // An assertion rather than an expectation, because Logged[0] is read next.
      ASSERT_EQ(Logged.size(), 1u);
      std::string Line;
      WideToUtf8(Line, Logged[0]);
      // The logged line lacks only the prefix and the line end. "-icc: no profile named 'Rec709'
      // ..." in the log becomes "player: -icc: no profile named 'Rec709' ..." and a newline on the
      // error output.
      EXPECT_EQ("player: " + Line + "\n", C.Said);
    }
    SCOPED_TRACE(std::string(C.Args.begin(), C.Args.end()));
    EXPECT_TRUE(DisplayProfileName.empty());
    EXPECT_EQ(C.NoIcc, NoColorManagementSwitch);
    if (C.FromFile) {
      ASSERT_NE(nullptr, CommandLineProfile);
      EXPECT_EQ(IccPath, CommandLineProfile->Name);
      EXPECT_EQ(Icc.size(), CommandLineProfile->Data.Length());
    } else {
      EXPECT_EQ(C.Expected, CommandLineProfile);
    }
  }
}

// With or without -icc, the display's profile is written to a file whose path ends up in
// DisplayProfileName. Only a command line with -icc also loads it as CommandLineProfile; otherwise
// that stays null and the show decides.
TEST_F(ColorProfileChoice, AutoAndShowsTakeTheDisplaysProfile) {
  const showwriter::Bytes Icc = showwriter::MakeGammaRgbProfile(2.2);
  DisplayProperty = Icc;
  for (const char16_t* Args : {u"-icc auto", u"-icc", u""}) {
    SCOPED_TRACE(os::Utf16ToUtf8(Args));
    Reset();
    TCommandLineScope Line(u"/opt/x/player", Args);
    ChooseOutputColorProfile();
    ASSERT_FALSE(DisplayProfileName.empty());
    EXPECT_EQ(testfs::ReadFile(os::Utf16ToUtf8(DisplayProfileName)), std::string(Icc.begin(), Icc.end()));
    // Tests the first character: it is the terminating zero only for the command line without
    // arguments.
    if (*Args) {
      ASSERT_NE(nullptr, CommandLineProfile);
      EXPECT_EQ(DisplayProfileName, CommandLineProfile->Name);
      EXPECT_EQ(Icc.size(), CommandLineProfile->Data.Length());
    } else {
      EXPECT_EQ(nullptr, CommandLineProfile);
    }
  }
  // A show asking for the display's profile ("?") gets it.
  showwriter::ShowBuilder Show = showwriter::MinimalShow();
  // The last pass of the loop had no arguments, so CommandLineProfile is null here and cannot
  // override the show. DisplayProfileName still holds the path from that pass, which the checks
  // below rely on.
  Show.Main().Set("ColorManagement", "?");
  const showwriter::Bytes Packed = Show.Container().Build();
  testfs::WriteFile(Dir / "show.glm", std::string(Packed.begin(), Packed.end()));
  String Error;
  Ref<TGlmShowLocator> Opened = OpenShow(U16(Dir / "show.glm"), Error);
  ASSERT_TRUE(Opened) << os::Utf16ToUtf8(Error);
  EXPECT_TRUE(ExplicitDisplayProfile);
  EXPECT_EQ(DisplayProfileName, GetDisplayProfile()->Name);
  EXPECT_EQ(Icc.size(), GetDisplayProfile()->Data.Length());

  // A broken property: no display profile, so sRGB.
  DisplayProperty = showwriter::Bytes{1, 2, 3, 4, 5, 6, 7, 8};
  Reset();
  TCommandLineScope Line(u"/opt/x/player", u"-icc auto");
  ChooseOutputColorProfile();
  EXPECT_TRUE(DisplayProfileName.empty());
  EXPECT_EQ(nullptr, CommandLineProfile);
  // The same show, still asking for the display's profile, now finds no name to load. The result
  // is compared by pointer, so it must be the built-in sRGBProfile and not a copy.
  Opened = OpenShow(U16(Dir / "show.glm"), Error);
  ASSERT_TRUE(Opened);
  EXPECT_EQ(sRGBProfile, GetDisplayProfile());
}

// A file that exists but cannot be opened differs from a missing one. The missing file in the
// table above leaves CommandLineProfile null, so the show keeps its own profile, while this one
// selects sRGBProfile.
TEST_F(ColorProfileChoice, AnUnreadableFileGivesSrgb) {
  testfs::WriteFile(Dir / "locked.icc", "bytes");
  std::filesystem::permissions(Dir / "locked.icc", std::filesystem::perms::none);
  // Removing the permissions does not stop root from reading. If the contents still come back, the
  // case cannot be set up, and the test is skipped rather than failed.
  if (testfs::ReadFile(Dir / "locked.icc") == "bytes") GTEST_SKIP() << "the file stays readable (root)";
  TCommandLineScope Line(u"/opt/x/player", u"-icc " + U16(Dir / "locked.icc"));
  ChooseOutputColorProfile();
  EXPECT_EQ(sRGBProfile, CommandLineProfile);
}

// The installed log is global, so TearDown removes whatever a test left there, along with the
// colour choices from the command line.
class LogChoice : public ::testing::Test {
 protected:
  void TearDown() override {
    SetLog(nullptr);
    ::Free(CommandLineProfile);
    CommandLineProfile = nullptr;
    NoColorManagementSwitch = false;
  }
  testfs::TempFolder Dir;
};

// The second row gives both switches and expects the file log alone, which is the "wins" of the
// test's name.
TEST_F(LogChoice, FileLogWinsAndStartsWithTheBanner) {
  const struct {
    const char16_t* Args;
    bool File;
    bool Std;
  } Cases[] = {
      {u"-filelog", true, false},
      {u"-log -filelog x", true, false},
      {u"-log", false, true},
      {u"", false, false},
  };
  for (const auto& C : Cases) {
    // The log file is named after the program with ".log" added, so a program path inside the
    // temporary folder keeps the log there too.
    const std::string Program = Dir / "player";
    // The rows share one file name. A log left by an earlier row would make the existence check
    // below pass or fail for the wrong reason.
    std::filesystem::remove(Program + ".log");
    {
      TCommandLineScope Line(U16(Program), C.Args);
      SetupLogFromCommandLine();
      EXPECT_EQ(C.File, dynamic_cast<TFileLog*>(GetLog()) != nullptr);
      EXPECT_EQ(C.Std, dynamic_cast<TStdLog*>(GetLog()) != nullptr);
      // The row without switches gets here as well, so GetLog() has to return an object that can
      // be written to even when neither kind of log was chosen.
      GetLog()->WriteLine(u"Init Ok");
      SetLog(nullptr);
    }
    EXPECT_EQ(C.File, std::filesystem::exists(Program + ".log"));
    if (!C.File) continue;
    const std::string Text = testfs::ReadFile(Program + ".log");
    // Searching backwards from position 0 can match only at the start, so this is a prefix test:
    // the UTF-8 byte order mark, an empty line, then 64 equals signs.
    EXPECT_EQ(0u, Text.rfind("\xEF\xBB\xBF\r\n" + std::string(64, '='), 0)) << Text;
    EXPECT_NE(std::string::npos, Text.find("Program : " + Program + "\r\n"));
    // "Init Ok\r\n" is 9 characters long, so finding it at size minus 9 means that it ends the
    // file. In a log of 500 bytes it would have to start at 491.
    EXPECT_EQ(Text.size() - 9, Text.find("Init Ok\r\n"));
  }
}

// What the system message box was given.
struct TSeenBox {
  bool NoOwner = false;
  std::u16string Text, Caption;
  os::UINT Type = 0;
} gSeen;
// The handler is a plain function with no object behind it, so it leaves what it saw in gSeen. A
// second box would overwrite the first.
int SeenBox(os::HWND Wnd, const std::u16string& Text, const std::u16string& Caption, os::UINT Type) {
  gSeen = {Wnd == nullptr, Text, Caption, Type};
  return os::IDOK;
}

// Replaces the 3D capabilities and the monitors with made-up ones. DoneScreen comes after each
// change of the monitors, here and in SetDepth, so that no screen data from the former ones is
// carried over.
class DisplayCheck : public ::testing::Test {
 protected:
  void SetUp() override {
  }
  void TearDown() override {
    os::d3d::test::ClearOverrides();
    os::test::ClearFakeMonitors();
    DoneScreen();
  }
  static void SetHardware(bool Hardware) {
    os::D3DCAPS9 Caps{};
    Caps.DevCaps = Hardware ? os::D3DDEVCAPS_HWRASTERIZATION : 0;
    os::d3d::test::SetCaps(Caps);
  }
  static void SetDepth(int Bits) {
    os::test::FakeMonitor M{{0, 0, 1920, 1080}, {0, 0, 1920, 1040}};
    // Set before the call below, because the braces there make a copy of M.
    M.bitsPerPixel = Bits;
    os::test::SetFakeMonitors({M});
    DoneScreen();
  }
  TBoxAnswers Answers;
  // The name "player" in this path is what puts "player Error" in the captions checked below.
  TCommandLineScope Line{u"/opt/x/player", u""};
};

// A depth of 16 bits passes and 8 bits fails. When both checks fail, both boxes appear, so the
// first failure must not end the check early.
TEST_F(DisplayCheck, EachFailedCheckShowsItsBoxHardwareFirst) {
  if (!HasDisplay()) GTEST_SKIP() << "needs a display for the 3D context";
  const struct {
    bool Hardware;
    int Bits;
    std::vector<const char16_t*> Texts;
  } Cases[] = {
      {true, 32, {}},
      {true, 16, {}},
      {false, 32, {kNoHardwareText}},
      {true, 8, {kLowColorText}},
      {false, 8, {kNoHardwareText, kLowColorText}},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Bits);
    // Drops the questions of the previous row, so the number of boxes counted below is this row's
    // own.
    Answers.Reset();
    SetHardware(C.Hardware);
    SetDepth(C.Bits);
    // The check succeeds exactly when the row expects no box.
    EXPECT_EQ(C.Texts.empty(), CheckDisplayRequirements());
    const std::vector<os::ModalQuestion>& Boxes = Answers.Questions;
    // Both lists are indexed by the same i below, so the test stops here if their sizes differ.
    ASSERT_EQ(C.Texts.size(), Boxes.size());
    for (size_t i = 0; i < Boxes.size(); ++i) {
      EXPECT_EQ(os::ModalKind::SystemMessageBox, Boxes[i].kind);
      EXPECT_EQ(Shown(C.Texts[i]), Boxes[i].text);
      EXPECT_EQ(u"player Error", Boxes[i].caption);
    }
  }
}

TEST_F(DisplayCheck, TheStartupBoxIsAnExclamationBox) {
  os::SetModalAnswerer(nullptr);  // the box itself is looked at
  os::SetMessageBoxHandler(&SeenBox);
  ::testing::internal::CaptureStderr();
  ShowStartupError(kLowColorText);
  const std::string Err = ::testing::internal::GetCapturedStderr();
  // Removed before the checks, so the handler does not stay installed whatever their outcome.
  os::SetMessageBoxHandler(nullptr);
  EXPECT_TRUE(gSeen.NoOwner);
  EXPECT_EQ(Shown(kLowColorText), gSeen.Text);
  EXPECT_EQ(u"player Error", gSeen.Caption);
  // 48 is 0x30, the Win32 exclamation icon, and the plain OK button adds 0 to it.
  EXPECT_EQ(48u | os::MB_TEXT_WRITTEN, gSeen.Type);
  // The box breaks its text at each "\r", but the error output puts a space there, so the whole
  // message stays on one line.
  String Line = kLowColorText;
  std::replace(Line.begin(), Line.end(), u'\r', u' ');
  EXPECT_EQ("player: " + os::Utf16ToUtf8(Line) + "\n", Err);
}

// Without a display the box cannot show: the refusal is one line all the
// same, not the box's text once more.
TEST_F(DisplayCheck, AStartupErrorWithoutADisplayIsOneLine) {
  os::SetModalAnswerer(nullptr);
  testfs::ScopedEnv NoX("DISPLAY", nullptr);
  testfs::ScopedEnv NoWayland("WAYLAND_DISPLAY", nullptr);
  ::testing::internal::CaptureStderr();
  ShowStartupError(kLowColorText);
  const std::string Err = ::testing::internal::GetCapturedStderr();
  // Counts line ends only, so it holds whatever the wording is. Printing the text a second time
  // would raise the count to 2.
  EXPECT_EQ(1, std::count(Err.begin(), Err.end(), '\n')) << Err;
}

}  // namespace
