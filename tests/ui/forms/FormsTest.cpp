// The neutral form over a windowless controller: update batches and their
// notifications, setters, bounds adjustment, activation with a modal child,
// the modal loop, wheel claims, the input client handover and the live-form
// list.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/app/winApplication.h"
#include "foundation/runtime/kxExceptions.h"
#include "foundation/threads/kvEventUtils.h"
#include "tests/common/AppTestUtils.h"
#include "tests/ui/AssertionText.h"
#include "tests/ui/TestFormController.h"

namespace {

// Records the form events it hears; optional reactions per id.
class TFormSpy : public TEventHandler {
  KV_CLASS(TFormSpy)
  std::vector<int32_t> Ids;
  // Runs after the id is stored, so a script that reads Ids finds the current event last. When
  // left empty, the spy only records.
  std::function<void(int32_t, void*)> Script;
  void HandleEvent(TObject*, int32_t Tag, void* Data) override {
    Ids.push_back(Tag);
    if (Script) Script(Tag, Data);
  }
  // Subscribes to ids 0 through 23, the span the expected lists below rely on: 0 arrives at
  // disposal and 23 for the bounds adjustment. A form event with a higher id would need this limit
  // raised before any test could see it.
  void Listen(TKvForm* Form) {
    for (int32_t id = 0; id <= 23; ++id) Form->Events->AddHandler(id, this);
  }
};

// The form unit's state is global, so it is saved, replaced by a default-constructed one for the
// test, and put back afterwards. This lets a test register a controller factory or set the default
// colour without affecting the next one.
class FormsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Saved = SaveFormUnitState();
    RestoreFormUnitState(TFormUnitState{});
    ApplicationFactory();
  }
  void TearDown() override {
    RestoreFormUnitState(Saved);
    apptest::FreeApplication();
  }
  // Passes the factory explicitly, so tests do not depend on a registered one.
  Ref<TKvForm> MakeForm() { return TKvForm::Create(&TTestFormController::Factory); }
  TFormUnitState Saved;
};

TEST_F(FormsTest, CreationTakesTheControllersDefaults) {
  // Counts are compared with this starting value, so the test does not assume an empty form list.
  const int32_t before = FormCount();
  Ref<TKvForm> f = MakeForm();
  EXPECT_EQ(FormCount(), before + 1);
  // A new form goes to the head of the live list.
  EXPECT_EQ(FirstForm(), f.Get());
  // Left, top, right, bottom: a form of 100 by 50 at (10, 20). Later tests build on these
  // defaults.
  EXPECT_EQ(f->GetBounds(), (TRect{10, 20, 110, 70}));
  EXPECT_EQ(f->BorderStyle, 1);
  EXPECT_EQ(f->BorderIcons, 7);
  EXPECT_EQ(f->ControllerWindow(), nullptr);
  EXPECT_EQ(f->BackgroundColor.R, 255);
  EXPECT_EQ(f->BackgroundColor.A, 255);
}

TEST_F(FormsTest, ABatchIsAppliedWholeThenNotifiedInOrder) {
  Ref<TKvForm> f = MakeForm();
  Ref<TFormSpy> spy = New<TFormSpy>();
  spy->Listen(f.Get());
  TRect seen;
  spy->Script = [&](int32_t, void*) { seen = f->GetBounds(); };
  TFormUpdate u[2];
  u[0].Kind = fuSize;
  u[0].Width = 300;
  u[0].Height = 200;
  u[1].Kind = fuPosition;
  u[1].Left = 5;
  u[1].Top = 6;
  f->DoUpdate(u, 2);
  // The size and position entries combine whatever their order: 5 + 300 = 305 and 6 + 200 = 206.
  EXPECT_EQ(f->GetBounds(), (TRect{5, 6, 305, 206}));
  EXPECT_EQ(seen, (TRect{5, 6, 305, 206}));  // both applied before the first notification
  // Events follow the order of the batch entries: 8 for the size, then 7 for the position.
  EXPECT_EQ(spy->Ids, (std::vector<int32_t>{8, 7}));
  spy->Ids.clear();
  // The same batch now matches the current bounds, so neither entry raises an event.
  f->DoUpdate(u, 2);
  EXPECT_TRUE(spy->Ids.empty());
}

TEST_F(FormsTest, SettersRecordChangesAndCurrentValuesNotifyNothing) {
  Ref<TKvForm> f = MakeForm();
  Ref<TFormSpy> spy = New<TFormSpy>();
  spy->Listen(f.Get());
  struct Case {
    std::function<void()> Set;
    int32_t Event;
  };
  // Each value must differ from what the form holds at that point, or the first call would notify
  // nothing. Border style goes from 1 to 4 and border icons from 7 to 3, for instance.
  const Case cases[] = {
      {[&] { f->SetCaption(u"Title"); }, 3},  {[&] { f->SetCursor(crHand); }, 5},
      {[&] { f->SetVisible(true); }, 6},      {[&] { f->SetTaskbarFlag(true); }, 9},
      {[&] { f->SetStayOnTop(true); }, 10},   {[&] { f->SetWindowState(wsMaximized); }, 11},
      {[&] { f->SetBorderStyle(4); }, 12},    {[&] { f->SetBorderIcons(3); }, 13},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Event);
    spy->Ids.clear();
    c.Set();
    EXPECT_EQ(spy->Ids, (std::vector<int32_t>{c.Event}));
    spy->Ids.clear();
    // Setting the value the form already has must stay silent.
    c.Set();
    EXPECT_TRUE(spy->Ids.empty());
  }
  EXPECT_EQ(f->Caption, u"Title");
  EXPECT_EQ(f->Cursor, crHand);
  EXPECT_TRUE(f->Visible && f->InTaskbar && f->StayOnTop);
  EXPECT_EQ(f->WindowState, wsMaximized);
  EXPECT_EQ(f->BorderStyle, 4);
  EXPECT_EQ(f->BorderIcons, 3);
  EXPECT_EQ(TTestFormController::Of(f.Get())->Calls.size(), 16u);  // every change offered first
}

TEST_F(FormsTest, SetBoundsRunsAdjustBoundsBeforeTheBatch) {
  Ref<TKvForm> f = MakeForm();
  Ref<TFormSpy> spy = New<TFormSpy>();
  spy->Listen(f.Get());
  // The listener gets a pointer to the proposed rectangle and may rewrite it; the form then
  // applies what it finds there instead of the requested bounds.
  spy->Script = [&](int32_t id, void* data) {
    if (id == feAdjustBounds) {
      auto* adjust = static_cast<TAdjustBoundsData*>(data);
      EXPECT_EQ(adjust->Rect, (TRect{0, 0, 50, 40}));
      adjust->Rect = TRect{100, 100, 180, 160};
    }
  };
  f->SetBounds(TRect{0, 0, 50, 40});
  EXPECT_EQ(f->GetBounds(), (TRect{100, 100, 180, 160}));
  // The adjustment event comes first. The replaced rectangle is 80 by 60 at (100, 100), against
  // 100 by 50 at (10, 20) before, so both the size and position events follow.
  EXPECT_EQ(spy->Ids, (std::vector<int32_t>{23, 8, 7}));
}

TEST_F(FormsTest, ActivatingAFormWithAModalChildActivatesTheChild) {
  Ref<TKvForm> owner = MakeForm();
  Ref<TKvForm> child = MakeForm();
  Ref<TFormSpy> spy = New<TFormSpy>();
  spy->Listen(owner.Get());
  // Linking the child by hand gives the owner a modal child without running a modal loop.
  owner->Controller->ModalChild = child->Controller;
  TFormUpdate u;
  u.Kind = fuActivated;
  owner->DoUpdate(&u, 1);
  // The activation is redirected: the owner stays inactive and its listeners hear nothing, while
  // the child's controller is asked to activate and flash.
  EXPECT_FALSE(owner->Active);
  EXPECT_TRUE(spy->Ids.empty());
  EXPECT_EQ(TTestFormController::Of(child.Get())->Calls, (std::vector<std::string>{"Activate", "FlashTaskbar"}));
  // As long as the modal child is linked the close action is caNone, so Close below leaves no call
  // on the owner's controller.
  EXPECT_EQ(owner->Controller->GetCloseAction(), caNone);
  owner->Close();
  EXPECT_TRUE(TTestFormController::Of(owner.Get())->Calls.empty());
  // With the child unlinked, the very same update activates the owner and raises event 1.
  owner->Controller->ModalChild = nullptr;
  owner->DoUpdate(&u, 1);
  EXPECT_TRUE(owner->Active);
  EXPECT_TRUE(owner->IsActive());
  EXPECT_EQ(spy->Ids, (std::vector<int32_t>{1}));
  EXPECT_EQ(owner->Controller->GetCloseAction(), caHide);
}

TEST_F(FormsTest, InvalidUpdatesAndASecondFactoryAreAssertions) {
  Ref<TKvForm> f = MakeForm();
  for (uint8_t kind : {uint8_t(3), uint8_t(13), uint8_t(14)}) {
    SCOPED_TRACE(int(kind));
    TFormUpdate u;
    u.Kind = kind;
    EXPECT_THROW(f->DoUpdate(&u, 1), EAssertionFailed);
  }
  TFormUpdate u;
  // An empty batch is refused as well; callers must pass at least one update.
  EXPECT_THROW(f->DoUpdate(&u, 0), EAssertionFailed);
  // Succeeds because SetUp reset the unit state. The second registration throws even though it
  // passes the same function.
  RegisterFormControllerFactory(&TTestFormController::Factory);
  EXPECT_THROW(RegisterFormControllerFactory(&TTestFormController::Factory), EAssertionFailed);
  Ref<TKvForm> byRegistered = TKvForm::Create();
  EXPECT_NE(TTestFormController::Of(byRegistered.Get()), nullptr);
}

TEST_F(FormsTest, DefaultFormColour) {
  TFColor c{1, 2, 3};
  // With no default set the call returns false, yet still overwrites the 1, 2, 3 with white, so
  // the output is usable either way.
  EXPECT_FALSE(GetDefaultFormColor(c));
  EXPECT_EQ(c.R, 255);
  EXPECT_EQ(c.G, 255);
  EXPECT_EQ(c.B, 255);
  Ref<TKvForm> f = MakeForm();
  TFColorA bg = f->Controller->GetBackgroundColor();
  EXPECT_EQ(bg.R + bg.G + bg.B + bg.A, 4 * 255);
  // The initializer lists blue first: 10 is blue and 30 is red, as the checks below show.
  SetDefaultFormColor(TFColor{10, 20, 30});
  EXPECT_TRUE(GetDefaultFormColor(c));
  EXPECT_EQ(c.B, 10);
  // The form was created before the default changed, so the controller looks the colour up on each
  // call and does not keep the one from creation.
  bg = f->Controller->GetBackgroundColor();
  EXPECT_EQ(bg.B, 10);
  EXPECT_EQ(bg.R, 30);
  EXPECT_EQ(bg.A, 255);
}

TEST_F(FormsTest, ShowModalOnAVisibleFormOrOverABusyOwnerReturnsAtOnce) {
  Ref<TKvForm> owner = MakeForm();
  Ref<TKvForm> first = MakeForm();
  Ref<TKvForm> second = MakeForm();
  first->SetVisible(true);
  first->ShowModal(owner.Get());  // visible: nothing
  EXPECT_EQ(owner->Controller->ModalChild, nullptr);
  owner->Controller->ModalChild = first->Controller;
  // The owner already has a modal child, so the second form is neither shown nor linked, and the
  // first keeps its place.
  second->ShowModal(owner.Get());
  EXPECT_FALSE(second->Visible);
  EXPECT_EQ(owner->Controller->ModalChild, first->Controller);
  owner->Controller->ModalChild = nullptr;
}

// Targets for posted calls. The application calls them later through a pointer, so the object must
// outlive the loop that delivers the call.
struct THider {
  TKvForm* Form;
  void Hide(intptr_t, int32_t, TObject*) { Form->Hide(); }
  void Quit(intptr_t, int32_t, TObject*) { Application->Terminate(); }
};

TEST_F(FormsTest, TheModalLoopEndsWhenTheFormHides) {
  Ref<TKvForm> owner = MakeForm();
  Ref<TKvForm> dialog = MakeForm();
  THider hider{dialog.Get()};
  // Posted before ShowModal, because that call does not return until its loop ends. The loop
  // itself delivers the call, which hides the dialog from inside.
  Application->PostCall(TCallMethod::Of<&THider::Hide>(&hider), 0, 0, nullptr);
  dialog->ShowModal(owner.Get());
  EXPECT_FALSE(dialog->Visible);
  // On the way out the owner is unlinked from the dialog and then activated again, which is the
  // last call its controller records.
  EXPECT_EQ(owner->Controller->ModalChild, nullptr);
  EXPECT_EQ(TTestFormController::Of(owner.Get())->Calls.back(), "Activate");
  EXPECT_FALSE(dialog->ShownNoActivate);
}

TEST_F(FormsTest, TheModalLoopEndsWhenTheApplicationTerminates) {
  Ref<TKvForm> dialog = MakeForm();
  THider hider{dialog.Get()};
  Application->PostCall(TCallMethod::Of<&THider::Quit>(&hider), 0, 0, nullptr);
  dialog->ShowModal(nullptr);
  // Termination ends the loop without hiding the dialog, unlike the case above.
  EXPECT_TRUE(dialog->Visible);
  EXPECT_TRUE(Application->Terminated());
}

// Counts the modal loop's turns; its first rest hides the dialog, and a
// loop that never rests gives up after a few hundred turns.
class TRestCountingApp : public TWinApplication {
  KV_CLASS(TRestCountingApp)

 public:
  void Start() {
    Setup();
    Initialize();
  }
  TKvForm* Dialog = nullptr;
  int Turns = 0;
  int Rests = 0;
  void ProcessMessages() override {
    TWinApplication::ProcessMessages();
    // A fallback: a loop that never rests ends at turn 500, so the test fails on its counts
    // instead of hanging.
    if (++Turns == 500) Dialog->Hide();
  }
  // Does not call the base method, so the test never blocks waiting for a real message.
  void WaitMessages(uint32_t) override {
    ++Rests;
    Dialog->Hide();
  }
};

TEST_F(FormsTest, TheModalLoopRestsBetweenMessages) {
  // The fixture has already made an application; it has to go before the counting one takes its
  // place.
  apptest::FreeApplication();
  Ref<TRestCountingApp> app = New<TRestCountingApp>();
  app->Start();
  // Detach gives up the local reference without releasing the object, so the application is left
  // for TearDown to free.
  TRestCountingApp* counting = app.Detach();  // Application from now on
  Ref<TKvForm> dialog = MakeForm();
  counting->Dialog = dialog.Get();
  dialog->ShowModal(nullptr);
  EXPECT_FALSE(dialog->Visible);
  // With nothing posted, the loop processes messages once, rests once, and ends because the rest
  // hid the dialog.
  EXPECT_EQ(counting->Rests, 1);
  EXPECT_EQ(counting->Turns, 1);
}

TEST_F(FormsTest, ShowNoActivate) {
  Ref<TKvForm> f = MakeForm();
  f->ShowNoActivate(nullptr);
  EXPECT_TRUE(f->Visible);
  EXPECT_TRUE(f->ShownNoActivate);
  f->ShowNoActivate(nullptr);  // visible: nothing
  f->Hide();
  // Hiding also clears the no-activate mark, so it does not carry over to a later show.
  EXPECT_FALSE(f->ShownNoActivate);
}

class TClaimer : public TRefObject {
  KV_CLASS(TClaimer)
};

TEST_F(FormsTest, MouseWheelAnswersTheClaim) {
  Ref<TKvForm> f = MakeForm();
  EXPECT_TRUE(f->DoMouseWheel(0, 1, 2, 3));  // nobody listens
  Ref<TFormSpy> spy = New<TFormSpy>();
  spy->Listen(f.Get());
  Ref<TClaimer> control = New<TClaimer>(), other = New<TClaimer>();
  spy->Script = [&](int32_t id, void* data) {
    if (id == feWheel) {
      auto* w = static_cast<TMouseWheelData*>(data);
      EXPECT_EQ(w->Wheel.Delta, 3);
      EXPECT_EQ(w->X, 1);
      // The claim is written into the event data itself, which is how the form learns of it after
      // the handlers have run.
      ClaimWheel(w->Wheel, control.Get());
    }
  };
  EXPECT_TRUE(f->DoMouseWheel(0, 1, 2, 3));  // claimed for the control
  // A wheel someone else had already: the control's claim fails, the owner
  // keeps it.
  TWheelDelta taken = MakeWheelDelta(3, 0, other.Get());
  EXPECT_TRUE(f->MouseWheel(0, 1, 2, taken));
  EXPECT_EQ(taken.Claimer, other.Get());
  // The form keeps the data of its latest wheel event, so the claimer can still be read after the
  // call.
  EXPECT_EQ(f->WheelData->Wheel.Claimer, other.Get());
}

TEST_F(FormsTest, KeyAndMouseEvents) {
  Ref<TKvForm> f = MakeForm();
  Ref<TFormSpy> spy = New<TFormSpy>();
  spy->Listen(f.Get());
  spy->Script = [&](int32_t id, void* data) {
    if (id == feKey) {
      auto* k = static_cast<TKeybordData*>(data);
      EXPECT_EQ(k->Kind, kkKeyDown);
      // A handler consumes a key by zeroing it in the data. The form passes the zero back both as
      // the result and through the caller's variable.
      if (k->Key == 32) k->Key = 0;  // consumed
    } else if (id == feMouse) {
      auto* m = static_cast<TMouseData*>(data);
      EXPECT_EQ(m->Button, mbRight);
      EXPECT_EQ(m->Kind, maDown);
    }
  };
  uint16_t key = 32;
  EXPECT_EQ(f->KeyEvent(ssShift, key, kkKeyDown), 0);
  EXPECT_EQ(key, 0);
  key = 65;
  // An unconsumed key comes back unchanged.
  EXPECT_EQ(f->KeyEvent(0, key, kkKeyDown), 65);
  f->MouseEvent(ssRight, 3, 4, mbRight, maDown);
  EXPECT_EQ(spy->Ids, (std::vector<int32_t>{20, 20, 21}));
  // The left and top edges belong to the form and the right edge does not: x = 10 is inside, x =
  // 110 is outside.
  EXPECT_TRUE(f->ContainsScreenPoint(10, 20));
  EXPECT_FALSE(f->ContainsScreenPoint(110, 20));
  EXPECT_EQ(f->GetClientSize(), (TPoint{100, 50}));
}

class TNullClient : public TTextInputClient {
  KV_CLASS(TNullClient)
  void ReplaceText(const String&, int32_t, int32_t) override {}
  void GetText(String& T, int32_t, int32_t) override { T.clear(); }
  int32_t GetTextLength() override { return 0; }
};

struct TClientListener {
  std::vector<int32_t> Kinds;
  void Event(TObject*, int32_t Kind, void*) { Kinds.push_back(Kind); }
};

TEST_F(FormsTest, InputClientNotificationsPassDownAChainOfControllers) {
  Ref<TKvForm> a = MakeForm();
  Ref<TKvForm> b = MakeForm();
  Ref<TNullClient> client = New<TNullClient>();
  TClientListener original;
  client->Handler = TInputClientHandler::Of<&TClientListener::Event>(&original);
  // Each controller saves the handler it finds on the client and installs its own. After both
  // calls a notification runs from b to a to the original listener.
  a->Controller->SetInputClient(client.Get());
  b->Controller->SetInputClient(client.Get());
  NotifyInputClient(client.Get(), 0);
  NotifyInputClient(client.Get(), ickTextKey);
  // Kind 0 reaches both controllers as a form event. The text key kind leaves no controller call,
  // yet still travels down to the original listener.
  EXPECT_EQ(TTestFormController::Of(a.Get())->Calls, (std::vector<std::string>{"DoFormEvent 0"}));
  EXPECT_EQ(TTestFormController::Of(b.Get())->Calls, (std::vector<std::string>{"DoFormEvent 0"}));
  EXPECT_EQ(original.Kinds, (std::vector<int32_t>{0, ickTextKey}));
  // Handed back in reverse order, the client ends with its own handler.
  b->Controller->SetInputClient(nullptr);
  a->Controller->SetInputClient(nullptr);
  EXPECT_TRUE(client->Handler == TInputClientHandler::Of<&TClientListener::Event>(&original));
  EXPECT_FALSE(a->Controller->PreviousInputHandler);
}

TEST_F(FormsTest, AClientWhoseHandlerWasReplacedIsAnAssertion) {
  Ref<TKvForm> a = MakeForm();
  Ref<TNullClient> client = New<TNullClient>();
  a->Controller->SetInputClient(client.Get());
  TClientListener other;
  // Replaces the controller's handler behind its back. Handing the client back checks that the
  // controller's own handler is still installed, since restoring the saved one would silently drop
  // this one.
  client->Handler = TInputClientHandler::Of<&TClientListener::Event>(&other);
  EXPECT_EQ(AssertionMessage([&] { a->Controller->SetInputClient(nullptr); }), u"Invalid InputClient handler");
}

TEST_F(FormsTest, DisposingNotifiesZeroAndUnlinks) {
  const int32_t before = FormCount();
  Ref<TKvForm> older = MakeForm();
  Ref<TKvForm> f = MakeForm();
  f->Controller->GetHandle();
  // An arbitrary value that is only compared in the lookup; no window exists behind it.
  TTestFormController::Of(f.Get())->Handle = reinterpret_cast<os::HWND>(intptr_t(0x1234));
  EXPECT_EQ(FindFormByHandle(reinterpret_cast<os::HWND>(intptr_t(0x1234))), f.Get());
  Ref<TFormSpy> spy = New<TFormSpy>();
  spy->Listen(f.Get());
  // Drops the last reference. The spy is still subscribed at that moment, so it hears event 0.
  f = nullptr;
  EXPECT_EQ(spy->Ids, (std::vector<int32_t>{0}));
  EXPECT_EQ(FormCount(), before + 1);
  EXPECT_EQ(FirstForm(), older.Get());
  EXPECT_EQ(FindFormByHandle(reinterpret_cast<os::HWND>(intptr_t(0x1234))), nullptr);
  // The spy outlives the form and must not keep a link to it.
  EXPECT_EQ(spy->FirstSender, nullptr);
  older = nullptr;
  EXPECT_EQ(FormCount(), before);
}

}  // namespace
