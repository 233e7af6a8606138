// Named pixel formats and pixel converters: the abstract types and the two
// process-wide entry points every bitmap copy, picture store, decoder and
// texture upload goes through.
//
// A format is named by its channels from the highest bits down ("A8R8G8B8",
// "R5G6B5"; lower case r, g, b, y mark premultiplied channels). There is one
// format object per name in the process, so formats compare by identity.
// A converter turns a run of pixels of one format into another; there is one
// per (destination, source) pair, made on first request.
//
// The entry points are nil until SysPixelFormat starts; it installs them and
// makes the standard formats below. Formats and converters are never freed
// while the program runs.
#pragma once

#include <cstdint>
#include <span>

#include "foundation/runtime/SysObj.h"
#include "graphics/colour/kvColorTypes.h"

class TCommonPixelFormat;

class TPixelFormat : public TRefObject {
  KV_CLASS(TPixelFormat)
  TByteString Name;            // UTF-8, compared byte for byte
  bool HasRGB = false;         // at least one of R, G, B
  bool HasLuma = false;        // a Y channel
  bool HasAlpha = false;       // an A channel
  bool Premultiplied = false;  // a channel written in lower case
  bool BitPacked = false;      // a channel width that is not a multiple of 8
  int32_t BytesPerPixel = 0;   // (BitsPerPixel − 1) div 8 + 1
  int32_t BitsPerPixel = 0;    // the sum of the channel widths
};

// Converts runs of pixels from the format whose chain holds it into Dest.
// Count pixels are read from Src at byte SrcOffset and written into Dst from
// element DstOffset, Dst seen as bytes, words, `TFColor` or `TFColorA`. The
// caller guarantees room for Count pixels on both sides.
class TPixelConverter : public TRefObject {
  KV_CLASS(TPixelConverter)
  TCommonPixelFormat* Dest = nullptr;  // the destination format
  TPixelConverter* Next = nullptr;     // the next converter of the source's chain

  virtual void ConvertBytes(std::span<uint8_t> Dst, std::span<const uint8_t> Src, int32_t DstOffset,
                            int32_t SrcOffset, int32_t Count) = 0;
  virtual void ConvertWords(std::span<uint16_t> Dst, std::span<const uint8_t> Src, int32_t DstOffset,
                            int32_t SrcOffset, int32_t Count) = 0;
  virtual void ConvertColors(std::span<TFColor> Dst, std::span<const uint8_t> Src, int32_t DstOffset,
                             int32_t SrcOffset, int32_t Count) = 0;
  virtual void ConvertColorsA(std::span<TFColorA> Dst, std::span<const uint8_t> Src, int32_t DstOffset,
                              int32_t SrcOffset, int32_t Count) = 0;
};

// The one format of a UTF-16 name, made on first request. A name that does
// not follow the grammar is an assertion failure.
using TCreatePixelFormatHook = TPixelFormat* (*)(const String& Name);
// The converter from Source to Dest, made on first request; nil when either
// format is nil.
using TGetPixelConverterHook = TPixelConverter* (*)(TPixelFormat* Dest, TPixelFormat* Source);

extern TCreatePixelFormatHook CreatePixelFormatHook;
extern TGetPixelConverterHook GetPixelConverterHook;

// The standard formats, made at start-up.
extern TPixelFormat* pfY8;
extern TPixelFormat* pfA8;
extern TPixelFormat* pfR8G8B8;
extern TPixelFormat* pfB8G8R8;
extern TPixelFormat* pfA8R8G8B8;
extern TPixelFormat* pfA8B8G8R8;
extern TPixelFormat* pfX8B8G8R8;
extern TPixelFormat* pfA8r8g8b8;
extern TPixelFormat* pfA8b8g8r8;
extern TPixelFormat* pfR5G6B5;
extern TPixelFormat* pfX1R5G5B5;
extern TPixelFormat* pfA16R16G16B16;
