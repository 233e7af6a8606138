// The transition family factory: turns a slide's effect descriptor into a
// draw filter set up for the slide rectangle.
#pragma once

#include <cstdint>

#include "foundation/SysObj.h"
#include "graphics/kvRectUtils.h"
#include "render3d/transitions/kvDrawFilter.h"
#include "render3d/transitions/kvGlmTypes2.h"

class TDrawItem;

// Makes the filter of an effect defined by the show itself (type 12):
// Context is the incoming slide, CustomObject the descriptor's object. Nil
// until the show model installs its own.
using TCustomFilterFactory = Ref<TDrawFilter> (*)(TDrawItem* Context, TRefObject* CustomObject);
extern TCustomFilterFactory CustomFilterFactory;

// The filter for Effect at the size Width × Height (Duration is not read);
// nil when the descriptor's flags select no variant. Options missing from a
// short descriptor read as false and 0.
Ref<TDrawFilter> CreateEffectFilter(int32_t Width, int32_t Height, TGlmEffect* Effect, double Duration,
                                    TDrawItem* Context);

// Nil for a nil effect; otherwise the factory's filter, set up with Rect,
// Duration and Param = (Right − Left) × SmoothLine.
Ref<TDrawFilter> CreateTransitionFilter(const TRect& Rect, TGlmEffect* Effect, double Duration, double SmoothLine,
                                        TDrawItem* Context);
