// Tiled pictures and feathered quads drawn on offscreen devices and read
// back: seamless tiles, feathered outer edges only, nothing at opacity 0,
// one upload per tile, and a one-pixel ramp on a feathered side.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "foundation/threads/kvTiming.h"
#include "platform/d3d/osD3D9.h"
#include "platform/kernel/time/osTime.h"
#include "render3d/screen/Dev3DBoxExt2.h"
#include "render3d/screen/Dev3DExt2.h"
#include "render3d/screen/Dev3DFrameCut.h"
#include "tests/common/PictureBudgetScope.h"
#include "tests/render3d/TilingTestSupport.h"

using namespace tiling_test;

namespace {

class TilingGL : public OffscreenGL {
 protected:
  static constexpr int W = 1024, H = 768;
  const T3DPoint Camera{W / 2.0f, H / 2.0f, -1000};

  // A 1000 x 700 pattern picture (four tiles) on a new texture manager of
  // a W x H screen.
  struct TPatternPicture {
    T3DScreen* Screen = nullptr;
    Ref<TTextureManager6> Manager;
    Ref<TSysBitmap> Pixels;
    Ref<TMultiTexture6> Picture;
  };
  TPatternPicture PatternPicture() {
    TPatternPicture r;
    r.Screen = MakeScreen(W, H);
    EXPECT_TRUE(r.Screen->IsReady());
    r.Manager = New<TTextureManager6>(r.Screen);
    r.Pixels = PatternBitmap(1000, 700);
    r.Picture = New<TMultiTexture6>(r.Manager.Get());
    r.Picture->LoadBitmap(r.Pixels.Get(), false, TRect{0, 0, 1000, 700}, 1, 1, false, false);
    return r;
  }

  void DrawPicture(T3DScreen* S, TMultiTexture6* P, float X, float Y) {
    S->BeginDraw();
    S->Clear(0xFF000000u, false);
    P->DrawAffine(TFloatPoint{X, Y}, TFloatPoint{0, 0}, Camera, TFloatPoint{1, 0}, TFloatPoint{0, 1});
    S->EndDraw(false);
  }
};

uint32_t Rgb(uint32_t P) { return P & 0xFFFFFFu; }
int Green(uint32_t P) { return int(P >> 8 & 255); }

}  // namespace

TEST_F(TilingGL, TilesMeetWithoutSeams) {
  TPatternPicture scene = PatternPicture();
  T3DScreen* s = scene.Screen;
  Ref<TMultiTexture6>& p = scene.Picture;
  for (bool point : {true, false}) {
    p->PointSampling = point;
    DrawPicture(s, p.Get(), 7, 11);
    ASSERT_EQ(p->Tiles.size(), 4u);
    const auto px = ReadBack(s, W, H);
    for (int y = 0; y < 700; ++y)
      for (int x = 0; x < 1000; ++x)
        ASSERT_EQ(Rgb(px[size_t((y + 11) * W + x + 7)]), Rgb(PatternPixel(x, y)))
            << x << "," << y << (point ? " point" : " linear");
    EXPECT_EQ(Rgb(px[size_t(11 * W + 6)]), 0u);
    EXPECT_EQ(Rgb(px[size_t(711 * W + 7)]), 0u);
  }
}

TEST_F(TilingGL, OnlyOuterEdgesAreFeathered) {
  T3DScreen* s = MakeScreen(W, H);
  ASSERT_TRUE(s->IsReady());
  Ref<TTextureManager6> m = New<TTextureManager6>(s);
  // A solid green picture of four tiles.
  Ref<TSysBitmap> pic = SolidBitmap(1000, 700, pfA8R8G8B8, TFColorA{0, 200, 0, 255});
  Ref<TMultiTexture6> p = New<TMultiTexture6>(m.Get());
  p->LoadBitmap(pic.Get(), false, TRect{0, 0, 1000, 700}, 1, 1, false, false);
  p->SmoothEdges = true;
  DrawPicture(s, p.Get(), 7, 11);
  auto px = ReadBack(s, W, H);
  auto at = [&](int x, int y) { return Green(px[size_t(y * W + x)]); };
  // One pixel outside each outer side is half covered; two pixels out is not.
  const struct {
    int X, Y;
  } ring[] = {{6, 300}, {500, 10}, {1007, 300}, {500, 711}, {6, 600}, {1007, 600}, {700, 10}, {700, 711}};
  for (const auto& r : ring) {
    EXPECT_GT(at(r.X, r.Y), 40) << r.X << "," << r.Y;
    EXPECT_LT(at(r.X, r.Y), 160) << r.X << "," << r.Y;
  }
  EXPECT_EQ(at(5, 300), 0);
  EXPECT_EQ(at(1008, 300), 0);
  EXPECT_EQ(at(500, 9), 0);
  EXPECT_EQ(at(500, 712), 0);
  // The seams between tiles are fully covered.
  for (int y = 11; y < 711; y += 3) ASSERT_EQ(at(7 + 509, y), 200) << y;
  for (int y = 11; y < 711; y += 3) ASSERT_EQ(at(7 + 510, y), 200) << y;
  for (int x = 7; x < 1007; x += 3) ASSERT_EQ(at(x, 11 + 509), 200) << x;
  for (int x = 7; x < 1007; x += 3) ASSERT_EQ(at(x, 11 + 510), 200) << x;
  EXPECT_EQ(at(7, 11), 200);

  // With point sampling no edge is feathered.
  p->PointSampling = true;
  DrawPicture(s, p.Get(), 7, 11);
  px = ReadBack(s, W, H);
  for (const auto& r : ring) EXPECT_EQ(at(r.X, r.Y), 0) << r.X << "," << r.Y;
  EXPECT_EQ(at(7, 11), 200);

  // Opacity 0 prepares and draws nothing.
  Ref<TMultiTexture6> q = New<TMultiTexture6>(m.Get());
  q->LoadBitmap(pic.Get(), false, TRect{0, 0, 1000, 700}, 1, 1, false, false);
  q->Opacity = 0;
  DrawPicture(s, q.Get(), 7, 11);
  EXPECT_TRUE(q->Tiles.empty());
  px = ReadBack(s, W, H);
  EXPECT_EQ(at(500, 300), 0);
}

TEST_F(TilingGL, CommitUploadsOnceAndStaleTilesRefill) {
  T3DScreen* s = MakeScreen(64, 64);
  ASSERT_TRUE(s->IsReady());
  Ref<TTextureManager6> m = New<TTextureManager6>(s);
  Ref<TSysBitmap> pic = PatternBitmap(600, 100);
  Ref<TMultiTexture6> p = New<TMultiTexture6>(m.Get());
  p->LoadBitmap(pic.Get(), false, TRect{0, 0, 600, 100}, 1, 1, false, false);
  auto uploads = [&] {
    const auto calls = Calls(s);
    return std::count(calls.begin(), calls.end(), "UpdateTexture");
  };
  const auto before = uploads();
  p->Refresh();
  ASSERT_EQ(p->Tiles.size(), 2u);
  for (TTextureTile* t : p->Tiles) EXPECT_EQ(t->Committed, 1);
  EXPECT_EQ(uploads(), before + 2);
  p->Refresh();
  EXPECT_EQ(uploads(), before + 2);
  // A stale tile is filled again and uploaded once more.
  p->Tiles[0]->Stale = 1;
  p->Tiles[0]->Committed = 0;
  p->Refresh();
  EXPECT_EQ(p->Tiles[0]->Stale, 0);
  EXPECT_EQ(uploads(), before + 3);
}

TEST_F(TilingGL, NewPicturesUploadATileAFrameOnceTheSharesAreSpent) {
  T3DScreen* s = MakeScreen(W, H);
  ASSERT_TRUE(s->IsReady());
  Ref<TTextureManager6> m = New<TTextureManager6>(s);
  Ref<TSysBitmap> pic = PatternBitmap(1000, 700);
  auto picture = [&] {
    Ref<TMultiTexture6> p = New<TMultiTexture6>(m.Get());
    p->LoadBitmap(pic.Get(), false, TRect{0, 0, 1000, 700}, 1, 1, false, false);
    return p;
  };
  auto sent = [](TMultiTexture6* P) {
    return std::count_if(P->Tiles.begin(), P->Tiles.end(), [](TTextureTile* t) { return t->Stale == 0; });
  };
  auto drawn = [&] { return Rgb(ReadBack(s, W, H)[size_t(16 * W + 12)]) == Rgb(PatternPixel(5, 5)); };
  // Frames whose share is spent at once: one tile each (the first upload
  // of a frame), the picture drawn once all four are up.
  Ref<TMultiTexture6> p = picture();
  for (int frame = 1; frame <= 4; ++frame) {
    TUploadAllowance uploads(0);
    DrawPicture(s, p.Get(), 7, 11);
    ASSERT_EQ(p->Tiles.size(), 4u);
    EXPECT_EQ(sent(p.Get()), frame);
    EXPECT_EQ(uploads.Deferred(), frame < 4) << frame;
    EXPECT_EQ(drawn(), frame == 4) << frame;
  }
  // Changed pixels of a picture already up are sent whole: it does not
  // vanish for a frame.
  for (TTextureTile* t : p->Tiles) t->Stale = 1;
  {
    TUploadAllowance uploads(0);
    DrawPicture(s, p.Get(), 7, 11);
    EXPECT_EQ(sent(p.Get()), 4);
    EXPECT_FALSE(uploads.Deferred());
    EXPECT_TRUE(drawn());
  }
  // A frame made for its uploads alone sends them and draws no picture.
  Ref<TMultiTexture6> q = picture();
  TUploadAllowance uploadsOnly(1000000, false);
  DrawPicture(s, q.Get(), 7, 11);
  EXPECT_EQ(sent(q.Get()), 4);
  EXPECT_FALSE(drawn());
}

// A frame cut asks its interrupt before the frame's first tile and after
// every kTilesBetweenChecks tiles; once it answers that a key press waits,
// the frame draws no more tiles of any picture left, however many the
// slide holds, and uploads none: the thread gets back to its input after a
// bounded part of the frame.
TEST_F(TilingGL, AFrameCutForAKeyPressDrawsABoundedNumberOfTiles) {
  constexpr int kPictures = 12;  // four tiles each
  constexpr int kEvery = TFrameCut::kTilesBetweenChecks;
  TPatternPicture scene = PatternPicture();
  T3DScreen* s = scene.Screen;
  std::vector<Ref<TMultiTexture6>> pictures{scene.Picture};
  for (int i = 1; i < kPictures; ++i) {
    pictures.push_back(New<TMultiTexture6>(scene.Manager.Get()));
    pictures.back()->LoadBitmap(scene.Pixels.Get(), false, TRect{0, 0, 1000, 700}, 1, 1, false, false);
  }
  for (auto& p : pictures) p->Refresh();  // all up: the frames only draw
  const auto draws = [&] {
    const auto calls = Calls(s);
    return int(std::count(calls.begin(), calls.end(), "DrawPrimitive"));
  };
  static int asked = 0, keyAt = 0;  // the question that first sees a key
  const TFrameCut::TInterrupt key = [] { return ++asked >= keyAt; };
  const struct {
    int KeyAt;
    int Tiles;
  } cases[] = {{1000, 4 * kPictures}, {1, 0}, {2, kEvery}, {3, 2 * kEvery}};
  for (const auto& c : cases) {
    SCOPED_TRACE("key at question " + std::to_string(c.KeyAt));
    asked = 0;
    keyAt = c.KeyAt;
    TUploadAllowance uploads(int64_t(1) << 40);
    TFrameCut frame(key);
    s->BeginDraw();
    s->Clear(0xFF000000u, false);
    const int before = draws();
    for (auto& p : pictures)
      p->DrawAffine(TFloatPoint{7, 11}, TFloatPoint{0, 0}, Camera, TFloatPoint{1, 0}, TFloatPoint{0, 1});
    const int drawn = draws() - before;
    s->EndDraw(false);
    EXPECT_EQ(frame.TilesDrawn(), c.Tiles);
    EXPECT_EQ(drawn, c.Tiles);
    EXPECT_EQ(frame.Cut(), c.Tiles < 4 * kPictures);
    EXPECT_EQ(TFrameCut::FrameCut(), frame.Cut());
    EXPECT_EQ(asked, std::min(c.KeyAt, (4 * kPictures + kEvery - 1) / kEvery));
  }
  // Once the frame cut is gone, the next frame draws every tile again.
  EXPECT_FALSE(TFrameCut::FrameCut());
  s->BeginDraw();
  const int before = draws();
  pictures[0]->DrawAffine(TFloatPoint{7, 11}, TFloatPoint{0, 0}, Camera, TFloatPoint{1, 0}, TFloatPoint{0, 1});
  EXPECT_EQ(draws() - before, 4);
  s->EndDraw(false);
}

// A picture another thread filled (the slide loader) leaves its texels
// waiting for this thread: neither the device's next calls nor its first
// frame send them all at once, but a tile a frame once the shares are
// spent; it is drawn once all are up.
TEST_F(TilingGL, PicturesFilledOnAnotherThreadAreSentWithinTheFramesShare) {
  TPatternPicture scene = PatternPicture();
  T3DScreen* s = scene.Screen;
  Ref<TMultiTexture6>& p = scene.Picture;
  std::thread([&] { p->Refresh(); }).join();
  ASSERT_EQ(p->Tiles.size(), 4u);
  auto waiting = [&] {
    return std::count_if(p->Tiles.begin(), p->Tiles.end(),
                         [](TTextureTile* t) { return t->Texture && t->Texture->TexelsWaiting(); });
  };
  EXPECT_EQ(waiting(), 4);
  auto drawn = [&] { return Rgb(ReadBack(s, W, H)[size_t(16 * W + 12)]) == Rgb(PatternPixel(5, 5)); };
  // The device's own share spent at once too (its calls send nothing that
  // waits): the picture's frames alone send its tiles.
  struct TShare {
    TShare() { os::d3d::test::SetWaitingUploadsShare(0); }
    ~TShare() { os::d3d::test::SetWaitingUploadsShare(-1); }
  } share;
  for (int frame = 1; frame <= 4; ++frame) {
    TUploadAllowance uploads(0);
    DrawPicture(s, p.Get(), 7, 11);
    EXPECT_EQ(waiting(), 4 - frame) << frame;
    EXPECT_EQ(uploads.Deferred(), frame < 4) << frame;
    EXPECT_EQ(drawn(), frame == 4) << frame;
  }
}

// A frame's upload share is a count of texels, not a clock: on a machine
// so busy that every reading of the clock is a second later, a frame still
// sends the tiles its share holds (here two of four, then the other two),
// not one tile a frame, each frame drawn and presented again for it; and
// no more than that however fast the machine.
TEST_F(TilingGL, AFramesUploadShareIsACountOfTexelsNotAClock) {
  TPatternPicture scene = PatternPicture();
  T3DScreen* s = scene.Screen;
  Ref<TMultiTexture6>& p = scene.Picture;
  std::thread([&] { p->Refresh(); }).join();
  ASSERT_EQ(p->Tiles.size(), 4u);
  auto texels = [&](size_t I) { return int64_t(p->Tiles[I]->Size.X) * p->Tiles[I]->Size.Y; };
  auto waiting = [&] {
    return std::count_if(p->Tiles.begin(), p->Tiles.end(),
                         [](TTextureTile* t) { return t->Texture && t->Texture->TexelsWaiting(); });
  };
  static os::ULONGLONG ticks = 1000;
  struct TClock {
    static os::ULONGLONG Now() { return ticks += 1000; }
    TClock() {
      os::test::SetTickSource(&Now);
      InitTiming();
    }
    ~TClock() {
      os::test::SetTickSource(nullptr);
      InitTiming();
    }
    struct TShare {
      TShare() { os::d3d::test::SetWaitingUploadsShare(0); }
      ~TShare() { os::d3d::test::SetWaitingUploadsShare(-1); }
    } Share;
  } clock;
  const struct {
    int64_t Share;
    int Waiting;
    bool Deferred;
  } frames[] = {{texels(0) + texels(1) + texels(2) - 1, 2, true}, {texels(2) + texels(3), 0, false}};
  for (const auto& f : frames) {
    TUploadAllowance uploads(f.Share);
    DrawPicture(s, p.Get(), 7, 11);
    EXPECT_EQ(waiting(), f.Waiting);
    EXPECT_EQ(uploads.Deferred(), f.Deferred);
    EXPECT_LE(uploads.Sent(), f.Share);
  }
  EXPECT_EQ(Rgb(ReadBack(s, W, H)[size_t(16 * W + 12)]), Rgb(PatternPixel(5, 5)));
}

// A picture filled on another thread while the picture budget cannot hold
// the copies of all its texels waiting for this thread: the copies it
// cannot hold are refused (the budget never passed), and their tiles are
// filled again when the picture is drawn once memory came back, not left
// without their part of it.
TEST_F(TilingGL, TilesWhoseTexelsTheBudgetRefusedAreFilledAgainWhenDrawn) {
  TPatternPicture scene = PatternPicture();
  T3DScreen* s = scene.Screen;
  Ref<TMultiTexture6>& p = scene.Picture;
  // One staging copy of a 512 x 512 tile with its mipmaps, and half the
  // texels of one tile waiting.
  constexpr int64_t kTile = 512 * 512 * 4 * 4 / 3 + 4;
  constexpr int64_t kRoom = kTile + kTile / 2;
  const int64_t base = PictureBudgetInUse();
  {
    TPictureBudgetScope scope(base + kRoom, TPoint{});
    std::thread([&] { p->Refresh(); }).join();
    EXPECT_LE(PictureBudgetPeak() - base, kRoom);
    ASSERT_EQ(p->Tiles.size(), 4u);
    EXPECT_GE(std::count_if(p->Tiles.begin(), p->Tiles.end(), [](TTextureTile* t) { return t->Stale != 0; }), 1);
  }
  DrawPicture(s, p.Get(), 7, 11);
  const std::vector<uint32_t> px = ReadBack(s, W, H);
  for (const TPoint& at : {TPoint{100, 100}, TPoint{700, 100}, TPoint{100, 600}, TPoint{700, 600}})
    EXPECT_EQ(Rgb(px[size_t((at.Y + 11) * W + at.X + 7)]), Rgb(PatternPixel(at.X, at.Y))) << at.X << "," << at.Y;
  for (TTextureTile* t : p->Tiles) EXPECT_EQ(t->Stale, 0);
}

TEST_F(TilingGL, LeftEdgeRampAndBoxes) {
  const int w = 64, h = 48;
  T3DScreen* s = MakeScreen(w, h);
  ASSERT_TRUE(s->IsReady());
  TPlaneTransform3 plane;
  InitPlaneTransform3(plane, T3DPoint{}, T3DPoint{1, 0, 0}, T3DPoint{0, 1, 0}, T3DPoint{0, 0, 1});
  const T3DPoint camera{32, 24, -1000};
  TEdgeGrid g;
  s->BuildEdgeGrid(g, plane, TFloatPoint{}, camera, TFloatRect{10, 10, 40, 30}, EdgeLeft);
  s->BeginDraw();
  s->Clear(0xFF000000u, false);
  s->DrawEdgeGrid(nullptr, 0, g, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, EdgeLeft);
  s->EndDraw(false);
  auto px = ReadBack(s, w, h);
  auto at = [&](int x, int y) { return Green(px[size_t(y * w + x)]); };
  for (int y = 10; y < 30; ++y) {
    EXPECT_GT(at(9, y), 60) << y;  // the ramp, one pixel wide
    EXPECT_LT(at(9, y), 200) << y;
    EXPECT_EQ(at(8, y), 0) << y;
    EXPECT_EQ(at(10, y), 255) << y;
    EXPECT_EQ(at(39, y), 255) << y;
    EXPECT_EQ(at(40, y), 0) << y;  // sharp on the right
  }
  for (int x = 10; x < 40; ++x) {
    EXPECT_EQ(at(x, 9), 0) << x;
    EXPECT_EQ(at(x, 30), 0) << x;
  }

  // A 20 × 10 box with no feathered edge covers exactly its pixels.
  Ref<TBoxAntialiaser> box = New<TBoxAntialiaser>(s);
  EXPECT_NE(box->Texture->Texture, nullptr);  // made at once
  s->BeginDraw();
  s->Clear(0xFF000000u, false);
  box->Draw(T3DPoint{5, 6, 0}, camera, T3DPoint{20, 0, 0}, T3DPoint{0, 10, 0}, 0xFF00FF00u, 0xFF00FF00u,
            0xFF00FF00u, 0xFF00FF00u, 0);
  s->EndDraw(false);
  px = ReadBack(s, w, h);
  int covered = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      if (at(x, y) != 0) {
        ++covered;
        EXPECT_TRUE(x >= 5 && x < 25 && y >= 6 && y < 16) << x << "," << y;
      }
  EXPECT_EQ(covered, 200);
}
