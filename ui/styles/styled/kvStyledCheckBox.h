// The self-drawn check box: a square glyph box drawn from the styles'
// vector icons ("CheckBox", "CheckNet", "Check") and a caption beside it,
// on the left or, right-aligned, on the right. UI thread only.
#pragma once

#include <cstdint>

#include "ui/styles/kvStdFrameControls.h"
#include "ui/styles/styled/kvStyledControls.h"

class TImage;

// The geometry and glyphs of the item "checkbox" at one scale.
class TCheckBoxStyle : public TCustomStyle {
  KV_CLASS(TCheckBoxStyle)
  // Box side and gap at scale 1.
  static constexpr int32_t kBoxSide = 13;
  static constexpr int32_t kGap = 6;

  TRect BoxRect;
  int32_t Gap = 0;
  // [enabled][state], made on first use.
  Ref<TImage> Glyphs[2][3];

  void Init() override;
  virtual String GetGlyphName(int32_t State);
  // Nil when the icon is missing (asked again next time).
  TImage* GetGlyph(int32_t State, bool Enabled);
  TPoint GetSize(int32_t TextWidth) const;
  void GetBoxRect(TRect& R, int32_t ControlWidth, bool RightAligned) const;
  void GetCaptionRect(TRect& R, int32_t ControlWidth, bool RightAligned, int32_t TextWidth) const;

 protected:
  void Dispose() override;
};

TCheckBoxStyle* GetCheckBoxStyle(TFrameControl* Control);

// Image centred in Box and clipped to it; nothing for a nil image.
void DrawGlyphCentred(TDrawSurface* Surface, const TRect& Box, TImage* Image);

class TStyledCheckBox : public TFrameCheckBox {
  KV_CLASS(TStyledCheckBox)
  static Ref<TStyledCheckBox> Create(TDrawFrame* AFrame);

  TCheckBoxStyle* Style = nullptr;      // the item's
  TFrameCaption* Caption = nullptr;     // a child control
  TFocusHelper* FocusHelper = nullptr;  // the root's
  // 0 outside, 1 the band between box and caption, 2 the box, 3 the caption.
  uint8_t Hot = 0;
  uint8_t Pressed = 0;

  void ReapplySize() { SetSize(Width, Height); }
  void SetHot(uint8_t Value);
  void SetPressed(bool Value);
  int32_t HitCode(int32_t X, int32_t Y);

  TFrameCaption* GetCaption() override;
  void LayoutCaption() override;
  void StateChanged() override;
  void HandleEvent(TObject* Sender, int32_t Tag, void* Data) override;
  void GetPaintBounds(TRect& R) override;
  void Paint(TDrawSurface* Surface) override;
  int32_t MouseHitTest(TFrameMouseData* Mouse) override;
  void MouseEvent(TFrameMouseData* Mouse) override;
  void MouseLeave() override;
  void ConstrainSize(int32_t& W, int32_t& H) override;
  bool HitTest(int32_t X, int32_t Y) override;

 protected:
  void Dispose() override;
};

// A styled check box on Frame with Text as its control text (not shown).
// The two trailing arguments are not used.
TFrameControl* NewStyledCheckBox(TDrawFrame* Frame, const String& Text, int32_t Reserved1 = 0,
                                 int32_t Reserved2 = 0);
