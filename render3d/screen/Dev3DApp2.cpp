#include "render3d/screen/Dev3DApp2.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "foundation/kvBitUtils.h"
#include "foundation/kxExceptions.h"
#include "foundation/kxScreen.h"
#include "graphics/kvBilinearScale.h"
#include "graphics/kvPixelFormat.h"

T3DEngine* Engine3D = nullptr;
TSysLock EngineLock3D;
double CameraScale = 0;

T3DEngine* Get3DEngine() {
  SysLockEnter(EngineLock3D);
  struct Leave {
    ~Leave() { SysLockLeave(EngineLock3D); }
  } leave;
  if (!Engine3D && Create3DEngineHook) Engine3D = Create3DEngineHook().Detach();
  return Engine3D;
}

uint8_t GetGpuVendorKind() {
  T3DEngine* engine = Get3DEngine();
  if (!engine) return 3;
  switch (engine->GetCaps(u"Vendor", 0)) {
    case 0x8086: return 0;
    case 0x10DE: return 1;
    case 0x1002: return 2;
    default: return 3;
  }
}

void SetIdentityMatrix(float (&M)[16]) {
  for (int i = 0; i < 16; ++i) M[i] = (i % 5 == 0) ? 1.0f : 0.0f;
}

int32_t TextureSizeFor(int32_t Size, double& InvSize) {
  const int32_t n = Size <= 0 ? 0 : int32_t(RoundUpToPowerOf2(uint32_t(Size)));
  if (n > 0) {
    const int32_t result = std::max(n, 32);
    InvSize = 1.0 / result;
    return result;
  }
  InvSize = 0;
  return n;
}

void HalveBitmap(TSysBitmap* Source, TSysBitmap* Dest) {
  KvAssert(Source != nullptr && Dest != nullptr);
  KvAssert(Source->PixelFormat == Dest->PixelFormat);
  KvAssert(Source->PixelFormat == pfA8R8G8B8 || Source->PixelFormat == pfA8r8g8b8);
  const int32_t w = Dest->Width, h = Dest->Height;
  if (Source->Width == 2 * w && Source->Height == 2 * h) {
    for (int32_t y = 0; y < h; ++y) {
      const uint8_t* a = Source->Rows[size_t(2 * y)];
      const uint8_t* b = Source->Rows[size_t(2 * y + 1)];
      uint8_t* d = Dest->Rows[size_t(y)];
      for (int32_t x = 0; x < w; ++x) {
        for (int c = 0; c < 4; ++c) {
          const int i = 8 * x + c;
          d[4 * x + c] = uint8_t((a[i] + a[i + 4] + b[i] + b[i + 4]) >> 2);
        }
      }
    }
    return;
  }
  TBitmapParams dst, src;
  GetBitmapParams(dst, Dest);
  GetBitmapParams(src, Source);
  BilinearScale32(dst, src);
}

bool IsPointBehindCamera(const TPlaneTransform3& Frame, const T3DPoint& P) {
  return PlaneTransformInverseScaled(Frame, P, CameraScale).Z < 0;
}

void ScreenPointToPlane(T3DPoint& R, const TFloatPoint& S, const T3DPlane& Plane, const T3DPoint& Camera,
                        double Scale) {
  KvAssertMsg(Camera.Z != 0, "  Camera.Z = 0  ");
  const T3DPoint& O = Plane.Origin;
  const T3DPoint& U = Plane.AxisU;
  const T3DPoint& V = Plane.AxisV;
  const double nx = double(U.Y) * V.Z - double(U.Z) * V.Y;
  const double ny = double(U.Z) * V.X - double(U.X) * V.Z;
  const double nz = double(U.X) * V.Y - double(U.Y) * V.X;
  const double a = (double(S.X) - Camera.X) / -double(Camera.Z);
  const double b = (double(S.Y) - Camera.Y) / -double(Camera.Z);
  double d = Scale * nx * a + Scale * ny * b + nz;
  if (std::fabs(d) < 1e-6) d = 1e-6;
  const double z = (Scale * nz * O.Z + Scale * ny * (double(O.Y) - S.Y) + Scale * nx * (double(O.X) - S.X)) / d;
  R.Z = float(z);
  R.X = float(a * (z - Camera.Z) + Camera.X);
  R.Y = float(b * (z - Camera.Z) + Camera.Y);
}

TFloatPoint ProjectPointToScreenPlane(const T3DPoint& P, const T3DPoint& Camera, double Scale) {
  const double e = double(P.Z) * Scale - Camera.Z;
  const double f = std::fabs(e) >= 1e-6 ? 1.0 / e : 1e6;
  return TFloatPoint{float(Camera.X + (double(Camera.X) - P.X) * Camera.Z * f),
                     float(Camera.Y + (double(Camera.Y) - P.Y) * Camera.Z * f)};
}

void GetBestMonitorRect(os::RECT& R, const os::RECT& Rect) {
  TScreen* screen = GetScreen();
  int32_t best = 0;
  int64_t bestArea = 0;
  for (int32_t i = 0; i < screen->GetMonitorCount(); ++i) {
    os::RECT m;
    screen->GetMonitor(i)->GetBoundsRect(m);
    const int64_t w = int64_t(std::min(m.right, Rect.right)) - std::max(m.left, Rect.left);
    const int64_t h = int64_t(std::min(m.bottom, Rect.bottom)) - std::max(m.top, Rect.top);
    const int64_t area = w > 0 && h > 0 ? w * h : 0;
    if (area > bestArea) {
      bestArea = area;
      best = i;
    }
  }
  GetBoundsRect(screen->GetMonitor(best), R);
}

void InitDev3DApp2() {
  SysLockInit(EngineLock3D);
  CameraScale = std::tan(std::numbers::pi / 6);
}
