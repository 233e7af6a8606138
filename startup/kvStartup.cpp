#include "startup/kvStartup.h"

#include "foundation/kvFoundation.h"
#include "graphics/kvGraphics.h"
#include "media/kvMedia.h"
#include "show/kvShow.h"
#include "ui/kvUi.h"

void InitAllModules() {
  static bool done = false;
  if (done) return;
  done = true;
  InitFoundation();
  InitGraphics();  // pixel formats and converters, then the bitmap factory chain
  InitMedia();  // the media library loader
  InitUi();  // the raster helper behind vector text
  InitShow();  // pack methods, the file accessor, the show loader's colour link
}
