/*
 * Keeps a tree of controls that mirrors the tree of draw frames, and carries size, font, enabled
 * state, focus and keys through it. Init finds the parent by climbing the frames; fonts, styles
 * and enabled state are then looked up through that parent. Focus is a chain of FocusedChild links
 * from the root, along which Active spreads down; keys go down the same chain and come back up as
 * shortcuts. Most changes end in a virtual slot whose base version notifies Events, so an override
 * that skips the base silences the listeners.
 */
#include "ui/frames/kvFrameControls.h"

#include <cmath>
#include <cstring>
#include <string>
#include <utility>

#include "foundation/runtime/kxExceptions.h"
#include "foundation/strings/kvUTF8.h"
#include "ui/styles/kvFrameControlStyles.h"

// Read once per control, in the constructor: when it is not above zero, the new control ignores
// mouse data of Kind 4 in MouseHitTest.
int32_t FrameWheelCounter = 1;

int32_t StrLenZ(const char* P) { return P ? int32_t(std::strlen(P)) : 0; }

void TEventsWithTags::Dispose() {
  if (Tags) {
    Tags->FreeItemsSafe();
    Tags = nullptr;
  }
  TEvents::Dispose();
}

// ---- creation and tree

TFrameControl::TFrameControl() : AcceptsWheel(FrameWheelCounter > 0 ? 1 : 0) {}

Ref<TFrameControl> TFrameControl::Create(TDrawFrame* AFrame) {
  Ref<TFrameControl> c = New<TFrameControl>();
  c->Init(AFrame);
  return c;
}

// The frame must not have a handler yet. The nearest ancestor frame handled by a control gives the
// parent; a frame without a parent makes a root, and a nested frame with no control above it fails
// the assertion.
void TFrameControl::Init(TDrawFrame* AFrame) {
  KvAssert(AFrame && !AFrame->Handler);
  TFrameControl* parent = nullptr;
  for (TDrawFrame* f = AFrame->Parent; f; f = f->Parent) {
    if (auto* c = dynamic_cast<TFrameControl*>(f->Handler)) {
      parent = c;
      break;
    }
  }
  if (!parent && AFrame->Parent) KvAssertFail("No root control");
  Parent = parent;
  Index = -1;
  // Children keep the order of their frames. With controls on frames 0 and 2, one created on frame
  // 1 takes index 1 and pushes the other to 2. When the frame is not directly under the parent's,
  // there is no order to follow and the control is appended.
  if (parent && AFrame->Parent == parent->Frame) {
    TDrawFrame* pf = AFrame->Parent;
    for (int32_t i = AFrame->Index + 1; i < pf->ChildCount; ++i) {
      auto* c = dynamic_cast<TFrameControl*>(pf->ChildAt(i)->Handler);
      if (c && c->Parent == parent) {
        if (!parent->InsertChildAt(c->Index, this)) KvAssertFail("Can`t insert ctrl");
        break;
      }
    }
  }
  if (Index < 0 && parent) parent->InsertChildAt(parent->ChildCount, this);
  SetFrame(AFrame);
  // Called last, so listeners find the child with its parent and index already set.
  if (parent) parent->ChildAdded(this);
}

// Keeps Children[i]->Index equal to i for the first ChildCount slots; the rest are null spare
// capacity. It does not set Child->Parent, which is up to the caller.
bool TFrameControl::InsertChildAt(int32_t AIndex, TFrameControl* Child) {
  if (AIndex < 0 || AIndex > ChildCount || !Child) return false;
  if (size_t(ChildCount) >= Children.size()) {
    const size_t next = Children.empty() ? 4 : Children.size() * 2;
    KvAssert(next > size_t(ChildCount));
    Children.resize(next, nullptr);
  }
  // Runs from the end so that no pointer is overwritten before it is moved.
  for (int32_t i = ChildCount; i > AIndex; --i) {
    Children[size_t(i)] = Children[size_t(i - 1)];
    Children[size_t(i)]->Index = i;
  }
  Children[size_t(AIndex)] = Child;
  Child->Index = AIndex;
  ++ChildCount;
  return true;
}

// Unlinks without freeing or notifying; the caller does both. The unsigned comparison also turns
// away negative indexes.
TFrameControl* TFrameControl::RemoveChildAt(int32_t AIndex) {
  if (uint32_t(AIndex) >= uint32_t(ChildCount)) return nullptr;
  TFrameControl* child = Children[size_t(AIndex)];
  // Focus is dropped while the child is still linked, so it still hears that it lost focus and
  // activity.
  if (child == FocusedChild) SetFocusedChild(nullptr);
  child->Parent = nullptr;
  child->Index = -1;
  --ChildCount;
  for (int32_t i = AIndex; i < ChildCount; ++i) {
    Children[size_t(i)] = Children[size_t(i + 1)];
    Children[size_t(i)]->Index = i;
  }
  Children[size_t(ChildCount)] = nullptr;
  return child;
}

void TFrameControl::FreeChildren() {
  SetFocusedChild(nullptr);
  // The list is emptied before any child is freed, so code called back from here sees a control
  // without children.
  std::vector<TFrameControl*> former = std::move(Children);
  const int32_t n = ChildCount;
  Children.clear();
  ChildCount = 0;
  for (int32_t i = 0; i < n; ++i) {
    TFrameControl* c = former[size_t(i)];
    c->Index = -1;
    ChildRemoved(c);
    // Makes the child's Dispose skip unlinking itself. With Index already -1, RemoveChildAt would
    // answer null there and trip the index assertion.
    c->ParentFreeing = 1;
    ::Free(c);
    // A child referenced elsewhere survives without parent.
    c->Parent = nullptr;
  }
}

TFrameControl* TFrameControl::NextSibling() const {
  if (!Parent) return nullptr;
  KvAssert(Index >= 0 && Index < Parent->ChildCount && Parent->Children[size_t(Index)] == this);
  return Index + 1 < Parent->ChildCount ? Parent->Children[size_t(Index + 1)] : nullptr;
}

TFrameControl* TFrameControl::GetRoot() {
  TFrameControl* c = this;
  while (c->Parent) c = c->Parent;
  return c;
}

// Starts at the children, not at this control. A child that clears recurse keeps the change from
// its own subtree.
void TFrameControl::NotifyFontChanged() {
  for (int32_t i = 0; i < ChildCount; ++i) {
    TFrameControl* c = Children[size_t(i)];
    bool recurse = true;
    c->FontChanged(recurse);
    if (recurse) c->NotifyFontChanged();
  }
}

// ---- text, geometry, visibility

String TFrameControl::GetText() const {
  String r;
  Utf8ToWide(r, std::string(Text.View()));
  return r;
}

void TFrameControl::SetText(const String& S) {
  std::string u;
  WideToUtf8(u, S);
  Text = TByteString(std::string_view(u));
}

void TFrameControl::SetSize(int32_t W, int32_t H) {
  // Constraining precedes the comparison, so asking a control of width 0 for -5 raises no events.
  ConstrainSize(W, H);
  if (W == Width && H == Height) return;
  // Listeners of this slot still read the old size, those of SizeChanged the new one.
  SizeChanging();
  Width = W;
  Height = H;
  SizeChanged();
}

TPoint TFrameControl::GetPosition() const { return Frame ? TPoint{Frame->Left, Frame->Top} : TPoint{}; }

void TFrameControl::SetPosition(int32_t X, int32_t Y) {
  if (Frame) Frame->SetPosition(X, Y);
}

void TFrameControl::GetBounds(TRect& R) const {
  const TPoint p = GetPosition();
  R = TRect{p.X, p.Y, p.X + Width, p.Y + Height};
}

// Two separate steps: whoever hears the move still sees the old size.
void TFrameControl::SetBounds(const TRect& R) {
  SetPosition(R.Left, R.Top);
  SetSize(R.Right - R.Left, R.Bottom - R.Top);
}

TPoint TFrameControl::LocalToScreen(int32_t X, int32_t Y) const {
  if (!Frame) return TPoint{};
  return Frame->LocalToDevice(TPoint{X, Y});
}

// Only shifts by the control's origin: with the origin at (100, 50), screen (130, 70) gives (30,
// 20). Without a frame the point comes back unchanged.
TPoint TFrameControl::ScreenToLocal(int32_t X, int32_t Y) const {
  const TPoint o = LocalToScreen(0, 0);
  return TPoint{X - o.X, Y - o.Y};
}

// State 1 enables the control even under a disabled parent, 2 disables it, and other values
// inherit; a root that inherits is enabled.
bool TFrameControl::IsEnabled() const {
  if (EnabledState == 1) return true;
  if (EnabledState == 2) return false;
  return Parent ? Parent->IsEnabled() : true;
}

void TFrameControl::SetEnabledState(uint8_t State) {
  if (State == EnabledState) return;
  const bool was = IsEnabled();
  EnabledState = State;
  // Compares the effective state, so going from 0 to 1 under an enabled parent notifies nobody.
  if (IsEnabled() != was) EnabledChanged();
}

bool TFrameControl::GetFrameVisible() const { return Frame && Frame->IsVisible(); }

void TFrameControl::SetFrameVisible(bool Value) {
  if (!Frame || Frame->IsVisible() == Value) return;
  Frame->SetVisible(Value);
  FrameFlagChanged();
}

int32_t TFrameControl::ScaleX(double N) {
  TControlStyles* s = GetControlStyles();
  KvAssert(s != nullptr);
  // In the default rounding mode halves go to the even number: 10 at a scale of 1.25 is 12.5 and
  // becomes 12.
  return int32_t(std::nearbyint(N * s->ScaleX));
}

int32_t TFrameControl::ScaleY(double N) {
  TControlStyles* s = GetControlStyles();
  KvAssert(s != nullptr);
  return int32_t(std::nearbyint(N * s->ScaleY));
}

void TFrameControl::RefreshMouse() {
  if (Frame) Frame->RefreshMouse();
}

// ---- events and tags

TEventsWithTags* TFrameControl::GetEvents() {
  // Created on first use; Notify does nothing until then, so use GetEvents to subscribe.
  if (!Events) Events = New<TEventsWithTags>(this, 16);
  return Events.Get();
}

void TFrameControl::Notify(int32_t Id, void* Data) {
  if (Events) Events->Notify(Id, Data);
}

TList* TFrameControl::GetTags() {
  TEventsWithTags* e = GetEvents();
  if (!e->Tags) e->Tags = New<TList>();
  return e->Tags.Get();
}

// ---- slots

void TFrameControl::PositionChanging() { Notify(fcPositionChanging, nullptr); }
void TFrameControl::PositionChanged() { Notify(fcPositionChanged, nullptr); }
// Widens R instead of replacing it, so the caller must pass a meaningful rectangle.
void TFrameControl::GetPaintBounds(TRect& R) { UnionRectVar(R, TRect{0, 0, Width, Height}); }

int32_t TFrameControl::MouseHitTest(TFrameMouseData* Mouse) {
  if (!AcceptsWheel && Mouse->Kind == 4) return 0;
  return HitTest(Mouse->Pos.X, Mouse->Pos.Y) ? 1 : 0;
}

void TFrameControl::MouseEvent(TFrameMouseData* Mouse) { Notify(fcMouse, Mouse); }
void TFrameControl::MouseLeave() { Notify(fcMouseLeave, nullptr); }
void TFrameControl::Update() { DoUpdate(); }

void TFrameControl::EnabledChanged() {
  Notify(fcEnabledChanged, nullptr);
  // Children with a state of their own are passed over, since the parent's change cannot affect
  // them.
  for (int32_t i = 0; i < ChildCount; ++i)
    if (Children[size_t(i)]->EnabledState == 0) Children[size_t(i)]->EnabledChanged();
}

void TFrameControl::FrameFlagChanged() { Notify(fcFrameFlagChanged, nullptr); }

void TFrameControl::ConstrainSize(int32_t& W, int32_t& H) {
  if (W < 0) W = 0;
  if (H < 0) H = 0;
}

void TFrameControl::SizeChanging() { Notify(fcSizeChanging, nullptr); }

void TFrameControl::SizeChanged() {
  Invalidate();
  Notify(fcSizeChanged, nullptr);
}

void TFrameControl::ActiveChanged() { Notify(fcActiveChanged, nullptr); }
void TFrameControl::FocusedChanged(bool Focused) { Notify(Focused ? fcFocused : fcUnfocused, nullptr); }
void TFrameControl::FocusedChildChanging() { Notify(fcFocusedChildChanging, nullptr); }
void TFrameControl::FocusedChildChanged() { Notify(fcFocusedChildChanged, nullptr); }
void TFrameControl::ChildAdded(TFrameControl* Child) { Notify(fcChildAdded, Child); }
void TFrameControl::ChildRemoved(TFrameControl* Child) { Notify(fcChildRemoved, Child); }
void TFrameControl::DoUpdate() { Notify(fcUpdate, nullptr); }
void TFrameControl::Changed(void* Data) { Notify(fcChanged, Data); }
void TFrameControl::Click() { Notify(fcClick, nullptr); }
bool TFrameControl::GetTabStop() { return TabStop != 0; }
void TFrameControl::SetTabStop(bool Value) { TabStop = Value ? 1 : 0; }
uint8_t TFrameControl::GetNavigationKinds() { return 3; }
void TFrameControl::DoKeyEvent(TKeyboardData* Key) { Notify(fcKey, Key); }

void TFrameControl::DoShortCut(TKeyboardData* Key) {
  Notify(fcShortCut, Key);
  // Only the root turns an unhandled key into navigation, after the controls below it have had
  // their chance at it.
  if (!Key->Handled && !Parent) HandleNavigationKey(Key);
}

// Climbs to the root, which answers the styles' default font; without styles Font is left as
// passed.
void TFrameControl::GetFont(TFontParams& Font) {
  if (Parent) {
    Parent->GetFont(Font);
    return;
  }
  if (TControlStyles* s = GetControlStyles()) Font = s->DefFont;
}

void TFrameControl::FontChanged(bool& Recurse) { (void)Recurse; }

TControlStyles* TFrameControl::GetControlStyles() { return Parent ? Parent->GetControlStyles() : nullptr; }

TDrawFrame* TFrameControl::CreateChildFrame() { return Frame ? Frame->InsertAfter(nullptr) : nullptr; }

bool TFrameControl::HitTest(int32_t X, int32_t Y) {
  // The casts make negative coordinates huge, so one comparison per axis covers both ends: width
  // 100 accepts 0 to 99.
  return uint32_t(X) < uint32_t(Width) && uint32_t(Y) < uint32_t(Height);
}

int32_t TFrameControl::GetWidth() { return Width; }
int32_t TFrameControl::GetHeight() { return Height; }

// ---- focus and keys

void TFrameControl::SetActive(bool Value) {
  if ((Active != 0) == Value) return;
  Active = Value ? 1 : 0;
  ActiveChanged();
  // Passes the state down the focus chain; parents are not touched.
  if (FocusedChild && (FocusedChild->Active != 0) != Value) FocusedChild->SetActive(Value);
}

// Ignores a control that is not a direct child. The old child is unfocused and deactivated before
// the new one is focused, and null just clears the focus.
void TFrameControl::SetFocusedChild(TFrameControl* Child) {
  if (Child == FocusedChild) return;
  if (Child && Child->Parent != this) return;
  FocusedChildChanging();
  try {
    if (TFrameControl* old = FocusedChild) {
      // Cleared before the calls, so that listeners of the old child do not find it still focused.
      FocusedChild = nullptr;
      old->FocusedChanged(false);
      if (old->Active) old->SetActive(false);
    }
    if (Child) {
      FocusedChild = Child;
      Child->FocusedChanged(true);
      // A child becomes active only under an active parent; otherwise the link is remembered until
      // SetActive reaches it.
      if (Active && !Child->Active) Child->SetActive(true);
    }
  } catch (...) {
    // Keeps each FocusedChildChanging paired with a FocusedChildChanged when a listener throws.
    FocusedChildChanged();
    throw;
  }
  FocusedChildChanged();
}

// Links focus upwards, and activity then comes down. For an edit in a panel under an inactive
// root, the panel focuses the edit, the root focuses the panel, and activating the root activates
// all three.
void TFrameControl::SetFocus() {
  if (Active) return;
  if (!Parent) {
    SetActive(true);
    return;
  }
  if (Parent->FocusedChild != this) Parent->SetFocusedChild(this);
  Parent->SetFocus();
}

// The innermost focused control gets the key event. While it stays unhandled, shortcuts are tried
// from that control outwards: edit, then panel, then root.
void TFrameControl::HandleKey(TKeyboardData* Key) {
  if (FocusedChild) {
    FocusedChild->HandleKey(Key);
    if (!Key->Handled) DoShortCut(Key);
    return;
  }
  DoKeyEvent(Key);
  if (!Key->Handled) DoShortCut(Key);
}

void TFrameControl::HandleNavigationKey(TKeyboardData* Key) {
  int32_t kind;
  bool backward;
  // Key 9 is Tab and 37 to 40 are left, up, right and down; left and up go backward.
  if (Key->Kind == 2 && Key->Key == 9 && (Key->Shift == 0 || Key->Shift == 2)) {
    kind = 0;
    backward = Key->Shift == 2;
  } else if (Key->Kind == 1 && Key->Key >= 37 && Key->Key <= 40) {
    kind = 1;
    backward = Key->Key <= 38;
  } else {
    return;
  }
  FocusNext(kind, backward);
  // Set even when FocusNext finds no control to move to.
  Key->Handled = 1;
}

namespace {

bool IsCandidate(TFrameControl* C, int32_t Kind) {
  // GetNavigationKinds is a bit mask indexed by Kind; the default 3 admits both Tab (0) and arrows
  // (1).
  return C->GetTabStop() && C->GetFrameVisible() && C->IsEnabled() && (C->GetNavigationKinds() >> Kind) & 1;
}

// Pre-order over visible, enabled controls; stops when Visit answers true.
template <class F>
bool Walk(TFrameControl* C, F& Visit) {
  // A hidden or disabled control cuts off its whole subtree, including children whose own state is
  // enabled.
  if (!C->GetFrameVisible() || !C->IsEnabled()) return false;
  if (Visit(C)) return true;
  for (int32_t i = 0; i < C->ChildCount; ++i)
    if (Walk(C->Children[size_t(i)], Visit)) return true;
  return false;
}

}  // namespace

void TFrameControl::FocusNext(int32_t Kind, bool Backward) {
  TFrameControl* current = this;
  while (current->FocusedChild) current = current->FocusedChild;
  TFrameControl* found = nullptr;
  if (!Backward) {
    // Here found first marks that current has been passed, and then holds the next candidate.
    auto after = [&](TFrameControl* C) {
      if (C == current) {
        found = current;
        return false;
      }
      if (found == current && IsCandidate(C, Kind)) {
        found = C;
        return true;
      }
      return false;
    };
    if (!Walk(this, after)) {
      // Nothing follows current, so the search wraps round to the first candidate.
      found = nullptr;
      auto first = [&](TFrameControl* C) {
        if (!IsCandidate(C, Kind)) return false;
        found = C;
        return true;
      };
      Walk(this, first);
    }
  } else {
    // Remembers the last candidate seen and stops at current. With A, B, C in order and B current
    // this gives A; with A current nothing precedes it, so the walk runs on and ends at C, which
    // is the wrap.
    auto before = [&](TFrameControl* C) {
      if (C == current) return found != nullptr;
      if (IsCandidate(C, Kind)) found = C;
      return false;
    };
    Walk(this, before);
  }
  if (found) {
    // Clears focus inside the target first; otherwise activity would run on into its former
    // focused child.
    found->SetFocusedChild(nullptr);
    found->SetFocus();
  }
}

// ---- disposal

void TFrameControl::Dispose() {
  try {
    // Listeners are told first, while children, parent and frame are still in place.
    Notify(fcDisposing, nullptr);
    FreeChildren();
    if (!ParentFreeing && Parent) {
      // Kept in a local because RemoveChildAt clears Parent.
      TFrameControl* p = Parent;
      if (p->FocusedChild == this) p->SetFocusedChild(nullptr);
      TFrameControl* removed = p->RemoveChildAt(Index);
      if (removed != this) KvAssertFail("Ctrl`s Index mismatch");
      p->ChildRemoved(this);
    }
    if (TDrawFrame* f = Frame) {
      // The device must drop its queued update and its hover pointer, and the frame its handler,
      // before the frame is freed; otherwise they would point at dead objects.
      if (f->Device) f->Device->DequeueUpdate(this);
      SetFrame(nullptr);
      if (f->Device && f->Device->HoverFrame == f) f->Device->HoverFrame = nullptr;
      ::Free(f);
    }
    if (Events) Events = nullptr;
  } catch (...) {
    // The base part is still disposed before the failure is reported.
    TFrameHandler::Dispose();
    KvAssertFail(std::string("Exception at FrameControl disposing ") + ClassName());
  }
  TFrameHandler::Dispose();
}
