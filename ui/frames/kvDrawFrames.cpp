/*
 * Carries a change on a draw frame through layout to the screen, and mouse input to the handlers.
 * A setter alters a frame and marks it, MarkDirty climbs to the root and asks the device for a
 * pass, and Layout refreshes the cached Origin, VisibleRef and PaintBounds while it invalidates
 * old and new areas. MouseLeft, RefreshMouse and Wheel all run through Dispatch, which works on
 * one record per device and shifts its Pos into the coordinates of the frame being asked. Deferred
 * updates wait in a list per device, freed handler memory in one process-wide list. Teardown
 * depends on order, because a handler reaches its device only through its frame.
 */
#include "ui/frames/kvDrawFrames.h"

#include <utility>

#include "foundation/runtime/kxExceptions.h"

namespace {

int32_t GDispatchNesting = 0;
// The deferred-release list; its length is the capacity.
std::vector<TFrameHandler*> GReleaseList;
int32_t GReleaseCount = 0;

TPoint AddPoint(TPoint A, int32_t X, int32_t Y) { return TPoint{A.X + X, A.Y + Y}; }

// Grows a list whose length is its capacity: First at first, then doubling.
template <class T>
void GrowList(std::vector<T*>& List, int32_t Count, size_t First) {
  // With First at 64 the length goes 0, 64, 128, 256; the added slots are nil.
  if (size_t(Count) < List.size()) return;
  const size_t next = List.empty() ? First : List.size() * 2;
  KvAssert(next > size_t(Count));
  List.resize(next, nullptr);
}

}  // namespace

// ---- deferred release

void BeginFrameDispatch() { ++GDispatchNesting; }

void EndFrameDispatch() {
  --GDispatchNesting;
  if (GDispatchNesting >= 1) return;
  // A negative count means an End without its Begin. It is put back to 0 before the assertion so
  // that the next bracket counts correctly.
  if (GDispatchNesting != 0) {
    GDispatchNesting = 0;
    KvAssert(false);
  }
  TFrameHandler::FlushReleases();
}

int32_t FrameDispatchNesting() { return GDispatchNesting; }

void TFrameHandler::FlushReleases() {
  // The count is read again on every pass, so handlers queued while others are being freed go in
  // the same run. The qualified call reaches the base class; the virtual one would land in the
  // override, which only queues.
  for (int32_t i = 0; i < GReleaseCount; ++i) {
    TFrameHandler* h = std::exchange(GReleaseList[size_t(i)], nullptr);
    if (h) h->TRefObject::FreeInstance();
  }
  GReleaseCount = 0;
}

int32_t TFrameHandler::PendingReleaseCount() { return GReleaseCount; }

void TFrameHandler::FreeInstance() {
  // Limits a handler to one entry, since a second would make FlushReleases free the same memory
  // twice. Nothing is freed here, even outside a bracket: the entry waits for the next flush.
  if (ReleaseQueued) return;
  GrowList(GReleaseList, GReleaseCount, 64);
  GReleaseList[size_t(GReleaseCount++)] = this;
  ReleaseQueued = 1;
}

// ---- handler

void TFrameHandler::Dispose() {
  TDrawFrame* old = Frame;
  // A disposed handler must not stay on its device's pending list.
  if (old && old->Device) old->Device->DequeueUpdate(this);
  // Runs while the frame still has its device, which is needed to invalidate the shown area. The
  // local pointer is kept because this call clears Frame.
  SetFrame(nullptr);
  if (old) {
    // The device must not keep pointing at a frame about to go.
    if (old->Device && old->Device->HoverFrame == old) old->Device->HoverFrame = nullptr;
    old->Device = nullptr;
    ::Free(old);
  }
  TEventHandler::Dispose();
}

void TFrameHandler::SetFrame(TDrawFrame* AFrame) {
  // A frame serves one handler at a time. Passing the current frame again fails here too, because
  // its Handler is already this.
  KvAssert(!AFrame || !AFrame->Handler);
  TDrawFrame* old = Frame;
  if (old) {
    KvAssert(old->Handler == this);
    // Reads PaintBounds and dfShown, so it must come before both are cleared. ShownChanged then
    // runs with the flag down but Frame still set to the old frame.
    old->InvalidateShownArea();
    old->PaintBounds = TRect{};
    const bool wasShown = (old->Flags & TDrawFrame::dfShown) != 0;
    old->Flags &= uint8_t(~(TDrawFrame::dfShown | TDrawFrame::dfPartlyClipped));
    if (wasShown) ShownChanged();
    old->Handler = nullptr;
  }
  Frame = AFrame;
  if (AFrame) {
    AFrame->Handler = this;
    AFrame->Invalidate();
  }
  // A queued update follows the handler to another device. With a nil AFrame the entry stays in
  // the old list, which is why Dispose dequeues before it calls SetFrame.
  if (PendingIndex != 0 && old && old->Device && AFrame && AFrame->Device != old->Device) {
    old->Device->DequeueUpdate(this);
    if (AFrame->Device) AFrame->Device->QueueUpdate(this);
  }
}

void TFrameHandler::Invalidate() {
  if (Frame) Frame->Invalidate();
}

bool TFrameHandler::RequestUpdate() {
  if (!Frame || !Frame->Device) return false;
  Frame->Device->QueueUpdate(this);
  return true;
}

// ---- frame

TDrawFrame* TDrawFrame::InsertChildAt(int32_t AIndex) {
  if (AIndex < 0 || AIndex > ChildCount) return nullptr;
  GrowList(Children, ChildCount, 4);
  TDrawFrame* child = New<TDrawFrame>().Detach();
  child->Device = Device;
  child->Parent = this;
  // Shifts from the end so that no entry is overwritten: inserting at 1 among 3 children moves
  // slot 2 to 3, then 1 to 2. Index must equal the slot, as InsertAfter, InsertBefore and Dispose
  // rely on it.
  for (int32_t i = ChildCount; i > AIndex; --i) {
    Children[size_t(i)] = Children[size_t(i - 1)];
    Children[size_t(i)]->Index = i;
  }
  Children[size_t(AIndex)] = child;
  child->Index = AIndex;
  ++ChildCount;
  return child;
}

TDrawFrame* TDrawFrame::InsertAfter(TDrawFrame* Sibling) {
  if (Sibling && Sibling->Parent == this) return InsertChildAt(Sibling->Index + 1);
  return InsertChildAt(ChildCount);
}

TDrawFrame* TDrawFrame::InsertBefore(TDrawFrame* Sibling) {
  if (Sibling && Sibling->Parent == this) return InsertChildAt(Sibling->Index);
  return InsertChildAt(0);
}

TDrawFrame* TDrawFrame::RemoveChildAt(int32_t AIndex) {
  if (AIndex < 0 || AIndex >= ChildCount) return nullptr;
  TDrawFrame* child = Children[size_t(AIndex)];
  // Taking out slot 0 of 3 moves 1 to 0 and 2 to 1, renumbering both; the vacated slot 2 becomes
  // nil.
  for (int32_t i = AIndex; i < ChildCount - 1; ++i) {
    Children[size_t(i)] = Children[size_t(i + 1)];
    Children[size_t(i)]->Index = i;
  }
  --ChildCount;
  Children[size_t(ChildCount)] = nullptr;
  return child;
}

void TDrawFrame::SetPosition(int32_t X, int32_t Y) {
  if (X == Left && Y == Top) return;
  if (Handler) Handler->PositionChanging();
  Left = X;
  Top = Y;
  // Without this flag, and under a parent that did not move, LayoutFrame takes the cached Origin
  // as still right. A frame without a region is not marked dirty; its position is read when a
  // layout reaches it.
  Flags |= dfMoved;
  if (VisibleRef) MarkDirty();
  if (Handler) Handler->PositionChanged();
}

void TDrawFrame::SetVisible(bool Value) {
  if (IsVisible() == Value) return;
  if (Value)
    Flags |= dfVisible;
  else
    Flags &= uint8_t(~dfVisible);
  // Below a parent that has no region there is nothing on the device to show or hide yet.
  if (!Parent || Parent->VisibleRef) MarkDirty();
}

void TDrawFrame::SetClip(const TRect& R, bool Enable) {
  if (!Enable) {
    // The rectangle is stored even while clipping is off, so SetClipEnabled can switch it on
    // later.
    ClipRect = R;
    if (HasClip()) {
      Flags &= uint8_t(~dfClipEnabled);
      if (VisibleRef) MarkDirty();
    }
    return;
  }
  if (HasClip() && SameRectOrBothEmpty(ClipRect, R)) return;
  ClipRect = R;
  Flags |= dfClipEnabled;
  if (VisibleRef) MarkDirty();
}

void TDrawFrame::SetClipEnabled(bool Enable) { SetClip(TRect(ClipRect), Enable); }

void TDrawFrame::Invalidate() {
  // Repeated calls before the next layout stop here. HideSubtree leaves this flag set, so a hidden
  // frame asks its handler for new bounds once it is laid out again.
  if (Flags & dfContentInvalid) return;
  Flags |= dfContentInvalid;
  MarkDirty();
}

void TDrawFrame::MarkDirty() {
  for (TDrawFrame* f = this; f; f = f->Parent) {
    // A dirty frame has dirty ancestors up to the root, so the climb can stop: the device has
    // already been asked. LayoutFrame needs this rule, since below an unchanged frame it enters
    // only dirty children.
    if (f->Flags & dfSubtreeDirty) return;
    f->Flags |= dfSubtreeDirty;
  }
  if (Device) Device->InvalidateRect(TRect{});
}

TPoint TDrawFrame::GetOrigin() const {
  TPoint p;
  const TDrawFrame* f = this;
  for (; f; f = f->Parent) {
    // Sums the present positions, not the Origin of the last layout, so a SetPosition counts at
    // once. Left 10 in a root at Left 5, on a device that answers 100, gives 115.
    p = AddPoint(p, f->Left, f->Top);
    if (!f->Parent) break;
  }
  if (f && f->Device) {
    const TPoint o = f->Device->GetOrigin(const_cast<TDrawFrame*>(f));
    p = AddPoint(p, o.X, o.Y);
  }
  return p;
}

TPoint TDrawFrame::LocalToDevice(TPoint P) const {
  const TPoint o = GetOrigin();
  return AddPoint(P, o.X, o.Y);
}

int32_t TDrawFrame::RefreshMouse() {
  TDrawFrame* root = this;
  while (root->Parent) root = root->Parent;
  return root->Device ? root->Device->RefreshMouse(root) : 0;
}

Ref<TTextElement> TDrawFrame::CreateTextElement(const String& Text, int32_t Start, int32_t Count,
                                                const TFontParams& Font, int32_t TextFlags) {
  if (!Device) return nullptr;
  return Device->CreateTextElement(Text, Start, Count, Font, TextFlags);
}

void TDrawFrame::GetFontMetrics(TFontMetrics& Metrics, const TFontParams& Font) {
  if (!Device) {
    Metrics = TFontMetrics{};
    return;
  }
  Device->GetFontMetrics(Metrics, Font);
}

void TDrawFrame::InvalidateShownArea() {
  // Works on the values of the last layout, so callers run it before they change them. PaintBounds
  // 0,0,50,20 at Origin 10,10 invalidates 10,10,60,30.
  if (!Device || !VisibleRef || !(Flags & dfShown)) return;
  TRect s;
  OffsetRectBy(s, PaintBounds, Origin);
  if (Flags & dfPartlyClipped) {
    if (IntersectRectVar(s, VisibleRef->Rect)) Device->InvalidateRect(s);
  } else {
    Device->InvalidateRect(s);
  }
}

void TDrawFrame::SetVisibleRef(TClipRef* Region) {
  // Without this return, the release below could drop the last reference to the very region about
  // to be stored.
  if (VisibleRef == Region) return;
  ClipRefRelease(VisibleRef);
  VisibleRef = ClipRefAddRef(Region);
}

void TDrawFrame::DetachHandler(bool InvalidateArea) {
  TFrameHandler* h = Handler;
  if (!h) return;
  // Must precede clearing h->Frame: without a frame the handler can no longer find the device to
  // leave its list.
  if (Device) Device->DequeueUpdate(h);
  if (InvalidateArea) InvalidateShownArea();
  h->Frame = nullptr;
  Handler = nullptr;
  PaintBounds = TRect{};
}

void TDrawFrame::Dispose() {
  if (Device && Device->HoverFrame == this) Device->HoverFrame = nullptr;
  if (Parent) {
    // The parent removes by number, so a wrong Index would take out a sibling; the assertion
    // catches that.
    TDrawFrame* removed = Parent->RemoveChildAt(Index);
    Parent = nullptr;
    KvAssertMsg(removed == this, "TDrawFrame.fIndex mismatch");
  }
  // Needs Flags, Device and VisibleRef intact to invalidate the shown area, hence before they are
  // reset.
  DetachHandler(true);
  Flags = 0;
  // Children go before the device is cleared so that each takes itself off
  // the hover and pending state it holds.
  for (int32_t i = 0; i < ChildCount; ++i) {
    TDrawFrame* child = std::exchange(Children[size_t(i)], nullptr);
    if (!child) continue;
    child->DetachHandler(false);
    // Cleared first, or the child's own Dispose would call RemoveChildAt on the list this loop is
    // walking.
    child->Parent = nullptr;
    ::Free(child);
  }
  ChildCount = 0;
  Device = nullptr;
  ClipRefRelease(VisibleRef);
  TRefObject::Dispose();
}

// ---- device

TFrameDevice::TFrameDevice(float APixelsPerInchX, float APixelsPerInchY)
    : Mouse(New<TMouseEx>()), PixelsPerInchX(APixelsPerInchX), PixelsPerInchY(APixelsPerInchY) {}

void TFrameDevice::Dispose() {
  TRefObject::Dispose();
  Mouse = nullptr;
}

TDrawFrame* TFrameDevice::CreateRootFrame() {
  TDrawFrame* f = New<TDrawFrame>().Detach();
  f->Device = this;
  return f;
}

void TFrameDevice::QueueUpdate(TFrameHandler* Handler) {
  if (!Handler) return;
  const int32_t i = Handler->PendingIndex;
  // PendingIndex counts only if the slot it names really holds this handler. The slot is
  // PendingIndex - 1: the third handler queued sits in slot 2 and carries 3.
  if (i > 0 && i <= PendingCount && Pending[size_t(i - 1)] == Handler) return;
  GrowList(Pending, PendingCount, 64);
  Pending[size_t(PendingCount++)] = Handler;
  Handler->PendingIndex = PendingCount;
  if (!UpdatePending) {
    UpdatePending = 1;
    UpdatePendingChanged(true);
  }
}

bool TFrameDevice::DequeueUpdate(TFrameHandler* Handler) {
  if (!Handler) return false;
  const int32_t i = Handler->PendingIndex;
  if (i <= 0 || i > PendingCount || Pending[size_t(i - 1)] != Handler) return false;
  // The slot is emptied rather than closed up, because the other handlers' PendingIndex values
  // name fixed positions. ProcessUpdates skips nil entries.
  Pending[size_t(i - 1)] = nullptr;
  Handler->PendingIndex = 0;
  return true;
}

void TFrameDevice::ProcessUpdates() {
  if (!UpdatePending) return;
  // The lists are swapped and drained before the first Update runs, so a RequestUpdate made inside
  // one lands in the new list and waits for the next run.
  const int32_t n = PendingCount;
  PendingCount = 0;
  std::swap(Pending, PendingSpare);
  std::vector<TFrameHandler*> taken;
  taken.reserve(size_t(n));
  for (int32_t i = 0; i < n; ++i) {
    TFrameHandler* h = std::exchange(PendingSpare[size_t(i)], nullptr);
    if (!h) continue;
    KvAssert(h->PendingIndex == i + 1);
    h->PendingIndex = 0;
    taken.push_back(h);
  }
  for (TFrameHandler* h : taken) h->Update();
  // Stays pending when an Update queued more work; otherwise the host is told to stop.
  if (UpdatePending && PendingCount == 0) {
    UpdatePending = 0;
    UpdatePendingChanged(false);
  }
}

void TFrameDevice::Layout(TDrawFrame* Root, TPoint AOrigin, const TRect& Clip) {
  if (!Root) return;
  TClipRef* region = nullptr;
  // Keeping the same region object for an unchanged Clip lets LayoutFrame see at once that nothing
  // changed.
  if (Root->VisibleRef && Root->VisibleRef->Rect == Clip)
    region = ClipRefAddRef(Root->VisibleRef);
  else if (!IsRectEmpty(Clip))
    region = new TClipRef(Clip);
  if (!region) {
    HideSubtree(Root);
    return;
  }
  // Moved starts true so that a different AOrigin is noticed although it sets no dfMoved.
  // LayoutFrame still compares origins, so an equal one does not count as a move.
  TLayoutState state{region, AOrigin, true};
  LayoutFrame(Root, state);
  ClipRefRelease(state.Region);
}

void TFrameDevice::LayoutFrame(TDrawFrame* F, TLayoutState& State) {
  if (!F->IsVisible()) {
    HideSubtree(F);
    return;
  }
  // State is shared by the whole recursion; what this frame changes is put back for its siblings.
  const TPoint savedOrigin = State.Origin;
  const bool savedMoved = State.Moved;
  TClipRef* const outer = State.Region;
  State.Origin = AddPoint(State.Origin, F->Left, F->Top);
  if (F->HasClip()) {
    TRect r;
    OffsetRectBy(r, F->ClipRect, State.Origin);
    if (!IntersectRectVar(r, outer->Rect)) {
      HideSubtree(F);
      State.Origin = savedOrigin;
      return;
    }
    // A clip that cuts nothing off shares the outer region. Otherwise the result is in device
    // coordinates: ClipRect 0,0,50,50 at origin 10,10 gives 10,10,60,60 inside an outer
    // 0,0,100,100.
    if (!(r == outer->Rect)) {
      if (F->VisibleRef && F->VisibleRef->Rect == r)
        State.Region = ClipRefAddRef(F->VisibleRef);
      else
        State.Region = new TClipRef(r);
    }
  }
  TClipRef* const region = State.Region;
  // A frame moved from 10 to 20 and back before the layout has dfMoved set but an equal Origin, so
  // it does not count as moved.
  const bool moved = (State.Moved || (F->Flags & TDrawFrame::dfMoved)) && !(F->Origin == State.Origin);
  State.Moved = moved;
  const bool changed = moved || (F->VisibleRef != region && !(F->VisibleRef && F->VisibleRef->Rect == region->Rect));
  if (F->Flags & TDrawFrame::dfContentInvalid) {
    // Invalidates the old area with the old origin, region and bounds; RecomputeShown below
    // invalidates the new one. The other order would leave the old picture standing.
    F->InvalidateShownArea();
    F->Origin = State.Origin;
    F->SetVisibleRef(region);
    if (F->Handler) {
      F->PaintBounds = TRect{};
      F->Handler->GetPaintBounds(F->PaintBounds);
      RecomputeShown(F);
    }
  } else if (changed) {
    F->InvalidateShownArea();
    F->Origin = State.Origin;
    F->SetVisibleRef(region);
    RecomputeShown(F);
  }
  // A new origin or region affects every child; otherwise only the dirty branches need a visit.
  if (changed) {
    for (int32_t i = 0; i < F->ChildCount; ++i) LayoutFrame(F->Children[size_t(i)], State);
  } else if (F->Flags & TDrawFrame::dfSubtreeDirty) {
    for (int32_t i = 0; i < F->ChildCount; ++i) {
      TDrawFrame* c = F->Children[size_t(i)];
      if (c->Flags & TDrawFrame::dfSubtreeDirty) LayoutFrame(c, State);
    }
  }
  F->Flags &= uint8_t(~(TDrawFrame::dfSubtreeDirty | TDrawFrame::dfContentInvalid | TDrawFrame::dfMoved));
  if (State.Region != outer) ClipRefRelease(State.Region);
  State.Region = outer;
  State.Origin = savedOrigin;
  State.Moved = savedMoved;
}

void TFrameDevice::RecomputeShown(TDrawFrame* F) {
  const bool wasShown = (F->Flags & TDrawFrame::dfShown) != 0;
  if (!F->VisibleRef || IsRectEmpty(F->PaintBounds)) {
    F->Flags &= uint8_t(~(TDrawFrame::dfShown | TDrawFrame::dfPartlyClipped));
  } else {
    TRect s;
    OffsetRectBy(s, F->PaintBounds, F->Origin);
    // Bounds 0,0,50,20 at Origin 80,0 in region 0,0,100,100 give s 80,0,130,20 and v 80,0,100,20:
    // shown and partly clipped.
    TRect v = s;
    if (!IntersectRectVar(v, F->VisibleRef->Rect)) {
      F->Flags = uint8_t((F->Flags | TDrawFrame::dfPartlyClipped) & ~TDrawFrame::dfShown);
    } else {
      F->Flags |= TDrawFrame::dfShown;
      if (v == s)
        F->Flags &= uint8_t(~TDrawFrame::dfPartlyClipped);
      else
        F->Flags |= TDrawFrame::dfPartlyClipped;
      InvalidateRect(v);
    }
  }
  const bool isShown = (F->Flags & TDrawFrame::dfShown) != 0;
  if (isShown != wasShown && F->Handler) F->Handler->ShownChanged();
}

void TFrameDevice::HideSubtree(TDrawFrame* F) {
  // With no region and no dirty mark, the subtree is taken as already hidden. The dirty test is
  // needed to reach marks set below a hidden frame and clear them.
  if (!F->VisibleRef && !(F->Flags & TDrawFrame::dfSubtreeDirty)) return;
  F->InvalidateShownArea();
  ClipRefRelease(F->VisibleRef);
  const bool wasShown = (F->Flags & TDrawFrame::dfShown) != 0;
  F->Flags &= uint8_t(~(TDrawFrame::dfSubtreeDirty | TDrawFrame::dfShown | TDrawFrame::dfPartlyClipped));
  if (wasShown && F->Handler) F->Handler->ShownChanged();
  for (int32_t i = 0; i < F->ChildCount; ++i) HideSubtree(F->Children[size_t(i)]);
}

void TFrameDevice::Paint(TDrawSurfaceEx* Surface, TDrawFrame* Root, TPoint AOrigin, const TRect& Clip) {
  if (!Surface || !Root) return;
  const TPoint savedOffset = Surface->Offset;
  const TRect savedClip = Surface->Clip;
  Surface->Offset = AOrigin;
  Surface->Clip = Clip;
  // PaintFrame restores the surface only on a normal return, so an exception from a handler is
  // caught here to put offset and clip back.
  try {
    PaintFrame(Surface, Root);
  } catch (...) {
    Surface->Offset = savedOffset;
    Surface->Clip = savedClip;
    throw;
  }
  Surface->Offset = savedOffset;
  Surface->Clip = savedClip;
}

void TFrameDevice::PaintFrame(TDrawSurfaceEx* Surface, TDrawFrame* F) {
  if (!F->IsVisible() || (!F->Handler && F->ChildCount == 0)) return;
  const TPoint savedOffset = Surface->Offset;
  const TRect savedClip = Surface->Clip;
  const TPoint origin = AddPoint(savedOffset, F->Left, F->Top);
  if (F->HasClip()) {
    TRect c;
    OffsetRectBy(c, F->ClipRect, origin);
    if (!IntersectRectVar(c, Surface->Clip)) return;
    Surface->Clip = c;
  }
  Surface->Offset = origin;
  if (TFrameHandler* h = F->Handler) {
    TRect bounds = F->PaintBounds;
    // The cached bounds are out of date until the next layout. Fresh ones go into a local, so
    // PaintBounds still describes the last layout for InvalidateShownArea.
    if (F->Flags & TDrawFrame::dfContentInvalid) {
      bounds = TRect{};
      h->GetPaintBounds(bounds);
    }
    if (Surface->ClipRect(bounds)) h->Paint(Surface);
  }
  // Children paint after their parent and in list order, so later ones lie on top; HitTest walks
  // backwards to match.
  for (int32_t i = 0; i < F->ChildCount; ++i) PaintFrame(Surface, F->Children[size_t(i)]);
  Surface->Offset = savedOffset;
  Surface->Clip = savedClip;
}

int32_t TFrameDevice::HitTest(TDrawFrame* F, TDrawFrame*& HitFrame) {
  if (!F->IsVisible()) return 0;
  TFrameMouseData* m = Mouse.Get();
  const TPoint saved = m->Pos;
  // Pos becomes local to this frame. A miss restores it for the next sibling, while a hit leaves
  // it local for the MouseEvent that follows; Dispatch resets it at the end.
  m->Pos = AddPoint(m->Pos, -F->Left, -F->Top);
  if (F->HasClip()) {
    const TRect& c = F->ClipRect;
    if (m->Pos.X < c.Left || m->Pos.Y < c.Top || m->Pos.X >= c.Right || m->Pos.Y >= c.Bottom) {
      m->Pos = saved;
      return 0;
    }
  }
  for (int32_t i = F->ChildCount - 1; i >= 0; --i) {
    const int32_t r = HitTest(F->Children[size_t(i)], HitFrame);
    if (r != 0) return r;
  }
  const int32_t r = F->Handler ? F->Handler->MouseHitTest(m) : 0;
  if (r == 0)
    m->Pos = saved;
  else
    HitFrame = F;
  return r;
}

namespace {
// Whether the button's bit is held; codes without a bit count as held.
bool ButtonHeld(int32_t Button, uint8_t ShiftButtons) {
  // With CaptureButton 1, a ShiftButtons of 32 lacks bit 16 and so ends the capture in Dispatch.
  switch (Button) {
    case 1: return (ShiftButtons & 16) != 0;
    case 4: return (ShiftButtons & 32) != 0;
    case 5: return (ShiftButtons & 64) != 0;
    default: return true;
  }
}
}  // namespace

int32_t TFrameDevice::Dispatch(TDrawFrame* Root, TPoint Pos, TPoint ScreenPos, uint8_t ShiftButtons, uint8_t Kind,
                               int32_t Button, bool AInside) {
  TFrameMouseData* m = Mouse.Get();
  LastPos = Pos;
  m->Pos = Pos;
  m->ScreenPos = ScreenPos;
  m->Kind = Kind;
  m->ShiftButtons = ShiftButtons;
  if (Kind == 0 || Kind == 4)
    m->Button = 0;
  else
    m->Button = Button;
  if (Kind != 4) m->Wheel = TWheelDelta{};

  bool captureEnded = false;
  // While captured, the record goes to the hover frame's handler wherever the pointer is, and the
  // tree is not hit-tested.
  if (m->Captured) {
    for (TDrawFrame* f = HoverFrame; f && f != Root; f = f->Parent) m->Pos = AddPoint(m->Pos, -f->Left, -f->Top);
    TFrameHandler* h = HoverFrame ? HoverFrame->Handler : nullptr;
    m->HitCode = h ? h->MouseHitTest(m) : 0;
    uint8_t restoreKind = m->Kind;
    int32_t restoreButton = m->Button;
    if (!ButtonHeld(m->CaptureButton, m->ShiftButtons)) {
      captureEnded = true;
      if (m->Kind == 2 && m->Button == m->CaptureButton) {
        // The release itself: the capturing handler hears it, the rest of
        // the dispatch sees a move.
        restoreKind = 0;
        restoreButton = 0;
      } else {
        // The button went up without its release arriving here, so the capturing handler gets a
        // made-up one. For a move with CaptureButton 1 it hears Kind 2, Button 1; the rest of the
        // dispatch sees Kind 0 again.
        m->Kind = 2;
        m->Button = m->CaptureButton;
      }
    }
    m->Cursor = DefaultCursor;
    if (HoverFrame && HoverFrame->Handler) HoverFrame->Handler->MouseEvent(m);
    if (captureEnded) {
      m->Captured = 0;
      m->CaptureHit = 0;
      m->Kind = restoreKind;
      m->Button = restoreButton;
    }
    m->Pos = Pos;
  }
  if (!m->Captured) {
    m->CaptureButton = 0;
    Inside = AInside ? 1 : 0;
    TDrawFrame* hit = nullptr;
    m->HitCode = (AInside && Root) ? HitTest(Root, hit) : 0;
    // If a capture just ended over the same frame, its handler has already been called for this
    // record and is not called twice.
    if (hit != HoverFrame || !captureEnded) {
      if (hit != HoverFrame) {
        if (HoverFrame && HoverFrame->Handler) HoverFrame->Handler->MouseLeave();
        HoverFrame = hit;
      }
      m->Cursor = 0;
      if (HoverFrame && HoverFrame->Handler) HoverFrame->Handler->MouseEvent(m);
      if (!captureEnded && m->Kind == 1 && (m->Button == 1 || m->Button == 4 || m->Button == 5)) {
        m->Captured = 1;
        m->CaptureButton = m->Button;
        m->CaptureHit = m->HitCode;
      }
    }
  }
  m->Pos = Pos;
  // Fails when a handler ran a nested Dispatch at another position, which changes LastPos;
  // RefreshMouse reuses LastPos and passes.
  KvAssert(m->Pos == LastPos);
  return m->Cursor;
}

int32_t TFrameDevice::MouseLeft(TDrawFrame* Root, TPoint Pos, TPoint ScreenPos) {
  // With AInside false nothing is hit, so the hover handler gets MouseLeave, unless a capture
  // holds and its handler gets a move instead.
  return Dispatch(Root, Pos, ScreenPos, Mouse->ShiftButtons, 0, 0, false);
}

int32_t TFrameDevice::RefreshMouse(TDrawFrame* Root) {
  return Dispatch(Root, LastPos, Mouse->ScreenPos, Mouse->ShiftButtons, 0, 0, Inside != 0);
}

bool TFrameDevice::Wheel(TDrawFrame* Root, uint8_t Shift, TWheelDelta& WheelData) {
  TFrameMouseData* m = Mouse.Get();
  m->Wheel = WheelData;
  // Replaces the low four bits and keeps the others: 17 with Shift 2 becomes 18.
  m->ShiftButtons = uint8_t((m->ShiftButtons & ~15) | (Shift & 15));
  Dispatch(Root, LastPos, m->ScreenPos, m->ShiftButtons, 4, 0, Inside != 0);
  return ClaimWheel(WheelData, m->Wheel.Claimer);
}

bool TFrameDevice::SetShiftState(uint8_t Bit, bool Down) {
  const uint8_t old = Mouse->ShiftButtons;
  Mouse->ShiftButtons = Down ? uint8_t(old | Bit) : uint8_t(old & ~Bit);
  return Mouse->ShiftButtons != old;
}
