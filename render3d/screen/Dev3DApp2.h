// The process's way to its one 3D engine, the graphics vendor of the first
// adapter, and the small routines of the 3D screen: the texture-size rule,
// the 2×2 reduction behind mip levels, the camera's perspective routines,
// the identity matrix and the monitor chosen for full-screen output.
#pragma once

#include <cstdint>

#include "foundation/SysLock.h"
#include "graphics/SysBitmap.h"
#include "graphics/kvFloatTypes.h"
#include "platform/window/osWindow.h"
#include "render3d/core/Dev3DCore.h"

// The process engine; nil until first made.
extern T3DEngine* Engine3D;
// Serialises the first creation of the engine.
extern TSysLock EngineLock3D;
// tan(π/6): the depth scale of the screen's camera.
extern double CameraScale;

// The engine, made through Create3DEngineHook on first use (under
// EngineLock3D); a nil result is not remembered. Any thread.
T3DEngine* Get3DEngine();
// 0 Intel, 1 NVIDIA, 2 AMD, 3 any other vendor (and no engine).
uint8_t GetGpuVendorKind();

// A 4×4 matrix of singles in row order.
void SetIdentityMatrix(float (&M)[16]);
// max(the next power of two, 32) with InvSize its inverse; 0 (and InvSize
// 0) for Size 0.
int32_t TextureSizeFor(int32_t Size, double& InvSize);
// Dest becomes a reduced copy of Source ("A8R8G8B8" or "A8r8g8b8", one
// format for both): averages of 2×2 blocks when Dest is exactly half,
// otherwise the bilinear rescale.
void HalveBitmap(TSysBitmap* Source, TSysBitmap* Dest);
// Whether P (its depth divided by CameraScale) lies behind the frame.
bool IsPointBehindCamera(const TPlaneTransform3& Frame, const T3DPoint& P);

// A plane through Origin spanned by AxisU and AxisV.
struct T3DPlane {
  T3DPoint Origin;
  T3DPoint AxisU;
  T3DPoint AxisV;
};
// Where the line from Camera through the screen point (S, 0) meets the
// plane whose z coordinates are scaled by Scale. Camera.Z must not be 0.
void ScreenPointToPlane(T3DPoint& R, const TFloatPoint& S, const T3DPlane& Plane, const T3DPoint& Camera,
                        double Scale);
// Where the line from Camera through P (its depth scaled) meets z = 0.
TFloatPoint ProjectPointToScreenPlane(const T3DPoint& P, const T3DPoint& Camera, double Scale);
// The bounds of the monitor of the screen list that shows most of Rect (the
// first on a tie); the first monitor's when none does.
void GetBestMonitorRect(os::RECT& R, const os::RECT& Rect);

// Start-up of the module: EngineLock3D and CameraScale.
void InitDev3DApp2();
