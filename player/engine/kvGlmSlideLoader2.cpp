/*
 * Keeps a window of slides built around the show's clock on a worker thread and hands each new set
 * to a callback. The loop passes the clock's time to the slide cache, whose callbacks come back
 * here: one prepares a slide just built, the other copies the changed window into a snapshot and
 * posts it. The posted snapshot reaches OnSlidesReady through PostCallback. A snapshot is a fixed
 * array holding a reference on each of its slides.
 */
#include "player/engine/kvGlmSlideLoader2.h"

#include <algorithm>

#include "foundation/runtime/kxExceptions.h"
#include "foundation/threads/kvTiming.h"
#include "render3d/transitions/kvGlmTypes2.h"
#include "show/objects/kvGlmObjects4.h"
#include "showdata/loader/kvGlmSource2.h"

// ---------------------------------------------------------------------------
// TSlidesCache

void TSlidesCache::Dispose() {
  Clear();
  TRefObject::Dispose();
}

void TSlidesCache::Clear() {
  for (int32_t i = Count - 1; i >= 0; --i) {
    TDrawContainer* c = Items[i];
    // The slot is emptied before its reference goes, so code run by the release finds no pointer
    // to a freed slide in it.
    Items[i] = nullptr;
    ::Release(c);
  }
  Count = 0;
}

// Forgets the slides without releasing them: only for a set whose references are held elsewhere,
// else they leak.
void TSlidesCache::Detach() {
  for (TDrawContainer*& c : Items) c = nullptr;
  Count = 0;
}

void TSlidesCache::AddSlides(TDrawContainer* const* Slides, int32_t High, int32_t ACount, bool AddRef) {
  // High is the last valid index, -1 for none: High 4 with ACount 3 takes three slides. Nil
  // entries are skipped, so Count may end below n.
  const int32_t n = std::max(0, std::min(High + 1, ACount));
  KvAssert(Count + n <= kCapacity);
  // The new slides replace the old ones, whose references are not released here; a set that owns
  // some needs Clear first.
  Detach();
  for (int32_t i = 0; i < n; ++i) {
    TDrawContainer* c = Slides[i];
    if (!c) continue;
    if (AddRef) ::AddRef(c);
    Items[Count++] = c;
  }
}

void TSlidesCache::AddSlides(std::span<const Ref<TDrawContainer>> Slides, int32_t ACount, bool AddRef) {
  // One slot beyond the capacity lets an overlong span, with an ACount to match, reach the
  // assertion instead of being cut silently.
  TDrawContainer* raw[kCapacity + 1] = {};
  const int32_t high = int32_t(std::min<size_t>(Slides.size(), kCapacity + 1)) - 1;
  for (int32_t i = 0; i <= high; ++i) raw[i] = Slides[size_t(i)].Get();
  AddSlides(raw, high, ACount, AddRef);
}

void TSlidesCache::Assign(TSlidesCache* Other, bool AddRef) {
  Detach();
  if (Other) AddSlides(Other->Items, kCapacity - 1, Other->Count, AddRef);
}

int32_t GetCount(const TSlidesCache* Cache) { return Cache ? Cache->Count : 0; }

TDrawContainer* TSlidesCache::Get(int32_t Index) const {
  return Index >= 0 && Index < Count ? Items[Index] : nullptr;
}

// One slide suffices between its transitions; during one, both slides must be present. If A's next
// effect begins at 8 and its out span ends at 10, and B starts at 8, time 9 needs both.
bool TSlidesCache::Covers(double Time) const {
  int32_t within = 0;
  for (int32_t i = 0; i < Count; ++i) {
    const TSlideTiming& t = Items[i]->SlideTiming;
    if (GetSpanInEnd(t) <= Time && Time <= t.NextEffectBegin) return true;
    if (t.Start <= Time && Time <= GetSpanOutEnd(t)) ++within;
  }
  return within >= 2;
}

// ---------------------------------------------------------------------------
// TGlmSlideLoader

Ref<TGlmSlideLoader> TGlmSlideLoader::Create(TGlmSource* ASource, bool AOwnsSource,
                                             TGlmDrawController* ADrawController,
                                             const TSlideProducedEvent& OnPrepare,
                                             const TSlidesReadyEvent& AOnSlidesReady, double StartTime,
                                             int32_t Depth) {
  KvAssert(ASource);
  KvAssert(AOnSlidesReady);
  KvAssert(ADrawController);
  Ref<TGlmSlideLoader> l = New<TGlmSlideLoader>();
  l->Setup(false);
  l->ClockMoved = New<TEvent>().Detach();
  l->Source = ASource;
  l->OwnsSource = AOwnsSource;
  l->DrawController = ADrawController;
  l->OnSlidesReady = AOnSlidesReady;
  l->Timing = TTiming::Create(StartTime).Detach();
  Ref<TSlideProducer> producer = TSlideProducer::Create(ASource, false, TEffectResourceProvider(), nullptr);
  producer->CurrentTiming = TTimingRef(static_cast<ITiming*>(l->Timing));
  // A plain pointer: the cache takes the reference below, so Producer is valid only while
  // SlideCache lives.
  l->Producer = producer.Get();
  l->SlideCache = TSlideCache::Create(producer.Detach(), true, Depth).Detach();
  l->OnPrepare = OnPrepare;
  l->SlideCache->OnSlideProduced = TSlideProducedEvent::Of<&TGlmSlideLoader::PrepareBuilt>(l.Get());
  l->SlideCache->OnSlidesChanged = TSlidesChangedEvent::Of<&TGlmSlideLoader::SlidesBuilt>(l.Get());
  l->WantedCount = l->SlideCache->Depth;
  l->UpdateOutputSize();
  // Started last, because the worker uses the fields set above at once.
  l->Start();
  return l;
}

void TGlmSlideLoader::WorkLoop() {
  while (!Terminated()) {
    UpdateOutputSize();
    if (Terminated()) break;
    if (SlideCache->Update(Timing->GetTime())) {
      SleepMs(10);
    } else {
      ClockMoved->WaitFor(kIdlePassMs);
      // A signal swallowed here loses nothing: the next pass reads the end flag and the clock
      // afresh.
      ClockMoved->ResetEvent();
    }
  }
}

void TGlmSlideLoader::Terminate() {
  TAppPostMonitor::Terminate();
  // Signalled after the base call, so the woken worker finds the end requested instead of resting
  // again.
  ClockMoved->SetEvent();
}

void TGlmSlideLoader::UpdateOutputSize() {
  const TRect r = DrawController ? DrawController->GetViewRect() : TRect{0, 0, 0, 0};
  // An empty view rectangle still gives 10 x 10.
  const TPoint size{std::max(10, r.Right - r.Left), std::max(10, r.Bottom - r.Top)};
  const bool cover = Cover.load(std::memory_order_relaxed);
  if (Producer->OutputWidth == size.X && Producer->OutputHeight == size.Y && Producer->IsCoverMode() == cover) return;
  Producer->SetScreenSize(size, 100.0f, 100.0f, cover);
}

void TGlmSlideLoader::SlidesBuilt(TSlideCache*, std::span<const Ref<TDrawContainer>> Slides, int32_t ACount) {
  if (!OnSlidesReady) return;
  Ref<TSlidesCache> snapshot = TSlidesCache::Create(this);
  snapshot->AddSlides(Slides, ACount, true);
  // The box takes the reference; a closed box frees the snapshot at once.
  PostBox->Post(1, snapshot.Detach());
}

void TGlmSlideLoader::PrepareBuilt(TSlideCache* Sender, TDrawContainer* Slide) {
  if (!OnPrepare || Terminated()) return;
  // A slide the show was moved away from while it is being prepared is left
  // at its next object, so that the one asked for comes at once.
  const TSlideResourcesScope scope([this, Sender, Slide] {
    // Asked again with the clock's current time, so a seek during preparation counts.
    return !Terminated() && (!Sender || !Slide || Sender->Wants(Slide->Index, Timing->GetTime()));
  });
  OnPrepare(Sender, Slide);
}

void TGlmSlideLoader::PostCallback(int32_t EventId, TObject*& Data) {
  if (EventId != 1) KvAssertFail("TGlmSlideLoader.PostCallback: Unknown EventID");
  OnSlidesReady(dynamic_cast<TSlidesCache*>(Data));
}

void TGlmSlideLoader::Dispose() {
  FreeAndNil(SlideCache);
  Producer = nullptr;
  if (OwnsSource) ::Release(Source);
  Source = nullptr;
  ::Release(Timing);
  Timing = nullptr;
  TAppPostMonitor::Dispose();
  // Terminate signals this event, so it goes after the base clean-up.
  FreeAndNil(ClockMoved);
}
