// The self-drawn scroll bar: two arrow buttons at the ends, a flat track
// and a draggable thumb, drawn from the style item "scroll". Pressing an
// arrow or the track steps the position at once and keeps stepping while
// the left button is held, through the frame device's deferred updates.
// UI thread only.
#pragma once

#include <cstdint>

#include "ui/styles/kvStdFrameControls.h"
#include "ui/styles/styled/kvStyledControls.h"

class TImage;

// The bar's thickness and arrow glyphs at one scale.
class TScrollStyle : public TCustomStyle {
  KV_CLASS(TScrollStyle)
  // The thickness at scale 1.
  static constexpr int32_t kBarSize = 16;

  // [direction: 0 left, 1 up, 2 right, 3 down][variant: 0 full, 1 the
  // selection colour, 2 dim], made on first use.
  Ref<TImage> Arrows[4][3];
  int32_t BarSize = 0;

  void Init() override;
  // Direction is taken mod 4; nil when the icon is missing.
  TImage* GetArrow(int32_t Direction, int32_t Variant);

 protected:
  void Dispose() override;
};

TScrollStyle* GetScrollStyle(TFrameControl* Control);

class TStyledScrollBar : public TFrameScrollBar {
  KV_CLASS(TStyledScrollBar)
  // Parts: 1 first arrow, 2 second arrow, 3 track before the thumb, 4 track
  // after it, 5 the thumb.
  static Ref<TStyledScrollBar> Create(TDrawFrame* AFrame, uint8_t AKind);

  TScrollStyle* Style = nullptr;  // the item's
  Ref<TStageView> ArrowView1;
  Ref<TStageView> ArrowView2;
  TStyledThumb* Thumb = nullptr;  // a child control
  int32_t LayoutLock = 0;
  uint8_t HotArrow = 0;
  uint8_t PaintedHot = 0;
  uint8_t PaintedEnabled = 0;
  int32_t ActivePart = 0;
  int32_t PaintedPart = 0;
  // Control coordinates, while the left button is held.
  TPoint LastPos;
  // Low 32 bits of the process clock in milliseconds.
  uint32_t NextStepTime = 0;
  int32_t RepeatRequests = 0;
  int32_t InUpdate = 0;

  // The empty rectangle for other part numbers.
  TRect GetPartRect(int32_t Part);
  // 0 outside, on the thumb or on no part; else the part 1 .. 4.
  int32_t HitCode(int32_t X, int32_t Y);
  void Layout();
  void ThumbDrag(int32_t& X, int32_t& Y);
  // One step of the active part, which ends when the mouse left it.
  void StepActivePart();

  void ValuesChanged() override;
  void SizeChanged() override;
  void EnabledChanged() override;
  void ConstrainSize(int32_t& W, int32_t& H) override;
  int32_t MouseHitTest(TFrameMouseData* Mouse) override;
  bool HitTest(int32_t X, int32_t Y) override;
  void MouseEvent(TFrameMouseData* Mouse) override;
  void MouseLeave() override;
  void DoUpdate() override;
  void Paint(TDrawSurface* Surface) override;

 protected:
  void Dispose() override;

 private:
  void SetActivePart(int32_t Part);
  void EndActivePart();
};

// A styled scroll bar on Frame of Kind with StyleName as its control text.
TFrameControl* NewStyledScrollBar(TDrawFrame* Frame, int32_t Kind, const String& StyleName);
