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

#include <string>
#include <vector>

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
inline constexpr UINT ETO_GLYPH_INDEX = 0x10;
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
// draw their bars. The alpha byte of 32-bit DIBs is left unchanged. With
// ETO_GLYPH_INDEX the text holds glyph indices in visual order (as
// GetCharacterPlacement answers them), drawn one after the other at their
// advances; dx, when given, holds the advance of each unit (of each glyph
// with ETO_GLYPH_INDEX; without it each cluster is drawn where the advances
// of the characters before it put it).
BOOL ExtTextOut(HDC dc, int x, int y, UINT options, const RECT* rect, LPCWSTR text, UINT count, const int* dx);

// ---------------------------------------------------------------------------
// Character placement and glyph outlines.

struct GCP_RESULTS {
  DWORD lStructSize;
  LPWSTR lpOutString;
  UINT* lpOrder;
  int* lpDx;
  int* lpCaretPos;
  char* lpClass;
  LPWSTR lpGlyphs;
  UINT nGlyphs;
  int nMaxFit;
  // This layer's addition, read when lStructSize covers it: per glyph in
  // visual order, where the shaper moves the glyph from its pen position
  // (marks onto their base letter), in whole pixels, y downwards.
  POINT* lpOffsets;
};

inline constexpr DWORD GCP_REORDER = 0x0002;
inline constexpr DWORD GCP_GLYPHSHAPE = 0x0010;
inline constexpr DWORD GCP_LIGATE = 0x0020;
inline constexpr DWORD GCP_DIACRITIC = 0x0100;
inline constexpr DWORD GCP_CLASSIN = 0x00080000;
inline constexpr char GCPCLASS_LATIN = 1;
inline constexpr char GCPCLASS_HEBREW = 2;
// Input classes with GCP_CLASSIN: force a character's direction.
inline constexpr char GCPCLASS_PREBOUNDRTL = 0x40;
inline constexpr char GCPCLASS_PREBOUNDLTR = char(0x80);

// Places count units of text with the selected font: FriBidi levels with a
// left-to-right paragraph (the text's own embedding and override controls
// honoured), each level run shaped by HarfBuzz without kerning, the runs in
// visual order. Filled when given: lpOrder[i], the visual index of the first
// glyph of character i's cluster; lpDx, the rounded advance of each glyph in
// visual order; lpCaretPos[i], the leading edge of character i's cluster
// (the right edge for right-to-left characters); lpClass[i], 2 for
// characters resolved right-to-left, else 1; lpGlyphs, the glyph indices
// (0 for a missing glyph); lpOffsets, each glyph's offset from its pen
// position; lpOutString, the text unchanged. Direction
// controls keep one zero-width glyph each. nGlyphs enters as the room of
// lpDx and lpGlyphs and leaves as the glyph count; when the glyphs need more
// room nothing is written, nGlyphs receives the count and the call fails
// with ERROR_INSUFFICIENT_BUFFER. The character arrays hold count entries.
// With GCP_CLASSIN, lpClass is read first: GCPCLASS_PREBOUNDRTL and
// GCPCLASS_PREBOUNDLTR force a character's direction, other values are
// ignored.
// Answers the width in the low word and the height in the high word; 0 on
// failure. Flags other than the shaping ones above change nothing.
DWORD GetCharacterPlacement(HDC dc, LPCWSTR text, int count, int maxExtent, GCP_RESULTS* results, DWORD flags);

struct FIXED {
  WORD fract;
  short value;
};
struct POINTFX {
  FIXED x;
  FIXED y;
};
struct MAT2 {
  FIXED eM11;
  FIXED eM12;
  FIXED eM21;
  FIXED eM22;
};
struct GLYPHMETRICS {
  UINT gmBlackBoxX;
  UINT gmBlackBoxY;
  POINT gmptGlyphOrigin;
  short gmCellIncX;
  short gmCellIncY;
};
struct TTPOLYGONHEADER {
  DWORD cb;      // bytes of the contour, this header included
  DWORD dwType;  // TT_POLYGON_TYPE
  POINTFX pfxStart;
};
struct TTPOLYCURVE {
  WORD wType;
  WORD cpfx;
  POINTFX apfx[1];
};

inline constexpr UINT GGO_NATIVE = 2;
inline constexpr UINT GGO_BEZIER = 3;
inline constexpr UINT GGO_GLYPH_INDEX = 0x80;
inline constexpr UINT GGO_UNHINTED = 0x100;
inline constexpr DWORD TT_POLYGON_TYPE = 24;
inline constexpr WORD TT_PRIM_LINE = 1;
inline constexpr WORD TT_PRIM_QSPLINE = 2;
inline constexpr WORD TT_PRIM_CSPLINE = 3;

inline FIXED FixedFromDouble(double v) {
  const int32_t raw = int32_t(v * 65536.0 + (v < 0 ? -0.5 : 0.5));
  return FIXED{WORD(uint32_t(raw) & 0xFFFF), short(raw >> 16)};
}
inline double FixedToDouble(FIXED f) { return f.value + f.fract / 65536.0; }

// The outline of a glyph (GGO_GLYPH_INDEX) or character of the selected
// font as GGO_BEZIER records: per contour a TTPOLYGONHEADER, then
// TTPOLYCURVE records of lines (TT_PRIM_LINE) and cubic Bezier segments
// (TT_PRIM_CSPLINE, quadratic segments raised to cubics), in 16.16 pixels
// with the origin at the pen on the baseline, transformed by the matrix
// (x' = eM11 x + eM21 y, y' = eM12 x + eM22 y; FreeType's y is upwards).
// Outlines are read unhinted at the font's pixel size, with its synthetic
// bold and slant. With a null buffer or size 0 the bytes needed are
// answered; an empty glyph answers 0. GDI_ERROR for other formats, a
// buffer too small and bitmap-only fonts.
DWORD GetGlyphOutline(HDC dc, UINT ch, UINT format, GLYPHMETRICS* metrics, DWORD size, void* buffer,
                      const MAT2* matrix);

// Whether fontconfig knows the family as an installed one (not through a
// substitute).
bool FontFamilyInstalled(const std::u16string& family);
// The families of fontconfig's sorted list for "sans-serif" in the language
// (an RFC 3066 tag such as "zh-cn"; empty: fontconfig's default), trimmed to
// the fonts that add coverage, outline fonts only, each family once.
std::vector<std::u16string> SortedFallbackFamilies(const std::string& language);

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
