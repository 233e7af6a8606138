// The hidden-window and native-child-control wrappers over table windows.
#include <gtest/gtest.h>

#include <vector>

#include "foundation/app/winControls.h"
#include "foundation/app/winDumbWindow.h"

namespace {

class TRecordingDumbWindow : public TDumbWindow {
  KV_CLASS(TRecordingDumbWindow)
  std::vector<uint32_t> Seen;
  // The number is logged before the base class runs, so messages sent from inside that call come
  // later in the list and the first entry really is the first message.
  void WndProc(TMessage& Msg) override {
    Seen.push_back(Msg.Msg);
    TDumbWindow::WndProc(Msg);
  }
};

TEST(DumbWindow, SetBoundsMakesOneHiddenWindowOfThatRectangle) {
  auto window = New<TRecordingDumbWindow>();
  // Making the object makes no window; the first SetBounds does. The rectangle holds edges, not
  // sizes, so 10 to 110 is a width of 100.
  EXPECT_EQ(window->Handle, nullptr);
  window->SetBounds({10, 20, 110, 70});
  os::HWND first = window->Handle;
  ASSERT_TRUE(os::IsWindow(first));
  os::RECT r;
  os::GetWindowRect(first, &r);
  EXPECT_EQ(r.left, 10);
  EXPECT_EQ(r.top, 20);
  EXPECT_EQ(r.right, 110);
  EXPECT_EQ(r.bottom, 70);
  EXPECT_FALSE(os::IsWindowVisible(first));
  // Both styles are compared whole, so an added flag such as WS_VISIBLE would fail here.
  EXPECT_EQ(uint32_t(os::GetWindowLongPtr(first, os::GWL_STYLE)), os::WS_POPUP);
  EXPECT_EQ(uint32_t(os::GetWindowLongPtr(first, os::GWL_EXSTYLE)), os::WS_EX_TOOLWINDOW);
  // The object saw the creation messages from the first one on.
  ASSERT_FALSE(window->Seen.empty());
  EXPECT_EQ(window->Seen.front(), os::WM_GETMINMAXINFO);
  window->SetBounds({0, 0, 5, 5});
  // A later SetBounds moves the existing window. A changed handle would break callers that kept
  // the first one.
  EXPECT_EQ(window->Handle, first);
  os::GetWindowRect(first, &r);
  EXPECT_EQ(r.right, 5);
  // Dropping the last reference destroys the window and takes its hook record out. The list of
  // records is shared by the process, so a record left by an earlier test would fail the last
  // check too.
  window = nullptr;
  EXPECT_FALSE(os::IsWindow(first));
  EXPECT_EQ(WndHooks(), nullptr);
}

TEST(DumbWindow, AnOutsideDestroyLetsTheNextSetBoundsMakeANewWindow) {
  auto window = New<TRecordingDumbWindow>();
  // AllocHandle makes the window without giving it a rectangle.
  window->AllocHandle();
  os::HWND first = window->Handle;
  os::DestroyWindow(first);
  // The object clears its handle when the window is destroyed behind its back. SetBounds takes the
  // null handle as the sign to make a new window.
  EXPECT_EQ(window->Handle, nullptr);
  EXPECT_EQ(window->Seen.back(), os::WM_DESTROY);  // the object's last message
  window->SetBounds({0, 0, 8, 8});
  EXPECT_NE(window->Handle, first);
  EXPECT_TRUE(os::IsWindow(window->Handle));
}

// A class copied by the test controls: answers WM_GETFONT with a marker.
constexpr os::LRESULT kClassFont = 0x77;
os::LRESULT PanelProc(os::HWND wnd, os::UINT msg, os::WPARAM wp, os::LPARAM lp) {
  if (msg == os::WM_GETFONT) return kClassFont;
  return os::DefWindowProc(wnd, msg, wp, lp);
}

class TTestPanel : public TWinControl {
  KV_CLASS(TTestPanel)
  void GetWindowClass(os::WNDCLASS& WndClass) override {
    // The structure is wiped and only the procedure is filled in. The class name is not set here,
    // yet the class ends up registered under the name TTestPanel.
    WndClass = os::WNDCLASS{};
    WndClass.lpfnWndProc = &PanelProc;
  }
  void CreateParams(TCreateParams& Params) override {
    // The base fills the parameters first; called later, it could overwrite the values set below.
    // They give the edges 3, 4, 53 and 64.
    TWinControl::CreateParams(Params);
    Params.Style |= os::WS_VISIBLE;
    Params.X = 3;
    Params.Y = 4;
    Params.Width = 50;
    Params.Height = 60;
  }
};

// Counts class registrations made through the window API.
class TCountingWndAPI : public TWndAPI {
  KV_CLASS(TCountingWndAPI)
  int Registrations = 0;
  os::ATOM RegisterClass(const os::WNDCLASS& WndClass) override {
    // Counts the attempt before the base does the real registration, so a failed one would count
    // as well.
    ++Registrations;
    return TWndAPI::RegisterClass(WndClass);
  }
};

class WinControlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // WndAPI is a process-wide raw pointer. The old value is kept for TearDown, and the Counting
    // reference keeps the replacement alive while the pointer leads to it.
    Saved = WndAPI;
    Counting = New<TCountingWndAPI>();
    WndAPI = Counting.Get();
    Parent = os::CreateWindowEx(0, u"STATIC", u"", 0, 100, 100, 300, 300, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(Parent, nullptr);
  }
  void TearDown() override {
    // One test destroys the parent itself, so it may be gone already.
    if (os::IsWindow(Parent)) os::DestroyWindow(Parent);
    // The class has to go after each test, or the next one would find it registered and count no
    // registration. Windows of a class block its removal, so this comes after the parent's
    // destruction and after the test's own panels are released.
    os::UnregisterClass(u"TTestPanel", nullptr);
    WndAPI = Saved;
  }
  TWndAPI* Saved = nullptr;
  Ref<TCountingWndAPI> Counting;
  os::HWND Parent = nullptr;
};

TEST_F(WinControlTest, ItsClassIsRegisteredOnce) {
  auto a = TWinControl::Create<TTestPanel>(Parent);
  auto b = TWinControl::Create<TTestPanel>(Parent);
  EXPECT_EQ(Counting->Registrations, 1);
  EXPECT_EQ(a->WindowClassName(), u"TTestPanel");
  EXPECT_NE(a->Handle(), b->Handle());
  EXPECT_EQ(os::GetParent(a->Handle()), Parent);
  // The procedure of the class is kept as the one that gets the messages the control does not
  // handle itself.
  EXPECT_EQ(a->DefWndProc(), &PanelProc);
  os::RECT r;
  a->GetBounds(r);
  EXPECT_EQ(r.left, 3);
  // Top 4 plus height 60. The parent's own position of 100, 100 does not enter into it.
  EXPECT_EQ(r.bottom, 64);
  a->SetBounds({1, 2, 11, 12});
  a->GetBounds(r);
  EXPECT_EQ(r.left, 1);
  EXPECT_EQ(r.right, 11);
  a->SetText(u"label");
  String text;
  WndAPI->GetWindowText(text, a->Handle());
  EXPECT_EQ(text, u"label");
  a->SetVisible(false);
  EXPECT_FALSE(os::IsWindowVisible(a->Handle()));
}

TEST_F(WinControlTest, FontIsTheClassesUntilSetThenItsOwn) {
  auto panel = TWinControl::Create<TTestPanel>(Parent);
  os::HWND wnd = panel->Handle();
  // Before a font is set the question reaches PanelProc, which answers 0x77. After WM_SETFONT the
  // control answers with its own value and the class is no longer asked.
  EXPECT_EQ(WndAPI->SendMessage(wnd, os::WM_GETFONT, 0, 0), kClassFont);
  WndAPI->SendMessage(wnd, os::WM_SETFONT, 0x5150, 0);
  EXPECT_EQ(panel->Font(), 0x5150u);
  EXPECT_EQ(WndAPI->SendMessage(wnd, os::WM_GETFONT, 0, 0), 0x5150);
  // A control made under a parent with a font takes it.
  WndAPI->SendMessage(Parent, os::WM_SETFONT, 0x6160, 0);
  auto second = TWinControl::Create<TTestPanel>(Parent);
  EXPECT_EQ(second->Font(), 0x6160u);
}

TEST_F(WinControlTest, DestroyingTheParentLeavesHandleZero) {
  auto panel = TWinControl::Create<TTestPanel>(Parent);
  os::HWND wnd = panel->Handle();
  // Destroying a parent destroys its children, so the panel loses its window without being asked
  // and has to clear its handle.
  os::DestroyWindow(Parent);
  EXPECT_EQ(panel->Handle(), nullptr);
  EXPECT_FALSE(os::IsWindow(wnd));
  EXPECT_EQ(StoreWndProc(wnd, os::WM_USER, 0, 0), 0);  // its thunk went too
  // Dispose destroys nothing now: a later window keeps living.
  os::HWND other = os::CreateWindowEx(0, u"STATIC", u"", 0, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
  panel = nullptr;
  EXPECT_TRUE(os::IsWindow(other));
  os::DestroyWindow(other);
}

TEST_F(WinControlTest, DisposeDestroysALiveWindow) {
  auto panel = TWinControl::Create<TTestPanel>(Parent);
  os::HWND wnd = panel->Handle();
  // Here the window still lives when the last reference goes, so the object has to destroy it.
  panel = nullptr;
  EXPECT_FALSE(os::IsWindow(wnd));
}

}  // namespace
