#include "graphics/colour/kvColorTypes.h"

#include "foundation/strings/kvByteString.h"

TFColor MakeFColor(uint8_t R, uint8_t G, uint8_t B) { return TFColor{B, G, R}; }

TFColorA MakeFColorA(uint8_t R, uint8_t G, uint8_t B, uint8_t A) { return TFColorA{B, G, R, A}; }

TFColorA FColorToColorA(TFColor C, uint8_t A) { return TFColorA{C.B, C.G, C.R, A}; }

TFColorA ColorAClearAlpha(TFColorA C) {
  C.A = 0;
  return C;
}

uint32_t FColorToColorRef(TFColor C) { return uint32_t(C.R) | (uint32_t(C.G) << 8) | (uint32_t(C.B) << 16); }

void ColorRefToFColor(TFColor& C, uint32_t Ref) {
  C.R = uint8_t(Ref);
  C.G = uint8_t(Ref >> 8);
  C.B = uint8_t(Ref >> 16);
}

TFColorA PremultiplyColorA(TFColorA C) {
  if (C.A == 255) return C;
  if (C.A == 0) return ColorANone;
  C.B = uint8_t(C.B * C.A / 255);
  C.G = uint8_t(C.G * C.A / 255);
  C.R = uint8_t(C.R * C.A / 255);
  return C;
}

void AverageFColor(TFColor& Out, TFColor A, TFColor B) {
  Out.B = uint8_t((A.B + B.B) >> 1);
  Out.G = uint8_t((A.G + B.G) >> 1);
  Out.R = uint8_t((A.R + B.R) >> 1);
}

TFColorA AverageFColorA(TFColorA A, TFColorA B) {
  return TFColorA{uint8_t((A.B + B.B) >> 1), uint8_t((A.G + B.G) >> 1), uint8_t((A.R + B.R) >> 1),
                  uint8_t((A.A + B.A) >> 1)};
}

namespace {

// a + trunc((b − a) · T / 256), kept to its low byte. Division truncates
// toward zero; 64 bits keep any T free of overflow.
uint8_t LerpByte(uint8_t A, uint8_t B, int32_t T) {
  return uint8_t(int64_t(A) + (int64_t(B) - A) * T / 256);
}

// Division by 2^Shift rounding toward minus infinity (an arithmetic shift).
int64_t FloorShift(int64_t V, int Shift) { return V >> Shift; }

}  // namespace

void LerpFColor(TFColor& Out, TFColor A, TFColor B, int32_t T) {
  Out.B = LerpByte(A.B, B.B, T);
  Out.G = LerpByte(A.G, B.G, T);
  Out.R = LerpByte(A.R, B.R, T);
}

TFColorA LerpFColorA(TFColorA A, TFColorA B, int32_t T) {
  return TFColorA{LerpByte(A.B, B.B, T), LerpByte(A.G, B.G, T), LerpByte(A.R, B.R, T), LerpByte(A.A, B.A, T)};
}

void BlendFColorA(TFColorA& Dst, TFColorA Src) {
  const int64_t As = Src.A;
  const int64_t Ad = Dst.A;
  // 1. A transparent source leaves the destination alone.
  if (As == 0) return;
  // 2. An opaque source, or a transparent destination, is replaced.
  if (As == 255 || Ad == 0) {
    Dst = Src;
    return;
  }
  uint8_t* d[3] = {&Dst.B, &Dst.G, &Dst.R};
  const uint8_t s[3] = {Src.B, Src.G, Src.R};
  // 3. Over an opaque destination: d + floor((s − d) · As / 256).
  if (Ad == 255) {
    for (int i = 0; i < 3; ++i) *d[i] = uint8_t(*d[i] + FloorShift((s[i] - int64_t(*d[i])) * As, 8));
    return;
  }
  // 4. Both partly transparent: the joint alpha Ar and K = 65536 div Ar.
  const int64_t Ar = As + Ad - ((As * Ad) >> 8);
  const int64_t K = 65536 / Ar;
  for (int i = 0; i < 3; ++i) {
    const int64_t t = *d[i] * Ad;
    *d[i] = uint8_t(FloorShift((t + (s[i] - (t >> 8)) * As) * K, 16));
  }
  Dst.A = Ar >= 256 ? 255 : uint8_t(Ar);
}

bool SameFColor(TFColor A, TFColor B) { return A.B == B.B && A.G == B.G && A.R == B.R; }

bool SameFColorA(TFColorA A, TFColorA B, bool IgnoreTransparent) {
  if (A.B == B.B && A.G == B.G && A.R == B.R && A.A == B.A) return true;
  return IgnoreTransparent && A.A == 0 && B.A == 0;
}

namespace {

// Reads field Index like ParseColorItem; answers whether the field held a
// number at all. A parser answers its default for an unreadable range, so a
// number is told apart from "no number" by asking with two defaults.
bool ReadColorItem(const TCommaList& List, int32_t Index, int32_t Default, int32_t& Value, bool& IsHex) {
  int32_t start = 0, len = 0;
  IsHex = false;
  Value = Default;
  if (!List.FieldBounds(Index, start, len)) return false;
  const TByteString& s = List.Source();
  int32_t other;
  if (s[size_t(start)] == '#') {
    IsHex = true;
    Value = ByteStrHexToIntDef(s, Default, start + 1, len - 1);
    other = ByteStrHexToIntDef(s, Default ^ 1, start + 1, len - 1);
  } else {
    Value = ByteStrToIntDef(s, Default, start, len);
    other = ByteStrToIntDef(s, Default ^ 1, start, len);
  }
  return Value == other;
}

}  // namespace

bool ParseColorItem(const TCommaList& List, int32_t Index, int32_t Default, int32_t& Value) {
  bool isHex;
  ReadColorItem(List, Index, Default, Value, isHex);
  return isHex;
}

TFColorA ParseColorA(const TByteString& S, TFColorA Default) {
  TCommaList list;
  list.Init(S, ',');
  const int32_t count = list.Count();
  if (count == 1 || count == 2) {
    // 1. A colour value and an optional alpha. A first field that is not a
    //    number is not a colour.
    int32_t value, alpha;
    bool isHex;
    if (!ReadColorItem(list, 0, 0, value, isHex)) return Default;
    TFColorA result;
    if (isHex) {
      result.R = uint8_t(value >> 16);
      result.G = uint8_t(value >> 8);
      result.B = uint8_t(value);
    } else {
      TFColor c;
      ColorRefToFColor(c, uint32_t(value));
      result = FColorToColorA(c, 0);
    }
    ParseColorItem(list, 1, 255, alpha);
    if (alpha > 254) alpha = 255;
    result.A = uint8_t(alpha);
    return result;
  }
  if (count == 3 || count == 4) {
    // 2. Decimal channels, each kept to its low byte.
    return MakeFColorA(uint8_t(list.GetInt(0, 0)), uint8_t(list.GetInt(1, 0)), uint8_t(list.GetInt(2, 0)),
                       uint8_t(list.GetInt(3, 255)));
  }
  // 3. No field or too many.
  return Default;
}

TFColorA ParseColorADefault(const TByteString& S) { return ParseColorA(S, ColorANone); }

TFColorA ParseColorAW(const String& S) {
  TByteString bytes;
  WideToByteString(bytes, S);
  return ParseColorA(bytes, ColorANone);
}

void InitFontParams(TFontParams& P, const String& Face, float Size, uint8_t Style, TFColor Color,
                    TFColor BkColor, bool BkTransparent) {
  P.Face = Face;
  P.Size = Size;
  P.Style = Style;
  P.Color = Color;
  P.BkColor = BkColor;
  P.BkTransparent = BkTransparent ? 1 : 0;
}

bool AssignFontParams(TFontParams& Dst, const TFontParams& Src, uint8_t Mask) {
  bool changed = false;
  if ((Mask & 1) && Dst.Face != Src.Face) {
    Dst.Face = Src.Face;
    changed = true;
  }
  if ((Mask & 2) && Dst.Size != Src.Size) {
    Dst.Size = Src.Size;
    changed = true;
  }
  if ((Mask & 4) && Dst.Style != Src.Style) {
    Dst.Style = Src.Style;
    changed = true;
  }
  if ((Mask & 8) && !SameFontParamsColors(Dst, Src)) {
    Dst.Color = Src.Color;
    Dst.BkColor = Src.BkColor;
    Dst.BkTransparent = Src.BkTransparent;
    changed = true;
  }
  return changed;
}

bool SameFontFace(const TFontParams& A, const TFontParams& B) {
  return A.Face == B.Face && A.Size == B.Size && A.Style == B.Style;
}

bool SameFontColors(const TFontColors& A, const TFontColors& B) {
  return (A.BkTransparent != 0) == (B.BkTransparent != 0) && SameFColor(A.Color, B.Color) &&
         (A.BkTransparent != 0 || SameFColor(A.BkColor, B.BkColor));
}

TFontColors FontColorsOf(const TFontParams& P) { return TFontColors{P.Color, P.BkColor, P.BkTransparent}; }

bool SameFontParamsColors(const TFontParams& A, const TFontParams& B) {
  return SameFontColors(FontColorsOf(A), FontColorsOf(B));
}

int32_t FontStyleIndex(uint8_t Style) { return Style & 3; }

bool SameIntTriple(const TIntTriple& A, const TIntTriple& B) { return A.A == B.A && A.B == B.B && A.C == B.C; }
