/*
 * Holds the factory pointer for rasterizers, null until an implementation is installed.
 */
#include "graphics/text/kvRasterHelperIntf.h"

TRasterHelperFactory RasterHelperFactory = nullptr;
