// The Exif reader and the IPTC reader of the text macros over one JPEG
// stream, as the text object reads a slide's main picture.
#include "fuzz/FuzzCommon.h"
#include "graphics/pictures/jpeg/JpegExif.h"
#include "graphics/pictures/jpeg/JpegIptc.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  FuzzStart();
  Ref<TMemoryStream> s = FuzzStream(Data, Size);
  FuzzGuard([&] {
    TExif* exif = TExif::Create();
    exif->ReadFromStream(s.Get());
    Free(exif);
    s->SetPosition(0);
    Ref<TIptcData> iptc = New<TIptcData>();
    iptc->LoadFromStream(s.Get());
    for (const TIptcData::TDataSet& d : iptc->DataSets()) iptc->Values(d.Record, d.Number);
  });
  return 0;
}
