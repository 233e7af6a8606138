#include "startup/kvStartup.h"

#include "foundation/kvFoundation.h"
#include "graphics/kvGraphics.h"
#include "media/kvMedia.h"
#include "render3d/kvRender3D.h"
#include "ui/kvUi.h"

void InitAllModules() {
  static bool done = false;
  if (done) return;
  done = true;
  InitFoundation();
  InitGraphics();  // pixel formats and converters, then the bitmap factory chain
  InitRender3D();  // the 3D core hooks, the Direct3D module, engine access
  InitMedia();  // the media library loader
  InitUi();  // the raster helper behind vector text
}
