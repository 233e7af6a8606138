#include "graphics/pictures/gif/SysGifLoader.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/streams/kvStream.h"
#include "graphics/pictures/kvImageTags.h"

void TImgStore::Dispose() {
  FreeAndNil(Bitmap);
  TRefObject::Dispose();
}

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

// The part of a frame's bitmap inside a W × H screen at (Left, Top): the
// bitmap itself when it fits, a cropped copy when it reaches past the
// screen, nil when nothing of it is on the screen. Collected frames so never
// hold more than the screen's pixels.
Ref<TDirectBitmap> CropToScreen(Ref<TDirectBitmap> Bitmap, int32_t Left, int32_t Top, int32_t W, int32_t H) {
  if (!Bitmap) return nullptr;
  const int32_t cols = std::clamp(W - Left, 0, Bitmap->Width);
  const int32_t rows = std::clamp(H - Top, 0, Bitmap->Height);
  if (cols == Bitmap->Width && rows == Bitmap->Height) return Bitmap;
  if (cols == 0 || rows == 0) return nullptr;
  Ref<TDirectBitmap> cropped = TDirectBitmap::Create(cols, rows, pfA8R8G8B8, false);
  for (int32_t y = 0; y < rows; ++y)
    std::copy_n(Bitmap->Pixels32[size_t(y)].begin(), cols, cropped->Pixels32[size_t(y)].begin());
  return cropped;
}

Ref<TImgStore> CollectFrame(const TFPReaderGif& Reader, Ref<TDirectBitmap> Bitmap, int32_t W, int32_t H) {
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
  frame->Bitmap = CropToScreen(std::move(Bitmap), frame->Left, frame->Top, W, H).Detach();
  return frame;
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

// Step 3c: the frames composed into their cells, each clipped to its cell.
void ComposeAtlas(TDirectBitmap* Atlas, std::vector<Ref<TImgStore>>& Frames, int32_t W, int32_t H) {
  int32_t prevDisposal = -1;  // none: no previous frame
  TRect prevRect{};
  int32_t keepCell = -1;
  int32_t restoreCell = -1;
  for (size_t i = 0; i < Frames.size(); ++i) {
    TImgStore& frame = *Frames[i];
    const int32_t cellX = int32_t(i) * W;
    // The frame, unchanged (no blending); collecting cropped it to the
    // screen, so it stays inside its cell.
    if (frame.Bitmap)
      for (int32_t y = 0; y < frame.Bitmap->Height; ++y)
        std::copy_n(frame.Bitmap->Pixels32[size_t(y)].begin(), frame.Bitmap->Width,
                    Atlas->Pixels32[size_t(frame.Top + y)].begin() + cellX + frame.Left);
    // Transparent pixels by the previous frame's disposal.
    if (prevDisposal >= kDisposeNone && prevDisposal <= kDisposePrevious) {
      const int32_t sourceX = prevDisposal == kDisposePrevious ? restoreCell * W : cellX - W;
      const bool fill = prevDisposal != kDisposePrevious || restoreCell >= 0;
      for (int32_t y = 0; fill && y < H; ++y) {
        TFColorA* row = Atlas->Pixels32[size_t(y)].data();
        // A background disposal leaves the previous frame's rectangle as
        // it is.
        int32_t skipFrom = W, skipTo = W;
        if (prevDisposal == kDisposeBackground && y >= prevRect.Top && y < prevRect.Bottom) {
          skipFrom = std::clamp(prevRect.Left, 0, W);
          skipTo = std::clamp(prevRect.Right, skipFrom, W);
        }
        FillTransparent(row + cellX, row + sourceX, 0, skipFrom);
        FillTransparent(row + cellX, row + sourceX, skipTo, W);
      }
    }
    // Remember this frame for the next one.
    prevRect = TRect{frame.Left, frame.Top, frame.Left + frame.Width, frame.Top + frame.Height};
    prevDisposal = DisposalOf(frame.ControlFlags);
    if (prevDisposal == kDisposeKeep) keepCell = int32_t(i);
    if (prevDisposal == kDisposePrevious) restoreCell = keepCell;
    FreeAndNil(frame.Bitmap);
  }
}

}  // namespace

Ref<TBitmapStore> LoadGifStore(TStream* Stream, const String& FileName, bool OwnsStream,
                               const TLevelProcFactory& LevelProcFactory, bool FramesAtlas) {
  // 1.
  Ref<TFPReaderGif> reader = New<TFPReaderGif>();
  if (!reader->InternalCheck(Stream)) return nullptr;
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
    if (int64_t(W) * H > kMaxGifAtlasPixels) return nullptr;
    // Later frames are cropped to the screen; larger images are not decoded.
    reader->MaxPixels = kMaxGifAtlasPixels;
    // a. Collect the frames.
    std::vector<Ref<TImgStore>> frames;
    Ref<TDirectBitmap> image = std::move(bitmap);
    for (;;) {
      const int32_t time = FrameTimeMs(reader.Get());
      duration = std::min(duration + time, kMaxDuration);
      if (!timings.empty()) timings += ',';
      timings += std::to_string(time);
      frames.push_back(CollectFrame(*reader, std::move(image), W, H));
      if (int64_t(W) * H * (int64_t(frames.size()) + 1) > kGifAtlasMaxPixels) break;
      try {
        reader->ReadFrame(Stream, image);
      } catch (...) {
        image = nullptr;
      }
      if (!image) break;
    }
    // b. and c.
    frameCount = int32_t(frames.size());
    // A screen of size 0 fails here (the bitmap refuses it); its width times
    // an unbounded frame count is kept in range first.
    const int32_t atlasWidth = int32_t(std::min<int64_t>(int64_t(W) * frameCount, INT32_MAX));
    Ref<TDirectBitmap> cells = TDirectBitmap::Create(atlasWidth, H, pfA8R8G8B8);
    ComposeAtlas(cells.Get(), frames, W, H);
    // d.
    bitmap = std::move(cells);
    atlas = true;
  }
  // 4.
  Ref<TWrapperBitmapStore> store = TWrapperBitmapStore::Create(FileName, bitmap.Detach(), true, LevelProcFactory);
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
