// Fonts of the text tests.
#pragma once

#include <gtest/gtest.h>

#include "graphics/colour/kvColorTypes.h"

// A font record with the given face, size and style; black text.
inline TFontParams TextFont(const String& Face, float Size, uint8_t Style = 0, bool Transparent = true) {
  TFontParams p;
  p.Face = Face;
  p.Size = Size;
  p.Style = Style;
  p.BkTransparent = Transparent ? 1 : 0;
  return p;
}

// Face, size and style as expected.
inline void ExpectFont(const TFontParams& Got, const String& Face, float Size, uint8_t Style) {
  EXPECT_EQ(Got.Face, Face);
  EXPECT_EQ(Got.Size, Size);
  EXPECT_EQ(Got.Style, Style);
}
