// The screen object over fake monitors, the stand-in monitor, keep-awake,
// the version variables, the locale record and the lock state.
#include <gtest/gtest.h>

#include <vector>

#include "foundation/app/kxScreen.h"
#include "foundation/system/kxSysInfo.h"
#include "foundation/system/winSessionInformation.h"
#include "platform/kernel/osPower.h"
#include "platform/kernel/text/osCodePage.h"
#include "platform/kernel/text/osLocale.h"

namespace {

bool SameRect(const os::RECT& a, const os::RECT& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// Two monitors side by side; the second reaches one row higher.
class ScreenTest : public ::testing::Test {
 protected:
  // Each fake entry holds the bounds, the work area, the refresh rate and the colour depth. The
  // first monitor gives up 40 rows at the bottom (1000 against 960), so a mix-up of bounds and
  // work area shows in the tests.
  void SetUp() override {
    os::test::SetFakeMonitors({{{0, 0, 1000, 1000}, {0, 0, 1000, 960}, 75, 32},
                               {{1000, -1, 2000, 1000}, {1000, -1, 2000, 1000}, 60, 32}});
    Screen = New<TScreen>();
    // The object reads the monitors on Refresh and then keeps its list, so the fakes have to be in
    // place before this call.
    Screen->Refresh();
  }
  void TearDown() override {
    // Availability, fake monitors and the execution-state handler are set through free functions
    // and outlive the fixture. Left in place, they would change what later tests see, such as the
    // one on the shared screen object.
    SetMonitorFunctionsAvailable(true);
    os::test::ClearFakeMonitors();
    os::test::SetExecutionStateHandler(nullptr);
  }
  Ref<TScreen> Screen;
};

TEST_F(ScreenTest, ListsTheMonitorsWithTheirRectangles) {
  ASSERT_EQ(Screen->GetMonitorCount(), 2);
  // Two monitors have the indexes 0 and 1. One past the end and a negative index both give null
  // instead of failing.
  EXPECT_EQ(Screen->GetMonitor(2), nullptr);
  EXPECT_EQ(Screen->GetMonitor(-1), nullptr);
  os::RECT r;
  Screen->GetMonitor(1)->GetBoundsRect(r);
  EXPECT_TRUE(SameRect(r, {1000, -1, 2000, 1000}));
  Screen->GetMonitor(0)->GetWorkAreaRect(r);
  EXPECT_TRUE(SameRect(r, {0, 0, 1000, 960}));
  EXPECT_TRUE(Screen->GetMonitor(0)->IsPrimary());
  EXPECT_FALSE(Screen->GetMonitor(1)->IsPrimary());
  // The two failing lookups still write the rectangle: a null monitor gives kEmptyRect, and 99,
  // which fits no monitor here, gives kZeroRect.
  GetBoundsRect(nullptr, r);
  EXPECT_TRUE(SameRect(r, kEmptyRect));
  GetMonitorRect(r, 99);
  EXPECT_TRUE(SameRect(r, kZeroRect));
  // The calls without a monitor argument answer for the primary one: the work area ends at 960 and
  // the rate is 75, not the 60 of the second monitor.
  Screen->GetWorkArea(r);
  EXPECT_TRUE(SameRect(r, {0, 0, 1000, 960}));
  EXPECT_EQ(Screen->GetScreenSize().x, 1000);
  EXPECT_EQ(Screen->GetScreenSize().y, 1000);
  EXPECT_EQ(Screen->GetRefreshRate(), 75);
  EXPECT_EQ(Screen->GetColorDepth(), 32);
  os::RECT desktop{0, 0, 0, 0};
  Screen->GetDesktopRect(desktop);
  // The desktop is the union of both bounds: the top of -1 comes from the second monitor, the left
  // edge of 0 from the first.
  EXPECT_TRUE(SameRect(desktop, {0, -1, 2000, 1000}));
}

// The first case has 300 columns on either side of x = 1000, but row -1 exists only on the second
// monitor: 60000 against 60300 pixels. Without that row both sides have 60000 and the lower index
// wins. The last case lies mostly off screen, yet its 50 x 50 corner on monitor 0 is enough.
TEST_F(ScreenTest, TheLargestOverlapPicksTheMonitor) {
  struct Case {
    os::RECT Rect;
    int32_t Index;
  } cases[] = {
      {{700, -1, 1300, 200}, 1},     // 300 x 200 against 300 x 201
      {{700, 0, 1300, 200}, 0},      // equal areas: the first listed
      {{100, 100, 100, 300}, -1},    // empty
      {{3000, 0, 3100, 100}, -1},    // outside every monitor
      {{-50, -50, 50, 50}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Index);
    EXPECT_EQ(Screen->MonitorIndexFromRect(c.Rect), c.Index);
    // Both lookups have to agree, with null standing for index -1.
    EXPECT_EQ(Screen->MonitorFromRect(c.Rect), c.Index < 0 ? nullptr : Screen->GetMonitor(c.Index));
  }
}

TEST_F(ScreenTest, TheListIsTheOneOfItsCreation) {
  os::test::SetFakeMonitors({{{0, 0, 800, 600}, {0, 0, 800, 600}, 60, 32}});
  // The system now reports one monitor, but the count stays at 2 until Refresh builds a new list.
  EXPECT_EQ(Screen->GetMonitorCount(), 2);
  Screen->Refresh();
  EXPECT_EQ(Screen->GetMonitorCount(), 1);
  // DPI is read once.
  const os::POINT dpi = Screen->GetPixelsPerInch();
  EXPECT_EQ(dpi.x, 96);
  EXPECT_EQ(dpi.y, 96);
  EXPECT_EQ(Screen->DpiX(), 96);
}

TEST_F(ScreenTest, WithoutMonitorFunctionsOnePrimaryMonitorCoversTheScreen) {
  SetMonitorFunctionsAvailable(false);
  Screen->Refresh();
  ASSERT_EQ(Screen->GetMonitorCount(), 1);
  TScreenMonitor* m = Screen->GetMonitor(0);
  EXPECT_EQ(m->Handle, TScreen::kFallbackMonitor);
  EXPECT_TRUE(m->IsPrimary());
  os::RECT r;
  m->GetBoundsRect(r);
  EXPECT_TRUE(SameRect(r, {0, 0, 1000, 1000}));
  m->GetWorkAreaRect(r);
  EXPECT_TRUE(SameRect(r, {0, 0, 1000, 960}));
  // The same stand-in when the system finds no monitor at all.
  SetMonitorFunctionsAvailable(true);
  os::test::SetFakeMonitors({});
  Screen->Refresh();
  ASSERT_EQ(Screen->GetMonitorCount(), 1);
  EXPECT_EQ(Screen->GetMonitor(0)->Handle, TScreen::kFallbackMonitor);
  // A count of one therefore does not promise that a rectangle finds a monitor.
  EXPECT_EQ(Screen->MonitorIndexFromRect({0, 0, 10, 10}), -1);  // it covers nothing here
}

// The handler is a plain function without a context pointer, so its record and its answer live in
// globals. A test has to clear the record before it counts calls.
std::vector<os::EXECUTION_STATE> gCalls;
os::EXECUTION_STATE gAnswer = 0;
os::EXECUTION_STATE RecordState(os::EXECUTION_STATE flags) {
  gCalls.push_back(flags);
  return gAnswer;
}

// Four requests make three system calls. The refused one leaves the state off, so the next request
// calls again; the third finds the state already on and calls nothing; switching off makes the
// last call.
TEST_F(ScreenTest, KeepAwakeCallsTheSystemOnceAndOnlyChangesOnSuccess) {
  gCalls.clear();
  os::test::SetExecutionStateHandler(&RecordState);
  gAnswer = 0;  // refused
  Screen->SetKeepAwake(true);
  EXPECT_FALSE(Screen->KeepAwake());
  gAnswer = os::ES_CONTINUOUS;
  Screen->SetKeepAwake(true);
  Screen->SetKeepAwake(true);
  EXPECT_TRUE(Screen->KeepAwake());
  Screen->SetKeepAwake(false);
  EXPECT_FALSE(Screen->KeepAwake());
  // Switching on names the system and the display along with the continuous flag. Switching off
  // sends the continuous flag alone, which drops both earlier requirements.
  const os::EXECUTION_STATE on = os::ES_CONTINUOUS | os::ES_SYSTEM_REQUIRED | os::ES_DISPLAY_REQUIRED;
  EXPECT_EQ(gCalls, (std::vector<os::EXECUTION_STATE>{on, on, os::ES_CONTINUOUS}));
}

TEST(ScreenSingleton, IsMadeOnceWithItsList) {
  TScreen* s = GetScreen();
  ASSERT_NE(s, nullptr);
  // The second call has to return the same object, not an equal one.
  EXPECT_EQ(GetScreen(), s);
  EXPECT_GE(s->GetMonitorCount(), 1);  // SDL's monitors or the stand-in
}

TEST(SystemInformation, VersionIsTheFixedOne) {
  EXPECT_EQ(Win32Platform, 2);
  EXPECT_EQ(Win32MajorVersion, 10);
  EXPECT_EQ(Win32MinorVersion, 0);
  EXPECT_EQ(Win32BuildNumber, 19045);
  EXPECT_EQ(Win32CSDVersion, u"");
  EXPECT_FALSE(IsSessionLocked());
  EXPECT_FALSE(IsSessionLocked());
}

TEST(SystemInformation, LocaleRecordFromTheLocaleAndCodePage) {
  // The low ten bits of an LCID are the primary language and the bits above them the sublanguage:
  // 0x0411 gives 0x11 and 0x0411 >> 10 = 1.
  struct Case {
    const char* Locale;
    int32_t Lcid, Pri, Sub;
    std::vector<std::pair<int, int>> Lead;
  } cases[] = {
      {"de_DE", 0x0407, 7, 1, {}},
      {"en_US", 0x0409, 9, 1, {}},
      {"ja_JP", 0x0411, 0x11, 1, {{0x81, 0x9F}, {0xE0, 0xFC}}},
      {"zh_TW", 0x0404, 4, 1, {{0x81, 0xFE}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Locale);
    const os::UINT page = os::AnsiCodePageOfLocale(os::ParseLocaleName(c.Locale));
    // These four are the double-byte ANSI pages. The flag is passed in beside the page, so the two
    // have to match.
    const bool dbcs = page == 932 || page == 936 || page == 949 || page == 950;
    TSysLocale loc;
    GetSysLocaleInfoOf(loc, uint32_t(c.Lcid), dbcs, page);
    EXPECT_EQ(loc.DefaultLCID, c.Lcid);
    EXPECT_EQ(loc.PriLangID, c.Pri);
    EXPECT_EQ(loc.SubLangID, c.Sub);
    EXPECT_TRUE(loc.MiddleEast);  // platform 2, version 5 or above
    EXPECT_EQ(loc.FarEast, !c.Lead.empty());
    std::bitset<256> lead;
    // The ranges include both ends. For ja_JP 0x81 to 0x9F gives 31 bytes and 0xE0 to 0xFC gives
    // 29, so 60 bits are set; a locale without ranges must leave the set empty.
    for (auto [lo, hi] : c.Lead)
      for (int b = lo; b <= hi; ++b) lead.set(size_t(b));
    EXPECT_EQ(loc.LeadBytes, lead);
  }
  // No thread locale: the defaults; a locale without language bits keeps
  // the default language.
  TSysLocale loc;
  GetSysLocaleInfoOf(loc, 0, false, 1252);
  EXPECT_EQ(loc.DefaultLCID, 0x409);
  // The low 16 bits of 0x10000 are zero, so the number itself is stored while the language stays
  // at 9 and 1.
  GetSysLocaleInfoOf(loc, 0x10000, false, 1252);
  EXPECT_EQ(loc.DefaultLCID, 0x10000);
  EXPECT_EQ(loc.PriLangID, 9);
  EXPECT_EQ(loc.SubLangID, 1);
  // This form takes no locale and reads the one of the calling thread.
  GetSysLocaleInfo(loc);
  EXPECT_EQ(loc.DefaultLCID, int32_t(os::GetThreadLocale()));
}

}  // namespace
