// The mask an Image object with "RestoreAlpha" cuts its picture with: the
// picture's own alpha, or, for a picture without alpha or a fully opaque
// one, its brightest channel turned to alpha (LuminanceToAlpha).
//
// The mask has the picture's size and format "A8R8G8B8", and each of its
// levels is made from the picture's same level, so a mask decodes at the
// level its picture is shown at (PictureOpeningLevel: the deepest level
// still larger than the decode bound), never the whole picture when the
// screen needs less. Every level's pixels are charged to the picture budget
// before they are made: the opening level when the mask is made, which is
// refused when the budget cannot hold it; other levels when they are asked
// for, whatever the budget holds (the mask was taken on).
#pragma once

#include <cstdint>

#include "graphics/pictures/SysImage.h"

class TPictureMaskStore : public TSysBitmapStore {
  KV_CLASS(TPictureMaskStore)
  Ref<TImage> Source;           // the picture masked, held for its levels
  int32_t OpeningLevel = 0;     // the level made when the mask was
  TSysBitmap* Opening = nullptr;  // owned until its level is first asked for
  bool FromLuminance = false;   // alpha from the brightest channel
  TPictureCharge Charge;        // for the levels made

  // The mask of Source named Name, its opening level made; nil when the
  // picture budget cannot hold that level. Source must be given
  // (assertion).
  static Ref<TPictureMaskStore> Create(const String& Name, TImage* Source);
  void LoadMipLevel(int32_t Level, TLevelRec& Entry) override;

 protected:
  void Dispose() override;

 private:
  // The mask of the picture's level Level, charged first (Force: whatever
  // the budget holds); nil when the charge is refused.
  Ref<TSysBitmap> MakeLevel(int32_t Level, bool Force);
};
