// The compositor's blur and sharpen passes: the plan of seven-tap passes per
// radius, what a blur does to a bright spot, the unsharp mask's amount, and
// the pools and views left behind.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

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
  // Stays null until a pass runs, and is set once per spy, so later frames of the same spy are
  // still compared with the first frame's target.
  TRenderTargetTexture* Half = nullptr;  // the copy's target, seen in the first pass
  void BlurPass(TRenderTargetTexture* Source, TRenderTargetTexture* Destination, int32_t Step, bool Vertical,
                double Strength) override {
    // The first pass reads the half-size copy, so its source identifies that target. This has to
    // come before the push, which compares Destination with Half.
    if (Passes.empty()) Half = Source;
    // A null Destination stands for the screen. The null check keeps such a pass from counting as
    // IntoHalf.
    Passes.push_back(TPass{Step, Vertical, Strength, Destination && Destination == Half, Destination == nullptr});
    T3DDrawer::BlurPass(Source, Destination, Step, Vertical, Strength);
  }
  void GaussMix(TRenderTargetTexture* Full, TRenderTargetTexture* AHalf, const TPoint& Q, double Alpha) override {
    Mixes.push_back(Alpha);
    T3DDrawer::GaussMix(Full, AHalf, Q, Alpha);
  }
};

TFillParams Solid(uint8_t Grey) {
  TFillParams p;
  p.Colour1 = TFColorA{Grey, Grey, Grey, 255};
  p.Colour2 = p.Colour1;
  return p;
}

// A white square of Side pixels at (X, Y).
void WhiteSquare(T3DDrawer* d, float X, float Y, float Side) {
  d->DrawQuadAntialiased(T3DPoint{X, Y, 0}, TFloatPoint{0, 0}, T3DPoint{Side, 0, 0}, T3DPoint{0, Side, 0}, Solid(255));
}

class CompositorPassesGL : public CompositorGL {
 protected:
  // The items and the closures they hold go first, while the drawers and screens still exist; the
  // base then releases those.
  void TearDown() override {
    Items.clear();
    CompositorGL::TearDown();
  }
  // Does what MakeDrawer does, with a TPassSpy in place of the plain drawer. Drawers holds the
  // reference, so the returned pointer is good until TearDown.
  TPassSpy* MakeSpy(int w, int h) {
    T3DScreen* s = MakeScreen(w, h);
    Ref<TPassSpy> d = New<TPassSpy>(s);
    d->CreateShaders();
    s->BeginDraw();
    s->EndDraw(false);
    Drawers.push_back(d);
    return d.Get();
  }
  // Items keeps the reference, so the raw pointer stays valid until TearDown, even for the wrapper
  // item that Frame makes on each call.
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
    // F is captured by value because the item outlives this call. The clear has to come before F,
    // or it would wipe what F drew.
    d->RenderItem(Item([F](T3DDrawer* dr) {
      dr->SetViewOffset(TFloatPoint{0, 0});
      dr->Screen->Clear(0xFF000000u, false);
      F(dr);
    }));
    return ReadBack(d->Screen);
  }
  std::vector<Ref<TFuncItem>> Items;
};

TEST_F(CompositorPassesGL, BlurPlanPerRadius) {
  // Up to radius 7 one pair of passes at step 1 is enough, with strength (R - 1) / 6: 4 gives 0.5.
  // Beyond that, full pairs with doubling steps come first and the last pair takes the rest of
  // log2(R / 7). For 200 that is about 4.84, so five full pairs run at steps 1 to 16 and the last,
  // at step 32, has strength 0.84. For 14 it is exactly 1, which gives one full pair and a last
  // one at full strength.
  const struct {
    double R;  // in half-size texels
    double Mix;  // alpha of the mix, or -1 for passes
    // One entry per full-strength pair, horizontal then vertical, in the order they run.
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
    // A new spy for each case, so that Passes and Mixes hold nothing from the case before.
    TPassSpy* d = MakeSpy(64, 64);
    TFuncItem* item = Item([](T3DDrawer* dr) { WhiteSquare(dr, 16, 16, 16); });
    Frame(d, [&](T3DDrawer* dr) {
      // GaussBlurItem is called directly here, not through DrawItem, so the test sets the blur
      // state itself. The bounds start empty so that they end up holding just what the item
      // covers.
      dr->InBlur = true;
      dr->BlurBounds = EmptyBounds;
      // The table counts in half-size texels and the call in full-size pixels, so R = 4 is passed
      // as 8.
      dr->GaussBlurItem(item, 2 * c.R);
      dr->InBlur = false;
    });
    // These are the bounds of the square itself, 16 to 32 on both axes; they don't grow with the
    // radius, not even at 200.
    EXPECT_EQ(d->BlurBounds, (TRect{16, 16, 32, 32}));
    if (c.Mix >= 0) {
      ASSERT_EQ(d->Mixes.size(), 1u);
      EXPECT_NEAR(d->Mixes[0], c.Mix, 1e-4);
      EXPECT_TRUE(d->Passes.empty());
      continue;
    }
    EXPECT_TRUE(d->Mixes.empty());
    // Must be an ASSERT, as the code below indexes Passes by this count. R = 200 has five full
    // steps, so 2 × 5 + 2 = 12 passes.
    ASSERT_EQ(d->Passes.size(), 2 * c.FullSteps.size() + 2);
    size_t i = 0;
    for (int32_t step : c.FullSteps) {
      const TPassSpy::TPass& h = d->Passes[i++];
      const TPassSpy::TPass& v = d->Passes[i++];
      EXPECT_EQ(h.Step, step);
      EXPECT_FALSE(h.Vertical);
      EXPECT_DOUBLE_EQ(h.Strength, 1);
      // Neither the copy's target nor the screen leaves the second half-size target. A pass can't
      // read the texture it writes, so the pair goes there and back.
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
    // Just the last vertical pass writes to the screen; the full pairs before it stay in the
    // half-size targets.
    EXPECT_TRUE(v.Vertical && v.ToScreen);
    EXPECT_NEAR(h.Strength, c.Strength, 1e-9);
    EXPECT_NEAR(v.Strength, c.Strength, 1e-9);
  }
}

TEST_F(CompositorPassesGL, BlurSpreadsSymmetricallyKeepsEnergyAndReturnsTargets) {
  TPassSpy* d = MakeSpy(64, 64);
  // A 2 × 2 white spot centred on (33, 33); r = 4 half-size texels.
  TFuncItem* spot = Item([](T3DDrawer* dr) { WhiteSquare(dr, 32, 32, 2); }, 8000);
  // The second round draws with targets already in the pools. Equal pool counts after both rounds
  // show that targets are reused and none is kept back.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    std::vector<uint32_t> px = Frame(d, [&](T3DDrawer* dr) { dr->DrawItem(spot); });
    double sum = 0;
    for (uint32_t c : px) sum += Channel(c, 0);
    // Four white pixels add up to 4 × 255 = 1020 in the red channel, and the blurred frame may
    // differ from that by 5 percent.
    EXPECT_NEAR(sum / (4 * 255), 1.0, 0.05) << "the spot's energy is kept";
    auto at = [&](int x, int y) { return Channel(px[size_t(y) * 64 + x], 0); };
    EXPECT_LT(at(32, 32), 255) << "the spot is spread";
    EXPECT_GT(at(37, 32), 0) << "light reaches five pixels away";
    EXPECT_EQ(at(50, 50), 0);
    // The spot covers pixels 32 and 33, so its centre lies on the edge between them and 32 - k
    // mirrors 33 + k: k = 7 compares 25 with 40. The third check compares the two axes with each
    // other.
    for (int k = 0; k < 8; ++k) {
      EXPECT_NEAR(at(32 - k, 32), at(33 + k, 32), 3) << k;
      EXPECT_NEAR(at(32, 32 - k), at(32, 33 + k), 3) << k;
      EXPECT_NEAR(at(32 - k, 32), at(32, 32 - k), 3) << k;
    }
    // One full-size target for the item and two half-size ones for the passes are back in their
    // pools.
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
  EXPECT_EQ(d->TargetPool->Free.size(), 1u);
  // The full-size target was taken and given back, but no half-size one was ever needed: the blur
  // ends once the item turns out to cover nothing.
  EXPECT_TRUE(d->HalfPool->Free.empty());
}

TEST_F(CompositorPassesGL, BlurBoundsOfACornerBehindTheEyeAreTheOutput) {
  T3DDrawer* d = MakeDrawer(64, 48);
  Frame(d, [&](T3DDrawer* dr) {
    dr->InBlur = true;
    dr->BlurBounds = EmptyBounds;
    // The eye lies at negative Z in front of the z = 0 plane, so a corner at twice Camera.Z is
    // behind it. A failed ASSERT leaves just this lambda, not the test.
    ASSERT_LT(dr->Camera.Z, 0);
    // The far corner of the second axis lies behind the eye.
    dr->DrawQuadAntialiased(T3DPoint{10, 10, 0}, TFloatPoint{0, 0}, T3DPoint{10, 0, 0},
                            T3DPoint{0, 10, dr->Camera.Z * 2}, Solid(255));
    dr->InBlur = false;
  });
  // A corner behind the eye has no usable projection, so the bounds fall back to the whole output
  // instead of a wrong, smaller rectangle.
  EXPECT_EQ(d->BlurBounds, d->OutputRect);
  EXPECT_EQ(d->OutputRect, (TRect{0, 0, 64, 48}));
}

// A grey pixel of 128 on black: the mask adds amount × 0.75 × 128 to it.
TEST_F(CompositorPassesGL, SharpenAmountsViewAndTarget) {
  // At 50 percent the centre is 128 + 0.5 × 0.75 × 128 = 176, and at 100 percent 128 + 96 = 224.
  const struct {
    float Amount;  // percent
    int Centre;
  } cases[] = {{0, 128}, {50, 176}, {100, 224}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Amount);
    T3DDrawer* d = MakeDrawer(32, 32);
    TViewParams inside, after, before;
    std::vector<uint32_t> px = Frame(d, [&](T3DDrawer* dr) {
      dr->SetViewOffset(TFloatPoint{0, 0});
      // Taken before BeginSharpenPass redirects the drawing, so that it can be compared with the
      // view EndSharpenPass leaves.
      dr->Screen->GetViewParams(before);
      dr->BeginSharpenPass();
      ASSERT_NE(dr->SharpenTarget, nullptr);
      dr->FillRect(TFColorA{0, 0, 0, 255}, TRect{0, 0, 32, 32});
      // Right and bottom are exclusive, so this fills the single pixel (16, 16).
      dr->FillRect(TFColorA{128, 128, 128, 255}, TRect{16, 16, 17, 17});
      dr->EndSharpenPass(c.Amount);
      dr->Screen->GetViewParams(after);
    });
    EXPECT_NEAR(Channel(px[16 * 32 + 16], 0), c.Centre, 2);
    EXPECT_NEAR(Channel(px[16 * 32 + 16], 3), 255, 1);
    // With no sharpening the pass must be a plain copy, so every other pixel has to stay exactly
    // black.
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
  // The same 224 as the 100 percent case of the test above, this time reached through the item's
  // negative blur.
  EXPECT_NEAR(Channel(px[16 * 32 + 16], 1), 224, 2);
  EXPECT_EQ(d->SharpenTarget, nullptr);
  EXPECT_FALSE(d->InBlur);
  EXPECT_EQ(d->TargetPool->Free.size(), 1u);
}

}  // namespace
