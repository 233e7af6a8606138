/*
 * Defines the RasterHelperFactory pointer, null until some code assigns it.
 */
#include "graphics/kvRasterHelperIntf.h"

TRasterHelperFactory RasterHelperFactory = nullptr;
