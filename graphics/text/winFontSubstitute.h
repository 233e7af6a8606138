// Font fallback: `TFontReplacer` splits a text into runs and gives each run
// a font that has glyphs for it: the requested font where it can, otherwise
// the next suitable font of the fallback list, sized so that its ascent
// matches the requested font's. Runs reach a callback in text order. One
// process-wide replacer, `FontReplacer`, serves all text elements.
//
// The fallback list: the faces of the Windows list for the OS class and
// the thread locale's language that fontconfig has installed (in list
// order), then the families of fontconfig's sorted "sans-serif" list for
// the user's language (outline fonts that add coverage, each once).
//
// Lock order: the text layout lock, then `TFontReplacer::Lock` (re-entrant,
// held across the callbacks), then the vectorizer lock.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "foundation/lists/kvHashLists.h"
#include "foundation/lists/kvLists.h"
#include "foundation/runtime/SysObj.h"
#include "foundation/threads/kxThreads2.h"
#include "graphics/colour/kvColorTypes.h"
#include "graphics/text/kvTextServices.h"
#include "graphics/text/winDWTextUtils.h"
#include "platform/gdi/osFont.h"

// A run of Text (Start 1-based, Count units) in the font of Params;
// Supported False when no known font covers it (Params are then the
// requested ones). A callback that leaves Handled False refuses the font.
using TFontRunEvent = TMethod<void(const String& Text, int32_t Start, int32_t Count, const TFontParams& Params,
                                   bool Supported, bool& Handled)>;

// The results of one character placement, every array sized from the glyph
// count the placement answered.
struct TPlacement {
  std::vector<uint32_t> Order;  // per character
  std::vector<int32_t> Dx;      // per glyph
  std::vector<int32_t> Caret;   // per character
  std::vector<char> Class;      // per character
  std::vector<uint16_t> Glyphs; // per glyph
  std::vector<os::POINT> Offsets;  // per glyph: the shaper's move from the pen, y downwards
  int32_t GlyphCount = 0;
};

// Which arrays a placement fills.
inline constexpr uint32_t kPlaceOrder = 1;
inline constexpr uint32_t kPlaceDx = 2;
inline constexpr uint32_t kPlaceCaret = 4;
inline constexpr uint32_t kPlaceClass = 8;
inline constexpr uint32_t kPlaceGlyphs = 16;
inline constexpr uint32_t kPlaceOffsets = 32;

// GetCharacterPlacement of Count units at Text with the requested arrays
// (order and dx pre-filled with 0xFF bytes, the others with zeros); room
// for Count * 3 / 2 + 16 glyphs first, and for the answered glyph count
// when the shaping needed more. ClassIn, when it holds Count entries, fills
// the class array first (the input classes GCP_CLASSIN reads). False when
// the placement fails.
bool PlaceCharacters(os::HDC DC, const WideChar* Text, int32_t Count, uint32_t Flags, uint32_t Arrays,
                     TPlacement& R, std::span<const char> ClassIn = {});

class TFontItem : public TRefObject {
  KV_CLASS(TFontItem)
  TFontItem(const TFontParams& Params, bool VariablePitch) : VariablePitch(VariablePitch), Params(Params) {}

  bool VariablePitch = false;
  Ref<TFontUnicodeChars> Coverage[4];  // by FontStyleIndex
  TFontParams Params;
  uint16_t DefaultChar = 0;
  uint32_t DefaultGlyph = 0;
  uint8_t FitStyle = 0;
  TFontMetrics FitMetrics;
  double FitSizeCache = 0;
  bool Ready = false;

  // How many units of Text from Start (1-based) the font shows.
  int32_t CountSupported(int32_t StyleIndex, const String& Text, int32_t Start, int32_t Count);
  // The size in points of the item's face whose ascent matches Target's.
  double FitSize(const TFontMetrics& Target, const TFontParams& P, int32_t Dpi);

 protected:
  void Dispose() override;
};

class TFontReplacer : public TRefObject {
  KV_CLASS(TFontReplacer)
  TFontReplacer();

  Ref<THashList> Fonts;     // 251 buckets, keyed by the case-folded face
  Ref<TList> Fallbacks;     // fallback items in priority order (uncounted)
  Ref<TSafeCriticalSection> Lock;
  TFontRunEvent OnRun;
  TFontCharsFunc CoverageFunc = nullptr;
  int32_t DpiY = 96;

  // Reports the runs of Text[Start..Start+Count-1] to OnRun.
  void SplitText(const String& Text, int32_t Start, int32_t Count, const TFontParams& Params, TFontRunEvent OnRun);
  // The item of Params' face, made and prepared when new; nil when the font
  // has no metrics.
  TFontItem* AddFont(const TFontParams& Params, bool IsFallback);
  TFontItem* FindFontItem(const TFontParams& Params);
  // Computes DefaultChar, DefaultGlyph and the coverage.
  void InitItem(TFontItem* Item);

 protected:
  void Dispose() override;

 private:
  void EnsureLock();
  TFontItem* NextFont(TFontItem* Item, const TFontParams& Params, bool Primary);
  void ProcessRun(const String& Text, int32_t First, int32_t Last, TFontItem* Item, const TFontParams& Params,
                  bool Primary);
  bool EmitRun(const String& Text, int32_t Pos, int32_t N, TFontItem* Item, const TFontParams& Params);
};

// Made at start-up.
extern Ref<TFontReplacer> FontReplacer;
// The fallback faces registered at start-up.
extern std::vector<String> FallbackFaces;

// The Windows fallback list for an OS class and the primary language of the
// thread locale (0x04 Chinese, 0x11 Japanese, 0x12 Korean).
std::vector<String> WindowsFallbackFaces(int32_t OSClass, uint16_t PrimaryLanguage);
// The list used here: the Windows faces for which Installed answers True,
// then the families of Sorted that are not in the list yet.
std::vector<String> InstalledFallbackFaces(int32_t OSClass, uint16_t PrimaryLanguage,
                                           const std::function<bool(const String&)>& Installed,
                                           const std::vector<String>& Sorted);
// The fontconfig language tag of a primary language ("" for fontconfig's
// default, the user's).
std::string FallbackLanguageTag(uint16_t PrimaryLanguage);

// The fonts FitSize makes (CreateFontForDpi; tests count through it).
using TFitFontFactory = os::HFONT (*)(const String& Face, int32_t Dpi, float Size, uint8_t Style);
extern TFitFontFactory FitFontFactory;

// Module start-up: FontReplacer and its fallback faces.
void InitFontSubstitute();
