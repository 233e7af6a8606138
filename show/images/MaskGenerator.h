// Preset masks: a rounded rectangle or an ellipse of a given pixel size with
// a soft edge, as a 24-bit grey picture (white shows, black hides, an eased
// fall-off between). A mask is named "PresetedMask:" + width + ":" + height
// + ":" + kind + ":" + softness + ":" + rounding; the slide host answers
// such names with its generator.
#pragma once

#include <cstdint>

#include "foundation/runtime/SysObj.h"
#include "graphics/colour/kvColorTypes.h"
#include "render3d/transitions/kvDrawFilter2.h"  // EaseInOutQuad
#include "show/images/Resample.h"

class TImage;

inline constexpr char16_t kPresetMaskPrefix[] = u"PresetedMask:";

enum : uint8_t { pm_RoundRect = 0, pm_Ellipse = 1 };

struct TPresetMaskParams {
  uint8_t Kind = pm_RoundRect;
  float Softness = 0;  // percent: width of the soft edge
  float Rounding = 0;  // percent: corner radius (rounded rectangle only)
  int32_t Width = 0;
  int32_t Height = 0;
};

String BuildPresetMaskName(const TPresetMaskParams& Params);
// Reads the fields after the thirteen prefix characters (not compared),
// each after its leading blanks. Text that is not a number gives 512 for
// the sizes, 0 otherwise; a kind other than 0 and 1 gives 0. Absent fields
// are left as they are.
void ParsePresetMaskName(TPresetMaskParams& Params, const String& ResourceName);

// White up to Distance Edge − Feather, black beyond Edge, eased between; a
// feather of 0 gives a hard edge at Edge.
TFColor MaskEdgeColor(float Distance, float Edge, float Feather);

class TMaskGenerator : public TRefObject {
  KV_CLASS(TMaskGenerator)
  TProgressEvent OnProgress;  // after each row; Cancel ends the band

  // The mask as a picture named BuildPresetMaskName(Params); nil for a size
  // below 1 or one no picture may have.
  Ref<TImage> Generate(const TPresetMaskParams& Params);
};

// The slide host's answer to a "PresetedMask:" name.
Ref<TImage> ResolvePresetMaskResource(TMaskGenerator* Generator, const String& Name);
