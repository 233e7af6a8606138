// The display colour-profile lookup.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "platform/dynlib/osDynLib.h"
#include "platform/gdi/osDisplayProfile.h"
#include "platform/kernel/text/osText.h"
#include "platform/shell/osTestSeam.h"
#include "player/kvDisplayProfile.h"
#include "tests/common/DisplayCheck.h"
#include "tests/common/TempFolder.h"
#include "tests/common/X11RootProperty.h"
#include "tools/showwriter/swMedia.h"

namespace {

String U(const std::string& s) { return os::Utf8ToUtf16(s); }

int MscmsAsked = 0;

bool CountMscms(os::LPCWSTR name) {
  if (std::u16string_view(name) == u"Mscms.dll") ++MscmsAsked;
  return false;
}

using ProfilePropertySeam =
    os::test::ScopedHandler<os::test::DisplayProfilePropertyHandler, &os::test::SetDisplayProfilePropertyHandler>;

class DisplayProfileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    DoneDisplayProfile();
    MscmsAsked = 0;
    os::test::SetDynLibFake(CountMscms, nullptr);
    // The display publishes no profile unless a test reads the real one.
    NoProperty.emplace([](int) { return std::optional<std::vector<uint8_t>>(); });
  }
  void TearDown() override {
    NoProperty.reset();
    os::test::SetDynLibFake(nullptr, nullptr);
    DoneDisplayProfile();
  }
  std::optional<ProfilePropertySeam> NoProperty;
};

TEST_F(DisplayProfileTest, NoColourManagementGivesNothing) {
  String result = u"old";
  GetDisplayColorProfile(result, 0);
  EXPECT_TRUE(result.empty());
  GetDisplayColorProfile(result, 0x73524742);  // 'sRGB'
  EXPECT_TRUE(result.empty());
  String dir;
  GetColorDirectory(dir);
  EXPECT_TRUE(dir.empty());
  EXPECT_TRUE(ColorDirectory.empty());
  EXPECT_FALSE(LoadColorManagementLibrary());
  uint32_t size = 100;
  EXPECT_FALSE(GetStandardColorSpaceProfile(nullptr, 0, nullptr, size));
  // The library layer refuses the ".dll" name; it is asked for only once.
  EXPECT_EQ(MscmsAsked, 1);
}

TEST_F(DisplayProfileTest, FindProfileFile) {
  testfs::TempFolder tmp("vsp_profile");
  std::string file = tmp / "display.icc";
  testfs::WriteFile(file, "icc");
  String name = U(file);
  EXPECT_TRUE(FindProfileFile(name));
  EXPECT_EQ(name, U(file));
  String bare = u"nowhere-to-be-found.icc";
  EXPECT_FALSE(FindProfileFile(bare));
  EXPECT_EQ(bare, u"nowhere-to-be-found.icc");
  String empty;
  EXPECT_FALSE(FindProfileFile(empty));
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

std::string ProfileText(const std::vector<uint8_t>& Bytes) { return std::string(Bytes.begin(), Bytes.end()); }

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

}  // namespace
