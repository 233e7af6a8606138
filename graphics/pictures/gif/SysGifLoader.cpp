#include "graphics/pictures/gif/SysGifLoader.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/streams/kvStream.h"
#include "graphics/bitmaps/kvBitmap.h"
#include "graphics/pictures/kvImageTags.h"

int32_t FrameTimeMs(const TFPReaderGif* Reader) {
  const int32_t delay = Reader->GraphicControl.DelayTime;
  return delay == 0 ? 50 : delay * 10;
}

namespace {

constexpr int64_t kMaxDuration = INT32_MAX;

// Disposal methods of the graphic control extension.
constexpr int32_t kDisposeNone = 0;
constexpr int32_t kDisposeKeep = 1;
constexpr int32_t kDisposeBackground = 2;
constexpr int32_t kDisposePrevious = 3;

int32_t DisposalOf(uint8_t ControlFlags) { return (ControlFlags >> 2) & 7; }

// The record of the frame the reader has just read.
Ref<TImgStore> CollectFrame(const TFPReaderGif& Reader) {
  Ref<TImgStore> frame = New<TImgStore>();
  frame->Left = Reader.Descriptor.Left;
  frame->Top = Reader.Descriptor.Top;
  frame->Width = Reader.Descriptor.Width;
  frame->Height = Reader.Descriptor.Height;
  frame->DescriptorFlags = Reader.Descriptor.Flags;
  frame->ControlBlockSize = Reader.GraphicControl.BlockSize;
  frame->ControlFlags = Reader.GraphicControl.Flags;
  frame->Delay = Reader.GraphicControl.DelayTime;
  frame->ControlTransparentIndex = Reader.GraphicControl.TransparentColorIndex;
  frame->ControlTerminator = Reader.GraphicControl.Terminator;
  return frame;
}

// The first image (its own bitmap, read before the file was known to be
// animated) into cell 0 at (Left, Top), clipped to the W × H cell.
void PlaceFirstImage(TDirectBitmap* Atlas, TDirectBitmap* Image, int32_t Left, int32_t Top, int32_t W, int32_t H) {
  const int32_t cols = std::clamp(W - Left, 0, Image->Width);
  const int32_t rows = std::clamp(H - Top, 0, Image->Height);
  for (int32_t y = 0; cols > 0 && y < rows; ++y)
    std::copy_n(Image->Pixels32[size_t(y)].begin(), cols, Atlas->Pixels32[size_t(Top + y)].begin() + Left);
}

// Pixels From to To of Dst that are fully transparent take Src's pixel.
// Every pixel is stored, changed or not, so that the loop has no branch.
void FillTransparent(TFColorA* Dst, const TFColorA* Src, int32_t From, int32_t To) {
  static_assert(sizeof(TFColorA) == 4 && offsetof(TFColorA, A) == 3 && std::endian::native == std::endian::little);
  for (int32_t x = From; x < To; ++x) {
    uint32_t d, s;
    std::memcpy(&d, Dst + x, 4);
    std::memcpy(&s, Src + x, 4);
    d = (d & 0xFF000000u) == 0 ? s : d;  // alpha is the high byte
    std::memcpy(static_cast<void*>(Dst + x), &d, 4);
  }
}

// Step 3c, one cell at a time: each frame is written into its cell (clipped
// to it) before Compose fills the cell's transparent pixels by the
// disposal of the frame before it. A cell known to be opaque all over has
// none to fill.
class TAtlasComposer {
 public:
  TAtlasComposer(int32_t W, int32_t H) : W(W), H(H) {}

  // Cell I, which holds frame I (described by Frame), composed; Opaque:
  // every pixel of the cell is.
  void Compose(TDirectBitmap* Atlas, int32_t I, const TImgStore& Frame, bool Opaque) {
    const int32_t cellX = I * W;
    if (!Opaque && PrevDisposal >= kDisposeNone && PrevDisposal <= kDisposePrevious) {
      const int32_t sourceX = PrevDisposal == kDisposePrevious ? RestoreCell * W : cellX - W;
      const bool fill = PrevDisposal != kDisposePrevious || RestoreCell >= 0;
      for (int32_t y = 0; fill && y < H; ++y) {
        TFColorA* row = Atlas->Pixels32[size_t(y)].data();
        // A background disposal leaves the previous frame's rectangle as
        // it is.
        int32_t skipFrom = W, skipTo = W;
        if (PrevDisposal == kDisposeBackground && y >= PrevRect.Top && y < PrevRect.Bottom) {
          skipFrom = std::clamp(PrevRect.Left, 0, W);
          skipTo = std::clamp(PrevRect.Right, skipFrom, W);
        }
        FillTransparent(row + cellX, row + sourceX, 0, skipFrom);
        FillTransparent(row + cellX, row + sourceX, skipTo, W);
      }
    }
    // Remember this frame for the next one.
    PrevRect = TRect{Frame.Left, Frame.Top, Frame.Left + Frame.Width, Frame.Top + Frame.Height};
    PrevDisposal = DisposalOf(Frame.ControlFlags);
    if (PrevDisposal == kDisposeKeep) KeepCell = I;
    if (PrevDisposal == kDisposePrevious) RestoreCell = KeepCell;
  }

 private:
  int32_t W, H;
  int32_t PrevDisposal = -1;  // none: no previous frame
  TRect PrevRect{};
  int32_t KeepCell = -1;
  int32_t RestoreCell = -1;
};

// How many images follow in Stream, at most Limit: a second reader skips
// them from the stream's position without decoding, and the position is
// put back. Only an estimate of what the frame reader will find (it stops
// at data it cannot decode, and reads on from where its decoding ended).
int64_t CountLaterImages(TStream* Stream, int64_t Limit) {
  const int64_t start = Stream->GetPosition();
  int64_t count = 0;
  try {
    Ref<TFPReaderGif> scout = New<TFPReaderGif>();
    while (count < Limit && scout->ReadNextImage(Stream)) ++count;
  } catch (...) {
    // The frames up to here; the frame reader finds the same failure.
  }
  Stream->SetPosition(start);
  return count;
}

// A transparent atlas of Cells cells of W × H (the width kept in range: a
// screen of size 0 fails here, the bitmap refuses it). Its frames are
// written next: its pages come in at once.
Ref<TDirectBitmap> NewAtlas(int32_t W, int32_t H, int64_t Cells) {
  Ref<TDirectBitmap> atlas = TDirectBitmap::Create(int32_t(std::min<int64_t>(W * Cells, INT32_MAX)), H, pfA8R8G8B8);
  PrefetchRows(atlas.Get(), 0, H);
  return atlas;
}

// An atlas of Cells cells of W × H holding the first Used cells of Atlas;
// the other cells are transparent black.
Ref<TDirectBitmap> ResizeAtlas(TDirectBitmap* Atlas, int32_t W, int32_t H, int32_t Used, int64_t Cells) {
  Ref<TDirectBitmap> resized = NewAtlas(W, H, Cells);
  const size_t used = size_t(W) * size_t(std::min<int64_t>(Used, Cells));
  for (int32_t y = 0; y < H; ++y)
    std::copy_n(Atlas->Pixels32[size_t(y)].begin(), used, resized->Pixels32[size_t(y)].begin());
  return resized;
}

}  // namespace

Ref<TBitmapStore> LoadGifStore(TStream* Stream, const String& FileName, bool OwnsStream,
                               const TLevelProcFactory& LevelProcFactory, bool FramesAtlas) {
  // 1. The decode charges what it makes as it goes.
  Ref<TFPReaderGif> reader = New<TFPReaderGif>();
  if (!reader->InternalCheck(Stream)) return nullptr;
  TPictureCharge charge;
  reader->Charge = &charge;
  auto bytesOf = [](TDirectBitmap* B) { return int64_t(B->Width) * B->Height * 4; };
  // 2. Any failure while reading the first image leaves no image.
  Ref<TDirectBitmap> bitmap;
  try {
    reader->InternalRead(Stream, bitmap);
  } catch (...) {
    bitmap = nullptr;
  }
  if (!bitmap) return nullptr;
  const int32_t W = reader->Header.ScreenWidth;
  const int32_t H = reader->Header.ScreenHeight;
  // 3. The atlas.
  bool atlas = false;
  int64_t duration = 0;
  int32_t frameCount = 0;
  std::string timings;
  if (FramesAtlas && reader->IsAnimated) {
    // A screen above the atlas's bound is refused like an unreadable file
    // (one cell would already hold more than the bound); a screen of size 0
    // fails below, when the atlas is made.
    const int64_t cellPixels = int64_t(W) * H;
    if (cellPixels > kMaxGifAtlasPixels) return nullptr;
    // Later frames are cropped to the screen; larger images are not decoded.
    reader->MaxPixels = kMaxGifAtlasPixels;
    // b. The atlas is made first, for the frames a skim of the file finds
    // within the bound, and every frame is decoded straight into its cell.
    // When the frames read turn out more, it grows (doubling, within the
    // bound); when fewer, it is cut to them at the end.
    const int64_t maxCells = cellPixels > 0 ? kGifAtlasMaxPixels / cellPixels : 1;
    // Every atlas is charged before it is made, and the one it replaces
    // given back once it is gone.
    int64_t cellCount = 1 + (cellPixels > 0 ? CountLaterImages(Stream, maxCells - 1) : 0);
    if (!charge.Take(cellPixels * cellCount * 4)) return nullptr;
    Ref<TDirectBitmap> cells = NewAtlas(W, H, cellCount);
    PlaceFirstImage(cells.Get(), bitmap.Get(), reader->Descriptor.Left, reader->Descriptor.Top, W, H);
    charge.Keep(charge.Bytes() - bytesOf(bitmap.Get()));
    bitmap = nullptr;
    // a. and c. The frames, each composed as soon as it is in its cell.
    TAtlasComposer composer(W, H);
    bool opaque = false;  // the cell of the current frame is opaque all over
    for (;;) {
      const int32_t time = FrameTimeMs(reader.Get());
      duration = std::min(duration + time, kMaxDuration);
      if (!timings.empty()) timings += ',';
      timings += std::to_string(time);
      composer.Compose(cells.Get(), frameCount, *CollectFrame(*reader), opaque);
      ++frameCount;
      if (cellPixels * (int64_t(frameCount) + 1) > kGifAtlasMaxPixels) break;
      bool read = false;
      try {
        if (reader->FindNextImage(Stream)) {
          if (frameCount >= cellCount) {
            // An atlas the budget cannot hold ends at the frames read.
            const int64_t grown = std::min(cellCount * 2, maxCells);
            if (!charge.Take(cellPixels * grown * 4)) break;
            const int64_t old = bytesOf(cells.Get());
            cellCount = grown;
            cells = ResizeAtlas(cells.Get(), W, H, frameCount, cellCount);
            charge.Keep(charge.Bytes() - old);
          }
          opaque = reader->ReadImageInto(Stream, cells.Get(), frameCount * W, W, H);
          read = true;
        }
      } catch (...) {
        read = false;
      }
      if (!read) break;
    }
    // d.
    if (frameCount < cellCount) {
      const int64_t old = bytesOf(cells.Get());
      charge.Force(cellPixels * frameCount * 4);
      cells = ResizeAtlas(cells.Get(), W, H, frameCount, frameCount);
      charge.Keep(charge.Bytes() - old);
    }
    bitmap = std::move(cells);
    atlas = true;
  }
  // 4. The store keeps the charge of its pixels alone; the indices go.
  reader->Charge = nullptr;
  reader->Indices.release();
  charge.Keep(bytesOf(bitmap.Get()));
  Ref<TWrapperBitmapStore> store = TWrapperBitmapStore::Create(FileName, bitmap.Detach(), true, LevelProcFactory);
  store->Charge = std::move(charge);
  if (OwnsStream) Free(Stream);
  // 5.
  if (atlas) {
    Ref<TTilesTag> tag = TTilesTag::Create(store.Get());
    tag->Columns = frameCount;
    tag->FrameCount = frameCount;
    tag->Rows = 1;
    tag->CellWidth = W;
    tag->CellHeight = H;
    tag->Duration = int32_t(duration);
    tag->AverageDelay = int32_t(duration / frameCount);
    tag->Timings = TByteString(std::string_view(timings));
    tag->LoopCount = reader->LoopCount;
  }
  // 6.
  return store;
}

Ref<TBitmapStore> LoadGifFirstFrame(TStream* Stream, const String& FileName, bool OwnsStream,
                                    const TLevelProcFactory& LevelProcFactory) {
  return LoadGifStore(Stream, FileName, OwnsStream, LevelProcFactory, false);
}

Ref<TBitmapStore> LoadGifFirstFrameOnly(TStream* Stream, const String& FileName, bool OwnsStream,
                                        const TLevelProcFactory& LevelProcFactory) {
  return LoadGifStore(Stream, FileName, OwnsStream, LevelProcFactory, false);
}

Ref<TBitmapStore> LoadGifFramesAtlas(TStream* Stream, const String& FileName, bool OwnsStream,
                                     const TLevelProcFactory& LevelProcFactory) {
  return LoadGifStore(Stream, FileName, OwnsStream, LevelProcFactory, true);
}

void SysGifLoaderInit() {
  RegisterImageLoader(LoadGifFirstFrame, {u".gif"});
  RegisterImageLoader(LoadGifFirstFrameOnly, {u".gif_first_frame"});
  RegisterImageLoader(LoadGifFramesAtlas, {u".gif|framesatlas"});
}
