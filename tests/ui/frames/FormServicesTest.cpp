// Form services: placement rules on fake monitors, client size, the
// allocation hook, modal nesting, blocked input, popup menus without menu
// services, normal bounds across maximising, form components following
// their parent and the root tag.
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <vector>

#include "tests/ui/AssertionText.h"
#include "tests/ui/FakeWindowApp.h"
#include "tests/ui/NullFrameDevice.h"
#include "tests/ui/TestFormController.h"
#include "ui/frames/kvFormServices.h"
#include "ui/frames/kvFormsUtils.h"
#include "ui/platform/kvMenuServices.h"

namespace {

using TNullDevice = TNullFrameDevice;

class TPendingMenus : public TMenuServices {
  KV_CLASS(TPendingMenus)
  Ref<TMainMenuItem> AddMainMenuItem(int32_t, const String&) override { return nullptr; }
  // Returns at once without showing anything, so the test does not stop in a menu loop.
  void ShowPopupMenu(int32_t, int32_t, TMenuDesc*) override {}
};

// Services keeping their bounds; the root control gets the bounds less a
// frame of 16 × 39 when there is one.
class TTestServices : public TFormServices {
  KV_CLASS(TTestServices)
  explicit TTestServices(uint8_t AKind = 0) : TFormServices(AKind) {}
  TRect Bounds{0, 0, 100, 50};
  Ref<TMenuServices> Menus;
  // Body of the modal run, given the owner. It lets a test look at the state while the run is on,
  // or throw out of it; without one the run ends at once with 0.
  std::function<uint8_t(TFormServices*)> Modal;
  String GetCaption() override { return String(); }
  void SetCaption(const String&) override {}
  bool GetOption(uint8_t) override { return false; }
  void SetOption(uint8_t, bool) override {}
  void GetBounds(TRect& R) override { R = Bounds; }
  void SetBounds(const TRect& R) override {
    Bounds = R;
    // The reverse of what SetClientSize has to work out: bounds of 316 × 239 leave 300 × 200 for
    // the root.
    if (RootControl) RootControl->SetSize(R.Right - R.Left - 16, R.Bottom - R.Top - 39);
  }
  bool IsActive() override { return false; }
  TMenuServices* GetMenuServices() override { return Menus.Get(); }
  uint8_t RunModal(TFormServices* Owner) override { return Modal ? Modal(Owner) : 0; }
  void UpdateNow() override {}
  bool ShowPopup(TFormServices*) override { return false; }
  void Close(uint8_t) override {}
  void GetNormalBounds(TRect& R) override { R = Bounds; }
  bool IsKeyDown(uint16_t) override { return false; }
};

// Raises the flag it points to on any event. Flag has to be set before the first event arrives, as
// it is written without a check.
class TWatch : public TEventHandler {
  KV_CLASS(TWatch)
  bool* Flag = nullptr;
  void HandleEvent(TObject*, int32_t, void*) override { *Flag = true; }
};
Ref<TFormServices> AllocTest(uint8_t Kind, const TFColor*) { return New<TTestServices>(Kind); }
Ref<TFormServices> AllocNothing(uint8_t, const TFColor*) { return nullptr; }

class FormServicesTest : public ::testing::Test {
 protected:
  // The allocation hook is global and tests replace it, even with null, so the earlier value is
  // kept and put back in TearDown. The two monitors stand side by side, and each work area is 40
  // shorter than its monitor at the bottom.
  void SetUp() override {
    SavedAlloc = AllocFormFunc;
    App.Start({{{0, 0, 1920, 1080}, {0, 0, 1920, 1040}}, {{1920, 0, 3840, 1080}, {1920, 0, 3840, 1040}}});
  }
  void TearDown() override {
    AllocFormFunc = SavedAlloc;
    App.Stop();
  }
  TAllocFormFunc SavedAlloc = nullptr;
  TFakeWindowApp App;
};

}  // namespace

TEST_F(FormServicesTest, DefaultBoundsAndCentring) {
  Ref<TTestServices> S = New<TTestServices>();
  S->SetDefaultBounds();
  // The primary work area is 1920 × 1040. The margins are 15% at the sides (288) and 10% above and
  // below (104), leaving 1344 × 832.
  EXPECT_EQ((TRect{288, 104, 1632, 936}), S->Bounds);
  S->Bounds = TRect{0, 0, 50, 20};
  S->CenterInRect(TRect{0, 0, 101, 51});
  // The spare space is halved and rounded down: (101 - 50) / 2 gives 25 and (51 - 20) / 2 gives
  // 15.
  EXPECT_EQ((TRect{25, 15, 75, 35}), S->Bounds);
  S->CenterInRect(TRect{5, 5, 5, 100});  // empty: the primary work area
  // (1920 - 50) / 2 = 935 and (1040 - 20) / 2 = 510.
  EXPECT_EQ((TRect{935, 510, 985, 530}), S->Bounds);
  // Resizing keeps the top left corner, and moving keeps the size, so -7 + 60 gives 53 for the
  // right edge below.
  S->SetSize(60, 30);
  EXPECT_EQ((TRect{935, 510, 995, 540}), S->Bounds);
  S->SetPosition(-7, 3);
  EXPECT_EQ((TRect{-7, 3, 53, 33}), S->Bounds);
  TRect R{1, 1, 1, 1};
  // Without services the rectangle is cleared, not left at what the caller had in it.
  TFormServices::GetBoundsOf(nullptr, R);
  EXPECT_EQ(TRect{}, R);
}

TEST_F(FormServicesTest, FitToMonitors) {
  struct TCase {
    TRect From;
    bool Center;
    TRect To;
  };
  // The share on each monitor decides. 1800 to 2200 has 120 on the first and 280 on the second, so
  // it moves to 1920; 1700 to 2000 has 220 and 80, so its right edge goes back to 1920. Centring
  // on the second gives 1920 + (1920 - 400) / 2 = 2680. A width of 2000 gives (1920 - 2000) / 2 =
  // -40, while the top stays at 100. The last one covers both monitors equally and is centred on
  // the first: (1920 - 70000) / 2 = -34040.
  const TCase Cases[] = {
      // More of it on the second monitor: moved fully onto it.
      {{1800, 100, 2200, 400}, false, {1920, 100, 2320, 400}},
      // The larger share on the first: pushed back left.
      {{1700, 100, 2000, 400}, false, {1620, 100, 1920, 400}},
      // Wholly on one monitor: unchanged, also with Center.
      {{100, 100, 400, 400}, true, {100, 100, 400, 400}},
      // On none: centred on the primary work area.
      {{5000, 5000, 5100, 5100}, false, {910, 470, 1010, 570}},
      // Wider than the chosen work area: centred on it without Center.
      {{100, 100, 2100, 300}, false, {-40, 100, 1960, 300}},
      // Center: centred on the monitor with the larger share.
      {{1800, 100, 2200, 400}, true, {2680, 370, 3080, 670}},
      // An area beyond 32 bits.
      {{0, 0, 70000, 70000}, false, {-34040, -34480, 35960, 35520}},
  };
  for (const TCase& C : Cases) {
    Ref<TTestServices> S = New<TTestServices>();
    S->Bounds = C.From;
    S->FitToMonitors(C.Center);
    // The start corner and the flag in the message tell which case failed, since they share one
    // loop.
    EXPECT_EQ(C.To, S->Bounds) << C.From.Left << "," << C.From.Top << " center " << C.Center;
  }
}

TEST_F(FormServicesTest, ClientSizeGoesToTheRootControl) {
  // The bracket encloses the inner scope, so controls released in it keep their memory until every
  // local reference is gone.
  BeginFrameDispatch();
  {
    Ref<TNullDevice> Device = New<TNullDevice>();
    Ref<TFrameControl> Root = New<TFrameControl>();
    Root->Init(Device->CreateRootFrame());
    Ref<TTestServices> S = New<TTestServices>();
    S->SetRootControl(Root.Get());
    S->SetBounds(TRect{10, 10, 500, 500});
    S->SetClientSize(300, 200);
    EXPECT_EQ(300, Root->Width);
    EXPECT_EQ(200, Root->Height);
    // The frame is added to the wanted client size and the corner stays: 10 + 300 + 16 = 326 and
    // 10 + 200 + 39 = 249.
    EXPECT_EQ((TRect{10, 10, 326, 249}), S->Bounds);
    // The root tag leads back to the services, also from a child.
    Ref<TFrameControl> Child = New<TFrameControl>();
    Child->Init(Root->CreateChildFrame());
    // The child carries no tag of its own; the services are found by way of its root.
    EXPECT_EQ(S.Get(), ServicesOf(Child.Get()));
    // Detaching has to cut both directions, the way from the controls to the services and the
    // services' own RootTag.
    S->SetRootControl(nullptr);
    EXPECT_EQ(nullptr, ServicesOf(Child.Get()));
    EXPECT_EQ(nullptr, S->RootTag);
    // Services freed before their root leave no way back to them.
    S->SetRootControl(Root.Get());
    // Drops the last reference while the root lives on. A tag left behind would lead the child to
    // freed services.
    S = nullptr;
    EXPECT_EQ(nullptr, ServicesOf(Child.Get()));
    Child = nullptr;
    Root = nullptr;
  }
  EndFrameDispatch();
}

TEST_F(FormServicesTest, AllocationHookAndFreeOnClose) {
  // A missing hook and a hook that returns nothing are told apart by their messages.
  AllocFormFunc = nullptr;
  EXPECT_EQ(u"AllocFormFunc not Assigned", AssertionMessage([] { AllocFormServices(0, false); }));
  AllocFormFunc = &AllocNothing;
  EXPECT_EQ(u"FormServices not Allocated", AssertionMessage([] { AllocFormServices(0, false); }));
  AllocFormFunc = &AllocTest;
  // The counts below start from zero, so services leaked by an earlier test would show up here.
  ASSERT_EQ(0, LiveFormServicesCount());
  Ref<TFormServices> First = AllocFormServices(3, true);
  Ref<TFormServices> Second = AllocFormServices(0, false);
  EXPECT_EQ(3, First->Kind);
  EXPECT_EQ(1, First->FreeOnClose);
  EXPECT_EQ(0, Second->FreeOnClose);
  TRect B;
  First->GetBounds(B);
  // AllocTest makes services of 100 × 50, so these bounds show that the default placement was
  // applied after the allocation.
  EXPECT_EQ((TRect{288, 104, 1632, 936}), B);
  EXPECT_EQ(2, LiveFormServicesCount());
  First = nullptr;
  Second = nullptr;
  EXPECT_EQ(0, LiveFormServicesCount());
  // Passed false like Second, but here no other services are alive, and the first ones get
  // FreeOnClose regardless. Second got 0 because First still existed.
  EXPECT_EQ(1, AllocFormServices(0, false)->FreeOnClose);
}

TEST_F(FormServicesTest, ModalRunsNestAndBlockInput) {
  Ref<TTestServices> Main = New<TTestServices>();
  Ref<TTestServices> A = New<TTestServices>();
  Ref<TTestServices> B = New<TTestServices>();
  std::vector<int32_t> Counts;
  A->ModalOwner = B.Get();  // an earlier value to restore
  B->Modal = [&](TFormServices*) {
    // Main is recorded with 1 here as well: the nested run counts on its direct owner A, while
    // Main stays blocked by the outer run.
    Counts.push_back(Main->ModalCount);
    EXPECT_TRUE(Main->IsInputBlocked());
    EXPECT_TRUE(A->IsInputBlocked());
    EXPECT_EQ(A.Get(), B->ModalOwner);
    return uint8_t(2);
  };
  // The return type is spelled out because the body ends in a throw; with no return statement it
  // would be deduced as void and would not fit Modal.
  A->Modal = [&](TFormServices* Owner) -> uint8_t {
    EXPECT_EQ(Main.Get(), Owner);
    Counts.push_back(Main->ModalCount);
    EXPECT_EQ(2, B->ExecuteModal(A.Get()));
    // B's run is over, so its count on A has to be gone while A's own run is still going on.
    EXPECT_EQ(0, A->ModalCount);
    throw std::runtime_error("closed");
  };
  // The exception must pass through to the caller, with the counts and owners put back on the way.
  // A count left on Main would block its input for good.
  EXPECT_THROW(A->ExecuteModal(Main.Get()), std::runtime_error);
  EXPECT_EQ((std::vector<int32_t>{1, 1}), Counts);
  EXPECT_EQ(0, Main->ModalCount);
  EXPECT_EQ(0, A->ModalCount);
  // The value from before the run returns, not null; B had no owner before and has none again.
  EXPECT_EQ(B.Get(), A->ModalOwner);
  EXPECT_EQ(nullptr, B->ModalOwner);
  EXPECT_FALSE(Main->IsInputBlocked());
  // A pending popup blocks input too.
  Main->Menus = New<TPendingMenus>();
  Ref<TMenuDesc> M = TMenuDesc::Create(u"m");
  M->AddCommand(u"x", 1, true);
  // The last argument false leaves the menu with M, which keeps it alive while the popup is
  // pending.
  EXPECT_TRUE(TFormServices::PopupMenu(Main.Get(), M.Get(), 1, 2, false));
  EXPECT_TRUE(Main->IsInputBlocked());
  // The popup is not shown within the call. After two rounds of messages it must be over and the
  // input free again.
  Application->ProcessMessages();
  Application->ProcessMessages();
  EXPECT_FALSE(Main->IsInputBlocked());
  Main->Menus = nullptr;
}

TEST_F(FormServicesTest, APopupWithoutMenuServicesFreesAHandedOverMenu) {
  Ref<TTestServices> S = New<TTestServices>();
  bool Disposed = false;
  Ref<TWatch> W = New<TWatch>();
  W->Flag = &Disposed;
  Ref<TMenuDesc> M = TMenuDesc::Create(u"m");
  M->AddCommand(u"x", 1, true);
  M->Subscribe(mdDisposing, 0, W.Get());
  // Not handed over, so the menu survives the failed popup and the caller still owns it.
  EXPECT_FALSE(TFormServices::PopupMenu(S.Get(), M.Get(), 0, 0, false));
  EXPECT_FALSE(Disposed);
  // Detach gives up M's reference along with the call. The popup must free the menu even when it
  // cannot show it, or nobody would.
  EXPECT_FALSE(TFormServices::PopupMenu(nullptr, M.Detach(), 0, 0, true));
  EXPECT_TRUE(Disposed);
}

TEST_F(FormServicesTest, NormalBoundsComeBackAfterMaximising) {
  Ref<TKvForm> Form = TKvForm::Create(&TTestFormController::Factory);
  Form->SetBounds(TRect{100, 100, 400, 300});
  Ref<TFormPosHelper> H = TFormPosHelper::Create(Form.Get());
  // The state changes before the bounds do. The helper must therefore not take the maximised
  // bounds set next as the normal ones.
  Form->SetWindowState(wsMaximized);
  Form->SetBounds(TRect{0, 0, 1920, 1040});  // what the platform does
  EXPECT_EQ((TRect{100, 100, 400, 300}), H->NormalBounds);
  Form->SetWindowState(0);
  // Leaving the maximised state gives the form its remembered bounds without another SetBounds.
  EXPECT_EQ((TRect{100, 100, 400, 300}), Form->GetBounds());
  // In the normal state the helper follows every new rectangle.
  Form->SetBounds(TRect{50, 50, 80, 80});
  EXPECT_EQ((TRect{50, 50, 80, 80}), H->NormalBounds);
  EXPECT_EQ(u"", AssertionMessage([] { TFormPosHelper::Create(nullptr); }));
  Form = nullptr;
  // The helper outlives the form here, so its pointer has to be cleared when the form goes.
  EXPECT_EQ(nullptr, H->Form);
}

TEST_F(FormServicesTest, AComponentFollowsItsParentWhileAsked) {
  BeginFrameDispatch();
  {
    Ref<TNullDevice> Device = New<TNullDevice>();
    Ref<TFrameControl> Root = New<TFrameControl>();
    Root->Init(Device->CreateRootFrame());
    Root->SetSize(200, 100);
    Ref<TTestServices> S = New<TTestServices>();
    S->SetRootControl(Root.Get());
    Ref<TFormComponent> C = TFormComponent::Create(Root.Get(), false, true, true);
    // Found through the root tag, which is why SetRootControl has to come before the component is
    // created.
    EXPECT_EQ(S.Get(), C->Services);
    EXPECT_EQ(C.Get(), Root->FocusedChild);
    // Set before following starts, so the first placement already uses them: right 200 - 3 = 197,
    // bottom 100 - 4 = 96.
    C->Margins = TMargins{1, 2, 3, 4};
    C->SetFollowParent(true);
    TRect B;
    C->GetBounds(B);
    EXPECT_EQ((TRect{1, 2, 197, 96}), B);
    Root->SetSize(300, 50);
    C->GetBounds(B);
    // The resize alone moves the component: 300 - 3 = 297 and 50 - 4 = 46.
    EXPECT_EQ((TRect{1, 2, 297, 46}), B);
    C->SetFollowParent(false);
    Root->SetSize(400, 60);
    C->GetBounds(B);
    // Once following is off, the last bounds stay although the root has grown to 400 × 60.
    EXPECT_EQ((TRect{1, 2, 297, 46}), B);
    S->SetRootControl(nullptr);
    C = nullptr;
    Root = nullptr;
  }
  EndFrameDispatch();
}
