// The compositor's YUV image: a frame destination whose planes are device
// textures. The planar layout holds luminance and two half-size chroma
// planes; the grey layout one 16-bit picture (devices without pixel
// programs or luminance textures); the RGBA layout one 32-bit picture.
//
// A frame writer on a worker thread locks a plane, writes it and unlocks it;
// the UI thread draws the textures. Every plane operation and
// ReleaseTextures hold the image's monitor lock; ReleaseTextures never frees
// a plane under a writer.
#pragma once

#include <cstdint>

#include "render3d/screen/Dev3DApp2.h"
#include "render3d/videosource/kvVideoSource.h"

class T3DYUV;

// The base of the three plane textures: filled only by the frame writer; a
// lost device texture asks the writer for the frame again.
class TYUVPlaneTexture : public TCustomTexture {
  KV_CLASS(TYUVPlaneTexture)
  TYUVPlaneTexture(T3DScreen* Screen, uint8_t AKind, const TPoint& ASize);
  T3DYUV* Owner = nullptr;  // not owned
  void FillBitmap(TSysBitmap*) override {}
  // Frees the device texture and sets the owner's ContentLost.
  void ReleaseTexture() override;
  // Sends the texels written; those the budget refused to send set the
  // owner's ContentLost, so that the writer writes the frame again.
  void Commit() override;
};

// An 8-bit luminance or chroma plane.
class TVideoTexture : public TYUVPlaneTexture {
  KV_CLASS(TVideoTexture)
  TVideoTexture(T3DScreen* Screen, const TPoint& ASize) : TYUVPlaneTexture(Screen, 4, ASize) {}
};

// A grey picture in 16-bit texels.
class TGrayScaleTexture : public TYUVPlaneTexture {
  KV_CLASS(TGrayScaleTexture)
  TGrayScaleTexture(T3DScreen* Screen, const TPoint& ASize) : TYUVPlaneTexture(Screen, 5, ASize) {}
};

// A 32-bit blue, green, red, alpha picture.
class TRGBATexture : public TYUVPlaneTexture {
  KV_CLASS(TRGBATexture)
  TRGBATexture(T3DScreen* Screen, const TPoint& ASize) : TYUVPlaneTexture(Screen, 0, ASize) {}
};

using TYUVDestroyNotify = TMethod<void(T3DYUV*)>;

// How long ReleaseTextures waits for a writer to unlock its planes.
extern uint32_t YUVReleaseWaitMs;

class T3DYUV : public TYUVImage {
  KV_CLASS(T3DYUV)
  // The layout follows the engine's pixel-program level and luminance
  // support on Screen's adapter and the RGBA flag; the plane textures are
  // made at once.
  T3DYUV(T3DScreen* Screen, int32_t AWidth, int32_t AHeight, bool RGBA);

  TVideoTexture* YPlane = nullptr;  // owned, planar layout only
  TVideoTexture* UPlane = nullptr;
  TVideoTexture* VPlane = nullptr;
  TRGBATexture* RGBAPlane = nullptr;      // owned, RGBA layout only
  TGrayScaleTexture* GrayPlane = nullptr;  // owned, grey layout only
  int32_t LockCount = 0;                   // planes now locked
  // The lockable size of a full-size plane: min(next power of two, side + 8).
  int32_t PlaneWidth = 0;
  int32_t PlaneHeight = 0;
  TYUVDestroyNotify OnDestroy;

  TBitmap* LockPlane(int32_t Plane) override;
  bool UnlockPlane(int32_t Plane, TBitmap* Bitmap) override;
  void EndUpdate() override;
  // Waits (bounded) until no plane is locked, then frees the plane textures
  // and clears OnDestroy. When a writer still holds a plane after the wait,
  // frees nothing but still clears OnDestroy: Dispose frees them later.
  void ReleaseTextures();

 protected:
  void Dispose() override;

 private:
  TYUVPlaneTexture* PlaneTexture(int32_t Plane) const;
  void FreePlanes();
  Ref<TBitmap> FLocked[5];  // the views handed out by LockPlane
};
