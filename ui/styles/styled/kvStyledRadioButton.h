// The self-drawn radio button: a dot (a thumb of the style item "radiobtn",
// drawn as a circle with the "CheckOpt" icon over it while checked) and a
// caption beside it, with the check box's geometry. UI thread only.
#pragma once

#include <cstdint>

#include "ui/styles/kvStdFrameControls.h"
#include "ui/styles/styled/kvStyledCheckBox.h"

// The check box's geometry with "CheckOpt" for every state.
class TRadioButtonStyle : public TCheckBoxStyle {
  KV_CLASS(TRadioButtonStyle)
  String GetGlyphName(int32_t State) override;
};

TRadioButtonStyle* GetRadioButtonStyle(TFrameControl* Control);

class TStyledRadioButton : public TFrameRadioButton {
  KV_CLASS(TStyledRadioButton)
  static Ref<TStyledRadioButton> Create(TDrawFrame* AFrame);

  TRadioButtonStyle* Style = nullptr;   // the item's
  TFocusHelper* FocusHelper = nullptr;  // the root's
  TFrameCaption* Caption = nullptr;     // a child control
  TStyledThumb* Dot = nullptr;          // a child control over the box

  void ReapplySize() { SetSize(Width, Height); }

  TFrameCaption* GetCaption() override;
  void LayoutCaption() override;
  void StateChanged() override;
  void HandleEvent(TObject* Sender, int32_t Tag, void* Data) override;
  void MouseEvent(TFrameMouseData* Mouse) override;
  void ConstrainSize(int32_t& W, int32_t& H) override;
  bool HitTest(int32_t X, int32_t Y) override;

 protected:
  void Dispose() override;
};

// A styled radio button on Frame with Text as its control text (not
// shown). The two trailing arguments are not used.
TFrameControl* NewStyledRadioButton(TDrawFrame* Frame, const String& Text, int32_t Reserved1 = 0,
                                    int32_t Reserved2 = 0);
