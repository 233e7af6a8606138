// A project text made into slides: the show source over the parsed project,
// then the slide producer at two output sizes making the slides before and
// of the show (each set to its start, its middle and its end) and its help
// and custom dialogs. The project's files are missing: its objects take
// what they take for a file that cannot be read.
#include <algorithm>
#include <vector>

#include "fuzz/FuzzCommon.h"
#include "foundation/ini/kvIni.h"
#include "foundation/runtime/kxTypes.h"
#include "render3d/transitions/kvGlmTypes2.h"
#include "showdata/loader/kvGlmFileAccessor2.h"
#include "show/slides/kvGlmSlideUtils3.h"
#include "showdata/loader/kvGlmSource2.h"
#include "showdata/loader/kvGlmTimings2.h"
#include "show/objects/kvGlmObjects4.h"

namespace {

// Slides past this many are not made: their work only repeats.
constexpr int32_t kFuzzSlides = 6;

void ProduceAt(TGlmSource* Source, TTiming* Clock, TPoint Size, bool Cover) {
  Ref<TSlideProducer> producer = TSlideProducer::Create(Source, false, TEffectResourceProvider(), nullptr);
  producer->CurrentTiming = TTimingRef(static_cast<ITiming*>(Clock));
  producer->SetScreenSize(Size, 100, 100, Cover);
  const int32_t slides = std::min(Source->SlideCount, kFuzzSlides);
  for (int32_t i = -1; i < slides; ++i) {
    Ref<TDrawContainer> container = producer->ProduceSlide(i);
    TSlideTiming timing;
    producer->GetSlideTimingRecord(i, timing);
    const double end = GetSpanOutEnd(timing);
    for (double t : {timing.Start, (timing.Start + end) / 2, end}) container->SetTime(t);
  }
  std::vector<String> dialogs = {u"help"};
  for (int32_t k = 1; k <= 3; ++k)
    dialogs.push_back(GetString(FindItem(Source->Main, u"custom_dialog" + IntToStr(k))));
  for (const String& name : dialogs)
    if (Ref<TGlmSlide> dialog = producer->CreateDialog(name)) {
      dialog->SetTime(500, true);
      dialog->SetTime(5000, true);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  FuzzStart();
  FuzzGuard(
      [&] {
        Ref<TIniFile> project = FuzzIni(Data, Size);
        if (!project) return;
        Ref<TFileAccessor> accessor = FuzzNoFiles();
        Ref<TGlmSource> source = TGlmSource::Create(accessor.Get(), project.Get(), false);
        Ref<TTiming> clock = TTiming::Create(0);
        ProduceAt(source.Get(), clock.Get(), TPoint{640, 360}, false);
        ProduceAt(source.Get(), clock.Get(), TPoint{75, 200}, true);
      },
      {u"Incorrect time", u"Incorrect screen size", u"No Slides in Presentation"});
  return 0;
}
