// Two plain building blocks of the self-drawn forms: a panel that fills
// itself with a colour or a tiled picture, may clip its children, may show
// one line of text and decides whether it takes the mouse; and an image
// control that shows a picture placed, scaled or transformed, dimmed while
// disabled and hit-tested by the picture's alpha. UI thread only.
#pragma once

#include <cstdint>

#include "graphics/colour/kvColorTypes.h"
#include "graphics/geometry/kvFloatTypes.h"
#include "ui/forms/kvDrawSurface.h"
#include "ui/frames/kvFrameControls.h"

class TImage;
class TTextElement;

class TFramePanel : public TFrameControl {
  KV_CLASS(TFramePanel)
  static Ref<TFramePanel> Create(TDrawFrame* AFrame);

  Ref<TImage> BackImage;  // tiled over the panel
  // Filled when its alpha is above 0 and there is no BackImage.
  TFColorA Color;
  // One line drawn by the panel; its element is made at the next size
  // change. (The inherited control text is not drawn.)
  String Text;
  TFontParams Font;  // used instead of the inherited font with UseOwnFont
  uint8_t UseOwnFont = 0;
  Ref<TTextElement> TextElem;
  TPoint TextPos;
  uint8_t ClipChildren = 0;
  // 0 centred, 1 left, 2 right.
  uint8_t TextAlign = 0;
  // 0 never hit, 1 hit on the whole rectangle, 2 hit and a left press
  // clicks.
  uint8_t MouseMode = 1;

  // With HandOver the panel takes over the caller's reference.
  void SetBackImage(TImage* Image, bool HandOver);
  void SetColor(TFColorA Value);
  void SetClipChildren(bool Value);
  void RebuildText();
  void LayoutText();

  void GetPaintBounds(TRect& R) override;
  void Paint(TDrawSurface* Surface) override;
  void MouseEvent(TFrameMouseData* Mouse) override;
  void EnabledChanged() override;
  void SizeChanged() override;
  void GetFont(TFontParams& F) override;
  bool HitTest(int32_t X, int32_t Y) override;
  int32_t GetWidth() override;
  int32_t GetHeight() override;

 protected:
  void Dispose() override;
};

// A panel on Frame with Text as its control text.
Ref<TFramePanel> NewFramePanel(TDrawFrame* Frame, const String& Text);

class TFrameImage : public TFrameControl {
  KV_CLASS(TFrameImage)
  static Ref<TFrameImage> Create(TDrawFrame* AFrame);

  // The picture; with OwnsImage the control holds its reference, otherwise
  // the caller keeps it alive.
  TImage* Image = nullptr;
  uint8_t OwnsImage = 0;
  // The dimmed copy, made on first need.
  Ref<TImage> DisabledImage;
  // Control to picture coordinates when TransformValid; while the placement
  // is a plain translation its Origin holds the position.
  TFlatTransform Transform;
  // The picture point placed at the position.
  TFloatPoint Pivot;
  uint8_t Placed = 0;
  uint8_t TransformValid = 0;
  TImageDrawParams Params;
  TFColorA BackColor;
  // 0 or less hits the rectangle, 256 or more never hits, otherwise where
  // the picture's alpha times the opacity reaches it.
  int32_t HitAlphaThreshold = 256;
  // 1 shows the picture unchanged while disabled, else the dimmed copy.
  uint8_t DisabledMode = 0;

  // SizeMode 0 also sizes the control to the picture, 0 and 1 reset the
  // placement, 2 or more keep size and placement.
  void SetImage(TImage* AImage, bool Owns, int32_t SizeMode);
  void ResetPlacement();
  void SetPlacement(TFloatPoint Position, TFloatPoint APivot, TFloatPoint XAxis, TFloatPoint YAxis);
  virtual void SetBackColor(TFColorA Value);
  TFloatPoint ControlToImage(float X, float Y) const;
  // Where the picture's top-left lands; sets Placed.
  TFloatPoint PlacementOffset();
  TRect ImageBounds();
  TImage* GetDisabledImage();

  void GetPaintBounds(TRect& R) override;
  void Paint(TDrawSurface* Surface) override;
  void EnabledChanged() override;
  bool HitTest(int32_t X, int32_t Y) override;

 protected:
  void Dispose() override;

 private:
  bool Hidden() const;
  uint8_t AlphaAt(int32_t X, int32_t Y);
};

Ref<TFrameImage> NewFrameImage(TDrawFrame* Frame);
