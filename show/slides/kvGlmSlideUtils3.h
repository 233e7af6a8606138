// Slide production: the producer that turns the show's time line into
// ready-to-draw slides for an output size (fit or cover, fixed design size),
// the container that carries one produced slide with its timing to the
// compositor, and the cache that keeps a window of up to three produced
// slides around the show clock.
//
// The slide loader's worker calls TSlideCache::Update every 10 ms with the
// clock's time; each call builds at most one missing slide (rebuilds after a
// change of the output size excepted) and reports every change of the
// cached set. Containers are reference-counted: a receiver that keeps one
// after the cache dropped it keeps it valid.
#pragma once

#include <cstdint>
#include <span>

#include "foundation/runtime/SysObj.h"
#include "graphics/geometry/kvFloatTypes.h"
#include "graphics/geometry/kvRectUtils.h"
#include "render3d/transitions/kvGlmTypes2.h"
#include "show/objects/kvGlmObjects4.h"
#include "showdata/loader/kvGlmTimings2.h"

class TGlmSource;
class TIniSection;

// A counted reference to the show clock.
class TTimingRef {
 public:
  TTimingRef() = default;
  explicit TTimingRef(ITiming* T) : FTiming(T) {
    if (FTiming) FTiming->AddRef();
  }
  TTimingRef(const TTimingRef& Other) : TTimingRef(Other.FTiming) {}
  TTimingRef& operator=(const TTimingRef& Other) {
    TTimingRef(Other).Swap(*this);
    return *this;
  }
  ~TTimingRef() {
    if (FTiming) FTiming->Release();
  }
  void Swap(TTimingRef& Other) noexcept { std::swap(FTiming, Other.FTiming); }
  ITiming* Get() const { return FTiming; }
  ITiming* operator->() const { return FTiming; }
  explicit operator bool() const { return FTiming != nullptr; }

 private:
  ITiming* FTiming = nullptr;
};

// One produced slide with its place on the time line.
class TDrawContainer : public TRefObject {
  KV_CLASS(TDrawContainer)
  TFloatPoint SlideSize;       // the slide's render size
  TTimingRef Timing;           // the producer's show clock
  Ref<TGlmSlide> Slide;        // nil when the slide's section is missing
  TSlideTiming SlideTiming;    // loop offset included
  double TimeOffset = 0;       // loop number × the show length
  TGlmFilter* EffectFilter = nullptr;  // the slide's transition, owned by the slide
  int32_t Index = 0;           // show-wide: −1 before the show, SlideCount and more in later passes

  // Sets the slide (and its children) to Time − TimeOffset and the
  // transition's own time to Time − SlideTiming.Start.
  void SetTime(double Time);

 protected:
  void Dispose() override;
};

// Makes a dialog slide for the producer: (Host, Owner, Name, Pause). The
// player installs it; without it there are no dialogs.
using TCreateDialogHook = Ref<TGlmSlide> (*)(TGlmSlideHost* Host, TRefObject* Owner, const String& Name,
                                             bool Pause);
extern TCreateDialogHook CreateDialogHook;

class TSlideProducer : public TRefObject {
  KV_CLASS(TSlideProducer)
  TGlmSource* Source = nullptr;
  bool OwnsSource = false;
  bool OwnsHost = false;
  int32_t OutputWidth = 0;
  int32_t OutputHeight = 0;
  float ZoomX = 100;
  float ZoomY = 100;
  double Aspect = 0;
  bool Cover = false;
  float CenterX = 0;
  float CenterY = 0;
  int32_t ViewWidth = 0;
  int32_t ViewHeight = 0;
  int32_t DesignWidth = 1920;
  int32_t DesignHeight = 1080;
  bool FullFixedSize = false;
  int32_t Cursor = 0;
  TGlmSlideHost* Host = nullptr;
  TTimingRef CurrentTiming;

  // Source is required. With OwnsSource the producer takes over the
  // caller's reference. Without a Host the producer makes its own over the
  // source's accessor, passing HostCallback on as its effect-resource
  // provider; a given Host is not owned.
  static Ref<TSlideProducer> Create(TGlmSource* ASource, bool AOwnsSource, const TEffectResourceProvider& HostCallback,
                                    TGlmSlideHost* AHost);

  void SetScreenSize(const TPoint& Size, float AZoomX, float AZoomY, bool ACover);
  void SetDesignSize(const TPoint& Size);
  bool IsCoverMode() const { return Cover; }
  // The slide picture's rectangle in an output of Size.
  void GetViewRect(TRect& Rect, const TPoint& Size) const;
  // The same for the current output, from the stored view size.
  void GetSlideRect(TRect& Rect) const;
  // The render scale; False when the view is narrower than 32 units (the
  // scale is then a 32-wide stand-in).
  bool GetScale(TFloatPoint& Scale) const;
  void GetSlideTimingRecord(int32_t Index, TSlideTiming& Timing);
  // The first slide whose span (up to the end of its outgoing transition)
  // reaches Time, searched from the last answer.
  void GetSlideRange(double Time, int32_t& First);
  // A new container with the caller's reference.
  Ref<TDrawContainer> ProduceSlide(int32_t Index);
  Ref<TGlmSlide> CreateSlide(int32_t Index, int32_t Pass);
  // The dialog "help" or a custom dialog by name; nil when the show has no
  // such dialog or no dialog maker is installed.
  Ref<TGlmSlide> CreateDialog(const String& Name);
  // The slide of an effect template's section; nil for none.
  Ref<TGlmSlide> CreateTemplateSlide(TIniSection* Section);

  // The host's two call-backs.
  TPoint SlideSizeCallback();
  TIniSection* FindSectionCallback(const String& Name);

 protected:
  void Dispose() override;

 private:
  // Render size and scale parameters of a new slide.
  void ApplyScale(TGlmSlide* Slide, bool SizeOnly);
  // Dialogs and template slides: loaded with index −1, no effects, own times.
  void LoadOwnTimes(TGlmSlide* Slide, TIniSection* Section);
};

class TSlideCache;
using TSlideProducedEvent = TMethod<void(TSlideCache* Sender, TDrawContainer* Container)>;
using TSlidesChangedEvent =
    TMethod<void(TSlideCache* Sender, std::span<const Ref<TDrawContainer>> Items, int32_t Count)>;

class TSlideCache : public TRefObject {
  KV_CLASS(TSlideCache)
  static constexpr int32_t kMaxDepth = 3;

  TSlideProducer* Producer = nullptr;
  bool OwnsProducer = false;
  int32_t Count = 0;
  Ref<TDrawContainer> Items[kMaxDepth];  // the first Count used, by ascending Index
  int32_t Depth = 1;
  uint32_t LastRebuildTick = 0;
  TSlideProducedEvent OnSlideProduced;
  TSlidesChangedEvent OnSlidesChanged;

  // Producer is required (with OwnsProducer the cache takes over the
  // caller's reference); Depth 1..3.
  static Ref<TSlideCache> Create(TSlideProducer* AProducer, bool AOwnsProducer, int32_t ADepth);

  // Brings the cached set towards the slides around Time; True when it
  // changed.
  bool Update(double Time);
  // Whether the slide of Index belongs to the set around Time.
  bool Wants(int32_t Index, double Time);

 protected:
  void Dispose() override;
  // The first and last index of the set around Time (First set here).
  int64_t WindowAt(double Time, int32_t& First);

 private:
  void SlidesChanged();
  void RemoveAt(int32_t I);
  bool RebuildResized();
};
