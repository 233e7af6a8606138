#include "startup/kvStartup.h"

#include "foundation/kvFoundation.h"
#include "graphics/kvGraphics.h"
#include "media/kvMedia.h"
#include "render3d/kvRender3D.h"
#include "playerbase/kvPlayerBase.h"
#include "show/kvShow.h"
#include "player/kvPlayer.h"
#include "ui/kvUi.h"

void InitAllModules() {
  static bool done = false;
  if (done) return;
  done = true;
  InitFoundation();
  InitGraphics();  // pixel formats and converters, then the bitmap factory chain
  InitPlayerBase();  // the engine's trace logs
  InitRender3D();  // the 3D core, the Direct3D module, easing tables, random generators
  InitMedia();  // the media library loader
  InitUi();  // the raster helper, the postman, cursors and the form controller
  InitShow();  // pack methods, the file accessor, the show loader's colour link
  InitPlayer();  // the navigation-bar chain
}
