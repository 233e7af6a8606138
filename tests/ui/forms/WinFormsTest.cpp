// The Windows form controller on the fake window back end: styles and
// states, bounds, window state, taskbar and title bar, full screen, close,
// modal and no-activate showing, mouse, wheel and key translation with the
// text input client, the window procedure's table, the form window class
// and the IME window; the cursor module; and, under a display, the same
// paths through SDL.
#include <gtest/gtest.h>

#include <SDL.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <algorithm>
#include <cmath>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "foundation/lists/kvLists.h"
#include "foundation/runtime/kxExceptions.h"
#include "foundation/app/kxScreen.h"
#include "foundation/app/winApplication.h"
#include "foundation/app/winWndUtils.h"
#include "graphics/bitmaps/FastDIB.h"
#include "graphics/pictures/SysImage.h"
#include "graphics/pictures/kvImage.h"
#include "platform/input/osInput.h"
#include "platform/shell/osShell.h"
#include "platform/window/osCursors.h"
#include "platform/window/osMonitors.h"
#include "platform/window/osSdlEvents.h"
#include "platform/window/osWindowBackend.h"
#include "tests/common/AppTestUtils.h"
#include "tests/common/PrivateBus.h"
#include "tests/common/TempFolder.h"
#include "ui/forms/kvForms.h"
#include "ui/forms/winForms.h"
#include "ui/forms/winMouseCursor.h"
#include "tests/common/WaitHelpers.h"

namespace {

// Records the form events it hears; optional reactions per event.
class TWinFormSpy : public TEventHandler {
  KV_CLASS(TWinFormSpy)
  std::vector<int32_t> Ids;
  std::vector<std::pair<int32_t, int32_t>> Mouse;  // (button, action)
  std::vector<int32_t> Wheel;
  struct TKey {
    uint16_t Key;
    uint8_t Kind;
  };
  std::vector<TKey> Keys;
  // Runs after the event is recorded, so the lists hold the values as they arrived even when the
  // script changes the data.
  std::function<void(int32_t, void*)> Script;
  // The tag decides the type behind Data, so each cast is made only under its own tag.
  void HandleEvent(TObject*, int32_t Tag, void* Data) override {
    Ids.push_back(Tag);
    if (Tag == feMouse) {
      auto* m = static_cast<TMouseData*>(Data);
      Mouse.emplace_back(m->Button, m->Kind);
    } else if (Tag == feWheel) {
      Wheel.push_back(static_cast<TMouseWheelData*>(Data)->Wheel.Delta);
    } else if (Tag == feKey) {
      auto* k = static_cast<TKeybordData*>(Data);
      Keys.push_back(TKey{k->Key, k->Kind});
    }
    if (Script) Script(Tag, Data);
  }
  void Listen(TKvForm* Form) {
    // Property changes arrive as events too, numbered fu... + 1, so the range takes in both these
    // and the fe... events.
    for (int32_t id = 0; id <= 23; ++id) Form->Events->AddHandler(id, this);
  }
  // Keeps the order in which the keys were heard.
  std::vector<TKey> KindOf(uint8_t Kind) const {
    std::vector<TKey> r;
    for (const TKey& k : Keys)
      if (k.Kind == Kind) r.push_back(k);
    return r;
  }
};

// A form with a chosen close action that reports its disposal.
class TTestWinForm : public TKvForm {
  KV_CLASS(TTestWinForm)
  int32_t Action = caHide;
  // Points at a flag of the test, which must outlive the form. Null when nobody asks.
  bool* Disposed = nullptr;
  // The controller is built by Setup once the form exists, with the factory given here, so a test
  // can put in a controller of its own.
  static Ref<TTestWinForm> Make(TFormControllerFactory Factory = &TWinFormController::Factory) {
    Ref<TTestWinForm> f = New<TTestWinForm>();
    f->Setup(Factory);
    return f;
  }
  // Overrides whatever action was proposed, so the test alone decides how the form closes.
  void CloseQuery(int32_t& A) override { A = Action; }

 protected:
  void Dispose() override {
    if (Disposed) *Disposed = true;
    TKvForm::Dispose();
  }
};

// Records the composition-window requests.
class TImeController : public TWinFormController {
  KV_CLASS(TImeController)
  using TWinFormController::TWinFormController;
  static void Factory(TKvForm* Form) { CreateFor<TImeController>(Form); }
  std::vector<std::pair<bool, bool>> Requests;
  // Records first and then passes the call on, so the real update still runs.
  void UpdateIme(bool SetPosition, bool SetFont) override {
    Requests.emplace_back(SetPosition, SetFont);
    TWinFormController::UpdateIme(SetPosition, SetFont);
  }
};

// A client on a plain string whose Note can serve as its own handler, listing the notifications in
// order.
class TStringClient : public TTextInputClient {
  KV_CLASS(TStringClient)
  String Text;
  std::vector<int32_t> Notes;
  void ReplaceText(const String& T, int32_t Start, int32_t Length) override {
    Text.replace(size_t(Start), size_t(Length), T);
  }
  void GetText(String& T, int32_t Start, int32_t Length) override { T = Text.substr(size_t(Start), size_t(Length)); }
  int32_t GetTextLength() override { return int32_t(Text.size()); }
  void Note(TObject*, int32_t Kind, void*) { Notes.push_back(Kind); }
};

// Records messages that reach a controller's hooks.
struct TMessageLog {
  std::vector<std::pair<uint32_t, os::WPARAM>> Seen;
  std::function<void(uint32_t, os::WPARAM)> Script;
  // Leaves Handled alone, so a logged message goes on to the controller as usual. The script runs
  // inside the message and can act at that very moment.
  void Before(os::HWND, TMessage& M, bool&) {
    Seen.emplace_back(M.Msg, M.WParam);
    if (Script) Script(M.Msg, M.WParam);
  }
  // The hook points at this log, so it has to be removed before the log goes out of scope.
  THookHandler Handler() { return THookHandler::Of<&TMessageLog::Before>(this); }
  bool Saw(uint32_t Msg) const {
    for (auto& s : Seen)
      if (s.first == Msg) return true;
    return false;
  }
};

// Gives null for a form without a controller or with one of another type.
TWinFormController* WinOf(TKvForm* Form) { return dynamic_cast<TWinFormController*>(Form->Controller); }

// Packs x into the low and y into the high 16 bits, as mouse messages carry them. The cast to 16
// bits keeps the sign bits of a negative x out of y. Pack(150, 150) is 0x00960096.
os::LPARAM Pack(int x, int y) { return os::LPARAM(os::LONG(uint32_t(uint16_t(x)) | (uint32_t(uint16_t(y)) << 16))); }

constexpr int kVkF4 = 0x73;
constexpr int kVkNumpad0 = 0x60;
// Bit 29 of a key message's LPARAM says that Alt is held.
constexpr os::LPARAM kAltBit = os::LPARAM(1) << 29;
// Scan code 56 is Alt; bit 30 says that the key was down before and bit 31 that it is being
// released.
constexpr os::LPARAM kAltRelease = (os::LPARAM(56) << 16) | (os::LPARAM(1) << 31) | (os::LPARAM(1) << 30);

class WinFormsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The form unit keeps state outside any form. It is saved and replaced by a fresh one here,
    // and put back in TearDown, so tests don't see each other's class, colour or cursors.
    Saved = SaveFormUnitState();
    RestoreFormUnitState(TFormUnitState{});
    // The first monitor loses 40 rows at the bottom to its work area. The second stands to its
    // right, 1280 × 1024, with a work area that fills it.
    os::test::SetFakeMonitors({{{0, 0, 1920, 1080}, {0, 0, 1920, 1040}}, {{1920, 0, 3200, 1024}, {1920, 0, 3200, 1024}}});
    DoneScreen();
    // The fakes must be in place before the application is made, so that its windows already go to
    // the fake back end.
    os::SetWindowBackend(&Fake);
    os::test::SetKeyStateSource(&Keys);
    // Wheel units left over from an earlier test would otherwise count towards the next step.
    ResetWheelRemainder();
    ApplicationFactory();
    App = dynamic_cast<TWinApplication*>(Application);
  }
  // Forms go first, while the application and the back end their windows need are still there. The
  // window class can be unregistered only once its windows are gone, and the back end is taken
  // away after that.
  void TearDown() override {
    Forms.clear();
    apptest::FreeApplication();
    os::MSG m;
    // Messages left in the queue must not reach the next test, so they are removed without being
    // dispatched.
    while (os::PeekMessage(&m, nullptr, 0, 0, os::PM_REMOVE)) {
    }
    FreeCursors();
    os::SetCursor(nullptr);
    FormCaptureWnd = nullptr;
    os::SetInputCursorPos(os::POINT{0, 0}, false);
    UnregisterFormWindowClass();
    RestoreFormUnitState(Saved);
    os::test::SetKeyStateSource(nullptr);
    os::SetWindowBackend(nullptr);
    os::test::ClearFakeMonitors();
    DoneScreen();
  }
  // Forms holds the reference, and the plain pointer returned is good until TearDown.
  TTestWinForm* MakeForm(TFormControllerFactory Factory = &TWinFormController::Factory) {
    Forms.push_back(TTestWinForm::Make(Factory));
    return Forms.back().Get();
  }
  TTestWinForm* ShownForm() {
    TTestWinForm* f = MakeForm();
    // Bounds first, so the window is made at this place and size, 300 × 200.
    f->SetBounds(TRect{100, 100, 400, 300});
    f->SetVisible(true);
    return f;
  }
  void Pump() { App->ProcessMessages(); }

  TFormUnitState Saved;
  os::test::FakeWindowBackend Fake;
  os::test::FixedKeyState Keys;
  TWinApplication* App = nullptr;
  std::vector<Ref<TTestWinForm>> Forms;
};

// ---------------------------------------------------------------------------
// Styles and states

TEST(WinFormStyles, BorderStylesIconsAndStateGiveTheirStyles) {
  // Every bit in Want and WantEx must be set and every bit in NotWanted clear. Other bits are not
  // checked by the masks.
  struct Case {
    uint8_t State, Border, Icons;
    bool Visible, Top;
    uint32_t Want, WantEx, NotWanted;
  };
  // The icons asked for are not always granted: border 6 with icons 7 still has neither minimize
  // nor maximize box, and border 0 has no system menu at all. On border 3, icons 9 bring the
  // context help.
  const Case cases[] = {
      {0, 6, 7, false, false, os::WS_CAPTION | os::WS_SYSMENU, os::WS_EX_WINDOWEDGE,
       os::WS_MINIMIZEBOX | os::WS_MAXIMIZEBOX | os::WS_THICKFRAME},
      {0, 5, 7, false, false, os::WS_CAPTION | os::WS_SYSMENU | os::WS_MINIMIZEBOX, 0, os::WS_MAXIMIZEBOX},
      {0, 0, 7, false, false, os::WS_POPUP, 0, os::WS_SYSMENU | os::WS_CAPTION},
      {0, 4, 7, false, false, os::WS_POPUP | os::WS_BORDER, os::WS_EX_WINDOWEDGE, os::WS_SYSMENU},
      {wsMaximized, 1, 7, true, true, os::WS_VISIBLE | os::WS_MAXIMIZE | os::WS_THICKFRAME | os::WS_MAXIMIZEBOX,
       os::WS_EX_TOPMOST | os::WS_EX_CONTROLPARENT, os::WS_MINIMIZE},
      {0, 3, 9, false, false, os::WS_SYSMENU | os::WS_THICKFRAME, os::WS_EX_TOOLWINDOW | os::WS_EX_CONTEXTHELP,
       os::WS_MINIMIZEBOX},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "border " << int(c.Border));
    const TWindowStyles s =
        WindowStylesOf(c.State, c.Border, EffectiveBorderIcons(c.Border, c.Icons), c.Visible, c.Top);
    EXPECT_EQ(s.Style & c.Want, c.Want);
    EXPECT_EQ(s.ExStyle & c.WantEx, c.WantEx);
    EXPECT_EQ(s.Style & c.NotWanted, 0u);
    EXPECT_TRUE(s.ExStyle & os::WS_EX_CONTROLPARENT);
    EXPECT_EQ((s.Style & os::WS_VISIBLE) != 0, c.Visible);
    EXPECT_EQ((s.ExStyle & os::WS_EX_TOPMOST) != 0, c.Top);
  }
  // Border 7 is one past the highest style in the table and is refused instead of being given some
  // default look.
  EXPECT_THROW(WindowStylesOf(0, 7, 7, false, false), EAssertionFailed);
}

TEST(WinFormStyles, PlacementsAndStatesMapBothWays) {
  // The state is a pair of bits: 1 minimized, 2 maximized. A minimized window that will come back
  // maximized is 3, and only the placement's flag tells it from a plain 1.
  os::WINDOWPLACEMENT wp{};
  wp.showCmd = os::SW_SHOWMAXIMIZED;
  EXPECT_EQ(WindowStateOfPlacement(wp), 2);
  wp.showCmd = os::SW_SHOWMINIMIZED;
  wp.flags = os::WPF_RESTORETOMAXIMIZED;
  EXPECT_EQ(WindowStateOfPlacement(wp), 3);
  wp.flags = 0;
  EXPECT_EQ(WindowStateOfPlacement(wp), 1);
  wp.showCmd = os::SW_SHOWNORMAL;
  EXPECT_EQ(WindowStateOfPlacement(wp), 0);
  // State 3 shows as minimized. The show command has no room for the maximized part, which has to
  // travel in the placement's flags.
  const int32_t commands[4] = {os::SW_SHOWNORMAL, os::SW_SHOWMINIMIZED, os::SW_SHOWMAXIMIZED, os::SW_SHOWMINIMIZED};
  for (uint8_t state = 0; state < 4; ++state) EXPECT_EQ(WindowStateToShowCmd(state), commands[state]);
}

// ---------------------------------------------------------------------------
// Bounds and states of a window

TEST_F(WinFormsTest, DefaultBoundsAreThreeQuartersOfTheWorkArea) {
  TTestWinForm* f = MakeForm();
  // The work area is 1920 × 1040, three quarters of it 1440 × 780. Centred, that leaves 240 at
  // each side and 130 above and below, hence 240 + 1440 = 1680 and 130 + 780 = 910.
  EXPECT_EQ(f->GetBounds(), (TRect{240, 130, 1680, 910}));
}

TEST_F(WinFormsTest, BoundsAreRecordedWithoutAWindowAndFollowTheWindowAfter) {
  TTestWinForm* f = MakeForm();
  Ref<TWinFormSpy> spy = New<TWinFormSpy>();
  spy->Listen(f);
  EXPECT_FALSE(WinOf(f)->HandleAllocated());
  // False tells the form that no window took the bounds, so the form records them itself. Asking
  // must not make the window.
  EXPECT_FALSE(WinOf(f)->SetBounds(TRect{1, 2, 3, 4}));
  f->SetBounds(TRect{10, 20, 310, 220});
  EXPECT_FALSE(WinOf(f)->HandleAllocated());
  // feAdjustBounds lets subscribers correct the bounds and is no change in itself, so only the
  // changes are compared.
  std::erase(spy->Ids, feAdjustBounds);
  EXPECT_EQ(spy->Ids, (std::vector<int32_t>{fuSize + 1, fuPosition + 1}));
  f->SetVisible(true);
  ASSERT_TRUE(WinOf(f)->HandleAllocated());
  EXPECT_TRUE(f->Visible);
  f->SetBounds(TRect{100, 100, 500, 400});
  EXPECT_EQ(f->GetBounds(), (TRect{100, 100, 500, 400}));
  // Asks the window itself, since GetBounds alone could be answering from the form's record.
  os::RECT r{};
  os::GetWindowRect(WinOf(f)->Handle, &r);
  EXPECT_EQ(r.right, 500);
  EXPECT_EQ(r.bottom, 400);
}

TEST_F(WinFormsTest, WindowStateOfAHiddenWindowWaitsForTheShow) {
  TTestWinForm* f = MakeForm();
  os::HWND w = WinOf(f)->GetHandle();
  // False again means that the window did not take the state. A hidden window is not maximized at
  // once; the form remembers the state and the show applies it.
  EXPECT_FALSE(WinOf(f)->SetWindowState(wsMaximized));
  f->SetWindowState(wsMaximized);
  EXPECT_EQ(f->WindowState, wsMaximized);
  EXPECT_FALSE(os::IsZoomed(w));
  f->SetVisible(true);
  EXPECT_TRUE(os::IsZoomed(w));
  EXPECT_EQ(f->WindowState, wsMaximized);

  TTestWinForm* g = MakeForm();
  os::HWND v = WinOf(g)->GetHandle();
  // Both bits at once: the window is shown minimized, and its placement carries the flag that
  // brings it back maximized.
  g->SetWindowState(wsMinimized | wsMaximized);
  g->SetVisible(true);
  os::WINDOWPLACEMENT wp{};
  // GetWindowPlacement needs the length filled in before the call.
  wp.length = sizeof(wp);
  ASSERT_TRUE(os::GetWindowPlacement(v, &wp));
  EXPECT_TRUE(wp.flags & os::WPF_RESTORETOMAXIMIZED);
  EXPECT_TRUE(os::IsIconic(v));
  EXPECT_EQ(g->WindowState, wsMinimized | wsMaximized);
}

TEST_F(WinFormsTest, TaskbarProgressIsKeptWithoutAButtonAndTitleBarsFollowTheBackground) {
  TTestWinForm* f = ShownForm();
  TWinFormController* c = WinOf(f);
  // Without a taskbar button nothing can be shown, so the answer is false, but the state and value
  // are kept for later.
  EXPECT_FALSE(c->SetTaskbarProgress(1, 0.5f));
  EXPECT_EQ(c->TaskbarState, TBPF_NORMAL);
  EXPECT_FLOAT_EQ(c->TaskbarProgress, 0.5f);
  // State 7 isn't one of the states 0 to 3, and the flags read TBPF_NORMAL after it.
  EXPECT_FALSE(c->SetTaskbarProgress(7, 0.25f));
  EXPECT_EQ(c->TaskbarState, TBPF_NORMAL);
  // The announcement finds no taskbar list here.
  os::SendMessage(c->Handle, TaskbarButtonCreatedMsg, 0, 0);
  EXPECT_EQ(c->TaskbarList, nullptr);
  EXPECT_FALSE(c->DarkTitleBar);

  // The title bar's darkness is settled from the default colour when the window is made, so the
  // colour is set before the second form gets its handle.
  SetDefaultFormColor(TFColor{20, 30, 40});
  TTestWinForm* dark = MakeForm();
  WinOf(dark)->GetHandle();
  EXPECT_TRUE(WinOf(dark)->DarkTitleBar);
}

// The taskbar button is announced once the session bus (a private one) is
// connected and the window mapped; what was set before is applied then, and
// every state goes out as a LauncherEntry signal.
TEST_F(WinFormsTest, TaskbarProgressGoesToTheDockOverTheSessionBus) {
  testbus::PrivateBus bus;
  ASSERT_FALSE(bus.Address().empty()) << "dbus-daemon did not start";
  // The address has to be in the environment before the taskbar code connects. ResetTaskbar then
  // drops what an earlier test left, so the next connection goes to the private bus.
  testfs::ScopedEnv session("DBUS_SESSION_BUS_ADDRESS", bus.Address().c_str());
  os::test::ResetTaskbar();
  // Listens before anything is sent, because D-Bus does not keep signals for listeners that come
  // later.
  testbus::LauncherListener dock(bus.Address());
  ASSERT_TRUE(dock.Ok());
  TTestWinForm* f = ShownForm();
  TWinFormController* c = WinOf(f);
  // Kept until the button is there.
  EXPECT_FALSE(c->SetTaskbarProgress(2, 0.25f));
  // The fake back end is told to report the window as mapped, the second condition for the
  // announcement.
  Fake.Inject(c->Handle, os::BackendEvent::Shown);
  // The announcement comes through the message queue, so the loop has to run while the test waits.
  ASSERT_TRUE(testwait::Eventually([&] {
    Pump();
    return c->TaskbarList != nullptr;
  }));
  // Whether the dock's last update comes to show this (each step below
  // differs from the one before).
  auto shows = [&](bool visible, bool urgent, double value) {
    return testwait::Eventually([&] {
      const std::vector<testbus::LauncherListener::Update> all = dock.Updates();
      if (all.empty()) return false;
      const testbus::LauncherListener::Update& u = all.back();
      // Progress counts only while the entry is visible. The small tolerance allows for the
      // value's way through float and double.
      return u.Uri == "application://vesperine.desktop" && u.Visible == visible && u.Urgent == urgent &&
             (!visible || std::abs(u.Progress - value) < 1e-6);
    });
  };
  EXPECT_TRUE(shows(true, true, 0.25));

  // State 2 also marks the entry urgent. State 0 takes the progress away and answers false even
  // though the button is there. Neighbouring rows differ, so an update left from the row before
  // can't pass for the new one.
  struct Case {
    int32_t state;
    float value;
    bool answer, visible, urgent;
  } cases[] = {
      {1, 0.5f, true, true, false},
      {3, 0.75f, true, true, false},
      {2, 1.0f, true, true, true},
      {0, 0.5f, false, false, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.state);
    EXPECT_EQ(c->SetTaskbarProgress(k.state, k.value), k.answer);
    EXPECT_TRUE(shows(k.visible, k.urgent, k.value));
  }
  // Lets go of the private bus before it ends with this test.
  os::test::ResetTaskbar();
}

TEST_F(WinFormsTest, SettersWithAWindowGoThroughTheWindow) {
  TTestWinForm* f = ShownForm();
  os::HWND w = WinOf(f)->Handle;
  Ref<TWinFormSpy> spy = New<TWinFormSpy>();
  spy->Listen(f);
  f->SetCaption(u"Title");
  // The caption is checked on the form and on the window, since the change has to reach both.
  EXPECT_EQ(f->Caption, u"Title");
  String text;
  WndAPI->GetWindowText(text, w);
  EXPECT_EQ(text, u"Title");
  f->SetStayOnTop(true);
  EXPECT_TRUE(f->StayOnTop);
  EXPECT_TRUE(os::GetWindowLongPtr(w, os::GWL_EXSTYLE) & os::WS_EX_TOPMOST);
  // Cleared here so that the count below covers this one change.
  spy->Ids.clear();
  f->SetBorderIcons(biSystemMenu | biMinimize);
  EXPECT_EQ(f->BorderIcons, biSystemMenu | biMinimize);
  EXPECT_FALSE(os::GetWindowLongPtr(w, os::GWL_STYLE) & os::WS_MAXIMIZEBOX);
  EXPECT_TRUE(os::GetWindowLongPtr(w, os::GWL_STYLE) & os::WS_MINIMIZEBOX);
  // Heard when recorded and again once the frame was redrawn.
  EXPECT_EQ(std::count(spy->Ids.begin(), spy->Ids.end(), fuBorderIcons + 1), 2);
  // An ordinary form is owned by the application's window, and an owned window gets no taskbar
  // button of its own.
  EXPECT_EQ(os::GetWindow(w, os::GW_OWNER), App->GetHandle());
  // Changing the flag changes the owner, for which the window is made again. A handle read before
  // this call is dead afterwards and has to be read anew from the controller.
  f->SetTaskbarFlag(true);
  EXPECT_TRUE(f->InTaskbar);
  os::HWND v = WinOf(f)->Handle;
  EXPECT_FALSE(os::IsWindow(w));
  ASSERT_TRUE(os::IsWindow(v));
  EXPECT_EQ(os::GetWindow(v, os::GW_OWNER), nullptr);
  EXPECT_TRUE(os::IsWindowVisible(v));
  // The lookup by handle has to follow the form to its new window.
  EXPECT_EQ(FindFormByHandle(v), f);
}

TEST_F(WinFormsTest, WindowCallsWithoutAWindowAreAssertions) {
  TTestWinForm* f = MakeForm();
  TFormController* c = f->Controller;
  // These calls need a window and assert without one, where quietly making it would hide a wrong
  // order of calls.
  EXPECT_THROW(c->Activate(), EAssertionFailed);
  EXPECT_THROW(c->SetMouseCapture(), EAssertionFailed);
  EXPECT_THROW(c->ReleaseMouseCapture(), EAssertionFailed);
  EXPECT_THROW(c->InvalidateAll(), EAssertionFailed);
  EXPECT_THROW(c->InvalidateRect(TRect{0, 0, 1, 1}), EAssertionFailed);
  // Plain questions may be asked at any time and answer false. Nothing in this test has made a
  // window by its end.
  EXPECT_FALSE(c->HasMouseCapture());
  EXPECT_FALSE(c->IsActive());
  EXPECT_FALSE(WinOf(f)->HandleAllocated());
}

// Without a compositing manager a layered image is refused (the style is
// set all the same); with one the window shows the image with its alpha
// times the opacity, premultiplied.
TEST_F(WinFormsTest, LayeredImagesNeedACompositorAndArePremultiplied) {
  TTestWinForm* f = ShownForm();
  Ref<TDibBitmap> dib = CreateDibBitmap(2, 1, 32);
  // At opacity 128 the alpha becomes 255 * 128 / 256 = 127. The colours follow as 200 * 127 / 256
  // = 99, 49 and 24, which read as 0x7F183163.
  dib->DIB->Rows32[0][0] = TFColorA{200, 100, 50, 255};  // B, G, R, A
  // Here the alpha becomes 64 and the colours 50, 25 and 12, which read as 0x400C1932.
  dib->DIB->Rows32[0][1] = TFColorA{200, 100, 50, 128};
  EXPECT_FALSE(f->Controller->UpdateLayeredImage(dib.Get(), 128));
  const os::LONG_PTR ex = os::GetWindowLongPtr(WinOf(f)->Handle, os::GWL_EXSTYLE);
  EXPECT_TRUE(ex & os::WS_EX_LAYERED);
  EXPECT_TRUE(ex & os::WS_EX_TRANSPARENT);

  Fake.Compositor = true;
  ASSERT_TRUE(f->Controller->UpdateLayeredImage(dib.Get(), 128));
  auto* w = Fake.Of(WinOf(f)->Handle);
  ASSERT_NE(w, nullptr);
  // The transparent style reaches the back end as a window that lets clicks through.
  EXPECT_TRUE(w->clickThrough);
  // A' = A * 128 / 256; each colour * A' / 256.
  EXPECT_EQ(w->surface, (std::vector<uint32_t>{0x7F183163, 0x400C1932}));
}

TEST_F(WinFormsTest, FullScreenTakesTheMonitorAndGivesTheBoundsBack) {
  TTestWinForm* off = ShownForm();
  // These bounds touch neither monitor. Full screen is then noted on the form, while border and
  // bounds stay as they were, because there is no monitor to fill.
  off->SetBounds(TRect{5000, 5000, 5100, 5100});
  off->SetFullScreen(true);
  EXPECT_TRUE(off->GetFullScreen());
  EXPECT_EQ(off->BorderStyle, 1);
  EXPECT_EQ(off->GetBounds(), (TRect{5000, 5000, 5100, 5100}));

  TTestWinForm* f = ShownForm();
  // Lies wholly on the second monitor, so that one is filled, display 1 for the back end.
  f->SetBounds(TRect{2000, 100, 2600, 500});
  f->SetFullScreen(true);
  EXPECT_EQ(f->BorderStyle, 0);
  EXPECT_TRUE(f->WindowState & wsMaximized);
  EXPECT_EQ(f->GetBounds(), (TRect{1920, 0, 3200, 1024}));
  ASSERT_NE(Fake.Of(WinOf(f)->Handle), nullptr);
  EXPECT_EQ(Fake.Of(WinOf(f)->Handle)->fullscreenDisplay, 1);
  // Leaving puts back the border, the bounds and the state saved on entry. The back end's -1
  // stands for no full-screen display.
  f->SetFullScreen(false);
  EXPECT_FALSE(f->GetFullScreen());
  EXPECT_EQ(f->BorderStyle, 1);
  EXPECT_FALSE(f->WindowState & wsMaximized);
  EXPECT_EQ(f->GetBounds(), (TRect{2000, 100, 2600, 500}));
  EXPECT_EQ(Fake.Of(WinOf(f)->Handle)->fullscreenDisplay, -1);
}

TEST_F(WinFormsTest, FullScreenKeepsAMaximizedBitThatWasThere) {
  TTestWinForm* f = ShownForm();
  // Full screen sets the maximized bit itself. As the bit was there before, leaving must not take
  // it away.
  f->SetWindowState(wsMaximized);
  f->SetFullScreen(true);
  f->SetFullScreen(false);
  EXPECT_TRUE(f->WindowState & wsMaximized);
}

// ---------------------------------------------------------------------------
// Close, modal and no-activate showing

TEST_F(WinFormsTest, CloseActions) {
  bool disposed = false;
  {
    Ref<TTestWinForm> f = TTestWinForm::Make();
    f->Disposed = &disposed;
    f->SetVisible(true);
    os::HWND w = WinOf(f.Get())->Handle;
    f->Action = caFree;
    f.Detach()->Close();  // the creator's reference goes to the message
    EXPECT_FALSE(os::IsWindowVisible(w));
    // The close only hides the form and posts a message; the form is freed when the loop handles
    // that. Code still running on the form during Close thus keeps a live object.
    EXPECT_FALSE(disposed);
    Pump();
    EXPECT_TRUE(disposed);
    EXPECT_FALSE(os::IsWindow(w));
  }
  TTestWinForm* modal = ShownForm();
  TTestWinForm* child = MakeForm();
  modal->Action = caHide;
  // While a modal child is set, closing does nothing, although the action would hide the form.
  WinOf(modal)->ModalChild = WinOf(child);
  WinOf(modal)->Close();
  EXPECT_TRUE(modal->Visible);
  // Reset by hand, as the test set the link without showing anything modally.
  WinOf(modal)->ModalChild = nullptr;

  TTestWinForm* mini = ShownForm();
  mini->Action = caMinimize;
  mini->Close();
  EXPECT_TRUE(os::IsIconic(WinOf(mini)->Handle));
  EXPECT_EQ(mini->WindowState, wsMinimized);

  // Beyond the known close actions, so the controller asserts and does not guess.
  mini->Action = 4;
  EXPECT_THROW(WinOf(mini)->Close(), EAssertionFailed);
}

TEST_F(WinFormsTest, ModalShowingOwnsDisablesAndRestores) {
  TTestWinForm* owner = ShownForm();
  TTestWinForm* holder = ShownForm();
  TTestWinForm* modal = MakeForm();
  // A third form holds the mouse. Modal showing has to cancel that capture, or input would go on
  // reaching a window behind the modal one.
  holder->Controller->SetMouseCapture();
  ASSERT_EQ(os::GetCapture(), WinOf(holder)->Handle);
  TMessageLog holderLog, ownerLog;
  HookManager->AddHookAll(WinOf(holder), holderLog.Handler());
  HookManager->AddHookAll(WinOf(owner), ownerLog.Handler());
  os::HWND ownedBy = nullptr;
  std::vector<bool> enables;
  // ShowModal runs its own loop and returns only when the form closes, so the test acts from
  // inside the owner's messages. The owner is disabled once the modal window exists: its owner can
  // be read there, and the close is posted, not sent, so the modal loop picks it up.
  ownerLog.Script = [&](uint32_t Msg, os::WPARAM W) {
    if (Msg != os::WM_ENABLE) return;
    enables.push_back(W != 0);
    if (W == 0) {
      ownedBy = os::GetWindow(WinOf(modal)->Handle, os::GW_OWNER);
      os::PostMessage(WinOf(modal)->Handle, os::WM_CLOSE, 0, 0);
    }
  };
  modal->ShowModal(owner);
  // The logs are local variables, so the hooks come off before they go.
  HookManager->RemoveHookAll(WinOf(holder), holderLog.Handler());
  HookManager->RemoveHookAll(WinOf(owner), ownerLog.Handler());
  EXPECT_TRUE(holderLog.Saw(os::WM_CANCELMODE));
  EXPECT_EQ(ownedBy, WinOf(owner)->Handle);
  // Disabled once and enabled once, in that order. The message's WPARAM is 0 for disabling.
  EXPECT_EQ(enables, (std::vector<bool>{false, true}));
  EXPECT_TRUE(os::IsWindowEnabled(WinOf(owner)->Handle));
  EXPECT_EQ(WinOf(modal)->OwnerController, nullptr);
  EXPECT_FALSE(modal->Visible);
}

TEST_F(WinFormsTest, ShownWithoutActivationStaysInactive) {
  TTestWinForm* f = MakeForm();
  f->SetBorderStyle(4);
  f->ShowNoActivate(nullptr);
  os::HWND w = WinOf(f)->Handle;
  ASSERT_NE(w, nullptr);
  EXPECT_TRUE(f->Visible);
  // Checks the call made to the back end as well, since the form's own flags would not show a
  // window that took the focus.
  EXPECT_EQ(Fake.CountCalls("Show " + std::to_string(os::test::BackendIdOf(w)) + " noactivate"), 1);
  EXPECT_TRUE(os::GetWindowLongPtr(w, os::GWL_EXSTYLE) & os::WS_EX_TOPMOST);
  // A click on the window must not activate it either.
  EXPECT_EQ(os::SendMessage(w, os::WM_MOUSEACTIVATE, 0, 0), os::MA_NOACTIVATE);
  EXPECT_FALSE(f->Active);
  EXPECT_FALSE(f->IsActive());
}

// ---------------------------------------------------------------------------
// Mouse, wheel and keys

TEST_F(WinFormsTest, DoubleClickIsAPressThenADoubleClickAndPressesCapture) {
  TTestWinForm* f = ShownForm();
  os::HWND w = WinOf(f)->Handle;
  Ref<TWinFormSpy> spy = New<TWinFormSpy>();
  spy->Listen(f);
  // Windows sends this message in place of the second button-down. The form turns it into a press
  // (1, 1) and a double click (1, 3), so subscribers see a press for every release.
  os::SendMessage(w, os::WM_LBUTTONDBLCLK, os::MK_LBUTTON, Pack(5, 6));
  EXPECT_EQ(spy->Mouse, (std::vector<std::pair<int32_t, int32_t>>{{1, 1}, {1, 3}}));
  EXPECT_EQ(os::GetCapture(), w);
  EXPECT_EQ(FormCaptureWnd, w);
  EXPECT_NE(std::find(spy->Ids.begin(), spy->Ids.end(), fuCaptureChanged + 1), spy->Ids.end());
  // The release gives back the capture taken by the press, both the system's and the form unit's
  // own record of it.
  os::SendMessage(w, os::WM_LBUTTONUP, 0, Pack(5, 6));
  EXPECT_EQ(spy->Mouse.back(), (std::pair<int32_t, int32_t>{1, 2}));
  EXPECT_EQ(os::GetCapture(), nullptr);
  EXPECT_EQ(FormCaptureWnd, nullptr);
}

TEST_F(WinFormsTest, WheelUnitsAddUpToSteps) {
  TTestWinForm* f = ShownForm();
  os::HWND w = WinOf(f)->Handle;
  Ref<TWinFormSpy> spy = New<TWinFormSpy>();
  spy->Listen(f);
  // The wheel units sit in the high word, and 120 make one step. Two messages of 40 give 80 and no
  // event; the third completes the step and leaves a remainder of 0.
  const os::WPARAM forty = os::WPARAM(40) << 16;
  os::SendMessage(w, os::WM_MOUSEWHEEL, forty, Pack(150, 150));
  os::SendMessage(w, os::WM_MOUSEWHEEL, forty, Pack(150, 150));
  EXPECT_TRUE(spy->Wheel.empty());
  os::SendMessage(w, os::WM_MOUSEWHEEL, forty, Pack(150, 150));
  EXPECT_EQ(spy->Wheel, (std::vector<int32_t>{1}));
  EXPECT_EQ(WheelRemainder(), 0);
  // The casts keep the sign within 16 bits. -130 gives one step back and leaves -10.
  os::SendMessage(w, os::WM_MOUSEWHEEL, os::WPARAM(uint16_t(int16_t(-130))) << 16, Pack(150, 150));
  EXPECT_EQ(spy->Wheel.back(), -1);
  EXPECT_EQ(WheelRemainder(), -10);
  // With -10 still stored, the 240 below would come to 230 and give one step, not two.
  ResetWheelRemainder();
  ASSERT_NE(WheelRollMsg, 0u);
  // This message carries the units in the whole WPARAM, not in its high word.
  os::SendMessage(w, WheelRollMsg, 240, Pack(150, 150));
  EXPECT_EQ(spy->Wheel.back(), 2);
}

class WinFormsKeys : public WinFormsTest {
 protected:
  // The base has to set up the back end and the application before a form can be shown. The spy
  // listens only afterwards, so the events of the showing are not in its lists.
  void SetUp() override {
    WinFormsTest::SetUp();
    Form = ShownForm();
    Wnd = WinOf(Form)->Handle;
    Spy = New<TWinFormSpy>();
    Spy->Listen(Form);
  }
  // Plays the messages of digits typed on the number pad while Alt is held. The key state is
  // changed before each Alt message, so that code asking for the state sees the same as the
  // message says.
  void AltNumpad(std::initializer_list<int> Digits) {
    Keys.Press(os::VK_MENU);
    os::SendMessage(Wnd, os::WM_SYSKEYDOWN, os::VK_MENU, kAltBit | (os::LPARAM(56) << 16));
    for (int d : Digits) {
      os::SendMessage(Wnd, os::WM_SYSKEYDOWN, os::WPARAM(kVkNumpad0 + d), kAltBit);
      os::SendMessage(Wnd, os::WM_SYSKEYUP, os::WPARAM(kVkNumpad0 + d), kAltBit | (os::LPARAM(1) << 31));
    }
    Keys.Press(os::VK_MENU, false);
    os::SendMessage(Wnd, os::WM_KEYUP, os::VK_MENU, (os::LPARAM(56) << 16) | (os::LPARAM(1) << 31));
    // The system's own character follows the release of Alt. Here it is a question mark, which the
    // controller must replace by the character of the typed code.
    os::SendMessage(Wnd, os::WM_CHAR, 0x3F, kAltRelease);
  }
  TTestWinForm* Form = nullptr;
  os::HWND Wnd = nullptr;
  Ref<TWinFormSpy> Spy;
};

TEST_F(WinFormsKeys, AltNumpadCodesGiveOneCharacter) {
  struct Case {
    std::initializer_list<int> Digits;
    char16_t Want;
  };
  // A leading 0 picks the ANSI code page, where 233 is é. Without it the OEM page counts, where
  // 130 is é and 1 is the smiling face.
  const Case cases[] = {{{0, 2, 3, 3}, u'\u00E9'}, {{1}, u'\u263A'}, {{1, 3, 0}, u'\u00E9'}};
  for (const Case& c : cases) {
    Spy->Keys.clear();
    AltNumpad(c.Digits);
    const auto chars = Spy->KindOf(kkChar);
    ASSERT_EQ(chars.size(), 1u);
    EXPECT_EQ(chars[0].Key, c.Want);
  }
  // A code above 255 gives nothing.
  Spy->Keys.clear();
  // Twelve nines would not fit in 32 bits either, so the sum must not wrap round into a valid
  // code.
  AltNumpad({9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9});
  EXPECT_TRUE(Spy->KindOf(kkChar).empty());
}

TEST_F(WinFormsKeys, AConsumedKeyDownHidesItsCharacterAndTheDefaultProcedure) {
  // Setting Key to 0 in the event's data consumes the key. The spy has recorded it by then.
  Spy->Script = [](int32_t Id, void* Data) {
    auto* k = static_cast<TKeybordData*>(Data);
    if (Id == feKey && k->Kind == kkKeyDown && (k->Key == 'A' || k->Key == kVkF4)) k->Key = 0;
  };
  os::SendMessage(Wnd, os::WM_KEYDOWN, 'A', 0);
  // The character of a consumed key arrives as a message of its own and has to be held back as
  // well.
  os::SendMessage(Wnd, os::WM_CHAR, 'a', 0);
  EXPECT_TRUE(Spy->KindOf(kkChar).empty());
  EXPECT_TRUE(WinOf(Form)->KeyState.Consumed);
  // Alt+F4 closes through the default procedure, which a consumed key never reaches.
  os::SendMessage(Wnd, os::WM_SYSKEYDOWN, kVkF4, kAltBit);
  EXPECT_TRUE(Form->Visible);
  Spy->Script = nullptr;
  // With 255 in the low word, the character itself is in the high word, here 0x4E2D.
  os::SendMessage(Wnd, os::WM_CHAR, 0x4E2D0000 | 255, 0);
  ASSERT_EQ(Spy->KindOf(kkChar).size(), 1u);
  EXPECT_EQ(Spy->KindOf(kkChar)[0].Key, 0x4E2D);
  // Not consumed, Alt+F4 closes (the close action hides).
  os::SendMessage(Wnd, os::WM_SYSKEYDOWN, kVkF4, kAltBit);
  EXPECT_FALSE(Form->Visible);
}

TEST_F(WinFormsKeys, TheTextClientTakesOfferedCharacters) {
  Ref<TStringClient> client = New<TStringClient>();
  // The client is its own listener, so its notifications land in its Notes.
  client->Handler = TInputClientHandler::Of<&TStringClient::Note>(client.Get());
  Form->Controller->SetInputClient(client.Get());
  bool offer = true;
  // Stands in for a control that offers each key-down to its client. Whether it does so decides
  // where the character that follows will go.
  Spy->Script = [&](int32_t Id, void* Data) {
    auto* k = static_cast<TKeybordData*>(Data);
    if (Id == feKey && k->Kind == kkKeyDown && offer) HandleTextKey(client.Get(), k->Key, k->Shift);
  };
  os::SendMessage(Wnd, os::WM_KEYDOWN, 'B', 0);
  // The decision is made at the key-down and kept for the WM_CHAR after it.
  EXPECT_TRUE(WinOf(Form)->CharsToClient);
  os::SendMessage(Wnd, os::WM_CHAR, 'b', 0);
  EXPECT_EQ(client->Text, u"b");
  EXPECT_TRUE(Spy->KindOf(kkChar).empty());
  // The exact order is checked, with the notifications of the key-down ahead of those of the
  // character.
  EXPECT_EQ(client->Notes, (std::vector<int32_t>{1, 3, 2, 1, 0, 2}));
  // Not offered, the character goes to the form's subscribers and the client's text stays as it
  // was.
  offer = false;
  os::SendMessage(Wnd, os::WM_KEYDOWN, 'C', 0);
  EXPECT_FALSE(WinOf(Form)->CharsToClient);
  os::SendMessage(Wnd, os::WM_CHAR, 'c', 0);
  EXPECT_EQ(client->Text, u"b");
  ASSERT_EQ(Spy->KindOf(kkChar).size(), 1u);
  // Takes the client off the controller before the local reference ends.
  Form->Controller->SetInputClient(nullptr);
}

// ---------------------------------------------------------------------------
// The window procedure's table

TEST_F(WinFormsTest, WindowProcTable) {
  TTestWinForm* f = ShownForm();
  TWinFormController* c = WinOf(f);
  os::HWND w = c->Handle;
  // Calls the procedure directly, so the test sees Handled and Result before any default handling.
  // Handled is cleared first, so a true answer comes from this message.
  auto run = [&](uint32_t Msg, os::WPARAM W, os::LPARAM L, bool& Handled) {
    TMessage m{Msg, W, L, 0};
    Handled = false;
    c->WindowProc(w, m, Handled);
    return m;
  };
  bool handled = false;
  // Before the first paint the default procedure may erase with the background brush. Once the
  // form has painted, erasing is reported as done, so its content isn't wiped.
  run(os::WM_ERASEBKGND, 0, 0, handled);
  EXPECT_FALSE(handled);
  os::InvalidateRect(w, nullptr, os::FALSE);
  os::UpdateWindow(w);
  EXPECT_TRUE(c->Painted);
  EXPECT_EQ(run(os::WM_ERASEBKGND, 0, 0, handled).Result, 1);
  EXPECT_TRUE(handled);

  f->SetCursor(crIBeam);
  // Cleared, so the cursor found below can only come from the message.
  os::SetCursor(nullptr);
  EXPECT_EQ(run(os::WM_SETCURSOR, os::WPARAM(w), os::HTCLIENT, handled).Result, 1);
  EXPECT_TRUE(handled);
  EXPECT_EQ(os::GetCursor(), os::LoadCursor(nullptr, os::IDC_IBEAM));

  f->SetBorderStyle(3);
  // Hit code 12 is the top sizing edge. Border 3 turns it into client area, so the window can't be
  // sized by dragging there.
  TMessage hit{os::WM_NCHITTEST, 0, 0, 12};
  c->AfterDefault(w, hit);
  EXPECT_EQ(hit.Result, os::HTCLIENT);
  // The low four bits of a system command carry details such as the edge, so SC_SIZE | 2 has to be
  // recognised as a sizing command too.
  run(os::WM_SYSCOMMAND, os::SC_SIZE | 2, 0, handled);
  EXPECT_TRUE(handled);
  f->SetBorderStyle(1);
  TMessage hit1{os::WM_NCHITTEST, 0, 0, 12};
  c->AfterDefault(w, hit1);
  EXPECT_EQ(hit1.Result, 12);

  // The request mixes bits the form manages with others. The managed ones are replaced by those
  // that follow from the form's border and state, while WS_DISABLED and WS_VISIBLE pass as asked.
  os::STYLESTRUCT ss{0, os::WS_POPUP | os::WS_DISABLED | os::WS_VISIBLE};
  run(os::WM_STYLECHANGING, os::WPARAM(intptr_t(os::GWL_STYLE)), os::LPARAM(&ss), handled);
  const TWindowStyles want = WindowStylesOf(f->WindowState, 1, 7, true, false);
  EXPECT_EQ(ss.styleNew & kManagedStyles, want.Style & kManagedStyles);
  EXPECT_EQ(ss.styleNew & ~kManagedStyles, os::WS_DISABLED | os::WS_VISIBLE);
  os::STYLESTRUCT ex{0, os::WS_EX_TOOLWINDOW | os::WS_EX_TOPMOST};
  run(os::WM_STYLECHANGING, os::WPARAM(intptr_t(os::GWL_EXSTYLE)), os::LPARAM(&ex), handled);
  // The tool window bit is dropped and the edge and control-parent bits are added. WS_EX_TOPMOST
  // stands as asked, although the form isn't set to stay on top.
  EXPECT_EQ(ex.styleNew, os::WS_EX_TOPMOST | os::WS_EX_WINDOWEDGE | os::WS_EX_CONTROLPARENT);
  // While the controller restyles, the request stands.
  c->Restyling = 1;
  os::STYLESTRUCT keep{0, os::WS_POPUP};
  run(os::WM_STYLECHANGING, os::WPARAM(intptr_t(os::GWL_STYLE)), os::LPARAM(&keep), handled);
  EXPECT_EQ(keep.styleNew, os::WS_POPUP);
  // Back to 0, or later style requests would go unfiltered.
  c->Restyling = 0;

  // The high word 1 tells Windows to close the menu, so Alt with an unknown letter makes no beep.
  EXPECT_EQ(run(os::WM_MENUCHAR, 0, 0, handled).Result, 0x10000);
  EXPECT_TRUE(handled);
}

TEST_F(WinFormsTest, MinimumSizeOfTheSubscribersReachesTheDesktop) {
  TTestWinForm* f = MakeForm();
  Ref<TWinFormSpy> spy = New<TWinFormSpy>();
  // Listens before the window is made, because the minimum is asked for on the way to the first
  // show.
  spy->Listen(f);
  // Grows the rectangle in place. The minimum that results is 200 × 150 although the form's own
  // bounds are larger, so the controller asks with a small rectangle and not with the form's
  // bounds.
  spy->Script = [](int32_t Id, void* Data) {
    if (Id != feAdjustBounds) return;
    TRect& r = static_cast<TAdjustBoundsData*>(Data)->Rect;
    if (r.Right - r.Left < 200) r.Right = r.Left + 200;
    if (r.Bottom - r.Top < 150) r.Bottom = r.Top + 150;
  };
  f->SetVisible(true);
  ASSERT_NE(Fake.Of(WinOf(f)->Handle), nullptr);
  EXPECT_EQ(Fake.Of(WinOf(f)->Handle)->minSize.x, 200);
  EXPECT_EQ(Fake.Of(WinOf(f)->Handle)->minSize.y, 150);
}

// ---------------------------------------------------------------------------
// The form window class

TEST_F(WinFormsTest, TheClassIsRegisteredOnceAndHandsWindowsToTheirControllers) {
  TTestWinForm* a = MakeForm();
  TTestWinForm* b = MakeForm();
  os::HWND wa = WinOf(a)->GetHandle();
  // Read once the first window has been made. The same atom after the second window shows that the
  // class was not registered again.
  const os::ATOM atom = FormWindowClassAtom();
  ASSERT_NE(atom, 0);
  os::HWND wb = WinOf(b)->GetHandle();
  EXPECT_EQ(FormWindowClassAtom(), atom);
  EXPECT_NE(wa, wb);
  os::WNDCLASS wc{};
  ASSERT_TRUE(os::GetClassInfo(nullptr, kFormClassName, &wc));
  EXPECT_EQ(wc.style, kFormClassStyle);
  EXPECT_EQ(wc.hCursor, os::LoadCursor(nullptr, os::IDC_ARROW));
  EXPECT_EQ(wc.hbrBackground, GetFormBackgroundBrush());
  EXPECT_NE(wc.hIcon, nullptr);
  // Set only while a window is being made, to lead its first messages to the right controller.
  // Left set, it could claim the next window.
  EXPECT_EQ(ControllerBeingCreated(), nullptr);
  EXPECT_EQ(WinOf(a)->ThunkWindow, wa);
  // All form windows share one procedure, so a message has to be led from the window to its
  // controller. The hook on the first form shows that this works.
  EXPECT_EQ(os::GetWindowLongPtr(wa, os::GWLP_WNDPROC), os::LONG_PTR(reinterpret_cast<intptr_t>(&StoreWndProc)));
  TMessageLog log;
  HookManager->AddHookAll(WinOf(a), log.Handler());
  os::SendMessage(wa, os::WM_USER + 7, 3, 0);
  HookManager->RemoveHookAll(WinOf(a), log.Handler());
  EXPECT_TRUE(log.Saw(os::WM_USER + 7));
  // The command runner's parent window is the form's.
  IFormControllerWindow* asked = a;
  EXPECT_EQ(asked->ControllerWindow(), wa);
  os::HWND parent = nullptr;
  // Takes the place of the real shell, so nothing is started. A result above 32 counts as success.
  auto previous = os::test::SetShellExecuteHandler([&](const os::test::ShellCall& Call) -> os::INT_PTR {
    parent = Call.wnd;
    return 42;
  });
  ExecuteCommandFrom(a, u"notes.txt", u"/tmp");
  os::test::SetShellExecuteHandler(previous);
  EXPECT_EQ(parent, wa);
  // A form without a window has a null handle. Looking up null must not find it.
  TTestWinForm* windowless = MakeForm();
  EXPECT_EQ(FindFormByHandle(wb), b);
  EXPECT_EQ(FindFormByHandle(nullptr), nullptr);
  EXPECT_FALSE(WinOf(windowless)->HandleAllocated());
}

TEST_F(WinFormsTest, AWindowRefusedAtCreationRaisesAndLeavesNoHandle) {
  TTestWinForm* f = MakeForm();
  TWinFormController* c = WinOf(f);
  // Answering 0 to WM_NCCREATE makes the system give up the window.
  struct TRefuse {
    void Before(os::HWND, TMessage& M, bool& Handled) {
      if (M.Msg == os::WM_NCCREATE) M.Result = 0, Handled = true;
    }
  } refuse;
  const THookHandler h = THookHandler::Of<&TRefuse::Before>(&refuse);
  // The hook goes on before there is a window, since the message to refuse comes during creation.
  HookManager->AddHookAll(c, h);
  EXPECT_THROW(c->GetHandle(), EOSError);
  HookManager->RemoveHookAll(c, h);
  EXPECT_FALSE(c->HandleAllocated());
  // No trace of the failed window may stay, and the same controller can make one as soon as
  // nothing refuses it.
  EXPECT_EQ(c->ThunkWindow, nullptr);
  EXPECT_NE(c->GetHandle(), nullptr);
}

TEST_F(WinFormsTest, BackgroundColourIsStoredAndItsBrushMadeOncePerColour) {
  TFColor c;
  // Nothing is stored at first, so the answer is false. Asking for the background colour works it
  // out and stores it, after which the answer is true.
  EXPECT_FALSE(GetDefaultFormColor(c));
  const TFColor bg = GetFormBackgroundColor();
  EXPECT_EQ(bg.R, 240);
  EXPECT_EQ(bg.G, 240);
  EXPECT_EQ(bg.B, 240);
  EXPECT_TRUE(GetDefaultFormColor(c));
  os::HBRUSH b1 = GetFormBackgroundBrush();
  EXPECT_EQ(GetFormBackgroundBrush(), b1);
  SetDefaultFormColor(TFColor{1, 2, 3});
  // A new colour needs a new brush, kept in turn until the next change. The two handles are not
  // compared, as a freed handle's value can be used again.
  os::HBRUSH b2 = GetFormBackgroundBrush();
  EXPECT_NE(b2, nullptr);
  EXPECT_EQ(GetFormBackgroundBrush(), b2);
}

TEST_F(WinFormsTest, CompositionWindowMovesOnlyWhenAsked) {
  TTestWinForm* f = MakeForm(&TImeController::Factory);
  auto* c = dynamic_cast<TImeController*>(f->Controller);
  ASSERT_NE(c, nullptr);
  c->GetHandle();
  TImeCompositionInfo info;
  info.Active = true;
  info.Caret = TPoint{10, 20};
  // The caret is new but the font is not, so only the position is asked for. Repeating the same
  // data asks for nothing.
  c->UpdateImeComposition(info);
  EXPECT_EQ(c->Requests, (std::vector<std::pair<bool, bool>>{{true, false}}));
  c->UpdateImeComposition(info);
  EXPECT_EQ(c->Requests.size(), 1u);
  info.Font.Face = u"Serif";
  info.Font.Size = 12;
  c->UpdateImeComposition(info);
  EXPECT_EQ(c->Requests.back(), (std::pair<bool, bool>{false, true}));
  // The end of a composition resets the remembered point to one that no caret has. The next
  // composition then counts as moved even at the same caret.
  info.Active = false;
  c->UpdateImeComposition(info);
  EXPECT_EQ(c->Requests.back(), (std::pair<bool, bool>{true, false}));
  EXPECT_EQ(c->ImePoint, (TPoint{-2147483647, -2147483647}));
}

// ---------------------------------------------------------------------------
// Cursors

// A ".cur" file of one 2 × 2 32-bit entry with hot spot (1, 0).
void WriteCursorFile(const std::string& Path) {
  std::vector<uint8_t> b;
  // Cursor files are little-endian, so the low byte goes first.
  auto u16 = [&](uint32_t v) { b.push_back(uint8_t(v)), b.push_back(uint8_t(v >> 8)); };
  auto u32 = [&](uint32_t v) { u16(v & 0xFFFF), u16(v >> 16); };
  // The file header: a reserved 0, type 2 for cursors, and one entry. The entry starts with width
  // and height.
  u16(0), u16(2), u16(1);
  b.push_back(2), b.push_back(2), b.push_back(0), b.push_back(0);
  u16(1), u16(0);                 // hot spot
  // The image takes 40 bytes of header, 16 of pixels and 8 of mask, and begins at 22, after the
  // file header and the one entry.
  u32(40 + 16 + 8), u32(6 + 16);  // size, offset
  // The height is given as 4 for a 2-row cursor, because it counts the pixel rows and the mask
  // rows together.
  u32(40), u32(2), u32(4), u16(1), u16(32), u32(0), u32(16), u32(0), u32(0), u32(0), u32(0);
  for (int i = 0; i < 4; ++i) u32(0xFF00FF00);
  // Two mask rows, each padded to four bytes.
  u32(0), u32(0);  // the AND mask
  std::ofstream(Path, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

TEST_F(WinFormsTest, CursorIdsAreAppliedOnce) {
  EXPECT_FALSE(ApplyCursor(crArrow));  // nothing was shown before
  // The answer tells whether a cursor was showing before the call: true here because of the arrow,
  // though this call hides it.
  EXPECT_TRUE(ApplyCursor(crNone));
  EXPECT_EQ(os::GetCursor(), nullptr);
  EXPECT_FALSE(Fake.CursorShown);
  // An id without an entry in the table falls back to the arrow.
  ApplyCursor(crCustomFirst + 5);
  EXPECT_EQ(os::GetCursor(), os::LoadCursor(nullptr, os::IDC_ARROW));
  const int sets = Fake.CountCalls("SetCursor");
  // Applying the same id twice reaches the back end once. 32513 is the system number of the
  // I-beam, whose cursor is also made only once.
  EXPECT_TRUE(ApplyCursor(crIBeam));
  EXPECT_TRUE(ApplyCursor(crIBeam));
  EXPECT_EQ(Fake.CountCalls("SetCursor"), sets + 1);
  EXPECT_EQ(Fake.CountCalls("CreateSystemCursor 32513"), 1);
  ASSERT_NE(Fake.Current, nullptr);
  EXPECT_EQ(Fake.Current->idc, 32513);
}

TEST_F(WinFormsTest, CursorsLoadedByNameAndMadeFromPictures) {
  // The random part keeps test runs at the same time from using one file.
  const std::string path = (std::filesystem::temp_directory_path() / ("vesperine-cursor-" + std::to_string(std::random_device{}()) + ".cur")).string();
  WriteCursorFile(path);
  const String name(path.begin(), path.end());
  const int32_t id = CursorFromName(name);
  EXPECT_EQ(id, crCustomFirst);
  // A name seen before gives its old id, and the table does not grow.
  EXPECT_EQ(CursorFromName(name), id);
  EXPECT_EQ(CustomCursorCount(), 1);
  EXPECT_FALSE(CustomCursor(0).Owned);
  // Failures answer 0 and take no entry, which is why the cursor made from a picture below gets
  // the very next id.
  EXPECT_EQ(CursorFromName(u"/no/such/file.cur"), 0);
  EXPECT_EQ(CursorFromName(u"@POINTER"), 0);
  EXPECT_EQ(CursorFromName(u""), 0);
  // A cut file is no cursor.
  std::filesystem::resize_file(path, 30);
  // The 30 bytes left hold the headers of the file and entry and only 8 bytes of the image header.
  // The file also gets a new name, since the old one would be answered from the table.
  const String cut = name + u".cut";
  std::filesystem::rename(path, path + ".cut");
  EXPECT_EQ(CursorFromName(cut), 0);
  std::filesystem::remove(path + ".cut");
  // The cursor works although its file is gone, as it was read when it was loaded.
  ApplyCursor(id);
  ASSERT_NE(Fake.Current, nullptr);
  EXPECT_EQ(Fake.Current->w, 2);
  EXPECT_EQ(Fake.Current->hotX, 1);

  Ref<TDibBitmap> dib = CreateDibBitmap(4, 4, 32);
  Ref<TImage> image = ImageFromBitmap(dib.Get(), false, u"");
  ASSERT_NE(image, nullptr);
  // Goes through the hook, the way code without knowledge of the cursor module gets there.
  const int32_t made = CursorFromBitmapHook(image->Store, TCursorHotSpot{1, 2});
  EXPECT_EQ(made, crCustomFirst + 1);
  EXPECT_TRUE(CustomCursor(1).Owned);
  ApplyCursor(made);
  ASSERT_NE(Fake.Current, nullptr);
  EXPECT_EQ(Fake.Current->w, 4);
  EXPECT_EQ(Fake.Current->hotX, 1);
  EXPECT_EQ(Fake.Current->hotY, 2);
  // The handles are read first, because FreeCursors empties the table.
  os::HCURSOR loaded = CustomCursor(0).Handle;
  os::HCURSOR owned = CustomCursor(1).Handle;
  FreeCursors();
  EXPECT_EQ(CustomCursorCount(), 0);
  // Only the made cursor was destroyed: the loaded one is still there.
  EXPECT_FALSE(os::DestroyCursor(owned));
  EXPECT_TRUE(os::DestroyCursor(loaded));
}

TEST_F(WinFormsTest, TheTableGrowsTo16ThenDoubles) {
  Ref<TDibBitmap> dib = CreateDibBitmap(2, 2, 32);
  Ref<TImage> image = ImageFromBitmap(dib.Get(), false, u"");
  // Forty entries cross the growth at 16 and at 32, and the ids stay consecutive throughout.
  for (int i = 0; i < 40; ++i) ASSERT_EQ(CursorFromBitmap(image->Store, TCursorHotSpot{}), crCustomFirst + i);
  EXPECT_EQ(CustomCursorCount(), 40);
  // The last entry is still found after the growth, and the id just past it gives the arrow.
  EXPECT_NE(CursorHandleOf(crCustomFirst + 39), nullptr);
  EXPECT_EQ(CursorHandleOf(crCustomFirst + 40), os::LoadCursor(nullptr, os::IDC_ARROW));
}

TEST_F(WinFormsTest, CursorsReachTheWindowUnderThePointer) {
  TTestWinForm* a = ShownForm();
  TTestWinForm* b = ShownForm();
  b->SetBounds(TRect{600, 100, 900, 300});
  a->SetCursor(crHand);
  b->SetCursor(crIBeam);
  // Inside the second form, which covers x 600 to 900, and outside the first.
  os::SetInputCursorPos(os::POINT{700, 200}, true);
  os::SetCursor(nullptr);
  RefreshCursor();
  EXPECT_EQ(os::GetCursor(), os::LoadCursor(nullptr, os::IDC_IBEAM));
  // A form's new cursor shows at once when the pointer is over it, and the
  // window under the pointer is asked again otherwise.
  b->SetCursor(crCross);
  EXPECT_EQ(os::GetCursor(), os::LoadCursor(nullptr, os::IDC_CROSS));
  os::SetCursor(nullptr);
  // The pointer isn't over this form, so its cursor is only stored. The form under the pointer
  // answers again and brings back the cross.
  a->SetCursor(crWait);
  EXPECT_EQ(a->Cursor, crWait);
  EXPECT_EQ(os::GetCursor(), os::LoadCursor(nullptr, os::IDC_CROSS));
  // Now inside the first form only, so the cursor stored before comes into use.
  os::SetInputCursorPos(os::POINT{200, 200}, true);
  os::SetCursor(nullptr);
  RefreshCursor();
  EXPECT_EQ(os::GetCursor(), os::LoadCursor(nullptr, os::IDC_WAIT));
}

// ---------------------------------------------------------------------------
// Under a display: skips without DISPLAY, fails when SDL cannot use it.

class WinFormsSdl : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) GTEST_SKIP() << "no DISPLAY for SDL video";
    ASSERT_TRUE(os::InstallSdlEventSource()) << "SDL video cannot use DISPLAY " << display;
    // TearDown runs even after a skip or a failed SetUp. This flag keeps it from undoing what was
    // never set up.
    Installed = true;
    Saved = SaveFormUnitState();
    RestoreFormUnitState(TFormUnitState{});
    ApplicationFactory();
    App = dynamic_cast<TWinApplication*>(Application);
  }
  void TearDown() override {
    if (!Installed) return;
    Forms.clear();
    apptest::FreeApplication();
    os::MSG m;
    while (os::PeekMessage(&m, nullptr, 0, 0, os::PM_REMOVE)) {
    }
    os::SetCursor(nullptr);
    FormCaptureWnd = nullptr;
    UnregisterFormWindowClass();
    RestoreFormUnitState(Saved);
    // Comes last, as the windows destroyed above still need SDL.
    os::RemoveSdlEventSource();
  }
  TTestWinForm* ShownForm() {
    Forms.push_back(TTestWinForm::Make());
    TTestWinForm* f = Forms.back().Get();
    f->SetBounds(TRect{50, 50, 450, 350});
    f->SetVisible(true);
    return f;
  }
  // Runs the loop until Done holds, or the long wait has passed (the X
  // server answers late on a loaded machine).
  template <class Cond>
  bool PumpUntil(Cond Done) {
    // The loop runs before each check, since the events that Done waits for are delivered by it.
    return testwait::Eventually([&] {
      App->ProcessMessages();
      return Done();
    });
  }
  bool Installed = false;
  TFormUnitState Saved;
  TWinApplication* App = nullptr;
  std::vector<Ref<TTestWinForm>> Forms;
};

TEST_F(WinFormsSdl, BoundsClicksKeysAndCursorsGoThroughSdl) {
  TTestWinForm* f = ShownForm();
  os::HWND w = WinOf(f)->Handle;
  SDL_Window* sdl = os::GetSdlWindow(w);
  ASSERT_NE(sdl, nullptr);
  f->SetBounds(TRect{100, 100, 500, 400});
  EXPECT_EQ(f->GetBounds(), (TRect{100, 100, 500, 400}));

  Ref<TWinFormSpy> spy = New<TWinFormSpy>();
  spy->Listen(f);
  SDL_Event e{};
  e.button.type = SDL_MOUSEBUTTONDOWN;
  // The window id is what leads the event to this form's window.
  e.button.windowID = SDL_GetWindowID(sdl);
  e.button.button = SDL_BUTTON_LEFT;
  e.button.state = SDL_PRESSED;
  // Two clicks make SDL's press a double click, which the form reports as a press and a double
  // click, as on the fake back end.
  e.button.clicks = 2;
  e.button.x = 20;
  e.button.y = 30;
  ASSERT_EQ(SDL_PushEvent(&e), 1);
  ASSERT_TRUE(PumpUntil([&] { return spy->Mouse.size() >= 2; }));
  EXPECT_EQ(spy->Mouse[0], (std::pair<int32_t, int32_t>{1, 1}));
  EXPECT_EQ(spy->Mouse[1], (std::pair<int32_t, int32_t>{1, 3}));
  e.button.type = SDL_MOUSEBUTTONUP;
  e.button.state = SDL_RELEASED;
  ASSERT_EQ(SDL_PushEvent(&e), 1);
  // Waits for the release to be handled, so that the press is over before the keys are tried.
  PumpUntil([&] { return spy->Mouse.size() >= 3; });

  f->Activate();
  // Keys go to the window with the focus, so the test waits for it before sending any.
  PumpUntil([&] { return os::GetFocus() == w; });
  SDL_Event k{};
  k.key.type = SDL_KEYDOWN;
  k.key.windowID = SDL_GetWindowID(sdl);
  k.key.state = SDL_PRESSED;
  k.key.keysym.scancode = SDL_SCANCODE_RIGHT;
  k.key.keysym.sym = SDLK_RIGHT;
  ASSERT_EQ(SDL_PushEvent(&k), 1);
  ASSERT_TRUE(PumpUntil([&] { return !spy->KindOf(kkKeyDown).empty(); }));
  // The SDL key has become the Windows virtual key 39, the right arrow.
  EXPECT_EQ(spy->KindOf(kkKeyDown)[0].Key, 39);
  k.key.type = SDL_KEYUP;
  k.key.state = SDL_RELEASED;
  SDL_PushEvent(&k);
  PumpUntil([&] { return !spy->KindOf(kkKeyUp).empty(); });

  // System cursors are made once per id: the I-beam is its own cursor.
  ApplyCursor(crHand);
  // Cursors are compared by pointer: going back to an earlier id has to give the same SDL cursor,
  // not a new one that looks alike.
  SDL_Cursor* hand = SDL_GetCursor();
  f->SetCursor(crIBeam);
  ApplyCursor(f->Cursor);
  SDL_Cursor* ibeam = SDL_GetCursor();
  EXPECT_NE(ibeam, nullptr);
  EXPECT_NE(ibeam, hand);
  ApplyCursor(crHand);
  EXPECT_EQ(SDL_GetCursor(), hand);
  ApplyCursor(crIBeam);
  EXPECT_EQ(SDL_GetCursor(), ibeam);
}

}  // namespace
