// Pictures of any size drawn through textures of a few fixed sizes. A
// picture (`TMultiTexture6`) is cut into tiles (`TTextureTile`), each a
// screen texture of one of nine power-of-two sizes between 64 and 512 pixels
// a side, taken from the pool of its size (`TTileManager`). Every tile
// carries a one-pixel border copied from its neighbours, or replicated at the
// picture's edges, so that bilinear filtering across seams matches the whole
// picture. A screen that draws pictures has one `TTextureManager6` holding
// the pools and the list of its pictures.
//
// Threads: drawing and filling happen on the thread that draws the screen,
// but a picture's last reference may go on another thread. The manager's
// lock (shared by its pools, tiles and pictures, and alive as long as any of
// them) guards the pools, their tile lists and the picture list.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "foundation/threads/kxThreads2.h"
#include "graphics/bitmaps/SysBitmap.h"
#include "graphics/pictures/kvPictureBudget.h"
#include "render3d/screen/Dev3DApp2.h"

class TTextureManager6;
class TTileManager;
class TMultiTexture6;

// The bytes of the device texture of a tile of Size: 4 bytes a texel, with
// every level of its mip chain.
int64_t TileTextureBytes(const TPoint& Size);
// The bytes of the tile textures a view of ViewSize is cut into
// (TMultiTexture6::SplitIntoTiles): whole tiles, with their levels.
int64_t TiledTextureBytes(const TPoint& ViewSize);

// One tile: its texture is the tile size; UsedSize is the part that holds
// picture pixels (content and border).
class TTextureTile : public TCustomTexture {
  KV_CLASS(TTextureTile)
  // TileManager must be given.
  TTextureTile(TTileManager* TileManager, const TPoint& TileSize);

  TTileManager* TileManager = nullptr;  // nil once that manager is gone
  TMultiTexture6* MultiTexture = nullptr;
  TPoint SourcePos;  // picture position of tile pixel (0, 0)
  TPoint UsedSize;
  uint8_t Stale = 1;      // the pixels do not match the picture
  uint8_t Committed = 0;  // the device texture has the latest fill
  uint32_t ReleasedFrame = 0;

  // Copies the picture's part into Bitmap (level 0) and extends its edges;
  // stops, leaving the tile Stale, when the load call-back says so.
  void FillBitmap(TSysBitmap* Bitmap) override;
  // Refills a Stale tile, then pushes the pixels to the device once.
  void Commit() override;
  // Area (tile pixels) of the tile on Frame, tile pixel Anchor at its origin.
  virtual void Draw(const TPlaneTransform3& Frame, const TFloatPoint& Anchor, const TFloatRect& Area);
  // The same with a feathered ring on the edges in Edges, seen from Camera.
  void DrawFeathered(const TPlaneTransform3& Frame, const TFloatPoint& Anchor, const T3DPoint& Camera,
                     const TFloatRect& Area, uint8_t Edges);
  // Back to the tile's pool; freed when its manager is gone. The caller's
  // reference passes to the pool.
  void ReleaseToPool();

 private:
  friend class TTileManager;
  friend class TTextureManager6;
  Ref<TCriticalSection> PoolLock;  // the manager's lock
  uint32_t DrawColour() const;
};

// The pool of tiles of one size.
class TTileManager : public TRefObject {
  KV_CLASS(TTileManager)
  // Manager must be given.
  TTileManager(TTextureManager6* Manager, int32_t TileWidth, int32_t TileHeight);

  TTextureManager6* Manager = nullptr;
  int32_t TileWidth = 0;
  int32_t TileHeight = 0;
  std::vector<TTextureTile*> FreeTiles;  // owned, waiting for reuse
  std::vector<TTextureTile*> AllTiles;   // every live tile made here, not owned

  // The most recently released free tile, or a new one; UsedSize is the
  // request cut to the tile size. The caller gets the tile's reference.
  TTextureTile* GetTile(int32_t Width, int32_t Height);
  // Takes over the caller's reference and true, unless the pools' free
  // tiles keep their most (kMaxFreeTileBytes) or the picture budget cannot
  // hold the tile's texture: then the tile is cut loose (no longer this
  // pool's) and false, the caller's reference to release.
  bool ReleaseTile(TTextureTile* Tile);

 protected:
  // Cuts held tiles loose (they free themselves when given back) and frees
  // the free ones.
  void Dispose() override;
};

// The tile pools and pictures of one screen.
class TTextureManager6 : public TRefObject {
  KV_CLASS(TTextureManager6)
  static constexpr int32_t MaxTileManagers = 16;
  // Screen must be given; makes the nine pools.
  explicit TTextureManager6(T3DScreen* Screen);

  T3DScreen* Screen = nullptr;
  TTileManager* TileManagers[MaxTileManagers] = {};  // owned
  int32_t TileManagerCount = 0;
  std::vector<TMultiTexture6*> MultiTextures;  // not owned; each knows its Index
  int64_t FreeTileBytes = 0;  // of the pools' free tiles, with their levels
  // FreeTileBytes on the picture budget: a free tile keeps its texture, so
  // the pools charge it until a picture takes it (the picture's own charge
  // covers its tiles) or it dies.
  TPictureCharge FreeCharge;
  // Guards the pools and MultiTextures; shared with tiles and pictures so
  // that it outlives the manager while they need it.
  Ref<TCriticalSection> Lock;

  // The tile covering most of a Width × Height request (border included),
  // then the one wasting least, then the first in table order.
  TTextureTile* AllocTile(int32_t Width, int32_t Height);
  // The size of the tile AllocTile takes for a Width × Height request.
  static TPoint TileSizeFor(int32_t Width, int32_t Height);
  // Frees the pools' free tiles and gives their charge back (a picture the
  // budget cannot hold otherwise makes room with them); answers the bytes.
  int64_t DropFreeTiles();

 protected:
  void Dispose() override;

 private:
  void AddTileManager(int32_t Width, int32_t Height);
};

// The uploads of new tiled textures one frame makes on the calling thread,
// while one lives there, in slices of one tile: the first slice always, the
// others only while the frame's slices stay within Texels texels (level 0
// of the tiles); a picture with tiles left past that is not drawn in
// this frame (Deferred tells) and goes on uploading in a later one. The
// share is a count of work, not a clock: no frame holds the thread for more
// than its share however many pictures arrive at once, or however large,
// and a frame on a busy machine still sends its whole share (it does not
// fall to a tile a frame, each frame drawn and presented again for it). An
// allowance made with DrawPictures False only uploads: tiled pictures are
// filled and sent but not drawn (a frame made for its uploads, not shown).
// While one lives on the UI thread, the texels other threads left waiting
// that the device's calls send take one share for the frame
// (os::BeginUploadsFrame).
class TUploadAllowance {
 public:
  explicit TUploadAllowance(int64_t Texels, bool DrawPictures = true);
  ~TUploadAllowance();
  TUploadAllowance(const TUploadAllowance&) = delete;
  TUploadAllowance& operator=(const TUploadAllowance&) = delete;
  // Whether a texture waited for a later frame.
  bool Deferred() const { return FDeferred; }
  // Texels sent in slices taken from it.
  int64_t Sent() const { return FSent; }
  // On the calling thread: whether one more slice of Texels texels may be
  // uploaded now (True without an allowance); False marks the allowance
  // Deferred.
  static bool TakeUpload(int64_t Texels);
  // On the calling thread: whether tiled pictures are drawn (True without
  // an allowance).
  static bool DrawsPictures();

 private:
  TUploadAllowance* Outer = nullptr;
  int64_t Texels = 0;
  int64_t FSent = 0;
  int32_t Uploads = 0;
  bool FDeferred = false;
  bool FDrawPictures = true;
};

// A picture cut into tiles.
class TMultiTexture6 : public TRefObject {
  KV_CLASS(TMultiTexture6)
  // Manager must be given; joins its list.
  explicit TMultiTexture6(TTextureManager6* Manager);

  TTextureManager6* Manager = nullptr;  // nil once the manager is gone
  int32_t Index = -1;                   // position in the manager's list
  std::vector<TTextureTile*> Tiles;     // held: one reference each
  bool Premultiplied = false;
  bool OwnsSource = false;
  TRect SourceRect;
  Ref<TBitmap> Source;  // the view the tiles are filled from
  TCriticalSection* TileLock = nullptr;  // owned
  // Its fill was handed to a picture job that has not ended: the tiles are
  // neither drawn nor filled here meanwhile (see T3DDrawer::DrawImage).
  std::atomic<bool> FillHandedOff{false};
  // Drawing state, set by the users before drawing.
  int32_t Opacity = 255;
  bool PointSampling = false;
  bool Mipmaps = false;
  float MipLodBias = 0;
  bool SmoothEdges = false;
  bool Tinted = false;
  TFColor TintColor;

  // Source must be given and SourceRect a non-empty part of it. Gives back
  // the tiles and makes the view: a grid of Columns × Rows cells with
  // repeated borders when UseAtlas, else SourceRect of Source. With
  // OwnsSource the caller's reference passes to the view.
  void LoadBitmap(TBitmap* ASource, bool AOwnsSource, const TRect& ASourceRect, int32_t Columns, int32_t Rows,
                  bool APremultiplied, bool UseAtlas);
  // Cuts the view's rectangle into tiles, band by band.
  void SplitIntoTiles(int32_t X, int32_t Y, int32_t W, int32_t H);
  // The bytes of the tile textures the view is cut into (SplitIntoTiles),
  // whole tiles with their levels, whether or not they are made yet: what
  // the device holds for the picture; 0 without a view.
  int64_t TilesBytes() const;
  // Makes the tiles when there are none.
  void CreateTiles();
  // Tiles made, their state applied, stale ones filled.
  void PrepareForDraw();
  // Tiles made, their state applied, stale ones filled and sent to the
  // device one by one while the calling thread's upload allowance lasts;
  // False while some are left for later.
  bool UploadStaleTiles();
  // Tiles made and committed to the device.
  void Refresh();
  // Whether the tiles are cut (made by CreateTiles or a first upload).
  bool HasTiles();
  // Whether every tile was sent once since the tiles were cut: the picture
  // is drawn, or was.
  bool Shown() const { return Sent; }
  // Whether the view, with its border, fits the largest tile: it is filled
  // as one slice of a frame's upload share.
  bool FitsOneTile() const;
  // A view point S lands on Origin + AxisX·(S.x − Anchor.x) + AxisY·(S.y − Anchor.y).
  void DrawAffine(const TFloatPoint& Origin, const TFloatPoint& Anchor, const T3DPoint& Camera,
                  const TFloatPoint& AxisX, const TFloatPoint& AxisY);
  // The tiles on Frame (view pixel Anchor at its origin), clipped to
  // ClipRect (view pixels); only the picture's own outer edges are feathered.
  void DrawTiles(const TPlaneTransform3& Frame, const TFloatPoint& Anchor, const T3DPoint& Camera,
                 const TFloatRect& ClipRect);

 protected:
  void Dispose() override;

 private:
  friend class TTextureManager6;
  Ref<TCriticalSection> PoolLock;  // the manager's lock
  std::atomic<bool> Sent{false};  // every tile sent once since the tiles were made
  void GiveBackTiles();
  void ApplyState(TTextureTile* Tile) const;
};

// Fills Bitmap (4 bytes a pixel) outside Content from Content's edge
// pixels, reporting the bitmap's progress after every row; stops at once,
// answering False, when the call-back answers False.
bool ExtendEdges(TSysBitmap* Bitmap, const TRect& Content);
