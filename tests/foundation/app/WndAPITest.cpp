// The window-API wrapper, subclassing to object methods, the hook manager and
// window-procedure thunks.
#include <gtest/gtest.h>

#include <vector>

#include "foundation/app/winHooks.h"
#include "foundation/app/winWndAPI.h"
#include "foundation/app/winWndUtils.h"
#include "foundation/runtime/kxExceptions.h"

namespace {

// Letters tell who saw a message: c is the class procedure, f the foreign subclass and o the
// hooked object. The order of the entries is the order of delivery.
std::vector<std::pair<char, uint32_t>> gLog;  // (who, message)

os::LRESULT ClassProc(os::HWND wnd, os::UINT msg, os::WPARAM wp, os::LPARAM lp) {
  gLog.push_back({'c', msg});
  return os::DefWindowProc(wnd, msg, wp, lp);
}

// ForeignProc passes each message on through this, so it has to be filled before a message reaches
// the window under that procedure.
os::WNDPROC gForeignPrev = nullptr;
os::LRESULT ForeignProc(os::HWND wnd, os::UINT msg, os::WPARAM wp, os::LPARAM lp) {
  gLog.push_back({'f', msg});
  return os::CallWindowProc(gForeignPrev, wnd, msg, wp, lp);
}

struct Subclasser {
  int32_t Answer = 0;
  // The message is not passed on, so an entry with o and no matching c shows that the object alone
  // handled it.
  int32_t Method(TWndMessage& m) {
    gLog.push_back({'o', m.Msg});
    return Answer;
  }
  // Builds a new method value on each call. Unhooking with a second value works, so two values
  // match when they name the same object and function.
  TWndMethod M() { return TWndMethod::Of<&Subclasser::Method>(this); }
};

class WndAPITest : public ::testing::Test {
 protected:
  void SetUp() override {
    gLog.clear();
    os::WNDCLASS wc{};
    wc.lpfnWndProc = &ClassProc;
    wc.lpszClassName = u"WndAPITestClass";
    // Registration fails when the class is still there, so this also relies on TearDown having
    // removed it.
    ASSERT_NE(WndAPI->RegisterClass(wc), 0);
    TWndCreateParams p;
    p.ClassName = u"WndAPITestClass";
    p.WindowName = u"win";
    Wnd = WndAPI->CreateWindow(p, nullptr);
    ASSERT_NE(Wnd, nullptr);
    // Creation already sent messages to ClassProc. Clearing again lets each test compare the whole
    // log.
    gLog.clear();
  }
  void TearDown() override {
    // Some tests destroy the window themselves. The class can be unregistered only once its window
    // is gone.
    if (os::IsWindow(Wnd)) WndAPI->DestroyWindow(Wnd);
    WndAPI->UnregisterClass(u"WndAPITestClass", HInstance);
  }
  os::HWND Wnd = nullptr;
};

TEST_F(WndAPITest, TheObjectSeesDestroyLastAndTheOldProcedureTheRest) {
  Subclasser s;
  os::WNDPROC prev = HookWindow(Wnd, s.M());
  EXPECT_EQ(prev, &ClassProc);
  // The method returns 32 bits and the window procedure an LRESULT. Widened without the sign, -1
  // would arrive as 4294967295 where LRESULT has 64 bits.
  s.Answer = -1;
  // A 32-bit result is sign-extended.
  EXPECT_EQ(WndAPI->SendMessage(Wnd, os::WM_USER, 0, 0), os::LRESULT(-1));
  WndAPI->DestroyWindow(Wnd);
  // The record is taken out while WM_DESTROY is handled. WM_NCDESTROY, which Windows sends after
  // it, therefore goes straight to the class procedure, and no record is left behind.
  std::vector<std::pair<char, uint32_t>> expected{
      {'o', os::WM_USER}, {'o', os::WM_DESTROY}, {'c', os::WM_NCDESTROY}};
  EXPECT_EQ(gLog, expected);
  EXPECT_EQ(WndHooks(), nullptr);
  // Unhooking after the window went is harmless.
  UnhookWindow(Wnd, s.M(), prev);
}

TEST_F(WndAPITest, UnhookPutsTheOldProcedureBack) {
  Subclasser s;
  os::WNDPROC prev = HookWindow(Wnd, s.M());
  // The window still points at the hook procedure here, so the old one can be put back at once and
  // the record dropped.
  UnhookWindow(Wnd, s.M(), prev);
  EXPECT_EQ(WndAPI->GetWindowLongPtr(Wnd, os::GWLP_WNDPROC), os::LONG_PTR(reinterpret_cast<intptr_t>(&ClassProc)));
  EXPECT_EQ(WndHooks(), nullptr);
  // A wrong previous procedure is refused.
  prev = HookWindow(Wnd, s.M());
  EXPECT_THROW(UnhookWindow(Wnd, s.M(), &ForeignProc), EAssertionFailed);
  // The two refused calls change nothing: the hook is still there for the correct call on the next
  // line.
  EXPECT_THROW(UnhookWindow(Wnd, s.M(), nullptr), EAssertionFailed);
  UnhookWindow(Wnd, s.M(), prev);
  // 0x5555 is no window, and hooking asserts instead of keeping a record for it.
  EXPECT_THROW(HookWindow(reinterpret_cast<os::HWND>(intptr_t(0x5555)), s.M()), EAssertionFailed);
}

// The chain is ForeignProc, then HookedWndProc, then ClassProc. Putting ClassProc back at the top
// would cut the foreign subclass off, and dropping the record would leave HookedWndProc with
// nowhere to send messages. So the unhooked record stays and passes messages on.
TEST_F(WndAPITest, UnhookUnderAForeignSubclassKeepsTheWindowWorking) {
  Subclasser s;
  os::WNDPROC prev = HookWindow(Wnd, s.M());
  gForeignPrev = reinterpret_cast<os::WNDPROC>(
      WndAPI->SetWindowLongPtr(Wnd, os::GWLP_WNDPROC, os::LONG_PTR(reinterpret_cast<intptr_t>(&ForeignProc))));
  EXPECT_EQ(gForeignPrev, &HookedWndProc);
  UnhookWindow(Wnd, s.M(), prev);
  ASSERT_NE(WndHooks(), nullptr);  // stays while the foreign subclass is on top
  WndAPI->SendMessage(Wnd, os::WM_USER, 0, 0);
  // No entry with o: the object is out of the chain from the moment of unhooking, although its
  // record remains.
  std::vector<std::pair<char, uint32_t>> expected{{'f', os::WM_USER}, {'c', os::WM_USER}};
  EXPECT_EQ(gLog, expected);
  ASSERT_NE(WndHooks(), nullptr);
  // The foreign subclass leaves; the next message takes the record out.
  WndAPI->SetWindowLongPtr(Wnd, os::GWLP_WNDPROC, os::LONG_PTR(reinterpret_cast<intptr_t>(gForeignPrev)));
  gLog.clear();
  WndAPI->SendMessage(Wnd, os::WM_USER + 1, 0, 0);
  // The message that triggers the clean-up is still delivered, once, to the class procedure. Only
  // afterwards does the window point at ClassProc directly.
  EXPECT_EQ(gLog, (std::vector<std::pair<char, uint32_t>>{{'c', os::WM_USER + 1}}));
  EXPECT_EQ(WndHooks(), nullptr);
  EXPECT_EQ(WndAPI->GetWindowLongPtr(Wnd, os::GWLP_WNDPROC), os::LONG_PTR(reinterpret_cast<intptr_t>(&ClassProc)));
}

TEST_F(WndAPITest, AMessageForAWindowWithoutRecordAnswersZero) {
  // The hook procedure is called directly for a window that was never hooked. It does not fall
  // back to the class procedure, which the empty log shows.
  EXPECT_EQ(HookedWndProc(Wnd, os::WM_USER, 0, 0), 0);
  // An empty method value answers zero as well, so it needs no check before the call.
  EXPECT_EQ(CallWindowMethod(TWndMethod(), Wnd, os::WM_USER, 0, 0), 0);
  EXPECT_TRUE(gLog.empty());
}

TEST_F(WndAPITest, ShowWindowStateMapsItsTable) {
  // In an immediate call the result tells whether the window was visible before, not whether the
  // call worked.
  EXPECT_FALSE(WndAPI->ShowWindowState(Wnd, 4, true));  // was hidden
  EXPECT_TRUE(os::IsWindowVisible(Wnd));
  // State 2 minimises and state 3 ends that; state 0 hides the window, which sets up the deferred
  // call below.
  WndAPI->ShowWindowState(Wnd, 2, true);
  EXPECT_TRUE(os::IsIconic(Wnd));
  WndAPI->ShowWindowState(Wnd, 3, true);
  EXPECT_FALSE(os::IsIconic(Wnd));
  WndAPI->ShowWindowState(Wnd, 0, true);
  EXPECT_FALSE(os::IsWindowVisible(Wnd));
  // Not immediate: a hidden window only records the state.
  EXPECT_TRUE(WndAPI->ShowWindowState(Wnd, 1, false));
  EXPECT_TRUE(os::IsZoomed(Wnd));
  // The maximised state is recorded without showing the window.
  EXPECT_FALSE(os::IsWindowVisible(Wnd));
  EXPECT_FALSE(WndAPI->ShowWindowState(Wnd, 6, true));
}

TEST_F(WndAPITest, TextBuffersAndBounds) {
  String s;
  WndAPI->GetWindowText(s, Wnd);
  EXPECT_EQ(s, u"win");
  EXPECT_TRUE(WndAPI->SetWindowText(Wnd, u""));
  WndAPI->GetWindowText(s, Wnd);
  EXPECT_EQ(s, u"");
  // Empty text gives a null buffer, so null here means empty and not failure.
  EXPECT_EQ(WndAPI->StringToWideBuffer(u""), nullptr);
  WideChar* buffer = WndAPI->StringToWideBuffer(u"abc");
  // A length of -1 reads up to the terminator; a length of 2 takes the first two characters.
  WndAPI->WideBufferToString(s, buffer, -1);
  EXPECT_EQ(s, u"abc");
  WndAPI->WideBufferToString(s, buffer, 2);
  EXPECT_EQ(s, u"ab");
  // The buffer belongs to the caller until it is handed back here.
  WndAPI->FreeWideBuffer(buffer);
  // A child's bounds are in its parent's client coordinates.
  os::SetWindowPos(Wnd, nullptr, 100, 50, 200, 200, os::SWP_NOZORDER);
  // The child lies at 10, 20 with size 30 x 40, which gives the edges 10, 20, 40 and 60. The
  // parent's position of 100, 50 is not added. The child needs no clean-up, since it goes with its
  // parent.
  TWndCreateParams p;
  p.ClassName = u"WndAPITestClass";
  p.Style = os::WS_CHILD;
  p.X = 10;
  p.Y = 20;
  p.Width = 30;
  p.Height = 40;
  p.Parent = Wnd;
  os::HWND child = WndAPI->CreateWindow(p, nullptr);
  os::RECT r;
  WndAPI->GetWindowBounds(r, child);
  EXPECT_EQ(r.left, 10);
  EXPECT_EQ(r.top, 20);
  EXPECT_EQ(r.right, 40);
  EXPECT_EQ(r.bottom, 60);
  WndAPI->GetWindowBounds(r, Wnd);
  EXPECT_EQ(r.left, 100);
  EXPECT_EQ(r.top, 50);
}

TEST(WndAPI, CompositionIsOn) {
  // Starts as false, so the true below must have been written by the call.
  os::BOOL enabled = os::FALSE;
  EXPECT_EQ(DwmIsCompositionEnabled(enabled), os::S_OK);
  EXPECT_TRUE(enabled);
  uint32_t dark = 1;
  // A null window is refused even though the attribute data has a proper size.
  EXPECT_EQ(DwmSetWindowAttribute(nullptr, 20, &dark, sizeof(dark)), os::E_INVALIDARG);
}

// ---------------------------------------------------------------------------
// Hook manager

struct HookLog {
  // Holds 1 or 2 for the hooks that run before a message and the message number for the one that
  // runs after it, so one list shows the whole order.
  std::vector<int> Calls;
  bool SetHandled = false;
  void H1(os::HWND, TMessage&, bool& handled) {
    Calls.push_back(1);
    // A handler can set the flag but does not clear it, so a value set by an earlier one stays.
    if (SetHandled) handled = true;
  }
  void H2(os::HWND, TMessage&, bool& handled) {
    Calls.push_back(2);
    if (SetHandled) handled = true;
  }
  void After(os::HWND, TMessage& m) { Calls.push_back(int(m.Msg)); }
  THookHandler M1() { return THookHandler::Of<&HookLog::H1>(this); }
  THookHandler M2() { return THookHandler::Of<&HookLog::H2>(this); }
};

// Plain and named ids share one counter. Asking again for a known name returns its id and uses up
// no number, which is why Other gets 5124 and not 5125.
TEST(HookManager, PrivateIdsCountFrom5120) {
  auto manager = New<TPrivateHookManager>();
  EXPECT_EQ(manager->AllocMessageId(), 5120);
  EXPECT_EQ(manager->AllocMessageId(), 5121);
  EXPECT_EQ(manager->AllocMessageId(), 5122);
  int32_t named = manager->RegisterMessage(u"Named");
  EXPECT_EQ(named, 5123);
  EXPECT_EQ(manager->RegisterMessage(u"Named"), named);
  EXPECT_EQ(manager->RegisterMessage(u"Other"), 5124);
}

TEST(HookManager, BucketSharingHooksOnlyRunForTheirMessage) {
  auto manager = New<TPrivateHookManager>();
  HookLog log;
  TObject owner;
  // The two ids share their low byte and differ by 0x100. Running all hooks found in a shared
  // bucket would log both 1 and 2.
  const uint32_t a[] = {0x0401};
  const uint32_t b[] = {0x0501};
  manager->AddHooks(&owner, a, log.M1());
  manager->AddHooks(&owner, b, log.M2());
  TMessage m{0x0401, 0, 0, 0};
  bool handled = false;
  manager->DispatchBefore(&owner, nullptr, m, handled);
  EXPECT_EQ(log.Calls, std::vector<int>{1});
  // The handlers hold pointers to log and owner, which are destroyed before the manager, so the
  // hooks are taken out first.
  manager->RemoveHooks(&owner, a, log.M1());
  manager->RemoveHooks(&owner, b, log.M2());
}

TEST(HookManager, EveryHookRunsNewestFirstEvenWhenHandled) {
  auto manager = New<TPrivateHookManager>();
  HookLog log;
  log.SetHandled = true;
  TObject ownerA, ownerB;
  const uint32_t ids[] = {0x0420};
  manager->AddHooks(&ownerA, ids, log.M1());
  manager->AddHooks(&ownerA, ids, log.M2());
  // Added last, but that is not why it runs first: hooks for all messages come before those for
  // one message. Then 2 runs before 1, as the newer of the two.
  manager->AddHookAll(&ownerA, log.M1());
  TMessage m{0x0420, 0, 0, 0};
  bool handled = false;
  manager->DispatchBefore(&ownerA, nullptr, m, handled);
  EXPECT_TRUE(handled);
  EXPECT_EQ(log.Calls, (std::vector<int>{1, 2, 1}));  // all-message hooks first
  // Owner B never sees owner A's hooks.
  log.Calls.clear();
  // The flag is still set from the first dispatch and has to be cleared, or the check below would
  // say nothing about owner B.
  handled = false;
  manager->DispatchBefore(&ownerB, nullptr, m, handled);
  EXPECT_TRUE(log.Calls.empty());
  EXPECT_FALSE(handled);
  // After-hooks, newest first.
  manager->AddAfterHook(&ownerA, TAfterHookHandler::Of<&HookLog::After>(&log));
  manager->DispatchAfter(&ownerA, nullptr, m);
  EXPECT_EQ(log.Calls, std::vector<int>{0x0420});
  manager->RemoveAfterHook(&ownerA, TAfterHookHandler::Of<&HookLog::After>(&log));
  manager->RemoveHookAll(&ownerA, log.M1());
  manager->RemoveHooks(&ownerA, ids, log.M1());
  manager->RemoveHooks(&ownerA, ids, log.M2());
}

TEST(HookManager, RemovingAnUnregisteredHookIsAnAssertion) {
  auto manager = New<TPrivateHookManager>();
  HookLog log;
  TObject owner;
  const uint32_t ids[] = {0x0430};
  try {
    manager->RemoveHooks(&owner, ids, log.M1());
    FAIL() << "no assertion";
  } catch (const EAssertionFailed& e) {
    // The text is compared too, so a different assertion raised on the way would not pass.
    EXPECT_EQ(e.Message(), u"UnHook error");
  }
  EXPECT_THROW(manager->RemoveHookAll(&owner, log.M1()), EAssertionFailed);
  // A handler that removes its own hook lets the walk go on.
  struct SelfRemover {
    TPrivateHookManager* Manager;
    TObject* Owner;
    int Calls = 0;
    void H(os::HWND, TMessage& m, bool&) {
      ++Calls;
      const uint32_t id[] = {m.Msg};
      // Takes out the entry that is running at this moment, while DispatchBefore is still walking
      // the list.
      Manager->RemoveHooks(Owner, id, THookHandler::Of<&SelfRemover::H>(this));
    }
  } self{manager.Get(), &owner};
  manager->AddHooks(&owner, ids, log.M1());
  // Added after the logging hook, so it runs first. The logging hook then still gets its call,
  // which shows that the removal did not end the walk.
  manager->AddHooks(&owner, ids, THookHandler::Of<&SelfRemover::H>(&self));
  TMessage m{0x0430, 0, 0, 0};
  bool handled = false;
  manager->DispatchBefore(&owner, nullptr, m, handled);
  EXPECT_EQ(self.Calls, 1);
  EXPECT_EQ(log.Calls, std::vector<int>{1});
  // Just this hook is left; removing the other one again would assert.
  manager->RemoveHooks(&owner, ids, log.M1());
}

TEST(WndUtils, ThunksReachTheirMethod) {
  // No method is stored for 0x42, so the shared procedure answers zero.
  EXPECT_EQ(StoreWndProc(reinterpret_cast<os::HWND>(intptr_t(0x42)), os::WM_USER, 0, 0), 0);
  struct Target {
    os::LRESULT Method(TWndMessage& m) { return os::LRESULT(m.WParam) * 2; }
  } t;
  os::HWND fake = reinterpret_cast<os::HWND>(intptr_t(0x43));
  // All thunks use one procedure that looks its method up by window handle. A made-up handle is
  // enough here, since no window is needed for the lookup.
  EXPECT_EQ(MakeWndProcThunk(fake, TStoreMethod::Of<&Target::Method>(&t)), &StoreWndProc);
  // The method doubles WParam: 21 gives 42. The second removal reports false, and after it the
  // handle answers zero again.
  EXPECT_EQ(StoreWndProc(fake, os::WM_USER, 21, 0), 42);
  EXPECT_TRUE(RemoveWndProcThunk(fake));
  EXPECT_FALSE(RemoveWndProcThunk(fake));
  EXPECT_EQ(StoreWndProc(fake, os::WM_USER, 21, 0), 0);
}

}  // namespace
