// The in-process image objects of the PNG codec: an image buffer shaped like
// a device-independent bitmap (`HBITMAP`), an image context that selects a
// buffer and a palette (`HDC`), and a palette object (`HPALETTE`). The PNG
// reader decodes into them, so the codec needs no operating-system graphics
// interface. They live in their own namespace: they are not the platform
// layer's handles.
//
// Also the forwarders to zlib's deflate for the PNG encoder (the decoder
// inflates through the foundation's zlib binding).
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "foundation/runtime/SysObj.h"
#include "graphics/bitmaps/SysBitmap.h"
#include "platform/gdi/osGdi.h"

struct z_stream_s;

namespace SysPngTypes {

// The image header of a device-independent bitmap, its palette entries and
// the header with a full 256-entry palette: the platform's own records.
using TBitmapInfoHeader = os::BITMAPINFOHEADER;
using TRGBQuad = os::RGBQUAD;
using TBitmapInfo = os::BITMAPINFO256;

// A palette entry of a palette object: red, green, blue, flags.
struct TPaletteEntry {
  uint8_t peRed = 0;
  uint8_t peGreen = 0;
  uint8_t peBlue = 0;
  uint8_t peFlags = 0;
};

// The description a palette object is made from.
struct TLogPalette {
  uint16_t palVersion = 0x300;
  std::vector<TPaletteEntry> palPalEntry;  // its size is the entry count
};

// A block of bytes that is zero when made. It comes from calloc, which for
// large blocks hands out fresh pages that are zero already: a 24-megapixel
// picture's buffers then cost no separate clearing pass before the decoder
// writes every byte of them anyway.
class TZeroedBytes {
 public:
  TZeroedBytes() = default;
  explicit TZeroedBytes(size_t Size) : Block(Allocate(Size)), Count(Size) {}
  TZeroedBytes(const TZeroedBytes& Other) : Block(Allocate(Other.Count)), Count(Other.Count) {
    if (Count > 0) std::memcpy(Block.get(), Other.Block.get(), Count);
  }
  TZeroedBytes(TZeroedBytes&& Other) noexcept
      : Block(std::move(Other.Block)), Count(std::exchange(Other.Count, 0)) {}
  // A block of the same size is copied into in place, so that views over
  // its bytes stay valid.
  TZeroedBytes& operator=(const TZeroedBytes& Other) {
    if (this == &Other) return *this;
    if (Count == Other.Count) {
      if (Count > 0) std::memcpy(Block.get(), Other.Block.get(), Count);
    } else {
      *this = TZeroedBytes(Other);
    }
    return *this;
  }
  TZeroedBytes& operator=(TZeroedBytes&& Other) noexcept {
    Block = std::move(Other.Block);
    Count = std::exchange(Other.Count, 0);
    return *this;
  }

  uint8_t* data() { return Block.get(); }
  const uint8_t* data() const { return Block.get(); }
  size_t size() const { return Count; }
  bool empty() const { return Count == 0; }

 private:
  struct TFree {
    void operator()(uint8_t* P) const { std::free(P); }
  };
  static uint8_t* Allocate(size_t Size) {
    if (Size == 0) return nullptr;
    void* p = std::calloc(Size, 1);
    if (!p) throw std::bad_alloc();
    return static_cast<uint8_t*>(p);
  }
  std::unique_ptr<uint8_t, TFree> Block;
  size_t Count = 0;
};

// The image buffer: Height rows of Stride bytes, zero-filled, bottom-up
// (image row Y, 0 = top, starts at Pixels + (Height - 1 - Y) x Stride).
class HBITMAP : public TRefObject {
  KV_CLASS(HBITMAP)
  TBitmapInfoHeader InfoHeader;
  // A working bitmap over the rows (top row first) for 8, 24 and 32 bits
  // per pixel; nil for 1, 2 and 4.
  Ref<TSysBitmap> View;
  TZeroedBytes Pixels;
  int32_t Stride = 0;

  // Image row Y (0 = top).
  uint8_t* Row(int32_t Y) { return Pixels.data() + size_t(InfoHeader.biHeight - 1 - Y) * size_t(Stride); }

 protected:
  void Dispose() override;
};

class HPALETTE : public TRefObject {
  KV_CLASS(HPALETTE)
  uint16_t Version = 0;
  std::vector<TPaletteEntry> Entries;
};

// An image context: the selected buffer and palette (not owned).
class HDC : public TRefObject {
  KV_CLASS(HDC)
  HBITMAP* SelectedBitmap = nullptr;
  HPALETTE* SelectedPalette = nullptr;
};

// Rows of Width pixels of BitsPerPixel bits padded to 4 bytes.
int64_t ImageStride(int64_t Width, int32_t BitsPerPixel);

// A new empty context; the caller owns it (DeleteImageContext).
HDC* CreateImageContext();
// A new zero-filled buffer described by Info's header, selected into
// Context; Bits receives its first byte. Usage must be 0 and the bits per
// pixel 1, 2, 4, 8, 24 or 32 (assertions). The caller owns the buffer
// (DeleteImageObject).
HBITMAP* CreateImageBuffer(HDC* Context, const TBitmapInfo& Info, uint32_t Usage, uint8_t*& Bits);
// Selects a buffer or a palette into Context; answers the one it replaces
// (nil for a nil context).
TRefObject* SelectIntoContext(HDC* Context, TRefObject* Object);
// Frees a buffer (with its view) or a palette; nil does nothing.
void DeleteImageObject(TRefObject* Object);
// Forgets the selections and frees the context; nil does nothing.
void DeleteImageContext(HDC* Context);
// A palette object holding a copy of LogPalette's version and entries.
HPALETTE* CreatePaletteObject(const TLogPalette& LogPalette);
// The index of the entry nearest to Colour (red in the low byte, then green,
// then blue) by the sum of squared differences, the first of equal ones;
// 0xFFFFFFFF for an empty or missing palette.
uint32_t NearestPaletteIndex(const HPALETTE* Palette, uint32_t Colour);

// zlib's deflate for the encoder: the result codes are zlib's.
int32_t DeflateInit(z_stream_s& Stream, int32_t Level);
int32_t Deflate(z_stream_s& Stream, int32_t Flush);
int32_t DeflateEnd(z_stream_s& Stream);

}  // namespace SysPngTypes
