// Transitions defined by the show itself: an effect node of the project is
// a small slide (the effect slide) with its own objects and key frames,
// whose images may show the outgoing and the incoming slide. The transition
// layer asks CustomFilterFactory for the filter of such an effect; the
// filter builds the effect slide with a second slide producer over the same
// show and host, plays it along the transition's progress, and lends the
// effecter's two slide targets to the images that stand for the slides.
#pragma once

#include <cstdint>

#include "render3d/compositor/DrawManager3D3.h"
#include "show/slides/kvGlmSlideUtils3.h"

class TIniSection;
class TGlmSlide;

class TRealSlideFilter : public TSlideEffFilter {
  KV_CLASS(TRealSlideFilter)
  // Background source: 0 the effect slide's own, 1 the outgoing slide's,
  // 2 the incoming slide's, 3 the outgoing one's blended into the
  // incoming one's.
  int32_t CustomEffBg = 0;
  float Progress = 0;  // the last progress set, 0..1
  Ref<TSlideProducer> Producer;  // built the effect slide

  // The filter of an effect node: "TransparentBg" and "CustomEffBg".
  static Ref<TRealSlideFilter> Create(TIniSection* Node);
  // A producer over Owner's show and host, not owning either, without a
  // clock.
  static Ref<TSlideProducer> CreateProducer(TSlideProducer* Owner);

  TGlmSlide* EffectSlide() const;
  // Adds Outgoing (Incoming) to the tag list of the picture of every plain
  // image of the effect slide that stands for effect buffer 1 (2).
  void AttachTargets(TRenderTargetTexture* Outgoing, TRenderTargetTexture* Incoming);

  void Execute(TEffController* Controller) override;
  void Deactivate() override;
  // The effecter's slide targets 0 and 1 through AttachTargets.
  void BindTargets(TCustomD3DEffecter* Effecter) override;
  void UnbindTargets() override;
  void CreateDeviceResources(T3DDrawer* Drawer) override;
  void SetProgress(float AProgress) override;
  void SetSlides(TDrawItem* Outgoing, TDrawItem* Incoming) override;

 protected:
  void Dispose() override;
};

// The transition filter of a show-defined effect: Context is the incoming
// slide (a TGlmSlide of a TSlideProducer), CustomObject the effect node; a
// cross-fade without a node.
Ref<TDrawFilter> CreateSlideEffectFilter(TDrawItem* Context, TRefObject* CustomObject);

// Installs CreateSlideEffectFilter as the transition layer's factory.
void InitGlmSlideEffect();
