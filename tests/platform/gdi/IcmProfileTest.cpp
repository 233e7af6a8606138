// GetICMProfile over a replaced property reader: the file it answers, the
// length protocol, the monitor asked for and the refusals.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "platform/gdi/osDisplayProfile.h"
#include "platform/gdi/osGdi.h"
#include "platform/kernel/osKernel.h"
#include "platform/kernel/text/osText.h"
#include "platform/shell/osTestSeam.h"
#include "platform/window/osMonitors.h"
#include "platform/window/osWindow.h"
#include "tests/common/TempFolder.h"

namespace {

using IcmPropertySeam =
    os::test::ScopedHandler<os::test::DisplayProfilePropertyHandler, &os::test::SetDisplayProfilePropertyHandler>;

// The smallest profile Little CMS opens: a display-class RGB header with an
// empty tag table; Salt makes profiles that differ.
std::vector<uint8_t> HeaderOnlyProfile(uint8_t Salt = 0) {
  std::vector<uint8_t> b(132, 0);
  b[3] = 132;  // size, big-endian
  b[8] = 2;
  b[9] = 0x10;  // version 2.1
  std::memcpy(&b[12], "mntr", 4);
  std::memcpy(&b[16], "RGB ", 4);
  std::memcpy(&b[20], "XYZ ", 4);
  std::memcpy(&b[36], "acsp", 4);
  b[100] = Salt;  // inside the reserved profile ID
  return b;
}

std::string IcmFolder;
std::u16string TestIcmFolder() { return os::Utf8ToUtf16(IcmFolder); }
std::u16string NoIcmFolder() { return {}; }

class IcmProfile : public ::testing::Test {
 protected:
  void SetUp() override {
    IcmFolder = Folder.Path();
    FPrevious = os::SetDisplayProfileFolderSource(TestIcmFolder);
  }
  void TearDown() override {
    os::SetDisplayProfileFolderSource(FPrevious);
    IcmFolder.clear();
  }
  // The property each monitor shows, and the monitors asked.
  std::vector<std::optional<std::vector<uint8_t>>> Properties{std::nullopt};
  std::vector<int> Asked;
  IcmPropertySeam Seam{[this](int Monitor) -> std::optional<std::vector<uint8_t>> {
    Asked.push_back(Monitor);
    if (Monitor < 0 || size_t(Monitor) >= Properties.size()) return std::nullopt;
    return Properties[size_t(Monitor)];
  }};
  testfs::TempFolder Folder{"vsp_icm"};
  os::DisplayProfileFolderSource FPrevious = nullptr;
};

// GetICMProfile's answer for dc: the name, or empty with the error.
std::u16string IcmProfileName(os::HDC Dc, os::DWORD* Error = nullptr) {
  os::DWORD Size = 0;
  os::SetLastError(0);
  EXPECT_EQ(os::GetICMProfile(Dc, &Size, nullptr), os::FALSE);
  if (Error) *Error = os::GetLastError();
  if (os::GetLastError() != os::ERROR_INSUFFICIENT_BUFFER) return {};
  std::vector<os::WCHAR> Buffer(Size, u'x');
  os::DWORD Small = Size - 1;
  EXPECT_EQ(os::GetICMProfile(Dc, &Small, Buffer.data()), os::FALSE);
  EXPECT_EQ(Small, Size);
  EXPECT_EQ(Buffer[0], u'x');  // nothing written into a buffer too small
  if (os::GetICMProfile(Dc, &Size, Buffer.data()) != os::TRUE) return {};
  EXPECT_EQ(Buffer[Size - 1], 0);
  return std::u16string(Buffer.data(), Size - 1);
}

TEST_F(IcmProfile, ScreenDcAnswersAPrivateFileWrittenOncePerChange) {
  Properties[0] = HeaderOnlyProfile(1);
  os::HDC Screen = os::GetDC(nullptr);
  const std::u16string First = IcmProfileName(Screen);
  ASSERT_FALSE(First.empty());
  const std::string Path = os::Utf16ToUtf8(First);
  EXPECT_EQ(Path.rfind(IcmFolder + "/", 0), 0u) << Path;
  const std::vector<uint8_t>& Want = *Properties[0];
  EXPECT_EQ(testfs::ReadFile(Path), std::string(Want.begin(), Want.end()));
  struct stat St {};
  ASSERT_EQ(::lstat(Path.c_str(), &St), 0);
  EXPECT_TRUE(S_ISREG(St.st_mode));
  EXPECT_EQ(St.st_mode & 0777, 0600u);
  // The screen is the primary monitor's.
  for (int Monitor : Asked) EXPECT_EQ(Monitor, 0);

  // Unchanged: the same file, not written again.
  EXPECT_EQ(IcmProfileName(Screen), First);
  ASSERT_EQ(::lstat(Path.c_str(), &St), 0);

  // Changed: a new file, the old one gone.
  Properties[0] = HeaderOnlyProfile(2);
  const std::u16string Second = IcmProfileName(Screen);
  ASSERT_FALSE(Second.empty());
  EXPECT_NE(Second, First);
  EXPECT_NE(::lstat(Path.c_str(), &St), 0);
  const std::vector<uint8_t>& Changed = *Properties[0];
  EXPECT_EQ(testfs::ReadFile(os::Utf16ToUtf8(Second)), std::string(Changed.begin(), Changed.end()));

  // A file that went away is written again.
  ASSERT_EQ(::unlink(os::Utf16ToUtf8(Second).c_str()), 0);
  const std::u16string Third = IcmProfileName(Screen);
  ASSERT_FALSE(Third.empty());
  EXPECT_EQ(testfs::ReadFile(os::Utf16ToUtf8(Third)), std::string(Changed.begin(), Changed.end()));
  os::ReleaseDC(nullptr, Screen);
}

TEST_F(IcmProfile, NoUsablePropertyMeansNoProfile) {
  std::vector<uint8_t> Broken = HeaderOnlyProfile();
  std::memcpy(&Broken[36], "xxxx", 4);
  std::vector<uint8_t> TooLarge = HeaderOnlyProfile();
  TooLarge.resize(os::kMaxDisplayProfileBytes + 1);
  const struct {
    const char* What;
    std::optional<std::vector<uint8_t>> Property;
  } Cases[] = {
      {"missing", std::nullopt},
      {"empty", std::vector<uint8_t>{}},
      {"not a profile", Broken},
      {"random bytes", std::vector<uint8_t>{0x13, 0x37, 0xC0, 0xDE, 0x00, 0xFF, 0x42}},
      {"over 16 MiB", TooLarge},
  };
  os::HDC Screen = os::GetDC(nullptr);
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.What);
    // A good profile first, so that each case also drops a written file.
    Properties[0] = HeaderOnlyProfile(3);
    const std::u16string Good = IcmProfileName(Screen);
    ASSERT_FALSE(Good.empty());
    Properties[0] = C.Property;
    os::DWORD Error = 0;
    os::DWORD Size = 77;
    EXPECT_EQ(os::GetICMProfile(Screen, &Size, nullptr), os::FALSE);
    Error = os::GetLastError();
    EXPECT_EQ(Error, os::ERROR_NOT_SUPPORTED);
    EXPECT_EQ(Size, 77u);
    struct stat St {};
    EXPECT_NE(::lstat(os::Utf16ToUtf8(Good).c_str(), &St), 0);
  }
  // Without a folder of the run nothing can be answered either.
  os::SetDisplayProfileFolderSource(NoIcmFolder);
  Properties[0] = HeaderOnlyProfile(4);
  os::DWORD Error = 0;
  EXPECT_TRUE(IcmProfileName(Screen, &Error).empty());
  EXPECT_EQ(Error, os::ERROR_NOT_SUPPORTED);
  os::ReleaseDC(nullptr, Screen);
  // Not a DC.
  os::DWORD Size = 0;
  EXPECT_EQ(os::GetICMProfile(nullptr, &Size, nullptr), os::FALSE);
}

os::LRESULT IcmWindowProc(os::HWND Wnd, os::UINT Msg, os::WPARAM Wp, os::LPARAM Lp) {
  return os::DefWindowProc(Wnd, Msg, Wp, Lp);
}

TEST_F(IcmProfile, WindowDcAsksForItsMonitor) {
  os::test::SetFakeMonitors({{{0, 0, 800, 600}, {0, 0, 800, 560}}, {{800, 0, 1824, 768}, {800, 0, 1824, 768}}});
  os::WNDCLASS Wc{};
  Wc.lpfnWndProc = &IcmWindowProc;
  Wc.lpszClassName = u"IcmProfileWindow";
  ASSERT_NE(os::RegisterClass(&Wc), 0);
  Properties = {HeaderOnlyProfile(5), HeaderOnlyProfile(6)};
  // Most of this window lies on the second monitor.
  os::HWND Wnd = os::CreateWindowEx(0, Wc.lpszClassName, u"", 0, 700, 100, 400, 300, nullptr, nullptr, nullptr,
                                    nullptr);
  ASSERT_NE(Wnd, nullptr);
  os::HDC Dc = os::GetDC(Wnd);
  const std::u16string Name = IcmProfileName(Dc);
  os::ReleaseDC(Wnd, Dc);
  os::DestroyWindow(Wnd);
  os::UnregisterClass(Wc.lpszClassName, nullptr);
  os::test::ClearFakeMonitors();
  ASSERT_FALSE(Name.empty());
  const std::vector<uint8_t>& Want = *Properties[1];
  EXPECT_EQ(testfs::ReadFile(os::Utf16ToUtf8(Name)), std::string(Want.begin(), Want.end()));
  ASSERT_FALSE(Asked.empty());
  for (int Monitor : Asked) EXPECT_EQ(Monitor, 1);
}

}  // namespace
