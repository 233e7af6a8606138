// The implementation of pixel formats and converters behind the entry points
// of kvPixelFormat: name parsing, the process-wide table of formats (16 hash
// chains), the per-source chains of converters, the generic converters (a
// direct copy, a byte map, a bit-field map through lookup tables) and the
// hand-written converters of the common pairs, registered at start-up ahead
// of the generic ones.
//
// Chains only grow, always at the head; a new entry's Next is set before it
// is published with release, and readers load heads with acquire, so lookups
// take no lock on a hit. Creation is serialised by PixelFormatLock (formats)
// and by each source format's ConverterLock (converters).
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "foundation/threads/kxThreads2.h"
#include "graphics/bitmaps/kvPixelFormat.h"

// Channel kinds. A and Y share kind 4; the letter tells them apart.
enum : uint8_t { pkX = 0, pkR = 1, pkG = 2, pkB = 3, pkAY = 4 };

struct TPixelPart {
  uint8_t Kind = pkX;
  int32_t Bits = 0;
  uint8_t Premultiplied = 0;  // the letter was lower case
  char Letter = 0;            // the letter as written in the name
};
using TPartList = std::vector<TPixelPart>;

// The parts handed to the converter builders, lowest bits first.
struct TConvertFormat {
  TPartList Parts;
  int32_t PartCount = 0;
};

class TCommonPixelFormat : public TPixelFormat {
  KV_CLASS(TCommonPixelFormat)
  TCommonPixelFormat* Next = nullptr;  // the next format of the same bucket
  TPartList Parts;                     // lowest bits first
  int32_t PartCount = 0;
  Ref<TCriticalSection> ConverterLock;  // guards additions to Converters
  std::atomic<TPixelConverter*> Converters{nullptr};

 protected:
  void Dispose() override;
};

// Parses a format name into parts (lowest bits first) and flags. False when
// the name does not follow the grammar.
bool ParsePixelFormatName(const TByteString& Name, TCommonPixelFormat& Format);

// The entry points installed at start-up.
TPixelFormat* FindOrCreatePixelFormat(const String& Name);
TPixelConverter* GetPixelConverter(TPixelFormat* Dest, TPixelFormat* Source);
// F itself when it is a common format, else the common format of its name;
// nil for nil.
TCommonPixelFormat* PixelFormatOf(TPixelFormat* F);

// Implements the four conversion slots by computing the two start addresses
// and calling ConvertRun.
class TConvertOperator : public TPixelConverter {
  KV_CLASS(TConvertOperator)
  void ConvertBytes(std::span<uint8_t> Dst, std::span<const uint8_t> Src, int32_t DstOffset, int32_t SrcOffset,
                    int32_t Count) override;
  void ConvertWords(std::span<uint16_t> Dst, std::span<const uint8_t> Src, int32_t DstOffset, int32_t SrcOffset,
                    int32_t Count) override;
  void ConvertColors(std::span<TFColor> Dst, std::span<const uint8_t> Src, int32_t DstOffset, int32_t SrcOffset,
                     int32_t Count) override;
  void ConvertColorsA(std::span<TFColorA> Dst, std::span<const uint8_t> Src, int32_t DstOffset,
                      int32_t SrcOffset, int32_t Count) override;
  virtual void ConvertRun(void* Dst, const void* Src, int32_t Count) = 0;
};

// Puts a freshly created converter at the head of Source's chain, so that it
// is found before any generic converter of the pair. The chain takes over the
// creator's reference.
void RegisterPixelConverter(TPixelFormat* Dest, TPixelFormat* Source, TConvertOperator* Converter);
// The generic converter of a pair, linked in front of Next.
TPixelConverter* CreateConverter(TCommonPixelFormat* Dest, TCommonPixelFormat* Source, TPixelConverter* Next);

// The value of a destination channel that has no source: 0 for X, R, G, B
// and 255 for A or Y.
inline constexpr uint32_t DefaultByKind[5] = {0, 0, 0, 0, 255};

// Same format on both sides: a plain copy.
class TDirectConvertor : public TConvertOperator {
  KV_CLASS(TDirectConvertor)
  int32_t BytesPerPixel = 0;
  void ConvertRun(void* Dst, const void* Src, int32_t Count) override;
};

// The byte map of a byte converter: copied bytes, constant bytes and the
// pixel sizes on both sides.
struct TConvertByte {
  std::vector<int32_t> SrcIndex;
  std::vector<int32_t> DstIndex;
  int32_t MapCount = 0;
  std::vector<int32_t> ConstIndex;
  std::vector<uint32_t> ConstValue;
  int32_t ConstCount = 0;
  int32_t SrcStep = 0;
  int32_t DstStep = 0;
};

class TByteConvertor : public TConvertOperator {
  KV_CLASS(TByteConvertor)
  TConvertByte Map;
  void ConvertRun(void* Dst, const void* Src, int32_t Count) override;
};

// The lookup tables of a bit converter.
struct TBitConvert {
  TConvertFormat Source;
  TConvertFormat Dest;
  int32_t SrcBytes = 0;
  int32_t DstBytes = 0;
  int32_t TableOffset[5] = {-1, -1, -1, -1, -1};
  uint32_t Constant[5] = {0, 0, 0, 0, 0};
  std::vector<uint32_t> Table;
};

class TBitConvertor : public TConvertOperator {
  KV_CLASS(TBitConvertor)
  TBitConvert Tables;
  void ConvertRun(void* Dst, const void* Src, int32_t Count) override;
};

// The hand-written converters of the common pairs.
class TAYtoRGBConvertor : public TConvertOperator {
  KV_CLASS(TAYtoRGBConvertor)
  void ConvertRun(void* Dst, const void* Src, int32_t Count) override;
};

// Grey into one of the 16-bit formats: the value is narrowed per channel
// like the bit converter narrows (v shr (8 − width)) and repeated into the
// three colour channels; the unused top bit of "X1R5G5B5" stays 0.
class TAYto16Convertor : public TConvertOperator {
  KV_CLASS(TAYto16Convertor)
  explicit TAYto16Convertor(bool green6) : Green6(green6) {}
  bool Green6;  // "R5G6B5"; else "X1R5G5B5"
  void ConvertRun(void* Dst, const void* Src, int32_t Count) override;
};

class TRGBToRGBA : public TConvertOperator {
  KV_CLASS(TRGBToRGBA)
  void ConvertRun(void* Dst, const void* Src, int32_t Count) override;
};

class TRGBAToRGB : public TConvertOperator {
  KV_CLASS(TRGBAToRGB)
  void ConvertRun(void* Dst, const void* Src, int32_t Count) override;
};

class TR5G6B5ToBGR8 : public TConvertOperator {
  KV_CLASS(TR5G6B5ToBGR8)
  void ConvertRun(void* Dst, const void* Src, int32_t Count) override;
};

class TX1R5G5B5ToBGR8 : public TConvertOperator {
  KV_CLASS(TX1R5G5B5ToBGR8)
  void ConvertRun(void* Dst, const void* Src, int32_t Count) override;
};

class TBGRAToPremulBGRA : public TConvertOperator {
  KV_CLASS(TBGRAToPremulBGRA)
  void ConvertRun(void* Dst, const void* Src, int32_t Count) override;
};

class TPremulBGRAToBGRA : public TConvertOperator {
  KV_CLASS(TPremulBGRAToBGRA)
  void ConvertRun(void* Dst, const void* Src, int32_t Count) override;
};

// Module start-up: the lock, the entry points, the standard formats and the
// special converters, in that order.
void InitSysPixelFormat();
