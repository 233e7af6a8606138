// A self-drawn control that shows a content panel, which may be larger
// than the box, through a clipping viewport panel, with a horizontal and a
// vertical scroll bar that appear when they are needed. Controls created on
// a frame of the box live in the content panel. The scroll offset is not
// stored: it is minus the content panel's position inside the viewport.
// UI thread only.
#pragma once

#include <cstdint>

#include "ui/frames/kvFrameControls.h"
#include "ui/styles/kvStdFrameControls.h"
#include "ui/styles/styled/kvStyledControls.h"

class TFramePanel;

// Bits of ScrollBars.
enum : int32_t { sbHorizontal = 1, sbVertical = 2 };

class TFrameScrollBox : public TFrameControl {
  KV_CLASS(TFrameScrollBox)
  // The shortest a bar gets.
  static constexpr int32_t kMinBarLength = 48;

  static Ref<TFrameScrollBox> Create(TDrawFrame* AFrame);
  // Creation step of descendants made with New.
  void InitScrollBox(TDrawFrame* AFrame);

  int32_t ScrollBars = 0;
  // Child controls, each present exactly while its bit is set (and the
  // factory makes bars).
  TFrameScrollBar* HorzScrollBar = nullptr;
  TFrameScrollBar* VertScrollBar = nullptr;
  bool AutoScrollBars = true;
  TFramePanel* Viewport = nullptr;  // a child control
  TFramePanel* Content = nullptr;   // a child of the viewport
  // Line step, page step in pixels.
  TPoint HorzSteps{8, 64};
  TPoint VertSteps{8, 64};
  TScrollBarFactoryHook ScrollBarFactory = nullptr;

  void SetAutoScrollBars(bool Value);
  // Only while AutoScrollBars is off.
  void SetScrollBars(int32_t Flags);
  void SetVertSteps(TPoint Steps);

  virtual void UpdateScrollBars();

  void HandleEvent(TObject* Sender, int32_t Tag, void* Data) override;
  void SizeChanged() override;
  TDrawFrame* CreateChildFrame() override;
  bool HitTest(int32_t X, int32_t Y) override;

 private:
  // The bar of that orientation, made when missing.
  TFrameScrollBar* MakeBar(bool Vertical);
  void FreeBar(TFrameScrollBar*& Bar);
};

// Line and page steps as fractions of Range; nothing for a nil bar or a
// range below 1.
void ApplyScrollSteps(TFrameScrollBar* Bar, int32_t Range, TPoint Steps);
inline TPoint MakePoint(int32_t X, int32_t Y) { return TPoint{X, Y}; }
inline bool SamePoint(TPoint A, TPoint B) { return A.X == B.X && A.Y == B.Y; }
