/*
 * Turns a show time into loaded, scaled slides and keeps a small window of them ready. The cache
 * asks the producer which index a time falls on, holds the containers from there on, and makes at
 * most one missing slide per update. Indices run on past the last slide: dividing by the slide
 * count gives the pass and the local slide, while −1 is the slide before the show. Slides take
 * their size from the view that SetScreenSize computes, and CurrentTiming must be assigned before
 * a container is produced. Ownership flags decide whether source, host and producer are freed on
 * disposal.
 */
#include "show/slides/kvGlmSlideUtils3.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>

#include "foundation/strings/kvCaseFolding.h"
#include "foundation/ini/kvIni.h"
#include "foundation/log/kvLog.h"
#include "foundation/runtime/kxExceptions.h"
#include "foundation/runtime/kxTypes.h"
#include "foundation/threads/kvTiming.h"
#include "render3d/compositor/DrawManager3D3.h"
#include "showdata/loader/kvGlmSlideRandom.h"
#include "showdata/loader/kvGlmSource2.h"

// While this is null, CreateDialog returns no dialog.
TCreateDialogHook CreateDialogHook = nullptr;

namespace {

// Used when the output has no height to divide by.
constexpr double kDefaultAspect = 1.333333333;
// The span end of every index below −1: the cursor never goes lower.
constexpr double kBeforeShowEnd = -1073741823.0;

// Template slides of the whole process count their passes here.
std::atomic<int32_t> TemplatePassCounter{0};

// A zero divisor gives 0 instead of infinity, so a degenerate size ends as an empty view.
float Quotient(float A, float B) { return B == 0 ? 0.0f : A / B; }

// The size of the slide picture in an output of W × H: the design aspect
// fitted into (or covering) the output at the zoom; an odd side below the
// output's grows by one.
TPoint ComputeViewSize(int32_t W, int32_t H, double Aspect, float ZoomX, float ZoomY, bool Cover) {
  // Takes the zoom out first, so the fit is done at 100 percent and the zoom is applied once at
  // the end.
  const float sx = float(W) / ZoomX * 100;
  const float sy = float(H) / ZoomY * 100;
  float fw = float(sy * Aspect);
  float fh = sy;
  float k;
  if (Cover) {
    // Covering enlarges until the smaller quotient reaches 1. An aspect of 4:3 in 1920 × 1080
    // starts as 1440 × 1080; the quotients are 0.75 and 1, so the view becomes 1920 × 1440.
    const float m = std::min(Quotient(fw, sx), Quotient(fh, sy));
    k = m > 0 ? 1 / m : 0;
  } else {
    // Fitting takes the smaller quotient, so neither side sticks out: 1440 × 1080 stays as it is
    // in 1920 × 1080.
    k = std::min(Quotient(sx, fw), Quotient(sy, fh));
  }
  // A factor this close to 1 is ignored, so float rounding cannot shift a side that already fits.
  if (std::fabs(k - 1) > 0.00001f) {
    fw *= k;
    fh *= k;
  }
  TPoint v{RoundToInt(fw * ZoomX / 100), RoundToInt(fh * ZoomY / 100)};
  // An odd 1365 becomes 1366 in a wider output; a side as large as the output stays odd, as it has
  // no room to grow.
  if ((v.X & 1) != 0 && v.X < W) ++v.X;
  if ((v.Y & 1) != 0 && v.Y < H) ++v.Y;
  return v;
}

// A view of Size centred at (CX, CY): its rectangle, clipped to the output
// unless Unclipped; an empty clip gives the empty rectangle.
TRect CentredRect(double CX, double CY, const TPoint& Size, int32_t W, int32_t H, bool Unclipped) {
  const int32_t left = RoundToInt(CX - Size.X * 0.5);
  const int32_t top = RoundToInt(CY - Size.Y * 0.5);
  // Right and bottom are built from the rounded corner, so the rectangle keeps exactly the given
  // size.
  const TRect full{left, top, left + Size.X, top + Size.Y};
  const TRect r{std::max(full.Left, 0), std::max(full.Top, 0), std::min(full.Right, W), std::min(full.Bottom, H)};
  if (IsRectEmpty(r)) return TRect{};
  return Unclipped ? full : r;
}

// Whole milliseconds, halves to even.
double WholeMs(double T) { return std::nearbyint(T); }

String DialogSectionName(const String& Number) { return u"dialog_" + Number + u"_"; }

}  // namespace

// ---------------------------------------------------------------------------
// TDrawContainer

void TDrawContainer::SetTime(double Time) {
  // The slide knows only the times of the first pass, so the offset of later passes is taken off.
  // The filter needs no offset, because SlideTiming was fetched with the running index.
  if (Slide) Slide->SetTime(Time - TimeOffset, true);
  if (EffectFilter) EffectFilter->Time = Time - SlideTiming.Start;
}

void TDrawContainer::Dispose() {
  EffectFilter = nullptr;
  Slide = nullptr;
  Timing = TTimingRef();
  TRefObject::Dispose();
}

// ---------------------------------------------------------------------------
// TSlideProducer

Ref<TSlideProducer> TSlideProducer::Create(TGlmSource* ASource, bool AOwnsSource,
                                           const TEffectResourceProvider& HostCallback, TGlmSlideHost* AHost) {
  KvAssert(ASource);
  Ref<TSlideProducer> p = New<TSlideProducer>();
  p->Source = ASource;
  p->OwnsSource = AOwnsSource;
  TIniSection* main = ASource->Main;
  const String buttons = GetString(FindItem(main, u"PathToButtons"));
  if (AHost) {
    // A host passed in is shared and stays with the caller, since OwnsHost is set only in the
    // other branch.
    p->Host = AHost;
  } else {
    p->Host = TGlmSlideHost::Create(ASource->Accessor, false, buttons,
                                    TSlideSizeCallBack::Of<&TSlideProducer::SlideSizeCallback>(p.Get()),
                                    TFindSectionCallBack::Of<&TSlideProducer::FindSectionCallback>(p.Get()),
                                    HostCallback)
                  .Detach();
    p->OwnsHost = true;
  }
  p->DesignWidth = GetInteger(FindItem(main, u"opt_scr_width"), 1920);
  p->DesignHeight = GetInteger(FindItem(main, u"opt_scr_height"), 1080);
  p->FullFixedSize = GetBool(FindItem(main, u"opt_scr_fullfixedsize"), false);
  p->Host->SlidesCount = ASource->SlideCount;
  p->Host->DesignSize = TPoint{p->DesignWidth, p->DesignHeight};
  p->Host->DecoderFlags[0] = 1;
  p->Host->DecoderFlags[1] = 1;
  return p;
}

// Frees only what is marked as owned, but clears the pointers in both cases.
void TSlideProducer::Dispose() {
  if (OwnsSource && Source) Free(Source);
  Source = nullptr;
  if (OwnsHost && Host) Free(Host);
  Host = nullptr;
  CurrentTiming = TTimingRef();
  TRefObject::Dispose();
}

// Gives the size after clipping to the output, so it can be smaller than the view.
TPoint TSlideProducer::SlideSizeCallback() {
  TRect r;
  GetSlideRect(r);
  return TPoint{r.Right - r.Left, r.Bottom - r.Top};
}

TIniSection* TSlideProducer::FindSectionCallback(const String& Name) {
  return Source && Source->Project ? Source->Project->FindSection(Name) : nullptr;
}

void TSlideProducer::SetScreenSize(const TPoint& Size, float AZoomX, float AZoomY, bool ACover) {
  ZoomX = AZoomX;
  ZoomY = AZoomY;
  TIniSection* main = Source->Main;
  // A project without a version counts as 13. Older ones take their aspect from opt_scr_ratio or
  // else from the output; newer ones take it from the design size.
  if (GetInteger(FindItem(main, u"MinorVersion"), 13) < 13) {
    Aspect = Size.Y < 1 ? kDefaultAspect : double(Size.X) / Size.Y;
    if (TIniItem* ratio = FindItem(main, u"opt_scr_ratio")) Aspect = GetFloat(ratio, Aspect);
  } else {
    Aspect = Size.Y >= 1 ? double(DesignWidth) / DesignHeight : kDefaultAspect;
  }
  Cover = ACover;
  OutputWidth = Size.X;
  OutputHeight = Size.Y;
  CenterX = float(OutputWidth) / 2;
  CenterY = float(OutputHeight) / 2;
  if (!FullFixedSize) {
    const TPoint v = ComputeViewSize(OutputWidth, OutputHeight, Aspect, ZoomX, ZoomY, Cover);
    ViewWidth = v.X;
    ViewHeight = v.Y;
  } else {
    // In this mode zoom, cover and aspect play no part in the view size.
    const TPoint v = FitSizeNoEnlarge(TPoint{DesignWidth, DesignHeight}, Size);
    ViewWidth = v.X;
    ViewHeight = v.Y;
  }
}

// Aspect and view keep their values until SetScreenSize runs again.
void TSlideProducer::SetDesignSize(const TPoint& Size) {
  DesignWidth = Size.X;
  DesignHeight = Size.Y;
  if (Host) Host->DesignSize = Size;
}

// Answers for an output of any size without touching the stored view. When covering, the rectangle
// may reach beyond the output.
void TSlideProducer::GetViewRect(TRect& Rect, const TPoint& Size) const {
  const double a = Size.Y > 0 ? double(DesignWidth) / DesignHeight : kDefaultAspect;
  const TPoint v = ComputeViewSize(Size.X, Size.Y, a, ZoomX, ZoomY, Cover);
  Rect = CentredRect(Size.X * 0.5, Size.Y * 0.5, v, Size.X, Size.Y, Cover);
}

void TSlideProducer::GetSlideRect(TRect& Rect) const {
  Rect = CentredRect(CenterX, CenterY, TPoint{ViewWidth, ViewHeight}, OutputWidth, OutputHeight, false);
}

bool TSlideProducer::GetScale(TFloatPoint& Scale) const {
  Scale = TFloatPoint{float(ViewWidth) / ZoomX * 100, float(ViewHeight) / ZoomY * 100};
  const bool wide = Scale.X >= 32;
  if (!wide) {
    if (ViewWidth < 1 || ViewHeight < 1)
      Scale = TFloatPoint{32, 18};
    else
      Scale = TFloatPoint{32, 32.0f * ViewHeight / ViewWidth};
  }
  return wide;
}

void TSlideProducer::GetSlideTimingRecord(int32_t Index, TSlideTiming& Timing) {
  Source->GetSlideTiming(Index, Timing);
}

// Moves the remembered cursor to the span that holds Time, so a steady playback needs few steps.
// With ends at 1000 and 2000, time 1500 moves it from 0 to 1. Exactly at 1000 it stays where it
// is, on 0 or on 1, so it does not flicker at the border.
void TSlideProducer::GetSlideRange(double Time, int32_t& First) {
  const double t = WholeMs(Time);
  auto end = [this](int32_t I) {
    TSlideTiming s;
    Source->GetSlideTiming(I, s);
    // Both sides are compared in whole milliseconds, so tiny fractions cannot move the cursor.
    return WholeMs(GetSpanOutEnd(s));
  };
  // Without a positive show length the spans stop growing after the first
  // pass: the cursor stays within it (−1 without slides).
  const int32_t last =
      Source->ShowLength > 0 ? std::numeric_limits<int32_t>::max() : std::max(Source->SlideCount - 1, -1);
  if (Cursor > last) Cursor = last;
  while (Cursor > -1 && end(Cursor - 1) > t) --Cursor;
  while (Cursor < last && end(Cursor) < t) ++Cursor;
  First = Cursor;
}

Ref<TDrawContainer> TSlideProducer::ProduceSlide(int32_t Index) {
  KvAssertMsg(bool(CurrentTiming), u"TSlideProducer.CurrentTiming not Assigned");
  Ref<TDrawContainer> c = New<TDrawContainer>();
  c->Index = Index;
  c->Timing = CurrentTiming;
  // Uses the running index and not the local one, so the times are those of the actual pass.
  GetSlideTimingRecord(Index, c->SlideTiming);
  if (TLog* log = GetLog()) log->WriteInt(u"....................................... ", Index);
  const int32_t n = Source->SlideCount;
  // An empty show has only its before-show slide.
  if (Index >= 0 && n < 1) return c;
  int32_t pass = 0;
  int32_t local = Index;
  if (Index >= n) {
    // With 5 slides, index 12 is pass 2 and local slide 2, and its times are shifted by two show
    // lengths.
    pass = Index / n;
    local = Index - pass * n;
    c->TimeOffset = pass * Source->ShowLength;
  }
  c->Slide = CreateSlide(local, pass);
  if (c->Slide) {
    // Remembered so that RebuildResized can tell whether the view has changed since.
    c->SlideSize = c->Slide->Size;
    c->EffectFilter = c->Slide->EffectFilter.Get();
  }
  return c;
}

// Works in two steps around loading: the size must be set first, and the scale that maps it to the
// view follows. A view 960 wide at zoom 50 has a slide size of 1920, which gives a scale of 50.
void TSlideProducer::ApplyScale(TGlmSlide* Slide, bool SizeOnly) {
  TFloatPoint scale;
  GetScale(scale);
  if (SizeOnly) {
    Slide->SetSize(scale);
    return;
  }
  Slide->Props->SetParamValue(ap_ScaleX, float(ViewWidth) * 100 / Slide->Size.X);
  Slide->Props->SetParamValue(ap_ScaleY, float(ViewHeight) * 100 / Slide->Size.Y);
}

Ref<TGlmSlide> TSlideProducer::CreateSlide(int32_t Index, int32_t Pass) {
  TIniFile* project = Source->Project;
  Ref<TGlmSlide> s;
  if (Index < 0) {
    s = TGlmSlide::Create(Host, Pass, this);
    ApplyScale(s.Get(), true);
    TSlideTiming t;
    Source->GetSlideTiming(-1, t);
    s->Start = t.Start;
    s->NextEffectBegin = t.NextEffectBegin;
    s->InEffectDuration = t.InEffectDuration;
    s->OutEffectDuration = t.OutEffectDuration;
    // The slide before the show has no section of its own and takes its background from the first
    // slide.
    if (TIniSection* first = GetSlideSection(project, 0)) s->ReadBackground(Source->Main, first);
  } else {
    KvAssertMsg(Source->SlideCount >= 1, u"No Slides in Presentation");
    Index %= Source->SlideCount;
    TIniSection* section = GetSlideSection(project, Index);
    // The caller gets no slide, but ProduceSlide still returns its container, so the cache holds
    // the index and does not ask again.
    if (!section) return nullptr;
    s = TGlmSlide::Create(Host, Pass, this);
    s->Index = Index;
    s->Pass = Pass;
    ApplyScale(s.Get(), true);
    TSlideTiming t;
    Source->GetSlideTiming(Index, t);
    s->LoadSlide(Source->Main, section, Source->Times, false, Index, t.InEffectDuration, t.OutEffectDuration,
                 false);
    Ref<TGlmFilter> f = TGlmFilter::Create();
    double duration = 0;
    float smooth = 0;
    // Detach hands the effect over to the filter. The call also fills in the duration and
    // smoothness used next.
    f->Effect = Source->CreateSlideEffect(Index, duration, smooth).Detach();
    f->Duration = duration;
    f->SmoothLine = smooth;
    s->EffectFilter = f;
  }
  ApplyScale(s.Get(), false);
  return s;
}

// Shared by dialogs and templates, which lie outside the running show and so have no slide index.
// The caller sets Start and NextEffectBegin beforehand.
void TSlideProducer::LoadOwnTimes(TGlmSlide* Slide, TIniSection* Section) {
  ApplyScale(Slide, true);
  Slide->LoadSlide(Source->Main, Section, Source->Times, false, -1, 0, 0, true);
  ApplyScale(Slide, false);
}

Ref<TGlmSlide> TSlideProducer::CreateDialog(const String& Name) {
  TIniFile* project = Source->Project;
  TIniSection* section = nullptr;
  if (Name == u"help") {
    // Help is searched by its flag and not by name. Sections are tried from 1 upwards, and the
    // first gap in the numbers ends the search.
    for (int32_t n = 1;; ++n) {
      TIniSection* s = project->FindSection(DialogSectionName(IntToStr(n)));
      if (!s) break;
      if (GetBool(FindItem(s, u"help"), false)) {
        section = s;
        break;
      }
    }
  } else {
    String sectionName = u"dialog_" + Name;
    const int32_t count = GetInteger(FindItem(Source->Main, u"opt_customdialogscount"), 0);
    for (int32_t k = 1; k <= count; ++k) {
      // A name from the custom list leads to a numbered section, whatever its case: if
      // custom_dialog2 is Menu, then menu opens dialog_2_. Other names keep the section dialog_
      // plus the name.
      if (SameTextFolded(GetString(FindItem(Source->Main, u"custom_dialog" + IntToStr(k))), Name)) {
        sectionName = DialogSectionName(IntToStr(k));
        break;
      }
    }
    section = project->FindSection(sectionName);
  }
  if (!section || !CreateDialogHook) return nullptr;
  Ref<TGlmSlide> d = CreateDialogHook(Host, this, Name, GetBool(FindItem(section, u"DialogPause"), true));
  if (!d) return nullptr;
  d->Start = 0;
  d->NextEffectBegin = 0;
  d->InEffectDuration = 0;
  d->OutEffectDuration = 0;
  LoadOwnTimes(d.Get(), section);
  // Puts the dialog at its first moment before the caller gets it.
  d->SetTime(0, true);
  return d;
}

Ref<TGlmSlide> TSlideProducer::CreateTemplateSlide(TIniSection* Section) {
  if (!Section) return nullptr;
  // The counter is shared by the process and atomic, so templates made on several threads still
  // get different pass numbers.
  Ref<TGlmSlide> s = TGlmSlide::Create(Host, TemplatePassCounter.fetch_add(1), this);
  s->Start = 0;
  s->NextEffectBegin = GetInteger(FindItem(Section, u"CustomEffTime"), 2000);
  LoadOwnTimes(s.Get(), Section);
  return s;
}

// ---------------------------------------------------------------------------
// TSlideCache

Ref<TSlideCache> TSlideCache::Create(TSlideProducer* AProducer, bool AOwnsProducer, int32_t ADepth) {
  KvAssert(AProducer);
  KvAssert(ADepth >= 1 && ADepth <= kMaxDepth);
  Ref<TSlideCache> c = New<TSlideCache>();
  c->Producer = AProducer;
  c->OwnsProducer = AOwnsProducer;
  // Holds the range in the stored value as well, since the window and the array bounds depend on
  // it.
  c->Depth = std::clamp(ADepth, 1, kMaxDepth);
  return c;
}

void TSlideCache::Dispose() {
  // The containers go before the producer, because their slides were created with it and its host.
  for (Ref<TDrawContainer>& item : Items) item = nullptr;
  Count = 0;
  if (OwnsProducer && Producer) Free(Producer);
  Producer = nullptr;
  TRefObject::Dispose();
}

void TSlideCache::SlidesChanged() {
  // Receivers get the whole array, but only the first Count entries hold containers.
  if (OnSlidesChanged) OnSlidesChanged(this, std::span<const Ref<TDrawContainer>>(Items), Count);
}

void TSlideCache::RemoveAt(int32_t I) {
  // The container stays alive until the receivers were told.
  Ref<TDrawContainer> gone = std::move(Items[I]);
  for (int32_t j = I; j + 1 < Count; ++j) Items[j] = std::move(Items[j + 1]);
  --Count;
  Items[Count] = nullptr;
  SlidesChanged();
}

int64_t TSlideCache::WindowAt(double Time, int32_t& First) {
  First = 0;
  Producer->GetSlideRange(Time, First);
  // Added in 64 bits because First can come close to the largest 32-bit value, where the sum would
  // overflow.
  return int64_t(First) + Depth - 1;
}

bool TSlideCache::Wants(int32_t Index, double Time) {
  int32_t first = 0;
  const int64_t last = WindowAt(Time, first);
  return Index >= first && Index <= last;
}

// Brings the cache one step closer to the window at Time and answers whether the set changed.
// Several calls may be needed to fill it.
bool TSlideCache::Update(double Time) {
  // 1.
  int32_t first = 0;
  const int64_t last = WindowAt(Time, first);
  auto inWindow = [&](int32_t I) { return I >= first && I <= last; };
  // 2. The last container is never dropped.
  bool dropped = false;
  // The index does not advance after a removal, as the next container has moved into its place.
  for (int32_t i = 0; i < Count && Count > 1;) {
    if (inWindow(Items[i]->Index)) {
      ++i;
    } else {
      RemoveAt(i);
      dropped = true;
    }
  }
  // 3.
  int32_t missing = 0;
  bool found = false;
  // Looks from the front, so the slide needed soonest is made first.
  for (int64_t j = first; j <= last && !found; ++j) {
    const int32_t idx = int32_t(j);
    bool cached = false;
    for (int32_t i = 0; i < Count; ++i) cached = cached || Items[i]->Index == idx;
    if (!cached) {
      missing = idx;
      found = true;
    }
  }
  // 4. One new slide per call.
  if (found && Count < kMaxDepth) {
    Ref<TDrawContainer> c = Producer->ProduceSlide(missing);
    // Told before the container enters the cache, so a receiver can prepare it before
    // SlidesChanged announces it.
    if (OnSlideProduced) OnSlideProduced(this, c.Get());
    int32_t at = 0;
    while (at < Count && Items[at]->Index < missing) ++at;
    // Shifts from the back to open a gap and keep the indices ascending: with 4 and 6 held, 5 goes
    // to position 1.
    for (int32_t j = Count; j > at; --j) Items[j] = std::move(Items[j - 1]);
    Items[at] = std::move(c);
    ++Count;
    SlidesChanged();
    return true;
  }
  // 5. A drop alone changed the set too.
  return RebuildResized() || dropped;
}

bool TSlideCache::RebuildResized() {
  TFloatPoint scale;
  // Limits rebuilding while the output is being resized. The unsigned difference stays right when
  // the tick counter wraps. A view too small for a real scale is ignored.
  if (uint32_t(GetTickMs()) - LastRebuildTick < 100 || !Producer->GetScale(scale)) return false;
  bool rebuilt = false;
  for (int32_t i = 0; i < Count; ++i) {
    // A container without a slide has nothing to resize.
    if (!Items[i]->Slide || (Items[i]->SlideSize.X == scale.X && Items[i]->SlideSize.Y == scale.Y)) continue;
    Ref<TDrawContainer> c = Producer->ProduceSlide(Items[i]->Index);
    if (OnSlideProduced) OnSlideProduced(this, c.Get());
    // The old container is held until the receivers know the new one, so what they still use does
    // not vanish during the call.
    Ref<TDrawContainer> old = std::move(Items[i]);
    Items[i] = std::move(c);
    SlidesChanged();
    old = nullptr;
    LastRebuildTick = uint32_t(GetTickMs());
    // Pauses after each rebuilt slide, since one call may rebuild several in a row.
    SleepMs(50);
    rebuilt = true;
  }
  return rebuilt;
}
