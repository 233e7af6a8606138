// The GIF reader: GIF87a and GIF89a files, one image at a time, into
// `pfA8R8G8B8` direct bitmaps with the palette and transparency applied
// (transparent black where the data fail). The GIF picture loader (SysGifLoader) reads the first image and
// the frames of an atlas with it; the animated-GIF frame source reads frames
// one after another with ReadFrame and skips them with ReadNextImage.
// Frames come as they are stored (the image descriptor's rectangle only);
// placing them on the logical screen is the caller's business.
//
// The LZW data is decoded by the reader's own decoder with fixed tables
// (4096 prefix, suffix and length entries, an 8192-entry stack). Each code's
// string is written backwards straight into the index buffer where it
// belongs; only a string whose chain the length table cannot vouch for (a
// table damaged by codes beyond the next free one) is walked through the
// stack, which bounds it. Skipping an image reads its data in 4096-byte
// pieces and never decodes it.
//
// Limits: an image above kMaxGifPixels (half the picture stores' size limit:
// a decode holds a 4-byte bitmap and a 1-byte index per pixel, so it stays
// under 1 GiB) is refused with EGifError. An LZW stream that ends early, hits an end code
// or a circular table entry leaves the image fully transparent; the warnings
// go to the process log.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "foundation/runtime/SysObj.h"
#include "foundation/runtime/kxExceptions.h"
#include "graphics/bitmaps/kvBitmap.h"
#include "graphics/colour/kvColorTypes.h"
#include "graphics/geometry/kvRectUtils.h"
#include "graphics/pictures/kvPictureBudget.h"
#include "graphics/pictures/kvImage.h"

// The largest GIF image or screen decoded, in pixels.
inline constexpr int64_t kMaxGifPixels = MaxPicturePixels / 2;
// The frames atlas's own bound, in pixels (200 MiB at 4 bytes): the largest
// logical screen it is built for, the largest frame image it decodes, and
// the bound of the collected frames (cells × cell size) and so of the
// atlas. One atlas decode therefore holds at most the first image (within
// kMaxGifPixels), the atlas (two while it is remade) and one frame's
// indices within this bound each, whatever the file's size.
inline constexpr int64_t kMaxGifAtlasPixels = 52428800;  // 0x3200000

class TStream;

// An image the reader refuses to decode (above the picture-size limit).
class EGifError : public TCommonException {
  KV_CLASS(EGifError)
  using TCommonException::TCommonException;
};

// Progress of a reader: Stage 0 starting, 1 running, 2 ending; Continue
// False asks the reader to stop.
using TFPImgProgressEvent = TMethod<void(TObject* Sender, uint8_t Stage, uint8_t PercentDone, bool RedrawNow,
                                         const TRect& R, const String& Msg, bool& Continue)>;

class TFPCustomImageReader : public TRefObject {
  KV_CLASS(TFPCustomImageReader)
  TFPImgProgressEvent OnProgress;

  // Calls OnProgress when it is set.
  virtual void Progress(uint8_t Stage, uint8_t PercentDone, bool RedrawNow, const TRect& R, const String& Msg,
                        bool& Continue);
  virtual void InternalRead(TStream* Stream, Ref<TDirectBitmap>& Bitmap) = 0;
  virtual bool InternalCheck(TStream* Stream) = 0;
};

class TFPPalette : public TRefObject {
  KV_CLASS(TFPPalette)
  std::vector<TFColorA> Colors;  // its length is the capacity
  int32_t Count = 0;

  virtual void Clear();
  // Appends Colour (capacity 16 first, then doubling); answers its index.
  virtual int32_t Add(TFColorA Colour);
  // Count := N (0 for a negative N); the array grows when N exceeds it.
  void SetCount(int32_t N);
  // Entry Index, or transparent black beyond Count.
  TFColorA Entry(int32_t Index) const;
};

// The file's records, read field by field (little-endian).
// The header and logical screen descriptor: 13 bytes.
struct TGifHeader {
  char Signature[3];
  char Version[3];
  uint16_t ScreenWidth;
  uint16_t ScreenHeight;
  uint8_t Flags;  // bit 7 global colour table, bits 0..2 its size N
  uint8_t Background;
  uint8_t AspectRatio;
};

// The image descriptor after ",": 9 bytes.
struct TGifImageDescriptor {
  uint16_t Left;
  uint16_t Top;
  uint16_t Width;
  uint16_t Height;
  uint8_t Flags;  // bit 7 local colour table, bit 6 interlaced, bits 0..2 its size N
};

// The graphic control extension's 6 bytes.
struct TGifGraphicsControlExtension {
  uint8_t BlockSize;
  uint8_t Flags;  // bit 0 transparent colour, bits 2..4 disposal method
  uint16_t DelayTime;  // hundredths of a second
  uint8_t TransparentColorIndex;
  uint8_t Terminator;
};

class TFPReaderGif;

// The colour indices of an image. Growing leaves the new elements as the
// allocator hands them out, since the decoder writes every index it keeps,
// and the memory stays for the next image of the file.
class TGifIndexBuffer {
 public:
  uint8_t* data() { return Data.get(); }
  uint8_t* begin() { return Data.get(); }
  uint8_t* end() { return Data.get() + Size; }
  size_t size() const { return Size; }
  bool empty() const { return Size == 0; }
  uint8_t& operator[](size_t I) { return Data[I]; }
  // N elements; the contents are undefined when N exceeds the memory held.
  void resize(size_t N) {
    if (N > Capacity) {
      Data.reset();
      Capacity = Size = 0;
      Data.reset(new uint8_t[N]);
      Capacity = N;
    }
    Size = N;
  }
  void assign(size_t N, uint8_t Value) {
    resize(N);
    std::fill_n(Data.get(), N, Value);
  }
  void clear() { Size = 0; }
  // Empty, the memory given back.
  void release() {
    Data.reset();
    Size = Capacity = 0;
  }

 private:
  std::unique_ptr<uint8_t[]> Data;
  size_t Size = 0;
  size_t Capacity = 0;
};

// The state of the LZW decoder of one image.
struct TGifLzwState {
  static constexpr int32_t kTableSize = 4096;
  static constexpr int32_t kStackSize = 8192;
  // A sub-block of up to 255 bytes after the two carried bytes, and three
  // zero bytes so that gathering a code never reads past the buffer.
  static constexpr int32_t kBufferSize = 2 + 255 + 3;

  TStream* Stream = nullptr;
  TFPReaderGif* Reader = nullptr;
  std::array<uint32_t, kTableSize> Prefix{};
  std::array<uint32_t, kTableSize> Suffix{};
  // The length of each entry's string when its chain runs through earlier
  // entries of the same table only; 0 for an entry not (yet) made this way.
  std::array<uint16_t, kTableSize> Length{};
  bool TableReady = false;  // the first clear code set the table up
  int32_t FirstCode = 0;
  int32_t OldCode = 0;
  std::array<uint8_t, kBufferSize> Buffer{};
  std::array<uint32_t, kStackSize> Stack{};
  int32_t StackPtr = 0;
  int32_t CodeSize = 0;     // the current code width
  int32_t SetCodeSize = 0;  // the minimum code size
  int32_t MaxCode = 0;      // the next free code
  int32_t MaxCodeSize = 0;  // the limit of the current width
  int32_t ClearCode = 0;
  int32_t EndCode = 0;
  int32_t CurBit = 0;    // bit position in Buffer
  int32_t LastBit = 0;   // bits in Buffer
  int32_t LastByte = 0;  // bytes in Buffer
  bool Done = false;           // the data ended
  bool Fresh = false;          // no code read yet
  bool ZeroDataBlock = false;  // the zero-length block was read
  uint8_t ReadBuf = 0;
  bool Continue = true;
};

class TFPReaderGif : public TFPCustomImageReader {
  KV_CLASS(TFPReaderGif)
  static constexpr int32_t kSkipCacheSize = 4096;

  bool IsAnimated = false;
  int32_t LoopCount = 1;
  bool HasNetscapeBlock = false;
  TGifHeader Header{};
  TGifImageDescriptor Descriptor{};
  TGifGraphicsControlExtension GraphicControl{};
  bool Transparent = false;
  bool GraphicControlRead = false;
  TGifIndexBuffer Indices;  // (Height + 1) × Width
  int64_t IndicesSize = 0;
  TFPPalette* LocalPalette = nullptr;   // owned
  TFPPalette* GlobalPalette = nullptr;  // owned
  TFPPalette* ActivePalette = nullptr;  // one of the two
  int32_t Width = 0;
  int32_t Height = 0;
  // Images above it are refused with EGifError (the atlas lowers it for
  // the frames after the first).
  int64_t MaxPixels = kMaxGifPixels;
  // Set by a loader that holds its decode to the picture budget: the index
  // buffer (as it grows) and the bitmap ReadImage makes are charged here
  // before they are allocated; a charge the budget refuses raises
  // EGifError.
  TPictureCharge* Charge = nullptr;
  int64_t IndicesCharged = 0;  // of the index buffer, in Charge
  bool Interlaced = false;
  uint8_t TransparentIndex = 0;
  TFColorA SavedColor{};
  std::vector<uint8_t> SkipCache;  // kSkipCacheSize bytes once used
  int64_t SkipCachePos = 0;
  int64_t SkipCacheCount = 0;

  void InternalRead(TStream* Stream, Ref<TDirectBitmap>& Bitmap) override;
  bool InternalCheck(TStream* Stream) override;
  // A second decoder: all data sub-blocks of the image are read into one
  // buffer first and decoded from there into Indices.
  virtual bool ReadScanLine(TStream* Stream);
  // Fills Bitmap from Indices and ActivePalette; always True.
  virtual bool WriteScanLine(TBitmap* Bitmap);

  // The next image of an opened file into a new bitmap; nil at the trailer.
  // The same as FindNextImage, then ReadImage.
  void ReadFrame(TStream* Stream, Ref<TDirectBitmap>& Bitmap);
  // The first steps of ReadFrame: the previous image's palette entry put
  // back and the extensions up to the next image read; True when an image
  // follows (the stream is at its descriptor), False at the trailer.
  bool FindNextImage(TStream* Stream);
  // Descriptor, palette, analysis, decoding and filling of the image whose
  // introducer "," was just read, into a new bitmap of its own size.
  void ReadImage(TStream* Stream, Ref<TDirectBitmap>& Bitmap);
  // The same image written straight into Target instead, at its
  // descriptor's place on a screen of CellWidth × CellHeight pixels whose
  // left column is CellX of Target, and clipped to that screen. Nothing is
  // written when the decoding fails, so a cell that was transparent stays
  // so, as the image's own bitmap would be. True when the image covered
  // the whole screen with opaque pixels.
  bool ReadImageInto(TStream* Stream, TDirectBitmap* Target, int32_t CellX, int32_t CellWidth, int32_t CellHeight);
  // Skips the next image without decoding it; False at the trailer or when
  // its data end early.
  bool ReadNextImage(TStream* Stream);
  // The next block introducer, consuming extensions; ';' at the end.
  char ReadBlockIntroducer(TStream* Stream);

  void ReadGlobalPalette(TStream* Stream, int32_t N);
  void ReadLocalPalette(TStream* Stream, int32_t N);
  void SkipPalette(TStream* Stream, int32_t N);
  void AnalyzeImage();
  // Bytes charged to Charge when it is set; EGifError when refused.
  void ChargeGifBytes(int64_t Bytes);
  bool DecodeIndices(TStream* Stream);
  bool SkipImageData(TStream* Stream);

  // Decodes the next code and writes the first Room indices of its string
  // at Dest; answers the number written, or a negative number when the data
  // end (-1), an end code comes (-2) or the table holds a loop (-3).
  int32_t LzwDecodeString(TGifLzwState& State, uint8_t* Dest, int64_t Room);
  int32_t LzwReadCode(TGifLzwState& State, int32_t CodeWidth);

 protected:
  void Dispose() override;

 private:
  void ReadPalette(TStream* Stream, TFPPalette* Palette, int32_t N);
  void EnsurePalettes();
  // Descriptor, palette and analysis of the image whose introducer "," was
  // just read.
  void StartImage(TStream* Stream);
  // The decoded image from Indices and ActivePalette into Target with its
  // first pixel at (X, Y), rows of it at or beyond Rows and columns at or
  // beyond Columns left out. True when every pixel written is opaque.
  bool WriteIndices(TDirectBitmap* Target, int32_t X, int32_t Y, int32_t Columns, int32_t Rows);
  void ProgressAt(TStream* Stream, uint8_t Stage, bool& Continue);
};
