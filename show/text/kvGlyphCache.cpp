/*
 * Keeps glyph outlines and metrics per font in a global cache, and laid-out texts whose lines
 * refer to those glyphs by font key and glyph id. CreateCachedVectorText lays out lines with the
 * vectorizer and fills the cache on the way; LoadCachedVectorText reads a saved text and reports
 * the fonts it needs, whose glyphs TGlyphCache::LoadFromStream can read. Measuring and path
 * queries look the glyphs up again at each call, so a glyph that is not cached is left out.
 * GlyphCacheLock guards the cache, the Find and Add methods expect the caller to hold it, and
 * InitGlyphCache must run first.
 */
#include "show/text/kvGlyphCache.h"

#include <algorithm>
#include <climits>

#include "foundation/runtime/kxExceptions.h"
#include "foundation/threads/kxThreads2.h"
#include "graphics/text/kvTextVectorizer.h"

TFontCache* FontCache = nullptr;
TSysLock GlyphCacheLock;

namespace {

int64_t BytesLeft(TStream* Stream) { return Stream->GetSize() - Stream->GetPosition(); }

// A count read from show data that must leave at least Count × Each bytes.
int32_t ReadCount(TStream* Stream, int64_t Each) {
  const int32_t n = Stream->ReadInteger();
  // The product is taken in 64 bits so that a large count cannot wrap past the test. Callers check
  // before they allocate, so a damaged count throws instead of asking for huge memory.
  if (n < 0 || int64_t(n) * Each > BytesLeft(Stream)) throw EStreamReadError(u"Count beyond the data");
  return n;
}

}  // namespace

String ReadCountedText(TStream* Stream) {
  const int32_t n = ReadCount(Stream, 2);
  String s(size_t(n), u'\0');
  for (int32_t i = 0; i < n; ++i) s[size_t(i)] = char16_t(Stream->ReadWord());
  return s;
}

void WriteCountedText(TStream* Stream, const String& Text) {
  // The count is in 16-bit units, not bytes: "ab" is written as 2 followed by two words.
  Stream->WriteInteger(int32_t(Text.size()));
  for (char16_t c : Text) Stream->WriteWord(uint16_t(c));
}

// ---------------------------------------------------------------------------

void TGlyphLine::AddGlyph(const String& FontKey, uint16_t GlyphId, int32_t X, float Size) {
  Ref<TGlyphPointer> p = New<TGlyphPointer>();
  p->FontKey = FontKey;
  p->GlyphId = GlyphId;
  p->X = X;
  p->Size = Size;
  Glyphs.push_back(std::move(p));
}

TGlyphPointer* TGlyphLine::Get(int32_t Index) const {
  return Index >= 0 && Index < Count() ? Glyphs[size_t(Index)].Get() : nullptr;
}

// ---------------------------------------------------------------------------

TGlyphData* TGlyphCache::Find(uint16_t GlyphId, int32_t& Index) const {
  // Only the glyph id is compared, not the size. One cached outline therefore serves several
  // sizes, and GetGlyphPath scales it.
  for (size_t i = 0; i < Glyphs.size(); ++i)
    if (Glyphs[i]->Info.ID.Glyph == GlyphId) {
      Index = int32_t(i);
      return Glyphs[i].Get();
    }
  Index = -1;
  return nullptr;
}

TGlyphData* TGlyphCache::AddGlyph(const TGlyphInfo& Info, const TPath& Path, int32_t& Index) {
  // A glyph filed under another font's key could not be found through its pointer. Duplicates are
  // not checked here; CreateCachedVectorText calls Find first.
  KvAssert(Info.ID.FontName == FontKey);
  Ref<TGlyphData> d = New<TGlyphData>();
  d->Info = Info;
  d->Path = Path;
  Index = int32_t(Glyphs.size());
  Glyphs.push_back(d);
  return d.Get();
}

void TGlyphCache::LoadFromStream(TStream* Stream) {
  // Glyph id, five metrics, size and point count.
  constexpr int64_t kGlyphBytes = 2 + 5 * 4 + 4 + 4;
  Clear();
  FontKey.clear();
  try {
    // The count stands before the font key, so only its sign can be tested usefully here. The size
    // test follows once the key has been read: 10 glyphs need at least 10 × 30 = 300 bytes.
    const int32_t count = ReadCount(Stream, 0);
    FontKey = ReadCountedText(Stream);
    if (int64_t(count) * kGlyphBytes > BytesLeft(Stream)) throw EStreamReadError(u"Count beyond the data");
    for (int32_t i = 0; i < count; ++i) {
      Ref<TGlyphData> d = New<TGlyphData>();
      TGlyphInfo& info = d->Info;
      info.ID.FontName = FontKey;
      info.ID.Glyph = Stream->ReadWord();
      info.A = Stream->ReadInteger();
      info.B = Stream->ReadInteger();
      info.C = Stream->ReadInteger();
      info.Ascent = Stream->ReadInteger();
      info.Descent = Stream->ReadInteger();
      info.ID.Size = Stream->ReadSingle();
      // Each point takes 12 bytes: X, Y and the flag, four each.
      const int32_t points = ReadCount(Stream, 12);
      d->Path.Items.resize(size_t(points));
      d->Path.Count = points;
      for (TPathItem& p : d->Path.Items) {
        p.X = Stream->ReadSingle();
        p.Y = Stream->ReadSingle();
        p.Flag = uint32_t(Stream->ReadInteger());
      }
      Glyphs.push_back(std::move(d));
    }
  } catch (...) {
    // Drops the glyphs read so far, so that a broken stream does not leave a partly filled font.
    Clear();
    throw;
  }
}

// ---------------------------------------------------------------------------

void TFontCache::SetShowId(const String& Id) {
  TScopedLock lock(GlyphCacheLock);
  // Setting the same id again keeps the cached fonts; another id empties the cache. Texts hold
  // keys instead of glyph pointers, so they survive this, but their glyphs are missing until
  // cached again.
  if (Id == ShowId) return;
  ShowId = Id;
  Clear();
}

TGlyphCache* TFontCache::Find(const String& FontKey, int32_t& Index) const {
  for (size_t i = 0; i < Fonts.size(); ++i)
    if (Fonts[i]->FontKey == FontKey) {
      Index = int32_t(i);
      return Fonts[i].Get();
    }
  Index = -1;
  return nullptr;
}

TGlyphCache* TFontCache::Add(const String& FontKey, int32_t& Index) {
  // Taken before the new entry is appended, so it is that entry's position.
  Index = Count();
  TGlyphCache* c = NewGlyphCache();
  c->FontKey = FontKey;
  return c;
}

TGlyphCache* TFontCache::NewGlyphCache() {
  Fonts.push_back(New<TGlyphCache>());
  return Fonts.back().Get();
}

// ---------------------------------------------------------------------------

Ref<TCachedVectorText> TCachedVectorText::Create(int32_t ALineCount) {
  Ref<TCachedVectorText> t = New<TCachedVectorText>();
  t->LineCount = ALineCount;
  // A negative count would turn into a huge size_t here; the loop below then makes no lines.
  t->Lines.reserve(size_t(std::max(ALineCount, 0)));
  for (int32_t i = 0; i < ALineCount; ++i) t->Lines.push_back(New<TGlyphLine>());
  return t;
}

// The order of fields must match LoadCachedVectorText. Outlines are not written, just the
// references to them, so the fonts have to be stored separately.
void TCachedVectorText::SaveToStream(TStream* Stream) {
  Stream->WriteInteger(LineCount);
  Stream->WriteInteger(Metrics.Ascent);
  Stream->WriteInteger(Metrics.Descent);
  Stream->WriteSingle(Metrics.UnderlinePosition);
  Stream->WriteSingle(Metrics.UnderlineThickness);
  Stream->WriteSingle(Metrics.StrikeoutPosition);
  Stream->WriteSingle(Metrics.StrikeoutThickness);
  for (const Ref<TGlyphLine>& line : Lines) {
    Stream->WriteInteger(line->Count());
    for (const Ref<TGlyphPointer>& g : line->Glyphs) {
      Stream->WriteInteger(g->X);
      Stream->WriteSingle(g->Size);
      Stream->WriteWord(g->GlyphId);
      WriteCountedText(Stream, g->FontKey);
    }
  }
}

TGlyphPointer* TCachedVectorText::Pointer(int32_t Line, int32_t Glyph) const {
  if (Line < 0 || Line >= int32_t(Lines.size())) return nullptr;
  return Lines[size_t(Line)]->Get(Glyph);
}

namespace {

// The cached glyph a pointer refers to; nil when its font or glyph is not
// cached. Under the lock.
TGlyphData* CachedGlyph(const TGlyphPointer* P) {
  if (!P || !FontCache) return nullptr;
  int32_t index = 0;
  TGlyphCache* cache = FontCache->Find(P->FontKey, index);
  return cache ? cache->Find(P->GlyphId, index) : nullptr;
}

}  // namespace

void TCachedVectorText::GetLineMetrics(TVectorLineMetrics& M, int32_t Line) {
  // Fixed metrics are answered without the lock. A line outside the fixed ones has no glyphs, so
  // MeasureLine does not touch the cache for it.
  if (MetricsFixed) {
    if (Line >= 0 && size_t(Line) < FixedMetrics.size())
      M = FixedMetrics[size_t(Line)];
    else
      MeasureLine(M, Line);  // no glyphs: the font's metrics
    return;
  }
  TScopedLock lock(GlyphCacheLock);
  MeasureLine(M, Line);
}

// Measures every line once under a single lock and keeps the results, so later changes of the
// cache no longer alter the line metrics.
void TCachedVectorText::FixLineMetrics() {
  std::vector<TVectorLineMetrics> fixed(Lines.size());
  {
    TScopedLock lock(GlyphCacheLock);
    for (size_t i = 0; i < fixed.size(); ++i) MeasureLine(fixed[i], int32_t(i));
  }
  FixedMetrics = std::move(fixed);
  MetricsFixed = true;
}

void TCachedVectorText::MeasureLine(TVectorLineMetrics& M, int32_t Line) const {
  M = TVectorLineMetrics{};
  int64_t minInk = INT32_MAX, maxInk = -INT32_MAX, minOrigin = INT32_MAX, maxEnd = -INT32_MAX;
  int32_t ascent = -INT32_MAX, descent = -INT32_MAX;
  bool found = false;
  const int32_t count = Line >= 0 && Line < int32_t(Lines.size()) ? Lines[size_t(Line)]->Count() : 0;
  for (int32_t i = 0; i < count; ++i) {
    const TGlyphPointer* p = Pointer(Line, i);
    const TGlyphData* d = CachedGlyph(p);
    if (!d) continue;
    found = true;
    // A and C can be negative, so all four positions take part in the ink range. Glyphs at X 0 (A
    // 2, B 10, C 1) and X 13 (A -3, B 12, C -2) end at 13 and 20, with ink up to 22: Width 20,
    // RightBearing -2, InkWidth 22.
    const int64_t x0 = p->X, x1 = x0 + d->Info.A, x2 = x1 + d->Info.B, x3 = x2 + d->Info.C;
    minInk = std::min({minInk, x0, x1, x2, x3});
    maxInk = std::max({maxInk, x0, x1, x2, x3});
    minOrigin = std::min(minOrigin, x0);
    maxEnd = std::max(maxEnd, x3);
    ascent = std::max(ascent, d->Info.Ascent);
    descent = std::max(descent, d->Info.Descent);
  }
  // An empty line, or one with no cached glyph, takes the font's ascent and descent and so still
  // has a height.
  if (!found) {
    M.Ascent = Metrics.Ascent;
    M.Descent = Metrics.Descent;
  } else {
    M.Width = int32_t(maxEnd - minOrigin);
    M.LeftBearing = int32_t(minInk - minOrigin);
    M.RightBearing = int32_t(maxEnd - maxInk);
    M.InkWidth = M.Width - M.LeftBearing - M.RightBearing;
    M.Ascent = ascent;
    M.Descent = descent;
  }
  M.Height = M.Ascent + M.Descent;
}

int32_t TCachedVectorText::GetGlyphCount(int32_t Line) {
  TScopedLock lock(GlyphCacheLock);
  return Line >= 0 && Line < int32_t(Lines.size()) ? Lines[size_t(Line)]->Count() : 0;
}

void TCachedVectorText::GetGlyphPath(TPath& Path, int32_t Line, int32_t Glyph) {
  // Set before the lookup, so a missing glyph yields an empty path and not the previous one.
  Path.Count = 0;
  TScopedLock lock(GlyphCacheLock);
  const TGlyphPointer* p = Pointer(Line, Glyph);
  const TGlyphData* d = CachedGlyph(p);
  if (!d) return;
  // Scales from the cached size to the pointer's: size 24 over an outline cached at 12 gives 2,
  // and point (10, 5) becomes (20, 10). A size of zero or less on either side leaves the outline
  // unscaled.
  const float k = p->Size > 0 && d->Info.ID.Size > 0 ? p->Size / d->Info.ID.Size : 1.0f;
  const int32_t n = std::min<int32_t>(d->Path.Count, int32_t(d->Path.Items.size()));
  // The buffer grows but does not shrink, so a caller can reuse one path for many glyphs. Count,
  // not the length of Items, tells how many points are valid.
  if (int32_t(Path.Items.size()) < n) Path.Items.resize(size_t(n));
  for (int32_t i = 0; i < n; ++i) {
    const TPathItem& s = d->Path.Items[size_t(i)];
    Path.Items[size_t(i)] = TPathItem{s.X * k, s.Y * k, s.Flag};
  }
  Path.Count = n;
}

void TCachedVectorText::GetGlyphInfo(TVectorGlyphInfo& G, int32_t Line, int32_t Glyph) {
  TScopedLock lock(GlyphCacheLock);
  const TGlyphPointer* p = Pointer(Line, Glyph);
  if (const TGlyphData* d = CachedGlyph(p)) {
    const TGlyphInfo& i = d->Info;
    G.A = i.A;
    G.B = i.B;
    G.C = i.C;
    G.Advance = i.Advance;
    G.Ascent = i.Ascent;
    G.Descent = i.Descent;
    G.Height = i.Height;
  }
  // For an uncached glyph X is still set, while the other fields keep what the caller passed in.
  G.X = p ? p->X : 0;
}

// ---------------------------------------------------------------------------

Ref<TCachedVectorText> CreateCachedVectorText(const TFontParams& Font, TStringList* Lines) {
  Ref<TVectorizer> vectorizer = TextVectorizerHook ? TextVectorizerHook() : Ref<TVectorizer>();
  if (!vectorizer) return nullptr;
  TFontParams font = Font;
  if (!vectorizer->CanVectorize(font)) font.Face = u"Arial";
  const int32_t count = Lines ? Lines->GetCount() : 0;
  Ref<TCachedVectorText> text = TCachedVectorText::Create(count);
  vectorizer->GetFontMetrics(text->Metrics, font);
  // Held over the whole layout so that no other thread can add the same font or glyph between a
  // Find and its Add. FontCache is used unchecked from here on.
  TScopedLock lock(GlyphCacheLock);
  for (int32_t i = 0; i < count; ++i) {
    const String s = Lines->GetString(i);
    Ref<TTextElementEx> run = vectorizer->CreateTextElement(font, s, 1, int32_t(s.size()));
    // The line stays in the text without glyphs, so line numbers still match those of Lines.
    if (!run) continue;
    TGlyphLine* line = text->Lines[size_t(i)].Get();
    const int32_t glyphs = run->GetGlyphCount();
    for (int32_t j = 0; j < glyphs; ++j) {
      TGlyphInfo info;
      run->GetGlyphInfo(j, info);
      int32_t index = 0;
      TGlyphCache* cache = FontCache->Find(info.ID.FontName, index);
      if (!cache) cache = FontCache->Add(info.ID.FontName, index);
      // The outline is fetched just for a glyph the font does not hold yet; repeated letters add a
      // pointer alone.
      if (!cache->Find(info.ID.Glyph, index)) {
        TPath path;
        vectorizer->GetGlyphPath(info.ID, path);
        cache->AddGlyph(info, path, index);
      }
      line->AddGlyph(info.ID.FontName, info.ID.Glyph, info.X, info.ID.Size);
    }
  }
  return text;
}

Ref<TCachedVectorText> LoadCachedVectorText(TStream* Stream, const TFontNeededEvent& FontNeeded) {
  // X, size, glyph id and the key's count.
  constexpr int64_t kGlyphBytes = 4 + 4 + 2 + 4;
  Stream->SetPosition(0);
  const int32_t lines = Stream->ReadInteger();
  // The 24 bytes are the six font metrics, and each line needs at least its 4-byte glyph count: 3
  // lines require 36 bytes after this count.
  if (lines < 0 || int64_t(lines) * 4 > BytesLeft(Stream) - 24) throw EStreamReadError(u"Count beyond the data");
  Ref<TCachedVectorText> text = TCachedVectorText::Create(lines);
  TVectorFontMetrics& m = text->Metrics;
  m.Ascent = Stream->ReadInteger();
  m.Descent = Stream->ReadInteger();
  m.UnderlinePosition = Stream->ReadSingle();
  m.UnderlineThickness = Stream->ReadSingle();
  m.StrikeoutPosition = Stream->ReadSingle();
  m.StrikeoutThickness = Stream->ReadSingle();
  for (int32_t i = 0; i < lines; ++i) {
    const int32_t glyphs = ReadCount(Stream, kGlyphBytes);
    TGlyphLine* line = text->Lines[size_t(i)].Get();
    for (int32_t j = 0; j < glyphs; ++j) {
      Ref<TGlyphPointer> p = New<TGlyphPointer>();
      p->X = Stream->ReadInteger();
      p->Size = Stream->ReadSingle();
      p->GlyphId = Stream->ReadWord();
      p->FontKey = ReadCountedText(Stream);
      line->Glyphs.push_back(p);
      // Called once per glyph, so the same key comes repeatedly and the receiver has to cope with
      // that. The cache lock is not taken here.
      if (FontNeeded) FontNeeded(p->FontKey);
    }
  }
  return text;
}

void InitGlyphCache() {
  if (FontCache) return;
  // The lock is made ready before the cache pointer is set. It cannot guard its own creation, so
  // the first call must finish before other threads use the cache.
  SysLockInit(GlyphCacheLock);
  // Detach hands the reference to the plain global pointer, which keeps the cache alive after this
  // function returns.
  FontCache = New<TFontCache>().Detach();
}
