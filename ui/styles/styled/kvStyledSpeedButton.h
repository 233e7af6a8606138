// The self-drawn tool button: the look of the style item "spdbtn" (none
// while flat and idle), a centred caption as its content inside the item's
// margins, and an optional drop-down part at the right end drawn with the
// icons "DropDown" and, under the mouse, "DropDownSep". UI thread only.
#pragma once

#include <cstdint>

#include "ui/styles/kvStdFrameControls.h"
#include "ui/styles/styled/kvStyledControls.h"

class TImage;

// The measures and drop-down glyphs of the item "spdbtn" at one scale.
class TSpeedButtonStyle : public TCustomStyle {
  KV_CLASS(TSpeedButtonStyle)
  int32_t DefW = 0;
  int32_t DefH = 0;
  int32_t DropW = 0;
  float MarginLeft = 5;
  float MarginTop = 5;
  float MarginRight = 5;
  float MarginBottom = 5;
  // 0 the arrow, 1 the separator; made on first use.
  Ref<TImage> DropGlyphs[2];

  void Init() override;
  TPoint GetDefSize(bool HasDropDown) const;
  TPoint GetOuterSize(TPoint Content, bool HasDropDown) const;
  TRect GetContentRect(TPoint Size, bool HasDropDown) const;
  // Nil when the icon is missing (asked again next time).
  TImage* GetDropGlyph(int32_t Index);

 protected:
  void Dispose() override;
};

TSpeedButtonStyle* GetSpeedButtonStyle(TFrameControl* Control);

class TStyledSpeedButton : public TFrameSpeedButton {
  KV_CLASS(TStyledSpeedButton)
  static Ref<TStyledSpeedButton> Create(TDrawFrame* AFrame);

  TSpeedButtonStyle* Style = nullptr;  // the item's
  TFrameCaption* Content = nullptr;    // a child control
  TStyleState* State = nullptr;        // the store's; nil draws nothing
  Ref<TStageView> View;
  Ref<TStageView> HitView;
  uint8_t Hot = 0;
  uint8_t Pressed = 0;

  void ReapplySize() { SetSize(Width, Height); }
  void UpdateState();
  void LayoutContent();
  void SetHot(bool Value);
  int32_t HitCode(int32_t X, int32_t Y);

  TFrameCaption* GetContent() override;
  void SetFixedSize(bool Value) override;
  void SetFlat(bool Value) override;
  void DownChanged() override;
  void Relayout() override;
  void HandleEvent(TObject* Sender, int32_t Tag, void* Data) override;
  void GetPaintBounds(TRect& R) override;
  void Paint(TDrawSurface* Surface) override;
  int32_t MouseHitTest(TFrameMouseData* Mouse) override;
  void MouseEvent(TFrameMouseData* Mouse) override;
  void MouseLeave() override;
  void EnabledChanged() override;
  void ConstrainSize(int32_t& W, int32_t& H) override;
  void SizeChanged() override;
  void GetFont(TFontParams& F) override;
  bool HitTest(int32_t X, int32_t Y) override;

 protected:
  void Dispose() override;

 private:
  void RefreshViews();
  // Where the drop-down glyph G is drawn.
  TPoint DropGlyphPos(TImage* G) const;
};

// A styled speed button on Frame with Text as its control text (not shown).
// The two trailing arguments are not used.
TFrameControl* NewStyledSpeedButton(TDrawFrame* Frame, const String& Text, int32_t Reserved1 = 0,
                                    int32_t Reserved2 = 0);
