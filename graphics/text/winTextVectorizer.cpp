/*
 * Turns text and single glyphs into vector outlines through GDI, with one screen DC shared by its
 * callers. InitWinTextVectorizer has to run first, because it registers the factory and creates
 * the DC and the lock that the rest relies on. Work that needs a selected font goes through
 * TVectorizerFont, which takes the lock, selects the font and undoes both at scope end. A glyph
 * request runs from font key to font parameters, raw GDI records and path points, then gets a
 * horizontal fit and a vertical offset.
 */
#include "graphics/text/winTextVectorizer.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "foundation/runtime/kxExceptions.h"
#include "graphics/geometry/kvFloatTypes.h"
#include "graphics/text/winFontUtils.h"
#include "graphics/text/winTextElement.h"

os::HDC VectorizerDC = nullptr;
Ref<TSafeCriticalSection> VectorizerLock;

namespace {

Ref<TVectorizer> MakeWinVectorizer() { return New<TWinVectorizer>(); }

// Holds VectorizerLock with a font selected into VectorizerDC for one scope.
class TVectorizerFont {
 public:
  // The lock is taken in the initialiser list, so the font is selected only once the shared DC
  // belongs to this thread.
  explicit TVectorizerFont(const TFontParams& Params) : Lock(VectorizerLock) {
    Font = CreateFontHandle(Params);
    Previous = os::SelectObject(VectorizerDC, Font);
  }
  ~TVectorizerFont() {
    // GDI does not delete a font properly while it is selected into a DC, so the previous object
    // goes back first.
    os::SelectObject(VectorizerDC, Previous);
    os::DeleteObject(Font);
  }
  TVectorizerFont(const TVectorizerFont&) = delete;
  TVectorizerFont& operator=(const TVectorizerFont&) = delete;

 private:
  TScopedLock<TSafeCriticalSection> Lock;  // left after the font is put back
  os::HFONT Font = nullptr;
  os::HGDIOBJ Previous = nullptr;
};

// Joins the signed whole part and the unsigned fraction into one 16.16 number: value 1 with fract
// 0x8000 gives 0x00018000 (1.5), value -1 with the same fract gives 0xFFFF8000 (-0.5).
int32_t FixedBits(const os::FIXED& F) { return int32_t(uint32_t(uint16_t(F.value)) << 16 | F.fract); }

}  // namespace

void ParseFontKey(const String& Key, String& Face, uint8_t& Style) {
  // The added colon ends a key that has no style part. "Face:Bold, Italic" becomes "Face:Bold,
  // Italic:", cut at positions 4 and 17; a plain "Face" yields an empty style list.
  const String Text = Key + u":";
  const size_t Colon = Text.find(u':');
  Face = Text.substr(0, Colon);
  Style = 0;
  const size_t ListEnd = Text.find(u':', Colon + 1);
  // With a comma after the last item too, the search for a comma in the loop finds one for each
  // item.
  const String List = Text.substr(Colon + 1, ListEnd - Colon - 1) + u",";
  size_t Pos = 0;
  // Empty items count towards the four, so ",,,,Bold" sets no bit.
  for (int Items = 0; Items < 4 && Pos < List.size(); ++Items) {
    while (Pos < List.size() && (List[Pos] == u' ' || List[Pos] == u'\t')) ++Pos;
    const size_t Comma = List.find(u',', Pos);
    const String Item = List.substr(Pos, Comma - Pos);
    if (Item == u"Bold") Style |= fsBold;
    if (Item == u"Italic") Style |= fsItalic;
    if (Item == u"Underline") Style |= fsUnderline;
    if (Item == u"StrikeOut") Style |= fsStrikeOut;
    Pos = Comma + 1;
  }
}

void ParseGlyphOutline(TPath& Path, std::span<const uint8_t> Buffer) {
  Path.Count = 0;
  auto PointAt = [&Buffer](size_t At, os::POINTFX& P) {
    // Points are copied out bytewise because the buffer promises no alignment for them; one that
    // would cross the buffer's end is refused.
    if (At + sizeof P > Buffer.size()) return false;
    std::memcpy(&P, Buffer.data() + At, sizeof P);
    return true;
  };
  auto Add = [&Path](const os::POINTFX& P, uint32_t Flag) {
    PathAddPoint(Path, FixedToFloat(FixedBits(P.x)), FixedToFloat(FixedBits(P.y)), Flag);
  };
  size_t At = 0;
  while (At + sizeof(os::TTPOLYGONHEADER) <= Buffer.size()) {
    os::TTPOLYGONHEADER Header;
    std::memcpy(&Header, Buffer.data() + At, sizeof Header);
    if (Header.dwType != os::TT_POLYGON_TYPE) KvAssertFail("GetGlyphOutline: don't exist HeaderType");
    // A contour never reaches past the buffer nor stays in place.
    const size_t End = std::min(Buffer.size(), At + std::max<size_t>(Header.cb, sizeof Header));
    Add(Header.pfxStart, kPathMove);
    size_t Curve = At + sizeof Header;
    while (Curve + 2 * sizeof(os::WORD) <= End) {
      os::WORD Head[2];
      std::memcpy(Head, Buffer.data() + Curve, sizeof Head);
      const size_t Points = Curve + sizeof Head;
      // The stated count is cut to the points that fit before the contour's end: with 20 bytes
      // left and 8 bytes a point, at most 2 are read.
      const size_t Count = std::min<size_t>(Head[1], (End - Points) / sizeof(os::POINTFX));
      std::vector<os::POINTFX> P(Count);
      for (size_t I = 0; I < Count; ++I) PointAt(Points + I * sizeof(os::POINTFX), P[I]);
      if (Head[0] == os::TT_PRIM_LINE) {
        for (const os::POINTFX& Q : P) Add(Q, kPathLine);
      } else if (Head[0] == os::TT_PRIM_CSPLINE) {
        // Points left over after the last full triple are dropped.
        for (size_t I = 0; I + 3 <= Count; I += 3) {
          Add(P[I], kPathCubic);
          Add(P[I + 1], kPathCubic);
          Add(P[I + 2], kPathCubic);
        }
      } else if (Head[0] == os::TT_PRIM_QSPLINE && Count >= 2) {
        // Every control point and the midpoint to the next one; the last
        // control point and the curve's end.
        for (size_t I = 0; I + 1 < Count; ++I) {
          Add(P[I], kPathQuadratic);
          // Three points P0, P1, P2 come out as P0, mid(P0,P1), P1, P2, which is two complete
          // quadratic pairs.
          if (I + 2 < Count) {
            os::POINTFX Mid;
            Mid.x = os::FixedFromDouble((os::FixedToDouble(P[I].x) + os::FixedToDouble(P[I + 1].x)) / 2);
            Mid.y = os::FixedFromDouble((os::FixedToDouble(P[I].y) + os::FixedToDouble(P[I + 1].y)) / 2);
            Add(Mid, kPathQuadratic);
          } else {
            Add(P[I + 1], kPathQuadratic);
          }
        }
      }
      Curve = Points + Count * sizeof(os::POINTFX);
      // A record without usable points ends this contour; parsing goes on at the next one.
      if (Count == 0) break;
    }
    At = End;
  }
}

void ReadGlyphOutline(TPath& Path, os::HDC DC, uint16_t Glyph) {
  Path.Count = 0;
  // The -1 in the vertical term flips GDI's upward y axis.
  const os::MAT2 Matrix{os::FixedFromDouble(1), os::FixedFromDouble(0), os::FixedFromDouble(0),
                        os::FixedFromDouble(-1)};
  const os::UINT Format = os::GGO_BEZIER | os::GGO_GLYPH_INDEX | os::GGO_UNHINTED;
  os::GLYPHMETRICS GM{};
  // Without a buffer the call only reports the size needed. A blank glyph reports 0 and keeps the
  // empty path.
  const os::DWORD Size = os::GetGlyphOutline(DC, Glyph, Format, &GM, 0, nullptr, &Matrix);
  if (Size == 0 || Size == os::GDI_ERROR) return;
  std::vector<uint8_t> Buffer(Size);
  if (os::GetGlyphOutline(DC, Glyph, Format, &GM, Size, Buffer.data(), &Matrix) == os::GDI_ERROR) return;
  ParseGlyphOutline(Path, Buffer);
  // Without the width hook, or when it fails, the outline stays as GDI gave it.
  if (Path.Count == 0 || !GetGlyphABCWidthsHook) return;
  os::ABC ABC{0, 0, 0};
  const uint16_t Glyphs[1] = {Glyph};
  if (!GetGlyphABCWidthsHook(DC, std::span<const uint16_t>(Glyphs, 1), 0, 1, &ABC)) return;
  float MinX = Path.Items[0].X, MaxX = MinX;
  for (int32_t I = 0; I < Path.Count; ++I) {
    MinX = std::min(MinX, Path.Items[size_t(I)].X);
    MaxX = std::max(MaxX, Path.Items[size_t(I)].X);
  }
  const float A = float(ABC.abcA), B = float(ABC.abcB);
  // An outline that starts left of A moves right: A = 2 and MinX = 0.5 shift it by 1.5. One that
  // starts further right stays put.
  if (A - MinX > 0 && MinX < MaxX) {
    const float Shift = A - MinX;
    for (int32_t I = 0; I < Path.Count; ++I) Path.Items[size_t(I)].X += Shift;
    MinX += Shift;
    MaxX += Shift;
  }
  if (MaxX - A - B > 0 && MinX < MaxX) {
    // Scaling keeps MinX fixed. With A = 2, B = 8, MinX = 2 and MaxX = 12 the factor is 8 / 10 =
    // 0.8, so 12 lands on 10. The test MinX < MaxX keeps the divisor above zero.
    const float Scale = ((A + B) - MinX) / (MaxX - MinX);
    for (int32_t I = 0; I < Path.Count; ++I) {
      float& X = Path.Items[size_t(I)].X;
      X = (X - MinX) * Scale + MinX;
    }
  }
}

Ref<TTextElementEx> TWinVectorizer::CreateTextElement(const TFontParams& Params, const String& Text, int32_t,
                                                      int32_t) {
  Ref<TWinTextElement> Element = New<TWinTextElement>(Params, kDirectionNone);
  // The filter is swapped in for the insertion alone, so later edits of the element run under its
  // own filter again.
  const TFontRunEvent Previous = Element->RunFilter;
  Element->RunFilter = TFontRunEvent::Of<&TWinVectorizer::FilterRun>(this);
  Element->InsertText(1, Text, 1, int32_t(Text.size()));
  Element->RunFilter = Previous;
  return Element;
}

void TWinVectorizer::FilterRun(const String&, int32_t, int32_t, const TFontParams& RunParams, bool Supported,
                               bool& Handled) {
  Handled = !Supported || CanVectorize(RunParams);
}

bool TWinVectorizer::CanVectorize(const TFontParams& Params) {
  TVectorizerFont Selected(Params);
  os::TEXTMETRIC tm{};
  os::GetTextMetrics(VectorizerDC, &tm);
  // The vector flag by itself is not enough; it counts only for a device font.
  return (tm.tmPitchAndFamily & os::TMPF_TRUETYPE) != 0 ||
         ((tm.tmPitchAndFamily & os::TMPF_DEVICE) != 0 && (tm.tmPitchAndFamily & os::TMPF_VECTOR) != 0);
}

void TWinVectorizer::GetFontMetrics(TVectorFontMetrics& M, const TFontParams& Params) {
  TVectorizerFont Selected(Params);
  M = TVectorFontMetrics{};
  os::OUTLINETEXTMETRIC otm{};
  // A result of 0 means the font has no outline metrics, and the approximation below is used.
  if (os::GetOutlineTextMetrics(VectorizerDC, sizeof otm, &otm) != 0) {
    M.Ascent = otm.otmTextMetrics.tmAscent;
    M.Descent = otm.otmTextMetrics.tmDescent;
    M.UnderlinePosition = float(otm.otmsUnderscorePosition);
    M.UnderlineThickness = float(otm.otmsUnderscoreSize);
    M.StrikeoutPosition = float(otm.otmsStrikeoutPosition);
    M.StrikeoutThickness = float(otm.otmsStrikeoutSize);
    return;
  }
  TFontMetrics FM;
  GetFontTextMetrics(FM, Params);
  M.Ascent = FM.Ascent;
  M.Descent = FM.Descent;
  // Line positions are estimated from the font's height: Ascent 12 and Descent 4 give an underline
  // at -2 of thickness 1 and a strikeout at 4.
  M.UnderlinePosition = -float(M.Descent) * 0.5f;
  M.UnderlineThickness = float(M.Descent) * 0.25f;
  M.StrikeoutPosition = float(M.Ascent - M.Descent) * 0.5f;
  M.StrikeoutThickness = M.UnderlineThickness;
}

bool TWinVectorizer::GetGlyphPath(const TGlyphID& ID, TPath& Path) {
  TFontParams Params;
  ParseFontKey(ID.FontName, Params.Face, Params.Style);
  Params.Size = ID.Size;
  {
    // The inner scope gives up the font and the lock before the points are moved, which needs
    // neither.
    TVectorizerFont Selected(Params);
    ReadGlyphOutline(Path, VectorizerDC, ID.Glyph);
  }
  // A glyph the shaper moved up or down is outlined in that place.
  if (const int32_t OffsetY = GlyphNameOffsetY(ID.FontName))
    for (int32_t I = 0; I < Path.Count && size_t(I) < Path.Items.size(); ++I) Path.Items[size_t(I)].Y += float(OffsetY);
  return true;
}

void InitWinTextVectorizer() {
  TextVectorizerHook = MakeWinVectorizer;
  VectorizerDC = os::GetDC(nullptr);
  VectorizerLock = New<TSafeCriticalSection>();
}
