// The slide compositor: routing of items through the blur and sharpen
// passes, the frame bracket of RenderItem, the program stack, views, sizing,
// letterbox bands, the frame grab and drawing pictures.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <vector>

#include "foundation/lists/kvLists.h"
#include "foundation/log/kvLog.h"
#include "foundation/runtime/kxExceptions.h"
#include "graphics/pictures/SysImage.h"
#include "graphics/pictures/kvImage.h"
#include "graphics/pictures/kvPictureBudget.h"
#include "render3d/screen/Dev3DRTPool.h"
#include "render3d/screen/Dev3DTexStore.h"
#include "render3d/transitions/Dev3DEffects2.h"
#include "tests/render3d/CompositorTestDoubles.h"

namespace {

using namespace compositor_test;

// Records what reaches the pass stand-ins; its readiness is set by the test.
class TRecordingDrawer : public T3DDrawer {
  KV_CLASS(TRecordingDrawer)
  using T3DDrawer::T3DDrawer;
  // Replaces the base class's own test, so a drawer without a screen can still run its drawing
  // routes.
  bool Ready = true;
  std::vector<double> BlurRadii;
  std::vector<float> SharpenAmounts;
  int SharpenBegins = 0;
  // Samples the drawer's state at the moment the blur pass is entered. DrawItem has put InBlur
  // back by the time it returns, so a test could not see it afterwards.
  bool InBlurDuringBlur = false;
  bool BoundsResetBeforeBlur = false;
  bool IsReady() override { return Ready; }
  // Records first and then runs the real pass, so the item still goes through the normal drawing.
  void GaussBlurItem(TDrawItem* Item, double Radius) override {
    BlurRadii.push_back(Radius);
    InBlurDuringBlur = InBlur;
    BoundsResetBeforeBlur = BlurBounds == EmptyBounds;
    T3DDrawer::GaussBlurItem(Item, Radius);
  }
  void BeginSharpenPass() override {
    ++SharpenBegins;
    T3DDrawer::BeginSharpenPass();
  }
  // Only records the amount and does not call the base class, unlike the two overrides above.
  void EndSharpenPass(float Amount) override { SharpenAmounts.push_back(Amount); }
};

// A view of zoom 2: a 200-wide view rectangle shown 100 wide.
TViewParams ZoomTwo() {
  // Both directions agree, 200 / 100 and 100 / 50, so the zoom is 2 whichever side it is taken
  // from.
  TViewParams v;
  v.Viewport = TRect{0, 0, 100, 50};
  v.ViewRect = TFloatRect{0, 0, 200, 100};
  v.ViewSize = TFloatPoint{100, 50};
  return v;
}

// The table brackets the limit: 0.00001 blurs and 0.000009 does not. NaN and 0 take the plain
// route and a negative value sharpens. Whatever the route, the item is drawn and deactivated
// exactly once.
TEST(CompositorItems, DrawItemRoutesByBlur) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const struct {
    float Blur;
    bool Blurs;
    bool Sharpens;
  } cases[] = {{0.00001f, true, false}, {0.000009f, false, false}, {0, false, false},
               {nan, false, false},     {-0.5f, false, true},      {2.0f, true, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Blur);
    Ref<TRecordingDrawer> d = New<TRecordingDrawer>(nullptr);
    d->View = ZoomTwo();
    ASSERT_DOUBLE_EQ(d->GetZoom(), 2.0);
    Ref<TFuncItem> item = New<TFuncItem>();
    item->Blur = c.Blur;
    EXPECT_EQ(d->DrawItem(item.Get()), c.Blurs);  // without a screen EndDraw answers false
    EXPECT_EQ(item->Draws, 1) << "every route draws the item once";
    EXPECT_EQ(item->Deactivations, 1);
    ASSERT_EQ(d->BlurRadii.size(), c.Blurs ? 1u : 0u);
    if (c.Blurs) {
      // The radius is zoom * Blur / 1000, so a Blur of 2 at zoom 2 gives 0.004. Converting the
      // float to double keeps its exact value for the comparison.
      EXPECT_DOUBLE_EQ(d->BlurRadii[0], 2.0 * double(c.Blur) / 1000);
      EXPECT_TRUE(d->InBlurDuringBlur);
      // The bounds have to be empty when the pass starts, because drawing only widens them and an
      // earlier item's area would stay included.
      EXPECT_TRUE(d->BoundsResetBeforeBlur);
    }
    ASSERT_EQ(d->SharpenAmounts.size(), c.Sharpens ? 1u : 0u);
    if (c.Sharpens) {
      // The negative Blur arrives as a positive amount: -0.5 at zoom 2 gives 0.01.
      EXPECT_FLOAT_EQ(d->SharpenAmounts[0], 2.0f * 0.005f);
    }
    // Both the flag and the depth are back at rest after every route, or the next item would be
    // taken for a nested one.
    EXPECT_FALSE(d->InBlur);
    EXPECT_EQ(d->DrawDepth, 0);
  }
}

TEST(CompositorItems, PlainWhileInBlurOrInsideASharpenPass) {
  Ref<T3DScreen> screen = New<T3DScreen>();
  Ref<TRecordingDrawer> d = New<TRecordingDrawer>(screen.Get());
  Ref<TFuncItem> item = New<TFuncItem>();
  // Any item drawn inside a pass is drawn plainly.
  item->Blur = 1;
  // Sets the state of a running blur by hand. The item's Blur of 1 would otherwise start a pass of
  // its own.
  d->InBlur = true;
  d->DrawItem(item.Get());
  d->InBlur = false;
  item->Blur = -1;
  Ref<TRenderTargetTexture> open = New<TRenderTargetTexture>(screen.Get(), TPoint{32, 32}, true, false, true);
  // A sharpen pass counts as open while SharpenTarget is set. The texture stays owned by open, so
  // the pointer is cleared again before the later draws.
  d->SharpenTarget = open.Get();
  d->DrawItem(item.Get());
  d->SharpenTarget = nullptr;
  EXPECT_EQ(item->Draws, 2);
  EXPECT_TRUE(d->BlurRadii.empty());
  EXPECT_EQ(d->SharpenBegins, 0);
  // A sharpened item's children are drawn plainly within the pass.
  Ref<TFuncItem> child = New<TFuncItem>();
  // A Blur of 5 would be recorded in BlurRadii if the child were drawn on its own. The list
  // staying empty shows that the parent's pass suppresses it.
  child->Blur = 5;
  item->OnDraw = [&](T3DDrawer* drawer) { drawer->DrawItem(child.Get()); };
  d->DrawItem(item.Get());
  // The parent still has Blur -1, so this is the one pass that DrawItem opens by itself.
  EXPECT_EQ(d->SharpenBegins, 1);
  EXPECT_EQ(child->Draws, 1);
  EXPECT_TRUE(d->BlurRadii.empty());
}

// Follows DrawDepth through nesting, an exception and a drawer that is not ready. Only the call
// that starts at depth 0 deactivates its item, and it does so however the drawing ends.
TEST(CompositorItems, RenderItemNestingExceptionsAndReadiness) {
  Ref<TRecordingDrawer> d = New<TRecordingDrawer>(nullptr);
  Ref<TFuncItem> outer = New<TFuncItem>(), inner = New<TFuncItem>();
  int depthInside = 0;
  inner->OnDraw = [&](T3DDrawer* drawer) { depthInside = drawer->DrawDepth; };
  // The nested call answers true. The outer result is left unchecked, since without a screen the
  // end of the frame cannot succeed.
  outer->OnDraw = [&](T3DDrawer* drawer) { EXPECT_TRUE(drawer->RenderItem(inner.Get())); };
  d->RenderItem(outer.Get());
  // The outer item runs at depth 1 and the inner one at depth 2.
  EXPECT_EQ(depthInside, 2);
  EXPECT_EQ(inner->Draws, 1);
  EXPECT_EQ(inner->Deactivations, 0) << "nested draws are not deactivated";
  EXPECT_EQ(outer->Deactivations, 1);
  EXPECT_EQ(d->DrawDepth, 0);

  // An item that raises is still deactivated once.
  Ref<TFuncItem> raising = New<TFuncItem>();
  raising->OnDraw = [](T3DDrawer*) { throw std::runtime_error("draw failed"); };
  // The exception must reach the caller. The cleanup happens on its way out, and the next two
  // lines check it.
  EXPECT_THROW(d->RenderItem(raising.Get()), std::runtime_error);
  EXPECT_EQ(raising->Deactivations, 1);
  EXPECT_EQ(d->DrawDepth, 0);

  // Not ready: nothing is drawn and the outermost call answers false.
  d->Ready = false;
  Ref<TFuncItem> idle = New<TFuncItem>();
  EXPECT_FALSE(d->RenderItem(idle.Get()));
  EXPECT_EQ(idle->Draws, 0);
  // Deactivation does not depend on the item having been drawn.
  EXPECT_EQ(idle->Deactivations, 1);
  // A compositor without a screen is never ready.
  Ref<T3DDrawer> plain = New<T3DDrawer>(nullptr);
  // Unlike the recording drawer, this one uses the real readiness test, which must cope with a
  // null screen.
  EXPECT_FALSE(plain->IsReady());
  EXPECT_FALSE(plain->RenderItem(idle.Get()));
  EXPECT_EQ(idle->Draws, 0);
}

TEST(CompositorViews, SlideRectZoomAndSizing) {
  Ref<T3DDrawer> d = New<T3DDrawer>(nullptr);
  d->View.ViewRect = TFloatRect{10.5f, 11.5f, 20.5f, 21.5f};
  // Halves go to the even neighbour: 10.5 gives 10 and 11.5 gives 12. Rounding halves up would
  // give 11 for the left side.
  TRect r;
  d->GetSlideRect(r);
  EXPECT_EQ(r, (TRect{10, 12, 20, 22}));
  // Covers the values a plain float-to-int cast leaves undefined. NaN becomes 0, and values out of
  // range stop at the ends of int32_t.
  d->View.ViewRect = TFloatRect{std::numeric_limits<float>::quiet_NaN(), -1e20f, 1e20f, 0};
  d->GetSlideRect(r);  // saturates instead of overflowing
  EXPECT_EQ(r, (TRect{0, INT32_MIN, INT32_MAX, 0}));
  d->View.ViewSize = TFloatPoint{0, 0};
  // A view size of 0 has no ratio to take, so the zoom falls back to 1 instead of dividing by
  // zero.
  EXPECT_EQ(d->GetZoom(), 1.0);
  d->View = ZoomTwo();
  EXPECT_EQ(d->GetZoom(), 2.0);

  // Into is the largest size of the same proportions that fits the box, so 4 x 3 grows to 100 x
  // 75. NoEnlarge keeps a picture that already fits and shrinks the others to the same result as
  // Into.
  const struct {
    TPoint Size, Box, Into, NoEnlarge;
  } cases[] = {
      {{4, 3}, {100, 100}, {100, 75}, {4, 3}},
      {{3, 4}, {100, 100}, {75, 100}, {3, 4}},
      {{40, 30}, {100, 100}, {100, 75}, {40, 30}},
      {{400, 300}, {100, 100}, {100, 75}, {100, 75}},
      {{300, 400}, {100, 100}, {75, 100}, {75, 100}},
      {{5, 2}, {3, 100}, {3, 1}, {3, 1}},  // 1.2 rounds to 1
      {{5, 2}, {5, 100}, {5, 2}, {5, 2}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FitSizeInto(c.Size, c.Box), c.Into) << c.Size.X << "x" << c.Size.Y;
    EXPECT_EQ(FitSizeNoEnlarge(c.Size, c.Box), c.NoEnlarge) << c.Size.X << "x" << c.Size.Y;
  }
  // A zero side answers without raising.
  for (const TPoint& size : {TPoint{0, 3}, TPoint{4, 0}, TPoint{0, 0}}) {
    // Only the absence of an exception is checked here. The size that comes back is not fixed by
    // this test.
    EXPECT_NO_THROW(FitSizeInto(size, TPoint{100, 100}));
    EXPECT_NO_THROW(FitSizeNoEnlarge(size, TPoint{100, 100}));
    EXPECT_NO_THROW(FitSizeInto(TPoint{100, 100}, size));
  }
}

// The viewport moves from (30, 40) to (0, 0), and the origin moves by the same amount: 5 - 30 =
// -25 and 6 - 40 = -34. The view rectangle and the camera are carried over unchanged.
TEST(CompositorViews, ViewForRectMovesTheViewportToTheOrigin) {
  Ref<T3DDrawer> d = New<T3DDrawer>(nullptr);
  TViewParams src;
  src.Viewport = TRect{30, 40, 130, 90};
  src.ViewRect = TFloatRect{1, 2, 3, 4};
  src.ViewSize = TFloatPoint{100, 50};
  src.ViewOrigin = TFloatPoint{5, 6};
  src.CameraX = 7;
  TViewParams r;
  d->GetViewParamsForRect(r, src);
  EXPECT_EQ(r.Viewport, (TRect{0, 0, 100, 50}));
  EXPECT_EQ(r.ViewOrigin.X, -25.0f);
  EXPECT_EQ(r.ViewOrigin.Y, -34.0f);
  EXPECT_EQ(r.ViewRect.Right, 3.0f);
  EXPECT_EQ(r.CameraX, 7.0);
}

TEST(CompositorFrame, PrepareEffectsSizesOutputCameraPoolsAndEffecter) {
  Ref<T3DScreen> screen = New<T3DScreen>();
  screen->Viewport = TRect{0, 0, 300, 200};
  Ref<T3DDrawer> d = New<T3DDrawer>(screen.Get());
  d->View.ViewRect = TFloatRect{50, 0, 250, 200};
  d->PrepareEffects();
  EXPECT_EQ(d->OutputRect, (TRect{0, 0, 300, 200}));
  // The camera stands over the middle of the slide, not of the viewport: (50 + 250) / 2 = 150
  // across and (0 + 200) / 2 = 100 down.
  EXPECT_EQ(d->Camera.X, 150.0f);
  EXPECT_EQ(d->Camera.Y, 100.0f);
  EXPECT_EQ(d->Camera.Z, -200.0f);
  ASSERT_TRUE(d->TargetPool && d->AccumPool && d->HalfPool && d->Effecter);
  // Pool sizes are rounded up to powers of two, 300 to 512 and 200 to 256. The half pool has half
  // of each side.
  EXPECT_EQ(d->TargetPool->Size, (TPoint{512, 256}));
  EXPECT_EQ(d->AccumPool->Size, (TPoint{512, 256}));
  EXPECT_EQ(d->HalfPool->Size, (TPoint{256, 128}));
  // The two full-size pools differ in format: the target pool has alpha at normal precision, the
  // accumulation pool high precision without alpha.
  EXPECT_TRUE(d->TargetPool->Premultiplied && d->TargetPool->Alpha && !d->TargetPool->HighPrecision);
  EXPECT_TRUE(d->AccumPool->Premultiplied && d->AccumPool->HighPrecision && !d->AccumPool->Alpha);
  // The effecter draws on the drawer's own pool, so the two must be the same object and not merely
  // of equal size.
  EXPECT_EQ(d->Effecter->SharedPool, d->TargetPool);
  EXPECT_EQ(d->Effecter->Rect, (TRect{0, 0, 300, 200}));
  EXPECT_EQ(d->Effecter->ClipRect, (TRect{50, 0, 250, 200}));
  // Kept to tell an updated effecter from a new one after the viewport changes.
  TCustomD3DEffecter* e = d->Effecter;
  screen->Viewport = TRect{0, 0, 100, 100};
  d->PrepareEffects();
  EXPECT_EQ(d->Effecter, e) << "made once";
  EXPECT_EQ(e->Rect, (TRect{0, 0, 100, 100}));
  // 100 rounds up to 128 and is halved to 64, so the pools follow a viewport that shrinks as well.
  EXPECT_EQ(d->HalfPool->Size, (TPoint{64, 64}));
  EXPECT_EQ(d->WaitForFrames, 0);
}

TEST(CompositorImages, DefaultRecord) {
  // The picture tests below copy this record and change single fields, so they rely on these
  // values. Opacity is a percentage, and SmoothEdges, Tinted and grading start switched off.
  const TImageDrawParams& p = DefaultDrawImageParams;
  EXPECT_EQ(p.Opacity, 100.0f);
  EXPECT_EQ(p.Filter, 2);
  EXPECT_EQ(p.TintColour.R, 255);
  EXPECT_EQ(p.TintColour.G, 255);
  EXPECT_EQ(p.TintColour.B, 255);
  EXPECT_EQ(p.Columns, 0);
  EXPECT_EQ(p.Rows, 1);
  EXPECT_EQ(p.Extra, 1u);
  EXPECT_EQ(p.GradeMode, 0);
  EXPECT_FALSE(p.SmoothEdges || p.Premultiplied || p.Tinted || p.UseAtlas);
  EXPECT_EQ(p.GradeLut1, nullptr);
}

// ---------------------------------------------------------------------------
// On offscreen devices

class CompositorSceneGL : public CompositorGL {
 protected:
  void TearDown() override {
    // The items go before the base class tears down the device. Left to the destructor, they would
    // be released only after TearDown.
    Scenes.clear();
    CompositorGL::TearDown();
  }
  // An item drawing with a function of the compositor, after a one-to-one
  // view and a black clear; held for the rest of the test.
  TDrawItem* Scene(std::function<void(T3DDrawer*)> F) {
    // The returned pointer is owned by Scenes. F is copied into the item, but whatever F captures
    // by reference must still exist when the item is rendered, so callers render it at once.
    Ref<TFuncItem> item = New<TFuncItem>();
    item->OnDraw = [F](T3DDrawer* d) {
      d->SetViewOffset(TFloatPoint{0, 0});
      // Every scene starts from opaque black, so a pixel that stays 0xFF000000 was not painted by
      // F.
      d->Screen->Clear(0xFF000000u, false);
      F(d);
    };
    Scenes.push_back(item);
    return item.Get();
  }
  std::vector<Ref<TFuncItem>> Scenes;
};

TEST_F(CompositorSceneGL, OutermostRenderItemIsOneFrame) {
  T3DDrawer* d = MakeDrawer(64, 48);
  T3DScreen* s = d->Screen;
  Ref<TFuncItem> child = New<TFuncItem>();
  int nestingInside = 0;
  // Reads the screen's own nesting count from inside the child. It stays 1 because DrawItem within
  // a frame does not open a second one.
  child->OnDraw = [&](T3DDrawer*) { nestingInside = s->DrawNesting; };
  Ref<TFuncItem> root = New<TFuncItem>();
  root->OnDraw = [&](T3DDrawer* drawer) { drawer->DrawItem(child.Get()); };
  const int frames = s->FrameCount;
  d->NoPresent = true;
  EXPECT_TRUE(d->RenderItem(root.Get()));
  // Two items were drawn, yet the screen counted one frame.
  EXPECT_EQ(s->FrameCount, frames + 1);
  EXPECT_EQ(nestingInside, 1);
  EXPECT_EQ(child->Deactivations, 0);
  EXPECT_EQ(root->Deactivations, 1);
  // An item that raises leaves the screen's frame closed: the next frame draws.
  Ref<TFuncItem> raising = New<TFuncItem>();
  raising->OnDraw = [](T3DDrawer*) { throw std::runtime_error("draw failed"); };
  EXPECT_THROW(d->RenderItem(raising.Get()), std::runtime_error);
  // The frame has to be closed during unwinding. A count left at 1 would make the next outermost
  // draw look nested.
  EXPECT_EQ(s->DrawNesting, 0);
  EXPECT_TRUE(d->RenderItem(Scene([](T3DDrawer* dr) { dr->FillRect(TFColorA{0, 0, 255, 255}, TRect{0, 0, 8, 8}); })));
  // TFColorA lists blue, green, red and alpha, so {0, 0, 255, 255} is opaque red and reads back as
  // 0xFFFF0000.
  EXPECT_EQ(ReadBack(s)[0], 0xFFFF0000u);
}

TEST_F(CompositorSceneGL, PixelProgramStack) {
  T3DDrawer* d = MakeDrawer(32, 32);
  // The cast gives access to CurrentShader and to the device, whose recorded calls are counted
  // below.
  auto* r = static_cast<T3DRenderer9*>(d->Screen->Renderer.Get());
  TShader* a = d->Shaders[cpPremul4];
  TShader* b = d->Shaders[cpGaussMix];
  d->SetPixelShader(a);
  d->SetPixelShader(b);
  // A program pushes itself on the stack and is bound. Null pops the top and binds the one
  // beneath, or nothing when that was the last.
  EXPECT_EQ(r->CurrentShader, b->Shader.Get());
  d->SetPixelShader(nullptr);
  EXPECT_EQ(r->CurrentShader, a->Shader.Get());
  d->SetPixelShader(nullptr);
  EXPECT_EQ(r->CurrentShader, nullptr);
  EXPECT_TRUE(d->ShaderStack.empty());
  // The count is taken just before the extra pop, so even a redundant call that binds null would
  // show.
  const size_t calls = os::d3d::test::DeviceCalls(r->Store->Device).size();
  d->SetPixelShader(nullptr);  // empty: binds nothing
  EXPECT_EQ(os::d3d::test::DeviceCalls(r->Store->Device).size(), calls);
  EXPECT_TRUE(d->ShaderStack.empty());
}

// The inner item raises while a 32 x 32 view is pushed. By the time the exception arrives here,
// both the drawer's view and the screen's viewport and view rectangle must be those of the outer
// item again.
TEST_F(CompositorSceneGL, PushViewParamsRestoresTheViewWhenTheItemRaises) {
  T3DDrawer* d = MakeDrawer(64, 64);
  T3DScreen* s = d->Screen;
  Ref<TFuncItem> raising = New<TFuncItem>();
  raising->OnDraw = [](T3DDrawer*) { throw std::runtime_error("draw failed"); };
  Ref<TFuncItem> root = New<TFuncItem>();
  root->OnDraw = [&](T3DDrawer* drawer) {
    // Sets the one-to-one 64 x 64 view that the checks after the exception compare with.
    drawer->SetViewOffset(TFloatPoint{0, 0});
    TViewParams other;
    other.Viewport = TRect{0, 0, 32, 32};
    other.ViewRect = TFloatRect{0, 0, 10, 10};
    other.ViewSize = TFloatPoint{32, 32};
    EXPECT_THROW(drawer->PushViewParams(raising.Get(), other), std::runtime_error);
    EXPECT_EQ(drawer->View.Viewport, (TRect{0, 0, 64, 64}));
    EXPECT_EQ(s->Viewport, (TRect{0, 0, 64, 64}));
    EXPECT_EQ(s->ViewRect.Right, 64.0f);
    // The depth still belongs to the pushed 32 x 32 view. Code that needs the outer camera after
    // such an exception has to set it again.
    EXPECT_EQ(drawer->Camera.Z, -32.0f) << "the camera is not restored";
  };
  d->NoPresent = true;
  d->RenderItem(root.Get());
  // The checks above sit inside the callback, so this confirms that it ran at all.
  EXPECT_EQ(root->Draws, 1);
}

TEST_F(CompositorSceneGL, FillOutsideSlidePaintsTheBands) {
  T3DDrawer* d = MakeDrawer(320, 240);
  T3DScreen* s = d->Screen;
  d->NoPresent = true;
  // A slide covering the viewport: only the rim beyond it, nothing visible.
  d->RenderItem(Scene([](T3DDrawer* dr) {
    // Sets the slide's rectangle directly and leaves the viewport alone, so the bands depend only
    // on the difference between the two.
    dr->View.ViewRect = TFloatRect{0, 0, 320, 240};
    dr->FillOutsideSlide(TFColor{0, 0, 255});
  }));
  std::vector<uint32_t> px = ReadBack(s);
  // Every pixel is still the black of the clear, so nothing was painted over the slide.
  EXPECT_EQ(std::count(px.begin(), px.end(), 0xFF000000u), 320 * 240);
  // A centred 200 × 100 slide: four bands, the slide untouched.
  d->RenderItem(Scene([](T3DDrawer* dr) {
    dr->View.ViewRect = TFloatRect{60, 70, 260, 170};
    dr->FillOutsideSlide(TFColor{0, 0, 255});
  }));
  px = ReadBack(s);
  for (int y = 0; y < 240; ++y)
    for (int x = 0; x < 320; ++x) {
      // Right and bottom are exclusive: column 259 belongs to the slide and column 260 to the
      // band. Testing every pixel also catches gaps or overlaps where the bands meet.
      const bool inside = x >= 60 && x < 260 && y >= 70 && y < 170;
      ASSERT_EQ(px[size_t(y) * 320 + x], inside ? 0xFF000000u : 0xFFFF0000u) << x << "," << y;
    }
}

TEST_F(CompositorSceneGL, GrabScreenCopiesTheBackBuffer) {
  // The hook is global, so its former value is kept and put back at the end for the tests that
  // follow.
  TImageFromBitmapHook saved = ImageFromBitmapHook;
  ImageFromBitmapHook = ImageFromBitmap;
  T3DDrawer* d = MakeDrawer(40, 30);
  // The grab has to give the same picture whether or not the frame was presented.
  for (bool noPresent : {true, false}) {
    SCOPED_TRACE(noPresent);
    d->NoPresent = noPresent;
    d->RenderItem(Scene([](T3DDrawer* dr) { dr->FillRect(TFColorA{0, 0, 255, 255}, TRect{0, 0, 40, 30}); }));
    Ref<TImage> image = d->GrabScreen();
    ASSERT_NE(image, nullptr);
    TBitmap* b = image->GetBitmap();
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->PixelFormat, pfR8G8B8);
    EXPECT_EQ(b->Size(), (TPoint{40, 30}));
    TFColor c[1];
    // Reads the last pixel, (39, 29), which shows that the copy reaches the far corner.
    b->GetPixels24(c, 0, 39, 29, 1);
    EXPECT_EQ(c[0].R, 255);
    EXPECT_EQ(c[0].G, 0);
    EXPECT_EQ(c[0].B, 0);
  }
  ImageFromBitmapHook = saved;
}

// ---------------------------------------------------------------------------
// Pictures

class CompositorImagesGL : public CompositorSceneGL {
 protected:
  // Draws Image at (X, Y) with axes of length Scale over black and answers
  // the back buffer.
  std::vector<uint32_t> Draw(T3DDrawer* d, TImage* Image, const TImageDrawParams& P, float X = 0, float Y = 0,
                             float Scale = 1) {
    // The frame is not presented, and its pixels are read back afterwards. The callback captures
    // the arguments by reference, which holds because RenderItem has finished before this function
    // returns.
    d->NoPresent = true;
    d->RenderItem(Scene([&](T3DDrawer* dr) {
      dr->DrawImage(Image, T3DPoint{X, Y, 0}, TFloatPoint{0, 0}, T3DPoint{Scale, 0, 0}, T3DPoint{0, Scale, 0}, P);
    }));
    return ReadBack(d->Screen);
  }
};

// A volume lookup or a set of curves that answers one colour everywhere.
class TConstVolume : public TCustomColoringTexture {
  KV_CLASS(TConstVolume)
  TConstVolume(T3DScreen* Screen, uint32_t AColour) : TCustomColoringTexture(Screen), Colour(AColour) {}
  uint32_t Colour;
  T3DTexture* GetTexture() override {
    // The texture is made once and reused. While the screen is not ready, this answers whatever
    // exists so far, which may be null.
    if (Texture || !Screen->IsReady()) return Texture.Get();
    Texture = Screen->Renderer->CreateVolumeTexture(32, 32, 32);
    auto* surface = dynamic_cast<TVolumeSurface*>(Texture->GetSurface(0));
    Ref<TBitmap> box = surface->LockBox(0, false);
    auto* rows = dynamic_cast<TSysBitmap*>(box.Get());
    // The locked box is one bitmap with the 32 slices stacked, 32 * 32 = 1024 rows of 32 texels.
    for (int y = 0; y < 32 * 32; ++y)
      for (int x = 0; x < 32; ++x) std::memcpy(rows->Rows[size_t(y)] + 4 * x, &Colour, 4);
    // The rows belong to the locked box, so all writing has to be done before this.
    surface->UnlockBox(box);
    return Texture.Get();
  }
};

class TConstCurves : public TCustomColoringTexture {
  KV_CLASS(TConstCurves)
  TConstCurves(T3DScreen* Screen, uint32_t Colour)
      : TCustomColoringTexture(Screen),
        Curve(New<TPixelTexture>(Screen, 256, 256, std::vector<uint32_t>(256 * 256, Colour))) {}
  // Owns the texture that GetTexture hands out, filled with the same colour at every coordinate.
  Ref<TPixelTexture> Curve;
  T3DTexture* GetTexture() override { return Curve->GetTexture(); }
};

// Global because SetLog takes the log object over, so the test keeps no reference through which to
// ask it.
std::vector<String> gLogged;
class TRecordLog : public TLog {
  KV_CLASS(TRecordLog)
  void WriteRaw(const String& Line) override { gLogged.push_back(Line); }
};

TEST_F(CompositorImagesGL, OpacityOnBothPaths) {
  T3DDrawer* d = MakeDrawer(32, 32);
  Ref<TImage> cached = Picture(16, 16, [](int, int) { return 0xFFFFFFFFu; });
  // The picture's own pixels are black and its tagged texture is white. A white result therefore
  // proves that the texture was used.
  Ref<TImage> tagged = Picture(16, 16, [](int, int) { return 0xFF000000u; });
  // A texture already made for the picture: drawn instead of its pixels.
  Ref<TPixelTexture> own = New<TPixelTexture>(d->Screen, 16, 16, std::vector<uint32_t>(256, 0xFFFFFFFFu));
  // Detach passes the reference on to the tag list, so own no longer holds the texture.
  tagged->GetTagList()->Add(own.Detach());
  // Opacity is limited to 0 to 100 and NaN counts as 0. For 50 the result is 127.5 cut to 127,
  // over black.
  const struct {
    float Opacity;
    int Reads;
  } cases[] = {{100, 255}, {50, 127}, {101, 255}, {0, 0}, {-5, 0}, {std::numeric_limits<float>::quiet_NaN(), 0}};
  for (TImage* image : {cached.Get(), tagged.Get()})
    for (const auto& c : cases) {
      SCOPED_TRACE(c.Opacity);
      TImageDrawParams p = DefaultDrawImageParams;
      p.Opacity = c.Opacity;
      const std::vector<uint32_t> px = Draw(d, image, p);
      EXPECT_EQ(Channel(px[5 * 32 + 5], 0), c.Reads) << (image == tagged.Get() ? "tag" : "cache");
      EXPECT_EQ(px[20 * 32 + 20], 0xFF000000u) << "outside the picture";
    }
}

TEST_F(CompositorImagesGL, GradingProgramsLookupsAndTheProgramStack) {
  T3DDrawer* d = MakeDrawer(32, 32);
  T3DScreen* s = d->Screen;
  auto* r = static_cast<T3DRenderer9*>(s->Renderer.Get());
  Ref<TImage> straight = Picture(16, 16, [](int, int) { return 0xFFC86432u; });
  // Straight red at alpha one half: its texture holds it premultiplied.
  Ref<TImage> prem = Picture(16, 16, [](int, int) { return 0x80FF0000u; });
  // Neither picture contains blue, so a blue result can only come from the lookup.
  Ref<TConstVolume> blueVolume = New<TConstVolume>(s, 0xFF0000FFu);
  Ref<TConstCurves> blueCurves = New<TConstCurves>(s, 0xFF0000FFu);
  const struct {
    uint8_t Mode;
    bool Premultiplied;
    uint32_t Reads;
  } cases[] = {
      {0, false, 0xFFC86432u},  // no program
      {0, true, 0xFF800000u},   // premul4
      {1, false, 0xFF0000FFu},  // color_grading: the lookup's blue
      {1, true, 0xFF000080u},   // color_grade_prem: blue at coverage one half
      {2, false, 0xFF0000FFu},  // color_grade_linear
      {2, true, 0xFF000080u},   // color_grade_linear_prem
  };
  TShader* outer = d->Shaders[cpGaussMix];
  for (const auto& c : cases) {
    SCOPED_TRACE(int(c.Mode) * 10 + c.Premultiplied);
    TImageDrawParams p = DefaultDrawImageParams;
    p.Premultiplied = c.Premultiplied;
    p.GradeMode = c.Mode;
    // Both lookups are the same object, so the blend factor does not affect the colour expected.
    p.GradeBlend = 0.5f;
    p.GradeLut1 = p.GradeLut2 = c.Mode == 2 ? static_cast<TCustomColoringTexture*>(blueCurves.Get()) : blueVolume.Get();
    std::vector<std::string> calls;
    d->NoPresent = true;
    d->RenderItem(Scene([&](T3DDrawer* dr) {
      dr->SetPixelShader(outer);  // a program pushed by a caller stays bound
      // Marks the end of the device's call log, so that only the calls made by DrawImage are
      // examined.
      const size_t before = os::d3d::test::DeviceCalls(r->Store->Device).size();
      dr->DrawImage(c.Premultiplied ? prem.Get() : straight.Get(), T3DPoint{0, 0, 0}, TFloatPoint{0, 0},
                    T3DPoint{1, 0, 0}, T3DPoint{0, 1, 0}, p);
      const auto all = os::d3d::test::DeviceCalls(r->Store->Device);
      calls.assign(all.begin() + long(before), all.end());
      // DrawImage pops the program it pushed and no more. The caller's program is left alone on
      // the stack and is bound again.
      EXPECT_EQ(dr->ShaderStack.size(), 1u);
      EXPECT_EQ(r->CurrentShader, outer->Shader.Get());
      dr->SetPixelShader(nullptr);
    }));
    // After the draw: stage 0 by the renderer, stages 1 and 2 by the compositor.
    const auto last = std::find(calls.rbegin(), calls.rend(), std::string("DrawPrimitive"));
    ASSERT_NE(last, calls.rend());
    // Counts from the end of the log back to the last draw. With grading, stages 0, 1 and 2 are
    // each set once after it, without grading only stage 0.
    EXPECT_EQ(std::count(calls.rbegin(), last, std::string("SetTexture")), c.Mode ? 3 : 1);
    const uint32_t got = ReadBack(s)[5 * 32 + 5];
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(Channel(got, i), Channel(c.Reads, i), 2) << "channel " << i;
  }
  // A grading mode without its lookups draws ungraded and logs once.
  gLogged.clear();
  SetLog(New<TRecordLog>().Detach());
  // Draws twice, because a single draw could not show that the message is not repeated.
  for (int i = 0; i < 2; ++i) {
    TImageDrawParams p = DefaultDrawImageParams;
    p.GradeMode = 1;
    // GradeLut2 stays null, so the pair is incomplete although one lookup is given.
    p.GradeLut1 = blueVolume.Get();
    const uint32_t got = Draw(d, straight.Get(), p)[5 * 32 + 5];
    EXPECT_EQ(got, 0xFFC86432u);
  }
  // Takes the recording log out again before the count is checked, so later tests do not write to
  // it.
  SetLog(nullptr);
  EXPECT_EQ(gLogged.size(), 1u);
  EXPECT_TRUE(d->ShaderStack.empty());
}

TEST_F(CompositorImagesGL, LevelSourceRectFilterAndUpdates) {
  T3DDrawer* d = MakeDrawer(64, 64);
  // Alternate black and white columns: level 1 is grey everywhere.
  Ref<TImage> stripes = Picture(32, 32, [](int x, int) { return x % 2 ? 0xFFFFFFFFu : 0xFF000000u; });
  TImageDrawParams p = DefaultDrawImageParams;
  // Level 1 is 16 x 16, each texel the average of a black and a white column, about 127. Drawn
  // with unit axes it must still cover 32 x 32 pixels.
  p.Level = 1;
  std::vector<uint32_t> px = Draw(d, stripes.Get(), p);
  for (int x : {4, 15, 16, 27}) EXPECT_NEAR(Channel(px[10 * 64 + x], 0), 127, 2) << x;
  EXPECT_GT(Channel(px[10 * 64 + 31], 0), 0) << "doubled axes cover the picture's size";
  EXPECT_EQ(px[10 * 64 + 32], 0xFF000000u);

  // An empty source rectangle draws the whole picture, a given one its part.
  Ref<TImage> white = Picture(32, 16, [](int, int) { return 0xFFFFFFFFu; });
  p = DefaultDrawImageParams;
  // At (8, 8) the 32 x 16 picture covers columns 8 to 39 and rows 8 to 23, so the checks lie on
  // either side of its last pixel.
  px = Draw(d, white.Get(), p, 8, 8);
  EXPECT_EQ(px[8 * 64 + 8], 0xFFFFFFFFu);
  EXPECT_EQ(px[23 * 64 + 39], 0xFFFFFFFFu);
  EXPECT_EQ(px[24 * 64 + 39], 0xFF000000u);
  EXPECT_EQ(px[23 * 64 + 40], 0xFF000000u);
  // Half of the width is drawn at the same scale and not stretched to the full one, so the right
  // side ends after column 23.
  p.SourceRect = TFloatRect{0, 0, 16, 16};
  px = Draw(d, white.Get(), p, 8, 8);
  EXPECT_EQ(px[23 * 64 + 23], 0xFFFFFFFFu);
  EXPECT_EQ(px[23 * 64 + 24], 0xFF000000u);

  // Filter 0 samples the nearest texel.
  Ref<TImage> checker = Picture(2, 2, [](int x, int y) { return (x + y) % 2 ? 0xFFFFFFFFu : 0xFF000000u; });
  p = DefaultDrawImageParams;
  p.Filter = 0;
  // Each texel covers 16 pixels, so columns 15 and 16 lie on either side of the border between
  // black and white.
  px = Draw(d, checker.Get(), p, 0, 0, 16);
  EXPECT_EQ(px[5 * 64 + 15], 0xFF000000u);
  EXPECT_EQ(px[5 * 64 + 16], 0xFFFFFFFFu);
  p.Filter = 2;
  px = Draw(d, checker.Get(), p, 0, 0, 16);
  // Filter 2 mixes neighbouring texels, so the last pixel of the black texel picks up some white.
  EXPECT_GT(Channel(px[5 * 64 + 15], 0), 0);

  // Changed pixels reach the screen after UpdateCachedTexture.
  Ref<TImage> changing = Picture(8, 8, [](int, int) { return 0xFFFF0000u; });
  p = DefaultDrawImageParams;
  EXPECT_EQ(Draw(d, changing.Get(), p)[3 * 64 + 3], 0xFFFF0000u);
  // Writes straight into the bitmap's rows, after the first draw has already made a texture from
  // the red pixels.
  auto* bitmap = dynamic_cast<TSysBitmap*>(changing->GetBitmap());
  ASSERT_NE(bitmap, nullptr);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) {
      const uint32_t green = 0xFF00FF00u;
      std::memcpy(bitmap->Rows[size_t(y)] + 4 * x, &green, 4);
    }
  d->UpdateCachedTexture(changing.Get(), p);
  EXPECT_EQ(Draw(d, changing.Get(), p)[3 * 64 + 3], 0xFF00FF00u);
}

// A picture on screen whose pixels change, its texture updated on a thread
// that hands picture work off (the UI thread of a playing show), stays in
// every frame: it is filled again where it is updated, as where it is
// drawn, not left to a job meanwhile (of one tile or of several).
TEST_F(CompositorImagesGL, APictureShownAndUpdatedWhereWorkIsHandedOffStaysInEveryFrame) {
  T3DDrawer* d = MakeDrawer(64, 64);
  const struct {
    int W, H;
  } cases[] = {{8, 8}, {600, 24}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.W);
    Ref<TImage> changing = Picture(c.W, c.H, [](int, int) { return 0xFFFF0000u; });
    const TImageDrawParams p = DefaultDrawImageParams;
    // The first draw has to happen before the hand-off starts, so that the picture already has a
    // texture with pixels in it.
    ASSERT_EQ(Draw(d, changing.Get(), p)[3 * 64 + 3], 0xFFFF0000u);
    auto* bitmap = dynamic_cast<TSysBitmap*>(changing->GetBitmap());
    ASSERT_NE(bitmap, nullptr);
    const uint32_t green = 0xFF00FF00u;
    for (int y = 0; y < c.H; ++y)
      for (int x = 0; x < c.W; ++x) std::memcpy(bitmap->Rows[size_t(y)] + 4 * x, &green, 4);
    std::vector<TPictureJob> jobs;
    {
      // While this object lives, jobs handed off are collected and not run. An update that relied
      // on one would leave the next frame without the green pixels.
      const TPictureHandOff handOff([&](TPictureJob Job) { jobs.push_back(std::move(Job)); });
      d->UpdateCachedTexture(changing.Get(), p);
      EXPECT_EQ(Draw(d, changing.Get(), p)[3 * 64 + 3], green) << "the next frame shows the new pixels";
    }
    EXPECT_TRUE(jobs.empty()) << "nothing handed off";
    // If the check above fails, the collected jobs are still run while the picture exists, so none
    // is left pending.
    for (TPictureJob& j : jobs) j();
  }
}

TEST_F(CompositorImagesGL, SmoothEdgesAndTintOnBothPaths) {
  T3DDrawer* d = MakeDrawer(32, 32);
  Ref<TImage> cached = Picture(16, 16, [](int, int) { return 0xFFFFFFFFu; });
  Ref<TImage> tagged = Picture(16, 16, [](int, int) { return 0xFF000000u; });
  Ref<TPixelTexture> own = New<TPixelTexture>(d->Screen, 16, 16, std::vector<uint32_t>(256, 0xFFFFFFFFu));
  tagged->GetTagList()->Add(own.Detach());
  for (TImage* image : {cached.Get(), tagged.Get()}) {
    SCOPED_TRACE(image == tagged.Get() ? "tag" : "cache");
    TImageDrawParams p = DefaultDrawImageParams;
    std::vector<uint32_t> px = Draw(d, image, p, 8, 8);
    EXPECT_EQ(px[12 * 32 + 7], 0xFF000000u) << "hard edge";
    EXPECT_EQ(px[12 * 32 + 8], 0xFFFFFFFFu);
    // The one-pixel ring outside the picture fades out.
    p.SmoothEdges = true;
    px = Draw(d, image, p, 8, 8);
    // The picture covers 8 to 23 both ways, so these four are the pixels just beyond its left,
    // top, right and bottom sides.
    for (int at : {12 * 32 + 7, 7 * 32 + 12, 12 * 32 + 24, 24 * 32 + 12}) {
      // Wide limits ask only for partial coverage and not for an exact value, which depends on how
      // the edge is rasterised.
      EXPECT_GT(Channel(px[size_t(at)], 0), 20) << at;
      EXPECT_LT(Channel(px[size_t(at)], 0), 235) << at;
    }
    // Column 5 lies outside the ring, so the fade must not reach it.
    EXPECT_EQ(px[12 * 32 + 5], 0xFF000000u);
  }
  // Only the picture cache tints.
  TImageDrawParams p = DefaultDrawImageParams;
  p.Tinted = true;
  p.TintColour = TFColor{255, 0, 0};  // blue, green, red
  EXPECT_EQ(Draw(d, cached.Get(), p)[5 * 32 + 5], 0xFF0000FFu);
  // The tagged texture stays white although the same tint is asked for.
  EXPECT_EQ(Draw(d, tagged.Get(), p)[5 * 32 + 5], 0xFFFFFFFFu);
}

TEST_F(CompositorImagesGL, PicturesAreCachedPerKey) {
  T3DDrawer* d = MakeDrawer(32, 32);
  ASSERT_NE(d->TextureSource, nullptr);
  Ref<TImage> white = Picture(16, 16, [](int, int) { return 0xFFFFFFFFu; });
  TImageDrawParams p = DefaultDrawImageParams;
  Draw(d, white.Get(), p);
  TTexStore* store = GetTexStore(white.Get(), false);
  ASSERT_NE(store, nullptr);
  // A key left at its defaults is the one a draw with the default record looks up.
  TTexKey key;
  TTexItem* first = store->Find(d->TextureSource->Manager, key);
  ASSERT_NE(first, nullptr);
  EXPECT_TRUE(first->Texture->Mipmaps);
  Draw(d, white.Get(), p);
  // Compares item pointers, so a texture made afresh with the same content would fail.
  EXPECT_EQ(store->Find(d->TextureSource->Manager, key), first) << "drawn again from the same texture";
  p.Level = 1;
  Draw(d, white.Get(), p);
  // Level is part of the key. Another level gets an entry of its own beside the first, and the two
  // never replace each other.
  key.Level = 1;
  TTexItem* second = store->Find(d->TextureSource->Manager, key);
  ASSERT_NE(second, nullptr);
  EXPECT_NE(second, first);
}

TEST_F(CompositorImagesGL, BlurBoundsWidenWhileInBlur) {
  T3DDrawer* d = MakeDrawer(64, 64);
  Ref<TImage> white = Picture(16, 8, [](int, int) { return 0xFFFFFFFFu; });
  d->NoPresent = true;
  d->RenderItem(Scene([&](T3DDrawer* dr) {
    // Starts from empty bounds, so that a draw outside a blur would show at once.
    dr->BlurBounds = EmptyBounds;
    dr->DrawImage(white.Get(), T3DPoint{10, 20, 0}, TFloatPoint{0, 0}, T3DPoint{1, 0, 0}, T3DPoint{0, 1, 0},
                  DefaultDrawImageParams);
    EXPECT_EQ(dr->BlurBounds, EmptyBounds) << "only while InBlur";
    dr->InBlur = true;
    dr->DrawImage(white.Get(), T3DPoint{10, 20, 0}, TFloatPoint{0, 0}, T3DPoint{1, 0, 0}, T3DPoint{0, 1, 0},
                  DefaultDrawImageParams);
    // The bounds are the drawn rectangle in pixels: 10 + 16 = 26 and 20 + 8 = 28.
    EXPECT_EQ(dr->BlurBounds, (TRect{10, 20, 26, 28}));
    // A second quad widens them; the output clamps them.
    dr->DrawImage(white.Get(), T3DPoint{-5, 50, 0}, TFloatPoint{0, 0}, T3DPoint{10, 0, 0}, T3DPoint{0, 1, 0},
                  DefaultDrawImageParams);
    // The second quad spans -5 to 155 across and 50 to 58 down. The union with the first is
    // limited to the 64-pixel output, which gives 0 to 64, and runs from 20 to 58 vertically.
    EXPECT_EQ(dr->BlurBounds, (TRect{0, 20, 64, 58}));
    // Cleared by hand, as it was set, before RenderItem goes on to finish the frame.
    dr->InBlur = false;
  }));
}

}  // namespace
