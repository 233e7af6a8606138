// The compositor's render-target passes and filled quads: the plan of
// seven-tap passes per radius, what a blur does to a bright spot, the unsharp
// mask's amount, motion-blur sums, layers, masked viewports, gradients,
// feathered edges and borders, and the pools and views left behind.
#include <gtest/gtest.h>

#include <cmath>
#include <utility>
#include <vector>

#include "foundation/runtime/kxExceptions.h"
#include "render3d/screen/Dev3DRTPool.h"
#include "tests/render3d/CompositorTestDoubles.h"

namespace {

using namespace compositor_test;

// Records the blur passes and the mix, then does them.
class TPassSpy : public T3DDrawer {
  KV_CLASS(TPassSpy)
  using T3DDrawer::T3DDrawer;
  struct TPass {
    int32_t Step;
    bool Vertical;
    double Strength;
    bool IntoHalf;  // into the first half-size target (else the second or the screen)
    bool ToScreen;
  };
  std::vector<TPass> Passes;
  std::vector<double> Mixes;
  TRenderTargetTexture* Half = nullptr;  // the copy's target, seen in the first pass
  void BlurPass(TRenderTargetTexture* Source, TRenderTargetTexture* Destination, int32_t Step, bool Vertical,
                double Strength) override {
    // The first pass reads the target that holds the half-size copy, so its source is remembered
    // as Half. A later pass is matched against that pointer by address. Passes is not emptied
    // between blurs, so IntoHalf can be relied on only for the first blur a spy records.
    if (Passes.empty()) Half = Source;
    // A null Destination stands for the screen. With both flags false the pass went to the other
    // half-size target.
    Passes.push_back(TPass{Step, Vertical, Strength, Destination && Destination == Half, Destination == nullptr});
    // The real pass still runs after recording, so the same spy serves tests of the plan and tests
    // that read pixels.
    T3DDrawer::BlurPass(Source, Destination, Step, Vertical, Strength);
  }
  void GaussMix(TRenderTargetTexture* Full, TRenderTargetTexture* AHalf, const TPoint& Q, double Alpha) override {
    Mixes.push_back(Alpha);
    T3DDrawer::GaussMix(Full, AHalf, Q, Alpha);
  }
};

// Both colours are the same, so the choice of gradient cannot show in the result. The record
// starts from the type's own initial values, whereas Fill below starts from DefaultFillParams.
TFillParams Solid(uint8_t Grey) {
  TFillParams p;
  p.Colour1 = TFColorA{Grey, Grey, Grey, 255};
  p.Colour2 = p.Colour1;
  return p;
}

// A white square of Side pixels at (X, Y).
void WhiteSquare(T3DDrawer* d, float X, float Y, float Side) {
  // The pivot is (0, 0) and the axes are Side long, so (X, Y) is the top left corner. With (16,
  // 16) and a side of 16 the square covers pixels 16 to 31 both ways.
  d->DrawQuadAntialiased(T3DPoint{X, Y, 0}, TFloatPoint{0, 0}, T3DPoint{Side, 0, 0}, T3DPoint{0, Side, 0}, Solid(255));
}

// Fixture that builds drawers and callback items, renders one frame and returns its pixels. Items
// and Drawers hold the references, so the raw pointers that MakeSpy and Item return stay valid for
// the length of a test. The items are dropped before the base class tears down its own state.
class CompositorPassesGL : public CompositorGL {
 protected:
  void TearDown() override {
    Items.clear();
    CompositorGL::TearDown();
  }
  TPassSpy* MakeSpy(int w, int h) {
    T3DScreen* s = MakeScreen(w, h);
    Ref<TPassSpy> d = New<TPassSpy>(s);
    d->CreateShaders();
    // An empty frame is run on the screen before a test uses the drawer.
    s->BeginDraw();
    s->EndDraw(false);
    Drawers.push_back(d);
    return d.Get();
  }
  // The sign of Blur selects the effect when DrawItem draws the item: the tests pass 8000 to blur
  // and -10000 to sharpen. At 0 the callback is drawn as it is.
  TFuncItem* Item(std::function<void(T3DDrawer*)> F, float Blur = 0) {
    Ref<TFuncItem> item = New<TFuncItem>();
    item->OnDraw = std::move(F);
    item->Blur = Blur;
    Items.push_back(item);
    return item.Get();
  }
  // One frame: a one-to-one view, black, then F; answers the back buffer.
  std::vector<uint32_t> Frame(T3DDrawer* d, std::function<void(T3DDrawer*)> F) {
    d->NoPresent = true;
    // The wrapper item stays in Items until TearDown, while F often captures the caller's locals
    // by reference. It may therefore be drawn only inside this call. Each frame also appends one
    // entry to Items, which matters to tests that index the list.
    d->RenderItem(Item([F](T3DDrawer* dr) {
      dr->SetViewOffset(TFloatPoint{0, 0});
      dr->Screen->Clear(0xFF000000u, false);
      F(dr);
    }));
    return ReadBack(d->Screen);
  }
  std::vector<Ref<TFuncItem>> Items;
};

// Checks the choice of passes for each radius. Below 1 there is only a mix. From 1 to 7 there is
// one pair of step 1, whose strength in these cases fits (R - 1) / 6, so 4 gives 0.5. Above 7,
// full pairs with doubling steps come first and the last pair carries the fraction of log2(R / 7).
// For 200 the logarithm is about 4.84: full pairs at 1, 2, 4, 8 and 16, then step 32 at strength
// 0.84.
TEST_F(CompositorPassesGL, BlurPlanPerRadius) {
  const struct {
    double R;  // in half-size texels
    double Mix;  // alpha of the mix, or -1 for passes
    std::vector<int32_t> FullSteps;
    int32_t LastStep;
    double Strength;
  } cases[] = {
      {0.5, 0.5, {}, 0, 0},
      {1, -1, {}, 1, 0},
      {4, -1, {}, 1, 0.5},
      {7, -1, {}, 1, 1},
      {14, -1, {1}, 2, 1},
      {10, -1, {1}, 2, std::log2(10.0 / 7)},
      {200, -1, {1, 2, 4, 8, 16}, 32, std::log2(200.0 / 7) - 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.R);
    // Each case needs a new spy, because Passes, Mixes and Half carry over from one blur to the
    // next.
    TPassSpy* d = MakeSpy(64, 64);
    TFuncItem* item = Item([](T3DDrawer* dr) { WhiteSquare(dr, 16, 16, 16); });
    Frame(d, [&](T3DDrawer* dr) {
      // GaussBlurItem is called directly here, so the test sets up the blur state itself. The
      // bounds must start empty, since drawing during a blur widens them. The radius is passed in
      // full-size pixels, hence twice R.
      dr->InBlur = true;
      dr->BlurBounds = EmptyBounds;
      dr->GaussBlurItem(item, 2 * c.R);
      dr->InBlur = false;
    });
    // The bounds are those of the square alone, right and bottom exclusive. They are not widened
    // by the radius.
    EXPECT_EQ(d->BlurBounds, (TRect{16, 16, 32, 32}));
    if (c.Mix >= 0) {
      ASSERT_EQ(d->Mixes.size(), 1u);
      EXPECT_NEAR(d->Mixes[0], c.Mix, 1e-4);
      EXPECT_TRUE(d->Passes.empty());
      continue;
    }
    EXPECT_TRUE(d->Mixes.empty());
    // Two passes for each full step and two for the last one: for a radius of 200 that is 2 × 5 +
    // 2 = 12. The assertion also guards the indexing below.
    ASSERT_EQ(d->Passes.size(), 2 * c.FullSteps.size() + 2);
    size_t i = 0;
    for (int32_t step : c.FullSteps) {
      const TPassSpy::TPass& h = d->Passes[i++];
      const TPassSpy::TPass& v = d->Passes[i++];
      EXPECT_EQ(h.Step, step);
      EXPECT_FALSE(h.Vertical);
      EXPECT_DOUBLE_EQ(h.Strength, 1);
      // The horizontal pass must write to the second half-size target, because it reads the first.
      // The vertical pass then brings the result back, so the next pair starts from the same
      // target again.
      EXPECT_FALSE(h.IntoHalf || h.ToScreen);
      EXPECT_EQ(v.Step, step);
      EXPECT_TRUE(v.Vertical);
      EXPECT_DOUBLE_EQ(v.Strength, 1);
      EXPECT_TRUE(v.IntoHalf) << "a full pair ends back in the copy's target";
    }
    const TPassSpy::TPass& h = d->Passes[i++];
    const TPassSpy::TPass& v = d->Passes[i++];
    EXPECT_EQ(h.Step, c.LastStep);
    EXPECT_EQ(v.Step, c.LastStep);
    EXPECT_FALSE(h.Vertical || h.ToScreen);
    // Only the last vertical pass leaves the half-size targets. The horizontal one before it must
    // still stay off the screen.
    EXPECT_TRUE(v.Vertical && v.ToScreen);
    EXPECT_NEAR(h.Strength, c.Strength, 1e-9);
    EXPECT_NEAR(v.Strength, c.Strength, 1e-9);
  }
}

TEST_F(CompositorPassesGL, BlurSpreadsSymmetricallyKeepsEnergyAndReturnsTargets) {
  TPassSpy* d = MakeSpy(64, 64);
  // A 2 × 2 white spot centred on (33, 33); r = 4 half-size texels.
  TFuncItem* spot = Item([](T3DDrawer* dr) { WhiteSquare(dr, 32, 32, 2); }, 8000);
  // The second round draws with targets taken from the pools. A remainder of the first round would
  // raise the energy, and a target not given back would change the pool counts below.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    std::vector<uint32_t> px = Frame(d, [&](T3DDrawer* dr) { dr->DrawItem(spot); });
    double sum = 0;
    for (uint32_t c : px) sum += Channel(c, 0);
    // The spot is four pixels of 255, so a ratio of 1 means no light was lost or gained. The 5
    // percent leave room for rounding many faint pixels to whole levels.
    EXPECT_NEAR(sum / (4 * 255), 1.0, 0.05) << "the spot's energy is kept";
    auto at = [&](int x, int y) { return Channel(px[size_t(y) * 64 + x], 0); };
    EXPECT_LT(at(32, 32), 255) << "the spot is spread";
    EXPECT_GT(at(37, 32), 0) << "light reaches five pixels away";
    EXPECT_EQ(at(50, 50), 0);
    // The spot covers pixels 32 and 33, so its centre lies on the border between them and pixel 32
    // - k mirrors 33 + k. The third comparison checks that the horizontal and vertical passes
    // spread alike.
    for (int k = 0; k < 8; ++k) {
      EXPECT_NEAR(at(32 - k, 32), at(33 + k, 32), 3) << k;
      EXPECT_NEAR(at(32, 32 - k), at(32, 33 + k), 3) << k;
      EXPECT_NEAR(at(32 - k, 32), at(32, 32 - k), 3) << k;
    }
    // One full-size target and two half-size ones serve the blur, and the same numbers must hold
    // after both rounds. The accumulation pool belongs to motion blur and stays untouched.
    EXPECT_EQ(d->TargetPool->Free.size(), 1u);
    EXPECT_EQ(d->HalfPool->Free.size(), 2u);
    EXPECT_TRUE(d->AccumPool->Free.empty());
    EXPECT_FALSE(d->InBlur);
  }
}

TEST_F(CompositorPassesGL, BlurOfAnItemCoveringNothingDrawsNothing) {
  TPassSpy* d = MakeSpy(32, 32);
  TFuncItem* none = Item([](T3DDrawer*) {}, 4000);
  std::vector<uint32_t> px = Frame(d, [&](T3DDrawer* dr) { dr->DrawItem(none); });
  for (uint32_t c : px) ASSERT_EQ(c, 0xFF000000u);
  EXPECT_TRUE(d->Passes.empty());
  // The item has to be drawn before its bounds are known to be empty, so a full-size target was
  // taken and returned. The half-size pool stays empty because the blur stops before the copy.
  EXPECT_EQ(d->TargetPool->Free.size(), 1u);
  EXPECT_TRUE(d->HalfPool->Free.empty());
}

TEST_F(CompositorPassesGL, BlurBoundsOfACornerBehindTheEyeAreTheOutput) {
  T3DDrawer* d = MakeDrawer(64, 48);
  Frame(d, [&](T3DDrawer* dr) {
    dr->InBlur = true;
    dr->BlurBounds = EmptyBounds;
    ASSERT_LT(dr->Camera.Z, 0);
    // The far corner of the second axis lies behind the eye.
    dr->DrawQuadAntialiased(T3DPoint{10, 10, 0}, TFloatPoint{0, 0}, T3DPoint{10, 0, 0},
                            T3DPoint{0, 10, dr->Camera.Z * 2}, Solid(255));
    dr->InBlur = false;
  });
  EXPECT_EQ(d->BlurBounds, d->OutputRect);
  EXPECT_EQ(d->OutputRect, (TRect{0, 0, 64, 48}));
}

// A grey pixel of 128 on black: the mask adds amount × 0.75 × 128 to it.
TEST_F(CompositorPassesGL, SharpenAmountsViewAndTarget) {
  const struct {
    float Amount;  // percent
    int Centre;
  } cases[] = {{0, 128}, {50, 176}, {100, 224}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Amount);
    // A new drawer for each amount starts with an empty pool, so exactly one free target at the
    // end means the pass returned the one it took.
    T3DDrawer* d = MakeDrawer(32, 32);
    TViewParams after, before;
    std::vector<uint32_t> px = Frame(d, [&](T3DDrawer* dr) {
      dr->SetViewOffset(TFloatPoint{0, 0});
      dr->Screen->GetViewParams(before);
      dr->BeginSharpenPass();
      ASSERT_NE(dr->SharpenTarget, nullptr);
      // The target is first filled with opaque black, so the mask works on known neighbours and
      // the alpha stays 255 across the frame.
      dr->FillRect(TFColorA{0, 0, 0, 255}, TRect{0, 0, 32, 32});
      dr->FillRect(TFColorA{128, 128, 128, 255}, TRect{16, 16, 17, 17});
      dr->EndSharpenPass(c.Amount);
      dr->Screen->GetViewParams(after);
    });
    EXPECT_NEAR(Channel(px[16 * 32 + 16], 0), c.Centre, 2);
    EXPECT_NEAR(Channel(px[16 * 32 + 16], 3), 255, 1);
    // With amount 0 the pass has to be a plain copy, so the neighbours must match to the bit. At
    // other amounts the mask may change them and only the centre is checked.
    if (c.Amount == 0) {
      for (size_t i = 0; i < px.size(); ++i)
        if (i != 16 * 32 + 16) {
          ASSERT_EQ(px[i], 0xFF000000u) << i;
        }
    }
    EXPECT_EQ(after.Viewport, before.Viewport);
    EXPECT_EQ(d->View.Viewport, before.Viewport);
    EXPECT_EQ(d->SharpenTarget, nullptr);
    EXPECT_EQ(d->TargetPool->Free.size(), 1u);
  }
}

// An item sharpened by DrawItem: blur -10000 at zoom 1 gives the mask an
// amount of 1 (zoom × (−blur) / 10000).
TEST_F(CompositorPassesGL, SharpenedItemReachesTheMaskWithItsAmount) {
  T3DDrawer* d = MakeDrawer(32, 32);
  TFuncItem* dot = Item(
      [](T3DDrawer* dr) {
        dr->FillRect(TFColorA{0, 0, 0, 255}, TRect{0, 0, 32, 32});
        dr->FillRect(TFColorA{128, 128, 128, 255}, TRect{16, 16, 17, 17});
      },
      -10000);
  std::vector<uint32_t> px = Frame(d, [&](T3DDrawer* dr) { dr->DrawItem(dot); });
  // An amount of 1 equals the 100 percent case above: 128 + 0.75 × 128 = 224.
  EXPECT_NEAR(Channel(px[16 * 32 + 16], 1), 224, 2);
  EXPECT_EQ(d->SharpenTarget, nullptr);
  EXPECT_FALSE(d->InBlur);
  EXPECT_EQ(d->TargetPool->Free.size(), 1u);
}

// ---------------------------------------------------------------------------
// Motion blur

// Sub-frames of these greys, each drawn into the frame and summed with
// weight w; the frame shows the result.
class MotionBlurGL : public CompositorPassesGL {
 protected:
  std::vector<uint32_t> SubFrames(T3DDrawer* d, const std::vector<uint32_t>& Colours, bool Accumulate, double W) {
    TViewParams before;
    std::vector<uint32_t> px = Frame(d, [&](T3DDrawer* dr) {
      dr->Screen->GetViewParams(before);
      dr->BeginMotionBlurFrame();
      EXPECT_NE(dr->MotionFrame, nullptr);
      for (size_t i = 0; i < Colours.size(); ++i) {
        dr->Screen->FillRect(Colours[i], TRect{0, 0, 32, 32});
        const bool last = i + 1 == Colours.size();
        // The two factors multiply to 1 / count on the last call, whatever W is. The accumulating
        // tests pass a W equal to the number of sub-frames, so the last factor is 1 there too.
        // With Accumulate false, W has no effect.
        if (Accumulate) dr->DrawMotionBlur(1 / W, last ? W / double(Colours.size()) : 1);
      }
      dr->EndMotionBlurFrame();
    });
    EXPECT_EQ(d->MotionFrame, nullptr);
    EXPECT_EQ(d->MotionAccum, nullptr);
    EXPECT_EQ(d->AccumPool->Free.size(), Accumulate ? 3u : 1u) << "every sum and the frame are back";
    EXPECT_EQ(d->View.Viewport, before.Viewport);
    return px;
  }
};

TEST_F(MotionBlurGL, OneSubFrameWithUnitWeightsShowsTheFrame) {
  T3DDrawer* d = MakeDrawer(32, 32);
  std::vector<uint32_t> px = SubFrames(d, {0xFFC86432u}, true, 1);
  // The first pixel, a middle one and the last one: a result shifted or scaled while being copied
  // back would miss one of the outer two.
  for (int i : {0, 16 * 32 + 16, 32 * 32 - 1}) {
    EXPECT_NEAR(Channel(px[size_t(i)], 0), 0xC8, 1) << i;
    EXPECT_NEAR(Channel(px[size_t(i)], 1), 0x64, 1) << i;
    EXPECT_NEAR(Channel(px[size_t(i)], 2), 0x32, 1) << i;
  }
}

TEST_F(MotionBlurGL, WithoutAccumulationTheLastSubFrameShows) {
  T3DDrawer* d = MakeDrawer(32, 32);
  std::vector<uint32_t> px = SubFrames(d, {0xFF0000FFu, 0xFF00FF00u}, false, 2);
  // Blue comes first and green last. A mean would show about 127 in both channels, so 255 and 0
  // prove that the earlier sub-frame left nothing.
  EXPECT_NEAR(Channel(px[16 * 32 + 16], 1), 255, 1);
  EXPECT_NEAR(Channel(px[16 * 32 + 16], 2), 0, 1);
}

TEST_F(MotionBlurGL, FourSubFramesGiveTheirMean) {
  T3DDrawer* d = MakeDrawer(32, 32);
  std::vector<uint32_t> px = SubFrames(d, {0xFF000000u, 0xFF404040u, 0xFF808080u, 0xFFC0C0C0u}, true, 4);
  // The greys are 0, 64, 128 and 192, whose sum of 384 divided by 4 is 96.
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(Channel(px[16 * 32 + 16], c), 96, 2) << c;
  // The same frame again: targets from the pool start cleared.
  px = SubFrames(d, {0xFF000000u, 0xFF404040u, 0xFF808080u, 0xFFC0C0C0u}, true, 4);
  EXPECT_NEAR(Channel(px[5 * 32 + 7], 0), 96, 2);
}

// ---------------------------------------------------------------------------
// Layers

TEST_F(CompositorPassesGL, LayerDrawnBackWithItsAlphaAtItsPosition) {
  const struct {
    uint8_t Alpha;
    int Red;
  } cases[] = {{0, 0}, {128, 128}, {255, 255}};
  for (const auto& c : cases) {
    SCOPED_TRACE(int(c.Alpha));
    T3DDrawer* d = MakeDrawer(32, 32);
    TRenderTargetTexture* layer = nullptr;
    std::vector<uint32_t> px = Frame(d, [&](T3DDrawer* dr) {
      // An output of 16 × 16 inside the device, as a letterboxed slide has:
      // the view moved to Position still fits on the device.
      dr->OutputRect = TRect{0, 0, 16, 16};
      layer = dr->BeginLayer();
      ASSERT_NE(layer, nullptr);
      dr->Screen->FillRect(0xFFFF0000u, TRect{0, 0, 4, 4});
      dr->EndLayer();
      dr->DrawLayer(layer, c.Alpha, TPoint{10, 6});
    });
    auto at = [&](int x, int y) { return px[size_t(y) * 32 + x]; };
    // The 4 × 4 square moves to pixels 10 to 13 across and 6 to 9 down. (11, 7) lies inside it,
    // while (9, 7), (14, 7) and (11, 5) lie just left, right and above.
    EXPECT_NEAR(Channel(at(11, 7), 0), c.Red, 1);
    EXPECT_EQ(Channel(at(11, 7), 1), 0);
    EXPECT_EQ(at(9, 7), 0xFF000000u) << "the layer's clear colour is transparent";
    EXPECT_EQ(at(14, 7), 0xFF000000u);
    EXPECT_EQ(at(11, 5), 0xFF000000u);
    EXPECT_EQ(at(1, 1), 0xFF000000u) << "drawn at its position";
    // DrawLayer hands the layer back, so the test holds only a raw pointer from here on. The pool
    // keeps the texture alive for the checks below, and the size must be asserted before the first
    // entry is read.
    ASSERT_EQ(d->TargetPool->Free.size(), 1u) << "the layer is back in its pool";
    EXPECT_EQ(d->TargetPool->Free[0], layer);
    EXPECT_EQ(layer->Opacity, 255) << "its own opacity is restored";
  }
}

// ---------------------------------------------------------------------------
// Viewport layers

class ViewPortGL : public CompositorPassesGL {
 protected:
  // Red content through a mask of that grey at Opacity.
  std::vector<uint32_t> Compose(T3DDrawer* d, uint8_t MaskGrey, double Opacity, TImage* Tile = nullptr) {
    TFuncItem* content = Item([Tile](T3DDrawer* dr) {
      if (!Tile) dr->Screen->FillRect(0xFFFF0000u, TRect{0, 0, 32, 32});
    });
    TFuncItem* mask = Item([MaskGrey](T3DDrawer* dr) {
      // The multiplication copies the grey into all three colour channels, so 128 becomes
      // 0xFF808080. The grey is captured by value because the item outlives this call.
      dr->Screen->FillRect(0xFF000000u | MaskGrey * 0x010101u, TRect{0, 0, 32, 32});
    });
    TViewParams before;
    std::vector<uint32_t> px = Frame(d, [&](T3DDrawer* dr) {
      dr->Screen->GetViewParams(before);
      dr->DrawViewPortLayers(mask, content, Tile, Opacity);
    });
    EXPECT_EQ(d->View.Viewport, before.Viewport);
    // Two targets must be back in the pool if the content was drawn. If it was not, the pool must
    // still be empty.
    EXPECT_EQ(d->TargetPool->Free.size(), content->Draws ? 2u : 0u);
    return px;
  }
};

TEST_F(ViewPortGL, MaskBrightnessAndOpacityGiveTheContentsCoverage) {
  const struct {
    uint8_t Mask;
    double Opacity;
    int Red;
  } cases[] = {{0, 100, 0},   {255, 100, 255}, {128, 100, 128},
               {255, 50, 128}, {255, 101, 255}, {255, 250, 255}};  // above 100 stays opaque
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.Mask) << " " << c.Opacity);
    T3DDrawer* d = MakeDrawer(32, 32);
    std::vector<uint32_t> px = Compose(d, c.Mask, c.Opacity);
    for (int i : {0, 16 * 32 + 16, 32 * 32 - 1}) {
      EXPECT_NEAR(Channel(px[size_t(i)], 0), c.Red, 2) << i;
      EXPECT_EQ(Channel(px[size_t(i)], 1), 0) << i;
    }
  }
}

TEST_F(ViewPortGL, TilePictureRepeatsAcrossTheTarget) {
  T3DDrawer* d = MakeDrawer(32, 32);
  auto tileColour = [](int x, int y) { return 0xFF000000u | uint32_t(x * 40) << 16 | uint32_t(y * 40) << 8; };
  // Neither 6 nor 5 divides 32, so the last repeat is cut off on both sides: 32 = 5 × 6 + 2
  // across. Red encodes the column and green the row, so a wrong offset shows up in the colour.
  Ref<TImage> tile = Picture(6, 5, tileColour);
  std::vector<uint32_t> px = Compose(d, 255, 100, tile.Get());
  // The picture's own filtering may shift a small picture's values a
  // little; every repeat shows the first one's.
  auto at = [&](int x, int y) { return px[size_t(y) * 32 + x]; };
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 32; ++x) {
      const uint32_t want = tileColour(x % 6, y % 5);
      for (int c = 0; c < 2; ++c) {
        ASSERT_NEAR(Channel(at(x, y), c), Channel(want, c), 10) << x << "," << y;
        ASSERT_NEAR(Channel(at(x, y), c), Channel(at(x % 6, y % 5), c), 1) << x << "," << y;
      }
    }
}

TEST_F(ViewPortGL, NothingWithoutPixelPrograms) {
  T3DDrawer* d = MakeDrawer(32, 32);
  os::D3DCAPS9 caps{};
  caps.PixelShaderVersion = MakePixelShaderVersion(1, 0);
  os::d3d::test::SetCaps(caps);
  // The engine is created after the capabilities were changed, so it sees the lower shader
  // version. The drawer was made earlier and must follow the global Engine3D.
  Ref<T3DEngine9> fresh = T3DEngine9::Create(D3d);
  Engine3D = fresh.Get();
  ASSERT_EQ(d->GetShaderSupportLevel(), 0);
  std::vector<uint32_t> px = Compose(d, 255, 100);
  for (uint32_t c : px) ASSERT_EQ(c, 0xFF000000u);
  // Compose creates the content item first, so it is entry 0. It must not even be drawn.
  EXPECT_EQ(Items[0]->Draws, 0);
  // The global must leave the temporary engine before fresh releases it at the end of the test.
  Engine3D = Engine.Get();
}

// ---------------------------------------------------------------------------
// Filled quads

// Draws F into a layer over transparent black and answers the layer.
class FillsGL : public CompositorPassesGL {
 protected:
  std::vector<uint32_t> IntoLayer(T3DDrawer* d, std::function<void(T3DDrawer*)> F) {
    std::vector<uint32_t> px;
    Frame(d, [&](T3DDrawer* dr) {
      // Adopt takes over the reference BeginLayer returns, so the layer goes back when this
      // callback ends. Its pixels have to be read before that. The layer starts transparent, so
      // the alpha read back comes from F alone.
      Ref<TRenderTargetTexture> layer = Ref<TRenderTargetTexture>::Adopt(dr->BeginLayer());
      ASSERT_NE(layer, nullptr);
      F(dr);
      dr->EndLayer();
      px = ReadTarget(layer.Get());
    });
    return px;
  }
  // The row length is fixed at 32, so this works only for drawers 32 pixels wide.
  static int At(const std::vector<uint32_t>& Px, int X, int Y, int C) { return Channel(Px[size_t(Y) * 32 + X], C); }
};

TFillParams Fill(TFColorA C1, TFColorA C2, uint8_t Gradient, float Opacity = 100) {
  TFillParams p = DefaultFillParams;
  p.Colour1 = C1;
  p.Colour2 = C2;
  p.Gradient = Gradient;
  p.Opacity = Opacity;
  return p;
}

void WholeQuad(T3DDrawer* d, const TFillParams& P) {
  TFillParams p = P;
  p.ScaleX = p.ScaleY = 2;  // the axes are 16 long: the quad covers the 32 × 32 output
  d->DrawQuadAntialiased(T3DPoint{16, 16, 0}, TFloatPoint{1, 1}, T3DPoint{16, 0, 0}, T3DPoint{0, 16, 0}, p);
}

TEST(Fills, DefaultRecordAndUnknownGradient) {
  EXPECT_EQ(DefaultFillParams.Gradient, 8);
  EXPECT_FALSE(DefaultFillParams.SmoothLeft || DefaultFillParams.SmoothTop || DefaultFillParams.SmoothRight ||
               DefaultFillParams.SmoothBottom);
  EXPECT_EQ(DefaultFillParams.Colour1.A, 255);
  EXPECT_EQ(DefaultFillParams.Opacity, 100);
  // The drawer has no screen, so a call that got as far as drawing could not succeed. Gradients
  // run from 0 to 8, and 9 must raise the assertion.
  Ref<T3DDrawer> d = New<T3DDrawer>(nullptr);
  TFillParams p = DefaultFillParams;
  p.Gradient = 9;
  EXPECT_THROW(WholeQuad(d.Get(), p), EAssertionFailed);
  // The gradient is still 9 here: an opacity of 0 must return before the gradient is checked.
  p.Opacity = 0;
  EXPECT_NO_THROW(WholeQuad(d.Get(), p)) << "nothing is drawn, nothing is asked";
}

// Corners c0 (0, 0), c1 (31, 0), c2 (31, 31), c3 (0, 31) between opaque
// black A and opaque white B; M is 127.
TEST_F(FillsGL, GradientTableCorners) {
  // Rows are gradients and columns the corners c0 to c3. Row 4, for example, runs from A along the
  // top to B along the bottom, and row 8 is A throughout.
  const int cases[9][4] = {{0, 127, 255, 127}, {127, 0, 127, 255}, {255, 127, 0, 127},
                           {127, 255, 127, 0}, {0, 0, 255, 255},   {255, 0, 0, 255},
                           {255, 255, 0, 0},   {0, 255, 255, 0},   {0, 0, 0, 0}};
  T3DDrawer* d = MakeDrawer(32, 32);
  for (uint8_t g = 0; g < 9; ++g) {
    SCOPED_TRACE(int(g));
    std::vector<uint32_t> px = IntoLayer(d, [&](T3DDrawer* dr) {
      WholeQuad(dr, Fill(TFColorA{0, 0, 0, 255}, TFColorA{255, 255, 255, 255}, g));
    });
    const int corners[4][2] = {{0, 0}, {31, 0}, {31, 31}, {0, 31}};
    for (int k = 0; k < 4; ++k) {
      // Pixel centres sit half a pixel inside the quad, which shifts a corner by about 0.5 / 32 ×
      // 255, or 4 levels. The tolerance of 9 covers that.
      EXPECT_NEAR(At(px, corners[k][0], corners[k][1], 1), cases[g][k], 9) << "c" << k;
      EXPECT_EQ(At(px, corners[k][0], corners[k][1], 3), 255) << "c" << k;
    }
  }
  // Gradient 0: the two other corners are the mean exactly.
  std::vector<uint32_t> px = IntoLayer(d, [&](T3DDrawer* dr) {
    WholeQuad(dr, Fill(TFColorA{0, 0, 0, 255}, TFColorA{255, 255, 255, 255}, 0));
  });
  for (int c = 0; c < 3; ++c) {
    // At these two corners the half-pixel shifts along the two axes cancel, so a much tighter
    // tolerance holds.
    EXPECT_NEAR(At(px, 31, 0, c), 127, 1);
    EXPECT_NEAR(At(px, 0, 31, c), 127, 1);
  }
  EXPECT_EQ(d->TargetPool->Free.size(), 1u);
}

TEST_F(FillsGL, OpacityScalesTheColoursAlphas) {
  // Opacity is a percentage: 50 turns 255 into about 127. Values of 0 or less draw nothing, and
  // values above 100 count as 100, so 150 leaves an alpha of 200 unchanged.
  const struct {
    TFColorA Colour;
    float Opacity;
    int Alpha;  // -1: nothing drawn
  } cases[] = {{{10, 20, 30, 255}, 0, -1},
               {{10, 20, 30, 255}, -5, -1},
               {{10, 20, 30, 255}, 50, 127},
               {{10, 20, 30, 200}, 100, 200},
               {{10, 20, 30, 200}, 150, 200}};
  T3DDrawer* d = MakeDrawer(32, 32);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Opacity);
    std::vector<uint32_t> px = IntoLayer(d, [&](T3DDrawer* dr) { WholeQuad(dr, Fill(c.Colour, c.Colour, 8, c.Opacity)); });
    if (c.Alpha < 0) {
      for (uint32_t v : px) ASSERT_EQ(v, 0u);
      continue;
    }
    EXPECT_NEAR(At(px, 16, 16, 3), c.Alpha, 1);
  }
}

TEST_F(FillsGL, ParallelogramCountsItsAlphaTwice) {
  T3DDrawer* d = MakeDrawer(32, 32);
  std::vector<uint32_t> px = IntoLayer(d, [&](T3DDrawer* dr) {
    dr->FillParallelogram(TFloatPoint{4, 4}, TFloatPoint{20, 4}, TFloatPoint{8, 20}, TFColorA{255, 255, 255, 128});
  });
  // The alpha is multiplied by itself: 128 × 128 / 255 is about 64.
  EXPECT_NEAR(At(px, 12, 12, 3), 64, 1);
  // The fourth corner is (20 + 8 - 4, 4 + 20 - 4) = (24, 20), so (22, 18) is inside only if the
  // second triangle is drawn as well.
  EXPECT_NEAR(At(px, 22, 18, 3), 64, 1) << "the fourth corner is B + C - A";
  EXPECT_EQ(At(px, 5, 18, 3), 0) << "outside the slanted left side";
  EXPECT_EQ(At(px, 12, 22, 3), 0);
}

// A 16 × 16 white quad at (8, 8): the pixels just outside a feathered edge
// are partly covered, outside the others nothing, inside all opaque.
TEST_F(FillsGL, SmoothFlagsFeatherOnlyTheirEdges) {
  T3DDrawer* d = MakeDrawer(32, 32);
  for (int flag = 0; flag < 4; ++flag) {
    SCOPED_TRACE(flag);
    TFillParams p = Fill(TFColorA{255, 255, 255, 255}, TFColorA{255, 255, 255, 255}, 8);
    p.SmoothLeft = flag == 0;
    p.SmoothTop = flag == 1;
    p.SmoothRight = flag == 2;
    p.SmoothBottom = flag == 3;
    std::vector<uint32_t> px = IntoLayer(d, [&](T3DDrawer* dr) {
      dr->DrawQuadAntialiased(T3DPoint{8, 8, 0}, TFloatPoint{0, 0}, T3DPoint{16, 0, 0}, T3DPoint{0, 16, 0}, p);
    });
    // Just outside the left, top, right and bottom edges, and just inside.
    const int outside[4][2] = {{7, 16}, {16, 7}, {24, 16}, {16, 24}};
    const int inside[4][2] = {{8, 16}, {16, 8}, {23, 16}, {16, 23}};
    for (int e = 0; e < 4; ++e) {
      const int a = At(px, outside[e][0], outside[e][1], 3);
      if (e == flag) {
        EXPECT_GT(a, 20) << "edge " << e;
        EXPECT_LT(a, 235) << "edge " << e;
      } else {
        EXPECT_EQ(a, 0) << "edge " << e;
      }
      EXPECT_NEAR(At(px, inside[e][0], inside[e][1], 3), 255, 1) << "edge " << e;
    }
  }
  EXPECT_NE(d->BoxAntialiaser, nullptr);
}

// A 24 × 24 border with sides 4 wide at (4, 4) in white of alpha 128.
TEST_F(FillsGL, BorderPiecesMeetWithoutOverlapAndFeatherOutside) {
  T3DDrawer* d = MakeDrawer(32, 32);
  const T3DPoint plane[3] = {T3DPoint{4, 4, 0}, T3DPoint{1, 0, 0}, T3DPoint{0, 1, 0}};
  const TFColorA colour{255, 255, 255, 128};
  // One zero component is enough to suppress the whole border, including the two sides that do
  // have a width.
  for (const TFloatPoint width : {TFloatPoint{4, 0}, TFloatPoint{0, 4}}) {
    std::vector<uint32_t> px = IntoLayer(d, [&](T3DDrawer* dr) {
      dr->DrawBorder(plane, TFloatPoint{0, 0}, width, TFloatPoint{24, 24}, colour, 100, false);
    });
    for (uint32_t v : px) ASSERT_EQ(v, 0u) << "a zero width draws nothing";
  }
  for (bool smooth : {false, true}) {
    SCOPED_TRACE(smooth);
    std::vector<uint32_t> px = IntoLayer(d, [&](T3DDrawer* dr) {
      dr->DrawBorder(plane, TFloatPoint{0, 0}, TFloatPoint{4, 4}, TFloatPoint{24, 24}, colour, 100, smooth);
    });
    for (int y = 4; y < 28; ++y)
      for (int x = 4; x < 28; ++x) {
        // The border covers pixels 4 to 27 and its hole 8 to 23. The half-transparent colour
        // reveals overlaps: a corner pixel drawn by two pieces would blend twice and no longer
        // read 128.
        const bool frame = x < 8 || x >= 24 || y < 8 || y >= 24;
        ASSERT_NEAR(At(px, x, y, 3), frame ? 128 : 0, 1) << x << "," << y << ": each pixel drawn once";
      }
    // The outer ring: feathered when smooth, else untouched.
    for (const auto& p : {std::pair{3, 16}, std::pair{28, 16}, std::pair{16, 3}, std::pair{16, 28}}) {
      const int a = At(px, p.first, p.second, 3);
      if (smooth) {
        EXPECT_GT(a, 10) << p.first << "," << p.second;
        // The feather has to stay below the border's own alpha of 128.
        EXPECT_LT(a, 120) << p.first << "," << p.second;
      } else {
        EXPECT_EQ(a, 0) << p.first << "," << p.second;
      }
    }
  }
}

}  // namespace
