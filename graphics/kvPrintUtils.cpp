/*
 * Writes bitmaps as uncompressed BMP data and sends a slide's picture to the shell for printing.
 * PrintCurrentSlide settles the folder once, has SaveBitmapToBmpFile write a newly named file
 * there and prints it only when that succeeds. WriteBmp makes its refusals before the first byte,
 * then writes headers and rows, taking a row straight from the bitmap's memory where the class
 * allows it and through a buffer otherwise.
 */
#include "graphics/kvPrintUtils.h"

#include <limits>
#include <vector>

#include "foundation/files/kxFileUtils.h"
#include "foundation/runtime/kxTypes.h"
#include "foundation/streams/kxFileStream.h"
#include "foundation/system/winShellUtils.h"
#include "graphics/bitmaps/SysBitmap.h"

TNewTempPathProc NewTempPathHook = nullptr;
String PrintTempFolder;

namespace {

constexpr uint32_t kInfoHeaderSize = 40;
constexpr uint16_t kBmpMagic = 19778;  // "BM"
// Write access; others may read; always created anew.
constexpr uint32_t kWriteAccess = 0x40000000;
constexpr uint8_t kShareRead = 1;
constexpr uint8_t kCreateAlways = 2;

void WriteRow(TStream* Stream, const void* Row, int32_t Bytes) {
  // A short write raises instead of being skipped, because the headers already written promise the
  // full size.
  if (Stream->Write(TReadBuffer(static_cast<const uint8_t*>(Row), size_t(Bytes)), 0, Bytes) != Bytes)
    throw EStreamWriteError();
}

// Row Y of a bitmap that keeps its rows itself; nil for other classes.
const void* StoredRow(TBitmap* Bitmap, int32_t Y, int32_t BytesPerPixel) {
  if (auto* direct = dynamic_cast<TDirectBitmap*>(Bitmap)) {
    // BytesPerPixel must match the bitmap's own format, since it selects which row array is read;
    // the default case stands for 4.
    switch (BytesPerPixel) {
      case 2: return direct->Pixels16[size_t(Y)].data();
      case 3: return direct->Pixels24[size_t(Y)].data();
      default: return direct->Pixels32[size_t(Y)].data();
    }
  }
  if (auto* sys = dynamic_cast<TSysBitmap*>(Bitmap)) return sys->Rows[size_t(Y)];
  return nullptr;
}

// Row Y through the bitmap's typed pixel reader into Buffer.
const void* ReadRow(TBitmap* Bitmap, int32_t Y, int32_t BytesPerPixel, std::vector<uint8_t>& Buffer) {
  // Buffer must already hold Width · BytesPerPixel bytes, as the readers fill it through a span of
  // Width pixels. The answer points into Buffer, so the next row overwrites it.
  const int32_t w = Bitmap->Width;
  switch (BytesPerPixel) {
    case 2:
      Bitmap->GetPixels16(std::span<uint16_t>(reinterpret_cast<uint16_t*>(Buffer.data()), size_t(w)), 0, 0, Y, w);
      break;
    case 3:
      Bitmap->GetPixels24(std::span<TFColor>(reinterpret_cast<TFColor*>(Buffer.data()), size_t(w)), 0, 0, Y, w);
      break;
    default:
      Bitmap->GetPixels32(std::span<TFColorA>(reinterpret_cast<TFColorA*>(Buffer.data()), size_t(w)), 0, 0, Y, w);
  }
  return Buffer.data();
}

}  // namespace

bool WriteBmp(TBitmap* Bitmap, TStream* Stream) {
  if (!Bitmap || !Stream || !Bitmap->PixelFormat) return false;
  const int32_t bits = Bitmap->PixelFormat->BitsPerPixel;
  if (bits != 16 && bits != 24 && bits != 32) return false;
  if (Bitmap->Width < 0 || Bitmap->Height < 0) return false;
  const int32_t bytesPerPixel = bits / 8;
  const int64_t rowBytes = int64_t(Bitmap->Width) * bytesPerPixel;
  // Rounds up to a multiple of 4: 5 pixels of 24 bits take 15 bytes, padded to 16. With 2 rows the
  // image size is 32 and the file size 86.
  const int64_t paddedRow = (rowBytes + 3) / 4 * 4;
  const int64_t imageSize = paddedRow * Bitmap->Height;
  if (kBmpHeaderSize + imageSize > std::numeric_limits<uint32_t>::max() || rowBytes > MaxBitmapRowBytes)
    return false;

  // File header.
  Stream->WriteWord(kBmpMagic);
  Stream->WriteDWord(uint32_t(kBmpHeaderSize + imageSize));
  Stream->WriteDWord(0);
  Stream->WriteDWord(kBmpHeaderSize);
  // Info header.
  Stream->WriteDWord(kInfoHeaderSize);
  Stream->WriteInteger(Bitmap->Width);
  // A positive height tells BMP readers that the bottom row comes first, so it must agree with the
  // downward loop below.
  Stream->WriteInteger(Bitmap->Height);
  Stream->WriteWord(1);
  Stream->WriteWord(uint16_t(bits));
  Stream->WriteDWord(0);
  Stream->WriteDWord(uint32_t(imageSize));
  for (int i = 0; i < 4; ++i) Stream->WriteDWord(0);

  // Rows, the last first, each padded to a multiple of 4.
  const uint8_t padding[4] = {0, 0, 0, 0};
  const int32_t padBytes = int32_t(paddedRow - rowBytes);
  std::vector<uint8_t> buffer;
  for (int32_t y = Bitmap->Height - 1; y >= 0; --y) {
    const void* row = StoredRow(Bitmap, y, bytesPerPixel);
    if (!row) {
      // Sized only for classes without stored rows; after the first row the resize changes
      // nothing.
      buffer.resize(size_t(rowBytes));
      row = ReadRow(Bitmap, y, bytesPerPixel, buffer);
    }
    WriteRow(Stream, row, int32_t(rowBytes));
    if (padBytes > 0) WriteRow(Stream, padding, padBytes);
  }
  return true;
}

bool SaveBitmapToBmpFile(TBitmap* Bitmap, const String& FileName) {
  Ref<TFileStream> file = TFileStream::Create(FileName, kWriteAccess, kShareRead, kCreateAlways);
  bool written = WriteBmp(Bitmap, file.Get());
  // Closed before returning, so that PrintCurrentSlide hands the shell a complete file no longer
  // held open here.
  file->Close();
  return written;
}

void PrintCurrentSlide(TImage* Image, int32_t /*SlideNumber*/) {
  if (!Image) return;
  if (PrintTempFolder.empty()) {
    String folder;
    if (NewTempPathHook) NewTempPathHook(folder, true);
    if (folder.empty()) return;
    // The file name is appended directly, so the folder must end in a separator.
    PrintTempFolder = IncludeTrailingBackslash(folder);
  }
  // A new GUID for each call keeps a later slide from overwriting a file the shell may still be
  // reading.
  TGUID guid;
  CreateGUID(guid);
  String fileName = PrintTempFolder + GUIDToString(guid) + u".bmp";
  if (SaveBitmapToBmpFile(Image->GetBitmap(), fileName)) ShellPrint(fileName);
}
