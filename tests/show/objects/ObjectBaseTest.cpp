// The show-object base: construction, reading, the time window, drawing and
// hiding, ready states, ownership, geometry, hit testing, change detection,
// the display-size pass and the colour-filter state.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "graphics/pictures/kxLoadCallBack.h"
#include "show/objects/kvGlmObjects4.h"
#include "tests/show/ShowObjectsTestUtils.h"

using showtest::TDrawCall;
using showtest::TestKinds;
using showtest::TestSlide;
using showtest::TRecordingDrawer;
using showtest::TTestObject;
using showwriter::IniNode;
using showwriter::ShowBuilder;

namespace {

// The centre of this slide is (400, 300), the point from which most expected coordinates below are
// worked out.
constexpr TFloatPoint kSlide{800, 600};

// A box-like test object of a size, placed without fitting.
IniNode& Plain(ShowBuilder& B, IniNode& Parent, const char* Name, int W, int H, const char* Type = "Box") {
  // Without fitting, the given size is the size on the slide, so tests can compute edges directly.
  // The node is returned so that callers can chain more items.
  return B.AddObject(Parent, Name, Type).Add("Size", std::to_string(W) + "," + std::to_string(H)).Add("FitMode", "None");
}

// Keeps the order of the calls, which lets a test compare the drawing order as well as the set of
// objects.
std::vector<TGlmObject*> DrawnContents(const TRecordingDrawer& D) {
  std::vector<TGlmObject*> r;
  for (const TDrawCall* c : D.Of("DrawContent")) r.push_back(static_cast<TGlmObject*>(c->Item));
  return r;
}

void ExpectPoint(const T3DPoint& P, float X, float Y, float Z, const char* What) {
  EXPECT_NEAR(P.X, X, 1e-4) << What;
  EXPECT_NEAR(P.Y, Y, 1e-4) << What;
  EXPECT_NEAR(P.Z, Z, 1e-4) << What;
}

}  // namespace

// ---------------------------------------------------------------------------

TEST(ObjectBase, ConstructionDefaultsAndReading) {
  TestKinds kinds;
  ShowBuilder b;
  ShowBuilder::Slide& s = b.AddSlide(5000);
  b.AddObject(*s.root, "A", "Box");
  b.AddObject(*s.root, "B", "Box")
      .Add("FitMode", "cover")
      .Add("PosMode", "absolute")
      .Add("TranspForClick", "1")
      .Add("ShadowEnable", "1")
      .Add("ShadowSize", "7.5")
      .Add("ShadowColor", "10,20,30")
      .Add("ShadowSpreadIndex", 3)
      .Add("3DShadow", "1")
      .Add("Action", "next");
  b.AddObject(*s.root, "C", "Frob");  // kind 0: no object
  TestSlide t(b, kSlide, 0, 5000);
  // The unknown type keeps its property record but gets no show object. Indexes into the records
  // and into the objects can therefore differ.
  ASSERT_EQ(t.Slide->Props->Children.Count, 3);
  ASSERT_EQ(t.Slide->GetChildCount(), 2);

  TGlmObject* a = t.Child(0);
  // Object A sets none of these items, so this block fixes the defaults that a plain object starts
  // with.
  EXPECT_EQ(a->FitMode, 1);
  EXPECT_EQ(a->PosMode, 1);
  EXPECT_EQ(a->CenterMode, 1);
  EXPECT_EQ(a->ShadowEnable, 0);
  EXPECT_EQ(a->ShadowDistance, 1.5f);
  EXPECT_EQ(a->ShadowAngle, 45.0);
  EXPECT_EQ(a->ShadowOpacity, 59.0f);
  EXPECT_EQ(a->ShadowParams.Size, 16.0f);
  EXPECT_EQ(a->TreeNode, 1);
  EXPECT_EQ(a->Props->Obj, a);
  EXPECT_EQ(a->Parent, t.Slide.Get());
  EXPECT_EQ(a->GetIndexInParent(), 0);
  // 38 characters are the usual GUID text: 32 hex digits, four hyphens and two braces.
  EXPECT_EQ(showtest::U(a->GetGuidText()).size(), 38u);
  EXPECT_EQ(a->Name.View(), "A");
  EXPECT_EQ(t.Slide->PosMode, 0);
  EXPECT_EQ(t.Slide->GetSlide(), t.Slide.Get());
  EXPECT_EQ(a->GetSlideHost(), t.Host.Get());
  EXPECT_FALSE(a->AcceptsInput());

  TGlmObject* o = t.Child(1);
  EXPECT_EQ(o->FitMode, 2);
  // "absolute" reads as 0 while an object without the item has 1. The slide itself also stands at
  // 0.
  EXPECT_EQ(o->PosMode, 0);
  EXPECT_EQ(o->TranspForClick, 1);
  EXPECT_EQ(o->ShadowEnable, 1);
  EXPECT_EQ(o->ShadowParams.Size, 7.5f);
  EXPECT_EQ(o->ShadowParams.SpreadIndex, 3);
  EXPECT_EQ(o->Shadow3D, 1);
  EXPECT_EQ(showtest::U(o->Action), "next");
  EXPECT_EQ(o->ShadowColor.R, 10);
  EXPECT_EQ(o->ShadowColor.B, 30);

  // A second load keeps the instances.
  t.Slide->Props->Load(showtest::SlideRoot(t.Project.Get()), t.Slide->Props->TimeBase);
  // Creating children again after a reload must match records to their existing objects. The
  // pointer comparisons below would fail if a second set were made.
  t.Slide->CreateChildren();
  EXPECT_EQ(t.Child(0), a);
  EXPECT_EQ(t.Child(1), o);
}

// HideMode works as two bits: 2 hides the front and 1 hides the back. Mode 0 shows both sides, 1
// the front, 2 the back and 3 neither, and a turn of 180 degrees about Y brings the back into
// view.
TEST(ObjectBase, HideModesAgainstBothSides) {
  TestKinds kinds;
  for (int mode = 0; mode < 4; ++mode) {
    for (int angleY : {0, 180}) {
      ShowBuilder b;
      ShowBuilder::Slide& s = b.AddSlide(5000);
      IniNode& o = Plain(b, *s.root, "O", 100, 100).Add("HideMode", mode);
      b.AddKeyPoint(o, "K", 0).Add("AngleY", angleY);
      TestSlide t(b, kSlide, 0, 5000);
      t.Slide->SetTime(100, true);
      const bool front = angleY == 0;
      const bool expected = front ? mode < 2 : (mode & 1) == 0;
      EXPECT_EQ(t.Child(0)->IsSideVisible(), expected) << "HideMode " << mode << " angle " << angleY;
    }
  }
}

TEST(ObjectBase, TimeWindowIncludesBothEnds) {
  TestKinds kinds;
  ShowBuilder b;
  ShowBuilder::Slide& s = b.AddSlide(5000);
  b.AddObject(*s.root, "O", "Box");
  TestSlide t(b, kSlide, 1000, 5000, 300, 500);
  TGlmObject* o = t.Child(0);
  // The window begins at the slide's 1000 and ends 500 after its 5000, which gives 5500.
  EXPECT_DOUBLE_EQ(o->GetShowBegin(), 1000);
  EXPECT_DOUBLE_EQ(o->GetShowEnd(), 5500);
  const struct {
    double t;
    bool visible;
  } cases[] = {{1000 - 0.000005, true}, {1000 - 0.00002, false}, {5500 + 0.000005, true},
               {5500 + 0.00002, false}, {3000, true}};
  for (const auto& c : cases) {
    // Takes the present state as the reference for LayoutChanged. Without it a row would be
    // compared with an older state than the one saved in "before".
    o->UpdateParams(false);
    const bool before = o->Visible;
    o->Evaluate(c.t, false);
    // The rows bracket the tolerance at each edge: 0.000005 outside still counts as inside the
    // window, 0.00002 outside does not.
    EXPECT_EQ(bool(o->Visible), c.visible) << c.t;
    // With nothing else moving, a layout change is expected exactly when the visibility flips.
    EXPECT_EQ(o->LayoutChanged(), before != c.visible) << c.t;
  }
  // An origin number of 4 is out of range and raises an assertion rather than giving some time.
  EXPECT_THROW(t.Slide->GetOriginTime(4), EAssertionFailed);
}

TEST(ObjectBase, TheNextChangeIsAKeyFrameAWindowEdgeOrAnOwnClock) {
  TestKinds kinds;
  ShowBuilder b;
  ShowBuilder::Slide& s = b.AddSlide(5000);
  IniNode& o = b.AddObject(*s.root, "O", "Box");
  b.AddKeyPoint(o, "K0", 0);
  // Relative to the slide's start at 1000 this key frame falls at 2500, and the child's at 2500
  // falls at 3500.
  b.AddKeyPoint(o, "K1", 1500);
  IniNode& c = b.AddObject(o, "C", "Box");
  b.AddKeyPoint(c, "K0", 2500);
  // The slide from 1000 to 5000 (its objects to 5500).
  TestSlide t(b, kSlide, 1000, 5000, 0, 500);
  // The slide has to be set to T before it is asked, because the answer depends on which objects
  // are shown at that time.
  auto nextAt = [&](double T) {
    t.Slide->SetTime(T, true);
    return t.Slide->NextChangeAfter(T);
  };
  // Show times: key frames at 1000, 2500 and 3500; the window ends at 5500.
  // A key frame at T itself is still due: a move starting there shows after.
  const struct {
    double T, Next;
  } cases[] = {{500, 1000},  {1000, 1000}, {1000.5, 2500}, {2600, 3500},
               {3500, 3500}, {3500.5, 5500}, {5500, 5500}, {6000, TGlmObject::kNoChangeDue}};
  for (const auto& k : cases) EXPECT_EQ(nextAt(k.T), k.Next) << k.T;
  // A shown object on its own clock may change at any time; a hidden one
  // only when it appears.
  static_cast<TTestObject*>(t.Child(0)->GetChild(0))->OwnClock = true;
  EXPECT_EQ(nextAt(2600), 2600);
  EXPECT_EQ(nextAt(500), 1000);
}

TEST(ObjectBase, DrawingFollowsWindowsHideModesAndSurvivesErrors) {
  TestKinds kinds;
  struct Case {
    const char* what;
    const char* parentKey;
    const char* parentValue;
    bool parentDrawn, childDrawn;
  };
  const Case cases[] = {
      {"shown", "HideMode", "0", true, true},
      {"hidden both sides", "HideMode", "3", false, true},
      {"late window", "DeltaTime1", "2000", false, true},
  };
  // Each row hides the parent in another way. Neither a hidden side nor a window that has not
  // begun takes the child away, since the child has settings of its own.
  for (const Case& c : cases) {
    ShowBuilder b;
    ShowBuilder::Slide& s = b.AddSlide(5000);
    IniNode& p = Plain(b, *s.root, "P", 100, 100).Add(c.parentKey, c.parentValue);
    Plain(b, p, "C", 50, 50);
    TestSlide t(b, kSlide, 0, 5000);
    t.Slide->SetTime(100, true);
    Ref<TRecordingDrawer> d = New<TRecordingDrawer>();
    t.Slide->Draw(d.Get());
    TGlmObject* parent = t.Child(0);
    TGlmObject* child = parent->GetChild(0);
    std::vector<TGlmObject*> drawn = DrawnContents(*d);
    // The count is compared with 0 or 1, so content drawn twice in one pass fails as well.
    EXPECT_EQ(std::count(drawn.begin(), drawn.end(), parent), c.parentDrawn) << c.what;
    EXPECT_EQ(std::count(drawn.begin(), drawn.end(), child), c.childDrawn) << c.what;
    // Both items are visited in every row, parent before child. Hiding suppresses the content
    // call, not the visit.
    EXPECT_EQ(d->DrawnItems(), (std::vector<TDrawItem*>{parent, child})) << c.what;
  }

  // ChildInvis carries the hiding to the subtree.
  ShowBuilder b;
  ShowBuilder::Slide& s = b.AddSlide(5000);
  IniNode& p = Plain(b, *s.root, "P", 100, 100).Add("HideMode", 3).Add("ChildInvis", "1");
  Plain(b, p, "C", 50, 50);
  IniNode& thrower = Plain(b, *s.root, "T", 100, 100);
  Plain(b, thrower, "TC", 50, 50);
  TestSlide t(b, kSlide, 0, 5000);
  // An exception in one object's drawing must not leave Draw or stop its child.
  static_cast<TTestObject*>(t.Child(1))->ThrowInDraw = true;
  t.Slide->SetTime(100, true);
  EXPECT_TRUE(t.Child(0)->GetChild(0)->Hidden);
  Ref<TRecordingDrawer> d = New<TRecordingDrawer>();
  EXPECT_NO_THROW(t.Slide->Draw(d.Get()));
  // P and its child are missing because of ChildInvis. The throwing object is still recorded, and
  // its child comes after it.
  EXPECT_EQ(DrawnContents(*d), (std::vector<TGlmObject*>{t.Child(1), t.Child(1)->GetChild(0)}));
  // Drawing takes over the current state even when an object threw, so the slide does not stay
  // modified for ever.
  EXPECT_FALSE(t.Slide->IsModified());
}

TEST(ObjectBase, SlideSkipsAnUnchangedTime) {
  TestKinds kinds;
  ShowBuilder b;
  ShowBuilder::Slide& s = b.AddSlide(5000);
  b.AddObject(*s.root, "O", "Box");
  TestSlide t(b, kSlide, 0, 5000);
  auto* o = static_cast<TTestObject*>(t.Child(0));
  t.Slide->SetTime(0, true);  // the first time always works
  Ref<TRecordingDrawer> d = New<TRecordingDrawer>();
  // Drawing clears the pending changes. The skip tested next needs that, because a pending change
  // makes the slide evaluate again even at an equal time.
  t.Slide->Draw(d.Get());
  o->Evaluations = 0;
  t.Slide->SetTime(0, true);
  // Equal time and nothing pending: the objects are not evaluated at all.
  EXPECT_EQ(o->Evaluations, 0);
  o->ContentChanged() = true;
  t.Slide->SetTime(0, true);
  // The time is still 0, and the raised content flag alone causes this evaluation.
  EXPECT_EQ(o->Evaluations, 1);
  t.Slide->SetTime(10, true);
  // The counter was not reset, so this is one more evaluation for the new time.
  EXPECT_EQ(o->Evaluations, 2);
  EXPECT_DOUBLE_EQ(t.Slide->RelativeTime, 10);
  EXPECT_FLOAT_EQ(o->GetOpacity(), 100);
}

TEST(ObjectBase, ReadyStates) {
  // The table is the smaller of the two states, so one object that is not ready holds back the
  // whole. For example, 2 combined with 1 gives 1.
  const uint8_t table[3][3] = {{0, 0, 0}, {0, 1, 1}, {0, 1, 2}};
  for (uint8_t a = 0; a < 3; ++a)
    for (uint8_t b = 0; b < 3; ++b) EXPECT_EQ(CombineReadyState(a, b), table[a][b]) << int(a) << int(b);
  TestKinds kinds;
  ShowBuilder b;
  ShowBuilder::Slide& s = b.AddSlide(5000);
  b.AddObject(*s.root, "O", "Box");
  TestSlide t(b, kSlide, 0, 5000);
  Ref<TRecordingDrawer> d = New<TRecordingDrawer>();
  EXPECT_EQ(t.Child(0)->GetReadyState(d.Get(), 0), rs_Ready);
  EXPECT_EQ(t.Slide->GetReadyState(d.Get(), 0), rs_Ready);
}

TEST(ObjectBase, TheSharedReferenceIsGivenUpOnce) {
  TestKinds kinds;
  ShowBuilder b;
  ShowBuilder::Slide& s = b.AddSlide(5000);
  IniNode& p = b.AddObject(*s.root, "P", "Box");
  b.AddObject(p, "C1", "Box");
  b.AddObject(*s.root, "Q", "Box");
  {
    // The parent first: the slide goes and takes the tree with it.
    TestSlide t(b, kSlide, 0, 5000);
    ASSERT_EQ(t.Child(0)->GetChildCount(), 1);
  }
  // The props first: a reload without "P" frees its record, which lets go
  // of P, which takes itself out of the slide.
  TestSlide t(b, kSlide, 0, 5000);
  TGlmObject* q = t.Child(1);
  TIniList* root = showtest::SlideRoot(t.Project.Get());
  // The reference that Detach hands back is not kept, so the node of P is gone before the reload
  // looks for it.
  root->FirstObject()->Detach();
  t.Slide->Props->Load(root, t.Slide->Props->TimeBase);
  ASSERT_EQ(t.Slide->GetChildCount(), 1);
  // Q moves from index 1 to 0 and must remain the same instance.
  EXPECT_EQ(t.Child(0), q);
  t.Slide->CreateChildren();
  // Creating children after the removal neither doubles Q nor brings P back.
  EXPECT_EQ(t.Child(0), q);
  // A props record freed directly.
  TGlmObjectProps* qp = q->Props;
  // Frees every record from index 0 on. Each one lets go of its object, which leaves the slide's
  // child list by itself.
  t.Slide->Props->Children.FreeFrom(0);
  EXPECT_EQ(t.Slide->GetChildCount(), 0);
  (void)qp;
}

// ---------------------------------------------------------------------------

TEST(ObjectGeometry, FitPositionAndCentre) {
  TestKinds kinds;
  ShowBuilder b;
  ShowBuilder::Slide& s = b.AddSlide(5000);
  // The object is fitted by default: 800 / 400 and 600 / 300 both give 2, which is the length of
  // each axis below.
  b.AddObject(*s.root, "Fit", "Box").Add("Size", "400,300");
  IniNode& corner = Plain(b, *s.root, "Corner", 100, 50);
  b.AddKeyPoint(corner, "K", 0).Add("Position", "100,100");
  IniNode& pivot = Plain(b, *s.root, "Pivot", 100, 50);
  b.AddKeyPoint(pivot, "K", 0).Add("CenterPos", "100,100").Add("Angle", 90);
  b.AddObject(*s.root, "Cover", "Box").Add("Size", "400,100").Add("FitMode", "Cover");
  TestSlide t(b, kSlide, 0, 5000);
  t.Slide->SetTime(0, true);

  TGlmObject* fit = t.Child(0);
  ExpectPoint(fit->Transform.AxisU, 2, 0, 0, "U");
  ExpectPoint(fit->Transform.AxisV, 0, 2, 0, "V");
  ExpectPoint(fit->Transform.AxisW, 0, 0, 2, "W");
  ExpectPoint(fit->Transform.Origin, 400, 300, 0, "centre");
  EXPECT_TRUE(fit->TransformValid);

  // Position counts in percent of half the slide, from the centre: 400 + 400 and 300 + 300 put the
  // middle of the object on the slide's corner.
  ExpectPoint(t.Child(1)->Transform.Origin, 800, 600, 0, "pivot at the bottom-right");

  TGlmObject* p = t.Child(2);
  // CenterPos 100,100 moves the pivot to the object's bottom-right corner, so corner 0 lies a full
  // width and height before it.
  EXPECT_FLOAT_EQ(p->CornerOffset.X, -100);
  EXPECT_FLOAT_EQ(p->CornerOffset.Y, -50);
  ExpectPoint(p->Transform.Origin, 400, 300, 0, "pivot");
  T3DPoint c[4];
  p->GetCorners(c, 0);
  ExpectPoint(c[2], 400, 300, 0, "the corner at the pivot stays");
  // Corner 0 starts at (-100, -50) from the pivot. A turn by 90 degrees maps (x, y) to (-y, x),
  // which gives (50, -100) and so (450, 200).
  ExpectPoint(c[0], 450, 200, 0, "turned about the pivot");

  TGlmObject* cover = t.Child(3);
  // Cover takes the larger ratio, 600 / 100 = 6 rather than 800 / 400 = 2, so the width runs over
  // the slide's edges.
  EXPECT_NEAR(cover->ScaleFactorX, 6, 1e-6);  // 600 / 100 covers the height

  // Expansion moves outwards in the plane.
  T3DPoint e[4];
  fit->GetCorners(c, 0);
  // The expansion is in slide units, not in the object's own: with a scale of 2 the corners still
  // move by 10, not by 20.
  fit->GetCorners(e, 10);
  ExpectPoint(e[0], c[0].X - 10, c[0].Y - 10, 0, "corner 0");
  ExpectPoint(e[2], c[2].X + 10, c[2].Y + 10, 0, "corner 2");
  TFloatPoint sc[4];
  fit->GetScreenCorners(sc, 0);
  EXPECT_NEAR(sc[0].X, 0, 1e-3);
  EXPECT_NEAR(sc[2].Y, 600, 1e-3);
}

TEST(ObjectGeometry, HitTesting) {
  TestKinds kinds;
  ShowBuilder b;
  ShowBuilder::Slide& s = b.AddSlide(5000);
  // Covers x from 300 to 500 and y from 250 to 350. The object is hidden on both sides together
  // with its children, to show that hiding does not matter for hits.
  IniNode& under = Plain(b, *s.root, "Under", 200, 100).Add("HideMode", 3).Add("ChildInvis", "1");
  IniNode& stick = Plain(b, under, "Stick", 40, 40);
  b.AddKeyPoint(stick, "K", 0).Add("Position", "100,0");  // the parent's right edge, half out
  // Lies over Under, from 350 to 450 in x, but its window begins far too late for time 0.
  Plain(b, *s.root, "Over", 100, 100).Add("DeltaTime1", 100000);
  IniNode& zero = Plain(b, *s.root, "Zero", 800, 600);
  // A scale of 0 leaves no usable transform. The object would cover the slide, yet no hit below
  // may answer it.
  b.AddKeyPoint(zero, "K", 0).Add("ScaleX", 0);
  TestSlide t(b, kSlide, 0, 5000);
  t.Slide->SetTime(0, true);
  TGlmObject* u = t.Child(0);
  TGlmObject* st = u->GetChild(0);
  TGlmObject* over = t.Child(1);
  TGlmObject* z = t.Child(2);
  EXPECT_FALSE(z->TransformValid);
  EXPECT_FALSE(over->Visible);

  TFloatPoint local;
  // The edge of Under is inside.
  EXPECT_EQ(t.Slide->HitTest(300, 250, local, THitFilter()), u);
  // Local coordinates count from the object's middle: 300 - 400 = -100 and 250 - 300 = -50.
  EXPECT_FLOAT_EQ(local.X, -100);
  EXPECT_FLOAT_EQ(local.Y, -50);
  // Half a unit left of the edge already misses. The unusable full-size object does not catch the
  // point either.
  EXPECT_EQ(t.Slide->HitTest(299.5f, 300, local, THitFilter()), nullptr);
  // The later sibling (outside its window) first.
  EXPECT_EQ(t.Slide->HitTest(400, 300, local, THitFilter()), over);
  // The child sticking out of its hidden parent.
  EXPECT_EQ(t.Slide->HitTest(515, 300, local, THitFilter()), st);
  // This point lies in both Under and Stick, which spans 480 to 520, and the child wins over its
  // parent.
  EXPECT_EQ(t.Slide->HitTest(495, 300, local, THitFilter()), st);
  // A refusing filter passes to the objects behind.
  struct Refuse {
    TGlmObject* Obj;
    bool Accepts(TGlmObject* O) { return O != Obj; }
  } refuse{over};
  // The filter object is held by address, so it must live through the call.
  EXPECT_EQ(t.Slide->HitTest(400, 300, local, THitFilter::Of<&Refuse::Accepts>(&refuse)), u);
  EXPECT_EQ(u->ObjectAt(400, 300, local, false), u);
  // With the last argument false the object is tested alone. 515 is beyond its right edge at 500,
  // and the child found there counts when the argument is true.
  EXPECT_EQ(u->ObjectAt(515, 300, local, false), nullptr);
  EXPECT_EQ(u->ObjectAt(515, 300, local, true), st);
  // The slide does not answer itself, even where its children cover the point.
  EXPECT_EQ(t.Slide->ObjectAt(400, 300, local, false), nullptr);
}

TEST(ObjectGeometry, ChangeDetection) {
  TestKinds kinds;
  ShowBuilder b;
  ShowBuilder::Slide& s = b.AddSlide(5000);
  IniNode& o = Plain(b, *s.root, "O", 100, 100);
  // Both key frames hold the same position, so moving the time between them changes no visible
  // value.
  b.AddKeyPoint(o, "A", 0).Add("Position", "0,0");
  b.AddKeyPoint(o, "B", 1000).Add("Position", "0,0");
  TestSlide t(b, kSlide, 0, 5000);
  TGlmObject* obj = t.Child(0);
  t.Slide->SetTime(500, true);
  Ref<TRecordingDrawer> d = New<TRecordingDrawer>();
  t.Slide->Draw(d.Get());
  EXPECT_FALSE(t.Slide->IsModified());
  t.Slide->SetTime(600, true);
  EXPECT_FALSE(obj->LayoutChanged());
  // The smallest change of the opacity that the key frame can hold.
  obj->Props->KeyFrames[1]->SetValue(ap_Opacity, std::nextafter(100.0f, 0.0f));
  // At 1000 the second key frame holds fully. Its opacity is one float step below 100, about
  // 0.0000076, and must still be seen, so no tolerance may be applied here.
  t.Slide->SetTime(1000, true);
  EXPECT_TRUE(obj->LayoutChanged());
  EXPECT_TRUE(t.Slide->IsModified());
}

TEST(ObjectGeometry, DisplaySizesFromTheKeyFrames) {
  TestKinds kinds;
  ShowBuilder b;
  ShowBuilder::Slide& s = b.AddSlide(5000);
  IniNode& near = Plain(b, *s.root, "Near", 100, 100);
  b.AddKeyPoint(near, "A", 0).Add("ZPos", -200);  // depth −h
  b.AddKeyPoint(near, "B", 2000).Add("ZPos", 0);
  IniNode& nearer = Plain(b, *s.root, "Nearer", 100, 50);
  b.AddKeyPoint(nearer, "A", 2000).Add("ZPos", -400);  // depth −2h
  TestSlide t(b, kSlide, 0, 5000);
  auto* a = static_cast<TTestObject*>(t.Child(0));
  auto* c = static_cast<TTestObject*>(t.Child(1));
  // Clears what was counted while the slide was built, so that the sweep alone is measured.
  a->Evaluations = 0;
  t.Slide->SetTime(0, true);
  // Times 0 and 2000 once each, the restore, and the frame itself.
  EXPECT_EQ(a->Evaluations, 4);
  // Marks the sweep as done, so later frames skip it.
  EXPECT_EQ(t.Slide->SizesMeasured, 1);
  EXPECT_FLOAT_EQ(a->MinDepth, 2);
  // The display size is the object's size times MinDepth: 100 * 2 here, and 100 * 10 by 50 * 10
  // for the nearer object.
  EXPECT_FLOAT_EQ(a->DisplaySize.X, 200);
  EXPECT_FLOAT_EQ(a->DisplaySize.Y, 200);
  EXPECT_FLOAT_EQ(c->MinDepth, 10);
  EXPECT_FLOAT_EQ(c->DisplaySize.X, 1000);
  EXPECT_FLOAT_EQ(c->DisplaySize.Y, 500);
  EXPECT_FLOAT_EQ(t.Slide->DisplaySize.X, 800);
  EXPECT_FLOAT_EQ(t.Slide->ReferenceSize.Y, 600);
  // Once per load.
  a->Evaluations = 0;
  t.Slide->SetTime(100, true);
  // No sweep any more, just the frame itself.
  EXPECT_EQ(a->Evaluations, 1);

  // A refusing call-back stops the sweep after the first time.
  TestSlide r(b, kSlide, 0, 5000);
  auto* ra = static_cast<TTestObject*>(r.Child(0));
  ra->Evaluations = 0;
  // The mode is global, so it has to go back to 0 after the call or later tests would be stopped
  // too.
  SetLoadCallBackMode(3);
  r.Slide->SetTime(0, true);
  SetLoadCallBackMode(0);
  // One time of the sweep, the restore and the frame itself. A sweep that was stopped still puts
  // the slide's time back.
  EXPECT_EQ(ra->Evaluations, 3);
  // After an aborted sweep no size is stored, not even a partial one.
  EXPECT_EQ(ra->DisplaySize.X, 0);
}

// ---------------------------------------------------------------------------

TEST(ObjectColorState, FiltersActiveAndChanged) {
  TestKinds kinds;
  // The filter sits on the first key frame in one round and on the second in the other.
  for (int graded : {0, 1}) {
    ShowBuilder b;
    ShowBuilder::Slide& s = b.AddSlide(5000);
    IniNode& o = Plain(b, *s.root, "O", 100, 100, "Image");
    IniNode& k0 = b.AddKeyPoint(o, "A", 0);
    IniNode& k1 = b.AddKeyPoint(o, "B", 1000);
    (graded == 0 ? k0 : k1).Object("Levels", "Filter").Add("Min", 10);
    TestSlide t(b, kSlide, 0, 5000);
    TGlmObject* obj = t.Child(0);
    // The cursor is set by hand, so FiltersActive is tested without any evaluation.
    TKeyFrameCursor& c = obj->Props->Cursors[kColorGroup];
    c.Cur = 0;
    c.Next = 1;
    const struct {
      double t;
      bool active;
    } cases[] = {{0, graded == 0}, {1, graded == 1}, {0.5, true}, {std::nan(""), true}};
    // At T = 0 the current key frame alone counts, and at T = 1 the next one alone. In between
    // either is enough, and NaN, which equals neither end, is treated like a time in between.
    for (const auto& w : cases) {
      c.T = w.t;
      EXPECT_EQ(obj->FiltersActive(), w.active) << graded << " " << w.t;
    }
    EXPECT_TRUE(obj->KeyFrameHasFilters(graded));
    EXPECT_FALSE(obj->KeyFrameHasFilters(2));
    // An index before the first or after the last key frame answers false instead of reading
    // outside the list.
    EXPECT_FALSE(obj->KeyFrameHasFilters(-1));
  }

  ShowBuilder b;
  ShowBuilder::Slide& s = b.AddSlide(5000);
  IniNode& o = Plain(b, *s.root, "O", 100, 100, "Image");
  b.AddKeyPoint(o, "A", 0).Object("Levels", "Filter").Add("Min", 10);
  b.AddKeyPoint(o, "B", 1000);
  TestSlide t(b, kSlide, 0, 5000);
  TGlmObject* obj = t.Child(0);
  t.Slide->SetTime(500, true);
  // Each UpdateParams in this part makes the present state the one that the next FiltersChanged
  // compares with.
  obj->UpdateParams(false);
  EXPECT_FALSE(obj->FiltersChanged());
  t.Slide->SetTime(600, true);
  // The filter fades between the two key frames, so a new time alone is a change of its effect.
  EXPECT_TRUE(obj->FiltersChanged());
  EXPECT_TRUE(obj->LayoutChanged());
  obj->UpdateParams(false);
  t.Slide->SetTime(1500, true);  // past the graded key frame: inactive
  // Going from active to inactive counts as a change once, so that the last graded picture is
  // replaced.
  EXPECT_TRUE(obj->FiltersChanged());
  obj->UpdateParams(false);
  t.Slide->SetTime(1600, true);
  // Inactive before and after: the time moves on but there is nothing to redraw for the filters.
  EXPECT_FALSE(obj->FiltersChanged());
}

TEST(ObjectGeometry, MatrixHelpers) {
  const TMatrix3x3 a = {{1, 2, 0}, {0, 1, 0}, {0, 0, 2}};
  const TMatrix3x3 b = {{0, 1, 0}, {1, 0, 0}, {0, 0, 1}};
  TMatrix3x3 m;
  MulMatrix3x3(m, a, b);
  // The order is a times b: 1 * 0 + 2 * 1 = 2. The product b times a would have 0 here.
  EXPECT_EQ(m[0][0], 2);
  EXPECT_EQ(m[0][1], 1);
  EXPECT_EQ(m[2][2], 2);
  T3DPoint r;
  TransformRow3(r, T3DPoint{1, 1, 1}, a);
  // The point is a row in front of the matrix, so the columns are summed: 1, 2 + 1 and 2. A column
  // vector would give (3, 1, 2).
  ExpectPoint(r, 1, 3, 2, "row");
  // The smaller of 100 / 10 and 50 / 10. A zero size answers 0 instead of dividing, and a NaN side
  // is passed over for the other.
  EXPECT_EQ(FitRatio(TFloatPoint{100, 50}, TFloatPoint{10, 10}), 5);
  EXPECT_EQ(FitRatio(TFloatPoint{100, 50}, TFloatPoint{0, 10}), 0);
  EXPECT_EQ(FitRatio(TFloatPoint{NAN, 50}, TFloatPoint{10, 10}), 5);
  ExpectPoint(NormalizeVector3Safe(T3DPoint{3, 0, 4}), 0.6f, 0, 0.8f, "unit");
  // Below a small length the zero vector is answered, which avoids dividing by almost nothing.
  ExpectPoint(NormalizeVector3Safe(T3DPoint{1e-7f, 0, 0}), 0, 0, 0, "tiny");
  float v = 1;
  EXPECT_FALSE(SetIfChanged(v, 1.0000005f));
  // The new value is stored even when no change is reported. The next call compares with this
  // value, so many tiny steps can add up without a report.
  EXPECT_EQ(v, 1.0000005f);
  EXPECT_TRUE(SetIfChanged(v, 1.00001f));
}

TEST(ObjectHost, FieldsAndLoadCallBack) {
  Ref<TGlmSlideHost> h = showtest::MakeTestHost();
  // The scale is a float widened to double. Comparing with the double 1.3333 would fail, hence the
  // cast.
  EXPECT_EQ(h->PixelScale, double(1.3333f));
  EXPECT_NEAR(h->PixelScale, 1.33329999446869, 1e-14);
  EXPECT_EQ(h->GetSlideSize().X, 800);
  EXPECT_FALSE(h->ObjectPredicate);
  bool abort = false;
  // In mode 0 the call-back leaves the flag alone. Mode 3 below sets it, which is what stops the
  // size sweep in the test above.
  h->LoadCallBack(h.Get(), abort);
  EXPECT_FALSE(abort);
  SetLoadCallBackMode(3);
  h->LoadCallBack(h.Get(), abort);
  SetLoadCallBackMode(0);
  EXPECT_TRUE(abort);
  // The size call-back is empty and the section call-back is given. Create raises an assertion
  // instead of answering a host.
  EXPECT_THROW(TGlmSlideHost::Create(nullptr, false, String(), TSlideSizeCallBack(),
                                     TFindSectionCallBack::Of<&showtest::NoSection>()),
               EAssertionFailed);
}
