// Helpers of the text tests: an emptied font cache, a vectorizer that counts
// the outlines it takes, a synthetic font of one square glyph carried as
// show items, a slide over memory files, and a text store that counts its
// level-0 rasterisations.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "foundation/ini/kvIni.h"
#include "foundation/threads/kxThreads2.h"
#include "graphics/bitmaps/kvPixelFormat.h"
#include "graphics/text/kvTextVectorizer.h"
#include "show/objects/kvGlmObjects4.h"
#include "show/text/kvGlyphCache.h"
#include "show/text/kvTextImage.h"
#include "showdata/loader/kvGlmFileAccessor2.h"
#include "tests/show/ShowObjectsTestUtils.h"
#include "tools/showwriter/swShow.h"
#include "tools/showwriter/swVectorText.h"

namespace glyphtest {

// The font cache emptied on entry and on exit.
struct CleanFontCache {
  CleanFontCache() { Empty(); }
  ~CleanFontCache() { Empty(); }
  CleanFontCache(const CleanFontCache&) = delete;
  CleanFontCache& operator=(const CleanFontCache&) = delete;
  static void Empty() {
    TScopedLock lock(GlyphCacheLock);
    FontCache->Clear();
    FontCache->ShowId.clear();
  }
};

// Wraps the installed vectorizer while it lives; counts the outlines taken
// and records the faces laid out.
class CountingVectorizer {
 public:
  static inline int Outlines = 0;
  static inline std::vector<String> Faces;
  static inline TTextVectorizerFactory Real = nullptr;

  CountingVectorizer() {
    Real = TextVectorizerHook;
    Outlines = 0;
    Faces.clear();
    TextVectorizerHook = &Make;
  }
  ~CountingVectorizer() { TextVectorizerHook = Real; }
  CountingVectorizer(const CountingVectorizer&) = delete;
  CountingVectorizer& operator=(const CountingVectorizer&) = delete;

 private:
  class TCounting : public TVectorizer {
    KV_CLASS(TCounting)
    Ref<TVectorizer> Inner;
    Ref<TTextElementEx> CreateTextElement(const TFontParams& Params, const String& Text, int32_t Start,
                                          int32_t Count) override {
      Faces.push_back(Params.Face);
      return Inner->CreateTextElement(Params, Text, Start, Count);
    }
    bool GetGlyphPath(const TGlyphID& ID, TPath& Path) override {
      ++Outlines;
      return Inner->GetGlyphPath(ID, Path);
    }
    void GetFontMetrics(TVectorFontMetrics& M, const TFontParams& Params) override { Inner->GetFontMetrics(M, Params); }
    bool CanVectorize(const TFontParams& Params) override { return Inner->CanVectorize(Params); }
  };
  static Ref<TVectorizer> Make() {
    Ref<TVectorizer> inner = Real ? Real() : Ref<TVectorizer>();
    if (!inner) return nullptr;
    Ref<TCounting> c = New<TCounting>();
    c->Inner = inner;
    return c;
  }
};

// The font key of the synthetic font: no such font is installed.
inline const String kSynthKey = u"NoSuchFont";

// The show item name of a text's vector text.
inline String VectorItemName(TStringList* EscapedLines, const TTextParams& P) {
  String key, vkey;
  BuildTextImageKey(key, EscapedLines, P);
  MakeVectorTextKey(vkey, key);
  TByteString encoded;
  EncodeIniValue(encoded, vkey);
  return Utf8ToWideReplacing(encoded.Bytes());
}

// One glyph (id 1): a Width × Ascent square standing on the baseline,
// outlined at 72; every character of a line is that glyph, one after another.
struct SyntheticFont {
  int32_t Ascent = 40;
  int32_t Descent = 10;
  int32_t Width = 40;

  showwriter::GlyphFont Outlines() const {
    TPath p;
    PathAddRect(p, 0, float(-Ascent), float(Width), float(Ascent));
    showwriter::GlyphOutline g{1, 0, Width, 0, Ascent, Descent, 72, {}};
    for (int i = 0; i < p.Count; ++i)
      g.points.push_back({p.Items[size_t(i)].X, p.Items[size_t(i)].Y, int32_t(p.Items[size_t(i)].Flag)});
    return showwriter::GlyphFont{"NoSuchFont", {g}};
  }
  showwriter::VectorText Text(TStringList* Lines) const {
    showwriter::VectorText vt;
    vt.ascent = Ascent;
    vt.descent = Descent;
    vt.underlineThickness = 2;
    vt.strikeOutThickness = 2;
    vt.underlinePos = -3;
    vt.strikeOutPos = 12;
    for (int32_t l = 0; l < Lines->GetCount(); ++l) {
      std::vector<showwriter::GlyphRef> line;
      for (size_t i = 0; i < Lines->GetString(l).size(); ++i)
        line.push_back({int32_t(i) * Width, 72, 1, "NoSuchFont"});
      vt.lines.push_back(line);
    }
    return vt;
  }
  // Puts the outlines into the font cache.
  void Install() const {
    Ref<TMemoryStream> m = New<TMemoryStream>();
    const showwriter::Bytes b = showwriter::MakeGlyphCacheItem(Outlines());
    m->WriteData(TReadBuffer(b), int32_t(b.size()));
    m->SetPosition(0);
    TScopedLock lock(GlyphCacheLock);
    FontCache->NewGlyphCache()->LoadFromStream(m.Get());
  }
  // The "VectTxt2: " item of the text and, with Outlines, the font's
  // "VectTextCache: " item. Plain lines (the text as the object holds it).
  void AddItems(std::map<std::string, showwriter::Bytes>& Files, TStringList* EscapedLines, const TTextParams& P,
                bool WithOutlines) const {
    String key;
    BuildTextImageKey(key, EscapedLines, P);
    Ref<TStringList> plain = New<TStringList>();
    TTextParams parsed = DefaultTextParams;
    String unescaped;
    UnescapeTextMarkup(unescaped, key);
    ParseTextImageKey(unescaped, plain.Get(), parsed);
    Files[showtest::U(VectorItemName(EscapedLines, P))] = showwriter::MakeVectorTextItem(Text(plain.Get()));
    if (WithOutlines) Files["VectTextCache: NoSuchFont"] = showwriter::MakeGlyphCacheItem(Outlines());
  }
};

inline TIniSection* NoSection(const String&) { return nullptr; }

// A project over memory files; hosts and slides made on request.
struct TextShow {
  Ref<showtest::TMemoryFileSource> Source = New<showtest::TMemoryFileSource>();
  Ref<TIniFile> Project;
  TFloatPoint SlideSize;
  static inline TPoint PixelSize{800, 600};

  TextShow(const showwriter::ShowBuilder& B, std::map<std::string, showwriter::Bytes> Files, TFloatPoint Size)
      : SlideSize(Size) {
    Source->Files = std::move(Files);
    Project = showtest::ParseProject(B);
  }
  static TPoint SlidePixels() { return PixelSize; }
  Ref<TGlmSlideHost> NewHost() {
    return TGlmSlideHost::Create(TFileAccessor::Create(Source.Get()).Detach(), true, String(),
                                 TSlideSizeCallBack::Of<&TextShow::SlidePixels>(),
                                 TFindSectionCallBack::Of<&NoSection>());
  }
  // Slide N (from 1), 5 s long, its objects made.
  Ref<TGlmSlide> NewSlide(TGlmSlideHost* Host, int N = 1) {
    Ref<TGlmSlide> s = TGlmSlide::Create(Host, N - 1, nullptr);
    s->Start = 0;
    s->NextEffectBegin = 5000;
    s->SetSize(SlideSize);
    s->Props->Load(showtest::SlideRoot(Project.Get(), N), showtest::TimeBase(5000));
    s->CreateChildren();
    return s;
  }
};

// A text store that counts how often it makes level 0.
class CountingTextStore : public TTextBitmapStore {
  KV_CLASS(CountingTextStore)
  int Level0 = 0;
  static Ref<CountingTextStore> Make(const String& Name, const TPoint& Size, TVectorText* Text,
                                     const TTextParams& P) {
    Ref<CountingTextStore> s = New<CountingTextStore>();
    s->Setup(Name, Size, pfA8R8G8B8, TLevelProcFactory());
    s->VectorText = Ref<TVectorText>(Text);
    s->TextParams = P;
    return s;
  }
  void LoadMipLevel(int32_t Level, TLevelRec& Entry) override {
    if (Level == 0) ++Level0;
    TTextBitmapStore::LoadMipLevel(Level, Entry);
  }
};

}  // namespace glyphtest
