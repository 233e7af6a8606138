// Paths, glyph outlines and the vectorizer.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "graphics/text/kvRasterizerTypes.h"
#include "graphics/text/winFontUtils.h"
#include "graphics/text/winTextElement.h"
#include "graphics/text/winTextVectorizer.h"
#include "tests/graphics/TextTestUtils.h"

namespace {

// Checks path building, the reading of glyph outlines into paths, and the vectorizer that serves
// outlines by font key, glyph and size. OutlineWithFont reads an outline straight from a font
// selected into a screen DC, and that result is the reference for what the vectorizer returns for
// a key. SignedArea sums cross products around one contour, so its sign gives the winding
// direction. GetGlyphABCWidthsHook is shared by all outline reading, so a test that replaces it
// has to put the old value back.
double SignedArea(const TPath& P, int32_t From, int32_t To) {
  double A = 0;
  for (int32_t I = From; I < To; ++I) {
    const TPathItem& Q = P.Items[size_t(I)];
    const TPathItem& R = P.Items[size_t(I + 1 < To ? I + 1 : From)];
    A += double(Q.X) * R.Y - double(R.X) * Q.Y;
  }
  return A / 2;
}

TEST(Path, Shapes) {
  TPath P;
  PathAddRect(P, 0, 0, 10, 5);
  ASSERT_EQ(P.Count, 5);
  EXPECT_EQ(P.Items[0].Flag, kPathMove);
  for (int I = 1; I < 5; ++I) EXPECT_EQ(P.Items[size_t(I)].Flag, kPathLine);
  EXPECT_EQ(P.Items[2].X, 10);
  EXPECT_EQ(P.Items[2].Y, 5);
  // Items is storage that grows ahead of use; Count says how many entries are valid, so loops must
  // stop at Count.
  EXPECT_EQ(P.Items.size(), 16u);

  TPath F;
  PathAddFrame(F, 0, 0, 20, 10, 2);
  ASSERT_EQ(F.Count, 10);
  EXPECT_EQ(F.Items[5].Flag, kPathMove);
  // Opposite signs mean opposite winding. With equal winding, a non-zero fill rule would paint the
  // inside of the frame too.
  const double Outer = SignedArea(F, 0, 5), Inner = SignedArea(F, 5, 10);
  EXPECT_NE(Outer, 0);
  EXPECT_LT(Outer * Inner, 0);

  TPath R;
  PathAddRoundRect(R, 0, 0, 20, 10, 3);
  // One move plus three items for each of four sides: a line, then the control point and end point
  // of the corner curve, 1 + 4 × 3 = 13.
  ASSERT_EQ(R.Count, 13);
  EXPECT_EQ(R.Items[0].Flag, kPathMove);
  for (int Side = 0; Side < 4; ++Side) {
    EXPECT_EQ(R.Items[size_t(1 + Side * 3)].Flag, kPathLine);
    EXPECT_EQ(R.Items[size_t(2 + Side * 3)].Flag, kPathQuadratic);
    EXPECT_EQ(R.Items[size_t(3 + Side * 3)].Flag, kPathQuadratic);
  }
  EXPECT_EQ(R.Items[12].X, 3);
  EXPECT_EQ(R.Items[12].Y, 0);
}

TEST(Path, GrowsFromSixteenByDoubling) {
  TPath P;
  std::vector<size_t> Capacities;
  for (int I = 0; I < 40; ++I) {
    // GrowPath returns the index of the new item; the storage doubles at indexes 16 and 32, so 40
    // items end in 64.
    EXPECT_EQ(GrowPath(P), I);
    if (Capacities.empty() || Capacities.back() != P.Items.size()) Capacities.push_back(P.Items.size());
  }
  EXPECT_EQ(Capacities, (std::vector<size_t>{16, 32, 64}));
}

TEST(Vectorizer, ParseFontKey) {
  struct Case {
    const char16_t* Key;
    const char16_t* Face;
    uint8_t Style;
  };
  // Blanks and tabs before a style name are skipped here, unlike in TextToFontStyle, but case
  // still matters. A second colon ends the style list, and the fifth name of a list is not
  // counted, which is why four times Bold followed by Italic gives 1.
  for (const Case& C : {Case{u"Arial:Bold,Italic", u"Arial", 3}, Case{u"Arial:", u"Arial", 0},
                        Case{u"Arial:bold", u"Arial", 0}, Case{u"Arial: Bold", u"Arial", 1},
                        Case{u"Arial:\tItalic, StrikeOut", u"Arial", 10}, Case{u"Arial", u"Arial", 0},
                        Case{u"Arial:Bold,Bold,Bold,Bold,Italic", u"Arial", 1},
                        Case{u"Arial:Underline:Bold", u"Arial", 4}}) {
    String Face;
    // A start value that no case expects shows that Style is written even when the key has no
    // colon.
    uint8_t Style = 99;
    ParseFontKey(C.Key, Face, Style);
    EXPECT_EQ(Face, C.Face);
    EXPECT_EQ(Style, C.Style);
  }
}

Ref<TVectorizer> Vectorizer() {
  Ref<TVectorizer> V = TextVectorizerHook();
  // The ASSERT macros return without a value, so they cannot be used in a function that returns
  // one.
  EXPECT_NE(V.Get(), nullptr);
  return V;
}

uint16_t GlyphOf(const TFontParams& P, char16_t Ch) {
  TScreenFontDC Screen(P);
  uint16_t G = 0;
  os::GetGlyphIndices(Screen.DC, &Ch, 1, &G, 0);
  return G;
}

TEST(Vectorizer, OutlineOfO) {
  Ref<TVectorizer> V = Vectorizer();
  const TFontParams P = TextFont(u"DejaVu Sans", 24);
  TPath Path;
  ASSERT_TRUE(V->GetGlyphPath(TGlyphID{u"DejaVu Sans:", GlyphOf(P, 'O'), 24}, Path));
  int Contours = 0;
  for (int32_t I = 0; I < Path.Count;) {
    ASSERT_EQ(Path.Items[size_t(I)].Flag, kPathMove);
    ++Contours;
    ++I;
    int Triple = 0;
    for (; I < Path.Count && Path.Items[size_t(I)].Flag != kPathMove; ++I, ++Triple)
      EXPECT_EQ(Path.Items[size_t(I)].Flag, kPathCubic);
    EXPECT_GT(Triple, 0);
    EXPECT_EQ(Triple % 3, 0);
  }
  EXPECT_EQ(Contours, 2);
  // The space is an empty path, and still True.
  Path.Count = 3;
  // The count of 3 set beforehand shows that the call empties the path rather than leaving it
  // alone.
  EXPECT_TRUE(V->GetGlyphPath(TGlyphID{u"DejaVu Sans:", GlyphOf(P, ' '), 24}, Path));
  EXPECT_EQ(Path.Count, 0);
}

TPath OutlineWithFont(const TFontParams& P, uint16_t Glyph) {
  TScreenFontDC Screen(P);
  TPath Path;
  ReadGlyphOutline(Path, Screen.DC, Glyph);
  return Path;
}

// Coordinates are compared exactly, which suits outlines read from the same font in the same way.
// Entries past Count are spare storage and are left out.
bool SamePath(const TPath& A, const TPath& B) {
  if (A.Count != B.Count) return false;
  for (int32_t I = 0; I < A.Count; ++I) {
    const TPathItem &X = A.Items[size_t(I)], &Y = B.Items[size_t(I)];
    if (X.X != Y.X || X.Y != Y.Y || X.Flag != Y.Flag) return false;
  }
  return true;
}

TEST(Vectorizer, FontKeySelectsTheStyle) {
  Ref<TVectorizer> V = Vectorizer();
  const uint16_t G = GlyphOf(TextFont(u"Arial", 12), 'g');
  const TPath BoldItalic = OutlineWithFont(TextFont(u"Arial", 12, fsBold | fsItalic), G);
  const TPath Plain = OutlineWithFont(TextFont(u"Arial", 12), G);
  ASSERT_GT(Plain.Count, 0);
  EXPECT_FALSE(SamePath(Plain, BoldItalic));
  struct Case {
    const char16_t* Key;
    const TPath* Expected;
  };
  for (const Case& C : {Case{u"Arial:Bold,Italic", &BoldItalic}, Case{u"Arial:", &Plain},
                        Case{u"Arial:bold", &Plain}}) {
    TPath Path;
    V->GetGlyphPath(TGlyphID{C.Key, G, 12}, Path);
    EXPECT_TRUE(SamePath(Path, *C.Expected)) << std::string(C.Key, C.Key + 3);
  }
  TPath Bold;
  V->GetGlyphPath(TGlyphID{u"Arial: Bold", G, 12}, Bold);
  EXPECT_TRUE(SamePath(Bold, OutlineWithFont(TextFont(u"Arial", 12, fsBold), G)));
}

TEST(Vectorizer, BitmapFontsAreNotVectorized) {
  Ref<TVectorizer> V = Vectorizer();
  EXPECT_FALSE(V->CanVectorize(TextFont(u"Fixed", 10)));
  EXPECT_TRUE(V->CanVectorize(TextFont(u"Arial", 10)));
  Ref<TTextElementEx> E = V->CreateTextElement(TextFont(u"Fixed", 10), u"abc", 1, 3);
  auto* W = dynamic_cast<TWinTextElement*>(E.Get());
  ASSERT_NE(W, nullptr);
  ASSERT_EQ(W->RunCount, 1);
  // The run must have moved to another face, one with outlines, because the requested one cannot
  // be vectorized.
  EXPECT_NE(W->Runs[0].Params.Face, u"Fixed");
  EXPECT_TRUE(V->CanVectorize(W->Runs[0].Params));
  EXPECT_FALSE(W->RunFilter.Assigned());
  // Line metrics of a font without outline metrics.
  TVectorFontMetrics M;
  V->GetFontMetrics(M, TextFont(u"Fixed", 10));
  ASSERT_GT(M.Descent, 0);
  // The missing values are derived from ascent and descent: with 8 and 2 the underline lies at -1
  // and is 0.5 thick, and the strike-out lies at 3.
  EXPECT_FLOAT_EQ(M.UnderlinePosition, -M.Descent * 0.5f);
  EXPECT_FLOAT_EQ(M.UnderlineThickness, M.Descent * 0.25f);
  EXPECT_FLOAT_EQ(M.StrikeoutPosition, (M.Ascent - M.Descent) * 0.5f);
  EXPECT_FLOAT_EQ(M.StrikeoutThickness, M.UnderlineThickness);
  V->GetFontMetrics(M, TextFont(u"Arial", 10));
  EXPECT_GT(M.Ascent, 0);
  EXPECT_LT(M.UnderlinePosition, 0);
}

// ABC widths handed to the outline fit.
os::ABC FakeABC{0, 0, 0};
// Gives every glyph the widths in FakeABC, so a test sets FakeABC first and then reads the
// outline.
bool FakeWidths(os::HDC, std::span<const uint16_t>, int32_t, int32_t Count, os::ABC* ABC) {
  for (int32_t I = 0; I < Count; ++I) ABC[I] = FakeABC;
  return true;
}

// The path must have at least one item. Curve control points count too, so the range can be wider
// than the ink.
void XRange(const TPath& P, float& MinX, float& MaxX) {
  MinX = MaxX = P.Items[0].X;
  for (int32_t I = 0; I < P.Count; ++I) {
    MinX = std::min(MinX, P.Items[size_t(I)].X);
    MaxX = std::max(MaxX, P.Items[size_t(I)].X);
  }
}

TEST(Vectorizer, OutlineFitsTheABCWidths) {
  const TFontParams P = TextFont(u"DejaVu Sans", 24);
  const uint16_t G = GlyphOf(P, 'O');
  const TGetGlyphABCWidths Saved = GetGlyphABCWidthsHook;
  // Without the hook the outline comes back unfitted. Its range is needed first, because the fake
  // widths below are computed from it.
  GetGlyphABCWidthsHook = nullptr;
  const TPath Raw = OutlineWithFont(P, G);
  float MinX = 0, MaxX = 0;
  XRange(Raw, MinX, MaxX);
  GetGlyphABCWidthsHook = FakeWidths;
  // A starts right of the outline: moved right, width unchanged.
  FakeABC = os::ABC{int(MinX) + 5, os::UINT(MaxX - MinX + 20), 0};
  // For a raw range of 2.5 to 20.5, A is 7 and B is 38: the outline moves to 7 to 25 and ends
  // before A + B = 45, so nothing is squeezed.
  TPath Moved = OutlineWithFont(P, G);
  float Lo = 0, Hi = 0;
  XRange(Moved, Lo, Hi);
  EXPECT_FLOAT_EQ(Lo, float(FakeABC.abcA));
  EXPECT_NEAR(Hi - Lo, MaxX - MinX, 1e-3);
  // A + B inside the outline: compressed to end at A + B.
  FakeABC = os::ABC{int(MinX) + 2, 4, 0};
  // For the same range A is 4 and B is 4, so an outline 18 wide has to fit between 4 and 8.
  TPath Squeezed = OutlineWithFont(P, G);
  XRange(Squeezed, Lo, Hi);
  EXPECT_FLOAT_EQ(Lo, float(FakeABC.abcA));
  EXPECT_NEAR(Hi, float(FakeABC.abcA + 4), 1e-3);
  GetGlyphABCWidthsHook = Saved;
}

TEST(Vectorizer, UnknownContourTypeIsAnAssertion) {
  std::vector<uint8_t> Buffer(sizeof(os::TTPOLYGONHEADER));
  os::TTPOLYGONHEADER H{os::DWORD(Buffer.size()), 25, {}};
  std::memcpy(Buffer.data(), &H, sizeof H);
  TPath Path;
  try {
    ParseGlyphOutline(Path, Buffer);
    FAIL();
  } catch (const EAssertionFailed& E) {
    EXPECT_NE(std::string(E.what()).find("GetGlyphOutline: don't exist HeaderType"), std::string::npos);
  }
  // A contour whose size runs past the buffer stops at its end.
  H = os::TTPOLYGONHEADER{1000, os::TT_POLYGON_TYPE, {}};
  std::memcpy(Buffer.data(), &H, sizeof H);
  // The buffer holds just the header, so the one item is the contour's start point, although the
  // header claims 1000 bytes.
  ParseGlyphOutline(Path, Buffer);
  EXPECT_EQ(Path.Count, 1);
}

// What one thread sees of a text: the layout and the outline of its glyphs.
struct TSeen {
  std::vector<int32_t> Caret;
  std::vector<float> Points;
  bool operator==(const TSeen&) const = default;
};

TSeen Work(const String& Text) {
  TSeen S;
  Ref<TVectorizer> V = TextVectorizerHook();
  Ref<TTextElementEx> E = V->CreateTextElement(TextFont(u"Arial", 14), Text, 1, int32_t(Text.size()));
  S.Caret = dynamic_cast<TWinTextElement*>(E.Get())->Caret;
  for (int32_t G = 0; G < E->GetGlyphCount(); ++G) {
    TGlyphInfo Info;
    E->GetGlyphInfo(G, Info);
    TPath Path;
    V->GetGlyphPath(Info.ID, Path);
    // Adding the glyph's position makes a wrong layout show up here as well as a wrong outline.
    for (int32_t I = 0; I < Path.Count; ++I) S.Points.push_back(Path.Items[size_t(I)].X + float(Info.X));
  }
  return S;
}

TEST(Vectorizer, ThreadsGiveTheSameResults) {
  const String A = u"Quartz \u4E2D\u6587 glyph", B = u"abc \u05D0\u05D1\u05D2 xyz";
  // The expected results are computed before any thread starts, so they come from undisturbed
  // calls.
  const TSeen ExpectA = Work(A), ExpectB = Work(B);
  TSeen GotA, GotB;
  std::thread T1([&] {
    for (int I = 0; I < 5; ++I) GotA = Work(A);
  });
  std::thread T2([&] {
    for (int I = 0; I < 5; ++I) GotB = Work(B);
  });
  // Each thread writes its own result, and both must be joined before the results are read.
  T1.join();
  T2.join();
  EXPECT_TRUE(GotA == ExpectA);
  EXPECT_TRUE(GotB == ExpectB);
}

}  // namespace
