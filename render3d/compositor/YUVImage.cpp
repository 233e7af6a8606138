#include "render3d/compositor/YUVImage.h"

#include <algorithm>
#include <cstring>

#include "foundation/log/kvLog.h"
#include "foundation/runtime/kxExceptions.h"
#include "foundation/threads/kvTiming.h"
#include "graphics/bitmaps/SysBitmap.h"

uint32_t YUVReleaseWaitMs = 5000;

// ---------------------------------------------------------------------------
// Plane textures

TYUVPlaneTexture::TYUVPlaneTexture(T3DScreen* Screen, uint8_t AKind, const TPoint& ASize) : TCustomTexture(Screen) {
  Kind = AKind;
  SetSize(ASize);
  Filled = true;
}

void TYUVPlaneTexture::ReleaseTexture() {
  TCustomTexture::ReleaseTexture();
  // Only the writer fills these textures: never from a bitmap.
  Filled = true;
  if (Owner) Owner->ContentLost = true;
}

void TYUVPlaneTexture::Commit() {
  TCustomTexture::Commit();
  if (Filled) return;
  // Only the writer fills these textures.
  Filled = true;
  if (Owner) Owner->ContentLost = true;
}

// ---------------------------------------------------------------------------
// The image

T3DYUV::T3DYUV(T3DScreen* Screen, int32_t AWidth, int32_t AHeight, bool RGBA) : TYUVImage(AWidth, AHeight) {
  KvAssert(Screen != nullptr);
  IsRGBA = RGBA;
  PlaneWidth = YUVPlaneSide(Width);
  PlaneHeight = YUVPlaneSide(Height);
  T3DEngine* engine = Get3DEngine();
  const uint32_t adapter = uint32_t(Screen->Adapter);
  const bool planar =
      engine && engine->GetShaderSupportLevel(adapter) != 0 && engine->SupportsLuminanceTextures(adapter);
  if (planar && !RGBA) {
    YPlane = New<TVideoTexture>(Screen, TPoint{Width, Height}).Detach();
    UPlane = New<TVideoTexture>(Screen, TPoint{Width / 2, Height / 2}).Detach();
    VPlane = New<TVideoTexture>(Screen, TPoint{Width / 2, Height / 2}).Detach();
    // The programs sample the three planes at one texture point scaled for
    // the luminance texture: the chroma textures are exactly half of it.
    for (TVideoTexture* c : {UPlane, VPlane}) {
      c->TextureSize = TPoint{std::max(YPlane->TextureSize.X / 2, 1), std::max(YPlane->TextureSize.Y / 2, 1)};
      c->ScaleU = 1.0 / c->TextureSize.X;
      c->ScaleV = 1.0 / c->TextureSize.Y;
    }
    IsGray16 = false;
  } else if (!RGBA) {
    GrayPlane = New<TGrayScaleTexture>(Screen, TPoint{Width, Height}).Detach();
    IsGray16 = true;
  } else {
    RGBAPlane = New<TRGBATexture>(Screen, TPoint{Width, Height}).Detach();
    IsGray16 = false;
  }
  for (int32_t i = 0; i < 5; ++i)
    if (TYUVPlaneTexture* t = PlaneTexture(i)) {
      t->Owner = this;
      t->GetTexture();
    }
}

TYUVPlaneTexture* T3DYUV::PlaneTexture(int32_t Plane) const {
  switch (Plane) {
    case 0: return YPlane;
    case 1: return UPlane;
    case 2: return VPlane;
    case 3: return GrayPlane;
    case 4: return RGBAPlane;
    default: KvAssertFail("plane number");
  }
}

TBitmap* T3DYUV::LockPlane(int32_t Plane) {
  TMonitorGuard guard(this);
  TYUVPlaneTexture* t = PlaneTexture(Plane);
  if (!t) return nullptr;
  // The writer's rows are the texture's memory: counted as a use from before
  // the texture is looked up until the unlock, so that no render target
  // takes that memory meanwhile.
  t->BeginUse();
  const bool half = Plane == 1 || Plane == 2;
  const TRect r{0, 0, half ? PlaneWidth / 2 : PlaneWidth, half ? PlaneHeight / 2 : PlaneHeight};
  T3DSurface* s = t->GetTexture() ? t->Texture->GetSurface(0) : nullptr;
  Ref<TBitmap> b = s ? s->Lock(&r, false) : nullptr;
  if (!b) {
    t->EndUse();
    return nullptr;
  }
  FLocked[Plane] = b;
  ++LockCount;
  return b.Get();
}

bool T3DYUV::UnlockPlane(int32_t Plane, TBitmap* Bitmap) {
  TMonitorGuard guard(this);
  KvAssertMsg(LockCount >= 1, "plane not locked");
  TYUVPlaneTexture* t = PlaneTexture(Plane);
  if (Plane <= 2) {
    // Repeat the picture's last column and row into the rest of the locked
    // area, so that filtering at the picture's edge reads picture samples.
    auto* b = dynamic_cast<TSysBitmap*>(Bitmap);
    const int32_t sw = Plane == 0 ? Width : Width / 2, sh = Plane == 0 ? Height : Height / 2;
    if (b && sw > 0 && sh > 0) {
      const int32_t bw = b->Width, bh = b->Height;
      const int32_t w = std::min(sw, bw), h = std::min(sh, bh);
      if (w < bw)
        for (int32_t y = 0; y < h; ++y) {
          uint8_t* row = b->Rows[size_t(y)];
          std::memset(row + w, row[w - 1], size_t(bw - w));
        }
      // The whole extended row, so that the corner right of and below the
      // picture holds its last sample too.
      for (int32_t y = h; y < bh; ++y) std::memcpy(b->Rows[size_t(y)], b->Rows[size_t(h - 1)], size_t(bw));
    }
  }
  Ref<TBitmap> view = FLocked[Plane];
  FLocked[Plane] = nullptr;
  // Counted at the lock: the plane may be taken again once unlocked.
  struct TUseEnds {
    TYUVPlaneTexture* Plane;
    ~TUseEnds() {
      if (Plane) Plane->EndUse();
    }
  } ends{view && t ? t : nullptr};
  if (!view || view.Get() != Bitmap) view = Ref<TBitmap>(Bitmap);
  if (!t || !t->Texture) return false;
  T3DSurface* s = t->Texture->GetSurface(0);
  if (!s || !s->Unlock(view)) return false;
  --LockCount;
  ContentLost = false;
  return true;
}

void T3DYUV::EndUpdate() {
  TMonitorGuard guard(this);
  for (int32_t i = 0; i < 5; ++i)
    if (TYUVPlaneTexture* t = PlaneTexture(i)) t->Commit();
}

void T3DYUV::FreePlanes() {
  if (YPlane) FreeAndNil(YPlane);
  if (UPlane) FreeAndNil(UPlane);
  if (VPlane) FreeAndNil(VPlane);
  if (GrayPlane) FreeAndNil(GrayPlane);
  if (RGBAPlane) FreeAndNil(RGBAPlane);
}

void T3DYUV::ReleaseTextures() {
  TMonitorGuard guard(this);
  const int64_t deadline = GetTickMs() + YUVReleaseWaitMs;
  while (LockCount > 0 && GetTickMs() < deadline) UnlockedSleep(2);
  OnDestroy = nullptr;
  if (LockCount > 0) {
    if (TLog* log = GetLog()) log->WriteLine(u"YUV image: a plane is still locked, its textures are kept");
    return;
  }
  FreePlanes();
}

void T3DYUV::Dispose() {
  KvAssertMsg(LockCount == 0, "YUV image disposed with locked planes");
  if (OnDestroy) OnDestroy(this);
  ReleaseTextures();
  TYUVImage::Dispose();
}
