// The GDI text element: one line of text in a requested font, split into
// font runs by the font replacer, the runs brought into visual order, each
// run's glyphs placed by the platform's character placement, with caret
// positions per character, a character-to-glyph cluster map, the glyph
// indices and the ink extent of the line.
//
// `TextLayoutLock` serialises the font-run splitting of all elements; the
// rest of the layout runs on the caller's thread with the element's own DC.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "foundation/threads/kxThreads2.h"
#include "graphics/text/kvTextElementEx.h"
#include "graphics/text/winFontSubstitute.h"
#include "platform/gdi/osFont.h"

struct TTextRun {
  TFontParams Params;
  int32_t Start = 0;  // 0-based index of the first character
  int32_t Count = 0;
  int32_t GlyphCount = 0;
  int32_t Width = 0;
  bool Supported = false;
};

using TGetDCFunc = TMethod<os::HDC()>;
using TReleaseDCFunc = TMethod<void(os::HDC DC)>;

class TWinTextElement : public TTextElementEx {
  KV_CLASS(TWinTextElement)
  // A size of 0 or below becomes 8 points.
  TWinTextElement(const TFontParams& Params, int32_t Direction);
  static Ref<TWinTextElement> Create(const TFontParams& Params, int32_t Direction);

  String Text;
  std::vector<TTextRun> Runs;  // RunCount in use
  int32_t RunCount = 0;
  TFontMetrics MetricsCache;  // valid when Height is not 0
  TTextExtent Extent;
  std::vector<int32_t> Caret;       // per character, plus one
  std::vector<int32_t> ClusterMap;  // per character: its glyph's index in Glyphs
  std::vector<uint16_t> Glyphs;     // the line's glyphs, run after run
  int32_t GlyphCount = 0;
  // Per character: the direction class (os::GCPCLASS_LATIN or
  // os::GCPCLASS_HEBREW) the placement of the whole line gave it; empty
  // when the line is one run. Each run is placed with these as its input
  // classes, so that it resolves as it does within the line.
  std::vector<char> LineClass;
  TFontRunEvent RunFilter;
  TGetDCFunc GetDCFunc;
  TReleaseDCFunc ReleaseDCFunc;

  KV_TEXT_ELEMENT_OVERRIDES
  void GetBounds(TRect& R, const TPoint& Origin) override;
  int32_t GetGlyphCount() override;
  void GetGlyphInfo(int32_t Index, TGlyphInfo& Info) override;

  // Inserts Text[Start..Start+Count-1] at Pos and lays the line out again.
  virtual void InsertText(int32_t Pos, const String& Source, int32_t Start, int32_t Count);

  // The placement used by layout and glyph info: PlaceCharacters, and when
  // it fails the glyph indices in logical order with their ABC advances.
  // ClassIn, when it holds Count entries, gives the input classes.
  static void GetPlacement(TPlacement& R, os::HDC DC, const String& Source, int32_t Start, int32_t Count,
                           uint32_t Flags, uint32_t Arrays, bool& Ok, std::span<const char> ClassIn = {});

 protected:
  void Dispose() override;
  void Relayout();
  void AddRun(const String& Source, int32_t Start, int32_t Count, const TFontParams& RunParams, bool Supported,
              bool& Handled);
  void Layout();
  void ReorderRuns(os::HDC DC);
  void PlaceRun(os::HDC DC, TTextRun& Run, int32_t Pen, int32_t Mode, int32_t& InkLeft, int32_t& InkRight);
  // The input classes of a run's characters from LineClass, after an
  // unforced entry for a direction control in front; empty without them.
  std::vector<char> RunClasses(const TTextRun& Run, bool Control) const;
  os::HDC AcquireDC();
  void ReleaseDC(os::HDC DC);
};

// The direction control of a mode (1 to 4), 0 for none; and the mode of a
// control, 0 for other characters.
WideChar DirectionControl(int32_t Mode);
int32_t DirectionModeOf(WideChar Ch);

extern Ref<TSafeCriticalSection> TextLayoutLock;

// Module start-up: TextLayoutLock.
void InitWinTextElement();
