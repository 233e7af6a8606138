// The software drawer: the back buffer is a 24-bit bitmap (R8G8B8 or
// B8G8R8) that fills and pictures are blended into. Scaled pictures are
// resampled once per picture and size; the copy lives in the parameters
// record's Tag. UI thread only.
#pragma once

#include <cstdint>

#include "graphics/bitmaps/SysBitmap.h"
#include "ui/forms/kvDevDrawer.h"

// A picture's scaled copy, kept in a TImageDrawParams' Tag.
class TSysImageTag : public TRefObject {
  KV_CLASS(TSysImageTag)
  TImage* Image = nullptr;  // the picture the copy was made from, not owned
  Ref<TSysBitmap> Bitmap;   // the scaled copy
};

class TSysDevDrawer : public TDevDrawer {
  KV_CLASS(TSysDevDrawer)
  Ref<TSysBitmap> Bitmap;  // the back buffer

  // Re-makes the buffer when the origin or size changed; none for an empty
  // size.
  void BeginDraw(os::HWND ATarget, const TRect& R) override;
  // Alpha 255 fills, 0 does nothing, any other alpha A blends each byte:
  // d + (A × (c − d)) div 256.
  void FillRect(const TRect& R, TFColorA Color) override;
  // Places the picture at the rounded offset, scaled by m11 and m22 when the
  // kind is not 0 (m12 and m21 are ignored), clipped by Clip and the
  // frame's update rectangle, blended with the record's opacity.
  void DrawImage(TImage* Image, const TRect& Clip, TImageDrawParams& Params) override;
  // A new back buffer, R8G8B8 or B8G8R8.
  virtual Ref<TSysBitmap> CreateBitmap(int32_t Width, int32_t Height) = 0;
};

// The 32-bit format with alpha whose colour bytes lie as in Format's (R8G8B8
// or B8G8R8); an assertion for any other.
TPixelFormat* AlphaSourceFormatOf(TPixelFormat* Format);
// Blends Source's pixels from SrcPos into DestRect of Dest: a := source
// alpha × Opacity div 256 (unchanged for an Opacity of 256 or more); a 0
// leaves the pixel, otherwise d + (a × (s − d)) div 256 per colour byte.
void BlendAlphaImage(TSysBitmap* Dest, const TRect& DestRect, TSysBitmap* Source, TPoint SrcPos, int32_t Opacity);
// d + (Opacity × (s − d)) div 256 for every byte.
void BlendOpaqueImage(TSysBitmap* Dest, const TRect& DestRect, TSysBitmap* Source, TPoint SrcPos, int32_t Opacity);
