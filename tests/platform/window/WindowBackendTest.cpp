// Shown top-level windows over the recording back end: what reaches the
// back end, changes told inside the call and corrected afterwards,
// activation, painting, window DCs, cursors and icons. The last suite runs
// the SDL back end under a (virtual) display.
#include <SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/gdi/osFont.h"
#include "platform/gdi/osGdi.h"
#include "platform/kernel/osKernel.h"
#include "platform/resources/osResources.h"
#include "platform/window/osCursors.h"
#include "platform/window/osMonitors.h"
#include "platform/window/osSdlEvents.h"
#include "platform/window/osWindow.h"
#include "platform/window/osWindowBackend.h"
#include "tests/common/WaitHelpers.h"
#include "tests/common/X11RootProperty.h"

// The libdbus leak suppression SDL's video start-up needs is in DisplayTest.

namespace {

struct Seen {
  os::HWND wnd;
  os::UINT msg;
  os::WPARAM wp;
  os::LPARAM lp;
};
std::vector<Seen> gSeen;
os::POINT gMinTrack{0, 0};
bool gEraseDefault = true;  // WM_ERASEBKGND goes to DefWindowProc

os::LRESULT Proc(os::HWND wnd, os::UINT msg, os::WPARAM wp, os::LPARAM lp) {
  gSeen.push_back({wnd, msg, wp, lp});
  if (msg == os::WM_GETMINMAXINFO && gMinTrack.x) {
    reinterpret_cast<os::MINMAXINFO*>(lp)->ptMinTrackSize = gMinTrack;
    return 0;
  }
  if (msg == os::WM_ERASEBKGND && !gEraseDefault) return 0;
  return os::DefWindowProc(wnd, msg, wp, lp);
}

std::vector<os::UINT> MessagesOf(os::HWND wnd) {
  std::vector<os::UINT> r;
  for (const Seen& s : gSeen)
    if (s.wnd == wnd) r.push_back(s.msg);
  return r;
}

const Seen* Last(os::HWND wnd, os::UINT msg) {
  for (auto it = gSeen.rbegin(); it != gSeen.rend(); ++it)
    if (it->wnd == wnd && it->msg == msg) return &*it;
  return nullptr;
}

os::LPARAM L(os::HWND h) { return os::LPARAM(reinterpret_cast<intptr_t>(h)); }

constexpr os::DWORD kRed = 0xFFFF0000;  // 0xAARRGGBB

class Base : public ::testing::Test {
 protected:
  void Register(os::HICON icon = nullptr, os::HBRUSH brush = nullptr, os::HCURSOR cursor = nullptr) {
    os::WNDCLASSEX wc{};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = &Proc;
    wc.lpszClassName = u"BackendTestClass";
    wc.hIcon = icon;
    wc.hbrBackground = brush;
    wc.hCursor = cursor;
    ASSERT_NE(os::RegisterClassEx(&wc), 0);
    registered = true;
  }
  void TearDown() override {
    for (auto it = made.rbegin(); it != made.rend(); ++it)
      if (os::IsWindow(*it)) os::DestroyWindow(*it);
    if (registered) os::UnregisterClass(u"BackendTestClass", nullptr);
    os::MSG m;
    while (os::PeekMessage(&m, nullptr, 0, 0, os::PM_REMOVE)) {
    }
    gSeen.clear();
    gMinTrack = {0, 0};
    gEraseDefault = true;
  }
  os::HWND Make(os::DWORD style, os::HWND parent = nullptr, os::RECT r = {10, 20, 210, 170}, os::DWORD ex = 0) {
    os::HWND w = os::CreateWindowEx(ex, u"BackendTestClass", u"title", style, r.left, r.top, r.right - r.left,
                                    r.bottom - r.top, parent, nullptr, nullptr, nullptr);
    made.push_back(w);
    return w;
  }
  std::vector<os::HWND> made;
  bool registered = false;
};

class WindowBackend : public Base {
 protected:
  void SetUp() override {
    os::test::SetFakeMonitors({{{0, 0, 1280, 720}, {0, 0, 1280, 680}}, {{1280, 0, 3200, 1080}, {1280, 0, 3200, 1080}}});
    os::SetWindowBackend(&fake);
    Register();
  }
  void TearDown() override {
    Base::TearDown();
    os::SetWindowBackend(nullptr);
    os::test::ClearFakeMonitors();
  }
  os::test::FakeWindowBackend fake;
};

TEST_F(WindowBackend, OnlyShownTopLevelWindowsReachTheBackEnd) {
  os::HWND top = Make(os::WS_OVERLAPPEDWINDOW);
  os::HWND child = Make(os::WS_CHILD | os::WS_VISIBLE, top, {0, 0, 50, 50});
  os::HWND messageOnly = Make(0, os::HWND_MESSAGE);
  os::ShowWindow(messageOnly, os::SW_SHOW);
  EXPECT_EQ(fake.CountCalls("Create"), 0);
  os::ShowWindow(top, os::SW_SHOW);
  EXPECT_EQ(fake.CountCalls("Create"), 1);
  ASSERT_NE(fake.Of(top), nullptr);
  EXPECT_TRUE(fake.Of(top)->visible);
  EXPECT_EQ(fake.Of(child), nullptr);
  EXPECT_EQ(fake.Of(messageOnly), nullptr);
  os::ShowWindow(top, os::SW_HIDE);
  os::ShowWindow(top, os::SW_SHOW);
  EXPECT_EQ(fake.CountCalls("Create"), 1);
}

TEST_F(WindowBackend, StylesMapToWindowFlags) {
  os::HWND owner = Make(os::WS_OVERLAPPEDWINDOW | os::WS_VISIBLE);
  const uint32_t ownerId = os::test::BackendIdOf(owner);
  struct Case {
    os::DWORD style, ex;
    bool owned;
    uint32_t flags;
  } cases[] = {
      {os::WS_POPUP, 0, false, os::kBackendBorderless},
      {os::WS_CAPTION | os::WS_THICKFRAME, 0, false, os::kBackendResizable},
      {os::WS_CAPTION, 0, false, 0},
      {os::WS_CAPTION, os::WS_EX_TOOLWINDOW, false, os::kBackendUtility},
      {os::WS_CAPTION, 0, true, os::kBackendSkipTaskbar},
      {os::WS_POPUP | os::WS_BORDER, 0, true, os::kBackendBorderless | os::kBackendSkipTaskbar | os::kBackendPopupMenu},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.style << " " << c.ex << " " << c.owned);
    os::HWND w = Make(c.style | os::WS_VISIBLE, c.owned ? owner : nullptr, {0, 0, 100, 100}, c.ex);
    auto* fw = fake.Of(w);
    ASSERT_NE(fw, nullptr);
    EXPECT_EQ(fw->spec.flags, c.flags);
    EXPECT_EQ(fw->modalFor, c.owned ? ownerId : 0u);
  }
  os::HWND w = Make(os::WS_POPUP | os::WS_VISIBLE, nullptr, {0, 0, 100, 100});
  ASSERT_TRUE(os::SetWindowPos(w, os::HWND_TOPMOST, 0, 0, 0, 0, os::SWP_NOMOVE | os::SWP_NOSIZE));
  EXPECT_TRUE(fake.Of(w)->alwaysOnTop);
  // Getting an owner later takes the window off the taskbar: it is made again.
  os::SetWindowLongPtr(w, os::GWLP_HWNDPARENT, os::LONG_PTR(reinterpret_cast<intptr_t>(owner)));
  EXPECT_TRUE(fake.Of(w)->spec.flags & os::kBackendSkipTaskbar);
  EXPECT_TRUE(fake.Of(w)->alwaysOnTop);
}

TEST_F(WindowBackend, SetWindowPosAppliesAtOnceAndTakesCorrections) {
  os::HWND w = Make(os::WS_OVERLAPPEDWINDOW | os::WS_VISIBLE);
  gSeen.clear();
  ASSERT_TRUE(os::SetWindowPos(w, nullptr, 100, 100, 400, 300, os::SWP_NOZORDER | os::SWP_NOACTIVATE));
  auto* fw = fake.Of(w);
  ASSERT_NE(fw, nullptr);
  EXPECT_EQ(fw->client.left, 100);
  EXPECT_EQ(fw->client.top, 100);
  EXPECT_EQ(fw->client.right, 500);
  EXPECT_EQ(fw->client.bottom, 400);
  const Seen* size = Last(w, os::WM_SIZE);
  ASSERT_NE(size, nullptr);
  EXPECT_EQ(size->lp, os::LPARAM(400 | 300 << 16));
  // The display server's echo of that change sends nothing.
  gSeen.clear();
  fake.Inject(w, os::BackendEvent::Moved, 100, 100);
  fake.Inject(w, os::BackendEvent::Resized, 400, 300);
  EXPECT_TRUE(gSeen.empty());
  // A window manager's own width is taken and told.
  fake.Inject(w, os::BackendEvent::Resized, 410, 300);
  EXPECT_EQ(MessagesOf(w), (std::vector<os::UINT>{os::WM_WINDOWPOSCHANGED, os::WM_SIZE}));
  EXPECT_EQ(Last(w, os::WM_SIZE)->lp, os::LPARAM(410 | 300 << 16));
  os::RECT r;
  os::GetWindowRect(w, &r);
  EXPECT_EQ(r.right - r.left, 410);
}

TEST_F(WindowBackend, ShowingActivatesUnlessAskedNotTo) {
  os::HWND a = Make(os::WS_OVERLAPPEDWINDOW | os::WS_VISIBLE);
  EXPECT_EQ(os::GetActiveWindow(), a);
  EXPECT_EQ(os::GetFocus(), a);
  os::HWND b = Make(os::WS_OVERLAPPEDWINDOW);
  gSeen.clear();
  os::ShowWindow(b, os::SW_SHOW);
  std::vector<std::pair<os::HWND, os::UINT>> order;
  for (const Seen& s : gSeen)
    if (s.msg == os::WM_SHOWWINDOW || s.msg == os::WM_NCACTIVATE || s.msg == os::WM_ACTIVATE) order.push_back({s.wnd, s.msg});
  EXPECT_EQ(order, (std::vector<std::pair<os::HWND, os::UINT>>{{b, os::WM_SHOWWINDOW},
                                                              {a, os::WM_NCACTIVATE},
                                                              {a, os::WM_ACTIVATE},
                                                              {b, os::WM_NCACTIVATE},
                                                              {b, os::WM_ACTIVATE}}));
  EXPECT_EQ(Last(a, os::WM_ACTIVATE)->wp, os::WA_INACTIVE);
  EXPECT_EQ(Last(b, os::WM_ACTIVATE)->wp, os::WA_ACTIVE);
  EXPECT_EQ(Last(b, os::WM_ACTIVATE)->lp, L(a));
  EXPECT_EQ(fake.CountCalls("Show " + std::to_string(os::test::BackendIdOf(b)) + " activate"), 1);
  for (int cmd : {os::SW_SHOWNOACTIVATE, os::SW_SHOWNA}) {
    os::HWND c = Make(os::WS_OVERLAPPEDWINDOW);
    gSeen.clear();
    os::ShowWindow(c, cmd);
    EXPECT_EQ(Last(c, os::WM_ACTIVATE), nullptr);
    EXPECT_EQ(Last(b, os::WM_ACTIVATE), nullptr);
    EXPECT_EQ(os::GetActiveWindow(), b);
    EXPECT_EQ(fake.CountCalls("Show " + std::to_string(os::test::BackendIdOf(c)) + " noactivate"), 1);
  }
  // Hiding the active window deactivates it.
  gSeen.clear();
  os::ShowWindow(b, os::SW_HIDE);
  ASSERT_NE(Last(b, os::WM_ACTIVATE), nullptr);
  EXPECT_EQ(Last(b, os::WM_ACTIVATE)->wp, os::WA_INACTIVE);
  EXPECT_NE(os::GetActiveWindow(), b);
}

TEST_F(WindowBackend, PlacementAndEnabling) {
  os::HWND w = Make(os::WS_OVERLAPPEDWINDOW | os::WS_VISIBLE);
  os::WINDOWPLACEMENT wp{};
  wp.length = sizeof(wp);
  wp.flags = os::WPF_RESTORETOMAXIMIZED;
  wp.showCmd = os::SW_SHOWMINIMIZED;
  wp.rcNormalPosition = {50, 60, 350, 260};
  ASSERT_TRUE(os::SetWindowPlacement(w, &wp));
  EXPECT_TRUE(os::IsIconic(w));
  EXPECT_TRUE(fake.Of(w)->minimized);
  os::ShowWindow(w, os::SW_RESTORE);
  EXPECT_TRUE(os::IsZoomed(w));
  EXPECT_TRUE(fake.Of(w)->maximized);
  gSeen.clear();
  EXPECT_FALSE(os::EnableWindow(w, os::FALSE));
  ASSERT_NE(Last(w, os::WM_ENABLE), nullptr);
  EXPECT_EQ(Last(w, os::WM_ENABLE)->wp, os::WPARAM(os::FALSE));
  EXPECT_FALSE(os::IsWindowEnabled(w));
  EXPECT_TRUE(os::EnableWindow(w, os::TRUE));
  EXPECT_TRUE(os::IsWindowEnabled(w));
}

TEST_F(WindowBackend, CreationOnlyFlagRemakesTheWindowUnderTheSameHandle) {
  os::HWND w = Make(os::WS_OVERLAPPEDWINDOW | os::WS_VISIBLE);
  ASSERT_TRUE(os::SetWindowPos(w, nullptr, 40, 50, 300, 200, os::SWP_NOZORDER));
  os::SetWindowText(w, u"kept");
  const uint32_t before = os::test::BackendIdOf(w);
  os::MSG m;
  while (os::PeekMessage(&m, nullptr, 0, 0, os::PM_REMOVE)) os::DispatchMessage(&m);
  gSeen.clear();
  os::SetWindowLongPtr(w, os::GWL_EXSTYLE, os::WS_EX_TOOLWINDOW);
  const uint32_t after = os::test::BackendIdOf(w);
  ASSERT_NE(after, 0u);
  EXPECT_NE(after, before);
  EXPECT_EQ(fake.Windows.count(before), 0u);
  auto* fw = fake.Of(w);
  EXPECT_TRUE(fw->spec.flags & os::kBackendUtility);
  EXPECT_EQ(fw->spec.title, u"kept");
  EXPECT_EQ(fw->client.left, 40);
  EXPECT_EQ(fw->client.right, 340);
  EXPECT_TRUE(fw->visible);
  EXPECT_EQ(os::GetFocus(), w);
  EXPECT_EQ(MessagesOf(w), (std::vector<os::UINT>{os::WM_STYLECHANGING, os::WM_STYLECHANGED}));
  // A stale event of the old window changes nothing; then only the exposure.
  os::BackendWindowEvent(before, os::BackendEvent::Resized, 10, 10);
  os::BackendWindowEvent(before, os::BackendEvent::Close);
  gSeen.clear();
  while (os::PeekMessage(&m, nullptr, 0, 0, os::PM_REMOVE)) os::DispatchMessage(&m);
  std::vector<os::UINT> seen = MessagesOf(w);
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.front(), os::WM_PAINT);
  EXPECT_EQ(std::count(seen.begin(), seen.end(), os::WM_CLOSE), 0);
  os::RECT r;
  os::GetWindowRect(w, &r);
  EXPECT_EQ(r.right - r.left, 300);
}

TEST_F(WindowBackend, BorderlessWindowOnOneMonitorIsFullScreen) {
  os::HWND w = Make(os::WS_POPUP | os::WS_VISIBLE, nullptr, {1280, 0, 3200, 1080});
  EXPECT_EQ(fake.Of(w)->fullscreenDisplay, 1);
  os::SetWindowLongPtr(w, os::GWL_STYLE, os::WS_POPUP | os::WS_VISIBLE | os::WS_CAPTION);
  EXPECT_EQ(fake.Of(w)->fullscreenDisplay, -1);
  os::HWND both = Make(os::WS_POPUP | os::WS_VISIBLE, nullptr, {0, 0, 3200, 1080});
  EXPECT_EQ(fake.Of(both)->fullscreenDisplay, -1);
  EXPECT_EQ(fake.CountCalls("SetFullscreen " + std::to_string(os::test::BackendIdOf(both))), 0);
  // CW_USEDEFAULT: centred in the primary monitor's work area.
  os::HWND d = os::CreateWindowEx(0, u"BackendTestClass", u"", os::WS_OVERLAPPEDWINDOW, os::CW_USEDEFAULT, 0,
                                  400, 200, nullptr, nullptr, nullptr, nullptr);
  made.push_back(d);
  os::RECT r;
  os::GetWindowRect(d, &r);
  EXPECT_EQ(r.left, (1280 - 400) / 2);
  EXPECT_EQ(r.top, (680 - 200) / 2);
}

TEST_F(WindowBackend, SizeLimitsReachTheBackEnd) {
  gMinTrack = {300, 200};
  os::HWND w = Make(os::WS_OVERLAPPEDWINDOW | os::WS_VISIBLE);
  EXPECT_EQ(fake.Of(w)->minSize.x, 300);
  EXPECT_EQ(fake.Of(w)->minSize.y, 200);
  gMinTrack = {320, 240};
  fake.Calls.clear();
  ASSERT_TRUE(os::SetWindowPos(w, nullptr, 0, 0, 500, 400, os::SWP_NOZORDER | os::SWP_NOMOVE));
  ASSERT_GE(fake.Calls.size(), 2u);
  EXPECT_EQ(fake.Calls[0], "SetMinMaxSize " + std::to_string(os::test::BackendIdOf(w)) + " 320 240");
  EXPECT_EQ(fake.Calls[1].rfind("SetClientRect", 0), 0u);
}

TEST_F(WindowBackend, CloseRequestIsPosted) {
  os::HWND w = Make(os::WS_OVERLAPPEDWINDOW | os::WS_VISIBLE);
  gSeen.clear();
  fake.Inject(w, os::BackendEvent::Close);
  EXPECT_TRUE(gSeen.empty());
  os::MSG m;
  ASSERT_TRUE(os::PeekMessage(&m, nullptr, 0, 0, os::PM_REMOVE));
  EXPECT_EQ(m.hwnd, w);
  EXPECT_EQ(m.message, os::WM_CLOSE);
}

TEST_F(WindowBackend, LosingFocusDeactivatesAndReleasesCapture) {
  os::HWND w = Make(os::WS_OVERLAPPEDWINDOW | os::WS_VISIBLE);
  ASSERT_EQ(os::GetForegroundWindow(), w);
  os::SetCapture(w);
  EXPECT_TRUE(fake.Capturing);
  gSeen.clear();
  fake.Inject(w, os::BackendEvent::FocusLost);
  EXPECT_EQ(MessagesOf(w), (std::vector<os::UINT>{os::WM_NCACTIVATE, os::WM_ACTIVATE, os::WM_KILLFOCUS,
                                                  os::WM_CAPTURECHANGED}));
  EXPECT_EQ(Last(w, os::WM_ACTIVATE)->wp, os::WA_INACTIVE);
  EXPECT_EQ(Last(w, os::WM_CAPTURECHANGED)->lp, 0);
  EXPECT_EQ(os::GetForegroundWindow(), nullptr);
  EXPECT_EQ(os::GetCapture(), nullptr);
  EXPECT_FALSE(fake.Capturing);
  gSeen.clear();
  fake.Inject(w, os::BackendEvent::FocusGained);
  EXPECT_EQ(MessagesOf(w), (std::vector<os::UINT>{os::WM_NCACTIVATE, os::WM_ACTIVATE, os::WM_SETFOCUS}));
  EXPECT_EQ(os::GetForegroundWindow(), w);
  // The echo of a focus the layer gave sends nothing.
  gSeen.clear();
  fake.Inject(w, os::BackendEvent::FocusGained);
  EXPECT_TRUE(gSeen.empty());
}

TEST_F(WindowBackend, WindowFromPointOrdersPopupsAndTopmost) {
  os::HWND owner = Make(os::WS_OVERLAPPEDWINDOW | os::WS_VISIBLE, nullptr, {0, 0, 300, 300});
  os::HWND popup = Make(os::WS_POPUP | os::WS_BORDER | os::WS_VISIBLE, owner, {50, 50, 150, 150});
  os::SetActiveWindow(owner);  // the owner is activated after its popup
  EXPECT_EQ(os::WindowFromPoint({60, 60}), popup);
  os::HWND topmost = Make(os::WS_POPUP | os::WS_VISIBLE, nullptr, {200, 200, 400, 400}, os::WS_EX_TOPMOST);
  os::HWND later = Make(os::WS_POPUP | os::WS_VISIBLE, nullptr, {200, 200, 400, 400});
  os::SetActiveWindow(later);
  EXPECT_EQ(os::WindowFromPoint({250, 250}), topmost);
}

TEST_F(WindowBackend, PaintingUnitesValidatesAndErases) {
  os::HWND w = Make(os::WS_OVERLAPPEDWINDOW | os::WS_VISIBLE);
  os::MSG m;
  while (os::PeekMessage(&m, nullptr, 0, 0, os::PM_REMOVE)) os::DispatchMessage(&m);
  os::RECT a{10, 10, 20, 20}, b{30, 5, 40, 15};
  os::InvalidateRect(w, &a, os::FALSE);
  os::InvalidateRect(w, &b, os::FALSE);
  os::RECT u;
  ASSERT_TRUE(os::GetUpdateRect(w, &u, os::FALSE));
  EXPECT_EQ(u.left, 10);
  EXPECT_EQ(u.top, 5);
  EXPECT_EQ(u.right, 40);
  EXPECT_EQ(u.bottom, 20);
  // A posted message comes before the WM_PAINT.
  os::PostMessage(w, os::WM_USER, 0, 0);
  ASSERT_TRUE(os::PeekMessage(&m, nullptr, 0, 0, os::PM_NOREMOVE));
  EXPECT_EQ(m.message, os::WM_USER);
  ASSERT_TRUE(os::PeekMessage(&m, nullptr, 0, 0, os::PM_REMOVE));
  ASSERT_TRUE(os::PeekMessage(&m, nullptr, 0, 0, os::PM_NOREMOVE));
  EXPECT_EQ(m.message, os::WM_PAINT);
  // UpdateWindow paints inside the call; no erase was asked.
  gSeen.clear();
  os::UpdateWindow(w);
  EXPECT_EQ(MessagesOf(w), (std::vector<os::UINT>{os::WM_PAINT}));
  EXPECT_FALSE(os::GetUpdateRect(w, &u, os::FALSE));
  EXPECT_FALSE(os::PeekMessage(&m, nullptr, 0, 0, os::PM_NOREMOVE));
  // BeginPaint hands out the union, erasing first when asked.
  os::InvalidateRect(w, &a, os::TRUE);
  os::InvalidateRect(w, &b, os::FALSE);
  gSeen.clear();
  gEraseDefault = false;
  os::PAINTSTRUCT ps;
  ASSERT_NE(os::BeginPaint(w, &ps), nullptr);
  EXPECT_EQ(MessagesOf(w), (std::vector<os::UINT>{os::WM_ERASEBKGND}));
  EXPECT_TRUE(ps.fErase);
  EXPECT_EQ(ps.rcPaint.left, 10);
  EXPECT_EQ(ps.rcPaint.right, 40);
  os::EndPaint(w, &ps);
  EXPECT_FALSE(os::GetUpdateRect(w, &u, os::FALSE));
  // An exposure invalidates the whole client area with erase, children too.
  os::HWND child = Make(os::WS_CHILD | os::WS_VISIBLE, w, {5, 5, 25, 25});
  fake.Inject(w, os::BackendEvent::Exposed);
  os::RECT client;
  os::GetClientRect(w, &client);
  ASSERT_TRUE(os::GetUpdateRect(w, &u, os::FALSE));
  EXPECT_EQ(u.right, client.right);
  EXPECT_EQ(u.bottom, client.bottom);
  EXPECT_TRUE(os::GetUpdateRect(child, &u, os::FALSE));
  gSeen.clear();
  ASSERT_NE(os::BeginPaint(w, &ps), nullptr);
  EXPECT_EQ(MessagesOf(w), (std::vector<os::UINT>{os::WM_ERASEBKGND}));
  os::EndPaint(w, &ps);
  os::ValidateRect(child, nullptr);
}

TEST_F(WindowBackend, EraseFillsTheClassBrush) {
  os::UnregisterClass(u"BackendTestClass", nullptr);
  os::HBRUSH green = os::CreateSolidBrush(os::RGB(0, 255, 0));
  Register(nullptr, green);
  os::HWND w = Make(os::WS_POPUP | os::WS_VISIBLE, nullptr, {0, 0, 40, 30});
  os::InvalidateRect(w, nullptr, os::TRUE);
  os::UpdateWindow(w);
  auto* fw = fake.Of(w);
  ASSERT_EQ(fw->surfaceW, 40);
  EXPECT_EQ(fw->surface[size_t(29) * 40 + 39], 0xFF00FF00u);
  ASSERT_FALSE(fw->updates.empty());
  EXPECT_EQ(fw->updates.back().right, 40);
  os::DestroyWindow(w);
  os::UnregisterClass(u"BackendTestClass", nullptr);
  registered = false;
  EXPECT_TRUE(os::DeleteObject(green));
  // A system colour's brush is shared: deleting it leaves it usable.
  os::HBRUSH face = os::GetSysColorBrush(os::COLOR_BTNFACE);
  EXPECT_TRUE(os::DeleteObject(face));
  EXPECT_EQ(os::GetSysColorBrush(os::COLOR_BTNFACE), face);
}

// A DIB selected into a memory DC: 24-bit bottom-up in one colour, or
// 32-bit top-down with the given 0xAARRGGBB pixels.
struct Dib {
  Dib(int w, int h, os::BYTE r, os::BYTE g, os::BYTE b) : Dib(w, h, 24) {
    const int pitch = ((w * 24 + 31) / 32) * 4;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        auto* p = static_cast<os::BYTE*>(bits) + y * pitch + x * 3;
        p[0] = b, p[1] = g, p[2] = r;
      }
  }
  Dib(int w, int h, const std::vector<uint32_t>& pixels) : Dib(w, -h, 32) {
    std::memcpy(bits, pixels.data(), pixels.size() * 4);
  }
  ~Dib() {
    os::DeleteDC(dc);
    os::DeleteObject(bmp);
  }
  os::BITMAPINFO info{};
  void* bits = nullptr;
  os::HBITMAP bmp;
  os::HDC dc;

 private:
  Dib(int w, int h, os::WORD bitCount) {
    info.bmiHeader = {sizeof(os::BITMAPINFOHEADER), w, h, 1, bitCount, os::BI_RGB, 0, 0, 0, 0, 0};
    bmp = os::CreateDIBSection(nullptr, &info, os::DIB_RGB_COLORS, &bits, nullptr, 0);
    dc = os::CreateCompatibleDC(nullptr);
    os::SelectObject(dc, bmp);
  }
};

// Premultiplied: half-transparent blue, opaque green, clear, a faint one.
const std::vector<uint32_t> kLayeredPixels{0x80000080, 0xFF00FF00, 0x00000000, 0x40201008};

// UpdateLayeredWindow of the whole picture at pt with the source's alpha
// and a constant alpha.
os::BOOL UpdateLayered(os::HWND wnd, const Dib& pic, int w, int h, os::POINT pt, os::BYTE constant = 255) {
  os::POINT source{0, 0};
  int32_t size[2] = {w, h};
  os::BYTE blend[4] = {0, 0, constant, 1};  // AC_SRC_OVER, AC_SRC_ALPHA
  return os::UpdateLayeredWindow(wnd, nullptr, &pt, size, pic.dc, &source, 0, blend, 2 /* ULW_ALPHA */);
}

// Layered windows show their picture only while a compositing manager runs;
// drawing does not cover it, exposure shows it again, and a window made
// before the manager ran is made again with alpha.
TEST_F(WindowBackend, LayeredWindowsShowTheirPictureUnderACompositor) {
  Dib pic(2, 2, kLayeredPixels);
  os::HWND plain = Make(os::WS_POPUP | os::WS_VISIBLE, nullptr, {0, 0, 2, 2});
  fake.Compositor = true;
  EXPECT_FALSE(UpdateLayered(plain, pic, 2, 2, {0, 0}));
  EXPECT_EQ(os::GetLastError(), os::ERROR_INVALID_PARAMETER);
  fake.Compositor = false;
  os::HWND w = Make(os::WS_POPUP | os::WS_VISIBLE, nullptr, {0, 0, 8, 8}, os::WS_EX_LAYERED | os::WS_EX_TRANSPARENT);
  EXPECT_FALSE(UpdateLayered(w, pic, 2, 2, {30, 40}));
  EXPECT_EQ(os::GetLastError(), os::ERROR_CALL_NOT_IMPLEMENTED);
  EXPECT_FALSE(fake.Of(w)->alpha);

  fake.Compositor = true;
  ASSERT_TRUE(UpdateLayered(w, pic, 2, 2, {30, 40}, 128));
  auto* fw = fake.Of(w);
  ASSERT_NE(fw, nullptr);
  EXPECT_TRUE(fw->alpha);
  EXPECT_TRUE(fw->clickThrough);
  // Every channel scaled by the constant alpha (128 / 255).
  EXPECT_EQ(fw->surface, (std::vector<uint32_t>{0x40000040, 0x80008000, 0x00000000, 0x20100804}));
  os::RECT r;
  ASSERT_TRUE(os::GetWindowRect(w, &r));
  EXPECT_EQ(r.left, 30);
  EXPECT_EQ(r.top, 40);
  EXPECT_EQ(r.right, 32);
  EXPECT_EQ(r.bottom, 42);

  ASSERT_TRUE(UpdateLayered(w, pic, 2, 2, {30, 40}));
  EXPECT_EQ(fw->surface, kLayeredPixels);
  Dib red(2, 2, 255, 0, 0);
  os::HDC dc = os::GetDC(w);
  EXPECT_TRUE(os::BitBlt(dc, 0, 0, 2, 2, red.dc, 0, 0, os::SRCCOPY));
  os::ReleaseDC(w, dc);
  EXPECT_EQ(fw->surface, kLayeredPixels) << "drawing covered the picture";
  fw->surface.assign(4, 0);
  fake.Inject(w, os::BackendEvent::Exposed);
  EXPECT_EQ(fw->surface, kLayeredPixels);
}

TEST_F(WindowBackend, BlitsIntoSurfaceWindowsOnly) {
  os::HWND w = Make(os::WS_POPUP | os::WS_VISIBLE, nullptr, {0, 0, 40, 30});
  Dib red(10, 10, 255, 0, 0);
  os::HDC dc = os::GetDC(w);
  ASSERT_NE(dc, nullptr);
  ASSERT_TRUE(os::BitBlt(dc, 5, 5, 10, 10, red.dc, 0, 0, os::SRCCOPY));
  auto* fw = fake.Of(w);
  EXPECT_EQ(fw->surface[size_t(5) * 40 + 5], kRed);
  EXPECT_EQ(fw->surface[size_t(14) * 40 + 14], kRed);
  EXPECT_EQ(fw->surface[size_t(15) * 40 + 15], 0u);
  EXPECT_EQ(fw->surface[size_t(4) * 40 + 4], 0u);
  ASSERT_EQ(fw->updates.size(), 1u);
  EXPECT_EQ(fw->updates[0].left, 5);
  EXPECT_EQ(fw->updates[0].top, 5);
  EXPECT_EQ(fw->updates[0].right, 15);
  EXPECT_EQ(fw->updates[0].bottom, 15);
  // Only same-size copies.
  EXPECT_EQ(os::StretchDIBits(dc, 0, 0, 20, 20, 0, 0, 10, 10, red.bits, &red.info, os::DIB_RGB_COLORS, os::SRCCOPY), 0);
  EXPECT_EQ(os::StretchDIBits(dc, 0, 0, 10, 10, 0, 0, 10, 10, red.bits, &red.info, os::DIB_RGB_COLORS, os::SRCCOPY), 10);
  // A 3D device presents into it now: GDI answers os::FALSE.
  const uint32_t surfaceId = os::test::BackendIdOf(w);
  os::WindowDeviceAttached(w);
  EXPECT_TRUE(os::IsGLWindow(w));
  EXPECT_NE(os::test::BackendIdOf(w), surfaceId);
  EXPECT_TRUE(fake.Of(w)->spec.flags & os::kBackendOpenGL);
  EXPECT_FALSE(os::BitBlt(dc, 5, 5, 10, 10, red.dc, 0, 0, os::SRCCOPY));
  // A background fill (the erase of a first paint) is refused the same way
  // and leaves the window a GL window.
  EXPECT_TRUE(os::WindowHasDevice(w));
  const os::RECT all{0, 0, 40, 30};
  os::SetLastError(0);
  EXPECT_EQ(os::FillRect(dc, &all, os::GetSysColorBrush(0)), 0);
  EXPECT_EQ(os::GetLastError(), os::DWORD(os::ERROR_INVALID_PARAMETER));
  EXPECT_TRUE(os::IsGLWindow(w));
  // Its last device went: the next blit makes it a surface window again.
  os::WindowDeviceDetached(w);
  const uint32_t glId = os::test::BackendIdOf(w);
  EXPECT_TRUE(os::BitBlt(dc, 5, 5, 10, 10, red.dc, 0, 0, os::SRCCOPY));
  EXPECT_FALSE(os::IsGLWindow(w));
  EXPECT_NE(os::test::BackendIdOf(w), glId);
  EXPECT_FALSE(fake.Of(w)->spec.flags & os::kBackendOpenGL);
  EXPECT_EQ(fake.Of(w)->surface[size_t(5) * 40 + 5], kRed);
  EXPECT_FALSE(os::WindowHasDevice(w));
  EXPECT_EQ(os::FillRect(dc, &all, os::GetSysColorBrush(0)), 1);
  os::ReleaseDC(w, dc);
}

TEST_F(WindowBackend, CursorsAndIcons) {
  os::HCURSOR beam = os::LoadCursor(nullptr, os::IDC_IBEAM);
  ASSERT_NE(beam, nullptr);
  EXPECT_EQ(os::LoadCursor(nullptr, os::IDC_IBEAM), beam);
  EXPECT_LE(fake.CountCalls("CreateSystemCursor 32513"), 1);
  os::SetCursor(beam);
  ASSERT_NE(fake.Current, nullptr);
  EXPECT_EQ(fake.Current->idc, 32513);
  EXPECT_TRUE(fake.CursorShown);
  EXPECT_EQ(os::SetCursor(nullptr), beam);
  EXPECT_FALSE(fake.CursorShown);
  EXPECT_EQ(os::GetCursor(), nullptr);
  os::SetCursor(beam);
  EXPECT_TRUE(fake.CursorShown);
  // System cursors stay usable after DestroyCursor.
  EXPECT_TRUE(os::DestroyCursor(beam));
  EXPECT_EQ(os::LoadCursor(nullptr, os::IDC_IBEAM), beam);
  EXPECT_EQ(os::SetCursor(beam), beam);
  // A colour cursor from a 2 × 2 ARGB DIB.
  os::BITMAPINFO info{};
  info.bmiHeader = {sizeof(os::BITMAPINFOHEADER), 2, -2, 1, 32, os::BI_RGB, 0, 0, 0, 0, 0};
  void* bits = nullptr;
  os::HBITMAP bmp = os::CreateDIBSection(nullptr, &info, os::DIB_RGB_COLORS, &bits, nullptr, 0);
  const uint32_t pixels[4] = {0xFFFF0000, 0x8000FF00, 0x000000FF, 0xFFFFFFFF};
  std::memcpy(bits, pixels, sizeof(pixels));
  os::ICONINFO ii{os::FALSE, 1, 1, nullptr, bmp};
  os::HCURSOR colour = os::CreateIconIndirect(&ii);
  ASSERT_NE(colour, nullptr);
  ASSERT_FALSE(fake.Cursors.empty());
  const auto* made = fake.Cursors.back();
  EXPECT_EQ(made->idc, 0);
  EXPECT_EQ(made->hotX, 1);
  EXPECT_EQ(made->hotY, 1);
  EXPECT_EQ(made->argb, std::vector<uint32_t>(pixels, pixels + 4));
  EXPECT_TRUE(os::DestroyCursor(colour));
  os::DeleteObject(bmp);
  // The program's icon, and the class icon on the window.
  os::HICON icon = os::LoadIcon(os::ProgramModule(), u"MAINICON");
  ASSERT_NE(icon, nullptr);
  EXPECT_EQ(os::LoadIcon(os::ProgramModule(), u"mainicon"), icon);
  EXPECT_EQ(os::LoadIcon(os::ProgramModule(), u"NOSUCHICON"), nullptr);
  os::HANDLE big = os::LoadImage(os::ProgramModule(), u"MAINICON", os::IMAGE_ICON, 256, 256, 0);
  ASSERT_NE(big, nullptr);
  std::vector<uint32_t> argb;
  int w = 0, h = 0;
  ASSERT_TRUE(os::IconPixels(big, argb, w, h));
  EXPECT_EQ(w, 256);
  os::DestroyIcon(big);
  os::UnregisterClass(u"BackendTestClass", nullptr);
  Register(icon);
  os::HWND wnd = Make(os::WS_OVERLAPPEDWINDOW | os::WS_VISIBLE);
  EXPECT_EQ(fake.Of(wnd)->iconW, 32);
  EXPECT_EQ(fake.Of(wnd)->icon.size(), size_t(32 * 32));
  // Layered windows are not available.
  EXPECT_FALSE(os::SetLayeredWindowAttributes(wnd, 0, 128, 2));
  EXPECT_EQ(os::GetLastError(), os::ERROR_CALL_NOT_IMPLEMENTED);
}

// The SDL back end under a display. Without DISPLAY the suite skips; with
// one that SDL cannot use it fails.
class SdlWindows : public Base {
 protected:
  void SetUp() override {
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) GTEST_SKIP() << "no DISPLAY for SDL video";
    ASSERT_TRUE(os::InstallSdlEventSource()) << "SDL video cannot use DISPLAY " << display;
    installed = true;
    Register();
  }
  void TearDown() override {
    Base::TearDown();
    if (installed) os::RemoveSdlEventSource();
  }
  bool installed = false;
};

TEST_F(SdlWindows, PositionPixelsAndCloseReachTheWindow) {
  os::HWND w = Make(os::WS_POPUP | os::WS_VISIBLE, nullptr, {0, 0, 200, 150});
  ASSERT_NE(os::GetSdlWindow(w), nullptr);
  ASSERT_TRUE(os::SetWindowPos(w, nullptr, 100, 100, 400, 300, os::SWP_NOZORDER));
  os::RECT r, s;
  ASSERT_TRUE(os::GetWindowRect(w, &r));
  ASSERT_TRUE(os::test::GetSdlClientRect(w, &s));
  EXPECT_EQ(r.left, s.left);
  EXPECT_EQ(r.top, s.top);
  EXPECT_EQ(r.right, s.right);
  EXPECT_EQ(r.bottom, s.bottom);
  Dib red(10, 10, 255, 0, 0);
  os::HDC dc = os::GetDC(w);
  ASSERT_TRUE(os::BitBlt(dc, 5, 5, 10, 10, red.dc, 0, 0, os::SRCCOPY));
  os::ReleaseDC(w, dc);
  os::DWORD rgb = 0;
  ASSERT_TRUE(os::test::GetSdlSurfacePixel(w, 7, 7, &rgb));
  EXPECT_EQ(rgb, 0xFF0000u);
  ASSERT_TRUE(os::test::PushSdlWindowClose(w));
  ASSERT_TRUE(os::test::PushSdlQuit());
  // Other events may come first (exposure, focus); the close arrives posted.
  bool closed = false;
  os::MSG m;
  for (int i = 0; i < 200 && !closed && os::IsWindow(w); ++i) {
    if (!os::PeekMessage(&m, nullptr, 0, 0, os::PM_REMOVE)) continue;
    if (m.message == os::WM_CLOSE && m.hwnd == w) closed = true;
    os::DispatchMessage(&m);
  }
  EXPECT_TRUE(closed);
  EXPECT_FALSE(os::IsWindow(w));  // DefWindowProc destroyed it
}

// The dark title bar reaches the X window as the properties window managers
// read, also when asked for before the window was shown, and goes again.
TEST_F(SdlWindows, DarkTitleBarIsAPropertyOfTheXWindow) {
  ASSERT_TRUE(testx11_open()) << "no X display";
  // A dark colour scheme where a KDE window manager's would be installed.
  const std::string data = ::testing::TempDir() + "dark-title-bar";
  const std::string scheme = data + "/color-schemes/BreezeDark.colors";
  ASSERT_EQ(std::system(("mkdir -p " + data + "/color-schemes && : > " + scheme).c_str()), 0);
  const char* oldDirs = std::getenv("XDG_DATA_DIRS");
  const std::string kept = oldDirs ? oldDirs : "";
  setenv("XDG_DATA_DIRS", data.c_str(), 1);
  struct Restore {
    bool had;
    std::string dirs;
    ~Restore() {
      if (had) setenv("XDG_DATA_DIRS", dirs.c_str(), 1);
      else unsetenv("XDG_DATA_DIRS");
      testx11_close();
    }
  } restore{oldDirs != nullptr, kept};

  os::HWND w = Make(os::WS_OVERLAPPEDWINDOW);
  const os::DWORD on = 1, off = 0;
  EXPECT_EQ(os::DwmSetWindowAttribute(w, 20, &on, sizeof on), os::S_OK);
  os::ShowWindow(w, os::SW_SHOWNOACTIVATE);
  const unsigned long x = os::test::X11WindowOf(w);
  ASSERT_NE(x, 0u);
  char text[4096];
  EXPECT_EQ(testx11_window_text_property(x, "_GTK_THEME_VARIANT", text, sizeof text), 4);
  EXPECT_STREQ(text, "dark");
  char* type = testx11_atom_name_of_property_type(x, "_GTK_THEME_VARIANT");
  EXPECT_STREQ(type, "UTF8_STRING");
  std::free(type);
  ASSERT_GT(testx11_window_text_property(x, "_KDE_NET_WM_COLOR_SCHEME", text, sizeof text), 0);
  EXPECT_EQ(std::string(text), scheme);
  EXPECT_EQ(os::DwmSetWindowAttribute(w, 19, &off, sizeof off), os::S_OK);
  EXPECT_EQ(testx11_window_text_property(x, "_GTK_THEME_VARIANT", text, sizeof text), -1);
  EXPECT_EQ(testx11_window_text_property(x, "_KDE_NET_WM_COLOR_SCHEME", text, sizeof text), -1);
}

// Every kind of window carries the desktop entry's name as its X class and
// instance, not the name of the program's file (here the test's), so that a
// dock matches any copy of the program, the demo too, to the entry.
TEST_F(SdlWindows, EveryWindowCarriesTheDesktopEntrysClass) {
  ASSERT_TRUE(testx11_open()) << "no X display";
  struct Close {
    ~Close() { testx11_close(); }
  } close;
  // WM_CLASS holds both names, each ended by a NUL. (Appended in place: the
  // moves of operator+'s temporaries draw GCC 12's false -Warray-bounds.)
  std::string expected = os::kDesktopName;
  expected.push_back('\0');
  expected.append(os::kDesktopName);
  expected.push_back('\0');
  for (os::DWORD style : {os::WS_OVERLAPPEDWINDOW, os::WS_POPUP}) {
    os::HWND w = Make(style);
    os::ShowWindow(w, os::SW_SHOWNOACTIVATE);
    const unsigned long x = os::test::X11WindowOf(w);
    ASSERT_NE(x, 0u);
    char text[256];
    const int length = testx11_window_text_property(x, "WM_CLASS", text, sizeof text);
    EXPECT_EQ(std::string(text, size_t(std::max(length, 0))), expected) << "style " << std::hex << style;
  }
}

// Under a compositing manager (here a stand-in that owns its selection) a
// layered window is made with a 32-bit visual and holds the picture's
// premultiplied pixels, alpha included, and takes no pointer input; with
// no manager the call fails and callers keep drawing without alpha.
TEST_F(SdlWindows, LayeredWindowsHoldAlphaUnderACompositor) {
  ASSERT_TRUE(testx11_open()) << "no X display";
  struct Closer {
    ~Closer() { testx11_close(); }
  } closer;
  Dib pic(2, 2, kLayeredPixels);
  const os::DWORD ex = os::WS_EX_LAYERED | os::WS_EX_TRANSPARENT;
  os::HWND none = Make(os::WS_POPUP | os::WS_VISIBLE, nullptr, {0, 0, 2, 2}, ex);
  EXPECT_FALSE(UpdateLayered(none, pic, 2, 2, {0, 0}));
  EXPECT_EQ(os::GetLastError(), os::ERROR_CALL_NOT_IMPLEMENTED);

  ASSERT_TRUE(testx11_own_selection("_NET_WM_CM_S0"));
  os::HWND w = Make(os::WS_POPUP | os::WS_VISIBLE, nullptr, {0, 0, 2, 2}, ex);
  ASSERT_TRUE(UpdateLayered(w, pic, 2, 2, {20, 30}));
  const unsigned long x = os::test::X11WindowOf(w);
  ASSERT_NE(x, 0u);
  EXPECT_EQ(testx11_window_depth(x), 32);
  std::vector<unsigned int> held(4);
  ASSERT_TRUE(testx11_window_pixels(x, 2, 2, held.data()));
  EXPECT_EQ(std::vector<uint32_t>(held.begin(), held.end()), kLayeredPixels);
  EXPECT_EQ(testx11_input_shape_rectangles(x), 0);
  // The window that was made without alpha is made again with it.
  ASSERT_TRUE(UpdateLayered(none, pic, 2, 2, {0, 0}));
  EXPECT_EQ(testx11_window_depth(os::test::X11WindowOf(none)), 32);
}

// Full screen asks the window manager when one has announced itself; with
// none to ask, the borderless window placed over the monitor is full screen
// at once (SDL would wait for a manager's answer that never comes).
TEST_F(SdlWindows, FullScreenAsksTheWindowManagerOnlyWhenOneRuns) {
  ASSERT_TRUE(testx11_open()) << "no X display";
  struct Closer {
    ~Closer() {
      testx11_remove_root_property("_NET_SUPPORTING_WM_CHECK");
      testx11_close();
    }
  } closer;
  os::RECT screen{};
  os::HMONITOR monitor = os::MonitorFromPoint({0, 0}, os::MONITOR_DEFAULTTOPRIMARY);
  os::MONITORINFO info{};
  info.cbSize = sizeof info;
  ASSERT_TRUE(os::GetMonitorInfo(monitor, &info));
  screen = info.rcMonitor;
  for (bool manager : {false, true}) {
    SCOPED_TRACE(manager ? "a window manager announced" : "no window manager");
    if (manager) {
      ASSERT_TRUE(testx11_set_root_window_property("_NET_SUPPORTING_WM_CHECK"));
    }
    else ASSERT_TRUE(testx11_remove_root_property("_NET_SUPPORTING_WM_CHECK"));
    os::HWND w = Make(os::WS_POPUP | os::WS_VISIBLE, nullptr, screen);
    SDL_Window* sdl = os::GetSdlWindow(w);
    ASSERT_NE(sdl, nullptr);
    EXPECT_EQ((SDL_GetWindowFlags(sdl) & SDL_WINDOW_FULLSCREEN_DESKTOP) == SDL_WINDOW_FULLSCREEN_DESKTOP, manager);
    if (!manager) {
      os::RECT r;
      ASSERT_TRUE(os::test::GetSdlClientRect(w, &r));
      EXPECT_EQ(r.left, screen.left);
      EXPECT_EQ(r.top, screen.top);
      EXPECT_EQ(r.right, screen.right);
      EXPECT_EQ(r.bottom, screen.bottom);
    }
    os::DestroyWindow(w);
  }
}

// Without a window manager the focus of a window that closes goes to no
// window: the window that lost the focus to it takes it back (a show that
// pauses while inactive would stay paused for good).
TEST_F(SdlWindows, FocusLeftByAClosedWindowComesBack) {
  ASSERT_TRUE(testx11_open()) << "no X display";
  struct Closer {
    ~Closer() {
      testx11_close_focus_window();
      testx11_close();
    }
  } closer;
  ASSERT_TRUE(testx11_remove_root_property("_NET_SUPPORTING_WM_CHECK"));
  os::HWND w = Make(os::WS_POPUP | os::WS_VISIBLE, nullptr, {0, 0, 200, 150});
  SDL_Window* sdl = os::GetSdlWindow(w);
  ASSERT_NE(sdl, nullptr);
  // The platform's idle wait is where the focus is looked after.
  auto activeIs = [w](os::HWND wanted) {
    return testwait::Eventually([&] {
      os::WaitMessageTimeout(20);
      os::MSG m;
      while (os::PeekMessage(&m, nullptr, 0, 0, os::PM_REMOVE)) os::DispatchMessage(&m);
      return (os::GetActiveWindow() == w) == (wanted == w);
    });
  };
  // A window another test shows on the same display may take the focus
  // meanwhile: a second try.
  bool cameBack = false;
  for (int attempt = 0; attempt < 2 && !cameBack; ++attempt) {
    SDL_SetWindowInputFocus(sdl);
    if (!activeIs(w)) continue;
    ASSERT_TRUE(testx11_take_focus());
    const bool deactivated = activeIs(nullptr);
    ASSERT_TRUE(testx11_close_focus_window());
    cameBack = deactivated && activeIs(w);
  }
  EXPECT_TRUE(cameBack);
  os::DestroyWindow(w);
}

}  // namespace
