// The background frame extractor: decodes the frames of one frame source on
// a worker thread of its own into a small pool of YUV images, so that the UI
// thread draws a clip without waiting for the decoder. The client hands the
// extractor a few images (RequestFrame); at each displayed frame it takes
// the image nearest to the wanted time (Prefetch), draws it and gives it
// back (AddRequest), and the worker meanwhile extracts the frame needed next.
//
// The monitor lock guards the pool, RequestCount and PendingFrame. Decoding
// runs outside it, so the UI thread is only held by the decoder in GetFrame
// with Wait. Pooled images are written only by the worker, and only while
// they are out of the pool. The frame source is used only by the worker.
//
// Ending: ClearRequests stops the job and empties the pool; then the owner
// releases the extractor, which frees an owned source.
#pragma once

#include <cstdint>
#include <vector>

#include "foundation/threads/kvMonitors.h"
#include "render3d/videosource/kvVideoSource.h"

// No frame; and the mark of an image whose device content was lost.
inline constexpr int32_t kNoFrame = -2;
inline constexpr int32_t kLostFrame = -2147483647;

struct TFrameRequest {
  TYUVImage* Image = nullptr;  // one reference, held by whoever holds the record
  int32_t Wanted = kNoFrame;   // the frame the client asked for when it took the image
  int32_t Held = kNoFrame;     // the frame whose pixels the image holds
};

class TGlmVideoExtractor : public TActiveMonitor {
  KV_CLASS(TGlmVideoExtractor)
  bool WorkerDone = false;  // the job has left its loop
  TFrameSource* Source = nullptr;
  bool OwnsSource = false;
  TVideoParams Params;  // the source's, at creation
  std::vector<TFrameRequest> Requests;  // its size is the capacity
  int32_t RequestCount = 0;
  int32_t PendingFrame = kNoFrame;  // the frame the worker extracts next

  // Source must be given (assertion). With OwnsSource the extractor takes
  // over the caller's reference. Starts the worker one priority step down.
  static Ref<TGlmVideoExtractor> Create(TFrameSource* Source, bool OwnsSource);

  // Stops the job and releases every pooled image.
  void ClearRequests();
  // Adds Image to the pool, taking over the caller's reference, and lets it
  // ask for a refill.
  void RequestFrame(TYUVImage* Image);
  // Puts Request back into the pool and clears the caller's record.
  void AddRequest(TFrameRequest& Request);

  // The frame shown at TimeMs: rounded (halves to even), at least 0, at most
  // the last frame; -1 when the source has no frames.
  int32_t TimeToFrame(double TimeMs);
  void GetFrameTimeRange(int32_t Index, double& StartMs, double& EndMs);
  // Asks for the frame at TimeMs unless an image holds it; with Wait returns
  // once the worker wrote it (at once for a source without frames, or when
  // no image is left to write into).
  void GetFrame(double TimeMs, bool Wait);
  // Takes the pooled image nearest to the frame at TimeMs out of the pool
  // (False with an empty record when the pool is empty); True when it holds
  // that frame. Schedules the frame needed at the next refresh (the last
  // frame at the end, when the image taken does not hold it).
  bool Prefetch(TFrameRequest& Request, double TimeMs, double RefreshRate);
  int32_t GetRequestCount();
  // The frame the pooled image Index holds; kNoFrame outside the pool.
  int32_t GetRequestHeld(int32_t Index);

 protected:
  void Dispose() override;

 private:
  void Append(const TFrameRequest& Request);
  void RemoveAt(int32_t Index);
  int32_t FindHeld(int32_t Frame) const;  // searched from the end; -1 when none
  void ReleasePool();
  void ReleaseImage(TYUVImage* Image);
  void Refill(TYUVImage* Image);
  void WorkerJob();
  int FStartPriority = 0;
  bool FLowered = false;
  bool FWriting = false;  // the worker holds an image out of the pool
};
