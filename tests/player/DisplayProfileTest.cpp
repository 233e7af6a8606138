// The display colour-profile lookup.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "platform/gdi/osDisplayProfile.h"
#include "platform/kernel/text/osText.h"
#include "platform/shell/osTestSeam.h"
#include "player/kvDisplayProfile.h"
#include "tests/common/DisplayCheck.h"
#include "tests/common/PrivateBus.h"
#include "tests/common/TempFolder.h"
#include "tests/common/X11RootProperty.h"
#include "tools/showwriter/swMedia.h"

namespace {

String U(const std::string& s) { return os::Utf8ToUtf16(s); }

using ProfilePropertySeam =
    os::test::ScopedHandler<os::test::DisplayProfilePropertyHandler, &os::test::SetDisplayProfilePropertyHandler>;

// The run's private folder of written profiles, for the tests of this file.
std::string gRunFolder;
std::u16string RunFolder() { return U(gRunFolder); }

class DisplayProfileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    DoneDisplayProfile();
    gRunFolder = Tmp / "run";
    std::filesystem::create_directory(gRunFolder);
    FPrevious = os::SetDisplayProfileFolderSource(RunFolder);
    // The display publishes no profile unless a test reads the real one.
    NoProperty.emplace([](int) { return std::optional<std::vector<uint8_t>>(); });
  }
  void TearDown() override {
    NoProperty.reset();
    os::SetDisplayProfileFolderSource(FPrevious);
    DoneDisplayProfile();
  }
  // A folder below the test's own, made with its parents.
  std::string Folder(const std::string& rel) {
    std::filesystem::create_directories(Tmp / rel);
    return Tmp / rel;
  }
  testfs::TempFolder Tmp{"vsp_profile"};
  // The machine's own folders never take part.
  testfs::ScopedEnv DataHome{"XDG_DATA_HOME", (Tmp / "nohome").c_str()};
  testfs::ScopedEnv DataDirs{"XDG_DATA_DIRS", (Tmp / "nodirs").c_str()};
  std::optional<ProfilePropertySeam> NoProperty;
  os::DisplayProfileFolderSource FPrevious = nullptr;
};

std::string ProfileText(const std::vector<uint8_t>& Bytes) { return std::string(Bytes.begin(), Bytes.end()); }

TEST_F(DisplayProfileTest, ColourFolderIsTheFirstFreedesktopFolderThatExists) {
  // XDG_DATA_HOME is home/, XDG_DATA_DIRS a relative entry, a/ and b/.
  struct Case {
    std::vector<std::string> made;
    const char* expected;  // "" for none
  } cases[] = {
      {{"home/icc", "a/icc"}, "home/icc/"},
      {{"a/color/icc", "b/icc"}, "a/color/icc/"},
      {{"b/icc", "b/color/icc"}, "b/icc/"},
      {{"home/color/icc", "icc"}, ""},
  };
  for (const Case& c : cases) {
    testfs::TempFolder root("vsp_icc");
    SCOPED_TRACE(c.expected);
    for (const std::string& dir : c.made) std::filesystem::create_directories(root / dir);
    testfs::ScopedWorkingFolder cwd(root.Path());
    const std::string dirs = ".:" + (root / "a") + ":" + (root / "b");
    testfs::ScopedEnv home("XDG_DATA_HOME", (root / "home").c_str());
    testfs::ScopedEnv data("XDG_DATA_DIRS", dirs.c_str());
    DoneDisplayProfile();
    String dir;
    GetColorDirectory(dir);
    // Where none of these exists, the colour daemon's folder may still.
    if (std::string(c.expected).empty())
      EXPECT_TRUE(dir.empty() || dir == u"/var/lib/colord/icc/") << os::Utf16ToUtf8(dir);
    else
      EXPECT_EQ(dir, U(root / c.expected));
    DoneDisplayProfile();
  }
}

TEST_F(DisplayProfileTest, StandardSrgbIsTheInstalledOneElseTheBuiltInOne) {
  // No profile folder: Little CMS's own, written once into the run's folder.
  String builtIn;
  GetDisplayColorProfile(builtIn, os::LCS_sRGB);
  ASSERT_FALSE(builtIn.empty());
  const std::string builtInPath = os::Utf16ToUtf8(builtIn);
  EXPECT_EQ(builtInPath.rfind(gRunFolder + "/", 0), 0u) << builtInPath;
  const std::string bytes = testfs::ReadFile(builtInPath);
  ASSERT_GT(bytes.size(), 128u);
  EXPECT_EQ(bytes.substr(36, 4), "acsp");
  struct stat St {};
  ASSERT_EQ(::lstat(builtInPath.c_str(), &St), 0);
  EXPECT_EQ(St.st_mode & 0777, 0600u);
  String again;
  GetDisplayColorProfile(again, os::LCS_sRGB);
  EXPECT_EQ(again, builtIn);
  // Another colour space has no standard profile here.
  String other = u"old";
  GetDisplayColorProfile(other, 0x4C696E6B);  // 'Link'
  EXPECT_TRUE(other.empty());

  // An installed sRGB profile in the colour folder comes first; a file that
  // only has the name is passed over.
  const std::string icc = Folder("home/icc");
  testfs::ScopedEnv home("XDG_DATA_HOME", (Tmp / "home").c_str());
  testfs::WriteFile(icc + "/aa-sRGB-broken.icc", "not a profile");
  const showwriter::Bytes Gamma22 = showwriter::MakeGammaRgbProfile(2.2);
  testfs::WriteFile(icc + "/sRGB.icc", ProfileText(Gamma22));
  DoneDisplayProfile();
  String installed;
  GetDisplayColorProfile(installed, os::LCS_sRGB);
  EXPECT_EQ(installed, U(icc + "/sRGB.icc"));
}

TEST_F(DisplayProfileTest, BareNamesAreLookedForInTheColourFolder) {
  const std::string icc = Folder("home/icc");
  testfs::ScopedEnv home("XDG_DATA_HOME", (Tmp / "home").c_str());
  Folder("home/icc/sub");
  testfs::WriteFile(icc + "/display.icc", "icc");
  testfs::WriteFile(icc + "/sub/display.icc", "icc");
  testfs::WriteFile(Tmp / "home/outside.icc", "icc");
  struct Case {
    String name;
    String expected;  // empty: refused, the name left alone
  } cases[] = {
      {u"display.icc", U(icc + "/display.icc")},
      {U(Tmp / "home/outside.icc"), U(Tmp / "home/outside.icc")},
      {u"sub/display.icc", u""},
      {u"../outside.icc", u""},
      {u"nowhere-to-be-found.icc", u""},
      {u"", u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(os::Utf16ToUtf8(c.name));
    String name = c.name;
    EXPECT_EQ(FindProfileFile(name), !c.expected.empty());
    EXPECT_EQ(name, c.expected.empty() ? c.name : c.expected);
  }
}

// Publishes profiles on the test display's root window and removes the
// property again, whatever the test's outcome.
class RootProfileProperty {
 public:
  ~RootProfileProperty() {
    testx11_remove_root_property("_ICC_PROFILE");
    testx11_remove_root_property("_ICC_PROFILE_1");
    testx11_close();
  }
  void Set(const std::vector<uint8_t>& Bytes, const char* Name = "_ICC_PROFILE") {
    ASSERT_TRUE(testx11_set_root_property(Name, Bytes.data(), Bytes.size()));
  }
  void Remove() { ASSERT_TRUE(testx11_remove_root_property("_ICC_PROFILE")); }
};

TEST_F(DisplayProfileTest, RootWindowPropertyIsTheDisplaysProfile) {
  if (!HasDisplay()) GTEST_SKIP() << "needs an X display (DISPLAY is not set)";
  RootProfileProperty Root;
  ASSERT_TRUE(testx11_open()) << "DISPLAY=" << std::getenv("DISPLAY") << " is set but does not open";
  NoProperty.reset();

  const showwriter::Bytes Gamma18 = showwriter::MakeGammaRgbProfile(1.8);
  Root.Set(Gamma18);
  String First;
  GetDisplayColorProfile(First, 0);
  ASSERT_FALSE(First.empty());
  const std::string FirstPath = os::Utf16ToUtf8(First);
  EXPECT_EQ(testfs::ReadFile(FirstPath), ProfileText(Gamma18));
  struct stat St {};
  ASSERT_EQ(::lstat(FirstPath.c_str(), &St), 0);
  EXPECT_EQ(St.st_mode & 0777, 0600u);
  // Asked again without a change: the same file.
  String Again;
  GetDisplayColorProfile(Again, 0);
  EXPECT_EQ(Again, First);

  // Another profile: another file with its bytes.
  const showwriter::Bytes Gamma22 = showwriter::MakeGammaRgbProfile(2.2);
  Root.Set(Gamma22);
  String Second;
  GetDisplayColorProfile(Second, 0);
  ASSERT_FALSE(Second.empty());
  EXPECT_NE(Second, First);
  EXPECT_EQ(testfs::ReadFile(os::Utf16ToUtf8(Second)), ProfileText(Gamma22));

  // What is no profile gives none: the callers' sRGB.
  std::mt19937 Random(96);
  std::vector<uint8_t> Noise(512);
  for (uint8_t& B : Noise) B = uint8_t(Random());
  Root.Set(Noise);
  String Result = u"old";
  GetDisplayColorProfile(Result, 0);
  EXPECT_TRUE(Result.empty());
  Root.Set({});
  GetDisplayColorProfile(Result, 0);
  EXPECT_TRUE(Result.empty());
  Root.Set(Gamma18);
  GetDisplayColorProfile(Result, 0);
  EXPECT_FALSE(Result.empty());
  Root.Remove();
  GetDisplayColorProfile(Result, 0);
  EXPECT_TRUE(Result.empty());

  // The second monitor's profile has a property of its own.
  Root.Set(Gamma22, "_ICC_PROFILE_1");
  EXPECT_TRUE(os::DisplayProfileFile(0).empty());
  const std::u16string SecondMonitor = os::DisplayProfileFile(1);
  ASSERT_FALSE(SecondMonitor.empty());
  EXPECT_EQ(testfs::ReadFile(os::Utf16ToUtf8(SecondMonitor)), ProfileText(Gamma22));
}

TEST_F(DisplayProfileTest, ColourDaemonNamesTheProfileWithoutTheProperty) {
  if (!HasDisplay()) GTEST_SKIP() << "needs an X display for the monitor's output name (DISPLAY is not set)";
  testbus::PrivateBus bus;
  ASSERT_FALSE(bus.Address().empty()) << "dbus-daemon did not start";
  testfs::ScopedEnv system("DBUS_SYSTEM_BUS_ADDRESS", bus.Address().c_str());
  const std::string good = Tmp / "display.icc";
  testfs::WriteFile(good, ProfileText(showwriter::MakeGammaRgbProfile(1.8)));
  const std::string large = Tmp / "large.icc";
  testfs::WriteFile(large, ProfileText(showwriter::MakeGammaRgbProfile(1.8)));
  std::filesystem::resize_file(large, os::kMaxDisplayProfileBytes + 1);
  const std::string noise = Tmp / "noise.icc";
  testfs::WriteFile(noise, std::string(512, 'x'));
  // What the daemon answers is checked: only a readable, regular profile
  // file within the limit is the display's.
  struct Case {
    std::string file;
    bool taken;
  } cases[] = {
      {good, true}, {Tmp.Path(), false}, {Tmp / "missing.icc", false}, {large, false}, {noise, false},
      {"display.icc", false}, {"/dev/zero", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    testbus::FakeColord colord(bus.Address(), c.file);
    ASSERT_TRUE(colord.Ok());
    String result = u"old";
    GetDisplayColorProfile(result, 0);
    EXPECT_EQ(result, c.taken ? U(c.file) : String());
    ASSERT_EQ(colord.OutputsAsked().size(), 1u);
    EXPECT_FALSE(colord.OutputsAsked()[0].empty());
  }
  // The root window's property, when there is one, is asked alone.
  const showwriter::Bytes Gamma22 = showwriter::MakeGammaRgbProfile(2.2);
  NoProperty.emplace([&](int) { return std::optional<std::vector<uint8_t>>(Gamma22); });
  testbus::FakeColord colord(bus.Address(), good);
  String result;
  GetDisplayColorProfile(result, 0);
  EXPECT_EQ(testfs::ReadFile(os::Utf16ToUtf8(result)), ProfileText(Gamma22));
  EXPECT_TRUE(colord.OutputsAsked().empty());
}

}  // namespace
