/*
 * Passes the view's size and flags to the engine's overlay; without either, nothing happens.
 */
#include "player/kvViewerOverlay.h"

#include "player/engine/GlmThirdSlide3.h"
#include "player/engine/kvGlmEngine2.h"

void SetEngineOverlayViewSize(TGlmEngine* Engine, TPoint Size, bool Cover, bool FullScreen) {
  if (Engine && Engine->Overlay) Engine->Overlay->SetViewSize(Size, Cover, FullScreen);
}
