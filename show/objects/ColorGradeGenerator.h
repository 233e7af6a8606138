// Colour-grading lookups: filter chains baked into a device texture that the
// compositor's grading programs read (a 32³ volume holding a colour cube, or
// a 256 × 16 ramp of per-channel curves), the cube that turns decoded video
// colours into display colours, and the cube and ramp fills.
//
// Layouts
//   cube   32 × 1024 pixels: row i × 32 + j, column k is entry (i, j, k),
//          blue level(i), green level(j), red level(k) in the identity,
//          level(v) = 8v + v div 4 (graphics/colour/kvColorProfile.h's grid).
//   ramp   256 pixels wide: entry x of row 0 is (x, x, x); every other row
//          is a copy of row 0.
// Cubes made here are A8R8G8B8 with alpha 255.
//
// Threads: device textures are built on the thread that draws the screen;
// GetVideoColorLut may be called from any thread (one process-wide lock).
#pragma once

#include <cstdint>

#include "graphics/bitmaps/SysBitmap.h"
#include "render3d/screen/Dev3DApp2.h"

class TColorProfile;
class TObjectFilter;

class TCustomColorGradeTexture : public TCustomColoringTexture {
  KV_CLASS(TCustomColorGradeTexture)
  // Screen must be given; Volume chooses the 32³ cube over the ramp.
  TCustomColorGradeTexture(T3DScreen* Screen, bool AVolume);

  uint8_t OwnsSource = 0;
  TBitmap* Source = nullptr;  // the starting lookup instead of the identity
  uint8_t Volume = 0;
  TObjectFilter* Filters = nullptr;  // not owned

  // Frees an owned previous source; with Owns the caller's reference passes
  // to the texture.
  void SetSource(TBitmap* Bitmap, bool Owns);
  // Stores the chain, drops the device texture and builds it again at once.
  void SetFilters(TObjectFilter* Chain);
  // Made and filled on demand; nil while the screen is not ready. After a
  // device loss the next call builds it again.
  T3DTexture* GetTexture() override;

 protected:
  void Dispose() override;

 private:
  void Fill(TSysBitmap* Bitmap);
};

// The 32 × 1024 cube for video frames: the identity (Identity) or the video
// colour cube, transformed into Profile (nil: the display's profile; none
// while colour management is off). Cached in one slot per kind until a call
// for another profile; the bitmap stays the cache's.
TSysBitmap* GetVideoColorLut(bool Identity, TColorProfile* Profile);
// Frees the cached cubes.
void FreeVideoColorLuts();

// Write the identity cube into a 32 × 1024 bitmap of 4 or 3 bytes a pixel.
void FillIdentityLut32(TSysBitmap* Bitmap);
void FillIdentityLut24(TSysBitmap* Bitmap);
// The studio-range YCbCr → RGB cube (Y the slice, U the row, V the column)
// into a 32 × 1024 bitmap of 4 bytes a pixel.
void FillYuvToRgbCube(TSysBitmap* Bitmap);
// Row 0 of a 256-wide bitmap of 4 bytes a pixel gets (x, x, x, 255); every
// other row is a copy of it.
void FillIdentityRamp(TSysBitmap* Bitmap);

void InitColorGradeGenerator();
