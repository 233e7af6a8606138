// The viewer's one reach into the engine's overlay, in a unit of its own:
// the overlay's compositor types share names with the window framework's,
// so the viewer's unit cannot see both.
#pragma once

#include "graphics/geometry/kvRectUtils.h"

class TGlmEngine;

// Hands the engine's overlay, when there is one, the view size, the cover
// flag and whether the window is full screen.
void SetEngineOverlayViewSize(TGlmEngine* Engine, TPoint Size, bool Cover, bool FullScreen);
