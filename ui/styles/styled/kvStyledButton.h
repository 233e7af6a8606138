// The self-drawn push button: the look of the style item "btn" in the
// states "def", "focused", "hot", "down" and "disabled", hit-tested through
// "hittest", sized from the item's default width and content margins and
// the line height of its font, with a centred caption. UI thread only.
#pragma once

#include <cstdint>

#include "ui/styles/kvControlStyles.h"
#include "ui/styles/kvStdFrameControls.h"

// The measures of one button style item, kept in the item's list.
class TButtonStyle : public TRefObject {
  KV_CLASS(TButtonStyle)
  TStyleItem* Item = nullptr;  // not counted
  int32_t DefW = 85;
  double LineHeight = 0;  // measured on first use
  float MarginLeft = 5;
  float MarginTop = 5;
  float MarginRight = 5;
  float MarginBottom = 5;

  int32_t OuterWidth(int32_t C, double SX) const;
  int32_t OuterHeight(int32_t C, double SY) const;
  TRect ContentRect(int32_t W, int32_t H, double SX, double SY) const;
  // The default size, measuring the line height through Control's frame
  // on first use.
  TPoint DefaultSize(TFrameControl* Control, double SX, double SY);
};

// The item's "content_marg": up to four numbers separated by ","; a
// missing or unreadable one leaves its field as it is.
void ReadContentMargins(TStyleItem* Item, float* const (&Fields)[4]);

// The item "btn" of Control's styles and its first TButtonStyle, made and
// registered on first use; nil without styles.
TButtonStyle* GetButtonStyle(TFrameControl* Control);

class TStyledButton : public TFrameButton {
  KV_CLASS(TStyledButton)
  static Ref<TStyledButton> Create(TDrawFrame* AFrame);

  TButtonStyle* Style = nullptr;  // the item's
  TStyleState* State = nullptr;   // the store's
  Ref<TStageView> View;
  Ref<TStageView> HitView;
  uint8_t Hot = 0;
  uint8_t Pressed = 0;
  uint8_t KeyPressed = 0;
  TFocusHelper* FocusHelper = nullptr;  // the root's

  void ReapplySize() { SetSize(Width, Height); }
  void UpdateState();
  double SX();
  double SY();

  void HandleEvent(TObject* Sender, int32_t Tag, void* Data) override;
  void Relayout() override;
  void GetPaintBounds(TRect& R) override;
  void Paint(TDrawSurface* Surface) override;
  void MouseEvent(TFrameMouseData* Mouse) override;
  void MouseLeave() override;
  void EnabledChanged() override;
  void ConstrainSize(int32_t& W, int32_t& H) override;
  void SizeChanged() override;
  void ActiveChanged() override;
  void DoKeyEvent(TKeyboardData* Key) override;
  void GetFont(TFontParams& F) override;
  bool HitTest(int32_t X, int32_t Y) override;
  int32_t GetWidth() override;
  int32_t GetHeight() override;
  void CaptionChanged() override;
  void DefaultChanged() override;
  void ForcedDownChanged() override;
  void SetHSizing(uint8_t Value) override;
  void SetVSizing(uint8_t Value) override;

 protected:
  void Dispose() override;

 private:
  TStyleState* StateFor(const char16_t* Name);
  void LayoutCaption();
  int32_t LimitW(int32_t W);
};

// A styled button on Frame with Text as its control text (not shown: the
// label is the caption's). The two trailing arguments are not used.
TFrameControl* NewStyledButton(TDrawFrame* Frame, const String& Text, int32_t Reserved1 = 0, int32_t Reserved2 = 0);
