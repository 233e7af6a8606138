// The program's own PNG codec. A PNG file is read into a picture object,
// `TPNGObject`, which owns the file's chunks in file order; the header chunk
// holds the decoded image (a bottom-up image buffer of SysPngTypes plus an
// optional alpha plane) and the palette. The first IDAT chunk inflates the
// image data of all consecutive IDAT chunks, undoes the row filters and
// places the rows, plain or Adam7-interlaced. Every chunk can also write
// itself back; the IDAT chunk then encodes the image (the player never
// writes PNG files). `ExtractIccProfile` finds and inflates an embedded ICC
// profile without decoding the picture.
//
// Limits: width and height at most 65535 and within the picture-size limit
// of the picture stores; chunk lengths below 2^31 and within the stream;
// inflated texts and profiles within kMaxZtxtSize and kMaxIccpSize. Chunk
// CRCs are written but never verified.
//
// Sections: exceptions; chunk classes and the chunk list; the picture
// object; module functions. The implementation (SysPng.cpp) follows the
// same order and ends with the image-data codec.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/runtime/kxExceptions.h"
#include "foundation/streams/kvStream.h"
#include "graphics/bitmaps/SysBitmapUtils.h"
#include "graphics/pictures/kvPictureBudget.h"
#include "graphics/pictures/png/SysPngTypes.h"

// ---------------------------------------------------------------------------
// Exceptions. Each derives directly from the root exception; every raise of
// the module goes through TPNGObject::RaiseError (or RaisePngError).

#define KV_PNG_EXCEPTION(Name)    \
  class Name : public Exception { \
    KV_CLASS(Name)                \
    using Exception::Exception;   \
  };

KV_PNG_EXCEPTION(EPNGInvalidFileHeader)
KV_PNG_EXCEPTION(EPNGIHDRNotFirst)
KV_PNG_EXCEPTION(EPngInvalidIHDR)
KV_PNG_EXCEPTION(EPNGSizeExceeds)
KV_PNG_EXCEPTION(EPNGUnknownCompression)
KV_PNG_EXCEPTION(EPNGUnknownInterlace)
KV_PNG_EXCEPTION(EPNGUnknownCriticalChunk)
KV_PNG_EXCEPTION(EPNGInvalidPalette)
KV_PNG_EXCEPTION(EPNGMissingMultipleIDAT)
KV_PNG_EXCEPTION(EPNGZLIBError)
KV_PNG_EXCEPTION(EPNGNoImageData)
KV_PNG_EXCEPTION(EPNGHeaderNotPresent)
KV_PNG_EXCEPTION(EPngError)

#undef KV_PNG_EXCEPTION

// Creates the exception with Text and raises it.
template <class E>
[[noreturn]] void RaisePngError(const String& Text) {
  throw E(Text);
}

// ---------------------------------------------------------------------------
// Chunk classes

class TChunk;
class TPNGObject;

// A class reference of the chunk family: its name, its parent and how to
// make one for a picture object.
struct TChunkClassRec {
  const char* Name;
  const TChunkClassRec* Parent;
  TChunk* (*Make)(TPNGObject* Owner);
};
using TChunkClass = const TChunkClassRec*;

// The chunk type a class stands for: its class name from the seventh
// character on ("IHDR" for TChunkIHDR); empty for TChunk.
std::string GetChunkName(TChunkClass Class);

#define KV_CHUNK_CLASS(Name, ParentClass)                                                  \
  KV_CLASS(Name)                                                                           \
  static TChunkClass Class() {                                                             \
    static const TChunkClassRec rec{#Name, ParentClass::Class(),                           \
                                    [](TPNGObject* Owner) -> TChunk* { return new Name(Owner); }}; \
    return &rec;                                                                           \
  }                                                                                        \
  TChunkClass ClassRef() const override { return Class(); }

// The two constructors of a chunk class: for an owner, and for a derived
// class passing its own class reference on.
#define KV_CHUNK_CTORS(Name, ParentClass)                                  \
  explicit Name(TPNGObject* Owner) : ParentClass(Owner, Class()) {}        \
  Name(TPNGObject* Owner, TChunkClass AClass) : ParentClass(Owner, AClass) {}

// One chunk: its type and data. Data is always one byte longer than
// DataSize. Chunks are plain objects owned by their picture's chunk list.
class TChunk : public TObject {
  KV_CLASS(TChunk)
  static TChunkClass Class();
  virtual TChunkClass ClassRef() const { return Class(); }

  std::vector<uint8_t> Data;
  uint32_t DataSize = 0;
  TPNGObject* Owner = nullptr;
  std::string Name;  // the 4-byte chunk type as in the file

  // Sets Owner, a 1-byte Data and the type from GetChunkName of AClass
  // (the class being made) when it has exactly 4 characters.
  explicit TChunk(TPNGObject* Owner) : TChunk(Owner, Class()) {}
  TChunk(TPNGObject* Owner, TChunkClass AClass);

  std::string GetChunkName() const { return ::GetChunkName(ClassRef()); }
  // Resizes Data to Size (+1) bytes; new bytes are zero.
  void ResizeData(uint32_t Size);

  // Copies Name and Data.
  virtual void Assign(TChunk* Source);
  // Reads Size data bytes (a short read is no error here) and the CRC,
  // which is discarded; True.
  virtual bool LoadFromStream(TStream* Stream, const std::string& ChunkName, uint32_t Size);
  // Writes length, type, data and the CRC of type and data; True.
  virtual bool SaveToStream(TStream* Stream);
};

class TChunkIEND : public TChunk {
  KV_CHUNK_CLASS(TChunkIEND, TChunk)
  KV_CHUNK_CTORS(TChunkIEND, TChunk)
};

// The header chunk: the header values and the decoded image.
class TChunkIHDR : public TChunk {
  KV_CHUNK_CLASS(TChunkIHDR, TChunk)
  KV_CHUNK_CTORS(TChunkIHDR, TChunk)
  ~TChunkIHDR() override;

  SysPngTypes::HBITMAP* ImageBuffer = nullptr;
  SysPngTypes::HDC* ImageContext = nullptr;
  bool HasPalette = false;
  SysPngTypes::TBitmapInfo BitmapInfo{};
  int32_t BytesPerRow = 0;
  uint8_t* ImageData = nullptr;     // first byte of the image buffer
  SysPngTypes::TZeroedBytes ImageAlpha;  // Width x Height, top-down; empty when none
  // The working bitmap an RGB or RGB-with-alpha picture is decoded into
  // instead of the image buffer and alpha plane when its picture object asks
  // for it (TPNGObject::DecodeToBitmap): top-down rows of blue, green, red
  // (24 bits), and alpha (32 bits) for RGB with alpha. ImageData is then nil.
  Ref<TSysBitmap> ImageBitmap;
  // The mip level the image holds (TPNGObject::DecodeLevel; 0: the whole
  // picture). An ImageBitmap of a deeper level gets its rows through
  // RowBitmap (one row of the whole width) and Halver while they are
  // decoded; pictures with alpha are then held premultiplied
  // ("A8r8g8b8"), as halved levels are; an interlaced picture's rows are
  // put together there from its seven passes, each read by an inflation
  // of its own, so that no pass is held whole. Grey and palette pictures
  // are decoded whole: the level is made from the image buffer when the
  // picture is converted (ConvertPngToLevel).
  int32_t Level = 0;
  Ref<TSysBitmap> RowBitmap;
  std::unique_ptr<TRowHalver> Halver;
  uint32_t Width = 0;
  uint32_t Height = 0;
  uint8_t BitDepth = 0;
  uint8_t ColorType = 0;
  uint8_t CompressionMethod = 0;
  uint8_t FilterMethod = 0;
  uint8_t InterlaceMethod = 0;

  // Same class only ("The chunks must be compatible to be assigned.").
  void Assign(TChunk* Source) override;
  bool LoadFromStream(TStream* Stream, const std::string& ChunkName, uint32_t Size) override;
  bool SaveToStream(TStream* Stream) override;

  // Frees any previous image and allocates a zeroed one for the header
  // values (the image buffer, or ImageBitmap); frees the picture's cached
  // palette.
  void AllocateImage();
  void FreeImage();
};

// The image data chunk: decodes (load) or encodes (save) the whole image.
class TChunkIDAT : public TChunk {
  KV_CHUNK_CLASS(TChunkIDAT, TChunk)
  KV_CHUNK_CTORS(TChunkIDAT, TChunk)

  // Decoding and encoding state, alive during one load or save.
  TChunkIHDR* Header = nullptr;
  int32_t ImageWidth = 0;
  int32_t ImageHeight = 0;
  uint32_t RowBytes = 0;     // packed bytes of one row without the filter byte
  uint32_t PixelOffset = 0;  // how far back a filter looks
  // Encoder rows: None (previous-row copy), Sub, Up, Average, Paeth,
  // current row.
  std::vector<uint8_t> EncodeBuffers[6];
  std::vector<uint8_t> RowBuffers[2];  // filter byte, then the row
  bool RowUsed = false;                // RowBuffers[RowUsed] is the current row
  int64_t EndPos = 0;                  // where the current IDAT chunk's data end

  bool LoadFromStream(TStream* Stream, const std::string& ChunkName, uint32_t Size) override;
  bool SaveToStream(TStream* Stream) override;
};

// The palette chunk.
class TChunkPLTE : public TChunk {
  KV_CHUNK_CLASS(TChunkPLTE, TChunk)
  KV_CHUNK_CTORS(TChunkPLTE, TChunk)
  int32_t Count = 0;

  void Assign(TChunk* Source) override;
  bool LoadFromStream(TStream* Stream, const std::string& ChunkName, uint32_t Size) override;
  bool SaveToStream(TStream* Stream) override;
};

// The gamma chunk; its value lives in Data (big-endian).
class TChunkgAMA : public TChunk {
  KV_CHUNK_CLASS(TChunkgAMA, TChunk)
  // A new gAMA chunk holds the value 1.
  explicit TChunkgAMA(TPNGObject* Owner) : TChunkgAMA(Owner, Class()) {}
  TChunkgAMA(TPNGObject* Owner, TChunkClass AClass);

  uint32_t GetValue() const;
  void SetValue(uint32_t Value);

  void Assign(TChunk* Source) override;
  bool LoadFromStream(TStream* Stream, const std::string& ChunkName, uint32_t Size) override;
};

// The transparency chunk: alpha values of palette entries (255 beyond the
// chunk's), or the key of a grey or RGB picture. BitTransparency: always
// for grey and RGB; for palettes when exactly one entry is below 255.
class TChunktRNS : public TChunk {
  KV_CHUNK_CLASS(TChunktRNS, TChunk)
  KV_CHUNK_CTORS(TChunktRNS, TChunk)
  bool BitTransparency = false;
  uint8_t PaletteValues[256] = {};

  void Assign(TChunk* Source) override;
  bool LoadFromStream(TStream* Stream, const std::string& ChunkName, uint32_t Size) override;
  bool SaveToStream(TStream* Stream) override;
};

// The time chunk.
class TChunktIME : public TChunk {
  KV_CHUNK_CLASS(TChunktIME, TChunk)
  KV_CHUNK_CTORS(TChunktIME, TChunk)
  uint16_t Year = 0;
  uint8_t Month = 0, Day = 0, Hour = 0, Minute = 0, Second = 0;

  bool LoadFromStream(TStream* Stream, const std::string& ChunkName, uint32_t Size) override;
  bool SaveToStream(TStream* Stream) override;
};

// A text chunk: keyword and text.
class TChunktEXt : public TChunk {
  KV_CHUNK_CLASS(TChunktEXt, TChunk)
  KV_CHUNK_CTORS(TChunktEXt, TChunk)
  TByteString Keyword;
  TByteString Text;

  void Assign(TChunk* Source) override;
  bool LoadFromStream(TStream* Stream, const std::string& ChunkName, uint32_t Size) override;
  bool SaveToStream(TStream* Stream) override;
};

// A compressed text chunk; texts inflating beyond kMaxZtxtSize stay empty.
class TChunkzTXt : public TChunktEXt {
  KV_CHUNK_CLASS(TChunkzTXt, TChunktEXt)
  KV_CHUNK_CTORS(TChunkzTXt, TChunktEXt)

  bool LoadFromStream(TStream* Stream, const std::string& ChunkName, uint32_t Size) override;
  bool SaveToStream(TStream* Stream) override;
};

#undef KV_CHUNK_CLASS
#undef KV_CHUNK_CTORS

// ---------------------------------------------------------------------------
// The chunk list

class TPNGPointerList : public TObject {
  KV_CLASS(TPNGPointerList)
  explicit TPNGPointerList(TPNGObject* Owner) : Owner(Owner) {}

  TPNGObject* Owner;
  uint32_t Count = 0;
  std::vector<TObject*> Items;  // exactly Count entries

  // Removes the last occurrence of Item and answers it; nil when absent.
  virtual TObject* Remove(TObject* Item);
  // Appends Item.
  void Add(TObject* Item);
  // Resizes to N entries; new entries are nil.
  void SetSize(uint32_t N);
};

// The chunks of a picture, owned: dropping a slot by SetSize frees its
// chunk, Remove hands it to the caller.
class TPNGList : public TPNGPointerList {
  KV_CLASS(TPNGList)
  using TPNGPointerList::TPNGPointerList;
  ~TPNGList() override;

  // Nil at or beyond Count.
  TChunk* GetItem(uint32_t I) const { return I < Count ? static_cast<TChunk*>(Items[I]) : nullptr; }
  // Ignored at or beyond Count.
  void SetItem(uint32_t I, TChunk* Chunk) {
    if (I < Count) Items[I] = Chunk;
  }
  void Add(TChunk* Chunk) { TPNGPointerList::Add(Chunk); }
  TChunk* Remove(TChunk* Chunk) { return static_cast<TChunk*>(TPNGPointerList::Remove(Chunk)); }
  void SetSize(uint32_t N);
  // Frees every chunk and empties the list.
  void Clear();

  // The first chunk of class T or a class derived from it; nil when absent.
  template <class T>
  T* ItemFromClass() const {
    for (uint32_t i = 0; i < Count; ++i)
      if (T* chunk = dynamic_cast<T*>(static_cast<TChunk*>(Items[i]))) return chunk;
    return nullptr;
  }
};

// ---------------------------------------------------------------------------
// The picture object

// Row filter kinds; TPngFilters is a set of them (bit per kind).
enum class TPngFilter : uint8_t { None = 0, Sub = 1, Up = 2, Average = 3, Paeth = 4 };
using TPngFilters = uint8_t;
constexpr TPngFilters PngFilterBit(TPngFilter Filter) { return TPngFilters(1u << uint8_t(Filter)); }

enum TTransparencyKind : uint8_t { trNone = 0, trBinary = 1, trPartial = 2 };

class TPNGObject : public TObject {
  KV_CLASS(TPNGObject)
  TPNGObject();
  ~TPNGObject() override;
  TPNGObject(const TPNGObject&) = delete;
  TPNGObject& operator=(const TPNGObject&) = delete;

  uint8_t InverseGammaTable[256];  // display value to file value; for writing
  SysPngTypes::HPALETTE* CachedPalette = nullptr;
  TPngFilters Filters = PngFilterBit(TPngFilter::Sub);
  uint8_t CompressionLevel = 7;
  int32_t IdatChunkSize = 65535;
  uint8_t InterlaceMethod = 0;
  TPNGList Chunks;
  uint8_t GammaTable[256];  // file value to display value
  // Set before LoadFromStream by a reader that wants the picture as a
  // working bitmap: an RGB or RGB-with-alpha picture (8 or 16 bits, not
  // empty) is then decoded straight into the header's ImageBitmap, whose
  // format is the loader's (pfR8G8B8, or pfA8R8G8B8 with alpha), and no
  // image buffer is made. Every other picture uses the image buffer.
  bool DecodeToBitmap = false;
  // With DecodeToBitmap: the mip level decoded (see TChunkIHDR::Level), -1
  // for the opening level of the decode bound (PictureOpeningLevel). The
  // pixels made, and the buffers held while they are made (the rows the
  // halving keeps, the passes of an interlaced picture read side by side),
  // are charged to Charge on the picture budget first; a
  // charge the budget refuses raises EPNGSizeExceeds, unless
  // ChargeMayRefuse is False (the charge is then forced).
  int32_t DecodeLevel = 0;
  bool ChargeMayRefuse = true;
  TPictureCharge Charge;

  // Reads a whole PNG file from the stream's position. Raises the module's
  // exceptions, and EStreamReadError when the data end early.
  void LoadFromStream(TStream* Stream);
  // Identity gamma tables, no chunks.
  void ClearChunks();
  bool HeaderPresent() const;
  // The first chunk; EPNGHeaderNotPresent without a header.
  TChunkIHDR* Header() const;
  uint32_t Width() const;
  uint32_t Height() const;
  // Packed bytes of one row of the file's image data and how far back a
  // filter looks; both 0 without a header.
  void GetRowLayout(uint32_t& RowBytes, uint32_t& PixelOffset) const;
  TTransparencyKind TransparencyKind() const;
  // Row Y (0 = top) of the image buffer and of the alpha plane (nil when
  // the picture has none; both nil when it was decoded into ImageBitmap).
  uint8_t* Scanline(int32_t Y) const;
  uint8_t* AlphaScanline(int32_t Y) const;
  // One pixel as a colour (red in the low byte, then green, then blue);
  // outside the image, or without an image buffer, 0 and not written.
  virtual uint32_t GetPixel(int32_t X, int32_t Y);
  virtual void SetPixel(int32_t X, int32_t Y, uint32_t Colour);

  template <class E>
  [[noreturn]] void RaiseError(const String& Text) const {
    RaisePngError<E>(Text);
  }

  // Frees the cached palette object.
  void FreeCachedPalette();
};

// ---------------------------------------------------------------------------
// Module functions

// Inflated iCCP profiles and zTXt texts are refused beyond these sizes.
inline constexpr size_t kMaxIccpSize = 16 * 1024 * 1024;
inline constexpr size_t kMaxZtxtSize = 1024 * 1024;

// The standard CRC-32 of the PNG format over Bytes, continuing Crc (start
// with 0). Its table is built once.
uint32_t PngCrc32(uint32_t Crc, const uint8_t* Bytes, size_t Count);

// A chunk of the first registered class standing for Name (TChunk when
// none), made for Owner, with its Name set.
TChunk* CreateChunkForName(TPNGObject* Owner, const std::string& Name);

// The inflated ICC profile of a PNG stream, read from its position; empty
// when the stream is no PNG or embeds no readable profile.
TByteDynArray ExtractIccProfile(TStream* Stream);

// Whole-buffer zlib inflation (output gathered in 256-byte pieces) and
// deflation. False with zlib's message on a zlib error; inflation also
// fails when the output would exceed Limit bytes.
bool InflateBuffer(const uint8_t* Data, size_t Size, size_t Limit, TByteDynArray& Output, String& ErrorText);
bool DeflateBuffer(const uint8_t* Data, size_t Size, int32_t Level, TByteDynArray& Output, String& ErrorText);

// Packed bytes of a row of Pixels pixels in the file's layout.
uint32_t PackedRowBytes(uint32_t Pixels, uint8_t ColorType, uint8_t BitDepth);

// The sample of Depth bits (1, 2, 4 or 8) at column X of a packed row,
// high-order bits first.
uint8_t PackedSample(const uint8_t* Row, uint32_t X, uint32_t Depth);

// Undoes the filter of Row (byte 0 the filter type, then RowBytes bytes)
// against Previous (same layout); unknown filter types leave it unchanged.
void UnfilterRow(uint8_t* Row, const uint8_t* Previous, uint32_t RowBytes, uint32_t PixelOffset);

// Module start-up: the chunk-class list.
void InitSysPng();
