// Start-up of the 3D layer.
#pragma once

// The abstract core's hook, the Direct3D module (floating-point mask, the
// hooks, EngineLock), the engine access (EngineLock3D, CameraScale), then
// PresentIntervalMode 1. Makes no GL context and starts no SDL.
void InitRender3D();
