/*
 * Looks up resources through os::res and through the Windows-style calls, and checks that both
 * give the bytes of help.txt from the source tree. The last test lays added resources over these
 * and takes them away again, since the lookups of the other tests expect the plain set.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "platform/kernel/osKernel.h"
#include "platform/resources/osResources.h"

namespace {

std::string FixtureBytes() {
  // Binary mode keeps line ends as they are. A file that can't be opened gives an empty string,
  // which the first test rules out before comparing.
  std::ifstream in(std::string(VESPERINE_TEST_SOURCE_DIR) + "/resources/RCDATA/help.txt", std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(Resources, FoundByTypeAndNameIgnoringCase) {
  std::string expected = FixtureBytes();
  ASSERT_FALSE(expected.empty());
  // "#10" is the numeric spelling of the RCDATA type, so it must reach the same bytes.
  for (auto [type, name] : {std::pair{u"RCDATA", u"help"}, {u"rcdata", u"HELP"}, {u"#10", u"Help"}}) {
    auto bytes = os::res::Find(type, name);
    ASSERT_TRUE(bytes.has_value());
    EXPECT_EQ(std::string(bytes->begin(), bytes->end()), expected);
  }
  EXPECT_FALSE(os::res::Find(u"RCDATA", u"nothing").has_value());
  EXPECT_FALSE(os::res::Find(u"NOTYPE", u"help").has_value());
  auto names = os::res::ListNames(u"RCDATA");
  EXPECT_NE(std::find(names.begin(), names.end(), u"help"), names.end());
  EXPECT_TRUE(os::res::ListNames(u"NOTYPE").empty());
}

TEST(Resources, WindowsStyleCallsAnswerBytesOrTheirErrors) {
  os::HRSRC r = os::FindResource(nullptr, u"HELP", os::RT_RCDATA);
  ASSERT_NE(r, nullptr);
  std::string expected = FixtureBytes();
  EXPECT_EQ(os::SizeofResource(nullptr, r), expected.size());
  const char* p = static_cast<const char*>(os::LockResource(os::LoadResource(nullptr, r)));
  EXPECT_EQ(std::string(p, expected.size()), expected);

  // The type is judged apart from the name: a known type gives the name error, an unknown one the
  // type error.
  EXPECT_EQ(os::FindResource(nullptr, u"missing", os::RT_RCDATA), nullptr);
  EXPECT_EQ(os::GetLastError(), os::ERROR_RESOURCE_NAME_NOT_FOUND);
  EXPECT_EQ(os::FindResource(nullptr, u"help", u"NOSUCHTYPE"), nullptr);
  EXPECT_EQ(os::GetLastError(), os::ERROR_RESOURCE_TYPE_NOT_FOUND);

  int seen = 0;
  // Without captures the lambda converts to a plain callback, so the counter travels as the
  // LONG_PTR. Returning TRUE keeps the enumeration going, so a second "help" would make the count
  // 2.
  auto proc = [](os::HMODULE, os::LPCWSTR, os::LPWSTR name, os::LONG_PTR param) -> os::BOOL {
    if (std::u16string(name) == u"help") ++*reinterpret_cast<int*>(param);
    return os::TRUE;
  };
  EXPECT_EQ(os::EnumResourceNames(nullptr, os::RT_RCDATA, proc, reinterpret_cast<os::LONG_PTR>(&seen)), os::TRUE);
  EXPECT_EQ(seen, 1);
}

TEST(Resources, AddedResourceComesFirstUntilRemoved) {
  const uint8_t bytes[] = {'x', 'y'};
  os::test::AddResource(u"RCDATA", u"help", bytes);
  os::test::AddResource(u"NEWTYPE", u"one", bytes);
  os::HRSRC r = os::FindResource(nullptr, u"HELP", os::RT_RCDATA);
  ASSERT_NE(r, nullptr);
  // Two bytes is the size of the added "help", not of help.txt.
  EXPECT_EQ(os::SizeofResource(nullptr, r), 2u);
  EXPECT_TRUE(os::res::Find(u"newtype", u"ONE").has_value());
  // A missing name of an added type is a missing name, not a missing type.
  EXPECT_EQ(os::FindResource(nullptr, u"two", u"NEWTYPE"), nullptr);
  EXPECT_EQ(os::GetLastError(), os::DWORD(os::ERROR_RESOURCE_NAME_NOT_FOUND));
  os::test::RemoveAddedResources();
  EXPECT_FALSE(os::res::Find(u"NEWTYPE", u"one").has_value());
  auto help = os::res::Find(u"RCDATA", u"help");
  ASSERT_TRUE(help.has_value());
  EXPECT_EQ(std::string(help->begin(), help->end()), FixtureBytes());
}

}  // namespace
