// The process-wide font services: `TFontUtils` turns a `TFontParams` record
// into metrics, widths and rendered text. The one instance, `FontUtils`, is
// installed by winFontUtils at start-up (`TWinFontUtils`); the window
// framework's controls and styles reach the services through it.
#pragma once

#include <cstdint>

#include "foundation/runtime/SysObj.h"
#include "foundation/runtime/kvTypes.h"
#include "graphics/colour/kvColorTypes.h"
#include "graphics/geometry/kvRectUtils.h"
#include "graphics/pictures/kvImage.h"

// A measured run: the extent widened by the overhangs (0 or negative).
// InnerWidth = Width - LeftOverhang - RightOverhang.
struct TTextMeasure {
  int32_t Width = 0;
  int32_t Height = 0;
  int32_t LeftOverhang = 0;
  int32_t InnerWidth = 0;
  int32_t RightOverhang = 0;
  int32_t Ascent = 0;
  int32_t Descent = 0;
};

struct TFontMetrics {
  int32_t Ascent = 0;
  int32_t Descent = 0;
  int32_t Height = 0;
};

class TFontUtils : public TRefObject {
  KV_CLASS(TFontUtils)
  // "Arial", 9 points, no style, black on white, BkTransparent.
  virtual void GetDefaultFont(TFontParams& Params);
  virtual void GetFontMetrics(TFontMetrics& M, const TFontParams& Params) = 0;
  virtual void GetUnderlineMetrics(const TFontParams& Params, int32_t& Position, int32_t& Thickness) = 0;
  // MeasureText with the overhangs discarded.
  virtual int32_t GetTextWidth(const TFontParams& Params, const String& Text, int32_t Start, int32_t Count);
  virtual int32_t MeasureText(const TFontParams& Params, const String& Text, int32_t Start, int32_t Count,
                              int32_t& LeftOverhang, int32_t& RightOverhang) = 0;
  // The run rendered into a picture (nil for an empty run); Origin is the
  // picture's top-left relative to the text's origin.
  virtual Ref<TImage> RenderText(const TFontParams& Params, const String& Text, int32_t Start, int32_t Count,
                                 TPoint& Origin) = 0;
};

// Nil until winFontUtils starts.
extern Ref<TFontUtils> FontUtils;
