// The font services on the platform's GDI: `TFontParams` to logical fonts at
// the screen's resolution, measuring runs with their overhangs, rendering a
// run into a picture with an opaque background or with the background
// removed into alpha, `TWinFontUtils` (the `FontUtils` of the program), the
// glyph-width hook and the OS class of the font-choice code.
//
// Every function takes and releases its own screen DC; the only shared
// state is the counter of live `TCountDib` sections.
#pragma once

#include <atomic>
#include <cstdint>
#include <span>

#include "graphics/bitmaps/FastDIB.h"
#include "graphics/text/kvTextServices.h"
#include "platform/gdi/osFont.h"

// LOGPIXELSX and LOGPIXELSY of the screen.
void GetScreenDpi(int32_t& DpiX, int32_t& DpiY);
// Always True. A face of 32 or more characters becomes "Arial".
bool FontParamsToLogFont(os::LOGFONT& LogFont, int32_t Dpi, const String& Face, float Size, uint8_t Style);
// Sets Face, Size and Style of Params; colours stay.
void LogFontToFontParams(const os::LOGFONT& LogFont, int32_t Dpi, TFontParams& Params);
// The system's message font in the button colours, BkTransparent False.
void GetSystemMessageFont(TFontParams& Params);
os::HFONT CreateFontForDpi(const String& Face, int32_t Dpi, float Size, uint8_t Style);
// A font at the screen's LOGPIXELSY; the caller deletes it.
os::HFONT CreateFontHandle(const TFontParams& Params);
// All zero when the widths cannot be had.
void GetCharABC(os::ABC& ABC, os::HDC DC, WideChar Ch);
void GetDCTextMetrics(TFontMetrics& M, os::HDC DC);
void GetFontTextMetrics(TFontMetrics& M, const TFontParams& Params);
// Text[Start..Start+Count-1] (1-based, Count clamped to the text): its
// extent widened by a negative A of the first and a negative C of the last
// character, which are answered as the overhangs (else 0).
int32_t MeasureTextRun(os::HDC DC, const String& Text, int32_t Start, int32_t Count, int32_t& LeftOverhang,
                       int32_t& RightOverhang);
void MeasureTextMetrics(TTextMeasure& M, os::HDC DC, const String& Text, int32_t Start, int32_t Count);
void MeasureTextWithFont(TTextMeasure& M, const TFontParams& Params, const String& Text, int32_t Start,
                         int32_t Count);
void ApplyFontColors(os::HDC DC, const TFontParams& Params);

// A screen DC with the font of Params selected for one scope; the font is
// deleted when the scope ends.
struct TScreenFontDC {
  explicit TScreenFontDC(const TFontParams& Params);
  ~TScreenFontDC();
  TScreenFontDC(const TScreenFontDC&) = delete;
  TScreenFontDC& operator=(const TScreenFontDC&) = delete;
  os::HDC DC = nullptr;
  os::HFONT Font = nullptr;
  os::HGDIOBJ Previous = nullptr;
};

// A DIB section that counts the live ones.
class TCountDib : public TFastDIB {
  KV_CLASS(TCountDib)
  TCountDib();

 protected:
  void Dispose() override;
};
extern std::atomic<int32_t> LiveCountDibs;

// A new TCountDib wrapped in a TDibBitmap that owns it.
Ref<TBitmap> CreateCountDib(int32_t Width, int32_t Height, int32_t BitCount);

// GetCharABCWidthsI for Count glyphs from Glyphs[Index]; False when the
// range is outside Glyphs or the call fails.
bool GetGlyphABCWidths(os::HDC DC, std::span<const uint16_t> Glyphs, int32_t Index, int32_t Count, os::ABC* ABC);
using TGetGlyphABCWidths = bool (*)(os::HDC DC, std::span<const uint16_t> Glyphs, int32_t Index, int32_t Count,
                                    os::ABC* ABC);
extern TGetGlyphABCWidths GetGlyphABCWidthsHook;

// The class of a Windows version (0 to 13) for the font-choice code.
int32_t ClassifyWindowsVersion(uint32_t Major, uint32_t Minor, const String& ServicePack);
// The class computed at start-up: 13 here, the class of every current
// system.
int32_t GetOSClass();

class TWinFontUtils : public TFontUtils {
  KV_CLASS(TWinFontUtils)
  void GetDefaultFont(TFontParams& Params) override;
  void GetFontMetrics(TFontMetrics& M, const TFontParams& Params) override;
  void GetUnderlineMetrics(const TFontParams& Params, int32_t& Position, int32_t& Thickness) override;
  int32_t MeasureText(const TFontParams& Params, const String& Text, int32_t Start, int32_t Count,
                      int32_t& LeftOverhang, int32_t& RightOverhang) override;
  Ref<TImage> RenderText(const TFontParams& Params, const String& Text, int32_t Start, int32_t Count,
                         TPoint& Origin) override;
};

// Module start-ups: FontUtils := a TWinFontUtils; the glyph-function
// binding (GetGlyphABCWidthsHook, GetFontCharsHook); the OS class.
void InitWinFontUtils();
void InitGdiGlyphFunctions();
void InitOSClass();
