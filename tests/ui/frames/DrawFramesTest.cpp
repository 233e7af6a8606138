// The frame tree: rectangle helpers, layout and invalidation, shared
// regions, mouse dispatch with hover and capture, deferred updates and the
// deferred release of handler memory. A recording host device stands in
// for a form.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/ui/AssertionText.h"
#include "ui/frames/kvDrawFrames.h"

namespace {

// One list for every box handler, so the order of calls between different handlers can be checked
// as well as their content. Entries read "name:kind/button@x,y" in the handler's own coordinates,
// or "name:leave". SetUp empties it before each test.
std::vector<std::string> gLog;

class TRecordingDevice : public TFrameDevice {
  KV_CLASS(TRecordingDevice)
  TRecordingDevice() : TFrameDevice(96, 96) {}
  // Keeps each rectangle in call order, empty ones included. Tests clear it after a layout so that
  // what follows can be told from the first painting.
  std::vector<TRect> Invalidated;
  std::vector<bool> PendingChanges;
  // Records the calls themselves, so a request that does not switch the pending state leaves no
  // entry.
  void UpdatePendingChanged(bool APending) override { PendingChanges.push_back(APending); }
  // The same origin for every frame, which puts the root's corner at 100,200 in device
  // coordinates.
  TPoint GetOrigin(TDrawFrame*) override { return TPoint{100, 200}; }
  void InvalidateRect(const TRect& R) override { Invalidated.push_back(R); }
  Ref<TTextElement> CreateTextElement(const String&, int32_t, int32_t, const TFontParams&, int32_t) override {
    return nullptr;
  }
  void GetFontMetrics(TFontMetrics& M, const TFontParams&) override { M = TFontMetrics{1, 2, 3}; }
  // Invalidations other than the empty layout requests.
  std::vector<TRect> Areas() const {
    std::vector<TRect> r;
    // Order is kept, so a test can tell the old area of a moved frame from the new one.
    for (const TRect& x : Invalidated)
      if (!IsRectEmpty(x)) r.push_back(x);
    return r;
  }
};

// A handler painting Bounds, hit everywhere inside them, logging its calls.
class TBoxHandler : public TFrameHandler {
  KV_CLASS(TBoxHandler)
  TBoxHandler(std::string AName, TRect ABounds) : Name(std::move(AName)), Bounds(ABounds) {}
  std::string Name;
  TRect Bounds;
  int32_t CursorOf = 0;
  // Positions counts the changing and the changed call together, so one move adds 2.
  int Shown = 0, Positions = 0, Updates = 0;
  std::function<void(TFrameMouseData*)> OnMouse;
  std::function<void()> OnUpdate;
  void PositionChanging() override { ++Positions; }
  void PositionChanged() override { ++Positions; }
  void ShownChanged() override { ++Shown; }
  // Adds to R instead of replacing it, which keeps whatever the caller has already gathered there.
  void GetPaintBounds(TRect& R) override { UnionRectVar(R, Bounds); }
  int32_t MouseHitTest(TFrameMouseData* M) override {
    const TPoint p = M->Pos;
    // Right and bottom are exclusive: a box of 0,0,10,10 is hit at 9,9 but not at 10,9.
    return p.X >= Bounds.Left && p.Y >= Bounds.Top && p.X < Bounds.Right && p.Y < Bounds.Bottom ? 1 : 0;
  }
  void MouseEvent(TFrameMouseData* M) override {
    // Logged before OnMouse runs, because the callback may free this handler.
    gLog.push_back(Name + ":" + std::to_string(M->Kind) + "/" + std::to_string(M->Button) + "@" +
                   std::to_string(M->Pos.X) + "," + std::to_string(M->Pos.Y));
    // Set ahead of the callback, which can therefore still replace the cursor. After OnMouse no
    // member is touched any more.
    M->Cursor = CursorOf;
    if (OnMouse) OnMouse(M);
  }
  void MouseLeave() override { gLog.push_back(Name + ":leave"); }
  void Update() override {
    ++Updates;
    if (OnUpdate) OnUpdate();
  }
};

// A device with a root frame, handlers attached to frames on request.
class DrawFramesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gLog.clear();
    Device = New<TRecordingDevice>();
    Root = Device->CreateRootFrame();
  }
  void TearDown() override {
    // The bracket holds back the release of handler memory until both the handler list and the
    // frame tree are gone. The device goes last, since the frames refer to it.
    BeginFrameDispatch();
    Handlers.clear();
    ::Free(Root);
    EndFrameDispatch();
    Device = nullptr;
  }
  // The list keeps the reference, so the returned plain pointer stays valid until TearDown clears
  // Handlers. A handler that a test frees by itself must not be attached this way.
  TBoxHandler* Attach(TDrawFrame* F, const std::string& Name, TRect Bounds) {
    Ref<TBoxHandler> h = New<TBoxHandler>(Name, Bounds);
    h->SetFrame(F);
    Handlers.push_back(h);
    return h.Get();
  }
  // The visible area is 1000 × 1000 from the origin; a clip starting at 2000 falls outside it.
  void Layout() { Device->Layout(Root, TPoint{}, TRect{0, 0, 1000, 1000}); }

  Ref<TRecordingDevice> Device;
  TDrawFrame* Root = nullptr;
  std::vector<Ref<TBoxHandler>> Handlers;
};

// Handlers hold a reference of their own here: drop the frame's owner by
// disposing the handler only through the list.

TEST(DrawFrameUtilsTest, RectangleHelpers) {
  TRect a{0, 0, 10, 10};
  EXPECT_TRUE(IntersectRectVar(a, TRect{5, 5, 20, 20}));
  EXPECT_EQ(a, (TRect{5, 5, 10, 10}));
  TRect b{0, 0, 10, 10};
  // The rectangles touch at x = 10 but share no area, so the result is false and b becomes the
  // empty clip rectangle.
  EXPECT_FALSE(IntersectRectVar(b, TRect{10, 0, 20, 10}));
  EXPECT_EQ(b, kEmptyClipRect);
  UnionRectVar(b, TRect{1, 2, 3, 4});  // a union with the empty one is the other
  EXPECT_EQ(b, (TRect{1, 2, 3, 4}));
  // Zero width (5 to 5) makes this one empty despite its height, so it must not stretch b.
  UnionRectVar(b, TRect{5, 5, 5, 9});
  EXPECT_EQ(b, (TRect{1, 2, 3, 4}));
  // Each edge is taken separately: left min(1, 0) = 0, top min(2, 3) = 2, right max(3, 2) = 3,
  // bottom max(4, 9) = 9.
  UnionRectVar(b, TRect{0, 3, 2, 9});
  EXPECT_EQ(b, (TRect{0, 2, 3, 9}));
  TRect c;
  OffsetRectBy(c, TRect{1, 2, 3, 4}, TPoint{10, 20});
  EXPECT_EQ(c, (TRect{11, 22, 13, 24}));
  EmptyRect(c);
  EXPECT_EQ(c, TRect{});
  EXPECT_TRUE(IsRectEmpty(TRect{}));
  EXPECT_TRUE(IsRectEmpty(kEmptyClipRect));
  // An inverted rectangle counts as empty, and two empty rectangles are the same region whatever
  // their numbers. A null region is not the same as an empty one.
  TClipRef* r = new TClipRef(TRect{5, 5, 1, 1});
  EXPECT_TRUE(ClipRefSameRect(r, TRect{}));
  EXPECT_FALSE(ClipRefSameRect(nullptr, TRect{}));
  // Takes the pointer by reference and nulls it, so the caller cannot go on using the released
  // region.
  ClipRefRelease(r);
  EXPECT_EQ(r, nullptr);
}

TEST_F(DrawFramesTest, TreeInsertionKeepsIndexes) {
  // Created in the order a, c, b but placed as a, b, c, so c has to be renumbered when b comes in
  // before it.
  TDrawFrame* a = Root->InsertChildAt(0);
  TDrawFrame* c = Root->InsertAfter(a);
  TDrawFrame* b = Root->InsertBefore(c);
  for (int i = 0; i < 6; ++i) Root->InsertChildAt(Root->ChildCount);  // growth past 4
  // An index equal to ChildCount appends; one beyond it is refused with null and leaves the tree
  // as it was.
  EXPECT_EQ(Root->InsertChildAt(Root->ChildCount + 1), nullptr);
  EXPECT_EQ(Root->ChildAt(0), a);
  EXPECT_EQ(Root->ChildAt(1), b);
  EXPECT_EQ(Root->ChildAt(2), c);
  for (int32_t i = 0; i < Root->ChildCount; ++i) EXPECT_EQ(Root->ChildAt(i)->Index, i);
  EXPECT_EQ(b->Device, Device.Get());
  ::Free(b);  // freeing takes it out of the parent
  EXPECT_EQ(Root->ChildAt(1), c);
  EXPECT_EQ(c->Index, 1);
  // c has no position of its own yet, so its origin is the one the device reports.
  EXPECT_EQ(c->GetOrigin(), (TPoint{100, 200}));
  c->SetPosition(5, 6);
  TDrawFrame* d = c->InsertChildAt(0);
  d->SetPosition(1, 1);
  // The device origin, both positions and the point add up: 100 + 5 + 1 + 1 = 107 and 200 + 6 + 1
  // + 1 = 208.
  EXPECT_EQ(d->LocalToDevice(TPoint{1, 1}), (TPoint{107, 208}));
}

TEST_F(DrawFramesTest, MovesMarkOnlyLaidOutFramesAndInvalidateOldAndNewAreas) {
  TDrawFrame* f = Root->InsertChildAt(0);
  TBoxHandler* h = Attach(f, "a", TRect{0, 0, 10, 10});
  // The frame is already at 0,0, so the handler hears nothing.
  f->SetPosition(0, 0);
  EXPECT_EQ(h->Positions, 0);
  // Not laid out yet: nothing is marked, the move applies at the layout.
  f->SetPosition(20, 30);
  // One call before the move and one after it.
  EXPECT_EQ(h->Positions, 2);
  Layout();
  EXPECT_EQ(f->Origin, (TPoint{20, 30}));
  EXPECT_TRUE(f->Flags & TDrawFrame::dfShown);
  Device->Invalidated.clear();
  f->SetPosition(20, 30);
  EXPECT_TRUE(Device->Invalidated.empty());
  // Setting the same position again must not mark the tree, or the next layout would have work to
  // do for nothing.
  EXPECT_FALSE(Root->Flags & TDrawFrame::dfSubtreeDirty);
  f->SetPosition(50, 30);
  EXPECT_TRUE(Root->Flags & TDrawFrame::dfSubtreeDirty);
  Layout();
  // The 10 × 10 box is invalidated where it was, at 20,30, and then where it went, at 50,30.
  // Without the first area the old picture would stay on the screen.
  EXPECT_EQ(Device->Areas(), (std::vector<TRect>{{20, 30, 30, 40}, {50, 30, 60, 40}}));
  // Nothing changed: a layout repaints nothing.
  Device->Invalidated.clear();
  Layout();
  EXPECT_TRUE(Device->Invalidated.empty());
}

TEST_F(DrawFramesTest, ClipOutsideParentHidesSubtreeAndChildrenShareRegion) {
  TDrawFrame* p = Root->InsertChildAt(0);
  TBoxHandler* hp = Attach(p, "p", TRect{0, 0, 10, 10});
  TDrawFrame* c = p->InsertChildAt(0);
  TBoxHandler* hc = Attach(c, "c", TRect{0, 0, 5, 5});
  Layout();
  EXPECT_EQ(c->VisibleRef, Root->VisibleRef);  // the same region object
  EXPECT_EQ(hp->Shown, 1);
  EXPECT_EQ(hc->Shown, 1);
  // Only p's clip changes, yet c must hide too, because its visible region comes from its parent.
  p->SetClip(TRect{2000, 0, 2100, 10}, true);
  Layout();
  // One call for becoming shown at the first layout and one for being hidden at the second.
  EXPECT_EQ(hp->Shown, 2);
  EXPECT_EQ(hc->Shown, 2);
  EXPECT_EQ(p->VisibleRef, nullptr);
  EXPECT_EQ(c->VisibleRef, nullptr);
  EXPECT_FALSE(c->Flags & TDrawFrame::dfShown);
  // A clip inside the parent's region gives a region of its own, shared
  // by the children.
  TDrawFrame* q = Root->InsertChildAt(1);
  q->SetClip(TRect{0, 0, 3, 3}, true);
  TDrawFrame* qc = q->InsertChildAt(0);
  Attach(qc, "qc", TRect{0, 0, 5, 5});
  Layout();
  ASSERT_NE(qc->VisibleRef, nullptr);
  EXPECT_EQ(qc->VisibleRef, q->VisibleRef);
  EXPECT_EQ(qc->VisibleRef->Rect, (TRect{0, 0, 3, 3}));
  // The box of 5 × 5 reaches past the clip of 3 × 3, so it is visible in part.
  EXPECT_TRUE(qc->Flags & TDrawFrame::dfPartlyClipped);
}

TEST_F(DrawFramesTest, CaptureKeepsMovesAndReleaseWithThePressingControl) {
  TDrawFrame* fa = Root->InsertChildAt(0);
  Attach(fa, "a", TRect{0, 0, 10, 10});
  TDrawFrame* fb = Root->InsertChildAt(1);
  fb->SetPosition(20, 0);
  Attach(fb, "b", TRect{0, 0, 10, 10});
  Device->Dispatch(Root, {5, 5}, {}, 0, 0, 0, true);
  // The press captures the mouse for a. The next two events lie over b but still go to a, in a's
  // coordinates.
  Device->Dispatch(Root, {5, 5}, {}, 16, 1, 1, true);
  Device->Dispatch(Root, {25, 5}, {}, 16, 0, 0, true);
  Device->Dispatch(Root, {25, 6}, {}, 0, 2, 1, true);
  Device->Dispatch(Root, {26, 6}, {}, 0, 0, 0, true);
  // Seven entries come from five dispatches. The release at 25,6 ends the capture, so a is left at
  // once and b gets a move for the same point: 25 - 20 gives 5,6. The last dispatch then reaches b
  // directly at 6,6.
  EXPECT_EQ(gLog, (std::vector<std::string>{"a:0/0@5,5", "a:1/1@5,5", "a:0/0@25,5", "a:2/1@25,6", "a:leave",
                                            "b:0/0@5,6", "b:0/0@6,6"}));
}

TEST_F(DrawFramesTest, LostReleaseReachesTheCapturingControl) {
  TDrawFrame* fa = Root->InsertChildAt(0);
  Attach(fa, "a", TRect{0, 0, 10, 10});
  Device->Dispatch(Root, {5, 5}, {}, 32, 1, 4, true);
  // The press came with button state 32 and this move comes without it, so the release must have
  // been missed. The handler gets 2/4 at 6,5 in place of the move; the dispatch after it is an
  // ordinary move again.
  Device->Dispatch(Root, {6, 5}, {}, 0, 0, 0, true);  // right button found up
  Device->Dispatch(Root, {7, 5}, {}, 0, 0, 0, true);
  EXPECT_EQ(gLog, (std::vector<std::string>{"a:1/4@5,5", "a:2/4@6,5", "a:0/0@7,5"}));
  EXPECT_EQ(Device->Mouse->Captured, 0);
}

TEST_F(DrawFramesTest, LaterSiblingWinsAndCursorIsTheHandlers) {
  // Both boxes cover 1,1. The one inserted later gets the event and supplies the cursor, and the
  // lower one is not called at all.
  Attach(Root->InsertChildAt(0), "low", TRect{0, 0, 10, 10})->CursorOf = 3;
  Attach(Root->InsertChildAt(1), "high", TRect{0, 0, 10, 10})->CursorOf = 1005;
  EXPECT_EQ(Device->Dispatch(Root, {1, 1}, {}, 0, 0, 0, true), 1005);
  EXPECT_EQ(gLog, (std::vector<std::string>{"high:0/0@1,1"}));
  // No handler is hit here, so the cursor falls back to 0.
  EXPECT_EQ(Device->Dispatch(Root, {50, 50}, {}, 0, 0, 0, true), 0);
}

TEST_F(DrawFramesTest, WheelDispatchesAtLastPosWithKeyboardBits) {
  TBoxHandler* h = Attach(Root->InsertChildAt(0), "a", TRect{0, 0, 10, 10});
  uint8_t seenShift = 0;
  h->OnMouse = [&](TFrameMouseData* M) {
    seenShift = M->ShiftButtons;
    // The first dispatch runs through this callback too, so the kind is checked before claiming.
    if (M->Kind == 4) ClaimWheel(M->Wheel, h);
  };
  // Leaves behind the position 3,4 and the button state 16, which the wheel call below picks up,
  // as it is given no position itself.
  Device->Dispatch(Root, {3, 4}, {}, 16, 0, 0, true);
  TWheelDelta w = MakeWheelDelta(120, 0, nullptr);
  EXPECT_TRUE(Device->Wheel(Root, 8 | 2 | 64, w));
  EXPECT_EQ(w.Claimer, h);
  // 16 is remembered from the last dispatch, 8 and 2 come from the wheel call, and its 64 is
  // dropped: 16 + 8 + 2 = 26.
  EXPECT_EQ(seenShift, 16 | 8 | 2);
  EXPECT_EQ(gLog.back(), "a:4/0@3,4");
}

TEST_F(DrawFramesTest, UpdateAskedDuringPassWaitsForNextPass) {
  TBoxHandler* a = Attach(Root->InsertChildAt(0), "a", TRect{});
  TBoxHandler* b = Attach(Root->InsertChildAt(1), "b", TRect{});
  // Asks for b while the pass is already running. If b were served in the same pass, handlers
  // asking for each other could keep it from ending.
  a->OnUpdate = [&] { b->RequestUpdate(); };
  EXPECT_TRUE(a->RequestUpdate());
  EXPECT_TRUE(a->RequestUpdate());  // coalesced
  EXPECT_EQ(Device->PendingChanges, (std::vector<bool>{true}));
  Device->ProcessUpdates();
  EXPECT_EQ(a->Updates, 1);
  EXPECT_EQ(b->Updates, 0);
  // b is waiting when the pass ends, so the device is not told that the pending state has changed.
  EXPECT_EQ(Device->PendingChanges, (std::vector<bool>{true}));
  Device->ProcessUpdates();
  EXPECT_EQ(b->Updates, 1);
  EXPECT_EQ(Device->PendingChanges, (std::vector<bool>{true, false}));
}

TEST_F(DrawFramesTest, HandlerDisposedInItsClickStaysReadableUntilDispatchEnds) {
  TDrawFrame* f = Root->InsertChildAt(0);
  // Kept out of Handlers because the click frees it; a reference there would be released a second
  // time in TearDown.
  TBoxHandler* h = New<TBoxHandler>("a", TRect{0, 0, 10, 10}).Detach();
  h->SetFrame(f);
  h->OnMouse = [&](TFrameMouseData* M) {
    if (M->Kind == 1) ::Free(h);
  };
  // This outer bracket keeps the memory past the return of Dispatch, which lets the checks below
  // read the disposed handler.
  BeginFrameDispatch();
  Device->Dispatch(Root, {1, 1}, {}, 16, 1, 1, true);
  EXPECT_EQ(h->ReleaseQueued, 1);
  EXPECT_EQ(h->Name, "a");  // still readable
  EXPECT_EQ(h->Frame, nullptr);
  // The frame went together with its handler, and the device has dropped it as the hovered one.
  EXPECT_EQ(Root->ChildCount, 0);
  EXPECT_EQ(Device->HoverFrame, nullptr);
  Device->Dispatch(Root, {2, 1}, {}, 0, 2, 1, true);  // the capture has nobody to go to
  EndFrameDispatch();
  EXPECT_EQ(TFrameHandler::PendingReleaseCount(), 0);
}

TEST_F(DrawFramesTest, DisposedHandlerLeavesThePendingList) {
  TBoxHandler* h = New<TBoxHandler>("a", TRect{}).Detach();
  h->SetFrame(Root->InsertChildAt(0));
  ASSERT_TRUE(h->RequestUpdate());
  BeginFrameDispatch();
  ::Free(h);
  EndFrameDispatch();
  // The memory has been given back by now, so a handler still on the list would be called through
  // a dangling pointer.
  Device->ProcessUpdates();  // nothing left to call
  EXPECT_EQ(Device->PendingChanges, (std::vector<bool>{true, false}));
}

TEST(DrawFrameDispatchTest, EndWithoutBeginIsAnAssertion) {
  EXPECT_EQ(AssertionMessage([] { EndFrameDispatch(); }), u"");
  // The count must not have gone below zero, or the next bracket would never reach its outermost
  // end.
  EXPECT_EQ(FrameDispatchNesting(), 0);
}

TEST_F(DrawFramesTest, PaintSetsOriginAndClipPerFrame) {
  struct TSurface : TDrawSurfaceEx {
    std::vector<std::string> Log;
    void FillRect(const TRect&, TFColorA) override {}
    void DrawTextElement(TTextElement*, TPoint, const TRect&) override {}
    void DrawImage(TImage*, const TRect&, int32_t, int32_t) override {}
    void DrawImageEx(TImage*, const TRect&, TImageDrawParams&) override {}
  };
  struct TPainter : TBoxHandler {
    using TBoxHandler::TBoxHandler;
    void Paint(TDrawSurface* S) override {
      // The cast holds because this test paints on a TSurface and nothing else.
      auto* s = static_cast<TSurface*>(S);
      s->Log.push_back(Name + "@" + std::to_string(s->Offset.X) + "," + std::to_string(s->Clip.Right));
    }
  };
  TDrawFrame* p = Root->InsertChildAt(0);
  p->SetPosition(10, 0);
  p->SetClip(TRect{0, 0, 5, 5}, true);
  Ref<TPainter> hp = New<TPainter>("p", TRect{0, 0, 10, 10});
  hp->SetFrame(p);
  Ref<TPainter> hc = New<TPainter>("c", TRect{0, 0, 10, 10});
  hc->SetFrame(p->InsertChildAt(0));
  hc->Frame->SetPosition(2, 0);
  Ref<TSurface> s = New<TSurface>();
  // A clip set beforehand, which painting has to put back when it is done.
  s->Clip = TRect{0, 0, 7, 7};
  Layout();
  Device->Paint(s.Get(), Root, TPoint{1, 0}, TRect{0, 0, 100, 100});
  // p starts at 1 + 10 = 11 and its clip ends at 11 + 5 = 16. c starts at 11 + 2 = 13 and its box
  // would reach 23, but the parent's clip still ends it at 16.
  EXPECT_EQ(s->Log, (std::vector<std::string>{"p@11,16", "c@13,16"}));
  EXPECT_EQ(s->Clip, (TRect{0, 0, 7, 7}));
  // These handlers are not in the fixture's list, so they are released here, the child before its
  // parent.
  BeginFrameDispatch();
  hc = nullptr;
  hp = nullptr;
  EndFrameDispatch();
}

}  // namespace
