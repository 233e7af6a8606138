// The simple tab-control theme: flat tabs with 3D edges in the colours of
// the control styles, drawn by rectangle fills.
#pragma once

#include "ui/platform/kvThemedTabControl.h"

// Keeps no state of its own: sizes come from the constants and the default font, colours from the
// styles, so a result depends only on those and the arguments.
class TSimpleTabControlTheme : public TFrameTabControlTheme {
  KV_CLASS(TSimpleTabControlTheme)
  static constexpr int32_t kTabSideMargin = 7;
  static constexpr int32_t kTabTopMargin = 2;
  // Counted twice in the tab height, above and below the text.
  static constexpr int32_t kBorderWidth = 2;
  // Used when there is no frame to measure text with, and as the strip's fixed share in
  // GetPageRect.
  static constexpr int32_t kDefaultTabHeight = 22;
  // Added to the tab height to give the strip's height.
  static constexpr int32_t kMinEdge = 2;

  int32_t GetDefaultAlignment() override { return 0; }
  int32_t GetTabStyle() override { return 1; }
  void GetFont(TFontParams& Font) override;
  int32_t GetTabHeight(TDrawFrame* Frame) override;
  void GetTabTextRect(TRect& R, TPoint Size) override;
  void GetTextOffset(int32_t Flags, int32_t& DX, int32_t& DY) override;
  void GetPageRect(TRect& R, TPoint Size, int32_t Position) override;
  void GetArrowRect(TRect& R, TDrawFrame* Frame, TPoint Size, int32_t Index, int32_t Position) override;
  int32_t GetTabsRect(TRect& R, TDrawFrame* Frame, TPoint Size, bool WithArrows, int32_t Position) override;
  // The inverse of GetTabTextRect: a text of 40 needs a tab of 54, whose text rectangle runs from
  // 7 to 47.
  int32_t GetTabWidth(int32_t TextWidth) override { return TextWidth + 2 * kTabSideMargin; }
  void GetStateName(String& Name, int32_t Flags, int32_t Position) override;
  Ref<TImage> GetPageImage(const String& Name, int32_t Top, TPoint Size, TPoint& Offset) override;
  Ref<TImage> GetArrowImage(const String& Name, int32_t Direction, TPoint Size) override;
  Ref<TImage> GetTabImage(const String& Name, uint8_t EdgeKind, uint8_t Cut, TPoint Size, TPoint& Offset) override;
  Ref<TImage> GetStripImage(const String&, TPoint) override { return nullptr; }
};

// Sets DefaultTabControlThemeClass to the simple theme.
void InitSimpleTabControlTheme();
