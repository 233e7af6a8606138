// The scan of a JPEG file for its embedded ICC profile, through the profile
// reader registered for ".jpg", and the profile it gives made into a
// transform.
#include "fuzz/FuzzCommon.h"
#include "graphics/colour/kvColorProfile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  FuzzStart();
  Ref<TMemoryStream> s = FuzzStream(Data, Size);
  FuzzGuard([&] {
    for (const TProfileLoaderRec& rec : ProfileLoaders()) {
      bool jpeg = false;
      for (const String& e : rec.Extensions) jpeg = jpeg || e == u".jpg";
      if (!jpeg) continue;
      s->SetPosition(0);
      Ref<TColorProfile> profile = rec.Loader(s.Get(), u"fuzz.jpg");
      if (profile) CreateColorTransform(profile.Get(), nullptr);
    }
  });
  return 0;
}
