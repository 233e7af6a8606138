/*
 * Plays an animated GIF as a clip of constant frame rate. Prepare reads the file through once and
 * records for each image its place, its timing, what the image before it does to the canvas, and
 * the stream position behind it. GotoFrame then only notes a request; the GetFrame methods turn it
 * into a GIF frame by time, and RenderFrame composes that frame from a snapshot or from the last
 * canvas. The reader and the stream position are shared by all renders, so each run of reads seeks
 * first. Finished canvases may be shared between Canvas, snapshots and results, and so must not be
 * written to.
 */
#include "media/video/GifVideoSource.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include "foundation/files/kxFileUtils.h"
#include "foundation/log/kvLog.h"
#include "foundation/runtime/kxExceptions.h"
#include "foundation/runtime/kxTypes.h"
#include "foundation/streams/kvStream.h"
#include "foundation/strings/kxStringUtils.h"
#include "graphics/bitmaps/kvPixelFormat.h"
#include "graphics/pictures/gif/kvFPReadGIF.h"

TCreateFrameSourceHook PrevCreateGifFrameSourceHook = nullptr;
TFrameSourceFilterHook PrevGifFrameSourceFilterHook = nullptr;

namespace {

constexpr int64_t kMaxInt32 = 2147483647;

// A canvas-sized A8R8G8B8 bitmap in one block, zero (transparent) at first.
class TGifCanvasBitmap : public TSysBitmap {
  KV_BITMAP_CLASS(TGifCanvasBitmap, TSysBitmap)
  std::vector<TFColorA> Pixels;

  static Ref<TSysBitmap> Create(int32_t Width, int32_t Height) {
    Ref<TGifCanvasBitmap> b = New<TGifCanvasBitmap>();
    b->Pixels.resize(size_t(Width) * size_t(Height));
    // The rows point into Pixels, so Pixels must have its final size before this and must not be
    // resized later.
    TScanLines rows(static_cast<size_t>(Height), nullptr);
    for (size_t y = 0; y < rows.size(); ++y)
      rows[y] = reinterpret_cast<uint8_t*>(b->Pixels.data() + y * size_t(Width));
    b->SetRows(TPoint{Width, Height}, pfA8R8G8B8, std::move(rows), Width * 4);
    return b;
  }
};

bool IsGifName(const String& FileName) { return LowerCaseOf(ExtractFileExt(FileName)) == u".gif"; }

// Copies every pixel of Source (same size) into Dest.
void CopyPixels(TSysBitmap* Dest, TSysBitmap* Source) {
  const size_t bytes = size_t(Dest->Width) * 4;
  for (int32_t y = 0; y < Dest->Height; ++y) std::memcpy(Dest->Rows32[size_t(y)], Source->Rows32[size_t(y)], bytes);
}

void Clear(TSysBitmap* Bitmap) {
  const size_t bytes = size_t(Bitmap->Width) * 4;
  for (int32_t y = 0; y < Bitmap->Height; ++y) std::memset(static_cast<void*>(Bitmap->Rows32[size_t(y)]), 0, bytes);
}

}  // namespace

// ---------------------------------------------------------------------------
// TGifFrameData

void TGifFrameData::Dispose() {
  KeyBitmap = nullptr;
  TRefObject::Dispose();
}

// ---------------------------------------------------------------------------
// TGifVideoSource

Ref<TGifVideoSource> TGifVideoSource::Create(TStream* AStream, bool AOwnsStream, const String& AFileName) {
  Ref<TGifVideoSource> s = New<TGifVideoSource>();
  s->Stream = AStream;
  s->OwnsStream = AOwnsStream;
  s->FileName = AFileName;
  s->Reader = New<TFPReaderGif>().Detach();
  s->Opened = AStream != nullptr && s->Reader->InternalCheck(AStream);
  s->Frames = New<TList>().Detach();
  return s;
}

void TGifVideoSource::Dispose() {
  if (OwnsStream && Stream) Free(Stream);
  Stream = nullptr;
  FreeAndNil(Reader);
  Canvas = nullptr;
  if (Frames) {
    // The list holds the references that Prepare detached, so they are given back one by one
    // before the list goes.
    for (int32_t i = 0; i < Frames->Count(); ++i) Free(Frames->Get(i));
    FreeAndNil(Frames);
  }
  TFrameSource::Dispose();
}

Ref<TSysBitmap> TGifVideoSource::NewCanvasBitmap() const { return TGifCanvasBitmap::Create(CanvasWidth, CanvasHeight); }

bool TGifVideoSource::Prepare() {
  if (!Opened) return false;
  // 1. The header and the first image.
  Ref<TDirectBitmap> first;
  try {
    Reader->InternalRead(Stream, first);
  } catch (const Exception&) {
    return false;
  }
  if (!first) return false;
  // 2. The canvas, then the index of every frame. A file that ends early
  // keeps the frames indexed before the damage.
  CanvasWidth = Reader->Header.ScreenWidth;
  CanvasHeight = Reader->Header.ScreenHeight;
  // The product is taken in 64 bits, as two 16-bit sides can exceed 32 bits: 65535 × 65535 is
  // 4294836225.
  if (CanvasWidth < 1 || CanvasHeight < 1 || int64_t(CanvasWidth) * CanvasHeight > kMaxGifPixels) return false;
  LoopCount = Reader->LoopCount;
  int32_t prevDisposal = -1;
  TRect prevRect{};
  int32_t restoreFrom = -1;
  int32_t lastBackground = -1;
  int64_t total = 0;
  int32_t minDelay = 1000;
  bool more = true;
  while (more) {
    const int32_t index = Frames->Count();
    Ref<TGifFrameData> fd = New<TGifFrameData>();
    fd->Left = Reader->Descriptor.Left;
    fd->Top = Reader->Descriptor.Top;
    fd->FrameWidth = Reader->Descriptor.Width;
    fd->FrameHeight = Reader->Descriptor.Height;
    fd->DescriptorFlags = Reader->Descriptor.Flags;
    fd->ControlFlags = Reader->GraphicControl.Flags;
    fd->Delay = Reader->GraphicControl.DelayTime;
    fd->TransparentIndex = Reader->GraphicControl.TransparentColorIndex;
    fd->IsKeyFrame = index % kKeyFrameStep == 0;
    // These three still describe the earlier frames and are updated only after being stored. With
    // disposals 2, 1, 3 for frames 0 to 2, frame 0 sets lastBackground to 0, frame 2 copies that
    // to restoreFrom, and frame 3 gets PrevDisposal 3 and RestoreFrom 0, so its Restores is True.
    fd->PrevDisposal = prevDisposal;
    fd->PrevRect = prevRect;
    fd->RestoreFrom = restoreFrom;
    fd->StreamPos = Stream->GetPosition();
    prevRect = fd->FrameRect();
    prevDisposal = fd->Disposal();
    if (prevDisposal == 2) lastBackground = index;
    if (prevDisposal == 3) restoreFrom = lastBackground;
    total += fd->DelayMs();
    // The start value of 1000 is also the upper limit: if all frames last 2000 ms, the smallest
    // delay stays 1000 ms and each frame is shown for two source frames.
    minDelay = std::min(minDelay, fd->DelayMs());
    // Running sums: delays of 100, 50 and 0 ms give the end times 100, 150 and 200, as 0 counts as
    // 50. The list strictly rises, which the binary search in FrameForRequest needs.
    FEndTimes.push_back(total);
    Frames->Add(fd.Detach());
    try {
      more = Reader->ReadNextImage(Stream);
    } catch (const Exception&) {
      more = false;
    }
  }
  // A single image is not played by this source.
  if (Frames->Count() < 2) return false;
  // Frame 0's snapshot: the first image at its place on the canvas; the
  // canvas starts with it, so the frame after it composes over it.
  Ref<TSysBitmap> key = NewCanvasBitmap();
  TGifFrameData* f0 = Frame(0);
  key->CopyRect(TRect{f0->Left, f0->Top, f0->Left + first->Width, f0->Top + first->Height}, first.Get(),
                TPoint{0, 0}, 0);
  f0->KeyBitmap = key;
  // Frame 0's snapshot is kept whatever the budget, because the search for a snapshot in
  // RenderFrame ends there at the latest.
  SnapshotBytes = CanvasBytes();
  // 3.
  MinDelay = minDelay;
  Params.Width = CanvasWidth;
  Params.Height = CanvasHeight;
  Params.AspectKind = 0;
  Params.Interlaced = false;
  Params.TopFieldFirst = false;
  Params.FrameRate = 1000.0 / minDelay;
  Params.HasAlpha = true;
  if (LoopCount == 0) {
    Params.FrameCount = 1000000;
  } else {
    // A total of 330 ms at a smallest delay of 50 ms is 6.6, rounded to 7 frames. The limit is
    // applied before the conversion, which could otherwise overflow.
    const double count = std::nearbyint(double(total) / minDelay);
    Params.FrameCount = int32_t(std::min<double>(count, double(kMaxInt32)));
  }
  Params.DurationMs = int32_t(std::min(total, kMaxInt32));
  Params.CodecName = u"GIF";
  // 4.
  Canvas = key;
  CurrentIndex = 0;
  return true;
}

int32_t TGifVideoSource::FrameForRequest(int32_t Request) const {
  const int32_t count = FrameCount();
  if (count == 0) return -1;
  // The time in whole milliseconds: the request over the frame rate is the
  // request times the smallest delay.
  const int64_t duration = FEndTimes.back();
  // With end times 100, 150 and 200 and a smallest delay of 50, request 2 is 100 ms and falls in
  // frame 1, as an end time belongs to the next frame. Played for ever, request 5 is 250 ms, wraps
  // to 50 and shows frame 0. With a LoopCount of 1, request 4 is 200 ms, past every end time, and
  // shows the last frame.
  int64_t t = int64_t(Request) * MinDelay;
  if (LoopCount > 0 && t / duration >= LoopCount)
    t = duration;  // the loops are over: the last frame stays
  else if (t >= duration)
    t %= duration;
  const auto it = std::upper_bound(FEndTimes.begin(), FEndTimes.end(), t);
  return it == FEndTimes.end() ? count - 1 : int32_t(it - FEndTimes.begin());
}

bool TGifVideoSource::GotoFrame(int32_t Index) {
  // Nothing is decoded here, so a frame that cannot be read shows up as False from the GetFrame
  // methods instead.
  RequestedFrame = Index;
  return true;
}

bool TGifVideoSource::GetFrameBitmap(TBitmap* Bitmap) {
  if (!Bitmap) return false;
  return RenderFrame(Bitmap, FrameForRequest(RequestedFrame));
}

bool TGifVideoSource::GetFrameYUV(TYUVImage* Image) {
  if (!Image) return false;
  TBitmap* plane = Image->LockPlane(yuvPlaneBGRA);
  if (!plane) return false;
  const bool ok = RenderFrame(plane, FrameForRequest(RequestedFrame));
  // The plane is unlocked even when rendering failed; only then is the result looked at.
  const bool unlocked = Image->UnlockPlane(yuvPlaneBGRA, plane);
  if (!ok || !unlocked) return false;
  // The device copy follows the new pixels.
  Image->EndUpdate();
  return true;
}

void TGifVideoSource::Compose(const TGifFrameData* FrameData, TSysBitmap* Layer, TSysBitmap* Previous) {
  if (FrameData->PrevDisposal < 0) return;
  // Restoring without an earlier frame of disposal 2 leaves the layer uncomposed, transparent
  // around its own image.
  if (FrameData->PrevDisposal == 3 && FrameData->RestoreFrom < 0) return;
  // The area the previous frame cleared to the background stays transparent.
  const bool cleared = FrameData->PrevDisposal == 2 && !IsRectEmpty(FrameData->PrevRect);
  const TRect& r = FrameData->PrevRect;
  for (int32_t y = 0; y < Layer->Height; ++y) {
    TFColorA* layer = Layer->Rows32[size_t(y)];
    const TFColorA* previous = Previous->Rows32[size_t(y)];
    const bool rowCleared = cleared && y >= r.Top && y < r.Bottom;
    for (int32_t x = 0; x < Layer->Width; ++x) {
      if (layer[x].A != 0) continue;
      // Left and top are inside the cleared area, right and bottom are not: a rectangle from 10 to
      // 20 clears x = 10 to 19. Pixels the new frame draws there were passed over above and stay.
      if (rowCleared && x >= r.Left && x < r.Right) continue;
      layer[x] = previous[x];
    }
  }
}

bool TGifVideoSource::ReadFrameInto(int32_t Index, TSysBitmap* Layer) {
  Ref<TDirectBitmap> image;
  try {
    Reader->ReadFrame(Stream, image);
  } catch (const Exception&) {
    return false;
  }
  if (!image) return false;
  // Cleared only after a successful read, so a failure leaves Layer as it was. Index merely
  // selects the rectangle; the caller must have placed the stream behind frame Index - 1. A run of
  // calls can go on without seeking, because each read ends where the next begins.
  Clear(Layer);
  const TGifFrameData* fd = Frame(Index);
  Layer->CopyRect(TRect{fd->Left, fd->Top, fd->Left + image->Width, fd->Top + image->Height}, image.Get(),
                  TPoint{0, 0}, 0);
  return true;
}

bool TGifVideoSource::ReadFrameAt(int32_t Index, TSysBitmap* Layer) {
  // Frame 0 has no frame before it to seek behind; it comes from its snapshot.
  if (Index < 1) return false;
  Stream->SetPosition(Frame(Index - 1)->StreamPos);
  return ReadFrameInto(Index, Layer);
}

void TGifVideoSource::KeepSnapshot(int32_t Index, const Ref<TSysBitmap>& Bitmap) {
  TGifFrameData* fd = Frame(Index);
  if (fd->KeyBitmap) {
    GetLog()->WriteLine(u"Twice Extracting KeyFrame#" + IntToStr(Index) + u" at " + FileName);
    // The new bitmap has the same canvas size, so SnapshotBytes stays right without a change.
    fd->KeyBitmap = Bitmap;
    return;
  }
  // A canvas of 1000 × 1000 takes 4000000 bytes, so the default budget of 268435456 holds 67 of
  // them. Beyond that the caller still uses the bitmap, which goes with its last reference.
  if (SnapshotBytes + CanvasBytes() > SnapshotBudget) return;
  fd->KeyBitmap = Bitmap;
  SnapshotBytes += CanvasBytes();
}

Ref<TSysBitmap> TGifVideoSource::ExtractSnapshots(int32_t K, int32_t K0) {
  // Bitmaps are never changed once they are the running canvas or a
  // snapshot: each frame composes into a new layer.
  Ref<TSysBitmap> running = Frame(K)->KeyBitmap;
  Ref<TSysBitmap> last = running;
  if (K == K0) return running;
  // One seek is enough, as the frames from K + 1 to K0 are read in order.
  Stream->SetPosition(Frame(K)->StreamPos);
  for (int32_t j = K + 1; j <= K0; ++j) {
    Ref<TSysBitmap> layer = NewCanvasBitmap();
    if (!ReadFrameInto(j, layer.Get())) return nullptr;
    TGifFrameData* fd = Frame(j);
    Compose(fd, layer.Get(), running.Get());
    if (fd->IsKeyFrame) {
      KeepSnapshot(j, layer);
      last = layer;
    }
    // After a frame that restores to the previous canvas, the next one
    // starts from the last snapshot.
    running = fd->Disposal() == 3 ? last : layer;
  }
  // K0 is a key frame, so its own layer is also the last snapshot, and its canvas is answered even
  // when its disposal is 3.
  return running;
}

bool TGifVideoSource::RenderFrame(TBitmap* Target, int32_t Index) {
  if (!Target || Index < 0 || Index >= FrameCount()) return false;
  TGifFrameData* fd = Frame(Index);
  Ref<TSysBitmap> result;
  if (fd->IsKeyFrame && fd->KeyBitmap) {
    // 1.
    result = fd->KeyBitmap;
  } else if (Index == CurrentIndex + 1 && !fd->Restores() && Canvas) {
    // 2. The next frame over the one shown.
    Ref<TSysBitmap> layer = NewCanvasBitmap();
    if (!ReadFrameAt(Index, layer.Get())) return false;
    // Compose writes only to the new layer. Canvas may be the same bitmap as a snapshot, so
    // drawing into it would damage later renders.
    Compose(fd, layer.Get(), Canvas.Get());
    result = layer;
  } else {
    // 3. From the nearest key frame, through the nearest snapshot.
    const int32_t k0 = Index - Index % kKeyFrameStep;
    // For index 37 the key frame is 30. If only 0 and 10 have snapshots, k goes 30, 20, 10, and
    // ExtractSnapshots composes from 10 up to 30.
    int32_t k = k0;
    while (k > 0 && !Frame(k)->KeyBitmap) k -= kKeyFrameStep;
    KvAssertMsg(Frame(k)->KeyBitmap != nullptr, u"GifVideoSource: no key frame snapshot");
    Ref<TSysBitmap> base = ExtractSnapshots(k, k0);
    if (!base) return false;
    if (k0 == Index) {
      result = base;
    } else if (fd->Restores()) {
      // A restoring frame needs only the key frame's canvas, so the frames between are not read.
      Ref<TSysBitmap> layer = NewCanvasBitmap();
      if (!ReadFrameAt(Index, layer.Get())) return false;
      Compose(fd, layer.Get(), base.Get());
      result = layer;
    } else {
      Ref<TSysBitmap> previous = NewCanvasBitmap();
      // The two working bitmaps are overwritten in turn, so base, which may be a snapshot, is
      // copied rather than used as one of them.
      CopyPixels(previous.Get(), base.Get());
      Ref<TSysBitmap> layer = NewCanvasBitmap();
      Stream->SetPosition(Frame(k0)->StreamPos);
      for (int32_t j = k0 + 1; j <= Index; ++j) {
        if (!ReadFrameInto(j, layer.Get())) return false;
        TGifFrameData* f = Frame(j);
        // A frame that restores composes over the key frame's canvas.
        if (f->Restores()) CopyPixels(previous.Get(), base.Get());
        Compose(f, layer.Get(), previous.Get());
        // After the swap previous holds finished frame j, and layer is the spare that the next
        // read clears. That is why the result is previous when the loop ends.
        std::swap(layer, previous);
      }
      result = previous;
    }
  }
  // The result into Target, in Target's own layout.
  const TRect all{0, 0, CanvasWidth, CanvasHeight};
  if (auto* sys = dynamic_cast<TSysBitmap*>(Target))
    sys->CopyRect(all, result.Get(), TPoint{0, 0}, 0);
  else if (auto* direct = dynamic_cast<TDirectBitmap*>(Target))
    direct->CopyRect(all, result.Get(), TPoint{0, 0});
  else
    return false;
  // 4. Canvas is only read from here on, so it may share the result.
  Canvas = result;
  // Set together with Canvas and only after success, as the shortcut for the next frame relies on
  // both matching.
  CurrentIndex = Index;
  return true;
}

// ---------------------------------------------------------------------------
// The factory and filter links

Ref<TFrameSource> CreateGifVideoSource(TStream* Stream, bool OwnsStream, const String& FileName, bool UseHW,
                                       bool MultiThreaded) {
  if (!Stream) return nullptr;
  if (!IsGifName(FileName)) {
    if (PrevCreateGifFrameSourceHook)
      return PrevCreateGifFrameSourceHook(Stream, OwnsStream, FileName, UseHW, MultiThreaded);
    return nullptr;
  }
  // A file that is no playable GIF gives no source; the source takes the
  // stream with it when it owns it.
  Ref<TGifVideoSource> source = TGifVideoSource::Create(Stream, OwnsStream, FileName);
  if (source->Opened && source->Prepare()) return source;
  // The file is not offered to the previous link, as an owned stream goes with the source.
  return nullptr;
}

bool GifFrameSourceFilter(const String& FileName) {
  if (IsGifName(FileName)) return true;
  return PrevGifFrameSourceFilterHook ? PrevGifFrameSourceFilterHook(FileName) : true;
}

void InitGifVideoSource() {
  // The old hooks are saved before being replaced. This must run once only: a second call would
  // save this module's own links, and a name without \".gif\" would then call itself without end.
  PrevCreateGifFrameSourceHook = CreateFrameSourceHook;
  CreateFrameSourceHook = &CreateGifVideoSource;
  PrevGifFrameSourceFilterHook = FrameSourceFilterHook;
  FrameSourceFilterHook = &GifFrameSourceFilter;
}
