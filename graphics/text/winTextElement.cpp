/*
 * Turns one line of text into placed glyphs, caret positions and an ink extent, then answers
 * queries about them. InsertText changes the text and calls Relayout, which resets the cached
 * state, lets the font replacer feed AddRun and then calls Layout. Layout brings the runs into
 * visual order and passes them through PlaceRun, each starting at the pen position where the one
 * before ended. Caret and cluster queries read the stored arrays, while glyph info and range
 * measuring go back to a DC with the run's font selected.
 */
#include "graphics/text/winTextElement.h"

#include <algorithm>
#include <climits>
#include <span>

#include "graphics/text/winFontUtils.h"

// Null until InitWinTextElement runs, which must happen before the first Relayout that splits
// text.
Ref<TSafeCriticalSection> TextLayoutLock;

namespace {

constexpr uint32_t kLayoutFlags = os::GCP_REORDER | os::GCP_GLYPHSHAPE | os::GCP_LIGATE | os::GCP_DIACRITIC | os::GCP_CLASSIN;
// The same set without GCP_CLASSIN, which GetGlyphInfo adds when RunClasses has input classes to
// give.
constexpr uint32_t kInfoFlags = os::GCP_REORDER | os::GCP_GLYPHSHAPE | os::GCP_LIGATE | os::GCP_DIACRITIC;

// A run's font selected into a DC for one scope.
struct TSelectedFont {
  // CreateFontHandle makes the font at the screen's resolution, also when the DC comes from
  // GetDCFunc.
  TSelectedFont(os::HDC DC, const TFontParams& Params) : DC(DC), Font(CreateFontHandle(Params)) {
    Previous = os::SelectObject(DC, Font);
  }
  ~TSelectedFont() {
    // The old object goes back first, because GDI does not delete a font that is still selected
    // into a DC. The DC must therefore outlive this object.
    os::SelectObject(DC, Previous);
    os::DeleteObject(Font);
  }
  TSelectedFont(const TSelectedFont&) = delete;
  TSelectedFont& operator=(const TSelectedFont&) = delete;
  os::HDC DC;
  os::HFONT Font;
  os::HGDIOBJ Previous = nullptr;
};

}  // namespace

// The values are the Unicode controls for left-to-right and right-to-left embedding (1, 2) and
// override (3, 4). DirectionModeOf is the inverse, so the two tables must change together.
WideChar DirectionControl(int32_t Mode) {
  switch (Mode) {
    case 1: return 0x202A;
    case 2: return 0x202B;
    case 3: return 0x202D;
    case 4: return 0x202E;
    default: return 0;
  }
}

int32_t DirectionModeOf(WideChar Ch) {
  switch (Ch) {
    case 0x202A: return 1;
    case 0x202B: return 2;
    case 0x202D: return 3;
    case 0x202E: return 4;
    default: return 0;
  }
}

TWinTextElement::TWinTextElement(const TFontParams& Params, int32_t Direction) : TTextElementEx(Params, Direction) {
  // The const parameter hides the member of the same name, so this-> is needed to reach the
  // element's own copy.
  if (this->Params.Size <= 0) this->Params.Size = 8;
}

Ref<TWinTextElement> TWinTextElement::Create(const TFontParams& Params, int32_t Direction) {
  return New<TWinTextElement>(Params, Direction);
}

// The callbacks count only as a pair. ReleaseDC makes the same test, so neither may be set or
// cleared while a DC is out, or it would go back by the wrong route.
os::HDC TWinTextElement::AcquireDC() {
  if (GetDCFunc && ReleaseDCFunc) return GetDCFunc();
  return os::GetDC(nullptr);
}

void TWinTextElement::ReleaseDC(os::HDC DC) {
  if (GetDCFunc && ReleaseDCFunc)
    ReleaseDCFunc(DC);
  else
    os::ReleaseDC(nullptr, DC);
}

// Positions are 1-based and out-of-range values are clamped: with a Source of 5 characters, Start
// 4 and Count 9 insert 2. A Pos past the end appends. The layout is redone even when nothing is
// inserted.
void TWinTextElement::InsertText(int32_t Pos, const String& Source, int32_t Start, int32_t Count) {
  const int32_t Len = int32_t(Source.size());
  Start = std::clamp(Start, 1, std::max(Len, 1));
  Count = std::clamp(Count, 0, std::max(Len - Start + 1, 0));
  Pos = std::clamp(Pos, 1, int32_t(Text.size()) + 1);
  if (Count > 0) Text.insert(size_t(Pos - 1), Source, size_t(Start - 1), size_t(Count));
  Relayout();
}

// Sets Length from Text before anything else, since the array sizes and the later stages rely on
// it. Without text or a font replacer there are no runs, and the zeroed carets and extent stand as
// the result.
void TWinTextElement::Relayout() {
  Length = int32_t(Text.size());
  RunCount = 0;
  Runs.clear();
  GlyphCount = 0;
  Glyphs.clear();
  Extent = TTextExtent{};
  ClusterMap.assign(size_t(Length), 0);
  Caret.assign(size_t(Length) + 1, 0);
  if (Length > 0 && FontReplacer) {
    // AddRun has to fill Runs during this call, so RunFilter runs with the lock held. The lock is
    // released before Layout.
    TScopedLock lock(TextLayoutLock);
    FontReplacer->SplitText(Text, 1, Length, Params, TFontRunEvent::Of<&TWinTextElement::AddRun>(this));
  }
  Layout();
}

void TWinTextElement::AddRun(const String& Source, int32_t Start, int32_t Count, const TFontParams& RunParams,
                             bool Supported, bool& Handled) {
  // A run counts as accepted unless RunFilter clears Handled. A refused run gets no entry, and its
  // characters keep the zero caret and cluster values set by Relayout.
  Handled = true;
  if (Supported && RunFilter) RunFilter(Source, Start, Count, RunParams, Supported, Handled);
  if (!Handled) return;
  // Runs is grown ahead of use, 4 entries and then doubling, so RunCount and not Runs.size()
  // bounds every loop over it.
  if (RunCount >= int32_t(Runs.size())) Runs.resize(Runs.empty() ? 4 : Runs.size() * 2);
  TTextRun& Run = Runs[size_t(RunCount++)];
  Run = TTextRun{};
  Run.Params = RunParams;
  if (!Supported) Run.Params.Face = u"Wingdings";
  // The replacer counts characters from 1, the runs from 0.
  Run.Start = Start - 1;
  Run.Count = Count;
  Run.Supported = Supported;
}

// GlyphCount must be 0 on entry, as Relayout leaves it: it is added to here and serves PlaceRun as
// the line-wide index of the run's first glyph.
void TWinTextElement::Layout() {
  if (Length == 0 || RunCount == 0) return;
  Glyphs.clear();
  Glyphs.reserve(size_t(Length));
  ClusterMap.assign(size_t(Length), 0);
  Caret.assign(size_t(Length) + 1, 0);
  LineClass.clear();
  // The ink bounds start inverted so that the first glyph replaces both. If they are still
  // inverted after the loop, nothing was placed.
  int32_t InkLeft = INT32_MAX, InkRight = -INT32_MAX, Pen = 0;
  os::HDC DC = AcquireDC();
  try {
    if (RunCount > 1) ReorderRuns(DC);
    int32_t Mode = Direction;
    for (int32_t I = 0; I < RunCount; ++I) {
      TTextRun& Run = Runs[size_t(I)];
      {
        // The inner scope puts the old font back before the next run selects its own and before
        // the DC is released.
        TSelectedFont Selected(DC, Run.Params);
        PlaceRun(DC, Run, Pen, Mode, InkLeft, InkRight);
      }
      Pen += Run.Width;
      // A direction control inside a run sets the mode for the runs placed after it, not for its
      // own run. The last one found wins.
      for (int32_t J = Run.Start; J < Run.Start + Run.Count; ++J)
        if (int32_t M = DirectionModeOf(Text[size_t(J)])) Mode = M;
      GlyphCount += Run.GlyphCount;
    }
  } catch (...) {
    ReleaseDC(DC);
    throw;
  }
  ReleaseDC(DC);
  if (InkLeft > InkRight) InkLeft = InkRight = 0;  // no glyphs at all
  Extent.LeftBearing = InkLeft;
  Extent.InkWidth = InkRight - InkLeft;
  Extent.Width = Pen;
  // This equals Pen - InkRight. With ink from -1 to 52 and a pen at 50, InkWidth is 53 and
  // RightBearing -2, so the ink overhangs by 2.
  Extent.RightBearing = Pen - InkLeft - Extent.InkWidth;
}

// Places the whole line once in the requested font to learn each character's visual position, then
// cuts and sorts the runs by it. Afterwards Runs is in visual order, while Start still refers to
// the logical text.
void TWinTextElement::ReorderRuns(os::HDC DC) {
  TPlacement R;
  bool Ok = false;
  {
    TSelectedFont Selected(DC, Params);
    GetPlacement(R, DC, Text, 1, Length, kLayoutFlags, kPlaceOrder | kPlaceClass, Ok);
  }
  // Without a position for every character the runs stay in the order AddRun gave them.
  if (R.Order.size() != size_t(Length)) return;
  if (R.Class.size() == size_t(Length)) LineClass = R.Class;
  auto Visual = [&R](int32_t I) { return int64_t(R.Order[size_t(I)]); };
  // Cut every run at its first jump; appended runs are examined in turn.
  for (int32_t I = 0; I < RunCount; ++I) {
    TTextRun& Run = Runs[size_t(I)];
    for (int32_t J = Run.Start; J + 1 < Run.Start + Run.Count; ++J) {
      // Steps of 1 in either direction keep a run whole, and 0 means a shared glyph. For positions
      // 0 1 2 5 4 3 the jump from 2 to 5 cuts after the third character, and the rest, 5 4 3,
      // stays in one piece.
      if (std::abs(Visual(J + 1) - Visual(J)) <= 1) continue;
      TTextRun Rest = Run;
      Rest.Start = J + 1;
      Rest.Count = Run.Start + Run.Count - (J + 1);
      Run.Count = J + 1 - Run.Start;
      // The resize can move the entries and leave Run dangling. That is why Rest is a copy,
      // Run.Count is shortened beforehand and the loop is left straight after.
      if (RunCount >= int32_t(Runs.size())) Runs.resize(Runs.size() * 2);
      Runs[size_t(RunCount++)] = Rest;
      break;
    }
  }
  // A stable exchange sort by the smaller visual position of each run's
  // first and last character.
  auto Key = [&](const TTextRun& Run) { return std::min(Visual(Run.Start), Visual(Run.Start + Run.Count - 1)); };
  for (int32_t Pass = 0; Pass < RunCount; ++Pass) {
    bool Swapped = false;
    for (int32_t I = 0; I + 1 < RunCount - Pass; ++I) {
      if (Key(Runs[size_t(I)]) > Key(Runs[size_t(I + 1)])) {
        std::swap(Runs[size_t(I)], Runs[size_t(I + 1)]);
        Swapped = true;
      }
    }
    if (!Swapped) break;
  }
}

// Places one run with its font already selected, appends its glyphs to the line and fills the
// carets and cluster map of its characters. A direction control put in front steers the shaper and
// is taken out of the result again.
void TWinTextElement::PlaceRun(os::HDC DC, TTextRun& Run, int32_t Pen, int32_t Mode, int32_t& InkLeft,
                               int32_t& InkRight) {
  const WideChar Control = DirectionControl(Mode);
  String Chars;
  if (Control) Chars += Control;
  Chars.append(Text, size_t(Run.Start), size_t(Run.Count));
  TPlacement R;
  bool Ok = false;
  // Each character resolves to the direction the line gave it.
  GetPlacement(R, DC, Chars, 1, int32_t(Chars.size()), kLayoutFlags,
               kPlaceOrder | kPlaceDx | kPlaceClass | kPlaceGlyphs | kPlaceOffsets, Ok, RunClasses(Run, Control != 0));
  const size_t Placed = size_t(std::max(R.GlyphCount, 0));
  // One offset per glyph is needed by the ink loop, so a placement without a full set gets zeros.
  if (R.Offsets.size() != Placed) R.Offsets.assign(Placed, os::POINT{0, 0});
  if (Control && R.Order.size() == Chars.size() && R.GlyphCount > 0) {
    // Take the control's own glyph out: the glyphs after it move one place
    // to the left, and the character arrays start at the second entry.
    const uint32_t Taken = std::min<uint32_t>(R.Order[0], uint32_t(R.GlyphCount - 1));
    for (size_t J = 1; J < R.Order.size(); ++J)
      if (R.Order[J] > Taken) --R.Order[J];
    R.Order.erase(R.Order.begin());
    R.Class.erase(R.Class.begin());
    // Example: a control and three right-to-left characters with order 3 2 1 0 give Taken 3. Glyph
    // 3 goes, no index needs lowering, and the characters keep 2 1 0.
    R.Dx.erase(R.Dx.begin() + Taken);
    R.Glyphs.erase(R.Glyphs.begin() + Taken);
    R.Offsets.erase(R.Offsets.begin() + Taken);
    --R.GlyphCount;
  } else if (Control) {
    R.Order.erase(R.Order.begin());
    R.Class.erase(R.Class.begin());
  }
  const int32_t N = R.GlyphCount;
  const int32_t Count = Run.Count;
  // Glyphs that start a character.
  std::vector<bool> Starts(size_t(std::max(N, 0)), false);
  for (int32_t J = 0; J < Count; ++J) {
    // Clamped to the last glyph, so that the lookups below stay inside the glyph arrays.
    const uint32_t G = std::min<uint32_t>(R.Order[size_t(J)], uint32_t(std::max(N - 1, 0)));
    R.Order[size_t(J)] = G;
    ClusterMap[size_t(Run.Start + J)] = GlyphCount + int32_t(G);
    if (N > 0) Starts[G] = true;
  }
  Glyphs.insert(Glyphs.end(), R.Glyphs.begin(), R.Glyphs.begin() + N);
  Run.GlyphCount = N;
  // Ink and advance.
  std::vector<os::ABC> ABC(size_t(N), os::ABC{0, 0, 0});
  // Without ABC widths each glyph's ink shrinks to its origin. The advances come from Dx and are
  // not affected.
  if (N > 0 && !(GetGlyphABCWidthsHook && GetGlyphABCWidthsHook(DC, std::span<const uint16_t>(R.Glyphs.data(), size_t(N)),
                                                                  0, N, ABC.data())))
    std::fill(ABC.begin(), ABC.end(), os::ABC{0, 0, 0});
  // Running sum of the advances: Dx 8 3 7 gives 0 8 11 18, and the last entry becomes the run's
  // width.
  std::vector<int32_t> GlyphX(size_t(N) + 1, 0);
  for (int32_t G = 0; G < N; ++G) {
    // Ink where the shaper puts the glyph (a mark over its base letter).
    const int64_t X = int64_t(Pen) + GlyphX[size_t(G)] + R.Offsets[size_t(G)].x;
    InkLeft = int32_t(std::min<int64_t>(InkLeft, X + ABC[size_t(G)].abcA));
    InkRight = int32_t(std::max<int64_t>(InkRight, X + ABC[size_t(G)].abcA + int64_t(ABC[size_t(G)].abcB)));
    GlyphX[size_t(G) + 1] = GlyphX[size_t(G)] + R.Dx[size_t(G)];
  }
  Run.Width = GlyphX[size_t(N)];
  // The advance of a character's glyph with the glyphs after it that start
  // no character.
  auto ClusterAdvance = [&](uint32_t G) {
    int32_t W = N > 0 ? R.Dx[G] : 0;
    // With Dx 8 3 7 and a middle glyph that starts no character, the advance of glyph 0 is 11.
    for (int32_t K = int32_t(G) + 1; K < N && !Starts[size_t(K)]; ++K) W += R.Dx[size_t(K)];
    return W;
  };
  for (int32_t J = 0; J < Count; ++J) {
    const uint32_t G = R.Order[size_t(J)];
    int32_t X = N > 0 ? GlyphX[G] : 0;
    const bool FirstOfCluster = J == 0 || R.Order[size_t(J - 1)] != G;
    // A right-to-left character begins at the right edge of its glyphs. Two Hebrew letters with
    // order 1 0 and Dx 5 6 get carets 11 and 5, and the end of the line below becomes 5 - 5 = 0.
    if (FirstOfCluster && (R.Class[size_t(J)] == os::GCPCLASS_HEBREW || Direction == kDirectionRtlOverride))
      X += ClusterAdvance(G);
    Caret[size_t(Run.Start + J)] = X + Pen;
  }
  // The run holding the last logical character sets the extra caret entry, wherever that run
  // stands visually.
  if (Run.Start + Count == Length && Count > 0) {
    const uint32_t G = R.Order[size_t(Count - 1)];
    const int32_t Advance = ClusterAdvance(G);
    const bool Rtl = R.Class[size_t(Count - 1)] == os::GCPCLASS_HEBREW;
    Caret[size_t(Length)] = Caret[size_t(Length - 1)] + (Rtl ? -Advance : Advance);
  }
}

std::vector<char> TWinTextElement::RunClasses(const TTextRun& Run, bool Control) const {
  std::vector<char> Classes;
  if (LineClass.size() != size_t(Length) || Run.Start < 0 || Run.Count <= 0 || Run.Start + Run.Count > Length)
    return Classes;
  // The control takes the first place in the characters passed to the shaper, so the classes need
  // an entry there to stay aligned.
  if (Control) Classes.push_back(0);
  for (int32_t J = Run.Start; J < Run.Start + Run.Count; ++J)
    Classes.push_back(LineClass[size_t(J)] == os::GCPCLASS_HEBREW ? os::GCPCLASS_PREBOUNDRTL
                                                                  : os::GCPCLASS_PREBOUNDLTR);
  return Classes;
}

void TWinTextElement::GetPlacement(TPlacement& R, os::HDC DC, const String& Source, int32_t Start, int32_t Count,
                                   uint32_t Flags, uint32_t Arrays, bool& Ok, std::span<const char> ClassIn) {
  ClampRange(int32_t(Source.size()), Start, Count);
  // Ok tells whether the shaper succeeded. It stays false when the fallback below has filled R, so
  // false does not mean that R is empty.
  Ok = Count > 0 && PlaceCharacters(DC, Source.data() + Start - 1, Count, Flags, Arrays, R, ClassIn);
  if (Ok || Count <= 0) return;
  if ((Arrays & (kPlaceOrder | kPlaceDx | kPlaceCaret | kPlaceGlyphs)) == 0) return;
  // The glyphs in logical order with their own advances.
  const size_t N = size_t(Count);
  R.Order.resize(N);
  for (size_t I = 0; I < N; ++I) R.Order[I] = uint32_t(I);
  R.Dx.assign(N, 0);
  R.Caret.assign(N, 0);
  // With every class Latin, PlaceRun sets the carets from left to right unless the element has the
  // right-to-left override.
  R.Class.assign(N, os::GCPCLASS_LATIN);
  R.Glyphs.assign(N, 0);
  R.Offsets.assign((Arrays & kPlaceOffsets) ? N : 0, os::POINT{0, 0});
  R.GlyphCount = Count;
  os::GetGlyphIndices(DC, Source.data() + Start - 1, Count, R.Glyphs.data(), os::GGI_MARK_NONEXISTING_GLYPHS);
  std::vector<os::ABC> ABC(N);
  if (GetGlyphABCWidthsHook && GetGlyphABCWidthsHook(DC, R.Glyphs, 0, Count, ABC.data()))
    for (size_t I = 0; I < N; ++I) R.Dx[I] = R.Caret[I] = ABC[I].abcA + int32_t(ABC[I].abcB) + ABC[I].abcC;
}

// Index counts glyphs across the line in visual order. A negative one answers with the requested
// font alone; one past the end leaves X at the line's full width and no metrics.
void TWinTextElement::GetGlyphInfo(int32_t Index, TGlyphInfo& Info) {
  Info = TGlyphInfo{};
  if (Index >= 0 && Index < int32_t(Glyphs.size())) Info.ID.Glyph = Glyphs[size_t(Index)];
  Info.ID.FontName = GlyphFontName(Params.Face, Params.Style);
  Info.ID.Size = Params.Size;
  if (Index < 0) return;
  int32_t First = 0;  // the run's first glyph in Glyphs
  const TTextRun* Run = nullptr;
  for (int32_t I = 0; I < RunCount; ++I) {
    const TTextRun& R = Runs[size_t(I)];
    if (Index < R.GlyphCount) {
      Run = &R;
      break;
    }
    // Index becomes relative to the run. With runs of 3 and 4 glyphs, the first 30 wide, Index 5
    // ends as glyph 2 of the second run, First 3 and X 30.
    Index -= R.GlyphCount;
    First += R.GlyphCount;
    Info.X += R.Width;
  }
  if (!Run) return;
  Info.ID.FontName = GlyphFontName(Run->Params.Face, Run->Params.Style);
  Info.ID.Size = Run->Params.Size;
  os::HDC DC = AcquireDC();
  {
    TSelectedFont Selected(DC, Run->Params);
    os::TEXTMETRIC tm{};
    os::GetTextMetrics(DC, &tm);
    Info.Ascent = tm.tmAscent;
    Info.Descent = tm.tmDescent;
    const String Chars = Run->Supported ? Text.substr(size_t(Run->Start), size_t(Run->Count))
                                        : String(size_t(Run->Count), u'L');
    TPlacement R;
    bool Ok = false;
    // The run resolves as it did in the layout.
    const std::vector<char> Classes = RunClasses(*Run, false);
    GetPlacement(R, DC, Chars, 1, Run->Count, kInfoFlags | (Classes.empty() ? 0 : os::GCP_CLASSIN),
                 kPlaceDx | kPlaceGlyphs | kPlaceOffsets, Ok, Classes);
    const int32_t Placed = std::min<int32_t>(R.GlyphCount, int32_t(R.Dx.size()));
    for (int32_t G = 0; G < Index && G < Placed; ++G) Info.X += R.Dx[size_t(G)];
    // Where the shaper moves the glyph: across into X, up or down into
    // the outline's name, so that the outline is taken in place.
    if (Index < Placed && size_t(Index) < R.Offsets.size()) {
      Info.X += R.Offsets[size_t(Index)].x;
      Info.ID.FontName = GlyphFontName(Run->Params.Face, Run->Params.Style, R.Offsets[size_t(Index)].y);
    }
    // An unsupported run measures as "L"s: its widths are those of the
    // placed glyphs, the others those of the laid-out ones.
    std::span<const uint16_t> Source(Glyphs.data() + First, size_t(Run->GlyphCount));
    if (!Run->Supported) Source = std::span<const uint16_t>(R.Glyphs.data(), size_t(std::max(Placed, 0)));
    os::ABC ABC{0, 0, 0};
    if (GetGlyphABCWidthsHook && GetGlyphABCWidthsHook(DC, Source, Index, 1, &ABC)) {
      Info.A = ABC.abcA;
      Info.B = int32_t(ABC.abcB);
      Info.C = ABC.abcC;
    } else if (Index < Placed) {
      // Without ABC widths the placed advance stands in as B, so that Advance below still comes
      // out right.
      Info.B = R.Dx[size_t(Index)];
    }
  }
  ReleaseDC(DC);
  Info.Advance = Info.A + Info.B + Info.C;
  Info.Height = Info.Ascent + Info.Descent;
}

int32_t TWinTextElement::GetGlyphCount() { return GlyphCount; }

void TWinTextElement::GetFontMetrics(TFontMetrics& M) {
  // Measured once, from the requested font and not from the runs' replacements. If Params changes
  // later, Height must be set back to 0.
  if (MetricsCache.Height == 0) {
    os::HDC DC = AcquireDC();
    {
      TSelectedFont Selected(DC, Params);
      GetDCTextMetrics(MetricsCache, DC);
    }
    ReleaseDC(DC);
  }
  M = MetricsCache;
}

// Gives the caret on both sides of a boundary: the start of the character before it and the start
// of the one after. Carets 0 7 15 give 0 and 7 for Index 1, and 0 twice for Index 0.
TCaretPos TWinTextElement::GetCaretPos(int32_t Index) {
  Index = std::clamp(Index, 0, Length);
  if (Caret.size() < size_t(Length) + 1) return TCaretPos{};
  if (Index == 0) return TCaretPos{Caret[0], Caret[0]};
  return TCaretPos{Caret[size_t(Index - 1)], Caret[size_t(Index)]};
}

// Index is 1-based. With cluster map 0 0 1, character 2 continues the cluster of character 1 and
// character 3 does not.
bool TWinTextElement::IsClusterContinuation(int32_t Index) {
  if (Index < 2 || Index > Length || ClusterMap.size() < size_t(Length)) return false;
  return ClusterMap[size_t(Index - 2)] == ClusterMap[size_t(Index - 1)];
}

namespace {

// The underline of the requested font from its outline metrics (zeros
// without them).
void UnderlineOf(const TFontParams& Params, int32_t& Position, int32_t& Thickness) {
  TScreenFontDC Screen(Params);
  os::OUTLINETEXTMETRIC otm{};
  Position = Thickness = 0;
  // GDI answers 0 for fonts without outlines, such as raster fonts.
  if (os::GetOutlineTextMetrics(Screen.DC, sizeof otm, &otm) == 0) return;
  Position = otm.otmsUnderscorePosition;
  Thickness = otm.otmsUnderscoreSize;
}

}  // namespace

int32_t TWinTextElement::GetUnderlineThickness() {
  int32_t Position = 0, Thickness = 0;
  UnderlineOf(Params, Position, Thickness);
  return Thickness;
}

int32_t TWinTextElement::GetUnderlinePosition() {
  int32_t Position = 0, Thickness = 0;
  UnderlineOf(Params, Position, Thickness);
  return Position;
}

// Adds up plain text extents run by run, without the placement stored by the layout. With runs
// over characters 0 to 4 and 5 to 9, Start 4 and Count 4 take 2 characters from each.
int32_t TWinTextElement::MeasureRange(int32_t Start, int32_t Count) {
  int32_t Width = 0;
  int32_t I = 0;
  while (I < RunCount && Runs[size_t(I)].Start + Runs[size_t(I)].Count < Start) ++I;
  os::HDC DC = AcquireDC();
  bool FirstRun = true;
  for (; I < RunCount && Count > 0; ++I) {
    const TTextRun& Run = Runs[size_t(I)];
    const int32_t From = FirstRun ? std::max(Start - 1, Run.Start) : Run.Start;
    FirstRun = false;
    const int32_t Take = std::min(Count, Run.Start + Run.Count - From);
    if (Take <= 0) continue;
    TSelectedFont Selected(DC, Run.Params);
    os::SIZE Size{0, 0};
    if (os::GetTextExtentPoint32(DC, Text.data() + From, Take, &Size)) Width += Size.cx;
    Count -= Take;
  }
  ReleaseDC(DC);
  return Width;
}

void TWinTextElement::GetExtent(TTextExtent& E) { E = Length == 0 ? TTextExtent{} : Extent; }

Ref<TTextElement> TWinTextElement::CopyRange(int32_t Start, int32_t Count) {
  Ref<TWinTextElement> Copy = New<TWinTextElement>(Params, Direction);
  // The DC callbacks are set before InsertText, because that call lays the copy out at once and
  // needs a DC.
  Copy->GetDCFunc = GetDCFunc;
  Copy->ReleaseDCFunc = ReleaseDCFunc;
  Copy->InsertText(1, Text, Start, Count);
  return Copy;
}

void TWinTextElement::GetBounds(TRect& R, const TPoint& Origin) {
  TTextElementEx::GetBounds(R, Origin);
  const int32_t Class = GetOSClass();
  if (Class >= 10 && Class <= 13) R.Right += 1;
}

void TWinTextElement::Dispose() {
  Runs.clear();
  Caret.clear();
  ClusterMap.clear();
  Glyphs.clear();
  TTextElementEx::Dispose();
}

void InitWinTextElement() { TextLayoutLock = New<TSafeCriticalSection>(); }
