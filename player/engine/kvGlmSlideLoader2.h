// The slide loader: builds the slides around the show clock on a worker
// thread and hands each new set of built slides to the UI thread.
//
// Every 10 ms the worker adapts the slide producer to the view size and
// lets the show's slide cache build what is missing around the clock time.
// Whenever the set changes, the worker posts a snapshot (TSlidesCache, with
// its own references) through the application postman; on the UI thread the
// loader hands it to OnSlidesReady. Snapshots are the only slide sets that
// cross threads.
#pragma once

#include <atomic>
#include <cstdint>
#include <span>

#include "foundation/runtime/SysObj.h"
#include "player/engine/kvGlmEngine2.h"
#include "show/slides/kvGlmSlideUtils3.h"
#include "showdata/loader/kvGlmTimings2.h"
#include "ui/frames/kvAppPostman.h"

class TGlmSlideLoader;
class TGlmSource;

// A small set of built slides: at most three, the first Count in use.
class TSlidesCache : public TRefObject {
  KV_CLASS(TSlidesCache)
  static constexpr int32_t kCapacity = 3;

  int32_t Count = 0;
  TDrawContainer* Items[kCapacity] = {};  // one reference each while in use
  TGlmSlideLoader* Loader = nullptr;      // the maker; nil for the engine's own set

  explicit TSlidesCache(TGlmSlideLoader* ALoader) : Loader(ALoader) {}
  static Ref<TSlidesCache> Create(TGlmSlideLoader* ALoader) { return New<TSlidesCache>(ALoader); }

  // Releases every slide, the last first.
  void Clear();
  // Empties the slots without releasing (the references moved elsewhere).
  void Detach();
  // Copies the non-nil ones of the first min(High + 1, Count) entries,
  // taking a reference on each when AddRef; more than three in all is an
  // assertion.
  void AddSlides(TDrawContainer* const* Slides, int32_t High, int32_t ACount, bool AddRef);
  void AddSlides(std::span<const Ref<TDrawContainer>> Slides, int32_t ACount, bool AddRef);
  void Assign(TSlidesCache* Other, bool AddRef);
  TDrawContainer* Get(int32_t Index) const;
  // True when one slide is fully shown at Time, or Time lies within the
  // spans of at least two slides (a transition between them).
  bool Covers(double Time) const;

 protected:
  void Dispose() override;
};

// 0 for nil.
int32_t GetCount(const TSlidesCache* Cache);

using TSlidesReadyEvent = TMethod<void(TSlidesCache*)>;

class TGlmSlideLoader : public TAppPostMonitor {
  KV_CLASS(TGlmSlideLoader)
  // Source, DrawController and OnSlidesReady are required. With
  // AOwnsSource the loader takes over the caller's reference. The worker
  // starts at once.
  static Ref<TGlmSlideLoader> Create(TGlmSource* ASource, bool AOwnsSource, TGlmDrawController* ADrawController,
                                     const TSlideProducedEvent& OnPrepare, const TSlidesReadyEvent& AOnSlidesReady,
                                     double StartTime, int32_t Depth);

  TGlmSource* Source = nullptr;
  bool OwnsSource = false;
  TGlmDrawController* DrawController = nullptr;  // not owned
  TTiming* Timing = nullptr;                     // one reference; written by the UI thread
  TSlideProducer* Producer = nullptr;            // owned by SlideCache
  TSlideCache* SlideCache = nullptr;             // owned
  int32_t WantedCount = 0;
  // The producer's cover mode; set by the engine while the worker runs.
  std::atomic<bool> Cover{false};
  TSlidesReadyEvent OnSlidesReady;
  // The engine's preparation of each slide built (its device resources),
  // on the worker; never once the loader is terminated.
  TSlideProducedEvent OnPrepare;

  // Set by the engine when it moved the clock, and by Terminate: a pass
  // that had nothing to build waits for it.
  TEvent* ClockMoved = nullptr;  // owned

  // The job: until terminated, adapt the output size and update the cache
  // every 10 ms while it builds; with nothing to build, at the next move of
  // the clock (or after kIdlePassMs).
  void WorkLoop();
  static constexpr uint32_t kIdlePassMs = 100;
  void Terminate() override;
  // The view size (each side at least 10) and Cover to the producer, when
  // either differs.
  void UpdateOutputSize();
  // The cache's change callback (worker): posts a snapshot with id 1.
  void SlidesBuilt(TSlideCache* Sender, std::span<const Ref<TDrawContainer>> Slides, int32_t ACount);
  // The cache's slide callback (worker): OnPrepare unless terminated, so a
  // closed show's loader makes nothing more on the screen while it ends.
  void PrepareBuilt(TSlideCache* Sender, TDrawContainer* Slide);
  // On the UI thread: id 1 hands the snapshot to OnSlidesReady.
  void PostCallback(int32_t EventId, TObject*& Data);

  void HandleMessage(int32_t MessageId, TObject*& Data) override { PostCallback(MessageId, Data); }
  void Execute() override { WorkLoop(); }

 protected:
  void Dispose() override;
};
