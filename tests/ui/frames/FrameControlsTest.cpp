// The control tree: parent search and ordered insertion, size and enabled
// state, focus, key routing and keyboard navigation, and disposal.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/ui/AssertionText.h"
#include "tests/ui/NullFrameDevice.h"
#include "ui/frames/kvFrameControls.h"
#include "ui/styles/kvControlStyles.h"
#include "ui/styles/kvFrameControlStyles.h"

namespace {

using TNullDevice = TNullFrameDevice;

// Shared by event handlers and key slots, so the order between controls can be compared in one
// list. SetUp clears it, and tests clear it again to drop what their preparation logged.
std::vector<std::string> gEvents;

// Logs the ids it hears as "<name>:<id>".
class TLogger : public TEventHandler {
  KV_CLASS(TLogger)
  void HandleEvent(TObject* Sender, int32_t Tag, void*) override {
    // The cast needs a control as sender, so this logger may be subscribed to controls only. A
    // text is cut to its first character: a control named "hidden" would log as "h", and one
    // without text logs the bare id.
    gEvents.push_back(static_cast<TFrameControl*>(Sender)->GetText().empty()
                          ? std::to_string(Tag)
                          : std::string(1, char(static_cast<TFrameControl*>(Sender)->GetText()[0])) + ":" +
                                std::to_string(Tag));
  }
};

// A root answering styles of a given scale.
class TRootControl : public TFrameControl {
  KV_CLASS(TRootControl)
  Ref<TControlStyles> Styles = New<TControlStyles>();
  // Controls below the root scale by these styles, so a test can change the factors in one place.
  TControlStyles* GetControlStyles() override { return Styles.Get(); }
};

// A control marking keys handled on request and logging key slots.
class TKeyControl : public TFrameControl {
  KV_CLASS(TKeyControl)
  bool Consume = false;
  void DoKeyEvent(TKeyboardData* K) override {
    gEvents.push_back(GetTextUtf8() + ":key");
    // Marked before the inherited call, so the routing sees the key as handled when this slot
    // returns.
    if (Consume) K->Handled = 1;
    TFrameControl::DoKeyEvent(K);
  }
  void DoShortCut(TKeyboardData* K) override {
    gEvents.push_back(GetTextUtf8() + ":short");
    TFrameControl::DoShortCut(K);
  }
  std::string GetTextUtf8() const { return std::string(Text.View()); }
};

class FrameControlsTest : public ::testing::Test {
 protected:
  // The dispatch bracket opened here stays open for the whole test and closes in TearDown.
  // Controls freed in between therefore keep their memory, which some tests rely on when they look
  // at a disposed control.
  void SetUp() override {
    gEvents.clear();
    BeginFrameDispatch();
    Device = New<TNullDevice>();
    Root = New<TRootControl>();
    Root->Init(Device->CreateRootFrame());
    Logger = New<TLogger>();
  }
  void TearDown() override {
    // Releasing the root takes the tree down while the device still exists; the memory follows at
    // the end of the bracket.
    Root = nullptr;
    Logger = nullptr;
    EndFrameDispatch();
    Device = nullptr;
  }
  template <class T = TFrameControl>
  T* Add(TFrameControl* Parent, const char* Name) {
    // The control is attached by Init before its reference is given up. The plain pointer returned
    // is valid as long as the control stays in the tree.
    Ref<T> c = New<T>();
    c->Init(Parent->CreateChildFrame());
    c->SetText(String(Name, Name + std::char_traits<char>::length(Name)));
    c->SetSize(10, 10);
    return c.Detach();  // the tree keeps the reference
  }
  TKeyboardData* KeyRec(uint16_t Key, uint8_t Shift, uint8_t Kind) {
    // The fixture holds the record, so the returned pointer lasts until the next call replaces it.
    Key_ = New<TKeyboardData>();
    Key_->Key = Key;
    Key_->Shift = Shift;
    Key_->Kind = Kind;
    return Key_.Get();
  }
  Ref<TNullDevice> Device;
  Ref<TRootControl> Root;
  Ref<TLogger> Logger;
  Ref<TKeyboardData> Key_;
};

TEST_F(FrameControlsTest, ParentSearchAndOrderedInsertion) {
  EXPECT_EQ(Root->Parent, nullptr);
  TFrameControl* a = Add(Root.Get(), "a");
  TFrameControl* c = Add(Root.Get(), "c");
  // A frame between a's and c's frames gives a control between them.
  Ref<TFrameControl> b = TFrameControl::Create(Root->Frame->InsertAfter(a->Frame));
  EXPECT_EQ(b->Parent, Root.Get());
  EXPECT_EQ(Root->Children[1], b.Get());
  // c was 1 before b came between; the insertion has to move it up.
  EXPECT_EQ(c->Index, 2);
  EXPECT_EQ(a->NextSibling(), b.Get());
  // A frame below a plain frame still finds the control above.
  TDrawFrame* plain = Root->Frame->InsertAfter(nullptr);
  Ref<TFrameControl> d = TFrameControl::Create(plain->InsertChildAt(0));
  EXPECT_EQ(d->Parent, Root.Get());
  // From here on the tree holds these references, as it does for controls made by Add.
  b.Detach();
  d.Detach();
  // A frame whose parent frame belongs to no control at all.
  TDrawFrame* lone = Device->CreateRootFrame();
  // The search climbs past frames without a control, and here it runs out of parents. That is an
  // assertion, not a control with a null parent.
  EXPECT_EQ(AssertionMessage([&] { TFrameControl::Create(lone->InsertChildAt(0)); }), u"No root control");
  ::Free(lone);
}

TEST_F(FrameControlsTest, SizeHitTestAndScale) {
  TFrameControl* a = Add(Root.Get(), "a");
  // Subscribed after Add has set the size to 10 × 10, so that first change is not in the log.
  a->GetEvents()->AddHandlers(std::vector<int32_t>{7, 8}, Logger.Get());
  a->SetSize(-5, 10);
  // Negative sizes become 0. The change from 10 to 0 is reported once under each id.
  EXPECT_EQ(a->Width, 0);
  EXPECT_EQ(gEvents, (std::vector<std::string>{"a:7", "a:8"}));
  // The same as the size after clamping, so no further events may come.
  a->SetSize(0, 10);
  EXPECT_EQ(gEvents.size(), 2u);
  // With the largest 32-bit width, -1 must still lie outside and 0 inside.
  a->SetSize(2147483647, 10);
  EXPECT_FALSE(a->HitTest(-1, 0));
  EXPECT_TRUE(a->HitTest(0, 0));
  Root->Styles->ScaleX = 1.5;
  Root->Styles->ScaleY = 1.0;
  EXPECT_EQ(a->ScaleX(13), 20);  // 19.5 ties to even
  EXPECT_EQ(a->ScaleX(11), 16);  // 16.5 ties to even
  EXPECT_EQ(a->ScaleY(13), 13);
}

TEST_F(FrameControlsTest, EnabledStatePropagatesToInheritingChildren) {
  TFrameControl* p = Add(Root.Get(), "p");
  TFrameControl* c = Add(p, "c");
  TFrameControl* g = Add(c, "g");
  TFrameControl* own = Add(p, "o");
  TFrameControl* below = Add(own, "b");
  // A state of its own makes this control stop inheriting, which shields everything below it from
  // p.
  own->SetEnabledState(1);
  for (TFrameControl* x : {p, c, g, own, below}) x->GetEvents()->AddHandler(6, Logger.Get());
  p->SetEnabled(false);
  EXPECT_FALSE(c->IsEnabled());
  EXPECT_FALSE(g->IsEnabled());
  EXPECT_TRUE(below->IsEnabled());
  // Disabling p has logged events too; they are dropped to look at the enabling alone.
  gEvents.clear();
  p->SetEnabled(true);
  // The parent comes first, then the way down. "o" and "b" are missing because their state did not
  // change.
  EXPECT_EQ(gEvents, (std::vector<std::string>{"p:6", "c:6", "g:6"}));
}

TEST_F(FrameControlsTest, TabAndArrowNavigation) {
  TFrameControl* a = Add(Root.Get(), "a");
  TFrameControl* hidden = Add(Root.Get(), "h");
  TFrameControl* b = Add(Root.Get(), "b");
  TFrameControl* off = Add(Root.Get(), "x");
  TFrameControl* c = Add(Root.Get(), "c");
  for (TFrameControl* x : {a, hidden, b, off, c}) x->SetTabStop(true);
  hidden->SetFrameVisible(false);
  off->SetEnabled(false);
  Root->SetFocus();
  // Starting at the last control makes the first Tab in the table wrap round.
  c->SetFocus();
  struct TCase {
    uint16_t Key;
    uint8_t Shift, Kind;
    TFrameControl* Expected;
  };
  // The rows build on each other: each one starts from the focus the row before left behind, so
  // they cannot be reordered. In the last one the arrow goes from b to c, past the disabled
  // control.
  const TCase cases[] = {
      {9, 0, 2, a},   // wraps to the first
      {9, 0, 2, b},   // skips the hidden one
      {9, 0, 2, c},   // skips the disabled one
      {9, 8, 2, c},   // Ctrl+Tab does nothing
      {9, 4, 2, c},   // Alt+Tab does nothing
      {9, 2, 2, b},   // Shift+Tab
      {9, 2, 2, a},
      {9, 2, 2, c},   // wraps to the last
      {37, 8, 1, b},  // arrows whatever the modifiers
      {40, 0, 1, c},
  };
  for (const TCase& t : cases) {
    TKeyboardData* k = KeyRec(t.Key, t.Shift, t.Kind);
    Root->HandleKey(k);
    EXPECT_EQ(Root->FocusedChild, t.Expected) << t.Key << "/" << int(t.Shift);
    EXPECT_TRUE(c->Active || a->Active || b->Active);
  }
  // The record is handled even when nothing was found.
  for (TFrameControl* x : {a, b, c}) x->SetTabStop(false);
  TKeyboardData* k = KeyRec(9, 0, 2);
  Root->HandleKey(k);
  EXPECT_EQ(k->Handled, 1);
}

TEST_F(FrameControlsTest, ArrowsOnlyAmongArrowNavigableControls) {
  struct TTabOnly : TFrameControl {
    // 1 leaves Tab navigation and takes out the arrows, so the arrow key below has to jump from a
    // over t to b.
    uint8_t GetNavigationKinds() override { return 1; }
  };
  TFrameControl* a = Add(Root.Get(), "a");
  TFrameControl* t = Add<TTabOnly>(Root.Get(), "t");
  TFrameControl* b = Add(Root.Get(), "b");
  for (TFrameControl* x : {a, t, b}) x->SetTabStop(true);
  Root->SetFocus();
  a->SetFocus();
  Root->HandleKey(KeyRec(39, 0, 1));
  EXPECT_EQ(Root->FocusedChild, b);
}

TEST_F(FrameControlsTest, KeysRouteFromTheDeepestFocusedControl) {
  TKeyControl* p = Add<TKeyControl>(Root.Get(), "p");
  TKeyControl* c = Add<TKeyControl>(p, "c");
  c->SetFocus();
  Root->HandleKey(KeyRec(65, 0, 1));
  // The focused control gets the key first. Left unhandled, it is offered as a shortcut from there
  // upwards; the parent's key slot is not called.
  EXPECT_EQ(gEvents, (std::vector<std::string>{"c:key", "c:short", "p:short"}));
  gEvents.clear();
  c->Consume = true;
  Root->HandleKey(KeyRec(65, 0, 1));
  // Once handled, the key goes no further, not even to the shortcut slot of the same control.
  EXPECT_EQ(gEvents, (std::vector<std::string>{"c:key"}));
}

TEST_F(FrameControlsTest, DisposingTheFocusedChildClearsFocus) {
  TFrameControl* p = Add(Root.Get(), "p");
  TFrameControl* c = Add(p, "c");
  c->SetFocus();
  ASSERT_EQ(p->FocusedChild, c);
  p->GetEvents()->AddHandlers(std::vector<int32_t>{18, 19}, Logger.Get());
  c->GetEvents()->AddHandler(4, Logger.Get());
  ::Free(c);
  // The parent hears 19 before the child's own 4, and 18 after it.
  EXPECT_EQ(gEvents, (std::vector<std::string>{"p:19", "c:4", "p:18"}));
  EXPECT_EQ(p->FocusedChild, nullptr);
  EXPECT_EQ(p->ChildCount, 0);
}

TEST_F(FrameControlsTest, ChildReferencedElsewhereSurvivesItsParent) {
  TFrameControl* p = Add(Root.Get(), "p");
  Ref<TFrameControl> c(Add(p, "c"));  // a second reference
  // An extra reference to the list keeps it readable after its control is gone.
  Ref<TList> tags(p->GetTags());
  Ref<TFrameControl> tag = New<TFrameControl>();
  tags->Add(tag.Get());
  // The list is given a plain pointer, so the reference that the control will release has to be
  // added by hand. One of the two remains at the end, the one held by tag.
  AddRef(tag.Get());
  ::Free(p);
  // A child that outlives its parent must be cut loose completely; a parent or frame pointer left
  // behind would dangle.
  EXPECT_EQ(c->Parent, nullptr);
  EXPECT_EQ(c->Index, -1);
  EXPECT_EQ(c->Frame, nullptr);
  EXPECT_EQ(tags->Count(), 0);  // the tag was freed with its control
  EXPECT_EQ(tag->RefCount(), 1);
}

TEST_F(FrameControlsTest, ExceptionInDisposeIsReported) {
  struct TThrowing : TFrameControl {
    std::string Seen;
    // Called while the parent disposes its child, which places the exception in the middle of
    // Dispose.
    void ChildRemoved(TFrameControl*) override { throw Exception(u"boom"); }
    void Dispose() override {
      try {
        // The inherited Dispose turns the exception into an assertion. It is caught here and its
        // text stored, so that it does not escape from the release of the last reference.
        TFrameControl::Dispose();
      } catch (const EAssertionFailed& e) {
        Seen = std::string(e.what());
      }
    }
  };
  Ref<TThrowing> p = New<TThrowing>();
  p->Init(Device->CreateRootFrame());
  Add(p.Get(), "c");
  // Reading through this pointer after the release works because of the fixture's open dispatch
  // bracket.
  TThrowing* raw = p.Get();
  p = nullptr;
  EXPECT_NE(raw->Seen.find("Exception at FrameControl disposing TFrameControl"), std::string::npos) << raw->Seen;
}

TEST_F(FrameControlsTest, PartsMadeUnderALoweredWheelCounterLetTheWheelPass) {
  // The counter is global and is read when a control is created, so it is raised again right after
  // the part is made. Otherwise later controls would let the wheel pass too.
  --FrameWheelCounter;
  TFrameControl* part = Add(Root.Get(), "p");
  ++FrameWheelCounter;
  TFrameControl* plain = Add(Root.Get(), "q");
  Ref<TFrameMouseData> m = New<TFrameMouseData>();
  m->Pos = TPoint{1, 1};
  m->Kind = 4;
  // The point 1,1 is inside both 10 × 10 controls, so the kind alone makes the difference: the
  // part refuses 4 but still takes 0.
  EXPECT_EQ(part->MouseHitTest(m.Get()), 0);
  EXPECT_EQ(plain->MouseHitTest(m.Get()), 1);
  m->Kind = 0;
  EXPECT_EQ(part->MouseHitTest(m.Get()), 1);
  EXPECT_EQ(FrameWheelCounter, 1);
}

TEST_F(FrameControlsTest, TagsAreFoundByClass) {
  TFrameControl* a = Add(Root.Get(), "a");
  EXPECT_EQ(a->FindTag<TLogger>(), nullptr);
  // Detach passes the reference to the tag list, which releases it along with the control.
  a->GetTags()->Add(New<TLogger>().Detach());
  EXPECT_NE(a->FindTag<TLogger>(), nullptr);
  // A tag exists but is of another class, so the search must not return it.
  EXPECT_EQ(a->FindTag<TRootControl>(), nullptr);
}

}  // namespace
