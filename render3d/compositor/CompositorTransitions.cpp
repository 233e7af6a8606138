// Transition drawing: the moment of a slide change. The transition record
// keeps its draw filter between frames; each frame renders one slide at a
// time into the effecter's slide target and lets the filter draw that
// picture through the effecter's controller, in the painter's order of the
// filter's kind. A slide-defined effect renders both slides into targets and
// draws its own slide over them.
#include <cmath>

#include "render3d/compositor/DrawManager3D3.h"
#include "render3d/transitions/Dev3DEffects2.h"
#include "render3d/transitions/kvDrawFilter2.h"
#include "render3d/transitions/kvGlmTypes2.h"

namespace {

// The effecter's slide targets go back to their pools on every way out.
struct TTargetsReturn {
  TCustomD3DEffecter* Effecter;
  ~TTargetsReturn() { Effecter->ReleaseTargets(); }
};

// While both slides of a slide-defined effect render into targets: their
// slide mode and the compositor's flag, cleared on every way out.
struct TEffectSlidesMode {
  T3DDrawer* Drawer;
  TDrawItem* Outgoing;
  TDrawItem* Incoming;
  TEffectSlidesMode(T3DDrawer* D, TDrawItem* O, TDrawItem* I, uint8_t Mode) : Drawer(D), Outgoing(O), Incoming(I) {
    Outgoing->SlideEffectMode = Mode;
    Incoming->SlideEffectMode = Mode;
    Drawer->RenderingEffectSlides = true;
  }
  ~TEffectSlidesMode() {
    Drawer->EffectSlide = nullptr;
    Drawer->RenderingEffectSlides = false;
    Outgoing->SlideEffectMode = 0;
    Incoming->SlideEffectMode = 0;
  }
};

// A push filter inverted for the outgoing slide, put back on every way out.
struct TPushInversion {
  TPushFilter* Filter;
  explicit TPushInversion(TPushFilter* F) : Filter(F) { Filter->Invert(); }
  ~TPushInversion() { Filter->Invert(); }
};

// The frame of a transition's warm-up: the transition alone.
class TTransitionWarmUp : public TDrawItem {
  KV_CLASS(TTransitionWarmUp)
  TDrawItem* Outgoing = nullptr;
  TDrawItem* Incoming = nullptr;
  TGlmFilter* Transition = nullptr;
  TViewParams View;
  TFloatPoint SlideSize;
  void Draw(T3DDrawer* Drawer) override { Drawer->DrawTransition(Outgoing, Incoming, Transition, View, SlideSize); }
  void Deactivate() override {
    Outgoing->Deactivate();
    Incoming->Deactivate();
    if (Transition->Filter) Transition->Filter->Deactivate();
  }
};

}  // namespace

bool T3DDrawer::WarmUpTransition(TDrawItem* Outgoing, TDrawItem* Incoming, TGlmFilter* Transition,
                                 const TViewParams& AView, const TFloatPoint& SlideSize) {
  if (!Outgoing || !Incoming || !Transition || !Transition->Effect || !(Transition->Duration > 0) || !IsReady() ||
      DrawDepth != 0)
    return false;
  Ref<TTransitionWarmUp> item = New<TTransitionWarmUp>();
  item->Outgoing = Outgoing;
  item->Incoming = Incoming;
  item->Transition = Transition;
  item->View = AView;
  item->SlideSize = SlideSize;
  struct TRestore {
    T3DDrawer* Drawer;
    TGlmFilter* Transition;
    double Time, ScaleX, ScaleY;
    bool NoPresent;
    ~TRestore() {
      Transition->Time = Time;
      Drawer->ScaleX = ScaleX;
      Drawer->ScaleY = ScaleY;
      Drawer->NoPresent = NoPresent;
    }
  } restore{this, Transition, Transition->Time, ScaleX, ScaleY, NoPresent};
  Transition->Time = Transition->Duration * 0.5;
  NoPresent = true;
  try {
    return RenderItem(item.Get());
  } catch (...) {
    return false;
  }
}

void TEffectItem::Draw(T3DDrawer* /*Drawer*/) {
  if (Filter) Filter->Execute(Controller);
}

void T3DDrawer::RenderEffectSlide(const TRect& /*Clip*/) {
  if (EffectSlide) PushViewParams(EffectSlide, EffectView);
}

TD3DTriController* T3DDrawer::RenderSlideForEffect(TDrawItem* Item, bool ExtendEdges, const TViewParams& AView) {
  if (!Effecter) return nullptr;
  struct TSlideReset {
    TDrawItem*& Slide;
    ~TSlideReset() { Slide = nullptr; }
  } reset{EffectSlide};
  EffectSlide = Item;
  GetViewParamsForRect(EffectView, AView);
  return Effecter->PrepareSlide(TEffectRenderProc::Of<&T3DDrawer::RenderEffectSlide>(this), ExtendEdges);
}

void T3DDrawer::GetCenteredEffectView(TViewParams& Result, const TViewParams& AView) const {
  Result = AView;
  const TRect& vp = AView.Viewport;
  const float w = AView.ViewRect.Right - AView.ViewRect.Left, h = AView.ViewRect.Bottom - AView.ViewRect.Top;
  const float left = float((double(vp.Right) - vp.Left - w) * 0.5), top = float((double(vp.Bottom) - vp.Top - h) * 0.5);
  Result.ViewOrigin = TFloatPoint{float(vp.Left), float(vp.Top)};
  Result.ViewRect = TFloatRect{left, top, left + w, top + h};
  Result.ViewSize = TFloatPoint{w, h};
}

void T3DDrawer::DrawTransition(TDrawItem* Outgoing, TDrawItem* Incoming, TGlmFilter* Transition,
                               const TViewParams& AView, const TFloatPoint& SlideSize) {
  if (!Transition) {
    PushViewParams(Outgoing, AView);
    return;
  }
  const TFloatRect& vr = AView.ViewRect;
  const TRect r{RoundToInt(vr.Left), RoundToInt(vr.Top), RoundToInt(vr.Right), RoundToInt(vr.Bottom)};
  TDrawFilter* f = Transition->Filter;
  auto* slideFilter = dynamic_cast<TSlideEffFilter*>(f);
  if (!f || !(slideFilter || SameRectOrBothEmpty(f->DrawRect, r))) {
    FreeAndNil(Transition->Filter);
    Ref<TDrawFilter> made =
        CreateTransitionFilter(r, Transition->Effect, Transition->Duration, Transition->SmoothLine, Incoming);
    if (made) made->DrawRect = r;
    Transition->Filter = f = made.Detach();
    slideFilter = dynamic_cast<TSlideEffFilter*>(f);
  }
  if (f) f->SetTime(float(Transition->Time));
  if (!f || Transition->Time < 0 || Transition->Time >= double(f->Duration)) {
    PushViewParams(Incoming, AView);
    return;
  }
  if (!Effecter) PrepareEffects();
  if (!Effecter) return;  // no screen: nothing can be drawn
  const double p = f->Progress();
  const double rw = double(r.Right) - r.Left, rh = double(r.Bottom) - r.Top;

  if (slideFilter) {
    TTargetsReturn release{Effecter};
    {
      TEffectSlidesMode mode{this, Outgoing, Incoming, slideFilter->SlideMode};
      Effecter->AcquireTargets(true);
      // Outgoing into target 0, incoming into target 1; target 0 is current
      // again afterwards.
      for (TDrawItem* slide : {Outgoing, Incoming}) {
        EffectSlide = slide;
        GetViewParamsForRect(EffectView, AView);
        EffectView.ViewRect = TFloatRect{0, 0, float(rw), float(rh)};
        Effecter->RenderToTarget(TEffectRenderProc::Of<&T3DDrawer::RenderEffectSlide>(this));
        Effecter->SwapTargets();
      }
    }
    slideFilter->SetProgress(float(p));
    slideFilter->SetSlides(Outgoing, Incoming);
    FillRect(TFColorA{0, 0, 0, 255}, AView.Viewport);
    slideFilter->BindTargets(Effecter);
    struct TUnbind {
      TSlideEffFilter* Filter;
      ~TUnbind() { Filter->UnbindTargets(); }
    } unbind{slideFilter};
    // Kept after the transition: pictures of the effect's slide scale to the
    // slide's own units.
    ScaleX = SlideSize.X / rw;
    ScaleY = SlideSize.Y / rh;
    if (slideFilter->EffectItem) PushViewParams(slideFilter->EffectItem.Get(), AView);
    return;
  }

  Ref<TEffectItem> item = New<TEffectItem>();
  item->Filter = f;
  Effecter->AcquireTargets(false);
  TTargetsReturn release{Effecter};
  TViewParams centered;
  GetCenteredEffectView(centered, AView);
  auto via = [&](TDrawItem* X) {
    item->Controller = RenderSlideForEffect(X, f->ExtendEdges, AView);
    PushViewParams(item.Get(), centered);
  };
  auto plain = [&](TDrawItem* X) { PushViewParams(X, AView); };
  const bool firstHalf = p < 0.5;
  const double half = double(f->Duration) * 0.5;
  if (dynamic_cast<TOverturnEffect*>(f)) {
    // One slide at a time; the other is positioned for its half.
    TDrawItem* shown = firstHalf != f->Reverse ? Outgoing : Incoming;
    via(shown);
    if (!f->Reverse) (firstHalf ? Incoming : Outgoing)->Prepare(this, half, half);
  } else if (dynamic_cast<TTwoSlidesEffect*>(f)) {
    // The slide that is behind first.
    const bool outgoingBehind = firstHalf == f->Reverse;
    via(outgoingBehind ? Outgoing : Incoming);
    via(outgoingBehind ? Incoming : Outgoing);
  } else if (f->Reverse) {
    plain(Incoming);
    via(Outgoing);
  } else if (auto* push = dynamic_cast<TPushFilter*>(f)) {
    {
      TPushInversion inverted{push};
      via(Outgoing);
    }
    via(Incoming);
  } else {
    plain(Outgoing);
    via(Incoming);
  }
}
