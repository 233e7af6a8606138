// Monitors and display values over fake monitors and, under a virtual X
// display, over SDL; the version record, the local time and keep-awake.
#include <gtest/gtest.h>

#include <SDL.h>
#include <time.h>

#include <string>
#include <vector>

#include "platform/kernel/osKernel.h"
#include "platform/kernel/osPower.h"
#include "platform/kernel/osVersion.h"
#include "platform/kernel/text/osCodePage.h"
#include "platform/kernel/time/osLocalTime.h"
#include "platform/window/osMonitors.h"
#include "platform/window/osSdlEvents.h"

namespace {

// Compares all four edges, so a check pins where a rectangle lies as well as its size.
bool SameRect(const os::RECT& a, const os::RECT& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// Monitor handles are small numbers counted from 1, so H(1) is the first monitor. H(0) is the null
// handle, which the tables below use for "no monitor".
os::HMONITOR H(uintptr_t v) { return reinterpret_cast<os::HMONITOR>(v); }

class FakeDisplays : public ::testing::Test {
 protected:
  void SetUp() override {
    // Two monitors side by side. The first is 1920 by 1080 with a work area 40 rows shorter; the
    // second is 1280 by 1024 and starts at column 1920, where the first ends. The last two numbers
    // of the first entry come back from GetScreenDeviceCaps(116) and (12) as 60 and 32.
    os::test::SetFakeMonitors({{{0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 60, 32},
                               {{1920, 0, 3200, 1024}, {1920, 0, 3200, 1024}, 0, 16}});
  }
  // Takes the fake list away again, so that later tests such as SdlDisplays see the real screen.
  void TearDown() override { os::test::ClearFakeMonitors(); }
};

struct Seen {
  std::vector<std::pair<os::HMONITOR, os::RECT>> List;
  // Far above the two fake monitors, so by default the callback does not stop the enumeration.
  size_t StopAfter = 100;
};

// The enumeration passes its LPARAM through to here, which is how the callback reaches the
// caller's Seen without a global.
os::BOOL Collect(os::HMONITOR m, os::HDC dc, os::RECT* r, os::LPARAM data) {
  auto* seen = reinterpret_cast<Seen*>(data);
  EXPECT_EQ(dc, nullptr);
  seen->List.push_back({m, *r});
  // The size is taken after the push: with StopAfter 1 the first call stores one entry, finds 1 <
  // 1 false and stops.
  return seen->List.size() < seen->StopAfter ? os::TRUE : os::FALSE;
}

TEST_F(FakeDisplays, EnumeratesThePrimaryFirstWithIndexHandles) {
  Seen seen;
  ASSERT_TRUE(os::EnumDisplayMonitors(nullptr, nullptr, &Collect, reinterpret_cast<os::LPARAM>(&seen)));
  ASSERT_EQ(seen.List.size(), 2u);
  EXPECT_EQ(seen.List[0].first, H(1));
  EXPECT_EQ(seen.List[1].first, H(2));
  EXPECT_TRUE(SameRect(seen.List[1].second, {1920, 0, 3200, 1024}));
  Seen once;
  once.StopAfter = 1;
  // A callback that stops early makes the whole call return FALSE, so FALSE does not mean that
  // nothing was visited.
  EXPECT_FALSE(os::EnumDisplayMonitors(nullptr, nullptr, &Collect, reinterpret_cast<os::LPARAM>(&once)));
  EXPECT_EQ(once.List.size(), 1u);
}

TEST_F(FakeDisplays, MonitorInfoInBothSizes) {
  os::MONITORINFOEX ex{};
  // The size tells the call which of the two structures it was given, so it has to be set first.
  ex.cbSize = sizeof(ex);
  ASSERT_TRUE(os::GetMonitorInfo(H(2), &ex));
  EXPECT_EQ(ex.dwFlags, 0u);
  EXPECT_EQ(std::u16string(ex.szDevice), u"\\\\.\\DISPLAY2");
  os::MONITORINFO info{};
  info.cbSize = sizeof(info);
  ASSERT_TRUE(os::GetMonitorInfo(H(1), &info));
  EXPECT_EQ(info.dwFlags, os::MONITORINFOF_PRIMARY);
  EXPECT_TRUE(SameRect(info.rcWork, {0, 0, 1920, 1040}));
  // 44 is the size of neither structure, so the call is refused although the handle is good.
  info.cbSize = 44;
  EXPECT_FALSE(os::GetMonitorInfo(H(1), &info));
  EXPECT_EQ(os::GetLastError(), os::ERROR_INVALID_PARAMETER);
  // With the size valid again, only the unknown handle 3 can make the next call fail.
  info.cbSize = sizeof(info);
  EXPECT_FALSE(os::GetMonitorInfo(H(3), &info));
}

TEST_F(FakeDisplays, MonitorFromRectAndPoint) {
  // The monitor with the larger overlap wins. In the tie, columns 1820 to 1920 and 1920 to 2020
  // give each monitor 100. The last three rows share a rectangle that touches neither monitor, so
  // only the flag decides; the second is nearest, its right edge being 3200 against 1920.
  struct Case {
    os::RECT Rect;
    os::DWORD Flags;
    uintptr_t Want;
  } cases[] = {
      {{1800, 0, 2100, 100}, os::MONITOR_DEFAULTTONULL, 2},   // 120 against 180 columns
      {{1820, 0, 2020, 100}, os::MONITOR_DEFAULTTONULL, 1},   // a tie: the first
      {{5000, 0, 5100, 10}, os::MONITOR_DEFAULTTONULL, 0},
      {{5000, 0, 5100, 10}, os::MONITOR_DEFAULTTOPRIMARY, 1},
      {{5000, 0, 5100, 10}, os::MONITOR_DEFAULTTONEAREST, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Want);
    EXPECT_EQ(os::MonitorFromRect(&c.Rect, c.Flags), H(c.Want));
  }
  // Right edges are exclusive: column 1920 is the first monitor's right edge and the second's
  // left, and it belongs to the second.
  EXPECT_EQ(os::MonitorFromPoint({1920, 5}, os::MONITOR_DEFAULTTONULL), H(2));
  EXPECT_EQ(os::MonitorFromPoint({-5, -5}, os::MONITOR_DEFAULTTONEAREST), H(1));
}

TEST_F(FakeDisplays, MetricsWorkAreaAndDeviceValues) {
  // The virtual screen is the box around both monitors: 3200 wide, and 1080 high because the
  // taller monitor counts.
  struct Case {
    int Index;
    int Want;
  } cases[] = {
      {os::SM_CXSCREEN, 1920},        {os::SM_CYSCREEN, 1080},        {os::SM_XVIRTUALSCREEN, 0},
      {os::SM_YVIRTUALSCREEN, 0},     {os::SM_CXVIRTUALSCREEN, 3200}, {os::SM_CYVIRTUALSCREEN, 1080},
      {os::SM_CMONITORS, 2},          {os::SM_MIDEASTENABLED, 0},     {os::SM_CXFRAME, 0},
      {os::SM_CYCAPTION, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Index);
    EXPECT_EQ(os::GetSystemMetrics(c.Index), c.Want);
  }
  // This value follows the code page of the machine, so the expectation is worked out at run time:
  // 1 for the four double-byte pages listed, else 0.
  const os::UINT page = os::GetACP();
  EXPECT_EQ(os::GetSystemMetrics(os::SM_DBCSENABLED),
            page == 932 || page == 936 || page == 949 || page == 950 ? 1 : 0);
  os::RECT work{};
  ASSERT_TRUE(os::SystemParametersInfo(os::SPI_GETWORKAREA, 0, &work, 0));
  // The work area is the primary monitor's alone, not that of the whole virtual screen.
  EXPECT_TRUE(SameRect(work, {0, 0, 1920, 1040}));
  EXPECT_FALSE(os::SystemParametersInfo(0x29, 0, &work, 0));
  // Device values describe the primary monitor too: the second one would give 1280, 1024 and 16.
  EXPECT_EQ(os::GetScreenDeviceCaps(8), 1920);
  EXPECT_EQ(os::GetScreenDeviceCaps(10), 1080);
  EXPECT_EQ(os::GetScreenDeviceCaps(12), 32);
  // These two are 96 although the fake monitors carry no such value.
  EXPECT_EQ(os::GetScreenDeviceCaps(88), 96);
  EXPECT_EQ(os::GetScreenDeviceCaps(90), 96);
  EXPECT_EQ(os::GetScreenDeviceCaps(116), 60);
  // Without any monitor: nothing to enumerate, zero values.
  os::test::SetFakeMonitors({});
  Seen seen;
  EXPECT_FALSE(os::EnumDisplayMonitors(nullptr, nullptr, &Collect, reinterpret_cast<os::LPARAM>(&seen)));
  EXPECT_EQ(os::GetSystemMetrics(os::SM_CMONITORS), 0);
  EXPECT_EQ(os::GetSystemMetrics(os::SM_CXSCREEN), 0);
  // Even the fallback to the primary gives null when the list is empty.
  EXPECT_EQ(os::MonitorFromRect(&work, os::MONITOR_DEFAULTTOPRIMARY), nullptr);
}

TEST(SdlDisplays, UnderAVirtualDisplayThereIsARealScreen) {
  if (!os::InstallSdlEventSource()) GTEST_SKIP() << "no display reachable";
  EXPECT_GE(os::GetSystemMetrics(os::SM_CMONITORS), 1);
  os::MONITORINFO info{};
  info.cbSize = sizeof(info);
  ASSERT_TRUE(os::GetMonitorInfo(H(1), &info));
  EXPECT_GT(info.rcMonitor.right, info.rcMonitor.left);
  EXPECT_GT(info.rcMonitor.bottom, info.rcMonitor.top);
  EXPECT_EQ(info.dwFlags, os::MONITORINFOF_PRIMARY);
  // The real screen is unknown, so only lower bounds are checked; a refresh rate of 0 is allowed,
  // as SDL reports 0 when it does not know the rate.
  EXPECT_GE(os::GetScreenDeviceCaps(12), 16);
  EXPECT_GE(os::GetScreenDeviceCaps(116), 0);
  os::POINT pt{-1, -1};
  EXPECT_TRUE(os::GetCursorPos(&pt));
  // Keep-awake works while SDL video runs.
  EXPECT_NE(os::SetThreadExecutionState(os::ES_CONTINUOUS | os::ES_DISPLAY_REQUIRED), 0u);
  // ES_CONTINUOUS alone drops the display request made just before.
  EXPECT_NE(os::SetThreadExecutionState(os::ES_CONTINUOUS), 0u);
  // Once the source is gone they stop with SDL video, unless something else
  // keeps video running: the 3D context, made by an earlier test of the
  // process, holds it for the rest of the process.
  os::RemoveSdlEventSource();
  // Asked only after the source is removed, since the removal may be what stops SDL video.
  const bool videoRuns = SDL_WasInit(SDL_INIT_VIDEO) != 0;
  EXPECT_EQ(os::SetThreadExecutionState(os::ES_CONTINUOUS | os::ES_DISPLAY_REQUIRED) != 0, videoRuns);
  EXPECT_EQ(bool(os::GetCursorPos(&pt)), videoRuns);
  // The request two lines up succeeded only in this case, so only then is there one to drop.
  if (videoRuns) os::SetThreadExecutionState(os::ES_CONTINUOUS);
}

TEST(Version, IsTheFixedCurrentOne) {
  os::OSVERSIONINFOEX ex{};
  ex.dwOSVersionInfoSize = sizeof(ex);
  ASSERT_TRUE(os::GetVersionEx(&ex));
  EXPECT_EQ(ex.dwPlatformId, 2u);
  EXPECT_EQ(ex.dwMajorVersion, 10u);
  EXPECT_EQ(ex.dwMinorVersion, 0u);
  EXPECT_EQ(ex.dwBuildNumber, 19045u);
  EXPECT_EQ(ex.szCSDVersion[0], 0);
  os::OSVERSIONINFO plain{};
  plain.dwOSVersionInfoSize = 148;  // the single-byte layout does not exist here
  EXPECT_FALSE(os::GetVersionEx(&plain));
  EXPECT_EQ(os::GetLastError(), os::ERROR_INVALID_PARAMETER);
}

TEST(LocalTime, MatchesTheCLibrary) {
  os::SYSTEMTIME st{};
  time_t before = time(nullptr);
  os::GetLocalTime(&st);
  time_t after = time(nullptr);
  tm parts{};
  localtime_r(&before, &parts);
  // The two clock readings enclose GetLocalTime. If they are equal, the call fell within that same
  // second and the parts of the first reading must match; otherwise a minute or even a year could
  // have turned in between.
  if (before != after) GTEST_SKIP() << "the second changed";
  // The C library counts years from 1900 and months from 0, while SYSTEMTIME holds the full year
  // and months from 1.
  EXPECT_EQ(st.wYear, parts.tm_year + 1900);
  EXPECT_EQ(st.wMonth, parts.tm_mon + 1);
  EXPECT_EQ(st.wDay, parts.tm_mday);
  EXPECT_EQ(st.wDayOfWeek, parts.tm_wday);
  EXPECT_EQ(st.wHour, parts.tm_hour);
  EXPECT_EQ(st.wMinute, parts.tm_min);
  // The C structure has no milliseconds to compare with, so only the range is checked.
  EXPECT_LT(st.wMilliseconds, 1000);
}

}  // namespace
