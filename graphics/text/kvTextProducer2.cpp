/*
 * Lays out lines of glyph outlines and fills them into a 32-bit picture. A vector text holds one
 * laid-out element per line and answers metrics and paths in font pixels. Layout turns these into
 * scaled line positions and a picture size, and since the size query and RasterizeVectorText both
 * use it, they agree. While a picture is drawn, the producer's Scale and Offset carry each outline
 * to its place: they are set before DrawPath and read by TransformTextPoint, which the raster
 * helper gets as its point transform. One producer therefore serves one rendering at a time.
 */
#include "graphics/text/kvTextProducer2.h"

#include <algorithm>
#include <cmath>

#include "foundation/runtime/kxExceptions.h"
#include "graphics/geometry/kvFloatTypes.h"

const String DefaultText = u"Text";

const TFontParams DefaultFontParams = [] {
  TFontParams P;
  P.Face = u"Arial";
  P.Size = 72;
  P.Style = 0;
  P.Color = MakeFColor(0, 0, 0);
  P.BkColor = MakeFColor(255, 255, 255);
  P.BkTransparent = 1;
  return P;
}();

// --- Vector texts ----------------------------------------------------------

void MeasureVectorLine(TVectorText* Text, TVectorLineMetrics& M, int32_t Line) {
  M = TVectorLineMetrics{};
  // The extents are kept in 64 bits so that adding the glyph values to X cannot overflow. They
  // start at opposite ends, so the first glyph sets all four.
  int64_t InkLeft = 2147483647;
  int64_t InkRight = -2147483647;
  int64_t PenMin = 2147483647;
  int64_t PenMax = -2147483647;
  const int32_t Count = Text->GetGlyphCount(Line);
  for (int32_t I = 0; I < Count; ++I) {
    TVectorGlyphInfo G;
    Text->GetGlyphInfo(G, Line, I);
    const int64_t X = G.X;
    const int64_t A = X + G.A;
    const int64_t B = A + G.B;
    const int64_t E = B + G.C;
    // X and E count towards the ink as well, so the ink extent covers at least the pen extent and
    // neither bearing can become positive.
    InkLeft = std::min({InkLeft, X, A, B, E});
    InkRight = std::max({InkRight, X, A, B, E});
    PenMin = std::min(PenMin, X);
    PenMax = std::max(PenMax, E);
    M.Ascent = std::max(M.Ascent, G.Ascent);
    M.Descent = std::max(M.Descent, G.Descent);
  }
  if (Count > 0) {
    // A single glyph with X 0, A -2, B 10 and C -1 has pen extent 0 to 7 and ink extent -2 to 8.
    // That gives Width 7, LeftBearing -2, RightBearing -1 and InkWidth 7 + 2 + 1 = 10.
    M.Width = int32_t(PenMax - PenMin);
    M.LeftBearing = int32_t(InkLeft - PenMin);
    M.RightBearing = int32_t(PenMax - InkRight);
    M.InkWidth = M.Width - M.LeftBearing - M.RightBearing;
  } else {
    M.Ascent = Text->Metrics.Ascent;
    M.Descent = Text->Metrics.Descent;
  }
  M.Height = M.Ascent + M.Descent;
}

Ref<TSimpleVectorText> TSimpleVectorText::Create(const TFontParams& Params, TStringList* Lines) {
  Ref<TVectorizer> Vectorizer = TextVectorizerHook ? TextVectorizerHook() : Ref<TVectorizer>();
  if (!Vectorizer) return nullptr;
  Ref<TSimpleVectorText> T = New<TSimpleVectorText>();
  try {
    T->LineCount = Lines->GetCount();
    T->Vectorizer = Vectorizer;
    // The requested font's metrics, not those of fallback fonts.
    Vectorizer->GetFontMetrics(T->Metrics, Params);
    for (int32_t I = 0; I < T->LineCount; ++I) {
      const String S = Lines->GetString(I);
      // Empty strings get an element too, so that an index into Elements is always the line
      // number.
      T->Elements.push_back(Vectorizer->CreateTextElement(Params, S, 1, int32_t(S.size())));
    }
  } catch (...) {
    // The half-built text drops its elements and vectorizer before the exception goes on to the
    // caller.
    T->Dispose();
    throw;
  }
  return T;
}

void TSimpleVectorText::Dispose() {
  Elements.clear();
  Vectorizer = nullptr;
  TVectorText::Dispose();
}

void TSimpleVectorText::GetLineMetrics(TVectorLineMetrics& M, int32_t Line) {
  MeasureVectorLine(this, M, Line);
}

int32_t TSimpleVectorText::GetGlyphCount(int32_t Line) {
  // The index is not range-checked here or in the two glyph methods below; callers must keep Line
  // within 0 to LineCount - 1.
  return Elements[size_t(Line)]->GetGlyphCount();
}

void TSimpleVectorText::GetGlyphInfo(TVectorGlyphInfo& G, int32_t Line, int32_t Glyph) {
  TGlyphInfo Info;
  Elements[size_t(Line)]->GetGlyphInfo(Glyph, Info);
  G = TVectorGlyphInfo{Info.A, Info.B, Info.C, Info.Advance, Info.Ascent, Info.Descent, Info.Height, Info.X};
}

void TSimpleVectorText::GetGlyphPath(TPath& Path, int32_t Line, int32_t Glyph) {
  TGlyphInfo Info;
  // The outline is fetched by glyph ID, which TVectorGlyphInfo leaves out, so the full record is
  // read from the element again.
  Elements[size_t(Line)]->GetGlyphInfo(Glyph, Info);
  Vectorizer->GetGlyphPath(Info.ID, Path);
}

Ref<TVectorText> CreateSimpleVectorText(const TFontParams& Params, TStringList* Lines) {
  return TSimpleVectorText::Create(Params, Lines);
}

// --- The producer ---------------------------------------------------------

void TTextProducer::SetText(TVectorText* NewText, bool Owns) {
  // The new text gains its reference before the old one is released. Setting the same owned text
  // again thus keeps it alive: its count goes up by one, then down by one. Without Owns, the
  // caller must keep NewText alive for as long as the producer uses it.
  TVectorText* Old = OwnsText ? Text : nullptr;
  Text = NewText;
  OwnsText = Owns && NewText != nullptr;
  if (OwnsText) NewText->AddRef();
  if (Old) Old->Release();
}

TFloatPoint TTextProducer::TransformTextPoint(TFloatPoint P) {
  return TFloatPoint{P.X * Scale + Offset.X, P.Y * Scale + Offset.Y};
}

void TTextProducer::Dispose() {
  SetText(nullptr, false);
  Raster = nullptr;
  LineBounds = TRectList{};
  TRefObject::Dispose();
}

// --- Layout ---------------------------------------------------------------

void LayoutVectorText(TVectorText* Text, double Scale, float LineSpacing, float& Ascent, float& Descent,
                      float& LeftOverhang, float& RightOverhang, std::vector<TRect>& LineRects,
                      std::vector<TFloatPoint>& LinePos, TFloatPoint& Size) {
  const size_t Count = size_t(std::max(Text->LineCount, 0));
  KvAssertMsg(LineRects.size() == Count && LinePos.size() == Count, u"");
  const TVectorFontMetrics& FM = Text->Metrics;
  Size = TFloatPoint{0, 0};
  LeftOverhang = 0;
  RightOverhang = 0;
  Ascent = float(FM.Ascent * Scale);
  Descent = float(FM.Descent * Scale);
  // Line distance comes from the requested font alone. A line with taller fallback glyphs does not
  // push the next one down; it only raises Ascent or Descent for the whole block.
  const double LH = (double(FM.Ascent) + FM.Descent) * Scale;
  for (size_t I = 0; I < Count; ++I) {
    TVectorLineMetrics M;
    Text->GetLineMetrics(M, int32_t(I));
    TRect& R = LineRects[I];
    R.Left = 0;
    // Each rectangle is relative to its own baseline at y 0 and is rounded outwards, so partly
    // covered pixels count as covered.
    R.Top = SaturateToInt(std::floor(-FM.Ascent * Scale));
    R.Right = CeilToInt(M.Width * Scale);
    R.Bottom = CeilToInt(FM.Descent * Scale);
    Size.X = std::max(Size.X, float(int64_t(R.Right) - R.Left));
    if (I > 0) Size.Y = float(Size.Y + double(LineSpacing) * LH / 200);
    LinePos[I] = TFloatPoint{0, Size.Y};
    Size.Y = float(Size.Y + LH);
    // Bearings are 0 or negative, so negating them gives the ink's reach beyond the pen. The
    // widest reach of all lines counts, because every line shares the same margins.
    LeftOverhang = float(std::max(double(LeftOverhang), -M.LeftBearing * Scale));
    RightOverhang = float(std::max(double(RightOverhang), -M.RightBearing * Scale));
    Ascent = float(std::max(double(Ascent), M.Ascent * Scale));
    Descent = float(std::max(double(Descent), M.Descent * Scale));
  }
}

namespace {

// The result of one layout run, with the per-line vectors sized by Layout as LayoutVectorText
// demands.
struct TLayout {
  float Ascent = 0;
  float Descent = 0;
  float LeftOverhang = 0;
  float RightOverhang = 0;
  std::vector<TRect> LineRects;
  std::vector<TFloatPoint> LinePos;
  TFloatPoint Size;
  // The picture size, in double so a huge or non-finite one can be refused.
  double W = 0;
  double H = 0;
};

void Layout(TVectorText* Text, double Scale, float LineSpacing, TLayout& L) {
  const size_t Count = size_t(std::max(Text->LineCount, 0));
  L.LineRects.assign(Count, TRect{});
  L.LinePos.assign(Count, TFloatPoint{});
  LayoutVectorText(Text, Scale, LineSpacing, L.Ascent, L.Descent, L.LeftOverhang, L.RightOverhang, L.LineRects,
                   L.LinePos, L.Size);
  const TVectorFontMetrics& FM = Text->Metrics;
  // The final 2 is a border of one pixel on each side; RasterizeVectorText adds the matching 1 to
  // each position. A text 100 wide with overhangs 1.2 and 0 makes a picture of 100 + 2 + 0 + 2 =
  // 104.
  L.W = std::nearbyint(double(L.Size.X)) + std::ceil(double(L.LeftOverhang)) + std::ceil(double(L.RightOverhang)) + 2;
  // Size.Y already holds the font's own ascent and descent, so only the excess of taller glyphs is
  // added.
  L.H = std::nearbyint(double(L.Size.Y)) + std::ceil(double(L.Ascent) - FM.Ascent * Scale) +
        std::ceil(double(L.Descent) - FM.Descent * Scale) + 2;
}

}  // namespace

TFloatPoint GetVectorTextSize(TVectorText* Text, double Scale, float LineSpacing) {
  TLayout L;
  Layout(Text, Scale, LineSpacing, L);
  return TFloatPoint{float(std::max(L.W, 1.0)), float(std::max(L.H, 1.0))};
}

void GetVectorTextBounds(TVectorText* Text, TFloatRect& R, double Scale, float LineSpacing) {
  TLayout L;
  Layout(Text, Scale, LineSpacing, L);
  // The box begins right of the left overhang and below the room kept for taller glyphs. Its sides
  // are at least 1, even for a text without lines.
  const float T = float(std::ceil(double(L.Ascent) - Text->Metrics.Ascent * Scale));
  R = TFloatRect{L.LeftOverhang, T, L.LeftOverhang + std::max(L.Size.X, 1.0f), T + std::max(L.Size.Y, 1.0f)};
}

double GetVectorTextLineHeight(TVectorText* Text, double Scale) {
  // Must stay the same formula as LH in LayoutVectorText, or callers would compute other line
  // positions than the layout does.
  return (double(Text->Metrics.Ascent) + Text->Metrics.Descent) * Scale;
}

void PathFromRect(TPath& Path, const TRect& R) {
  Path.Count = 0;
  PathAddPoint(Path, float(R.Left), float(R.Top), kPathMove);
  PathAddPoint(Path, float(R.Right), float(R.Top), kPathLine);
  PathAddPoint(Path, float(R.Right), float(R.Bottom), kPathLine);
  PathAddPoint(Path, float(R.Left), float(R.Bottom), kPathLine);
}

// --- Rendering --------------------------------------------------------------

namespace {

bool ProgressStops(TTextProducer* Producer) {
  if (!Producer->OnProgress) return false;
  // Stop starts as false, so a handler that leaves it alone lets the rendering go on.
  bool Stop = false;
  Producer->OnProgress(Producer, Stop);
  return Stop;
}

// A bar (underline or strike-out) of a line: from the pen start, ink width
// plus right bearing long, its edges rounded in font pixels.
void DrawBar(TTextProducer* Producer, TPath& Path, TFloatPoint Pos, int32_t Line, float Position, float Thickness) {
  TVectorLineMetrics M;
  Producer->Text->GetLineMetrics(M, Line);
  // Position counts upwards from the baseline while path coordinates run downwards, hence the
  // minus sign. Position -3.4 with thickness 1.5 gives edges 3.4 and 4.9, rounded to 3 and 5.
  PathFromRect(Path, TRect{0, int32_t(std::nearbyint(-Position)), M.InkWidth + M.RightBearing,
                           int32_t(std::nearbyint(-Position + Thickness))});
  Producer->Offset = Pos;
  Producer->Raster->DrawPath(Path, false);
}

}  // namespace

Ref<TImage> RasterizeVectorText(TTextProducer* Producer, TFColorA Color, TFColorA BackColor, double Scale,
                                bool Underline, bool StrikeOut, TFloatPoint Offset, const String& Name) {
  TVectorText* Text = Producer->Text;
  TLayout L;
  Layout(Text, Scale, Producer->LineSpacing, L);
  // The size follows show values: refuse what no picture store would hold.
  if (!std::isfinite(L.W) || !std::isfinite(L.H) || L.W < 1 || L.H < 1 || L.W > double(MaxPicturePixels) ||
      L.H > double(MaxPicturePixels) || !PictureSizeAllowed(int64_t(L.W), int64_t(L.H))) {
    throw TCommonException(u"Text picture too large");
  }
  // The conversions rely on the check above: casting a non-finite or too large double to int32_t
  // would be undefined.
  const int32_t W = int32_t(L.W);
  const int32_t H = int32_t(L.H);
  if (!Producer->Raster) {
    if (!RasterHelperFactory) return nullptr;
    // The helper stays with the producer and is reused by later renderings until Dispose.
    Producer->Raster = RasterHelperFactory();
    if (!Producer->Raster) return nullptr;
  }
  TRasterHelperIntf* Raster = Producer->Raster.Get();
  Producer->LineBounds.Count = 0;
  Raster->SetColor(Color);
  Raster->SetTransform(TRasterPointTransform::Of<&TTextProducer::TransformTextPoint>(Producer));
  // From here on EndPaint has to be called on every way out, which is why the drawing sits in a
  // try block.
  Raster->BeginPaintSize(W, H);
  Ref<TDirectBitmap> Bitmap;
  try {
    const TVectorFontMetrics& FM = Text->Metrics;
    const double SizeX = std::nearbyint(double(L.Size.X));
    TPath Path;
    for (int32_t I = 0; I < Text->LineCount; ++I) {
      TFloatPoint& Pos = L.LinePos[size_t(I)];
      TRect& R = L.LineRects[size_t(I)];
      // The 1 steps over the border pixel that Layout added to the picture size.
      Pos.X = Pos.X + Offset.X + 1;
      Pos.Y = Pos.Y + Offset.Y + 1;
      if (Producer->Alignment == 1) {
        Pos.X = float(SizeX * 0.5 + Pos.X - (double(R.Left) + R.Right) * 0.5);
      } else if (Producer->Alignment == 2) {
        Pos.X = float(SizeX + Pos.X - R.Right);
      }
      // The rectangle still has its baseline at y 0, so it moves down by the font's ascent as well
      // as the line position.
      OffsetRectXY(R, int32_t(std::nearbyint(Pos.X)), int32_t(std::nearbyint(FM.Ascent * Scale + Pos.Y)));
      RectListAdd(Producer->LineBounds, R);
      Producer->Scale = float(Scale);
      const int32_t Glyphs = Text->GetGlyphCount(I);
      for (int32_t G = 0; G < Glyphs; ++G) {
        TVectorGlyphInfo Info;
        Text->GetGlyphInfo(Info, I, G);
        Text->GetGlyphPath(Path, I, G);
        // This is where the outline's origin lands in the picture. LeftOverhang makes room for ink
        // left of the first pen position, and L.Ascent puts the baseline below the tallest glyph
        // of the block.
        Producer->Offset =
            TFloatPoint{float(Pos.X + (L.LeftOverhang + Info.X * Scale)), Pos.Y + L.Ascent};
        Raster->DrawPath(Path, false);
      }
      const TFloatPoint BarPos{Pos.X + L.LeftOverhang, Pos.Y + L.Ascent};
      if (Underline) DrawBar(Producer, Path, BarPos, I, FM.UnderlinePosition, FM.UnderlineThickness);
      if (StrikeOut) DrawBar(Producer, Path, BarPos, I, FM.StrikeoutPosition, FM.StrikeoutThickness);
      // Asked after a finished line. Stopping keeps the lines drawn so far, and the picture is
      // still completed and returned.
      if (ProgressStops(Producer)) break;
    }
  } catch (...) {
    Raster->EndPaint();
    throw;
  }
  Bitmap = Raster->EndPaint();
  const TFColorA Clear = ColorAClearAlpha(Color);
  // If BackColor matches what ColorAClearAlpha makes of the text colour, the bitmap is passed on
  // just as the raster helper left it.
  if (!SameFColorA(BackColor, Clear, false)) {
    for (int32_t Y = 0; Y < H; ++Y) {
      for (TFColorA& P : Bitmap->Pixels32[size_t(Y)]) {
        // Opaque pixels hide the background and empty ones become it outright; only the partly
        // covered edge pixels need blending.
        if (P.A == 255) continue;
        if (P.A == 0) {
          P = BackColor;
          continue;
        }
        TFColorA D = BackColor;
        BlendFColorA(D, P);
        P = D;
      }
      // A stop here leaves the rows below without the background.
      if (ProgressStops(Producer)) break;
    }
  }
  return ImageFromBitmapHook(Bitmap.Detach(), true, Name);
}

Ref<TImage> RenderVectorText(TTextProducer* Producer, TFColorA Color, TFColorA BackColor, double Scale) {
  return RasterizeVectorText(Producer, Color, BackColor, Scale, false, false, TFloatPoint{0, 0}, String());
}
