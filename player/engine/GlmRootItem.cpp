/*
 * Chooses and draws the slide or slide pair of a frame, with an overlay slot on top. Compose first
 * moves the current children and effect into PrevChildren and LastEffect and clears the modified
 * flags; SetChild and SetEffect then compare against those copies and raise Modified1 on a
 * difference. IsModified reads the outcome, and Draw works from the Children and Effect that
 * Compose left. TimeShift therefore has to be set before Compose, and ViewParams before Draw.
 */
#include "player/engine/GlmRootItem.h"

#include <algorithm>

#include "show/objects/kvGlmObjects4.h"

namespace {

// The slide's clock plus the root's shift.
double ClockTime(const TDrawContainer* C, double Shift) {
  return (C->Timing ? C->Timing->GetTime() : 0.0) + Shift;
}

}  // namespace

void TRootItem::Dispose() {
  Children.clear();
  Children.shrink_to_fit();
  PrevChildren.clear();
  PrevChildren.shrink_to_fit();
  Effect = nullptr;
  LastEffect = nullptr;
  TDrawItem::Dispose();
}

bool TRootItem::IsModified() {
  if (Modified1 || Modified2) return true;
  for (TDrawItem* c : Children)
    if (c && c->IsModified()) return true;
  return false;
}

void TRootItem::Deactivate() {
  for (TDrawItem* c : Children)
    if (c) c->Deactivate();
  if (Effect && Effect->Filter) Effect->Filter->Deactivate();
}

TViewParams TRootItem::ChildViewParams(TDrawItem* Child) const {
  TViewParams p = ViewParams;
  if (auto* slide = dynamic_cast<TGlmSlide*>(Child)) {
    const TFloatRect& v = ViewParams.ViewRect;
    // A slide 1280 wide in a view from 0 to 1920 gets the origin (1920 - 1280) * 0.5 = 320.
    // Children that are no slides keep the view as it is.
    p.ViewSize = TFloatPoint{slide->Size.X, slide->Size.Y};
    p.ViewOrigin = TFloatPoint{float(double(v.Right - v.Left - slide->Size.X) * 0.5 + v.Left),
                               float(double(v.Bottom - v.Top - slide->Size.Y) * 0.5 + v.Top)};
  }
  return p;
}

void TRootItem::SetChild(int32_t Index, TDrawItem* Item) {
  const size_t i = size_t(Index);
  if (Children.size() <= i) Children.resize(i + 1, nullptr);
  Children[i] = Item;
  const bool same = i < PrevChildren.size() && PrevChildren[i] == Item;
  if (Modified1 || !same) Modified1 = true;
}

void TRootItem::SetEffect(TGlmFilter* AEffect) {
  // A frame with the same effect at the same time, or with none as the
  // last one, is unchanged by it.
  const double time = AEffect ? AEffect->Time : 0.0;
  // EffectTime still holds the time of the previous SetEffect, so it has to be compared before the
  // next line overwrites it.
  if (AEffect != LastEffect || time != EffectTime) Modified1 = true;
  EffectTime = AEffect ? AEffect->Time : 0.0;
  Effect = AEffect;
}

void TRootItem::FillOutside(T3DDrawer* Drawer) {
  if (FillBackground) Drawer->FillOutsideSlide(BackColor);
}

bool TRootItem::Compose(const Ref<TDrawContainer>* Slides, int32_t High, int32_t Count, TDrawItem* Overlay) {
  const double lastClock = LastClock;
  // NaN makes lastClock <= start false in the next Compose, so no slide is then held at its start.
  LastClock = Count > 0 && Slides[0] ? ClockTime(Slides[0].Get(), TimeShift) : std::nan("");
  PrevChildren = Children;
  Children.clear();
  LastEffect = Effect;
  Effect = nullptr;
  Modified1 = false;
  Modified2 = false;
  if (Count > High + 1) Count = High + 1;
  if (Count <= 0) {
    SetEffect(nullptr);
    return false;
  }
  // Later slides win: the search runs backwards and the first slide whose start has been reached
  // ends it.
  for (int32_t i = Count - 1; i >= 0; --i) {
    TDrawContainer* si = Slides[i].Get();
    if (!si) continue;
    if (ClockTime(si, TimeShift) < si->SlideTiming.Start) continue;
    int32_t j = i;
    if (i > 0 && si->EffectFilter && Slides[i - 1]) {
      TDrawContainer* prev = Slides[i - 1].Get();
      // The previous slide joins in only while its own clock lies between its start and the end of
      // its out span.
      const double tp = ClockTime(prev, TimeShift);
      if (!(tp < prev->SlideTiming.Start || tp > GetSpanOutEnd(prev->SlideTiming))) j = i - 1;
    }
    double tk = 0;
    for (int32_t k = j; k <= i; ++k) {
      TDrawContainer* c = Slides[k].Get();
      tk = ClockTime(c, TimeShift);
      if (k == i) {
        const double end = GetSpanOutEnd(c->SlideTiming);
        if (tk > end) tk = end;
        const double start = c->SlideTiming.Start;
        const bool shown = std::find(PrevChildren.begin(), PrevChildren.end(), c->Slide.Get()) != PrevChildren.end();
        // With a start of 5000, a last clock of 4990 and a clock of 5030, a slide not among the
        // previous children gets 5000.
        if (!shown && lastClock <= start && tk > start) tk = start;
      }
      c->SetTime(tk);
    }
    SceneTime = tk;
    TDrawContainer* sj = Slides[j].Get();
    if (j < i && si->EffectFilter->Effect) {
      SetChild(0, sj->Slide.Get());
      SetChild(1, si->Slide.Get());
      SetChild(2, Overlay);
      SetEffect(si->EffectFilter);
      InTransition = true;
    } else {
      SetChild(0, sj->Slide.Get());
      SetChild(1, Overlay);
      SetEffect(nullptr);
      InTransition = false;
    }
    return true;
  }
  return false;
}

void TRootItem::Draw(T3DDrawer* Drawer) {
  const bool sharpen = SharpenAmount > 0.0f && Drawer->GetShaderSupportLevel() == 2;
  if (sharpen) Drawer->BeginSharpenPass();
  // A child's view, re-based on the pass's target while sharpening.
  auto viewOf = [&](TDrawItem* Child) {
    TViewParams p = ChildViewParams(Child);
    if (!sharpen) return p;
    TViewParams r;
    Drawer->GetViewParamsForRect(r, p);
    return r;
  };
  const size_t n = Children.size();
  size_t drawn = 0;
  if (Effect && n >= 2) {
    TDrawItem* incoming = Children[1];
    const TFloatPoint size = ChildViewParams(incoming).ViewSize;
    Drawer->DrawTransition(Children[0], incoming, Effect, viewOf(Children[0]), size);
    drawn = 2;
  }
  // Stops before the last child, the overlay slot, which has to wait until the sharpen pass has
  // ended.
  for (size_t k = drawn; k + 1 < n; ++k)
    if (Children[k]) Drawer->PushViewParams(Children[k], viewOf(Children[k]));
  if (sharpen) Drawer->EndSharpenPass(SharpenAmount);
  TDrawItem* last = n > 0 ? Children[n - 1] : nullptr;
  // A TThirdSlide overlay calls FillOutside on its Root while it draws, so the bands are filled
  // here only when the slot is empty.
  if (!last)
    FillOutside(Drawer);
  else
    Drawer->PushViewParams(last, ChildViewParams(last));
}
