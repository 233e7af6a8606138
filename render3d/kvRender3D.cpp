#include "render3d/kvRender3D.h"

#include "render3d/core/Dev3DCore.h"
#include "render3d/d3d9/DXDev3D.h"
#include "render3d/screen/Dev3DApp2.h"
#include "render3d/transitions/BroomGenerator.h"
#include "render3d/transitions/kvDrawFilter.h"
#include "render3d/transitions/kvDrawFilter2.h"
#include "render3d/transitions/kvRandom.h"

void InitRender3D() {
  InitDev3DCore();  // Check3DHardwareHook := HardwareCheckStub
  InitDXDev3D();  // FPU mask, the hardware check and engine factory hooks, DeviceLock
  InitDev3DApp2();  // EngineLock3D, CameraScale
  PresentIntervalMode = 1;  // presents do not wait for the retrace
  // kvDrawFilter: the easing tables of the soft edge.
  InitDrawFilter();
  // BroomGenerator: the smooth-step table of the broom.
  InitBroomGenerator();
  // kvDrawFilter2: the black of the 3D effects' background.
  InitDrawFilter2();
  // kvRandom: the generator factory.
  InitRandom();
}
