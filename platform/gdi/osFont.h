// GDI fonts and text on fontconfig, FreeType, HarfBuzz and FriBidi: logical
// fonts, text metrics, ABC widths, extents, glyph indices, the Unicode
// coverage of a font, drawing a line of text into a memory DC's DIB, the
// screen's message font and the system colours.
//
// Fonts are found with fontconfig (the family, weight and slant of the
// LOGFONT; an unknown face silently gets fontconfig's substitute) and opened
// with FreeType. Faces are cached per file and face index for the life of
// the process; every use of a face holds that face's mutex, since FreeType
// and HarfBuzz objects are not thread-safe. Font handles and memory DCs work
// on any thread; one DC is used by one thread at a time.
//
// Metric rounding: every vertical metric (ascent, descent, underline and
// strike-out) is scaled from font units to the pixel size and rounded half
// away from zero, each by itself. Glyph metrics come unhinted from FreeType
// at the pixel size: the advance and the left bearing are rounded to whole
// pixels, the ink width is the rounded right edge minus the rounded left
// edge, and C is advance - A - B, so that A + B + C is the advance.
//
// Text is shaped with HarfBuzz with kerning switched off, so an extent is
// the sum of its glyphs' rounded advances.
#pragma once

#include "platform/gdi/osGdi.h"
#include "platform/window/osWindow.h"

namespace os {

using HFONT = HANDLE;
using USHORT = uint16_t;
using UINT32 = uint32_t;

struct SIZE {
  LONG cx;
  LONG cy;
};

inline constexpr int LF_FACESIZE = 32;

struct LOGFONT {
  LONG lfHeight;  // < 0: em height in pixels; > 0: cell height; 0: default
  LONG lfWidth;
  LONG lfEscapement;
  LONG lfOrientation;
  LONG lfWeight;  // 0: normal; 600 and above: bold
  BYTE lfItalic;
  BYTE lfUnderline;
  BYTE lfStrikeOut;
  BYTE lfCharSet;
  BYTE lfOutPrecision;
  BYTE lfClipPrecision;
  BYTE lfQuality;
  BYTE lfPitchAndFamily;
  WCHAR lfFaceName[LF_FACESIZE];
};
static_assert(sizeof(LOGFONT) == 92);

inline constexpr LONG FW_NORMAL = 400;
inline constexpr LONG FW_BOLD = 700;
inline constexpr BYTE DEFAULT_CHARSET = 1;
inline constexpr BYTE PROOF_QUALITY = 2;

struct TEXTMETRIC {
  LONG tmHeight;
  LONG tmAscent;
  LONG tmDescent;
  LONG tmInternalLeading;
  LONG tmExternalLeading;
  LONG tmAveCharWidth;
  LONG tmMaxCharWidth;
  LONG tmWeight;
  LONG tmOverhang;
  LONG tmDigitizedAspectX;
  LONG tmDigitizedAspectY;
  WCHAR tmFirstChar;
  WCHAR tmLastChar;
  WCHAR tmDefaultChar;
  WCHAR tmBreakChar;
  BYTE tmItalic;
  BYTE tmUnderlined;
  BYTE tmStruckOut;
  BYTE tmPitchAndFamily;
  BYTE tmCharSet;
};
static_assert(sizeof(TEXTMETRIC) == 60);

// tmPitchAndFamily bits. TMPF_FIXED_PITCH set means variable pitch.
inline constexpr BYTE TMPF_FIXED_PITCH = 1;
inline constexpr BYTE TMPF_VECTOR = 2;
inline constexpr BYTE TMPF_TRUETYPE = 4;
inline constexpr BYTE TMPF_DEVICE = 8;

struct PANOSE {
  BYTE bytes[10];
};

struct OUTLINETEXTMETRIC {
  UINT otmSize;
  TEXTMETRIC otmTextMetrics;
  BYTE otmFiller;
  PANOSE otmPanoseNumber;
  UINT otmfsSelection;
  UINT otmfsType;
  int otmsCharSlopeRise;
  int otmsCharSlopeRun;
  int otmItalicAngle;
  UINT otmEMSquare;
  int otmAscent;
  int otmDescent;
  UINT otmLineGap;
  UINT otmsCapEmHeight;
  UINT otmsXHeight;
  RECT otmrcFontBox;
  int otmMacAscent;
  int otmMacDescent;
  UINT otmMacLineGap;
  UINT otmusMinimumPPEM;
  POINT otmptSubscriptSize;
  POINT otmptSubscriptOffset;
  POINT otmptSuperscriptSize;
  POINT otmptSuperscriptOffset;
  UINT otmsStrikeoutSize;
  int otmsStrikeoutPosition;  // pixels upwards from the baseline
  int otmsUnderscoreSize;
  int otmsUnderscorePosition;  // pixels upwards from the baseline
  // The name offsets of the record; the layer writes no names (0).
  UINT_PTR otmpFamilyName;
  UINT_PTR otmpFaceName;
  UINT_PTR otmpStyleName;
  UINT_PTR otmpFullName;
};

struct ABC {
  int abcA;
  UINT abcB;
  int abcC;
};

struct WCRANGE {
  WCHAR wcLow;
  USHORT cGlyphs;
};

struct GLYPHSET {
  DWORD cbThis;
  DWORD flAccel;
  DWORD cGlyphsSupported;
  DWORD cRanges;
  WCRANGE ranges[1];
};

// A range of code points, first and last inclusive (any plane).
struct DWRITE_UNICODE_RANGE {
  UINT32 first;
  UINT32 last;
};
inline constexpr HRESULT E_NOT_SUFFICIENT_BUFFER = HRESULT(0x8007007Au);

struct NONCLIENTMETRICS {
  UINT cbSize;
  int iBorderWidth;
  int iScrollWidth;
  int iScrollHeight;
  int iCaptionWidth;
  int iCaptionHeight;
  LOGFONT lfCaptionFont;
  int iSmCaptionWidth;
  int iSmCaptionHeight;
  LOGFONT lfSmCaptionFont;
  int iMenuWidth;
  int iMenuHeight;
  LOGFONT lfMenuFont;
  LOGFONT lfStatusFont;
  LOGFONT lfMessageFont;
  int iPaddedBorderWidth;
};
static_assert(sizeof(NONCLIENTMETRICS) == 504);

inline constexpr UINT SPI_GETNONCLIENTMETRICS = 0x29;
inline constexpr DWORD GGI_MARK_NONEXISTING_GLYPHS = 1;
inline constexpr UINT ETO_OPAQUE = 2;
inline constexpr UINT ETO_CLIPPED = 4;
inline constexpr int TRANSPARENT = 1;
inline constexpr int OPAQUE = 2;
inline constexpr DWORD GDI_ERROR = 0xFFFFFFFF;

inline constexpr int COLOR_WINDOW = 5;
inline constexpr int COLOR_WINDOWTEXT = 8;
inline constexpr int COLOR_HIGHLIGHT = 13;
inline constexpr int COLOR_HIGHLIGHTTEXT = 14;
inline constexpr int COLOR_BTNFACE = 15;
inline constexpr int COLOR_BTNTEXT = 18;

// A font for the record; never fails for a well-formed record (NULL with
// ERROR_INVALID_PARAMETER for a null pointer). Deleted with DeleteObject.
HFONT CreateFontIndirect(const LOGFONT* logFont);

// Text state of a DC. Each answers the previous value (CLR_INVALID or 0 for
// a bad DC).
COLORREF SetTextColor(HDC dc, COLORREF color);
COLORREF SetBkColor(HDC dc, COLORREF color);
int SetBkMode(HDC dc, int mode);

// Metrics of the font selected into dc (a DC without a font uses the
// default: the message font's family at a cell height of 16 pixels).
BOOL GetTextMetrics(HDC dc, TEXTMETRIC* metrics);
// The size needed for a null buffer; 0 for bitmap-only fonts, for a bad DC
// or a buffer smaller than the record.
UINT GetOutlineTextMetrics(HDC dc, UINT size, OUTLINETEXTMETRIC* metrics);
BOOL GetCharABCWidths(HDC dc, UINT first, UINT last, ABC* abc);
BOOL GetCharABCWidthsI(HDC dc, UINT first, UINT count, const WORD* glyphs, ABC* abc);
BOOL GetTextExtentPoint32(HDC dc, LPCWSTR text, int count, SIZE* size);
// One index per UTF-16 unit; a missing glyph is 0, or 0xFFFF with
// GGI_MARK_NONEXISTING_GLYPHS. Answers count, GDI_ERROR on failure.
DWORD GetGlyphIndices(HDC dc, LPCWSTR text, int count, WORD* glyphs, DWORD flags);
// The font's Basic Multilingual Plane coverage as runs; with a null
// GLYPHSET the size the record needs. 0 on failure.
DWORD GetFontUnicodeRanges(HDC dc, GLYPHSET* glyphSet);
// The code-point ranges of the selected font over all planes, from its
// character map. *count receives the number of ranges; with fewer than that
// in maxCount nothing is written and E_NOT_SUFFICIENT_BUFFER is answered.
HRESULT GetFontCodePointRanges(HDC dc, UINT32 maxCount, DWRITE_UNICODE_RANGE* ranges, UINT32* count);

// Draws text with the top-left of its cell at (x, y) into the DIB of a
// memory DC: bidirectional runs (left-to-right base unless the text's own
// controls say otherwise), each shaped in the font and placed in visual
// order, grey anti-aliased in the text colour; the background mode OPAQUE
// or ETO_OPAQUE fills the cell (rect with ETO_OPAQUE) with the background
// colour first; ETO_CLIPPED clips to rect. Underlined and struck-out fonts
// draw their bars. The alpha byte of 32-bit DIBs is left unchanged. dx is
// not used.
BOOL ExtTextOut(HDC dc, int x, int y, UINT options, const RECT* rect, LPCWSTR text, UINT count, const int* dx);

// SystemParametersInfo (osMonitors.h) answers SPI_GETNONCLIENTMETRICS with
// cbSize 504 (500 without the padded border): every font is the message
// font, fontconfig's "sans-serif" family at 9 points for the screen's DPI.
// COLOR_BTNTEXT (0, 0, 0), COLOR_BTNFACE (240, 240, 240) and the others of
// the table; 0 for an unknown index.
COLORREF GetSysColor(int index);

namespace test {
// Makes fontconfig read this configuration file (FONTCONFIG_FILE) instead
// of the system's; call before the first font is made.
void UseFontConfigFile(const char* path);
}  // namespace test

}  // namespace os
