// Transition drawing: which slide is drawn how and in which order per filter
// kind, the filter kept in the transition record, the cross-fade's pixels,
// the effecter's targets, and the steps of a slide-defined effect.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <vector>

#include "render3d/screen/Dev3DRTPool.h"
#include "render3d/transitions/Dev3DEffects2.h"
#include "render3d/transitions/kvDrawFilter2.h"
#include "tests/render3d/CompositorTestDoubles.h"

namespace {

using namespace compositor_test;

constexpr int kW = 64;
constexpr int kH = 48;
constexpr double kDuration = 1000;

Ref<TGlmEffect> MakeEffect(int32_t Type, std::initializer_list<int> SetFlags, std::vector<float> Floats = {}) {
  Ref<TGlmEffect> e = TGlmEffect::Create(Type);
  e->Flags.assign(12, 0);
  for (const int f : SetFlags) e->Flags[size_t(f)] = 1;
  e->IntParams.assign(4, 0);
  e->FloatParams = Floats.empty() ? std::vector<float>(3, 0) : Floats;
  return e;
}

Ref<TGlmFilter> MakeTransition(Ref<TGlmEffect> Effect, double Time) {
  Ref<TGlmFilter> t = TGlmFilter::Create();
  t->Effect = Effect.Detach();
  t->Duration = kDuration;
  t->Time = Time;
  return t;
}

// What happened, in order: "<name> plain", "<name> via" (drawn by the
// effecter's call-back), "<name> prepare A B", and the slide filter's steps.
using TCallLog = std::vector<std::string>;

// A slide filling its whole view with one opaque colour (0xAARRGGBB).
class TSlide : public TDrawItem {
  KV_CLASS(TSlide)
  TSlide(std::string AName, uint32_t AColour, TCallLog* ALog) : Name(std::move(AName)), Colour(AColour), Log(ALog) {}
  std::string Name;
  uint32_t Colour;
  TCallLog* Log;
  std::function<void(T3DDrawer*)> OnDraw;
  void Draw(T3DDrawer* Drawer) override {
    Log->push_back(Name + (Drawer->EffectSlide == this ? " via" : " plain"));
    if (OnDraw) OnDraw(Drawer);
    const TFloatRect& v = Drawer->View.ViewRect;
    Drawer->Screen->DrawQuad(T3DPoint{v.Left, v.Top, 0}, T3DPoint{v.Right, v.Top, 0}, T3DPoint{v.Left, v.Bottom, 0},
                             T3DPoint{v.Right, v.Bottom, 0}, Colour, Colour, Colour, Colour);
  }
  void Prepare(T3DDrawer*, double A, double B) override {
    Log->push_back(Name + " prepare " + std::to_string(int(A)) + " " + std::to_string(int(B)));
  }
};

// A slide-defined effect recording its steps; its effect item draws a green
// square over the middle.
class TRecordingSlideFilter : public TSlideEffFilter {
  KV_CLASS(TRecordingSlideFilter)
  TCallLog* Log = nullptr;
  T3DDrawer* Drawer = nullptr;
  TCustomD3DEffecter* Bound = nullptr;
  float Progress = -1;
  std::vector<uint32_t> Screen;   // the back buffer at BindTargets
  uint32_t Targets[2] = {};          // the slide targets' middles at BindTargets
  std::function<void(TRecordingSlideFilter*)> OnBind;

  void Execute(TEffController*) override { Log->push_back("execute"); }
  void BindTargets(TCustomD3DEffecter* Effecter) override {
    Log->push_back("bind");
    Bound = Effecter;
    if (OnBind) OnBind(this);
  }
  void UnbindTargets() override {
    Log->push_back("unbind");
    Bound = nullptr;
  }
  void CreateDeviceResources(T3DDrawer*) override {}
  void SetProgress(float P) override {
    Log->push_back("progress");
    Progress = P;
  }
  void SetSlides(TDrawItem* Outgoing, TDrawItem* Incoming) override {
    Log->push_back("slides " + static_cast<TSlide*>(Outgoing)->Name + " " + static_cast<TSlide*>(Incoming)->Name);
  }
};

class CompositorTransitionsGL : public CompositorGL {
 protected:
  void SetUp() override {
    CompositorGL::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    D = MakeDrawer(kW, kH);
    // The effecter clips to the slide rectangle of the view applied last.
    D->SetViewOffset(TFloatPoint{0, 0});
    Out = New<TSlide>("out", 0xFFFF0000u, &Log);
    In = New<TSlide>("in", 0xFF0000FFu, &Log);
  }
  void TearDown() override {
    Out = nullptr;
    In = nullptr;
    CompositorGL::TearDown();
  }

  // The one-to-one view of the whole output.
  TViewParams FullView() {
    TViewParams v;
    v.Viewport = TRect{0, 0, kW, kH};
    v.ViewRect = TFloatRect{0, 0, float(kW), float(kH)};
    v.ViewSize = TFloatPoint{float(kW), float(kH)};
    return v;
  }

  // One frame over black drawing the transition under View; answers the
  // back buffer. The effecter's slide targets must be free again after it.
  std::vector<uint32_t> Frame(TGlmFilter* Transition, const TViewParams& View,
                              TFloatPoint SlideSize = TFloatPoint{float(kW), float(kH)}) {
    Ref<TFuncItem> scene = New<TFuncItem>();
    scene->OnDraw = [&](T3DDrawer* d) {
      d->SetViewOffset(TFloatPoint{0, 0});
      d->Screen->Clear(Background, false);
      d->DrawTransition(Out.Get(), In.Get(), Transition, View, SlideSize);
    };
    D->NoPresent = true;
    D->RenderItem(scene.Get());
    EXPECT_FALSE(D->Effecter->SlideTargets[0]) << "target 0 kept";
    EXPECT_FALSE(D->Effecter->SlideTargets[1]) << "target 1 kept";
    EXPECT_EQ(D->EffectSlide, nullptr);
    return ReadBack(D->Screen);
  }
  std::vector<uint32_t> Frame(TGlmFilter* Transition) { return Frame(Transition, FullView()); }

  T3DDrawer* D = nullptr;
  uint32_t Background = 0xFF000000u;  // cleared before the transition
  TCallLog Log;
  Ref<TSlide> Out, In;
};

uint32_t Middle(const std::vector<uint32_t>& Px) { return Px[size_t(kH / 2) * kW + kW / 2]; }

void ExpectRgb(uint32_t C, int R, int G, int B, int Tolerance = 2) {
  EXPECT_NEAR(Channel(C, 0), R, Tolerance) << std::hex << C;
  EXPECT_NEAR(Channel(C, 1), G, Tolerance) << std::hex << C;
  EXPECT_NEAR(Channel(C, 2), B, Tolerance) << std::hex << C;
}

TEST_F(CompositorTransitionsGL, OnlyOneSlideOutsideTheTransition) {
  // No transition: the outgoing slide alone.
  ExpectRgb(Middle(Frame(nullptr)), 255, 0, 0);
  EXPECT_EQ(Log, TCallLog({"out plain"}));
  // At the end and slightly before the start: the incoming slide alone, and
  // the filter made for the record stays in it.
  for (const double time : {kDuration, -0.001}) {
    SCOPED_TRACE(time);
    Log.clear();
    Ref<TGlmFilter> t = MakeTransition(MakeEffect(1, {}), time);
    ExpectRgb(Middle(Frame(t.Get())), 0, 0, 255);
    EXPECT_EQ(Log, TCallLog({"in plain"}));
    ASSERT_TRUE(t->Filter);
    EXPECT_EQ(t->Filter->DrawRect, (TRect{0, 0, kW, kH}));
  }
  // An effect without an enabled variant draws the incoming slide plainly.
  Log.clear();
  Ref<TGlmFilter> none = MakeTransition(MakeEffect(7, {4}), 500);
  ExpectRgb(Middle(Frame(none.Get())), 0, 0, 255);
  EXPECT_EQ(Log, TCallLog({"in plain"}));
  EXPECT_FALSE(none->Filter);
}

TEST_F(CompositorTransitionsGL, CrossFadeHalfWay) {
  Ref<TGlmFilter> t = MakeTransition(MakeEffect(1, {}), 500);
  const std::vector<uint32_t> px = Frame(t.Get());
  ExpectRgb(Middle(px), 128, 0, 127);
  ExpectRgb(px[0], 128, 0, 127);
  EXPECT_EQ(Log, TCallLog({"out plain", "in via"}));
  EXPECT_FLOAT_EQ(t->Filter->Time, 500.0f);
}

TEST_F(CompositorTransitionsGL, TheFirstCrossFadeFrameBuildsNoProgram) {
  auto programsBuilt = [&] {
    const std::vector<std::string> calls =
        os::d3d::test::DeviceCalls(static_cast<T3DRenderer9*>(D->Screen->Renderer.Get())->Store->Device);
    return std::count(calls.begin(), calls.end(), "CreatePixelShader");
  };
  const auto before = programsBuilt();
  Ref<TGlmFilter> t = MakeTransition(MakeEffect(1, {}), 0);
  ExpectRgb(Middle(Frame(t.Get())), 255, 0, 0);
  EXPECT_EQ(programsBuilt(), before) << "a program was built in the transition's first frame";
}

// A transition drawn once ahead, off screen: its first frames make no
// target, program or vertex buffer; the warm-up presents nothing and puts
// the record's time back.
TEST_F(CompositorTransitionsGL, AWarmedUpTransitionsFirstFramesMakeNothing) {
  auto made = [&] {
    const std::vector<std::string> calls =
        os::d3d::test::DeviceCalls(static_cast<T3DRenderer9*>(D->Screen->Renderer.Get())->Store->Device);
    size_t n = 0;
    for (const char* op : {"CreateTexture", "CreateVolumeTexture", "CreatePixelShader", "CreateVertexBuffer", "Present"})
      n += size_t(std::count(calls.begin(), calls.end(), op));
    return n;
  };
  const struct {
    const char* Name;
    Ref<TGlmEffect> Effect;
  } rows[] = {
      {"dissolve", MakeEffect(1, {})},
      {"push", MakeEffect(7, {0})},
      {"overturn", MakeEffect(10, {1})},
      {"two slides", MakeEffect(11, {3}, {0.3f, 0.4f, 45})},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.Name);
    D = MakeDrawer(kW, kH);
    D->SetViewOffset(TFloatPoint{0, 0});
    Ref<TGlmFilter> t = MakeTransition(row.Effect, 0);
    const size_t before = made();
    ASSERT_TRUE(D->WarmUpTransition(Out.Get(), In.Get(), t.Get(), FullView(), TFloatPoint{float(kW), float(kH)}));
    EXPECT_GT(made(), before) << "the warm-up made the targets";
    EXPECT_EQ(t->Time, 0);
    EXPECT_FALSE(D->NoPresent);
    EXPECT_FALSE(D->Effecter->SlideTargets[0]);
    EXPECT_TRUE(t->Filter) << "the filter made ahead";
    const size_t warmed = made();
    for (const double time : {0.0, 16.0, 520.0}) {
      t->Time = time;
      Frame(t.Get());
    }
    EXPECT_EQ(made(), warmed) << "the transition's first frames made a target, program or buffer";

  }
}

TEST_F(CompositorTransitionsGL, FilterFollowsTheViewRect) {
  Ref<TGlmFilter> t = MakeTransition(MakeEffect(1, {}), 250);
  TViewParams v = FullView();
  v.ViewRect = TFloatRect{0.5f, 1.5f, 40.5f, 31.5f};  // rounds to (0, 2, 40, 32)
  Frame(t.Get(), v);
  TDrawFilter* first = t->Filter;
  ASSERT_TRUE(first);
  EXPECT_EQ(first->DrawRect, (TRect{0, 2, 40, 32}));
  EXPECT_EQ(first->Rect, (TRect{0, 2, 40, 32}));
  Frame(t.Get(), v);
  EXPECT_EQ(t->Filter, first);  // the same rectangle keeps it
  v.ViewRect = TFloatRect{0, 0, 48, 32};
  Frame(t.Get(), v);
  ASSERT_TRUE(t->Filter);
  EXPECT_EQ(t->Filter->DrawRect, (TRect{0, 0, 48, 32}));
  EXPECT_EQ(t->Filter->Rect, (TRect{0, 0, 48, 32}));
  EXPECT_FLOAT_EQ(t->Filter->Time, 250.0f);

  // A slide-defined filter stays whatever its rectangle.
  Ref<TRecordingSlideFilter> s = New<TRecordingSlideFilter>();
  s->Log = &Log;
  s->Setup(TRect{0, 0, 10, 10}, float(kDuration), 0);
  s->DrawRect = TRect{0, 0, 10, 10};
  FreeAndNil(t->Filter);
  t->Filter = Ref<TDrawFilter>(s).Detach();
  Frame(t.Get(), v);
  EXPECT_EQ(t->Filter, s.Get());
  EXPECT_EQ(s->DrawRect, (TRect{0, 0, 10, 10}));
}

// Which slide each filter kind draws how, in the painter's order.
TEST_F(CompositorTransitionsGL, PaintersOrderPerFilterKind) {
  const struct {
    const char* Name;
    Ref<TGlmEffect> Effect;
    double Time;
    bool Reverse;
    TCallLog Expected;
  } rows[] = {
      {"dissolve", MakeEffect(1, {}), 300, false, {"out plain", "in via"}},
      {"dissolve reversed", MakeEffect(1, {}), 300, true, {"in plain", "out via"}},
      {"push reversed", MakeEffect(7, {2}), 300, true, {"in plain", "out via"}},
      {"overturn first half", MakeEffect(10, {1}), 499, false, {"out via", "in prepare 500 500"}},
      {"overturn at half", MakeEffect(10, {1}), 500, false, {"in via", "out prepare 500 500"}},
      {"overturn reversed first half", MakeEffect(10, {1}), 499, true, {"in via"}},
      {"overturn reversed second half", MakeEffect(10, {1}), 500, true, {"out via"}},
      {"two slides first half", MakeEffect(11, {3}, {0.3f, 0.4f, 45}), 499, false, {"in via", "out via"}},
      {"two slides at half", MakeEffect(11, {3}, {0.3f, 0.4f, 45}), 500, false, {"out via", "in via"}},
      {"two slides reversed first half", MakeEffect(11, {3}, {0.3f, 0.4f, 45}), 499, true, {"out via", "in via"}},
      {"two slides reversed second half", MakeEffect(11, {3}, {0.3f, 0.4f, 45}), 500, true, {"in via", "out via"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.Name);
    Ref<TGlmFilter> t = MakeTransition(row.Effect, 0);
    Frame(t.Get());  // time 0: makes the filter, draws the outgoing slide through it
    ASSERT_TRUE(t->Filter);
    t->Filter->Reverse = row.Reverse;
    t->Time = row.Time;
    Log.clear();
    auto* two = dynamic_cast<TTwoSlidesEffect*>(t->Filter);
    const int32_t calls = two ? two->CallCount : 0;
    Frame(t.Get());
    EXPECT_EQ(Log, row.Expected);
    if (two) {
      EXPECT_EQ(two->CallCount, calls + 2);
    }
  }
}

TEST_F(CompositorTransitionsGL, PushInvertsOnlyForTheOutgoingSlide) {
  Ref<TGlmFilter> t = MakeTransition(MakeEffect(7, {2}), 300);
  Frame(t.Get());
  auto* push = dynamic_cast<TPushFilter*>(t->Filter);
  ASSERT_TRUE(push);
  EXPECT_EQ(Log, TCallLog({"out via", "in via"}));
  EXPECT_FLOAT_EQ(push->Time, 300.0f);
  EXPECT_EQ(push->Direction, 1);
  // The outgoing slide saw the inverted filter, the incoming one the frame's.
  Log.clear();
  std::vector<std::pair<float, int32_t>> seen;
  auto record = [&](T3DDrawer*) { seen.emplace_back(push->Time, push->Direction); };
  Out->OnDraw = record;
  In->OnDraw = record;
  t->Time = 400;
  Frame(t.Get());
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_FLOAT_EQ(seen[0].first, 600.0f);
  EXPECT_EQ(seen[0].second, 2);
  EXPECT_FLOAT_EQ(seen[1].first, 400.0f);
  EXPECT_EQ(seen[1].second, 1);
  EXPECT_FLOAT_EQ(push->Time, 400.0f);
  EXPECT_EQ(push->Direction, 1);
}

TEST_F(CompositorTransitionsGL, TargetsGoBackWhenASlideRaises) {
  Ref<TGlmFilter> t = MakeTransition(MakeEffect(7, {2}), 300);
  Frame(t.Get());
  auto* push = dynamic_cast<TPushFilter*>(t->Filter);
  ASSERT_TRUE(push);
  Out->OnDraw = [](T3DDrawer*) { throw std::runtime_error("slide failed"); };
  t->Time = 400;
  Ref<TFuncItem> scene = New<TFuncItem>();
  scene->OnDraw = [&](T3DDrawer* d) { d->DrawTransition(Out.Get(), In.Get(), t.Get(), FullView(), TFloatPoint{1, 1}); };
  EXPECT_THROW(D->RenderItem(scene.Get()), std::runtime_error);
  EXPECT_FALSE(D->Effecter->SlideTargets[0]);
  EXPECT_EQ(D->EffectSlide, nullptr);
  EXPECT_FLOAT_EQ(push->Time, 400.0f);
  EXPECT_EQ(push->Direction, 1);
}

TEST_F(CompositorTransitionsGL, GetCenteredEffectView) {
  TViewParams v = FullView();
  v.Viewport = TRect{10, 20, 110, 80};
  v.ViewRect = TFloatRect{5, 5, 45, 35};
  v.ViewOrigin = TFloatPoint{3, 4};
  TViewParams c;
  D->GetCenteredEffectView(c, v);
  EXPECT_EQ(c.Viewport, v.Viewport);
  EXPECT_EQ(c.ViewOrigin.X, 10.0f);
  EXPECT_EQ(c.ViewOrigin.Y, 20.0f);
  EXPECT_EQ(c.ViewRect.Left, 30.0f);
  EXPECT_EQ(c.ViewRect.Top, 15.0f);
  EXPECT_EQ(c.ViewRect.Right, 70.0f);
  EXPECT_EQ(c.ViewRect.Bottom, 45.0f);
  EXPECT_EQ(c.ViewSize.X, 40.0f);
  EXPECT_EQ(c.ViewSize.Y, 30.0f);
}

TEST_F(CompositorTransitionsGL, SlideDefinedEffect) {
  Ref<TRecordingSlideFilter> s = New<TRecordingSlideFilter>();
  s->Log = &Log;
  s->SlideMode = 3;
  s->Setup(TRect{0, 0, kW, kH}, float(kDuration), 0);
  Ref<TSlide> effect = New<TSlide>("effect", 0xFF00FF00u, &Log);
  s->EffectItem = effect;
  // What each slide sees while it renders.
  auto state = [&](TDrawItem* Self) {
    return [this, Self](T3DDrawer* d) {
      Log.push_back("mode " + std::to_string(Self->SlideEffectMode) + " rendering " +
                    std::to_string(d->RenderingEffectSlides) + " target " +
                    std::to_string(d->Effecter->CurrentTarget));
    };
  };
  Out->OnDraw = state(Out.Get());
  In->OnDraw = state(In.Get());
  effect->OnDraw = state(effect.Get());
  s->OnBind = [&](TRecordingSlideFilter* f) {
    f->Screen = ReadBack(D->Screen);
    for (int i = 0; i < 2; ++i) {
      TRenderTargetTexture* target = f->Bound->GetSlideTarget(i);
      ASSERT_TRUE(target);
      f->Targets[i] = ReadTarget(target)[size_t(kH / 2) * size_t(target->Size.X) + kW / 2];
    }
  };
  Ref<TGlmFilter> t = MakeTransition(nullptr, 250);
  t->Filter = Ref<TDrawFilter>(s).Detach();
  D->ScaleX = D->ScaleY = 1;
  Background = 0xFFFFFFFFu;
  const std::vector<uint32_t> px = Frame(t.Get(), FullView(), TFloatPoint{128, 24});
  EXPECT_EQ(Log, TCallLog({"out via", "mode 3 rendering 1 target 0", "in via", "mode 3 rendering 1 target 1",
                       "progress", "slides out in", "bind", "effect plain", "mode 0 rendering 0 target 0",
                       "unbind"}));
  EXPECT_FLOAT_EQ(s->Progress, 0.25f);
  EXPECT_EQ(Out->SlideEffectMode, 0);
  EXPECT_EQ(In->SlideEffectMode, 0);
  EXPECT_FALSE(D->RenderingEffectSlides);
  // The slides in their targets, the viewport black before the effect.
  ExpectRgb(s->Targets[0], 255, 0, 0, 0);
  ExpectRgb(s->Targets[1], 0, 0, 255, 0);
  ASSERT_EQ(s->Screen.size(), size_t(kW) * kH);
  EXPECT_EQ(Middle(s->Screen), 0xFF000000u);
  ExpectRgb(Middle(px), 0, 255, 0, 0);
  // The picture scale stays after the call.
  EXPECT_DOUBLE_EQ(D->ScaleX, 2.0);
  EXPECT_DOUBLE_EQ(D->ScaleY, 0.5);
}

}  // namespace

namespace {

// Slide and push move whole pictures (their edges extended in the target
// first): half-way the incoming slide fills the right half.
TEST_F(CompositorTransitionsGL, MovedSlidesHalfWay) {
  for (const int32_t type : {8, 7}) {
    SCOPED_TRACE(type);
    Ref<TGlmFilter> t = MakeTransition(MakeEffect(type, {0}), 500);
    const std::vector<uint32_t> px = Frame(t.Get());
    ASSERT_TRUE(t->Filter && t->Filter->ExtendEdges);
    for (const int y : {1, kH / 2, kH - 2}) {
      ExpectRgb(px[size_t(y) * kW + 2], 255, 0, 0);
      ExpectRgb(px[size_t(y) * kW + kW / 2 - 2], 255, 0, 0);
      ExpectRgb(px[size_t(y) * kW + kW / 2 + 2], 0, 0, 255);
      ExpectRgb(px[size_t(y) * kW + kW - 2], 0, 0, 255);
    }
  }
}

// Picture slides through the texture cache: each transition type at p = 0,
// 0.5 and 1 reads back the same (within 2) with the device's draw shortcuts
// (the mipmapped tiles sample their level 0 directly where they are drawn
// at one texel a pixel, opaque draws go unblended) and without them, the
// tiles then going through their trilinear filter as before. The earlier
// path runs with anisotropy 1, which is what a GPU samples there: the
// software rasteriser's anisotropic footprint also weighs neighbouring
// texels and the next level at one texel a pixel. The pictures have grain,
// so that a level other than 0 shows; drawn minified (0.6), scaled alike
// along both axes, the shortcuts take the isotropic filter, which is what
// the anisotropic one gives there on a GPU.
TEST_F(CompositorTransitionsGL, PictureSlidesReadBackAlikeOnBothDrawPaths) {
  auto photo = [](int Which) {
    return [Which](int x, int y) {
      uint32_t c = 0xFF000000u;
      for (int ch = 0; ch < 3; ++ch) {
        const double k = Which * 3 + ch;
        const uint32_t h = (uint32_t(x) * 73856093u ^ uint32_t(y) * 19349663u ^ uint32_t(k) * 83492791u) * 2654435761u;
        const int v = 128 + int(70 * std::sin(x / (9.0 + k) + y / (13.0 - k))) +
                      int(20 * std::cos(x / 2.3 - y / (3.1 + k))) + int(h >> 27) - 16;
        c |= uint32_t(std::clamp(v, 0, 255)) << (16 - 8 * ch);
      }
      return c;
    };
  };
  const Ref<TImage> pictures[2] = {Picture(kW, kH, photo(0)), Picture(kW, kH, photo(1))};
  float scale = 1;
  for (int i = 0; i < 2; ++i) {
    TSlide* slide = i == 0 ? Out.Get() : In.Get();
    slide->Colour = 0;  // the slide's own quad leaves the picture as it is
    slide->OnDraw = [picture = pictures[i].Get(), &scale](T3DDrawer* d) {
      const TFloatRect& v = d->View.ViewRect;
      d->DrawImage(picture, T3DPoint{v.Left + 3, v.Top + 2, 0}, TFloatPoint{0, 0}, T3DPoint{scale, 0, 0},
                   T3DPoint{0, scale, 0}, DefaultDrawImageParams);
    };
  }
  struct TCase {
    const char* Name;
    std::function<Ref<TGlmEffect>()> Make;
  };
  const TCase cases[] = {
      {"cross-fade", [] { return MakeEffect(1, {}); }},
      {"hour hand", [] { return MakeEffect(2, {6, 2, 3}); }},
      {"square", [] {
         Ref<TGlmEffect> e = MakeEffect(3, {4});
         e->IntParams = {50, 50, 0, 0};
         return e;
       }},
      {"gates", [] { return MakeEffect(4, {0}); }},
      {"page", [] { return MakeEffect(5, {0}); }},
      {"mosaic", [] {
         Ref<TGlmEffect> e = MakeEffect(6, {});
         e->IntParams = {7, 5, 40, 1234};
         return e;
       }},
      {"push", [] { return MakeEffect(7, {2}); }},
      {"slide", [] { return MakeEffect(8, {0}); }},
      {"curling", [] { return MakeEffect(9, {2, 3}); }},
      {"flip", [] { return MakeEffect(10, {1}); }},
      {"swap", [] { return MakeEffect(11, {3}, {0.3f, 0.4f, 45}); }},
  };
  auto* renderer = dynamic_cast<T3DRenderer9*>(D->Screen->Renderer.Get());
  ASSERT_TRUE(renderer);
  const int32_t anisotropy = renderer->MaxAnisotropy;
  struct TRestore {
    T3DRenderer9* Renderer;
    int32_t Anisotropy;
    ~TRestore() {
      os::d3d::test::SetDrawShortcuts(true);
      Renderer->MaxAnisotropy = Anisotropy;
    }
  } restore{renderer, anisotropy};
  for (const float s : {1.0f, 0.6f})
    for (const TCase& c : cases)
      for (const double time : {0.0, 500.0, 1000.0}) {
        SCOPED_TRACE(std::string(c.Name) + " at " + std::to_string(time) + ", scale " + std::to_string(s));
        scale = s;
        std::vector<uint32_t> frames[2];
        for (const bool levelZero : {true, false}) {
          os::d3d::test::SetDrawShortcuts(levelZero);
          renderer->MaxAnisotropy = levelZero ? anisotropy : 1;
          Ref<TGlmFilter> t = MakeTransition(c.Make(), time);
          frames[levelZero] = Frame(t.Get());
        }
        int most = 0;
        for (size_t k = 0; k < frames[0].size(); ++k)
          for (int ch = 0; ch < 3; ++ch)
            most = std::max(most, std::abs(Channel(frames[0][k], ch) - Channel(frames[1][k], ch)));
        EXPECT_LE(most, 2);
      }
}

}  // namespace
