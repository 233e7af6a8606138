/*
 * Chooses fonts for text that the requested font cannot show in full. SplitText cuts the text
 * where the visual order jumps and hands each piece to ProcessRun, which reports the clusters its
 * font covers through EmitRun and sends the rest to the font NextFont names, calling itself until
 * a font takes them or the list ends. Coverage comes from each item's code-point sets, with a
 * trial placement as second chance. Items live in Fonts, keyed by face; Fallbacks only orders some
 * of them. SplitText and AddFont work under the replacer's lock, and start-up fills the fallback
 * list in priority order.
 */
#include "graphics/text/winFontSubstitute.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "foundation/runtime/kxExceptions.h"
#include "foundation/strings/kvCaseFolding.h"
#include "graphics/text/kvUnicodeCharInfo.h"
#include "graphics/text/winFontUtils.h"
#include "platform/kernel/text/osLocale.h"

Ref<TFontReplacer> FontReplacer;
std::vector<String> FallbackFaces;
TFitFontFactory FitFontFactory = CreateFontForDpi;

namespace {

constexpr int32_t kFontBuckets = 251;

String FoldedFace(const String& Face) {
  String Folded;
  CaseFoldRange(Folded, Face, 1, int32_t(Face.size()));
  return Folded;
}

// The metrics of a font on a screen DC; the font is deleted.
TFontMetrics MetricsOfFont(os::HFONT Font) {
  TFontMetrics M;
  os::HDC DC = os::GetDC(nullptr);
  os::HGDIOBJ Previous = os::SelectObject(DC, Font);
  GetDCTextMetrics(M, DC);
  // GDI does not delete a font that is still selected into a DC, so the previous object goes back
  // first.
  os::SelectObject(DC, Previous);
  os::ReleaseDC(nullptr, DC);
  os::DeleteObject(Font);
  return M;
}

int32_t FontAscent(os::HFONT Font) { return MetricsOfFont(Font).Ascent; }

TFontCharsFunc ChooseCoverageFunc() { return DirectWriteAvailable() ? DWGetFontChars : GetFontCharsHook; }

}  // namespace

bool PlaceCharacters(os::HDC DC, const WideChar* Text, int32_t Count, uint32_t Flags, uint32_t Arrays,
                     TPlacement& R, std::span<const char> ClassIn) {
  // ClassIn counts only with exactly Count entries; another length is ignored.
  const bool Classes = ClassIn.size() == size_t(std::max(Count, 0)) && Count > 0;
  if (Classes) Arrays |= kPlaceClass;
  // Ten characters get room for 31 glyphs. Count must not be negative, as it becomes the size of
  // the per-character arrays.
  int64_t Room = int64_t(Count) * 3 / 2 + 16;
  for (int Attempt = 0; Attempt < 2; ++Attempt) {
    R.Order.assign((Arrays & kPlaceOrder) ? size_t(Count) : 0, 0xFFFFFFFFu);
    R.Dx.assign((Arrays & kPlaceDx) ? size_t(Room) : 0, -1);
    R.Caret.assign((Arrays & kPlaceCaret) ? size_t(Count) : 0, 0);
    R.Class.assign((Arrays & kPlaceClass) ? size_t(Count) : 0, 0);
    if (Classes) R.Class.assign(ClassIn.begin(), ClassIn.end());
    R.Glyphs.assign((Arrays & kPlaceGlyphs) ? size_t(Room) : 0, 0);
    R.Offsets.assign((Arrays & kPlaceOffsets) ? size_t(Room) : 0, os::POINT{0, 0});
    os::GCP_RESULTS Results{};
    Results.lStructSize = sizeof Results;
    Results.lpOrder = R.Order.empty() ? nullptr : R.Order.data();
    Results.lpDx = R.Dx.empty() ? nullptr : R.Dx.data();
    Results.lpCaretPos = R.Caret.empty() ? nullptr : R.Caret.data();
    Results.lpClass = R.Class.empty() ? nullptr : R.Class.data();
    Results.lpGlyphs = R.Glyphs.empty() ? nullptr : reinterpret_cast<os::LPWSTR>(R.Glyphs.data());
    Results.lpOffsets = R.Offsets.empty() ? nullptr : R.Offsets.data();
    Results.nGlyphs = os::UINT(Room);
    Results.nMaxFit = Count;
    if (os::GetCharacterPlacement(DC, Text, Count, 0, &Results, Flags) != 0) {
      R.GlyphCount = int32_t(Results.nGlyphs);
      if (!R.Dx.empty()) R.Dx.resize(size_t(R.GlyphCount));
      if (!R.Glyphs.empty()) R.Glyphs.resize(size_t(R.GlyphCount));
      if (!R.Offsets.empty()) R.Offsets.resize(size_t(R.GlyphCount));
      return true;
    }
    // The shaping made more glyphs than the room: once more with the count
    // it answered.
    if (int64_t(Results.nGlyphs) <= Room) break;
    Room = Results.nGlyphs;
  }
  // On failure the arrays keep their pre-filled sizes and GlyphCount is 0; SplitText uses Order
  // even then.
  R.GlyphCount = 0;
  return false;
}

// ---------------------------------------------------------------------------
// TFontItem

int32_t TFontItem::CountSupported(int32_t StyleIndex, const String& Text, int32_t Start, int32_t Count) {
  StyleIndex = std::clamp(StyleIndex, 0, 3);
  // Still empty when InitItem has not finished; the set for this style is then made here on first
  // use.
  if (!Coverage[StyleIndex]) {
    Coverage[StyleIndex] = New<TFontUnicodeChars>();
    TFontParams P = Params;
    P.Style = uint8_t(StyleIndex);  // 0 regular, 1 bold, 2 italic, 3 bold italic
    if (TFontCharsFunc Func = ChooseCoverageFunc()) Func(P, Coverage[StyleIndex].Get(), DefaultChar, DefaultGlyph);
  }
  TFontUnicodeChars* Set = Coverage[StyleIndex].Get();
  Count = std::min<int32_t>(Count, int32_t(Text.size()) - Start + 1);
  if (Start < 1 || Count <= 0) return 0;
  int32_t N = 0;
  while (N < Count) {
    const uint32_t U = Text[size_t(Start + N - 1)];
    if (U >= 0xD800 && U < 0xDC00) {
      // A high surrogate whose partner lies past the range or is not a low surrogate ends the
      // count.
      if (N + 1 >= Count) break;
      const uint32_t L = Text[size_t(Start + N)];
      if (L < 0xDC00 || L >= 0xE000) break;
      // D83D DE00 gives 0x10000 + 0x3D * 0x400 + 0x200 = 0x1F600.
      if (!Set->Contains(int32_t(0x10000 + (U - 0xD800) * 0x400 + (L - 0xDC00)))) break;
      N += 2;
    } else {
      if (!Set->Contains(int32_t(U))) break;
      N += 1;
    }
  }
  if (N < Count) {
    // A second chance through the font's glyphs.
    TScreenFontDC Screen(Params);
    TPlacement R;
    const uint32_t Flags = os::GCP_REORDER | os::GCP_GLYPHSHAPE | os::GCP_DIACRITIC | 0x8000;
    // The placement is used only if it makes fewer glyphs than there are uncovered units, as when
    // two units with N at 0 become one glyph. The count then starts again from 0, by glyphs.
    if (PlaceCharacters(Screen.DC, Text.data() + Start - 1, Count, Flags, kPlaceOrder | kPlaceGlyphs, R) &&
        R.GlyphCount < Count - N) {
      N = 0;
      while (N < Count) {
        const uint32_t G = R.Order[size_t(N)];
        // The first test also catches 0xFFFFFFFF, the fill left for a character that got no glyph.
        if (G >= uint32_t(R.GlyphCount) || R.Glyphs[G] == DefaultGlyph) break;
        ++N;
      }
    }
  }
  return N;
}

double TFontItem::FitSize(const TFontMetrics& Target, const TFontParams& P, int32_t Dpi) {
  // The last answer is reused for the same target metrics and style; P.Size is not compared
  // because it just sets where the search starts.
  if (Target.Ascent == FitMetrics.Ascent && Target.Descent == FitMetrics.Descent &&
      Target.Height == FitMetrics.Height && P.Style == FitStyle)
    return FitSizeCache;
  Dpi = std::max(Dpi, 1);
  // Heights are negative pixels, and the search starts 10 points above P.Size: 12 points at 96 dpi
  // give 96 * 22 / 72 = 29.33, so H is -29.
  int32_t H = -int32_t(std::lround(double(Dpi) * (P.Size + 10.0) / 72.0));
  // Shrink until the ascent fits.
  for (;;) {
    const double Size = double(H) * -72.0 / Dpi;
    if (FontAscent(FitFontFactory(Params.Face, Dpi, float(Size), P.Style)) <= Target.Ascent) break;
    ++H;
    if (H >= 1) break;
  }
  // Grow to the first height whose ascent exceeds the target.
  double Size = 0;
  for (;;) {
    // Tries one pixel more than H. With H at -16 and 96 dpi this is 17 * 72 / 96 = 12.75 points,
    // and the size tried last is the one returned.
    Size = double(H - 1) * -72.0 / Dpi;
    if (FontAscent(FitFontFactory(Params.Face, Dpi, float(Size), P.Style)) > Target.Ascent) break;
    --H;
    // Bounds the search for a face whose ascent stays at or below the target.
    if (H <= -256) break;
  }
  FitMetrics = Target;
  FitStyle = P.Style;
  FitSizeCache = Size;
  return Size;
}

void TFontItem::Dispose() {
  for (Ref<TFontUnicodeChars>& C : Coverage) C = nullptr;
  TRefObject::Dispose();
}

// ---------------------------------------------------------------------------
// TFontReplacer

TFontReplacer::TFontReplacer() {
  Fonts = New<THashList>(kFontBuckets);
  CoverageFunc = ChooseCoverageFunc();
  int32_t DpiX = 96;
  GetScreenDpi(DpiX, DpiY);
}

void TFontReplacer::EnsureLock() {
  if (!Lock) Lock = New<TSafeCriticalSection>();
}

TFontItem* TFontReplacer::FindFontItem(const TFontParams& Params) {
  TKeyItem* Entry = nullptr;
  // Looks up by face alone, so size and style in Params do not matter. The pointer is not counted;
  // the item stays owned by Fonts.
  if (!Fonts->Find(FoldedFace(Params.Face), Entry) || !Entry || Entry->Count() == 0) return nullptr;
  return static_cast<TFontItem*>(Entry->Get(0));
}

TFontItem* TFontReplacer::AddFont(const TFontParams& Params, bool IsFallback) {
  EnsureLock();
  TScopedLock Locked(Lock);
  TFontItem* Item = FindFontItem(Params);
  if (!Item) {
    os::TEXTMETRIC tm{};
    bool HaveMetrics = false;
    {
      TScreenFontDC Screen(Params);
      HaveMetrics = Screen.Font && os::GetTextMetrics(Screen.DC, &tm);
    }
    if (HaveMetrics) {
      // Despite its usual name, TMPF_FIXED_PITCH, bit 0 of tmPitchAndFamily is set for
      // variable-pitch fonts.
      Ref<TFontItem> Made = New<TFontItem>(Params, (tm.tmPitchAndFamily & 1) != 0);
      Item = Made.Get();
      // Detach passes the one reference to the hash entry, while Fallbacks keeps the bare pointer.
      // A face found above is not put in Fallbacks, whatever IsFallback says.
      Fonts->FindOrAdd(FoldedFace(Params.Face))->Add(Made.Detach());
      if (IsFallback) {
        if (!Fallbacks) Fallbacks = New<TList>();
        Fallbacks->Add(Item);
      }
      InitItem(Item);
    }
  }
  return Item;
}

void TFontReplacer::InitItem(TFontItem* Item) {
  if (Item->Ready) return;
  TScreenFontDC Screen(Item->Params);
  os::TEXTMETRIC tm{};
  os::GetTextMetrics(Screen.DC, &tm);
  Item->DefaultChar = tm.tmDefaultChar;
  TPlacement R;
  const WideChar Ch = Item->DefaultChar;
  // Without a default glyph the item stays not Ready, so the next call tries again and
  // CountSupported builds the coverage it needs meanwhile.
  if (!PlaceCharacters(Screen.DC, &Ch, 1, os::GCP_GLYPHSHAPE, kPlaceGlyphs, R) || R.GlyphCount < 1) return;
  Item->DefaultGlyph = R.Glyphs[0];
  if (DirectWriteAvailable()) {
    Ref<TFontUnicodeChars> Set = New<TFontUnicodeChars>();
    if (CoverageFunc) CoverageFunc(Item->Params, Set.Get(), Item->DefaultChar, Item->DefaultGlyph);
    for (Ref<TFontUnicodeChars>& C : Item->Coverage) C = Set;
  } else {
    // Style 0, 2, 1, 3 stored at their style index.
    for (uint8_t Style : {uint8_t(0), uint8_t(2), uint8_t(1), uint8_t(3)}) {
      TFontParams P = Item->Params;
      P.Style = Style;
      Ref<TFontUnicodeChars> Set = New<TFontUnicodeChars>();
      if (CoverageFunc) CoverageFunc(P, Set.Get(), Item->DefaultChar, Item->DefaultGlyph);
      Item->Coverage[FontStyleIndex(Style)] = Set;
    }
  }
  Item->Ready = true;
}

void TFontReplacer::SplitText(const String& Text, int32_t Start, int32_t Count, const TFontParams& Params,
                              TFontRunEvent Callback) {
  if (Text.empty() || Count == 0) return;
  // Defined for the whole text; other ranges are clamped to it.
  ClampRange(int32_t(Text.size()), Start, Count);
  if (Count <= 0) return;
  EnsureLock();
  TScopedLock Locked(Lock);
  // A callback may split another text through this replacer. The old OnRun is put back on both
  // ways out, so the outer split goes on with its own.
  const TFontRunEvent Saved = OnRun;
  OnRun = Callback;
  try {
    TFontItem* Item = FindFontItem(Params);
    if (!Item) Item = AddFont(Params, false);
    if (Item) {
      InitItem(Item);
      TPlacement R;
      {
        TScreenFontDC Screen(Params);
        PlaceCharacters(Screen.DC, Text.data() + Start - 1, Count, os::GCP_REORDER, kPlaceOrder, R);
      }
      if (R.Order.size() != size_t(Count)) R.Order.assign(size_t(Count), 0);
      // Segments of neighbouring visual positions.
      int32_t First = 0;
      for (int32_t I = 1; I <= Count; ++I) {
        // Orders 0 1 2 7 6 5 split between 2 and 7, giving units 0 to 2 and 3 to 5. Steps of 0 or
        // 1 either way stay together, so an Order left at its fill gives one piece.
        if (I < Count && std::abs(int64_t(R.Order[size_t(I)]) - int64_t(R.Order[size_t(I - 1)])) <= 1) continue;
        ProcessRun(Text, Start + First, Start + I - 1, Item, Params, true);
        First = I;
      }
    }
  } catch (...) {
    OnRun = Saved;
    throw;
  }
  OnRun = Saved;
}

// Searches for fonts of the item's own pitch first, then once for the other pitch, starting after
// the requested font. With the list A, B, C, where only B is fixed, and A requested, the order is
// A, C, B. After the switch the item's pitch differs from the requested font's, so the search does
// not switch back and the recursion ends.
TFontItem* TFontReplacer::NextFont(TFontItem* Item, const TFontParams& Params, bool Primary) {
  if (!Fallbacks) return nullptr;
  auto Search = [this](int32_t After, bool Pitch) -> TFontItem* {
    for (int32_t I = After + 1; I < Fallbacks->Count(); ++I) {
      auto* F = static_cast<TFontItem*>(Fallbacks->Get(I));
      if (F->VariablePitch == Pitch) return F;
    }
    return nullptr;
  };
  const int32_t From = Primary ? -1 : Fallbacks->IndexOf(Item);
  if (TFontItem* Found = Search(From, Item->VariablePitch)) return Found;
  TFontItem* Own = FindFontItem(Params);
  if (Own && Own->VariablePitch == Item->VariablePitch) return Search(Fallbacks->IndexOf(Own), !Item->VariablePitch);
  return nullptr;
}

void TFontReplacer::ProcessRun(const String& Text, int32_t First, int32_t Last, TFontItem* Item,
                               const TFontParams& Params, bool Primary) {
  InitItem(Item);
  const int32_t S = FontStyleIndex(Params.Style);
  const WideChar* Chars = Text.data();
  // At least 1, so that the loops move on; measured up to Last, so that a cluster does not reach
  // into the next piece.
  auto Cluster = [&](int32_t At) { return std::max(1, GraphemeLength(Chars, At, Last)); };
  int32_t Pos = First;
  // Each turn emits a covered run and passes on the uncovered one after it. With units 1 and 2
  // covered, 3 and 4 not, and 5 covered, the first turn emits 1 to 2 and hands on 3 to 4, and the
  // second emits 5.
  while (Pos <= Last) {
    int32_t N = 0;
    while (Pos + N <= Last) {
      const int32_t L = Cluster(Pos + N);
      // Whole clusters are tested, so a base and its marks stay in one font.
      if (Item->CountSupported(S, Text, Pos + N, L) < L) break;
      N += L;
    }
    // A refused run keeps its N and goes to the next font below. An empty one counts as handled,
    // so that the uncovered clusters are collected at once.
    const bool Handled = N >= 1 ? EmitRun(Text, Pos, N, Item, Params) : true;
    if (Handled) {
      Pos += N;
      N = 0;
      while (Pos + N <= Last) {
        const int32_t L = Cluster(Pos + N);
        if (Item->CountSupported(S, Text, Pos + N, L) >= L) break;
        N += L;
      }
    }
    if (N > 0) {
      if (TFontItem* Next = NextFont(Item, Params, Primary)) {
        ProcessRun(Text, Pos, Pos + N - 1, Next, Params, false);
      } else if (OnRun) {
        bool Ignored = false;
        OnRun(Text, Pos, N, Params, false, Ignored);
      }
    }
    Pos += N;
  }
}

bool TFontReplacer::EmitRun(const String& Text, int32_t Pos, int32_t N, TFontItem* Item, const TFontParams& Params) {
  bool Handled = false;
  if (N <= 0 || !OnRun) return Handled;
  TFontParams P2 = Params;
  P2.Face = Item->Params.Face;
  if (!SameFontFace(P2, Params)) {
    // The requested font's metrics are the target for the substitute's size; the requested face
    // itself keeps Params.Size.
    const TFontMetrics Target = MetricsOfFont(CreateFontForDpi(Params.Face, DpiY, Params.Size, Params.Style));
    P2.Size = float(Item->FitSize(Target, P2, DpiY));
  }
  OnRun(Text, Pos, N, P2, true, Handled);
  return Handled;
}

void TFontReplacer::Dispose() {
  // Its pointers belong to Fonts, so this list goes before the items do.
  Fallbacks = nullptr;
  if (Fonts) Fonts->Clear(true);
  Fonts = nullptr;
  Lock = nullptr;
  TRefObject::Dispose();
}

// ---------------------------------------------------------------------------
// Fallback faces

std::vector<String> WindowsFallbackFaces(int32_t OSClass, uint16_t PrimaryLanguage) {
  std::vector<String> Faces;
  if (OSClass == 12 || OSClass == 13) {
    Faces = {u"Arial", u"Segoe UI", u"Verdana", u"Georgia", u"Ebrima", u"Gadugi"};
    const std::vector<String> E = {u"EmojiOne Color",     u"Leelawadee UI",   u"Malgun Gothic",
                                   u"Microsoft JhengHei UI", u"Microsoft YaHei UI", u"Mongolian Baiti",
                                   u"Microsoft PhagsPa",  u"Nirmala UI",      u"Yu Gothic UI"};
    std::vector<String> Preferred;
    if (PrimaryLanguage == 0x04) Preferred = {u"Malgun Gothic", u"Microsoft JhengHei UI"};
    if (PrimaryLanguage == 0x11) Preferred = {u"Nirmala UI"};
    if (PrimaryLanguage == 0x12) Preferred = {u"Leelawadee UI"};
    // Two passes keep the order within E and list each of its faces once, the preferred ones
    // first.
    for (const String& F : E)
      if (std::find(Preferred.begin(), Preferred.end(), F) != Preferred.end()) Faces.push_back(F);
    for (const String& F : E)
      if (std::find(Preferred.begin(), Preferred.end(), F) == Preferred.end()) Faces.push_back(F);
    return Faces;
  }
  Faces = {u"Kartika", u"Vrinda", u"Mv Boli", u"Gautami",           u"Tunga", u"Shruti", u"Raavi",
           u"Sylfaen", u"Estrangelo Edessa", u"Arial", u"Latha", u"Mangal", u"Microsoft Sans Serif",
           u"Ms Gothic"};
  if (OSClass == 11)
    Faces.insert(Faces.end(), {u"Aparajita", u"Kokila", u"Khmer UI", u"Lao UI", u"Meiryo UI", u"Microsoft PhagsPa",
                               u"Microsoft Tai Le", u"Sakkal Majalla", u"Malgun Gothic"});
  if (OSClass == 10)
    Faces.insert(Faces.end(), {u"Batang", u"DFKai-SB", u"FangSong", u"Gulim", u"Malgun Gothic", u"Meiryo",
                               u"Browallia New", u"Andalus", u"Cordia New"});
  return Faces;
}

std::vector<String> InstalledFallbackFaces(int32_t OSClass, uint16_t PrimaryLanguage,
                                           const std::function<bool(const String&)>& Installed,
                                           const std::vector<String>& Sorted) {
  std::vector<String> Faces;
  auto Known = [&Faces](const String& F) {
    return std::any_of(Faces.begin(), Faces.end(), [&F](const String& G) { return SameTextFolded(F, G); });
  };
  for (const String& F : WindowsFallbackFaces(OSClass, PrimaryLanguage))
    if (!Known(F) && Installed(F)) Faces.push_back(F);
  for (const String& F : Sorted)
    if (!Known(F)) Faces.push_back(F);
  return Faces;
}

std::string FallbackLanguageTag(uint16_t PrimaryLanguage) {
  switch (PrimaryLanguage) {
    case 0x04: return "zh-cn";
    case 0x11: return "ja";
    case 0x12: return "ko";
    default: return "";
  }
}

void InitFontSubstitute() {
  FontReplacer = New<TFontReplacer>();
  const uint16_t Language = os::PRIMARYLANGID(os::LANGIDFROMLCID(os::GetThreadLocale()));
  // Needs InitOSClass to have run: with the class still 0 the list for older systems would be
  // taken.
  FallbackFaces = InstalledFallbackFaces(GetOSClass(), Language, os::FontFamilyInstalled,
                                         os::SortedFallbackFamilies(FallbackLanguageTag(Language)));
  TFontParams P;
  P.Size = 10;
  for (const String& Face : FallbackFaces) {
    P.Face = Face;
    FontReplacer->AddFont(P, true);
  }
}
