// Unicode coverage of fonts: `TFontUnicodeChars`, a sparse set of code
// points in pages of 256 (whole pages share `FullCharPage`), filled from the
// font's code-point ranges over all planes (`DWGetFontChars`) or from its
// Basic Multilingual Plane runs (`GdiGetFontChars`).
#pragma once

#include <cstdint>
#include <vector>

#include "foundation/runtime/SysObj.h"
#include "graphics/colour/kvColorTypes.h"

// 256 bits, one per code point of a page.
class TCharPageBits : public TRefObject {
  KV_CLASS(TCharPageBits)
  uint32_t Bits[8] = {};
  virtual bool Contains(uint8_t Index);
  void SetRange(uint8_t Lo, uint8_t Hi);
};

// A page that holds every code point.
class TFullBitSet : public TCharPageBits {
  KV_CLASS(TFullBitSet)
  bool Contains(uint8_t Index) override;
};

// The shared full page, made at start-up.
extern Ref<TCharPageBits> FullCharPage;

class TFontUnicodeChars : public TRefObject {
  KV_CLASS(TFontUnicodeChars)
  std::vector<Ref<TCharPageBits>> Pages;  // by code point shr 8; nil: none
  int32_t PageCapacity = 0;

  void AddRange(int32_t First, int32_t Last);
  // True when the page is the shared full page.
  bool AddPageRange(int32_t Page, uint8_t Lo, uint8_t Hi);
  bool Contains(int32_t CodePoint);

 protected:
  void Dispose() override;
};

// Yes: the platform layer always has the code-point ranges of a font.
bool DirectWriteAvailable();

// The coverage functions; DefaultChar and DefaultGlyph are not used.
using TFontCharsFunc = bool (*)(const TFontParams& Params, TFontUnicodeChars* Chars, uint16_t DefaultChar,
                                uint32_t DefaultGlyph);
bool DWGetFontChars(const TFontParams& Params, TFontUnicodeChars* Chars, uint16_t DefaultChar, uint32_t DefaultGlyph);
bool GdiGetFontChars(const TFontParams& Params, TFontUnicodeChars* Chars, uint16_t DefaultChar,
                     uint32_t DefaultGlyph);
// Set at start-up by the glyph-function binding of winFontUtils.
extern TFontCharsFunc GetFontCharsHook;

// Module start-up: FullCharPage.
void InitDWTextUtils();
