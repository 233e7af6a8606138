/*
 * Supplies the shared defaults of the font services: a fixed default font, and a text width taken
 * from the MeasureText of the derived class.
 */
#include "graphics/text/kvTextServices.h"

Ref<TFontUtils> FontUtils;

void TFontUtils::GetDefaultFont(TFontParams& Params) {
  Params.Face = u"Arial";
  Params.Size = 9;
  Params.Style = 0;
  Params.Color = MakeFColor(0, 0, 0);
  Params.BkColor = MakeFColor(255, 255, 255);
  Params.BkTransparent = 1;
}

int32_t TFontUtils::GetTextWidth(const TFontParams& Params, const String& Text, int32_t Start, int32_t Count) {
  int32_t left = 0, right = 0;
  return MeasureText(Params, Text, Start, Count, left, right);
}
