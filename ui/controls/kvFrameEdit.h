// The styled single-line edit field: a box drawn from the control styles
// whose frame fades towards the accent colour while the field is hot
// (focused or under the mouse), with a text editor inside that does the
// editing. TEditStyle lays the box out and renders its image, cached by
// name for one size, fade step and state. UI thread only.
#pragma once

#include <cstdint>

#include "ui/controls/kvStdFrameEdit.h"
#include "ui/styles/styled/kvStyledControls.h"

class TImage;

// A timed transition between cold (0) and hot (1). The start is the
// integer millisecond tick; only the elapsed time becomes a float, so the
// progress keeps millisecond steps however long the program runs.
struct TFadeRec {
  bool Animating = false;
  bool Target = false;  // True: fading to hot
  int64_t Start = 0;    // the tick the current fade counts from
  float Shift = 0;      // milliseconds of progress carried into the fade
  float Rate = 0;       // progress per millisecond, negative towards cold
};

// The progress 0..1; a fade that reached its end stops animating.
float FadeProgress(TFadeRec& F);
// Starts a fade to On over DurationMs (continuing from the current
// progress); answers whether the target or the animation changed.
bool FadeTo(TFadeRec& F, bool On, int32_t DurationMs);

struct TEditPart {
  TRect R;
  int32_t ColdMs = 30;  // the fade back to cold
  int32_t HotMs = 50;   // the fade to hot
};

struct TEditLayout {
  TEditPart Box;
  TRect TextRect;  // the inner editor
};

class TEditStyle : public TCustomStyle {
  KV_CLASS(TEditStyle)
  static constexpr int32_t kTextInsetX = 5;
  static constexpr int32_t kTextInsetY = 4;

  // The styles whose colours the box is drawn in (not counted); the
  // style is shared by every styles object of one store and scale, so its
  // users set it before they draw.
  TControlStyles* Styles = nullptr;

  // The outer size whose text rectangle is W × H.
  virtual TPoint SizeForContent(int32_t W, int32_t H);
  virtual void Layout(TEditLayout& L, int32_t W, int32_t H);
  // Renders the box of W × H at Progress (0..1) into Image unless Image
  // already shows it; answers whether Image changed.
  virtual bool BuildPartImage(Ref<TImage>& Image, int32_t W, int32_t H, float Progress, bool Pressed,
                              bool Enabled);
};

// The edit style of Styles' item "edit" at their horizontal scale.
TEditStyle* GetEditStyle(TControlStyles* Styles);

class TFrameEdit : public TFrameControl {
  KV_CLASS(TFrameEdit)
  static Ref<TFrameEdit> Create(TDrawFrame* AFrame);

  TEditStyle* Style = nullptr;  // shared, not counted
  TEditLayout Layout;
  Ref<TImage> BoxImage;
  TFadeRec BoxFade;
  bool BoxHot = false;
  bool EditorHot = false;
  int32_t PressedPart = -1;
  TFrameEditText* Editor = nullptr;  // child control
  bool AutoHeight = true;
  TFontParams Font;
  int32_t HoverPart = -1;

  bool IsHot() const { return Active != 0 || BoxHot || EditorHot; }
  void GetEditText(String& S) const { Editor->GetEditText(S); }
  void SetEditText(const String& S) { Editor->SetEditText(S); }
  void UpdateBoxState(bool Hot);
  void RefreshBoxImage(bool Invalidate);

  void Relayout() override;
  void HandleEvent(TObject* Sender, int32_t Tag, void* Data) override;
  void Paint(TDrawSurface* Surface) override;
  int32_t MouseHitTest(TFrameMouseData* Mouse) override;
  void MouseEvent(TFrameMouseData* Mouse) override;
  void MouseLeave() override;
  void EnabledChanged() override;
  void ConstrainSize(int32_t& W, int32_t& H) override;
  void SizeChanged() override;
  void ActiveChanged() override;
  void DoUpdate() override;
  void GetFont(TFontParams& AFont) override;
  int32_t GetWidth() override;
  int32_t GetHeight() override;

 protected:
  void Setup(TDrawFrame* AFrame);
  void Dispose() override;
};

// A new edit field on Frame.
TFrameEdit* CreateEdit(TDrawFrame* Frame);
