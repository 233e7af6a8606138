// Colour grading of show objects: each colour key frame's filter chain (and
// the picture's own colour lookup, when its kind has one) baked into a
// grading texture, and the two textures of the current and the next colour
// key frame handed to the compositor with the blend weight between them.
// TGlmObject::GetColorGrade is defined here.
#pragma once

#include <cstdint>

#include "foundation/runtime/SysObj.h"
#include "graphics/bitmaps/kvBitmap.h"
#include "show/objects/ColorGradeGenerator.h"
#include "show/objects/kvGlmObjectFilters.h"

class T3DScreen;

// One key frame's grading: its chain and the texture built for it.
class TColorGradeWrapper : public TRefObject {
  KV_CLASS(TColorGradeWrapper)
  explicit TColorGradeWrapper(TObjectFilter* AFilters);

  TCustomColorGradeTexture* Texture = nullptr;  // owned
  String KeyText;                 // the chain's key text the texture was built for
  Ref<TObjectFilter> Filters;  // held with a reference of its own
  uint8_t Dirty = 1;

  // A new chain object, or the same one with another key text, marks the
  // texture for rebuilding.
  void SetFilters(TObjectFilter* AFilters);
  // Mode 3 asks for a volume texture; Lut (nil allowed, not owned) is the
  // starting lookup of a rebuild.
  void UpdateTexture(T3DScreen* Screen, uint8_t Mode, TBitmap* Lut);

 protected:
  void Dispose() override;
};

// What the compositor needs to grade an object's picture.
struct TColorGradeInfo {
  float Weight = 0;
  TCustomColorGradeTexture* Texture1 = nullptr;
  TCustomColorGradeTexture* Texture2 = nullptr;
  uint8_t Kind = 0;  // 0 none, 1 lookup (a volume), 2 filter ramp
};
