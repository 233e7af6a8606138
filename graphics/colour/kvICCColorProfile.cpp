#include "graphics/colour/kvICCColorProfile.h"

#include "foundation/runtime/kxExceptions.h"
#include "graphics/colour/kvLcms2.h"

TColorTransformHook PrevColorTransformHook = nullptr;

void TICCColorTransform::Transform(TSysBitmap* Bitmap) {
  try {
    LcmsTransformBitmap(Bitmap, Bitmap, TRect{0, 0, Bitmap->Width, Bitmap->Height}, TPoint{0, 0}, Dest->Data,
                        Source->Data, 0);
  } catch (...) {
    // Colour management never fails loudly: the picture keeps its colours.
  }
}

Ref<TColorTransform> CreateICCColorTransform(TColorProfile* Source, TColorProfile* Dest) {
  // 1. The link installed before this one.
  if (PrevColorTransformHook) {
    if (Ref<TColorTransform> t = PrevColorTransformHook(Source, Dest)) return t;
  }
  // 2. Both profiles.
  KvAssert(Source && Dest);
  // 3. Through Little CMS.
  return New<TICCColorTransform>(Source, Dest);
}

void InitICCColorProfile() {
  PrevColorTransformHook = ColorTransformHook;
  ColorTransformHook = CreateICCColorTransform;
}
