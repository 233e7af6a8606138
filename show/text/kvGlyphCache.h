// The glyph outlines of text pictures. A process-wide font cache holds, per
// font key, the outlines of the glyphs met so far; a cached vector text
// holds only references to them (font key, glyph id, pen position, size)
// and answers the rasteriser's vector-text questions by looking them up.
// Both can come from a show: a "VectTxt2: " item holds a text's references,
// a "VectTextCache: " item one font's outlines.
//
// Every access to the font cache and its glyph caches is made under the one
// process-wide glyph-cache lock (recursive for its owner): take it with
// TScopedLock on GlyphCacheLock around any use of TFontCache or a
// TGlyphCache.
#pragma once

#include <cstdint>
#include <vector>

#include "foundation/lists/kvStrings.h"
#include "foundation/runtime/SysObj.h"
#include "foundation/streams/kvStream.h"
#include "foundation/threads/SysLock.h"
#include "graphics/text/kvTextElementEx.h"
#include "graphics/text/kvTextProducer2.h"

// One glyph of a line.
class TGlyphPointer : public TRefObject {
  KV_CLASS(TGlyphPointer)
  uint16_t GlyphId = 0;
  String FontKey;
  int32_t X = 0;
  float Size = 0;
};

class TGlyphLine : public TRefObject {
  KV_CLASS(TGlyphLine)
  std::vector<Ref<TGlyphPointer>> Glyphs;

  void AddGlyph(const String& FontKey, uint16_t GlyphId, int32_t X, float Size);
  int32_t Count() const { return int32_t(Glyphs.size()); }
  // Nil outside the line.
  TGlyphPointer* Get(int32_t Index) const;
};

// One cached glyph: its metrics (ID.Size is the size the outline was taken
// at) and its outline.
class TGlyphData : public TRefObject {
  KV_CLASS(TGlyphData)
  TGlyphInfo Info;
  TPath Path;
};

// The glyphs of one font; lookups by glyph id are linear.
class TGlyphCache : public TRefObject {
  KV_CLASS(TGlyphCache)
  std::vector<Ref<TGlyphData>> Glyphs;
  String FontKey;

  TGlyphData* Find(uint16_t GlyphId, int32_t& Index) const;
  // Copies of Info and Path; Info's font key must be the cache's.
  TGlyphData* AddGlyph(const TGlyphInfo& Info, const TPath& Path, int32_t& Index);
  // Empties the cache and reads a font's outlines (its key included). A
  // count or length that does not fit the bytes left raises
  // EStreamReadError; the cache is then left empty.
  void LoadFromStream(TStream* Stream);
  void Clear() { Glyphs.clear(); }
};

// The process-wide cache of fonts, tied to one show's identity.
class TFontCache : public TRefObject {
  KV_CLASS(TFontCache)
  std::vector<Ref<TGlyphCache>> Fonts;
  String ShowId;

  // Another identity frees every glyph cache.
  void SetShowId(const String& Id);
  // Exact, case-sensitive comparison of the key.
  TGlyphCache* Find(const String& FontKey, int32_t& Index) const;
  TGlyphCache* Add(const String& FontKey, int32_t& Index);
  // Without a key (the loader sets it).
  TGlyphCache* NewGlyphCache();
  int32_t Count() const { return int32_t(Fonts.size()); }
  void Clear() { Fonts.clear(); }
};

// The one font cache and its lock, made by InitGlyphCache.
extern TFontCache* FontCache;
extern TSysLock GlyphCacheLock;

// A vector text whose glyphs are references into the font cache. Its
// vector-text operations take the glyph-cache lock.
class TCachedVectorText : public TVectorText {
  KV_CLASS(TCachedVectorText)
  std::vector<Ref<TGlyphLine>> Lines;

  // LineCount empty lines.
  static Ref<TCachedVectorText> Create(int32_t ALineCount);
  void SaveToStream(TStream* Stream);

  // Over the glyphs whose outline is cached; a line without any has the
  // font's ascent and descent and width 0. Once fixed, the metrics taken
  // then, without the lock.
  void GetLineMetrics(TVectorLineMetrics& M, int32_t Line) override;
  // Takes every line's metrics once, so that laying the text out later
  // (its size, its bounds at any scale) walks no glyph and never waits for
  // the glyph-cache lock, which a thread vectorising a long text holds for
  // its whole run. The lines are not changed afterwards.
  void FixLineMetrics();
  int32_t GetGlyphCount(int32_t Line) override;
  // The cached outline scaled from the size it was taken at to the size the
  // glyph is used at; no points for a glyph that is not cached.
  void GetGlyphPath(TPath& Path, int32_t Line, int32_t Glyph) override;
  void GetGlyphInfo(TVectorGlyphInfo& G, int32_t Line, int32_t Glyph) override;

 private:
  TGlyphPointer* Pointer(int32_t Line, int32_t Glyph) const;
  // Under the lock.
  void MeasureLine(TVectorLineMetrics& M, int32_t Line) const;

  std::vector<TVectorLineMetrics> FixedMetrics;  // one a line once fixed
  bool MetricsFixed = false;
};

// Vectorises Lines in Font (a font without outlines is taken as "Arial"),
// adding the glyphs not cached yet to the font cache. Nil when no vectorizer
// is installed.
Ref<TCachedVectorText> CreateCachedVectorText(const TFontParams& Font, TStringList* Lines);

using TFontNeededEvent = TMethod<void(const String& FontKey)>;
// Reads a cached vector text from the stream's start; FontNeeded (when set)
// is called with each glyph's font key. A count or length that does not fit
// the bytes left raises EStreamReadError.
Ref<TCachedVectorText> LoadCachedVectorText(TStream* Stream, const TFontNeededEvent& FontNeeded);

// A string stored as a 32-bit count of UTF-16 units and the units ("ExeGUID"
// and the font keys). EStreamReadError when the count does not fit the bytes
// left.
String ReadCountedText(TStream* Stream);
void WriteCountedText(TStream* Stream, const String& Text);

// Module start-up: the font cache and the glyph-cache lock.
void InitGlyphCache();
