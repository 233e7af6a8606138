// Large pictures cut into tiles: the choice of tile sizes, the cutting into
// bands, the fill of a tile with its border, the pools and their reuse, the
// pictures' list, a manager that goes before its pictures, and pictures
// released on another thread. These cases need no device: a tile's fill is
// called on a bitmap of its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <set>
#include <thread>

#include "foundation/runtime/kxExceptions.h"
#include "graphics/pictures/kxLoadCallBack.h"
#include "render3d/screen/Dev3DExt2.h"
#include "tests/graphics/BitmapTestUtils.h"
#include "tests/render3d/TilingTestSupport.h"

using namespace tiling_test;

namespace {

Ref<TMultiTexture6> Picture(TTextureManager6* M, TSysBitmap* B) {
  Ref<TMultiTexture6> p = New<TMultiTexture6>(M);
  p->LoadBitmap(B, false, TRect{0, 0, B->Width, B->Height}, 1, 1, false, false);
  return p;
}

// The tile's fill into a bitmap of the tile's size.
Ref<TSysBitmap> Filled(TTextureTile* T) {
  Ref<TSysBitmap> b = SolidBitmap(T->Size.X, T->Size.Y, pfA8R8G8B8, TFColorA{1, 2, 3, 4});
  T->FillBitmap(b.Get());
  return b;
}

// Every tile of the manager's pools is either free or held by exactly one
// picture, once.
void ExpectPoolsConsistent(TTextureManager6* M, const std::vector<TMultiTexture6*>& Pictures) {
  std::multiset<TTextureTile*> seen;
  size_t all = 0;
  for (int32_t i = 0; i < M->TileManagerCount; ++i) {
    TTileManager* tm = M->TileManagers[i];
    all += tm->AllTiles.size();
    for (TTextureTile* t : tm->FreeTiles) seen.insert(t);
  }
  for (TMultiTexture6* p : Pictures)
    for (TTextureTile* t : p->Tiles) seen.insert(t);
  EXPECT_EQ(seen.size(), all);
  for (TTextureTile* t : seen) EXPECT_EQ(seen.count(t), 1u);
}

}  // namespace

TEST(Tiling, TileSizesByCoverThenWaste) {
  Ref<T3DScreen> screen = New<T3DScreen>();
  Ref<TTextureManager6> m = New<TTextureManager6>(screen.Get());
  ASSERT_EQ(m->TileManagerCount, 9);
  const TPoint table[] = {{512, 512}, {512, 256}, {256, 512}, {256, 256}, {256, 128},
                          {128, 256}, {256, 64},  {64, 256},  {64, 64}};
  for (int i = 0; i < 9; ++i)
    EXPECT_EQ((TPoint{m->TileManagers[i]->TileWidth, m->TileManagers[i]->TileHeight}), table[i]);
  const struct {
    int W, H, TileW, TileH;
  } cases[] = {{300, 300, 512, 512}, {300, 200, 512, 256}, {130, 130, 256, 256}, {60, 60, 64, 64},
               {70, 600, 256, 512},  {1002, 192, 512, 256}};
  for (const auto& c : cases) {
    TTextureTile* t = m->AllocTile(c.W, c.H);
    EXPECT_EQ(t->Size, (TPoint{c.TileW, c.TileH})) << c.W << "x" << c.H;
    EXPECT_EQ(t->UsedSize, (TPoint{std::min(c.W, c.TileW), std::min(c.H, c.TileH)}));
    EXPECT_EQ(t->Stale, 1);
    t->ReleaseToPool();
  }
  EXPECT_THROW(New<TTextureManager6>(nullptr), EAssertionFailed);
  EXPECT_THROW(New<TMultiTexture6>(nullptr), EAssertionFailed);
}

TEST(Tiling, BandsAndBorders) {
  Ref<T3DScreen> screen = New<T3DScreen>();
  Ref<TTextureManager6> m = New<TTextureManager6>(screen.Get());
  Ref<TSysBitmap> big = PatternBitmap(1000, 700);
  Ref<TMultiTexture6> p = Picture(m.Get(), big.Get());
  p->CreateTiles();
  ASSERT_EQ(p->Tiles.size(), 4u);
  const struct {
    TPoint Size, Used, Pos;
  } want[] = {{{512, 512}, {512, 512}, {-1, -1}},
              {{512, 512}, {492, 512}, {509, -1}},
              {{512, 256}, {512, 192}, {-1, 509}},
              {{512, 256}, {492, 192}, {509, 509}}};
  for (size_t i = 0; i < 4; ++i) {
    TTextureTile* t = p->Tiles[i];
    EXPECT_EQ(t->Size, want[i].Size) << i;
    EXPECT_EQ(t->UsedSize, want[i].Used) << i;
    EXPECT_EQ(t->SourcePos, want[i].Pos) << i;
    EXPECT_EQ(t->MultiTexture, p.Get());
  }
  // Every used tile pixel is the picture's pixel at its place, clamped to
  // the picture: borders repeat the edges, seams copy the neighbours.
  for (TTextureTile* t : p->Tiles) {
    Ref<TSysBitmap> b = Filled(t);
    EXPECT_EQ(t->Stale, 0);
    for (int y = 0; y < t->UsedSize.Y; y += 7)
      for (int x = 0; x < t->UsedSize.X; ++x) {
        const int sx = std::clamp(t->SourcePos.X + x, 0, 999), sy = std::clamp(t->SourcePos.Y + y, 0, 699);
        ASSERT_EQ(PixelAt(b.Get(), x, y), PatternPixel(sx, sy)) << x << "," << y;
      }
    // The leftmost tiles' column 0 equals column 1.
    if (t->SourcePos.X == -1) {
      for (int y = 0; y < t->UsedSize.Y; ++y) ASSERT_EQ(PixelAt(b.Get(), 0, y), PixelAt(b.Get(), 1, y));
    }
  }
  // A 62 × 62 picture: one 64 × 64 tile whose whole border repeats the edges.
  Ref<TSysBitmap> small = PatternBitmap(62, 62);
  Ref<TMultiTexture6> q = Picture(m.Get(), small.Get());
  q->CreateTiles();
  ASSERT_EQ(q->Tiles.size(), 1u);
  TTextureTile* t = q->Tiles[0];
  EXPECT_EQ(t->Size, (TPoint{64, 64}));
  Ref<TSysBitmap> b = Filled(t);
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x)
      ASSERT_EQ(PixelAt(b.Get(), x, y), PixelAt(small.Get(), std::clamp(x - 1, 0, 61), std::clamp(y - 1, 0, 61)))
          << x << "," << y;
}

TEST(Tiling, StoppedFillStaysStaleAndExtendEdgesReports) {
  Ref<T3DScreen> screen = New<T3DScreen>();
  Ref<TTextureManager6> m = New<TTextureManager6>(screen.Get());
  Ref<TSysBitmap> src = PatternBitmap(100, 40);
  Ref<TMultiTexture6> p = Picture(m.Get(), src.Get());
  p->CreateTiles();
  ASSERT_EQ(p->Tiles.size(), 1u);
  TTextureTile* t = p->Tiles[0];
  SetLoadCallBackMode(3);
  Ref<TSysBitmap> b = Filled(t);
  SetLoadCallBackMode(0);
  EXPECT_EQ(t->Stale, 1);
  b = Filled(t);
  EXPECT_EQ(t->Stale, 0);
  EXPECT_EQ(t->Committed, 0);

  // ExtendEdges: one report per row it writes, growing by 1/height; a False
  // answer stops at once.
  Ref<TSysBitmap> e = PatternBitmap(8, 4);
  TProgressLog log;
  e->Callback = log.Callback();
  EXPECT_TRUE(ExtendEdges(e.Get(), TRect{1, 1, 7, 3}));
  ASSERT_EQ(log.Calls.size(), 6u);  // 2 left rows, 2 right rows, 1 top, 1 bottom
  for (size_t i = 0; i < 6; ++i) EXPECT_FLOAT_EQ(log.Calls[i], 0.25f * float(i + 1));
  EXPECT_EQ(PixelAt(e.Get(), 0, 0), PatternPixel(1, 1));
  EXPECT_EQ(PixelAt(e.Get(), 7, 3), PatternPixel(6, 2));
  Ref<TSysBitmap> f = PatternBitmap(8, 4);
  TProgressLog stop;
  stop.StopAt = 0;
  f->Callback = stop.Callback();
  EXPECT_FALSE(ExtendEdges(f.Get(), TRect{1, 1, 7, 3}));
  EXPECT_EQ(stop.Calls.size(), 1u);
  EXPECT_EQ(PixelAt(f.Get(), 0, 2), PatternPixel(0, 2));  // the second row was not reached
  Ref<TSysBitmap> rgb = SolidBitmap(4, 4, pfR8G8B8, TFColorA{});
  EXPECT_THROW(ExtendEdges(rgb.Get(), TRect{1, 1, 3, 3}), EAssertionFailed);
}

TEST(Tiling, PoolsReuseLastReturnedAndPictureList) {
  Ref<T3DScreen> screen = New<T3DScreen>();
  Ref<TTextureManager6> m = New<TTextureManager6>(screen.Get());
  Ref<TSysBitmap> a = PatternBitmap(1000, 700), b = PatternBitmap(1000, 700);
  Ref<TMultiTexture6> p = Picture(m.Get(), a.Get());
  p->CreateTiles();
  const std::vector<TTextureTile*> first = p->Tiles;
  p->LoadBitmap(b.Get(), false, TRect{0, 0, 1000, 700}, 1, 1, false, false);
  EXPECT_TRUE(p->Tiles.empty());
  EXPECT_EQ(m->TileManagers[0]->FreeTiles.size(), 2u);
  for (TTextureTile* t : first) {
    EXPECT_EQ(t->Stale, 1);
    EXPECT_EQ(t->MultiTexture, nullptr);
  }
  p->CreateTiles();
  ASSERT_EQ(p->Tiles.size(), 4u);
  // The last tile given back of each size is taken first.
  EXPECT_EQ(p->Tiles[0], first[1]);
  EXPECT_EQ(p->Tiles[1], first[0]);
  EXPECT_EQ(p->Tiles[2], first[3]);
  EXPECT_EQ(p->Tiles[3], first[2]);
  ExpectPoolsConsistent(m.Get(), {p.Get()});

  // Disposing a picture from the middle of the list moves the last into its
  // place.
  Ref<TSysBitmap> s = PatternBitmap(10, 10);
  Ref<TMultiTexture6> q = Picture(m.Get(), s.Get()), r = Picture(m.Get(), s.Get());
  ASSERT_EQ(m->MultiTextures.size(), 3u);
  EXPECT_EQ(q->Index, 1);
  EXPECT_EQ(r->Index, 2);
  q = nullptr;
  ASSERT_EQ(m->MultiTextures.size(), 2u);
  EXPECT_EQ(m->MultiTextures[1], r.Get());
  EXPECT_EQ(r->Index, 1);

  // Bad sources.
  EXPECT_THROW(p->LoadBitmap(nullptr, false, TRect{0, 0, 1, 1}, 1, 1, false, false), EAssertionFailed);
  EXPECT_THROW(p->LoadBitmap(s.Get(), false, TRect{0, 0, 0, 10}, 1, 1, false, false), EAssertionFailed);
  EXPECT_THROW(p->LoadBitmap(s.Get(), false, TRect{0, 0, 11, 10}, 1, 1, false, false), EAssertionFailed);
}

// A slide's pictures gone leave no more than a transition's worth of tiles
// (and their textures) in the pools: the rest die with the pictures.
TEST(Tiling, ThePoolsKeepABoundedShareOfTheTilesGivenBack) {
  Ref<T3DScreen> screen = New<T3DScreen>();
  Ref<TTextureManager6> m = New<TTextureManager6>(screen.Get());
  Ref<TSysBitmap> big = SolidBitmap(4096, 4096, pfA8R8G8B8, TFColorA{1, 2, 3, 4});
  Ref<TMultiTexture6> p = Picture(m.Get(), big.Get()), q = Picture(m.Get(), big.Get());
  p->CreateTiles();
  q->CreateTiles();
  const size_t made = p->Tiles.size() + q->Tiles.size();  // over 100 MiB of textures with their levels
  ASSERT_GE(made, 128u);
  p = nullptr;
  q = nullptr;
  size_t all = 0, free = 0;
  int64_t freeBytes = 0;
  std::set<TTextureTile*> kept;
  for (int32_t i = 0; i < m->TileManagerCount; ++i) {
    TTileManager* pool = m->TileManagers[i];
    all += pool->AllTiles.size();
    free += pool->FreeTiles.size();
    int64_t chain = 0;  // the tile's texture with its levels
    for (int64_t w = pool->TileWidth, h = pool->TileHeight;; w = std::max<int64_t>(w / 2, 1)) {
      chain += w * h * 4;
      if (w == 1 && h == 1) break;
      h = std::max<int64_t>(h / 2, 1);
    }
    freeBytes += int64_t(pool->FreeTiles.size()) * chain;
    kept.insert(pool->FreeTiles.begin(), pool->FreeTiles.end());
  }
  EXPECT_EQ(m->FreeTileBytes, freeBytes);
  EXPECT_LE(freeBytes, int64_t(32) << 20);
  EXPECT_GE(freeBytes, int64_t(16) << 20);
  EXPECT_EQ(all, free);  // the others died
  EXPECT_LT(free, made / 2);
  ExpectPoolsConsistent(m.Get(), {});
  // The kept ones are taken first by the next picture.
  Ref<TMultiTexture6> r = Picture(m.Get(), big.Get());
  r->CreateTiles();
  EXPECT_EQ(m->FreeTileBytes, 0);
  EXPECT_EQ(size_t(std::count_if(r->Tiles.begin(), r->Tiles.end(), [&](TTextureTile* t) { return kept.count(t) > 0; })),
            kept.size());
  ExpectPoolsConsistent(m.Get(), {r.Get()});
}

TEST(Tiling, PicturesOutlivingTheirManager) {
  Ref<T3DScreen> screen = New<T3DScreen>();
  const int before = CountLive("TTextureTile");
  Ref<TTextureManager6> m = New<TTextureManager6>(screen.Get());
  Ref<TSysBitmap> a = PatternBitmap(600, 300), b = PatternBitmap(50, 50);
  Ref<TMultiTexture6> held = Picture(m.Get(), a.Get());
  held->CreateTiles();
  const size_t tiles = held->Tiles.size();
  Ref<TMultiTexture6> idle = Picture(m.Get(), b.Get());
  {
    Ref<TMultiTexture6> gone = Picture(m.Get(), b.Get());
    gone->CreateTiles();
  }  // its tile waits in a pool
  EXPECT_EQ(CountLive("TTextureTile"), before + int(tiles) + 1);
  m = nullptr;  // the free tile dies; held ones stay with their picture
  EXPECT_EQ(CountLive("TTextureTile"), before + int(tiles));
  EXPECT_EQ(held->Manager, nullptr);
  EXPECT_EQ(held->Tiles.size(), tiles);
  for (TTextureTile* t : held->Tiles) EXPECT_EQ(t->TileManager, nullptr);
  idle->CreateTiles();  // no manager: no tiles
  EXPECT_TRUE(idle->Tiles.empty());
  held = nullptr;  // given back without a pool: freed
  EXPECT_EQ(CountLive("TTextureTile"), before);
  idle = nullptr;
}

TEST(Tiling, PictureReleasedOnAnotherThread) {
  Ref<T3DScreen> screen = New<T3DScreen>();
  Ref<TTextureManager6> m = New<TTextureManager6>(screen.Get());
  Ref<TSysBitmap> a = PatternBitmap(700, 500), b = PatternBitmap(700, 500);
  Ref<TMultiTexture6> drawn = Picture(m.Get(), b.Get());
  for (int round = 0; round < 20; ++round) {
    Ref<TMultiTexture6> dropped = Picture(m.Get(), a.Get());
    dropped->CreateTiles();
    std::atomic<bool> go{false};
    TMultiTexture6* raw = dropped.Detach();
    std::thread worker([&] {
      while (!go.load()) std::this_thread::yield();
      ::Release(raw);
    });
    go.store(true);
    for (int i = 0; i < 5; ++i) {
      drawn->LoadBitmap(b.Get(), false, TRect{0, 0, 700, 500}, 1, 1, false, false);
      drawn->PrepareForDraw();
    }
    worker.join();
    ExpectPoolsConsistent(m.Get(), {drawn.Get()});
    ASSERT_EQ(m->MultiTextures.size(), 1u);
    EXPECT_EQ(drawn->Index, 0);
  }
}
