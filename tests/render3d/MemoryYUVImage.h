// A YUV image in memory for the tests of frame sources and conversions: the
// three-plane, 16-bit gray or BGRA layout, each plane with rows padded past
// their pixels (or packed into one block) and filled with a marker byte, so a
// test sees what was written and what was left alone. It counts the plane
// operations and checks that they run locked and in pairs.
#pragma once

#include <cstdint>
#include <vector>

#include "graphics/bitmaps/SysBitmap.h"
#include "graphics/bitmaps/kvPixelFormat.h"
#include "render3d/videosource/kvVideoSource.h"

enum class TYUVLayout { Planar, Gray16, BGRA };

class TMemoryYUVImage : public TYUVImage {
  KV_CLASS(TMemoryYUVImage)
  struct TPlane {
    int32_t Width = 0;
    int32_t Height = 0;
    int32_t BytesPerPixel = 0;
    int32_t Pitch = 0;  // bytes from one row to the next
    std::vector<uint8_t> Data;
    Ref<TSysBitmap> View;
    bool Locked = false;
  };

  // Padding: bytes after each row's pixels. OneBlock: the rows follow each
  // other at a fixed pitch; otherwise they lie in reverse order and the
  // views have no pitch. Chroma planes are half the luma size, rounded up.
  TMemoryYUVImage(int32_t AWidth, int32_t AHeight, TYUVLayout ALayout, int32_t Padding = 16, bool OneBlock = true,
                  uint8_t Fill = 0xCD)
      : TYUVImage(AWidth, AHeight), Layout(ALayout) {
    IsRGBA = ALayout == TYUVLayout::BGRA;
    IsGray16 = ALayout == TYUVLayout::Gray16;
    Reversed = !OneBlock;
    auto make = [&](int32_t Index, int32_t W, int32_t H, int32_t Bpp, TPixelFormat* Format) {
      TPlane& p = Planes[Index];
      p.Width = W;
      p.Height = H;
      p.BytesPerPixel = Bpp;
      p.Pitch = W * Bpp + Padding;
      p.Data.assign(size_t(p.Pitch) * size_t(H), Fill);
      TScanLines rows(static_cast<size_t>(H), nullptr);
      for (int32_t y = 0; y < H; ++y) rows[size_t(y)] = p.Data.data() + size_t(RowIndex(p, y)) * size_t(p.Pitch);
      p.View = TSysBitmap::Create(TPoint{W, H}, Format, std::move(rows), OneBlock ? p.Pitch : 0);
    };
    switch (ALayout) {
      case TYUVLayout::Planar:
        make(yuvPlaneY, AWidth, AHeight, 1, pfY8);
        make(yuvPlaneU, (AWidth + 1) / 2, (AHeight + 1) / 2, 1, pfY8);
        make(yuvPlaneV, (AWidth + 1) / 2, (AHeight + 1) / 2, 1, pfY8);
        break;
      case TYUVLayout::Gray16: make(yuvPlaneGray16, AWidth, AHeight, 2, pfR5G6B5); break;
      case TYUVLayout::BGRA: make(yuvPlaneBGRA, AWidth, AHeight, 4, pfA8R8G8B8); break;
    }
  }

  TYUVLayout Layout;
  bool Reversed = false;
  TPlane Planes[5];
  int32_t Locks = 0;
  int32_t Unlocks = 0;
  int32_t Updates = 0;
  int32_t Faults = 0;  // unpaired or unlocked calls
  int32_t RefusePlane = -1;  // a plane whose lock fails

  TBitmap* LockPlane(int32_t Plane) override {
    TMonitorGuard guard(this);
    if (Plane < 0 || Plane > 4 || !Planes[Plane].View || Plane == RefusePlane) return nullptr;
    if (Planes[Plane].Locked) ++Faults;
    Planes[Plane].Locked = true;
    ++Locks;
    return Planes[Plane].View.Get();
  }
  bool UnlockPlane(int32_t Plane, TBitmap* Bitmap) override {
    TMonitorGuard guard(this);
    if (Plane < 0 || Plane > 4 || !Planes[Plane].Locked || Bitmap != Planes[Plane].View.Get()) {
      ++Faults;
      return false;
    }
    Planes[Plane].Locked = false;
    ++Unlocks;
    return true;
  }
  void EndUpdate() override {
    TMonitorGuard guard(this);
    for (const TPlane& p : Planes)
      if (p.Locked) ++Faults;
    ++Updates;
  }

  // Where row Y lies in a plane's data.
  int32_t RowIndex(const TPlane& P, int32_t Y) const { return Reversed ? P.Height - 1 - Y : Y; }
  // One byte of a plane: row Y, byte X of that row.
  uint8_t Byte(int32_t Plane, int32_t X, int32_t Y) const {
    const TPlane& p = Planes[Plane];
    return p.Data[size_t(RowIndex(p, Y)) * size_t(p.Pitch) + size_t(X)];
  }
  // The mean of plane 0's pixels.
  double LumaMean() const {
    const TPlane& p = Planes[yuvPlaneY];
    double sum = 0;
    for (int32_t y = 0; y < p.Height; ++y)
      for (int32_t x = 0; x < p.Width; ++x) sum += Byte(yuvPlaneY, x, y);
    return p.Width > 0 && p.Height > 0 ? sum / (double(p.Width) * p.Height) : 0.0;
  }
};
