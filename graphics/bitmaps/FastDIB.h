// DIB sections: `TFastDIB` owns one section with a memory device context that
// has it selected, lists its rows in memory order (bottom row of the picture
// first), unpacks run-length encoded BMP data into it and blits it to other
// device contexts. `TDibBitmap` shows a section as a top-down `TSysBitmap`
// (row i is memory row AbsHeight − 1 − i, with a negative Pitch), and
// `DibBitmapFactory` is this module's link of the bitmap factory chain.
//
// A section or memory that cannot be had raises the project's exception
// (`RaiseBitmapOutOfMemory`); loaders treat it as a refusal. GDI objects of a
// `TFastDIB` belong to the thread that uses them; nothing here takes a lock.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "foundation/runtime/SysObj.h"
#include "foundation/runtime/kxExceptions.h"
#include "graphics/bitmaps/SysBitmap.h"
#include "platform/gdi/osGdi.h"

// A BITMAPINFO with room for a full 256-entry colour table.
using TBitmapInfo = os::BITMAPINFO256;

using TDIBNotifyEvent = TMethod<void(TObject*)>;

class TDibBitmap;

class TFastDIB : public TRefObject {
  KV_CLASS(TFastDIB)
  TFastDIB();

  TDIBNotifyEvent OnChange;  // after every (re)allocation
  os::HDC DC = nullptr;      // memory DC with the section selected
  // Further GDI objects deleted with the section when set; nothing here
  // sets them.
  os::HGDIOBJ GdiObjects[3] = {nullptr, nullptr, nullptr};
  os::HBITMAP Handle = nullptr;  // the section
  int32_t Pitch = 0;
  int32_t AbsHeight = 0;
  int32_t Gap = 0;
  uint8_t* Bits = nullptr;
  os::RGBQUAD* Palette = nullptr;  // Info's colour table
  TBitmapInfo Info{};
  uint8_t BBits = 0, GBits = 0, RBits = 0;
  uint8_t BLoss = 0, GLoss = 0, RLoss = 0;
  uint8_t GShift = 0, RShift = 0;
  TScanLines RowTable;  // memory order: entry 0 at the lowest address
  TRowsView<uint8_t> Rows8;
  TRowsView<uint16_t> Rows16;
  TRowsView<TFColor> Rows24;
  TRowsView<TFColorA> Rows32;
  bool UseDIBSection = true;
  bool OwnsDC = false;
  bool OwnsBits = false;
  bool OwnsHandle = false;

  int32_t Width() const { return Info.bmiHeader.biWidth; }
  int32_t BitCount() const { return Info.bmiHeader.biBitCount; }

  static Ref<TFastDIB> Create() { return New<TFastDIB>(); }
  void SetSize(int32_t Width, int32_t Height, uint8_t BitCount);
  // Takes a whole header with its 256-entry colour table.
  void SetFormat(const TBitmapInfo& BitmapInfo);
  void Allocate(uint8_t* ExternalBits, int32_t Width, int32_t Height, uint8_t BitCount, uint8_t RBits, uint8_t GBits,
                uint8_t BBits);
  // Deletes the owned DC, section and further objects, frees the rows and
  // owned memory. (Release itself is the reference count's.)
  void ReleaseDIB();
  void Draw(os::HDC ToDC, int32_t X, int32_t Y, int32_t W, int32_t H, int32_t SX, int32_t SY);
  void BltTo(os::HDC ToDC, int32_t X, int32_t Y, int32_t W, int32_t H, int32_t SX, int32_t SY);
  // Decode BI_RLE8 / BI_RLE4 data into the rows in memory order; they stop
  // at the end of Data.
  void UnpackRLE8(std::span<const uint8_t> Data);
  void UnpackRLE4(std::span<const uint8_t> Data);
  Ref<TDibBitmap> CreateDibBitmap(bool Owns);

  // The memory row of picture row Y (top-down counting).
  uint8_t* PictureRow(int32_t Y) const;

 protected:
  void Dispose() override;

 private:
  void ReleaseResources();
  void RebuildRows();
  template <class PutPixel>
  void UnpackRLE(std::span<const uint8_t> Data, bool Nibbles, PutPixel&& Put);
};

class TDibBitmap : public TSysBitmap {
  KV_BITMAP_CLASS(TDibBitmap, TSysBitmap)
  TFastDIB* DIB = nullptr;
  bool Owns = false;

  // With Owns the bitmap takes over the caller's reference to DIB.
  static Ref<TDibBitmap> Create(TFastDIB* DIB, bool Owns, TPixelFormat* PixelFormat);

 protected:
  void Dispose() override;
};

// A TDibBitmap over a new DIB of that size, owning it.
Ref<TDibBitmap> CreateDibBitmap(int32_t Width, int32_t Height, uint8_t BitCount);
void MasksFromBitCounts(uint8_t RBits, uint8_t GBits, uint8_t BBits, uint32_t& RMask, uint32_t& GMask,
                        uint32_t& BMask);
void BitCountsFromMasks(uint32_t RMask, uint32_t GMask, uint32_t BMask, uint8_t& RBits, uint8_t& GBits,
                        uint8_t& BBits);
// 5 or 6: the green width of the screen's 16-bit pixels.
int32_t DetectScreenGreenBits();
// 8 "Y8", 15 "X1R5G5B5", 16 "R5G6B5", 24 "R8G8B8", 32 "A8R8G8B8"; any other
// count is an assertion failure.
TPixelFormat* PixelFormatForBitCount(int32_t BitCount);

Ref<TBitmap> DibBitmapFactory(int32_t Width, int32_t Height, TPixelFormat* PixelFormat, TBitmapClass BitmapClass,
                              TBitmap* Source, const TLoadCallBack& Callback);
extern TBitmapFactory PrevDibBitmapFactory;

// Module start-up: keeps DefBitmapClass as the predecessor and installs
// DibBitmapFactory in front of it.
void InitFastDIB();
