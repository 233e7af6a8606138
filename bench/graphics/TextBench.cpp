// Text pictures, alone: rasterising a text at the size limits of a text
// picture (about 10,000,000 pixels), preparing a second text in a font whose
// outlines are already cached, and expanding a line with three Exif macros
// (each reads the main picture's file again).
#include <benchmark/benchmark.h>

#include <cmath>
#include <map>
#include <string>

#include "foundation/ini/kvIni.h"
#include "foundation/streams/kvStream.h"
#include "graphics/bitmaps/kvPixelFormat.h"
#include "show/objects/kvGlmObjects4.h"
#include "show/text/kvGlyphCache.h"
#include "show/text/kvTextImage.h"
#include "showdata/loader/kvGlmFileAccessor2.h"
#include "showdata/loader/kvGlmUtils.h"
#include "tools/showwriter/swMedia.h"
#include "tools/showwriter/swShow.h"

namespace {

// Face and scale are the only parameters changed from the defaults, and the lines are escaped
// first, so they count as plain text and not as markup. The key carries text and parameters
// together; PrepareTextImage takes both back out of it.
String TextKey(std::initializer_list<const char16_t*> Lines, double Scale) {
  Ref<TStringList> l = New<TStringList>();
  for (const char16_t* s : Lines) l->Add(s);
  TTextParams p = DefaultTextParams;
  p.Face = u"DejaVu Sans";
  p.Scale = Scale;
  String key;
  BuildTextImageKey(key, EscapeTextMarkup(l.Get()).Get(), p);
  return key;
}

// Files of fixed bytes by name.
class TBenchFiles : public TFileSource {
  KV_CLASS(TBenchFiles)
  std::map<String, showwriter::Bytes> Files;
  // Each open copies the bytes into a stream of its own, so two readers never share a position. A
  // name not in the map gives null.
  Ref<TStream> DoOpenStream(const String& Name) override {
    auto it = Files.find(Name);
    if (it == Files.end()) return nullptr;
    Ref<TMemoryStream> m = New<TMemoryStream>();
    m->WriteData(TReadBuffer(it->second), int32_t(it->second.size()));
    // Writing leaves the position at the end; without the rewind a reader would find nothing.
    m->SetPosition(0);
    return m;
  }
};

TPoint SlidePixels() { return TPoint{1920, 1080}; }
// Answers every section lookup of the slide host with null.
TIniSection* NoSection(const String&) { return nullptr; }

void RasterAtLimit(benchmark::State& State) {
  const String unit = TextKey({u"Vesperine plays shows"}, 1);
  Ref<TVectorText> text;
  TTextParams params;
  // Measured at scale 1 because the area grows with the square of the scale. A unit size of 200 x
  // 20 gives sqrt(10000000 / 4000) = 50, times 0.99 = 49.5, so about 9,801,000 pixels, just under
  // the limit.
  const TPoint one = PrepareTextImage(unit, nullptr, text, params);
  // The largest scale the text object allows: 10,000,000 pixels.
  const double scale = std::sqrt(10000000.0 / (double(one.X) * one.Y)) * 0.99;
  const String key = TextKey({u"Vesperine plays shows"}, scale);
  for (auto _ : State) {
    const TPoint size = PrepareTextImage(key, nullptr, text, params);
    // A new store in each pass, so level 0 cannot come from an earlier pass's store.
    Ref<TTextBitmapStore> store =
        TTextBitmapStore::Create(key, size, pfA8R8G8B8, TLevelProcFactory(), text.Get(), params);
    TBitmap* b = store->GetLevelBitmap(0, nullptr, nullptr);
    if (!b) State.SkipWithError("no picture");
    benchmark::DoNotOptimize(b);
  }
  // Worked out from the unit size and the scale, not from the size the loop got back.
  State.counters["pixels"] = double(one.X) * one.Y * scale * scale;
}

void CachedFont(benchmark::State& State) {
  Ref<TVectorText> text;
  TTextParams params;
  // Runs before the timed loop so that the font and the outlines of all lower-case letters are
  // already loaded when it starts.
  PrepareTextImage(TextKey({u"The quick brown fox jumps over the lazy dog"}, 1), nullptr, text, params);
  const String second = TextKey({u"A lazy dog, the brown fox: quick jumps"}, 1);
  for (auto _ : State) benchmark::DoNotOptimize(PrepareTextImage(second, nullptr, text, params));
}

void ThreeExifMacros(benchmark::State& State) {
  showwriter::JpegOptions o;
  // The single date string has to serve both the Date and the Time macro.
  o.exif = showwriter::ExifBuilder()
               .Ascii(showwriter::ExifBuilder::kExif, 0x9003, "2012:05:17 14:30:05")
               .Ascii(showwriter::ExifBuilder::kImage, 0x010E, "A description")
               .Segment();
  Ref<TBenchFiles> files = New<TBenchFiles>();
  files->Files[u"photo.jpg"] = showwriter::MakeJpeg(showwriter::Picture::Solid(640, 480, showwriter::Rgba{9, 9, 9}), o);
  showwriter::ShowBuilder b;
  showwriter::IniNode* root = b.AddSlide(5000).root;
  b.AddImage(*root, "P", "photo.jpg").Add("ImageIndex", 0);
  b.AddText(*root, "T", "<%MainImg.Exif.Date%> <%MainImg.Exif.Time%> <%MainImg.Exif.Description%>", "DejaVu Sans",
            "255,255,255");
  const std::string project = b.Project().ToText(false);
  Ref<TMemoryStream> m = New<TMemoryStream>();
  m->WriteData(TReadBuffer(reinterpret_cast<const uint8_t*>(project.data()), project.size()), int32_t(project.size()));
  m->SetPosition(0);
  Ref<TIniFile> ini = TIniFile::Create();
  ini->LoadFromStream(m.Get());
  Ref<TGlmSlideHost> host =
      TGlmSlideHost::Create(TFileAccessor::Create(files.Get()).Detach(), true, String(),
                            TSlideSizeCallBack::Of<&SlidePixels>(), TFindSectionCallBack::Of<&NoSection>());
  Ref<TGlmSlide> slide = TGlmSlide::Create(host.Get(), 0, nullptr);
  // The same 5000 as in AddSlide and SlideLength; change all three together.
  slide->NextEffectBegin = 5000;
  slide->SetSize(TFloatPoint{1920, 1080});
  TKeyFrameTimeBase tb;
  tb.SlideLength = 5000;
  // The properties must be loaded before CreateChildren, which builds the objects from them.
  slide->Props->Load(FindRootContainer(ini->FindSection(u"Slide1")), tb);
  slide->CreateChildren();
  slide->SetTime(0, true);
  // Children follow the order of adding: picture P is 0, text T is 1.
  auto* text = dynamic_cast<TGlmText*>(slide->GetChild(1));
  if (!text) {
    State.SkipWithError("no text object");
    return;
  }
  for (auto _ : State) text->ExpandMacros();
  // Empty macros would leave just the two spaces between them. The description with those makes 15
  // characters, so reaching 20 needs the date or the time too.
  if (text->ExpandedLines->GetString(0).size() < 20) State.SkipWithError("macros not expanded");
  // The text pointer is not valid after this.
  slide = nullptr;
}

// Only the initialiser matters: it registers the benchmarks before main runs.
[[maybe_unused]] const bool registered = [] {
  benchmark::RegisterBenchmark("TextImage/raster-10M", RasterAtLimit)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("TextImage/cached-font", CachedFont)->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("TextMacros/three-exif", ThreeExifMacros)->Unit(benchmark::kMicrosecond);
  return true;
}();

}  // namespace
