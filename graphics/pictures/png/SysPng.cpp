// Sections:
//   [texts]      the exception messages
//   [helpers]    big-endian values, CRC-32, chunk framing, zlib texts
//   [chunks]     TChunk and the chunk classes
//   [list]       the chunk list
//   [picture]    TPNGObject and the file reader
//   [functions]  CreateChunkForName, ExtractIccProfile, Inflate/DeflateBuffer
//   [codec]      the image buffer, row layout, filters, decoder and encoder
#include "graphics/pictures/png/SysPng.h"

#include <zlib.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>

#include "foundation/streams/kxZLib.h"
#include "graphics/bitmaps/SysBitmap.h"
#include "graphics/bitmaps/SysBitmapUtils.h"
#include "graphics/bitmaps/kvBitmap.h"
#include "graphics/bitmaps/kvPixelFormat.h"
#include "graphics/pictures/kvImage.h"

using namespace SysPngTypes;

// ---------------------------------------------------------------------------
// [texts]

namespace {

const String kInvalidFileHeaderText =
    u"The file being readed is not a valid \"Portable Network Graphics\" image because it contains an invalid "
    u"header. This file may be corruped, try obtaining it again.";
const String kIHDRNotFirstText =
    u"This \"Portable Network Graphics\" image is not supported or it might be invalid.\r\n"
    u"(IHDR chunk is not the first)";
const String kInvalidIHDRText =
    u"The \"Portable Network Graphics\" image could not be loaded because one of its main piece of data (ihdr) "
    u"might be corrupted";
const String kSizeExceedsText =
    u"This \"Portable Network Graphics\" image is not supported because either it's width or height exceeds the "
    u"maximum size, which is 65535 pixels length.";
const String kOverBudgetText =
    u"This \"Portable Network Graphics\" image does not fit in the memory left for pictures.";
const String kUnknownCompressionText =
    u"This \"Portable Network Graphics\" image is encoded with an unknown compression scheme which could not be "
    u"decoded.";
const String kUnknownInterlaceText =
    u"This \"Portable Network Graphics\" image uses an unknown interlace scheme which could not be decoded.";
const String kUnknownCriticalChunkText =
    u"This \"Portable Network Graphics\" image contains an unknown critical part which could not be decoded.";
const String kInvalidPaletteText = u"The \"Portable Network Graphics\" image contains an invalid palette.";
const String kMissingMultipleIDATText =
    u"This \"Portable Network Graphics\" image is invalid because it has missing image parts.";
const String kZLIBErrorText =
    u"Could not decompress the image because it contains invalid compressed data.\r\n Description: ";
const String kNoImageDataText = u"This \"Portable Network Graphics\" image contains no data.";
const String kHeaderNotPresentText =
    u"This operation is not valid because the current image contains no valid header.";
const String kChunksNotCompatibleText = u"The chunks must be compatible to be assigned.";

// ---------------------------------------------------------------------------
// [helpers]

constexpr uint8_t kPngSignature[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
// The widest and tallest picture a header may announce.
constexpr uint32_t kMaxPngSide = 65535;
// Chunk lengths from here on are refused.
constexpr uint32_t kMaxChunkLength = 0x80000000u;
// Compressed image data are read in pieces of this size.
constexpr int32_t kInflateInputSize = 65535;

uint32_t ReadBE32(const uint8_t* P) {
  return (uint32_t(P[0]) << 24) | (uint32_t(P[1]) << 16) | (uint32_t(P[2]) << 8) | P[3];
}

void StoreBE32(uint8_t* P, uint32_t V) {
  P[0] = uint8_t(V >> 24);
  P[1] = uint8_t(V >> 16);
  P[2] = uint8_t(V >> 8);
  P[3] = uint8_t(V);
}

void WriteBytes(TStream* Stream, const uint8_t* Bytes, size_t Count) {
  if (Count == 0) return;
  if (Stream->Write(TReadBuffer(Bytes, Count), 0, int32_t(Count)) != int32_t(Count)) throw EStreamWriteError();
}

void WriteBE32(TStream* Stream, uint32_t V) {
  uint8_t b[4];
  StoreBE32(b, V);
  WriteBytes(Stream, b, 4);
}

// Length, type, data and the CRC of type and data.
void WriteChunk(TStream* Stream, const std::string& Name, const uint8_t* Data, uint32_t Size) {
  uint8_t type[4] = {};
  std::memcpy(type, Name.data(), std::min<size_t>(Name.size(), 4));
  WriteBE32(Stream, Size);
  WriteBytes(Stream, type, 4);
  WriteBytes(Stream, Data, Size);
  WriteBE32(Stream, PngCrc32(PngCrc32(0, type, 4), Data, Size));
}

// Reads a chunk's length and type. Lengths of 2^31 or more, or beyond what
// is left in the stream, raise the stream read error before anything is
// allocated for the chunk.
void ReadChunkHeader(TStream* Stream, uint32_t& Length, std::string& Type) {
  Length = Stream->ReadDWordBE();
  char type[4];
  if (Stream->ReadData(TWriteBuffer(reinterpret_cast<uint8_t*>(type), 4), 4) != 4) throw EStreamReadError();
  Type.assign(type, 4);
  if (Length >= kMaxChunkLength) throw EStreamReadError();
  if (Stream->GetSize() >= 0 && int64_t(Length) > Stream->GetRemaining()) throw EStreamReadError();
}

// zlib's description of a result code.
String ZErrorText(int32_t Code) {
  try {
    ZCheck(Code);
  } catch (const EZLibError& e) {
    return e.Message();
  }
  return String();
}

// True when a header's size keeps within the limits: each side at most
// 65535 and the picture within the stores' picture-size limit. A side of 0
// is read (the picture has no pixels; the loader refuses it).
bool HeaderSizeAllowed(uint32_t Width, uint32_t Height) {
  if (Width > kMaxPngSide || Height > kMaxPngSide) return false;
  return Width == 0 || Height == 0 || PictureSizeAllowed(Width, Height);
}

// The bit depths the PNG format allows for each colour type; colour types
// it does not know are refused when the image is allocated.
bool BitDepthAllowed(uint8_t ColorType, uint8_t BitDepth) {
  switch (ColorType) {
    case 0: return BitDepth == 1 || BitDepth == 2 || BitDepth == 4 || BitDepth == 8 || BitDepth == 16;
    case 3: return BitDepth == 1 || BitDepth == 2 || BitDepth == 4 || BitDepth == 8;
    case 2:
    case 4:
    case 6: return BitDepth == 8 || BitDepth == 16;
    default: return true;
  }
}

void IdentityTable(uint8_t (&Table)[256]) {
  for (int i = 0; i < 256; ++i) Table[i] = uint8_t(i);
}

// The registered chunk classes, in registration order.
std::vector<TChunkClass> gChunkClasses;

}  // namespace

uint32_t PngCrc32(uint32_t Crc, const uint8_t* Bytes, size_t Count) {
  static uint32_t table[256];
  static std::once_flag once;
  std::call_once(once, [] {
    for (uint32_t n = 0; n < 256; ++n) {
      uint32_t c = n;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      table[n] = c;
    }
  });
  uint32_t c = ~Crc;
  for (size_t i = 0; i < Count; ++i) c = table[(c ^ Bytes[i]) & 0xFF] ^ (c >> 8);
  return ~c;
}

// ---------------------------------------------------------------------------
// [chunks]

std::string GetChunkName(TChunkClass Class) {
  std::string name = Class ? Class->Name : "";
  return name.size() > 6 ? name.substr(6) : std::string();
}

TChunkClass TChunk::Class() {
  static const TChunkClassRec rec{"TChunk", nullptr, [](TPNGObject* Owner) { return new TChunk(Owner); }};
  return &rec;
}

TChunk::TChunk(TPNGObject* Owner, TChunkClass AClass) : Data(1, 0), Owner(Owner) {
  std::string name = ::GetChunkName(AClass);
  if (name.size() == 4) Name = name;
}

void TChunk::ResizeData(uint32_t Size) {
  Data.resize(size_t(Size) + 1, 0);
  Data[Size] = 0;
  DataSize = Size;
}

void TChunk::Assign(TChunk* Source) {
  Name = Source->Name;
  Data = Source->Data;
  DataSize = Source->DataSize;
}

bool TChunk::LoadFromStream(TStream* Stream, const std::string& ChunkName, uint32_t Size) {
  Name = ChunkName;
  Data.assign(size_t(Size) + 1, 0);
  DataSize = Size;
  if (Size > 0) Stream->ReadData(TWriteBuffer(Data.data(), Size), int32_t(Size));
  Stream->ReadDWordBE();  // the CRC, never verified
  return true;
}

bool TChunk::SaveToStream(TStream* Stream) {
  WriteChunk(Stream, Name, Data.data(), DataSize);
  return true;
}

// TChunkIHDR -------------------------------------------------------------------

TChunkIHDR::~TChunkIHDR() { FreeImage(); }

void TChunkIHDR::Assign(TChunk* Source) {
  if (Source->ClassRef() != Class()) RaisePngError<EPngError>(kChunksNotCompatibleText);
  auto* source = static_cast<TChunkIHDR*>(Source);
  Width = source->Width;
  Height = source->Height;
  BitDepth = source->BitDepth;
  ColorType = source->ColorType;
  CompressionMethod = source->CompressionMethod;
  FilterMethod = source->FilterMethod;
  InterlaceMethod = source->InterlaceMethod;
  AllocateImage();
  if (ImageBuffer && source->ImageBuffer && ImageBuffer->Pixels.size() == source->ImageBuffer->Pixels.size())
    ImageBuffer->Pixels = source->ImageBuffer->Pixels;
  if (ImageAlpha.size() == source->ImageAlpha.size()) ImageAlpha = source->ImageAlpha;
  std::memcpy(BitmapInfo.bmiColors, source->BitmapInfo.bmiColors, sizeof(BitmapInfo.bmiColors));
}

bool TChunkIHDR::LoadFromStream(TStream* Stream, const std::string& ChunkName, uint32_t Size) {
  // 1. The data, at least 13 bytes.
  TChunk::LoadFromStream(Stream, ChunkName, Size);
  if (DataSize < 13) Owner->RaiseError<EPngInvalidIHDR>(kInvalidIHDRText);
  // 2. The header values.
  Width = ReadBE32(&Data[0]);
  Height = ReadBE32(&Data[4]);
  BitDepth = Data[8];
  ColorType = Data[9];
  CompressionMethod = Data[10];
  FilterMethod = Data[11];
  InterlaceMethod = Data[12];
  // 3. Refusals; the filter method is ignored. Sizes also keep within the
  // picture-size limit, and a bit depth the colour type does not allow is
  // refused as a broken header.
  if (!HeaderSizeAllowed(Width, Height)) Owner->RaiseError<EPNGSizeExceeds>(kSizeExceedsText);
  if (CompressionMethod != 0) Owner->RaiseError<EPNGUnknownCompression>(kUnknownCompressionText);
  if (InterlaceMethod > 1) Owner->RaiseError<EPNGUnknownInterlace>(kUnknownInterlaceText);
  if (!BitDepthAllowed(ColorType, BitDepth)) Owner->RaiseError<EPngInvalidIHDR>(kInvalidIHDRText);
  // 4. The image.
  Owner->InterlaceMethod = InterlaceMethod;
  AllocateImage();
  return true;
}

bool TChunkIHDR::SaveToStream(TStream* Stream) {
  ResizeData(13);
  StoreBE32(&Data[0], Width);
  StoreBE32(&Data[4], Height);
  Data[8] = BitDepth == 2 ? 4 : BitDepth;
  Data[9] = ColorType;
  Data[10] = CompressionMethod;
  Data[11] = FilterMethod;
  Data[12] = Owner->InterlaceMethod;
  return TChunk::SaveToStream(Stream);
}

// TChunkPLTE -------------------------------------------------------------------

void TChunkPLTE::Assign(TChunk* Source) {
  if (Source->ClassRef() != Class()) RaisePngError<EPngError>(kChunksNotCompatibleText);
  Count = static_cast<TChunkPLTE*>(Source)->Count;
}

bool TChunkPLTE::LoadFromStream(TStream* Stream, const std::string& ChunkName, uint32_t Size) {
  TChunk::LoadFromStream(Stream, ChunkName, Size);
  if (DataSize % 3 != 0 || DataSize / 3 > 256) Owner->RaiseError<EPNGInvalidPalette>(kInvalidPaletteText);
  Count = int32_t(DataSize / 3);
  TChunkIHDR* header = Owner->Header();
  const uint8_t* gamma = Owner->GammaTable;
  for (int32_t i = 0; i < Count; ++i) {
    TRGBQuad& quad = header->BitmapInfo.bmiColors[i];
    quad.rgbRed = gamma[Data[size_t(i) * 3]];
    quad.rgbGreen = gamma[Data[size_t(i) * 3 + 1]];
    quad.rgbBlue = gamma[Data[size_t(i) * 3 + 2]];
    quad.rgbReserved = 0;
  }
  return true;
}

bool TChunkPLTE::SaveToStream(TStream* Stream) {
  const int32_t count = std::clamp(Count, 0, 256);
  ResizeData(uint32_t(count) * 3);
  TChunkIHDR* header = Owner->Header();
  const uint8_t* inverse = Owner->InverseGammaTable;
  for (int32_t i = 0; i < count; ++i) {
    const TRGBQuad& quad = header->BitmapInfo.bmiColors[i];
    Data[size_t(i) * 3] = inverse[quad.rgbRed];
    Data[size_t(i) * 3 + 1] = inverse[quad.rgbGreen];
    Data[size_t(i) * 3 + 2] = inverse[quad.rgbBlue];
  }
  return TChunk::SaveToStream(Stream);
}

// TChunkgAMA -------------------------------------------------------------------

TChunkgAMA::TChunkgAMA(TPNGObject* Owner, TChunkClass AClass) : TChunk(Owner, AClass) { SetValue(1); }

uint32_t TChunkgAMA::GetValue() const { return DataSize == 4 ? ReadBE32(Data.data()) : 1; }

void TChunkgAMA::SetValue(uint32_t Value) {
  ResizeData(4);
  StoreBE32(Data.data(), Value);
}

void TChunkgAMA::Assign(TChunk* Source) {
  if (Source->ClassRef() != Class()) RaisePngError<EPngError>(kChunksNotCompatibleText);
  SetValue(static_cast<TChunkgAMA*>(Source)->GetValue());
}

namespace {

// Power(B, E): 1 for E 0, 0 for B 0, else exp(E ln B).
double GammaPower(double Base, double Exponent) {
  if (Exponent == 0) return 1;
  if (Base == 0) return 0;
  return std::exp(Exponent * std::log(Base));
}

}  // namespace

bool TChunkgAMA::LoadFromStream(TStream* Stream, const std::string& ChunkName, uint32_t Size) {
  TChunk::LoadFromStream(Stream, ChunkName, Size);
  if (DataSize != 4) SetValue(1);
  const uint32_t g = GetValue();
  if (g == 0) return true;
  const double exponent = 1.0 / (double(g) / 100000.0 * 2.2);
  for (int i = 0; i < 256; ++i) {
    // Rounds to the nearest integer, halves to even (the default mode).
    const double v = std::nearbyint(255.0 * GammaPower(i / 255.0, exponent));
    const uint8_t value = uint8_t(std::clamp(v, 0.0, 255.0));
    Owner->GammaTable[i] = value;
    Owner->InverseGammaTable[value] = uint8_t(i);
  }
  return true;
}

// TChunktRNS -------------------------------------------------------------------

void TChunktRNS::Assign(TChunk* Source) {
  if (auto* source = dynamic_cast<TChunktRNS*>(Source)) {
    BitTransparency = source->BitTransparency;
    std::memcpy(PaletteValues, source->PaletteValues, sizeof(PaletteValues));
  }
  TChunk::Assign(Source);
}

bool TChunktRNS::LoadFromStream(TStream* Stream, const std::string& ChunkName, uint32_t Size) {
  TChunk::LoadFromStream(Stream, ChunkName, Size);
  if (DataSize > 256) Owner->RaiseError<EPNGInvalidPalette>(kInvalidPaletteText);
  std::memset(PaletteValues, 255, sizeof(PaletteValues));
  std::memcpy(PaletteValues, Data.data(), DataSize);
  switch (Owner->Header()->ColorType) {
    case 0:
    case 2: BitTransparency = true; break;
    case 3:
      // Exactly one entry below 255 is a single transparent (or partly
      // transparent) colour, shown as binary transparency.
      BitTransparency = std::count_if(PaletteValues, PaletteValues + DataSize, [](uint8_t v) { return v < 255; }) == 1;
      break;
    default: break;
  }
  return true;
}

bool TChunktRNS::SaveToStream(TStream* Stream) {
  if (DataSize <= 256) std::memcpy(Data.data(), PaletteValues, DataSize);
  return TChunk::SaveToStream(Stream);
}

// TChunktIME -------------------------------------------------------------------

bool TChunktIME::LoadFromStream(TStream* Stream, const std::string& ChunkName, uint32_t Size) {
  TChunk::LoadFromStream(Stream, ChunkName, Size);
  if (DataSize == 7) {
    Year = uint16_t((Data[0] << 8) | Data[1]);
    Month = Data[2];
    Day = Data[3];
    Hour = Data[4];
    Minute = Data[5];
    Second = Data[6];
  }
  return true;
}

bool TChunktIME::SaveToStream(TStream* Stream) {
  ResizeData(7);
  Data[0] = uint8_t(Year >> 8);
  Data[1] = uint8_t(Year);
  Data[2] = Month;
  Data[3] = Day;
  Data[4] = Hour;
  Data[5] = Minute;
  Data[6] = Second;
  return TChunk::SaveToStream(Stream);
}

// TChunktEXt, TChunkzTXt ---------------------------------------------------------

namespace {

// The keyword: the data bytes up to the first zero byte.
size_t KeywordLength(const TChunk& Chunk) {
  const uint8_t* zero = static_cast<const uint8_t*>(std::memchr(Chunk.Data.data(), 0, Chunk.DataSize));
  return zero ? size_t(zero - Chunk.Data.data()) : Chunk.DataSize;
}

// Keyword, a zero byte, then Extra (the zTXt method byte when given) and
// Text, as the chunk's data.
void SetTextData(TChunk& Chunk, const TByteString& Keyword, const uint8_t* Extra, size_t ExtraSize,
                 std::span<const uint8_t> Text) {
  const size_t size = Keyword.Length() + 1 + ExtraSize + Text.size();
  Chunk.ResizeData(uint32_t(size));
  uint8_t* p = Chunk.Data.data();
  if (!Keyword.IsEmpty()) std::memcpy(p, Keyword.Data(), Keyword.Length());
  p += Keyword.Length();
  *p++ = 0;
  if (ExtraSize) std::memcpy(p, Extra, ExtraSize);
  p += ExtraSize;
  if (!Text.empty()) std::memcpy(p, Text.data(), Text.size());
}

}  // namespace

void TChunktEXt::Assign(TChunk* Source) {
  if (auto* source = dynamic_cast<TChunktEXt*>(Source)) {
    Keyword = source->Keyword;
    Text = source->Text;
  }
}

bool TChunktEXt::LoadFromStream(TStream* Stream, const std::string& ChunkName, uint32_t Size) {
  TChunk::LoadFromStream(Stream, ChunkName, Size);
  if (DataSize >= 3) {
    const size_t keyword = KeywordLength(*this);
    Keyword = TByteString(std::span<const uint8_t>(Data.data(), keyword));
    const size_t text = DataSize > keyword ? DataSize - keyword - 1 : 0;
    Text = TByteString(std::span<const uint8_t>(Data.data() + keyword + 1, text));
  }
  return true;
}

bool TChunktEXt::SaveToStream(TStream* Stream) {
  SetTextData(*this, Keyword, nullptr, 0, Text.Bytes());
  return TChunk::SaveToStream(Stream);
}

bool TChunkzTXt::LoadFromStream(TStream* Stream, const std::string& ChunkName, uint32_t Size) {
  TChunk::LoadFromStream(Stream, ChunkName, Size);
  if (DataSize >= 4) {
    const size_t keyword = KeywordLength(*this);
    Keyword = TByteString(std::span<const uint8_t>(Data.data(), keyword));
    // After the zero byte and the method byte.
    const size_t start = keyword + 2;
    TByteDynArray text;
    String error;
    if (start < DataSize && InflateBuffer(Data.data() + start, DataSize - start, kMaxZtxtSize, text, error))
      Text = TByteString(std::move(text));
    else
      Text = TByteString();
  }
  return true;
}

bool TChunkzTXt::SaveToStream(TStream* Stream) {
  TByteDynArray packed;
  String error;
  DeflateBuffer(Text.Data(), Text.Length(), Owner->CompressionLevel, packed, error);
  const uint8_t method = 0;
  SetTextData(*this, Keyword, &method, 1, packed);
  return TChunk::SaveToStream(Stream);
}

// ---------------------------------------------------------------------------
// [list]

TObject* TPNGPointerList::Remove(TObject* Item) {
  for (uint32_t i = Count; i-- > 0;) {
    if (Items[i] == Item) {
      Items.erase(Items.begin() + i);
      --Count;
      return Item;
    }
  }
  return nullptr;
}

void TPNGPointerList::Add(TObject* Item) {
  Items.push_back(Item);
  ++Count;
}

void TPNGPointerList::SetSize(uint32_t N) {
  Items.resize(N, nullptr);
  Count = N;
}

TPNGList::~TPNGList() { Clear(); }

void TPNGList::SetSize(uint32_t N) {
  for (uint32_t i = N; i < Count; ++i) FreeAndNil(Items[i]);
  TPNGPointerList::SetSize(N);
}

void TPNGList::Clear() { SetSize(0); }

// ---------------------------------------------------------------------------
// [picture]

TPNGObject::TPNGObject() : Chunks(this) {
  IdentityTable(InverseGammaTable);
  IdentityTable(GammaTable);
}

TPNGObject::~TPNGObject() {
  ClearChunks();
  FreeCachedPalette();
}

void TPNGObject::FreeCachedPalette() {
  DeleteImageObject(CachedPalette);
  CachedPalette = nullptr;
}

void TPNGObject::ClearChunks() {
  IdentityTable(InverseGammaTable);
  IdentityTable(GammaTable);
  Chunks.Clear();
}

bool TPNGObject::HeaderPresent() const {
  return Chunks.Count > 0 && dynamic_cast<TChunkIHDR*>(Chunks.GetItem(0)) != nullptr;
}

TChunkIHDR* TPNGObject::Header() const {
  if (!HeaderPresent()) RaiseError<EPNGHeaderNotPresent>(kHeaderNotPresentText);
  return static_cast<TChunkIHDR*>(Chunks.GetItem(0));
}

uint32_t TPNGObject::Width() const { return HeaderPresent() ? Header()->Width : 0; }

uint32_t TPNGObject::Height() const { return HeaderPresent() ? Header()->Height : 0; }

void TPNGObject::GetRowLayout(uint32_t& RowBytes, uint32_t& PixelOffset) const {
  RowBytes = 0;
  PixelOffset = 0;
  if (!HeaderPresent()) return;
  const TChunkIHDR* header = Header();
  const uint32_t depth = header->BitDepth;
  RowBytes = PackedRowBytes(header->Width, header->ColorType, header->BitDepth);
  switch (header->ColorType) {
    case 2: PixelOffset = depth * 3 / 8; break;
    case 4: PixelOffset = depth * 2 / 8; break;
    case 6: PixelOffset = depth * 4 / 8; break;
    case 0: PixelOffset = depth == 16 ? 2 : 1; break;
    case 3: PixelOffset = 1; break;
    default: PixelOffset = 0; break;
  }
}

TTransparencyKind TPNGObject::TransparencyKind() const {
  const TChunkIHDR* header = Header();
  const TChunktRNS* trns = Chunks.ItemFromClass<TChunktRNS>();
  switch (header->ColorType) {
    case 0:
    case 2: return trns ? trBinary : trNone;
    case 3:
      if (!trns) return trNone;
      return trns->BitTransparency ? trBinary : trPartial;
    case 4:
    case 6: return trPartial;
    default: return trNone;
  }
}

uint8_t* TPNGObject::Scanline(int32_t Y) const {
  const TChunkIHDR* header = Header();
  if (!header->ImageData) return nullptr;
  return header->ImageData + size_t(int64_t(header->Height) - 1 - Y) * size_t(header->BytesPerRow);
}

uint8_t* TPNGObject::AlphaScanline(int32_t Y) const {
  TChunkIHDR* header = Header();
  if (header->ImageAlpha.empty()) return nullptr;
  return header->ImageAlpha.data() + size_t(header->Width) * size_t(Y);
}

uint8_t PackedSample(const uint8_t* Row, uint32_t X, uint32_t Depth) {
  const uint32_t bit = X * Depth;
  const uint32_t shift = (8 - Depth) - (bit % 8);
  return uint8_t((Row[bit / 8] >> shift) & ((1u << Depth) - 1));
}

namespace {

void StorePackedSample(uint8_t* Row, uint32_t X, uint32_t Depth, uint8_t Value) {
  const uint32_t bit = X * Depth;
  const uint32_t shift = (8 - Depth) - (bit % 8);
  const uint8_t mask = uint8_t(((1u << Depth) - 1) << shift);
  Row[bit / 8] = uint8_t((Row[bit / 8] & ~mask) | ((Value << shift) & mask));
}

}  // namespace

uint32_t TPNGObject::GetPixel(int32_t X, int32_t Y) {
  if (!HeaderPresent() || X < 0 || Y < 0 || uint32_t(X) >= Width() || uint32_t(Y) >= Height()) return 0;
  TChunkIHDR* header = Header();
  const uint8_t* row = Scanline(Y);
  if (!row) return 0;
  const uint32_t bits = header->BitmapInfo.bmiHeader.biBitCount;
  if (bits == 24) {
    const uint8_t* p = row + size_t(X) * 3;
    return uint32_t(p[2]) | (uint32_t(p[1]) << 8) | (uint32_t(p[0]) << 16);
  }
  const TRGBQuad& quad = header->BitmapInfo.bmiColors[PackedSample(row, uint32_t(X), bits)];
  return uint32_t(quad.rgbRed) | (uint32_t(quad.rgbGreen) << 8) | (uint32_t(quad.rgbBlue) << 16);
}

void TPNGObject::SetPixel(int32_t X, int32_t Y, uint32_t Colour) {
  if (!HeaderPresent() || X < 0 || Y < 0 || uint32_t(X) >= Width() || uint32_t(Y) >= Height()) return;
  TChunkIHDR* header = Header();
  uint8_t* row = Scanline(Y);
  if (!row) return;
  const uint32_t bits = header->BitmapInfo.bmiHeader.biBitCount;
  if (bits == 24) {
    uint8_t* p = row + size_t(X) * 3;
    p[0] = uint8_t(Colour >> 16);
    p[1] = uint8_t(Colour >> 8);
    p[2] = uint8_t(Colour);
    return;
  }
  if (!CachedPalette) {
    // The palette's entries: the PLTE's for palette pictures, else all the
    // buffer's.
    uint32_t count = 1u << bits;
    if (header->ColorType == 3)
      if (const TChunkPLTE* plte = Chunks.ItemFromClass<TChunkPLTE>()) count = uint32_t(plte->Count);
    TLogPalette log;
    for (uint32_t i = 0; i < count; ++i) {
      const TRGBQuad& quad = header->BitmapInfo.bmiColors[i];
      log.palPalEntry.push_back(TPaletteEntry{quad.rgbRed, quad.rgbGreen, quad.rgbBlue, 0});
    }
    CachedPalette = CreatePaletteObject(log);
  }
  const uint32_t index = NearestPaletteIndex(CachedPalette, Colour);
  if (index != 0xFFFFFFFF) StorePackedSample(row, uint32_t(X), bits, uint8_t(index));
}

void TPNGObject::LoadFromStream(TStream* Stream) {
  // 1. Start empty.
  ClearChunks();
  // 2. The signature.
  uint8_t signature[8];
  if (Stream->ReadData(TWriteBuffer(signature, 8), 8) != 8 || std::memcmp(signature, kPngSignature, 8) != 0)
    RaiseError<EPNGInvalidFileHeader>(kInvalidFileHeaderText);
  // 3. Ten slots to start with.
  Chunks.SetSize(10);
  bool hasImageData = false;
  uint32_t n = 0;
  // 4. The chunks, up to and including IEND.
  for (;;) {
    ++n;
    if (n > Chunks.Count) Chunks.SetSize(Chunks.Count + 10);
    uint32_t length;
    std::string type;
    ReadChunkHeader(Stream, length, type);
    if (n == 1 && type != "IHDR") {
      Chunks.SetSize(n - 1);
      RaiseError<EPNGIHDRNotFirst>(kIHDRNotFirstText);
    }
    if ((hasImageData && type == "IDAT") || type == "cHRM") {
      // The first IDAT chunk read the image data; skip data and CRC and
      // reuse the slot.
      Stream->SetPosition(Stream->GetPosition() + int64_t(length) + 4);
      --n;
      continue;
    }
    if (type == "IDAT") hasImageData = true;
    TChunk* chunk = CreateChunkForName(this, type);
    Chunks.SetItem(n - 1, chunk);
    if (chunk->ClassRef() == TChunk::Class() && (uint8_t(type[0]) & 0x20) == 0) {
      Chunks.SetSize(n);
      RaiseError<EPNGUnknownCriticalChunk>(kUnknownCriticalChunkText);
    }
    if (!chunk->LoadFromStream(Stream, type, length)) break;
    if (type == "IEND") break;
  }
  // 5. Trim the list.
  Chunks.SetSize(n);
  if (!hasImageData) RaiseError<EPNGNoImageData>(kNoImageDataText);
}

// ---------------------------------------------------------------------------
// [functions]

TChunk* CreateChunkForName(TPNGObject* Owner, const std::string& Name) {
  TChunkClass found = TChunk::Class();
  for (TChunkClass cls : gChunkClasses) {
    if (GetChunkName(cls) == Name) {
      found = cls;
      break;
    }
  }
  TChunk* chunk = found->Make(Owner);
  chunk->Name = Name;
  return chunk;
}

TByteDynArray ExtractIccProfile(TStream* Stream) {
  // 1. The signature.
  uint8_t signature[8];
  if (Stream->ReadData(TWriteBuffer(signature, 8), 8) != 8 || std::memcmp(signature, kPngSignature, 8) != 0)
    return {};
  // 2. Walk the chunks while a chunk header and CRC can follow.
  while (Stream->GetRemaining() >= 12) {
    uint32_t length = Stream->ReadDWordBE() & 0x7FFFFFFF;
    char type[4];
    if (Stream->ReadData(TWriteBuffer(reinterpret_cast<uint8_t*>(type), 4), 4) != 4) return {};
    const int64_t dataStart = Stream->GetPosition();
    if (std::memcmp(type, "iCCP", 4) != 0) {
      Stream->SetPosition(dataStart + int64_t(length) + 4);
      continue;
    }
    // The profile name ends at the first zero byte; the method follows.
    uint8_t name[81];
    const int32_t n = Stream->ReadData(TWriteBuffer(name, sizeof(name)), int32_t(std::min<uint32_t>(length, 81)));
    if (n < 2) return {};
    const uint8_t* zero = static_cast<const uint8_t*>(std::memchr(name, 0, size_t(n - 1)));
    if (!zero) return {};
    const uint32_t i = uint32_t(zero - name);
    const uint8_t method = name[i + 1];
    Stream->SetPosition(dataStart + i + 2);
    length -= i + 2;
    if (method != 0) return {};
    // Never more than the stream holds: a shorter read fails to inflate.
    const int64_t available = std::max<int64_t>(Stream->GetRemaining(), 0);
    TByteDynArray packed(size_t(std::min<int64_t>(length, available)));
    const int32_t got = packed.empty() ? 0 : Stream->ReadData(packed, int32_t(packed.size()));
    TByteDynArray profile;
    String error;
    if (InflateBuffer(packed.data(), size_t(std::max(got, 0)), kMaxIccpSize, profile, error)) return profile;
    return {};
  }
  // 3. The end of the stream.
  return {};
}

namespace {

// Clears the outputs and sets up a zlib record over Data with Init; False,
// with zlib's text, when the set-up fails.
template <class TInit>
bool StartBufferCoding(z_stream& Z, const uint8_t* Data, size_t Size, TByteDynArray& Output, String& ErrorText,
                       TInit Init) {
  Output.clear();
  ErrorText.clear();
  ZInitRecord(Z);
  const int32_t result = Init(Z);
  if (result < 0) {
    ErrorText = ZErrorText(result);
    return false;
  }
  Z.next_in = const_cast<Bytef*>(Data);
  Z.avail_in = uInt(Size);
  return true;
}

}  // namespace

bool InflateBuffer(const uint8_t* Data, size_t Size, size_t Limit, TByteDynArray& Output, String& ErrorText) {
  z_stream z;
  if (!StartBufferCoding(z, Data, Size, Output, ErrorText, [](z_stream& Z) { return inflateInit(&Z); }))
    return false;
  int32_t result;
  uint8_t piece[256];
  bool ok = true;
  for (;;) {
    z.next_out = piece;
    z.avail_out = sizeof(piece);
    result = inflate(&z, Z_NO_FLUSH);
    if (result == Z_NEED_DICT) result = Z_DATA_ERROR;  // no dictionary ever comes
    if (result < 0) {
      ErrorText = ZErrorText(result);
      ok = false;
      break;
    }
    const size_t produced = sizeof(piece) - z.avail_out;
    if (Output.size() + produced > Limit) {
      ErrorText = ZErrorText(Z_BUF_ERROR);
      ok = false;
      break;
    }
    Output.insert(Output.end(), piece, piece + produced);
    if (result == Z_STREAM_END) break;
  }
  inflateEnd(&z);
  if (!ok) Output.clear();
  return ok;
}

bool DeflateBuffer(const uint8_t* Data, size_t Size, int32_t Level, TByteDynArray& Output, String& ErrorText) {
  z_stream z;
  if (!StartBufferCoding(z, Data, Size, Output, ErrorText, [Level](z_stream& Z) { return DeflateInit(Z, Level); }))
    return false;
  int32_t result;
  uint8_t piece[256];
  do {
    z.next_out = piece;
    z.avail_out = sizeof(piece);
    result = Deflate(z, Z_FINISH);
    if (result < 0 && result != Z_BUF_ERROR) break;
    Output.insert(Output.end(), piece, piece + (sizeof(piece) - z.avail_out));
  } while (result != Z_STREAM_END);
  DeflateEnd(z);
  if (result != Z_STREAM_END) {
    ErrorText = ZErrorText(result);
    Output.clear();
    return false;
  }
  return true;
}

void InitSysPng() {
  gChunkClasses = {TChunkIEND::Class(), TChunkIHDR::Class(), TChunkIDAT::Class(),
                   TChunkPLTE::Class(), TChunkgAMA::Class(), TChunktRNS::Class(),
                   TChunktIME::Class(), TChunktEXt::Class(), TChunkzTXt::Class()};
}

// ---------------------------------------------------------------------------
// [codec]

uint32_t PackedRowBytes(uint32_t Pixels, uint8_t ColorType, uint8_t BitDepth) {
  const uint64_t pixels = Pixels, depth = BitDepth;
  switch (ColorType) {
    case 2: return uint32_t(pixels * depth * 3 / 8);
    case 4: return uint32_t(pixels * depth * 2 / 8);
    case 6: return uint32_t(pixels * depth * 4 / 8);
    case 0:
    case 3: return uint32_t((pixels * depth + 7) / 8);
    default: return 0;
  }
}

void TChunkIHDR::FreeImage() {
  DeleteImageObject(ImageBuffer);
  ImageBuffer = nullptr;
  DeleteImageContext(ImageContext);
  ImageContext = nullptr;
  ImageAlpha = {};
  ImageData = nullptr;
  ImageBitmap = nullptr;
  RowBitmap = nullptr;
  Halver.reset();
  Level = 0;
}

namespace {
int64_t Adam7ReadingBytes(uint32_t Width, uint8_t ColorType, uint8_t BitDepth);
}  // namespace

void TChunkIHDR::AllocateImage() {
  // 1. A clean header and no previous image.
  BitmapInfo = TBitmapInfo{};
  FreeImage();
  // 2. Bits per pixel and palette.
  uint16_t bits = 0;
  switch (ColorType) {
    case 2:
    case 6: bits = 24; HasPalette = false; break;
    case 0:
    case 3:
    case 4:
      if (BitDepth == 1 || BitDepth == 2 || BitDepth == 4 || BitDepth == 8) bits = BitDepth;
      else if (BitDepth == 16) bits = 8;
      HasPalette = bits != 0;
      break;
    default: HasPalette = false; break;
  }
  // 3. The image header: bottom-up, one plane, no compression.
  TBitmapInfoHeader& info = BitmapInfo.bmiHeader;
  info.biSize = sizeof(TBitmapInfoHeader);
  info.biWidth = int32_t(Width);
  info.biHeight = int32_t(Height);
  info.biPlanes = 1;
  info.biBitCount = bits;
  info.biCompression = 0;
  // 4. Padded row size.
  BytesPerRow = int32_t(ImageStride(Width, bits));
  // 5. and 6. Colour pictures for a reader that shows them as working
  // bitmaps go straight into one, in the format the loader shows them in
  // (zeroed, as the buffer is).
  const bool colour = (ColorType == 2 || ColorType == 6) && (BitDepth == 8 || BitDepth == 16);
  const bool toBitmap = Owner && Owner->DecodeToBitmap && colour && Width > 0 && Height > 0;
  // The level, and the picture's charge for what is made (before it is).
  if (Owner && Owner->DecodeToBitmap && Width > 0 && Height > 0) {
    const TPoint whole{int32_t(Width), int32_t(Height)};
    Level = Owner->DecodeLevel >= 0 ? Owner->DecodeLevel : PictureOpeningLevel(whole);
    const TPoint level = PictureLevelSize(whole, Level);
    const int64_t levelBytes = int64_t(level.X) * level.Y * (ColorType == 2 ? 3 : 4);
    // For a deeper level, the rows the halving keeps.
    const int64_t halving = Level > 0 ? TRowHalver::WorkBytesFor(int32_t(Width), Level) : 0;
    int64_t bytes;
    if (toBitmap) {
      // The level, and an interlaced picture's passes read side by side.
      bytes = levelBytes + halving;
      if (Level > 0 && InterlaceMethod != 0) bytes += Adam7ReadingBytes(Width, ColorType, BitDepth);
    } else {
      // The image buffer and alpha plane, then the 32-bit level made from
      // them.
      bytes = int64_t(ImageStride(Width, bits)) * Height + int64_t(ColorType == 4 || ColorType == 6) * Width * Height +
              int64_t(level.X) * level.Y * 4 + halving;
    }
    Owner->Charge.Release();
    if (!Owner->ChargeMayRefuse) Owner->Charge.Force(bytes);
    else if (!Owner->Charge.Take(bytes)) Owner->RaiseError<EPNGSizeExceeds>(kOverBudgetText);
  }
  if (toBitmap) {
    TPixelFormat* format = ColorType == 6 ? pfA8R8G8B8 : pfR8G8B8;
    if (Level == 0) {
      ImageBitmap = CreateSysBitmap(int32_t(Width), int32_t(Height), format);
    } else {
      const TPoint level = PictureLevelSize(TPoint{int32_t(Width), int32_t(Height)}, Level);
      ImageBitmap = CreateSysBitmap(level.X, level.Y, ColorType == 6 ? pfA8r8g8b8 : pfR8G8B8);
      RowBitmap = CreateSysBitmap(int32_t(Width), 1, format);
      KvAssert(RowBitmap != nullptr);
      Halver = std::make_unique<TRowHalver>(int32_t(Width), int32_t(Height), Level, ImageBitmap.Get(), format);
    }
    KvAssert(ImageBitmap != nullptr);
  } else {
    // 5. The alpha plane, top-down.
    if (ColorType == 4 || ColorType == 6) ImageAlpha = SysPngTypes::TZeroedBytes(size_t(Width) * size_t(Height));
    // 6. The buffer; 0 bits per pixel fails here.
    ImageContext = CreateImageContext();
    ImageBuffer = CreateImageBuffer(ImageContext, BitmapInfo, 0, ImageData);
  }
  // 7. The picture's cached palette no longer fits. The buffer is zeroed.
  if (Owner) Owner->FreeCachedPalette();
}

namespace {

// The Paeth predictor: of left, up and upper-left, the one nearest to
// left + up - upper-left, ties in that order.
int32_t PaethPredictor(int32_t Left, int32_t Up, int32_t UpLeft) {
  const int32_t p = Left + Up - UpLeft;
  const int32_t pa = std::abs(p - Left), pb = std::abs(p - Up), pc = std::abs(p - UpLeft);
  if (pa <= pb && pa <= pc) return Left;
  return pb <= pc ? Up : UpLeft;
}

// The same without branches, for the decoder's inner loop: the distances
// come from the differences alone and the choice compiles to selects.
inline uint8_t PaethSelect(uint8_t Left, uint8_t Up, uint8_t UpLeft) {
  const int32_t toLeft = int32_t(Up) - UpLeft, toUp = int32_t(Left) - UpLeft;
  const int32_t pa = std::abs(toLeft), pb = std::abs(toUp), pc = std::abs(toLeft + toUp);
  const uint8_t upOrUpLeft = pb <= pc ? Up : UpLeft;
  return pa <= pb && pa <= pc ? Left : upOrUpLeft;
}

// The filters on the bytes of a row (R, without the filter byte) against
// the previous row (P): each byte adds a prediction from the byte one pixel
// (Bpp bytes) to its left, the byte above, or both; bytes of the first
// pixel have zero on their left. Bpp is fixed at compile time for the
// layouts that occur (1, 2, 3, 4, 6 and 8 bytes a pixel), so that a pixel
// stays in registers and the loops have no test but their own.
template <uint32_t Bpp>
void UnfilterSub(uint8_t* __restrict R, uint32_t Count) {
  constexpr uint32_t bpp = Bpp;
  for (uint32_t i = bpp; i < Count; ++i) R[i] = uint8_t(R[i] + R[i - bpp]);
}

void UnfilterUp(uint8_t* __restrict R, const uint8_t* __restrict P, uint32_t Count) {
  for (uint32_t i = 0; i < Count; ++i) R[i] = uint8_t(R[i] + P[i]);
}

template <uint32_t Bpp>
void UnfilterAverage(uint8_t* __restrict R, const uint8_t* __restrict P, uint32_t Count) {
  constexpr uint32_t bpp = Bpp;
  const uint32_t first = std::min(bpp, Count);
  for (uint32_t i = 0; i < first; ++i) R[i] = uint8_t(R[i] + (P[i] >> 1));
  for (uint32_t i = bpp; i < Count; ++i) R[i] = uint8_t(R[i] + ((uint32_t(R[i - bpp]) + P[i]) >> 1));
}

template <uint32_t Bpp>
void UnfilterPaeth(uint8_t* __restrict R, const uint8_t* __restrict P, uint32_t Count) {
  constexpr uint32_t bpp = Bpp;
  const uint32_t first = std::min(bpp, Count);
  // With nothing on the left the predictor is the byte above.
  for (uint32_t i = 0; i < first; ++i) R[i] = uint8_t(R[i] + P[i]);
  for (uint32_t i = bpp; i < Count; ++i) R[i] = uint8_t(R[i] + PaethSelect(R[i - bpp], P[i], P[i - bpp]));
}

template <uint32_t Bpp>
void UnfilterWith(uint8_t Filter, uint8_t* R, const uint8_t* P, uint32_t Count) {
  switch (Filter) {
    case 1: UnfilterSub<Bpp>(R, Count); break;
    case 2: UnfilterUp(R, P, Count); break;
    case 3: UnfilterAverage<Bpp>(R, P, Count); break;
    case 4: UnfilterPaeth<Bpp>(R, P, Count); break;
    default: break;  // 0, and unknown types: the row stays as it is
  }
}

// Any other distance, byte by byte.
void UnfilterBytewise(uint8_t* Row, const uint8_t* Previous, uint32_t RowBytes, uint32_t PixelOffset) {
  const uint8_t filter = Row[0];
  for (uint32_t i = 1; i <= RowBytes; ++i) {
    const int32_t left = i > PixelOffset ? Row[i - PixelOffset] : 0;
    const int32_t up = Previous[i];
    const int32_t upLeft = i > PixelOffset ? Previous[i - PixelOffset] : 0;
    switch (filter) {
      case 1: Row[i] = uint8_t(Row[i] + left); break;
      case 2: Row[i] = uint8_t(Row[i] + up); break;
      case 3: Row[i] = uint8_t(Row[i] + (left + up) / 2); break;
      case 4: Row[i] = uint8_t(Row[i] + PaethPredictor(left, up, upLeft)); break;
      default: return;
    }
  }
}

}  // namespace

void UnfilterRow(uint8_t* Row, const uint8_t* Previous, uint32_t RowBytes, uint32_t PixelOffset) {
  const uint8_t filter = Row[0];
  uint8_t* r = Row + 1;
  const uint8_t* p = Previous + 1;
  switch (PixelOffset) {
    case 1: UnfilterWith<1>(filter, r, p, RowBytes); break;
    case 2: UnfilterWith<2>(filter, r, p, RowBytes); break;
    case 3: UnfilterWith<3>(filter, r, p, RowBytes); break;
    case 4: UnfilterWith<4>(filter, r, p, RowBytes); break;
    case 6: UnfilterWith<6>(filter, r, p, RowBytes); break;
    case 8: UnfilterWith<8>(filter, r, p, RowBytes); break;
    default: UnfilterBytewise(Row, Previous, RowBytes, PixelOffset); break;
  }
}

namespace {

// The Adam7 passes: first row, first column, row step, column step.
struct TAdam7Pass {
  int32_t FirstRow, FirstColumn, RowStep, ColumnStep;
};
constexpr TAdam7Pass kAdam7[7] = {{0, 0, 8, 8}, {0, 4, 8, 8}, {4, 0, 8, 4}, {0, 2, 4, 4},
                                  {2, 0, 4, 2}, {0, 1, 2, 2}, {1, 0, 2, 1}};

// Pixels of a pass row: none when its first column is at or beyond the
// width.
uint32_t PassWidth(int32_t ImageWidth, const TAdam7Pass& Pass) {
  if (Pass.FirstColumn >= ImageWidth) return 0;
  return uint32_t((ImageWidth - Pass.FirstColumn + Pass.ColumnStep - 1) / Pass.ColumnStep);
}

// Inflation over the IDAT chunks of a stream: zlib's record, the input
// buffer, the source and where this inflation reads in it (several may read
// one stream, each seeking to its own place). Inflation starts on first
// use; inflateEnd runs on every way out.
struct TInflation {
  z_stream Z;
  int32_t InputSize;
  std::unique_ptr<uint8_t[]> Input = std::make_unique_for_overwrite<uint8_t[]>(size_t(InputSize));
  TStream* Source = nullptr;
  int64_t Position = 0;  // where the next compressed bytes are read
  int64_t EndPos = 0;    // where the current IDAT chunk's data end
  bool Initialized = false;
  bool Ended = false;  // the compressed stream is complete

  TInflation(TStream* Source, int64_t EndPos, int32_t InputSize = kInflateInputSize)
      : InputSize(InputSize), Source(Source), Position(Source->GetPosition()), EndPos(EndPos) {
    ZInitRecord(Z);
  }
  ~TInflation() { End(); }
  TInflation(const TInflation&) = delete;
  TInflation& operator=(const TInflation&) = delete;
  void End() {
    if (Initialized) inflateEnd(&Z);
    Initialized = false;
  }
  // A second inflation going on from exactly where this one is: zlib's
  // state and window copied, the input not yet inflated with it.
  std::unique_ptr<TInflation> Fork() const {
    auto copy = std::make_unique<TInflation>(Source, EndPos, InputSize);
    copy->Position = Position;
    copy->Ended = Ended;
    if (Initialized) {
      const int32_t result = inflateCopy(&copy->Z, const_cast<z_stream*>(&Z));
      if (result < 0) RaisePngError<EPNGZLIBError>(kZLIBErrorText + ZErrorText(result));
      copy->Initialized = true;
    }
    if (Z.avail_in > 0) {
      const size_t at = size_t(Z.next_in - Input.get());
      std::memcpy(copy->Input.get() + at, Z.next_in, Z.avail_in);
      copy->Z.next_in = copy->Input.get() + at;
    } else {
      copy->Z.next_in = nullptr;
    }
    copy->Z.avail_in = Z.avail_in;
    return copy;
  }
};

// The input buffer of each of the inflations reading an interlaced
// picture's passes side by side, and the bytes such an inflation holds with
// zlib's state and its 32 KB window (counted generously).
constexpr int32_t kPassInputSize = 16 * 1024;
constexpr int64_t kPassInflationBytes = kPassInputSize + 48 * 1024;

// Brings the source to the inflation's place.
void SeekInflation(TInflation& Inflation) {
  if (Inflation.Source->GetPosition() != Inflation.Position) Inflation.Source->SetPosition(Inflation.Position);
}

// The next Count inflated bytes; fewer when the data or the stream end.
int32_t ReadImageBytes(TInflation& Inflation, uint8_t* Buffer, int32_t Count) {
  z_stream& z = Inflation.Z;
  TStream* stream = Inflation.Source;
  z.next_out = Buffer;
  z.avail_out = uInt(Count);
  while (z.avail_out > 0) {
    if (Inflation.Ended) break;
    // 1. This IDAT chunk is used up: its CRC, then the next chunk, which
    // must be IDAT.
    if (z.avail_in == 0 && Inflation.Position == Inflation.EndPos) {
      SeekInflation(Inflation);
      stream->ReadDWordBE();
      uint32_t length;
      std::string type;
      ReadChunkHeader(stream, length, type);
      if (type != "IDAT") RaisePngError<EPNGMissingMultipleIDAT>(kMissingMultipleIDATText);
      Inflation.Position = stream->GetPosition();
      Inflation.EndPos = Inflation.Position + length;
      continue;
    }
    // 2. More compressed input.
    if (z.avail_in == 0) {
      const int32_t want = int32_t(std::min<int64_t>(Inflation.EndPos - Inflation.Position, Inflation.InputSize));
      int32_t got = 0;
      if (want > 0) {
        SeekInflation(Inflation);
        got = stream->ReadData(TWriteBuffer(Inflation.Input.get(), size_t(Inflation.InputSize)), want);
      }
      if (got <= 0) break;
      Inflation.Position += got;
      z.next_in = Inflation.Input.get();
      z.avail_in = uInt(got);
    }
    // 3. Inflate.
    if (!Inflation.Initialized) {
      const int32_t init = inflateInit(&z);
      if (init < 0) RaisePngError<EPNGZLIBError>(kZLIBErrorText + ZErrorText(init));
      Inflation.Initialized = true;
    }
    // A preset dictionary never comes: such data are broken (and inflate
    // would answer the same forever).
    int32_t result = inflate(&z, Z_NO_FLUSH);
    if (result == Z_NEED_DICT) result = Z_DATA_ERROR;
    if (result < 0) RaisePngError<EPNGZLIBError>(kZLIBErrorText + ZErrorText(result));
    if (result == Z_STREAM_END) Inflation.Ended = true;
  }
  return Count - int32_t(z.avail_out);
}

// Fetches one filtered row of RowBytes bytes (plus the filter byte) into
// Row and unfilters it against Previous. False when nothing came; a row
// fetched short is completed with zeros.
bool FetchRow(TInflation& Inflation, uint8_t* Row, const uint8_t* Previous, uint32_t RowBytes, uint32_t PixelOffset) {
  const int32_t want = int32_t(RowBytes + 1);
  const int32_t got = ReadImageBytes(Inflation, Row, want);
  if (got <= 0) return false;
  if (got < want) std::memset(Row + got, 0, size_t(want - got));
  UnfilterRow(Row, Previous, RowBytes, PixelOffset);
  return true;
}

// True when the 256-entry Table maps every byte to itself (no gamma
// correction), so that a row can be placed without looking it up.
bool IsIdentityTable(const uint8_t* Table) {
  for (int i = 0; i < 256; ++i)
    if (Table[i] != i) return false;
  return true;
}

// The 8-bit colour rows' common case: Count adjacent pixels of Channels
// samples (red, green, blue, alpha) to blue, green, red, and alpha to its
// own plane, or with DstBytes 4 after them. Kept apart so that the compiler
// sees a plain loop over fixed strides; with Identity the gamma table is
// known to change nothing.
template <uint32_t Channels, uint32_t DstBytes, bool Identity>
void PlaceColourRow(const uint8_t* __restrict Src, uint8_t* __restrict Dst, uint8_t* __restrict Alpha,
                    const uint8_t* Gamma, uint32_t Count) {
  auto level = [Gamma](uint8_t V) { return Identity ? V : Gamma[V]; };
  if constexpr (Channels == 4 && DstBytes == 4 && Identity) {
    // Red and blue trade places, a word at a time.
    static_assert(std::endian::native == std::endian::little);
    for (uint32_t k = 0; k < Count; ++k, Src += 4, Dst += 4) {
      uint32_t v;
      std::memcpy(&v, Src, 4);
      v = (v & 0xFF00FF00u) | ((v >> 16) & 0xFFu) | ((v & 0xFFu) << 16);
      std::memcpy(Dst, &v, 4);
    }
    return;
  }
  for (uint32_t k = 0; k < Count; ++k, Src += Channels, Dst += DstBytes) {
    Dst[0] = level(Src[2]);
    Dst[1] = level(Src[1]);
    Dst[2] = level(Src[0]);
    if constexpr (Channels == 4) {
      if constexpr (DstBytes == 4) Dst[3] = Src[3];
      else Alpha[k] = Src[3];
    }
  }
}

// Row Y of the header's image (ImageBitmap or the image buffer): where its
// pixels go, their size in bytes and the alpha plane's row (nil when there
// is none or alpha goes with the pixels).
struct TImageRow {
  uint8_t* Pixels;
  uint8_t* Alpha;
  uint32_t PixelBytes;
};

TImageRow ImageRowOf(const TPNGObject& Picture, const TChunkIHDR& Header, int32_t Y) {
  if (TSysBitmap* row = Header.RowBitmap.Get()) return TImageRow{row->Rows[0], nullptr, uint32_t(row->GetBytesPerPixel())};
  if (TSysBitmap* bitmap = Header.ImageBitmap.Get())
    return TImageRow{bitmap->Rows[size_t(Y)], nullptr, uint32_t(bitmap->GetBytesPerPixel())};
  return TImageRow{Picture.Scanline(Y), Picture.AlphaScanline(Y), 3};
}

// Places Count pixels of an unfiltered file row (Src, without the filter
// byte) at columns First, First + Step, ... of image row Y, converting each
// sample to the buffer's layout.
void PlaceRow(const TPNGObject& Picture, const TChunkIHDR& Header, const uint8_t* Src, int32_t Y, uint32_t First,
              uint32_t Step, uint32_t Count) {
  const TImageRow target = ImageRowOf(Picture, Header, Y);
  uint8_t* dst = target.Pixels;
  uint8_t* alpha = target.Alpha;
  const uint32_t pixelBytes = target.PixelBytes;
  const uint8_t* gamma = Picture.GammaTable;
  const uint32_t depth = Header.BitDepth;
  const uint32_t bps = depth == 16 ? 2 : 1;  // bytes per sample of 8 and 16 bits
  switch (Header.ColorType) {
    case 0:
    case 3:
      if (depth == 16) {
        for (uint32_t k = 0; k < Count; ++k) dst[First + k * Step] = Src[k * 2];
      } else if (Step == 1 && First == 0) {
        std::memcpy(dst, Src, PackedRowBytes(Count, Header.ColorType, Header.BitDepth));
      } else {
        for (uint32_t k = 0; k < Count; ++k) {
          const uint32_t x = First + k * Step;
          dst[x * depth / 8] |= uint8_t(PackedSample(Src, k, depth) << ((8 - depth) - (x * depth % 8)));
        }
      }
      break;
    case 2:
    case 6: {
      const uint32_t channels = Header.ColorType == 2 ? 3 : 4;
      if (Step == 1 && bps == 1) {
        uint8_t* d = dst + size_t(First) * pixelBytes;
        uint8_t* a = alpha ? alpha + First : nullptr;
        const bool identity = IsIdentityTable(gamma);
        if (channels == 3) {
          if (identity) PlaceColourRow<3, 3, true>(Src, d, a, gamma, Count);
          else PlaceColourRow<3, 3, false>(Src, d, a, gamma, Count);
        } else if (pixelBytes == 4) {
          if (identity) PlaceColourRow<4, 4, true>(Src, d, a, gamma, Count);
          else PlaceColourRow<4, 4, false>(Src, d, a, gamma, Count);
        } else {
          if (identity) PlaceColourRow<4, 3, true>(Src, d, a, gamma, Count);
          else PlaceColourRow<4, 3, false>(Src, d, a, gamma, Count);
        }
        break;
      }
      for (uint32_t k = 0; k < Count; ++k) {
        const uint8_t* s = Src + size_t(k) * channels * bps;
        const uint32_t x = First + k * Step;
        uint8_t* d = dst + size_t(x) * pixelBytes;
        d[0] = gamma[s[2 * bps]];
        d[1] = gamma[s[bps]];
        d[2] = gamma[s[0]];
        if (channels == 4) {
          if (alpha) alpha[x] = s[3 * bps];
          else d[3] = s[3 * bps];
        }
      }
      break;
    }
    case 4:
      for (uint32_t k = 0; k < Count; ++k) {
        const uint32_t x = First + k * Step;
        dst[x] = Src[size_t(k) * 2 * bps];
        alpha[x] = Src[(size_t(k) * 2 + 1) * bps];
      }
      break;
    default: break;
  }
}

// The rows of a header's ImageBitmap brought into memory a band ahead of
// the rows placed: its pages come a few megabytes a call instead of one
// fault at a time, and no further than the image data reach.
class TRowPrefetch {
 public:
  explicit TRowPrefetch(const TChunkIHDR& Header) {
    auto* wrapper = Header.Halver ? nullptr : dynamic_cast<TSysDirectWrapper*>(Header.ImageBitmap.Get());
    if (!wrapper || !wrapper->Direct) return;
    Pixels = wrapper->Direct;
    const size_t rowBytes = size_t(Pixels->Width) * size_t(Pixels->PixelFormat->BytesPerPixel);
    Band = int32_t(std::clamp<size_t>(kBandBytes / std::max<size_t>(rowBytes, 1), 1, size_t(Pixels->Height)));
  }
  // Row Y is placed next.
  void Before(int32_t Y) {
    if (!Pixels || Y < Ready) return;
    PrefetchRows(Pixels, Y, Band);
    Ready = Y + Band;
  }

 private:
  static constexpr size_t kBandBytes = 4 * 1024 * 1024;
  TDirectBitmap* Pixels = nullptr;  // nil: the image buffer, left alone
  int32_t Band = 1;
  int32_t Ready = 0;  // the rows before it were asked for
};

// Rows of one Adam7 pass of a picture Height rows high.
int32_t PassRows(int32_t ImageHeight, const TAdam7Pass& Pass) {
  if (Pass.FirstRow >= ImageHeight) return 0;
  return (ImageHeight - Pass.FirstRow + Pass.RowStep - 1) / Pass.RowStep;
}

// One Adam7 pass read on its own, from where its data start: its row and
// the row before it (unfiltered against each other).
struct TAdam7PassReader {
  const TAdam7Pass* Pass = nullptr;
  uint32_t Width = 0;  // pixels of a row
  uint32_t Bytes = 0;  // packed bytes of a row
  std::unique_ptr<TInflation> Inflation;
  bool Dry = true;  // no more rows come
  std::vector<uint8_t> Rows[2];
  bool Used = true;  // Rows[Used] is the current row
};

// Bytes an Adam7 picture of this layout holds while it is read in row
// order (DecodeAdam7InRowOrder): the inflation passing over the passes, an
// inflation and two rows for every pass, and the piece passed over at a
// time.
int64_t Adam7ReadingBytes(uint32_t Width, uint8_t ColorType, uint8_t BitDepth) {
  int64_t bytes = kPassInflationBytes + kPassInputSize;
  for (const TAdam7Pass& pass : kAdam7) {
    const int64_t row = PackedRowBytes(PassWidth(int32_t(Width), pass), ColorType, BitDepth) + int64_t(1);
    bytes += kPassInflationBytes + 2 * row;
  }
  return bytes;
}

// Decodes an Adam7 picture whose rows go through the header's halver: the
// rows of the whole picture, top to bottom, each put together in the row
// bitmap from the passes holding it, so that the level is the same as the
// plain picture's. Every pass is read by its own inflation, forked from
// Scan when Scan, reading every pass's data in turn without keeping them,
// reaches the pass's start; no pass is held whole. Pixels the data did not
// reach stay zero. Answers where the last IDAT chunk read ends.
int64_t DecodeAdam7InRowOrder(TInflation& Scan, const TPNGObject& Owner, const TChunkIHDR& Header,
                              uint32_t PixelOffset) {
  const int32_t width = int32_t(Header.Width), height = int32_t(Header.Height);
  // 1. The readers, each started where its pass's data start; the data of
  // the last pass with rows need not be passed over.
  TAdam7PassReader readers[7];
  size_t last = 0;
  for (size_t k = 0; k < 7; ++k) {
    TAdam7PassReader& reader = readers[k];
    reader.Pass = &kAdam7[k];
    reader.Width = PassWidth(width, kAdam7[k]);
    reader.Bytes = PackedRowBytes(reader.Width, Header.ColorType, Header.BitDepth);
    if (reader.Bytes > 0 && PassRows(height, kAdam7[k]) > 0) last = k;
  }
  std::vector<uint8_t> skipped(static_cast<size_t>(kPassInputSize));
  bool dataLeft = true;
  for (size_t k = 0; k <= last && dataLeft; ++k) {
    TAdam7PassReader& reader = readers[k];
    const int32_t rows = PassRows(height, kAdam7[k]);
    if (reader.Bytes == 0 || rows == 0) continue;
    reader.Inflation = Scan.Fork();
    reader.Dry = false;
    reader.Rows[0].assign(size_t(reader.Bytes) + 1, 0);
    reader.Rows[1].assign(size_t(reader.Bytes) + 1, 0);
    if (k == last) break;
    // The pass's data, passed over.
    for (int64_t left = int64_t(rows) * (reader.Bytes + 1); left > 0 && dataLeft;) {
      const int32_t want = int32_t(std::min<int64_t>(left, kPassInputSize));
      const int32_t got = ReadImageBytes(Scan, skipped.data(), want);
      dataLeft = got == want;
      left -= got;
    }
  }
  skipped = {};
  // 2. The rows in order, until no pass has data left (the halver's
  // Finish takes the rows after as zero).
  TSysBitmap* rowBitmap = Header.RowBitmap.Get();
  const size_t rowBytes = size_t(width) * size_t(rowBitmap->GetBytesPerPixel());
  auto anyLeft = [&readers] {
    return std::any_of(std::begin(readers), std::end(readers), [](const TAdam7PassReader& R) { return !R.Dry; });
  };
  for (int32_t y = 0; y < height && anyLeft(); ++y) {
    std::memset(rowBitmap->Rows[0], 0, rowBytes);
    for (TAdam7PassReader& reader : readers) {
      const TAdam7Pass& pass = *reader.Pass;
      if (reader.Dry || y < pass.FirstRow || (y - pass.FirstRow) % pass.RowStep != 0) continue;
      uint8_t* row = reader.Rows[reader.Used].data();
      if (!FetchRow(*reader.Inflation, row, reader.Rows[!reader.Used].data(), reader.Bytes, PixelOffset)) {
        reader.Dry = true;
        continue;
      }
      PlaceRow(Owner, Header, row + 1, y, uint32_t(pass.FirstColumn), uint32_t(pass.ColumnStep), reader.Width);
      reader.Used = !reader.Used;
    }
    Header.Halver->Push(rowBitmap->Rows[0]);
  }
  // 3. The furthest any of them read.
  int64_t end = Scan.EndPos;
  for (const TAdam7PassReader& reader : readers)
    if (reader.Inflation) end = std::max(end, reader.Inflation->EndPos);
  return end;
}

}  // namespace

bool TChunkIDAT::LoadFromStream(TStream* Stream, const std::string& ChunkName, uint32_t Size) {
  Name = ChunkName;
  // 1. The header; grey pictures get a grey palette through the gamma table.
  Header = Owner->Header();
  if (Header->HasPalette && (Header->ColorType == 0 || Header->ColorType == 4)) {
    const uint32_t entries = 1u << Header->BitmapInfo.bmiHeader.biBitCount;
    for (uint32_t i = 0; i < entries; ++i) {
      const uint8_t v = Owner->GammaTable[i * 255 / (entries - 1)];
      Header->BitmapInfo.bmiColors[i] = TRGBQuad{v, v, v, 0};
    }
  }
  // 2. The row layout.
  ImageWidth = int32_t(Header->Width);
  ImageHeight = int32_t(Header->Height);
  Owner->GetRowLayout(RowBytes, PixelOffset);
  // 3. Inflation over this chunk and the ones that follow it.
  const bool rowOrder = Header->InterlaceMethod != 0 && Header->Halver;
  TInflation inflation(Stream, Stream->GetPosition() + Size, rowOrder ? kPassInputSize : kInflateInputSize);
  // 4. Two row buffers, the zeroed previous row first; reading in row
  // order, every pass has rows of its own instead.
  if (!rowOrder) {
    RowBuffers[0].assign(size_t(RowBytes) + 1, 0);
    RowBuffers[1].assign(size_t(RowBytes) + 1, 0);
  }
  RowUsed = true;
  TRowPrefetch prefetch(*Header);
  EndPos = -1;
  // 5. The rows; a picture without pixels has none.
  if (ImageWidth > 0 && ImageHeight > 0) {
    if (Header->InterlaceMethod == 0) {
      for (int32_t y = 0; y < ImageHeight; ++y) {
        uint8_t* row = RowBuffers[RowUsed].data();
        if (!FetchRow(inflation, row, RowBuffers[!RowUsed].data(), RowBytes, PixelOffset)) break;
        prefetch.Before(y);
        PlaceRow(*Owner, *Header, row + 1, y, 0, 1, uint32_t(ImageWidth));
        if (Header->Halver) Header->Halver->Push(Header->RowBitmap->Rows[0]);
        RowUsed = !RowUsed;
      }
    } else if (rowOrder) {
      EndPos = DecodeAdam7InRowOrder(inflation, *Owner, *Header, PixelOffset);
    } else {
      for (const TAdam7Pass& pass : kAdam7) {
        const uint32_t width = PassWidth(ImageWidth, pass);
        const uint32_t bytes = PackedRowBytes(width, Header->ColorType, Header->BitDepth);
        if (bytes == 0) continue;
        std::fill_n(RowBuffers[!RowUsed].begin(), bytes + 1, 0);
        for (int32_t y = pass.FirstRow; y < ImageHeight; y += pass.RowStep) {
          uint8_t* row = RowBuffers[RowUsed].data();
          if (!FetchRow(inflation, row, RowBuffers[!RowUsed].data(), bytes, PixelOffset)) break;
          prefetch.Before(y);
          PlaceRow(*Owner, *Header, row + 1, y, uint32_t(pass.FirstColumn), uint32_t(pass.ColumnStep), width);
          RowUsed = !RowUsed;
        }
      }
    }
    // Rows the data did not reach stay zero, as in a whole picture.
    if (Header->Halver) {
      Header->Halver->Finish();
      Header->Halver.reset();
      Header->RowBitmap = nullptr;
    }
  }
  // 6. Done: the end of the last IDAT chunk read, then its CRC.
  if (EndPos < 0) EndPos = inflation.EndPos;
  inflation.End();
  RowBuffers[0] = {};
  RowBuffers[1] = {};
  Stream->SetPosition(EndPos);
  Stream->ReadDWordBE();
  return true;
}

// The encoder ------------------------------------------------------------------

namespace {

// Builds one file row (without the filter byte) from Count pixels at
// columns First, First + Step, ... of image row Y: the inverse of PlaceRow.
void BuildRow(const TPNGObject& Picture, const TChunkIHDR& Header, uint8_t* Dst, uint32_t RowBytes, int32_t Y,
              uint32_t First, uint32_t Step, uint32_t Count) {
  const uint8_t* src = Picture.Scanline(Y);
  const uint8_t* alpha = Picture.AlphaScanline(Y);
  const uint8_t* inverse = Picture.InverseGammaTable;
  const uint32_t depth = Header.BitDepth;
  const uint32_t bps = depth == 16 ? 2 : 1;
  std::memset(Dst, 0, RowBytes);
  switch (Header.ColorType) {
    case 0:
    case 3:
      if (depth == 16) {
        for (uint32_t k = 0; k < Count; ++k) Dst[k * 2] = src[First + k * Step];
      } else if (Step == 1 && First == 0) {
        std::memcpy(Dst, src, RowBytes);
      } else {
        for (uint32_t k = 0; k < Count; ++k)
          StorePackedSample(Dst, k, depth, PackedSample(src, First + k * Step, depth));
      }
      break;
    case 2:
    case 6: {
      const uint32_t channels = Header.ColorType == 2 ? 3 : 4;
      for (uint32_t k = 0; k < Count; ++k) {
        const uint32_t x = First + k * Step;
        const uint8_t* s = src + size_t(x) * 3;
        uint8_t* d = Dst + size_t(k) * channels * bps;
        d[0] = inverse[s[2]];
        d[bps] = inverse[s[1]];
        d[2 * bps] = inverse[s[0]];
        if (channels == 4) d[3 * bps] = alpha[x];
      }
      break;
    }
    case 4:
      for (uint32_t k = 0; k < Count; ++k) {
        const uint32_t x = First + k * Step;
        Dst[size_t(k) * 2 * bps] = src[x];
        Dst[(size_t(k) * 2 + 1) * bps] = alpha[x];
      }
      break;
    default: break;
  }
}

// Bytes from the third on that equal one of the two before them.
uint32_t RepeatCount(const uint8_t* Row, uint32_t RowBytes) {
  uint32_t count = 0;
  for (uint32_t i = 3; i <= RowBytes; ++i)
    if (Row[i] == Row[i - 1] || Row[i] == Row[i - 2]) ++count;
  return count;
}

// zlib's deflate writing IDAT chunks of at most ChunkSize bytes.
struct TIdatWriter {
  z_stream Z;
  TStream* Stream;
  std::vector<uint8_t> Output;
  bool Initialized = false;

  TIdatWriter(TStream* Stream, int32_t ChunkSize, int32_t Level) : Stream(Stream), Output(size_t(ChunkSize)) {
    ZInitRecord(Z);
    const int32_t result = DeflateInit(Z, Level);
    if (result < 0) RaisePngError<EPNGZLIBError>(kZLIBErrorText + ZErrorText(result));
    Initialized = true;
    Z.next_out = Output.data();
    Z.avail_out = uInt(Output.size());
  }
  ~TIdatWriter() {
    if (Initialized) DeflateEnd(Z);
  }
  TIdatWriter(const TIdatWriter&) = delete;
  TIdatWriter& operator=(const TIdatWriter&) = delete;

  void Flush(size_t Size) {
    WriteChunk(Stream, "IDAT", Output.data(), uint32_t(Size));
    Z.next_out = Output.data();
    Z.avail_out = uInt(Output.size());
  }
  void Run(const uint8_t* Bytes, uint32_t Count, int32_t Mode) {
    Z.next_in = const_cast<Bytef*>(Bytes);
    Z.avail_in = Count;
    for (;;) {
      const int32_t result = Deflate(Z, Mode);
      if (result < 0 && result != Z_BUF_ERROR) RaisePngError<EPNGZLIBError>(kZLIBErrorText + ZErrorText(result));
      if (Z.avail_out == 0) Flush(Output.size());
      if (Mode == Z_FINISH ? result == Z_STREAM_END : (Z.avail_in == 0 && Z.avail_out > 0)) break;
    }
  }
  void Write(const uint8_t* Bytes, uint32_t Count) { Run(Bytes, Count, Z_NO_FLUSH); }
  void Finish() {
    Run(nullptr, 0, Z_FINISH);
    const size_t left = Output.size() - Z.avail_out;
    if (left > 0) Flush(left);
  }
};

}  // namespace

bool TChunkIDAT::SaveToStream(TStream* Stream) {
  KvAssert(Owner->IdatChunkSize > 0);
  Header = Owner->Header();
  ImageWidth = int32_t(Header->Width);
  ImageHeight = int32_t(Header->Height);
  Owner->GetRowLayout(RowBytes, PixelOffset);
  for (auto& buffer : EncodeBuffers) buffer.assign(size_t(RowBytes) + 1, 0);
  std::vector<uint8_t>& previous = EncodeBuffers[0];
  std::vector<uint8_t>& current = EncodeBuffers[5];
  TIdatWriter writer(Stream, Owner->IdatChunkSize, Owner->CompressionLevel);

  const TPngFilters filters = Owner->Filters & 0x1F;
  // Filters, encodes and writes the current row of Bytes bytes, which then
  // becomes the previous row.
  auto encodeRow = [&](uint32_t Bytes) {
    const uint8_t* cur = current.data();
    const uint8_t* prev = previous.data();
    for (uint32_t i = 1; i <= Bytes; ++i) {
      const int32_t left = i > PixelOffset ? cur[i - PixelOffset] : 0;
      const int32_t up = prev[i];
      const int32_t upLeft = i > PixelOffset ? prev[i - PixelOffset] : 0;
      EncodeBuffers[1][i] = uint8_t(cur[i] - left);
      EncodeBuffers[2][i] = uint8_t(cur[i] - up);
      EncodeBuffers[3][i] = uint8_t(cur[i] - (left + up) / 2);
      EncodeBuffers[4][i] = uint8_t(cur[i] - PaethPredictor(left, up, upLeft));
    }
    TPngFilter chosen = TPngFilter::None;
    if (filters != 0 && filters != PngFilterBit(TPngFilter::None)) {
      if (std::popcount(filters) == 1) {
        chosen = TPngFilter(std::countr_zero(filters));
      } else {
        uint32_t best = 0;
        for (uint8_t kind = 0; kind <= uint8_t(TPngFilter::Paeth); ++kind) {
          if (!(filters & PngFilterBit(TPngFilter(kind)))) continue;
          const uint32_t count = RepeatCount(kind == 0 ? cur : EncodeBuffers[kind].data(), Bytes);
          if (count > best) {
            best = count;
            chosen = TPngFilter(kind);
          }
        }
      }
    }
    std::vector<uint8_t>& out = chosen == TPngFilter::None ? current : EncodeBuffers[uint8_t(chosen)];
    out[0] = uint8_t(chosen);
    writer.Write(out.data(), Bytes + 1);
    std::copy_n(current.begin(), Bytes + 1, previous.begin());
  };

  // A picture decoded into a working bitmap has no image buffer to encode.
  if (ImageWidth > 0 && ImageHeight > 0 && Header->ImageData) {
    if (Owner->InterlaceMethod == 0) {
      for (int32_t y = 0; y < ImageHeight; ++y) {
        BuildRow(*Owner, *Header, current.data() + 1, RowBytes, y, 0, 1, uint32_t(ImageWidth));
        encodeRow(RowBytes);
      }
    } else {
      for (const TAdam7Pass& pass : kAdam7) {
        const uint32_t width = PassWidth(ImageWidth, pass);
        const uint32_t bytes = PackedRowBytes(width, Header->ColorType, Header->BitDepth);
        if (bytes == 0) continue;
        std::fill(previous.begin(), previous.end(), 0);
        for (int32_t y = pass.FirstRow; y < ImageHeight; y += pass.RowStep) {
          BuildRow(*Owner, *Header, current.data() + 1, bytes, y, uint32_t(pass.FirstColumn),
                   uint32_t(pass.ColumnStep), width);
          encodeRow(bytes);
        }
      }
    }
  }
  writer.Finish();
  for (auto& buffer : EncodeBuffers) buffer = {};
  return true;
}
