// Transitions defined by an effect node of the show: the filter's producer
// and effect slide, its progress, its backgrounds, the slide targets lent to
// the effect buffers, and one such transition drawn on an offscreen device.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "foundation/threads/kvTiming.h"
#include "render3d/screen/Dev3DRTPool.h"
#include "render3d/transitions/Dev3DEffects2.h"
#include "render3d/transitions/kvDrawFilter.h"
#include "show/objects/GlmSlideEffect.h"
#include "show/slides/kvGlmSlideUtils3.h"
#include "showdata/loader/kvGlmFileAccessor2.h"
#include "showdata/loader/kvGlmSource2.h"
#include "tests/render3d/OffscreenGLFixture.h"
#include "tests/show/ShowObjectsTestUtils.h"

using showwriter::IniNode;
using showwriter::ShowBuilder;

namespace {

// Two slides, each with a picture when asked, and the effect "effect_Fx"
// designed at 1280 x 720, 1000 ms long, whose root holds images standing
// for buffers 1 .. Buffers.
ShowBuilder EffectShow(int CustomEffBg, int Buffers = 3, bool Pictures = true) {
  // Builds the show in memory. The slides' key times are 3000 and 6000, and the effect node is a
  // section of its own beside them. With Pictures false the slides stay empty, so only their
  // backgrounds can be drawn.
  ShowBuilder b;
  for (int i = 1; i <= 2; ++i) {
    ShowBuilder::Slide& s = b.AddSlide(3000 * i);
    if (!Pictures) continue;
    // The order matters: Picture becomes child 0 and Split child 1, and the background test picks
    // them by these indexes.
    b.AddKeyPoint(b.AddImage(*s.root, "Picture", "none.png"), "K", 0);
    b.AddKeyPoint(b.AddImage(*s.root, "Split", "none.png"), "K", 0);
  }
  IniNode& fx = b.Section("effect_Fx");
  fx.Set("opt_scr_width", 1280).Set("opt_scr_height", 720).Set("CustomEffTime", 1000).Set("CustomEffBg", CustomEffBg);
  fx.Set("TransparentBg", 1);
  IniNode& root = fx.Object("Container", "Root");
  // Buffer numbers start at 1. The default of 3 gives one image more than the two targets a filter
  // is lent, so the last one shows what happens to an unserved buffer.
  for (int n = 1; n <= Buffers; ++n)
    b.AddKeyPoint(b.AddImage(root, "Buffer" + std::to_string(n), "").Set("ReplaceWithEffectBuffer", n), "K", 0);
  return b;
}

// Loads a built show and holds what a transition needs: A is the outgoing slide and B the incoming
// one. Project must stay alive while a pointer from Node() is in use, since that section belongs
// to it.
struct EffectRig {
  Ref<TIniFile> Project;
  Ref<TFileAccessor> Accessor;
  Ref<TGlmSource> Src;
  Ref<TSlideProducer> P;
  Ref<TGlmSlide> A, B;

  explicit EffectRig(const ShowBuilder& Show, TPoint Screen = TPoint{1000, 563}) {
    Project = showtest::ParseProject(Show);
    Accessor = TFileAccessor::Create(New<TRealFileSource>().Get());
    Src = TGlmSource::Create(Accessor.Get(), Project.Get(), false);
    P = TSlideProducer::Create(Src.Get(), false, TEffectResourceProvider(), nullptr);
    P->SetScreenSize(Screen, 100, 100, false);
    A = P->CreateSlide(0, 0);
    B = P->CreateSlide(1, 0);
    // Red and blue backgrounds.
    A->Background.Style = B->Background.Style = 0;
    // TFColor is filled in the order blue, green, red, so {0, 0, 255} is red. Both the stored and
    // the display colour are set, to keep them in step.
    A->Background.Color1 = A->Background.DisplayColor1 = TFColor{0, 0, 255};
    B->Background.Color1 = B->Background.DisplayColor1 = TFColor{255, 0, 0};
  }
  // Releases the slides before the producer that created them. The source, accessor and project
  // follow by reverse member order.
  ~EffectRig() {
    A = nullptr;
    B = nullptr;
    P = nullptr;
  }
  TIniSection* Node() { return Project->FindSection(u"effect_Fx"); }
  // Creates the filter from the incoming slide. The result is null if the factory returns another
  // kind of filter, so a caller has to check it or be sure of the node.
  Ref<TRealSlideFilter> Filter() {
    Ref<TDrawFilter> f = CreateSlideEffectFilter(B.Get(), Node());
    return Ref<TRealSlideFilter>(dynamic_cast<TRealSlideFilter*>(f.Get()));
  }
};

// Searches direct children only and returns the first match, or null when no image stands for
// buffer N.
TGlmImage* BufferImage(TGlmSlide* Slide, int N) {
  for (int32_t i = 0; i < Slide->GetChildCount(); ++i) {
    auto* image = dynamic_cast<TGlmImage*>(Slide->GetChild(i));
    if (image && image->ReplaceWithEffectBuffer == N) return image;
  }
  return nullptr;
}

// Counts entries rather than testing for one, so a target attached twice would show as 2. An image
// without a picture or a tag list also gives 0, which is why callers first assert that the picture
// exists.
int32_t TargetTags(TGlmImage* Image, TRenderTargetTexture* Target) {
  int32_t n = 0;
  if (TList* tags = Image->Image ? Image->Image->Tags : nullptr)
    for (int32_t i = 0; i < tags->Count(); ++i) n += tags->Get(i) == Target;
  return n;
}

}  // namespace

TEST(SlideEffect, WithoutANodeACrossFade) {
  EffectRig rig(EffectShow(0));
  Ref<TDrawFilter> f = CreateSlideEffectFilter(rig.B.Get(), nullptr);
  EXPECT_NE(dynamic_cast<TAlphaFilter*>(f.Get()), nullptr);
  EXPECT_EQ(CustomFilterFactory, &CreateSlideEffectFilter) << "installed at start-up";
}

TEST(SlideEffect, ProducerAndEffectSlide) {
  EffectRig rig(EffectShow(2));
  Ref<TRealSlideFilter> f = rig.Filter();
  ASSERT_NE(f, nullptr);
  TGlmSlide* e = f->EffectSlide();
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(f->SlideMode, 1) << "TransparentBg";
  EXPECT_EQ(f->CustomEffBg, 2);
  EXPECT_EQ(e->IsEffectSource, 1);
  EXPECT_EQ(e->GetChildCount(), 3);
  EXPECT_EQ(f->Producer->DesignWidth, 1280);
  EXPECT_EQ(f->Producer->DesignHeight, 720);
  EXPECT_EQ(f->Producer->Host, rig.P->Host) << "the shared host";
  EXPECT_EQ(rig.P->Host->DesignSize.X, 1280);
  EXPECT_EQ(rig.P->Host->DesignSize.Y, 720);
  EXPECT_FALSE(f->Producer->OwnsSource);
  EXPECT_FALSE(bool(f->Producer->CurrentTiming));
  // The scales are percentages, hence the division by 100 before rounding to whole pixels.
  const double w = rig.B->Size.X * rig.B->GetScaleX() / 100, h = rig.B->Size.Y * rig.B->GetScaleY() / 100;
  EXPECT_EQ(f->Producer->OutputWidth, std::lround(w));
  EXPECT_EQ(f->Producer->OutputHeight, std::lround(h));
  EXPECT_EQ(f->Producer->OutputWidth, 1000);
  EXPECT_EQ(f->Producer->IsCoverMode(), rig.P->IsCoverMode());

  // Progress runs the effect slide from its start to its next effect.
  for (const float p : {0.0f, 0.25f, 1.0f}) {
    f->SetProgress(p);
    EXPECT_FLOAT_EQ(f->Progress, p);
    // The effect lasts 1000 ms, so progress 0.25 puts the slide at 250 ms.
    EXPECT_NEAR(e->RelativeTime, p * 1000, 1e-3);
  }
}

TEST(SlideEffect, Backgrounds) {
  // One row per CustomEffBg value: 0 keeps the effect's own black, 1 takes A's background, 2 takes
  // B's, and 3 starts from A's and mixes in B's.
  struct Case {
    int Bg;
    TFColor First;     // the effect slide's background colour after
    bool Second;       // a second background from B
    bool LayersA, LayersB;
  };
  const TFColor red{0, 0, 255}, blue{255, 0, 0}, own{0, 0, 0};
  for (const Case& c : {Case{0, own, false, false, false}, Case{1, red, false, true, false},
                        Case{2, blue, false, true, false}, Case{3, red, true, true, true}}) {
    EffectRig rig(EffectShow(c.Bg));
    Ref<TRealSlideFilter> f = rig.Filter();
    TGlmSlide* e = f->EffectSlide();
    // The layers are the objects in front of the first splitter.
    rig.A->GetChild(1)->IsSplitter = 1;
    // Split is child 1 on both slides, so just child 0, the picture, lies in front of the
    // splitter. The flags must be set before SetSlides collects the layers.
    rig.B->GetChild(1)->IsSplitter = 1;
    f->SetProgress(0.4f);
    f->SetSlides(rig.A.Get(), rig.B.Get());
    // Red and blue are enough to tell the cases apart: A gives R 255 and B 0, B gives the reverse,
    // and black gives 0 for both.
    EXPECT_EQ(e->Background.Color1.R, c.First.R) << c.Bg;
    EXPECT_EQ(e->Background.Color1.B, c.First.B) << c.Bg;
    if (c.Bg != 0) {
      EXPECT_EQ(e->Background.Style, 0) << c.Bg;
    }
    if (c.Second) {
      EXPECT_FLOAT_EQ(e->SecondBackgroundMix, 0.4f);
      EXPECT_EQ(e->SecondBackground.Color1.B, 255);
    } else {
      EXPECT_FLOAT_EQ(e->SecondBackgroundMix, 0);
    }
    // LayersA says whether the first list is filled, not that it comes from A: with CustomEffBg 2
    // it holds B's picture.
    const TGlmObjectList first = c.LayersA ? TGlmObjectList{(c.Bg == 2 ? rig.B : rig.A)->GetChild(0)} : TGlmObjectList{};
    const TGlmObjectList second = c.LayersB ? TGlmObjectList{rig.B->GetChild(0)} : TGlmObjectList{};
    EXPECT_EQ(e->FirstLayerObjects, first) << c.Bg;
    EXPECT_EQ(e->SecondLayerObjects, second) << c.Bg;
  }
}

TEST(SlideEffect, TargetsLentToTheBuffers) {
  EffectRig rig(EffectShow(0));
  Ref<TRealSlideFilter> f = rig.Filter();
  TGlmSlide* e = f->EffectSlide();
  f->SetProgress(0);  // lays the slide out: the images resolve their pictures
  Ref<T3DScreen> screen = New<T3DScreen>();
  Ref<TRenderTargetTexture> out = New<TRenderTargetTexture>(screen.Get(), TPoint{8, 8}, true, false, true);
  Ref<TRenderTargetTexture> in = New<TRenderTargetTexture>(screen.Get(), TPoint{8, 8}, true, false, true);
  TGlmImage* one = BufferImage(e, 1);
  TGlmImage* two = BufferImage(e, 2);
  TGlmImage* three = BufferImage(e, 3);
  ASSERT_TRUE(one && two && three);
  ASSERT_TRUE(one->Image && two->Image && three->Image);
  // Buffer 1 is lent the first target and buffer 2 the second; buffer 3 gets neither.
  f->AttachTargets(out.Get(), in.Get());
  EXPECT_EQ(TargetTags(one, out.Get()), 1);
  EXPECT_EQ(TargetTags(one, in.Get()), 0);
  EXPECT_EQ(TargetTags(two, in.Get()), 1);
  EXPECT_EQ(TargetTags(three, out.Get()) + TargetTags(three, in.Get()), 0);
  EXPECT_EQ(out->RefCount(), 2) << "the tag list holds a reference";
  // Unbinding must remove the tags and their references, bringing each count from 2 back to the
  // test's own 1.
  f->UnbindTargets();
  EXPECT_EQ(TargetTags(one, out.Get()), 0);
  EXPECT_EQ(TargetTags(two, in.Get()), 0);
  EXPECT_EQ(out->RefCount(), 1);
  EXPECT_EQ(in->RefCount(), 1);
  f = nullptr;
  out = nullptr;
  in = nullptr;
}

// ---------------------------------------------------------------------------
// Drawn

namespace {

// Draws one transition as a render item. The pointers are borrowed, so the slides and the
// transition must outlive the RenderItem call.
class TTransitionScene : public TDrawItem {
  KV_CLASS(TTransitionScene)
  TGlmSlide* Out = nullptr;
  TGlmSlide* In = nullptr;
  TGlmFilter* Transition = nullptr;
  TViewParams View;
  void Draw(T3DDrawer* D) override {
    D->SetViewOffset(TFloatPoint{0, 0});
    // Clears to opaque black, so any red read back later was drawn by the transition.
    D->Screen->Clear(0xFF000000u, false);
    D->DrawTransition(Out, In, Transition, View, In->Size);
  }
};

class SlideEffectGL : public OffscreenGLFixture {};

}  // namespace

TEST_F(SlideEffectGL, BufferOneShowsTheOutgoingSlide) {
  constexpr int kW = 160, kH = 90;
  T3DScreen* screen = MakeScreen(kW, kH);
  Ref<T3DDrawer> d = New<T3DDrawer>(screen);
  d->CreateShaders();
  screen->BeginDraw();
  screen->EndDraw(false);
  // Only the outgoing slide's buffer, full size.
  EffectRig rig(EffectShow(0, 1, false), TPoint{kW, kH});
  TIniSection* node = rig.Node();
  SetBool(ForceItem(node, u"TransparentBg"), false);  // the slides draw their backgrounds
  // The section belongs to the project, so a further reference is taken before the effect stores
  // the pointer too.
  node->AddRef();
  Ref<TGlmEffect> effect = TGlmEffect::Create(12);
  effect->CustomObject = node;
  Ref<TGlmFilter> t = TGlmFilter::Create();
  t->Effect = effect.Detach();
  t->Duration = 1000;
  // Halfway through, a plain cross fade would mix red and blue about equally. The limits at the
  // end, red above 200 and blue below 50, therefore rule it out.
  t->Time = 500;
  for (TGlmSlide* s : {rig.A.Get(), rig.B.Get()}) {
    s->SetTime(s->Start, true);
    s->CreateDeviceResources(d.Get());
  }
  Ref<TTransitionScene> scene = New<TTransitionScene>();
  scene->Out = rig.A.Get();
  scene->In = rig.B.Get();
  scene->Transition = t.Get();
  scene->View.Viewport = TRect{0, 0, kW, kH};
  scene->View.ViewRect = TFloatRect{0, 0, float(kW), float(kH)};
  scene->View.ViewSize = rig.B->Size;
  d->NoPresent = true;
  d->RenderItem(scene.Get());
  // The test never creates this filter; it has to appear while the transition is drawn, built from
  // the node in CustomObject.
  ASSERT_NE(dynamic_cast<TRealSlideFilter*>(t->Filter), nullptr) << "the show's own filter";
  Ref<TImage> grabbed = d->GrabScreen();
  ASSERT_NE(grabbed, nullptr);
  TFColor c[1];
  // Reads a single pixel at the centre, (80, 45).
  grabbed->GetBitmap()->GetPixels24(c, 0, kW / 2, kH / 2, 1);
  EXPECT_GT(c[0].R, 200) << "the outgoing slide's red";
  EXPECT_LT(c[0].B, 50);
  // The image and the transition go while the drawer and the slides are still alive. The scene
  // still holds its raw pointer to the transition, so it must not be drawn after this.
  grabbed = nullptr;
  t = nullptr;
}
