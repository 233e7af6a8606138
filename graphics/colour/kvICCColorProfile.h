// The link of the colour-transform hook that converts through ICC profiles
// with Little CMS. Links installed later (the show's own transforms) are
// asked first and fall back to this one; this one asks the link that was
// there before it.
#pragma once

#include "graphics/colour/kvColorProfile.h"

// Converts bitmaps in place from Source to Dest; any failure (bytes the
// library refuses, an exception) leaves what was written so far and says
// nothing.
class TICCColorTransform : public TColorTransform {
  KV_CLASS(TICCColorTransform)
  using TColorTransform::TColorTransform;
  void Transform(TSysBitmap* Bitmap) override;
};

// The previous link's answer when it gives one; else a new
// TICCColorTransform. Both profiles must be given (assertion).
Ref<TColorTransform> CreateICCColorTransform(TColorProfile* Source, TColorProfile* Dest);
// The hook's value when this link was installed.
extern TColorTransformHook PrevColorTransformHook;

// Module start-up: keeps the hook's value and installs the link.
void InitICCColorProfile();
