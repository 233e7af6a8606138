// The tab-control theme: every measure and every picture the themed tab
// control asks for (strip, page and arrow rectangles, tab sizes, caption
// placement, state names, and the images of the page frame, the tabs and
// the arrows). A theme lives on the style item "tabctrl" of a control
// styles object and is shared by every tab control of those styles.
//
// Flags: 4 selected (or pushed), 2 hot. Position: 0 tabs on top, 1 at the
// bottom. Size is the width and height of the control, tab or arrow.
#pragma once

#include <cstdint>

#include "graphics/kvImage.h"
#include "graphics/kvRectUtils.h"
#include "graphics/kvTextServices.h"
#include "ui/styles/kvThemedControlsTheme.h"

class TDrawFrame;

// Theme flags.
inline constexpr int32_t ttfHot = 2;
inline constexpr int32_t ttfSelected = 4;

class TFrameTabControlTheme : public TFrameControlTheme {
  KV_CLASS(TFrameTabControlTheme)
  virtual int32_t GetDefaultAlignment() = 0;
  // Not asked by the control.
  virtual int32_t GetTabStyle() = 0;
  virtual void GetFont(TFontParams& Font) = 0;
  // Milliseconds between the repeats of a held arrow.
  virtual int32_t GetRepeatInterval() { return 120; }
  // R1 and R2 share their left or their right edge.
  virtual bool SameEdge(const TRect& R1, const TRect& R2) { return R1.Left == R2.Left || R1.Right == R2.Right; }
  // The tab height for the text of Frame (nil: the default).
  virtual int32_t GetTabHeight(TDrawFrame* Frame) = 0;
  virtual void GetTabTextRect(TRect& R, TPoint Size) = 0;
  virtual void GetTextOffset(int32_t Flags, int32_t& DX, int32_t& DY) = 0;
  virtual void GetPageRect(TRect& R, TPoint Size, int32_t Position) = 0;
  // Index 0 the forward arrow at the strip's end, 1 the back arrow left of it.
  virtual void GetArrowRect(TRect& R, TDrawFrame* Frame, TPoint Size, int32_t Index, int32_t Position) = 0;
  // The tab strip, less room for the arrows WithArrows; answers its height.
  virtual int32_t GetTabsRect(TRect& R, TDrawFrame* Frame, TPoint Size, bool WithArrows, int32_t Position) = 0;
  virtual int32_t GetTabWidth(int32_t TextWidth) = 0;
  virtual void GetTabIndents(int32_t& First, int32_t& Second) {
    First = 0;
    Second = 0;
  }
  virtual void GetStateName(String& Name, int32_t Flags, int32_t Position) = 0;
  // The page frame for a strip Top high; Offset is where it is drawn.
  virtual Ref<TImage> GetPageImage(const String& Name, int32_t Top, TPoint Size, TPoint& Offset) = 0;
  // Direction 0 forward, 1 back.
  virtual Ref<TImage> GetArrowImage(const String& Name, int32_t Direction, TPoint Size) = 0;
  // EdgeKind 4: the first tab flush with the strip's start. Cut bit 0: cut
  // at the start of the visible strip, bit 1 at its end.
  virtual Ref<TImage> GetTabImage(const String& Name, uint8_t EdgeKind, uint8_t Cut, TPoint Size,
                                  TPoint& Offset) = 0;
  // Not asked by the control.
  virtual Ref<TImage> GetStripImage(const String& Name, TPoint Size) = 0;
  virtual uint8_t GetSingleTabEdgeKind(int32_t Alignment) {
    (void)Alignment;
    return 3;
  }
};

// The class of the themes tab controls make (nil until start-up sets it).
extern TFrameControlThemeClass DefaultTabControlThemeClass;
