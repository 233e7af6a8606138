#include "media/video/GlmVideoExtractor.h"

#include <algorithm>
#include <cstdlib>

#include "foundation/log/kvLog.h"
#include "foundation/runtime/kxExceptions.h"
#include "foundation/threads/kvTiming.h"
#include "graphics/geometry/kvFloatTypes.h"
#include "platform/kernel/osThreads.h"
#include "platform/kernel/text/osText.h"

namespace {

// The thread priorities in order; a step is the neighbouring entry.
constexpr int kPriorities[] = {os::THREAD_PRIORITY_IDLE,         os::THREAD_PRIORITY_LOWEST,
                               os::THREAD_PRIORITY_BELOW_NORMAL, os::THREAD_PRIORITY_NORMAL,
                               os::THREAD_PRIORITY_ABOVE_NORMAL, os::THREAD_PRIORITY_HIGHEST,
                               os::THREAD_PRIORITY_TIME_CRITICAL};

// The priority one step below Priority; Priority itself at the bottom or
// when it is not in the list.
int StepDown(int Priority) {
  for (size_t i = 1; i < std::size(kPriorities); ++i)
    if (kPriorities[i] == Priority) return kPriorities[i - 1];
  return Priority;
}

int64_t Distance(int32_t A, int32_t B) { return std::llabs(int64_t(A) - int64_t(B)); }

}  // namespace

Ref<TGlmVideoExtractor> TGlmVideoExtractor::Create(TFrameSource* Source, bool OwnsSource) {
  KvAssertMsg(Source != nullptr, u"GlmVideoExtractor: no frame source");
  Ref<TGlmVideoExtractor> e = New<TGlmVideoExtractor>();
  e->Source = Source;
  e->OwnsSource = OwnsSource;
  e->Params = Source->Params;
  e->PendingFrame = kNoFrame;
  e->Requests.resize(4);
  // The job's own reference, released when it leaves.
  ::AddRef(Source);
  if (!e->Start(TJobMethod::Of<&TGlmVideoExtractor::WorkerJob>(e.Get()), false)) {
    ::Release(Source);
    e->WorkerDone = true;
    return e;
  }
  // Best effort: the system may refuse the step.
  TMonitorGuard guard(e.Get());
  TActiveThread* thread = e->Thread();
  const int priority = thread->GetPriority();
  if (priority != os::THREAD_PRIORITY_ERROR_RETURN && StepDown(priority) != priority) {
    e->FStartPriority = priority;
    e->FLowered = thread->SetPriority(StepDown(priority));
  }
  return e;
}

void TGlmVideoExtractor::Dispose() {
  if (OwnsSource && Source) Free(Source);
  Source = nullptr;
  ReleasePool();
  Requests.clear();
  TActiveMonitor::Dispose();
}

void TGlmVideoExtractor::ReleaseImage(TYUVImage* Image) {
  if (!Image) return;
  // The image may outlive the extractor: its refill request goes nowhere.
  if (Image->OnRefill == TYUVImageNotify::Of<&TGlmVideoExtractor::Refill>(this)) Image->OnRefill = {};
  Free(Image);
}

void TGlmVideoExtractor::ReleasePool() {
  for (int32_t i = 0; i < RequestCount; ++i) {
    TYUVImage* image = Requests[size_t(i)].Image;
    Requests[size_t(i)] = TFrameRequest{};
    ReleaseImage(image);
  }
  RequestCount = 0;
}

void TGlmVideoExtractor::ClearRequests() {
  TMonitorGuard guard(this);
  Terminate();
  ReleasePool();
}

void TGlmVideoExtractor::Append(const TFrameRequest& Request) {
  if (RequestCount >= int32_t(Requests.size())) Requests.resize(Requests.empty() ? 4 : Requests.size() * 2);
  Requests[size_t(RequestCount++)] = Request;
}

void TGlmVideoExtractor::RemoveAt(int32_t Index) {
  for (int32_t i = Index; i + 1 < RequestCount; ++i) Requests[size_t(i)] = Requests[size_t(i) + 1];
  Requests[size_t(--RequestCount)] = TFrameRequest{};
}

int32_t TGlmVideoExtractor::FindHeld(int32_t Frame) const {
  for (int32_t i = RequestCount - 1; i >= 0; --i)
    if (Requests[size_t(i)].Held == Frame) return i;
  return -1;
}

void TGlmVideoExtractor::RequestFrame(TYUVImage* Image) {
  if (!Image) return;
  TMonitorGuard guard(this);
  Image->OnRefill = TYUVImageNotify::Of<&TGlmVideoExtractor::Refill>(this);
  Append(TFrameRequest{Image, kNoFrame, kNoFrame});
}

void TGlmVideoExtractor::AddRequest(TFrameRequest& Request) {
  TMonitorGuard guard(this);
  Append(Request);
  Request = TFrameRequest{};
}

int32_t TGlmVideoExtractor::TimeToFrame(double TimeMs) {
  int32_t frame = RoundToInt(TimeMs * Params.FrameRate * 0.001);
  if (frame < 0) frame = 0;
  if (frame >= Params.FrameCount) frame = Params.FrameCount - 1;
  return frame;
}

void TGlmVideoExtractor::GetFrameTimeRange(int32_t Index, double& StartMs, double& EndMs) {
  const float rate = float(Params.FrameRate);
  StartMs = (float(Index) - 0.5f) * 1000.0f / rate;
  EndMs = (float(Index) + 0.5f) * 1000.0f / rate;
}

void TGlmVideoExtractor::GetFrame(double TimeMs, bool Wait) {
  TMonitorGuard guard(this);
  // 1. An image whose device copy went is never an exact match.
  for (int32_t i = 0; i < RequestCount; ++i)
    if (Requests[size_t(i)].Image->ContentLost) Requests[size_t(i)].Held = kLostFrame;
  // 2.
  const int32_t frame = TimeToFrame(TimeMs);
  if (FindHeld(frame) < 0) PendingFrame = frame;
  // 3. The worker never extracts a frame below 0, nor without an image to
  // write into: such a wait would only end with the job.
  if (!Wait || frame < 0) return;
  while (!Terminated() && PendingFrame == frame && (RequestCount > 0 || FWriting)) TMonitor::Wait();
}

bool TGlmVideoExtractor::Prefetch(TFrameRequest& Request, double TimeMs, double RefreshRate) {
  TMonitorGuard guard(this);
  // 1. The nearest image; on equal distance the one at or before the frame.
  const int32_t frame = TimeToFrame(TimeMs);
  int32_t best = -1;
  int64_t bestDistance = 0;
  for (int32_t i = 0; i < RequestCount; ++i) {
    const int32_t held = Requests[size_t(i)].Held;
    const int64_t d = Distance(frame, held);
    if (best < 0 || d < bestDistance || (d == bestDistance && held <= frame && Requests[size_t(best)].Held > frame)) {
      best = i;
      bestDistance = d;
    }
  }
  // 2.
  if (best < 0) {
    Request = TFrameRequest{};
    return false;
  }
  // 3.
  Request = Requests[size_t(best)];
  RemoveAt(best);
  Request.Wanted = frame;
  const bool exact = Request.Held == frame;
  // 4. The frame needed at the next refresh, and at least the next one.
  int32_t next = frame + 1;
  if (RefreshRate > 0) {
    next = TimeToFrame(TimeMs + 1000.0 / RefreshRate);
    if (next == frame) next = frame + 1;
  }
  // 5. Only frames the source has: at the end that is the last frame
  // itself, which nothing else asks for when the time reached it before
  // the worker did.
  next = std::min(next, Params.FrameCount - 1);
  if (next >= 0 && Request.Held != next && FindHeld(next) < 0) PendingFrame = next;
  return exact;
}

int32_t TGlmVideoExtractor::GetRequestCount() {
  TMonitorGuard guard(this);
  return RequestCount;
}

int32_t TGlmVideoExtractor::GetRequestHeld(int32_t Index) {
  TMonitorGuard guard(this);
  if (Index < 0 || Index >= RequestCount) return kNoFrame;
  return Requests[size_t(Index)].Held;
}

void TGlmVideoExtractor::Refill(TYUVImage* Image) {
  TMonitorGuard guard(this);
  for (int32_t i = 0; i < RequestCount; ++i) {
    TFrameRequest& r = Requests[size_t(i)];
    if (r.Image != Image) continue;
    if (r.Held >= 0) PendingFrame = r.Held;
    r.Held = kNoFrame;
    return;
  }
}

void TGlmVideoExtractor::WorkerJob() {
  bool first = true;
  for (;;) {
    // 1.
    int32_t frame;
    {
      TMonitorGuard guard(this);
      while (!Terminated() && (PendingFrame < 0 || RequestCount == 0)) TMonitor::Wait();
      if (Terminated()) break;
      SleepMs(0);
      frame = PendingFrame;
    }
    // 2. Decoding, without the lock. A failure is a failed decode.
    bool ok = false;
    try {
      ok = Source->GotoFrame(frame);
    } catch (const std::exception& e) {
      GetLog()->WriteLine(u"GlmVideoExtractor: " + os::Utf8ToUtf16(e.what()));
    }
    if (Terminated()) break;
    // 3. The image least likely to be needed: the farthest from the frame,
    // on equal distance the one after it.
    TFrameRequest request;
    {
      TMonitorGuard guard(this);
      if (FindHeld(frame) >= 0) {
        if (PendingFrame == frame) PendingFrame = kNoFrame;
        continue;
      }
      if (RequestCount == 0) continue;
      int32_t worst = 0;
      for (int32_t i = 1; i < RequestCount; ++i) {
        const int32_t held = Requests[size_t(i)].Held;
        const int32_t worstHeld = Requests[size_t(worst)].Held;
        const int64_t d = Distance(frame, held), dw = Distance(frame, worstHeld);
        if (d > dw || (d == dw && held > frame && worstHeld <= frame)) worst = i;
      }
      request = Requests[size_t(worst)];
      RemoveAt(worst);
      FWriting = true;
    }
    // 4. The copy, without the lock.
    try {
      if (ok && Source->GetFrameYUV(request.Image)) {
        TMonitorGuard imageGuard(request.Image);
        request.Image->ContentLost = false;
      }
    } catch (const std::exception& e) {
      GetLog()->WriteLine(u"GlmVideoExtractor: " + os::Utf8ToUtf16(e.what()));
    }
    // 5. Back into the pool, holding the frame even after a failed decode;
    // a waiter in GetFrame wakes on this lock.
    TMonitorGuard guard(this);
    if (first) {
      first = false;
      if (FLowered) Thread()->SetPriority(FStartPriority);
    }
    FWriting = false;
    if (Terminated()) {
      // The pool was given back while this image was being written.
      ReleaseImage(request.Image);
      break;
    }
    request.Held = frame;
    Append(request);
    if (PendingFrame == frame) PendingFrame = kNoFrame;
  }
  TMonitorGuard guard(this);
  WorkerDone = true;
  ::Release(Source);
}
