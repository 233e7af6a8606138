#include "render3d/kvRender3D.h"

#include "render3d/transitions/kvDrawFilter.h"
#include "render3d/transitions/kvRandom.h"

void InitRender3D() {
  // kvDrawFilter: the easing tables of the soft edge.
  InitDrawFilter();
  // kvRandom: the generator factory.
  InitRandom();
}
