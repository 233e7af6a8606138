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

#include "graphics/pictures/kvImage.h"
#include "graphics/geometry/kvRectUtils.h"
#include "graphics/text/kvTextServices.h"
#include "foundation/lists/kvLists.h"
#include "ui/styles/kvStdTabControl.h"
#include "ui/styles/kvThemedControlsTheme.h"

class TDrawFrame;
class TFrameCaption;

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

// The themed tab control: a strip of tabs, one per page, above (or below) a
// framed page area. Tabs wider than the strip either scroll (layout mode
// 0, with two arrows at the strip's end) or share the strip in equal widths
// (mode 1). Everything drawn comes from the theme of the style item
// "tabctrl". Pages are child controls; their tabs live in frames of their
// own below the arrows.

class TThemedTabControl;
class TThemedPage;

// A pressable control showing an image of its own.
class TPushControl : public TFrameControl {
  KV_CLASS(TPushControl)
  Ref<TImage> Image;  // the cached look
  TPoint ImageOffset;
  bool Shown = true;
  bool Hot = false;
  bool Pushed = false;

  void GetPaintBounds(TRect& R) override;
  void Paint(TDrawSurface* Surface) override;
  void MouseEvent(TFrameMouseData* Mouse) override;
  void MouseLeave() override;
  bool HitTest(int32_t X, int32_t Y) override;
  // The image (made when missing) and where it is drawn.
  virtual TImage* GetImage(TPoint& Offset) = 0;
  // The image's rectangle; false without an image.
  virtual bool GetImageRect(TRect& R);
  virtual void SetPushed(bool Value);
  // Drops the cached image and repaints.
  void DropImage();

 protected:
  void Dispose() override;
};

class TThemedTabButton : public TPushControl {
  KV_CLASS(TThemedTabButton)
  TFrameTabControlTheme* Theme = nullptr;  // not counted
  TThemedPage* Page = nullptr;             // not counted
  TThemedTabControl* Control = nullptr;    // not counted
  uint8_t EdgeKind = 0;
  TFrameCaption* Caption = nullptr;  // a child control
  // Bit 0 cut at the strip's start, bit 1 at its end.
  uint8_t Cut = 0;
  int32_t FitWidth = 0;

  void Paint(TDrawSurface* Surface) override;
  void MouseEvent(TFrameMouseData* Mouse) override;
  void ConstrainSize(int32_t& W, int32_t& H) override;
  void SizeChanged() override;
  bool HitTest(int32_t X, int32_t Y) override;
  // The natural width: the theme's width for the caption text.
  int32_t GetWidth() override;
  TImage* GetImage(TPoint& Offset) override;
  void SetPushed(bool Value) override;
  // The width of the scrolling layout: the fixed tab width or the natural.
  int32_t LayoutWidth();
  // The caption at the theme's text rectangle, moved for the selected look.
  void PlaceCaption();
};

class TThemedTabArrow : public TPushControl {
  KV_CLASS(TThemedTabArrow)
  TFrameTabControlTheme* Theme = nullptr;  // not counted
  TThemedTabControl* Control = nullptr;    // not counted
  // 0 forward (at the strip's end), 1 back.
  uint8_t Direction = 0;
  bool Repeating = false;
  int64_t PressTime = 0;
  bool Held = false;

  void MouseEvent(TFrameMouseData* Mouse) override;
  void MouseLeave() override;
  void DoUpdate() override;
  void Click() override;
  TImage* GetImage(TPoint& Offset) override;
  bool GetImageRect(TRect& R) override;
};

class TThemedPage : public TFramePage {
  KV_CLASS(TThemedPage)
  TThemedTabControl* Control = nullptr;  // not counted
  TThemedTabButton* TabButton = nullptr;  // lives in its own frame
  bool TabVisible = true;
  bool Clipped = false;
  bool Selected = false;
  TRect ContentBounds;

  void HandleEvent(TObject* Sender, int32_t Tag, void* Data) override;
  void ConstrainSize(int32_t& W, int32_t& H) override;
  void ChildAdded(TFrameControl* Child) override;
  TFrameControl* GetTabButton() override;
  TFrameCaption* GetCaptionControl() override;
  bool GetTabVisible() override { return TabVisible; }
  void SetTabVisible(bool Value) override;
};

// The page area shared by every page, below the pages.
class TCommonThemedPage : public TFramePage {
  KV_CLASS(TCommonThemedPage)
  TThemedTabControl* Control = nullptr;  // not counted
  TRect ContentBounds;

  void HandleEvent(TObject* Sender, int32_t Tag, void* Data) override;
  void ConstrainSize(int32_t& W, int32_t& H) override;
  void ChildAdded(TFrameControl* Child) override;
  TFrameControl* GetTabButton() override { return nullptr; }
  TFrameCaption* GetCaptionControl() override { return nullptr; }
  bool GetTabVisible() override { return true; }
  void SetTabVisible(bool) override {}
};

class TThemedTabControl : public TFrameTabControl {
  KV_CLASS(TThemedTabControl)
  // A tab control on a new child frame of Parent, kept by the control tree.
  static TThemedTabControl* Create(TFrameControl* Parent);

  int32_t LayoutMode = 0;
  TFrameTabControlTheme* Theme = nullptr;  // the styles' own
  Ref<TList> Pages;                        // of TThemedPage, not counted
  int32_t TabsPosition = 0;
  Ref<TImage> FrameImage;
  TPoint FrameOffset;
  TThemedTabArrow* Arrows[2] = {nullptr, nullptr};
  bool Rebuilding = false;
  int32_t Alignment = 0;
  int32_t AutoSizeFlags = 0;
  int32_t TabWidth = 0;
  int32_t ScrollOffset = 0;
  TThemedPage* ActivePage = nullptr;
  TCommonThemedPage* CommonPage = nullptr;
  bool NaturalWidths = true;

  TThemedPage* PageAt(int32_t AIndex) { return static_cast<TThemedPage*>(Pages->Get(AIndex)); }
  int32_t Count() { return Pages->Count(); }

  void GetPaintBounds(TRect& R) override;
  void Paint(TDrawSurface* Surface) override;
  void SizeChanged() override;
  void DoShortCut(TKeyboardData* Key) override;
  TFramePage* GetPage(int32_t AIndex) override;
  int32_t GetPageCount() override;
  void SetTabsPosition(int32_t Value) override;
  int32_t GetTabsPosition() override { return TabsPosition; }
  void SetAlignment(int32_t Value) override { Alignment = Value; }
  int32_t GetAlignment() override { return Alignment; }
  TFramePage* GetActivePage() override { return ActivePage; }
  void SetActivePage(TFramePage* Page) override;
  int32_t GetLayoutMode() override { return LayoutMode; }
  void SetLayoutMode(int32_t Value) override;
  int32_t GetTabWidth() override { return TabWidth; }
  void SetTabWidth(int32_t Value) override;
  int32_t GetAutoSize() override { return AutoSizeFlags; }
  void SetAutoSize(int32_t Flags) override;
  TFramePage* GetCommonPage() override { return CommonPage; }
  TFramePage* AddPage() override;
  void Relayout() override;

  // Ctrl+Tab (Forward) or Ctrl+Shift+Tab.
  bool IsPageSwitchKey(TKeyboardData* Key, bool& Forward);
  // The next page with a visible tab after From (nil: the active page).
  TThemedPage* FindNextPage(bool Forward, TThemedPage* From = nullptr);
  // Scrolls so that the page's tab comes into view.
  void EnsureTabVisible(TThemedPage* Page);
  void ArrowClick(uint8_t Direction);
  void AutoSize();
  // The page-area rectangle for the current size.
  TRect PageRect();
  // The tab strip, with room for the arrows when they are shown.
  TRect TabsRect(bool WithArrows);
  void UpdateTabClip(TThemedPage* Page);
  void UpdateSelectedLook(TThemedPage* Page);
  void DropImages();

 protected:
  void Dispose() override;

 private:
  void Setup();
  void ScrollLayout();
  void FitLayout();
  void UpdateEdgeKinds();
  void PlaceArrows(bool Show);
  int32_t TabTop(const TRect& Strip, int32_t TabHeight);
};

// Makes the tab control of the framework for a parent (set at start-up).
// The control belongs to the control tree.
using TTabControlFactory = TFrameTabControl* (*)(TFrameControl* Parent);
extern TTabControlFactory TabControlFactory;
TFrameTabControl* NewThemedTabControl(TFrameControl* Parent);
// Sets TabControlFactory.
void InitThemedTabControl();
