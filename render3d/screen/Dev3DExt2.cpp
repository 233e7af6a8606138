/*
 * Cuts pictures into pooled tile textures, fills them, sends them to the device within a frame's
 * share and draws them. LoadBitmap sets the view, SplitIntoTiles takes tiles from the pool of the
 * best size, and DrawTiles first uploads what is stale, then draws tile by tile, plain or
 * feathered. Reloading or disposing of a picture returns its tiles to the pools, whose free tiles
 * are charged to the picture budget. Where both locks are held, a picture's TileLock is taken
 * before the manager's lock. Upload allowances and frame cuts act through thread-local pointers to
 * the innermost one.
 */
#include "render3d/screen/Dev3DExt2.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "foundation/runtime/kxExceptions.h"
#include "foundation/threads/kvTiming.h"
#include "graphics/bitmaps/kvTileBitmap.h"
#include "graphics/pictures/kxLoadCallBack.h"
#include "platform/d3d/osD3D9.h"
#include "platform/kernel/osPictureBlocks.h"
#include "render3d/screen/Dev3DFrameCut.h"

namespace {

// Frames a released tile waits before it is handed out again.
constexpr int32_t kReuseDelay = 0;

// The bytes of the device textures the free tiles of all pools may keep for
// reuse (a tile's texture with its levels): enough for a transition's
// pictures to take the tiles the pictures before gave back, never a whole
// slide's pictures left in the pools once the slide is gone.
constexpr int64_t kMaxFreeTileBytes = int64_t(32) << 20;

int64_t TileBytes(const TTileManager* Pool) { return TileTextureBytes(TPoint{Pool->TileWidth, Pool->TileHeight}); }

// Tile sizes in the order the manager tries them.
constexpr TPoint kTileSizes[] = {{512, 512}, {512, 256}, {256, 512}, {256, 256}, {256, 128},
                                 {128, 256}, {256, 64},  {64, 256},  {64, 64}};

// The passes filling tiles under way in the process. Each tile's fill takes
// the staging copy the one before gave back; once no pass runs, nothing
// needs the copies and their free lists give their bytes back to the
// picture budget.
std::atomic<int32_t> gFillPasses{0};

// Counts itself in for its scope. The pass that brings the count to zero trims the copies, and
// only if its own Filled was set, so a pass that found nothing stale costs no trim.
class TFillPass {
 public:
  TFillPass() { ++gFillPasses; }
  ~TFillPass() {
    if (--gFillPasses == 0 && Filled) os::TrimPictureBlocks();
  }
  TFillPass(const TFillPass&) = delete;
  TFillPass& operator=(const TFillPass&) = delete;
  bool Filled = false;
};

// The bytes of the tiles SplitIntoTiles cuts a W × H view into.
int64_t CutBytes(int32_t W, int32_t H) {
  // Must follow the same steps as SplitIntoTiles, or the charge would differ from the tiles made.
  // A 600 × 100 view asks for 602 × 102 and gets a 512 × 256 tile holding 510 × 100 of content;
  // the 90 × 100 left over gets a 256 × 128 tile.
  int64_t bytes = 0;
  while (H > 0) {
    const TPoint tile = TTextureManager6::TileSizeFor(W + 2, H + 2);
    bytes += TileTextureBytes(tile);
    const int32_t cw = std::min(W + 2, tile.X) - 2, ch = std::min(H + 2, tile.Y) - 2;
    if (cw < W) bytes += CutBytes(W - cw, ch);
    H -= ch;
  }
  return bytes;
}

// Runs in the tile constructor's base initialiser, so the pool is checked here, before the
// constructor's body could do it.
T3DScreen* ScreenOfPool(TTileManager* TileManager) {
  KvAssert(TileManager != nullptr && TileManager->Manager != nullptr);
  return TileManager->Manager->Screen;
}

}  // namespace

// Halves both sides down to 1 × 1, the shorter side staying at 1 once it gets there. A 64 × 64
// tile has 4096 + 1024 + 256 + 64 + 16 + 4 + 1 = 5461 texels, hence 21844 bytes.
int64_t TileTextureBytes(const TPoint& Size) {
  int64_t bytes = 0;
  for (int64_t w = std::max(Size.X, 1), h = std::max(Size.Y, 1);; w = std::max<int64_t>(w / 2, 1),
               h = std::max<int64_t>(h / 2, 1)) {
    bytes += w * h * 4;
    if (w == 1 && h == 1) return bytes;
  }
}

// ---------------------------------------------------------------------------
// Tiles

TTextureTile::TTextureTile(TTileManager* ATileManager, const TPoint& TileSize)
    : TCustomTexture(ScreenOfPool(ATileManager)), TileManager(ATileManager) {
  // The tile holds its own reference to the lock, because it may be given back after the pool and
  // the manager are gone.
  PoolLock = TileManager->Manager->Lock;
  SetSize(TileSize);
  Stale = 1;
}

void TTextureTile::FillBitmap(TSysBitmap* Bitmap) {
  // Each early return leaves Stale set, so a fill the call-back stopped is made again later.
  if (!DefLoadCallBack(0.0f)) return;
  if (MultiTexture && MultiTexture->Source) {
    TBitmap* source = MultiTexture->Source.Get();
    Bitmap->Callback = DefLoadCallBack;
    Bitmap->CopyRect(TRect{0, 0, UsedSize.X, UsedSize.Y}, source, SourcePos, 0);
    if (!DefLoadCallBack(0.5f)) return;
    // The clip finds which tile pixels got real picture pixels. For a 100 × 50 view in one tile,
    // SourcePos is (-1, -1) and UsedSize 102 × 52, so the content is 1..101 by 1..51 and the
    // border round it comes from ExtendEdges.
    int32_t dx = 0, dy = 0, w = UsedSize.X, h = UsedSize.Y, sx = SourcePos.X, sy = SourcePos.Y;
    if (ClipCopyRects(dx, dy, w, h, sx, sy, Bitmap->Size(), source->Size())) {
      if (!ExtendEdges(Bitmap, TRect{dx, dy, dx + w, dy + h})) return;
    }
  }
  Stale = 0;
  // The new pixels have not reached the device yet, so the next Commit must send them.
  Committed = 0;
}

void TTextureTile::Commit() {
  // One use from the refill to the texels sent: the device texture stays.
  TOffThreadTextureUse use(this);
  // The first GetTexture makes sure there is a texture; if the tile is still Stale after it,
  // Filled is cleared so that the second call fills it again.
  if (GetTexture() && Stale) {
    Filled = false;
    GetTexture();
  }
  if (Committed) return;
  TCustomTexture::Commit();
  // Refused for want of memory (its staging copy or its texels' copy): the
  // tile is filled again when next drawn or refreshed, not left without
  // its strip of the picture.
  if (!Filled) Stale = 1;
  SleepMs(1);
  // This does not block the retry after a refusal: Stale is 1 then, and the completed refill
  // clears Committed again.
  Committed = 1;
  DefLoadCallBack(1.0f);
}

uint32_t TTextureTile::DrawColour() const {
  // The tile's opacity becomes the alpha byte: opacity 128 gives 0x80FFFFFF untinted and
  // 0x80FF0000 with a pure red tint.
  const uint32_t a = uint32_t(Opacity) << 24;
  if (!MultiTexture->Tinted) return a | 0x00FFFFFFu;
  const TFColor& c = MultiTexture->TintColor;
  return a | uint32_t(c.R) << 16 | uint32_t(c.G) << 8 | c.B;
}

void TTextureTile::Draw(const TPlaneTransform3& Frame, const TFloatPoint& Anchor, const TFloatRect& Area) {
  if (Opacity == 0 || !MultiTexture || !Screen) return;
  TVertexBuffer* b = Screen->VertexBuffer;
  TCustomTexture* one[1] = {this};
  b->Begin(one, 1, 1);
  // Maps a tile pixel to space, measured from Anchor. With the origin at (10, 20), axes of 2 units
  // a pixel and Anchor (1, 1), pixel (5, 3) lands on (18, 24).
  auto at = [&](float X, float Y) {
    const double u = double(X) - Anchor.X, v = double(Y) - Anchor.Y;
    return T3DPoint{float(Frame.Origin.X + Frame.AxisU.X * u + Frame.AxisV.X * v),
                    float(Frame.Origin.Y + Frame.AxisU.Y * u + Frame.AxisV.Y * v),
                    float(Frame.Origin.Z + Frame.AxisU.Z * u + Frame.AxisV.Z * v)};
  };
  const T3DPoint lb = at(Area.Left, Area.Bottom), lt = at(Area.Left, Area.Top);
  const T3DPoint rb = at(Area.Right, Area.Bottom), rt = at(Area.Right, Area.Top);
  const uint32_t c = DrawColour();
  // The vertex buffer belongs to the screen and is shared, so Modulate is set for this tile's
  // triangles and put back once they are flushed.
  b->Modulate = MultiTexture->Tinted;
  PointSampling = MultiTexture->PointSampling;
  const TFloatPoint uvLB[1] = {{Area.Left, Area.Bottom}}, uvLT[1] = {{Area.Left, Area.Top}},
                    uvRB[1] = {{Area.Right, Area.Bottom}}, uvRT[1] = {{Area.Right, Area.Top}};
  // Both triangles share the diagonal from right-bottom to left-top and take the same corner
  // values there, so no gap opens between them.
  b->AddTriangle(lb, lt, rb, uvLB, uvLT, uvRB, 1, c, c, c, 1);
  b->AddTriangle(rb, lt, rt, uvRB, uvLT, uvRT, 1, c, c, c, 1);
  b->Flush();
  b->Modulate = false;
  Committed = 1;
}

void TTextureTile::DrawFeathered(const TPlaneTransform3& Frame, const TFloatPoint& Anchor, const T3DPoint& Camera,
                                 const TFloatRect& Area, uint8_t Edges) {
  if (Opacity == 0 || !MultiTexture || !Screen) return;
  TEdgeGrid grid;
  Screen->BuildEdgeGrid(grid, Frame, Anchor, Camera, Area, Edges);
  // Grid points outside the content are pulled back to 1..UsedSize - 1, so the feathered ring
  // repeats the picture's edge. The range cannot be inverted: requests carry two border pixels, so
  // UsedSize is at least 3 a side for a non-empty view.
  const float maxU = float(UsedSize.X - 1), maxV = float(UsedSize.Y - 1);
  for (TFloatPoint& t : grid.TexPoints) {
    t.X = std::clamp(t.X, 1.0f, maxU);
    t.Y = std::clamp(t.Y, 1.0f, maxV);
  }
  PointSampling = MultiTexture->PointSampling;
  const uint32_t c = DrawColour();
  TCustomTexture* one[1] = {this};
  Screen->DrawEdgeGrid(one, 1, grid, c, c, c, c, Edges);
  Committed = 1;
}

void TTextureTile::ReleaseToPool() {
  // A local reference, because once the pool has the tile and the guard lets go, another thread
  // may take or free the tile, and the lock must outlive the guard.
  Ref<TCriticalSection> lock = PoolLock;
  {
    TScopedLock guard(lock);
    // Cleared under the lock and before the tile enters the pool, so a free tile never points at a
    // picture that may be gone.
    MultiTexture = nullptr;
    if (TileManager && TileManager->ReleaseTile(this)) {
      // The texture is kept but its pixels belong to the former picture, so the next user must
      // fill it.
      Stale = 1;
      Committed = 0;
      return;
    }
  }
  // The pool is gone (the tile was cut loose) or keeps enough free tiles:
  // the tile dies here, and its texture with it.
  ::Release(this);
}

// ---------------------------------------------------------------------------
// Pools

TTileManager::TTileManager(TTextureManager6* AManager, int32_t ATileWidth, int32_t ATileHeight)
    : Manager(AManager), TileWidth(ATileWidth), TileHeight(ATileHeight) {
  KvAssert(Manager != nullptr);
}

TTextureTile* TTileManager::GetTile(int32_t Width, int32_t Height) {
  TScopedLock guard(Manager->Lock);
  TTextureTile* tile = nullptr;
  const int32_t frame = Manager->Screen ? Manager->Screen->FrameCount : 0;
  // Searched from the back, where ReleaseTile appends, so the latest tile given back is found
  // first.
  for (size_t i = FreeTiles.size(); i-- > 0;) {
    // The unsigned subtraction survives a wrapped frame counter: frame 2 less a release at
    // 4294967295 gives 3.
    if (int32_t(uint32_t(frame) - FreeTiles[i]->ReleasedFrame) >= kReuseDelay) {
      tile = FreeTiles[i];
      FreeTiles.erase(FreeTiles.begin() + std::ptrdiff_t(i));
      // The taker's charge covers the tile from now on.
      Manager->FreeTileBytes -= TileBytes(this);
      Manager->FreeCharge.Keep(Manager->FreeTileBytes);
      break;
    }
  }
  if (!tile) {
    tile = New<TTextureTile>(this, TPoint{TileWidth, TileHeight}).Detach();
    // Listed without a reference, so a tile must be erased from AllTiles before it can die while
    // the pool lives.
    AllTiles.push_back(tile);
  }
  tile->UsedSize = TPoint{std::min(Width, TileWidth), std::min(Height, TileHeight)};
  return tile;
}

bool TTileManager::ReleaseTile(TTextureTile* Tile) {
  TScopedLock guard(Manager->Lock);
  // The limit is tested first, so a tile it refuses takes nothing from the budget. A 512 × 512
  // tile with its levels is 1398100 bytes: 24 of them make 33554400 and fit under 33554432, the
  // 25th is refused.
  if (Manager->FreeTileBytes + TileBytes(this) > kMaxFreeTileBytes ||
      !Manager->FreeCharge.TakeSpare(TileBytes(this))) {
    // Both links are cut here: the pool will not touch the tile again, and ReleaseToPool goes on
    // to free it.
    Tile->TileManager = nullptr;
    std::erase(AllTiles, Tile);
    return false;
  }
  Manager->FreeTileBytes += TileBytes(this);
  Tile->ReleasedFrame = uint32_t(Manager->Screen ? Manager->Screen->FrameCount : 0);
  FreeTiles.push_back(Tile);
  return true;
}

void TTileManager::Dispose() {
  std::vector<TTextureTile*> free;
  {
    TScopedLock guard(Manager->Lock);
    // Tiles still held by pictures outlive the pool; a null TileManager makes ReleaseToPool free
    // them instead of calling a dead pool.
    for (TTextureTile* t : AllTiles) t->TileManager = nullptr;
    AllTiles.clear();
    free.swap(FreeTiles);
    Manager->FreeTileBytes -= int64_t(free.size()) * TileBytes(this);
    Manager->FreeCharge.Keep(Manager->FreeTileBytes);
  }
  // Released after the guard has ended, so the tiles' textures are not torn down under the
  // manager's lock.
  for (TTextureTile* t : free) ::Release(t);
  TRefObject::Dispose();
}

// ---------------------------------------------------------------------------
// The manager

TTextureManager6::TTextureManager6(T3DScreen* AScreen) : Screen(AScreen) {
  KvAssert(Screen != nullptr);
  // Made before the pools, whose methods and tiles reach the lock through Manager.
  Lock = New<TCriticalSection>();
  for (const TPoint& s : kTileSizes) AddTileManager(s.X, s.Y);
}

void TTextureManager6::AddTileManager(int32_t Width, int32_t Height) {
  KvAssert(TileManagerCount < MaxTileManagers);
  TileManagers[TileManagerCount++] = New<TTileManager>(this, Width, Height).Detach();
}

TPoint TTextureManager6::TileSizeFor(int32_t Width, int32_t Height) {
  TPoint best;
  // Starting at -1 means the first size is taken whatever the request, so best is set on return. A
  // 70 × 70 request is covered whole (4900) by 256 × 128 and 128 × 256 with equal waste, and the
  // strict comparison keeps the earlier one; 256 × 64 covers only 4480.
  int64_t bestCovered = -1, bestWaste = 0;
  for (const TPoint& s : kTileSizes) {
    const int64_t covered = int64_t(std::min(Width, s.X)) * std::min(Height, s.Y);
    const int64_t waste = int64_t(s.X) * s.Y - covered;
    if (covered > bestCovered || (covered == bestCovered && waste < bestWaste)) {
      best = s;
      bestCovered = covered;
      bestWaste = waste;
    }
  }
  return best;
}

TTextureTile* TTextureManager6::AllocTile(int32_t Width, int32_t Height) {
  TScopedLock guard(Lock);
  const TPoint size = TileSizeFor(Width, Height);
  // The pools were made from the same size table TileSizeFor picks from, so one of them matches.
  for (int32_t i = 0; i < TileManagerCount; ++i) {
    TTileManager* m = TileManagers[i];
    if (m->TileWidth == size.X && m->TileHeight == size.Y) return m->GetTile(Width, Height);
  }
  KvAssertMsg(false, "no pool of the tile size");
  return nullptr;
}

int64_t TTextureManager6::DropFreeTiles() {
  std::vector<TTextureTile*> free;
  int64_t bytes = 0;
  {
    TScopedLock guard(Lock);
    for (int32_t i = 0; i < TileManagerCount; ++i) {
      TTileManager* m = TileManagers[i];
      for (TTextureTile* t : m->FreeTiles) {
        // Cut loose on both sides, as in ReleaseTile, so that the pool's later Dispose does not
        // write to a freed tile.
        t->TileManager = nullptr;
        std::erase(m->AllTiles, t);
        free.push_back(t);
      }
      bytes += int64_t(m->FreeTiles.size()) * TileBytes(m);
      m->FreeTiles.clear();
    }
    FreeTileBytes -= bytes;
    FreeCharge.Keep(FreeTileBytes);
  }
  for (TTextureTile* t : free) ::Release(t);
  return bytes;
}

void TTextureManager6::Dispose() {
  {
    TScopedLock guard(Lock);
    // Pictures may outlive the manager. With Manager null they stop cutting tiles and skip leaving
    // the list when they die.
    for (TMultiTexture6* m : MultiTextures) m->Manager = nullptr;
    MultiTextures.clear();
  }
  // Each pool's Dispose takes the lock and lowers FreeTileBytes and FreeCharge through Manager, so
  // the pools go before the charge is released.
  for (int32_t i = 0; i < TileManagerCount; ++i) FreeAndNil(TileManagers[i]);
  TileManagerCount = 0;
  FreeCharge.Release();
  TRefObject::Dispose();
}

// ---------------------------------------------------------------------------
// Pictures

TMultiTexture6::TMultiTexture6(TTextureManager6* AManager) : Manager(AManager) {
  KvAssert(Manager != nullptr);
  TileLock = New<TCriticalSection>().Detach();
  PoolLock = Manager->Lock;
  TScopedLock guard(PoolLock);
  // The picture remembers its slot, so leaving the list needs no search.
  Index = int32_t(Manager->MultiTextures.size());
  Manager->MultiTextures.push_back(this);
}

void TMultiTexture6::GiveBackTiles() {
  std::vector<TTextureTile*> tiles;
  // Tiles is emptied before the first tile is given back, and Sent is cleared so that the next set
  // of tiles is paid for from the upload allowance again.
  tiles.swap(Tiles);
  Sent = false;
  for (TTextureTile* t : tiles) t->ReleaseToPool();
}

void TMultiTexture6::ApplyState(TTextureTile* Tile) const {
  Tile->SetMipmapping(Mipmaps);
  Tile->SetPremultiplied(Premultiplied);
}

void TMultiTexture6::LoadBitmap(TBitmap* ASource, bool AOwnsSource, const TRect& ASourceRect, int32_t Columns,
                                int32_t Rows, bool APremultiplied, bool UseAtlas) {
  KvAssert(ASource != nullptr);
  KvAssert(ASourceRect.Right > ASourceRect.Left && ASourceRect.Bottom > ASourceRect.Top);
  KvAssert(ASourceRect.Left >= 0 && ASourceRect.Top >= 0 && ASourceRect.Right <= ASource->Width &&
           ASourceRect.Bottom <= ASource->Height);
  // The old tiles go back before the view changes, so none is left filled from the old view. The
  // new tiles are cut later, by CreateTiles or the first upload.
  GiveBackTiles();
  Source = nullptr;
  OwnsSource = AOwnsSource;
  SourceRect = ASourceRect;
  Premultiplied = APremultiplied;
  if (UseAtlas) {
    Source = TTileBitmap::Create(ASource, Columns, Rows, AOwnsSource);
  } else {
    // A crop needs a TSysBitmap; other bitmap kinds are accepted only by the atlas path.
    auto* sys = dynamic_cast<TSysBitmap*>(ASource);
    KvAssert(sys != nullptr);
    Source = TCropBitmap::Create(ASourceRect, sys, AOwnsSource);
  }
}

void TMultiTexture6::SplitIntoTiles(int32_t X, int32_t Y, int32_t W, int32_t H) {
  while (H > 0 && Manager) {
    // The request adds a border pixel on each side, and SourcePos steps back by one to match. In a
    // 600 × 100 view the first tile shows columns -1..510 and the second starts at 509, so columns
    // 509 and 510 are in both and filtering agrees at the seam.
    TTextureTile* tile = Manager->AllocTile(W + 2, H + 2);
    KvAssert(tile != nullptr);
    ApplyState(tile);
    tile->MultiTexture = this;
    tile->SourcePos = TPoint{X - 1, Y - 1};
    Tiles.push_back(tile);
    const int32_t cw = tile->UsedSize.X - 2, ch = tile->UsedSize.Y - 2;
    // The rest of the band is cut at this tile's content height only, so it never reaches into the
    // band below. Content is at least one pixel a side, so both the loop and the recursion end.
    if (cw < W) SplitIntoTiles(X + cw, Y, W - cw, ch);
    Y += ch;
    H -= ch;
  }
}

namespace {
thread_local TUploadAllowance* gUploads = nullptr;
thread_local TFrameCut* gFrameCut = nullptr;
}  // namespace

// Cuts nest as a stack on their thread: each must end on the thread that made it, in reverse
// order, or gFrameCut would be left on the wrong one.
TFrameCut::TFrameCut(TInterrupt Interrupt) : Outer(gFrameCut), FInterrupt(Interrupt) { gFrameCut = this; }

TFrameCut::~TFrameCut() { gFrameCut = Outer; }

bool TFrameCut::TakeTileDraw() {
  TFrameCut* c = gFrameCut;
  if (!c) return true;
  // A cut is final for its frame: later calls answer False without asking FInterrupt again.
  if (c->FCut) return false;
  // The interrupt is asked only once per kTilesBetweenChecks tiles drawn, which keeps its cost off
  // the single tile.
  if (c->FInterrupt && c->FSinceCheck >= kTilesBetweenChecks) {
    c->FSinceCheck = 0;
    if (c->FInterrupt()) {
      c->FCut = true;
      return false;
    }
  }
  ++c->FSinceCheck;
  ++c->FTilesDrawn;
  return true;
}

bool TFrameCut::FrameCut() { return gFrameCut && gFrameCut->FCut; }

TUploadAllowance::TUploadAllowance(int64_t Texels, bool DrawPictures)
    : Outer(gUploads), Texels(Texels), FDrawPictures(DrawPictures) {
  gUploads = this;
  // The device's own sending of texels left waiting takes one share for
  // the frame too.
  os::BeginUploadsFrame();
}

TUploadAllowance::~TUploadAllowance() {
  os::EndUploadsFrame();
  gUploads = Outer;
}

bool TUploadAllowance::TakeUpload(int64_t Texels) {
  TUploadAllowance* a = gUploads;
  if (!a) return true;
  // A cut frame refuses uploads too, without marking the allowance Deferred.
  if (TFrameCut::FrameCut()) return false;
  // The Uploads test lets the first slice through even when it is larger than the whole share, or
  // a big tile would never be sent. With Texels at 300000, a 512 × 512 tile (262144) and a 256 ×
  // 64 one (16384) pass, and a 512 × 256 one after them is deferred.
  if (a->Uploads > 0 && a->FSent + Texels > a->Texels) {
    a->FDeferred = true;
    return false;
  }
  ++a->Uploads;
  a->FSent += Texels;
  return true;
}

bool TUploadAllowance::DrawsPictures() { return !gUploads || gUploads->FDrawPictures; }

int64_t TiledTextureBytes(const TPoint& ViewSize) {
  if (ViewSize.X <= 0 || ViewSize.Y <= 0) return 0;
  // A view this large is past any budget (and its cut would take long to
  // walk): its figure says so without cutting it.
  constexpr int32_t kMaxSide = 1 << 20;
  constexpr int64_t kMaxTexels = int64_t(1) << 36;
  // The sides are widened to 64 bits before they are multiplied, and the figure returned still
  // leaves room to add a few others to it without overflow.
  if (ViewSize.X > kMaxSide || ViewSize.Y > kMaxSide || int64_t(ViewSize.X) * ViewSize.Y > kMaxTexels)
    return int64_t(1) << 60;
  return CutBytes(ViewSize.X, ViewSize.Y);
}

int64_t TMultiTexture6::TilesBytes() const { return Source ? TiledTextureBytes(Source->Size()) : 0; }

void TMultiTexture6::CreateTiles() {
  TScopedLock guard(TileLock);
  if (!Tiles.empty() || !Source) return;
  SplitIntoTiles(0, 0, Source->Width, Source->Height);
  TFillPass pass;
  pass.Filled = true;
  for (TTextureTile* t : Tiles) {
    // Marked as filled while GetTexture runs, so that the texture is made without its pixels;
    // Stale stays 1 and the real fill comes later. The mark is taken off on an exception too, or
    // the tile would pass for filled.
    t->Filled = true;
    try {
      t->GetTexture();
    } catch (...) {
      t->Filled = false;
      throw;
    }
    t->Filled = false;
  }
}

void TMultiTexture6::PrepareForDraw() {
  TScopedLock guard(TileLock);
  // CreateTiles takes TileLock again on this thread, so the lock has to allow re-entry.
  if (Tiles.empty()) CreateTiles();
  TFillPass pass;
  for (TTextureTile* t : Tiles) {
    ApplyState(t);
    t->MipLodBias = MipLodBias;
    if (t->Stale) {
      pass.Filled = true;
      t->Filled = false;
      t->GetTexture();
    }
  }
}

bool TMultiTexture6::UploadStaleTiles() {
  TScopedLock guard(TileLock);
  // Cut without textures: each tile's texture is made and filled as its
  // turn comes.
  if (Tiles.empty() && Source) SplitIntoTiles(0, 0, Source->Width, Source->Height);
  TFillPass pass;
  // Leaving the loop early loses nothing: tiles already done are no longer stale and have no
  // texels waiting, so the next call passes over them for free and goes on at the first one left.
  for (TTextureTile* t : Tiles) {
    ApplyState(t);
    t->MipLodBias = MipLodBias;
    if (!t->Stale) {
      // Filled on another thread (the slide loader): its texels wait for
      // this one and are sent within the frame's share too.
      if (!Sent && t->Texture && t->Texture->TexelsWaiting()) {
        if (!TUploadAllowance::TakeUpload(int64_t(t->Size.X) * t->Size.Y)) return false;
        t->Texture->SendWaitingTexels();
      }
      continue;
    }
    // A picture once shown is filled again whole (its pixels changed): it
    // does not vanish for a frame.
    if (!Sent && !TUploadAllowance::TakeUpload(int64_t(t->Size.X) * t->Size.Y)) return false;
    pass.Filled = true;
    t->Filled = false;
    // Sent now, not at the tile's first draw: the frame's share pays for it.
    // One the budget refused stays stale, filled again at a later frame.
    TOffThreadTextureUse use(t);
    // A failed Update is turned into Filled = false, so the next line handles a refused fill and a
    // refused send alike.
    if (T3DTexture* texture = t->GetTexture(); texture && !texture->Update()) t->Filled = false;
    if (!t->Filled) t->Stale = 1;
  }
  // Reached only when the allowance held no tile back. Without a view there are no tiles, and Sent
  // stays false.
  Sent = !Tiles.empty();
  return true;
}

void TMultiTexture6::Refresh() {
  TScopedLock guard(TileLock);
  if (Tiles.empty()) CreateTiles();
  TFillPass pass;
  pass.Filled = true;
  for (TTextureTile* t : Tiles) {
    ApplyState(t);
    // Commit does not ask the upload allowance, so all tiles that need it are sent in this one
    // call.
    t->Commit();
  }
}

bool TMultiTexture6::HasTiles() {
  TScopedLock guard(TileLock);
  return !Tiles.empty();
}

bool TMultiTexture6::FitsOneTile() const {
  // Relies on the largest size standing first in the table; with the border that allows views up
  // to 510 × 510.
  return Source && Source->Width + 2 <= kTileSizes[0].X && Source->Height + 2 <= kTileSizes[0].Y;
}

void TMultiTexture6::DrawAffine(const TFloatPoint& Origin, const TFloatPoint& Anchor, const T3DPoint& Camera,
                                const TFloatPoint& AxisX, const TFloatPoint& AxisY) {
  TPlaneTransform3 frame;
  // Both axes lie in the z = 0 plane, so their cross product has only a z part: AxisX (2, 0) and
  // AxisY (0, 3) give a normal of (0, 0, 6).
  InitPlaneTransform3(frame, T3DPoint{Origin.X, Origin.Y, 0}, T3DPoint{AxisX.X, AxisX.Y, 0},
                      T3DPoint{AxisY.X, AxisY.Y, 0}, T3DPoint{0, 0, AxisX.X * AxisY.Y - AxisX.Y * AxisY.X});
  // The view starts at SourceRect's top-left corner.
  const TFloatRect clip{0, 0, float(SourceRect.Right - SourceRect.Left), float(SourceRect.Bottom - SourceRect.Top)};
  DrawTiles(frame, Anchor, Camera, clip);
}

void TMultiTexture6::DrawTiles(const TPlaneTransform3& Frame, const TFloatPoint& Anchor, const T3DPoint& Camera,
                               const TFloatRect& ClipRect) {
  if (Opacity <= 0) return;
  // The upload comes first in the test, so an allowance that does not draw pictures still gets
  // them filled and sent. A picture with tiles left over is not drawn at all, rather than in part.
  if (!UploadStaleTiles() || !TUploadAllowance::DrawsPictures()) return;
  const bool feather = SmoothEdges && !PointSampling;
  for (TTextureTile* t : Tiles) {
    if (!TFrameCut::TakeTileDraw()) return;
    t->Opacity = uint8_t(std::min(Opacity, 255));
    const float sx = float(t->SourcePos.X), sy = float(t->SourcePos.Y);
    const float w = float(t->UsedSize.X), h = float(t->UsedSize.Y);
    // The clip moves into tile pixels and is cut to the content inside the border. The second tile
    // of a 600 × 100 view has SourcePos (509, -1) and UsedSize 92 × 102, so the clip becomes
    // (-509, 1, 91, 101) and the area (1, 1, 91, 101).
    const TFloatRect a{ClipRect.Left - sx, ClipRect.Top - sy, ClipRect.Right - sx, ClipRect.Bottom - sy};
    const TFloatRect area{std::max(a.Left, 1.0f), std::max(a.Top, 1.0f), std::min(a.Right, w - 1),
                          std::min(a.Bottom, h - 1)};
    if (IsFloatRectEmpty(area)) continue;
    uint8_t edges = 0;
    if (feather) {
      // An edge is feathered only where the clip itself ends within this tile's content. In the
      // example above the left clip edge is at -509, a seam, and stays hard, while the other three
      // are soft.
      if (a.Left >= 1) edges |= EdgeLeft;
      if (a.Top >= 1) edges |= EdgeTop;
      if (a.Right <= w - 1) edges |= EdgeRight;
      if (a.Bottom <= h - 1) edges |= EdgeBottom;
    }
    const TFloatPoint q{Anchor.X - sx, Anchor.Y - sy};
    if (edges == 0) t->Draw(Frame, q, area);
    else t->DrawFeathered(Frame, q, Camera, area, edges);
  }
}

void TMultiTexture6::Dispose() {
  GiveBackTiles();
  Source = nullptr;
  if (PoolLock) {
    TScopedLock guard(PoolLock);
    // Manager is read under the lock, because the manager's Dispose may clear it from another
    // thread.
    if (Manager) {
      std::vector<TMultiTexture6*>& list = Manager->MultiTextures;
      KvAssert(Index >= 0 && size_t(Index) < list.size() && list[size_t(Index)] == this);
      // The last picture moves into the freed slot and learns its new Index: with five pictures,
      // removing number 1 puts number 4 in its place. If this is the last one, it only overwrites
      // itself before the pop.
      TMultiTexture6* last = list.back();
      list[size_t(Index)] = last;
      last->Index = Index;
      list.pop_back();
      Manager = nullptr;
    }
  }
  FreeAndNil(TileLock);
  TRefObject::Dispose();
}

// ---------------------------------------------------------------------------

bool ExtendEdges(TSysBitmap* Bitmap, const TRect& Content) {
  KvAssert(Bitmap != nullptr && Bitmap->GetBytesPerPixel() == 4);
  const int32_t width = Bitmap->Width, height = Bitmap->Height;
  const float step = height > 0 ? 1.0f / float(height) : 0.0f;
  float progress = 0;
  auto row = [&](int32_t Y) { return reinterpret_cast<uint32_t*>(Bitmap->Rows[size_t(Y)]); };
  auto report = [&]() {
    progress += step;
    return Bitmap->DoProgress(progress);
  };
  // Side columns are filled first, on content rows only. Content must not be empty, since its
  // first and last pixels are the ones repeated.
  if (Content.Left > 0) {
    for (int32_t y = Content.Top; y < Content.Bottom; ++y) {
      uint32_t* r = row(y);
      std::fill(r, r + Content.Left, r[Content.Left]);
      if (!report()) return false;
    }
  }
  if (Content.Right < width) {
    for (int32_t y = Content.Top; y < Content.Bottom; ++y) {
      uint32_t* r = row(y);
      std::fill(r + Content.Right, r + width, r[Content.Right - 1]);
      if (!report()) return false;
    }
  }
  // Whole rows are copied after the sides are done, so the corners come out filled as well; in the
  // other order they would repeat unfilled pixels.
  if (Content.Top > 0) {
    for (int32_t y = 0; y < Content.Top; ++y) {
      std::memcpy(row(y), row(Content.Top), size_t(width) * 4);
      if (!report()) return false;
    }
  }
  if (Content.Bottom < height) {
    for (int32_t y = Content.Bottom; y < height; ++y) {
      std::memcpy(row(y), row(Content.Bottom - 1), size_t(width) * 4);
      if (!report()) return false;
    }
  }
  return true;
}
