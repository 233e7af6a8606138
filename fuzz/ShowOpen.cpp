// A show opened from a file as the player opens it: the container and its
// project through the locator, the show source with its time line, every
// slide's transition and end action, and the soundtrack model built from
// the project.
#include <algorithm>

#include "fuzz/FuzzCommon.h"
#include "graphics/colour/kvColorProfile.h"
#include "media/soundtrack/kvGlmMusicSource2.h"
#include "render3d/transitions/kvGlmTypes2.h"
#include "showdata/loader/kvGlmFileAccessor2.h"
#include "showdata/loader/kvGlmLoader2.h"
#include "showdata/loader/kvGlmSource2.h"
#include "showdata/loader/kvVirtFileResSys.h"

namespace {

// Slides past this many are not asked for: their work only repeats.
constexpr int32_t kFuzzSlides = 64;

// Opening a show sets the loader's globals: each input starts from the
// program's start.
void ResetLoaderGlobals() {
  CurrentShowLocator = nullptr;
  RememberedExeName.clear();
  RememberedProjectFile.clear();
  ClearStorePaths();
  SetPathModifiers(TPathModifiersList{});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  FuzzStart();
  const String file = FuzzFile(Data, Size, "show.glmav");
  ResetLoaderGlobals();
  FuzzGuard(
      [&] {
        String error;
        Ref<TGlmShowLocator> locator = OpenShow(file, error);
        if (!locator) return;
        TGlmSource* source = locator->GetSource();
        const int32_t slides = std::min(source->SlideCount, kFuzzSlides);
        for (int32_t i = -1; i <= slides; ++i) {
          TSlideTiming timing;
          source->GetSlideTiming(i, timing);
          source->GetSlideAtTime(timing.Start);
          source->GetSlideAtTime(GetSpanOutEnd(timing));
          if (i < 0 || i >= slides) continue;
          double own = 0, effectTime = 0;
          float smoothness = 0;
          source->GetEndAction(i, own);
          String program;
          source->GetRunApp(i, program);
          source->GetEffectTime(i);
          source->CreateSlideEffect(i, effectTime, smoothness);
        }
        TGlmMusicSource::Create(source);
      },
      {u"Incorrect time", u"Incorrect screen size", u"Slide not Found", u"Incorrect music time"});
  ResetLoaderGlobals();
  return 0;
}
