// A project's soundtrack description: the music object's tracks, items,
// options and sound comment compiled into composite-music descriptions
// (the show's and every slide's, with the sounds of its videos), each read
// back by the composite reader; then the soundtrack model over the show
// source.
#include <algorithm>

#include "fuzz/FuzzCommon.h"
#include "foundation/ini/kvIni.h"
#include "foundation/runtime/kxTypes.h"
#include "media/audio/kvCompositeClasses.h"
#include "media/soundtrack/MusicConverterUnit.h"
#include "media/soundtrack/kvGlmMusicSource2.h"
#include "showdata/loader/kvGlmFileAccessor2.h"
#include "showdata/loader/kvGlmSource2.h"

namespace {

// Slides past this many are not read: their work only repeats.
constexpr int32_t kFuzzSlides = 32;

void ReadBack(const String& Text) {
  if (Text.empty()) return;
  Ref<TCompositeParams> params = New<TCompositeParams>();
  params->Read(Text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  FuzzStart();
  Ref<TIniFile> project = FuzzIni(Data, Size);
  if (!project) return 0;
  FuzzGuard([&] {
    Ref<TMusicOptionsReader> reader = TMusicOptionsReader::Create(project.Get(), nullptr);
    TIniSection* main = project->FindSection(u"Main");
    reader->Read(FindObject(main, u"Music"), TExtraMusicItems());
    ReadBack(reader->MainText);
    ReadBack(reader->CommentText);
    for (int32_t i = 1; i <= std::min(reader->SlideCount, kFuzzSlides); ++i) {
      TIniSection* slide = project->FindSection(u"Slide" + IntToStr(i));
      if (!slide) continue;
      Ref<TMusicOptionsReader> slideReader = TMusicOptionsReader::Create(project.Get(), nullptr);
      slideReader->Read(FindObject(slide, u"Music"), slideReader->CollectVideoSounds(slide));
      ReadBack(slideReader->CommentText);
    }
  });
  FuzzGuard(
      [&] {
        Ref<TFileAccessor> accessor = FuzzNoFiles();
        Ref<TGlmSource> source = TGlmSource::Create(accessor.Get(), project.Get(), false);
        Ref<TGlmMusicSource> music = TGlmMusicSource::Create(source.Get());
        for (int32_t i = 0; i < std::min(music->SlideCount(), kFuzzSlides); ++i)
          ReadBack(music->SlideInfo(i)->SoundFile);
      },
      {u"Incorrect time", u"Incorrect screen size", u"Slide not Found", u"Incorrect music time"});
  return 0;
}
