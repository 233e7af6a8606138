/*
 * Plays a transition that is itself a small slide. The factory makes a second producer from the
 * incoming slide's producer, builds the effect slide from the project node and wraps both in a
 * filter. The filter then maps transition progress to the effect slide's time, lends the two slide
 * targets to the images that stand for the slides, and takes backgrounds and layer objects from
 * the real slides. Targets are bound before drawing and unbound afterwards, one unbind for each
 * bind.
 */
#include "show/objects/GlmSlideEffect.h"

#include <cmath>
#include <cstring>

#include "foundation/ini/kvIni.h"
#include "foundation/lists/kvLists.h"
#include "foundation/runtime/kxExceptions.h"
#include "graphics/pictures/kvImage.h"
#include "render3d/screen/Dev3DRTPool.h"
#include "render3d/transitions/Dev3DEffects2.h"
#include "render3d/transitions/kvDrawFilter.h"
#include "show/objects/kvGlmObjects4.h"
#include "showdata/loader/kvGlmSource2.h"

namespace {

// Every object of the tree whose class is exactly TGlmImage.
template <class F>
void ForEachPlainImage(TGlmObject* Obj, const F& Fn) {
  // The exact name test leaves out derived image classes, and it is what makes the static cast
  // valid. Children are visited after their parent, at any depth.
  if (std::strcmp(Obj->ClassName(), "TGlmImage") == 0) Fn(static_cast<TGlmImage*>(Obj));
  for (int32_t i = 0; i < Obj->GetChildCount(); ++i) ForEachPlainImage(Obj->GetChild(i), Fn);
}

void CopyBackground(TGlmSlide* To, const TBackgroundParams& From) {
  To->SetBackgroundFileName(From.FileName);
  To->SetBackgroundSize(From.Size);
  To->SetBackgroundColor1(From.Color1);
  To->SetBackgroundColor2(From.Color2);
  To->SetBackgroundStyle(From.Style);
}

}  // namespace

Ref<TRealSlideFilter> TRealSlideFilter::Create(TIniSection* Node) {
  Ref<TRealSlideFilter> f = New<TRealSlideFilter>();
  f->SlideMode = GetBool(FindItem(Node, u"TransparentBg"), false);
  f->CustomEffBg = GetInteger(FindItem(Node, u"CustomEffBg"), 0);
  return f;
}

Ref<TSlideProducer> TRealSlideFilter::CreateProducer(TSlideProducer* Owner) {
  return TSlideProducer::Create(Owner->Source, false, TEffectResourceProvider(), Owner->Host);
}

void TRealSlideFilter::Dispose() {
  // The effect slide goes first, while the producer that built it still exists.
  EffectItem = nullptr;
  Producer = nullptr;
  TSlideEffFilter::Dispose();
}

TGlmSlide* TRealSlideFilter::EffectSlide() const { return static_cast<TGlmSlide*>(EffectItem.Get()); }

void TRealSlideFilter::Execute(TEffController* /*Controller*/) {}

void TRealSlideFilter::Deactivate() {
  if (EffectItem) EffectItem->Deactivate();
}

void TRealSlideFilter::BindTargets(TCustomD3DEffecter* Effecter) {
  AttachTargets(Effecter->GetSlideTarget(0), Effecter->GetSlideTarget(1));
}

void TRealSlideFilter::AttachTargets(TRenderTargetTexture* Outgoing, TRenderTargetTexture* Incoming) {
  if (!EffectItem) return;
  // Each call adds one more entry to a picture's tag list, and UnbindTargets removes one per
  // image, so the calls have to come in pairs. Images with a buffer number other than 1 or 2, or
  // without a picture, are passed over.
  ForEachPlainImage(EffectSlide(), [&](TGlmImage* Image) {
    TRenderTargetTexture* target = nullptr;
    if (Image->ReplaceWithEffectBuffer == 1) target = Outgoing;
    if (Image->ReplaceWithEffectBuffer == 2) target = Incoming;
    if (!target || !Image->Image) return;
    // The tag list owns its entries.
    target->AddRef();
    Image->Image->GetTagList()->Add(target);
  });
}

void TRealSlideFilter::UnbindTargets() {
  if (!EffectItem) return;
  ForEachPlainImage(EffectSlide(), [](TGlmImage* Image) {
    TList* tags = Image->Image ? Image->Image->Tags : nullptr;
    int32_t index = 0;
    if (!tags || !tags->FindByClass<TRenderTargetTexture>(index)) return;
    // The entry is taken off the list before it is freed, so the list never holds a pointer to a
    // released target.
    TObject* target = tags->Get(index);
    tags->Delete(index);
    Free(target);
  });
}

void TRealSlideFilter::CreateDeviceResources(T3DDrawer* Drawer) {
  if (EffectItem) EffectSlide()->CreateDeviceResources(Drawer);
}

void TRealSlideFilter::SetProgress(float AProgress) {
  // Progress runs linearly from the slide's start to its next effect: with Start 1000,
  // NextEffectBegin 3000 and progress 0.25, the slide is set to time 1500.
  if (TGlmSlide* s = EffectSlide()) s->SetTime(s->Start + AProgress * (s->NextEffectBegin - s->Start), true);
  Progress = AProgress;
}

void TRealSlideFilter::SetSlides(TDrawItem* Outgoing, TDrawItem* Incoming) {
  auto* e = EffectSlide();
  auto* a = dynamic_cast<TGlmSlide*>(Outgoing);
  auto* b = dynamic_cast<TGlmSlide*>(Incoming);
  // All three slides must be present. A value of CustomEffBg outside 1 to 3 then leaves the effect
  // slide's own background as it is.
  KvAssertMsg(e && a && b, u"TRealSlideFilter.SetSlides: slides expected");
  switch (CustomEffBg) {
    case 1:
      CopyBackground(e, a->Background);
      e->ShareBackground(a);
      e->SetLayerObjects(a, nullptr);
      break;
    case 2:
      CopyBackground(e, b->Background);
      e->ShareBackground(b);
      e->SetLayerObjects(b, nullptr);
      break;
    case 3: {
      CopyBackground(e, a->Background);
      const TBackgroundParams& g = b->Background;
      // The incoming background is mixed in by the stored Progress, so SetProgress has to run
      // before this call for the blend to match the current moment.
      e->SetSecondBackground(Progress, g.Style, g.Color1, g.Color2, g.FileName, g.Size);
      e->ShareBackground(a);
      e->ShareBackground(b);
      e->SetLayerObjects(a, b);
      break;
    }
    default:
      break;
  }
}

Ref<TDrawFilter> CreateSlideEffectFilter(TDrawItem* Context, TRefObject* CustomObject) {
  auto* node = dynamic_cast<TIniSection*>(CustomObject);
  // Without an effect node there is no slide to play, so a plain alpha filter is returned and
  // Context is not looked at.
  if (!node) return TAlphaFilter::Create();
  auto* slide = dynamic_cast<TGlmSlide*>(Context);
  KvAssertMsg(slide, u"CreateSlideEffectFilter: the slide is no TGlmSlide");
  auto* owner = dynamic_cast<TSlideProducer*>(slide->Owner);
  KvAssertMsg(owner, u"CreateSlideEffectFilter: the slide has no producer");
  Ref<TSlideProducer> producer = TRealSlideFilter::CreateProducer(owner);
  producer->SetDesignSize(TPoint{GetInteger(FindItem(node, u"opt_scr_width"), 1920),
                                 GetInteger(FindItem(node, u"opt_scr_height"), 1080)});
  // Scales are percentages: a slide 1920 wide at scale 50 gives a screen width of 960. The effect
  // slide thus fills the same area as the incoming slide, whatever design size its node names.
  const TPoint screen{int32_t(std::lround(double(slide->Size.X) * slide->GetScaleX() / 100)),
                      int32_t(std::lround(double(slide->Size.Y) * slide->GetScaleY() / 100))};
  producer->SetScreenSize(screen, 100, 100, owner->IsCoverMode());
  Ref<TGlmSlide> effect = producer->CreateTemplateSlide(node);
  Ref<TRealSlideFilter> f = TRealSlideFilter::Create(node);
  if (effect) effect->IsEffectSource = 1;
  // The filter keeps the producer along with the slide, because the local references end with this
  // function. If no template slide was made, EffectItem stays nil, and binding, unbinding and
  // device resources become no-ops.
  f->EffectItem = effect;
  f->Producer = producer;
  return f;
}

void InitGlmSlideEffect() { CustomFilterFactory = &CreateSlideEffectFilter; }
