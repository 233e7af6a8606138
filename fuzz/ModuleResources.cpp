// A Windows module's resources as the icon services read them: the
// resource directory through the reader (every resource's bytes must lie in
// the input), then the file opened as a module resource source: every icon
// group with each of its images, and the data of the numbered type 10.
#include <vector>

#include "fuzz/FuzzCommon.h"
#include "graphics/pictures/kvResUtils.h"
#include "platform/resources/osPeResources.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  FuzzStart();
  std::vector<os::pe::Resource> resources;
  if (!os::pe::ReadResources({Data, Size}, resources)) return 0;
  uint32_t sum = 0;
  for (const os::pe::Resource& r : resources) {
    KvAssert(r.Offset <= Size && r.Size <= Size - r.Offset);
    for (uint32_t i = 0; i < r.Size; ++i) sum += Data[r.Offset + i];
  }
  (void)sum;
  const String file = FuzzFile(Data, Size, "fuzz.dll");
  FuzzGuard([&] {
    Ref<TResSource> source = OpenResourceFile(file);
    if (!source) return;
    const TResType groups{rtIconGroup, String()};
    if (Ref<TResList> names = source->ListNames(groups, 64)) {
      for (int32_t i = 0; i < names->Count; ++i) {
        Ref<TResIconGroup> group = TResIconGroup::Create(source.Get(), false);
        if (!group->Load(names->Names[size_t(i)])) continue;
        for (int32_t e = 0; e < group->Count; ++e) FuzzReadImage(group->LoadImage(e).Get());
        FuzzReadImage(group->BestImage(32, 32).Get());
      }
    }
    const TResType data{rtNamed, u"10"};
    if (Ref<TResList> names = source->ListNames(data, 64)) {
      for (int32_t i = 0; i < names->Count; ++i) {
        TByteDynArray bytes;
        source->GetData(bytes, data, names->Names[size_t(i)]);
      }
    }
  });
  return 0;
}
