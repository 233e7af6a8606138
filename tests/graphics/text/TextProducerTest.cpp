// The vector text producer: layout (alignment, spacing, overhangs), picture
// size and bounds, back colour flattening, bars, progress, and a real font
// rendered through the raster helper.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "foundation/runtime/kxExceptions.h"
#include "graphics/text/kvTextProducer2.h"
#include "tests/graphics/TextTestUtils.h"

namespace {

// Glyphs are filled boxes from the baseline up to the ascent; a line is a
// list of glyph advances. Font: ascent 8, descent 2, underline 2 px below
// the baseline and 1 px thick, strike-out 4 px above it and 2 px thick.
class TFakeVectorText : public TVectorText {
 public:
  std::vector<std::vector<int32_t>> Lines;
  int32_t FirstA = 0;  // A of every line's first glyph

  explicit TFakeVectorText(std::vector<std::vector<int32_t>> L) : Lines(std::move(L)) {
    LineCount = int32_t(Lines.size());
    Metrics.Ascent = 8;
    Metrics.Descent = 2;
    Metrics.UnderlinePosition = -2;
    Metrics.UnderlineThickness = 1;
    Metrics.StrikeoutPosition = 4;
    Metrics.StrikeoutThickness = 2;
  }
  void GetLineMetrics(TVectorLineMetrics& M, int32_t Line) override { MeasureVectorLine(this, M, Line); }
  int32_t GetGlyphCount(int32_t Line) override { return int32_t(Lines[size_t(Line)].size()); }
  void GetGlyphInfo(TVectorGlyphInfo& G, int32_t Line, int32_t Glyph) override {
    int32_t X = 0;
    for (int32_t I = 0; I < Glyph; ++I) X += Lines[size_t(Line)][size_t(I)];
    const int32_t Adv = Lines[size_t(Line)][size_t(Glyph)];
    const int32_t A = Glyph == 0 ? FirstA : 0;
    G = TVectorGlyphInfo{A, Adv - A, 0, Adv, 8, 2, 10, X};
  }
  void GetGlyphPath(TPath& Path, int32_t Line, int32_t Glyph) override {
    TVectorGlyphInfo G;
    GetGlyphInfo(G, Line, Glyph);
    PathFromRect(Path, TRect{G.A, -8, G.A + G.B, 0});
  }
};

Ref<TTextProducer> ProducerOf(std::vector<std::vector<int32_t>> Lines, uint8_t Alignment = 0, float Spacing = 0) {
  Ref<TTextProducer> P = New<TTextProducer>();
  Ref<TFakeVectorText> T = New<TFakeVectorText>(std::move(Lines));
  P->SetText(T.Get(), true);
  P->Alignment = Alignment;
  P->LineSpacing = Spacing;
  return P;
}

// The picture's pixels as A8R8G8B8 rows.
struct TPixels {
  int32_t Width = 0;
  int32_t Height = 0;
  std::vector<TFColorALine> Pixels32;
};

TPixels PixelsOf(TImage* Image) {
  TBitmap* B = Image->GetBitmap();
  TPixels P;
  P.Width = B->Width;
  P.Height = B->Height;
  for (int32_t Y = 0; Y < B->Height; ++Y) {
    TFColorALine Row(size_t(B->Width));
    B->GetPixels32(Row, 0, 0, Y, B->Width);
    P.Pixels32.push_back(Row);
  }
  return P;
}

const TFColorA kRed = MakeFColorA(255, 0, 0, 255);

Ref<TImage> Render(TTextProducer* P, TFColorA Back = ColorAClearAlpha(kRed)) {
  return RenderVectorText(P, kRed, Back, 1.0);
}

}  // namespace

TEST(TextProducer, AlignmentAndSpacing) {
  const std::pair<uint8_t, int32_t> Aligns[] = {{0, 0}, {1, 20}, {2, 40}};
  for (const auto& [Align, Shift] : Aligns) {
    Ref<TTextProducer> P = ProducerOf({{50, 50}, {30, 30}}, Align);
    Ref<TImage> Image = Render(P.Get());
    ASSERT_TRUE(Image);
    ASSERT_EQ(P->LineBounds.Count, 2);
    const TRect& A = P->LineBounds.Items[0];
    const TRect& B = P->LineBounds.Items[1];
    EXPECT_EQ(A.Left, 1);
    EXPECT_EQ(B.Left - A.Left, Shift) << int(Align);
    EXPECT_EQ(A.Right - A.Left, 100);
    EXPECT_EQ(B.Right - B.Left, 60);
    EXPECT_EQ(B.Top - A.Top, 10);
    EXPECT_EQ(Image->Params.Size.X, 102);
    EXPECT_EQ(Image->Params.Size.Y, 22);
  }
  Ref<TTextProducer> P = ProducerOf({{10}, {10}}, 0, 100);
  Render(P.Get());
  EXPECT_EQ(P->LineBounds.Items[1].Top - P->LineBounds.Items[0].Top, 15);
  // The glyphs land in their line boxes: line 1's box is red, the gap not.
  Ref<TTextProducer> Q = ProducerOf({{10}, {10}}, 0, 100);
  Ref<TImage> Image = Render(Q.Get());
  const TPixels Bmp = PixelsOf(Image.Get());
  EXPECT_EQ(Bmp.Pixels32[1][1].A, 255);
  EXPECT_EQ(Bmp.Pixels32[8][10].A, 255);
  EXPECT_EQ(Bmp.Pixels32[8][11].A, 0);
  EXPECT_EQ(Bmp.Pixels32[10][5].A, 0);
  EXPECT_EQ(Bmp.Pixels32[17][5].A, 255);
}

TEST(TextProducer, LeftOverhangWidensThePicture) {
  Ref<TTextProducer> P = ProducerOf({{20}, {20}});
  const TFloatPoint Plain = GetVectorTextSize(P->Text, 1.0, 0);
  static_cast<TFakeVectorText*>(P->Text)->FirstA = -3;
  const TFloatPoint Wide = GetVectorTextSize(P->Text, 1.0, 0);
  EXPECT_EQ(Wide.X, Plain.X + 3);
  EXPECT_EQ(Wide.Y, Plain.Y);
  Ref<TImage> Image = Render(P.Get());
  // The ink now starts at the margin: pen start 1 + 3.
  const TPixels Bmp = PixelsOf(Image.Get());
  EXPECT_EQ(Bmp.Pixels32[5][1].A, 255);
  EXPECT_EQ(Bmp.Pixels32[5][0].A, 0);
  EXPECT_EQ(Bmp.Pixels32[15][1].A, 255);
  EXPECT_EQ(Bmp.Pixels32[5][4 + 20].A, 0);
  EXPECT_EQ(Bmp.Pixels32[5][4 + 19].A, 255);
}

TEST(TextProducer, NoLinesAndEmptyLines) {
  Ref<TTextProducer> P = ProducerOf({});
  const TFloatPoint Size = GetVectorTextSize(P->Text, 1.0, 0);
  EXPECT_EQ(Size.X, 2);
  EXPECT_EQ(Size.Y, 2);
  TFloatRect R;
  GetVectorTextBounds(P->Text, R, 1.0, 0);
  EXPECT_EQ((std::vector<float>{R.Left, R.Top, R.Right, R.Bottom}), (std::vector<float>{0, 0, 1, 1}));
  Ref<TImage> Image = Render(P.Get(), MakeFColorA(0, 0, 255, 255));
  EXPECT_EQ(Image->Params.Size.X, 2);
  EXPECT_EQ(PixelsOf(Image.Get()).Pixels32[1][1].B, 255);

  // An empty line: full height, width 0, not in LineBounds.
  Ref<TTextProducer> E = ProducerOf({{10}, {}, {10}});
  std::vector<TRect> Rects(3);
  std::vector<TFloatPoint> Pos(3);
  float A, D, L, Rt;
  TFloatPoint S;
  LayoutVectorText(E->Text, 1.0, 0, A, D, L, Rt, Rects, Pos, S);
  EXPECT_EQ(Rects[1].Right - Rects[1].Left, 0);
  EXPECT_EQ(Rects[1].Bottom - Rects[1].Top, 10);
  EXPECT_EQ(Pos[2].Y, 20);
  Render(E.Get());
  EXPECT_EQ(E->LineBounds.Count, 2);
  EXPECT_EQ(E->LineBounds.Items[1].Top - E->LineBounds.Items[0].Top, 20);

  // Arrays of the wrong length are an assertion.
  std::vector<TRect> Short(2);
  EXPECT_THROW(LayoutVectorText(E->Text, 1.0, 0, A, D, L, Rt, Short, Pos, S), EAssertionFailed);
}

TEST(TextProducer, BackColor) {
  // Half-covered pixels: the text's x from 0.5.
  class THalf : public TFakeVectorText {
   public:
    THalf() : TFakeVectorText(std::vector<std::vector<int32_t>>{{4}}) {}
    void GetGlyphPath(TPath& Path, int32_t, int32_t) override {
      Path.Count = 0;
      PathAddRect(Path, 0.5f, -8, 3, 8);
    }
  };
  Ref<TTextProducer> P = New<TTextProducer>();
  Ref<THalf> T = New<THalf>();
  P->SetText(T.Get(), true);
  Ref<TImage> Clear = Render(P.Get());
  const TPixels C = PixelsOf(Clear.Get());
  EXPECT_EQ(C.Pixels32[5][1].A, 127);  // 255 × 128 >> 8
  EXPECT_EQ(C.Pixels32[5][1].R, 255);
  EXPECT_EQ(C.Pixels32[5][2].A, 255);
  EXPECT_EQ(C.Pixels32[0][0].A, 0);
  EXPECT_EQ(C.Pixels32[0][0].R, 255);  // text colour with alpha 0
  const TFColorA White = MakeFColorA(255, 255, 255, 255);
  Ref<TImage> Opaque = Render(P.Get(), White);
  const TPixels O = PixelsOf(Opaque.Get());
  for (const TFColorALine& Row : O.Pixels32) {
    for (const TFColorA& Px : Row) EXPECT_EQ(Px.A, 255);
  }
  TFColorA Mixed = White;
  BlendFColorA(Mixed, C.Pixels32[5][1]);
  EXPECT_EQ(O.Pixels32[5][1].G, Mixed.G);
  EXPECT_EQ(O.Pixels32[0][0].G, 255);
}

TEST(TextProducer, UnderlineAndStrikeOut) {
  // Glyphs without ink, so only the bars show.
  class TNoInk : public TFakeVectorText {
   public:
    TNoInk() : TFakeVectorText(std::vector<std::vector<int32_t>>{{6, 6}}) {}
    void GetGlyphPath(TPath& Path, int32_t, int32_t) override { Path.Count = 0; }
  };
  Ref<TTextProducer> P = New<TTextProducer>();
  Ref<TNoInk> T = New<TNoInk>();
  P->SetText(T.Get(), true);
  Ref<TImage> Image =
      RasterizeVectorText(P.Get(), kRed, ColorAClearAlpha(kRed), 1.0, true, true, TFloatPoint{0, 0}, u"bars");
  const TPixels B = PixelsOf(Image.Get());
  // Baseline at 1 + 8 = 9: the underline fills row 11 (2..3 below it), the
  // strike-out rows 5 and 6 (4..2 above it), each from the pen start (x 1)
  // for InkWidth + RightBearing = 12 pixels.
  for (int32_t Y = 0; Y < B.Height; ++Y) {
    for (int32_t X = 0; X < B.Width; ++X) {
      const bool Bar = (Y == 11 || Y == 5 || Y == 6) && X >= 1 && X <= 12;
      EXPECT_EQ(B.Pixels32[size_t(Y)][size_t(X)].A, Bar ? 255 : 0) << X << "," << Y;
    }
  }
  EXPECT_EQ(Image->Params.Name, u"bars");
}

TEST(TextProducer, ProgressStopAndReuse) {
  Ref<TTextProducer> P = ProducerOf({{10}, {10}});
  int32_t Calls = 0;
  struct TStopper {
    int32_t* Calls;
    void Progress(TTextProducer*, bool& Stop) {
      ++*Calls;
      Stop = true;
    }
  } Stopper{&Calls};
  P->OnProgress = TTextProgress::Of<&TStopper::Progress>(&Stopper);
  Ref<TImage> Image = Render(P.Get());
  EXPECT_EQ(Calls, 1);
  EXPECT_EQ(Image->Params.Size.Y, 22);
  const TPixels B = PixelsOf(Image.Get());
  EXPECT_EQ(B.Pixels32[5][5].A, 255);
  EXPECT_EQ(B.Pixels32[15][5].A, 0);
  EXPECT_EQ(P->LineBounds.Count, 1);
  // A second rendering reuses the helper and refills the bounds.
  TRasterHelperIntf* Raster = P->Raster.Get();
  P->OnProgress = nullptr;
  Render(P.Get());
  EXPECT_EQ(P->Raster.Get(), Raster);
  EXPECT_EQ(P->LineBounds.Count, 2);
}

TEST(TextProducer, FractionalScaleAndHugeSizes) {
  Ref<TTextProducer> P = ProducerOf({{7}});
  const double Scale = 1.1;
  const TFloatPoint Size = GetVectorTextSize(P->Text, Scale, 0);
  const float Asc = float(8 * Scale);
  const float Desc = float(2 * Scale);
  const float SizeY = float(0 + 10 * Scale);
  const double H = std::nearbyint(double(SizeY)) + std::ceil(double(Asc) - 8 * Scale) +
                   std::ceil(double(Desc) - 2 * Scale) + 2;
  EXPECT_EQ(Size.Y, float(H));
  EXPECT_EQ(Size.X, float(std::ceil(7 * Scale) + 2));
  // A size beyond the stores' limit is refused before anything is made.
  EXPECT_THROW(RenderVectorText(P.Get(), kRed, kRed, 1e7), TCommonException);
  EXPECT_THROW(RenderVectorText(P.Get(), kRed, kRed, std::nan("")), TCommonException);
}

TEST(TextProducer, RealFont) {
  Ref<TStringList> Lines = New<TStringList>();
  Lines->Add(u"Hg");
  Ref<TVectorText> Text = CreateSimpleVectorText(TextFont(u"DejaVu Sans", 40), Lines.Get());
  ASSERT_TRUE(Text);
  ASSERT_EQ(Text->GetGlyphCount(0), 2);
  TVectorGlyphInfo G0, G1;
  Text->GetGlyphInfo(G0, 0, 0);
  Text->GetGlyphInfo(G1, 0, 1);
  EXPECT_EQ(G1.X, G0.X + G0.Advance);
  Ref<TTextProducer> P = New<TTextProducer>();
  P->SetText(Text.Get(), true);
  const TFloatPoint Size = GetVectorTextSize(Text.Get(), 1.0, 0);
  Ref<TImage> Image = Render(P.Get());
  ASSERT_TRUE(Image);
  const TPixels B = PixelsOf(Image.Get());
  EXPECT_EQ(float(B.Width), Size.X);
  EXPECT_EQ(float(B.Height), Size.Y);
  // Ink of "H" lies left of the second glyph's pen position, ink of "g"
  // right of it.
  int64_t Left = 0, Right = 0;
  const int32_t Split = 1 + G1.X;
  for (int32_t Y = 0; Y < B.Height; ++Y) {
    for (int32_t X = 0; X < B.Width; ++X) (X < Split ? Left : Right) += B.Pixels32[size_t(Y)][size_t(X)].A;
  }
  EXPECT_GT(Left, 255 * 50);
  EXPECT_GT(Right, 255 * 50);
}

TEST(TextProducer, NoRasterHelperAnswersNil) {
  const TRasterHelperFactory Saved = RasterHelperFactory;
  RasterHelperFactory = nullptr;
  Ref<TTextProducer> P = ProducerOf({{10}});
  Ref<TImage> Image = Render(P.Get());
  RasterHelperFactory = Saved;
  EXPECT_FALSE(Image);
}
