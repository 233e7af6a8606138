// The one-line text label of the self-drawn controls. A caption holds its
// own text and font (following the parent's font field by field), lays the
// text out with the frame device's text elements, cuts it with an ellipsis
// when it does not fit, takes its direction from the first strong letter,
// and can carry child controls laid out in a row beside the text and lined
// up on its baseline. UI thread only.
#pragma once

#include <cstdint>

#include "graphics/colour/kvColorTypes.h"
#include "graphics/text/kvTextElement.h"
#include "ui/frames/kvFrameControls.h"
#include "ui/styles/styled/kvStyledControls.h"

class TFrameCaption : public TFrameControl {
  KV_CLASS(TFrameCaption)
  // Text is the control text, which the caption does not display.
  static Ref<TFrameCaption> Create(TDrawFrame* AFrame, const String& AText);

  // Set when disposal starts: child removals no longer lay out.
  uint8_t Disposing = 0;
  TFontParams Font;
  // The font fields that follow the parent's: 1 face, 2 size, 4 style,
  // 8 colours.
  uint8_t FontMask = 15;
  // The filtered text shown.
  String Text;
  uint8_t RightToLeft = 0;
  Ref<TTextElement> TextElem;
  // The leading characters that fit, or nil.
  Ref<TTextElement> TruncElem;
  // "…", made on first need and kept across text changes.
  Ref<TTextElement> EllipsisElem;
  TPoint TextPos;
  // 0 nothing, 1 the whole text, 2 the cut text and the ellipsis.
  int32_t PaintKind = 0;
  // 0 by direction, 1 centred, 2 left, 3 right.
  uint8_t HAlign = 0;
  // 0 beside the text as one group, 1 at the left edge, 2 at the right edge.
  uint8_t ChildPlacement = 0;
  int32_t Gap = 0;
  uint8_t AutoEllipsis = 1;
  // The caption never takes the mouse, so its owner does.
  uint8_t MouseTransparent = 1;
  TCaptionTextFilter TextFilter = nullptr;

  void SetText(const String& S);
  // The fields named by Mask keep their current values; Mask becomes the
  // new FontMask.
  void SetFont(const TFontParams& F, uint8_t Mask);
  void SetAlignment(uint8_t Value);
  // Total width and height of the visible children, and their ascent
  // (-1 when none has a baseline) and descent.
  void MeasureChildren(int32_t& CW, int32_t& CH, int32_t& Ascent, int32_t& Descent);
  void RebuildText(bool Notify, bool RefreshFont);
  void Layout();
  void PlaceChildren(int32_t X, int32_t V1, int32_t V2, int32_t CH);

  void HandleEvent(TObject* Sender, int32_t Tag, void* Data) override;
  void Relayout() override;
  void GetPaintBounds(TRect& R) override;
  void Paint(TDrawSurface* Surface) override;
  void MouseEvent(TFrameMouseData* Mouse) override;
  void SizeChanged() override;
  void ChildAdded(TFrameControl* Child) override;
  void ChildRemoved(TFrameControl* Child) override;
  void GetFont(TFontParams& F) override;
  void FontChanged(bool& Recurse) override;
  bool HitTest(int32_t X, int32_t Y) override;
  int32_t GetWidth() override;
  int32_t GetHeight() override;

 protected:
  void Dispose() override;

 private:
  void FollowParentFont();
};

// True when the first strong letter of S is right-to-left.
bool IsRightToLeftText(const String& S);
// Where a run W wide starts between Left and Right: HAlign 0 by direction,
// 1 centred, 2 left, 3 right (other values are an assertion).
int32_t AlignOffset(uint8_t HAlign, bool RightToLeft, int32_t Left, int32_t Right, int32_t W);
// Module start-up: fills the direction table.
void InitFrameCaption();
