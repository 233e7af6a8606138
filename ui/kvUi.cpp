#include "ui/kvUi.h"

#include "ui/frames/kvAppPostman.h"

void InitUi() {
  // kvRasterizerUtils: the raster helper behind vector text.
  InstallRasterHelperService();
  // kvAppPostman: the postman lives to the end of the process.
  InitAppPostman();
}
