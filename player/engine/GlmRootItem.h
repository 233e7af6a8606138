// The scene root: the one draw item the engine hands to the 3D drawer each
// frame.
//
// Compose picks, from the slide set in use, the slide or the pair of slides
// in transition that is visible at the show time, sets their time and lists
// them with the overlay layer as the children; Draw then draws them: a
// transition through the drawer's transition pass, single slides centred in
// the view, an optional sharpen pass over the slides, and the overlay on
// top (never sharpened). The root remembers last frame's children so that
// the engine can skip frames in which nothing changed.
//
// The root draws no motion-blur sub-frames.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

#include "render3d/compositor/DrawManager3D3.h"
#include "render3d/screen/Dev3DApp2.h"
#include "show/slides/kvGlmSlideUtils3.h"

class TRootItem : public TDrawItem {
  KV_CLASS(TRootItem)
  // In drawing order; the last is always the overlay slot (may be nil).
  // Not owned: the slides belong to the set's containers.
  std::vector<TDrawItem*> Children;
  std::vector<TDrawItem*> PrevChildren;  // last frame's children
  bool FillBackground = false;
  TGlmFilter* Effect = nullptr;  // the incoming slide's transition while shown; not owned
  double EffectTime = 0;         // the effect's time at the last SetEffect
  TGlmFilter* LastEffect = nullptr;  // last frame's effect; not owned, only compared
  double SceneTime = 0;          // the time of the last slide composed
  bool InTransition = false;
  TViewParams ViewParams;        // set by the engine before Compose
  TFColor BackColor{0, 0, 0};    // blue, green, red
  float SharpenAmount = 0;
  double TimeShift = 0;          // ms added to every slide's clock
  // The slides' clock (with the shift) at the last Compose; NaN when the
  // next frame does not follow on from it (the engine clears it when the
  // show's time jumps).
  double LastClock = std::nan("");

  explicit TRootItem(bool AFillBackground) : FillBackground(AFillBackground) {}
  static Ref<TRootItem> Create(bool AFillBackground) { return New<TRootItem>(AFillBackground); }

  bool IsModified() override;
  void Deactivate() override;
  void Draw(T3DDrawer* Drawer) override;

  // Chooses the children for the show time from the first Count of
  // Slides[0..High]; False when no slide has started (nothing to draw).
  // A slide that started since the last frame, while the show played on,
  // and was not in it is composed at its start, however late this frame
  // comes: its first frame shows it as it begins (a clip on it at its first
  // frame).
  bool Compose(const Ref<TDrawContainer>* Slides, int32_t High, int32_t Count, TDrawItem* Overlay);
  // ViewParams; for a slide its design size, centred in the view rectangle.
  TViewParams ChildViewParams(TDrawItem* Child) const;
  void SetChild(int32_t Index, TDrawItem* Item);
  void SetEffect(TGlmFilter* AEffect);
  // Fills the bands outside the slide with BackColor when FillBackground.
  void FillOutside(T3DDrawer* Drawer);

 protected:
  void Dispose() override;
};
