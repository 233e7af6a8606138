// How list items look: their fonts, backgrounds and frames, decided from
// the control styles. One theme is kept per styles object on the style item
// "list". UI thread only.
#pragma once

#include <cstdint>

#include "foundation/runtime/SysObj.h"
#include "graphics/colour/kvColorTypes.h"
#include "graphics/geometry/kvRectUtils.h"

class TColorStyles;
class TControlStyles;
class TDrawFrame;
class TDrawSurface;

// Item state bits handed to the theme.
enum : int32_t { isFocused = 1, isSelected = 2 };

class TListTheme : public TRefObject {
  KV_CLASS(TListTheme)
  static Ref<TListTheme> Create(TColorStyles* AStyles);
  // Creation step of descendants made with New.
  void InitTheme(TColorStyles* AStyles);

  TColorStyles* Styles = nullptr;  // not counted
  // Left, top, right, bottom before scaling.
  TRect Margins{6, 3, 6, 3};
  TFColorA FrameColor;

  virtual bool GetItemFont(bool Active, bool Enabled, int32_t State, TFontParams& Font);
  // Background and frame of an item in R; PrevState is the state of the
  // item before it (adjacent highlighted items share one line).
  virtual void DrawItem(bool Active, bool Enabled, int32_t State, int32_t PrevState, TDrawSurface* Surface,
                        const TRect& R);

  // Whether a background is painted; Font and AFrameColor are set.
  bool PrepareItem(bool Active, bool Enabled, int32_t State, TFontParams& Font, TFColorA& AFrameColor);
};

using TListThemeFactoryFunc = Ref<TListTheme> (*)(TColorStyles* Styles);
// Makes the themes GetListTheme keeps; the default makes a plain TListTheme.
extern TListThemeFactoryFunc ListThemeFactory;

// The theme of Styles kept on its style item "list", made when missing;
// nil for nil styles.
TListTheme* GetListTheme(TControlStyles* Styles);
// The height of a plain text item: the margins' top and bottom and the
// item font's height measured through Frame.
int32_t ItemHeight(TListTheme* Theme, TDrawFrame* Frame);
