#include "startup/kvStartup.h"

#include "foundation/kvFoundation.h"
#include "graphics/kvGraphics.h"
#include "media/kvMedia.h"
#include "player/base/kvPlayerBase.h"
#include "show/kvShow.h"
#include "ui/kvUi.h"

void InitAllModules() {
  static bool done = false;
  if (done) return;
  done = true;
  InitFoundation();
  InitGraphics();  // pixel formats and converters, then the bitmap factory chain
  InitPlayerBase();  // the engine's trace logs
  InitMedia();  // the media library loader
  InitUi();  // the raster helper behind vector text
  InitShow();  // colour-filter kinds, the modifiers' keys and the spline graph
}
