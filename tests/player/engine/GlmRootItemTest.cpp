/*
 * Checks how TRootItem picks what to show at a given time and in which order it draws it. TSet
 * builds two slides on one shared clock; a test moves the clock, calls Compose, then reads the
 * children, flags and times that the call left on the root. The Draw tests take their children
 * either from Compose or from direct SetChild calls, and compare the operations that a recording
 * drawer collected. Since Draw works on the state already in the root, children and view
 * parameters must be set before it.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "player/engine/GlmRootItem.h"
#include "render3d/transitions/kvDrawFilter.h"
#include "tests/show/RecordingDrawer.h"
#include "tests/show/ShowObjectsTestUtils.h"

namespace {

using showtest::TRecordingDrawer;

// A child that counts its deactivations and reports a settable change.
class TFakeItem : public TDrawItem {
  KV_CLASS(TFakeItem)
  int32_t Deactivations = 0;
  void Deactivate() override { ++Deactivations; }
  void Draw(T3DDrawer*) override {}
};

// Stands behind a TGlmFilter, so a test can see whether deactivating the root gets through the
// effect to the filter it holds.
class TFakeFilter : public TDrawFilter {
  KV_CLASS(TFakeFilter)
  int32_t Deactivations = 0;
  void Execute(TEffController*) override {}
  void Deactivate() override { ++Deactivations; }
};

// ekNone leaves the slide without a filter, ekCut gives it a filter that has no Effect, and
// ekDrawable gives it a filter with one. Compose treats the last two differently: only ekDrawable
// leads to a transition.
enum TEffectKind { ekNone, ekCut, ekDrawable };

// Slides A = {0, out-effect start 3000, in 0, out 500} and
// B = {3000, out-effect start 6000, in 500, out 0} on one shared clock.
struct TSet {
  Ref<TGlmSlideHost> Host = showtest::MakeTestHost();
  Ref<TTiming> Clock = TTiming::Create(0);
  // The third slot stays null. The 2 that the tests pass to Compose is the last index of this
  // array, while the argument after it says how many slides count.
  Ref<TDrawContainer> Slides[3];
  Ref<TFakeItem> Overlay = New<TFakeItem>();

  explicit TSet(TEffectKind BEffect = ekDrawable) {
    Slides[0] = Make(0, TSlideTiming{0, 3000, 0, 500}, ekNone);
    Slides[1] = Make(1, TSlideTiming{3000, 6000, 500, 0}, BEffect);
  }
  Ref<TDrawContainer> Make(int32_t Index, const TSlideTiming& T, TEffectKind Kind) {
    Ref<TDrawContainer> c = New<TDrawContainer>();
    c->Timing = TTimingRef(Clock.Get());
    c->Slide = TGlmSlide::Create(Host.Get(), Index, nullptr);
    c->Slide->Size = TFloatPoint{800, 600};
    c->SlideTiming = T;
    c->Index = Index;
    if (Kind != ekNone) {
      c->Slide->EffectFilter = TGlmFilter::Create();
      c->Slide->EffectFilter->Duration = T.InEffectDuration;
      // Detach gives up the temporary Ref's hold, so the effect is not released at the end of this
      // statement while the filter still points to it.
      if (Kind == ekDrawable) c->Slide->EffectFilter->Effect = TGlmEffect::Create(1).Detach();
      // The container and its slide share one filter object, so a time set through either is seen
      // through both.
      c->EffectFilter = c->Slide->EffectFilter.Get();
    }
    return c;
  }
  TDrawItem* Item(int32_t I) const { return Slides[I]->Slide.Get(); }
  // The time the container last gave its slide.
  double SlideTime(int32_t I) const { return Slides[I]->Slide->LastTime; }
};

// ---------------------------------------------------------------------------
// Compose

TEST(RootItemCompose, ChoosesTheVisibleSlides) {
  // Children: 0 = A, 1 = B, 2 = the overlay.
  struct TCase {
    const char* Name;
    int32_t Count;
    TEffectKind BEffect;
    double Clock;
    bool Result;
    std::vector<int> Children;
    bool InTransition;
    bool HasEffect;
  };
  // A stays visible until 3000 + 500 = 3500 and B starts at 3000, so 3200 falls in both spans and
  // 4000 only in B's. A cut at 3200 still shows A alone, and B takes over once A's span is past.
  // After 6000 B stays as the last slide. With no slide to show, Compose returns false and the
  // overlay is left out too.
  const TCase cases[] = {
      {"empty set", 0, ekDrawable, 1000, false, {}, false, false},
      {"one started slide", 1, ekDrawable, 1000, true, {0, 2}, false, false},
      {"newer slide not started", 2, ekDrawable, 1000, true, {0, 2}, false, false},
      {"transition that draws", 2, ekDrawable, 3200, true, {0, 1, 2}, true, true},
      {"cut shows the predecessor", 2, ekCut, 3200, true, {0, 2}, false, false},
      {"previous clock past its span", 2, ekDrawable, 4000, true, {1, 2}, false, false},
      {"cut after the predecessor's span", 2, ekCut, 4000, true, {1, 2}, false, false},
      {"clock past the newest end", 2, ekDrawable, 9000, true, {1, 2}, false, false},
      {"no slide started", 2, ekDrawable, -100, false, {}, false, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TSet set(c.BEffect);
    set.Clock->SetTime(c.Clock);
    Ref<TRootItem> root = TRootItem::Create(true);
    EXPECT_EQ(root->Compose(set.Slides, 2, c.Count, set.Overlay.Get()), c.Result);
    std::vector<TDrawItem*> expected;
    for (int k : c.Children) expected.push_back(k == 2 ? set.Overlay.Get() : set.Item(k));
    EXPECT_EQ(root->Children, expected);
    EXPECT_EQ(root->InTransition, c.InTransition);
    // In the cut cases B does have a filter, yet the root must not take it as its effect.
    EXPECT_EQ(root->Effect, c.HasEffect ? set.Slides[1]->EffectFilter : nullptr);
    if (c.Count == 0) {
      EXPECT_FALSE(root->Modified1);  // no effect now, none before
    }
  }
}

TEST(RootItemCompose, SetsSlideTimesAndFreezesTheLastAtItsEnd) {
  TSet set;
  Ref<TRootItem> root = TRootItem::Create(true);
  set.Clock->SetTime(3200);
  ASSERT_TRUE(root->Compose(set.Slides, 2, 2, set.Overlay.Get()));
  EXPECT_EQ(set.SlideTime(0), 3200);
  EXPECT_EQ(set.SlideTime(1), 3200);
  // Effect time counts from B's start: 3200 - 3000 = 200.
  EXPECT_EQ(set.Slides[1]->EffectFilter->Time, 200);
  EXPECT_EQ(root->SceneTime, 3200);

  set.Clock->SetTime(9000);
  ASSERT_TRUE(root->Compose(set.Slides, 2, 2, set.Overlay.Get()));
  EXPECT_EQ(set.SlideTime(1), 6000);  // the end of B's span
  EXPECT_EQ(root->SceneTime, 6000);
}

TEST(RootItemCompose, TimeShiftMovesEveryContainer) {
  TSet set;
  Ref<TRootItem> root = TRootItem::Create(true);
  // The shift is added to the clock: 5200 - 2000 = 3200, inside the transition. Unshifted, 5200
  // would show B alone, so InTransition proves that the shift was used.
  root->TimeShift = -2000;
  set.Clock->SetTime(5200);
  ASSERT_TRUE(root->Compose(set.Slides, 2, 2, set.Overlay.Get()));
  EXPECT_TRUE(root->InTransition);
  EXPECT_EQ(set.SlideTime(0), 3200);
  EXPECT_EQ(set.SlideTime(1), 3200);
  EXPECT_EQ(set.Slides[1]->EffectFilter->Time, 200);
}

TEST(RootItemCompose, ChangeFlagsFollowChildrenAndEffectTime) {
  TSet set;
  Ref<TRootItem> root = TRootItem::Create(true);
  set.Clock->SetTime(3200);
  ASSERT_TRUE(root->Compose(set.Slides, 2, 2, set.Overlay.Get()));
  EXPECT_TRUE(root->Modified1);  // first frame: all children new

  // Raised by hand so that the next Compose, at an unchanged clock, has to clear it.
  root->Modified2 = true;
  ASSERT_TRUE(root->Compose(set.Slides, 2, 2, set.Overlay.Get()));
  EXPECT_FALSE(root->Modified1);
  EXPECT_FALSE(root->Modified2);

  set.Clock->SetTime(3300);  // same children, the effect moved
  ASSERT_TRUE(root->Compose(set.Slides, 2, 2, set.Overlay.Get()));
  EXPECT_TRUE(root->Modified1);
  EXPECT_EQ(root->EffectTime, 300);

  set.Clock->SetTime(4000);  // B alone: the children change
  ASSERT_TRUE(root->Compose(set.Slides, 2, 2, set.Overlay.Get()));
  EXPECT_TRUE(root->Modified1);

  // B alone and still: no effect then or now is no change.
  for (double t : {4100.0, 4200.0, 5000.0}) {
    set.Clock->SetTime(t);
    ASSERT_TRUE(root->Compose(set.Slides, 2, 2, set.Overlay.Get()));
    // Only the clock moves here. Modified1 reports a change of children or effect time, not the
    // passing of time within a slide.
    EXPECT_FALSE(root->Modified1) << t;
  }
  // Back into the transition: the effect comes back, a change.
  set.Clock->SetTime(3300);
  ASSERT_TRUE(root->Compose(set.Slides, 2, 2, set.Overlay.Get()));
  EXPECT_TRUE(root->Modified1);
}

TEST(RootItem, IsModifiedAndDeactivateReachTheChildren) {
  Ref<TRootItem> root = TRootItem::Create(true);
  Ref<TFakeItem> a = New<TFakeItem>(), b = New<TFakeItem>();
  root->SetChild(0, a.Get());
  // An empty slot between two children: IsModified and Deactivate must step over it and still
  // reach b.
  root->SetChild(1, nullptr);
  root->SetChild(2, b.Get());
  // Cleared so that only a child can make IsModified true.
  root->Modified1 = false;
  EXPECT_FALSE(root->IsModified());
  b->Modified2 = true;
  EXPECT_TRUE(root->IsModified());

  Ref<TGlmFilter> effect = TGlmFilter::Create();
  Ref<TFakeFilter> filter = New<TFakeFilter>();
  effect->Filter = filter.Get();
  filter->AddRef();  // the effect owns one reference
  root->Effect = effect.Get();
  root->Deactivate();
  EXPECT_EQ(a->Deactivations, 1);
  EXPECT_EQ(b->Deactivations, 1);
  EXPECT_EQ(filter->Deactivations, 1);
}

// ---------------------------------------------------------------------------
// Draw

// The drawing operations of the calls, with the item pushed.
std::vector<std::string> Ops(const TRecordingDrawer& D, const std::vector<std::pair<TDrawItem*, std::string>>& Names) {
  std::vector<std::string> r;
  for (const showtest::TDrawCall& c : D.Calls) {
    if (c.Op == "DrawItem") continue;
    std::string s(c.Op);
    // Only these two operations get a name, matched by pointer; an item missing from Names leaves
    // the bare operation.
    if (c.Op == "PushViewParams" || c.Op == "DrawTransition")
      for (const auto& [item, name] : Names)
        if (item == c.Item) s += " " + name;
    r.push_back(s);
  }
  return r;
}

TEST(RootItemDraw, TransitionThenOverlay) {
  TSet set;
  // Differs from A's 800 x 600, so the checks below can tell which slide each value came from:
  // Size from the incoming B, View from the outgoing A.
  set.Slides[1]->Slide->Size = TFloatPoint{1440, 1080};
  Ref<TRootItem> root = TRootItem::Create(true);
  root->ViewParams.ViewRect = TFloatRect{0, 0, 1920, 1080};
  set.Clock->SetTime(3200);
  ASSERT_TRUE(root->Compose(set.Slides, 2, 2, set.Overlay.Get()));
  Ref<TRecordingDrawer> d = New<TRecordingDrawer>();
  root->Draw(d.Get());
  EXPECT_EQ(Ops(*d, {{set.Item(0), "A"}, {set.Overlay.Get(), "overlay"}}),
            (std::vector<std::string>{"DrawTransition A", "PushViewParams overlay"}));
  const showtest::TDrawCall* t = d->Of("DrawTransition").at(0);
  EXPECT_EQ(t->Item2, set.Item(1));
  EXPECT_EQ(t->Transition, set.Slides[1]->EffectFilter);
  EXPECT_EQ(t->Size.X, 1440);
  EXPECT_EQ(t->Size.Y, 1080);
  EXPECT_EQ(t->View.ViewSize.X, 800);  // the outgoing slide's own view
}

TEST(RootItemDraw, SharpenPassOnlyWithAmountAndFullShaders) {
  struct TCase {
    float Amount;
    int32_t Level;
    std::vector<std::string> Expected;
  };
  const std::vector<std::string> plain{"PushViewParams a", "PushViewParams b", "PushViewParams overlay"};
  const TCase cases[] = {
      {0, 2, plain},
      {1.5f, 1, plain},
      {1.5f, 2,
       {"BeginSharpenPass", "PushViewParams a", "PushViewParams b", "EndSharpenPass", "PushViewParams overlay"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Amount);
    SCOPED_TRACE(c.Level);
    Ref<TRootItem> root = TRootItem::Create(true);
    // The offsets are not zero, so re-basing on the pass's target shows up as 0 instead of 100.
    root->ViewParams.Viewport = TRect{100, 50, 900, 650};
    root->ViewParams.ViewOrigin = TFloatPoint{100, 50};
    Ref<TFakeItem> a = New<TFakeItem>(), b = New<TFakeItem>(), overlay = New<TFakeItem>();
    root->SetChild(0, a.Get());
    root->SetChild(1, b.Get());
    // The last child plays the overlay's part: it is pushed after EndSharpenPass, so the
    // sharpening leaves it out.
    root->SetChild(2, overlay.Get());
    root->SharpenAmount = c.Amount;
    Ref<TRecordingDrawer> d = New<TRecordingDrawer>();
    d->ShaderLevel = c.Level;
    root->Draw(d.Get());
    EXPECT_EQ(Ops(*d, {{a.Get(), "a"}, {b.Get(), "b"}, {overlay.Get(), "overlay"}}), c.Expected);
    const auto pushes = d->Of("PushViewParams");
    ASSERT_EQ(pushes.size(), 3u);
    // The sharpened case expects five operations, the plain ones three.
    const bool sharpen = c.Expected.size() == 5;
    // Under the pass the slides are drawn re-based on its target; the
    // overlay always under the whole view.
    EXPECT_EQ(pushes[0]->View.Viewport.Left, sharpen ? 0 : 100);
    EXPECT_EQ(pushes[0]->View.ViewOrigin.X, sharpen ? 0 : 100);
    EXPECT_EQ(pushes[2]->View.Viewport.Left, 100);
    if (sharpen) {
      // The recorder keeps the sharpen amount in the call's Opacity field.
      EXPECT_EQ(d->Of("EndSharpenPass").at(0)->Opacity, 1.5f);
    }
  }
}

TEST(RootItemDraw, WithoutOverlayFillsOutsideOnlyWhenAsked) {
  for (bool fill : {true, false}) {
    SCOPED_TRACE(fill);
    Ref<TRootItem> root = TRootItem::Create(fill);
    root->BackColor = TFColor{10, 20, 30};
    Ref<TFakeItem> a = New<TFakeItem>();
    root->SetChild(0, a.Get());
    // A null last child means no overlay.
    root->SetChild(1, nullptr);
    Ref<TRecordingDrawer> d = New<TRecordingDrawer>();
    root->Draw(d.Get());
    const auto fills = d->Of("FillOutsideSlide");
    ASSERT_EQ(fills.size(), fill ? 1u : 0u);
    if (fill) {
      // The fill has to be the last call, after the slide is drawn.
      EXPECT_EQ(&d->Calls.back(), fills[0]);
      EXPECT_EQ(fills[0]->Colour.B, 10);
      EXPECT_EQ(fills[0]->Colour.G, 20);
      EXPECT_EQ(fills[0]->Colour.R, 30);
    }
  }
}

TEST(RootItemDraw, ChildViewParamsCentresSlides) {
  TSet set;
  set.Slides[0]->Slide->Size = TFloatPoint{1440, 1080};
  Ref<TRootItem> root = TRootItem::Create(true);
  root->ViewParams.Viewport = TRect{0, 0, 1920, 1080};
  root->ViewParams.ViewRect = TFloatRect{0, 0, 1920, 1080};
  root->ViewParams.ViewSize = TFloatPoint{1920, 1080};
  // A slide's own origin replaces this one, as X is 240 and not 247; the overlay keeps 7 and 9.
  root->ViewParams.ViewOrigin = TFloatPoint{7, 9};
  const TViewParams s = root->ChildViewParams(set.Item(0));
  // The slide is centred in the view: (1920 - 1440) / 2 = 240 across, and (1080 - 1080) / 2 = 0
  // down.
  EXPECT_EQ(s.ViewOrigin.X, 240);
  EXPECT_EQ(s.ViewOrigin.Y, 0);
  EXPECT_EQ(s.ViewSize.X, 1440);
  EXPECT_EQ(s.ViewSize.Y, 1080);
  const TViewParams o = root->ChildViewParams(set.Overlay.Get());
  EXPECT_EQ(o.ViewOrigin.X, 7);
  EXPECT_EQ(o.ViewOrigin.Y, 9);
  EXPECT_EQ(o.ViewSize.X, 1920);
  EXPECT_EQ(o.Viewport.Right, 1920);
}

}  // namespace
