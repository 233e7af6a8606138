// The two texture caches that hang on a picture's store: the compositor's
// (one texture per screen and key, a race between two makers settled for
// the first) and the form drawer's (one texture per manager, textures of
// gone managers dropped, disposal giving every tile back).
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "foundation/runtime/kxExceptions.h"
#include "graphics/pictures/kvPictureBudget.h"
#include "render3d/screen/Dev3DTexStore.h"
#include "render3d/screen/kvImageTex.h"
#include "tests/common/PictureBudgetScope.h"
#include "tests/graphics/BitmapTestUtils.h"
#include "tests/render3d/TilingTestSupport.h"

using namespace tiling_test;

namespace {

// Makes a second texture for the same key between the first maker's lookup
// and its insertion.
struct TRace {
  static inline TTextureSource* Rival = nullptr;
  static inline TMultiTexture6* RivalTexture = nullptr;
  static void Hook(TTextureSource*, TImage* Image, const TTexKey& Key) {
    TexturePreAddHook = nullptr;  // the rival's own making runs unhooked
    RivalTexture = Rival->GetTexture(Image, Key);
  }
};

// The bytes of a tile's texture of W × H: 4 bytes a texel, with its whole
// mip chain.
constexpr int64_t TileChain(int64_t W, int64_t H) {
  int64_t bytes = 0;
  for (;; W = std::max<int64_t>(W / 2, 1), H = std::max<int64_t>(H / 2, 1)) {
    bytes += W * H * 4;
    if (W == 1 && H == 1) return bytes;
  }
}

int Items(TTexStore* S) {
  int n = 0;
  for (TTexItem* head : S->Buckets)
    for (TTexItem* i = head; i; i = i->Next) ++n;
  return n;
}

}  // namespace

TEST(TexCache, OnePerScreenAndKey) {
  Ref<T3DScreen> s1 = New<T3DScreen>(), s2 = New<T3DScreen>();
  Ref<TTextureSource> a = New<TTextureSource>(s1.Get()), b = New<TTextureSource>(s2.Get());
  Ref<TImage> image = FakePicture(40, 30, pfA8R8G8B8);
  EXPECT_EQ(GetTexStore(image.Get(), false), nullptr);
  TTexKey key;
  TMultiTexture6* t = a->GetTexture(image.Get(), key);
  ASSERT_NE(t, nullptr);
  TTexStore* store = GetTexStore(image.Get(), false);
  ASSERT_NE(store, nullptr);
  EXPECT_EQ(GetTexStore(image.Get(), true), store);
  EXPECT_EQ(a->GetTexture(image.Get(), key), t);
  EXPECT_EQ(t->Manager, a->Manager);
  EXPECT_EQ(t->Source->Size(), (TPoint{40, 30}));
  TMultiTexture6* other = b->GetTexture(image.Get(), key);
  EXPECT_NE(other, t);
  EXPECT_EQ(other->Manager, b->Manager);
  EXPECT_EQ(Items(store), 2);

  // Grids count only for atlas keys.
  TTexKey grid = key;
  grid.Columns = 2;
  grid.Rows = 3;
  EXPECT_EQ(a->GetTexture(image.Get(), grid), t);
  grid.UseAtlas = true;
  TMultiTexture6* atlas = a->GetTexture(image.Get(), grid);
  EXPECT_NE(atlas, t);
  TTexKey grid2 = grid;
  grid2.Columns = 4;
  EXPECT_NE(a->GetTexture(image.Get(), grid2), atlas);
  EXPECT_EQ(a->GetTexture(image.Get(), grid), atlas);

  // Levels 3 and 11 share a bucket but never match.
  TTexKey l3, l11;
  l3.Level = 3;
  l11.Level = 11;
  TMultiTexture6* t3 = a->GetTexture(image.Get(), l3);
  TMultiTexture6* t11 = a->GetTexture(image.Get(), l11);
  EXPECT_NE(t3, t11);
  EXPECT_EQ(store->Find(a->Manager, l3)->Texture, t3);
  EXPECT_EQ(store->Find(a->Manager, l11)->Texture, t11);
  EXPECT_EQ(store->Buckets[3]->Texture, t11);  // the newest at the head
  EXPECT_EQ(store->Buckets[3]->Next->Texture, t3);
}

TEST(TexCache, ARefusedPictureIsTriedAgainOnceMemoryComesBack) {
  Ref<T3DScreen> screen = New<T3DScreen>();
  Ref<TTextureSource> source = New<TTextureSource>(screen.Get());
  Ref<TImage> image = FakePicture(40, 30, pfA8R8G8B8);
  const int64_t texture = TileChain(64, 64);  // its one tile
  const int64_t base = PictureBudgetInUse();
  TPictureBudgetScope scope(base + texture, TPoint{});
  TPictureCharge other;
  ASSERT_TRUE(other.Take(texture));
  const TTexKey key;
  EXPECT_EQ(source->GetTexture(image.Get(), key), nullptr);
  EXPECT_TRUE(image->Store->IsRefused());
  // Memory given back that still leaves no room: not tried again.
  other.Keep(texture / 2);
  EXPECT_EQ(source->GetTexture(image.Get(), key), nullptr);
  other.Release();
  EXPECT_NE(source->GetTexture(image.Get(), key), nullptr);
  EXPECT_FALSE(image->Store->IsRefused());
}

// A picture's texture costs what the device holds for it: the whole tiles
// it is cut into (a picture and its one-pixel border on tiles of nine
// sizes), with their levels, not its own pixels. Tiles the pools keep for
// reuse once it is gone keep their textures, so they stay charged until a
// picture takes them or they are dropped to make room for one.
TEST(TexCache, ATextureIsChargedAsItsWholeTilesAndFreeTilesStayCharged) {
  const struct {
    int W, H;
    int64_t Tiles;
  } kCases[] = {
      {40, 30, TileChain(64, 64)},
      {510, 510, TileChain(512, 512)},
      {511, 510, TileChain(512, 512) + TileChain(256, 512)},  // a column 1 pixel wide left over
      {600, 300, TileChain(512, 512) + TileChain(256, 512)},
      {1000, 700, 2 * TileChain(512, 512) + 2 * TileChain(512, 256)},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::to_string(c.W) + " x " + std::to_string(c.H));
    Ref<T3DScreen> screen = New<T3DScreen>();
    Ref<TTextureSource> source = New<TTextureSource>(screen.Get());
    TTextureManager6* pools = source->Manager;
    const int64_t base = PictureBudgetInUse();
    {
      TPictureBudgetScope scope(base + c.Tiles - 1, TPoint{});
      Ref<TImage> image = FakePicture(c.W, c.H, pfA8R8G8B8);
      EXPECT_EQ(source->GetTexture(image.Get(), TTexKey{}), nullptr) << "one byte short of its tiles";
      EXPECT_EQ(PictureBudgetInUse(), base);
    }
    TPictureBudgetScope scope(base + c.Tiles, TPoint{});
    {
      Ref<TImage> image = FakePicture(c.W, c.H, pfA8R8G8B8);
      TMultiTexture6* t = source->GetTexture(image.Get(), TTexKey{});
      ASSERT_NE(t, nullptr);
      EXPECT_EQ(PictureBudgetInUse() - base, c.Tiles);
      t->CreateTiles();
      int64_t made = 0;
      for (TTextureTile* tile : t->Tiles) made += TileChain(tile->Size.X, tile->Size.Y);
      EXPECT_EQ(made, c.Tiles) << "the tiles cut";
      EXPECT_EQ(PictureBudgetInUse() - base, c.Tiles);
    }
    // Back in the pools, with their charge.
    EXPECT_EQ(pools->FreeTileBytes, c.Tiles);
    EXPECT_EQ(PictureBudgetInUse() - base, c.Tiles);
    // The next picture has room only once the pools give theirs up.
    {
      Ref<TImage> image = FakePicture(c.W, c.H, pfA8R8G8B8);
      TMultiTexture6* t = source->GetTexture(image.Get(), TTexKey{});
      ASSERT_NE(t, nullptr);
      t->CreateTiles();
      EXPECT_EQ(PictureBudgetInUse() - base, c.Tiles);
    }
    EXPECT_EQ(PictureBudgetInUse() - base, pools->FreeTileBytes);
    source = nullptr;
    EXPECT_EQ(PictureBudgetInUse(), base);
  }
}

TEST(TexCache, RaceLeavesOneTextureAndLevelFormats) {
  Ref<T3DScreen> screen = New<T3DScreen>();
  Ref<TTextureSource> source = New<TTextureSource>(screen.Get());
  Ref<TImage> image = FakePicture(64, 32, pfA8R8G8B8);
  const int before = CountLive("TMultiTexture6");
  TRace::Rival = source.Get();
  TexturePreAddHook = &TRace::Hook;
  TTexKey key;
  TMultiTexture6* t = source->GetTexture(image.Get(), key);
  TexturePreAddHook = nullptr;
  EXPECT_EQ(t, TRace::RivalTexture);  // the first one added wins
  EXPECT_EQ(Items(GetTexStore(image.Get(), false)), 1);
  EXPECT_EQ(CountLive("TMultiTexture6"), before + 1);  // the loser's is gone
  EXPECT_EQ(source->Manager->MultiTextures.size(), 1u);

  // The formats asked of the store.
  TFakeStore* store = nullptr;
  Ref<TImage> alpha = FakePicture(64, 32, pfA8R8G8B8, &store);
  const struct {
    int Level;
    bool Premultiplied;
    TPixelFormat* Want;
  } cases[] = {{1, true, pfA8r8g8b8}, {0, true, pfA8R8G8B8}, {2, false, pfA8R8G8B8}};
  for (const auto& c : cases) {
    TTexKey k;
    k.Level = c.Level;
    k.Premultiplied = c.Premultiplied;
    store->Requests.clear();
    TMultiTexture6* tex = source->GetTexture(alpha.Get(), k);
    ASSERT_NE(tex, nullptr);
    ASSERT_FALSE(store->Requests.empty());
    EXPECT_EQ(store->Requests[0].Level, c.Level);
    EXPECT_EQ(store->Requests[0].Format, c.Want) << c.Level;
    EXPECT_EQ(tex->Premultiplied, c.Premultiplied);
  }
  TFakeStore* opaqueStore = nullptr;
  Ref<TImage> opaque = FakePicture(64, 32, pfR8G8B8, &opaqueStore);
  TTexKey k1;
  k1.Level = 1;
  k1.Premultiplied = true;
  source->GetTexture(opaque.Get(), k1);
  ASSERT_FALSE(opaqueStore->Requests.empty());
  EXPECT_EQ(opaqueStore->Requests[0].Format, pfR8G8B8);
}

TEST(TexCache, DiesWithThePictureAndOutlivesItsSource) {
  Ref<T3DScreen> screen = New<T3DScreen>();
  const int before = CountLive("TMultiTexture6");
  const int tilesBefore = CountLive("TTextureTile");
  Ref<TTextureSource> source = New<TTextureSource>(screen.Get());
  {
    Ref<TImage> image = FakePicture(300, 200, pfA8R8G8B8);
    TMultiTexture6* t = source->GetTexture(image.Get(), TTexKey{});
    t->CreateTiles();
    EXPECT_EQ(CountLive("TMultiTexture6"), before + 1);
  }
  EXPECT_EQ(CountLive("TMultiTexture6"), before);
  EXPECT_EQ(source->Manager->MultiTextures.size(), 0u);
  // A texture whose source (and manager) went first no longer matches.
  Ref<TImage> image = FakePicture(300, 200, pfA8R8G8B8);
  source->GetTexture(image.Get(), TTexKey{})->CreateTiles();
  source = nullptr;
  Ref<TTextureSource> next = New<TTextureSource>(screen.Get());
  TMultiTexture6* fresh = next->GetTexture(image.Get(), TTexKey{});
  EXPECT_EQ(fresh->Manager, next->Manager);
  next = nullptr;
  image = nullptr;
  EXPECT_EQ(CountLive("TMultiTexture6"), before);
  EXPECT_EQ(CountLive("TTextureTile"), tilesBefore);
}

// ---------------------------------------------------------------------------
// The form drawer's textures

TEST(ImageTex, TheStoreIsOneTagOfThePicture) {
  EXPECT_EQ(GetImageTexStore(nullptr), nullptr);
  const int before = CountLive("TImageTexStore");
  {
    Ref<TImage> image = FakePicture(3, 2, pfR8G8B8);
    TImageTexStore* store = GetImageTexStore(image.Get());
    ASSERT_NE(store, nullptr);
    EXPECT_EQ(GetImageTexStore(image.Get()), store);
    Ref<TImage> other = image->Clone();
    EXPECT_EQ(GetImageTexStore(other.Get()), store);
    // Beside the compositor's cache on the same store.
    Ref<T3DScreen> screen = New<T3DScreen>();
    Ref<TTextureSource> source = New<TTextureSource>(screen.Get());
    source->GetTexture(image.Get(), TTexKey{});
    EXPECT_EQ(image->Store->GetTags()->Count(), 2);
    EXPECT_EQ(TBitmapStore::FindTag<TImageTexStore>(image->Store), store);
    EXPECT_EQ(CountLive("TImageTexStore"), before + 1);
  }
  EXPECT_EQ(CountLive("TImageTexStore"), before);
}

TEST(ImageTex, TexturesPerManager) {
  Ref<T3DScreen> screen = New<T3DScreen>();
  Ref<TTextureManager6> m1 = New<TTextureManager6>(screen.Get()), m2 = New<TTextureManager6>(screen.Get()),
                        m3 = New<TTextureManager6>(screen.Get());
  Ref<TImage> alpha = FakePicture(70, 50, pfA8R8G8B8), opaque = FakePicture(70, 50, pfR8G8B8);
  TImageTexStore* store = GetImageTexStore(alpha.Get());
  TImageTex* t1 = store->GetTexture(m1.Get(), alpha.Get());
  EXPECT_EQ(store->GetTexture(m1.Get(), alpha.Get()), t1);
  EXPECT_TRUE(t1->Premultiplied);
  EXPECT_EQ(t1->Source->PixelFormat, pfA8r8g8b8);
  TImageTex* o = GetImageTexStore(opaque.Get())->GetTexture(m1.Get(), opaque.Get());
  EXPECT_FALSE(o->Premultiplied);
  EXPECT_EQ(o->Source->PixelFormat, pfR8G8B8);

  TImageTex* t2 = store->GetTexture(m2.Get(), alpha.Get());
  TImageTex* t3 = store->GetTexture(m3.Get(), alpha.Get());
  ASSERT_EQ(store->Count(), 3);
  EXPECT_EQ(t3->Index, 2);
  EXPECT_EQ(static_cast<TMultiTexture6*>(t3)->Index, 0);  // its place in m3's list
  // Disposing the middle texture moves the last into its place.
  ::Release(t2);
  ASSERT_EQ(store->Count(), 2);
  EXPECT_EQ(store->Get(1), t3);
  EXPECT_EQ(t3->Index, 1);
  // A manager that is gone: FindTexture drops its texture and goes on.
  t1->CreateTiles();
  const int tiles = CountLive("TTextureTile");
  const size_t held = t1->Tiles.size();
  ASSERT_GT(held, 0u);
  m1 = nullptr;
  EXPECT_EQ(store->FindTexture(m3.Get()), t3);
  EXPECT_EQ(store->Count(), 1);
  EXPECT_EQ(t3->Index, 0);
  EXPECT_EQ(CountLive("TTextureTile"), tiles - int(held));
  EXPECT_EQ(store->FindTexture(m2.Get()), nullptr);
}

TEST(ImageTex, StoreDisposalGivesTexturesBack) {
  Ref<T3DScreen> screen = New<T3DScreen>();
  Ref<TTextureManager6> m = New<TTextureManager6>(screen.Get());
  const int before = CountLive("TImageTex");
  Ref<TImageTex> kept;
  {
    Ref<TImage> a = FakePicture(300, 100, pfA8R8G8B8), b = FakePicture(100, 100, pfA8R8G8B8);
    GetImageTexStore(a.Get())->GetTexture(m.Get(), a.Get())->CreateTiles();
    TImageTex* k = GetImageTexStore(b.Get())->GetTexture(m.Get(), b.Get());
    k->CreateTiles();
    kept = Ref<TImageTex>(k);
    EXPECT_EQ(m->MultiTextures.size(), 2u);
  }
  // a's texture is gone and its tile is back in its pool; b's lives on its
  // extra reference, detached.
  EXPECT_EQ(CountLive("TImageTex"), before + 1);
  EXPECT_EQ(m->MultiTextures.size(), 1u);
  EXPECT_EQ(kept->Store, nullptr);
  EXPECT_EQ(m->TileManagers[1]->FreeTiles.size(), 1u);  // 512 × 256
  kept = nullptr;
  EXPECT_EQ(CountLive("TImageTex"), before);
  EXPECT_EQ(m->MultiTextures.size(), 0u);
  EXPECT_EQ(m->TileManagers[4]->FreeTiles.size(), 1u);  // 256 × 128
}
