#include "ui/kvUi.h"

void InitUi() {
  // kvRasterizerUtils: the raster helper behind vector text.
  InstallRasterHelperService();
}
