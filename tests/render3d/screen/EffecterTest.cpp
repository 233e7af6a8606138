// The transition effecter: its pools and slide targets, preparing a slide
// with its clear colour and edge extension, copies within one target through
// the scratch texture, and the tile that turns triangles into batches.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "foundation/runtime/kxExceptions.h"
#include "render3d/screen/Dev3DRTPool.h"
#include "render3d/transitions/Dev3DEffects2.h"
#include "tests/render3d/CompositorTestDoubles.h"

namespace {

using namespace compositor_test;

TEST(Effecter, PoolsTargetsAndAssertions) {
  Ref<T3DScreen> screen = New<T3DScreen>();
  Ref<TRenderTargetManager> shared = New<TRenderTargetManager>(true, false, true);
  // Sized before the effecter is built. After SetRect the own pool has this same 64 × 64, not the
  // 50 × 40 of the slide rectangle.
  shared->SetSize(TPoint{64, 64});
  EXPECT_THROW(New<TCustomD3DEffecter>(nullptr, shared.Get()), EAssertionFailed);
  Ref<TCustomD3DEffecter> e = New<TCustomD3DEffecter>(screen.Get(), shared.Get());
  e->SetRect(TRect{0, 0, 50, 40});
  EXPECT_EQ(e->OwnPool->Size, (TPoint{64, 64}));
  EXPECT_FALSE(e->OwnPool->Premultiplied || e->OwnPool->HighPrecision || e->OwnPool->Alpha);
  // The edge lists hold just the two ends of the rectangle, so the controller has one tile, the
  // one GetTile(0, 0) returns in later tests.
  EXPECT_EQ(e->Controller->XEdges, (std::vector<float>{0, 50}));
  EXPECT_EQ(e->Controller->YEdges, (std::vector<float>{0, 40}));
  e->SetClipRect(TRect{1, 2, 3, 4});
  TRect clip;
  e->Controller->GetClipRect(clip);
  EXPECT_EQ(clip, (TRect{1, 2, 3, 4}));

  // Both targets from the shared pool, one from the own pool.
  e->AcquireTargets(true);
  ASSERT_TRUE(e->GetSlideTarget(0) && e->GetSlideTarget(1));
  EXPECT_EQ(e->GetSlideTarget(0)->Pool, shared.Get());
  EXPECT_EQ(e->GetSlideTarget(1)->Pool, shared.Get());
  // Kind follows the pool's flags: 3 for this pool, made with (true, false, true), and 1 below for
  // the own pool, whose three flags are false.
  EXPECT_EQ(e->GetSlideTarget(0)->Kind, 3);
  e->ReleaseTargets();
  EXPECT_EQ(e->GetSlideTarget(0), nullptr);
  EXPECT_EQ(e->GetSlideTarget(1), nullptr);
  // Released targets go back to the free list of the pool they came from. The count is still 2
  // after the own pool's round below, which shows that the two pools do not mix.
  EXPECT_EQ(shared->Free.size(), 2u);
  e->AcquireTargets(false);
  ASSERT_NE(e->GetSlideTarget(0), nullptr);
  EXPECT_EQ(e->GetSlideTarget(1), nullptr);
  EXPECT_EQ(e->GetSlideTarget(0)->Pool, e->OwnPool);
  EXPECT_EQ(e->GetSlideTarget(0)->Kind, 1) << "the own pool's targets are opaque";
  TRenderTargetTexture* first = e->GetSlideTarget(0);
  e->AcquireTargets(false);  // present: kept
  EXPECT_EQ(e->GetSlideTarget(0), first);
  e->ReleaseTargets();
  EXPECT_EQ(e->OwnPool->Free.size(), 1u);
  EXPECT_EQ(shared->Free.size(), 2u);

  EXPECT_THROW(e->GetSlideTarget(2), EAssertionFailed);
  EXPECT_THROW(e->GetSlideTarget(-1), EAssertionFailed);
  // No targets are held here. Swapping just flips CurrentTarget between 0 and 1, so it does not
  // depend on AcquireTargets, and two swaps restore the start.
  e->SwapTargets();
  EXPECT_EQ(e->CurrentTarget, 1);
  e->SwapTargets();
  EXPECT_EQ(e->CurrentTarget, 0);
}

TEST(Effecter, TileVerticesColoursAndBatchAssertions) {
  Ref<T3DScreen> screen = New<T3DScreen>();
  Ref<TRenderTargetManager> shared = New<TRenderTargetManager>(true, false, true);
  Ref<TCustomD3DEffecter> e = New<TCustomD3DEffecter>(screen.Get(), shared.Get());
  e->SetRect(TRect{10, 20, 110, 120});
  TEffTile* tile = e->Controller->GetTile(0, 0);
  // The controller hands out the base tile type. The cast proves that the effecter's controller
  // makes TD3DTriTile, whose Rect, Batch and PushOffEdge the test needs.
  auto* t = dynamic_cast<TD3DTriTile*>(tile);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->Effecter, e.Get());
  EXPECT_EQ(t->Rect, (TRect{10, 20, 110, 120}));

  // Only exact left and top edges move, 2 px outwards.
  const struct {
    float X, Y, WantX, WantY;
  } edges[] = {{10, 50, 8, 50}, {110, 50, 110, 50}, {50, 20, 50, 18}, {50, 120, 50, 120}, {10, 20, 8, 18},
               {10.001f, 50, 10.001f, 50}};
  // The comparison with the edge is exact: x = 10 becomes 8, while 10.001 stays. The corner (10,
  // 20) moves on both axes to (8, 18); right 110 and bottom 120 stay, and Value passes through
  // unchanged.
  for (const auto& c : edges) {
    const TTriVertex v = t->PushOffEdge(MakeTriVertex(c.X, c.Y, 7));
    EXPECT_EQ(v.X, c.WantX);
    EXPECT_EQ(v.Y, c.WantY);
    EXPECT_EQ(v.Value, 7);
  }
  // Bytes saturate: 256 no longer wraps, NaN is 0.
  const struct {
    float V;
    uint32_t Grey;
  } greys[] = {{0, 0}, {127.9f, 127}, {255.9f, 255}, {256, 255}, {1e9f, 255}, {-3, 0},
               {std::numeric_limits<float>::quiet_NaN(), 0}};
  // The fraction is cut off, not rounded: 127.9 gives 127 = 0x7F, and multiplying by 0x010101
  // repeats it in three bytes, so the result is 0xFF7F7F7F.
  for (const auto& c : greys) EXPECT_EQ(TD3DTriTile::GrayColor(c.V), 0xFF000000u | c.Grey * 0x010101u) << c.V;

  // BeginDraw and EndDraw must pair up. Ending without an open batch throws, and so does a second
  // BeginDraw before EndDraw has set Batch back to null.
  EXPECT_THROW(t->EndDraw(), EAssertionFailed);
  t->BeginDraw(false, true);
  // A false first argument selects the plain batch; the second argument sets its Modulate flag.
  EXPECT_EQ(t->Batch, e->PlainBatch);
  EXPECT_TRUE(t->Batch->Modulate);
  EXPECT_THROW(t->BeginDraw(false, false), EAssertionFailed);
  t->EndDraw();
  EXPECT_EQ(t->Batch, nullptr);
  Ref<TD3DTriTile> orphan = New<TD3DTriTile>(nullptr, TRect{}, TPoint{});
  EXPECT_THROW(orphan->BeginDraw(true, false), EAssertionFailed);
}

class EffecterGL : public CompositorGL {
 protected:
  // An effecter on a screen of that size, as the compositor sizes it.
  TCustomD3DEffecter* MakeEffecter(int w, int h) {
    T3DDrawer* d = MakeDrawer(w, h);
    d->PrepareEffects();
    return d->Effecter;
  }
};

struct TSlidePainter {
  T3DScreen* Screen;
  TRect Slide;  // the slide's area, in screen coordinates
  std::vector<TRect> Clips;
  // The slide blue, its last column red, its last row green, the corner white.
  void Paint(const TRect& Clip) {
    // The clip is recorded but not applied to the fills below, so the tests can check which
    // rectangle the call-back was given.
    Clips.push_back(Clip);
    const TRect& s = Slide;
    // The order of the fills matters, as later ones overwrite earlier ones. In a 50 × 40 slide
    // column 49 turns red, row 39 then turns green including its last pixel, and (49, 39) ends up
    // white.
    Screen->FillRect(0xFF0000FFu, s);
    Screen->FillRect(0xFFFF0000u, TRect{s.Right - 1, s.Top, s.Right, s.Bottom});
    Screen->FillRect(0xFF00FF00u, TRect{s.Left, s.Bottom - 1, s.Right, s.Bottom});
    Screen->FillRect(0xFFFFFFFFu, TRect{s.Right - 1, s.Bottom - 1, s.Right, s.Bottom});
  }
};

TEST_F(EffecterGL, PrepareSlideClearsRendersAndExtendsEdges) {
  TCustomD3DEffecter* e = MakeEffecter(64, 64);
  T3DScreen* s = e->Screen;
  auto* r = static_cast<T3DRenderer9*>(s->Renderer.Get());
  s->BeginDraw();
  // A 50 × 40 slide in a 64 × 64 target: the column, row and corner are copied.
  e->SetRect(TRect{0, 0, 50, 40});
  e->SetClipRect(TRect{0, 0, 50, 40});
  e->AcquireTargets(true);
  TSlidePainter painter{s, TRect{0, 0, 50, 40}, {}};
  TD3DTriController* c = e->PrepareSlide(TEffectRenderProc::Of<&TSlidePainter::Paint>(&painter), true);
  EXPECT_EQ(c, e->Controller);
  ASSERT_EQ(painter.Clips.size(), 1u);
  EXPECT_EQ(painter.Clips[0], (TRect{0, 0, 50, 40}));
  std::vector<uint32_t> px = ReadTarget(e->GetSlideTarget(0));
  auto at = [&](int x, int y) { return px[size_t(y) * 64 + x]; };
  EXPECT_EQ(at(10, 10), 0xFF0000FFu);
  // The slide fills columns 0 to 49, so column 50 is the copy and column 51 still shows the clear
  // colour. A filtered read across the slide's right edge thus meets the slide's own colour.
  EXPECT_EQ(at(50, 10), 0xFFFF0000u) << "copied column";
  EXPECT_EQ(at(10, 40), 0xFF00FF00u) << "copied row";
  EXPECT_EQ(at(50, 40), 0xFFFFFFFFu) << "copied corner";
  EXPECT_EQ(at(51, 10), 0x00808080u) << "the clear colour, alpha 0";
  EXPECT_EQ(at(10, 41), 0x00808080u);
  e->ReleaseTargets();

  // An exactly fitting target gets no copies.
  e->SetRect(TRect{0, 0, 64, 64});
  e->SetClipRect(TRect{0, 0, 64, 64});
  e->AcquireTargets(true);
  painter.Slide = TRect{0, 0, 64, 64};
  // The device's call log keeps growing, so its length here marks where the calls of the next
  // PrepareSlide begin.
  const auto before = os::d3d::test::DeviceCalls(r->Store->Device);
  e->PrepareSlide(TEffectRenderProc::Of<&TSlidePainter::Paint>(&painter), true);
  const auto after = os::d3d::test::DeviceCalls(r->Store->Device);
  EXPECT_EQ(std::count(after.begin() + long(before.size()), after.end(), std::string("StretchRect")), 0);

  // No overlap: the call-back still runs, with the empty rectangle.
  e->SetClipRect(TRect{100, 100, 200, 200});
  e->PrepareSlide(TEffectRenderProc::Of<&TSlidePainter::Paint>(&painter), true);
  // The empty rectangle has Left and Top at the largest int and Right and Bottom at the smallest.
  // The smallest is written as a subtraction because 2147483648 does not fit an int literal.
  EXPECT_EQ(painter.Clips.back(), (TRect{2147483647, 2147483647, -2147483647 - 1, -2147483647 - 1}));
  // RenderToTarget clears to transparent black and draws into the current target.
  e->SetClipRect(TRect{0, 0, 64, 64});
  painter.Slide = TRect{0, 0, 8, 8};
  // Selects target 1, which exists because AcquireTargets(true) took both. The second swap below
  // puts CurrentTarget back to 0.
  e->SwapTargets();
  e->RenderToTarget(TEffectRenderProc::Of<&TSlidePainter::Paint>(&painter));
  px = ReadTarget(e->GetSlideTarget(1));
  EXPECT_EQ(px[0], 0xFF0000FFu);
  EXPECT_EQ(px[20 * 64 + 20], 0x00000000u);
  e->SwapTargets();
  e->ReleaseTargets();
  s->EndDraw(false);
}

TEST_F(EffecterGL, CopyRegionThroughTheScratchEqualsACpuCopy) {
  TCustomD3DEffecter* e = MakeEffecter(64, 64);
  T3DScreen* s = e->Screen;
  Ref<TRenderTargetTexture> target = New<TRenderTargetTexture>(s, TPoint{2048, 2048}, true, false, true);
  ASSERT_NE(target->GetTexture(), nullptr);
  // A picture of distinct pixels drawn into the target.
  Ref<TPixelTexture> picture = New<TPixelTexture>(s, 2048, 1400, PixelsOf(2048, 1400, [](int x, int y) {
                                                    // The product wraps at 32 bits and the shift leaves
                                                    // 24 bits of colour, so alpha stays 0xFF. Pixel (1,
                                                    // 0) gives 0xFF538453.
                                                    return 0xFF000000u | uint32_t(x * 7 + y * 131) * 2654435761u >> 8;
                                                  }));
  s->BeginDraw();
  s->SetRenderTarget(target->GetTexture(), 0, 0);
  TCustomTexture* one[1] = {picture.Get()};
  TVertexBuffer* b = s->VertexBuffer;
  b->Begin(one, 1, 1);
  const float w = 2048, h = 1400;
  // Texture points are in texels, not 0 to 1, so w and h map the picture one to one onto the
  // target.
  const TFloatPoint uv0[1] = {{0, 0}}, uv1[1] = {{w, 0}}, uv2[1] = {{0, h}}, uv3[1] = {{w, h}};
  b->AddTriangle(T3DPoint{0, 0, 0}, T3DPoint{w, 0, 0}, T3DPoint{0, h, 0}, uv0, uv1, uv2, 1, 0xFFFFFFFFu, 0xFFFFFFFFu,
                 0xFFFFFFFFu, 1);
  b->AddTriangle(T3DPoint{w, 0, 0}, T3DPoint{w, h, 0}, T3DPoint{0, h, 0}, uv1, uv3, uv2, 1, 0xFFFFFFFFu, 0xFFFFFFFFu,
                 0xFFFFFFFFu, 1);
  // Draws the queued triangles while the target is still bound; the next line switches away from
  // it.
  b->Flush();
  s->SetRenderTarget(nullptr, 0, 0);
  // The expected picture starts from what the target really holds, so the comparison tests the
  // copy and not the drawing before it.
  std::vector<uint32_t> want = ReadTarget(target.Get());
  auto* r = static_cast<T3DRenderer9*>(s->Renderer.Get());
  const size_t calls = os::d3d::test::DeviceCalls(r->Store->Device).size();
  // 1800 × 600 from (100, 50) to 700 rows down: 24 pieces, more than one queue.
  e->CopyRegion(target.Get(), 100, 50, 1800, 600, 100, 750);
  s->EndDraw(false);
  const auto all = os::d3d::test::DeviceCalls(r->Store->Device);
  // Pieces are at most the scratch's 256 × 256: 1800 needs 8 across and 600 needs 3 down, which
  // makes 24. Each goes into the scratch and back out, hence 48 calls.
  EXPECT_GE(std::count(all.begin() + long(calls), all.end(), std::string("StretchRect")), 48);
  // Source rows 50 to 649 and destination rows 750 to 1349 do not overlap, so copying in place
  // within one array is correct in any order.
  for (int y = 0; y < 600; ++y)
    for (int x = 0; x < 1800; ++x) want[size_t(750 + y) * 2048 + 100 + x] = want[size_t(50 + y) * 2048 + 100 + x];
  const std::vector<uint32_t> got = ReadTarget(target.Get());
  // Mismatches are counted, so a failure reports one number instead of up to 4194304 messages.
  size_t wrong = 0;
  for (size_t i = 0; i < got.size(); ++i) wrong += got[i] != want[i];
  EXPECT_EQ(wrong, 0u);
  ASSERT_NE(e->Scratch, nullptr);
  EXPECT_EQ(e->Scratch->Size, (TPoint{256, 256}));
}

TEST_F(EffecterGL, TrianglesDrawFromSlideTargetZero) {
  TCustomD3DEffecter* e = MakeEffecter(64, 64);
  T3DScreen* s = e->Screen;
  s->BeginDraw();
  e->AcquireTargets(false);
  TSlidePainter painter{s, TRect{0, 0, 64, 64}, {}};
  TD3DTriController* c = e->PrepareSlide(TEffectRenderProc::Of<&TSlidePainter::Paint>(&painter), false);
  TEffTile* tile = c->GetTile(0, 0);
  s->Clear(0xFF000000u, false);
  tile->BeginDraw(true, false);
  const TTriVertex v[3] = {MakeTriVertex(0, 0, 255.9f), MakeTriVertex(64, 0, 255.9f), MakeTriVertex(0, 64, 255.9f)};
  tile->DrawTriangle(v);
  // Fetched before EndDraw, which clears the tile's Batch; the queued vertices are read while the
  // batch is still open.
  TVertexBuffer* batch = static_cast<TD3DTriTile*>(tile)->Batch;
  for (int i = 0; i < 3; ++i) EXPECT_EQ(batch->Vertices[size_t(i)].Diffuse, 0xFFFFFFFFu) << "alpha 255, not 0";
  EXPECT_EQ(batch->Vertices[0].Position.X, -2.0f) << "pushed off the left edge";
  tile->EndDraw();
  // src carries the texture position and the grey value, dst the place on screen. This triangle
  // covers the half where x is greater than y.
  const TTriVertex src[3] = {MakeTriVertex(0, 0, 128), MakeTriVertex(64, 0, 128), MakeTriVertex(64, 64, 128)};
  const TTriVertex3D dst[3] = {{0, 0, 0, 1}, {64, 0, 0, 1}, {64, 64, 0, 1}};
  const TFColorA red[3] = {{0, 0, 255, 255}, {0, 0, 255, 255}, {0, 0, 255, 255}};
  tile->BeginDraw(false, false);
  tile->FillTriangle3D(dst, red);
  tile->EndDraw();
  tile->BeginDraw(true, true);
  tile->DrawTriangle3D(src, dst);
  EXPECT_EQ(static_cast<TD3DTriTile*>(tile)->Batch->Vertices[0].Diffuse, 0xFF808080u);
  tile->EndDraw();
  e->ReleaseTargets();
  s->EndDraw(false);
  const std::vector<uint32_t> px = ReadBack(s);
  // Pixel (5, 40) lies in the first triangle alone, as 5 + 40 is below 64 and x is less than y.
  EXPECT_EQ(px[40 * 64 + 5], 0xFF0000FFu) << "the slide's picture, unshaded";
  // Pixel (50, 40) lies outside the first triangle. The opaque slide replaces the red there, and
  // its blue 255 times 128 / 255 gives 0x80.
  EXPECT_EQ(px[40 * 64 + 50], 0xFF000080u) << "the slide's picture, shaded grey 128 over the red fill";
}

}  // namespace
