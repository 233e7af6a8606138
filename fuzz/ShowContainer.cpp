// A show container as the player opens it from a file: its end found, the
// index inflated and parsed, then every item the index lists looked up and
// read to its end, over the reader's stream and over a stream of its own,
// and each deflated item as the show's file source reads it (inflating as
// it goes): its size, its end, then back to its middle.
#include "fuzz/FuzzCommon.h"
#include "foundation/ini/kvIni.h"
#include "showdata/container/kvGlmUnpack.h"

namespace {

void ReadToEnd(TStream* Stream) {
  if (!Stream) return;
  uint8_t buffer[4096];
  while (Stream->Read(TWriteBuffer(buffer, sizeof buffer), 0, int32_t(sizeof buffer)) > 0) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  FuzzStart();
  const String file = FuzzFile(Data, Size, "show.glmav");
  FuzzGuard([&] {
    String version;
    ReadShowVersion(file, version);
    Ref<TGlmUnpack> unpack = TGlmUnpack::Create(file);
    if (!unpack->IsValid() || !unpack->Index || !unpack->Index->Ini) return;
    TSectionList* sections = unpack->Index->Ini->Sections.Get();
    for (int32_t i = 0; i < GetCount(sections); ++i) {
      TIniSection* section = GetSection(sections, i);
      if (!section) continue;
      int64_t position = 0, size = 0;
      int32_t method = 0;
      if (!unpack->FindItem(section->GetName(), position, size, method)) continue;
      FuzzGuard([&] { ReadToEnd(unpack->OpenItem(position, size, method).Get()); });
      FuzzGuard([&] {
        Ref<TStream> own = unpack->OpenFileStream();
        ReadToEnd(OpenItemStream(own.Get(), position, size, method, false, unpack->ContainerKey).Get());
      });
      if (method != 1) continue;
      FuzzGuard([&] {
        Ref<TInflatedItemData> data = unpack->InflatedItem(position, section->GetName());
        if (!data || data->Damaged(size, section->GetName())) return;
        Ref<TInflatingItemStream> stream = TInflatingItemStream::Create(data.Get());
        const int64_t inflated = stream->GetSize();
        ReadToEnd(stream.Get());
        stream->SetPosition(inflated / 2);
        ReadToEnd(stream.Get());
      });
    }
  });
  return 0;
}
