// The program's resource pack as the icon services read it: the magic and
// the index, then every icon group with each of its images, and the data
// of every icon image and named resource the index lists.
#include "fuzz/FuzzCommon.h"
#include "graphics/pictures/kvResUtils.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  FuzzStart();
  Ref<TMemoryStream> s = FuzzStream(Data, Size);
  FuzzGuard([&] {
    Ref<TKvResSource> pack = New<TKvResSource>();
    if (!pack->Open(s.Get(), false)) return;
    const TResType types[] = {{rtIconGroup, String()}, {rtIcon, String()}, {rtNamed, u"RCDATA"}};
    for (const TResType& type : types) {
      Ref<TResList> names = pack->ListNames(type, 64);
      if (!names) continue;
      for (int32_t i = 0; i < names->Count; ++i) {
        const String& name = names->Names[size_t(i)];
        if (type.Kind != rtIconGroup) {
          TByteDynArray bytes;
          pack->GetData(bytes, type, name);
          continue;
        }
        Ref<TResIconGroup> group = TResIconGroup::Create(pack.Get(), false);
        if (!group->Load(name)) continue;
        for (int32_t e = 0; e < group->Count; ++e) FuzzReadImage(group->LoadImage(e).Get());
        FuzzReadImage(group->BestImage(32, 32).Get());
      }
    }
  });
  return 0;
}
