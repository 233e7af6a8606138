#include "media/audio/kvMusic.h"

#include <vector>

#include "media/audio/kvCompositeClasses.h"

Ref<TCompositeAudioSource> CreateCompositeSource(const String& Text, double StartMs, int32_t SampleRate,
                                                 TOpenSourceMethod OpenSource) {
  if (!IsCompositeDescription(Text) || SampleRate < 1) return nullptr;
  Ref<TCompositeParams> params = New<TCompositeParams>();
  if (!params->Read(Text) || !(StartMs < params->Duration)) return nullptr;
  Ref<TCompositeAudioSource> result = TCompositeAudioSource::Create(params->Duration, StartMs, SampleRate);
  result->OpenSourceHandler = OpenSource;
  TVolumeArray points;
  for (int32_t i = 0; i < params->ItemCount(); ++i) {
    TCompositeItem* item = params->Item(i);
    TSourceItem* added = result->AddItem(item->FileName, item->TimeLine, item->BeginTime, item->Duration);
    if (!added) continue;
    for (int32_t e = 0; e < item->Envelopes->Count(); ++e) {
      TVolumeParams* envelope = item->Envelopes->List(e);
      // An envelope without points changes nothing: no list is made for it.
      if (envelope->PointCount() == 0) continue;
      points.resize(size_t(envelope->PointCount()));
      for (int32_t p = 0; p < envelope->PointCount(); ++p)
        points[size_t(p)] = {float(envelope->Point(p)->Time), float(envelope->Point(p)->Volume) / 1000.0f};
      added->AddVolumeList(points, envelope->PointCount() - 1, envelope->PointCount());
    }
  }
  return result;
}
