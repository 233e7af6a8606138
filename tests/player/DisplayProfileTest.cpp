// The display colour-profile lookup.
#include <gtest/gtest.h>

#include <string>

#include "platform/dynlib/osDynLib.h"
#include "platform/kernel/text/osText.h"
#include "player/kvDisplayProfile.h"
#include "tests/common/TempFolder.h"

namespace {

String U(const std::string& s) { return os::Utf8ToUtf16(s); }

int MscmsAsked = 0;

bool CountMscms(os::LPCWSTR name) {
  if (std::u16string_view(name) == u"Mscms.dll") ++MscmsAsked;
  return false;
}

class DisplayProfileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    DoneDisplayProfile();
    MscmsAsked = 0;
    os::test::SetDynLibFake(CountMscms, nullptr);
  }
  void TearDown() override {
    os::test::SetDynLibFake(nullptr, nullptr);
    DoneDisplayProfile();
  }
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

}  // namespace
