// Colour and font records: the 3-byte and 4-byte colours every pixel loop,
// drawer and text renderer exchanges, the font description record, and the
// free functions that build, compare, mix and parse them.
//
// Byte order is blue, green, red (, alpha): `TFColor` is the pixel of
// "R8G8B8", `TFColorA` the pixel of "A8R8G8B8" (0xAARRGGBB read as a
// little-endian 32-bit integer). Alpha is straight unless the format of the
// bitmap holding the colour says it is premultiplied.
#pragma once

#include <cstdint>

#include "foundation/runtime/kvTypes.h"
#include "foundation/strings/kvByteStringLists.h"

struct TFColor {
  uint8_t B = 0;
  uint8_t G = 0;
  uint8_t R = 0;
};
static_assert(sizeof(TFColor) == 3);

struct TFColorA {
  uint8_t B = 0;
  uint8_t G = 0;
  uint8_t R = 0;
  uint8_t A = 0;
};
static_assert(sizeof(TFColorA) == 4);

// Transparent black: the parsers' default result and the premultiplied form
// of any colour whose alpha is 0.
inline constexpr TFColorA ColorANone = {0, 0, 0, 0};

// Font style bits of `TFontParams.Style`.
inline constexpr uint8_t fsBold = 1;
inline constexpr uint8_t fsItalic = 2;
inline constexpr uint8_t fsUnderline = 4;
inline constexpr uint8_t fsStrikeOut = 8;

// A font: face, size in points, style bits and the colour part (`Color`,
// `BkColor`, `BkTransparent`), which is compared and copied as a whole. With
// `BkTransparent` set the background colour is ignored, also by comparisons.
struct TFontParams {
  String Face;
  float Size = 0;
  uint8_t Style = 0;
  TFColor Color;
  TFColor BkColor;
  uint8_t BkTransparent = 0;
};

// The colour part of a font record.
struct TFontColors {
  TFColor Color;
  TFColor BkColor;
  uint8_t BkTransparent = 0;
};

// Three 32-bit integers (a key of the font metric cache).
struct TIntTriple {
  int32_t A = 0;
  int32_t B = 0;
  int32_t C = 0;
};

// Colour constructors and conversions.
TFColor MakeFColor(uint8_t R, uint8_t G, uint8_t B);
TFColorA MakeFColorA(uint8_t R, uint8_t G, uint8_t B, uint8_t A);
TFColorA FColorToColorA(TFColor C, uint8_t A);
TFColorA ColorAClearAlpha(TFColorA C);
// The GDI colour value: red in the low byte.
uint32_t FColorToColorRef(TFColor C);
void ColorRefToFColor(TFColor& C, uint32_t Ref);
// A = 255 unchanged, A = 0 gives `ColorANone`, else c · A div 255.
TFColorA PremultiplyColorA(TFColorA C);

// Mixing.
void AverageFColor(TFColor& Out, TFColor A, TFColor B);
TFColorA AverageFColorA(TFColorA A, TFColorA B);
// a + trunc((b − a) · T / 256) per channel; T runs from 0 (A) to 256 (B).
void LerpFColor(TFColor& Out, TFColor A, TFColor B, int32_t T);
TFColorA LerpFColorA(TFColorA A, TFColorA B, int32_t T);
// Src drawn over Dst in place, straight alpha.
void BlendFColorA(TFColorA& Dst, TFColorA Src);

bool SameFColor(TFColor A, TFColor B);
bool SameFColorA(TFColorA A, TFColorA B, bool IgnoreTransparent);

// Colour text, split at commas:
// - one or two fields: "#RRGGBB" or a decimal GDI value (red in the low
//   byte), then an optional alpha (decimal or "#" hexadecimal; above 254 it
//   is 255);
// - three or four fields: decimal R, G, B and optional A (default 255), each
//   kept to its low byte;
// - anything else, or a first field that is not a number: Default.
TFColorA ParseColorA(const TByteString& S, TFColorA Default);
TFColorA ParseColorADefault(const TByteString& S);
TFColorA ParseColorAW(const String& S);
// Field Index of List: True when it begins with "#" (Value is the
// hexadecimal number after it), else False (Value is the field as a decimal
// integer). A missing or unreadable field gives Default.
bool ParseColorItem(const TCommaList& List, int32_t Index, int32_t Default, int32_t& Value);

// Font records.
void InitFontParams(TFontParams& P, const String& Face, float Size, uint8_t Style, TFColor Color,
                    TFColor BkColor, bool BkTransparent);
// Mask bit 0 Face, bit 1 Size, bit 2 Style, bit 3 the colour part. Answers
// True when anything in Dst changed.
bool AssignFontParams(TFontParams& Dst, const TFontParams& Src, uint8_t Mask);
bool SameFontFace(const TFontParams& A, const TFontParams& B);
bool SameFontColors(const TFontColors& A, const TFontColors& B);
bool SameFontParamsColors(const TFontParams& A, const TFontParams& B);
TFontColors FontColorsOf(const TFontParams& P);
// 0 regular, 1 bold, 2 italic, 3 bold italic.
int32_t FontStyleIndex(uint8_t Style);
bool SameIntTriple(const TIntTriple& A, const TIntTriple& B);
