// The animated-GIF frame source: plays a GIF placed as a video clip like any
// video, at a constant frame rate (the smallest frame delay), by frame index,
// with transparency. Every frame is indexed once; every tenth frame keeps a
// full-canvas snapshot once it has been passed, and a requested frame is
// composed forward from the nearest snapshot. The GIF data is decoded by the
// GIF reader (graphics/pictures/gif/kvFPReadGIF.h).
//
// Snapshots live as long as the source while their total stays within
// SnapshotBudget bytes; beyond it a key frame's canvas is made for the render
// at hand and not kept, so renders get slower, never wrong.
//
// Driven by one thread at a time (the frame extractor's worker).
#pragma once

#include <cstdint>
#include <vector>

#include "foundation/lists/kvLists.h"
#include "graphics/bitmaps/SysBitmap.h"
#include "graphics/geometry/kvRectUtils.h"
#include "render3d/videosource/kvVideoSource.h"

class TFPReaderGif;
class TStream;

// What the index knows of one GIF frame.
class TGifFrameData : public TRefObject {
  KV_CLASS(TGifFrameData)
  // The full-canvas snapshot of this frame, or nil; owned.
  Ref<TSysBitmap> KeyBitmap;
  // The image descriptor.
  uint16_t Left = 0;
  uint16_t Top = 0;
  uint16_t FrameWidth = 0;
  uint16_t FrameHeight = 0;
  uint8_t DescriptorFlags = 0;
  // The graphic control values: the packed byte (disposal method in bits 2
  // and up), the delay in hundredths of a second, the transparent index.
  uint8_t ControlFlags = 0;
  uint16_t Delay = 0;
  uint8_t TransparentIndex = 0;
  bool IsKeyFrame = false;  // index mod 10 = 0
  int32_t PrevDisposal = -1;  // the previous frame's disposal, -1 for the first
  TRect PrevRect{};           // the previous frame's rectangle; empty for the first
  // -1 at first; every frame with disposal 3 sets it, for the frames after
  // it, to the last earlier frame with disposal 2 (-1 when none).
  int32_t RestoreFrom = -1;
  int64_t StreamPos = 0;  // just after this frame's data

  int32_t Disposal() const { return ControlFlags / 4; }
  // The delay in milliseconds; a delay of 0 counts as 50 ms.
  int32_t DelayMs() const { return Delay == 0 ? 50 : int32_t(Delay) * 10; }
  TRect FrameRect() const { return TRect{Left, Top, Left + FrameWidth, Top + FrameHeight}; }
  // The frame is composed over the nearest key frame's canvas.
  bool Restores() const { return PrevDisposal == 3 && RestoreFrom >= 0; }

 protected:
  void Dispose() override;
};

class TGifVideoSource : public TFrameSource {
  KV_CLASS(TGifVideoSource)
  static constexpr int32_t kKeyFrameStep = 10;
  static constexpr int64_t kDefaultSnapshotBudget = int64_t(256) << 20;

  TStream* Stream = nullptr;
  bool OwnsStream = false;
  TFPReaderGif* Reader = nullptr;  // owned
  bool Opened = false;             // the stream starts as a GIF
  int32_t CanvasWidth = 0;
  int32_t CanvasHeight = 0;
  TList* Frames = nullptr;  // of TGifFrameData, owned
  Ref<TSysBitmap> Canvas;   // the last rendered frame (A8R8G8B8)
  int32_t CurrentIndex = 0;  // the frame in Canvas
  String FileName;
  int32_t RequestedFrame = 0;  // the index last passed to GotoFrame
  int32_t LoopCount = 1;       // 0 plays for ever
  int32_t MinDelay = 1000;     // the smallest frame delay, ms
  // The bytes the kept snapshots may take together, and what they take.
  int64_t SnapshotBudget = kDefaultSnapshotBudget;
  int64_t SnapshotBytes = 0;

  // Stores the arguments (with OwnsStream the source takes over the caller's
  // reference), checks the stream's signature and makes the frame list.
  static Ref<TGifVideoSource> Create(TStream* AStream, bool AOwnsStream, const String& AFileName);

  // Indexes every frame and fills Params; False for a file without a first
  // image, with a single image, or with a canvas out of range.
  bool Prepare();

  int32_t FrameCount() const { return Frames ? Frames->Count() : 0; }
  TGifFrameData* Frame(int32_t Index) const { return static_cast<TGifFrameData*>(Frames->Get(Index)); }
  // The GIF frame shown for a frame index of the source.
  int32_t FrameForRequest(int32_t Request) const;

  bool GotoFrame(int32_t Index) override;
  // Plane 4 (BGRA) only; False for an image without it.
  bool GetFrameYUV(TYUVImage* Image) override;
  bool GetFrameBitmap(TBitmap* Bitmap) override;

  // Renders GIF frame Index into Target; after success Canvas holds a copy
  // and CurrentIndex is Index. False when a frame cannot be read.
  bool RenderFrame(TBitmap* Target, int32_t Index);
  // Layer holds the frame's pixels (transparent elsewhere): where its alpha
  // is 0 it takes Previous's pixel, except inside the rectangle the previous
  // frame cleared to the background.
  static void Compose(const TGifFrameData* FrameData, TSysBitmap* Layer, TSysBitmap* Previous);

 protected:
  void Dispose() override;

 private:
  std::vector<int64_t> FEndTimes;  // the end time of every frame, ms
  // A transparent canvas-sized bitmap.
  Ref<TSysBitmap> NewCanvasBitmap() const;
  // Reads the next frame from the stream's position and draws it at its
  // rectangle into Layer (cleared first); False when it cannot be read.
  bool ReadFrameInto(int32_t Index, TSysBitmap* Layer);
  // Reads frame Index (seeking after the previous frame) into Layer.
  bool ReadFrameAt(int32_t Index, TSysBitmap* Layer);
  // The canvas of key frame K0, composed from the snapshot of K (K ≤ K0);
  // key frames on the way keep their canvases within the budget. Nil when a
  // frame cannot be read.
  Ref<TSysBitmap> ExtractSnapshots(int32_t K, int32_t K0);
  void KeepSnapshot(int32_t Index, const Ref<TSysBitmap>& Bitmap);
  int64_t CanvasBytes() const { return int64_t(CanvasWidth) * CanvasHeight * 4; }
};

// The factory link: ".gif" names (in any case) make a GIF source, nil when
// the file is not a playable GIF; other names go to the previous link.
Ref<TFrameSource> CreateGifVideoSource(TStream* Stream, bool OwnsStream, const String& FileName, bool UseHW,
                                       bool MultiThreaded);
// The file-name filter link: True for ".gif", else the previous filter's
// answer (True without one).
bool GifFrameSourceFilter(const String& FileName);

extern TCreateFrameSourceHook PrevCreateGifFrameSourceHook;
extern TFrameSourceFilterHook PrevGifFrameSourceFilterHook;

// Module start-up: puts both links in front of their chains.
void InitGifVideoSource();
