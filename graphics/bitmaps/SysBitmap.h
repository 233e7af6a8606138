// `TSysBitmap`, the working bitmap of every pixel loop: it reaches its pixels
// through an array of row pointers into memory that someone else owns (a
// wrapped `TDirectBitmap`, a DIB section, another bitmap), so one class
// serves owned memory and views alike. Copying into it converts formats and
// can premultiply colour by alpha on the way, reporting progress per row.
//
// The views: `TRefBitmap` (rows into a source bitmap it may own),
// `TCropBitmap` (a rectangle of a `TSysBitmap`) and `TSysDirectWrapper` (the
// rows of a `TDirectBitmap`). `SysBitmapFactory` is this module's link of the
// bitmap factory chain; `CreateSysBitmap` is the usual way to make a working
// bitmap.
#pragma once

#include <cstdint>
#include <vector>

#include "graphics/bitmaps/kvBitmap.h"

// Top row first; one pointer per row.
using TScanLines = std::vector<uint8_t*>;

// A typed view of a row-pointer array: View[y] is row y as T*, and the view
// is nil unless it matches the format's pixel size.
template <class T>
class TRowsView {
 public:
  TRowsView() = default;
  explicit TRowsView(uint8_t* const* rows) : FRows(rows) {}
  T* operator[](size_t y) const { return reinterpret_cast<T*>(FRows[y]); }
  explicit operator bool() const { return FRows != nullptr; }

 private:
  uint8_t* const* FRows = nullptr;
};

class TSysBitmap : public TBitmap {
  KV_BITMAP_CLASS(TSysBitmap, TBitmap)
  TScanLines Rows;
  TRowsView<uint8_t> Rows8;
  TRowsView<uint16_t> Rows16;
  TRowsView<TFColor> Rows24;
  TRowsView<TFColorA> Rows32;
  // Bytes from one row to the next when rows are evenly spaced (negative
  // when they go down in memory), 0 when they are not.
  int32_t Pitch = 0;

  // Size.X ≥ 0 and Size.Y rows (assertions).
  static Ref<TSysBitmap> Create(const TPoint& Size, TPixelFormat* PixelFormat, TScanLines Rows, int32_t Pitch);

  // X and Y are not checked: callers guarantee them.
  int32_t GetPixels(std::span<uint8_t> Buffer, int32_t Offset, int32_t X, int32_t Y, int32_t Count) override;
  void GetPixels8(std::span<uint8_t> Buffer, int32_t Offset, int32_t X, int32_t Y, int32_t Count) override;
  void GetPixels16(std::span<uint16_t> Buffer, int32_t Offset, int32_t X, int32_t Y, int32_t Count) override;
  void GetPixels24(std::span<TFColor> Buffer, int32_t Offset, int32_t X, int32_t Y, int32_t Count) override;
  void GetPixels32(std::span<TFColorA> Buffer, int32_t Offset, int32_t X, int32_t Y, int32_t Count) override;

  // Copies with clipping, conversion, optional premultiplication and
  // progress. APremultiply: 0 copy as is, 255 divide by 255, 256 shift by 8.
  virtual void CopyRect(const TRect& DestRect, TBitmap* Source, const TPoint& SrcPos, int32_t APremultiply);
  void CopyFrom(TBitmap* Source);
  // Fills R clipped to the bitmap with Color converted to this format.
  void FillRect(const TRect& R, TFColorA Color);
  int32_t GetBytesPerPixel() const;

 protected:
  void SetRows(const TPoint& Size, TPixelFormat* PixelFormat, TScanLines Rows, int32_t Pitch);
};

// A view whose rows point into Source's memory; frees Source with itself
// when it owns it.
class TRefBitmap : public TSysBitmap {
  KV_BITMAP_CLASS(TRefBitmap, TSysBitmap)
  TBitmap* Source = nullptr;
  bool OwnsSource = false;

  // With OwnsSource the view takes over the caller's reference to Source.
  static Ref<TRefBitmap> Create(const TPoint& Size, TPixelFormat* PixelFormat, TScanLines Rows, int32_t Pitch,
                                TBitmap* Source, bool OwnsSource);

 protected:
  void Dispose() override;
};

// The view of a rectangle of a TSysBitmap, clipped to it.
class TCropBitmap : public TRefBitmap {
  KV_BITMAP_CLASS(TCropBitmap, TRefBitmap)
  // An empty clipped rectangle is an assertion failure.
  static Ref<TCropBitmap> Create(const TRect& Rect, TSysBitmap* Source, bool OwnsSource);
};

// The rows of a TDirectBitmap, with Pitch 0 (its rows are separate
// allocations); frees it with itself when it owns it.
class TSysDirectWrapper : public TSysBitmap {
  KV_BITMAP_CLASS(TSysDirectWrapper, TSysBitmap)
  TDirectBitmap* Direct = nullptr;
  bool Owns = false;

  // With Owns the wrapper takes over the caller's reference to Direct.
  static Ref<TSysDirectWrapper> Create(TDirectBitmap* Direct, bool Owns);

 protected:
  void Dispose() override;
};

// Premultiply Count pixels in place; pixels with alpha 255 are untouched,
// alpha 0 becomes (0, 0, 0, 0). Shr8: c · A shr 8; Div255: c · A div 255.
void PremultiplyRowShr8(TFColorA* Row, int32_t Count);
void PremultiplyRowDiv255(TFColorA* Row, int32_t Count);

// A TSysDirectWrapper over a new TDirectBitmap it owns.
Ref<TSysDirectWrapper> CreateSysDirectWrapper(int32_t Width, int32_t Height, TPixelFormat* PixelFormat);
// A working bitmap through the factory chain (nil when no link makes one).
Ref<TSysBitmap> CreateSysBitmap(int32_t Width, int32_t Height, TPixelFormat* PixelFormat);
Ref<TSysBitmap> CreateSysBitmapOfSize(const TPoint& Size, TPixelFormat* PixelFormat);

// The link installed by this module, and the link it replaced.
Ref<TBitmap> SysBitmapFactory(int32_t Width, int32_t Height, TPixelFormat* PixelFormat, TBitmapClass BitmapClass,
                              TBitmap* Source, const TLoadCallBack& Callback);
extern TBitmapFactory PrevBitmapFactory;

// Module start-up: PrevBitmapFactory := DefBitmapClass; DefBitmapClass :=
// SysBitmapFactory.
void InitSysBitmap();
